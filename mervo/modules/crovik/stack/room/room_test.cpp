/*
 * Drives a Room through login, notifications, lost links, media exchanges and exit over a fake
 * link, without a server. The fixture turns the room's callbacks into short texts in events_; a
 * test answers the sent requests by hand, pushes server messages or moves the clock, then compares
 * events, requests and room state. Tests with a table of cases mostly build a new room per case,
 * since makeRoom replaces the old one and empties events_. Event lists are compared in order where
 * order is part of the contract, and sorted or counted elsewhere.
 */
#include "mervo/modules/crovik/stack/room/room.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/crovik/stack/room/room_errors.h"
#include "mervo/modules/crovik/stack/room/rpc_test_fixture.h"
#include "mervo/common/foundation/state/state_table_checker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

namespace crovik::testing {
using namespace mervo::state_testing;
}  // namespace crovik::testing

namespace crovik {
namespace {

using nlohmann::json;
using Events = std::vector<std::string>;

// The reply's maps are walked in hash order; compare as sets.
std::vector<std::string> sorted(std::vector<std::string> v) {
  // The parameter is a copy, so a caller's own list keeps its order.
  std::sort(v.begin(), v.end());
  return v;
}

// The doubled braces matter: nlohmann::json reads a list made up of [string, value] pairs as an
// object, here {"userId": "bob"}.
json participant(const std::string& id) { return {{"userId", id}}; }

// One stream entry of a login reply. Audio is fixed as an unmuted microphone; the arguments vary
// the video mute and the number of layers. With layers = 0 the simulcast key is absent altogether,
// and added layers are identical, so a test that needs other values edits the result.
json stream(const std::string& owner, const std::string& id, bool videoMuted = false, int layers = 0) {
  json video = {{"source", "camera"}, {"muted", videoMuted}, {"floor", false}};
  // Indexing creates the missing key as null, and push_back turns that null into an array.
  for (int i = 0; i < layers; ++i) video["simulcast"].push_back({{"rid", "h"}, {"maxWidth", 640}, {"maxHeight", 360}});
  return {{"streamId", id},
          {"userId", owner},
          {"type", "forward"},
          {"info", {{"audio", {{"source", "mic"}, {"muted", false}, {"floor", false}}}, {"video", video}}}};
}

// Answers both login and relogin, which share one shape. The tests leave sessionTimeout at false,
// and a relogin then reports "recovery:0".
json loginReply(const json& participants, const json& streams, bool sessionTimeout = false) {
  return {{"room", {{"roomId", "room"}, {"participants", participants}, {"streams", streams}}},
          {"roomUniqueId", "uniq"},
          {"sessionTimeout", sessionTimeout}};
}

// Carries no id, which in JSON-RPC 2.0 marks a message that expects no answer.
json notification(const std::string& method, const json& params) {
  return {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
}

// The room over the fake link, entered as "alice", with every room callback
// written down as one short event text.
class RoomTest : public testing::RpcFixture {
 protected:
  void SetUp() override { makeRoom({"ws://127.0.0.1:1/crovik"}); }

  // Starts a case afresh with a new room. elapsedMs_ is not reset here; it keeps its value until
  // the next onEnterRoom.
  void makeRoom(std::vector<std::string> urls) {
    events_.clear();
    Room::Options options;
    options.roomId = "room";
    options.urls = std::move(urls);
    options.appId = "app";
    options.loop = &loop_;
    // The room gets its transport from this factory, which ignores its arguments and also keeps
    // the fake link in link_, so that a test can open, close and feed the very link the room uses.
    // A further call makes a new link, and link_ then refers to that one.
    options.transportFactory = [this](mervo::net::EventLoop*, const std::vector<std::string>&, double) {
      link_ = std::make_shared<testing::FakeLink>();
      return link_;
    };
    room_ = std::make_shared<Room>(std::move(options));
    RoomCallback callbacks;
    // Status code, then the unique room id, which is empty after a failed enter: "enter:0:uniq"
    // against "enter:-100031:".
    callbacks.onEnterRoom = [this](const std::string&, const mervo::Status& s, const std::string& uid, int32_t ms) {
      events_.push_back("enter:" + std::to_string(s.code()) + ":" + uid);
      elapsedMs_ = ms;
    };
    callbacks.onRoomUniqueId = [this](const std::string&, const std::string& uid) { events_.push_back("uid:" + uid); };
    // Status code, then the reason as a number: an answered logout gives "exit:0:0".
    callbacks.onExitRoom = [this](const std::string&, const mervo::Status& s, mervo::ExitRoomReason reason) {
      events_.push_back("exit:" + std::to_string(s.code()) + ":" + std::to_string(reason));
    };
    callbacks.onNotification = [this](const std::string&, NotificationType type, const Notification& n) {
      events_.push_back(describe(type, n));
    };
    callbacks.onConnectionLost = [this](const std::string&) { events_.push_back("lost"); };
    callbacks.onConnectionRetry = [this](const std::string&) { events_.push_back("retry"); };
    callbacks.onConnectionRecovery = [this](const std::string&, bool timeout) {
      events_.push_back(std::string("recovery:") + (timeout ? "1" : "0"));
    };
    room_->setCallbacks(std::move(callbacks));
  }

  // Casting to a reference makes dynamic_cast throw std::bad_cast if the type tag and the class of
  // the notification disagree, so a wrong pairing cannot pass as a plausible event text.
  static std::string describe(NotificationType type, const Notification& n) {
    switch (type) {
      case NotificationType::kParticipantJoin:
        return "join:" + dynamic_cast<const ParticipantJoin&>(n).participant->userId;
      case NotificationType::kParticipantLeave:
        return "leave:" + dynamic_cast<const ParticipantLeave&>(n).userId;
      case NotificationType::kStreamAdd:
        return "add:" + dynamic_cast<const StreamAdd&>(n).stream->streamId;
      case NotificationType::kStreamUpdate:
        return "update:" + dynamic_cast<const StreamUpdate&>(n).streamId;
      case NotificationType::kStreamRemove:
        return "remove:" + dynamic_cast<const StreamRemove&>(n).streamId;
      case NotificationType::kDrop:
        return "drop:" + std::to_string(static_cast<int>(dynamic_cast<const DropByServer&>(n).cause));
      case NotificationType::kPermissionChange:
        return "permission:" + dynamic_cast<const PermissionChange&>(n).userId;
    }
    // Reached only by a value outside the cases above. The switch has no default, which lets a
    // compiler warn when an enumerator is added without a text.
    return "?";
  }

  // Stops with the login sent and unanswered. The test decides what follows: replyResult,
  // replyError, or moving the clock until the room gives up.
  void startEnter() {
    room_->init();
    room_->enter("alice", 1, "", {true, true, true, true, false}, "", {});
    link_->open();
  }
  // Entered with bob (stream s1) and carol (stream s2) in the room.
  void enterWithBobAndCarol() {
    startEnter();
    replyResult(lastRequest(), loginReply({participant("alice"), participant("bob"), participant("carol")},
                                          {stream("bob", "s1"), stream("carol", "s2", false, 1)}));
    // A failed ASSERT_EQ returns from this helper alone, and the calling test runs on. The two
    // clears below remove the traces of the enter, so a test sees just the events and requests
    // that its own steps cause.
    ASSERT_EQ(room_->state(), RoomState::Entered);
    events_.clear();
    clearSent();
  }
  void push(const json& message) { link_->message(message.dump()); }
  void loseLink() { link_->close_(true); }
  // The retry comes first because the room passes through kRetrying; the relogin goes out once the
  // link is open.
  void reopenLink() {
    link_->retry();
    link_->open();
  }
  bool has(const std::string& event) const { return std::find(events_.begin(), events_.end(), event) != events_.end(); }
  size_t indexOf(const std::string& event) const {
    return static_cast<size_t>(std::find(events_.begin(), events_.end(), event) - events_.begin());
  }

  // Being a member of the derived fixture, this reference is released before the inherited loop_
  // that the room's options point to.
  std::shared_ptr<Room> room_;
  Events events_;
  int32_t elapsedMs_ = 0;
};

TEST_F(RoomTest, LoginTimeoutFollowsTheNumberOfUrls) {
  struct Case {
    const char* name;
    size_t urls;
    double seconds;
  };
  // From two URLs on, the expected values fit 2 s per URL: two give 4 s and five give 10 s. None
  // or one gives 5 s, so a second URL shortens the wait.
  const Case cases[] = {{"no url", 0, 5.0}, {"one url", 1, 5.0}, {"two urls", 2, 4.0}, {"five urls", 5, 10.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing is entered here: the timeout follows from the options alone.
    makeRoom(std::vector<std::string>(c.urls, "ws://127.0.0.1:1/crovik"));
    EXPECT_DOUBLE_EQ(room_->loginTimeout(), c.seconds);
  }
}

TEST_F(RoomTest, EnterReportsThenJoinsThenStreamAddsAndSkipsOnlyAStrayStream) {
  startEnter();
  const json login = lastRequest();
  EXPECT_EQ(login["method"], "login");
  // rfind with position 0 can match at the start only, which makes this a prefix test: the request
  // id begins with "alice_".
  EXPECT_EQ(login["id"].get<std::string>().rfind("alice_", 0), 0u);
  replyResult(login, loginReply({participant("alice"), participant("bob"), participant("carol")},
                                {stream("bob", "s1"), stream("alice", "s0"), stream("nobody", "s9"),
                                 stream("carol", "s2")}));
  // Enter, unique id, two joins and two adds make six. Of the four streams listed, s0 gives no
  // event because alice is ourselves, and s9 gives none because its owner is not among the
  // participants.
  ASSERT_EQ(events_.size(), 6u) << ::testing::PrintToString(events_);
  EXPECT_EQ(events_[0], "enter:0:uniq");
  EXPECT_GE(elapsedMs_, 0);
  EXPECT_EQ(events_[1], "uid:uniq");
  // With the joins at positions 2 and 3, the adds are left with 4 and 5. A listener therefore
  // knows each owner before it hears of the stream.
  EXPECT_EQ(sorted(Events(events_.begin() + 2, events_.begin() + 4)), (Events{"join:bob", "join:carol"}))
      << "joins first";
  EXPECT_TRUE(has("add:s1") && has("add:s2")) << "the stream after the stray one is still added";
  EXPECT_FALSE(room_->remoteUser("alice"));
  EXPECT_FALSE(room_->remoteStream("s0"));
  EXPECT_FALSE(room_->remoteStream("s9"));
  EXPECT_EQ(room_->linkStatus(), Room::kConnected);
}

TEST_F(RoomTest, JoinsOfTheLoginReplyComeInTheOrderTheServerListsThem) {
  startEnter();
  // Deliberately unsorted, so a room that reported its joins from a sorted or hashed container
  // would be very unlikely to match.
  const std::vector<std::string> arrived = {"u5", "u1", "u9", "u3", "u7", "u2", "u8", "u4"};
  std::vector<json> participants = {participant("alice")};
  for (const std::string& user : arrived) participants.push_back(participant(user));
  replyResult(lastRequest(), loginReply(participants, json::array()));
  Events joins;
  // Keeps the join events and cuts off the five characters of "join:", which leaves bare user ids
  // to compare with arrived.
  for (const std::string& event : events_)
    if (event.rfind("join:", 0) == 0) joins.push_back(event.substr(5));
  EXPECT_EQ(joins, arrived);
}

TEST_F(RoomTest, AFailedEnterIsReportedOnceAndCannotBeExited) {
  struct Case {
    const char* name;
    bool timeout;
    std::string enterEvent;
  };
  // The server's own code does not reach the callback: -60003 is reported as -100031, while
  // silence gives -100020. The text ends in a colon because no unique id is known.
  const Case cases[] = {{"server refuses: room full", false, "enter:-100031:"},
                        {"no answer in time", true, "enter:-100020:"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeRoom({"ws://127.0.0.1:1/crovik"});
    startEnter();
    if (c.timeout) {
      // 5000 ms is the login timeout of a room with a single URL.
      advanceMs(5000);
    } else {
      replyError(lastRequest(), {{"code", -60003}, {"message", "full"}});
    }
    // The whole list is compared, so a second enter report or a unique id event would fail as
    // well.
    ASSERT_EQ(events_, Events{c.enterEvent});
    // A failed enter has no duration to report and passes -1.
    EXPECT_EQ(elapsedMs_, -1);
    // The room has stopped its RPC client by itself; the test never called deinit.
    EXPECT_EQ(room_->rpcClient()->state(), mervo::JsonRpcClient::kStopped);
    bool done = false;
    // The refusal shows in three ways: exit returns false, an exit event carries kExitRefused, and
    // the completion is not run. Code that waits for the completion must therefore look at the
    // return value.
    EXPECT_FALSE(room_->exit([&] { done = true; }));
    EXPECT_EQ(events_.back(), "exit:" + std::to_string(RoomErrors::kExitRefused) + ":0");
    EXPECT_FALSE(done);
  }
}

TEST_F(RoomTest, OperationsBeforeTheEnterAreAnsweredAtOnce) {
  startEnter();
  std::vector<std::string> answers;
  // Passed as both callbacks of an operation, so an answer through either one is recorded, and an
  // answer through both would show up twice.
  const auto record = [&](const std::string&, const std::string& id, const mervo::Status& s, const std::string&) {
    answers.push_back(id + ":" + std::to_string(s.code()));
  };
  PublishAudioParams publish;
  room_->publishStream("s1", mervo::StreamType::kForward, mervo::StreamKind::kAudio, 1, publish, record, record);
  SubscribeAudioParams subscribe;
  subscribe.streamId = "s2";
  room_->subscribeStream("sub1", 1, "bob", mervo::StreamKind::kAudio, subscribe, record, record);
  room_->switchPermission({}, [&](const std::string&, bool ok) { answers.push_back(ok ? "switch:ok" : "switch:no"); });
  const std::string notEntered = std::to_string(RoomErrors::kRoomNotEntered);
  // The three answers are already there although neither the clock nor the link has moved, so the
  // callbacks ran inside the calls themselves.
  EXPECT_EQ(answers, (std::vector<std::string>{"s1:" + notEntered, "sub1:" + notEntered, "switch:no"}));
  // The login is the only request sent: the refused operations never got as far as the link.
  EXPECT_EQ(methods(), std::vector<std::string>{"login"});
}

TEST_F(RoomTest, SubscribeToAnUnknownUserIsAnsweredAtOnce) {
  enterWithBobAndCarol();
  // Starts empty, so a callback that never runs fails the comparison just as a wrong code does.
  std::optional<int32_t> code;
  SubscribeAudioParams subscribe;
  // Stream s1 does exist; it is the unknown owner "zed" that gets the first call refused.
  subscribe.streamId = "s1";
  room_->subscribeStream("sub1", 1, "zed", mervo::StreamKind::kAudio, subscribe,
                         [&](const std::string&, const std::string&, const mervo::Status& s, const std::string&) {
                           code = s.code();
                         },
                         {});
  EXPECT_EQ(code, RoomErrors::kUserNotFound);
  // The same stream under its real owner goes out, and empty callbacks are accepted. Number 2 is
  // filed under bob at once, before the server has answered.
  room_->subscribeStream("sub2", 2, "bob", mervo::StreamKind::kAudio, subscribe, {}, {});
  EXPECT_EQ(methods(), std::vector<std::string>{"subscribe"});
  EXPECT_TRUE(room_->remoteUser("bob")->hasSubscription(2));
}

TEST_F(RoomTest, NotificationsKeepUsersAndStreamsInLineWithTheServer) {
  // Touches the video flags alone: both muted and floor become true, and audio is not mentioned.
  const json bobAudioOff = {{"type", "update"}, {"userId", "bob"}, {"streamId", "s1"},
                            {"data", {{"liveStatus", {{"video", {{"muted", true}, {"floor", true}}}}}}}};
  // The expectations describe the room after one message, starting from bob with s1 and carol with
  // s2. Users and streams are written in sorted order, events in the order they occur.
  struct Case {
    const char* name;
    json message;
    Events events;
    std::vector<std::string> users;
    std::vector<std::string> streams;
  };
  // A leave takes the user's streams along without any remove event, so a listener has to drop
  // them on the leave. Unknown names are treated differently: the leave of an unknown user is
  // reported, the removal of an unknown stream is not. A permission change also moves users:
  // without any publish right the user leaves, with one right the user joins, and the permission
  // event comes first. Our own id never becomes a remote user, whichever message names it.
  const Case cases[] = {
      {"join of a new user", notification("participant", {{"type", "join"}, {"userId", "dave"}}), {"join:dave"},
       {"bob", "carol", "dave"}, {"s1", "s2"}},
      {"join of ourselves is ignored", notification("participant", {{"type", "join"}, {"userId", "alice"}}), {},
       {"bob", "carol"}, {"s1", "s2"}},
      {"second join is not reported", notification("participant", {{"type", "join"}, {"userId", "bob"}}), {},
       {"bob", "carol"}, {"s1", "s2"}},
      {"leave takes the user's streams silently",
       notification("participant", {{"type", "leave"}, {"userId", "bob"}, {"reason", 0}}), {"leave:bob"}, {"carol"},
       {"s2"}},
      {"leave of an unknown user is still reported",
       notification("participant", {{"type", "leave"}, {"userId", "zed"}, {"reason", 0}}), {"leave:zed"},
       {"bob", "carol"}, {"s1", "s2"}},
      {"stream add of a known user",
       notification("stream", {{"type", "add"}, {"userId", "bob"}, {"streamId", "s5"},
                               {"data", {{"type", "forward"}, {"media", json::object()}}}}),
       {"add:s5"}, {"bob", "carol"}, {"s1", "s2", "s5"}},
      {"stream add repeated",
       notification("stream", {{"type", "add"}, {"userId", "bob"}, {"streamId", "s1"},
                               {"data", {{"type", "forward"}, {"media", json::object()}}}}),
       {}, {"bob", "carol"}, {"s1", "s2"}},
      {"stream add of an unknown user",
       notification("stream", {{"type", "add"}, {"userId", "zed"}, {"streamId", "s5"},
                               {"data", {{"type", "forward"}, {"media", json::object()}}}}),
       {}, {"bob", "carol"}, {"s1", "s2"}},
      {"stream remove", notification("stream", {{"type", "remove"}, {"userId", "bob"}, {"streamId", "s1"}}),
       {"remove:s1"}, {"bob", "carol"}, {"s2"}},
      {"stream remove of an unknown stream",
       notification("stream", {{"type", "remove"}, {"userId", "bob"}, {"streamId", "s8"}}), {}, {"bob", "carol"},
       {"s1", "s2"}},
      {"stream update", notification("stream", bobAudioOff), {"update:s1"}, {"bob", "carol"}, {"s1", "s2"}},
      {"permission without publish rights removes the user",
       notification("permission", {{"userId", "bob"}, {"publish", {{"audio", false}, {"video", false}}}}),
       {"permission:bob", "leave:bob"}, {"carol"}, {"s2"}},
      {"permission with a publish right adds the user",
       notification("permission", {{"userId", "erin"}, {"publish", {{"audio", true}, {"video", false}}}}),
       {"permission:erin", "join:erin"}, {"bob", "carol", "erin"}, {"s1", "s2"}},
      {"our own permission never makes us remote",
       notification("permission", {{"userId", "alice"}, {"publish", {{"audio", true}, {"video", true}}}}),
       {"permission:alice"}, {"bob", "carol"}, {"s1", "s2"}},
      {"unreadable params change nothing", notification("participant", {{"type", "join"}}), {}, {"bob", "carol"},
       {"s1", "s2"}},
      {"unknown participant type", notification("participant", {{"type", "wave"}, {"userId", "dave"}}), {},
       {"bob", "carol"}, {"s1", "s2"}},
      {"unknown method", notification("weather", json::object()), {}, {"bob", "carol"}, {"s1", "s2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new room per case, because the messages would otherwise build on each other: once bob has
    // left, his s1 is gone for the cases that follow.
    makeRoom({"ws://127.0.0.1:1/crovik"});
    enterWithBobAndCarol();
    push(c.message);
    EXPECT_EQ(events_, c.events);
    EXPECT_EQ(sorted(room_->remoteUserIds()), c.users);
    EXPECT_EQ(sorted(room_->remoteStreamIds()), c.streams);
  }
  // The update was written into the shared record.
  const mervo::StreamPtr s1 = room_->remoteStream("s1");
  // The room of the last case is still in use; its unknown method changed nothing, so s1 is
  // present.
  ASSERT_TRUE(s1);
  push(notification("stream", bobAudioOff));
  // s1 was fetched before the push, so a room that swapped in a new record on update would leave
  // these flags false.
  EXPECT_TRUE(s1->videoMuted);
  EXPECT_TRUE(s1->videoFloor);
  // The way through the user and the way through the room must lead to the same record, or an
  // update would be visible on one side only.
  EXPECT_EQ(room_->remoteUser("bob")->stream("s1")->stream(), s1);
}

TEST_F(RoomTest, DropEndsTheRoomWhateverTheCause) {
  // The number is what describe prints for the cause: "kicked" is expected as "drop:0".
  const std::pair<const char*, int> causes[] = {{"kicked", 0}, {"repeatlogin", 1}, {"disbanded", 2}};
  for (const auto& [cause, number] : causes) {
    SCOPED_TRACE(cause);
    makeRoom({"ws://127.0.0.1:1/crovik"});
    enterWithBobAndCarol();
    push(notification("drop", {{"cause", cause}}));
    // The drop is the sole event. Neither leaves for bob and carol nor an exit report follow, so a
    // listener has to clean up on the drop itself.
    EXPECT_EQ(events_, Events{"drop:" + std::to_string(number)});
    EXPECT_TRUE(room_->isDropped());
    // The room has gone from Entered to kDeinited on its own. From there the state table allows
    // only kDestroyed, which is why the operations below are refused.
    EXPECT_EQ(room_->state(), RoomState::kDeinited);
    EXPECT_EQ(room_->rpcClient()->state(), mervo::JsonRpcClient::kStopped);

    std::optional<int32_t> code;
    PublishAudioParams publish;
    room_->publishStream("s1", mervo::StreamType::kForward, mervo::StreamKind::kAudio, 1, publish,
                         [&](const std::string&, const std::string&, const mervo::Status& s, const std::string&) {
                           code = s.code();
                         },
                         {});
    EXPECT_EQ(code, RoomErrors::kRoomNotEntered);
    // A message that still arrives after the drop is ignored: dave's join adds no second event.
    push(notification("participant", {{"type", "join"}, {"userId", "dave"}}));
    EXPECT_EQ(events_.size(), 1u);
    EXPECT_FALSE(room_->exit([] {}));
  }
}

TEST_F(RoomTest, ALostLinkIsReportedOnceRetriedAndReconciledOnRelogin) {
  enterWithBobAndCarol();
  loseLink();
  EXPECT_EQ(events_, Events{"lost"});
  EXPECT_EQ(room_->linkStatus(), Room::kLinkLost);
  EXPECT_EQ(room_->rpcClient()->reconnectDelayMs(), 0) << "the first attempt is at once";
  link_->retry();
  EXPECT_EQ(room_->linkStatus(), Room::kRetrying);
  // A second loss before the link came back: not reported, and backed off.
  loseLink();
  // This time the link opens, but the relogin is still unanswered when the link drops again. The
  // room treats it as the same outage: no further "lost" event, and a delay above zero before the
  // next attempt.
  reopenLink();
  loseLink();
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "lost"), 1);
  EXPECT_GT(room_->rpcClient()->reconnectDelayMs(), 0);

  // Discards the unanswered relogin of the previous opening, so the request read below belongs to
  // the new one.
  clearSent();
  reopenLink();
  const json relogin = lastRequest();
  ASSERT_EQ(relogin["method"], "relogin");
  EXPECT_EQ(room_->linkStatus(), Room::kRetrying) << "not restored before the relogin answers";
  events_.clear();
  // Meanwhile bob left, dave came with s7, carol muted her video and added a layer.
  replyResult(relogin, loginReply({participant("alice"), participant("carol"), participant("dave")},
                                  {stream("carol", "s2", true, 2), stream("dave", "s7")}));
  EXPECT_EQ(room_->linkStatus(), Room::kRestored);
  // Seven events: the unique id, the recovery, one join, one leave, one add, and two updates of
  // s2, one for the mute and one for the added layer.
  ASSERT_EQ(events_.size(), 7u) << ::testing::PrintToString(events_);
  EXPECT_EQ(events_[0], "uid:uniq");
  EXPECT_EQ(events_[1], "recovery:0");
  // Users are settled before streams, and here the join precedes the leave. Bob's s1 disappears
  // with him, without a "remove:s1".
  EXPECT_EQ(Events(events_.begin() + 2, events_.begin() + 4), (Events{"join:dave", "leave:bob"}));
  EXPECT_EQ(sorted(Events(events_.begin() + 4, events_.end())), (Events{"add:s7", "update:s2", "update:s2"}));
  EXPECT_EQ(sorted(room_->remoteUserIds()), (std::vector<std::string>{"carol", "dave"}));
  EXPECT_EQ(sorted(room_->remoteStreamIds()), (std::vector<std::string>{"s2", "s7"}));
  EXPECT_TRUE(room_->remoteStream("s2")->videoMuted);
  EXPECT_EQ(room_->remoteStream("s2")->simulcastLayers.size(), 2u);
}

TEST_F(RoomTest, ReloginReportsEachChangedGroupOfAKnownStream) {
  json otherLayer = stream("carol", "s2", false, 1);
  // Still one layer, now 320 wide instead of 640. Comparing the number of layers would miss the
  // change; the values have to be compared too.
  otherLayer["info"]["video"]["simulcast"][0]["maxWidth"] = 320;
  struct Case {
    const char* name;
    json carolStream;  // carol's s2 was entered unmuted with one 640-wide layer
    long updates;
    size_t layers;
    uint32_t firstWidth;
  };
  // Each row changes one group at most, the mute or the layers, and so expects one update at most.
  // Where both change in the same relogin, two updates are due.
  const Case cases[] = {
      {"nothing changed", stream("carol", "s2", false, 1), 0, 1, 640},
      {"video muted", stream("carol", "s2", true, 1), 1, 1, 640},
      {"one more layer", stream("carol", "s2", false, 2), 1, 2, 640},
      {"same number of layers, other values", otherLayer, 1, 1, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeRoom({"ws://127.0.0.1:1/crovik"});
    enterWithBobAndCarol();
    loseLink();
    reopenLink();
    const json relogin = lastRequest();
    ASSERT_EQ(relogin["method"], "relogin");
    events_.clear();
    replyResult(relogin, loginReply({participant("alice"), participant("bob"), participant("carol")},
                                    {stream("bob", "s1"), c.carolStream}));
    EXPECT_EQ(std::count(events_.begin(), events_.end(), "update:s2"), c.updates) << ::testing::PrintToString(events_);
    // Bob's stream comes back exactly as it was and acts as the control: a relogin must not report
    // streams that did not change.
    EXPECT_FALSE(has("update:s1"));
    const mervo::StreamPtr s2 = room_->remoteStream("s2");
    // An ASSERT, because the next check reads layer 0 and must not run on an empty list.
    ASSERT_EQ(s2->simulcastLayers.size(), c.layers);
    EXPECT_EQ(s2->simulcastLayers[0].maxWidth, c.firstWidth);
  }
}

TEST_F(RoomTest, AFailedReloginIsRetriedThenReplacedByAFreshLogin) {
  enterWithBobAndCarol();
  loseLink();
  reopenLink();
  events_.clear();
  // Each round refuses the pending relogin and waits for the next request. The last round ends
  // with a request too, but that one is a login.
  for (int attempt = 0; attempt < Room::kReloginAttemptsBeforeFreshLogin; ++attempt) {
    SCOPED_TRACE(attempt);
    const json request = lastRequest();
    ASSERT_EQ(request["method"], "relogin");
    replyError(request, {{"code", -1}, {"message", "gone"}});
    EXPECT_NE(room_->linkStatus(), Room::kRestored);
    EXPECT_FALSE(has("recovery:0"));
    // Emptied before the clock moves, so any request found afterwards was sent during the wait.
    clearSent();
    // The wait grows by one step per failure: one step after the first refusal, two after the
    // second.
    advanceMs((attempt + 1) * Room::kRecoveryDelayStepMs);  // the growing delay
    ASSERT_FALSE(requests().empty()) << "the failure is tried again";
  }
  // Events from the loss of the link were cleared before the loop, so the retries counted here
  // belong to the refused relogins, one for each.
  EXPECT_EQ(std::count(events_.begin(), events_.end(), "retry"), Room::kReloginAttemptsBeforeFreshLogin)
      << ::testing::PrintToString(events_);
  const json fresh = lastRequest();
  ASSERT_EQ(fresh["method"], "login");
  replyResult(fresh, loginReply({participant("alice"), participant("bob"), participant("carol")},
                                {stream("bob", "s1"), stream("carol", "s2", false, 1)}));
  EXPECT_EQ(room_->linkStatus(), Room::kRestored);
  // The reply itself says sessionTimeout false; the 1 comes from having logged in anew instead of
  // resuming.
  EXPECT_TRUE(has("recovery:1")) << "a fresh session counts as a timed-out one";
  // Exit now goes through the fresh login.
  clearSent();
  EXPECT_TRUE(room_->exit([] {}));
  EXPECT_EQ(methods(), std::vector<std::string>{"logout"});
}

TEST_F(RoomTest, ExitEndsWithTheReportThenTheCompletion) {
  struct Case {
    const char* name;
    bool answered;
    std::string exitEvent;
  };
  // An unanswered logout still ends the exit. Only the status differs, 0 or -100021, and the
  // completion runs either way.
  const Case cases[] = {{"logout answered", true, "exit:0:0"}, {"logout unanswered", false, "exit:-100021:0"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeRoom({"ws://127.0.0.1:1/crovik"});
    enterWithBobAndCarol();
    ASSERT_TRUE(room_->exit([this] { events_.push_back("done"); }));
    ASSERT_EQ(methods(), std::vector<std::string>{"logout"});
    {
      // The first exit has already moved the state to Exiting, and the table has no pair from
      // Exiting to itself. The second call returns false without an exit event, unlike an exit
      // after a failed enter, so the log is where this refusal can be seen. Its completion is
      // dropped.
      testing::LogCapture logs{mervo::logLevel()};
      EXPECT_FALSE(room_->exit([this] { events_.push_back("second done"); }));
      EXPECT_EQ(logs.count("INVALID state change from Exiting to Exiting"), 1) << "refused by the state machine";
    }
    EXPECT_TRUE(events_.empty()) << "the exit under way is the one that reports";
    if (c.answered) {
      replyResult(lastRequest(), json::object());
    } else {
      // Two seconds without an answer are enough for the room to give up on the logout.
      advanceMs(2000);
    }
    // The report comes before the completion, so code run by the completion can rely on the exit
    // callback having been delivered.
    EXPECT_EQ(events_, (Events{c.exitEvent, "done"}));
    EXPECT_FALSE(room_->exit([] {}));
    // The state table lets both Exited and ExitTimeout go on to kDeinited, so deinit fits after
    // either outcome.
    room_->deinit();
    EXPECT_EQ(room_->rpcClient()->state(), mervo::JsonRpcClient::kStopped);
  }
}

TEST_F(RoomTest, ControlCommandsGoToTheServerOrToOurOwnPublication) {
  struct Case {
    const char* name;
    ControlCommandType type;
    std::string member;
    std::string streamId;
    json sent;  // null: nothing sent
  };
  // A kick takes the member from streamId, as the empty member in its row shows. For the floor an
  // empty streamId is left out of the request rather than sent as an empty string. Pause is
  // refused even for alice, our own id.
  const Case cases[] = {
      {"kick names the member in the stream id", ControlCommandType::kKick, "", "bob",
       {{"type", "kick"}, {"member", "bob"}}},
      {"floor carries its stream", ControlCommandType::kFloor, "bob", "s1",
       {{"type", "floor"}, {"member", "bob"}, {"streamId", "s1"}}},
      {"floor without a stream", ControlCommandType::kFloor, "bob", "", {{"type", "floor"}, {"member", "bob"}}},
      {"mute of another user is refused", ControlCommandType::kMute, "bob", "s1", nullptr},
      {"pause is always refused", ControlCommandType::kPause, "alice", "s1", nullptr},
  };
  enterWithBobAndCarol();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One room serves all rows, so this clear is what separates the requests of one command from
    // those of the next.
    clearSent();
    // The same parameter class is used for every row; what kind of command it is comes from the
    // type argument alone.
    ControlCommandMuteAudioParams params;
    params.member = c.member;
    params.streamId = c.streamId;
    room_->controlCommand(c.type, params);
    if (c.sent.is_null()) {
      EXPECT_TRUE(requests().empty());
    } else {
      ASSERT_EQ(methods(), std::vector<std::string>{"controlCommand"});
      // Compares the complete params, so a superfluous key would fail as well as a missing one.
      EXPECT_EQ(lastRequest()["params"], c.sent);
    }
  }
}

TEST_F(RoomTest, MediaTransportReportsReachTheExchangeTheyName) {
  struct Case {
    const char* name;
    bool publication;
    // The id is right in every row, "p1" or "sub"; it is the number that decides. Published under
    // 1, "p1" is not found when the report names 9.
    int64_t number;
    std::string resent;  // empty: nothing sent
  };
  const Case cases[] = {{"known publication publishes again", true, 1, "publish"},
                        {"unknown publication", true, 9, ""},
                        {"known subscription subscribes again", false, 2, "subscribe"},
                        {"unknown subscription", false, 9, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeRoom({"ws://127.0.0.1:1/crovik"});
    enterWithBobAndCarol();
    PublishAudioParams publish;
    publish.sdp = "offer";
    // Publication and subscription are both answered before the report, so it concerns exchanges
    // that are already established.
    room_->publishStream("p1", mervo::StreamType::kForward, mervo::StreamKind::kAudio, 1, publish, {}, {});
    replyResult(lastRequest(), {{"streamId", "p1"}, {"sdp", "answer"}});
    SubscribeAudioParams subscribe;
    subscribe.streamId = "s1";
    subscribe.sdp = "offer";
    room_->subscribeStream("sub", 2, "bob", mervo::StreamKind::kAudio, subscribe, {}, {});
    replyResult(lastRequest(), {{"subscriptionId", "sub"}, {"sdp", "answer"}});
    clearSent();
    if (c.publication) {
      room_->onPubMediaTransportDisconnected("p1", c.number, "new-offer");
    } else {
      room_->onSubMediaTransportDisconnected("sub", c.number, "new-offer");
    }
    std::vector<json> resent;
    // Picks out the expected method, which tolerates other requests sent beside it. For unknown
    // numbers the check is stricter: nothing at all may be sent.
    for (const json& r : requests())
      if (r["method"] == c.resent) resent.push_back(r);
    if (c.resent.empty()) {
      EXPECT_TRUE(requests().empty()) << ::testing::PrintToString(methods());
    } else {
      ASSERT_EQ(resent.size(), 1u) << ::testing::PrintToString(methods());
      // The resent request carries the SDP handed in with the report, not the "offer" of the first
      // round.
      EXPECT_EQ(resent[0]["params"]["sdp"], "new-offer");
    }
    EXPECT_EQ(room_->linkStatus(), Room::kConnected) << "a media report leaves the signalling link alone";
  }
}

TEST_F(RoomTest, AnAcceptedPermissionIsSentAgainOnRelogin) {
  enterWithBobAndCarol();
  std::optional<bool> reply;
  // Every flag that is false here was true in the set passed to enter, so a copy left at the old
  // values would fail the publishVideo checks below.
  room_->switchPermission({true, false, true, false, true}, [&](const std::string&, bool ok) { reply = ok; });
  replyResult(lastRequest(), json::object());
  EXPECT_EQ(reply, true);
  // No link is lost in this test. It looks at the two places that must hold the accepted
  // permission: the login parameters and the local user.
  EXPECT_FALSE(room_->login()->params().permission.publishVideo);
  EXPECT_TRUE(room_->login()->params().permission.control);
  EXPECT_FALSE(room_->localUser()->permission().publishVideo);
}

}  // namespace
}  // namespace crovik

namespace crovik {
namespace {

TEST_F(RoomTest, UnsubscribeForgetsTheOwnerAndTellsTheServerOnEveryPath) {
  const json bobLeaves = notification("participant", {{"type", "leave"}, {"userId", "bob"}, {"reason", 0}});
  const json bobJoins = notification("participant", {{"type", "join"}, {"userId", "bob"}});
  struct Case {
    const char* name;
    std::vector<json> before;  // pushed between subscribe and unsubscribe
    std::vector<json> after;   // pushed after the unsubscribe
  };
  // The rows vary when bob's user record exists. He may be gone before the unsubscribe, which must
  // still reach the server, and a new record under the same id must not take over the old
  // subscription.
  const Case cases[] = {
      {"owner still here", {}, {}},
      {"owner already left", {bobLeaves}, {}},
      {"owner left, unsubscribed, then rejoined under the same id", {bobLeaves}, {bobJoins}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makeRoom({"ws://127.0.0.1:1/crovik"});
    enterWithBobAndCarol();
    SubscribeAudioParams subscribe;
    subscribe.streamId = "s1";
    subscribe.sdp = "offer";
    room_->subscribeStream("sub", 2, "bob", mervo::StreamKind::kAudio, subscribe, {}, {});
    replyResult(lastRequest(), {{"subscriptionId", "sub"}, {"sdp", "answer"}});
    // Subscription numbers are looked up across users: 2 leads to bob because the subscribe named
    // him as the owner.
    ASSERT_EQ(room_->subscriptionOwner(2), "bob");
    for (const json& m : c.before) push(m);
    // Comes after the pushed messages, so the single "unsubscribe" expected below stems from the
    // call and not from bob's leave.
    clearSent();
    room_->unsubscribeStream("sub", 2);
    // An empty string means that no owner is on record for this number.
    EXPECT_EQ(room_->subscriptionOwner(2), "");
    ASSERT_EQ(methods(), std::vector<std::string>{"unsubscribe"});
    EXPECT_EQ(lastRequest()["params"]["id"], "sub");
    for (const json& m : c.after) push(m);
    EXPECT_EQ(room_->subscriptionOwner(2), "") << "a rejoined user inherits nothing";
    // A second unsubscribe of the same number finds nothing to send.
    clearSent();
    // The first call forgot number 2, so repeating it is harmless: no error and no second request.
    room_->unsubscribeStream("sub", 2);
    EXPECT_TRUE(requests().empty()) << ::testing::PrintToString(methods());
  }
}

}  // namespace
}  // namespace crovik
