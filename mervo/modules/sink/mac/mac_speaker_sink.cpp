#include "mervo/modules/sink/mac/mac_speaker_sink.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace mervo {

// The process's one speaker is this sink, made by the registry on first use.
// It is kept until the process ends and never destroyed during exit, when
// the logger's thread records and the player may already be gone.
void MacSpeakerSink::RegisterFactory() {
  static std::once_flag once;
  std::call_once(once, [] {
    MediaRegistry::GetInstance().setSpeakerSinkFactory([] {
      static auto* const kept = new std::shared_ptr<MacSpeakerSink>(std::make_shared<MacSpeakerSink>());
      return *kept;
    });
  });
}

namespace {
constexpr int32_t kSpeakerStateError = -120002;
}  // namespace

MacSpeakerSink::MacSpeakerSink()
    : pcm_buffer_(new uint8_t[kPcmBufferBytes]()), float_buffer_(new uint8_t[kFloatBufferBytes]()) {
  MERVO_LOG_INFO("MacSpeakerSink::MacSpeakerSink");
}

MacSpeakerSink::~MacSpeakerSink() {
  MERVO_LOG_INFO("MacSpeakerSink::~MacSpeakerSin");
  (void)Stop();
  // The handler borrows this sink; it must not outlive it in the player.
  if (handler_installed_) NqMacAudioPlayer::sharedInstance()->setOutputBlock(nullptr);
  delete[] pcm_buffer_;
  delete[] float_buffer_;
}

Status MacSpeakerSink::Start() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacSpeakerSink::Start");
  if (!changeState(MediaState::Starting)) {
    if (getState() == MediaState::Started) {
      MERVO_LOG_INFO("MacSpeakerSink has started, ignore this operation");
      return Status::OK();
    }
    return Status(kSpeakerStateError, "MacSpeakerSink::Start error");
  }
  auto player = NqMacAudioPlayer::sharedInstance();
  const int32_t result = player->startAudioPlay();
  if (result == kNqPlayerMuted) {
    ReportError(result, "MacSpeaker was muted, please unmuted " + player->getAudioDeviceId());
  } else if (result != 0) {
    ReportError(result, "MacSpeaker start failed");
  }
  MERVO_LOG_INFO("MacSpeakerSink player satrt");
  // The frame lives with the handler; the handler only borrows the sink.
  auto frame = std::make_shared<AudioFrame>();
  frame->format_ = 1;
  frame->length_ = kPcmBufferBytes;
  frame->sample_rate_ = kSampleRate;
  frame->channels_ = kChannels;
  MacSpeakerSink* self = this;
  player->setOutputBlock([self, frame](platform::audio::AudioBufferList* ioData, uint32_t /*frames*/,
                                       uint32_t sampleRate, uint32_t /*channels*/) {
    self->renderCycle(frame.get(), ioData, static_cast<int32_t>(sampleRate));
  });
  handler_installed_ = true;
  changeState(MediaState::Started);
  return Status::OK();
}

Status MacSpeakerSink::Pause() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacSpeakerSink::Pause");
  if (!changeState(MediaState::Pausing)) {
    if (getState() == MediaState::Pased) {
      MERVO_LOG_INFO("MacSpeakerSink has paused, ignore this operation");
      return Status::OK();
    }
    return Status(kSpeakerStateError, "MacSpeakerSink Pause error");
  }
  const int32_t result = NqMacAudioPlayer::sharedInstance()->stopAudioPlay();
  MERVO_LOG_INFO("MacSpeakerSink Pause NqMacAudioPlayer result:%d", result);
  changeState(MediaState::Pased);
  return Status::OK();
}

Status MacSpeakerSink::Resume() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacSpeakerSink::Resume");
  if (!changeState(MediaState::Resuming)) return Status(kSpeakerStateError, "MacSpeakerSink::Resume error");
  const int32_t result = NqMacAudioPlayer::sharedInstance()->startAudioPlay();
  MERVO_LOG_INFO("MacSpeakerSink Resume NqMacAudioPlayer result:%d ", result);
  changeState(MediaState::Started);
  return Status::OK();
}

Status MacSpeakerSink::Stop() {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacSpeakerSink stop %p", static_cast<void*>(this));
  if (!changeState(MediaState::Stopping)) {
    if (getState() == MediaState::Stopped) {
      MERVO_LOG_INFO("MacSpeakerSink has stopped, ignore this operation");
      return Status::OK();
    }
    return Status(kSpeakerStateError, "MacSpeakerSink::Stop error");
  }
  const int32_t result = NqMacAudioPlayer::sharedInstance()->stopAudioPlay();
  if (result != 0) ReportError(result, "MacSpeaker stop failed");
  MERVO_LOG_INFO("MacSpeakerSink Stop NqMacAudioPlayer result:%d", result);
  changeState(MediaState::Stopped);
  return Status::OK();
}

void MacSpeakerSink::SetPullDataCb(AudioPullCallback callback) {
  get_audio_data_callback_.Set(callback ? std::make_unique<AudioPullCallback>(std::move(callback)) : nullptr);
}

void MacSpeakerSink::SetCurrentDevice(const char* deviceUid) {
  std::lock_guard<std::recursive_mutex> lock(state_mutex_);
  MERVO_LOG_INFO("MacSpeakerSink SetCurrentDevice %s", deviceUid ? deviceUid : "(null)");
  NqMacAudioDeviceAdapte::setOutputDeviceId(deviceUid ? std::string(deviceUid) : std::string());
}

const char* MacSpeakerSink::GetCurrentDeviceId() {
  const std::string playerUid = NqMacAudioPlayer::sharedInstance()->getAudioDeviceId();
  auto loopback = MacLoopbackAudioCapture::GetInstance();
  if (playerUid == loopback->getVirtualDeviceUid()) {
    current_device_id_ = loopback->playoutDeviceUid();
  } else {
    current_device_id_ = playerUid;
  }
  MERVO_LOG_INFO("MacSpeakerSink::GetCurrentDeviceId %s", current_device_id_.c_str());
  return current_device_id_.c_str();
}

void MacSpeakerSink::renderCycle(AudioFrame* frame, platform::audio::AudioBufferList* ioData, int32_t sampleRate) {
  frame->data_ = pcm_buffer_;
  // An empty pull leaves length_ at 0; offering that as the next capacity
  // would silence the speaker for good.
  frame->length_ = kPcmBufferBytes;
  bool pulled = false;
  get_audio_data_callback_.Read([&](const AudioPullCallback* pull) {
    if (pull == nullptr) return;
    (*pull)(frame);
    pulled = true;
  });
  if (!pulled) {
    MERVO_LOG_ERROR("MacSpeakerSink get audio data callback is nil");
    frame->length_ = 0;
  }
  if (sampleRate != kSampleRate) {
    MERVO_LOG_INFO("MacSpeakerSink Player should not be here, sampleRate = %d", sampleRate);
    return;
  }
  const int32_t bytes = std::clamp(frame->length_, 0, kPcmBufferBytes);
  const int32_t samples = bytes / 2;
  const auto* in = reinterpret_cast<const int16_t*>(pcm_buffer_);
  auto* out = reinterpret_cast<float*>(float_buffer_);
  for (int32_t i = 0; i < samples; ++i) out[i] = static_cast<float>(in[i] / 32767.0);
  const uint32_t floatBytes = static_cast<uint32_t>(samples) * sizeof(float);
  if (floatBytes == 0 || ioData == nullptr || ioData->mNumberBuffers == 0) return;
  auto& first = ioData->mBuffers[0];
  if (first.mData != nullptr && first.mDataByteSize >= floatBytes) std::memcpy(first.mData, float_buffer_, floatBytes);
}

}  // namespace mervo
