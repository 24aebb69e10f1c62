#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::ui {

// A running program of this user, as the workspace lists it. A program is
// known by its identifier: the file name of its executable, so two copies
// of one program (and the same program run twice) share it.
struct RunningApplication {
  pid_t processIdentifier = 0;
  std::string bundleIdentifier;
  // The process's name as the system shows it.
  std::string localizedName;
  // The start of the process, described in the system locale.
  std::string launchDate;
  // This process while one of its windows has the focus; never another one.
  bool active = false;
  std::string executablePath;
  // The folder of the executable.
  std::string bundlePath;
};

// Every process whose executable can be read (this user's), in process id order.
std::vector<RunningApplication> runningApplications();
// This process.
RunningApplication currentApplication();

}  // namespace platform::ui
