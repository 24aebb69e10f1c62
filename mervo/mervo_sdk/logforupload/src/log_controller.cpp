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

namespace mervo {
namespace {

using nlohmann::json;

// A number of the configuration as a 32-bit value (fractions cut), or the
// default when the key is absent or not a number.
int32_t readInt(const json& config, const char* key, int32_t fallback) {
  if (!config.is_object()) return fallback;
  const auto found = config.find(key);
  if (found == config.end() || !found->is_number()) return fallback;
  if (found->is_number_float()) {
    const double value = found->get<double>();
    if (!(value > -2147483648.0 && value < 2147483648.0)) return fallback;
    return static_cast<int32_t>(value);
  }
  if (found->is_number_unsigned()) {
    const uint64_t value = found->get<uint64_t>();
    return value > 0x7fffffffu ? fallback : static_cast<int32_t>(value);
  }
  const int64_t value = found->get<int64_t>();
  return (value < INT32_MIN || value > INT32_MAX) ? fallback : static_cast<int32_t>(value);
}

uint32_t thresholdBytes(int32_t kib) {
  const int64_t bytes = static_cast<int64_t>(kib) * 1024;
  return static_cast<uint32_t>(std::clamp<int64_t>(bytes, LogController::kMinThresholdBytes,
                                                   LogController::kMaxThresholdBytes));
}

int64_t periodMs(int32_t seconds) {
  return std::clamp<int64_t>(static_cast<int64_t>(seconds) * 1000, LogController::kMinPeriodMs,
                             LogController::kMaxPeriodMs);
}

void exitShutdown() { LogController::getInstance().shutdown(); }

}  // namespace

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

void LogController::setClock(const Clock* clock) { clock_.store(clock); }

void LogController::getHomePath(std::string& path) {
  const char* home = std::getenv("HOME");
  std::string found = home != nullptr ? home : "";
  if (home == nullptr) {
    struct passwd entry {};
    struct passwd* result = nullptr;
    char buffer[4096];
    if (::getpwuid_r(::getuid(), &entry, buffer, sizeof buffer, &result) == 0 && result != nullptr &&
        result->pw_dir != nullptr) {
      found = result->pw_dir;
    }
  }
  MERVO_LOG_INFO("get home path success,home path %s", found.c_str());
  path = found;
}

LogRecordContext* LogController::findContext(const std::string& userId, const std::string& roomId) {
  const auto user = contexts_.find(userId);
  if (user == contexts_.end()) return nullptr;
  const auto room = user->second.find(roomId);
  return room == user->second.end() ? nullptr : room->second.get();
}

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
    if (existing) writer->setStopped(false);
  }
  if (existing) context->localWriter->setStopped(false);
  {
    std::lock_guard<std::mutex> dir(dir_mutex_);
    context->localWriter->setLogDir(log_dir_);
  }
  if (created) {
    contexts_[userId][roomId] = std::move(created);
    updateChosenIdsLocked();
  }
}

void LogController::setConfig(const std::string& userId, const std::string& roomId, const std::string& config) {
  MERVO_LOG_INFO("======setConfig (%s)======", config.c_str());
  const json parsed = json::parse(config, nullptr, false);
  if (parsed.is_object()) {
    const auto enableLog = parsed.find("enableLog");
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
        service = serverTs->is_number_unsigned() ? static_cast<int64_t>(std::min<uint64_t>(
                                                       serverTs->get<uint64_t>(), INT64_MAX))
                                                 : serverTs->get<int64_t>();
      } else {
        const double value = serverTs->get<double>();
        service = (value > -9.2e18 && value < 9.2e18) ? static_cast<int64_t>(value) : 0;
      }
      const int64_t local = nowEpochMs();
      // Wrapping arithmetic: a nonsense time must not be undefined behaviour.
      offset = static_cast<int64_t>(static_cast<uint64_t>(service) - static_cast<uint64_t>(local));
      MERVO_LOG_INFO("serverTs:%lld,localTs:%lld,diff:%lld", static_cast<long long>(service),
                     static_cast<long long>(local), static_cast<long long>(offset));
    }
  }
  time_offset_ms_ = offset;
  const int32_t logPeriod = readInt(parsed, "logPeriod", kDefaultLogPeriodSeconds);
  const int32_t logThreshold = readInt(parsed, "logThreshold", kDefaultThresholdKiB);
  if (eventPeriod < 1) event_switch_ = false;
  if (logPeriod < 0) normal_switch_ = false;

  {
    std::lock_guard<std::mutex> lock(context_mutex_);
    if (LogRecordContext* context = findContext(userId, roomId)) {
      for (RollingLogRecord* writer : {static_cast<RollingLogRecord*>(context->pointWriter.get()),
                                       static_cast<RollingLogRecord*>(context->mediaWriter.get())}) {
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
      context->localWriter->setSizeThreshold(thresholdBytes(logThreshold));
    }
  }
}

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
  const uint32_t now = count == 0 ? 0 : count - 1;
  if (count != 0 && now == 0) HttpUpload::getInstance().stop();
  MERVO_LOG_INFO("stop upload,userid:%s,roomid:%s, num:%d", userId.c_str(), roomId.c_str(), static_cast<int>(now));
}

void LogController::startRecord() {
  if (record_users_.load() == 0) {
    std::lock_guard<std::mutex> lock(thread_mutex_);
    if (!worker_) {
      stop_requested_ = false;
      running_ = true;
      worker_ = std::make_unique<std::thread>([this] { run(); });
    }
  }
  const uint32_t count = ++record_users_;
  MERVO_LOG_INFO("start record num:%d", static_cast<int>(count));
}

void LogController::stopRecord() {
  uint32_t count = record_users_.load();
  while (count != 0 && !record_users_.compare_exchange_weak(count, count - 1)) {
  }
  const uint32_t now = count == 0 ? 0 : count - 1;
  if (count != 0 && now == 0) stopWorker();
  MERVO_LOG_INFO("stop record num:%d", static_cast<int>(now));
}

void LogController::stopWorker() {
  std::lock_guard<std::mutex> lock(thread_mutex_);
  if (!worker_) return;
  {
    std::lock_guard<std::mutex> queue(queue_mutex_);
    stop_requested_ = true;
    stop_backlog_ = queue_.size();
    queue_cv_.notify_all();
  }
  worker_->join();
  worker_.reset();
}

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
      writer->setStopped(true);
      writer->write("");
    }
    user->second.erase(room);
  }
  if (user->second.empty()) contexts_.erase(user);
  updateChosenIdsLocked();
}

void LogController::setLogDir(const std::string& dir) {
  std::lock_guard<std::mutex> lock(dir_mutex_);
  log_dir_ = dir;
}

void LogController::setRoomUniqueId(const std::string& userId, const std::string& roomId,
                                    const std::string& roomUniqueId) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  if (LogRecordContext* context = findContext(userId, roomId)) {
    context->identity.roomUniqueId = roomUniqueId;
    context->fileManager->setRoomUniqueId(roomUniqueId);
  }
}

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

void LogController::getIdentity(const std::string& userId, const std::string& roomId, LogIdentity& identity) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  if (LogRecordContext* context = findContext(userId, roomId)) identity = context->identity;
}

void LogController::queueRedoTask(const std::string& userId, const std::string& roomId) {
  LogIdentity identity;
  getIdentity(userId, roomId, identity);
  HttpUpload::getInstance().push(std::make_shared<RedoTask>(std::make_unique<FileManager>(), std::move(identity),
                                                            normal_switch_.load(), event_switch_.load()));
}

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

void LogController::claimFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(claimed_mutex_);
  ++claimed_files_[path];
}

void LogController::releaseFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(claimed_mutex_);
  const auto found = claimed_files_.find(path);
  if (found != claimed_files_.end() && --found->second <= 0) claimed_files_.erase(found);
}

bool LogController::fileClaimed(const std::string& path) {
  std::lock_guard<std::mutex> lock(claimed_mutex_);
  return claimed_files_.count(path) != 0;
}

// --- intake ------------------------------------------------------------

std::string LogController::dumpCompact(const json& value) {
  // Most log lines are plain printable ASCII: quoted as they are, which is
  // what the serializer would produce, without its per-byte escaping work.
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    bool plain = true;
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      std::string out;
      out.reserve(text.size() + 2);
      out.append(1, '"').append(text).append(1, '"');
      return out;
    }
  }
  try {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

std::string LogController::eventLine(const json& event, int64_t stampMs) {
  // nlohmann's object keeps its members sorted by name.
  json line = json::object();
  line["t"] = stampMs;
  for (auto it = event.begin(); it != event.end(); ++it) line[it.key()] = it.value();
  return dumpCompact(line) + "\n";
}

std::string LogController::formatLogLine(int64_t offsetMs, const std::string& category, const json& message) {
  const std::string stamp = FileManager::lineTimeStamp(offsetMs);
  const std::string text = dumpCompact(message);
  std::string line;
  line.reserve(stamp.size() + category.size() + text.size() + 3);
  line.append(stamp).append(1, ' ').append(category).append(1, ' ').append(text).append(1, '\n');
  return line;
}

std::string LogController::logLine(const LogTask& task) const {
  return formatLogLine(getTimeOffset(), task.category, task.message);
}

bool LogController::chooseIds(std::string& userId, std::string& roomId) {
  // Every line asks; the answer changes only with the table.
  std::lock_guard<std::mutex> lock(chosen_mutex_);
  if (!chosen_found_) return false;
  userId = chosen_user_;
  roomId = chosen_room_;
  return true;
}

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
      break;
    }
  }
  std::lock_guard<std::mutex> lock(chosen_mutex_);
  chosen_found_ = found;
  chosen_user_ = std::move(userId);
  chosen_room_ = std::move(roomId);
}

void LogController::queueTask(LogTask task) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    wasEmpty = queue_.empty();
    queue_.push_back(std::move(task));
  }
  // The worker waits only on an empty queue.
  if (wasEmpty) queue_cv_.notify_one();
}

void LogController::postLog(json message, int32_t level, const std::string& category) {
  if (level < kMinimumLevel) return;
  LogTask task;
  task.level = level;
  task.category = category;
  task.message = std::move(message);
  if (!running_.load()) {
    std::lock_guard<std::mutex> lock(early_mutex_);
    if (early_tasks_.size() >= kMaxEarlyTasks) {
      early_tasks_.pop_front();
      ++early_dropped_;
    }
    early_tasks_.push_back(std::move(task));
    early_pending_ = true;
    return;
  }
  std::deque<LogTask> early;
  size_t dropped = 0;
  if (early_pending_.load()) {
    std::lock_guard<std::mutex> lock(early_mutex_);
    early.swap(early_tasks_);
    std::swap(dropped, early_dropped_);
    early_pending_ = false;
  }
  if (dropped != 0) MERVO_LOG_WARN("%zu early log lines were dropped before recording started", dropped);
  std::string userId, roomId;
  const bool ids = chooseIds(userId, roomId);
  for (LogTask& waiting : early) {
    if (!ids) continue;
    waiting.userId = userId;
    waiting.roomId = roomId;
    queueTask(std::move(waiting));
  }
  if (!ids) return;
  task.userId = userId;
  task.roomId = roomId;
  queueTask(std::move(task));
}

void LogController::postEvent(const std::string& userId, const std::string& roomId, json message,
                              const std::string& category) {
  if (!userId.empty() && !roomId.empty()) {
    LogTask task;
    task.category = category;
    task.message = std::move(message);
    task.roomId = roomId;
    task.userId = userId;
    queueTask(std::move(task));
    return;
  }
  std::lock_guard<std::mutex> lock(context_mutex_);
  if (contexts_.find(userId) == contexts_.end()) {
    contexts_[userId][roomId] = std::make_unique<LogRecordContext>(clock_.load());
    updateChosenIdsLocked();
  }
  if (LogRecordContext* context = findContext(userId, roomId)) recordDetachedPoint(*context, message);
}

void LogController::recordDetachedPoint(LogRecordContext& context, const json& message) {
  if (!message.is_array()) return;
  for (const json& event : message) {
    if (!event.is_object()) continue;
    context.pointWriter->write(eventLine(event, getTimeOffset() + nowEpochMs()));
  }
  context.pointWriter->setStopped(true);
  context.pointWriter->write("");
  context.pointWriter->setStopped(false);
}

void LogController::run() {
  int32_t passes = 0;
  int32_t stopPasses = 0;
  bool unflushed = false;
  std::vector<LogTask> batch;
  batch.reserve(kBatchSize);
  while (running_.load()) {
    batch.clear();
    {
      std::lock_guard<std::mutex> lock(queue_mutex_);
      while (!queue_.empty() && batch.size() < kBatchSize) {
        batch.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (stop_requested_.load()) stop_backlog_ -= std::min(stop_backlog_, batch.size());
    }
    const int32_t passValue = passes + 1;
    bool pointHandled = false;
    for (const LogTask& task : batch) {
      if (task.category == "POINT") {
        recordPoint(task);
        pointHandled = true;
      } else if (task.category == "MEDIA") {
        recordMedia(task);
      } else {
        recordNormalAndLocal(task);
      }
    }
    if (!batch.empty()) unflushed = true;
    const bool events = event_switch_.load();
    if (pointHandled) {
      passes = events ? 0 : passValue;
    } else if (passes > kIdlePassesBeforeTick) {
      if (events) {
        std::lock_guard<std::mutex> lock(context_mutex_);
        for (auto& [user, rooms] : contexts_) {
          for (auto& [room, context] : rooms) {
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
    std::unique_lock<std::mutex> lock(queue_mutex_);
    if (stop_requested_.load()) {
      if (queue_.empty()) {
        running_ = false;
      } else if (++stopPasses >= kMaxPassesAfterStop && stop_backlog_ == 0) {
        // Lines queued before the stop are all written; only later
        // arrivals are left for the next worker.
        running_ = false;
      }
    } else if (queue_.empty()) {
      const auto ready = [this] { return !queue_.empty() || stop_requested_.load(); };
      // Lines are buffered: they go to disk once the worker has been idle a
      // moment, so a burst is written in large pieces and a quiet worker
      // leaves nothing behind in memory.
      if (unflushed && !queue_cv_.wait_for(lock, kIdleFlushDelay, ready)) {
        lock.unlock();
        flushWriters();
        unflushed = false;
        lock.lock();
      }
      queue_cv_.wait(lock, ready);
    }
  }
  if (unflushed) flushWriters();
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

void LogController::recordPoint(const LogTask& task) {
  if (!event_switch_.load() || !task.message.is_array()) return;
  for (const json& event : task.message) {
    if (!event.is_object()) continue;
    const std::string line = eventLine(event, getTimeOffset() + nowEpochMs());
    std::lock_guard<std::mutex> lock(context_mutex_);
    LogRecordContext* context = findContext(task.userId, task.roomId);
    if (context == nullptr) continue;
    if (!context->identity.roomUniqueId.empty()) {
      for (const std::string& pending : context->pendingPoints) context->pointWriter->write(pending);
      context->pendingPoints.clear();
      context->pointWriter->write(line);
    } else {
      context->pendingPoints.push_back(line);
    }
  }
}

void LogController::recordMedia(const LogTask& task) {
  if (!event_switch_.load() || !task.message.is_array()) return;
  for (const json& event : task.message) {
    if (!event.is_object()) continue;
    const std::string line = eventLine(event, getTimeOffset() + nowEpochMs());
    std::lock_guard<std::mutex> lock(context_mutex_);
    if (LogRecordContext* context = findContext(task.userId, task.roomId)) context->mediaWriter->write(line);
  }
}

// A general line goes to the normal file (while the switch is on) and to
// the local text log; one stamp and one hold of the context lock for both.
void LogController::recordNormalAndLocal(const LogTask& task) {
  const std::string line = logLine(task);
  const bool normal = normal_switch_.load();
  std::lock_guard<std::mutex> lock(context_mutex_);
  if (LogRecordContext* context = findContext(task.userId, task.roomId)) {
    if (normal) context->normalWriter->write(line);
    context->localWriter->write(line);
  }
}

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
  upload.stopAndWait(upload.clock().nowMs() + kExitUploadDeadlineMs);
}

// --- tests -----------------------------------------------------------------

bool LogController::writerSettingsForTesting(const std::string& userId, const std::string& roomId,
                                             WriterSettings& out) {
  std::lock_guard<std::mutex> lock(context_mutex_);
  LogRecordContext* context = findContext(userId, roomId);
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

size_t LogController::earlyTasksForTesting() {
  std::lock_guard<std::mutex> lock(early_mutex_);
  return early_tasks_.size();
}

}  // namespace mervo
