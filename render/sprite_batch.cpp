// Sprite batches on SDL's "opengl" renderer. SDL 2.26 draws every copy as geometry: six
// vertices of 20 bytes per sprite, built one call at a time, then consecutive copies of one
// texture and blend mode as one glDrawArrays from client memory. Here a run of sprites is built
// straight into one array of four vertices per sprite and drawn with one glDrawElements from a
// buffer. SDL first sets the state of a copy of that texture with that blend mode (viewport,
// projection, scissor, blending, the bound texture) by drawing a triangle of no area; the run
// is then drawn with SDL's texture shader written with generic attributes, under SDL's
// projection, and SDL's program is bound again.
#include "render/sprite_batch.h"

#include <cmath>

#include <cstddef>

#include "render/gl_api.h"

enum {
    // Shorter runs go to SDL's own queue: a GL draw of our own costs a few state changes.
    SPRITE_BATCH_MIN_GL = 16,
    // Sprites per GL draw, so that 16-bit indices reach every vertex.
    SPRITE_BATCH_MAX_DRAW = 16384,
};

static SDL_Renderer *batch_renderer;   // the renderer the batch was set up for
static bool batch_gl_ok;
static GLuint batch_vbo, batch_ibo;
static uint32_t batch_ibo_quads;       // sprites the index buffer covers
static uint32_t batch_vbo_quads;       // sprites the vertex buffer holds

static sprite_vertex *batch_vertices;  // four per pending sprite
static uint32_t batch_count, batch_capacity;
static SDL_Texture *batch_texture;     // of the pending sprites; none between runs
static SDL_BlendMode batch_blend;
static bool batch_one_color;           // every pending sprite has the first one's colour
static int batch_tex_w, batch_tex_h;
static float batch_vp_w, batch_vp_h;
static sprite_batch_stats batch_stats;
static bool batch_enabled = true;

// The GL renderer's triangle split of a rectangle (its rect_index_order): corners 0 1 2 3 run
// clockwise from the top left, and the triangles are 0 1 3 and 1 3 2.
static const int quad_order[6] = {0, 1, 3, 1, 3, 2};

// ---- the programs -------------------------------------------------------------------------

enum { ATTRIB_POSITION = 0, ATTRIB_COLOR = 1, ATTRIB_TEXCOORD = 2 };
// Two programs: colour per vertex, and one colour for the whole run (most runs: the rasteriser
// then interpolates two values per pixel instead of six).
enum { PROGRAM_VERTEX_COLOR = 0, PROGRAM_ONE_COLOR = 1, PROGRAM_COUNT = 2 };

struct batch_program_slot {
    GLuint program;
    GLint mvp;
    GLint color;
    bool failed;
};

static batch_program_slot batch_programs[PROGRAM_COUNT];

// SDL's texture shader (gl_ModelViewProjectionMatrix * gl_Vertex, texture times colour) with
// generic attributes in place of the fixed-function ones.
static const char *const batch_vertex_sources[PROGRAM_COUNT] = {
    "#version 120\n"
    "attribute vec2 a_position;\n"
    "attribute vec4 a_color;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "varying vec4 v_color;\n"
    "varying vec2 v_texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = u_mvp * vec4(a_position, 0.0, 1.0);\n"
    "    v_color = a_color;\n"
    "    v_texCoord = a_texcoord;\n"
    "}\n",
    "#version 120\n"
    "attribute vec2 a_position;\n"
    "attribute vec2 a_texcoord;\n"
    "uniform mat4 u_mvp;\n"
    "varying vec2 v_texCoord;\n"
    "void main()\n"
    "{\n"
    "    gl_Position = u_mvp * vec4(a_position, 0.0, 1.0);\n"
    "    v_texCoord = a_texcoord;\n"
    "}\n",
};
static const char *const batch_fragment_sources[PROGRAM_COUNT] = {
    "#version 120\n"
    "varying vec4 v_color;\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D tex0;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(tex0, v_texCoord) * v_color;\n"
    "}\n",
    "#version 120\n"
    "varying vec2 v_texCoord;\n"
    "uniform sampler2D tex0;\n"
    "uniform vec4 u_color;\n"
    "void main()\n"
    "{\n"
    "    gl_FragColor = texture2D(tex0, v_texCoord) * u_color;\n"
    "}\n",
};

// The attributes each program reads, at the locations the draw gives them.
static const gl_api_attrib batch_attribs[PROGRAM_COUNT][3] = {
    {{ATTRIB_POSITION, "a_position"}, {ATTRIB_COLOR, "a_color"}, {ATTRIB_TEXCOORD, "a_texcoord"}},
    {{ATTRIB_POSITION, "a_position"}, {ATTRIB_TEXCOORD, "a_texcoord"}},
};
static const int batch_attrib_counts[PROGRAM_COUNT] = {3, 2};

// The program, built on first use; none when it cannot be built (the run goes to SDL).
static const batch_program_slot *batch_program_get(int which)
{
    batch_program_slot *slot = &batch_programs[which];
    if (slot->program || slot->failed) return slot->program ? slot : nullptr;
    GLuint program = gl_api_build_program(batch_vertex_sources[which], batch_fragment_sources[which], batch_attribs[which],
                                          batch_attrib_counts[which], nullptr, 0);
    if (!program) {
        slot->failed = true;
        return nullptr;
    }
    GLint previous = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &previous);
    gl.UseProgram(program);
    gl.Uniform1i(gl.GetUniformLocation(program, "tex0"), 0);
    gl.UseProgram((GLuint)previous);
    slot->program = program;
    slot->mvp = gl.GetUniformLocation(program, "u_mvp");
    slot->color = gl.GetUniformLocation(program, "u_color");
    return slot;
}

bool sprite_batch_available(SDL_Renderer *renderer)
{
    if (!renderer) return false;
    if (renderer == batch_renderer) return batch_gl_ok;
    sprite_batch_release(nullptr);
    batch_renderer = renderer;
    SDL_RendererInfo info;
    batch_gl_ok = SDL_GetRendererInfo(renderer, &info) == 0 && SDL_strcmp(info.name, "opengl") == 0 &&
                 gl_api_load(GL_API_SPRITE_BATCH);
    return batch_gl_ok;
}

void sprite_batch_release(SDL_Renderer *renderer)
{
    // Deleting needs the renderer's context, which SDL makes current when it flushes.
    if (renderer && renderer == batch_renderer && batch_gl_ok && (batch_vbo || batch_ibo)) {
        SDL_RenderFlush(renderer);
        GLuint buffers[2] = {batch_vbo, batch_ibo};
        gl.DeleteBuffers(2, buffers);
        for (const batch_program_slot &slot : batch_programs)
            if (slot.program) gl.DeleteProgram(slot.program);
    }
    SDL_zeroa(batch_programs);
    batch_renderer = nullptr;
    batch_gl_ok = false;
    batch_vbo = batch_ibo = 0;
    batch_ibo_quads = batch_vbo_quads = 0;
    batch_count = 0;
    batch_texture = nullptr;
}

sprite_batch_stats sprite_batch_get_stats()
{
    return batch_stats;
}

void sprite_batch_set_enabled(bool enabled)
{
    batch_enabled = enabled;
}

// ---- corners ------------------------------------------------------------------------------

static void quad_set(sprite_vertex out[4], const float xy[8], const float uv[8], SDL_Color color)
{
    for (int k = 0; k < 4; k++) out[k] = sprite_vertex{xy[2 * k], xy[2 * k + 1], color, uv[2 * k], uv[2 * k + 1]};
}

// The expressions below are SDL_RenderCopyF's and SDL_RenderCopyExF's (SDL 2.26, geometry
// path), operation for operation: any other rounding could move an edge by a pixel.
bool sprite_batch_quad(int tex_w, int tex_h, const SDL_Rect *src, const SDL_FRect *dst, double angle,
                       const SDL_FPoint *center, SDL_RendererFlip flip, SDL_Color color, float vp_w, float vp_h,
                       sprite_vertex out[4])
{
    SDL_Rect s;
    const SDL_Rect whole = {0, 0, tex_w, tex_h};
    if (!SDL_IntersectRect(src, &whole, &s)) return false;
    const float minu = (float)s.x / (float)tex_w, minv = (float)s.y / (float)tex_h;
    const float maxu = (float)(s.x + s.w) / (float)tex_w, maxv = (float)(s.y + s.h) / (float)tex_h;
    const float uv[8] = {minu, minv, maxu, minv, maxu, maxv, minu, maxv};
    // SDL's test for whole turns, (int)(angle / 360) == angle / 360, without its overflow.
    const double turns = angle / 360;
    if (flip == SDL_FLIP_NONE && std::isfinite(turns) && turns == std::trunc(turns)) {
        const SDL_FRect viewport = {0.0f, 0.0f, vp_w, vp_h};
        if (!SDL_HasIntersectionF(dst, &viewport)) return false;
        const float minx = dst->x, miny = dst->y, maxx = dst->x + dst->w, maxy = dst->y + dst->h;
        const float xy[8] = {minx, miny, maxx, miny, maxx, maxy, minx, maxy};
        quad_set(out, xy, uv, color);
        return true;
    }
    const float radian_angle = (float)((M_PI * angle) / 180.0);
    const float sn = SDL_sinf(radian_angle), cs = SDL_cosf(radian_angle);
    const float centerx = center->x + dst->x, centery = center->y + dst->y;
    float minx, maxx, miny, maxy;
    if (flip & SDL_FLIP_HORIZONTAL) {
        minx = dst->x + dst->w;
        maxx = dst->x;
    } else {
        minx = dst->x;
        maxx = dst->x + dst->w;
    }
    if (flip & SDL_FLIP_VERTICAL) {
        miny = dst->y + dst->h;
        maxy = dst->y;
    } else {
        miny = dst->y;
        maxy = dst->y + dst->h;
    }
    const float s_minx = sn * (minx - centerx), s_miny = sn * (miny - centery);
    const float s_maxx = sn * (maxx - centerx), s_maxy = sn * (maxy - centery);
    const float c_minx = cs * (minx - centerx), c_miny = cs * (miny - centery);
    const float c_maxx = cs * (maxx - centerx), c_maxy = cs * (maxy - centery);
    const float xy[8] = {
        (c_minx - s_miny) + centerx, (s_minx + c_miny) + centery, (c_maxx - s_miny) + centerx, (s_maxx + c_miny) + centery,
        (c_maxx - s_maxy) + centerx, (s_maxx + c_maxy) + centery, (c_minx - s_maxy) + centerx, (s_minx + c_maxy) + centery,
    };
    quad_set(out, xy, uv, color);
    return true;
}

// ---- drawing ------------------------------------------------------------------------------

// A short run, or no GL: SDL queues it as it would queue the copies, and joins it with its
// neighbours of the same texture and blend mode.
static void sprite_batch_draw_sdl(SDL_Renderer *renderer, SDL_Texture *texture, const sprite_vertex *v, uint32_t n)
{
    static int indices[SPRITE_BATCH_MIN_GL * 6];
    if (!indices[1]) {
        for (int i = 0; i < SPRITE_BATCH_MIN_GL * 6; i++) indices[i] = (i / 6) * 4 + quad_order[i % 6];
    }
    const int stride = (int)sizeof(sprite_vertex);
    for (uint32_t done = 0; done < n;) {
        uint32_t part = SDL_min(n - done, (uint32_t)SPRITE_BATCH_MIN_GL);
        const sprite_vertex *first = v + (size_t)done * 4;
        SDL_RenderGeometryRaw(renderer, texture, &first->x, stride, &first->color, stride, &first->u, stride, (int)part * 4,
                              indices, (int)part * 6, 4);
        done += part;
    }
    batch_stats.sdl_sprites += n;
}

// The index buffer of `quads` sprites, made or grown on demand.
static bool sprite_batch_indices(uint32_t quads)
{
    if (!batch_ibo) gl.GenBuffers(1, &batch_ibo);
    if (!batch_ibo) return false;
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, batch_ibo);
    if (batch_ibo_quads >= quads) return true;
    uint32_t want = SDL_max(quads, batch_ibo_quads * 2);
    want = SDL_min(want, (uint32_t)SPRITE_BATCH_MAX_DRAW);
    uint16_t *indices = (uint16_t *)SDL_malloc((size_t)want * 6 * sizeof(uint16_t));
    if (!indices) return batch_ibo_quads >= quads;
    for (uint32_t i = 0; i < want * 6; i++) indices[i] = (uint16_t)((i / 6) * 4 + (uint32_t)quad_order[i % 6]);
    gl.BufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)want * 6 * sizeof(uint16_t), indices, GL_STATIC_DRAW);
    SDL_free(indices);
    batch_ibo_quads = want;
    return true;
}

// SDL's scale factors are applied where SDL applies them: at queueing, to positions, and the
// texture's coordinate scale (1 unless GL lacks non-power-of-two textures) to coordinates.
static void sprite_batch_scale(SDL_Renderer *renderer, sprite_vertex *v, uint32_t n, float texw, float texh)
{
    float sx = 1, sy = 1;
    SDL_RenderGetScale(renderer, &sx, &sy);
    if (sx == 1 && sy == 1 && texw == 1 && texh == 1) return;
    for (uint32_t i = 0; i < n * 4; i++) {
        v[i].x *= sx;
        v[i].y *= sy;
        v[i].u *= texw;
        v[i].v *= texh;
    }
}

// An 8-bit colour component as the GL driver reads it from a vertex (for every value and
// texel, the same pixels as a colour per vertex; the sprite batch test checks).
static float unorm8_to_float(uint8_t c)
{
    return (float)c / 255.0f;
}

static void sprite_batch_draw_gl(SDL_Renderer *renderer, SDL_Texture *texture, sprite_vertex *v, uint32_t n, bool one_color)
{
    // SDL's queued commands come first; then SDL sets the state of a copy of this texture.
    SDL_RenderFlush(renderer);
    float texw = 1, texh = 1;
    SDL_GL_BindTexture(texture, &texw, &texh);
    SDL_GL_UnbindTexture(texture);
    sprite_vertex none[3];
    SDL_zeroa(none);
    const int stride = (int)sizeof(sprite_vertex);
    SDL_RenderGeometryRaw(renderer, texture, &none[0].x, stride, &none[0].color, stride, &none[0].u, stride, 3, nullptr, 0, 0);
    SDL_RenderFlush(renderer);

    if (!batch_vbo) gl.GenBuffers(1, &batch_vbo);
    if (!batch_vbo || !sprite_batch_indices(SDL_min(n, (uint32_t)SPRITE_BATCH_MAX_DRAW))) {
        sprite_batch_draw_sdl(renderer, texture, v, n);
        return;
    }
    // SDL's projection (its modelview stays the identity) becomes the program's.
    GLfloat projection[16], modelview[16];
    gl.GetFloatv(GL_PROJECTION_MATRIX, projection);
    gl.GetFloatv(GL_MODELVIEW_MATRIX, modelview);
    static const GLfloat identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    const batch_program_slot *program = batch_program_get(one_color ? PROGRAM_ONE_COLOR : PROGRAM_VERTEX_COLOR);
    if (SDL_memcmp(modelview, identity, sizeof identity) != 0 || !program) {
        sprite_batch_draw_sdl(renderer, texture, v, n);
        return;
    }
    sprite_batch_scale(renderer, v, n, texw, texh);
    GLint sdl_program = 0;
    gl.GetIntegerv(GL_CURRENT_PROGRAM, &sdl_program);
    gl.UseProgram(program->program);
    gl.UniformMatrix4fv(program->mvp, 1, GL_FALSE, projection);
    if (one_color) {
        const SDL_Color c = v[0].color;
        gl.Uniform4f(program->color, unorm8_to_float(c.r), unorm8_to_float(c.g), unorm8_to_float(c.b), unorm8_to_float(c.a));
    }
    gl.BindBuffer(GL_ARRAY_BUFFER, batch_vbo);
    gl.EnableVertexAttribArray(ATTRIB_POSITION);
    if (!one_color) gl.EnableVertexAttribArray(ATTRIB_COLOR);
    gl.EnableVertexAttribArray(ATTRIB_TEXCOORD);
    for (uint32_t done = 0; done < n;) {
        uint32_t part = SDL_min(n - done, (uint32_t)SPRITE_BATCH_MAX_DRAW);
        // The buffer keeps its storage from frame to frame: storage made anew for every draw
        // is memory the C library hands back to the system and faults in again.
        if (batch_vbo_quads < part) {
            gl.BufferData(GL_ARRAY_BUFFER, (GLsizeiptr)SPRITE_BATCH_MAX_DRAW * 4 * sizeof(sprite_vertex), nullptr, GL_STREAM_DRAW);
            batch_vbo_quads = SPRITE_BATCH_MAX_DRAW;
        }
        gl.BufferSubData(GL_ARRAY_BUFFER, 0, (GLsizeiptr)part * 4 * sizeof(sprite_vertex), v + (size_t)done * 4);
        gl.VertexAttribPointer(ATTRIB_POSITION, 2, GL_FLOAT, GL_FALSE, stride, (const void *)offsetof(sprite_vertex, x));
        if (!one_color)
            gl.VertexAttribPointer(ATTRIB_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, (const void *)offsetof(sprite_vertex, color));
        gl.VertexAttribPointer(ATTRIB_TEXCOORD, 2, GL_FLOAT, GL_FALSE, stride, (const void *)offsetof(sprite_vertex, u));
        gl.DrawElements(GL_TRIANGLES, (GLsizei)part * 6, GL_UNSIGNED_SHORT, nullptr);
        batch_stats.gl_draws++;
        done += part;
    }
    gl.DisableVertexAttribArray(ATTRIB_POSITION);
    gl.DisableVertexAttribArray(ATTRIB_COLOR);
    gl.DisableVertexAttribArray(ATTRIB_TEXCOORD);
    gl.BindBuffer(GL_ARRAY_BUFFER, 0);
    gl.BindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    // SDL records which of its programs is bound.
    gl.UseProgram((GLuint)sdl_program);
}

void sprite_batch_flush(SDL_Renderer *renderer)
{
    uint32_t n = batch_count;
    SDL_Texture *texture = batch_texture;
    batch_count = 0;
    batch_texture = nullptr;
    if (!n || !texture || !renderer) return;
    SDL_SetTextureBlendMode(texture, batch_blend);
    if (n < SPRITE_BATCH_MIN_GL || !batch_gl_ok) sprite_batch_draw_sdl(renderer, texture, batch_vertices, n);
    else sprite_batch_draw_gl(renderer, texture, batch_vertices, n, batch_one_color);
}

// Room for one more sprite; false when memory ran out.
static bool sprite_batch_reserve()
{
    if (batch_count < batch_capacity) return true;
    uint32_t capacity = batch_capacity ? batch_capacity * 2 : 1024;
    sprite_vertex *grown = (sprite_vertex *)SDL_realloc(batch_vertices, (size_t)capacity * 4 * sizeof(sprite_vertex));
    if (!grown) return false;
    batch_vertices = grown;
    batch_capacity = capacity;
    return true;
}

void sprite_batch_add(SDL_Renderer *renderer, SDL_Texture *texture, SDL_BlendMode blend, const SDL_Rect *src,
                      const SDL_FRect *dst, double angle, const SDL_FPoint *center, SDL_RendererFlip flip,
                      SDL_Color color)
{
    if (!renderer || !texture) return;
    if (texture != batch_texture || blend != batch_blend) {
        sprite_batch_flush(renderer);
        if (SDL_QueryTexture(texture, nullptr, nullptr, &batch_tex_w, &batch_tex_h) != 0) return;
        // SDL drops unrotated copies that miss the viewport (which only spares work: they
        // would not show).
        SDL_Rect viewport;
        SDL_RenderGetViewport(renderer, &viewport);
        batch_vp_w = (float)viewport.w;
        batch_vp_h = (float)viewport.h;
        batch_texture = texture;
        batch_blend = blend;
    }
    if (!batch_enabled || !sprite_batch_reserve()) {
        // Switched off, or out of memory: what is pending, then this sprite, through SDL.
        sprite_batch_flush(renderer);
        SDL_SetTextureBlendMode(texture, blend);
        SDL_SetTextureColorMod(texture, color.r, color.g, color.b);
        SDL_SetTextureAlphaMod(texture, color.a);
        SDL_RenderCopyExF(renderer, texture, src, dst, angle, center, flip);
        return;
    }
    sprite_vertex *quad = batch_vertices + (size_t)batch_count * 4;
    if (!sprite_batch_quad(batch_tex_w, batch_tex_h, src, dst, angle, center, flip, color, batch_vp_w, batch_vp_h, quad))
        return;
    if (batch_count == 0) batch_one_color = true;
    else if (batch_one_color) batch_one_color = SDL_memcmp(&color, &batch_vertices[0].color, sizeof color) == 0;
    batch_count++;
    batch_stats.sprites++;
}

void sprite_batch_set_scale_mode(SDL_Renderer *renderer, SDL_Texture *texture, SDL_ScaleMode mode)
{
    SDL_ScaleMode current;
    if (!texture || (SDL_GetTextureScaleMode(texture, &current) == 0 && current == mode)) return;
    // Pending sprites and SDL's queued copies keep the mode they were queued with.
    sprite_batch_flush(renderer);
    SDL_RenderFlush(renderer);
    SDL_SetTextureScaleMode(texture, mode);
    // SDL's GL renderer binds the texture to set its mode without telling its own record of
    // the bound texture; unbinding through SDL clears that record.
    if (batch_gl_ok) SDL_GL_UnbindTexture(texture);
}
