#pragma once

// The published local camera video of a room: one publication with the big
// simulcast layer always and the middle and small layers switched on and off
// while it lives. The offer and answer over signalling, the ICE transport
// with DTLS-SRTP, one engine send channel per layer, the publish-control
// requests that announce the layers, and the monitoring half (reports,
// per-layer statistics, mute, consumers, encoder parameters).

#include "mervo/common/foundation/base/status.h"
#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/common/foundation/net/timer_id.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "mervo/modules/core/publish/frame_gate.h"
#include "mervo/modules/core/publish/publish_answer.h"
#include "mervo/modules/core/publish/publisher_reports.h"
#include "mervo/modules/core/publish/stream_publisher.h"
#include "mervo/modules/core/publish/video_publisher_config.h"
#include "mervo/modules/core/room/room_callback.h"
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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace crovik {
struct SimulcastLayer;
}

namespace mervo {

class DtlsStream;
class VideoConsumer;

namespace testing {
class VideoPublisherTestAccess;
}

// Created, published, unpublished and dropped by the room on its loop (the
// room loop); bound to one loop of the room's ICE pool (the ICE loop) for
// its transport and DTLS. Always owned by a shared pointer.
class VideoPublisher : public StreamPublisher {
 public:
  // Payload types of the offer, whatever codec is matched.
  static constexpr int kOfferPayloadType = 98;
  static constexpr int kOfferRtxPayloadType = 99;
  // The optional layers' send channels take the screen-like preference.
  static constexpr int32_t kOptionalLayerPreference = 2;
  static constexpr uint8_t kNoFecPayloadType = 255;
  // The frame kind of a platform frame, and the encoder choice it needs.
  static constexpr int32_t kPlatformFrameKind = 99;
  static constexpr VideoCodecSubType kPlatformFrameSubType = 2;
  static constexpr uint32_t kSmallPlatformBitrateKbps = 1000;
  static constexpr size_t kLayerCount = 3;

  VideoPublisher(net::EventLoop* roomLoop, net::EventLoop* iceLoop, const VideoPublisherConfig& config,
                 IceTransportFactory iceTransportFactory = {});
  ~VideoPublisher() override;

  // ---- Publishing, negotiation and layers (room loop)
  void publish();
  // roomExiting: the whole room is being left; no unpublish request is sent.
  void unpublish(bool roomExiting) override;
  // consumer may be empty: the layer then takes the big consumer's frames.
  void enableMiddleVideo(const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer);
  void disableMiddleVideo();
  void enableSmallVideo(const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer);
  void disableSmallVideo();

  // ---- Connection monitoring (room loop)
  void onIceCompletedInLoop() override;
  // Room loop, every kStatisticsIntervalSeconds.
  void onStatisticsTimer();
  // Engine or room media threads. Any layer value sends; only 1, 2 and 3
  // count and report.
  void sendRtp(SimulcastType layer, const uint8_t* data, size_t length);

  // ---- Video operations
  // Room loop.
  void mute(bool mute);
  void updateVideoConsumer(std::shared_ptr<VideoConsumer> consumer);
  // Room loop; layer 1 big, 2 middle, 3 small.
  void updateEncodeParam(const VideoEncodeParam& param, int layer);
  // The big consumer's capture thread.
  void onVideoDataInput(const VideoFrame* frame);
  // ICE loop: the layer (1, 2, 3) an RTCP packet is about, 0 when unknown.
  int getSimulcastTypeBySsrc(const uint8_t* data, int length);
  // Room loop; the record is left as it is when the layer has no stream.
  void getQosStatistics(StreamStatistics* statistics);
  void getMiddleQosStatistics(StreamStatistics* statistics);
  void getSmallQosStatistics(StreamStatistics* statistics);

 private:
  friend class testing::VideoPublisherTestAccess;

  // ==== Publishing, negotiation and layers (video_publisher.cpp). The
  // fields of this section are shared by both halves.

  // Index of a layer's state: 0 big, 1 middle, 2 small.
  static constexpr size_t kBig = 0;
  static constexpr size_t kMiddle = 1;
  static constexpr size_t kSmall = 2;
  static SimulcastType layerType(size_t index) { return static_cast<SimulcastType>(index + 1); }

  struct Layer {
    const char* name = "";     // "middle", "small" in the log lines
    char rid = 'h';
    const char* channelName = "";
    // Added to the layer stream's own RTX SSRC.
    uint32_t rtxSsrcOffset = 0;
    // Stream lock.
    VideoEncodeParam param;
    VideoChannelConfig sendConfig;
    std::unique_ptr<VideoStream> stream;
    // Whether the layer's send channel exists; stream lock.
    bool setUp = false;
    // Middle and small: part of the publication. Written on the room loop
    // under the stream lock; read by the capture and ICE threads.
    std::atomic<bool> enabled{false};
    // A consumer of the layer's own feeds it (middle and small); room loop
    // writes under the stream lock.
    std::atomic<bool> ownConsumer{false};
    // Room loop.
    std::shared_ptr<VideoConsumer> consumer;
    std::shared_ptr<FrameGate<VideoFrame>> gate;
    // Monitoring: first packet sent, its report held back until the media
    // start's report (status lock), and the statistics counters.
    std::atomic<bool> firstPacketSent{false};
    bool firstPacketPending = false;
    std::atomic<int32_t> bytesSent{0};
    std::atomic<int32_t> bytesCaptured{0};
    std::atomic<int32_t> framesCaptured{0};
    // Statistics timer only.
    std::vector<double> sentSamples;
    std::vector<double> capturedSamples;
    std::vector<double> frameSamples;
  };

  using WeakSelf = WeakHandle<VideoPublisher>;
  WeakSelf weakSelf();

  // ICE loop: to the stream of the layer the packet names.
  void incomingRtcp(uint8_t* data, size_t length) override;
  void onPublishStreamEndInLoop(const std::string& lead, const std::string& streamId, const Status& status,
                                const std::string& answer) override;

  void initLocalOfferSdp();
  Status readAnswer(const std::string& answer, PublishAnswer* values) const override;
  void keepAnswer(const PublishAnswer& values) override;

  // The layer's send channel from its stored parameters and the answer;
  // a layer already set up is torn down first.
  void initStream(size_t index, int32_t preference);
  void destroyStream(size_t index);
  void enableLayer(size_t index, const VideoEncodeParam& param, std::shared_ptr<VideoConsumer> consumer);
  void disableLayer(size_t index);
  void sendPublishControl();
  std::vector<crovik::SimulcastLayer> layerList() const;

  // Frames of a layer's own consumer (capture thread of that consumer).
  void onMiddleVideoDataInput(const VideoFrame* frame);
  void onSmallVideoDataInput(const VideoFrame* frame);
  void onLayerVideoDataInput(size_t index, const VideoFrame* frame);

  // The consumer's callback through a fresh gate of the layer.
  void setConsumerCallback(size_t index);
  // Gate closed, callback emptied, consumer released.
  void releaseConsumer(size_t index);

  const bool muteAtPublish_;
  const int32_t qosPreference_;
  // Held for the engine adapter's lifetime; the layer streams point into it.
  const std::shared_ptr<MediaEngine> mediaEngine_;

  // Room loop.
  std::string cname_;
  std::unique_ptr<sdp::SessionDescription> localOffer_;
  PublishAnswer answer_;
  bool layerChangePending_ = false;
  // ICE completed on a published publication (room loop).
  bool mediaStarted_ = false;

  // Guards every call on a layer stream, the frame hand-over, the send
  // configurations and the encoder parameters. Taken before the SSRC lock.
  mutable std::mutex streamMutex_;
  std::array<Layer, kLayerCount> layers_;
  std::atomic<bool> mute_;

  std::mutex ssrcMutex_;
  std::map<uint32_t, SimulcastType> ssrcLayers_;

  // ==== Monitoring (video_publisher_monitor.cpp)

  // Consumer callbacks, statistics timer, recovery check and the
  // first-connection report. Room loop.
  void startMedia() override;
  void clearSamples();

  // The first-connection report has been posted; status lock.
  bool firstConnectedPosted_ = false;
};

}  // namespace mervo
