// Placeholder until the audio module lands.
#include "audio/sources.h"
bool audio_init() { return true; }
void audio_quit() { }
