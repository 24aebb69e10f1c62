#pragma once

// Glue between the layer's parts; not for users of the layer.

#include "platform/audio/backend.h"

#include <memory>

namespace platform::audio::detail {

// Routes the backend's change reports to the listeners (nullptr: none).
void attachBackend(const std::shared_ptr<Backend>& backend);
void detachBackend(const std::shared_ptr<Backend>& backend);

// Unit serial numbers count from 1 again for each installed backend.
void resetUnitSerials();

// Runs `body` as one call of the layer: the backend may fail it first, and
// sees its outcome afterwards.
template <typename Body>
OSStatus runCall(Backend& backend, HalCall& call, Body&& body) {
  OSStatus status = backend.callStarting(call);
  if (status == kAudioHardwareNoError) status = body();
  call.result = status;
  backend.callEnded(call);
  return status;
}

}  // namespace platform::audio::detail
