#pragma once

// Running outside programs from tests: argument vectors only, never a shell.

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// The program's full path from PATH, empty when it is not there.
std::string findOnPath(const char* program);
inline bool programOnPath(const char* program) { return !findOnPath(program).empty(); }

// Runs a program with these arguments, stdin from /dev/null, stdout and
// stderr appended to `log`; its exit code, -1 when it could not run or was
// killed.
int runProgram(const std::vector<std::string>& arguments, const std::filesystem::path& log);

// What a program printed (stdout and stderr); its exit code in `code`.
std::string programOutput(const std::vector<std::string>& arguments, int* code = nullptr);

// ffprobe's values of these -show_entries (e.g. "stream=codec_name") for a
// file, by key; empty when ffprobe fails. `log` gets ffprobe's output.
std::map<std::string, std::string> probeEntries(const std::filesystem::path& file, const std::string& entries,
                                                const std::filesystem::path& log);

// A program running beside the test, stdout and stderr appended to `log`. Its
// stdin is a pipe the test holds, so a program that watches it ends with a
// test process that dies; the destructor stops it (SIGTERM, then SIGKILL).
class BackgroundProgram {
 public:
  static constexpr int kStopTimeoutMs = 10000;

  // Null when the program cannot be started. `environment` sets (or
  // replaces) variables of the child's environment, which is otherwise this
  // process's.
  static std::unique_ptr<BackgroundProgram> start(const std::vector<std::string>& arguments,
                                                  const std::filesystem::path& log,
                                                  const std::map<std::string, std::string>& environment = {});
  ~BackgroundProgram();
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;

  bool running();
  // Writes all of the text to the program's stdin; false once it is closed or
  // the program has gone (SIGPIPE must be ignored by the caller).
  bool writeInput(const std::string& text);
  // Closes the program's stdin: a program reading it sees its end.
  void closeInput();
  // SIGTERM, and SIGKILL if it has not ended within the bound; its exit code, -1 when killed by a signal.
  int stop(int timeoutMs = kStopTimeoutMs);
  pid_t pid() const { return pid_; }

 private:
  BackgroundProgram(pid_t pid, int stdinPipe) : pid_(pid), stdinPipe_(stdinPipe) {}

  pid_t pid_;
  int stdinPipe_;
  int exitCode_ = -1;
};

// The whole file, empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

}  // namespace testsupport
