// Font fixtures the font atlas and label tests share: the shipped font and the fixture fonts
// copied into a temporary folder mounted in PhysFS, with a render context holding the font map.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <physfs.h>
#include <SDL.h>

#include "render/font_atlas.h"
#include "render/render_context.h"

// Builds a private folder of fonts for each test, so the source fonts are read but never changed.
// The path helpers find the fonts, and bytes are read into memory, altered where a case needs it,
// and written out. SetUp must fill the folder before mounting it, and mount it before the default
// atlas opens its font by relative name. TearDown releases these in reverse.
inline const std::string FONT_FIXTURES = std::string(LOOM_TESTS_DIR) + "/native/fixtures/fonts";

inline std::string shipped_font()
{
    // Everything after the last slash is replaced: "/a/b/game" gives "/a/b/font.ttf".
    std::string exe = QUILLMOSS_EXE;
    return exe.substr(0, exe.rfind('/')) + "/font.ttf";
}

inline std::vector<uint8_t> read_bytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened yields an empty vector, not an error, hence the size checks in
    // SetUp.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write((const char *)bytes.data(), (std::streamsize)bytes.size());
}

// Renames a table in the directory of a font, so readers no longer find it.
inline void rename_table(std::vector<uint8_t> &font, const char *tag, const char *to)
{
    // The table count is big-endian: bytes 0 and 18 give 18. Records of 16 bytes follow the
    // 12-byte header, tag first, so record 2 starts at byte 44. Both tags must have four
    // characters.
    int count = font[4] << 8 | font[5];
    for (int i = 0; i < count; i++)
        if (std::memcmp(&font[12 + 16 * i], tag, 4) == 0) std::memcpy(&font[12 + 16 * i], to, 4);
}

class FontFiles : public ::testing::Test {
protected:
    std::string dir;
    std::unique_ptr<render_context> ctx;
    SDL_Renderer *renderer = nullptr;  // set by subclasses before SetUp builds the atlases

    virtual void make_renderer() {}

    void SetUp() override
    {
        char pattern[] = "/tmp/font_atlas_test_XXXXXX";
        // mkdtemp fills in the X's in place, so the pattern must be a writable array.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        std::vector<uint8_t> sans = read_bytes(shipped_font());
        ASSERT_GT(sans.size(), 1000u) << shipped_font();
        write_bytes(dir + "/font.ttf", sans);
        std::vector<uint8_t> mono = read_bytes(FONT_FIXTURES + "/DejaVuSansMono.ttf");
        ASSERT_GT(mono.size(), 1000u);
        write_bytes(dir + "/fonts/mono.ttf", mono);
        write_bytes(dir + "/fonts/truncated.ttf", read_bytes(FONT_FIXTURES + "/truncated.ttf"));
        write_bytes(dir + "/fonts/not_a_font.ttf", read_bytes(FONT_FIXTURES + "/not_a_font.ttf"));
        std::vector<uint8_t> plain = sans;
        // Kerning can live in either table, so both are hidden.
        rename_table(plain, "kern", "xern");
        rename_table(plain, "GPOS", "XPOS");
        write_bytes(dir + "/fonts/no_kerning.ttf", plain);
        ASSERT_TRUE(PHYSFS_init(nullptr));
        ASSERT_TRUE(PHYSFS_mount(dir.c_str(), nullptr, 1));

        make_renderer();
        // A failed ASSERT inside make_renderer returns only from that method.
        if (HasFatalFailure()) return;
        ctx.reset(new render_context());
        ctx->renderer = renderer;
        ctx->map_lock = SDL_CreateMutex();
        ctx->font_map = font_map_new();
        ctx->default_font = fontatlas_new(renderer, "font.ttf");
        ASSERT_NE(ctx->default_font, nullptr) << SDL_GetError();
    }

    void TearDown() override
    {
        // TearDown also runs after a SetUp that stopped early, when ctx may still be null.
        if (ctx) {
            font_map_delete(ctx->font_map);
            fontatlas_delete(ctx->default_font);
            if (ctx->map_lock) SDL_DestroyMutex(ctx->map_lock);
            ctx.reset();
        }
        PHYSFS_deinit();
        std::filesystem::remove_all(dir);
    }
};
