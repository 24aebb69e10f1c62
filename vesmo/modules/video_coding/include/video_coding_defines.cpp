// The library needs one source of its own until the receive side lands.
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
