#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"

#include "mervo/common/foundation/log/xlog.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

#include <chrono>
#include <cstring>

namespace mervo {

namespace {

// The sink whose application callback the calling thread is running, if any.
thread_local const NqRTCAudioFrameCallbackSink* tlsInCallbackOf = nullptr;

class SteadyPullClock final : public AudioPullClock {
 public:
  int64_t nowMs() override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  void sleepMs(int64_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

MERVOAudioFrame recordOf(const AudioFrame& frame, const uint8_t* data, uint32_t length) {
  MERVOAudioFrame record;
  record.audio_format = frame.format_ == 1 ? 1 : 0;
  record.data = data;
  record.length = length;
  record.sample_rate = static_cast<uint32_t>(frame.sample_rate_);
  record.channel = static_cast<uint32_t>(frame.channels_);
  record.timestamp = frame.timestamp_;
  return record;
}

// Bytes of 10 ms in whole frames of 16-bit samples. 10 ms of 22050 Hz is
// 220.5 frames: half a frame would split a sample or swap the channels of
// every later piece.
uint32_t tenMsBytes(uint32_t rate, uint32_t channels) { return rate / 100 * channels * 2; }

std::shared_ptr<GetRemoteUserAudioDataModel> newModel() { return std::make_shared<GetRemoteUserAudioDataModel>(); }

}  // namespace

std::shared_ptr<AudioPullClock> AudioPullClock::steady() { return std::make_shared<SteadyPullClock>(); }

GetRemoteUserAudioDataModel::~GetRemoteUserAudioDataModel() {
  if (running.load()) {
    running.store(0);
    if (getDataThread && getDataThread->joinable()) {
      MERVO_LOG_INFO("~GetRemoteUserAudioDataModel()  start join,user:%s,type:%d", userId.c_str(), audioType);
      if (getDataThread->get_id() != std::this_thread::get_id()) getDataThread->join();
      MERVO_LOG_INFO("~GetRemoteUserAudioDataModel()  end join,user:%s,type:%d", userId.c_str(), audioType);
    }
  }
  // A worker that ended on its own is still joinable.
  if (getDataThread && getDataThread->joinable()) {
    if (getDataThread->get_id() != std::this_thread::get_id()) {
      getDataThread->join();
    } else {
      getDataThread->detach();
    }
  }
  getDataThread.reset();
  if (resampler) ime::IMediaEngine::GetInstance()->DeleteResampler(resampler);
  resampler = nullptr;
}

// Marks the calling thread as inside this sink's application callback.
class NqRTCAudioFrameCallbackSink::CallbackScope {
 public:
  explicit CallbackScope(const NqRTCAudioFrameCallbackSink* sink) : saved_(tlsInCallbackOf) { tlsInCallbackOf = sink; }
  ~CallbackScope() { tlsInCallbackOf = saved_; }
  CallbackScope(const CallbackScope&) = delete;
  CallbackScope& operator=(const CallbackScope&) = delete;

 private:
  const NqRTCAudioFrameCallbackSink* saved_;
};

struct NqRTCAudioFrameCallbackSink::LocalKind {
  const char* name;
  std::shared_ptr<GetRemoteUserAudioDataModel> NqRTCAudioFrameCallbackSink::*model;
  AudioFrameCallbackRecord NqRTCAudioFrameCallbackSink::*record;
  SampleBuffer NqRTCAudioFrameCallbackSink::*buffer;
  Chunk NqRTCAudioFrameCallbackSink::*chunk;
  void (NqRTCAudioFrameCallback::*originCall)(MERVOAudioFrame*);  // null: per-kind callback only
  int32_t playType;
};

namespace {
using Sink = NqRTCAudioFrameCallbackSink;
}  // namespace

NqRTCAudioFrameCallbackSink::NqRTCAudioFrameCallbackSink()
    : mixModel_(newModel()),
      micModel_(newModel()),
      preProcessedMicModel_(newModel()),
      screenModel_(newModel()),
      preProcessedScreenModel_(newModel()),
      pullClock_(AudioPullClock::steady()) {
  MERVO_LOG_INFO("mervo_sdk: Create NqRTCAudioFrameCallbackSink Instance");
}

NqRTCAudioFrameCallbackSink::NqRTCAudioFrameCallbackSink(NqRTCAudioFrameCallback* originCallback)
    : callbackTypes_(ORIGIN_AUDIOFRAME_CALLBACK),
      originCallback_(originCallback),
      mixModel_(newModel()),
      micModel_(newModel()),
      preProcessedMicModel_(newModel()),
      screenModel_(newModel()),
      preProcessedScreenModel_(newModel()),
      pullClock_(AudioPullClock::steady()) {
  MERVO_LOG_INFO("mervo_sdk: Create NqRTCAudioFrameCallbackSink Instance ORIGIN_AUDIOFRAME_CALLBACK");
}

NqRTCAudioFrameCallbackSink::~NqRTCAudioFrameCallbackSink() {
  Stop(ORIGIN_AUDIOFRAME_CALLBACK, 0, std::string());
  {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    auto halt = [](GetRemoteUserAudioDataModel& model) {
      model.running.store(0);
      if (model.getDataThread && model.getDataThread->joinable() &&
          model.getDataThread->get_id() != std::this_thread::get_id()) {
        model.getDataThread->join();
      }
    };
    halt(*mixModel_);
    for (auto& entry : remoteModels_) {
      for (auto& model : entry.second) halt(*model);
    }
    mixModel_->getData = nullptr;
    for (auto& entry : remoteModels_) {
      for (auto& model : entry.second) model->getData = nullptr;
    }
    remoteModels_.clear();
    originCallback_ = nullptr;
    micChunk_ = Chunk();
    screenChunk_ = Chunk();
    preProcessedMicChunk_ = Chunk();
    preProcessedScreenChunk_ = Chunk();
  }
  MERVO_LOG_INFO("mervo_sdk: Destroy NqRTCAudioFrameCallbackSink Instance");
}

bool NqRTCAudioFrameCallbackSink::refuseReentry(const char* operation) const {
  if (tlsInCallbackOf != this) return false;
  MERVO_LOG_ERROR("NqRTCAudioFrameCallbackSink::%s called from inside its own callback, refused", operation);
  return true;
}

bool NqRTCAudioFrameCallbackSink::callingFromCallback() { return tlsInCallbackOf != nullptr; }

Status NqRTCAudioFrameCallbackSink::Start() { return Start(ORIGIN_AUDIOFRAME_CALLBACK, std::string()); }

Status NqRTCAudioFrameCallbackSink::Pause() {
  return Status(kNotSupportedCode, "NqRTCAudioFrameCallbackSink not support Pause");
}

Status NqRTCAudioFrameCallbackSink::Resume() {
  return Status(kNotSupportedCode, "NqRTCAudioFrameCallbackSink not support Resume");
}

Status NqRTCAudioFrameCallbackSink::Stop() { return Stop(ORIGIN_AUDIOFRAME_CALLBACK, 0, std::string()); }

void NqRTCAudioFrameCallbackSink::setPullClock(std::shared_ptr<AudioPullClock> clock) {
  std::lock_guard<std::mutex> lock(sinkMutex_);
  pullClock_ = clock ? std::move(clock) : AudioPullClock::steady();
}

Status NqRTCAudioFrameCallbackSink::Start(uint32_t type, const std::string& userId) {
  if (refuseReentry("Start")) return Status(kNotSupportedCode, "NqRTCAudioFrameCallbackSink::Start error");
  std::lock_guard<std::recursive_mutex> stateLock(state_mutex_);
  if (!changeState(MediaState::Starting)) {
    if (getState() == MediaState::Started) {
      MERVO_LOG_INFO("AudioFrameCallbackSink has started, ignore this operation");
      return Status();
    }
    return Status(kStateErrorCode, "NqRTCAudioFrameCallbackSink::Start error");
  }
  MERVO_LOG_INFO("NqRTCAudioFrameCallbackSink::Start type: %d, userid: %s", static_cast<int>(type), userId.c_str());
  {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    switch (type) {
      case ORIGIN_AUDIOFRAME_CALLBACK:
        micModel_->running.store(1);
        screenModel_->running.store(1);
        startMixWorkerLocked();
        startRemoteWorkersLocked(userId);
        break;
      case LOCAL_MIC_AUDIOFRAME_CALLBACK:
        micModel_->running.store(1);
        break;
      case REMOTE_MIX_AUDIOFRAME_CALLBACK:
        startMixWorkerLocked();
        break;
      case REMOTE_USER_AUDIOFRAME_CALLBACK:
        startRemoteWorkersLocked(userId);
        break;
      case LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK:
        preProcessedMicModel_->running.store(1);
        break;
      case LOCAL_SCREEN_AUDIOFRAME_CALLBACK:
        screenModel_->running.store(1);
        break;
      case LOCAL_PREPROCESSED_SCREEN_AUDIOFRAME_CALLBACK:
        preProcessedScreenModel_->running.store(1);
        break;
      default:
        break;
    }
  }
  changeState(MediaState::Started);
  return Status();
}

Status NqRTCAudioFrameCallbackSink::Stop(uint32_t type, int32_t audioType, const std::string& userId) {
  if (refuseReentry("Stop")) return Status(kNotSupportedCode, "NqRTCAudioFrameCallbackSink::Stop error");
  std::lock_guard<std::recursive_mutex> stateLock(state_mutex_);
  if (!changeState(MediaState::Stopping)) {
    if (getState() == MediaState::Stopped) {
      MERVO_LOG_INFO("AudioFrameCallbackSink has stopped, ignore this operation");
      return Status();
    }
    return Status(kStateErrorCode, "NqRTCAudioFrameCallbackSink::Stop error");
  }
  MERVO_LOG_INFO("NqRTCAudioFrameCallbackSink::Stop type: %d, userid: %s", static_cast<int>(type), userId.c_str());
  {
    std::lock_guard<std::mutex> lock(sinkMutex_);
    if (type == ORIGIN_AUDIOFRAME_CALLBACK || type == LOCAL_MIC_AUDIOFRAME_CALLBACK) {
      micModel_->running.store(0);
      micBuffer_.Reset();
    }
    if (type == ORIGIN_AUDIOFRAME_CALLBACK || type == REMOTE_MIX_AUDIOFRAME_CALLBACK) stopWorker(*mixModel_);
    // The combined kind stops every stream of the user(s), whatever the audio
    // type: it is stopped with type 0, which no stream carries.
    if (type == ORIGIN_AUDIOFRAME_CALLBACK) stopRemoteWorkersLocked(userId, audioType, true);
    if (type == REMOTE_USER_AUDIOFRAME_CALLBACK) stopRemoteWorkersLocked(userId, audioType, false);
    if (type == LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK) {
      preProcessedMicModel_->running.store(0);
      preProcessedMicBuffer_.Reset();
    } else if (type == LOCAL_SCREEN_AUDIOFRAME_CALLBACK || type == ORIGIN_AUDIOFRAME_CALLBACK) {
      // The combined kind switched the screen audio on with the microphone;
      // it switches both off.
      screenModel_->running.store(0);
      screenBuffer_.Reset();
    } else if (type == LOCAL_PREPROCESSED_SCREEN_AUDIOFRAME_CALLBACK) {
      preProcessedScreenModel_->running.store(0);
      preProcessedScreenBuffer_.Reset();
    }
  }
  changeState(MediaState::Stopped);
  return Status();
}

// ---- local kinds ----

void NqRTCAudioFrameCallbackSink::setLocalCallback(const char* name, uint32_t bit, AudioFrameCallbackRecord& record,
                                                   NqRTCAudioFramePlayCallback* callback,
                                                   const MERVOAudioFrameParam& param) {
  if (refuseReentry(name)) return;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  if (callback) {
    callbackTypes_.fetch_or(bit);
  } else {
    callbackTypes_.fetch_and(~bit);
  }
  MERVO_LOG_INFO("%s", name);
  record.callback = callback;
  record.setParam(param);
}

void NqRTCAudioFrameCallbackSink::SetLocalAudioFrameDataPushDataCbOfMicAudio(NqRTCAudioFramePlayCallback* callback,
                                                                             const MERVOAudioFrameParam& param) {
  setLocalCallback("SetLocalAudioFrameDataPushDataCbOfMicAudio", LOCAL_MIC_AUDIOFRAME_CALLBACK, micCallback_, callback,
                   param);
}

void NqRTCAudioFrameCallbackSink::SetLocalAudioFrameDataPushDataCbOfScreenAudio(
    NqRTCAudioFramePlayCallback* callback, const MERVOAudioFrameParam& param) {
  setLocalCallback("SetLocalAudioFrameDataPushDataCbOfScreenAudio", LOCAL_SCREEN_AUDIOFRAME_CALLBACK, screenCallback_,
                   callback, param);
}

void NqRTCAudioFrameCallbackSink::SetLocalPreProcessedAudioFrameDataPushDataCbOfMicAudio(
    NqRTCAudioFramePlayCallback* callback, const MERVOAudioFrameParam& param) {
  setLocalCallback("SetLocalPreProcessedAudioFrameDataPushDataCbOfMicAudio", LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK,
                   preProcessedMicCallback_, callback, param);
}

void NqRTCAudioFrameCallbackSink::SetLocalPreProcessedAudioFrameDataPushDataCbOfScreenAudio(
    NqRTCAudioFramePlayCallback* callback, const MERVOAudioFrameParam& param) {
  setLocalCallback("SetLocalPreProcessedAudioFrameDataPushDataCbOfScreenAudio",
                   LOCAL_PREPROCESSED_SCREEN_AUDIOFRAME_CALLBACK, preProcessedScreenCallback_, callback, param);
}

void NqRTCAudioFrameCallbackSink::PushMediaDataOfMicAudio(const AudioFrame* frame) {
  static const LocalKind kind{"PushMediaDataOfMicAudio",      &Sink::micModel_, &Sink::micCallback_, &Sink::micBuffer_,
                              &Sink::micChunk_, &NqRTCAudioFrameCallback::onLocalAudioFrame, kMERVOAudioFrameMicrophone};
  pushLocal(kind, frame);
}

void NqRTCAudioFrameCallbackSink::PushMediaDataOfScreenAudio(const AudioFrame* frame) {
  static const LocalKind kind{"PushMediaDataOfScreenAudio",
                              &Sink::screenModel_,
                              &Sink::screenCallback_,
                              &Sink::screenBuffer_,
                              &Sink::screenChunk_,
                              &NqRTCAudioFrameCallback::onLocalScreenAudioFrame,
                              kMERVOAudioFrameScreen};
  pushLocal(kind, frame);
}

void NqRTCAudioFrameCallbackSink::PreProcessedPushMediaDataOfMicAudio(const AudioFrame* frame) {
  static const LocalKind kind{"PreProcessedPushMediaDataOfMicAudio",
                              &Sink::preProcessedMicModel_,
                              &Sink::preProcessedMicCallback_,
                              &Sink::preProcessedMicBuffer_,
                              &Sink::preProcessedMicChunk_,
                              nullptr,
                              kMERVOAudioFramePreProcessedMic};
  pushLocal(kind, frame);
}

void NqRTCAudioFrameCallbackSink::PreProcessedPushMediaDataOfScreenAudio(const AudioFrame* frame) {
  static const LocalKind kind{"PreProcessedPushMediaDataOfScreenAudio",
                              &Sink::preProcessedScreenModel_,
                              &Sink::preProcessedScreenCallback_,
                              &Sink::preProcessedScreenBuffer_,
                              &Sink::preProcessedScreenChunk_,
                              nullptr,
                              kMERVOAudioFramePreProcessedScreen};
  pushLocal(kind, frame);
}

void NqRTCAudioFrameCallbackSink::pushLocal(const LocalKind& kind, const AudioFrame* frame) {
  if (!frame || refuseReentry(kind.name)) return;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  GetRemoteUserAudioDataModel& model = *(this->*kind.model);
  AudioFrameCallbackRecord& record = this->*kind.record;
  const bool origin = kind.originCall && originCallback_;
  if (model.running.load() != 1 || !(origin || record.callback)) return;
  if (frame->sample_rate_ <= 0 || frame->channels_ <= 0) return;
  const auto chunkSize = static_cast<int32_t>(
      tenMsBytes(static_cast<uint32_t>(frame->sample_rate_), static_cast<uint32_t>(frame->channels_)));
  if (chunkSize <= 0) return;
  Chunk& chunk = this->*kind.chunk;
  if (chunkSize != chunk.size) {
    MERVO_LOG_INFO("%s local audio buffer size changed, current: %d, new: %d", kind.name, chunk.size, chunkSize);
    chunk.data.reset(new uint8_t[static_cast<size_t>(chunkSize)]);
    chunk.size = chunkSize;
  } else if (!chunk.data) {
    chunk.data.reset(new uint8_t[static_cast<size_t>(chunkSize)]);
  }
  SampleBuffer& buffer = this->*kind.buffer;
  if (frame->data_ && frame->length_ > 0) buffer.Write(frame->data_, static_cast<uint32_t>(frame->length_));
  const auto size = static_cast<uint32_t>(chunkSize);
  while (buffer.BufferedBytes() >= size && buffer.Read(chunk.data.get(), size)) {
    MERVOAudioFrame out = recordOf(*frame, chunk.data.get(), size);
    CallbackScope scope(this);
    if (origin) {
      (originCallback_->*kind.originCall)(&out);
    } else {
      InitializeIfNeeded(&out, record, &model);
      record.callback->onAudioFrame(kind.playType, &out, nullptr);
    }
  }
}

bool NqRTCAudioFrameCallbackSink::IsCallbackTypeCompatible(uint32_t type) {
  if (refuseReentry("IsCallbackTypeCompatible")) return false;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  const uint32_t mask = callbackTypes_.load();
  if (mask == 0) return true;
  return (mask == ORIGIN_AUDIOFRAME_CALLBACK) == (type == ORIGIN_AUDIOFRAME_CALLBACK);
}

void NqRTCAudioFrameCallbackSink::InitializeIfNeeded(MERVOAudioFrame* frame, const AudioFrameCallbackRecord& record,
                                                     GetRemoteUserAudioDataModel* model) {
  uint32_t rate = frame->sample_rate;
  const uint32_t channels = frame->channel;
  const uint8_t* data = frame->data;
  uint32_t length = frame->length;
  const auto wantedRate = static_cast<uint32_t>(record.sample_rate);
  const auto wantedChannels = static_cast<uint32_t>(record.channel);
  // Both steps work on exactly 10 ms: a shorter record would be read and
  // written past its end.
  if ((rate != wantedRate || channels != wantedChannels) && (!data || length < tenMsBytes(rate, channels))) return;
  if (rate != wantedRate) {
    if (!model->resampler) model->resampler = ime::IMediaEngine::GetInstance()->CreateResampler();
    if (!model->resampler) return;
    if (model->srcSampleRate != rate || model->dstSampleRate != wantedRate || model->channels != channels) {
      model->srcSampleRate = rate;
      model->dstSampleRate = wantedRate;
      model->channels = channels;
      model->resampler->InitializeIfNeeded(static_cast<int32_t>(rate), static_cast<int32_t>(wantedRate), channels);
      MERVO_LOG_INFO("InitializeIfNeeded, src sample rate: %u, dest sample rate: %u, channel: %u", rate, wantedRate,
                     channels);
    }
    const uint32_t size = channels * wantedRate / 50;
    if (model->resampleBuffer.size() != size) {
      model->resampleBuffer.assign(size, 0);
      MERVO_LOG_INFO("redample buffer resize: %d", static_cast<int>(size));
    }
    const size_t wantedSamples = channels * wantedRate / 100;
    const int32_t written =
        model->resampler->Resample(reinterpret_cast<const int16_t*>(data), channels * rate / 100,
                                   reinterpret_cast<int16_t*>(model->resampleBuffer.data()), wantedSamples);
    if (written < 0 || static_cast<size_t>(written) != wantedSamples) {
      MERVO_LOG_ERROR("resample error!");
      return;
    }
    rate = wantedRate;
    data = model->resampleBuffer.data();
    length = size;
  }
  uint32_t outChannels = channels;
  if (channels != wantedChannels) {
    const uint32_t frames = rate / 100;
    if (channels == 1 && wantedChannels == 2) {
      length *= 2;
      if (model->channelBuffer.size() != length) {
        model->channelBuffer.resize(length);
        MERVO_LOG_INFO("mono to stereo, resize channel buffer, size: %d", static_cast<int>(length));
      }
      if (rate >= 100 && data && !model->channelBuffer.empty()) {
        const auto* in = reinterpret_cast<const int16_t*>(data);
        auto* out = reinterpret_cast<int16_t*>(model->channelBuffer.data());
        for (uint32_t i = frames; i-- > 0;) {
          out[2 * i] = in[i];
          out[2 * i + 1] = in[i];
        }
      }
    } else if (channels == 2 && wantedChannels == 1) {
      length /= 2;
      if (model->channelBuffer.size() != length) {
        model->channelBuffer.resize(length);
        MERVO_LOG_INFO("stereo to mono, resize channel buffer, size: %d", static_cast<int>(length));
      }
      if (rate >= 100 && data && !model->channelBuffer.empty()) {
        const auto* in = reinterpret_cast<const int16_t*>(data);
        auto* out = reinterpret_cast<int16_t*>(model->channelBuffer.data());
        for (uint32_t i = 0; i < frames; ++i) {
          const int32_t sum = static_cast<int32_t>(in[2 * i]) + static_cast<int32_t>(in[2 * i + 1]);
          out[i] = static_cast<int16_t>(sum >> 1);
        }
      }
    } else {
      return;
    }
    data = model->channelBuffer.data();
    outChannels = wantedChannels;
  }
  frame->data = data;
  frame->length = length;
  frame->sample_rate = rate;
  frame->channel = outChannels;
}

// ---- remote delivery ----

void NqRTCAudioFrameCallbackSink::stopWorker(GetRemoteUserAudioDataModel& model) {
  model.running.store(0);
  if (!model.getDataThread) {
    MERVO_LOG_ERROR("get data thread is null.");
    return;
  }
  if (model.getDataThread->joinable() && model.getDataThread->get_id() != std::this_thread::get_id()) {
    model.getDataThread->join();
  }
}

void NqRTCAudioFrameCallbackSink::startWorkerLocked(const std::shared_ptr<GetRemoteUserAudioDataModel>& model) {
  // A worker that ended on its own (no buffer) is still joinable.
  if (model->getDataThread && model->getDataThread->joinable()) model->getDataThread->join();
  model->running.store(1);
  model->getDataThread =
      std::make_unique<std::thread>(&NqRTCAudioFrameCallbackSink::Work, this, model, pullClock_);
}

void NqRTCAudioFrameCallbackSink::startMixWorkerLocked() {
  if (mixModel_->running.load() == 0 && mixModel_->getData) startWorkerLocked(mixModel_);
}

void NqRTCAudioFrameCallbackSink::startRemoteWorkersLocked(const std::string& userId) {
  const bool every = userId.empty() || userId == "all";
  const uint32_t mask = callbackTypes_.load();
  const bool combined = (mask & ORIGIN_AUDIOFRAME_CALLBACK) && !(mask & REMOTE_USER_AUDIOFRAME_CALLBACK);
  for (auto& entry : remoteModels_) {
    if (!every && entry.first != userId) continue;
    for (auto& model : entry.second) {
      if (model->running.load() != 0 || !model->getData) continue;
      // A stopped model still holds the record it stopped with; the
      // application may have removed or replaced that callback since.
      if (!combined) {
        AudioFrameCallbackRecord current;
        if (!(mask & REMOTE_USER_AUDIOFRAME_CALLBACK) ||
            !resolveRemoteRecordLocked(entry.first, model->audioType, &current, false)) {
          continue;
        }
        model->callbackRecord = current;
      }
      startWorkerLocked(model);
    }
  }
}

void NqRTCAudioFrameCallbackSink::stopRemoteWorkersLocked(const std::string& userId, int32_t audioType,
                                                          bool anyType) {
  const bool every = userId.empty() || userId == "all";
  for (auto& entry : remoteModels_) {
    if (!every && entry.first != userId) continue;
    for (auto& model : entry.second) {
      if (model->running.load() == 1 && (anyType || model->audioType == audioType)) stopWorker(*model);
    }
  }
}

void NqRTCAudioFrameCallbackSink::SetRemoteAudioFrameDataPushDataCb(const std::string& userId, int32_t audioType,
                                                                    NqRTCAudioFramePlayCallback* callback,
                                                                    const MERVOAudioFrameParam& param) {
  if (refuseReentry("SetRemoteAudioFrameDataPushDataCb")) return;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  callbackTypes_.fetch_or(REMOTE_USER_AUDIOFRAME_CALLBACK);
  MERVO_LOG_INFO(
      "SetRemoteAudioFrameDataPushDataCb user id: %s, type:%d, cb:%p, audio_format:%d,sample_rate:%d,channel:%d,"
      "bit_depth:%d",
      userId.c_str(), audioType, static_cast<void*>(callback), param.audio_format, param.sample_rate, param.channel,
      param.bit_depth);
  // A record of "all" serves every user, so for "all" every user's worker of
  // this type stops: the Stop before this call does nothing on a sink that
  // is not started.
  stopRemoteWorkersLocked(userId, audioType, false);
  if (userId == "all") {
    for (auto& entry : remoteCallbacks_) {
      for (auto& record : entry.second) {
        if (record.audioType != audioType) continue;
        record.callback = callback;
        record.setParam(param);
      }
    }
  }
  auto entry = remoteCallbacks_.find(userId);
  if (entry == remoteCallbacks_.end()) {
    AudioFrameCallbackRecord record;
    record.callback = callback;
    record.setParam(param);
    record.audioType = audioType;
    remoteCallbacks_[userId].push_back(record);
    MERVO_LOG_INFO("add new remote user:%s,type:%d,cb:%p", userId.c_str(), audioType, static_cast<void*>(callback));
  } else {
    auto& records = entry->second;
    auto found = records.begin();
    while (found != records.end() && found->audioType != audioType) ++found;
    if (found != records.end()) {
      if (!callback && userId == "all") {
        records.erase(found);
        MERVO_LOG_INFO("erase remote user:%s,type:%d", userId.c_str(), audioType);
      } else {
        found->callback = callback;
        found->setParam(param);
        MERVO_LOG_INFO("replace remote user:%s,type:%d,cb:%p", userId.c_str(), audioType,
                       static_cast<void*>(callback));
      }
    } else {
      AudioFrameCallbackRecord record;
      record.callback = callback;
      record.setParam(param);
      record.audioType = audioType;
      records.push_back(record);
      MERVO_LOG_INFO("add remote user:%s,type:%d,cb:%p", userId.c_str(), audioType, static_cast<void*>(callback));
    }
  }
  bool anyCallback = false;
  for (const auto& each : remoteCallbacks_) {
    for (const auto& record : each.second) anyCallback = anyCallback || record.callback != nullptr;
  }
  if (!anyCallback) callbackTypes_.fetch_and(~static_cast<uint32_t>(REMOTE_USER_AUDIOFRAME_CALLBACK));
}

bool NqRTCAudioFrameCallbackSink::resolveRemoteRecordLocked(const std::string& userId, int32_t audioType,
                                                            AudioFrameCallbackRecord* out, bool log) {
  AudioFrameCallbackRecord& resolved = *out;
  resolved = AudioFrameCallbackRecord();
  resolved.audioType = audioType;
  bool found = false;
  // Walks one list; false when a record of this type carries no callback.
  auto walk = [&](const std::vector<AudioFrameCallbackRecord>& records, const char* nullLine,
                  const char* takeLine, bool withUser) {
    for (const auto& record : records) {
      if (record.audioType != audioType) continue;
      if (!record.callback) {
        if (withUser) {
          if (log) MERVO_LOG_INFO(nullLine, userId.c_str(), audioType);
        } else {
          if (log) MERVO_LOG_INFO(nullLine, audioType);
        }
        return false;
      }
      if (withUser) {
        if (log) MERVO_LOG_INFO(takeLine, userId.c_str(), audioType);
      } else {
        if (log) MERVO_LOG_INFO(takeLine, audioType);
      }
      resolved = record;
      found = true;
    }
    return true;
  };
  auto own = remoteCallbacks_.find(userId);
  auto all = remoteCallbacks_.find("all");
  const bool hasOwn = own != remoteCallbacks_.end();
  const bool hasAll = all != remoteCallbacks_.end();
  if (hasOwn && !hasAll) {
    if (!walk(own->second, "userid:%s,type:%d,return", "userid:%s,type:%d,get callbck param", true)) return false;
  } else if (!hasOwn && hasAll) {
    if (!walk(all->second, "user all and type:%d,return", "user all and type:%d,get callbck param", false)) {
      return false;
    }
  } else if (hasOwn && hasAll) {
    if (!walk(all->second, "===user all and type:%d,return", "===user all and type:%d,get callbck param", false)) {
      return false;
    }
    if (!walk(own->second, "===userid:%s,type:%d,return", "===userid:%s,type:%d,get callbck param", true)) return false;
  } else {
    if (log) MERVO_LOG_INFO("invalid userid:%s,type:%d,return", userId.c_str(), audioType);
    return false;
  }
  if (!found) {
    if (log) MERVO_LOG_ERROR("can not get callback param of user:%s, type:%d", userId.c_str(), audioType);
    return false;
  }
  return true;
}

void NqRTCAudioFrameCallbackSink::SetRemoteUserAudioDataCb(const std::string& userId, int32_t audioType,
                                                           AudioPullCallback getData) {
  if (refuseReentry("SetRemoteUserAudioDataCb")) return;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  MERVO_LOG_INFO("NqRTCAudioFrameCallbackSink::SetRemoteUserAudioDataCb user id: %s,type:%d", userId.c_str(),
                 audioType);
  auto models = remoteModels_.find(userId);
  if (models != remoteModels_.end()) {
    for (auto& model : models->second) {
      if (model->running.load() == 1 && model->audioType == audioType) stopWorker(*model);
    }
  }
  auto modelOfType = [&](std::vector<std::shared_ptr<GetRemoteUserAudioDataModel>>& list) {
    for (auto& model : list) {
      if (model->audioType == audioType) return model;
    }
    return std::shared_ptr<GetRemoteUserAudioDataModel>();
  };
  const uint32_t mask = callbackTypes_.load();
  if ((mask & ORIGIN_AUDIOFRAME_CALLBACK) && !(mask & REMOTE_USER_AUDIOFRAME_CALLBACK)) {
    if (!originCallback_) return;
    auto entry = remoteModels_.find(userId);
    if (entry == remoteModels_.end()) {
      auto model = newModel();
      model->userId = userId;
      model->audioType = audioType;
      remoteModels_[userId].push_back(model);
      MERVO_LOG_INFO("add new user:%s,type:%d", userId.c_str(), audioType);
    } else if (modelOfType(entry->second)) {
      MERVO_LOG_INFO("replace user:%s,type:%d", userId.c_str(), audioType);
    } else {
      auto model = newModel();
      model->userId = userId;
      model->audioType = audioType;
      entry->second.push_back(model);
      MERVO_LOG_INFO("add user:%s,type:%d", userId.c_str(), audioType);
    }
  } else if (!(mask & REMOTE_USER_AUDIOFRAME_CALLBACK)) {
    return;
  } else {
    AudioFrameCallbackRecord resolved;
    if (!resolveRemoteRecordLocked(userId, audioType, &resolved, true)) return;
    resolved.audioType = audioType;
    auto entry = remoteModels_.find(userId);
    if (entry == remoteModels_.end()) {
      auto model = newModel();
      model->audioType = audioType;
      model->callbackRecord = resolved;
      remoteModels_[userId].push_back(model);
    } else if (auto model = modelOfType(entry->second)) {
      model->callbackRecord = resolved;
    } else {
      model = newModel();
      model->audioType = audioType;
      model->callbackRecord = resolved;
      entry->second.push_back(model);
    }
  }
  auto model = modelOfType(remoteModels_[userId]);
  model->userId = userId;
  model->getData = std::move(getData);
  startWorkerLocked(model);
}

void NqRTCAudioFrameCallbackSink::RemoveRemoteUserAudioDataCb(const std::string& userId, int32_t audioType) {
  if (refuseReentry("RemoveRemoteUserAudioDataCb")) return;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  auto entry = remoteModels_.find(userId);
  if (entry == remoteModels_.end()) return;
  auto& list = entry->second;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if ((*it)->audioType != audioType || (*it)->running.load() != 1) continue;
    stopWorker(**it);
    (*it)->getData = nullptr;
    list.erase(it);
    return;
  }
}

void NqRTCAudioFrameCallbackSink::SetMixAudioFrameDataPushDataCb(NqRTCAudioFramePlayCallback* callback,
                                                                 const MERVOAudioFrameParam& param) {
  if (refuseReentry("SetMixAudioFrameDataPushDataCb")) return;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  if (callback) {
    callbackTypes_.fetch_or(REMOTE_MIX_AUDIOFRAME_CALLBACK);
  } else {
    callbackTypes_.fetch_and(~static_cast<uint32_t>(REMOTE_MIX_AUDIOFRAME_CALLBACK));
  }
  MERVO_LOG_INFO("SetMixAudioFrameDataPushDataCb:%p", static_cast<void*>(callback));
  if (mixModel_->running.load() == 1) stopWorker(*mixModel_);
  mixCallback_.callback = callback;
  mixCallback_.setParam(param);
}

void NqRTCAudioFrameCallbackSink::SetRemoteMixAudioDataCb(AudioPullCallback getData) {
  if (refuseReentry("SetRemoteMixAudioDataCb")) return;
  MERVO_LOG_INFO("NqRTCAudioFrameCallbackSink::SetRemoteMixAudioDataCb");
  std::lock_guard<std::mutex> lock(sinkMutex_);
  if (mixModel_->running.load() == 1) stopWorker(*mixModel_);
  const uint32_t mask = callbackTypes_.load();
  if ((!(mask & ORIGIN_AUDIOFRAME_CALLBACK) || originCallback_) &&
      (!(mask & REMOTE_MIX_AUDIOFRAME_CALLBACK) || mixCallback_.callback) && getData) {
    mixModel_->userId = "mix";
    mixModel_->getData = std::move(getData);
    startWorkerLocked(mixModel_);
  }
}

std::shared_ptr<GetRemoteUserAudioDataModel> NqRTCAudioFrameCallbackSink::remoteModel(const std::string& userId,
                                                                                       int32_t audioType) {
  if (refuseReentry("remoteModel")) return nullptr;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  auto entry = remoteModels_.find(userId);
  if (entry == remoteModels_.end()) return nullptr;
  for (auto& model : entry->second) {
    if (model->audioType == audioType) return model;
  }
  return nullptr;
}

bool NqRTCAudioFrameCallbackSink::HasMixCallback() {
  if (refuseReentry("HasMixCallback")) return false;
  std::lock_guard<std::mutex> lock(sinkMutex_);
  const uint32_t mask = callbackTypes_.load();
  if (mask == ORIGIN_AUDIOFRAME_CALLBACK) return originCallback_ != nullptr;
  return (mask & REMOTE_MIX_AUDIOFRAME_CALLBACK) && mixCallback_.callback;
}

void NqRTCAudioFrameCallbackSink::Work(NqRTCAudioFrameCallbackSink* sink,
                                       std::shared_ptr<GetRemoteUserAudioDataModel> model,
                                       std::shared_ptr<AudioPullClock> clock) {
  MERVO_LOG_INFO("enter NqRTCAudioFrameCallbackSink::Work,user:%s,type:%d", model->userId.c_str(), model->audioType);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[kPullBufferBytes]);
  if (!buffer) {
    MERVO_LOG_INFO("malloc memory failed!");
    return;
  }
  int64_t t0 = 0;
  int64_t passes = 0;
  while (model->running.load() == 1) {
    if (passes == 0) t0 = clock->nowMs();
    if (!model->getData) break;
    std::memset(buffer.get(), 0, kPullBufferBytes);
    AudioFrame frame;
    frame.format_ = kAudioFormatPcm16;
    frame.data_ = buffer.get();
    frame.length_ = kPullBufferBytes;
    frame.sample_rate_ = kAudioUnitSampleRate;
    frame.channels_ = kAudioUnitChannels;
    frame.timestamp_ = 0;
    model->getData(&frame);
    if (frame.length_ > 0 && frame.data_) {
      MERVOAudioFrame record = recordOf(frame, frame.data_, static_cast<uint32_t>(frame.length_));
      sink->deliverPulled(*model, record);
    }
    ++passes;
    if (passes == 1) {
      clock->sleepMs(kPullIntervalMs);
    } else {
      const int64_t late = (clock->nowMs() - t0) - kPullIntervalMs * (passes - 1);
      if (late < 1) {
        clock->sleepMs(kPullIntervalMs);
      } else if (late < kPullIntervalMs) {
        clock->sleepMs(kPullIntervalMs - late);
      }
    }
    frame.callback_ = nullptr;
  }
  buffer.reset();
  MERVO_LOG_INFO("leave NqRTCAudioFrameCallbackSink::Work,user:%s,type:%d", model->userId.c_str(), model->audioType);
}

void NqRTCAudioFrameCallbackSink::deliverPulled(GetRemoteUserAudioDataModel& model, MERVOAudioFrame& frame) {
  CallbackScope scope(this);
  // The mix is told by its model, not by the name "mix": a remote user may
  // carry that id.
  const bool mix = &model == mixModel_.get();
  if (originCallback_ && (micModel_->running.load() == 1 || screenModel_->running.load() == 1)) {
    if (mix) {
      originCallback_->onRemoteMixedAudioFrame(&frame);
    } else if (model.audioType == 1) {
      originCallback_->onRemoteUserAudioFrame(&frame, model.userId.c_str());
    } else if (model.audioType == 3) {
      originCallback_->onRemoteUserScreenAudioFrame(&frame, model.userId.c_str());
    }
    return;
  }
  const AudioFrameCallbackRecord* record = nullptr;
  int32_t playType = 0;
  const char* user = nullptr;
  if (mix && mixCallback_.callback) {
    record = &mixCallback_;
    playType = kMERVOAudioFrameRemoteMix;
  } else if (!mix && model.callbackRecord.callback) {
    record = &model.callbackRecord;
    playType = model.audioType == 1 ? kMERVOAudioFrameMicrophone : kMERVOAudioFrameScreen;
    user = model.userId.c_str();
  }
  if (!record) return;
  const bool needsConversion = frame.sample_rate != static_cast<uint32_t>(record->sample_rate) ||
                               frame.channel != static_cast<uint32_t>(record->channel);
  const uint32_t block = tenMsBytes(frame.sample_rate, frame.channel);
  if (!needsConversion || block == 0 || frame.length == block) {
    InitializeIfNeeded(&frame, *record, &model);
    record->callback->onAudioFrame(playType, &frame, user);
    return;
  }
  // Longer than 10 ms: every whole block converted and delivered in turn; a
  // tail shorter than 10 ms cannot be converted without reading past it.
  uint32_t offset = 0;
  while (frame.length - offset >= block) {
    MERVOAudioFrame piece = frame;
    piece.data = frame.data + offset;
    piece.length = block;
    InitializeIfNeeded(&piece, *record, &model);
    record->callback->onAudioFrame(playType, &piece, user);
    offset += block;
  }
  if (offset != frame.length) {
    const uint32_t count = shortPulls_.fetch_add(1);
    if (count % kShortWarningEvery == 0) {
      MERVO_LOG_WARN("pulled audio of user:%s ends in %u bytes short of 10 ms, dropped", model.userId.c_str(),
                     frame.length - offset);
    }
  }
}

}  // namespace mervo
