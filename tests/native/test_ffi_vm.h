// A bare interpreter with some native areas installed, for tests of natives that do not need
// the engine's runtime. eval answers inspect text, or "Class: message" when the code raises.
#pragma once
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>

#include <string>

#include "test_support.h"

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

    std::string eval(const std::string &code) { return test_ruby_eval(mrb, code); }
};

struct ffi_eval_case {
    const char *code;
    const char *expected;
};

// A bare interpreter with every native of the natives table installed over a temporary game
// folder that is mounted and writable, as the boot leaves it.
#include <SDL.h>
#include <physfs.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "host/cvar.h"
#include "host/host_natives.h"
#include "host/log.h"
#include "app/natives_table.h"
#include "natives/ffi.h"

class FfiHubVm : public NativeVm {
protected:
    char dir[64] = "/tmp/loom_ffi_XXXXXX";
    bool physfs_mine = false;

    void install(mrb_state *vm) override
    {
        test_folder_mount(dir, &physfs_mine);
        if (HasFatalFailure()) return;
        cvar_quit();
        ASSERT_TRUE(log_init());
        natives_install(nullptr, dir, dir, vm, nullptr);
        host_natives_define_log(vm, nullptr);
    }

    void TearDown() override
    {
        NativeVm::TearDown();
        mrb = nullptr;
        log_free_entries(log_detach_queue());
        log_quit();
        cvar_quit();
        test_folder_unmount(dir, physfs_mine);
    }

    std::string path(const std::string &rel) { return std::string(dir) + "/" + rel; }

    bool exists(const std::string &rel) { return test_path_exists(path(rel)); }
    std::string read(const std::string &rel) { return test_read_file(path(rel)); }

    void write(const std::string &rel, const std::string &text) { test_write_file(path(rel), text); }

    // Every queued engine log line since the last call, as "level|subsystem|text".
    std::string logs() { return drain_log_lines(); }

    void expect_table(const std::vector<std::pair<std::string, std::string>> &cases)
    {
        for (const auto &c : cases) {
            EXPECT_EQ(eval(c.first), c.second) << c.first;
        }
    }
};
