// XML and JSON to Ruby values. parse_xml feeds expat and turns its callbacks into the engine's
// own event stream (element start, content runs, attributes, element end, processing
// instructions), keeping the rules games rely on: text is gathered across comments and CDATA,
// empty attribute values and empty instructions are not delivered, names live on a bounded
// stack. Documents that declare entities are refused, so no entity expansion happens at all.
// JSON goes through cJSON; integral numbers are read again from their own digits so 64-bit
// values survive the double in cJSON's tree.
//
// Building Ruby values can raise (out of memory); the Ruby-facing paths run the parser under
// mrb_protect_error and release expat, cJSON and the buffers before raising again.
#include "natives/xml_json.h"

#include <SDL.h>
#include <cjson/cJSON.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expat.h>
#include <mruby/array.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>

#include "host/util.h"

// ---- the XML event parser ----------------------------------------------------------------

enum xml_pending { XML_PENDING_NONE, XML_PENDING_CONTENT, XML_PENDING_ATTRIBUTE, XML_PENDING_PI };

// A start tag whose repeated attributes were blanked out before expat saw it (see
// xml_blank_repeated_attributes): where it starts, and in which order to deliver the attributes
// left in it.
struct xml_repeat_tag {
    size_t tag;         // byte offset of its '<' in the document
    size_t order_at;    // its entries in xml_parse_state::order
    size_t count;       // attributes left in the tag
};

struct xml_parse_state {
    xml_handler *handler;
    XML_Parser parser;
    const char *text;                   // what expat parses: the document, or the blanked copy
    size_t length;
    const char *original;               // the document as given
    char *copy;                         // the blanked copy; none when no tag repeats a name
    xml_repeat_tag *repeats;            // in document order
    size_t repeat_count, repeat_next;
    size_t *order;                      // per repeat tag: the kept attributes' delivery order
    size_t order_count;
    char *gather;
    size_t gather_len;
    size_t gather_cap;
    xml_pending pending;
    char stack[XML_NAME_STACK_BYTES];   // open element names, each followed by its NUL
    size_t stack_len;
    const char *error;                  // set by our own checks; expat's errors are mapped later
    char error_text[160];
};

static void xml_fail(xml_parse_state *s, const char *message)
{
    if (!s->error) s->error = message;
    XML_StopParser(s->parser, XML_FALSE);
}

static void xml_update_position(xml_parse_state *s)
{
    xml_handler *h = s->handler;
    h->line = (uint32_t)XML_GetCurrentLineNumber(s->parser);
    h->byte_in_line = (uint32_t)XML_GetCurrentColumnNumber(s->parser);
    h->total_bytes = (uint32_t)XML_GetCurrentByteIndex(s->parser);
}

static bool xml_run_callback(xml_parse_state *s, xml_callback callback)
{
    if (!callback || callback(s->handler)) return true;
    xml_fail(s, "Cancelled");
    return false;
}

// Deliver the gathered run (content, attribute value, instruction content) before any other token.
static bool xml_deliver_pending(xml_parse_state *s)
{
    if (s->pending == XML_PENDING_NONE) return true;
    xml_handler *h = s->handler;
    xml_callback callback = s->pending == XML_PENDING_CONTENT     ? h->content
                            : s->pending == XML_PENDING_ATTRIBUTE ? h->attribute
                                                                  : h->processing_instruction;
    h->name = h->data;
    h->name_len = h->data_len;
    h->data = s->gather;
    h->data_len = s->gather_len;
    bool go_on = xml_run_callback(s, callback);
    h->name = nullptr;
    h->name_len = 0;
    s->gather_len = 0;
    s->pending = XML_PENDING_NONE;
    return go_on;
}

static bool xml_gather(xml_parse_state *s, xml_pending kind, const char *bytes, size_t len)
{
    if (s->pending != kind && !xml_deliver_pending(s)) return false;
    s->pending = kind;
    if (s->gather_len + len + 1 > s->gather_cap) {
        size_t cap = s->gather_cap ? s->gather_cap : 256;
        while (cap < s->gather_len + len + 1) cap *= 2;
        char *grown = (char *)SDL_realloc(s->gather, cap);
        if (!grown) {
            xml_fail(s, "Out of memory");
            return false;
        }
        s->gather = grown;
        s->gather_cap = cap;
    }
    memcpy(s->gather + s->gather_len, bytes, len);
    s->gather_len += len;
    s->gather[s->gather_len] = '\0';
    return true;
}

static const char *const xml_stack_overflow = "Stack overflow (too deeply nested tags or too long element/attribute name)";

static bool xml_stack_has_room(xml_parse_state *s, size_t name_len)
{
    if (s->stack_len + name_len + 1 <= sizeof s->stack) return true;
    xml_fail(s, xml_stack_overflow);
    return false;
}

static const char *xml_stack_top(xml_parse_state *s)
{
    if (s->stack_len == 0) return "";
    size_t i = s->stack_len - 1;
    while (i > 0 && s->stack[i - 1] != '\0') i--;
    return s->stack + i;
}

// ---- repeated attributes -----------------------------------------------------------------
// Expat refuses a start tag that repeats an attribute name; the engine's documents keep the
// last value. Before expat sees the document, every occurrence of a repeated name but the last
// is overwritten with spaces, in a copy: expat then sees each name once with its last value
// (an empty last value included, which then records nothing), every position it reports is the
// document's own, and no name is made up. The start handler delivers the attributes left where
// each name first stood, as a Hash would have them had every value been stored in turn.
//
// The scan reads the document in the code units expat reads it in: bytes for UTF-8, ASCII and
// ISO-8859-1, 16-bit units for UTF-16 (told apart as expat tells them, by the first two bytes).
// Markup is ASCII in every one of them, and a name is repeated when its units are.

struct xml_units {
    const uint8_t *bytes;
    size_t count;       // whole units
    size_t width;       // bytes per unit: 1 or 2
    bool big_endian;
};

static xml_units xml_units_of(const char *text, size_t length)
{
    const uint8_t *b = (const uint8_t *)text;
    xml_units u = {b, length, 1, false};
    if (length < 2) return u;
    bool utf16_be = (b[0] == 0xFE && b[1] == 0xFF) || b[0] == 0;
    bool utf16_le = (b[0] == 0xFF && b[1] == 0xFE) || (!utf16_be && b[1] == 0);
    if (utf16_be || utf16_le) u = {b, length / 2, 2, utf16_be};
    return u;
}

static uint32_t xml_unit(const xml_units *u, size_t i)
{
    if (u->width == 1) return u->bytes[i];
    const uint8_t *p = u->bytes + 2 * i;
    return u->big_endian ? (uint32_t)(p[0] << 8 | p[1]) : (uint32_t)(p[1] << 8 | p[0]);
}

static bool xml_scan_space(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the ASCII text `lead` stands at unit i.
static bool xml_starts(const xml_units *u, size_t i, const char *lead)
{
    for (; *lead; lead++, i++)
        if (i >= u->count || xml_unit(u, i) != (uint8_t)*lead) return false;
    return true;
}

static size_t xml_find(const xml_units *u, size_t i, uint32_t c)
{
    while (i < u->count && xml_unit(u, i) != c) i++;
    return i;
}

enum : size_t { XML_SCAN_END = SIZE_MAX };

// Just past the first `terminator` at or after unit i, or XML_SCAN_END.
static size_t xml_skip_past(const xml_units *u, size_t i, const char *terminator)
{
    for (; i < u->count; i++)
        if (xml_starts(u, i, terminator)) return i + strlen(terminator);
    return XML_SCAN_END;
}

// Just past a markup declaration (<!DOCTYPE ...> with its internal subset), or XML_SCAN_END.
static size_t xml_skip_declaration(const xml_units *u, size_t i)
{
    int depth = 0;
    for (i += 2; i < u->count; i++) {
        uint32_t c = xml_unit(u, i);
        if (c == '"' || c == '\'') {
            i = xml_find(u, i + 1, c);
            if (i >= u->count) return XML_SCAN_END;
        } else if (xml_starts(u, i, "<!--")) {
            i = xml_skip_past(u, i + 4, "-->");
            if (i == XML_SCAN_END) return i;
            i--;
        } else if (xml_starts(u, i, "<?")) {
            i = xml_skip_past(u, i + 2, "?>");
            if (i == XML_SCAN_END) return i;
            i--;
        } else if (c == '[' || c == '<') {
            depth++;
        } else if (c == ']' || (c == '>' && depth > 0)) {
            depth--;
        } else if (c == '>') {
            return i + 1;
        }
    }
    return XML_SCAN_END;
}

// One attribute of a start tag, in units: its name, and where it ends (past its closing quote).
struct xml_tag_attribute {
    size_t name;
    size_t len;
    size_t end;
    size_t order;   // in the tag
    size_t first;   // order of the first attribute of the same name
    bool kept;      // the last of its name
};

static thread_local const xml_units *xml_sort_units;   // for the comparison below (qsort has no context)

static bool xml_same_name(const xml_units *u, const xml_tag_attribute *a, const xml_tag_attribute *b)
{
    return a->len == b->len && memcmp(u->bytes + a->name * u->width, u->bytes + b->name * u->width, a->len * u->width) == 0;
}

// By name (length, then units), then document order.
static int xml_attribute_compare(const void *a, const void *b)
{
    const xml_tag_attribute *x = (const xml_tag_attribute *)a, *y = (const xml_tag_attribute *)b;
    if (x->len != y->len) return x->len < y->len ? -1 : 1;
    size_t w = xml_sort_units->width;
    int c = memcmp(xml_sort_units->bytes + x->name * w, xml_sort_units->bytes + y->name * w, x->len * w);
    if (c) return c;
    return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

static int xml_attribute_order_compare(const void *a, const void *b)
{
    size_t x = ((const xml_tag_attribute *)a)->order, y = ((const xml_tag_attribute *)b)->order;
    return x < y ? -1 : x > y ? 1 : 0;
}

static int xml_attribute_first_compare(const void *a, const void *b)
{
    size_t x = ((const xml_tag_attribute *)a)->first, y = ((const xml_tag_attribute *)b)->first;
    return x < y ? -1 : x > y ? 1 : 0;
}

struct xml_blank_scan {
    xml_parse_state *s;
    xml_units units;
    xml_tag_attribute *attrs;
    size_t attr_count, attr_cap;
    size_t repeat_cap, order_cap;
};

template <typename T> static bool xml_grow(T **items, size_t count, size_t *cap, size_t more = 1)
{
    if (count + more <= *cap) return true;
    size_t grown = *cap ? *cap : 16;
    while (grown < count + more) grown *= 2;
    T *items_grown = (T *)SDL_realloc(*items, grown * sizeof(T));
    if (!items_grown) return false;
    *items = items_grown;
    *cap = grown;
    return true;
}

static void xml_blank(xml_blank_scan *scan, size_t from, size_t to)
{
    const xml_units *u = &scan->units;
    for (size_t i = from; i < to; i++) {
        uint8_t *p = (uint8_t *)scan->s->copy + i * u->width;
        if (u->width == 1) p[0] = ' ';
        else p[u->big_endian ? 0 : 1] = 0, p[u->big_endian ? 1 : 0] = ' ';
    }
}

// Blanks all but the last occurrence of each repeated name in the tag at unit `tag`, and
// records the order the names left are delivered in. False when memory ran out.
static bool xml_blank_in_tag(xml_blank_scan *scan, size_t tag)
{
    xml_parse_state *s = scan->s;
    size_t n = scan->attr_count;
    if (n < 2) return true;
    xml_sort_units = &scan->units;
    qsort(scan->attrs, n, sizeof *scan->attrs, xml_attribute_compare);
    bool repeated = false;
    const xml_units *u = &scan->units;
    for (size_t i = 0; i < n; i++) {
        xml_tag_attribute *a = &scan->attrs[i];
        a->first = i > 0 && xml_same_name(u, a - 1, a) ? a[-1].first : a->order;
        a->kept = i + 1 == n || !xml_same_name(u, a, a + 1);
        repeated = repeated || !a->kept;
    }
    if (!repeated) return true;
    if (!s->copy) {
        s->copy = (char *)SDL_malloc(s->length ? s->length : 1);
        if (!s->copy) return false;
        memcpy(s->copy, s->original, s->length);
    }
    // Back in document order: blank the earlier occurrences and number the kept ones as expat
    // will see them; then order those by where each name first stood.
    qsort(scan->attrs, n, sizeof *scan->attrs, xml_attribute_order_compare);
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        xml_tag_attribute a = scan->attrs[i];
        if (!a.kept) {
            xml_blank(scan, a.name, a.end);
            continue;
        }
        a.order = kept;
        scan->attrs[kept++] = a;
    }
    qsort(scan->attrs, kept, sizeof *scan->attrs, xml_attribute_first_compare);
    if (!xml_grow(&s->repeats, s->repeat_count, &scan->repeat_cap) || !xml_grow(&s->order, s->order_count, &scan->order_cap, kept))
        return false;
    s->repeats[s->repeat_count++] = {tag * u->width, s->order_count, kept};
    for (size_t k = 0; k < kept; k++) s->order[s->order_count++] = scan->attrs[k].order;
    return true;
}

// Just past the start tag at unit p with its attributes gathered in scan, or XML_SCAN_END when
// it is not one this scan can read (expat then judges it as it stands). Attributes must be
// separated by white space, as expat requires.
static size_t xml_scan_start_tag(xml_blank_scan *scan, size_t p, bool *out_of_memory)
{
    const xml_units *u = &scan->units;
    scan->attr_count = 0;
    size_t q = p + 1;
    while (q < u->count && !xml_scan_space(xml_unit(u, q)) && xml_unit(u, q) != '/' && xml_unit(u, q) != '>') q++;
    for (;;) {
        size_t before = q;
        while (q < u->count && xml_scan_space(xml_unit(u, q))) q++;
        if (q >= u->count) return XML_SCAN_END;
        uint32_t c = xml_unit(u, q);
        if (c == '>') return q + 1;
        if (c == '/') return (q + 1 < u->count && xml_unit(u, q + 1) == '>') ? q + 2 : XML_SCAN_END;
        if (q == before) return XML_SCAN_END;
        size_t name = q;
        while (q < u->count && !xml_scan_space(c = xml_unit(u, q)) && c != '=' && c != '>' && c != '/') q++;
        size_t len = q - name;
        while (q < u->count && xml_scan_space(xml_unit(u, q))) q++;
        if (len == 0 || q >= u->count || xml_unit(u, q) != '=') return XML_SCAN_END;
        q++;
        while (q < u->count && xml_scan_space(xml_unit(u, q))) q++;
        if (q >= u->count || (xml_unit(u, q) != '"' && xml_unit(u, q) != '\'')) return XML_SCAN_END;
        q = xml_find(u, q + 1, xml_unit(u, q));
        if (q >= u->count) return XML_SCAN_END;
        q++;
        if (!xml_grow(&scan->attrs, scan->attr_count, &scan->attr_cap)) {
            *out_of_memory = true;
            return XML_SCAN_END;
        }
        scan->attrs[scan->attr_count] = {name, len, q, scan->attr_count, 0, false};
        scan->attr_count++;
    }
}

// Walks the document's markup (comments, CDATA, instructions, declarations and end tags skipped
// whole) and blanks repeated attributes; false when memory ran out.
static bool xml_blank_repeated_attributes(xml_parse_state *s)
{
    xml_blank_scan scan = {};
    scan.s = s;
    scan.units = xml_units_of(s->original, s->length);
    const xml_units *u = &scan.units;
    bool out_of_memory = false;
    for (size_t p = xml_find(u, 0, '<'); p < u->count && !out_of_memory; p = xml_find(u, p, '<')) {
        if (xml_starts(u, p, "<!--")) p = xml_skip_past(u, p + 4, "-->");
        else if (xml_starts(u, p, "<![CDATA[")) p = xml_skip_past(u, p + 9, "]]>");
        else if (xml_starts(u, p, "<?")) p = xml_skip_past(u, p + 2, "?>");
        else if (xml_starts(u, p, "<!")) p = xml_skip_declaration(u, p);
        else if (xml_starts(u, p, "</")) p = xml_skip_past(u, p + 2, ">");
        else {
            size_t tag = p;
            p = xml_scan_start_tag(&scan, p, &out_of_memory);
            if (p != XML_SCAN_END && !xml_blank_in_tag(&scan, tag)) out_of_memory = true;
        }
        if (p == XML_SCAN_END) break;
    }
    SDL_free(scan.attrs);
    if (s->copy) s->text = s->copy;
    return !out_of_memory;
}

// The delivery order of the tag at byte `tag` when its repeats were blanked and expat gives as
// many attributes as the scan left; null to deliver them as expat gives them.
static const size_t *xml_repeat_order(xml_parse_state *s, size_t tag, size_t specified)
{
    while (s->repeat_next < s->repeat_count && s->repeats[s->repeat_next].tag < tag) s->repeat_next++;
    if (s->repeat_next >= s->repeat_count) return nullptr;
    const xml_repeat_tag *r = &s->repeats[s->repeat_next];
    if (r->tag != tag || r->count != specified) return nullptr;
    return s->order + r->order_at;
}

static bool xml_deliver_attribute(xml_parse_state *s, const char *name, const char *value)
{
    size_t name_len = strlen(name);
    if (!xml_stack_has_room(s, name_len)) return false;
    if (value[0] == '\0') return true;   // an empty value is never delivered
    s->handler->data = name;
    s->handler->data_len = name_len;
    return xml_gather(s, XML_PENDING_ATTRIBUTE, value, strlen(value)) && xml_deliver_pending(s);
}

static void XMLCALL xml_on_start(void *user, const XML_Char *name, const XML_Char **attributes)
{
    xml_parse_state *s = (xml_parse_state *)user;
    xml_handler *h = s->handler;
    xml_update_position(s);
    if (!xml_deliver_pending(s)) return;
    size_t name_len = strlen(name);
    if (!xml_stack_has_room(s, name_len)) return;
    memcpy(s->stack + s->stack_len, name, name_len + 1);
    s->stack_len += name_len + 1;
    h->data = s->stack + s->stack_len - name_len - 1;
    h->data_len = name_len;
    if (!xml_run_callback(s, h->element_start)) return;
    // Attributes the document gives come first, in document order, then the DTD's defaults. In a
    // tag that repeated names, the ones left are delivered where each name first stood.
    int specified = XML_GetSpecifiedAttributeCount(s->parser) / 2;
    const size_t *order = xml_repeat_order(s, (size_t)XML_GetCurrentByteIndex(s->parser), (size_t)specified);
    for (int i = 0; attributes[2 * i]; i++) {
        int k = order && i < specified ? (int)order[i] : i;
        if (!xml_deliver_attribute(s, attributes[2 * k], attributes[2 * k + 1])) return;
    }
}

static void XMLCALL xml_on_end(void *user, const XML_Char *name)
{
    xml_parse_state *s = (xml_parse_state *)user;
    xml_update_position(s);
    if (!xml_deliver_pending(s)) return;
    const char *top = xml_stack_top(s);
    s->stack_len = (size_t)(top - s->stack);
    xml_run_callback(s, s->handler->element_end);
}

static void XMLCALL xml_on_text(void *user, const XML_Char *text, int len)
{
    xml_parse_state *s = (xml_parse_state *)user;
    xml_update_position(s);
    if (len > 0) xml_gather(s, XML_PENDING_CONTENT, text, (size_t)len);
}

static void XMLCALL xml_on_instruction(void *user, const XML_Char *target, const XML_Char *data)
{
    xml_parse_state *s = (xml_parse_state *)user;
    xml_handler *h = s->handler;
    xml_update_position(s);
    if (!xml_deliver_pending(s)) return;
    size_t target_len = strlen(target);
    if (!xml_stack_has_room(s, target_len)) return;
    if (!data || data[0] == '\0') return;   // an instruction with no content makes no node
    h->data = target;
    h->data_len = target_len;
    if (!xml_gather(s, XML_PENDING_PI, data, strlen(data))) return;
    xml_deliver_pending(s);
}

static void XMLCALL xml_on_entity_declaration(void *user, const XML_Char *name, int parameter, const XML_Char *,
                                              int, const XML_Char *, const XML_Char *, const XML_Char *,
                                              const XML_Char *)
{
    xml_parse_state *s = (xml_parse_state *)user;
    snprintf(s->error_text, sizeof s->error_text, "Invalid character or entity reference (&%.64s;)", name ? name : "");
    xml_fail(s, s->error_text);
}

// The name after the `<`, `</` or `&` at or nearest before the parser's position, for error texts.
static void xml_name_at(const xml_parse_state *s, size_t index, char lead, char *out, size_t out_size)
{
    out[0] = '\0';
    if (s->length == 0) return;
    if (index >= s->length) index = s->length - 1;
    const char *p = s->text + index;
    while (p > s->text && *p != lead && s->text + index - p < 256) p--;
    if (*p != lead) p = (const char *)memchr(s->text + index, lead, s->length - index);
    if (!p) return;
    p++;
    const char *end = s->text + s->length;
    if (lead == '<' && p < end && *p == '/') p++;
    size_t n = 0;
    while (p + n < end && n + 1 < out_size && p[n] && !strchr(" \t\r\n>;/&<", p[n])) n++;
    memcpy(out, p, n);
    out[n] = '\0';
}

static const char *xml_error_text(xml_parse_state *s, enum XML_Error code, bool at_end)
{
    if (s->error) return s->error;
    if (at_end) return "XML document is incomplete or malformed";
    size_t index = (size_t)XML_GetCurrentByteIndex(s->parser);
    char name[72];
    switch (code) {
    case XML_ERROR_NO_MEMORY:
        return "Out of memory";
    case XML_ERROR_TAG_MISMATCH:
        xml_name_at(s, index, '<', name, sizeof name);
        snprintf(s->error_text, sizeof s->error_text, "Close tag does not match open tag (<%.64s> .. </%s>)",
                 xml_stack_top(s), name);
        return s->error_text;
    case XML_ERROR_UNDEFINED_ENTITY:
    case XML_ERROR_BAD_CHAR_REF:
    case XML_ERROR_RECURSIVE_ENTITY_REF:
    case XML_ERROR_BINARY_ENTITY_REF:
    case XML_ERROR_ATTRIBUTE_EXTERNAL_ENTITY_REF:
    case XML_ERROR_AMPLIFICATION_LIMIT_BREACH:
        xml_name_at(s, index, '&', name, sizeof name);
        snprintf(s->error_text, sizeof s->error_text, "Invalid character or entity reference (&%s;)", name);
        return s->error_text;
    case XML_ERROR_NO_ELEMENTS:
    case XML_ERROR_UNCLOSED_TOKEN:
    case XML_ERROR_PARTIAL_CHAR:
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        return "XML document is incomplete or malformed";
    default:
        return "Syntax error (unexpected byte)";
    }
}

static bool xml_parse_start(xml_parse_state *s, const char *text, size_t length, xml_handler *h)
{
    memset(s, 0, sizeof *s);
    s->handler = h;
    s->text = s->original = text;
    s->length = length;
    h->status = 0;
    h->error = nullptr;
    h->line = h->byte_in_line = h->total_bytes = 0;
    h->data = h->name = nullptr;
    h->data_len = h->name_len = 0;
    if (h->begin && !h->begin(h)) {
        s->error = "Cancelled";
        return false;
    }
    s->parser = XML_ParserCreate(nullptr);
    if (!s->parser) {
        s->error = "Out of memory";
        return false;
    }
    XML_SetUserData(s->parser, s);
    XML_SetElementHandler(s->parser, xml_on_start, xml_on_end);
    XML_SetCharacterDataHandler(s->parser, xml_on_text);
    XML_SetProcessingInstructionHandler(s->parser, xml_on_instruction);
    XML_SetEntityDeclHandler(s->parser, xml_on_entity_declaration);
    if (!xml_blank_repeated_attributes(s)) {
        s->error = "Out of memory";
        return false;
    }
    return true;
}

// Feed the document in slices expat's int lengths can take, then close it.
static bool xml_parse_run(xml_parse_state *s)
{
    if (!s->parser) return false;
    size_t offset = 0;
    while (offset < s->length) {
        size_t slice = s->length - offset;
        if (slice > (1u << 30)) slice = 1u << 30;
        if (XML_Parse(s->parser, s->text + offset, (int)slice, XML_FALSE) != XML_STATUS_OK) {
            s->error = xml_error_text(s, XML_GetErrorCode(s->parser), false);
            return false;
        }
        offset += slice;
    }
    if (XML_Parse(s->parser, "", 0, XML_TRUE) != XML_STATUS_OK) {
        s->error = xml_error_text(s, XML_GetErrorCode(s->parser), true);
        return false;
    }
    return !s->error;
}

static int xml_parse_finish(xml_parse_state *s, bool ok)
{
    xml_handler *h = s->handler;
    if (ok) {
        h->status = 1;
        h->error = nullptr;
    } else {
        h->status = -1;
        h->error = s->error ? s->error : "Unknown error";
        // A composed message lives in the parse state, which is freed on return: keep a copy.
        static thread_local char error_copy[sizeof s->error_text];
        if (h->error == s->error_text) h->error = (const char *)memcpy(error_copy, s->error_text, sizeof error_copy);
    }
    if (h->end) h->end(h);
    return ok ? 1 : 0;
}

static void xml_parse_release(xml_parse_state *s)
{
    if (s->parser) XML_ParserFree(s->parser);
    s->parser = nullptr;
    SDL_free(s->gather);
    s->gather = nullptr;
    SDL_free(s->copy);
    s->copy = nullptr;
    SDL_free(s->repeats);
    s->repeats = nullptr;
    SDL_free(s->order);
    s->order = nullptr;
}

int parse_xml(const char *text, size_t length, xml_handler *handler)
{
    if (!handler) return 0;
    // On the heap: the name stack is large.
    xml_parse_state *s = (xml_parse_state *)SDL_malloc(sizeof(xml_parse_state));
    if (!s) {
        handler->status = -1;
        handler->error = "Out of memory";
        if (handler->end) handler->end(handler);
        return 0;
    }
    bool ok = xml_parse_start(s, text ? text : "", text ? length : 0, handler) && xml_parse_run(s);
    int result = xml_parse_finish(s, ok);
    xml_parse_release(s);
    SDL_free(s);
    return result;
}

// ---- the Ruby tree builder ---------------------------------------------------------------

struct xml_tree_builder {
    mrb_state *mrb;
    mrb_value root;
    mrb_value current;
    mrb_value open;
    bool strip;
    uint64_t started;
    mrb_sym sym_type, sym_element, sym_name, sym_children, sym_attributes, sym_content, sym_data, sym_pi;
};

static mrb_value xml_tree_children(xml_tree_builder *b, mrb_value element)
{
    return mrb_hash_get(b->mrb, element, mrb_symbol_value(b->sym_children));
}

static mrb_value xml_tree_element(xml_tree_builder *b, mrb_value name)
{
    mrb_state *mrb = b->mrb;
    mrb_value element = mrb_hash_new_capa(mrb, 4);
    mrb_hash_set(mrb, element, mrb_symbol_value(b->sym_type), mrb_symbol_value(b->sym_element));
    mrb_hash_set(mrb, element, mrb_symbol_value(b->sym_name), name);
    mrb_hash_set(mrb, element, mrb_symbol_value(b->sym_children), mrb_ary_new(mrb));
    return element;
}

static int xml_tree_begin(xml_handler *h)
{
    xml_tree_builder *b = (xml_tree_builder *)h->user;
    // The root and the open-element Array stay in the arena for the whole parse.
    b->root = xml_tree_element(b, mrb_nil_value());
    b->current = b->root;
    b->open = mrb_ary_new(b->mrb);
    mrb_ary_push(b->mrb, b->open, b->root);
    return 1;
}

static int xml_tree_element_start(xml_handler *h)
{
    xml_tree_builder *b = (xml_tree_builder *)h->user;
    mrb_state *mrb = b->mrb;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value element = xml_tree_element(b, mrb_str_new(mrb, h->data, (mrb_int)h->data_len));
    mrb_ary_push(mrb, xml_tree_children(b, b->current), element);
    mrb_ary_push(mrb, b->open, b->current);
    b->current = element;
    mrb_gc_arena_restore(mrb, ai);
    return 1;
}

static bool xml_is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

static int xml_tree_content(xml_handler *h)
{
    xml_tree_builder *b = (xml_tree_builder *)h->user;
    mrb_state *mrb = b->mrb;
    const char *text = h->data;
    size_t len = h->data_len;
    if (b->strip) {
        // String#strip: leading white space; trailing white space and NULs.
        while (len > 0 && xml_is_space(*text)) text++, len--;
        while (len > 0 && (xml_is_space(text[len - 1]) || text[len - 1] == '\0')) len--;
    }
    if (len == 0) return 1;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value node = mrb_hash_new_capa(mrb, 2);
    mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_type), mrb_symbol_value(b->sym_content));
    mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_data), mrb_str_new(mrb, text, (mrb_int)len));
    mrb_ary_push(mrb, xml_tree_children(b, b->current), node);
    mrb_gc_arena_restore(mrb, ai);
    return 1;
}

static int xml_tree_attribute(xml_handler *h)
{
    xml_tree_builder *b = (xml_tree_builder *)h->user;
    mrb_state *mrb = b->mrb;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value key = mrb_symbol_value(b->sym_attributes);
    mrb_value attributes = mrb_hash_get(mrb, b->current, key);
    if (!mrb_hash_p(attributes)) {
        attributes = mrb_hash_new(mrb);
        mrb_hash_set(mrb, b->current, key, attributes);
    }
    mrb_hash_set(mrb, attributes, mrb_str_new(mrb, h->name, (mrb_int)h->name_len),
                 mrb_str_new(mrb, h->data, (mrb_int)h->data_len));
    mrb_gc_arena_restore(mrb, ai);
    return 1;
}

static int xml_tree_element_end(xml_handler *h)
{
    xml_tree_builder *b = (xml_tree_builder *)h->user;
    b->current = RARRAY_LEN(b->open) > 0 ? mrb_ary_pop(b->mrb, b->open) : mrb_nil_value();
    return 1;
}

static int xml_tree_pi(xml_handler *h)
{
    xml_tree_builder *b = (xml_tree_builder *)h->user;
    mrb_state *mrb = b->mrb;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value node = mrb_hash_new_capa(mrb, 3);
    mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_type), mrb_symbol_value(b->sym_pi));
    mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_name), mrb_str_new(mrb, h->name, (mrb_int)h->name_len));
    mrb_hash_set(mrb, node, mrb_symbol_value(b->sym_data), mrb_str_new(mrb, h->data, (mrb_int)h->data_len));
    mrb_ary_push(mrb, xml_tree_children(b, b->current), node);
    mrb_gc_arena_restore(mrb, ai);
    return 1;
}

static void xml_tree_end(xml_handler *h)
{
    xml_tree_builder *b = (xml_tree_builder *)h->user;
    b->current = mrb_nil_value();
    b->open = mrb_nil_value();
    if (h->status != 1) b->root = mrb_nil_value();
}

struct xml_tree_run {
    xml_parse_state *state;
    xml_handler *handler;
    bool ok;
};

static mrb_value xml_tree_run_body(mrb_state *mrb, void *data)
{
    xml_tree_run *run = (xml_tree_run *)data;
    run->ok = xml_parse_run(run->state);
    xml_parse_finish(run->state, run->ok);
    return mrb_nil_value();
}

mrb_value xml_json_parse_xml(mrb_state *mrb, const char *text, size_t length, bool strip)
{
    xml_tree_builder builder = {};
    builder.mrb = mrb;
    builder.root = builder.current = builder.open = mrb_nil_value();
    builder.strip = strip;
    builder.started = SDL_GetTicks64();
    builder.sym_type = mrb_intern_lit(mrb, "type");
    builder.sym_element = mrb_intern_lit(mrb, "element");
    builder.sym_name = mrb_intern_lit(mrb, "name");
    builder.sym_children = mrb_intern_lit(mrb, "children");
    builder.sym_attributes = mrb_intern_lit(mrb, "attributes");
    builder.sym_content = mrb_intern_lit(mrb, "content");
    builder.sym_data = mrb_intern_lit(mrb, "data");
    builder.sym_pi = mrb_intern_lit(mrb, "pi");

    xml_handler handler = {};
    handler.user = &builder;
    handler.begin = xml_tree_begin;
    handler.end = xml_tree_end;
    handler.element_start = xml_tree_element_start;
    handler.content = xml_tree_content;
    handler.attribute = xml_tree_attribute;
    handler.element_end = xml_tree_element_end;
    handler.processing_instruction = xml_tree_pi;

    xml_parse_state *state = (xml_parse_state *)SDL_malloc(sizeof(xml_parse_state));
    if (!state) return mrb_nil_value();
    bool started = xml_parse_start(state, text ? text : "", text ? length : 0, &handler);
    if (!started) {
        xml_parse_finish(state, false);
        xml_parse_release(state);
        SDL_free(state);
        return mrb_nil_value();
    }
    xml_tree_run run = {state, &handler, false};
    mrb_bool raised = FALSE;
    mrb_value exc = mrb_protect_error(mrb, xml_tree_run_body, &run, &raised);
    xml_parse_release(state);
    SDL_free(state);
    if (raised) mrb_exc_raise(mrb, exc);
    return run.ok ? builder.root : mrb_nil_value();
}

// ---- JSON --------------------------------------------------------------------------------

// The parsed text, read again beside cJSON's tree: a depth-first walk of the tree meets its
// numbers, and its strings (keys before their values), in document order, so each walk step
// takes the next token of its kind. Numbers are read from their digits so 64-bit values survive
// the double; strings are decoded here because cJSON's own are NUL-terminated and would end at
// an escaped "\u0000".
struct json_source {
    const char *numbers;   // where the next number token is looked for
    const char *strings;   // where the next string token is looked for
    const char *end;       // the end of the parsed value
    bool failed;           // a string cJSON passed that does not decode (a malformed \u escape)
};

static bool json_is_number_char(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

static bool json_next_number(json_source *n, const char **start, size_t *len)
{
    const char *p = n->numbers;
    while (p < n->end) {
        char c = *p;
        if (c == '"') {
            p++;
            while (p < n->end && *p != '"') p += (*p == '\\' && p + 1 < n->end) ? 2 : 1;
            p++;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            const char *s = p;
            while (p < n->end && json_is_number_char(*p)) p++;
            *start = s;
            *len = (size_t)(p - s);
            n->numbers = p;
            return true;
        }
        p++;
    }
    n->numbers = p;
    return false;
}

// The exact value of a JSON number token as a 64-bit integer, when it is integral and fits:
// the digits are read as a decimal fraction times a power of ten, so "1.5e1", "2.0" and
// "-9223372036854775808.0" are integers and "-9223372036854775809" or "1e19" are not, whatever
// the nearest double says.
static bool json_exact_integer(const char *token, size_t len, int64_t *out)
{
    const char *p = token, *end = token + len;
    bool negative = p < end && *p == '-';
    if (negative) p++;
    // The significant digits (leading zeros dropped) and the place of the decimal point in them.
    char digits[20];
    int count = 0;
    int64_t point = 0;
    bool seen_point = false, any = false;
    for (; p < end && ((*p >= '0' && *p <= '9') || *p == '.'); p++) {
        if (*p == '.') {
            if (seen_point) return false;
            seen_point = true;
            continue;
        }
        any = true;
        bool leading_zero = count == 0 && *p == '0';
        if (!seen_point && !leading_zero) point++;   // one more digit before the point
        if (seen_point && leading_zero) point--;     // 0.00d: the point moves left of d
        if (leading_zero) continue;
        // Past 20 significant digits only zeros can still give an integer that fits.
        if (count == (int)sizeof digits) {
            if (*p != '0') return false;
            continue;
        }
        digits[count++] = *p;
    }
    if (!any) return false;
    int64_t exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        p++;
        bool exponent_negative = p < end && *p == '-';
        if (p < end && (*p == '-' || *p == '+')) p++;
        if (p >= end) return false;
        for (; p < end && *p >= '0' && *p <= '9'; p++) exponent = SDL_min(exponent * 10 + (*p - '0'), (int64_t)1000000);
        if (exponent_negative) exponent = -exponent;
    }
    if (p != end) return false;
    while (count > 0 && digits[count - 1] == '0') count--;   // trailing zeros change nothing
    if (count == 0) {
        *out = 0;   // zero, -0.0 included
        return true;
    }
    point += exponent;
    // Integral when every digit stands before the point; at most 19 digits before it.
    if (point < count || point > 19) return false;
    uint64_t magnitude = 0;
    for (int64_t i = 0; i < point; i++) magnitude = magnitude * 10 + (uint64_t)(i < count ? digits[i] - '0' : 0);
    if (negative ? magnitude > (uint64_t)1 << 63 : magnitude > (uint64_t)INT64_MAX) return false;
    *out = negative ? (int64_t)(0 - magnitude) : (int64_t)magnitude;
    return true;
}

static mrb_value json_number_value(mrb_state *mrb, const cJSON *item, json_source *source)
{
    const char *token = nullptr;
    size_t len = 0;
    int64_t exact = 0;
    if (json_next_number(source, &token, &len) && json_exact_integer(token, len, &exact))
        return mrb_int_value(mrb, (mrb_int)exact);
    return mrb_float_value(mrb, item->valuedouble);
}

// Four hex digits as a number, or -1.
static long json_hex4(const char *p, const char *end)
{
    if (end - p < 4) return -1;
    long value = 0;
    for (int i = 0; i < 4; i++) {
        char c = p[i];
        int digit = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10 : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

static size_t json_put_utf8(char *out, uint32_t cp)
{
    if (cp < 0x80) return out[0] = (char)cp, 1;
    if (cp < 0x800) return out[0] = (char)(0xC0 | cp >> 6), out[1] = (char)(0x80 | (cp & 0x3F)), 2;
    if (cp < 0x10000) {
        out[0] = (char)(0xE0 | cp >> 12), out[1] = (char)(0x80 | (cp >> 6 & 0x3F)), out[2] = (char)(0x80 | (cp & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | cp >> 18), out[1] = (char)(0x80 | (cp >> 12 & 0x3F));
    out[2] = (char)(0x80 | (cp >> 6 & 0x3F)), out[3] = (char)(0x80 | (cp & 0x3F));
    return 4;
}

// The string token between quotes [p, end) decoded into out (never longer than the token).
// Answers the decoded length, or -1 for a \u escape that is not four hex digits or a lone
// surrogate, which cJSON would have taken for a NUL or refused.
long json_decode_string(const char *p, const char *end, char *out)
{
    size_t n = 0;
    while (p < end) {
        if (*p != '\\') {
            out[n++] = *p++;
            continue;
        }
        if (end - p < 2) return -1;
        char e = p[1];
        p += 2;
        switch (e) {
        case 'b': out[n++] = '\b'; continue;
        case 'f': out[n++] = '\f'; continue;
        case 'n': out[n++] = '\n'; continue;
        case 'r': out[n++] = '\r'; continue;
        case 't': out[n++] = '\t'; continue;
        case '"': case '\\': case '/': out[n++] = e; continue;
        case 'u': break;
        default: return -1;
        }
        long cp = json_hex4(p, end);
        if (cp < 0 || (cp >= 0xDC00 && cp <= 0xDFFF)) return -1;
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
            long low = (end - p >= 6 && p[0] == '\\' && p[1] == 'u') ? json_hex4(p + 2, end) : -1;
            if (low < 0xDC00 || low > 0xDFFF) return -1;
            cp = 0x10000 + ((cp & 0x3FF) << 10 | (low & 0x3FF));
            p += 6;
        }
        n += json_put_utf8(out + n, (uint32_t)cp);
    }
    return (long)n;
}

static mrb_value json_string_value(mrb_state *mrb, json_source *source, bool frozen)
{
    const char *open = (const char *)memchr(source->strings, '"', (size_t)(source->end - source->strings));
    const char *p = open ? open + 1 : source->end;
    while (p < source->end && *p != '"') p += (*p == '\\' && p + 1 < source->end) ? 2 : 1;
    if (!open || p >= source->end) {
        source->failed = true;
        return mrb_str_new_lit(mrb, "");
    }
    source->strings = p + 1;
    mrb_value str = mrb_str_new(mrb, nullptr, (mrb_int)(p - open - 1));
    long len = json_decode_string(open + 1, p, RSTRING_PTR(str));
    if (len < 0) {
        source->failed = true;
        len = 0;
    }
    mrb_str_resize(mrb, str, len);
    if (frozen) MRB_SET_FROZEN_FLAG(mrb_str_ptr(str));   // a Hash would otherwise store a frozen copy
    return str;
}

static mrb_value json_to_value(mrb_state *mrb, const cJSON *item, json_source *source)
{
    if (cJSON_IsFalse(item)) return mrb_false_value();
    if (cJSON_IsTrue(item)) return mrb_true_value();
    if (cJSON_IsNumber(item)) return json_number_value(mrb, item, source);
    if (cJSON_IsString(item)) return json_string_value(mrb, source, false);
    if (cJSON_IsArray(item)) {
        mrb_value array = mrb_ary_new(mrb);
        for (const cJSON *child = item->child; child; child = child->next) {
            int ai = mrb_gc_arena_save(mrb);
            mrb_ary_push(mrb, array, json_to_value(mrb, child, source));
            mrb_gc_arena_restore(mrb, ai);
        }
        return array;
    }
    if (cJSON_IsObject(item)) {
        mrb_value hash = mrb_hash_new(mrb);
        for (const cJSON *child = item->child; child; child = child->next) {
            int ai = mrb_gc_arena_save(mrb);
            mrb_value key = json_string_value(mrb, source, true);
            mrb_hash_set(mrb, hash, key, json_to_value(mrb, child, source));
            mrb_gc_arena_restore(mrb, ai);
        }
        return hash;
    }
    return mrb_nil_value();
}

struct json_run {
    const cJSON *root;
    json_source source;
};

static mrb_value json_run_body(mrb_state *mrb, void *data)
{
    json_run *run = (json_run *)data;
    return json_to_value(mrb, run->root, &run->source);
}

// The value of the text up to its first NUL byte (JSON has no raw NUL: one inside a value
// leaves it incomplete, one after it is trailing text), or nil when it does not parse.
mrb_value xml_json_parse_json(mrb_state *mrb, const char *text, size_t length)
{
    if (!text) return mrb_nil_value();
    const char *nul = (const char *)memchr(text, '\0', length);
    if (nul) length = (size_t)(nul - text);
    const char *end = nullptr;
    cJSON *root = cJSON_ParseWithLengthOpts(text, length, &end, 0);
    if (!root) return mrb_nil_value();
    json_run run = {root, {text, text, end ? end : text + length, false}};
    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, json_run_body, &run, &raised);
    cJSON_Delete(root);
    if (raised) mrb_exc_raise(mrb, result);
    return run.source.failed ? mrb_nil_value() : result;
}

// ---- natives -----------------------------------------------------------------------------

static mrb_value ffi_misc_parse_xml(mrb_state *mrb, mrb_value self)
{
    const char *text = nullptr;
    mrb_int len = 0;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "sb", &text, &len, &strip);
    return xml_json_parse_xml(mrb, text, (size_t)len, strip);
}

// The file's bytes, parsed by `parse`; the buffer is released before an exception goes on.
struct xml_json_file_run {
    const char *text;
    size_t len;
    bool strip;
    bool json;
};

static mrb_value xml_json_file_body(mrb_state *mrb, void *data)
{
    xml_json_file_run *run = (xml_json_file_run *)data;
    if (run->json) return xml_json_parse_json(mrb, run->text, run->len);
    return xml_json_parse_xml(mrb, run->text, run->len, run->strip);
}

static mrb_value xml_json_parse_file(mrb_state *mrb, const char *path, bool json, bool strip)
{
    size_t len = 0;
    char *text = loadfile(path, &len);
    if (!text) return mrb_nil_value();
    xml_json_file_run run = {text, len, strip, json};
    mrb_bool raised = FALSE;
    mrb_value result = mrb_protect_error(mrb, xml_json_file_body, &run, &raised);
    SDL_free(text);
    if (raised) mrb_exc_raise(mrb, result);
    return result;
}

static mrb_value ffi_misc_parse_xml_file(mrb_state *mrb, mrb_value self)
{
    const char *path = nullptr;
    mrb_bool strip = FALSE;
    mrb_get_args(mrb, "zb", &path, &strip);
    return xml_json_parse_file(mrb, path, false, strip);
}

static mrb_value ffi_misc_parse_json(mrb_state *mrb, mrb_value self)
{
    const char *text = nullptr;
    mrb_int len = 0;
    mrb_get_args(mrb, "s", &text, &len);
    return xml_json_parse_json(mrb, text, (size_t)len);
}

static mrb_value ffi_misc_parse_json_file(mrb_state *mrb, mrb_value self)
{
    const char *path = nullptr;
    mrb_get_args(mrb, "z", &path);
    return xml_json_parse_file(mrb, path, true, false);
}

void ffi_init_xml_json(mrb_state *mrb, struct RClass *misc_class)
{
    mrb_define_method(mrb, misc_class, "parse_xml_file", ffi_misc_parse_xml_file, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc_class, "parse_xml", ffi_misc_parse_xml, MRB_ARGS_REQ(2));
    mrb_define_method(mrb, misc_class, "parse_json_file", ffi_misc_parse_json_file, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, misc_class, "parse_json", ffi_misc_parse_json, MRB_ARGS_REQ(1));
}
