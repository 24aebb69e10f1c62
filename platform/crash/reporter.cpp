/*
 * Turns messages into JSON events and passes them to a transport from a single worker thread.
 * captureMessage() builds and serialises the event under mutex_ and queues it with a copy of the
 * address; run() takes events out in order and releases the mutex while the transport works.
 * flush() waits on drained_ until the queue is empty and no send is in progress. The same mutex
 * guards the options, the address, the queue, both flags and the random generator.
 */
#include "platform/crash/reporter.h"

#include <execinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <ctime>

namespace platform::crash {
namespace {

using json = nlohmann::json;

constexpr int kEventIdBytes = 16;
constexpr int kMillisPerSecond = 1000;
// The frames of the reporter itself (this function and its callers inside it).
constexpr int kOwnFrames = 3;

void reporterConsole(const std::string& text) { std::fprintf(stderr, "crash reporter: %s\n", text.c_str()); }

// Fills from the last digit backwards, four bits at a time, so short values keep leading zeros:
// hexOf(0x1F, 4) gives "001f". Bits beyond the requested digits are dropped.
std::string hexOf(uint64_t value, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(static_cast<size_t>(digits), '0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kHex[value & 0xF];
  return out;
}

// RFC 3339 in UTC with milliseconds.
std::string timestampNow() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // The count is split into whole seconds and a remainder: 61007 ms gives 61 seconds and prints
  // ".007".
  const time_t seconds = static_cast<time_t>(ms / kMillisPerSecond);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[96];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % kMillisPerSecond));
  return buffer;
}

json osContext() {
  utsname name{};
  if (::uname(&name) != 0) return {{"name", "Linux"}};
  return {{"name", name.sysname}, {"version", name.release}};
}

// Innermost frame last, as the collector's stack traces read.
json currentStack() {
  void* frames[Reporter::kMaxStackFrames];
  const int count = ::backtrace(frames, Reporter::kMaxStackFrames);
  json list = json::array();
  // backtrace() lists the innermost frame first, so counting down puts the outermost first. With
  // 10 frames, indices 9 to 3 are kept; with three or fewer the list stays empty.
  for (int i = count - 1; i >= kOwnFrames; --i) {
    list.push_back({{"instruction_addr", "0x" + hexOf(reinterpret_cast<uintptr_t>(frames[i]), 16)}});
  }
  return {{"frames", list}};
}

}  // namespace

const char* levelName(Level level) {
  switch (level) {
    case Level::kDebug: return "debug";
    case Level::kInfo: return "info";
    case Level::kWarning: return "warning";
    case Level::kError: return "error";
    case Level::kFatal: return "fatal";
  }
  // Reached only by a value outside the enum, for instance an integer cast to Level.
  return "info";
}

Reporter& Reporter::shared() {
  static Reporter* instance = new Reporter(std::make_unique<HttpTransport>());  // lives for the process
  return *instance;
}

Reporter::Reporter(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)), random_(std::random_device{}()) {
  // Started in the body, when every member that run() touches has been constructed.
  thread_ = std::thread([this] { run(); });
}

Reporter::~Reporter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so the worker cannot miss it between testing its condition and going to
    // sleep.
    stopping_ = true;
    queue_.clear();
  }
  wake_.notify_all();
  thread_.join();
}

bool Reporter::start(const Options& options) {
  std::optional<Dsn> dsn = Dsn::parse(options.dsn);
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = options;
  // An unusable address clears the previous one, so later captures are dropped. Events already
  // queued keep their own copy.
  dsn_ = std::move(dsn);
  if (!dsn_) {
    reporterConsole("not started: the report address is not usable");
    return false;
  }
  if (options_.debug) reporterConsole("started for environment " + options_.environment);
  return true;
}

bool Reporter::isStarted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dsn_.has_value();
}

Options Reporter::options() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return options_;
}

json Reporter::buildEvent(const std::string& text, Level level, const Scope& scope) const {
  std::lock_guard<std::mutex> lock(mutex_);
  // captureMessage() already holds the non-recursive mutex_ when it needs an event, so the
  // building itself lives in a variant that does not lock.
  return buildEventLocked(text, level, scope);
}

json Reporter::buildEventLocked(const std::string& text, Level level, const Scope& scope) const {
  std::string eventId;
  // Each draw gives 64 bits, or 16 hex digits; two draws make the 32-digit id. Drawing changes
  // random_, which is why even this const method needs the lock.
  for (int i = 0; i < kEventIdBytes / 8; ++i) eventId += hexOf(random_(), 16);

  json event = {
      {"event_id", eventId},
      {"timestamp", timestampNow()},
      {"platform", kPlatform},
      {"logger", kLogger},
      {"level", levelName(level)},
      {"message", {{"formatted", text}}},
      {"sdk", {{"name", kSdkName}, {"version", kSdkVersion}}},
      {"contexts", {{"os", osContext()}}},
  };
  if (!options_.environment.empty()) event["environment"] = options_.environment;
  if (!options_.release.empty()) event["release"] = options_.release;

  const std::string& userId = scope.userId.empty() ? options_.initialScope.userId : scope.userId;
  json user = json::object();
  if (!userId.empty()) user["id"] = userId;
  if (options_.sendDefaultPii) user["ip_address"] = "{{auto}}";
  if (!user.empty()) event["user"] = user;

  json tags = json::object();
  for (const auto& [key, value] : options_.initialScope.tags) tags[key] = value;
  // Written second so that the event's own tag wins when both scopes use the same key.
  for (const auto& [key, value] : scope.tags) tags[key] = value;
  if (!tags.empty()) event["tags"] = tags;

  // Extras that are not a JSON object count as empty. Initial {"meeting": "m-1", "pmi": "880"}
  // with scope {"pmi": "990"} gives "m-1" and "990"; the merge is by top-level key, so nested
  // values are replaced whole.
  json extra = options_.initialScope.extras.is_object() ? options_.initialScope.extras : json::object();
  if (scope.extras.is_object()) {
    for (auto it = scope.extras.begin(); it != scope.extras.end(); ++it) extra[it.key()] = it.value();
  }
  if (!extra.empty()) event["extra"] = extra;

  if (options_.attachStacktrace) {
    event["threads"] = {{"values", json::array({{{"current", true}, {"stacktrace", currentStack()}}})}};
  }
  return event;
}

void Reporter::captureMessage(const std::string& text, Level level, const Scope& scope) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!dsn_) return;
  // The draw lies in [0, 1), so a rate of 0 drops every event, and a rate of 1 or more skips the
  // draw. At 0.25, a draw of 0.3 drops the event.
  if (options_.sampleRate < 1.0 && std::uniform_real_distribution<double>(0.0, 1.0)(random_) >= options_.sampleRate) {
    return;
  }
  // Counts waiting events only; the one being sent has already left the queue.
  if (queue_.size() >= kMaxQueuedEvents) {
    reporterConsole("event dropped: too many events waiting");
    return;
  }
  // Invalid UTF-8 in a message must not lose the event.
  queue_.push_back({*dsn_, buildEventLocked(text, level, scope).dump(-1, ' ', false, json::error_handler_t::replace)});
  wake_.notify_one();
}

bool Reporter::flush(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // An empty queue is not enough, because run() removes an event before sending it; sending_
  // covers that gap.
  return drained_.wait_for(lock, timeout, [this] { return queue_.empty() && !sending_; });
}

void Reporter::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Tested before the queue is touched, so a stopping reporter sends nothing further.
    if (stopping_) break;
    Pending next = std::move(queue_.front());
    queue_.pop_front();
    sending_ = true;
    // Copied while the lock is held, since start() may replace options_ during the send.
    const bool debug = options_.debug;
    // Holding the mutex during the send would make every capture wait for the network. The event
    // is a local by now, so the transport needs no shared state.
    lock.unlock();
    const bool delivered = transport_->send(next.dsn, next.body);
    if (debug) reporterConsole(delivered ? "event delivered" : "event not delivered");
    lock.lock();
    sending_ = false;
    if (queue_.empty()) drained_.notify_all();
  }
  sending_ = false;
  drained_.notify_all();
}

}  // namespace platform::crash
