#include "mervo/modules/device_manager/mac/nq_mac_audio_auto_choice.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_deveice_obser.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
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

// ---- the observer's once-a-second check --------------------------------------

namespace {

struct DirectionTexts {
  const char* userPlugged;
  const char* userMissingPrefer;
  const char* userMissingNoPrefer;
  const char* defaultUnsuitableKeep;
  const char* defaultUnsuitableSelect;
  const char* defaultFollow;
};

constexpr DirectionTexts kInputTexts{
    "[MAC] [AD] user set in-device:%s plugin, we use it",
    "[MAC] [AD] user set in-device:%s not exsit, we use a preference nonBuildIn in-device:%s",
    "[MAC] [AD] user set in-device:%s not exsit, and we can not find a preference nonBuildIn device",
    "[MAC] [AD] in sys default model, but the new default in-device:%s is virtual/display, currentUsingInput is "
    "existed, so we do nothing",
    "[MAC] [AD] in sys default model, but the new default in-device:%s is virtual/display, currentUsingInput is not "
    "existed, so we select %s ",
    "[MAC] [AD] in sys default model, we use default in-device:%s",
};

constexpr DirectionTexts kOutputTexts{
    "[MAC] [AD] user set out-device:%s plugin, we use it",
    "[MAC] [AD] user set out-device:%s not exsit, we use a preference nonBuildIn out-device:%s",
    "[MAC] [AD] user set out-device:%s not exsit, and we can not find a preference nonBuildIn device",
    "[MAC] [AD] in sys default model, but the new default out-device:%s is virtual/display, currentUsingOutput is "
    "existed, so we do nothing",
    "[MAC] [AD] in sys default model, but the new default out-device:%s is virtual/display, currentUsingOutput is "
    "not existed, so we select %s ",
    "[MAC] [AD] in sys default model, we use default out-device:%s",
};

// Logs the choice and switches the unit, in the order the log and the switch
// happen for each kind.
void applyChoice(const NqAudioChoiceView& view, const NqAudioChoice& choice, const DirectionTexts& texts,
                 void (*switchTo)(std::string)) {
  const std::string defaultId = nqAudioRecordIdText(view.defaultRecord);
  switch (choice.kind) {
    case NqAudioChoiceKind::kNothing:
      return;
    case NqAudioChoiceKind::kUserDevicePlugged:
      MERVO_LOG_INFO(texts.userPlugged, choice.device.c_str());
      switchTo(choice.device);
      return;
    case NqAudioChoiceKind::kUserDeviceMissingPrefer:
      MERVO_LOG_INFO(texts.userMissingPrefer, view.userSet.c_str(), choice.device.c_str());
      switchTo(choice.device);
      return;
    case NqAudioChoiceKind::kUserDeviceMissingNoPrefer:
      MERVO_LOG_INFO(texts.userMissingNoPrefer, view.userSet.c_str());
      return;
    case NqAudioChoiceKind::kDefaultUnsuitableKeep:
      MERVO_LOG_INFO(texts.defaultUnsuitableKeep, defaultId.c_str());
      return;
    case NqAudioChoiceKind::kDefaultUnsuitableSelect:
    case NqAudioChoiceKind::kCurrentGoneSelect:
      switchTo(choice.device);
      MERVO_LOG_INFO(texts.defaultUnsuitableSelect, defaultId.c_str(), choice.device.c_str());
      return;
    case NqAudioChoiceKind::kDefaultFollow:
      MERVO_LOG_INFO(texts.defaultFollow, defaultId.c_str());
      switchTo(choice.device);
      return;
  }
}

// The first record of the list whose id text is `id`.
const NqAudioDeviceRecord* findRecord(const NqAudioDeviceRecordArray& records, const std::string& id) {
  for (const NqAudioDeviceRecord& record : records) {
    if (nqAudioRecordIdText(record) == id) return &record;
  }
  return nullptr;
}

uint32_t recordNumericId(const NqAudioDeviceRecord& record) {
  if (!record.is_object() || !record.contains(kDeviceIIdKey)) return 0;
  const auto& value = record.at(kDeviceIIdKey);
  return value.is_number() ? value.get<uint32_t>() : 0;
}

}  // namespace

void NqMacAudioDeveiceObser::checkAudioDeviceOnce() {
  std::shared_ptr<NqMacAudioCapture> capture = NqMacAudioCapture::sharedInstance();
  std::shared_ptr<NqMacAudioPlayer> player = NqMacAudioPlayer::sharedInstance();
  MacLoopbackAudioCapture* loopback = MacLoopbackAudioCapture::GetInstance();

  // 1. What changed since the previous run, and this run becomes the previous.
  NqAudioChoiceView in;
  NqAudioChoiceView out;
  in.userSet = NqMacAudioDeviceAdapte::getUserSetInputDeviceId().value_or(std::string());
  out.userSet = NqMacAudioDeviceAdapte::getUserSetOutputDeviceId().value_or(std::string());
  in.current = capture->getAudioDeviceId();
  out.current = player->getAudioDeviceId();
  {
    // Exclusive although only read by the listeners: the snapshot also
    // replaces the previous-run records and lists.
    std::unique_lock<std::shared_mutex> write(lock());
    in.lastDefault = nqAudioRecordIdText(LastInputDefault());
    out.lastDefault = nqAudioRecordIdText(LastOutputDefault());
    in.defaultRecord = InputDefault();
    out.defaultRecord = OutputDefault();
    setLastOutputDefault(out.defaultRecord);
    setLastInputDefault(in.defaultRecord);
    in.previous = nqAudioRecordIds(inputUsingArray());
    out.previous = nqAudioRecordIds(outputUsingArray());
    in.present = inputDetectionArray();
    out.present = outputDetectionArray();
    setInputUsingArray(in.present);
    setOutputUsingArray(out.present);
  }
  const std::string virtualUid = loopback->getVirtualDeviceUid();
  const std::string defaultIn = nqAudioRecordIdText(in.defaultRecord);
  const std::string defaultOut = nqAudioRecordIdText(out.defaultRecord);

  // 2-4. Input, then output.
  applyChoice(in, nqChooseAudioDevice(in), kInputTexts, &NqMacAudioDeviceAdapte::setInputDeviceIdInner);
  applyChoice(out, nqChooseAudioDevice(out), kOutputTexts, &NqMacAudioDeviceAdapte::setOutputDeviceIdInner);

  // 5. At most one restart a run; input wins.
  if (inputDeviceSampleRateChangedFlag()) {
    MERVO_LOG_INFO("[MAC] [AD] input device samplerate changed! dev:%s ", in.current.c_str());
    NqMacAudioDeviceAdapte::restartPlayoutAndCapture();
  } else if (outputDeviceSampleRateChangedFlag()) {
    MERVO_LOG_INFO("[MAC] [AD]  output device samplerate changed! dev:%s ", out.current.c_str());
    NqMacAudioDeviceAdapte::restartPlayoutOnly();
  }
  setInputDeviceSampleRateChangedFlag(false);
  setOutputDeviceSampleRateChangedFlag(false);

  // 6.
  loopback->SetPlayoutDefaultDeviceUid(defaultOut);

  // 7. The loopback capture's speaker went away while the system plays into
  // the virtual device: give it, and the system, another speaker.
  const std::string loopbackPlayout = loopback->getPlayoutDeviceUid();
  const std::vector<std::string> presentOut = nqAudioRecordIds(out.present);
  if (!loopbackPlayout.empty() && !listed(presentOut, loopbackPlayout) && virtualUid == defaultOut) {
    const std::optional<NqAudioDeviceRecord> picked =
        NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(out.present);
    const std::string replacement = picked ? nqAudioRecordIdText(*picked) : std::string("(null)");
    std::string chosen = replacement;
    loopback->SetPlayoutDeviceUid(chosen);
    const NqAudioDeviceRecordArray outputs = NqMacAudioDeviceUtil::getAllOutputAudioDevices();
    if (const NqAudioDeviceRecord* record = findRecord(outputs, replacement)) {
      NqMacAudioDeviceUtil::setOutputDefaultDeviceByID(recordNumericId(*record));
      MERVO_LOG_WARN(
          "[MAC] [AD] loopback player device:%s is plugout, and sysdefault is virtual:%s, so we select other device as "
          "default:%s",
          loopbackPlayout.c_str(), virtualUid.c_str(), replacement.c_str());
    }
  }

  // 8. The virtual device is no microphone: give the previous default back.
  if (virtualUid == defaultIn) {
    const NqAudioDeviceRecordArray inputs = NqMacAudioDeviceUtil::getAllInputAudioDevices();
    std::string replacement;
    uint32_t replacementId = 0;
    const NqAudioDeviceRecord* previous = nullptr;
    if (!in.lastDefault.empty() && in.lastDefault != virtualUid) previous = findRecord(inputs, in.lastDefault);
    if (previous) {
      replacement = in.lastDefault;
      replacementId = recordNumericId(*previous);
    } else {
      const std::optional<NqAudioDeviceRecord> picked =
          NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(inputs);
      if (picked) {
        replacementId = recordNumericId(*picked);
        const std::string id = nqAudioRecordIdText(*picked);
        replacement = id == "(null)" ? std::string() : id;
      }
    }
    if (replacement.empty()) {
      MERVO_LOG_WARN(
          "[MAC] [AD] detect default input audio device is our virtual. and cannot find a device to replace %s",
          virtualUid.c_str());
    } else {
      MERVO_LOG_WARN(
          "[MAC] [AD] detect default input audio device is our virtual. we change it from %s to %s as default.",
          defaultIn.c_str(), replacement.c_str());
      NqMacAudioDeviceUtil::setInputDefaultDeviceByID(replacementId);
    }
  }

  // 9. A unit's device came back, perhaps under a new numeric id.
  if (currentUsingInputDeviceIdMaybeChangedFlag()) {
    setCurrentUsingInputDeviceIdMaybeChangedFlag(false);
    capture->checkDeviceIdChange();
    MERVO_LOG_INFO("[MAC] [AD] detect using input device int id maybe changed");
  }
  if (currentUsingOutputDeviceIdMaybeChangedFlag()) {
    setCurrentUsingOutputDeviceIdMaybeChangedFlag(false);
    player->checkDeviceIdChange();
    MERVO_LOG_INFO("[MAC] [AD] detect using output device int id maybe changed");
  }
}

}  // namespace mervo
