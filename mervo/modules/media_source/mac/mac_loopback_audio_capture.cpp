#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"
#include "mervo/modules/media_source/mac/mac_audio_unit.h"
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"
#include "platform/foundation/notification_center.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace mervo {

namespace {

constexpr const char* kTag = "[MAC] [AU] Loopback";
constexpr const char* kBuiltInHeadphone = "BuiltInHeadphone";
constexpr const char* kBuiltInSpeaker = "BuiltInSpeakerDevice";
// A persisted uid longer than this is not one of ours.
constexpr size_t kMaxPersistedUid = 1024;

std::string uidOf(const NqAudioDeviceRecord& record) {
  auto it = record.find(kDevicePIdKey);
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

uint32_t idOf(const NqAudioDeviceRecord& record) {
  auto it = record.find(kDeviceIIdKey);
  return it != record.end() && it->is_number_unsigned() ? it->get<uint32_t>() : 0;
}

// The current id of the output device with this uid; 0 when absent.
uint32_t outputIdOf(const std::string& uid) {
  for (const auto& record : NqMacAudioDeviceUtil::getAllOutputAudioDevices()) {
    if (uidOf(record) == uid) return idOf(record);
  }
  return 0;
}

std::mutex& speakerQueryMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

MacLoopbackAudioCapture::SpeakerDeviceQuery& speakerQuery() {
  static auto* query = new MacLoopbackAudioCapture::SpeakerDeviceQuery();
  return *query;
}

}  // namespace

void MacLoopbackAudioCapture::setSpeakerDeviceQuery(SpeakerDeviceQuery query) {
  std::lock_guard<std::mutex> lock(speakerQueryMutex());
  speakerQuery() = std::move(query);
}

void MacLoopbackAudioCapture::postSpeakerLeavesVirtual(const std::string& uid, const std::string& virtualUid) {
  SpeakerDeviceQuery query;
  {
    std::lock_guard<std::mutex> lock(speakerQueryMutex());
    query = speakerQuery();
  }
  if (!query || query() != virtualUid) return;
  platform::foundation::NotificationCenter::defaultCenter().post(
      kMervoMacAudioActiveNotification, nlohmann::json{{"audio_type", 1}, {"deviceId", uid}});
}

MacLoopbackAudioCapture* MacLoopbackAudioCapture::GetInstance() {
  // Never destroyed: I/O threads and other singletons may still reach it
  // while the process exits.
  static MacLoopbackAudioCapture* instance = new MacLoopbackAudioCapture();
  return instance;
}

MacLoopbackAudioCapture::MacLoopbackAudioCapture()
    : readBuffer_(new uint8_t[kWorkBufferBytes]),
      resampleBuffer_(new uint8_t[kWorkBufferBytes]),
      floatBuffer_(new uint8_t[kWorkBufferBytes]),
      channelBuffer_(new uint8_t[kWorkBufferBytes]) {
  MERVO_LOG_INFO("%s MacLoopbackAudioCapture ctor.", kTag);
}

MacLoopbackAudioCapture::~MacLoopbackAudioCapture() {
  MERVO_LOG_INFO("%s MacLoopbackAudioCapture dtor.", kTag);
  captureUnit_.reset();
  playoutUnit_.reset();
  if (resampler_) ime::IMediaEngine::GetInstance()->DeleteResampler(resampler_);
}

std::string MacLoopbackAudioCapture::savedDefaultFilePath() {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg && *xdg) {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::filesystem::path(home ? home : "") / ".local" / "share";
  }
  return (base / "mervosdk" / kSavedDefaultFileName).string();
}

void MacLoopbackAudioCapture::persistDefault(const std::string& uid) {
  const std::filesystem::path path = savedDefaultFilePath();
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  const std::filesystem::path tmp = path.string() + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) {
      MERVO_LOG_ERROR("%s cannot store default output in %s", kTag, path.c_str());
      return;
    }
    out << uid << '\n';
    if (!out.flush()) return;
  }
  // Renamed into place so a kill mid-write never leaves half a uid.
  std::filesystem::rename(tmp, path, ec);
  if (ec) MERVO_LOG_ERROR("%s cannot store default output in %s", kTag, path.c_str());
}

void MacLoopbackAudioCapture::removePersistedDefault() {
  std::error_code ec;
  std::filesystem::remove(savedDefaultFilePath(), ec);
}

std::string MacLoopbackAudioCapture::persistedDefault() {
  std::ifstream in(savedDefaultFilePath());
  if (!in) return std::string();
  std::string uid;
  std::getline(in, uid);
  if (uid.size() > kMaxPersistedUid) return std::string();
  return uid;
}

void MacLoopbackAudioCapture::SetAudioDataCallback(AudioDataCallback callback) {
  std::lock_guard<std::mutex> lock(consumerMutex_);
  consumer_ = std::move(callback);
}

std::string MacLoopbackAudioCapture::getVirtualDeviceUid() {
  std::lock_guard<std::mutex> lock(mutex_);
  return virtualDeviceUid_;
}

void MacLoopbackAudioCapture::setVirtualDeviceUid(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (uid == virtualDeviceUid_) return;
  MERVO_LOG_INFO("%s virtual audio device uid change from %s to %s", kTag, virtualDeviceUid_.c_str(), uid.c_str());
  if (uid.empty()) {
    MERVO_LOG_INFO("%s virtual audio device is empty, we use inner default virtual device", kTag);
    virtualDeviceUid_ = kDefaultVirtualDeviceUid;
    return;
  }
  virtualDeviceUid_ = uid;
}

std::string MacLoopbackAudioCapture::getSavedDefaultOutputUid() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return storedDefaultUid_;
}

std::string MacLoopbackAudioCapture::getPlayoutDeviceUid() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return playoutDeviceUid_;
}

void MacLoopbackAudioCapture::setPlayoutDeviceUid(const std::string& uid) {
  std::lock_guard<std::mutex> lock(stateMutex_);
  playoutDeviceUid_ = uid;
}

void MacLoopbackAudioCapture::ResetForTesting() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    captureUnit_.reset();
    playoutUnit_.reset();
    virtualDeviceUid_ = kDefaultVirtualDeviceUid;
  }
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    storedDefaultUid_.clear();
    storedDefaultId_ = 0;
    playoutDeviceUid_.clear();
  }
  SetAudioDataCallback(nullptr);
  if (resampler_) ime::IMediaEngine::GetInstance()->DeleteResampler(resampler_);
  resampler_ = nullptr;
  lastPlayoutRate_ = 0;
  resamplerCaptureRate_ = 0;
  resamplerChannels_ = 0;
  virtualDeviceId_ = 0;
  captureRate_ = 48000;
  captureChannels_ = 2;
  captureFloat_ = 0;
  loopbackBuffer_.Reset();
  playoutFilled_ = false;
  stopped_ = 1;
}

void MacLoopbackAudioCapture::restoreStoredDefault() {
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    id = storedDefaultId_;
  }
  if (id != 0) NqMacAudioDeviceUtil::setOutputDefaultDeviceByID(id);
}

bool MacLoopbackAudioCapture::repairDefaultLeftOnVirtual(const std::string& virtualUid) {
  std::string targetUid;
  uint32_t targetId = 0;
  // A process that died while capturing left its stored default on disk.
  const std::string persisted = persistedDefault();
  if (!persisted.empty() && persisted != virtualUid) {
    targetId = outputIdOf(persisted);
    if (targetId != 0) targetUid = persisted;
  }
  if (targetId == 0) {
    std::string storedUid;
    uint32_t storedId;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      storedUid = storedDefaultUid_;
      storedId = storedDefaultId_;
    }
    if (!storedUid.empty() && storedUid != virtualUid) {
      const uint32_t currentId = outputIdOf(storedUid);
      if (currentId != storedId) {
        MERVO_LOG_WARN("%s loopback default playout device id maybe change from %d to %d for %s", kTag,
                       static_cast<int>(storedId), static_cast<int>(currentId), storedUid.c_str());
        std::lock_guard<std::mutex> lock(stateMutex_);
        storedDefaultId_ = currentId;
        storedId = currentId;
      }
      if (storedId != 0) {
        targetUid = storedUid;
        targetId = storedId;
      }
    }
  }
  if (targetId == 0) {
    std::string headphone, speaker;
    uint32_t headphoneId = 0, speakerId = 0;
    for (const auto& record : NqMacAudioDeviceUtil::getAllOutputAudioDevices()) {
      const std::string uid = uidOf(record);
      if (uid.find(kBuiltInHeadphone) != std::string::npos) {
        headphone = uid;
        headphoneId = idOf(record);
      } else if (uid.find(kBuiltInSpeaker) != std::string::npos) {
        speaker = uid;
        speakerId = idOf(record);
      }
    }
    if (!headphone.empty()) {
      targetUid = headphone;
      targetId = headphoneId;
    } else if (!speaker.empty()) {
      targetUid = speaker;
      targetId = speakerId;
    }
  }
  if (targetUid.empty()) return false;
  MERVO_LOG_WARN("%s loopback audio capture not running. but defaut playout device is %s, so we set to %s id:%d", kTag,
                 virtualUid.c_str(), targetUid.c_str(), static_cast<int>(targetId));
  NqMacAudioDeviceUtil::setOutputDefaultDeviceByID(targetId);
  if (!persisted.empty()) removePersistedDefault();
  return true;
}

int MacLoopbackAudioCapture::Start() {
  MERVO_LOG_INFO("%s %s in", kTag, "Start");
  std::string virtualUid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    virtualUid = virtualDeviceUid_;
  }
  const auto outputs = NqMacAudioDeviceUtil::getAllOutputAudioDevices();
  uint32_t virtualId = 0;
  bool found = false;
  for (const auto& record : outputs) {
    if (uidOf(record) == virtualUid) {
      virtualId = idOf(record);
      found = true;
      break;
    }
  }
  if (!found) {
    // Still the device a later Stop puts back, so it must be the one in use
    // now, not one from an earlier capture.
    const NqAudioDeviceRecord current = NqMacAudioDeviceUtil::getDefaultUsingOutputDevice();
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      storedDefaultUid_ = uidOf(current);
      storedDefaultId_ = idOf(current);
    }
    MERVO_LOG_WARN("%s %s out, not found device:%s", kTag, "Start", virtualUid.c_str());
    return kErrVirtualDeviceNotFound;
  }

  NqAudioDeviceRecord current = NqMacAudioDeviceUtil::getDefaultUsingOutputDevice();
  if (uidOf(current) == virtualUid && repairDefaultLeftOnVirtual(virtualUid)) {
    current = NqMacAudioDeviceUtil::getDefaultUsingOutputDevice();
  }
  std::string defaultUid = uidOf(current);
  uint32_t defaultId = idOf(current);
  if (defaultUid == virtualUid) {
    // Playing to the default would feed the capture back into itself.
    defaultUid.clear();
    defaultId = 0;
    NqAudioDeviceRecordArray real;
    for (const auto& record : outputs) {
      if (uidOf(record) != virtualUid) real.push_back(record);
    }
    if (auto preferred = NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(real)) {
      defaultUid = uidOf(*preferred);
      defaultId = idOf(*preferred);
    }
  }
  std::string playoutUid;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    storedDefaultUid_ = defaultUid;
    storedDefaultId_ = defaultId;
    if (playoutDeviceUid_.empty() || playoutDeviceUid_ == virtualUid) playoutDeviceUid_ = defaultUid;
    playoutUid = playoutDeviceUid_;
  }
  if (!defaultUid.empty()) persistDefault(defaultUid);

  virtualDeviceId_ = virtualId;
  NqMacAudioDeviceUtil::setOutputDefaultDeviceByID(virtualId);

  int result = StartCaptureUnit(virtualUid);
  if (result != 0) {
    MERVO_LOG_ERROR("%s MacLoopbackAudioCapture start capture unit failed! err:%d", kTag, result);
    restoreStoredDefault();
  }
  result = 0;
  {
    // The uid is read again and the flag cleared under the lock the device
    // choice takes: a choice made during Start is either the one started here
    // or, seeing the capture run, replaces this unit.
    std::lock_guard<std::mutex> lock(mutex_);
    {
      std::lock_guard<std::mutex> state(stateMutex_);
      playoutUid = playoutDeviceUid_;
    }
    if (playoutUid.empty()) {
      MERVO_LOG_ERROR("%s MacLoopbackAudioCapture no real output device, playout not started", kTag);
    } else {
      result = StartPlayoutUnitLocked(playoutUid);
    }
    stopped_ = 0;
  }
  if (result != 0) {
    MERVO_LOG_ERROR("%s MacLoopbackAudioCapture start playout unit failed! err:%d", kTag, result);
    restoreStoredDefault();
  }

  const uint32_t playoutId = playoutUid.empty() ? 0 : outputIdOf(playoutUid);
  if (playoutId != 0) {
    const float volume = NqMacAudioDeviceUtil::getOutputDeviceVolumeByDeviceId(playoutId);
    if (volume < kMinPlayoutVolume) {
      NqMacAudioDeviceUtil::setOutputDeviceVolume(kMinPlayoutVolume, playoutId);
      MERVO_LOG_WARN("%s player:%s volume is %f we set to %f", kTag, playoutUid.c_str(), volume, kMinPlayoutVolume);
    }
  }
  const float virtualVolume = NqMacAudioDeviceUtil::getOutputDeviceVolumeByDeviceId(virtualId);
  if (virtualVolume < kVirtualVolume) {
    NqMacAudioDeviceUtil::setOutputDeviceVolume(kVirtualVolume, virtualId);
    MERVO_LOG_WARN("%s virtual player:%s volume is %f we set to 1.0", kTag, virtualUid.c_str(), virtualVolume);
  }
  MERVO_LOG_INFO("%s %s out", kTag, "Start");
  return 0;
}

int MacLoopbackAudioCapture::StartCaptureUnit(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  captureUnit_ = std::make_shared<MacAudioUnit>(kMacAudioUnitCaptureMode, true);
  captureUnit_->SetAudioDataCallback([this](MacAudioData* data) { OnCaptureAudioEvent(data); });
  captureUnit_->SetAudioDeviceUid(uid);
  captureFloat_ = 0;
  MacAudioFormat format;
  format.sampleRate = captureRate_;
  format.channels = captureChannels_;
  format.floatFlag = 0;
  captureUnit_->SetAudioFormat(format);
  return captureUnit_->Start();
}

int MacLoopbackAudioCapture::StartPlayoutUnit(const std::string& uid) {
  std::lock_guard<std::mutex> lock(mutex_);
  return StartPlayoutUnitLocked(uid);
}

int MacLoopbackAudioCapture::StartPlayoutUnitLocked(const std::string& uid) {
  // A unit whose device is not found plays on the system default, which is
  // the virtual device while capturing: it would play into the capture.
  std::string target = uid;
  if (outputIdOf(target) == 0) {
    std::string stored;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      stored = storedDefaultUid_;
    }
    target = stored != virtualDeviceUid_ && outputIdOf(stored) != 0 ? stored : std::string();
    if (target.empty()) {
      MERVO_LOG_ERROR("%s MacLoopbackAudioCapture no real output device, playout not started", kTag);
      playoutUnit_.reset();
      return 0;
    }
    MERVO_LOG_WARN("%s MacLoopbackAudioCapture playout device %s not found, we play on %s", kTag, uid.c_str(),
                   target.c_str());
  }
  playoutUnit_ = std::make_shared<MacAudioUnit>(kMacAudioUnitPlayoutMode, true);
  playoutUnit_->SetAudioDataCallback([this](MacAudioData* data) { OnPlayoutAudioEvent(data); });
  playoutUnit_->SetAudioDeviceUid(target);
  loopbackBuffer_.Reset();
  playoutFilled_ = false;
  return playoutUnit_->Start();
}

void MacLoopbackAudioCapture::StopPlayoutUnitLocked() {
  if (!playoutUnit_) return;
  playoutUnit_->Stop();
  playoutUnit_.reset();
}

int MacLoopbackAudioCapture::Stop() {
  MERVO_LOG_INFO("%s %s in", kTag, "Stop");
  std::shared_ptr<MacAudioUnit> capture;
  {
    // Taken out under the lock, stopped outside it: the capture thread's
    // consumer must never wait on this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    capture = std::move(captureUnit_);
  }
  if (capture) {
    capture->Stop();
    capture.reset();
  }
  {
    // Flagged under the lock, so a device choice made meanwhile cannot
    // start a new playout unit after this one is gone.
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = 1;
    StopPlayoutUnitLocked();
  }
  std::string uid;
  uint32_t id;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    uid = storedDefaultUid_;
    id = storedDefaultId_;
  }
  if (id != 0) {
    NqMacAudioDeviceUtil::setOutputDefaultDeviceByID(id);
    removePersistedDefault();
  }
  MERVO_LOG_INFO("%s %s out, set default to %s:%d", kTag, "Stop", uid.c_str(), static_cast<int>(id));
  return 0;
}

void MacLoopbackAudioCapture::OnCaptureAudioEvent(MacAudioData* data) {
  captureRate_ = data->sampleRate;
  captureChannels_ = data->channels;
  if (loopbackBuffer_.BufferedBytes() <= kMaxQueuedBytes) loopbackBuffer_.Write(data->data, data->size);
  std::lock_guard<std::mutex> lock(consumerMutex_);
  if (consumer_) consumer_(data);
}

void MacLoopbackAudioCapture::OnPlayoutAudioEvent(MacAudioData* data) {
  constexpr uint32_t kNothing = 0xFFFFFFFFu;
  if (captureFloat_) {
    MERVO_LOG_WARN("%s MacLoopbackAudioCapture %s abnormal, bitdepth should fixed int16", kTag, "OnPlayoutAudioEvent");
    data->size = kNothing;
    return;
  }
  const int captureRate = captureRate_;
  const int captureChannels = captureChannels_;
  const uint32_t requestFrames = data->frames;
  uint32_t framesNeeded = requestFrames;
  if (data->sampleRate != captureRate && data->sampleRate > 0 && captureRate > 0) {
    framesNeeded = static_cast<uint32_t>(static_cast<uint64_t>(requestFrames) * static_cast<uint32_t>(captureRate) /
                                         static_cast<uint32_t>(data->sampleRate));
  }
  const uint64_t bytesNeeded = static_cast<uint64_t>(captureChannels > 0 ? captureChannels : 0) * framesNeeded * 2;
  // Every stage below at most doubles twice; the work areas bound them all.
  const uint64_t outputBytes = static_cast<uint64_t>(requestFrames) * 2 * 2 * 2;
  if (captureChannels <= 0 || bytesNeeded * 4 > kWorkBufferBytes || outputBytes > kWorkBufferBytes) {
    data->size = kNothing;
    return;
  }
  const uint32_t cached = loopbackBuffer_.BufferedBytes();
  if (cached < bytesNeeded) {
    MERVO_LOG_WARN("%s MacLoopbackAudioCapture %s abnormal, need:%dbytes cached:%dbytes.", kTag, "OnPlayoutAudioEvent",
                   static_cast<int>(bytesNeeded), static_cast<int>(cached));
    data->size = kNothing;
    return;
  }
  // Capture and playout cycles come in bursts of their own (two or more
  // 10 ms cycles back to back on some servers). Starting playout on the first
  // block leaves the buffer near empty, so a late capture cycle starves it
  // and shifts the sound; two blocks in hand keep the level mid-way between
  // empty and the queueing limit.
  if (!playoutFilled_) {
    // Never more than the queueing limit lets in, or playout would not start.
    const uint64_t fill = std::max<uint64_t>(bytesNeeded, std::min<uint64_t>(2 * bytesNeeded, kMaxQueuedBytes));
    if (cached < fill) {
      data->size = kNothing;
      return;
    }
    playoutFilled_ = true;
  }
  if (!loopbackBuffer_.Read(readBuffer_.get(), static_cast<uint32_t>(bytesNeeded))) {
    data->size = kNothing;
    return;
  }
  const int16_t* pcm = reinterpret_cast<const int16_t*>(readBuffer_.get());
  uint32_t frames = framesNeeded;
  if (data->sampleRate != captureRate) {
    // A virtual device whose rate or channels changed since the resampler was
    // made would never resample right again: it is remade then too.
    if (!resampler_ || data->sampleRate != lastPlayoutRate_ || captureRate != resamplerCaptureRate_ ||
        captureChannels != resamplerChannels_) {
      if (resampler_) ime::IMediaEngine::GetInstance()->DeleteResampler(resampler_);
      lastPlayoutRate_ = data->sampleRate;
      resamplerCaptureRate_ = captureRate;
      resamplerChannels_ = captureChannels;
      MERVO_LOG_WARN("%s MacLoopbackAudioCapture need resample. capture:%d lastplayer:%d curplayer:%d", kTag, captureRate,
                     lastPlayoutRate_, data->sampleRate);
      resampler_ = ime::IMediaEngine::GetInstance()->CreateResampler();
      if (resampler_->InitializeIfNeeded(captureRate, data->sampleRate, static_cast<size_t>(captureChannels)) != 0) {
        MERVO_LOG_ERROR("%s MacLoopbackAudioCapture resample InitializeIfNeeded failed", kTag);
        data->size = kNothing;
        return;
      }
    }
    const size_t want = static_cast<size_t>(captureChannels) * requestFrames;
    int16_t* out = reinterpret_cast<int16_t*>(resampleBuffer_.get());
    const int result = resampler_->Resample(pcm, static_cast<size_t>(captureChannels) * framesNeeded, out, want);
    if (result < 0 || static_cast<size_t>(result) != want) {
      MERVO_LOG_ERROR("%s MacLoopbackAudioCapture resample error! result:%d ioData->inNumberFrames:%d needCapSamples:%d",
                      kTag, result, static_cast<int>(requestFrames), static_cast<int>(captureChannels * framesNeeded));
      data->size = kNothing;
      return;
    }
    pcm = out;
    frames = requestFrames;
  }
  uint32_t samples = frames * static_cast<uint32_t>(captureChannels);
  if (captureChannels == 1 && data->channels == 2) {
    int16_t* stereo = reinterpret_cast<int16_t*>(channelBuffer_.get());
    for (uint32_t i = 0; i < frames; ++i) {
      stereo[2 * i] = pcm[i];
      stereo[2 * i + 1] = pcm[i];
    }
    pcm = stereo;
    samples = frames * 2;
  }
  float* floats = reinterpret_cast<float*>(floatBuffer_.get());
  for (uint32_t i = 0; i < samples; ++i) floats[i] = static_cast<float>(pcm[i] / 32767.0);
  const uint32_t floatBytes = samples * static_cast<uint32_t>(sizeof(float));
  if (data->size >= floatBytes && data->size != kNothing) {
    std::memcpy(data->data, floats, floatBytes);
    return;
  }
  MERVO_LOG_WARN("%s MacLoopbackAudioCapture %s ioData size:%d not enough, need:%d", kTag, "OnPlayoutAudioEvent",
                 static_cast<int>(data->size), static_cast<int>(floatBytes));
  data->size = kNothing;
}

int MacLoopbackAudioCapture::SetPlayoutDeviceUid(std::string& uid) {
  const std::string virtualUid = getVirtualDeviceUid();
  bool followsDefault = false;
  if (uid.empty() || uid == virtualUid) {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // No real default is known yet (the stored one is never the virtual
    // device): keep what plays now rather than follow the virtual device.
    if (storedDefaultUid_.empty() || storedDefaultUid_ == virtualUid) {
      MERVO_LOG_WARN("%s user set playout device to nil(default), but default is virtual device:%s ,we do nothing.", kTag,
                     virtualUid.c_str());
      uid = playoutDeviceUid_;
    } else {
      MERVO_LOG_WARN("%s user set playout device to nil(default), we use default:%s.", kTag, storedDefaultUid_.c_str());
      uid = storedDefaultUid_;
      followsDefault = true;
    }
  }
  if (followsDefault) postSpeakerLeavesVirtual(uid, virtualUid);
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    if (uid == playoutDeviceUid_) return 0;
  }
  if (uid == virtualUid) return 0;
  MERVO_LOG_INFO("%s set playout device to %s", kTag, uid.c_str());
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    playoutDeviceUid_ = uid;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ == 0) {
    StopPlayoutUnitLocked();
    StartPlayoutUnitLocked(uid);
  }
  return 0;
}

void MacLoopbackAudioCapture::SetPlayoutDefaultDeviceUid(const std::string& uid) {
  const std::string virtualUid = getVirtualDeviceUid();
  if (uid != virtualUid) {
    std::string stored;
    {
      std::lock_guard<std::mutex> lock(stateMutex_);
      stored = storedDefaultUid_;
    }
    if (uid != stored) {
      const NqAudioDeviceRecord current = NqMacAudioDeviceUtil::getDefaultUsingOutputDevice();
      const std::string currentUid = uidOf(current);
      if (currentUid != uid) {
        MERVO_LOG_WARN("%s SetPlayoutDefaultDeviceUid abnormal, callback set play default uid:%s not eque to get default uid:%s",
                       kTag, uid.c_str(), currentUid.c_str());
      }
      // The record read just now can still be the virtual device itself.
      if (currentUid != virtualUid) {
        std::lock_guard<std::mutex> lock(stateMutex_);
        storedDefaultUid_ = currentUid;
        storedDefaultId_ = idOf(current);
        if (stopped_ == 0 && !currentUid.empty()) persistDefault(currentUid);
      }
    }
    if (stopped_ == 0) {
      NqMacAudioDeviceUtil::setOutputDefaultDeviceByID(virtualDeviceId_);
      MERVO_LOG_INFO("%s detect default change to %s, we store it and reset it to %s", kTag, uid.c_str(), virtualUid.c_str());
    }
    return;
  }
  if (stopped_ != 0) repairDefaultLeftOnVirtual(virtualUid);
}

void MacLoopbackAudioCapture::StopAbnormalPlayout() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!playoutUnit_) return;
  MERVO_LOG_INFO(
      "%s play device:%s in abnormal status, maybe plugout, we should stop playout and restart when detect or select another "
      "device.",
      kTag, getPlayoutDeviceUid().c_str());
  playoutUnit_->Stop();
}

}  // namespace mervo
