// FFI::Draw command natives. Argument errors are raised before anything is packed; with no
// current scene the command is lost.
#include "draw/window_natives.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/string.h>

#include <cstring>

#include "draw/primitive_readers.h"
#include "scene/scene_format.h"
#include "scene/scene_stream.h"

// Turns Ruby calls on the draw class into records in the scene being built. A native reads and
// checks its arguments, then appends a tag followed by its values in a fixed order, mostly through
// the small pack helpers. The target scene is a global looked up through scene(). The grid and
// aspect natives also note the tick of a change in the two globals defined here, while the two
// simulate natives bypass the scene and push an SDL event. window_natives_define binds it all to
// Ruby names.
int32_t pending_grid_change_tick;
pending_aspect pending_aspect_change;

// The values listed here match the allowed table in ffi_draw_set_hd_max_scale, so a change to one
// needs the same change in the other.
static const char hd_max_scale_message[] =
    "Invalid HD max scale. Must be one of the following:\n"
    "- 0:   Size to fit\n"
    "- 100: 720p\n"
    "- 125: HD+\n"
    "- 150: Full HD\n"
    "- 175: Full HD+\n"
    "- 200: 1440p\n"
    "- 250: 1800p\n"
    "- 300: 4K\n"
    "- 400: 5K\n";

// Snaps a requested size to a fixed set of logical sizes. It reads no globals, so the caller
// passes the orientation in, and both outputs are written on every path.
void window_aspect_snap(int32_t aspect_mode, int32_t aspect_size, bool landscape, int32_t *w, int32_t *h)
{
    // Square mode rounds down to a listed side, with 32 as the floor: a size of 100 is below 128
    // and gives 64x64, and 720 or more gives 720x720. Orientation does not matter here.
    if (aspect_mode != 0) {
        int32_t side = aspect_size < 64 ? 32 : aspect_size < 128 ? 64 : aspect_size < 256 ? 128
                     : aspect_size < 512 ? 256 : aspect_size < 720 ? 512 : 720;
        *w = *h = side;
        return;
    }
    // Upper bound of each row, then the landscape width and height.
    static const int32_t rows[][3] = {
        {63, 84, 48}, {71, 114, 64}, {89, 128, 72}, {127, 160, 90}, {143, 228, 128}, {179, 256, 144},
        {255, 320, 180}, {359, 454, 256}, {511, 640, 360}, {575, 910, 512}, {719, 1024, 576},
    };
    // These starting values are the result for sizes above 719, which match no row. The bounds are
    // inclusive and ascending and the first match wins, so the rows must stay sorted: 100 passes
    // 63, 71 and 89, stops at 127 and gives 160x90, or 90x160 in portrait.
    int32_t long_side = 1280, short_side = 720;
    for (const auto &row : rows) {
        if (aspect_size <= row[0]) {
            long_side = row[1];
            short_side = row[2];
            break;
        }
    }
    *w = landscape ? long_side : short_side;
    *h = landscape ? short_side : long_side;
}

// Reads the global afresh at each call, and gives null when no scene is being built, so callers
// test it before they pack.
static ThreadStream *scene()
{
    return current_scene_stream;
}

// The record is the bare tag, with no payload after it.
static void pack_tag_only(int32_t tag)
{
    if (scene()) threadstream_pack_int(scene(), tag);
}

// The stream holds plain items with no record length, so the tag has to come first and the number
// of values after it has to stay fixed for that tag.
static void pack_tag_int(int32_t tag, int32_t value)
{
    if (!scene()) return;
    threadstream_pack_int(scene(), tag);
    threadstream_pack_int(scene(), value);
}

static void pack_tag_int_pair(int32_t tag, int32_t first, int32_t second)
{
    if (!scene()) return;
    threadstream_pack_int(scene(), tag);
    threadstream_pack_int(scene(), first);
    threadstream_pack_int(scene(), second);
}

static void pack_tag_text(int32_t tag, const char *text)
{
    if (!scene()) return;
    threadstream_pack_int(scene(), tag);
    threadstream_pack_string(scene(), text);
}

// ---- grid and aspect --------------------------------------------------------------------

static mrb_value ffi_draw_set_grid(mrb_state *mrb, mrb_value self)
{
    // The "b" format takes any Ruby value by its truthiness, so nil and false select the
    // non-centred origin and anything else the centred one.
    mrb_bool center;
    mrb_get_args(mrb, "b", &center);
    render_view *ctx = draw_view;
    if (ctx) {
        // The tick is noted only when the requested origin differs from the view's present one.
        // This happens whether or not a scene is current, and the view itself is left unchanged
        // here.
        bool current = ctx->origin_center != 0;
        if (current != (bool)center) pending_grid_change_tick = ctx->global_tick_count;
    }
    // Packed even when the origin stays the same; only the pending tick depends on a change.
    pack_tag_int(SCENE_TAG_SET_GRID, center ? 1 : 0);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_aspect(mrb_state *mrb, mrb_value self)
{
    mrb_value mode_value, size_value;
    mrb_get_args(mrb, "oo", &mode_value, &size_value);
    // Both type checks come before any conversion or global write, because mrb_raise does not
    // return: a bad argument leaves the pending change and the scene untouched.
    if (!draw_value_is_number(mode_value))
        mrb_raise(mrb, E_TYPE_ERROR, "set_aspect requires an Integer or Float for aspect_mode");
    if (!draw_value_is_number(size_value))
        mrb_raise(mrb, E_TYPE_ERROR, "set_aspect requires an Integer or Float for aspect_size");
    int32_t mode = draw_value_i32(mode_value, 0);
    int32_t size = draw_value_i32(size_value, 0);
    render_view *ctx = draw_view;
    // Without a view, landscape is assumed and there is no size to compare with, so the command is
    // packed unconditionally.
    bool landscape = ctx ? ctx->landscape != 0 : true;
    int32_t w, h;
    window_aspect_snap(mode, size, landscape, &w, &h);
    if (ctx) {
        int32_t logical_w = ctx->logical_w, logical_h = ctx->logical_h;
        // The comparison uses snapped sizes, so different requests can count as no change: in
        // landscape mode 0, sizes 720 and 900 both snap to 1280x720. In that case nothing is
        // packed and the pending change keeps its earlier contents.
        if (w == logical_w && h == logical_h) return mrb_nil_value();
        pending_aspect_change.tick = ctx->global_tick_count;
        pending_aspect_change.w = w;
        pending_aspect_change.h = h;
    }
    // The record carries the mode and size as requested, while the snapped width and height travel
    // in pending_aspect_change.
    pack_tag_int_pair(SCENE_TAG_SET_ASPECT, mode, size);
    return mrb_nil_value();
}

// ---- textures, cursor, window -----------------------------------------------------------

static mrb_value ffi_draw_unload_sprite(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    pack_tag_text(SCENE_TAG_UNLOAD_SPRITE, path);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_cursor(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_int hot_x, hot_y;
    // The "z!" format accepts nil as well as a string, and path is then nullptr.
    mrb_get_args(mrb, "z!ii", &path, &hot_x, &hot_y);
    if (!scene()) return mrb_nil_value();
    threadstream_pack_int(scene(), SCENE_TAG_SET_CURSOR);
    threadstream_pack_string(scene(), path);
    threadstream_pack_int(scene(), scene_i32_from_int64(hot_x));
    threadstream_pack_int(scene(), scene_i32_from_int64(hot_y));
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_system_cursor(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    pack_tag_text(SCENE_TAG_SET_SYSTEM_CURSOR, name);
    return mrb_nil_value();
}

static mrb_value ffi_draw_toggle_cursor(mrb_state *mrb, mrb_value self)
{
    mrb_bool visible;
    mrb_get_args(mrb, "b", &visible);
    pack_tag_int(SCENE_TAG_TOGGLE_CURSOR, visible ? 1 : 0);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_mouse_grab(mrb_state *mrb, mrb_value self)
{
    mrb_int mode;
    mrb_get_args(mrb, "i", &mode);
    pack_tag_int(SCENE_TAG_SET_MOUSE_GRAB, scene_i32_from_int64(mode));
    return mrb_nil_value();
}

static mrb_value ffi_draw_toggle_fullscreen(mrb_state *mrb, mrb_value self)
{
    mrb_bool fullscreen;
    mrb_get_args(mrb, "b", &fullscreen);
    pack_tag_int(SCENE_TAG_TOGGLE_FULLSCREEN, fullscreen ? 1 : 0);
    return mrb_nil_value();
}

// The render context's aspect-ratio unit: 16:9 (9:16 in portrait), or 1:1 in the square mode.
static void current_aspect_units(int32_t *unit_w, int32_t *unit_h)
{
    // Without a view the unit is landscape 16:9. Square mode is tested first, so orientation has
    // no effect there.
    render_view *ctx = draw_view;
    bool square = ctx && ctx->aspect_mode != 0;
    bool landscape = !ctx || ctx->landscape;
    *unit_w = square ? 1 : (landscape ? 16 : 9);
    *unit_h = square ? 1 : (landscape ? 9 : 16);
}

static mrb_value ffi_draw_set_window_scale(mrb_state *mrb, mrb_value self)
{
    // mrb_get_args leaves omitted optional arguments untouched, so the units must start as nil for
    // the conversions below to have a defined value.
    mrb_value scale = mrb_nil_value(), unit_w = mrb_nil_value(), unit_h = mrb_nil_value();
    mrb_get_args(mrb, "o|oo", &scale, &unit_w, &unit_h);
    if (!scene()) return mrb_nil_value();
    int32_t default_w, default_h;
    current_aspect_units(&default_w, &default_h);
    int32_t w = scene_i32_from_double(draw_value_f32(unit_w, 0.0f));
    int32_t h = scene_i32_from_double(draw_value_f32(unit_h, 0.0f));
    threadstream_pack_int(scene(), SCENE_TAG_SET_WINDOW_SCALE);
    threadstream_pack_float(scene(), draw_value_f32(scale, 1.0f));
    // A unit that comes out as 0 takes the view's own, and the two are replaced independently: in
    // landscape, a width unit of 4 with a height unit of 0 packs 4 and 9.
    threadstream_pack_int(scene(), w != 0 ? w : default_w);
    threadstream_pack_int(scene(), h != 0 ? h : default_h);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_window_size(mrb_state *mrb, mrb_value self)
{
    mrb_value w_value, h_value;
    mrb_get_args(mrb, "oo", &w_value, &h_value);
    int32_t w = draw_value_i32(w_value, 0), h = draw_value_i32(h_value, 0);
    // Zero stands for the default, separately for each side: 0 and 600 pack 1280 and 600.
    pack_tag_int_pair(SCENE_TAG_SET_WINDOW_SIZE, w != 0 ? w : 1280, h != 0 ? h : 720);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_window_position(mrb_state *mrb, mrb_value self)
{
    mrb_value x, y;
    mrb_get_args(mrb, "oo", &x, &y);
    pack_tag_int_pair(SCENE_TAG_SET_WINDOW_POSITION, draw_value_i32(x, 0), draw_value_i32(y, 0));
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_window_title(mrb_state *mrb, mrb_value self)
{
    const char *title;
    mrb_get_args(mrb, "z", &title);
    pack_tag_text(SCENE_TAG_SET_WINDOW_TITLE, title);
    return mrb_nil_value();
}

static mrb_value ffi_draw_openurl(mrb_state *mrb, mrb_value self)
{
    const char *url;
    mrb_get_args(mrb, "z", &url);
    pack_tag_text(SCENE_TAG_OPEN_URL, url);
    return mrb_nil_value();
}

// ---- renderer settings ------------------------------------------------------------------

static mrb_value ffi_draw_set_scale_quality(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    int32_t quality = draw_value_i32(v, 0);
    // mrb_raise leaves the function, so a quality outside 0 to 2 never reaches the scene.
    if (quality < 0 || quality > 2) mrb_raise(mrb, E_ARGUMENT_ERROR, "Invalid scale quality. Must be 0, 1, or 2.");
    pack_tag_int(SCENE_TAG_SET_SCALE_QUALITY, quality);
    return mrb_nil_value();
}

static mrb_value ffi_draw_set_hd_max_scale(mrb_state *mrb, mrb_value self)
{
    mrb_value v;
    mrb_get_args(mrb, "o", &v);
    int32_t value = draw_value_i32(v, 0);
    // Membership is exact, with no rounding to the nearest entry: 110 is refused, not taken as
    // 100.
    static const int32_t allowed[] = {0, 100, 125, 150, 175, 200, 250, 300, 400};
    bool ok = false;
    for (int32_t a : allowed) ok = ok || a == value;
    if (!ok) mrb_raise(mrb, E_ARGUMENT_ERROR, hd_max_scale_message);
    pack_tag_int(SCENE_TAG_SET_HD_MAX_SCALE, value);
    return mrb_nil_value();
}

// ---- pixel arrays -----------------------------------------------------------------------

// Refuses sizes that do not match the Array, or whose byte count does not fit the stream's
// 32-bit lengths; returns the message, or nullptr when the upload may go ahead.
static const char *pixel_array_refusal(mrb_int w, mrb_int h, mrb_int count)
{
    // The order of the checks matters. Once negatives are gone, the division bounds the product
    // without computing it, so the multiplication below cannot overflow. The limit is 536870911
    // pixels: for a width of 65536 the largest height is 8191, since 8192 rows would need
    // 2147483648 bytes, one more than INT32_MAX. A zero width skips the division and then needs an
    // empty Array.
    if (w < 0 || h < 0) return "upload_pixel_array: width and height must not be negative.";
    if (w != 0 && h > ((mrb_int)INT32_MAX / 4) / w) return "upload_pixel_array: the pixel array is too large.";
    if (w * h != count) return "upload_pixel_array: the number of pixels must equal width times height.";
    return nullptr;
}

static mrb_value ffi_draw_upload_pixel_array(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_int w, h;
    mrb_value pixels;
    mrb_get_args(mrb, "ziiA", &name, &w, &h, &pixels);
    const char *refusal = pixel_array_refusal(w, h, RARRAY_LEN(pixels));
    // Raised before the buffer is allocated, because mrb_raise jumps out of the function and would
    // leave the buffer unfreed. A size mismatch is therefore reported even when no scene is
    // current.
    if (refusal) mrb_raise(mrb, E_ARGUMENT_ERROR, refusal);
    if (!scene()) return mrb_nil_value();
    size_t count = (size_t)(w * h);
    // An empty upload still asks for 4 bytes, so a null result means a failed allocation and not a
    // zero-sized one. On failure the upload is dropped and Ruby gets nil, without an exception.
    uint32_t *buffer = (uint32_t *)SDL_malloc(count ? count * 4 : 4);
    if (!buffer) return mrb_nil_value();
    for (size_t i = 0; i < count; i++) {
        mrb_value p = RARRAY_PTR(pixels)[i];
        // Keeps the low 32 bits of an Integer, so -1 becomes 0xFFFFFFFF; an element of another
        // type becomes 0 and does not raise, which matters while the buffer is held.
        buffer[i] = mrb_integer_p(p) ? (uint32_t)(uint64_t)mrb_integer(p) : 0;
    }
    window_pack_pixel_array(name, (int32_t)w, (int32_t)h, buffer);
    // The buffer belongs to this function and goes away right after packing, so the packing code
    // must not keep the pointer.
    SDL_free(buffer);
    return mrb_nil_value();
}

void window_pack_pixel_array(const char *name, int32_t w, int32_t h, const uint32_t *pixels)
{
    // The size is checked again because this function is also declared in the header, and a caller
    // from elsewhere has not passed pixel_array_refusal. It is done before the tag is packed, so a
    // refused upload leaves no partial record.
    if (!scene() || w < 0 || h < 0 || (w != 0 && h > (INT32_MAX / 4) / w)) return;
    threadstream_pack_int(scene(), SCENE_TAG_UPLOAD_PIXEL_ARRAY);
    threadstream_pack_string(scene(), name);
    threadstream_pack_int(scene(), w);
    threadstream_pack_int(scene(), h);
    // Four bytes per pixel, so 2x3 gives 24 bytes. The check above keeps the product within
    // INT32_MAX, the longest buffer the stream accepts.
    threadstream_pack_buffer(scene(), pixels, (uint32_t)w * (uint32_t)h * 4);
}

// ---- events and accessibility -----------------------------------------------------------

static void push_render_event(uint32_t type)
{
    // The event is zeroed so that fields other than the type hold no stack garbage. SDL copies it
    // into its queue, so a local is enough. No scene is involved, so this also works when none is
    // being built.
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    SDL_PushEvent(&event);
}

static mrb_value ffi_draw_simulate_render_targets_reset(mrb_state *mrb, mrb_value self)
{
    // The empty format makes mruby raise an ArgumentError if the call passes any argument.
    mrb_get_args(mrb, "");
    push_render_event(0x2000);
    return mrb_nil_value();
}

static mrb_value ffi_draw_simulate_render_device_reset(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    push_render_event(0x2001);
    return mrb_nil_value();
}

static mrb_value ffi_draw_draw_a11ys(mrb_state *mrb, mrb_value self)
{
    mrb_value nodes;
    mrb_get_args(mrb, "o", &nodes);
    // A value that is not an Array is ignored without an error, and so is a call with no current
    // scene.
    if (scene() && mrb_array_p(nodes)) threadstream_ruby_pack_a11ys(scene(), mrb, nodes);
    return mrb_nil_value();
}

// ---- commands without arguments ---------------------------------------------------------

#define DRAW_TAG_ONLY_NATIVE(fn, tag)                       \
    static mrb_value fn(mrb_state *mrb, mrb_value self)     \
    {                                                       \
        mrb_get_args(mrb, "");                              \
        pack_tag_only(tag);                                 \
        return mrb_nil_value();                             \
    }

// Each line expands to a complete static native that refuses arguments and packs its bare tag. A
// new one also needs a row in the table below to be reachable from Ruby.
DRAW_TAG_ONLY_NATIVE(ffi_draw_reset_texture_cache, SCENE_TAG_RESET_TEXTURE_CACHE)
DRAW_TAG_ONLY_NATIVE(ffi_draw_raise_window, SCENE_TAG_RAISE_WINDOW)
DRAW_TAG_ONLY_NATIVE(ffi_draw_move_window_to_next_display, SCENE_TAG_MOVE_WINDOW_TO_NEXT_DISPLAY)
DRAW_TAG_ONLY_NATIVE(ffi_draw_maximize_window, SCENE_TAG_MAXIMIZE_WINDOW)
DRAW_TAG_ONLY_NATIVE(ffi_draw_toggle_orientation, SCENE_TAG_TOGGLE_ORIENTATION)
DRAW_TAG_ONLY_NATIVE(ffi_draw_toggle_orientation_no_resize, SCENE_TAG_TOGGLE_ORIENTATION_NO_RESIZE)
DRAW_TAG_ONLY_NATIVE(ffi_draw_toggle_hd_letterbox, SCENE_TAG_TOGGLE_HD_LETTERBOX)
DRAW_TAG_ONLY_NATIVE(ffi_draw_start_text_input, SCENE_TAG_START_TEXT_INPUT)
DRAW_TAG_ONLY_NATIVE(ffi_draw_stop_text_input, SCENE_TAG_STOP_TEXT_INPUT)

void window_natives_define(mrb_state *mrb, struct RClass *draw)
{
    // Each row pairs a Ruby name with its native and declared arity. The arity should agree with
    // the native's mrb_get_args format, which does the actual parsing: set_window_scale declares
    // one required and two optional arguments, matching "o|oo".
    struct {
        const char *name;
        mrb_func_t func;
        mrb_aspec aspec;
    } natives[] = {
        {"set_grid", ffi_draw_set_grid, MRB_ARGS_REQ(1)},
        {"set_aspect", ffi_draw_set_aspect, MRB_ARGS_REQ(2)},
        {"unload_sprite", ffi_draw_unload_sprite, MRB_ARGS_REQ(1)},
        {"reset_texture_cache", ffi_draw_reset_texture_cache, MRB_ARGS_NONE()},
        {"set_cursor", ffi_draw_set_cursor, MRB_ARGS_REQ(3)},
        {"set_system_cursor", ffi_draw_set_system_cursor, MRB_ARGS_REQ(1)},
        {"toggle_cursor", ffi_draw_toggle_cursor, MRB_ARGS_REQ(1)},
        {"raise_window", ffi_draw_raise_window, MRB_ARGS_NONE()},
        {"set_mouse_grab", ffi_draw_set_mouse_grab, MRB_ARGS_REQ(1)},
        {"toggle_fullscreen", ffi_draw_toggle_fullscreen, MRB_ARGS_REQ(1)},
        {"set_window_scale", ffi_draw_set_window_scale, MRB_ARGS_ARG(1, 2)},
        {"set_window_size", ffi_draw_set_window_size, MRB_ARGS_REQ(2)},
        {"set_window_position", ffi_draw_set_window_position, MRB_ARGS_REQ(2)},
        {"set_window_title", ffi_draw_set_window_title, MRB_ARGS_REQ(1)},
        {"move_window_to_next_display", ffi_draw_move_window_to_next_display, MRB_ARGS_NONE()},
        {"maximize_window", ffi_draw_maximize_window, MRB_ARGS_NONE()},
        {"toggle_orientation", ffi_draw_toggle_orientation, MRB_ARGS_NONE()},
        {"toggle_orientation_no_resize", ffi_draw_toggle_orientation_no_resize, MRB_ARGS_NONE()},
        {"set_scale_quality", ffi_draw_set_scale_quality, MRB_ARGS_REQ(1)},
        {"set_hd_max_scale", ffi_draw_set_hd_max_scale, MRB_ARGS_REQ(1)},
        {"toggle_hd_letterbox", ffi_draw_toggle_hd_letterbox, MRB_ARGS_NONE()},
        {"upload_pixel_array", ffi_draw_upload_pixel_array, MRB_ARGS_REQ(4)},
        {"openurl", ffi_draw_openurl, MRB_ARGS_REQ(1)},
        {"simulate_render_targets_reset", ffi_draw_simulate_render_targets_reset, MRB_ARGS_NONE()},
        {"simulate_render_device_reset", ffi_draw_simulate_render_device_reset, MRB_ARGS_NONE()},
        {"draw_a11ys", ffi_draw_draw_a11ys, MRB_ARGS_REQ(1)},
        {"start_text_input", ffi_draw_start_text_input, MRB_ARGS_NONE()},
        {"stop_text_input", ffi_draw_stop_text_input, MRB_ARGS_NONE()},
    };
    // Defines the natives as instance methods on the class or module the caller passes in, so that
    // object must exist before this runs.
    for (const auto &n : natives) mrb_define_method(mrb, draw, n.name, n.func, n.aspec);
}
