#pragma once

// Test support: counts this process's threads by their system name, to see a
// source's own loop thread come and go.

#include <dirent.h>

#include <cstddef>
#include <fstream>
#include <string>

namespace mervo {
namespace testing {

inline size_t threadsNamed(const std::string& name) {
  size_t count = 0;
  DIR* tasks = ::opendir("/proc/self/task");
  if (tasks == nullptr) return 0;
  while (const dirent* entry = ::readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  ::closedir(tasks);
  return count;
}

}  // namespace testing
}  // namespace mervo
