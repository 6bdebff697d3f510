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
#include "host/game.h"
#include "host/log.h"
#include "host/symbols.h"

class RuntimeFixture : public ::testing::Test {
protected:
    char dir[64] = "/tmp/loom_rt_XXXXXX";
    bool physfs_mine = false;
    uint64_t ms = 100000;

    void SetUp() override
    {
        ASSERT_NE(mkdtemp(dir), nullptr);
        if (!PHYSFS_isInit()) {
            ASSERT_NE(PHYSFS_init(nullptr), 0);
            physfs_mine = true;
        }
        ASSERT_NE(PHYSFS_mount(dir, nullptr, 0), 0);
        ASSERT_NE(PHYSFS_setWriteDir(dir), 0);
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
        PHYSFS_unmount(dir);
        PHYSFS_setWriteDir(nullptr);
        if (physfs_mine) PHYSFS_deinit();
        std::string cmd = std::string("rm -rf '") + dir + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    std::string path(const std::string &rel) { return std::string(dir) + "/" + rel; }

    void write(const std::string &rel, const std::string &text)
    {
        std::string full = path(rel);
        std::string cmd = "mkdir -p \"$(dirname '" + full + "')\"";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(full) << text;
    }

    // Moves the file's modification time forward so the once-a-second poll sees a change.
    void touch_later(const std::string &rel, int seconds)
    {
        struct stat st;
        ASSERT_EQ(stat(path(rel).c_str(), &st), 0);
        struct utimbuf t = {st.st_atime + seconds, st.st_mtime + seconds};
        ASSERT_EQ(utime(path(rel).c_str(), &t), 0);
    }

    bool exists(const std::string &rel)
    {
        struct stat st;
        return stat(path(rel).c_str(), &st) == 0;
    }

    std::string read(const std::string &rel)
    {
        std::ifstream in(path(rel));
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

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
    std::string eval(const std::string &code)
    {
        mrb_state *mrb = current_game.mrb;
        int arena = mrb_gc_arena_save(mrb);
        mrb_value v = mrb_load_string(mrb, code.c_str());
        std::string text;
        if (mrb->exc) {
            mrb_value exc = mrb_obj_value(mrb->exc);
            mrb->exc = nullptr;
            mrb_value msg = mrb_funcall(mrb, exc, "message", 0);
            text = std::string(mrb_obj_classname(mrb, exc)) + ": " + std::string(RSTRING_PTR(msg), RSTRING_LEN(msg));
        } else {
            mrb_value s = mrb_inspect(mrb, v);
            text.assign(RSTRING_PTR(s), RSTRING_LEN(s));
        }
        mrb_gc_arena_restore(mrb, arena);
        return text;
    }

    // Every queued engine log line since the last call, as "level|subsystem|text".
    std::string logs()
    {
        std::string all;
        log_entry *list = log_detach_queue();
        for (log_entry *e = list; e; e = e->next) {
            all += std::to_string(e->level) + "|" + (e->subsystem ? e->subsystem : "") + "|" + (e->text ? e->text : "") + "\n";
        }
        log_free_entries(list);
        return all;
    }
};
