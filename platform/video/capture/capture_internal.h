#pragma once

// Internal to the capture layer: every call goes through the backend's
// failure injection and operation log.

#include "platform/video/capture/capture_backend.h"

#include <string>
#include <utility>

namespace platform::video::detail {

// Runs `body` (returning an int result) unless the backend injects a
// failure, and logs the outcome. Returns the injected code or body's result.
template <typename Body>
int loggedCall(CameraBackend& backend, CameraCallKind kind, std::string uniqueID, std::string detail, Body&& body) {
  CameraCall call;
  call.kind = kind;
  call.uniqueID = std::move(uniqueID);
  call.detail = std::move(detail);
  const int injected = backend.callStarting(call);
  if (injected != 0) {
    call.result = injected;
    backend.callEnded(call);
    return injected;
  }
  call.result = std::forward<Body>(body)();
  backend.callEnded(call);
  return call.result;
}

std::string timeText(const MediaTime& time);
std::string sizeText(const VideoDimensions& size);

}  // namespace platform::video::detail
