/*
 * Keeps a settings file in memory in two forms: raw lines for rewriting it and a map of values for
 * reading. Reload fills the lines and their key index from disk, and Parse builds the map from the
 * key lines. After Reload alone the getters therefore still answer with the earlier values until
 * Parse runs. Open and SetValue run both in that order, SetValue after it has changed one line and
 * written the file.
 */
#include "vesmo/base/config_file.h"

#include <charconv>
#include <cstdio>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace vesmo {

namespace {

constexpr std::string_view kBlanks = " \t";
// What the C library skips before a number.
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// The result is a view into the argument, so it lives only as long as that text. Text of blanks
// only gives an empty view.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(kBlanks);
  return text.substr(first, last - first + 1);
}

bool IsKeyLine(std::string_view line) {
  const size_t first = line.find_first_not_of(kBlanks);
  return first != std::string_view::npos && line[first] != '#';
}

// Key and value of a key line.
void SplitKeyLine(std::string_view line, std::string_view& key, std::string_view& value) {
  // Only the first '=' separates: "a = b = c" gives key "a" and value "b = c". A line such as "=
  // 5" gives an empty key, which callers skip.
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    key = value = Trim(line);
    return;
  }
  key = Trim(line.substr(0, equals));
  value = Trim(line.substr(equals + 1));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The leading number of a value, parsed the same way whatever the process
// locale is (the meeting app sets the user's). Its digits must start right
// after an optional sign, so "nan", "inf" and hexadecimal forms are no numbers.
template <typename T>
bool ParseLeadingNumber(const std::string& value, T& out) {
  std::string_view text(value);
  const size_t first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return false;
  text.remove_prefix(first);
  // from_chars takes a minus sign but no plus sign.
  size_t sign = 0;
  // After a plus, sign stays 0, so the next character must begin the number itself and "+-5" is
  // refused.
  if (text[0] == '+') {
    text.remove_prefix(1);
  } else if (text[0] == '-') {
    sign = 1;
  }
  if (sign >= text.size()) return false;
  if (!IsDigit(text[sign])) {
    // Floating types also accept a point followed by a digit, so ".5" and "-.5" convert for them
    // but fail for integers.
    const bool fraction =
        std::is_floating_point_v<T> && text[sign] == '.' && sign + 1 < text.size() && IsDigit(text[sign + 1]);
    if (!fraction) return false;
  }
  T parsed{};
  std::from_chars_result result;
  if constexpr (std::is_floating_point_v<T>) {
    // The general format takes exponents: "1e3" is 1000 here, while the integer branch stops at
    // the 'e' and gives 1.
    result = std::from_chars(text.data(), text.data() + text.size(), parsed, std::chars_format::general);
  } else {
    result = std::from_chars(text.data(), text.data() + text.size(), parsed, 10);
  }
  // A number out of range, such as 3000000000 for int32_t, ends here. Parsing into a local keeps
  // out unchanged in that case.
  if (result.ec != std::errc()) return false;
  out = parsed;
  return true;
}

}  // namespace

bool ConfigFile::Open(const std::string& path) {
  path_ = path;
  if (path_.empty()) return false;
  // Parse follows even when Reload fails. It then works from the lines read before, which on a
  // fresh object are none.
  const bool read = Reload();
  Parse();
  return read;
}

bool ConfigFile::Reload() {
  FILE* file = std::fopen(path_.c_str(), "r");
  if (file == nullptr) return false;
  std::string content;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) content.append(chunk, n);
  // A folder opens but does not read: that is no file either.
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;

  // Everything is built in locals and moved into the members at the end, after the last failure
  // return, so a failed read leaves the object as it was.
  std::vector<std::string> lines;
  std::string key_lines;
  std::unordered_map<std::string, size_t> line_index;
  // A final line feed does not start another line: "a\nb\n" gives two lines, "a\n\nb" three.
  // WriteLines puts a line feed after each one, so a file that lacked the last one gains it.
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.emplace_back(content, start, end - start);
    start = end + 1;
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!IsKeyLine(line)) continue;
    std::string_view key, value;
    SplitKeyLine(line, key, value);
    // A later line replaces the index of an earlier one with the same key. Parse overwrites in the
    // same order, so SetValue changes the very line the getters take their value from.
    if (!key.empty()) line_index[std::string(key)] = i;
    key_lines += '\n';
    key_lines += line;
  }
  key_lines += '\n';

  lines_ = std::move(lines);
  key_lines_ = std::move(key_lines);
  line_index_ = std::move(line_index);
  return true;
}

void ConfigFile::Parse() {
  // Clearing first makes keys that have left the file disappear from the getters too.
  values_.clear();
  const std::string_view text(key_lines_);
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view piece = text.substr(start, end - start);
    start = end + 1;
    if (piece.empty()) continue;
    std::string_view key, value;
    SplitKeyLine(piece, key, value);
    if (!key.empty()) values_[std::string(key)] = std::string(value);
  }
}

bool ConfigFile::GetString(const std::string& key, std::string& out) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return false;
  out = it->second;
  return true;
}

bool ConfigFile::GetBool(const std::string& key, bool& out) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return false;
  // The whole value must match: "True", "1" and "true # on" all fail, as does "true" followed by a
  // carriage return.
  if (it->second == "true") {
    out = true;
    return true;
  }
  if (it->second == "false") {
    out = false;
    return true;
  }
  return false;
}

bool ConfigFile::GetInt(const std::string& key, int32_t& out) const {
  const auto it = values_.find(key);
  return it != values_.end() && ParseLeadingNumber(it->second, out);
}

bool ConfigFile::GetFloat(const std::string& key, float& out) const {
  const auto it = values_.find(key);
  return it != values_.end() && ParseLeadingNumber(it->second, out);
}

bool ConfigFile::GetDouble(const std::string& key, double& out) const {
  const auto it = values_.find(key);
  return it != values_.end() && ParseLeadingNumber(it->second, out);
}

bool ConfigFile::GetList(const std::string& key, const std::string& separators,
                         std::vector<std::string>& out) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return false;
  const std::string_view value(it->second);
  // The bound includes value.size(), so an empty value or a trailing separator gets one more pass
  // with an empty piece, which is dropped. "a, ,b" split at "," appends "a" and "b" to whatever
  // out already holds.
  for (size_t start = 0; start <= value.size();) {
    size_t end = value.find_first_of(separators, start);
    if (end == std::string_view::npos) end = value.size();
    const std::string_view piece = Trim(value.substr(start, end - start));
    if (!piece.empty()) out.emplace_back(piece);
    start = end + 1;
  }
  return true;
}

bool ConfigFile::SetValue(const std::string& key, const std::string& text) {
  const auto it = line_index_.find(key);
  if (it == line_index_.end()) return false;
  std::string& line = lines_[it->second];
  const size_t equals = line.find('=');
  if (equals != std::string::npos) {
    // Everything after '=' is replaced, including a trailing carriage return, while the key and
    // its indentation stay: "  width=3" set to "4" becomes "  width= 4". The text goes in
    // unescaped, so it must not contain a line feed.
    line.replace(equals + 1, std::string::npos, " " + text);
  } else {
    // The whole line is the key: replacing it would drop the key it sets.
    line.erase(line.find_last_not_of(kBlanks) + 1);
    // A bare "verbose" set to "on" becomes "verbose = on". Trailing blanks are cut first so that
    // exactly one space precedes the '='.
    line += " = " + text;
  }
  if (!WriteLines()) return false;
  // Reading the file back makes the getters answer with what was written, trimmed as for any other
  // line.
  const bool read = Reload();
  Parse();
  return read;
}

bool ConfigFile::SetList(const std::string& key, const std::string& separator,
                         const std::vector<std::string>& items) {
  // GetList returns the same items only if none is empty, has blanks at its ends or contains a
  // separator character. Items joined with ", " can be read with ",", because GetList trims each
  // piece.
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    text += items[i];
  }
  return SetValue(key, text);
}

// Pieces are not trimmed, unlike in GetList. "a,,b," cut at "," gives "a", "b" and "", and an
// empty text gives one empty piece.
std::vector<std::string> ConfigFile::Split(const std::string& text, const std::string& delimiters) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (size_t pos = text.find_first_of(delimiters); pos != std::string::npos;
       pos = text.find_first_of(delimiters, start)) {
    if (pos > start) pieces.emplace_back(text, start, pos - start);
    start = pos + 1;
  }
  pieces.emplace_back(text, start);
  return pieces;
}

bool ConfigFile::WriteLines() const {
  FILE* file = std::fopen(path_.c_str(), "w");
  if (file == nullptr) return false;
  // After the first failure the remaining writes are skipped, but the loop still runs out and
  // reaches fclose. The close comes first in the final condition so that it happens whatever ok
  // holds.
  bool ok = true;
  for (const std::string& line : lines_) {
    ok = ok && std::fwrite(line.data(), 1, line.size(), file) == line.size() && std::fputc('\n', file) != EOF;
  }
  // Buffered output can still fail when it is flushed.
  return std::fclose(file) == 0 && ok;
}

}  // namespace vesmo
