#include "tests/support/xvfb_display.h"

#include "tests/support/program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace testsupport {
namespace {

std::string findXvfb() {
  const std::string found = findOnPath("Xvfb");
  if (!found.empty()) return found;
  return access("/usr/bin/Xvfb", X_OK) == 0 ? "/usr/bin/Xvfb" : std::string();
}

bool acceptsConnections(int number) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "/tmp/.X11-unix/X%d", number);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

void stopChild(pid_t pid) {
  kill(pid, SIGTERM);
  for (int i = 0; i < XvfbDisplay::kReadyRounds; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(XvfbDisplay::kReadyPauseMs));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

bool XvfbDisplay::installed() { return !findXvfb().empty(); }

XvfbDisplay::XvfbDisplay(const std::string& screen) {
  const std::string xvfb = findXvfb();
  if (xvfb.empty()) return;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("Xvfb: no pipe");
  char logTemplate[] = "/tmp/corandel-xvfb-XXXXXX";
  const int logFd = mkstemp(logTemplate);
  const std::string logPath = logTemplate;
  const std::string fdText = std::to_string(ready[1]);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("Xvfb: fork failed");
  if (pid == 0) {
    // The write end must survive exec: it is how the server names its display.
    fcntl(ready[1], F_SETFD, 0);
    if (logFd >= 0) {
      dup2(logFd, STDOUT_FILENO);
      dup2(logFd, STDERR_FILENO);
    }
    execl(xvfb.c_str(), "Xvfb", "-displayfd", fdText.c_str(), "-nolisten", "tcp", "-ac", "-noreset", "-screen", "0",
          screen.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  close(ready[1]);
  if (logFd >= 0) close(logFd);

  std::string number;
  bool done = false;
  for (int round = 0; round < kReadyRounds && !done; ++round) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, kReadyPauseMs) <= 0) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) break;
      continue;
    }
    char buffer[16];
    const ssize_t n = read(ready[0], buffer, sizeof(buffer));
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] == '\n') done = true;
      else number.push_back(buffer[i]);
    }
  }
  close(ready[0]);
  bool up = done && !number.empty();
  if (up) {
    up = false;
    for (int round = 0; round < kReadyRounds && !up; ++round) {
      up = acceptsConnections(std::atoi(number.c_str()));
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
    }
  }
  if (!up) {
    std::ifstream in(logPath);
    std::stringstream log;
    log << in.rdbuf();
    std::filesystem::remove(logPath);
    stopChild(pid);
    throw std::runtime_error("Xvfb did not come up: " + log.str());
  }
  std::filesystem::remove(logPath);
  pid_ = pid;
  display_ = ":" + number;
  if (const char* old = std::getenv("DISPLAY")) {
    hadDisplay_ = true;
    savedDisplay_ = old;
  }
  setenv("DISPLAY", display_.c_str(), 1);
}

XvfbDisplay::~XvfbDisplay() {
  if (pid_ <= 0) return;
  stopChild(pid_);
  if (hadDisplay_) setenv("DISPLAY", savedDisplay_.c_str(), 1);
  else unsetenv("DISPLAY");
}

}  // namespace testsupport
