#include "mervo/modules/sink/mac/nq_mac_opengl_renderer.h"

#include <gtest/gtest.h>

namespace mervo {
namespace {

TEST(NqMacOpenGLRendererTest, StartsWithTheDefaultCapacitySizeAndColourSpace) {
  NqMacOpenGLRenderer renderer;
  EXPECT_EQ(renderer.length(), 7372800);
  EXPECT_EQ(renderer.viewWidth(), 640);
  EXPECT_EQ(renderer.viewHeight(), 360);
  EXPECT_EQ(renderer.colorSpace(), 3);
  EXPECT_TRUE(renderer.refreshShader());
  EXPECT_EQ(renderer.reshapeCount(), 0);
}

}  // namespace
}  // namespace mervo
