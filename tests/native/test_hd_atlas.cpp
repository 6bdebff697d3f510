// HD texture atlases: the runtime's scan of the sprites folder for name@scale twins, the map
// the host builds from it at boot, and the variant a sprite is drawn with at each HD scale.
#include "scene_runtime_fixture.h"

namespace {

// The variant an atlas row names at one texture scale.
struct atlas_variant {
    const char *key;
    int scale;
    const char *path;
    int scale_enum;
};

class HdAtlas : public SceneRuntimeFixture {
protected:

    void SetUp() override
    {
        RuntimeFixture::SetUp();
        for (const char *f : {"sprites/ship.png", "sprites/ship@200.png", "sprites/ui/button.png", "sprites/ui/button@125.png",
                              "sprites/ui/button@300.png", "sprites/ui/icon@2x.png", "sprites/logo.svg",
                              "sprites/.cache/hidden.png", "app/extra.png"})
            write(f, "not really a picture");
    }

    void TearDown() override
    {
        cvar_game_metadata_hd = 0;
        SceneRuntimeFixture::TearDown();
    }

    void use_context(int32_t texture_scale)
    {
        use_fake_context(1, texture_scale);
        clear_window_changes();
    }

    std::vector<DecodedRecord> sprites_of_next_tick() { return tick_scene().with_layout(SCENE_TAG_SPRITE); }

    void expect_variants(const std::vector<atlas_variant> &cases)
    {
        for (const auto &c : cases) {
            std::string expr = std::string("a = $loom.get_texture_atlas('sprites')['") + c.key + "']; [a[:texture_" +
                               std::to_string(c.scale) + "], a[:texture_" + std::to_string(c.scale) + "_scale_enum]]";
            EXPECT_EQ(eval(expr), "[\"" + std::string(c.path) + "\", " + std::to_string(c.scale_enum) + "]") << c.key << " @" << c.scale;
        }
    }
};

TEST_F(HdAtlas, ScanPairsEachSpriteWithItsScaledTwinsAndFallbacks)
{
    boot("def tick args; end\n");
    EXPECT_EQ(eval("$loom.get_texture_atlas('sprites').keys.sort"),
              "[\"sprites/ship.png\", \"sprites/ui/button.png\", \"sprites/ui/icon@2x.png\"]");

    expect_variants({
        {"sprites/ship.png", 100, "sprites/ship.png", 100},
        {"sprites/ship.png", 150, "sprites/ship.png", 100},
        {"sprites/ship.png", 200, "sprites/ship@200.png", 200},
        {"sprites/ship.png", 400, "sprites/ship@200.png", 200},  // 400 falls back to 200
        {"sprites/ui/button.png", 125, "sprites/ui/button@125.png", 125},
        {"sprites/ui/button.png", 175, "sprites/ui/button.png", 100},  // 175 -> 150 -> 100
        {"sprites/ui/button.png", 250, "sprites/ui/button@125.png", 125},  // 250 -> 125
        {"sprites/ui/button.png", 300, "sprites/ui/button@300.png", 300},
        {"sprites/ui/button.png", 400, "sprites/ui/button.png", 100},  // 400 -> 200 -> 100
        // "@2x" is not a scale: the base "icon" at scale 100, which has no twins.
        {"sprites/ui/icon@2x.png", 200, "sprites/ui/icon@2x.png", 100},
    });

    // Names that would leave the game folder, or name all of it, scan "sprites"; slashes around a name are dropped.
    EXPECT_EQ(eval("$loom.get_texture_atlas('../etc') == $loom.get_texture_atlas('sprites')"), "true");
    EXPECT_EQ(eval("$loom.get_texture_atlas(nil).length"), "3");
    EXPECT_EQ(eval("$loom.get_texture_atlas(' /sprites/ui/ ').keys.sort"),
              "[\"sprites/ui/button.png\", \"sprites/ui/icon@2x.png\"]");
}

TEST_F(HdAtlas, SpritesDrawTheTwinForTheCurrentTextureScale)
{
    cvar_game_metadata_hd = 1;
    boot(R"RUBY(
def tick args
  args.outputs.sprites << { x: 0, y: 0, w: 10, h: 10, path: "sprites/ship.png" }
  args.outputs.sprites << { x: 0, y: 0, w: 10, h: 10, path: :"sprites/ship.png" }
  args.outputs.sprites << [0, 0, 10, 10, "sprites/ui/button.png"]
end
)RUBY");
    const hd_atlas_entry *entry = hd_atlas_lookup("sprites/ship.png");
    ASSERT_NE(entry, nullptr);
    EXPECT_STREQ(entry->texture_path[4], "sprites/ship@200.png");
    EXPECT_EQ(entry->scale_enum[4], 200);
    EXPECT_EQ(hd_atlas_lookup("sprites/ship@200.png"), nullptr);

    steps(1);
    use_context(200);
    auto sprites = sprites_of_next_tick();
    ASSERT_EQ(sprites.size(), 3u) << logs();
    EXPECT_EQ(sprites[0].s("path"), "sprites/ship@200.png");
    EXPECT_EQ(sprites[0].i("texture_scale"), 200);
    // A Symbol path is never looked up.
    EXPECT_EQ(sprites[1].s("path"), "sprites/ship.png");
    EXPECT_EQ(sprites[1].i("texture_scale"), 100);
    // Array sprites go through the runtime, which hands the String path to the same packer.
    EXPECT_EQ(sprites[2].s("path"), "sprites/ui/button.png");

    use_context(300);
    sprites = sprites_of_next_tick();
    ASSERT_EQ(sprites.size(), 3u);
    EXPECT_EQ(sprites[0].s("path"), "sprites/ship.png");  // 300 -> 150 -> 100
    EXPECT_EQ(sprites[0].i("texture_scale"), 100);
    EXPECT_EQ(sprites[2].s("path"), "sprites/ui/button@300.png");
    EXPECT_EQ(sprites[2].i("texture_scale"), 300);
}

// "b@2x.png" is no scale of its own: it is the base "b" at scale 100, so b's twins are its
// twins too, while the plain "b.png" stays the 100 variant of its own row.
TEST_F(HdAtlas, ANameWithANonIntegerScaleIsItsBaseAtScale100)
{
    for (const char *f : {"sprites/b.png", "sprites/b@2x.png", "sprites/b@200.png", "sprites/c@2x.png"}) write(f, "x");
    boot("def tick args; end\n");
    EXPECT_EQ(eval("Loom::TextureAtlas.parse_file_name('b@2x.png')"), "[\"b@2x\", \"png\", \"b\", 100]");
    EXPECT_EQ(eval("$loom.get_texture_atlas('sprites').keys.select { |k| k.start_with?('sprites/b') || k.start_with?('sprites/c') }.sort"),
              "[\"sprites/b.png\", \"sprites/b@2x.png\", \"sprites/c@2x.png\"]");
    expect_variants({
        {"sprites/b@2x.png", 100, "sprites/b@2x.png", 100},
        {"sprites/b@2x.png", 200, "sprites/b@200.png", 200},
        {"sprites/b@2x.png", 400, "sprites/b@200.png", 200},
        {"sprites/b.png", 100, "sprites/b.png", 100},
        {"sprites/b.png", 200, "sprites/b@200.png", 200},
        {"sprites/c@2x.png", 200, "sprites/c@2x.png", 100},
    });
}

}  // namespace
