#pragma once

// The local recording of a room: one mixing recorder of the media library fed
// with the local camera, screen, microphone and screen audio, the chosen
// remote members' video and the mixed remote audio.
//
// Filter options reach the recorder one pair at a time as data; the recorder
// cuts a value's settings at every ",", so a single setting cannot carry one.

#include "brisko/record/av_record.h"
#include "mervo/mervo_sdk/include/nq_rtc_audio_frame.h"
#include "mervo/mervo_sdk/include/nq_rtc_local_record.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace mervo {

class AudioSource;
class MERVOAudioConsumer;
class MERVOVideoConsumer;
class MultiAudioSink;
class NqRTCAudioFrameCallbackSink;
class VideoSource;
struct AudioFrame;
struct VideoFrame;

// Held for the life of a record slot: the recorder raises some events within
// the call (a bad path's error in Start), and the application's handler may
// call the record slots, so an event raised on this thread meanwhile waits
// until the outermost slot has released its locks.
class RecordEventDeferral {
 public:
  RecordEventDeferral();
  ~RecordEventDeferral();
  RecordEventDeferral(const RecordEventDeferral&) = delete;
  RecordEventDeferral& operator=(const RecordEventDeferral&) = delete;
  // Keeps the event for the end of this thread's outermost deferral; false
  // when no deferral is open on this thread.
  static bool defer(std::function<void()> event);
};

// The recorder's events to the application's callback (not owned; null
// drops them). An event raised within a record slot waits for the end of the
// slot. One raised elsewhere comes from the recorder's timers or its stop,
// with the recorder's own locks held while a slot on another thread may wait
// for them: it is queued and delivered, in the order raised, on a thread of
// this holder's own, so its handler may call the record slots.
class RecordCallback : public brisko::AVRecordCallback {
 public:
  explicit RecordCallback(NqRTCLocalRecordCallback* callback);
  // Closes.
  ~RecordCallback() override;
  RecordCallback(const RecordCallback&) = delete;
  RecordCallback& operator=(const RecordCallback&) = delete;
  void OnRecordError(int32_t code, const std::string& message) override;
  void OnRecordStart(const std::string& filePath) override;
  // Queued events are dropped and none starts afterwards; one being
  // delivered finishes. Never waits, so it may run under any lock and from a
  // handler.
  void close();
  // Tests: waits until every event queued so far is delivered or dropped.
  void waitIdle();

 private:
  struct Delivery;
  using Event = std::function<void(NqRTCLocalRecordCallback*)>;
  void raise(Event event);
  const std::shared_ptr<Delivery> delivery_;
};

// The library's lines in the SDK log as "[BRISKO] %s", by level.
void localRecordLogCallback(int32_t level, const char* text);

class NqRTCLocalRecord : public NqRTCAudioFramePlayCallback {
 public:
  static constexpr int32_t kVideoCamera = 0;
  static constexpr int32_t kVideoScreen = 1;
  static constexpr int32_t kAudioMic = 0;
  static constexpr int32_t kAudioMusic = 1;
  static constexpr int32_t kAudioScreen = 2;
  static constexpr int32_t kAudioMix = 3;
  static constexpr int32_t kRecordAudioVideo = 2;
  static constexpr int32_t kDefaultFrameRate = 30;
  static constexpr int32_t kPixelI420 = 0;
  static constexpr int32_t kPixelOther = 99;
  // The recorder reads every audio byte as this: 16-bit stereo at 48 kHz.
  static constexpr int32_t kRecordSampleRate = 48000;
  static constexpr int32_t kRecordChannels = 2;
  static constexpr int32_t kRecordSampleBytes = 4;

  struct RecordMixConfig {
    std::string room;
    std::string recordPath;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitrate = 0;
    int32_t encodeType = 0;
  };
  struct RecordMember {
    std::string userId;
    std::string name;
    bool isScreen = false;
  };
  struct RecordStartInfo {
    std::vector<RecordMember> members;
    int32_t layout = 0;
    int32_t align = 0;
  };
  // How the recorder is made and given back; tests pass a stand-in.
  struct RecorderFactory {
    std::function<brisko::AVRecordMix*()> create;
    std::function<void(brisko::AVRecordMix*)> destroy;
  };

  explicit NqRTCLocalRecord(const std::string& userId);
  NqRTCLocalRecord(const std::string& userId, RecorderFactory factory);
  ~NqRTCLocalRecord() override;
  NqRTCLocalRecord(const NqRTCLocalRecord&) = delete;
  NqRTCLocalRecord& operator=(const NqRTCLocalRecord&) = delete;

  // ---- Forwarders; without a recorder they do nothing.
  void setConfig(const RecordMixConfig& config);
  void setFilterOptions(const std::map<std::string, std::string>& options);
  void start(const int32_t* type, const RecordStartInfo& info);
  void update(const RecordStartInfo& info);
  void pause();
  void resume();
  void stop();
  void setEventCallback(brisko::AVRecordCallback* callback);
  void enablePlaceHolder(const std::string& userId, const int32_t* kind);
  void setPlaceHolder(const std::string& userId, const std::string& path);
  void addAudioUser(const std::string& userId, const int32_t* kind);
  void removeAudioUser(const std::string& userId, const int32_t* kind);

  // ---- Source binding. An empty source empties the slot; a bound slot
  // keeps its first source.
  void createLocalConsumers();
  void releaseLocalConsumers();
  void setLocalVideoSource(const std::string& userId, const std::shared_ptr<VideoSource>& source);
  void setLocalScreenSource(const std::string& userId, const std::shared_ptr<VideoSource>& source);
  void setLocalMicAudioSource(const std::string& userId, const std::shared_ptr<AudioSource>& source);
  void setLocalMusicAudioSource(const std::string& userId, const std::shared_ptr<AudioSource>& source);
  void setLocalScreenAudioSource(const std::string& userId, const std::shared_ptr<AudioSource>& source);
  void addRemoteUser(const std::string& userId);
  void clearRemoteUsers();
  void setRemoteVideoSource(const std::string& userId, const std::shared_ptr<VideoSource>& source);
  void setRemoteScreenSource(const std::string& userId, const std::shared_ptr<VideoSource>& source);
  // The sink must outlive the registration; null stops pulling the mix.
  void setMultiAudioSink(MultiAudioSink* sink);

  // ---- Frame entry points, on the delivering thread.
  void onLocalVideoFrame(const std::string& userId, const VideoFrame* frame);
  void onLocalScreenFrame(const std::string& userId, const VideoFrame* frame);
  void onRemoteVideoFrame(const std::string& userId, const VideoFrame* frame);
  void onRemoteScreenFrame(const std::string& userId, const VideoFrame* frame);
  void onLocalMicAudioFrame(const std::string& userId, const AudioFrame* frame);
  void onLocalMusicAudioFrame(const std::string& userId, const AudioFrame* frame);
  void onLocalScreenAudioFrame(const std::string& userId, const AudioFrame* frame);
  // The mixed remote audio; a null user id records under the own user id.
  void onAudioFrame(int32_t kind, MERVOAudioFrame* frame, const char* userId) override;

  // The id the mixed remote audio is recorded under.
  const std::string& userId() const { return userId_; }
  // Inspection for tests.
  bool hasMixSink();
  bool hasRemoteUser(const std::string& userId);

 private:
  struct LocalUserSourceConsumer {
    std::shared_ptr<MERVOVideoConsumer> videoConsumer;
    std::shared_ptr<MERVOVideoConsumer> screenConsumer;
    std::shared_ptr<MERVOAudioConsumer> micAudioConsumer;
    std::shared_ptr<MERVOAudioConsumer> musicAudioConsumer;
    std::shared_ptr<MERVOAudioConsumer> screenAudioConsumer;
  };
  struct RemoteUserSourceConsumer {
    std::shared_ptr<MERVOVideoConsumer> videoConsumer;
    std::shared_ptr<MERVOVideoConsumer> screenConsumer;
    std::string userId;
  };
  // The recorder and its lock, apart from the adapter: the consumers' frame
  // callbacks hold it weakly, so a delivery in flight never ends up owning
  // (and destroying) the adapter and its consumers on the delivering thread.
  struct RecorderSlot {
    std::mutex mutex;
    brisko::AVRecordMix* recorder = nullptr;
    void pushVideo(const std::string& userId, int32_t kind, const VideoFrame* frame);
    void pushAudio(const std::string& userId, int32_t kind, const AudioFrame* frame);
    // Whether audio of that stated format (0: not stated) is the recorder's;
    // the first refusal is logged.
    bool takesAudio(int64_t rate, int64_t channels, int64_t length);
    std::atomic<bool> audioRefusalLogged{false};
  };

  void bindVideo(std::shared_ptr<MERVOVideoConsumer>& slot, const std::string& userId,
                 const std::shared_ptr<VideoSource>& source, int32_t kind);
  void bindAudio(std::shared_ptr<MERVOAudioConsumer>& slot, const std::string& userId,
                 const std::shared_ptr<AudioSource>& source, int32_t kind);
  template <typename F>
  void withRecorder(F&& body);

  std::string userId_;
  std::mutex localConsumersMutex_;
  std::shared_ptr<LocalUserSourceConsumer> localConsumers_;
  std::mutex remoteUsersMutex_;
  std::unordered_map<std::string, std::shared_ptr<RemoteUserSourceConsumer>> remoteUsers_;
  const std::shared_ptr<RecorderSlot> recorder_;
  RecorderFactory factory_;
  std::mutex mixSinkMutex_;
  std::shared_ptr<NqRTCAudioFrameCallbackSink> mixSink_;
};

}  // namespace mervo
