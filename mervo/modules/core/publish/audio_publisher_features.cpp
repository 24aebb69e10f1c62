#include "mervo/modules/core/publish/audio_publisher.h"

#include "mervo/common/foundation/base/timestamp.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_consumer/audio_consumer.h"
#include "mervo/modules/media_source/pre_processed_audio_source.h"

#include <utility>

namespace mervo {

namespace {

// A pull this long eats most of its 10 ms period.
constexpr int64_t kSlowPullMs = 9;

constexpr const char* kFrameThreadPrefix = "mtid";

long long logId(int64_t id) { return static_cast<long long>(id); }

}  // namespace

AudioFrameCallback AudioPublisher::callbackThrough(const std::shared_ptr<FrameGate>& gate) {
  return FrameGate::callbackThrough(gate);
}

AudioFrameCallback AudioPublisher::inputFrameCallback() {
  std::lock_guard<std::mutex> lock(frameGateMutex_);
  // A consumer given at construction gets its gate at the first media start;
  // after releaseConsumers the closed gate stays, so nothing reopens.
  if (!inputGate_)
    inputGate_ = std::make_shared<FrameGate>([this](const AudioFrame* frame) { onAudioDataInput(frame); });
  return callbackThrough(inputGate_);
}

AudioFrameCallback AudioPublisher::musicFrameCallback() {
  std::lock_guard<std::mutex> lock(frameGateMutex_);
  if (!musicGate_)
    musicGate_ = std::make_shared<FrameGate>([this](const AudioFrame* frame) { onMusicDataInput(frame); });
  return callbackThrough(musicGate_);
}

void AudioPublisher::releaseConsumers() {
  std::shared_ptr<FrameGate> inputGate;
  std::shared_ptr<FrameGate> musicGate;
  {
    std::lock_guard<std::mutex> lock(frameGateMutex_);
    inputGate = inputGate_;
    musicGate = musicGate_;
  }
  if (inputGate) inputGate->close();
  if (musicGate) musicGate->close();
  if (inputConsumer_) inputConsumer_->SetCallback({});
  inputConsumer_.reset();
  if (musicConsumer_) musicConsumer_->SetCallback({});
  musicConsumer_.reset();
}

void AudioPublisher::mute(bool mute) {
  MERVO_LOG_INFO(" AudioPublisher::mute %d", mute ? 1 : 0);
  if (mute == mute_.load()) return;
  mute_.store(mute);

  // The service hears of it first, whatever the state.
  if (mute) {
    sendControlCommand(crovik::ControlCommandType::kMute, crovik::ControlCommandMuteAudioParams{});
  } else {
    sendControlCommand(crovik::ControlCommandType::kUnmute, crovik::ControlCommandUnmuteAudioParams{});
  }

  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->setSendMute(mute);
}

void AudioPublisher::updateAudioConsumer(std::shared_ptr<AudioConsumer> consumer) {
  if (!consumer) {
    MERVO_LOG_WARN("room: %s publish[%lld] %s change audio consumer failed(consumer is empty)!!!", roomId_.c_str(),
                   logId(publishId_), streamId_.c_str());
    return;
  }
  auto gate = std::make_shared<FrameGate>([this](const AudioFrame* frame) { onAudioDataInput(frame); });
  std::shared_ptr<FrameGate> previous;
  {
    std::lock_guard<std::mutex> lock(frameGateMutex_);
    previous = std::exchange(inputGate_, gate);
  }
  // Once closed, a frame the old consumer is still delivering has arrived
  // and no later one can.
  if (previous) previous->close();
  if (inputConsumer_) inputConsumer_->SetCallback({});
  inputConsumer_ = std::move(consumer);
  inputConsumer_->SetCallback(callbackThrough(gate));
  MERVO_LOG_INFO("room: %s publish[%lld] %s  audio consumer changed!!!", roomId_.c_str(), logId(publishId_),
                 streamId_.c_str());
}

void AudioPublisher::onAudioDataInput(const AudioFrame* frame) {
  if (!frame) return;
  xlogRegisterThread(kFrameThreadPrefix);
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (!audioStream_) return;
  switch (sourceType_) {
    case AudioSourceType::kMic:
      counters_[kMicBytes].fetch_add(frame->length_);
      counters_[kMicFrames].fetch_add(1);
      audioStream_->inputAudioData(*frame);
      break;
    case AudioSourceType::kScreen:
      counters_[kScreenBytes].fetch_add(frame->length_);
      counters_[kScreenFrames].fetch_add(1);
      audioStream_->inputAuxiliaryAudioData(*frame);
      break;
    default:
      MERVO_LOG_ERROR("not support source type in onAudioDataInput");
      break;
  }
}

void AudioPublisher::enableAudioProcessedFrameAcquisition(bool enable) {
  MERVO_LOG_INFO(" AudioPublisher::enableAudioProcessedFrameAcquisition %d", enable ? 1 : 0);
  std::lock_guard<std::mutex> lock(processedFrameMutex_);
  // Before Published only the count moves: the stream set-up starts the
  // acquisition when it is wanted.
  const bool published = state() == StreamPublisherState::Published;
  if (enable) {
    const int32_t before = processedFrameUseCount_++;
    processedFrameWanted_ = true;
    if (!published || before != 0) return;
    {
      std::lock_guard<std::mutex> streamLock(streamMutex_);
      if (audioStream_) audioStream_->setLocalRecordStatus(true);
    }
    if (!preProcessedSource_) acquirePreProcessedSourceLocked();
    if (preProcessedSource_) startPreProcessedSourceLocked();
    return;
  }
  if (processedFrameUseCount_ == 0) return;
  --processedFrameUseCount_;
  processedFrameWanted_ = processedFrameUseCount_ > 0;
  if (!published || processedFrameUseCount_ > 0) return;
  releasePreProcessedSourceLocked();
  std::lock_guard<std::mutex> streamLock(streamMutex_);
  if (audioStream_) audioStream_->setLocalRecordStatus(false);
}

void AudioPublisher::onProcessedFrameRequest(AudioFrame* frame, uint32_t* moreData) {
  if (!frame) return;
  xlogRegisterThread(kFrameThreadPrefix);
  // An elapsed time: the steady clock, not the wall clock.
  const int64_t startMs = Timestamp::monotonicNow();
  bool filled = false;
  {
    int32_t more = moreData ? static_cast<int32_t>(*moreData) : 0;
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (audioStream_) filled = audioStream_->getLocalRecordData(frame, &more);
    if (filled && moreData) *moreData = more > 0 ? static_cast<uint32_t>(more) : 0;
  }
  if (!filled) frame->length_ = 0;
  const int64_t elapsedMs = Timestamp::monotonicNow() - startMs;
  if (elapsedMs >= kSlowPullMs) {
    MERVO_LOG_WARN("webrtc_audio_channel getAudioProcessedFrame use %lld ms", static_cast<long long>(elapsedMs));
  }
}

void AudioPublisher::mixSubAudio(SubAudioSource kind, std::shared_ptr<AudioConsumer> consumer) {
  MERVO_LOG_INFO("room: %s mix sub audio into audio[%lld]: %s", roomId_.c_str(), logId(publishId_),
                 streamId_.c_str());
  switch (kind) {
    case SubAudioSource::kMusic: {
      if (musicConsumer_) {
        MERVO_LOG_WARN("music_consumer_ is already exsit,add failed");
        return;
      }
      musicConsumer_ = std::move(consumer);
      if (musicConsumer_) {
        auto gate = std::make_shared<FrameGate>([this](const AudioFrame* frame) { onMusicDataInput(frame); });
        std::shared_ptr<FrameGate> previous;
        {
          std::lock_guard<std::mutex> lock(frameGateMutex_);
          previous = std::exchange(musicGate_, gate);
        }
        if (previous) previous->close();
        musicConsumer_->SetCallback(callbackThrough(gate));
      }
      MERVO_LOG_INFO("room(%s) update add music_consumer_ finished!", roomId_.c_str());
      return;
    }
    case SubAudioSource::kScreenAudio:
      MERVO_LOG_INFO("room(%s) mix screen audio not support!", roomId_.c_str());
      return;
  }
  MERVO_LOG_ERROR("room(%s) unknown sub audio source type:%d", roomId_.c_str(), static_cast<int>(kind));
}

void AudioPublisher::unmixSubAudio(SubAudioSource kind) {
  switch (kind) {
    case SubAudioSource::kMusic: {
      if (!musicConsumer_) {
        MERVO_LOG_WARN("can not found input music consumer,remove failed!");
        return;
      }
      std::shared_ptr<FrameGate> gate;
      {
        std::lock_guard<std::mutex> lock(frameGateMutex_);
        gate = musicGate_;
      }
      if (gate) gate->close();
      musicConsumer_->SetCallback({});
      musicConsumer_.reset();
      MERVO_LOG_INFO("room(%s) update remove one music audio finished!", roomId_.c_str());
      return;
    }
    case SubAudioSource::kScreenAudio:
      MERVO_LOG_INFO("room(%s) unmix screen audio not support!", roomId_.c_str());
      return;
  }
  MERVO_LOG_ERROR("room(%s) unknown sub audio source type:%d", roomId_.c_str(), static_cast<int>(kind));
}

void AudioPublisher::onMusicDataInput(const AudioFrame* frame) {
  if (!frame) return;
  xlogRegisterThread(kFrameThreadPrefix);
  {
    std::lock_guard<std::mutex> lock(streamMutex_);
    if (audioStream_) audioStream_->inputMusicAudioData(*frame);
  }
  // Counted even when there is no stream to mix it into.
  counters_[kMusicBytes].fetch_add(frame->length_);
  counters_[kMusicFrames].fetch_add(1);
}

void AudioPublisher::changeApmConfig(const AudioProcessConfig& config) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  MERVO_LOG_INFO(
      "changeApmConfig for audio[%lld] in room: %s, AEC: %d, AGC: %d, ANS: %d, AIANS: %d, AIAECANS: %d, model path: "
      "%s",
      logId(publishId_), roomId_.c_str(), config.aec, config.agc, config.ans, config.aiAns, config.aiAecAns,
      config.modelPath.c_str());
  // What a later send channel is made with.
  audioProcessConfig_ = config;
  if (audioStream_) audioStream_->configAudioProcess(config);
}

void AudioPublisher::setChannelInputVolumeScaling(float scaling) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->setChannelInputVolumeScaling(scaling);
}

void AudioPublisher::getChannelInputVolumeScaling(float* scaling) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->getChannelInputVolumeScaling(scaling);
}

void AudioPublisher::setChannelAuxiliaryMixVolumeRatio(float ratio) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->setChannelAuxiliaryMixVolumeRatio(ratio);
}

void AudioPublisher::setChannelAuxiliaryInputVolumeScaling(float scaling) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->setChannelAuxiliaryInputVolumeScaling(scaling);
}

void AudioPublisher::setMixedOutputVolumeScaling(float scaling) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->setMixedOutputVolumeScaling(scaling);
}

void AudioPublisher::getSpeechInputLevel(uint32_t* level) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->getSpeechInputLevel(level);
}

void AudioPublisher::getSendQosStatistics(StreamStatistics* statistics) {
  std::lock_guard<std::mutex> lock(streamMutex_);
  if (audioStream_) audioStream_->getSendQosStatistics(statistics);
}

}  // namespace mervo
