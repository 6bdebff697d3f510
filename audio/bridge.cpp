// The audio bridge: walks `args.audio` once per simulation step and starts, updates and stops
// the native sources its entries describe. Runs on the simulation thread only.
//
// Every Ruby call made here can raise (a Hash's default proc, a frozen Hash, a `to_s` or
// `volume` of the game's). The walk runs under ruby_protect, so a raise jumps straight back
// to audio_bridge_sync: nothing on the way holds a C++ object with a destructor, and the lists
// below are kept so that a walk cut short leaves every source either listed or stopped.
#include "audio/bridge.h"
#include <cstddef>
#include <cstring>
#include <SDL.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include "audio/sources.h"
#include "host/cptr.h"
#include "host/log.h"
#include "host/ruby_call.h"

struct audio_bridge_keys {
    mrb_sym input, path, x, y, z, gain, pitch, looping, paused, playtime, cptr, length, playlength,
        original_playtime, global_queued_at, audio, volume, call;
};

// The interpreter the streamed sources' generator calls into (set while a walk runs).
static mrb_state *bridge_mrb = nullptr;
static bool bridge_busy = false;
// Sources not yet visited in this walk (the previous playlist), sources to stop at the end of
// the walk, and a source just started whose handle is not yet stored in its entry.
static audio_source *bridge_old_playlist = nullptr;
static audio_source *bridge_stop_list = nullptr;
static audio_source *bridge_pending_new = nullptr;

struct audio_bridge_walk {
    mrb_value runtime;
    int32_t global_tick;
    audio_bridge_keys k;
};

static void audio_bridge_intern_keys(mrb_state *mrb, audio_bridge_keys *k)
{
    k->input = mrb_intern_lit(mrb, "input");
    k->path = mrb_intern_lit(mrb, "path");
    k->x = mrb_intern_lit(mrb, "x");
    k->y = mrb_intern_lit(mrb, "y");
    k->z = mrb_intern_lit(mrb, "z");
    k->gain = mrb_intern_lit(mrb, "gain");
    k->pitch = mrb_intern_lit(mrb, "pitch");
    k->looping = mrb_intern_lit(mrb, "looping");
    k->paused = mrb_intern_lit(mrb, "paused");
    k->playtime = mrb_intern_lit(mrb, "playtime");
    k->cptr = mrb_intern_lit(mrb, "cptr");
    k->length = mrb_intern_lit(mrb, "length");
    k->playlength = mrb_intern_lit(mrb, "playlength");
    k->original_playtime = mrb_intern_lit(mrb, "original_playtime");
    k->global_queued_at = mrb_intern_lit(mrb, "global_queued_at");
    k->audio = mrb_intern_lit(mrb, "audio");
    k->volume = mrb_intern_lit(mrb, "volume");
    k->call = mrb_intern_lit(mrb, "call");
}

// ---------------------------------------------------------------------------------------------
// Lists

static void audio_list_unlink(audio_source **head, audio_source *s)
{
    if (s->prev) s->prev->next = s->next;
    if (s->next) s->next->prev = s->prev;
    if (*head == s) *head = s->next;
    s->prev = s->next = nullptr;
}

static void audio_list_push(audio_source **head, audio_source *s)
{
    s->prev = nullptr;
    s->next = *head;
    if (*head) (*head)->prev = s;
    *head = s;
}

static bool audio_list_contains(const audio_source *head, const audio_source *s)
{
    for (; head; head = head->next) {
        if (head == s) return true;
    }
    return false;
}

// Stopping goes through the playlist, where audio_stop_source unlinks the record.
static void audio_list_stop_all(audio_source **head)
{
    while (*head) {
        audio_source *s = *head;
        audio_list_unlink(head, s);
        audio_list_push(&audio_playlist, s);
        audio_stop_source(s);
    }
}

// ---------------------------------------------------------------------------------------------
// Reading game values

static mrb_value hget(mrb_state *mrb, mrb_value hash, mrb_sym key)
{
    return mrb_hash_get(mrb, hash, mrb_symbol_value(key));
}

static void hset(mrb_state *mrb, mrb_value hash, mrb_sym key, mrb_value value)
{
    mrb_hash_set(mrb, hash, mrb_symbol_value(key), value);
}

static void hdel(mrb_state *mrb, mrb_value hash, mrb_sym key)
{
    mrb_hash_delete_key(mrb, hash, mrb_symbol_value(key));
}

// Integer or Float as it converts; nil gives `nil_value`; anything else (false, true, ...) 0.
static float audio_value_to_float(mrb_value v, float nil_value)
{
    if (mrb_nil_p(v)) return nil_value;
    if (mrb_float_p(v)) return (float)mrb_float(v);
    if (mrb_integer_p(v)) return (float)mrb_integer(v);
    return 0.0f;
}

static int64_t audio_value_to_int(mrb_value v)
{
    if (mrb_integer_p(v)) return (int64_t)mrb_integer(v);
    if (mrb_float_p(v)) {
        mrb_float f = mrb_float(v);
        if (f >= -2147483648.0 && f <= 2147483647.0) return (int64_t)f;
    }
    return 0;
}

// The callable of a streamed entry: element 2 of `input` (or of `path` without `input`).
static mrb_value audio_entry_callable(mrb_state *mrb, mrb_value entry, const audio_bridge_keys *k)
{
    mrb_value input = hget(mrb, entry, k->input);
    if (mrb_nil_p(input)) input = hget(mrb, entry, k->path);
    if (!mrb_array_p(input) || RARRAY_LEN(input) < 3) return mrb_nil_value();
    return RARRAY_PTR(input)[2];
}

static void audio_read_params(mrb_state *mrb, mrb_value entry, audio_source *src, const audio_bridge_keys *k)
{
    src->x = audio_value_to_float(hget(mrb, entry, k->x), 0.0f);
    src->y = audio_value_to_float(hget(mrb, entry, k->y), 0.0f);
    src->z = audio_value_to_float(hget(mrb, entry, k->z), 0.0f);
    src->requested_position = audio_value_to_float(hget(mrb, entry, k->playtime), 0.0f);
    src->gain = audio_value_to_float(hget(mrb, entry, k->gain), 1.0f);
    src->pitch = audio_value_to_float(hget(mrb, entry, k->pitch), 1.0f);
    src->looping = mrb_test(hget(mrb, entry, k->looping)) ? 1 : 0;
    src->paused = mrb_test(hget(mrb, entry, k->paused)) ? 1 : 0;
    if (src->kind == AUDIO_SOURCE_DYNAMIC) src->callable = audio_entry_callable(mrb, entry, k);
}

// Samples of a Ruby Array as f32, cut to whole frames. Non-numbers count as silence.
static float *audio_copy_samples(mrb_value ary, int32_t channels, uint32_t *count_out)
{
    mrb_int len = RARRAY_LEN(ary);
    if (channels == 2) len -= len % 2;
    if (len < 0 || (uint64_t)len > UINT32_MAX / sizeof(float)) return nullptr;
    float *samples = (float *)SDL_malloc((size_t)(len ? len : 1) * sizeof(float));
    if (!samples) return nullptr;
    const mrb_value *elems = RARRAY_PTR(ary);
    for (mrb_int i = 0; i < len; i++) samples[i] = audio_value_to_float(elems[i], 0.0f);
    *count_out = (uint32_t)len;
    return samples;
}

// Calls the callable; runs under its own protection so that a raising generator ends its
// stream instead of jumping through the OpenAL code that asked for samples.
static mrb_value audio_call_generator(mrb_state *mrb, void *userdata)
{
    mrb_value callable = *(mrb_value *)userdata;
    if (!mrb_respond_to(mrb, callable, mrb_intern_lit(mrb, "call"))) return mrb_nil_value();
    return mrb_funcall_argv(mrb, callable, mrb_intern_lit(mrb, "call"), 0, nullptr);
}

float *audio_procedural_callback(void *userdata, uint32_t *count)
{
    mrb_state *mrb = bridge_mrb;
    if (!mrb || !userdata) return nullptr;
    // userdata is the callable field of an audio_source record, which tells the channel count.
    const audio_source *src = (const audio_source *)((char *)userdata - offsetof(audio_source, callable));
    int ai = mrb_gc_arena_save(mrb);
    bool raised = false;
    mrb_value result = ruby_protect(mrb, "the generator of a streamed sound", audio_call_generator, userdata, nullptr, &raised);
    float *samples = nullptr;
    if (!raised && mrb_array_p(result)) samples = audio_copy_samples(result, src->channels, count);
    mrb_gc_arena_restore(mrb, ai);
    return samples;
}

// ---------------------------------------------------------------------------------------------
// The walk

static float audio_master_volume(mrb_state *mrb, mrb_value audio, const audio_bridge_keys *k)
{
    if (!mrb_respond_to(mrb, audio, k->volume)) return 1.0f;
    mrb_value v = mrb_funcall_argv(mrb, audio, k->volume, 0, nullptr);
    if (mrb_float_p(v)) return (float)mrb_float(v);
    if (mrb_integer_p(v)) return (float)mrb_integer(v);
    return 1.0f;
}

static mrb_value audio_runtime_audio(mrb_state *mrb, mrb_value runtime, const audio_bridge_keys *k)
{
    return mrb_funcall_argv(mrb, runtime, k->audio, 0, nullptr);
}

// Builds a source description from a new entry's `input` and starts it. Returns the playing
// source, or nullptr when the entry cannot be played, or cannot be played yet: its file is
// still being decoded (`*waiting` is then set).
static audio_source *audio_start_entry(mrb_state *mrb, mrb_value entry, mrb_value input, float volume, const audio_bridge_keys *k,
                                       bool *waiting)
{
    audio_source desc;
    memset(&desc, 0, sizeof(desc));
    desc.callable = mrb_nil_value();
    bool is_array = mrb_array_p(input);
    if (!is_array) desc.kind = AUDIO_SOURCE_FILE;
    else desc.kind = mrb_array_p(RARRAY_PTR(input)[2]) ? AUDIO_SOURCE_STATIC : AUDIO_SOURCE_DYNAMIC;
    // Everything that can raise comes before the allocations below.
    audio_read_params(mrb, entry, &desc, k);
    mrb_value text = is_array || mrb_string_p(input) ? input : mrb_obj_as_string(mrb, input);
    char *path = nullptr;
    float *samples = nullptr;
    if (desc.kind == AUDIO_SOURCE_FILE) {
        path = (char *)SDL_malloc((size_t)RSTRING_LEN(text) + 1);
        if (!path) return nullptr;
        memcpy(path, RSTRING_PTR(text), (size_t)RSTRING_LEN(text));
        path[RSTRING_LEN(text)] = '\0';
        desc.data.path = path;
        audio_file_status status = audio_prepare_file(path);
        if (status != AUDIO_FILE_READY) {
            *waiting = status == AUDIO_FILE_PENDING;
            SDL_free(path);
            return nullptr;
        }
    } else {
        const mrb_value *elems = RARRAY_PTR(input);
        int64_t channels = audio_value_to_int(elems[0]);
        int64_t rate = audio_value_to_int(elems[1]);
        desc.channels = channels == 1 || channels == 2 ? (int32_t)channels : 0;
        desc.sample_rate = rate > 0 && rate <= INT32_MAX ? (uint32_t)rate : 0;
        if (desc.kind == AUDIO_SOURCE_STATIC) {
            uint32_t count = 0;
            samples = audio_copy_samples(elems[2], desc.channels, &count);
            if (!samples) return nullptr;
            desc.data.samples = samples;
            desc.extra.stat.sample_count = count;
        } else {
            desc.data.generator = audio_procedural_callback;
            // The first two buffers are filled while starting, before the new record exists.
            desc.extra.userdata = &desc.callable;
        }
    }
    audio_source *src = audio_play_source(&desc, volume);
    SDL_free(samples);
    SDL_free(path);
    if (src && src->kind == AUDIO_SOURCE_DYNAMIC) src->extra.userdata = &src->callable;
    return src;
}

// The source an entry's `cptr` names, when it is one of the sources still to visit.
static audio_source *audio_entry_source(mrb_state *mrb, mrb_value cptr)
{
    audio_source *src = (audio_source *)cptr_get(mrb, cptr);
    return audio_list_contains(bridge_old_playlist, src) ? src : nullptr;
}

// Steps 2.1-2.4 for one key.
static void audio_sync_entry(mrb_state *mrb, mrb_value audio, mrb_value key, float volume, audio_bridge_walk *w)
{
    const audio_bridge_keys *k = &w->k;
    mrb_value entry = mrb_hash_get(mrb, audio, key);
    if (!mrb_hash_p(entry)) {
        mrb_hash_delete_key(mrb, audio, key);
        return;
    }
    mrb_value cptr = hget(mrb, entry, k->cptr);
    audio_source *src = nullptr;
    if (mrb_nil_p(cptr)) {
        if (audio_source_refused()) {
            mrb_hash_delete_key(mrb, audio, key);
            return;
        }
        mrb_value playtime = hget(mrb, entry, k->playtime);
        if (mrb_nil_p(playtime)) playtime = mrb_float_value(mrb, 0.0);
        hset(mrb, entry, k->original_playtime, playtime);
        mrb_value input = hget(mrb, entry, k->input);
        bool playable = !mrb_nil_p(input);
        if (mrb_array_p(input)) {
            playable = RARRAY_LEN(input) >= 3 &&
                       (mrb_array_p(RARRAY_PTR(input)[2]) || mrb_respond_to(mrb, RARRAY_PTR(input)[2], k->call));
        }
        bool waiting = false;
        if (playable) src = audio_start_entry(mrb, entry, input, volume, k, &waiting);
        // An entry whose file is being decoded stays new, and is started by the first
        // synchronisation that finds the file decoded.
        if (waiting) return;
        if (!src) {
            mrb_hash_delete_key(mrb, audio, key);
            return;
        }
        // Until its handle is stored, the source is stopped if the walk is cut short.
        bridge_pending_new = src;
        hset(mrb, entry, k->cptr, cptr_new(mrb, src));
        bridge_pending_new = nullptr;
        hset(mrb, entry, k->length, mrb_float_value(mrb, src->length));
        hset(mrb, entry, k->playlength, mrb_float_value(mrb, src->length));
        // A new source is already at the head of the new playlist; leave it for the move below.
        audio_list_unlink(&audio_playlist, src);
        audio_list_push(&bridge_old_playlist, src);
    } else {
        // A copied or forged handle, or one whose source is gone or was already visited
        // under another key, names no source: the entry is dropped.
        src = audio_entry_source(mrb, cptr);
        if (!src) {
            mrb_hash_delete_key(mrb, audio, key);
            return;
        }
        audio_read_params(mrb, entry, src, k);
        audio_update_source(src, volume);
    }
    hset(mrb, entry, k->playtime, mrb_float_value(mrb, src->applied_position));
    if (src->finished) {
        hdel(mrb, entry, k->cptr);
        hdel(mrb, entry, k->global_queued_at);
        hdel(mrb, entry, k->original_playtime);
        if (!src->looping) mrb_hash_delete_key(mrb, audio, key);
        audio_list_unlink(&bridge_old_playlist, src);
        audio_list_push(&bridge_stop_list, src);
        return;
    }
    audio_list_unlink(&bridge_old_playlist, src);
    audio_list_push(&audio_playlist, src);
}

// Step 4: entries that started in this step learn when and from where. An entry waiting for its
// file (no source, but the `original_playtime` every new entry gets; a finished entry loses it)
// learns it in the step it starts.
static void audio_mark_queued(mrb_state *mrb, mrb_value audio, mrb_value key, audio_bridge_walk *w)
{
    const audio_bridge_keys *k = &w->k;
    mrb_value entry = mrb_hash_get(mrb, audio, key);
    if (!mrb_hash_p(entry) || !mrb_nil_p(hget(mrb, entry, k->global_queued_at))) return;
    if (mrb_nil_p(hget(mrb, entry, k->cptr)) && !mrb_nil_p(hget(mrb, entry, k->original_playtime))) return;
    hset(mrb, entry, k->global_queued_at, mrb_int_value(mrb, w->global_tick));
    hset(mrb, entry, k->playtime, hget(mrb, entry, k->original_playtime));
    audio_source *src = (audio_source *)cptr_get(mrb, hget(mrb, entry, k->cptr));
    if (src && audio_source_in_playlist(src)) audio_read_params(mrb, entry, src, k);
}

static mrb_value audio_bridge_walk_body(mrb_state *mrb, void *userdata)
{
    audio_bridge_walk *w = (audio_bridge_walk *)userdata;
    mrb_value audio = audio_runtime_audio(mrb, w->runtime, &w->k);
    if (!mrb_hash_p(audio)) return mrb_nil_value();   // no entries: everything stops
    mrb_value keys = mrb_hash_keys(mrb, audio);
    float volume = audio_master_volume(mrb, audio, &w->k);
    int ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        audio_sync_entry(mrb, audio, RARRAY_PTR(keys)[i], volume, w);
        mrb_gc_arena_restore(mrb, ai);
    }
    audio = audio_runtime_audio(mrb, w->runtime, &w->k);
    if (!mrb_hash_p(audio)) return mrb_nil_value();
    ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < RARRAY_LEN(keys); i++) {
        audio_mark_queued(mrb, audio, RARRAY_PTR(keys)[i], w);
        mrb_gc_arena_restore(mrb, ai);
    }
    return mrb_nil_value();
}

void audio_bridge_sync(mrb_state *mrb, mrb_value runtime, int32_t global_tick)
{
    if (!mrb || bridge_busy) return;
    bridge_busy = true;
    audio_collect_decodes();
    bridge_mrb = mrb;
    bridge_old_playlist = audio_playlist;
    audio_playlist = nullptr;
    bridge_stop_list = nullptr;
    bridge_pending_new = nullptr;
    audio_bridge_walk w;
    w.runtime = runtime;
    w.global_tick = global_tick;
    audio_bridge_intern_keys(mrb, &w.k);
    int ai = mrb_gc_arena_save(mrb);
    bool raised = false;
    ruby_protect(mrb, "audio_sync_simulation_state", audio_bridge_walk_body, &w, nullptr, &raised);
    if (raised) {
        // Entries not reached keep their sources for the next synchronisation.
        while (bridge_old_playlist) {
            audio_source *s = bridge_old_playlist;
            audio_list_unlink(&bridge_old_playlist, s);
            audio_list_push(&audio_playlist, s);
        }
        if (bridge_pending_new) {
            audio_list_unlink(&audio_playlist, bridge_pending_new);
            audio_list_push(&bridge_stop_list, bridge_pending_new);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    audio_list_stop_all(&bridge_stop_list);
    audio_list_stop_all(&bridge_old_playlist);
    audio_report_dropped_sources();
    bridge_pending_new = nullptr;
    bridge_mrb = nullptr;
    bridge_busy = false;
    audio_step_done();
}
