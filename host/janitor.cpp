// Janitor: small background jobs on worker threads, plus a queue run by the main thread.
#include "host/janitor.h"

#include <atomic>
#include <SDL.h>

#include "host/crash.h"

struct janitor_job {
    janitor_fn fn;
    void *data;
    janitor_job *next;
};

struct janitor_queue {
    // Set from one thread and read by the threads that queue: atomic.
    std::atomic<uint8_t> quitting;
    SDL_Thread *thread;
    int32_t priority;           // 1 normal, 0 low
    janitor_job *head;
    janitor_job *tail;
    SDL_mutex *mutex;
    SDL_sem *semaphore;
    int number;                 // worker number, 0 for the shared and main-thread queues
};

enum { JANITOR_MAX_WORKERS = 4 };

static janitor_queue janitor_main_queue;
// Index 0 is the shared queue, 1 to janitor_workers the workers' own queues.
static janitor_queue janitor_queues[JANITOR_MAX_WORKERS + 1];
static int janitor_workers;
static SDL_threadID janitor_main_thread_id;
static SDL_sem *janitor_started;  // posted by each worker once it is past its start-up

int janitor_workers_for_cpus(int cpus)
{
    if (cpus < 4) {
        cpus = 4;
    }
    if (cpus > 7) {
        cpus = 7;
    }
    return cpus - 3;
}

int janitor_worker_count()
{
    return janitor_workers;
}

static void janitor_queue_clear(janitor_queue *q)
{
    q->quitting.store(0);
    q->thread = nullptr;
    q->priority = 1;
    q->head = nullptr;
    q->tail = nullptr;
    q->mutex = nullptr;
    q->semaphore = nullptr;
    q->number = 0;
}

static void janitor_clear_all()
{
    janitor_queue_clear(&janitor_main_queue);
    for (janitor_queue &q : janitor_queues) {
        janitor_queue_clear(&q);
    }
    janitor_workers = 0;
    janitor_main_thread_id = 0;
}

// Takes the whole list of a queue under its mutex.
static janitor_job *janitor_detach(janitor_queue *q)
{
    if (!q->mutex) {
        return nullptr;
    }
    SDL_LockMutex(q->mutex);
    janitor_job *list = q->head;
    q->head = nullptr;
    q->tail = nullptr;
    SDL_UnlockMutex(q->mutex);
    return list;
}

static void janitor_run_list(janitor_job *job)
{
    while (job) {
        janitor_job *next = job->next;
        job->fn(job->data);
        SDL_free(job);
        job = next;
    }
}

static janitor_job *janitor_take_head(janitor_queue *q)
{
    SDL_LockMutex(q->mutex);
    janitor_job *job = q->head;
    if (job) {
        q->head = job->next;
        if (!q->head) {
            q->tail = nullptr;
        }
        job->next = nullptr;
    }
    SDL_UnlockMutex(q->mutex);
    return job;
}

// A worker's own jobs come first; the shared queue is served only when its own is empty.
static janitor_job *janitor_pop_job(janitor_queue *q)
{
    janitor_job *job = janitor_take_head(q);
    if (job || !janitor_queues[0].mutex) {
        return job;
    }
    return janitor_take_head(&janitor_queues[0]);
}

static void janitor_quit_job(void *data)
{
    ((janitor_queue *)data)->quitting.store(1);
}

static int janitor_worker_main(void *data)
{
    janitor_queue *q = (janitor_queue *)data;
    crash_thread_stack();
    if (q->priority != 1) {
        SDL_SetThreadPriority(SDL_THREAD_PRIORITY_LOW);  // may be refused; then it runs at normal priority
    }
    // Setting the priority reads SDL's hints, which SDL 2 keeps in a list without a lock: the
    // main thread, which goes on to set hints, waits for this.
    SDL_SemPost(janitor_started);
    for (;;) {
        janitor_job *job = janitor_pop_job(q);
        if (!job) {
            SDL_SemWait(q->semaphore);
            job = janitor_pop_job(q);
            if (!job) {
                if (q->quitting.load()) {
                    break;  // told to stop without a quit job (see janitor_quit)
                }
                continue;
            }
        }
        job->fn(job->data);
        SDL_free(job);
        if (q->quitting.load()) {
            break;
        }
    }
    return 0;
}

static void janitor_release_worker(janitor_queue *q)
{
    if (q->mutex) {
        SDL_DestroyMutex(q->mutex);
    }
    if (q->semaphore) {
        SDL_DestroySemaphore(q->semaphore);
    }
    janitor_queue_clear(q);
}

static bool janitor_start_worker(int number, int count)
{
    janitor_queue *q = &janitor_queues[number];
    q->number = number;
    q->priority = number == count ? 0 : 1;
    q->mutex = SDL_CreateMutex();
    q->semaphore = SDL_CreateSemaphore(0);
    if (!q->mutex || !q->semaphore) {
        janitor_release_worker(q);
        return false;
    }
    char name[16];
    SDL_snprintf(name, sizeof(name), "janitor%d", number);
    q->thread = SDL_CreateThreadWithStackSize(janitor_worker_main, name, 0, q);
    if (!q->thread) {
        janitor_release_worker(q);
        return false;
    }
    SDL_SemWait(janitor_started);
    return true;
}

bool janitor_init_workers(int workers)
{
    janitor_clear_all();
    janitor_main_thread_id = SDL_ThreadID();
    janitor_main_queue.priority = 1;
    janitor_main_queue.mutex = SDL_CreateMutex();
    if (!janitor_main_queue.mutex) {
        return false;
    }
    if (workers > JANITOR_MAX_WORKERS) {
        workers = JANITOR_MAX_WORKERS;
    }
    janitor_queues[0].priority = 1;
    janitor_queues[0].mutex = SDL_CreateMutex();
    if (!janitor_queues[0].mutex) {
        return true;  // no shared queue, no workers: nothing can be queued but main-thread jobs
    }
    janitor_started = SDL_CreateSemaphore(0);
    if (!janitor_started) {
        return true;  // no workers, as when their threads cannot start
    }
    for (int number = 1; number <= workers; number++) {
        if (!janitor_start_worker(number, workers)) {
            break;
        }
        janitor_workers = number;
    }
    SDL_DestroySemaphore(janitor_started);
    janitor_started = nullptr;
    return true;
}

bool janitor_init()
{
    return janitor_init_workers(janitor_workers_for_cpus(SDL_GetCPUCount()));
}

static janitor_queue *janitor_choose_queue(int queue_id)
{
    if (queue_id == JANITOR_QUEUE_MAIN_THREAD) {
        return &janitor_main_queue;
    }
    if (queue_id == JANITOR_QUEUE_LAST_WORKER) {
        return &janitor_queues[janitor_workers];
    }
    if (queue_id >= 1 && queue_id <= janitor_workers) {
        return &janitor_queues[queue_id];
    }
    return &janitor_queues[0];
}

bool janitor_queue_job(janitor_fn fn, void *data, int queue_id, bool to_front)
{
    janitor_queue *q = janitor_choose_queue(queue_id);
    // A queue without a mutex does not exist (janitor not started, stopped, or short of
    // memory at start): refuse, and the caller does the work itself.
    if (q->quitting.load() || !q->mutex) {
        return false;
    }
    janitor_job *job = (janitor_job *)SDL_malloc(sizeof(janitor_job));
    if (!job) {
        return false;
    }
    job->fn = fn;
    job->data = data;
    job->next = nullptr;

    SDL_LockMutex(q->mutex);
    if (to_front) {
        job->next = q->head;
        q->head = job;
        if (!q->tail) {
            q->tail = job;
        }
    } else {
        if (q->tail) {
            q->tail->next = job;
        } else {
            q->head = job;
        }
        q->tail = job;
    }
    SDL_UnlockMutex(q->mutex);

    if (q == &janitor_queues[0]) {
        for (int i = 1; i <= janitor_workers; i++) {
            SDL_SemPost(janitor_queues[i].semaphore);
        }
    } else if (q != &janitor_main_queue) {
        SDL_SemPost(q->semaphore);
    }
    return true;
}

void janitor_tick()
{
    if (SDL_ThreadID() != janitor_main_thread_id) {
        return;
    }
    janitor_run_list(janitor_detach(&janitor_main_queue));
    if (janitor_workers == 0) {
        janitor_run_list(janitor_detach(&janitor_queues[0]));
    }
}

void janitor_quit()
{
    janitor_queues[0].quitting.store(1);
    janitor_tick();
    for (int i = 1; i <= janitor_workers; i++) {
        janitor_queue *q = &janitor_queues[i];
        if (!q->thread) {
            continue;
        }
        if (!janitor_queue_job(janitor_quit_job, q, i, false)) {
            // No memory for the quit job: mark the queue and wake the worker, which stops
            // once its queue is empty.
            q->quitting.store(1);
            SDL_SemPost(q->semaphore);
        }
        SDL_WaitThread(q->thread, nullptr);
        q->thread = nullptr;
        // Normally empty; jobs left behind by a worker that stopped early still run.
        janitor_run_list(janitor_detach(q));
    }
    // Shared jobs that no worker reached before stopping still run, here.
    janitor_run_list(janitor_detach(&janitor_queues[0]));
    for (int i = 1; i <= janitor_workers; i++) {
        janitor_release_worker(&janitor_queues[i]);
    }
    if (janitor_queues[0].mutex) {
        SDL_DestroyMutex(janitor_queues[0].mutex);
    }
    if (janitor_main_queue.mutex) {
        SDL_DestroyMutex(janitor_main_queue.mutex);
    }
    janitor_clear_all();
}
