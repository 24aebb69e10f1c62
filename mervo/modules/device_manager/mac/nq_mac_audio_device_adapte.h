#pragma once

// The one place that switches the process-wide capture and playout units to
// a device. Remembers the user's input and output choices and applies every
// switch and restart under one class-wide lock, so a capture switch, an
// output switch and a restart never interleave.

#include <mutex>
#include <optional>
#include <string>

namespace mervo {

class NqMacAudioDeviceAdapte {
 public:
  NqMacAudioDeviceAdapte() = delete;

  // Records the user's input choice unchanged and applies it; absent or
  // empty follows the system default input.
  static void setInputDeviceId(std::optional<std::string> uid);
  // Switches capture to the device while no playout unit exists: playout is
  // stopped and freed before and rebuilt (restarted, unannounced, when it
  // was running) after. Leaves the user's choice alone.
  static void setInputDeviceIdInner(std::string uid);
  // Records the user's output choice unchanged and applies it; absent or
  // empty follows the system default output.
  static void setOutputDeviceId(std::optional<std::string> uid);
  // Switches playout, then points the loopback capture's playout there.
  // Leaves the user's choice alone.
  static void setOutputDeviceIdInner(std::string uid);

  static std::optional<std::string> getUserSetInputDeviceId();
  static std::optional<std::string> getUserSetOutputDeviceId();

  // Rebuild both units on their current devices, capture first.
  static void reStartInputFirst();
  static void restartPlayoutAndCapture();
  // Rebuilds playout only; capture is not touched.
  static void restartPlayoutOnly();

  // The class-wide lock (not recursive), made on first use.
  static std::mutex& lazyCreateLock();

  // Both user choices back to absent, as at process start.
  static void resetForTesting();
};

}  // namespace mervo
