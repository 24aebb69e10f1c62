/*
 * Checks both user classes through the requests they send and the callbacks they make, using a
 * fixture that supplies the client and loop and plays the server's replies. Each fixture opens the
 * connection first and then builds its user. Tests compare recorded methods and parameters with
 * expected JSON, and look at the user's own state afterwards. Table cases share one user unless
 * the test rebuilds it, so numbers, recorded requests and results are advanced or cleared between
 * cases where they would mix.
 */
#include "mervo/modules/crovik/stack/room/room_errors.h"
#include "mervo/modules/crovik/stack/room/rpc_test_fixture.h"
#include "mervo/common/foundation/state/state_table_checker.h"
#include "mervo/modules/crovik/stack/user/local_user.h"
#include "mervo/modules/crovik/stack/user/remote_user.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace crovik::testing {
using namespace mervo::state_testing;
}  // namespace crovik::testing

namespace crovik {
namespace {

using nlohmann::json;

// The two parts of a result callback the tests compare; the room id and the last string are
// dropped.
struct Result {
  std::string id;
  int32_t code;
};

// The returned callback keeps a reference to the vector, so the vector must outlive it. The tests
// pass the fixture's own results_.
LocalUser::ResultCallback recordInto(std::vector<Result>& out) {
  return [&out](const std::string&, const std::string& id, const mervo::Status& s, const std::string&) {
    out.push_back({id, s.code()});
  };
}

class LocalUserTest : public testing::RpcFixture {
 protected:
  void SetUp() override {
    // Has to come first: makeUser() takes the client pointer, which the user keeps without owning
    // it.
    startAndOpen();
    makeUser();
  }
  void makeUser() {
    // A shared_ptr is required because switchPermission reaches the user through weak_from_this.
    // The second permission flag, publishing video, starts as true, and the permission test
    // depends on that.
    user_ = std::make_shared<LocalUser>(LocalUser::Options{"alice", "room", "", {}, {true, true, true, true, false},
                                                           "", client_.get(), &loop_});
  }
  std::shared_ptr<LocalUser> user_;
  std::vector<Result> results_;
};

TEST_F(LocalUserTest, PublishBuildsTheDescriptionFromTheKind) {
  PublishAudioParams audio;
  audio.sdp = "offer-a";
  audio.audioSource = mervo::AudioSourceType::kScreen;
  audio.muted = true;
  PublishVideoParams video;
  video.sdp = "offer-v";
  video.videoSource = mervo::VideoSourceType::kFile;
  video.hasSimulcast = true;
  // One layer is enough to show that rid, width and height all reach the request.
  video.layers = {{SimulcastRid::kHigh, 1280, 720}};
  PublishAudioVideoParams both;
  both.sdp = "offer-av";
  both.videoMuted = true;
  struct Case {
    const char* name;
    mervo::StreamKind kind;
    const PublishParams* params;
    json media;
  };
  // Whole media objects are compared, so an unexpected key fails as well. The audio case must have
  // no video part, and the last case no simulcast list, since its flag was never set.
  const Case cases[] = {
      {"audio", mervo::StreamKind::kAudio, &audio,
       {{"audio", {{"source", "screen"}, {"muted", true}, {"floor", false}}}}},
      {"video with layers", mervo::StreamKind::kVideo, &video,
       {{"video",
         {{"source", "file"},
          {"muted", false},
          {"floor", false},
          {"simulcast", json::array({{{"rid", "h"}, {"maxWidth", 1280}, {"maxHeight", 720}}})}}}}},
      {"audio and video", mervo::StreamKind::kAudioVideo, &both,
       {{"audio", {{"source", "mic"}, {"muted", false}, {"floor", false}}},
        {"video", {{"source", "camera"}, {"muted", true}, {"floor", false}}}}},
  };
  // Numbers run 1, 2, 3, so no case replaces the stream of another and the final count is 3.
  int64_t publicationId = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    user_->publishStream("s" + std::to_string(publicationId), mervo::StreamType::kForward, c.kind, publicationId,
                         *c.params, recordInto(results_), {});
    // Asserted, since the checks below read the last request and would mean little without one.
    ASSERT_EQ(methods(), std::vector<std::string>{"publish"});
    const json params = lastRequest()["params"];
    EXPECT_EQ(params["media"], c.media) << params.dump();
    EXPECT_EQ(params["sdp"], c.params->sdp);
    EXPECT_EQ(user_->stream(publicationId)->stream()->userId, "alice");
    ++publicationId;
  }
  EXPECT_EQ(user_->streamCount(), 3u);
  // The server has not answered any of the three, so no result may have been reported.
  EXPECT_TRUE(results_.empty());
}

TEST_F(LocalUserTest, APublishThatCannotBeMadeIsAnsweredAtOnce) {
  PublishVideoParams video;
  struct Case {
    const char* name;
    mervo::StreamKind kind;
  };
  // The same video request fails in two ways: under kAudio the cast gives null, and 9 matches no
  // case of the switch.
  const Case cases[] = {{"kind does not match the description", mervo::StreamKind::kAudio},
                        {"kind out of range", static_cast<mervo::StreamKind>(9)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    user_->publishStream("s1", mervo::StreamType::kForward, c.kind, 1, video, recordInto(results_), {});
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].id, "s1");
    EXPECT_EQ(results_[0].code, RoomErrors::kInvalidParams);
  }
  // Checked after both cases: a refusal must neither send anything nor leave a stream behind.
  EXPECT_TRUE(requests().empty());
  EXPECT_EQ(user_->streamCount(), 0u);
}

TEST_F(LocalUserTest, RepublishUnderTheSameIdReplacesAndUnpublishErases) {
  PublishAudioParams audio;
  user_->publishStream("s1", mervo::StreamType::kForward, mervo::StreamKind::kAudio, 7, audio, {}, {});
  // Held weakly so that the test does not keep the first stream alive itself. That it expires
  // shows the map entry was its last owner.
  const std::weak_ptr<LocalStream> first = user_->stream(7);
  user_->publishStream("s2", mervo::StreamType::kForward, mervo::StreamKind::kAudio, 7, audio, {}, {});
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(user_->streamCount(), 1u);
  EXPECT_EQ(user_->stream(7)->stream()->streamId, "s2");

  clearSent();
  // Number 9 was never published, so the call must end at the lookup without a request.
  user_->unpublishStream("s9", 9);
  EXPECT_TRUE(requests().empty());
  user_->unpublishStream("s2", 7);
  EXPECT_EQ(methods(), std::vector<std::string>{"unpublish"});
  EXPECT_EQ(user_->streamCount(), 0u);
}

TEST_F(LocalUserTest, PermissionSwitchKeepsWhatTheServerAccepted) {
  struct Case {
    const char* name;
    bool accept;
    bool expectPublishVideo;
  };
  // The user starts with video allowed and asks for it to be off: acceptance gives false, refusal
  // leaves true.
  const Case cases[] = {{"accepted switch is stored", true, false}, {"refused switch keeps the old", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh user for each case; otherwise the permission accepted in the first would still be in
    // force in the second.
    makeUser();
    std::optional<std::pair<std::string, bool>> reply;
    mervo::Permission wanted{true, false, true, true, true};
    user_->switchPermission(wanted, [&](const std::string& room, bool ok) { reply.emplace(room, ok); });
    const json request = lastRequest();
    EXPECT_EQ(request["method"], "switchPermission");
    EXPECT_EQ(request["params"]["permission"]["publish"]["video"], false);
    EXPECT_EQ(request["params"]["permission"]["control"], true);
    if (c.accept) {
      replyResult(request, json::object());
    } else {
      replyError(request, {{"code", -1}, {"message", "no"}});
    }
    // Stops here if no callback came, because the lines below dereference the optional.
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->first, "room");
    EXPECT_EQ(reply->second, c.accept);
    EXPECT_EQ(user_->permission().publishVideo, c.expectPublishVideo);
  }
}

class RemoteUserTest : public testing::RpcFixture {
 protected:
  void SetUp() override {
    startAndOpen();
    auto participant = std::make_shared<mervo::Participant>();
    participant->userId = "bob";
    user_ = std::make_unique<RemoteUser>("room", participant, client_.get(), &loop_);
    // The order s1, s2 matters: later tests expect streamIds() to return it.
    for (const char* id : {"s1", "s2"}) {
      auto s = std::make_shared<mervo::Stream>();
      s->userId = "bob";
      s->streamId = id;
      user_->addStream(s);
    }
  }
  std::unique_ptr<RemoteUser> user_;
  std::vector<Result> results_;
};

TEST_F(RemoteUserTest, KeepsEachStreamIdOnceInArrivalOrder) {
  // This pointer keeps the first stream alive to the end, so the last check proves the lookup
  // forgot it, not that it was destroyed.
  const auto first = user_->stream("s1");
  auto again = std::make_shared<mervo::Stream>();
  again->userId = "bob";
  again->streamId = "s1";
  {
    // Opened just before the repeated add, so the streams made in SetUp are not counted. One
    // constructor line and one destructor line mean the repeat did not survive the call.
    testing::LogCapture logs{mervo::kLogInfo};
    user_->addStream(again);
    EXPECT_EQ(logs.count("RemoteStream ctor["), 1);
    EXPECT_EQ(logs.count("RemoteStream dtor["), 1) << "the repeat is made and released at once";
  }
  // Compares pointers: the original object must still be there, not an equal replacement.
  EXPECT_EQ(user_->stream("s1"), first);
  EXPECT_EQ(user_->streamIds(), (std::vector<std::string>{"s1", "s2"}));
  user_->deleteStream("s1");
  EXPECT_EQ(user_->streamIds(), std::vector<std::string>{"s2"});
  EXPECT_FALSE(user_->stream("s1"));
}

TEST_F(RemoteUserTest, SubscribeKindDecidesTheMediaAndTheRid) {
  SubscribeVideoParams video;
  video.streamId = "s1";
  video.rid = SimulcastRid::kMiddle;
  SubscribeAudioParams audio;
  audio.streamId = "s1";
  struct Case {
    const char* name;
    mervo::StreamKind kind;
    const SubscribeParams* params;
    json media;
  };
  // The same video request serves two kinds, which differ only in whether audio is asked for.
  // kMiddle must appear as "m" under video, and the audio kind must send no rid at all.
  const Case cases[] = {
      {"audio and video", mervo::StreamKind::kAudioVideo, &video,
       {{"audio", {{"has", true}, {"streamId", "s1"}}}, {"video", {{"has", true}, {"streamId", "s1"}, {"rid", "m"}}}}},
      {"video only", mervo::StreamKind::kVideo, &video,
       {{"audio", {{"has", false}}}, {"video", {{"has", true}, {"streamId", "s1"}, {"rid", "m"}}}}},
      {"audio never sends a rid", mervo::StreamKind::kAudio, &audio,
       {{"audio", {{"has", true}, {"streamId", "s1"}}}, {"video", {{"has", false}}}}},
  };
  int64_t number = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearSent();
    user_->subscribeStream("sub" + std::to_string(number), number, c.kind, *c.params, recordInto(results_), {});
    ASSERT_EQ(methods(), std::vector<std::string>{"subscribe"});
    EXPECT_EQ(lastRequest()["params"]["media"], c.media) << lastRequest().dump();
    // Recorded as soon as the request is sent; no reply has been given here.
    EXPECT_TRUE(user_->hasSubscription(number));
    ++number;
  }
  EXPECT_TRUE(results_.empty());
}

TEST_F(RemoteUserTest, ASubscribeThatCannotBeMadeIsAnsweredAtOnce) {
  SubscribeVideoParams unknownStream;
  unknownStream.streamId = "nope";
  SubscribeAudioParams audio;
  audio.streamId = "s1";
  struct Case {
    const char* name;
    mervo::StreamKind kind;
    const SubscribeParams* params;
    int32_t code;
  };
  // The stream is looked up before the kind is checked. The first case is otherwise valid and
  // fails on the id alone, while the other two name the existing s1 and so get as far as the kind
  // check.
  const Case cases[] = {
      {"stream the user does not have", mervo::StreamKind::kVideo, &unknownStream, RoomErrors::kStreamNotFound},
      {"video kind with an audio description", mervo::StreamKind::kVideo, &audio, RoomErrors::kInvalidParams},
      {"kind out of range", static_cast<mervo::StreamKind>(0), &audio, RoomErrors::kInvalidParams},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    results_.clear();
    user_->subscribeStream("sub", 4, c.kind, *c.params, recordInto(results_), {});
    ASSERT_EQ(results_.size(), 1u);
    EXPECT_EQ(results_[0].id, "sub");
    EXPECT_EQ(results_[0].code, c.code);
    // Number 4 serves all cases, so a refusal that recorded it would show up here.
    EXPECT_FALSE(user_->hasSubscription(4));
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(RemoteUserTest, UnsubscribeAndControlFollowTheRecordedStream) {
  SubscribeVideoParams video;
  video.streamId = "s2";
  user_->subscribeStream("sub", 3, mervo::StreamKind::kVideo, video, {}, {});
  // Answers the subscribe first, so the control and unsubscribe calls below act on an established
  // subscription.
  replyResult(lastRequest(), {{"subscriptionId", "sub"}, {"sdp", "a"}});
  clearSent();

  SubscribeControlSimulcastParams low;
  low.rid = SimulcastRid::kLow;
  // The subscription id is right but the number is not, which shows that the number alone finds
  // the stream.
  user_->subscribeControl("sub", 8, SubscribeControlType::kSimulcast, low);  // unknown number
  user_->subscribeControl("sub", 3, static_cast<SubscribeControlType>(5), low);  // not simulcast
  EXPECT_TRUE(requests().empty());
  user_->subscribeControl("sub", 3, SubscribeControlType::kSimulcast, low);
  ASSERT_EQ(methods(), std::vector<std::string>{"subscribeControl"});
  EXPECT_EQ(lastRequest()["params"]["rid"], "l");

  clearSent();
  user_->unsubscribeStream("sub", 3);
  EXPECT_EQ(methods(), std::vector<std::string>{"unsubscribe"});
  EXPECT_FALSE(user_->hasSubscription(3));
  // The number was erased by the first call, so the repeat sends nothing and the count stays at 1.
  user_->unsubscribeStream("sub", 3);
  EXPECT_EQ(requests().size(), 1u);
}

}  // namespace
}  // namespace crovik
