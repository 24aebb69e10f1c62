#pragma once

// One published local audio stream of a room, microphone or screen audio:
// the offer and answer over signalling, its ICE transport with DTLS-SRTP,
// the engine's send channel, connection reports and the audio features.

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/publish/frame_gate.h"
#include "mervo/modules/core/publish/publish_answer.h"
#include "mervo/modules/core/publish/publisher_reports.h"
#include "mervo/modules/core/publish/stream_publisher.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/transport/ice_client.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace mervo {

class AudioConsumer;
class DtlsStream;
class MediaEngine;
class PreProcessedAudioSource;

namespace testing {
class AudioPublisherTestAccess;
}

// The encoder the room asks for: a kind of the engine's audio codec table,
// the rate in bit/s and fmtp parameters (empty: the codec's own).
struct AudioEncParam {
  int codecKind = 0;
  int encodeRate = 0;
  std::string fmtp;
};

// What is mixed into a publication beside its own input.
enum class SubAudioSource : int32_t { kScreenAudio = 0, kMusic = 1 };

// Everything the room hands to a new audio publication.
struct AudioPublisherConfig {
  std::shared_ptr<AudioConsumer> consumer;
  std::string roomId;
  std::string userId;
  int64_t publishId = 0;
  std::weak_ptr<RoomCallback> roomCallback;
  AudioEncParam encodeParam;
  bool mediaSecurity = false;
  std::shared_ptr<crovik::CrovikStackClient> signallingClient;
  std::shared_ptr<MediaEngine> mediaEngine;
  // The room's one-worker "core_cb" pool.
  std::shared_ptr<ThreadPool> callbackPool;
  // The room's first signalling address is not an IPv6 literal.
  bool serverAddressIsIpv4 = true;
  int32_t secureType = kSecureTypeOpenssl;
  int32_t transportPolicy = udp_tcp;
  AudioSourceType sourceType = AudioSourceType::kMic;
  bool startMuted = false;
  AudioProcessConfig audioProcessing;
};

// Created, published, unpublished and dropped by the room on its loop (the
// room loop); bound to one loop of the room's ICE pool (the ICE loop) for
// its transport and DTLS. Always owned by a shared pointer.
class AudioPublisher : public StreamPublisher {
 public:
  // Payload types of the offer, whatever codec is matched.
  static constexpr int kOfferPayloadType = 111;
  static constexpr int kOfferRtxPayloadType = 112;

  AudioPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const AudioPublisherConfig& config,
                 IceTransportFactory iceTransportFactory = {});
  ~AudioPublisher() override;

  // ---- Publishing and negotiation (room loop)
  void publish();
  // roomExiting: the whole room is being left; no unpublish request is sent.
  void unpublish(bool roomExiting) override;

  // ---- Connection monitoring and status
  // Room loop.
  void onIceCompletedInLoop() override;
  // Room loop, every kStatisticsIntervalSeconds.
  void onStatisticsTimer();
  // Engine or room media threads.
  void sendRtp(AudioSourceType type, const uint8_t* data, size_t length);

  // ---- Audio features (room loop, but the frame paths)
  void mute(bool mute);
  void updateAudioConsumer(std::shared_ptr<AudioConsumer> consumer);
  // The input consumer's thread.
  void onAudioDataInput(const AudioFrame* frame);
  void enableAudioProcessedFrameAcquisition(bool enable);
  // The pre-processed source's loop, every 10 ms.
  void onProcessedFrameRequest(AudioFrame* frame, uint32_t* moreData);
  void mixSubAudio(SubAudioSource kind, std::shared_ptr<AudioConsumer> consumer);
  void unmixSubAudio(SubAudioSource kind);
  // The music consumer's thread.
  void onMusicDataInput(const AudioFrame* frame);
  void changeApmConfig(const AudioProcessConfig& config);
  void setChannelInputVolumeScaling(float scaling);
  void getChannelInputVolumeScaling(float* scaling);
  void setChannelAuxiliaryMixVolumeRatio(float ratio);
  void setChannelAuxiliaryInputVolumeScaling(float scaling);
  void setMixedOutputVolumeScaling(float scaling);
  void getSpeechInputLevel(uint32_t* level);
  void getSendQosStatistics(StreamStatistics* statistics);

  AudioSourceType sourceType() const { return sourceType_; }

 private:
  friend class testing::AudioPublisherTestAccess;

  // ==== Publishing and negotiation (audio_publisher.cpp). The fields of
  // this section are shared by all three halves.

  std::shared_ptr<AudioPublisher> self() { return selfAs<AudioPublisher>(); }
  using WeakSelf = WeakHandle<AudioPublisher>;
  WeakSelf weakSelf();

  // ICE loop: to the audio stream.
  void incomingRtcp(uint8_t* data, size_t length) override;
  void onPublishStreamEndInLoop(const std::string& lead, const std::string& streamId, const Status& status,
                                const std::string& answer) override;

  void initLocalOfferSdp();
  // Takes the processed-frame lock, then the stream lock.
  void initStream();

  // The answer's values this publication relies on, read strictly.
  using AnswerValues = PublishAnswer;
  Status readAnswer(const std::string& answer, AnswerValues* values) const override;
  void keepAnswer(const AnswerValues& values) override;

  // Pre-processed source of this publication's source type from the
  // registry, kept when it is a PreProcessedAudioSource; with the
  // processed-frame lock held.
  void acquirePreProcessedSourceLocked();
  // Pull callback bound weakly, then started.
  void startPreProcessedSourceLocked();
  // Stopped, pull callback emptied, released.
  void releasePreProcessedSourceLocked();

  const AudioEncParam encodeParam_;
  const bool muteAtPublish_;
  const AudioSourceType sourceType_;
  // Held for the engine adapter's lifetime; the audio stream points into it.
  const std::shared_ptr<MediaEngine> mediaEngine_;

  // Room loop.
  std::string cname_;
  std::unique_ptr<sdp::SessionDescription> localOffer_;
  sdp::RemoteMediaInfo remoteMediaInfo_;
  // The server's RTX payload type, when its answer names one.
  std::optional<uint8_t> remoteRtxPayloadType_;

  // Guards audioStream_ and audioProcessConfig_; never held with the
  // transport lock.
  std::mutex streamMutex_;
  std::shared_ptr<AudioStream> audioStream_;
  AudioProcessConfig audioProcessConfig_;
  // Current send mute.
  std::atomic<bool> mute_;

  std::shared_ptr<AudioConsumer> inputConsumer_;
  std::shared_ptr<AudioConsumer> musicConsumer_;

  // Taken before the stream lock, never after it.
  std::mutex processedFrameMutex_;
  int32_t processedFrameUseCount_ = 0;
  bool processedFrameWanted_ = false;
  std::shared_ptr<PreProcessedAudioSource> preProcessedSource_;

  // ==== Connection monitoring and status (audio_publisher_monitor.cpp)

  enum StatisticsCounter : size_t {
    kBytesSent = 0,
    kMicBytes = 1,
    kMicFrames = 2,
    kScreenBytes = 3,
    kMusicBytes = 4,
    kScreenFrames = 5,
    kMusicFrames = 6,
    kCounterCount = 7,
  };

  // The four steps after ICE completion without DTLS or after the DTLS
  // connection: consumer callback, statistics timer, recovery check and the
  // first-connection report. Room loop (the DTLS connection hops there).
  void startMedia() override;
  // Report tasks on the callback pool.
  void postPublishReport(const Status& status);

  // A report whose room-callback call takes no argument.
  void postMediaReport(std::string line, void (RoomCallback::*report)());
  void postFirstPacketReport();
  // Drops every sample list; statistics timer only.
  void clearSamples();
  // Sampled as kbps; the others are frame counts.
  static bool isByteCounter(size_t counter);

  std::atomic<bool> firstPacketSent_{false};
  // A first packet that left before the first media start is reported
  // right after that start's first-connection report. Status lock.
  bool mediaStarted_ = false;
  bool firstPacketPending_ = false;
  std::array<std::atomic<int32_t>, kCounterCount> counters_{};
  // Statistics timer only.
  std::array<std::vector<double>, kCounterCount> samples_;

  // ==== Audio features (audio_publisher_features.cpp)

  // What the input and the music consumer are given to deliver frames here.
  AudioFrameCallback inputFrameCallback();
  AudioFrameCallback musicFrameCallback();
  // Both consumers' callbacks cleared, so that no frame reaches the
  // publication once it returns, and the consumers released. Unpublish and
  // the destructor.
  void releaseConsumers();

  using FrameGate = ::mervo::FrameGate<AudioFrame>;
  static AudioFrameCallback callbackThrough(const std::shared_ptr<FrameGate>& gate);

  // Guards the two gates: a media start may ask for the input callback off
  // the room loop. Never held while a gate is closed or a consumer called.
  std::mutex frameGateMutex_;
  // One per attachment of a consumer; replaced when another is attached.
  std::shared_ptr<FrameGate> inputGate_;
  std::shared_ptr<FrameGate> musicGate_;
};

}  // namespace mervo
