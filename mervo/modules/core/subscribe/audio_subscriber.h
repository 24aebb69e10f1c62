#pragma once

// One subscribed remote audio stream of a room: the receive-only offer and
// the answer over signalling, its ICE transport with DTLS-SRTP, the engine's
// receive channel, the pull of decoded audio and the connection reports.

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/subscribe/stream_subscriber.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/transport/ice_client.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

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

class DtlsStream;
class MediaEngine;
class RemoteAudioSource;

namespace testing {
class AudioSubscriberTestAccess;
}

// Everything the room hands to a new audio subscription.
struct AudioSubscriberConfig {
  std::string roomId;
  std::string localUserId;
  std::string remoteUserId;
  std::string streamId;
  int64_t subscribeId = 0;
  bool mediaSecurity = false;
  std::weak_ptr<RoomCallback> roomCallback;
  std::shared_ptr<crovik::CrovikStackClient> signallingClient;
  std::shared_ptr<MediaEngine> mediaEngine;
  // The room's one-worker "core_cb" pool.
  std::shared_ptr<ThreadPool> callbackPool;
  // The room's first signalling address is not an IPv6 literal.
  bool serverAddressIsIpv4 = true;
  // 1 openssl (DTLS-SRTP), 2 gmssl (not on this platform).
  int32_t secureType = 1;
  int32_t transportPolicy = udp_tcp;
  AudioSourceType sourceType = AudioSourceType::kMic;
};

// Created, subscribed, unsubscribed and dropped by the room on its loop (the
// room loop); bound to one loop of the room's ICE pool (the ICE loop) for
// its transport and DTLS. Always owned by a shared pointer.
class AudioSubscriber : public StreamSubscriber {
 public:
  // Codec i of the engine's table is offered as 111 + 2i, its RTX as 112 + 2i.
  static constexpr int kFirstOfferPayloadType = 111;
  // A frame pull that takes longer, in whole milliseconds, is reported.
  static constexpr int64_t kSlowPullMs = 5;
  static constexpr int32_t kStatusNoUsableCodec = kStatusNoUsableAnswer;
  static constexpr size_t kStatisticsSampleCount = 5;

  AudioSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const AudioSubscriberConfig& config,
                  IceTransportFactory iceTransportFactory = {});
  ~AudioSubscriber() override;

  // ---- Subscribing and receiving (room loop unless said otherwise)
  void subscribe() override;
  void unsubscribe(bool localOnly) override;
  // Any thread; nothing happens without a receive channel.
  void setOutputVolumeScaling(float scaling);
  void GetAudioVolume();
  uint32_t getRecvAudioLevel();
  void getRecvQosStatistics(StreamStatistics* statistics);

  AudioSourceType sourceType() const { return sourceType_; }

  // ---- Statistics
  // Room loop, every second from the media start on.
  void onStatisticsTimer() override;

 private:
  friend class testing::AudioSubscriberTestAccess;

  // ==== Subscribing and receiving (audio_subscriber.cpp). The fields of
  // this section are shared by both halves.

  // Decrypted packets from the ICE loop.
  void onReceivedRtcp(const uint8_t* data, size_t length) override;
  void onReceivedRtp(const uint8_t* data, size_t length) override;

  // The reply and its updates, hopped to the room loop.
  void onSubscribeStreamEndInLoop(const std::string& lead, const std::string& subscriptionId, const Status& status,
                                  const std::string& answer) override;
  void onSubscribeStreamUpdateInLoop(const std::string& lead, const std::string& subscriptionId,
                                     const Status& status, const std::string& answer) override;

  // The remote source's pulling thread.
  void getFrameFromeMediaEngine(uint8_t* data, int32_t length, int32_t* samplesPerChannel, int32_t* channels);

  void initLocalOfferSdp();

  // The answer's values this subscription relies on, read strictly.
  struct AnswerValues : SubscribeAnswer {
    uint32_t clockRate = 0;
    int32_t channels = 0;
  };
  // The parse status for text that does not parse; 70004 for an answer this
  // subscription cannot use.
  Status readAnswer(const std::string& answer, AnswerValues* values) const;
  // RTX reception on the existing channel, with the stream lock held.
  void configureRtxLocked(const AnswerValues& values);
  // The receive channel for the matched codec; false when the engine refuses.
  bool initStream(const AudioCodecInfo& codec, const AnswerValues& values);
  // The remote source: pull function emptied and out of the registry.
  void unregisterRemoteSource();
  // Stops and destroys the receive channel, with the stream lock held.
  void closeRecvChannelLocked();

  void postSubscribeSuccess(int codecKind);
  void postFirstFrameReport();

  const AudioSourceType sourceType_;
  // Held for the engine adapter's lifetime; the audio stream points into it.
  const std::shared_ptr<MediaEngine> mediaEngine_;
  const std::string remoteSourceKey_;

  // Room loop.
  std::string cname_;
  std::unique_ptr<sdp::SessionDescription> localOffer_;

  // Guards audioStream_, the receive channel and the pull position; never
  // held with the transport lock.
  std::mutex streamMutex_;
  std::shared_ptr<AudioStream> audioStream_;
  // Engine channel 0 is a valid channel: the flag says whether there is one.
  bool hasRecvChannel_ = false;
  int recvChannel_ = -1;
  uint32_t lastPulledTimestamp_ = 0;

  std::atomic<bool> firstFrameReported_{false};

  // Room loop; registered until unsubscribe or destruction.
  std::shared_ptr<RemoteAudioSource> remoteSource_;

  // Sums since the last statistics tick.
  std::atomic<int32_t> playedBytes_{0};
  std::atomic<uint32_t> pulledFrames_{0};

  // ==== Connection monitoring and statistics (audio_subscriber_monitor.cpp)

  // Statistics timer and pull function; the warning (room id its one
  // argument) when there is none to hand it to. Room loop. True when the
  // pull function was handed over.
  bool startMedia(const char* noSourceWarning) override;

  // Statistics timer only.
  std::vector<float> receivedKbps_;
  std::vector<float> playbackKbps_;
  std::vector<uint32_t> pulledFrameSamples_;
};

}  // namespace mervo
