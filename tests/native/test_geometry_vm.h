// A bare interpreter with the geometry, noise, matrix and random natives installed, and
// helpers that run Ruby snippets and show their results as text.
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "geometry/matrix.h"
#include "geometry/perlin.h"
#include "geometry/random.h"
#include "geometry/rect.h"

inline std::string geometry_test_read_file(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Runs code; an exception comes back as "Class: message".
inline std::string geometry_test_eval(mrb_state *mrb, const std::string &code)
{
    int arena = mrb_gc_arena_save(mrb);
    mrb_value v = mrb_load_string(mrb, code.c_str());
    std::string text;
    if (mrb->exc) {
        mrb_value exc = mrb_obj_value(mrb->exc);
        mrb->exc = nullptr;
        mrb_value msg = mrb_funcall(mrb, exc, "message", 0);
        text = std::string(mrb_obj_classname(mrb, exc)) + ": " + std::string(RSTRING_PTR(msg), RSTRING_LEN(msg));
    } else {
        mrb_value s = mrb_inspect(mrb, v);
        text.assign(RSTRING_PTR(s), RSTRING_LEN(s));
    }
    mrb_gc_arena_restore(mrb, arena);
    return text;
}

// A VM as the engine boots it: the engine's Random, the matrix classes, then the natives.
inline mrb_state *geometry_test_vm()
{
    mrb_state *mrb = mrb_open();
    random_install(mrb);
    geometry_test_eval(mrb, geometry_test_read_file(LOOM_SOURCE_DIR "/quill/geometry/geometry.rb"));
    geometry_test_eval(mrb, geometry_test_read_file(LOOM_SOURCE_DIR "/quill/geometry/matrix.rb"));
    ffi_init_geometry(mrb);
    ffi_init_geometry_perlin(mrb);
    ffi_init_matrix(mrb);
    return mrb;
}

struct geometry_eval_case {
    const char *code;
    const char *expected;
};
