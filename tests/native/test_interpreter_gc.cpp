// The collector and the mutations that drop references. A store into a marked (or old) Array,
// Hash or object keeps the stored value alive through the collection under way; a container
// that drops what it was given and takes new objects, round after round (the outputs arrays,
// cleared and refilled every tick), once kept every object it was ever given, because the
// incremental mark never caught up. A mutation that drops a reference now marks the container
// again as a whole instead. Counted here by the interpreter's own count of live objects.
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/array.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/variable.h>

#include <string>

#include "test_support.h"

namespace {

struct gc_churn_case {
    const char *name;
    const char *container;   // the expression that makes the container
    const char *step;        // def step(c) ...: c drops what it holds and takes 5,000 new Hashes
};

const gc_churn_case gc_churn_cases[] = {
    {"Array#clear", "[]", "c.clear; 5000.times { |i| c << { x: i } }"},
    {"Array#pop", "[]", "c.pop while c.size > 0; 5000.times { |i| c << { x: i } }"},
    {"Array#shift(n)", "[]", "5000.times { |i| c << { x: i } }; c.shift(5000)"},
    {"Array#shift", "[]", "c.shift while c.size > 0; 5000.times { |i| c.push({ x: i }) }"},
    {"Array#delete_if", "[]", "c.delete_if { true }; 5000.times { |i| c << { x: i } }"},
    {"Array#[]= replacing", "Array.new(5000)", "5000.times { |i| c[i] = { x: i } }"},
    {"Array#map!", "Array.new(5000) { {} }", "c.map! { |h| { x: 1 } }"},
    {"Hash#clear", "{}", "c.clear; 5000.times { |i| c[i] = { x: i } }"},
    {"Hash#delete", "{}", "c.keys.each { |k| c.delete(k) }; 5000.times { |i| c[i] = { x: i } }"},
    {"Hash#[]= replacing", "{}", "5000.times { |i| c[i] = { x: i } }"},
    {"instance variable replaced", "Object.new", "c.instance_variable_set(:@a, Array.new(5000) { |i| { x: i } })"},
};

// The most objects alive at once over `rounds` calls of the case's step (each one a tick's
// worth: 5,000 new Hashes, the previous round's dropped).
size_t gc_peak_live(const gc_churn_case &c, int rounds)
{
    mrb_state *mrb = mrb_open();
    std::string setup = std::string("def step(c)\n") + c.step + "\nend\n$container = " + c.container + "\n";
    mrb_load_string(mrb, setup.c_str());
    EXPECT_EQ(mrb->exc, nullptr) << c.name;
    mrb_value container = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$container"));
    size_t peak = 0;
    for (int r = 0; r < rounds && !mrb->exc; r++) {
        int ai = mrb_gc_arena_save(mrb);
        mrb_funcall(mrb, mrb_top_self(mrb), "step", 1, container);
        mrb_gc_arena_restore(mrb, ai);
        if (mrb->gc.live > peak) peak = mrb->gc.live;
    }
    EXPECT_EQ(mrb->exc, nullptr) << c.name;
    mrb_close(mrb);
    return peak;
}

}  // namespace

TEST(InterpreterGc, ObjectsAContainerDropsAreCollected)
{
    // 60 rounds of 5,000 Hashes: everything kept would be 300,000 objects; what is alive at a
    // time is one or two rounds' worth plus the garbage the collector lets build up between
    // collections (about 40,000).
    for (const gc_churn_case &c : gc_churn_cases) EXPECT_LT(gc_peak_live(c, 60), 100000u) << c.name;
}

TEST(InterpreterGc, HashReplaceIntoAnOldHashKeepsTheValuesItWasGiven)
{
    mrb_state *mrb = mrb_open();
    mrb_load_string(mrb, "$holders = Array.new(50) { {} }");
    ASSERT_EQ(mrb->exc, nullptr);
    mrb_full_gc(mrb);   // the holders are old now
    mrb_load_string(mrb, "$holders.each_with_index { |h, i| h.replace({ v: \"value number #{i}\" }) }");
    ASSERT_EQ(mrb->exc, nullptr);
    mrb_incremental_gc(mrb);   // a minor collection: it visits old objects only when told to
    mrb_value holders = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$holders"));
    mrb_value key = mrb_symbol_value(mrb_intern_lit(mrb, "v"));
    int dead = 0;
    for (mrb_int i = 0; i < RARRAY_LEN(holders); i++) {
        mrb_value v = mrb_hash_get(mrb, RARRAY_PTR(holders)[i], key);
        if (!mrb_immediate_p(v) && mrb_object_dead_p(mrb, mrb_basic_ptr(v))) dead++;
    }
    EXPECT_EQ(dead, 0);
    // (Reading a freed value could crash the test instead of failing it.)
    if (dead == 0) {
        EXPECT_EQ(test_ruby_eval(mrb, "$holders.each_with_index.all? { |h, i| h[:v] == \"value number #{i}\" }"), "true");
    }
    mrb_close(mrb);
}
