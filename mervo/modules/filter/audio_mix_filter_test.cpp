#include "mervo/modules/filter/audio_mix_filter.h"

#include <gtest/gtest.h>
