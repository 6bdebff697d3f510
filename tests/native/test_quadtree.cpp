// The native quad tree behind find_collisions and each_intersect_rect, and the searches of the
// Ruby quad-tree Hash.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>

#include "geometry/quadtree.h"
#include "test_geometry_vm.h"

namespace {

// Opens the VM with a short Ruby prelude that the tests share. Ruby definitions made by one eval
// stay visible to later evals in the same test, which is why tables can use helpers and constants
// set up beforehand.
class QuadTree : public GeometryVmTest {
protected:
    void SetUp() override
    {
        // r builds a rect Hash with an optional id, ids reduces element pairs to id pairs, and
        // yields collects what each_intersect_rect passes to its block, in yield order. Results
        // are compared as inspected text, so ids keep the expected strings short.
        open_vm(R"RB(
            G = Loom::Geometry
            def r(x, y, w, h, id = nil); { x: x, y: y, w: w, h: h, id: id }; end
            def ids(pairs); pairs.map { |a, b| [a[:id], b[:id]] }; end
            def yields(*args, **kw)
              out = []
              G.each_intersect_rect(*args, **kw) { |a, b| out << [a, b] }
              out
            end
        )RB");
    }
};

// The answer is a Hash from a probe rect to one rect it hits. With a single list each rect is both
// probe and target, so two overlapping rects give two entries, and a rect does not count as a hit
// on itself. Nil and empty lists give an empty Hash.
TEST_F(QuadTree, FindCollisionsPairsEachRectWithItsFirstHit)
{
    // In the edge cases the first rect ends at x = 10: a neighbour starting at 10 pairs and one at
    // 10.5 does not. With anchor_x 1 the rect at 15 would cover 5 to 15 and overlap, yet the
    // answer is empty.
    const geometry_eval_case cases[] = {
        {"a = r(0, 0, 10, 10, :a); b = r(5, 5, 10, 10, :b); h = G.find_collisions([a, b]); "
         "[h[a][:id], h[b][:id], h.size]", "[:b, :a, 2]"},
        {"a = r(0, 0, 10, 10, :a); G.find_collisions([a], [a])", "{}"},
        // Touching rects pair: the native test is closed and has no tolerance.
        {"a = r(0, 0, 10, 10, :a); b = r(10, 0, 10, 10, :b); G.find_collisions([a], [b]).size", "1"},
        {"a = r(0, 0, 10, 10, :a); b = r(10.5, 0, 10, 10, :b); G.find_collisions([a], [b])", "{}"},
        // Anchors are not read by the native queries.
        {"a = r(0, 0, 10, 10, :a); b = r(15, 0, 10, 10, :b).merge(anchor_x: 1); G.find_collisions([a], [b])", "{}"},
        {"G.find_collisions(nil)", "{}"},
        {"G.find_collisions([])", "{}"},
        {"G.find_collisions([r(0, 0, 1, 1)], [])", "{}"},
        {"G.find_collisions([], [r(0, 0, 1, 1)])", "{}"},
        // The first hit in tree order: a rect held higher in the tree comes before its children.
        {"big = r(0, 0, 100, 100, :big); small = r(1, 1, 2, 2, :small); p = r(1, 1, 1, 1, :p); "
         "G.find_collisions([p], [small, big])[p][:id]", ":big"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

// One list yields each overlap in both directions, while two lists yield only probe then target. A
// single Hash is accepted in place of a list. Repeats count by slot: a target listed twice is
// yielded twice, but a probe is not paired with its own object however often that object appears.
TEST_F(QuadTree, EachIntersectRectYieldsOrderedPairs)
{
    const geometry_eval_case cases[] = {
        {"a = r(0, 0, 10, 10, :a); b = r(5, 5, 10, 10, :b); ids(yields([a, b]))", "[[:a, :b], [:b, :a]]"},
        {"a = r(0, 0, 10, 10, :a); b = r(5, 5, 10, 10, :b); ids(yields([a], [b]))", "[[:a, :b]]"},
        {"a = r(0, 0, 10, 10, :a); b = r(5, 5, 10, 10, :b); ids(yields(a, b))", "[[:a, :b]]"},
        {"a = r(0, 0, 10, 10, :a); b = r(5, 5, 10, 10, :b); ids(yields(a, [b]))", "[[:a, :b]]"},
        {"a = r(0, 0, 10, 10, :a); ids(yields(a))", "[]"},
        {"ids(yields([], [r(0, 0, 1, 1)]))", "[]"},
        {"a = r(0, 0, 10, 10, :a); ids(yields([a], [a, a]))", "[]"},     // never with its own element
        {"a = r(0, 0, 10, 10, :a); b = r(0, 0, 10, 10, :b); ids(yields([a], [b, b]))", "[[:a, :b], [:a, :b]]"},
        // using maps each element to its rect; the pair holds the elements.
        {"S = Struct.new(:box, :id); a = S.new(r(0, 0, 10, 10), :a); b = S.new(r(5, 5, 1, 1), :b); "
         "yields([a], [b], nil, using: :box).map { |p, q| [p.id, q.id] }", "[[:a, :b]]"},
        {"S2 = Struct.new(:box, :id); a = S2.new(r(0, 0, 10, 10), :a); b = S2.new(r(50, 5, 1, 1), :b); "
         "yields([a], [b], using: ->(o) { o.box }).size", "0"},
        {"G.each_intersect_rect([r(0, 0, 1, 1)]) { }", "nil"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    const char *block_error =
        "ArgumentError: * ERROR: ~Geometry::each_intersect_rect~\nThis function requires an implicit block to be "
        "provided (the block is invoked for each intersection found).";
    // The missing block is reported even when both lists are empty, so the block check must come
    // before a shortcut for empty input.
    EXPECT_EQ(eval("G.each_intersect_rect([r(0, 0, 1, 1)])"), block_error);
    EXPECT_EQ(eval("G.each_intersect_rect([], [])"), block_error);
}

// Covers a raise inside the block, an element that is not a rect and a surplus argument. The last
// call uses the same VM and must still answer normally, so an error may not leave the native query
// in a state that spoils later ones.
TEST_F(QuadTree, RubyErrorsPropagateAndTheCallCanBeRepeated)
{
    EXPECT_EQ(eval("G.each_intersect_rect([r(0, 0, 10, 10)], [r(1, 1, 1, 1)]) { raise 'boom' }"),
              "RuntimeError: boom");
    // rfind with position 0 tests for a prefix, which pins the error class without fixing the rest
    // of the message.
    EXPECT_EQ(eval("G.each_intersect_rect([Object.new], [r(1, 1, 1, 1)]) { }").rfind("NoMethodError", 0), 0u);
    EXPECT_EQ(eval("G.find_collisions([r(0, 0, 1, 1)], [r(0, 0, 1, 1)], 3)").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(eval("ids(yields([r(0, 0, 10, 10, :a)], [r(1, 1, 1, 1, :b)]))"), "[[:a, :b]]");
}

// The 40 rects in each list overlap all 40 in the other, so the query goes on for 1,600 pairs
// after the first yield has emptied both arrays, with a collection at each step. Only three pairs
// are recorded, and their long ids show that the Hashes are still whole. The final 0 confirms that
// the block really cleared the caller's list.
TEST_F(QuadTree, BlockThatEmptiesTheListsStillSeesWholeElements)
{
    // Every element is only reachable through the lists, which the block empties and then
    // collects garbage; the native must keep yielding intact elements.
    EXPECT_EQ(eval(R"RB(
        rects = (0...40).map { |i| { x: i, y: 0, w: 100, h: 100, id: "p#{i}" * 4 } }
        others = (0...40).map { |i| { x: i, y: 0, w: 100, h: 100, id: "o#{i}" * 4 } }
        seen = []
        G.each_intersect_rect(rects, others) do |a, b|
          rects.clear; others.clear; GC.start
          seen << a[:id] + b[:id] if seen.size < 3
        end
        [seen, rects.size]
    )RB"), "[[\"p0p0p0p0o0o0o0o0\", \"p0p0p0p0o1o1o1o1\", \"p0p0p0p0o2o2o2o2\"], 0]");
}

// Three identical points each meet the other two, giving 6 ordered pairs. A NaN x does not rule
// out an overlap, but y still decides: :n meets :m at y 0 and misses :far at y 30. An infinite
// width reaches the rect at 3, whereas a rect at minus infinity with width 1 ends before it.
TEST_F(QuadTree, DegenerateRectsEndDescentAtTheDepthLimit)
{
    // NaN, infinite and zero-size rects fit every child; the calls must still end.
    const geometry_eval_case cases[] = {
        {"z = (0...3).map { |i| r(5, 5, 0, 0, i) }; yields(z).size", "6"},
        {"n = [r(Float::NAN, 0, 1, 1, :n), r(3, 0, 1, 1, :m), r(3, 30, 1, 1, :far)]; ids(yields(n)).sort_by(&:to_s)",
         "[[:m, :n], [:n, :m]]"},
        {"i = [r(0, 0, Float::INFINITY, 10, :i), r(3, 3, 1, 1, :m)]; ids(yields(i)).sort_by(&:to_s)",
         "[[:i, :m], [:m, :i]]"},
        {"i = [r(-Float::INFINITY, 0, 1, 1, :i), r(3, 3, 1, 1, :m)]; yields(i).size", "0"},
        {"G.find_collisions([r(Float::NAN, Float::NAN, 0, 0, :a), r(0, 0, 0, 0, :b)]).size", "2"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;

    // Calls the C interface directly to inspect the depth. Two hundred equal points cannot be
    // separated by splitting, and the NaN and infinite rects are added to the same build.
    std::vector<geometry_rect> items;
    for (int i = 0; i < 200; i++) items.push_back({mrb_fixnum_value(i), 7.0f, 7.0f, 0.0f, 0.0f});
    items.push_back({mrb_fixnum_value(-1), NAN, NAN, 1.0f, 1.0f});
    items.push_back({mrb_fixnum_value(-2), 0.0f, 0.0f, INFINITY, INFINITY});
    // The list only points into the vector's storage, so items must not grow or go away while the
    // list is in use.
    geometry_rect_list list = {items.data(), (int32_t)items.size()};
    geometry_quad_tree tree;
    ASSERT_TRUE(geometry_quad_tree_build(&tree, &list));
    EXPECT_LE(geometry_quad_tree_depth(&tree), (int32_t)GEOMETRY_QUAD_TREE_MAX_DEPTH);
    // The lower bound shows that the points really were pushed down, so the limit above is tested
    // by a deep tree and not by one that never split.
    EXPECT_GT(geometry_quad_tree_depth(&tree), 10);
    geometry_quad_tree_free(&tree);
}

// ---- property: each_intersect_rect yields exactly the brute-force pairs ----

struct property_rect {
    // Stands for object identity: two rects with equal coordinates but different ids are different
    // Ruby objects.
    int id;
    float x, y, w, h;
};

// Draws a multiple of 0.25 with both ends included. For lo = 0 and hi = 60 the integer range is 0
// to 240, and a draw of 7 gives 1.75.
static float property_value(std::mt19937 &gen, float lo, float hi)
{
    // Quarter steps are exact in single precision and survive the interpreter's float boxing.
    std::uniform_int_distribution<int> d((int)(lo * 4), (int)(hi * 4));
    return (float)d(gen) / 4.0f;
}

// A list of distinct rects of every awkward kind; slots may repeat one object.
static std::vector<property_rect> property_rects(std::mt19937 &gen, int count, int first_id)
{
    std::vector<property_rect> out;
    // Kinds 0 to 3 are the special shapes and 4 to 9 take the default branch, so about six rects
    // in ten are ordinary ones in the shared area, where overlaps are likely.
    std::uniform_int_distribution<int> kind(0, 9);
    for (int i = 0; i < count; i++) {
        property_rect r = {first_id + i, 0, 0, 0, 0};
        switch (kind(gen)) {
        case 0: // negative
            // Braced initialisers are evaluated left to right, so the draws happen in a fixed
            // order and a seed repeats the same rects with the same standard library.
            r = {r.id, property_value(gen, -400, -1), property_value(gen, -400, -1), property_value(gen, 0, 80),
                 property_value(gen, 0, 80)};
            break;
        case 1: // far off
            r = {r.id, property_value(gen, 1000000, 1000100), property_value(gen, -1000100, -1000000),
                 property_value(gen, 0, 150), property_value(gen, 0, 150)};
            break;
        case 2: // zero size
            r = {r.id, property_value(gen, -100, 300), property_value(gen, -100, 300), 0, 0};
            break;
        case 3: // equal to the previous rect, but a different object
            // The first rect has no predecessor to copy, so it falls through to the ordinary kind.
            if (!out.empty()) {
                r = out.back();
                // The copy brings the old id along. Without a new one the brute force would take
                // the two rects for one object and skip their pair.
                r.id = first_id + i;
                break;
            }
            [[fallthrough]];
        default:
            r = {r.id, property_value(gen, -100, 400), property_value(gen, -100, 400), property_value(gen, 0, 60),
                 property_value(gen, 0, 60)};
            break;
        }
        out.push_back(r);
    }
    return out;
}

// The brute force uses the native overlap predicate itself, so the property compares which pairs
// are found. The fixed cases above are what pin down the touching and gap rules.
static bool property_overlap(const property_rect &a, const property_rect &b)
{
    return geometry_native_overlap(a.x, a.y, a.w, a.h, b.x, b.y, b.w, b.h);
}

// Each slot of the Ruby list refers to one of `objects`; some slots repeat an object.
static std::vector<int> property_slots(std::mt19937 &gen, int object_count)
{
    // Each object gets one slot, plus a second with a chance of one in eight, so the list has
    // between one and two slots per object. Shuffling then separates the repeats and breaks up the
    // order in which the rects were made.
    std::vector<int> slots;
    std::uniform_int_distribution<int> repeat(0, 7);
    for (int i = 0; i < object_count; i++) {
        slots.push_back(i);
        if (repeat(gen) == 0) slots.push_back(i);    // the same object twice in the list
    }
    std::shuffle(slots.begin(), slots.end(), gen);
    return slots;
}

// Builds each Hash once and then fills the list by slot. Slots [2, 0, 2] therefore hold the same
// Hash at both ends, which the query must treat as one object; building a Hash per slot would turn
// the repeat into two equal but distinct ones.
static mrb_value property_ruby_list(mrb_state *mrb, const std::vector<property_rect> &objects,
                                    const std::vector<int> &slots)
{
    mrb_value hashes = mrb_ary_new(mrb);
    for (const auto &r : objects) {
        mrb_value h = mrb_hash_new(mrb);
        mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "x")), mrb_float_value(mrb, r.x));
        mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "y")), mrb_float_value(mrb, r.y));
        mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "w")), mrb_float_value(mrb, r.w));
        mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "h")), mrb_float_value(mrb, r.h));
        mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "id")), mrb_fixnum_value(r.id));
        mrb_ary_push(mrb, hashes, h);
    }
    mrb_value list = mrb_ary_new(mrb);
    // Stores a reference to the existing Hash, not a copy.
    for (int s : slots) mrb_ary_push(mrb, list, mrb_ary_ref(mrb, hashes, s));
    return list;
}

// Tests each probe slot against each tree slot. Pairs are collected per slot, so a probe listed
// twice that hits one target adds the same id pair twice, and the query has to yield it twice as
// well.
static std::vector<std::pair<int, int>> property_brute_force(const std::vector<property_rect> &probe_objects,
                                                             const std::vector<int> &probe_slots,
                                                             const std::vector<property_rect> &tree_objects,
                                                             const std::vector<int> &tree_slots)
{
    std::vector<std::pair<int, int>> pairs;
    for (int p : probe_slots) {
        for (int t : tree_slots) {
            const property_rect &a = probe_objects[p], &b = tree_objects[t];
            // Ids stand in for object identity. The two-list case numbers its lists from 0 and
            // from 10000, so this skip only takes effect when a list is compared with itself.
            if (a.id == b.id) continue;   // the same object
            if (property_overlap(a, b)) pairs.push_back({a.id, b.id});
        }
    }
    // Sorting drops the visiting order but keeps repeats, so comparing with the yielded pairs also
    // checks how often each one occurs.
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// Runs the query from Ruby and returns its id pairs in the same sorted form as
// property_brute_force. With one_list set, $others is still assigned but the Ruby code does not
// pass it.
static std::vector<std::pair<int, int>> property_yielded(mrb_state *mrb, mrb_value probes, mrb_value others,
                                                         bool one_list)
{
    // The lists are handed over as globals, which also keeps them reachable for the collector
    // while the script runs.
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$probes"), probes);
    mrb_gv_set(mrb, mrb_intern_lit(mrb, "$others"), others);
    const char *code = one_list
        ? "out = []; Loom::Geometry.each_intersect_rect($probes) { |a, b| out << a[:id] << b[:id] }; out"
        : "out = []; Loom::Geometry.each_intersect_rect($probes, $others) { |a, b| out << a[:id] << b[:id] }; out";
    mrb_value out = mrb_load_string(mrb, code);
    // A fatal ASSERT needs a function returning void, so this one is only EXPECT.
    EXPECT_EQ(mrb->exc, nullptr);
    std::vector<std::pair<int, int>> pairs;
    // The block appends two ids per pair to one flat array, hence the step of two: [1, 10002, 4,
    // 10000] becomes (1, 10002) and (4, 10000).
    for (mrb_int i = 0; i + 1 < RARRAY_LEN(out); i += 2)
        pairs.push_back({(int)mrb_integer(mrb_ary_ref(mrb, out, i)), (int)mrb_integer(mrb_ary_ref(mrb, out, i + 1))});
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

// The sets grow with the seed, from 67 probe and 85 tree objects at seed 1 to 144 and 140 at seed
// 12. The seed is part of the failure message, so a failing set can be generated again.
TEST_F(QuadTree, EachIntersectRectMatchesBruteForceOnSeededSets)
{
    for (unsigned seed = 1; seed <= 12; seed++) {
        std::mt19937 gen(seed);
        // Objects created from C stay in the GC arena until it is restored, so each round gives
        // back its own at the end and they do not pile up over the twelve seeds.
        int arena = mrb_gc_arena_save(mrb);
        auto probe_objects = property_rects(gen, 60 + (int)seed * 7, 0);
        auto tree_objects = property_rects(gen, 80 + (int)seed * 5, 10000);
        auto probe_slots = property_slots(gen, (int)probe_objects.size());
        auto tree_slots = property_slots(gen, (int)tree_objects.size());
        mrb_value probes = property_ruby_list(mrb, probe_objects, probe_slots);
        mrb_value others = property_ruby_list(mrb, tree_objects, tree_slots);

        auto expected = property_brute_force(probe_objects, probe_slots, tree_objects, tree_slots);
        // Guards against a seed without overlaps, for which the comparison below would hold even
        // if nothing were ever yielded.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(property_yielded(mrb, probes, others, false), expected) << "two lists, seed " << seed;

        // Comparing the list with itself exercises the identity skip and the repeated slots
        // together.
        auto expected_one = property_brute_force(probe_objects, probe_slots, probe_objects, probe_slots);
        EXPECT_EQ(property_yielded(mrb, probes, probes, true), expected_one) << "one list, seed " << seed;

        // find_collisions answers exactly the probes that overlap something, each with a true hit.
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$probes"), probes);
        mrb_gv_set(mrb, mrb_intern_lit(mrb, "$others"), others);
        // The Hash keeps one entry per probe object, so a probe listed twice appears once here
        // although each_intersect_rect yields for both slots.
        mrb_value found = mrb_load_string(mrb,
            "h = Loom::Geometry.find_collisions($probes, $others); h.map { |k, v| [k[:id], v[:id]] }");
        ASSERT_EQ(mrb->exc, nullptr);
        std::vector<int> with_hits;
        for (const auto &p : expected) with_hits.push_back(p.first);
        // unique only removes neighbours, which is enough because expected is sorted by probe id
        // first.
        with_hits.erase(std::unique(with_hits.begin(), with_hits.end()), with_hits.end());
        std::vector<int> keys;
        for (mrb_int i = 0; i < RARRAY_LEN(found); i++) {
            mrb_value pair = mrb_ary_ref(mrb, found, i);
            int k = (int)mrb_integer(mrb_ary_ref(mrb, pair, 0)), v = (int)mrb_integer(mrb_ary_ref(mrb, pair, 1));
            keys.push_back(k);
            // Only membership is checked, since which hit comes first depends on the tree's order.
            // The binary search relies on expected being sorted.
            EXPECT_TRUE(std::binary_search(expected.begin(), expected.end(), std::make_pair(k, v))) << k << "," << v;
        }
        std::sort(keys.begin(), keys.end());
        EXPECT_EQ(keys, with_hits) << "seed " << seed;
        mrb_gc_arena_restore(mrb, arena);
    }
}

// ---- the Ruby quad-tree Hash ----

TEST_F(QuadTree, HashTreeSearches)
{
    // node merges its keyword arguments into the Hash, so children sit beside :bounding_box and
    // :rects under names such as :top_right. TREE holds P in the root, Q in the upper right
    // quarter and S in the lower left one, where S also lies inside P.
    eval(R"RB(
        def node(x, y, w, h, rects = [], **children)
          { bounding_box: { x: x, y: y, w: w, h: h }, rects: rects }.merge(children)
        end
        P = r(0, 0, 10, 10, :p)
        Q = r(60, 60, 5, 5, :q)
        S = r(2, 2, 2, 2, :s)
        TREE = node(0, 0, 100, 100, [P], top_right: node(50, 50, 50, 50, [Q]),
                    bottom_left: node(0, 0, 50, 50, [S]))
    )RB");
    // The single search may answer the probe itself, as with P in its own node, while the find_all
    // form leaves the probe out. The rect at 3, 3 overlaps both P and S, so it shows that a node's
    // own rects come before its children. Nil probes, nil trees and nodes without :rects give an
    // empty answer and not an error.
    const geometry_eval_case cases[] = {
        {"G.find_intersect_rect_quad_tree(P, node(0, 0, 10, 10, [P]))[:id]", ":p"},
        {"G.find_all_intersect_rect_quad_tree(P, node(0, 0, 10, 10, [P]))", "[]"},
        {"G.find_intersect_rect_quad_tree(r(61, 61, 1, 1), TREE)[:id]", ":q"},
        {"G.find_intersect_rect_quadtree(r(3, 3, 1, 1), TREE)[:id]", ":p"},     // the node's own rects first
        {"G.find_all_intersect_rect_quad_tree(r(3, 3, 1, 1), TREE).map { |e| e[:id] }", "[:p, :s]"},
        {"G.find_all_intersect_rect_quadtree(P, TREE).map { |e| e[:id] }", "[:s]"},
        {"G.find_intersect_rect_quad_tree(r(200, 200, 1, 1), TREE)", "nil"},
        {"G.find_intersect_rect_quad_tree(nil, TREE)", "nil"},
        {"G.find_intersect_rect_quad_tree(P, nil)", "nil"},
        {"G.find_all_intersect_rect_quad_tree(P, nil)", "[]"},
        {"G.find_intersect_rect_quad_tree(r(1, 1, 1, 1), { bounding_box: { x: 0, y: 0, w: 0, h: 0 } })", "nil"},
        {"G.find_intersect_rect_quad_tree(r(-1, -1, 2, 2), node(0, 0, 0, 0, []), -1)", "nil"},
        {"G.find_intersect_rect_quad_tree(r(10, 10, 2, 2), node(0, 0, 20, 20, [r(11, 11, 1, 1, :t)]), 0)[:id]", ":t"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
    std::string bad_box = eval("G.find_intersect_rect_quad_tree(P, { bounding_box: { x: 0 } })");
    // An incomplete bounding box is reported under the name of intersect_rect?, so the message
    // does not mention the search that was called.
    EXPECT_EQ(bad_box.rfind("ArgumentError: * ERROR: ~Geometry::intersect_rect?~\n", 0), 0u) << bad_box;
    EXPECT_EQ(eval("G.find_intersect_rect_quad_tree(P, 5)").rfind("TypeError", 0), 0u);
    // A node that is its own child ends in an error, not a stack overflow.
    std::string cyclic = eval("n = node(0, 0, 100, 100, []); n[:top_left] = n; G.find_all_intersect_rect_quad_tree(P, n)");
    EXPECT_EQ(cyclic.rfind("ArgumentError: * ERROR: ~Geometry::find_all_intersect_rect_quad_tree~\n", 0), 0u) << cyclic;
}

TEST_F(QuadTree, RubyBuilderFillsTheHashTree)
{
    // The bounding box spans the extremes of the whole list: x from -2 to 20 and y from 0 to 13
    // give w 22 and h 13. An empty list yields a zero box without child keys. In the halving case
    // :top_left starts at y 2, so top means larger y, and the children reach only x = 4, which
    // leaves the strip rect in the root.
    const geometry_eval_case cases[] = {
        {"t = G.quadtree_create([r(1, 2, 3, 4)]); [t.keys, t[:bounding_box]]",
         "[[:bounding_box, :rects, :top_left, :top_right, :bottom_left, :bottom_right], {:x=>1, :y=>2, :w=>3, :h=>4}]"},
        {"a = r(0, 0, 10, 10, :a); t = G.create_quadtree([a]); "
         "[G.find_intersect_rect_quad_tree(a, t)[:id], G.find_all_intersect_rect_quad_tree(a, t)]", "[:a, []]"},
        {"t = G.quad_tree_create([]); [t, G.find_intersect_rect_quad_tree(r(5, 5, 1, 1), t)]",
         "[{:bounding_box=>{:x=>0, :y=>0, :w=>0, :h=>0}, :rects=>[]}, nil]"},
        {"G.quadtree_bounding_box([r(5, 5, 1, 1), r(-2, 3, 1, 10), r(0, 0, 20, 1)])", "{:x=>-2, :y=>0, :w=>22, :h=>13}"},
        // Integer halving: width 5 gives children of width 2; a rect in the strip 4..5 stays put.
        {"t = G.quadtree_create([r(0, 0, 5, 5), r(4, 0, 1, 1, :strip)]); "
         "[t[:top_left][:bounding_box], t[:rects].map { |e| e[:id] }]", "[{:x=>0, :y=>2, :w=>2, :h=>2}, [nil, :strip]]"},
        {"t = G.quadtree_create([r(0, 0, 8, 8), r(4, 4, 3, 3, :in)]); t[:top_right][:rects].map { |e| e[:id] }",
         "[:in]"},
        // Anchors that move a rect outside the box keep it out of the tree.
        {"t = G.quadtree_create([r(0, 0, 10, 10), r(5, 5, 4, 4, :out).merge(anchor_x: 2)]); "
         "t[:rects].size + t[:bottom_left][:rects].size + t[:top_right][:rects].size", "1"},
        // Zero-size rects stop at the depth limit instead of recursing without end.
        {"t = G.quadtree_create([r(0, 0, 16, 16), r(3, 3, 0, 0, :z)]); d = 0; n = t; "
         "while n[:bottom_left] && n[:rects].empty? || n.equal?(t); n = n[:bottom_left]; d += 1; end; "
         "[d <= G::QUADTREE_MAX_DEPTH + 1, G.find_intersect_rect_quad_tree(r(3, 3, 0, 0), t, -0.5)[:id]]",
         "[true, nil]"},
        {"G.inside_rect?(r(0, 0, 10, 10), r(0, 0, 10, 10))", "true"},
        {"G.inside_rect?(r(0, 0, 10, 10), nil)", "nil"},
        {"G.inside_rect?(r(1, 1, 10, 10), r(0, 0, 10, 10))", "false"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

}  // namespace
