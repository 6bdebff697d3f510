// The one definition of the Ogg Vorbis decoder.
#include <stb/stb_vorbis.h>
