/*
 * Looks up an audio device by UID and reads its transport type through Core Audio style property
 * calls. ensureTheAudioDevice drives the path: it refreshes deviceList_, takes the id of the first
 * matching entry, then classifies that id in the input or output scope. Failed property calls turn
 * into plain return values (none, an empty list, 0 or false), and ensureTheAudioDevice alone fills
 * in an Error. deviceList_ is the one piece of state, replaced whole at each refresh;
 * audioObjectIDHasBuffers works without it.
 */
#include "app/ui/settings/audio_device_trans_type.h"

#include "app/core/wdsdk_flow_log_manager.h"
#include "platform/audio/audio_hardware.h"

#include <algorithm>
#include <vector>

namespace pa = platform::audio;

namespace {

// The system log, not the session's flow log.
void systemLog(const std::string& text) { WdSDKFlowLogManager::sharedInstance().nslog(text); }

}  // namespace

std::string AudioDeviceTransType::Error::description() const {
  return "Error Domain=" + domain + " Code=" + std::to_string(code) + " UserInfo={reason=" + reason + "}";
}

std::optional<AudioDeviceTransType::DeviceList> AudioDeviceTransType::getAllAudioDevices() {
  const pa::AudioObjectPropertyAddress devices{pa::kAudioHardwarePropertyDevices, pa::kAudioObjectPropertyScopeGlobal,
                                               pa::kAudioObjectPropertyElementMain};
  pa::UInt32 dataSize = 0;
  const pa::OSStatus sized =
      pa::AudioObjectGetPropertyDataSize(pa::kAudioObjectSystemObject, &devices, 0, nullptr, &dataSize);
  // A size of 0 counts as a failure too, so a system with no devices gives none, not an empty
  // list.
  if (sized != pa::kAudioHardwareNoError || dataSize == 0) {
    systemLog("UUU  get all audio device size error, get dataSize = " + std::to_string(dataSize));
    return std::nullopt;
  }
  std::vector<pa::AudioObjectID> ids(dataSize / sizeof(pa::AudioObjectID));
  // In and out: it goes in as the room in ids and comes back as the bytes written. With 4-byte
  // ids, 12 bytes sized and 8 written leave 2 of 3 entries.
  pa::UInt32 readSize = dataSize;
  if (pa::AudioObjectGetPropertyData(pa::kAudioObjectSystemObject, &devices, 0, nullptr, &readSize, ids.data()) !=
      pa::kAudioHardwareNoError) {
    systemLog("UUU  audio device list get error");
    return DeviceList{};
  }
  // The list may have shrunk between the two reads.
  ids.resize(readSize / sizeof(pa::AudioObjectID));
  DeviceList list;
  for (const pa::AudioObjectID id : ids) {
    const pa::AudioObjectPropertyAddress uidAddress{
        pa::kAudioDevicePropertyDeviceUID, pa::kAudioObjectPropertyScopeGlobal, pa::kAudioObjectPropertyElementMain};
    std::string uid;
    // The UID is written into the std::string object itself, so this is the object's size, not the
    // text's length.
    pa::UInt32 uidSize = sizeof(std::string);
    const pa::OSStatus status = pa::AudioObjectGetPropertyData(id, &uidAddress, 0, nullptr, &uidSize, &uid);
    if (status != pa::kAudioHardwareNoError) {
      systemLog("[Mac] NqMacAudioDeviceUtil get AudioObjectGetPropertyData error code:" + std::to_string(status));
      // The entry stays in the list, so one unreadable device does not cost the others.
      uid.clear();
    }
    list.emplace_back(std::move(uid), id);
  }
  return list;
}

// A failed read empties the list instead of keeping ids from the last refresh.
void AudioDeviceTransType::updateAllAudioDevice() { deviceList_ = getAllAudioDevices().value_or(DeviceList{}); }

pa::UInt32 AudioDeviceTransType::getDeviceType(pa::AudioObjectID device, pa::UInt32 scope) {
  const pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyTransportType, scope,
                                               pa::kAudioObjectPropertyElementMain};
  // 0 covers a failed call and a device that reports 0 itself; callers cannot tell them apart.
  pa::UInt32 transport = 0;
  pa::UInt32 size = sizeof(transport);
  if (pa::AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, &transport) != pa::kAudioHardwareNoError)
    return 0;
  return transport;
}

bool AudioDeviceTransType::audioObjectIDHasBuffers(pa::AudioObjectID device, pa::UInt32 scope,
                                                   const std::string* /*reason*/) {
  if (device == 0) return false;
  const pa::AudioObjectPropertyAddress address{pa::kAudioDevicePropertyStreamConfiguration, scope,
                                               pa::kAudioObjectPropertyElementMain};
  pa::UInt32 size = 0;
  if (pa::AudioObjectGetPropertyDataSize(device, &address, 0, nullptr, &size) != pa::kAudioHardwareNoError) {
    systemLog("StreamConfiguration size get error");
    return false;
  }
  // The structure's length varies, hence the size call first. At least one whole AudioBufferList
  // is allocated and zeroed, so mNumberBuffers can be read even when a smaller size was reported.
  std::vector<unsigned char> bytes(std::max<size_t>(size, sizeof(pa::AudioBufferList)));
  auto* list = reinterpret_cast<pa::AudioBufferList*>(bytes.data());
  if (pa::AudioObjectGetPropertyData(device, &address, 0, nullptr, &size, list) != pa::kAudioHardwareNoError)
    return false;
  return list->mNumberBuffers != 0;
}

bool AudioDeviceTransType::ensureTheAudioDevice(const std::string& uid, bool input, std::optional<Error>* error) {
  updateAllAudioDevice();
  pa::AudioObjectID id = 0;
  for (const auto& [entryUid, entryId] : deviceList_) {
    if (entryUid == uid) {
      id = entryId;  // the first in the system's order decides
      break;
    }
  }
  if (id == 0) {
    if (error) *error = Error{kErrorDomain, kErrorDeviceNotFound, "can not get audio device : " + uid + " int Id"};
    systemLog("UUU can not get audio device");
    return false;
  }
  const pa::UInt32 transport =
      getDeviceType(id, input ? pa::kAudioDevicePropertyScopeInput : pa::kAudioDevicePropertyScopeOutput);
  if (transport == 0) {
    if (error) *error = Error{kErrorDomain, kErrorTransportUnreadable, "can not get audio device TransportType"};
    systemLog("UUU can not get audio device TransportType");
    return false;
  }
  // False with no error written means an ordinary device, for example USB; false alone does not
  // say that the device was found.
  return transport == pa::kAudioDeviceTransportTypeVirtual || transport == pa::kAudioDeviceTransportTypeAggregate;
}
