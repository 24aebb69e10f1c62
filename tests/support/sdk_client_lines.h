#pragma once

// The JSON lines of a running SDK client program (tests/sdk), read from the
// file its output goes to. Lines are outside input: anything that is not a
// JSON object with a text "type" (the SDK's own log lines, a partial line) is
// skipped, and members are read through the checked accessors below.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class SdkClientLines {
 public:
  // Only against a hang; never a measured duration.
  static constexpr int kSafetyLimitMs = 20000;
  static constexpr int kPollMs = 10;

  using Match = std::function<bool(const nlohmann::json&)>;

  explicit SdkClientLines(std::filesystem::path output) : output_(std::move(output)) {}

  // Every line read so far, after reading what was added since.
  const std::vector<nlohmann::json>& lines();
  // The first line not returned by an earlier wait that matches; none when
  // none came within the bound.
  std::optional<nlohmann::json> waitFor(const Match& match, int boundMs = kSafetyLimitMs);
  // A line {"type":"callback","name":name}, and one of the given type.
  std::optional<nlohmann::json> waitForCallback(const std::string& name, int boundMs = kSafetyLimitMs);
  std::optional<nlohmann::json> waitForType(const std::string& type, int boundMs = kSafetyLimitMs);
  // The lines of a type ("error", "callback", ...), in order.
  std::vector<nlohmann::json> ofType(const std::string& type);

  // A callback line of that name, of that user when one is given, with that
  // "available" when one is given; the return line of a command.
  static Match callback(const std::string& name, const std::string& userId = "",
                        std::optional<bool> available = {});
  static Match returnOf(const std::string& cmd);

  // A member: a text or "" / an integer or none / the value or null, whatever
  // the line holds.
  static std::string text(const nlohmann::json& line, const char* key);
  static std::optional<int64_t> integer(const nlohmann::json& line, const char* key);
  static const nlohmann::json& member(const nlohmann::json& line, const char* key);

 private:
  void readNew();

  std::filesystem::path output_;
  uint64_t offset_ = 0;
  std::string partial_;
  std::vector<nlohmann::json> lines_;
  std::vector<bool> taken_;
};

}  // namespace testsupport
