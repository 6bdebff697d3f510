// Quad trees behind Loom::Geometry's collision queries: the native tree built for one call, and
// the search of the Ruby quad-tree Hash that `quadtree_create` builds.
#pragma once
#include <cstdint>
#include <mruby.h>
#include <mruby/error.h>
#include "geometry/rect.h"

// Descent stops at this depth: NaN, infinite and zero-size rects fit every child, and would
// otherwise descend without end.
enum { GEOMETRY_QUAD_TREE_MAX_DEPTH = 32, GEOMETRY_QUAD_TREE_HASH_MAX_DEPTH = 256 };

// One rect of a list: the Ruby element it was read from and its bounds (no anchors).
struct geometry_rect {
    mrb_value value;
    float x, y, w, h;
};

// The rects of one Array, in Array order (one block of records; allocated with SDL_malloc).
struct geometry_rect_list {
    geometry_rect *items;
    int32_t count;
};

// One node. Children are indices into the tree's node block, -1 when absent, in the order
// bottom_left, bottom_right, top_left, top_right. The rects held at the node form a chain
// through the tree's `next_in_node` links, in insertion order.
enum { GEOMETRY_BOTTOM_LEFT = 0, GEOMETRY_BOTTOM_RIGHT = 1, GEOMETRY_TOP_LEFT = 2, GEOMETRY_TOP_RIGHT = 3 };
struct geometry_quad_tree_node {
    float x, y, w, h;
    int32_t head, tail;
    int32_t children[4];
    int32_t first_slot, slot_count;   // the node's rects in the packed bounds, in insertion order
};

struct geometry_quad_tree {
    geometry_quad_tree_node *nodes;
    int32_t node_count;
    int32_t node_capacity;
    int32_t *next_in_node;      // per rect of the list: the next rect held at the same node
    const geometry_rect_list *list;
    // After the build, every node's rects are packed side by side, node after node, as low and
    // high edges (high = position + size, as the overlap test rounds it), so the walks scan
    // plain float arrays instead of chasing the chains. One block, SDL_malloc'd.
    float *low_x, *low_y, *high_x, *high_y;
    int32_t *slot_rect;         // per slot: the index of its rect in the list
};

// The native overlap: closed, no tolerance, no anchors.
bool geometry_native_overlap(float x1, float y1, float w1, float h1, float x2, float y2, float w2, float h2);

// Builds the tree over a non-empty list; false when memory runs out (the tree is then freed).
bool geometry_quad_tree_build(geometry_quad_tree *tree, const geometry_rect_list *list);
void geometry_quad_tree_free(geometry_quad_tree *tree);
// Deepest level of any node (the root is 0); for tests of the depth limit.
int32_t geometry_quad_tree_depth(const geometry_quad_tree *tree);

// The first stored rect (index into the list) that overlaps the probe and is another element;
// -1 when none.
int32_t geometry_quad_tree_find_first(mrb_state *mrb, const geometry_quad_tree *tree, const geometry_rect *probe);

// Every stored rect that overlaps the probe and is another element, in walk order, appended to
// *hits (grown with SDL_realloc). Returns false when memory runs out.
bool geometry_quad_tree_collect(mrb_state *mrb, const geometry_quad_tree *tree, const geometry_rect *probe,
                                int32_t **hits, int32_t *hit_count, int32_t *hit_capacity);

// One collision query of a native (find_collisions, each_intersect_rect): the lists it reads,
// the tree it builds and the hits, all released by geometry_collide_run.
struct geometry_collide_call {
    mrb_value probes_ary;       // private copies of the caller's Arrays
    mrb_value tree_ary;
    bool same_list;
    geometry_using u;
    mrb_value block;            // nil for find_collisions
    mrb_value result;           // the Hash of find_collisions
    geometry_rect_list probes;
    geometry_rect_list tree_list;
    geometry_quad_tree tree;
    int32_t *hits;
    int32_t hit_count;
    int32_t hit_capacity;
    bool out_of_memory;
};

// Runs `body` (one of the two below) with the call's memory released afterwards, whether it
// returned or raised; raises the interpreter's NoMemoryError when memory ran out.
void geometry_collide_run(mrb_state *mrb, geometry_collide_call *call, mrb_protect_error_func *body);
// find_collisions: the first hit of every probe, into call->result (a Hash sized for the hits).
mrb_value geometry_collide_lists_body(mrb_state *mrb, void *data);
// each_intersect_rect: yields every (probe, hit) pair to call->block.
mrb_value geometry_each_intersect_body(mrb_state *mrb, void *data);

// The Ruby quad-tree Hash that `quadtree_create` builds: the first rect that intersects `rect`
// (nil when none), or every one appended to `result`. Nesting deeper than
// GEOMETRY_QUAD_TREE_HASH_MAX_DEPTH raises; depth starts at 0.
mrb_value geometry_quad_tree_hash_find(mrb_state *mrb, mrb_value rect, mrb_value node, mrb_value tolerance, int depth);
void geometry_quad_tree_hash_find_all(mrb_state *mrb, mrb_value rect, mrb_value node, mrb_value tolerance,
                                      mrb_value result, int depth);
