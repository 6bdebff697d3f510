// The scene stream the simulation step is writing.
#include "draw/scene_stream.h"

ThreadStream *current_scene_stream;
