#pragma once

// The process-wide hub of screen and window sharing. The share video source
// talks only to it: it selects a display or a window, starts, pauses,
// resumes and stops, and hears frames, state reports and errors through the
// three callbacks. The adapter picks one of three capturers per selection,
// drives it through NqMacShareProtocol, passes on frames of the current one
// only, and owns the highlight border.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "mervo/mervo_sdk/include/nq_rtc_screen_capture_property.h"
#include "mervo/modules/media_source/mac/nq_mac_share_protocol.h"
#include "platform/foundation/notification_center.h"
#include "platform/screen/geometry.h"
#include "platform/video/core_video/pixel_buffer.h"

namespace mervo {

class NqMacShareAdapter : public std::enable_shared_from_this<NqMacShareAdapter> {
 public:
  using ScreenShareCallback = std::function<void(int64_t type, int32_t reason)>;
  using OutputVideoBufferCallback = std::function<void(const platform::video::PixelBufferRef& buffer)>;
  using ShareErrorCallback = std::function<void(int32_t code, const std::string& text)>;
  using CapturerRef = std::shared_ptr<NqMacShareProtocol>;
  using BorderRef = std::shared_ptr<NqMacShareBorderProtocol>;
  // Makes the capturer of one method, or the border window, on first use.
  using CapturerFactory = std::function<CapturerRef()>;
  using BorderFactory = std::function<BorderRef()>;

  static constexpr int32_t kPrivilegeErrorCode = -1308;
  static constexpr int32_t kDefaultFrame = 20;
  static constexpr int32_t kMinFrameFallback = 15;
  static constexpr int32_t kMaxFrame = 30;
  static constexpr int32_t kSampleCountWrap = 200000000;
  static constexpr int32_t kSampleLogEvery = 100;
  static constexpr int32_t kMinHighLightWidth = 5;
  static constexpr int32_t kMaxHighLightWidth = 50;
  static constexpr int32_t kDefaultHighLightWidth = 5;
  static constexpr int32_t kDefaultHighLightColor = 0x00E600;
  static constexpr double kBorderMargin = 5;

  // Made on first use and kept for the life of the process.
  static std::shared_ptr<NqMacShareAdapter> sharedInstance();
  // A hub of its own, apart from the shared one (tests).
  static std::shared_ptr<NqMacShareAdapter> create();

  ~NqMacShareAdapter();
  NqMacShareAdapter(const NqMacShareAdapter&) = delete;
  NqMacShareAdapter& operator=(const NqMacShareAdapter&) = delete;

  // What the share source calls.
  void selectShareScreenId(uint32_t shareId, int64_t sharetype, MERVOScreenCaptureProperty params);
  void start();
  void stop();
  void pause();
  void resume();
  // Stops every capturer that exists without a report and hides the border.
  void releaseCapturer();
  // Sharing off; frames and state reports go nowhere from now on. The error
  // callback stays.
  void clearCallback();
  // Kept within 1..30 (0 or less: 15).
  void setFrame(int32_t frame);
  void setPreset(const platform::screen::CGSize& preset);

  // Method choice and capturer preparation.
  uint64_t getShareApiTypeWithShareId(uint32_t shareId);
  void createCapturer(uint32_t shareId);
  // The capturer of apiTag, without making one; none before the first
  // selection.
  CapturerRef getCapturer();
  // Brings the application of pid() forward.
  void topPostSharingWindow();

  // Border work, queued to the main queue.
  void showScreenShareBorder();
  void hidenShareBorder();
  // `rect`: the shared window in global top-left coordinates.
  void showWindowShareBorderUpdateRect(const platform::screen::CGRect& rect);
  void virtualDesktopChanged(const platform::foundation::Notification& notification);
  void removeNotification();

  // What the capturers call, from their own queues.
  void screenCaptureCallback(int64_t type, int32_t reason);
  void shareOutputImageBuffer(const platform::video::PixelBufferRef& buffer, uint64_t tag);
  bool enableCaptureMouse() const;
  // Points, 5..50.
  int32_t getHighLightWidth() const;
  // 0xRRGGBB.
  int32_t getHighLightColor() const;

  // Plain accessors.
  int64_t shareType() const { return shareType_.load(); }
  void setShareType(int64_t shareType) { shareType_.store(shareType); }
  uint64_t apiTag() const { return apiTag_.load(); }
  void setApiTag(uint64_t apiTag) { apiTag_.store(apiTag); }
  // Process id of the application that owns the shared window; 0 for a
  // display share or when not found. Read from any thread without the
  // adapter's lock.
  int32_t pid() const { return pid_.load(std::memory_order_relaxed); }
  void setPid(int32_t pid) { pid_.store(pid, std::memory_order_relaxed); }
  bool bSharing() const { return bSharing_.load(); }
  void setBSharing(bool sharing) { bSharing_.store(sharing); }
  int32_t frame() const { return frame_.load(); }
  platform::screen::CGSize preset() const;
  int32_t sampleCount() const { return sampleCount_.load(); }
  void setSampleCount(int32_t count) { sampleCount_.store(count); }
  MERVOScreenCaptureProperty captureProperty() const;
  std::mutex& lock() { return lock_; }

  void setOnScreenShareCallback(ScreenShareCallback callback);
  void setOnOutputVideoBuffer(OutputVideoBufferCallback callback);
  void setOnShareError(ShareErrorCallback callback);
  // Copies of the callbacks as they are now set.
  ScreenShareCallback onScreenShareCallback();
  OutputVideoBufferCallback onOutputVideoBuffer();
  ShareErrorCallback onShareError();

  // Capturers, made on first use by their factory (tag set, setFrame with
  // frame()); none while no factory is known.
  CapturerRef sessionCapturer();
  CapturerRef cgImageCapturer();
  CapturerRef screenKitCapturer();
  void setSessionCapturer(CapturerRef capturer);
  void setCgImageCapturer(CapturerRef capturer);
  void setScreenKitCapturer(CapturerRef capturer);
  void setCapturerFactory(uint64_t tag, CapturerFactory factory);

  // The border window, made on first use by its factory; main thread only.
  BorderRef borderWindow();
  void setBorderWindow(BorderRef borderWindow);
  void setBorderFactory(BorderFactory factory);

 private:
  NqMacShareAdapter();
  void reportError(int32_t code, const std::string& text);
  // Steps of a state report after the start test; the adapter lock is held.
  void relayScreenCaptureReportLocked(int64_t type, int32_t reason);

  struct Impl;
  std::unique_ptr<Impl> impl_;

  std::mutex lock_;
  std::atomic<int64_t> shareType_{0};
  std::atomic<uint64_t> apiTag_{0};
  std::atomic<int32_t> pid_{0};
  std::atomic<bool> bSharing_{false};
  std::atomic<int32_t> frame_{kDefaultFrame};
  std::atomic<int32_t> sampleCount_{0};
  // Selections running: the frame path gives up and state reports are
  // deferred instead of waiting. Changed under Impl::deferredMutex.
  std::atomic<int> selecting_{0};
  // Raised by every stop: a start or resume report that was already waiting
  // for the lock when a stop came is stale and must not mark sharing again.
  std::atomic<uint64_t> stops_{0};
};

}  // namespace mervo
