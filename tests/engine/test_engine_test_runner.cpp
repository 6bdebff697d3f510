// `quillmoss GAME --test FILE` from a game's CI: the summary is printed and the exit status is 0
// only when the tests passed.
#include <gtest/gtest.h>

#include "engine_runner.h"

namespace {

struct test_run_case {
    const char *name;
    const char *file;          // the test file's text
    int exit_code;
    std::vector<const char *> expected;  // texts the output must hold
};

} // namespace

TEST(EngineTestRunner, OutcomesAndExitStatuses)
{
    const test_run_case cases[] = {
        {"pass",
         "class MathTests\n  def test_add args, assert\n    assert.equal! 1 + 1, 2\n  end\nend\n",
         0, {"** Running: MathTests#test_add", "Passed.", "1 test(s) passed.", "**** MathTests#test_add", "0 test(s) failed."}},
        {"fail",
         "class MathTests\n  def test_add args, assert\n    assert.equal! 1 + 1, 3, 'sums'\n  end\nend\n",
         1, {"Failed.", "1 test(s) failed.", "**** Test name: MathTests#test_add", "actual:\n2\n\ndid not equal\n\nexpected:\n3\nsums",
             "--test run did not pass: 1 failed, 0 invalid, 0 inconclusive, 0 passed."}},
        {"raise",
         "class MathTests\n  def test_add args, assert\n    raise 'kaboom in a test'\n  end\nend\n",
         1, {"Failed.", "1 test(s) failed.", "kaboom in a test"}},
        // A test without an assertion checked nothing: the run does not pass, beside a passing test too.
        {"inconclusive",
         "class MathTests\n  def test_a args, assert\n  end\n  def test_b args, assert\n  end\nend\n",
         1, {"Inconclusive.", "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.", "2 test(s) inconclusive.",
             "0 test(s) failed.", "--test run did not pass: 0 failed, 0 invalid, 2 inconclusive, 0 passed."}},
        {"inconclusive beside a pass",
         "class MathTests\n  def test_a args, assert\n    assert.ok!\n  end\n  def test_b args, assert\n  end\nend\n",
         1, {"1 test(s) passed.", "1 test(s) inconclusive.", "--test run did not pass: 0 failed, 0 invalid, 1 inconclusive, 1 passed."}},
        {"wrong arity",
         "class MathTests\n  def test_add args\n  end\nend\n",
         1, {"TEST METHOD INVALID:", "0 test(s) passed.", "0 test(s) failed.", "1 invalid"}},
        {"focus runs only focused tests",
         "class MathTests\n  def test_bad args, assert\n    raise 'not run'\n  end\n"
         "  def focus_test_good args, assert\n    assert.true! args.state.respond_to?(:tick_count)\n  end\nend\n",
         0, {"1 test(s) passed.", "**** MathTests#focus_test_good", "0 test(s) failed."}},
        {"top-level tests of Object and fresh args per test",
         "def test_first args, assert\n  args.state.mark = 1\n  assert.ok!\nend\n"
         "def test_second args, assert\n  assert.nil! args.state.mark\nend\n",
         0, {"2 test(s) passed.", "**** Object#test_first", "**** Object#test_second"}},
        {"no tests",
         "x = 1\n",
         1, {"No tests were found. To create a test. Define a method\nthat begins with test_."}},
        {"a file that does not parse",
         "class MathTests\n  def test_add args, assert\n    assert.ok!\n  end\n",
         1, {"** Failed to load tests/t.rb.", "syntax error"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = engine_temp_game("host_run");
        engine_write_file(dir + "/tests/t.rb", c.file);
        engine_run_result r = engine_run({dir, "--test", "tests/t.rb"}, 30000);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
        // The log shows a message's further lines indented under its first: compare without it.
        std::string all;
        std::string raw = r.out + r.err;
        for (size_t at = 0; at < raw.size();) {
            size_t nl = raw.find('\n', at);
            if (nl == std::string::npos) nl = raw.size();
            std::string line = raw.substr(at, nl - at);
            size_t first = line.find_first_not_of(' ');
            all += (first == std::string::npos ? "" : line.substr(first)) + "\n";
            at = nl + 1;
        }
        for (const char *text : c.expected) EXPECT_NE(all.find(text), std::string::npos) << text << "\n" << all;
        // The summary comes before the process ends, whatever the outcome (not for a parse failure).
        if (std::string(c.name) != "a file that does not parse")
            EXPECT_NE(all.find("** Summary"), std::string::npos) << all;
        // No test ticks the game.
        EXPECT_FALSE(engine_file_exists(dir + "/report.txt"));
        engine_remove_tree(dir);
    }
}
