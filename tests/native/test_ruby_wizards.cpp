// The publishing wizards in the real runtime: the step runner's resume rules, the itch wizard's
// questions, metadata and publishing tool (a stand-in script on PATH), and the iOS wizard's
// refusal to run away from macOS.
#include "runtime_fixture.h"

#include <sys/stat.h>

namespace {

class Wizards : public RuntimeFixture {
protected:
    std::string tools;   // a folder on PATH holding the stand-in publishing tool
    std::string saved_path;

    void SetUp() override
    {
        RuntimeFixture::SetUp();
        boot("def tick args\nend\n");
        steps(2);
        tools = path("tools");
        mkdir(tools.c_str(), 0755);
        saved_path = getenv("PATH") ? getenv("PATH") : "";
        setenv("PATH", (tools + ":" + saved_path).c_str(), 1);
        // Opening web pages is recorded, not done.
        eval("class Loom::ItchWizard; attr_reader :opened; def open_url url; (@opened ||= []) << url; end; end");
        logs();
    }

    void TearDown() override
    {
        setenv("PATH", saved_path.c_str(), 1);
        RuntimeFixture::TearDown();
    }

    // The stand-in tool writes each argument it got on a line of args.txt and exits with `status`.
    void install_tool(int status)
    {
        std::string script = tools + "/quillmoss-publish";
        write("tools/quillmoss-publish", "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/args.txt\"\n"
                                         "echo packaged\nexit " + std::to_string(status) + "\n");
        chmod(script.c_str(), 0755);
    }

    std::string prompt() { return eval("$loom.console.current_command"); }

    // The console's lines a few ticks on (the wizards run from an open console).
    std::string console_lines()
    {
        eval("$loom.console.show");
        steps(5);
        return eval("$loom.console.log.map(&:to_s).join(\"\\n\")");
    }
};

} // namespace

TEST_F(Wizards, StepsResumeAtTheFirstStepThatHasNotSucceeded)
{
    eval("class Probe < Loom::Wizard\n"
         "  attr_accessor :plan, :calls\n"
         "  def initialize; @plan = {}; @calls = []; end\n"
         "  def run; @calls = []; execute_steps [:a, :b, :c]; end\n"
         "  [:a, :b, :c].each do |m|\n"
         "    define_method(m) do\n"
         "      @calls << m\n"
         "      case @plan[m]\n"
         "      when :fixable then raise Loom::WizardException.new('* Do this first.', { w: 10, h: 10, path: 'x.png' })\n"
         "      when :bug then raise 'broken'\n"
         "      when :nil then nil\n"
         "      else @plan[m] || :success\n"
         "      end\n"
         "    end\n"
         "  end\n"
         "  def before_b; @calls << :before_b; end\n"
         "  def after_b; @calls << :after_b; end\n"
         "end\n"
         "$p = Probe.new");
    // Each row: the plan for this run, then the run's answer, the steps called, the results kept.
    struct { const char *plan, *answer, *calls, *results, *log; } runs[] = {
        {"{ b: :need_x }", ":need_x", "[:a, :before_b, :b]", "[:success, :not_started, :not_started]", ""},
        {"{ c: :fixable }", ":exception", "[:before_b, :b, :after_b, :c]", "[:success, :success, :not_started]",
         "Running step ~:c~."},   // the problem itself goes to the console (next test)
        {"{ c: :nil }", ":exception", "[:before_b, :after_b, :c]", "[:success, :success, :not_started]",
         "Step ~:c~ returned nil. Expected a symbol (:success if everything went well)."},
        {"{ c: :bug }", ":exception", "[:before_b, :after_b, :c]", "[:success, :success, :not_started]", "broken"},
        {"{}", ":success", "[:before_b, :after_b, :c]", "[:success, :success, :success]", "Running step ~:c~ complete."},
        {"{ a: :need_y }", ":success", "[:before_b, :after_b]", "[:success, :success, :success]", ""},   // all done
    };
    for (auto &r : runs) {
        eval(std::string("$p.plan = ") + r.plan);
        EXPECT_EQ(eval("$p.run"), r.answer) << r.plan;
        EXPECT_EQ(eval("$p.calls"), r.calls) << r.plan;
        EXPECT_EQ(eval("[:a, :b, :c].map { |m| $p.wizard_status[m][:result] }"), r.results) << r.plan;
        std::string log = logs();
        EXPECT_NE(log.find("* INFO: Starting Probe."), std::string::npos) << r.plan;
        EXPECT_NE(log.find(r.log), std::string::npos) << r.plan << "\n" << log;
    }
    EXPECT_EQ(eval("[$p.wizard_status[:b][:previous_step], $p.wizard_status[:b][:next_step], $p.last_executed_steps]"),
              "[:a, :c, [:a, :b, :c]]");
    eval("$p.reset_status; $p.plan = {}");
    EXPECT_EQ(eval("$p.run"), ":success");
    EXPECT_EQ(eval("$p.calls"), "[:a, :before_b, :b, :after_b, :c]");
}

TEST_F(Wizards, AWizardProblemIsShownInTheConsoleOnceTheStepsLogsHaveArrived)
{
    eval("$loom.console.show");
    steps(5);
    eval("class Stopper < Loom::Wizard\n"
         "  def go; execute_steps [:s]; end\n"
         "  def s; raise Loom::WizardException.new('* Install it.', { w: 1, h: 2, path: 'a.png' }); end\n"
         "end");
    EXPECT_EQ(eval("Stopper.new.go"), ":exception");
    steps(5);
    // Only the problem is left: a rule, the text, the picture, a rule.
    EXPECT_EQ(eval("l = $loom.console.log; [l.length, l[0] == l[3], l[0].start_with?('====='), l[1], l[2][:path]]"),
              "[4, true, true, \"* Install it.\", \"a.png\"]");
    // Without a console that can show it, the texts go to the log.
    eval("class Loom::Wizard; def console; nil; end; end");
    logs();
    EXPECT_EQ(eval("Stopper.new.go"), ":exception");
    EXPECT_NE(logs().find("* Install it."), std::string::npos);
}

TEST_F(Wizards, ItchAsksForEachKeyWritesTheMetadataAndRunsThePublishingTool)
{
    install_tool(0);
    write("metadata/game_metadata.txt", "devid=alice\n#devtitle=My Name\npackageid=org.alice.game\norientation=portrait\n");
    EXPECT_EQ(eval("$wizards.itch.start"), ":need_devid");
    EXPECT_EQ(prompt(), "\"$wizards.itch.set_devid \\\"alice\\\"\"");
    std::string log = logs();
    EXPECT_NE(log.find("* PROMPT: Please provide your username for Itch."), std::string::npos);
    EXPECT_NE(log.find("#+begin_src txt\n  devid=alice\n  #devtitle=My Name"), std::string::npos) << log;

    // Each answer moves to the next question; shell syntax is only text in the metadata.
    struct { const char *call, *answer, *prompt; } answers[] = {
        {"set_devid 'alice'", ":need_devtitle", "$wizards.itch.set_devtitle \\\"My Name\\\""},
        {"set_devtitle 'Alice & Co; rm -rf ~'", ":need_gameid", "$wizards.itch.set_gameid \\\"mygame\\\""},
        {"set_gameid 'space-$(id)'", ":need_gametitle", "$wizards.itch.set_gametitle \\\"My Game\\\""},
        {"set_gametitle \"Space `Game`\"", ":need_version", "$wizards.itch.set_version \\\"0.1\\\""},
        {"set_version '1.2'", ":need_icon", "$wizards.itch.set_icon \\\"metadata/icon.png\\\""},
    };
    for (auto &a : answers) {
        steps(1);   // the console takes one prompt per tick, as typed commands come
        EXPECT_EQ(eval(std::string("$wizards.itch.") + a.call), a.answer) << a.call;
        EXPECT_EQ(prompt(), std::string("\"") + a.prompt + "\"") << a.call;
    }
    steps(1);
    EXPECT_EQ(eval("$wizards.itch.set_icon 'sprites/icon.png'"), ":success");
    EXPECT_EQ(read("metadata/game_metadata.txt"),
              "devid=alice\ndevtitle=Alice & Co; rm -rf ~\npackageid=org.alice.game\norientation=portrait\n"
              "gameid=space-$(id)\ngametitle=Space `Game`\nversion=1.2\nicon=sprites/icon.png\n");
    // The tool got exactly its argument list.
    EXPECT_EQ(read("tools/args.txt"), "--only-package\n" + std::string(dir) + "\n");
    log = logs();
    EXPECT_NE(log.find("* Running quillmoss-publish: quillmoss-publish --only-package " + std::string(dir)),
              std::string::npos) << log;
    EXPECT_NE(log.find("#+begin_src\npackaged\n"), std::string::npos) << log;
    EXPECT_NE(log.find("* INFO: Builds for your game are located within the =./builds= directory."), std::string::npos);
    EXPECT_EQ(eval("$wizards.itch.opened"), "[\"https://itch.io/dashboard\"]");
    // The wizard starts over for the next release.
    EXPECT_EQ(prompt(), "\"$wizards.itch.start\"");
    EXPECT_EQ(eval("$wizards.itch.answers"), "{}");
}

TEST_F(Wizards, ItchRefusesBadAnswersAndReportsAMissingOrFailingTool)
{
    EXPECT_EQ(eval("$wizards.itch.start"), ":need_devid");
    EXPECT_EQ(read("metadata/game_metadata.txt"), "#devid=myname\n#devtitle=My Name\n#gameid=mygame\n#gametitle=My Game\n"
                                                  "#version=0.1\n#icon=metadata/icon.png\n");
    struct { const char *call, *message; } refused[] = {
        {"set_devid \"eve\\ngameid=x\"", "can't hold line breaks"},
        {"set_devid '  '", "can't be empty"},
        {"set_icon '../../etc/passwd'", "inside your game folder"},
        {"set_icon '/etc/passwd'", "inside your game folder"},
        {"set_icon 'metadata\\\\..\\\\x.png'", "inside your game folder"},
    };
    for (auto &r : refused) {
        std::string answer = eval(std::string("$wizards.itch.") + r.call);
        EXPECT_EQ(answer.rfind(":need_", 0), 0u) << r.call << " " << answer;
        EXPECT_NE(logs().find(r.message), std::string::npos) << r.call;
    }
    EXPECT_EQ(read("metadata/game_metadata.txt").find("eve"), std::string::npos);

    // No tool anywhere: a message, and the metadata is already saved.
    EXPECT_EQ(eval("$wizards.itch.set_icon 'metadata/icon.png'"), ":exception");
    std::string shown = console_lines();
    EXPECT_NE(shown.find("* ERROR: I couldn't run quillmoss-publish (Couldn't run quillmoss-publish: No such file"),
              std::string::npos) << shown;
    EXPECT_NE(read("metadata/game_metadata.txt").find("icon=metadata/icon.png"), std::string::npos);

    install_tool(3);
    EXPECT_EQ(eval("$wizards.itch.set_icon 'metadata/icon.png'"), ":exception");
    shown = console_lines();
    EXPECT_NE(shown.find("* ERROR: quillmoss-publish stopped with exit status 3."), std::string::npos) << shown;
    EXPECT_NE(shown.find("packaged"), std::string::npos) << "the tool's output is kept\n" << shown;
}

TEST_F(Wizards, TheIOSWizardExplainsItNeedsMacOS)
{
    EXPECT_EQ(eval("$wizards.ios.start env: :dev"), ":unavailable");
    EXPECT_NE(logs().find("It is not available on Linux."), std::string::npos);
    eval("$wizards.ios.help");
    std::string log = logs();
    EXPECT_NE(log.find("$wizards.ios.start env: :hotload"), std::string::npos);
    EXPECT_NE(log.find("$wizards.ios.start env: :prod"), std::string::npos);
    EXPECT_EQ(eval("[$wizards.ios.display_name, $wizards.itch.display_name]"), "[\"iOS Wizard\", \"Itch Wizard\"]");
    eval("$wizards.itch.help");
    EXPECT_NE(logs().find("$wizards.itch.start"), std::string::npos);
}
