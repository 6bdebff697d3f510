// Image bombs: a small file whose header promises a huge image is refused from the header,
// before anything is decoded: sprites beyond the renderer's largest texture, load_image beyond
// its pixel budget.
#include "runtime_fixture.h"
#include "test_render_support.h"

using namespace render_test;

#include <zlib.h>

#include <fstream>

namespace {

// Appends the highest byte first, the order PNG wants: the shifts 24, 16, 8 and 0 turn 4097
// (0x1001) into 00 00 10 01.
void put_be32(std::string &out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += (char)(v >> shift);
}

// A chunk is length, type, data and checksum. The length counts the data alone while the checksum
// covers type and data, which is why those two are joined before crc32 runs.
void put_chunk(std::string &out, const char *type, const std::string &data)
{
    put_be32(out, (uint32_t)data.size());
    std::string body = std::string(type, 4) + data;
    out += body;
    put_be32(out, (uint32_t)crc32(0, (const Bytef *)body.data(), (uInt)body.size()));
}

// A valid PNG of w x h black grey pixels: the rows compress to almost nothing, so the file is
// small whatever the header says the decoder must allocate.
void write_png_bomb(const std::string &path, uint32_t w, uint32_t h)
{
    std::string ihdr;
    put_be32(ihdr, w);
    put_be32(ihdr, h);
    // The explicit count of 5 is needed because the literal holds NUL bytes; without it the string
    // would end after the first byte and the header would be too short.
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);   // 8-bit grey, no interlace
    z_stream z = {};
    ASSERT_EQ(deflateInit(&z, Z_BEST_SPEED), Z_OK);
    // One zeroed row serves for every line of the image. At width 4097 it is 4098 bytes, the
    // leading 0 meaning that the row is unfiltered.
    std::vector<unsigned char> row(w + 1, 0);   // filter byte and the row
    std::string idat;
    unsigned char buf[1 << 16];
    // Runs deflate until the input is used up and, when finishing, until the stream's end is
    // reported. Without the second condition the output could be cut off once the remainder filled
    // buf.
    auto pump = [&](int flush) {
        int r;
        do {
            z.next_out = buf;
            z.avail_out = sizeof buf;
            r = deflate(&z, flush);
            idat.append((const char *)buf, sizeof buf - z.avail_out);
        } while (z.avail_in > 0 || (flush == Z_FINISH && r != Z_STREAM_END));
    };
    // Feeding the rows one at a time keeps a single row in memory instead of the 4097 * 4098 =
    // 16,789,506 bytes of the largest image here.
    for (uint32_t y = 0; y < h; y++) {
        z.next_in = row.data();
        z.avail_in = (uInt)row.size();
        pump(Z_NO_FLUSH);
    }
    pump(Z_FINISH);
    deflateEnd(&z);
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "IDAT", idat);
    put_chunk(png, "IEND", "");
    std::ofstream(path, std::ios::binary) << png;
}

}  // namespace

// A limit of 0 means no limit, and both edges must be at least 1. The budget is met exactly by
// 4096 x 4096 = 16,777,216 pixels, while 4097 x 4096 = 16,781,312 is beyond it. The product needs
// 64 bits: 65536 x 65536 is 2^32.
TEST(TextureCacheLimits, AnImageFitsWhenNoEdgeAndNoPixelCountIsBeyondItsLimit)
{
    struct Case {
        int w, h, max_w, max_h;
        int64_t max_pixels;
        bool fits;
    } cases[] = {
        {4096, 4096, 4096, 4096, 0, true},
        {4097, 1, 4096, 4096, 0, false},
        {1, 4097, 4096, 4096, 0, false},
        {4096, 4096, 0, 0, IMAGE_PIXEL_BUDGET, true},
        {4097, 4096, 0, 0, IMAGE_PIXEL_BUDGET, false},
        {20000, 20000, 0, 0, IMAGE_PIXEL_BUDGET, false},   // 400 million: no int overflow
        {65536, 65536, 0, 0, 0, true},                      // no limits at all
        {0, 5, 0, 0, 0, false},
        {-1, 5, 0, 0, 0, false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(image_size_fits(c.w, c.h, c.max_w, c.max_h, c.max_pixels), c.fits)
            << c.w << "x" << c.h << " within " << c.max_w << "x" << c.max_h << ", " << c.max_pixels;
}

class TextureCacheBombs : public RenderFixture {};

TEST_F(TextureCacheBombs, ASpriteBeyondTheLargestTextureIsTheMissingPatternAndSaysSoOnce)
{
    int max_w = 0, max_h = 0;
    texture_max_size(ctx->renderer, &max_w, &max_h);
    ASSERT_GT(max_w, 0);
    // Both files are one row high with four bytes a pixel, so they differ by a single pixel of
    // width around the renderer's own limit.
    write_png(path("wide.png"), std::vector<uint8_t>((size_t)(max_w + 1) * 4, 255), max_w + 1, 1);
    write_png(path("edge.png"), std::vector<uint8_t>((size_t)max_w * 4, 255), max_w, 1);
    texture_ref ref;
    // Looking the sprite up repeatedly, as a game does each frame, shows that the refusal is
    // remembered: the log is read once after the loop and must hold one message, not three.
    for (int frame = 0; frame < 3; frame++) {
        lookup_texture(ctx, "wide.png", &ref);
        EXPECT_EQ(ref.texture, ctx->missing_texture);
        EXPECT_EQ(ref.w, 256);
    }
    lookup_texture(ctx, "edge.png", &ref);
    EXPECT_NE(ref.texture, ctx->missing_texture) << "exactly the largest texture still loads";
    EXPECT_EQ(ref.w, max_w);
    char line[256];
    SDL_snprintf(line, sizeof line, "The sprite file =wide.png= is %dx1 pixels, larger than the largest texture the renderer takes (%dx%d)",
                 max_w + 1, max_w, max_h);
    EXPECT_EQ(count_containing(drain_log(), line), 1);
}

TEST_F(TextureCacheBombs, LoadImageRefusesAHeaderBeyondItsBudgetWithoutDecoding)
{
    // 4097 x 4097 is just beyond the budget; the file is a few kilobytes.
    write_png_bomb(path("bomb.png"), 4097, 4097);
    write_png_bomb(path("fine.png"), 64, 4096);
    // Neither image has an edge of 7, so any write to w or h would show.
    int w = 7, h = 7;
    image_refusal why = IMAGE_LOADED;
    EXPECT_EQ(load_image("bomb.png", &w, &h), nullptr);
    EXPECT_EQ(w, 7) << "untouched when nothing was loaded";
    // Unlike load_image above, the bounded form reports the refused size, which lets a caller name
    // it in a message.
    EXPECT_EQ(load_image_bounded("bomb.png", 0, 0, IMAGE_PIXEL_BUDGET, &w, &h, &why), nullptr);
    EXPECT_EQ(why, IMAGE_TOO_LARGE);
    EXPECT_EQ(w, 4097);
    EXPECT_EQ(h, 4097);
    // A file that cannot be read needs its own reason, since the null result is the same as for
    // one that is too large.
    EXPECT_EQ(load_image_bounded("absent.png", 0, 0, IMAGE_PIXEL_BUDGET, &w, &h, &why), nullptr);
    EXPECT_EQ(why, IMAGE_UNREADABLE);

    uint8_t *px = load_image("fine.png", &w, &h);
    ASSERT_NE(px, nullptr) << "the decoder starts again from the first byte after the header was read";
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 4096);
    // Byte 3 is the alpha of the first pixel: the grey image comes back as four channels.
    EXPECT_EQ(px[3], 255);   // grey is opaque
    SDL_free(px);
}

class LoadImageBudget : public RuntimeFixture {};

// From Ruby the refusal is a nil, not an exception, plus a log line giving both the size and the
// budget. The bomb has 4097 * 4097 = 16,785,409 pixels, 8,193 too many.
TEST_F(LoadImageBudget, TheGamesLoadImageAnswersNilForABombAndSaysWhy)
{
    boot("def tick args\nend\n");
    steps(1);
    write_png_bomb(path("bomb.png"), 4097, 4097);
    logs();
    EXPECT_EQ(eval("$loom.load_image('bomb.png').class"), "NilClass");
    std::string log = logs();
    EXPECT_NE(log.find("The image file =bomb.png= is 4097x4097 pixels, more than load_image reads (16777216 pixels)"),
              std::string::npos) << log;
}
