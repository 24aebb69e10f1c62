#pragma once

// The SDK's screen-share video source on the process-wide share adapter: it
// passes the selected display or window to the adapter, maps its states onto
// the adapter's start, pause, resume and stop, converts every buffer the
// adapter hands on into I420 cut to multiples of 32 pixels and pushes it as
// one VideoFrame to each registered callback, and relays the adapter's state
// reports and errors to its observers.

#include "mervo/mervo_sdk/include/nq_rtc_screen_capture_property.h"
#include "mervo/mervo_sdk/include/nq_rtc_types.h"
#include "mervo/modules/media_source/media_source.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

inline constexpr int32_t kShareSourceStateError = -120001;

// The size a share buffer is cut to: each side rounded down to a multiple
// of 32. A side below 32 gives 0 (the frame is dropped).
size_t shareCutSide(size_t side);

// Converts a locked share buffer ('420f' or 'BGRA') into packed I420 of the
// cut size at `out`: Y, then Cb at W x H, then Cr at W x H + W x H / 4.
// NV12 samples are copied unchanged, BGRA goes through libyuv's BT.601
// conversion. `out` is resized to the frame when it differs. Returns false
// (and leaves `out` alone) for a buffer that is too small, unlocked or of
// another format; *width and *height receive the cut size.
bool convertShareBufferToI420(const platform::video::PixelBuffer& buffer, std::vector<uint8_t>& out,
                              uint32_t* width, uint32_t* height);

class MacShareVideoSource : public ScreenSource {
 public:
  static constexpr int32_t kInitialFrameRate = 10;
  static constexpr int32_t kInitialWidth = 1920;
  static constexpr int32_t kInitialHeight = 1080;
  // What every pushed frame states as its frame rates.
  static constexpr int32_t kFrameRateField = 20;

  MacShareVideoSource();
  ~MacShareVideoSource() override;
  MacShareVideoSource(const MacShareVideoSource&) = delete;
  MacShareVideoSource& operator=(const MacShareVideoSource&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  void RemovePushMediaDataCb(const std::string& id) override;
  // Both sides rounded up to multiples of 8; nothing reaches the adapter.
  Status SetResolution(int32_t width, int32_t height) override;
  // Accepted and ignored: the adapter keeps its own rate.
  Status SetFrameRate(int32_t frame_rate) override;
  // The flag is not used.
  void SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool flag) override;

  // sourceId is a share source list handle (the display id or window
  // number); sourceType 0 shares a window, any other value a display. The
  // rect is not used.
  Status SelectCaptureTarget(const void* sourceId, int32_t sourceType, const RECT& rect,
                             const MERVOScreenCaptureProperty& property);
  // Windows to leave out of a shared display: accepted, and nothing is
  // left out.
  Status addExcludedWindow(int64_t windowId);
  Status removeExcludedWindow(int64_t windowId);
  Status removeAllExcludedWindows();
  void SetSourceStatuCb(const std::shared_ptr<SourceCallBack>& observer) override;
  // Also feeds the relay of the adapter's errors.
  void SetErrorCallback(const std::shared_ptr<SourceCallBack>& observer) override;

  // The adapter's frame callback: on the delivering capturer's thread while
  // the adapter holds its lock.
  void OnOutputVideoBuffer(platform::video::PixelBuffer* pixelBuffer);
  // The adapter's state report callback.
  void OnScreenShare(int64_t type, int32_t reason);

  int32_t callbackCount() const { return callback_count_.load(); }

 private:
  // What the adapter's error callback reaches. The adapter keeps that
  // callback after clearCallback, so it holds only a weak reference to this
  // record and never the source: once the source is gone, errors are dropped.
  struct ErrorRelay {
    std::mutex mutex;
    std::weak_ptr<SourceCallBack> observer;
    void report(int32_t code, const std::string& text);
  };

  void deliverLocked(const VideoFrame& frame);
  void applyPendingRemovalsLocked();

  // Only the delivering thread (under the adapter's lock) and the destructor
  // touch it.
  std::vector<uint8_t> frame_buffer_;
  std::shared_ptr<ErrorRelay> error_relay_;
  // Removals that found the callback lock busy, or came from inside a
  // delivery; the delivery applies them when it ends.
  std::mutex pending_mutex_;
  std::vector<std::string> pending_removals_;
  std::atomic<std::thread::id> delivering_{};
};

}  // namespace mervo
