/*
 * Moves a room event from the thread that produced it to a pool worker, which logs it and makes
 * the call. reportLine formats the text at posting, postReport queues it with a weak callback, and
 * operator() runs both steps later. The log level is tested at each end, so a line formatted at
 * info is still dropped if the level changes while it waits.
 */
#include "mervo/modules/core/common/report_task.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/common/foundation/net/thread_pool_reaper.h"
#include "mervo/modules/core/room/room_callback.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <utility>

namespace mervo {

ReportTask::ReportTask(std::weak_ptr<RoomCallback> callback, const char* sender, std::string line, Call call)
    : callback_(std::move(callback)), sender_(sender), line_(std::move(line)), call_(std::move(call)) {}

void ReportTask::operator()() const {
  if (!line_.empty() && kLogInfo <= logLevel()) {
    xlogRegisterThread(nullptr);
    logWrite(kLogInfo, sender_, "%s", line_.c_str());
  }
  // Held for the length of the call only; a released callback drops the report.
  const std::shared_ptr<RoomCallback> callback = callback_.lock();
  // An empty Call is skipped, since invoking an empty std::function throws.
  if (callback && call_) call_(*callback);
}

std::string reportLine(const char* format, ...) {
  if (kLogInfo > logLevel()) return std::string();
  char buffer[kLogMaxLineLength];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (length <= 0) return std::string();
  // vsnprintf returns the length the full text needs, so an overlong line is cut to the buffer
  // less its terminating zero.
  return std::string(buffer, std::min<size_t>(static_cast<size_t>(length), sizeof(buffer) - 1));
}

bool postReport(const std::shared_ptr<ThreadPool>& pool, const std::weak_ptr<RoomCallback>& callback,
                const char* sender, std::string line, ReportTask::Call call) {
  if (!pool) return false;
  return pool->run(ReportTask(callback, sender, std::move(line), std::move(call)));
}

void stopReportPool(std::shared_ptr<ThreadPool> pool) {
  if (!pool) return;
  if (net::EventLoop::getEventLoopOfCurrentThread() != nullptr) {
    ThreadPoolReaper::instance().stopLater(std::move(pool));
    return;
  }
  pool->stop();
}

}  // namespace mervo
