// Rect reading and the anchored overlap test behind Loom::Geometry's rect natives.
#pragma once
#include <mruby.h>

// Symbols interned at every VM boot (geometry_intern_symbols); shared with the quad-tree natives.
struct geometry_symbols {
    mrb_sym x, y, w, h, anchor_x, anchor_y, center, call, using_, to_s;
    mrb_sym bounding_box, top_left, top_right, bottom_left, bottom_right, rects, new_;
};
extern geometry_symbols geometry_sym;

// How a list scan maps each value to the rect it tests: not at all, through a method named by a
// Symbol, or through a callable's `call`.
enum geometry_using_kind { GEOMETRY_USING_NONE, GEOMETRY_USING_METHOD, GEOMETRY_USING_CALLABLE };
struct geometry_using {
    geometry_using_kind kind;
    mrb_sym method;
    mrb_value callable;
};

// An Integer or Float as a 32-bit float; anything else reads as 0 and clears *is_number.
float geometry_number_to_float(mrb_value v, bool *is_number);
float geometry_number_or(mrb_value v, float fallback);
// The tolerance argument: a number by the number rule, anything else 0.1.
float geometry_read_tolerance(mrb_value v);

// Fills the six floats from any Ruby value; only ever sets *invalid, never clears it.
void geometry_read_rect(mrb_state *mrb, mrb_value v, float *x, float *y, float *w, float *h,
                        float *anchor_x, float *anchor_y, bool *invalid);

// The overlap test on plain floats: both rects shrunk by `tolerance` on every side, closed.
bool geometry_rects_overlap(float x1, float y1, float w1, float h1, float ax1, float ay1,
                            float x2, float y2, float w2, float h2, float ax2, float ay2,
                            float tolerance);

// Raises the invalid-rect error when `invalid` is set, else answers the overlap test.
bool geometry_rects_intersect(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two, bool invalid,
                              const char *caller_name, float tolerance,
                              float x1, float y1, float w1, float h1, float ax1, float ay1,
                              float x2, float y2, float w2, float h2, float ax2, float ay2);

bool geometry_intersect_rect_objects(mrb_state *mrb, mrb_value rect_one, mrb_value rect_two,
                                     mrb_value tolerance);

geometry_using geometry_using_from_value(mrb_value using_value);
mrb_value geometry_map_value(mrb_state *mrb, mrb_value v, geometry_using u);

mrb_value geometry_find_intersect_rect_in_list(mrb_state *mrb, mrb_value rect, mrb_value rects,
                                               mrb_value tolerance, geometry_using u);
mrb_value geometry_find_all_intersect_rect_in_list(mrb_state *mrb, mrb_value rect, mrb_value rects,
                                                   mrb_value tolerance, geometry_using u);
// Appends the hits to `result` instead of making a new Array (the Hash-tree walk collects into one).
void geometry_find_all_intersect_rect_into(mrb_state *mrb, mrb_value rect, mrb_value rects,
                                           mrb_value tolerance, geometry_using u, mrb_value result);

// One field of a rect: a Hash's value under the key, else the result of the method of that name.
mrb_value geometry_rect_field(mrb_state *mrb, mrb_value rect, bool is_hash, mrb_sym key);
// Fills geometry_sym for this interpreter (every VM boot).
void geometry_intern_symbols(mrb_state *mrb);
