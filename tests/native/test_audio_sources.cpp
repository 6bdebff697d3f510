// Sound sources rendered on the loopback device: what reaches each output channel, looping,
// seeking, pausing, streaming, decoding and the buffer cache.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>
#include <unistd.h>
#include <physfs.h>
#include <SDL.h>
#include "audio/sources.h"
#include "host/log.h"
#include "test_support.h"

// Renders sound sources on an OpenAL loopback device, where time moves only as frames are pulled,
// and measures the samples that come out. The fixture tests fill an audio_source description, hand
// it to audio_play_source, then alternate render(), which moves playback on, with
// audio_update_source, which carries changed fields to the mixer and brings position and end state
// back. The playlist, buffer cache and device are globals, so the fixtures open the device before
// a test and close it after. File tests add a temporary directory and the fixture directory
// mounted in PhysFS. The worker tests hold and release the decoder to fix the order of the two
// threads.
#define AUDIO_FIXTURES_DIR LOOM_TESTS_DIR "/native/fixtures/audio"

namespace {

const int RATE = 44100;

struct level {
    double left, right;
};

// Frames are interleaved stereo: frame i has its left sample at 2 * i and its right one at 2 * i +
// 1, hence twice as many floats as frames. The call moves playback on by that many frames, so
// render(4410) is 0.1 s of sound at RATE, whatever time it takes to run.
std::vector<float> render(int frames)
{
    std::vector<float> out((size_t)frames * 2);
    EXPECT_TRUE(audio_loopback_render(out.data(), frames));
    return out;
}

// Root mean square of each channel over frames [from, to).
level rms(const std::vector<float> &buf, int from, int to)
{
    double l = 0, r = 0;
    for (int i = from; i < to; i++) {
        l += buf[2 * i] * buf[2 * i];
        r += buf[2 * i + 1] * buf[2 * i + 1];
    }
    // The range must hold at least one frame, or this divides by zero. A constant level comes back
    // as itself, a full sine of amplitude 0.5 as 0.5 / sqrt(2), about 0.354.
    int n = to - from;
    return {std::sqrt(l / n), std::sqrt(r / n)};
}

// Describes raw float samples without taking them over: the pointer goes into the caller's vector,
// which must stay alive and keep its size while the description is in use.
audio_source static_description(const std::vector<float> &samples, int channels)
{
    audio_source d;
    // Zero leaves the fields not named below at their neutral values: not looping, not paused, no
    // position requested, placed at the listener.
    memset(&d, 0, sizeof(d));
    d.kind = AUDIO_SOURCE_STATIC;
    d.data.samples = const_cast<float *>(samples.data());
    // Counts floats, not frames: one second of stereo is 88200 here and still has to come out as a
    // length of 1.0.
    d.extra.stat.sample_count = (uint32_t)samples.size();
    d.channels = channels;
    d.sample_rate = RATE;
    d.gain = 1.0f;
    d.pitch = 1.0f;
    // Set with mruby's own constructor rather than trusting that zero bytes mean nil in its value
    // representation.
    d.callable = mrb_nil_value();
    return d;
}

// Channels and sample rate stay 0 because the file supplies them; the played source reports what
// was read. The path is borrowed, and the cast is there just because the field is not const.
audio_source file_description(const char *path)
{
    audio_source d;
    memset(&d, 0, sizeof(d));
    d.kind = AUDIO_SOURCE_FILE;
    d.data.path = const_cast<char *>(path);
    d.gain = 1.0f;
    d.pitch = 1.0f;
    d.callable = mrb_nil_value();
    return d;
}

int playlist_length()
{
    int n = 0;
    for (audio_source *s = audio_playlist; s; s = s->next) n++;
    return n;
}

// Counts entries whether or not a source still uses them, since an entry with no references stays
// in the list.
int cache_length()
{
    int n = 0;
    for (audio_buffer_cache_entry *e = audio_buffer_cache; e; e = e->next) n++;
    return n;
}

// A mono source at the listener is centred; this is the gain each channel gets.
double centre_gain()
{
    // Samples of 1.0 make the measured level the gain itself. It is measured, not written down as
    // a constant, so the tests do not depend on the mixer's panning rule.
    std::vector<float> ones(RATE / 10, 1.0f);
    audio_source d = static_description(ones, 1);
    audio_source *s = audio_play_source(&d, 1.0f);
    // 1000 frames lie well inside the 4410 of the sound. Nothing else may be playing, as it would
    // be mixed into the figure and moved on as well, so tests call this before starting their own
    // sources.
    level lv = rms(render(1000), 0, 1000);
    audio_stop_source(s);
    return lv.left;
}

// Gives each test a newly opened loopback device with an empty playlist and cache. Tests may leave
// sources playing, because audio_quit releases them.
class AudioSources : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(audio_init_loopback(false)); }
    void TearDown() override { audio_quit(); }
};

} // namespace

// Both ways the device is opened and closed: at once, or as the engine does it, the OpenAL probe
// begun on a worker while the window is made and the closing finished after the rest of shutdown.
TEST(AudioDevice, InitOpensAnOutputAndQuitClosesIt)
{
    for (bool halves : {false, true}) {
        SCOPED_TRACE(halves ? "begun on a worker, quit in halves" : "at once");
        // No sound card here: the default device fails and the loopback device over SDL's audio
        // (the dummy driver at worst) takes its place, quietly, with one line saying so.
        ASSERT_TRUE(log_init());
        // Empties the queue, so that the count of "Audio device: " lines below covers this opening
        // alone.
        log_free_entries(log_detach_queue());
        // mkstemp writes the chosen name over the X characters, so this has to be a writable
        // array.
        char err_path[] = "/tmp/loom_audio_stderr_XXXXXX";
        int err_fd = mkstemp(err_path);
        ASSERT_GE(err_fd, 0);
        // Text already buffered must reach the real stderr before the descriptor is switched, or
        // it would land in the capture file and be taken for noise from the opening.
        fflush(stderr);
        // The redirection is done on the descriptor itself, which also catches what the audio
        // libraries print from their own C code. The duplicate is what brings stderr back
        // afterwards.
        int saved_err = dup(STDERR_FILENO);
        dup2(err_fd, STDERR_FILENO);
        if (halves) audio_init_begin();
        bool opened = audio_init();
        fflush(stderr);
        dup2(saved_err, STDERR_FILENO);
        close(saved_err);
        close(err_fd);
        std::string err = test_read_file(err_path);
        unlink(err_path);
        // Checked only now, with stderr restored and the temporary file removed, because a failed
        // ASSERT leaves the test at once.
        ASSERT_TRUE(opened);
        EXPECT_EQ(err.find("ALSA lib"), std::string::npos) << err;
        EXPECT_EQ(err.find("AL lib"), std::string::npos) << err;
        EXPECT_EQ(log_lines_with("Audio device: "), 1);
        log_quit();
        EXPECT_NE(audio_device, nullptr);
        EXPECT_NE(audio_context, nullptr);
        EXPECT_TRUE(audio_float32_supported);
        EXPECT_NE(audio_format_mono_float32, 0);
        EXPECT_NE(audio_format_stereo_float32, 0);
        // It mixes: a source plays and its buffer is consumed.
        ALuint buffer = 0, source = 0;
        alGenBuffers(1, &buffer);
        // 4410 samples at 44100 Hz are 0.1 s. alBufferData takes the size in bytes, hence the
        // factor of 2 for 16-bit samples.
        std::vector<int16_t> silence(4410);
        alBufferData(buffer, AL_FORMAT_MONO16, silence.data(), (ALsizei)(silence.size() * 2), 44100);
        alGenSources(1, &source);
        alSourcei(source, AL_BUFFER, (ALint)buffer);
        alSourcePlay(source);
        ALint state = AL_PLAYING;
        // This device runs in real time, so the loop polls every 10 ms and gives up after about 2
        // s, ample for 0.1 s of sound. If nothing were mixing, the state would stay AL_PLAYING and
        // the check below would fail.
        for (int i = 0; i < 200 && state == AL_PLAYING; i++) {
            SDL_Delay(10);
            alGetSourcei(source, AL_SOURCE_STATE, &state);
        }
        EXPECT_EQ(state, AL_STOPPED);
        // The source goes first, since OpenAL refuses to delete a buffer that is still attached to
        // a source.
        alDeleteSources(1, &source);
        alDeleteBuffers(1, &buffer);
        if (halves) {
            audio_quit_begin();
            audio_quit_end();
        } else {
            audio_quit();
        }
        EXPECT_EQ(audio_device, nullptr);
        EXPECT_EQ(audio_context, nullptr);
        EXPECT_FALSE(audio_float32_supported);
        EXPECT_EQ(audio_format_mono_float32, 0);
        // SDL's audio subsystem has to be let go along with the device, not merely left idle.
        EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
        // A second start-up after shutdown (a reboot of the engine) opens the device again.
        ASSERT_TRUE(audio_init());
        audio_quit();
        audio_quit();   // nothing left to close
        audio_quit_end();
    }
}

TEST_F(AudioSources, StereoSoundKeepsItsChannelsAndScalesWithGainAndVolume)
{
    // The expected level is 0.5 * gain * master: the row {0, 0.5, 0.5} must give 0.125 on the left
    // and silence on the right.
    struct row {
        int loud_channel;
        float gain, master;
    } rows[] = {
        {0, 1.0f, 1.0f}, {1, 1.0f, 1.0f}, {0, 0.5f, 1.0f}, {1, 1.0f, 0.25f}, {0, 0.5f, 0.5f}, {1, 0.0f, 1.0f},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(testing::Message() << "channel " << r.loud_channel << " gain " << r.gain << " master " << r.master);
        std::vector<float> samples(RATE * 2, 0.0f);
        // One channel is filled and the other stays at zero, so a swap or a leak between the two
        // shows up in the quiet one. OpenAL does not pan stereo buffers, which is why no centre
        // gain enters the figures.
        for (int i = 0; i < RATE; i++) samples[2 * i + r.loud_channel] = 0.5f;
        audio_source d = static_description(samples, 2);
        d.gain = r.gain;
        audio_source *s = audio_play_source(&d, r.master);
        ASSERT_NE(s, nullptr);
        EXPECT_NEAR(s->length, 1.0f, 1e-6);
        level lv = rms(render(4410), 0, 4410);
        double loud = r.loud_channel == 0 ? lv.left : lv.right;
        double quiet = r.loud_channel == 0 ? lv.right : lv.left;
        EXPECT_NEAR(loud, 0.5 * r.gain * r.master, 1e-3);
        EXPECT_NEAR(quiet, 0.0, 1e-6);
        // Each row stops its source, otherwise the next row would measure the sum of both.
        audio_stop_source(s);
    }
    EXPECT_EQ(audio_playlist, nullptr);
}

TEST_F(AudioSources, MonoSoundIsPannedByItsPosition)
{
    std::vector<float> samples(RATE, 0.5f);
    audio_source d = static_description(samples, 1);
    audio_source *s = audio_play_source(&d, 1.0f);
    level centre = rms(render(2000), 0, 2000);
    EXPECT_GT(centre.left, 0.1);
    EXPECT_NEAR(centre.left, centre.right, 1e-6);
    // x goes to the listener's right, as the game's x does.
    s->x = 1.0f;
    // Writing x changes just the struct; the update is what passes the new position to the mixer.
    audio_update_source(s, 1.0f);
    // The first 2000 frames are left out so that the move from the old position does not blur the
    // comparison. The three renders take 10000 frames in all, so the one-second sound does not run
    // out.
    level right = rms(render(4000), 2000, 4000);
    EXPECT_GT(right.right, 2 * right.left);
    s->x = -1.0f;
    audio_update_source(s, 1.0f);
    level left = rms(render(4000), 2000, 4000);
    EXPECT_GT(left.left, 2 * left.right);
}

TEST_F(AudioSources, LoopingSoundPlaysAcrossItsLoopPointAndOneShotEnds)
{
    // 50 ms of sound: both are started, three loop lengths are rendered.
    std::vector<float> samples(RATE / 20, 0.5f);
    for (int looping = 0; looping <= 1; looping++) {
        SCOPED_TRACE(looping ? "looping" : "one shot");
        audio_source d = static_description(samples, 1);
        d.looping = looping;
        audio_source *s = audio_play_source(&d, 1.0f);
        std::vector<float> out = render(3 * RATE / 20);
        audio_update_source(s, 1.0f);
        // The sound is 2205 frames long and 6615 are rendered. The tail, frames 4510 to 6614, lies
        // in the third pass of a looping sound and more than 2000 frames after the end of a
        // one-shot one.
        level tail = rms(out, 2 * RATE / 20 + 100, 3 * RATE / 20);
        if (looping) {
            EXPECT_GT(tail.left, 0.1);
            EXPECT_EQ(s->finished, 0);
        } else {
            EXPECT_NEAR(tail.left, 0.0, 1e-6);
            EXPECT_EQ(s->finished, 1);
        }
        audio_stop_source(s);
    }
}

TEST(AudioSeek, ClampTable)
{
    // A request at or past the end depends on looping: 10 s into a 2 s sound gives 2 (the end) for
    // a one-shot and 0 (the start) for a loop, and exactly 2.0 already counts as the end. Negative
    // and NaN requests give 0, and so does a sound of length 0.
    struct row {
        float requested, length;
        bool looping;
        float expected;
    } rows[] = {
        {0.5f, 2.0f, false, 0.5f},  {0.5f, 2.0f, true, 0.5f}, {-1.0f, 2.0f, false, 0.0f}, {-1.0f, 2.0f, true, 0.0f},
        {2.0f, 2.0f, false, 2.0f},  {2.0f, 2.0f, true, 0.0f}, {10.0f, 2.0f, false, 2.0f}, {10.0f, 2.0f, true, 0.0f},
        {NAN, 2.0f, false, 0.0f},   {1.0f, 0.0f, false, 0.0f},
    };
    for (const row &r : rows) {
        EXPECT_FLOAT_EQ(audio_clamp_position(r.requested, r.length, r.looping), r.expected)
            << r.requested << " in " << r.length << (r.looping ? " looping" : "");
    }
}

TEST_F(AudioSources, SeekMovesPlaybackAndPastTheEndFinishesOrRestarts)
{
    // A ramp: the sample value tells where playback is.
    std::vector<float> ramp(RATE);
    // Sample i is i / 44100, so the value is the position in seconds: 0.25 is heard a quarter of a
    // second in.
    for (int i = 0; i < RATE; i++) ramp[i] = (float)i / RATE;
    // A mono source comes out scaled by this gain, so outputs are divided by it to get the ramp
    // value back.
    double centre = centre_gain();

    audio_source d = static_description(ramp, 1);
    d.requested_position = 0.5f;
    audio_source *s = audio_play_source(&d, 1.0f);
    EXPECT_FLOAT_EQ(s->applied_position, 0.5f);
    // The mixer fades a new voice in over its first mix: read the ramp in the next one.
    render(64);
    std::vector<float> out = render(200);
    // Frame 0 here is 64 frames past the seek point: 0.5 + 64 / 44100 is about 0.5015, inside the
    // tolerance.
    EXPECT_NEAR(out[0] / centre, 0.5, 0.01);

    s->requested_position = -3.0f;     // before the start: from 0
    audio_update_source(s, 1.0f);
    out = render(200);
    // Read at frame 150, clear of the change from the old position. That is 150 / 44100, about
    // 0.0034 s after the target, within the 0.01 allowed.
    EXPECT_NEAR(out[2 * 150] / centre, 0.0, 0.01);

    s->requested_position = 0.25f;
    audio_update_source(s, 1.0f);
    EXPECT_NEAR(s->applied_position, 0.25f, 1e-3);
    out = render(200);
    EXPECT_NEAR(out[2 * 150] / centre, 0.25, 0.01);

    // Past the end of a looping sound: from the start again.
    s->looping = 1;
    s->requested_position = 5.0f;
    audio_update_source(s, 1.0f);
    out = render(200);
    EXPECT_NEAR(out[2 * 150] / centre, 0.0, 0.01);
    EXPECT_EQ(s->finished, 0);

    // Past the end of a one-shot sound: parked at the end, and over.
    s->looping = 0;
    s->requested_position = 5.0f;
    audio_update_source(s, 1.0f);
    // The same update that applies the seek reports the end, with no render in between.
    EXPECT_EQ(s->finished, 1);
    out = render(100);
    EXPECT_NEAR(rms(out, 0, 100).left, 0.0, 1e-6);
    audio_stop_source(s);

    // Starting a one-shot sound beyond its end: it does not play at all.
    d.requested_position = 7.0f;
    // The description may ask for any position: it is the returned source that holds the request
    // clamped to the sound's length, 7.0 becoming 1.0. The end is then reported by the first
    // update, as for a sound that ran out.
    s = audio_play_source(&d, 1.0f);
    EXPECT_FLOAT_EQ(s->requested_position, 1.0f);
    EXPECT_NEAR(rms(render(100), 0, 100).left, 0.0, 1e-6);
    audio_update_source(s, 1.0f);
    EXPECT_EQ(s->finished, 1);
}

TEST_F(AudioSources, PausedSourceResumesWhereItWas)
{
    std::vector<float> ramp(RATE);
    for (int i = 0; i < RATE; i++) ramp[i] = (float)i / RATE;
    double centre = centre_gain();
    audio_source d = static_description(ramp, 1);
    audio_source *s = audio_play_source(&d, 1.0f);
    // A quarter of a second, so the ramp stands at about 0.25 when the pause takes effect.
    render(RATE / 4);
    s->paused = 1;
    audio_update_source(s, 1.0f);
    // Pausing happens in the update, which also records the position, so it is read after that
    // call.
    float at_pause = s->applied_position;
    EXPECT_NEAR(at_pause, 0.25f, 0.01f);
    std::vector<float> silent = render(RATE / 4);
    EXPECT_NEAR(rms(silent, 0, RATE / 4).left, 0.0, 1e-6);
    // A further update after 0.25 s of paused rendering must neither move the position nor take
    // the silent source for a finished one.
    audio_update_source(s, 1.0f);
    EXPECT_FLOAT_EQ(s->applied_position, at_pause);
    EXPECT_EQ(s->finished, 0);
    s->paused = 0;
    audio_update_source(s, 1.0f);
    std::vector<float> out = render(200);
    EXPECT_NEAR(out[2 * 150] / centre, at_pause, 0.01);
}

namespace {

// A generator that hands out `buffers` blocks of `frames` mono samples of 0.25, then stops.
struct generator_state {
    int calls;
    int buffers;
    uint32_t frames;
};

// Returns a block from SDL_malloc that passes to the caller, as nothing here frees it. A null
// return means the stream is over, and *count is then left as it was.
float *test_generator(void *userdata, uint32_t *count)
{
    generator_state *g = (generator_state *)userdata;
    g->calls++;
    // The call is counted before this test: with 6 buffers, calls 1 to 6 give data and the seventh
    // gives null.
    if (g->calls > g->buffers) return nullptr;
    float *s = (float *)SDL_malloc(g->frames * sizeof(float));
    for (uint32_t i = 0; i < g->frames; i++) s[i] = 0.25f;
    *count = g->frames;
    return s;
}

// The source keeps calling the generator with this pointer during updates, so the state must
// outlive the source.
audio_source dynamic_description(generator_state *g)
{
    audio_source d;
    memset(&d, 0, sizeof(d));
    d.kind = AUDIO_SOURCE_DYNAMIC;
    d.data.generator = test_generator;
    d.extra.userdata = g;
    d.channels = 1;
    d.sample_rate = RATE;
    d.gain = 1.0f;
    d.pitch = 1.0f;
    d.callable = mrb_nil_value();
    return d;
}

} // namespace

TEST_F(AudioSources, StreamedSourceRefillsUntilItsGeneratorStops)
{
    double centre = centre_gain();
    generator_state g = {0, 6, 1024};
    audio_source d = dynamic_description(&g);
    audio_source *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    // Starting a stream fills its queue at once, before anything is rendered, which is why the
    // generator has already been asked.
    EXPECT_EQ(g.calls, 2);   // two buffers in flight
    // A stream has no known length, and 0 stands for that.
    EXPECT_FLOAT_EQ(s->length, 0.0f);
    int steps = 0;
    double loudest = 0;
    // The step limit keeps a stream that never finishes from hanging the test.
    while (!s->finished && steps < 50) {
        // Half a buffer per step means that at most one of the two queued buffers is used up
        // between updates, so the stream does not run dry before its generator stops.
        std::vector<float> out = render(512);
        // The loudest step is kept because the first and last ones may be partly silent and would
        // pull the level down.
        loudest = std::max(loudest, rms(out, 0, 512).left);
        audio_update_source(s, 1.0f);
        steps++;
    }
    EXPECT_EQ(s->finished, 1);
    EXPECT_EQ(s->draining, 1);
    EXPECT_EQ(g.calls, 7);   // six buffers and the call that said stop
    EXPECT_NEAR(loudest, 0.25 * centre, 1e-3);
    // Six buffers of 1024 frames played in 512-frame steps: finished after about 12 of them.
    EXPECT_GE(steps, 12);
    EXPECT_LE(steps, 14);
}

TEST_F(AudioSources, StreamedSourceRestartsAfterStarvation)
{
    // A hundred buffers are more than this test can use, so any silence comes from late updates
    // and not from the generator's end.
    generator_state g = {0, 100, 256};
    audio_source d = dynamic_description(&g);
    audio_source *s = audio_play_source(&d, 1.0f);
    // Both buffers run out long before the next update.
    std::vector<float> out = render(4096);
    EXPECT_NEAR(rms(out, 2048, 4096).left, 0.0, 1e-6);
    ALint state = 0;
    alGetSourcei(s->source, AL_SOURCE_STATE, &state);
    // OpenAL stops a source whose queue has run out. For a stream that state alone does not mean
    // the end: the generator must also have stopped, and until then the update has to refill the
    // queue and start the source again.
    EXPECT_EQ(state, AL_STOPPED);
    audio_update_source(s, 1.0f);
    EXPECT_EQ(s->finished, 0);
    alGetSourcei(s->source, AL_SOURCE_STATE, &state);
    EXPECT_EQ(state, AL_PLAYING);
    out = render(128);
    EXPECT_GT(rms(out, 0, 128).left, 0.05);
}

TEST_F(AudioSources, StreamedSourceWhoseGeneratorStopsAtOnceIsReturnedFinished)
{
    // With no buffers to give, the very first call returns null.
    generator_state g = {0, 0, 256};
    audio_source d = dynamic_description(&g);
    audio_source *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->finished, 1);
    EXPECT_EQ(s->paused, 1);
    EXPECT_EQ(g.calls, 1);
    // Having nothing to play is not a refusal: the caller gets a source that is finished and
    // paused, still in the playlist, and can treat it like any other that has ended.
    EXPECT_EQ(audio_playlist, s);
    // One buffer, then stop: it plays that one and is draining from the start.
    generator_state g1 = {0, 1, 256};
    audio_source d1 = dynamic_description(&g1);
    audio_source *s1 = audio_play_source(&d1, 1.0f);
    EXPECT_EQ(s1->finished, 0);
    // Filling the two-buffer queue asks twice, and the second answer is already the stop. Draining
    // means that no more data will come but queued sound is still playing.
    EXPECT_EQ(s1->draining, 1);
    render(512);
    audio_update_source(s1, 1.0f);
    EXPECT_EQ(s1->finished, 1);
    // Still 2 after the update: a draining source does not ask its generator again.
    EXPECT_EQ(g1.calls, 2);
}

TEST_F(AudioSources, BogusDescriptionsAreRefused)
{
    std::vector<float> samples(100, 0.1f);
    generator_state g = {0, 1, 16};
    struct row {
        const char *what;
        int kind, channels;
        uint32_t rate;
        bool data;
    } rows[] = {
        {"three channels", AUDIO_SOURCE_STATIC, 3, RATE, true},
        {"no channels", AUDIO_SOURCE_STATIC, 0, RATE, true},
        {"rate 0", AUDIO_SOURCE_STATIC, 1, 0, true},
        {"no samples", AUDIO_SOURCE_STATIC, 1, RATE, false},
        {"stream with three channels", AUDIO_SOURCE_DYNAMIC, 3, RATE, true},
        {"stream without generator", AUDIO_SOURCE_DYNAMIC, 1, RATE, false},
        {"unknown kind", 7, 1, RATE, true},
        {"file without a path", AUDIO_SOURCE_FILE, 0, 0, false},
    };
    for (const row &r : rows) {
        // Each row starts from a description that would play and then overwrites its fields, so a
        // refusal is due to what the row names.
        audio_source d = r.kind == AUDIO_SOURCE_DYNAMIC ? dynamic_description(&g) : static_description(samples, 1);
        d.kind = r.kind;
        d.channels = r.channels;
        d.sample_rate = r.rate;
        // Rows without data clear the generator or the path through samples too, which counts on
        // the members of data sharing their storage.
        if (!r.data) d.data.samples = nullptr;
        EXPECT_EQ(audio_play_source(&d, 1.0f), nullptr) << r.what;
    }
    // The faulty streams must be refused before the generator is called even once.
    EXPECT_EQ(g.calls, 0);
    EXPECT_EQ(audio_playlist, nullptr);
    audio_stop_source(nullptr);
}

TEST_F(AudioSources, StopUnlinksFromAnywhereInThePlaylist)
{
    std::vector<float> samples(1000, 0.1f);
    audio_source d = static_description(samples, 1);
    // The list runs c, b, a, so the stops below take out the middle one, then the head, then the
    // last one left, and check the links in both directions.
    audio_source *a = audio_play_source(&d, 1.0f);
    audio_source *b = audio_play_source(&d, 1.0f);
    audio_source *c = audio_play_source(&d, 1.0f);
    EXPECT_EQ(audio_playlist, c);   // newest first
    audio_stop_source(b);
    EXPECT_EQ(playlist_length(), 2);
    EXPECT_TRUE(audio_source_in_playlist(a));
    EXPECT_FALSE(audio_source_in_playlist(b));
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(a->prev, c);
    audio_stop_source(c);
    EXPECT_EQ(audio_playlist, a);
    EXPECT_EQ(a->prev, nullptr);
    audio_stop_source(a);
    EXPECT_EQ(audio_playlist, nullptr);
}

// ---------------------------------------------------------------------------------------------
// Files

namespace {

// Low byte first, the order used by both WAV and Ogg. put_u32 builds on it by writing the low half
// first, so 0x12345678 becomes 78 56 34 12.
void put_u16(std::string &s, uint16_t v)
{
    s.push_back((char)(v & 0xff));
    s.push_back((char)(v >> 8));
}

void put_u32(std::string &s, uint32_t v)
{
    put_u16(s, (uint16_t)(v & 0xffff));
    put_u16(s, (uint16_t)(v >> 16));
}

// A WAV file: format tag 1 (PCM) or 3 (float), `frames` frames of a constant level.
std::string wav_bytes(int tag, int channels, int rate, int bits, int frames, double value)
{
    std::string data;
    for (int i = 0; i < frames * channels; i++) {
        // 8-bit WAV samples are unsigned with silence at 128, so 0.5 is stored as 191; the wider
        // formats are signed, and 0.5 in 16 bits is 16383.
        if (bits == 8) data.push_back((char)(uint8_t)(128 + value * 127));
        else if (bits == 16) put_u16(data, (uint16_t)(int16_t)(value * 32767));
        else if (bits == 32 && tag == 3) {
            float f = (float)value;
            uint32_t u;
            memcpy(&u, &f, 4);
            put_u32(data, u);
        } else {   // 24-bit
            // The two low bytes are zero and the level sits in the top byte alone: 0.2 becomes 25
            // there.
            put_u16(data, 0);
            data.push_back((char)(int8_t)(value * 127));
        }
    }
    std::string w = "RIFF";
    // The RIFF size leaves out its own 8-byte header: 4 for "WAVE", 24 for the fmt chunk and 8 for
    // the data chunk's header make 36, plus the samples.
    put_u32(w, (uint32_t)(36 + data.size()));
    w += "WAVEfmt ";
    put_u32(w, 16);
    put_u16(w, (uint16_t)tag);
    put_u16(w, (uint16_t)channels);
    put_u32(w, (uint32_t)rate);
    // Bytes per second, multiplied out before the division: 22050 Hz mono in 16 bits gives 44100.
    put_u32(w, (uint32_t)(rate * channels * bits / 8));
    put_u16(w, (uint16_t)(channels * bits / 8));
    put_u16(w, (uint16_t)bits);
    w += "data";
    put_u32(w, (uint32_t)data.size());
    return w + data;
}

// A file that cannot be opened gives an empty string, not a failure, so tests that depend on a
// fixture's content check its size first.
std::string read_host_file(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return s;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), f)) > 0) s.append(buf, n);
    fclose(f);
    return s;
}

// Adds files to the base fixture: what write() puts in the temporary directory is played as
// "sounds/...", the stored recordings as "fixtures/...". The log runs as well, so that tests can
// count the lines a load produces.
class AudioFiles : public AudioSources {
protected:
    std::string root;
    // Remembers whether PhysFS was already running, so that TearDown closes it only if SetUp
    // opened it.
    bool physfs_was_init = false;

    void SetUp() override
    {
        AudioSources::SetUp();
        char templ[] = "/tmp/loom_audio_XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        root = templ;
        physfs_was_init = PHYSFS_isInit();
        if (!physfs_was_init) {
            ASSERT_TRUE(PHYSFS_init(nullptr));
        }
        ASSERT_TRUE(PHYSFS_mount(root.c_str(), "sounds", 0));
        ASSERT_TRUE(PHYSFS_mount(AUDIO_FIXTURES_DIR, "fixtures", 0));
        ASSERT_TRUE(log_init());
    }

    void TearDown() override
    {
        // A test that left early may still be holding uploads; the worker has to be free to finish
        // before audio is closed.
        audio_hold_uploads(false);
        log_free_entries(log_detach_queue());
        log_quit();
        AudioSources::TearDown();
        // PhysFS unmounts by the host path that was mounted, not by the mount point "sounds".
        PHYSFS_unmount(root.c_str());
        PHYSFS_unmount(AUDIO_FIXTURES_DIR);
        if (!physfs_was_init) PHYSFS_deinit();
        std::string cmd = "rm -rf '" + root + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }

    // Can be called at any time during a test, since the directory is mounted and not read in
    // ahead: a file written now is found by the next load.
    void write(const char *name, const std::string &bytes)
    {
        std::string path = root + "/" + name;
        FILE *f = fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        fwrite(bytes.data(), 1, bytes.size(), f);
        fclose(f);
    }
};

} // namespace

TEST_F(AudioFiles, WavFormatsPlayAtTheirLevel)
{
    struct row {
        const char *name;
        int tag, channels, bits;
        uint32_t cached_bits;
    } rows[] = {
        {"u8_mono.wav", 1, 1, 8, 8},
        {"s16_mono.wav", 1, 1, 16, 16},
        {"s16_stereo.wav", 1, 2, 16, 16},
        {"f32_mono.wav", 3, 1, 32, 32},
        {"f32_stereo.wav", 3, 2, 32, 32},
    };
    double centre = centre_gain();
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        write(r.name, wav_bytes(r.tag, r.channels, 22050, r.bits, 11025, 0.5));
        std::string path = std::string("sounds/") + r.name;
        audio_source d = file_description(path.c_str());
        audio_source *s = audio_play_source(&d, 1.0f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->channels, r.channels);
        EXPECT_EQ(s->sample_rate, 22050u);
        EXPECT_NEAR(s->length, 0.5f, 1e-4);
        EXPECT_STREQ(s->data.path, path.c_str());
        EXPECT_NE(s->data.path, path.c_str());   // the cache entry's own copy
        ASSERT_NE(audio_buffer_cache, nullptr);
        // New entries go to the head of the cache, so this is the file just loaded. Each format
        // keeps its own sample width, with no widening of 8 or 16 bits to float.
        EXPECT_EQ(audio_buffer_cache->bits, r.cached_bits);
        level lv = rms(render(2000), 1000, 2000);
        // A mono file is placed in space and gets the centre gain, while a stereo file passes
        // through at its own level.
        double expected = r.channels == 2 ? 0.5 : 0.5 * centre;
        EXPECT_NEAR(lv.left, expected, 0.01);
        EXPECT_NEAR(lv.right, expected, 0.01);
        audio_stop_source(s);
    }
    // One entry per file although each source was stopped. The sound played by centre_gain() adds
    // none, as static samples bypass the cache.
    EXPECT_EQ(cache_length(), 5);
}

TEST_F(AudioFiles, WavAbove44100HzLogsTheResampleHintAndPlays)
{
    write("loud.wav", wav_bytes(1, 1, 48000, 16, 4800, 0.5));
    log_free_entries(log_detach_queue());
    audio_source d = file_description("sounds/loud.wav");
    audio_source *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->length, 0.1f, 1e-4);
    // The suggested output file is put in the directory of the input; the bare name further down
    // gets a bare "output.wav".
    EXPECT_EQ(log_lines_with("ffmpeg -i sounds/loud.wav -ar 44100 sounds/output.wav"), 1);
    EXPECT_GT(rms(render(1000), 0, 1000).left, 0.1);

    char *text = audio_resample_error_text("boom.wav", 96000);
    EXPECT_STREQ(text, "* ERROR: Invalid sample rate for =boom.wav=.\nFile =boom.wav= has a sample rate of 96000Hz, please resample to 44100Hz.\n"
                       "You can use ~ffmpeg~ to resample audio.\n#+begin_src\n  ffmpeg -i boom.wav -ar 44100 output.wav\n#+end_src");
    // The text is allocated for the caller, who frees it with SDL_free.
    SDL_free(text);
}

TEST_F(AudioFiles, OggAndMp3FixturesDecode)
{
    struct row {
        const char *path;
        int channels;
        uint32_t rate, bits;
        bool left_only;
    } rows[] = {
        {"fixtures/tone_mono.ogg", 1, 44100, 16, false},
        {"fixtures/tone_left.ogg", 2, 44100, 16, true},
        {"fixtures/tone_left.mp3", 2, 44100, 32, true},
        {"fixtures/tone_mono.mp3", 1, 22050, 32, false},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.path);
        audio_source d = file_description(r.path);
        audio_source *s = audio_play_source(&d, 1.0f);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->channels, r.channels);
        EXPECT_EQ(s->sample_rate, r.rate);
        EXPECT_EQ(audio_buffer_cache->bits, r.bits);
        // Half a second; MP3 adds the encoder's padding.
        EXPECT_GE(s->length, 0.49f);
        EXPECT_LE(s->length, 0.6f);
        // Starts at frame 4000 to get past the quiet lead-in that MP3 padding leaves, and ends at
        // 8000, well before the half second is over.
        level lv = rms(render(8000), 4000, 8000);
        if (r.left_only) {
            EXPECT_NEAR(lv.left, 0.5 / std::sqrt(2.0), 0.05);   // a sine of amplitude 0.5
            EXPECT_LT(lv.right, 0.02);
        } else {
            EXPECT_GT(lv.left, 0.1);
            EXPECT_NEAR(lv.left, lv.right, 1e-4);
        }
        audio_stop_source(s);
    }
}

TEST_F(AudioFiles, OggPlaysToItsEndAndIsThenFinished)
{
    audio_source d = file_description("fixtures/tone_mono.ogg");
    audio_source *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    int steps = 0;
    float last_position = 0.0f;
    while (!s->finished && steps < 100) {
        // 735 frames per step. Half a second is 22050 frames, so exactly 30 steps use it up and
        // the thirtieth update reports the end.
        render(RATE / 60);
        audio_update_source(s, 1.0f);
        if (!s->finished) {
            EXPECT_GT(s->applied_position, last_position);
            last_position = s->applied_position;
        }
        steps++;
    }
    EXPECT_EQ(s->finished, 1);
    EXPECT_EQ(steps, 30);   // 0.5 s at one step per 1/60 s
    // The last position seen comes from step 29, about 29 / 60 = 0.483 s.
    EXPECT_GT(last_position, 0.45f);
}

TEST_F(AudioFiles, BadFilesAreRefusedLoggedAndNotCachedWhileOthersPlay)
{
    std::string ogg = read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/tone_mono.ogg");
    std::string mp3 = read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/tone_left.mp3");
    ASSERT_GT(ogg.size(), 1000u);
    ASSERT_GT(mp3.size(), 1000u);
    std::string junk;
    // A fixed formula in place of random bytes, so the decoder meets the same junk on each run.
    for (int i = 0; i < 5000; i++) junk.push_back((char)((i * 7919 + 13) % 251));
    write("junk.wav", "this is not a sound at all, only text pretending to be one\n");
    write("noise.mp3", junk);
    write("empty.ogg", "");
    write("three.wav", wav_bytes(1, 3, 22050, 16, 2205, 0.2));
    // The header takes 44 bytes and its fmt fields end at byte 36, so 30 bytes break off in the
    // middle of them.
    write("cut_header.wav", wav_bytes(1, 1, 22050, 16, 2205, 0.2).substr(0, 30));
    write("cut.ogg", ogg.substr(0, 200));
    write("cut.mp3", mp3.substr(0, 100));
    write("s24.wav", wav_bytes(1, 1, 22050, 24, 2205, 0.2));
    write("rate0.wav", wav_bytes(1, 1, 0, 16, 2205, 0.2));

    std::vector<float> samples(RATE, 0.5f);
    audio_source keep = static_description(samples, 1);
    // Runs through all the refusals below, to show that a failed load does not disturb a sound
    // already playing.
    audio_source *playing = audio_play_source(&keep, 1.0f);
    log_free_entries(log_detach_queue());

    const char *bad[] = {
        "sounds/missing.wav", "sounds/junk.wav", "sounds/noise.mp3", "sounds/empty.ogg", "sounds/three.wav",
        "fixtures/tone_3ch.ogg", "sounds/cut_header.wav", "sounds/cut.ogg", "sounds/cut.mp3", "sounds/s24.wav", "sounds/rate0.wav",
    };
    for (const char *path : bad) {
        audio_source d = file_description(path);
        EXPECT_EQ(audio_play_source(&d, 1.0f), nullptr) << path;
        // Counting also empties the queue, so the second count sees just what the second attempt
        // logged.
        EXPECT_EQ(log_lines_with(path), 1) << path;
        // Nothing is cached, so a second try loads (and refuses) again, without a second line.
        EXPECT_EQ(audio_play_source(&d, 1.0f), nullptr) << path;
        EXPECT_EQ(log_lines_with(path), 0) << path;
    }
    // The playing sound does not show here, since it comes from raw samples and has no cache
    // entry.
    EXPECT_EQ(audio_buffer_cache, nullptr);
    EXPECT_EQ(playlist_length(), 1);
    audio_update_source(playing, 1.0f);
    EXPECT_EQ(playing->finished, 0);
    EXPECT_GT(rms(render(1000), 0, 1000).left, 0.1);

    // A missing file that appears later still plays.
    write("missing.wav", wav_bytes(1, 1, 22050, 16, 2205, 0.2));
    // What is remembered about a failed path is that it was logged, not that it failed, so the
    // load is tried again.
    audio_source late = file_description("sounds/missing.wav");
    EXPECT_NE(audio_play_source(&late, 1.0f), nullptr);
}

TEST_F(AudioFiles, OneBufferPerPathSharedByCountedReferences)
{
    write("blip.wav", wav_bytes(1, 1, 22050, 16, 2205, 0.3));
    audio_source d = file_description("sounds/blip.wav");
    audio_source *a = audio_play_source(&d, 1.0f);
    audio_source *b = audio_play_source(&d, 1.0f);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(cache_length(), 1);
    EXPECT_EQ(a->extra.cache_entry, b->extra.cache_entry);
    audio_buffer_cache_entry *e = a->extra.cache_entry;
    EXPECT_EQ(e->refcount, 2);
    // 2205 mono frames of 2 bytes each. The size is in bytes, not in samples.
    EXPECT_EQ(e->size, 4410u);
    audio_stop_source(a);
    EXPECT_EQ(e->refcount, 1);
    audio_stop_source(b);
    EXPECT_EQ(e->refcount, 0);
    // An unused entry stays for the next sound that needs it.
    EXPECT_EQ(audio_buffer_cache, e);
    audio_source *c = audio_play_source(&d, 1.0f);
    EXPECT_EQ(c->extra.cache_entry, e);
}

TEST_F(AudioFiles, QuitReleasesPlayingSourcesThenTheCacheThenTheDevice)
{
    write("blip.wav", wav_bytes(1, 1, 22050, 16, 22050, 0.3));
    std::vector<float> samples(RATE, 0.5f);
    // Enough buffers that the stream is still being fed when the device is closed.
    generator_state g = {0, 1000, 512};
    audio_source f = file_description("sounds/blip.wav");
    audio_source st = static_description(samples, 1);
    audio_source dy = dynamic_description(&g);
    for (int i = 0; i < 3; i++) {
        ASSERT_NE(audio_play_source(&f, 1.0f), nullptr);
        ASSERT_NE(audio_play_source(&st, 1.0f), nullptr);
        ASSERT_NE(audio_play_source(&dy, 1.0f), nullptr);
    }
    render(256);
    // Three rounds of three kinds make nine sources, but the three file sources share a single
    // cache entry. The sources have to go before that entry, as OpenAL will not delete a buffer a
    // source still holds.
    EXPECT_EQ(playlist_length(), 9);
    EXPECT_EQ(cache_length(), 1);
    audio_quit();
    EXPECT_EQ(audio_playlist, nullptr);
    EXPECT_EQ(audio_buffer_cache, nullptr);
    EXPECT_EQ(audio_device, nullptr);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Long files decoded on the audio worker

namespace {

// An Ogg page: header type, granule position, one packet.
std::string ogg_page(uint8_t type, int64_t granule, const std::string &packet)
{
    std::string p = "OggS";
    p.push_back(0);   // version
    p.push_back((char)type);
    // The conversion to unsigned turns a granule of -1 into eight 0xff bytes, Ogg's mark for a
    // page on which no packet ends.
    put_u32(p, (uint32_t)((uint64_t)granule & 0xffffffffu));
    put_u32(p, (uint32_t)((uint64_t)granule >> 32));
    put_u32(p, 1);    // serial
    put_u32(p, 0);    // sequence
    put_u32(p, 0);    // checksum (not read)
    // One segment, then its length in a single byte. A value below 255 also ends the packet, so
    // packets passed in must be shorter than that.
    p.push_back(1);
    p.push_back((char)packet.size());
    return p + packet;
}

// The pages that tell a stream's length: the identification header, filler, the last page.
std::string ogg_stream(int channels, int64_t last_granule)
{
    // The explicit length copies the leading 0x01 and the name without a terminator; four version
    // bytes follow, which puts the channel count at byte 11 and the sample rate right after it.
    std::string id = std::string("\x01vorbis", 7) + std::string(4, '\0');
    id.push_back((char)channels);
    put_u32(id, 44100);
    // Page type 2 marks the start of a stream and 4 its end. The filler keeps the two pages apart,
    // so the length has to be found from the end of the data.
    return ogg_page(2, 0, id) + std::string(3000, 'x') + ogg_page(4, last_granule, "z");
}

std::string repeated(const std::string &s, int times)
{
    std::string out;
    for (int i = 0; i < times; i++) out += s;
    return out;
}

} // namespace

// For Ogg the choice rests on the last page's granule times the channel count, so the limit is in
// samples over all channels and stereo reaches it at half as many frames. Ogg data whose length
// cannot be told goes to the worker. Other data is judged by its size in bytes, while the
// ten-second WAV of 1764044 bytes is still taken inline.
TEST(AudioDecodeChoice, ShortSoundsAreDecodedInlineAndLongOnesOnTheWorker)
{
    std::string minute = read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/minute.ogg");
    std::string mono = read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/tone_mono.ogg");
    std::string stereo = read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/tone_left.ogg");
    ASSERT_GT(minute.size(), 100000u);
    ASSERT_GT(mono.size(), 1000u);
    std::string id_only = std::string("\x01vorbis", 7);   // too short to hold the channel count
    // The limits are tested on both sides, at the last inline value and one past it. The 58 bytes
    // cut from the minute file are a 28-byte page header and the 30-byte identification packet.
    // INT64_MAX frames of stereo would overflow 64 bits if simply doubled, yet must count as long.
    struct row {
        const char *what;
        std::string bytes;
        bool inline_decode;
    } rows[] = {
        {"half a second of mono", mono, true},
        {"half a second of stereo", stereo, true},
        {"one minute of stereo", minute, false},
        {"its first page alone (granule 0)", minute.substr(0, 58), true},
        {"stereo at the sample limit", ogg_stream(2, AUDIO_INLINE_SAMPLES / 2), true},
        {"stereo one frame past it", ogg_stream(2, AUDIO_INLINE_SAMPLES / 2 + 1), false},
        {"mono at the sample limit", ogg_stream(1, AUDIO_INLINE_SAMPLES), true},
        {"mono one frame past it", ogg_stream(1, AUDIO_INLINE_SAMPLES + 1), false},
        {"a last page on which no packet ends", ogg_stream(2, -1), false},
        {"a huge granule", ogg_stream(2, INT64_MAX), false},
        {"a first page that is not a Vorbis header", ogg_page(2, 0, "\x01theora and more") + ogg_page(4, 10, "z"), false},
        {"a cut identification header", ogg_page(2, 0, id_only), false},
        {"other data at the byte limit", std::string(AUDIO_INLINE_BYTES, 'm'), true},
        {"other data past it", std::string(AUDIO_INLINE_BYTES + 1, 'm'), false},
        {"a long WAV", wav_bytes(1, 2, 44100, 16, 441000, 0.1), true},
        {"nothing", "", true},
    };
    for (const row &r : rows) {
        EXPECT_EQ(audio_decodes_inline((const uint8_t *)r.bytes.data(), r.bytes.size()), r.inline_decode) << r.what;
    }
}

TEST_F(AudioFiles, LongFilesDecodedOnTheWorkerSoundExactlyAsWhenDecodedInline)
{
    std::string ogg = read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/minute.ogg");
    // MP3 is a run of frames that can be joined end to end, so eight copies of the short tone make
    // one longer sound, big enough in bytes to go to the worker.
    std::string mp3 = repeated(read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/tone_left.mp3"), 8);
    ASSERT_GT(mp3.size(), (size_t)AUDIO_INLINE_BYTES);
    struct row {
        const char *name;
        std::string bytes;
        // Where to compare the two decodes, in seconds: well into the sound, so that a drift
        // building up along the way would show.
        float at;
    } rows[] = {{"minute", ogg, 30.0f}, {"tones", mp3, 2.2f}};
    ASSERT_TRUE(audio_uploads_on_worker());
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string here = std::string("sounds/") + r.name + "_here";
        std::string worker = std::string("sounds/") + r.name + "_worker";
        // The same bytes under two names, because the cache goes by path: with a single name the
        // second load would just find the first one's buffer.
        write((std::string(r.name) + "_here").c_str(), r.bytes);
        write((std::string(r.name) + "_worker").c_str(), r.bytes);

        // Held, the worker cannot have decoded it: the answer comes without waiting.
        audio_hold_decoder(true);
        EXPECT_EQ(audio_prepare_file(worker.c_str()), AUDIO_FILE_PENDING);
        // Collecting does not wait: with the worker held there is nothing to take, and the file
        // stays pending.
        audio_collect_decodes();
        EXPECT_EQ(audio_prepare_file(worker.c_str()), AUDIO_FILE_PENDING);
        int cached = cache_length();
        audio_hold_decoder(false);
        audio_wait_for_decoder();
        EXPECT_EQ(cache_length(), cached) << "the cache changes on the asking thread only";
        uint64_t before = audio_bytes_uploaded_by_this_thread();
        // This call moves the finished decode into the cache, on the asking thread. The byte
        // counter must not move, since the samples went to OpenAL from the worker.
        EXPECT_EQ(audio_prepare_file(worker.c_str()), AUDIO_FILE_READY);
        EXPECT_EQ(audio_bytes_uploaded_by_this_thread(), before) << "the worker uploaded the samples";
        EXPECT_EQ(cache_length(), cached + 1);
        audio_buffer_cache_entry *from_worker = audio_buffer_cache;

        audio_source d = file_description(here.c_str());
        // Started paused because it is wanted just for its inline decode; if it sounded, it would
        // be mixed into both renders below.
        d.paused = 1;
        audio_source *s = audio_play_source(&d, 1.0f);   // decoded inline
        ASSERT_NE(s, nullptr);
        audio_buffer_cache_entry *from_here = s->extra.cache_entry;
        // An inline decode uploads from this thread, so the counter grows by exactly the buffer's
        // size, the counterpart of the check above.
        EXPECT_EQ(audio_bytes_uploaded_by_this_thread() - before, from_here->size);
        ASSERT_NE(from_here, from_worker);
        EXPECT_EQ(from_worker->size, from_here->size);
        EXPECT_EQ(from_worker->bits, from_here->bits);
        EXPECT_EQ(from_worker->channels, from_here->channels);
        EXPECT_EQ(from_worker->sample_rate, from_here->sample_rate);

        // The same stretch of each, mixed alone, is the same to the last bit.
        std::vector<std::vector<float>> mixes;
        for (const std::string &path : {here, worker}) {
            audio_source p = file_description(path.c_str());
            p.requested_position = r.at;
            audio_source *src = audio_play_source(&p, 1.0f);
            ASSERT_NE(src, nullptr);
            mixes.push_back(render(4410));
            audio_stop_source(src);
            render(1024);   // past the stopped source's fade-out
        }
        audio_stop_source(s);
        // Guards the comparison: two silent mixes would be equal as well.
        EXPECT_GT(rms(mixes[0], 0, 4410).left, 0.01);
        EXPECT_TRUE(mixes[0] == mixes[1]);
    }
}

TEST_F(AudioFiles, PlayingAFileTheWorkerHasWaitsForItsDecode)
{
    write("music.ogg", read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/minute.ogg"));
    // No hold is used, so the worker may be at any stage when the play call comes. Either way the
    // caller must get a source that is ready to play.
    EXPECT_EQ(audio_prepare_file("sounds/music.ogg"), AUDIO_FILE_PENDING);
    audio_source d = file_description("sounds/music.ogg");
    audio_source *s = audio_play_source(&d, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_NEAR(s->length, 60.0f, 1e-3);
    // The play call took over the worker's decode and did not add a second one of its own.
    EXPECT_EQ(cache_length(), 1);
    EXPECT_EQ(audio_prepare_file("sounds/music.ogg"), AUDIO_FILE_READY);
}

// OpenAL buffer names alive on the device (they are small numbers).
int live_buffers()
{
    int n = 0;
    // Probes names 1 to 255, so a buffer with a higher name would go uncounted. Name 0 is left out
    // because it stands for no buffer.
    for (ALuint name = 1; name < 256; name++) n += alIsBuffer(name) ? 1 : 0;
    return n;
}

TEST_F(AudioFiles, QuitWithADecodeOrUploadUnderWayLeavesNothingBehind)
{
    write("music.ogg", read_host_file(std::string(AUDIO_FIXTURES_DIR) + "/minute.ogg"));
    // The order follows the life of a decode and matters twice: the values index names[], and w >=
    // UPLOADING picks the stages at which a buffer exists.
    enum when { QUEUED, DECODING, UPLOADING, UPLOADED };
    for (when w : {QUEUED, DECODING, UPLOADING, UPLOADED}) {
        const char *names[] = {"queued behind a held worker", "decoding", "uploading", "uploaded, not collected"};
        SCOPED_TRACE(names[w]);
        ASSERT_TRUE(audio_uploads_on_worker());
        // Both holds are set on each pass, on or off, so nothing carries over from the stage
        // before. DECODING uses neither, and the quit comes while the worker is free to run.
        audio_hold_decoder(w == QUEUED);
        audio_hold_uploads(w == UPLOADING);
        ASSERT_EQ(audio_prepare_file("sounds/music.ogg"), AUDIO_FILE_PENDING);
        if (w >= UPLOADING) {
            audio_wait_for_decoder();   // held with its buffer made but not filled, or done
            EXPECT_EQ(live_buffers(), 1) << "the worker's buffer";
            EXPECT_EQ(cache_length(), 0);
        }
        if (w == UPLOADING) {
            // A buffer that exists but is not filled yet must not be offered as ready.
            EXPECT_EQ(audio_prepare_file("sounds/music.ogg"), AUDIO_FILE_PENDING);
        }
        audio_quit();
        EXPECT_EQ(audio_buffer_cache, nullptr);
        EXPECT_EQ(audio_device, nullptr);
        ASSERT_TRUE(audio_init_loopback(false));
        // Nothing of the old decode reaches the new device: the file is decoded afresh (quit
        // released the hold), and cached once.
        audio_collect_decodes();
        EXPECT_EQ(audio_buffer_cache, nullptr);
        ASSERT_EQ(audio_prepare_file("sounds/music.ogg"), AUDIO_FILE_PENDING);
        audio_wait_for_decoder();
        EXPECT_EQ(audio_prepare_file("sounds/music.ogg"), AUDIO_FILE_READY);
        EXPECT_EQ(cache_length(), 1);
        // Opens the device afresh, so that the next stage again finds no cached file and no
        // buffers. After the last stage it leaves TearDown a device to close.
        audio_quit();
        ASSERT_TRUE(audio_init_loopback(false));
    }
}
