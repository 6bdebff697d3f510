// The developer services' natives on FFI::Misc: the HTTP client's requests, the embedded HTTP
// server's answers and start, and the machine's local address. Natives read their arguments
// first, work on plain C values and raise last (mruby raises by longjmp).
#include "devservices/devservices_natives.h"

#include <cstdlib>
#include <SDL.h>
#include <physfs.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "devservices/httpclient.h"
#include "devservices/httpserver.h"
#include "devservices/local_address.h"
#include "host/cptr.h"
#include "host/util.h"

// ---- the HTTP client ----------------------------------------------------------------------

// Reads the String elements of an optional Array (raising TypeError on others) into a
// malloc'd list of terminated strings. Everything that can raise happens before the malloc.
static const char **http_string_list(mrb_state *mrb, mrb_value ary, size_t *count)
{
    *count = 0;
    if (mrb_nil_p(ary)) return nullptr;
    mrb_int n = RARRAY_LEN(ary);
    for (mrb_int i = 0; i < n; i++) {
        mrb_value v = RARRAY_PTR(ary)[i];
        if (!mrb_string_p(v)) mrb_raise(mrb, E_TYPE_ERROR, "expected an Array of Strings");
        mrb_string_cstr(mrb, v);
    }
    const char **list = (const char **)malloc(sizeof(char *) * (size_t)(n + 1));
    if (!list) return nullptr;
    for (mrb_int i = 0; i < n; i++) list[i] = RSTRING_PTR(RARRAY_PTR(ary)[i]);
    list[n] = nullptr;
    *count = (size_t)n;
    return list;
}

// The shared body of the five natives: a record, the start, the result Hash or nil.
static mrb_value http_native(mrb_state *mrb, mrb_value cb, int32_t kind, const char *url, mrb_value headers, mrb_value form,
                             const char *text)
{
    size_t header_count = 0, form_count = 0;
    const char **header_list = http_string_list(mrb, headers, &header_count);
    const char **form_list = nullptr;
    if (kind == HTTP_METHOD_POST_FORM && !mrb_nil_p(form)) {
        // Raising here would leak the header list: check the form list first.
        for (mrb_int i = 0; i < RARRAY_LEN(form); i++) {
            if (!mrb_string_p(RARRAY_PTR(form)[i])) {
                free(header_list);
                mrb_raise(mrb, E_TYPE_ERROR, "expected an Array of Strings");
            }
        }
        form_list = http_string_list(mrb, form, &form_count);
    }
    http_start st = {kind, url, header_list, header_count, form_list, form_count, text};
    mrb_value result = http_request_begin(mrb, cb, &st);
    free(header_list);
    free(form_list);
    return result;
}

static mrb_value ffi_misc_http_get(mrb_state *mrb, mrb_value self)
{
    mrb_value cb, headers;
    const char *url;
    mrb_get_args(mrb, "ozA!", &cb, &url, &headers);
    return http_native(mrb, cb, HTTP_METHOD_GET, url, headers, mrb_nil_value(), nullptr);
}

static mrb_value ffi_misc_http_head(mrb_state *mrb, mrb_value self)
{
    mrb_value cb, headers;
    const char *url;
    mrb_get_args(mrb, "ozA!", &cb, &url, &headers);
    return http_native(mrb, cb, HTTP_METHOD_HEAD, url, headers, mrb_nil_value(), nullptr);
}

static mrb_value ffi_misc_http_post(mrb_state *mrb, mrb_value self)
{
    mrb_value cb, headers, form;
    const char *url;
    mrb_get_args(mrb, "ozA!A!", &cb, &url, &headers, &form);
    return http_native(mrb, cb, HTTP_METHOD_POST_FORM, url, headers, form, nullptr);
}

static mrb_value ffi_misc_http_post_body(mrb_state *mrb, mrb_value self)
{
    mrb_value cb, headers;
    const char *url, *body;
    mrb_get_args(mrb, "ozA!z", &cb, &url, &headers, &body);
    return http_native(mrb, cb, HTTP_METHOD_POST_BODY, url, headers, mrb_nil_value(), body);
}

static mrb_value ffi_misc_http_put(mrb_state *mrb, mrb_value self)
{
    mrb_value cb, headers;
    const char *url, *fname;
    mrb_get_args(mrb, "ozA!z", &cb, &url, &headers, &fname);
    return http_native(mrb, cb, HTTP_METHOD_PUT, url, headers, mrb_nil_value(), fname);
}

void devservices_natives_define_client(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "http_get", ffi_misc_http_get, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "http_head", ffi_misc_http_head, MRB_ARGS_REQ(3));
    mrb_define_method(mrb, misc, "http_post", ffi_misc_http_post, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "http_post_body", ffi_misc_http_post_body, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "http_put", ffi_misc_http_put, MRB_ARGS_REQ(4));
}

// ---- the HTTP server ----------------------------------------------------------------------

// http_respond(handle, status, body, header_lines): the handle carries the request's id, so an
// answered request, or one whose server has been stopped, is simply not found.
static mrb_value ffi_misc_http_respond(mrb_state *mrb, mrb_value self)
{
    mrb_value handle, body, lines;
    mrb_int status;
    mrb_get_args(mrb, "oiS!A!", &handle, &status, &body, &lines);
    mrb_int count = mrb_nil_p(lines) ? 0 : RARRAY_LEN(lines);
    for (mrb_int i = 0; i < count; i++) {
        mrb_value line = RARRAY_PTR(lines)[i];
        if (!mrb_string_p(line)) mrb_raise(mrb, E_TYPE_ERROR, "header lines must be Strings");
        mrb_string_cstr(mrb, line);
    }
    if (!mrb_data_p(handle) || !cptr_get(mrb, handle)) return mrb_nil_value();
    uint64_t id = (uint64_t)(uintptr_t)cptr_get(mrb, handle);
    // Nothing below raises: the strings are terminated in place above.
    const char **ptrs = count ? (const char **)malloc(sizeof(char *) * (size_t)count) : nullptr;
    if (count && !ptrs) return mrb_nil_value();
    for (mrb_int i = 0; i < count; i++) ptrs[i] = RSTRING_PTR(RARRAY_PTR(lines)[i]);
    const char *bytes = mrb_nil_p(body) ? nullptr : RSTRING_PTR(body);
    size_t len = mrb_nil_p(body) ? 0 : (size_t)RSTRING_LEN(body);
    httpserver_respond(id, (int32_t)status, ptrs, (int)count, bytes, len);
    free(ptrs);
    return mrb_nil_value();
}

static mrb_value ffi_misc_httpserver_init(mrb_state *mrb, mrb_value self)
{
    mrb_int port;
    mrb_bool allow_remote;
    mrb_get_args(mrb, "ib", &port, &allow_remote);
    if (port == 0) return mrb_nil_value();
    httpserver_quit();
    SDL_Log("Starting Web Server on port %d, allow_remote_clients: %d", (int)port, allow_remote ? 1 : 0);
    httpserver_init((uint16_t)(port & 0xffff), allow_remote);
    return mrb_nil_value();
}

// read_file_tail(path, max_bytes): the last max_bytes of a file and the file's whole length,
// as [text, length]; nil when it cannot be read. Pages that show a growing file (the log)
// send its end without reading all of it on the simulation thread.
static mrb_value ffi_misc_read_file_tail(mrb_state *mrb, mrb_value self)
{
    const char *path;
    mrb_int max_bytes;
    mrb_get_args(mrb, "zi", &path, &max_bytes);
    if (max_bytes < 0) max_bytes = 0;
    // The string is made first, so nothing below can raise while the file is open.
    mrb_value text = mrb_str_new_capa(mrb, (size_t)max_bytes);
    PHYSFS_File *f = open_regular_file(path);
    if (!f) return mrb_nil_value();
    PHYSFS_sint64 length = PHYSFS_fileLength(f);
    PHYSFS_sint64 got = -1;
    if (length >= 0) {
        PHYSFS_uint64 start = (PHYSFS_uint64)length > (PHYSFS_uint64)max_bytes ? (PHYSFS_uint64)length - (PHYSFS_uint64)max_bytes : 0;
        // The file may grow while it is read: only what was there at the start is taken.
        PHYSFS_uint64 want = (PHYSFS_uint64)length - start;
        if (PHYSFS_seek(f, start)) got = PHYSFS_readBytes(f, RSTRING_PTR(text), want);
    }
    PHYSFS_close(f);
    if (got < 0) return mrb_nil_value();
    RSTR_SET_LEN(mrb_str_ptr(text), (mrb_int)got);
    RSTRING_PTR(text)[got] = '\0';
    mrb_value pair[2] = {text, mrb_int_value(mrb, (mrb_int)length)};
    return mrb_ary_new_from_values(mrb, 2, pair);
}

void devservices_natives_define_server(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "read_file_tail", ffi_misc_read_file_tail, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc, "http_respond", ffi_misc_http_respond, MRB_ARGS_REQ(4));
    mrb_define_method(mrb, misc, "httpserver_init", ffi_misc_httpserver_init, MRB_ARGS_REQ(2));
}

// ---- the local address --------------------------------------------------------------------

static mrb_value ffi_misc_get_local_ip_address(mrb_state *mrb, mrb_value self)
{
    char buf[64];
    if (!network_get_local_address(buf, sizeof(buf))) return mrb_nil_value();
    return mrb_str_new_cstr(mrb, buf);
}

void devservices_natives_define_local_address(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "get_local_ip_address", ffi_misc_get_local_ip_address, MRB_ARGS_NONE());
}
