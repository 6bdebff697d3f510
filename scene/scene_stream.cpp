// The scene stream the simulation step is writing.
#include "scene/scene_stream.h"

ThreadStream *current_scene_stream;
