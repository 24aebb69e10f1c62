// Test support: collects every line that reaches the application's callback
// (the library's and FFmpeg's) while an AVLogCapture is alive, from the
// moment after its version line. One at a time.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "brisko/brisko.h"

namespace brisko {

class AVLogCapture {
 public:
  struct Line {
    int32_t level;
    std::string text;
  };

  AVLogCapture() {
    testing::ResetLogCallback();
    SetLogCallback(&AVLogCapture::Record);
    Clear();  // the version line
  }
  ~AVLogCapture() { testing::ResetLogCallback(); }

  std::vector<Line> Lines() const {
    std::lock_guard<std::mutex> lock(Mutex());
    return Store();
  }
  // Lines at the level whose text contains the given part.
  int Count(int32_t level, const std::string& part) const {
    std::lock_guard<std::mutex> lock(Mutex());
    int n = 0;
    for (const Line& line : Store()) {
      n += (line.level == level && line.text.find(part) != std::string::npos) ? 1 : 0;
    }
    return n;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().clear();
  }

  AVLogCapture(const AVLogCapture&) = delete;
  AVLogCapture& operator=(const AVLogCapture&) = delete;

 private:
  static void Record(int32_t level, const char* text) {
    std::lock_guard<std::mutex> lock(Mutex());
    Store().push_back(Line{level, text});
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::vector<Line>& Store() {
    static std::vector<Line> lines;
    return lines;
  }
};

}  // namespace brisko
