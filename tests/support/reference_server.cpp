/*
 * Runs a Python server script as a child process and talks to it over loopback HTTP. Starting
 * creates a temporary directory, spawns the interpreter with its output sent to log files there,
 * then polls until the child writes its port number or exits. The resulting object owns the
 * process, the write end of its stdin pipe and the directory. Control requests go through one
 * helper that insists on status 200 and a JSON reply. Stopping and killing both reap the child and
 * set the pid to -1, so whichever runs later does nothing.
 */
#include "tests/support/reference_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/loopback_http.h"

extern char** environ;

namespace testsupport {
namespace {

constexpr const char* kServerPython = "/usr/bin/python3";
constexpr const char* kServersDir = CORANDEL_SOURCE_DIR "/tools/servers/";
constexpr const char* kControlPrefix = "/__control/";
constexpr auto kServerPollInterval = std::chrono::milliseconds(10);

// A file that can't be opened gives an empty string, not an error; the start loop relies on this
// while the port file doesn't exist yet.
std::string readServerFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads errno, so call it straight after the failing call, before anything else can overwrite it.
std::runtime_error serverSystemError(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

std::filesystem::path makeWorkDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corandel-server-XXXXXX").string();
  // mkdtemp replaces the X's in the buffer itself, so afterwards pattern holds the real directory
  // name.
  if (::mkdtemp(pattern.data()) == nullptr) throw serverSystemError("mkdtemp");
  return pattern;
}

// Reaps the child if it has exited; returns true then.
bool reaped(pid_t pid, int* status) { return ::waitpid(pid, status, WNOHANG) == pid; }

void killAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  int status = 0;
  // A signal can interrupt the wait, so EINTR retries; any other error, such as no such child,
  // ends the loop.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Takes the raw waitpid status, not an exit code: a child that calls exit(3) gives "exited with
// status 3", one ended by SIGKILL "killed by signal 9".
std::string describeExit(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

}  // namespace

std::unique_ptr<ReferenceServer> ReferenceServer::start(const std::string& script,
                                                        const std::vector<std::string>& extraArgs,
                                                        const std::string& interpreter) {
  const std::string python = interpreter.empty() ? std::string(kServerPython) : interpreter;
  const std::filesystem::path workDir = makeWorkDir();
  const std::string portFile = (workDir / "port").string();
  const std::string stdoutFile = (workDir / "stdout.log").string();
  const std::string stderrFile = (workDir / "stderr.log").string();
  const std::string scriptPath = std::string(kServersDir) + script;

  // -B: no bytecode files in the source tree; -E -s: ignore PYTHON* variables and
  // the user's site packages, so only Debian's modules are used.
  std::vector<std::string> args = {python, "-B", "-E", "-s", scriptPath, "--port", "0", "--port-file", portFile};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  std::vector<char*> argv;
  // These pointers refer to the strings inside args, so args must not change or go away before the
  // spawn.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipeFds[2];
  // Close-on-exec keeps the write end out of the child. If the child held a copy, its stdin would
  // never reach end of file when this process closes or dies. The dup2 below gives it a stdin
  // without that flag.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw serverSystemError("pipe2");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  const int spawnError = ::posix_spawn(&pid, python.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  // posix_spawn returns its error number instead of setting errno, hence strerror on the result
  // here.
  if (spawnError != 0) {
    ::close(pipeFds[1]);
    std::filesystem::remove_all(workDir);
    throw std::runtime_error("cannot start " + python + ": " + std::strerror(spawnError));
  }

  // Reads stderr before deleting the directory that holds it. It doesn't touch the process, so the
  // child must already be reaped when this is called.
  auto fail = [&](const std::string& why) {
    std::string message = script + " did not come up: " + why + "\n--- stderr ---\n" + readServerFile(stderrFile);
    ::close(pipeFds[1]);
    std::filesystem::remove_all(workDir);
    return std::runtime_error(message);
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    int status = 0;
    // Checked on each round, so a script that dies at once is reported with its exit status
    // instead of after the full timeout.
    if (reaped(pid, &status)) throw fail("the server " + describeExit(status));
    // The server renames a complete file into place, so any content is the whole number.
    const std::string content = readServerFile(portFile);
    if (!content.empty()) {
      const int port = std::atoi(content.c_str());
      // atoi gives 0 for text that doesn't start with a number, so this also catches non-numeric
      // content.
      if (port <= 0) {
        killAndReap(pid);
        throw fail("bad port file content \"" + content + "\"");
      }
      // The constructor is private, which rules out make_unique. From here the object is
      // responsible for the process, the pipe and the directory.
      return std::unique_ptr<ReferenceServer>(new ReferenceServer(pid, pipeFds[1], port, workDir));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      killAndReap(pid);
      throw fail("no port file within " + std::to_string(kStartTimeoutMs) + " ms");
    }
    std::this_thread::sleep_for(kServerPollInterval);
  }
}

ReferenceServer::ReferenceServer(pid_t pid, int stdinPipe, int port, std::filesystem::path workDir)
    : pid_(pid), stdinPipe_(stdinPipe), port_(port), workDir_(std::move(workDir)) {}

ReferenceServer::~ReferenceServer() {
  // The child has to be gone before its directory is removed, since its log files are there. The
  // error_code overload reports filesystem errors without throwing from the destructor.
  stop();
  std::error_code ignored;
  std::filesystem::remove_all(workDir_, ignored);
}

void ReferenceServer::stop() {
  // Besides making a second call harmless, this keeps -1 away from kill(), where it would signal
  // every process the user may signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
  int status = 0;
  while (!reaped(pid_, &status)) {
    // SIGTERM gets kStopTimeoutMs to work; after that SIGKILL ends the child, so the destructor
    // can't wait on a server that ignores the request.
    if (std::chrono::steady_clock::now() > deadline) {
      killAndReap(pid_);
      break;
    }
    std::this_thread::sleep_for(kServerPollInterval);
  }
  ::close(stdinPipe_);
  pid_ = -1;
}

int ReferenceServer::port() const { return port_; }

std::string ReferenceServer::baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }

nlohmann::json ReferenceServer::requests() { return control("GET", "requests"); }

void ReferenceServer::script(const nlohmann::json& rule) { control("POST", "script", rule.dump()); }

void ReferenceServer::reset() { control("POST", "reset"); }

// Still works after kill(), because the log stays until the destructor removes the directory.
std::string ReferenceServer::stderrText() const { return readServerFile(workDir_ / "stderr.log"); }

nlohmann::json ReferenceServer::call(const std::string& method, const std::string& action,
                                     const nlohmann::json& body) {
  // Dumping a null value would send the text "null", so it is turned into an empty body instead.
  return control(method, action, body.is_null() ? std::string() : body.dump());
}

pid_t ReferenceServer::pid() const { return pid_; }

void ReferenceServer::kill() {
  if (pid_ <= 0) return;
  killAndReap(pid_);
  ::close(stdinPipe_);
  pid_ = -1;
}

// The action has no leading slash: "ws/push" becomes "/__control/ws/push". Even callers that drop
// the result need a JSON reply, as parse throws on an empty or malformed body.
nlohmann::json ReferenceServer::control(const std::string& method, const std::string& action,
                                        const std::string& body) {
  const HttpReply reply = httpRequest(port_, method, kControlPrefix + action,
                                      {{"Content-Type", "application/json"}}, body);
  if (reply.status != 200) {
    throw std::runtime_error("control " + action + " answered " + std::to_string(reply.status) + ": " + reply.body);
  }
  return nlohmann::json::parse(reply.body);
}

}  // namespace testsupport
