// FFI::CPtr. The pointer belongs to the host, which frees it through its own path: the object
// only carries it.
#include "host/cptr.h"

#include <mruby/class.h>

struct RClass *cptr_class;

static void cptr_free(mrb_state *mrb, void *ptr)
{
    // The host owns the pointer and frees it through its own path.
}

const mrb_data_type cptr_data_type = {"CPtr", cptr_free};

static mrb_value cptr_initialize(mrb_state *mrb, mrb_value self)
{
    mrb_data_init(self, nullptr, &cptr_data_type);
    return self;
}

void cptr_define(mrb_state *mrb, struct RClass *ffi_module)
{
    cptr_class = mrb_define_class_under(mrb, ffi_module, "CPtr", mrb->object_class);
    MRB_SET_INSTANCE_TT(cptr_class, MRB_TT_DATA);
    mrb_define_method(mrb, cptr_class, "initialize", cptr_initialize, MRB_ARGS_NONE());
}

void *cptr_get(mrb_state *mrb, mrb_value obj)
{
    if (!mrb_data_p(obj) || DATA_TYPE(obj) != &cptr_data_type) {
        return nullptr;
    }
    return DATA_PTR(obj);
}

mrb_value cptr_new(mrb_state *mrb, void *ptr)
{
    mrb_value obj = mrb_obj_new(mrb, cptr_class, 0, nullptr);
    if (mrb->exc) {
        return mrb_nil_value();
    }
    mrb_data_init(obj, ptr, &cptr_data_type);
    return obj;
}
