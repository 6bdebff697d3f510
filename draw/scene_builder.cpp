// The scene builder: encodes the runtime's render passes into the current scene stream.
// Common primitives are read natively (Hashes by key, attribute objects by their instance
// variables); everything else goes through the runtime's draw methods.
#include "draw/scene_builder.h"

#include <SDL.h>
#include <mruby/array.h>
#include <mruby/class.h>
#include <mruby/error.h>
#include <mruby/hash.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include "draw/primitive_readers.h"
#include "scene/scene_format.h"
#include "draw/shader_record.h"
#include "draw/window_natives.h"
// The game record: the runtime and the classes the host caches at boot, handed in by the host.
#include "host/game.h"
#include "host/log.h"
#include "host/ruby_call.h"
#include "host/metadata.h"
#include "host/symbols.h"

static uint32_t builder_exception_logs;
static const game *builder_game;

void draw_bind_game(const game *g)
{
    builder_game = g;
    primitive_readers_bind(g);
}

void draw_pack_solid(mrb_value x, mrb_value y, mrb_value w, mrb_value h, mrb_value r, mrb_value g, mrb_value b,
                     mrb_value a, mrb_value blendmode_enum, mrb_value anchor_x, mrb_value anchor_y)
{
    if (!current_scene_stream || !draw_alpha_passes(a)) return;
    mrb_value v[SCENE_SOLID_FIELD_COUNT] = {x, y, mrb_nil_value(), w, h, r, g, b, a, blendmode_enum, anchor_x, anchor_y};
    static_assert(SCENE_SOLID_z == 2 && SCENE_SOLID_w == 3 && SCENE_SOLID_anchor_y == 11, "solid layout");
    draw_pack_record(current_scene_stream, SCENE_TAG_SOLID, v, nullptr);
}

// ---- protected calls into Ruby ----------------------------------------------------------

// A call into Ruby that may raise whether or not Ruby code is running below the builder; an
// exception is reported (limited: it can recur every frame) and cleared, and the result is nil.
static mrb_value builder_call(mrb_state *mrb, mrb_value recv, mrb_sym method, mrb_int argc, const mrb_value *argv)
{
    return ruby_call(mrb, recv, method, argc, argv, &builder_exception_logs);
}

// Only ever called under the builder's protection (see route_element).
static mrb_value runtime_call(mrb_state *mrb, mrb_sym method, mrb_value arg)
{
    return mrb_funcall_argv(mrb, builder_game->runtime, method, 1, &arg);
}

// ---- routing ----------------------------------------------------------------------------

static bool is_kind_of(mrb_state *mrb, mrb_value v, struct RClass *c)
{
    return c && !mrb_immediate_p(v) && mrb_obj_is_kind_of(mrb, v, c);
}

static bool is_open_entity(mrb_state *mrb, mrb_value v)
{
    return is_kind_of(mrb, v, builder_game->class_open_entity);
}

void draw_dispatch_sprite(mrb_state *mrb, mrb_value e)
{
    if (mrb_hash_p(e)) {
        draw_sprite_from_hash(mrb, e);
    } else if (draw_call_override(mrb, e)) {
        return;
    } else if (is_kind_of(mrb, e, builder_game->module_attr_sprite)) {
        draw_sprite_from_ivars(mrb, e);
    } else if (is_open_entity(mrb, e)) {
        // The entity's Hash is read directly: a missing one (a subclass that skipped
        // initialize) leaves nothing to draw.
        mrb_value hash = mrb_iv_get(mrb, e, sym_iv_hash);
        if (mrb_hash_p(hash)) draw_sprite_from_hash(mrb, hash);
    } else if (is_kind_of(mrb, e, builder_game->class_strict_entity)) {
        draw_sprite_from_strict_entity(mrb, e);
    } else if (mrb_array_p(e)) {
        runtime_call(mrb, sym_draw_sprite, e);
    } else {
        draw_sprite_from_object(mrb, e);
    }
}

void draw_dispatch_label(mrb_state *mrb, mrb_value e)
{
    if (mrb_hash_p(e)) draw_label_from_hash(mrb, e);
    else if (is_open_entity(mrb, e)) draw_label_from_hash(mrb, mrb_funcall_argv(mrb, e, sym_as_hash, 0, nullptr));
    else if (mrb_array_p(e)) runtime_call(mrb, sym_draw_label, e);
    else draw_label_from_object(mrb, e);
}

void draw_dispatch_line(mrb_state *mrb, mrb_value e)
{
    if (mrb_hash_p(e)) draw_line_from_hash(mrb, e);
    else if (is_open_entity(mrb, e)) draw_line_from_hash(mrb, mrb_funcall_argv(mrb, e, sym_as_hash, 0, nullptr));
    else if (mrb_array_p(e)) runtime_call(mrb, sym_draw_line, e);
    else draw_line_from_object(mrb, e);
}

// Three corners and no size: the triangle of the sprite reader, in its colour (the runtime's
// deprecated solids would draw the same after a warning about solids).
static bool is_unsized_triangle(mrb_state *mrb, mrb_value hash)
{
    mrb_value nil = mrb_nil_value();
    return !mrb_nil_p(mrb_hash_fetch(mrb, hash, symval_x3, nil)) && mrb_nil_p(mrb_hash_fetch(mrb, hash, symval_w, nil)) &&
           mrb_nil_p(mrb_hash_fetch(mrb, hash, symval_h, nil));
}

void draw_dispatch_primitive(mrb_state *mrb, mrb_value hash)
{
    mrb_value nil = mrb_nil_value();
    mrb_value marker = mrb_hash_fetch(mrb, hash, symval_primitive_marker, nil);
    if (!mrb_nil_p(marker)) {
        mrb_sym m = mrb_symbol_p(marker) ? mrb_symbol(marker) : 0;
        if (m == sym_sprite) draw_dispatch_sprite(mrb, hash);
        else if (m == sym_label) draw_dispatch_label(mrb, hash);
        else if (m == sym_line) draw_dispatch_line(mrb, hash);
        else runtime_call(mrb, sym_draw_primitive, hash);
        return;
    }
    if (mrb_hash_key_p(mrb, hash, symval_path)) draw_dispatch_sprite(mrb, hash);
    else if (mrb_hash_key_p(mrb, hash, symval_text)) draw_dispatch_label(mrb, hash);
    else if (is_unsized_triangle(mrb, hash)) draw_dispatch_sprite(mrb, hash);
    else if (!mrb_nil_p(mrb_hash_fetch(mrb, hash, symval_x3, nil))) runtime_call(mrb, sym_draw_primitive, hash);
    else if (!mrb_nil_p(mrb_hash_fetch(mrb, hash, symval_x2, nil))) draw_dispatch_line(mrb, hash);
    else runtime_call(mrb, sym_draw_primitive, hash);
}

enum collection_route { ROUTE_SOLID, ROUTE_BORDER, ROUTE_RUNTIME_PRIMITIVE, ROUTE_SPRITE, ROUTE_PRIMITIVE, ROUTE_LABEL, ROUTE_LINE };

static void route_primitive(mrb_state *mrb, mrb_value e)
{
    if (draw_call_override(mrb, e)) return;
    if (mrb_hash_p(e)) draw_dispatch_primitive(mrb, e);
    else if (is_kind_of(mrb, e, builder_game->module_attr_sprite)) draw_sprite_from_ivars(mrb, e);
    else runtime_call(mrb, sym_draw_primitive, e);
}

struct route_args {
    collection_route route;
    mrb_value element;
};

static mrb_value route_element_body(mrb_state *mrb, void *data)
{
    route_args *r = (route_args *)data;
    mrb_value e = r->element;
    switch (r->route) {
    case ROUTE_SOLID: runtime_call(mrb, sym_draw_solid, e); break;
    case ROUTE_BORDER: runtime_call(mrb, sym_draw_border, e); break;
    case ROUTE_RUNTIME_PRIMITIVE: runtime_call(mrb, sym_draw_primitive, e); break;
    case ROUTE_SPRITE: draw_dispatch_sprite(mrb, e); break;
    case ROUTE_PRIMITIVE: route_primitive(mrb, e); break;
    case ROUTE_LABEL: draw_dispatch_label(mrb, e); break;
    case ROUTE_LINE: draw_dispatch_line(mrb, e); break;
    }
    return mrb_nil_value();
}

// One element, guarded: its exception is reported and cleared and costs only this element.
static void route_element(mrb_state *mrb, collection_route route, mrb_value element)
{
    route_args r = {route, element};
    ruby_protect(mrb, "drawing a primitive", route_element_body, &r, &builder_exception_logs);
}

static void walk_collection(mrb_state *mrb, mrb_value pass, mrb_sym reader, collection_route route)
{
    mrb_value collection = builder_call(mrb, pass, reader, 0, nullptr);
    if (!mrb_array_p(collection)) return;
    mrb_int length = RARRAY_LEN(collection);
    for (mrb_int i = 0; i < length; i++) {
        // Ruby code run for one element may shorten the collection.
        if (i >= RARRAY_LEN(collection)) break;
        mrb_value e = RARRAY_PTR(collection)[i];
        if (mrb_nil_p(e)) continue;
        // Most sprites are small Hashes: read without the per-element protection they cannot need.
        if (route == ROUTE_SPRITE && draw_sprite_from_plain_hash(mrb, e)) continue;
        int ai = mrb_gc_arena_save(mrb);
        route_element(mrb, route, e);
        mrb_gc_arena_restore(mrb, ai);
    }
}

static void walk_pass_collections(mrb_state *mrb, mrb_value pass)
{
    struct {
        mrb_sym reader;
        collection_route route;
        bool debug;
    } const order[] = {
        {sym_solids, ROUTE_SOLID, false},
        {sym_static_solids, ROUTE_SOLID, false},
        {sym_sprites, ROUTE_SPRITE, false},
        {sym_static_sprites, ROUTE_SPRITE, false},
        {sym_primitives, ROUTE_PRIMITIVE, false},
        {sym_static_primitives, ROUTE_PRIMITIVE, false},
        {sym_labels, ROUTE_LABEL, false},
        {sym_static_labels, ROUTE_LABEL, false},
        {sym_lines, ROUTE_LINE, false},
        {sym_static_lines, ROUTE_LINE, false},
        {sym_borders, ROUTE_BORDER, false},
        {sym_static_borders, ROUTE_BORDER, false},
        {sym_debug, ROUTE_RUNTIME_PRIMITIVE, true},
        {sym_static_debug, ROUTE_RUNTIME_PRIMITIVE, true},
        {sym_reserved, ROUTE_RUNTIME_PRIMITIVE, false},
        {sym_static_reserved, ROUTE_RUNTIME_PRIMITIVE, false},
    };
    for (const auto &c : order) {
        if (c.debug && builder_game->deployment) continue;
        walk_collection(mrb, pass, c.reader, c.route);
    }
}

// ---- pass headers and fills -------------------------------------------------------------

static mrb_value array_at(mrb_state *mrb, mrb_value a, mrb_int i)
{
    return mrb_array_p(a) && i < RARRAY_LEN(a) ? RARRAY_PTR(a)[i] : mrb_nil_value();
}

static void pack_target(ThreadStream *s, mrb_state *mrb, mrb_value target)
{
    draw_text t = draw_text_from_value(mrb, target, draw_text_absent());
    if (t.len < 0) threadstream_pack_buffer(s, nullptr, 0);
    else threadstream_pack_buffer(s, t.ptr, (uint32_t)t.len);
}

// Fills the logical area opaque with the pass's colour.
static void pack_fill(mrb_state *mrb, bool centre, int32_t w, int32_t h, mrb_value background)
{
    int32_t x = centre ? -(w / 2) : 0;
    int32_t y = centre ? -(h / 2) : 0;
    mrb_value nil = mrb_nil_value();
    draw_pack_solid(mrb_int_value(mrb, x), mrb_int_value(mrb, y), mrb_int_value(mrb, w), mrb_int_value(mrb, h),
                    array_at(mrb, background, 0), array_at(mrb, background, 1), array_at(mrb, background, 2),
                    mrb_float_value(mrb, 255.0), nil, nil, nil);
}

struct shader_lookup_args {
    mrb_value all;
    mrb_value shader;
};

static mrb_value shader_lookup_body(mrb_state *mrb, void *data)
{
    shader_lookup_args *a = (shader_lookup_args *)data;
    mrb_value path = mrb_hash_p(a->shader) ? mrb_hash_fetch(mrb, a->shader, symval_path, mrb_nil_value()) : mrb_nil_value();
    return mrb_hash_p(a->all) ? mrb_hash_fetch(mrb, a->all, path, mrb_nil_value()) : mrb_nil_value();
}

// The metadata of the pass's shader. The path is any value the game stored, and looking it up
// runs its hash and eql?: guarded like the other calls, an exception is reported and the pass's
// shader counts as having no metadata.
static mrb_value shader_metadata_lookup(mrb_state *mrb, mrb_value all, mrb_value shader)
{
    shader_lookup_args a = {all, shader};
    return ruby_protect(mrb, "looking up the shader metadata", shader_lookup_body, &a, &builder_exception_logs);
}

static void build_pass(mrb_state *mrb, mrb_value pass)
{
    ThreadStream *s = current_scene_stream;
    mrb_value runtime = builder_game->runtime;
    mrb_value target = builder_call(mrb, runtime, sym_target, 1, &pass);
    mrb_value transient = builder_call(mrb, runtime, sym_render_transient, 1, &pass);
    mrb_value width = builder_call(mrb, runtime, sym_render_width, 1, &pass);
    mrb_value height = builder_call(mrb, runtime, sym_render_height, 1, &pass);
    mrb_value background = builder_call(mrb, pass, sym_background_color, 0, nullptr);
    mrb_value clear = builder_call(mrb, pass, sym_clear_before_render, 0, nullptr);

    render_view *ctx = draw_view;
    int32_t global_tick = ctx ? (int32_t)ctx->global_tick_count : 0;
    bool letterbox = ctx && cvar_game_metadata_hd_letterbox && global_tick != 0 &&
                     is_kind_of(mrb, pass, builder_game->class_top_level_outputs);

    for (mrb_int k = 0; k < 4; k++) {
        int32_t fallback = 0;
        threadstream_pack_int(s, letterbox ? (k == 3 ? 255 : 0) : draw_value_i32(array_at(mrb, background, k), fallback));
    }
    pack_target(s, mrb, target);
    threadstream_pack_int(s, draw_value_i32(width, 0));
    threadstream_pack_int(s, draw_value_i32(height, 0));
    threadstream_pack_int(s, mrb_test(transient) ? 1 : 0);
    threadstream_pack_int(s, mrb_test(clear) ? 1 : 0);

    if (ctx) {
        bool centre = ctx->origin_center != 0;
        int32_t logical_w = ctx->logical_w, logical_h = ctx->logical_h;
        // A set_grid earlier in this step flips the origin by the time the reader gets here.
        if (letterbox) pack_fill(mrb, centre != (pending_grid_change_tick == global_tick), logical_w, logical_h, background);
        if (pending_aspect_change.tick == global_tick)
            pack_fill(mrb, centre, pending_aspect_change.w, pending_aspect_change.h, background);
    }

    if (mrb_respond_to(mrb, runtime, sym_primitives)) {
        builder_call(mrb, runtime, sym_primitives, 1, &pass);
        threadstream_pack_int(current_scene_stream, SCENE_TAG_PASS_END);
        return;
    }
    walk_pass_collections(mrb, pass);
    if (cvar_game_metadata_shaders) {
        mrb_value shaders_disabled = builder_call(mrb, runtime, sym_shaders_disabled_p, 0, nullptr);
        mrb_value shader_disabled = builder_call(mrb, pass, sym_shader_disabled_p, 0, nullptr);
        mrb_value shader = builder_call(mrb, pass, sym_shader, 0, nullptr);
        mrb_value all = builder_call(mrb, runtime, sym_shader_metadata, 0, nullptr);
        mrb_value metadata = shader_metadata_lookup(mrb, all, shader);
        threadstream_pack_shader(current_scene_stream, mrb, target, shaders_disabled, shader_disabled, metadata, shader);
    }
    threadstream_pack_int(current_scene_stream, SCENE_TAG_PASS_END);
}

void draw_build_bound_scene()
{
    if (!builder_game) return;
    mrb_state *mrb = builder_game->mrb;
    if (!mrb || mrb_nil_p(builder_game->runtime)) return;
    mrb_value runtime = builder_game->runtime;
    int ai = mrb_gc_arena_save(mrb);
    builder_call(mrb, runtime, sym_pixel_arrays, 0, nullptr);
    threadstream_pack_int(current_scene_stream, SCENE_TAG_PASSES);
    mrb_value passes = builder_call(mrb, runtime, sym_passes, 0, nullptr);
    // The arena is restored to just after this point after every pass, so the list stays protected.
    mrb_int count = mrb_array_p(passes) ? RARRAY_LEN(passes) : 0;
    threadstream_pack_int(current_scene_stream, (int32_t)count);
    mrb_value take_screenshot = builder_call(mrb, runtime, sym_take_screenshot, 0, nullptr);
    threadstream_pack_int(current_scene_stream, mrb_test(take_screenshot) ? 1 : 0);
    int pass_ai = mrb_gc_arena_save(mrb);
    for (mrb_int i = 0; i < count; i++) {
        // Ruby code run for a pass may shorten the list: the missing passes are nil.
        build_pass(mrb, array_at(mrb, passes, i));
        mrb_gc_arena_restore(mrb, pass_ai);
    }
    if (mrb_test(take_screenshot)) builder_call(mrb, runtime, sym_draw_screenshots, 0, nullptr);
    mrb_gc_arena_restore(mrb, ai);
}

void draw_build_scene(const game *g, ThreadStream *scene)
{
    draw_bind_game(g);
    // What the walk reaches in Ruby (the runtime's draw methods, a draw_override) packs through
    // the draw natives, which append to the current scene stream: for the walk, that is `scene`.
    ThreadStream *outer = current_scene_stream;
    current_scene_stream = scene;
    draw_build_bound_scene();
    current_scene_stream = outer;
}
