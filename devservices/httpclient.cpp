// The HTTP client of games; until it exists there are no requests to drain or stop.
#include "devservices/httpclient.h"

void http_tick() { }
void http_quit() { }
