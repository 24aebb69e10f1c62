/*
 * Turns the system's device lists into index-addressed snapshots for microphones, speakers and
 * cameras. The constructors do the querying: the audio ones pass their records through one shared
 * filter that drops the loopback device, the camera one picks a discovery path by system version.
 * The getters check the index first, then log and hand out pointers into the stored strings, so
 * those pointers depend on the list staying untouched after construction. An index outside the
 * list yields an empty text or false, with an error in the log. The speaker default answer is the
 * exception to the snapshot, as it may also consult the loopback capture at call time.
 */
#include "mervo/modules/device_manager/mac/mac_device_collections.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "platform/foundation/system_version.h"
#include "platform/video/capture/capture_device.h"
#include "platform/video/capture/capture_types.h"

namespace mervo {

namespace pv = platform::video;

namespace {

// A literal with static storage, so a pointer returned for a bad index is non-null and outlives
// even the collection.
constexpr const char* kEmptyText = "";

// Reads one text field of a loosely typed record. A missing key and a value of another type both
// give an empty string; the type check comes before get, which would throw on a mismatch.
std::string recordTextOf(const NqAudioDeviceRecord& record, const char* key) {
  const auto found = record.find(key);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The snapshot of an audio device list without the virtual loopback device.
// Only its first record goes: a second one with the same uid stays listed.
std::vector<MacAudioDeviceEntry> entriesWithoutVirtual(const NqAudioDeviceRecordArray& records,
                                                       const std::string& virtualUid) {
  std::vector<MacAudioDeviceEntry> entries;
  entries.reserve(records.size());
  bool removed = false;
  for (const NqAudioDeviceRecord& record : records) {
    MacAudioDeviceEntry entry;
    entry.uid = recordTextOf(record, kDevicePIdKey);
    // The removed flag limits the filter to one hit: with virtual uid V, the uids A, V, B, V
    // become A, B, V. Later entries move up by one, so indexes here differ from those in the
    // source list.
    if (!removed && entry.uid == virtualUid) {
      removed = true;
      continue;
    }
    entry.name = recordTextOf(record, kDeviceNameKey);
    const auto id = record.find(kDeviceIIdKey);
    // Without an integer id in the record the entry stays listed and keeps deviceId 0.
    if (id != record.end() && id->is_number_integer()) entry.deviceId = id->get<uint32_t>();
    const auto isDefault = record.find(kDeviceIsDefault);
    // The order of the three tests matters: the iterator must be valid before it is dereferenced,
    // and get<bool> throws on a value that is not boolean. Anything but a real true counts as not
    // default.
    entry.isDefault = isDefault != record.end() && isDefault->is_boolean() && isDefault->get<bool>();
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The index is unsigned, so one comparison covers both ends: a caller's -1 arrives as 4294967295
// and is refused. An empty list refuses every index.
template <typename List>
bool inRange(const List& list, uint32_t index) {
  return index < list.size();
}

}  // namespace

// ---- Microphones ----

MacMicrophoneDevice::MacMicrophoneDevice() {
  MERVO_LOG_INFO("[Mac] MacMicrophoneDevice()");
  const NqAudioDeviceRecordArray inputs = NqMacAudioDeviceUtil::getAllInputAudioDevices();
  devices_ = entriesWithoutVirtual(inputs, MacLoopbackAudioCapture::GetInstance()->getVirtualDeviceUid());
}

MacMicrophoneDevice::~MacMicrophoneDevice() { MERVO_LOG_INFO("[Mac] ~MacMicrophoneDevice()"); }

int32_t MacMicrophoneDevice::getCount() {
  const auto count = static_cast<int32_t>(devices_.size());
  MERVO_LOG_INFO("[Mac] MacMicrophoneDevice::getCount %d", count);
  return count;
}

const char* MacMicrophoneDevice::getDeviceName(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacMicrophoneDevice::getDeviceName %d out of array", static_cast<int>(index));
    return kEmptyText;
  }
  // Points into the entry's own string rather than a copy. Adding, removing or renaming entries
  // after construction would leave callers with dangling pointers.
  const char* name = devices_[index].name.c_str();
  MERVO_LOG_INFO("[Mac] MacMicrophoneDevice::getDeviceName %d %s", static_cast<int>(index), name);
  return name;
}

const char* MacMicrophoneDevice::getDevicePID(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacMicrophoneDevice::getDevicePID %d out of array", static_cast<int>(index));
    return kEmptyText;
  }
  const char* uid = devices_[index].uid.c_str();
  MERVO_LOG_INFO("[Mac] MacMicrophoneDevice::getDevicePID %d %s", static_cast<int>(index), uid);
  return uid;
}

bool MacMicrophoneDevice::IsDefaultDevice(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacMicrophoneDevice::IsDefaultDevice %d out of array", static_cast<int>(index));
    return false;
  }
  const MacAudioDeviceEntry& device = devices_[index];
  MERVO_LOG_INFO("[Mac] MacMicrophoneDevice::IsDefaultDevice index:%d Id:%s is default %d", static_cast<int>(index),
                 device.uid.c_str(), device.isDefault ? 1 : 0);
  return device.isDefault;
}

// ---- Speakers ----

MacSpeakerDevice::MacSpeakerDevice() {
  MERVO_LOG_INFO("[Mac] MacSpeakerDevice()");
  // Read once and used for both the filter and the default check below, so the two decisions
  // concern the same device.
  const std::string virtualUid = MacLoopbackAudioCapture::GetInstance()->getVirtualDeviceUid();
  devices_ = entriesWithoutVirtual(NqMacAudioDeviceUtil::getAllOutputAudioDevices(), virtualUid);
  // The default output is asked for separately because the filtered list can no longer show that
  // the hidden device holds that role.
  defaultOutputUid_ = recordTextOf(NqMacAudioDeviceUtil::getDefaultUsingOutputDevice(), kDevicePIdKey);
  defaultIsVirtual_ = defaultOutputUid_ == virtualUid;
}

MacSpeakerDevice::~MacSpeakerDevice() { MERVO_LOG_INFO("[Mac] ~MacSpeakerDevice()"); }

int32_t MacSpeakerDevice::getCount() {
  const auto count = static_cast<int32_t>(devices_.size());
  MERVO_LOG_INFO("[Mac] MacSpeakerDevice::getCount %d", count);
  return count;
}

const char* MacSpeakerDevice::getDeviceName(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacSpeakerDevice::getDeviceName %d out of array", static_cast<int>(index));
    return kEmptyText;
  }
  const char* name = devices_[index].name.c_str();
  MERVO_LOG_INFO("[Mac] MacSpeakerDevice::getDeviceName %d %s", static_cast<int>(index), name);
  return name;
}

const char* MacSpeakerDevice::getDevicePID(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacSpeakerDevice::getDevicePID %d out of array", static_cast<int>(index));
    return kEmptyText;
  }
  const MacAudioDeviceEntry& device = devices_[index];
  MERVO_LOG_INFO("[Mac] MacSpeakerDevice::getDevicePID index:%d name:%s id:%d", static_cast<int>(index),
                 device.uid.c_str(), static_cast<int>(device.deviceId));
  return device.uid.c_str();
}

bool MacSpeakerDevice::IsDefaultDevice(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacSpeakerDevice::IsDefaultDevice %d out of array\n", static_cast<int>(index));
    return false;
  }
  const MacAudioDeviceEntry& device = devices_[index];
  bool answer = device.isDefault;
  // This flag dates from construction, but the saved uid is fetched at each call, so the answer
  // for one index can change during the collection's life. With saved uid spk-a and unflagged
  // entries spk-a and spk-b, index 0 answers true and index 1 false.
  if (defaultIsVirtual_) {
    // No listed device carries the flag while the system plays into the
    // virtual device: the output it replaced is the user's default. An empty
    // saved uid names no device, also not one whose uid could not be read.
    const std::string saved = MacLoopbackAudioCapture::GetInstance()->getSavedDefaultOutputUid();
    // The entry's own flag still counts, so with an empty saved uid the answer falls back to the
    // snapshot.
    answer = (!saved.empty() && device.uid == saved) || device.isDefault;
    MERVO_LOG_INFO("[Mac] MacSpeakerDevice::IsDefaultDevice %s %s %d %d", device.uid.c_str(), saved.c_str(),
                   answer ? 1 : 0, 1);
  }
  MERVO_LOG_INFO("[Mac] MacSpeakerDevice::IsDefaultDevice index:%d Id:%s is default %d", static_cast<int>(index),
                 device.uid.c_str(), answer ? 1 : 0);
  return answer;
}

// ---- Cameras ----

MacCameraDevice::MacCameraDevice() {
  MERVO_LOG_INFO("[Mac] MacCameraDevice()");
  // With no default camera the id stays empty, which IsDefaultDevice relies on.
  if (const pv::CaptureDeviceRef camera = pv::CaptureDevice::defaultDeviceWithMediaType(pv::kMediaTypeVideo)) {
    defaultUniqueId_ = camera->uniqueID();
  }
  std::vector<pv::CaptureDeviceRef> cameras;
  // The discovery session names the Desk View camera type, which macOS has only from version 13;
  // older systems take the plain list by media type.
  if (platform::foundation::isOperatingSystemAtLeastVersion({13, 0, 0})) {
    const auto discovery = pv::CaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(
        {pv::kCaptureDeviceTypeDeskViewCamera, pv::kCaptureDeviceTypeBuiltInWideAngleCamera,
         pv::kCaptureDeviceTypeExternalUnknown},
        pv::kMediaTypeVideo, pv::CaptureDevicePosition::Unspecified);
    cameras = discovery->devices();
  } else {
    cameras = pv::CaptureDevice::devicesWithMediaType(pv::kMediaTypeVideo);
  }
  devices_.reserve(cameras.size());
  for (const pv::CaptureDeviceRef& camera : cameras) {
    // Null references are skipped, so the count can be lower than what the system returned, and
    // the getters need no null check.
    if (camera) devices_.push_back(MacCameraEntry{camera->localizedName(), camera->uniqueID()});
  }
}

MacCameraDevice::~MacCameraDevice() { MERVO_LOG_INFO("[Mac] MacCameraDevice~"); }

int32_t MacCameraDevice::getCount() {
  const auto count = static_cast<int32_t>(devices_.size());
  MERVO_LOG_INFO("[Mac] MacCameraDevice::%s %d", "getCount", count);
  return count;
}

const char* MacCameraDevice::getDeviceName(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacCameraDevice::%s at %d out of array", "getDeviceName", static_cast<int>(index));
    return kEmptyText;
  }
  const char* name = devices_[index].name.c_str();
  MERVO_LOG_INFO("[Mac] MacCameraDevice::%s at %d %s", "getDeviceName", static_cast<int>(index), name);
  return name;
}

const char* MacCameraDevice::getDevicePID(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacCameraDevice::%s at %d out of array", "getDevicePID", static_cast<int>(index));
    return kEmptyText;
  }
  const char* id = devices_[index].uniqueId.c_str();
  MERVO_LOG_INFO("[Mac] MacCameraDevice::%s at %d %s ", "getDevicePID", static_cast<int>(index), id);
  return id;
}

bool MacCameraDevice::IsDefaultDevice(uint32_t index) {
  if (!inRange(devices_, index)) {
    MERVO_LOG_ERROR("[Mac] MacCameraDevice::%s %d out of array", "IsDefaultDevice", static_cast<int>(index));
    return false;
  }
  const std::string& id = devices_[index].uniqueId;
  // Cameras carry no default flag, so the ids are compared. The emptiness test keeps a camera with
  // an empty id from matching when there is no default. If the default camera is not among the
  // listed ones, no index answers true.
  const bool answer = !defaultUniqueId_.empty() && id == defaultUniqueId_;
  MERVO_LOG_INFO("[Mac] MacCameraDevice::%s index:%d Id:%s is default %d ", "IsDefaultDevice",
                 static_cast<int>(index), id.c_str(), answer ? 1 : 0);
  return answer;
}

}  // namespace mervo
