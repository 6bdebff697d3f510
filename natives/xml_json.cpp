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
#include <cerrno>
#include <cjson/cJSON.h>
#include <cmath>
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

// An attribute renamed before expat saw it (see xml_rename_repeated_attributes): offsets into
// the document of its start tag and of its name.
struct xml_renamed_attribute {
    size_t tag;
    size_t name;
    size_t len;
};

struct xml_parse_state {
    xml_handler *handler;
    XML_Parser parser;
    const char *text;                   // what expat parses: the document, or the renamed copy
    size_t length;
    const char *original;               // the document as given
    char *copy;                         // the renamed copy; none when nothing was renamed
    xml_renamed_attribute *renamed;     // in document order
    size_t renamed_count, renamed_next;
    char attribute_name[XML_NAME_STACK_BYTES];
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
// last value. Before expat sees the document, each earlier occurrence of a repeated name is
// renamed, in a copy, to a name of the same byte length that the tag does not use, so every
// position expat reports is still the document's own; the start handler hands the renamed
// attributes on under their own names, in document order, and the last value wins as before.

static bool xml_scan_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static bool xml_starts(const char *p, const char *end, const char *lead)
{
    size_t n = strlen(lead);
    return (size_t)(end - p) >= n && memcmp(p, lead, n) == 0;
}

// Just past the first `terminator` at or after p, or null.
static const char *xml_skip_past(const char *p, const char *end, const char *terminator)
{
    size_t n = strlen(terminator);
    for (; (size_t)(end - p) >= n; p++)
        if (memcmp(p, terminator, n) == 0) return p + n;
    return nullptr;
}

// Just past a markup declaration (<!DOCTYPE ...> with its internal subset), or null.
static const char *xml_skip_declaration(const char *p, const char *end)
{
    int depth = 0;
    for (p += 2; p < end; p++) {
        if (*p == '"' || *p == '\'') {
            p = (const char *)memchr(p + 1, *p, (size_t)(end - p - 1));
            if (!p) return nullptr;
        } else if (xml_starts(p, end, "<!--")) {
            p = xml_skip_past(p + 4, end, "-->");
            if (!p) return nullptr;
            p--;
        } else if (xml_starts(p, end, "<?")) {
            p = xml_skip_past(p + 2, end, "?>");
            if (!p) return nullptr;
            p--;
        } else if (*p == '[' || *p == '<') {
            depth++;
        } else if (*p == ']' || (*p == '>' && depth > 0)) {
            depth--;
        } else if (*p == '>') {
            return p + 1;
        }
    }
    return nullptr;
}

struct xml_tag_attribute {
    const char *name;
    size_t len;
    size_t order;
};

static int xml_attribute_compare(const void *a, const void *b)
{
    const xml_tag_attribute *x = (const xml_tag_attribute *)a, *y = (const xml_tag_attribute *)b;
    if (x->len != y->len) return x->len < y->len ? -1 : 1;
    int c = memcmp(x->name, y->name, x->len);
    if (c) return c;
    return x->order < y->order ? -1 : x->order > y->order ? 1 : 0;
}

// Candidate `k` of the same-length replacement names (letters only), or false past the last.
static bool xml_replacement_name(uint64_t k, char *out, size_t len)
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (size_t i = 0; i < len; i++) {
        out[len - 1 - i] = letters[k % 52];
        k /= 52;
    }
    return k == 0;
}

static bool xml_tag_uses_name(const xml_tag_attribute *sorted, size_t count, const char *name, size_t len)
{
    xml_tag_attribute key = {name, len, 0};
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        xml_tag_attribute probe = sorted[mid];
        probe.order = 0;
        int c = xml_attribute_compare(&probe, &key);
        if (c == 0) return true;
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    return false;
}

struct xml_rename_scan {
    xml_parse_state *s;
    xml_tag_attribute *attrs;
    size_t attr_count, attr_cap;
    bool out_of_memory;
};

template <typename T> static bool xml_grow(T **items, size_t count, size_t *cap)
{
    if (count < *cap) return true;
    size_t grown = *cap ? *cap * 2 : 16;
    T *more = (T *)SDL_realloc(*items, grown * sizeof(T));
    if (!more) return false;
    *items = more;
    *cap = grown;
    return true;
}

// Renames the earlier occurrences of each repeated name among the tag's attributes.
static bool xml_rename_in_tag(xml_rename_scan *scan, const char *tag, size_t *renamed_cap)
{
    xml_parse_state *s = scan->s;
    size_t n = scan->attr_count;
    if (n < 2) return true;
    // Most tags have a few attributes, all different: find that out without sorting.
    bool repeated = n > 16;
    for (size_t i = 0; !repeated && i < n; i++)
        for (size_t j = i + 1; !repeated && j < n; j++)
            repeated = scan->attrs[i].len == scan->attrs[j].len &&
                       memcmp(scan->attrs[i].name, scan->attrs[j].name, scan->attrs[i].len) == 0;
    if (!repeated) return true;
    qsort(scan->attrs, n, sizeof *scan->attrs, xml_attribute_compare);
    uint64_t candidate = 0;
    for (size_t i = 0; i + 1 < n; i++) {
        const xml_tag_attribute *a = &scan->attrs[i], *b = &scan->attrs[i + 1];
        if (a->len != b->len || memcmp(a->name, b->name, a->len) != 0) continue;
        if (!s->copy) {
            s->copy = (char *)SDL_malloc(s->length ? s->length : 1);
            if (!s->copy) return false;
            memcpy(s->copy, s->original, s->length);
        }
        char *name = s->copy + (a->name - s->original);
        bool found = false;
        while (!found && xml_replacement_name(candidate++, name, a->len))
            found = !xml_tag_uses_name(scan->attrs, n, name, a->len);
        if (!found) {
            memcpy(name, a->name, a->len);   // no free name of that length: expat refuses the tag
            continue;
        }
        if (!xml_grow(&s->renamed, s->renamed_count, renamed_cap)) return false;
        s->renamed[s->renamed_count++] = {(size_t)(tag - s->original), (size_t)(a->name - s->original), a->len};
    }
    return true;
}

// Just past the start tag at p with its attributes gathered in scan, or null when it is not one
// this scan can read (expat then judges it).
static const char *xml_scan_start_tag(xml_rename_scan *scan, const char *p, const char *end)
{
    scan->attr_count = 0;
    const char *q = p + 1;
    while (q < end && !xml_scan_space(*q) && *q != '/' && *q != '>') q++;
    for (;;) {
        while (q < end && xml_scan_space(*q)) q++;
        if (q >= end) return nullptr;
        if (*q == '>') return q + 1;
        if (*q == '/') return (q + 1 < end && q[1] == '>') ? q + 2 : nullptr;
        const char *name = q;
        while (q < end && !xml_scan_space(*q) && *q != '=' && *q != '>' && *q != '/') q++;
        size_t len = (size_t)(q - name);
        while (q < end && xml_scan_space(*q)) q++;
        if (len == 0 || q >= end || *q != '=') return nullptr;
        q++;
        while (q < end && xml_scan_space(*q)) q++;
        if (q >= end || (*q != '"' && *q != '\'')) return nullptr;
        q = (const char *)memchr(q + 1, *q, (size_t)(end - q - 1));
        if (!q) return nullptr;
        q++;
        if (!xml_grow(&scan->attrs, scan->attr_count, &scan->attr_cap)) {
            scan->out_of_memory = true;
            return nullptr;
        }
        scan->attrs[scan->attr_count] = {name, len, scan->attr_count};
        scan->attr_count++;
    }
}

// Walks the document's markup (comments, CDATA, instructions and declarations skipped whole)
// and renames repeated attributes; false when memory ran out. A document in UTF-16 is left to
// expat as it is.
static bool xml_rename_repeated_attributes(xml_parse_state *s)
{
    const char *text = s->original, *end = text + s->length;
    if (s->length >= 2 && ((uint8_t)text[0] == 0xFE || (uint8_t)text[0] == 0xFF)) return true;
    if (memchr(text, '\0', SDL_min(s->length, (size_t)4))) return true;
    xml_rename_scan scan = {s, nullptr, 0, 0, false};
    size_t renamed_cap = 0;
    bool ok = true;
    const char *p = text;
    while (ok && p && (p = (const char *)memchr(p, '<', (size_t)(end - p)))) {
        if (xml_starts(p, end, "<!--")) p = xml_skip_past(p + 4, end, "-->");
        else if (xml_starts(p, end, "<![CDATA[")) p = xml_skip_past(p + 9, end, "]]>");
        else if (xml_starts(p, end, "<?")) p = xml_skip_past(p + 2, end, "?>");
        else if (xml_starts(p, end, "<!")) p = xml_skip_declaration(p, end);
        else if (xml_starts(p, end, "</")) p = xml_skip_past(p + 2, end, ">");
        else {
            const char *tag = p;
            p = xml_scan_start_tag(&scan, p, end);
            ok = !scan.out_of_memory && (!p || xml_rename_in_tag(&scan, tag, &renamed_cap));
        }
    }
    SDL_free(scan.attrs);
    if (s->copy) s->text = s->copy;
    return ok;
}

// The attribute's own name when it was renamed in the tag at `tag`, else the name expat gave.
static const char *xml_original_name(xml_parse_state *s, size_t tag, const char *name, size_t len)
{
    for (size_t i = s->renamed_next; i < s->renamed_count && s->renamed[i].tag == tag; i++) {
        const xml_renamed_attribute *r = &s->renamed[i];
        if (r->len != len || memcmp(s->copy + r->name, name, len) != 0) continue;
        memcpy(s->attribute_name, s->original + r->name, len);
        s->attribute_name[len] = '\0';
        return s->attribute_name;
    }
    return name;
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
    size_t tag = (size_t)XML_GetCurrentByteIndex(s->parser);
    while (s->renamed_next < s->renamed_count && s->renamed[s->renamed_next].tag < tag) s->renamed_next++;
    for (int i = 0; attributes[i]; i += 2) {
        size_t attribute_len = strlen(attributes[i]);
        if (!xml_stack_has_room(s, attribute_len)) return;
        if (attributes[i + 1][0] == '\0') continue;   // an empty value is never delivered
        h->data = xml_original_name(s, tag, attributes[i], attribute_len);
        h->data_len = attribute_len;
        if (!xml_gather(s, XML_PENDING_ATTRIBUTE, attributes[i + 1], strlen(attributes[i + 1]))) return;
        if (!xml_deliver_pending(s)) return;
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
    if (!xml_rename_repeated_attributes(s)) {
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
    SDL_free(s->renamed);
    s->renamed = nullptr;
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

static mrb_value json_number_value(mrb_state *mrb, const cJSON *item, json_source *source)
{
    const char *token = nullptr;
    size_t len = 0;
    bool found = json_next_number(source, &token, &len);
    bool integral_token = found && len < 32;
    for (size_t i = 0; integral_token && i < len; i++)
        if (token[i] == '.' || token[i] == 'e' || token[i] == 'E') integral_token = false;
    if (integral_token) {
        char digits[32];
        memcpy(digits, token, len);
        digits[len] = '\0';
        errno = 0;
        char *end = nullptr;
        long long value = strtoll(digits, &end, 10);
        if (errno == 0 && end && *end == '\0') return mrb_int_value(mrb, (mrb_int)value);
    }
    double d = item->valuedouble;
    if (std::isfinite(d) && d == std::floor(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
        return mrb_int_value(mrb, (mrb_int)d);
    return mrb_float_value(mrb, d);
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
