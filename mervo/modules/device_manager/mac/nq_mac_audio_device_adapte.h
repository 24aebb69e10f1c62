#pragma once

// Passes the user's output device choice and device restarts to the audio
// player, one at a time under a class-wide lock.

#include <string>

namespace mervo {

class NqMacAudioDeviceAdapte {
 public:
  NqMacAudioDeviceAdapte() = delete;

  // Records the choice; empty means follow the system default output.
  static void setOutputDeviceId(const std::string& uid);
  // The last recorded choice.
  static std::string outputDeviceId();
  static void restartPlayoutOnly();
};

}  // namespace mervo
