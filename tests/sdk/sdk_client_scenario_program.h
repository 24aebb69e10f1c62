#pragma once

// One SDK client program of a scenario: its script so far on its input, its
// JSON lines read from <dir>/<name>.log. Needs CORANDEL_SDK_CLIENT, the
// program's path, which the scenario targets define.

#include "tests/support/program.h"
#include "tests/support/sdk_client_lines.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class SdkClientProgram {
 public:
  // Only against a hang.
  static constexpr int kBoundMs = 20000;

  SdkClientProgram(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& options)
      : output_(dir / (name + ".log")), lines_(output_) {
    // The program appends: an earlier test's lines of the same name in the
    // shared folder would answer this one's waits.
    std::filesystem::remove(output_);
    std::vector<std::string> argv = {CORANDEL_SDK_CLIENT};
    argv.insert(argv.end(), options.begin(), options.end());
    program_ = BackgroundProgram::start(argv, output_);
  }
  ~SdkClientProgram() {
    if (program_) program_->stop();
  }
  SdkClientProgram(const SdkClientProgram&) = delete;
  SdkClientProgram& operator=(const SdkClientProgram&) = delete;

  bool started() const { return program_ != nullptr; }
  bool send(const nlohmann::json& command) { return sendAll({command}); }
  // In one write, so the program reads them as one piece of script.
  bool sendAll(const std::vector<nlohmann::json>& commands) {
    std::string text;
    for (const nlohmann::json& command : commands) text += command.dump() + "\n";
    return program_ && program_->writeInput(text);
  }
  SdkClientLines& lines() { return lines_; }
  std::string text() const { return readFileBytes(output_); }
  std::optional<nlohmann::json> waitFor(const SdkClientLines::Match& match, int boundMs = kBoundMs) {
    return lines_.waitFor(match, boundMs);
  }
  // Takes the matching lines already there, so the next wait sees only what
  // an action made after this call (a repeated report must not stand in).
  size_t drain(const SdkClientLines::Match& match) {
    size_t taken = 0;
    while (lines_.waitFor(match, 0)) ++taken;
    return taken;
  }
  std::vector<nlohmann::json> callbacksNamed(const std::string& name) {
    std::vector<nlohmann::json> found;
    for (const nlohmann::json& line : lines_.ofType("callback")) {
      if (SdkClientLines::text(line, "name") == name) found.push_back(line);
    }
    return found;
  }

 private:
  std::filesystem::path output_;
  SdkClientLines lines_;
  std::unique_ptr<BackgroundProgram> program_;
};

}  // namespace testsupport
