// The HTTP client of games: requests run on one worker thread with libcurl's multi interface
// and report back as small event messages, drained once per simulation step. Only http and
// https, with TLS peer and host verification on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mruby.h>

enum http_method_kind : int32_t {
    HTTP_METHOD_GET = 0,
    HTTP_METHOD_POST_FORM = 1,
    HTTP_METHOD_POST_BODY = 2,
    HTTP_METHOD_PUT = 3,
    HTTP_METHOD_HEAD = 4,
};

enum http_event_kind : int32_t {
    HTTP_EVENT_UPLOAD_PROGRESS = 0,
    HTTP_EVENT_RESPONSE_CODE = 1,
    HTTP_EVENT_EXPECTED_LENGTH = 2,
    HTTP_EVENT_HEADER = 3,
    HTTP_EVENT_DATA = 4,
    HTTP_EVENT_COMPLETE = 5,
};

// Every byte other than A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (malloc'd; null when out
// of memory).
char *http_url_encode(const char *text);
// The form body "k1=v1&k2=v2" of a list of keys and values (a key without a value gets an
// empty one and ends the list). malloc'd; null when out of memory.
char *http_form_body(const char *const *pairs, size_t count);
// A caller header line split into name and value, blanks trimmed; false when it has no name.
bool http_split_header_line(const char *line, char *name, size_t name_size, char *value, size_t value_size);

// Drains the events of the step: the game's callbacks run here, on the simulation thread.
void http_tick(mrb_state *mrb);
// Stops the worker and every transfer; called at shutdown after the runtime's quit.
void http_quit();
// Requests started and not yet done (for tests).
int http_active_count();

// One request as the game asks for it.
struct http_start {
    int32_t kind;
    const char *url;
    const char *const *headers;
    size_t header_count;
    const char *const *form;      // form POST: keys and values
    size_t form_count;
    const char *text;             // POST body text, or PUT file name
};

// Starts the request for the interpreter: the answer is the request's result Hash, which the
// step's http_tick keeps up to date and whose callbacks object gets the events; both are kept
// from the collector until the request is done. Nil (logged) when the request was refused or
// could not be made (FFI::Misc#http_get and the other natives, devservices/devservices_natives).
mrb_value http_request_begin(mrb_state *mrb, mrb_value callbacks, const http_start *st);
