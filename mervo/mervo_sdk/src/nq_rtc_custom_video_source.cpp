/*
 * Supplies the video side of the shared custom source template: the texts and error codes handed
 * to its constructor, and two thin overrides. SetPushMediaDataCb registers a callback through
 * addSink, and PushVideoFrame passes the application's frame to deliver, so the bookkeeping of
 * sinks stays in the base.
 */
#include "mervo/mervo_sdk/src/nq_rtc_custom_video_source.h"

#include "mervo/common/foundation/log/xlog.h"

namespace mervo {

namespace {

// The kind's own texts, spelling included.
constexpr NqRTCCustomSourceTexts kVideoTexts = {
    "NqRTCCustomVideoSource",
    NqRTCCustomVideoSource::kStartErrorCode,
    "Custom Video Source Start error",
    "Custom Video Source has started, ignore this operation",
    NqRTCCustomVideoSource::kPauseErrorCode,
    "Custom Viideo Source Pause error",
    "Custom Viideo Source has paused, ignore this operation",
    NqRTCCustomVideoSource::kResumeErrorCode,
    "Custom Video Source Resume error",
    NqRTCCustomVideoSource::kStopErrorCode,
    "Custom Video Source stop error",
    "Custom Video Source has stopped, ignore this operation",
};

}  // namespace

// kVideoTexts is constexpr, so it is ready even for a source built during static initialisation.
NqRTCCustomVideoSource::NqRTCCustomVideoSource() : NqRTCCustomSource(kVideoTexts) {
  MERVO_LOG_INFO("NqRTCCustomVideoSource ctor: %p", static_cast<void*>(this));
}

NqRTCCustomVideoSource::~NqRTCCustomVideoSource() {
  MERVO_LOG_INFO("NqRTCCustomVideoSource dtor: %p", static_cast<void*>(this));
}

void NqRTCCustomVideoSource::SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool) {
  addSink(std::move(callback), id);
}

void NqRTCCustomVideoSource::PushVideoFrame(const VideoFrame* frame) { deliver(frame); }

}  // namespace mervo
