// Array and Fn iteration natives. Every loop reads the element count once and reads each
// element at the moment it is visited; a block may shrink or grow the Array it walks, so the
// loops stop at the Array's current length and never read or write past it. Natives read their
// arguments first and raise last (mruby raises by longjmp).
#include "natives/array_fn.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/string.h>

// Adds iteration functions that take the array as an argument: class methods on Array, and a
// separate Fn class. Most entry points are one-line wrappers that pass a method name and flags to
// a shared routine, which checks its arguments, walks the array and builds the answer. Copying and
// in-place variants share one loop through array_ext_store and array_ext_finish: kept values are
// written at a second index that never overtakes the read index, then the leftover tail is cut
// off. The Array functions yield to a real block, while Fn dispatches a method call per element,
// using the symbol held here, which ffi_init_fn must set first.
static mrb_sym fn_sym_call;

// Builds a TypeError such as "~Array::map~ expects an array, but received 5." and raises it.
// Control does not come back, so callers have no error path after it.
static void array_ext_raise_type(mrb_state *mrb, const char *prefix, const char *name, mrb_value got)
{
    mrb_value message = mrb_format(mrb, "~%s::%s~ expects an array, but received %v.", prefix, name, got);
    mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_TYPE_ERROR, message));
}

// Goes by the value's type, so instances of Array subclasses pass while nil raises like any other
// non-array.
static void array_ext_check_array(mrb_state *mrb, const char *name, mrb_value ary)
{
    if (!mrb_array_p(ary)) {
        array_ext_raise_type(mrb, "Array", name, ary);
    }
}

// The receiver Array and block of a native that walks it with a block (raises unless it is an
// Array); answers its length.
static mrb_int array_ext_walk_args(mrb_state *mrb, const char *name, mrb_value *ary, mrb_value *block)
{
    // The "!" makes the block compulsory: mruby raises ArgumentError here when none was given,
    // before the array itself is checked.
    mrb_get_args(mrb, "o&!", ary, block);
    array_ext_check_array(mrb, name, *ary);
    return RARRAY_LEN(*ary);
}

// The element at i when the Array still reaches that far.
static bool array_ext_element(mrb_value ary, mrb_int i, mrb_value *out)
{
    // The length is read afresh on each call because the block that ran since the last one may
    // have shortened the array. On false, out is left untouched, and the loops end before using
    // it.
    if (i >= RARRAY_LEN(ary)) {
        return false;
    }
    *out = RARRAY_PTR(ary)[i];
    return true;
}

static mrb_value array_ext_yield(mrb_state *mrb, mrb_value block, mrb_value element, mrb_int index, bool with_index)
{
    if (!with_index) {
        return mrb_yield(mrb, block, element);
    }
    // Element and index go as two separate block arguments, not as one pair in an array.
    mrb_value args[2] = {element, mrb_int_value(mrb, index)};
    return mrb_yield_argv(mrb, block, 2, args);
}

// Kept values of a "!" form go to increasing indexes of the Array itself; a block that shrank
// the Array below the next index ends the walk instead of padding the Array with nils.
static bool array_ext_store(mrb_state *mrb, mrb_value dst, bool in_place, mrb_int *written, mrb_value value)
{
    // A new array simply grows by one, so this branch cannot fail. Only the in-place branch can
    // answer false.
    if (!in_place) {
        mrb_ary_push(mrb, dst, value);
        (*written)++;
        return true;
    }
    // With map! on [1, 2, 3] and a block that pops one element per call, the first result lands in
    // slot 0 of [1, 2]. The second call leaves length 1 while written is 1, so the walk stops with
    // just the first result.
    if (*written >= RARRAY_LEN(dst)) {
        return false;
    }
    mrb_ary_set(mrb, dst, *written, value);
    (*written)++;
    return true;
}

// A block may have removed elements that were already written: the length never grows here.
static mrb_value array_ext_finish(mrb_state *mrb, mrb_value dst, bool in_place, mrb_int written)
{
    // Say select! kept two elements of three and the block then cleared the array on the third:
    // written is 2 but the length is 0. Without this clamp the resize below would grow the array
    // back with nils.
    if (written > RARRAY_LEN(dst)) {
        written = RARRAY_LEN(dst);
    }
    // Cuts the tail left behind by dropped elements, and also whatever the block appended: map!
    // over 3 elements whose block pushes one each time ends at length 6 with written 3, and goes
    // back to 3.
    if (in_place && RARRAY_LEN(dst) != written) {
        mrb_ary_resize(mrb, dst, written);
    }
    // The in-place forms answer the array even when nothing changed, unlike Ruby's own reject!,
    // select! and compact!, which answer nil then.
    return dst;
}

// ---- the shared routines -------------------------------------------------------------------

static mrb_value array_map_into(mrb_state *mrb, const char *name, bool in_place, bool with_index)
{
    mrb_value ary, block;
    mrb_int n = array_ext_walk_args(mrb, name, &ary, &block);
    mrb_value dst = in_place ? ary : mrb_ary_new_capa(mrb, n);
    mrb_int written = 0;
    // Taken after dst is created, so that restoring to this mark releases each step's temporaries
    // while a new dst stays protected from the garbage collector.
    int arena = mrb_gc_arena_save(mrb);
    mrb_value element;
    for (mrb_int i = 0; i < n && array_ext_element(ary, i, &element); i++) {
        mrb_value result = array_ext_yield(mrb, block, element, i, with_index);
        bool stored = array_ext_store(mrb, dst, in_place, &written, result);
        // Must follow the store: until dst refers to the result, the arena may be all that keeps
        // it alive. Without the restore, the arena would gain entries with each element of a long
        // array.
        mrb_gc_arena_restore(mrb, arena);
        if (!stored) {
            break;
        }
    }
    return array_ext_finish(mrb, dst, in_place, written);
}

// Keeps the elements whose block answer is truthy (select) or falsy (reject).
static mrb_value array_filter_into(mrb_state *mrb, const char *name, bool in_place, bool keep_truthy)
{
    mrb_value ary, block;
    mrb_int n = array_ext_walk_args(mrb, name, &ary, &block);
    // No capacity is reserved, since the number of kept elements is unknown until the blocks have
    // run.
    mrb_value dst = in_place ? ary : mrb_ary_new(mrb);
    mrb_int written = 0;
    int arena = mrb_gc_arena_save(mrb);
    mrb_value element;
    for (mrb_int i = 0; i < n && array_ext_element(ary, i, &element); i++) {
        bool truthy = mrb_test(mrb_yield(mrb, block, element));
        // A dropped element counts as stored, so the loop ends early only when an in-place write
        // found no slot. For select! on [1, 2, 3, 4] keeping even numbers, 2 goes to slot 0 and 4
        // to slot 1, and the finish trims the array to [2, 4].
        bool stored = truthy != keep_truthy || array_ext_store(mrb, dst, in_place, &written, element);
        mrb_gc_arena_restore(mrb, arena);
        if (!stored) {
            break;
        }
    }
    return array_ext_finish(mrb, dst, in_place, written);
}

static mrb_value array_compact_into(mrb_state *mrb, const char *name, bool in_place)
{
    mrb_value ary;
    mrb_get_args(mrb, "o", &ary);
    array_ext_check_array(mrb, name, ary);
    mrb_int n = RARRAY_LEN(ary);
    mrb_value dst = in_place ? ary : mrb_ary_new(mrb);
    mrb_int written = 0;
    mrb_value element;
    for (mrb_int i = 0; i < n && array_ext_element(ary, i, &element); i++) {
        if (!mrb_nil_p(element)) {
            // The answer can be ignored: no block runs here, so the length stays put and written
            // is at most i, which is within the array.
            array_ext_store(mrb, dst, in_place, &written, element);
        }
    }
    return array_ext_finish(mrb, dst, in_place, written);
}

// ---- Array singleton methods ---------------------------------------------------------------

static mrb_value array_map(mrb_state *mrb, mrb_value klass) { return array_map_into(mrb, "map", false, false); }
static mrb_value array_map_bang(mrb_state *mrb, mrb_value klass) { return array_map_into(mrb, "map!", true, false); }
static mrb_value array_map_with_index(mrb_state *mrb, mrb_value klass) { return array_map_into(mrb, "map_with_index", false, true); }
static mrb_value array_reject(mrb_state *mrb, mrb_value klass) { return array_filter_into(mrb, "reject", false, false); }
static mrb_value array_reject_bang(mrb_state *mrb, mrb_value klass) { return array_filter_into(mrb, "reject!", true, false); }
// Registered as both find_all and select, so a type error from either one names select.
static mrb_value array_find_all(mrb_state *mrb, mrb_value klass) { return array_filter_into(mrb, "select", false, true); }
static mrb_value array_select_bang(mrb_state *mrb, mrb_value klass) { return array_filter_into(mrb, "select!", true, true); }
static mrb_value array_compact(mrb_state *mrb, mrb_value klass) { return array_compact_into(mrb, "compact", false); }
static mrb_value array_compact_bang(mrb_state *mrb, mrb_value klass) { return array_compact_into(mrb, "compact!", true); }

static mrb_value array_each_common(mrb_state *mrb, const char *name, bool with_index)
{
    mrb_value ary, block;
    mrb_int n = array_ext_walk_args(mrb, name, &ary, &block);
    int arena = mrb_gc_arena_save(mrb);
    mrb_value element;
    for (mrb_int i = 0; i < n && array_ext_element(ary, i, &element); i++) {
        array_ext_yield(mrb, block, element, i, with_index);
        mrb_gc_arena_restore(mrb, arena);
    }
    // The answer is nil, not the array as with Ruby's own each, so calls cannot be chained on it.
    return mrb_nil_value();
}

static mrb_value array_each(mrb_state *mrb, mrb_value klass) { return array_each_common(mrb, "each", false); }
static mrb_value array_each_with_index(mrb_state *mrb, mrb_value klass) { return array_each_common(mrb, "each_with_index", true); }

// filter_map and flat_map: the block's results gathered into a new Array, a truthy result
// pushed (filter_map) or an Array result concatenated (flat_map, which refuses anything else).
static mrb_value array_gather(mrb_state *mrb, const char *name, bool flatten)
{
    mrb_value ary, block;
    mrb_int n = array_ext_walk_args(mrb, name, &ary, &block);
    mrb_value dst = mrb_ary_new(mrb);
    int arena = mrb_gc_arena_save(mrb);
    mrb_value element;
    for (mrb_int i = 0; i < n && array_ext_element(ary, i, &element); i++) {
        mrb_value result = mrb_yield(mrb, block, element);
        if (!flatten) {
            if (mrb_test(result)) mrb_ary_push(mrb, dst, result);
        } else if (mrb_array_p(result)) {
            // Joins one level only: a block answering [1, [2]] adds 1 and [2], and an empty array
            // adds nothing.
            mrb_ary_concat(mrb, dst, result);
        } else {
            // A nil result lands here too, so a flat_map block has to answer [] to contribute
            // nothing.
            mrb_value message = mrb_format(mrb, "~Array::flat_map~ expects a block that returns an array, but received %v.", result);
            mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_TYPE_ERROR, message));
        }
        mrb_gc_arena_restore(mrb, arena);
    }
    return dst;
}

static mrb_value array_filter_map(mrb_state *mrb, mrb_value klass) { return array_gather(mrb, "filter_map", false); }
static mrb_value array_flat_map(mrb_state *mrb, mrb_value klass) { return array_gather(mrb, "flat_map", true); }

// Walks until the block's truthiness equals stop_on; answers whether it did.
static bool array_walk_until(mrb_state *mrb, const char *name, bool stop_on)
{
    mrb_value ary, block;
    mrb_int n = array_ext_walk_args(mrb, name, &ary, &block);
    int arena = mrb_gc_arena_save(mrb);
    mrb_value element;
    for (mrb_int i = 0; i < n && array_ext_element(ary, i, &element); i++) {
        bool truthy = mrb_test(mrb_yield(mrb, block, element));
        mrb_gc_arena_restore(mrb, arena);
        if (truthy == stop_on) {
            return true;
        }
    }
    // Reached for an empty array and also when the block shortened the array before a stopping
    // answer came.
    return false;
}

// Looks for the first falsy answer and negates the outcome, so an empty array gives true here and
// false for any?. Both stop calling the block once the outcome is settled.
static mrb_value array_all_p(mrb_state *mrb, mrb_value klass) { return mrb_bool_value(!array_walk_until(mrb, "all?", false)); }
static mrb_value array_any_p(mrb_state *mrb, mrb_value klass) { return mrb_bool_value(array_walk_until(mrb, "any?", true)); }

static mrb_value array_transpose(mrb_state *mrb, mrb_value klass)
{
    mrb_value ary;
    mrb_get_args(mrb, "o", &ary);
    array_ext_check_array(mrb, "transpose", ary);
    mrb_int rows = RARRAY_LEN(ary);
    mrb_int columns = 0;
    // All rows are checked before anything is built, so the copying loops below can index every
    // row up to columns without further tests.
    for (mrb_int r = 0; r < rows; r++) {
        mrb_value row = RARRAY_PTR(ary)[r];
        if (!mrb_array_p(row)) {
            mrb_value message = mrb_format(mrb, "~Array::transpose~ expects all elements to be arrays, but received %v.", row);
            mrb_exc_raise(mrb, mrb_exc_new_str(mrb, E_TYPE_ERROR, message));
        }
        if (r > 0 && RARRAY_LEN(row) != columns) {
            mrb_raise(mrb, E_INDEX_ERROR, "~Array::transpose~ expects all elements to have the same length.");
        }
        // The first row sets the width and later rows must match it. An empty outer array leaves
        // columns at 0 and gives an empty result.
        columns = RARRAY_LEN(row);
    }
    mrb_value result = mrb_ary_new_capa(mrb, columns);
    for (mrb_int c = 0; c < columns; c++) {
        mrb_value column = mrb_ary_new_capa(mrb, rows);
        for (mrb_int r = 0; r < rows; r++) {
            // Row and column swap roles: [[1, 2, 3], [4, 5, 6]] has 2 rows and 3 columns and
            // becomes [[1, 4], [2, 5], [3, 6]].
            mrb_ary_push(mrb, column, RARRAY_PTR(RARRAY_PTR(ary)[r])[c]);
        }
        mrb_ary_push(mrb, result, column);
    }
    return result;
}

void ffi_init_array_ext(mrb_state *mrb)
{
    // These become methods of the Array class object, called as Array.map(list) { ... }. The
    // instance methods of the same names are left alone.
    struct RClass *a = mrb->array_class;
    const mrb_aspec with_block = MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK();
    mrb_define_class_method(mrb, a, "map", array_map, with_block);
    mrb_define_class_method(mrb, a, "map!", array_map_bang, with_block);
    mrb_define_class_method(mrb, a, "map_with_index", array_map_with_index, with_block);
    mrb_define_class_method(mrb, a, "each", array_each, with_block);
    mrb_define_class_method(mrb, a, "each_with_index", array_each_with_index, with_block);
    mrb_define_class_method(mrb, a, "reject", array_reject, with_block);
    mrb_define_class_method(mrb, a, "reject!", array_reject_bang, with_block);
    mrb_define_class_method(mrb, a, "find_all", array_find_all, with_block);
    mrb_define_class_method(mrb, a, "select", array_find_all, with_block);
    mrb_define_class_method(mrb, a, "select!", array_select_bang, with_block);
    mrb_define_class_method(mrb, a, "compact", array_compact, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, a, "compact!", array_compact_bang, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, a, "filter_map", array_filter_map, with_block);
    mrb_define_class_method(mrb, a, "flat_map", array_flat_map, with_block);
    mrb_define_class_method(mrb, a, "all?", array_all_p, with_block);
    mrb_define_class_method(mrb, a, "any?", array_any_p, with_block);
    mrb_define_class_method(mrb, a, "transpose", array_transpose, MRB_ARGS_REQ(1));
}

// ---- Fn ------------------------------------------------------------------------------------

static void fn_check_array(mrb_state *mrb, const char *name, mrb_value ary)
{
    if (!mrb_array_p(ary)) {
        array_ext_raise_type(mrb, "Fn", name, ary);
    }
}

static mrb_value fn_send_common(mrb_state *mrb, const char *name, bool with_index)
{
    mrb_value ary, receiver;
    mrb_sym method;
    mrb_get_args(mrb, "oon", &ary, &receiver, &method);
    // A nil array is accepted as nothing to do, before the type check that would refuse it.
    // fn_call_common has no such exception and raises for nil.
    if (mrb_nil_p(ary)) {
        return mrb_nil_value();
    }
    fn_check_array(mrb, name, ary);
    mrb_int n = RARRAY_LEN(ary);
    int arena = mrb_gc_arena_save(mrb);
    mrb_value element;
    for (mrb_int i = 0; i < n && array_ext_element(ary, i, &element); i++) {
        mrb_value args[2] = {element, mrb_int_value(mrb, i)};
        // The message goes to the receiver with the element as its argument, not to the element.
        // The method is looked up only at this call, so an empty array never reveals a wrong name.
        mrb_funcall_argv(mrb, receiver, method, with_index ? 2 : 1, args);
        mrb_gc_arena_restore(mrb, arena);
    }
    return mrb_nil_value();
}

static mrb_value fn_each_send(mrb_state *mrb, mrb_value klass) { return fn_send_common(mrb, "each_send", false); }
static mrb_value fn_each_with_index_send(mrb_state *mrb, mrb_value klass) { return fn_send_common(mrb, "each_with_index_send", true); }

// The block is optional: `call` is sent to it, so a missing block raises NoMethodError for
// `call` on nil at the first element, as any other receiver without `call` would.
static mrb_value fn_call_common(mrb_state *mrb, const char *name, bool with_index, bool collect)
{
    mrb_value ary, block = mrb_nil_value();
    mrb_get_args(mrb, "o&", &ary, &block);
    fn_check_array(mrb, name, ary);
    mrb_int n = RARRAY_LEN(ary);
    // Only map collects; the each forms keep nil here and answer it at the end.
    mrb_value dst = collect ? mrb_ary_new_capa(mrb, n) : mrb_nil_value();
    int arena = mrb_gc_arena_save(mrb);
    mrb_value element;
    for (mrb_int i = 0; i < n && array_ext_element(ary, i, &element); i++) {
        mrb_value args[2] = {element, mrb_int_value(mrb, i)};
        // Both arguments are always prepared and the count decides whether the index is passed.
        // Going through a method call lets the block's `call` be found like that of any object,
        // where the Array functions yield directly.
        mrb_value result = mrb_funcall_argv(mrb, block, fn_sym_call, with_index ? 2 : 1, args);
        if (collect) {
            mrb_ary_push(mrb, dst, result);
        }
        mrb_gc_arena_restore(mrb, arena);
    }
    return dst;
}

static mrb_value fn_each(mrb_state *mrb, mrb_value klass) { return fn_call_common(mrb, "each", false, false); }
static mrb_value fn_each_with_index(mrb_state *mrb, mrb_value klass) { return fn_call_common(mrb, "each_with_index", true, false); }
static mrb_value fn_map(mrb_state *mrb, mrb_value klass) { return fn_call_common(mrb, "map", false, true); }

void ffi_init_fn(mrb_state *mrb)
{
    // Has to be set before a Fn method that takes a block runs. Symbols belong to an interpreter
    // state and this variable is shared by the whole process, so it holds the symbol of the state
    // initialised last.
    fn_sym_call = mrb_intern_lit(mrb, "call");
    struct RClass *fn = mrb_define_class(mrb, "Fn", mrb->object_class);
    // The three required arguments are the array, the receiver and the method name, in that order.
    mrb_define_class_method(mrb, fn, "each_send", fn_each_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each_with_index_send", fn_each_with_index_send, MRB_ARGS_REQ(3));
    mrb_define_class_method(mrb, fn, "each", fn_each, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "each_with_index", fn_each_with_index, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
    mrb_define_class_method(mrb, fn, "map", fn_map, MRB_ARGS_REQ(1) | MRB_ARGS_BLOCK());
}
