// Loom::Geometry's native table: the rect natives and the quad-tree and collision natives that
// build on them, installed in the runtime's order.
#include "geometry/geometry_natives.h"

#include "geometry/quadtree.h"
#include "geometry/rect.h"

void ffi_init_geometry(mrb_state *mrb)
{
    RClass *mod = geometry_module(mrb);
    geometry_define(mrb, mod, "find_collisions", geometry_find_collisions, MRB_ARGS_ARG(1, 1));
    geometry_define(mrb, mod, "rect_props_ffi", geometry_rect_props_ffi, MRB_ARGS_REQ(1));
    geometry_define(mrb, mod, "intersect_rect?", geometry_intersect_rect_p, MRB_ARGS_ARG(2, 1));
    mrb_define_method(mrb, mod, "intersect_rect?", geometry_intersect_rect_p_instance, MRB_ARGS_ARG(1, 1));
    geometry_define(mrb, mod, "find_intersect_rect", geometry_find_intersect_rect,
                    MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 1));
    geometry_define(mrb, mod, "find_all_intersect_rect", geometry_find_all_intersect_rect,
                    MRB_ARGS_ARG(2, 1) | MRB_ARGS_KEY(1, 1));
    geometry_define(mrb, mod, "find_intersect_rect_quad_tree", geometry_find_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, mod, "find_intersect_rect_quadtree", geometry_find_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, mod, "find_all_intersect_rect_quad_tree", geometry_find_all_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, mod, "find_all_intersect_rect_quadtree", geometry_find_all_intersect_rect_quad_tree,
                    MRB_ARGS_ARG(2, 1));
    geometry_define(mrb, mod, "each_intersect_rect", geometry_each_intersect_rect,
                    MRB_ARGS_ARG(1, 2) | MRB_ARGS_KEY(1, 1) | MRB_ARGS_BLOCK());
}
