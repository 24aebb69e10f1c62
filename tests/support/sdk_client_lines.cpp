#include "tests/support/sdk_client_lines.h"

#include <chrono>
#include <fstream>
#include <thread>

namespace testsupport {

using nlohmann::json;

const std::vector<json>& SdkClientLines::lines() {
  readNew();
  return lines_;
}

void SdkClientLines::readNew() {
  std::ifstream in(output_, std::ios::binary);
  if (!in) return;
  in.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  offset_ += chunk.size();
  partial_ += chunk;
  size_t start = 0;
  for (size_t end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n', start)) {
    json line = json::parse(partial_.begin() + static_cast<std::ptrdiff_t>(start),
                            partial_.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
    start = end + 1;
    if (line.is_discarded() || !line.is_object()) continue;
    const auto type = line.find("type");
    if (type == line.end() || !type->is_string()) continue;
    lines_.push_back(std::move(line));
    taken_.push_back(false);
  }
  partial_.erase(0, start);
}

std::optional<json> SdkClientLines::waitFor(const Match& match, int boundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    readNew();
    for (size_t i = 0; i < lines_.size(); ++i) {
      if (!taken_[i] && match(lines_[i])) {
        taken_[i] = true;
        return lines_[i];
      }
    }
    if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
}

std::optional<json> SdkClientLines::waitForCallback(const std::string& name, int boundMs) {
  return waitFor([&](const json& line) { return text(line, "type") == "callback" && text(line, "name") == name; },
                 boundMs);
}

std::optional<json> SdkClientLines::waitForType(const std::string& type, int boundMs) {
  return waitFor([&](const json& line) { return text(line, "type") == type; }, boundMs);
}

std::vector<json> SdkClientLines::ofType(const std::string& type) {
  std::vector<json> found;
  for (const json& line : lines()) {
    if (text(line, "type") == type) found.push_back(line);
  }
  return found;
}

SdkClientLines::Match SdkClientLines::callback(const std::string& name, const std::string& userId,
                                               std::optional<bool> available) {
  return [name, userId, available](const json& l) {
    if (text(l, "type") != "callback" || text(l, "name") != name) return false;
    const json& args = member(l, "args");
    if (!userId.empty() && text(args, "userId") != userId) return false;
    const json& flag = member(args, "available");
    return !available || (flag.is_boolean() && flag.get<bool>() == *available);
  };
}

SdkClientLines::Match SdkClientLines::returnOf(const std::string& cmd) {
  return [cmd](const json& l) { return text(l, "type") == "return" && text(l, "cmd") == cmd; };
}

std::string SdkClientLines::text(const json& line, const char* key) {
  const json& value = member(line, key);
  return value.is_string() ? value.get<std::string>() : std::string();
}

std::optional<int64_t> SdkClientLines::integer(const json& line, const char* key) {
  const json& value = member(line, key);
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return static_cast<int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<int64_t>();
  return std::nullopt;
}

const json& SdkClientLines::member(const json& line, const char* key) {
  static const json none;
  if (!line.is_object()) return none;
  const auto it = line.find(key);
  return it != line.end() ? *it : none;
}

}  // namespace testsupport
