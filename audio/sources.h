// Sound sources over OpenAL.
#pragma once

bool audio_init();
void audio_quit();
