#pragma once

// The report tasks the publishers post to their room's "core_cb" pool. The
// publishers differ only in texts and arguments; the once-only rules stay
// with the callers, the tasks check nothing.

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/core/room/room_callback.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace mervo {

class ThreadPool;

// Where a publication's reports go. sender: the posting publisher's
// MERVO_LOG_LINE_SENDER, so each line names the publisher's own source.
struct PublisherReportTarget {
  std::shared_ptr<ThreadPool> pool;
  std::weak_ptr<RoomCallback> callback;
  int64_t publishId = 0;
  const char* sender = "";
};

// The answer could not be used: onPublish with that status.
void postPublishFailureReport(const PublisherReportTarget& target, const Status& status);
// The publish request's own outcome: onPublish with its status.
void postPublishResultReport(const PublisherReportTarget& target, const Status& status);
// media: "audio", "video" or "screen", as the line names it.
void postFirstConnectedReport(const PublisherReportTarget& target, SourceType kind, const char* media);
void postFirstVideoFrameReport(const PublisherReportTarget& target, SimulcastType layer);
void postFirstScreenFrameReport(const PublisherReportTarget& target);

// A failure posts lost at the first one of an outage and retry every time;
// a success after a loss posts recovery once. The caller holds whatever
// lock keeps its reports in the order of the changes.
void reportMediaConnectionStatus(const PublisherReportTarget& target, std::atomic<bool>& lostFlag, bool lost);

}  // namespace mervo
