// The interpreter's symbol-keyed tables (method tables, instance-variable tables and the method
// cache) must spread short names over their slots. Names of up to five characters are packed
// into the high bits of their symbol id, so a hash that only mixes neighbouring bits sends
// every one of them to the same slot: lookups probe long chains and two methods called in turn
// ("vx" then "vy", a game's usual accessors) evict each other from the method cache on every
// call.
#include "test_ffi_vm.h"

#include <mruby/class.h>
#include <mruby/khash.h>
#include <mruby/variable.h>

#include <set>
#include <string>
#include <vector>

class InterpreterTables : public NativeVm {
protected:
    void install(mrb_state *vm) override
    {
        mrb_load_string(vm, R"RUBY(
class Mover
  attr_accessor :x, :y, :w, :h, :vx, :vy, :path
  def initialize
    @x = @y = @w = @h = @vx = @vy = 1
    @path = "p"
  end
end
def move_all mover, times
  times.times do
    mover.x += mover.vx
    mover.y += mover.vy
    mover.vx = -mover.vx if mover.x > 20
    mover.vy = -mover.vy if mover.y > 20
    mover.w + mover.h
  end
end
)RUBY");
    }

};

static std::vector<std::string> short_identifiers()
{
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    std::vector<std::string> names;
    for (char a : letters) names.push_back(std::string(1, a));
    for (char a : letters)
        for (char b : letters) names.push_back(std::string{a, b});
    return names;
}

TEST_F(InterpreterTables, ShortNamesSpreadOverTheSlotsOfASmallTable)
{
    // 256 names hashed into 256 slots: a uniform hash fills about 160 of them.
    std::vector<std::string> names = short_identifiers();
    names.resize(256);
    std::set<khint_t> slots;
    for (const std::string &name : names) slots.insert(kh_int_hash_func(mrb, mrb_intern_cstr(mrb, name.c_str())) & 255);
    EXPECT_GE(slots.size(), 140u);
}

TEST_F(InterpreterTables, TwoShortNamesOfOneClassTakeDifferentMethodCacheEntries)
{
    // The cache entry of a call is chosen from the receiver's class and the method's id, as the
    // VM's send does. Pairs a game reads together must fall in different entries for almost
    // every class address (a uniform hash collides once in 256); with only neighbouring bits
    // mixed, "vx" and "vy" shared their entry whatever the class.
    const char *pairs[][2] = {{"vx", "vy"}, {"x", "y"}, {"w", "h"}, {"dx", "dy"}, {"x=", "y="}, {"vx=", "vy="}};
    uint64_t seed = 20;
    int collisions = 0, tries = 0;
    for (int i = 0; i < 1000; i++) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        intptr_t klass = (intptr_t)((seed >> 8) & ~(uint64_t)15);
        for (const auto &pair : pairs) {
            mrb_sym a = mrb_intern_cstr(mrb, pair[0]), b = mrb_intern_cstr(mrb, pair[1]);
            khint_t ia = kh_int_hash_func(mrb, klass ^ a) & (MRB_METHOD_CACHE_SIZE - 1);
            khint_t ib = kh_int_hash_func(mrb, klass ^ b) & (MRB_METHOD_CACHE_SIZE - 1);
            collisions += ia == ib;
            tries++;
        }
    }
    EXPECT_LE(collisions * 100, tries * 2) << collisions << " of " << tries;
}

TEST_F(InterpreterTables, AccessorsCalledInTurnGiveTheirOwnValues)
{
    EXPECT_EQ(eval("m = Mover.new; move_all(m, 50); [m.x, m.y, m.vx, m.vy]"), "[-9, -9, -1, -1]");
}

TEST_F(InterpreterTables, ManyShortNamesInOneObjectAndClassKeepTheirValues)
{
    // Every 1-2 letter name as an instance variable, a method and a constant of one class: the
    // tables grow through many rehashes and each name must still find its own entry.
    std::string code = "class Wide; end\nw = Wide.new\n";
    for (const std::string &name : short_identifiers()) {
        code += "w.instance_variable_set(:@" + name + ", '" + name + "')\n";
        code += "Wide.define_method(:" + name + "_m) { '" + name + "' }\n";
        code += "Wide.const_set(:" + std::string(1, (char)toupper(name[0])) + name.substr(1) + "_K, '" + name + "')\n";
    }
    code += R"RUBY(
bad = []
('a'..'zz').each do |name|
  k = name[0].upcase + name[1..-1].to_s + "_K"
  bad << name unless w.instance_variable_get(:"@#{name}") == name && w.send(:"#{name}_m") == name && Wide.const_get(k) == name
end
[bad, w.instance_variables.size]
)RUBY";
    EXPECT_EQ(eval(code), "[[], 702]");
}

TEST_F(InterpreterTables, ACallSeesEveryChangeToTheMethodsItFoundBefore)
{
    // Each line calls a method (so it is cached), changes what that call finds, then calls again.
    const ffi_eval_case cases[] = {
        {"class R1; def vx; 1; end; end; r = R1.new; a = r.vx; class R1; def vx; 2; end; end; [a, r.vx]", "[1, 2]"},
        {"class R2; def vx; 1; end; def method_missing(n); :missing; end; end; r = R2.new; a = r.vx; "
         "class R2; remove_method :vx; end; [a, r.vx]",
         "[1, :missing]"},
        {"module M3; def vx; :module; end; end; class P3; def vx; :parent; end; end; class R3 < P3; end; r = R3.new; "
         "a = r.vx; class R3; include M3; end; [a, r.vx]",
         "[:parent, :module]"},
        {"class R4; def vx; 1; end; end; r = R4.new; a = r.vx; def r.vx; :single; end; [a, r.vx, R4.new.vx]",
         "[1, :single, 1]"},
        {"class P5; def vx; :parent; end; end; class R5 < P5; end; r = R5.new; a = r.vx; "
         "class R5; def vx; :child; end; end; [a, r.vx]",
         "[:parent, :child]"},
        {"class R6; def vx; 1; end; def vy; 2; end; end; r = R6.new; a = r.vy; class R6; alias_method :vy, :vx; end; [a, r.vy]",
         "[2, 1]"},
    };
    for (const auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}
