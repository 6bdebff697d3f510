// Sound sources over OpenAL Soft. Everything here runs on the simulation thread except
// audio_init/audio_quit, which run on the main thread while the simulation thread is not running,
// and the decoder worker (see "Decoding off the simulation thread").
#define AL_ALEXT_PROTOTYPES
#include "audio/sources.h"
#include <AL/alext.h>
#include <AL/efx.h>
#include <SDL.h>
#include <cmath>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <mpg123.h>
#define STB_VORBIS_HEADER_ONLY
#include <stb/stb_vorbis.h>
#include "host/crash.h"
#include "host/log.h"
#include "host/util.h"

audio_source *audio_playlist = nullptr;
// Sources alive at once, and the requests refused since the last report: a game that queues
// thousands of sounds in one tick gets the first AUDIO_SOURCE_LIMIT and one line about the rest.
static int32_t audio_source_count = 0;
static uint32_t audio_dropped_count = 0;
audio_buffer_cache_entry *audio_buffer_cache = nullptr;
ALCdevice *audio_device = nullptr;
ALCcontext *audio_context = nullptr;
bool audio_float32_supported = false;
ALenum audio_format_mono_float32 = 0;
ALenum audio_format_stereo_float32 = 0;

// The loopback device mixes at this rate, whether fed by SDL or rendered by hand.
static const int AUDIO_LOOPBACK_RATE = 44100;
// The engine uses no effects: a context without auxiliary sends keeps smaller voices.
static const ALCint audio_context_attrs[] = {
    ALC_MAX_AUXILIARY_SENDS, 0,
    0,
};
// Every context on the loopback device is created with its render format (it takes no other).
static const ALCint audio_loopback_attrs[] = {
    ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT,
    ALC_FORMAT_TYPE_SOFT, ALC_FLOAT_SOFT,
    ALC_FREQUENCY, AUDIO_LOOPBACK_RATE,
    ALC_MAX_AUXILIARY_SENDS, 0,
    0,
};
static bool audio_loopback = false;
static SDL_AudioDeviceID audio_sdl_device = 0;
static bool audio_sdl_subsystem = false;

// Optional trace entry points; each falls back to a function that does nothing.
typedef void (*alc_trace_device_label_fn)(ALCdevice *, const ALCchar *);
typedef void (*alc_trace_context_label_fn)(ALCcontext *, const ALCchar *);
typedef void (*al_trace_text_fn)(const ALchar *);
typedef void (*al_trace_pop_fn)(void);
typedef void (*al_trace_name_label_fn)(ALuint, const ALchar *);

static void audio_trace_noop(ALCdevice *, const ALCchar *) {}
static void audio_trace_noop(ALCcontext *, const ALCchar *) {}
static void audio_trace_noop(const ALchar *) {}
static void audio_trace_noop(void) {}
static void audio_trace_noop(ALuint, const ALchar *) {}

static alc_trace_device_label_fn alcTraceDeviceLabel = audio_trace_noop;
static alc_trace_context_label_fn alcTraceContextLabel = audio_trace_noop;
static al_trace_text_fn alTracePushScope = audio_trace_noop;
static al_trace_pop_fn alTracePopScope = audio_trace_noop;
static al_trace_text_fn alTraceMessage = audio_trace_noop;
static al_trace_name_label_fn alTraceBufferLabel = audio_trace_noop;
static al_trace_name_label_fn alTraceSourceLabel = audio_trace_noop;

static void audio_reset_trace_entry_points()
{
    alcTraceDeviceLabel = audio_trace_noop;
    alcTraceContextLabel = audio_trace_noop;
    alTracePushScope = audio_trace_noop;
    alTracePopScope = audio_trace_noop;
    alTraceMessage = audio_trace_noop;
    alTraceBufferLabel = audio_trace_noop;
    alTraceSourceLabel = audio_trace_noop;
}

static void audio_load_trace_entry_points()
{
    audio_reset_trace_entry_points();
    if (alcIsExtensionPresent(audio_device, "ALC_EXT_trace_info")) {
        void *p = alcGetProcAddress(audio_device, "alcTraceDeviceLabel");
        if (p) alcTraceDeviceLabel = (alc_trace_device_label_fn)p;
        p = alcGetProcAddress(audio_device, "alcTraceContextLabel");
        if (p) alcTraceContextLabel = (alc_trace_context_label_fn)p;
    }
    if (alIsExtensionPresent("AL_EXT_trace_info")) {
        void *p = alGetProcAddress("alTracePushScope");
        if (p) alTracePushScope = (al_trace_text_fn)p;
        p = alGetProcAddress("alTracePopScope");
        if (p) alTracePopScope = (al_trace_pop_fn)p;
        p = alGetProcAddress("alTraceMessage");
        if (p) alTraceMessage = (al_trace_text_fn)p;
        p = alGetProcAddress("alTraceBufferLabel");
        if (p) alTraceBufferLabel = (al_trace_name_label_fn)p;
        p = alGetProcAddress("alTraceSourceLabel");
        if (p) alTraceSourceLabel = (al_trace_name_label_fn)p;
    }
}

// ---------------------------------------------------------------------------------------------
// Device

static void audio_close_upload_context();

// OpenAL's side of closing: the upload context, the context and the device. With SDL's output
// still open its audio thread would be mixing from the device, so that is closed first.
static void audio_close_openal()
{
    if (audio_sdl_device) {
        SDL_CloseAudioDevice(audio_sdl_device);
        audio_sdl_device = 0;
    }
    audio_close_upload_context();   // the worker is joined by now
    if (audio_context) {
        if (alcGetCurrentContext() == audio_context) alcMakeContextCurrent(nullptr);
        alcDestroyContext(audio_context);
        audio_context = nullptr;
    }
    if (audio_device) {
        alcCloseDevice(audio_device);
        audio_device = nullptr;
    }
    audio_loopback = false;
}

static void audio_quit_sdl_subsystem()
{
    if (!audio_sdl_subsystem) return;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_sdl_subsystem = false;
}

static void audio_close_device()
{
    audio_close_openal();
    audio_quit_sdl_subsystem();
}

static bool audio_open_default_device()
{
    audio_device = alcOpenDevice(nullptr);
    if (audio_device) audio_context = alcCreateContext(audio_device, audio_context_attrs);
    if (audio_device && audio_context) return true;
    audio_close_openal();
    return false;
}

// SDL's audio thread pulls the mix straight out of the loopback device.
static void SDLCALL audio_sdl_feed(void *userdata, Uint8 *stream, int len)
{
    ALCdevice *device = (ALCdevice *)userdata;
    alcRenderSamplesSOFT(device, stream, len / (int)(2 * sizeof(float)));
}

// Frames per SDL buffer: about 23 ms for a sound card. SDL's silent "dummy" driver plays
// nothing, so its buffer only paces the mix and sets how long closing the device takes (SDL
// waits out two buffers): 10 ms exactly, which the dummy driver's whole-millisecond wait keeps
// in step with the clock.
static const Uint16 AUDIO_SDL_FRAMES = 1024;
static const Uint16 AUDIO_SDL_SILENT_FRAMES = AUDIO_LOOPBACK_RATE / 100;

static bool audio_open_sdl_output()
{
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return false;
    audio_sdl_subsystem = true;
    const char *driver = SDL_GetCurrentAudioDriver();
    bool silent = driver && SDL_strcmp(driver, "dummy") == 0;
    SDL_AudioSpec want;
    SDL_zero(want);
    want.freq = AUDIO_LOOPBACK_RATE;
    want.format = AUDIO_F32SYS;
    want.channels = 2;
    want.samples = silent ? AUDIO_SDL_SILENT_FRAMES : AUDIO_SDL_FRAMES;
    want.callback = audio_sdl_feed;
    want.userdata = audio_device;
    // No allowed changes: SDL converts to whatever the hardware takes.
    audio_sdl_device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
    if (audio_sdl_device) return true;
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    audio_sdl_subsystem = false;
    return false;
}

// A loopback device and its context, nothing feeding it yet: OpenAL calls only.
static bool audio_open_loopback_only()
{
    audio_device = alcLoopbackOpenDeviceSOFT(nullptr);
    if (!audio_device) return false;
    audio_context = alcCreateContext(audio_device, audio_loopback_attrs);
    if (!audio_context) {
        audio_close_openal();
        return false;
    }
    audio_loopback = true;
    return true;
}

static bool audio_feed_from_sdl()
{
    if (audio_open_sdl_output()) return true;
    // Machines without a sound card still run, silently.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    if (audio_open_sdl_output()) return true;
    audio_close_device();
    return false;
}

static bool audio_open_loopback_device(bool feed_from_sdl_audio)
{
    if (!audio_open_loopback_only()) return false;
    return !feed_from_sdl_audio || audio_feed_from_sdl();
}

static bool audio_decoding_init();
static void audio_decoder_quit();
static void audio_open_upload_context();

static bool audio_finish_init()
{
    if (!alcMakeContextCurrent(audio_context)) {
        audio_close_device();
        return false;
    }
    if (alIsExtensionPresent("AL_EXT_FLOAT32")) {
        audio_float32_supported = true;
        audio_format_mono_float32 = alGetEnumValue("AL_FORMAT_MONO_FLOAT32");
        audio_format_stereo_float32 = alGetEnumValue("AL_FORMAT_STEREO_FLOAT32");
    }
    audio_load_trace_entry_points();
    audio_decoding_init();   // without it every file is decoded on the simulation thread
    audio_open_upload_context();   // without it the simulation thread uploads every file
    alcTraceDeviceLabel(audio_device, "Main output device");
    alcTraceContextLabel(audio_context, "Main output context");
    if (audio_sdl_device) SDL_PauseAudioDevice(audio_sdl_device, 0);
    return true;
}

// Probing for a device on a machine without a sound card makes libasound and OpenAL Soft print
// a screen of errors to standard error before the fallback works. OpenAL Soft's own log level
// is set before its first call (a level the user set is kept); libasound's error handler, set
// through its exported setter so the engine does not link it, is quiet only while probing.
typedef void (*audio_alsa_error_handler)(const char *file, int line, const char *function, int err, const char *fmt, ...);
typedef int (*audio_alsa_set_error_handler_fn)(audio_alsa_error_handler handler);

static void audio_alsa_error_ignored(const char *, int, const char *, int, const char *, ...) {}

static void audio_quiet_device_probing(bool quiet)
{
    if (quiet) setenv("ALSOFT_LOGLEVEL", "0", 0);
    void *setter = dlsym(RTLD_DEFAULT, "snd_lib_error_set_handler");
    if (setter) ((audio_alsa_set_error_handler_fn)setter)(quiet ? audio_alsa_error_ignored : nullptr);
}

// The one line that says where the sound goes.
static void audio_log_chosen_device()
{
    if (!audio_loopback) {
        const ALCchar *name = alcGetString(audio_device, ALC_DEVICE_SPECIFIER);
        log_info("Audio", "Audio device: \"%s\" (OpenAL Soft).", name ? name : "default");
        return;
    }
    if (!audio_sdl_device) {
        log_info("Audio", "Audio device: none; sound is mixed for the engine to read, not played.");
        return;
    }
    const char *driver = SDL_GetCurrentAudioDriver();
    bool silent = driver && SDL_strcmp(driver, "dummy") == 0;
    log_info("Audio", "Audio device: no OpenAL playback device could be opened; mixing into SDL's \"%s\" audio driver%s.",
             driver ? driver : "unknown", silent ? " (silent)" : "");
}

// The OpenAL half of choosing a device: the default device, else a loopback device that
// audio_init then feeds from SDL's audio. It needs nothing of SDL.
static void audio_probe_devices()
{
    if (!audio_open_default_device()) audio_open_loopback_only();
}

// On a machine without a sound card OpenAL tries each of its backends in turn (10 to 20 ms
// here), so the engine lets that run on a worker while the window and renderer are made.
static SDL_Thread *audio_probe_thread;

static int SDLCALL audio_probe_main(void *)
{
    audio_probe_devices();
    return 0;
}

static void audio_probe_join()
{
    if (!audio_probe_thread) return;
    SDL_WaitThread(audio_probe_thread, nullptr);
    audio_probe_thread = nullptr;
}

void audio_init_begin()
{
    if (audio_device || audio_probe_thread) return;
    // Set before the worker starts: setenv must not race another thread's getenv.
    audio_quiet_device_probing(true);
    audio_probe_thread = SDL_CreateThread(audio_probe_main, "audio probe", nullptr);
}

bool audio_init()
{
    if (audio_probe_thread) {
        audio_probe_join();
    } else {
        if (audio_device) return true;
        audio_quiet_device_probing(true);
        audio_probe_devices();
    }
    bool opened = audio_device && (!audio_loopback || audio_feed_from_sdl());
    audio_quiet_device_probing(false);
    if (!opened || !audio_finish_init()) return false;
    audio_log_chosen_device();
    return true;
}

bool audio_init_loopback(bool feed_from_sdl_audio)
{
    if (audio_device) return false;
    audio_quiet_device_probing(true);
    bool opened = audio_open_loopback_device(feed_from_sdl_audio);
    audio_quiet_device_probing(false);
    if (!opened || !audio_finish_init()) return false;
    audio_log_chosen_device();
    return true;
}

bool audio_loopback_render(float *out, int frames)
{
    if (!audio_loopback || audio_sdl_device || frames < 0) return false;
    alcRenderSamplesSOFT(audio_device, out, frames);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Decoding files into the buffer cache

struct audio_decoded {
    void *data;             // freed with free_fn
    void (*free_fn)(void *);
    uint32_t size;
    uint32_t bits;
    uint32_t channels;
    uint32_t sample_rate;
    const char *trace;      // what the simulation thread traces once the samples are uploaded
};

// Set by audio_init (mpg123 is initialised once, before any thread decodes).
static bool audio_mp3_ready = false;

static void audio_free_wav(void *p) { SDL_FreeWAV((Uint8 *)p); }
static void audio_free_libc(void *p) { free(p); }
static void audio_free_sdl(void *p) { SDL_free(p); }

char *audio_resample_error_text(const char *path, int rate)
{
    const char *slash = strrchr(path, '/');
    int folder_len = slash ? (int)(slash - path) + 1 : 0;
    return sprintf_alloc("* ERROR: Invalid sample rate for =%s=.\nFile =%s= has a sample rate of %dHz, please resample to 44100Hz.\n"
                         "You can use ~ffmpeg~ to resample audio.\n#+begin_src\n  ffmpeg -i %s -ar 44100 %.*soutput.wav\n#+end_src",
                         path, path, rate, path, folder_len, path);
}

// Simulation thread only (it logs).
static bool audio_decode_wav(const char *path, const uint8_t *bytes, size_t len, audio_decoded *out)
{
    if (len > INT_MAX) return false;
    SDL_RWops *rw = SDL_RWFromConstMem(bytes, (int)len);
    if (!rw) return false;
    SDL_AudioSpec spec;
    Uint8 *buf = nullptr;
    Uint32 buf_len = 0;
    if (!SDL_LoadWAV_RW(rw, 1, &spec, &buf, &buf_len)) return false;
    if (spec.freq > 44100) {
        char *text = audio_resample_error_text(path, spec.freq);
        log_error("Engine", "%s", text ? text : path);
        SDL_free(text);
    }
    uint32_t bits = 0;
    if (spec.format == AUDIO_U8) bits = 8;
    else if (spec.format == AUDIO_S16LSB) bits = 16;
    else if (spec.format == AUDIO_F32LSB && audio_float32_supported) bits = 32;
    if (bits == 0 || (spec.channels != 1 && spec.channels != 2)) {
        SDL_FreeWAV(buf);
        return false;
    }
    out->data = buf;
    out->free_fn = audio_free_wav;
    out->size = buf_len;
    out->bits = bits;
    out->channels = spec.channels;
    out->sample_rate = (uint32_t)spec.freq;
    out->trace = "Loaded a .wav file";
    return true;
}

// The frames of an Ogg Vorbis stream as interleaved 16-bit samples (malloc'd), decoded as
// stb_vorbis_decode_memory does, except that `stop` (when given) ends the decode between two
// frames. Returns the frame count, or -1.
static int audio_ogg_decode_frames(const uint8_t *bytes, int len, int *channels_out, int *rate_out, short **samples_out,
                                   const std::atomic<bool> *stop)
{
    int error = 0;
    stb_vorbis *v = stb_vorbis_open_memory(bytes, len, &error, nullptr);
    if (!v) return -1;
    stb_vorbis_info info = stb_vorbis_get_info(v);
    int channels = info.channels;
    // Room for the longest frame is kept free before every call, so no frame is cut short.
    size_t room = (size_t)(channels > 0 ? channels : 1) * 4096;
    size_t total = room, used = 0;
    int frames = 0;
    short *data = (short *)malloc(total * sizeof(short));
    while (data) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        int n = stb_vorbis_get_frame_short_interleaved(v, channels, data + used, (int)(total - used));
        if (n == 0) {
            stb_vorbis_close(v);
            *channels_out = channels;
            *rate_out = (int)info.sample_rate;
            *samples_out = data;
            return frames;
        }
        frames += n;
        used += (size_t)n * (size_t)channels;
        if (used + room <= total) continue;
        // Past INT_MAX bytes the samples could not be handed to OpenAL anyway.
        if (total * 2 * sizeof(short) > INT_MAX) break;
        short *grown = (short *)realloc(data, total * 2 * sizeof(short));
        if (!grown) break;
        data = grown;
        total *= 2;
    }
    free(data);
    stb_vorbis_close(v);
    return -1;
}

static bool audio_decode_ogg(const uint8_t *bytes, size_t len, audio_decoded *out, const std::atomic<bool> *stop)
{
    // stb_vorbis trusts its input more than it should; only hand it data that is an Ogg stream.
    if (len < 4 || len > INT_MAX || memcmp(bytes, "OggS", 4) != 0) return false;
    int channels = 0, rate = 0;
    short *samples = nullptr;
    int frames = audio_ogg_decode_frames(bytes, (int)len, &channels, &rate, &samples, stop);
    uint64_t size = frames > 0 ? (uint64_t)frames * (uint64_t)(channels > 0 ? channels : 0) * 2 : 0;
    if (frames <= 0 || (channels != 1 && channels != 2) || rate <= 0 || size > INT_MAX) {
        free(samples);
        return false;
    }
    out->data = samples;
    out->free_fn = audio_free_libc;
    out->size = (uint32_t)size;
    out->bits = 16;
    out->channels = (uint32_t)channels;
    out->sample_rate = (uint32_t)rate;
    out->trace = "Loaded an .ogg file";
    return true;
}

// Reads every decoded float out of a fed mpg123 handle into a growing SDL buffer.
static bool audio_mp3_read_all(mpg123_handle *mh, float **samples_out, size_t *bytes_out, long *rate_out, int *channels_out,
                               const std::atomic<bool> *stop)
{
    size_t cap = 0, used = 0;
    uint8_t *buf = nullptr;
    long rate = 0;
    int channels = 0;
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) break;
        if (cap - used < 16384) {
            size_t new_cap = cap ? cap * 2 : 65536;
            if (new_cap > INT_MAX) break;
            uint8_t *grown = (uint8_t *)SDL_realloc(buf, new_cap);
            if (!grown) break;
            buf = grown;
            cap = new_cap;
        }
        size_t done = 0;
        int rc = mpg123_read(mh, buf + used, cap - used, &done);
        used += done;
        if (rc == MPG123_NEW_FORMAT) {
            int encoding = 0;
            if (channels != 0) break;   // a format change in mid-stream is not supported
            mpg123_getformat(mh, &rate, &channels, &encoding);
            continue;
        }
        if (rc == MPG123_OK) continue;
        if (rc == MPG123_NEED_MORE || rc == MPG123_DONE) {
            *samples_out = (float *)buf;
            *bytes_out = used;
            *rate_out = rate;
            *channels_out = channels;
            return true;
        }
        break;
    }
    SDL_free(buf);
    return false;
}

static bool audio_decode_mp3(const uint8_t *bytes, size_t len, audio_decoded *out, const std::atomic<bool> *stop)
{
    if (!audio_float32_supported || !audio_mp3_ready) return false;
    mpg123_handle *mh = mpg123_new(nullptr, nullptr);
    if (!mh) return false;
    mpg123_param(mh, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    // Give up on data that shows no frame header soon: junk is refused instead of scanned.
    mpg123_param(mh, MPG123_RESYNC_LIMIT, 2048, 0);
    mpg123_format_none(mh);
    const long *rates = nullptr;
    size_t rate_count = 0;
    mpg123_rates(&rates, &rate_count);
    for (size_t i = 0; i < rate_count; i++) mpg123_format(mh, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);
    float *samples = nullptr;
    size_t bytes_out = 0;
    long rate = 0;
    int channels = 0;
    bool ok = mpg123_open_feed(mh) == MPG123_OK && mpg123_feed(mh, bytes, len) == MPG123_OK &&
              audio_mp3_read_all(mh, &samples, &bytes_out, &rate, &channels, stop);
    mpg123_delete(mh);
    if (!ok) return false;
    size_t frame_bytes = channels > 0 ? (size_t)channels * 4 : 0;
    size_t frames = frame_bytes ? bytes_out / frame_bytes : 0;
    if (frames == 0 || (channels != 1 && channels != 2) || rate <= 0) {
        SDL_free(samples);
        return false;
    }
    out->data = samples;
    out->free_fn = audio_free_sdl;
    out->size = (uint32_t)(frames * frame_bytes);
    out->bits = 32;
    out->channels = (uint32_t)channels;
    out->sample_rate = (uint32_t)rate;
    out->trace = "Loaded an .mp3 file";
    return true;
}

// The decoders after WAV, in their order. Safe on any thread: no OpenAL, no log, no interpreter.
static bool audio_decode_compressed(const uint8_t *bytes, size_t len, audio_decoded *out, const std::atomic<bool> *stop)
{
    return audio_decode_ogg(bytes, len, out, stop) || audio_decode_mp3(bytes, len, out, stop);
}

// What decoding an Ogg Vorbis stream will produce, read from its pages without decoding: the
// channel count of the identification header times the granule position (the frame count) of
// the last page. UINT64_MAX when the pages do not tell.
static uint64_t audio_ogg_sample_estimate(const uint8_t *bytes, size_t len)
{
    // The first page: a 27-byte header, the segment table, then the identification packet
    // ("\x01vorbis", a 4-byte version, the channel count).
    if (len < 27 || memcmp(bytes, "OggS", 4) != 0) return UINT64_MAX;
    size_t packet = 27 + (size_t)bytes[26];
    if (packet + 12 > len || memcmp(bytes + packet, "\x01vorbis", 7) != 0) return UINT64_MAX;
    uint64_t channels = bytes[packet + 11];
    for (size_t at = len - 27 + 1; at-- > 0;) {
        if (memcmp(bytes + at, "OggS", 4) != 0 || bytes[at + 4] != 0) continue;
        uint64_t granule = 0;
        for (int i = 7; i >= 0; i--) granule = granule << 8 | bytes[at + 6 + i];
        if (granule >> 63) return UINT64_MAX;   // -1: no packet ends on that page
        return granule > UINT64_MAX / 256 ? UINT64_MAX : granule * channels;
    }
    return UINT64_MAX;
}

bool audio_decodes_inline(const uint8_t *bytes, size_t len)
{
    if (len >= 4 && memcmp(bytes, "RIFF", 4) == 0) return true;   // a WAV only needs copying
    if (len >= 4 && memcmp(bytes, "OggS", 4) == 0) return audio_ogg_sample_estimate(bytes, len) <= AUDIO_INLINE_SAMPLES;
    return len <= AUDIO_INLINE_BYTES;
}

static ALenum audio_buffer_format(uint32_t bits, uint32_t channels)
{
    bool stereo = channels == 2;
    if (bits == 8) return stereo ? AL_FORMAT_STEREO8 : AL_FORMAT_MONO8;
    if (bits == 16) return stereo ? AL_FORMAT_STEREO16 : AL_FORMAT_MONO16;
    return stereo ? audio_format_stereo_float32 : audio_format_mono_float32;
}

// Bytes the calling thread handed to audio_upload_buffer, and the refusal tests ask for.
static thread_local uint64_t audio_uploaded_here = 0;
static std::atomic<bool> audio_uploads_refused{false};

uint64_t audio_bytes_uploaded_by_this_thread() { return audio_uploaded_here; }

void audio_refuse_uploads(bool refused) { audio_uploads_refused.store(refused); }

// A new buffer holding the bytes, or 0 when OpenAL refused them (the error is cleared).
static ALuint audio_upload_buffer(ALenum format, const void *data, uint32_t size, uint32_t rate)
{
    if (audio_uploads_refused.load()) return 0;
    alGetError();
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (alGetError() != AL_NO_ERROR || buffer == 0) {
        alTraceMessage("Failed to generate AL buffer!");
        return 0;
    }
    alBufferData(buffer, format, data, (ALsizei)size, (ALsizei)rate);
    if (alGetError() != AL_NO_ERROR) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    audio_uploaded_here += size;
    return buffer;
}

// Paths whose failed load was logged: the game asks for a sound again and again, and the
// failure is news only once (until the file loads).
struct audio_failed_path {
    char *path;
    audio_failed_path *next;
};
static audio_failed_path *audio_failed_paths = nullptr;

static audio_failed_path **audio_failed_path_link(const char *path)
{
    audio_failed_path **link = &audio_failed_paths;
    while (*link && strcmp((*link)->path, path) != 0) link = &(*link)->next;
    return link;
}

// True the first time a path fails (it is remembered then); false when it was logged before.
static bool audio_failure_is_news(const char *path)
{
    if (*audio_failed_path_link(path)) return false;
    audio_failed_path *f = (audio_failed_path *)SDL_malloc(sizeof(audio_failed_path));
    char *copy = SDL_strdup(path);
    if (!f || !copy) {
        SDL_free(f);
        SDL_free(copy);
        return true;
    }
    f->path = copy;
    f->next = audio_failed_paths;
    audio_failed_paths = f;
    return true;
}

static void audio_forget_failure(const char *path)
{
    audio_failed_path **link = audio_failed_path_link(path);
    audio_failed_path *f = *link;
    if (!f) return;
    *link = f->next;
    SDL_free(f->path);
    SDL_free(f);
}

static void audio_forget_all_failures()
{
    while (audio_failed_paths) audio_forget_failure(audio_failed_paths->path);
}

static void audio_log_undecodable(const char *path)
{
    if (audio_failure_is_news(path))
        log_error("Audio", "* ERROR: Couldn't load the audio file =%s=.\nIt must be a WAV, Ogg Vorbis or MP3 file with one or two channels.", path);
}

static void audio_log_unuploadable(const char *path, const audio_decoded *decoded)
{
    if (audio_failure_is_news(path))
        log_error("Audio", "* ERROR: The audio file =%s= (%u channels, %uHz) could not be handed to the audio device.", path,
                  decoded->channels, decoded->sample_rate);
}

// A new cache entry for `path` holding `buffer` (which it deletes when the entry cannot be made)
// with the samples `decoded` describes.
static audio_buffer_cache_entry *audio_cache_insert(const char *path, const audio_decoded *decoded, ALuint buffer)
{
    alTraceMessage(decoded->trace);
    audio_buffer_cache_entry *entry = (audio_buffer_cache_entry *)SDL_calloc(1, sizeof(audio_buffer_cache_entry));
    char *path_copy = SDL_strdup(path);
    if (!entry || !path_copy) {
        alTraceMessage("Out of memory!");
        SDL_free(entry);
        SDL_free(path_copy);
        alDeleteBuffers(1, &buffer);
        return nullptr;
    }
    alTraceBufferLabel(buffer, path);
    audio_forget_failure(path);
    entry->path = path_copy;
    entry->buffer = buffer;
    entry->size = decoded->size;
    entry->bits = decoded->bits;
    entry->channels = decoded->channels;
    entry->sample_rate = decoded->sample_rate;
    entry->next = audio_buffer_cache;
    audio_buffer_cache = entry;
    return entry;
}

// Uploads decoded samples (which it frees) into a new cache entry for `path`.
static audio_buffer_cache_entry *audio_cache_add(const char *path, audio_decoded *decoded)
{
    ALuint buffer = audio_upload_buffer(audio_buffer_format(decoded->bits, decoded->channels), decoded->data, decoded->size,
                                        decoded->sample_rate);
    decoded->free_fn(decoded->data);
    decoded->data = nullptr;
    if (buffer) return audio_cache_insert(path, decoded, buffer);
    audio_log_unuploadable(path, decoded);
    return nullptr;
}

static audio_buffer_cache_entry *audio_cache_find(const char *path)
{
    for (audio_buffer_cache_entry *e = audio_buffer_cache; e; e = e->next) {
        if (strcmp(e->path, path) == 0) return e;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Decoding off the simulation thread
//
// A long compressed file takes tens of milliseconds to decode (a one-minute Ogg Vorbis file
// about 75 ms), more than a simulation step can spare, and handing its 10 MB of samples to
// OpenAL costs several more. Such files go to one worker thread of this module: the simulation
// thread reads the file and queues its bytes; the worker turns them into samples and uploads
// them into a buffer of its own; a later step on the simulation thread only takes the buffer
// into the cache. The worker touches no log and no interpreter, and OpenAL only through a second
// context on the same device (buffers belong to the device, so every context plays them), made
// current for the worker's thread alone (ALC_EXT_thread_local_context): its calls and its error
// state never meet the simulation thread's. Without the extension or that context the worker
// only decodes and the simulation thread uploads, one file per step. OpenAL Soft copies a
// buffer's data holding the device's buffer lock (and this version offers no way to fill a
// buffer piece by piece), so a step that starts or streams a sound while the worker copies
// would wait for the rest of that copy: the worker therefore starts a copy just after a step
// has synchronised its sounds (audio_step_done), which leaves it the time until the next one.
// The janitor's workers are not used: their jobs can be neither stopped nor waited for one by
// one, which audio_quit needs, and a long decode there would hold up the log and the recorder
// behind it.
//
// audio_decoder_mutex guards the job list's links, every job's state, the held and the quit
// flags. The simulation thread alone adds and removes jobs. A job's bytes do not change from
// queueing until it ends; the worker writes the result (samples or a buffer) before it publishes
// the end under the mutex, and from then on the job belongs to the simulation thread alone.
// audio_quit stops the worker (a decode under way stops at its next frame, an upload ends),
// joins it, deletes the buffers of jobs nobody collected, then destroys the worker's context and
// closes the device: no buffer is ever delivered into a closed device or a later one.

enum audio_job_state : int32_t {
    AUDIO_JOB_QUEUED,
    AUDIO_JOB_RUNNING,
    AUDIO_JOB_DECODED,          // samples in `result`, or uploaded into `buffer`
    AUDIO_JOB_FAILED,
    AUDIO_JOB_UPLOAD_FAILED,    // decoded, but OpenAL refused the samples (out of memory)
    // The failure was logged; the path is refused until the next collection, so that every
    // sound that waited for it is refused in the same step instead of asking for it again.
    AUDIO_JOB_REFUSED,
};

struct audio_decode_job {
    char *path;
    uint8_t *bytes;         // the file, SDL_malloc'd
    size_t len;
    int32_t state;
    audio_decoded result;   // with data freed once the worker has uploaded it
    ALuint buffer;          // the worker's upload, until the cache takes it
    audio_decode_job *next;
};

static SDL_mutex *audio_decoder_mutex = nullptr;
static SDL_cond *audio_decoder_cond = nullptr;   // broadcast on every change of state or flag
static SDL_Thread *audio_decoder_thread = nullptr;
static audio_decode_job *audio_jobs = nullptr;    // oldest first: the worker takes them in order
static bool audio_decoder_held = false;
// For tests: uploads held before their buffer is filled, and whether the worker waits in one.
static bool audio_uploads_held = false;
static bool audio_upload_parked = false;
// Steps that have synchronised their sounds (see audio_step_done).
static uint64_t audio_steps_done = 0;
// How long an upload waits for a step to end: a little more than a step at 60 Hz, so that
// without steps (a paused simulation, a test) it goes on by itself.
static const Uint32 AUDIO_UPLOAD_STEP_WAIT_MS = 20;
// Also read, without the mutex, between two frames of a decode.
static std::atomic<bool> audio_decoder_quitting{false};

// The context the worker uploads in (none: the simulation thread uploads), chosen on the main
// thread while the worker is not running, and how the worker makes it current for itself. It
// is the main context: buffers belong to the device, and a context of its own would cost as
// much memory as the main one (OpenAL Soft sets aside the mixing state of 256 voices, 8 MB,
// in every context).
typedef ALCboolean(ALC_APIENTRY *audio_set_thread_context_fn)(ALCcontext *context);
static ALCcontext *audio_upload_context = nullptr;
static audio_set_thread_context_fn audio_set_thread_context = nullptr;
static bool audio_upload_fallback_forced = false;

void audio_force_upload_fallback(bool forced) { audio_upload_fallback_forced = forced; }

bool audio_uploads_on_worker() { return audio_upload_context != nullptr; }

static void audio_open_upload_context()
{
    if (audio_upload_fallback_forced || !alcIsExtensionPresent(audio_device, "ALC_EXT_thread_local_context")) return;
    audio_set_thread_context = (audio_set_thread_context_fn)alcGetProcAddress(audio_device, "alcSetThreadContext");
    if (!audio_set_thread_context) return;
    audio_upload_context = audio_context;
}

static void audio_close_upload_context()
{
    audio_upload_context = nullptr;
    audio_set_thread_context = nullptr;
}

static int32_t audio_job_state_of(const audio_decode_job *job)
{
    SDL_LockMutex(audio_decoder_mutex);
    int32_t state = job->state;
    SDL_UnlockMutex(audio_decoder_mutex);
    return state;
}

static bool audio_job_ended(int32_t state) { return state != AUDIO_JOB_QUEUED && state != AUDIO_JOB_RUNNING; }

// Called with the mutex held.
static audio_decode_job *audio_next_queued_job()
{
    if (audio_decoder_held) return nullptr;
    for (audio_decode_job *job = audio_jobs; job; job = job->next) {
        if (job->state == AUDIO_JOB_QUEUED) return job;
    }
    return nullptr;
}

// Waits, before an upload copies its samples, for the end of the simulation step under way or
// the next one (at most AUDIO_UPLOAD_STEP_WAIT_MS), and while tests hold uploads. False when the
// module quits.
static bool audio_upload_may_go_on()
{
    SDL_LockMutex(audio_decoder_mutex);
    uint64_t seen = audio_steps_done;
    Uint64 until = SDL_GetTicks64() + AUDIO_UPLOAD_STEP_WAIT_MS;
    for (;;) {
        if (audio_decoder_quitting.load()) break;
        Uint64 now = SDL_GetTicks64();
        if (audio_steps_done != seen || now >= until) break;
        SDL_CondWaitTimeout(audio_decoder_cond, audio_decoder_mutex, (Uint32)(until - now));
    }
    if (audio_uploads_held && !audio_decoder_quitting.load()) {
        audio_upload_parked = true;
        SDL_CondBroadcast(audio_decoder_cond);
        while (audio_uploads_held && !audio_decoder_quitting.load()) SDL_CondWait(audio_decoder_cond, audio_decoder_mutex);
        audio_upload_parked = false;
    }
    bool go_on = !audio_decoder_quitting.load();
    SDL_UnlockMutex(audio_decoder_mutex);
    return go_on;
}

// Uploads decoded samples in the worker's context: a new buffer, or 0 when OpenAL refused them
// or the module quits first. The context's one error state is the simulation thread's too: the
// worker reads its results back instead of taking (and clearing) errors with alGetError.
static ALuint audio_worker_upload(const audio_decoded *d)
{
    ALuint buffer = 0;
    alGenBuffers(1, &buffer);
    if (buffer == 0 || !alIsBuffer(buffer)) return 0;
    bool ok = audio_upload_may_go_on() && !audio_uploads_refused.load();
    if (ok) {
        alBufferData(buffer, audio_buffer_format(d->bits, d->channels), d->data, (ALsizei)d->size, (ALsizei)d->sample_rate);
        ALint size = 0;
        alGetBufferi(buffer, AL_SIZE, &size);
        ok = size > 0 || d->size == 0;
    }
    if (!ok) {
        alDeleteBuffers(1, &buffer);
        return 0;
    }
    audio_uploaded_here += d->size;
    return buffer;
}

static int audio_decoder_main(void *)
{
    crash_thread_stack();
    bool uploads = audio_upload_context && audio_set_thread_context(audio_upload_context);
    SDL_LockMutex(audio_decoder_mutex);
    for (;;) {
        audio_decode_job *job = nullptr;
        while (!audio_decoder_quitting.load() && !(job = audio_next_queued_job())) SDL_CondWait(audio_decoder_cond, audio_decoder_mutex);
        if (audio_decoder_quitting.load()) break;
        job->state = AUDIO_JOB_RUNNING;
        SDL_UnlockMutex(audio_decoder_mutex);
        audio_decoded decoded;
        SDL_zero(decoded);
        bool ok = audio_decode_compressed(job->bytes, job->len, &decoded, &audio_decoder_quitting);
        ALuint buffer = 0;
        if (ok && uploads) {
            buffer = audio_worker_upload(&decoded);
            decoded.free_fn(decoded.data);
            decoded.data = nullptr;
        }
        SDL_LockMutex(audio_decoder_mutex);
        job->result = decoded;
        job->buffer = buffer;
        job->state = !ok ? AUDIO_JOB_FAILED : (uploads && !buffer ? AUDIO_JOB_UPLOAD_FAILED : AUDIO_JOB_DECODED);
        SDL_CondBroadcast(audio_decoder_cond);
    }
    SDL_UnlockMutex(audio_decoder_mutex);
    if (uploads) audio_set_thread_context(nullptr);
    return 0;
}

// On the simulation thread, or the main thread once the worker is joined.
static void audio_free_job(audio_decode_job *job)
{
    if (job->buffer) alDeleteBuffers(1, &job->buffer);
    if (job->result.data) job->result.free_fn(job->result.data);
    SDL_free(job->bytes);
    SDL_free(job->path);
    SDL_free(job);
}

static void audio_unlink_job(audio_decode_job *job)
{
    SDL_LockMutex(audio_decoder_mutex);
    audio_decode_job **link = &audio_jobs;
    while (*link && *link != job) link = &(*link)->next;
    if (*link) *link = job->next;
    SDL_UnlockMutex(audio_decoder_mutex);
}

// Hands the bytes (on success, the job owns them) to the worker, starting it the first time.
static bool audio_queue_decode(const char *path, uint8_t *bytes, size_t len)
{
    if (!audio_decoder_mutex || !audio_decoder_cond) return false;
    if (!audio_decoder_thread) {
        audio_decoder_quitting.store(false);
        audio_decoder_thread = SDL_CreateThread(audio_decoder_main, "audio decoder", nullptr);
        if (!audio_decoder_thread) return false;
    }
    audio_decode_job *job = (audio_decode_job *)SDL_calloc(1, sizeof(audio_decode_job));
    char *copy = SDL_strdup(path);
    if (!job || !copy) {
        SDL_free(job);
        SDL_free(copy);
        return false;
    }
    job->path = copy;
    job->bytes = bytes;
    job->len = len;
    job->state = AUDIO_JOB_QUEUED;
    SDL_LockMutex(audio_decoder_mutex);
    audio_decode_job **link = &audio_jobs;
    while (*link) link = &(*link)->next;
    *link = job;
    SDL_CondBroadcast(audio_decoder_cond);
    SDL_UnlockMutex(audio_decoder_mutex);
    return true;
}

static audio_decode_job *audio_find_job(const char *path)
{
    for (audio_decode_job *job = audio_jobs; job; job = job->next) {
        if (strcmp(job->path, path) == 0) return job;
    }
    return nullptr;
}

// When the simulation thread uploads (no worker context), handing a long file's samples to
// OpenAL copies megabytes (a one-minute stereo file is 10 MB, several milliseconds): one such
// upload per collection, that is per step, keeps a game that queues several long files at once
// from paying for all of them in one step. A buffer the worker uploaded costs nothing to take.
static bool audio_collection_uploaded = false;

// Takes a job's result into the cache when it has ended: READY (the job is freed), FAILED
// (logged once per path; the job stays, refusing its path, until the next collection), or
// PENDING: not decoded yet, or decoded but still to upload here when this collection has had
// its upload, unless `now`.
static audio_file_status audio_finish_job(audio_decode_job *job, bool now)
{
    int32_t state = audio_job_state_of(job);
    if (state == AUDIO_JOB_REFUSED) return AUDIO_FILE_FAILED;
    if (state == AUDIO_JOB_QUEUED || state == AUDIO_JOB_RUNNING) return AUDIO_FILE_PENDING;
    if (state == AUDIO_JOB_DECODED && !job->buffer) {
        if (audio_collection_uploaded && !now) return AUDIO_FILE_PENDING;
        audio_collection_uploaded = true;
    }
    alTracePushScope("cachenew_buffer");
    SDL_free(job->bytes);
    job->bytes = nullptr;
    audio_buffer_cache_entry *entry = nullptr;
    if (state == AUDIO_JOB_DECODED && job->buffer) {
        ALuint buffer = job->buffer;
        job->buffer = 0;   // the entry owns it now, or deleted it
        entry = audio_cache_insert(job->path, &job->result, buffer);
    } else if (state == AUDIO_JOB_DECODED) {
        entry = audio_cache_add(job->path, &job->result);
    } else if (state == AUDIO_JOB_UPLOAD_FAILED) {
        audio_log_unuploadable(job->path, &job->result);
    } else {
        audio_log_undecodable(job->path);
    }
    alTracePopScope();
    if (entry) {
        audio_unlink_job(job);
        audio_free_job(job);
        return AUDIO_FILE_READY;
    }
    SDL_LockMutex(audio_decoder_mutex);
    job->state = AUDIO_JOB_REFUSED;
    SDL_UnlockMutex(audio_decoder_mutex);
    return AUDIO_FILE_FAILED;
}

void audio_collect_decodes()
{
    audio_collection_uploaded = false;
    if (!audio_jobs) return;
    audio_decode_job *next = nullptr;
    for (audio_decode_job *job = audio_jobs; job; job = next) {
        next = job->next;
        if (audio_job_state_of(job) != AUDIO_JOB_REFUSED) continue;
        audio_unlink_job(job);
        audio_free_job(job);
    }
    for (audio_decode_job *job = audio_jobs; job; job = next) {
        next = job->next;
        audio_finish_job(job, false);
    }
}

// Sets one of the worker's flags and wakes it.
static void audio_set_worker_flag(bool *flag, bool value)
{
    if (!audio_decoder_mutex) return;
    SDL_LockMutex(audio_decoder_mutex);
    *flag = value;
    SDL_CondBroadcast(audio_decoder_cond);
    SDL_UnlockMutex(audio_decoder_mutex);
}

void audio_hold_decoder(bool held) { audio_set_worker_flag(&audio_decoder_held, held); }

void audio_step_done()
{
    if (!audio_decoder_mutex || !audio_decoder_thread) return;
    SDL_LockMutex(audio_decoder_mutex);
    audio_steps_done++;
    SDL_CondBroadcast(audio_decoder_cond);
    SDL_UnlockMutex(audio_decoder_mutex);
}

void audio_hold_uploads(bool held) { audio_set_worker_flag(&audio_uploads_held, held); }

void audio_wait_for_decoder()
{
    if (!audio_decoder_thread) return;
    SDL_LockMutex(audio_decoder_mutex);
    for (;;) {
        bool busy = audio_next_queued_job() != nullptr;
        for (audio_decode_job *job = audio_jobs; job && !busy; job = job->next)
            busy = job->state == AUDIO_JOB_RUNNING && !audio_upload_parked;
        if (!busy) break;
        SDL_CondWait(audio_decoder_cond, audio_decoder_mutex);
    }
    SDL_UnlockMutex(audio_decoder_mutex);
}

// On the main thread, before any thread decodes.
static bool audio_decoding_init()
{
    if (!audio_mp3_ready) audio_mp3_ready = mpg123_init() == MPG123_OK;
    audio_decoder_mutex = SDL_CreateMutex();
    audio_decoder_cond = SDL_CreateCond();
    return audio_decoder_mutex && audio_decoder_cond;
}

static void audio_decoder_quit()
{
    if (audio_decoder_thread) {
        SDL_LockMutex(audio_decoder_mutex);
        audio_decoder_quitting.store(true);
        SDL_CondBroadcast(audio_decoder_cond);
        SDL_UnlockMutex(audio_decoder_mutex);
        SDL_WaitThread(audio_decoder_thread, nullptr);
        audio_decoder_thread = nullptr;
    }
    while (audio_jobs) {
        audio_decode_job *job = audio_jobs;
        audio_jobs = job->next;
        audio_free_job(job);
    }
    if (audio_decoder_cond) SDL_DestroyCond(audio_decoder_cond);
    if (audio_decoder_mutex) SDL_DestroyMutex(audio_decoder_mutex);
    audio_decoder_cond = nullptr;
    audio_decoder_mutex = nullptr;
    audio_decoder_held = false;
    audio_uploads_held = false;
    audio_upload_parked = false;
    audio_steps_done = 0;
    audio_decoder_quitting.store(false);
    audio_collection_uploaded = false;
}

// ---------------------------------------------------------------------------------------------
// Loading

// Reads and decodes a file that neither the cache nor a job has. With `may_queue`, a long
// compressed file goes to the worker (pending); otherwise it is decoded here.
static audio_file_status audio_load_file(const char *path, bool may_queue)
{
    alTracePushScope("cachenew_buffer");
    alTraceMessage("Load new audio file:");
    alTraceMessage(path);
    size_t len = 0;
    uint8_t *bytes = (uint8_t *)loadfile(path, &len);
    if (!bytes) {
        if (audio_failure_is_news(path)) log_error("Audio", "* ERROR: Couldn't read the audio file =%s=.", path);
        alTracePopScope();
        return AUDIO_FILE_FAILED;
    }
    audio_decoded decoded;
    SDL_zero(decoded);
    bool ok = audio_decode_wav(path, bytes, len, &decoded);
    if (!ok && may_queue && !audio_decodes_inline(bytes, len) && audio_queue_decode(path, bytes, len)) {
        alTraceMessage("Decoding on the audio worker");
        alTracePopScope();
        return AUDIO_FILE_PENDING;
    }
    if (!ok) ok = audio_decode_compressed(bytes, len, &decoded, nullptr);
    SDL_free(bytes);
    if (!ok) audio_log_undecodable(path);
    bool cached = ok && audio_cache_add(path, &decoded) != nullptr;
    alTracePopScope();
    return cached ? AUDIO_FILE_READY : AUDIO_FILE_FAILED;
}

audio_file_status audio_prepare_file(const char *path)
{
    if (!audio_context || !path) return AUDIO_FILE_FAILED;
    audio_buffer_cache_entry *e = audio_cache_find(path);
    if (e) return e->buffer ? AUDIO_FILE_READY : AUDIO_FILE_FAILED;
    audio_decode_job *job = audio_find_job(path);
    return job ? audio_finish_job(job, false) : audio_load_file(path, true);
}

// The cached buffer of `path`, loading the file now when it is not cached (and waiting for the
// worker when it has the file).
static audio_buffer_cache_entry *audio_cache_get_buffer(const char *path)
{
    audio_buffer_cache_entry *e = audio_cache_find(path);
    if (e) return e->buffer ? e : nullptr;
    audio_decode_job *job = audio_find_job(path);
    if (job) {
        SDL_LockMutex(audio_decoder_mutex);
        while (!audio_job_ended(job->state)) SDL_CondWait(audio_decoder_cond, audio_decoder_mutex);
        SDL_UnlockMutex(audio_decoder_mutex);
        audio_finish_job(job, true);
    } else {
        audio_load_file(path, false);
    }
    e = audio_cache_find(path);
    return e && e->buffer ? e : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Sources

float audio_clamp_position(float requested, float length, bool looping)
{
    if (!(requested >= 0.0f)) return 0.0f;     // negative or not a number
    if (requested >= length) return looping ? 0.0f : length;
    return requested;
}

bool audio_source_in_playlist(const audio_source *source)
{
    if (!source) return false;
    for (const audio_source *s = audio_playlist; s; s = s->next) {
        if (s == source) return true;
    }
    return false;
}

// Seeks when the caller asked for a new position. Returns true when the seek parked a
// non-looping source at its end: it is stopped there, so it finishes instead of playing on.
static bool audio_apply_requested_position(audio_source *src)
{
    float req = src->requested_position, applied = src->applied_position;
    if (req == applied && !std::isnan(req) && !std::isnan(applied)) return false;
    float pos = audio_clamp_position(req, src->length, src->looping != 0);
    src->requested_position = pos;
    src->applied_position = pos;
    if (!src->looping && src->kind != AUDIO_SOURCE_DYNAMIC && pos >= src->length) {
        // OpenAL refuses an offset at the very end. Stopping ends the sound there; a source
        // that never played is started first, since stopping an initial source does nothing.
        ALint state = AL_INITIAL;
        alGetSourcei(src->source, AL_SOURCE_STATE, &state);
        if (state == AL_INITIAL) alSourcePlay(src->source);
        alSourceStop(src->source);
        return true;
    }
    alSourcef(src->source, AL_SEC_OFFSET, pos);
    return false;
}

static void audio_apply_spatial(const audio_source *src, float master_volume)
{
    alSource3f(src->source, AL_POSITION, src->x, 0.0f, src->y);
    alSourcef(src->source, AL_GAIN, master_volume * src->gain);
    alSourcef(src->source, AL_PITCH, src->pitch);
}

bool fill_procedural_buffer(audio_source *source, ALuint buffer)
{
    alTracePushScope("fill_procedural_buffer");
    bool ok = false;
    if (!audio_float32_supported) {
        alTraceMessage("uhoh, no float32 support!");
    } else if (source->kind != AUDIO_SOURCE_DYNAMIC) {
        alTraceMessage("uhoh, not a procedural source!");
    } else {
        uint32_t count = 0;
        float *samples = source->data.generator(source->extra.userdata, &count);
        if (!samples) {
            alTraceMessage("Procedural callback returned NULL, we're done.");
        } else {
            ALenum format = source->channels == 2 ? audio_format_stereo_float32 : audio_format_mono_float32;
            alGetError();
            alBufferData(buffer, format, samples, (ALsizei)(count * sizeof(float)), (ALsizei)source->sample_rate);
            SDL_free(samples);
            if (alGetError() == AL_NO_ERROR) {
                alSourceQueueBuffers(source->source, 1, &buffer);
                ok = alGetError() == AL_NO_ERROR;
            }
        }
    }
    alTracePopScope();
    return ok;
}

static bool audio_description_valid(const audio_source *d)
{
    if (d->kind == AUDIO_SOURCE_FILE) return d->data.path != nullptr;
    if (d->kind == AUDIO_SOURCE_STATIC || d->kind == AUDIO_SOURCE_DYNAMIC) {
        bool ok = audio_float32_supported && d->data.samples != nullptr && (d->channels == 1 || d->channels == 2) && d->sample_rate != 0;
        if (!ok) alTraceMessage("bogus params supplied");
        return ok;
    }
    alTraceMessage("unknown audio source input type?!");
    return false;
}

static bool audio_start_dynamic(audio_source *src)
{
    alGetError();
    alGenBuffers(2, src->stream_buffers);
    if (alGetError() != AL_NO_ERROR) return false;
    src->draining = 0;
    src->length = 0.0f;
    if (!fill_procedural_buffer(src, src->stream_buffers[0])) {
        alTraceMessage("Failed to fill first procedural buffer!");
        src->paused = 1;
        src->finished = 1;
    } else if (!fill_procedural_buffer(src, src->stream_buffers[1])) {
        alTraceMessage("Failed to fill second procedural buffer!");
        src->draining = 1;
    }
    return true;
}

static bool audio_start_static(audio_source *src)
{
    ALenum format = src->channels == 2 ? audio_format_stereo_float32 : audio_format_mono_float32;
    uint64_t bytes = (uint64_t)src->extra.stat.sample_count * sizeof(float);
    if (bytes > INT_MAX) return false;
    ALuint buffer = audio_upload_buffer(format, src->data.samples, (uint32_t)bytes, src->sample_rate);
    if (!buffer) return false;
    src->extra.stat.buffer = buffer;
    src->length = (float)(src->extra.stat.sample_count / (uint32_t)src->channels) / (float)src->sample_rate;
    alSourcei(src->source, AL_BUFFER, (ALint)buffer);
    // Looping applies from the first sample: a generated sound shorter than a tick loops too.
    alSourcei(src->source, AL_LOOPING, src->looping ? AL_TRUE : AL_FALSE);
    return true;
}

static void audio_start_file(audio_source *src, audio_buffer_cache_entry *entry)
{
    src->data.path = entry->path;
    src->extra.cache_entry = entry;
    entry->refcount++;
    alSourcei(src->source, AL_BUFFER, (ALint)entry->buffer);
    alSourcei(src->source, AL_LOOPING, src->looping ? AL_TRUE : AL_FALSE);
    src->channels = (int32_t)entry->channels;
    src->sample_rate = entry->sample_rate;
    uint32_t frame_bytes = entry->channels * (entry->bits / 8);
    src->length = (float)(entry->size / frame_bytes) / (float)entry->sample_rate;
}

audio_source *audio_play_source(const audio_source *description, float master_volume)
{
    if (!description || !audio_context) return nullptr;
    if (audio_source_refused()) return nullptr;
    alTracePushScope("audio_play_source");
    audio_buffer_cache_entry *entry = nullptr;
    if (!audio_description_valid(description)) {
        alTracePopScope();
        return nullptr;
    }
    if (description->kind == AUDIO_SOURCE_FILE) {
        entry = audio_cache_get_buffer(description->data.path);
        if (!entry) {
            alTraceMessage("get_buffer failed!");
            alTracePopScope();
            return nullptr;
        }
    }
    audio_source *src = (audio_source *)SDL_malloc(sizeof(audio_source));
    if (!src) {
        alTraceMessage("Out of memory!");
        alTracePopScope();
        return nullptr;
    }
    *src = *description;
    src->prev = src->next = nullptr;
    src->finished = 0;
    src->stream_buffers[0] = src->stream_buffers[1] = 0;
    alGetError();
    alGenSources(1, &src->source);
    if (alGetError() != AL_NO_ERROR) {
        SDL_free(src);
        alTracePopScope();
        return nullptr;
    }
    bool started = true;
    if (src->kind == AUDIO_SOURCE_DYNAMIC) started = audio_start_dynamic(src);
    else if (src->kind == AUDIO_SOURCE_STATIC) started = audio_start_static(src);
    else audio_start_file(src, entry);
    if (!started) {
        if (src->kind == AUDIO_SOURCE_DYNAMIC && src->stream_buffers[0]) alDeleteBuffers(2, src->stream_buffers);
        alDeleteSources(1, &src->source);
        SDL_free(src);
        alTracePopScope();
        return nullptr;
    }
    alTraceSourceLabel(src->source, src->kind == AUDIO_SOURCE_FILE ? src->data.path : "procedural");
    audio_apply_spatial(src, master_volume);
    bool parked_at_end = audio_apply_requested_position(src);
    if (!src->paused && !parked_at_end) alSourcePlay(src->source);
    src->next = audio_playlist;
    if (audio_playlist) audio_playlist->prev = src;
    audio_playlist = src;
    audio_source_count++;
    alTracePopScope();
    return src;
}

// Refills every processed stream buffer. Returns the state to act on: a source that ran dry
// while its generator still had samples is treated as paused so that it starts again.
static ALint audio_refill_stream(audio_source *src, ALint state)
{
    ALint processed = 0;
    alGetSourcei(src->source, AL_BUFFERS_PROCESSED, &processed);
    while (processed-- > 0 && !src->draining) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(src->source, 1, &buffer);
        if (!fill_procedural_buffer(src, buffer)) {
            alTraceMessage("Procedural buffer says stop. Marking source as draining so we don't queue more.");
            src->draining = 1;
        } else if (state == AL_STOPPED) {
            alTraceMessage("Streaming source appears to have suffered buffer queue starvation.");
            state = AL_PAUSED;
        }
    }
    return state;
}

void audio_update_source(audio_source *src, float master_volume)
{
    if (!src) return;
    alTracePushScope("audio_update_source");
    if (src->kind != AUDIO_SOURCE_DYNAMIC) alSourcei(src->source, AL_LOOPING, src->looping ? AL_TRUE : AL_FALSE);
    audio_apply_requested_position(src);
    audio_apply_spatial(src, master_volume);
    ALint state = AL_INITIAL;
    alGetSourcei(src->source, AL_SOURCE_STATE, &state);
    if (src->paused) {
        if (state == AL_PLAYING) {
            alSourcePause(src->source);
        } else if (state == AL_STOPPED) {
            alTraceMessage("Marking source as finished.");
            src->finished = 1;
        }
    } else {
        if (src->kind == AUDIO_SOURCE_DYNAMIC && !src->draining) state = audio_refill_stream(src, state);
        if (state == AL_INITIAL || state == AL_PAUSED) {
            alSourcePlay(src->source);
        } else if (state == AL_STOPPED) {
            alTraceMessage("Marking source as finished.");
            src->finished = 1;
        }
    }
    float offset = 0.0f;
    alGetSourcef(src->source, AL_SEC_OFFSET, &offset);
    src->applied_position = offset;
    src->requested_position = offset;
    alTracePopScope();
}

void audio_stop_source(audio_source *src)
{
    if (!src) return;
    alTracePushScope("audio_stop_source");
    if (src->prev) src->prev->next = src->next;
    if (src->next) src->next->prev = src->prev;
    if (audio_playlist == src) audio_playlist = src->next;
    src->prev = src->next = nullptr;
    alSourceStop(src->source);
    alSourcei(src->source, AL_BUFFER, 0);
    alDeleteSources(1, &src->source);
    if (src->kind == AUDIO_SOURCE_DYNAMIC) {
        alDeleteBuffers(2, src->stream_buffers);
    } else if (src->kind == AUDIO_SOURCE_STATIC) {
        alDeleteBuffers(1, &src->extra.stat.buffer);
    } else if (src->extra.cache_entry) {
        src->extra.cache_entry->refcount--;
    }
    SDL_free(src);
    audio_source_count--;
    alTracePopScope();
}

bool audio_source_refused()
{
    if (audio_source_count < AUDIO_SOURCE_LIMIT) return false;
    audio_dropped_count++;
    return true;
}

void audio_report_dropped_sources()
{
    if (audio_dropped_count == 0) return;
    log_warn("Audio", "* WARNING: %u sounds were not played: at most %d sounds play at once.", audio_dropped_count,
             (int)AUDIO_SOURCE_LIMIT);
    audio_dropped_count = 0;
}

// Closing SDL's output waits for its audio thread to play out two buffers (25 ms and more with
// the silent driver); at shutdown that wait runs on a worker while the rest of the engine closes.
static SDL_Thread *audio_close_thread;

static int SDLCALL audio_close_main(void *)
{
    audio_close_openal();
    return 0;
}

void audio_quit_begin()
{
    audio_probe_join();   // start-up failed after audio_init_begin: what it opened is closed
    if (!audio_device || audio_close_thread) return;
    audio_decoder_quit();
    alTracePushScope("audio_quit");
    alListenerf(AL_GAIN, 0.0f);
    while (audio_playlist) audio_stop_source(audio_playlist);
    while (audio_buffer_cache) {
        audio_buffer_cache_entry *e = audio_buffer_cache;
        audio_buffer_cache = e->next;
        if (e->buffer) alDeleteBuffers(1, &e->buffer);
        SDL_free(e->path);
        SDL_free(e);
    }
    alTracePopScope();
    audio_source_count = 0;
    audio_dropped_count = 0;
    audio_forget_all_failures();
    audio_close_thread = SDL_CreateThread(audio_close_main, "audio close", nullptr);
    if (!audio_close_thread) audio_close_openal();
}

void audio_quit_end()
{
    if (audio_close_thread) {
        SDL_WaitThread(audio_close_thread, nullptr);
        audio_close_thread = nullptr;
    }
    audio_quit_sdl_subsystem();
    audio_reset_trace_entry_points();
    audio_float32_supported = false;
    audio_format_mono_float32 = 0;
    audio_format_stereo_float32 = 0;
}

void audio_quit()
{
    audio_quit_begin();
    audio_quit_end();
}
