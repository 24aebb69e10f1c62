// Any file content: reading never fails on it, every key it defines can be
// read with every getter, and rewriting a key changes exactly its line,
// which then carries the new value, while every other key keeps its own.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vesmo/base/config_file.h"

namespace {

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "config_file_fuzz: %s\n", what);
    std::abort();
  }
}

std::vector<std::string> Lines(const std::string& content) {
  // No line after the last line feed.
  std::vector<std::string> lines;
  for (size_t start = 0; start < content.size();) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    lines.emplace_back(content, start, end - start);
    start = end + 1;
  }
  return lines;
}

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

std::string ReadAll(int fd) {
  std::string content;
  char chunk[4096];
  off_t offset = 0;
  ssize_t n;
  while ((n = pread(fd, chunk, sizeof(chunk), offset)) > 0) {
    content.append(chunk, static_cast<size_t>(n));
    offset += n;
  }
  return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const int fd = memfd_create("config_file_fuzz", 0);
  if (fd < 0) return 0;
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);

  vesmo::ConfigFile file;
  Check(file.Open(path), "a readable file did not open");

  // Whatever each line would define, and the value read for it now.
  const std::vector<std::string> lines = Lines(content);
  std::vector<std::pair<std::string, std::string>> defined;
  for (const std::string& line : lines) {
    const size_t equals = line.find('=');
    const std::string key(Trim(std::string_view(line).substr(0, equals)));
    std::string value;
    if (!file.GetString(key, value)) continue;
    defined.emplace_back(key, value);
    bool flag;
    int32_t integer;
    float f;
    double d;
    std::vector<std::string> list;
    file.GetBool(key, flag);
    file.GetInt(key, integer);
    file.GetFloat(key, f);
    file.GetDouble(key, d);
    Check(file.GetList(key, ",; ", list), "a defined key has no list");
    for (const std::string& item : list) Check(!item.empty() && Trim(item) == item, "an untrimmed list item");
  }
  if (defined.empty()) {
    close(fd);
    return 0;
  }

  // Rewrite one of them, picked by the input.
  const std::string key = defined[size % defined.size()].first;
  Check(file.SetValue(key, "fuzz"), "a defined key was not rewritten");
  const std::vector<std::string> rewritten = Lines(ReadAll(fd));
  Check(rewritten.size() == lines.size(), "rewriting changed the number of lines");
  size_t changed = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (rewritten[i] == lines[i]) continue;
    ++changed;
    Check(std::string_view(rewritten[i]).ends_with("= fuzz"), "the rewritten line lacks the value");
  }
  Check(changed <= 1, "rewriting changed more than one line");
  std::string value;
  Check(file.GetString(key, value) && value == "fuzz", "the rewritten key does not read the new value");
  for (const auto& [other, before] : defined) {
    if (other == key) continue;
    Check(file.GetString(other, value) && value == before, "rewriting changed another key");
  }
  close(fd);
  return 0;
}
