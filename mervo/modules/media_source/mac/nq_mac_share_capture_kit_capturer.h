#pragma once

// Captures a display or one window for screen sharing through a screen
// stream of the shareable content: the source is found among the content
// (windows of at least 100 x 100 points), the stream runs at the source's
// size, every frame (BGRA, lent for the call) goes to the share adapter
// with this capturer's tag, start and stop are reported when they complete,
// and during a window share the border follows the window.

#include "mervo/modules/media_source/mac/nq_mac_share_adapter_calls.h"
#include "mervo/modules/media_source/mac/nq_mac_share_protocol.h"
#include "platform/dispatch/clock.h"
#include "platform/screen/geometry.h"
#include "platform/screen/shareable_content/shareable_content.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <mutex>
#include <optional>

namespace mervo {

class NqMacShareAdapter;

class NqMacShareCaptureKitCapturer final : public NqMacShareProtocol,
                                           public platform::screen::SCStreamDelegate,
                                           public platform::screen::SCStreamOutput,
                                           public std::enable_shared_from_this<NqMacShareCaptureKitCapturer> {
 public:
  using AdapterCalls = NqMacShareAdapterCalls;

  // Smallest window side found by the selection, points.
  static constexpr double kMinWindowSide = 100;
  // The border shows once the window stood still for more frames than this.
  static constexpr int32_t kSameRectFramesBeforeBorder = 9;
  // How long the selection waits for the shareable content; then it gives
  // up so the adapter can fall back to another capturer.
  static constexpr platform::dispatch::Duration kContentQueryTimeout = std::chrono::seconds(3);
  // The error code logged when the content query did not answer in time.
  static constexpr int32_t kContentQueryTimedOutCode = -1;
  // The delayed window-state check of a window frame.
  static constexpr platform::dispatch::Duration kWindowStateRecheckDelay = std::chrono::seconds(1);

  static AdapterCalls callsTo(std::weak_ptr<NqMacShareAdapter> adapter) { return AdapterCalls::to(std::move(adapter)); }

  static std::shared_ptr<NqMacShareCaptureKitCapturer> create(AdapterCalls calls = {});
  ~NqMacShareCaptureKitCapturer() override;

  // NqMacShareProtocol.
  void setFrame(int32_t frame) override;
  void setPreset(const platform::screen::CGSize& preset) override;
  void start() override;
  void stop() override;
  void pause() override;
  void resume() override;
  void releaseCapturer() override;
  int32_t selectCaptureWindowWithId(uint32_t windowId) override;
  uint32_t getCaptureWindowId() override;
  uint64_t tag() override { return tag_.load(); }
  void setTag(uint64_t tag) override { tag_.store(tag); }
  const char* className() const override { return "NqMacShareCaptureKitCapturer"; }

  // Operations of its own.
  void sckStreamStartCapture();
  void sckStreamStopCapture(int32_t reason);
  void sckCaptureCallBack(int32_t reason);
  // The border step for the window's bounds (global top-left points).
  void setCurrentRect(const platform::screen::CGRect& rect);

  // Stream delegate and screen output.
  void streamDidStopWithError(platform::screen::SCStream* stream, const platform::screen::SCError& error) override;
  void outputVideoEffectDidStartForStream(platform::screen::SCStream* stream) override;
  void outputVideoEffectDidStopForStream(platform::screen::SCStream* stream) override;
  void streamDidOutputSampleBufferOfType(platform::screen::SCStream* stream,
                                         const platform::video::SampleBuffer& sampleBuffer,
                                         platform::screen::SCStreamOutputType type) override;

  // Properties.
  platform::screen::CGSize preset() const;
  int32_t frame() const { return frame_.load(); }
  int64_t callbackType() const { return callbackType_.load(); }
  platform::screen::CGRect currentRect() const;
  int32_t sameRectFrame() const;
  uint32_t originWinowId() const { return originWinowId_.load(); }
  std::shared_ptr<platform::screen::SCStream> stream() const;
  std::optional<platform::screen::SCStreamConfiguration> streamConfiguration() const;
  std::optional<platform::screen::SCDisplay> selectedDisplay() const;
  std::optional<platform::screen::SCWindow> selectedWindow() const;

 private:
  explicit NqMacShareCaptureKitCapturer(AdapterCalls calls);


  // The window-position step of a window frame, and the border step; both
  // under frameMutex_.
  void followWindowPosition();
  void setCurrentRectLocked(const platform::screen::CGRect& rect);

  const AdapterCalls calls_;

  // Makes the window-position step and the border counters one at a time.
  mutable std::mutex frameMutex_;
  platform::screen::CGRect currentRect_{};
  int32_t sameRectFrame_ = 0;

  // Stream, configuration, selection and preset: read from every thread,
  // never held across a call out.
  mutable std::mutex fieldsMutex_;
  std::shared_ptr<platform::screen::SCStream> stream_;
  std::optional<platform::screen::SCStreamConfiguration> configuration_;
  std::optional<platform::screen::SCDisplay> display_;
  std::optional<platform::screen::SCWindow> window_;
  platform::screen::CGSize preset_{1920, 1080};

  std::atomic<int32_t> frame_{0};
  std::atomic<int64_t> callbackType_{0};
  std::atomic<uint32_t> originWinowId_{0};
  std::atomic<uint64_t> tag_{0};
};

}  // namespace mervo
