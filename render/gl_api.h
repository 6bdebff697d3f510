// The OpenGL calls the engine makes itself inside SDL's "opengl" renderer (the sprite batch and
// game shaders): one table of entry points looked up through SDL_GL_GetProcAddress, and the
// program builder both use.
#pragma once
#include <cstddef>
#include <SDL.h>
#include <SDL_opengl.h>

// Who calls an entry point; a load answers whether everything its caller needs was found.
enum {
    GL_API_SPRITE_BATCH = 1,
    GL_API_GAME_SHADERS = 2,
};

// X(type, name, users) for every entry point, named as GL names it less its "gl".
#define GL_API_ENTRIES(X)                                                                             \
    X(PFNGLGENBUFFERSPROC, GenBuffers, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                     \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)               \
    X(PFNGLBINDBUFFERPROC, BindBuffer, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                     \
    X(PFNGLBUFFERDATAPROC, BufferData, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                     \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)               \
    X(PFNGLBINDBUFFERBASEPROC, BindBufferBase, GL_API_GAME_SHADERS)                                   \
    X(PFNGLCREATESHADERPROC, CreateShader, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                 \
    X(PFNGLSHADERSOURCEPROC, ShaderSource, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                 \
    X(PFNGLCOMPILESHADERPROC, CompileShader, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)               \
    X(PFNGLGETSHADERIVPROC, GetShaderiv, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                   \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog, GL_API_GAME_SHADERS)                               \
    X(PFNGLDELETESHADERPROC, DeleteShader, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                 \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)               \
    X(PFNGLATTACHSHADERPROC, AttachShader, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                 \
    X(PFNGLBINDATTRIBLOCATIONPROC, BindAttribLocation, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)     \
    X(PFNGLLINKPROGRAMPROC, LinkProgram, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                   \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                 \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog, GL_API_GAME_SHADERS)                             \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)               \
    X(PFNGLUSEPROGRAMPROC, UseProgram, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                     \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation, GL_API_SPRITE_BATCH)                           \
    X(PFNGLUNIFORMMATRIX4FVPROC, UniformMatrix4fv, GL_API_SPRITE_BATCH)                               \
    X(PFNGLUNIFORM1IPROC, Uniform1i, GL_API_SPRITE_BATCH)                                             \
    X(PFNGLUNIFORM4FPROC, Uniform4f, GL_API_SPRITE_BATCH)                                             \
    X(PFNGLGETACTIVEUNIFORMBLOCKIVPROC, GetActiveUniformBlockiv, GL_API_GAME_SHADERS)                 \
    X(PFNGLGENSAMPLERSPROC, GenSamplers, GL_API_GAME_SHADERS)                                         \
    X(PFNGLSAMPLERPARAMETERIPROC, SamplerParameteri, GL_API_GAME_SHADERS)                             \
    X(PFNGLBINDSAMPLERPROC, BindSampler, GL_API_GAME_SHADERS)                                         \
    X(PFNGLDELETESAMPLERSPROC, DeleteSamplers, GL_API_GAME_SHADERS)                                   \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture, GL_API_GAME_SHADERS)                                     \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)   \
    X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, DisableVertexAttribArray, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)   \
    X(PFNGLBLENDFUNCSEPARATEPROC, BlendFuncSeparate, GL_API_GAME_SHADERS)                             \
    X(PFNGLBLENDEQUATIONSEPARATEPROC, BlendEquationSeparate, GL_API_GAME_SHADERS)                     \
    X(gl_api_get_integerv_fn, GetIntegerv, GL_API_SPRITE_BATCH | GL_API_GAME_SHADERS)                 \
    X(gl_api_get_floatv_fn, GetFloatv, GL_API_SPRITE_BATCH)                                           \
    X(gl_api_is_enabled_fn, IsEnabled, GL_API_GAME_SHADERS)                                           \
    X(gl_api_enable_fn, Enable, GL_API_GAME_SHADERS)                                                  \
    X(gl_api_enable_fn, Disable, GL_API_GAME_SHADERS)                                                 \
    X(gl_api_viewport_fn, Viewport, GL_API_GAME_SHADERS)                                              \
    X(gl_api_draw_arrays_fn, DrawArrays, GL_API_GAME_SHADERS)                                         \
    X(gl_api_draw_elements_fn, DrawElements, GL_API_SPRITE_BATCH)

// OpenGL 1.1's entry points, which the extension header gives no pointer types.
typedef void(APIENTRY *gl_api_get_integerv_fn)(GLenum, GLint *);
typedef void(APIENTRY *gl_api_get_floatv_fn)(GLenum, GLfloat *);
typedef GLboolean(APIENTRY *gl_api_is_enabled_fn)(GLenum);
typedef void(APIENTRY *gl_api_enable_fn)(GLenum);
typedef void(APIENTRY *gl_api_viewport_fn)(GLint, GLint, GLsizei, GLsizei);
typedef void(APIENTRY *gl_api_draw_arrays_fn)(GLenum, GLint, GLsizei);
typedef void(APIENTRY *gl_api_draw_elements_fn)(GLenum, GLsizei, GLenum, const void *);

struct gl_api {
#define GL_API_FIELD(type, name, users) type name;
    GL_API_ENTRIES(GL_API_FIELD)
#undef GL_API_FIELD
};

// The table. An entry may be called once a load for its user answered true.
extern gl_api gl;

// Looks every entry point up in the GL library SDL has loaded (a renderer on "opengl"); true
// when each entry that `users` (GL_API_* bits) call was found.
bool gl_api_load(unsigned users);

// A vertex attribute bound to a location before linking.
struct gl_api_attrib {
    GLuint location;
    const char *name;
};

// Compiles the two stages and links them, the attributes bound first. The program, or 0; then,
// when why_size > 0, why holds the driver's log of the stage or link that failed (or what
// could not be created).
GLuint gl_api_build_program(const char *vertex_source, const char *fragment_source, const gl_api_attrib *attribs,
                            int attrib_count, char *why, size_t why_size);
