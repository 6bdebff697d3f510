// The life of the process: start-up in a fixed order, the render loop on the main thread,
// and the ordered shutdown.
#include "app/main.h"

#include <malloc.h>
#include <physfs.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "audio/sources.h"
#include "devservices/httpclient.h"
#include "devservices/httpserver.h"
#include "host/crash.h"
#include "host/cvar.h"
#include "host/game.h"
#include "host/janitor.h"
#include "host/log.h"
#include "host/log_settings.h"
#include "host/metadata.h"
#include "host/physfs_rwops.h"
#include "app/simulation.h"
#include "host/stuck_tick.h"
#include "input/events.h"
#include "platform/a11y_bus.h"
#include "platform/a11y_views.h"
#include "render/frame.h"
#include "render/game_shaders.h"
#include "render/notice_strip.h"
#include "render/render_context.h"
#include "platform/platform.h"

static const char *const engine_version = "7.25";
static char startup_argv_joined_buf[1024];

// ---- command line (pure) ----------------------------------------------------------------

static const char *skip_dashes(const char *arg)
{
    while (*arg == '-') arg++;
    return arg;
}

bool startup_wants_version(int argc, char **argv)
{
    for (int i = 1; i < argc; i++)
        if (SDL_strcmp(skip_dashes(argv[i]), "version") == 0) return true;
    return false;
}

static void startup_add_set(startup_args *out, const char *name, const char *value)
{
    if (out->set_count >= (int)(sizeof out->set_names / sizeof out->set_names[0])) return;
    out->set_names[out->set_count] = name;
    out->set_values[out->set_count] = value;
    out->set_count++;
}

void startup_parse_args(int argc, char **argv, startup_args *out)
{
    SDL_memset(out, 0, sizeof *out);
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        if (SDL_strncmp(arg, "-psn", 4) == 0) continue;
        if (arg[0] != '-') {
            if (!out->game_dir) out->game_dir = arg;
            continue;
        }
        if (!out->game_dir) {
            out->bad_switch_order = true;
            return;
        }
        const char *name = skip_dashes(arg);
        if (SDL_strcmp(name, "fullscreen") == 0) startup_add_set(out, "renderer.fullscreen", "true");
        else if (SDL_strcmp(name, "windowed") == 0) startup_add_set(out, "renderer.fullscreen", "false");
        else if (SDL_strcmp(name, "no-tick") == 0 || SDL_strcmp(name, "test") == 0)
            startup_add_set(out, "renderer.start_headless", "true");
        else if (SDL_strcmp(name, "production") == 0) out->production = true;
        else if (SDL_strcmp(name, "set") == 0) {
            if (i + 2 < argc) startup_add_set(out, argv[i + 1], argv[i + 2]);
            i += 2;
        }
    }
}

bool startup_wants_message_box(int argc, char **argv, bool stdin_is_terminal)
{
    // A run under a script, a CI job or a supervisor has nobody to click the box away: there
    // the message goes to standard error only.
    if (!stdin_is_terminal) return false;
    for (int i = 1; i < argc; i++) {
        const char *name = skip_dashes(argv[i]);
        if (name == argv[i]) continue;
        if (SDL_strcmp(name, "test") == 0 || SDL_strcmp(name, "replay") == 0) return false;
    }
    return true;
}

char *startup_resolve_game_dir(const char *cwd, const char *arg)
{
    if (arg[0] == '/' || !cwd || !cwd[0]) return SDL_strdup(arg);
    while (arg[0] == '.' && arg[1] == '/') {
        arg += 2;
        while (*arg == '/') arg++;
    }
    size_t cwd_len = SDL_strlen(cwd);
    while (cwd_len > 1 && cwd[cwd_len - 1] == '/') cwd_len--;
    bool root = cwd_len == 1 && cwd[0] == '/';
    size_t len = cwd_len + 1 + SDL_strlen(arg) + 1;
    char *out = (char *)SDL_malloc(len);
    if (!out) return nullptr;
    if (!arg[0] || SDL_strcmp(arg, ".") == 0) SDL_snprintf(out, len, "%.*s", (int)cwd_len, cwd);
    else SDL_snprintf(out, len, "%.*s%s%s", (int)cwd_len, cwd, root ? "" : "/", arg);
    return out;
}

int startup_join_args(int argc, char **argv, char *buf, size_t bufsize)
{
    SDL_memset(buf, 0, bufsize);
    size_t used = 0, counted = 0;
    int cut = 0;
    for (int i = 0; i < argc; i++) {
        size_t len = SDL_strlen(argv[i]);
        if (counted + len > 1022) {
            SDL_Log("WARNING: ARGV is too long. The following argument will not be sent over: %s.", argv[i]);
            cut++;
        } else if (used + len + 1 < bufsize) {
            SDL_memcpy(buf + used, argv[i], len);
            buf[used + len] = ' ';
            used += len + 1;
        }
        counted += len + 1;
    }
    return cut;
}

// ---- fatal exits ------------------------------------------------------------------------

static bool startup_has_display()
{
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver && (SDL_strcmp(driver, "dummy") == 0 || SDL_strcmp(driver, "offscreen") == 0)) return false;
    return SDL_getenv("DISPLAY") || SDL_getenv("WAYLAND_DISPLAY");
}

// Whether a start-up failure may show its message box (decided from the command line and the
// standard input before anything can fail).
static bool startup_box_allowed;

// The box waits for a click, and a quit signal must still end everything. SDL shows it from a
// child process it forks; that child is forked here from one of ours, in a process group of its
// own, which a quit signal to the engine (or the engine's end, however it comes) ends too.
static void startup_show_message_box(const char *message)
{
    pid_t engine = getpid();
    pid_t box = fork();
    if (box == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != engine) _exit(1);
        setpgid(0, 0);
        crash_quit_signal_ends_group(getpid());
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Startup failure!", message, nullptr);
        _exit(0);
    }
    if (box < 0) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_ERROR, "Startup failure!", message, nullptr);
        return;
    }
    setpgid(box, box);
    crash_quit_signal_ends_group(box);
    // Polled rather than waited for: ThreadSanitizer holds a signal back until the thread it
    // came to returns from a call, and a wait for the box would not return.
    for (;;) {
        pid_t done = waitpid(box, nullptr, WNOHANG);
        if (done == box || (done < 0 && errno != EINTR)) break;
        SDL_Delay(20);
    }
    crash_quit_signal_ends_group(0);
}

void startup_failure(const char *fmt, ...)
{
    // Nothing will answer SDL's quit event any more: from here a quit signal ends the process,
    // also while the message box waits for a click.
    bool signalled = crash_quit_signal_ends_process();
    log_emergency_quit();
    char message[256];
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    fprintf(stderr, "\n\n%s:\n%s\n\n", "Startup failure!", message);
    fflush(stderr);
    if (!signalled && startup_box_allowed && startup_has_display()) startup_show_message_box(message);
    // The janitor's workers read SDL's state, which SDL_Quit frees: they stop first, and so
    // does a device probe begun for the audio.
    janitor_quit();
    audio_quit();
    // PhysicsFS 3.0 crashes when asked to deinitialise before it was initialised.
    if (PHYSFS_isInit()) PHYSFS_deinit();
    SDL_Quit();
    exit(1);
}

static const char *physfs_error_text()
{
    const char *text = PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode());
    return text ? text : "(null)";
}

// ---- the virtual file system gets SDL's allocator ---------------------------------------

static void *physfs_sdl_malloc(PHYSFS_uint64 size)
{
    return size > SIZE_MAX ? nullptr : SDL_malloc((size_t)size);
}

static void *physfs_sdl_realloc(void *ptr, PHYSFS_uint64 size)
{
    return size > SIZE_MAX ? nullptr : SDL_realloc(ptr, (size_t)size);
}

static void physfs_sdl_free(void *ptr)
{
    SDL_free(ptr);
}

static bool marker_file_present(const char *path)
{
    if (!PHYSFS_exists(path)) return false;
    PHYSFS_Stat stat;
    return PHYSFS_stat(path, &stat) && stat.modtime > 0;
}

static void startup_apply_switches(const startup_args *args)
{
    for (int i = 0; i < args->set_count; i++) cvar_set(args->set_names[i], args->set_values[i]);
}

static void startup_load_controller_mappings()
{
    static const char *const files[] = {"metadata/engine_controller_mappings.txt",
                                        "metadata/game_controller_mappings.txt", "user_controller_mappings.txt"};
    for (const char *file : files) {
        if (!PHYSFS_exists(file)) continue;
        SDL_RWops *rw = physfs_rwops_open_read(file);
        if (rw) SDL_GameControllerAddMappingsFromRW(rw, 1);
    }
    // Buttons are positional (A is the south button), as the input code expects.
    SDL_SetHint(SDL_HINT_GAMECONTROLLER_USE_BUTTON_LABELS, "0");
    SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER);
}

static void startup_log_identity(bool production, const char *base_dir, const char *game_dir)
{
    if (!production) log_info("Engine", "Process Working Directory: %s", base_dir);
    log_info("Engine", "Game Dir: %s", game_dir ? game_dir : "(null)");
    cvar_string_lock();
    log_info("Engine", "Game ID: %s", cvar_game_metadata_gameid);
    log_info("Engine", "Game Title: %s", cvar_game_metadata_gametitle);
    log_info("Engine", "Game Version: %s", cvar_game_metadata_version);
    log_info("Engine", "Game Package ID: %s", cvar_game_metadata_packageid);
    log_info("Engine", "Game Developer ID: %s", cvar_game_metadata_devid);
    log_info("Engine", "Game Developer Title: %s", cvar_game_metadata_devtitle);
    cvar_string_unlock();
    log_info("Engine", "Production Build: %s", production ? "yes" : "no");
    log_info("Engine", "Remote Hotload: %s", cvar_game_metadata_remote_hotload ? "yes" : "no");
}

// ---- start-up, main loop, shutdown ------------------------------------------------------

static SDL_Thread *simulation_thread;
static const uint64_t QUIT_GRACE_MS = 2000;

// ---- the quit deadline ---------------------------------------------------------------------

static std::atomic<bool> engine_running{false};
static std::atomic<int32_t> quit_signal_tick{-1};

static void engine_quit_signal_noted()
{
    quit_signal_tick.store(sim_clock_read().tick);
}

// A quit signal's deadline passed (host/crash): the reason names what held the quit up.
static void engine_quit_signal_overdue(int sig)
{
    const char *name = sig == SIGINT ? "SIGINT" : sig == SIGHUP ? "SIGHUP" : "SIGTERM";
    double seconds = (int)CRASH_QUIT_DEADLINE_MS / 1000.0;
    char reason[256];
    bool stuck_step = engine_running.load() && current_clock.quit.load() == 0 && sim_clock_read().tick == quit_signal_tick.load();
    if (stuck_step)
        SDL_snprintf(reason, sizeof reason,
                     "The game did not answer %s within %.1f seconds (a tick or a console command that never ends?); "
                     "ending the process.", name, seconds);
    else
        SDL_snprintf(reason, sizeof reason, "The engine did not end within %.1f seconds of %s; ending the process.", seconds, name);
    platform_fatal_quit(reason);
}

int quillmoss_main(int argc, char **argv)
{
    crash_install();
    crash_set_quit_watch(engine_quit_signal_noted, engine_quit_signal_overdue);
    if (startup_wants_version(argc, argv)) {
        printf("%s\n", engine_version);
        return 0;
    }
    engine_start(argc, argv);
    while (!engine_frame()) {
    }
    engine_finish();
    exit(0);
}

void engine_start(int argc, char **argv)
{
    startup_box_allowed = startup_wants_message_box(argc, argv, isatty(STDIN_FILENO) == 1);
    current_scene_stream = nullptr;
    current_clock.first_iteration = 1;
    sim_clock_reset();
    SDL_SetHint("SDL_MAC_PRESS_AND_HOLD", "0");
    // SIGTERM and SIGINT are the engine's own (host/crash): SDL's handlers would turn them into
    // a queued event, which start-up may flush before anything reads it.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // Buffers of 256 KiB and more (scene streams, decoded sounds, images) get pages of their own,
    // given back to the system when freed. glibc would raise this threshold as such buffers are
    // freed, after which a backlog of scenes (the render thread held up) stays in the heap.
    mallopt(M_MMAP_THRESHOLD, 256 * 1024);
    if (SDL_Init(0) != 0) startup_failure("SDL_Init(0) failed: %s", SDL_GetError());
    if (!log_init()) startup_failure("Failed to initialize logging: %s", SDL_GetError());
    if (!register_renderer_cvars() || !httpserver_register_cvars() || !register_metadata_cvars() || !a11yviews_register_cvars())
        startup_failure("Failed to register engine cvars: %s", SDL_GetError());

    startup_args args;
    startup_parse_args(argc, argv, &args);
    if (args.bad_switch_order)
        startup_failure("The game directory must be provided as the first argument to ./quillmoss if you want to use switches.");
    startup_apply_switches(&args);

    SDL_SetHint(SDL_HINT_ORIENTATIONS, "LandscapeLeft LandscapeRight");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) startup_failure("SDL_Init(SDL_INIT_VIDEO) failed: %s", SDL_GetError());
    if (!threadstream_pool_init()) startup_failure("Thread initialization failed");
    if (!janitor_init()) startup_failure("Couldn't initialize janitor: %s", SDL_GetError());
    if (!cvar_register("renderstream.filename", CVAR_TYPE_STRING,
                       "Filename to save render stream to. If empty, no stream is saved.",
                       &cvar_renderstream_filename, ""))
        startup_failure("Couldn't initialize renderstream: %s", SDL_GetError());
    renderstream_clear_given_up();

    static const PHYSFS_Allocator sdl_allocator = {nullptr, nullptr, physfs_sdl_malloc, physfs_sdl_realloc, physfs_sdl_free};
    if (!PHYSFS_setAllocator(&sdl_allocator)) startup_failure("PHYSFS_setAllocator failed: %s", physfs_error_text());
    if (!PHYSFS_init(argc > 0 ? argv[0] : nullptr)) startup_failure("PHYSFS_init failed: %s", physfs_error_text());
    if (argc > 0) PHYSFS_mount(argv[0], nullptr, 0);

    char *base_dir = SDL_GetBasePath();
    if (!base_dir) startup_failure("Couldn't find installation directory: %s", SDL_GetError());
    if (!PHYSFS_mount(base_dir, nullptr, 0)) startup_failure("Couldn't mount installation directory: %s", physfs_error_text());
    // A relative game folder is the user's: resolved against the folder they started in, before
    // the working directory moves to the base folder.
    char *named_game_dir = nullptr;
    if (args.game_dir) {
        char *cwd = getcwd(nullptr, 0);
        named_game_dir = startup_resolve_game_dir(cwd, args.game_dir);
        free(cwd);
        if (!named_game_dir) startup_failure("Out of memory!");
    }
    if (!args.production && chdir(base_dir) != 0)
        log_warn("Engine", "Couldn't change the working directory to %s", base_dir);

    const char *game_dir = named_game_dir;
    char *mygame_dir = nullptr;
    if (game_dir) {
        if (!PHYSFS_mount(game_dir, nullptr, 0)) startup_failure("Couldn't mount '%s' directory: %s", game_dir, physfs_error_text());
    } else if (!PHYSFS_exists("app") && PHYSFS_exists("mygame")) {
        mygame_dir = SDL_strdup(base_dir);
        char *joined = nullptr;
        if (mygame_dir) {
            size_t len = SDL_strlen(base_dir) + 8;
            joined = (char *)SDL_malloc(len);
            if (joined) SDL_snprintf(joined, len, "%s%smygame", base_dir, base_dir[SDL_strlen(base_dir) - 1] == '/' ? "" : "/");
            SDL_free(mygame_dir);
        }
        if (!joined) startup_failure("Out of memory!");
        mygame_dir = joined;
        if (!PHYSFS_mount(mygame_dir, nullptr, 0)) startup_failure("Couldn't mount '%s' directory: %s", mygame_dir, physfs_error_text());
        game_dir = mygame_dir;
    }

    load_metadata("metadata/game_metadata.txt");
    bool production_marker = marker_file_present("metadata/quillmoss_production_build");
    bool production = args.production || production_marker;
    if (production) cvar_force_set("game_metadata.deployment", "1");
    if (marker_file_present("metadata/quillmoss_remote_hotload")) cvar_force_set("game_metadata.remote_hotload", "1");
    startup_log_identity(production, base_dir, game_dir);
    load_cvars_from_file("metadata/cvars.txt");
    load_cvars_from_file("user_cvars.txt");

    const char *write_dir = base_dir;
    if (production) {
        char *devtitle = cvar_string_copy(&cvar_game_metadata_devtitle);
        char *gametitle = cvar_string_copy(&cvar_game_metadata_gametitle);
        const char *pref = PHYSFS_getPrefDir(devtitle ? devtitle : "", gametitle ? gametitle : "");
        SDL_free(devtitle);
        SDL_free(gametitle);
        if (pref) write_dir = SDL_strdup(pref);
        else log_info("Engine", "Pref Dir unavailable, defaulting to Base Dir: %s", base_dir);
    }
    if (!PHYSFS_setWriteDir(write_dir)) startup_failure("Couldn't set write directory: %s", physfs_error_text());
    if (write_dir != base_dir && SDL_strcmp(write_dir, base_dir) != 0 && !PHYSFS_mount(write_dir, nullptr, 0))
        startup_failure("Couldn't mount write directory: %s", physfs_error_text());
    PHYSFS_mkdir("logs");
    if (!log_ready()) startup_failure("Logging startup failed: %s", SDL_GetError());

    startup_load_controller_mappings();
    audio_init_begin();
    current_render_context = render_context_new(!production_marker, a11yviews_screen_reader_on());
    if (!current_render_context) startup_failure("Couldn't create render context: %s", SDL_GetError());
    if (!audio_init()) startup_failure("Couldn't initialize audio");

    game *g = &current_game;
    g->startup_game_dir = production ? write_dir : (game_dir ? game_dir : base_dir);
    g->startup_base_dir = production ? write_dir : base_dir;
    g->startup_argv0 = argc > 0 ? argv[0] : "";
    if (argc > 0) startup_join_args(argc, argv, startup_argv_joined_buf, sizeof startup_argv_joined_buf);
    g->startup_argv_joined = startup_argv_joined_buf;

    // What the runtime draws while it boots goes into the boot scene.
    ThreadStream *boot_scene = threadstream_allocate();
    if (boot_scene) scene_write_header(boot_scene);
    current_scene_stream = boot_scene;
    game_boot(current_render_context, g->startup_argv0, g->startup_argv_joined, g->startup_game_dir, g->startup_base_dir);
    current_scene_stream = nullptr;
    // Every engine cvar exists now: a value still waiting names none of them.
    cvar_warn_unknown_pending();
    game_queue_or_recycle_scene(current_render_context, boot_scene);
    events_open_connected_game_controllers(g);

    log_info("Engine", "Janitor is using %d threads.", janitor_worker_count());
    current_clock.wake_occurred = 0;
    current_clock.sleep_occurred = 0;
    current_clock.quit = 0;
    draw_iteration(current_render_context);

    simulation_thread = SDL_CreateThreadWithStackSize(simulation_thread_main, "simulation", 8388608, current_render_context);
    if (!simulation_thread) startup_failure("Couldn't create simulation thread: %s", SDL_GetError());
    engine_running.store(true);
}

// A step that has run for 5 seconds (a tick that does not return): said once in the log, and
// on the window, over the last frame, until it returns.
static void engine_watch_step()
{
    sim_perf_counters slot = sim_clock_read();
    uint64_t now = SDL_GetPerformanceCounter();
    uint64_t per_ms = SDL_GetPerformanceFrequency() / 1000;
    uint64_t step_ms = slot.start != 0 && now > slot.start && per_ms ? (now - slot.start) / per_ms : 0;
    char notice[512];
    if (stuck_tick_frame(SDL_GetTicks64(), slot.start, step_ms, notice, sizeof notice))
        notice_strip_draw(current_render_context, notice);
}

bool engine_frame()
{
    if (current_clock.quit.load() != 0) return true;
    // A quit signal (noted whenever it came, start-up included) is the window's quit request.
    if (crash_take_quit_signal()) {
        SDL_Event quit = {};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    }
    // Quit is decided on the simulation thread, and nothing inside the VM can stop Ruby that
    // never returns: after a quit request (a signal or the window's close button), a simulation
    // that publishes no step within the grace period ends the process from here. The fatal quit
    // flushes the log and touches nothing the simulation thread owns; save data is written to a
    // temporary file and renamed, so none is left half-written.
    if (frame_quit_overdue(frame_quit_seen_at(), frame_quit_seen_tick(), SDL_GetTicks64(), sim_clock_read().tick,
                           QUIT_GRACE_MS))
        platform_fatal_quit("The game did not answer the request to quit within 2 seconds (a tick or a console "
                            "command that never ends?); ending the process.");
    draw_iteration(current_render_context);
    engine_watch_step();
    // The views follow the window's size whether or not they are published.
    frame_follow_a11y_views(current_render_context);
    a11ybus_frame(current_render_context->window);
    janitor_tick();
    return false;
}

void engine_finish()
{
    SDL_WaitThread(simulation_thread, nullptr);
    simulation_thread = nullptr;
    draw_iteration(current_render_context);
    renderstream_queue_scene(current_render_context->current_scene);
    current_render_context->current_scene = nullptr;
    engine_quit();
}

void engine_quit()
{
    game *g = &current_game;
    if (g->mrb) game_call_runtime(mrb_intern_lit(g->mrb, "quit"), 0, nullptr);
    http_quit();
    if (g->mrb) game_call_runtime(mrb_intern_lit(g->mrb, "quit!"), 0, nullptr);
    audio_quit_begin();
    a11ybus_quit();
    draw_shader_quit();
    render_context_delete(current_render_context);
    current_render_context = nullptr;
    httpserver_quit();
    events_close_game_controllers(g);
    janitor_quit();
    renderstream_close();
    threadstream_pool_free_all();
    cvar_quit();
    log_quit();
    if (g->mrb) {
        stuck_tick_set_interpreter(nullptr);
        mrb_close(g->mrb);
        g->mrb = nullptr;
    }
    audio_quit_end();
    SDL_Quit();
    PHYSFS_deinit();
}
