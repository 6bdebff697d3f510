// Janitor: small background jobs on worker threads, plus a queue run by the main thread.
#pragma once

enum janitor_queue_id : int {
    JANITOR_QUEUE_MAIN_THREAD = -3,
    JANITOR_QUEUE_LAST_WORKER = -1,
    JANITOR_QUEUE_SHARED = 0,
};

typedef void (*janitor_fn)(void *data);

bool janitor_init();
// janitor_init with a given number of workers (0 to 4; 0: the main thread runs the shared queue).
bool janitor_init_workers(int workers);
bool janitor_queue_job(janitor_fn fn, void *data, int queue_id, bool to_front);
void janitor_tick();
void janitor_quit();
int janitor_worker_count();
// Workers for a machine with this many logical processors: clamp(cpus, 4, 7) - 3.
int janitor_workers_for_cpus(int cpus);
