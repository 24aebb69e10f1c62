#pragma once

#include <string>
#include <vector>

namespace vesmo {
namespace test {

// The names of this process's threads, as Linux cuts them.
std::vector<std::string> TaskNames();

bool HasThreadNow(const std::string& name);

// A new thread names itself once it runs and a stopped one leaves the task
// list once joined: true once the thread is there (present) or gone (not
// present), false when the bound ran out first, so a wrong state still ends
// the test. Waiting for a thread that is gone to be there waits out the bound.
bool WaitForThreadState(const std::string& name, bool present);

}  // namespace test
}  // namespace vesmo
