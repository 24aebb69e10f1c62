/*
 * Takes log lines and events from callers, hands them to one background worker, and has that
 * worker write them into the log files of each user and room. Callers append under the queue lock;
 * the worker takes the whole queue, goes through it in small batches under the context lock, and
 * flushes the writers when it falls idle or ends. Configuration, identity changes and removal work
 * on the same contexts under that lock, so a context cannot vanish in mid-batch. Where locks nest,
 * the context lock is taken before the queue lock, and the queue lock before the early-lines lock.
 * Uploading is counted separately from recording, and shutdown ends the worker first, then the
 * writers, then the uploads.
 */
#include "mervo/mervo_sdk/logforupload/src/log_controller.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/mervo_sdk/logforupload/src/http_upload.h"
#include "mervo/mervo_sdk/logforupload/src/log_file_manager.h"
#include "mervo/mervo_sdk/logforupload/src/log_record.h"
#include "mervo/mervo_sdk/logforupload/src/upload_task.h"

#include <openssl/ssl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

namespace mervo {
namespace {

using nlohmann::json;

// A number of the configuration as a 32-bit value (fractions cut), or the
// default when the key is absent or not a number.
int32_t readInt(const json& config, const char* key, int32_t fallback) {
  if (!config.is_object()) return fallback;
  const auto found = config.find(key);
  if (found == config.end() || !found->is_number()) return fallback;
  // The range is tested before the cast, because converting an out-of-range double to int32_t is
  // undefined. 2.9 gives 2, -0.5 gives 0 and 1e12 gives the default.
  if (found->is_number_float()) {
    const double value = found->get<double>();
    if (!(value > -2147483648.0 && value < 2147483648.0)) return fallback;
    return static_cast<int32_t>(value);
  }
  // The parser stores non-negative integers as unsigned, so most settings come through here:
  // 3000000000 exceeds 0x7fffffff and gives the default, not a negative number. Negative integers
  // reach the signed test below.
  if (found->is_number_unsigned()) {
    const uint64_t value = found->get<uint64_t>();
    return value > 0x7fffffffu ? fallback : static_cast<int32_t>(value);
  }
  const int64_t value = found->get<int64_t>();
  return (value < INT32_MIN || value > INT32_MAX) ? fallback : static_cast<int32_t>(value);
}

// Widens to 64 bits before multiplying: 3000000 KiB is 3072000000 bytes, which a 32-bit int cannot
// hold. Zero and negative sizes come out as the minimum.
uint32_t thresholdBytes(int32_t kib) {
  const int64_t bytes = static_cast<int64_t>(kib) * 1024;
  return static_cast<uint32_t>(std::clamp<int64_t>(bytes, LogController::kMinThresholdBytes,
                                                   LogController::kMaxThresholdBytes));
}

// As with the thresholds, the product is formed in 64 bits: 3000000 s becomes 3000000000 ms before
// the clamp. Zero and negative periods end at the minimum; switching a log off for such a period
// is up to setConfig.
int64_t periodMs(int32_t seconds) {
  return std::clamp<int64_t>(static_cast<int64_t>(seconds) * 1000, LogController::kMinPeriodMs,
                             LogController::kMaxPeriodMs);
}

// atexit takes a plain function without arguments, so this finds the controller through
// getInstance.
void exitShutdown() { LogController::getInstance().shutdown(); }

}  // namespace

// The four writers of one stay share a single file manager, so an id set there once serves them
// all. It must be initialised before the writers, which copy the pointer. The local writer gets no
// clock.
LogRecordContext::LogRecordContext(const Clock* clock)
    : fileManager(std::make_shared<FileManager>()),
      normalWriter(std::make_shared<NormalLogRecord>(fileManager, clock)),
      pointWriter(std::make_shared<PointLogRecord>(fileManager, clock)),
      mediaWriter(std::make_shared<MediaLogRecord>(fileManager, clock)),
      localWriter(std::make_shared<LogPrint>(fileManager)) {}

LogController& LogController::getInstance() {
  // Never destroyed: writers, tasks and the upload thread reach it until
  // the very end. Exit closes the files and bounds the upload instead.
  static LogController* const instance = [] {
    auto* controller = new LogController;
    // OpenSSL cleans up in an exit handler of its own: set it up first, so
    // that the uploads of our exit handler run before it.
    OPENSSL_init_ssl(0, nullptr);
    std::atexit(&exitShutdown);
    return controller;
  }();
  return *instance;
}

LogController::LogController() = default;

int64_t LogController::nowEpochMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A context is given the clock when it is created, so set it before initRecord; contexts that
// already exist keep the one they had.
void LogController::setClock(const Clock* clock) { clock_.store(clock); }

// HOME wins whenever it is set, even to an empty string; the password database is asked only when
// it is unset. If that fails too, path comes back empty.
void LogController::getHomePath(std::string& path) {
  const char* home = std::getenv("HOME");
  std::string found = home != nullptr ? home : "";
  if (home == nullptr) {
    struct passwd entry {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
      // pw_dir points into the local buffer, so it has to be copied before this block ends.
      found = result->pw_dir;
    }
  }
  MERVO_LOG_INFO("get home path success,home path %s", found.c_str());
  path = found;
}

// The caller holds context_mutex_ and may use the pointer only while holding it, since
// removeRecord and shutdown destroy contexts under the same lock. Returns null for an unknown user
// or room.
LogRecordContext* LogController::findContext(const std::string& userId, const std::string& roomId) {
  const auto user = contexts_.find(userId);
  if (user == contexts_.end()) return nullptr;
  const auto room = user->second.find(roomId);
  return room == user->second.end() ? nullptr : room->second.get();
}

// Creates the context of a user and room, or gives an existing one a new identity and puts it back
// to work. Calling it twice for the same pair therefore keeps the writers and the points still
// waiting in the context.
void LogController::initRecord(const std::string& userId, const std::string& roomId, const LogIdentity& identity) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  LogRecordContext* context = findContext(userId, roomId);
  const bool existing = context != nullptr;
  std::unique_ptr<LogRecordContext> created;
  if (!existing) {
    created = std::make_unique<LogRecordContext>(clock_.load());
    context = created.get();
  }
  context->identity = identity;
  context->fileManager->setAppId(identity.appId);
  context->fileManager->setRoomId(roomId);
  context->fileManager->setSdkVersion(identity.sdkVersion);
  context->fileManager->setUserId(identity.userId);
  for (RollingLogRecord* writer : {static_cast<RollingLogRecord*>(context->mediaWriter.get()),
                                   static_cast<RollingLogRecord*>(context->normalWriter.get()),
                                   static_cast<RollingLogRecord*>(context->pointWriter.get())}) {
    writer->setIdentity(identity);
    // Writers of an existing context may have been stopped, so they are opened again; new ones
    // stay as they were constructed.
    if (existing) writer->setStopped(false);
  }
  if (existing) context->localWriter->setStopped(false);
  {
    std::lock_guard<std::mutex> dir(dir_mutex_);
    // The entry waits for this set-up; the recording worker trims the
    // folder when it opens the stay's first local file.
    context->localWriter->setLogDir(log_dir_, LogPrint::Trim::kBeforeNextFile);
  }
  if (created) {
    // Published only after the set-up is complete. The chosen ids must then be refreshed, or
    // postLog would not know there is a context to take its lines.
    contexts_[userId][roomId] = std::move(created);
    updateChosenIdsLocked();
  }
}

// Applies a JSON reply. The switches and the time offset belong to the whole controller, while
// thresholds and periods go only to the named context, if it exists. Text that does not parse
// counts as a reply without keys: thresholds and periods go to their defaults and the offset to 0.
void LogController::setConfig(const std::string& userId, const std::string& roomId, const std::string& config) {
  MERVO_LOG_INFO("======setConfig (%s)======", config.c_str());
  // With exceptions turned off, bad text yields a discarded value that is not an object, which the
  // checks below and readInt handle.
  const json parsed = json::parse(config, nullptr, false);
  if (parsed.is_object()) {
    const auto enableLog = parsed.find("enableLog");
    // A missing or non-boolean key leaves the switch as an earlier reply set it.
    if (enableLog != parsed.end() && enableLog->is_boolean()) normal_switch_ = enableLog->get<bool>();
    const auto enableEvent = parsed.find("enableEvent");
    if (enableEvent != parsed.end() && enableEvent->is_boolean()) event_switch_ = enableEvent->get<bool>();
  }
  const int32_t eventThreshold = readInt(parsed, "eventThreshold", kDefaultThresholdKiB);
  const int32_t eventPeriod = readInt(parsed, "eventPeriod", kDefaultEventPeriodSeconds);
  int64_t offset = 0;
  if (parsed.is_object()) {
    const auto serverTs = parsed.find("serverTs");
    if (serverTs != parsed.end() && serverTs->is_number()) {
      int64_t service = 0;
      if (serverTs->is_number_integer()) {
        // Values above INT64_MAX are capped, since a plain conversion would turn them negative.
        service = serverTs->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(
                                                       serverTs->get<uint64_t>(), INT64_MAX))
                                                 : serverTs->get<int64_t>();
      } else {
        const double value = serverTs->get<double>();
        // The limits lie just inside the int64_t range of about 9.22e18, so the cast is defined;
        // anything beyond them counts as 0.
        service = (value > -9.2e18 && value < 9.2e18) ? static_cast<int64_t>(value) : 0;
      }
      const int64_t local = nowEpochMs();
      // Wrapping arithmetic: a nonsense time must not be undefined behaviour.
      offset = static_cast<int64_t>(static_cast<uint64_t>(service) - static_cast<uint64_t>(local));
      MERVO_LOG_INFO("serverTs:%lld,localTs:%lld,diff:%lld", static_cast<long long>(service),
                     static_cast<long long>(local), static_cast<long long>(offset));
    }
  }
  // Server time minus local time, added to the local clock when lines are stamped: server 1000500
  // and local 1000000 give 500. Without a numeric serverTs an earlier offset is dropped.
  time_offset_ms_ = offset;
  const int32_t logPeriod = readInt(parsed, "logPeriod", kDefaultLogPeriodSeconds);
  const int32_t logThreshold = readInt(parsed, "logThreshold", kDefaultThresholdKiB);
  // Tested after enableEvent and enableLog, so a bad period wins over an explicit true. The limits
  // differ: an event period of 0 switches events off, while a log period of 0 keeps the log on
  // with the minimum period.
  if (eventPeriod < 1) event_switch_ = false;
  if (logPeriod < 0) normal_switch_ = false;

  {
    std::lock_guard<std::mutex> lock(context_mutex_);
    if (LogRecordContext* context = findContext(userId, roomId)) {
      for (RollingLogRecord* writer : {static_cast<RollingLogRecord*>(context->pointWriter.get()),
                                       static_cast<RollingLogRecord*>(context->mediaWriter.get())}) {
        // Points and media share the event settings.
        writer->setSizeThreshold(thresholdBytes(eventThreshold));
        writer->setPeriod(periodMs(eventPeriod));
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(context_mutex_);
    if (LogRecordContext* context = findContext(userId, roomId)) {
      context->normalWriter->setSizeThreshold(thresholdBytes(logThreshold));
      context->normalWriter->setPeriod(periodMs(logPeriod));
      // The local log follows the normal log's threshold; it is given no period.
      context->localWriter->setSizeThreshold(thresholdBytes(logThreshold));
    }
  }
}

// Only the first user starts the uploader, with a fresh failure count and a task for files left
// from before. Later users are just counted.
void LogController::startUpload(const std::string& userId, const std::string& roomId) {
  if (upload_users_.load() == 0) {
    resetFailedCount();
    HttpUpload::getInstance().start();
    queueRedoTask(userId, roomId);
  }
  const uint32_t count = ++upload_users_;
  MERVO_LOG_INFO("start upload,userid:%s,roomid:%s,num:%d", userId.c_str(), roomId.c_str(),
                 static_cast<int>(count));
}

void LogController::stopUpload(const std::string& userId, const std::string& roomId) {
  uint32_t count = upload_users_.load();
  // An unmatched stop leaves the count at 0 rather than wrapping it.
  while (count != 0 && !upload_users_.compare_exchange_weak(count, count - 1)) {
  }
  // After a successful exchange count still holds the value from before it. Going from 1 to 0
  // therefore stops the uploader, while an unmatched stop, which sees 0, does nothing.
  const uint32_t now = count == 0 ? 0 : count - 1;
  if (count != 0 && now == 0) HttpUpload::getInstance().stop();
  MERVO_LOG_INFO("stop upload,userid:%s,roomid:%s, num:%d", userId.c_str(), roomId.c_str(), static_cast<int>(now));
}

void LogController::startRecord() {
  uint32_t count = 0;
  {
    // Counted and started under one lock with stopRecord: a stop that
    // brings the count to zero cannot end a worker a later start counts on.
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (record_users_.load() == 0 && !worker_) {
      // Both flags are set before the thread exists: run leaves its loop at once if running_ is
      // false, and a leftover stop request would end it early.
      stop_requested_ = false;
      running_ = true;
      worker_ = std::make_unique<std::thread>([this] { run(); });
    }
    count = ++record_users_;
  }
  MERVO_LOG_INFO("start record num:%d", static_cast<int>(count));
}

// The last stop joins the worker, so the caller waits here until the lines queued before the stop
// are written.
void LogController::stopRecord() {
  uint32_t now = 0;
  {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    const uint32_t count = record_users_.load();
    // An unmatched stop leaves the count at 0 rather than wrapping it.
    now = count == 0 ? 0 : count - 1;
    record_users_ = now;
    if (count != 0 && now == 0) stopWorkerLocked();
  }
  MERVO_LOG_INFO("stop record num:%d", static_cast<int>(now));
}

void LogController::stopWorker() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  stopWorkerLocked();
}

// The caller holds thread_mutex_, and must not be the worker itself, which cannot join its own
// thread.
void LogController::stopWorkerLocked() {
  if (!worker_) return;
  {
    std::lock_guard<std::mutex> queue(queue_mutex_);
    // Set under the queue lock, so the worker cannot miss it between testing its wait condition
    // and going to sleep. The backlog tells it how many queued tasks it still owes before it may
    // leave.
    stop_requested_ = true;
    stop_backlog_ = queue_.size();
    queue_cv_.notify_all();
  }
  worker_->join();
  // An empty pointer is what lets startRecord make a new worker.
  worker_.reset();
}

// Stops and destroys one context. The context lock keeps the worker out meanwhile; tasks still
// queued for this user and room find no context later and are dropped.
void LogController::removeRecord(const std::string& userId, const std::string& roomId) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  const auto user = contexts_.find(userId);
  if (user == contexts_.end()) return;
  const auto room = user->second.find(roomId);
  if (room != user->second.end()) {
    LogRecordContext& context = *room->second;
    for (LogRecord* writer : {static_cast<LogRecord*>(context.normalWriter.get()),
                              static_cast<LogRecord*>(context.pointWriter.get()),
                              static_cast<LogRecord*>(context.mediaWriter.get()),
                              static_cast<LogRecord*>(context.localWriter.get())}) {
      // The flag comes first, so that the empty write already meets a stopped writer; shutdown
      // uses the same pair.
      writer->setStopped(true);
      writer->write("");
    }
    user->second.erase(room);
  }
  // An empty user entry must not stay: postEvent takes the presence of the user as a sign that no
  // context needs creating.
  if (user->second.empty()) contexts_.erase(user);
  updateChosenIdsLocked();
}

// Reaches a local writer only at the next initRecord; open contexts keep the folder they were
// given.
void LogController::setLogDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(dir_mutex_);
  log_dir_ = dir;
}

void LogController::setRoomUniqueId(const std::string& userId, const std::string& roomId,
                                    const std::string& roomUniqueId) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  if (LogRecordContext* context = findContext(userId, roomId)) {
    // This copy decides in recordPoint whether points are written or held back. The file manager
    // keeps its own.
    context->identity.roomUniqueId = roomUniqueId;
    context->fileManager->setRoomUniqueId(roomUniqueId);
  }
}

// One counter serves all rooms, and left-over files are retried only when the last broken
// connection is back: after two losses the first return brings it to 1 and does nothing, the
// second brings it to 0 and queues the task.
void LogController::onConnectionChanged(const std::string& userId, const std::string& roomId, bool connected) {
  if (connected) {
    if (--disconnections_ == 0) {
      resetFailedCount();
      queueRedoTask(userId, roomId);
    }
  } else {
    ++disconnections_;
  }
}

// Leaves identity untouched when there is no such context.
void LogController::getIdentity(const std::string& userId, const std::string& roomId, LogIdentity& identity) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  if (LogRecordContext* context = findContext(userId, roomId)) identity = context->identity;
}

// Takes context_mutex_ through getIdentity, so it must not be called with that lock held. The task
// gets a file manager of its own and the switches as they stand now; later changes do not reach
// it.
void LogController::queueRedoTask(const std::string& userId, const std::string& roomId) {
  LogIdentity identity;
  getIdentity(userId, roomId, identity);
  HttpUpload::getInstance().push(std::make_shared<RedoTask>(std::make_unique<FileManager>(), std::move(identity),
                                                            normal_switch_.load(), event_switch_.load()));
}

// Works as a repeating timer driven by its calls. The first call opens a window and returns false;
// the first call at least kFailWindowSeconds later returns true once and closes it, and the call
// after that opens the next.
bool LogController::failWindowElapsed() {
  const int64_t now = HttpUpload::getInstance().clock().nowMs() / 1000;
  const int64_t start = fail_window_start_s_.load();
  if (start == 0) {
    // 0 means no window: a clock that starts at 0 opens it at 1 s instead.
    fail_window_start_s_ = now != 0 ? now : 1;
    return false;
  }
  if (now - start >= kFailWindowSeconds) {
    fail_window_start_s_ = 0;
    return true;
  }
  return false;
}

// An empty name is refused and the previous one stays. Each of the three names has its own lock,
// and the getters return copies, so a caller never holds a reference that a setter could change.
void LogController::setPointFileName(const std::string& name) {
  if (name.empty()) {
    MERVO_LOG_ERROR("empty point log file name.");
    return;
  }
  std::lock_guard<std::mutex> lock(point_name_mutex_);
  point_file_name_ = name;
}
void LogController::setNormalFileName(const std::string& name) {
  if (name.empty()) {
    MERVO_LOG_ERROR("empty normal log file name.");
    return;
  }
  std::lock_guard<std::mutex> lock(normal_name_mutex_);
  normal_file_name_ = name;
}
void LogController::setMediaFileName(const std::string& name) {
  if (name.empty()) {
    MERVO_LOG_ERROR("empty media log file name.");
    return;
  }
  std::lock_guard<std::mutex> lock(media_name_mutex_);
  media_file_name_ = name;
}
std::string LogController::getPointFileName() {
  std::lock_guard<std::mutex> lock(point_name_mutex_);
  return point_file_name_;
}
std::string LogController::getNormalFileName() {
  std::lock_guard<std::mutex> lock(normal_name_mutex_);
  return normal_file_name_;
}
std::string LogController::getMediaFileName() {
  std::lock_guard<std::mutex> lock(media_name_mutex_);
  return media_file_name_;
}

// Claims are counted per path: a file claimed twice stays claimed until it has been released
// twice.
void LogController::claimFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(claimed_mutex_);
  ++claimed_files_[path];
}

void LogController::releaseFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(claimed_mutex_);
  const auto found = claimed_files_.find(path);
  // The entry goes when its count reaches 0, because fileClaimed looks only at whether the key is
  // there. Releasing an unknown path does nothing.
  if (found != claimed_files_.end() && --found->second <= 0) claimed_files_.erase(found);
}

bool LogController::fileClaimed(const std::string& path) {
  std::lock_guard<std::mutex> lock(claimed_mutex_);
  return claimed_files_.count(path) != 0;
}

// --- intake ------------------------------------------------------------

namespace {

// Most log lines are plain printable ASCII: quoted as they are, which is
// what the serializer would produce, without its per-byte escaping work.
bool plainText(std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes above 0x7e also take the slow way, since the serializer has to check them as UTF-8.
    if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

void appendDump(std::string& out, const json& value) {
  try {
    // Invalid UTF-8 is replaced instead of throwing. The dump is finished as a temporary before it
    // is appended, so a failure adds a plain null and never half a value.
    out.append(value.dump(-1, ' ', false, json::error_handler_t::replace));
  } catch (const std::exception&) {
    out.append("null");
  }
}

void appendCompactText(std::string& out, std::string_view text) {
  if (plainText(text)) {
    out.append(1, '"').append(text).append(1, '"');
  } else {
    appendDump(out, json(std::string(text)));
  }
}

}  // namespace

std::string LogController::dumpCompact(const json& value) {
  std::string out;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // Room for the text and its two quotes, which is exact when nothing needs escaping.
    out.reserve(text.size() + 2);
    appendCompactText(out, text);
  } else {
    appendDump(out, value);
  }
  return out;
}

// Makes one line of JSON out of an event, which must be an object, as it.key() throws for other
// types. With stamp 5, {"b":2,"a":1} becomes {"a":1,"b":2,"t":5} and a newline.
std::string LogController::eventLine(const json& event, int64_t stampMs) {
  // nlohmann's object keeps its members sorted by name.
  json line = json::object();
  line["t"] = stampMs;
  // Copied after the stamp, so an event that brings its own "t" keeps that value.
  for (auto it = event.begin(); it != event.end(); ++it) line[it.key()] = it.value();
  return dumpCompact(line) + "\n";
}

std::string LogController::formatLogLine(int64_t offsetMs, const std::string& category, const json& message) {
  std::string line;
  appendLogLine(line, offsetMs, category, message);
  return line;
}

// Appends without clearing, so the caller can reuse one buffer. The layout is time stamp, category
// and compact JSON, separated by spaces and ended by a newline.
void LogController::appendLogLine(std::string& out, int64_t offsetMs, const std::string& category,
                                  const json& message) {
  if (message.is_string()) {
    appendTextLogLine(out, offsetMs, category, message.get_ref<const std::string&>());
    return;
  }
  FileManager::appendLineTimeStamp(out, offsetMs);
  out.append(1, ' ').append(category).append(1, ' ');
  appendDump(out, message);
  out.append(1, '\n');
}

// Takes a view, so text lying in the worker's shared buffer needs no string of its own. The line
// is the same as appendLogLine makes for a JSON string.
void LogController::appendTextLogLine(std::string& out, int64_t offsetMs, const std::string& category,
                                      std::string_view text) {
  FileManager::appendLineTimeStamp(out, offsetMs);
  out.append(1, ' ').append(category).append(1, ' ');
  appendCompactText(out, text);
  out.append(1, '\n');
}

// Picks the user and room that general lines are filed under, since postLog is given neither. The
// caller holds context_mutex_; the result is stored under the queue lock, so postLog can read it
// without the context lock.
void LogController::updateChosenIdsLocked() {
  std::string userId, roomId;
  bool found = false;
  for (const auto& [user, rooms] : contexts_) {
    if (user.empty()) continue;
    for (const auto& [room, context] : rooms) {
      if (room.empty()) continue;
      userId = user;
      roomId = room;
      found = true;
      // Leaves only the inner loop. Each later user with a named room replaces the choice, so the
      // last such user in map order wins, with the first named room of that user.
      break;
    }
  }
  std::lock_guard<std::mutex> lock(queue_mutex_);
  chosen_found_ = found;
  chosen_user_ = std::move(userId);
  chosen_room_ = std::move(roomId);
}

// The caller holds queue_mutex_ and must fill in the user and room, because a reused slot may
// still carry old ones.
LogTask& LogController::appendTaskLocked(int32_t level, const std::string& category, json&& message) {
  LogTask& slot = queue_.append();
  slot.level = level;
  slot.category.assign(category);
  if (message.is_string()) {
    // Copied into the queue's reused buffer: the caller frees its message on
    // its own thread and the worker frees nothing.
    const std::string& text = message.get_ref<const std::string&>();
    slot.isText = true;
    // An offset, not a pointer, because the buffer may move as it grows. With 10 bytes already
    // held, "abc" gets offset 10 and length 3; the offset has to be read before the append.
    slot.textOffset = queue_texts_.size();
    slot.textLength = text.size();
    queue_texts_.append(text);
    if (!slot.message.is_null()) slot.message = nullptr;
  } else {
    slot.isText = false;
    slot.message = std::move(message);
  }
  return slot;
}

// Files a general line under the chosen user and room. Lines below the minimum level are dropped,
// and lines from before the worker runs wait in a bounded list that is moved into the queue by the
// first line posted afterwards.
void LogController::postLog(json message, int32_t level, const std::string& category) {
  if (level < kMinimumLevel) return;
  if (!running_.load()) {
    // Early tasks keep their message as it came.
    LogTask task;
    task.level = level;
    task.category = category;
    task.message = std::move(message);
    std::lock_guard<std::mutex> lock(early_mutex_);
    // When the list is full the oldest line makes room, and the loss is counted for the warning
    // given later.
    if (early_tasks_.size() >= kMaxEarlyTasks) {
      early_tasks_.pop_front();
      ++early_dropped_;
    }
    early_tasks_.push_back(std::move(task));
    early_pending_ = true;
    return;
  }
  bool wake = false;
  size_t dropped = 0;
  // Let go of after the lock; made only when needed (an empty deque
  // allocates).
  std::optional<std::deque<LogTask>> early;
  {
    // The ids are chosen and the line queued under one hold of the queue
    // lock, after the lines from before the start; without a context to
    // take them, they are dropped.
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Early lines go in ahead of this one, which keeps the order they were posted in. The flag
    // spares the usual case the second lock.
    if (early_pending_.load()) queueEarlyTasksLocked(early.emplace(), dropped);
    if (chosen_found_) {
      LogTask& slot = appendTaskLocked(level, category, std::move(message));
      slot.userId.assign(chosen_user_);
      slot.roomId.assign(chosen_room_);
    }
    // Only the post that finds the worker waiting notifies it; the flag is cleared at once, so
    // further posts in a burst skip the call.
    if (!queue_.empty()) wake = std::exchange(worker_waiting_, false);
  }
  if (wake) queue_cv_.notify_one();
  // Outside the locks: the warning may come straight back here.
  if (dropped != 0) MERVO_LOG_WARN("%zu early log lines were dropped before recording started", dropped);
}

// The caller holds queue_mutex_. The list is emptied even when no context was chosen, in which
// case its lines are lost. The old contents stay with the caller, which destroys them after
// unlocking.
void LogController::queueEarlyTasksLocked(std::deque<LogTask>& early, size_t& dropped) {
  {
    std::lock_guard<std::mutex> lock(early_mutex_);
    early.swap(early_tasks_);
    std::swap(dropped, early_dropped_);
    early_pending_ = false;
  }
  if (!chosen_found_) return;
  for (LogTask& waiting : early) {
    LogTask& slot = queue_.append();
    slot = std::move(waiting);
    slot.userId.assign(chosen_user_);
    slot.roomId.assign(chosen_room_);
  }
}

// With both ids the event is queued, whether or not the worker is running; without one it waits in
// the queue until a worker starts. If an id is empty, the event is written at once on the calling
// thread.
void LogController::postEvent(const std::string& userId, const std::string& roomId, json message,
                              const std::string& category) {
  if (!userId.empty() && !roomId.empty()) {
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      LogTask& slot = appendTaskLocked(0, category, std::move(message));
      slot.userId.assign(userId);
      slot.roomId.assign(roomId);
      wake = std::exchange(worker_waiting_, false);
    }
    if (wake) queue_cv_.notify_one();
    return;
  }
  std::lock_guard<std::mutex> lock(context_mutex_);
  // A context is created only for a user who has none at all. If the user is known but this room
  // is not, the look-up below finds nothing and the event is dropped.
  if (contexts_.find(userId) == contexts_.end()) {
    contexts_[userId][roomId] = std::make_unique<LogRecordContext>(clock_.load());
    updateChosenIdsLocked();
  }
  if (LogRecordContext* context = findContext(userId, roomId)) recordDetachedPoint(*context, message);
}

// Writes an array of events straight to the point file, without asking the event switch or waiting
// for the room's unique id. The caller holds context_mutex_.
void LogController::recordDetachedPoint(LogRecordContext& context, const json& message) {
  if (!message.is_array()) return;
  for (const json& event : message) {
    if (!event.is_object()) continue;
    context.pointWriter->write(eventLine(event, getTimeOffset() + nowEpochMs()));
  }
  // Stopping, an empty write and reopening finish this batch but leave the writer usable for the
  // next one.
  context.pointWriter->setStopped(true);
  context.pointWriter->write("");
  context.pointWriter->setStopped(false);
}

// The worker's loop: take what is queued, record one batch, tick the event writers when due, then
// go on, sleep or end. running_ is cleared only here, under the queue lock.
void LogController::run() {
  int32_t passes = 0;
  int32_t stopPasses = 0;
  bool unflushed = false;
  // Every waiting task is taken at once; passes go through them 20 at a time.
  // The slots and the line buffer are kept for the next worker.
  std::vector<LogTask>& taken = worker_slots_;
  std::string& texts = worker_texts_;
  size_t count = 0;
  size_t next = 0;
  std::string& line = worker_line_;
  while (running_.load()) {
    // New tasks are taken only when the old ones are finished, since their offsets point into
    // texts, which is replaced along with them. The slots are reused, so count, not taken.size(),
    // says how many are valid.
    if (next == count) {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      queue_.takeAll(taken, count);
      texts.clear();
      texts.swap(queue_texts_);
      next = 0;
      // A take may include lines that came after the stop, so the subtraction is capped at the
      // backlog.
      if (stop_requested_.load()) stop_backlog_ -= std::min(stop_backlog_, count);
    }
    const size_t batch = std::min(kBatchSize, count - next);
    const int32_t passValue = passes + 1;
    const bool pointHandled = batch != 0 && recordBatch(taken.data() + next, batch, texts, line);
    next += batch;
    if (batch != 0) unflushed = true;
    const bool events = event_switch_.load();
    if (pointHandled) {
      passes = events ? 0 : passValue;
    } else if (passes > kIdlePassesBeforeTick) {
      if (events) {
        std::lock_guard<std::mutex> lock(context_mutex_);
        for (auto& [user, rooms] : contexts_) {
          for (auto& [room, context] : rooms) {
            // An empty write gives the writers a turn even though no event came. passes counts the
            // loop rounds since the last tick or recorded points.
            context->pointWriter->write("");
            context->mediaWriter->write("");
          }
        }
        passes = 0;
      } else {
        passes = passValue;
      }
    } else {
      passes = passValue;
    }
    // Taken tasks left and no stop: straight on with the next pass.
    if (next < count && !stop_requested_.load()) continue;
    std::unique_lock<std::mutex> lock(queue_mutex_);
    // Pending covers both the tasks taken but not yet recorded and those queued in the meantime.
    const bool pending = next < count || !queue_.empty();
    if (stop_requested_.load()) {
      if (!pending) {
        // Nothing is left anywhere. While work remains, the branch below sets a limit, as a steady
        // flow of new lines could otherwise hold up the join. With 45 tasks queued at the stop,
        // batches of 20, 20 and 5 are recorded before it can apply.
        running_ = false;
      } else if (++stopPasses >= kMaxPassesAfterStop && stop_backlog_ == 0 && next == count) {
        // Lines queued before the stop are all written; only later
        // arrivals are left for the next worker.
        running_ = false;
      }
    } else if (!pending) {
      // Tested again after each wake-up, so a spurious one does not end the wait.
      const auto ready = [this] { return !queue_.empty() || stop_requested_.load(); };
      worker_waiting_ = true;
      // Lines are buffered: they go to disk once the worker has been idle a
      // moment, so a burst is written in large pieces and a quiet worker
      // leaves nothing behind in memory.
      if (unflushed && !queue_cv_.wait_for(lock, kIdleFlushDelay, ready)) {
        // No notification is needed during the flush, because the condition is tested again before
        // the next sleep.
        worker_waiting_ = false;
        // Must be released: flushWriters takes the context lock, which comes before the queue
        // lock, and trimSlots locks the queue itself.
        lock.unlock();
        flushWriters();
        unflushed = false;
        trimSlots();
        lock.lock();
        worker_waiting_ = true;
      }
      queue_cv_.wait(lock, ready);
      worker_waiting_ = false;
    }
  }
  if (unflushed) flushWriters();
  trimSlots();
}

// Call it on the worker and only when the taken tasks are finished, because it cuts their slots
// and clears their text.
void LogController::trimSlots() {
  // The storage of a burst does not stay once it is written.
  if (worker_slots_.size() > kKeptSlots) {
    worker_slots_.resize(kKeptSlots);
    worker_slots_.shrink_to_fit();
  }
  worker_texts_.clear();
  // Clearing keeps the capacity; swapping with an empty string gives the memory back.
  if (worker_texts_.capacity() > kKeptTextBytes) std::string().swap(worker_texts_);
  std::lock_guard<std::mutex> lock(queue_mutex_);
  queue_.trim(kKeptSlots);
  // Queued tasks hold offsets into this buffer, so it may go only while the queue is empty.
  if (queue_.empty() && queue_texts_.capacity() > kKeptTextBytes) std::string().swap(queue_texts_);
}

void LogController::flushWriters() {
  std::lock_guard<std::mutex> lock(context_mutex_);
  for (auto& [user, rooms] : contexts_) {
    for (auto& [room, context] : rooms) {
      context->normalWriter->flush();
      context->pointWriter->flush();
      context->mediaWriter->flush();
      context->localWriter->flush();
    }
  }
}

// Records a run of tasks under one hold of the context lock, which keeps the found context valid
// throughout. Returns whether a POINT task was among them, even if its events were not written.
bool LogController::recordBatch(LogTask* tasks, size_t count, const std::string& texts, std::string& line) {
  bool pointHandled = false;
  std::lock_guard<std::mutex> lock(context_mutex_);
  // Consecutive tasks mostly share their user and room: one look-up for them.
  const LogTask* previous = nullptr;
  LogRecordContext* context = nullptr;
  for (size_t i = 0; i < count; ++i) {
    LogTask& task = tasks[i];
    // Three tasks in a row for the same room cost one look-up. A context that was not found is
    // remembered as null in the same way.
    if (previous == nullptr || task.userId != previous->userId || task.roomId != previous->roomId) {
      context = findContext(task.userId, task.roomId);
    }
    previous = &task;
    if (task.category == "POINT") {
      recordPoint(task, context);
      pointHandled = true;
    } else if (task.category == "MEDIA") {
      recordMedia(task, context);
    } else {
      recordNormalAndLocal(task, context, texts, line);
    }
  }
  // An event's JSON goes now; a line's text stays in the buffer until the
  // next take.
  for (size_t i = 0; i < count; ++i) {
    if (!tasks[i].message.is_null()) tasks[i].message = nullptr;
  }
  return pointHandled;
}

// Each object in the array becomes one line. Until the room's unique id is known, lines are held
// in the context instead of being written.
void LogController::recordPoint(const LogTask& task, LogRecordContext* context) {
  if (!event_switch_.load() || task.isText || !task.message.is_array()) return;
  for (const json& event : task.message) {
    if (!event.is_object()) continue;
    // Stamped when recorded, not when posted, so time spent in the queue counts in.
    const std::string line = eventLine(event, getTimeOffset() + nowEpochMs());
    if (context == nullptr) continue;
    if (!context->identity.roomUniqueId.empty()) {
      // Held lines go out before the first event recorded after the id arrives, so the file keeps
      // their order.
      for (const std::string& pending : context->pendingPoints) context->pointWriter->write(pending);
      context->pendingPoints.clear();
      context->pointWriter->write(line);
    } else {
      context->pendingPoints.push_back(line);
    }
  }
}

// Unlike points, media events are written without waiting for the room's unique id.
void LogController::recordMedia(const LogTask& task, LogRecordContext* context) {
  if (!event_switch_.load() || task.isText || !task.message.is_array()) return;
  for (const json& event : task.message) {
    if (!event.is_object()) continue;
    const std::string line = eventLine(event, getTimeOffset() + nowEpochMs());
    if (context != nullptr) context->mediaWriter->write(line);
  }
}

// A general line goes to the normal file (while the switch is on) and to
// the local text log; one stamp for both.
void LogController::recordNormalAndLocal(const LogTask& task, LogRecordContext* context, const std::string& texts,
                                         std::string& line) {
  if (context == nullptr) return;
  line.clear();
  if (task.isText) {
    // The view points into the worker's text buffer and holds only until the next take, so the
    // line is built from it here.
    appendTextLogLine(line, getTimeOffset(), task.category,
                      std::string_view(texts.data() + task.textOffset, task.textLength));
  } else {
    appendLogLine(line, getTimeOffset(), task.category, task.message);
  }
  if (normal_switch_.load()) context->normalWriter->write(line);
  // The local log gets the line even when the normal switch is off.
  context->localWriter->write(line);
}

// Runs once, however often it is called. The worker is joined first so that its remaining lines
// still reach open writers; only then are the writers stopped and the contexts destroyed.
void LogController::shutdown() {
  if (shut_down_.exchange(true)) return;
  stopWorker();
  {
    std::lock_guard<std::mutex> lock(context_mutex_);
    for (auto& [user, rooms] : contexts_) {
      for (auto& [room, context] : rooms) {
        for (LogRecord* writer : {static_cast<LogRecord*>(context->normalWriter.get()),
                                  static_cast<LogRecord*>(context->pointWriter.get()),
                                  static_cast<LogRecord*>(context->mediaWriter.get()),
                                  static_cast<LogRecord*>(context->localWriter.get())}) {
          writer->setStopped(true);
          writer->write("");
        }
      }
    }
    contexts_.clear();
    updateChosenIdsLocked();
  }
  HttpUpload& upload = HttpUpload::getInstance();
  // The limit is a point in time on the uploader's own clock, not a duration.
  upload.stopAndWait(upload.clock().nowMs() + kExitUploadDeadlineMs);
}

// --- tests -----------------------------------------------------------------

bool LogController::writerSettingsForTesting(const std::string& userId, const std::string& roomId,
                                             WriterSettings& out) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  LogRecordContext* context = findContext(userId, roomId);
  // Without a context, out is left as it was.
  if (context == nullptr) return false;
  out.normalThreshold = context->normalWriter->sizeThreshold();
  out.pointThreshold = context->pointWriter->sizeThreshold();
  out.mediaThreshold = context->mediaWriter->sizeThreshold();
  out.localThreshold = context->localWriter->sizeThreshold();
  out.normalPeriod = context->normalWriter->period();
  out.pointPeriod = context->pointWriter->period();
  out.mediaPeriod = context->mediaWriter->period();
  return true;
}

bool LogController::hasContextForTesting(const std::string& userId, const std::string& roomId) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  return findContext(userId, roomId) != nullptr;
}

size_t LogController::queuedTasksForTesting() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size();
}

size_t LogController::slotsForTesting() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  // Between workers, so the worker's side is not in use.
  return queue_.held() + worker_slots_.size();
}

// Reports capacity, not length, so that a test can see whether trimSlots gave the memory back.
size_t LogController::textBytesForTesting() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_texts_.capacity() + worker_texts_.capacity();
}

// Counts lines still waiting for a worker; queuedTasksForTesting does not include them.
size_t LogController::earlyTasksForTesting() {
  std::lock_guard<std::mutex> lock(early_mutex_);
  return early_tasks_.size();
}

}  // namespace mervo
