#pragma once

#include <functional>
#include <memory>
#include <string>

namespace mervo {

class RoomCallback;
class ThreadPool;

// One report to the room callback, as every producer of room events makes
// it: the arguments copied into the call, the callback held weakly. On the
// room's "core_cb" worker it writes its info line first and then calls the
// callback only while the callback object still exists.
class ReportTask {
 public:
  using Call = std::function<void(RoomCallback&)>;

  // sender: the producer's "<file>:<line>" (MERVO_LOG_LINE_SENDER), a literal.
  ReportTask(std::weak_ptr<RoomCallback> callback, const char* sender, std::string line, Call call);

  void operator()() const;

 private:
  std::weak_ptr<RoomCallback> callback_;
  const char* sender_;
  std::string line_;
  Call call_;
};

// The report's info line, formatted when it is posted; empty while info
// lines are off, so a quiet logger costs no formatting.
std::string reportLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Hands the report to the pool and returns without waiting for it. False
// when there is no pool or the pool refuses the task (stopped).
bool postReport(const std::shared_ptr<ThreadPool>& pool, const std::weak_ptr<RoomCallback>& callback,
                const char* sender, std::string line, ReportTask::Call call);

// Stops a report pool, its queued reports still delivered. On a loop thread
// the join is handed to the reaper and this returns at once: a report may be
// waiting for that very loop (a manager operation called from the room
// callback), and the loop must never wait for the report.
void stopReportPool(std::shared_ptr<ThreadPool> pool);

}  // namespace mervo
