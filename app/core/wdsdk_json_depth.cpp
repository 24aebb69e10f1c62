/*
 * Counts bracket depth over the raw bytes in one pass with a few locals, so text can be judged
 * before any recursive code walks it. The refusal builds on the yes/no check, which builds on the
 * count, and it writes a log line only when it refuses.
 */
#include "app/core/wdsdk_json_depth.h"

#include "app/core/wdsdk_flow_log_manager.h"

#include <algorithm>
#include <string>

int wdsdk_jsonNestingDepth(std::string_view text) {
  int depth = 0;
  int deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      // Clamped at zero so stray closers cannot cancel later openers: "]]]][[" still counts 2.
      depth = std::max(0, depth - 1);
    }
  }
  return deepest;
}

bool wdsdk_isJsonTooDeep(std::string_view text) { return wdsdk_jsonNestingDepth(text) > kWdSDKMaxJsonDepth; }

bool wdsdk_refuseDeepJson(std::string_view text, std::string_view logTag) {
  if (!wdsdk_isJsonTooDeep(text)) return false;
  WdSDKFlowLogManager::sharedInstance().insertInfoLog(std::string(logTag) + " - nested deeper than " +
                                                      std::to_string(kWdSDKMaxJsonDepth) + " levels, dropped (" +
                                                      std::to_string(text.size()) + " bytes)");
  return true;
}
