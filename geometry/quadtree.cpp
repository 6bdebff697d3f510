// Native quad tree for find_collisions and each_intersect_rect, and the searches of the Ruby
// quad-tree Hash.
//
// The native tree lives only for one call. Its lists and nodes are plain host memory, so every
// Ruby call made while they exist (x/y/w/h, the mapping, the block) runs under
// mrb_protect_error: an exception first releases the memory and is then raised again.
// The input Arrays are copied before anything is read, so a block that deletes from them cannot
// free an element the tree still refers to.
#include "geometry/quadtree.h"
#include "geometry/rect.h"

#include <SDL.h>
#include <cmath>
#include <cstdio>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>

// Finds overlapping rects in two ways: through a temporary native quad tree built from Ruby
// Arrays, and by searching a quad tree that already exists as nested Ruby Hashes. For the native
// route, the lists are read into flat geometry_rect arrays, one of them is inserted into the tree,
// and the chains are packed into contiguous edge arrays that the walks scan for each probe.
// Packing must follow the last insert and precede the first walk. The geometry_collide_call holds
// all the memory of one run, and geometry_collide_run releases it. The Hash route allocates no
// native tree and simply recurses through the nodes.
bool geometry_native_overlap(float x1, float y1, float w1, float h1, float x2, float y2, float w2, float h2)
{
    // The comparisons are strict, so touching edges overlap: a rect from 0 to 10 meets one
    // starting at 10, because 10 > 10 is false.
    if (x1 > x2 + w2 || x2 > x1 + w1) return false;
    if (y1 > y2 + h2 || y2 > y1 + h1) return false;
    return true;
}

static bool geometry_same_element(mrb_state *mrb, mrb_value a, mrb_value b)
{
    // Identity, not ==: two separate Hashes with equal contents are different elements and can hit
    // each other. It also runs no Ruby code during a walk.
    return mrb_obj_eq(mrb, a, b);
}

// ---- the native tree ----

static int32_t geometry_quad_tree_new_node(geometry_quad_tree *tree, float x, float y, float w, float h)
{
    // Growing may move the node array, so any node pointer held across this call becomes stale;
    // callers keep indices. If growing fails, the old array stays in the tree to be freed later.
    if (tree->node_count == tree->node_capacity) {
        int32_t capacity = tree->node_capacity ? tree->node_capacity * 2 : 64;
        void *grown = SDL_realloc(tree->nodes, (size_t)capacity * sizeof(geometry_quad_tree_node));
        if (!grown) return -1;
        tree->nodes = (geometry_quad_tree_node *)grown;
        tree->node_capacity = capacity;
    }
    int32_t index = tree->node_count++;
    geometry_quad_tree_node *node = &tree->nodes[index];
    node->x = x;
    node->y = y;
    node->w = w;
    node->h = h;
    // Indices start at 0, so -1 marks an empty chain and an absent child.
    node->head = node->tail = -1;
    node->first_slot = node->slot_count = 0;
    for (int i = 0; i < 4; i++) node->children[i] = -1;
    return index;
}

// A failed comparison is one that is strictly false, so NaN bounds are contained everywhere.
static bool geometry_child_contains(float cx, float cy, float cw, float ch, const geometry_rect *r)
{
    // Shared edges are allowed: a child from 0 to 50 contains a rect from 40 to 50, but one from
    // 40 to 51 stays with the parent.
    if (cx > r->x) return false;
    if (r->x + r->w > cx + cw) return false;
    if (cy > r->y) return false;
    if (r->y + r->h > cy + ch) return false;
    return true;
}

static void geometry_child_bounds(const geometry_quad_tree_node *node, int which, float *x, float *y,
                                  float *w, float *h)
{
    float half_w = (float)((double)node->w * 0.5);
    float half_h = (float)((double)node->h * 0.5);
    // With x 10 and w 100 the midpoint is 60, so the left children span 10 to 60 and the right
    // ones 60 to 110. The top children take the upper half of y, since y grows upward here.
    float mid_x = (float)((double)node->x + (double)node->w * 0.5);
    float mid_y = (float)((double)node->y + (double)node->h * 0.5);
    *w = half_w;
    *h = half_h;
    *x = (which == GEOMETRY_BOTTOM_RIGHT || which == GEOMETRY_TOP_RIGHT) ? mid_x : node->x;
    *y = (which == GEOMETRY_TOP_LEFT || which == GEOMETRY_TOP_RIGHT) ? mid_y : node->y;
}

// Children are made only when a rect descends into them: an absent child holds nothing, so
// the walks give the same results as with every visited node owning all four.
static bool geometry_quad_tree_insert(geometry_quad_tree *tree, int32_t rect_index)
{
    const geometry_rect *r = &tree->list->items[rect_index];
    // Node 0 is the root and must exist before the first insert.
    int32_t current = 0;
    // The limit is needed because a rect of zero size can fit into a child at every level and
    // would otherwise descend without end.
    for (int depth = 0; depth < GEOMETRY_QUAD_TREE_MAX_DEPTH; depth++) {
        int32_t next = -1;
        // The first child that contains the rect wins. A zero-width rect exactly on the midline
        // fits both sides but is stored only once.
        for (int which = 0; which < 4 && next < 0; which++) {
            float cx, cy, cw, ch;
            geometry_child_bounds(&tree->nodes[current], which, &cx, &cy, &cw, &ch);
            if (!geometry_child_contains(cx, cy, cw, ch, r)) continue;
            next = tree->nodes[current].children[which];
            if (next < 0) {
                next = geometry_quad_tree_new_node(tree, cx, cy, cw, ch);
                if (next < 0) return false;
                // Goes through tree->nodes again, since making the child may have moved the array.
                tree->nodes[current].children[which] = next;
            }
        }
        // No child holds the rect whole, so it stays at this node; rects that straddle a midline
        // collect here.
        if (next < 0) break;
        current = next;
    }
    // The pointer is taken only now because no more nodes are created for this rect.
    geometry_quad_tree_node *node = &tree->nodes[current];
    tree->next_in_node[rect_index] = -1;
    // Appending at the tail keeps the chain in list order, which decides which rect of a node is
    // found first.
    if (node->tail < 0) node->head = rect_index;
    else tree->next_in_node[node->tail] = rect_index;
    node->tail = rect_index;
    return true;
}

// Lays the rects out node by node (each node's chain in insertion order) for the walks.
static bool geometry_quad_tree_pack(geometry_quad_tree *tree)
{
    int32_t count = tree->list->count;
    size_t floats = (size_t)count * sizeof(float);
    // One block holds four float arrays followed by the index array, so a single free of low_x
    // releases them all.
    char *block = (char *)SDL_malloc(floats * 4 + (size_t)count * sizeof(int32_t));
    if (!block) return false;
    tree->low_x = (float *)block;
    tree->low_y = (float *)(block + floats);
    tree->high_x = (float *)(block + floats * 2);
    tree->high_y = (float *)(block + floats * 3);
    tree->slot_rect = (int32_t *)(block + floats * 4);
    const geometry_rect *items = tree->list->items;
    int32_t slot = 0;
    for (int32_t n = 0; n < tree->node_count; n++) {
        geometry_quad_tree_node *node = &tree->nodes[n];
        // Each node owns the slots from first_slot up to first_slot + slot_count. If the root's
        // chain is rect 2 and the next node's is 0, 1, slot_rect becomes 2, 0, 1 and that node has
        // first_slot 1 and slot_count 2.
        node->first_slot = slot;
        for (int32_t r = node->head; r >= 0; r = tree->next_in_node[r]) {
            tree->low_x[slot] = items[r].x;
            tree->low_y[slot] = items[r].y;
            // Far edges are summed once here, so the scans only compare.
            tree->high_x[slot] = items[r].x + items[r].w;
            tree->high_y[slot] = items[r].y + items[r].h;
            tree->slot_rect[slot] = r;
            slot++;
        }
        node->slot_count = slot - node->first_slot;
    }
    return true;
}

bool geometry_quad_tree_build(geometry_quad_tree *tree, const geometry_rect_list *list)
{
    // Clearing first lets every failure path call geometry_quad_tree_free, whatever has been
    // allocated so far.
    SDL_zerop(tree);
    // The tree borrows the list and refers to rects by index, so the list must stay in place and
    // unchanged until the tree is freed.
    tree->list = list;
    // An empty list returns false just like a failed allocation, so a caller that treats false as
    // out of memory must rule out empty lists first.
    if (list->count <= 0) return false;
    const geometry_rect *items = list->items;
    float min_x = items[0].x, min_y = items[0].y;
    float max_x = items[0].x + items[0].w, max_y = items[0].y + items[0].h;
    for (int32_t i = 1; i < list->count; i++) {
        const geometry_rect *r = &items[i];
        if (r->x < min_x) min_x = r->x;
        if (r->y < min_y) min_y = r->y;
        if (r->x + r->w > max_x) max_x = r->x + r->w;
        if (r->y + r->h > max_y) max_y = r->y + r->h;
    }
    // Not max - min: the sum of the magnitudes always covers the bounds.
    float w = (float)(std::fabs((double)min_x) + std::fabs((double)max_x));
    // With min_y 100 and max_y 130 the height is 230, so the root spans 100 to 330: larger than
    // needed, but covering every rect. With -10 and 30 it is exactly 40.
    float h = (float)(std::fabs((double)min_y) + std::fabs((double)max_y));
    tree->next_in_node = (int32_t *)SDL_malloc((size_t)list->count * sizeof(int32_t));
    if (!tree->next_in_node || geometry_quad_tree_new_node(tree, min_x, min_y, w, h) < 0) {
        geometry_quad_tree_free(tree);
        return false;
    }
    // Inserting in list order is what makes each node's chain follow that order.
    for (int32_t i = 0; i < list->count; i++) {
        if (!geometry_quad_tree_insert(tree, i)) {
            geometry_quad_tree_free(tree);
            return false;
        }
    }
    if (!geometry_quad_tree_pack(tree)) {
        geometry_quad_tree_free(tree);
        return false;
    }
    return true;
}

void geometry_quad_tree_free(geometry_quad_tree *tree)
{
    SDL_free(tree->nodes);
    SDL_free(tree->next_in_node);
    SDL_free(tree->low_x);   // the start of the packed block
    // Clearing the pointers makes a second call harmless. That happens when a build fails and
    // frees the tree, and the owning call then frees it again.
    tree->nodes = nullptr;
    tree->next_in_node = nullptr;
    tree->low_x = tree->low_y = tree->high_x = tree->high_y = nullptr;
    tree->slot_rect = nullptr;
    tree->node_count = tree->node_capacity = 0;
}

static int32_t geometry_node_depth(const geometry_quad_tree *tree, int32_t index)
{
    // Counts levels below the node, so a leaf gives 0.
    int32_t deepest = 0;
    for (int i = 0; i < 4; i++) {
        int32_t child = tree->nodes[index].children[i];
        if (child < 0) continue;
        int32_t d = 1 + geometry_node_depth(tree, child);
        if (d > deepest) deepest = d;
    }
    return deepest;
}

int32_t geometry_quad_tree_depth(const geometry_quad_tree *tree)
{
    // A tree with only a root has depth 0; -1 is kept for a tree with no nodes.
    return tree->node_count ? geometry_node_depth(tree, 0) : -1;
}

static bool geometry_node_overlaps(const geometry_quad_tree_node *node, const geometry_rect *p)
{
    // Used to skip a whole subtree when the probe misses the node's bounds. Touching bounds still
    // count, matching the test on the rects.
    return geometry_native_overlap(p->x, p->y, p->w, p->h, node->x, node->y, node->w, node->h);
}

// The first slot from `from` on, within the node, whose rect overlaps the probe and is another
// element; -1 when none. The same closed test as geometry_native_overlap on the packed edges
// (a NaN edge fails every comparison, so it overlaps).
static int32_t geometry_node_next_hit(mrb_state *mrb, const geometry_quad_tree *tree,
                                      const geometry_quad_tree_node *node, int32_t from, const geometry_rect *p)
{
    float p_low_x = p->x, p_low_y = p->y, p_high_x = p->x + p->w, p_high_y = p->y + p->h;
    const float *low_x = tree->low_x, *low_y = tree->low_y, *high_x = tree->high_x, *high_y = tree->high_y;
    int32_t end = node->first_slot + node->slot_count;
    for (int32_t s = from; s < end; s++) {
        // The single | evaluates all four comparisons without branching between them, which suits
        // a tight scan over the packed arrays.
        bool apart = (p_low_x > high_x[s]) | (low_x[s] > p_high_x) | (p_low_y > high_y[s]) | (low_y[s] > p_high_y);
        if (apart) continue;
        // When a list is checked against itself, each probe is also in the tree and would
        // otherwise hit itself. Identity is compared only after the cheaper edge test passes.
        if (geometry_same_element(mrb, tree->list->items[tree->slot_rect[s]].value, p->value)) continue;
        return s;
    }
    return -1;
}

// Checks the node's own rects before its children, so "first" means tree order, not list order:
// rect 5 straddling the root's midline is found before rect 0 deeper down.
static int32_t geometry_node_find_first(mrb_state *mrb, const geometry_quad_tree *tree, int32_t index,
                                        const geometry_rect *probe)
{
    const geometry_quad_tree_node *node = &tree->nodes[index];
    if (!geometry_node_overlaps(node, probe)) return -1;
    int32_t slot = geometry_node_next_hit(mrb, tree, node, node->first_slot, probe);
    // Slots are positions in the packed arrays; the caller gets the index into the list instead.
    if (slot >= 0) return tree->slot_rect[slot];
    for (int i = 0; i < 4; i++) {
        if (node->children[i] < 0) continue;
        int32_t hit = geometry_node_find_first(mrb, tree, node->children[i], probe);
        if (hit >= 0) return hit;
    }
    return -1;
}

int32_t geometry_quad_tree_find_first(mrb_state *mrb, const geometry_quad_tree *tree, const geometry_rect *probe)
{
    if (tree->node_count == 0) return -1;
    return geometry_node_find_first(mrb, tree, 0, probe);
}

// Appends with doubling growth, 64 and then 128. On failure the old buffer, count and capacity are
// unchanged, so the owner can still free the buffer.
static bool geometry_hits_push(int32_t **hits, int32_t *count, int32_t *capacity, int32_t value)
{
    if (*count == *capacity) {
        int32_t grown_capacity = *capacity ? *capacity * 2 : 64;
        void *grown = SDL_realloc(*hits, (size_t)grown_capacity * sizeof(int32_t));
        if (!grown) return false;
        *hits = (int32_t *)grown;
        *capacity = grown_capacity;
    }
    (*hits)[(*count)++] = value;
    return true;
}

static bool geometry_node_collect(mrb_state *mrb, const geometry_quad_tree *tree, int32_t index,
                                  const geometry_rect *probe, int32_t **hits, int32_t *count, int32_t *capacity)
{
    const geometry_quad_tree_node *node = &tree->nodes[index];
    // True means the walk went well, not that something was hit; false is only for failed
    // allocation.
    if (!geometry_node_overlaps(node, probe)) return true;
    // Each search resumes one slot after the last hit, so a node's slots are scanned once in
    // total.
    for (int32_t slot = geometry_node_next_hit(mrb, tree, node, node->first_slot, probe); slot >= 0;
         slot = geometry_node_next_hit(mrb, tree, node, slot + 1, probe)) {
        if (!geometry_hits_push(hits, count, capacity, tree->slot_rect[slot])) return false;
    }
    for (int i = 0; i < 4; i++) {
        if (node->children[i] < 0) continue;
        if (!geometry_node_collect(mrb, tree, node->children[i], probe, hits, count, capacity)) return false;
    }
    return true;
}

// Hits are added after whatever the buffer already holds, so a caller wanting one probe's hits
// resets the count first.
bool geometry_quad_tree_collect(mrb_state *mrb, const geometry_quad_tree *tree, const geometry_rect *probe,
                                int32_t **hits, int32_t *hit_count, int32_t *hit_capacity)
{
    if (tree->node_count == 0) return true;
    return geometry_node_collect(mrb, tree, 0, probe, hits, hit_count, hit_capacity);
}

// ---- reading lists ----

static mrb_value geometry_list_field(mrb_state *mrb, mrb_value v, bool is_hash, mrb_sym key)
{
    if (is_hash) return mrb_hash_get(mrb, v, mrb_symbol_value(key));
    return mrb_funcall_argv(mrb, v, key, 0, nullptr);
}

// The flags are separate from the values because a key may be present with a nil value, which must
// not fall back to a lookup.
struct geometry_xywh_walk {
    mrb_value values[4];
    bool found[4];
};

static int geometry_xywh_entry(mrb_state *mrb, mrb_value key, mrb_value val, void *data)
{
    // Keys of other types are skipped, since only a symbol value can be unpacked by mrb_symbol.
    // Returning 0 keeps the iteration going.
    if (!mrb_symbol_p(key)) return 0;
    geometry_xywh_walk *walk = (geometry_xywh_walk *)data;
    mrb_sym sym = mrb_symbol(key);
    int slot = sym == geometry_sym.x ? 0 : sym == geometry_sym.y ? 1 : sym == geometry_sym.w ? 2 : sym == geometry_sym.h ? 3 : -1;
    if (slot >= 0) {
        walk->values[slot] = val;
        walk->found[slot] = true;
    }
    return 0;
}

// x, y, w and h of a rect Hash. A small Hash is walked once instead of being searched four
// times (its entries are a plain list); a key it lacks is read by lookup, so the Hash's default
// still answers for it.
static void geometry_hash_xywh(mrb_state *mrb, mrb_value hash, mrb_value out[4])
{
    static const int walk_limit = 8;
    const mrb_sym keys[4] = {geometry_sym.x, geometry_sym.y, geometry_sym.w, geometry_sym.h};
    geometry_xywh_walk walk;
    // Only the flags are cleared; an entry of values is read only once its flag is set.
    for (int i = 0; i < 4; i++) walk.found[i] = false;
    // A Hash with more than 8 entries skips the walk, leaving all flags false, so all four keys
    // are looked up below.
    if (mrb_hash_size(mrb, hash) <= walk_limit) mrb_hash_foreach(mrb, mrb_hash_ptr(hash), geometry_xywh_entry, &walk);
    for (int i = 0; i < 4; i++) out[i] = walk.found[i] ? walk.values[i] : mrb_hash_get(mrb, hash, mrb_symbol_value(keys[i]));
}

// Reads every element of `ary` (through the mapping) into list->items. Ruby calls may raise:
// the caller owns list->items and frees it either way.
static bool geometry_rect_list_from_array_using(mrb_state *mrb, mrb_value ary, geometry_using u,
                                                geometry_rect_list *list)
{
    mrb_int count = RARRAY_LEN(ary);
    list->count = 0;
    // Room for at least one rect is requested, so an empty Array does not depend on what a
    // zero-size allocation returns.
    list->items = (geometry_rect *)SDL_malloc((size_t)(count ? count : 1) * sizeof(geometry_rect));
    if (!list->items) return false;
    int arena = mrb_gc_arena_save(mrb);
    // The mapping and the accessors can run Ruby code, so the current length is checked and the
    // element pointer fetched anew on every pass.
    for (mrb_int i = 0; i < count && i < RARRAY_LEN(ary); i++) {
        mrb_value element = RARRAY_PTR(ary)[i];
        mrb_value v = geometry_map_value(mrb, element, u);
        geometry_rect *r = &list->items[list->count];
        // Keeps the original element, not the mapped value, so results and block arguments are the
        // caller's own objects. The garbage collector does not scan this memory; the Array must
        // keep the element alive.
        r->value = element;
        mrb_value xywh[4];
        if (mrb_hash_p(v)) {
            geometry_hash_xywh(mrb, v, xywh);
        } else {
            xywh[0] = geometry_list_field(mrb, v, false, geometry_sym.x);
            xywh[1] = geometry_list_field(mrb, v, false, geometry_sym.y);
            xywh[2] = geometry_list_field(mrb, v, false, geometry_sym.w);
            xywh[3] = geometry_list_field(mrb, v, false, geometry_sym.h);
        }
        r->x = geometry_number_to_float(xywh[0], nullptr);
        r->y = geometry_number_to_float(xywh[1], nullptr);
        r->w = geometry_number_to_float(xywh[2], nullptr);
        r->h = geometry_number_to_float(xywh[3], nullptr);
        // Counted only after all four fields are read, so an exception midway leaves no
        // half-filled rect in the count.
        list->count++;
        // Drops the temporary objects of this element, so a long list does not fill the arena.
        mrb_gc_arena_restore(mrb, arena);
    }
    return true;
}

// ---- one protected native call ----

static void geometry_collide_call_free(geometry_collide_call *call)
{
    // Runs even when preparation stopped before the tree was built, so the call must start out
    // zeroed.
    geometry_quad_tree_free(&call->tree);
    SDL_free(call->tree_list.items);
    // With same_list both lists hold the same items pointer, which must be freed only once.
    if (!call->same_list) SDL_free(call->probes.items);
    SDL_free(call->hits);
}

static bool geometry_collide_prepare(mrb_state *mrb, geometry_collide_call *call)
{
    if (!geometry_rect_list_from_array_using(mrb, call->tree_ary, call->u, &call->tree_list)) return false;
    if (call->same_list) {
        // Copies the struct but shares its items, so the elements are read and mapped only once.
        call->probes = call->tree_list;
    } else if (!geometry_rect_list_from_array_using(mrb, call->probes_ary, call->u, &call->probes)) {
        return false;
    }
    // With nothing to compare, the tree keeps zero nodes and this still returns true. That leaves
    // false to mean only a failed allocation.
    if (call->tree_list.count == 0 || call->probes.count == 0) return true;
    return geometry_quad_tree_build(&call->tree, &call->tree_list);
}

// The hits are found first and the Hash is made afterwards, sized for them: the interpreter's
// table compares keys with eql? on every probe collision, and a Hash grown one insert at a time
// from empty runs crowded (and rehashes every key at each growth) on its way to 1,000 rects.
mrb_value geometry_collide_lists_body(mrb_state *mrb, void *data)
{
    geometry_collide_call *call = (geometry_collide_call *)data;
    if (!geometry_collide_prepare(mrb, call)) {
        // Only a flag is set here; geometry_collide_run raises the error after the memory is
        // freed.
        call->out_of_memory = true;
        return mrb_nil_value();
    }
    if (call->tree.node_count == 0) return mrb_nil_value();
    for (int32_t i = 0; i < call->probes.count; i++) {
        int32_t hit = geometry_quad_tree_find_first(mrb, &call->tree, &call->probes.items[i]);
        if (hit < 0) continue;
        // Hits are stored in pairs, probe index then tree index: probe 3 hitting rect 7 appends 3,
        // 7 and raises hit_count by 2.
        if (!geometry_hits_push(&call->hits, &call->hit_count, &call->hit_capacity, i) ||
            !geometry_hits_push(&call->hits, &call->hit_count, &call->hit_capacity, hit)) {
            call->out_of_memory = true;
            return mrb_nil_value();
        }
    }
    // Without hits call->result is left as the caller set it.
    if (call->hit_count == 0) return mrb_nil_value();
    call->result = mrb_hash_new_capa(mrb, call->hit_count * 2);
    // Saved after the Hash is created, so restoring the arena in the loop does not drop the Hash's
    // own protection.
    int arena = mrb_gc_arena_save(mrb);
    for (int32_t k = 0; k + 1 < call->hit_count; k += 2) {
        // Probes that are equal as Hash keys share one entry, and the later one's match replaces
        // the earlier.
        mrb_hash_set(mrb, call->result, call->probes.items[call->hits[k]].value,
                     call->tree_list.items[call->hits[k + 1]].value);
        mrb_gc_arena_restore(mrb, arena);
    }
    return call->result;
}

mrb_value geometry_each_intersect_body(mrb_state *mrb, void *data)
{
    geometry_collide_call *call = (geometry_collide_call *)data;
    if (!geometry_collide_prepare(mrb, call)) {
        call->out_of_memory = true;
        return mrb_nil_value();
    }
    if (call->tree.node_count == 0) return mrb_nil_value();
    int arena = mrb_gc_arena_save(mrb);
    for (int32_t i = 0; i < call->probes.count; i++) {
        const geometry_rect *probe = &call->probes.items[i];
        // Resets the count but keeps the buffer, so later probes reuse its capacity.
        call->hit_count = 0;
        // All hits of a probe are gathered before the first yield, so no walk is in progress while
        // the block runs.
        if (!geometry_quad_tree_collect(mrb, &call->tree, probe, &call->hits, &call->hit_count, &call->hit_capacity)) {
            call->out_of_memory = true;
            return mrb_nil_value();
        }
        for (int32_t k = 0; k < call->hit_count; k++) {
            mrb_value pair[2] = {probe->value, call->tree_list.items[call->hits[k]].value};
            // The block may raise; the protection in geometry_collide_run catches that, so the
            // lists and tree are still freed.
            mrb_yield_argv(mrb, call->block, 2, pair);
            mrb_gc_arena_restore(mrb, arena);
        }
    }
    return mrb_nil_value();
}

// Runs `body` with the call's memory released afterwards, whether it returned or raised.
void geometry_collide_run(mrb_state *mrb, geometry_collide_call *call, mrb_protect_error_func *body)
{
    mrb_bool error = FALSE;
    mrb_value exc = mrb_protect_error(mrb, body, call, &error);
    bool out_of_memory = call->out_of_memory;
    // Must come before both raises, because mrb_exc_raise does not return. The lists, tree and
    // hits cannot be used after this.
    geometry_collide_call_free(call);
    if (error) mrb_exc_raise(mrb, exc);
    // Uses the interpreter's ready-made out-of-memory exception, so no new one has to be
    // allocated. An exception from the body takes precedence.
    if (out_of_memory) mrb_exc_raise(mrb, mrb_obj_value(mrb->nomem_err));
}

// ---- the Ruby quad-tree Hash ----

static mrb_value geometry_node_value(mrb_state *mrb, mrb_value node, mrb_sym key)
{
    return mrb_hash_get(mrb, node, mrb_symbol_value(key));
}

static void geometry_check_hash_depth(mrb_state *mrb, int depth, const char *name)
{
    // A Hash node can contain itself, directly or through a descendant; without this limit the
    // recursion would exhaust the native stack.
    if (depth <= GEOMETRY_QUAD_TREE_HASH_MAX_DEPTH) return;
    char message[1024];
    snprintf(message, sizeof message,
             "* ERROR: ~Geometry::%s~\nThe quad tree is nested deeper than %d levels "
             "(is a node its own descendant?).\n",
             name, (int)GEOMETRY_QUAD_TREE_HASH_MAX_DEPTH);
    // Raises an ArgumentError and does not return, so the searches need no result to check.
    mrb_raise(mrb, E_ARGUMENT_ERROR, message);
}

static const mrb_sym *geometry_hash_child_keys()
{
    // The array is shared and refilled on every call. A recursive search rewrites it while its
    // caller still holds the pointer, which is harmless because the same symbols go into the same
    // places.
    static mrb_sym keys[4];
    keys[0] = geometry_sym.top_left;
    keys[1] = geometry_sym.top_right;
    keys[2] = geometry_sym.bottom_left;
    keys[3] = geometry_sym.bottom_right;
    return keys;
}

mrb_value geometry_quad_tree_hash_find(mrb_state *mrb, mrb_value rect, mrb_value node, mrb_value tolerance,
                                              int depth)
{
    // An absent child normally reads as nil, so this is also what ends the recursion below a leaf.
    if (mrb_nil_p(rect) || mrb_nil_p(node)) return mrb_nil_value();
    geometry_check_hash_depth(mrb, depth, "find_intersect_rect_quad_tree");
    // Raises a TypeError for a node that is neither nil nor a Hash.
    node = mrb_ensure_hash_type(mrb, node);
    mrb_value box = geometry_node_value(mrb, node, geometry_sym.bounding_box);
    // A miss on the bounding box skips the node's rects and its whole subtree, so a rect lying
    // outside its node's box may not be found.
    if (!geometry_intersect_rect_objects(mrb, rect, box, tolerance)) return mrb_nil_value();
    geometry_using none = geometry_using_from_value(mrb_nil_value());
    mrb_value rects = geometry_node_value(mrb, node, geometry_sym.rects);
    if (!mrb_nil_p(rects)) {
        mrb_value hit = geometry_find_intersect_rect_in_list(mrb, rect, rects, tolerance, none);
        // The node's own rects come before its children, and the first hit ends the search at
        // every level above.
        if (!mrb_nil_p(hit)) return hit;
    }
    const mrb_sym *keys = geometry_hash_child_keys();
    for (int i = 0; i < 4; i++) {
        mrb_value child = geometry_node_value(mrb, node, keys[i]);
        mrb_value hit = geometry_quad_tree_hash_find(mrb, rect, child, tolerance, depth + 1);
        if (!mrb_nil_p(hit)) return hit;
    }
    return mrb_nil_value();
}

void geometry_quad_tree_hash_find_all(mrb_state *mrb, mrb_value rect, mrb_value node, mrb_value tolerance,
                                             mrb_value result, int depth)
{
    // A nil rect or node adds nothing and leaves `result` as it was.
    if (mrb_nil_p(rect) || mrb_nil_p(node)) return;
    geometry_check_hash_depth(mrb, depth, "find_all_intersect_rect_quad_tree");
    node = mrb_ensure_hash_type(mrb, node);
    mrb_value box = geometry_node_value(mrb, node, geometry_sym.bounding_box);
    if (!geometry_intersect_rect_objects(mrb, rect, box, tolerance)) return;
    geometry_using none = geometry_using_from_value(mrb_nil_value());
    // Unlike the single search, a hit here does not stop anything: the node's matches are added
    // first, then those of its children in key order.
    geometry_find_all_intersect_rect_into(mrb, rect, geometry_node_value(mrb, node, geometry_sym.rects),
                                          tolerance, none, result);
    const mrb_sym *keys = geometry_hash_child_keys();
    for (int i = 0; i < 4; i++) {
        // Each child's temporaries are released before the next is visited, so the arena use does
        // not add up across siblings.
        int arena = mrb_gc_arena_save(mrb);
        geometry_quad_tree_hash_find_all(mrb, rect, geometry_node_value(mrb, node, keys[i]), tolerance, result,
                                         depth + 1);
        mrb_gc_arena_restore(mrb, arena);
    }
}
