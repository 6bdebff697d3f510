// The development HTTP server is started by the runtime; until it exists there is nothing to poll.
#include "devservices/httpserver.h"

void httpserver_tick(mrb_state *mrb, mrb_value runtime) { }
void httpserver_quit() { }
