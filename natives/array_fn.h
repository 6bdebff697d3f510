// Native iteration helpers: Array singleton methods that take the Array first
// (Array.map(ary) { ... }, Array.compact!(ary)) and class Fn, which calls a block or a method
// for each element (Fn.each(ary) { ... }, Fn.each_send(ary, receiver, :method)). The loops run
// here; Ruby is entered only for the block or method of each element.
#pragma once
#include <mruby.h>

// Array.map, map!, map_with_index, each, each_with_index, reject, reject!, find_all, select,
// select!, compact, compact!, filter_map, flat_map, all?, any?, transpose.
void ffi_init_array_ext(mrb_state *mrb);
// Fn.each_send, each_with_index_send, each, each_with_index, map.
void ffi_init_fn(mrb_state *mrb);
