// SDL 2 events translated into the engine's stored event records.
#include "input/event_record.h"

// Converts SDL 2 events into fixed-size records with SDL 3 type numbers and offsets, and releases
// the heap text they hold. event_record_pack clears the record, stamps the time, lets the event's
// kind decide the fields and stores the type at the end; window subtypes are translated here
// first, with 0 for those without a counterpart. Records of text and dropped-file events own heap
// strings, so the consumer has to call event_record_free_texts once it has read them. That
// function relies on the stored type to know which offsets hold pointers.
uint32_t event_record_window_type(uint8_t e)
{
    switch (e) {
    case SDL_WINDOWEVENT_SHOWN: return 0x202;
    case SDL_WINDOWEVENT_HIDDEN: return 0x203;
    case SDL_WINDOWEVENT_EXPOSED: return 0x204;
    case SDL_WINDOWEVENT_MOVED: return 0x205;
    case SDL_WINDOWEVENT_RESIZED: return EVENT_WINDOW_RESIZED;
    case SDL_WINDOWEVENT_SIZE_CHANGED: return EVENT_WINDOW_PIXEL_SIZE_CHANGED;
    case SDL_WINDOWEVENT_MINIMIZED: return 0x209;
    case SDL_WINDOWEVENT_MAXIMIZED: return 0x20A;
    case SDL_WINDOWEVENT_RESTORED: return 0x20B;
    case SDL_WINDOWEVENT_ENTER: return EVENT_WINDOW_MOUSE_ENTER;
    case SDL_WINDOWEVENT_LEAVE: return EVENT_WINDOW_MOUSE_LEAVE;
    case SDL_WINDOWEVENT_FOCUS_GAINED: return EVENT_WINDOW_FOCUS_GAINED;
    case SDL_WINDOWEVENT_FOCUS_LOST: return EVENT_WINDOW_FOCUS_LOST;
    case SDL_WINDOWEVENT_CLOSE: return EVENT_WINDOW_CLOSE_REQUESTED;
    case SDL_WINDOWEVENT_HIT_TEST: return 0x211;
    case SDL_WINDOWEVENT_ICCPROF_CHANGED: return 0x212;
    case SDL_WINDOWEVENT_DISPLAY_CHANGED: return 0x213;
    default: return 0;
    }
}

// SDL 2 keeps this text inside the event structure, so the record needs its own copy to outlive
// the event. A null text or a failed copy is stored as null.
static void record_set_text(uint8_t *record, int offset, const char *text)
{
    char *copy = text ? SDL_strdup(text) : nullptr;
    event_record_set<char *>(record, offset, copy);
}

// SDL 2 gives a device index in its added events; the stored record carries the instance id.
static int32_t joystick_instance_for_index(int32_t index)
{
    // Resolved while packing, because the index may mean another device by the time the record is
    // read. SDL gives -1 for an index that no longer names a device.
    SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(index);
    return id;
}

// On false the record has no type and the caller must drop it. Only window subtypes without a
// number end that way; other kinds are stored, with at least their type and timestamp.
bool event_record_pack(const SDL_Event *e, uint8_t *r)
{
    // Fields not set below read as zero. event_record_free_texts depends on this for the drop
    // source pointer, which is not filled here.
    SDL_memset(r, 0, EVENT_RECORD_SIZE);
    uint32_t type = e->type;
    // SDL 2 counts milliseconds, SDL 3 nanoseconds: 1500 becomes 1500000000. The product needs 64
    // bits, as 32 would overflow after about 4.3 seconds.
    event_record_set<uint64_t>(r, EVREC_TIMESTAMP, (uint64_t)e->common.timestamp * 1000000ull);
    switch (e->type) {
    case SDL_WINDOWEVENT:
        // SDL 2 uses one type for window events and tells them apart by subtype, while SDL 3 gives
        // each its own type number.
        type = event_record_window_type(e->window.event);
        if (!type) return false;
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->window.windowID);
        // The meaning of the two values depends on the subtype; for a resize they are width and
        // height.
        event_record_set<int32_t>(r, 20, e->window.data1);
        event_record_set<int32_t>(r, 24, e->window.data2);
        break;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        // SDL 2 key events name no keyboard, so the device id at EVREC_WHICH stays zero.
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->key.windowID);
        event_record_set<uint32_t>(r, EVREC_KEY_SCANCODE, (uint32_t)e->key.keysym.scancode);
        event_record_set<uint32_t>(r, EVREC_KEY_KEYCODE, (uint32_t)e->key.keysym.sym);
        event_record_set<uint16_t>(r, EVREC_KEY_MOD, e->key.keysym.mod);
        event_record_set<uint8_t>(r, EVREC_KEY_DOWN, e->key.state == SDL_PRESSED ? 1 : 0);
        event_record_set<uint8_t>(r, EVREC_KEY_REPEAT, e->key.repeat ? 1 : 0);
        break;
    case SDL_TEXTEDITING:
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->edit.windowID);
        // The pointer fills offsets 24 to 31 on a 64-bit build, right up to the edit start at 32.
        record_set_text(r, EVREC_TEXT, e->edit.text);
        event_record_set<int32_t>(r, EVREC_EDIT_START, e->edit.start);
        event_record_set<int32_t>(r, EVREC_EDIT_LENGTH, e->edit.length);
        break;
    case SDL_TEXTINPUT:
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->text.windowID);
        record_set_text(r, EVREC_TEXT, e->text.text);
        break;
    case SDL_MOUSEMOTION:
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->motion.windowID);
        event_record_set<uint32_t>(r, EVREC_WHICH, e->motion.which);
        // SDL 2 reports whole numbers here, but the SDL 3 layout holds floats and readers fetch
        // them as floats.
        event_record_set<float>(r, EVREC_MOTION_X, (float)e->motion.x);
        event_record_set<float>(r, EVREC_MOTION_Y, (float)e->motion.y);
        event_record_set<float>(r, EVREC_MOTION_XREL, (float)e->motion.xrel);
        event_record_set<float>(r, EVREC_MOTION_YREL, (float)e->motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->button.windowID);
        event_record_set<uint32_t>(r, EVREC_WHICH, e->button.which);
        event_record_set<uint8_t>(r, EVREC_BUTTON_BUTTON, e->button.button);
        event_record_set<uint8_t>(r, EVREC_BUTTON_DOWN, e->button.state == SDL_PRESSED ? 1 : 0);
        event_record_set<uint8_t>(r, EVREC_BUTTON_CLICKS, e->button.clicks);
        event_record_set<float>(r, EVREC_BUTTON_X, (float)e->button.x);
        event_record_set<float>(r, EVREC_BUTTON_Y, (float)e->button.y);
        break;
    case SDL_MOUSEWHEEL:
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->wheel.windowID);
        event_record_set<uint32_t>(r, EVREC_WHICH, e->wheel.which);
        // The precise values keep fractions of a wheel step that the whole-number fields would
        // lose.
        event_record_set<float>(r, EVREC_WHEEL_X, e->wheel.preciseX);
        event_record_set<float>(r, EVREC_WHEEL_Y, e->wheel.preciseY);
        event_record_set<uint32_t>(r, EVREC_WHEEL_DIRECTION, e->wheel.direction);
        break;
    case SDL_JOYAXISMOTION:
        event_record_set<int32_t>(r, EVREC_JOY_WHICH, e->jaxis.which);
        event_record_set<uint8_t>(r, EVREC_JOY_INDEX, e->jaxis.axis);
        event_record_set<int16_t>(r, EVREC_JOY_AXIS_VALUE, e->jaxis.value);
        break;
    case SDL_JOYHATMOTION:
        event_record_set<int32_t>(r, EVREC_JOY_WHICH, e->jhat.which);
        event_record_set<uint8_t>(r, EVREC_JOY_INDEX, e->jhat.hat);
        // A mask of hat directions, unlike the 0 or 1 that button events keep in the same byte.
        event_record_set<uint8_t>(r, EVREC_JOY_STATE, e->jhat.value);
        break;
    case SDL_JOYBUTTONDOWN:
    case SDL_JOYBUTTONUP:
        event_record_set<int32_t>(r, EVREC_JOY_WHICH, e->jbutton.which);
        event_record_set<uint8_t>(r, EVREC_JOY_INDEX, e->jbutton.button);
        event_record_set<uint8_t>(r, EVREC_JOY_STATE, e->jbutton.state == SDL_PRESSED ? 1 : 0);
        break;
    case SDL_JOYDEVICEADDED:
        event_record_set<int32_t>(r, EVREC_JOY_WHICH, joystick_instance_for_index(e->jdevice.which));
        break;
    case SDL_JOYDEVICEREMOVED:
        // Removal events already carry the instance id, so no lookup is made; the device is gone
        // and has no index any more.
        event_record_set<int32_t>(r, EVREC_JOY_WHICH, e->jdevice.which);
        break;
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP:
        event_record_set<int32_t>(r, EVREC_JOY_WHICH, e->cbutton.which);
        event_record_set<uint8_t>(r, EVREC_JOY_INDEX, e->cbutton.button);
        event_record_set<uint8_t>(r, EVREC_JOY_STATE, e->cbutton.state == SDL_PRESSED ? 1 : 0);
        break;
    case SDL_CONTROLLERDEVICEADDED:
        event_record_set<int32_t>(r, EVREC_JOY_WHICH, joystick_instance_for_index(e->cdevice.which));
        break;
    case SDL_CONTROLLERDEVICEREMOVED:
        event_record_set<int32_t>(r, EVREC_JOY_WHICH, e->cdevice.which);
        break;
    case SDL_FINGERDOWN:
    case SDL_FINGERUP:
    case SDL_FINGERMOTION:
        // The 64-bit touch id fills offsets 16 to 23, where other kinds keep the window id, so a
        // finger's window id goes to 52 instead.
        event_record_set<int64_t>(r, EVREC_TOUCH_ID, e->tfinger.touchId);
        event_record_set<int64_t>(r, EVREC_FINGER_ID, e->tfinger.fingerId);
        event_record_set<float>(r, EVREC_FINGER_X, e->tfinger.x);
        event_record_set<float>(r, EVREC_FINGER_Y, e->tfinger.y);
        event_record_set<float>(r, 40, e->tfinger.dx);
        event_record_set<float>(r, 44, e->tfinger.dy);
        event_record_set<float>(r, 48, e->tfinger.pressure);
        event_record_set<uint32_t>(r, 52, e->tfinger.windowID);
        break;
    case SDL_DROPFILE:
    case SDL_DROPTEXT:
        // SDL hands over the text it allocated; the record now owns it.
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->drop.windowID);
        event_record_set<char *>(r, EVREC_DROP_DATA, e->drop.file);
        break;
    case SDL_DROPBEGIN:
    case SDL_DROPCOMPLETE:
        event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->drop.windowID);
        type = e->type == SDL_DROPBEGIN ? 0x1002 : 0x1003;
        break;
    default:
        // Registered user types keep their own numbers. The two pointers are stored as given and
        // not owned by the record, so what they point at must still exist when the record is read.
        if (e->type >= SDL_USEREVENT) {
            event_record_set<uint32_t>(r, EVREC_WINDOW_ID, e->user.windowID);
            event_record_set<int32_t>(r, EVREC_USER_CODE, e->user.code);
            event_record_set<void *>(r, EVREC_USER_DATA1, e->user.data1);
            event_record_set<void *>(r, 32, e->user.data2);
        }
        break;
    }
    // Written after the switch because the window and drop cases replace the SDL 2 number. The
    // remaining kinds keep theirs.
    event_record_set<uint32_t>(r, EVREC_TYPE, type);
    return true;
}

// The type has to be checked first, since offsets are shared: 24 holds a text pointer in text
// events but the button number in mouse button events.
void event_record_free_texts(uint8_t *r)
{
    uint32_t type = event_record_get<uint32_t>(r, EVREC_TYPE);
    if (type == EVENT_TEXT_EDITING || type == EVENT_TEXT_INPUT) {
        SDL_free(event_record_get<char *>(r, EVREC_TEXT));
        // Cleared so that a second call on the same record does not free the text again.
        event_record_set<char *>(r, EVREC_TEXT, nullptr);
    } else if (type == EVENT_DROP_FILE || type == EVENT_DROP_TEXT) {
        // event_record_pack leaves this pointer null, which SDL_free accepts.
        SDL_free(event_record_get<char *>(r, EVREC_DROP_SOURCE));
        SDL_free(event_record_get<char *>(r, EVREC_DROP_DATA));
        event_record_set<char *>(r, EVREC_DROP_SOURCE, nullptr);
        event_record_set<char *>(r, EVREC_DROP_DATA, nullptr);
    }
}
