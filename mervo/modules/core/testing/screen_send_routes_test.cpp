#include "mervo/modules/core/testing/screen_send_routes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace mervo::testing {
namespace {

struct StandIn {
  std::vector<size_t> rtcp;
  void sendRtcpPacket(const uint8_t*, size_t length) { rtcp.push_back(length); }
};

TEST(ScreenSendRoutesTest, TheHeldStreamsRtcpReachesEveryScreenSubscriptionAndNoScreenPublication) {
  ScreenSendRoutes<StandIn, StandIn> routes;
  auto publication = std::make_shared<StandIn>();
  auto first = std::make_shared<StandIn>();
  auto second = std::make_shared<StandIn>();
  ASSERT_TRUE(routes.publications().add(1, publication));
  ASSERT_TRUE(routes.subscriptions().add(2, first));
  ASSERT_TRUE(routes.subscriptions().add(3, second));
  EXPECT_FALSE(routes.subscriptions().add(3, first)) << "an id is used once";
  const uint8_t packet[8] = {0x81, 201};
  routes.forwardRtcp(packet, sizeof(packet));
  EXPECT_EQ(routes.subscriptions().remove(2), first);
  // A different length tells the two packets apart: the removed subscription stays at {8}, while
  // the remaining one ends with {8, 4}.
  routes.forwardRtcp(packet, 4);
  EXPECT_TRUE(publication->rtcp.empty());
  EXPECT_EQ(first->rtcp, std::vector<size_t>{8});
  EXPECT_EQ(second->rtcp, (std::vector<size_t>{8, 4}));
}

}  // namespace
}  // namespace mervo::testing
