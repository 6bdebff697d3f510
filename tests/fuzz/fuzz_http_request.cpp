// libFuzzer target for the development server's request parser. The input is fed the way reads
// deliver it: the first byte chooses a piece size, the rest arrives in pieces of that size, and
// a complete request is then cut into its parts. The buffer is exactly as large as the server
// keeps it (the bytes read plus one for the terminator), so AddressSanitizer sees any overrun.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "devservices/httpserver.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    size_t piece = (size_t)(data[0] % 16) + 1;
    data++;
    size--;
    char *buffer = (char *)malloc(size + 1);
    if (!buffer) return 0;
    httpserver_parser p;
    memset(&p, 0, sizeof(p));
    httpserver_parse_status status = HTTPSERVER_PARSE_MORE;
    size_t fill = 0;
    while (fill < size && status == HTTPSERVER_PARSE_MORE) {
        size_t n = size - fill < piece ? size - fill : piece;
        memcpy(buffer + fill, data + fill, n);
        fill += n;
        status = httpserver_parse(&p, buffer, fill);
    }
    // Nothing is kept waiting beyond the limits: the head's until it ends, the request's after.
    size_t most = p.limit > HTTPSERVER_MAX_HEAD ? (size_t)p.limit : HTTPSERVER_MAX_HEAD;
    if (status == HTTPSERVER_PARSE_MORE && fill > most) abort();
    if (status == HTTPSERVER_PARSE_COMPLETE) {
        if (p.body_end > fill || p.head_length > p.body_end || p.body_end > p.limit) abort();
        HttpServerRequest *req = httpserver_request_cut(&p, buffer);
        if (req) {
            // Every part must be a terminated string inside the buffer.
            size_t total = strlen(req->method) + (req->target ? strlen(req->target) : 0);
            for (uint32_t i = 0; i < req->header_count; i++) total += strlen(req->header_lines[i]);
            if (req->body + req->body_length > buffer + fill) abort();
            (void)total;
            free(req);
        }
    } else if (status == HTTPSERVER_PARSE_REFUSED && (p.error_status < 400 || !p.error)) {
        abort();
    }
    free(buffer);
    return 0;
}
