// Outputs arrays: flattening and the primitive test run natively, since a game may push
// thousands of primitives a tick. Marking Array primitives stays in Ruby.
#include "draw/outputs_array.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "draw/primitive_readers.h"

// Turns whatever is pushed to an outputs array into elements the scene builder can draw.
// outputs_array_flatten_push hands the value to flatten_push, which drops it, appends it whole, or
// walks into it and calls itself on the elements, with is_render_primitive as the shared test for
// a finished primitive. The static class pointers belong to one interpreter, so outputs_array_init
// has to run after each boot and before the first push. The draw_sym_ symbols must be interned by
// then too.
static struct RClass *outputs_module_loom;
static struct RClass *outputs_class_struct;
static struct RClass *outputs_class_open_entity;
static struct RClass *outputs_module_enumerable;
static struct RClass *outputs_module_value_type;

// Looks a constant up under a module without raising; nullptr when it is missing.
static struct RClass *outputs_const_class(mrb_state *mrb, struct RClass *outer, const char *name)
{
    if (!outer) return nullptr;
    mrb_sym sym = mrb_intern_cstr(mrb, name);
    if (!mrb_const_defined_at(mrb, mrb_obj_value(outer), sym)) return nullptr;
    mrb_value v = mrb_const_get(mrb, mrb_obj_value(outer), sym);
    // A constant of this name may hold any Ruby value, and mrb_class_ptr only makes sense on a
    // class or module.
    return mrb_class_p(v) || mrb_module_p(v) ? mrb_class_ptr(v) : nullptr;
}

static bool outputs_kind_of(mrb_state *mrb, mrb_value v, struct RClass *c)
{
    // A class that was missing at init matches nothing.
    return c && mrb_obj_is_kind_of(mrb, v, c);
}

static bool is_value_type(mrb_state *mrb, mrb_value v)
{
    if (outputs_module_value_type) return outputs_kind_of(mrb, v, outputs_module_value_type);
    return mrb_string_p(v) || mrb_symbol_p(v) || mrb_integer_p(v) || mrb_float_p(v) || mrb_true_p(v) || mrb_false_p(v);
}

static mrb_value call0(mrb_state *mrb, mrb_value recv, mrb_sym method)
{
    return mrb_funcall_argv(mrb, recv, method, 0, nullptr);
}

bool is_render_primitive(mrb_state *mrb, mrb_value o)
{
    if (mrb_hash_p(o)) return true;
    if (outputs_kind_of(mrb, o, outputs_class_open_entity) || outputs_kind_of(mrb, o, outputs_class_struct)) return true;
    if (mrb_respond_to(mrb, o, draw_sym_draw_override)) return true;
    if (!mrb_respond_to(mrb, o, draw_sym_primitive_marker)) return false;
    mrb_value marker = call0(mrb, o, draw_sym_primitive_marker);
    if (mrb_nil_p(marker)) return false;
    return !(mrb_symbol_p(marker) && mrb_symbol(marker) == draw_sym_pending);
}

static bool all_render_primitives(mrb_state *mrb, mrb_value elements)
{
    // The length is read again on each turn because is_render_primitive may call Ruby methods,
    // which can change the array.
    for (mrb_int i = 0; i < RARRAY_LEN(elements); i++)
        if (!is_render_primitive(mrb, RARRAY_PTR(elements)[i])) return false;
    return true;
}

static void raise_not_a_primitive(mrb_state *mrb, mrb_value p)
{
    mrb_raisef(mrb, E_TYPE_ERROR,
               "~%s~ does not look like a rendering primitive.\n\n"
               "The object must adhere to AT LEAST ONE of the following be considered a primitive:\n"
               "- Object must respond to ~primitive_marker~ returning either ~:solid~, ~:label~, ~:sprite~, ~:line~, or ~:border~.\n"
               "- Object must respond to ~:x~, ~:y~, ~:w~, ~:h~, and ~:path~.\n"
               "- Object must respond to ~:x~, ~:y~, and ~:text~.\n"
               "- Object must respond to ~:to_a~\n"
               "- Object must respond to ~draw_override~.\n"
               "- Object must be of type Enumerable.\n",
               mrb_obj_classname(mrb, p));
}

static void flatten_push(mrb_state *mrb, mrb_value array, mrb_value o, int depth)
{
    if (mrb_nil_p(o)) return;
    // An Array that holds itself, directly or further down, would recurse without end.
    if (depth > OUTPUTS_ARRAY_MAX_DEPTH)
        mrb_raisef(mrb, E_ARGUMENT_ERROR,
                   "* ERROR: The value pushed to the outputs is nested more than %d levels deep.\n"
                   "An Array that contains itself cannot be drawn.\n",
                   (int)OUTPUTS_ARRAY_MAX_DEPTH);
    mrb_value p = o;
    // Hash and Struct both answer to_a in Ruby, which would split one primitive into pairs or bare
    // values, so they are kept away from the to_a branch.
    bool record = mrb_hash_p(o) || outputs_kind_of(mrb, o, outputs_class_struct);
    if (!record) {
        // Loose strings, numbers and the like are dropped silently rather than raised on.
        if (is_value_type(mrb, o)) return;
        mrb_int count = 1;
        if (mrb_array_p(o)) {
            count = RARRAY_LEN(o);
        } else if (mrb_respond_to(mrb, o, draw_sym_to_a)) {
            p = call0(mrb, o, draw_sym_to_a);
            if (mrb_nil_p(p)) return;
            count = mrb_array_p(p) ? RARRAY_LEN(p) : 1;
        }
        if (count == 0) return;
    }
    // The test looks at the to_a result, but the original object is what gets stored.
    if (is_render_primitive(mrb, p)) {
        mrb_ary_push(mrb, array, o);
        return;
    }
    if (mrb_array_p(p)) {
        mrb_value elements = mrb_array_p(o) ? o : call0(mrb, o, draw_sym_to_a);
        if (!mrb_array_p(elements)) return;
        // Fast path: an Array of three Hashes adds its three elements in one call, without
        // recursion.
        if (all_render_primitives(mrb, elements)) {
            mrb_ary_concat(mrb, array, elements);
            return;
        }
        if (mrb_test(mrb_funcall_argv(mrb, array, draw_sym_array_primitive_p, 1, &p))) {
            mrb_funcall_argv(mrb, array, draw_sym_mark_and_id_bang, 1, &p);
            mrb_ary_push(mrb, array, p);
            return;
        }
        // By index: pushing into array may be pushing into elements itself.
        mrb_int length = RARRAY_LEN(elements);
        // The length is fixed beforehand so that elements appended by the loop itself are not
        // visited; the second bound covers an Array that shrinks while Ruby code runs.
        for (mrb_int i = 0; i < length && i < RARRAY_LEN(elements); i++) {
            int ai = mrb_gc_arena_save(mrb);
            flatten_push(mrb, array, RARRAY_PTR(elements)[i], depth + 1);
            // Releases the temporaries of each element, which would otherwise pile up in the arena
            // during a large push; what was pushed stays reachable through array.
            mrb_gc_arena_restore(mrb, ai);
        }
        return;
    }
    static const mrb_sym *const drawable[] = {&draw_sym_draw_override, &draw_sym_text, &draw_sym_path, &draw_sym_x};
    // A marker of :pending fails is_render_primitive but passes here, since only nil is refused.
    bool ok = mrb_respond_to(mrb, p, draw_sym_primitive_marker) && !mrb_nil_p(call0(mrb, p, draw_sym_primitive_marker));
    for (const mrb_sym *s : drawable) ok = ok || mrb_respond_to(mrb, p, *s);
    if (!ok) raise_not_a_primitive(mrb, p);
    mrb_ary_push(mrb, array, p);
}

void outputs_array_flatten_push(mrb_state *mrb, mrb_value array, mrb_value o)
{
    int ai = mrb_gc_arena_save(mrb);
    flatten_push(mrb, array, o, 0);
    mrb_gc_arena_restore(mrb, ai);
}

struct RClass *outputs_array_init(mrb_state *mrb)
{
    // Loom comes first: OpenEntity and OutputsArray are looked up under it and are null when it is
    // missing.
    outputs_module_loom = outputs_const_class(mrb, mrb->object_class, "Loom");
    outputs_class_struct = outputs_const_class(mrb, mrb->object_class, "Struct");
    outputs_class_open_entity = outputs_const_class(mrb, outputs_module_loom, "OpenEntity");
    outputs_module_enumerable = outputs_const_class(mrb, mrb->object_class, "Enumerable");
    outputs_module_value_type = outputs_const_class(mrb, mrb->object_class, "ValueType");
    return outputs_const_class(mrb, outputs_module_loom, "OutputsArray");
}
