// The room's subscriptions and its controls over local publications, in a
// room entered at the reference RTC signalling service.

#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/screen_publisher_test_access.h"
#include "mervo/modules/core/publish/video_publisher_config.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/core/room/transport_policy.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/screen_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber_test_access.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/crovik/stack/protocol/request_params.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using nlohmann::json;
using testing::RecordedCall;
using testing::RecordingRoomCallback;
using testing::RoomLoopTest;
using testing::waitFor;

// The expected log lines further down contain this id written out, as in "room(room-sub)", so a
// change here has to be made there too.
constexpr const char* kRoomId = "room-sub";
constexpr const char* kUser = "alice";
// Written as a literal and not taken from the status header, so that a change of the code the
// application sees makes a test fail.
constexpr int32_t kRoomNotEntered = -110011;
constexpr int32_t kSwitchPermissionFailed = -110001;

// Gives each test a running service and a room that exists but has not been entered. Tests of the
// state before entering use it as it is; the others call enter() first.
class RoomSubscribingTest : public RoomLoopTest {
 protected:
  void SetUp() override {
    startService("app-sub");
    createRoom(serviceParams(kUser, kRoomId));
  }

  // The ASSERT macros only return from this helper, not from the test that called it, which is why
  // callers wrap it in ASSERT_NO_FATAL_FAILURE. The recorded calls are cleared at the end so that
  // later counts start from zero.
  void enter() {
    startEnter();
    ASSERT_TRUE(waitFor([this] { return callback_->count("onEnterRoom") == 1; }));
    ASSERT_EQ(room_->state(), RoomStates::Entered);
    callback_->clear();
  }

  // Asks the reference service for the messages it has received and keeps the params of those with
  // this method, in the order listed, so back() is the latest. A message without params is left
  // out of the count.
  json paramsOf(const std::string& method) {
    json found = json::array();
    for (const json& m : server_->call("GET", "messages"))
      if (m.value("method", "") == method && m.contains("json") && m["json"].contains("params"))
        found.push_back(m["json"]["params"]);
    return found;
  }

  // A publication the signalling client knows (published at the service),
  // so that its control commands go out; returns the service's stream id.
  std::string publishAtService(int64_t publishId, bool video) {
    // The stream id comes back from publishStream directly, but the service's answer comes later
    // on another thread. Waiting on the promise makes sure the service knows the publication
    // before a test sends commands about it.
    std::promise<bool> published;
    auto result = [&published](const std::string&, const std::string&, const Status& status, const std::string&) {
      published.set_value(status.ok());
    };
    std::string streamId;
    if (video) {
      crovik::PublishVideoParams params;
      // The video case stands for a shared screen, as the tests use it for pauseScreen and
      // resumeScreen.
      params.videoSource = VideoSourceType::kScreen;
      params.sdp = "v=0\r\n";
      streamId = client_->publishStream(kRoomId, StreamType::kForward, StreamKind::kVideo, publishId, params,
                                        result, {});
    } else {
      crovik::PublishAudioParams params;
      params.sdp = "v=0\r\n";
      streamId = client_->publishStream(kRoomId, StreamType::kForward, StreamKind::kAudio, publishId, params,
                                        result, {});
    }
    // The wait is bounded, so a service that does not answer fails the test after 20 seconds
    // instead of hanging it.
    EXPECT_EQ(published.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return streamId;
  }

  // Shared by the audio and the screen publication. The signalling client must be the one
  // publishAtService used, because that client is the one that knows the stream when the publisher
  // sends a mute.
  template <typename Config>
  void fill(Config* config, int64_t publishId) {
    config->roomId = kRoomId;
    config->userId = kUser;
    config->publishId = publishId;
    config->roomCallback = callback_;
    config->signallingClient = client_;
    config->mediaEngine = room_->mediaEngine();
    config->callbackPool = room_->callbackPool();
  }

  // Puts a publisher straight into the room's map without publishing any media. The whole of it
  // runs on the room loop, and the pointer is handed back to the test through onLoop.
  std::shared_ptr<AudioPublisher> addAudioPublication(int64_t publishId, const std::string& streamId) {
    return onLoop([&] {
      AudioPublisherConfig config;
      fill(&config, publishId);
      auto publisher = std::make_shared<AudioPublisher>(loop_, room_->nextIceLoop(), config);
      // The state is walked through Publishing to Published, the way a real publication gets
      // there, and does not jump to the end.
      publisher->changeState(StreamPublisherState::Publishing);
      publisher->changeState(StreamPublisherState::Published);
      // Without a real publish the publisher has no stream id of its own, so the one the service
      // gave is planted here; commands sent for the publication carry it.
      testing::AudioPublisherTestAccess::setStreamId(*publisher, streamId);
      room_->addAudioPublicationForTesting(publishId, publisher);
      return publisher;
    });
  }

  // Like addAudioPublication, but a screen publisher takes the video publisher's config.
  // pauseScreen and resumeScreen read the stream id planted here.
  std::shared_ptr<ScreenPublisher> addScreenPublication(int64_t publishId, const std::string& streamId) {
    return onLoop([&] {
      VideoPublisherConfig config;
      fill(&config, publishId);
      auto publisher = std::make_shared<ScreenPublisher>(loop_, room_->nextIceLoop(), config);
      publisher->changeState(StreamPublisherState::Publishing);
      publisher->changeState(StreamPublisherState::Published);
      testing::ScreenPublisherTestAccess::setStreamId(*publisher, streamId);
      room_->addScreenPublicationForTesting(publishId, publisher);
      return publisher;
    });
  }

  // Finds out the thread on which the pool runs its tasks, to compare with the thread of a
  // recorded call. The comparison makes sense only because the pool has a single worker. Capturing
  // the promise by reference is fine, as the method blocks until it is fulfilled.
  std::thread::id callbackWorker() {
    std::promise<std::thread::id> id;
    room_->callbackPool()->run([&id] { id.set_value(std::this_thread::get_id()); });
    return id.get_future().get();
  }

  // Captures from info level up, because several tests count info lines and not only warnings. As
  // a member it is in place before SetUp runs, so it sees the creation of the room as well.
  net::loop_test::LogCapture logs_{kLogInfo};
};

// A subscribe before entering is the one refused call that owes the application an answer. The
// test checks the code, the id and the thread of that answer, and then that no record, timer or
// message was left behind.
TEST_F(RoomSubscribingTest, SubscribeBeforeEnteringIsReportedNotEnteredAndMakesNothing) {
  struct Row {
    const char* kind;
    std::function<void(Room&, int64_t)> subscribe;
  };
  const std::vector<Row> rows = {
      {"audio", [](Room& r, int64_t id) { r.subscribeAudio(id, "bob", "bob-a", AudioSourceType::kMic); }},
      {"video",
       [](Room& r, int64_t id) { r.subscribeVideo(id, "bob", "bob-v", SimulcastType::kBig, 0); }},
      {"screen", [](Room& r, int64_t id) { r.subscribeScreen(id, "bob", "bob-s", 0); }},
  };
  // Raised before each use, so the rows get 41, 42 and 43. With different ids, an answer or a log
  // line left from an earlier row could not pass for the present one.
  int64_t id = 40;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.kind);
    ++id;
    onLoop([&] {
      row.subscribe(*room_, id);
      return 0;
    });
    ASSERT_TRUE(waitFor([&] { return callback_->count("onSubscribe") == 1; }));
    const RecordedCall call = callback_->calls("onSubscribe").front();
    EXPECT_EQ(call.status->code(), kRoomNotEntered);
    // The subscription id is the last number onSubscribe records. It has to be the caller's own,
    // since that is how an application matches the answer to its request.
    EXPECT_EQ(call.numbers.back(), id);
    EXPECT_EQ(call.thread, callbackWorker());
    EXPECT_EQ(logs_.count(std::string("room: ") + kRoomId + " have not entered, can not subscribe " + row.kind +
                          "[" + std::to_string(id) + "] now!"),
              1u);
    callback_->clear();
  }
  // Six zeros: three kinds of publication followed by three kinds of subscription.
  EXPECT_EQ(room_->streamCountsForTesting(), (std::vector<size_t>(6, 0)));
  // The timer would be started right after the state check, so its absence shows that the refusal
  // came first.
  EXPECT_FALSE(room_->hasMixedAudioStatsTimerForTesting());
  EXPECT_EQ(paramsOf("subscribe").size(), 0u);
}

// Video and screen are subscribed first on purpose: the timer must still be missing after them and
// present after the first audio subscription.
TEST_F(RoomSubscribingTest, OnlyTheFirstAudioSubscriptionStartsTheStatisticsTimer) {
  ASSERT_NO_FATAL_FAILURE(enter());
  onLoop([&] {
    room_->subscribeVideo(1, "bob", "bob-v", SimulcastType::kSmall, 0);
    room_->subscribeScreen(2, "bob", "bob-s", 0);
    EXPECT_FALSE(room_->hasMixedAudioStatsTimerForTesting());
    room_->subscribeAudio(3, "bob", "bob-a", AudioSourceType::kMic);
    EXPECT_TRUE(room_->hasMixedAudioStatsTimerForTesting());
    room_->subscribeAudio(4, "bob", "bob-a", AudioSourceType::kScreen);
    // Several for one remote stream, each under its own id.
    room_->subscribeVideo(5, "bob", "bob-v", SimulcastType::kBig, 0);
    return 0;
  });
  // The counts are audio, video and screen publications, then audio, video and screen
  // subscriptions. Ids 3 and 4 make the two audio ones, 1 and 5 the two video ones, and 2 the
  // single screen.
  EXPECT_EQ(room_->streamCountsForTesting(), (std::vector<size_t>{0, 0, 0, 2, 2, 1}));
  // The number after "type:" is the source type cast to an integer: 0 for the microphone here, 1
  // for the screen's sound in the next line.
  EXPECT_EQ(logs_.count("subscribe audio[3]  type: 0 in room: room-sub"), 1u);
  EXPECT_EQ(logs_.count("subscribe audio[4]  type: 1 in room: room-sub"), 1u);
  EXPECT_EQ(logs_.count("subscribe video[1] in room: room-sub"), 1u);
  EXPECT_EQ(logs_.count("subscribe screen[2] in room: room-sub"), 1u);
  // Each subscriber was started and reports for itself under its own id;
  // the room has no user "bob", so each fails.
  ASSERT_TRUE(waitFor([&] { return callback_->count("onSubscribe") == 5; }));
  std::vector<int64_t> reported;
  for (const RecordedCall& call : callback_->calls("onSubscribe")) {
    EXPECT_FALSE(call.status->ok());
    reported.push_back(call.numbers.back());
  }
  // The five answers may come in any order, so the ids are sorted before they are compared.
  std::sort(reported.begin(), reported.end());
  EXPECT_EQ(reported, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // A failed subscription stays until it is unsubscribed.
  EXPECT_EQ(room_->streamCountsForTesting(), (std::vector<size_t>{0, 0, 0, 2, 2, 1}));
  onLoop([&] {
    room_->unsubscribeAudio(3);
    room_->unsubscribeAudio(4);
    return 0;
  });
  // Only the audio subscription count falls, from 2 to 0; the failed video and screen records are
  // still there, because nobody has unsubscribed them.
  EXPECT_EQ(room_->streamCountsForTesting(), (std::vector<size_t>{0, 0, 0, 0, 2, 1}));
  // Unsubscribing every audio subscription leaves the timer running.
  EXPECT_TRUE(onLoop([&] { return room_->hasMixedAudioStatsTimerForTesting(); }));
}

// Each call passes the value the subscription already has. The subscriber then logs that there is
// nothing to do, which proves that the call arrived at the right one without changing anything.
TEST_F(RoomSubscribingTest, LayerAndDecodeTypeReachTheSubscriptionOfThatId) {
  ASSERT_NO_FATAL_FAILURE(enter());
  onLoop([&] {
    room_->subscribeVideo(1, "bob", "bob-v", SimulcastType::kBig, 0);
    room_->subscribeVideo(5, "carol", "carol-v", SimulcastType::kSmall, 0);
    room_->subscribeScreen(2, "bob", "bob-s", 0);
    return 0;
  });
  struct Row {
    const char* name;
    std::function<void(Room&)> call;
    std::string line;  // written by the subscriber that got it
  };
  const std::vector<Row> rows = {
      {"the layer it already has, to the second video subscription",
       [](Room& room) { room.switchSimulcast(5, SimulcastType::kSmall); },
       "room(room-sub) subscribe userid(carol) video simulcast type is already <3> ,no need update"},
      {"the video decode type", [](Room& room) { room.updateVideoDecodeType(1, 0); },
       "sub[1] VideoSubscriber updateVideoDecodeType: no need changee"},
      {"the screen decode type", [](Room& room) { room.updateScreenDecodeType(2, 0); },
       "sub[2]ScreenSubscriber updateVideoDecodeType: no need changee"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The same line may have been logged earlier, so the test looks for one more than before, not
    // for a total.
    const size_t before = logs_.count(row.line);
    onLoop([&] {
      row.call(*room_);
      return 0;
    });
    EXPECT_EQ(logs_.count(row.line), before + 1);
  }
  EXPECT_EQ(logs_.count("not found subscription"), 0u);
}

// Uses ids that exist but belong to another kind, next to ids that do not exist at all. Each kind
// has its own map, so both must come out as not found.
TEST_F(RoomSubscribingTest, OperationsOnAbsentIdsOnlyLogWithTheirKind) {
  ASSERT_NO_FATAL_FAILURE(enter());
  addAudioPublication(7, "alice-audio");
  // After this, 1 is a video, 2 a screen and 3 an audio subscription, while 7 is an audio
  // publication. The rows below aim each of them at a call for a different kind.
  onLoop([&] {
    room_->subscribeVideo(1, "bob", "bob-v", SimulcastType::kBig, 0);
    room_->subscribeScreen(2, "bob", "bob-s", 0);
    room_->subscribeAudio(3, "bob", "bob-a", AudioSourceType::kMic);
    return 0;
  });
  struct Row {
    const char* name;
    std::function<void(Room&)> call;
    std::string line;
    // A subscription not found is a warning, a local publication an error.
    int level = kLogWarn;
  };
  const std::string r = kRoomId;
  const std::vector<Row> rows = {
      {"unknown audio", [](Room& room) { room.unsubscribeAudio(99); },
       "room(" + r + ") unsub audio failed, not found subscription"},
      {"unknown video", [](Room& room) { room.unsubscribeVideo(99); },
       "room(" + r + ") unsub video failed, not found subscription"},
      {"unknown screen", [](Room& room) { room.unsubscribeScreen(99); },
       "room(" + r + ") unsub screen failed, not found subscription"},
      {"a video id to the screen", [](Room& room) { room.unsubscribeScreen(1); },
       "room(" + r + ") unsub screen failed, not found subscription"},
      {"a screen id to the video decode type", [](Room& room) { room.updateVideoDecodeType(2, 1); },
       "room(" + r + ") update decode type failed, not found subscription"},
      {"a video id to the screen decode type", [](Room& room) { room.updateScreenDecodeType(1, 3); },
       "room(" + r + ") update screen decode type(3) failed, not found subscription"},
      {"a screen id to the layer switch", [](Room& room) { room.switchSimulcast(2, SimulcastType::kSmall); },
       "room(" + r + ") switch simulcast failed, not found subscription"},
      {"a subscription id to mute", [](Room& room) { room.muteLocalAudio(3, true); },
       "room(" + r + ") muteLocalAudio failed, not found local publication", kLogError},
      {"an audio publication to mute video", [](Room& room) { room.muteLocalVideo(7, true); },
       "room(" + r + ") muteLocalVideo failed, not found local publication", kLogError},
      {"an audio publication to mute the screen", [](Room& room) { room.muteLocalScreen(7, true); },
       "room(" + r + ") muteLocalScreen failed, not found local publication", kLogError},
      {"an audio publication to pause", [](Room& room) { room.pauseScreen(7); },
       "room(" + r + ") pauseScreen failed, can not found screen pub", kLogError},
      {"an audio publication to resume", [](Room& room) { room.resumeScreen(7); },
       "room(" + r + ") resumeScreen failed, can not found screen pub", kLogError},
      {"unknown apm", [](Room& room) { room.changeApmConfig(8, AudioProcessConfig{}); },
       "room(" + r + ") changeApmConfig failed, not found local publication", kLogError},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const size_t before = logs_.countAt(row.level, row.line);
    onLoop([&] {
      row.call(*room_);
      return 0;
    });
    EXPECT_EQ(logs_.countAt(row.level, row.line), before + 1);
  }
  // The second unsubscribe of one id finds nothing.
  onLoop([&] {
    // The first call takes record 1 out and is silent, the second finds nothing and logs.
    room_->unsubscribeVideo(1);
    room_->unsubscribeVideo(1);
    return 0;
  });
  // One line comes from the row for the unknown video id 99 and one from the second unsubscribe
  // just above, which makes two.
  EXPECT_EQ(logs_.count("room(" + r + ") unsub video failed, not found subscription"), 2u);
  // What is left is publication 7, audio subscription 3 and screen subscription 2. The video count
  // is 0 because id 1 was unsubscribed, and none of the rows removed anything.
  EXPECT_EQ(room_->streamCountsForTesting(), (std::vector<size_t>{1, 0, 0, 1, 0, 1}));
  // Nothing of it reached the callback or the service.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(paramsOf("controlCommand").size(), 0u);
  EXPECT_EQ(callback_->count("onSwitchPermission"), 0u);
}

// Changing the audio processing is the one control that works before entering; the other calls
// made here must stop at the state check with a warning.
TEST_F(RoomSubscribingTest, BeforeEnteringOnlyTheAudioProcessingReachesThePublication) {
  addAudioPublication(7, "alice-audio");
  const std::string r = kRoomId;
  onLoop([&] {
    AudioProcessConfig config;
    // Differs from the others in the log: the publisher writes "AEC: 1", which shows that this
    // config, and not a default one, got through to it.
    config.aec = true;
    room_->changeApmConfig(7, config);
    // Publication 7 exists, so this call is stopped by the state of the room and not by a missing
    // publisher.
    room_->muteLocalAudio(7, true);
    room_->pauseScreen(7);
    room_->resumeScreen(7);
    room_->switchSimulcast(1, SimulcastType::kSmall);
    room_->unsubscribeAudio(1);
    room_->switchPermission(Permission{});
    return 0;
  });
  // This line is the room's own, the next one is written by the publisher; together they follow
  // the call all the way.
  EXPECT_EQ(logs_.countAt(kLogWarn, "room: " + r + " changeApmConfig for audio[7]!"), 1u);
  EXPECT_EQ(logs_.count("changeApmConfig for audio[7] in room: " + r + ", AEC: 1"), 1u);
  for (const char* what : {"mute local audio!", "pause screen!", "switch simulcast!", "unsubscribe audio!",
                                  "switch permission!"})
    EXPECT_EQ(logs_.countAt(kLogWarn, "room: " + r + " have not entered, can not " + what), 1u) << what;
  // Six refused calls: mute, pause, resume, layer switch, unsubscribe and permission switch. The
  // list above checks five of them by name.
  EXPECT_EQ(logs_.count("room: " + r + " have not entered"), 6u);  // resume's own line too
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // A refused control or unsubscribe is only logged. Of the calls made before entering, just the
  // subscribes report to the application.
  EXPECT_EQ(callback_->size(), 0u);
}

// The rows build on each other: the publisher remembers that it is muted from one row to the next,
// so their order matters.
TEST_F(RoomSubscribingTest, MuteAndScreenPauseReachTheServiceOnlyWhenTheyChangeSomething) {
  ASSERT_NO_FATAL_FAILURE(enter());
  // The publication ids 7 and 9 must be the same at the service and in the room, as the commands
  // sent by the room refer to the publications made here.
  const std::string audioStream = publishAtService(7, false);
  const std::string screenStream = publishAtService(9, true);
  ASSERT_FALSE(audioStream.empty());
  ASSERT_FALSE(screenStream.empty());
  addAudioPublication(7, audioStream);
  addScreenPublication(9, screenStream);

  struct Row {
    const char* name;
    std::function<void(Room&)> call;
    const char* sent;  // the command the service receives, or null
    const std::string* streamId;
  };
  const std::vector<Row> rows = {
      {"unmute while unmuted", [](Room& room) { room.muteLocalAudio(7, false); }, nullptr, nullptr},
      {"mute", [](Room& room) { room.muteLocalAudio(7, true); }, "mute", &audioStream},
      {"mute again", [](Room& room) { room.muteLocalAudio(7, true); }, nullptr, nullptr},
      {"pause the screen", [](Room& room) { room.pauseScreen(9); }, "vpause", &screenStream},
      {"resume the screen", [](Room& room) { room.resumeScreen(9); }, "vresume", &screenStream},
  };
  // Counts the commands the service should have received so far: 1 after the mute, still 1 after
  // the repeated mute, 2 after the pause and 3 after the resume.
  size_t expected = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    onLoop([&] {
      row.call(*room_);
      return 0;
    });
    if (row.sent == nullptr) {
      // Anything sent would be there behind a round trip of its own.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(paramsOf("controlCommand").size(), expected);
      continue;
    }
    ++expected;
    // The command travels to the service in its own time, so the count is polled until it arrives.
    ASSERT_TRUE(waitFor([&] { return paramsOf("controlCommand").size() == expected; }));
    const json params = paramsOf("controlCommand").back();
    // The command is searched for together with its quotation marks, so that "mute" is not found
    // inside a longer word such as "unmute".
    EXPECT_EQ(params.dump().find(std::string("\"") + row.sent + "\"") != std::string::npos, true) << params.dump();
    EXPECT_NE(params.dump().find(*row.streamId), std::string::npos) << params.dump();
    EXPECT_NE(params.dump().find(kUser), std::string::npos) << params.dump();
  }
}

// Goes through the three outcomes of a switch in turn, each starting from the permission the one
// before left in force, and counts the requests at the service: 0, 1, 2 and 3.
TEST_F(RoomSubscribingTest, SwitchPermissionUnchangedChangedAndRefused) {
  ASSERT_NO_FATAL_FAILURE(enter());
  const std::thread::id worker = callbackWorker();
  const Permission initial = room_->permission();
  // A comparison of the test's own, since the one in the room's source file is local to that file.
  const auto same = [](const Permission& a, const Permission& b) {
    return a.publishAudio == b.publishAudio && a.publishVideo == b.publishVideo &&
           a.subscribeAudio == b.subscribeAudio && a.subscribeVideo == b.subscribeVideo && a.control == b.control;
  };
  // Both variants are made from the initial permission by changing one flag each, so the first
  // switch to either of them counts as a change.
  Permission audioOnly = initial;
  audioOnly.publishVideo = false;
  Permission withControl = initial;
  withControl.control = true;

  // Unchanged: success through "core_cb", nothing sent.
  onLoop([&] {
    // The answer must come although nothing is sent, since the application waits for one after
    // every accepted call.
    room_->switchPermission(initial);
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return callback_->count("onSwitchPermission") == 1; }));
  EXPECT_EQ(callback_->calls("onSwitchPermission").back().status->code(), 0);
  EXPECT_EQ(callback_->calls("onSwitchPermission").back().thread, worker);
  EXPECT_EQ(logs_.countAt(kLogWarn, "two times permission are same , please check !!"), 1u);
  EXPECT_EQ(paramsOf("switchPermission").size(), 0u);

  // Changed: stored at once, sent, success.
  EXPECT_TRUE(onLoop([&] {
    room_->switchPermission(audioOnly);
    // Read in the same loop task as the switch. The service's answer is handled on this loop too,
    // so what is seen here is the value set in advance, before any answer.
    return same(room_->permission(), audioOnly);
  }));
  ASSERT_TRUE(waitFor([&] { return callback_->count("onSwitchPermission") == 2; }));
  EXPECT_EQ(callback_->calls("onSwitchPermission").back().status->code(), 0);
  EXPECT_EQ(callback_->calls("onSwitchPermission").back().thread, worker);
  EXPECT_EQ(paramsOf("switchPermission").size(), 1u);
  EXPECT_EQ(logs_.countAt(kLogInfo, "SwitchPermission success"), 1u);

  // Refused: -110001, and the previous permission is back by then.
  server_->call("POST", "script", {{"method", "switchPermission"}, {"times", 1}, {"error", {{"code", -60010}, {"message", "refused"}}}});
  EXPECT_TRUE(onLoop([&] {
    room_->switchPermission(withControl);
    return same(room_->permission(), withControl);
  }));
  ASSERT_TRUE(waitFor([&] { return callback_->count("onSwitchPermission") == 3; }));
  // The application gets the room's own code, not the -60010 the service answered with.
  EXPECT_EQ(callback_->calls("onSwitchPermission").back().status->code(), kSwitchPermissionFailed);
  EXPECT_EQ(callback_->calls("onSwitchPermission").back().thread, worker);
  EXPECT_EQ(logs_.countAt(kLogWarn, "SwitchPermission failed"), 1u);
  // Back to the audio-only permission, the one in force before the refused switch, and not to the
  // initial one.
  EXPECT_TRUE(onLoop([&] { return same(room_->permission(), audioOnly); }));
  EXPECT_EQ(paramsOf("switchPermission").size(), 2u);
  // The next publish check goes by the restored permission: no video.
  onLoop([&] {
    // The null source does not matter here: the permission is what turns this publish down, and
    // the status below says so.
    room_->publishVideo(31, nullptr, VideoEncodeParam{}, false);
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return callback_->count("onPublish") == 1; }));
  EXPECT_EQ(callback_->calls("onPublish").front().status->code(), -110013);
  EXPECT_EQ(callback_->calls("onPublish").front().status->message(), "no permission publish video");
  // Index 1 is the count of video publications; a refused publish leaves no record.
  EXPECT_EQ(room_->streamCountsForTesting()[1], 0u);

  // The refused one again is a change, so the server is asked again.
  onLoop([&] {
    // The permission in force is audioOnly again. Had the refusal left withControl standing, this
    // switch would count as unchanged and would be answered without a request.
    room_->switchPermission(withControl);
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return callback_->count("onSwitchPermission") == 4; }));
  EXPECT_EQ(callback_->calls("onSwitchPermission").back().status->code(), 0);
  EXPECT_EQ(paramsOf("switchPermission").size(), 3u);
  EXPECT_TRUE(onLoop([&] { return same(room_->permission(), withControl); }));
}

// Two switches are open at once and their answers arrive in reverse. The late refusal carries the
// older number and must not bring back the permission from before the first switch.
TEST_F(RoomSubscribingTest, ALateRefusalDoesNotUndoASwitchMadeSince) {
  ASSERT_NO_FATAL_FAILURE(enter());
  const Permission initial = room_->permission();
  Permission first = initial;
  first.control = true;
  Permission second = initial;
  second.publishAudio = false;
  server_->call("POST", "script",
                {{"method", "switchPermission"},
                 {"times", 1},
                 {"delay_ms", 300},
                 {"error", {{"code", -60010}, {"message", "refused"}}}});
  // Both switches are made in one loop task, so the second has its number before any answer to the
  // first can be handled.
  onLoop([&] {
    room_->switchPermission(first);
    room_->switchPermission(second);
    return 0;
  });
  ASSERT_TRUE(waitFor([&] { return callback_->count("onSwitchPermission") == 2; }));
  std::vector<int32_t> codes;
  for (const RecordedCall& call : callback_->calls("onSwitchPermission")) codes.push_back(call.status->code());
  // The second one is answered first; the delayed refusal of the first one
  // finds another permission in force and leaves it.
  EXPECT_EQ(codes, (std::vector<int32_t>{0, kSwitchPermissionFailed}));
  const Permission now = onLoop([&] { return room_->permission(); });
  // The second switch took audio publishing away. If the refusal had restored the initial
  // permission, the flag would be set again.
  EXPECT_FALSE(now.publishAudio);
  // Only the refused first switch set this flag; the second one was made from the initial
  // permission and leaves it off.
  EXPECT_FALSE(now.control);
}

// Covers what a comparison by value would miss: the permission in force may equal the refused one
// and still come from a later decision.
TEST_F(RoomSubscribingTest, ALateRefusalLeavesAPermissionSetSinceEvenTheRefusedOne) {
  ASSERT_NO_FATAL_FAILURE(enter());
  const Permission initial = room_->permission();
  Permission refused = initial;
  refused.control = true;
  Permission between = initial;
  between.publishAudio = false;
  struct Row {
    const char* name;
    // On the room loop right after the switch that the server refuses late.
    std::function<void()> since;
    // The codes in order of arrival, including the late refusal, which is still reported although
    // it restores nothing.
    std::vector<int32_t> codes;
    bool publishAudio;
    // Unchecked where the server's word on it is not known to the room.
    std::optional<bool> control;
  };
  const std::vector<Row> rows = {
      {"switched away and back to the refused one, granted before the refusal comes",
       [&] {
         // In the end the same permission is in force as the one being refused, but under a number
         // two higher, so the refusal does not touch it.
         room_->switchPermission(between);
         room_->switchPermission(refused);
       },
       {0, 0, kSwitchPermissionFailed},
       true,
       true},
      {"pushed by the server for the local user",
       [&] {
         // A permission sent by the service itself is not an answer to a switch, so
         // onSwitchPermission is called only once in this row, for the refusal.
         server_->call("POST", "push",
                       {{"roomId", kRoomId},
                        {"userId", kUser},
                        {"method", "permission"},
                        {"params", {{"userId", kUser}, {"publish", {{"audio", false}, {"video", true}}}}}});
       },
       {kSwitchPermissionFailed},
       false,
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    callback_->clear();
    onLoop([&] {
      // Puts the rows on the same footing. For the first row this is no change, for the second it
      // may be a real switch, but one successful report comes back either way.
      room_->switchPermission(initial);
      return 0;
    });
    ASSERT_TRUE(waitFor([&] { return callback_->count("onSwitchPermission") == 1; }));
    callback_->clear();
    // The delay leaves time for the row's own step to take effect before the refusal arrives.
    server_->call("POST", "script",
                  {{"method", "switchPermission"},
                   {"times", 1},
                   {"delay_ms", 500},
                   {"error", {{"code", -60010}, {"message", "refused"}}}});
    onLoop([&] {
      room_->switchPermission(refused);
      return 0;
    });
    row.since();
    ASSERT_TRUE(waitFor([&] { return callback_->count("onSwitchPermission") == row.codes.size(); }));
    std::vector<int32_t> codes;
    for (const RecordedCall& call : callback_->calls("onSwitchPermission")) codes.push_back(call.status->code());
    EXPECT_EQ(codes, row.codes);
    const Permission now = onLoop([&] { return room_->permission(); });
    // True in the first row, where the refused permission kept the initial audio flag, and false
    // in the second, where the service took it away.
    EXPECT_EQ(now.publishAudio, row.publishAudio);
    if (row.control) { EXPECT_EQ(now.control, *row.control); }
  }
}

// Takes the same three subscriptions through four rooms with different settings, to show that the
// settings in the shared part of the config reach every kind.
TEST_F(RoomSubscribingTest, EverySubscriptionTakesTheRoomsTransportPolicyAndMediaSecurity) {
  struct Row {
    const char* transport;
    bool secure;
    MediaTransportMode mode;
  };
  const std::vector<Row> rows = {
      {"tcp", false, tcp_only}, {"tcp_udp", false, tcp_udp}, {"TCP", false, udp_tcp}, {"udp", true, udp_only}};
  int n = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.transport);
    // Each row has a room id of its own, so the log lines counted at the end belong to that row
    // alone.
    const std::string roomId = "room-policy-" + std::to_string(++n);
    RoomParams p;
    p.userId = kUser;
    p.roomId = roomId;
    p.serverUrls = {testing::serviceUrl(*server_)};
    p.mediaTransport = row.transport;
    p.enableMediaSecure = row.secure;
    p.secureType = row.secure ? "openssl" : "";
    p.stackClient = client_;
    // The room refers to its callback weakly, so the test has to keep this pointer until the row
    // is done.
    auto callback = std::make_shared<RecordingRoomCallback>();
    p.callback = callback;
    // The room is made on the loop thread because create() is given that thread's loop, which can
    // only be asked for from there. The parameters are copied into the lambda.
    std::shared_ptr<Room> room = onLoop([p] {
      auto made = Room::create(net::EventLoop::getEventLoopOfCurrentThread(), p);
      made->enter();
      return made;
    });
    ASSERT_TRUE(waitFor([&] { return callback->count("onEnterRoom") == 1; }));
    const std::vector<MediaTransportMode> modes = onLoop([&] {
      room->subscribeAudio(1, "bob", "bob-a", AudioSourceType::kMic);
      room->subscribeVideo(2, "bob", "bob-v", SimulcastType::kBig, 0);
      room->subscribeScreen(3, "bob", "bob-s", 0);
      // Read before the signalling refusals come back and end the transports.
      return std::vector<MediaTransportMode>{
          testing::AudioSubscriberTestAccess::iceTransport(*room->audioSubscriptionForTesting(1))->mode(),
          testing::VideoSubscriberTestAccess::iceTransport(*room->videoSubscriptionForTesting(2))->mode(),
          testing::ScreenSubscriberTestAccess::iceTransport(*room->screenSubscriptionForTesting(3))->mode()};
    });
    // The three modes are compared in one go with three copies of the row's mode, for audio, video
    // and screen.
    EXPECT_EQ(modes, std::vector<MediaTransportMode>(3, row.mode));
    // Three such lines, one for each subscription, appear when media security is off, and none
    // when it is on.
    EXPECT_EQ(logs_.count("room: " + roomId + " subscribe "), row.secure ? 0u : 3u);
    onLoop([&] {
      // Releases the test's reference on the loop thread, the same thread on which the room was
      // made and used.
      room.reset();
      return 0;
    });
  }
}

}  // namespace
}  // namespace mervo
