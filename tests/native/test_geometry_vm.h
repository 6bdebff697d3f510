// A bare interpreter with the geometry, noise, matrix and random natives installed, and
// helpers that run Ruby snippets and show their results as text.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "geometry/geometry_natives.h"
#include "geometry/matrix.h"
#include "geometry/perlin.h"
#include "geometry/random.h"
#include "geometry/rect.h"
#include "natives/hash_code.h"
#include "test_support.h"

// What the rest of the runtime gives these files at boot, in its smallest form: values that are
// their own copy, the tick counters, log_once, and the native Hash property accessors.
inline const char *geometry_test_runtime_stand_ins()
{
    return R"RB(
        module ValueType; def copy; self; end; end
        module Kernel
          @tick_count = 0; @global_tick_count = 0
          def self.tick_count; @tick_count; end
          def self.tick_count=(v); @tick_count = v; end
          def self.global_tick_count; @global_tick_count; end
          def self.global_tick_count=(v); @global_tick_count = v; end
        end
        $logged_once = []
        class Object
          def log_once(*ids, message, include_caller: false, raise_if: false)
            raise message if raise_if
            $logged_once << [ids, message]
            nil
          end
          def raise_with_caller(e, inner = nil); raise e; end
        end
        class Hash
          def method_missing(name, *args)
            text = name.to_s
            return self[text[0..-2].to_sym] = args[0] if text.end_with?("=") && args.length == 1
            return self[name] if args.empty?
            super
          end
        end
    )RB";
}

inline void geometry_test_load(mrb_state *mrb, const char *relative)
{
    std::string text = test_ruby_eval(mrb, test_read_file(std::string(LOOM_SOURCE_DIR "/") + relative));
    if (text.find("Error") != std::string::npos) fprintf(stderr, "loading %s: %s\n", relative, text.c_str());
}

// A VM as the engine boots it: the engine's Random, the runtime's geometry, easing, matrix
// classes and core extensions, then the natives.
inline mrb_state *geometry_test_vm()
{
    mrb_state *mrb = mrb_open();
    random_install(mrb);
    test_ruby_eval(mrb, geometry_test_runtime_stand_ins());
    geometry_test_load(mrb, "quill/geometry/geometry.rb");
    geometry_test_load(mrb, "quill/geometry/easing.rb");
    geometry_test_load(mrb, "quill/geometry/matrix.rb");
    geometry_test_load(mrb, "quill/ext/numeric.rb");
    geometry_test_load(mrb, "quill/ext/hash.rb");
    geometry_test_load(mrb, "quill/ext/array.rb");
    geometry_test_load(mrb, "quill/ext/time.rb");
    geometry_intern_symbols(mrb);
    hash_code_install(mrb);
    ffi_init_geometry(mrb);
    ffi_init_geometry_perlin(mrb);
    ffi_init_matrix(mrb);
    return mrb;
}

// A test with a fresh geometry VM; a fixture with Ruby of its own to run first overrides
// SetUp with open_vm(prelude).
class GeometryVmTest : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void open_vm(const char *prelude = nullptr)
    {
        mrb = geometry_test_vm();
        if (prelude) test_ruby_eval(mrb, prelude);
    }
    void SetUp() override { open_vm(); }
    void TearDown() override { mrb_close(mrb); }
    std::string eval(const std::string &code) { return test_ruby_eval(mrb, code); }
};

struct geometry_eval_case {
    const char *code;
    const char *expected;
};
