#include "tests/support/program.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>

namespace testsupport {

std::string findOnPath(const char* program) {
  const char* path = ::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    if (dir.empty()) continue;
    const std::filesystem::path candidate = std::filesystem::path(dir) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::string();
}

int runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log) {
  if (arguments.empty()) return -1;
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDONLY);
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
  std::string text = readFileBytes(log);
  std::filesystem::remove_all(dirTemplate);
  return text;
}

std::map<std::string, std::string> probeEntries(const std::filesystem::path& file, const std::string& entries,
                                                const std::filesystem::path& log) {
  std::error_code ec;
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
    if (eq != std::string::npos) found[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return found;
}

}  // namespace testsupport
