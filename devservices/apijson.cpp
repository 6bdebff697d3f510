// JSON bodies of the development API, read with cJSON into Ruby values.
#include "devservices/apijson.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <cjson/cJSON.h>
#include <mruby/array.h>
#include <mruby/hash.h>
#include <mruby/string.h>

// Number tokens of the text, in document order, as offsets; strings are skipped.
struct apijson_numbers {
    const char *text;
    size_t len;
    size_t *starts;
    size_t count;
    size_t next;
};

// Meant to be called twice: with starts null it just counts, then with an array of that size it
// also stores the offsets. In [1,-2.5] it finds two tokens, at offsets 1 and 3. The text must
// already have parsed as JSON, because a digit or minus sign outside a string is taken as the
// start of a number without further checks.
static size_t apijson_scan_numbers(const char *text, size_t len, size_t *starts)
{
    size_t count = 0;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (c == '"') {
            // The character after a backslash is stepped over, so an escaped quote does not end
            // the string and digits inside strings are not counted.
            for (i++; i < len && text[i] != '"'; i++)
                if (text[i] == '\\') i++;
            continue;
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            if (starts) starts[count] = i;
            count++;
            while (i + 1 < len && strchr("0123456789+-.eE", text[i + 1])) i++;
        }
    }
    return count;
}

// An integer token read with strtoll; false for a fraction, an exponent or a value out of range.
static bool apijson_integer_token(const char *token, long long *out)
{
    // The span stops at the first character that is neither a digit nor a minus sign: "12.5" stops
    // at the point and "1e3" at the e, and both are left to become Floats.
    size_t n = strspn(token, "-0123456789");
    if (token[n] == '.' || token[n] == 'e' || token[n] == 'E') return false;
    errno = 0;
    char *end = nullptr;
    long long v = strtoll(token, &end, 10);
    if (errno == ERANGE || end == token) return false;
    *out = v;
    return true;
}

// Walks the tree depth first, children in list order, which is the order of the text. That order
// is what lets the one cursor in nums pair each number item with its own token.
static mrb_value apijson_value(mrb_state *mrb, const cJSON *item, apijson_numbers *nums, int depth)
{
    if (depth > 512) return mrb_nil_value();
    if (cJSON_IsString(item)) return mrb_str_new_cstr(mrb, item->valuestring ? item->valuestring : "");
    if (cJSON_IsTrue(item)) return mrb_true_value();
    if (cJSON_IsFalse(item)) return mrb_false_value();
    if (cJSON_IsNumber(item)) {
        long long v;
        // An empty token means the double is used. A token of 40 characters or more is not copied,
        // so it takes that path too.
        char token[40] = "";
        if (nums->next < nums->count) {
            size_t start = nums->starts[nums->next];
            size_t n = 0;
            while (start + n < nums->len && strchr("0123456789+-.eE", nums->text[start + n]) && nums->text[start + n]) n++;
            if (n < sizeof(token)) memcpy(token, nums->text + start, n), token[n] = '\0';
        }
        // Moves on for Floats as well as Integers; otherwise every later number would be read from
        // the wrong token.
        nums->next++;
        if (token[0] && apijson_integer_token(token, &v)) return mrb_int_value(mrb, (mrb_int)v);
        return mrb_float_value(mrb, item->valuedouble);
    }
    if (cJSON_IsArray(item)) {
        mrb_value ary = mrb_ary_new(mrb);
        // Saved after the Array is made, so each restore lets go of the child, now reachable
        // through the Array, while the Array itself stays protected.
        int ai = mrb_gc_arena_save(mrb);
        for (const cJSON *child = item->child; child; child = child->next) {
            mrb_ary_push(mrb, ary, apijson_value(mrb, child, nums, depth + 1));
            mrb_gc_arena_restore(mrb, ai);
        }
        return ary;
    }
    if (cJSON_IsObject(item)) {
        mrb_value hash = mrb_hash_new(mrb);
        int ai = mrb_gc_arena_save(mrb);
        for (const cJSON *child = item->child; child; child = child->next) {
            mrb_value key = mrb_str_new_cstr(mrb, child->string ? child->string : "");
            mrb_hash_set(mrb, hash, key, apijson_value(mrb, child, nums, depth + 1));
            mrb_gc_arena_restore(mrb, ai);
        }
        return hash;
    }
    return mrb_nil_value();
}

mrb_value apijson_parse(mrb_state *mrb, const char *text, size_t len)
{
    cJSON *root = cJSON_ParseWithLength(text, len);
    if (!root) return mrb_nil_value();
    size_t count = apijson_scan_numbers(text, len, nullptr);
    // With no numbers in the text there is no array, and the second scan then gets null and stores
    // nothing.
    size_t *starts = count ? (size_t *)malloc(count * sizeof(size_t)) : nullptr;
    if (count && !starts) {
        cJSON_Delete(root);
        return mrb_nil_value();
    }
    apijson_scan_numbers(text, len, starts);
    apijson_numbers nums = {text, len, starts, count, 0};
    // Only running out of memory can raise while the Ruby value is built.
    mrb_value result = apijson_value(mrb, root, &nums, 0);
    free(starts);
    cJSON_Delete(root);
    return result;
}

static mrb_value ffi_misc_api_parse_json(mrb_state *mrb, mrb_value self)
{
    const char *text;
    mrb_int len;
    mrb_get_args(mrb, "s", &text, &len);
    return apijson_parse(mrb, text, (size_t)len);
}

void apijson_define_natives(mrb_state *mrb, struct RClass *misc)
{
    mrb_define_method(mrb, misc, "api_parse_json", ffi_misc_api_parse_json, MRB_ARGS_REQ(1));
}
