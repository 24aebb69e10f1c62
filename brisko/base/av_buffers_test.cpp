#include "brisko/base/av_buffers.h"

#include <gtest/gtest.h>

namespace brisko {
namespace {

TEST(AVAudioBufferTest, CapacityIsTheDurationInBytes) {
  AVAudioBuffer buffer(48000, 2, 100, "rtmp://x");
  EXPECT_EQ(buffer.Capacity(), 19200);
}

}  // namespace
}  // namespace brisko
