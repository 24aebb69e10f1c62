#pragma once

#include "mervo/common/foundation/base/status.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_frame.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_frame_callback.h"
#include "mervo/modules/media_consumer/sample_buffer.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sink/sink.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ime {
class IAudioResampler;
}

namespace mervo {

// The kinds of callback a sink serves; bits of its callback mask.
enum AudioFrameCallbackType : uint32_t {
  ORIGIN_AUDIOFRAME_CALLBACK = 1,
  LOCAL_MIC_AUDIOFRAME_CALLBACK = 2,
  REMOTE_MIX_AUDIOFRAME_CALLBACK = 4,
  REMOTE_USER_AUDIOFRAME_CALLBACK = 8,
  LOCAL_PREPROCESSED_MIC_AUDIOFRAME_CALLBACK = 16,
  LOCAL_SCREEN_AUDIOFRAME_CALLBACK = 32,
  LOCAL_PREPROCESSED_SCREEN_AUDIOFRAME_CALLBACK = 64,
};

// The format the application asks for: format code, rate, channels, depth.
using MERVOAudioFrameParam = MERVOAudioFrameFormat;

// One registered callback with the format it wants.
struct AudioFrameCallbackRecord {
  NqRTCAudioFramePlayCallback* callback = nullptr;  // not owned
  int32_t audio_format = 1;
  int32_t sample_rate = 48000;
  int32_t channel = 2;
  int32_t bit_depth = 16;
  int32_t audioType = 0;

  void setParam(const MERVOAudioFrameParam& param) {
    audio_format = param.audio_format;
    sample_rate = param.sample_rate;
    channel = param.channel;
    bit_depth = param.bit_depth;
  }
};

// What the pull workers pace themselves by. The default reads the steady
// clock and sleeps; tests pass a simulated one.
class AudioPullClock {
 public:
  virtual ~AudioPullClock() = default;
  virtual int64_t nowMs() = 0;
  virtual void sleepMs(int64_t ms) = 0;
  static std::shared_ptr<AudioPullClock> steady();
};

// One delivery channel: its switch, its worker and its conversion state.
struct GetRemoteUserAudioDataModel {
  GetRemoteUserAudioDataModel() = default;
  ~GetRemoteUserAudioDataModel();
  GetRemoteUserAudioDataModel(const GetRemoteUserAudioDataModel&) = delete;
  GetRemoteUserAudioDataModel& operator=(const GetRemoteUserAudioDataModel&) = delete;

  std::string userId;  // a remote user, "mix", or empty for a local kind
  std::unique_ptr<std::thread> getDataThread;
  std::atomic<int32_t> running{0};
  AudioPullCallback getData;
  int32_t audioType = 0;  // 1 microphone, 3 screen audio
  AudioFrameCallbackRecord callbackRecord;
  uint32_t srcSampleRate = 0;
  uint32_t dstSampleRate = 0;
  uint32_t channels = 0;
  ime::IAudioResampler* resampler = nullptr;
  std::vector<uint8_t> channelBuffer;
  std::vector<uint8_t> resampleBuffer;
};

// Hands raw audio to the application: local audio is pushed in and cut into
// 10 ms pieces, remote audio is pulled every 10 ms by one worker per user and
// audio type and one for the mix. Frames are converted to each callback's
// format; the combined callback gets them as they came.
class NqRTCAudioFrameCallbackSink : public AudioSink {
 public:
  static constexpr uint32_t kSampleBufferCapacity = 1000000;
  static constexpr int32_t kStateErrorCode = -120002;
  static constexpr int32_t kNotSupportedCode = -2;
  static constexpr int32_t kPullBufferBytes = 1920;
  static constexpr int64_t kPullIntervalMs = 10;
  static constexpr uint32_t kShortWarningEvery = 100;

  NqRTCAudioFrameCallbackSink();
  explicit NqRTCAudioFrameCallbackSink(NqRTCAudioFrameCallback* originCallback);
  ~NqRTCAudioFrameCallbackSink() override;
  NqRTCAudioFrameCallbackSink(const NqRTCAudioFrameCallbackSink&) = delete;
  NqRTCAudioFrameCallbackSink& operator=(const NqRTCAudioFrameCallbackSink&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  // Remote audio is pulled by the sink's own workers, not through this.
  void SetPullDataCb(AudioPullCallback) override {}

  Status Start(uint32_t type, const std::string& userId);
  Status Stop(uint32_t type, int32_t audioType, const std::string& userId);

  void SetLocalAudioFrameDataPushDataCbOfMicAudio(NqRTCAudioFramePlayCallback* callback,
                                                  const MERVOAudioFrameParam& param);
  void SetLocalAudioFrameDataPushDataCbOfScreenAudio(NqRTCAudioFramePlayCallback* callback,
                                                     const MERVOAudioFrameParam& param);
  void SetLocalPreProcessedAudioFrameDataPushDataCbOfMicAudio(NqRTCAudioFramePlayCallback* callback,
                                                              const MERVOAudioFrameParam& param);
  void SetLocalPreProcessedAudioFrameDataPushDataCbOfScreenAudio(NqRTCAudioFramePlayCallback* callback,
                                                                 const MERVOAudioFrameParam& param);

  void PushMediaDataOfMicAudio(const AudioFrame* frame);
  void PushMediaDataOfScreenAudio(const AudioFrame* frame);
  void PreProcessedPushMediaDataOfMicAudio(const AudioFrame* frame);
  void PreProcessedPushMediaDataOfScreenAudio(const AudioFrame* frame);

  bool IsCallbackTypeCompatible(uint32_t type);
  // True on a thread that runs an application callback of any sink: a call
  // that takes a sink's lock there would wait for itself.
  static bool callingFromCallback();

  // Remote delivery.
  void SetRemoteAudioFrameDataPushDataCb(const std::string& userId, int32_t audioType,
                                         NqRTCAudioFramePlayCallback* callback, const MERVOAudioFrameParam& param);
  void SetRemoteUserAudioDataCb(const std::string& userId, int32_t audioType, AudioPullCallback getData);
  void RemoveRemoteUserAudioDataCb(const std::string& userId, int32_t audioType);
  void SetMixAudioFrameDataPushDataCb(NqRTCAudioFramePlayCallback* callback, const MERVOAudioFrameParam& param);
  void SetRemoteMixAudioDataCb(AudioPullCallback getData);
  bool HasMixCallback();

  // Converts one 10 ms record in place to the callback record's rate and
  // channels; on failure the record keeps what it came with.
  static void InitializeIfNeeded(MERVOAudioFrame* frame, const AudioFrameCallbackRecord& record,
                                 GetRemoteUserAudioDataModel* model);
  // Body of every get-data worker, paced by the clock.
  static void Work(NqRTCAudioFrameCallbackSink* sink, std::shared_ptr<GetRemoteUserAudioDataModel> model,
                   std::shared_ptr<AudioPullClock> clock);

  // The mix model, and the model of one remote stream (null when none).
  std::shared_ptr<GetRemoteUserAudioDataModel> mixModel() const { return mixModel_; }
  std::shared_ptr<GetRemoteUserAudioDataModel> remoteModel(const std::string& userId, int32_t audioType);
  uint32_t callbackTypes() const { return callbackTypes_.load(std::memory_order_acquire); }
  // Replaces what the workers started from now on pace themselves by.
  void setPullClock(std::shared_ptr<AudioPullClock> clock);

 private:
  struct LocalKind;
  void pushLocal(const LocalKind& kind, const AudioFrame* frame);
  void setLocalCallback(const char* name, uint32_t bit, AudioFrameCallbackRecord& record,
                        NqRTCAudioFramePlayCallback* callback, const MERVOAudioFrameParam& param);
  void startMixWorkerLocked();
  void startRemoteWorkersLocked(const std::string& userId);
  void stopRemoteWorkersLocked(const std::string& userId, int32_t audioType, bool anyType);
  // The callback record in force for (user, type), the user's own record over
  // the one of "all"; false when none with a callback applies.
  bool resolveRemoteRecordLocked(const std::string& userId, int32_t audioType, AudioFrameCallbackRecord* out,
                                 bool log);
  void startWorkerLocked(const std::shared_ptr<GetRemoteUserAudioDataModel>& model);
  static void stopWorker(GetRemoteUserAudioDataModel& model);
  // Delivers one pulled frame; blocks longer than 10 ms are converted and
  // handed on one 10 ms block at a time.
  void deliverPulled(GetRemoteUserAudioDataModel& model, MERVOAudioFrame& frame);
  // True, with the error line, when the calling thread is inside one of this
  // sink's application callbacks: the call would deadlock or join itself.
  bool refuseReentry(const char* operation) const;
  class CallbackScope;

  std::atomic<uint32_t> callbackTypes_{0};
  std::mutex sinkMutex_;
  NqRTCAudioFrameCallback* originCallback_ = nullptr;
  AudioFrameCallbackRecord micCallback_;
  AudioFrameCallbackRecord screenCallback_;
  AudioFrameCallbackRecord preProcessedMicCallback_;
  AudioFrameCallbackRecord preProcessedScreenCallback_;
  AudioFrameCallbackRecord mixCallback_;
  std::map<std::string, std::vector<AudioFrameCallbackRecord>> remoteCallbacks_;
  std::map<std::string, std::vector<std::shared_ptr<GetRemoteUserAudioDataModel>>> remoteModels_;
  std::shared_ptr<GetRemoteUserAudioDataModel> mixModel_;
  std::shared_ptr<GetRemoteUserAudioDataModel> micModel_;
  std::shared_ptr<GetRemoteUserAudioDataModel> preProcessedMicModel_;
  std::shared_ptr<GetRemoteUserAudioDataModel> screenModel_;
  std::shared_ptr<GetRemoteUserAudioDataModel> preProcessedScreenModel_;
  struct Chunk {
    std::unique_ptr<uint8_t[]> data;
    int32_t size = 0;
  };
  SampleBuffer micBuffer_{kSampleBufferCapacity};
  Chunk micChunk_;
  SampleBuffer screenBuffer_{kSampleBufferCapacity};
  Chunk screenChunk_;
  SampleBuffer preProcessedMicBuffer_{kSampleBufferCapacity};
  Chunk preProcessedMicChunk_;
  SampleBuffer preProcessedScreenBuffer_{kSampleBufferCapacity};
  Chunk preProcessedScreenChunk_;
  std::shared_ptr<AudioPullClock> pullClock_;
  std::atomic<uint32_t> shortPulls_{0};
};

}  // namespace mervo
