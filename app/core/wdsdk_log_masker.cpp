#include "app/core/wdsdk_log_masker.h"

#include "app/core/wdsdk_safe_value.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>

using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 8> kSecretSuffixes = {"token", "password",      "sessionid", "sid",
                                                             "dsn",   "authorization", "phone",     "phonenumber"};
// Audio devices, not phone numbers.
constexpr std::array<std::string_view, 3> kDeviceSuffixes = {"microphone", "headphone", "earphone"};
// A quote escaped this many times at most still opens a recognised pair.
constexpr size_t kMaxEscapeLevel = 6;

bool endsWithIgnoringCase(std::string_view text, std::string_view suffix) {
  if (text.size() < suffix.size()) return false;
  const std::string_view tail = text.substr(text.size() - suffix.size());
  return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == static_cast<unsigned char>(b);
  });
}

std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Backslashes directly before text[at].
size_t backslashesBefore(std::string_view text, size_t at) {
  size_t count = 0;
  while (count < at && text[at - 1 - count] == '\\') ++count;
  return count;
}

// A quote escaped L times is preceded by 2^L - 1 backslashes; within a text
// of that level a quote closes it when the backslashes before it, taken
// modulo 2^(L+1), are again 2^L - 1 (the others belong to escaped content).
bool isQuoteOpeningLevel(size_t backslashes, size_t* level) {
  for (size_t l = 0; l <= kMaxEscapeLevel; ++l) {
    if (backslashes == (size_t{1} << l) - 1) {
      *level = l;
      return true;
    }
  }
  return false;
}

bool closesLevel(size_t backslashes, size_t level) {
  const size_t period = size_t{1} << (level + 1);
  return backslashes % period == (size_t{1} << level) - 1;
}

// Index of the quote closing a text of `level` opened before `from`; npos when it is cut.
size_t closingQuote(std::string_view text, size_t from, size_t level) {
  for (size_t i = text.find('"', from); i != std::string_view::npos; i = text.find('"', i + 1)) {
    if (closesLevel(backslashesBefore(text, i), level)) return i;
  }
  return std::string_view::npos;
}

bool endsUnquotedValue(char c) { return c == ',' || c == '}' || c == ']' || c == '\\' || isBlank(c); }

// "key": value pairs of secret keys, found without a parse: a key is the run
// between two quotes of the same escape level, followed by a colon.
std::string scanAndMask(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t copied = 0;
  size_t i = 0;
  while ((i = text.find('"', i)) != std::string_view::npos) {
    size_t level = 0;
    const size_t keyStart = i + 1;
    if (!isQuoteOpeningLevel(backslashesBefore(text, i), &level)) {
      i = keyStart;
      continue;
    }
    const size_t keyEnd = text.find_first_of("\"\\", keyStart);
    if (keyEnd == std::string_view::npos) break;
    size_t quote = keyEnd;
    while (quote < text.size() && text[quote] == '\\') ++quote;
    if (quote >= text.size() || text[quote] != '"' || quote - keyEnd != (size_t{1} << level) - 1 ||
        !WdSDKLogMasker::isSecretKey(text.substr(keyStart, keyEnd - keyStart))) {
      i = keyEnd;
      continue;
    }
    size_t at = quote + 1;
    while (at < text.size() && isBlank(text[at])) ++at;
    if (at >= text.size() || text[at] != ':') {
      i = quote + 1;
      continue;
    }
    ++at;
    while (at < text.size() && isBlank(text[at])) ++at;
    // The value: a text of the key's level, or a bare run up to a delimiter.
    size_t valueQuote = at;
    while (valueQuote < text.size() && text[valueQuote] == '\\') ++valueQuote;
    const std::string token = std::string((size_t{1} << level) - 1, '\\') + '"';
    if (valueQuote < text.size() && text[valueQuote] == '"' && valueQuote - at == (size_t{1} << level) - 1) {
      const size_t close = closingQuote(text, valueQuote + 1, level);
      out.append(text.substr(copied, valueQuote + 1 - copied));
      out += WdSDKLogMasker::kMask;
      if (close == std::string_view::npos) {
        out += token;
        copied = i = text.size();
        break;
      }
      copied = close - ((size_t{1} << level) - 1);
      i = close + 1;
      continue;
    }
    size_t end = at;
    while (end < text.size() && !endsUnquotedValue(text[end])) ++end;
    if (end == at) {
      i = at;
      continue;
    }
    out.append(text.substr(copied, at - copied));
    out += token + WdSDKLogMasker::kMask + token;
    copied = i = end;
  }
  if (copied < text.size()) out.append(text.substr(copied));
  return out;
}

// JSON inside texts is parsed and masked this many texts deep; deeper ones
// (which need ever more escaping) are only scanned, so no message makes the
// masker recurse further than this many times the nesting cap.
constexpr int kMaxParsedTextLevels = 4;

json maskedValue(const json& value, int textLevel) {
  if (value.is_object()) {
    json out = json::object();
    for (const auto& [key, item] : value.items()) {
      out[key] = WdSDKLogMasker::isSecretKey(key) ? json(WdSDKLogMasker::kMask) : maskedValue(item, textLevel);
    }
    return out;
  }
  if (value.is_array()) {
    json out = json::array();
    for (const auto& item : value) out.push_back(maskedValue(item, textLevel));
    return out;
  }
  if (!value.is_string()) return value;
  const std::string& text = value.get_ref<const std::string&>();
  // Only a text with quotes can carry a pair.
  if (text.find('"') == std::string::npos) return value;
  if (textLevel < kMaxParsedTextLevels) {
    if (const auto parsed = wdsdk_objectFromJSONString(text)) {
      const json inside = maskedValue(*parsed, textLevel + 1);
      return inside == *parsed ? value : json(compact(inside));
    }
  }
  std::string shown = scanAndMask(text);
  return shown == text ? value : json(std::move(shown));
}

}  // namespace

bool WdSDKLogMasker::isSecretKey(std::string_view key) {
  const auto endsIn = [key](std::string_view suffix) { return endsWithIgnoringCase(key, suffix); };
  if (std::any_of(kDeviceSuffixes.begin(), kDeviceSuffixes.end(), endsIn)) return false;
  return std::any_of(kSecretSuffixes.begin(), kSecretSuffixes.end(), endsIn);
}

json WdSDKLogMasker::masked(const json& value) { return maskedValue(value, 0); }

std::string WdSDKLogMasker::maskedText(std::string_view text) {
  if (const auto parsed = wdsdk_objectFromJSONString(text)) return compact(masked(*parsed));
  return scanAndMask(text);
}

std::string WdSDKLogMasker::maskedURL(std::string_view url) {
  const size_t question = url.find('?');
  if (question == std::string_view::npos) return std::string(url);
  const size_t fragment = url.find('#', question);
  const std::string_view query = url.substr(question + 1, fragment == std::string_view::npos ? fragment : fragment - question - 1);
  std::string out(url.substr(0, question + 1));
  size_t start = 0;
  while (true) {
    const size_t amp = query.find('&', start);
    const std::string_view pair = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
    const size_t eq = pair.find('=');
    if (eq != std::string_view::npos && isSecretKey(pair.substr(0, eq))) {
      out.append(pair.substr(0, eq + 1));
      out += kMask;
    } else {
      out.append(pair);
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    start = amp + 1;
  }
  if (fragment != std::string_view::npos) out.append(url.substr(fragment));
  return out;
}
