// The protected boundary into Ruby on a bare interpreter: what a raise leaves behind (nothing
// pending, one report in the engine log), exceptions whose own inspect or backtrace raise, the
// rate limit of callers that can fail every frame, and an exception left pending by earlier code.
#include <gtest/gtest.h>

#include <string>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/variable.h>

#include "host/log.h"
#include "host/ruby_call.h"
#include "test_support.h"

namespace {

// Each test gets a fresh interpreter loaded with a few small Ruby classes: methods that return or
// raise, an exception that raises again while it is being described, and an object whose inspect
// is not text. The tests send these through the C boundary and compare the answered value, the
// raised flag, mrb->exc and the log text. The log queue is shared by the whole fixture and reading
// it empties it, so a check sees only what was logged since the previous drain.
class RubyCall : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        ASSERT_TRUE(log_init());
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        // The script ends in nil, so the text "nil" shows that it ran to its end. Probe#sneaky may
        // name SneakyError before that class is defined, because Ruby looks a constant up when the
        // method runs.
        ASSERT_EQ(test_ruby_eval(mrb,
                                 "class Probe\n"
                                 "  def ok(a, b); a + b; end\n"
                                 "  def boom; raise ArgumentError, 'kaboom'; end\n"
                                 "  def sneaky; raise SneakyError, 'hidden'; end\n"
                                 "end\n"
                                 "class SneakyError < StandardError\n"
                                 "  def inspect; raise 'inspect broke'; end\n"
                                 "  def backtrace; raise 'backtrace broke'; end\n"
                                 "end\n"
                                 "class NumberInspect; def inspect; 42; end; end\n"
                                 "$probe = Probe.new\n"
                                 "nil"),
                  "nil");
        // Start-up lines are thrown away here; otherwise the tests that expect an empty log would
        // see them.
        drain_log_lines();
    }

    void TearDown() override
    {
        // The interpreter closes while the log still exists, and entries still queued are detached
        // and freed before the log shuts down.
        mrb_close(mrb);
        log_free_entries(log_detach_queue());
        log_quit();
    }

    // The global keeps the object reachable for the garbage collector, so no test has to protect
    // it in an arena.
    mrb_value probe() { return mrb_gv_get(mrb, mrb_intern_lit(mrb, "$probe")); }
    mrb_sym sym(const char *name) { return mrb_intern_cstr(mrb, name); }
};

TEST_F(RubyCall, AnswersTheResultOfACallThatDoesNotRaise)
{
    mrb_value args[2] = {mrb_int_value(mrb, 2), mrb_int_value(mrb, 40)};
    // Starts at the opposite of the expected answer, so the check proves that a successful call
    // writes false as well.
    bool raised = true;
    mrb_value v = ruby_call(mrb, probe(), sym("ok"), 2, args, nullptr, &raised);
    ASSERT_TRUE(mrb_integer_p(v));
    EXPECT_EQ(mrb_integer(v), 42);
    EXPECT_FALSE(raised);
    EXPECT_EQ(drain_log_lines(), "");
}

TEST_F(RubyCall, ARaiseIsReportedOnceClearedAndAnswersNil)
{
    bool raised = false;
    mrb_value v = ruby_call(mrb, probe(), sym("boom"), 0, nullptr, nullptr, &raised);
    EXPECT_TRUE(mrb_nil_p(v));
    EXPECT_TRUE(raised);
    EXPECT_EQ(mrb->exc, nullptr);
    std::string lines = drain_log_lines();
    EXPECT_NE(lines.find("|Engine|Ruby exception in boom: kaboom (ArgumentError)"), std::string::npos) << lines;

    // A method that does not exist is an ordinary raise too.
    v = ruby_call(mrb, probe(), sym("missing_method"), 0, nullptr, nullptr, &raised);
    EXPECT_TRUE(mrb_nil_p(v));
    EXPECT_TRUE(raised);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_NE(drain_log_lines().find("NoMethodError"), std::string::npos);
}

TEST_F(RubyCall, AnExceptionWhoseInspectAndBacktraceRaiseIsStillReported)
{
    bool raised = false;
    mrb_value v = ruby_call(mrb, probe(), sym("sneaky"), 0, nullptr, nullptr, &raised);
    EXPECT_TRUE(mrb_nil_p(v));
    EXPECT_TRUE(raised);
    EXPECT_EQ(mrb->exc, nullptr);
    std::string lines = drain_log_lines();
    // The report falls back to the class name, and the errors raised while describing the
    // exception must not appear in its place.
    EXPECT_NE(lines.find("Ruby exception in sneaky: (SneakyError could not be inspected)"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("inspect broke"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("backtrace broke"), std::string::npos) << lines;
}

TEST_F(RubyCall, InspectTextFallsBackAndFitsItsBuffer)
{
    // The size handed over may be smaller than the real buffer but never larger than its 64 bytes.
    // With 4, the inspected text "abcdef" including its quotes is cut to the opening quote, a and
    // b, which leaves one byte for the terminator.
    struct {
        const char *code;
        size_t bufsize;
        const char *expected;
    } const cases[] = {
        {"[1, 2, 3]", 64, "[1, 2, 3]"},
        {"'abcdef'", 4, "\"ab"},                                     // cut, still terminated
        {"SneakyError.new", 64, "(SneakyError could not be inspected)"},  // inspect raises
        {"NumberInspect.new", 64, "(NumberInspect could not be inspected)"},  // not a String
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        mrb_value value = mrb_load_string(mrb, c.code);
        ASSERT_EQ(mrb->exc, nullptr);
        char buf[64];
        // Filling with x makes a missing terminator show up as extra characters instead of passing
        // on a byte that happened to be zero.
        memset(buf, 'x', sizeof buf);
        ruby_inspect_text(mrb, value, buf, c.bufsize);
        EXPECT_STREQ(buf, c.expected);
        EXPECT_EQ(mrb->exc, nullptr);
    }
}

TEST_F(RubyCall, ACallerWithACounterIsRateLimited)
{
    // The caller owns the counter and passes the same one each time, so the limit spans separate
    // calls.
    uint32_t limit = 0;
    for (int i = 0; i < 100; i++) ruby_call(mrb, probe(), sym("boom"), 0, nullptr, &limit);
    EXPECT_EQ(mrb->exc, nullptr);
    std::vector<std::string> texts = drain_log_texts();
    int reports = 0, notices = 0;
    for (const std::string &t : texts) {
        if (t.find("Ruby exception in boom") != std::string::npos) reports++;
        if (t.find("not logging it again") != std::string::npos) notices++;
    }
    // Only the bounds are checked, at least one report and fewer than the 100 failures, so the
    // exact limit can change without breaking this test.
    EXPECT_GT(reports, 0);
    EXPECT_LT(reports, 100);
    EXPECT_EQ(notices, 1);
    // Once the limit is reached the counter stays, and further failures add nothing.
    ruby_call(mrb, probe(), sym("boom"), 0, nullptr, &limit);
    EXPECT_EQ(drain_log_lines(), "");
}

TEST_F(RubyCall, APendingExceptionIsReportedAsEarlierAndNotBlamedOnTheNextCall)
{
    // mrb_load_string returns with the exception still set in mrb->exc, which is the leftover
    // state this test needs.
    mrb_load_string(mrb, "raise IndexError, 'left behind'");
    ASSERT_NE(mrb->exc, nullptr);
    mrb_value args[2] = {mrb_int_value(mrb, 1), mrb_int_value(mrb, 2)};
    bool raised = true;
    mrb_value v = ruby_call(mrb, probe(), sym("ok"), 2, args, nullptr, &raised);
    // The leftover exception does not stop the new call: it still runs and answers 1 + 2 = 3.
    ASSERT_TRUE(mrb_integer_p(v));
    EXPECT_EQ(mrb_integer(v), 3);
    EXPECT_FALSE(raised);
    EXPECT_EQ(mrb->exc, nullptr);
    std::string lines = drain_log_lines();
    EXPECT_NE(lines.find("Ruby exception in an earlier call: left behind (IndexError)"), std::string::npos) << lines;
    EXPECT_EQ(lines.find("Ruby exception in ok"), std::string::npos) << lines;

    // ruby_report_pending answers whether there was one, and clears it.
    EXPECT_FALSE(ruby_report_pending(mrb, "nothing"));
    mrb_load_string(mrb, "raise 'again'");
    EXPECT_TRUE(ruby_report_pending(mrb, "checking"));
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_NE(drain_log_lines().find("Ruby exception in checking: again (RuntimeError)"), std::string::npos);
}

struct protect_probe {
    int runs;
};

// The count goes up before the raise, since mrb_raise does not return; the final return only
// satisfies the signature.
mrb_value protect_body(mrb_state *mrb, void *data)
{
    ((protect_probe *)data)->runs++;
    mrb_raise(mrb, E_TYPE_ERROR, "from the body");
    return mrb_nil_value();
}

TEST_F(RubyCall, ProtectReportsTheBodyUnderTheGivenName)
{
    protect_probe p = {0};
    bool raised = false;
    // The name is free text for the report, not a method symbol, and the probe travels through the
    // void pointer. It can live on the stack because the body has already run when the count is
    // read below.
    mrb_value v = ruby_protect(mrb, "reading the probe", protect_body, &p, nullptr, &raised);
    EXPECT_TRUE(mrb_nil_p(v));
    EXPECT_TRUE(raised);
    EXPECT_EQ(p.runs, 1);
    EXPECT_EQ(mrb->exc, nullptr);
    EXPECT_NE(drain_log_lines().find("Ruby exception in reading the probe: from the body (TypeError)"), std::string::npos);
}

}  // namespace
