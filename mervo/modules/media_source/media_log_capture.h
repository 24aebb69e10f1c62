#pragma once

// Test support: collects the SDK logger's lines split into level, sender and
// message, so tests can check the exact texts and the file they come from.

#include "mervo/common/foundation/log/xlog.h"

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace testing {

struct LogLine {
  int level = 0;
  std::string sender;   // "<file>:<line>"
  std::string message;  // without the newline
  std::thread::id thread;  // the thread that wrote it
  // The sender's file name, without the line number.
  std::string file() const { return sender.substr(0, sender.find(':')); }
};

class MediaLogCapture {
 public:
  explicit MediaLogCapture(int level = kLogDebug) : savedWriter_(logGetWriter()), savedLevel_(logLevel()) {
    clear();
    logSetWriter(&capture);
    logSetLevel(level);
  }
  ~MediaLogCapture() {
    logSetWriter(savedWriter_);
    logSetLevel(savedLevel_);
  }
  MediaLogCapture(const MediaLogCapture&) = delete;
  MediaLogCapture& operator=(const MediaLogCapture&) = delete;

  static std::vector<LogLine> lines() {
    std::lock_guard<std::mutex> lock(mutex());
    return store();
  }
  static void clear() {
    std::lock_guard<std::mutex> lock(mutex());
    store().clear();
  }
  // Lines whose message contains the text.
  static std::vector<LogLine> matching(const std::string& text) {
    std::vector<LogLine> found;
    for (const LogLine& line : lines()) {
      if (line.message.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }
  // Lines of one source file whose message contains the text.
  static std::vector<LogLine> matchingIn(const std::string& file, const std::string& text) {
    std::vector<LogLine> found;
    for (const LogLine& line : lines()) {
      if (line.file() == file && line.message.find(text) != std::string::npos) found.push_back(line);
    }
    return found;
  }

 private:
  // Never destroyed: detached threads may still log while the process exits.
  static std::vector<LogLine>& store() {
    static auto* all = new std::vector<LogLine>();
    return *all;
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  // Layout: sender right-aligned in its field, blank, thread name, blank,
  // thread-switch mark, message, newline.
  static void capture(int level, const char* data, int len) {
    std::string text(data, static_cast<size_t>(len));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    LogLine line;
    line.level = level;
    line.thread = std::this_thread::get_id();
    const size_t messageAt = kLogSenderWidth + 1 + kLogThreadNameWidth + 2;
    std::string sender = text.substr(0, kLogSenderWidth);
    sender.erase(0, sender.find_first_not_of(' '));
    line.sender = sender;
    line.message = text.size() > messageAt ? text.substr(messageAt) : std::string();
    std::lock_guard<std::mutex> lock(mutex());
    store().push_back(std::move(line));
  }

  XlogFunc savedWriter_;
  int savedLevel_;
};

}  // namespace testing
}  // namespace mervo
