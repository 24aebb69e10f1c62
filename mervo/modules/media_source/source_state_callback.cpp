#include "mervo/modules/media_source/source_state_callback.h"

#include "mervo/common/foundation/base/unique_string.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/weak_callback.h"

namespace mervo {

SourceStateCallback::SourceStateCallback(const std::shared_ptr<MediaSource>& source,
                                         const std::shared_ptr<SourceCallBack>& observer)
    : source_(source), observer_(observer), id_(createUniqueString()) {}

SourceStateCallback::~SourceStateCallback() = default;

void SourceStateCallback::LocalVideoFirstFrame(const VideoFrame*) {}

void SourceStateCallback::LocalScreenFirstFrame(const VideoFrame*) {}

VideoFrameCallback SourceStateCallback::videoFrameCallback(const std::shared_ptr<SourceStateCallback>& watcher) {
  return makeWeakCallback(watcher, &SourceStateCallback::LocalVideoFirstFrame);
}

VideoFrameCallback SourceStateCallback::screenFrameCallback(const std::shared_ptr<SourceStateCallback>& watcher) {
  return makeWeakCallback(watcher, &SourceStateCallback::LocalScreenFirstFrame);
}

}  // namespace mervo
