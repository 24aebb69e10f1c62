#pragma once

// The decision of the observer's once-a-second device check for one
// direction (input or output), apart from the units it acts on: given what
// the user chose, what the unit uses, the defaults and the device lists of
// this second and the previous one, which device the unit should move to.

#include "mervo/modules/device_manager/mac/audio_device_record.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mervo {

// What one run of the check sees of one direction.
struct NqAudioChoiceView {
  std::string userSet;                // empty: follow the system default
  std::string current;                // uid of the device the unit uses
  NqAudioDeviceRecord defaultRecord;  // the system default as of this run
  std::string lastDefault;            // id text of the previous run's default
  NqAudioDeviceRecordArray present;   // the devices present now
  std::vector<std::string> previous;  // ids the previous run saw
};

enum class NqAudioChoiceKind {
  kNothing,
  // User-set mode.
  kUserDevicePlugged,         // device: the user's device, just back
  kUserDeviceMissingPrefer,   // device: the preferred device present
  kUserDeviceMissingNoPrefer, // only logged
  // System-default mode, the default changed since the previous run.
  kDefaultUnsuitableKeep,     // only logged: the unit's device is still there
  kDefaultUnsuitableSelect,   // device: the preferred device (may be empty)
  kDefaultFollow,             // device: the new default
  // System-default mode, the default did not change but the unit's device
  // went away: the default when suitable, else the preferred device.
  kCurrentGoneSelect,
};

struct NqAudioChoice {
  NqAudioChoiceKind kind = NqAudioChoiceKind::kNothing;
  std::string device;
};

// The text form of a record's "DevicePIdKey": "(null)" when there is none.
std::string nqAudioRecordIdText(const NqAudioDeviceRecord& record);
// The ids of a list, in list order; "" for a record without one.
std::vector<std::string> nqAudioRecordIds(const NqAudioDeviceRecordArray& records);
// The integer value of a record's "DeviceTransport"; 0 when absent.
uint32_t nqAudioRecordTransport(const NqAudioDeviceRecord& record);
// No transport, DisplayPort or virtual: not to be followed as a new default.
bool nqIsUnsuitableDefaultTransport(uint32_t transport);
// The id of the record the preference picks from the list; "" for none.
std::string nqPreferredAudioDeviceId(const NqAudioDeviceRecordArray& records);

NqAudioChoice nqChooseAudioDevice(const NqAudioChoiceView& view);

}  // namespace mervo
