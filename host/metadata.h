// Game metadata: the game_metadata.* cvars and metadata/game_metadata.txt.
#pragma once
#include <cstdint>
#include "host/metadata_values.h"

bool register_metadata_cvars();
bool load_metadata(const char *path);

// The aspect_size ladder: snaps a size down for the given aspect mode (0 = 16:9, else 1:1).
int32_t metadata_snap_aspect_size(int32_t aspect_mode, int32_t aspect_size);
