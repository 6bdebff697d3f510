// The composition root: VM boot (with every module's natives from the natives table), and the
// fixed 60 Hz simulation thread whose step calls into each module in turn. Only app/main calls
// it.
#include "app/simulation.h"

#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/hash.h>
#include <mruby/irep.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "app/natives_table.h"
#include "audio/bridge.h"
#include "devservices/httpclient.h"
#include "devservices/httpserver.h"
#include "draw/scene_builder.h"
#include "geometry/geometry_natives.h"
#include "host/crash.h"
#include "host/cvar.h"
#include "host/game.h"
#include "host/host_natives.h"
#include "host/log.h"
#include "host/metadata.h"
#include "host/ruby_call.h"
#include "host/stuck_tick.h"
#include "host/symbols.h"
#include "host/util.h"
#include "input/events.h"
#include "render/frame.h"
#include "render/game_shaders.h"

// The Ruby runtime as mruby bytecode, loaded into a fresh interpreter by each game_boot. No length
// goes with it: mrb_load_irep reads the size from the image's own header.
extern "C" const uint8_t main_ruby[];
// The runtime's files in the order main_ruby was compiled from them (quill/load_order.txt),
// ended by a null.
extern "C" const char *const quill_runtime_files[];

static bool game_gc_stress;  // LOOM_GC_STRESS: collect aggressively (test hook)

// Percentages that name the atlas keys. A scale's position here is also its index in an entry's
// texture_path and scale_enum, so reordering the list changes what those slots mean.
static const int hd_atlas_scales[8] = {100, 125, 150, 175, 200, 250, 300, 400};

// The results line up with SDL_ScaleMode (0 nearest, 1 linear, 2 best). 1 and 2 both give linear,
// 3 gives best, and anything else, negative values included, falls back to nearest.
int32_t scale_quality_to_texture_scale_mode(int32_t scale_quality)
{
    if (scale_quality == 1 || scale_quality == 2) return 1;
    if (scale_quality == 3) return 2;
    return 0;
}

// The first int holds the place of the scene's time: simulation_step overwrites the start of the
// stream's data with it, so nothing may be packed before this header. A scene queued without that
// step, such as the boot scene, keeps time 0.
void scene_write_header(ThreadStream *scene)
{
    threadstream_pack_int(scene, 0);
    threadstream_pack_int(scene, 1);
}

// Takes the scene over in every case, by queueing or by freeing it, so the caller must not touch
// it afterwards. Null is accepted because the allocation of a boot scene may have failed.
void game_queue_or_recycle_scene(render_context *ctx, ThreadStream *scene)
{
    if (!scene) return;
    if (scene->error || !ctx) {
        threadstream_free(scene);
        return;
    }
    threadstreamqueue_putitem(ctx->scene_queue, scene);
}

static struct RClass *class_path_get(mrb_state *mrb, const char *outer, const char *inner);
static void simulation_read_logs(mrb_state *mrb, const log_entry *list);

// ---- cvars in Ruby ----------------------------------------------------------------------

static void cvar_mirror_to_ruby(void *userdata, const char *name, const char *description, cvar_type type)
{
    game *g = (game *)userdata;
    mrb_state *mrb = g ? g->mrb : nullptr;
    const char *type_name = cvar_type_name(type);
    if (!mrb || !type_name) return;
    // This runs outside a Ruby method call, where nothing else trims the GC arena: each way out
    // from here has to restore the index, or the temporary strings stay rooted.
    int ai = mrb_gc_arena_save(mrb);
    mrb_value cvars = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$cvars"));
    struct RClass *klass = class_path_get(mrb, "LoomCvar", nullptr);
    if (!klass || !mrb_hash_p(cvars)) {
        mrb_gc_arena_restore(mrb, ai);
        return;
    }
    mrb_value args[3] = {mrb_str_new_cstr(mrb, name), mrb_str_new_cstr(mrb, description ? description : ""),
                         mrb_str_new_cstr(mrb, type_name)};
    mrb_value entry = ruby_call(mrb, mrb_obj_value(klass), mrb_intern_lit(mrb, "new"), 3, args);
    // The name is the key, so mirroring the same cvar a second time replaces its entry instead of
    // adding another. A nil result is not stored.
    if (!mrb_nil_p(entry)) mrb_hash_set(mrb, cvars, args[0], entry);
    mrb_gc_arena_restore(mrb, ai);
}

// The hook goes in before the walk, so a cvar registered from here on is mirrored as well. One
// that is seen by both the hook and the walk ends up as a single entry in $cvars.
static void cvar_mirror_all(game *g)
{
    cvar_set_register_hook(cvar_mirror_to_ruby, g);
    for (cvar *c = cvar_list_head(); c; c = c->next) cvar_mirror_to_ruby(g, c->name, c->description, c->type);
}

// ---- HD texture atlas map ---------------------------------------------------------------

static char *ruby_string_copy(mrb_state *mrb, mrb_value v)
{
    // Anything but a String, such as the nil of an absent atlas key, becomes a null pointer. The
    // caller owns a non-null copy, which comes from SDL_malloc.
    if (!mrb_string_p(v)) return nullptr;
    char *copy = (char *)SDL_malloc((size_t)RSTRING_LEN(v) + 1);
    if (!copy) return nullptr;
    SDL_memcpy(copy, RSTRING_PTR(v), (size_t)RSTRING_LEN(v));
    copy[RSTRING_LEN(v)] = 0;
    return copy;
}

static void hd_atlas_build(mrb_state *mrb, mrb_value runtime)
{
    // Emptied before any test, so a reboot with HD turned off, or with no usable atlas, does not
    // keep the previous game's entries.
    hd_atlas_reset();
    if (!cvar_game_metadata_hd) return;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value dir = mrb_str_new_cstr(mrb, cvar_game_metadata_sprites_directory ? cvar_game_metadata_sprites_directory : "sprites");
    mrb_value atlas = ruby_call(mrb, runtime, mrb_intern_lit(mrb, "get_texture_atlas"), 1, &dir);
    if (!mrb_hash_p(atlas)) {
        mrb_gc_arena_restore(mrb, ai);
        return;
    }
    // As an array of [key, value] pairs the Hash can be walked by index from C. If to_a fails to
    // give an array, the loop condition ends the walk at once.
    mrb_value pairs = ruby_call(mrb, atlas, mrb_intern_lit(mrb, "to_a"), 0, nullptr);
    for (mrb_int i = 0; mrb_array_p(pairs) && i < RARRAY_LEN(pairs); i++) {
        mrb_value pair = mrb_ary_ref(mrb, pairs, i);
        if (!mrb_array_p(pair) || RARRAY_LEN(pair) < 2) continue;
        mrb_value key = mrb_ary_ref(mrb, pair, 0);
        mrb_value entry = mrb_ary_ref(mrb, pair, 1);
        if (!mrb_string_p(key) || !mrb_hash_p(entry)) continue;
        hd_atlas_entry e = {};
        e.key = ruby_string_copy(mrb, key);
        // For s = 2 the scale is 150, and the symbols looked up are :texture_150 and
        // :texture_150_scale_enum. A missing path stays null, and a missing or non-integer scale
        // becomes 100.
        for (int s = 0; s < 8; s++) {
            char name[48];
            SDL_snprintf(name, sizeof name, "texture_%d", hd_atlas_scales[s]);
            e.texture_path[s] = ruby_string_copy(mrb, mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_cstr(mrb, name))));
            SDL_snprintf(name, sizeof name, "texture_%d_scale_enum", hd_atlas_scales[s]);
            mrb_value scale = mrb_hash_get(mrb, entry, mrb_symbol_value(mrb_intern_cstr(mrb, name)));
            e.scale_enum[s] = mrb_integer_p(scale) ? (int32_t)mrb_integer(scale) : 100;
        }
        hd_atlas_put(&e);
        // A Hash default proc that raised left its exception behind: log it and clear it.
        ruby_report_pending(mrb, "reading the HD texture atlas");
    }
    mrb_gc_arena_restore(mrb, ai);
}

// ---- boot -------------------------------------------------------------------------------

// Looks up a class or module without raising: a raise outside a Ruby frame would abort.
static struct RClass *class_path_get(mrb_state *mrb, const char *outer, const char *inner)
{
    mrb_sym outer_sym = mrb_intern_cstr(mrb, outer);
    // Tested first because mrb_const_get raises on an unknown name. The _at form looks in the
    // given object alone, so asking for Loom::Runtime cannot be answered by a top-level Runtime.
    if (!mrb_const_defined_at(mrb, mrb_obj_value(mrb->object_class), outer_sym)) return nullptr;
    mrb_value v = mrb_const_get(mrb, mrb_obj_value(mrb->object_class), outer_sym);
    if (!(mrb_class_p(v) || mrb_module_p(v))) return nullptr;
    // Without an inner name the outer class or module is itself the answer: ("LoomRuntime",
    // nullptr) gives LoomRuntime, while ("Loom", "OpenEntity") gives Loom::OpenEntity.
    if (!inner) return mrb_class_ptr(v);
    mrb_sym inner_sym = mrb_intern_cstr(mrb, inner);
    if (!mrb_const_defined_at(mrb, v, inner_sym)) return nullptr;
    v = mrb_const_get(mrb, v, inner_sym);
    if (!(mrb_class_p(v) || mrb_module_p(v))) return nullptr;
    return mrb_class_ptr(v);
}

// Hot reload polls the runtime's own files in development mode: the very list the image was
// compiled from, as Loom::Runtime::Hotload::RUNTIME_SOURCE_FILES.
static void game_define_runtime_files(mrb_state *mrb)
{
    int ai = mrb_gc_arena_save(mrb);
    struct RClass *runtime = class_path_get(mrb, "Loom", "Runtime");
    mrb_sym hotload = mrb_intern_lit(mrb, "Hotload");
    // Either module may be absent, for instance after the runtime image failed to load. The
    // constant is then left undefined and boot goes on.
    if (runtime && mrb_const_defined_at(mrb, mrb_obj_value(runtime), hotload)) {
        mrb_value module = mrb_const_get(mrb, mrb_obj_value(runtime), hotload);
        if (mrb_module_p(module)) {
            mrb_value files = mrb_ary_new(mrb);
            for (const char *const *f = quill_runtime_files; *f; f++) mrb_ary_push(mrb, files, mrb_str_new_cstr(mrb, *f));
            // The constant is what keeps the array alive once the arena is restored below.
            mrb_define_const(mrb, mrb_class_ptr(module), "RUNTIME_SOURCE_FILES", files);
        }
    }
    mrb_gc_arena_restore(mrb, ai);
}

// Runs after the image has defined its classes and before natives_install, which reads
// class_runtime from the game. A class that is not found is cached as null.
static void game_pre_init(game *g, const char *argv0, const char *argv_joined)
{
    mrb_state *mrb = g->mrb;
    sym___sdl_tick__ = mrb_intern_lit(mrb, "__sdl_tick__");
    SDL_memset(g->key_states, 0, sizeof g->key_states);
    g->argv = mrb_str_new_cstr(mrb, argv_joined ? argv_joined : "");
    g->binary_path = mrb_str_new_cstr(mrb, argv0 ? argv0 : "");
    // These two strings are held by a C struct the collector does not scan. Without registration
    // they could be freed before game_init passes them to the runtime.
    mrb_gc_register(mrb, g->argv);
    mrb_gc_register(mrb, g->binary_path);
    g->class_runtime = class_path_get(mrb, "LoomRuntime", nullptr);
    g->module_attr_sprite = class_path_get(mrb, "AttrSprite", nullptr);
    g->class_top_level_outputs = class_path_get(mrb, "LoomTopLevelOutputs", nullptr);
    g->class_open_entity = class_path_get(mrb, "Loom", "OpenEntity");
    g->class_strict_entity = class_path_get(mrb, "Loom", "StrictEntity");
    if (mrb->exc) ruby_report_pending(mrb, "caching the runtime classes");
}

static const char *platform_name()
{
    // SDL_GetHintBoolean also looks at the environment variable of the same name, so SteamDeck=1
    // in the environment is enough.
    if (SDL_GetHintBoolean("SteamDeck", SDL_FALSE)) return "Steam Deck";
    const char *name = SDL_GetPlatform();
    // SDL has used both spellings for this platform; the runtime gets to see just one of them.
    return SDL_strcmp(name, "macOS") == 0 ? "Mac OS X" : name;
}

static void game_init(game *g, int orientation_w, int orientation_h, bool landscape, bool a11y_enabled, bool origin_center)
{
    mrb_state *mrb = g->mrb;
    SDL_memset(g->gamepads, 0, sizeof g->gamepads);
    const char *steam_tenfoot = SDL_getenv("SteamTenfoot");
    g->deployment = cvar_game_metadata_deployment;
    if (!g->class_runtime) {
        log_error("Engine", "The runtime class LoomRuntime is missing; the game cannot run.");
        return;
    }
    // Positional arguments of LoomRuntime.new: their order and the count of 13 passed below must
    // change together with the Ruby constructor.
    mrb_value args[13] = {
        mrb_str_new_cstr(mrb, platform_name()),
        mrb_bool_value(cvar_game_metadata_deployment != 0),
        mrb_int_value(mrb, cvar_game_metadata_vrmode),
        mrb_int_value(mrb, orientation_w),
        mrb_int_value(mrb, orientation_h),
        g->argv,
        g->binary_path,
        mrb_float_value(mrb, -43.0),
        mrb_symbol_value(mrb_intern_cstr(mrb, landscape ? "landscape" : "portrait")),
        mrb_bool_value(cvar_game_metadata_remote_hotload != 0),
        mrb_bool_value(a11y_enabled),
        mrb_bool_value(origin_center),
        mrb_bool_value(steam_tenfoot && SDL_strcmp(steam_tenfoot, "1") == 0),
    };
    g->runtime = ruby_call(mrb, mrb_obj_value(g->class_runtime), mrb_intern_lit(mrb, "new"), 13, args);
    mrb_gc_register(mrb, g->runtime);
    if (mrb_nil_p(g->runtime)) {
        log_error("Engine", "The runtime could not be created; the game cannot run.");
        return;
    }
    g->ffi_draw = ruby_call(mrb, g->runtime, mrb_intern_lit(mrb, "ffi_draw"), 0, nullptr);
    mrb_gc_register(mrb, g->ffi_draw);
    // Reached only with a runtime in place. After either early return above no hook is installed,
    // so later cvar registrations do not call into this interpreter.
    cvar_mirror_all(g);
}

static int app_lifecycle_watch_added;

// Serves both the first boot and a reboot, so whatever belongs to an interpreter (classes,
// symbols, natives, registered values) is set up again here. base_dir and game_dir must not be the
// game's own copies, because those are freed before the arguments are duplicated.
void game_boot(render_context *ctx, const char *argv0, const char *argv_joined, const char *game_dir, const char *base_dir)
{
    game *g = &current_game;
    if (g->mrb) {
        // The cvar hook and the stuck-tick watch both refer to the interpreter, so they are
        // detached before mrb_close frees it.
        cvar_set_register_hook(nullptr, nullptr);
        stuck_tick_set_interpreter(nullptr);
        mrb_close(g->mrb);
        g->mrb = nullptr;
    }
    // The old values point into a heap that is gone. Nil also tells simulation_read_logs and
    // simulation_step that there is no runtime to call yet.
    g->runtime = mrb_nil_value();
    g->ffi_draw = mrb_nil_value();
    g->mrb = mrb_open();
    stuck_tick_set_interpreter(g->mrb);
    if (!g->mrb) {
        // Without an interpreter nothing can run; the loop still draws and quits normally.
        log_error("Engine", "Couldn't create the Ruby interpreter; the game cannot run.");
        return;
    }
    mrb_state *mrb = g->mrb;
    game_gc_stress = SDL_getenv("LOOM_GC_STRESS") != nullptr;
    if (game_gc_stress) {
        // Start a new collection cycle as soon as one ends, and run it in large steps.
        mrb->gc.interval_ratio = 10;
        mrb->gc.step_ratio = 1000;
    }
    // The engine's own generator replaces the interpreter's Random before anything runs.
    random_install(mrb);
    SDL_free(g->base_dir);
    SDL_free(g->game_dir);
    g->base_dir = base_dir ? SDL_strdup(base_dir) : nullptr;
    g->game_dir = game_dir ? SDL_strdup(game_dir) : nullptr;

    // Loading also runs the image's top-level code, which defines the runtime's classes. A failure
    // is logged and boot continues: class_runtime is then looked up as usual, and game_init gives
    // up if it is null.
    mrb_load_irep(mrb, main_ruby);
    if (ruby_report_pending(mrb, "loading the runtime image"))
        log_error("Engine", "The engine's Ruby runtime failed to load; the game cannot run.");
    game_define_runtime_files(mrb);

    game_pre_init(g, argv0, argv_joined);
    events_init(mrb);
    natives_install(g, game_dir, base_dir, mrb, ctx);
    // From here the log can be read into Ruby, but simulation_read_logs drops out while the
    // runtime is still nil, that is until game_init has created it.
    log_set_step_reader(simulation_read_logs);
    current_clock.perf_counts_per_ms = (int64_t)(SDL_GetPerformanceFrequency() / 1000);
    if (ctx) draw_shader_init(ctx);
    if (ctx) {
        ctx->default_texture_scale_mode = scale_quality_to_texture_scale_mode(cvar_game_metadata_sdl2_scale_quality);
        // Borrowed from the game, which freed its previous string earlier in this boot, so the
        // pointer has to be set anew each time.
        ctx->game_dir = g->game_dir;
        ctx->size_events_enabled = 0;
    }
    if (!app_lifecycle_watch_added) {
        // The watch only sets flags; adding it once is enough for every boot.
        SDL_AddEventWatch(app_lifecycle_event_watch, nullptr);
        app_lifecycle_watch_added = 1;
    }

    // Symbol numbers belong to one interpreter, so the cached ones are interned again after each
    // mrb_open. This comes before game_init, whose calls into Ruby may already need them.
    symbols_intern_engine(mrb);

    if (ctx) {
        game_init(g, ctx->logical_w, ctx->logical_h, ctx->landscape, ctx->a11y_enabled, ctx->origin_center);
    } else {
        bool center = cvar_game_metadata_origin && SDL_strcmp(cvar_game_metadata_origin, "center") == 0;
        // With no window to ask, the runtime is told a 1280 by 720 landscape screen with
        // accessibility off; the origin comes straight from the cvar.
        game_init(g, 1280, 720, true, false, center);
    }
    // Comes last because the runtime object itself is asked for the atlas.
    hd_atlas_build(mrb, g->runtime);
}

// ---- simulation thread ------------------------------------------------------------------

int app_lifecycle_event_watch(void *userdata, SDL_Event *event)
{
    // SDL may call a watch on whichever thread adds the event, so the flags are atomics and no
    // Ruby is called here. Each event sets one flag and clears the other, which keeps a stale wake
    // from surviving a new sleep. SDL ignores what a watch returns.
    if (event->type == SDL_APP_WILLENTERBACKGROUND) {
        current_clock.sleep_occurred.store(1);
        current_clock.wake_occurred.store(0);
    } else if (event->type == SDL_APP_DIDENTERFOREGROUND) {
        current_clock.sleep_occurred.store(0);
        current_clock.wake_occurred.store(1);
    }
    return 1;
}

static bool ruby_truthy(mrb_value v)
{
    // Ruby's rule, not C's: 0 and the empty string count as true.
    return !mrb_nil_p(v) && !mrb_false_p(v);
}

static int32_t ruby_int32(mrb_value v)
{
    // Keeps the low 32 bits, so a count past the range wraps: 4294967301 becomes 5. A nil or any
    // other non-integer gives 0.
    if (mrb_integer_p(v)) return (int32_t)(uint32_t)mrb_integer(v);
    return 0;
}

// Uses up the step's scene. The old runtime gets quit, then quit! once the controllers are closed;
// after the boot the new one is told what it missed: controllers, focus, window size and the last
// mouse position.
static void simulation_reboot(render_context *ctx, ThreadStream *scene)
{
    game *g = &current_game;
    mrb_state *mrb = g->mrb;
    game_call_runtime(mrb_intern_lit(mrb, "quit"), 0, nullptr);
    events_close_game_controllers(g);
    game_call_runtime(sym_quit_bang, 0, nullptr);
    game_boot(ctx, g->startup_argv0, g->startup_argv_joined, g->startup_game_dir, g->startup_base_dir);
    events_open_connected_game_controllers(g);
    // game_boot closed the interpreter the old pointer named. The new one may be null if it could
    // not be created, hence the tests below.
    mrb = g->mrb;
    if (ctx && mrb && ctx->window) {
        uint32_t flags = SDL_GetWindowFlags(ctx->window);
        ctx->keyboard_focus = (flags & SDL_WINDOW_INPUT_FOCUS) ? 1 : 0;
        ctx->mouse_focus = (flags & SDL_WINDOW_MOUSE_FOCUS) ? 1 : 0;
        mrb_value kb = mrb_bool_value(ctx->keyboard_focus != 0);
        mrb_value mouse = mrb_bool_value(ctx->mouse_focus != 0);
        game_call_runtime(mrb_intern_lit(mrb, "window_keyboard_focus_changed"), 1, &kb);
        game_call_runtime(mrb_intern_lit(mrb, "window_mouse_focus_changed"), 1, &mouse);
    }
    events_refresh_last_motion(ctx);
    events_send_window_size_changed(ctx, g);
    if (mrb) {
        mrb_value motion[4] = {mrb_int_value(mrb, events_last_motion.x), mrb_int_value(mrb, events_last_motion.y),
                               mrb_int_value(mrb, events_last_motion.relative_x),
                               mrb_int_value(mrb, events_last_motion.relative_y)};
        game_call_runtime(mrb_intern_lit(mrb, "__reboot__"), 4, motion);
    }
    // Carries whatever was drawn while quitting and booting. Unlike a normal step's scene it is
    // queued with the header's time still 0.
    game_queue_or_recycle_scene(ctx, scene);
    current_scene_stream = nullptr;
}

// Every entry to the runtime's new_log_entry (the console's log).
static void simulation_read_logs(mrb_state *mrb, const log_entry *list)
{
    if (!mrb || mrb_nil_p(current_game.runtime)) return;
    for (const log_entry *e = list; e; e = e->next) {
        // Saved and restored for each entry, so a long backlog does not pile up in the arena. The
        // strings are copies, and Ruby keeps no pointer into the entry.
        int ai = mrb_gc_arena_save(mrb);
        mrb_value args[4] = {mrb_int_value(mrb, e->level), mrb_int_value(mrb, e->ticks),
                             mrb_str_new_cstr(mrb, e->subsystem ? e->subsystem : ""),
                             mrb_str_new_cstr(mrb, e->text ? e->text : "")};
        game_call_runtime(sym_new_log_entry, 4, args);
        mrb_gc_arena_restore(mrb, ai);
    }
}

static void simulation_deliver_logs(mrb_state *mrb)
{
    log_entry *list = log_detach_queue();
    if (!list) return;
    simulation_read_logs(mrb, list);
    log_publish_detached(list);
}

// The milliseconds handed to the runtime's tick. The runtime ignores a tick that comes less
// than 16 ms after the one it last took, so that catch-up steps after a stall do not tick the
// game faster than the clock. A step that wakes a little late (sleep granularity on a busy or
// virtual machine is often worse than a millisecond) would otherwise make the next, on-time
// step look early and lose a whole tick; so a step that is late by less than one period reports
// the time it was due, and only a real stall reports the clock as it is.
uint64_t simulation_tick_ms(uint64_t now_ms, uint64_t now_counter, uint64_t due_counter, uint64_t period, uint64_t counts_per_ms)
{
    // On time or early, the subtraction below would wrap round; a zero rate would divide by zero.
    if (now_counter <= due_counter || counts_per_ms == 0) return now_ms;
    uint64_t late = now_counter - due_counter;
    if (late >= period) return now_ms;
    // With 1,000,000 counts per ms and a period of 16,666,666, a step 3,400,000 counts late at
    // 1,003 ms reports 1,000. At 16,666,666 counts late or more it reports the clock unchanged.
    uint64_t late_ms = late / counts_per_ms;
    return now_ms >= late_ms ? now_ms - late_ms : 0;
}

// Once a second the runtime learns the measured tick and frame rates (current_fps).
static void simulation_report_rates(render_context *ctx, mrb_state *mrb, int32_t global_tick_count)
{
    // Static, so the measurement carries on across reboots; the simulation thread is its one user.
    static frame_rate_meter meter;
    double simulation_fps = 0, render_fps = 0;
    uint32_t frames = ctx->frame_count.load(std::memory_order_relaxed);
    if (!frame_rate_measure(&meter, SDL_GetTicks64(), frames, global_tick_count, &simulation_fps, &render_fps)) return;
    mrb_value rates[2] = {mrb_int_value(mrb, (mrb_int)SDL_lround(simulation_fps)), mrb_int_value(mrb, (mrb_int)SDL_lround(render_fps))};
    game_call_runtime(sym_current_fps, 2, rates);
}

// One simulation step. Returns false when the loop must end (quit, or no stream).
static bool simulation_step(render_context *ctx, uint64_t due_counter, uint64_t period)
{
    game *g = &current_game;
    ThreadStream *scene = threadstream_allocate();
    if (!scene) return false;
    scene_write_header(scene);
    // The draw natives the tick calls append to the step's scene.
    current_scene_stream = scene;
    mrb_state *mrb = g->mrb;
    if (!mrb) {
        // No interpreter: keep the window alive with empty scenes until the user quits.
        game_queue_or_recycle_scene(ctx, scene);
        current_scene_stream = nullptr;
        events_process(ctx, g);
        return g->key_states[0][ENGINE_KEY_QUIT] == 0;
    }
    int ai = mrb_gc_arena_save(mrb);
    // Asked before events are read, so a reboot takes the whole step. The return below skips the
    // arena restore on purpose: the saved index belongs to the interpreter that was just closed.
    if (ruby_truthy(game_call_runtime(sym_reboot_requested, 0, nullptr))) {
        simulation_reboot(ctx, scene);
        return true;
    }
    events_process(ctx, g);
    httpserver_step(mrb, g->runtime);
    // While size events are disabled the flag is left set, so a resize made in that time is
    // reported once they are enabled.
    if (ctx && ctx->size_events_enabled && ctx->size_changed) {
        events_send_window_size_changed(ctx, g);
        ctx->size_changed = 0;
    }
    // The exchange reads and clears the request in one go, so a change posted meanwhile is kept
    // for the next step. 0 means no change, 2 means on, and another value means off.
    int a11y = current_clock.a11y_changed.exchange(0);
    if (a11y && ctx) {
        ctx->a11y_enabled = a11y == 2;
        mrb_value on = mrb_bool_value(a11y == 2);
        game_call_runtime(mrb_intern_lit(mrb, "a11y_changed"), 1, &on);
    }
    mrb_gc_arena_restore(mrb, ai);
    // The clock is read after events and HTTP requests were handled, so the time they took counts
    // as lateness and is taken off again if it stays under one period.
    uint64_t tick_ms = simulation_tick_ms(SDL_GetTicks64(), SDL_GetPerformanceCounter(), due_counter, period,
                                          SDL_GetPerformanceFrequency() / 1000);
    mrb_value now = mrb_int_value(mrb, (mrb_int)tick_ms);
    game_call_runtime(sym___sdl_tick__, 1, &now);
    // Drops the tick's temporaries from the arena before the collector runs; while listed there
    // they would count as live.
    mrb_gc_arena_restore(mrb, ai);
    // LOOM_GC_STRESS (a test hook) collects everything every step, so a Ruby value the host
    // keeps without registering it is freed at once and the fault shows.
    if (game_gc_stress) mrb_full_gc(mrb);
    else mrb_incremental_gc(mrb);
    ai = mrb_gc_arena_save(mrb);
    if (!mrb_nil_p(g->runtime)) {
        // Still the count published by the previous step; this step's value is stored further
        // down.
        int32_t audio_tick = ctx ? ctx->global_tick_count.load(std::memory_order_relaxed) : 0;
        audio_bridge_sync(mrb, g->runtime, audio_tick);
    }
    // Follows the tick, so the scene shows what the game has just put out. An error in the stream
    // drops this one scene, not the step.
    draw_build_scene(g, scene);
    current_scene_stream = nullptr;
    if (scene->error) {
        threadstream_free(scene);
    } else {
        uint32_t ticks = (uint32_t)SDL_GetTicks64();
        // 0 means that no scene has been stamped yet. If the first is built at 5,000 ms its time
        // is 0, and one built at 5,017 ms gets 17. The stamp must be written before the scene is
        // queued, as the render thread may take it from then on.
        if (current_clock.first_scene_ticks == 0) current_clock.first_scene_ticks = ticks;
        *(int32_t *)scene->data = (int32_t)(ticks - current_clock.first_scene_ticks);
        if (ctx) threadstreamqueue_putitem(ctx->scene_queue, scene);
        else threadstream_free(scene);
    }
    http_tick(mrb);
    // Decided here but acted on at the return, so the last step still delivers its log entries and
    // publishes its tick counts.
    bool quit = ruby_truthy(game_call_runtime(sym_quit_requested_p, 0, nullptr)) ||
                g->key_states[0][ENGINE_KEY_QUIT] != 0;
    simulation_deliver_logs(mrb);
    mrb_gc_arena_restore(mrb, ai);
    int32_t tick_count = ruby_int32(game_call_runtime(sym___tick_count__, 0, nullptr));
    int32_t global_tick_count = ruby_int32(game_call_runtime(sym___global_tick_count__, 0, nullptr));
    if (ctx) {
        ctx->tick_count = tick_count;
        ctx->global_tick_count = global_tick_count;
        simulation_report_rates(ctx, mrb, global_tick_count);
    }
    mrb_gc_arena_restore(mrb, ai);
    return !quit;
}

int simulation_thread_main(void *data)
{
    render_context *ctx = (render_context *)data;
    crash_thread_stack();
    SDL_SetThreadPriority(SDL_THREAD_PRIORITY_TIME_CRITICAL);
    uint64_t freq = SDL_GetPerformanceFrequency();
    // At 1,000,000,000 counts per second this is 16,666,666, just under 16.7 ms.
    uint64_t period = freq / 60;
    uint64_t one_ms = freq / 1000;
    uint64_t deadline = SDL_GetPerformanceCounter();
    if (current_clock.quit.load()) {
        current_clock.quit.store(1);
        return 0;
    }
    for (;;) {
        // The deadline is the end of this step and the due time of the next. It advances by whole
        // periods and not from the current time, so delays do not add up; after a 100 ms stall
        // about six steps run back to back to catch up.
        deadline += period;
        // Published before the step runs, because the main thread judges by it: a step that never
        // returns publishes nothing new, which is how the stuck-tick notice and the quit deadline
        // detect it.
        sim_clock_publish(SDL_GetPerformanceCounter(), deadline, ctx ? ctx->global_tick_count.load() : -1);
        if (current_clock.first_iteration.exchange(0) == 1) SDL_Delay(1);
        // While the app is in the background the step is skipped, but the loop keeps its pace and
        // goes on publishing.
        if (current_clock.sleep_occurred.load() == 0 && !simulation_step(ctx, deadline - period, period)) break;
        // Time spent suspended would otherwise be made up with a burst of steps. A deadline 1 ms
        // in the past ends the wait below at once, and the next step is counted from there.
        if (current_clock.wake_occurred.exchange(0)) deadline = SDL_GetPerformanceCounter() - one_ms;
        for (;;) {
            uint64_t now = SDL_GetPerformanceCounter();
            // The difference is taken as signed because the deadline may already have passed.
            // Sleeping stops when less than 2 ms remain, since SDL_Delay(1) can overrun; the rest
            // is spent polling the counter.
            if ((int64_t)(deadline - now) >= (int64_t)(2 * one_ms)) {
                SDL_Delay(1);
                continue;
            }
            if ((int64_t)(deadline - now) <= 0) break;
        }
        if (current_clock.quit.load()) break;
    }
    // Lets engine_frame return true on the main thread, after which engine_finish joins this
    // thread and shuts down.
    current_clock.quit.store(1);
    return 0;
}
