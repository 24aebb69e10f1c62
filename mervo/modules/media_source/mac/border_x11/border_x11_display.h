#pragma once

#include "tests/support/xvfb_display.h"

namespace mervo::bordertest {

inline constexpr const char* kScreenSize = "1920x1080x24";

// The suite's Xvfb with openbox, started by the main before Qt; none when
// Xvfb or openbox is missing.
testsupport::XvfbDisplay* display();

}  // namespace mervo::bordertest
