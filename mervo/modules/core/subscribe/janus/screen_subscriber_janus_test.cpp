// The screen subscriber end to end: a second room harness publishes the test
// screen through the reference RTC signalling service into Janus's
// videoroom; the room harness subscribes it over ICE and DTLS-SRTP on the
// real engine, and a sink on the remote video source measures each decoded
// picture against its source. Janus runs in a network namespace of its own.
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/subscribe/screen_subscriber.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/remote_frame_sink.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/test_screen_video_consumer.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "mervo/modules/media_source/media_registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mervo::testing {
namespace screen_subscriber_janus_test {

using janus::kSafetyBound;

constexpr int kWidth = ScreenTestPattern::kWidth;
constexpr int kHeight = ScreenTestPattern::kHeight;
constexpr int kFps = ScreenTestPattern::kFramesPerSecond;
// Passed as the publisher's encode resolution, while the pictures that come out are counted at
// kWidth x kHeight, so this code and the test pattern's size have to change together.
constexpr int kScreenResolution = 112;  // 1280x720
constexpr int kSmallerResolution = 110;  // 960x540
constexpr int kSmallerWidth = 960;
constexpr int kSmallerHeight = 540;
// Applied to the mean PSNR of a run of pictures; the worst single picture is only printed.
constexpr double kMinPsnrDb = 35.0;
// Four seconds of pictures at the nominal rate, waited for once at each size.
constexpr size_t kWantedFrames = 4 * kFps;
// This and kH264 are the two numbers expected, in this order, in the
// onRemoteUserVideoStreamEncoder report.
constexpr int64_t kScreenSource = 1;
constexpr int64_t kH264 = 2;
constexpr auto kPoll = std::chrono::milliseconds(5);

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kSafetyBound) {
  return janus::waitFor(done, bound, kPoll);
}

class ScreenSubscriberJanusTest : public janus::JanusTest {
 protected:
  // Fills the static room_ inherited from the base, which the suite shares. The publisher is a
  // second harness, so no GStreamer elements are asked for.
  static void SetUpTestSuite() {
    room_ = new janus::JanusRoomService("screen-subscriber-janus", {.gstElements = {}});
    room_->start();
  }

  static RoomHarnessOptions options(const std::string& roomId, const std::string& userId) {
    return janus::roomOptions(service(), roomId, userId, udp_tcp);
  }
};

// One harness's screen subscribed by another: the subscription's reports
// once each, and every picture paired with its source by its number; the
// publisher's change to 960x540 brings matching pictures of that size.
TEST_F(ScreenSubscriberJanusTest, AnotherSdkClientsScreenIsDecodedAtItsFullSizeAndAfterASmallerOne) {
  const std::string roomId = "room-sdk-screen";
  // The listener joins before the speaker publishes, because the stream id is later learned from
  // the listener's own signalling.
  RoomHarness listener(options(roomId, "alice"));
  ASSERT_TRUE(listener.start()) << listener.error();
  RoomHarness speaker(options(roomId, "bob"));
  ASSERT_TRUE(speaker.start()) << speaker.error();
  auto screen = std::make_shared<TestScreenVideoConsumer>();
  screen->start();
  VideoPublisherConfig publisherConfig = speaker.screenPublisherConfig(screen);
  publisherConfig.encodeParam.resolution = kScreenResolution;
  publisherConfig.encodeParam.frameRate = kFps;
  publisherConfig.encodeParam.gopSize = 2 * kFps;
  const int64_t publishId = speaker.publishScreen(publisherConfig);
  // The record holds the signalling client, which the harness must own alone at its end.
  publisherConfig = {};
  ASSERT_NE(publishId, 0);
  // Janus takes subscribers of a feed only once its media is up, so subscribing waits for the
  // publisher's connection.
  ASSERT_TRUE(waitFor([&] { return speaker.callback()->count("onPubMediaFirstConnected") > 0; }))
      << ::testing::PrintToString(speaker.callback()->descriptions());
  const std::string streamId = room().waitForAddedStream(listener);
  ASSERT_FALSE(streamId.empty()) << ::testing::PrintToString(listener.signallingEvents());

  const int64_t subscribeId = listener.subscribeScreen(listener.screenSubscriberConfig("bob", streamId));
  ASSERT_NE(subscribeId, 0);
  // The key carries the subscribing user, "alice", not the publisher "bob". The lookup does not
  // wait: the source has to be registered by the time subscribeScreen returns.
  const std::shared_ptr<RemoteVideoSource> source =
      MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey("alice", streamId));
  ASSERT_TRUE(source);
  // A picture that yields no PSNR becomes NAN instead of a number that could pass for a result;
  // the test then requires that there are no unmeasured pictures.
  RemoteFrameSink sink([](const uint8_t* i420, int width, int height) {
    return psnrAgainstSource(i420, width, height, nullptr, TestPicture::kScreen).value_or(NAN);
  });
  sink.attach(source);

  const RecordingRoomCallback& callback = *listener.callback();
  // Only pictures of exactly the full size count, so a stream stuck at another size runs into the
  // time bound and prints the Janus log.
  ASSERT_TRUE(waitFor([&] { return sink.countOf(kWidth, kHeight) >= kWantedFrames; }))
      << sink.count() << " frames; " << ::testing::PrintToString(callback.descriptions()) << "\n"
      << room().janusLogTail();
  // One snapshot: pictures keep arriving while it is looked at.
  const std::vector<RemoteFrameSink::Picture> seen = sink.pictures();
  // Also the index at which the later summary starts, so that pictures already judged here are
  // left out of it.
  const size_t fullSize = seen.size();
  const PsnrSummary summary = summarize(seen, kWidth, kHeight);
  std::printf("[ figures  ] %zu pictures at %dx%d, %zu numbers read, PSNR mean %.1f dB, worst %.1f dB\n",
              summary.measured + summary.unmeasured, kWidth, kHeight, summary.measured, summary.mean,
              summary.worst);
  EXPECT_EQ(summary.unmeasured, 0u);
  // The summary covers one size and fullSize counts every picture, so a stray size shows up as a
  // difference: 120 matching pictures out of 121 seen would fail.
  EXPECT_EQ(summary.measured + summary.unmeasured, fullSize) << "every picture at the screen's size";
  EXPECT_GE(summary.mean, kMinPsnrDb);

  // The count is asserted before indexing, here and for the reports below, since element 0 of an
  // empty vector must not be read.
  const std::vector<RecordedCall> subscribed = callback.calls("onSubscribe");
  ASSERT_EQ(subscribed.size(), 1u);
  EXPECT_TRUE(subscribed[0].status && subscribed[0].status->ok()) << subscribed[0];
  const std::vector<RecordedCall> encoder = callback.calls("onRemoteUserVideoStreamEncoder");
  ASSERT_EQ(encoder.size(), 1u);
  EXPECT_EQ(encoder[0].texts, std::vector<std::string>{"bob"});
  EXPECT_EQ(encoder[0].numbers, (std::vector<int64_t>{kScreenSource, kH264}));
  const std::vector<RecordedCall> first = callback.calls("onFirstRemoteScreenFrame");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].numbers, (std::vector<int64_t>{subscribeId, kWidth, kHeight}));
  // A screen subscription reports its first picture through the screen callback alone.
  EXPECT_EQ(callback.count("onFirstRemoteVideoFrame"), 0u);

  // The change is made on the live publication, so the subscription stays as it is. The param
  // starts from its defaults, hence the frame rate and GOP size are set again to the values used
  // at publishing.
  ASSERT_TRUE(speaker.onScreenPublication(publishId, [](ScreenPublisher& p) {
    VideoEncodeParam param;
    param.resolution = kSmallerResolution;
    param.frameRate = kFps;
    param.gopSize = 2 * kFps;
    p.updateEncodeParam(param);
  }));
  // Full-size pictures still arriving after the change do not count towards this wait.
  ASSERT_TRUE(waitFor([&] { return sink.countOf(kSmallerWidth, kSmallerHeight) >= kWantedFrames; }))
      << sink.countOf(kSmallerWidth, kSmallerHeight) << " smaller pictures of " << sink.count();
  // Detached first, so that the pictures summarized and the count printed belong to a finished
  // recording.
  sink.detach();
  // Starts after the first fullSize pictures and filters by size. Pictures of the old size that
  // arrived between the snapshot and the switch are skipped, which is why no total is compared
  // here.
  const PsnrSummary smaller = summarize(sink.pictures(), kSmallerWidth, kSmallerHeight, fullSize);
  std::printf("[ figures  ] after the change: %zu pictures at %dx%d, %zu numbers read, PSNR mean %.1f dB, worst "
              "%.1f dB\n",
              smaller.measured + smaller.unmeasured, kSmallerWidth, kSmallerHeight, smaller.measured, smaller.mean,
              smaller.worst);
  EXPECT_EQ(smaller.unmeasured, 0u);
  EXPECT_GE(smaller.mean, kMinPsnrDb);
  // The new size must not be reported as another first frame.
  EXPECT_EQ(callback.count("onFirstRemoteScreenFrame"), 1u);

  // The subscription ends before the publication it reads from, and the screen consumer stops
  // last, after both harnesses are down.
  EXPECT_TRUE(listener.unsubscribeScreen(subscribeId));
  EXPECT_TRUE(speaker.unpublishScreen(publishId));
  EXPECT_TRUE(speaker.shutdown()) << speaker.error();
  EXPECT_TRUE(listener.shutdown()) << listener.error();
  screen->stop();
}

}  // namespace screen_subscriber_janus_test
}  // namespace mervo::testing
