#pragma once

// Shared by the layer's files: one call through the backend, seen by its
// failure injection and its operation log.

#include "platform/screen/backend.h"

#include <memory>
#include <string>

namespace platform::screen::internal {

class BackendCall {
 public:
  BackendCall(ScreenCallKind kind, std::string detail) : backend_(currentBackend()) {
    call_.kind = kind;
    call_.detail = std::move(detail);
    call_.result = backend_ ? backend_->callStarting(call_) : -1;
  }
  ~BackendCall() {
    if (backend_) backend_->callEnded(call_);
  }
  BackendCall(const BackendCall&) = delete;
  BackendCall& operator=(const BackendCall&) = delete;

  // False when the call is to fail (injected, or no backend).
  bool ok() const { return call_.result == 0; }
  ScreenBackend& backend() const { return *backend_; }

 private:
  std::shared_ptr<ScreenBackend> backend_;
  ScreenCall call_;
};

}  // namespace platform::screen::internal
