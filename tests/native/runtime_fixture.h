// A test fixture that boots the engine's real Ruby runtime (game_boot without a window) over a
// temporary game folder, ticks it through Loom::Runtime#__sdl_tick__ and inspects it from Ruby.
#pragma once
#include <gtest/gtest.h>

#include <SDL.h>
#include <physfs.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <sys/stat.h>
#include <utime.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/cvar.h"
#include "app/simulation.h"
#include "host/log.h"
#include "host/symbols.h"
#include "test_support.h"

class RuntimeFixture : public ::testing::Test {
protected:
    char dir[64] = "/tmp/loom_rt_XXXXXX";
    bool physfs_mine = false;
    uint64_t ms = 100000;

    void SetUp() override
    {
        test_folder_mount(dir, &physfs_mine);
        if (HasFatalFailure()) return;
        cvar_quit();
        ASSERT_TRUE(log_init());
    }

    void TearDown() override
    {
        if (current_game.mrb) {
            mrb_close(current_game.mrb);
            current_game.mrb = nullptr;
            current_game.runtime = mrb_nil_value();
        }
        log_free_entries(log_detach_queue());
        log_quit();
        cvar_quit();
        test_folder_unmount(dir, physfs_mine);
    }

    std::string path(const std::string &rel) { return std::string(dir) + "/" + rel; }

    void write(const std::string &rel, const std::string &text) { test_write_file(path(rel), text); }

    // Moves the file's modification time forward so the once-a-second poll sees a change.
    void touch_later(const std::string &rel, int seconds)
    {
        struct stat st;
        ASSERT_EQ(stat(path(rel).c_str(), &st), 0);
        struct utimbuf t = {st.st_atime + seconds, st.st_mtime + seconds};
        ASSERT_EQ(utime(path(rel).c_str(), &t), 0);
    }

    bool exists(const std::string &rel) { return test_path_exists(path(rel)); }
    std::string read(const std::string &rel) { return test_read_file(path(rel)); }

    // Boots the runtime over the game; the first host step only starts the runtime's clock.
    void boot(const std::string &main_rb, const char *argv = "/opt/loom/quillmoss mygame")
    {
        if (!main_rb.empty()) write("app/main.rb", main_rb);
        game_boot(nullptr, "/opt/loom/quillmoss", argv, dir, dir);
        ASSERT_NE(current_game.mrb, nullptr);
        ASSERT_FALSE(mrb_nil_p(current_game.runtime));
        step_at(ms);
    }

    void step_at(uint64_t at)
    {
        ms = at;
        mrb_state *mrb = current_game.mrb;
        int arena = mrb_gc_arena_save(mrb);
        mrb_value t = mrb_int_value(mrb, (mrb_int)at);
        game_call_runtime(sym___sdl_tick__, 1, &t);
        mrb_gc_arena_restore(mrb, arena);
    }

    // Host steps 16 ms apart: every one of them is accepted.
    void steps(int n)
    {
        for (int i = 0; i < n; i++) step_at(ms + 16);
    }

    // The value of a Ruby expression as inspect text, or "Class: message" when it raises.
    std::string eval(const std::string &code) { return test_ruby_eval(current_game.mrb, code); }

    // Every queued engine log line since the last call, as "level|subsystem|text".
    std::string logs() { return drain_log_lines(); }

    // Replaces the draw natives of the runtime and the grid with $rec, a recorder of the calls
    // they would have packed ($rec.calls: [name, *args] each).
    void record_draw_calls()
    {
        eval("class DrawRecorder\n"
             "  attr_reader :calls\n"
             "  def initialize; @calls = []; end\n"
             "  def method_missing name, *args; @calls << [name, *args]; nil; end\n"
             "  def respond_to_missing? *_; true; end\n"
             "end\n"
             "$rec = DrawRecorder.new\n"
             "$loom.instance_variable_set(:@ffi_draw, $rec)\n"
             "$grid.ffi_draw = $rec");
    }
};

// Compares a Ruby value with a Ruby literal by ==, showing the value's inspect text when they differ.
#define EXPECT_RUBY(code, expected)                                                              \
    do {                                                                                         \
        std::string code_ = (code), expected_ = (expected);                                      \
        EXPECT_EQ(eval("(" + code_ + ") == (" + expected_ + ")"), "true")                        \
            << code_ << "\n  expected: " << expected_ << "\n  got: " << eval(code_);            \
    } while (0)
