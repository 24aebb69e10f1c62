/*
 * Checks the local and remote stream wrappers through the JSON-RPC requests they cause and the
 * changes they make to the shared description. The remote tests use a fixture that opens the fake
 * link and builds a stream for "bob"; the local test builds its stream in an inner scope to watch
 * its destruction. clearSent separates the steps, so that later checks see only new requests. No
 * test here moves the clock.
 */
#include "mervo/modules/crovik/stack/protocol/notifications.h"
#include "mervo/modules/crovik/stack/room/rpc_test_fixture.h"
#include "mervo/modules/crovik/stack/stream/local_stream.h"
#include "mervo/modules/crovik/stack/stream/remote_stream.h"

#include <gtest/gtest.h>

namespace crovik {
namespace {

using nlohmann::json;

class RemoteStreamTest : public testing::RpcFixture {
 protected:
  // The link is opened first, because the tests expect a request to show up in the sent list as
  // soon as subscribe returns.
  void SetUp() override {
    startAndOpen();
    description_->userId = "bob";
    description_->streamId = "s-bob";
    description_->hasMediaInfo = true;
    description_->hasAudio = true;
    description_->hasVideo = true;
    description_->hasSimulcast = true;
    description_->simulcastLayers = {{SimulcastRid::kHigh, 1280, 720}, {SimulcastRid::kLow, 320, 180}};
    stream_ = std::make_unique<RemoteStream>(RemoteStream::Options{"room", description_, client_.get(), &loop_});
  }

  // No callbacks are given, as these tests look at requests and not at results. The offer is
  // derived from the id: "sub-a" sends "offer-sub-a".
  void subscribe(const std::string& id, int64_t number) {
    stream_->subscribe(id, number, true, true, SimulcastRid::kHigh, "offer-" + id, {}, {});
  }

  mervo::StreamPtr description_ = std::make_shared<mervo::Stream>();
  // Members of this class are destroyed before those of the base fixture, so the stream goes while
  // the client and loop it points to still exist.
  std::unique_ptr<RemoteStream> stream_;
};

TEST_F(RemoteStreamTest, LiveStatusChangesOnlyTheGroupsItCarries) {
  struct Case {
    const char* name;
    LiveStatus status;
    bool audioMuted, audioFloor, audioPaused, videoMuted, videoFloor, videoPaused;
  };
  // The group whose flag is false has its three values set to true, so applying it by mistake
  // would show. In the second case the video values true, false, true arrive as given, while the
  // audio ones stay false.
  const Case cases[] = {
      {"audio group only", {true, true, true, true, false, true, true, true}, true, true, true, false, false, false},
      {"video group only", {false, true, true, true, true, true, false, true}, false, false, false, true, false, true},
      {"neither group changes nothing", {false, true, true, true, false, true, true, true}, false, false, false, false,
       false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    *description_ = mervo::Stream{};
    // The reset above assigns into the same object instead of replacing the pointer, so stream_
    // still writes to the record that is checked below.
    stream_->updateLiveStatus(c.status);
    EXPECT_EQ(description_->audioMuted, c.audioMuted);
    EXPECT_EQ(description_->audioFloor, c.audioFloor);
    EXPECT_EQ(description_->audioPaused, c.audioPaused);
    EXPECT_EQ(description_->videoMuted, c.videoMuted);
    EXPECT_EQ(description_->videoFloor, c.videoFloor);
    EXPECT_EQ(description_->videoPaused, c.videoPaused);
  }
}

TEST_F(RemoteStreamTest, SimulcastUpdateWritesTheSharedRecordButNotItsFlag) {
  // An empty list is a real update: it clears the two layers from SetUp, while hasSimulcast stays
  // true.
  stream_->updateSimulcast({});
  EXPECT_TRUE(description_->simulcastLayers.empty());
  EXPECT_TRUE(description_->hasSimulcast);
  stream_->updateSimulcast({{SimulcastRid::kMiddle, 640, 360}});
  // Must be an ASSERT, since the next line indexes the first element.
  ASSERT_EQ(description_->simulcastLayers.size(), 1u);
  EXPECT_EQ(description_->simulcastLayers[0].rid, SimulcastRid::kMiddle);
}

TEST_F(RemoteStreamTest, SubscriptionsAreKeptApartByNumberAndDroppedWithoutUnsubscribe) {
  subscribe("sub-a", 1);
  subscribe("sub-b", 2);
  ASSERT_EQ(methods(), (std::vector<std::string>{"subscribe", "subscribe"}));
  const json first = requests()[0]["params"];
  EXPECT_EQ(first["userId"], "bob");
  EXPECT_EQ(first["subscriptionId"], "sub-a");
  EXPECT_EQ(first["media"]["audio"]["streamId"], "s-bob");
  EXPECT_EQ(first["media"]["video"]["streamId"], "s-bob");
  EXPECT_EQ(first["media"]["video"]["rid"], "h");
  EXPECT_EQ(stream_->subscriptionCount(), 2u);

  // The same number again replaces the first subscription without telling the server.
  const std::weak_ptr<Subscription> replaced = stream_->subscription(1);
  subscribe("sub-c", 1);
  // Expiry shows that the map held the last reference, even though the first subscribe request was
  // never answered.
  EXPECT_TRUE(replaced.expired());
  EXPECT_EQ(stream_->subscriptionCount(), 2u);
  EXPECT_EQ(stream_->subscription(1)->subscriptionId(), "sub-c");

  // Drops the three subscribe requests, so the next check sees only what unsubscribe sends.
  clearSent();
  stream_->unsubscribe("sub-x", 99);  // not held: nothing
  EXPECT_TRUE(requests().empty());
  stream_->unsubscribe("sub-b", 2);
  ASSERT_EQ(methods(), std::vector<std::string>{"unsubscribe"});
  EXPECT_EQ(lastRequest()["params"]["id"], "sub-b");
  EXPECT_EQ(stream_->subscriptionCount(), 1u);

  clearSent();
  // The shared pointer returned here is a temporary, so only the weak one remains and does not
  // keep the subscription alive.
  const std::weak_ptr<Subscription> last = stream_->subscription(1);
  stream_.reset();
  EXPECT_TRUE(last.expired());
  EXPECT_TRUE(requests().empty());
}

TEST_F(RemoteStreamTest, SwitchSimulcastReachesOnlyTheNamedSubscription) {
  subscribe("sub-a", 1);
  subscribe("sub-b", 2);
  // Each request is answered with its own subscription id, so both subscriptions have their result
  // before the switch. requests() returns a parsed copy, so anything sent in response cannot
  // disturb the loop.
  for (const auto& r : requests()) replyResult(r, {{"subscriptionId", r["params"]["subscriptionId"]}, {"sdp", "a"}});
  clearSent();
  stream_->switchSimulcast("sub-b", 2, SimulcastRid::kLow);
  // Number 3 is not held, so this call sends nothing and exactly one subscribeControl is expected.
  stream_->switchSimulcast("sub-x", 3, SimulcastRid::kLow);
  ASSERT_EQ(methods(), std::vector<std::string>{"subscribeControl"});
  EXPECT_EQ(lastRequest()["params"]["subscriptionId"], "sub-b");
  EXPECT_EQ(lastRequest()["params"]["rid"], "l");
}

TEST(LiveStatusTest, IsReadFromAnUpdate) {
  StreamUpdate update;
  update.hasAudio = true;
  update.audioFloor = true;
  update.hasVideo = true;
  update.videoPaused = true;
  const LiveStatus status = LiveStatus::of(update);
  // Fields left unset are checked too, so a value read into the neighbouring position would be
  // noticed.
  EXPECT_TRUE(status.hasAudio && status.audioFloor && !status.audioMuted);
  EXPECT_TRUE(status.hasVideo && status.videoPaused && !status.videoMuted);
}

class LocalStreamTest : public testing::RpcFixture {};

TEST_F(LocalStreamTest, ForwardsToItsPublicationAndSharesTheDescription) {
  startAndOpen();
  auto description = std::make_shared<mervo::Stream>();
  description->userId = "alice";
  description->streamId = "s-1";
  description->hasMediaInfo = true;
  description->hasVideo = true;
  // Declared outside the inner scope because the callback holds it by reference and must not
  // outlive it.
  std::vector<std::string> answers;
  {
    LocalStream stream({"room", 5, description, "offer", client_.get(), &loop_});
    // Compares pointers: the publication must hold this very description, not an equal copy.
    EXPECT_EQ(stream.publication()->stream(), description);
    stream.setPublishResultCallback(
        [&](const std::string&, const std::string& id, const mervo::Status& s, const std::string& sdp) {
          answers.push_back(id + (s.ok() ? ":ok:" : ":fail:") + sdp);
        });
    stream.publish();
    ASSERT_EQ(methods(), std::vector<std::string>{"publish"});
    EXPECT_EQ(lastRequest()["params"]["sdp"], "offer");
    replyResult(lastRequest(), {{"streamId", "s-1"}, {"sdp", "answer"}});
    // The fake link delivers the reply within the call, so the answer is there without running the
    // loop.
    EXPECT_EQ(answers, std::vector<std::string>{"s-1:ok:answer"});
    clearSent();
    stream.simulcast({{SimulcastRid::kHigh, 1280, 720}});
    stream.unpublish();
    // unpublish goes out although publishControl has had no reply yet, and the list keeps the
    // order of sending.
    EXPECT_EQ(methods(), (std::vector<std::string>{"publishControl", "unpublish"}));
    // Emptied just before the scope ends, so any request found afterwards would have to come from
    // the destructor.
    clearSent();
  }
  // Destroying the stream sends nothing.
  EXPECT_TRUE(requests().empty());
}

}  // namespace
}  // namespace crovik
