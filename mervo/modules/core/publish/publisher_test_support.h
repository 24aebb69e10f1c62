#pragma once

// The room's side of publications in the publishers' unit tests (see
// StreamRoomFixture), and the media server's end of their transports. Each
// publisher's support header adds its record.

#include "mervo/modules/core/testing/stream_room_fixture.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "mervo/modules/transport/stun_packet.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mervo::testing {

// The media server's end of the publication's ICE transport on loopback:
// answers the checks and keeps what else arrives.
class LoopbackMediaServer {
 public:
  static constexpr const char* kUfrag = "srvufrag";
  static constexpr const char* kPassword = "server-password-0123456789";

  LoopbackMediaServer() : udp_(false) {}

  bool bound() const { return udp_.bound(); }
  // Starts the transport unless it runs already and answers its checks
  // until ICE has completed (bounded).
  bool completeIce(IceMixedTransportClient& transport) {
    if (transport.getState() == IceClient::kIceNew && !transport.start().ok()) return false;
    if (!transport.SetRemoteIceInfo(kUfrag, kPassword, udp_.ip(), udp_.port(), 0).ok()) return false;
    return net::loop_test::waitUntil([&] {
      serve();
      return transport.getState() == IceClient::kIceCompleted;
    });
  }
  size_t serve() {
    for (const testing_support::Datagram& datagram : udp_.poll(0, std::string(kPassword))) {
      if (!StunPacket::IsStun(datagram.bytes.data(), static_cast<int32_t>(datagram.bytes.size())))
        media_.push_back(datagram.bytes);
    }
    return media_.size();
  }
  bool receives(size_t count) {
    return net::loop_test::waitUntil([&] { return serve() >= count; });
  }
  const std::vector<std::vector<uint8_t>>& media() const { return media_; }

 private:
  testing_support::LiteResponder udp_;
  std::vector<std::vector<uint8_t>> media_;
};

template <typename Publisher, typename Config>
class PublisherRoomFixture : public StreamRoomFixture<Publisher> {
 public:
  explicit PublisherRoomFixture(int logLevel = kLogDebug) : StreamRoomFixture<Publisher>(logLevel) {}

  void publish(const std::shared_ptr<Publisher>& publisher) {
    this->onRoomLoop([&] { publisher->publish(); });
  }
  void unpublish(const std::shared_ptr<Publisher>& publisher, bool roomExiting) {
    this->onRoomLoop([&] { publisher->unpublish(roomExiting); });
  }

 protected:
  // The fields every publication's record takes from the room.
  void fillRoomFields(Config* config) const {
    StreamRoomFixture<Publisher>::fillRoomFields(config);
    config->userId = this->kUserId;
  }
};

}  // namespace mervo::testing
