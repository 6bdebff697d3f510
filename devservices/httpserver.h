// The embedded development HTTP server.
#pragma once
#include <mruby.h>

void httpserver_tick(mrb_state *mrb, mrb_value runtime);
void httpserver_quit();
