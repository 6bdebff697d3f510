// The Ruby world of a game on the real embedded runtime: state and entities, saving and loading
// them, nil punning, logging and notifications, resets and the core-class extensions.
#include <gtest/gtest.h>

#include <glob.h>

#include <string>

#include "runtime_fixture.h"

namespace {

// The tests drive a booted game through eval, which answers with the inspected Ruby value as text:
// a String keeps its quotes and escapes, nil is the text nil, and a raised exception reads as its
// class, a colon and its message. Expected values must be written in that form.
class RubyWorld : public RuntimeFixture {
protected:
    // Files the game reads while starting have to be written before this call, as the --eval test
    // does with its script. Files read later, such as saves, can be written afterwards.
    void boot_game(const std::string &main_rb, const char *argv = "/opt/loom/quillmoss mygame")
    {
        boot(main_rb, argv);
        steps(2);   // loads and boots the game, then runs tick 0
    }

    // Counts the files matching a shell pattern taken relative to the fixture's folder.
    int count_files(const std::string &pattern)
    {
        glob_t g;
        // glob answers nonzero when nothing matches as well as when it fails, so both give 0 and
        // the caller's count check decides.
        int n = glob(path(pattern).c_str(), 0, nullptr, &g) == 0 ? (int)g.gl_pathc : 0;
        globfree(&g);
        return n;
    }
};

// A tick that touches nothing, so apart from the engine's own entries the state holds just what a
// test's own eval calls put there.
const char *idle_game = "def tick args\nend\n";

// Covers a full save and load: value types, nested entities, strict entities, and objects
// reachable under two keys, which have to come back as one object and not as equal copies.
TEST_F(RubyWorld, SavedStateLoadsBackWithSharedReferencesAndEntityKinds)
{
    boot_game(idle_game);
    // The list and the player are stored under two keys each. The stats entity is never created by
    // name: assigning hp through it makes it, so the save also covers entities born from nil
    // punning.
    eval(R"(
      s = $args.state
      list = [1, 2.5, "two \"quoted\"\nlines", :sym, nil, true]
      s.inventory = list
      s.backpack = list
      s.player = s.new_entity(:player, x: 10, name: "Ada")
      s.leader = s.player
      s.player.stats.hp = 7
      s.boss = s.new_entity_strict(:boss, hp: 30, phase: :one)
      s.scores = { "alice" => 3, 7 => [:a, :b] }
      $loom.save_state
    )");
    // The save writes the current file and one more with a suffix. The pattern below needs an
    // underscore after game_state, so it does not count game_state.txt itself.
    ASSERT_TRUE(exists("game_state.txt"));
    EXPECT_EQ(count_files("game_state_*.txt"), 1);

    // Spoiling the live state first means the checks below can pass only if the load really put
    // the saved values back.
    eval("$args.state.inventory = []; $args.state.player = nil");
    EXPECT_EQ(eval("$loom.load_state.class"), "Loom::OpenEntity");
    EXPECT_EQ(eval("s = $args.state; [s.inventory, s.inventory.equal?(s.backpack)]"),
              "[[1, 2.5, \"two \\\"quoted\\\"\\nlines\", :sym, nil, true], true]")
        << "an Array under two keys is still one Array";
    EXPECT_EQ(eval("s = $args.state; [s.player.class, s.player.x, s.player.name, s.player.stats.hp, s.leader.equal?(s.player)]"),
              "[Loom::OpenEntity, 10, \"Ada\", 7, true]");
    EXPECT_EQ(eval("b = $args.state.boss; [b.is_a?(Loom::StrictEntity), b.hp, b.phase, b.entity_name]"), "[true, 30, :one, :boss]");
    // Hash keys keep their types: the Integer 7 does not come back as text.
    EXPECT_EQ(eval("$args.state.scores"), "{\"alice\"=>3, 7=>[:a, :b]}");
    // rfind with position 0 can match only at the very start, so comparing it with 0 is a
    // starts-with test. The rest of the message stays free to change.
    EXPECT_EQ(eval("$args.state.boss.mana").rfind("RuntimeError: * ERROR:\nThe *strict* entity with name :boss doesn't have the property mana.", 0), 0u);
    EXPECT_EQ(eval("Kernel.tick_count"), "0") << "the saved tick count comes back";

    // Ids read back are not handed out again.
    EXPECT_EQ(eval("ids = [$args.state.entity_id, $args.state.player.entity_id, $args.state.boss.entity_id]; ids.include?(Loom::Entity.id!)"), "false");
}

// Refusal has to come at save time, while the message can still name the path of the offending
// value, and it must come before any file is written.
TEST_F(RubyWorld, ValuesThatCannotBeLoadedBackAreRefusedAtSaveTime)
{
    boot_game(idle_game);
    // The paths show how deep the walk goes: an Array element adds its index, as in items[1]. The
    // Array that holds itself is reported at loop[0], where it is met again. The Hash key row
    // leaves its path unclosed because just the start of that text is compared.
    struct { const char *setup; const char *path; } cases[] = {
        {"$args.state.cb = proc { 1 }", "~state.cb~"},
        {"$args.state.obj = Object.new", "~state.obj~"},
        {"$args.state.speed = 0.0 / 0.0", "~state.speed~"},
        {"$args.state.far = 1.0 / 0.0", "~state.far~"},
        {"$args.state.player.items = [1, Object.new]", "~state.player.items[1]~"},
        {"$args.state.range = (1..3)", "~state.range~"},
        {"a = []; a << a; $args.state.loop = a", "~state.loop[0]~"},
        {"$args.state.table = { Object.new => 1 }", "~state.table key"},
    };
    for (auto &c : cases) {
        // Without clearing, the value left by the previous row could be the one reported, and the
        // path check would fail for the wrong reason.
        eval("$args.state.clear!");
        eval(c.setup);
        std::string r = eval("$loom.save_state");
        EXPECT_EQ(r.rfind("RuntimeError: * ERROR: The state can't be saved.", 0), 0u) << c.setup << " -> " << r;
        EXPECT_NE(r.find(c.path), std::string::npos) << c.setup << " -> " << r;
        // No row may save successfully, so the file has to be absent after each of them, not
        // merely unchanged.
        EXPECT_FALSE(exists("game_state.txt")) << c.setup;
    }
    // One Array is held in three places here, but none of them lies inside itself. A cycle check
    // that simply refused objects seen before would wrongly refuse this.
    eval("$args.state.clear!; $args.state.shared = [1]; $args.state.again = [$args.state.shared, $args.state.shared]");
    EXPECT_EQ(eval("$loom.serialize_state($args.state).class"), "String") << "shared, acyclic data is fine";
}

// One method takes either serialized text or a file name. A missing file gives nil, while text
// that can't be parsed raises, so callers can tell the two apart.
TEST_F(RubyWorld, DeserializeTakesTextOrAFileAndReportsCorruptData)
{
    boot_game(idle_game);
    write("saves/slot.txt", "{:entity_id=>3, :gold=>12, :tick_count=>40}");
    // Loading also moves the runtime's clock: the saved tick_count of 40 becomes
    // Kernel.tick_count.
    EXPECT_EQ(eval("e = $loom.deserialize_state('saves/slot.txt'); [e.class, e.gold, Kernel.tick_count]"), "[Loom::OpenEntity, 12, 40]");
    // Inside an Array, the Hash carrying an entity_id becomes an entity and the plain 5 stays an
    // Integer.
    EXPECT_EQ(eval("$loom.deserialize_state('[{:entity_id=>1, :x=>2}, 5]').map(&:class)"), "[Loom::OpenEntity, Integer]");
    EXPECT_EQ(eval("$loom.deserialize_state('saves/missing.txt')"), "nil");
    // A Hash cut off after its arrow stands for a half-written save. The message quotes the text
    // that failed.
    std::string corrupt = eval("$loom.deserialize_state('{:a=>')");
    EXPECT_EQ(corrupt.rfind("RuntimeError: Failed to eval: {:a=>. ", 0), 0u) << corrupt;
    EXPECT_NE(corrupt.find("Serialization data may be corrupt."), std::string::npos) << corrupt;
    EXPECT_EQ(eval("$loom.load_state; $args.state.class"), "Loom::OpenEntity") << "no save file leaves the state alone";
}

TEST_F(RubyWorld, LargeSavesLoadWholeAndSavesOverTheLimitAreRefused)
{
    boot_game(idle_game);
    std::string text = "{:entity_id=>1, :tick_count=>7, :tiles=>{";
    // The last entry also ends in a comma, so the text closes with a comma before the braces,
    // which the parser has to accept.
    for (int i = 0; i < 300000; i++) text += "\"t" + std::to_string(i) + "\"=>[" + std::to_string(i) + ", :grass], ";
    text += "}}";
    write("game_state.txt", text);
    // The first, last and middle entries are checked along with the size. Finding t150000 at
    // position 150000 shows that the order of the file is kept.
    EXPECT_EQ(eval("s = $loom.load_state; t = s.tiles; [t.size, t['t0'], t['t299999'], t.keys[150000], Kernel.tick_count]"),
              "[300000, [0, :grass], [299999, :grass], \"t150000\", 7]");

    // One byte over the limit is refused with the sizes, and the state is left alone.
    std::string limit = eval("Loom::Codegen::TEXT_LIMIT");
    // The sizes below are written out as numbers, so the test stops here if the limit changes.
    // 67108864 is 64 * 1024 * 1024.
    ASSERT_EQ(limit, "67108864");
    // The text around the padding is 23 characters before and 2 after, 25 in all. With 67108864 -
    // 24 padding characters that makes 67108865, one over the limit.
    std::string over = "{:entity_id=>2, :pad=>\"" + std::string(67108864 - 24, 'x') + "\"}";
    ASSERT_EQ(over.size(), 67108865u);
    write("game_state.txt", over);
    EXPECT_EQ(eval("$loom.load_state"),
              "RuntimeError: The save data is 67108865 bytes long; save data is read up to 67108864 bytes (64 MiB).");
    // These are the tiles of the first load, still in place after the refused one.
    EXPECT_EQ(eval("$args.state.tiles.size"), "300000");
    EXPECT_EQ(eval("Loom::Codegen.eval_hash(' ' * (Loom::Codegen::TEXT_LIMIT + 1))"),
              "ArgumentError: * EXCEPTION: The text is 67108865 bytes long; save data is read up to 67108864 bytes (64 MiB).");
    // Leading blanks count towards the length: the limit in spaces plus one digit is one byte too
    // long, although the value itself is a single character. One space fewer, in the next check,
    // lands exactly on the limit.
    EXPECT_EQ(eval("Loom::Codegen.eval_hash(' ' * Loom::Codegen::TEXT_LIMIT + '1')").rfind("ArgumentError", 0), 0u);
    EXPECT_EQ(eval("Loom::Codegen.eval_hash(' ' * (Loom::Codegen::TEXT_LIMIT - 1) + '1')"), "1") << "the limit itself is read";
}

TEST_F(RubyWorld, SaveFilesAreReadAsLiteralsNeverRun)
{
    boot_game(idle_game);
    // Save files go through the native literal parser, which refuses anything but literals.
    ASSERT_EQ(eval("Loom::Codegen.respond_to?(:eval_hash)"), "true");
    // The value is an assignment in parentheses. Running the text as Ruby would set the global, so
    // the global works as a tell-tale for the check below.
    write("game_state.txt", "{:entity_id=>1, :x=>($pwned = 1)}");
    EXPECT_EQ(eval("$loom.load_state").rfind("RuntimeError: Failed to eval:", 0), 0u);
    EXPECT_EQ(eval("$pwned"), "nil");
}

// Entities of one strict type share a class, and what that type lacks can be neither read nor
// written by method call.
TEST_F(RubyWorld, StrictEntitiesShareOneClassPerTypeUntilReset)
{
    boot_game(idle_game);
    // The second enemy starts with hp 4 and its block adds 1, so it reads 5 both by method and by
    // index: the block runs before the entity is handed back. is_a? also accepts the type's Symbol
    // here.
    EXPECT_EQ(eval("a = $args.state.new_entity_strict(:enemy, hp: 10); b = $args.state.new_entity_strict(:enemy, hp: 4) { |e| e.hp += 1 }; "
                   "[a.class.equal?(b.class), a.entity_id != b.entity_id, b.hp, b[:hp], a.is_a?(:enemy), a.entity_strict]"),
              "[true, true, 5, 5, true, true]");
    // An assignment is reported under its setter name, with the equals sign, unlike the read of
    // mana in the save test.
    EXPECT_EQ(eval("$args.state.new_entity_strict(:enemy).mana = 1").rfind("RuntimeError: * ERROR:\nThe *strict* entity with name :enemy doesn't have the property mana=.", 0), 0u);
    // An enemy made without hp answers nil by index. Values given to earlier enemies of the shared
    // class do not leak into it.
    EXPECT_EQ(eval("$args.state.new_entity_strict(:enemy)[:hp]"), "nil");
    steps(3);
    eval("$loom.reset");
    // Reset empties the registry of strict types, so the next strict entity of a type starts from
    // a fresh registration.
    EXPECT_EQ(eval("Loom::Entity.strict_entities"), "{}");
}

// Reading through unset properties must leave no trace, while an assignment at the end of a chain
// creates the entities leading to it. The checks build on one state, so their order matters.
TEST_F(RubyWorld, NilPunningWritesOnlyTheChainBeingAssigned)
{
    boot_game(idle_game);
    // Reads of unset properties answer nil and leave the state as it was.
    EXPECT_EQ(eval("s = $args.state; [s.player.x, s.player.stats.hp, s.attributes.keys - [:tick_count, :entity_keys_by_ref]]"), "[nil, nil, []]");
    // Assignments create what the chain needs, and nothing else.
    EXPECT_EQ(eval("s = $args.state; s.enemy.hp = 5; s.world.map.size = 3; [s.enemy.hp, s.world.map.size, s.world.map.class]"),
              "[5, 3, Loom::OpenEntity]");
    // The player read earlier is missing from the keys, while enemy and world exist because
    // something was assigned below them.
    EXPECT_EQ(eval("$args.state.attributes.keys.sort - [:entity_keys_by_ref]"), "[:enemy, :tick_count, :world]");
    EXPECT_EQ(eval("s = $args.state; s.team[:lead] = 1; s.team.lead"), "1");
    // Assigning the punned name itself stores into its owner.
    EXPECT_EQ(eval("s = $args.state; s.level.level = 4; s.level"), "4");
    // Reading by index on an unset property raises, although writing by index, as with team above,
    // creates the entity.
    EXPECT_EQ(eval("$args.state.player[:x]").rfind("RuntimeError: * ERROR: Access using ~[] (array indexor)~ on uninitialized Entities is disallowed.", 0), 0u);
    EXPECT_NE(eval("$args.state.player.x(1)").find("method missing on ~NilClass~"), std::string::npos)
        << "a call with arguments is no property read";
    // Checked last, after several reads through player, including two that raised: none of them
    // may have created it.
    EXPECT_EQ(eval("$args.state.as_hash.key?(:player)"), "false");
    // Names that Object answers itself still read the entity's own value.
    EXPECT_EQ(eval("p = $args.state.new_entity(:thing, id: 9); p.comment = 'hi'; [p.id, p.comment]"), "[9, \"hi\"]");
}

TEST_F(RubyWorld, ArithmeticOnAPunnedNilGivesUpAfterFiveTries)
{
    boot_game(idle_game);
    // The five tries use up the allowance for this name. The count carries over between eval
    // calls, so the sixth try in the next check is the one that raises.
    EXPECT_EQ(eval("(1..5).map { $args.state.gold + 1 }"), "[nil, nil, nil, nil, nil]");
    EXPECT_EQ(eval("$args.state.gold + 1").rfind("RuntimeError: * ERROR:\nThe method ~+~ was invoked on ~gold~ within args.state", 0), 0u);
    EXPECT_NE(logs().find("* Warning: Method invoked on nil."), std::string::npos);
    // Neither the nil answers nor the final error may leave a gold entry in the state.
    EXPECT_EQ(eval("$args.state.as_hash.key?(:gold)"), "false");
}

TEST_F(RubyWorld, ArgsRefusesReservedAndDeprecatedNames)
{
    boot_game(idle_game);
    // Reserved target names are refused whether given as a Symbol or a String.
    struct { const char *code; const char *starts; } cases[] = {
        {"$args.render_target(:solid)", "RuntimeError: * ERROR: Unable to create render target with name ~solid~.\nThe render target name ~solid~ is reserved"},
        {"$args.render_target('pixel')", "RuntimeError: * ERROR: Unable to create render target with name ~pixel~."},
        {"$args.quill", "RuntimeError: * ERROR:\nArgs#quill has been deprecated use Args#loom instead"},
        {"$args.game", "RuntimeError: * ERROR:\nArgs#game has been deprecated use Args#state instead"},
        {"$args.state.attributes = 1", "RuntimeError: * ERROR: You cannot use the property ~attributes~"},
    };
    // The eval in the failure text runs only when the check fails, so a passing row executes its
    // code once.
    for (auto &c : cases) EXPECT_EQ(eval(c.code).rfind(c.starts, 0), 0u) << c.code << " -> " << eval(c.code);
    // A name that is not reserved still gives a render target, so the refusals above are not a
    // blanket one.
    EXPECT_EQ(eval("$args.render_target(:minimap).class"), "Loom::RenderTargetOutputs");
}

TEST_F(RubyWorld, LogOnceAndProductionSilence)
{
    boot_game(idle_game);
    eval("2.times { log_once :greeting, 'hello once' }");
    std::string all = read("logs/all.log");
    // Equal first and last positions mean the text does not occur twice. The message ID in the
    // next check shows that the entry was written.
    EXPECT_EQ(all.find("hello once"), all.rfind("hello once")) << all;
    EXPECT_NE(all.find("[Message ID: [:greeting]]"), std::string::npos) << all;
    EXPECT_EQ(eval("log_once :other, 'boom', raise_if: true"), "RuntimeError: boom");

    // A tick that logs a lot hands its lines over before the step ends.
    logs();
    // Zeroing the count of pending entries starts the 150 lines from a known point, whatever was
    // logged before.
    eval("$loom.__pending_log_entry_count__ = 0; 150.times { |i| $loom.log_info \"line #{i}\" }");
    EXPECT_EQ(logs().find("|line 0\n"), std::string::npos) << "the first lines were published early";

    // Production mode is switched on last because the checks above depend on logging being active.
    eval("$loom.production = true; log 'secret'; $loom.notify! 'hidden'");
    steps(1);
    EXPECT_EQ(read("logs/all.log").find("secret"), std::string::npos);
    EXPECT_NE(eval("$loom.notification_message"), "\"hidden\"");
    EXPECT_EQ(eval("$args.outputs.reserved"), "[]") << "no notification is drawn in a production build";
}

TEST_F(RubyWorld, NotificationsDrawAStripThatWrapsAndExpires)
{
    boot_game(idle_game);
    eval("$loom.notify! 'short', 40");
    steps(20);
    // About 20 ticks have passed since the first call. A restarted timer would hold the current
    // tick, which is not more than 10 ticks old, and the comparison would be false.
    EXPECT_EQ(eval("$loom.notify! 'short', 40; $loom.instance_variable_get(:@global_notification_at) < Kernel.global_tick_count - 10"), "true")
        << "the same message does not restart its timer";
    // The parts come in drawing order: the strip, one label for each wrapped line, then the logo.
    // One line makes three parts and a height of 48.
    EXPECT_EQ(eval("p = $loom.notification_prefab('short', 255); [p.length, p[0][:h], p[1][:text], p[1][:font], p.last[:path]]"),
              "[3, 48, \"short\", \"font.ttf\", \"console-logo.png\"]");
    // Forty words of five characters make 200 characters, enough for a second label. The strip
    // grows from 48 to 68, so a line adds 20.
    EXPECT_EQ(eval("p = $loom.notification_prefab('word ' * 40, 255); [p.length, p[0][:h]]"), "[4, 68.0]")
        << "two wrapped lines: the strip grows by one line";
    // With no text just the logo is left, and it carries the alpha passed in.
    EXPECT_EQ(eval("$loom.notification_prefab('', 9).map { |x| [x[:path], x[:w], x[:a]] }"), "[[\"console-logo.png\", 40, 9]]");
    // The alpha starts at 0, is full at 100 of 300 ticks and has begun to fall by 299, so the
    // strip fades at both ends.
    EXPECT_EQ(eval("$loom.notification_alpha(0, 300)"), "0");
    EXPECT_EQ(eval("[$loom.notification_alpha(100, 300), $loom.notification_alpha(299, 300) < 255]"), "[255, true]");
    // Together with the earlier 20 steps this passes the 40 ticks asked for, so the message must
    // be gone.
    steps(30);
    EXPECT_EQ(eval("$loom.notification_message"), "nil");
}

// Reset clears the state object in place instead of replacing it, so references a game holds to it
// stay valid. Only its contents and its id change.
TEST_F(RubyWorld, ResetEmptiesTheSameStateAndReturnsTheGridOrigin)
{
    boot_game("def tick args\n  args.state.n ||= 0\n  args.state.n += 1\nend\n");
    steps(3);
    eval("$kept = $args.state; $old_id = $kept.entity_id; $args.grid.origin_center!; $loom.reset");
    EXPECT_EQ(eval("[$args.state.equal?($kept), $kept.n, $kept.entity_id != $old_id, $args.grid.origin_name]"), "[true, nil, true, :bottom_left]");
    steps(2);
    // Two ticks counted from nothing give 2, read through the reference taken before the reset,
    // which shows that the game writes into that same object.
    EXPECT_EQ(eval("$kept.n"), "2");
}

TEST_F(RubyWorld, UnhandledExceptionsChooseTheConsoleCommandByTheirText)
{
    boot_game(idle_game);
    // A superclass mismatch asks for a reboot, other failures for a reset. The reset text is left
    // open because a seed follows it.
    struct { const char *message; const char *command; } cases[] = {
        {"superclass mismatch for class Foo", "\"Loom.reboot\""},
        {"plain failure", "\"Loom.reset seed: "},
    };
    for (auto &c : cases) {
        // The console accepts one command per tick. The written-at tick is set back before
        // clearing the prompt, so that the clearing is accepted, and again after it, so that the
        // exception's command is accepted within the same tick.
        eval("$loom.console.instance_variable_set(:@last_command_written_at, -1); $loom.console.set_command(nil); "
             "$loom.console.instance_variable_set(:@last_command_written_at, -1)");
        eval(std::string("$loom.unhandled_exception(RuntimeError.new('") + c.message + "'))");
        EXPECT_EQ(eval("$loom.console.current_command").rfind(c.command, 0), 0u) << c.message;
        EXPECT_NE(read("errors/last.txt").find(c.message), std::string::npos);
        EXPECT_EQ(eval("$loom.paused?"), "true");
    }
    EXPECT_NE(read("errors/last.txt").find("* EXCEPTION: plain failure"), std::string::npos);
    // This copy puts a hash sign before the heading, unlike errors/last.txt.
    EXPECT_NE(read("logs/exceptions/current.txt").find("# * EXCEPTION: plain failure"), std::string::npos);
}

TEST_F(RubyWorld, ExceptionTextsNameTheLikelyCause)
{
    boot_game(idle_game);
    // The answers are inspected Strings, so they open with an escaped quote and show line breaks
    // as backslash n. A single-line message stays on the heading's line when the runtime prints
    // it, but moves below the heading when there is an inner exception or when another object
    // prints it, which also adds that object's class.
    struct { const char *code; const char *starts; } cases[] = {
        {"$loom.__pretty_print_exception__(RuntimeError.new(\"can't convert Range to Integer\"))",
         "\"* EXCEPTION POSSIBLY CAUSED BY CALLING ~rand~ with ~Range~ parameter"},
        {"$loom.__pretty_print_exception__(RuntimeError.new('outer'), RuntimeError.new('inner'))",
         "\"* EXCEPTION:\\nouter\\n* INNER EXCEPTION: inner"},
        {"$loom.__pretty_print_exception__(RuntimeError.new('one line'))", "\"* EXCEPTION: one line\\n"},
        {"Object.new.__pretty_print_exception__(RuntimeError.new('two'))", "\"* EXCEPTION:\\ntwo\\nObject\\n"},
        {"$loom.__pretty_print_exception__(RuntimeError.new('Undefined method tick for main.'))",
         "\"* ERROR: I didn't find a tick method.\\nPlease define the following method in =app/main.rb=:\\n"},
    };
    for (auto &c : cases) EXPECT_EQ(eval(c.code).rfind(c.starts, 0), 0u) << c.code << " -> " << eval(c.code);
}

TEST_F(RubyWorld, EvalSwitchRunsAFileOrReportsItMissing)
{
    // The script leaves two traces: a global showing that it ran, and a callback that is still
    // waiting when the test checks for a quit request.
    write("scripts/setup.rb", "$evaluated = Kernel.tick_count\n$loom.schedule_callback(2) { $scheduled = true }\n");
    boot_game("$n = 0\ndef tick args\n  $n += 1\nend\n", "/opt/loom/quillmoss mygame --eval scripts/setup.rb --no-tick");
    steps(6);
    // The script ran and no tick did. Although --no-tick logs that it is exiting, the quit is not
    // requested while the callback waits.
    EXPECT_EQ(eval("[$evaluated.nil?, $n, $loom.quit_requested?]"), "[false, 0, false]") << "callbacks still pending";
    std::string log = logs();
    EXPECT_NE(log.find("--eval switch found. Executing code inside of scripts/setup.rb before first tick executes."), std::string::npos) << log;
    EXPECT_NE(log.find("--no-tick switch found. Exiting."), std::string::npos) << log;
}

// Without a file to run, --no-tick does not hold the game back: ticks go on and no quit is
// requested.
TEST_F(RubyWorld, EvalOfAMissingFileTicksNormally)
{
    boot_game("$n = 0\ndef tick args\n  $n += 1\nend\n", "/opt/loom/quillmoss mygame --eval nope.rb --no-tick --speed 0");
    steps(3);
    EXPECT_NE(logs().find("File does not exist: nope.rb"), std::string::npos);
    // A speed of 0 on the command line comes out as 1, so the simulation keeps moving.
    EXPECT_EQ(eval("[$n > 2, $loom.quit_requested?, $loom.simulation_speed]"), "[true, false, 1]");
}

TEST_F(RubyWorld, CoreExtensionsAnswerAsDocumented)
{
    boot_game(idle_game);
    // Some rows need arithmetic. Wrapping counts characters but length counts bytes: the accented
    // letter takes 2 bytes, so with a and a line break the first line is 4 long, then 3 and 2.
    // Line anchors for n lines start at (2 - n) / 2, so 3 lines start at -0.5. A second
    // alias_method_once under the same name changes nothing, so m0 still answers 1. The random
    // values must be whole hundredths from 0 to 1.
    struct { const char *code; const char *expected; } cases[] = {
        {"'a b c d'.wrap(3)", "\"a b\\nc d\""},
        {"\"\\xC3\\xA9abcd\".wrapped_lines(2).map(&:length)", "[4, 3, 2]"},
        {"[String.line_anchors(2), String.line_anchors(3), String.line_anchors(4)]", "[[0.0, 1.0], [-0.5, 0.5, 1.5], [-1.0, 0.0, 1.0, 2.0]]"},
        {"String.line_anchors(['a', 'b'])", "[[0.0, \"a\"], [1.0, \"b\"]]"},
        {"String.utf8_chars(\"a\\xC3\\xA9\\xE2\\x82\\xAC\").length", "3"},
        {"['abc'.insert_character_at(1, 'X'), 'abc'.excluding_character_at(1), 'a'.excluding_last_character, 'hi!'.without_ending_bang]",
         "[\"aXbc\", \"ac\", \"\", \"hi\"]"},
        {"['ab'.ljust(4, '.'), 'ab'.rjust(1), \"a\\nb\".indent(1, indent_char: '-'), \"a\\nb\".indent_lines(2), 'x'.quote, ''.char_byte, 'A'.char_byte]",
         "[\"ab..\", \"ab\", \"-a\\n-b\", \"a\\n  b\", \"\\\"x\\\"\", nil, 65]"},
        {"s = ' x '; t = s.strip; [t, s.equal?(t), 'x'.strip.equal?('x')]", "[\"x\", false, false]"},
        {"[:go!.end_with_bang?, :go!.without_ending_bang, :abc.include?('b'), :abc.start_with?('a'), :abc.gsub('b', 'x')]",
         "[true, :go, true, true, \"axc\"]"},
        {"{a: 1} + {b: 2}", "NoMethodError: Undefined method `+' for {:a=>1}:Hash"},
        {"[p, p(1), p(1, 2)]", "[nil, 1, [1, 2]]"},
        {"[nil.serialize, false.serialize, 'x'.serialize, Integer.serialize, 5.copy, nil.__supports_ivars__?]",
         "[\"nil\", \"nil\", \"x\", \"Integer\", 5, false]"},
        {"[3.let { |x| x * 2 }, 'x'.numeric_or_default(4), 2.5.i_or_default, nil.s_or_default('d'), 7.f_or_default]",
         "[6, 4, 2, \"d\", 7.0]"},
        {"o = Object.new; o.ivar!(:v, 3); [o.ivar(:v), 1.into([]), {}.hmap(a: 1), :s.to_sf]", "[3, [1], {:a=>1}, \"s\"]"},
        {"class RwA; attr :hp, :mp, :hp; end; r = RwA.new; r.mp = 2; [RwA.attributes, r.mp]", "[[:hp, :mp], 2]"},
        {"class RwB; def m; 1; end; alias_method_once new_method_name: :m0, target_method_name: :m; def m; 2; end; "
         "alias_method_once new_method_name: :m0, target_method_name: :m; end; RwB.new.m0", "1"},
        {"5.__help_contract_implementation__([:to_s, :nope])[:not_implemented_methods]", "[:nope]"},
        {"x = (0..40).map { 1.fast_rand }; x.all? { |v| v >= 0 && v <= 1 && ((v * 100).round - v * 100).abs < 1e-6 }", "true"},
        {"NIL.better_class_hierarchy_information", "[NilClass]"},
        {"begin; raise 'e'; rescue => e; e.__backtrace_to_org__.start_with?(\"** Backtrace:\\n*** \"); end", "true"},
        {"RuntimeError.new('x').__backtrace_to_org__", "\"\""},
    };
    // The rows share one runtime, so a class defined in one stays for those after it. A new row
    // that defines a class needs a name of its own.
    for (auto &c : cases) EXPECT_EQ(eval(c.code), c.expected) << c.code;
}

TEST_F(RubyWorld, MissingMethodsExplainThemselves)
{
    boot_game(idle_game);
    // The class defined here is used by the later checks, so this eval has to come first.
    std::string r = eval("class RwThing; end; RwThing.new.frobnicate(1, 2)");
    EXPECT_EQ(r, "RuntimeError: * ERROR: :frobnicate method missing on ~RwThing~.\n** Arguments: [1, 2]") << r;
    EXPECT_EQ(eval("3.let").rfind("RuntimeError: * ERROR: Object#let needs a block. Here's an example of how to use let:\n", 0), 0u);
    EXPECT_EQ(eval("RwThing.new.zap"), "RuntimeError: * ERROR: :zap method missing on ~RwThing~, did you mean tap?")
        << "no argument list without arguments";
    // On the top-level object the text says main. The next check calls the same kind of missing
    // name on a plain object, whose printed form varies, so it is compared just up to the class
    // name.
    EXPECT_EQ(eval("self.args_missing_here"), "RuntimeError: * ERROR:\nUndefined method args_missing_here for main.\n\n");
    EXPECT_EQ(eval("Object.new.__send__(:args)").rfind("RuntimeError: * ERROR:\nUndefined method args for #<Object", 0), 0u);
    EXPECT_EQ(eval("RwThing.new * [1]").rfind("RuntimeError: * ERROR:\nYou attempted to do multiplication on RwThing. This construct\n", 0), 0u);
}

TEST_F(RubyWorld, PutsVariantsPrintOnTheirTicksOnly)
{
    boot_game(idle_game);
    logs();
    // The tick is set by hand instead of stepping 601 times. 1 and 601 are multiples of none of
    // the intervals, 6 only of the first, 60 of the first two, and 0 and 600 of all three.
    eval("[0, 1, 6, 60, 600, 601].each { |t| Kernel.tick_count = t; puts6 \"six #{t}\"; putz60 \"sixty #{t}\"; puts600 \"many #{t}\", t }");
    std::string log = logs();
    // The bar and the line break pin both ends of a line, so six 6 is not found inside six 60. The
    // bare 600 is the second argument of puts600, printed on a line of its own.
    for (const char *seen : {"|six 0\n", "|six 6\n", "|six 60\n", "|six 600\n", "|sixty 0\n", "|sixty 60\n", "|sixty 600\n", "|many 0\n", "|many 600\n", "|600\n"})
        EXPECT_NE(log.find(seen), std::string::npos) << seen << "\n" << log;
    for (const char *unseen : {"|six 1\n", "|six 601\n", "|sixty 6\n", "|many 60\n"})
        EXPECT_EQ(log.find(unseen), std::string::npos) << unseen;
}

}  // namespace
