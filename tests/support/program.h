#pragma once

// Running outside programs from tests: argument vectors only, never a shell.

#include <filesystem>
#include <map>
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

// The whole file, empty when it cannot be read.
std::string readFileBytes(const std::filesystem::path& path);

}  // namespace testsupport
