// Custom fragment shaders of games.
#pragma once
#include "render/render_context.h"

void draw_shader_init(render_context *ctx);
void draw_shader_quit();
