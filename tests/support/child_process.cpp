/*
 * Prepares environments for child programs, starts them with their output in a file and collects
 * their exit status. The pid from spawnProcess can be handed to a Child, whose reap and kill share
 * the stored status: once that is set, neither of them touches the pid again.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace blackbox {

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string readFlowLog(const std::filesystem::path& dataFolder) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // With the error code passed, a missing Logs folder gives an empty range and so an empty text,
  // not an exception.
  for (const auto& entry : std::filesystem::directory_iterator(dataFolder / "Logs", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("WdSDKLogFlow-", 0) == 0 && entry.path().extension() != ".zip") files.push_back(entry.path());
  }
  // Directory iteration has no defined order.
  std::sort(files.begin(), files.end());
  std::string text;
  for (const auto& file : files) text += readFile(file);
  return text;
}

std::vector<std::string> clientEnvironment(const std::filesystem::path& folder, const std::string& display,
                                           int hostLinkPort) {
  return {"DISPLAY=" + display,
          "QT_QPA_PLATFORM=xcb",
          "XDG_CONFIG_HOME=" + (folder / "config").string(),
          "XDG_DATA_HOME=" + (folder / "data").string(),
          "XDG_CACHE_HOME=" + (folder / "cache").string(),
          "XDG_RUNTIME_DIR=" + folder.string(),
          "HOME=" + (folder / "home").string(),
          "CORANDEL_ASSUME_NETWORK=1",
          "CORANDEL_HOST_LINK_URL=ws://localhost:" + std::to_string(hostLinkPort)};
}

std::vector<std::string> inheritedEnvironment() {
  std::vector<std::string> env;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool overridden = false;
    // Prefixes ending in "=" drop exactly one variable, the others a whole family: "HOME=" leaves
    // a HOMEPAGE entry alone, while "XDG_" drops every XDG variable.
    for (const char* prefix : {"XDG_", "HOME=", "QT_QPA_PLATFORM=", "CORANDEL_", "PYTHON"}) {
      overridden = overridden || text.rfind(prefix, 0) == 0;
    }
    if (!overridden) env.push_back(text);
  }
  return env;
}

pid_t spawnProcess(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                   int stdinFd, const std::filesystem::path& output) {
  // The program is its own argv[0]. The list must be complete before pointers into it are taken,
  // because growing it could move the strings.
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> envCopy = env;
  std::vector<char*> envp;
  for (auto& entry : envCopy) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdinFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdinFd, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // File actions run in the order they were added, so stdout is already the file here. Sharing one
  // open file gives both streams one offset, and neither overwrites the other.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  // posix_spawn does no PATH search, so the program must be given as a path. It returns the error
  // number rather than setting errno.
  const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) throw std::runtime_error("cannot start " + program + ": " + std::strerror(error));
  return pid;
}

// Never blocks: WNOHANG makes waitpid return 0 while the child runs. A Child without a process
// counts as ended.
bool Child::reap() {
  if (status_ || pid_ < 0) return true;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
  status_ = status;
  return true;
}

void Child::kill() {
  // Reaping first means the signal goes only to a child not yet waited for, whose pid the system
  // cannot have given to another process.
  if (reap()) return;
  ::kill(pid_, SIGKILL);
  // This wait blocks, so no zombie is left behind once SIGKILL has taken effect.
  int status = 0;
  ::waitpid(pid_, &status, 0);
  status_ = status;
}

}  // namespace blackbox
