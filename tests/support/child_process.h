#pragma once

// What the black-box tests need to run a child program: a private
// environment, output to a file, reaping, and bounded polls.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace blackbox {

// Only against a hang, never a measured duration.
constexpr auto kBound = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(20);

std::string readFile(const std::filesystem::path& path);

// Every flow-log text file of a client run under the data folder, in name order.
std::string readFlowLog(const std::filesystem::path& dataFolder);

// The test's environment without what a child gets set for itself
// (XDG folders, HOME, the Qt platform, CORANDEL_ settings, PYTHON variables).
std::vector<std::string> inheritedEnvironment();

// What a meeting client started as the host starts it gets set for itself:
// its display on the X platform, its own folders under `folder` (config,
// data, cache, home; the folder itself as the runtime folder), the network
// taken as reachable and the host link on the loopback port.
std::vector<std::string> clientEnvironment(const std::filesystem::path& folder, const std::string& display,
                                           int hostLinkPort);

// Starts the program with stdin from the descriptor (or /dev/null when
// negative) and stdout and stderr into the file; throws when it cannot.
pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                   int stdinFd, const std::filesystem::path& output);

// A child process; SIGKILLed and reaped on destruction unless it has ended.
class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  ~Child() { kill(); }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  // True once the process has ended (its status is then kept).
  bool reap();
  void kill();
  pid_t pid() const { return pid_; }
  std::optional<int> status() const { return status_; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

template <typename Done>
bool pollUntil(Done done, std::chrono::steady_clock::duration bound = kBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

}  // namespace blackbox
