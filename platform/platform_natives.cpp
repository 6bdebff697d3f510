// The platform layer's natives on FFI::Misc: thermal state, clipboard, device size, touch,
// locale, user defaults, the fatal quit, UUIDs, speech, opening local paths, the environment and
// outside programs. Natives read their arguments first, work on plain C values and raise last
// (mruby raises by longjmp).
#include "platform/platform_natives.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <cstring>

#include "host/log.h"
#include "host/ruby_call.h"
#include "platform/platform.h"
#include "platform/spawn.h"

static mrb_value ffi_misc_get_thermal_state(mrb_state *mrb, mrb_value self)
{
    // The platform always reports "nominal", so Ruby sees the symbol :nominal.
    return mrb_symbol_value(mrb_intern_cstr(mrb, platform_thermal_state()));
}

static mrb_value ffi_misc_getclipboard(mrb_state *mrb, mrb_value self)
{
    // SDL hands over an allocated string that the caller must free, so the text is copied into a
    // Ruby string first. A null result becomes "", which means a script cannot tell a failed read
    // from an empty clipboard.
    char *text = SDL_GetClipboardText();
    mrb_value result = mrb_str_new_cstr(mrb, text ? text : "");
    SDL_free(text);
    return result;
}

static mrb_value ffi_misc_setclipboard(mrb_state *mrb, mrb_value self)
{
    const char *text;
    // The "z" format raises for a String with a NUL byte inside, so the text cannot be cut short
    // silently.
    mrb_get_args(mrb, "z", &text);
    // SDL answers 0 on success, which becomes true here; a failure is reported as false and raises
    // nothing.
    return mrb_bool_value(SDL_SetClipboardText(text) == 0);
}

static mrb_value ffi_misc_device_size(mrb_state *mrb, mrb_value self)
{
    return mrb_ary_new(mrb);
}

static mrb_value ffi_misc_touch_enabled_p(mrb_state *mrb, mrb_value self)
{
    return mrb_false_value();
}

static mrb_value ffi_misc_get_locale(mrb_state *mrb, mrb_value self)
{
    SDL_Locale *locales = SDL_GetPreferredLocales();
    // The list ends with an entry whose language is null, so a null first entry means no locale is
    // known and the answer is nil. SDL_free accepts null, which covers both cases.
    if (!locales || !locales[0].language) {
        SDL_free(locales);
        return mrb_nil_value();
    }
    // Only the language of the most preferred locale is returned; the country is dropped, so a
    // user set to en_US gets "en". The copy has to be made before the list is freed, because the
    // language string belongs to it.
    mrb_value result = mrb_str_new_cstr(mrb, locales[0].language);
    SDL_free(locales);
    return result;
}

static mrb_value ffi_misc_android_get_shared_preferences(mrb_state *mrb, mrb_value self)
{
    mrb_value keys;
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
        if (!mrb_string_p(key)) {
            // Raising halfway through is harmless: the partly filled hash belongs to the garbage
            // collector and no C memory is held.
            mrb_raisef(mrb, E_TYPE_ERROR, "wrong argument type %T (expected String)", key);
        }
        // The key is a copy, so changing the caller's String later does not alter the hash.
        // Repeated keys collapse: ["a", "b", "a"] answers {"a" => nil, "b" => nil}.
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
    // A failed random read answers an empty String instead of raising, so callers have to test for
    // "" before using the id.
    if (!platform_random_bytes(bytes, sizeof bytes)) return mrb_str_new_lit(mrb, "");
    // 32 hex digits, 4 hyphens and the closing NUL make 37 bytes.
    char text[37];
    platform_format_uuid(bytes, text);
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
    // False covers a relative path, a missing one and an opener that would not start; the reason
    // is only in the log. True says no more than that the opener started: if it later exits with
    // status 3, that appears as a logged warning.
    return mrb_bool_value(platform_open_path(path));
}

static mrb_value ffi_misc_setenv(mrb_state *mrb, mrb_value self)
{
    mrb_value name, value, overwrite;
    mrb_get_args(mrb, "SSo", &name, &value, &overwrite);
    // Only the value true itself counts. Any other object, even 1 or "yes", gives 0, and then a
    // variable that already exists keeps its value.
    int flag = mrb_true_p(overwrite) ? 1 : 0;
    const char *n = RSTRING_CSTR(mrb, name);
    const char *v = RSTRING_CSTR(mrb, value);
    int rc = SDL_setenv(n, v, flag);
    log_info("Engine", "SDL_setenv(%s, %s, %d) = %d", n, v, flag, rc);
    // The result code goes to the log alone; the script gets nil whether or not the variable was
    // set.
    return mrb_nil_value();
}

static mrb_value ffi_misc_getenv(mrb_state *mrb, mrb_value self)
{
    mrb_value name;
    mrb_get_args(mrb, "S", &name);
    const char *value = SDL_getenv(RSTRING_CSTR(mrb, name));
    // An unset variable answers nil, while one set to nothing answers "".
    return value ? mrb_str_new_cstr(mrb, value) : mrb_nil_value();
}

// ---- Outside programs -------------------------------------------------------------------

struct ffi_program_output {
    // Borrowed from the captured output, which the caller frees; its length is carried separately,
    // so the output may contain NUL bytes.
    const char *text;
    size_t len;
    int exit_status;
};

// Builds the [output, status] pair as a callback, because creating the String and the Array can
// raise. The text is copied, so the captured buffer is no longer needed once this returns.
static mrb_value ffi_program_output_value(mrb_state *mrb, void *data)
{
    const ffi_program_output *out = (const ffi_program_output *)data;
    mrb_value parts[2] = {mrb_str_new(mrb, out->text, (mrb_int)out->len), mrb_fixnum_value(out->exit_status)};
    return mrb_ary_new_from_values(mrb, 2, parts);
}

// FFI::Misc#run_program(argv): runs argv[0] with the argument list argv (Strings), without a
// shell, and answers [standard output, exit status]; raises when the program cannot start.
static mrb_value ffi_run_program(mrb_state *mrb, mrb_value self)
{
    mrb_value list;
    mrb_get_args(mrb, "A", &list);
    mrb_int argc = RARRAY_LEN(list);
    if (argc == 0) {
        mrb_raise(mrb, E_ARGUMENT_ERROR, "run_program needs the program to run");
    }
    // Every argument is checked before anything is allocated: a raise leaves by longjmp and would
    // skip the free of argv.
    for (mrb_int i = 0; i < argc; i++) {
        mrb_value arg = RARRAY_PTR(list)[i];
        if (!mrb_string_p(arg)) {
            mrb_raise(mrb, E_TYPE_ERROR, "run_program takes an Array of Strings");
        }
        mrb_string_value_cstr(mrb, &arg);  // raises for a String that holds a NUL byte
    }
    // The extra zeroed slot is the null that ends the list: ["ls", "-l"] takes three slots, the
    // last one null.
    const char **argv = (const char **)SDL_calloc((size_t)argc + 1, sizeof(char *));
    if (!argv) {
        mrb_raise(mrb, E_RUNTIME_ERROR, "run_program: out of memory");
    }
    for (mrb_int i = 0; i < argc; i++) {
        // These pointers are borrowed from the Ruby Strings in the list, so argv owns only its
        // slots and a single free releases it.
        argv[i] = RSTRING_CSTR(mrb, RARRAY_PTR(list)[i]);
    }
    char *output = nullptr;
    ffi_program_output out = {nullptr, 0, -1};
    int error = 0;
    bool started = spawn_capture(argv, &output, &out.len, &out.exit_status, &error);
    // Freed before the result is examined, since the raise below would never come back to do it.
    SDL_free(argv);
    if (!started) {
        mrb_raisef(mrb, E_RUNTIME_ERROR, "Couldn't run %v: %s", RARRAY_PTR(list)[0], strerror(error));
    }
    out.text = output;
    // The buffer is passed along with its free function because a plain SDL_free after building
    // the result would be skipped if the building raised.
    return ruby_build_then_free(mrb, ffi_program_output_value, &out, output, SDL_free);
}

// ---- registration ---------------------------------------------------------------------------

void platform_natives_define_thermal_state(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "get_thermal_state", ffi_misc_get_thermal_state, MRB_ARGS_NONE());
}

void platform_natives_define_clipboard(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "getclipboard", ffi_misc_getclipboard, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc, "setclipboard", ffi_misc_setclipboard, MRB_ARGS_REQ(1));
}

void platform_natives_define_device_size(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "device_size", ffi_misc_device_size, MRB_ARGS_NONE());
}

void platform_natives_define_system(mrb_state *mrb, struct RClass *misc)
{
    // These definitions follow the order given in the header, where this group is one run of a
    // longer sequence; a new method belongs in both places at the same position.
    mrb_define_method(mrb, misc, "touch_enabled?", ffi_misc_touch_enabled_p, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc, "get_locale", ffi_misc_get_locale, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc, "android_get_sharedPreferences", ffi_misc_android_get_shared_preferences, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "ios_get_standardUserDefaults", ffi_misc_ios_get_standard_user_defaults, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "request_quit_fatal", ffi_misc_request_quit_fatal, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "create_uuid", ffi_misc_create_uuid, MRB_ARGS_NONE());
    mrb_define_method(mrb, misc, "say", ffi_misc_say, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "open_path", ffi_misc_open_path, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "setenv", ffi_misc_setenv, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "getenv", ffi_misc_getenv, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "run_program", ffi_run_program, MRB_ARGS_REQ(1));
}
