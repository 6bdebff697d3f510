// The request parser and the response writer of the development HTTP server: pure functions
// over byte buffers, with no sockets and no interpreter, so tests and the fuzzer drive them alone.
#include "devservices/httpserver.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#ifndef LOOM_GIT_HASH
// Turns received bytes into a request in steps and builds the bytes of a response.
// httpserver_parse needs a parser that starts zeroed, and takes the same buffer again after each
// read with a larger fill. Its phase goes from 0 (head) to 1 (counted body) or 2 (chunked body)
// and ends at 3. After HTTPSERVER_PARSE_COMPLETE, httpserver_request_cut may run once: it writes
// NULs over the head and hands out pointers into that buffer. httpserver_format_response shares no
// state with the parser.
#define LOOM_GIT_HASH "0000000000000000000000000000000000000000"
#endif

// ---- request parsing ---------------------------------------------------------------------

static bool httpserver_prefix_nocase(const char *line, size_t len, const char *prefix)
{
    size_t n = strlen(prefix);
    // The length test keeps the comparison inside the line, which need not be NUL-terminated at
    // len.
    return len >= n && strncasecmp(line, prefix, n) == 0;
}

// Makes a refusal final: while error_status is nonzero, httpserver_parse returns REFUSED without
// looking at the buffer again. The parser keeps just the pointer to error, so pass a string that
// outlives it; the %s in it is still unfilled here.
static httpserver_parse_status httpserver_refuse(httpserver_parser *p, int32_t status, const char *error)
{
    p->error_status = status;
    p->error = error;
    return HTTPSERVER_PARSE_REFUSED;
}

// The value after the colon without blanks at either end.
static void httpserver_header_value(const char *line, size_t len, size_t name_len, const char **value, size_t *value_len)
{
    // name_len counts the colon too: 15 for "Content-Length:". A value made of blanks comes out
    // with length 0.
    const char *v = line + name_len;
    const char *end = line + len;
    while (v < end && (*v == ' ' || *v == '\t')) v++;
    while (end > v && (end[-1] == ' ' || end[-1] == '\t')) end--;
    *value = v;
    *value_len = (size_t)(end - v);
}

// A decimal number of digits only; false when it is empty, signed or too large.
static bool httpserver_parse_decimal(const char *text, size_t len, uint64_t *out)
{
    if (len == 0) return false;
    uint64_t value = 0;
    for (size_t i = 0; i < len; i++) {
        if (text[i] < '0' || text[i] > '9') return false;
        uint64_t digit = (uint64_t)(text[i] - '0');
        // Tests before multiplying, so value * 10 + digit cannot wrap. With value
        // 1844674407370955161, a digit 5 gives exactly UINT64_MAX and passes, while a digit 6
        // lowers the bound to 1844674407370955160 and is refused.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

// The one route that takes a whole source file in its body.
static bool httpserver_is_code_update(const char *method, size_t method_len, const char *path, size_t path_len)
{
    static const char route[] = "/quill/code/update/";
    const size_t route_len = sizeof(route) - 1;
    if (method_len != 4 || strncasecmp(method, "POST", 4) != 0) return false;
    // The route matches with its final slash (19 bytes) or without it (18). The method is compared
    // in any letter case, the path exactly.
    return (path_len == route_len || path_len == route_len - 1) && memcmp(path, route, path_len) == 0;
}

// Picks the size limit from the request line alone, so it is known before the headers are read.
// The query is cut off first: "POST /quill/code/update?x=1 HTTP/1.1" leaves the 18-byte path and
// gets the larger limit. A line without a blank gets the normal one.
uint64_t httpserver_request_limit(const char *request_line, size_t len)
{
    const char *end = request_line + len;
    const char *blank = (const char *)memchr(request_line, ' ', len);
    if (!blank) return HTTPSERVER_MAX_REQUEST;
    const char *target = blank + 1;
    const char *target_end = (const char *)memchr(target, ' ', (size_t)(end - target));
    if (!target_end) target_end = end;
    const char *query = (const char *)memchr(target, '?', (size_t)(target_end - target));
    const char *path_end = query ? query : target_end;
    bool large = httpserver_is_code_update(request_line, (size_t)(blank - request_line), target, (size_t)(path_end - target));
    return large ? HTTPSERVER_MAX_CODE_UPDATE : HTTPSERVER_MAX_REQUEST;
}

// The head's lines: counts them, reads the body framing from Content-Length and
// Transfer-Encoding, and refuses heads whose Host could be read two ways.
static httpserver_parse_status httpserver_parse_head_lines(httpserver_parser *p, const char *buffer)
{
    // Every head line becomes a C string: a NUL would cut a value short (a Host of
    // "localhost\0.evil" would read as "localhost").
    if (memchr(buffer, '\0', p->head_length)) return httpserver_refuse(p, 400, "%s sent a NUL byte in the request head, dropping.");
    bool have_length = false, have_host = false, chunked = false, other_encoding = false;
    size_t pos = 0;
    uint32_t lines = 0;
    p->limit = HTTPSERVER_MAX_REQUEST;
    while (pos < p->head_length) {
        const char *line = buffer + pos;
        // A line feed is always found, because head_length ends just after one.
        const char *lf = (const char *)memchr(line, '\n', p->head_length - pos);
        size_t len = (size_t)(lf - line);
        pos += len + 1;
        if (len > 0 && line[len - 1] == '\r') len--;
        if (len == 0) break;
        lines++;
        if (lines == 1) {
            // The first line is taken as the request line whatever it says. It has to set the
            // limit before a Content-Length line is checked against it.
            p->limit = httpserver_request_limit(line, len);
            continue;
        }
        const char *value;
        size_t value_len;
        if (httpserver_prefix_nocase(line, len, "Host:")) {
            if (have_host) return httpserver_refuse(p, 400, "%s sent more than one Host header, dropping.");
            have_host = true;
        } else if (httpserver_prefix_nocase(line, len, "Content-Length:")) {
            if (have_length) return httpserver_refuse(p, 400, "%s sent more than one Content-Length header! Dropping.");
            have_length = true;
            httpserver_header_value(line, len, 15, &value, &value_len);
            uint64_t n;
            if (!httpserver_parse_decimal(value, value_len, &n)) return httpserver_refuse(p, 400, "%s sent a bogus Content-Length! Dropping.");
            // Written as a subtraction because head_length + n could wrap for a huge n. The limit
            // covers head and body together.
            if (n > p->limit - p->head_length) return httpserver_refuse(p, 413, "%s wants to send too much data! Dropping.");
            p->content_length = n;
        } else if (httpserver_prefix_nocase(line, len, "Transfer-Encoding:")) {
            httpserver_header_value(line, len, 18, &value, &value_len);
            // A second "chunked", or a list such as "gzip, chunked", counts as another encoding
            // and ends in the 501 below.
            if (value_len == 7 && strncasecmp(value, "chunked", 7) == 0 && !chunked) chunked = true;
            else other_encoding = true;
        }
    }
    // httpserver_request_cut sizes its array of header pointers from this count, so both loops
    // must split the head in the same way.
    p->line_count = lines;
    if (other_encoding) return httpserver_refuse(p, 501, "%s sent a Transfer-Encoding this server does not take! Dropping.");
    // Both framings at once are how a request is smuggled past a proxy: refuse it.
    if (chunked && have_length) return httpserver_refuse(p, 400, "%s sent both Content-Length and chunked framing! Dropping.");
    if (chunked) {
        p->phase = 2;
        p->chunk_pos = p->head_length;
        p->body_end = p->head_length;
    } else {
        p->phase = 1;
        // Without a Content-Length header content_length keeps its starting zero, so the body is
        // empty and the request is complete as soon as its head is.
        p->body_end = p->head_length + (size_t)p->content_length;
    }
    // MORE together with a nonzero phase tells httpserver_parse that the head is done and that it
    // can go on to the body in the same call.
    return HTTPSERVER_PARSE_MORE;
}

// Finds the blank line that ends the head. A head that starts with a line end has no lines.
static httpserver_parse_status httpserver_parse_head(httpserver_parser *p, const char *buffer, size_t fill)
{
    size_t end = 0;
    if (fill >= 1 && buffer[0] == '\n') end = 1;
    else if (fill >= 2 && buffer[0] == '\r' && buffer[1] == '\n') end = 2;
    // Looks for two line ends in a row, each with or without a carriage return. In "GET /
    // HTTP/1.0\r\n\r\n" the match is at i = 17, so end is 18. The search starts over on each call,
    // as no position is kept while the head is incomplete.
    for (size_t i = 1; end == 0 && i < fill; i++) {
        if (buffer[i] != '\n') continue;
        if (buffer[i - 1] == '\n') end = i + 1;
        else if (buffer[i - 1] == '\r' && i >= 2 && buffer[i - 2] == '\n') end = i + 1;
    }
    if (end == 0) {
        if (fill > HTTPSERVER_MAX_HEAD) return httpserver_refuse(p, 431, "%s sent a request head that is too large, dropping.");
        return HTTPSERVER_PARSE_MORE;
    }
    if (end > HTTPSERVER_MAX_HEAD) return httpserver_refuse(p, 431, "%s sent a request head that is too large, dropping.");
    p->head_length = end;
    return httpserver_parse_head_lines(p, buffer);
}

// Trailer lines after the last chunk, up to a blank line, end the body; their content is not
// used. They belong to the head, so they count against its limit together with it.
static httpserver_parse_status httpserver_parse_trailers(httpserver_parser *p, const char *buffer, size_t fill, size_t start)
{
    // Starts at the same place on each call: chunk_pos still points at the zero-size line, so that
    // line and the trailers are read again when more bytes arrive.
    size_t t = start;
    for (;;) {
        const char *tlf = (const char *)memchr(buffer + t, '\n', fill - t);
        if (!tlf) break;
        size_t tlen = (size_t)(tlf - (buffer + t));
        t += tlen + 1;
        if (tlen == 0 || (tlen == 1 && buffer[t - 2] == '\r')) {
            p->phase = 3;
            return HTTPSERVER_PARSE_COMPLETE;
        }
    }
    if (p->head_length + (fill - start) > HTTPSERVER_MAX_HEAD) return httpserver_refuse(p, 431, "%s sent a request head that is too large, dropping.");
    return HTTPSERVER_PARSE_MORE;
}

// Decodes the chunks that have fully arrived, moving their data down to body_end.
static httpserver_parse_status httpserver_parse_chunks(httpserver_parser *p, char *buffer, size_t fill)
{
    for (;;) {
        // chunk_pos moves on only after a whole chunk has been taken. Returning MORE anywhere in
        // the loop is therefore harmless: the next call reads the same size line again.
        size_t pos = p->chunk_pos;
        const char *lf = (const char *)memchr(buffer + pos, '\n', fill - pos);
        if (!lf) {
            if (fill - pos > 1024) return httpserver_refuse(p, 400, "%s sent a bad chunk size line, dropping.");
            return HTTPSERVER_PARSE_MORE;
        }
        size_t line_end = (size_t)(lf - buffer);
        size_t digits_end = pos;
        uint64_t size = 0;
        while (digits_end < line_end && isxdigit((unsigned char)buffer[digits_end])) {
            int c = buffer[digits_end];
            // Setting bit 0x20 turns A-F into a-f. "1a" gives 1, then 1 * 16 + 10 = 26.
            uint64_t digit = (uint64_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
            // A size with any of its top four bits set would lose them in the shift.
            if (size > (UINT64_MAX >> 4)) return httpserver_refuse(p, 400, "%s sent a bad chunk size line, dropping.");
            size = (size << 4) | digit;
            digits_end++;
        }
        char after = digits_end < line_end ? buffer[digits_end] : '\n';
        // At least one digit is needed. After the digits may come the line end or a ';', and what
        // follows the ';' is ignored. A carriage return counts only directly before the line feed.
        bool line_ok = digits_end > pos && (after == ';' || after == '\n' || (after == '\r' && digits_end + 1 == line_end));
        if (!line_ok) return httpserver_refuse(p, 400, "%s sent a bad chunk size line, dropping.");
        size_t data = line_end + 1;
        if (size == 0) return httpserver_parse_trailers(p, buffer, fill, data);
        // Bounds size before it is used in sums, so size + 1 and data + size below cannot wrap.
        if (size > p->limit - p->body_end) return httpserver_refuse(p, 413, "%s wants to send too much data! Dropping.");
        // Waits for the data and one byte more, so that buffer[next] has been received when it is
        // read.
        if (fill - data < size + 1) return HTTPSERVER_PARSE_MORE;
        size_t next = data + (size_t)size;
        if (buffer[next] == '\r') {
            if (fill - next < 2) return HTTPSERVER_PARSE_MORE;
            next++;
        }
        if (buffer[next] != '\n') return httpserver_refuse(p, 400, "%s sent a chunk without its line end, dropping.");
        // The size line takes at least two bytes, so the target lies before the source and unread
        // bytes are not overwritten; the ranges can overlap, hence memmove. With a 40-byte head,
        // "3\r\nabc\r\n" has its data at 43: it moves to 40, body_end becomes 43 and chunk_pos 48.
        memmove(buffer + p->body_end, buffer + data, (size_t)size);
        p->body_end += (size_t)size;
        p->chunk_pos = next + 1;
    }
}

httpserver_parse_status httpserver_parse(httpserver_parser *p, char *buffer, size_t fill)
{
    if (p->phase == 3) return HTTPSERVER_PARSE_COMPLETE;
    if (p->error_status) return HTTPSERVER_PARSE_REFUSED;
    if (p->phase == 0) {
        httpserver_parse_status s = httpserver_parse_head(p, buffer, fill);
        // MORE with phase still 0 means the head has not ended yet; with another phase the body is
        // handled below.
        if (s != HTTPSERVER_PARSE_MORE || p->phase == 0) return s;
    }
    if (p->phase == 2) {
        httpserver_parse_status s = httpserver_parse_chunks(p, buffer, fill);
        // Chunk framing is not free: what is received, not only what is decoded, stays within
        // the request's limit.
        if (s == HTTPSERVER_PARSE_MORE && fill > p->limit) return httpserver_refuse(p, 413, "%s is sending too much data, dropping.");
        return s;
    }
    // A counted body stays where it arrived. Bytes received beyond body_end are not part of this
    // request.
    if (fill < p->body_end) return HTTPSERVER_PARSE_MORE;
    p->phase = 3;
    return HTTPSERVER_PARSE_COMPLETE;
}

// Call it only after HTTPSERVER_PARSE_COMPLETE. The strings and the body point into buffer, which
// must outlive the request. Returns nullptr when memory runs out, when the head has no lines, or
// when the request line has no blank.
HttpServerRequest *httpserver_request_cut(const httpserver_parser *p, char *buffer)
{
    size_t lines = p->line_count;
    // One block holds the struct and the pointers behind it, so a single free releases both. There
    // is a slot for each line, the request line included, which leaves a null pointer after the
    // last header.
    HttpServerRequest *req = (HttpServerRequest *)calloc(1, sizeof(HttpServerRequest) + lines * sizeof(char *));
    if (!req) return nullptr;
    req->header_lines = (char **)(req + 1);
    // The buffer must have room for one byte at body_end, even when the body fills the request's
    // limit.
    buffer[p->body_end] = '\0';
    // Cut the head into terminated lines; the body is never cut.
    char *request_line = nullptr;
    size_t pos = 0;
    while (pos < p->head_length) {
        char *line = buffer + pos;
        char *lf = (char *)memchr(line, '\n', p->head_length - pos);
        size_t len = (size_t)(lf - line);
        pos += len + 1;
        *lf = '\0';
        if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
        if (len == 0) break;
        if (!request_line) request_line = line;
        else req->header_lines[req->header_count++] = line;
    }
    req->body = buffer + p->head_length;
    req->body_length = p->body_end - p->head_length;
    char *blank = request_line ? strchr(request_line, ' ') : nullptr;
    if (!blank) {
        free(req);
        return nullptr;
    }
    *blank = '\0';
    req->method = request_line;
    req->target = blank + 1;
    // The target ends at the next blank. "GET /a?b=1 HTTP/1.1" gives the method "GET" and the
    // target "/a?b=1"; a line without a version is accepted too.
    char *version = strchr(blank + 1, ' ');
    if (version) *version = '\0';
    return req;
}

// ---- responses ---------------------------------------------------------------------------

// Lines the server writes itself, and lines that would split the response, are left out.
static bool httpserver_caller_line_kept(const char *line)
{
    size_t len = strlen(line);
    if (httpserver_prefix_nocase(line, len, "Content-Length:") || httpserver_prefix_nocase(line, len, "Connection:")) return false;
    return strpbrk(line, "\r\n") == nullptr;
}

// Returns a malloc'd response that the caller frees, or nullptr with out_len untouched. out_len
// leaves out the closing NUL. For a HEAD request Content-Length still gives body_length although
// no body is copied.
char *httpserver_format_response(int32_t status, const char *const *header_lines, int header_count,
                                 const char *body, size_t body_length, bool is_head, size_t *out_len)
{
    bool has_type = false;
    size_t extra = 0;
    for (int i = 0; i < header_count; i++) {
        if (!header_lines[i] || !httpserver_caller_line_kept(header_lines[i])) continue;
        if (httpserver_prefix_nocase(header_lines[i], strlen(header_lines[i]), "Content-Type:")) has_type = true;
        // The two extra bytes are the line's "\r\n". This loop and the copying loop below must
        // skip the same lines, or the allocation and the bytes written would differ.
        extra += strlen(header_lines[i]) + 2;
    }
    char head[512];
    int n = snprintf(head, sizeof(head),
                     "HTTP/1.0 %d %s\r\nServer: quillmoss-httpd/%s\r\n%s"
                     "Cross-Origin-Embedder-Policy: require-corp\r\nCross-Origin-Opener-Policy: same-origin\r\n"
                     "Content-Length: %zu\r\nConnection: close\r\n",
                     (int)status, status < 400 ? "happy face" : "sad face", LOOM_GIT_HASH,
                     has_type ? "" : "Content-Type: text/html; charset=utf-8\r\n", body_length);
    // Only the server's own lines go through this fixed array, so long caller lines cannot
    // overflow it. A truncated head is dropped rather than sent.
    if (n < 0 || (size_t)n >= sizeof(head)) return nullptr;
    size_t sent_body = is_head || !body ? 0 : body_length;
    size_t total = (size_t)n + extra + 2 + sent_body;
    char *out = (char *)malloc(total + 1);
    if (!out) return nullptr;
    char *w = out;
    memcpy(w, head, (size_t)n);
    w += n;
    for (int i = 0; i < header_count; i++) {
        if (!header_lines[i] || !httpserver_caller_line_kept(header_lines[i])) continue;
        size_t len = strlen(header_lines[i]);
        memcpy(w, header_lines[i], len);
        w += len;
        *w++ = '\r';
        *w++ = '\n';
    }
    *w++ = '\r';
    *w++ = '\n';
    if (sent_body) memcpy(w, body, sent_body);
    out[total] = '\0';
    *out_len = total;
    return out;
}

