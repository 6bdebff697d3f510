// Placeholder until the module is written.
#include "draw/threadstream.h"

// The functions here ignore their arguments and touch no memory or shared state: those with a
// return type hand back its zero value, and the void ones do nothing.
ThreadStream * threadstream_allocate() { return {}; }
void threadstream_free(ThreadStream *stream) { }
// An empty brace return value-initialises the return type, so a bool function answers false, a
// pointer function nullptr and a numeric one 0. No stream or queue is created, so none has to be
// released.
bool threadstream_reserve(ThreadStream *stream, uint64_t n) { return {}; }
bool threadstream_pack_int(ThreadStream *stream, int32_t value) { return {}; }
bool threadstream_pack_float(ThreadStream *stream, float value) { return {}; }
bool threadstream_pack_buffer(ThreadStream *stream, const void *bytes, uint32_t len) { return {}; }
bool threadstream_pack_string(ThreadStream *stream, const char *text) { return {}; }
int32_t threadstream_read_int(ThreadStream *stream) { return {}; }
float threadstream_read_float(ThreadStream *stream) { return {}; }
const char * threadstream_read_buffer(ThreadStream *stream, uint32_t *len_out) { return {}; }
ThreadStreamQueue * threadstreamqueue_create() { return {}; }
void threadstreamqueue_putitem(ThreadStreamQueue *queue, ThreadStream *stream) { }
ThreadStream * threadstreamqueue_dequeue(ThreadStreamQueue *queue) { return {}; }
int threadstreamqueue_count(ThreadStreamQueue *queue) { return {}; }
void threadstreamqueue_ref(ThreadStreamQueue *queue) { }
void threadstreamqueue_unref(ThreadStreamQueue *queue) { }
bool threadstream_pool_init() { return {}; }
void threadstream_pool_free_all() { }
