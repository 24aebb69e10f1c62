#include "mervo/modules/crovik/stack/publish/publication.h"

#include "mervo/modules/crovik/stack/room/attempt_test_support.h"
#include "mervo/common/foundation/state/state_table_checker.h"

#include <gtest/gtest.h>

#include <optional>

namespace crovik::testing {
using namespace mervo::state_testing;
}  // namespace crovik::testing

namespace crovik {
namespace {

using S = PublicationState;
using nlohmann::json;

TEST(PublicationStateTest, TableAllowsExactlyThePublicationLifecycle) {
  const std::set<testing::Pair> allowed = {
      {S::Create, S::Publishing},          {S::Create, S::Destroy},
      {S::Publishing, S::PublishingTimeout}, {S::Publishing, S::Published},
      {S::Publishing, S::Unpublishing},    {S::Publishing, S::Destroy},
      {S::PublishingTimeout, S::Publishing}, {S::PublishingTimeout, S::Unpublishing},
      {S::PublishingTimeout, S::Destroy},  {S::Published, S::Republishing},
      {S::Published, S::Unpublishing},     {S::Published, S::Destroy},
      {S::Republishing, S::Published},     {S::Republishing, S::Republishing},
      {S::Republishing, S::RepublishingTimeout}, {S::Republishing, S::Republished},
      {S::Republishing, S::Unpublishing},  {S::Republishing, S::Destroy},
      {S::RepublishingTimeout, S::Republishing}, {S::RepublishingTimeout, S::Unpublishing},
      {S::RepublishingTimeout, S::Destroy}, {S::Republished, S::Republishing},
      {S::Republished, S::Unpublishing},   {S::Republished, S::Destroy},
      {S::Unpublishing, S::Unpublished},   {S::Unpublishing, S::Destroy},
      {S::Unpublished, S::Destroy},
  };
  ASSERT_EQ(allowed.size(), 27u);
  testing::checkTransitionTable<PublicationState>(
      S::kStateCount, S::Create, allowed, "Publication: ",
      {"Create", "Publishing", "PublishingTimeout", "Published", "Republishing", "RepublishingTimeout", "Republished",
       "Unpublishing", "Unpublished", "Destroy"});
}

class PublicationTest : public testing::AttemptFixture {
 protected:
  PublicationTest()
      : AttemptFixture({{"unpublish", "id"}, {"publish", "streamId"}, {"controlCommand", "type"}}, "streamId") {}

  void SetUp() override {
    startAndOpen();
    make(true, true);
  }

  void make(bool audio, bool video) {
    auto stream = std::make_shared<mervo::Stream>();
    stream->userId = "alice";
    stream->streamId = "s0";
    stream->hasMediaInfo = true;
    stream->hasAudio = audio;
    stream->hasVideo = video;
    stream->hasSimulcast = video;
    publication_ = std::make_shared<Publication>(Publication::Options{"room", 7, stream, "offer", client_.get(), &loop_});
    recordResults(publication_->publishResultCallback, publication_->republishResultCallback);
  }

  void publishAndSucceed() {
    publication_->publish();
    replyResult(lastRequest(), answer("srv"));
    ASSERT_EQ(publication_->state(), S::Published);
    results_.clear();
    clearSent();
  }

  std::string streamId() const { return publication_->stream()->streamId; }

  testing::LogCapture logs_{mervo::kLogWarn};
  std::shared_ptr<Publication> publication_;
};

TEST_F(PublicationTest, CommandsHeldDuringPublishAreReplayedOnceAfterSuccess) {
  publication_->publish();
  const json request = lastRequest();
  EXPECT_EQ(request["params"]["sdp"], "offer");
  EXPECT_EQ(request["params"]["streamId"], "s0");
  publication_->muteAudio();
  publication_->pauseVideo();
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_TRUE(publication_->cachedAudioMuted());
  EXPECT_FALSE(publication_->stream()->audioMuted);

  replyResult(request, answer("srv"));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_FALSE(results_[0].repeat);
  EXPECT_EQ(results_[0].id, "srv");
  EXPECT_EQ(results_[0].code, 0);
  EXPECT_EQ(results_[0].sdp, "answer-srv");
  EXPECT_EQ(streamId(), "s0") << "the reply's id is not taken into the description";
  EXPECT_EQ(trail(), (std::vector<std::string>{"publish s0", "controlCommand mute", "controlCommand vpause"}));
  const json mute = requests()[1]["params"];
  EXPECT_EQ(mute["member"], "alice");
  EXPECT_EQ(mute["streamId"], "s0");
  EXPECT_TRUE(publication_->stream()->audioMuted);
  EXPECT_TRUE(publication_->stream()->videoPaused);
}

TEST_F(PublicationTest, RetriesBackOffUnderFreshIdsAndSuccessResetsTheDelay) {
  publication_->publish();
  json pending = lastRequest();
  std::vector<std::string> ids = {"s0"};
  for (int delay : {500, 1000, 1500}) {
    SCOPED_TRACE(delay);
    clearSent();
    replyError(pending, {{"code", -90002}});
    advanceMs(delay - 1);
    EXPECT_TRUE(requests().empty());
    advanceMs(1);
    ASSERT_EQ(requests().size(), 2u);
    EXPECT_EQ(trail()[0], "unpublish " + ids.back());
    EXPECT_EQ(streamId().size(), 32u);
    EXPECT_EQ(trail()[1], "publish " + streamId());
    ids.push_back(streamId());
    pending = lastRequest();
  }
  EXPECT_EQ(testing::LogCapture::count("Server report: Vornel does not enough of resource!", mervo::kLogWarn), 3);
  replyResult(pending, answer("srv"));
  EXPECT_EQ(publication_->retryDelayMs(), 0);

  // Republish retries share the counter; it climbs to its cap and stays there.
  publication_->onMediaTransportDisconnected("");
  for (int i = 1; i <= 22; ++i) {
    replyError(lastRequest(), {{"code", -32602}});
    EXPECT_EQ(publication_->retryDelayMs(), std::min(500 * i, 10000));
    advanceMs(publication_->retryDelayMs());
  }
  EXPECT_EQ(testing::LogCapture::count("Server report:gRPC request error, will retry republish"), 22);
  replyResult(lastRequest(), answer("srv2"));
  ASSERT_EQ(results_.size(), 2u);
  EXPECT_TRUE(results_[1].repeat);
  EXPECT_EQ(results_[1].id, "srv2");
}

TEST_F(PublicationTest, FinalPublishErrorsEndThePublicationAndAreReported) {
  struct Case {
    const char* name;
    std::optional<json> error;
    std::optional<json> result;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"-60014 maps to its own code", json{{"code", -60014}, {"message", "无"}}, {}, -110016},
      {"-60011 maps to its own code", json{{"code", -60011}}, {}, -110015},
      {"-60010 maps to its own code", json{{"code", -60010}}, {}, -110014},
      {"an unknown code is a generic failure", json{{"code", 5}}, {}, -130000},
      {"an error without code is reported", json{{"message", "x"}}, {}, -130000},
      {"an absent error is reported", json(nullptr), {}, -130000},
      {"an unreadable answer is reported", {}, json{{"streamId", 1}}, -130000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true, true);
    publication_->publish();
    const json request = lastRequest();
    c.error ? replyError(request, *c.error) : replyResult(request, *c.result);
    replyResult(request, answer("late"));
    advanceMs(10000);
    EXPECT_EQ(publication_->state(), S::Destroy);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_FALSE(results_[0].repeat);
    EXPECT_EQ(results_[0].code, c.code);
    EXPECT_EQ(results_[0].message, (c.error ? *c.error : *c.result).dump());
    EXPECT_EQ(results_[0].id, "s0");
    EXPECT_EQ(results_[0].sdp, "");
  }
}

TEST_F(PublicationTest, FailedRepublishFallsBackToPublishedAndIsReported) {
  struct Case {
    const char* name;
    json error;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"a final code", {{"code", -60014}}, -110016},
      {"no code", json::object(), -130000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true, true);
    publishAndSucceed();
    publication_->onMediaTransportDisconnected("offer2");
    ASSERT_EQ(trail(), (std::vector<std::string>{"unpublish s0", "publish " + streamId()}));
    EXPECT_EQ(lastRequest()["params"]["sdp"], "offer2");
    replyError(lastRequest(), c.error);
    EXPECT_EQ(publication_->state(), S::Published);
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_TRUE(results_[0].repeat);
    EXPECT_EQ(results_[0].code, c.code);
  }
}

TEST_F(PublicationTest, MediaLossDuringTheFirstPublishReissuesItUnderTheNewId) {
  publication_->publish();
  const json first = lastRequest();
  publication_->onMediaTransportDisconnected("offer2");
  ASSERT_EQ(trail(), (std::vector<std::string>{"publish s0", "unpublish s0", "publish " + streamId()}));
  EXPECT_EQ(lastRequest()["params"]["sdp"], "offer2");
  replyResult(first, answer("dropped"));
  EXPECT_TRUE(results_.empty()) << "the answer for the dropped id is not taken";
  EXPECT_EQ(publication_->state(), S::Publishing);
  replyResult(lastRequest(), answer("fresh"));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].id, "fresh");
  EXPECT_EQ(results_[0].code, 0);
}

TEST_F(PublicationTest, LinkRecoveryRepublishesAndReplaysOnlyChangedCommands) {
  publishAndSucceed();
  publication_->onConnectionLost();
  publication_->onMediaTransportDisconnected("");  // link down: nothing to do
  publication_->muteAudio();
  publication_->unmuteAudio();  // back where it was: nothing to replay
  publication_->muteVideo();
  const SimulcastLayerList layers(2);
  publication_->publishControl(layers);
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(publication_->stream()->simulcastLayers.size(), 2u);

  publication_->onConnectionRecovered(false);
  ASSERT_EQ(trail(), (std::vector<std::string>{"unpublish s0", "publish " + streamId()}));
  EXPECT_EQ(lastRequest()["params"]["media"]["video"]["simulcast"].size(), 2u);
  const json republish = lastRequest();
  clearSent();
  replyResult(republish, answer("srv"));
  EXPECT_EQ(trail(), std::vector<std::string>{"controlCommand vmute"});
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_TRUE(results_[0].repeat);
}

TEST_F(PublicationTest, LinkRecoveryDuringPublishRestartsItAndIgnoresTheOldAnswer) {
  publication_->publish();
  const json first = lastRequest();
  replyError(first, {{"code", -30000}});  // a retry is pending
  publication_->onConnectionLost();
  publication_->onConnectionRecovered(true);
  ASSERT_EQ(trail(), (std::vector<std::string>{"publish s0", "unpublish s0", "publish " + streamId()}));
  EXPECT_EQ(publication_->state(), S::Publishing);
  const json fresh = lastRequest();
  advanceMs(1000);
  EXPECT_EQ(requests().size(), 3u) << "the pending retry gave way to the newer request";
  replyResult(first, answer("old"));
  replyResult(fresh, answer("new"));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].id, "new");
}

TEST_F(PublicationTest, ARetryRefusedWhileTheLinkIsLostWaitsForTheRecovery) {
  publication_->publish();
  replyError(lastRequest(), {{"code", -30000}});  // a retry is pending
  link_->error(mervo::net::WebSocketTransport::kSocketError);
  ASSERT_EQ(client_->state(), mervo::JsonRpcClient::kLost);
  publication_->onConnectionLost();
  clearSent();
  advanceMs(1000);  // the retry comes due and the client refuses it
  EXPECT_TRUE(requests().empty());
  EXPECT_TRUE(results_.empty()) << "a request the link could not carry is no failure of the publish";
  EXPECT_EQ(publication_->state(), S::Publishing);
  const std::string refusedId = streamId();  // the retry's fresh id, never sent
  link_->open();
  publication_->onConnectionRecovered(true);
  ASSERT_EQ(trail(), (std::vector<std::string>{"unpublish " + refusedId, "publish " + streamId()}));
  replyResult(lastRequest(), answer("srv"));
  ASSERT_EQ(results_.size(), 1u);
  EXPECT_EQ(results_[0].code, 0);
  EXPECT_EQ(results_[0].id, "srv");
}

TEST_F(PublicationTest, RefusedOperationsSendAndCacheNothing) {
  publication_->muteAudio();  // still in Create
  EXPECT_FALSE(publication_->cachedAudioMuted());
  EXPECT_EQ(testing::LogCapture::count(
                "publish not in publishing/published/republishing/republished, can not mute audio", mervo::kLogError),
            1);
  make(true, false);
  publishAndSucceed();
  publication_->pauseVideo();
  publication_->publishControl(SimulcastLayerList(1));
  EXPECT_EQ(testing::LogCapture::count("no video stream, can not pause", mervo::kLogError), 1);
  EXPECT_TRUE(requests().empty());

  make(true, true);
  publication_->publish();
  const json request = lastRequest();
  publication_->unpublish();
  replyResult(request, answer("late"));
  EXPECT_TRUE(results_.empty());
  replyError(lastRequest(), json::object());
  EXPECT_EQ(publication_->state(), S::Unpublished);
}

TEST_F(PublicationTest, AnAnswerAfterUnpublishIsDroppedWhateverItHolds) {
  struct Case {
    const char* name;
    bool republish;
    json result;
    const char* refusal;
  };
  const std::vector<Case> cases = {
      {"a readable publish answer", false, answer("late"), "INVALID state change from Unpublishing to Published"},
      {"an unreadable publish answer", false, json{{"streamId", 1}},
       "INVALID state change from Unpublishing to Published"},
      {"an unreadable republish answer", true, json::array(), "INVALID state change from Unpublishing to Republished"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(true, true);
    if (c.republish) {
      publishAndSucceed();
      publication_->onMediaTransportDisconnected("");
    } else {
      publication_->publish();
    }
    const json request = lastRequest();
    publication_->unpublish();
    testing::LogCapture::clear();
    replyResult(request, c.result);
    EXPECT_TRUE(results_.empty());
    EXPECT_EQ(publication_->state(), S::Unpublishing);
    EXPECT_EQ(testing::LogCapture::count(std::string("Publication: ") + c.refusal, mervo::kLogError), 1);
  }
}

}  // namespace
}  // namespace crovik
