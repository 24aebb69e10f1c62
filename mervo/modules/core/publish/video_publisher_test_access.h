#pragma once

// A door to the video publisher's private state for its tests and the
// receive-path fuzz target; plain C++, no test framework.

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

// Reads and drives the publisher's private parts. Readers of room-loop
// fields must run on the room loop (VideoPublisherFixture::onRoomLoop).
class VideoPublisherTestAccess {
 public:
  static std::string localOffer(const VideoPublisher& publisher) {
    std::string text;
    if (publisher.localOffer_) publisher.localOffer_->Serialize(&text);
    return text;
  }
  static std::string streamId(const VideoPublisher& publisher) { return publisher.streamId_; }
  static void setStreamId(VideoPublisher& publisher, const std::string& streamId) { publisher.streamId_ = streamId; }
  static std::shared_ptr<IceMixedTransportClient> iceTransport(VideoPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.transportMutex_);
    return publisher.iceTransport_;
  }
  static std::shared_ptr<DtlsStream> dtlsStream(const VideoPublisher& publisher) { return publisher.dtlsStream_; }
  // Layer 1, 2 or 3.
  static VideoStream* stream(VideoPublisher& publisher, int layer) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.layers_.at(static_cast<size_t>(layer - 1)).stream.get();
  }
  static bool enabled(const VideoPublisher& publisher, int layer) {
    return publisher.layers_.at(static_cast<size_t>(layer - 1)).enabled.load();
  }
  static VideoChannelConfig sendConfig(VideoPublisher& publisher, int layer) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.layers_.at(static_cast<size_t>(layer - 1)).sendConfig;
  }
  static VideoEncodeParam encodeParam(VideoPublisher& publisher, int layer) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.layers_.at(static_cast<size_t>(layer - 1)).param;
  }
  static std::shared_ptr<VideoConsumer> consumer(const VideoPublisher& publisher, int layer) {
    return publisher.layers_.at(static_cast<size_t>(layer - 1)).consumer;
  }
  static std::map<uint32_t, SimulcastType> ssrcMap(VideoPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.ssrcMutex_);
    return publisher.ssrcLayers_;
  }
  static bool layerChangePending(const VideoPublisher& publisher) { return publisher.layerChangePending_; }
  static bool mediaStarted(const VideoPublisher& publisher) { return publisher.mediaStarted_; }
  static bool hasStatisticsTimer(const VideoPublisher& publisher) { return publisher.statisticsTimer_.has_value(); }
  static bool mediaConnectionLost(const VideoPublisher& publisher) { return publisher.mediaConnectionLost_.load(); }
  static bool currentMute(const VideoPublisher& publisher) { return publisher.mute_.load(); }
  // Bytes sent, bytes captured, frames captured of the layer.
  static std::array<int32_t, 3> counters(const VideoPublisher& publisher, int layer) {
    const auto& l = publisher.layers_.at(static_cast<size_t>(layer - 1));
    return {l.bytesSent.load(), l.bytesCaptured.load(), l.framesCaptured.load()};
  }

  // As a layer's own consumer delivers a frame (2 middle, 3 small).
  static void layerInput(VideoPublisher& publisher, int layer, const VideoFrame* frame) {
    if (layer == 2) publisher.onMiddleVideoDataInput(frame);
    if (layer == 3) publisher.onSmallVideoDataInput(frame);
  }

  // As the signalling thread's hops deliver them, on the room loop.
  static void publishReply(VideoPublisher& publisher, const std::string& streamId, const Status& status,
                           const std::string& answer) {
    publisher.onPublishStreamEndInLoop(publisher.roomId_, streamId, status, answer);
  }
  static void publishUpdate(VideoPublisher& publisher, const std::string& streamId, const Status& status,
                            const std::string& answer) {
    publisher.onPublishStreamUpdateInLoop(publisher.roomId_, streamId, status, answer);
  }
  // As the DTLS stream calls them.
  static void dtlsConnected(VideoPublisher& publisher) { publisher.onDtlsTransportConnected(); }
  static void dtlsFailed(VideoPublisher& publisher) { publisher.onDtlsTransportFailed(); }
  // As the ICE transport delivers a packet (ICE loop).
  static void iceData(VideoPublisher& publisher, const std::vector<uint8_t>& packet) {
    auto data = std::make_unique<char[]>(packet.size());
    std::copy(packet.begin(), packet.end(), data.get());
    publisher.onIceDataReceived(std::move(data), static_cast<int32_t>(packet.size()), net::Endpoint());
  }
};

}  // namespace mervo::testing
