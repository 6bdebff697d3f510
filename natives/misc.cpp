// FFI::Misc and MRB. Natives read their arguments first, work on plain C values and
// raise last (mruby raises by longjmp).
#include "natives/misc.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <sys/random.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/cvar.h"
#include "host/log.h"
#include "host/util.h"
#include "devservices/httpclient.h"
#include "devservices/httpserver.h"
#include "devservices/local_address.h"
#include "input/controller_config.h"
#include "input/events.h"
#include "natives/extension_loader.h"
#include "host/ffi_state.h"
#include "natives/xml_json.h"
#include "platform/platform.h"
#include "render/font_atlas.h"
#include "render/texture_cache.h"

// Answers the matching name's position plus one, so "string" gives 1, "float" gives 4 and "bool"
// gives 5. The comparison is exact and case-sensitive; a null or unknown name gives 0, which
// leaves 0 free to mean "no such type".
int misc_cvar_type_from_name(const char *type_name)
{
    // ffi_misc_cvar_register casts the resulting number straight to cvar_type, so the order here
    // has to follow that enum. A name added or moved here without the enum gives cvars the wrong
    // type.
    static const char *const names[] = {"string", "int", "uint", "float", "bool"};
    for (int i = 0; i < 5; i++) {
        if (type_name && SDL_strcmp(type_name, names[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}

// Turns 16 random bytes into the text of a version 4 UUID. The out buffer must hold 37 chars: 32
// hex digits, 4 hyphens and the closing null.
void misc_format_uuid(const unsigned char in[16], char out[37])
{
    // The version and variant bits are set on a copy, so the caller's bytes stay as they were.
    unsigned char b[16];
    SDL_memcpy(b, in, 16);
    // The high half of byte 6 becomes 4, the version digit: 0xAB turns into 0x0B and then 0x4B.
    b[6] = (unsigned char)((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become binary 10, so that group starts with 8, 9, a or b: 0xFF
    // turns into 0x3F and then 0xBF.
    b[8] = (unsigned char)((b[8] & 0x3F) | 0x80);
    SDL_snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                 b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
}

// Parses the text without running it and answers "Syntax OK" or the errors as one string. The
// caller owns the string and releases it with SDL_free; nullptr means memory ran out. The path
// only labels the errors and may be null.
char *misc_parse_ruby(mrb_state *mrb, const char *code, size_t len, const char *path)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    if (!cxt) {
        return nullptr;
    }
    // With this set the parser keeps its errors in the parser state instead of printing them,
    // which is what lets them be formatted below.
    cxt->capture_errors = TRUE;
    cxt->no_exec = TRUE;
    // This only builds the syntax tree; no bytecode is generated from it here.
    struct mrb_parser_state *p = mrb_parse_nstring(mrb, code, len, cxt);
    char *result = nullptr;
    if (p && p->nerr == 0) {
        result = SDL_strdup("Syntax OK");
    } else if (p) {
        // The errors live in the parser's own memory, so they have to be turned into text before
        // mrb_parser_free below.
        result = reload_format_parser_errors(p, path);
    } else {
        // Without a parser state there is no error position to report, so line and column are
        // given as 0, in a shape like "main.rb:0:0: out of memory".
        result = path ? sprintf_alloc("%s:0:0: out of memory\n", path) : SDL_strdup("line 0:0: out of memory\n");
    }
    // The parser is null on the out-of-memory path, while the context exists on every path that
    // gets here.
    if (p) mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    return result;
}

// ---- FFI::Misc -----------------------------------------------------------------------------

static mrb_value ffi_misc_get_thermal_state(mrb_state *mrb, mrb_value self)
{
    return mrb_symbol_value(mrb_intern_cstr(mrb, platform_thermal_state()));
}

static mrb_value ffi_misc_getclipboard(mrb_state *mrb, mrb_value self)
{
    char *text = SDL_GetClipboardText();
    // A null from SDL becomes an empty String, so scripts get a String either way. The text is
    // copied, which is why SDL's buffer can be released right after.
    mrb_value result = mrb_str_new_cstr(mrb, text ? text : "");
    SDL_free(text);
    return result;
}

static mrb_value ffi_misc_setclipboard(mrb_state *mrb, mrb_value self)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    // SDL answers 0 for success, so the comparison turns that into true for Ruby.
    return mrb_bool_value(SDL_SetClipboardText(text) == 0);
}

static mrb_value ffi_misc_close_raw_joystick(mrb_state *mrb, mrb_value self)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    // The id is SDL's instance id, not a device index. The lookup finds only joysticks that are
    // already open, so an unknown or closed id is quietly ignored.
    SDL_Joystick *joystick = SDL_JoystickFromInstanceID((SDL_JoystickID)id);
    if (joystick) {
        SDL_JoystickClose(joystick);
    }
    return mrb_nil_value();
}

// The size of a sprite: the loaded texture's when the render thread has it, else the image
// file's header; [256, 256] (the missing pattern) when the file cannot be read. The texture
// map belongs to the render thread, so it is only read under its lock and never added to.
// The measuring natives: a text in a font, a sprite file.

mrb_value ffi_misc_calcstringbox(mrb_state *mrb, mrb_value self)
{
    char *text = nullptr, *font_path = nullptr;
    mrb_float size_enum = 0;
    mrb_get_args(mrb, "zfz", &text, &size_enum, &font_path);
    // Maps the engine's relative size to the font size used for measuring, two units a step around
    // 22: 0 gives 22, -1 gives 20 and 5 gives 32.
    float size = (float)(size_enum * 2.0 + 22.0);
    float width = 0, height = 0;
    font_atlas *atlas = lookup_font(ffi_render_context, font_path);
    // When the font is not found, both sizes keep their 0 and the script gets [0.0, 0.0] rather
    // than an error.
    if (atlas) fontatlas_calcstringrect_uncached(atlas, text, &width, &height, size);
    mrb_value pair[2] = {mrb_float_value(mrb, width), mrb_float_value(mrb, height)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

static mrb_value ffi_misc_calcspritebox(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    int32_t w = 0, h = 0;
    // The loaded texture is asked first; the file is read only when there is no render context yet
    // or the texture is not in the cache.
    if (!ffi_render_context || !texture_cache_peek_size(ffi_render_context, path, &w, &h)) {
        int iw = 0, ih = 0;
        if (!load_image_only_dimensions(path, &iw, &ih)) {
            iw = 256;
            ih = 256;
        }
        w = iw;
        h = ih;
    }
    // A width of -1 stands for no usable size and answers nil, so callers must be ready for nil as
    // well as a pair.
    if (w == -1) return mrb_nil_value();
    mrb_value pair[2] = {mrb_int_value(mrb, w), mrb_int_value(mrb, h)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

static mrb_value ffi_misc_convert_rawjoystick_to_controller(mrb_state *mrb, mrb_value self)
{
    mrb_int id;
    mrb_get_args(mrb, "i", &id);
    SDL_Joystick *joystick = SDL_JoystickFromInstanceID((SDL_JoystickID)id);
    if (!joystick) return mrb_nil_value();
    // The raw handle is given up before the device is opened again as a controller. From here on
    // only the id may be used, not the joystick pointer.
    SDL_JoystickClose(joystick);
    // SDL_IsGameController takes a device index while scripts hold an instance id, so the id is
    // translated first. A negative index is treated as a device that cannot be opened.
    int index = events_device_index_for_instance((int32_t)id);
    if (index >= 0 && ffi_game && SDL_IsGameController(index)) events_open_game_controller((int32_t)id, ffi_game);
    else log_error("Engine", "Joystick jid=%d could not be opened as a game controller.", (int)id);
    return mrb_nil_value();
}

// The line is checked and saved by the controller_config module; a line SDL refuses now is
// still kept for later runs (another SDL may take it).
static mrb_value ffi_misc_add_controller_config(mrb_state *mrb, mrb_value self)
{
    const char *line;
    mrb_get_args(mrb, "z", &line);
    controller_config_add(ffi_base_dir, line);
    return mrb_nil_value();
}

static mrb_value ffi_misc_device_size(mrb_state *mrb, mrb_value self)
{
    return mrb_ary_new(mrb);
}

static mrb_value ffi_misc_cvar_register(mrb_state *mrb, mrb_value self)
{
    const char *name, *description, *type_name, *default_value;
    mrb_get_args(mrb, "zzzz", &name, &description, &type_name, &default_value);
    int type = misc_cvar_type_from_name(type_name);
    // An unknown type stops here with false and a log line, before the cvar module is called.
    if (!type) {
        log_error("Engine", "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or 'bool').",
                  name, type_name);
        return mrb_false_value();
    }
    return mrb_bool_value(cvar_register(name, (cvar_type)type, description, nullptr, default_value));
}

static mrb_value ffi_misc_cvar_get(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    cvar *c = cvar_find(name);
    // An unknown name and a cvar without storage both answer nil, so nothing below reads through a
    // null pointer.
    if (!c || !c->storage) {
        return mrb_nil_value();
    }
    // The storage pointer is untyped; the cvar's type decides how many bytes are read and how. A
    // new type needs a case here, or it answers nil.
    switch (c->type) {
    case CVAR_TYPE_STRING: {
        // For a string the storage holds a pointer to the text, not the text itself, hence the
        // extra step. A null text reads as an empty String.
        const char *text = *(char *const *)c->storage;
        return mrb_str_new_cstr(mrb, text ? text : "");
    }
    case CVAR_TYPE_INT: return mrb_int_value(mrb, *(const int32_t *)c->storage);
    case CVAR_TYPE_UINT: return mrb_int_value(mrb, (mrb_int)*(const uint32_t *)c->storage);
    case CVAR_TYPE_FLOAT: return mrb_float_value(mrb, (mrb_float)*(const float *)c->storage);
    // A bool is kept in one byte, and a nonzero value counts as true.
    case CVAR_TYPE_BOOL: return mrb_bool_value(*(const uint8_t *)c->storage != 0);
    }
    return mrb_nil_value();
}

static mrb_value ffi_misc_cvar_set(mrb_state *mrb, mrb_value self)
{
    const char *name, *value;
    mrb_get_args(mrb, "zz", &name, &value);
    // The value is passed on as text whatever the cvar's type, so scripts hand over "5" rather
    // than 5.
    return mrb_bool_value(cvar_set(name, value));
}

static mrb_value ffi_misc_cvar_islocked(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    cvar *c = cvar_find(name);
    // An unknown name answers false, just like a cvar that exists and is not locked.
    return mrb_bool_value(c && c->locked);
}

static mrb_value ffi_misc_touch_enabled_p(mrb_state *mrb, mrb_value self)
{
    return mrb_false_value();
}

static mrb_value ffi_misc_get_locale(mrb_state *mrb, mrb_value self)
{
    SDL_Locale *locales = SDL_GetPreferredLocales();
    // SDL ends the list with an entry whose language is null, so a null in the first entry means
    // an empty list.
    if (!locales || !locales[0].language) {
        SDL_free(locales);
        return mrb_nil_value();
    }
    // Only the language of the most preferred locale is answered, such as "en"; its country is
    // dropped. The copy has to be made before the list is freed.
    mrb_value result = mrb_str_new_cstr(mrb, locales[0].language);
    SDL_free(locales);
    return result;
}

static mrb_value ffi_misc_android_get_shared_preferences(mrb_state *mrb, mrb_value self)
{
    mrb_value keys;
    // The keys are read but not used; the answer is nil whatever is asked for.
    mrb_get_args(mrb, "o", &keys);
    return mrb_nil_value();
}

// Every key the platform does not keep answers nil.
static mrb_value ffi_misc_ios_get_standard_user_defaults(mrb_state *mrb, mrb_value self)
{
    mrb_value keys;
    mrb_get_args(mrb, "A", &keys);
    mrb_value result = mrb_hash_new(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        mrb_value key = RARRAY_PTR(keys)[i];
        // One key that is not a String raises and discards the whole result, including the keys
        // already added.
        if (!mrb_string_p(key)) {
            mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %T (expected String)", key);
        }
        // Each key is stored as a copy with nil as its value. Repeated keys fall together: ["a",
        // "a"] answers a Hash with one entry.
        mrb_hash_set(mrb, result, mrb_str_dup(mrb, key), mrb_nil_value());
    }
    return result;
}

// A fatal quit publishes the log, prints the reason and ends the process with status 1.
static mrb_value ffi_misc_request_quit_fatal(mrb_state *mrb, mrb_value self)
{
    mrb_value reason;
    mrb_get_args(mrb, "S", &reason);
    platform_fatal_quit(RSTRING_CSTR(mrb, reason));
}

static mrb_value ffi_misc_create_uuid(mrb_state *mrb, mrb_value self)
{
    // Ids come from the system's random source so that every process draws different ones.
    unsigned char bytes[16];
    // When the system gives no random bytes the answer is an empty String, not an exception, so a
    // caller that needs an id has to check for it.
    if (!platform_random_bytes(bytes, sizeof bytes)) return mrb_str_new_lit(mrb, "");
    char text[37];
    misc_format_uuid(bytes, text);
    return mrb_str_new_cstr(mrb, text);
}

static mrb_value ffi_misc_say(mrb_state *mrb, mrb_value self)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    platform_speak(text);
    return mrb_nil_value();
}

// FFI::Misc#open_path(path): opens an existing local file or folder (an absolute path) with the
// desktop's opener; true when the opener was started.
static mrb_value ffi_misc_open_path(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_get_args(mrb, "z", &path);
    return mrb_bool_value(platform_open_path(path));
}

static mrb_value ffi_misc_setenv(mrb_state *mrb, mrb_value self)
{
    mrb_value name, value, overwrite;
    mrb_get_args(mrb, "SSo", &name, &value, &overwrite);
    // Only a literal true allows overwriting. Other truthy values such as 1 count as false, and a
    // variable that is already set then keeps its value.
    int flag = mrb_true_p(overwrite) ? 1 : 0;
    const char *n = RSTRING_CSTR(mrb, name);
    const char *v = RSTRING_CSTR(mrb, value);
    int rc = SDL_setenv(n, v, flag);
    log_info("Engine", "SDL_setenv(%s, %s, %d) = %d", n, v, flag, rc);
    // The script gets nil whether or not the variable was set; the outcome shows only in the log.
    return mrb_nil_value();
}

static mrb_value ffi_misc_getenv(mrb_state *mrb, mrb_value self)
{
    mrb_value name;
    mrb_get_args(mrb, "S", &name);
    const char *value = SDL_getenv(RSTRING_CSTR(mrb, name));
    // An unset variable answers nil, so scripts can tell it from one that has a value.
    return value ? mrb_str_new_cstr(mrb, value) : mrb_nil_value();
}

void ffi_init_misc(mrb_state *mrb, struct RClass *ffi_module)
{
    // This one class is handed to the other modules below, which add their own natives to it, so
    // it has to exist before they are called.
    struct RClass *c = mrb_define_class_under(mrb, ffi_module, "Misc", mrb->object_class);
    // Registration order is the runtime's table order. The natives of areas that have not
    // landed are installed at their marked places once their modules exist.
    mrb_define_method(mrb, c, "get_thermal_state", ffi_misc_get_thermal_state, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "calcstringbox", ffi_misc_calcstringbox, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "calcspritebox", ffi_misc_calcspritebox, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "getclipboard", ffi_misc_getclipboard, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "setclipboard", ffi_misc_setclipboard, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "close_raw_joystick", ffi_misc_close_raw_joystick, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "add_controller_config", ffi_misc_add_controller_config, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "convert_rawjoystick_to_controller", ffi_misc_convert_rawjoystick_to_controller, MRB_ARGS_REQ(1));
    ffi_init_xml_json(mrb, c);
    httpclient_define_natives(mrb, c);  // http_get, http_head, http_post, http_post_body, http_put
    httpserver_define_natives(mrb, c);  // http_respond, httpserver_init
    ffi_init_extension_loader(mrb, c);
    local_address_define_natives(mrb, c);
    mrb_define_method(mrb, c, "device_size", ffi_misc_device_size, MRB_ARGS_NONE());
    // FFI::Misc#log is defined by the log module (log_define_natives).
    mrb_define_method(mrb, c, "cvar_register", ffi_misc_cvar_register, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, c, "cvar_get", ffi_misc_cvar_get, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "cvar_set", ffi_misc_cvar_set, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, c, "cvar_islocked", ffi_misc_cvar_islocked, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "touch_enabled?", ffi_misc_touch_enabled_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "get_locale", ffi_misc_get_locale, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "android_get_sharedPreferences", ffi_misc_android_get_shared_preferences, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "ios_get_standardUserDefaults", ffi_misc_ios_get_standard_user_defaults, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "request_quit_fatal", ffi_misc_request_quit_fatal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "create_uuid", ffi_misc_create_uuid, MRB_ARGS_NONE());
    mrb_define_method(mrb, c, "say", ffi_misc_say, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "open_path", ffi_misc_open_path, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "setenv", ffi_misc_setenv, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, c, "getenv", ffi_misc_getenv, MRB_ARGS_REQ(1));
}

// ---- MRB -----------------------------------------------------------------------------------

static mrb_value ffi_mrb_eval(mrb_state *mrb, mrb_value self)
{
    mrb_value code;
    mrb_get_args(mrb, "S", &code);
    // The value of the evaluated code is dropped: eval answers nil, and the code acts only through
    // its side effects or an exception.
    mrb_load_nstring(mrb, RSTRING_PTR(code), (size_t)RSTRING_LEN(code));
    // mrb_load_* leaves an exception of the code (or the parser's SyntaxError) in mrb->exc.
    if (mrb->exc) {
        struct RObject *exc = mrb->exc;
        // The pending exception is taken out of the interpreter state and raised afresh, so it
        // unwinds to the Ruby caller of eval, who can rescue it.
        mrb->exc = nullptr;
        mrb_exc_raise(mrb, mrb_obj_value(exc));
    }
    return mrb_nil_value();
}

static mrb_value ffi_mrb_parse(mrb_state *mrb, mrb_value self)
{
    mrb_value code;
    const char *path = nullptr;
    // The path is optional and may be nil; both cases leave it null, and the errors are then given
    // without a file name.
    mrb_get_args(mrb, "S|z!", &code, &path);
    char *text = misc_parse_ruby(mrb, RSTRING_PTR(code), (size_t)RSTRING_LEN(code), path);
    // A null text means that memory ran out. Syntax errors do not raise; they come back as the
    // answer's text.
    if (!text) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "out of memory while checking syntax");
    }
    // The text is copied into a Ruby String first, because the C string belongs to this method and
    // is freed on the next line.
    mrb_value result = mrb_str_new_cstr(mrb, text);
    SDL_free(text);
    return result;
}

void ffi_init_mrb(mrb_state *mrb)
{
    // Both natives are instance methods, so a script calls them on an MRB object and not on the
    // class.
    struct RClass *c = mrb_define_class(mrb, "MRB", mrb->object_class);
    mrb_define_method(mrb, c, "eval", ffi_mrb_eval, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, c, "parse", ffi_mrb_parse, MRB_ARGS_ARG(1, 1));
}
