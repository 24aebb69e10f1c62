// The video subscriber's requests as the reference RTC signalling service
// receives them: the wanted layer in "subscribe" and the layer switches.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"

namespace mervo {
namespace video_subscriber_signalling_test {

using State = StreamSubscriber::State;
using testing::VideoSubscriberFixture;
using Access = testing::VideoSubscriberTestAccess;
using Json = nlohmann::json;

// The smallest answer that lets the subscription succeed: one H264 payload type and one SSRC,
// without RTX.
std::string h264Answer() {
  return testing::sendonlyAnswer("m=video 9 UDP/TLS/RTP/SAVPF 98", "a=rtpmap:98 H264/90000", "a=ssrc:6001 cname:janus");
}

class VideoSubscriberSignallingTest : public ::testing::Test {
 protected:
  // The signalling client subscribes only to streams of members it knows:
  // the service tells it of the remote member and its camera stream.
  void SetUp() override {
    // A fatal failure here keeps the test body from running against a half-prepared room.
    ASSERT_TRUE(fixture_.enterSignallingRoom());
    ASSERT_TRUE(fixture_.announceRemoteStream("video", "camera"));
  }

  // Returns once the outcome was reported, success or failure. The caller picks the subscribe id,
  // so several subscriptions in one test stay apart.
  std::shared_ptr<VideoSubscriber> subscribeAndWait(int64_t subscribeId, SimulcastType layer) {
    VideoSubscriberConfig config = fixture_.config(layer);
    config.subscribeId = subscribeId;
    bool reported = false;
    auto subscriber = fixture_.subscribeAndWait(config, &reported);
    EXPECT_TRUE(reported);
    return subscriber;
  }
  // Requests reach the service asynchronously, so this waits for them. It returns all that
  // arrived, possibly more than atLeast, and callers compare the exact size themselves.
  Json controlsSent(size_t atLeast) {
    EXPECT_TRUE(
        net::loop_test::waitUntil([&] { return fixture_.requestsOf("subscribeControl").size() >= atLeast; }));
    return fixture_.requestsOf("subscribeControl");
  }

  VideoSubscriberFixture fixture_;
};

TEST_F(VideoSubscriberSignallingTest, SubscribeAsksForTheWantedLayer) {
  struct Row {
    int32_t layer;
    const char* rid;  // null: no rid at all
  };
  // Layers 0 and 4 lie just outside the valid range on either side and must leave the rid out
  // altogether.
  const Row rows[] = {{0, nullptr}, {1, "h"}, {2, "m"}, {3, "l"}, {4, nullptr}};
  int64_t subscribeId = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.layer);
    // Only the request matters here, so the service refuses it once. That ends the subscription
    // without an answer having to be written, and the next row scripts its own refusal.
    fixture_.server().script({{"method", "subscribe"}, {"times", 1}, {"error", {{"code", -40404}}}});
    auto subscriber = subscribeAndWait(++subscribeId, static_cast<SimulcastType>(row.layer));
    // The service keeps the requests of earlier rows, so the newest one is this row's.
    const Json request = fixture_.requestsOf("subscribe").back()["json"]["params"];
    const Json video = request["media"]["video"];
    EXPECT_EQ(video["streamId"], VideoSubscriberFixture::kStreamId);
    EXPECT_EQ(video["has"], true);
    if (row.rid)
      EXPECT_EQ(video["rid"], row.rid);
    else
      EXPECT_FALSE(video.contains("rid")) << video;
    fixture_.drop(subscriber);
  }
}

TEST_F(VideoSubscriberSignallingTest, LayerSwitchIsSentAtOnceUnlessItIsTheCurrentLayer) {
  fixture_.server().script({{"method", "subscribeControl"}, {"result", Json::object()}});
  fixture_.server().script({{"method", "subscribe"},
                            {"times", 1},
                            {"result", {{"subscriptionId", "srv-sub-v"}, {"sdp", h264Answer()}}}});
  auto subscriber = subscribeAndWait(21, SimulcastType::kBig);
  ASSERT_EQ(subscriber->state(), State::Subscribed);

  // The layer already held: one warning and no request. If this one were sent too, the list below
  // would have four entries instead of three.
  fixture_.onRoomLoop([&] { subscriber->updateSimulcastType(SimulcastType::kBig); });
  EXPECT_EQ(fixture_.logs().count("room(room-1) subscribe userid(user-2) video simulcast type is already <1> ,no need update"),
            1u);
  fixture_.onRoomLoop([&] { subscriber->updateSimulcastType(SimulcastType::kSmall); });
  // Two quick switches, neither waiting for the other's reply.
  fixture_.onRoomLoop([&] {
    subscriber->updateSimulcastType(SimulcastType::kMiddle);
    subscriber->updateSimulcastType(SimulcastType::kBig);
  });
  // Three switches are expected: small, then middle and big from one loop turn.
  const Json sent = controlsSent(3);
  ASSERT_EQ(sent.size(), 3u);
  // The service knows the subscription by the id its "subscribe" carried.
  const std::string wireId = fixture_.requestsOf("subscribe").back()["json"]["params"]["subscriptionId"];
  // In the order of the switches, so this also checks that the two quick ones did not overtake
  // each other or merge.
  const char* rids[] = {"l", "m", "h"};
  for (size_t i = 0; i < 3; ++i) {
    const Json params = sent[i]["json"]["params"];
    EXPECT_EQ(params["subscriptionId"], wireId);
    EXPECT_EQ(params["type"], "simulcast");
    EXPECT_EQ(params["rid"], rids[i]);
  }
  EXPECT_EQ(subscriber->simulcastType(), SimulcastType::kBig);
}

// The scripted 300 ms delay keeps the subscription in Subscribing while the layer is switched. The
// new layer must be held at once, and its control request must still reach the service.
TEST_F(VideoSubscriberSignallingTest, LayerSwitchWhileSubscribingIsHandedOverAtOnce) {
  fixture_.server().script({{"method", "subscribeControl"}, {"result", Json::object()}});
  fixture_.server().script({{"method", "subscribe"},
                            {"times", 1},
                            {"delay_ms", 300},
                            {"result", {{"subscriptionId", "srv-sub-w"}, {"sdp", h264Answer()}}}});
  auto subscriber = fixture_.create(fixture_.config(SimulcastType::kBig));
  fixture_.subscribe(subscriber);
  fixture_.onRoomLoop([&] {
    EXPECT_EQ(subscriber->state(), State::Subscribing);
    subscriber->updateSimulcastType(SimulcastType::kMiddle);
    EXPECT_EQ(subscriber->simulcastType(), SimulcastType::kMiddle);
  });
  // The signalling stack holds it until the subscription stands.
  const Json sent = controlsSent(1);
  // Exactly one control request: the switch is neither lost nor sent a second time when the answer
  // arrives.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["json"]["params"]["rid"], "m");
}

}  // namespace video_subscriber_signalling_test
}  // namespace mervo
