// The natives of host/'s modules: the console variables and the log on FFI::Misc, and on the
// runtime the flush of the log and the loading of the files it asks for.
#include "host/host_natives.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/string.h>

#include "host/cvar.h"
#include "host/log.h"
#include "host/util.h"

// Cvar type names used by Ruby ("string", "int", "uint", "float", "bool"); 0 for any other.
static int host_natives_cvar_type(const char *type_name)
{
    // The order must match cvar_type, because the index plus one is the enum value: "uint" at
    // index 2 gives 3, CVAR_TYPE_UINT. A new type needs its name here and a larger loop bound.
    static const char *const names[] = {"string", "int", "uint", "float", "bool"};
    for (int i = 0; i < 5; i++) {
        if (type_name && SDL_strcmp(type_name, names[i]) == 0) {
            return i + 1;
        }
    }
    return 0;
}

static mrb_value ffi_misc_cvar_register(mrb_state *mrb, mrb_value self)
{
    const char *name, *description, *type_name, *default_value;
    mrb_get_args(mrb, "zzzz", &name, &description, &type_name, &default_value);
    int type = host_natives_cvar_type(type_name);
    if (!type) {
        log_error("Engine", "Can't register cvar '%s' with unknown type '%s' (try 'string', 'int', 'uint', 'float', or 'bool').",
                  name, type_name);
        return mrb_false_value();
    }
    // Passing no storage makes the cvar keep its value in its own record. A value already pending
    // under this name takes precedence over the default given by Ruby.
    return mrb_bool_value(cvar_register(name, (cvar_type)type, description, nullptr, default_value));
}

// Returns the value as the Ruby type that fits the cvar, or nil for an unknown name. A string cvar
// with no text gives "", so nil is not mistaken for an empty value.
static mrb_value ffi_misc_cvar_get(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    cvar *c = cvar_find(name);
    if (!c || !c->storage) {
        return mrb_nil_value();
    }
    switch (c->type) {
    case CVAR_TYPE_STRING: {
        const char *text = *(char *const *)c->storage;
        return mrb_str_new_cstr(mrb, text ? text : "");
    }
    case CVAR_TYPE_INT: return mrb_int_value(mrb, *(const int32_t *)c->storage);
    case CVAR_TYPE_UINT: return mrb_int_value(mrb, (mrb_int)*(const uint32_t *)c->storage);
    case CVAR_TYPE_FLOAT: return mrb_float_value(mrb, (mrb_float)*(const float *)c->storage);
    case CVAR_TYPE_BOOL: return mrb_bool_value(*(const uint8_t *)c->storage != 0);
    }
    return mrb_nil_value();
}

// True also for a name that is not registered yet, whose value then waits; false for example when
// the cvar is locked.
static mrb_value ffi_misc_cvar_set(mrb_state *mrb, mrb_value self)
{
    const char *name, *value;
    mrb_get_args(mrb, "zz", &name, &value);
    return mrb_bool_value(cvar_set(name, value));
}

// An unknown name answers false, the same as an unlocked cvar.
static mrb_value ffi_misc_cvar_islocked(mrb_state *mrb, mrb_value self)
{
    const char *name;
    mrb_get_args(mrb, "z", &name);
    cvar *c = cvar_find(name);
    return mrb_bool_value(c && c->locked);
}

void host_natives_define_cvars(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "cvar_register", ffi_misc_cvar_register, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "cvar_get", ffi_misc_cvar_get, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc, "cvar_set", ffi_misc_cvar_set, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "cvar_islocked", ffi_misc_cvar_islocked, MRB_ARGS_REQ(1));
}

// ---- the log --------------------------------------------------------------------------------

static log_reader_fn log_step_reader;

// Holds one reader, so a new one replaces the last, and nullptr turns the step off.
void log_set_step_reader(log_reader_fn reader)
{
    log_step_reader = reader;
}

static mrb_value log_runtime_flush_logs(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    // The queue is detached first, then shown to the reader, and published last. The reader must
    // run before log_publish_flushed, which is handed the list and is called even when the list is
    // empty.
    log_entry *list = log_detach_queue();
    if (list && log_step_reader) log_step_reader(mrb, list);
    log_publish_flushed(list);
    return mrb_nil_value();
}

static mrb_value log_misc_log(mrb_state *mrb, mrb_value self)
{
    const char *subsystem;
    mrb_int level;
    const char *text;
    // The exclamation marks let Ruby pass nil for the subsystem or the text. A nil subsystem
    // becomes "Game", and a nil text goes on to log_write as nullptr.
    mrb_get_args(mrb, "z!iz!", &subsystem, &level, &text);
    log_write(subsystem ? subsystem : "Game", (int32_t)level, text);
    return mrb_nil_value();
}

// log_escape(text): the text as a log line carries it, for logs the runtime writes itself
// (logs/all.log): control characters escaped, continuation lines indented, trailing line breaks
// dropped. Text from outside then forges no line there either.
static mrb_value log_misc_log_escape(mrb_state *mrb, mrb_value self)
{
    const char *text;
    mrb_get_args(mrb, "z", &text);
    // The first call has no buffer and just measures. The length leaves out the terminating zero,
    // which is why the second call is given need + 1.
    int need = log_escape_text(nullptr, 0, text);
    mrb_value out = mrb_str_new_capa(mrb, (size_t)need);
    log_escape_text(RSTRING_PTR(out), need + 1, text);
    // mruby creates the string with length 0, and writing through the raw pointer does not change
    // that, so the length is set by hand.
    RSTR_SET_LEN(mrb_str_ptr(out), need);
    RSTRING_PTR(out)[need] = '\0';
    return out;
}

void host_natives_define_log(mrb_state *mrb, struct RClass *runtime_class)
{
    // Defining a module or class that already exists returns the existing one, so this works
    // whether or not FFI::Misc was set up before. Without a runtime class the two Misc methods are
    // still defined.
    struct RClass *misc = mrb_define_class_under(mrb, mrb_define_module(mrb, "FFI"), "Misc", mrb->object_class);
    mrb_define_method(mrb, misc, "log", log_misc_log, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "log_escape", log_misc_log_escape, MRB_ARGS_REQ(1));
    if (runtime_class) mrb_define_method(mrb, runtime_class, "flush_logs", log_runtime_flush_logs, MRB_ARGS_NONE());
}

// ---- Ruby reload ----------------------------------------------------------------------------

mrb_value loom_runtime_reload_requested_ruby_files_synchronously(mrb_state *mrb, mrb_value self)
{
    mrb_get_args(mrb, "");
    mrb_value list = mrb_funcall(mrb, self, "get_ruby_reload_list", 0);
    if (mrb_nil_p(list)) return mrb_nil_value();
    if (!mrb_array_p(list)) mrb_raise(mrb, E_TYPE_ERROR, "~get_ruby_reload_list~ must return an Array.");
    // The list is protected before the arena index is saved, so the restores in the loop leave it
    // protected while Ruby code runs.
    mrb_gc_protect(mrb, list);
    // Taken now because the loop empties the array.
    mrb_int initial_count = RARRAY_LEN(list);

    int arena = mrb_gc_arena_save(mrb);
    // The length is read again on each pass, so entries added to this array during a reload are
    // handled in the same call.
    while (RARRAY_LEN(list) > 0) {
        mrb_value entry = mrb_ary_shift(mrb, list);
        mrb_value path_value = mrb_obj_as_string(mrb, entry);
        const char *path = mrb_string_value_cstr(mrb, &path_value);
        size_t len = 0;
        char *text = loadfile(path, &len);
        if (text) util_reload_ruby_text(mrb, path, text, len);
        // Drops the temporary objects of this entry, so a long list does not fill the GC arena.
        mrb_gc_arena_restore(mrb, arena);
    }

    // Depends on what was requested, not on what was loaded: it is called even if no file could be
    // read.
    if (initial_count > 0) mrb_funcall(mrb, self, "reload_complete", 0);
    return mrb_nil_value();
}

void host_natives_define_reload(mrb_state *mrb, struct RClass *runtime_class)
{
    if (!runtime_class) return;
    mrb_define_method(mrb, runtime_class, "reload_requested_ruby_files_synchronously",
                      loom_runtime_reload_requested_ruby_files_synchronously, MRB_ARGS_NONE());
}
