#pragma once

namespace testsupport {
class XvfbDisplay;
}

// The display the window checks run on: an Xvfb of the binary's own with
// openbox, Qt on it through xcb. Null when Xvfb, openbox or the X tools are
// missing; the checks then skip.
testsupport::XvfbDisplay* windowTestDisplay();

// Runs Qt's events and the main queue for `ms` milliseconds.
void runFor(int ms);
