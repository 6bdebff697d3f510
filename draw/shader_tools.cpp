// The outside shader tools, the SPIR-V scan and the compile jobs. Tools run through
// platform/spawn with an argument list in the game folder; nothing here builds a command line.
#include "draw/shader_tools.h"

#include <SDL.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include "host/util.h"
#include "platform/spawn.h"

// Compiles HLSL fragment shaders with outside tools on worker threads, and reads the resulting
// SPIR-V for its inputs and outputs. A start call lists a job and hands it to a detached thread,
// which runs the compiler, scans the module, then runs reflection and the GLSL translation under
// one shared deadline. The caller collects the result by id, then finishes the job, which either
// renames its part files over the shader's own or discards them. jobs_lock guards the job list and
// the flags that decide who frees a job. shadertools_boot has to supply the game folder before a
// compile can start.
int shadertools_timeout_ms = 20000;

// Owned copy, replaced at each boot. A job duplicates it, so a worker still running after a new
// boot keeps its own folder.
static char *shadertools_game_dir;

// ---- SPIR-V -------------------------------------------------------------------------------

enum {
    SPIRV_MAGIC = 0x07230203,
    SPIRV_OP_VARIABLE = 59,
    SPIRV_STORAGE_OUTPUT = 3,
    SPIRV_OP_DECORATE = 71,
    SPIRV_OP_DECORATE_STRING = 5632,
    SPIRV_STORAGE_INPUT = 1,
    SPIRV_DECORATION_BUILTIN = 11,
    SPIRV_DECORATION_LOCATION = 30,
    SPIRV_DECORATION_USER_SEMANTIC = 5635,
    // Limits the table allocated from the id bound in the module's header: at 1 << 22 ids of 20
    // bytes each, that is 80 MiB.
    SPIRV_MAX_IDS = 1 << 22,
};

// One entry per SPIR-V id, indexed by the id. Decorations come before the variables they describe,
// so facts are gathered here in whatever order they appear and joined after the walk.
struct spirv_id_info {
    int32_t location;
    bool input, builtin;
    uint32_t semantic_word;   // index of the semantic's first word; 0 when none
    uint32_t semantic_words;  // words the semantic's literal may span
    uint32_t order;           // declaration order among the inputs
};

// Copies a SPIR-V literal string (NUL-terminated, packed little-endian into words) of at most
// `words` words into out.
static void spirv_copy_string(const uint32_t *words, uint32_t count, char *out, size_t out_size)
{
    size_t n = 0;
    // Both loops stop one byte short of out_size to leave room for the terminator, so a long
    // literal is cut; out_size must be at least 1.
    for (uint32_t w = 0; w < count && n + 1 < out_size; w++) {
        for (int b = 0; b < 4 && n + 1 < out_size; b++) {
            // Lowest byte first: the word 0x4F4C4F43 yields C, O, L, O.
            char c = (char)((words[w] >> (8 * b)) & 0xFF);
            if (!c) {
                out[n] = '\0';
                return;
            }
            out[n++] = c;
        }
    }
    out[n] = '\0';
}

// Calls visit(instruction) for every instruction after the header, the instruction's first
// word holding its length and opcode. False when an instruction runs past the end.
template <typename Visit>
static bool spirv_each(const uint32_t *words, size_t count, Visit visit)
{
    // The header takes the first five words, so instructions start at index 5.
    for (size_t at = 5; at < count;) {
        // The high half is the length in words, the low half the opcode: 0x0004003B is a four-word
        // instruction with opcode 59, a variable.
        uint32_t len = words[at] >> 16;
        // A length of zero would never advance the walk, so it is rejected along with an
        // instruction that overruns the module.
        if (len == 0 || at + len > count) return false;
        visit(words + at, at);
        at += len;
    }
    return true;
}

static bool spirv_header_ok(const uint32_t *words, size_t count)
{
    return words && count >= 5 && words[0] == SPIRV_MAGIC;
}

int shadertools_spirv_inputs(const uint32_t *words, size_t count, shadertools_input *out, int max)
{
    if (!spirv_header_ok(words, count)) return -1;
    // Ids must be below this bound, which is why the visitor checks each id against it before
    // indexing the table.
    uint32_t bound = words[3];
    if (bound == 0 || bound > SPIRV_MAX_IDS) return -1;
    spirv_id_info *ids = (spirv_id_info *)SDL_calloc(bound, sizeof(spirv_id_info));
    if (!ids) return -1;
    uint32_t inputs = 0;
    bool ok = spirv_each(words, count, [&](const uint32_t *w, size_t at) {
        uint32_t op = w[0] & 0xFFFF, len = w[0] >> 16;
        // Word 2 is the variable's result id and word 3 its storage class.
        if (op == SPIRV_OP_VARIABLE && len >= 4 && w[2] < bound && w[3] == SPIRV_STORAGE_INPUT) {
            ids[w[2]].input = true;
            ids[w[2]].order = inputs++;
        } else if (op == SPIRV_OP_DECORATE && len >= 3 && w[1] < bound) {
            if (w[2] == SPIRV_DECORATION_BUILTIN) ids[w[1]].builtin = true;
            if (w[2] == SPIRV_DECORATION_LOCATION && len >= 4) ids[w[1]].location = (int32_t)w[3] + 1;
        } else if (op == SPIRV_OP_DECORATE_STRING && len >= 4 && w[1] < bound && w[2] == SPIRV_DECORATION_USER_SEMANTIC) {
            // The literal follows the instruction word, the target id and the decoration, hence
            // the offset of 3. The index is past the header and so never 0, which leaves 0 free to
            // mean no semantic.
            ids[w[1]].semantic_word = (uint32_t)(at + 3);
            ids[w[1]].semantic_words = len - 3;
        }
    });
    int found = 0;
    // Inputs in declaration order; location is stored plus one so that zeroed means none.
    for (uint32_t k = 0; ok && k < inputs; k++) {
        for (uint32_t id = 0; id < bound; id++) {
            const spirv_id_info &info = ids[id];
            // Built-in inputs used up an order number but produce no entry, so for them the inner
            // search runs to its end without a match.
            if (!info.input || info.order != k || info.builtin) continue;
            // Inputs beyond max are neither stored nor counted, so the result never exceeds the
            // room in out.
            if (found < max) {
                shadertools_input *in = &out[found];
                in->location = info.location - 1;
                in->semantic[0] = '\0';
                if (info.semantic_word)
                    spirv_copy_string(words + info.semantic_word, info.semantic_words, in->semantic, sizeof in->semantic);
                found++;
            }
            break;
        }
    }
    SDL_free(ids);
    return ok ? found : -1;
}

int shadertools_spirv_outputs(const uint32_t *words, size_t count)
{
    if (!spirv_header_ok(words, count)) return -1;
    int outputs = 0;
    bool ok = spirv_each(words, count, [&](const uint32_t *w, size_t) {
        uint32_t op = w[0] & 0xFFFF, len = w[0] >> 16;
        // Decorations are not consulted here, so unlike the input scan this counts built-in
        // outputs as well.
        if (op == SPIRV_OP_VARIABLE && len >= 4 && w[3] == SPIRV_STORAGE_OUTPUT) outputs++;
    });
    return ok ? outputs : -1;
}

// Matches without regard to case, so "color0" gives qm_color. For a semantic such as COLOR1 it
// returns nullptr, and the GLSL step then leaves that input's name alone.
const char *shadertools_input_name(const char *semantic)
{
    if (!semantic) return nullptr;
    if (!SDL_strcasecmp(semantic, "COLOR0") || !SDL_strcasecmp(semantic, "COLOR")) return "qm_color";
    if (!SDL_strcasecmp(semantic, "TEXCOORD0") || !SDL_strcasecmp(semantic, "TEXCOORD")) return "qm_uv";
    return nullptr;
}

// The leading "./" keeps a file name that begins with a dash from being taken as an option:
// "-x.hlsl" becomes "./-x.hlsl". The caller frees the result.
char *shadertools_file_argument(const char *path)
{
    return sprintf_alloc("./%s", path ? path : "");
}

// ---- running tools --------------------------------------------------------------------------

// Runs argv in the folder dir, bounded by the deadline (SDL_GetTicks64 value).
static void shadertools_run(const char *const *argv, const char *dir, uint64_t deadline, std::atomic<int> *running,
                            shadertools_step *r)
{
    *r = shadertools_step{true, nullptr, 0, -1, nullptr};
    uint64_t now = SDL_GetTicks64();
    // Steps of a job share one deadline. If the compiler used 15000 of 20000 ms, the next tool
    // gets at most 5000, and once nothing is left the tool is not started at all.
    if (now >= deadline) {
        r->error = "it did not finish in time and was stopped";
        // 128 plus the signal number is the shell's way of reporting a killed process, here 137.
        r->exit_status = 128 + SIGKILL;
        return;
    }
    spawn_options options = {dir, true, (int)SDL_min(deadline - now, (uint64_t)INT32_MAX),
                             SHADERTOOLS_MAX_OUTPUT, running};
    spawn_result result;
    int error = 0;
    if (!spawn_run(argv, &options, &result, &error)) {
        // 127 is the status a shell gives for a command it cannot find; it is used here for any
        // failure to start, with the error text telling them apart.
        r->exit_status = 127;
        r->error = error == ENOENT ? "it was not found on PATH" : strerror(error);
        return;
    }
    r->exit_status = result.exit_status;
    if (result.timed_out) r->error = "it did not finish in time and was stopped";
    // The step now owns the output buffer; for a job's steps, shadertools_job_free releases it.
    r->output = result.output;
    r->len = result.len;
    if (result.total > result.len) {
        char *noted = sprintf_alloc("%s\n* (output cut: only the first %zu of its %zu bytes are shown)", result.output,
                                    result.len, result.total);
        // If the note cannot be allocated, the cut output is kept as it is.
        if (noted) {
            SDL_free(r->output);
            r->output = noted;
            r->len = SDL_strlen(noted);
        }
    }
}

// ---- compile jobs ---------------------------------------------------------------------------

struct shadertools_job {
    int32_t id;
    char *dir;                    // the game folder, the tools' working folder
    char *spv, *glsl;             // the shader's own outputs
    char *spv_part, *glsl_part;   // this job's outputs, until committed
    char *hlsl;
    shadertools_step steps[SHADERTOOLS_STEP_COUNT];
    shadertools_input inputs[SHADERTOOLS_MAX_INPUTS];
    int input_count;              // -1: no readable SPIR-V
    int output_count;
    // Filled in while a tool runs, so that shadertools_stop_all can kill it from another thread.
    std::atomic<int> running_pid;
    // Both are settled under jobs_lock. A job abandoned before it is done is freed by its worker;
    // otherwise the thread that takes it off the list frees it.
    bool done, abandoned;
    shadertools_job *next;
};

static SDL_mutex *jobs_lock;
static SDL_cond *jobs_done;
static shadertools_job *jobs;
// Incremented before use, so the first id is 1 and 0 can mean that a start was refused.
static int32_t jobs_last_id;

// Failures of remove are ignored, since a part may never have been written or may already have
// been renamed by a commit.
static void shadertools_remove_parts(shadertools_job *job)
{
    for (const char *part : {job->spv_part, job->glsl_part}) {
        char *full = part ? sprintf_alloc("%s/%s", job->dir, part) : nullptr;
        if (full) remove(full);
        SDL_free(full);
    }
}

// Also used on a half-built job: fields not yet set are null, which SDL_free accepts. The job must
// be off the list, and no worker may still be using it.
static void shadertools_job_free(shadertools_job *job)
{
    for (shadertools_step &s : job->steps) SDL_free(s.output);
    SDL_free(job->hlsl);
    SDL_free(job->dir);
    SDL_free(job->spv);
    SDL_free(job->glsl);
    SDL_free(job->spv_part);
    SDL_free(job->glsl_part);
    delete job;
}

// A file of the game read on the job's thread (not through the virtual file system, which
// belongs to the simulation); SDL_malloc'd, aligned for 32-bit words. nullptr when unreadable.
static char *shadertools_read(const char *dir, const char *path, size_t *len)
{
    char *full = sprintf_alloc("%s/%s", dir, path);
    FILE *f = full ? fopen(full, "rb") : nullptr;
    SDL_free(full);
    if (!f) return nullptr;
    char *bytes = nullptr;
    long size = fseek(f, 0, SEEK_END) == 0 ? ftell(f) : -1;
    // The extra byte keeps an empty file from asking for zero bytes, so it is not mistaken for an
    // unreadable one.
    if (size >= 0 && fseek(f, 0, SEEK_SET) == 0) bytes = (char *)SDL_malloc((size_t)size + 1);
    if (bytes && fread(bytes, 1, (size_t)size, f) != (size_t)size) {
        SDL_free(bytes);
        bytes = nullptr;
    }
    fclose(f);
    *len = bytes ? (size_t)size : 0;
    return bytes;
}

// The SPIR-V the job wrote: its inputs and outputs.
static void shadertools_scan(shadertools_job *job)
{
    job->input_count = -1;
    size_t len = 0;
    char *bytes = shadertools_read(job->dir, job->spv_part, &len);
    if (!bytes) return;
    // The division drops trailing bytes that do not make a whole word.
    job->input_count = shadertools_spirv_inputs((const uint32_t *)bytes, len / 4, job->inputs, SHADERTOOLS_MAX_INPUTS);
    job->output_count = shadertools_spirv_outputs((const uint32_t *)bytes, len / 4);
    SDL_free(bytes);
}

// The GLSL translation's arguments: the inputs renamed to what the vertex stage writes.
static void shadertools_run_glsl(shadertools_job *job, const char *spv_arg, uint64_t deadline)
{
    char *glsl_arg = shadertools_file_argument(job->glsl_part);
    // The fixed arguments, the output pair and the closing nullptr take 9 of the 16 slots; each
    // renamed input takes 4 more.
    const char *argv[16 + 4 * SHADERTOOLS_MAX_INPUTS];
    // argv only points at these strings, so they must last until the tool has run. Twelve bytes
    // hold any 32-bit int with its sign and terminator.
    char locations[SHADERTOOLS_MAX_INPUTS][12];
    int n = 0;
    for (const char *a : {"spirv-cross", spv_arg, "--version", "330", "--no-es", "--combined-samplers-inherit-bindings"})
        argv[n++] = a;
    for (int i = 0; i < job->input_count; i++) {
        const char *name = shadertools_input_name(job->inputs[i].semantic);
        if (!name || job->inputs[i].location < 0) continue;
        SDL_snprintf(locations[i], sizeof locations[i], "%d", (int)job->inputs[i].location);
        // An input with semantic COLOR0 at location 0 becomes: --rename-interface-variable in 0
        // qm_color.
        for (const char *a : {"--rename-interface-variable", "in", (const char *)locations[i], name}) argv[n++] = a;
    }
    argv[n++] = "--output";
    argv[n++] = glsl_arg;
    argv[n] = nullptr;
    shadertools_run(argv, job->dir, deadline, &job->running_pid, &job->steps[SHADERTOOLS_STEP_GLSL]);
    SDL_free(glsl_arg);
}

static int shadertools_job_main(void *data)
{
    shadertools_job *job = (shadertools_job *)data;
    uint64_t deadline = SDL_GetTicks64() + (uint64_t)SDL_max(shadertools_timeout_ms, 1);
    char *hlsl_arg = shadertools_file_argument(job->hlsl);
    char *spv_arg = shadertools_file_argument(job->spv_part);
    if (hlsl_arg && spv_arg) {
        // -fhlsl_functionality1 makes the compiler keep HLSL semantics as string decorations,
        // which the scan needs to find the names to rename.
        const char *glslang[] = {"glslangValidator", "-D", "-V", "-S", "frag", "-e", "main", "-fhlsl_functionality1",
                                 "-o", spv_arg, hlsl_arg, nullptr};
        shadertools_run(glslang, job->dir, deadline, &job->running_pid, &job->steps[SHADERTOOLS_STEP_GLSLANG]);
        const shadertools_step &first = job->steps[SHADERTOOLS_STEP_GLSLANG];
        if (!first.error && first.exit_status == 0) shadertools_scan(job);
        else job->input_count = -1;
        // A failed compile or an unreadable module ends the job here. A failed reflection does not
        // stop the GLSL step; its status simply stays in its own step.
        if (job->input_count >= 0) {
            const char *reflect[] = {"spirv-cross", spv_arg, "--reflect", nullptr};
            shadertools_run(reflect, job->dir, deadline, &job->running_pid, &job->steps[SHADERTOOLS_STEP_REFLECT]);
            shadertools_run_glsl(job, spv_arg, deadline);
        }
    }
    SDL_free(hlsl_arg);
    SDL_free(spv_arg);
    SDL_LockMutex(jobs_lock);
    job->done = true;
    // Read in the same locked section that sets done, so exactly one side frees the job. Once the
    // lock is released, a job that was not abandoned may already be gone and must not be touched.
    bool abandoned = job->abandoned;
    SDL_CondBroadcast(jobs_done);
    SDL_UnlockMutex(jobs_lock);
    if (abandoned) {
        shadertools_remove_parts(job);
        shadertools_job_free(job);
    }
    return 0;
}

// The engine ends: tools still running are stopped with their groups, not left behind.
static void shadertools_stop_all()
{
    if (!jobs_lock) return;
    SDL_LockMutex(jobs_lock);
    for (shadertools_job *j = jobs; j; j = j->next) {
        // Zero means no tool is running; passing it on would signal the engine's own process
        // group.
        int pid = j->running_pid.load();
        if (pid > 0) kill(-pid, SIGKILL);
    }
    SDL_UnlockMutex(jobs_lock);
}

static bool shadertools_jobs_ready()
{
    if (jobs_lock) return true;
    jobs_lock = SDL_CreateMutex();
    jobs_done = SDL_CreateCond();
    if (!jobs_lock || !jobs_done) return false;
    atexit(shadertools_stop_all);
    return true;
}

// Outputs under names of the job's own: the shader's files change only when it commits.
static shadertools_job *shadertools_job_new(const char *dir, const char *hlsl)
{
    size_t len = SDL_strlen(hlsl);
    shadertools_job *job = new shadertools_job();
    job->id = ++jobs_last_id;
    job->dir = SDL_strdup(dir);
    job->hlsl = SDL_strdup(hlsl);
    // Drops the five characters of ".hlsl", so the path must already satisfy
    // shadertools_hlsl_path_ok. For "shaders/glow.hlsl" and id 3 the output is "shaders/glow.spv"
    // and its part "shaders/glow.spv.3.part".
    job->spv = sprintf_alloc("%.*s.spv", (int)(len - 5), hlsl);
    job->glsl = sprintf_alloc("%.*s.glsl", (int)(len - 5), hlsl);
    job->spv_part = sprintf_alloc("%s.%d.part", job->spv ? job->spv : "", (int)job->id);
    job->glsl_part = sprintf_alloc("%s.%d.part", job->glsl ? job->glsl : "", (int)job->id);
    if (!job->dir || !job->hlsl || !job->spv || !job->glsl || !job->spv_part || !job->glsl_part) {
        shadertools_job_free(job);
        return nullptr;
    }
    return job;
}

// Returns the link that points at the job rather than the job, so a caller can unlink it by
// assigning to the slot. The slot holds nullptr when the id is unknown. Call with jobs_lock held.
static shadertools_job **shadertools_find_job(int32_t id)
{
    shadertools_job **slot = &jobs;
    while (*slot && (*slot)->id != id) slot = &(*slot)->next;
    return slot;
}

bool shadertools_hlsl_path_ok(const char *path)
{
    size_t len = path ? SDL_strlen(path) : 0;
    return util_safe_relative_path(path) && len > 5 && SDL_strcmp(path + len - 5, ".hlsl") == 0;
}

// The finished job of that id (waiting for it to finish when asked), taken out of the list
// when asked; nullptr while it runs or when there is none. A finished job is touched only by
// the natives, on the simulation thread.
static shadertools_job *shadertools_done_job(int32_t id, bool wait, bool take)
{
    if (!jobs_lock) return nullptr;
    SDL_LockMutex(jobs_lock);
    // Workers never relink the list, so the slot remains valid while the wait below lets go of the
    // lock.
    shadertools_job **slot = shadertools_find_job(id);
    while (*slot && wait && !(*slot)->done) SDL_CondWait(jobs_done, jobs_lock);
    shadertools_job *job = *slot && (*slot)->done ? *slot : nullptr;
    if (job && take) *slot = job->next;
    SDL_UnlockMutex(jobs_lock);
    return job;
}

// Moves a finished job's file over the shader's; false when it could not.
static bool shadertools_commit_file(const shadertools_job *job, const char *part, const char *final_name)
{
    char *from = sprintf_alloc("%s/%s", job->dir, part);
    char *to = sprintf_alloc("%s/%s", job->dir, final_name);
    // Both names lie in the same folder, so the rename replaces the old file in one step and
    // readers never see a half-written one.
    bool ok = from && to && rename(from, to) == 0;
    SDL_free(from);
    SDL_free(to);
    return ok;
}

// A new interpreter cannot ask for the old one's jobs: they finish on their own and clean up.
static void shadertools_abandon_jobs()
{
    if (!jobs_lock) return;
    SDL_LockMutex(jobs_lock);
    while (jobs) {
        shadertools_job *job = jobs;
        jobs = job->next;
        if (job->done) {
            shadertools_remove_parts(job);
            shadertools_job_free(job);
        } else {
            // The worker sees this flag when it finishes, then removes the parts and frees the job
            // itself.
            job->abandoned = true;
        }
    }
    SDL_UnlockMutex(jobs_lock);
}

// ---- what the runtime's natives call (draw/draw_natives) ------------------------------------

void shadertools_run_tool(const char *const *argv, shadertools_step *r)
{
    // Blocks the calling thread with the full timeout for this one tool. No pid is published, as
    // there is no job to hold it.
    shadertools_run(argv, shadertools_game_dir, SDL_GetTicks64() + (uint64_t)SDL_max(shadertools_timeout_ms, 1), nullptr, r);
}

int32_t shadertools_compile_start(const char *path, const char **refusal)
{
    if (!shadertools_game_dir) {
        *refusal = "shader compiles need the game folder";
        return 0;
    }
    shadertools_job *job = shadertools_jobs_ready() ? shadertools_job_new(shadertools_game_dir, path) : nullptr;
    if (!job) {
        *refusal = "shader compiles cannot start: out of memory";
        return 0;
    }
    // Listed before the thread starts, so lookups and shadertools_stop_all can reach the job for
    // the whole of its run.
    SDL_LockMutex(jobs_lock);
    job->next = jobs;
    jobs = job;
    SDL_UnlockMutex(jobs_lock);
    int32_t id = job->id;
    SDL_Thread *thread = create_thread(shadertools_job_main, "shadertools", job, 256 * 1024);
    if (thread) {
        // Nobody joins the thread; its end is announced through done and jobs_done.
        SDL_DetachThread(thread);
        return id;
    }
    // Without a thread the result says why, and the job is finished at once.
    job->steps[SHADERTOOLS_STEP_GLSLANG] = shadertools_step{true, nullptr, 0, 1, "no thread could be started for it"};
    job->input_count = -1;
    job->done = true;
    return id;
}

// True means finished, not successful: the steps carry the errors. The pointers in out borrow from
// the job and are valid only until it is finished or a new boot drops it.
bool shadertools_compile_result(int32_t id, bool wait, shadertools_result *out)
{
    shadertools_job *job = shadertools_done_job(id, wait, false);
    if (!job) return false;
    *out = shadertools_result{job->steps, job->inputs, job->input_count, job->output_count};
    return true;
}

bool shadertools_compile_finish(int32_t id, bool commit)
{
    // Does not wait: a job still running gives false and stays on the list.
    shadertools_job *job = shadertools_done_job(id, false, true);
    if (!job) return false;
    // The GLSL file is moved only after the SPIR-V file was. The result is also false when the
    // caller asked to discard.
    bool ok = commit && shadertools_commit_file(job, job->spv_part, job->spv) &&
              shadertools_commit_file(job, job->glsl_part, job->glsl);
    shadertools_remove_parts(job);
    shadertools_job_free(job);
    return ok;
}

// Joins seconds and nanoseconds into one number: 5 s and 250 ns give 5000000250. When it returns
// false the outputs are left untouched.
bool shadertools_file_stamp(const char *path, int64_t *mtime_ns, int64_t *size)
{
    if (!shadertools_game_dir || !util_safe_relative_path(path)) return false;
    char *full = sprintf_alloc("%s/%s", shadertools_game_dir, path);
    struct stat st;
    bool found = full && stat(full, &st) == 0;
    SDL_free(full);
    if (!found) return false;
    *mtime_ns = (int64_t)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    *size = (int64_t)st.st_size;
    return true;
}

// Jobs of the previous boot are dropped first. A null folder is allowed and makes later compile
// starts refuse and file stamps return false.
void shadertools_boot(const char *game_dir)
{
    shadertools_abandon_jobs();
    SDL_free(shadertools_game_dir);
    shadertools_game_dir = game_dir ? SDL_strdup(game_dir) : nullptr;
}
