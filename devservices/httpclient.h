// The HTTP client of games.
#pragma once

void http_tick();
void http_quit();
