/* A sample native extension. It is built apart from the engine and reaches the interpreter only
 * through the C API table the engine hands to qms_register_c_extensions_with_api, so it links
 * against nothing. It defines FFI::SampleExt.mix(a, b) and FFI::SampleExt.greet(name). */
#include <mruby.h>

typedef void (*qms_api_function)(void);

/* Slots of the table used here; the slot numbers never change. */
enum {
    SLOT_MRB_MODULE_GET = 2,
    SLOT_MRB_DEFINE_MODULE_UNDER = 4,
    SLOT_MRB_DEFINE_CLASS_METHOD = 9,
    SLOT_MRB_GET_ARGS = 10,
    SLOT_MRB_STR_NEW_CSTR = 11,
    SLOT_MRB_INT_VALUE = 353,
    SLOT_SDL_SNPRINTF = 428
};

static qms_api_function *api;

typedef struct RClass *(*module_get_fn)(mrb_state *, const char *);
typedef struct RClass *(*define_module_under_fn)(mrb_state *, struct RClass *, const char *);
typedef void (*define_class_method_fn)(mrb_state *, struct RClass *, const char *, mrb_func_t, mrb_aspec);
typedef mrb_int args_count; /* mrb_int directly before "(" would be read as mruby's old macro */
typedef args_count (*get_args_fn)(mrb_state *, const char *, ...);
typedef mrb_value (*str_new_cstr_fn)(mrb_state *, const char *);
typedef mrb_value (*int_value_fn)(mrb_state *, mrb_int);
typedef int (*snprintf_fn)(char *, size_t, const char *, ...);

static mrb_value sample_mix(mrb_state *mrb, mrb_value self)
{
    mrb_int a, b;
    ((get_args_fn)api[SLOT_MRB_GET_ARGS])(mrb, "ii", &a, &b);
    return ((int_value_fn)api[SLOT_MRB_INT_VALUE])(mrb, a * 31 + b);
}

static mrb_value sample_greet(mrb_state *mrb, mrb_value self)
{
    const char *name;
    char text[128];
    ((get_args_fn)api[SLOT_MRB_GET_ARGS])(mrb, "z", &name);
    ((snprintf_fn)api[SLOT_SDL_SNPRINTF])(text, sizeof text, "hello, %s, from native code", name);
    return ((str_new_cstr_fn)api[SLOT_MRB_STR_NEW_CSTR])(mrb, text);
}

__attribute__((visibility("default"))) void qms_register_c_extensions_with_api(mrb_state *mrb, qms_api_function *table)
{
    api = table;
    struct RClass *ffi = ((module_get_fn)api[SLOT_MRB_MODULE_GET])(mrb, "FFI");
    struct RClass *sample = ((define_module_under_fn)api[SLOT_MRB_DEFINE_MODULE_UNDER])(mrb, ffi, "SampleExt");
    define_class_method_fn define = (define_class_method_fn)api[SLOT_MRB_DEFINE_CLASS_METHOD];
    define(mrb, sample, "mix", sample_mix, MRB_ARGS_REQ(2));
    define(mrb, sample, "greet", sample_greet, MRB_ARGS_REQ(1));
}
