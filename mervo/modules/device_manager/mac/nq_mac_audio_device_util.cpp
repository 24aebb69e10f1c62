/*
 * Lists audio devices, reads and sets their volume and mute state, reads and changes the default
 * devices, and picks a preferred device from a list. Every call queries the audio hardware layer
 * afresh and nothing is cached here. A bool carries the direction down to the helpers, which turn
 * it into the input or output scope; the input and output variants only fix that bool. Most
 * helpers log a failed query and return an empty value, so a caller cannot tell failure from a
 * property that is really empty. The records built for a list carry the transport, uid and default
 * flag that the selection reads.
 */
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"

#include "mervo/common/foundation/base/string_util.h"
#include "mervo/common/foundation/log/xlog.h"
#include "platform/audio/audio_hardware.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace mervo {

namespace pa = platform::audio;

namespace {

// Used only as the text prefix of the volume log lines.
constexpr const char* kGetVolumeName = "+[NqMacAudioDeviceUtil getDeviceVolumeByDeviceId:atInput:]";
constexpr const char* kSetVolumeName = "+[NqMacAudioDeviceUtil setDeviceVolume:inAudioDeviceId:atInput:]";
// A device whose uid or name contains this text is left out of the device lists.
constexpr const char* kVirtualAggregateMark = "VPAUAggregateAudioDevice";
// Includes the terminating zero, so a name keeps at most 127 bytes.
constexpr uint32_t kDeviceNameBufferSize = 128;

pa::AudioObjectPropertyScope scopeOf(bool input) {
  return input ? pa::kAudioDevicePropertyScopeInput : pa::kAudioDevicePropertyScopeOutput;
}

const char* scopeName(bool input) { return input ? "input" : "output"; }

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

std::string lowerCase(std::string text) {
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which
  // the bytes of a non-ASCII uid would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Gives kAudioObjectUnknown both when the property is absent and when reading it fails, so callers
// have a single value to compare with.
pa::AudioDeviceID defaultDeviceId(bool input) {
  pa::AudioObjectPropertyAddress address{
      input ? pa::kAudioHardwarePropertyDefaultInputDevice : pa::kAudioHardwarePropertyDefaultOutputDevice,
      pa::kAudioObjectPropertyScopeGlobal, pa::kAudioObjectPropertyElementMain};
  if (!pa::AudioObjectHasProperty(pa::kAudioObjectSystemObject, &address)) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil getDefaultDeviceID has no property");
    return pa::kAudioObjectUnknown;
  }
  pa::AudioDeviceID id = pa::kAudioObjectUnknown;
  pa::UInt32 size = sizeof(id);
  pa::OSStatus status = pa::AudioObjectGetPropertyData(pa::kAudioObjectSystemObject, &address, 0, nullptr, &size, &id);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil getDefaultDeviceID property error:%d", status);
    return pa::kAudioObjectUnknown;
  }
  return id;
}

// Text-object properties (uid, object name) of the global scope.
std::string textProperty(pa::AudioDeviceID id, pa::AudioObjectPropertySelector selector) {
  pa::AudioObjectPropertyAddress address{selector, pa::kAudioObjectPropertyScopeGlobal,
                                         pa::kAudioObjectPropertyElementMain};
  // This property hands over a text object, so the size passed is that of the object itself and
  // not a character count.
  std::string text;
  pa::UInt32 size = sizeof(text);
  pa::OSStatus status = pa::AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, &text);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil get AudioObjectGetPropertyData error code:%d", status);
    return std::string();
  }
  // Records hold text only; bytes that are no UTF-8 give an empty text.
  return isUtf8(text) ? text : std::string();
}

// Reads the name as plain characters into a fixed buffer, in the scope of the given direction. An
// empty result makes the list builder drop the device.
std::string deviceName(pa::AudioDeviceID id, bool input) {
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyDeviceName, scopeOf(input),
                                         pa::kAudioObjectPropertyElementMain};
  char buffer[kDeviceNameBufferSize] = {};
  pa::UInt32 size = sizeof(buffer);
  pa::OSStatus status = pa::AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, buffer);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil get kAudioDevicePropertyDeviceName error code:%d", status);
    return std::string();
  }
  // The string constructor below reads up to a zero byte. If the name filled all 128 bytes there
  // would be none, so the last byte is given up for it.
  buffer[kDeviceNameBufferSize - 1] = '\0';
  // Bytes that are no UTF-8 text give no name, as a failed decode does.
  std::string name(buffer);
  return isUtf8(name) ? name : std::string();
}

// A failed read gives 0, which is also the value of the unknown transport type, so the selection
// passes over such a device in its first round.
uint32_t transportType(pa::AudioDeviceID id, bool input) {
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyTransportType, scopeOf(input),
                                         pa::kAudioObjectPropertyElementMain};
  pa::UInt32 transport = 0;
  pa::UInt32 size = sizeof(transport);
  pa::OSStatus status = pa::AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, &transport);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil getDeviceTransportType error:%d", status);
    return 0;
  }
  return transport;
}

// Only the size of the stream list is needed: 8 bytes of 4-byte ids mean two streams. A failed
// query counts as no streams, which keeps the device off the input list.
uint32_t inputStreamCount(pa::AudioDeviceID id) {
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyStreams, pa::kAudioDevicePropertyScopeInput,
                                         pa::kAudioObjectPropertyElementMain};
  pa::UInt32 size = 0;
  if (pa::AudioObjectGetPropertyDataSize(id, &address, 0, nullptr, &size) != pa::kAudioHardwareNoError) return 0;
  return size / sizeof(pa::AudioStreamID);
}

// The whole buffer list, however many buffers it has: its size first, then
// the list, and the channels of every buffer added up.
uint32_t outputChannelCount(pa::AudioDeviceID id) {
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyStreamConfiguration,
                                         pa::kAudioDevicePropertyScopeOutput, pa::kAudioObjectPropertyElementMain};
  pa::UInt32 size = 0;
  pa::OSStatus status = pa::AudioObjectGetPropertyDataSize(id, &address, 0, nullptr, &size);
  // A device without buffers may report less than the full structure, which already includes one
  // buffer. Growing the size keeps the list header readable inside the storage.
  if (status == pa::kAudioHardwareNoError && size < sizeof(pa::AudioBufferList)) size = sizeof(pa::AudioBufferList);
  std::vector<unsigned char> storage;
  if (status == pa::kAudioHardwareNoError) {
    // Zero-filled, so any part the read leaves unwritten counts as no buffers or no channels.
    storage.assign(size, 0);
    status = pa::AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, storage.data());
  }
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil getChannelCount error code:%d", status);
    return 0;
  }
  const auto* list = reinterpret_cast<const pa::AudioBufferList*>(storage.data());
  // Never trust the count beyond the bytes that came back.
  const size_t room = size < offsetof(pa::AudioBufferList, mBuffers)
                          ? 0
                          : (size - offsetof(pa::AudioBufferList, mBuffers)) / sizeof(pa::AudioBuffer);
  // In a 64-bit layout the header takes 8 bytes and each buffer 16, so 40 returned bytes have room
  // for (40 - 8) / 16 = 2 buffers, even if the count field says more. The size check above keeps
  // the unsigned subtraction from wrapping.
  const size_t buffers = std::min<size_t>(list->mNumberBuffers, room);
  // Interleaved and separate layouts give the same total: one buffer of two channels and two
  // buffers of one channel both add up to 2.
  uint32_t channels = 0;
  for (size_t i = 0; i < buffers; ++i) channels += list->mBuffers[i].mNumberChannels;
  return channels;
}

// Returns the raw status and logs nothing, because the volume getter and setter each report it
// under their own prefix. The format may be used only when the status is success.
pa::OSStatus readStreamFormat(pa::AudioDeviceID id, bool input, pa::AudioStreamBasicDescription* format) {
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyStreamFormat, scopeOf(input),
                                         pa::kAudioObjectPropertyElementMain};
  pa::UInt32 size = sizeof(*format);
  return pa::AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, format);
}

// `volume` is written only on success, so the caller's value survives a failed read. Logging is
// left to the caller, which knows whether the main element or a single channel was asked for.
pa::OSStatus readVolume(pa::AudioDeviceID id, const pa::AudioObjectPropertyAddress& address, float* volume) {
  pa::Float32 value = 0;
  pa::UInt32 size = sizeof(value);
  pa::OSStatus status = pa::AudioObjectGetPropertyData(id, &address, 0, nullptr, &size, &value);
  if (status == pa::kAudioHardwareNoError) *volume = value;
  return status;
}

// Builds the record without the default flag that list records have. An unknown id is not stopped
// here: the reads are still made with it and the record is returned with all four keys, so a
// caller has to look at the id to learn that there is no default device.
NqAudioDeviceRecord defaultDeviceRecord(bool input) {
  const pa::AudioDeviceID id = defaultDeviceId(input);
  NqAudioDeviceRecord record = NqAudioDeviceRecord::object();
  const std::string uid = textProperty(id, pa::kAudioDevicePropertyDeviceUID);
  const std::string name = textProperty(id, pa::kAudioObjectPropertyName);
  record[kDeviceNameKey] = name;
  record[kDevicePIdKey] = uid;
  record[kDeviceIIdKey] = static_cast<uint32_t>(id);
  record[kDeviceTransport] = transportType(id, input);
  return record;
}

}  // namespace

// Returns the devices usable in one direction, in the order the system reports them. A failed
// query of the device list gives an empty list, the same as a system without devices, while a
// failed query on one device affects only that device.
NqAudioDeviceRecordArray NqMacAudioDeviceUtil::getAllAudioDevicesWithInput(bool input) {
  // Both defaults once per list, so every flag of one list refers to them.
  const pa::AudioDeviceID defaultInput = defaultDeviceId(true);
  const pa::AudioDeviceID defaultOutput = defaultDeviceId(false);

  NqAudioDeviceRecordArray devices;
  pa::AudioObjectPropertyAddress address{pa::kAudioHardwarePropertyDevices, pa::kAudioObjectPropertyScopeGlobal,
                                         pa::kAudioObjectPropertyElementMain};
  pa::UInt32 size = 0;
  pa::OSStatus status = pa::AudioObjectGetPropertyDataSize(pa::kAudioObjectSystemObject, &address, 0, nullptr, &size);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil get kAudioHardwarePropertyDevices error code: %d", status);
    return devices;
  }
  // The size is in bytes: 12 bytes of 4-byte ids make three devices.
  std::vector<pa::AudioDeviceID> ids(size / sizeof(pa::AudioDeviceID));
  if (ids.empty()) return devices;
  size = static_cast<pa::UInt32>(ids.size() * sizeof(pa::AudioDeviceID));
  status = pa::AudioObjectGetPropertyData(pa::kAudioObjectSystemObject, &address, 0, nullptr, &size, ids.data());
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil get AudioDeviceID error code: %d", status);
    return devices;
  }
  // The list may have shrunk between the two reads.
  ids.resize(size / sizeof(pa::AudioDeviceID));

  for (const pa::AudioDeviceID id : ids) {
    // If the uid cannot be read it is empty, matches none of the texts below, and the device can
    // still be listed with an empty uid.
    const std::string uid = textProperty(id, pa::kAudioDevicePropertyDeviceUID);
    if (contains(uid, kVirtualAggregateMark)) continue;
    uint32_t count = 0;
    std::string name;
    pa::AudioDeviceID defaultId = pa::kAudioObjectUnknown;
    if (input) {
      count = inputStreamCount(id);
      const std::string lowerUid = lowerCase(uid);
      // Keeps playback devices that also expose input streams off the input list. The lower-cased
      // copy makes the match independent of case, so "BuiltInSpeaker" is caught; the record keeps
      // the uid as it was read. The output branch has no matching test.
      if (contains(lowerUid, "output") || contains(lowerUid, "speaker")) continue;
      name = deviceName(id, true);
      defaultId = defaultInput;
    } else {
      count = outputChannelCount(id);
      name = deviceName(id, false);
      defaultId = defaultOutput;
    }
    // A count of 0 means the device has nothing in this direction, which is how a plain microphone
    // stays off the output list.
    if (name.empty() || contains(name, kVirtualAggregateMark) || count == 0) continue;

    NqAudioDeviceRecord record = NqAudioDeviceRecord::object();
    record[kDeviceNameKey] = name;
    record[kDevicePIdKey] = uid;
    record[kDeviceIIdKey] = static_cast<uint32_t>(id);
    // When the default could not be read, defaultId is kAudioObjectUnknown. No real device has
    // that id, so no record in the list is flagged.
    record[kDeviceIsDefault] = id == defaultId;
    record[kDeviceTransport] = transportType(id, input);
    devices.push_back(std::move(record));
  }
  return devices;
}

NqAudioDeviceRecordArray NqMacAudioDeviceUtil::getAllInputAudioDevices() { return getAllAudioDevicesWithInput(true); }

NqAudioDeviceRecordArray NqMacAudioDeviceUtil::getAllOutputAudioDevices() { return getAllAudioDevicesWithInput(false); }

// Prefers the volume of the main element and averages the single channels only when the device has
// no such control. Every failure ends in kVolumeReadFailed, which callers must check before using
// the result as a level.
float NqMacAudioDeviceUtil::getDeviceVolumeByDeviceId(uint32_t deviceId, bool input) {
  const int direction = input ? 1 : 0;
  if (deviceId == pa::kAudioObjectUnknown) {
    MERVO_LOG_ERROR("[Mac] %s %d kAudioObjectUnknown ", kGetVolumeName, direction);
    return kVolumeReadFailed;
  }
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyVolumeScalar, scopeOf(input),
                                         pa::kAudioObjectPropertyElementMain};
  // A main control that exists but cannot be read is a failure; it does not lead to the channel
  // average.
  if (pa::AudioObjectHasProperty(deviceId, &address)) {
    float volume = 0;
    pa::OSStatus status = readVolume(deviceId, address, &volume);
    if (status != pa::kAudioHardwareNoError) {
      MERVO_LOG_ERROR("[Mac] %s %d HasProperty error code:%d", kGetVolumeName, direction, status);
      return kVolumeReadFailed;
    }
    return volume;
  }

  // The stream format is read only for its channel count, which bounds the loop below.
  pa::AudioStreamBasicDescription format;
  pa::OSStatus status = readStreamFormat(deviceId, input, &format);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] %s %d Average VOL get ASBD error code:%d", kGetVolumeName, direction, status);
    return kVolumeReadFailed;
  }
  const uint32_t channels = format.mChannelsPerFrame;
  // The divisor is the channel count, not `read`: with two channels of which only one has a
  // volume, 0.8, the result is 0.8 / 2 = 0.4.
  float sum = 0;
  uint32_t read = 0;
  // Channel elements count from 1, since element 0 is the main element already tried above.
  for (uint32_t channel = 1; channel <= channels; ++channel) {
    address.mElement = channel;
    // A channel without a volume control is skipped, while a control that exists but fails to read
    // gives up the whole average.
    if (!pa::AudioObjectHasProperty(deviceId, &address)) continue;
    float volume = 0;
    status = readVolume(deviceId, address, &volume);
    if (status != pa::kAudioHardwareNoError) {
      MERVO_LOG_ERROR("[Mac] %s %d Average VOL get channel error code:%d", kGetVolumeName, direction, status);
      return kVolumeReadFailed;
    }
    sum += volume;
    ++read;
  }
  // Guards the division below and also tells "no channel has a volume" apart from a real average
  // of 0.
  if (channels == 0 || read == 0) {
    MERVO_LOG_ERROR("[Mac] %s %d Average VOL get channel count <= 0", kGetVolumeName, direction);
    return kVolumeReadFailed;
  }
  // Over every channel of the format, also those without a volume.
  return sum / static_cast<float>(channels);
}

float NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(uint32_t deviceId) {
  return getDeviceVolumeByDeviceId(deviceId, true);
}

float NqMacAudioDeviceUtil::getOutputDeviceVolumeByDeviceId(uint32_t deviceId) {
  return getDeviceVolumeByDeviceId(deviceId, false);
}

// Sets the main element if it can be set, otherwise each channel in turn. The value is handed on
// as given, and the outcome appears only in the log, so a caller that needs to know has to read
// the volume back.
void NqMacAudioDeviceUtil::setDeviceVolume(float volume, uint32_t deviceId, bool input) {
  const int direction = input ? 1 : 0;
  if (deviceId == pa::kAudioObjectUnknown) {
    MERVO_LOG_ERROR("[Mac] %s %d kAudioObjectUnknown", kSetVolumeName, direction);
    return;
  }
  const pa::Float32 value = volume;
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyVolumeScalar, scopeOf(input),
                                         pa::kAudioObjectPropertyElementMain};
  pa::Boolean settable = false;
  pa::OSStatus status = pa::AudioObjectIsPropertySettable(deviceId, &address, &settable);
  // A failed settable query is treated like "not settable" and leads to the channels. Once the
  // main element has been tried, the call ends there, whether or not the set succeeded.
  if (status == pa::kAudioHardwareNoError && settable) {
    status = pa::AudioObjectSetPropertyData(deviceId, &address, 0, nullptr, sizeof(value), &value);
    if (status != pa::kAudioHardwareNoError) {
      MERVO_LOG_ERROR("[Mac] %s %d AudioObjectSet Volume error: %d", kSetVolumeName, direction, status);
    }
    return;
  }

  pa::AudioStreamBasicDescription format;
  status = readStreamFormat(deviceId, input, &format);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] %s %d AudioObject ASBD error: %d", kSetVolumeName, direction, status);
    return;
  }
  const uint32_t channels = format.mChannelsPerFrame;
  if (channels == 0) {
    MERVO_LOG_ERROR("[Mac] %s %d AudioObject Channel count: %d", kSetVolumeName, direction, 0);
    return;
  }
  // Gives every channel the same value, so any earlier balance between them is lost. The loop
  // stops at the first channel that refuses, and the channels before it keep the new level: if
  // channel 2 refuses, channel 1 has already changed.
  for (uint32_t channel = 1; channel <= channels; ++channel) {
    address.mElement = channel;
    // Cleared for each channel, so the answer for the previous one cannot be taken for this one.
    settable = false;
    status = pa::AudioObjectIsPropertySettable(deviceId, &address, &settable);
    if (status != pa::kAudioHardwareNoError || !settable) {
      MERVO_LOG_ERROR("[Mac] %s %d AudioObject VolumeAddress is not settable", kSetVolumeName, direction);
      return;
    }
    status = pa::AudioObjectSetPropertyData(deviceId, &address, 0, nullptr, sizeof(value), &value);
    if (status != pa::kAudioHardwareNoError) {
      MERVO_LOG_ERROR("[Mac] %s %d AudioObject volumeAddress set error:%d", kSetVolumeName, direction, status);
      return;
    }
  }
}

void NqMacAudioDeviceUtil::setInputDeviceVolume(float volume, uint32_t deviceId) {
  setDeviceVolume(volume, deviceId, true);
}

void NqMacAudioDeviceUtil::setOutputDeviceVolume(float volume, uint32_t deviceId) {
  setDeviceVolume(volume, deviceId, false);
}

// A device whose mute state cannot be read is reported as not muted, so false does not prove that
// the property exists.
bool NqMacAudioDeviceUtil::getDeviceMuteFlagByDeviceId(uint32_t deviceId, bool input) {
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyMute, scopeOf(input),
                                         pa::kAudioObjectPropertyElementMain};
  pa::UInt32 value = 0;
  pa::UInt32 size = sizeof(value);
  pa::OSStatus status = pa::AudioObjectGetPropertyData(deviceId, &address, 0, nullptr, &size, &value);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil get mute %s:%d device error code:%d", scopeName(input), 0, status);
    return false;
  }
  // Only the lowest byte decides: 0x101 counts as muted, 0x100 does not.
  return (value & 0xFFu) != 0;
}

bool NqMacAudioDeviceUtil::getInputDeviceMuteFlagByDeviceId(uint32_t deviceId) {
  return getDeviceMuteFlagByDeviceId(deviceId, true);
}

bool NqMacAudioDeviceUtil::getOutputDeviceMuteFlagByDeviceId(uint32_t deviceId) {
  return getDeviceMuteFlagByDeviceId(deviceId, false);
}

// Writes the property without first asking whether it exists or can be set; a device that refuses
// shows up as -1. Success is 0.
int NqMacAudioDeviceUtil::setDeviceMuteFlagByDeviceId(bool mute, uint32_t deviceId, bool input) {
  pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyMute, scopeOf(input),
                                         pa::kAudioObjectPropertyElementMain};
  const pa::UInt32 value = mute ? 1 : 0;
  pa::OSStatus status = pa::AudioObjectSetPropertyData(deviceId, &address, 0, nullptr, sizeof(value), &value);
  if (status != pa::kAudioHardwareNoError) {
    MERVO_LOG_ERROR("[Mac] NqMacAudioDeviceUtil set mute %s:%d error code:%d", scopeName(input),
                    static_cast<int>(value), status);
    return -1;
  }
  return 0;
}

int NqMacAudioDeviceUtil::setInputDeviceMuteFlagByDeviceId(bool mute, uint32_t deviceId) {
  return setDeviceMuteFlagByDeviceId(mute, deviceId, true);
}

int NqMacAudioDeviceUtil::setOutputDeviceMuteFlagByDeviceId(bool mute, uint32_t deviceId) {
  return setDeviceMuteFlagByDeviceId(mute, deviceId, false);
}

// Changes the default for the whole system, not just for this process. The status is neither
// returned nor logged, so reading the default back is the way to see whether the change took
// effect.
void NqMacAudioDeviceUtil::setInputDefaultDeviceByID(uint32_t deviceId) {
  const pa::AudioDeviceID id = deviceId;
  pa::AudioHardwareSetProperty(pa::kAudioHardwarePropertyDefaultInputDevice, sizeof(id), &id);
}

void NqMacAudioDeviceUtil::setOutputDefaultDeviceByID(uint32_t deviceId) {
  const pa::AudioDeviceID id = deviceId;
  pa::AudioHardwareSetProperty(pa::kAudioHardwarePropertyDefaultOutputDevice, sizeof(id), &id);
}

NqAudioDeviceRecord NqMacAudioDeviceUtil::getDefaultUsingInputDevice() { return defaultDeviceRecord(true); }

NqAudioDeviceRecord NqMacAudioDeviceUtil::getDefaultUsingOutputDevice() { return defaultDeviceRecord(false); }

// Picks in this order: the first external device, built-in headphones, another built-in device,
// the device flagged as default, the first entry. With a built-in speaker, a virtual device and a
// USB headset the headset is chosen; without the headset it is the speaker. Only an empty list
// gives no result.
std::optional<NqAudioDeviceRecord> NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(
    const NqAudioDeviceRecordArray& devices) {
  if (devices.empty()) return std::nullopt;
  // These point into `devices` and are copied on return, so the result does not depend on the
  // caller's list. Each match overwrites the last, so the final match of a kind wins, while among
  // external devices the first one wins.
  const NqAudioDeviceRecord* defaultCandidate = nullptr;
  const NqAudioDeviceRecord* headphoneCandidate = nullptr;
  const NqAudioDeviceRecord* builtInCandidate = nullptr;
  for (const NqAudioDeviceRecord& record : devices) {
    // Noted before the transport test, so a virtual or DisplayPort default that is skipped below
    // can still serve as a later fallback.
    if (record.is_object() && record.value(kDeviceIsDefault, false)) defaultCandidate = &record;
    // An entry that is no object gets transport 0 and is skipped as unknown, so the uid lookup
    // below runs only on real records.
    const uint32_t transport = record.is_object() ? record.value(kDeviceTransport, 0u) : 0u;
    if (transport == pa::kAudioDeviceTransportTypeUnknown || transport == pa::kAudioDeviceTransportTypeDisplayPort ||
        transport == pa::kAudioDeviceTransportTypeVirtual) {
      continue;
    }
    const std::string uid = record.value(kDevicePIdKey, std::string());
    // Must come before the general built-in test: "BuiltInHeadphone" also contains "BuiltIn", so
    // in the other order headphones would be filed with the speakers and lose their priority.
    if (contains(uid, "BuiltInHeadphone")) {
      headphoneCandidate = &record;
      continue;
    }
    // Either sign is enough, so a device whose uid names it as built-in is not taken for an
    // external one when it reports another transport type.
    if (transport == pa::kAudioDeviceTransportTypeBuiltIn || contains(uid, "BuiltIn") || contains(uid, "Built-in")) {
      builtInCandidate = &record;
      continue;
    }
    // Neither skipped nor built-in, so it counts as external and ends the search at once, whatever
    // was noted before.
    return record;
  }
  if (headphoneCandidate != nullptr) return *headphoneCandidate;
  if (builtInCandidate != nullptr) return *builtInCandidate;
  if (defaultCandidate != nullptr) return *defaultCandidate;
  // Reached when every entry was skipped for its transport and none is flagged as default.
  return devices.front();
}

}  // namespace mervo
