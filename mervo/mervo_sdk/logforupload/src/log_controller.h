#pragma once

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/base/noncopyable.h"
#include "mervo/common/foundation/base/reused_slots.h"
#include "mervo/mervo_sdk/logforupload/src/log_identity.h"
#include "mervo/mervo_sdk/logforupload/src/log_intake.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace mervo {

class FileManager;
class NormalLogRecord;
class PointLogRecord;
class MediaLogRecord;
class LogPrint;

// One message waiting for the recording worker. Queued tasks are reused
// slots: a log line's text is copied into the queue's text buffer (at
// `textOffset`, `textLength` bytes), whose storage stays for the next lines;
// any other message is kept as JSON in `message`.
struct LogTask {
  int32_t level = 0;
  std::string category;
  bool isText = false;
  size_t textOffset = 0;
  size_t textLength = 0;
  nlohmann::json message;
  std::string roomId;
  std::string userId;
};

// The recording state of one user in one room.
struct LogRecordContext {
  LogRecordContext(const Clock* clock);

  LogIdentity identity;
  std::shared_ptr<FileManager> fileManager;
  std::shared_ptr<NormalLogRecord> normalWriter;
  std::shared_ptr<PointLogRecord> pointWriter;
  std::shared_ptr<MediaLogRecord> mediaWriter;
  std::shared_ptr<LogPrint> localWriter;
  std::vector<std::string> pendingPoints;
};

// Decides what the SDK records into log files and when they are uploaded:
// one recording context per user and room, the service's switches,
// thresholds and periods, the recording worker and the upload worker.
// Never destroyed: shutdown() ends both workers at process exit.
class LogController final : public LogIntake, Noncopyable {
 public:
  static constexpr int32_t kMinimumLevel = 2;
  static constexpr size_t kBatchSize = 20;
  static constexpr int32_t kIdlePassesBeforeTick = 48;
  static constexpr int32_t kMaxPassesAfterStop = 100;
  // Lines that arrive before the recording worker runs: the oldest go first.
  static constexpr size_t kMaxEarlyTasks = 2000;
  static constexpr uint32_t kFailuresBeforePause = 3;
  static constexpr int64_t kFailWindowSeconds = 10;
  // Defaults of the service's configuration keys.
  static constexpr int32_t kDefaultThresholdKiB = 1024;
  static constexpr int32_t kDefaultEventPeriodSeconds = 60;
  static constexpr int32_t kDefaultLogPeriodSeconds = 180;
  // What a server may set, after its switch rules: a file between 64 KiB
  // and 16 MiB, a period between 10 s and an hour.
  static constexpr uint32_t kMinThresholdBytes = 64u * 1024u;
  static constexpr uint32_t kMaxThresholdBytes = 16u * 1024u * 1024u;
  static constexpr int64_t kMinPeriodMs = 10 * 1000;
  static constexpr int64_t kMaxPeriodMs = 60 * 60 * 1000;
  // How long process exit waits for the upload worker.
  static constexpr int64_t kExitUploadDeadlineMs = 10 * 1000;
  // How long buffered lines wait for more before they are flushed.
  static constexpr std::chrono::milliseconds kIdleFlushDelay{50};
  // What each side of the queue keeps once a burst is written and the
  // worker idles or ends: slots and text bytes; more are made when needed.
  static constexpr size_t kKeptSlots = 4096;
  static constexpr size_t kKeptTextBytes = 512 * 1024;

  static LogController& getInstance();

  void initRecord(const std::string& userId, const std::string& roomId, const LogIdentity& identity);
  void setConfig(const std::string& userId, const std::string& roomId, const std::string& config);
  void startUpload(const std::string& userId, const std::string& roomId);
  void stopUpload(const std::string& userId, const std::string& roomId);
  void startRecord();
  void stopRecord();
  void removeRecord(const std::string& userId, const std::string& roomId);
  void setLogDir(const std::string& dir);
  void setRoomUniqueId(const std::string& userId, const std::string& roomId, const std::string& roomUniqueId);
  void onConnectionChanged(const std::string& userId, const std::string& roomId, bool connected);
  void getIdentity(const std::string& userId, const std::string& roomId, LogIdentity& identity);
  void queueRedoTask(const std::string& userId, const std::string& roomId);

  void postLog(nlohmann::json message, int32_t level, const std::string& category) override;
  void postEvent(const std::string& userId, const std::string& roomId, nlohmann::json message,
                 const std::string& category) override;

  // Process exit: stops recording, closes every context's files and hands
  // them to the upload, which gets kExitUploadDeadlineMs to send them.
  void shutdown();

  // Services of the lower pieces.
  int64_t getTimeOffset() const { return time_offset_ms_.load(); }
  uint32_t getFailedCount() const { return failed_uploads_.load(); }
  void addFailedCount() { failed_uploads_.fetch_add(1); }
  uint32_t resetFailedCount() { return failed_uploads_.exchange(0); }
  // False when no window is open (and opens one); true once 10 whole
  // seconds passed since it opened (and closes it). On the upload worker's
  // clock.
  bool failWindowElapsed();
  void setPointFileName(const std::string& name);
  void setNormalFileName(const std::string& name);
  void setMediaFileName(const std::string& name);
  std::string getPointFileName();
  std::string getNormalFileName();
  std::string getMediaFileName();
  // Files (full paths) that a writer still has open or whose upload is
  // queued: a listing leaves them alone, whichever context holds them.
  void claimFile(const std::string& path);
  void releaseFile(const std::string& path);
  bool fileClaimed(const std::string& path);
  static void getHomePath(std::string& path);

  bool normalSwitch() const { return normal_switch_.load(); }
  bool eventSwitch() const { return event_switch_.load(); }
  bool recording() const { return running_.load(); }

  // The clock the writers' periods run on (nullptr: the monotonic one);
  // affects writers made afterwards.
  void setClock(const Clock* clock);
  // Tests: the writer thresholds and periods of a context, as applied.
  struct WriterSettings {
    uint32_t normalThreshold = 0, pointThreshold = 0, mediaThreshold = 0, localThreshold = 0;
    int64_t normalPeriod = 0, pointPeriod = 0, mediaPeriod = 0;
  };
  bool writerSettingsForTesting(const std::string& userId, const std::string& roomId, WriterSettings& out);
  bool hasContextForTesting(const std::string& userId, const std::string& roomId);
  size_t queuedTasksForTesting();
  size_t earlyTasksForTesting();
  // Slots and text storage held by the queue and the worker, used or not;
  // while no worker runs.
  size_t slotsForTesting();
  size_t textBytesForTesting();

  // The event line of one event object at a time stamp: members sorted,
  // the object's own "t" kept.
  static std::string eventLine(const nlohmann::json& event, int64_t stampMs);
  // A log line: the line stamp at the offset, the category and the
  // message's compact JSON text, ending in a line feed.
  static std::string formatLogLine(int64_t offsetMs, const std::string& category, const nlohmann::json& message);
  // The same line appended to `out`; of a log line's text as it is.
  static void appendLogLine(std::string& out, int64_t offsetMs, const std::string& category,
                            const nlohmann::json& message);
  static void appendTextLogLine(std::string& out, int64_t offsetMs, const std::string& category,
                                std::string_view text);
  // Compact JSON with invalid UTF-8 replaced, never throwing.
  static std::string dumpCompact(const nlohmann::json& value);

 private:
  LogController();
  ~LogController() override = default;

  void run();
  void stopWorker();
  // With thread_mutex_ held.
  void stopWorkerLocked();
  void flushWriters();
  // With the queue lock held: the early tasks go to the queue (or are
  // dropped without a context), leaving their emptied entries in `early`;
  // `dropped` gets the count the bound dropped.
  void queueEarlyTasksLocked(std::deque<LogTask>& early, size_t& dropped);
  // On the worker, with its taken tasks all written.
  void trimSlots();
  // With the context lock held, after the table changed.
  void updateChosenIdsLocked();
  // One pass of the worker: the tasks in order under one hold of the
  // context lock. True when a point task was among them.
  bool recordBatch(LogTask* tasks, size_t count, const std::string& texts, std::string& line);
  // With the context lock held; `context` is the task's, or null.
  void recordPoint(const LogTask& task, LogRecordContext* context);
  void recordMedia(const LogTask& task, LogRecordContext* context);
  void recordNormalAndLocal(const LogTask& task, LogRecordContext* context, const std::string& texts,
                            std::string& line);
  void recordDetachedPoint(LogRecordContext& context, const nlohmann::json& message);
  LogRecordContext* findContext(const std::string& userId, const std::string& roomId);
  // With the queue lock held: the next slot, its text in the queue's buffer.
  LogTask& appendTaskLocked(int32_t level, const std::string& category, nlohmann::json&& message);
  static int64_t nowEpochMs();

  std::mutex dir_mutex_;
  std::string log_dir_;
  std::atomic<uint32_t> failed_uploads_{0};
  std::atomic<bool> running_{false};
  std::atomic<bool> stop_requested_{false};
  std::mutex queue_mutex_;
  ReusedSlots<LogTask> queue_;
  std::string queue_texts_;
  // The worker waits on queue_cv_ and no task signalled it yet; under
  // queue_mutex_. One signal per wait, not one per line.
  bool worker_waiting_ = false;
  // The worker's side of the queue's slots and its line buffer: used by one
  // worker at a time, kept from one to the next.
  std::vector<LogTask> worker_slots_;
  std::string worker_texts_;
  std::string worker_line_;
  std::mutex thread_mutex_;
  std::unique_ptr<std::thread> worker_;
  std::atomic<bool> normal_switch_{true};
  std::atomic<bool> event_switch_{false};
  std::condition_variable queue_cv_;
  std::atomic<int64_t> time_offset_ms_{0};
  std::mutex context_mutex_;
  std::unordered_map<std::string, std::unordered_map<std::string, std::unique_ptr<LogRecordContext>>> contexts_;
  std::atomic<uint32_t> upload_users_{0};
  std::atomic<uint32_t> record_users_{0};
  std::atomic<int32_t> disconnections_{0};
  std::mutex point_name_mutex_;
  std::string point_file_name_;
  std::mutex normal_name_mutex_;
  std::string normal_file_name_;
  std::mutex media_name_mutex_;
  std::string media_file_name_;
  std::mutex claimed_mutex_;
  std::unordered_map<std::string, int> claimed_files_;
  // Tasks queued when the last stop was asked for, under queue_mutex_: they
  // are written before the worker ends, however long that takes.
  size_t stop_backlog_ = 0;
  std::mutex early_mutex_;
  std::deque<LogTask> early_tasks_;
  size_t early_dropped_ = 0;
  // Lets a running worker's lines skip the early-task lock once it is empty.
  std::atomic<bool> early_pending_{false};
  // The ids a log line is given, kept in step with the context table; under
  // queue_mutex_, a leaf lock inside the context lock.
  bool chosen_found_ = false;
  std::string chosen_user_;
  std::string chosen_room_;
  std::atomic<int64_t> fail_window_start_s_{0};
  std::atomic<const Clock*> clock_{nullptr};
  std::atomic<bool> shut_down_{false};
};

}  // namespace mervo
