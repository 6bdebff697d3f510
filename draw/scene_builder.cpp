// The scene builder: encodes the runtime's render passes into the current scene stream.
// Until the draw natives exist a scene carries only its header.
#include "draw/scene_builder.h"

void draw_build_scene() { }
