// Loom::Codegen.eval_hash: a reader of Ruby literal text. Saved game state is the inspect text
// of a Hash; it is read back here by a parser that knows only literals, so a save file can
// never run code. The parser works on plain C values and reports errors through a buffer; the
// native raises last (mruby raises by longjmp).
#include "natives/codegen.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/compile.h>
#include <mruby/dump.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/proc.h>
#include <mruby/string.h>
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>

#include "host/log.h"
#include "host/util.h"

// Turns Ruby literal text into mruby values, lists or compiles Ruby source, and packs or unpacks
// zlib data; the init functions at the end expose this to Ruby. For literals, one literal_parser
// cursor is shared by the parser functions: parser_value picks a reader by first character, arrays
// and hashes recurse into it, and a failure travels up as false with its text already in the
// caller's buffer. The compiler natives share codegen_parse, whose results the caller has to free
// before raising. The Zlib natives fill SDL-allocated buffers that zlib_string_from_buffer turns
// into Strings.
enum { CODEGEN_MAX_DEPTH = 512, CODEGEN_LINE_MAX = 4095 };

// One parse in progress. After a failure, position and depth are not put right again, so the state
// can't be used for another text.
struct literal_parser {
    mrb_state *mrb;
    const char *src;
    // Reads are bounded by this length, so src needs no terminating NUL.
    size_t len;
    // Byte offset of the next unread character, and the place an error is reported at.
    // parser_quoted and parser_symbol therefore move it back before they report some failures.
    size_t pos;
    // Arrays and hashes open around the cursor: parser_enter raises it, the closing bracket lowers
    // it.
    int depth;
    char *error;
    size_t error_cap;
    bool failed;
};

// ---- errors --------------------------------------------------------------------------------

static void parser_position(const literal_parser *p, size_t at, int *line, int *column)
{
    *line = 1;
    *column = 1;
    for (size_t i = 0; i < at && i < p->len; i++) {
        if (p->src[i] == '\n') {
            (*line)++;
            *column = 1;
        } else {
            (*column)++;
        }
    }
}

// A text that is not well-formed: "Invalid hash." with where and why.
static bool parser_syntax_error(literal_parser *p, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Answers false in both paths, so that a caller can return its result directly and stop. The first
// error wins: a later report leaves the text alone. The cursor has to stand on the offending
// character before the call.
static bool parser_syntax_error(literal_parser *p, const char *fmt, ...)
{
    if (p->failed) {
        return false;
    }
    char message[CODEGEN_LINE_MAX + 1];
    va_list ap;
    va_start(ap, fmt);
    SDL_vsnprintf(message, sizeof message, fmt, ap);
    va_end(ap);
    int line, column;
    parser_position(p, p->pos, &line, &column);
    SDL_snprintf(p->error, p->error_cap, "* EXCEPTION: Invalid hash.\nline %d:%d: %s\n", line, column, message);
    p->failed = true;
    return false;
}

// Well-formed Ruby that is not a literal (a call, a constant, an interpolation...).
static bool parser_disallowed(literal_parser *p, const char *node_name)
{
    if (p->failed) {
        return false;
    }
    int line, column;
    parser_position(p, p->pos, &line, &column);
    SDL_snprintf(p->error, p->error_cap,
                 "* EXCEPTION: ~Loom::Codegen.eval_hash~ failed.\nEncountered disallowed node of type: %s (line %d:%d)",
                 node_name, line, column);
    p->failed = true;
    return false;
}

// ---- characters ----------------------------------------------------------------------------

static int parser_peek(const literal_parser *p, size_t ahead)
{
    // The byte is widened as unsigned, so UTF-8 bytes come back as 128 to 255 and can't be
    // confused with the -1 that stands for the end of the text.
    size_t at = p->pos + ahead;
    return at < p->len ? (unsigned char)p->src[at] : -1;
}

// Bytes from 0x80 up count as letters, which lets UTF-8 names through without decoding them. The
// -1 from parser_peek fails the tests and so ends a name.
static bool is_ident_start(int c) { return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c >= 0x80; }
static bool is_ident_char(int c) { return is_ident_start(c) || (c >= '0' && c <= '9'); }
static bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Also serves smaller bases: parser_digits compares the result with its base, so '9' gives 9 and
// is turned down in base 8.
static int hex_value(int c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Skips blanks, comments and escaped line ends; line ends too when `newlines`.
static void parser_skip_space(literal_parser *p, bool newlines)
{
    // Loops because the kinds alternate, such as a comment, its line end and the next indentation.
    // A comment stops before its line end, so with newlines off codegen_parse_literal still sees
    // that line end as a separator.
    for (;;) {
        int c = parser_peek(p, 0);
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || (newlines && c == '\n')) {
            p->pos++;
        } else if (c == '\\' && parser_peek(p, 1) == '\n') {
            p->pos += 2;
        } else if (c == '#') {
            while (p->pos < p->len && p->src[p->pos] != '\n') p->pos++;
        } else {
            return;
        }
    }
}

static size_t parser_ident_length(const literal_parser *p)
{
    // The cursor stays, so a caller can look at the character behind the word before deciding. A
    // leading digit would be counted too, hence the callers test is_ident_start first.
    size_t n = 0;
    while (is_ident_char(parser_peek(p, n))) n++;
    return n;
}

static bool parser_word_is(const literal_parser *p, size_t n, const char *word)
{
    // The length test comes first: it keeps "nil" from matching "nilable" and keeps the comparison
    // inside the n bytes already known to exist.
    return SDL_strlen(word) == n && SDL_memcmp(p->src + p->pos, word, n) == 0;
}

// ---- refusals ------------------------------------------------------------------------------

// The construct an identifier would start, as the interpreter's parse tree names it.
static const char *identifier_node_name(const literal_parser *p, size_t n)
{
    static const char *const keywords[][2] = {
        {"if", "NODE_IF"}, {"unless", "NODE_IF"}, {"while", "NODE_WHILE"}, {"until", "NODE_UNTIL"},
        {"case", "NODE_CASE"}, {"for", "NODE_FOR"}, {"def", "NODE_DEF"}, {"class", "NODE_CLASS"},
        {"module", "NODE_MODULE"}, {"self", "NODE_SELF"}, {"not", "NODE_NOT"}, {"yield", "NODE_YIELD"},
        {"return", "NODE_RETURN"}, {"super", "NODE_SUPER"}, {"alias", "NODE_ALIAS"}, {"undef", "NODE_UNDEF"},
        {"and", "NODE_AND"}, {"or", "NODE_OR"}, {"rescue", "NODE_RESCUE"}, {"begin", "NODE_BEGIN (begin block)"},
        {"defined", "NODE_DEFINED"}, {"__FILE__", "NODE_STR (__FILE__)"}, {"__LINE__", "NODE_INT (__LINE__)"},
    };
    for (const auto &k : keywords) {
        if (parser_word_is(p, n, k[0])) return k[1];
    }
    int c = parser_peek(p, 0);
    return (c >= 'A' && c <= 'Z') ? "NODE_CONST" : "NODE_CALL";
}

// Something other than a separator follows a complete value: name what the text would do.
static bool parser_fail_after_value(literal_parser *p, const char *expected)
{
    // Two-character operators are tested before the strchr list, which holds their first
    // characters; tested later, 1..2 would be reported as NODE_CALL. A '=' is an assignment unless
    // '=', '~' or '>' follows, so 1 == 2 falls through to NODE_CALL.
    int c = parser_peek(p, 0);
    int d = parser_peek(p, 1);
    if (c < 0) return parser_syntax_error(p, "unexpected end of input, expecting %s", expected);
    if (c == '.' && d == '.') return parser_disallowed(p, parser_peek(p, 2) == '.' ? "NODE_DOT3" : "NODE_DOT2");
    if (c == '&' && d == '&') return parser_disallowed(p, "NODE_AND");
    if (c == '|' && d == '|') return parser_disallowed(p, "NODE_OR");
    if (c == '=' && d != '=' && d != '~' && d != '>') return parser_disallowed(p, "NODE_ASGN");
    if (c == '?') return parser_disallowed(p, "NODE_IF");
    if (SDL_strchr("+-*/%<>=!&|^~.[(", c)) return parser_disallowed(p, "NODE_CALL");
    if (is_ident_start(c)) {
        size_t n = parser_ident_length(p);
        const char *node = identifier_node_name(p, n);
        // A modifier, as in [1 if x], is named NODE_IF. An unlisted word, as in [1 foo], goes on
        // to the syntax error: unexpected 'f', expecting ',' or ']'.
        if (SDL_strcmp(node, "NODE_CALL") != 0 && SDL_strcmp(node, "NODE_CONST") != 0) return parser_disallowed(p, node);
    }
    if (c >= 0x20 && c < 0x7f) return parser_syntax_error(p, "unexpected '%c', expecting %s", c, expected);
    return parser_syntax_error(p, "unexpected byte 0x%02x, expecting %s", c, expected);
}

// ---- strings -------------------------------------------------------------------------------

static void string_append_utf8(mrb_state *mrb, mrb_value str, uint32_t cp)
{
    // The callers have already turned down surrogates and values above 0x10FFFF, so four bytes are
    // enough. The lead byte carries the top bits and the following bytes six each: 0x20AC becomes
    // E2 82 AC.
    char buf[4];
    size_t n;
    if (cp < 0x80) {
        buf[0] = (char)cp;
        n = 1;
    } else if (cp < 0x800) {
        buf[0] = (char)(0xC0 | (cp >> 6));
        buf[1] = (char)(0x80 | (cp & 0x3F));
        n = 2;
    } else if (cp < 0x10000) {
        buf[0] = (char)(0xE0 | (cp >> 12));
        buf[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
        buf[2] = (char)(0x80 | (cp & 0x3F));
        n = 3;
    } else {
        buf[0] = (char)(0xF0 | (cp >> 18));
        buf[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
        buf[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
        buf[3] = (char)(0x80 | (cp & 0x3F));
        n = 4;
    }
    mrb_str_cat(mrb, str, buf, n);
}

// Reads up to max_digits hex digits; at least one is needed.
static bool parser_hex(literal_parser *p, int max_digits, uint32_t *out)
{
    // Stops at the first other character, so a request for two digits on "4z" reads 4 and leaves
    // the z. The callers ask for six digits at most, which is 24 bits and fits.
    uint32_t value = 0;
    int digits = 0;
    while (digits < max_digits && hex_value(parser_peek(p, 0)) >= 0) {
        value = value * 16 + (uint32_t)hex_value(parser_peek(p, 0));
        p->pos++;
        digits++;
    }
    *out = value;
    return digits > 0;
}

static bool parser_unicode_escape(literal_parser *p, mrb_value str)
{
    uint32_t cp;
    if (parser_peek(p, 0) != '{') {
        size_t start = p->pos;
        if (!parser_hex(p, 4, &cp) || p->pos - start != 4) return parser_syntax_error(p, "invalid Unicode escape");
        // Surrogate halves have no UTF-8 form of their own, so a pair written as two escapes is
        // refused at its first half.
        if (cp >= 0xD800 && cp <= 0xDFFF) return parser_syntax_error(p, "invalid Unicode code point");
        string_append_utf8(p->mrb, str, cp);
        return true;
    }
    p->pos++;
    for (;;) {
        while (parser_peek(p, 0) == ' ' || parser_peek(p, 0) == '\t') p->pos++;
        if (parser_peek(p, 0) == '}') {
            p->pos++;
            return true;
        }
        if (!parser_hex(p, 6, &cp)) return parser_syntax_error(p, "invalid Unicode escape");
        // Six digits reach 0xFFFFFF, beyond the last code point, so the upper bound needs a test
        // here that the four-digit form can do without.
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return parser_syntax_error(p, "invalid Unicode code point");
        string_append_utf8(p->mrb, str, cp);
    }
}

// One escape after a backslash of a double-quoted text.
static bool parser_escape(literal_parser *p, mrb_value str)
{
    int c = parser_peek(p, 0);
    if (c < 0) return parser_syntax_error(p, "unterminated string meets end of file");
    p->pos++;
    // The two strings run in parallel: the index of the letter in the first picks its byte in the
    // second, so a new escape has to go into both at the same place.
    static const char simple_from[] = "ntrfvabes";
    static const char simple_to[] = "\n\t\r\f\v\a\b\x1b ";
    const char *simple = SDL_strchr(simple_from, c);
    if (simple) {
        mrb_str_cat(p->mrb, str, &simple_to[simple - simple_from], 1);
        return true;
    }
    if (c >= '0' && c <= '7') {
        int value = c - '0';
        // Up to two more octal digits, three in total: \101 gives 65, the letter A. Three digits
        // can reach 511, so the mask below keeps the low eight bits and \777 becomes 255.
        for (int i = 0; i < 2 && parser_peek(p, 0) >= '0' && parser_peek(p, 0) <= '7'; i++) {
            value = value * 8 + (parser_peek(p, 0) - '0');
            p->pos++;
        }
        char byte = (char)(value & 0xFF);
        mrb_str_cat(p->mrb, str, &byte, 1);
        return true;
    }
    if (c == 'x') {
        uint32_t value;
        // One digit is enough and a third is left as text: \x41B gives A followed by B.
        if (!parser_hex(p, 2, &value)) return parser_syntax_error(p, "invalid hex escape");
        char byte = (char)value;
        mrb_str_cat(p->mrb, str, &byte, 1);
        return true;
    }
    if (c == 'u') return parser_unicode_escape(p, str);
    if (c == 'c' || c == 'C' || c == 'M') return parser_syntax_error(p, "unsupported control or meta escape");
    // A backslash at the end of a line joins it with the next; neither character reaches the
    // string.
    if (c == '\n') return true;
    // Other characters stand for themselves, which covers an escaped quote, backslash or '#'. Of a
    // multi-byte character this appends the first byte, and the next run in parser_quoted copies
    // the rest.
    char byte = (char)c;
    mrb_str_cat(p->mrb, str, &byte, 1);
    return true;
}

// A quoted text starting at the opening quote. Double quotes take escapes and refuse
// interpolation (node_on_interpolation names it); single quotes take only \\ and \'.
static bool parser_quoted(literal_parser *p, mrb_value *out, const char *node_on_interpolation)
{
    // The callers have already peeked a quote here, so the read stays within the text.
    char quote = p->src[p->pos];
    size_t open_at = p->pos;
    p->pos++;
    mrb_value str = mrb_str_new(p->mrb, nullptr, 0);
    for (;;) {
        // Ordinary characters are copied as one run. It stops at the closing quote, at a backslash
        // and, between double quotes, at '#', which may start an interpolation.
        size_t run = p->pos;
        while (p->pos < p->len && p->src[p->pos] != quote && p->src[p->pos] != '\\' && !(quote == '"' && p->src[p->pos] == '#')) {
            p->pos++;
        }
        if (p->pos > run) mrb_str_cat(p->mrb, str, p->src + run, p->pos - run);
        int c = parser_peek(p, 0);
        if (c < 0) {
            // An unclosed string is reported where it opens, which tells more than the end of the
            // text.
            p->pos = open_at;
            return parser_syntax_error(p, "unterminated string meets end of file");
        }
        if (c == quote) {
            p->pos++;
            *out = str;
            return true;
        }
        if (c == '#') {
            int d = parser_peek(p, 1);
            // Ruby interpolates after '#' for a brace, a global, or an instance or class variable.
            // Followed by something else, as in "#1" or "a # b", it is plain text. An escaped '#'
            // doesn't arrive here because parser_escape takes it.
            if (d == '{' || d == '$' || (d == '@' && (is_ident_start(parser_peek(p, 2)) || parser_peek(p, 2) == '@'))) {
                return parser_disallowed(p, node_on_interpolation);
            }
            mrb_str_cat(p->mrb, str, "#", 1);
            p->pos++;
            continue;
        }
        p->pos++;   // the backslash
        // Between single quotes a backslash and an n stay two characters: the backslash is
        // appended here and the n joins the next run.
        if (quote == '\'') {
            int d = parser_peek(p, 0);
            if (d == '\\' || d == '\'') {
                mrb_str_cat(p->mrb, str, p->src + p->pos, 1);
                p->pos++;
            } else {
                mrb_str_cat(p->mrb, str, "\\", 1);
            }
            continue;
        }
        if (!parser_escape(p, str)) return false;
    }
}

// ---- symbols -------------------------------------------------------------------------------

static const char *const symbol_operators[] = {
    "[]=", "[]", "===", "==", "=~", "!=", "!~", "!", "<=>", "<=", "<<", "<", ">=", ">>", ">",
    "**", "*", "+@", "-@", "+", "-", "/", "%", "~", "&", "|", "^",
};

// The length of an unquoted symbol name at the cursor (after the ':'); 0 when there is none.
static size_t parser_symbol_name_length(const literal_parser *p)
{
    // Sigils count towards the length, but a name has to follow them: @a gives 2, @@a gives 3 and
    // $1 gives 2, while @1 gives 0.
    size_t n = 0;
    int c = parser_peek(p, 0);
    if (c == '$') {
        n = 1;
    } else if (c == '@') {
        n = parser_peek(p, 1) == '@' ? 2 : 1;
    }
    if (is_ident_start(parser_peek(p, n)) || (c == '$' && is_digit(parser_peek(p, n)))) {
        while (is_ident_char(parser_peek(p, n))) n++;
        int last = parser_peek(p, n);
        if (n > 0 && c != '$' && c != '@' && (last == '?' || last == '!')) {
            n++;
        } else if (c != '$' && c != '@' && last == '=') {
            // Inspect writes a writer-name key as ":b==>1": the "=" before "=>" is the name's.
            int after = parser_peek(p, n + 1);
            // In :b=>1 the '=' is followed by '>' and stays out, giving b; in :b= before a blank
            // it is taken, giving b=. A following '=' or '~' otherwise means an operator behind
            // the symbol.
            bool before_arrow = after == '=' && parser_peek(p, n + 2) == '>';
            if (before_arrow || (after != '>' && after != '=' && after != '~')) n++;
        }
        return n;
    }
    // A bare sigil is no name, and no operator in the table starts with one.
    if (n > 0) {
        return 0;
    }
    // The first match wins, so the table lists a longer operator before its own prefixes: "<=>"
    // has to be met before "<=" and "<".
    for (const char *op : symbol_operators) {
        size_t op_len = SDL_strlen(op);
        if (p->pos + op_len <= p->len && SDL_memcmp(p->src + p->pos, op, op_len) == 0) return op_len;
    }
    return 0;
}

static bool parser_symbol(literal_parser *p, mrb_value *out)
{
    p->pos++;   // ':'
    int c = parser_peek(p, 0);
    // A quoted name goes through the string reader, so escapes work the same way, but an
    // interpolation is named NODE_DSYM.
    if (c == '"' || c == '\'') {
        mrb_value name;
        if (!parser_quoted(p, &name, "NODE_DSYM")) return false;
        *out = mrb_symbol_value(mrb_intern(p->mrb, RSTRING_PTR(name), (size_t)RSTRING_LEN(name)));
        return true;
    }
    size_t n = parser_symbol_name_length(p);
    if (n == 0) {
        // Back onto the ':' so that the error gives its column. This also catches ::Foo, which has
        // no symbol name after the first colon.
        p->pos--;
        return parser_syntax_error(p, "unexpected ':'");
    }
    *out = mrb_symbol_value(mrb_intern(p->mrb, p->src + p->pos, n));
    p->pos += n;
    return true;
}

// ---- numbers -------------------------------------------------------------------------------

// Digits of the base with single underscores between them, copied into buf without them.
static bool parser_digits(literal_parser *p, int base, char *buf, size_t cap, size_t *used)
{
    // buf may already hold earlier parts of the number, and *used marks where to go on. start
    // serves to tell whether this call read a digit at all.
    size_t start = p->pos;
    for (;;) {
        int c = parser_peek(p, 0);
        int v = hex_value(c);
        if (v >= 0 && v < base) {
            // Keeps one byte free for the NUL written after the loop.
            if (*used + 1 >= cap) return parser_syntax_error(p, "numeric literal too long");
            buf[(*used)++] = (char)c;
            p->pos++;
        } else if (c == '_' && p->pos > start && hex_value(parser_peek(p, 1)) >= 0 && hex_value(parser_peek(p, 1)) < base) {
            // An underscore passes when digits of the base stand on both sides: 1_000 is stored as
            // 1000. In 1_ or 1__0 the loop ends on an underscore, and the test below the loop
            // reports it.
            p->pos++;
        } else {
            break;
        }
    }
    buf[*used] = '\0';
    if (p->pos == start) return parser_syntax_error(p, "numeric literal without digits");
    if (parser_peek(p, 0) == '_') return parser_syntax_error(p, "trailing '_' in number");
    return true;
}

static bool parser_number(literal_parser *p, bool negative, mrb_value *out)
{
    char buf[512];
    size_t used = 0;
    int base = 10;
    // A leading zero picks the base: 0x1F is base 16, 0b101 base 2, 0o17 and 017 base 8. A lone 0
    // and 0.5 match no prefix and stay decimal.
    if (parser_peek(p, 0) == '0') {
        int prefix = parser_peek(p, 1);
        if (prefix == 'x' || prefix == 'X') base = 16;
        else if (prefix == 'b' || prefix == 'B') base = 2;
        else if (prefix == 'o' || prefix == 'O' || prefix == '_' || is_digit(prefix)) base = 8;
        else if (prefix == 'd' || prefix == 'D') base = 10;
        if (prefix == 'x' || prefix == 'X' || prefix == 'b' || prefix == 'B' || prefix == 'o' || prefix == 'O' || prefix == 'd' || prefix == 'D') {
            p->pos += 2;
        } else if (base == 8) {
            // The short octal form skips the zero and one underscore, so 017 and 0_17 both read
            // the digits 17 and give 15. In 09 no octal digit follows, and parser_digits reports a
            // literal without digits.
            p->pos += 1;
            if (parser_peek(p, 0) == '_') p->pos++;
        }
    }
    if (!parser_digits(p, base, buf, sizeof buf, &used)) return false;
    bool is_float = false;
    // Leaves room for the '.', which is written without a check of its own; the same test further
    // down covers the 'e' and its sign.
    if (used + 4 >= sizeof buf) return parser_syntax_error(p, "numeric literal too long");
    // The '.' belongs to the number when a digit follows. 1..2 and 1.abs stop before it and are
    // named by parser_fail_after_value.
    if (base == 10 && parser_peek(p, 0) == '.' && is_digit(parser_peek(p, 1))) {
        is_float = true;
        p->pos++;
        buf[used++] = '.';
        if (!parser_digits(p, 10, buf, sizeof buf, &used)) return false;
    }
    int e = parser_peek(p, 0);
    int after_e = parser_peek(p, 1);
    if (used + 4 >= sizeof buf) return parser_syntax_error(p, "numeric literal too long");
    // An exponent needs a digit after the 'e' or after its sign: 1e5 and 1e-5 pass, while a bare
    // 1e falls to the test for stray letters below.
    if (base == 10 && (e == 'e' || e == 'E') && (is_digit(after_e) || ((after_e == '+' || after_e == '-') && is_digit(parser_peek(p, 2))))) {
        is_float = true;
        buf[used++] = 'e';
        p->pos++;
        if (after_e == '+' || after_e == '-') {
            buf[used++] = (char)after_e;
            p->pos++;
        }
        if (!parser_digits(p, 10, buf, sizeof buf, &used)) return false;
    }
    if (is_ident_char(parser_peek(p, 0))) return parser_syntax_error(p, "unexpected '%c' after number", parser_peek(p, 0));
    if (is_float) {
        double value = SDL_strtod(buf, nullptr);
        *out = mrb_float_value(p->mrb, negative ? -value : value);
        return true;
    }
    // strtoull signals overflow through errno and does not clear it on success, so an old ERANGE
    // would make a good number fail.
    errno = 0;
    unsigned long long magnitude = strtoull(buf, nullptr, base);
    // A negative number may be one larger in magnitude: -9223372036854775808 is accepted,
    // 9223372036854775808 is not.
    unsigned long long limit = negative ? (unsigned long long)INT64_MAX + 1ull : (unsigned long long)INT64_MAX;
    if (errno == ERANGE || magnitude > limit) return parser_syntax_error(p, "integer literal too large");
    // Negated in unsigned arithmetic because 2^63 has no positive int64_t; 0 - 2^63 wraps to the
    // bit pattern of INT64_MIN.
    int64_t value = negative ? (int64_t)(0ull - magnitude) : (int64_t)magnitude;
    *out = mrb_int_value(p->mrb, (mrb_int)value);
    return true;
}

// ---- values --------------------------------------------------------------------------------

static bool parser_value(literal_parser *p, mrb_value *out);

// Bounds the native recursion between parser_value and the two containers, so deep nesting ends in
// an error and not in an exhausted stack. Level 512 passes, level 513 fails. The matching
// decrement sits in the success path of parser_array and parser_hash.
static bool parser_enter(literal_parser *p)
{
    if (++p->depth > CODEGEN_MAX_DEPTH) return parser_syntax_error(p, "literal nested deeper than %d levels", CODEGEN_MAX_DEPTH);
    return true;
}

static bool parser_array(literal_parser *p, mrb_value *out)
{
    if (!parser_enter(p)) return false;
    p->pos++;   // '['
    mrb_value ary = mrb_ary_new(p->mrb);
    // Saved once the array itself is in the arena, so the restore in the loop keeps it. Saved
    // earlier, the array could be collected while it is being filled.
    int arena = mrb_gc_arena_save(p->mrb);
    for (;;) {
        parser_skip_space(p, true);
        if (parser_peek(p, 0) == ']') break;
        mrb_value element;
        if (!parser_value(p, &element)) return false;
        mrb_ary_push(p->mrb, ary, element);
        // The element is now reachable through the array. Without this reset the arena would grow
        // with the number of elements.
        mrb_gc_arena_restore(p->mrb, arena);
        parser_skip_space(p, true);
        // After the comma the loop looks for ']' again, so [1, 2,] is accepted, while [1,,2] fails
        // in parser_value.
        if (parser_peek(p, 0) == ',') {
            p->pos++;
            continue;
        }
        if (parser_peek(p, 0) != ']') return parser_fail_after_value(p, "',' or ']'");
    }
    p->pos++;
    p->depth--;
    *out = ary;
    return true;
}

// A label key (name: or "name":) when one is at the cursor; false with nothing consumed else.
static bool parser_label(literal_parser *p, mrb_value *key)
{
    // A word is a label when a single ':' touches it: a: is one, a::b is not. parser_hash tries
    // this before parser_value, so reserved words work as keys, as in {if: 1, nil: 2}.
    int c = parser_peek(p, 0);
    if (is_ident_start(c)) {
        size_t n = parser_ident_length(p);
        if (parser_peek(p, n) == '?' || parser_peek(p, n) == '!') n++;
        if (parser_peek(p, n) == ':' && parser_peek(p, n + 1) != ':') {
            *key = mrb_symbol_value(mrb_intern(p->mrb, p->src + p->pos, n));
            p->pos += n + 1;
            return true;
        }
    }
    return false;
}

static bool parser_hash(literal_parser *p, mrb_value *out)
{
    if (!parser_enter(p)) return false;
    p->pos++;   // '{'
    mrb_value hash = mrb_hash_new(p->mrb);
    int arena = mrb_gc_arena_save(p->mrb);
    for (;;) {
        parser_skip_space(p, true);
        if (parser_peek(p, 0) == '}') break;
        mrb_value key, value;
        if (!parser_label(p, &key)) {
            int c = parser_peek(p, 0);
            if (!parser_value(p, &key)) return false;
            // Quoted labels are recognised after the text was read as a string: {"a b": 1} gets a
            // symbol key, {"a b" => 1} a string key. The ':' has to touch the closing quote. c was
            // taken before parser_value moved the cursor.
            if ((c == '"' || c == '\'') && parser_peek(p, 0) == ':' && parser_peek(p, 1) != ':') {
                key = mrb_symbol_value(mrb_intern(p->mrb, RSTRING_PTR(key), (size_t)RSTRING_LEN(key)));
                p->pos++;
            } else {
                parser_skip_space(p, true);
                if (parser_peek(p, 0) != '=' || parser_peek(p, 1) != '>') return parser_fail_after_value(p, "'=>'");
                p->pos += 2;
            }
        }
        parser_skip_space(p, true);
        // parser_value would report just an unexpected ',' or '}'; this names the cause, as in {a:
        // }.
        if (parser_peek(p, 0) == ',' || parser_peek(p, 0) == '}') return parser_syntax_error(p, "missing value after key");
        if (!parser_value(p, &value)) return false;
        // A repeated key overwrites the earlier value: {a: 1, a: 2} ends with 2.
        mrb_hash_set(p->mrb, hash, key, value);
        mrb_gc_arena_restore(p->mrb, arena);
        parser_skip_space(p, true);
        if (parser_peek(p, 0) == ',') {
            p->pos++;
            continue;
        }
        if (parser_peek(p, 0) != '}') return parser_fail_after_value(p, "',' or '}'");
    }
    p->pos++;
    p->depth--;
    *out = hash;
    return true;
}

static bool parser_word(literal_parser *p, mrb_value *out)
{
    size_t n = parser_ident_length(p);
    // A '?' or '!' right behind makes the word a method name, so nil? is refused as a call and not
    // read as nil.
    if (parser_peek(p, n) != '?' && parser_peek(p, n) != '!') {
        if (parser_word_is(p, n, "nil")) *out = mrb_nil_value();
        else if (parser_word_is(p, n, "true")) *out = mrb_true_value();
        else if (parser_word_is(p, n, "false")) *out = mrb_false_value();
        else return parser_disallowed(p, identifier_node_name(p, n));
        p->pos += n;
        return true;
    }
    return parser_disallowed(p, "NODE_CALL");
}

// Dispatches on the first character, for '-' and '@' also on the second. On success the cursor
// stands directly behind the value and the caller checks what follows; *out is written only on
// success.
static bool parser_value(literal_parser *p, mrb_value *out)
{
    parser_skip_space(p, true);
    int c = parser_peek(p, 0);
    int d = parser_peek(p, 1);
    if (c < 0) return parser_syntax_error(p, "unexpected end of input, expecting a value");
    if (c == '{') return parser_hash(p, out);
    if (c == '[') return parser_array(p, out);
    if (c == '"' || c == '\'') return parser_quoted(p, out, "NODE_DSTR");
    if (c == ':') return parser_symbol(p, out);
    if (is_digit(c)) return parser_number(p, false, out);
    if (c == '-' && is_digit(d)) {
        // The sign is taken off here, so parser_number starts at a digit and gets the sign as a
        // flag.
        p->pos++;
        return parser_number(p, true, out);
    }
    if (is_ident_start(c)) return parser_word(p, out);
    if (c == '@') return parser_disallowed(p, d == '@' ? "NODE_CVAR" : "NODE_IVAR");
    if (c == '$') return parser_disallowed(p, "NODE_GVAR");
    if (c == '`') return parser_disallowed(p, "NODE_XSTR");
    // A '-' that arrives here has no digit behind it, as in -x.
    if (c == '-' || c == '!' || c == '~' || c == '+' || c == '(' || c == '%' || c == '/') return parser_disallowed(p, "NODE_CALL");
    if (c == '*' || c == '&') return parser_disallowed(p, c == '*' ? "NODE_SPLAT" : "NODE_BLOCK_ARG");
    if (c >= 0x20 && c < 0x7f) return parser_syntax_error(p, "unexpected '%c'", c);
    return parser_syntax_error(p, "unexpected byte 0x%02x", c);
}

static void parser_skip_separators(literal_parser *p)
{
    for (;;) {
        parser_skip_space(p, true);
        if (parser_peek(p, 0) != ';') return;
        p->pos++;
    }
}

// Takes literals separated by line ends or ';' and keeps the last value, as Ruby does for a
// program: 1;2 gives 2. Text that is empty or holds just blanks and comments succeeds with nil.
bool codegen_parse_literal(mrb_state *mrb, const char *text, size_t len, mrb_value *out, char *error, size_t error_cap)
{
    literal_parser p = {mrb, text, len, 0, 0, error, error_cap, false};
    if (error_cap > 0) error[0] = '\0';
    *out = mrb_nil_value();
    parser_skip_separators(&p);
    while (p.pos < p.len) {
        if (!parser_value(&p, out)) return false;
        // Line ends are not skipped here, since they are a separator the next test looks for. The
        // text "1 2" stops at the 2 with an error.
        parser_skip_space(&p, false);
        int c = parser_peek(&p, 0);
        if (c >= 0 && c != '\n' && c != ';') return parser_fail_after_value(&p, "a new line");
        parser_skip_separators(&p);
    }
    return true;
}

// ---- Loom::Codegen -------------------------------------------------------------------------

// Save data larger than this is refused before it is parsed: a text this long is not a save the
// runtime wrote for a game, and the values built from it would exhaust memory.
enum : uint64_t { CODEGEN_TEXT_LIMIT = 64ull * 1024 * 1024 };

static mrb_value codegen_eval_hash(mrb_state *mrb, mrb_value klass)
{
    mrb_value str;
    mrb_get_args(mrb, "S", &str);
    if ((uint64_t)RSTRING_LEN(str) > CODEGEN_TEXT_LIMIT) {
        mrb_raisef(mrb, E_ARGUMENT_ERROR, "* EXCEPTION: The text is %i bytes long; save data is read up to %i bytes (64 MiB).",
                   (mrb_int)RSTRING_LEN(str), (mrb_int)CODEGEN_TEXT_LIMIT);
    }
    // Raises for a String with a NUL byte inside, so the strlen below covers the whole text and
    // not its first part.
    const char *text = mrb_string_value_cstr(mrb, &str);
    char error[CODEGEN_LINE_MAX + 1];
    mrb_value result;
    if (!codegen_parse_literal(mrb, text, SDL_strlen(text), &result, error, sizeof error)) {
        // mrb_raise takes plain text, not a format, so a '%' quoted from the input is passed on
        // unchanged.
        mrb_raise(mrb, E_RUNTIME_ERROR, error);
    }
    return result;
}

// ---- the compiler: Loom::Codegen.dump and FFI::Compiler ----------------------------------

// The interpreter's own listings, exported by the library without a header.
extern "C" void mrb_parser_dump(mrb_state *mrb, struct mrb_ast_node *tree, int offset);
extern "C" void mrb_codedump_all(mrb_state *mrb, struct RProc *proc);

// Own copy of the game folder, set by ffi_init_codegen. While it is null, compile_ruby compiles
// without writing a file.
static char *codegen_game_dir;

// The parser's errors as "line %d:%d: %s" lines after the headline, at most error_cap bytes.
static void codegen_parse_errors(const mrb_parser_state *p, const char *headline, char *error, size_t error_cap)
{
    // SDL_snprintf returns the length the text would have needed, so used can pass error_cap once
    // a line is cut. The check in the loop stops there, before error_cap - used would wrap around
    // to a huge size.
    size_t used = (size_t)SDL_snprintf(error, error_cap, "%s", headline);
    // nerr can count more errors than error_buffer has slots, so both bound the loop.
    for (size_t i = 0; i < (size_t)p->nerr && i < sizeof p->error_buffer / sizeof p->error_buffer[0]; i++) {
        if (used >= error_cap) break;
        used += (size_t)SDL_snprintf(error + used, error_cap - used, "\nline %d:%d: %s", p->error_buffer[i].lineno,
                                     p->error_buffer[i].column, p->error_buffer[i].message ? p->error_buffer[i].message : "");
    }
}

// Parses code without running it. A text that does not parse never reaches the code generator:
// the parser state is released and false is answered with the error text.
static mrb_parser_state *codegen_parse(mrb_state *mrb, const char *code, mrbc_context **cxt_out, const char *headline,
                                       char *error, size_t error_cap)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    // Makes the parser store its errors in error_buffer, where codegen_parse_errors reads them, in
    // place of printing them.
    cxt->capture_errors = TRUE;
    cxt->no_exec = TRUE;
    size_t len = SDL_strlen(code);
    size_t bom = util_utf8_bom_length(code, len);
    mrb_parser_state *p = mrb_parse_nstring(mrb, code + bom, len - bom, cxt);
    // The messages are copied out before mrb_parser_free, which releases them along with the
    // state. On success the state and the context both pass to the caller, who has to free them.
    if (!p || p->nerr > 0 || !p->tree) {
        if (p) codegen_parse_errors(p, headline, error, error_cap);
        else SDL_snprintf(error, error_cap, "%s", headline);
        if (p) mrb_parser_free(p);
        mrbc_context_free(mrb, cxt);
        return nullptr;
    }
    *cxt_out = cxt;
    return p;
}

static const char *const codegen_compile_failed = "* EXCEPTION: Failed to compile Ruby code.";

// Parse tree and bytecode listing of a text on standard output.
static void codegen_dump_text(mrb_state *mrb, const char *code)
{
    char error[CODEGEN_LINE_MAX + 1];
    mrbc_context *cxt = nullptr;
    mrb_parser_state *p = codegen_parse(mrb, code, &cxt, codegen_compile_failed, error, sizeof error);
    // codegen_parse has already released its state on failure, so this raise leaves nothing
    // behind.
    if (!p) mrb_raise(mrb, E_RUNTIME_ERROR, error);
    mrb_parser_dump(mrb, p->tree, 0);
    struct RProc *proc = mrb_generate_code(mrb, p);
    // State and context are freed before the proc is tested, because mrb_raise does not come back.
    // The tree belongs to the state, so it has to be dumped before this.
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    if (!proc) mrb_raise(mrb, E_RUNTIME_ERROR, codegen_compile_failed);
    mrb_codedump_all(mrb, proc);
    fflush(stdout);
}

static mrb_value codegen_dump(mrb_state *mrb, mrb_value klass)
{
    const char *code;
    mrb_get_args(mrb, "z", &code);
    codegen_dump_text(mrb, code);
    return mrb_nil_value();
}

static mrb_value ffi_compiler_dump_codegen(mrb_state *mrb, mrb_value self)
{
    const char *code;
    mrb_get_args(mrb, "z", &code);
    log_warn("Engine", "* WARNING: ~FFI::Compiler#dump_codegen~ is deprecated. Use ~Loom::Codegen.dump~ instead.");
    codegen_dump_text(mrb, code);
    return mrb_nil_value();
}

// Compiles code to bytecode without debug information and writes it under the game folder.
static mrb_value ffi_compiler_compile_ruby(mrb_state *mrb, mrb_value self)
{
    const char *file_name;
    const char *code;
    mrb_get_args(mrb, "zz", &file_name, &code);
    // Checked before compiling: a refused name answers nil with a warning, whereas code that does
    // not compile raises.
    if (!util_safe_relative_path(file_name)) {
        log_warn("Engine", "~FFI::Compiler#compile_ruby~ refused the file name '%s': it must be relative, without '.' or '..' segments.",
                 file_name);
        return mrb_nil_value();
    }
    char error[CODEGEN_LINE_MAX + 1];
    mrbc_context *cxt = nullptr;
    mrb_parser_state *p = codegen_parse(mrb, code, &cxt, codegen_compile_failed, error, sizeof error);
    if (!p) mrb_raise(mrb, E_RUNTIME_ERROR, error);
    struct RProc *proc = mrb_generate_code(mrb, p);
    mrb_parser_free(p);
    mrbc_context_free(mrb, cxt);
    uint8_t *bin = nullptr;
    size_t bin_size = 0;
    // A null proc is tested first because the dump reads proc->body. A failed dump may still have
    // handed out a buffer, so it is freed before the raise.
    if (!proc || mrb_dump_irep(mrb, proc->body.irep, 0, &bin, &bin_size) != MRB_DUMP_OK) {
        if (bin) mrb_free(mrb, bin);
        mrb_raise(mrb, E_RUNTIME_ERROR, codegen_compile_failed);
    }
    if (codegen_game_dir) write_native_file(false, codegen_game_dir, file_name, bin, bin_size);
    mrb_free(mrb, bin);
    return mrb_nil_value();
}

// ---- Zlib ----------------------------------------------------------------------------------

enum : uint64_t { ZLIB_INFLATE_LIMIT = 256ull << 20 };

// Gives zlib its working memory from SDL's allocator; zlib_free has to stay its counterpart.
static voidpf zlib_alloc(voidpf opaque, uInt items, uInt size)
{
    return SDL_calloc(items, size);
}

static void zlib_free(voidpf opaque, voidpf address)
{
    SDL_free(address);
}

// Compresses len bytes into a fresh SDL_malloc'd buffer; false when deflate fails.
bool codegen_zlib_deflate(const void *bytes, size_t len, unsigned char **out, size_t *out_len)
{
    *out = nullptr;
    *out_len = 0;
    // zlib counts avail_in and avail_out in uInt. Half of the 32-bit range for the input leaves
    // room for a capacity of about 1.1 times len.
    if (len > 0xFFFFFFFFu / 2) return false;
    // The output has to fit in a single deflate call, so the largest of three bounds is taken. For
    // 1000 bytes the first two give 1228 and 1133; for empty input they give 128 and 133.
    size_t capacity = len * 55 / 50 + 128;
    size_t bound = len + 5 * (len / 31744) + 133;
    if (bound > capacity) capacity = bound;
    if ((size_t)compressBound((uLong)len) > capacity) capacity = (size_t)compressBound((uLong)len);
    unsigned char *buffer = (unsigned char *)SDL_malloc(capacity);
    if (!buffer) return false;
    z_stream z = {};
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        SDL_free(buffer);
        return false;
    }
    z.next_in = (Bytef *)bytes;
    z.avail_in = (uInt)len;
    z.next_out = buffer;
    z.avail_out = (uInt)capacity;
    int rc = deflate(&z, Z_FINISH);
    size_t produced = (size_t)z.total_out;
    deflateEnd(&z);
    // The whole input was given with Z_FINISH, so a result other than Z_STREAM_END means the
    // buffer does not hold a complete stream.
    if (rc != Z_STREAM_END) {
        SDL_free(buffer);
        return false;
    }
    *out = buffer;
    *out_len = produced;
    return true;
}

// Inflates zlib-format data into a fresh SDL_malloc'd buffer, growing it as needed but never
// past `limit` bytes. False for damaged or incomplete data and for output beyond the limit
// (*too_large set then).
bool codegen_zlib_inflate(const void *bytes, size_t len, uint64_t limit, unsigned char **out, size_t *out_len, bool *too_large)
{
    *out = nullptr;
    *out_len = 0;
    *too_large = false;
    if (len == 0 || len > 0xFFFFFFFFu) return false;
    // Starts with twice the input, at least 256 bytes and at most limit, and doubles from there.
    // 100 bytes with a limit of 600 go through 256, 512 and 600 before being refused as too large.
    size_t capacity = len * 2 < 256 ? 256 : len * 2;
    if (capacity > limit) capacity = (size_t)limit;
    // With a limit of zero the capacity is zero; the one byte keeps the pointer usable while
    // avail_out still says 0.
    unsigned char *buffer = (unsigned char *)SDL_malloc(capacity ? capacity : 1);
    if (!buffer) return false;
    z_stream z = {};
    z.zalloc = zlib_alloc;
    z.zfree = zlib_free;
    if (inflateInit2(&z, 15) != Z_OK) {
        SDL_free(buffer);
        return false;
    }
    z.next_in = (Bytef *)bytes;
    z.avail_in = (uInt)len;
    int rc = Z_OK;
    for (;;) {
        // Worked out again in each round from total_out, since the realloc below may have moved
        // the buffer. zlib itself keeps next_in and avail_in up to date.
        z.next_out = buffer + z.total_out;
        z.avail_out = (uInt)(capacity - z.total_out);
        rc = inflate(&z, Z_FINISH);
        if (rc == Z_STREAM_END) break;
        // Tells a full output buffer from bad input. A truncated stream also gives Z_BUF_ERROR,
        // but with output space left, and so ends the loop.
        bool wants_room = z.avail_out == 0 && (rc == Z_BUF_ERROR || rc == Z_OK);
        if (!wants_room) break;
        if (capacity >= limit) {
            *too_large = true;
            break;
        }
        size_t grown_capacity = capacity * 2 > limit ? (size_t)limit : capacity * 2;
        unsigned char *grown = (unsigned char *)SDL_realloc(buffer, grown_capacity);
        // A failed realloc leaves the old block in place; buffer still points to it and is freed
        // below, because rc is not Z_STREAM_END.
        if (!grown) break;
        buffer = grown;
        capacity = grown_capacity;
    }
    size_t produced = (size_t)z.total_out;
    inflateEnd(&z);
    if (rc != Z_STREAM_END) {
        SDL_free(buffer);
        return false;
    }
    *out = buffer;
    *out_len = produced;
    return true;
}

struct zlib_string_args {
    const unsigned char *bytes;
    size_t len;
};

static mrb_value zlib_string_body(mrb_state *mrb, void *data)
{
    zlib_string_args *a = (zlib_string_args *)data;
    return mrb_str_new(mrb, (const char *)a->bytes, (mrb_int)a->len);
}

// A String of the buffer's bytes; the buffer is released before an exception goes on.
static mrb_value zlib_string_from_buffer(mrb_state *mrb, unsigned char *buffer, size_t len)
{
    zlib_string_args a = {buffer, len};
    mrb_bool raised = FALSE;
    // Creating the String can raise when memory runs out, and the longjmp would skip SDL_free.
    // Under protection the exception comes back as result, and is raised again once the buffer is
    // gone.
    mrb_value result = mrb_protect_error(mrb, zlib_string_body, &a, &raised);
    SDL_free(buffer);
    if (raised) mrb_exc_raise(mrb, result);
    return result;
}

static mrb_value zlib_compress(mrb_state *mrb, mrb_value klass)
{
    mrb_value str;
    // With "o" a value that is not a String answers nil below, where "S" would raise a TypeError.
    mrb_get_args(mrb, "o", &str);
    if (!mrb_string_p(str)) return mrb_nil_value();
    unsigned char *out = nullptr;
    size_t out_len = 0;
    if (!codegen_zlib_deflate(RSTRING_PTR(str), (size_t)RSTRING_LEN(str), &out, &out_len)) return mrb_nil_value();
    return zlib_string_from_buffer(mrb, out, out_len);
}

// Zlib.uncompress(data, limit = 256 MiB): a caller may lower the output limit, never raise it.
static mrb_value zlib_uncompress(mrb_state *mrb, mrb_value klass)
{
    mrb_value str;
    mrb_int requested = (mrb_int)ZLIB_INFLATE_LIMIT;
    mrb_get_args(mrb, "o|i", &str, &requested);
    if (!mrb_string_p(str)) return mrb_nil_value();
    // The limit ends up between 0 and 256 MiB: -1 becomes 0 and 1 GiB is cut to 256 MiB. Cast
    // without the sign test, -1 would turn huge and end up as the full 256 MiB.
    uint64_t limit = requested < 0 ? 0 : (uint64_t)requested;
    if (limit > ZLIB_INFLATE_LIMIT) limit = ZLIB_INFLATE_LIMIT;
    unsigned char *out = nullptr;
    size_t out_len = 0;
    bool too_large = false;
    if (!codegen_zlib_inflate(RSTRING_PTR(str), (size_t)RSTRING_LEN(str), limit, &out, &out_len, &too_large)) {
        // Damaged data answers nil without a log line, so this warning tells the two cases apart.
        if (too_large) log_warn("Engine", "~Zlib.uncompress~ refused data that inflates to more than %llu bytes.",
                                (unsigned long long)limit);
        return mrb_nil_value();
    }
    return zlib_string_from_buffer(mrb, out, out_len);
}

// deflate and inflate are second names for the same two natives. The optional argument of the
// inflating pair is the output limit.
void ffi_init_zlib(mrb_state *mrb)
{
    struct RClass *zlib = mrb_define_class(mrb, "Zlib", mrb->object_class);
    mrb_define_class_method(mrb, zlib, "compress", zlib_compress, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, zlib, "deflate", zlib_compress, MRB_ARGS_REQ(1));
    mrb_define_class_method(mrb, zlib, "uncompress", zlib_uncompress, MRB_ARGS_ARG(1, 1));
    mrb_define_class_method(mrb, zlib, "inflate", zlib_uncompress, MRB_ARGS_ARG(1, 1));
}

void ffi_init_codegen(mrb_state *mrb, const char *game_dir, const char *base_dir)
{
    // The old copy is freed first, so repeated calls do not leak; on the first call the pointer is
    // null, which SDL_free ignores.
    SDL_free(codegen_game_dir);
    codegen_game_dir = game_dir ? SDL_strdup(game_dir) : nullptr;
    struct RClass *loom = mrb_define_module(mrb, "Loom");
    struct RClass *codegen = mrb_define_class_under(mrb, loom, "Codegen", mrb->object_class);
    mrb_define_class_method(mrb, codegen, "eval_hash", codegen_eval_hash, MRB_ARGS_REQ(1));
    // Lets Ruby code compare a text with the limit of 67108864 bytes before it calls eval_hash.
    mrb_define_const(mrb, codegen, "TEXT_LIMIT", mrb_int_value(mrb, (mrb_int)CODEGEN_TEXT_LIMIT));
    mrb_define_class_method(mrb, codegen, "dump", codegen_dump, MRB_ARGS_REQ(1));
    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    struct RClass *compiler = mrb_define_class_under(mrb, ffi, "Compiler", mrb->object_class);
    mrb_define_method(mrb, compiler, "dump_codegen", ffi_compiler_dump_codegen, MRB_ARGS_REQ(1));
    mrb_define_method(mrb, compiler, "compile_ruby", ffi_compiler_compile_ruby, MRB_ARGS_REQ(2));
}
