// Walks the runtime's render passes and encodes them into the current scene stream.
#pragma once

void draw_build_scene();
