// Every module's natives, installed into a fresh interpreter at each boot from one table.
#pragma once
#include <mruby.h>

struct game;
struct render_context;

// Installs the natives of every module in the order the runtime was written against, for the
// game g (may be null: no runtime class, nothing bound) over game_dir and base_dir, with the
// render context ctx (may be null: no window). An exception a row leaves pending is reported
// through the log under the row's name and cleared.
void natives_install(game *g, const char *game_dir, const char *base_dir, mrb_state *mrb, render_context *ctx);
