// The console in the real runtime: the prompt driven by the host's key and text callbacks, the
// evaluator, history on disk, the log, toasts and what the console draws.
#include "runtime_fixture.h"

namespace {

// Drives the console by the calls the host makes: key_down_raw, key_up_raw, textinput and the
// mouse methods hand input over, steps() lets the runtime process it, and eval reads the result
// back as inspect text. A test usually boots a game, shows the console and steps until it has slid
// open. run() sets the prompt, presses Enter and answers the log; deliver_logs() adds the stretch
// from the log queue to the console's own lines. $seen in the recording game shows which input got
// past the console. The two later fixtures cover error banners and the clickable menu.
const int64_t LEFT = 1073741904, RIGHT = 1073741903, HOME = 1073741898, END = 1073741901, UP = 1073741906,
              DOWN = 1073741905, BACKSPACE = 8, DEL = 127, ESCAPE = 27, ENTER = 13, KEY_G = 103, KEY_V = 118,
              BACKTICK = 96, TAB = 9;
const int CTRL = 64, ALT = 256;

// Appends each key the game sees go down, and :text when text input reaches it, so an empty $seen
// shows that the console kept the input to itself.
const char *recording_game = R"(
$seen = []
def tick args
  $seen.concat args.inputs.keyboard.key_down.truthy_keys
  $seen << :text unless args.inputs.instance_variable_get(:@text).empty?
end
)";

// Text measured as 10 pixels a character and 20 high, in place of the fonts a test has no
// renderer for; the console's font measures are taken again.
void measure_by_length()
{
    // Needs a booted VM, since it redefines a method on $loom. With it "abc" measures 30 by 20.
    // The two stored measures are cleared because the console could otherwise go on using those
    // taken before.
    test_ruby_eval(current_game.mrb,
                   "def $loom.calcstringbox(t, *a, **k); [t.to_s.length * 10, 20]; end; fs = $loom.console.font_style; "
                   "fs.instance_variable_set(:@letter_size, nil); fs.instance_variable_set(:@line_height_px, nil)");
}

// A Ruby string literal holding `text`.
std::string lit(const std::string &text)
{
    std::string out = "\"";
    for (char c : text) {
        // Escaping # stops Ruby from interpolating #{} or #$x in the text, and a line end is
        // written as \n, so the literal stays on one source line.
        if (c == '"' || c == '\\' || c == '#') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

class Console : public RuntimeFixture {
protected:
    // The 61 steps let the opening slide finish before keys are sent. A failed ASSERT_EQ in a
    // helper returns from the helper alone, so the test itself would still go on.
    void open_console()
    {
        boot(recording_game);
        eval("$loom.console.show");
        steps(61);
        ASSERT_EQ(eval("$loom.console.ready?"), "true");
    }

    // A press takes two steps, one after the key goes down and one after it is released. mod is
    // the modifier mask sent along with the key; the modifier key itself is not pressed.
    void key(int64_t raw, int mod = 0)
    {
        eval("$loom.key_down_raw(" + std::to_string(raw) + ", " + std::to_string(mod) + ")");
        steps(1);
        eval("$loom.key_up_raw(" + std::to_string(raw) + ", " + std::to_string(mod) + ")");
        steps(1);
    }

    // Takes Ruby source with its quotes, not plain text, so that a test can write escapes such as
    // \xFF.
    void type(const std::string &ruby_string)
    {
        eval("$loom.textinput(" + ruby_string + ")");
        steps(1);
    }

    void set_prompt(const std::string &ruby_string) { eval("$loom.console.prompt.current_input_str = " + ruby_string); }
    std::string prompt() { return eval("$loom.console.prompt.current_input_str"); }
    std::string cursor() { return eval("$loom.console.prompt.cursor_index"); }

    // Types a command and presses Enter; answers the log lines it produced.
    std::string run(const std::string &command)
    {
        // Whatever is already in the log is dropped first. The prompt is set directly instead of
        // typed, which also lets a command contain line ends.
        logs();
        set_prompt(lit(command));
        key(ENTER);
        return logs();
    }

    // Hands the queued log lines to the console, as the host does at the end of every step.
    void deliver_logs()
    {
        mrb_state *mrb = current_game.mrb;
        // Detaching the queue makes this function the list's owner, so it has to free the entries
        // below.
        log_entry *list = log_detach_queue();
        for (log_entry *e = list; e; e = e->next) {
            // mruby keeps each object created from C in its GC arena until the arena is restored;
            // without this the strings of every line would pile up there.
            int arena = mrb_gc_arena_save(mrb);
            mrb_value args[4] = {mrb_int_value(mrb, e->level), mrb_int_value(mrb, e->ticks),
                                 mrb_str_new_cstr(mrb, e->subsystem), mrb_str_new_cstr(mrb, e->text)};
            game_call_runtime(mrb_intern_lit(mrb, "new_log_entry"), 4, args);
            mrb_gc_arena_restore(mrb, arena);
        }
        log_free_entries(list);
    }

    // Enter pressed and released with the log delivered after each step, as in the engine.
    void enter_delivered(const std::string &command)
    {
        set_prompt(lit(command));
        eval("$loom.key_down_raw(" + std::to_string(ENTER) + ", 0)");
        steps(1);
        deliver_logs();
        eval("$loom.key_up_raw(" + std::to_string(ENTER) + ", 0)");
        steps(1);
        deliver_logs();
    }

    // The console's log lines without their level marks.
    std::string console_lines()
    {
        // A level mark is four characters, !c! and a digit, so "!c!4bad" becomes "bad".
        return eval("$loom.console.log.map { |l| l = l.to_s; l.start_with?('!c!') ? l[4..-1] : l }");
    }
};

// One row of the editing table: the prompt to start from, the presses in order, and the text and
// cursor that must result. cursor counts characters, not bytes.
struct edit_case {
    const char *name;
    const char *start;                            // Ruby literal
    std::vector<std::pair<int64_t, int>> keys;    // key and modifier
    const char *text;                             // inspect of the expected prompt
    int cursor;
};

TEST_F(Console, EditingKeysChangeThePromptAndItsCursor)
{
    open_console();
    // Setting the prompt puts the cursor at its end, 7 for "abc def"; Ctrl+Left then stops at 4,
    // the start of a word, and Ctrl+Right from 0 at 3, the end of one. In "aéb" two steps left
    // reach 1, so Backspace removes the a and leaves é whole; a step per byte would stop inside
    // it.
    const std::vector<edit_case> cases = {
        {"left", "\"abc def\"", {{LEFT, 0}}, "\"abc def\"", 6},
        {"right at the end stays", "\"abc def\"", {{RIGHT, 0}}, "\"abc def\"", 7},
        {"ctrl+left to the word start", "\"abc def\"", {{LEFT, CTRL}}, "\"abc def\"", 4},
        {"two words left", "\"abc def\"", {{LEFT, CTRL}, {LEFT, CTRL}}, "\"abc def\"", 0},
        {"alt+left skips punctuation", "\"$loom.args\"", {{LEFT, ALT}}, "\"$loom.args\"", 6},
        {"home", "\"abc def\"", {{HOME, 0}}, "\"abc def\"", 0},
        {"home then ctrl+right", "\"abc def\"", {{HOME, 0}, {RIGHT, CTRL}}, "\"abc def\"", 3},
        {"end", "\"abc def\"", {{HOME, 0}, {END, 0}}, "\"abc def\"", 7},
        {"backspace", "\"abc def\"", {{BACKSPACE, 0}}, "\"abc de\"", 6},
        {"backspace at the start", "\"abc\"", {{HOME, 0}, {BACKSPACE, 0}}, "\"abc\"", 0},
        {"delete", "\"abc def\"", {{HOME, 0}, {DEL, 0}}, "\"bc def\"", 0},
        {"delete at the end", "\"abc\"", {{DEL, 0}}, "\"abc\"", 3},
        {"backspace mid word", "\"abc def\"", {{LEFT, CTRL}, {BACKSPACE, 0}}, "\"abcdef\"", 3},
        {"escape clears", "\"abc def\"", {{ESCAPE, 0}}, "\"\"", 0},
        {"ctrl+g clears", "\"abc def\"", {{KEY_G, CTRL}}, "\"\"", 0},
        {"a two-byte character is one step", "\"a\\xC3\\xA9b\"", {{LEFT, 0}, {LEFT, 0}, {BACKSPACE, 0}}, "\"éb\"", 0},
        {"tab lists, a second tab fills in", "\"$loom.ar\"", {{TAB, 0}, {TAB, 0}}, "\"$loom.args\"", 10},
        {"backspace removes a whole character", "\"a\\xC3\\xA9\"", {{BACKSPACE, 0}}, "\"a\"", 1},
    };
    for (const auto &c : cases) {
        set_prompt(c.start);
        for (const auto &k : c.keys) key(k.first, k.second);
        EXPECT_EQ(prompt(), c.text) << c.name;
        EXPECT_EQ(cursor(), std::to_string(c.cursor)) << c.name;
    }
    // The game saw none of those keys.
    EXPECT_EQ(eval("$seen"), "[]");
}

// Host calls in the order they arrive: "t:text" text input, "k:N" or "k:N:MOD" a key press
// and its release, "|" the end of a step.
struct typed_case {
    const char *name;
    std::vector<std::string> calls;
    const char *prompt;    // inspect of the prompt afterwards
    const char *history;   // inspect of the history afterwards
};

TEST_F(Console, KeysAndTextOfOneStepEditThePromptInTheOrderTheyWereTyped)
{
    const std::vector<typed_case> cases = {
        {"two commands in one step", {"t:q3 = 3", "k:13", "t:q4 = 4", "k:13", "|"}, "\"\"", "[\"q4 = 4\", \"q3 = 3\"]"},
        {"what follows Enter stays on the prompt", {"t:a = 1", "k:13", "t:b", "|"}, "\"b\"", "[\"a = 1\"]"},
        {"backspace between letters", {"t:a", "t:b", "k:8", "t:c", "|"}, "\"ac\"", "[]"},
        {"a key repeated within a step", {"t:abc", "k:8", "k:8", "t:x", "|"}, "\"ax\"", "[]"},
        {"home then text", {"t:bc", "k:1073741898", "t:a", "|"}, "\"abc\"", "[]"},
        {"escape clears, the rest is typed", {"t:junk", "k:27", "t:ok", "|"}, "\"ok\"", "[]"},
        {"Enter twice in a step runs the line once", {"t:c = 7", "k:13", "k:13", "|"}, "\"\"", "[\"c = 7\"]"},
        {"text and Enter spread over steps", {"t:d = ", "|", "t:4", "|", "k:13", "|"}, "\"\"", "[\"d = 4\"]"},
        {"text with Control down is no text", {"k:1073742048:64", "k:118:64", "t:v", "|"}, "\"\"", "[]"},
        // A console key is one by its own character: Shift+6 types "&" on a German keyboard and
        // "^" on a US one, and neither closes the console.
        {"Shift+6 is text", {"k:1073742049:1", "k:54:1", "t:&", "k:54:1", "t:^", "|"}, "\"&^\"", "[]"},
    };
    for (const auto &c : cases) {
        // Each case boots its own VM, so neither history nor $seen carries over from the case
        // before.
        open_console();
        eval("$loom.console.history.clear");
        for (const std::string &call : c.calls) {
            if (call == "|") {
                steps(1);
            } else if (call[0] == 't') {
                eval("$loom.textinput " + lit(call.substr(2)));
            } else {
                std::string code = call.substr(2), mod = "0";
                size_t colon = code.find(':');
                // For k:118:64 code is first "118:64"; mod has to be cut out before code is
                // shortened to "118". Without a second colon mod stays 0.
                if (colon != std::string::npos) mod = code.substr(colon + 1), code = code.substr(0, colon);
                // Down and up are sent with no step between them, so several presses can fall into
                // one step, which is what these cases are about.
                eval("$loom.key_down_raw(" + code + ", " + mod + "); $loom.key_up_raw(" + code + ", " + mod + ")");
            }
        }
        steps(2);
        EXPECT_EQ(prompt(), c.prompt) << c.name;
        EXPECT_EQ(eval("$loom.console.history"), c.history) << c.name;
        EXPECT_EQ(eval("$seen"), "[]") << c.name << ": the game saw none of it";
        // The fixture is torn down and set up by hand between cases. dir is put back to its XXXXXX
        // pattern first, as it still names the previous case's folder; the last SetUp leaves
        // something for the test's own TearDown.
        TearDown();
        snprintf(dir, sizeof dir, "/tmp/loom_rt_XXXXXX");
        SetUp();
    }
}

TEST_F(Console, ControlBAndControlFScrollAPage)
{
    open_console();
    eval("200.times { |i| $loom.console.add_text \"line #{i}\" }");
    std::string page = eval("$loom.console.__page_lines__");
    ASSERT_NE(page, "0");
    key(98, CTRL);   // b
    // log_offset counts lines back from the newest: two pages up and one down leave one page, and
    // a second Ctrl+F returns to 0.
    EXPECT_EQ(eval("$loom.console.log_offset"), page);
    key(98, CTRL);
    key(102, CTRL);   // f
    EXPECT_EQ(eval("$loom.console.log_offset"), page);
    key(102, CTRL);
    EXPECT_EQ(eval("$loom.console.log_offset"), "0");
    // Within one step, as a quick hand or a tool types them.
    eval("$loom.key_down_raw 1073742048, 64; $loom.key_down_raw 98, 64; $loom.key_up_raw 98, 64; $loom.key_up_raw 1073742048, 0");
    // Control is released again before the step runs, so the mask that came with b has to decide,
    // not the state of the key at the time of the step.
    steps(1);
    EXPECT_EQ(eval("$loom.console.log_offset"), page);
}

TEST_F(Console, TypedTextIsInsertedAtTheCursorAndCleanedOfControlsAndBadBytes)
{
    open_console();
    set_prompt("\"ad\"");
    key(LEFT);
    type("\"b\"");
    type("\"c\"");
    EXPECT_EQ(prompt(), "\"abcd\"");
    EXPECT_EQ(cursor(), "3");
    set_prompt("\"\"");
    type("\"x\\x01\\ty\\e[31m\\xFFz\"");
    // The escape byte is dropped while the rest of its sequence stays as text, and the invalid
    // \xFF becomes a question mark.
    EXPECT_EQ(prompt(), "\"x  y[31m?z\"");
    EXPECT_EQ(eval("$seen"), "[]") << "typed text is not the game's";
}

TEST_F(Console, PasteInsertsTheClipboardAndAMegabyteStaysUsable)
{
    open_console();
    eval("$clip = \"one\\ntwo\"; $loom.ffi_misc.define_singleton_method(:getclipboard) { $clip }");
    set_prompt("\"[]\"");
    key(LEFT);
    key(KEY_V, CTRL);
    EXPECT_EQ(prompt(), "\"[one\\ntwo]\"") << "line ends are kept so pasted code runs as written";
    EXPECT_NE(run("[1,\n2]").find("=> [1, 2]"), std::string::npos);

    eval("$clip = '1' * 1_000_000");
    set_prompt("\"\"");
    key(KEY_V, CTRL);
    EXPECT_EQ(eval("$loom.console.prompt.current_input_str.bytesize"), "1000000");
    // Drawing shows a window of the input, not all of it.
    EXPECT_EQ(eval("$loom.console.prompt.render($args, x: 0, y: 0)[0][:text].bytesize < 200"), "true");
    std::string out = run("$loom.console.prompt.current_input_str");
    steps(2);
    EXPECT_EQ(prompt(), "\"\"");
    EXPECT_NE(run("1 + 1").find("=> 2"), std::string::npos) << "the console still evaluates";
}

TEST_F(Console, TheEvaluatorKeepsLocalsAndReportsResultsAndExceptions)
{
    open_console();
    // The commands build on each other: a is 5, the next answer 6 becomes _, so b = [a]; b << _
    // gives [5, 6] and a * b.length further down is 5 * 2.
    EXPECT_NE(run("a = 5").find("-> a = 5"), std::string::npos);
    EXPECT_NE(run("a + 1").find("=> 6"), std::string::npos);
    EXPECT_NE(run("b = [a]; b << _; b").find("=> [5, 6]"), std::string::npos) << "_ is the last value";
    EXPECT_NE(run("nil").find("=> nil"), std::string::npos);
    // This symbol as a result tells the console to print no answer line.
    EXPECT_EQ(run(":console_silent_eval").find("=>"), std::string::npos);

    struct {
        const char *command;
        const char *shown;
    } failures[] = {
        {"raise 'boom'", "* EXCEPTION: boom"},
        {"\"unbalanced", "* EXCEPTION: "},
        {"foo(1, [2", "* EXCEPTION: "},
        {"undefined_name_xyz", "* EXCEPTION: "},
        {"def broken; end end", "* EXCEPTION: "},
    };
    for (const auto &f : failures) {
        std::string out = run(f.command);
        EXPECT_NE(out.find(f.shown), std::string::npos) << f.command << "\n" << out;
        EXPECT_EQ(eval("$loom.console.visible?"), "true") << f.command;
    }
    // After all of that the locals are still there.
    EXPECT_NE(run("a * b.length").find("=> 10"), std::string::npos);
    EXPECT_EQ(eval("$loom.console.last_command"), "\"a * b.length\"");
}

// The evaluator's own wrapper (the kept locals, the `_` of the last value) adds no lines: an
// error names the line of what was typed, however many locals are kept.
TEST_F(Console, AnErrorNamesTheLineThatWasTyped)
{
    open_console();
    struct {
        const char *command;
        const char *place;
    } cases[] = {
        {"def foo; nope; end; foo", "(eval):1:in foo"},
        {"x = 1\ny = nil\ny.frob", "(eval):3"},
    };
    for (const auto &c : cases) {
        std::string out = run(c.command);
        EXPECT_NE(out.find(c.place), std::string::npos) << c.command << "\n" << out;
    }
    // Builds v0 = 0 to v199 = 199 on one line. Had the wrapper spent a line on each kept local,
    // bar would be reported some 200 lines further down.
    std::string many;
    for (int i = 0; i < 200; i++) many += "v" + std::to_string(i) + " = " + std::to_string(i) + "; ";
    run(many + "nil");
    ASSERT_EQ(eval("Loom::ConsoleEvaluator.locals.length >= 200"), "true");
    std::string out = run("def bar; nope; end; bar");
    EXPECT_NE(out.find("(eval):1:in bar"), std::string::npos) << out;
    EXPECT_NE(run("v199 + 1").find("=> 200"), std::string::npos) << "the locals are still kept";
}

TEST_F(Console, QuitCommandsRequestTheQuit)
{
    open_console();
    run("quit");
    EXPECT_EQ(eval("$loom.quit_requested?"), "true");
}

TEST_F(Console, HistoryIsBrowsedWithTheArrowsSavedAndLoadedBack)
{
    open_console();
    run("a = 5");
    run("a + 1");
    // Text that was not entered is set aside when Up is pressed and forms the place below the
    // newest entry, where Down ends.
    set_prompt("\"typing\"");
    key(UP);
    EXPECT_EQ(prompt(), "\"a + 1\"");
    key(UP);
    EXPECT_EQ(prompt(), "\"a = 5\"");
    key(UP);
    EXPECT_EQ(prompt(), "\"a = 5\"") << "the oldest entry stays";
    key(DOWN);
    EXPECT_EQ(prompt(), "\"a + 1\"");
    key(DOWN);
    EXPECT_EQ(prompt(), "\"typing\"") << "the line being typed comes back";
    key(DOWN);
    EXPECT_EQ(prompt(), "\"typing\"");

    // Oldest first on disk, one per line.
    EXPECT_EQ(read("logs/console_history.txt"), "a = 5\na + 1");

    // A new VM life reads it back, newest first, skipping blank lines and repeats.
    write("logs/console_history.txt", "x = 1\n\na + 1\nx = 1\n");
    // Closing the VM and clearing the pointer makes open_console() boot a fresh one, which reads
    // the file written just before. Read from the end, the file gives x = 1, then a + 1; the blank
    // line and the older x = 1 are dropped.
    mrb_close(current_game.mrb);
    current_game.mrb = nullptr;
    open_console();
    EXPECT_EQ(eval("$loom.console.history"), "[\"x = 1\", \"a + 1\"]");
    key(UP);
    EXPECT_EQ(prompt(), "\"x = 1\"");
}

TEST_F(Console, AMultiLineCommandKeepsItsLinesThroughARestart)
{
    open_console();
    EXPECT_NE(run("a = 1\nb = 2\n\nputs a + b").find("3"), std::string::npos);
    run("c = 3");
    // Each further line of a command is stored with a leading tab, even an empty one, so loading
    // can tell it from the next command.
    EXPECT_EQ(read("logs/console_history.txt"), "a = 1\n\tb = 2\n\t\n\tputs a + b\nc = 3");
    // A new VM life reads the command back with its lines, and it runs again.
    mrb_close(current_game.mrb);
    current_game.mrb = nullptr;
    open_console();
    EXPECT_EQ(eval("$loom.console.history"), "[\"c = 3\", \"a = 1\\nb = 2\\n\\nputs a + b\"]");
    key(UP);
    key(UP);
    logs();
    key(ENTER);
    std::string out = logs();
    EXPECT_NE(out.find("|3"), std::string::npos) << out;
    EXPECT_EQ(out.find("EXCEPTION"), std::string::npos) << out;
}

TEST_F(Console, AnUnwritableLogsFolderKeepsTheConsoleWorking)
{
    // A file where the folder should be: nothing can be written below it.
    write("logs", "not a folder");
    boot(recording_game);
    eval("$loom.console.show");
    steps(61);
    logs();
    set_prompt("\"1 + 2\"");
    key(ENTER);
    std::string out = logs();
    EXPECT_NE(out.find("=> 3"), std::string::npos) << out;
    EXPECT_NE(out.find("console history could not be written"), std::string::npos) << out;
    EXPECT_EQ(eval("$loom.console.history"), "[\"1 + 2\"]");
}

TEST_F(Console, TheToggleKeyOpensAndClosesAndTheLogIsArchived)
{
    boot(recording_game);
    EXPECT_EQ(eval("$loom.console.visible?"), "false");
    key(BACKTICK);
    EXPECT_EQ(eval("$loom.console.visible?"), "true");
    steps(60);
    EXPECT_EQ(eval("$loom.console.slide_progress"), "1.0");
    eval("$loom.console.add_text 'before closing'");
    key(BACKTICK);
    EXPECT_EQ(eval("$loom.console.visible?"), "false");
    EXPECT_EQ(eval("$loom.console.log"), "[]");
    EXPECT_EQ(eval("$loom.console.archived_log.last"), "\"before closing\"");
    EXPECT_EQ(eval("$seen.include?(:backtick)"), "false") << "the game never sees the toggle";
    steps(60);
    EXPECT_EQ(eval("$loom.console.slide_progress"), "0.0");
}

TEST_F(Console, RepeatedTextIsCountedAndLinesAreWrappedToTheWidth)
{
    boot(recording_game);
    // Repeats count when they follow each other directly. A text of two lines is counted as one
    // entry, with the number on its last line.
    eval("c = $loom.console; c.clear; c.add_text 'x'; c.add_text 'same'; c.add_text 'same'; c.add_text \"two\\nlines\"; "
         "c.add_text \"two\\nlines\"; c.add_text \"two\\nlines\"");
    EXPECT_EQ(eval("$loom.console.log"), "[\"x\", \"same (2)\", \"two\", \"lines (3)\"]");
    eval("$loom.console.clear; $loom.console.add_text('w' * 1000)");
    EXPECT_EQ(eval("$loom.console.log.length > 5 && $loom.console.log.all? { |l| l.length <= $loom.console.console_text_width }"), "true");
    eval("$loom.console.clear; 1100.times { |i| $loom.console.add_text i.to_s }");
    // The log is capped at 1001 rows and drops from the front: of 0 to 1099 the last row is still
    // 1099.
    EXPECT_EQ(eval("$loom.console.log.length"), "1001");
    EXPECT_EQ(eval("$loom.console.log.last"), "\"1099\"");
    // A megabyte on one line: only what the log can hold is wrapped.
    eval("$loom.console.clear; $loom.console.add_text('y' * 1_000_000 + 'z')");
    // The z at the very end must survive, so when a text exceeds the log its tail is what is kept.
    EXPECT_EQ(eval("[$loom.console.log.length, $loom.console.log.last.end_with?('z')]"), "[1001, true]");
    eval("$loom.console.clear; $loom.console.add_text \"bad \\xFF\\x01 bytes\", 4");
    EXPECT_EQ(eval("$loom.console.log"), "[\"!c!4bad ? bytes\"]");
}

TEST_F(Console, LinesAreColouredByLevelAndContent)
{
    boot(recording_game);
    struct {
        const char *line;
        const char *colour;
    } cases[] = {
        {"!c!4anything", "error"}, {"!c!3anything", "warn"}, {"!c!0anything", "spam"},
        {"* EXCEPTION: boom", "error"}, {"undefined method foo", "error"}, {"called :failed_callback", "text"},
        {"* Heading", "header"}, {"** Sub", "header_2"}, {"*** Subsub", "header_3"}, {"* app/main.rb:3", "text"},
        {"# a comment", "comment"}, {"#+begin_src", "code"}, {"** :symbol", "code"}, {"| table", "text"},
        {"==== rule", "header"}, {"plain", "text"},
    };
    for (const auto &c : cases) {
        // The line is pasted between quotes without lit(), so a case may not contain a bare quote
        // or backslash. A level mark outranks the content, and neither :failed_callback nor a file
        // position such as * app/main.rb:3 counts as an error or heading.
        std::string code = std::string("c = $loom.console; c.__line_text_and_color__(") + "\"" + c.line +
                           "\")[1].to_a == c." + c.colour + "_color.to_a";
        EXPECT_EQ(eval(code), "true") << c.line << " -> " << c.colour;
    }
    EXPECT_EQ(eval("$loom.console.background_color = 5"),
              "ArgumentError: * ERROR: Invalid argument 5. A colour is given as one of:\n  [255, 0, 0]\n  [255, 0, 0, 255]\n  { r: 255, g: 0, b: 0, a: 255 }\n");
}

TEST_F(Console, ToastsShowTheConsoleForTheirDurationOnce)
{
    boot(recording_game);
    eval("$loom.console.toast :hello, 'one line'");
    EXPECT_EQ(eval("$loom.console.visible?"), "true");
    EXPECT_EQ(eval("$loom.console.show_reason"), ":toast");
    // (5 + 1) seconds at 60 ticks each make 360.
    EXPECT_EQ(eval("$loom.console.toast_duration"), "360") << "5 seconds and 1 per line";
    EXPECT_EQ(prompt(), "\"$loom.console.hide\"");
    eval("$loom.console.hide");
    eval("$loom.console.toast :hello, 'again'");
    EXPECT_EQ(eval("$loom.console.visible?"), "false") << "an id is shown once";
    eval("$loom.console.toast :other, 'x'");
    steps(362);
    EXPECT_EQ(eval("$loom.console.visible?"), "false") << "hidden when its time is up";
    EXPECT_EQ(eval("begin; $loom.console.toast 'text'; rescue ArgumentError => e; e.message.include?('toast id, *messages'); end"), "true");
}

TEST_F(Console, TheConsoleDrawsAboveTheGameWithTheAnswerInItsLog)
{
    boot(recording_game);
    eval("$loom.console.show");
    steps(61);
    eval("$loom.console.add_text '=> 3'");
    // Drawing happens in a step, so one is needed before the added line can be found in reserved.
    steps(1);
    // Everything goes into the reserved collection, which the scene builder draws last.
    EXPECT_EQ(eval("$args.outputs.reserved.any? { |p| p[:primitive_marker] == :label && p[:text] == '=> 3' }"), "true");
    // The first primitive is the full-height background, so what is added after it lies over it.
    EXPECT_EQ(eval("$args.outputs.reserved.first[:path] == :solid && $args.outputs.reserved.first[:h] == 720"), "true");
    EXPECT_EQ(eval("$args.outputs.reserved.any? { |p| p[:text] == '-> ' }"), "true") << "the empty prompt";
}

TEST_F(Console, SettingThePromptFromRuby)
{
    boot(recording_game);
    eval("$loom.console.set_command_silent 'replay.start'");
    EXPECT_EQ(prompt(), "\"replay.start\"");
    EXPECT_EQ(eval("$loom.console.visible?"), "false");
    // A second command in the same tick only joins the history.
    eval("$loom.console.set_command 'second'");
    // No step ran between the two calls, so they share a tick and the first command keeps the
    // prompt; force below overrides that.
    EXPECT_EQ(prompt(), "\"replay.start\"");
    EXPECT_EQ(eval("$loom.console.history.first"), "\"second\"");
    EXPECT_EQ(eval("$loom.console.visible?"), "true");
    eval("$loom.console.set_command_extended command: 'forced', force: true");
    EXPECT_EQ(prompt(), "\"forced\"");
}

TEST_F(Console, TypingOverASuggestedCommandReplacesItAndUpBringsItBack)
{
    boot("def tick args\n  raise 'boom' if Kernel.tick_count == 3\nend\n");
    steps(70);
    std::string suggested = prompt();
    ASSERT_EQ(suggested.rfind("\"Loom.reset seed: ", 0), 0u) << suggested;
    type("\"a\"");
    EXPECT_EQ(prompt(), "\"a\"") << "the first character replaces the suggestion";
    type("\"b\"");
    EXPECT_EQ(prompt(), "\"ab\"") << "the next ones join what was typed";
    // The suggestion was replaced but is in the history, while ab becomes the line being typed
    // that Down returns to.
    key(UP);
    EXPECT_EQ(prompt(), suggested);
    key(DOWN);
    EXPECT_EQ(prompt(), "\"ab\"");

    // Moving the cursor first means editing the suggestion.
    eval("$loom.console.set_command_extended command: 'x.y', force: true");
    key(LEFT);
    type("\"z\"");
    EXPECT_EQ(prompt(), "\"x.zy\"");
    // A line recalled from the history is edited, not replaced.
    set_prompt("\"\"");
    key(UP);
    type("\"!\"");
    // Cuts the closing quote off the inspect text, adds the typed ! and closes it again.
    EXPECT_EQ(prompt(), suggested.substr(0, suggested.size() - 1) + "!\"");
}

TEST_F(Console, TheEnteredLineIsEchoedBeforeWhatItsCommandAddsAndOnlyOnce)
{
    open_console();
    eval("$loom.console.clear");
    logs();
    // add_text writes X during the evaluation, before the step's log is delivered. An echo that
    // came only with the delivered log would stand below X, and one added at both times would
    // stand there twice.
    enter_delivered("$console.add_text 'X'; 5");
    EXPECT_EQ(console_lines(), "[\"-> $console.add_text 'X'; 5\", \"X\", \"=> 5\"]");
    // The engine log has the echo once as well.
    deliver_logs();
    enter_delivered("puts 'out'");
    EXPECT_EQ(console_lines(), "[\"-> $console.add_text 'X'; 5\", \"X\", \"=> 5\", \"-> puts 'out'\", \"out\", \"=> nil\"]");
}

// Past a hundred lines in a step the runtime publishes the log early; those lines reach the
// console as the step's last ones do.
TEST_F(Console, EveryLineOfAStepThatLogsOverAHundredReachesTheConsoleInOrder)
{
    open_console();
    eval("$loom.console.clear");
    // Empties the queue first, so that nothing but the 250 lines is delivered next.
    deliver_logs();
    eval("250.times { |i| $loom.log_info \"line #{i}\" }");
    deliver_logs();
    // Comparing the numbers with 0 to 249 catches a lost, a doubled and a misplaced line at once.
    EXPECT_EQ(eval("$loom.console.log.map(&:to_s).select { |l| l.include?('line ') }.map { |l| l.split('line ').last.to_i } == "
                   "(0...250).to_a"), "true")
        << eval("$loom.console.log.size");
}

TEST_F(Console, ASyntaxErrorNamesItsPlaceInWhatWasTyped)
{
    open_console();
    // Saved locals lengthen the hidden text the command runs in; they must not shift the lines.
    run("a = 1");
    run("b = 2");
    struct {
        const char *command;
        const char *shown;
    } cases[] = {
        {"foo(1, [2", "* EXCEPTION: line 1:9: syntax error"},
        {"x = 1\ny = (2 +", "* EXCEPTION: line 2:"},
        {"def broken; end end", "* EXCEPTION: line 1:"},
    };
    // foo(1, [2 has nine characters, hence 1:9. The position must be given in the typed text, with
    // neither the (eval) name nor frames of the engine's own files.
    for (const auto &c : cases) {
        std::string out = run(c.command);
        EXPECT_NE(out.find(c.shown), std::string::npos) << c.command << "\n" << out;
        EXPECT_EQ(out.find("(eval)"), std::string::npos) << out;
        EXPECT_EQ(out.find("quill/"), std::string::npos) << "no engine frames\n" << out;
    }
    EXPECT_NE(run("a + b").find("=> 3"), std::string::npos) << "the locals are still there";
}

TEST_F(Console, TheTabTableIsShownEvenWhenTheLogWasScrolledBack)
{
    open_console();
    eval("80.times { |i| $loom.console.add_text \"line #{i}\" }");
    eval("$loom.console.scroll_up_full");
    ASSERT_NE(eval("$loom.console.log_offset"), "0");
    set_prompt("\"$loom.ar\"");
    key(TAB);
    EXPECT_EQ(eval("$loom.console.log_offset"), "0");
}

TEST_F(Console, TheLogoStaysClearOfTheLogsText)
{
    write("console-logo.png", "a picture");
    boot(recording_game);
    eval("$loom.console.show; $loom.console.clear; $loom.console.add_text 'one line'");
    steps(61);
    const char *logo = "$args.outputs.reserved.find { |p| p[:path] == 'console-logo.png' && p[:w] == 100 }";
    // Log rows are the labels at x = 10, and y grows upwards, so the largest y is the top row and
    // the logo must sit at or above it.
    const char *highest_text = "$args.outputs.reserved.select { |p| p[:primitive_marker] == :label && p[:x] == 10 }"
                               ".map { |p| p[:y] }.max";
    ASSERT_EQ(eval(std::string(logo) + ".nil?"), "false") << "a short log leaves room for the logo";
    EXPECT_EQ(eval(std::string(logo) + "[:y] >= " + highest_text), "true");
    eval("200.times { |i| $loom.console.add_text \"line #{i}\" }");
    steps(1);
    EXPECT_EQ(eval(std::string(logo) + ".nil?"), "true") << "a full log leaves none";
}

TEST_F(Console, AFramingRuleEndsLeftOfTheHints)
{
    boot(recording_game);
    // Has to follow boot, which creates the VM, and come before the console lays out its rule by
    // text width.
    measure_by_length();
    eval("$loom.console.show");
    steps(61);
    eval("$loom.console.add_text $loom.console.rule");
    steps(1);
    // m measures a text's width. The rule runs right from its x, so its end is x plus width; the
    // hints are right-aligned, so their left edge is x minus width. The rule must also exceed 600
    // pixels, as a very short one would pass the first check too.
    std::string ends = eval(
        "r = $args.outputs.reserved; m = ->(t) { $loom.calcstringbox(t, -2, 'font.ttf')[0] }; "
        "rule = r.find { |p| p[:primitive_marker] == :label && p[:text].to_s.start_with?('=====') }; "
        "hints = r.select { |p| p[:primitive_marker] == :label && p[:text].to_s.start_with?('Press ') }; "
        "[rule[:x] + m.(rule[:text]) < hints.map { |h| h[:x] - m.(h[:text]) }.min, m.(rule[:text]) > 600, hints.length]");
    EXPECT_EQ(ends, "[true, true, 3]");
}

TEST_F(Console, MarkupIsDrawnWithoutItsMarks)
{
    boot(recording_game);
    struct {
        const char *line;
        const char *drawn;
    } cases[] = {
        {"* INFO: =app/main.rb= reloaded.", "* INFO: app/main.rb reloaded."},
        {"* ERROR: :frobnicate method missing on ~NilClass~", "* ERROR: :frobnicate method missing on NilClass"},
        {"call ~$recording.stop 'replay.txt'~ (or ~$recording.cancel~).", "call $recording.stop 'replay.txt' (or $recording.cancel)."},
        {"Full list of available keys =:points_up:=.", "Full list of available keys \xE2\x86\x91."},
        {"(~reset~)", "(reset)"},
        // Code is drawn as written.
        {"a = b == c", "a = b == c"},
        {"x=1;y=2; s = \"=a b=\"", "x=1;y=2; s = \"=a b=\""},
        {"~ not ~ marks", "~ not ~ marks"},
        {"a ~b ~c", "a ~b ~c"},
        {"===", "==="},
        {"=> \"=a=\"", "=> \"=a=\""},
        {"-> puts ~x~", "-> puts ~x~"},
        {"!c!2=app/main.rb= saved", "app/main.rb saved"},
    };
    // Marks are removed as a pair set tightly around a text; a lone mark, one with a space inside
    // and a comparison such as b == c stay. Echoed commands and answers, which begin with -> or
    // =>, keep theirs.
    for (const auto &c : cases) {
        EXPECT_EQ(eval(std::string("$loom.console.__line_text_and_color__(") + lit(c.line) + ")[0] == " + lit(c.drawn)), "true")
            << c.line << " drawn as " << eval(std::string("$loom.console.__line_text_and_color__(") + lit(c.line) + ")[0]");
    }
}

} // namespace

namespace {

class ConsoleErrors : public RuntimeFixture {};

TEST_F(ConsoleErrors, AnExceptionInTickOpensTheConsoleWithTheErrorAndWhereItHappened)
{
    boot("def tick args\n  $ticks = (($ticks || 0) + 1)\n  nil.frobnicate! if $ticks == 3\nend\n");
    steps(5);
    EXPECT_EQ(eval("$loom.console.visible?"), "true");
    EXPECT_EQ(eval("$loom.console.show_reason"), ":exception");
    std::string banner = eval("$loom.console.error_banner.join(\"\\n\")");
    EXPECT_NE(banner.find("frobnicate"), std::string::npos) << banner;
    EXPECT_NE(banner.find("app/main.rb:3"), std::string::npos) << banner;
    // Lets the opening slide finish before the drawn position is checked.
    steps(60);
    // Drawn at the top of the window, above the log.
    EXPECT_EQ(eval("$args.outputs.reserved.any? { |p| p[:text].to_s.include?('frobnicate') && p[:y] > 650 }"), "true");
    // The prompt offers the reset; closing the console clears the banner.
    EXPECT_NE(eval("$loom.console.current_command").find("Loom.reset"), std::string::npos);
    eval("$loom.console.hide");
    EXPECT_EQ(eval("$loom.console.error_banner"), "nil");
}

TEST_F(ConsoleErrors, TheStripShowsTheMessagesFirstSentenceNotTheListOrCodeBeforeIt)
{
    boot("def tick args\n  args.inputs.keyboard.key_down.spacebar if Kernel.tick_count == 3\nend\n");
    // Banner rows are cut to a width in pixels, so a measure without fonts makes their length
    // predictable.
    measure_by_length();
    logs();
    steps(5);
    std::string banner = eval("$loom.console.error_banner");
    EXPECT_EQ(banner.rfind("[\"* ERROR: There is no key on the keyboard called :spacebar. Did you mean :space?", 0), 0u)
        << banner;
    EXPECT_NE(banner.find("\"at app/main.rb:2:in tick\"]"), std::string::npos) << banner;

    struct {
        const char *message;
        const char *banner;
    } cases[] = {
        {"boom", "[\"* EXCEPTION: boom\"]"},
        {"BOOM", "[\"* EXCEPTION: BOOM\"]"},
        {"* ERROR:\n** :a \"A\"\n** :b \"\n\"\n\nThere is no key called :x.\n", "[\"* EXCEPTION: There is no key called :x.\"]"},
        {"#+begin_src\n  def tick\n#+end_src\nThe sentence.", "[\"* EXCEPTION: The sentence.\"]"},
        {"* ERROR: The file =app/main.rb= holds ~NilClass~.", "[\"* ERROR: The file app/main.rb holds NilClass.\"]"},
        {"** Failed to load/reload app/x.rb.\napp/x.rb:4:1: syntax error, unexpected keyword_end",
         "[\"** Failed to load/reload app/x.rb.\", \"app/x.rb:4:1: syntax error, unexpected keyword_end\"]"},
    };
    // A sentence without a mark of its own gets * EXCEPTION: in front, while one that carries *
    // ERROR: or ** keeps it. A list or code block ahead of the sentence is skipped, and paired ~
    // and = marks are removed.
    for (const auto &c : cases) {
        EXPECT_EQ(eval(std::string("$loom.console.__error_banner_lines__(RuntimeError.new(") + lit(c.message) + "))"), c.banner)
            << c.message;
    }
    // A first paragraph longer than two rows is cut after its last whole sentence that fits.
    std::string long_one = eval("s = 'A first sentence that is long enough to matter here. ' * 6 + 'x' * 50; "
                                "$loom.console.__error_banner_lines__(RuntimeError.new(s))");
    // long_one is the inspect of an array of strings, which is valid Ruby and is pasted back as
    // source. The closing run of 50 x does not fit, so the second row ends with a whole sentence.
    EXPECT_EQ(eval("b = " + long_one + "; [b.length, b.last.end_with?('matter here.')]"), "[2, true]") << long_one;
}

TEST_F(ConsoleErrors, ASyntaxErrorInAGameFileOpensTheConsoleWithTheLoadReport)
{
    boot("def tick args\n  $ran = true\nend\nend\n");
    steps(3);
    EXPECT_EQ(eval("$loom.console.visible?"), "true");
    std::string banner = eval("$loom.console.error_banner.join(\"\\n\")");
    // The load report names the file and the line (app/main.rb:4).
    EXPECT_NE(banner.find("app/main.rb:4"), std::string::npos) << banner;
}

} // namespace

namespace {

class ConsoleMenu : public RuntimeFixture {
protected:
    // A click at the centre of the menu button with that text, as the host reports it.
    void click(const std::string &text)
    {
        // A button holds its row, its column counted from the right edge and its text. The cell
        // found that way is 2 wide and 1 high, and its centre is the click point.
        std::string at = eval("m = $loom.console.menu; l = $args.layout; b = m.buttons.find { |b| b[2] == '" + text +
                              "' }; r = l.rect(row: b[0], col: l.col_max_index - b[1], w: 2, h: 1); "
                              "[(r[:x] + r[:w] / 2).to_i, (r[:y] + r[:h] / 2).to_i]");
        // For an unknown text the lookup raises and eval answers the exception, which does not
        // begin with a bracket.
        ASSERT_EQ(at[0], '[') << text << ": " << at;
        std::string xy = at.substr(1, at.size() - 2);
        // For "[640, 700]" x is 640 and y is 700, the + 2 skipping the comma and the space; 720 -
        // y turns that into 20 from the top.
        std::string x = xy.substr(0, xy.find(',')), y = xy.substr(xy.find(',') + 2);
        // The host reports window positions, y down.
        eval("$loom.mouse_move " + x + ", 720 - " + y);
        eval("$loom.mouse_button_pressed 1");
        steps(1);
        eval("$loom.mouse_button_up 1");
        steps(1);
    }
};

TEST_F(ConsoleMenu, ButtonsShowTheMenuScrollAndCloseTheConsole)
{
    boot("def tick args\nend\n");
    eval("$loom.console.show");
    steps(61);
    EXPECT_EQ(eval("$loom.console.menu.buttons.map { |b| b[2] }"), "[\"show menu\"]");
    click("show menu");
    EXPECT_EQ(eval("$loom.console.menu.menu_shown"), "true");
    EXPECT_EQ(eval("$loom.console.menu.buttons.length"), "11");
    eval("40.times { |i| $loom.console.add_text \"line #{i}\" }");
    click("scroll up");
    EXPECT_NE(eval("$loom.console.log_offset"), "0");
    click("scroll end");
    EXPECT_EQ(eval("$loom.console.log_offset"), "0");
    click("close console");
    // Closing the console also resets the menu to its folded state.
    EXPECT_EQ(eval("[$loom.console.visible?, $loom.console.menu.menu_shown]"), "[false, false]");
}

} // namespace
