#pragma once

// One subscribed remote camera stream of a room: the receive-only video
// offer and the answer over signalling, its ICE transport with DTLS-SRTP,
// the engine's receive channel, decoded frames to the remote video source,
// the layer and decoder switches and the connection reports.

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/core/subscribe/channel_subscriber.h"
#include "mervo/modules/core/subscribe/stream_subscriber.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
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
#include <vector>

namespace mervo {

class DtlsStream;
class MediaEngine;
class RemoteVideoSource;

namespace testing {
class VideoSubscriberTestAccess;
}

// Everything the room hands to a new camera subscription.
struct VideoSubscriberConfig {
  std::string roomId;
  std::string localUserId;
  std::string remoteUserId;
  std::string streamId;
  // 1-3 asks for that layer; any other value for none.
  SimulcastType simulcastType = SimulcastType::kBig;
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
class VideoSubscriber : public VideoChannelSubscriber {
 public:
  VideoSubscriber(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const VideoSubscriberConfig& config,
                  IceTransportFactory iceTransportFactory = {});

  // ---- Subscribing and receiving (room loop unless said otherwise)
  void subscribe() override;
  // Layer 1-3; sent at once in every state.
  void updateSimulcastType(SimulcastType layer);
  // Handed to a running receive channel, else kept for its set-up.
  void updateVideoDecodeType(VideoDecodeType decodeType);

  // Asks the sender for a key frame, and once more if none came in time.
  void requestRemoteKeyFrame() override;
  // Decrypted packets from the ICE loop; key frames are noted.
  void onReceivedRtp(const uint8_t* data, size_t length) override;

  SimulcastType simulcastType() const { return static_cast<SimulcastType>(simulcastType_.load()); }

  // ---- Statistics
  // Room loop, every second from the media start on.
  void onStatisticsTimer() override;

 private:
  friend class testing::VideoSubscriberTestAccess;

  bool usesRecvExtensions() const override { return true; }
  void enableRecvExtensionsLocked(const SubscribeAnswer& values) override;
  void postSubscribeSuccess(int codecKind) override;
  void logUpdateNotRead(const Status& read) const override;
  void postFirstFrameReport(int width, int height) override;

  void onPictureDecoded(int width, int height) override;

  // Room loop: a repeat is looked at once the sender's request gap passed.
  void armKeyFrameRequestRepeat();
  void onKeyFrameRequestRepeatDue(int64_t nowMs);

  KeyFrameRequestRepeat keyFrameRepeat_;
  // Written on the room loop, read by the decoding thread's first frame.
  std::atomic<int32_t> simulcastType_;
};

}  // namespace mervo
