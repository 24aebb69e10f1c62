/*
 * Runs two capture threads against a room loop that sets up, changes and tears down a publication
 * in each of fifty rounds. The consumers outlive the rounds, so the threads keep delivering across
 * the gap between one publication and the next. Deliveries run on a copy of the callback taken
 * under the consumer's lock, so a frame can still be in flight while unpublish clears it.
 */
#include "mervo/modules/core/publish/video_publisher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "mervo/modules/core/publish/video_publisher_test_support.h"

namespace mervo {
namespace video_publisher_threads_test {

using testing::HeldVideoConsumer;
using testing::TestVideoFrame;
using testing::VideoPublisherFixture;
using Access = testing::VideoPublisherTestAccess;

// Also shapes the ids: publish ids run from 1000 to 1049 and stream names from stream-0 to
// stream-49.
constexpr int kRounds = 50;

constexpr const char* kAnswer =
    "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=group:BUNDLE 0\r\na=ice-lite\r\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 98 99\r\nc=IN IP4 127.0.0.1\r\na=recvonly\r\na=mid:0\r\na=rtcp-mux\r\n"
    "a=ice-ufrag:srvU\r\na=ice-pwd:srvIcePassword0123456789\r\na=setup:passive\r\na=rtpmap:98 H264/90000\r\n"
    "a=rtpmap:99 rtx/90000\r\na=extmap:5 urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id\r\n"
    "a=extmap:6 urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id\r\n"
    "a=candidate:1 1 udp 2015363327 127.0.0.1 40000 typ host\r\n";

// Sets only the resolution and leaves the bitrates at their defaults, unlike the test support's
// function of the same name, which fills in 600 and 200.
VideoEncodeParam layerParam(int resolution) {
  VideoEncodeParam param;
  param.resolution = resolution;
  return param;
}

// Capture threads keep delivering while the room loop switches layers,
// mutes, unpublishes and drops the publication; no frame may reach a
// publication after its consumers were released, and nothing races.
TEST(VideoPublisherThreadsTest, CaptureWhileTheRoomSwitchesLayersMutesAndUnpublishes) {
  VideoPublisherFixture fixture(kLogWarn);
  auto big = std::make_shared<HeldVideoConsumer>();
  auto middle = std::make_shared<HeldVideoConsumer>();
  std::atomic<bool> running{true};
  std::atomic<int64_t> delivered{0};
  // Captures the flag and the counter by reference, so both threads must be joined before these
  // locals go.
  const auto capture = [&](HeldVideoConsumer* consumer, int32_t format) {
    // Small: the fake engine keeps a copy of every frame.
    const TestVideoFrame frame(64, format);
    while (running.load()) {
      consumer->deliver(frame.get());
      delivered.fetch_add(1);
      std::this_thread::yield();
    }
  };
  std::thread bigCapture(capture, big.get(), kVideoFormatI420);
  std::thread middleCapture(capture, middle.get(), VideoPublisher::kPlatformFrameKind);

  for (int round = 0; round < kRounds; ++round) {
    VideoPublisherConfig config = fixture.config();
    config.consumer = big;
    config.publishId = 1000 + round;
    auto publisher = fixture.create(config);
    fixture.publish(publisher);
    fixture.onRoomLoop([&] {
      Access::publishReply(*publisher, "stream-" + std::to_string(round), Status(), kAnswer);
      publisher->onIceCompletedInLoop();
      publisher->enableMiddleVideo(layerParam(110), middle);
      publisher->enableSmallVideo(layerParam(104), nullptr);
      publisher->mute(true);
    });
    std::this_thread::yield();
    fixture.onRoomLoop([&] {
      publisher->updateEncodeParam(layerParam(108), 2);
      publisher->disableSmallVideo();
      publisher->mute(false);
      publisher->disableMiddleVideo();
      publisher->enableMiddleVideo(layerParam(110), middle);
    });
    fixture.onRoomLoop([&] { publisher->unpublish(false); });
    // Checked before the drop: unpublish itself must have cleared both callbacks, not the
    // publisher's destructor.
    EXPECT_FALSE(big->hasCallback());
    EXPECT_FALSE(middle->hasCallback());
    fixture.drop(publisher);
    publisher.reset();
  }
  running.store(false);
  bigCapture.join();
  middleCapture.join();
  // Counts passes of the loop, also those while no callback was set; it shows that the capture
  // threads ran.
  EXPECT_GT(delivered.load(), 0);
  fixture.shutDown();
}

}  // namespace video_publisher_threads_test
}  // namespace mervo
