// Game shaders as GL programs inside SDL's "opengl" renderer. SDL keeps a cache of the GL state
// it set; a shaded draw flushes SDL's queue first and puts back everything it changes, and
// binds textures through SDL_GL_BindTexture/SDL_GL_UnbindTexture, which keep that cache true.
#include "render/game_shaders.h"

#include <cmath>
#include <utility>

#include "host/log.h"
#include "host/metadata.h"
#include "host/util.h"
#include "render/gl_api.h"
#include "render/texture_cache.h"

// ---- pure helpers -------------------------------------------------------------------------

uint32_t shader_sampler_count(uint32_t texture_count)
{
    return texture_count + 1;
}

uint32_t shader_uniform_buffer_size(uint32_t uniform_count)
{
    uint64_t bytes = (uint64_t)uniform_count * 4;
    bytes = (bytes + 15) / 16 * 16;
    return bytes > UINT32_MAX ? UINT32_MAX - 15 : (uint32_t)bytes;
}

shader_quad shader_quad_for_copy(const SDL_Rect *src, int tw, int th, const SDL_FRect *dst, double angle,
                                 const SDL_FPoint *center, SDL_RendererFlip flip)
{
    shader_quad q;
    float u0 = 0, v0 = 0, u1 = 1, v1 = 1;
    if (src && tw > 0 && th > 0) {
        u0 = (float)src->x / tw;
        v0 = (float)src->y / th;
        u1 = (float)(src->x + src->w) / tw;
        v1 = (float)(src->y + src->h) / th;
    }
    if (flip & SDL_FLIP_HORIZONTAL) std::swap(u0, u1);
    if (flip & SDL_FLIP_VERTICAL) std::swap(v0, v1);
    const float cx = dst->x + (center ? center->x : dst->w / 2), cy = dst->y + (center ? center->y : dst->h / 2);
    const float px[4] = {dst->x, dst->x + dst->w, dst->x, dst->x + dst->w};
    const float py[4] = {dst->y, dst->y, dst->y + dst->h, dst->y + dst->h};
    const float us[4] = {u0, u1, u0, u1}, vs[4] = {v0, v0, v1, v1};
    // Clockwise on screen: y grows downwards.
    angle = std::fmod(angle, 360.0);
    const double rad = angle * M_PI / 180.0;
    const float c = (float)std::cos(rad), s = (float)std::sin(rad);
    for (int k = 0; k < 4; k++) {
        float dx = px[k] - cx, dy = py[k] - cy;
        q.x[k] = angle == 0 ? px[k] : cx + dx * c - dy * s;
        q.y[k] = angle == 0 ? py[k] : cy + dx * s + dy * c;
        q.u[k] = us[k];
        q.v[k] = vs[k];
    }
    return q;
}

// ---- records ------------------------------------------------------------------------------

namespace {

// One target's game shader.
struct shader_record {
    char *key;                 // target name; "" is the top-level pass
    char *path;                // SPIR-V path of the compiled shader (its GLSL lies beside it)
    int32_t compiled_global_at;
    uint32_t texture_count, uniform_count;
    uint32_t num_samplers, num_uniform_buffers, uniform_buffer_size;
    char **texture_names;      // texture_count owned names, bound to samplers 1..n
    uint8_t *uniforms;         // uniform_buffer_size bytes
    bool uniforms_dirty;
    bool failed;               // the build failed: tried again when the record changes
    GLuint program, sampler, ubo;
    shader_record *next;
};

// The record being read: its fixed part came, its items follow.
struct shader_pending {
    shader_record *record;     // nullptr: the items are only read past
    uint32_t textures, uniforms;
};

}  // namespace

static shader_record *shader_map;
// The copies collected for drawing together (see "drawing" below).
static bool batch_record_is(const shader_record *r);
static void batch_drop();
static shader_pending pending;
static bool shader_renderer_ok;
static bool shader_renderer_warned;

enum { SHADER_ATTRIB_POSITION = 6, SHADER_ATTRIB_TEXCOORD = 7, SHADER_ATTRIB_COLOR = 8 };

// The vertex stage of every game shader: positions arrive in normalised device coordinates,
// the colour is each copy's colour modulation.
static const char *const shader_vertex_source =
    "#version 330\n"
    "in vec2 qm_position;\n"
    "in vec2 qm_texcoord;\n"
    "in vec4 qm_vertex_color;\n"
    "out vec4 qm_color;\n"
    "out vec2 qm_uv;\n"
    "void main() {\n"
    "    gl_Position = vec4(qm_position, 0.0, 1.0);\n"
    "    qm_color = qm_vertex_color;\n"
    "    qm_uv = qm_texcoord;\n"
    "}\n";

static void shader_record_forget_gl(shader_record *r)
{
    r->program = 0;
    r->sampler = 0;
    r->ubo = 0;
}

// Frees a record; without a GL context (or after losing it) the GL objects are only forgotten.
static void shader_record_free(shader_record *r)
{
    if (!r) return;
    if (shader_renderer_ok && SDL_GL_GetCurrentContext()) {
        if (r->program) gl.DeleteProgram(r->program);
        if (r->sampler) gl.DeleteSamplers(1, &r->sampler);
        if (r->ubo) gl.DeleteBuffers(1, &r->ubo);
    }
    for (uint32_t i = 0; r->texture_names && i < r->texture_count; i++) SDL_free(r->texture_names[i]);
    SDL_free(r->texture_names);
    SDL_free(r->uniforms);
    SDL_free(r->path);
    SDL_free(r->key);
    SDL_free(r);
}

static shader_record **shader_find_slot(const char *key)
{
    shader_record **slot = &shader_map;
    while (*slot && SDL_strcmp((*slot)->key, key) != 0) slot = &(*slot)->next;
    return slot;
}

static void shader_remove(const char *key)
{
    shader_record **slot = shader_find_slot(key);
    shader_record *r = *slot;
    if (!r) return;
    if (pending.record == r) pending.record = nullptr;
    if (batch_record_is(r)) batch_drop();
    *slot = r->next;
    shader_record_free(r);
}

static void shader_free_all()
{
    while (shader_map) shader_remove(shader_map->key);
    pending = shader_pending{};
}

bool draw_shader_init(render_context *ctx)
{
    shader_free_all();
    shader_renderer_ok = false;
    if (!cvar_game_metadata_shaders) return true;
    SDL_RendererInfo info;
    SDL_zero(info);
    if (ctx && ctx->renderer) SDL_GetRendererInfo(ctx->renderer, &info);
    shader_renderer_ok = info.name && SDL_strcmp(info.name, "opengl") == 0 &&
                         gl_api_load(GL_API_GAME_SHADERS);
    if (!shader_renderer_ok && !shader_renderer_warned) {
        shader_renderer_warned = true;
        log_warn("Render", "Custom shaders need SDL's \"opengl\" renderer; the %s renderer draws every scene without them.",
                 info.name ? info.name : "(none)");
    }
    return shader_renderer_ok;
}

void draw_shader_quit()
{
    shader_free_all();
    shader_renderer_ok = false;
}

void draw_shader_mark_rebuild(bool context_lost)
{
    if (context_lost) batch_drop();
    for (shader_record *r = shader_map; r; r = r->next) {
        r->compiled_global_at = -1;
        if (context_lost) shader_record_forget_gl(r);
    }
}

bool draw_shader_info(const char *name, shader_info *out)
{
    shader_record *r = *shader_find_slot(name ? name : "");
    if (!r) return false;
    *out = shader_info{r->program != 0, r->num_samplers, r->uniform_buffer_size, r->compiled_global_at};
    return true;
}

// ---- building -----------------------------------------------------------------------------

static GLint shader_gl_int(GLenum name, GLint fallback)
{
    GLint v = 0;
    gl.GetIntegerv(name, &v);
    return v > 0 ? v : fallback;
}

// Builds the program, sampler and uniform buffer of a record. False with the reason in why.
static bool shader_build_gl(shader_record *r, char *why, size_t why_size)
{
    if (!shader_renderer_ok || !SDL_GL_GetCurrentContext()) {
        SDL_snprintf(why, why_size, "the renderer has no OpenGL context");
        return false;
    }
    size_t len = SDL_strlen(r->path);
    if (len < 4 || SDL_strcmp(r->path + len - 4, ".spv") != 0) {
        SDL_snprintf(why, why_size, "the record names no SPIR-V file");
        return false;
    }
    char *glsl_path = sprintf_alloc("%.*s.glsl", (int)(len - 4), r->path);
    size_t glsl_len = 0;
    char *glsl = glsl_path ? loadfile(glsl_path, &glsl_len) : nullptr;
    if (!glsl || glsl_len == 0) {
        SDL_snprintf(why, why_size, "the GLSL file %s could not be read", glsl_path ? glsl_path : "");
        SDL_free(glsl_path);
        SDL_free(glsl);
        return false;
    }
    SDL_free(glsl_path);
    GLint units = shader_gl_int(GL_MAX_TEXTURE_IMAGE_UNITS, 16);
    GLint max_block = shader_gl_int(GL_MAX_UNIFORM_BLOCK_SIZE, 16384);
    if (r->num_samplers > (uint32_t)units) {
        SDL_snprintf(why, why_size, "%u textures need %u samplers; this renderer has %d", r->texture_count,
                     r->num_samplers, (int)units);
        SDL_free(glsl);
        return false;
    }
    if (r->uniform_buffer_size > (uint32_t)max_block) {
        SDL_snprintf(why, why_size, "%u uniforms need %u bytes; a uniform block holds at most %d", r->uniform_count,
                     r->uniform_buffer_size, (int)max_block);
        SDL_free(glsl);
        return false;
    }
    static const gl_api_attrib attribs[] = {
        {SHADER_ATTRIB_POSITION, "qm_position"}, {SHADER_ATTRIB_TEXCOORD, "qm_texcoord"}, {SHADER_ATTRIB_COLOR, "qm_vertex_color"}};
    GLuint program = gl_api_build_program(shader_vertex_source, glsl, attribs, 3, why, why_size);
    SDL_free(glsl);
    if (!program) return false;
    // The buffer covers the shader's own block too, so members the record leaves out read 0.
    GLint blocks = 0;
    gl.GetProgramiv(program, GL_ACTIVE_UNIFORM_BLOCKS, &blocks);
    uint32_t size = r->uniform_buffer_size;
    for (GLint b = 0; b < blocks; b++) {
        GLint block_size = 0;
        gl.GetActiveUniformBlockiv(program, (GLuint)b, GL_UNIFORM_BLOCK_DATA_SIZE, &block_size);
        if (block_size > 0) size = SDL_max(size, shader_uniform_buffer_size(((uint32_t)block_size + 3) / 4));
    }
    if (size > (uint32_t)max_block) {
        SDL_snprintf(why, why_size, "its uniform block is %u bytes; at most %d are supported", size, (int)max_block);
        gl.DeleteProgram(program);
        return false;
    }
    if (size > r->uniform_buffer_size) {
        uint8_t *grown = (uint8_t *)SDL_calloc(1, size);
        if (!grown) {
            SDL_snprintf(why, why_size, "out of memory");
            gl.DeleteProgram(program);
            return false;
        }
        if (r->uniforms) SDL_memcpy(grown, r->uniforms, r->uniform_buffer_size);
        SDL_free(r->uniforms);
        r->uniforms = grown;
        r->uniform_buffer_size = size;
    }
    r->program = program;
    if (r->uniform_buffer_size) {
        r->num_uniform_buffers = 1;
        gl.GenBuffers(1, &r->ubo);
        GLint saved = 0;
        gl.GetIntegerv(GL_UNIFORM_BUFFER_BINDING, &saved);
        gl.BindBuffer(GL_UNIFORM_BUFFER, r->ubo);
        gl.BufferData(GL_UNIFORM_BUFFER, r->uniform_buffer_size, r->uniforms, GL_DYNAMIC_DRAW);
        gl.BindBuffer(GL_UNIFORM_BUFFER, (GLuint)saved);
        r->uniforms_dirty = false;
    }
    gl.GenSamplers(1, &r->sampler);
    GLint filter = cvar_game_metadata_sdl2_scale_quality == 1 || cvar_game_metadata_sdl2_scale_quality == 2 ? GL_LINEAR : GL_NEAREST;
    gl.SamplerParameteri(r->sampler, GL_TEXTURE_MIN_FILTER, filter);
    gl.SamplerParameteri(r->sampler, GL_TEXTURE_MAG_FILTER, filter);
    gl.SamplerParameteri(r->sampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.SamplerParameteri(r->sampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.SamplerParameteri(r->sampler, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
    return true;
}

// A new record for the fixed part; a failed build stays in the map marked failed, so the same
// record is not tried (and logged) again every frame.
static shader_record *shader_build(const char *key, const char *spv_path, int32_t stamp, uint32_t textures,
                                   uint32_t uniforms)
{
    shader_record *r = (shader_record *)SDL_calloc(1, sizeof(shader_record));
    if (!r) return nullptr;
    r->key = SDL_strdup(key);
    r->path = SDL_strdup(spv_path ? spv_path : "");
    r->compiled_global_at = stamp;
    r->texture_count = textures;
    r->uniform_count = uniforms;
    r->num_samplers = shader_sampler_count(textures);
    r->uniform_buffer_size = shader_uniform_buffer_size(uniforms);
    if (uniforms) r->uniforms = (uint8_t *)SDL_calloc(1, r->uniform_buffer_size);
    if (textures) r->texture_names = (char **)SDL_calloc(textures, sizeof(char *));
    if (!r->key || !r->path || (uniforms && !r->uniforms) || (textures && !r->texture_names)) {
        shader_record_free(r);
        return nullptr;
    }
    char why[512] = "";
    if (!shader_build_gl(r, why, sizeof why)) {
        // A failed build leaves no GL objects; the record keeps only what the reuse test reads.
        log_warn("Render", "Unable to create shader %s: %s", r->path, why);
        r->failed = true;
        SDL_free(r->uniforms);
        SDL_free(r->texture_names);   // no names were stored yet
        r->uniforms = nullptr;
        r->texture_names = nullptr;
    }
    return r;
}

// ---- reading records ----------------------------------------------------------------------

static void shader_begin(const scene_value *f)
{
    pending = shader_pending{};
    const char *key = f[SCENE_SHADER_target].s ? f[SCENE_SHADER_target].s : "";
    int32_t textures = f[SCENE_SHADER_texture_count].i, uniforms = f[SCENE_SHADER_uniform_count].i;
    bool off = f[SCENE_SHADER_shaders_disabled].i || f[SCENE_SHADER_shader_disabled].i ||
               !f[SCENE_SHADER_compilation_succeeded].i || textures < 0 || uniforms < 0;
    if (off || !cvar_game_metadata_shaders) {
        shader_remove(key);
        return;
    }
    // Without the OpenGL renderer the scene draws without shaders; that was said once at boot.
    if (!shader_renderer_ok) return;
    const char *spv = f[SCENE_SHADER_spv_path].s ? f[SCENE_SHADER_spv_path].s : "";
    int32_t stamp = f[SCENE_SHADER_compiled_at].i;
    shader_record **slot = shader_find_slot(key);
    shader_record *r = *slot;
    bool reuse = r && stamp != -1 && r->compiled_global_at == stamp && r->texture_count == (uint32_t)textures &&
                 r->uniform_count == (uint32_t)uniforms && (*spv || r->failed) && SDL_strcmp(r->path, spv) == 0;
    if (!reuse) {
        shader_remove(key);
        r = shader_build(key, spv, stamp, (uint32_t)textures, (uint32_t)uniforms);
        if (!r) return;
        r->next = shader_map;
        shader_map = r;
    }
    if (r->failed) return;
    pending.record = r;
    pending.textures = (uint32_t)textures;
    pending.uniforms = (uint32_t)uniforms;
}

static void shader_texture_item(const scene_record *rec)
{
    shader_record *r = pending.record;
    int32_t k = rec->item_index;
    if (!r || k < 0 || (uint32_t)k >= r->texture_count) return;
    const char *name = rec->fields[SCENE_SHADER_TEXTURE_name].s ? rec->fields[SCENE_SHADER_TEXTURE_name].s : "";
    if (r->texture_names[k] && SDL_strcmp(r->texture_names[k], name) == 0) return;
    SDL_free(r->texture_names[k]);
    r->texture_names[k] = SDL_strdup(name);
}

static void shader_uniform_item(const scene_record *rec)
{
    shader_record *r = pending.record;
    int32_t k = rec->item_index;
    if (!r || !r->uniforms || k < 0 || (uint32_t)k >= r->uniform_count) return;
    // The value's four bytes go in unchanged: an f32 for type 1, an i32 otherwise.
    int32_t bits = rec->fields[SCENE_SHADER_UNIFORM_value].i;
    if (SDL_memcmp(r->uniforms + 4 * k, &bits, 4) == 0) return;
    SDL_memcpy(r->uniforms + 4 * k, &bits, 4);
    r->uniforms_dirty = true;
}

void render_shader(render_context *ctx, const scene_record *rec)
{
    switch (rec->layout_id) {
    case SCENE_TAG_SHADER: shader_begin(rec->fields); break;
    case SCENE_LAYOUT_SHADER_TEXTURE: shader_texture_item(rec); break;
    case SCENE_LAYOUT_SHADER_UNIFORM: shader_uniform_item(rec); break;
    default: break;
    }
}

// ---- drawing ------------------------------------------------------------------------------
//
// A shaded copy costs little on its own; what costs is switching GL between SDL's state and the
// shader's and back (drivers such as llvmpipe rebuild their draw state at every switch). So
// consecutive copies through the same shader, from the same texture, with the same blend mode
// into the same output are collected and drawn together, one switch for the lot. The scene
// interpreter calls draw_shader_flush before anything else draws.

namespace {

// The GL state a shaded draw changes, as SDL left it.
struct shader_saved_gl {
    GLint program, active_texture, viewport[4], array_buffer, uniform_buffer;
    GLboolean blend;
    GLint src_rgb, dst_rgb, src_alpha, dst_alpha, eq_rgb, eq_alpha;
};

enum {
    SHADER_BATCH_QUADS = 512,
    SHADER_VERTEX_FLOATS = 8,   // position (2), texture coordinate (2), colour (4)
    SHADER_MAX_BOUND = 64,
};

struct shader_batch {
    shader_record *record;     // nullptr: no batch
    SDL_Texture *texture;      // the drawn texture
    SDL_BlendMode mode;
    SDL_Texture *target;       // the output: a render target, or the window (nullptr)
    int out_w, out_h, tw, th;
    SDL_Texture *named[SHADER_MAX_BOUND];   // the record's named textures, looked up first
    uint32_t quads;
    GLfloat vertices[SHADER_BATCH_QUADS * 6 * SHADER_VERTEX_FLOATS];
};

}  // namespace

static shader_batch batch;

static bool batch_record_is(const shader_record *r)
{
    return batch.record == r;
}

// Forgets collected copies whose shader is going: they are not drawn.
static void batch_drop()
{
    batch.record = nullptr;
    batch.quads = 0;
}

static void shader_save_gl(shader_saved_gl *s)
{
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &s->program);
    gl.GetIntegerv(GL_ACTIVE_TEXTURE, &s->active_texture);
    gl.GetIntegerv(GL_VIEWPORT, s->viewport);
    gl.GetIntegerv(GL_ARRAY_BUFFER_BINDING, &s->array_buffer);
    gl.GetIntegerv(GL_UNIFORM_BUFFER_BINDING, &s->uniform_buffer);
    s->blend = gl.IsEnabled(GL_BLEND);
    gl.GetIntegerv(GL_BLEND_SRC_RGB, &s->src_rgb);
    gl.GetIntegerv(GL_BLEND_DST_RGB, &s->dst_rgb);
    gl.GetIntegerv(GL_BLEND_SRC_ALPHA, &s->src_alpha);
    gl.GetIntegerv(GL_BLEND_DST_ALPHA, &s->dst_alpha);
    gl.GetIntegerv(GL_BLEND_EQUATION_RGB, &s->eq_rgb);
    gl.GetIntegerv(GL_BLEND_EQUATION_ALPHA, &s->eq_alpha);
}

static void shader_restore_gl(const shader_saved_gl *s)
{
    gl.UseProgram((GLuint)s->program);
    gl.ActiveTexture((GLenum)s->active_texture);
    gl.Viewport(s->viewport[0], s->viewport[1], s->viewport[2], s->viewport[3]);
    gl.BindBuffer(GL_ARRAY_BUFFER, (GLuint)s->array_buffer);
    gl.BindBuffer(GL_UNIFORM_BUFFER, (GLuint)s->uniform_buffer);
    if (s->blend) gl.Enable(GL_BLEND);
    else gl.Disable(GL_BLEND);
    gl.BlendFuncSeparate((GLenum)s->src_rgb, (GLenum)s->dst_rgb, (GLenum)s->src_alpha, (GLenum)s->dst_alpha);
    gl.BlendEquationSeparate((GLenum)s->eq_rgb, (GLenum)s->eq_alpha);
}

// SDL's blend modes as GL blending; composed modes other than SDL's own blend as "blend".
static void shader_apply_blend(SDL_BlendMode mode)
{
    if (mode == SDL_BLENDMODE_NONE) {
        gl.Disable(GL_BLEND);
        return;
    }
    gl.Enable(GL_BLEND);
    gl.BlendEquationSeparate(GL_FUNC_ADD, GL_FUNC_ADD);
    switch (mode) {
    case SDL_BLENDMODE_ADD: gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE); break;
    case SDL_BLENDMODE_MOD: gl.BlendFuncSeparate(GL_ZERO, GL_SRC_COLOR, GL_ZERO, GL_ONE); break;
    case SDL_BLENDMODE_MUL: gl.BlendFuncSeparate(GL_DST_COLOR, GL_ONE_MINUS_SRC_ALPHA, GL_DST_ALPHA, GL_ONE_MINUS_SRC_ALPHA); break;
    default: gl.BlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA); break;
    }
}

// Binds every texture of the batch: the named ones on units 1..n, then the drawn one on unit 0.
// Loading a texture binds it on the active unit, so nothing is loaded here: the batch looked
// every texture up when it began. Answers the drawn texture's coordinate scale.
static uint32_t shader_bind_textures(render_context *ctx, float *scale_u, float *scale_v)
{
    shader_record *r = batch.record;
    uint32_t count = SDL_min(r->num_samplers, (uint32_t)SHADER_MAX_BOUND);
    for (uint32_t i = count; i-- > 0;) {
        SDL_Texture *t = i == 0 ? batch.texture : batch.named[i];
        gl.ActiveTexture(GL_TEXTURE0 + i);
        float su = 1, sv = 1;
        if (t) SDL_GL_BindTexture(t, &su, &sv);
        gl.BindSampler(i, r->sampler);
        if (i == 0) *scale_u = su, *scale_v = sv;
    }
    return count;
}

static void shader_unbind_textures(uint32_t count)
{
    for (uint32_t i = count; i-- > 0;) {
        SDL_Texture *t = i == 0 ? batch.texture : batch.named[i];
        gl.ActiveTexture(GL_TEXTURE0 + i);
        gl.BindSampler(i, 0);
        if (t) SDL_GL_UnbindTexture(t);
    }
}

void draw_shader_flush(render_context *ctx)
{
    shader_record *r = batch.record;
    if (!r) return;
    if (!batch.quads || !ctx || !ctx->renderer) {
        batch.record = nullptr;
        return;
    }
    SDL_RenderFlush(ctx->renderer);
    shader_saved_gl saved;
    shader_save_gl(&saved);
    float scale_u = 1, scale_v = 1;
    uint32_t bound = shader_bind_textures(ctx, &scale_u, &scale_v);
    gl.UseProgram(r->program);
    if (r->ubo) {
        gl.BindBuffer(GL_UNIFORM_BUFFER, r->ubo);
        if (r->uniforms_dirty) gl.BufferSubData(GL_UNIFORM_BUFFER, 0, r->uniform_buffer_size, r->uniforms);
        r->uniforms_dirty = false;
        gl.BindBufferBase(GL_UNIFORM_BUFFER, 0, r->ubo);
    }
    shader_apply_blend(batch.mode);
    gl.Viewport(0, 0, batch.out_w, batch.out_h);
    uint32_t vertices = batch.quads * 6;
    // Texture coordinates were kept in 0..1 of the texture; SDL's texture may be larger.
    if (scale_u != 1 || scale_v != 1) {
        for (uint32_t v = 0; v < vertices; v++) {
            batch.vertices[v * SHADER_VERTEX_FLOATS + 2] *= scale_u;
            batch.vertices[v * SHADER_VERTEX_FLOATS + 3] *= scale_v;
        }
    }
    const GLsizei stride = SHADER_VERTEX_FLOATS * sizeof(GLfloat);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    gl.EnableVertexAttribArray(SHADER_ATTRIB_POSITION);
    gl.EnableVertexAttribArray(SHADER_ATTRIB_TEXCOORD);
    gl.EnableVertexAttribArray(SHADER_ATTRIB_COLOR);
    gl.VertexAttribPointer(SHADER_ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, stride, batch.vertices);
    gl.VertexAttribPointer(SHADER_ATTRIB_TEXCOORD, 2, GL_FLOAT, GL_FALSE, stride, batch.vertices + 2);
    gl.VertexAttribPointer(SHADER_ATTRIB_COLOR, 4, GL_FLOAT, GL_FALSE, stride, batch.vertices + 4);
    gl.DrawArrays(GL_TRIANGLES, 0, (GLsizei)vertices);
    gl.DisableVertexAttribArray(SHADER_ATTRIB_POSITION);
    gl.DisableVertexAttribArray(SHADER_ATTRIB_TEXCOORD);
    gl.DisableVertexAttribArray(SHADER_ATTRIB_COLOR);
    shader_unbind_textures(bound);
    if (r->ubo) gl.BindBufferBase(GL_UNIFORM_BUFFER, 0, 0);
    shader_restore_gl(&saved);
    batch.record = nullptr;
    batch.quads = 0;
}

// Starts a batch: SDL's own queue is drawn first, and every named texture is looked up (and
// loaded, if it has to be) now, before anything is bound for the shader.
static void shader_begin_batch(render_context *ctx, shader_record *r, SDL_Texture *texture, SDL_BlendMode mode,
                               SDL_Texture *target, int out_w, int out_h, int tw, int th)
{
    SDL_RenderFlush(ctx->renderer);
    batch.record = r;
    batch.texture = texture;
    batch.mode = mode;
    batch.target = target;
    batch.out_w = out_w, batch.out_h = out_h, batch.tw = tw, batch.th = th;
    batch.quads = 0;
    uint32_t count = SDL_min(r->num_samplers, (uint32_t)SHADER_MAX_BOUND);
    for (uint32_t i = 1; i < count; i++) {
        texture_ref ref;
        lookup_texture(ctx, r->texture_names[i - 1] ? r->texture_names[i - 1] : "", &ref);
        batch.named[i] = ref.texture ? ref.texture : ctx->transparent_texture;
    }
}

// Two triangles of the quad, in the output's normalised device coordinates.
static void shader_batch_add(const shader_quad &q, const float color[4])
{
    // Render targets keep their first row at the bottom of GL's space; the window at the top.
    static const int corners[6] = {0, 1, 2, 2, 1, 3};
    GLfloat *out = batch.vertices + batch.quads * 6 * SHADER_VERTEX_FLOATS;
    for (int c : corners) {
        out[0] = 2.0f * q.x[c] / batch.out_w - 1.0f;
        out[1] = batch.target ? 2.0f * q.y[c] / batch.out_h - 1.0f : 1.0f - 2.0f * q.y[c] / batch.out_h;
        out[2] = q.u[c];
        out[3] = q.v[c];
        SDL_memcpy(out + 4, color, 4 * sizeof(float));
        out += SHADER_VERTEX_FLOATS;
    }
    batch.quads++;
}

bool draw_shader_render_copy(render_context *ctx, const char *name, SDL_Texture *texture, const SDL_Rect *src,
                             const SDL_FRect *dst, double angle, const SDL_FPoint *center, SDL_RendererFlip flip)
{
    if (!cvar_game_metadata_shaders || !shader_renderer_ok || !shader_map || !ctx || !ctx->renderer || !texture) return false;
    shader_record *r = *shader_find_slot(name ? name : "");
    if (!r || r->failed || !r->program) return false;
    // The target the quad lands in: a render target, or the window.
    SDL_Texture *target = SDL_GetRenderTarget(ctx->renderer);
    int out_w = 0, out_h = 0;
    if (target) SDL_QueryTexture(target, nullptr, nullptr, &out_w, &out_h);
    else SDL_GetRendererOutputSize(ctx->renderer, &out_w, &out_h);
    int tw = 0, th = 0;
    if (SDL_QueryTexture(texture, nullptr, nullptr, &tw, &th) != 0 || out_w <= 0 || out_h <= 0) return false;
    SDL_BlendMode mode = SDL_BLENDMODE_BLEND;
    SDL_GetTextureBlendMode(texture, &mode);
    bool same = batch.record == r && batch.texture == texture && batch.mode == mode && batch.target == target &&
                batch.out_w == out_w && batch.out_h == out_h && batch.tw == tw && batch.th == th &&
                batch.quads < SHADER_BATCH_QUADS;
    if (!same) {
        draw_shader_flush(ctx);
        shader_begin_batch(ctx, r, texture, mode, target, out_w, out_h, tw, th);
    }
    Uint8 cr = 255, cg = 255, cb = 255, ca = 255;
    SDL_GetTextureColorMod(texture, &cr, &cg, &cb);
    SDL_GetTextureAlphaMod(texture, &ca);
    const float color[4] = {cr / 255.0f, cg / 255.0f, cb / 255.0f, ca / 255.0f};
    shader_batch_add(shader_quad_for_copy(src, tw, th, dst, angle, center, flip), color);
    return true;
}
