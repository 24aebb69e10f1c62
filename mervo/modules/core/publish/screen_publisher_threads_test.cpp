/*
 * Races a producer thread against the room loop to check that a screen publication takes no more
 * frames once it has been unpublished or destroyed. Both tests have the same shape: a capture
 * thread keeps delivering one small frame through the consumer and through a saved copy of its
 * callback, while the test thread goes through rounds of create, publish, answer, ICE completion
 * and teardown. After a teardown a frame count is noted, some rounds wait, and the count must not
 * have moved. One consumer serves all the rounds, so a round has to leave it without a callback.
 */
#include "mervo/modules/core/publish/screen_publisher.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "mervo/modules/core/publish/screen_publisher_test_support.h"
#include "mervo/modules/core/testing/sdp_text_test_support.h"

namespace mervo {
namespace screen_publisher_threads_test {

using testing::HeldVideoConsumer;
using testing::ScreenPublisherFixture;
using testing::TestVideoFrame;
using Access = testing::ScreenPublisherTestAccess;

constexpr int kRounds = 50;
// Integer division gives 66666 microseconds, so the waits of two periods below last about 133 ms,
// long enough for the capture thread to come round at least once on a machine that is not
// overloaded.
constexpr auto kFramePeriod = std::chrono::microseconds(1000000 / 15);

// The section is recvonly because the publisher is the sending side. Nothing in the text depends
// on the round, so the same answer serves each one and only the stream id differs.
std::string answer() {
  std::vector<std::string> lines = testing::answerSessionLines();
  lines.insert(lines.end(), {"m=video 9 UDP/TLS/RTP/SAVPF 98 99", "c=IN IP4 127.0.0.1", "a=recvonly", "a=mid:0",
                             "a=rtcp-mux", "a=ice-ufrag:srvU", "a=ice-pwd:srvIcePassword0123456789",
                             "a=setup:passive", "a=rtpmap:98 H264/90000", "a=rtpmap:99 rtx/90000",
                             "a=candidate:1 1 udp 2015363327 127.0.0.1 40000 typ host"});
  return testing::crlf(lines);
}

// The capture thread pushes at 15 fps, through the consumer and through a
// copy of the callback taken while it was set (as a real consumer may still
// run one), while the room loop mutes, updates, unpublishes and drops the
// publication: once unpublish has returned no frame reaches it, and
// nothing races.
TEST(ScreenPublisherThreadsTest, CaptureWhileTheRoomUnpublishesAndDestroys) {
  ScreenPublisherFixture fixture(kLogWarn);
  auto consumer = std::make_shared<HeldVideoConsumer>();
  std::atomic<bool> running{true};
  std::atomic<int64_t> delivered{0};
  // Assigning the callback while another thread copies it would be a data race of the test's own,
  // so both sides take this mutex.
  std::mutex staleMutex;
  VideoFrameCallback stale;
  std::thread capture([&] {
    // Small: the fake engine keeps a copy of every frame.
    const TestVideoFrame frame(64);
    while (running.load()) {
      consumer->deliver(frame.get());
      // Copied under the lock but run outside it, so that a frame in progress does not hold up the
      // test thread when it stores the next round's callback.
      VideoFrameCallback copy;
      {
        std::lock_guard<std::mutex> lock(staleMutex);
        copy = stale;
      }
      // Empty until the first round has stored a callback.
      if (copy) copy(frame.get());
      delivered.fetch_add(1);
      std::this_thread::sleep_for(kFramePeriod);
    }
  });

  int reached = 0;
  for (int round = 0; round < kRounds; ++round) {
    VideoPublisherConfig config = fixture.config();
    config.consumer = consumer;
    config.publishId = 2000 + round;
    auto publisher = fixture.create(config);
    fixture.publish(publisher);
    fixture.onRoomLoop([&] {
      Access::publishReply(*publisher, "stream-" + std::to_string(round), Status(), answer());
      publisher->onIceCompletedInLoop();
    });
    ASSERT_TRUE(consumer->hasCallback()) << "round " << round;
    {
      std::lock_guard<std::mutex> lock(staleMutex);
      stale = consumer->callback();
    }
    // Every few rounds long enough for frames to arrive.
    if (round % 5 == 0) std::this_thread::sleep_for(2 * kFramePeriod);
    // Even rounds mute and ask for 110, odd rounds unmute and ask for 112, so both settings change
    // while frames arrive.
    fixture.onRoomLoop([&] {
      publisher->mute(round % 2 == 0);
      VideoEncodeParam param;
      param.resolution = round % 2 == 0 ? 110 : 112;
      publisher->updateEncodeParam(param);
    });
    std::array<uint32_t, 3> atUnpublish{};
    fixture.onRoomLoop([&] {
      // Rounds 0, 3, 6 and so on leave as if the room were exiting. The counters are read in the
      // same loop task, so no other room task can come between the unpublish and the baseline.
      publisher->unpublish(round % 3 == 0);
      atUnpublish = Access::counters(*publisher);
    });
    reached += atUnpublish[2] > 0 ? 1 : 0;
    EXPECT_FALSE(consumer->hasCallback());
    // Rounds 0, 10, 20, 30 and 40 wait; they also waited before the unpublish, being multiples of
    // 5, so a late frame has a real chance to show.
    std::this_thread::sleep_for(round % 10 == 0 ? 2 * kFramePeriod : std::chrono::microseconds(0));
    EXPECT_EQ(Access::counters(*publisher)[2], atUnpublish[2]) << "a frame after unpublish, round " << round;
    // The saved callback outlives the publication: until the next round replaces it, the capture
    // thread keeps calling it after the object is gone.
    fixture.drop(publisher);
    publisher.reset();
  }
  // The thread uses the consumer, the mutex and the saved callback by reference, so it must be
  // joined before they go out of scope.
  running.store(false);
  capture.join();
  EXPECT_GT(delivered.load(), 0);
  EXPECT_GT(reached, 0) << "no round had a frame";
  fixture.shutDown();
}

// The same capture, but the room drops the publication while it is still
// published (the destructor alone clears the callback): once it is gone no
// frame reaches its engine stream, and nothing runs into freed memory.
TEST(ScreenPublisherThreadsTest, CaptureWhileTheRoomDropsAPublishedPublication) {
  ScreenPublisherFixture fixture(kLogWarn);
  auto consumer = std::make_shared<HeldVideoConsumer>();
  std::atomic<bool> running{true};
  std::mutex staleMutex;
  VideoFrameCallback stale;
  std::thread capture([&] {
    const TestVideoFrame frame(64);
    while (running.load()) {
      consumer->deliver(frame.get());
      VideoFrameCallback copy;
      {
        std::lock_guard<std::mutex> lock(staleMutex);
        copy = stale;
      }
      if (copy) copy(frame.get());
      std::this_thread::sleep_for(kFramePeriod);
    }
  });

  int reached = 0;
  for (int round = 0; round < kRounds; ++round) {
    VideoPublisherConfig config = fixture.config();
    config.consumer = consumer;
    config.publishId = 3000 + round;
    auto publisher = fixture.create(config);
    fixture.publish(publisher);
    fixture.onRoomLoop([&] {
      Access::publishReply(*publisher, "stream-" + std::to_string(round), Status(), answer());
      publisher->onIceCompletedInLoop();
    });
    ASSERT_TRUE(consumer->hasCallback()) << "round " << round;
    {
      std::lock_guard<std::mutex> lock(staleMutex);
      stale = consumer->callback();
    }
    // A reference of the test's own keeps the engine stream alive, so that its log can still be
    // read after the publication is destroyed.
    const std::shared_ptr<ime::IMediaEngineVideoStream> engineStream = Access::stream(*publisher)->engineStream();
    auto* fake = dynamic_cast<ime::fake::FakeVideoStream*>(engineStream.get());
    ASSERT_NE(fake, nullptr);
    if (round % 5 == 0) std::this_thread::sleep_for(2 * kFramePeriod);
    std::weak_ptr<ScreenPublisher> weak = publisher;
    publisher.reset();
    // The test gives up its own reference first and passes a temporary one, so the last reference
    // can go here; expired() below then proves that the destructor ran before the baseline is
    // taken.
    fixture.drop(weak.lock());
    ASSERT_TRUE(weak.expired()) << "round " << round;
    EXPECT_FALSE(consumer->hasCallback());
    const size_t atDrop = fake->Log().CallsOf("IncomingCaptureData").size();
    reached += atDrop > 0 ? 1 : 0;
    std::this_thread::sleep_for(round % 10 == 0 ? 2 * kFramePeriod : std::chrono::microseconds(0));
    EXPECT_EQ(fake->Log().CallsOf("IncomingCaptureData").size(), atDrop) << "a frame after the drop, round " << round;
  }
  running.store(false);
  capture.join();
  EXPECT_GT(reached, 0) << "no round had a frame";
  fixture.shutDown();
}

}  // namespace screen_publisher_threads_test
}  // namespace mervo
