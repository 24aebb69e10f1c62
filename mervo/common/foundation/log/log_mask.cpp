/*
 * Replaces secrets in log text and JSON with kLogMask. maskLogLine handles a whole line: a
 * one-pass marker scan decides whether the pattern passes run, and registered values are replaced
 * afterwards whatever the scan said. maskSecretText chains the SDP, bearer and quoted-member
 * passes, and maskJsonSecrets walks a parsed value and runs the same chain on its strings.
 * isSecretLogKey decides for text and JSON alike which names are secret. The registered values are
 * the only shared mutable state, kept behind a mutex as a list that is swapped, not edited.
 */
#include "mervo/common/foundation/log/log_mask.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <memory>
#include <mutex>

namespace mervo {

namespace {

// Looked for anywhere in the lowered name, so "accessToken" and "password" hit, and so does
// "monkey" through "key".
constexpr std::array<std::string_view, 9> kSecretKeyWords = {"token", "auth",    "bearer", "pass", "pwd",
                                                             "secret", "sign", "session", "key"};
// Compared with the whole name, because as a part it would also hit names such as "inside".
constexpr std::string_view kSessionIdKey = "sid";
// The application's id is the service's app key under another name.
constexpr std::string_view kAppIdKey = "appid";
constexpr std::string_view kSignatureSuffix = "sig";
constexpr std::array<std::string_view, 2> kSdpSecretNames = {"ice-pwd:", "fingerprint:"};
constexpr std::string_view kBearer = "bearer";
// Wording from the JSON library's syntax errors; what follows the quote is input.
constexpr std::string_view kParserQuote = "last read: '";

std::string lower(std::string_view text) {
  std::string out(text);
  // Taking unsigned char keeps bytes above 0x7F from reaching tolower as negative values, which is
  // undefined.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The characters of an HTTP bearer credential (RFC 6750 b64token).
bool isCredentialChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '.' || c == '_' || c == '~' ||
         c == '+' || c == '/' || c == '=';
}

std::string maskBearerCredentials(std::string_view text) {
  // Lowering keeps the length, so offsets found in the copy are valid in text.
  const std::string folded = lower(text);
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  for (size_t at = folded.find(kBearer); at != std::string::npos; at = folded.find(kBearer, at + 1)) {
    size_t start = at + kBearer.size();
    // A blank must follow, so "bearer" inside a longer word is passed over. A match before pos
    // lies in a credential already masked: in "Bearer bearer x" the second word is the credential,
    // not a new marker.
    if (start >= text.size() || !isBlank(text[start]) || at < pos) continue;
    while (start < text.size() && isBlank(text[start])) ++start;
    size_t end = start;
    while (end < text.size() && isCredentialChar(text[end])) ++end;
    if (end == start) continue;
    out.append(text.substr(pos, start - pos));
    out.append(kLogMask);
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

// Index of the closing quote of a JSON string whose content starts at pos,
// or the text's size when it never closes.
size_t stringEnd(std::string_view text, size_t pos) {
  while (pos < text.size() && text[pos] != '"') pos += text[pos] == '\\' ? 2 : 1;
  // A backslash as the last character steps one past the end, hence the clamp.
  return std::min(pos, text.size());
}

size_t skipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos])) != 0) ++pos;
  return pos;
}

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// "name": value pairs in text that need not be valid JSON as a whole; only
// the values of secret names change. Nested objects are scanned member by
// member, so their secret members are masked the same way.
std::string maskSecretMembers(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find('"', pos);
    if (open == std::string_view::npos) break;
    const size_t close = stringEnd(text, open + 1);
    const size_t afterName = std::min(close + 1, text.size());
    out.append(text.substr(pos, afterName - pos));
    pos = afterName;
    if (close >= text.size()) break;
    size_t value = skipSpace(text, pos);
    // pos already stands after this string, so a value that is itself a string is examined next as
    // a possible name. In {"a":"token"} no colon follows "token", and it is copied unchanged.
    if (value >= text.size() || text[value] != ':' || !isSecretLogKey(text.substr(open + 1, close - open - 1))) {
      continue;
    }
    value = skipSpace(text, value + 1);
    if (value >= text.size()) break;
    const std::string_view rest = text.substr(value);
    // The mask goes between the original quotes, so the text keeps its shape; an empty string gets
    // it too.
    if (text[value] == '"') {
      const size_t valueClose = stringEnd(text, value + 1);
      out.append(text.substr(pos, value + 1 - pos));
      out.append(kLogMask);
      pos = valueClose;  // the closing quote, if any, is copied as it stands
      if (pos < text.size()) {
        out += '"';
        ++pos;
      }
    } else if (!startsWith(rest, "true") && !startsWith(rest, "false") && !startsWith(rest, "null") &&
               text[value] != '{' && text[value] != '[') {
      // A bare value such as a number ends at a comma, closing bracket or space: {"key":42,"a":1}
      // loses only the 42.
      size_t end = value;
      while (end < text.size() && text[end] != ',' && text[end] != '}' && text[end] != ']' &&
             std::isspace(static_cast<unsigned char>(text[end])) == 0) {
        ++end;
      }
      out.append(text.substr(pos, value - pos));
      out.append(kLogMask);
      pos = end;
    }
  }
  if (pos < text.size()) out.append(text.substr(pos));
  return out;
}

bool maskable(const nlohmann::json& value) { return !value.is_boolean() && !value.is_null(); }

bool isNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-' || c == '.';
}

// Ends an unquoted value only: "token=abc&room=7" is masked up to the '&'. Quoted values run to
// their own quote instead.
bool endsValue(char c) {
  return c == '&' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == ',' || c == ';' || c == '"' ||
         c == '\'' || c == '}' || c == ']' || c == ')' || c == '#';
}


// "name=value", "name: value", "'name':'value'": the value of a secret name
// is masked up to where a URL query entry, a list item or a quote ends.
std::string maskAssignedSecrets(std::string_view text) {
  std::string out;
  size_t copied = 0;
  for (size_t at = 0; at < text.size(); ++at) {
    if (text[at] != '=' && text[at] != ':') continue;
    size_t nameEnd = at;
    // Steps over a closing quote so that 'token':'x' yields the name token.
    if (nameEnd > 0 && (text[nameEnd - 1] == '"' || text[nameEnd - 1] == '\'')) --nameEnd;
    size_t nameStart = nameEnd;
    while (nameStart > 0 && isNameChar(text[nameStart - 1])) --nameStart;
    if (nameStart == nameEnd || !isSecretLogKey(text.substr(nameStart, nameEnd - nameStart))) continue;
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
    // Empty values, JSON literals and values an earlier pass has masked stay as they are, and
    // copied does not move.
    if (found.empty() || found == kLogMask || found == "null" || found == "true" || found == "false") continue;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(copied, value - copied));
    out.append(kLogMask);
    copied = valueEnd;
    // The loop's increment then lands on the character that ended the value, so an assignment
    // right after it is still seen.
    at = valueEnd == 0 ? 0 : valueEnd - 1;
  }
  // A replacement always moves copied past a separator, so zero means nothing was masked.
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Every name or marker the masking rules act on (the shared masker's key
// words, "sid", the SDP names, "bearer", and "sig") contains one of these in
// lower case, so a line without any is left as it is without running them.
// One pass, no copy: most lines hold none.
inline char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Compares from the second character because the caller's switch has matched the first. at must be
// below the line's size, or the subtraction wraps. The marker must be in lower case, since only
// the line is folded.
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

// Case does not matter, as the name is lowered before any comparison. The size test in front of
// the suffix check keeps the subtraction from wrapping on names shorter than "sig".
bool isSecretLogKey(std::string_view key) {
  const std::string name = lower(key);
  if (name == kSessionIdKey || name == kAppIdKey) return true;
  // "userSig", "rtcSig": signatures named by a short suffix.
  if (name.size() >= kSignatureSuffix.size() &&
      name.compare(name.size() - kSignatureSuffix.size(), kSignatureSuffix.size(), kSignatureSuffix) == 0) {
    return true;
  }
  return std::any_of(kSecretKeyWords.begin(), kSecretKeyWords.end(),
                     [&name](std::string_view word) { return name.find(word) != std::string::npos; });
}

std::string maskSdpSecrets(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t hit = std::string_view::npos;
    size_t hitLength = 0;
    for (std::string_view name : kSdpSecretNames) {
      const size_t at = text.find(name, pos);
      // Keeps the earliest of the names. A name that is absent yields npos, which is never below
      // hit.
      if (at < hit) {
        hit = at;
        hitLength = name.size();
      }
    }
    if (hit == std::string_view::npos) {
      out.append(text.substr(pos));
      break;
    }
    const size_t valueStart = hit + hitLength;
    out.append(text.substr(pos, valueStart - pos));
    // The value is the rest of the line, so a fingerprint loses its hash name along with its
    // digits. The line break itself is kept, and pos moves forward even when the value is empty.
    size_t lineEnd = text.find_first_of("\r\n", valueStart);
    if (lineEnd == std::string_view::npos) lineEnd = text.size();
    if (lineEnd > valueStart) out.append(kLogMask);
    pos = lineEnd;
  }
  return out;
}

std::string maskSecretText(std::string_view text) {
  return maskSecretMembers(maskBearerCredentials(maskSdpSecrets(text)));
}

std::string maskJsonParseError(std::string_view message) {
  // A syntax error quotes what was read last; a number too large for the
  // parser is quoted whole after "parsing '". Either is a piece of the input.
  static constexpr std::string_view kNumberQuote = " parsing '";
  size_t quote = message.find(kParserQuote);
  size_t quoteLength = kParserQuote.size();
  if (quote == std::string_view::npos) {
    quote = message.find(kNumberQuote);
    quoteLength = kNumberQuote.size();
  }
  if (quote == std::string_view::npos) return maskSecretText(message);
  // Everything after the opening quote is dropped, including the parser's closing words, because
  // the quoted input may contain quotes and its end cannot be told.
  std::string out(message.substr(0, quote + quoteLength));
  out.append(kLogMask);
  out += '\'';
  return out;
}

// Counts open brackets outside strings in one loop, without recursion, so the text's depth costs
// no stack. "[[1]]" with a limit of 1 fails at the second bracket. It does not check that brackets
// pair up: a '}' closes a '[', and extra closers at depth 0 are ignored.
bool jsonNestsWithin(std::string_view text, size_t maxDepth) {
  size_t depth = 0;
  bool inString = false;
  for (size_t pos = 0; pos < text.size(); ++pos) {
    const char c = text[pos];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so \" does not end the string.
        ++pos;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

nlohmann::json maskJsonSecrets(const nlohmann::json& value) {
  if (value.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [name, member] : value.items()) {
      // An object or array under a secret name is replaced whole, whereas maskSecretMembers looks
      // inside it. Booleans and null pass through the recursive call unchanged.
      out[name] = isSecretLogKey(name) && maskable(member) ? nlohmann::json(std::string(kLogMask)) : maskJsonSecrets(member);
    }
    return out;
  }
  if (value.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& element : value) out.push_back(maskJsonSecrets(element));
    return out;
  }
  if (value.is_string()) return maskSecretText(value.get_ref<const std::string&>());
  return value;
}

namespace {

using SecretValues = std::deque<std::string>;

// Replaced whole on a change, so a line being masked keeps its own copy.
std::mutex secretValuesMutex;
// Allocated once and never freed, so lines masked while static objects are being destroyed still
// find the list. Hold secretValuesMutex for as long as the returned reference is used.
std::shared_ptr<const SecretValues>& secretValues() {
  static auto* values = new std::shared_ptr<const SecretValues>(std::make_shared<const SecretValues>());
  return *values;
}

// Only the pointer is copied under the lock; the search through a line runs after it is released.
std::shared_ptr<const SecretValues> currentSecretValues() {
  std::lock_guard<std::mutex> lock(secretValuesMutex);
  return secretValues();
}

void maskValues(std::string& text, const SecretValues& values) {
  for (const std::string& value : values) {
    // Resumes after the inserted mask, so a value that also occurs in the mask is not replaced
    // again and again.
    for (size_t at = text.find(value); at != std::string::npos; at = text.find(value, at + kLogMask.size())) {
      text.replace(at, value.size(), kLogMask);
    }
  }
}

}  // namespace

void addLogSecretValue(std::string_view value) {
  // An empty value must not get into the list, because maskValues would find it at every position
  // and never finish.
  if (value.size() < kMinLogSecretValueLength) return;
  std::lock_guard<std::mutex> lock(secretValuesMutex);
  const std::shared_ptr<const SecretValues>& current = secretValues();
  // A repeated value keeps its old place, so adding it again does not delay its removal.
  if (std::find(current->begin(), current->end(), value) != current->end()) return;
  auto next = std::make_shared<SecretValues>(*current);
  next->emplace_back(value);
  // The oldest value goes first when the list is full, and is no longer masked from then on.
  if (next->size() > kMaxLogSecretValues) next->pop_front();
  secretValues() = std::move(next);
}

std::string maskLogLine(std::string_view line) {
  // Passes can overlap: in "Authorization: Bearer abc" the bearer pass masks abc, and then the
  // word Bearer is masked as the value of Authorization.
  std::string out = mayHoldSecret(line) ? maskAssignedSecrets(maskSecretText(line)) : std::string(line);
  const std::shared_ptr<const SecretValues> values = currentSecretValues();
  if (!values->empty()) maskValues(out, *values);
  return out;
}

}  // namespace mervo
