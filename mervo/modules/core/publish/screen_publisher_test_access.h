#pragma once

// A door to the screen publisher's private state for its tests and the
// stress and peer proofs; plain C++, no test framework.

#include "mervo/common/foundation/net/endpoint.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/media_consumer/video_consumer.h"
#include "mervo/modules/srtp/dtls_stream.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace mervo::testing {

// Readers of room-loop fields must run on the room loop.
class ScreenPublisherTestAccess {
 public:
  static std::string localOffer(const ScreenPublisher& publisher) {
    std::string text;
    if (publisher.localOffer_) publisher.localOffer_->Serialize(&text);
    return text;
  }
  static std::string cname(const ScreenPublisher& publisher) { return publisher.cname_; }
  static std::string streamId(const ScreenPublisher& publisher) { return publisher.streamId_; }
  static void setStreamId(ScreenPublisher& publisher, const std::string& streamId) { publisher.streamId_ = streamId; }
  static std::shared_ptr<IceMixedTransportClient> iceTransport(ScreenPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.transportMutex_);
    return publisher.iceTransport_;
  }
  static std::shared_ptr<DtlsStream> dtlsStream(const ScreenPublisher& publisher) { return publisher.dtlsStream_; }
  static VideoStream* stream(ScreenPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.stream_.get();
  }
  static VideoEncodeParam encodeParam(ScreenPublisher& publisher) {
    std::lock_guard<std::mutex> lock(publisher.streamMutex_);
    return publisher.param_;
  }
  static std::shared_ptr<VideoConsumer> consumer(const ScreenPublisher& publisher) { return publisher.consumer_; }
  static bool hasStatisticsTimer(const ScreenPublisher& publisher) { return publisher.statisticsTimer_.has_value(); }
  static std::optional<net::TimerId> statisticsTimer(const ScreenPublisher& publisher) {
    return publisher.statisticsTimer_;
  }
  static bool mediaConnectionLost(const ScreenPublisher& publisher) { return publisher.mediaConnectionLost_.load(); }
  static bool currentMute(const ScreenPublisher& publisher) { return publisher.mute_.load(); }
  // Bytes sent, bytes captured, frames captured since the last tick.
  static std::array<uint32_t, 3> counters(const ScreenPublisher& publisher) {
    return {publisher.bytesSent_.load(), publisher.bytesCaptured_.load(), publisher.framesCaptured_.load()};
  }
  // The remote candidate resetIceInfo gives the transport again.
  static void setRemoteCandidate(ScreenPublisher& publisher, const std::string& address, const std::string& port) {
    publisher.answer_.info.remoteAddress = address;
    publisher.answer_.info.remotePort = port;
  }

  // As the signalling thread's hops deliver them, on the room loop.
  static void publishReply(ScreenPublisher& publisher, const std::string& streamId, const Status& status,
                           const std::string& answer) {
    publisher.onPublishStreamEndInLoop(publisher.roomId_, streamId, status, answer);
  }
  static void publishUpdate(ScreenPublisher& publisher, const std::string& streamId, const Status& status,
                            const std::string& answer) {
    publisher.onPublishStreamUpdateInLoop(publisher.roomId_, streamId, status, answer);
  }
  // As the DTLS stream calls them.
  static void dtlsConnected(ScreenPublisher& publisher) { publisher.onDtlsTransportConnected(); }
  static void dtlsFailed(ScreenPublisher& publisher) { publisher.onDtlsTransportFailed(); }
  static void dtlsClosed(ScreenPublisher& publisher) { publisher.onDtlsTransportClosed(); }
  // As the ICE transport delivers a packet (ICE loop).
  static void iceData(ScreenPublisher& publisher, const std::vector<uint8_t>& packet) {
    auto data = std::make_unique<char[]>(packet.size());
    std::copy(packet.begin(), packet.end(), data.get());
    publisher.onIceDataReceived(std::move(data), static_cast<int32_t>(packet.size()), net::Endpoint());
  }
};

}  // namespace mervo::testing
