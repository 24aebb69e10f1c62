#include "tests/support/xvfb_display.h"

namespace testsupport {

XvfbDisplay::XvfbDisplay(const std::string&) {}
XvfbDisplay::~XvfbDisplay() = default;
bool XvfbDisplay::installed() { return false; }

}  // namespace testsupport
