/*
 * Builds the log line and the callback call for each report and hands both to postReport with the
 * target's pool, weak callback and sender. The lines are formatted on the calling thread, while
 * the calls run later as pool tasks, so the lambdas capture copies of their arguments instead of
 * references. reportMediaConnectionStatus is the one function that decides whether to post at all,
 * from a flag its caller owns; the others post one task per call.
 */
#include "mervo/modules/core/publish/publisher_reports.h"

#include "mervo/modules/core/common/report_task.h"

#include <cinttypes>
#include <utility>

namespace mervo {

namespace {

void postCall(const PublisherReportTarget& target, std::string line, ReportTask::Call call) {
  postReport(target.pool, target.callback, target.sender, std::move(line), std::move(call));
}

// Takes a pointer to the member function, so that reports without arguments can share one lambda.
void postNoArgument(const PublisherReportTarget& target, std::string line, void (RoomCallback::*report)()) {
  postCall(target, std::move(line), [report](RoomCallback& callback) { (callback.*report)(); });
}

}  // namespace

void postPublishFailureReport(const PublisherReportTarget& target, const Status& status) {
  // Copied out of target, since the task can outlive the reference passed in.
  const int64_t publishId = target.publishId;
  postCall(target, reportLine("on pub[%" PRId64 "] error in threadloop", publishId),
           [status, publishId](RoomCallback& callback) { callback.onPublish(status, publishId); });
}

void postPublishResultReport(const PublisherReportTarget& target, const Status& status) {
  const int64_t publishId = target.publishId;
  std::string line = status.ok() ? reportLine("on pub[%" PRId64 "] success in threadloop", publishId)
                                 : reportLine("on pub[%" PRId64 "] error: %d in threadloop", publishId, status.code());
  postCall(target, std::move(line),
           [status, publishId](RoomCallback& callback) { callback.onPublish(status, publishId); });
}

void postFirstConnectedReport(const PublisherReportTarget& target, SourceType kind, const char* media) {
  postCall(target, reportLine("pub[%" PRId64 "] %s connection firt connect in threadloop", target.publishId, media),
           [kind](RoomCallback& callback) { callback.onPubMediaFirstConnected(kind); });
}

void postFirstVideoFrameReport(const PublisherReportTarget& target, SimulcastType layer) {
  postCall(target,
           reportLine("pub[%" PRId64 "] onSendFirstLocalVideoFrame type: %d in threadloop", target.publishId,
                      static_cast<int>(layer)),
           [layer](RoomCallback& callback) { callback.onSendFirstLocalVideoFrame(layer); });
}

void postFirstScreenFrameReport(const PublisherReportTarget& target) {
  postNoArgument(target, reportLine("pub[%" PRId64 "] onSendFirstLocalScreenFrame in threadloop", target.publishId),
                 &RoomCallback::onSendFirstLocalScreenFrame);
}

void reportMediaConnectionStatus(const PublisherReportTarget& target, std::atomic<bool>& lostFlag, bool lost) {
  if (lost) {
    // exchange returns the old value, so of several failures in a row just the one that flips the
    // flag posts lost. Starting from false, the run failure, failure, success, success gives lost
    // and retry, then retry, then recovery, then nothing.
    if (!lostFlag.exchange(true)) {
      postNoArgument(target, reportLine("pub[%" PRId64 "] media connection lost in threadloop", target.publishId),
                     &RoomCallback::onMediaConnectionLost);
    }
    postNoArgument(target, reportLine("pub[%" PRId64 "] media connection retry in threadloop", target.publishId),
                   &RoomCallback::onMediaConnectionRetry);
    return;
  }
  // A success while the flag is already false posts nothing, which covers a first connection with
  // no failure before it.
  if (lostFlag.exchange(false)) {
    postNoArgument(target, reportLine("pub[%" PRId64 "] media connection recover in threadloop", target.publishId),
                   &RoomCallback::onMediaConnectionRecovery);
  }
}

}  // namespace mervo
