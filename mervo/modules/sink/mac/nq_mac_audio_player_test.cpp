#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

#include <gtest/gtest.h>
