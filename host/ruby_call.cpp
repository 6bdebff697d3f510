// The one protected way from C++ into Ruby (see ruby_call.h). Nothing here raises: every
// interpreter call runs under mrb_protect_error, and the arena is restored after each report.
#include "host/ruby_call.h"

#include <cstdio>
#include <cstring>
#include <mruby/array.h>
#include <mruby/string.h>

#include "host/log.h"

enum { RUBY_REPORT_BACKTRACE_LINES = 32, RUBY_REPORT_TEXT_MAX = 4096 };

struct ruby_call_args {
    mrb_value recv;
    mrb_sym method;
    mrb_int argc;
    const mrb_value *argv;
};

static mrb_value ruby_call_body(mrb_state *mrb, void *data)
{
    ruby_call_args *c = (ruby_call_args *)data;
    return mrb_funcall_argv(mrb, c->recv, c->method, c->argc, c->argv);
}

// recv.method with no arguments under protection; nil when it raised or answered a non-String.
static mrb_value ruby_protected_string(mrb_state *mrb, mrb_value recv, const char *method)
{
    ruby_call_args c = {recv, mrb_intern_cstr(mrb, method), 0, nullptr};
    mrb_bool failed = FALSE;
    mrb_value text = mrb_protect_error(mrb, ruby_call_body, &c, &failed);
    mrb->exc = nullptr;
    if (failed || !mrb_string_p(text)) return mrb_nil_value();
    return text;
}

void ruby_inspect_text(mrb_state *mrb, mrb_value value, char *buf, size_t bufsize)
{
    if (!buf || bufsize == 0) return;
    buf[0] = '\0';
    if (!mrb) return;
    int ai = mrb_gc_arena_save(mrb);
    mrb_value text = ruby_protected_string(mrb, value, "inspect");
    if (mrb_string_p(text)) {
        size_t n = (size_t)RSTRING_LEN(text);
        if (n >= bufsize) n = bufsize - 1;
        memcpy(buf, RSTRING_PTR(text), n);
        buf[n] = '\0';
    } else {
        snprintf(buf, bufsize, "(%s could not be inspected)", mrb_obj_classname(mrb, value));
    }
    mrb_gc_arena_restore(mrb, ai);
}

// One report line: counted through log_limited when the caller has a limit.
static bool ruby_report_line(uint32_t *limit, const char *fmt, const char *where, const char *text)
{
    if (!limit) {
        log_error("Engine", fmt, where, text);
        return true;
    }
    uint32_t before = *limit;
    log_limited(limit, "Engine", LOG_LEVEL_ERROR, fmt, where, text);
    return *limit != before;
}

void ruby_report(mrb_state *mrb, mrb_value exc, const char *where, uint32_t *limit)
{
    if (!mrb) return;
    if (!where) where = "a call into Ruby";
    struct RObject *pending = mrb->exc;
    mrb->exc = nullptr;
    int ai = mrb_gc_arena_save(mrb);
    static char text[RUBY_REPORT_TEXT_MAX];   // the simulation thread is the only caller
    ruby_inspect_text(mrb, exc, text, sizeof text);
    if (ruby_report_line(limit, "Ruby exception in %s: %s", where, text)) {
        mrb_value trace = mrb_nil_value();
        if (!mrb_immediate_p(exc)) {
            ruby_call_args c = {exc, mrb_intern_lit(mrb, "backtrace"), 0, nullptr};
            mrb_bool failed = FALSE;
            trace = mrb_protect_error(mrb, ruby_call_body, &c, &failed);
            mrb->exc = nullptr;
            if (failed) trace = mrb_nil_value();
        }
        if (mrb_array_p(trace)) {
            for (mrb_int i = 0; i < RARRAY_LEN(trace) && i < RUBY_REPORT_BACKTRACE_LINES; i++) {
                mrb_value line = mrb_ary_ref(mrb, trace, i);
                if (mrb_string_p(line)) log_error("Engine", "  %.*s", (int)RSTRING_LEN(line), RSTRING_PTR(line));
            }
        }
    }
    mrb_gc_arena_restore(mrb, ai);
    mrb->exc = pending;
}

bool ruby_report_pending(mrb_state *mrb, const char *where, uint32_t *limit)
{
    if (!mrb || !mrb->exc) return false;
    mrb_value exc = mrb_obj_value(mrb->exc);
    mrb->exc = nullptr;
    ruby_report(mrb, exc, where, limit);
    mrb->exc = nullptr;
    return true;
}

mrb_value ruby_protect(mrb_state *mrb, const char *where, mrb_protect_error_func *body, void *data,
                       uint32_t *limit, bool *raised)
{
    if (raised) *raised = false;
    if (!mrb) return mrb_nil_value();
    // An exception left pending by earlier code is reported first, so it is not blamed on this call.
    ruby_report_pending(mrb, "an earlier call", limit);
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, body, data, &failed);
    if (!failed && mrb->exc) {
        failed = TRUE;
        result = mrb_obj_value(mrb->exc);
    }
    mrb->exc = nullptr;
    if (!failed) return result;
    if (raised) *raised = true;
    ruby_report(mrb, result, where, limit);
    return mrb_nil_value();
}

mrb_value ruby_call(mrb_state *mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value *argv,
                    uint32_t *limit, bool *raised)
{
    if (raised) *raised = false;
    if (!mrb) return mrb_nil_value();
    ruby_call_args c = {recv, method, argc, argv};
    return ruby_protect(mrb, mrb_sym_name(mrb, method), ruby_call_body, &c, limit, raised);
}

// Builds a Ruby value from host memory under protection, frees the memory (owned, when there
// is some) and only then raises what the build raised: a raise must not leak what it crosses.
mrb_value ruby_build_then_free(mrb_state *mrb, mrb_protect_error_func *build, void *data, void *owned,
                               void (*free_owned)(void *))
{
    mrb_bool failed = FALSE;
    mrb_value result = mrb_protect_error(mrb, build, data, &failed);
    if (owned) free_owned(owned);
    if (failed) {
        mrb_exc_raise(mrb, result);
    }
    return result;
}
