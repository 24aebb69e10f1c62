#pragma once

// The process-wide camera capturer: one capture session over one camera,
// chosen by its unique id (the default camera when none is chosen), with a
// size preset and an expected frame rate applied at each start. Every
// captured '420f' pixel buffer goes to the sample buffer block on the
// capture queue "MERVO_Mac_AVCapture_Queue".

#include "platform/dispatch/queue.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/capture_session.h"
#include "platform/video/capture/capture_types.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace mervo {

// Result codes of startRunning and stopRunning (and so of resume and pause).
inline constexpr int kNqCameraNotAuthorized = -1314;
// Start: a session is running already. Stop: no session, or not running.
inline constexpr int kNqCameraSessionState = -1316;
inline constexpr int kNqCameraNotFound = -1385;

inline constexpr const char* kMervoMacAVCaptureQueueLabel = "MERVO_Mac_AVCapture_Queue";

// A capture size in pixels.
struct NqMacCameraSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const NqMacCameraSize&, const NqMacCameraSize&) = default;
};

class NqMacCamera final : public platform::video::CaptureVideoDataOutputSampleBufferDelegate,
                          public std::enable_shared_from_this<NqMacCamera> {
 public:
  // Receives each captured pixel buffer (null for a sample buffer without
  // an image, which a consumer ignores). The buffer's base address is
  // locked for the call, and the buffer is lent for the call only.
  using SampleBufferBlock = std::function<void(platform::video::PixelBuffer* pixelBuffer)>;
  using ReadyBlock = std::function<void()>;
  using Block = std::function<void()>;

  // Expected frame rate: what 0 and less become, and the ceiling.
  static constexpr int kDefaultFrame = 15;
  static constexpr int kMaxFrame = 30;
  // One frame line per this many delivered frames; the counter wraps after
  // kFrameCounterWrap.
  static constexpr int kFrameLogInterval = 100;
  static constexpr int kFrameCounterWrap = 200000000;

  // Made on first use and kept for the life of the process.
  static std::shared_ptr<NqMacCamera> sharedInstance();

  // May the process use the camera: authorised and not-yet-asked count as
  // yes (the system asks at the session's start), denied and restricted as no.
  static bool isAuthorizedCamera();
  // The chosen camera's unique id; with none chosen, the default camera's
  // (stored as the choice). Empty when there is no camera.
  static std::string getCaptureDeviceUniqueID();
  // A non-empty id chooses that camera and restarts a running capture on
  // it; an empty one forgets the choice and stops the capture. Never makes
  // the shared instance.
  static void setCaptureDeviceWithUniqueID(const std::string& uniqueID);
  // Forgets the choice, resolves the default camera and restarts a running
  // capture on it.
  static void releaseDeviceAndRestart();

  ~NqMacCamera() override;
  NqMacCamera(const NqMacCamera&) = delete;
  NqMacCamera& operator=(const NqMacCamera&) = delete;

  // 0, kNqCameraNotAuthorized, kNqCameraSessionState or kNqCameraNotFound.
  // Both return once the session has started or stopped.
  int startRunning();
  int stopRunning();
  int resume();
  int pause();

  // Stored for the next start; a running session is not reconfigured.
  void setPreset(const NqMacCameraSize& size);
  NqMacCameraSize preset() const;
  void setFrame(int frame);
  int frame() const;
  std::string sessionPreset() const;
  void setSessionPreset(const std::string& sessionPreset);

  // The session of the last start (kept, without inputs and outputs, after
  // a stop); null before the first start.
  std::shared_ptr<platform::video::CaptureSession> captureSession() const;
  void setCaptureSession(std::shared_ptr<platform::video::CaptureSession> session);

  // Replacing the block waits for a delivery that is calling the old one,
  // so once it returns the old block is not called again. Do not replace it
  // from inside the block or while holding a lock the block takes.
  SampleBufferBlock sampleBufferBlock() const;
  void setSampleBufferBlock(SampleBufferBlock block);

  // Told on the main queue after a start that found its camera.
  ReadyBlock onCameraDidReady() const;
  void setOnCameraDidReady(ReadyBlock block);

  // Stops and starts again, only when this object started the capture.
  void exchangeDeviceRestart();
  // Applies the expected frame rate to the device: the device's error when
  // it refuses the configuration lock, else none.
  std::optional<platform::video::Error> configCaptureDevice(const platform::video::CaptureDeviceRef& device);
  // Builds a new session over the device with the preset and a fresh output.
  void configCaptureSession(const platform::video::CaptureDeviceRef& device);
  // The range of the format that the expected rate picks, or none for a
  // format without ranges.
  std::optional<platform::video::FrameRateRange> selectedRangeForFormat(
      const platform::video::CaptureDeviceFormat& format, int expectedFps) const;
  // The video data output, made when absent.
  std::shared_ptr<platform::video::CaptureVideoDataOutput> lazyCreateOutPut();
  // Runs the block at once on the calling thread when the block and the
  // capture queue exist; does nothing otherwise.
  void dispatchAsyncCaptureQueue(const Block& block);

  // CaptureVideoDataOutputSampleBufferDelegate, on the capture queue.
  void captureOutputDidOutputSampleBufferFromConnection(platform::video::CaptureOutput* output,
                                                        const platform::video::SampleBuffer& sampleBuffer,
                                                        platform::video::CaptureConnection* connection) override;

 private:
  // Tests put the shared instance back to its first state between cases.
  friend struct NqMacCameraTestPeer;

  NqMacCamera();

  void startBody();
  void stopBody();

  // Serialises the operations on the session and the stored parameters:
  // the camera source and the camera observer call from different threads.
  // Deliveries never take it, so a stop under it cannot wait on one.
  mutable std::recursive_mutex stateMutex_;
  std::shared_ptr<platform::video::CaptureDeviceInput> captureInput_;
  std::shared_ptr<platform::video::CaptureVideoDataOutput> respondOutput_;
  std::shared_ptr<platform::dispatch::Queue> captureQueue_;
  bool bRunning_ = false;
  int frame_ = 0;
  NqMacCameraSize preset_{1280, 720};
  std::string sessionPreset_ = platform::video::kCaptureSessionPreset1280x720;
  std::shared_ptr<platform::video::CaptureSession> captureSession_;
  ReadyBlock onCameraDidReady_;

  // Held by each delivery while it calls the block.
  mutable std::mutex blockMutex_;
  SampleBufferBlock sampleBufferBlock_;
};

}  // namespace mervo
