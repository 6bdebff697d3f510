// Event delivery: once per simulation step, report the controller key states, drain the
// render thread's event batches into the runtime (a raw event Hash, then the specific
// callback), poll the gamepads and report the stick axes.
#include "input/events.h"

#include <mruby/hash.h>
#include <mruby/string.h>

// The game record: the host hands in the game whose key states, gamepads and runtime this fills.
#include "host/game.h"
#include "host/log.h"
#include "host/ruby_call.h"
#include "host/symbols.h"
#include "input/event_record.h"
#include "platform/a11y_views.h"

// Runs the input side of a simulation step and passes its results to the Ruby runtime.
// events_process reports the key states left by the previous poll, drains the queued batches,
// polls the gamepads and sends the stick axes. Each ordinary record goes to the runtime as a raw
// Hash and then through dispatch, which makes the specific call or updates focus, touches or pads;
// accessibility activations take a path of their own. events_init has to run first, because the
// calls use the symbols it interns.
events_motion events_last_motion;

// The finger counter: numbers are never reused while the process runs.
static int32_t events_finger_counter;

// The device id SDL puts on mouse events it makes up from touches. dispatch leaves these out of
// the mouse callbacks, or a touch would arrive as both finger and mouse.
static const uint32_t SDL3_TOUCH_MOUSEID = 0xFFFFFFFFu;
// The reverse case: the touch id SDL puts on finger events made up from the mouse. The signed -1
// of SDL 2 has the same 64 bits.
static const uint64_t SDL3_MOUSE_TOUCHID = 0xFFFFFFFFFFFFFFFFull;

// Hash keys and kind symbols.
#define EVENT_VALUE_SYMBOLS(X) \
    X(type) X(type_enum) X(key_down) X(key_up) X(unknown) X(keysym) X(text_editing) X(text_input) \
    X(mouse_button) X(joypad_button) X(controller_button) X(drop_file) X(drop_text) X(mouse_motion) \
    X(render_device_reset) X(render_targets_reset) X(text) X(start) X(length) X(clicks) X(state) X(which) \
    X(button) X(file) X(x) X(y) X(xrel) X(yrel) X(sym) X(scancode) X(mod) X(repeat) X(mouse_wheel) \
    X(precise_y) X(precise_x) X(direction) X(user_event) X(a11y_activation_event) X(activated_id) \
    X(activated_global_at)

// Runtime methods called per event.
#define EVENT_METHOD_SYMBOLS(X) \
    X(raw_event) X(mouse_wheel) X(controller_key_down) X(controller_key_held) X(controller_key_up) \
    X(finger_down) X(finger_move) X(finger_up) X(mouse_button_up) X(mouse_button_pressed) \
    X(mouse_move_relative) X(textinput) X(rawjoystick_connected) X(rawjoystick_disconnected) \
    X(rawjoystick_hat) X(rawjoystick_axis) X(rawjoystick_button) X(window_keyboard_focus_changed) \
    X(window_mouse_focus_changed) X(key_down_raw) X(key_up_raw) X(scancode_down_raw) X(scancode_up_raw)

// The two lists drive both these declarations and the interning in events_init, so a name added to
// a list gets its variable and its value together. The prefixes keep Hash symbols and method names
// apart, as mouse_wheel is in both lists.
#define DECLARE_VALUE(name) static mrb_value ev_##name;
#define DECLARE_METHOD(name) static mrb_sym evm_##name;
EVENT_VALUE_SYMBOLS(DECLARE_VALUE)
EVENT_METHOD_SYMBOLS(DECLARE_METHOD)
#undef DECLARE_VALUE
#undef DECLARE_METHOD

static mrb_sym evm_controller_key[3];
static mrb_sym evm_analog[4][4];   // [player][left x, left y, right x, right y]

// Symbols belong to one mrb_state, so a new state needs this call again before events are
// processed. They are plain values, not heap objects, and need no protection from the garbage
// collector.
void events_init(mrb_state *mrb)
{
#define INTERN_VALUE(name) ev_##name = mrb_symbol_value(mrb_intern_lit(mrb, #name));
#define INTERN_METHOD(name) evm_##name = mrb_intern_lit(mrb, #name);
    EVENT_VALUE_SYMBOLS(INTERN_VALUE)
    EVENT_METHOD_SYMBOLS(INTERN_METHOD)
#undef INTERN_VALUE
#undef INTERN_METHOD
    evm_controller_key[0] = evm_controller_key_down;
    evm_controller_key[1] = evm_controller_key_held;
    evm_controller_key[2] = evm_controller_key_up;
    // Same order as the axes written by events_poll_game_controller. Player index 1 with axis 2
    // gives right_analog_x_player_2.
    static const char *const sticks[4] = {"left_analog_x", "left_analog_y", "right_analog_x", "right_analog_y"};
    for (int p = 0; p < 4; p++) {
        for (int a = 0; a < 4; a++) {
            char name[40];
            SDL_snprintf(name, sizeof name, "%s_player_%d", sticks[a], p + 1);
            // The name sits in a stack buffer, which mrb_intern_cstr copies, so the buffer can be
            // reused for the next one.
            evm_analog[p][a] = mrb_intern_cstr(mrb, name);
        }
    }
}

// ---- position mapping -------------------------------------------------------------------

static int32_t round_half_up(double v)
{
    // Adding a half before the cast rounds values from zero up to the nearest whole number: 2.4
    // gives 2 and 2.5 gives 3.
    return (int32_t)(v + 0.5);
}

// Turns a window position into logical coordinates by dividing by the scale and taking off the
// border. With output_w 2800, offset_x 120, logical_w 1280, render scale 2 and DPI scale 2, the
// border is 60 and the divisor 1, so px 700 gives 640.
void events_map_mouse_position(const render_view *ctx, float px, float py, int32_t *x, int32_t *y)
{
    const mouse_mapping &m = ctx->mouse;
    float rs = m.render_scale, hd = m.high_dpi_scale;
    // A scale of zero or less counts as 1, which keeps the divisions below from dividing by zero.
    float s = rs > 0 ? rs : 1.0f;
    float d = hd > 0 ? hd : 1.0f;
    int32_t mx = round_half_up((float)m.offset_x / s);
    int32_t my = round_half_up((float)m.offset_y / s);
    // Starts from the rounded border and adds what is left of the output after two such borders
    // and the logical width. In the example above that is 1400 - (120 + 1280) = 0, so the border
    // stays 60.
    int32_t ox = mx + round_half_up((float)m.output_w / s - (float)(2 * mx + ctx->logical_w));
    int32_t oy = my + round_half_up((float)m.output_h / s - (float)(2 * my + ctx->logical_h));
    // Mouse positions come in window points, not pixels, so the render scale is reduced by the DPI
    // scale before dividing.
    float f = s / d;
    *x = (int32_t)((float)(int32_t)px / f - (float)ox);
    *y = (int32_t)((float)(int32_t)py / f - (float)oy + 1.0f);
}

// Finger positions are fractions of the native size, so no DPI scale is involved. With native_w
// 2800, render scale 2 and render_offset_x 120, fx 0.5 gives 1400 / 2 - 60 = 640.
void events_map_touch_position(const render_view *ctx, float fx, float fy, int32_t *x, int32_t *y)
{
    float rs = ctx->render_scale;
    float s = rs > 0 ? rs : 1.0f;
    *x = (int32_t)((float)ctx->native_w * fx / s - (float)ctx->render_offset_x / s);
    *y = (int32_t)((float)ctx->native_h * fy / s - (float)ctx->render_offset_y / s);
}

// Reads the pointer directly instead of waiting for a motion event. Without mouse focus the last
// known position is kept; otherwise it is replaced with zero relative movement, as no motion was
// measured.
void events_refresh_last_motion(render_view *ctx)
{
    if (!ctx || ctx->mouse_focus != 1) return;
    int px = 0, py = 0;
    SDL_GetMouseState(&px, &py);
    int32_t x, y;
    events_map_mouse_position(ctx, (float)px, (float)py, &x, &y);
    events_last_motion = events_motion{x, y, 0, 0};
}

// ---- calls into the runtime -------------------------------------------------------------

static void call(game *g, mrb_sym method, mrb_int argc, const mrb_value *argv)
{
    // Does not test g->mrb, so callers must have done so; events_process returns early without a
    // runtime.
    ruby_call(g->mrb, g->runtime, method, argc, argv);
}

static mrb_value int_value(mrb_state *mrb, int64_t v)
{
    return mrb_int_value(mrb, (mrb_int)v);
}

// The Ruby string holds its own copy, so the record's text can be freed afterwards. Null, as left
// by a failed copy, becomes an empty string.
static mrb_value text_value(mrb_state *mrb, const char *text)
{
    return mrb_str_new_cstr(mrb, text ? text : "");
}

// ---- raw event Hash ---------------------------------------------------------------------

static bool is_a11y_activation(render_view *ctx, const uint8_t *r)
{
    // The type comes first because these offsets mean something else in other kinds. The data
    // pointer is compared by address, not by content. When the recorded time is zero nothing is
    // pending, and the event goes on like other user events and is reported as unknown.
    return ctx && event_record_get<uint32_t>(r, EVREC_TYPE) == EVENT_USER &&
           (uint32_t)event_record_get<int32_t>(r, EVREC_USER_CODE) == ctx->a11y_event_type &&
           event_record_get<const char *>(r, EVREC_USER_DATA1) == a11y_activation_text &&
           atomic_a11y_activation_occurred_at.load() != 0;
}

// Builds the Hash for raw_event. type_enum is set for all records, but kinds without a case below,
// such as window, finger and joystick axis events, get just that and the type unknown. Texts are
// copied, so the Hash does not depend on the record afterwards.
static mrb_value raw_event_hash(mrb_state *mrb, render_view *ctx, const uint8_t *r)
{
    uint32_t type = event_record_get<uint32_t>(r, EVREC_TYPE);
    mrb_value h = mrb_hash_new(mrb);
    mrb_hash_set(mrb, h, ev_type_enum, int_value(mrb, type));
    auto set = [&](mrb_value key, mrb_value value) { mrb_hash_set(mrb, h, key, value); };
    auto u8 = [&](int off) { return int_value(mrb, event_record_get<uint8_t>(r, off)); };
    auto i32 = [&](int off) { return int_value(mrb, event_record_get<int32_t>(r, off)); };
    auto u32 = [&](int off) { return int_value(mrb, event_record_get<uint32_t>(r, off)); };
    // Cuts the fraction off towards zero: 3.9 gives 3 and -3.9 gives -3.
    auto ftrunc = [&](int off) { return int_value(mrb, (int64_t)event_record_get<float>(r, off)); };
    switch (type) {
    case EVENT_KEY_DOWN:
    case EVENT_KEY_UP: {
        set(ev_type, type == EVENT_KEY_DOWN ? ev_key_down : ev_key_up);
        set(ev_state, u8(EVREC_KEY_DOWN));
        set(ev_repeat, u8(EVREC_KEY_REPEAT));
        // Scancode, key code and modifiers go into a Hash of their own under keysym, not beside
        // state and repeat.
        mrb_value keysym = mrb_hash_new(mrb);
        mrb_hash_set(mrb, keysym, ev_scancode, u32(EVREC_KEY_SCANCODE));
        mrb_hash_set(mrb, keysym, ev_sym, u32(EVREC_KEY_KEYCODE));
        mrb_hash_set(mrb, keysym, ev_mod, int_value(mrb, event_record_get<uint16_t>(r, EVREC_KEY_MOD)));
        set(ev_keysym, keysym);
        break;
    }
    case EVENT_TEXT_EDITING:
        set(ev_type, ev_text_editing);
        set(ev_text, text_value(mrb, event_record_get<const char *>(r, EVREC_TEXT)));
        set(ev_start, i32(EVREC_EDIT_START));
        set(ev_length, i32(EVREC_EDIT_LENGTH));
        break;
    case EVENT_TEXT_INPUT:
        set(ev_type, ev_text_input);
        set(ev_text, text_value(mrb, event_record_get<const char *>(r, EVREC_TEXT)));
        break;
    case EVENT_MOUSE_MOTION:
        set(ev_type, ev_mouse_motion);
        set(ev_which, u32(EVREC_WHICH));
        set(ev_x, ftrunc(EVREC_MOTION_X));
        set(ev_y, ftrunc(EVREC_MOTION_Y));
        set(ev_xrel, ftrunc(EVREC_MOTION_XREL));
        set(ev_yrel, ftrunc(EVREC_MOTION_YREL));
        break;
    case EVENT_MOUSE_BUTTON_DOWN:
    case EVENT_MOUSE_BUTTON_UP:
        set(ev_type, ev_mouse_button);
        set(ev_x, ftrunc(EVREC_BUTTON_X));
        set(ev_y, ftrunc(EVREC_BUTTON_Y));
        set(ev_clicks, u8(EVREC_BUTTON_CLICKS));
        set(ev_state, u8(EVREC_BUTTON_DOWN));
        set(ev_which, u32(EVREC_WHICH));
        set(ev_button, u8(EVREC_BUTTON_BUTTON));
        break;
    // x and y lose their fraction, so a smooth scroll of 0.75 reads as 0 there while precise_y
    // keeps 0.75.
    case EVENT_MOUSE_WHEEL:
        set(ev_type, ev_mouse_wheel);
        set(ev_which, u32(EVREC_WHICH));
        set(ev_x, ftrunc(EVREC_WHEEL_X));
        set(ev_y, ftrunc(EVREC_WHEEL_Y));
        set(ev_direction, u32(EVREC_WHEEL_DIRECTION));
        set(ev_precise_x, mrb_float_value(mrb, event_record_get<float>(r, EVREC_WHEEL_X)));
        set(ev_precise_y, mrb_float_value(mrb, event_record_get<float>(r, EVREC_WHEEL_Y)));
        break;
    // Joystick and gamepad buttons share one layout. The type comparison works because the
    // joystick numbers, up to 0x604, lie below the gamepad ones from 0x651.
    case EVENT_JOYSTICK_BUTTON_DOWN:
    case EVENT_JOYSTICK_BUTTON_UP:
    case EVENT_GAMEPAD_BUTTON_DOWN:
    case EVENT_GAMEPAD_BUTTON_UP:
        set(ev_type, type <= EVENT_JOYSTICK_BUTTON_UP ? ev_joypad_button : ev_controller_button);
        set(ev_which, i32(EVREC_JOY_WHICH));
        set(ev_button, u8(EVREC_JOY_INDEX));
        set(ev_state, u8(EVREC_JOY_STATE));
        break;
    case EVENT_DROP_FILE:
    case EVENT_DROP_TEXT:
        set(ev_type, type == EVENT_DROP_FILE ? ev_drop_file : ev_drop_text);
        set(ev_file, text_value(mrb, event_record_get<const char *>(r, EVREC_DROP_DATA)));
        break;
    case EVENT_RENDER_TARGETS_RESET:
        set(ev_type, ev_render_targets_reset);
        break;
    case EVENT_RENDER_DEVICE_RESET:
        set(ev_type, ev_render_device_reset);
        break;
    default:
        set(ev_type, ev_unknown);
        break;
    }
    return h;
}

// ---- dispatch ---------------------------------------------------------------------------

static void raw_joystick_added(game *g, int32_t jid)
{
    // Handles devices SDL has no gamepad mapping for; mapped ones arrive through
    // EVENT_GAMEPAD_ADDED and are left to events_open_game_controller. The device may be unplugged
    // before its record is read, in which case the index is -1 and nothing is reported.
    mrb_state *mrb = g->mrb;
    int index = events_device_index_for_instance(jid);
    if (index < 0 || SDL_IsGameController(index)) return;
    const char *name = SDL_JoystickNameForIndex(index);
    uint16_t vendor = SDL_JoystickGetDeviceVendor(index);
    uint16_t product = SDL_JoystickGetDeviceProduct(index);
    // Devices with this vendor and product pair are logged but not opened, so
    // rawjoystick_connected is not called for them.
    bool ignore = vendor == 0x046D && product == 0xC626;
    log_info("Engine", "New non-controller joystick connected! jid=%d name='%s' vendor=0x%X, product=0x%X, ignore=%s",
             jid, name ? name : "", vendor, product, ignore ? "true" : "false");
    if (ignore) return;
    // SDL delivers axis, hat and button events only for joysticks that are open, so the handle is
    // kept open on success.
    SDL_Joystick *joystick = SDL_JoystickOpen(index);
    if (!joystick) {
        log_error("Engine", "Failed to open joystick jid %d ('%s'): %s", jid, name ? name : "", SDL_GetError());
        return;
    }
    // Asked again from the opened joystick, and the id too, so the runtime gets the values of the
    // device actually opened rather than of an index that may have moved.
    name = SDL_JoystickName(joystick);
    SDL_JoystickID instance = SDL_JoystickInstanceID(joystick);
    if (instance < 0) {
        log_error("Engine", "Failed get jid for joystick jid %d ('%s'): %s", -1, name ? name : "", SDL_GetError());
        SDL_JoystickClose(joystick);
        return;
    }
    char guid[33];
    SDL_JoystickGetGUIDString(SDL_JoystickGetGUID(joystick), guid, sizeof guid);
    log_info("Engine", "Opened joystick '%s': jid=%u guid='%s'", name ? name : "", (unsigned)instance, guid);
    mrb_value args[3] = {int_value(mrb, instance), text_value(mrb, name), text_value(mrb, guid)};
    call(g, evm_rawjoystick_connected, 3, args);
}

// Starts tracking a finger under a small number of its own, which the runtime sees in place of
// SDL's 64-bit ids. The entry is in the list before finger_down is called.
static void touch_added(render_view *ctx, game *g, const uint8_t *r)
{
    touch_entry *t = (touch_entry *)SDL_calloc(1, sizeof(touch_entry));
    // Without an entry the finger is dropped entirely: its later motion and up records find
    // nothing and are ignored as well.
    if (!t) return;
    // The first finger of the process gets 1, the next 2, even if the first has been lifted by
    // then.
    events_finger_counter = SDL_max(events_finger_counter, 0) + 1;
    t->finger_number = events_finger_counter;
    t->touch_id = event_record_get<uint64_t>(r, EVREC_TOUCH_ID);
    t->finger_id = event_record_get<uint64_t>(r, EVREC_FINGER_ID);
    // New entries go to the front. prev stays null from SDL_calloc, which is how touch_remove
    // recognises the head.
    t->next = ctx->touches;
    if (ctx->touches) ctx->touches->prev = t;
    ctx->touches = t;
    int32_t x, y;
    events_map_touch_position(ctx, event_record_get<float>(r, EVREC_FINGER_X), event_record_get<float>(r, EVREC_FINGER_Y), &x, &y);
    mrb_value args[3] = {int_value(g->mrb, t->finger_number), int_value(g->mrb, x), int_value(g->mrb, y)};
    call(g, evm_finger_down, 3, args);
}

// Both ids must match, as a finger id by itself could also occur on another touch device. Null
// means the finger is not tracked.
static touch_entry *touch_find(render_view *ctx, const uint8_t *r)
{
    uint64_t touch_id = event_record_get<uint64_t>(r, EVREC_TOUCH_ID);
    uint64_t finger_id = event_record_get<uint64_t>(r, EVREC_FINGER_ID);
    for (touch_entry *t = ctx->touches; t; t = t->next)
        if (t->touch_id == touch_id && t->finger_id == finger_id) return t;
    return nullptr;
}

// An entry without prev is the head, so ctx->touches itself has to move on. The entry is freed, so
// callers must read its number first.
static void touch_remove(render_view *ctx, touch_entry *t)
{
    if (t->prev) t->prev->next = t->next;
    else ctx->touches = t->next;
    if (t->next) t->next->prev = t->prev;
    SDL_free(t);
}

static void focus_event(render_view *ctx, game *g, const uint8_t *r, uint32_t type)
{
    // Focus changes of other windows must not alter this view's flags.
    if (event_record_get<uint32_t>(r, EVREC_WINDOW_ID) != ctx->window_id) return;
    bool on = type == EVENT_WINDOW_MOUSE_ENTER || type == EVENT_WINDOW_FOCUS_GAINED;
    mrb_value arg = mrb_bool_value(on);
    if (type == EVENT_WINDOW_MOUSE_ENTER || type == EVENT_WINDOW_MOUSE_LEAVE) {
        // The flag is set before the call, so code run from the callback sees the new state.
        // events_refresh_last_motion depends on this flag.
        ctx->mouse_focus = on ? 1 : 0;
        call(g, evm_window_mouse_focus_changed, 1, &arg);
    } else {
        ctx->keyboard_focus = on ? 1 : 0;
        call(g, evm_window_keyboard_focus_changed, 1, &arg);
    }
}

// Makes the specific call for a record after raw_event has been sent. Kinds without a case reach
// the runtime through the raw Hash alone.
static void dispatch(render_view *ctx, game *g, const uint8_t *r)
{
    mrb_state *mrb = g->mrb;
    uint32_t type = event_record_get<uint32_t>(r, EVREC_TYPE);
    // Both flags are read for all kinds, but they mean something only in the mouse and finger
    // cases, since other kinds keep different data at these offsets.
    bool from_touch = event_record_get<uint32_t>(r, EVREC_WHICH) == SDL3_TOUCH_MOUSEID;
    bool from_mouse = event_record_get<uint64_t>(r, EVREC_TOUCH_ID) == SDL3_MOUSE_TOUCHID;
    switch (type) {
    case EVENT_QUIT:
        // This step's key report has already run, so quitting is reported as a key press of player
        // 1 in the next step. The poll in between leaves down as it is.
        g->key_states[0][ENGINE_KEY_QUIT] = KEY_STATE_DOWN;
        break;
    case EVENT_WINDOW_MOUSE_ENTER:
    case EVENT_WINDOW_MOUSE_LEAVE:
    case EVENT_WINDOW_FOCUS_GAINED:
    case EVENT_WINDOW_FOCUS_LOST:
        focus_event(ctx, g, r, type);
        break;
    case EVENT_KEY_DOWN:
    case EVENT_KEY_UP: {
        mrb_value mod = int_value(mrb, event_record_get<uint16_t>(r, EVREC_KEY_MOD));
        mrb_value by_key[2] = {int_value(mrb, event_record_get<uint32_t>(r, EVREC_KEY_KEYCODE)), mod};
        mrb_value by_scancode[2] = {int_value(mrb, event_record_get<uint32_t>(r, EVREC_KEY_SCANCODE)), mod};
        bool down = type == EVENT_KEY_DOWN;
        // Each key event gives two calls, one by key code and one by scancode, with the same
        // modifiers.
        call(g, down ? evm_key_down_raw : evm_key_up_raw, 2, by_key);
        call(g, down ? evm_scancode_down_raw : evm_scancode_up_raw, 2, by_scancode);
        break;
    }
    case EVENT_TEXT_INPUT: {
        mrb_value text = text_value(mrb, event_record_get<const char *>(r, EVREC_TEXT));
        call(g, evm_textinput, 1, &text);
        break;
    }
    case EVENT_MOUSE_MOTION: {
        if (from_touch) break;
        int32_t x, y;
        events_map_mouse_position(ctx, event_record_get<float>(r, EVREC_MOTION_X), event_record_get<float>(r, EVREC_MOTION_Y), &x, &y);
        int32_t xrel = (int32_t)event_record_get<float>(r, EVREC_MOTION_XREL);
        int32_t yrel = (int32_t)event_record_get<float>(r, EVREC_MOTION_YREL);
        // The position is mapped to logical coordinates, but the relative movement is only cut to
        // whole numbers and not scaled.
        events_last_motion = events_motion{x, y, xrel, yrel};
        mrb_value args[4] = {int_value(mrb, x), int_value(mrb, y), int_value(mrb, xrel), int_value(mrb, yrel)};
        call(g, evm_mouse_move_relative, 4, args);
        break;
    }
    case EVENT_MOUSE_BUTTON_DOWN:
    case EVENT_MOUSE_BUTTON_UP: {
        if (from_touch) break;
        mrb_value button = int_value(mrb, event_record_get<uint8_t>(r, EVREC_BUTTON_BUTTON));
        // The callback gets the button number without a position; that reaches the runtime through
        // mouse_move_relative or the raw Hash.
        call(g, type == EVENT_MOUSE_BUTTON_DOWN ? evm_mouse_button_pressed : evm_mouse_button_up, 1, &button);
        break;
    }
    case EVENT_MOUSE_WHEEL: {
        if (from_touch) break;
        // The third argument is true when SDL marks the wheel direction as flipped, which has the
        // value 1.
        mrb_value args[3] = {mrb_float_value(mrb, event_record_get<float>(r, EVREC_WHEEL_X)),
                             mrb_float_value(mrb, event_record_get<float>(r, EVREC_WHEEL_Y)),
                             mrb_bool_value(event_record_get<uint32_t>(r, EVREC_WHEEL_DIRECTION) == 1)};
        call(g, evm_mouse_wheel, 3, args);
        break;
    }
    case EVENT_JOYSTICK_AXIS_MOTION: {
        mrb_value args[3] = {int_value(mrb, event_record_get<int32_t>(r, EVREC_JOY_WHICH)),
                             int_value(mrb, event_record_get<uint8_t>(r, EVREC_JOY_INDEX)),
                             int_value(mrb, event_record_get<int16_t>(r, EVREC_JOY_AXIS_VALUE))};
        call(g, evm_rawjoystick_axis, 3, args);
        break;
    }
    case EVENT_JOYSTICK_HAT_MOTION: {
        mrb_value args[3] = {int_value(mrb, event_record_get<int32_t>(r, EVREC_JOY_WHICH)),
                             int_value(mrb, event_record_get<uint8_t>(r, EVREC_JOY_INDEX)),
                             int_value(mrb, event_record_get<uint8_t>(r, EVREC_JOY_STATE))};
        call(g, evm_rawjoystick_hat, 3, args);
        break;
    }
    case EVENT_JOYSTICK_BUTTON_DOWN:
    case EVENT_JOYSTICK_BUTTON_UP: {
        mrb_value args[3] = {int_value(mrb, event_record_get<int32_t>(r, EVREC_JOY_WHICH)),
                             int_value(mrb, event_record_get<uint8_t>(r, EVREC_JOY_INDEX)),
                             mrb_bool_value(type == EVENT_JOYSTICK_BUTTON_DOWN)};
        call(g, evm_rawjoystick_button, 3, args);
        break;
    }
    case EVENT_JOYSTICK_ADDED:
        raw_joystick_added(g, event_record_get<int32_t>(r, EVREC_JOY_WHICH));
        break;
    case EVENT_JOYSTICK_REMOVED: {
        int32_t jid = event_record_get<int32_t>(r, EVREC_JOY_WHICH);
        log_info("Engine", "Joystick jid %u disconnected.", (unsigned)jid);
        mrb_value arg = int_value(mrb, jid);
        call(g, evm_rawjoystick_disconnected, 1, &arg);
        break;
    }
    case EVENT_GAMEPAD_ADDED: {
        int32_t jid = event_record_get<int32_t>(r, EVREC_JOY_WHICH);
        // Looked up for the log line alone; events_open_game_controller does its own lookup and
        // logs an error if the device is gone.
        int index = events_device_index_for_instance(jid);
        const char *name = index >= 0 ? SDL_GameControllerNameForIndex(index) : nullptr;
        log_info("Engine", "Game controller connect: jid=%d (%s)", jid, name ? name : "(null)");
        events_open_game_controller(jid, g);
        break;
    }
    case EVENT_GAMEPAD_REMOVED:
        events_game_controller_removed(event_record_get<int32_t>(r, EVREC_JOY_WHICH), g);
        break;
    // Just notes the press for this step's poll. Releases need no case, because the poll reads the
    // live button state.
    case EVENT_GAMEPAD_BUTTON_DOWN:
        events_gamepad_button_down(g, event_record_get<int32_t>(r, EVREC_JOY_WHICH), event_record_get<uint8_t>(r, EVREC_JOY_INDEX));
        break;
    case EVENT_FINGER_DOWN:
        if (!from_mouse) touch_added(ctx, g, r);
        break;
    case EVENT_FINGER_UP: {
        // Null both for fingers made up from the mouse and for fingers that are not tracked.
        touch_entry *t = from_mouse ? nullptr : touch_find(ctx, r);
        if (!t) break;
        // The number has to be read and reported before touch_remove frees the entry.
        mrb_value n = int_value(mrb, t->finger_number);
        call(g, evm_finger_up, 1, &n);
        touch_remove(ctx, t);
        break;
    }
    case EVENT_FINGER_MOTION: {
        touch_entry *t = from_mouse ? nullptr : touch_find(ctx, r);
        if (!t) break;
        int32_t x, y;
        events_map_touch_position(ctx, event_record_get<float>(r, EVREC_FINGER_X), event_record_get<float>(r, EVREC_FINGER_Y), &x, &y);
        mrb_value args[3] = {int_value(mrb, t->finger_number), int_value(mrb, x), int_value(mrb, y)};
        call(g, evm_finger_move, 3, args);
        break;
    }
    default:
        break;
    }
}

// ---- one input step ---------------------------------------------------------------------

static void report_key_states(game *g)
{
    // Reports each active key and moves it on: down becomes held, held stays held and is reported
    // every step, up becomes none. The poll at the end of the step works from these results, so a
    // button found pressed there is reported one step later.
    mrb_state *mrb = g->mrb;
    for (int p = 0; p < GAME_PLAYER_COUNT; p++) {
        for (int k = 0; k < ENGINE_KEY_COUNT; k++) {
            int32_t s = g->key_states[p][k];
            // Skips idle keys and also keeps s - 1 within the three entries of evm_controller_key.
            if (s < KEY_STATE_DOWN || s > KEY_STATE_UP) continue;
            mrb_value args[2] = {int_value(mrb, p + 1), int_value(mrb, k)};
            call(g, evm_controller_key[s - 1], 2, args);
            g->key_states[p][k] = s == KEY_STATE_UP ? KEY_STATE_NONE : KEY_STATE_HELD;
        }
    }
}

// The activation buffer lists the pressed ids, each ended by a NUL (platform/a11y_views.h): every
// id becomes its own activation event, so ids joined in one poll stay apart. The render thread
// may rewrite the buffer at any time; the list is copied under its lock first.
static void deliver_a11y_activations(game *g)
{
    mrb_state *mrb = g->mrb;
    // As large as the shared buffer, so the whole list fits.
    char list[sizeof a11y_activation_text];
    int32_t at = a11yviews_take_activation(list, sizeof list);
    if (!at) return;
    // Passing null starts at the first id, and passing an id moves to the one after it until null
    // ends the list.
    for (const char *id = a11yviews_next_id(list, nullptr); id; id = a11yviews_next_id(list, id)) {
        // Objects made for one id are released from the arena before the next, so a long list does
        // not pile them up.
        int ai = mrb_gc_arena_save(mrb);
        mrb_value h = mrb_hash_new(mrb);
        mrb_hash_set(mrb, h, ev_type_enum, int_value(mrb, EVENT_USER));
        mrb_hash_set(mrb, h, ev_type, ev_a11y_activation_event);
        mrb_hash_set(mrb, h, ev_activated_id, text_value(mrb, id));
        // Ids taken together share one time value.
        mrb_hash_set(mrb, h, ev_activated_global_at, int_value(mrb, at));
        call(g, evm_raw_event, 1, &h);
        mrb_gc_arena_restore(mrb, ai);
    }
}

// A batch is an 8-byte record count followed by the records, so three events take 8 + 3 * 128 =
// 392 bytes. Text in a record belongs to this function until it is freed below.
static void process_batch(render_view *ctx, game *g, ThreadStream *batch)
{
    mrb_state *mrb = g->mrb;
    // Too short to hold even the count.
    if (batch->write_pos - batch->read_pos < 8) return;
    int64_t count = 0;
    SDL_memcpy(&count, batch->data + batch->read_pos, 8);
    batch->read_pos += 8;
    for (int64_t i = 0; i < count; i++) {
        // The render thread writes whole records, but never read past what the batch holds.
        if (batch->write_pos - batch->read_pos < EVENT_RECORD_SIZE) break;
        uint8_t *r = batch->data + batch->read_pos;
        // Moved on before the record is handled, so the continue below cannot leave it to be read
        // again. r stays valid because the batch is freed after this function returns.
        batch->read_pos += EVENT_RECORD_SIZE;
        int ai = mrb_gc_arena_save(mrb);
        // These records are only a signal; the ids come from the shared buffer. They own no text,
        // so skipping event_record_free_texts loses nothing.
        if (is_a11y_activation(ctx, r)) {
            deliver_a11y_activations(g);
            mrb_gc_arena_restore(mrb, ai);
            continue;
        }
        mrb_value h = raw_event_hash(mrb, ctx, r);
        // The raw Hash goes out before dispatch, so the runtime sees raw_event ahead of the
        // specific callback.
        call(g, evm_raw_event, 1, &h);
        dispatch(ctx, g, r);
        // Freed last, since both the Hash and the text callback read the strings from the record.
        event_record_free_texts(r);
        mrb_gc_arena_restore(mrb, ai);
    }
}

// Sends the view's sizes, offsets and scales in one call. It does nothing until there is a view
// and a runtime object to receive them.
void events_send_window_size_changed(render_view *ctx, game *g)
{
    mrb_state *mrb = g->mrb;
    if (!ctx || !mrb || mrb_nil_p(g->runtime)) return;
    int ai = mrb_gc_arena_save(mrb);
    // Held only by this function until the call, so the arena is restored after it and not before.
    mrb_value aspect = mrb_hash_new(mrb);
    mrb_hash_set(mrb, aspect, mrb_symbol_value(sym_aspect_mode), mrb_int_value(mrb, ctx->aspect.aspect_mode));
    mrb_hash_set(mrb, aspect, mrb_symbol_value(sym_aspect_size), mrb_int_value(mrb, ctx->aspect.aspect_size));
    mrb_hash_set(mrb, aspect, mrb_symbol_value(sym_aspect_ratio_w), mrb_int_value(mrb, ctx->aspect.aspect_ratio_w));
    mrb_hash_set(mrb, aspect, mrb_symbol_value(sym_aspect_ratio_h), mrb_int_value(mrb, ctx->aspect.aspect_ratio_h));
    mrb_hash_set(mrb, aspect, mrb_symbol_value(sym_is_landscape), mrb_int_value(mrb, ctx->aspect.is_landscape ? 1 : 0));
    // The values are passed by position, so their order is part of the contract with the Ruby
    // method. Sizes and offsets go as integers, scales and the refresh rate as floats, and the
    // aspect Hash comes last.
    mrb_value args[14] = {
        mrb_int_value(mrb, ctx->logical_w),
        mrb_int_value(mrb, ctx->logical_h),
        mrb_int_value(mrb, ctx->window_w_pt),
        mrb_int_value(mrb, ctx->window_h_pt),
        mrb_int_value(mrb, ctx->allscreen_w_px),
        mrb_int_value(mrb, ctx->allscreen_h_px),
        mrb_int_value(mrb, ctx->render_offset_x),
        mrb_int_value(mrb, ctx->render_offset_y),
        mrb_float_value(mrb, ctx->native_scale),
        mrb_int_value(mrb, ctx->texture_scale_enum),
        mrb_float_value(mrb, ctx->render_scale),
        mrb_float_value(mrb, ctx->high_dpi_scale),
        mrb_float_value(mrb, ctx->refresh_rate),
        aspect,
    };
    call(g, mrb_intern_lit(mrb, "windowevent_size_changed"), 14, args);
    mrb_gc_arena_restore(mrb, ai);
}

// The order of the stages matters. Keys are reported before the new poll, so the runtime receives
// the states of the previous step, plus a quit request if one came in then.
void events_process(render_view *ctx, game *g)
{
    if (!ctx || !g || !g->mrb) return;
    mrb_state *mrb = g->mrb;
    int ai = mrb_gc_arena_save(mrb);
    report_key_states(g);
    mrb_gc_arena_restore(mrb, ai);
    // Takes batches until the queue gives null. A dequeued batch belongs to this loop, which frees
    // it once its records are handled.
    while (ThreadStream *batch = threadstreamqueue_dequeue(ctx->event_queue)) {
        process_batch(ctx, g, batch);
        threadstream_free(batch);
    }
    // Runs after the batches, so pads connected or removed and buttons tapped in them already
    // count in this poll.
    for (int p = 1; p <= GAME_PLAYER_COUNT; p++) events_poll_game_controller(g, p);
    for (int p = 0; p < GAME_PLAYER_COUNT; p++) {
        // Sent every step, even for players without a pad, whose axes the poll has set to zero.
        for (int a = 0; a < STICK_AXIS_COUNT; a++) {
            mrb_value v = int_value(mrb, g->stick_axes[p][a]);
            call(g, evm_analog[p][a], 1, &v);
        }
        mrb_gc_arena_restore(mrb, ai);
    }
}
