#pragma once

// Tests' view of the flow log: what this run wrote so far.

#include "app/core/wdsdk_flow_log_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// Every flow-log text file of this run by path (archives left out).
inline std::map<std::string, std::string> flowLogFiles() {
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  log.flushForTesting();
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(log.basePath(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(WdSDKFlowLogManager::kLogFilePrefix, 0) != 0 || entry.path().extension() == ".zip") continue;
    std::ifstream in(entry.path());
    std::ostringstream content;
    content << in.rdbuf();
    out[entry.path().string()] = content.str();
  }
  return out;
}

// Every flow-log text file of this run, concatenated.
inline std::string flowLogText() {
  std::string text;
  for (const auto& [path, content] : flowLogFiles()) text += content;
  return text;
}

// The flow-log text written since it was made, whichever files it went to.
class FlowLogSince {
 public:
  FlowLogSince() {
    for (const auto& [path, content] : flowLogFiles()) offsets_[path] = content.size();
  }
  std::string text() const {
    std::string out;
    for (const auto& [path, content] : flowLogFiles()) {
      const auto known = offsets_.find(path);
      out += content.substr(known == offsets_.end() ? 0 : std::min(known->second, content.size()));
    }
    return out;
  }
  // Whether the lines stand in this order.
  ::testing::AssertionResult inOrder(const std::vector<std::string>& lines) const {
    const std::string log = text();
    size_t at = 0;
    for (const std::string& line : lines) {
      const size_t found = log.find(line, at);
      if (found == std::string::npos) return ::testing::AssertionFailure() << "missing or out of order: " << line;
      at = found + line.size();
    }
    return ::testing::AssertionSuccess();
  }
  bool has(const std::string& line) const { return text().find(line) != std::string::npos; }

 private:
  std::map<std::string, size_t> offsets_;
};

// How often `part` stands in `text`, without overlaps.
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace testsupport
