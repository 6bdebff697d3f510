// A notice on the window while the simulation cannot draw (a tick that does not return): the last
// frame again, with a red strip across its top holding one line of text.
#pragma once

struct render_context;

// Draws the last frame the game drew, the strip with `text` over it, and presents. Render thread.
void notice_strip_draw(render_context *ctx, const char *text);
