/*
 * Lists the process's threads through /proc and polls that list, so a test can wait for a named
 * thread to appear or go.
 */
#include "vesmo/testing/thread_names.h"

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

namespace vesmo {
namespace test {

std::vector<std::string> TaskNames() {
  std::vector<std::string> names;
  const std::string task = "/proc/self/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(task.c_str()), closedir);
  if (!dir) return names;
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(task + "/" + entry->d_name + "/comm");
    std::string name;
    // If the thread ended after it was listed, the read fails and an empty name is added.
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

bool HasThreadNow(const std::string& name) {
  for (const auto& n : TaskNames())
    if (n == name) return true;
  return false;
}

bool WaitForThreadState(const std::string& name, bool present) {
  // 500 tries with 10 ms sleeps bound the wait at about five seconds.
  for (int i = 0; i < 500; ++i) {
    if (HasThreadNow(name) == present) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace test
}  // namespace vesmo
