// The natives of host/'s modules: the console variables on FFI::Misc.
#include "host/host_natives.h"

#include <SDL.h>
#include <mruby/string.h>

#include "host/cvar.h"
#include "host/log.h"

// Cvar type names used by Ruby ("string", "int", "uint", "float", "bool"); 0 for any other.
static int host_natives_cvar_type(const char *type_name)
{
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
    return mrb_bool_value(cvar_register(name, (cvar_type)type, description, nullptr, default_value));
}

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

static mrb_value ffi_misc_cvar_set(mrb_state *mrb, mrb_value self)
{
    const char *name, *value;
    mrb_get_args(mrb, "zz", &name, &value);
    return mrb_bool_value(cvar_set(name, value));
}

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
