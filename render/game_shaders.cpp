// Custom shaders arrive with the shader work; until then there is nothing to prepare or release.
#include "render/game_shaders.h"

void draw_shader_init(render_context *ctx) { }
void draw_shader_quit() { }
