#pragma once

#include "platform/audio/audio_types.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Tells whether an audio device is virtual or aggregate, so that the client
// keeps away from it. One instance answers one question: it reads the
// system's device list afresh each time, so hot-plugged devices are seen.
// Not locked: one thread at a time.
class AudioDeviceTransType {
 public:
  static constexpr int64_t kErrorDeviceNotFound = 100085;
  static constexpr int64_t kErrorTransportUnreadable = 100086;
  static constexpr const char* kErrorDomain = "com.corandel.meeting.audio-device";

  struct Error {
    std::string domain;
    int64_t code = 0;
    std::string reason;  // the "reason" entry of the error's information
    // "Error Domain=<domain> Code=<code> UserInfo={reason=<reason>}"
    std::string description() const;
  };

  // One entry per device in the system's order: its UID (empty when it
  // cannot be read) and its object id.
  using DeviceList = std::vector<std::pair<std::string, platform::audio::AudioObjectID>>;

  // True when the device with this UID is virtual or aggregate. An unknown
  // UID (or object id 0) gives false with error 100085; a transport type that
  // cannot be read gives false with error 100086. The error is written only
  // then, so the caller clears it first.
  bool ensureTheAudioDevice(const std::string& uid, bool input, std::optional<Error>* error);
  void updateAllAudioDevice();
  // None when the system's device list cannot be sized.
  std::optional<DeviceList> getAllAudioDevices();
  // The transport type in that scope; 0 when it cannot be read.
  platform::audio::UInt32 getDeviceType(platform::audio::AudioObjectID device, platform::audio::UInt32 scope);
  // Whether the device has a stream buffer in that scope; the last argument is not read.
  bool audioObjectIDHasBuffers(platform::audio::AudioObjectID device, platform::audio::UInt32 scope,
                               const std::string* reason);

  const DeviceList& deviceList() const { return deviceList_; }

 private:
  DeviceList deviceList_;
};
