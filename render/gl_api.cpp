// One table of the GL entry points the engine calls itself, and the program builder. The
// sprite batch loads the table when it meets a new renderer; game shaders load it again at
// every boot, because the GL library may have been unloaded and loaded since.
#include "render/gl_api.h"

gl_api gl;

// A boot after the first runs on the simulation thread while the render thread draws through
// the table: an address that did not change is not written again, so that loading the same
// library twice touches nothing another thread reads.
template <typename T>
static bool gl_api_lookup(T *slot, const char *name)
{
    T found = (T)SDL_GL_GetProcAddress(name);
    if (*slot != found) *slot = found;
    return found != nullptr;
}

bool gl_api_load(unsigned users)
{
    bool ok = true;
#define GL_API_LOAD(type, name, needed_by) \
    if (!gl_api_lookup(&gl.name, "gl" #name) && ((needed_by) & users)) ok = false;
    GL_API_ENTRIES(GL_API_LOAD)
#undef GL_API_LOAD
    return ok;
}

static void gl_api_why(char *why, size_t why_size, const char *text)
{
    if (why_size) SDL_strlcpy(why, text, why_size);
}

// One stage, compiled; 0 with the driver's log in why when it does not compile.
static GLuint gl_api_compile(GLenum stage, const char *source, char *why, size_t why_size)
{
    GLuint shader = gl.CreateShader(stage);
    if (!shader) {
        gl_api_why(why, why_size, "glCreateShader failed");
        return 0;
    }
    gl.ShaderSource(shader, 1, &source, nullptr);
    gl.CompileShader(shader);
    GLint ok = 0;
    gl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok) return shader;
    if (why_size) {
        GLsizei n = 0;
        gl.GetShaderInfoLog(shader, (GLsizei)why_size, &n, why);
    }
    gl.DeleteShader(shader);
    return 0;
}

GLuint gl_api_build_program(const char *vertex_source, const char *fragment_source, const gl_api_attrib *attribs,
                            int attrib_count, char *why, size_t why_size)
{
    GLuint vs = gl_api_compile(GL_VERTEX_SHADER, vertex_source, why, why_size);
    if (!vs) return 0;
    GLuint fs = gl_api_compile(GL_FRAGMENT_SHADER, fragment_source, why, why_size);
    GLuint program = fs ? gl.CreateProgram() : 0;
    if (fs && !program) gl_api_why(why, why_size, "glCreateProgram failed");
    if (program) {
        gl.AttachShader(program, vs);
        gl.AttachShader(program, fs);
        for (int i = 0; i < attrib_count; i++) gl.BindAttribLocation(program, attribs[i].location, attribs[i].name);
        gl.LinkProgram(program);
    }
    // The program keeps its stages for as long as it lives.
    gl.DeleteShader(vs);
    if (fs) gl.DeleteShader(fs);
    if (!program) return 0;
    GLint linked = 0;
    gl.GetProgramiv(program, GL_LINK_STATUS, &linked);
    if (linked) return program;
    if (why_size) {
        GLsizei n = 0;
        gl.GetProgramInfoLog(program, (GLsizei)why_size, &n, why);
    }
    gl.DeleteProgram(program);
    return 0;
}
