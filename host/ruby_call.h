// The one way the host calls into Ruby. Every call runs under mrb_protect_error; whatever it
// raised is reported through the engine log (the exception's own `inspect` and `backtrace` are
// read under protection too), cleared, and the call then answers nil. A caller that can fail
// every frame passes a counter, and its reports go through log_limited.
#pragma once
#include <cstdint>
#include <mruby.h>
#include <mruby/error.h>

// recv.method(*argv); nil after a raise. `raised` (may be null) tells whether it raised.
mrb_value ruby_call(mrb_state *mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value *argv,
                    uint32_t *limit = nullptr, bool *raised = nullptr);
// body(mrb, data) under protection, reported as `where`; nil after a raise.
mrb_value ruby_protect(mrb_state *mrb, const char *where, mrb_protect_error_func *body, void *data,
                       uint32_t *limit = nullptr, bool *raised = nullptr);
// Report an exception object (from mrb_protect_error, or found pending).
void ruby_report(mrb_state *mrb, mrb_value exc, const char *where, uint32_t *limit = nullptr);
// Report and clear an exception left pending in mrb->exc; true when there was one.
bool ruby_report_pending(mrb_state *mrb, const char *where, uint32_t *limit = nullptr);
// The text of `value.inspect`, read under protection, copied into buf (always NUL-terminated).
// Falls back to the class name when inspect raises or answers something that is not a String.
void ruby_inspect_text(mrb_state *mrb, mrb_value value, char *buf, size_t bufsize);
// Builds a Ruby value from host memory under protection, frees the memory (owned, when there is
// some) and only then raises what the build raised: a raise must not leak what it crosses.
mrb_value ruby_build_then_free(mrb_state *mrb, mrb_protect_error_func *build, void *data, void *owned,
                               void (*free_owned)(void *));
