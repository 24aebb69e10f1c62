/*
 * Runs a PayloadRouter over two RTP modules, each with its own capturing transport, so that a
 * routed frame shows up as a packet on the stream it was meant for. The cases cover switching on
 * and off, a reduced number of sending modules and a router with no modules at all.
 */
#include "vesmo/branch/video/payload_router.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/capturing_transport.h"

namespace vesmo {
namespace {

constexpr int kPayloadType = 100;

class PayloadRouterTest : public ::testing::Test {
 protected:
  PayloadRouterTest() : clock_(1'000'000'000) {
    for (int i = 0; i < 2; ++i) {
      RtpRtcp::Configuration config;
      config.clock = &clock_;
      config.outgoing_transport = &transports_[i];
      modules_.push_back(RtpRtcp::CreateRtpRtcp(config));
      modules_.back()->SetSSRC(1000 + i);
      modules_.back()->RegisterVideoSendPayload(kPayloadType, "H264");
    }
    // The router gets plain pointers; modules_ keeps the ownership.
    router_ = std::make_unique<PayloadRouter>(std::vector<RtpRtcp*>{modules_[0].get(), modules_[1].get()},
                                              kPayloadType);
  }

  // One single-NAL H.264 delta frame on a simulcast stream.
  bool Route(uint8_t stream) {
    const uint8_t payload[] = {0x41, 0x9a, 0x02, 0x03};
    RTPFragmentationHeader fragmentation;
    // A single fragment spans the whole payload.
    fragmentation.Resize(1);
    fragmentation.fragmentationOffset[0] = 0;
    fragmentation.fragmentationLength[0] = sizeof(payload);
    RTPVideoHeader header;
    header.codec = kVideoCodecH264;
    header.simulcastIdx = stream;
    return router_->RoutePayload(kVideoFrameDelta, kPayloadType, 9000, clock_.TimeInMilliseconds(), payload,
                                 sizeof(payload), &fragmentation, &header);
  }

  // The order of these members matters: destruction runs backwards, so the router goes first, then
  // the modules, and only then the transports and the clock they were given.
  SimulatedClock clock_;
  test::CapturingTransport transports_[2];
  std::vector<std::unique_ptr<RtpRtcp>> modules_;
  std::unique_ptr<PayloadRouter> router_;
};

TEST_F(PayloadRouterTest, RoutesOnlyWhileActiveAndSwitchesTheModulesSending) {
  // The router's constructor has already pushed the inactive state to both modules.
  EXPECT_FALSE(router_->active());
  EXPECT_FALSE(modules_[0]->SendingMedia());
  EXPECT_FALSE(Route(0));
  EXPECT_TRUE(transports_[0].rtp.empty());

  router_->set_active(true);
  EXPECT_TRUE(router_->active());
  EXPECT_TRUE(modules_[0]->Sending());
  EXPECT_TRUE(modules_[0]->SendingMedia());
  EXPECT_TRUE(Route(0));
  EXPECT_EQ(1u, transports_[0].rtp.size());
  EXPECT_TRUE(Route(1));
  EXPECT_EQ(1u, transports_[1].rtp.size());

  router_->set_active(false);
  EXPECT_FALSE(modules_[1]->SendingMedia());
  EXPECT_FALSE(Route(0));
}

TEST_F(PayloadRouterTest, StreamsBeyondTheSendingModulesAreRefused) {
  router_->set_active(true);
  router_->SetSendingRtpModules(1);
  EXPECT_TRUE(modules_[0]->SendingMedia());
  EXPECT_FALSE(modules_[1]->SendingMedia());
  // Index 1 has a module but lies outside the sending count of 1; index 2 has no module either.
  EXPECT_FALSE(Route(1));
  EXPECT_FALSE(Route(2));
  EXPECT_TRUE(transports_[1].rtp.empty());
}

TEST_F(PayloadRouterTest, WithoutModulesNeverActive) {
  PayloadRouter empty({}, kPayloadType);
  // The flag is set, yet active() also asks for at least one module. The payload length needs
  // none: 1500 - 44 = 1456.
  empty.set_active(true);
  EXPECT_FALSE(empty.active());
  EXPECT_EQ(1456u, empty.MaxPayloadLength());
}

}  // namespace
}  // namespace vesmo
