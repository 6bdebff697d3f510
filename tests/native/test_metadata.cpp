/*
 * Checks how a game's metadata file turns into locked `game_metadata.` cvars. Most tests write a
 * file into a temporary folder mounted in PhysicsFS, load it by its bare name, then compare the
 * global variables behind the cvars and the log texts the load produced. Cvars, log and PhysicsFS
 * are state of the whole process, so the fixture sets them up and tears them down around each
 * test. Draining the log takes the texts out, so a test that cares about messages must drain
 * before the load it wants to judge. The ladder test at the end of the snapping cases needs none
 * of this and calls its function directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>
#include <SDL.h>
#include <physfs.h>

#include "host/cvar.h"
#include "host/log.h"
#include "host/metadata.h"
#include "test_support.h"

namespace {

const char *REQUIRED_KEYS =
    "devid=dev\n"
    "devtitle=Dev Studio\n"
    "gameid=game\n"
    "gametitle=The Game\n"
    "version=2.5\n";

}  // namespace

class Metadata : public ::testing::Test {
protected:
    std::string dir;

    void SetUp() override
    {
        // A writable array and not a pointer to a literal, because mkdtemp replaces the six X
        // characters in place.
        char pattern[] = "/tmp/cfglog_metadata_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        ASSERT_TRUE(PHYSFS_init(nullptr));
        // Mounted at the root of the search path, so the tests can name the file without its
        // folder.
        ASSERT_TRUE(PHYSFS_mount(dir.c_str(), nullptr, 1));
        cvar_quit();
        ASSERT_TRUE(log_init());
        ASSERT_TRUE(register_metadata_cvars());
        // Throws away what the setup itself logged; one test expects exactly one text after its
        // load.
        drain_log_texts();
    }
    void TearDown() override
    {
        log_quit();
        cvar_quit();
        // PhysicsFS lets go of the folder before it is deleted.
        PHYSFS_deinit();
        std::filesystem::remove_all(dir);
    }
    void write_metadata(const std::string &text)
    {
        // "wb" truncates, so a second call in the same test replaces the earlier file instead of
        // adding to it.
        FILE *f = fopen((dir + "/game_metadata.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fputs(text.c_str(), f);
        fclose(f);
    }
    // Loads the required keys plus extra lines.
    bool load_with(const std::string &extra)
    {
        // Extra lines come after the required ones, so the load can't fail for a missing key and a
        // test sees only the effect of its own lines.
        write_metadata(std::string(REQUIRED_KEYS) + extra);
        return load_metadata("game_metadata.txt");
    }
};

TEST_F(Metadata, RegistersAllLockedWithDefaults)
{
    int count = 0;
    for (cvar *c = cvar_list_head(); c; c = c->next) {
        EXPECT_EQ(SDL_strncmp(c->name, "game_metadata.", 14), 0) << c->name;
        EXPECT_TRUE(c->locked) << c->name;
        count++;
    }
    // Goes with the table of cvars: adding or removing a metadata key means changing this number.
    EXPECT_EQ(count, 32);
    // Registration order is table order, so the list ends with devid.
    cvar *last = cvar_list_head();
    while (last->next) {
        last = last->next;
    }
    EXPECT_STREQ(last->name, "game_metadata.devid");
    // New cvars go in at the head of the list, so the head is the last one registered.
    EXPECT_STREQ(cvar_list_head()->name, "game_metadata.shaders");

    EXPECT_STREQ(cvar_game_metadata_devid, "quillmoss");
    EXPECT_STREQ(cvar_game_metadata_gametitle, "Update metadata/game_metadata.txt in your mygame directory to change this title.");
    EXPECT_STREQ(cvar_game_metadata_readme, "");
    EXPECT_EQ(cvar_game_metadata_hd_letterbox, 1);
    EXPECT_EQ(cvar_game_metadata_allscreen_max_scale, 100);
    EXPECT_EQ(cvar_game_metadata_aspect_size, 720);
    EXPECT_STREQ(cvar_game_metadata_origin, "bottom_left");
    // The cvar's name and its variable's name differ here, so the pointers are compared to prove
    // that they belong together.
    EXPECT_EQ(cvar_find("game_metadata.scale_quality")->storage, (void *)&cvar_game_metadata_sdl2_scale_quality);
}

TEST_F(Metadata, FileSetsKeysInAnyCaseAndDerivesTheRest)
{
    // Keys match in any case, spaces around the equals sign are dropped, and `true` is stored as
    // 1.
    bool ok = load_with(
        "HD=true\n"
        "Scale_Quality=2\n"
        "vrmode=1\n"
        "icon = metadata/other.png\n"
        "sprites_directory=art\n");
    EXPECT_TRUE(ok);
    EXPECT_STREQ(cvar_game_metadata_devid, "dev");
    EXPECT_STREQ(cvar_game_metadata_devtitle, "Dev Studio");
    EXPECT_STREQ(cvar_game_metadata_gametitle, "The Game");
    EXPECT_STREQ(cvar_game_metadata_version, "2.5");
    EXPECT_EQ(cvar_game_metadata_hd, 1);
    EXPECT_EQ(cvar_game_metadata_sdl2_scale_quality, 2);
    EXPECT_EQ(cvar_game_metadata_vrmode, 0);  // whatever the file says
    EXPECT_STREQ(cvar_game_metadata_icon, "metadata/other.png");
    EXPECT_STREQ(cvar_game_metadata_sprites_directory, "art");
    // No packageid in the file, so it is built from devid and gameid: org. + dev + . + game.
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.dev.game");
    EXPECT_STREQ(cvar_game_metadata_orientation_android, "landscape");
    EXPECT_STREQ(cvar_game_metadata_orientation_ios, "landscape");
    // The load has just changed these cvars, and they must still be locked afterwards.
    for (cvar *c = cvar_list_head(); c; c = c->next) {
        EXPECT_TRUE(c->locked) << c->name;
    }
    // The file's values win over what earlier loads left behind: a second load resets first.
    EXPECT_TRUE(load_with("packageid=com.example.game\n"));
    // The first file set hd to 1 and the second doesn't name it, so 0 proves the reset.
    EXPECT_EQ(cvar_game_metadata_hd, 0);
    EXPECT_STREQ(cvar_game_metadata_packageid, "com.example.game");
}

TEST_F(Metadata, MissingRequiredKeyFailsButStillFormsPackageId)
{
    write_metadata("devid=dev\ndevtitle=D\ngameid=game\ngametitle=T\n");
    // A missing key makes the load return false, yet the keys that were present are still applied
    // and the package id is derived from them; version keeps its default.
    EXPECT_FALSE(load_metadata("game_metadata.txt"));
    EXPECT_TRUE(log_has(drain_log_texts(), "Metadata file does not have all required fields! Missing: version."));
    EXPECT_STREQ(cvar_game_metadata_packageid, "org.dev.game");
    EXPECT_STREQ(cvar_game_metadata_version, "1.0");
    write_metadata("gameid=game\ndevtitle=D\n");
    EXPECT_FALSE(load_metadata("game_metadata.txt"));
    // The missing keys are all named in one message, in a fixed order that doesn't follow the
    // file.
    EXPECT_TRUE(log_has(drain_log_texts(), "Metadata file does not have all required fields! Missing: devid, gametitle, version."));
}

TEST_F(Metadata, MissingFileKeepsCurrentValuesAndSaysSo)
{
    // The cvars are locked, so the test needs the forced setter to plant a value that isn't the
    // default.
    ASSERT_TRUE(cvar_force_set("game_metadata.gameid", "kept"));
    drain_log_texts();
    EXPECT_FALSE(load_metadata("no_such_file.txt"));
    EXPECT_STREQ(cvar_game_metadata_gameid, "kept");
    // With no file the load stops before the derived values, so no package id is formed from the
    // kept gameid.
    EXPECT_STREQ(cvar_game_metadata_packageid, "");
    std::vector<std::string> texts = drain_log_texts();
    ASSERT_EQ(texts.size(), 1u);
    // rfind with position 0 tests for a prefix; what follows the parenthesis is left unchecked.
    EXPECT_EQ(texts[0].rfind("No no_such_file.txt in the game folder: the game runs as 'kept' (", 0), 0u) << texts[0];
}

TEST_F(Metadata, UnknownDerivedAndMalformedLinesAreWarned)
{
    write_metadata(std::string(REQUIRED_KEYS) +
                   "deployment=true\n"       // line 6: derived, not settable from the file
                   "itchiox=1\n"             // line 7: no dot, so not a publishing key
                   "= no key\n"              // line 8
                   "# comment\n");
    // Bad lines are skipped with a warning and don't make the load fail, as all required keys are
    // there.
    EXPECT_TRUE(load_metadata("game_metadata.txt"));
    std::vector<std::string> texts = drain_log_texts();
    EXPECT_TRUE(log_has(texts, "Unknown game metadata key 'deployment', ignoring"));
    EXPECT_TRUE(log_has(texts, "Unknown game metadata key 'itchiox', ignoring"));
    EXPECT_TRUE(log_has(texts, "Invalid metadata on line 8, ignored"));
    EXPECT_EQ(cvar_game_metadata_deployment, 0);
}

TEST_F(Metadata, OrientationDerivation)
{
    // The first orientation listed becomes the current one and the startup one, and `both` is 1
    // when two are listed. Android and iOS take the whole list unless they have their own key,
    // whose text is used as it stands, even `sideways`.
    struct {
        const char *extra;
        const char *current;
        uint8_t both;
        const char *on_startup;
        const char *android;
        const char *ios;
    } cases[] = {
        {"orientation=portrait\n", "portrait", 0, "portrait", "portrait", "portrait"},
        {"orientation=landscape,portrait\n", "landscape", 1, "landscape", "landscape,portrait", "landscape,portrait"},
        {"orientation=portrait,landscape\n", "portrait", 1, "portrait", "portrait,landscape", "portrait,landscape"},
        {"orientation=portrait\norientation_android=landscape\norientation_ios=sideways\n", "portrait", 0, "portrait",
         "landscape", "sideways"},
    };
    for (const auto &c : cases) {
        load_with(c.extra);
        EXPECT_STREQ(cvar_game_metadata_orientation_current, c.current) << c.extra;
        EXPECT_EQ(cvar_game_metadata_orientation_both, c.both) << c.extra;
        EXPECT_STREQ(cvar_game_metadata_orientation_on_startup, c.on_startup) << c.extra;
        EXPECT_STREQ(cvar_game_metadata_orientation_android, c.android) << c.extra;
        EXPECT_STREQ(cvar_game_metadata_orientation_ios, c.ios) << c.extra;
        EXPECT_TRUE(cvar_find("game_metadata.orientation_current")->locked);
    }
}

TEST_F(Metadata, OriginAndShaderFallbacks)
{
    load_with("origin=top_left\n");
    // top_left is not kept and the origin ends as bottom_left, while center is taken as given.
    EXPECT_STREQ(cvar_game_metadata_origin, "bottom_left");
    load_with("origin=center\n");
    EXPECT_STREQ(cvar_game_metadata_origin, "center");

    load_with("shaders=true\nscale_quality=3\n");
    // Only the pair is refused: with shaders on, 3 falls to 0 and a warning is logged; with
    // shaders off, the same 3 stays.
    EXPECT_EQ(cvar_game_metadata_sdl2_scale_quality, 0);
    EXPECT_TRUE(log_has(drain_log_texts(), "scale_quality=3 (pixel art) is not supported when shaders=true."));
    load_with("shaders=false\nscale_quality=3\n");
    EXPECT_EQ(cvar_game_metadata_sdl2_scale_quality, 3);
}

TEST_F(Metadata, AspectSizeSnapsDownThroughTheFile)
{
    // 700 falls to the next lower step, which is 576 in the default mode and 512 in mode 1. 1000
    // is above the top step: the default mode keeps it, mode 1 cuts it to 720.
    struct {
        const char *extra;
        int32_t expected;
    } cases[] = {
        {"aspect_size=700\n", 576},
        {"aspect_size=1000\n", 1000},
        {"aspect_mode=1\naspect_size=700\n", 512},
        {"aspect_mode=1\naspect_size=1000\n", 720},
    };
    for (const auto &c : cases) {
        load_with(c.extra);
        EXPECT_EQ(cvar_game_metadata_aspect_size, c.expected) << c.extra;
        // The text form must agree with the snapped number and not with what the file said. The
        // caller owns the string and frees it.
        char *text = cvar_value_string("game_metadata.aspect_size");
        EXPECT_EQ(std::string(text), std::to_string(c.expected));
        SDL_free(text);
    }
}

TEST(MetadataSnap, AspectSizeLadders)
{
    // Each step is tried at its own value and one below it, so an off-by-one in a comparison shows
    // up: in mode 0, 575 gives 512 and 576 gives 576. Sizes under 64, negative ones included, give
    // the floor of 48 in mode 0 and 32 in mode 1. The mode 7 row passes with either ladder, since
    // 300 falls to 256 in both.
    struct {
        int32_t mode, size, expected;
    } cases[] = {
        {0, -5, 48},   {0, 0, 48},     {0, 63, 48},    {0, 64, 64},    {0, 71, 64},    {0, 72, 72},
        {0, 89, 72},   {0, 90, 90},    {0, 127, 90},   {0, 128, 128},  {0, 143, 128},  {0, 144, 144},
        {0, 179, 144}, {0, 180, 180},  {0, 255, 180},  {0, 256, 256},  {0, 359, 256},  {0, 360, 360},
        {0, 511, 360}, {0, 512, 512},  {0, 575, 512},  {0, 576, 576},  {0, 719, 576},  {0, 720, 720},
        {0, 5000, 5000},
        {1, -1, 32},   {1, 63, 32},    {1, 64, 64},    {1, 127, 64},   {1, 128, 128},  {1, 255, 128},
        {1, 256, 256}, {1, 511, 256},  {1, 512, 512},  {1, 719, 512},  {1, 720, 720},  {1, 5000, 720},
        {7, 300, 256},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(metadata_snap_aspect_size(c.mode, c.size), c.expected) << "mode " << c.mode << " size " << c.size;
    }
}

// Keys that would publish store credentials with the game end the process.
TEST_F(Metadata, PublishingKeysEndTheProcess)
{
    // In this style the child process starts the test binary again and runs this test from its
    // beginning, fixture included, instead of going on from a fork of the current state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The part before the dot decides, in any case and whatever follows the dot; `itchiox` without
    // a dot only gets a warning in the test above.
    const char *keys[] = {"STEAM.appid=1\n", "steam.x=1\n", "itchio.user=x\n", "ItchIO.user=x\n"};
    for (const char *key : keys) {
        // The load must end the process with exit code 1; returning from the call or dying by a
        // signal fails the case.
        EXPECT_EXIT(load_with(key), ::testing::ExitedWithCode(1), "") << key;
    }
}
