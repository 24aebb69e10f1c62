#pragma once

#include <cstdint>

namespace mervo {

// Capture events and device errors of sources and sinks; the SDK's event hub
// implements it and forwards each call to the application.
class SourceCallBack {
 public:
  virtual ~SourceCallBack() = default;
  virtual void OnScreenCaptureStarted() = 0;
  virtual void OnScreenCapturePaused(int32_t reason) = 0;
  virtual void OnScreenCaptureResumed(int32_t reason) = 0;
  virtual void OnScreenCaptureStoped(int32_t reason) = 0;
  virtual void OnFirstLocalVideoFrame(int32_t width, int32_t height) = 0;
  virtual void OnFirstLocalScreenFrame(int32_t width, int32_t height) = 0;
  virtual void OnDeviceError(int32_t code, const char* message) = 0;
};

// Audio-effect events; the implementation routes each call by the identifier
// to the observer registered for it.
class SourceProcessCallBack {
 public:
  virtual ~SourceProcessCallBack() = default;
  virtual void OnSourceStarted(int32_t id, int32_t code) = 0;
  virtual void OnSourceProgress(int32_t id, int64_t first, int64_t second) = 0;
  virtual void OnSourceFinished(int32_t id, int32_t code) = 0;
};

}  // namespace mervo
