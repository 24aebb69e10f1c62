/*
 * Collects in memory what the log code under test hands over. The recorders append to vectors
 * under a mutex, and their readers return copies taken under the same lock, so a test can look at
 * a snapshot while other threads still log. ProviderScope owns one intake and one callback
 * recorder and attaches both to the singleton provider for its own lifetime, releasing the
 * provider before the receivers change.
 */
#pragma once

// Recording stand-ins for the receivers of the log callback provider and the
// log report, so their tests run without files.
#include "mervo/mervo_sdk/include/nq_rtc_log_callback.h"
#include "mervo/mervo_sdk/logforupload/src/log_intake.h"
#include "mervo/mervo_sdk/src/nq_rtc_log_callback_provider.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

struct LoggedLine {
  std::string text;
  int32_t level = 0;
  std::string category;
};

struct LoggedEvent {
  std::string userId;
  std::string roomId;
  nlohmann::json message;
  std::string category;
};

class RecordingLogIntake : public LogIntake {
 public:
  void postLog(nlohmann::json message, int32_t level, const std::string& category) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // A JSON string is stored as its bare text, because dump() would put quotes around it; any
    // other value is stored in its serialised form.
    lines_.push_back({message.is_string() ? message.get<std::string>() : message.dump(), level, category});
  }
  void postEvent(const std::string& userId, const std::string& roomId, nlohmann::json message,
                 const std::string& category) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({userId, roomId, std::move(message), category});
  }
  std::vector<LoggedLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  std::vector<LoggedEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  // Mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
  std::vector<LoggedEvent> events_;
};

class RecordingLogCallback : public NqRTCLogCallback {
 public:
  void onLog(const char* log, int32_t level, const char* category) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Both pointers are turned into strings here, so the record outlives the caller's buffers;
    // neither may be null.
    lines_.push_back({log, level, category});
  }
  std::vector<LoggedLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
};

// The provider as the report sees it, recording each hand-over as it comes.
class RecordingCoreLogCallback : public NqRTCCoreLogCallback {
 public:
  void onLog(LogLineRef line, int32_t level, int32_t category) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The string is built from the pointer and the length, so the line needs no terminating zero.
    // The numeric category is kept as decimal text, 5 as "5", to fit LoggedLine.
    lines_.push_back({std::string(line.data, static_cast<size_t>(line.length)), level, std::to_string(category)});
  }
  void onEvent(nlohmann::json&& value, int32_t category, const std::string& userId,
               const std::string& roomId) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({userId, roomId, std::move(value), std::to_string(category)});
  }
  std::vector<LoggedEvent> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedLine> lines_;
  std::vector<LoggedEvent> events_;
};

// Points the process-wide provider at recorders and leaves it idle, with
// no callback and no intake, afterwards.
class ProviderScope {
 public:
  ProviderScope() {
    // Whatever an earlier test left queued is drained to nowhere first.
    provider().release(true);
    provider().setCallback(nullptr);
    provider().setLogIntake(nullptr);
    provider().start();
    provider().release(true);
    // The recorders are attached last, so nothing handed over by the two releases above can reach
    // them. The provider is left released: a test that needs it running calls start() itself.
    provider().setLogIntake(&intake);
    provider().setCallback(&callback);
  }
  ~ProviderScope() {
    // Members are destroyed after this body, so the recorders are still alive during the release,
    // and the provider's pointers to them are cleared before they go.
    provider().release(true);
    provider().setCallback(nullptr);
    provider().setLogIntake(nullptr);
  }
  static NqRTCLogCallBackProvider& provider() { return NqRTCLogCallBackProvider::getInstance(); }

  RecordingLogIntake intake;
  RecordingLogCallback callback;
};

}  // namespace mervo::testing
