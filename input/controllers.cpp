// Controller players: up to four gamepads in the game record's slots, sampled every step
// into the engine key states and stick axes.
// The game record: the host hands in the game whose key states, gamepads and runtime this fills.
#include "host/game.h"

#include <mruby/string.h>

#include "host/log.h"
#include "host/ruby_call.h"
#include "input/events.h"

// Opens and closes SDL game controllers, places them in free player slots of g->gamepads and turns
// their state into engine key states and stick axes. Connect and disconnect events fill and empty
// the slots and tell the runtime through callbacks named after the slot. A button-down event just
// sets a flag; events_poll_game_controller later merges the flags with the live SDL state, writes
// g->key_states and g->stick_axes, and clears the flags. Button events therefore have to be
// delivered before the poll of the same step.
static const char *const player_words[GAME_PLAYER_COUNT] = {"one", "two", "three", "four"};

// Buttons that went down since the player's last poll: a press released again before the poll
// still counts as pressed at that poll, so a tap shorter than a step is reported as down for
// one step and up in the next instead of never.
static bool pressed_since_poll[GAME_PLAYER_COUNT][SDL_CONTROLLER_BUTTON_MAX];

// Device indices shift as devices come and go while instance ids stay fixed, so the index is
// looked up anew and is good for immediate use only. Gives -1 when the device is already gone.
int events_device_index_for_instance(int32_t jid)
{
    for (int i = 0; i < SDL_NumJoysticks(); i++)
        if (SDL_JoystickGetDeviceInstanceID(i) == jid) return i;
    return -1;
}

// Finds the player by the pad's pointer. A null pad gives -1 instead of matching an empty slot,
// which also holds null.
static int slot_of(game *g, SDL_GameController *pad)
{
    for (int i = 0; i < GAME_PLAYER_COUNT; i++)
        if (pad && g->gamepads[i] == pad) return i;
    return -1;
}

// Looks the method up by text because the callback names are put together at run time. Without a
// runtime the call is dropped.
static void call_by_name(game *g, const char *name, mrb_int argc, const mrb_value *argv)
{
    if (!g->mrb) return;
    ruby_call(g->mrb, g->runtime, mrb_intern_cstr(g->mrb, name), argc, argv);
}

void events_open_game_controller(int32_t jid, game *g)
{
    // SDL also announces pads that the startup enumeration has opened; without this check such a
    // pad would take a second slot.
    SDL_GameController *existing = SDL_GameControllerFromInstanceID(jid);
    if (existing && slot_of(g, existing) >= 0) {
        log_info("Engine", "Controller jid=%d is already assigned to a player, ignoring duplicate add.", jid);
        return;
    }
    int index = events_device_index_for_instance(jid);
    SDL_GameController *pad = index >= 0 ? SDL_GameControllerOpen(index) : nullptr;
    if (!pad) {
        log_error("Engine", "Failed to open new controller! (%s)", index >= 0 ? SDL_GetError() : "no such device");
        return;
    }
    SDL_Joystick *joystick = SDL_GameControllerGetJoystick(pad);
    // Room for 32 hex digits and the closing NUL.
    char guid[33];
    SDL_JoystickGUID jguid = SDL_JoystickGetGUID(joystick);
    SDL_JoystickGetGUIDString(jguid, guid, sizeof guid);
    const char *name = SDL_GameControllerName(pad);
    log_info("Engine", "New controller info:");
    log_info("Engine", "  Instance: %d", (int)SDL_JoystickInstanceID(joystick));
    log_info("Engine", "  Device name: %s", name ? name : "(null)");
    log_info("Engine", "  Player index: %d", SDL_GameControllerGetPlayerIndex(pad));
    log_info("Engine", "  GUID: %s", guid);
    log_info("Engine", "  USB Vendor: 0x%X", SDL_GameControllerGetVendor(pad));
    log_info("Engine", "  USB Product: 0x%X", SDL_GameControllerGetProduct(pad));
    log_info("Engine", "  USB Product version: 0x%X", SDL_GameControllerGetProductVersion(pad));
    // SDL allocates this text, so it goes back through SDL_free, which accepts null as well.
    char *mapping = SDL_GameControllerMappingForGUID(jguid);
    log_info("Engine", "  Controller Mapping: %s", mapping ? mapping : "(null)");
    SDL_free(mapping);
    // A null pad yields -1, so the loop starts with no slot and takes the lowest empty one: with
    // players 1 and 3 connected, slot 1 is chosen and the pad becomes player 2.
    int slot = slot_of(g, nullptr);
    for (int i = 0; i < GAME_PLAYER_COUNT && slot < 0; i++)
        if (!g->gamepads[i]) slot = i;
    if (slot < 0) {
        log_info("Engine", "No available controller slots, ignoring.");
        // Undoes the open above, as a pad without a slot is not kept anywhere.
        SDL_GameControllerClose(pad);
        return;
    }
    char callback[40];
    SDL_snprintf(callback, sizeof callback, "controller_%s_connected", player_words[slot]);
    if (g->mrb) {
        int ai = mrb_gc_arena_save(g->mrb);
        mrb_value arg = mrb_str_new_cstr(g->mrb, name ? name : "");
        call_by_name(g, callback, 1, &arg);
        mrb_gc_arena_restore(g->mrb, ai);
    }
    // Stored after the callback, so the slot still reads as empty in the game record while the
    // callback runs.
    g->gamepads[slot] = pad;
    log_info("Engine", "  Assigned to: player %d", slot + 1);
}

void events_open_connected_game_controllers(game *g)
{
    for (int i = 0; i < SDL_NumJoysticks(); i++) {
        if (!SDL_IsGameController(i)) continue;
        int32_t jid = SDL_JoystickGetDeviceInstanceID(i);
        log_info("Engine", "DIAG: startup enumeration opening jid=%d.", jid);
        events_open_game_controller(jid, g);
    }
}

// Remembers the press; the key state itself changes at the next poll. An unknown jid or a pad
// without a player gives slot -1 and is ignored.
void events_gamepad_button_down(game *g, int32_t jid, int button)
{
    if (button < 0 || button >= SDL_CONTROLLER_BUTTON_MAX) return;
    int slot = slot_of(g, SDL_GameControllerFromInstanceID(jid));
    if (slot >= 0) pressed_since_poll[slot][button] = true;
}

// Runs after a poll and when a slot is emptied, so a press counts at one poll and does not pass to
// the next pad in that slot.
static void forget_presses(int slot)
{
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; b++) pressed_since_poll[slot][b] = false;
}

// SDL finds a controller by instance id only while it is open, so a pad that was never kept ends
// at the first log line. Key states are left alone here: the next poll finds the slot empty and
// moves held keys to up.
void events_game_controller_removed(int32_t jid, game *g)
{
    SDL_GameController *pad = SDL_GameControllerFromInstanceID(jid);
    if (!pad) {
        log_info("Engine", "Game controller disconnect: jid=%d (%s)", jid, "[unknown]");
        return;
    }
    const char *name = SDL_GameControllerName(pad);
    log_info("Engine", "Game controller disconnect: jid=%d (%s)", jid, name ? name : "(null)");
    int slot = slot_of(g, pad);
    if (slot >= 0) {
        log_info("Engine", "This was player %s's controller.", player_words[slot]);
        char callback[40];
        SDL_snprintf(callback, sizeof callback, "controller_%s_disconnected", player_words[slot]);
        call_by_name(g, callback, 0, nullptr);
        g->gamepads[slot] = nullptr;
        forget_presses(slot);
    } else {
        log_info("Engine", "This controller was not assigned to a player.");
    }
    // Closed last, because the name and the slot lookup above still need the pad.
    SDL_GameControllerClose(pad);
}

// Sends no disconnect callbacks. Clearing the slots keeps later polls from reading a closed pad.
void events_close_game_controllers(game *g)
{
    for (int i = 0; i < GAME_PLAYER_COUNT; i++) {
        if (g->gamepads[i]) SDL_GameControllerClose(g->gamepads[i]);
        g->gamepads[i] = nullptr;
        forget_presses(i);
    }
}

// Keys 1 to 4 answer to the left stick or the D-pad, 24 to 27 to the D-pad alone, so D-pad up sets
// both 1 and 24. Numbers without a line below stay false.
void events_gamepad_pressed_keys(const gamepad_sample *s, bool pressed[30])
{
    for (int k = 0; k < 30; k++) pressed[k] = false;
    // SDL's y axis grows downwards, so up is negative. The limit itself does not count: -20000 is
    // not pressed, -20001 is.
    pressed[1] = s->left_y < -20000 || s->dpad_up;
    pressed[2] = s->left_y > 20000 || s->dpad_down;
    pressed[3] = s->left_x < -20000 || s->dpad_left;
    pressed[4] = s->left_x > 20000 || s->dpad_right;
    pressed[13] = s->start;
    pressed[14] = s->east;
    pressed[15] = s->south;
    pressed[16] = s->west;
    pressed[17] = s->north;
    pressed[18] = s->left_shoulder;
    pressed[19] = s->right_shoulder;
    pressed[20] = s->left_stick;
    pressed[21] = s->right_stick;
    pressed[22] = s->trigger_left > 20000 || s->trigger_left < -20000;
    pressed[23] = s->trigger_right > 20000 || s->trigger_right < -20000;
    pressed[24] = s->dpad_up;
    pressed[25] = s->dpad_down;
    pressed[26] = s->dpad_left;
    pressed[27] = s->dpad_right;
    pressed[28] = s->back;
    pressed[29] = s->guide;
}

// Relies on report_key_states having moved down to held since the last poll. A tap gives down at
// one poll, held after the report and up at the next poll. Down without a press is returned
// unchanged, which lets the quit key set by an event last until it is reported.
int32_t events_key_state_after_poll(int32_t state, bool pressed)
{
    if (pressed && state != KEY_STATE_HELD) return KEY_STATE_DOWN;
    if (!pressed && state == KEY_STATE_HELD) return KEY_STATE_UP;
    return state;
}

// The array parameter is one player's row and hides the file-wide array of the same name.
static gamepad_sample sample_gamepad(SDL_GameController *pad, const bool pressed_since_poll[SDL_CONTROLLER_BUTTON_MAX])
{
    auto axis = [&](SDL_GameControllerAxis a) { return SDL_GameControllerGetAxis(pad, a); };
    auto button = [&](SDL_GameControllerButton b) { return pressed_since_poll[b] || SDL_GameControllerGetButton(pad, b) != 0; };
    gamepad_sample s = {};
    s.left_x = axis(SDL_CONTROLLER_AXIS_LEFTX);
    s.left_y = axis(SDL_CONTROLLER_AXIS_LEFTY);
    s.right_x = axis(SDL_CONTROLLER_AXIS_RIGHTX);
    s.right_y = axis(SDL_CONTROLLER_AXIS_RIGHTY);
    s.trigger_left = axis(SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    s.trigger_right = axis(SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    s.dpad_up = button(SDL_CONTROLLER_BUTTON_DPAD_UP);
    s.dpad_down = button(SDL_CONTROLLER_BUTTON_DPAD_DOWN);
    s.dpad_left = button(SDL_CONTROLLER_BUTTON_DPAD_LEFT);
    s.dpad_right = button(SDL_CONTROLLER_BUTTON_DPAD_RIGHT);
    // Buttons are positional (the label hint is off): A is the south button.
    s.south = button(SDL_CONTROLLER_BUTTON_A);
    s.east = button(SDL_CONTROLLER_BUTTON_B);
    s.west = button(SDL_CONTROLLER_BUTTON_X);
    s.north = button(SDL_CONTROLLER_BUTTON_Y);
    s.left_shoulder = button(SDL_CONTROLLER_BUTTON_LEFTSHOULDER);
    s.right_shoulder = button(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER);
    s.left_stick = button(SDL_CONTROLLER_BUTTON_LEFTSTICK);
    s.right_stick = button(SDL_CONTROLLER_BUTTON_RIGHTSTICK);
    s.start = button(SDL_CONTROLLER_BUTTON_START);
    s.back = button(SDL_CONTROLLER_BUTTON_BACK);
    s.guide = button(SDL_CONTROLLER_BUTTON_GUIDE);
    return s;
}

void events_poll_game_controller(game *g, int player)
{
    int p = player - 1;
    if (p < 0 || p >= GAME_PLAYER_COUNT) return;
    bool pressed[30] = {};
    // Zeroed first, so an empty slot reads as centred sticks.
    for (int a = 0; a < STICK_AXIS_COUNT; a++) g->stick_axes[p][a] = 0;
    if (g->gamepads[p]) {
        gamepad_sample s = sample_gamepad(g->gamepads[p], pressed_since_poll[p]);
        g->stick_axes[p][0] = s.left_x;
        g->stick_axes[p][1] = s.left_y;
        g->stick_axes[p][2] = s.right_x;
        g->stick_axes[p][3] = s.right_y;
        events_gamepad_pressed_keys(&s, pressed);
    }
    // Runs for empty slots too, with nothing pressed, so keys held when a pad was removed still
    // get their up. ENGINE_KEY_COUNT must not exceed the 30 entries of pressed.
    for (int k = 0; k < ENGINE_KEY_COUNT; k++) g->key_states[p][k] = events_key_state_after_poll(g->key_states[p][k], pressed[k]);
    forget_presses(p);
}
