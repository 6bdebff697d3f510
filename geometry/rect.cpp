// Rect reading and the intersection tests behind Loom::Geometry's rect natives
// (geometry/geometry_natives).
//
// These run once per object per tick in many games, so rects are read straight into 32-bit
// floats from Hash keys or method results, without intermediate Ruby objects.
#include "geometry/rect.h"

#include <cstdio>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

// Reads rects out of Ruby values into plain floats, tests pairs of them for overlap, and scans
// Ruby lists for the first hit or for every hit. A bad rect is only flagged while being read; the
// error is raised later, at the intersection test, where both objects are at hand for the message.
// The single-pair test and the list scans share that path, and the scans can first map each value
// through a method or callable. The symbol table must be filled before any rect is read.
geometry_symbols geometry_sym;

// Each %.*s takes an int length and then a pointer, so the arguments after the caller name must
// come in such pairs.
static const char *const geometry_invalid_rect_format =
    "* ERROR: %s\nI was given arguments that look invalid.\n** rect_one:\n%.*s\n** rect_two:\n%.*s\n"
    "** NOTE:\n~intersect_rect?~ must be given two objects that ~respond_to?~ ~:x~, ~:y~, ~:w~, "
    "and ~:h~ all of which must return ~Numeric~ values.";

static const char *const geometry_caller_intersect = "~Geometry::intersect_rect?~";
static const char *const geometry_caller_find =
    "~Geometry::intersect_rect?~ invoked via ~Geometry::find_intersect_rect~";
static const char *const geometry_caller_find_all =
    "~Geometry::intersect_rect?~ invoked via ~Geometry::find_all_intersect_rect~";

// The flag is cleared but never set to true here, so a caller sets it first and can then pass it
// through several reads to learn whether all were numbers. Null means the caller does not care.
float geometry_number_to_float(mrb_value v, bool *is_number)
{
    // A float holds whole numbers exactly only up to 2^24: 16777217 becomes 16777216.
    if (mrb_integer_p(v)) return (float)mrb_integer(v);
    if (mrb_float_p(v)) return (float)mrb_float(v);
    if (is_number) *is_number = false;
    return 0.0f;
}

float geometry_number_or(mrb_value v, float fallback)
{
    bool is_number = true;
    float f = geometry_number_to_float(v, &is_number);
    return is_number ? f : fallback;
}

// Zero and negative numbers are kept as given; a negative tolerance grows the rects instead of
// shrinking them.
float geometry_read_tolerance(mrb_value v)
{
    return geometry_number_or(v, 0.1f);
}

static mrb_value geometry_hash_value(mrb_state *mrb, mrb_value hash, mrb_sym key)
{
    return mrb_hash_get(mrb, hash, mrb_symbol_value(key));
}

// Accepts the same two types that geometry_number_to_float converts; the two must stay in step.
static bool geometry_is_number(mrb_value v)
{
    return mrb_integer_p(v) || mrb_float_p(v);
}

// An Array rect must lead with a number; an empty or jagged one cannot be a rect.
static bool geometry_array_looks_like_rect(mrb_state *mrb, mrb_value ary)
{
    if (RARRAY_LEN(ary) == 0) return false;
    return geometry_is_number(mrb_ary_ref(mrb, ary, 0));
}

// Callers must set both anchors to 0 beforehand: an object without anchor methods leaves them
// untouched, while a Hash always writes them, with 0 for a missing key. A missing x, y, w or h
// that yields nil sets the invalid flag.
void geometry_read_rect(mrb_state *mrb, mrb_value v, float *x, float *y, float *w, float *h,
                        float *anchor_x, float *anchor_y, bool *invalid)
{
    mrb_value vx, vy, vw, vh;
    if (mrb_hash_p(v)) {
        vx = geometry_hash_value(mrb, v, geometry_sym.x);
        vy = geometry_hash_value(mrb, v, geometry_sym.y);
        vw = geometry_hash_value(mrb, v, geometry_sym.w);
        vh = geometry_hash_value(mrb, v, geometry_sym.h);
        *anchor_x = geometry_number_to_float(geometry_hash_value(mrb, v, geometry_sym.anchor_x), nullptr);
        *anchor_y = geometry_number_to_float(geometry_hash_value(mrb, v, geometry_sym.anchor_y), nullptr);
    } else {
        // Checked before any method call, so an empty or nested Array is flagged as invalid
        // instead of being asked for x.
        if (mrb_array_p(v) && !geometry_array_looks_like_rect(mrb, v)) {
            *x = *y = *w = *h = *anchor_x = *anchor_y = 0.0f;
            *invalid = true;
            return;
        }
        vx = mrb_funcall_argv(mrb, v, geometry_sym.x, 0, nullptr);
        vy = mrb_funcall_argv(mrb, v, geometry_sym.y, 0, nullptr);
        vw = mrb_funcall_argv(mrb, v, geometry_sym.w, 0, nullptr);
        vh = mrb_funcall_argv(mrb, v, geometry_sym.h, 0, nullptr);
        if (mrb_respond_to(mrb, v, geometry_sym.anchor_x))
            *anchor_x = geometry_number_to_float(mrb_funcall_argv(mrb, v, geometry_sym.anchor_x, 0, nullptr), nullptr);
        if (mrb_respond_to(mrb, v, geometry_sym.anchor_y))
            *anchor_y = geometry_number_to_float(mrb_funcall_argv(mrb, v, geometry_sym.anchor_y, 0, nullptr), nullptr);
    }
    bool numbers = true;
    *x = geometry_number_to_float(vx, &numbers);
    *y = geometry_number_to_float(vy, &numbers);
    *w = geometry_number_to_float(vw, &numbers);
    *h = geometry_number_to_float(vh, &numbers);
    if (!numbers) *invalid = true;
}

bool geometry_rects_overlap(float x1, float y1, float w1, float h1, float ax1, float ay1,
                            float x2, float y2, float w2, float h2, float ax2, float ay2,
                            float t)
{
    float left1 = x1 - ax1 * w1;
    float right1 = w1 + left1;
    float left2 = x2 - ax2 * w2;
    float right2 = w2 + left2;
    // Written as a test for separation, so a NaN edge, for which every comparison is false, counts
    // as overlapping on this axis.
    if (left2 + t > right1 - t || left1 + t > right2 - t) return false;
    float bottom1 = y1 - ay1 * h1;
    float top1 = h1 + bottom1;
    float bottom2 = y2 - ay2 * h2;
    float top2 = h2 + bottom2;
    if (bottom2 + t > top1 - t || bottom1 + t > top2 - t) return false;
    return true;
}

// A String's bytes for "%.*s"; texts longer than the message buffer are cut by snprintf.
static int geometry_text_len(mrb_value s)
{
    mrb_int len = RSTRING_LEN(s);
    // The precision of %.*s is an int while mrb_int may be wider, so the length is capped before
    // the cast.
    return len > 1024 ? 1024 : (int)len;
}

// The objects serve only the error text; a valid pair is answered from the floats without touching
// Ruby.
bool geometry_rects_intersect(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two, bool invalid,
                              const char *caller_name, float tolerance,
                              float x1, float y1, float w1, float h1, float ax1, float ay1,
                              float x2, float y2, float w2, float h2, float ax2, float ay2)
{
    if (!invalid)
        return geometry_rects_overlap(x1, y1, w1, h1, ax1, ay1, x2, y2, w2, h2, ax2, ay2, tolerance);
    mrb_value s1 = mrb_obj_as_string(mrb, rect_one);
    mrb_value s2 = mrb_obj_as_string(mrb, rect_two);
    char message[1024];
    snprintf(message, sizeof message, geometry_invalid_rect_format, caller_name,
             geometry_text_len(s1), RSTRING_PTR(s1), geometry_text_len(s2), RSTRING_PTR(s2));
    mrb_raise(mrb, E_ARGUMENT_ERROR, message);
    // Not reached, because mrb_raise does not return; it only completes the function for the
    // compiler.
    return false;
}

bool geometry_intersect_rect_objects(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two,
                                     mrb_value tolerance_value)
{
    float t = geometry_read_tolerance(tolerance_value);
    // The anchors start at 0 because reading may leave them alone. One flag covers both reads, so
    // either bad rect leads to the error.
    float x1, y1, w1, h1, ax1 = 0, ay1 = 0, x2, y2, w2, h2, ax2 = 0, ay2 = 0;
    bool invalid = false;
    geometry_read_rect(mrb, rect_one, &x1, &y1, &w1, &h1, &ax1, &ay1, &invalid);
    geometry_read_rect(mrb, rect_two, &x2, &y2, &w2, &h2, &ax2, &ay2, &invalid);
    return geometry_rects_intersect(mrb, rect_one, rect_two, invalid, geometry_caller_intersect, t,
                                    x1, y1, w1, h1, ax1, ay1, x2, y2, w2, h2, ax2, ay2);
}

geometry_using geometry_using_from_value(mrb_value using_value)
{
    geometry_using u = {GEOMETRY_USING_NONE, 0, mrb_nil_value()};
    // An omitted argument (undef) and an explicit nil both mean no mapping.
    if (mrb_undef_p(using_value) || mrb_nil_p(using_value)) return u;
    if (mrb_symbol_p(using_value)) {
        u.kind = GEOMETRY_USING_METHOD;
        u.method = mrb_symbol(using_value);
        return u;
    }
    // Any other value is accepted unchecked; one without a `call` method fails only when the first
    // value is mapped.
    u.kind = GEOMETRY_USING_CALLABLE;
    u.callable = using_value;
    return u;
}

mrb_value geometry_map_value(mrb_state *mrb, mrb_value v, geometry_using u)
{
    if (u.kind == GEOMETRY_USING_METHOD) return mrb_funcall_argv(mrb, v, u.method, 0, nullptr);
    if (u.kind == GEOMETRY_USING_CALLABLE) return mrb_funcall_argv(mrb, u.callable, geometry_sym.call, 1, &v);
    return v;
}

// Shows the mapped value rather than the raw element, since the mapping may be what produced the
// nested Array.
static void geometry_raise_jagged(mrb_state *mrb, const char *name, mrb_value rect, mrb_int index,
                                  mrb_value mapped)
{
    mrb_value s1 = mrb_obj_as_string(mrb, rect);
    mrb_value s2 = mrb_obj_as_string(mrb, mapped);
    char message[1024];
    snprintf(message, sizeof message,
             "* ERROR: ~Geometry::%s~\nI was given arguments that look invalid.\n** rect:\n%.*s\n"
             "** rects at index [%d] is invalid:\n%.*s\n** NOTE:\n~%s~ must be given a rect and a list "
             "of rects. The list of rects must be flattened/cannot be a jagged array.\n",
             name, geometry_text_len(s1), RSTRING_PTR(s1), (int)index, geometry_text_len(s2),
             RSTRING_PTR(s2), name);
    mrb_raise(mrb, E_ARGUMENT_ERROR, message);
}

// One probe against the elements of `rects` in order. With `result` nil the first hit is
// returned; otherwise every hit (other than the probe object itself) is appended to it.
static mrb_value geometry_scan_list(mrb_state *mrb, mrb_value rect, mrb_value rects, mrb_value tolerance,
                                    geometry_using u, mrb_value result)
{
    // A nil result selects first-hit mode and is also what that mode returns when nothing matches.
    bool collect = !mrb_nil_p(result);
    mrb_value probe = geometry_map_value(mrb, rect, u);
    // A nil probe matches nothing, so the list is not looked at.
    if (mrb_nil_p(probe)) return result;
    // The mapping may have made a new object that only this C local refers to, and the collector
    // does not scan C locals.
    mrb_gc_protect(mrb, probe);
    float t = geometry_read_tolerance(tolerance);
    float px, py, pw, ph, pax = 0, pay = 0;
    // Shared by the probe and the elements: a bad probe raises at the first element tested, so an
    // empty or all-nil list returns without error.
    bool invalid = false;
    geometry_read_rect(mrb, probe, &px, &py, &pw, &ph, &pax, &pay, &invalid);
    const char *name = collect ? "find_all_intersect_rect" : "find_intersect_rect";
    const char *caller = collect ? geometry_caller_find_all : geometry_caller_find;
    // Saved after the probe is protected, so each restore below drops the element and its mapping
    // but keeps the probe, and a long list does not fill the arena.
    int arena = mrb_gc_arena_save(mrb);
    // The length is read every step: a mapping may shrink the list under us.
    for (mrb_int i = 0; i < RARRAY_LEN(rects); i++) {
        mrb_value element = mrb_ary_ref(mrb, rects, i);
        if (mrb_nil_p(element)) continue;
        // Compares with the unmapped rect by identity: a separate Hash with equal contents is
        // still tested. First-hit mode has no such skip, so a rect in its own list can be its own
        // answer.
        if (collect && mrb_obj_eq(mrb, element, rect)) continue;
        // A mapping may delete the element from the list; keep it alive until it is answered.
        mrb_gc_protect(mrb, element);
        mrb_value mapped = geometry_map_value(mrb, element, u);
        mrb_gc_protect(mrb, mapped);
        // A mapping can leave an element out by returning nil; the arena is restored on this path
        // too.
        if (mrb_nil_p(mapped)) {
            mrb_gc_arena_restore(mrb, arena);
            continue;
        }
        // Must come before the read, which would only set the flag and lead to the general
        // two-rect message without the index. The index counts nil elements too.
        if (mrb_array_p(mapped) && !geometry_array_looks_like_rect(mrb, mapped))
            geometry_raise_jagged(mrb, name, rect, i, mapped);
        // Declared inside the loop so the anchors return to 0 and one element's anchors cannot
        // carry over to the next.
        float x, y, w, h, ax = 0, ay = 0;
        geometry_read_rect(mrb, mapped, &x, &y, &w, &h, &ax, &ay, &invalid);
        bool hit = geometry_rects_intersect(mrb, probe, mapped, invalid, caller, t,
                                            px, py, pw, ph, pax, pay, x, y, w, h, ax, ay);
        mrb_gc_arena_restore(mrb, arena);
        if (!hit) continue;
        // The caller gets the list's own element, not the rect it was mapped to.
        if (!collect) return element;
        mrb_ary_push(mrb, result, element);
    }
    return result;
}

// Lets a single rect stand in for a list. An Array is taken as the list itself, so [0, 0, 10, 10]
// is four elements, not one rect.
static mrb_value geometry_wrap_in_array(mrb_state *mrb, mrb_value v)
{
    if (mrb_array_p(v)) return v;
    return mrb_ary_new_from_values(mrb, 1, &v);
}

// A nil list becomes [nil], whose only element is skipped, so the answer is nil.
mrb_value geometry_find_intersect_rect_in_list(mrb_state *mrb, mrb_value rect, mrb_value rects,
                                               mrb_value tolerance, geometry_using u)
{
    rects = geometry_wrap_in_array(mrb, rects);
    return geometry_scan_list(mrb, rect, rects, tolerance, u, mrb_nil_value());
}

// If an element raises midway, the hits found before it stay in the result.
void geometry_find_all_intersect_rect_into(mrb_state *mrb, mrb_value rect, mrb_value rects,
                                           mrb_value tolerance, geometry_using u, mrb_value result)
{
    // Returns before the scan, so the mapping is not called even for the probe.
    if (mrb_nil_p(rects)) return;
    rects = geometry_wrap_in_array(mrb, rects);
    geometry_scan_list(mrb, rect, rects, tolerance, u, result);
}

mrb_value geometry_find_all_intersect_rect_in_list(mrb_state *mrb, mrb_value rect, mrb_value rects,
                                                   mrb_value tolerance, geometry_using u)
{
    mrb_value result = mrb_ary_new(mrb);
    geometry_find_all_intersect_rect_into(mrb, rect, rects, tolerance, u, result);
    return result;
}

// Returns the raw value with no number check. The flag must be true only for a real Hash, as the
// lookup does not check it again.
mrb_value geometry_rect_field(mrb_state *mrb, mrb_value rect, bool is_hash, mrb_sym key)
{
    if (is_hash) return geometry_hash_value(mrb, rect, key);
    return mrb_funcall_argv(mrb, rect, key, 0, nullptr);
}

// Symbol ids belong to one interpreter and the table is a single global, so ids from an earlier
// interpreter are overwritten here.
void geometry_intern_symbols(mrb_state *mrb)
{
    geometry_sym.x = mrb_intern_lit(mrb, "x");
    geometry_sym.y = mrb_intern_lit(mrb, "y");
    geometry_sym.w = mrb_intern_lit(mrb, "w");
    geometry_sym.h = mrb_intern_lit(mrb, "h");
    geometry_sym.anchor_x = mrb_intern_lit(mrb, "anchor_x");
    geometry_sym.anchor_y = mrb_intern_lit(mrb, "anchor_y");
    geometry_sym.center = mrb_intern_lit(mrb, "center");
    geometry_sym.call = mrb_intern_lit(mrb, "call");
    // This field and new_ end in an underscore because the bare words are C++ keywords; the Ruby
    // names have none.
    geometry_sym.using_ = mrb_intern_lit(mrb, "using");
    geometry_sym.to_s = mrb_intern_lit(mrb, "to_s");
    geometry_sym.bounding_box = mrb_intern_lit(mrb, "bounding_box");
    geometry_sym.top_left = mrb_intern_lit(mrb, "top_left");
    geometry_sym.top_right = mrb_intern_lit(mrb, "top_right");
    geometry_sym.bottom_left = mrb_intern_lit(mrb, "bottom_left");
    geometry_sym.bottom_right = mrb_intern_lit(mrb, "bottom_right");
    geometry_sym.rects = mrb_intern_lit(mrb, "rects");
    geometry_sym.new_ = mrb_intern_lit(mrb, "new");
}
