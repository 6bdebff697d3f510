// Placeholder until the module is written.
#include "host/janitor.h"

bool janitor_init() { return {}; }
bool janitor_queue_job(janitor_fn fn, void *data, int queue_id, bool to_front) { return {}; }
void janitor_tick() { }
void janitor_quit() { }
int janitor_worker_count() { return {}; }
int janitor_workers_for_cpus(int cpus) { return {}; }
