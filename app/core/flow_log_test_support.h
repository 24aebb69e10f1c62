#pragma once

// Tests' view of the flow log: what this run wrote so far.

#include "app/core/wdsdk_flow_log_manager.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

// Every flow-log text file of this run, concatenated (archives left out).
inline std::string flowLogText() {
  WdSDKFlowLogManager& log = WdSDKFlowLogManager::sharedInstance();
  log.flushForTesting();
  std::string text;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(log.basePath(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(WdSDKFlowLogManager::kLogFilePrefix, 0) != 0 || entry.path().extension() == ".zip") continue;
    std::ifstream in(entry.path());
    std::ostringstream content;
    content << in.rdbuf();
    text += content.str();
  }
  return text;
}

// How often `part` stands in `text`, without overlaps.
inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

}  // namespace testsupport
