#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/mervo_sdk/src/nq_rtc_custom_source.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_source.h"

#include <cstdint>
#include <string>

namespace mervo {

// Pictures the application produces itself. No device and no thread: a frame
// reaches the registered callbacks only when it is pushed, on the pushing
// thread, and only while the source is started and not paused. Removing the
// last registered callback stops the source.
class NqRTCCustomVideoSource : public NqRTCCustomSource<VideoSource, VideoFrameCallback, VideoFrame> {
 public:
  static constexpr int32_t kStartErrorCode = -120001;
  static constexpr int32_t kPauseErrorCode = -120001;
  static constexpr int32_t kResumeErrorCode = -120001;
  static constexpr int32_t kStopErrorCode = -120001;

  NqRTCCustomVideoSource();
  ~NqRTCCustomVideoSource() override;
  NqRTCCustomVideoSource(const NqRTCCustomVideoSource&) = delete;
  NqRTCCustomVideoSource& operator=(const NqRTCCustomVideoSource&) = delete;

  // Every call counts as one more sink, also one that replaces the callback
  // of a name already registered.
  // The flag is not used by this source.
  void SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool flag) override;
  // Hands the frame, uncopied, to every callback in name order.
  void PushVideoFrame(const VideoFrame* frame) override;
};

}  // namespace mervo
