// Hash property accessors and the Hash.merge family in a bare interpreter.
#include "test_ffi_vm.h"

#include "natives/hash_ext.h"

class HashExt : public NativeVm {
protected:
    void install(mrb_state *vm) override
    {
        // The runtime's own method_missing, which the accessors fall back to.
        mrb_load_string(vm,
                        "class Object; def method_missing(name, *args, &block);"
                        " name == :fallback? ? [:fallback, args, block && block.call] : super; end; end");
        // Comes after the method_missing above, because the extension falls back to the one Hash
        // had before it was installed.
        ffi_init_hash_ext(vm);
    }

    // Rows run in order in one interpreter, so accessors and classes that a row defines are still
    // there for the rows after it. Adding or moving a row can change what a later one sees.
    void expect_table(const ffi_eval_case *cases, size_t count)
    {
        for (size_t i = 0; i < count; i++) {
            EXPECT_EQ(eval(cases[i].code), cases[i].expected) << cases[i].code;
        }
    }
};

// Every primitive key has its own reader and writer, each bound to its own key.
TEST_F(HashExt, EveryPrimitiveKeyReadsAndWritesItsOwnKey)
{
    // Builds a Ruby array literal of symbols from the native name table, so the test follows the
    // table when names change.
    std::string keys = "[";
    for (int i = 0; i < HASH_PROPERTY_KEY_COUNT; i++) {
        keys += std::string(i ? ", :" : ":") + hash_property_key_names[i];
    }
    keys += "]";
    // Each key is given its own index as its value. If two accessors shared a key, the later write
    // would replace the earlier one and the hash would come out smaller. instance_methods(false)
    // leaves out inherited methods, so the last number counts readers defined on Hash itself.
    std::string code = "h = {}; ks = " + keys + "; ks.each_with_index { |k, i| h.send(\"#{k}=\", i) };" +
                       " [h.size, ks.each_with_index.all? { |k, i| h[k] == i && h.send(k) == i }, (Hash.instance_methods(false) & ks).size]";
    // The number is written out, so adding a key to the native table means changing it here too.
    EXPECT_EQ(eval(code), "[46, true, 46]");
}

TEST_F(HashExt, AccessorTable)
{
    // Some names are second names for another key: x1 reads :x, y1 writes :y and tick shares :s.
    // The remaining rows hold accessors to plain indexing: defaults and default blocks answer for
    // a missing key, a frozen hash refuses a write, and the argument count is checked.
    static const ffi_eval_case cases[] = {
        {"{ x: 1 }.x1", "1"},
        {"h = { y: 2 }; h.y1 = 7; [h.y, h[:y]]", "[7, 7]"},
        {"h = {}; h.tick = 5; [h[:s], h.s, h.tick]", "[5, 5, 5]"},
        {"h = {}; [h.w = 64, h]", "[64, {:w=>64}]"},
        {"Hash.new(9).path", "9"},
        {"Hash.new { |h, k| k.to_s }.anchor_x", "\"anchor_x\""},
        {"h = {}; h.x = 1, 2; h[:x]", "[1, 2]"},
        {"{ x: 1 }.x(1)", "ArgumentError: wrong number of arguments (given 1, expected 0)"},
        {"{}.send(:x=, 1, 2)", "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"{}.freeze.x = 1", "FrozenError: can't modify frozen Hash"},
    };
    expect_table(cases, sizeof cases / sizeof cases[0]);
}

TEST_F(HashExt, AccessorsGrowOnFirstUse)
{
    // The first row must find foo undefined, so nothing before it may call that name; reading it
    // gives nil and still defines the reader. A trailing underscore is dropped, which lets type_
    // and class_ reach keys whose plain names are already methods. In the qq row the first call
    // defines the reader, so the second fails on its argument count and not as an unknown method.
    static const ffi_eval_case cases[] = {
        {"[Hash.method_defined?(:foo), {}.foo, Hash.method_defined?(:foo)]", "[false, nil, true]"},
        {"{ foo: 2 }.foo", "2"},
        {"h = {}; [h.bar = 3, h, Hash.method_defined?(:bar=)]", "[3, {:bar=>3}, true]"},
        {"h = { bar: 1 }; h.bar = 4; h", "{:bar=>4}"},
        {"{ type: 4 }.type_", "4"},
        {"{ class: 1 }.class_", "1"},
        {"{ qq: 1 }.qq; { qq: 2 }.qq(1)", "ArgumentError: wrong number of arguments (given 1, expected 0)"},
        {"h = {}; [h.__get_hash_property__(:gp), Hash.method_defined?(:gp)]", "[nil, true]"},
        {"h = {}; [h.__set_hash_property__(:sp=, 6), h, { sp: 0 }.tap { |o| o.sp = 1 }]", "[6, {:sp=>6}, {:sp=>1}]"},
        {"{}.__get_hash_property__('s')", "TypeError: ~Hash::__get_hash_property__~ expects a symbol, but received s."},
        {"{}.__set_hash_property__(5, 1)", "TypeError: ~Hash::__set_hash_property__~ expects a symbol, but received 5."},
    };
    expect_table(cases, sizeof cases / sizeof cases[0]);
    // A later call no longer passes through method_missing.
    eval("{}.later");
    // From here on a call that lands in method_missing answers :missing, so the 3 below can come
    // only from the reader that the earlier call defined.
    eval("class Hash; def method_missing(*a); :missing; end; end");
    EXPECT_EQ(eval("{ later: 3 }.later"), "3");
}

// Readers and writers find the key in a small Hash directly; everything else (a missing key, a
// large indexed Hash, a frozen Hash, a deleted key) behaves as Hash#[] and Hash#[]= do.
TEST_F(HashExt, AccessorsAgreeWithIndexingOnEveryKindOfHash)
{
    // The row with 20 keys goes past a small hash: x becomes key 21 while k19 is overwritten in
    // place. A default block answers without storing, so the size stays 0, and the string "vy"
    // remains a different key from the symbol. In the 300-name rows the first and last names are
    // both checked, since one has a native slot and the other does not.
    static const ffi_eval_case cases[] = {
        {"h = { a: 1, b: 2, vx: 3 }; h.vx = 4; [h.vx, h.a, h]", "[4, 1, {:a=>1, :b=>2, :vx=>4}]"},
        {"h = { vx: 1 }; h.delete(:vx); [h.vx, h.vx = 2, h]", "[nil, 2, {:vx=>2}]"},
        {"h = {}; 20.times { |i| h[:\"k#{i}\"] = i }; h.x = 5; h.k19 = 7; [h.x, h.k19, h.k3, h.size]", "[5, 7, 3, 21]"},
        {"h = Hash.new { |_, k| k }; [h.vy, h.x, h.size]", "[:vy, :x, 0]"},
        {"h = { vy: 1, \"vy\" => 2 }; [h.vy, h[\"vy\"]]", "[1, 2]"},
        {"{ vy: 1 }.freeze.vy = 2", "FrozenError: can't modify frozen Hash"},
        {"{ vy: 1 }.vy(2)", "ArgumentError: wrong number of arguments (given 1, expected 0)"},
        // More run-time keys than there are native slots: the later ones are closures. (Defined
        // through the runtime's helpers: the interpreter's send garbles method_missing's arguments.)
        {"h = { vy: 1 }; 300.times { |i| h.__set_hash_property__(:\"z#{i}=\", i) }; 300.times { |i| h.send(:\"z#{i}=\", i + 1) };"
         " [h.z0, h.z299, h.vy, h.size]", "[1, 300, 1, 301]"},
        {"h = { m0: 0, m299: 299 }; 300.times { |i| h.__get_hash_property__(:\"m#{i}\") };"
         " [h.m0, h.m299, (begin; h.m0(1); rescue ArgumentError; :refused; end), (begin; h.m299(1); rescue ArgumentError; :refused; end)]",
         "[0, 299, :refused, :refused]"},
    };
    expect_table(cases, sizeof cases / sizeof cases[0]);
    // A value written in place stays reachable through collections.
    EXPECT_EQ(eval("h = { vx: 0 }; GC.start; 2000.times { |i| h.vx = \"v#{i}\" * 4; GC.step rescue nil }; GC.start; h.vx"),
              "\"v1999v1999v1999v1999\"");
}

// Names with "?" or "!", calls with a block or with arguments go to the method_missing that
// Hash had before; they never become accessors.
TEST_F(HashExt, OtherCallsReachTheOriginalMethodMissing)
{
    static const ffi_eval_case cases[] = {
        {"{}.fallback?", "[:fallback, [], nil]"},
        {"{}.fallback?(1, 2) { 3 }", "[:fallback, [1, 2], 3]"},
        {"[Hash.method_defined?(:bar?), Hash.method_defined?(:bar!)]", "[false, false]"},
    };
    expect_table(cases, sizeof cases / sizeof cases[0]);
    // The assignment behind "if false" never runs; the send after it is what passes a writer two
    // arguments.
    static const char *const refused[] = {"{}.bar?", "{}.bar!", "{}.foo(1)", "{}.foo { }", "{}.foo(1, 2)", "{}.foo = 1, 2 if false; {}.send(:foo=, 1, 2)"};
    for (const char *code : refused) {
        // rfind with position 0 matches at the very start, so the result must be that error and
        // not merely mention it.
        EXPECT_EQ(eval(code).rfind("NoMethodError", 0), 0u) << code;
    }
    // The refused calls above used foo with arguments and with a block; none of them may have left
    // an accessor behind.
    EXPECT_EQ(eval("[Hash.method_defined?(:bar?), Hash.method_defined?(:foo)]"), "[false, false]");
}

TEST_F(HashExt, SingletonHelpers)
{
    // merge works on a copy that keeps the subclass, merge! changes its first argument, and the
    // block settles clashes, here 1 + 2 = 3. While find_all runs, a key added by the block is not
    // visited, and a deleted one is still visited but its value is read afresh, which gives the
    // default 0. all? and any? stop as soon as the answer is known, so n ends at 2. An empty hash
    // needs no block for all?, but one with an entry does. nil prints as empty text, hence the
    // bare "received ." in its message.
    static const ffi_eval_case cases[] = {
        {"a = { a: 1 }; r = Hash.merge(a, { a: 2, b: 3 }) { |k, o, n| o + n }; [r, a]", "[{:a=>3, :b=>3}, {:a=>1}]"},
        {"Hash.merge({ a: 1 }, { a: 2 })", "{:a=>2}"},
        {"class MyHash < Hash; end; m = MyHash.new; m[:a] = 1; r = Hash.merge(m, {}); [r.class, r, r.equal?(m)]", "[MyHash, {:a=>1}, false]"},
        {"a = { a: 1 }; r = Hash.merge!(a, { b: 2 }); [r.equal?(a), a]", "[true, {:a=>1, :b=>2}]"},
        {"a = { a: 1 }; Hash.merge!(a, { a: 5, c: 1 }) { |k, o, n| [k, o, n] }; a", "{:a=>[:a, 1, 5], :c=>1}"},
        {"Hash.find_all({ a: 1, b: 2 }) { |k, v| v > 1 }", "[[:b, 2]]"},
        {"Hash.select({ a: 1, b: 2 }) { |k, v| k == :a }", "[[:a, 1]]"},
        {"h = { a: 1 }; Hash.find_all(h) { |k, v| h[:z] = 1; true }", "[[:a, 1]]"},
        {"h = Hash.new(0); h[:a] = 1; h[:b] = 2; Hash.find_all(h) { |k, v| h.delete(:b); true }", "[[:a, 1], [:b, 0]]"},
        {"Hash.find_all({ a: 1 }).class", "Enumerator"},
        {"[Hash.all?({}) { false }, Hash.any?({}) { true }, Hash.all?({})]", "[true, false, true]"},
        {"n = 0; [Hash.all?({ a: 1, b: 2, c: 3 }) { |k, v| n += 1; v < 2 }, n]", "[false, 2]"},
        {"n = 0; [Hash.any?({ a: 1, b: 2, c: 3 }) { |k, v| n += 1; v > 1 }, n]", "[true, 2]"},
        {"Hash.merge(5, {})", "TypeError: ~Hash::merge~ expects a hash, but received 5."},
        {"Hash.merge!({}, [1])", "TypeError: ~Hash::merge!~ expects a hash, but received [1]."},
        {"Hash.any?(nil) { true }", "TypeError: ~Hash::any?~ expects a hash, but received ."},
        {"Hash.all?({ a: 1 })", "ArgumentError: ~Hash::all?~ expects a block."},
    };
    expect_table(cases, sizeof cases / sizeof cases[0]);
}
