#pragma once

// One subscribed remote screen share of a room: the camera subscription's
// flow without a layer and without the alpha channel, decoded frames to the
// remote video source, the decoder switch, key frames and the connection
// reports.

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/core/subscribe/channel_subscriber.h"
#include "mervo/modules/core/subscribe/stream_subscriber.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/sdp/session_description.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mervo {

class MediaEngine;
class RemoteVideoSource;

namespace testing {
class ScreenSubscriberTestAccess;
}

// Everything the room hands to a new screen subscription.
struct ScreenSubscriberConfig {
  std::string roomId;
  std::string localUserId;
  std::string remoteUserId;
  std::string streamId;
  int64_t subscribeId = 0;
  VideoDecodeType decodeType = 0;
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
};

// Created, subscribed, unsubscribed and dropped by the room on its loop (the
// room loop); bound to one loop of the room's ICE pool (the ICE loop) for
// its transport and DTLS. Always owned by a shared pointer.
class ScreenSubscriber
    : public ChannelSubscriber<std::unique_ptr<VideoStream>, SubscribeAnswer, SubscribeMedia::kVideo> {
 public:
  // What the receive channel is set up for; the decoder follows the stream.
  static constexpr uint16_t kRecvWidth = 1280;
  static constexpr uint16_t kRecvHeight = 720;
  static constexpr size_t kStatisticsSampleCount = 5;

  ScreenSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const ScreenSubscriberConfig& config,
                   IceTransportFactory iceTransportFactory = {});
  ~ScreenSubscriber() override;

  // ---- Subscribing and receiving (room loop unless said otherwise)
  void subscribe() override;
  // Asks the sender for a key frame on the receive channel; nothing before
  // there is one.
  void requestRemoteKeyFrame() override;
  // Handed to a running receive channel, else kept for its set-up.
  void updateVideoDecodeType(VideoDecodeType decodeType);

  VideoDecodeType decodeType() const { return decodeType_; }

  // ---- Statistics
  // Room loop, every second from the media start on.
  void onStatisticsTimer() override;

 private:
  friend class testing::ScreenSubscriberTestAccess;

  void addOfferMedia(sdp::OfferParams* offer, sdp::MediaParams* media) override;
  void registerRemoteSource() override;
  void unregisterRemoteSource() override;
  Status readAnswer(const std::string& answer, SubscribeAnswer* values) const override;
  std::optional<int> initStream(const SubscribeAnswer& values) override;
  void postSubscribeSuccess(int codecKind) override;
  void logUpdateNotRead(const Status& read) const override;

  // The engine's decoding thread, through a weak callback; no lock taken.
  void onDecodedFrameNeedRender(const uint8_t* data, int width, int height, int size, VideoStream::FrameType type);

  void postFirstFrameReport(int width, int height);

  // Held for the engine adapter's lifetime; the video stream points into it.
  const std::shared_ptr<MediaEngine> mediaEngine_;
  const std::string remoteSourceKey_;

  // Room loop.
  VideoDecodeType decodeType_;
  // The configuration handed to the channel last; defaults until the
  // set-up, never with an alpha channel. Room loop.
  VideoChannelConfig recvConfig_;

  // Set by subscribe before the receive channel exists, dropped only by the
  // destructor: the decoding thread reads it without a lock.
  std::shared_ptr<RemoteVideoSource> remoteSource_;

  // Sums since the last statistics tick.
  std::atomic<int32_t> renderedBytes_{0};
  std::atomic<uint32_t> renderedFrames_{0};

  // Statistics timer only: received, rendered, rendered frames.
  StatisticsSamples samples_;
};

}  // namespace mervo
