#pragma once

// One subscribed remote audio stream of a room: the receive-only offer and
// the answer over signalling, its ICE transport with DTLS-SRTP, the engine's
// receive channel, the pull of decoded audio and the connection reports.

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/core/media_engine/audio_stream.h"
#include "mervo/modules/core/subscribe/channel_subscriber.h"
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
  // DTLS-SRTP; gmssl is not on this platform.
  int32_t secureType = kSecureTypeOpenssl;
  int32_t transportPolicy = udp_tcp;
  AudioSourceType sourceType = AudioSourceType::kMic;
};

// The answer's values an audio subscription relies on, read strictly.
struct AudioSubscribeAnswer : SubscribeAnswer {
  uint32_t clockRate = 0;
  int32_t channels = 0;
};

// Created, subscribed, unsubscribed and dropped by the room on its loop (the
// room loop); bound to one loop of the room's ICE pool (the ICE loop) for
// its transport and DTLS. Always owned by a shared pointer.
class AudioSubscriber
    : public ChannelSubscriber<std::shared_ptr<AudioStream>, AudioSubscribeAnswer, SubscribeMedia::kAudio> {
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
  // Any thread; nothing happens without a receive channel.
  void setOutputVolumeScaling(float scaling);
  void GetAudioVolume();
  uint32_t getRecvAudioLevel();

  AudioSourceType sourceType() const { return sourceType_; }

  // ---- Statistics
  // Room loop, every second from the media start on.
  void onStatisticsTimer() override;

 private:
  friend class testing::AudioSubscriberTestAccess;
  using AnswerValues = AudioSubscribeAnswer;

  // ==== Subscribing and receiving (audio_subscriber.cpp). The fields of
  // this section are shared by both halves.

  void addOfferMedia(sdp::OfferParams* offer, sdp::MediaParams* media) override;
  void registerRemoteSource() override;
  // The remote source: pull function emptied and out of the registry.
  void unregisterRemoteSource() override;
  Status readAnswer(const std::string& answer, AnswerValues* values) const override;
  std::optional<int> initStream(const AnswerValues& values) override;
  void postSubscribeSuccess(int codecKind) override;
  void logUpdateNotRead(const Status& read) const override;
  void logUpdateApplied() const override;

  // The remote source's pulling thread.
  void getFrameFromeMediaEngine(uint8_t* data, int32_t length, int32_t* samplesPerChannel, int32_t* channels);

  void postFirstFrameReport();

  const AudioSourceType sourceType_;
  // Held for the engine adapter's lifetime; the audio stream points into it.
  const std::shared_ptr<MediaEngine> mediaEngine_;
  const std::string remoteSourceKey_;

  // With the stream lock held.
  uint32_t lastPulledTimestamp_ = 0;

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

  // Statistics timer only: received, played back, pulled frames.
  StatisticsSamples samples_;
};

}  // namespace mervo
