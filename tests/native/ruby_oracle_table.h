// Tables of Ruby expressions and CRuby's answers to them (tests/native/fixtures/numbers, made
// by generate.rb there with Debian's ruby), run in an interpreter: each line is an
// expression, a tab and the expected answer as a dumped String literal (its inspect text, or
// "!" and the class of what it raised); columns after that are notes.
#pragma once
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

struct oracle_table_result {
    int cases = 0;
    std::vector<std::string> failures;  // "expression: answer (expected)"
};

// The String that Ruby code answers, or the fallback when it raises or answers something else.
inline std::string oracle_table_string(mrb_state *mrb, const std::string &code, const std::string &fallback)
{
    int arena = mrb_gc_arena_save(mrb);
    mrb_value v = mrb_load_string(mrb, code.c_str());
    std::string text = fallback;
    if (mrb->exc)
        mrb->exc = nullptr;
    else if (mrb_string_p(v))
        text.assign(RSTRING_PTR(v), RSTRING_LEN(v));
    mrb_gc_arena_restore(mrb, arena);
    return text;
}

// The answer to a Ruby expression as the tables write it. The expression runs inside a
// rescue, so nothing it raises crosses this frame.
inline std::string oracle_table_answer(mrb_state *mrb, const std::string &expr)
{
    return oracle_table_string(mrb,
                               "begin\n__oracle_value = (" + expr + "\n)\n__oracle_value.inspect\n"
                               "rescue Exception => __oracle_error\n\"!\" + __oracle_error.class.to_s\nend",
                               "<failed to run>");
}

inline oracle_table_result oracle_table_run(mrb_state *mrb, const char *name)
{
    oracle_table_result result;
    std::string text = test_read_file(std::string(LOOM_SOURCE_DIR "/tests/native/fixtures/numbers/") + name);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        if (tab == std::string::npos) {
            result.failures.push_back("malformed line: " + line);
            continue;
        }
        size_t end = line.find('\t', tab + 1);
        std::string expr = line.substr(0, tab);
        std::string literal = line.substr(tab + 1, end == std::string::npos ? end : end - tab - 1);
        std::string expected = oracle_table_string(mrb, literal, "<bad literal " + literal + ">");
        std::string got = oracle_table_answer(mrb, expr);
        result.cases++;
        if (got != expected) result.failures.push_back(expr + ": " + got + " (expected " + expected + ")");
    }
    return result;
}

// Every case of the table answers as expected; the first failures are shown. min_cases guards
// against a table that went missing or empty.
inline void expect_oracle_table(mrb_state *mrb, const char *name, int min_cases)
{
    oracle_table_result r = oracle_table_run(mrb, name);
    EXPECT_GE(r.cases, min_cases) << name;
    for (size_t i = 0; i < r.failures.size() && i < 15; i++) ADD_FAILURE() << name << ": " << r.failures[i];
    EXPECT_EQ(r.failures.size(), 0u) << "of " << r.cases << " cases in " << name;
}
