#include "mervo/modules/sink/mac/nq_mac_opengl_view.h"

#include "mervo/modules/sink/mac/gl/gl_test_main.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace mervo {
namespace {

TEST(NqMacOpenGLViewGLTest, RunsOnAnXServerOfItsOwn) {
  if (!testing::glTestDisplayAvailable()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_NE(std::getenv("DISPLAY"), nullptr);
}

}  // namespace
}  // namespace mervo
