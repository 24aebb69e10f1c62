#include "mervo/modules/device_manager/mac/nq_mac_audio_auto_choice.h"

#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "platform/audio/audio_types.h"

#include <algorithm>
#include <cstdlib>

namespace mervo {

namespace pa = platform::audio;

namespace {

bool listed(const std::vector<std::string>& ids, const std::string& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace

bool NqAudioChoice::switches() const {
  switch (kind) {
    case NqAudioChoiceKind::kUserDevicePlugged:
    case NqAudioChoiceKind::kUserDeviceMissingPrefer:
    case NqAudioChoiceKind::kDefaultUnsuitableSelect:
    case NqAudioChoiceKind::kDefaultFollow:
    case NqAudioChoiceKind::kCurrentGoneSelect:
      return true;
    default:
      return false;
  }
}

std::string nqAudioRecordIdText(const NqAudioDeviceRecord& record) {
  if (!record.is_object() || !record.contains(kDevicePIdKey)) return "(null)";
  const auto& value = record.at(kDevicePIdKey);
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "(null)";
  return value.dump();
}

std::vector<std::string> nqAudioRecordIds(const NqAudioDeviceRecordArray& records) {
  std::vector<std::string> ids;
  ids.reserve(records.size());
  for (const NqAudioDeviceRecord& record : records) {
    const std::string id = nqAudioRecordIdText(record);
    ids.push_back(id == "(null)" ? std::string() : id);
  }
  return ids;
}

uint32_t nqAudioRecordTransport(const NqAudioDeviceRecord& record) {
  if (!record.is_object() || !record.contains(kDeviceTransport)) return 0;
  const auto& value = record.at(kDeviceTransport);
  if (value.is_number_unsigned()) return value.get<uint32_t>();
  if (value.is_number_integer()) return static_cast<uint32_t>(value.get<int64_t>());
  if (value.is_string()) return static_cast<uint32_t>(std::strtoll(value.get<std::string>().c_str(), nullptr, 10));
  return 0;
}

bool nqIsUnsuitableDefaultTransport(uint32_t transport) {
  return transport == pa::kAudioDeviceTransportTypeUnknown || transport == pa::kAudioDeviceTransportTypeDisplayPort ||
         transport == pa::kAudioDeviceTransportTypeVirtual;
}

std::string nqPreferredAudioDeviceId(const NqAudioDeviceRecordArray& records) {
  const std::optional<NqAudioDeviceRecord> picked = NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(records);
  if (!picked) return std::string();
  const std::string id = nqAudioRecordIdText(*picked);
  return id == "(null)" ? std::string() : id;
}

NqAudioChoice nqChooseAudioDevice(const NqAudioChoiceView& view) {
  const std::vector<std::string> present = nqAudioRecordIds(view.present);

  if (!view.userSet.empty()) {
    // Every device that arrived since the previous run counts: the user's
    // device may come back together with another one.
    for (const std::string& id : present) {
      if (id == view.userSet && !listed(view.previous, id)) {
        return {NqAudioChoiceKind::kUserDevicePlugged, view.userSet};
      }
    }
    if (listed(present, view.userSet)) return {};
    const std::string preferred = nqPreferredAudioDeviceId(view.present);
    if (preferred.empty()) return {NqAudioChoiceKind::kUserDeviceMissingNoPrefer, std::string()};
    if (preferred == view.current) return {};
    return {NqAudioChoiceKind::kUserDeviceMissingPrefer, preferred};
  }

  const std::string defaultId = nqAudioRecordIdText(view.defaultRecord);
  const bool suitable = !nqIsUnsuitableDefaultTransport(nqAudioRecordTransport(view.defaultRecord));
  const bool currentPresent = listed(present, view.current);
  if (defaultId != view.lastDefault) {
    if (suitable) return {NqAudioChoiceKind::kDefaultFollow, defaultId};
    if (currentPresent) return {NqAudioChoiceKind::kDefaultUnsuitableKeep, std::string()};
    return {NqAudioChoiceKind::kDefaultUnsuitableSelect, nqPreferredAudioDeviceId(view.present)};
  }
  if (currentPresent) return {};
  // The unit kept a device that is gone now (the last new default was not
  // followed): move it, but only to a device there is, so a machine without
  // devices does not rebuild the units every second.
  std::string choice = suitable && listed(present, defaultId) ? defaultId : nqPreferredAudioDeviceId(view.present);
  if (choice.empty() || !listed(present, choice)) return {};
  return {NqAudioChoiceKind::kCurrentGoneSelect, choice};
}

}  // namespace mervo
