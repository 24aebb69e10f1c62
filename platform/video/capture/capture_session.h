#pragma once

// A capture session: inputs (one camera each) and outputs joined under a
// preset, configured between begin/commitConfiguration and started and
// stopped synchronously. A video data output hands every frame, as a
// sample buffer holding a '420f' pixel buffer, to its delegate on a serial
// platform/dispatch queue, discarding late frames.

#include "platform/dispatch/queue.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/capture_types.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform::video {

class CaptureSession;
class CaptureOutput;

class CaptureInput {
 public:
  virtual ~CaptureInput() = default;
  CaptureInput(const CaptureInput&) = delete;
  CaptureInput& operator=(const CaptureInput&) = delete;

 protected:
  CaptureInput() = default;
};

class CaptureDeviceInput final : public CaptureInput {
 public:
  // An input over the device, or null with *error filled (device gone,
  // access denied or restricted, injected failure).
  static std::shared_ptr<CaptureDeviceInput> deviceInputWithDevice(const CaptureDeviceRef& device,
                                                                   std::optional<Error>* error = nullptr);

  const CaptureDeviceRef& device() const { return device_; }

 private:
  explicit CaptureDeviceInput(CaptureDeviceRef device) : device_(std::move(device)) {}
  CaptureDeviceRef device_;
};

// What joins an input to an output inside a running session.
class CaptureConnection {
 public:
  CaptureOutput* output() const { return output_; }
  bool isEnabled() const { return true; }

 private:
  friend class CaptureVideoDataOutput;
  explicit CaptureConnection(CaptureOutput* output) : output_(output) {}
  CaptureOutput* output_;
};

// One captured frame: the image buffer and its capture time.
class SampleBuffer {
 public:
  SampleBuffer(PixelBufferRef imageBuffer, MediaTime presentationTimeStamp)
      : imageBuffer_(std::move(imageBuffer)), presentationTimeStamp_(presentationTimeStamp) {}

  const PixelBufferRef& imageBuffer() const { return imageBuffer_; }
  MediaTime presentationTimeStamp() const { return presentationTimeStamp_; }

 private:
  PixelBufferRef imageBuffer_;
  MediaTime presentationTimeStamp_;
};

class CaptureOutput {
 public:
  virtual ~CaptureOutput() = default;
  CaptureOutput(const CaptureOutput&) = delete;
  CaptureOutput& operator=(const CaptureOutput&) = delete;

 protected:
  CaptureOutput() = default;
};

class CaptureVideoDataOutputSampleBufferDelegate {
 public:
  virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;
  // A frame, on the delegate queue. The sample buffer (and its pixel
  // buffer) is lent for the call; keep the PixelBufferRef to hold it longer.
  virtual void captureOutputDidOutputSampleBufferFromConnection(CaptureOutput* /*output*/,
                                                                const SampleBuffer& /*sampleBuffer*/,
                                                                CaptureConnection* /*connection*/) {}
  // A frame discarded because the delegate was still busy with an earlier
  // one, on the delegate queue.
  virtual void captureOutputDidDropSampleBufferFromConnection(CaptureOutput* /*output*/,
                                                              const SampleBuffer& /*sampleBuffer*/,
                                                              CaptureConnection* /*connection*/) {}
};

// The video settings of a data output; unset fields take the capture's.
struct VideoSettings {
  // Only '420f' is produced.
  std::optional<OSType> pixelFormatType;
  // Frames of this size: the device's format of this size is captured when
  // it has one (it wins over the session preset); otherwise frames come at
  // the captured size, unscaled.
  std::optional<double> width;
  std::optional<double> height;
};

class CaptureVideoDataOutput final : public CaptureOutput {
 public:
  static std::shared_ptr<CaptureVideoDataOutput> create();
  ~CaptureVideoDataOutput() override;

  // The delegate is held weakly (a delegate that is gone gets nothing), and
  // called on `queue`, which must be a serial queue. Null for both stops
  // deliveries that have not begun.
  void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                               std::shared_ptr<platform::dispatch::Queue> queue);
  std::shared_ptr<CaptureVideoDataOutputSampleBufferDelegate> sampleBufferDelegate() const;
  std::shared_ptr<platform::dispatch::Queue> sampleBufferCallbackQueue() const;

  // True by default: a frame that arrives while the delegate is still busy
  // with an earlier one (or one is waiting on its queue) is dropped; false
  // queues every frame.
  bool alwaysDiscardsLateVideoFrames() const;
  void setAlwaysDiscardsLateVideoFrames(bool discard);

  // False for a pixel format other than '420f' (settings unchanged).
  bool setVideoSettings(const VideoSettings& settings);
  VideoSettings videoSettings() const;
  std::vector<OSType> availableVideoPixelFormatTypes() const;

  // Frames delivered to the delegate and frames dropped late, since creation.
  uint64_t deliveredFrameCount() const;
  uint64_t droppedFrameCount() const;

  struct State;

 private:
  friend class CaptureSession;
  CaptureVideoDataOutput();
  std::shared_ptr<State> state_;
};

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  static std::shared_ptr<CaptureSession> create();
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Changes between these two take effect together at the commit (a
  // running session restarts its stream once). They nest.
  void beginConfiguration();
  void commitConfiguration();

  // A known preset whose size every video input's device offers (with no
  // input: some connected camera offers it); High always.
  bool canSetSessionPreset(const std::string& preset) const;
  // kCaptureSessionPresetHigh at creation.
  std::string sessionPreset() const;
  // False, and nothing changes, when canSetSessionPreset says no.
  bool setSessionPreset(const std::string& preset);

  // One video input and any number of outputs; an input or output belongs
  // to one session at a time.
  bool canAddInput(const std::shared_ptr<CaptureInput>& input) const;
  void addInput(const std::shared_ptr<CaptureInput>& input);
  void removeInput(const std::shared_ptr<CaptureInput>& input);
  std::vector<std::shared_ptr<CaptureInput>> inputs() const;

  bool canAddOutput(const std::shared_ptr<CaptureOutput>& output) const;
  void addOutput(const std::shared_ptr<CaptureOutput>& output);
  void removeOutput(const std::shared_ptr<CaptureOutput>& output);
  std::vector<std::shared_ptr<CaptureOutput>> outputs() const;

  // Synchronous. Starting opens and starts the input device's stream with
  // the active format (or the preset's / the output's size), the device's
  // durations; frames flow to the outputs. A session without input or
  // output runs with no stream. A stream that cannot start leaves the
  // session not running. Stopping ends the stream: once it returns no new
  // delivery begins (one under way finishes).
  void startRunning();
  void stopRunning();
  bool isRunning() const;

  // The capture size of the running stream (0 x 0 when none).
  VideoDimensions runningDimensions() const;

  struct State;

 private:
  CaptureSession();
  std::shared_ptr<State> state_;
};

}  // namespace platform::video
