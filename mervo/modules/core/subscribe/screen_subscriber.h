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
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <cstdint>
#include <memory>
#include <string>

namespace mervo {

class MediaEngine;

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
  // DTLS-SRTP; gmssl is not on this platform.
  int32_t secureType = kSecureTypeOpenssl;
  int32_t transportPolicy = udp_tcp;
};

// Created, subscribed, unsubscribed and dropped by the room on its loop (the
// room loop); bound to one loop of the room's ICE pool (the ICE loop) for
// its transport and DTLS. Always owned by a shared pointer.
class ScreenSubscriber : public VideoChannelSubscriber {
 public:
  ScreenSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const ScreenSubscriberConfig& config,
                   IceTransportFactory iceTransportFactory = {});

  // ---- Subscribing and receiving (room loop unless said otherwise)
  void subscribe() override;
  // Handed to a running receive channel, else kept for its set-up.
  void updateVideoDecodeType(VideoDecodeType decodeType);

  // ---- Statistics
  // Room loop, every second from the media start on.
  void onStatisticsTimer() override;

 private:
  friend class testing::ScreenSubscriberTestAccess;

  void postSubscribeSuccess(int codecKind) override;
  void logUpdateNotRead(const Status& read) const override;
  void postFirstFrameReport(int width, int height) override;
};

}  // namespace mervo
