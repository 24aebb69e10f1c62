// The room's engine packet hooks and its tear-down, with real publishers and
// subscribers (on the fake engine) put into the room's maps. Each stream's
// ICE transport is completed against a loopback media server of its own, so
// what a stream is handed shows up at exactly that server.

#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/base/count_down_latch.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/screen_publisher_test_access.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/publish/video_publisher_test_access.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_audio_source.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/core/subscribe/audio_subscriber.h"
#include "mervo/modules/core/subscribe/audio_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/screen_subscriber_test_access.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/subscribe/video_subscriber_test_access.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::LoopbackMediaServer;

// The seven streams of a full room.
enum Stream { kMicPub, kScreenAudioPub, kVideoPub, kScreenPub, kAudioSub, kVideoSub, kScreenSub, kStreamCount };
const std::array<const char*, kStreamCount> kStreamNames = {"mic publication",  "screen-audio publication",
                                                            "video publication", "screen publication",
                                                            "audio subscription", "video subscription",
                                                            "screen subscription"};

std::vector<uint8_t> rtpPacket(uint8_t marker) {
  std::vector<uint8_t> packet = {0x80, 111, 0x00, marker, 0, 0, 0, marker, 0x11, 0x22, 0x33, 0x44};
  packet.resize(60 + marker, marker);
  return packet;
}

std::vector<uint8_t> rtcpPacket(uint8_t marker) {
  std::vector<uint8_t> packet = {0x80, 200, 0x00, 0x06};
  packet.resize(28 + marker, marker);
  return packet;
}

class RoomStreamsTest : public testing::RoomLoopTest {
 protected:
  void SetUp() override {
    quietLogs(kLogError);
    startRoomLoop();
    createRoomWithoutService("alice", "room-streams");
    // As the enter result installs them; the service plays no part here.
    enterWithoutService("room-streams");
  }

  void TearDown() override {
    for (auto& transport : transports_)
      if (transport) transport->stop();
    RoomLoopTest::TearDown();
  }

  template <typename Config>
  void fill(Config* config) {
    config->roomId = "room-streams";
    config->mediaSecurity = false;
    config->roomCallback = callback_;
    config->mediaEngine = room_->mediaEngine();
    config->callbackPool = room_->callbackPool();
  }

  // Made on the room loop, moved to Published (as its answer would), put
  // into the room's map and its transport completed.
  void addStream(Stream which) {
    std::shared_ptr<IceMixedTransportClient> transport = onLoop([&]() -> std::shared_ptr<IceMixedTransportClient> {
      net::EventLoop* ice = room_->nextIceLoop();
      const int64_t id = 100 + which;
      switch (which) {
        case kMicPub:
        case kScreenAudioPub: {
          AudioPublisherConfig config;
          fill(&config);
          config.userId = "alice";
          config.publishId = id;
          config.sourceType = which == kMicPub ? AudioSourceType::kMic : AudioSourceType::kScreen;
          auto publisher = std::make_shared<AudioPublisher>(loop_, ice, config);
          publisher->changeState(StreamPublisherState::Publishing);
          publisher->changeState(StreamPublisherState::Published);
          publications_.push_back(publisher);
          room_->addAudioPublicationForTesting(id, publisher);
          return testing::AudioPublisherTestAccess::iceTransport(*publisher);
        }
        case kVideoPub:
        case kScreenPub: {
          VideoPublisherConfig config;
          fill(&config);
          config.userId = "alice";
          config.publishId = id;
          if (which == kVideoPub) {
            auto publisher = std::make_shared<VideoPublisher>(loop_, ice, config);
            publisher->changeState(StreamPublisherState::Publishing);
            publisher->changeState(StreamPublisherState::Published);
            publications_.push_back(publisher);
            room_->addVideoPublicationForTesting(id, publisher);
            return testing::VideoPublisherTestAccess::iceTransport(*publisher);
          }
          auto publisher = std::make_shared<ScreenPublisher>(loop_, ice, config);
          publisher->changeState(StreamPublisherState::Publishing);
          publisher->changeState(StreamPublisherState::Published);
          publications_.push_back(publisher);
          room_->addScreenPublicationForTesting(id, publisher);
          return testing::ScreenPublisherTestAccess::iceTransport(*publisher);
        }
        case kAudioSub: {
          AudioSubscriberConfig config;
          fill(&config);
          config.localUserId = "alice";
          config.remoteUserId = "bob";
          config.streamId = "bob-audio";
          config.subscribeId = id;
          auto subscriber = std::make_shared<AudioSubscriber>(loop_, ice, config);
          subscriptions_.push_back(subscriber);
          room_->addAudioSubscriptionForTesting(id, subscriber);
          return testing::AudioSubscriberTestAccess::iceTransport(*subscriber);
        }
        case kVideoSub: {
          VideoSubscriberConfig config;
          fill(&config);
          config.localUserId = "alice";
          config.remoteUserId = "bob";
          config.streamId = "bob-video";
          config.subscribeId = id;
          auto subscriber = std::make_shared<VideoSubscriber>(loop_, ice, config);
          subscriptions_.push_back(subscriber);
          room_->addVideoSubscriptionForTesting(id, subscriber);
          return testing::VideoSubscriberTestAccess::iceTransport(*subscriber);
        }
        case kScreenSub: {
          ScreenSubscriberConfig config;
          fill(&config);
          config.localUserId = "alice";
          config.remoteUserId = "bob";
          config.streamId = "bob-screen";
          config.subscribeId = id;
          auto subscriber = std::make_shared<ScreenSubscriber>(loop_, ice, config);
          subscriptions_.push_back(subscriber);
          room_->addScreenSubscriptionForTesting(id, subscriber);
          return testing::ScreenSubscriberTestAccess::iceTransport(*subscriber);
        }
        default:
          return nullptr;
      }
    });
    ASSERT_NE(transport, nullptr) << kStreamNames[which];
    ASSERT_TRUE(servers_[which].bound());
    ASSERT_TRUE(servers_[which].completeIce(*transport)) << kStreamNames[which];
    transports_[which] = transport;
  }

  std::array<LoopbackMediaServer, kStreamCount> servers_;
  std::array<std::shared_ptr<IceMixedTransportClient>, kStreamCount> transports_;
  std::vector<std::weak_ptr<StreamPublisher>> publications_;
  std::vector<std::weak_ptr<StreamSubscriber>> subscriptions_;
};

enum Hook { kAudioRtp, kAudioRtcp, kVideoRtp, kVideoRtcp };

struct RouteCase {
  const char* name;
  Hook hook;
  std::vector<Stream> receivers;
};

TEST_F(RoomStreamsTest, EngineHooksReachTheirStreamsOnly) {
  for (int s = 0; s < kStreamCount; ++s) ASSERT_NO_FATAL_FAILURE(addStream(static_cast<Stream>(s)));
  EXPECT_EQ(room_->streamCountsForTesting(), (std::vector<size_t>{2, 1, 1, 1, 1, 1}));

  const std::vector<RouteCase> cases = {
      {"audio RTP: the first microphone publication", kAudioRtp, {kMicPub}},
      {"audio RTCP: every audio publication, then every audio subscription",
       kAudioRtcp,
       {kMicPub, kScreenAudioPub, kAudioSub}},
      {"video RTP: the camera's big layer", kVideoRtp, {kVideoPub}},
      {"video RTCP: the camera, then every video and screen subscription",
       kVideoRtcp,
       {kVideoPub, kVideoSub, kScreenSub}},
  };
  const MediaEngine& engine = *room_->mediaEngine();
  std::array<size_t, kStreamCount> expected{};
  uint8_t marker = 1;
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> packet =
        (c.hook == kAudioRtp || c.hook == kVideoRtp) ? rtpPacket(marker) : rtcpPacket(marker);
    ++marker;
    // From a thread of its own, as the engine's send threads call.
    std::string engineThreadName;
    std::thread engineThread([&] {
      switch (c.hook) {
        case kAudioRtp:
          engine.audioRtpSendFunction(packet.data(), packet.size());
          break;
        case kAudioRtcp:
          for (const auto& send : engine.audioRtcpSendFunctions) send(packet.data(), packet.size());
          break;
        case kVideoRtp:
          engine.videoRtpSendFunction(packet.data(), packet.size());
          break;
        case kVideoRtcp:
          for (const auto& send : engine.videoRtcpSendFunctions) send(packet.data(), packet.size());
          break;
      }
      engineThreadName = logThreadName();
    });
    engineThread.join();
    // The engine's threads are not the SDK's: the hook names them.
    EXPECT_EQ(engineThreadName.rfind("mtid", 0), 0u) << engineThreadName;
    for (Stream receiver : c.receivers) {
      ++expected[receiver];
      ASSERT_TRUE(servers_[receiver].receives(expected[receiver])) << kStreamNames[receiver];
      EXPECT_EQ(servers_[receiver].media().back(), packet) << kStreamNames[receiver];
    }
  }
  // Anything sent amiss would have arrived by now, behind the packets above.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int s = 0; s < kStreamCount; ++s) {
    servers_[s].serve();
    EXPECT_EQ(servers_[s].media().size(), expected[s]) << kStreamNames[s];
  }
  EXPECT_EQ(expected[kScreenPub], 0u);
}

TEST_F(RoomStreamsTest, PacketsWithoutAStreamOfTheirKindAreDropped) {
  // Only a screen-audio publication: not a target of the audio RTP hook.
  ASSERT_NO_FATAL_FAILURE(addStream(kScreenAudioPub));
  ASSERT_NO_FATAL_FAILURE(addStream(kScreenPub));
  const std::vector<uint8_t> rtp = rtpPacket(7);
  room_->sendAudioRtp(rtp.data(), rtp.size());
  room_->sendVideoRtp(rtp.data(), rtp.size());
  const std::vector<uint8_t> rtcp = rtcpPacket(7);
  room_->sendVideoRtcp(rtcp.data(), rtcp.size());
  room_->sendAudioRtcp(rtcp.data(), rtcp.size());
  ASSERT_TRUE(servers_[kScreenAudioPub].receives(1));
  EXPECT_EQ(servers_[kScreenAudioPub].media().back(), rtcp);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(servers_[kScreenAudioPub].serve(), 1u);
  EXPECT_EQ(servers_[kScreenPub].serve(), 0u);
}

TEST_F(RoomStreamsTest, ClearStreamsLetsEveryStreamGoAndEmptiesEveryMap) {
  for (int s = 0; s < kStreamCount; ++s) ASSERT_NO_FATAL_FAILURE(addStream(static_cast<Stream>(s)));
  onLoop([&] {
    room_->clearStreams();
    return 0;
  });
  EXPECT_EQ(room_->streamCountsForTesting(), (std::vector<size_t>(6, 0)));
  // Both audio publications too: nothing but the room held them.
  for (const auto& publication : publications_) EXPECT_TRUE(publication.expired());
  for (const auto& subscription : subscriptions_) EXPECT_TRUE(subscription.expired());
  // Hooks now find nothing.
  const std::vector<uint8_t> rtcp = rtcpPacket(9);
  room_->sendAudioRtcp(rtcp.data(), rtcp.size());
  room_->sendVideoRtcp(rtcp.data(), rtcp.size());
}

TEST_F(RoomStreamsTest, ReleaseWithdrawsTheMixedSourceAndItsPull) {
  const std::shared_ptr<RemoteAudioSource> source = MediaRegistry::GetInstance().getRemoteAudioSource("room-streams");
  ASSERT_NE(source, nullptr);
  ASSERT_NO_FATAL_FAILURE(addStream(kMicPub));
  onLoop([&] {
    room_->release();
    return 0;
  });
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteAudioSource("room-streams"), nullptr);
  EXPECT_FALSE(room_->hasMixedAudioSourceForTesting());
  EXPECT_EQ(room_->streamCountsForTesting(), (std::vector<size_t>(6, 0)));
}

TEST_F(RoomStreamsTest, GettersOfAnEmptyRoomGiveTheirDefaults) {
  onLoop([&] {
    uint32_t level = 77;
    room_->getRemoteAudioLevel(12345, &level);
    EXPECT_EQ(level, 0u);
    float volume = 0.5f;
    room_->GetRemoteAudioMixedVolume(&volume);
    EXPECT_EQ(volume, -1.0f);
    volume = 0.25f;
    room_->getRemoteAudioVolume(12345, &volume);
    EXPECT_EQ(volume, 0.25f);  // written by nobody
    NetQualityInfo local;
    local.hasScreen = true;
    std::vector<NetQualityInfo> remotes(2);
    room_->getNetworkQuality(&local, &remotes);
    EXPECT_EQ(local.userId, "alice");
    EXPECT_EQ(local.quality, 1);
    EXPECT_FALSE(local.hasScreen);
    EXPECT_TRUE(remotes.empty());
    EXPECT_FALSE(room_->isConnectionLost());
    return 0;
  });
}

}  // namespace
}  // namespace mervo
