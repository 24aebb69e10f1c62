#pragma once

namespace mervo::testing {

// True when the binary runs on an X server of its own (Xvfb started by main);
// false only when Xvfb is missing, and the tests then skip.
bool glTestDisplayAvailable();

}  // namespace mervo::testing
