#pragma once

#include "platform/crash/dsn.h"
#include "platform/crash/transport.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>

namespace platform::crash {

// The reporter's levels, numbered as its clients pass them.
enum class Level { kDebug = 1, kInfo = 2, kWarning = 3, kError = 4, kFatal = 5 };
// "debug", "info", "warning", "error", "fatal".
const char* levelName(Level level);

// User, tags and extra values of an event. An empty user id means none.
struct Scope {
  std::string userId;
  std::map<std::string, std::string> tags;
  nlohmann::json extras = nlohmann::json::object();
};

struct Options {
  std::string dsn;
  std::string environment;
  std::string release;
  // Console lines of the reporter's own work (never the address).
  bool debug = false;
  // Share of events sent, 0..1.
  double sampleRate = 1.0;
  // Kept for the tracing side; messages do not use it.
  double tracesSampleRate = 0.0;
  // Each message carries the sending thread's stack.
  bool attachStacktrace = false;
  // The collector fills in the sender's address as the user's.
  bool sendDefaultPii = false;
  bool enableAppHangTracking = false;
  // What every event carries unless its own scope says otherwise.
  Scope initialScope;
};

// The crash and event reporter client: events as JSON, POSTed to the store
// endpoint of the configured address from a thread of its own. Callers never
// wait for the network. Safe from any thread.
class Reporter {
 public:
  static constexpr const char* kSdkName = "corandel.crash";
  static constexpr const char* kSdkVersion = "1.0.0";
  static constexpr const char* kPlatform = "native";
  static constexpr const char* kLogger = "corandel";
  static constexpr size_t kMaxQueuedEvents = 100;
  static constexpr int kMaxStackFrames = 64;

  // The process-wide reporter over HTTP(S); never destroyed.
  static Reporter& shared();

  explicit Reporter(std::unique_ptr<Transport> transport);
  // Waits for the event being sent; drops the others.
  ~Reporter();
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  // (Re)configures; false (and nothing sent from then on) when the address
  // is not a usable one.
  bool start(const Options& options);
  bool isStarted() const;
  // The options in force; the address is among them, so do not print them.
  Options options() const;

  // Queues one event and returns at once. Dropped while not started, when
  // sampled out, or when too many events are waiting. The scope's user
  // replaces the initial one; its tags and extras are merged over it.
  void captureMessage(const std::string& text, Level level, const Scope& scope = {});

  // Waits until every queued event has been handed to the transport, at
  // most `timeout`; true when the queue ran empty.
  bool flush(std::chrono::milliseconds timeout);

  // The JSON event for a message under the options in force.
  nlohmann::json buildEvent(const std::string& text, Level level, const Scope& scope) const;

 private:
  struct Pending {
    Dsn dsn;
    std::string body;
  };

  void run();
  nlohmann::json buildEventLocked(const std::string& text, Level level, const Scope& scope) const;

  const std::unique_ptr<Transport> transport_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable drained_;
  Options options_;
  std::optional<Dsn> dsn_;
  std::deque<Pending> queue_;
  bool sending_ = false;
  bool stopping_ = false;
  mutable std::mt19937_64 random_;
  std::thread thread_;
};

}  // namespace platform::crash
