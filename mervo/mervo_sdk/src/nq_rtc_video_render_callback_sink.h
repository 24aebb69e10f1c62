#pragma once

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/base/status.h"
#include "mervo/mervo_sdk/include/nq_rtc_video_frame.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sink/sink.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

// Hands the pictures of one stream to an application callback, converted to
// the pixel format it asked for and at most at its frame rate. Delivery runs
// on the producer's thread with callbackMutex_ held, so once
// setRenderCallback returns the old callback is not called again. Stop does
// not wait for a delivery in progress; a frame still on its way is dropped.
class NqRTCVideoRenderCallbackSink : public VideoSink {
 public:
  static constexpr int32_t kNotSupportedCode = -2;
  static constexpr int32_t kStateErrorCode = -120002;
  // The rate-limited lines are written on the 1st and every 100th frame.
  static constexpr int64_t kLogEveryFrames = 100;

  // The clock reads the delivery times of the rate limit; it must outlive
  // the sink.
  NqRTCVideoRenderCallbackSink(const std::string& name, int32_t streamType, NqRTCVideoRenderCallback* callback,
                               int32_t pixelFormat, int32_t bufferType,
                               const Clock& clock = MonotonicClock::instance());
  ~NqRTCVideoRenderCallbackSink() override;
  NqRTCVideoRenderCallbackSink(const NqRTCVideoRenderCallbackSink&) = delete;
  NqRTCVideoRenderCallbackSink& operator=(const NqRTCVideoRenderCallbackSink&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  // Converts, rate-limits and delivers one frame.
  void OnFrame(const VideoFrame* frame) override;

  // Null clears. Waits for a delivery in progress; refused (and logged) when
  // called from inside this sink's own callback, which would deadlock.
  void setRenderCallback(NqRTCVideoRenderCallback* callback);
  // Core pixel format; the next frame sizes the buffers again.
  void setPixelFormat(int32_t pixelFormat);
  void setBufferType(int32_t bufferType);
  void setStreamType(int32_t streamType) { streamType_.store(streamType, std::memory_order_relaxed); }
  // Frames per second; 0 or less delivers every frame.
  void setFps(int32_t fps) { fps_.store(fps, std::memory_order_relaxed); }
  int32_t fps() const { return fps_.load(std::memory_order_relaxed); }

  // Frames of a width that is not a multiple of 32 asked for as RGB24, over
  // the whole process.
  static int64_t unalignedRgb24Frames();

 private:
  // Each fills `out` from `in`, converting into output_ when it can.
  void convertI420Frame(const VideoFrame& in, VideoFrame& out, bool& dropped);
  void convertBgraFrame(const VideoFrame& in, VideoFrame& out, bool& dropped);
  void convertArgbFrame(const VideoFrame& in, VideoFrame& out, bool& dropped);
  // False, with a rate-limited warning, when the frame cannot hold a picture
  // of its stated size in that layout.
  bool holdsPicture(const VideoFrame& in, int64_t needed);
  // Both run under the format and buffer-type locks of a conversion.
  // A four-byte-per-pixel frame: false (dropped) unless it holds its picture;
  // otherwise output_ is sized for outputSize bytes.
  bool preparePackedOutput(const VideoFrame& in, int64_t outputSize);
  // Points `out` at the converted picture in output_.
  void takeConvertedOutput(VideoFrame& out, int32_t target, int64_t outputSize);
  bool calledFromOwnCallback() const {
    return deliveringThread_.load(std::memory_order_acquire) == std::this_thread::get_id();
  }

  const std::string name_;
  std::atomic<int32_t> streamType_;
  std::mutex callbackMutex_;
  std::atomic<NqRTCVideoRenderCallback*> renderCallback_;
  // The thread inside onRenderVideoFrame, while one is.
  std::atomic<std::thread::id> deliveringThread_{};
  std::mutex pixelFormatMutex_;
  int32_t pixelFormat_;
  std::mutex bufferTypeMutex_;
  int32_t bufferType_;
  int32_t i420Width_ = 0;
  int32_t i420Height_ = 0;
  int32_t packedWidth_ = 0;
  int32_t packedHeight_ = 0;
  std::vector<uint8_t> intermediate_;
  std::vector<uint8_t> output_;
  std::atomic<int32_t> running_{1};
  std::atomic<int32_t> fps_{0};
  int64_t lastDeliveryMs_ = 0;
  std::atomic<int64_t> shortFrames_{0};
  const Clock& clock_;
};

}  // namespace mervo
