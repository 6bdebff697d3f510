// Sound sources over OpenAL: the output device, decoded-file buffer cache, playing sources and
// the streaming of game-generated samples.
#pragma once
#include <cstddef>
#include <cstdint>
#include <AL/al.h>
#include <AL/alc.h>
#include <mruby.h>

enum audio_source_kind : int32_t {
    AUDIO_SOURCE_FILE = 0,
    AUDIO_SOURCE_STATIC = 1,    // game-generated samples handed over once
    AUDIO_SOURCE_DYNAMIC = 2,   // game-generated samples asked for buffer by buffer
};

// Returns `*count` f32 samples allocated with SDL_malloc (the caller frees them), or nullptr to
// end the stream.
typedef float *(*audio_generator_fn)(void *userdata, uint32_t *count);

struct audio_buffer_cache_entry {
    char *path;
    ALuint buffer;          // 0 when generation failed
    int32_t refcount;       // playing sources that use the buffer
    uint32_t size;          // bytes
    uint32_t bits;          // 8, 16 or 32 (float)
    uint32_t channels;
    uint32_t sample_rate;
    audio_buffer_cache_entry *next;
};

struct audio_source {
    int32_t kind;
    union {
        char *path;                     // file: in a playing source, the cache entry's own copy
        float *samples;                 // static: interleaved f32, owned by the caller
        audio_generator_fn generator;   // dynamic
    } data;
    union {
        audio_buffer_cache_entry *cache_entry;   // file
        struct {
            uint32_t sample_count;               // all channels together
            ALuint buffer;
        } stat;                                  // static
        void *userdata;                          // dynamic: handed to the generator
    } extra;
    mrb_value callable;     // dynamic: the Ruby object the bridge's generator calls
    uint8_t draining;       // dynamic: the generator said stop; nothing more is queued
    ALuint stream_buffers[2];
    int32_t channels;
    uint32_t sample_rate;
    float length;           // seconds; 0 for dynamic sources
    float x, y, z;
    float gain;
    float pitch;
    float requested_position;
    float applied_position;
    int32_t looping;
    int32_t paused;
    int32_t finished;
    ALuint source;
    audio_source *prev, *next;
};

extern audio_source *audio_playlist;
extern audio_buffer_cache_entry *audio_buffer_cache;
extern ALCdevice *audio_device;
extern ALCcontext *audio_context;
extern bool audio_float32_supported;
extern ALenum audio_format_mono_float32;
extern ALenum audio_format_stereo_float32;

// Opens the default device, else a loopback device fed from SDL audio ("dummy" driver when no
// other opens). False when neither works.
bool audio_init();
// Starts looking for OpenAL's device on a worker (no SDL call is made there); the next
// audio_init takes what it found, or audio_quit closes it. For the engine's start-up, where the
// renderer is made meanwhile.
void audio_init_begin();
// Opens only the loopback device. Without the SDL feed nothing mixes until
// audio_loopback_render is called, which lets tests render exact samples.
bool audio_init_loopback(bool feed_from_sdl_audio);
// Mixes `frames` stereo f32 frames from the loopback device (only when it is not fed by SDL).
bool audio_loopback_render(float *out, int frames);
void audio_quit();
// audio_quit in two halves: begin stops every sound and leaves closing the device to a worker;
// end waits for it. Nothing of this module may be called between them.
void audio_quit_begin();
void audio_quit_end();

// Files. A file is decoded once and its buffer cached by path. Short files are decoded by the
// caller; a long compressed file can be decoded by the module's worker thread instead, so that
// the simulation step that first asks for it does not wait (see audio_decodes_inline).
enum audio_file_status : int32_t {
    AUDIO_FILE_READY,       // cached: audio_play_source starts it at once
    AUDIO_FILE_PENDING,     // the worker is decoding it: ask again in a later step
    AUDIO_FILE_FAILED,      // unreadable or undecodable (logged once per path)
};
// Readies `path` without waiting for a decode: a cached file is ready; a WAV or short file is
// decoded here; a longer file is handed to the worker and pending until a later call finds it
// decoded. The worker also uploads the samples to OpenAL in a context of its own, so finding it
// costs nothing; where it cannot (see audio_uploads_on_worker) the finding call uploads them,
// which costs milliseconds for a long file, so at most one file from the worker is uploaded
// between two calls of audio_collect_decodes. A failed decode or upload refuses the path until
// the next audio_collect_decodes, so every sound waiting for it is refused in one step; after
// that the file is tried again, as a file that failed here is. (audio_play_source itself never defers: it decodes a file that is not
// ready, or waits for the worker when the worker has it, which must then not be held.)
audio_file_status audio_prepare_file(const char *path);
// Starts a step: caches every file the worker has uploaded (or, when the worker does not upload,
// uploads the oldest file it has decoded; the others wait for the following steps), and forgets
// the failures reported by the previous call. The audio bridge calls it at the start of every
// synchronisation.
void audio_collect_decodes();
// Ends a step's work with OpenAL: the worker copies a decoded file's samples into OpenAL right
// after it, so that the copy, which holds the device's buffer lock, is over before the next
// step starts or streams a sound. The audio bridge calls it at the end of every synchronisation.
void audio_step_done();
// Short sounds are decoded by the simulation thread in the step that asks for them, so that a
// sound effect starts in the very step the game queued it; anything longer goes to the worker
// and starts a step or two later. Decoding costs about 1.2 ms per second of 44.1 kHz stereo
// Ogg Vorbis (stb_vorbis) on a current desktop CPU, plus about 0.5 ms of set-up, so the limit,
// one second of 48 kHz stereo, keeps an inline decode under about 2 ms, an eighth of a step.
// MP3 streams tell their length only to a full scan, so their limit is in bytes: 8 KiB is half
// a second at 128 kbit/s and two seconds at 32 kbit/s, where mpg123 takes about 1 ms a second.
enum : uint64_t { AUDIO_INLINE_SAMPLES = 96000, AUDIO_INLINE_BYTES = 8192 };
// True when bytes of a file are decoded by the caller: an Ogg Vorbis stream whose pages say it
// holds at most AUDIO_INLINE_SAMPLES samples (all channels), or any other file of at most
// AUDIO_INLINE_BYTES bytes. WAV files are always decoded by the caller.
bool audio_decodes_inline(const uint8_t *bytes, size_t len);
// For tests and benchmarks: while held, the worker starts no new decode (one under way ends).
// audio_quit releases it.
void audio_hold_decoder(bool held);
// For tests and benchmarks: waits until the worker has nothing it may start and nothing under
// way (jobs queued while it is held, and an upload stopped by audio_hold_uploads, do not count).
void audio_wait_for_decoder();
// True when the worker uploads what it decodes: the device has ALC_EXT_thread_local_context and
// took the worker's second context at audio_init.
bool audio_uploads_on_worker();
// For tests: while held, the worker stops every upload between making its buffer and filling it,
// until released or audio_quit. audio_quit releases it.
void audio_hold_uploads(bool held);
// For tests and benchmarks: from the next audio_init on, the worker gets no context and the simulation thread
// uploads, as with a library that lacks the extension.
void audio_force_upload_fallback(bool forced);
// For tests: while set, every upload of a file's or a generated sound's samples fails, as
// OpenAL fails one it has no memory for.
void audio_refuse_uploads(bool refused);
// For tests and benchmarks: bytes of samples the calling thread has handed to OpenAL for files
// and generated sounds (not streamed ones).
uint64_t audio_bytes_uploaded_by_this_thread();

// At most this many sources play at once; audio_play_source refuses more and counts them.
enum { AUDIO_SOURCE_LIMIT = 256 };
audio_source *audio_play_source(const audio_source *description, float master_volume);
// True (and counted as dropped) when no further source may start now; audio_play_source asks
// first, and a caller with work to do before starting one may ask earlier.
bool audio_source_refused();
// Logs one line when sources were refused since the last call (the bridge calls it every step).
void audio_report_dropped_sources();
void audio_update_source(audio_source *source, float master_volume);
bool fill_procedural_buffer(audio_source *source, ALuint buffer);
void audio_stop_source(audio_source *source);

// The seek target for a requested position: negative goes to 0, at or past the end goes to 0
// when looping, else stays at the end.
float audio_clamp_position(float requested, float length, bool looping);
// True when `source` is a record in audio_playlist (pointers from Ruby are never trusted).
bool audio_source_in_playlist(const audio_source *source);
// The text logged for a WAV above 44100 Hz (SDL_free it).
char *audio_resample_error_text(const char *path, int rate);
