// The scene stream the simulation step is writing (null between steps): the builder and the
// draw natives append to it.
#pragma once
#include "scene/threadstream.h"

extern ThreadStream *current_scene_stream;
