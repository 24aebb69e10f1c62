#pragma once

// Test support: the room's table of screen publications and screen
// subscriptions. A screen publication has an engine stream of its own and
// sends that stream's packets itself; screen subscriptions share the held
// video stream, so its RTCP goes to each of them as it goes to the video
// subscriptions. A template, so the forwarding can be proven with stand-ins.

#include "mervo/modules/core/testing/video_send_routes.h"

#include <cstdint>
#include <memory>

namespace mervo::testing {

// Subscription needs sendRtcpPacket(const uint8_t*, size_t), callable on
// engine threads.
template <typename Publication, typename Subscription>
class ScreenSendRoutes {
 public:
  template <typename T>
  using Table = typename VideoSendRoutes<Publication, Subscription>::template Table<T>;

  Table<Publication>& publications() { return publications_; }
  const Table<Publication>& publications() const { return publications_; }
  Table<Subscription>& subscriptions() { return subscriptions_; }
  const Table<Subscription>& subscriptions() const { return subscriptions_; }

  // Engine threads: the held stream's RTCP, never to a screen publication.
  void forwardRtcp(const uint8_t* packet, uint64_t length) const {
    subscriptions_.forEach([&](Subscription& s) { s.sendRtcpPacket(packet, static_cast<size_t>(length)); });
  }

  // Adds the held video stream's RTCP to the routes, held weakly. Call
  // before any subscription exists, as the room does on entering.
  static void attach(MediaEngine& engine, const std::shared_ptr<ScreenSendRoutes>& routes) {
    std::weak_ptr<ScreenSendRoutes> weak = routes;
    engine.videoRtcpSendFunctions.push_back([weak](const uint8_t* packet, uint64_t length) {
      if (auto self = weak.lock()) self->forwardRtcp(packet, length);
    });
  }

 private:
  Table<Publication> publications_;
  Table<Subscription> subscriptions_;
};

}  // namespace mervo::testing
