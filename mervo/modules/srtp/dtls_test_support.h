/*
 * Collects log output in a process-wide list and moves datagrams between two queues, so tests can
 * inspect both without files or sockets. A LogCapture has to exist before the code whose lines it
 * should see. DatagramWire does nothing by itself: senders append, and Pump hands the data on.
 */
#pragma once

// Helpers shared by the DTLS tests: captured log lines and two endpoints
// wired to each other in memory.

#include "mervo/common/foundation/log/log_core.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

// The storage is static because the log writer is a plain function. Captures therefore share one
// list: a nested one would clear the outer one's lines and remove the writer when it ends.
class LogCapture {
 public:
  LogCapture() {
    Lines().clear();
    logSetWriter(&Write);
  }
  ~LogCapture() { logSetWriter(nullptr); }
  // Counts matching lines, not occurrences: a line that holds the text twice adds one. The lock is
  // needed because other threads may be logging.
  size_t Count(const std::string& text) const {
    std::lock_guard<std::mutex> lock(Mutex());
    return static_cast<size_t>(std::count_if(Lines().begin(), Lines().end(),
                                             [&](const std::string& line) { return line.find(text) != std::string::npos; }));
  }
  // Returns a copy of the first matching line, or an empty string when there is none.
  std::string Find(const std::string& text) const {
    std::lock_guard<std::mutex> lock(Mutex());
    for (const std::string& line : Lines())
      if (line.find(text) != std::string::npos) return line;
    return {};
  }

 private:
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> lines;
    return lines;
  }
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static void Write(int, const char* data, int length) {
    std::lock_guard<std::mutex> lock(Mutex());
    Lines().emplace_back(data, static_cast<size_t>(length));
  }
};

// Datagrams between two sides, delivered only by Pump so no side is entered
// from inside its own callback.
class DatagramWire {
 public:
  using Deliver = std::function<void(const std::string&)>;

  // The bytes are copied, since the sender's pointer is valid only during its callback.
  void SendToA(const uint8_t* data, size_t length) { toA_.emplace_back(reinterpret_cast<const char*>(data), length); }
  void SendToB(const uint8_t* data, size_t length) { toB_.emplace_back(reinterpret_cast<const char*>(data), length); }
  // Until both directions are quiet; returns the datagrams delivered.
  int Pump(const Deliver& toA, const Deliver& toB, int maxDatagrams = 100) {
    int delivered = 0;
    while ((!toA_.empty() || !toB_.empty()) && delivered < maxDatagrams) {
      if (!toB_.empty()) {
        // Taken off the queue before delivery, because the handler usually sends a reply and so
        // changes the queues while it runs.
        const std::string datagram = std::move(toB_.front());
        toB_.pop_front();
        toB(datagram);
        ++delivered;
      }
      if (!toA_.empty()) {
        const std::string datagram = std::move(toA_.front());
        toA_.pop_front();
        toA(datagram);
        ++delivered;
      }
    }
    return delivered;
  }
  size_t PendingToA() const { return toA_.size(); }
  size_t PendingToB() const { return toB_.size(); }

 private:
  std::deque<std::string> toA_;
  std::deque<std::string> toB_;
};

inline const uint8_t* Bytes(const std::string& text) { return reinterpret_cast<const uint8_t*>(text.data()); }

}  // namespace mervo::testing
