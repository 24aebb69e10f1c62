/*
 * Starts outside programs either to completion, with their output in a log, or in the background
 * with a pipe to their stdin. The helpers that return output or ffprobe values build on the
 * blocking run and read its log afterwards. A background program's state changes only when it is
 * asked for: running() reaps an ended child, keeps its exit code and closes the pipe, and stop()
 * relies on that. After reaping, pid_ is -1, so no later call signals a pid that is no longer
 * ours.
 */
#include "tests/support/program.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace testsupport {

std::string findOnPath(const char* program) {
  const char* path = ::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    // An empty PATH entry, as in "/bin::/usr/bin", is passed over.
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::string();
}

int runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  // execvp wants non-const pointers but does not change the text. The pointers stay valid because
  // arguments outlives their use.
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    // Appending lets several runs share one log; callers that want only the new output must remove
    // the old log first.
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  // A signal handled by this process can interrupt the wait, which would otherwise leave the child
  // unreaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program that cannot be executed also ends here, with the child's 127.
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program killed prints nothing of its own; say why in its log.
  std::ofstream(log, std::ios::app) << "\n[" << arguments[0] << " ended by signal "
                                    << (WIFSIGNALED(status) ? WTERMSIG(status) : 0) << "]\n";
  return -1;
}

std::unique_ptr<BackgroundProgram> BackgroundProgram::start(const std::vector<std::string>& arguments,
                                                            const std::filesystem::path& log,
                                                            const std::map<std::string, std::string>& environment) {
  if (arguments.empty()) return nullptr;
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // This process's variables but those given, then the given ones.
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The name is the text before the first '='. Inherited entries that the caller also gives are
    // left out, so no name appears twice.
    if (environment.count(text.substr(0, text.find('='))) == 0) variables.push_back(text);
  }
  for (const auto& [name, value] : environment) variables.push_back(name + "=" + value);
  // Pointers are taken only once variables is complete, because growing the vector can move its
  // strings and leave earlier pointers dangling.
  std::vector<char*> envp;
  for (std::string& v : variables) envp.push_back(v.data());
  envp.push_back(nullptr);
  int pipeFds[2];
  // O_CLOEXEC keeps the write end out of the child. If the child held it, its stdin would never
  // reach an end. The dup2 onto stdin clears the flag for that copy alone.
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  // File actions run in the order added, so stdout already points to the log when stderr is copied
  // from it.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = 0;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeFds[0]);
  // posix_spawnp returns the error number itself and does not report through errno.
  if (error != 0) {
    ::close(pipeFds[1]);
    return nullptr;
  }
  return std::unique_ptr<BackgroundProgram>(new BackgroundProgram(pid, pipeFds[1]));
}

BackgroundProgram::~BackgroundProgram() { stop(); }

bool BackgroundProgram::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // waitpid gives 0 while the child still runs. It reports an exit only once, so the code is
  // stored here for stop() to return.
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  pid_ = -1;
  closeInput();
  return false;
}

bool BackgroundProgram::writeInput(const std::string& text) {
  size_t written = 0;
  // A pipe may take only part of the text, so writing goes on from the first byte not yet
  // accepted.
  while (stdinPipe_ >= 0 && written < text.size()) {
    const ssize_t n = ::write(stdinPipe_, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    written += static_cast<size_t>(n);
  }
  return stdinPipe_ >= 0;
}

void BackgroundProgram::closeInput() {
  if (stdinPipe_ < 0) return;
  ::close(stdinPipe_);
  stdinPipe_ = -1;
}

// For a program that has already ended this only returns the stored code. One that handles SIGTERM
// and exits with 0 gives 0; one that dies of the signal gives -1.
int BackgroundProgram::stop(int timeoutMs) {
  if (!running()) return exitCode_;
  ::kill(pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      // SIGKILL cannot be caught, so this wait needs no time bound; it reaps the child here
      // instead of through running().
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      pid_ = -1;
      closeInput();
      exitCode_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return exitCode_;
}

std::string readFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string programOutput(const std::vector<std::string>& arguments, int* code) {
  char dirTemplate[] = "/tmp/corandel-output-XXXXXX";
  if (mkdtemp(dirTemplate) == nullptr) {
    if (code != nullptr) *code = -1;
    return {};
  }
  const std::filesystem::path log = std::filesystem::path(dirTemplate) / "out.txt";
  const int result = runProgram(arguments, log);
  if (code != nullptr) *code = result;
  // Read before the folder and the log in it are removed.
  std::string text = readFileBytes(log);
  std::filesystem::remove_all(dirTemplate);
  return text;
}

std::map<std::string, std::string> probeEntries(const std::filesystem::path& file, const std::string& entries,
                                                const std::filesystem::path& log) {
  std::error_code ec;
  // runProgram appends, so values from an earlier probe would otherwise be parsed along with the
  // new ones.
  std::filesystem::remove(log, ec);
  std::map<std::string, std::string> found;
  if (runProgram({"ffprobe", "-v", "error", "-show_entries", entries, "-of", "default=noprint_wrappers=1",
                  file.string()},
                 log) != 0) {
    return found;
  }
  std::istringstream lines(readFileBytes(log));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    // Only the first '=' splits, so a value may contain more of them. "codec_name=h264" stores
    // h264 under codec_name; if a key repeats, as with several streams, the last value stays.
    if (eq != std::string::npos) found[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return found;
}

}  // namespace testsupport
