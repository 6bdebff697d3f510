// The HTTP client of games. The simulation thread builds each transfer and hands it to one
// worker thread that runs libcurl's multi interface; the worker reports what happens as event
// messages on one queue, which http_tick drains on the simulation thread, calling the game's
// callbacks. Messages name their request by id, so a message for a request that has ended (or
// was cancelled) finds nothing and is dropped.
#include "devservices/httpclient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <SDL.h>
#include <curl/curl.h>
#include <dlfcn.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "scene/threadstream.h"
#include "host/log.h"
#include "host/cvar.h"
#include "host/metadata.h"
#include "host/ruby_call.h"
#include "host/util.h"
#include "host/ffi_state.h"

static const char *const http_subsystem = "HTTP";

// libcurl is opened by the first request, not linked: it and the libraries it needs (TLS,
// Kerberos, LDAP and more) took about 15 ms of every start-up, for games that mostly never
// make a request.
struct http_curl_api {
    CURLcode (*global_init)(long flags);
    CURL *(*easy_init)();
    CURLcode (*easy_setopt)(CURL *curl, CURLoption option, ...);
    CURLcode (*easy_getinfo)(CURL *curl, CURLINFO info, ...);
    const char *(*easy_strerror)(CURLcode code);
    void (*easy_cleanup)(CURL *curl);
    CURLM *(*multi_init)();
    CURLMcode (*multi_add_handle)(CURLM *multi, CURL *easy);
    CURLMcode (*multi_remove_handle)(CURLM *multi, CURL *easy);
    CURLMcode (*multi_perform)(CURLM *multi, int *running);
    CURLMcode (*multi_poll)(CURLM *multi, struct curl_waitfd extra_fds[], unsigned int extra_nfds, int timeout_ms, int *ret);
    CURLMcode (*multi_wakeup)(CURLM *multi);
    CURLMsg *(*multi_info_read)(CURLM *multi, int *msgs_in_queue);
    CURLMcode (*multi_cleanup)(CURLM *multi);
    struct curl_slist *(*slist_append)(struct curl_slist *list, const char *text);
    void (*slist_free_all)(struct curl_slist *list);
};
static http_curl_api http_curl;

// F is deduced from the slot, so the address dlsym finds is cast to exactly the function pointer
// type of that field.
template <typename F>
static bool http_curl_bind(void *lib, F *slot, const char *name)
{
    *slot = (F)dlsym(lib, name);
    return *slot != nullptr;
}

// Every entry point or none (logged): a library without one of them is not used.
static bool http_curl_load()
{
    // The table is filled by one assignment after every name has been found, so a non-null
    // easy_init stands for the whole table.
    if (http_curl.easy_init) return true;
    void *lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        log_error(http_subsystem, "libcurl could not be loaded: %s", dlerror());
        return false;
    }
    http_curl_api api;
    // The chain stops at the first name that is not found, so the dlerror text logged below
    // describes that one.
    bool ok = http_curl_bind(lib, &api.global_init, "curl_global_init") &&
              http_curl_bind(lib, &api.easy_init, "curl_easy_init") &&
              http_curl_bind(lib, &api.easy_setopt, "curl_easy_setopt") &&
              http_curl_bind(lib, &api.easy_getinfo, "curl_easy_getinfo") &&
              http_curl_bind(lib, &api.easy_strerror, "curl_easy_strerror") &&
              http_curl_bind(lib, &api.easy_cleanup, "curl_easy_cleanup") &&
              http_curl_bind(lib, &api.multi_init, "curl_multi_init") &&
              http_curl_bind(lib, &api.multi_add_handle, "curl_multi_add_handle") &&
              http_curl_bind(lib, &api.multi_remove_handle, "curl_multi_remove_handle") &&
              http_curl_bind(lib, &api.multi_perform, "curl_multi_perform") &&
              http_curl_bind(lib, &api.multi_poll, "curl_multi_poll") &&
              http_curl_bind(lib, &api.multi_wakeup, "curl_multi_wakeup") &&
              http_curl_bind(lib, &api.multi_info_read, "curl_multi_info_read") &&
              http_curl_bind(lib, &api.multi_cleanup, "curl_multi_cleanup") &&
              http_curl_bind(lib, &api.slist_append, "curl_slist_append") &&
              http_curl_bind(lib, &api.slist_free_all, "curl_slist_free_all");
    if (!ok) {
        log_error(http_subsystem, "libcurl lacks %s.", dlerror());
        dlclose(lib);
        return false;
    }
    // Kept open for the life of the process: transfers and the worker hold its code.
    http_curl = api;
    return true;
}

// The simulation thread's record of a request: the game's view of it.
struct http_callbacks {
    uint64_t id;
    int32_t complete;
    int32_t response_code;
    // The done count grows by the increments the worker posts; the total is the body length, known
    // before the transfer starts.
    uint32_t upload_done, upload_total;
    uint32_t download_done, download_total;
    // Set just for the length of one callback and cleared after it. It holds the value in a header
    // event and the bytes in a data event.
    const char *data;
    uint32_t data_length;
    const char *header_name;
    uint32_t header_name_length;
    uint32_t request_number;
    int32_t method_kind;
    // The binding to the interpreter that started it.
    mrb_state *mrb;
    // The Hash the game was given. It is registered with the garbage collector, as the callbacks
    // object is, because this C record is invisible to it.
    mrb_value result;
    mrb_value callbacks;
    uint32_t start_tick;
    http_callbacks *next;
};

// The worker's side of a request: the transfer and what it still has to report.
struct http_transfer {
    uint64_t id;
    uint32_t request_number;
    CURL *easy;
    struct curl_slist *headers;
    char *body;
    size_t body_length;
    // Bytes already posted as progress. libcurl gives running totals, while the events carry the
    // difference.
    curl_off_t upload_reported;
    bool response_reported;
    char **response_headers;   // "name\0value" pairs of the latest response
    size_t response_header_count;
    // libcurl writes its message here, so the easy handle has to be cleaned up before this struct
    // is freed.
    char error[CURL_ERROR_SIZE];
    http_transfer *next;
};

enum http_command_kind { HTTP_COMMAND_ADD, HTTP_COMMAND_CANCEL };

struct http_command {
    int kind;
    uint64_t id;
    // Owned by the command until the worker moves it to its running list; null for a cancel.
    http_transfer *transfer;
    http_command *next;
};

static ThreadStreamQueue *http_event_queue;
static char *http_user_agent;
// Numbers requests in the log. It also counts refused ones, unlike http_next_id, which moves on
// when a request really starts.
static uint32_t http_request_counter;
static uint64_t http_next_id = 1;
static http_callbacks *http_requests;        // simulation thread only

static SDL_Thread *http_worker;
static SDL_mutex *http_command_mutex;
static http_command *http_commands;          // guarded by http_command_mutex
static SDL_atomic_t http_worker_quit;
static CURLM *http_multi;                    // created before the worker starts, used by it alone
                                             // (curl_multi_wakeup is safe from any thread)

// ---- pure helpers ------------------------------------------------------------------------

char *http_url_encode(const char *text)
{
    size_t len = strlen(text);
    // In the worst case every byte becomes three characters, plus the terminator: "a b" reserves
    // 10 bytes and uses 6 for "a%20b".
    char *out = (char *)malloc(len * 3 + 1);
    if (!out) return nullptr;
    char *w = out;
    // Read as unsigned, so a byte above 0x7F prints as two hex digits instead of a sign-extended
    // number.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
        unsigned char c = *p;
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~') {
            *w++ = (char)c;
        } else {
            // The size of 4 leaves room for the terminator snprintf adds; w moves by 3, so the
            // next character overwrites it.
            snprintf(w, 4, "%%%02X", c);
            w += 3;
        }
    }
    *w = '\0';
    return out;
}

// Joins alternating keys and values as key=value with & between pairs. The three texts "a", "1 2",
// "b" give "a=1%202&b=": a last key without a value gets an empty one. With count 0 the result is
// an empty string, not null. The caller frees it; null means out of memory.
char *http_form_body(const char *const *pairs, size_t count)
{
    size_t total = 1;
    // Three bytes for each input byte, plus two for each text, which cover the = and the & of a
    // pair. The example above reserves 1 + 5 + 11 + 5 = 22 bytes.
    for (size_t i = 0; i < count; i++) total += strlen(pairs[i]) * 3 + 2;
    char *out = (char *)malloc(total);
    if (!out) return nullptr;
    out[0] = '\0';
    size_t used = 0;
    for (size_t i = 0; i < count; i += 2) {
        char *key = http_url_encode(pairs[i]);
        char *value = http_url_encode(i + 1 < count ? pairs[i + 1] : "");
        if (!key || !value) {
            free(key);
            free(value);
            free(out);
            return nullptr;
        }
        used += (size_t)snprintf(out + used, total - used, "%s%s=%s", i ? "&" : "", key, value);
        free(key);
        free(value);
    }
    return out;
}

static bool http_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Trims blanks around the line, the name and the value, so " Accept : text/html" gives "Accept"
// and "text/html". A line without a colon is a name with an empty value. The answer is false for a
// blank line or when a part does not fit its buffer; nothing has been written then.
bool http_split_header_line(const char *line, char *name, size_t name_size, char *value, size_t value_size)
{
    const char *start = line;
    while (http_blank(*start)) start++;
    const char *end = start + strlen(start);
    while (end > start && http_blank(end[-1])) end--;
    if (end == start) return false;
    // The search starts at the second character, so a colon in first place belongs to the name and
    // the name cannot come out empty because of it.
    const char *colon = (const char *)memchr(start + 1, ':', (size_t)(end - start - 1));
    const char *name_end = colon ? colon : end;
    while (name_end > start && http_blank(name_end[-1])) name_end--;
    const char *v = colon ? colon + 1 : end;
    while (v < end && http_blank(*v)) v++;
    size_t nl = (size_t)(name_end - start), vl = (size_t)(end - v);
    // A length equal to the buffer size is refused too, since the terminator needs one more byte.
    if (nl == 0 || nl >= name_size || vl >= value_size) return false;
    memcpy(name, start, nl);
    name[nl] = '\0';
    memcpy(value, v, vl);
    value[vl] = '\0';
    return true;
}

// ---- the worker --------------------------------------------------------------------------

// One event message; false when no stream could be had.
static ThreadStream *http_event_begin(uint64_t id, int32_t kind)
{
    ThreadStream *s = threadstream_allocate();
    if (!s) return nullptr;
    // The id travels as two 32-bit halves, low one first, followed by the kind. http_tick reads
    // them in this same order before it hands over the rest of the message.
    threadstream_pack_int(s, (int32_t)(uint32_t)(id & 0xffffffffu));
    threadstream_pack_int(s, (int32_t)(uint32_t)(id >> 32));
    threadstream_pack_int(s, kind);
    return s;
}

// Takes over the stream in every case: it is queued, or freed when packing into it failed. Null is
// accepted, so callers can pass on the result of http_event_begin unchecked.
static bool http_event_end(ThreadStream *s)
{
    if (!s) return false;
    if (s->error) {
        threadstream_free(s);
        return false;
    }
    threadstreamqueue_putitem(http_event_queue, s);
    return true;
}

static bool http_post_int(uint64_t id, int32_t kind, int32_t value)
{
    ThreadStream *s = http_event_begin(id, kind);
    if (s) threadstream_pack_int(s, value);
    return http_event_end(s);
}

// Accepts null and half-built transfers, because calloc leaves the unset fields zero. The easy
// handle goes first: it still points at the headers, the body and the error buffer that are
// released after it.
static void http_transfer_free(http_transfer *t)
{
    if (!t) return;
    if (t->easy) {
        if (http_multi) http_curl.multi_remove_handle(http_multi, t->easy);
        http_curl.easy_cleanup(t->easy);
    }
    http_curl.slist_free_all(t->headers);
    free(t->body);
    for (size_t i = 0; i < t->response_header_count; i++) free(t->response_headers[i]);
    free(t->response_headers);
    free(t);
}

// The status, the expected length and the headers of the final response, once, before its
// first body bytes (or its end).
static void http_report_response(http_transfer *t)
{
    // Reached from every body chunk and again from a successful end. The flag lets the first
    // caller post, so a response without a body still reports its status and headers.
    if (t->response_reported) return;
    t->response_reported = true;
    curl_off_t length = -1;
    long code = 0;
    http_curl.easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    http_curl.easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    // libcurl answers -1 when the server gave no length; the game sees 0 for that.
    http_post_int(t->id, HTTP_EVENT_EXPECTED_LENGTH, length > 0 ? (int32_t)length : 0);
    http_post_int(t->id, HTTP_EVENT_RESPONSE_CODE, (int32_t)code);
    for (size_t i = 0; i < t->response_header_count; i++) {
        const char *name = t->response_headers[i];
        ThreadStream *s = http_event_begin(t->id, HTTP_EVENT_HEADER);
        if (s) {
            threadstream_pack_string(s, name);
            // The value starts right after the name's terminator, as http_on_header_line laid the
            // pair out.
            threadstream_pack_string(s, name + strlen(name) + 1);
        }
        http_event_end(s);
    }
}

// Header lines arrive for every response, redirects included: a status line starts afresh,
// so what is kept is the last response's headers.
static size_t http_on_header_line(char *buffer, size_t size, size_t nitems, void *userdata)
{
    http_transfer *t = (http_transfer *)userdata;
    size_t len = size * nitems;
    // The old pairs are freed but the pointer array is kept; realloc reuses it for the next
    // response.
    if (len >= 5 && memcmp(buffer, "HTTP/", 5) == 0) {
        for (size_t i = 0; i < t->response_header_count; i++) free(t->response_headers[i]);
        t->response_header_count = 0;
        return len;
    }
    const char *colon = (const char *)memchr(buffer, ':', len);
    // The blank line that ends the headers has no colon and is passed over. Returning len tells
    // libcurl that the line was handled.
    if (!colon) return len;
    size_t nl = (size_t)(colon - buffer);
    const char *v = colon + 1, *end = buffer + len;
    while (v < end && (*v == ' ' || *v == '\t')) v++;
    while (end > v && http_blank(end[-1])) end--;
    size_t vl = (size_t)(end - v);
    // Room for the name, the value and two terminators: "ETag" and "x1" take 4 + 2 + 2 = 8 bytes.
    char *pair = (char *)malloc(nl + vl + 2);
    char **grown = (char **)realloc(t->response_headers, sizeof(char *) * (t->response_header_count + 1));
    if (!pair || !grown) {
        free(pair);
        // A successful realloc has already replaced the old array, so the new pointer must be kept
        // even though the pair could not be made.
        if (grown) t->response_headers = grown;
        log_error(http_subsystem, "Out of memory!");
        // Any count other than len makes libcurl fail the transfer.
        return 0;
    }
    t->response_headers = grown;
    memcpy(pair, buffer, nl);
    pair[nl] = '\0';
    memcpy(pair + nl + 1, v, vl);
    pair[nl + 1 + vl] = '\0';
    t->response_headers[t->response_header_count++] = pair;
    return len;
}

static size_t http_on_body_data(char *ptr, size_t size, size_t nmemb, void *userdata)
{
    http_transfer *t = (http_transfer *)userdata;
    size_t len = size * nmemb;
    // Has to come before the data event, so that the game learns the status and gets its header
    // callbacks ahead of the first bytes.
    http_report_response(t);
    ThreadStream *s = http_event_begin(t->id, HTTP_EVENT_DATA);
    if (s) threadstream_pack_buffer(s, ptr, (uint32_t)len);
    // A chunk that cannot be queued ends the transfer as a failure.
    return http_event_end(s) ? len : 0;
}

static int http_on_progress(void *userdata, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    http_transfer *t = (http_transfer *)userdata;
    // ulnow is the running total. With 100 bytes reported and 250 sent, the event carries 150. A
    // total that has not grown posts nothing, which keeps the frequent calls from filling the
    // queue.
    if (ulnow > t->upload_reported) {
        http_post_int(t->id, HTTP_EVENT_UPLOAD_PROGRESS, (int32_t)(ulnow - t->upload_reported));
        t->upload_reported = ulnow;
    }
    return 0;
}

// The end of a transfer: a failure code when it failed, then the completion.
static void http_post_transfer_end(uint64_t id, bool failed)
{
    // Posted ahead of the completion, because handling the completion calls http_done and frees
    // the record; a code arriving later would find no request.
    if (failed) http_post_int(id, HTTP_EVENT_RESPONSE_CODE, -1);
    ThreadStream *s = http_event_begin(id, HTTP_EVENT_COMPLETE);
    http_event_end(s);
}

// Empties the list under the lock and reorders it outside, so the simulation thread is held up for
// just two assignments. The order matters: a cancel handled before the add of the same request
// would find nothing, and the transfer would run on.
static http_command *http_take_commands()
{
    SDL_LockMutex(http_command_mutex);
    http_command *list = http_commands;
    http_commands = nullptr;
    SDL_UnlockMutex(http_command_mutex);
    // Commands were pushed on the front: put them back in their order.
    http_command *ordered = nullptr;
    while (list) {
        http_command *next = list->next;
        list->next = ordered;
        ordered = list;
        list = next;
    }
    return ordered;
}

static void http_worker_commands(http_transfer **running)
{
    for (http_command *c = http_take_commands(); c;) {
        http_command *next = c->next;
        if (c->kind == HTTP_COMMAND_ADD) {
            // From here the running list owns the transfer, and the command that carried it can be
            // freed.
            c->transfer->next = *running;
            *running = c->transfer;
            http_curl.multi_add_handle(http_multi, c->transfer->easy);
        } else {
            // Walks the links rather than the nodes, so taking out the first transfer needs no
            // special case. A cancel that comes after the transfer has ended matches nothing and
            // does no harm.
            for (http_transfer **link = running; *link; link = &(*link)->next) {
                if ((*link)->id != c->id) continue;
                http_transfer *t = *link;
                *link = t->next;
                http_transfer_free(t);
                break;
            }
        }
        free(c);
        c = next;
    }
}

static void http_worker_finished(http_transfer **running)
{
    int left = 0;
    while (CURLMsg *msg = http_curl.multi_info_read(http_multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        for (http_transfer **link = running; *link; link = &(*link)->next) {
            http_transfer *t = *link;
            if (t->easy != msg->easy_handle) continue;
            // Copied out at once, since the message is not valid after its easy handle has been
            // removed and cleaned up.
            CURLcode result = msg->data.result;
            // On success this reports the response if no body chunk did so before. After a failure
            // the status is not reported here; the game gets the -1 from http_post_transfer_end.
            if (result == CURLE_OK) http_report_response(t);
            else log_error(http_subsystem, "[%u] task completed with an error: %s", t->request_number,
                           t->error[0] ? t->error : http_curl.easy_strerror(result));
            http_post_transfer_end(t->id, result != CURLE_OK);
            *link = t->next;
            http_transfer_free(t);
            break;
        }
    }
}

// Each pass takes new commands, lets libcurl move the transfers on, reports those that ended and
// then sleeps. The running list is a local variable, so no lock is needed for it.
static int http_worker_main(void *unused)
{
    http_transfer *running = nullptr;
    while (!SDL_AtomicGet(&http_worker_quit)) {
        http_worker_commands(&running);
        int still = 0;
        http_curl.multi_perform(http_multi, &still);
        http_worker_finished(&running);
        // Sleeps until a socket is ready, a wakeup arrives or a second has passed. A wakeup sent
        // while the loop is busy is remembered by libcurl and ends the next poll at once, so a
        // command pushed just before it is not left waiting.
        http_curl.multi_poll(http_multi, nullptr, 0, 1000, nullptr);
    }
    // Transfers cut off by http_quit are freed without a completion event; http_quit ends their
    // records itself.
    while (running) {
        http_transfer *next = running->next;
        http_transfer_free(running);
        running = next;
    }
    // Transfers added after the last pass were never started.
    for (http_command *c = http_take_commands(); c;) {
        http_command *next = c->next;
        // A leftover cancel has a null transfer, which http_transfer_free ignores.
        http_transfer_free(c->transfer);
        free(c);
        c = next;
    }
    return 0;
}

// Takes ownership of the transfer, which the caller must not touch afterwards because the worker
// may already be using or freeing it.
static void http_send_command(int kind, uint64_t id, http_transfer *t)
{
    http_command *c = (http_command *)calloc(1, sizeof(http_command));
    if (!c) {
        http_transfer_free(t);
        return;
    }
    c->kind = kind;
    c->id = id;
    c->transfer = t;
    SDL_LockMutex(http_command_mutex);
    // Pushed on the front in constant time; http_take_commands turns the list round.
    c->next = http_commands;
    http_commands = c;
    SDL_UnlockMutex(http_command_mutex);
    // Without this the worker could sleep in its poll for up to a second before it sees the
    // command.
    http_curl.multi_wakeup(http_multi);
}

// The queue, the user agent and the worker, made by the first request.
static bool http_ensure_started()
{
    // Each step below tests whether its own result already exists, so a call after a failure goes
    // on where the last one stopped. After http_quit the queue, the user agent, the multi handle
    // and the worker are made anew, while the library, its global set-up and the mutex are kept.
    if (http_worker) return true;
    if (!http_user_agent) {
        char *devid = cvar_string_copy(&cvar_game_metadata_devid);
        char *gameid = cvar_string_copy(&cvar_game_metadata_gameid);
        char *version = cvar_string_copy(&cvar_game_metadata_version);
        char buf[512];
        // Missing metadata becomes empty text, and a result longer than 511 characters is cut.
        snprintf(buf, sizeof(buf), "Quillmoss-%s-%s/%s (%s)", devid ? devid : "", gameid ? gameid : "",
                 version ? version : "", SDL_GetPlatform());
        SDL_free(devid);
        SDL_free(gameid);
        SDL_free(version);
        http_user_agent = strdup(buf);
        if (!http_user_agent) {
            log_error(http_subsystem, "Out of memory!");
            return false;
        }
        log_debug(http_subsystem, "User agent: '%s'", http_user_agent);
    }
    if (!http_event_queue && !(http_event_queue = threadstreamqueue_create())) {
        log_error(http_subsystem, "Threadstream queue creation failed.");
        return false;
    }
    if (!http_curl_load()) return false;
    // Outlives http_quit, which does not undo the global set-up, so that runs successfully once
    // per process.
    static bool curl_ready;
    if (!curl_ready && http_curl.global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        log_error(http_subsystem, "url session creation failed.");
        return false;
    }
    curl_ready = true;
    if (!http_command_mutex && !(http_command_mutex = SDL_CreateMutex())) {
        log_error(http_subsystem, "url session creation failed.");
        return false;
    }
    if (!http_multi && !(http_multi = http_curl.multi_init())) {
        log_error(http_subsystem, "url session creation failed.");
        return false;
    }
    // http_quit leaves the flag at 1. It must be cleared before the thread starts, or a new worker
    // would leave its loop at once.
    SDL_AtomicSet(&http_worker_quit, 0);
    http_worker = SDL_CreateThread(http_worker_main, "http", nullptr);
    if (!http_worker) {
        log_error(http_subsystem, "url session creation failed.");
        return false;
    }
    return true;
}

// ---- the simulation thread's records -----------------------------------------------------

static http_callbacks *http_find(uint64_t id)
{
    for (http_callbacks *r = http_requests; r; r = r->next)
        if (r->id == id) return r;
    return nullptr;
}

static void http_unlink(http_callbacks *rec)
{
    // Following the links instead of the records lets the head of the list be removed like any
    // other entry.
    for (http_callbacks **link = &http_requests; *link; link = &(*link)->next) {
        if (*link == rec) {
            *link = rec->next;
            return;
        }
    }
}

// A request from an interpreter that has since been replaced calls nothing.
static bool http_binding_live(const http_callbacks *rec, mrb_state *mrb)
{
    // The pointer alone is not enough, since a new interpreter may be allocated at the address of
    // the old one. The request must also have started no earlier than ffi_init_ticks.
    return rec->mrb == mrb && rec->start_tick >= ffi_init_ticks;
}

// Writes into the same Hash the game got when the request started, so a game that keeps it sees
// the new values. It runs once at the start and before each callback; progress and length events
// change just the record and show up at the next callback.
static void http_request_update_result(http_callbacks *rec)
{
    mrb_state *mrb = rec->mrb;
    mrb_value h = rec->result;
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "complete")), mrb_bool_value(rec->complete != 0));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "http_response_code")), mrb_int_value(mrb, rec->response_code));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "request_written")), mrb_int_value(mrb, rec->upload_done));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "request_total")), mrb_int_value(mrb, rec->upload_total));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "response_read")), mrb_int_value(mrb, rec->download_done));
    mrb_hash_set(mrb, h, mrb_symbol_value(mrb_intern_lit(mrb, "response_total")), mrb_int_value(mrb, rec->download_total));
}

struct http_call_args {
    // ruby_protect hands its body a single pointer, so the record and the event kind travel
    // together.
    http_callbacks *rec;
    int kind;
};

// The body of a protected callback into the game: true to go on.
static mrb_value http_callback_body(mrb_state *mrb, void *data)
{
    http_call_args *a = (http_call_args *)data;
    http_callbacks *rec = a->rec;
    http_request_update_result(rec);
    if (a->kind == HTTP_EVENT_HEADER) {
        if (!rec->header_name || !rec->data) return mrb_false_value();
        // Built with explicit lengths, so zero bytes in the data survive, and copied into Ruby
        // Strings that outlast the message they came from.
        mrb_value args[2] = {mrb_str_new(mrb, rec->header_name, rec->header_name_length), mrb_str_new(mrb, rec->data, rec->data_length)};
        return mrb_funcall_argv(mrb, rec->callbacks, mrb_intern_lit(mrb, "http_response_header"), 2, args);
    }
    if (a->kind == HTTP_EVENT_DATA) {
        if (!rec->data) return mrb_false_value();
        mrb_value chunk = mrb_str_new(mrb, rec->data, rec->data_length);
        return mrb_funcall_argv(mrb, rec->callbacks, mrb_intern_lit(mrb, "http_response_data"), 1, &chunk);
    }
    return mrb_funcall_argv(mrb, rec->callbacks, mrb_intern_lit(mrb, "http_done"), 0, nullptr);
}

// Header and data callbacks: true to go on. Whatever the game's callback raises is reported and
// counts as a wish to stop.
static bool http_request_call(http_callbacks *rec, mrb_state *mrb, int kind)
{
    // With its interpreter gone, the request is neither called nor aborted: answering true lets it
    // run until its completion event frees the record.
    if (!http_binding_live(rec, mrb)) return true;
    http_call_args a = {rec, kind};
    int ai = mrb_gc_arena_save(mrb);
    mrb_value answer = ruby_protect(mrb, "HTTP callback", http_callback_body, &a);
    mrb_gc_arena_restore(mrb, ai);
    // Nothing but true itself goes on. A callback that returns nil or 1, or falls off its end with
    // some other value, stops the request.
    return mrb_type(answer) == MRB_TT_TRUE;
}

static void http_request_on_done(http_callbacks *rec, mrb_state *mrb)
{
    // Taken out of the list first, so while http_done runs the request no longer counts as active
    // and http_find cannot return it.
    http_unlink(rec);
    if (http_binding_live(rec, mrb)) {
        http_request_call(rec, mrb, HTTP_EVENT_COMPLETE);
        // Done just for a live interpreter, because otherwise the two values belong to one that
        // has been replaced.
        mrb_gc_unregister(mrb, rec->result);
        mrb_gc_unregister(mrb, rec->callbacks);
    }
    // The record is gone from here on. Callers, http_request_abort included, must not read it
    // after this call.
    free(rec);
}

// The game asked to stop: the worker drops the transfer, and the request ends at once as a
// failure. Messages the worker queued before it saw the cancel find no record and are dropped.
static void http_request_abort(http_callbacks *rec, mrb_state *mrb)
{
    log_error(http_subsystem, "[%u] Callback requested abort!", rec->request_number);
    http_send_command(HTTP_COMMAND_CANCEL, rec->id, nullptr);
    // Set before the record ends, because http_done sees the result Hash refreshed from these two
    // fields.
    rec->response_code = -1;
    rec->complete = 1;
    http_request_on_done(rec, mrb);
}

static void http_handle_event(http_callbacks *rec, mrb_state *mrb, ThreadStream *s, int32_t kind)
{
    switch (kind) {
    case HTTP_EVENT_UPLOAD_PROGRESS:
        // The event holds an increment: 150 on top of 100 makes 250.
        rec->upload_done += (uint32_t)threadstream_read_int(s);
        log_spam(http_subsystem, "[%u] PROGRESS: ul=%lld/%lld dl=%lld/%lld", rec->request_number, (long long)rec->upload_done,
                 (long long)rec->upload_total, (long long)rec->download_done, (long long)rec->download_total);
        return;
    case HTTP_EVENT_RESPONSE_CODE:
        rec->response_code = threadstream_read_int(s);
        log_spam(http_subsystem, "[%u] RESPONSE CODE: %d", rec->request_number, rec->response_code);
        return;
    case HTTP_EVENT_EXPECTED_LENGTH:
        rec->download_total = (uint32_t)threadstream_read_int(s);
        return;
    case HTTP_EVENT_HEADER: {
        uint32_t nl = 0, vl = 0;
        // Name first, then value, the order in which http_report_response packed them.
        rec->header_name = threadstream_read_buffer(s, &nl);
        rec->data = threadstream_read_buffer(s, &vl);
        rec->header_name_length = nl;
        rec->data_length = vl;
        log_spam(http_subsystem, "[%u] RESPONSE HEADER: %s: %s", rec->request_number, rec->header_name ? rec->header_name : "",
                 rec->data ? rec->data : "");
        bool go_on = http_request_call(rec, mrb, kind);
        // Cleared before a possible abort, since the abort frees the record.
        rec->header_name = rec->data = nullptr;
        if (!go_on) http_request_abort(rec, mrb);
        return;
    }
    case HTTP_EVENT_DATA: {
        uint32_t len = 0;
        rec->data = threadstream_read_buffer(s, &len);
        rec->data_length = len;
        rec->download_done += len;
        rec->header_name = nullptr;
        // The totals are updated before this call, so the Hash the game sees in http_response_data
        // already includes this chunk.
        bool go_on = http_request_call(rec, mrb, kind);
        rec->data = nullptr;
        if (!go_on) http_request_abort(rec, mrb);
        return;
    }
    case HTTP_EVENT_COMPLETE:
        log_info(http_subsystem, "[%u] Transaction is complete (result=%d)", rec->request_number, rec->response_code);
        rec->complete = 1;
        http_request_on_done(rec, mrb);
        return;
    default: return;
    }
}

void http_tick(mrb_state *mrb)
{
    if (!http_event_queue) return;
    // What is queued now; what the worker adds meanwhile waits for the next step.
    int pending = threadstreamqueue_count(http_event_queue);
    for (int i = 0; i < pending; i++) {
        ThreadStream *s = threadstreamqueue_dequeue(http_event_queue);
        if (!s) break;
        // The cast to unsigned keeps a half with its top bit set from being sign-extended. A low
        // half of 0x80000000 is read as -2147483648; widened directly, it would fill the upper 32
        // bits and the id would match nothing.
        uint64_t lo = (uint32_t)threadstream_read_int(s);
        uint64_t hi = (uint32_t)threadstream_read_int(s);
        int32_t kind = threadstream_read_int(s);
        http_callbacks *rec = http_find(lo | (hi << 32));
        if (rec) http_handle_event(rec, mrb, s, kind);
        // Freed after the event has been handled, because the record's header and data pointers
        // come from this message during the callback.
        threadstream_free(s);
    }
}

int http_active_count()
{
    int n = 0;
    for (http_callbacks *r = http_requests; r; r = r->next) n++;
    return n;
}

void http_quit()
{
    if (http_worker) {
        // The order of this shutdown matters. The flag is set before the wakeup, so the worker
        // finds it when its poll returns, and the wait makes sure that nothing uses the multi
        // handle or adds to the queue when they are released below.
        SDL_AtomicSet(&http_worker_quit, 1);
        http_curl.multi_wakeup(http_multi);
        SDL_WaitThread(http_worker, nullptr);
        http_worker = nullptr;
    }
    if (http_multi) {
        http_curl.multi_cleanup(http_multi);
        http_multi = nullptr;
    }
    // Records still running end here; the interpreter is about to close, so nothing is called.
    while (http_requests) {
        http_callbacks *next = http_requests->next;
        free(http_requests);
        http_requests = next;
    }
    if (http_event_queue) {
        while (ThreadStream *s = threadstreamqueue_dequeue(http_event_queue)) threadstream_free(s);
        threadstreamqueue_unref(http_event_queue);
        http_event_queue = nullptr;
    }
    free(http_user_agent);
    // Set to null so that a later request builds the text again from the metadata of that time.
    http_user_agent = nullptr;
}

// ---- starting a request ------------------------------------------------------------------

static const char *const http_log_names[] = {"GET", "POST", "POST (with body)", "PUT", "HEAD"};

// Builds the transfer; null (logged) when the request cannot be made.
static http_transfer *http_transfer_new(const http_start *st, uint32_t number, uint64_t id, uint32_t *upload_total)
{
    // Zeroed memory lets every failure path below hand the unfinished transfer to
    // http_transfer_free.
    http_transfer *t = (http_transfer *)calloc(1, sizeof(http_transfer));
    if (!t || !(t->easy = http_curl.easy_init())) {
        free(t);
        log_error(http_subsystem, "Out of memory!");
        return nullptr;
    }
    t->id = id;
    t->request_number = number;
    bool has_type = false;
    // The line buffer fits the longest parts: 1023 for the name, 2 for the separator, 8191 for the
    // value and the terminator make 9217 of its 9300 bytes.
    char name[1024], value[8192], line[9300], caller_type[8192] = "";
    for (size_t i = 0; i < st->header_count; i++) {
        log_debug(http_subsystem, "[%u] Request header: '%s'", number, st->headers[i]);
        // A blank or overlong header is left out and the request goes ahead with the others.
        if (!http_split_header_line(st->headers[i], name, sizeof(name), value, sizeof(value))) continue;
        // A line break inside a name or value would begin another header line in the request, so
        // such a header is dropped.
        if (strpbrk(value, "\r\n") || strpbrk(name, "\r\n")) continue;
        if (strcasecmp(name, "Content-Type") == 0) {
            has_type = true;
            snprintf(caller_type, sizeof(caller_type), "%s", value);
            // A form's body is always encoded here by http_form_body, so the caller's type is
            // dropped in favour of the matching one added below.
            if (st->kind == HTTP_METHOD_POST_FORM) continue;
        }
        snprintf(line, sizeof(line), "%s: %s", name, value);
        // Kept apart from t->headers, because a failed append returns null while the old list
        // still has to be freed.
        struct curl_slist *grown = http_curl.slist_append(t->headers, line);
        if (!grown) {
            log_error(http_subsystem, "Out of memory!");
            http_transfer_free(t);
            return nullptr;
        }
        t->headers = grown;
    }
    const char *mime = st->kind == HTTP_METHOD_POST_FORM ? "application/x-www-form-urlencoded" : "application/octet-stream";
    // A request of any kind, GET and HEAD included, gets the general type when the caller named
    // none.
    if (st->kind == HTTP_METHOD_POST_FORM || !has_type) {
        snprintf(line, sizeof(line), "Content-Type: %s", mime);
        t->headers = http_curl.slist_append(t->headers, line);
    }
    log_debug(http_subsystem, "[%u] Request mimetype: '%s'", number, has_type && st->kind != HTTP_METHOD_POST_FORM ? caller_type : mime);
    // Body by kind.
    if (st->kind == HTTP_METHOD_PUT) {
        size_t len = 0;
        // For a PUT the text is the name of the file to send, not the content.
        char *bytes = loadfile(st->text, &len);
        if (!bytes) {
            log_error(http_subsystem, "[%u] Failed to load file '%s' for http PUT operation.", number, st->text);
            http_transfer_free(t);
            return nullptr;
        }
        // The extra byte gives an empty file a non-null body, so the check below does not take it
        // for a failed allocation. The copy is needed because http_transfer_free uses free, while
        // loadfile's buffer is released with SDL_free.
        t->body = (char *)malloc(len + 1);
        if (t->body) memcpy(t->body, bytes, len);
        SDL_free(bytes);
        t->body_length = len;
    } else if (st->kind == HTTP_METHOD_POST_BODY) {
        t->body = strdup(st->text ? st->text : "");
        t->body_length = t->body ? strlen(t->body) : 0;
    } else if (st->kind == HTTP_METHOD_POST_FORM) {
        t->body = http_form_body(st->form, st->form_count);
        t->body_length = t->body ? strlen(t->body) : 0;
    }
    if ((st->kind == HTTP_METHOD_PUT || st->kind == HTTP_METHOD_POST_BODY || st->kind == HTTP_METHOD_POST_FORM) && !t->body) {
        log_error(http_subsystem, "Out of memory!");
        http_transfer_free(t);
        return nullptr;
    }
    *upload_total = (uint32_t)t->body_length;
    CURL *e = t->easy;
    http_curl.easy_setopt(e, CURLOPT_URL, st->url);
    http_curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // Covers the targets of redirects, which the prefix check in http_request_start does not see.
    http_curl.easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    http_curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    http_curl.easy_setopt(e, CURLOPT_MAXREDIRS, 16L);
    http_curl.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    http_curl.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which do not work well in a process with
    // several threads.
    http_curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // As the platform's URL sessions do: a transfer that stays silent for a minute fails.
    http_curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 60L);
    // Together with the next line: an average below 1 byte per second for 60 seconds ends the
    // transfer.
    http_curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    http_curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
    http_curl.easy_setopt(e, CURLOPT_USERAGENT, http_user_agent);
    http_curl.easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
    http_curl.easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    http_curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, http_on_header_line);
    http_curl.easy_setopt(e, CURLOPT_HEADERDATA, t);
    http_curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, http_on_body_data);
    http_curl.easy_setopt(e, CURLOPT_WRITEDATA, t);
    http_curl.easy_setopt(e, CURLOPT_XFERINFOFUNCTION, http_on_progress);
    http_curl.easy_setopt(e, CURLOPT_XFERINFODATA, t);
    // Progress reports are off by default; without this line http_on_progress is not called.
    http_curl.easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    http_curl.easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    switch (st->kind) {
    case HTTP_METHOD_HEAD: http_curl.easy_setopt(e, CURLOPT_NOBODY, 1L); break;
    case HTTP_METHOD_PUT:
    case HTTP_METHOD_POST_BODY:
    case HTTP_METHOD_POST_FORM:
        // libcurl keeps the pointer and does not copy the bytes, so t->body has to live until the
        // easy handle is cleaned up.
        http_curl.easy_setopt(e, CURLOPT_POSTFIELDS, t->body);
        // The length is given explicitly because a file sent by PUT may contain zero bytes, where
        // libcurl would otherwise stop.
        http_curl.easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t->body_length);
        // Replaces just the method word; the body is still sent the way a POST sends it.
        if (st->kind == HTTP_METHOD_PUT) http_curl.easy_setopt(e, CURLOPT_CUSTOMREQUEST, "PUT");
        break;
    default: break;
    }
    return t;
}

// Starts the request; false (logged) when it was refused or could not be made.
static bool http_request_start(http_callbacks *rec, const http_start *st)
{
    rec->request_number = ++http_request_counter;
    rec->complete = 1;
    rec->response_code = -1;
    // The kind indexes http_log_names, so the order of that table has to follow the HTTP_METHOD
    // values.
    log_info(http_subsystem, "[%u] Starting HTTP %s for '%s'", rec->request_number, http_log_names[st->kind], st->url ? st->url : "");
    util_ignore_sigpipe();
    if (!st->url) {
        log_error(http_subsystem, "[%u] Bogus URL requested.", rec->request_number);
        return false;
    }
    if (strncmp(st->url, "https://", 8) != 0 && strncmp(st->url, "http://", 7) != 0) {
        log_error(http_subsystem, "[%u] Refusing to access URL that doesn't start with 'https://' or 'http://'", rec->request_number);
        return false;
    }
    if (st->kind == HTTP_METHOD_POST_FORM && !st->form) return false;
    if (!http_ensure_started()) return false;
    uint32_t upload_total = 0;
    http_transfer *t = http_transfer_new(st, rec->request_number, http_next_id, &upload_total);
    if (!t) return false;
    // The transfer was built with this same number. It is used up only now, so a request that
    // could not be made leaves no gap in the ids.
    rec->id = http_next_id++;
    rec->complete = 0;
    rec->response_code = 0;
    rec->method_kind = st->kind;
    rec->upload_total = upload_total;
    rec->next = http_requests;
    // Listed before the worker hears of it. Events are matched in http_tick on this same thread,
    // so none can be looked up before the record is in place.
    http_requests = rec;
    http_send_command(HTTP_COMMAND_ADD, rec->id, t);
    return true;
}

// ---- natives -----------------------------------------------------------------------------

mrb_value http_request_begin(mrb_state *mrb, mrb_value cb, const http_start *st)
{
    // Made before the record is allocated, so running out of memory here, which raises, leaves no
    // record behind.
    mrb_value result = mrb_hash_new(mrb);
    http_callbacks *rec = (http_callbacks *)calloc(1, sizeof(http_callbacks));
    if (!rec) return mrb_nil_value();
    rec->mrb = mrb;
    rec->result = result;
    rec->callbacks = cb;
    rec->start_tick = (uint32_t)SDL_GetTicks64();
    // Both values stay registered until http_request_on_done releases them, or the lines below do
    // when the start fails.
    mrb_gc_register(mrb, result);
    mrb_gc_register(mrb, cb);
    if (!http_request_start(rec, st)) {
        mrb_gc_unregister(mrb, result);
        mrb_gc_unregister(mrb, cb);
        free(rec);
        return mrb_nil_value();
    }
    // Gives the Hash its first values before the game sees it: not complete, response code 0 and
    // the size of the body to send.
    http_request_update_result(rec);
    return result;
}
