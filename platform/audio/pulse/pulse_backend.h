#pragma once

// The PulseAudio backend: sinks are output devices, sources input devices,
// over libpulse's threaded mainloop.

#include "platform/audio/backend.h"

#include <memory>
#include <string>

namespace platform::audio {

struct PulseAudioBackendOptions {
  // Server to connect to; empty: PULSE_SERVER or the user's default.
  std::string server;
  std::string applicationName = "Corandel";
};

// Never null: without a server the backend has no devices.
std::shared_ptr<Backend> createPulseAudioBackend(const PulseAudioBackendOptions& options = {});

}  // namespace platform::audio
