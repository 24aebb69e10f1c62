#pragma once

// What a camera backend implements under the capture layer, and which
// backend is in use. The layer keeps the device objects, their configuration
// (active format, frame durations, locks), sessions, outputs, delivery
// queues and notifications; a backend lists cameras, answers access, and
// runs one stream of NV12 frames per started session.

#include "platform/video/capture/capture_types.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <functional>
#include <mutex>
#include <memory>
#include <string>
#include <vector>

namespace platform::video {

// One camera as the backend sees it.
struct CameraDescription {
  // Stable across runs (V4L2: bus and card, or the by-id name).
  std::string uniqueID;
  std::string localizedName;
  // One of the kCaptureDeviceType... names.
  std::string deviceType = kCaptureDeviceTypeExternalUnknown;
  CaptureDevicePosition position = CaptureDevicePosition::Unspecified;
  // Media types offered; cameras offer kMediaTypeVideo.
  std::vector<std::string> mediaTypes{kMediaTypeVideo};
  std::vector<CaptureDeviceFormat> formats;
  // Index into formats of the format active when the device is first seen.
  size_t activeFormatIndex = 0;
};

// What a started session asks of a device.
struct StreamRequest {
  std::string uniqueID;
  CaptureDeviceFormat format;
  // Frame pacing: the shortest and longest time between frames; invalid
  // times mean the format's fastest range.
  MediaTime minFrameDuration;
  MediaTime maxFrameDuration;
  // Label for the stream's own threads or queues.
  std::string label;
};

// Receives the frames of one stream on the backend's thread. Buffers are
// '420f' of the request's size; the timestamp is the installed clock's
// time of capture.
class StreamClient {
 public:
  virtual ~StreamClient() = default;
  virtual void streamDidOutputPixelBuffer(const PixelBufferRef& pixelBuffer, MediaTime presentationTime) = 0;
  // The stream ended by itself (device gone, read error). Optional.
  virtual void streamDidFail(int /*code*/) {}
};

class CameraStream {
 public:
  virtual ~CameraStream() = default;
  // 0 or a negative errno-style code / layer code.
  virtual int start() = 0;
  // Once it returns, no frame is delivered nor will be; idempotent.
  virtual void stop() = 0;
  // New pacing while running. Optional: by default applies at the next start.
  virtual void setFrameDurations(MediaTime /*minFrameDuration*/, MediaTime /*maxFrameDuration*/) {}
};

// The calls of the layer, for the operation log and failure injection.
enum class CameraCallKind {
  AuthorizationStatusForMediaType,
  DefaultDeviceWithMediaType,
  DevicesWithMediaType,
  DeviceWithUniqueID,
  LockForConfiguration,
  UnlockForConfiguration,
  SetActiveFormat,
  SetActiveVideoMinFrameDuration,
  SetActiveVideoMaxFrameDuration,
  DeviceInputWithDevice,
  BeginConfiguration,
  CommitConfiguration,
  SetSessionPreset,
  AddInput,
  RemoveInput,
  AddOutput,
  RemoveOutput,
  StartRunning,
  StopRunning,
  OpenStream,
  StartStream,
  StopStream,
};

// "lockForConfiguration" etc.
const char* cameraCallName(CameraCallKind kind);

// One call as the layer saw it.
struct CameraCall {
  CameraCallKind kind = CameraCallKind::StartRunning;
  // The device's unique id, when the call concerns one.
  std::string uniqueID;
  // What the call carried: a preset name, "1/30", "1280x720", ...
  std::string detail;
  int result = 0;

  // e.g. "lockForConfiguration cam-1 -> 0", "setSessionPreset AVCaptureSessionPreset1280x720 -> 0",
  // "setActiveVideoMinFrameDuration cam-1 1/15 -> 0".
  std::string toString() const;
};

class CameraBackend {
 public:
  virtual ~CameraBackend() = default;
  CameraBackend() = default;
  CameraBackend(const CameraBackend&) = delete;
  CameraBackend& operator=(const CameraBackend&) = delete;

  // "virtual", "v4l2".
  virtual std::string name() const = 0;

  // Cameras present now, in the backend's order.
  virtual std::vector<CameraDescription> cameras() = 0;
  // Unique id of the system's default camera; empty when there is none.
  virtual std::string defaultCameraUniqueID() = 0;
  virtual AuthorizationStatus authorizationStatus(const std::string& mediaType) = 0;
  // The user's answer to an access request: a decided status answers for
  // itself; with no system prompt an undetermined one is granted.
  virtual bool requestAccess(const std::string& mediaType) {
    const AuthorizationStatus status = authorizationStatus(mediaType);
    return status == AuthorizationStatus::Authorized || status == AuthorizationStatus::NotDetermined;
  }

  // Prepares a stream; started later with CameraStream::start. 0 or a code.
  virtual int openStream(const StreamRequest& request, StreamClient* client,
                         std::unique_ptr<CameraStream>* stream) = 0;

  // Every call of the layer passes here first; a non-zero result fails the
  // call with it (failure injection). Then callEnded sees the outcome (the
  // operation log). Both may run on any thread.
  virtual int callStarting(const CameraCall& call);
  virtual void callEnded(const CameraCall& call);

  // Installed by the layer while the backend is in use.
  using ConnectionHandler = std::function<void(const CameraDescription& camera, bool connected)>;
  void setConnectionHandler(ConnectionHandler handler);

 protected:
  // Tells the layer a camera appeared (connected) or went. Callable from any
  // thread; the layer posts the notification on that thread.
  void reportConnection(const CameraDescription& camera, bool connected);

 private:
  std::shared_ptr<ConnectionHandler> handler_;
  mutable std::mutex handlerMutex_;
};

// The backend in use. Until one is set, the first call installs the
// system's (createSystemCameraBackend).
std::shared_ptr<CameraBackend> currentBackend();

// Installs a backend for the whole process and returns the previous one;
// nullptr goes back to the system backend on next use. Device objects and
// sessions made before keep the backend they were made on.
std::shared_ptr<CameraBackend> setBackend(std::shared_ptr<CameraBackend> backend);

// The process's real cameras (V4L2 on Linux); a backend without cameras
// where none can be had.
std::shared_ptr<CameraBackend> createSystemCameraBackend();

// Installs a backend for a scope and puts the previous one back.
class ScopedBackend {
 public:
  explicit ScopedBackend(std::shared_ptr<CameraBackend> backend)
      : previous_(setBackend(std::move(backend))) {}
  ~ScopedBackend() { setBackend(std::move(previous_)); }
  ScopedBackend(const ScopedBackend&) = delete;
  ScopedBackend& operator=(const ScopedBackend&) = delete;

 private:
  std::shared_ptr<CameraBackend> previous_;
};

}  // namespace platform::video
