#pragma once

// What the SDK client program prints: one JSON object a line on a file
// descriptor, each stamped with the name of the thread that printed it, and
// the callbacks seen, which wait_for waits on.

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace sdkclient {

// The calling thread's name ("" when it has none).
std::string currentThreadName();

class LineWriter {
 public:
  explicit LineWriter(int fd) : fd_(fd) {}
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  // Adds "thread" and writes the object as one line in one write, so lines
  // of several threads (and the SDK's own log lines) never mix. Texts that
  // are not UTF-8 are printed with replacement characters.
  void write(nlohmann::json line);

 private:
  int fd_;
  std::mutex mutex_;
};

class CallbackLog {
 public:
  // One call of the callback `name`, its arguments as printed.
  void record(const std::string& name, std::string args);
  // Waits for a call of `name` whose printed arguments hold `contains` (any
  // call for ""), not taken by an earlier wait, also one that came before
  // the wait; true when one came within the bound.
  bool waitFor(const std::string& name, const std::string& contains, std::chrono::milliseconds bound);

 private:
  struct Entry {
    std::string name;
    std::string args;
    bool taken = false;
  };

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

}  // namespace sdkclient
