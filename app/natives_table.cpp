// The one table of the natives: which module installs what, in which order. A module registers
// its own natives (its binding file: draw/draw_natives, platform/platform_natives, ...) and takes
// from here the interpreter, the classes and what it reads (the game, the folders, the render
// context or its shared view). The order is the runtime's: FFI::Misc's methods, for one, come
// from several modules, each row one run of the class's table. Symbols a row interns keep their
// place too, so a boot interns the same names in the same order.
#include "app/natives_table.h"

#include "audio/audio_natives.h"
#include "devservices/devservices_natives.h"
#include "draw/draw_natives.h"
#include "draw/primitive_readers.h"
#include "draw/scene_builder.h"
#include "geometry/geometry_natives.h"
#include "geometry/rect.h"
#include "host/cptr.h"
#include "host/ffi_state.h"
#include "host/game.h"
#include "host/host_natives.h"
#include "host/ruby_call.h"
#include "input/input_natives.h"
#include "natives/array_fn.h"
#include "natives/codegen.h"
#include "natives/extension_loader.h"
#include "natives/ffi.h"
#include "natives/hash_code.h"
#include "natives/hash_ext.h"
#include "natives/xml_json.h"
#include "platform/platform_natives.h"
#include "render/render_context.h"
#include "render/render_natives.h"

// What the rows install with; the first rows define FFI and FFI::Misc for the later ones.
struct natives_target {
    mrb_state *mrb;
    game *g;
    const char *game_dir, *base_dir;
    render_context *ctx;
    struct RClass *runtime;   // the runtime's class (null without a game)
    struct RClass *ffi;       // module FFI
    struct RClass *misc;      // class FFI::Misc
};

struct natives_row {
    const char *what;   // what the row installs; names it when an install leaves an exception
    void (*install)(natives_target &t);
};

static const natives_row natives_table[] = {
    {"the natives' boot record", [](natives_target &t) { ffi_state_set(t.g, t.game_dir, t.base_dir); }},
    {"the native layer's symbols", [](natives_target &t) { ffi_intern_symbols(t.mrb); }},
    {"FFI", [](natives_target &t) { t.ffi = mrb_define_module(t.mrb, "FFI"); }},
    {"FFI::File", [](natives_target &t) { ffi_init_file(t.mrb, t.ffi); }},
    {"FFI::Misc", [](natives_target &t) { t.misc = mrb_define_class_under(t.mrb, t.ffi, "Misc", t.mrb->object_class); }},
    {"FFI::Misc: thermal state", [](natives_target &t) { platform_natives_define_thermal_state(t.mrb, t.misc); }},
    {"FFI::Misc: text and sprite sizes", [](natives_target &t) { render_natives_define(t.mrb, t.misc, t.ctx); }},
    {"FFI::Misc: clipboard", [](natives_target &t) { platform_natives_define_clipboard(t.mrb, t.misc); }},
    {"FFI::Misc: joysticks and controller mappings", [](natives_target &t) { input_natives_define(t.mrb, t.misc); }},
    {"FFI::Misc: XML and JSON", [](natives_target &t) { ffi_init_xml_json(t.mrb, t.misc); }},
    {"FFI::Misc: HTTP client", [](natives_target &t) { devservices_natives_define_client(t.mrb, t.misc); }},
    {"FFI::Misc: HTTP server", [](natives_target &t) { devservices_natives_define_server(t.mrb, t.misc); }},
    {"FFI::Misc: native extensions", [](natives_target &t) { ffi_init_extension_loader(t.mrb, t.misc); }},
    {"FFI::Misc: local address", [](natives_target &t) { devservices_natives_define_local_address(t.mrb, t.misc); }},
    {"FFI::Misc: device size", [](natives_target &t) { platform_natives_define_device_size(t.mrb, t.misc); }},
    {"FFI::Misc: cvars", [](natives_target &t) { host_natives_define_cvars(t.mrb, t.misc); }},
    {"FFI::Misc: platform services and programs", [](natives_target &t) { platform_natives_define_system(t.mrb, t.misc); }},
    {"MRB", [](natives_target &t) { ffi_init_mrb(t.mrb); }},
    {"FFI::CPtr", [](natives_target &t) { cptr_define(t.mrb, t.ffi); }},
    {"FFI::Compiler and Loom::Codegen", [](natives_target &t) { ffi_init_codegen(t.mrb, t.game_dir, t.base_dir); }},
    {"Fn", [](natives_target &t) { ffi_init_fn(t.mrb); }},
    {"Loom::Geometry's symbols", [](natives_target &t) { geometry_intern_symbols(t.mrb); }},
    // find_collisions answers a Hash keyed by rects: their codes must include the values.
    {"Hash#hash", [](natives_target &t) { hash_code_install(t.mrb); }},
    {"Loom::Geometry: rects and quad trees", [](natives_target &t) { ffi_init_geometry(t.mrb); }},
    {"Loom::Geometry: perlin noise", [](natives_target &t) { ffi_init_geometry_perlin(t.mrb); }},
    {"MatrixFunctions", [](natives_target &t) { ffi_init_matrix(t.mrb); }},
    {"Array", [](natives_target &t) { ffi_init_array_ext(t.mrb); }},
    {"String", [](natives_target &t) { ffi_init_string_ext(t.mrb); }},
    {"Hash", [](natives_target &t) { ffi_init_hash_ext(t.mrb); }},
    {"Enumerable", [](natives_target &t) { ffi_init_enumerable_ext(t.mrb); }},
    {"Zlib", [](natives_target &t) { ffi_init_zlib(t.mrb); }},
    {"Array#value", [](natives_target &t) { ffi_init_array_value(t.mrb); }},
    // FFI::Draw with the outputs arrays' natives; the scene builder and the draw natives route
    // on the game and read the render context's shared view.
    {"FFI::Draw", [](natives_target &t) { draw_natives_define(t.mrb); }},
    {"FFI::Draw: the game and the view", [](natives_target &t) {
         draw_bind_game(t.g);
         draw_bind_view(t.ctx);
     }},
    {"the runtime: file loading", [](natives_target &t) { host_natives_define_reload(t.mrb, t.runtime); }},
    {"the runtime: audio", [](natives_target &t) { audio_natives_define(t.mrb, t.runtime, t.ctx); }},
    {"FFI::Misc#log and the runtime's log flush", [](natives_target &t) { host_natives_define_log(t.mrb, t.runtime); }},
    {"the runtime: shader tools", [](natives_target &t) { draw_natives_define_shader_tools(t.mrb, t.runtime, t.game_dir); }},
};

void natives_install(game *g, const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *ctx)
{
    natives_target t = {mrb, g, game_dir, base_dir, ctx, g ? g->class_runtime : nullptr, nullptr, nullptr};
    for (const natives_row &row : natives_table) {
        row.install(t);
        ruby_report_pending(mrb, row.what);
    }
}
