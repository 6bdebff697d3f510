// Game files opened with the folder as the root: writes, save-style replacements, removals
// and listings stay inside the folder whatever links or names lie on the way.
#include <gtest/gtest.h>

#include <SDL.h>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "natives/rooted_file.h"
#include "small_disk.h"
#include "test_support.h"

namespace {

class RootedFile : public ::testing::Test {
protected:
    char root[64] = "/tmp/loom_rooted_XXXXXX";
    char outside[64] = "/tmp/loom_outside_XXXXXX";

    void SetUp() override
    {
        ASSERT_NE(mkdtemp(root), nullptr);
        ASSERT_NE(mkdtemp(outside), nullptr);
        test_write_file(std::string(outside) + "/victim.txt", "keep");
        ASSERT_EQ(symlink(outside, in("link").c_str()), 0);
        ASSERT_EQ(symlink((std::string(outside) + "/victim.txt").c_str(), in("escape.txt").c_str()), 0);
        ASSERT_EQ(mkfifo(in("pipe").c_str(), 0600), 0);
    }

    void TearDown() override
    {
        EXPECT_EQ(test_read_file(std::string(outside) + "/victim.txt"), "keep") << "nothing outside the root changes";
        EXPECT_EQ(system(("rm -rf '" + std::string(root) + "' '" + std::string(outside) + "'").c_str()), 0);
    }

    std::string in(const std::string &rel) { return std::string(root) + "/" + rel; }

    std::string listed(const char *dir)
    {
        int error = 0;
        char **names = rooted_list(root, dir, &error);
        if (!names) return "error " + std::to_string(error);
        std::string all;
        for (char **n = names; *n; n++) all += std::string(all.empty() ? "" : ",") + *n;
        SDL_free(names);
        return all;
    }
};

TEST_F(RootedFile, WritesAppendsAndReplacesBelowTheRoot)
{
    EXPECT_TRUE(rooted_write(root, "a/b/c.txt", "x", 1, false));
    EXPECT_TRUE(rooted_write(root, "a/b/c.txt", "y\0z", 3, true));
    EXPECT_EQ(test_read_file(in("a/b/c.txt")), std::string("xy\0z", 4));
    struct stat st;
    ASSERT_EQ(stat(in("a/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "new folders are private";
    EXPECT_TRUE(rooted_write(root, "empty.txt", nullptr, 0, false));
    EXPECT_EQ(test_read_file(in("empty.txt")), "");

    EXPECT_TRUE(rooted_replace(root, "saves/slot", "old", 3));
    EXPECT_TRUE(rooted_replace(root, "saves/slot", "new", 3));
    EXPECT_EQ(test_read_file(in("saves/slot")), "new");
    EXPECT_FALSE(test_path_exists(in("saves/slot.tmp")));
    // A temporary file that cannot be made leaves the previous save whole.
    ASSERT_EQ(mkdir(in("saves/slot.tmp").c_str(), 0700), 0);
    EXPECT_FALSE(rooted_replace(root, "saves/slot", "lost", 4));
    EXPECT_EQ(test_read_file(in("saves/slot")), "new");
}

TEST_F(RootedFile, RefusesLinksFifosAndNamesThatLeaveTheRoot)
{
    const char *refused[] = {"link/x.txt", "escape.txt", "pipe", "../x.txt", "a/../../x.txt", "/tmp/x.txt", "", "a//b", "link/sub/x.txt"};
    for (const char *name : refused) {
        EXPECT_FALSE(rooted_write(root, name, "x", 1, false)) << name;
        EXPECT_FALSE(rooted_write(root, name, "x", 1, true)) << name;
        if (std::string(name) != "escape.txt" && std::string(name) != "pipe") EXPECT_FALSE(rooted_replace(root, name, "x", 1)) << name;
    }
    // A replacement renames a new file over the name: a link there is replaced, not followed.
    EXPECT_TRUE(rooted_replace(root, "escape.txt", "mine", 4));
    struct stat st;
    ASSERT_EQ(lstat(in("escape.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(test_read_file(in("escape.txt")), "mine");
    EXPECT_FALSE(test_path_exists(std::string(outside) + "/x.txt"));
    EXPECT_FALSE(test_path_exists(std::string(outside) + "/sub"));
    EXPECT_FALSE(test_path_exists(std::string(outside) + "/victim.txt.tmp"));
}

// An edit in place (a game's source) is written whole or not at all like a save, but what is not
// a regular file at the name is refused, not replaced, and the file keeps its permission bits.
TEST_F(RootedFile, AnEditReplacesOnlyARegularFileAndKeepsItsMode)
{
    test_write_file(in("app/main.rb"), "# old\n");
    ASSERT_EQ(chmod(in("app/main.rb").c_str(), 0640), 0);
    EXPECT_TRUE(rooted_replace_edited(root, "app/main.rb", "# new\n", 6));
    EXPECT_EQ(test_read_file(in("app/main.rb")), "# new\n");
    struct stat st;
    ASSERT_EQ(stat(in("app/main.rb").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(rooted_replace_edited(root, "app/new.rb", "# made\n", 7)) << "a new file is made";
    EXPECT_EQ(test_read_file(in("app/new.rb")), "# made\n");

    ASSERT_EQ(mkdir(in("app/folder.rb").c_str(), 0700), 0);
    const struct { const char *name; int err; } refused[] = {
        {"escape.txt", ELOOP}, {"link", ELOOP}, {"app/folder.rb", EISDIR}, {"pipe", EINVAL}, {"link/x.rb", ELOOP},
    };
    for (const auto &r : refused) {
        errno = 0;
        EXPECT_FALSE(rooted_replace_edited(root, r.name, "x", 1)) << r.name;
        EXPECT_EQ(errno, r.err) << r.name;
        EXPECT_FALSE(test_path_exists(in(std::string(r.name) + ".tmp"))) << r.name;
    }
    ASSERT_EQ(lstat(in("escape.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link is left as it was";

    // A file the user may not write is refused too, though the folder would let a new file be
    // renamed over it (checked as an ordinary user: root may write anything).
    test_write_file(in("read_only.rb"), "# kept\n");
    ASSERT_EQ(chmod(in("read_only.rb").c_str(), 0444), 0);
    ASSERT_EQ(chmod(root, 0777), 0);
    pid_t pid = fork();
    if (pid == 0) {
        if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(2);
        errno = 0;
        bool ok = rooted_replace_edited(root, "read_only.rb", "x", 1);
        _exit(ok ? 3 : errno == EACCES ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
    EXPECT_EQ(test_read_file(in("read_only.rb")), "# kept\n");
}

// A disk that runs full during a write: the replacement leaves the previous file whole and no
// temporary file, and errno says the disk is full, whether the write stopped part way (the
// file's last block had room) or at its first byte.
TEST(RootedFileFullDisk, AReplacementOnAFullDiskKeepsThePreviousFileAndSaysWhy)
{
    small_disk disk(256 * 1024);
    ASSERT_FALSE(disk.dir.empty()) << disk.error;
    const char *root = disk.dir.c_str();
    std::string old_text(10000, 'o');
    ASSERT_TRUE(rooted_replace(root, "app/main.rb", old_text.data(), old_text.size()));
    disk.fill();
    std::string new_text(64 * 1024, 'n');
    for (bool edit : {false, true}) {
        errno = 0;
        bool ok = edit ? rooted_replace_edited(root, "app/main.rb", new_text.data(), new_text.size())
                       : rooted_replace(root, "app/main.rb", new_text.data(), new_text.size());
        EXPECT_FALSE(ok);
        EXPECT_EQ(errno, ENOSPC) << strerror(errno);
        EXPECT_EQ(test_read_file(disk.dir + "/app/main.rb"), old_text);
        EXPECT_FALSE(test_path_exists(disk.dir + "/app/main.rb.tmp"));
    }
    // A plain write, which truncates first, says why too.
    errno = 0;
    EXPECT_FALSE(rooted_write(root, "other.txt", new_text.data(), new_text.size(), false));
    EXPECT_EQ(errno, ENOSPC) << strerror(errno);
}

TEST_F(RootedFile, RemovesFilesLinksAndEmptyFoldersOnly)
{
    test_write_file(in("d/f.txt"), "f");
    ASSERT_EQ(mkdir(in("empty").c_str(), 0700), 0);
    const struct {
        const char *name;
        int error;
    } cases[] = {
        {"link/victim.txt", ELOOP},  // through a link: refused
        {"d", ENOTEMPTY},
        {"d/f.txt", 0},
        {"d", 0},
        {"empty", 0},
        {"missing.txt", ENOENT},
        {"../x", EINVAL},
        {"escape.txt", 0},  // the link itself goes; its target stays
    };
    for (const auto &c : cases) EXPECT_EQ(rooted_remove(root, c.name), c.error) << c.name;
    EXPECT_FALSE(test_path_exists(in("d")));
    EXPECT_FALSE(test_path_exists(in("escape.txt")));
}

TEST_F(RootedFile, ListsFoldersInByteOrder)
{
    for (const char *f : {"app/b.rb", "app/a.rb", "app/B.rb", "app/sub/c.rb"}) test_write_file(in(f), "");
    EXPECT_EQ(listed("app"), "B.rb,a.rb,b.rb,sub");
    EXPECT_EQ(listed("app/"), "B.rb,a.rb,b.rb,sub");
    EXPECT_EQ(listed("app/sub"), "c.rb");
    EXPECT_EQ(listed(""), "app,escape.txt,link,pipe");
    EXPECT_EQ(listed("nowhere"), "error " + std::to_string(ENOENT));
    EXPECT_EQ(listed("link"), "error " + std::to_string(ELOOP));
    EXPECT_EQ(listed("../"), "error " + std::to_string(EINVAL));
}

}  // namespace
