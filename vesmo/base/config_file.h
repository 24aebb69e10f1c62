#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace vesmo {

// A small text file of "key = value" lines.
//
//   - Lines end with a line feed; a carriage return before it stays part of
//     the line (and so of the value).
//   - An empty line or one of only spaces and tabs is blank; a line whose
//     first character other than space and tab is '#' is a comment. Both
//     define nothing but are kept for rewriting.
//   - Any other line defines a key: the text before the first '=' is the key,
//     the text after it the value, both trimmed of spaces and tabs. A '#'
//     further on is ordinary text. A line without '=' is both key and value;
//     a line whose key is empty defines nothing.
//   - The last definition of a key wins, for reading and for rewriting.
//
// Not thread-safe: one thread at a time.
class ConfigFile {
 public:
  ConfigFile() = default;
  ConfigFile(const ConfigFile&) = delete;
  ConfigFile& operator=(const ConfigFile&) = delete;

  // Stores the path, reads and parses the file. False for an empty path
  // (nothing is read) or when the file cannot be read.
  bool Open(const std::string& path);
  // Reads the file again. When it cannot be read, false and nothing changes.
  bool Reload();
  // Rebuilds the values from the lines read last.
  void Parse();

  // Each getter returns false and leaves `out` as it was when the key is
  // missing or its value does not convert.
  bool GetString(const std::string& key, std::string& out) const;
  // Only "true" and "false", exactly.
  bool GetBool(const std::string& key, bool& out) const;
  // The value's leading decimal number (leading white space skipped, the
  // rest ignored: "12 fps" gives 12); out of range for the type fails.
  bool GetInt(const std::string& key, int32_t& out) const;
  bool GetFloat(const std::string& key, float& out) const;
  bool GetDouble(const std::string& key, double& out) const;
  // Appends the value's pieces between any of the separator characters,
  // trimmed, leaving out empty ones. True whenever the key is defined, also
  // with an empty value.
  bool GetList(const std::string& key, const std::string& separators, std::vector<std::string>& out) const;

  // Rewrites the line that defines the key to carry the text as its value
  // and writes the whole file again, comments, blank lines and order kept.
  // False for a key the file does not define (no line is ever added) or when
  // the file cannot be written; then the changed line stays in memory and
  // goes out with the next successful rewrite, while reads keep the old value.
  bool SetValue(const std::string& key, const std::string& text);
  // SetValue with the items joined by the separator.
  bool SetList(const std::string& key, const std::string& separator, const std::vector<std::string>& items);

  // Cuts the text at every delimiter character. Empty pieces are dropped,
  // except the last one (after the last delimiter), which is always there.
  static std::vector<std::string> Split(const std::string& text, const std::string& delimiters);

 private:
  bool WriteLines() const;

  std::string path_;
  // "\n" + raw line for every key line, and one "\n" at the end.
  std::string key_lines_;
  std::unordered_map<std::string, std::string> values_;
  // Every line of the file, without its line feed.
  std::vector<std::string> lines_;
  // Key to the index in lines_ of the line that defines it.
  std::unordered_map<std::string, size_t> line_index_;
};

}  // namespace vesmo
