/*
 * Runs the SDL_RWops streams from physfs_rwops_open_write and physfs_rwops_open_read against a
 * temporary game folder that serves as the PhysFS write directory. Data goes out through one
 * stream, which is closed before the same name is opened again for reading, and the result is
 * checked with direct SDL calls, a native file read and an SDL loader. The failure cases expect a
 * null stream and a reason left in SDL_GetError.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <SDL.h>
#include <physfs.h>

#include "host/physfs_rwops.h"
#include "test_support.h"

namespace fs = std::filesystem;

class PhysfsRwops : public TempGameFolderTest {
protected:
    PhysfsRwops() : TempGameFolderTest("/tmp/loom_rwops_XXXXXX") {}
};

TEST_F(PhysfsRwops, WritesThenReadsBackWithSizeAndSeek)
{
    SDL_RWops *out = physfs_rwops_open_write("data.bin");
    ASSERT_NE(out, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_RWwrite(out, "0123456789", 1, 10), 10u);
    // SDL counts objects, not bytes, so one 2-byte object answers 1.
    EXPECT_EQ(SDL_RWwrite(out, "ab", 2, 1), 1u);
    EXPECT_EQ(SDL_RWclose(out), 0);
    std::ifstream native(root / "data.bin", std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(native)), std::istreambuf_iterator<char>()),
              "0123456789ab");

    SDL_RWops *in = physfs_rwops_open_read("data.bin");
    ASSERT_NE(in, nullptr) << SDL_GetError();
    EXPECT_EQ(SDL_RWsize(in), 12);
    char buf[16] = {0};
    // Whole objects only: 12 bytes hold two 5-byte objects.
    EXPECT_EQ(SDL_RWread(in, buf, 5, 3), 2u);
    EXPECT_EQ(std::string(buf, 10), "0123456789");

    struct Seek {
        Sint64 offset;
        int whence;
        Sint64 position;
        char byte;  // 0: at the end
    };
    // Rows run in order on one stream, and each check reads a byte. Row two therefore starts at 4
    // and lands on 6, while -2 from the end of 12 bytes lands on 10.
    const Seek seeks[] = {
        {3, RW_SEEK_SET, 3, '3'},
        {2, RW_SEEK_CUR, 6, '6'},   // after reading '3', at 4
        {-2, RW_SEEK_END, 10, 'a'},
        {0, RW_SEEK_END, 12, 0},
    };
    for (const Seek &s : seeks) {
        EXPECT_EQ(SDL_RWseek(in, s.offset, s.whence), s.position) << s.offset << "/" << s.whence;
        EXPECT_EQ(SDL_RWtell(in), s.position);
        char c = 0;
        EXPECT_EQ(SDL_RWread(in, &c, 1, 1), s.byte ? 1u : 0u);
        EXPECT_EQ(c, s.byte);
    }
    EXPECT_EQ(SDL_RWseek(in, -1, RW_SEEK_SET), -1) << "before the start";
    EXPECT_EQ(SDL_RWseek(in, 0, 99), -1);
    EXPECT_EQ(SDL_RWwrite(in, "x", 1, 1), 0u) << "a file opened for reading refuses writes";
    EXPECT_EQ(SDL_RWclose(in), 0);
}

TEST_F(PhysfsRwops, HandsFilesToSdlLoaders)
{
    // The embedded NUL shows that length comes from the stream and not from strlen: 11 bytes must
    // come back.
    const char text[] = "hello\0world";
    SDL_RWops *out = physfs_rwops_open_write("sub.txt");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(SDL_RWwrite(out, text, 1, sizeof(text) - 1), sizeof(text) - 1);
    ASSERT_EQ(SDL_RWclose(out), 0);

    size_t size = 0;
    // The final 1 makes SDL close the stream, so there is no SDL_RWclose here.
    void *data = SDL_LoadFile_RW(physfs_rwops_open_read("sub.txt"), &size, 1);
    ASSERT_NE(data, nullptr) << SDL_GetError();
    EXPECT_EQ(size, sizeof(text) - 1);
    EXPECT_EQ(memcmp(data, text, size), 0);
    SDL_free(data);
}

TEST_F(PhysfsRwops, FailuresLeaveTheReasonInSdlError)
{
    // Cleared first, so a message found afterwards must come from the failed open.
    SDL_ClearError();
    EXPECT_EQ(physfs_rwops_open_read("missing.txt"), nullptr);
    EXPECT_STRNE(SDL_GetError(), "");
    EXPECT_EQ(physfs_rwops_open_read(nullptr), nullptr);

    // Without a write directory PhysFS refuses to open files for writing.
    PHYSFS_setWriteDir(nullptr);
    SDL_ClearError();
    EXPECT_EQ(physfs_rwops_open_write("nowhere.txt"), nullptr);
    EXPECT_STRNE(SDL_GetError(), "");
}
