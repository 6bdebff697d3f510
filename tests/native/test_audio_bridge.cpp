// The audio bridge on a bare interpreter: a runtime stand-in whose `audio` is a Hash the tests
// fill, synchronised by hand while the loopback device renders what plays.
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <mruby.h>
#include <physfs.h>
#include <mruby/compile.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include "audio/audio_natives.h"
#include "audio/bridge.h"
#include "audio/sources.h"
#include "host/log.h"
#include "host/cptr.h"
#include "test_support.h"
#include "render/render_context.h"

namespace {

// The sample Arrays in these tests use the same rate, so their frames turn into seconds by
// dividing by this number.
const int RATE = 44100;
// The division is exact: 735 frames are precisely 1/60 s, and no rounding builds up over many
// steps.
const int STEP = RATE / 60;   // frames mixed per simulation step

// Counts the native sources directly. Comparing this with the Ruby Hash shows a sound that plays
// on without an entry, or an entry without a sound.
int playlist_length()
{
    int n = 0;
    for (audio_source *s = audio_playlist; s; s = s->next) n++;
    return n;
}

// The loudness of each channel as a root mean square; a constant sample of 0.5 gives 0.5.
struct level {
    double left, right;
};

// Mixes the given number of frames and measures them. The skipped frames are still rendered, so
// playback moves on by all of them, but they are left out of the average to keep a gain ramp out
// of it. skip must be smaller than frames, or the division has nothing to divide by.
level render_level(int frames, int skip = 0)
{
    // The output is interleaved stereo, two floats a frame, whatever the channel count of the
    // sources.
    std::vector<float> out((size_t)frames * 2);
    EXPECT_TRUE(audio_loopback_render(out.data(), frames));
    double l = 0, r = 0;
    for (int i = skip; i < frames; i++) {
        l += out[2 * i] * out[2 * i];
        r += out[2 * i + 1] * out[2 * i + 1];
    }
    return {std::sqrt(l / (frames - skip)), std::sqrt(r / (frames - skip))};
}

// Time passes only when a test renders: a synchronisation alone leaves every sound where it is.
// This makes positions and the step in which a sound ends exactly predictable.
class AudioBridge : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;
    mrb_value runtime;
    // Remembers whether PhysFS was already running, because only the one who started it may shut
    // it down at the end.
    bool physfs_was_init = false;

    void SetUp() override
    {
        // File entries are looked up in the virtual file system (here: empty).
        physfs_was_init = PHYSFS_isInit();
        if (!physfs_was_init) {
            ASSERT_TRUE(PHYSFS_init(nullptr));
        }
        // The device is opened apart from the interpreter, so that a test can replace either one
        // and keep the other.
        ASSERT_TRUE(audio_init_loopback(false));
        open_vm();
        ASSERT_TRUE(log_init());
    }

    // A fresh interpreter with the runtime stand-in, as a reboot makes one.
    void open_vm()
    {
        // Overwrites the old pointer without closing it. A test that wants a second interpreter
        // has to close the first one itself.
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        // FFI::CPtr has to exist before the bridge runs, as it is the class of the handles stored
        // under :cptr.
        cptr_define(mrb, mrb_define_module(mrb, "FFI"));
        // In stereo, even indexes are the left channel and odd ones the right. In ramp, each
        // sample equals its own time in seconds, so a rendered value tells the position it was
        // read from. VolumeHash adds the volume that a plain Hash doesn't have.
        eval("class TestRuntime\n"
             "  attr_accessor :audio\n"
             "end\n"
             "class VolumeHash < Hash\n"
             "  attr_accessor :volume\n"
             "end\n"
             "$rt = TestRuntime.new\n"
             "$rt.audio = {}\n"
             "def stereo(left, right, frames)\n"
             "  Array.new(frames * 2) { |i| i % 2 == 0 ? left : right }\n"
             "end\n"
             "def ramp(frames)\n"
             "  Array.new(frames) { |i| i.to_f / 44100 }\n"
             "end\n");
        // The global $rt keeps the object alive. A value held only in a C++ member is not seen by
        // the garbage collector.
        runtime = eval("$rt");
        audio_natives_define(mrb, mrb_class_get(mrb, "TestRuntime"), nullptr);
    }

    void TearDown() override
    {
        log_free_entries(log_detach_queue());
        log_quit();
        audio_quit();
        mrb_close(mrb);
        // Comes after everything that may read files, and is skipped when PhysFS was running
        // before the test.
        if (!physfs_was_init) PHYSFS_deinit();
    }

    // Every Ruby error is a test failure here, so the snippets need no checks of their own. Tests
    // that expect an exception have to rescue it in Ruby.
    mrb_value eval(const char *code)
    {
        mrb_value v = mrb_load_string(mrb, code);
        if (mrb->exc) {
            mrb_value msg = mrb_inspect(mrb, mrb_obj_value(mrb->exc));
            // The message is built first and the exception cleared after it. Left in place, it
            // would be taken for an error of the next snippet.
            mrb->exc = nullptr;
            ADD_FAILURE() << "Ruby raised: " << RSTRING_PTR(msg) << "\nin: " << code;
            return mrb_nil_value();
        }
        return v;
    }

    std::string inspect(const char *code)
    {
        mrb_value v = mrb_inspect(mrb, eval(code));
        // Copied by length, so the text doesn't depend on the interpreter's string afterwards.
        return std::string(RSTRING_PTR(v), RSTRING_LEN(v));
    }

    // Follows Ruby's rule that only nil and false are untrue, so 0 and an empty string count as
    // true.
    bool truthy(const char *code) { return mrb_test(eval(code)); }

    double number(const char *code)
    {
        mrb_value v = eval(code);
        if (mrb_float_p(v)) return mrb_float(v);
        if (mrb_integer_p(v)) return (double)mrb_integer(v);
        ADD_FAILURE() << code << " is not a number";
        // NaN fails every comparison, so a wrong type can't slip through the caller's expectation
        // either.
        return NAN;
    }

    // The tick is what a sound that starts in this call receives as :global_queued_at.
    void sync(int32_t tick = 0) { audio_bridge_sync(mrb, runtime, tick); }

    // One simulation step: a step's worth of mixing, then a synchronisation.
    level step(int32_t tick = 0)
    {
        // Mixing comes first, so the synchronisation sees the sound as it stands at the end of the
        // step. Ends of sounds and :playtime are then reported in the same step, and the returned
        // level belongs to the state before the sync.
        level lv = render_level(STEP);
        sync(tick);
        return lv;
    }
};

} // namespace

TEST_F(AudioBridge, NewEntryStartsAndGetsItsStartKeys)
{
    // 44100 frames at 44100 Hz last 1.0 s. The left channel is 0.5 at a gain of 0.5, so 0.25 is
    // expected there and silence on the right.
    eval("$rt.audio[:tone] = { input: [2, 44100, stereo(0.5, 0.0, 44100)], gain: 0.5 }");
    sync(7);
    EXPECT_TRUE(truthy("$rt.audio[:tone][:cptr].is_a?(FFI::CPtr)"));
    EXPECT_NEAR(number("$rt.audio[:tone][:length]"), 1.0, 1e-6);
    EXPECT_NEAR(number("$rt.audio[:tone][:playlength]"), 1.0, 1e-6);
    EXPECT_EQ(inspect("$rt.audio[:tone][:original_playtime]"), "0.0");
    EXPECT_EQ(inspect("$rt.audio[:tone][:global_queued_at]"), "7");
    EXPECT_EQ(inspect("$rt.audio[:tone][:playtime]"), "0.0");
    EXPECT_EQ(playlist_length(), 1);

    // 4410 frames are a tenth of a second, which is the :playtime expected after the next sync.
    level lv = render_level(4410, 100);
    EXPECT_NEAR(lv.left, 0.25, 1e-3);
    EXPECT_NEAR(lv.right, 0.0, 1e-6);
    sync(8);
    EXPECT_NEAR(number("$rt.audio[:tone][:playtime]"), 0.1, 1e-3);
    // The start keys are written once: the sync at tick 8 updates :playtime but leaves the 7 and
    // the 0.0 alone.
    EXPECT_EQ(inspect("$rt.audio[:tone][:global_queued_at]"), "7");
    EXPECT_EQ(inspect("$rt.audio[:tone][:original_playtime]"), "0.0");
    step();
    EXPECT_NEAR(number("$rt.audio[:tone][:playtime]"), 0.1 + 1.0 / 60, 1e-3);
}

TEST_F(AudioBridge, PerTickKeysFollowTheEntry)
{
    // One second of sound is enough for all rows, which render 1088 frames each.
    eval("$rt.audio[:a] = { input: [2, 44100, stereo(0.5, 0.5, 44100)] }");
    sync();
    // The changes add up from row to row. A gain of nil counts as full volume, whereas true, which
    // is neither a number nor nil, silences the entry. The unpaused row is at 0.5 because the row
    // before it set the gain to 1.0.
    struct row {
        const char *change;
        double left, right;
    } rows[] = {
        {"$rt.audio[:a][:gain] = 0.5", 0.25, 0.25},
        {"$rt.audio[:a][:gain] = nil", 0.5, 0.5},
        {"$rt.audio[:a][:gain] = 0.25", 0.125, 0.125},
        {"$rt.audio[:a][:gain] = true", 0.0, 0.0},
        {"$rt.audio[:a][:gain] = 1.0; $rt.audio[:a][:paused] = true", 0.0, 0.0},
        {"$rt.audio[:a][:paused] = false", 0.5, 0.5},
    };
    for (const row &r : rows) {
        eval(r.change);
        sync();
        render_level(64);   // gain changes ramp in over one mix
        level lv = render_level(1024);
        EXPECT_NEAR(lv.left, r.left, 1e-3) << r.change;
        EXPECT_NEAR(lv.right, r.right, 1e-3) << r.change;
    }
    // Changing gain or pausing acts on the running source; starting a new one for a change would
    // raise this count.
    EXPECT_EQ(playlist_length(), 1);
}

TEST_F(AudioBridge, MasterVolumeScalesEveryEntry)
{
    struct row {
        const char *volume;
        double level;
    } rows[] = {{"0.5", 0.25}, {"1", 0.5}, {"0", 0.0}, {":loud", 0.5}, {"nil", 0.5}};
    // Both entries play on the left and only :a on the right, so the left is expected at twice the
    // right. A volume that isn't a number, such as :loud or nil, leaves the sounds at full level.
    for (const row &r : rows) {
        std::string code = std::string("$rt.audio = VolumeHash.new; $rt.audio.volume = ") + r.volume +
                           "; $rt.audio[:a] = { input: [2, 44100, stereo(0.5, 0.5, 4410)] }; $rt.audio[:b] = { input: [2, 44100, stereo(0.5, 0.0, 4410)] }";
        eval(code.c_str());
        sync();
        EXPECT_EQ(playlist_length(), 2);
        level lv = render_level(1024, 100);
        EXPECT_NEAR(lv.left, 2 * r.level, 1e-3) << r.volume;
        EXPECT_NEAR(lv.right, r.level, 1e-3) << r.volume;
        eval("$rt.audio = {}");
        // Removes the sources of this row, so the next one doesn't measure them as well.
        sync();
        EXPECT_EQ(playlist_length(), 0);
    }
}

TEST_F(AudioBridge, NonLoopingEntryDisappearsInTheStepItsSoundEnds)
{
    // Six steps of sound.
    eval("$rt.audio[:blip] = { input: [1, 44100, Array.new(6 * 735, 0.5)] }");
    sync();
    int steps = 0;
    double last = 0;
    // The limit of 20 keeps a sound that doesn't end from hanging the test.
    while (truthy("$rt.audio.key?(:blip)") && steps < 20) {
        step();
        steps++;
        // Asked again because the step just taken may have removed the entry, and reading
        // :playtime from nil would raise.
        if (truthy("$rt.audio.key?(:blip)")) {
            double now = number("$rt.audio[:blip][:playtime]");
            EXPECT_GT(now, last);
            last = now;
        }
    }
    // 6 * 735 frames are used up by the sixth mix, and the sync of that same step has to delete
    // the key.
    EXPECT_EQ(steps, 6);
    EXPECT_EQ(playlist_length(), 0);
}

TEST_F(AudioBridge, LoopingEntryKeepsPlayingAcrossTheLoopPoint)
{
    // Two steps of sound, looped over ten steps.
    eval("$rt.audio[:hum] = { input: [1, 44100, Array.new(2 * 735, 0.5)], looping: true }");
    sync();
    for (int i = 0; i < 10; i++) {
        level lv = step();
        EXPECT_GT(lv.left, 0.1) << "step " << i;
        ASSERT_TRUE(truthy("$rt.audio[:hum][:cptr]")) << "step " << i;
    }
    // The position wraps with the loop. Ten steps have passed, but it stays below the sound's own
    // two steps, 2/60 s, instead of growing to 10/60.
    EXPECT_LT(number("$rt.audio[:hum][:playtime]"), 2.0 / 60);
    EXPECT_EQ(playlist_length(), 1);
}

TEST_F(AudioBridge, DeletingTheKeyOrTheWholeHashStopsTheSound)
{
    eval("$rt.audio[:a] = { input: [1, 44100, Array.new(44100, 0.5)] }; $rt.audio[:b] = { input: [1, 44100, Array.new(44100, 0.5)] }");
    sync();
    EXPECT_EQ(playlist_length(), 2);
    // Deleting the key does nothing to the source by itself; the next synchronisation finds it
    // without an entry and stops it.
    eval("$rt.audio.delete(:a)");
    sync();
    EXPECT_EQ(playlist_length(), 1);
    EXPECT_GT(render_level(1024).left, 0.1);
    // A plain Hash assigned in place of the audio hash drops every entry.
    eval("$rt.audio = {}");
    sync();
    EXPECT_EQ(playlist_length(), 0);
    EXPECT_NEAR(render_level(1024).left, 0.0, 1e-6);
    // Something that is not a Hash at all counts as no entries.
    eval("$rt.audio = { c: { input: [1, 44100, [0.5] * 44100] } }");
    sync();
    EXPECT_EQ(playlist_length(), 1);
    // With a number in place of the Hash there are no entries to match, so the sound that was
    // playing has to stop as well.
    eval("$rt.audio = 5");
    sync();
    EXPECT_EQ(playlist_length(), 0);
}

TEST_F(AudioBridge, SettingPlaytimeSeeks)
{
    // A :playtime given with a new entry is the position to start from, and it is also what
    // :original_playtime records.
    eval("$rt.audio[:r] = { input: [1, 44100, ramp(44100)], playtime: 0.5 }");
    sync();
    EXPECT_EQ(inspect("$rt.audio[:r][:original_playtime]"), "0.5");
    EXPECT_EQ(inspect("$rt.audio[:r][:playtime]"), "0.5");
    step();
    EXPECT_NEAR(number("$rt.audio[:r][:playtime]"), 0.5 + 1.0 / 60, 1e-3);
    // The bridge writes :playtime in each step, but a value assigned in between moves the sound
    // there instead of being overwritten.
    eval("$rt.audio[:r][:playtime] = 0.25");
    sync();
    EXPECT_NEAR(number("$rt.audio[:r][:playtime]"), 0.25, 1e-3);
    std::vector<float> out(20);
    audio_loopback_render(out.data(), 10);
    // On the ramp the sample at 0.25 s is 0.25, so the quotient is the factor with which a mono
    // sound reaches the left channel. Dividing by it makes the later reading directly comparable
    // with a time.
    double centre = out[0] / 0.25;
    // Seek again: the level follows the ramp.
    eval("$rt.audio[:r][:playtime] = 0.75");
    sync();
    audio_loopback_render(out.data(), 10);
    EXPECT_NEAR(out[0] / centre, 0.75, 0.01);
}

TEST_F(AudioBridge, UnplayableEntriesAreDeletedAndTheRestPlays)
{
    // Runs through all the rows as a witness that a bad entry costs nothing but itself.
    eval("$rt.audio[:good] = { input: [1, 44100, Array.new(44100, 0.5)] }");
    sync();
    // Covers each stage at which an entry can fail: not a Hash, no usable input, a malformed
    // sample Array, a channel count or rate out of range, a file that isn't there, and handles
    // that the bridge didn't make.
    const char *bad[] = {
        "5",
        "{}",
        "{ input: nil, gain: 1 }",
        "{ input: [1, 44100] }",
        "{ input: [1, 44100, 5] }",
        "{ input: [3, 44100, [0.1, 0.1, 0.1]] }",
        "{ input: [1, 0, [0.1]] }",
        "{ input: [1, -44100, [0.1]] }",
        "{ input: ['1', 44100, [0.1]] }",
        "{ input: 'sounds/missing.wav' }",
        "{ input: :missing }",
        "{ input: [1, 44100, [0.1]], cptr: 5 }",
        "{ input: [1, 44100, [0.1]], cptr: true }",
        "{ input: [1, 44100, [0.1]], cptr: Time.now }",
        "{ input: [1, 44100, [0.1]], cptr: FFI::CPtr.new }",
    };
    for (const char *value : bad) {
        std::string code = std::string("$rt.audio[:bad] = ") + value;
        eval(code.c_str());
        sync();
        // The entry has to go in the very sync that first sees it, not one step later.
        EXPECT_FALSE(truthy("$rt.audio.key?(:bad)")) << value;
        EXPECT_TRUE(truthy("$rt.audio[:good][:cptr]")) << value;
        EXPECT_EQ(playlist_length(), 1) << value;
    }
    EXPECT_GT(render_level(1024).left, 0.1);
}

TEST_F(AudioBridge, CopiedOrStaleHandlesNameNoSource)
{
    eval("$rt.audio[:a] = { input: [1, 44100, Array.new(44100, 0.5)] }");
    sync();
    // The address is kept to show later that the original source still plays and wasn't replaced
    // by an equal one.
    audio_source *a = audio_playlist;
    // A copy made with its handle, and the same Hash stored under a second key.
    eval("$rt.audio[:copy] = $rt.audio[:a].dup; $rt.audio[:twice] = $rt.audio[:a]");
    sync();
    // dup copies the Hash but shares the handle, so three keys now name one source. The key walked
    // first, :a, keeps it, and the other two are removed without stopping it.
    EXPECT_TRUE(truthy("$rt.audio[:a][:cptr]"));
    EXPECT_FALSE(truthy("$rt.audio.key?(:copy)"));
    EXPECT_FALSE(truthy("$rt.audio.key?(:twice)"));
    EXPECT_EQ(playlist_length(), 1);
    EXPECT_EQ(audio_playlist, a);
    // A handle kept after its sound was stopped.
    eval("$old = $rt.audio[:a][:cptr]; $rt.audio.delete(:a)");
    sync();
    EXPECT_EQ(playlist_length(), 0);
    // $old keeps the handle object alive after its source was stopped. It must not be resolved to
    // anything, even though it was once valid.
    eval("$rt.audio[:stale] = { input: [1, 44100, [0.1] * 100], cptr: $old }");
    sync();
    EXPECT_FALSE(truthy("$rt.audio.key?(:stale)"));
    EXPECT_EQ(playlist_length(), 0);
}

TEST_F(AudioBridge, StereoSampleArraysAreCutToWholeFrames)
{
    // 1001 samples in two channels make 500 whole frames, and the last sample is left over. In the
    // mono Array the 'x' still takes up its place, so all 300 samples count towards the length.
    eval("$rt.audio[:odd] = { input: [2, 44100, [0.5] * 1001] }; $rt.audio[:ints] = { input: [1, 44100, [1, 0, 'x'] * 100] }");
    sync();
    EXPECT_NEAR(number("$rt.audio[:odd][:length]"), 500.0 / RATE, 1e-6);
    EXPECT_NEAR(number("$rt.audio[:ints][:length]"), 300.0 / RATE, 1e-6);
    EXPECT_EQ(playlist_length(), 2);
}

TEST_F(AudioBridge, StreamedEntryCallsItsCallableUntilItStops)
{
    // The callable yields six chunks of 1024 samples and then nil, which marks the end of the
    // stream.
    eval("$calls = 0\n"
         "$gen = lambda { $calls += 1; $calls <= 6 ? Array.new(1024, 0.5) : nil }\n"
         "$rt.audio[:s] = { input: [1, 44100, $gen] }");
    sync();
    // Two chunks are fetched at the start, so one can play while the next is already waiting.
    EXPECT_EQ(number("$calls"), 2);
    // How long a stream will last isn't known when it starts, so its length is given as zero.
    EXPECT_EQ(number("$rt.audio[:s][:length]"), 0.0);
    int steps = 0;
    while (truthy("$rt.audio.key?(:s)") && steps < 30) {
        level lv = step();
        // Six steps use 6 * 735 = 4410 of the 6144 frames, so sound is certain until then.
        if (steps < 6) {
            EXPECT_GT(lv.left, 0.1) << "step " << steps;
        }
        steps++;
    }
    EXPECT_FALSE(truthy("$rt.audio.key?(:s)"));
    // Six chunks plus the call that returned nil: after that answer the callable isn't asked
    // again.
    EXPECT_EQ(number("$calls"), 7);
    EXPECT_GE(steps, 8);   // 6144 frames at 735 a step
    EXPECT_LE(steps, 10);
    EXPECT_EQ(playlist_length(), 0);
}

TEST_F(AudioBridge, StreamedEntryWithoutInputUsesPath)
{
    // Once started, the callable is read every step; `path` stands in when `input` is gone.
    eval("$n = 0\n"
         "$gen = lambda { $n += 1; Array.new(512, 0.25) }\n"
         "$rt.audio[:s] = { input: [1, 44100, $gen] }");
    sync();
    // Hash#delete returns the removed value, so this moves the same lambda from :input to :path.
    eval("$rt.audio[:s][:path] = $rt.audio[:s].delete(:input)");
    for (int i = 0; i < 5; i++) step();
    EXPECT_TRUE(truthy("$rt.audio.key?(:s)"));
    // Five steps play 3675 frames, more than seven chunks of 512. A count above 6 can therefore be
    // reached only if the callable was still being found.
    EXPECT_GT(number("$n"), 6);
    // Without either the stream ends.
    eval("$rt.audio[:s].delete(:path)");
    // Chunks fetched earlier still play out, so the entry is given a few steps to disappear.
    for (int i = 0; i < 5; i++) step();
    EXPECT_FALSE(truthy("$rt.audio.key?(:s)"));
}

TEST_F(AudioBridge, LoopingStreamWhoseCallableEndedStartsAfresh)
{
    // Two chunks of 256 are less than the 735 frames of one step, so the source runs dry almost at
    // once.
    eval("$calls = 0\n"
         "$gen = lambda { $calls += 1; $calls <= 2 ? Array.new(256, 0.5) : nil }\n"
         "$rt.audio[:s] = { input: [1, 44100, $gen], looping: true }");
    sync(1);
    // Stops as soon as the handle is gone; going on would let a later sync queue the entry anew
    // and blur what is checked next.
    for (int i = 0; i < 3 && truthy("$rt.audio[:s][:cptr]"); i++) step(2 + i);
    // The source is gone with its start keys; the entry stays and is queued again.
    EXPECT_FALSE(truthy("$rt.audio[:s][:cptr]"));
    EXPECT_FALSE(truthy("$rt.audio[:s][:original_playtime]"));
    EXPECT_TRUE(truthy("$rt.audio[:s][:global_queued_at]"));
    EXPECT_EQ(playlist_length(), 0);
    // Lets the callable deliver again. Without this the restarted stream would get nil on its
    // first call.
    eval("$calls = 0");
    sync(9);
    EXPECT_TRUE(truthy("$rt.audio[:s][:cptr]"));
    EXPECT_EQ(number("$calls"), 2);
    EXPECT_EQ(playlist_length(), 1);
}

TEST_F(AudioBridge, RaisingCallableEndsOnlyItsOwnStream)
{
    eval("$rt.audio[:keep] = { input: [1, 44100, Array.new(44100, 0.5)] }\n"
         "$n = 0\n"
         "$gen = lambda { $n += 1; raise 'generator broke' if $n > 2; Array.new(256, 0.5) }\n"
         "$rt.audio[:s] = { input: [1, 44100, $gen] }");
    sync();
    // Throws away earlier entries, so the count below covers just the steps in which the callable
    // raises.
    log_free_entries(log_detach_queue());
    for (int i = 0; i < 5; i++) step();
    EXPECT_FALSE(truthy("$rt.audio.key?(:s)"));
    EXPECT_TRUE(truthy("$rt.audio[:keep][:cptr]"));
    EXPECT_EQ(log_lines_with("generator broke"), 1);
    // The plain sound is untouched: an exception in a callable ends the stream it belongs to, not
    // the synchronisation.
    EXPECT_EQ(playlist_length(), 1);
}

TEST_F(AudioBridge, ExceptionDuringTheWalkIsReportedAndNothingIsLost)
{
    eval("$rt.audio[:first] = { input: [1, 44100, Array.new(44100, 0.25)] }\n"
         "$rt.audio[:last] = { input: [1, 44100, Array.new(44100, 0.25)] }");
    sync();
    EXPECT_EQ(playlist_length(), 2);
    // A Hash is walked in the order its keys were added. Deleting :last and adding it again puts
    // :bad ahead of it, so the walk goes :first, :bad and breaks off there.
    eval("class BadPath; def to_s; raise 'no text for you'; end; end\n"
         "$rt.audio.delete(:last)\n"
         "$rt.audio[:bad] = { input: BadPath.new }\n"
         "$rt.audio[:last] = { input: [1, 44100, Array.new(44100, 0.25)], cptr: nil }\n"
         "$rt.audio[:fresh] = { input: [1, 44100, Array.new(44100, 0.25)] }");
    log_free_entries(log_detach_queue());
    sync();
    EXPECT_EQ(log_lines_with("no text for you"), 1);
    // The bridge has to clear what it caught; an exception left pending would surface in the next
    // piece of Ruby that runs.
    EXPECT_EQ(mrb->exc, nullptr);
    // :first was visited, :last's old source not reached (its key was replaced); nothing was
    // stopped by the cut-short walk and :fresh was not reached.
    EXPECT_EQ(playlist_length(), 2);
    EXPECT_FALSE(truthy("$rt.audio[:fresh][:cptr]"));
    // The next synchronisation without the bad entry sorts everything out.
    eval("$rt.audio.delete(:bad)");
    sync();
    EXPECT_EQ(playlist_length(), 3);   // first, last (restarted), fresh
    EXPECT_TRUE(truthy("$rt.audio[:last][:cptr]"));
    EXPECT_TRUE(truthy("$rt.audio[:fresh][:cptr]"));
    // A volume that raises: logged, and the sources stay.
    eval("$rt.audio = VolumeHash.new.merge!($rt.audio); def ($rt.audio).volume; raise 'volume broke'; end");
    log_free_entries(log_detach_queue());
    sync();
    EXPECT_EQ(log_lines_with("volume broke"), 1);
    // Merging kept the entries with their handles, so all three sources are still named when
    // volume raises.
    EXPECT_EQ(playlist_length(), 3);
}

TEST_F(AudioBridge, FrozenAudioHashRaisesOnDeletionAndIsReported)
{
    eval("$rt.audio[:a] = { input: [1, 44100, Array.new(44100, 0.25)] }");
    sync();
    // The 5 can't be played and would be deleted, but the frozen Hash refuses that, so the
    // exception comes from the bridge's own write.
    eval("$rt.audio[:gone] = 5; $rt.audio.freeze");
    log_free_entries(log_detach_queue());
    sync();
    EXPECT_EQ(log_lines_with("FrozenError"), 1);
    EXPECT_EQ(playlist_length(), 1);
}

TEST_F(AudioBridge, RuntimeMethodSynchronisesAtOnce)
{
    // There is no call to sync here: the Ruby method itself has to start the sound before it
    // returns.
    eval("$rt.audio[:a] = { input: [1, 44100, [0.1] * 100] }\n$r = $rt.update_simulation_audio_state");
    EXPECT_TRUE(mrb_nil_p(eval("$r")));
    EXPECT_TRUE(truthy("$rt.audio[:a][:cptr]"));
    EXPECT_EQ(inspect("begin; $rt.update_simulation_audio_state(1); rescue ArgumentError; :refused; end"), ":refused");
    // A generator that asks for a synchronisation while one runs: ignored, no harm.
    eval("$gen = lambda { $rt.update_simulation_audio_state; [0.2] * 256 }\n$rt.audio[:s] = { input: [1, 44100, $gen] }");
    // The generator runs while the sync is under way and asks for another one. Had that been
    // carried out, it would start over on a Hash that is still being walked.
    sync();
    EXPECT_TRUE(truthy("$rt.audio[:s][:cptr]"));
    EXPECT_EQ(playlist_length(), 2);
}

TEST_F(AudioBridge, TheRuntimesOwnSynchronisationUsesTheGlobalTick)
{
    // Static because the natives are given its address, which has to remain valid for as long as
    // they may read the tick through it.
    static render_view view;
    view.global_tick_count = 42;
    // Defining the methods again swaps the view they use; the second call below takes it away once
    // the snippet has run.
    audio_natives_define(mrb, mrb_class_get(mrb, "TestRuntime"), &view);
    eval("$rt.audio[:a] = { input: [1, 44100, [0.1] * 100] }\n$rt.update_simulation_audio_state");
    audio_natives_define(mrb, mrb_class_get(mrb, "TestRuntime"), nullptr);
    EXPECT_EQ(inspect("$rt.audio[:a][:global_queued_at]"), "42");
    EXPECT_EQ(playlist_length(), 1);
}

TEST_F(AudioBridge, SoundsBeyondTheSourceLimitAreDroppedWithOneLinePerStep)
{
    // 300 sounds are asked for and 256 can play, which leaves 44.
    const std::string dropped = "* WARNING: 44 sounds were not played: at most 256 sounds play at once.";
    drain_log_texts();
    // All entries loop, so none of them ends and frees its source during the test. They share one
    // sample Array to keep the snippet cheap.
    eval("$one = [0.1] * 4410; 300.times { |i| $rt.audio[i] = { input: [1, 44100, $one], looping: true } }");
    sync();
    EXPECT_EQ(playlist_length(), 256);
    EXPECT_EQ(inspect("$rt.audio.size"), "256");
    EXPECT_EQ(inspect("$rt.audio.keys.max"), "255") << "the first 256 play, the rest are gone";
    std::vector<std::string> texts = drain_log_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), dropped), 1);

    // A step that drops nothing says nothing; stopped sounds make room again.
    sync();
    EXPECT_TRUE(drain_log_texts().empty());
    eval("10.times { |i| $rt.audio.delete(i) }");
    // The deleted sounds are stopped by this sync, so their ten sources are free before the next
    // batch asks for them.
    sync();
    eval("12.times { |i| $rt.audio[1000 + i] = { input: [1, 44100, $one] } }");
    sync();
    EXPECT_EQ(playlist_length(), 256);
    // Ten of the twelve fit. Keys 1000 to 1009 play, and 1010 and 1011 are the two in the warning.
    EXPECT_TRUE(truthy("$rt.audio.key?(1009) && !$rt.audio.key?(1010)"));
    EXPECT_TRUE(log_has(drain_log_texts(), "* WARNING: 2 sounds were not played: at most 256 sounds play at once."));
}

// ---------------------------------------------------------------------------------------------
// Files decoded on the audio worker

namespace {

// The bridge with the audio fixtures mounted at "fixtures" and a writable folder at "sounds".
class AudioBridgeFiles : public AudioBridge {
protected:
    // The temporary folder behind "sounds"; it is needed again at the end to unmount and delete
    // it.
    std::string root;

    void SetUp() override
    {
        AudioBridge::SetUp();
        // mkdtemp writes the name it chose over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char templ[] = "/tmp/loom_audio_bridge_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        ASSERT_TRUE(PHYSFS_mount(LOOM_TESTS_DIR "/native/fixtures/audio", "fixtures", 0));
        ASSERT_TRUE(PHYSFS_mount(root.c_str(), "sounds", 0));
        drain_log_texts();
    }

    void TearDown() override
    {
        // Both switches outlive the device, so they are put back for whichever test runs next.
        audio_force_upload_fallback(false);
        audio_refuse_uploads(false);
        // The folders are unmounted before the base class runs, because that may shut PhysFS down
        // altogether.
        PHYSFS_unmount(LOOM_TESTS_DIR "/native/fixtures/audio");
        PHYSFS_unmount(root.c_str());
        AudioBridge::TearDown();
        // The folder is deleted last, when the audio has been shut down and no decode can still be
        // reading from it.
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // The folder is mounted as it stands on disk, so a file written here can be used at once as
    // "sounds/<name>".
    void write(const char *name, const std::string &bytes) { test_write_file(root + "/" + name, bytes); }
};

} // namespace

TEST_F(AudioBridgeFiles, LongOggWaitsForTheWorkerWithoutHoldingUpTheStep)
{
    // The worker is held: a step that waited for the decode would never return.
    audio_hold_decoder(true);
    eval("$rt.audio[:music] = { input: 'fixtures/minute.ogg', looping: true, gain: 0.5 }\n"
         "$rt.audio[:blip] = { input: 'fixtures/tone_mono.ogg' }");
    sync(1);
    EXPECT_TRUE(truthy("$rt.audio[:blip][:cptr]")) << "a short sound starts in the step that queued it";
    EXPECT_EQ(inspect("$rt.audio[:blip][:global_queued_at]"), "1");
    for (int32_t tick = 1; tick <= 3; tick++) {
        // Tick 1 was synchronised above, so the first round only looks at the keys.
        if (tick > 1) sync(tick);
        // A waiting entry has :original_playtime but no handle, length or queue time. It stays in
        // the Hash meanwhile, which tells it apart from a file that can't be played.
        EXPECT_EQ(inspect("$rt.audio[:music].keys"), "[:input, :looping, :gain, :original_playtime]") << tick;
    }
    EXPECT_EQ(playlist_length(), 1);
    EXPECT_TRUE(drain_log_texts().empty());

    audio_hold_decoder(false);
    // Returns when the worker has finished. The entry is still silent then, because it is the next
    // synchronisation that starts the sound.
    audio_wait_for_decoder();
    sync(4);
    EXPECT_TRUE(truthy("$rt.audio[:music][:cptr].is_a?(FFI::CPtr)"));
    EXPECT_NEAR(number("$rt.audio[:music][:length]"), 60.0, 1e-3);
    EXPECT_NEAR(number("$rt.audio[:music][:playlength]"), 60.0, 1e-3);
    EXPECT_EQ(inspect("$rt.audio[:music][:global_queued_at]"), "4") << "queued at the step it starts";
    EXPECT_EQ(inspect("$rt.audio[:music][:playtime]"), "0.0");
    EXPECT_EQ(playlist_length(), 2);
    // One step of mixing later the position is 1/60 s, so playback began at zero and not at the
    // time the file was asked for.
    step(5);
    EXPECT_NEAR(number("$rt.audio[:music][:playtime]"), 1.0 / 60, 1e-3);
    EXPECT_TRUE(drain_log_texts().empty());
}

TEST_F(AudioBridgeFiles, LongFilesStartWithoutUploadingInTheirStepOrOnePerStepWhereTheStepUploads)
{
    // 60 * 44100 * 2 * 2 = 10,584,000 bytes, the size of the decoded minute and not of the file.
    const uint64_t minute_bytes = 60 * 44100 * 2 * 2;   // stereo, 16 bits
    std::string minute = test_read_file(LOOM_TESTS_DIR "/native/fixtures/audio/minute.ogg");
    // The same bytes go under two names, because a file is cached by its name and a single one
    // would be uploaded only once.
    write("ambience.ogg", minute);
    write("music.ogg", minute);
    struct row {
        bool fallback;
        const char *started_in_step_2;
        uint64_t uploaded_in_step_2;
    } rows[] = {
        {false, "[2, 2]", 0},
        // Without the worker's context the step uploads: the file queued first, and alone.
        {true, "[2, nil]", minute_bytes},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.fallback ? "the simulation thread uploads" : "the worker uploads");
        // The device is opened anew for each row, as the fallback has to be chosen before it
        // starts. The interpreter stays the same.
        audio_quit();
        audio_force_upload_fallback(r.fallback);
        ASSERT_TRUE(audio_init_loopback(false));
        EXPECT_EQ(audio_uploads_on_worker(), !r.fallback);
        eval("$rt.audio = { music: { input: 'sounds/music.ogg' }, ambience: { input: 'sounds/ambience.ogg' } }");
        sync(1);
        audio_wait_for_decoder();
        // The counter belongs to the calling thread, so the difference shows what this step itself
        // uploaded and leaves the worker's share out.
        uint64_t before = audio_bytes_uploaded_by_this_thread();
        sync(2);
        // Zero means both files were already with the device. In the fallback exactly one minute
        // is uploaded, so the cost of a step doesn't grow with the number of files that are ready.
        EXPECT_EQ(audio_bytes_uploaded_by_this_thread() - before, r.uploaded_in_step_2);
        EXPECT_EQ(inspect("[$rt.audio[:music][:global_queued_at], $rt.audio[:ambience][:global_queued_at]]"), r.started_in_step_2);
        sync(3);
        // In the fallback the second file follows one step later; with the worker both started
        // together in step 2.
        EXPECT_EQ(inspect("[$rt.audio[:music][:global_queued_at], $rt.audio[:ambience][:global_queued_at]]"),
                  r.fallback ? "[2, 3]" : "[2, 2]");
        EXPECT_EQ(playlist_length(), 2);
        EXPECT_NEAR(number("$rt.audio[:ambience][:length]"), 60.0, 1e-3);
        EXPECT_GT(render_level(STEP).left, 0.01);
        eval("$rt.audio = {}");
        sync(4);
    }
}

TEST_F(AudioBridgeFiles, EntryRemovedOrReplacedBeforeItsFileIsDecodedNeverPlaysIt)
{
    audio_hold_decoder(true);
    // Both entries wait for the same decode: one is about to be deleted and the other to get a
    // different input under the same key.
    eval("$rt.audio[:gone] = { input: 'fixtures/minute.ogg' }\n"
         "$rt.audio[:swapped] = { input: 'fixtures/minute.ogg' }");
    sync();
    eval("$rt.audio.delete(:gone)\n"
         "$rt.audio[:swapped] = { input: 'fixtures/tone_mono.ogg' }");
    sync();
    EXPECT_TRUE(truthy("$rt.audio[:swapped][:cptr]"));
    // Half a second is the length of the short tone, so the new input plays and not the minute
    // that the key first asked for.
    EXPECT_NEAR(number("$rt.audio[:swapped][:length]"), 0.5, 1e-3);
    // Keeps the handle, so that a later restart under the same key would show as a different
    // object.
    eval("$tone = $rt.audio[:swapped][:cptr]");

    audio_hold_decoder(false);
    audio_wait_for_decoder();
    sync();
    // A second sync, in case the finished file should start a sound one step late.
    sync();
    EXPECT_EQ(inspect("$rt.audio.keys"), "[:swapped]");
    EXPECT_TRUE(truthy("$rt.audio[:swapped][:cptr].equal?($tone)"));
    EXPECT_EQ(playlist_length(), 1);

    // The decoded file is cached as any file is: the next sound of it starts in its own step.
    audio_hold_decoder(true);
    eval("$rt.audio[:again] = { input: 'fixtures/minute.ogg' }");
    // The worker is held again, so the sound can start only if the decoded file was found in the
    // cache.
    sync();
    EXPECT_TRUE(truthy("$rt.audio[:again][:cptr]"));
    EXPECT_EQ(playlist_length(), 2);
}

TEST_F(AudioBridgeFiles, DecodeOutlivesTheInterpreterThatAskedForIt)
{
    audio_hold_decoder(true);
    eval("$rt.audio[:music] = { input: 'fixtures/minute.ogg' }");
    sync();
    mrb_close(mrb);   // the game reboots while its music decodes
    // The new interpreter has an empty audio Hash. The decode still finishes, but no entry is left
    // that wants it.
    open_vm();
    audio_hold_decoder(false);
    audio_wait_for_decoder();
    sync();
    EXPECT_EQ(playlist_length(), 0);
    eval("$rt.audio[:music] = { input: 'fixtures/minute.ogg' }");
    // There was no wait for the worker in between, so the result of the earlier decode is used
    // although its interpreter is gone.
    sync();
    EXPECT_TRUE(truthy("$rt.audio[:music][:cptr]"));

    // Quitting with a decode still queued (the fixture's tear-down) is clean as well.
    write("other.ogg", test_read_file(LOOM_TESTS_DIR "/native/fixtures/audio/minute.ogg"));
    audio_hold_decoder(true);
    eval("$rt.audio[:other] = { input: 'sounds/other.ogg' }");
    sync();
    EXPECT_FALSE(truthy("$rt.audio[:other][:cptr]"));
}

TEST_F(AudioBridgeFiles, LongFileThatFailsToDecodeIsLoggedOnceAndEveryWaitingEntryDropped)
{
    // The pages say one minute; everything between the first and the last is gone.
    std::string ogg = test_read_file(LOOM_TESTS_DIR "/native/fixtures/audio/minute.ogg");
    // Searching from offset 4 skips the first page mark at 0 and finds the second. Everything from
    // there up to the last mark becomes zero bytes. The last page isn't touched, so the end of the
    // range stays the same while the loop searches for it again, and the file keeps its size.
    for (size_t i = ogg.find("OggS", 4); i < ogg.rfind("OggS"); i++) ogg[i] = 0;
    write("broken.ogg", ogg);
    const std::string refused = "* ERROR: Couldn't load the audio file =sounds/broken.ogg=.\n"
                                "It must be a WAV, Ogg Vorbis or MP3 file with one or two channels.";
    audio_hold_decoder(true);
    eval("$rt.audio[:a] = { input: 'sounds/broken.ogg' }\n$rt.audio[:b] = { input: 'sounds/broken.ogg', looping: true }");
    sync();
    // Both entries wait, since the damage isn't noticed until the file is actually decoded.
    EXPECT_EQ(inspect("$rt.audio.keys"), "[:a, :b]");
    audio_hold_decoder(false);
    audio_wait_for_decoder();
    sync();
    EXPECT_EQ(inspect("$rt.audio.keys"), "[]");
    std::vector<std::string> texts = drain_log_texts();
    // Two entries shared one failed decode, so the message must appear once and not once per
    // entry.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), refused), 1);

    // Queued again, it is tried again (the file may have been mended), and refused silently.
    eval("$rt.audio[:c] = { input: 'sounds/broken.ogg' }");
    sync();
    // The earlier failure isn't held against the file: the entry waits for a new decode instead of
    // being dropped at once.
    EXPECT_EQ(inspect("$rt.audio.keys"), "[:c]");
    audio_wait_for_decoder();
    sync();
    EXPECT_EQ(inspect("$rt.audio.keys"), "[]");
    EXPECT_TRUE(drain_log_texts().empty());
    // A failed decode may not leave a cache entry behind, or a mended file could not be loaded
    // under the same name.
    EXPECT_EQ(audio_buffer_cache, nullptr);
}

TEST_F(AudioBridgeFiles, LongFileTheDeviceCannotTakeIsLoggedOnceAndTriedAgainLater)
{
    // The refusal tested here concerns the upload made by the worker, so the fallback must not be
    // in use.
    ASSERT_TRUE(audio_uploads_on_worker());
    const std::string refused = "* ERROR: The audio file =fixtures/minute.ogg= (2 channels, 44100Hz) could not be handed to the "
                                "audio device.";
    audio_refuse_uploads(true);   // as OpenAL refuses a buffer it has no memory for
    eval("$rt.audio[:a] = { input: 'fixtures/minute.ogg' }\n$rt.audio[:b] = { input: 'fixtures/minute.ogg', looping: true }");
    sync();
    audio_wait_for_decoder();
    sync();
    EXPECT_EQ(inspect("$rt.audio.keys"), "[]");
    std::vector<std::string> texts = drain_log_texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), refused), 1);
    // Nothing else may be logged, neither a second line for the other entry nor the message for a
    // file that can't be decoded.
    EXPECT_EQ(texts.size(), 1u);
    EXPECT_EQ(audio_buffer_cache, nullptr);

    // Once the device has room again, the next request decodes and plays it.
    audio_refuse_uploads(false);
    eval("$rt.audio[:c] = { input: 'fixtures/minute.ogg' }");
    // The refused file wasn't cached, so this sync only asks for it again; it takes the wait and
    // one more sync to start it.
    sync();
    audio_wait_for_decoder();
    sync();
    EXPECT_TRUE(truthy("$rt.audio[:c][:cptr]"));
    EXPECT_GT(render_level(STEP).left, 0.01);
}
