#pragma once

// Shares one application window by taking images of it on a timer on the
// serial queue "com.mervo.mac.window.capture.queue". Each tick reads the
// window's bounds, keeps the part that lies on one screen (the split
// rectangle), takes an image of the window alone over that part, draws the
// cursor when the adapter asks for it, converts it to NV12 and hands it to
// the share adapter with this capturer's tag. Around that it follows a
// presentation into its full-screen window, pauses (3, 2) and resumes
// (4, 2) by itself when the window leaves and returns, stops by itself
// (2, 4) once the window is gone, and drives the window share border.
//
// The protocol operations come from the adapter's thread while a tick may
// run on the capture queue: every field both sides write is an atomic read
// and written whole with relaxed ordering; the timer is made and cancelled
// only by startTimer and stopTimer.

#include "mervo/modules/media_source/mac/nq_mac_full_screen_handler.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter_calls.h"
#include "mervo/modules/media_source/mac/nq_mac_share_protocol.h"
#include "platform/dispatch/queue.h"
#include "platform/dispatch/timer_source.h"
#include "platform/screen/geometry.h"
#include "platform/screen/image.h"
#include "platform/screen/window_server.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <mutex>
#include <optional>

namespace mervo {

class NqMacShareAdapter;

inline constexpr const char* kNqMacWindowCaptureQueueLabel = "com.mervo.mac.window.capture.queue";

class NqMacShareCGImageCapturer final : public NqMacShareProtocol,
                                        public std::enable_shared_from_this<NqMacShareCGImageCapturer> {
 public:
  using AdapterCalls = NqMacShareAdapterCalls;

  static constexpr int32_t kDefaultFrame = 15;
  // The share stops on the seventh consecutive empty window list: the
  // counter reads 6 on that tick.
  static constexpr int32_t kCloseCountStop = 6;
  // The border shows once the bounds were unchanged on more than this many
  // ticks after a change (the eleventh unchanged tick).
  static constexpr int32_t kSameRectFrameShowBorder = 9;
  // Split rectangle: straddling ticks skipped after start or selection
  // (zero rectangle while the counter is at most this).
  static constexpr int32_t kIgnoreBeginFrameMax = 5;
  // On-screen compares allowed while the counter is at most this (four in
  // the capturer's life).
  static constexpr int32_t kBlurredDetectMax = 3;
  // Each scratch buffer of the on-screen compare: 3840 x 2160 luma bytes.
  static constexpr size_t kBlurredCompareBufferSize = 8294400;
  // Luma bytes differing by at least this count as a difference.
  static constexpr int kBlurredPixelDifference = 4;
  // More than this share of differing positions: not on this screen.
  static constexpr float kBlurredRatioThreshold = 0.5f;

  static AdapterCalls callsTo(std::weak_ptr<NqMacShareAdapter> adapter) { return AdapterCalls::to(std::move(adapter)); }

  static std::shared_ptr<NqMacShareCGImageCapturer> create(AdapterCalls calls = {});
  ~NqMacShareCGImageCapturer() override;

  // NqMacShareProtocol.
  // Read only when the timer is made.
  void setFrame(int32_t frame) override;
  // Does nothing: the window's own size is captured.
  void setPreset(const platform::screen::CGSize& preset) override;
  void start() override;
  void stop() override;
  void pause() override;
  void resume() override;
  void releaseCapturer() override;
  // Follows this window from the next tick; 0 in every case.
  int32_t selectCaptureWindowWithId(uint32_t windowId) override;
  // currentWinowId.
  uint32_t getCaptureWindowId() override;
  uint64_t tag() override { return tag_.load(std::memory_order_relaxed); }
  void setTag(uint64_t tag) override { tag_.store(tag, std::memory_order_relaxed); }
  const char* className() const override { return "NqMacShareCGImageCapturer"; }

  // Operations of its own.
  // currentRect zero, screenNumber none, bFirstFrame YES, ignoreBeginFrameCnt,
  // sameRectFrame and closeCount 0.
  void clearConfig();
  // A new timer on taskQueue: first tick at once, then every 1/frame s.
  void startTimer();
  void stopTimer();
  // One tick, on taskQueue.
  void captureWindowImageFrame();
  // Logs and reports callbackType with `reason` unless it is 0.
  void screenCaptureCallBackWithParam(int32_t reason);
  // The image with the cursor centred on the pointer when the cursor lies
  // wholly inside `sourceImageRect` (global display coordinates), else the
  // same image; none for none.
  platform::screen::CGImageRef appendMouseCursor(const platform::screen::CGImageRef& image,
                                                 const platform::screen::CGRect& sourceImageRect);
  // Border feedback with new window bounds (global display coordinates).
  void setCurrentRect(const platform::screen::CGRect& rect);

  // The part of the window (bounds in global display coordinates) to
  // capture on this tick, in global display coordinates; the zero rectangle
  // for none. Runs on taskQueue; updates screenNumber, lastFirstDisplayID,
  // mouseLastPoint, windowLastPoint, ignoreBeginFrameCnt and
  // blurred_detect_times.
  platform::screen::CGRect getWindowSplitRect(const platform::screen::CGRect& bounds);
  // Whether `rect` (screen coordinates) straddles the edge between the
  // first two screens.
  bool whetherCrossScreen(const platform::screen::CGRect& rect);

  // The image sent while no screen is known: opaque white, one pixel per
  // point of `size` (truncated); none below one pixel.
  static platform::screen::CGImageRef whiteImageWithSize(const platform::screen::CGSize& size);

  // Interval of the timer for `frame` frames per second: 1/frame s in
  // nanoseconds, computed in double precision and truncated.
  static uint64_t timerIntervalNanoseconds(int32_t frame);

  // Properties.
  int32_t frame() const { return frame_.load(std::memory_order_relaxed); }
  uint32_t currentWinowId() const { return currentWinowId_.load(std::memory_order_relaxed); }
  void setCurrentWinowId(uint32_t id) { currentWinowId_.store(id, std::memory_order_relaxed); }
  uint32_t originWinowId() const { return originWinowId_.load(std::memory_order_relaxed); }
  void setOriginWinowId(uint32_t id) { originWinowId_.store(id, std::memory_order_relaxed); }
  int64_t callbackType() const { return callbackType_.load(std::memory_order_relaxed); }
  void setCallbackType(int64_t type) { callbackType_.store(type, std::memory_order_relaxed); }
  bool bFirstFrame() const { return bFirstFrame_.load(std::memory_order_relaxed); }
  void setBFirstFrame(bool first) { bFirstFrame_.store(first, std::memory_order_relaxed); }
  int32_t closeCount() const { return closeCount_.load(std::memory_order_relaxed); }
  void setCloseCount(int32_t count) { closeCount_.store(count, std::memory_order_relaxed); }
  int32_t ignoreBeginFrameCnt() const { return ignoreBeginFrameCnt_.load(std::memory_order_relaxed); }
  void setIgnoreBeginFrameCnt(int32_t count) { ignoreBeginFrameCnt_.store(count, std::memory_order_relaxed); }
  int32_t blurred_detect_times() const { return blurredDetectTimes_.load(std::memory_order_relaxed); }
  void setBlurred_detect_times(int32_t times) { blurredDetectTimes_.store(times, std::memory_order_relaxed); }
  int32_t sameRectFrame() const { return sameRectFrame_.load(std::memory_order_relaxed); }
  void setSameRectFrame(int32_t count) { sameRectFrame_.store(count, std::memory_order_relaxed); }
  platform::screen::CGRect currentRect() const;
  // The display whose part of the window is taken; none sends white frames.
  std::optional<platform::screen::CGDirectDisplayID> screenNumber() const;
  void setScreenNumber(std::optional<platform::screen::CGDirectDisplayID> display);
  // The primary display the last split computation saw.
  std::optional<platform::screen::CGDirectDisplayID> lastFirstDisplayID() const;
  void setLastFirstDisplayID(std::optional<platform::screen::CGDirectDisplayID> display);
  // Pointer position (screen coordinates) and window origin (global display
  // coordinates) at the last split computation.
  platform::screen::CGPoint mouseLastPoint() const;
  void setMouseLastPoint(const platform::screen::CGPoint& point);
  platform::screen::CGPoint windowLastPoint() const;
  void setWindowLastPoint(const platform::screen::CGPoint& point);
  // Made with the capturer.
  const std::shared_ptr<platform::dispatch::Queue>& taskQueue() const { return taskQueue_; }
  // The handler is not thread-safe: ticks and selectCaptureWindowWithId
  // use it under fullHandlerMutex_; tests read it while no tick runs.
  NqMacFullScreenHandler& fullHandler() { return *fullHandler_; }
  // Whether a timer exists now.
  bool hasTimer() const;

 private:
  explicit NqMacShareCGImageCapturer(AdapterCalls calls);


  // Back to the selected window after its full-screen window hid or went.
  void rollBackToOrigin();
  void handOver(const platform::video::PixelBufferRef& buffer);

  // Display ids with this bit set are present; 0 is none.
  static constexpr uint64_t kDisplayPresent = uint64_t{1} << 32;
  static uint64_t packDisplay(std::optional<platform::screen::CGDirectDisplayID> display);
  static std::optional<platform::screen::CGDirectDisplayID> unpackDisplay(uint64_t packed);

  const AdapterCalls calls_;
  const std::shared_ptr<platform::dispatch::Queue> taskQueue_;
  const std::unique_ptr<NqMacFullScreenHandler> fullHandler_;
  std::mutex fullHandlerMutex_;

  std::atomic<uint64_t> tag_{0};
  std::atomic<int32_t> frame_{kDefaultFrame};
  std::atomic<uint32_t> currentWinowId_{0};
  std::atomic<uint32_t> originWinowId_{0};
  std::atomic<int64_t> callbackType_{0};
  std::atomic<bool> bFirstFrame_{true};
  std::atomic<int32_t> closeCount_{0};
  std::atomic<int32_t> ignoreBeginFrameCnt_{0};
  std::atomic<int32_t> blurredDetectTimes_{0};
  std::atomic<int32_t> sameRectFrame_{0};
  std::atomic<uint64_t> screenNumber_{0};
  std::atomic<uint64_t> lastFirstDisplayID_{0};

  // Rectangles and points are wider than a machine word: a small mutex,
  // never held across a call out.
  mutable std::mutex geometryMutex_;
  platform::screen::CGRect currentRect_{};
  platform::screen::CGPoint mouseLastPoint_{};
  platform::screen::CGPoint windowLastPoint_{};

  // Only startTimer and stopTimer touch it.
  mutable std::mutex timerMutex_;
  std::shared_ptr<platform::dispatch::TimerSource> timer_;
};

}  // namespace mervo
