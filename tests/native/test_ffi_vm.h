// A bare interpreter with some native areas installed, for tests of natives that do not need
// the engine's runtime. eval answers inspect text, or "Class: message" when the code raises.
#pragma once
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <string>

class NativeVm : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        install(mrb);
        ASSERT_EQ(mrb->exc, nullptr);
    }

    void TearDown() override
    {
        if (mrb) mrb_close(mrb);
    }

    virtual void install(mrb_state *vm) = 0;

    std::string eval(const std::string &code)
    {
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
};

struct ffi_eval_case {
    const char *code;
    const char *expected;
};

// A bare interpreter with every native of the hub installed over a temporary game folder that
// is mounted and writable, as the boot leaves it.
#include <physfs.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "host/cvar.h"
#include "host/log.h"
#include "natives/ffi.h"

class FfiHubVm : public NativeVm {
protected:
    char dir[64] = "/tmp/loom_ffi_XXXXXX";
    bool physfs_mine = false;

    void install(mrb_state *vm) override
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
        ffi_init(nullptr, dir, dir, vm, nullptr);
    }

    void TearDown() override
    {
        NativeVm::TearDown();
        mrb = nullptr;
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

    void write(const std::string &rel, const std::string &text)
    {
        std::string full = path(rel);
        std::string cmd = "mkdir -p \"$(dirname '" + full + "')\"";
        ASSERT_EQ(system(cmd.c_str()), 0);
        std::ofstream(full) << text;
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

    void expect_table(const std::vector<std::pair<std::string, std::string>> &cases)
    {
        for (const auto &c : cases) {
            EXPECT_EQ(eval(c.first), c.second) << c.first;
        }
    }
};
