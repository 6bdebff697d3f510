// Code completion (the console's Tab and the editor suggestions), source search and "did you
// mean", in the real runtime.
#include "runtime_fixture.h"

namespace {

// Boots a small game whose tick fills args.state, then asks the runtime for completions against
// those live objects. The candidate tests call the completion functions directly through
// candidates(), while the prompt tests set $p.current_input_str and call $p.autocomplete, whose
// answer depends on the calls before it. The remaining tests call $loom's suggestion, search and
// near-name methods. eval answers the inspect text of a Ruby value, so expected strings carry
// their own quotes and brackets. $calls counts real method calls, which lets a test tell whether
// completion ran one.
const char *game = R"(
$calls = 0
class Spy
  attr_reader :visible
  def initialize; @visible = { hp: 1 }; end
  def counted; $calls += 1; self; end
end
def tick args
  args.state.player.hp ||= 10
  args.state.player.name ||= "p"
  args.state.level ||= 1
end
)";

class Autocomplete : public RuntimeFixture {
protected:
    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot(game);
        // hp, name and level exist once tick has run, so the steps have to come before any
        // completion on args.state.
        steps(2);
        // Evaluating through ConsoleEvaluator puts player_x into the evaluator's kept locals,
        // where completion looks it up; $spy is a global and gives the chains an object to walk.
        eval("Loom::ConsoleEvaluator.evaluate('player_x = 1; $spy = Spy.new; nil')");
    }

    // The console's candidates for the text before the cursor.
    std::string candidates(const std::string &text)
    {
        // text is pasted into Ruby source as it stands, so callers pass a quoted Ruby literal such
        // as 'pla'. The inner call splits the line into parts and the outer one matches them
        // against what the evaluator knows.
        return eval("Loom::Runtime::Autocomplete.console_candidates(Loom::Runtime::Autocomplete.console_completion_parts(" +
                    text + "), Loom::ConsoleEvaluator)");
    }
};

TEST_F(Autocomplete, TabCandidatesForLocalsConstantsGlobalsAndChains)
{
    // A candidate replaces the last word alone: 'Loom::Geo' gives Geometry, not the full path.
    // Where the list also depends on methods the object inherits, as with player_x.to_, exact is
    // false and one expected name is searched for.
    struct {
        const char *text;   // Ruby literal
        const char *want;   // inspect of the candidates, or a fragment it must contain
        bool exact;
    } cases[] = {
        {"'pla'", "[\"player_x\"]", true},
        {"'x = pla'", "[\"player_x\"]", true},
        {"'Loom::Geo'", "[\"Geometry\"]", true},
        {"'Spy'", "[\"Spy\"]", true},
        {"'$sp'", "[\"$spy\"]", true},
        {"'$loom.console.prom'", "[\"prompt\", \"prompt=\"]", true},
        {"'args.inputs.keyb'", "[\"keyboard\", \"keyboard=\"]", true},
        {"'args.state.pl'", "\"player\"", false},
        {"'args.state.player.'", "\"hp\"", false},
        {"'args.state.player.na'", "\"name\"", false},
        {"'$spy.visible.h'", "\"hp\"", false},
        {"'player_x.to_'", "\"to_f\"", false},
        {"'Loom::Geometry.intersect_r'", "[\"intersect_rect?\"]", true},
        {"'nothing_here.to'", "[]", true},
    };
    for (const auto &c : cases) {
        std::string got = candidates(c.text);
        if (c.exact) EXPECT_EQ(got, c.want) << c.text;
        else EXPECT_NE(got.find(c.want), std::string::npos) << c.text << " -> " << got;
    }
}

TEST_F(Autocomplete, TabAfterAnObjectOffersThatObjectsOwnCompletionList)
{
    // The list is given as symbols out of order, [:hull, :fire]; the expected ["fire", "hull"]
    // shows that candidates come back sorted and as strings.
    eval("class Ship; def hull; end; def autocomplete_methods; [:hull, :fire]; end; end; $ship = Ship.new");
    eval("class Broken; def mend; end; def autocomplete_methods; raise 'no list'; end; end; $broken = Broken.new");
    struct {
        const char *text;
        const char *want;
    } cases[] = {
        // An entity's property paths, not the state's keys or the methods every entity shares.
        {"'args.state.player.'", "[\"hp\", \"name\"]"},
        {"'state.player.h'", "[\"hp\"]"},
        // A game object chooses its own list.
        {"'$ship.'", "[\"fire\", \"hull\"]"},
        {"'$ship.f'", "[\"fire\"]"},
        // A list that cannot be had falls back to the object's methods.
        {"'$broken.me'", "[\"mend\"]"},
    };
    for (const auto &c : cases) EXPECT_EQ(candidates(c.text), c.want) << c.text;
}

// The object before the dot is what the console would evaluate: a method that takes no argument
// is called. Nothing that ends in "!" or "=", no assignment, and no missing key of an entity or
// a Hash: completion never changes the state.
TEST_F(Autocomplete, TabEvaluatesMethodCallsButNeverChangesTheState)
{
    // Each forbidden call would leave its own mark in $calls: grow! adds 100 and size= adds 1000,
    // against the 1 of Spy#counted. child returns a new Node, so a chain has something to call at
    // each step, and at needs an argument.
    eval("class Node; def initialize(n); @n = n; end; def child; Node.new(@n + 1); end; def depth; @n; end; "
         "def grow!; $calls += 100; self; end; def size=(v); $calls += 1000; end; def at(i); self; end; end; "
         "$args.state.deep = Node.new(0)");
    struct {
        const char *text;
        const char *want;   // a fragment of the candidates
    } found[] = {
        {"'$args.state.deep.'", "\"child\""},
        {"'$args.state.deep.child.'", "\"child\""},
        {"'$args.state.deep.child.child.dep'", "[\"depth\"]"},
        {"'$spy.counted.coun'", "[\"counted\"]"},
        {"'args.state.player.hp.to_s.upc'", "\"upcase\""},
    };
    for (const auto &c : found) {
        std::string got = candidates(c.text);
        EXPECT_NE(got.find(c.want), std::string::npos) << c.text << " -> " << got;
    }
    // In $spy.counted.coun the object before the last dot needs one call of counted; the trailing
    // coun is matched by name, and a call of it would make this 2.
    EXPECT_EQ(eval("$calls"), "1") << "$spy.counted was evaluated once";

    const char *none[] = {"'$spy.counted().coun'", "'(player_x += 1).to'", "'args.state.missing.x'",
                          "'$args.state.deep.grow!.'", "'$args.state.deep.size=.'", "'$args.state.deep.at.'",
                          "'{}.clear.'"};
    eval("$state.__touched__ = false");
    for (const char *t : none) {
        EXPECT_EQ(candidates(t), "[]") << t;
    }
    EXPECT_EQ(eval("$calls"), "1");
    EXPECT_EQ(eval("Loom::ConsoleEvaluator.locals[:player_x]"), "1");
    EXPECT_EQ(eval("$state.__touched__"), "false") << "reading properties would touch the state";
    EXPECT_EQ(eval("$state.as_hash.key?(:missing)"), "false");
}

TEST_F(Autocomplete, ASingleCandidateIsPutInPlaceByTheFirstTab)
{
    eval("class Node2; def child; self; end; end; $args.state.deep = Node2.new");
    eval("$p = $loom.console.prompt; $p.current_input_str = '$args.state.deep.chi'");
    // Empties the log, so the search for the table heading sees what autocomplete wrote and
    // nothing earlier.
    logs();
    eval("$p.autocomplete");
    EXPECT_EQ(eval("$p.current_input_str"), "\"$args.state.deep.child\"");
    EXPECT_EQ(logs().find("AUTOCOMPLETE CANDIDATES"), std::string::npos) << "no table for a single candidate";
    // The next Tab completes from there.
    eval("$p.insert '.ch'; $p.autocomplete");
    EXPECT_EQ(eval("$p.current_input_str"), "\"$args.state.deep.child.child\"");
}

TEST_F(Autocomplete, FirstTabListsSecondTabFillsInAndCycles)
{
    eval("$p = $loom.console.prompt; $p.current_input_str = '$loom.ar'");
    logs();
    eval("$p.autocomplete");
    std::string out = logs();
    EXPECT_NE(out.find("* AUTOCOMPLETE CANDIDATES: $loom.ar.."), std::string::npos) << out;
    // Cells are padded on the left to the longest name, here the five characters of argv=.
    EXPECT_NE(out.find("|  args |  argv | argv= |"), std::string::npos) << out;
    EXPECT_EQ(eval("$p.current_input_str"), "\"$loom.ar\"");
    eval("$p.autocomplete");
    EXPECT_EQ(eval("$p.current_input_str"), "\"$loom.args\"");
    eval("$p.autocomplete");
    EXPECT_EQ(eval("$p.current_input_str"), "\"$loom.argv\"");
    eval("$p.autocomplete");
    EXPECT_EQ(eval("$p.current_input_str"), "\"$loom.argv = \"") << "a setter is shown as an assignment";
    // One call listed and three filled in args, argv and argv=; the fifth wraps round to the
    // first.
    eval("$p.autocomplete");
    EXPECT_EQ(eval("$p.current_input_str"), "\"$loom.args\"");
    // Typing starts a new completion.
    eval("$p.insert '.'; $p.autocomplete");
    // The heading is the completed text plus two dots, so $loom.args. shows three.
    EXPECT_NE(logs().find("$loom.args..."), std::string::npos);
    // The text after the cursor stays.
    eval("$p.current_input_str = 'pla + 1'; $p.cursor_position = 3; $p.autocomplete; $p.autocomplete");
    EXPECT_EQ(eval("$p.current_input_str"), "\"player_x + 1\"");
}

TEST_F(Autocomplete, CandidateTables)
{
    EXPECT_EQ(eval("Loom::Console::Prompt.candidate_table([], 100)"), "\"+--------+\\n| (none) |\\n+--------+\"");
    EXPECT_EQ(eval("Loom::Console::Prompt.candidate_table([:ab, :abcd, :c], 100)"),
              "\"+------+------+------+\\n|   ab | abcd |    c |\\n+------+------+------+\"");
    // Two columns fit in 16 characters: rows of two, the last cell empty.
    EXPECT_EQ(eval("Loom::Console::Prompt.candidate_table([:ab, :cd, :ef], 16)"),
              "\"+----+----+\\n| ab | cd |\\n+----+----+\\n| ef |    |\\n+----+----+\"");
}

TEST_F(Autocomplete, EditorSuggestions)
{
    // \n here is a Ruby escape and counts as one character: 14 for the first line with its end and
    // 13 for the indented args.state. make 27.
    std::string text = "def tick args\\n  args.state.\\nend\\n";
    // The index just after the dot on the second line.
    EXPECT_EQ(eval("$loom.suggest_autocompletion(index: 27, text: \"" + text + "\").sort"),
              "[\"level\", \"player\", \"tick_count\"]");
    EXPECT_EQ(eval("$loom.suggest_autocompletion(index: 30, text: \"a = 1\\nb = 2\\nargs.state.player.\").sort"),
              "[\"hp\", \"name\"]") << "the word comes from the third line only";
    std::string args_list = eval("$loom.suggest_autocompletion(index: 5, text: 'args.')");
    EXPECT_NE(args_list.find("\"outputs\""), std::string::npos) << args_list;
    EXPECT_EQ(args_list.find("entity_id"), std::string::npos) << args_list;
    EXPECT_EQ(eval("$loom.suggest_autocompletion(index: 3, text: \"# args.\")"), "[]");
    // Without a dot the names come from the text itself in order of appearance; keywords, the
    // number, the comment and args, the word the index stands in, are left out.
    EXPECT_EQ(eval("$loom.suggest_autocompletion(index: 12, text: \"def tick args\\n  x = foo(1) + true # bar\\n  end\\n\")"),
              "[\"tick\", \"x\", \"foo\", \"+\"]");
    EXPECT_NE(eval("$loom.suggest_autocompletion(index: 15, text: 'Loom::Geometry.')").find("\"distance\""),
              std::string::npos);
}

TEST_F(Autocomplete, SourceSearchAndDidYouMean)
{
    write("app/main.rb", std::string(game) + "\n# args.outputs.solids << x\ndef draw args\n  args.outputs.solids   <<  1\nend\n");
    std::string first = eval("$loom.grep_source ['outputs.solids <<', 'use outputs.sprites']");
    EXPECT_NE(first.find("app/main.rb, line 14: # args.outputs.solids << x"), std::string::npos) << first;
    // The three spaces before << in the source still match the single one in the search term.
    EXPECT_NE(first.find("app/main.rb, line 16: args.outputs.solids   <<  1\\n  recommendation: use outputs.sprites (outputs.solids <<, 16)"), std::string::npos) << first;
    EXPECT_NE(first.find("puts $loom.grep_source [\\\"outputs.solids <<\\\", \\\"use outputs.sprites\\\"]"), std::string::npos) << first;
    std::string second = eval("$loom.grep_source ['outputs.solids <<', 'use outputs.sprites']");
    EXPECT_EQ(second.find("re-run this search"), std::string::npos) << "the help is shown once per run";
    EXPECT_EQ(eval("$loom.grep_source_file 'app/main.rb', ['state', '']"), "[]") << "too general a term";
    EXPECT_EQ(eval("$loom.grep_source_file 'metadata/game_metadata.txt', ['gameid', '']"), "[]");
    EXPECT_NE(eval("$loom.grep_source").find("No search parameters were provided."), std::string::npos);

    EXPECT_EQ(eval("$loom.grep_did_you_mean_recommendations($loom, :abc)"), "[]");
    // "requst" is shortened until a method begins with it: "req" is too short, "requ" finds request_quit.
    std::string dym = eval("$loom.grep_did_you_mean($loom, :requst_quitt)");
    EXPECT_NE(dym.find("Here's a list of methods that kind of look like :requst_quitt."), std::string::npos) << dym;
    EXPECT_NE(dym.find(":request_quit"), std::string::npos) << dym;
    // No resemblance gives an empty string, not nil.
    EXPECT_EQ(eval("$loom.grep_did_you_mean($loom, :zzzzzz)"), "\"\"");
}

} // namespace
