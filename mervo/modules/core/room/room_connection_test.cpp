// The room's signalling link events, its volume, level and quality answers
// and the mixed-audio pull, on the fake engine in a room entered without a
// service (only its state moves).

#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/screen_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber_test_access.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/crovik/stack/protocol/notifications.h"
#include "mervo/modules/transport/ice_test_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"
#include "vesmo/testing/allocation_count.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using net::loop_test::LogCapture;
using testing::RecordingRoomCallback;
using testing::RoomLoopTest;
using testing::waitFor;

// The expected log lines spell this value out as "room(room-conn)", so changing it here means
// changing those strings too.
constexpr const char* kRoomId = "room-conn";

// Puts streams straight into the room's maps through its ForTesting adders, under ids the tests
// pick. No service answers here, so a test that needs a receive channel or engine figures has to
// supply the reply or the statistics itself.
class RoomConnectionTest : public RoomLoopTest {
 protected:
  // The loop has to run before the room is created on it. Waiting for the enter report keeps it
  // from landing later among the callback records that tests count or compare as a whole list.
  void SetUp() override {
    quietLogs(kLogError);
    startRoomLoop();
    createRoomWithoutService("alice", kRoomId);
    enterWithoutService(kRoomId);
    ASSERT_TRUE(awaitEnterReport());
  }

  // The audio and video subscriber configs are separate types that share these field names, hence
  // the template. The remote user, the stream id and the source type or layer are left to the
  // caller.
  template <typename Config>
  void fill(Config* config, int64_t id) {
    config->roomId = kRoomId;
    config->mediaSecurity = false;
    config->roomCallback = callback_;
    config->mediaEngine = room_->mediaEngine();
    config->callbackPool = room_->callbackPool();
    config->subscribeId = id;
    config->localUserId = "alice";
  }

  // Builds the subscriber and adds it to the room within one loop task. subscribe() is not called,
  // so the room lists the stream while it has no receive channel yet. The room and the caller
  // share ownership.
  std::shared_ptr<AudioSubscriber> addAudioSubscription(int64_t id, const std::string& user, AudioSourceType type) {
    return onLoop([&] {
      AudioSubscriberConfig config;
      fill(&config, id);
      config.remoteUserId = user;
      config.streamId = user + "-audio";
      config.sourceType = type;
      auto subscriber = std::make_shared<AudioSubscriber>(loop_, room_->nextIceLoop(), config);
      room_->addAudioSubscriptionForTesting(id, subscriber);
      return subscriber;
    });
  }

  // The layer ends up as simulcastType in the remote user's quality record. It does not choose
  // which record slot is filled: a kSmall stream still shows up under hasBigVideo.
  std::shared_ptr<VideoSubscriber> addVideoSubscription(int64_t id, const std::string& user, SimulcastType layer) {
    return onLoop([&] {
      VideoSubscriberConfig config;
      fill(&config, id);
      config.remoteUserId = user;
      config.streamId = user + "-video";
      config.simulcastType = layer;
      auto subscriber = std::make_shared<VideoSubscriber>(loop_, room_->nextIceLoop(), config);
      room_->addVideoSubscriptionForTesting(id, subscriber);
      return subscriber;
    });
  }

  // An audio publication with a send channel on its engine stream (the
  // adapter's held one for the microphone, its own for screen audio), which
  // answers with that grade and speech level.
  std::shared_ptr<AudioPublisher> addGradedAudioPublication(int64_t id, AudioSourceType type, int32_t grade,
                                                            int32_t speechLevel, bool intoTheRoom = true) {
    return onLoop([&] {
      AudioPublisherConfig config;
      config.roomId = kRoomId;
      config.userId = "alice";
      config.publishId = id;
      config.sourceType = type;
      config.roomCallback = callback_;
      config.mediaEngine = room_->mediaEngine();
      config.callbackPool = room_->callbackPool();
      auto publisher = std::make_shared<AudioPublisher>(loop_, room_->nextIceLoop(), config);
      // The send channel copies kind, clock rate, channel count, packet time and name from the
      // codec entry, so these stay consistent with each other. Bitrate and payload type are set
      // separately.
      const AudioCodecInfo codec = MediaEngine::matchAudioCodec(0);
      AudioChannelConfig channel;
      channel.codecKind = codec.kind;
      channel.clockRate = codec.clockRate;
      channel.channels = codec.channels;
      channel.packetTime = codec.packetTime;
      channel.encodeRate = 32000;
      channel.payloadType = AudioPublisher::kOfferPayloadType;
      channel.payloadName = codec.name;
      testing::AudioPublisherTestAccess::audioStream(*publisher)->createSendChannel(channel, AudioProcessConfig{},
                                                                                     "graded audio");
      // For a microphone this is the stream the media engine adapter holds, so the grade and level
      // set below replace whatever an earlier microphone publication left there. Screen audio has
      // its own stream and leaves the held one alone.
      ime::fake::FakeAudioStream* stream = testing::AudioPublisherFixture::fakeStreamOf(*publisher);
      ime::AudioQOSStatistics figures{};
      figures.quality = grade;
      stream->SetSendStatistics(figures);
      stream->SetSpeechInputLevel(speechLevel);
      // With intoTheRoom false the returned pointer is what keeps the publisher alive, and the
      // caller has to drop it on the room loop. Otherwise the room keeps it and the result may be
      // ignored.
      if (intoTheRoom) room_->addAudioPublicationForTesting(id, publisher);
      return publisher;
    });
  }
};

// ---- Signalling link events.

struct LinkEvent {
  // Picks the room entry point to call: onConnectionLost, onTryToReconnect or
  // onConnectionRecovery.
  enum Kind { kLost, kRetry, kRecovery } kind;
  int32_t status;
  // What isConnectionLost() must answer after the event. It stays true through the retries and
  // turns false on recovery, so it is not simply a match for the kSignallingLost status.
  bool lost;
  const char* report;  // nullptr: none
};

// The repeated kRetry row checks that a second attempt is reported although the status does not
// change. The final kLost row checks that a loss after a recovery is reported afresh.
TEST_F(RoomConnectionTest, LinkEventsMoveTheStatusAndAreReportedInOrder) {
  const std::vector<LinkEvent> events = {
      {LinkEvent::kLost, Room::kSignallingLost, true, "onConnectionLost"},
      {LinkEvent::kRetry, Room::kSignallingReconnecting, true, "onConnectionRetry"},
      {LinkEvent::kRetry, Room::kSignallingReconnecting, true, "onConnectionRetry"},
      {LinkEvent::kRecovery, Room::kSignallingRecovered, false, "onConnectionRecovery"},
      {LinkEvent::kLost, Room::kSignallingLost, true, "onConnectionLost"},
  };
  // SetUp lowered logging to errors, so the info lines counted at the end need this capture at
  // info level.
  LogCapture logs(kLogInfo);
  std::vector<std::string> expected;
  for (const LinkEvent& event : events) {
    // The signalling thread's side: the hop to the room loop.
    std::thread signalling([&] {
      if (event.kind == LinkEvent::kLost) room_->onConnectionLost(kRoomId);
      if (event.kind == LinkEvent::kRetry) room_->onTryToReconnect(kRoomId);
      if (event.kind == LinkEvent::kRecovery) room_->onConnectionRecovery(kRoomId, true);
    });
    // Joining first means the event's hop to the loop is already queued when the status is read.
    // The read is queued behind it and sees the new state without polling.
    signalling.join();
    const auto seen = onLoop([&] { return std::make_pair(room_->signallingStatus(), room_->isConnectionLost()); });
    EXPECT_EQ(seen.first, event.status);
    EXPECT_EQ(seen.second, event.lost);
    expected.push_back(event.report);
  }
  // Reports arrive through the callback pool, later than the loop's state change. Waiting for the
  // full number first lets the comparison check order as well as content.
  ASSERT_TRUE(waitFor([&] { return callback_->operations().size() == expected.size(); }));
  EXPECT_EQ(callback_->operations(), expected);
  EXPECT_EQ(logs.count("room(room-conn) network loss connection in loop!  drop:"), 2u);
  EXPECT_EQ(logs.count("room(room-conn) onConnectionRetry in threadloop."), 2u);
  EXPECT_EQ(logs.count("room(room-conn) network recover connection in loop!"), 2u);  // both halves
}

// A room dropped by the server still logs a loss and still reports a retry; what it holds back is
// the onConnectionLost report.
TEST_F(RoomConnectionTest, ALossAfterTheServerDroppedTheRoomIsLoggedButNotReported) {
  crovik::DropByServer drop;
  room_->onNotification(kRoomId, crovik::NotificationType::kDrop, drop);
  // Both the state and the exit report must have arrived before the records are cleared, or a late
  // onExitRoom would land in the second half of the test.
  ASSERT_TRUE(waitFor([this] { return onLoop([this] { return room_->isDropped(); }); }));
  ASSERT_TRUE(waitFor([this] { return callback_->count("onExitRoom") == 1; }));
  callback_->clear();
  LogCapture logs(kLogInfo);
  onLoop([this] {
    room_->onConnectionLostInLoop(kRoomId);
    room_->onTryToReconnectInLoop(kRoomId);
    return 0;
  });
  // The retry was raised after the loss, so its report works as a fence. Once it is here, a count
  // of zero for onConnectionLost means the report was not sent, rather than that it is still on
  // its way.
  ASSERT_TRUE(waitFor([this] { return callback_->count("onConnectionRetry") == 1; }));
  EXPECT_EQ(callback_->count("onConnectionLost"), 0u);
  EXPECT_EQ(logs.count("room(room-conn) network loss connection in loop!  drop:"), 1u);
}

// The publication gets the highest id, 63, and is added last, yet its notice must come first. That
// separates the rule, publications before subscriptions, from an accidental order by id or by
// insertion.
TEST_F(RoomConnectionTest, RecoveryNoticesReachEveryPublicationThenEverySubscription) {
  addAudioSubscription(61, "bob", AudioSourceType::kMic);
  addVideoSubscription(62, "bob", SimulcastType::kBig);
  onLoop([this] {
    AudioPublisherConfig config;
    config.roomId = kRoomId;
    config.userId = "alice";
    config.publishId = 63;
    config.roomCallback = callback_;
    config.mediaEngine = room_->mediaEngine();
    config.callbackPool = room_->callbackPool();
    room_->addAudioPublicationForTesting(63, std::make_shared<AudioPublisher>(loop_, room_->nextIceLoop(), config));
    return 0;
  });
  LogCapture logs(kLogInfo);
  onLoop([this] {
    room_->onConnectionRecoveryInLoop(kRoomId, true);
    return 0;
  });
  // The notices are logged while the recovery call runs on the loop, so they can be read as soon
  // as onLoop returns. The callback report below goes through the pool and has to be awaited.
  const std::vector<std::string> notices = logs.matching("network recovery");
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_NE(notices[0].find("publish[63]"), std::string::npos) << notices[0];
  EXPECT_NE(notices[1].find("subscribe[61]"), std::string::npos) << notices[1];
  EXPECT_NE(notices[2].find("subscribe[62]"), std::string::npos) << notices[2];
  ASSERT_TRUE(waitFor([this] { return callback_->count("onConnectionRecovery") == 1; }));
}

// ---- Volumes and levels.

TEST_F(RoomConnectionTest, MixedVolumeIsCheckedRememberedAndScalesTheHeldStream) {
  ime::IMediaEngineAudioStream& held = *room_->mediaEngine()->heldAudioStream();
  // Read before any volume is set, because refused values must leave the stream's own scaling as
  // it was, whatever the engine starts with.
  const float initial = held.GetMixedOutputVolumeScaling();
  struct Step {
    float volume;
    float remembered;
    float heldScaling;
    const char* warning;  // "" none
  };
  // The steps build on each other. Both ends of 0 to 1.5 are accepted, and a refused value changes
  // neither the remembered volume nor the stream. The warning prints the remembered value, not the
  // refused one: 2.0 after 0.0 prints "not set is 0.00", and before the first accepted value the
  // remembered volume is -1.
  const std::vector<Step> steps = {
      {-0.1f, -1.0f, initial, "not set is -1.00"},
      {1.51f, -1.0f, initial, "not set is -1.00"},
      {1.5f, 1.5f, 1.5f, ""},
      {0.0f, 0.0f, 0.0f, ""},
      {2.0f, 0.0f, 0.0f, "not set is 0.00"},
      {0.7f, 0.7f, 0.7f, ""},
  };
  for (const Step& step : steps) {
    LogCapture logs(kLogInfo);
    const float remembered = onLoop([&] {
      room_->setRemoteAudioMixedVolume(step.volume);
      // A starting value the room could not hold shows that the getter really writes its result,
      // even though it logs "not support" on the same call.
      float volume = 42.0f;
      room_->GetRemoteAudioMixedVolume(&volume);
      return volume;
    });
    EXPECT_EQ(remembered, step.remembered) << step.volume;
    EXPECT_FLOAT_EQ(held.GetMixedOutputVolumeScaling(), step.heldScaling) << step.volume;
    EXPECT_EQ(logs.count("GetRemoteAudioMixedVolume not support!!!"), 1u);
    const std::string refusal = std::string("set remote mixed audio volume failed,valid value is 0 ~ 1.5, ") +
                                step.warning;
    EXPECT_EQ(logs.count(refusal), *step.warning ? 1u : 0u) << step.volume;
  }
}

TEST_F(RoomConnectionTest, MixedVolumeWithOnlyScreenAudioPublishedStillScalesThePlayout) {
  onLoop([this] {
    AudioPublisherConfig config;
    config.roomId = kRoomId;
    config.userId = "alice";
    config.publishId = 7;
    config.roomCallback = callback_;
    config.mediaEngine = room_->mediaEngine();
    config.callbackPool = room_->callbackPool();
    config.sourceType = AudioSourceType::kScreen;
    room_->addAudioPublicationForTesting(7, std::make_shared<AudioPublisher>(loop_, room_->nextIceLoop(), config));
    // Screen audio plays no part in the held stream, so a room that looked for a microphone
    // publication to scale would miss the playout. The volume has to reach the held stream anyway.
    room_->setRemoteAudioMixedVolume(0.4f);
    return 0;
  });
  EXPECT_FLOAT_EQ(room_->mediaEngine()->heldAudioStream()->GetMixedOutputVolumeScaling(), 0.4f);
}

TEST_F(RoomConnectionTest, LocalMainVolumeIsReadAfreshOnEveryCall) {
  auto* held = dynamic_cast<ime::fake::FakeAudioStream*>(room_->mediaEngine()->heldAudioStream().get());
  ASSERT_NE(held, nullptr);
  const auto read = [this](int64_t publishId) {
    return onLoop([&] {
      // An impossible volume, so a call that wrote nothing would fail the comparison instead of
      // passing on a leftover.
      float volume = -5.0f;
      room_->getLocalMainAudioVolume(publishId, &volume);
      return volume;
    });
  };
  // An unknown id reads the adapter's capture volume, and each read replaces
  // the remembered one.
  held->SetChannelInputVolumeScaling(0.6f);
  EXPECT_EQ(read(99), 0.6f);
  held->SetChannelInputVolumeScaling(0.9f);
  EXPECT_EQ(read(99), 0.9f);
  // A known id reads its publication (screen audio: a stream of its own, at
  // the engine's default 1); with no microphone among the publications the
  // level is 0.
  onLoop([&] {
    AudioPublisherConfig config;
    config.roomId = kRoomId;
    config.userId = "alice";
    config.publishId = 71;
    config.roomCallback = callback_;
    config.mediaEngine = room_->mediaEngine();
    config.callbackPool = room_->callbackPool();
    config.sourceType = AudioSourceType::kScreen;
    room_->addAudioPublicationForTesting(71, std::make_shared<AudioPublisher>(loop_, room_->nextIceLoop(), config));
    EXPECT_EQ(room_->getLocalMixedAudioLevel(), 0u);
    return 0;
  });
  // Moves the held stream away from 1 so the two sources can be told apart: id 71 still reads its
  // own stream's 1.0, while the unknown id 99 falls back to the held stream's 0.3.
  held->SetChannelInputVolumeScaling(0.3f);
  EXPECT_EQ(read(71), 1.0f);
  EXPECT_EQ(read(99), 0.3f);
}

// The two getters treat an unknown id differently: the level is written as 0, while the volume is
// left as the caller had it. A caller therefore has to initialise the volume itself.
TEST_F(RoomConnectionTest, UnknownSubscriptionIdsAreIgnoredSilently) {
  LogCapture logs(kLogInfo);
  onLoop([this] {
    // 3.0 is outside the accepted range, yet no warning may appear for it. The id is looked up
    // before the value is judged.
    room_->setRemoteAudioVolume(999, 3.0f);
    uint32_t level = 55;
    room_->getRemoteAudioLevel(999, &level);
    EXPECT_EQ(level, 0u);
    float volume = 0.3f;
    room_->getRemoteAudioVolume(999, &volume);
    EXPECT_EQ(volume, 0.3f);
    room_->RefreashRemoteKeyFrame(999);
    return 0;
  });
  EXPECT_EQ(logs.count("audio volume failed"), 0u);
  EXPECT_EQ(logs.count("not support"), 0u);
}

TEST_F(RoomConnectionTest, SubscriptionVolumeIsCheckedWithTheRemoteUserNamed) {
  addAudioSubscription(11, "bob", AudioSourceType::kMic);
  LogCapture logs(kLogInfo);
  // 1.6 is refused and 1.5, the upper limit, is accepted, so exactly one refusal is logged. Unlike
  // the mixed volume's warning, this one prints the refused value, 1.60.
  onLoop([this] {
    room_->setRemoteAudioVolume(11, 1.6f);
    room_->setRemoteAudioVolume(11, 1.5f);
    float volume = 0.3f;
    room_->getRemoteAudioVolume(11, &volume);
    EXPECT_EQ(volume, 0.3f);  // the subscriber cannot tell
    return 0;
  });
  EXPECT_EQ(logs.count("set remote userid(bob) audio volume failed,valid value is 0 ~ 1.5,not set is 1.60"), 1u);
  EXPECT_EQ(logs.count("AudioSubscriber::GetAudioVolume not support!!!"), 1u);
}

// Uses a second room that is created but not entered, since the fixture's own room is already in.
// It is created and released inside one loop task.
TEST_F(RoomConnectionTest, SubscriptionVolumeBeforeEnteringIsRefusedWithAWarning) {
  LogCapture logs(kLogWarn);
  onLoop([this] {
    RoomParams params;
    params.userId = "alice";
    params.roomId = "room-not-entered";
    std::shared_ptr<Room> idle = Room::create(loop_, params);
    idle->setRemoteAudioVolume(11, 1.0f);
    idle.reset();
    return 0;
  });
  EXPECT_EQ(logs.count("before the room is entered"), 1u);
}

// Checks the defaults, preference 1 and audio processing on, before changing them, so the later
// reads prove that the setters took effect. The render mute is not just stored: it has to show on
// the held engine stream.
TEST_F(RoomConnectionTest, StoredSwitchesAndTheRenderMute) {
  onLoop([this] {
    EXPECT_EQ(room_->sendNetworkQosParam().preference, 1);
    EXPECT_TRUE(room_->audioProcessModuleEnabled());
    room_->setSendNetworkQosParam(NetworkQosParam{3});
    room_->enableAudioProcessModule(false);
    EXPECT_EQ(room_->sendNetworkQosParam().preference, 3);
    EXPECT_FALSE(room_->audioProcessModuleEnabled());
    room_->SetMediaEngineAudioRenderMute(true);
    return 0;
  });
  auto* held = dynamic_cast<ime::fake::FakeAudioStream*>(room_->mediaEngine()->heldAudioStream().get());
  ASSERT_NE(held, nullptr);
  EXPECT_TRUE(held->RenderMuted());
}

struct LevelRow {
  const char* line;
  int level;
  std::function<void(Room&)> act;
};

// Each action runs twice, with the logger one level stricter than the expected one and then
// exactly at it. No line in the first run and one in the second pins the level from both sides: a
// more severe line would show up in the first, a less severe one would be missing in the second.
TEST_F(RoomConnectionTest, RefusalsAreWarningsAndProgressIsInfo) {
  addAudioSubscription(12, "bob", AudioSourceType::kMic);
  const std::vector<LevelRow> rows = {
      {"set remote mixed audio volume failed", kLogWarn, [](Room& r) { r.setRemoteAudioMixedVolume(2.0f); }},
      {"GetRemoteAudioMixedVolume not support!!!", kLogWarn,
       [](Room& r) {
         float volume = 0;
         r.GetRemoteAudioMixedVolume(&volume);
       }},
      {"set remote userid(bob) audio volume failed", kLogWarn, [](Room& r) { r.setRemoteAudioVolume(12, -0.5f); }},
      {"network loss connection in loop!  drop:", kLogInfo, [](Room& r) { r.onConnectionLostInLoop(kRoomId); }},
      {"network try to reconnect in loop!", kLogInfo, [](Room& r) { r.onTryToReconnectInLoop(kRoomId); }},
      {"network recover connection in loop!", kLogInfo,
       [](Room& r) { r.onConnectionRecoveryInLoop(kRoomId, true); }},
      {"mix audio playback", kLogInfo,
       [](Room& r) {
         // One full cycle of ticks gives exactly one figures line and leaves the tick count where
         // it started, so the second run of this row also logs once.
         for (size_t tick = 0; tick < Room::kMixedAudioStatsTicks; ++tick) r.onMixedAudioStatsTimer();
       }},
  };
  for (const LevelRow& row : rows) {
    SCOPED_TRACE(row.line);
    for (int level : {row.level - 1, row.level}) {
      LogCapture logs(level);
      onLoop([&] {
        row.act(*room_);
        return 0;
      });
      EXPECT_EQ(logs.count(row.line), level == row.level ? 1u : 0u) << "logger level " << level;
    }
  }
}

// ---- Network quality.

TEST_F(RoomConnectionTest, RemoteUsersAreGradedByTheirWorstStream) {
  addAudioSubscription(21, "bob", AudioSourceType::kMic);
  addVideoSubscription(22, "bob", SimulcastType::kSmall);
  addVideoSubscription(23, "carol", SimulcastType::kBig);
  // A source type outside the handled ones creates no record, so dave is missing from the list and
  // two users are expected from four subscriptions.
  addAudioSubscription(24, "dave", static_cast<AudioSourceType>(5));  // contributes nothing
  onLoop([this] {
    NetQualityInfo local;
    std::vector<NetQualityInfo> remotes;
    room_->getNetworkQuality(&local, &remotes);
    EXPECT_EQ(local.userId, "alice");
    EXPECT_FALSE(local.hasMainAudio || local.hasBigVideo || local.hasScreen);
    // ASSERT macros need a function returning void, and this lambda returns a value. The early
    // return also guards the indexing below.
    if (remotes.size() != 2u) {
      ADD_FAILURE() << "remote records: " << remotes.size();
      return 0;
    }
    const NetQualityInfo& bob = remotes[0];
    EXPECT_EQ(bob.userId, "bob");
    EXPECT_TRUE(bob.hasMainAudio);
    EXPECT_TRUE(bob.hasBigVideo);
    EXPECT_FALSE(bob.hasSubAudio);
    EXPECT_EQ(bob.quality, std::max(bob.mainAudio.quality, bob.bigVideo.quality));
    EXPECT_EQ(bob.simulcastType, SimulcastType::kSmall);
    EXPECT_EQ(remotes[1].userId, "carol");
    int32_t worst = std::max(bob.quality, remotes[1].quality);
    EXPECT_EQ(local.quality, worst == 0 ? 1 : worst);

    // While the link is lost, and still while it is reconnecting, 6 overrides the stream grades
    // for the local and the remote users alike.
    room_->onConnectionLostInLoop(kRoomId);
    local.quality = 0;
    room_->getNetworkQuality(&local, &remotes);
    EXPECT_EQ(local.quality, 6);
    for (const NetQualityInfo& remote : remotes) EXPECT_EQ(remote.quality, 6) << remote.userId;
    room_->onTryToReconnectInLoop(kRoomId);
    local.quality = 0;
    room_->getNetworkQuality(&local, &remotes);
    EXPECT_EQ(local.quality, 6);
    room_->onConnectionRecoveryInLoop(kRoomId, true);
    // getNetworkQuality raises the grade it is given and does not lower it. Without this reset the
    // 6 from the outage would stay and hide whether recovery brings the stream grades back.
    local.quality = 0;
    room_->getNetworkQuality(&local, &remotes);
    EXPECT_EQ(local.quality, worst == 0 ? 1 : worst);
    return 0;
  });
}

// A media server's sendonly answer for one recvonly offer, enough for the
// subscriber to make its receive channel.
std::string answerFor(bool audio) {
  std::vector<std::string> lines = testing::answerSessionLines();
  // The payload number has to match the one in the media line below, 111 for audio and 96 for
  // video, or the answer would name a format it does not describe.
  const std::string rtpmap = audio ? "a=rtpmap:111 opus/48000/2" : "a=rtpmap:96 H264/90000";
  lines.insert(lines.end(), {audio ? "m=audio 9 UDP/TLS/RTP/SAVPF 111" : "m=video 9 UDP/TLS/RTP/SAVPF 96",
                             "c=IN IP4 127.0.0.1", "a=sendonly", "a=mid:0", "a=rtcp-mux", "a=ice-ufrag:srvU",
                             std::string("a=ice-pwd:") + testing::kServerPassword, "a=setup:passive", rtpmap,
                             audio ? "a=ssrc:5001 cname:janus" : "a=ssrc:6001 cname:janus",
                             "a=candidate:1 1 udp 2015363327 127.0.0.1 40000 typ host"});
  return testing::crlf(lines);
}

struct RemoteGradeCase {
  const char* name;
  int32_t audioGrade;  // bob's microphone
  int32_t videoGrade;  // bob's camera
  int32_t bobQuality;
  int32_t localQuality;  // from the remote records while nothing is published
};

// Here real receive channels carry chosen grades. With audio 4 and video 2, bob gets max(4, 2) = 4
// and the local user takes over that 4. With both at 0, bob stays at 0 while the local grade
// becomes 1.
TEST_F(RoomConnectionTest, ARemoteUserIsGradedByItsWorseStream) {
  const std::vector<RemoteGradeCase> cases = {
      {"audio worse", 4, 2, 4, 4},
      {"video worse", 1, 3, 3, 3},
      {"all unknown", 0, 0, 0, 1},
  };
  int64_t id = 200;
  for (const RemoteGradeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t audioId = ++id;
    const int64_t videoId = ++id;
    std::shared_ptr<AudioSubscriber> audio = addAudioSubscription(audioId, "bob", AudioSourceType::kMic);
    std::shared_ptr<VideoSubscriber> video = addVideoSubscription(videoId, "bob", SimulcastType::kMiddle);
    onLoop([&] {
      // subscribe() comes first so that the subscriber is waiting for a reply. The reply is then
      // handed in directly in place of a service, and its answer creates the receive channel used
      // below.
      audio->subscribe();
      testing::AudioSubscriberTestAccess::subscribeReply(*audio, "sub-a", Status::OK(), answerFor(true));
      video->subscribe();
      testing::VideoSubscriberTestAccess::subscribeReply(*video, "sub-v", Status::OK(), answerFor(false));
      return 0;
    });
    // The fake engine keeps receive statistics per channel, so the grades can be set only once the
    // replies have created the channels.
    const std::optional<int> audioChannel = testing::AudioSubscriberTestAccess::recvChannel(*audio);
    const std::optional<int> videoChannel = testing::VideoSubscriberTestAccess::recvChannel(*video);
    ASSERT_TRUE(audioChannel && videoChannel);
    ime::AudioQOSStatistics audioFigures{};
    audioFigures.quality = c.audioGrade;
    dynamic_cast<ime::fake::FakeAudioStream&>(*testing::AudioSubscriberTestAccess::audioStream(*audio)->engineStream())
        .SetRecvStatistics(*audioChannel, audioFigures);
    ime::VideoQOSStatistics videoFigures{};
    videoFigures.qualityLevel = static_cast<uint32_t>(c.videoGrade);
    dynamic_cast<ime::fake::FakeVideoStream&>(*testing::VideoSubscriberTestAccess::videoStream(*video)->engineStream())
        .SetRecvStatistics(*videoChannel, videoFigures);

    onLoop([&] {
      NetQualityInfo local;
      std::vector<NetQualityInfo> remotes;
      room_->getNetworkQuality(&local, &remotes);
      if (remotes.size() != 1u) {
        ADD_FAILURE() << "remote records: " << remotes.size();
        return 0;
      }
      const NetQualityInfo& bob = remotes.front();
      EXPECT_EQ(bob.userId, "bob");
      EXPECT_TRUE(bob.hasMainAudio && bob.hasBigVideo);
      EXPECT_FALSE(bob.hasSubAudio || bob.hasScreen);
      EXPECT_EQ(bob.mainAudio.quality, c.audioGrade);
      EXPECT_EQ(bob.bigVideo.quality, c.videoGrade);
      EXPECT_EQ(bob.quality, c.bobQuality);
      EXPECT_EQ(bob.simulcastType, SimulcastType::kMiddle);
      EXPECT_EQ(local.quality, c.localQuality);
      // Empties the room for the next case. Otherwise bob's earlier streams would still be graded,
      // and a 4 from the first case would mask the expected 3 in the second.
      room_->clearStreams();
      return 0;
    });
  }
}

struct LocalGradeStep {
  const char* name;
  // Added before the step: an audio publication of that type and grade.
  bool addsPublication;
  AudioSourceType type;
  int32_t grade;
  // An input as well as a starting point: the call may raise this grade but has to keep it when it
  // is already worse, as in the row that starts at 4 and ends at 4.
  int32_t qualityBefore;  // what the caller left in the record
  int32_t quality;
  bool mainAudio;
  bool subAudio;
  // Expected result of getLocalMixedAudioLevel(): the held stream's level with nothing published,
  // 0 with publications but no microphone, otherwise the microphone's speech level.
  uint32_t mixedLevel;
};

TEST_F(RoomConnectionTest, LocalGradesRaiseTheLocalQualityAndTheMicrophoneGivesTheLevel) {
  // With nothing published the adapter's held stream answers the level: a
  // microphone publication the room does not hold gives it a send channel.
  std::shared_ptr<AudioPublisher> outside =
      addGradedAudioPublication(89, AudioSourceType::kMic, 0, 23, /*intoTheRoom=*/false);
  // The level of 23 expected for the empty room depends on this: the outside publisher's stream
  // and the stream the room asks must be the same object.
  ASSERT_EQ(testing::AudioPublisherFixture::fakeStreamOf(*outside), room_->mediaEngine()->heldAudioStream().get());
  // Publications pile up from row to row. The third row adds screen audio with grade 5, and its
  // speech level of 17 must not show: the level is 0. The fourth adds a microphone with grade 3,
  // so the result is max(3, 5) = 5, and the level becomes 17 because that microphone overwrote the
  // 23 on the held stream.
  const std::vector<LocalGradeStep> steps = {
      {"empty room", false, AudioSourceType::kMic, 0, 0, 1, false, false, 23},
      {"empty room, the caller's grade kept", false, AudioSourceType::kMic, 0, 4, 4, false, false, 23},
      {"screen audio only: no microphone level", true, AudioSourceType::kScreen, 5, 0, 5, false, true, 0},
      {"microphone and screen audio: the worse grade", true, AudioSourceType::kMic, 3, 0, 5, true, true, 17},
  };
  int64_t id = 90;
  for (const LocalGradeStep& step : steps) {
    SCOPED_TRACE(step.name);
    if (step.addsPublication) addGradedAudioPublication(++id, step.type, step.grade, 17);
    onLoop([&] {
      NetQualityInfo local;
      local.quality = step.qualityBefore;
      local.hasBigVideo = true;  // cleared by every call
      // Starts with one stale record, so the check for an empty list proves that the call clears
      // what the caller passed in.
      std::vector<NetQualityInfo> remotes(1);
      room_->getNetworkQuality(&local, &remotes);
      EXPECT_EQ(local.userId, "alice");
      EXPECT_EQ(local.quality, step.quality);
      EXPECT_EQ(local.hasMainAudio, step.mainAudio);
      EXPECT_EQ(local.hasSubAudio, step.subAudio);
      EXPECT_FALSE(local.hasBigVideo || local.hasScreen || local.hasSmallVideo || local.hasMiddleVideo);
      EXPECT_TRUE(remotes.empty());
      // The fixed 3 and 5 are the grades from the steps table. Changing a grade there means
      // changing it here.
      if (step.mainAudio) { EXPECT_EQ(local.mainAudio.quality, 3); }
      if (step.subAudio) { EXPECT_EQ(local.subAudio.quality, 5); }
      EXPECT_EQ(room_->getLocalMixedAudioLevel(), step.mixedLevel);
      return 0;
    });
  }
  onLoop([&] {
    outside.reset();  // publishers end on the room loop
    return 0;
  });
}

// ---- The mixed-audio pull and its figures.

TEST_F(RoomConnectionTest, FirstPullIsReportedOnceEvenWithoutSubscriptions) {
  // The playout side reads the room's mixed source from the registry, as a
  // player does, in 10 ms blocks.
  const std::shared_ptr<RemoteAudioSource> source = MediaRegistry::GetInstance().getRemoteAudioSource(kRoomId);
  // The source is found under the room id, so entering the room must already have registered it.
  ASSERT_NE(source, nullptr);
  std::vector<uint8_t> block(1920);
  std::thread playout([&] {
    for (int i = 0; i < 20; ++i) {
      AudioFrame frame;
      frame.data_ = block.data();
      frame.length_ = static_cast<int32_t>(block.size());
      source->GetAudioData(&frame);
    }
  });
  playout.join();
  ASSERT_TRUE(waitFor([this] { return callback_->count("onFirstMixedAudioFrame") == 1; }));
  // Queued behind every report the pulls posted: a second one would show.
  std::promise<std::thread::id> id;
  room_->callbackPool()->run([&id] { id.set_value(std::this_thread::get_id()); });
  const std::thread::id worker = id.get_future().get();
  // The report must come on the callback pool's worker and not on the playout thread that made the
  // pull, so a slow callback cannot hold up the audio.
  EXPECT_EQ(callback_->calls("onFirstMixedAudioFrame").front().thread, worker);
  EXPECT_EQ(callback_->count("onFirstMixedAudioFrame"), 1u);
}

TEST_F(RoomConnectionTest, PullsAfterTheFirstAllocateNothingOfTheirOwn) {
  addAudioSubscription(41, "bob", AudioSourceType::kMic);
  std::vector<uint8_t> block(1920);
  int32_t rate = 0;
  int32_t channels = 0;
  // The first pull triggers the one-time onFirstMixedAudioFrame report, which would spoil the
  // measurement. Making it here keeps it out of the counted pulls.
  room_->getMixedAudioData(block.data(), 1920, &rate, &channels);  // the one report
  // The fake engine records every call (its log grows now and then), so the
  // fewest allocations of one adapter pull is the baseline: a room pull must
  // add nothing to it.
  const auto fewest = [&](const std::function<void()>& pull) {
    int64_t least = INT64_MAX;
    for (int i = 0; i < 200; ++i) {
      vesmo::test::AllocationCount count;
      pull();
      // Taking the minimum of 200 runs filters out the pulls in which a container happened to
      // grow. The average or a single run would vary with that growth.
      least = std::min(least, count.value());
    }
    return least;
  };
  const int64_t room = fewest([&] { room_->getMixedAudioData(block.data(), 1920, &rate, &channels); });
  const int64_t engine = fewest([&] { room_->mediaEngine()->getRenderData(block.data(), 1920, &rate, &channels); });
  // Both sides pass the same buffer and size, so an allocation added on the room's own path in
  // each pull breaks the equality.
  EXPECT_EQ(room, engine);
}

// Run under ThreadSanitizer too: the pull's question about audio
// subscriptions races the loop's map changes unless it is answered safely.
TEST_F(RoomConnectionTest, PullsWhileSubscriptionsComeAndGo) {
  std::atomic<bool> stop{false};
  CountDownLatch pulling(1);
  std::thread playout([&] {
    std::vector<uint8_t> block(1920);
    int32_t rate = 0;
    int32_t channels = 0;
    // The body runs before the stop flag is tested, so at least one pull happens and the latch is
    // released even if stop is set early.
    do {
      room_->getMixedAudioData(block.data(), 1920, &rate, &channels);
      pulling.countDown();
    } while (!stop.load());
  });
  // A thread started late on a loaded machine could otherwise see the stop
  // before its first pull: no report, and no race tried either.
  pulling.wait();
  // First phase: subscriptions are added and cleared in bulk with a statistics tick before and
  // after the clearing, so the tick runs both with a subscription and without, while pulls
  // continue on the other thread.
  for (int round = 0; round < 20; ++round) {
    addAudioSubscription(50 + round, "bob", AudioSourceType::kMic);
    onLoop([this] {
      room_->onMixedAudioStatsTimer();
      room_->clearStreams();
      room_->onMixedAudioStatsTimer();
      return 0;
    });
  }
  // The room's own way in and out, its statistics timer running meanwhile.
  for (int round = 0; round < 20; ++round) {
    onLoop([&] {
      room_->subscribeAudio(70 + round, "bob", "bob-audio", AudioSourceType::kMic);
      return 0;
    });
    onLoop([&] {
      room_->unsubscribeAudio(70 + round);
      return 0;
    });
  }
  // All twenty subscriptions of the second phase are gone by now, so this also shows that
  // unsubscribing the last one does not remove the statistics timer.
  EXPECT_TRUE(onLoop([this] { return room_->hasMixedAudioStatsTimerForTesting(); }));
  stop.store(true);
  playout.join();
  // However many pulls the thread made, and although subscriptions came and went, the first-frame
  // report is made once per stay in the room.
  ASSERT_TRUE(waitFor([this] { return callback_->count("onFirstMixedAudioFrame") == 1; }));
}

// ---- The link events as the signalling client delivers them from the
// reference service, in a room entered there.

class RoomLinkServiceTest : public RoomLoopTest {
 protected:
  static constexpr const char* kServiceRoom = "room-link";

  // The service is started before the room parameters are built for it. Unlike the other fixture,
  // the enter goes through the service, so the signalling link these tests cut is a real one.
  void SetUp() override {
    quietLogs(kLogError);
    startService("app-link");
    createRoom(serviceParams("alice", kServiceRoom));
    startEnter();
    ASSERT_TRUE(awaitEnterReport(true));
  }

  // A subscription as an accepted answer leaves it: Subscribed, its ICE
  // transport started, holding remote ICE values that lead to `relay`.
  template <typename Subscriber, typename Access, typename Config>
  std::shared_ptr<IceMixedTransportClient> addSubscribed(int64_t id, const testing_support::LiteResponder& relay,
                                                         void (Room::*add)(int64_t, std::shared_ptr<Subscriber>)) {
    // One template serves audio, video and screen subscriptions. Each kind has its own config,
    // test access and room adder, and the adder is passed as a member pointer.
    return onLoop([&] {
      Config config;
      config.roomId = kServiceRoom;
      config.mediaSecurity = false;
      // The relay listens for datagrams, so the transport is kept to UDP and its checks have to
      // arrive there.
      config.transportPolicy = udp_only;
      config.roomCallback = callback_;
      config.mediaEngine = room_->mediaEngine();
      config.callbackPool = room_->callbackPool();
      config.subscribeId = id;
      config.localUserId = "alice";
      config.remoteUserId = "bob";
      config.streamId = "bob-" + std::to_string(id);
      auto subscriber = std::make_shared<Subscriber>(loop_, room_->nextIceLoop(), config);
      std::shared_ptr<IceMixedTransportClient> transport = Access::iceTransport(*subscriber);
      // Walks the states in the order a real subscription takes, with the transport started in
      // between. Going through changeState, and checking its result, keeps the setup within the
      // transitions the subscriber allows.
      EXPECT_TRUE(subscriber->changeState(StreamSubscriber::Subscribing));
      EXPECT_TRUE(transport->start().ok());
      EXPECT_TRUE(subscriber->changeState(StreamSubscriber::Subscribed));
      // These values are stored and not applied to the running transport. They are what a later
      // ICE reset has to use, which is why the test can look for new checks at this relay.
      sdp::RemoteMediaInfo info;
      info.iceUfrag = "relayufrag";
      info.icePwd = "relaypassword0123456789a";
      info.remoteAddress = relay.ip();
      info.remotePort = std::to_string(relay.port());
      Access::setRemoteMediaInfo(*subscriber, info);
      ((*room_).*add)(id, subscriber);
      // The transport object survives a reset while its inner ICE client is replaced. Callers keep
      // this pointer to compare the client before and after.
      return transport;
    });
  }

  // Counts from the service's own message log, so it shows the attempts that really arrived there,
  // including one that was left unanswered.
  size_t reloginRequests() {
    size_t count = 0;
    for (const nlohmann::json& m : server_->call("GET", "messages"))
      if (m.value("kind", "") == "request" && m.value("method", "") == "relogin") ++count;
    return count;
  }
};

struct LinkOutageCase {
  const char* name;
  bool sessionEnded;  // the service forgot the session meanwhile: "sessionTimeout" true
};

// Both cases go through the same outage and give the same reports. They differ in what recovery
// does to the subscriptions: a kept session resets their ICE, an ended one leaves it alone.
class RoomLinkOutageTest : public RoomLinkServiceTest, public ::testing::WithParamInterface<LinkOutageCase> {};

TEST_P(RoomLinkOutageTest, ADroppedLinkIsLostRetriedPerAttemptAndRecovered) {
  const LinkOutageCase& c = GetParam();
  using testing::AudioSubscriberTestAccess;
  using testing::ScreenSubscriberTestAccess;
  using testing::VideoSubscriberTestAccess;
  std::vector<std::unique_ptr<testing_support::LiteResponder>> relays;
  // One relay per subscription, so a reset that missed one kind of subscriber shows as silence at
  // its own relay.
  for (int i = 0; i < 3; ++i) {
    relays.push_back(std::make_unique<testing_support::LiteResponder>(false));
    ASSERT_TRUE(relays.back()->bound());
  }
  std::vector<std::shared_ptr<IceMixedTransportClient>> transports = {
      addSubscribed<AudioSubscriber, AudioSubscriberTestAccess, AudioSubscriberConfig>(
          81, *relays[0], &Room::addAudioSubscriptionForTesting),
      addSubscribed<VideoSubscriber, VideoSubscriberTestAccess, VideoSubscriberConfig>(
          82, *relays[1], &Room::addVideoSubscriptionForTesting),
      addSubscribed<ScreenSubscriber, ScreenSubscriberTestAccess, ScreenSubscriberConfig>(
          83, *relays[2], &Room::addScreenSubscriptionForTesting)};
  std::vector<std::shared_ptr<IceClient>> clientsBefore;
  // Taken before the link is cut, as the reference for whether recovery replaced each ICE client.
  for (const auto& transport : transports) clientsBefore.push_back(transport->iceClient());
  LogCapture logs(kLogInfo);

  // The first relogin goes unanswered: the room stays without its link.
  server_->script({{"method", "relogin"}, {"silent", true}, {"times", 1}});
  if (c.sessionEnded) {
    ASSERT_EQ(server_->call("POST", "expire", {{"roomId", kServiceRoom}, {"userId", "alice"}}).value("ok", false),
              true);
  }
  server_->call("POST", "drop", nlohmann::json::object());
  // Waits for the report and for the request, because the two travel separately. The scripted
  // silence then holds the room in its lost state while the next checks run.
  ASSERT_TRUE(waitFor([this] { return callback_->count("onConnectionRetry") >= 1 && reloginRequests() >= 1; }));
  EXPECT_EQ(callback_->count("onConnectionLost"), 1u);
  EXPECT_TRUE(onLoop([this] { return room_->isConnectionLost(); }));
  const int32_t gradeWhileLost = onLoop([this] {
    NetQualityInfo local;
    std::vector<NetQualityInfo> remotes;
    room_->getNetworkQuality(&local, &remotes);
    return local.quality;
  });
  EXPECT_EQ(gradeWhileLost, 6);

  // The held link goes too; the next attempt is answered.
  server_->call("POST", "drop", nlohmann::json::object());
  ASSERT_TRUE(waitFor([this] { return callback_->count("onConnectionRecovery") == 1; }))
      << ::testing::PrintToString(callback_->operations());
  EXPECT_FALSE(onLoop([this] { return room_->isConnectionLost(); }));
  EXPECT_EQ(callback_->count("onConnectionLost"), 1u);
  // The number of attempts depends on timing, so only a lower bound is fixed. The next check is
  // the exact rule: one retry report for one relogin request.
  EXPECT_GE(callback_->count("onConnectionRetry"), 2u);
  EXPECT_EQ(callback_->count("onConnectionRetry"), reloginRequests());
  const std::vector<std::string> operations = callback_->operations();
  EXPECT_EQ(operations.front(), "onConnectionLost");
  EXPECT_EQ(operations.back(), "onConnectionRecovery");

  // A subscription logs one line for the recovery notice and a second one when its ICE is reset.
  // With the session ended the reset is skipped, which leaves one line.
  for (int64_t id : {81, 82, 83}) {
    const std::string prefix = std::string("room: ") + kServiceRoom + " subscribe[" + std::to_string(id) + "]";
    EXPECT_EQ(logs.count(prefix), c.sessionEnded ? 1u : 2u) << prefix;  // recovery, then the reset
  }
  for (size_t i = 0; i < transports.size(); ++i) {
    SCOPED_TRACE(i);
    if (c.sessionEnded) {
      // The same client and a silent relay together show that nothing was restarted for the ended
      // session.
      EXPECT_EQ(transports[i]->iceClient(), clientsBefore[i]);
      EXPECT_TRUE(relays[i]->poll(0, std::nullopt).empty());
      continue;
    }
    // A new check burst towards the values the subscription holds.
    EXPECT_NE(transports[i]->iceClient(), clientsBefore[i]);
    // Kept outside the polling lambda so that a STUN datagram seen in one poll still counts if a
    // later poll brings none.
    bool checked = false;
    EXPECT_TRUE(waitFor([&] {
      for (const auto& datagram : relays[i]->poll(0, std::nullopt))
        checked = checked || StunPacket::IsStun(datagram.bytes.data(), static_cast<int32_t>(datagram.bytes.size()));
      return checked;
    }));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RoomLinkOutageTest,
                         ::testing::Values(LinkOutageCase{"SessionKept", false}, LinkOutageCase{"SessionEnded", true}),
                         [](const ::testing::TestParamInfo<LinkOutageCase>& info) { return info.param.name; });

struct TicksCase {
  const char* name;
  // Whether the room holds a subscription while it is pulled. This alone does not decide the
  // has_audi_sub figure; see the NothingPulled case.
  bool subscribed;
  int bytesPerPull;
  int pullsPerTick;
  const char* line;
};

// The cases call the timer's handler directly instead of waiting for the timer, so the number of
// pulls between two ticks is exact.
class RoomMixedStatsTest : public RoomConnectionTest, public ::testing::WithParamInterface<TicksCase> {};

TEST_P(RoomMixedStatsTest, EveryFifthTickLogsThePerSecondFigures) {
  const TicksCase& c = GetParam();
  if (c.subscribed) addAudioSubscription(31, "bob", AudioSourceType::kMic);
  LogCapture logs(kLogInfo);
  std::vector<uint8_t> block(static_cast<size_t>(c.bytesPerPull));
  // Ten ticks cover two cycles. The integer division gives the lines due so far: 0 through tick 4,
  // 1 from tick 5, 2 at tick 10.
  for (int tick = 1; tick <= 10; ++tick) {
    int32_t rate = 0;
    int32_t channels = 0;
    for (int i = 0; i < c.pullsPerTick; ++i) room_->getMixedAudioData(block.data(), c.bytesPerPull, &rate, &channels);
    onLoop([this] {
      room_->onMixedAudioStatsTimer();
      return 0;
    });
    EXPECT_EQ(logs.count("mix audio playback"), static_cast<size_t>(tick / 5)) << "tick " << tick;
  }
  // Both lines must be identical, which shows that the second cycle starts from fresh figures and
  // carries nothing over from the first.
  EXPECT_EQ(logs.count(std::string("room(room-conn) mix audio playback") + c.line), 2u);
}

// FullRate: 100 pulls of 320 bytes are 32000 bytes, or 256000 bits, a tick; divided by 1024 that
// is 250.0 kbps. The other two rows show that a pull counts only while a subscription exists, and
// that has_audi_sub needs both: it is 0 with a subscription but no pulls, and 0 with pulls but no
// subscription.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoomMixedStatsTest,
    ::testing::Values(TicksCase{"FullRate", true, 320, 100,
                                "[250.0,250.0,250.0,250.0,250.0]kbps fps[100,100,100,100,100] has_audi_sub:1"},
                      TicksCase{"NothingPulled", true, 320, 0,
                                "[0.0,0.0,0.0,0.0,0.0]kbps fps[0,0,0,0,0] has_audi_sub:0"},
                      TicksCase{"PulledWithoutSubscription", false, 320, 100,
                                "[0.0,0.0,0.0,0.0,0.0]kbps fps[0,0,0,0,0] has_audi_sub:0"}),
    [](const ::testing::TestParamInfo<TicksCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mervo
