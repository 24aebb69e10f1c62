#pragma once

// A deterministic in-memory camera backend for tests: cameras the test
// shapes (formats, rate ranges, device type), the process's camera access,
// frames that are synthetic (with a frame counter) or read in order from a
// raw NV12 file and looped, paced by the installed clock of
// platform/dispatch, a log of every call of the layer, injected failures,
// and connect/disconnect as on the machine.

#include "platform/video/capture/capture_backend.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::video {

struct VirtualCameraSpec {
  std::string uniqueID;
  std::string localizedName;
  std::string deviceType = kCaptureDeviceTypeBuiltInWideAngleCamera;
  CaptureDevicePosition position = CaptureDevicePosition::Unspecified;
  std::vector<CaptureDeviceFormat> formats;
  size_t activeFormatIndex = 0;
  // Row alignment of the pixel buffers the camera produces.
  size_t bytesPerRowAlignment = 64;

  // A camera with one format per size, each with the single range
  // minFps..maxFps.
  static VirtualCameraSpec camera(std::string uniqueID, std::string localizedName,
                                  std::vector<VideoDimensions> sizes, double minFps = 1, double maxFps = 30);
};

// A failure to inject: the first call matching every set field fails with
// `code`, `count` times (-1: every time) after `skip` matching calls.
struct VirtualCameraFailure {
  CameraCallKind kind = CameraCallKind::LockForConfiguration;
  std::optional<std::string> uniqueID;
  int code = -1;
  int count = -1;
  int skip = 0;
};

// A synthetic frame carries the camera's frame counter (0 for its first
// frame) in its first eight luma bytes, little-endian, followed by a marker
// (frames at least 16 pixels wide); VirtualCameraBackend::frameCounterOf
// reads it.
class VirtualCameraBackend final : public CameraBackend {
 public:
  static std::shared_ptr<VirtualCameraBackend> create();
  ~VirtualCameraBackend() override;

  // Adds a camera and posts the connected notification. The first camera
  // added becomes the default unless one is set. A unique id already
  // present is replaced.
  void addCamera(const VirtualCameraSpec& spec);
  // Removes it (a running stream ends, its session stops receiving) and
  // posts the disconnected notification; false for an unknown id. A removed
  // default gives way to the first remaining camera.
  bool removeCamera(const std::string& uniqueID);
  // Empty: no default camera.
  void setDefaultCamera(const std::string& uniqueID);

  // NotDetermined until set.
  void setAuthorizationStatus(AuthorizationStatus status);

  // Frame content. Synthetic by default: a gradient that moves with the
  // counter, the counter stamped in. A raw NV12 file (frames of width x
  // height, packed rows) serves its frames in order and loops; frames come
  // at the file's size whatever the format. A stream takes the source it
  // finds when it opens. False when the file cannot be opened or holds no
  // whole frame (a partial frame at the end is ignored).
  bool setRawNv12File(const std::string& uniqueID, const std::string& path, int width, int height);
  void setSyntheticFrames(const std::string& uniqueID);
  // Synthetic frames drawn by `painter` instead of the gradient (no counter
  // stamped): it gets the camera's frame counter and the buffer's NV12
  // planes at the format's size, on the stream's queue.
  using FramePainter = std::function<void(uint64_t counter, int width, int height, uint8_t* luma,
                                          size_t lumaStride, uint8_t* chroma, size_t chromaStride)>;
  void setSyntheticFrames(const std::string& uniqueID, FramePainter painter);
  // Frames this camera has produced since it was added.
  uint64_t framesProduced(const std::string& uniqueID) const;
  // The counter of a synthetic frame (locks the buffer while it reads), or
  // none for another buffer.
  static std::optional<uint64_t> frameCounterOf(const PixelBufferRef& pixelBuffer);

  // Frames fall due on the installed clock, one per frame duration of the
  // stream (the minimum duration; invalid: the format's fastest rate).
  // Returns when the frames that fell due so far have been produced and
  // handed to the layer (not yet delivered to delegates).
  void waitFramesIdle();

  // Failures.
  void injectFailure(const VirtualCameraFailure& failure);
  void clearFailures();

  // Every call of the layer made while this backend was in use, in order.
  std::vector<CameraCall> operations() const;
  // operations() as CameraCall::toString lines.
  std::vector<std::string> operationLines() const;
  void clearOperations();

  // Streams open now and their requests, in opening order.
  std::vector<StreamRequest> runningStreams() const;

  // CameraBackend.
  std::string name() const override;
  std::vector<CameraDescription> cameras() override;
  std::string defaultCameraUniqueID() override;
  AuthorizationStatus authorizationStatus(const std::string& mediaType) override;
  // An undetermined camera becomes authorised, as a user's yes would make it.
  bool requestAccess(const std::string& mediaType) override;
  int openStream(const StreamRequest& request, StreamClient* client, std::unique_ptr<CameraStream>* stream) override;
  int callStarting(const CameraCall& call) override;
  void callEnded(const CameraCall& call) override;

  struct State;

 private:
  VirtualCameraBackend();
  std::shared_ptr<State> state_;
};

}  // namespace platform::video
