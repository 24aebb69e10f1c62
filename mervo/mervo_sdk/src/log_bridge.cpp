#include "mervo/mervo_sdk/src/log_bridge.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"

#include <algorithm>
#include <atomic>
#include <cctype>

namespace mervo {
namespace {

// Read on every bridged line without a lock: a threshold, nothing else
// depends on it.
std::atomic<int32_t> gSdkLogLevel{kInitialSdkLogLevel};

constexpr std::string_view kSignatureSuffix = "sig";

void bridgeLine(int level, const char* data, int length, int32_t category) {
  const int32_t applicationLevel = applicationLogLevel(level);
  const int32_t sdkLevel = gSdkLogLevel.load(std::memory_order_relaxed);
  if (sdkLevel > kTopApplicationLogLevel || applicationLevel < sdkLevel) return;
  NqRTCLogCallBackProvider& provider = NqRTCLogCallBackProvider::getInstance();
  // After the provider's release (tear-down, process exit) nobody drains
  // its queue: a destructor's last line must not reach a callback or a
  // log controller that is gone.
  if (!provider.acceptsLines()) return;
  provider.onLog(LogLineRef{data, length}, applicationLevel, category);
}

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

bool endsValue(char c) {
  return c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '"' ||
         c == '\'' || c == '}' || c == ']' || c == ')' || c == '#';
}

bool isSecretName(std::string_view name) {
  if (isSecretLogKey(name)) return true;
  if (name.size() < kSignatureSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSignatureSuffix.size());
  return std::equal(tail.begin(), tail.end(), kSignatureSuffix.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
}

// "name=value", "name: value", "'name':'value'": the value of a secret name
// is masked up to where a URL query entry, a list item or a quote ends.
std::string maskAssignedSecrets(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '=' && text[at] != ':') continue;
    size_t nameEnd = at;
    if (nameEnd > 0 && (text[nameEnd - 1] == '"' || text[nameEnd - 1] == '\'')) --nameEnd;
    size_t nameStart = nameEnd;
    while (nameStart > 0 && isNameChar(text[nameStart - 1])) --nameStart;
    if (nameStart == nameEnd || !isSecretName(text.substr(nameStart, nameEnd - nameStart))) continue;
    size_t value = at + 1;
    while (value < text.size() && (text[value] == ' ' || text[value] == '\t')) ++value;
    if (value >= text.size()) break;
    size_t valueEnd = value;
    if (text[value] == '"' || text[value] == '\'') {
      const char quote = text[value++];
      valueEnd = value;
      while (valueEnd < text.size() && text[valueEnd] != quote) valueEnd += text[valueEnd] == '\\' ? 2 : 1;
      valueEnd = std::min(valueEnd, text.size());
    } else {
      while (valueEnd < text.size() && !endsValue(text[valueEnd])) ++valueEnd;
    }
    const std::string_view found = text.substr(value, valueEnd - value);
    if (found.empty() || found == kLogMask || found == "null" || found == "true" || found == "false") continue;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, value - copied));
    out.append(kLogMask);
    copied = valueEnd;
    at = valueEnd == 0 ? 0 : valueEnd - 1;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Every name or marker the masking rules act on (the shared masker's key
// words, "sid", the SDP names, "bearer", and "sig") contains one of these in
// lower case, so a line without any is left as it is without running them.
// One pass, no copy: most lines hold none.
inline char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool markerAt(std::string_view line, size_t at, std::string_view marker) {
  if (line.size() - at < marker.size()) return false;
  for (size_t i = 1; i < marker.size(); ++i) {
    if (foldAscii(line[at + i]) != marker[i]) return false;
  }
  return true;
}

bool mayHoldSecret(std::string_view line) {
  for (size_t at = 0; at < line.size(); ++at) {
    switch (foldAscii(line[at])) {
      case 't':
        if (markerAt(line, at, "tok")) return true;
        break;
      case 'a':
        if (markerAt(line, at, "auth")) return true;
        break;
      case 'b':
        if (markerAt(line, at, "bear")) return true;
        break;
      case 'p':
        if (markerAt(line, at, "pass") || markerAt(line, at, "pwd")) return true;
        break;
      case 's':
        if (markerAt(line, at, "sig") || markerAt(line, at, "sid") || markerAt(line, at, "secret") || markerAt(line, at, "session")) return true;
        break;
      case 'k':
        if (markerAt(line, at, "key")) return true;
        break;
      case 'f':
        if (markerAt(line, at, "fingerprint")) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

const char* logCategoryName(int32_t category) {
  switch (category) {
    case kLogCategoryPoint:
      return "POINT";
    case kLogCategoryMedia:
      return "MEDIA";
    case kLogCategorySdk:
      return "MERVO";
    case kLogCategoryEngine:
      return "VESMO";
    default:
      return "";
  }
}

int32_t applicationLogLevel(int32_t loggerLevel) {
  if (loggerLevel < 0) return kTopApplicationLogLevel;
  if (loggerLevel > kTopApplicationLogLevel) return 0;
  return kTopApplicationLogLevel - loggerLevel;
}

void installLogBridge() {
  xlogSetWriter(&bridgeSdkLogLine);
  xlogSetCallback(&bridgeEngineLogLine);
}

void bridgeSdkLogLine(int level, const char* data, int length) { bridgeLine(level, data, length, kLogCategorySdk); }

void bridgeEngineLogLine(int level, const char* data, int length) {
  bridgeLine(level, data, length, kLogCategoryEngine);
}

void applySdkLogLevel(int32_t level) {
  gSdkLogLevel.store(level, std::memory_order_relaxed);
  if (level <= kTopApplicationLogLevel) xlogSetLevel(kTopApplicationLogLevel - level);
}

int32_t getSdkLogLevel() { return gSdkLogLevel.load(std::memory_order_relaxed); }

std::string maskLogLine(std::string_view line) {
  if (!mayHoldSecret(line)) return std::string(line);
  return maskAssignedSecrets(maskSecretText(line));
}

}  // namespace mervo
