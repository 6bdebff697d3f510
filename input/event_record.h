// The stored form of one SDL event in an event batch: a fixed 128-byte record that keeps
// SDL 3's event type numbers and field offsets, filled from SDL 2's events on the render thread.
#pragma once
#include <cstdint>
#include <SDL.h>

enum { EVENT_RECORD_SIZE = 128 };

// SDL 3 event type numbers the engine stores and reads.
enum event_record_type : uint32_t {
    EVENT_QUIT = 0x100,
    EVENT_WINDOW_SHOWN = 0x202,
    EVENT_WINDOW_RESIZED = 0x206,
    EVENT_WINDOW_PIXEL_SIZE_CHANGED = 0x207,
    EVENT_WINDOW_MOUSE_ENTER = 0x20C,
    EVENT_WINDOW_MOUSE_LEAVE = 0x20D,
    EVENT_WINDOW_FOCUS_GAINED = 0x20E,
    EVENT_WINDOW_FOCUS_LOST = 0x20F,
    EVENT_WINDOW_CLOSE_REQUESTED = 0x210,
    EVENT_KEY_DOWN = 0x300,
    EVENT_KEY_UP = 0x301,
    EVENT_TEXT_EDITING = 0x302,
    EVENT_TEXT_INPUT = 0x303,
    EVENT_MOUSE_MOTION = 0x400,
    EVENT_MOUSE_BUTTON_DOWN = 0x401,
    EVENT_MOUSE_BUTTON_UP = 0x402,
    EVENT_MOUSE_WHEEL = 0x403,
    EVENT_JOYSTICK_AXIS_MOTION = 0x600,
    EVENT_JOYSTICK_HAT_MOTION = 0x602,
    EVENT_JOYSTICK_BUTTON_DOWN = 0x603,
    EVENT_JOYSTICK_BUTTON_UP = 0x604,
    EVENT_JOYSTICK_ADDED = 0x605,
    EVENT_JOYSTICK_REMOVED = 0x606,
    EVENT_GAMEPAD_BUTTON_DOWN = 0x651,
    EVENT_GAMEPAD_BUTTON_UP = 0x652,
    EVENT_GAMEPAD_ADDED = 0x653,
    EVENT_GAMEPAD_REMOVED = 0x654,
    EVENT_FINGER_DOWN = 0x700,
    EVENT_FINGER_UP = 0x701,
    EVENT_FINGER_MOTION = 0x702,
    EVENT_DROP_FILE = 0x1000,
    EVENT_DROP_TEXT = 0x1001,
    EVENT_RENDER_TARGETS_RESET = 0x2000,
    EVENT_RENDER_DEVICE_RESET = 0x2001,
    EVENT_USER = 0x8000,
};

// Field offsets inside a record (SDL 3's layouts).
enum event_record_offset {
    EVREC_TYPE = 0,
    EVREC_TIMESTAMP = 8,
    EVREC_WINDOW_ID = 16,       // window, keyboard, text, mouse, drop, user events
    EVREC_WHICH = 20,           // keyboard and mouse device id
    EVREC_KEY_SCANCODE = 24,
    EVREC_KEY_KEYCODE = 28,
    EVREC_KEY_MOD = 32,         // 16-bit
    EVREC_KEY_DOWN = 36,        // 8-bit
    EVREC_KEY_REPEAT = 37,      // 8-bit
    EVREC_TEXT = 24,            // heap copy, freed by the consumer
    EVREC_EDIT_START = 32,
    EVREC_EDIT_LENGTH = 36,
    EVREC_MOTION_X = 28,        // floats
    EVREC_MOTION_Y = 32,
    EVREC_MOTION_XREL = 36,
    EVREC_MOTION_YREL = 40,
    EVREC_BUTTON_BUTTON = 24,   // 8-bit
    EVREC_BUTTON_DOWN = 25,     // 8-bit
    EVREC_BUTTON_CLICKS = 26,   // 8-bit
    EVREC_BUTTON_X = 28,        // floats
    EVREC_BUTTON_Y = 32,
    EVREC_WHEEL_X = 24,         // floats
    EVREC_WHEEL_Y = 28,
    EVREC_WHEEL_DIRECTION = 32,
    EVREC_JOY_WHICH = 16,       // joystick instance id
    EVREC_JOY_INDEX = 20,       // axis, hat or button number (8-bit)
    EVREC_JOY_STATE = 21,       // hat value or button down (8-bit)
    EVREC_JOY_AXIS_VALUE = 24,  // 16-bit
    EVREC_TOUCH_ID = 16,        // 64-bit
    EVREC_FINGER_ID = 24,       // 64-bit
    EVREC_FINGER_X = 32,        // floats, 0..1
    EVREC_FINGER_Y = 36,
    EVREC_DROP_SOURCE = 32,     // heap copies, freed by the consumer
    EVREC_DROP_DATA = 40,
    EVREC_USER_CODE = 20,
    EVREC_USER_DATA1 = 24,
};

// SDL 3's window event number for an SDL 2 window event subtype; 0 for none.
uint32_t event_record_window_type(uint8_t sdl2_window_event);
// Fills a record from an SDL 2 event. Texts are duplicated on the heap (SDL_strdup); a
// dropped file's SDL-owned text moves into the record. Returns false for events not stored.
bool event_record_pack(const SDL_Event *event, uint8_t record[EVENT_RECORD_SIZE]);
// Frees the heap texts a record carries.
void event_record_free_texts(uint8_t record[EVENT_RECORD_SIZE]);

template <typename T>
inline T event_record_get(const uint8_t *record, int offset)
{
    T value;
    SDL_memcpy(&value, record + offset, sizeof value);
    return value;
}

template <typename T>
inline void event_record_set(uint8_t *record, int offset, T value)
{
    SDL_memcpy(record + offset, &value, sizeof value);
}
