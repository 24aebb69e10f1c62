#include "mervo/modules/media_source/source_state_callback.h"

#include "mervo/common/foundation/base/unique_string.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"

namespace mervo {

SourceStateCallback::SourceStateCallback(const std::shared_ptr<MediaSource>& source,
                                         const std::shared_ptr<SourceCallBack>& observer)
    : source_(source), observer_(observer), id_(createUniqueString()) {
  MERVO_LOG_INFO("SourceStateCallback construct function %p", static_cast<const void*>(this));
}

SourceStateCallback::~SourceStateCallback() {
  MERVO_LOG_INFO("SourceStateCallback delete function in %p", static_cast<const void*>(this));
  if (const std::shared_ptr<MediaSource> source = source_.lock()) source->RemovePushMediaDataCb(id_);
  MERVO_LOG_INFO("SourceStateCallback delete function out %p", static_cast<const void*>(this));
}

void SourceStateCallback::LocalVideoFirstFrame(const VideoFrame* frame) {
  // The flag is taken before the event, so two capture threads cannot both report.
  if (frame == nullptr || !armed_.exchange(false, std::memory_order_acq_rel)) return;
  MERVO_LOG_INFO("SourceStateCallback LocalVideoFirstFrame function in %p", static_cast<const void*>(this));
  if (const std::shared_ptr<SourceCallBack> observer = observer_.lock()) {
    observer->OnFirstLocalVideoFrame(frame->width_, frame->height_);
  }
  MERVO_LOG_INFO("SourceStateCallback LocalVideoFirstFrame function out %p", static_cast<const void*>(this));
}

void SourceStateCallback::LocalScreenFirstFrame(const VideoFrame* frame) {
  if (frame == nullptr || !armed_.exchange(false, std::memory_order_acq_rel)) return;
  MERVO_LOG_INFO("SourceStateCallback LocalScreenFirstFrame function in %p", static_cast<const void*>(this));
  if (const std::shared_ptr<SourceCallBack> observer = observer_.lock()) {
    observer->OnFirstLocalScreenFrame(frame->width_, frame->height_);
  }
}

VideoFrameCallback SourceStateCallback::videoFrameCallback(const std::shared_ptr<SourceStateCallback>& watcher) {
  return makeWeakCallback(watcher, &SourceStateCallback::LocalVideoFirstFrame);
}

VideoFrameCallback SourceStateCallback::screenFrameCallback(const std::shared_ptr<SourceStateCallback>& watcher) {
  return makeWeakCallback(watcher, &SourceStateCallback::LocalScreenFirstFrame);
}

}  // namespace mervo
