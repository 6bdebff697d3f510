// The interpreter the engine builds: its symbol table finds run-time names (those the build did
// not pre-intern) through an index that grows with the table, so these tests intern many names,
// names that share a hash, and odd names (empty, with NUL bytes, long), and check that every
// name keeps one id and its exact bytes, that look-ups never invent a symbol, that pre-interned
// and inline-packed names keep their ids, that names survive the strings they came from, and
// that closing an interpreter frees the table. Hashes with many Symbol keys are checked too.
#include "test_ffi_vm.h"

#include <mruby/presym.h>

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

class InterpreterSymbols : public NativeVm {
protected:
    void install(mrb_state *) override {}

    mrb_sym intern(const std::string &name) { return mrb_intern(mrb, name.data(), name.size()); }
    mrb_sym check(const std::string &name) { return mrb_intern_check(mrb, name.data(), name.size()); }

    std::string name_of(mrb_sym sym)
    {
        mrb_int len = -1;
        const char *name = mrb_sym_name_len(mrb, sym, &len);
        if (!name || len < 0) return "<none>";
        return std::string(name, (size_t)len);
    }
};

static std::string symbols_numbered(const char *prefix, int i) { return prefix + std::to_string(i); }

// Each name resolves to one id, the id back to the same bytes, whether asked by interning again
// or by checking; names never interned answer 0 while the index grows past many doublings.
TEST_F(InterpreterSymbols, ManyNamesKeepOneIdAndTheirBytes)
{
    const int count = 100000;
    std::vector<mrb_sym> ids(count);
    for (int i = 0; i < count; i++) {
        ids[i] = intern(symbols_numbered("enemy_", i));
        // A name the table has never held, next to the one just added.
        ASSERT_EQ(check(symbols_numbered("enemy_", i + 1)), 0u) << i;
    }
    std::unordered_set<mrb_sym> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), (size_t)count);
    for (int i = count - 1; i >= 0; i--) {
        std::string name = symbols_numbered("enemy_", i);
        ASSERT_GT(ids[i], (mrb_sym)MRB_PRESYM_MAX) << name;
        ASSERT_LT(ids[i], (mrb_sym)1 << 24) << name;   // above: ids of inline-packed names
        ASSERT_EQ(intern(name), ids[i]) << name;
        ASSERT_EQ(check(name), ids[i]) << name;
        ASSERT_EQ(name_of(ids[i]), name);
    }
    for (const char *absent : {"enemy_100000", "enemy_-1", "enemy__1", "nemy_1", "enemy_1 "})
        EXPECT_EQ(check(absent), 0u) << absent;
    EXPECT_TRUE(mrb_nil_p(mrb_check_intern_cstr(mrb, "enemy_1000000")));
    EXPECT_EQ(mrb_symbol(mrb_check_intern_cstr(mrb, "enemy_99999")), ids[99999]);
}

// Pairs of names with the same 32-bit hash (Jenkins' one-at-a-time, the index's hash): a name
// must not be taken for another that merely shares its hash, in either order of interning.
TEST_F(InterpreterSymbols, NamesSharingAHashStayApart)
{
    const char *pairs[][2] = {
        {"collide_65313", "collide_69657"},
        {"collide_143530", "collide_396184"},
        {"collide_185968", "collide_189444"},
    };
    for (const auto &pair : pairs) {
        mrb_sym first = intern(pair[0]);
        EXPECT_EQ(check(pair[1]), 0u) << pair[1] << " found through " << pair[0];
        mrb_sym second = intern(pair[1]);
        EXPECT_NE(first, second) << pair[0];
        EXPECT_EQ(name_of(first), pair[0]);
        EXPECT_EQ(name_of(second), pair[1]);
        EXPECT_EQ(intern(pair[0]), first);
        EXPECT_EQ(intern(pair[1]), second);
    }
}

// Names are bytes with a length: empty, NUL anywhere, and up to the longest the table takes.
TEST_F(InterpreterSymbols, EmptyNulAndLongNamesRoundTrip)
{
    const std::vector<std::string> names = {
        std::string(),
        std::string("\0", 1),
        std::string("\0\0", 2),
        std::string("ab\0cd", 5),           // short enough to pack inline, but the NUL forbids it
        std::string("enemy_7\0", 8),        // must differ from "enemy_7"
        "enemy_7",
        std::string("\0enemy_7", 8),
        "\xff\xfe invalid UTF-8",
        std::string(1000, 'x'),
        std::string(65534, 'y'),            // the longest name allowed
        std::string(65533, 'y'),
    };
    std::vector<mrb_sym> ids;
    for (const std::string &name : names) ids.push_back(intern(name));
    std::unordered_set<mrb_sym> distinct(ids.begin(), ids.end());
    EXPECT_EQ(distinct.size(), names.size());
    for (size_t i = 0; i < names.size(); i++) {
        EXPECT_EQ(name_of(ids[i]), names[i]) << i;
        EXPECT_EQ(intern(names[i]), ids[i]) << i;
        EXPECT_EQ(check(names[i]), ids[i]) << i;
    }
    EXPECT_EQ(check(std::string("enemy_8\0", 8)), 0u);
    EXPECT_EQ(eval("('y' * 65534).to_sym.size"), "65534");
    EXPECT_EQ(eval("('z' * 65535).to_sym"), "ArgumentError: symbol length too long");
    EXPECT_EQ(eval(":\"a\\0b\".to_s.bytes"), "[97, 0, 98]");
}

// Ids from 1<<24 up are inline-packed names: the table refuses a name that would get one rather
// than give it an id another name reads back from. (The table is made to look that full by its
// count alone; the name is refused before anything else is touched.)
TEST_F(InterpreterSymbols, ATableFullUpToTheInlineIdsRefusesNewNames)
{
    mrb_sym kept = intern("last_name_before_full");
    mrb_sym real_count = mrb->symidx;
    mrb->symidx = ((mrb_sym)1 << 24) - MRB_PRESYM_MAX - 1;
    std::string refused = eval("'one_name_too_many'.to_sym");
    std::string existing = eval(":last_name_before_full.to_s");
    mrb->symidx = real_count;
    EXPECT_EQ(refused, "RuntimeError: too many symbols");
    EXPECT_EQ(existing, "\"last_name_before_full\"");
    EXPECT_EQ(check("one_name_too_many"), 0u);
    EXPECT_EQ(name_of(kept), "last_name_before_full");
}

// Pre-interned names keep their build-time ids and short names their inline-packed ids, also
// with a large run-time table; the three kinds never share an id.
TEST_F(InterpreterSymbols, PresymAndInlineNamesKeepTheirIds)
{
    for (int i = 0; i < 20000; i++) intern(symbols_numbered("filler_", i));
    const struct {
        const char *name;
        mrb_sym id;
    } presyms[] = {
        {"initialize", MRB_SYM(initialize)},
        {"method_missing", MRB_SYM(method_missing)},
        {"to_s", MRB_SYM(to_s)},
        {"==", MRB_OPSYM(eq)},
        {"[]=", MRB_OPSYM(aset)},
        {"Object", MRB_SYM(Object)},
    };
    for (const auto &p : presyms) {
        EXPECT_LE(p.id, (mrb_sym)MRB_PRESYM_MAX) << p.name;
        EXPECT_EQ(mrb_intern_cstr(mrb, p.name), p.id) << p.name;
        EXPECT_EQ(mrb_intern_check_cstr(mrb, p.name), p.id) << p.name;
        EXPECT_EQ(name_of(p.id), p.name);
    }
    for (const char *short_name : {"qz7", "hp", "Ab9_z"}) {
        mrb_sym id = mrb_intern_cstr(mrb, short_name);
        EXPECT_GE(id, (mrb_sym)1 << 24) << short_name;
        EXPECT_EQ(mrb_intern_check_cstr(mrb, short_name), id) << short_name;
        EXPECT_EQ(name_of(id), short_name);
    }
    EXPECT_EQ(eval("[:initialize, :qz7, :filler_5, :filler_5.to_s.to_sym].map(&:to_s)"),
              "[\"initialize\", \"qz7\", \"filler_5\", \"filler_5\"]");
}

// Names made from strings keep their bytes after the strings are collected and their memory
// reused: the table holds its own copy.
TEST_F(InterpreterSymbols, NamesOutliveTheStringsTheyCameFrom)
{
    mrb->gc.interval_ratio = 10;
    mrb->gc.step_ratio = 1000;
    std::vector<mrb_sym> ids;
    for (int i = 0; i < 5000; i++) {
        int arena = mrb_gc_arena_save(mrb);
        std::string text = symbols_numbered("from_string_", i) + std::string(40, 'q');
        mrb_value str = mrb_str_new(mrb, text.data(), (mrb_int)text.size());
        ids.push_back(mrb_intern_str(mrb, str));
        mrb_gc_arena_restore(mrb, arena);
    }
    mrb_full_gc(mrb);
    EXPECT_EQ(eval("a = (0...20000).map { |i| 'garbage_' * 8 + i.to_s }; GC.start; a = nil; GC.start; 1"), "1");
    for (int i = 0; i < 5000; i++) {
        std::string text = symbols_numbered("from_string_", i) + std::string(40, 'q');
        ASSERT_EQ(name_of(ids[i]), text);
        ASSERT_EQ(check(text), ids[i]);
    }
    EXPECT_EQ(eval(R"RUBY(
syms = (0...20000).map { |i| "made_#{i}_#{'w' * 30}".to_sym }
GC.start
(0...20000).map { |i| "junk_#{i}" * 4 }
GC.start
syms.each_with_index.all? { |s, i| s.to_s == "made_#{i}_#{'w' * 30}" && s.equal?(:"made_#{i}_#{'w' * 30}") }
)RUBY"),
              "true");
}

// A Hash of many Symbol keys (stored as a hash table, not the small array form) finds, replaces
// and deletes each key, and keeps Symbol and String keys of the same name apart.
TEST_F(InterpreterSymbols, HashesOfManySymbolKeysFindEveryKey)
{
    EXPECT_EQ(eval(R"RUBY(
keys = (0...50000).map { |i| :"key_#{i}" }
h = {}
keys.each_with_index { |k, i| h[k] = i }
wrong = []
wrong << :size unless h.size == 50000
keys.each_with_index { |k, i| wrong << k unless h[k] == i }
h[:key_7] = :replaced
h['key_7'] = :string
h[true] = :t; h[false] = :f; h[nil] = :n
keys.each_with_index { |k, i| h.delete(k) if i % 2 == 1 }
wrong << :replaced unless h[:key_7].nil? && h['key_7'] == :string
wrong << :kept unless h[:key_8] == 8 && h[:key_49998] == 49998 && h[:key_49999].nil?
wrong << :immediates unless [h[true], h[false], h[nil]] == [:t, :f, :n]
wrong << :size_after unless h.size == 25004
wrong << :order unless h.keys.first(3) == [:key_0, :key_2, :key_4]
wrong
)RUBY"),
              "[]");
}

// Counts the blocks an interpreter holds, through its allocator.
static long symbols_live_blocks;

static void *symbols_counting_allocf(mrb_state *, void *p, size_t size, void *)
{
    if (size == 0) {
        if (p) symbols_live_blocks--;
        free(p);
        return nullptr;
    }
    void *q = realloc(p, size);
    if (q && !p) symbols_live_blocks++;
    return q;
}

// Closing an interpreter frees its whole table and index; the next interpreter starts empty
// and builds the same ids in the same order.
TEST(InterpreterSymbolsReopen, ClosingFreesTheTableAndTheNextStartsEmpty)
{
    std::vector<mrb_sym> first_ids;
    for (int round = 0; round < 2; round++) {
        symbols_live_blocks = 0;
        mrb_state *vm = mrb_open_allocf(symbols_counting_allocf, nullptr);
        ASSERT_NE(vm, nullptr);
        for (int i = 0; i < 30000; i++) {
            std::string name = symbols_numbered("round_name_", i);
            if (round == 1) {
                ASSERT_EQ(mrb_intern_check(vm, name.data(), name.size()), 0u) << name;
            }
            mrb_sym id = mrb_intern(vm, name.data(), name.size());
            if (round == 0) first_ids.push_back(id);
            else ASSERT_EQ(id, first_ids[i]) << name;
        }
        mrb_int len = 0;
        const char *name = mrb_sym_name_len(vm, first_ids[29999], &len);
        EXPECT_EQ(std::string(name, (size_t)len), "round_name_29999");
        mrb_close(vm);
        EXPECT_EQ(symbols_live_blocks, 0) << "round " << round;
    }
}
