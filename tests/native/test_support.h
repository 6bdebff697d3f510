// Helpers the native tests share: Ruby code evaluated to text, the engine's queued log lines,
// and a temporary game folder mounted in PhysFS.
#pragma once
#include <gtest/gtest.h>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <physfs.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/log.h"

// The value of a Ruby expression as inspect text, or "Class: message" when it raises.
inline std::string test_ruby_eval(mrb_state *mrb, const std::string &code)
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

// Queued log texts, oldest first; empties the queue.
inline std::vector<std::string> drain_log_texts()
{
    std::vector<std::string> texts;
    log_entry *list = log_detach_queue();
    for (log_entry *e = list; e; e = e->next) texts.push_back(e->text);
    log_free_entries(list);
    return texts;
}

inline bool log_has(const std::vector<std::string> &texts, const std::string &text)
{
    for (const std::string &t : texts) {
        if (t == text) return true;
    }
    return false;
}

// Every queued engine log line since the last call, as "level|subsystem|text".
inline std::string drain_log_lines()
{
    std::string all;
    log_entry *list = log_detach_queue();
    for (log_entry *e = list; e; e = e->next) {
        all += std::to_string(e->level) + "|" + (e->subsystem ? e->subsystem : "") + "|" + (e->text ? e->text : "") + "\n";
    }
    log_free_entries(list);
    return all;
}

// Log lines queued since the last call that mention needle; empties the queue.
inline int log_lines_with(const char *needle)
{
    int n = 0;
    log_entry *list = log_detach_queue();
    for (log_entry *e = list; e; e = e->next) {
        if (strstr(e->text, needle)) n++;
    }
    log_free_entries(list);
    return n;
}

inline bool test_path_exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The whole file as text; empty when it cannot be read.
inline std::string test_read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Writes text to path, making the folders on the way.
inline void test_write_file(const std::string &path, const std::string &text)
{
    std::string cmd = "mkdir -p \"$(dirname '" + path + "')\"";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ofstream(path) << text;
}

// Turns dir (a mkdtemp pattern) into a new folder that is both the write directory and the
// first entry of the search path. PhysFS is started when it is not running; *physfs_mine then
// tells test_folder_unmount to stop it again.
inline void test_folder_mount(char *dir, bool *physfs_mine)
{
    ASSERT_NE(mkdtemp(dir), nullptr);
    if (!PHYSFS_isInit()) {
        ASSERT_NE(PHYSFS_init(nullptr), 0);
        *physfs_mine = true;
    }
    ASSERT_NE(PHYSFS_mount(dir, nullptr, 0), 0);
    ASSERT_NE(PHYSFS_setWriteDir(dir), 0);
}

// Undoes test_folder_mount and deletes the folder with everything in it.
inline void test_folder_unmount(const char *dir, bool physfs_mine)
{
    PHYSFS_unmount(dir);
    PHYSFS_setWriteDir(nullptr);
    if (physfs_mine) PHYSFS_deinit();
    std::string cmd = std::string("rm -rf '") + dir + "'";
    ASSERT_EQ(system(cmd.c_str()), 0);
}

// A test over a temporary folder that is both the write directory and the first entry of the
// search path; root is the folder's native path.
class TempGameFolderTest : public ::testing::Test {
protected:
    char dir[64];
    bool physfs_mine = false;
    std::filesystem::path root;

    explicit TempGameFolderTest(const char *pattern) { snprintf(dir, sizeof dir, "%s", pattern); }

    void SetUp() override
    {
        test_folder_mount(dir, &physfs_mine);
        root = dir;
    }
    void TearDown() override { test_folder_unmount(dir, physfs_mine); }
};
