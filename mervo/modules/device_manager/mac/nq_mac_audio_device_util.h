#pragma once

// Device questions of the macOS audio layer, answered afresh from the audio
// hardware on every call: device lists as audio device records, volume and
// mute by device id, the system default devices, and the preferred device
// of a list. Stateless; callable from any thread, also concurrently.

#include "mervo/modules/device_manager/mac/audio_device_record.h"

#include <cstdint>
#include <optional>

namespace mervo {

class NqMacAudioDeviceUtil {
 public:
  NqMacAudioDeviceUtil() = delete;

  // Returned by the volume reads when the volume cannot be read.
  static constexpr float kVolumeReadFailed = 10000.0f;

  // Records of every device with streams (input) or channels (output) of
  // that direction, in the hardware's device order; empty when none qualify.
  static NqAudioDeviceRecordArray getAllAudioDevicesWithInput(bool input);
  static NqAudioDeviceRecordArray getAllInputAudioDevices();
  static NqAudioDeviceRecordArray getAllOutputAudioDevices();

  // The volume scalar 0.0-1.0 of the main element, or the average over the
  // channels of the format; kVolumeReadFailed when it cannot be read.
  static float getDeviceVolumeByDeviceId(uint32_t deviceId, bool input);
  static float getInputDeviceVolumeByDeviceId(uint32_t deviceId);
  static float getOutputDeviceVolumeByDeviceId(uint32_t deviceId);

  // Writes the main element when it is settable, else channel by channel; a
  // write that fails part way keeps the channels already written.
  static void setDeviceVolume(float volume, uint32_t deviceId, bool input);
  static void setInputDeviceVolume(float volume, uint32_t deviceId);
  static void setOutputDeviceVolume(float volume, uint32_t deviceId);

  // False for an unmuted device and for a failed read.
  static bool getDeviceMuteFlagByDeviceId(uint32_t deviceId, bool input);
  static bool getInputDeviceMuteFlagByDeviceId(uint32_t deviceId);
  static bool getOutputDeviceMuteFlagByDeviceId(uint32_t deviceId);

  // The mute flag comes first, the device id second; 0 on success, -1 on
  // failure.
  static int setDeviceMuteFlagByDeviceId(bool mute, uint32_t deviceId, bool input);
  static int setInputDeviceMuteFlagByDeviceId(bool mute, uint32_t deviceId);
  static int setOutputDeviceMuteFlagByDeviceId(bool mute, uint32_t deviceId);

  // Makes the device the system default; no result.
  static void setInputDefaultDeviceByID(uint32_t deviceId);
  static void setOutputDefaultDeviceByID(uint32_t deviceId);

  // The record ("DeviceNameKey", "DevicePIdKey", "DeviceIIdKey",
  // "DeviceTransport") of the current system default device; id 0, empty
  // texts and transport 0 when there is none.
  static NqAudioDeviceRecord getDefaultUsingInputDevice();
  static NqAudioDeviceRecord getDefaultUsingOutputDevice();

  // The first external device of the list, else the last built-in
  // headphones, else the last built-in device, else the last default, else
  // the first record; nothing for an empty list. The result equals one
  // record of the list.
  static std::optional<NqAudioDeviceRecord> prioritizeSelectNonBuildInDeviceFrom(
      const NqAudioDeviceRecordArray& devices);
};

}  // namespace mervo
