#pragma once

// Captures one whole display for screen sharing through a capture session
// with a screen input: configuration, start and stop on the session queue
// "com.mervo.mac.screen.session.queue", frames ('420f', lent for the call)
// on the buffer queue "com.mervo.mac.screen.buffer.queue", each handed to
// the share adapter with this capturer's tag. Stops by itself (stop, reason
// 4) when the display leaves the screen list.

#include "mervo/modules/media_source/mac/nq_mac_share_adapter_calls.h"
#include "mervo/modules/media_source/mac/nq_mac_share_protocol.h"
#include "platform/dispatch/queue.h"
#include "platform/screen/geometry.h"
#include "platform/video/capture/capture_session.h"
#include "platform/video/core_video/pixel_buffer.h"
#include "platform/video/screen_input/screen_capture_session.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <mutex>
#include <string>

namespace mervo {

class NqMacShareAdapter;

inline constexpr const char* kNqMacScreenSessionQueueLabel = "com.mervo.mac.screen.session.queue";
inline constexpr const char* kNqMacScreenBufferQueueLabel = "com.mervo.mac.screen.buffer.queue";

class NqMacShareAVSessionCapturer final : public NqMacShareProtocol,
                                          public platform::video::CaptureVideoDataOutputSampleBufferDelegate,
                                          public std::enable_shared_from_this<NqMacShareAVSessionCapturer> {
 public:
  using AdapterCalls = NqMacShareAdapterCalls;

  // The minimum frame duration of every new session: 1/15 s.
  static constexpr int32_t kSetUpFrameRate = 15;
  // Online displays asked for in the display check.
  static constexpr uint32_t kMaxOnlineDisplays = 10;

  static AdapterCalls callsTo(std::weak_ptr<NqMacShareAdapter> adapter) { return AdapterCalls::to(std::move(adapter)); }

  static std::shared_ptr<NqMacShareAVSessionCapturer> create(AdapterCalls calls = {});
  ~NqMacShareAVSessionCapturer() override;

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
  const char* className() const override { return "NqMacShareAVSessionCapturer"; }

  // Operations of its own.
  void setUpCaptureSession();
  void startSession();
  void stopSession();
  void restart();
  void screenCaptureCallBack(int32_t reason);

  // The frame step, on the buffer queue.
  void captureOutputDidOutputSampleBufferFromConnection(platform::video::CaptureOutput* output,
                                                        const platform::video::SampleBuffer& sampleBuffer,
                                                        platform::video::CaptureConnection* connection) override;

  // Properties.
  std::shared_ptr<platform::video::ScreenCaptureSession> session() const;
  std::shared_ptr<platform::video::CaptureScreenInput> input() const;
  std::shared_ptr<platform::video::ScreenCaptureVideoDataOutput> output() const;
  const std::shared_ptr<platform::dispatch::Queue>& sessionQueue() const { return sessionQueue_; }
  const std::shared_ptr<platform::dispatch::Queue>& bufferQueue() const { return bufferQueue_; }
  std::string sessionPreset() const;
  uint32_t displayID() const { return displayID_.load(); }
  uint32_t realUsingDisplayID() const { return realUsingDisplayID_.load(); }
  int64_t callbackType() const { return callbackType_.load(); }
  bool bReady() const { return bReady_.load(); }

  // Whether a sample buffer with a format description has been seen in
  // this process.
  static bool formatDescriptionSeen();

 private:
  explicit NqMacShareAVSessionCapturer(AdapterCalls calls);


  // Queues a stop of the current session, if it runs, on the session queue.
  void queueSessionStop(bool logWhenNotRunning);

  const AdapterCalls calls_;
  const std::shared_ptr<platform::dispatch::Queue> sessionQueue_;
  const std::shared_ptr<platform::dispatch::Queue> bufferQueue_;
  // Taken before the adapter's lock (frame step, stop's report). The set-up
  // takes it on the session queue, which a selection waits for under the
  // adapter's lock: the adapter drops frames and defers reports that come
  // under this lock during a selection.
  std::mutex lock_;

  // session_, input_, output_ and sessionPreset_ are read from every
  // thread: their own small mutex, never held across a call out.
  mutable std::mutex fieldsMutex_;
  std::shared_ptr<platform::video::ScreenCaptureSession> session_;
  std::shared_ptr<platform::video::CaptureScreenInput> input_;
  std::shared_ptr<platform::video::ScreenCaptureVideoDataOutput> output_;
  std::string sessionPreset_;

  std::atomic<uint32_t> displayID_{0};
  std::atomic<uint32_t> realUsingDisplayID_{0};
  std::atomic<int64_t> callbackType_{0};
  std::atomic<bool> bReady_{false};
  std::atomic<uint64_t> tag_{0};
};

// The preset a requested capture size gets on this system version.
std::string nqMacShareSessionPresetForSize(const platform::screen::CGSize& size);

}  // namespace mervo
