// The screen publication end to end: the room harness publishes the test
// screen (a numbered desktop picture at 1280x720 and 10 fps) on its own
// engine stream, encoded by the real engine's H.264 encoder, through the
// reference RTC signalling service into Janus's videoroom over ICE and
// DTLS-SRTP; an independent GStreamer webrtcbin subscriber of the Janus feed
// decodes it, and each decoded picture is measured against its source.
#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/test_screen_video_consumer.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/i420_frame_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mervo::testing {
namespace {

using nlohmann::json;
using janus::callbackWorker;
using janus::kSafetyBound;
using janus::text;
using janus::waitFor;
using testsupport::GstFeedSubscriber;
using testsupport::I420FrameFile;

// Resolution goes to the encoder as a code, while the checks compare pixels, so a code and its
// size have to change together. 112 has to give the size of ScreenTestPattern, which the decoded
// pictures are compared with.
constexpr int kScreenResolution = 112;  // 1280x720
constexpr int kSmallerResolution = 110;  // 960x540
// The pixels that code 110 must produce. The resize test sends the code and looks for exactly this
// width and height in the decoded pictures.
constexpr int kSmallerWidth = 960;
constexpr int kSmallerHeight = 540;
constexpr int kFps = ScreenTestPattern::kFramesPerSecond;
// Share of the picture numbers between the first and the last decoded one. With numbers 100 to 199
// seen, at least 95 of those 100 have to be decoded, so a few lost pictures do not fail a run.
constexpr double kMinDecodedShare = 0.95;
constexpr double kMinMeanPsnr = 35.0;
// Pictures the subscriber decodes before the figures are taken.
constexpr int64_t kPicturesWanted = 8 * kFps;

// All tests of the suite share one signalling service and Janus, started once, but each opens a
// room under its own id. A new test needs its own id too, or its publications would land in a room
// that another test has used.
class ScreenPublisherJanusTest : public janus::JanusTest {
 protected:
  // GoogleTest runs this once, before the suite's first test. The element list names what the
  // subscriber needs from GStreamer: webrtcbin to receive and avdec_h264 to decode.
  static void SetUpTestSuite() {
    room_ = new janus::JanusRoomService("screen-publisher-janus", {.gstElements = {"webrtcbin", "avdec_h264"}});
    room_->start();
  }

  // The publisher is "alice" in each room. Media goes over UDP only unless a test asks otherwise,
  // as the cut-path test does with udp_tcp.
  static RoomHarnessOptions options(const std::string& roomId, MediaTransportMode policy = udp_only) {
    return janus::roomOptions(service(), roomId, "alice", policy);
  }

  // The screen running, its publication made (not yet published).
  // Publishes the screen and waits for its first frame report.
  static int64_t publishScreen(RoomHarness& harness, const std::shared_ptr<TestScreenVideoConsumer>& screen) {
    // Returns 0 on any failure, be it creation, the publish call or the wait for the first frame,
    // so callers assert a nonzero id before going on. Once an id comes back, a screen frame has
    // been reported sent and the stream can be looked up at the service.
    const int64_t publishId = createScreen(harness, screen);
    if (publishId == 0) return 0;
    if (!harness.onScreenPublication(publishId, [](ScreenPublisher& p) { p.publish(); })) return 0;
    if (!waitFor([&] { return harness.callback()->count("onSendFirstLocalScreenFrame") > 0; })) return 0;
    return publishId;
  }

  // Starts the consumer before the publication is made and leaves it running, so the caller has to
  // stop it at the end of the test. The key-frame interval asked for is two seconds of pictures,
  // 20 at 10 fps. The result is the publication's id, or 0 on failure.
  static int64_t createScreen(RoomHarness& harness, const std::shared_ptr<TestScreenVideoConsumer>& screen) {
    screen->start();
    VideoPublisherConfig config = harness.screenPublisherConfig(screen);
    config.encodeParam.resolution = kScreenResolution;
    config.encodeParam.frameRate = kFps;
    config.encodeParam.gopSize = 2 * kFps;
    return harness.createScreenPublication(config);
  }
};

// onPublish, the first connection of a screen, the first screen frame: each
// once, in that order and on the report pool's worker; the Janus feed
// decoded by GStreamer matches its sources.
TEST_F(ScreenPublisherJanusTest, ScreenIsDecodedByAnIndependentSubscriber) {
  RoomHarness harness(options("room-screen"));
  ASSERT_TRUE(harness.start()) << harness.error();
  // Taken before anything is published, so that the thread of each later report can be compared
  // with it.
  const std::thread::id worker = callbackWorker(harness);
  auto screen = std::make_shared<TestScreenVideoConsumer>();
  const int64_t publishId = createScreen(harness, screen);
  ASSERT_NE(publishId, 0);
  ASSERT_TRUE(harness.onScreenPublication(publishId, [](ScreenPublisher& p) { p.publish(); }));

  // The id is part of the expected text: for publication 7 the report has to read "onPublish(OK,
  // 7)".
  const std::string publish = "onPublish(OK, " + std::to_string(publishId) + ")";
  const std::vector<std::string> expected = {publish, "onPubMediaFirstConnected(3)",
                                             "onSendFirstLocalScreenFrame"};
  std::vector<std::string> order;
  // Runs on each poll and rebuilds the list from all calls recorded so far. Without the clear,
  // reports seen by two polls would be listed twice and the comparison of the order would fail.
  const auto collect = [&] {
    order.clear();
    for (const RecordedCall& call : harness.callback()->calls()) {
      // The first frame report is matched by name alone, so its arguments play no part; the other
      // two have to match with their arguments.
      const std::string described =
          call.operation == "onSendFirstLocalScreenFrame" ? call.operation : call.describe();
      if (std::find(expected.begin(), expected.end(), described) == expected.end()) continue;
      order.push_back(described);
      EXPECT_EQ(call.thread, worker) << call << " ran on " << call.threadName;
    }
    // At least, not exactly, three: a repeated report ends the wait at once and then fails the
    // comparison with the expected list, which shows the surplus entry.
    return order.size() >= expected.size();
  };
  ASSERT_TRUE(waitFor(collect)) << ::testing::PrintToString(harness.callback()->descriptions());
  EXPECT_EQ(order, expected);

  // The service's record of the publish request gives the stream id, and that id leads to the
  // Janus feed. Both waits can come back without a result, an empty id or a null feed, so each is
  // checked before its value is used.
  const std::string streamId = room().waitForPublishedStream("video", "screen");
  ASSERT_FALSE(streamId.empty());
  const json feed = room().waitForFeed(streamId);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << streamId;
  auto subscriber = room().watchFeed(feed, "screen", {.video = true});
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE(subscriber->waitForVideoFrames(kPicturesWanted, kSafetyBound))
      << subscriber->log() << room().janusLogTail();
  // Stopped before the pictures are read, so the figures are taken from a recording that has
  // ended.
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();

  std::string why;
  const std::optional<I420FrameFile> pictures = subscriber->pictures(&why);
  ASSERT_TRUE(pictures.has_value()) << why;
  // The participant's first decoded picture is a key frame.
  const TestCameraReception reception = summarizeReception(*pictures, 0, TestPicture::kScreen);
  std::printf("[ figures  ] %lld pictures decoded at %dx%d, numbers %lld-%lld, %.1f %% of them, %lld unreadable, "
              "PSNR mean %.2f dB, worst %.2f dB\n",
              static_cast<long long>(reception.pictures), reception.width, reception.height,
              static_cast<long long>(reception.firstNumber), static_cast<long long>(reception.lastNumber),
              100.0 * reception.decodedShare(), static_cast<long long>(reception.unreadable), reception.meanPsnr,
              reception.worstPsnr);
  EXPECT_EQ(reception.width, ScreenTestPattern::kWidth);
  EXPECT_EQ(reception.height, ScreenTestPattern::kHeight);
  // The wait above went by the subscriber's own count; this checks that as many pictures are also
  // found in the frame file.
  EXPECT_GE(reception.pictures, kPicturesWanted);
  EXPECT_GE(reception.decodedShare(), kMinDecodedShare);
  EXPECT_GE(reception.meanPsnr, kMinMeanPsnr);
  // Every report of the start came once, and no camera report.
  for (const char* operation : {"onPublish", "onPubMediaFirstConnected", "onSendFirstLocalScreenFrame"})
    EXPECT_EQ(harness.callback()->count(operation), 1u) << operation;
  EXPECT_EQ(harness.callback()->count("onSendFirstLocalVideoFrame"), 0u);

  // Teardown runs from the publication to the harness to the picture source, so the source keeps
  // running until nothing publishes from it. A failed ASSERT returns from the test before these
  // lines.
  EXPECT_TRUE(harness.unpublishScreen(publishId));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  screen->stop();
}

// The encoder parameters changed to 960x540 while publishing: the feed
// turns to 960x540 pictures that still decode and match their sources.
TEST_F(ScreenPublisherJanusTest, SmallerEncoderSizeReachesTheSubscriberDecodable) {
  RoomHarness harness(options("room-screen-resize"));
  ASSERT_TRUE(harness.start()) << harness.error();
  auto screen = std::make_shared<TestScreenVideoConsumer>();
  const int64_t publishId = publishScreen(harness, screen);
  ASSERT_NE(publishId, 0) << ::testing::PrintToString(harness.callback()->descriptions());
  const std::string streamId = room().waitForPublishedStream("video", "screen");
  const json feed = room().waitForFeed(streamId);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << streamId;
  auto subscriber = room().watchFeed(feed, "screen-resize", {.video = true});
  ASSERT_TRUE(subscriber);
  // Two seconds of pictures at the first size prove that the feed decodes before the change, so a
  // later failure points at the resize.
  ASSERT_TRUE(subscriber->waitForVideoFrames(2 * kFps, kSafetyBound)) << subscriber->log();

  // Frame rate and key-frame interval are given again with their old values because the parameters
  // are built afresh; only the resolution differs from what createScreen set.
  ASSERT_TRUE(harness.onScreenPublication(publishId, [](ScreenPublisher& p) {
    VideoEncodeParam param;
    param.resolution = kSmallerResolution;
    param.frameRate = kFps;
    param.gopSize = 2 * kFps;
    p.updateEncodeParam(param);
  }));
  std::string why;
  // Kept outside the polling lambda so that the last read and the index found in it outlive the
  // wait. The checks below use that read and do not load the file again.
  std::optional<I420FrameFile> pictures;
  size_t firstSmaller = 0;
  // Reads the recording while it still grows and asks for four seconds of pictures from the first
  // smaller one on. With that one at index 17, 17 + 40 = 57 pictures are enough.
  const auto enoughSmaller = [&] {
    pictures = subscriber->pictures(&why);
    if (!pictures) return false;
    // Stands for "none found": the index equals the size, and the size can never reach itself plus
    // 40, so the wait goes on.
    firstSmaller = pictures->size();
    for (size_t i = 0; i < pictures->size(); ++i)
      if (pictures->entries()[i].width == kSmallerWidth && pictures->entries()[i].height == kSmallerHeight) {
        firstSmaller = i;
        break;
      }
    return pictures->size() >= firstSmaller + static_cast<size_t>(4 * kFps);
  };
  const bool smaller = waitFor(enoughSmaller);
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  ASSERT_TRUE(pictures.has_value()) << why;
  ASSERT_TRUE(smaller) << pictures->size() << " pictures, the last " << pictures->entries().back().width << "x"
                       << pictures->entries().back().height;
  const TestCameraReception reception = summarizeReception(*pictures, firstSmaller, TestPicture::kScreen);
  // Counts pictures of any other size from the first smaller one on. Expecting 0 means that the
  // feed switches once and never falls back to the old size.
  size_t otherSize = 0;
  for (size_t i = firstSmaller; i < pictures->size(); ++i)
    otherSize += pictures->entries()[i].width != kSmallerWidth || pictures->entries()[i].height != kSmallerHeight;
  std::printf("[ figures  ] after the change: %lld pictures at %dx%d, %.1f %% of numbers %lld-%lld, %lld "
              "unreadable, PSNR mean %.2f dB, worst %.2f dB\n",
              static_cast<long long>(reception.pictures), reception.width, reception.height,
              100.0 * reception.decodedShare(), static_cast<long long>(reception.firstNumber),
              static_cast<long long>(reception.lastNumber), static_cast<long long>(reception.unreadable),
              reception.meanPsnr, reception.worstPsnr);
  EXPECT_EQ(otherSize, 0u) << "pictures of another size after the first smaller one";
  // Stricter than the first test, which only prints this count.
  EXPECT_EQ(reception.unreadable, 0);
  EXPECT_GE(reception.decodedShare(), kMinDecodedShare);
  EXPECT_GE(reception.meanPsnr, kMinMeanPsnr);

  EXPECT_TRUE(harness.unpublishScreen(publishId));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  screen->stop();
}

// Muted twice: one "vmute" to the service, and the engine stream takes no
// more pictures, so the feed's pictures stop; unmuted, they come back.
TEST_F(ScreenPublisherJanusTest, MuteStopsTheFeedWithOneCommandAndUnmuteBringsItBack) {
  RoomHarness harness(options("room-screen-mute"));
  ASSERT_TRUE(harness.start()) << harness.error();
  auto screen = std::make_shared<TestScreenVideoConsumer>();
  const int64_t publishId = publishScreen(harness, screen);
  ASSERT_NE(publishId, 0) << ::testing::PrintToString(harness.callback()->descriptions());
  const std::string streamId = room().waitForPublishedStream("video", "screen");
  const json feed = room().waitForFeed(streamId);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << streamId;
  auto subscriber = room().watchFeed(feed, "screen-mute", {.video = true});
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE(subscriber->waitForVideoFrames(2 * kFps, kSafetyBound)) << subscriber->log();

  // Counts the control commands of one type for this stream only, since the service is shared by
  // the suite's tests and also records their requests.
  const auto commands = [&](const char* type) {
    size_t n = 0;
    for (const json& params : room().requestParams("controlCommand"))
      n += text(params, "type") == type && text(params, "streamId") == streamId;
    return n;
  };
  // Loads the frame file anew on each call, so the result is the number of pictures decoded up to
  // that moment; a file that cannot be read gives 0.
  const auto decoded = [&] {
    std::string why;
    const std::optional<I420FrameFile> pictures = subscriber->pictures(&why);
    return pictures ? pictures->size() : size_t{0};
  };
  // Both calls run in one task on the publication, so the second finds the mute already requested
  // and must not send another command.
  ASSERT_TRUE(harness.onScreenPublication(publishId, [](ScreenPublisher& p) {
    p.mute(true);
    p.mute(true);
  }));
  EXPECT_TRUE(waitFor([&] { return commands("vmute") == 1; })) << "no controlCommand vmute";
  // What was on its way when the mute came has arrived.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const size_t atMute = decoded();
  // A frame file that does not read counts nothing and would pass as muted.
  ASSERT_GE(atMute, static_cast<size_t>(2 * kFps)) << subscriber->log();
  // At 10 fps a feed that was still running would add about 20 pictures in this time, so a count
  // of 0 is a clear result.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const size_t whileMuted = decoded() - atMute;
  ASSERT_TRUE(harness.onScreenPublication(publishId, [](ScreenPublisher& p) { p.mute(false); }));
  EXPECT_TRUE(waitFor([&] { return commands("unvmute") == 1; })) << "no controlCommand unvmute";
  // Needs two seconds of new pictures beyond all that came before. With 30 at the mute and none
  // during it, the wait ends at 50.
  const bool back = waitFor([&] { return decoded() >= atMute + whileMuted + 2 * kFps; });
  std::printf("[ figures  ] %zu pictures decoded over 2 s of mute, %zu in all\n", whileMuted, decoded());
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  EXPECT_EQ(whileMuted, 0u);
  EXPECT_TRUE(back) << "the pictures did not come back after the unmute";
  // Counted again at the end because the earlier wait stopped at the first command; a second one
  // that came later would only show here.
  EXPECT_EQ(commands("vmute"), 1u);

  EXPECT_TRUE(harness.unpublishScreen(publishId));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  screen->stop();
}

// The path of the screen's relay port cut inside Janus's namespace until the
// publication reports the loss: it retries, publishes anew under a fresh
// stream, recovers once the path is back, and the new feed decodes again.
TEST_F(ScreenPublisherJanusTest, ACutPathIsLostRetriedAndRecoveredUnderAFreshStream) {
  // The cut is made with nft, so without it the test is skipped, not failed.
  if (!janus::nftInstalled()) GTEST_SKIP() << janus::kNoNft;
  RoomHarness harness(options("room-screen-loss", udp_tcp));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::thread::id worker = callbackWorker(harness);
  auto screen = std::make_shared<TestScreenVideoConsumer>();
  const int64_t publishId = publishScreen(harness, screen);
  ASSERT_NE(publishId, 0) << ::testing::PrintToString(harness.callback()->descriptions());
  const std::string oldStream = room().waitForPublishedStream("video", "screen");
  ASSERT_FALSE(oldStream.empty());
  // The feed has to exist before the path is cut, so that the test loses an established connection
  // and not one still being set up.
  ASSERT_FALSE(room().waitForFeed(oldStream).is_null()) << "no Janus feed of " << oldStream;
  room().expectHandleUp(oldStream);
  const RecordingRoomCallback& callback = *harness.callback();

  // The old stream's id selects the path to cut. The result tells whether the loss was reported
  // and when the path was restored, which is where the recovery time starts.
  const janus::JanusRoomService::Cut cut = room().cutUntilRetry({{"streamId", oldStream}}, callback);
  ASSERT_TRUE(cut.lost);
  // Waits for the second publish request of a screen; the first one still on record would give the
  // old stream again.
  const std::string newStream = room().waitForPublishedStream("video", "screen", 2);
  ASSERT_FALSE(newStream.empty()) << "no second publish";
  EXPECT_NE(newStream, oldStream);
  EXPECT_TRUE(room().waitForEnd("unpublish", oldStream)) << "the old stream was not unpublished";
  // The first connection is reported once per stream, so the fresh stream brings the count from 1
  // to 2.
  ASSERT_TRUE(waitFor([&] { return callback.count("onPubMediaFirstConnected") == 2; }))
      << ::testing::PrintToString(callback.descriptions());
  // Runs until the second first-connection report has been seen, so it includes the wait's polling
  // delay.
  const double recoveredAfterS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cut.restoredAt).count();
  // The whole sequence is compared, so a second loss or retry would fail it, as would a recovery
  // reported after the new first connection.
  EXPECT_EQ(janus::connectionReports(callback, true, worker),
            (std::vector<std::string>{"onPubMediaFirstConnected(3)", "onMediaConnectionLost()",
                                      "onMediaConnectionRetry()", "onMediaConnectionRecovery()",
                                      "onPubMediaFirstConnected(3)"}));

  const json feed = room().waitForFeed(newStream);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << newStream;
  room().expectHandleUp(newStream);
  // Subscribes to the new feed only now, so all pictures in the recording come from the fresh
  // stream and can be measured from index 0.
  auto subscriber = room().watchFeed(feed, "screen-after-recovery", {.video = true});
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE(subscriber->waitForVideoFrames(kPicturesWanted, kSafetyBound)) << subscriber->log();
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  std::string why;
  const std::optional<I420FrameFile> pictures = subscriber->pictures(&why);
  ASSERT_TRUE(pictures.has_value()) << why;
  const TestCameraReception reception = summarizeReception(*pictures, 0, TestPicture::kScreen);
  std::printf("[ figures  ] recovery %.1f s after the restore; the fresh feed: %lld pictures at %dx%d, %.1f %% of "
              "numbers %lld-%lld, %lld unreadable, PSNR mean %.2f dB, worst %.2f dB\n",
              recoveredAfterS, static_cast<long long>(reception.pictures), reception.width, reception.height,
              100.0 * reception.decodedShare(), static_cast<long long>(reception.firstNumber),
              static_cast<long long>(reception.lastNumber), static_cast<long long>(reception.unreadable),
              reception.meanPsnr, reception.worstPsnr);
  // The new stream has to carry the full size set at creation, although nothing in the test sets
  // the encoder parameters again.
  EXPECT_EQ(reception.width, ScreenTestPattern::kWidth);
  EXPECT_EQ(reception.height, ScreenTestPattern::kHeight);
  EXPECT_GE(reception.decodedShare(), kMinDecodedShare);
  EXPECT_GE(reception.meanPsnr, kMinMeanPsnr);

  // The publication keeps its id through the retry; only the stream id changed, so the id from the
  // start still ends it.
  EXPECT_TRUE(harness.unpublishScreen(publishId));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  screen->stop();
}

}  // namespace
}  // namespace mervo::testing
