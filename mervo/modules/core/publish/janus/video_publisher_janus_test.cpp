// The camera publication end to end: the room harness publishes the test
// camera's numbered pattern, encoded by the real engine's H.264 encoder,
// through the reference RTC signalling service into Janus's videoroom over
// ICE and DTLS-SRTP, and an independent GStreamer webrtcbin subscriber of the
// Janus feed decodes it; each decoded picture is paired with its source by
// the number coded in its corner and measured against it.
#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/test_camera_video_consumer.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/i420_frame_file.h"
#include "vesmo/testing/log_capture.h"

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
namespace video_publisher_janus_test {

using nlohmann::json;
using janus::callbackWorker;
using janus::kLostBound;
using janus::kSafetyBound;
using janus::member;
using janus::number;
using janus::text;
using janus::waitFor;
using testsupport::GstFeedSubscriber;
using testsupport::I420FrameFile;

// Resolution codes of the layers: 640x360, 480x270, 320x180.
constexpr int kBigResolution = 108;
constexpr int kMiddleResolution = 106;
constexpr int kSmallResolution = 104;
constexpr int kFps = VideoTestPattern::kFramesPerSecond;
constexpr int kKeyFrameInterval = 2 * kFps;
constexpr double kMinDecodedShare = 0.95;
constexpr double kMinMeanPsnr = 32.0;
// Pictures the subscriber decodes before the figures are taken.
constexpr int64_t kPicturesWanted = 8 * kFps;
constexpr int kVp8RefusedCode = 70004;

VideoEncodeParam layerParam(int resolution) {
  VideoEncodeParam param;
  param.resolution = resolution;
  param.frameRate = kFps;
  // Only logged: the engine's encoder keys every 300 frames whatever the
  // layer asks, so a subscriber's layer switch rests on the key frames that
  // Janus's requests (PLI on every layer) bring.
  param.gopSize = kKeyFrameInterval;
  return param;
}

class VideoPublisherJanusTest : public janus::JanusTest {
 protected:
  static void SetUpTestSuite() {
    room_ = new janus::JanusRoomService("video-publisher-janus", {.gstElements = {"webrtcbin", "avdec_h264"}});
    room_->start();
  }

  static RoomHarnessOptions options(const std::string& roomId, MediaTransportMode policy = udp_only) {
    return janus::roomOptions(service(), roomId, "alice", policy);
  }

  // The camera running, its publication made (not yet published).
  static int64_t createCamera(RoomHarness& harness, const std::shared_ptr<TestCameraVideoConsumer>& camera) {
    camera->start();
    VideoPublisherConfig config = harness.videoPublisherConfig(camera);
    config.encodeParam = layerParam(kBigResolution);
    return harness.createVideoPublication(config);
  }

  // onPublish OK, then the first connection of a camera, then the big
  // layer's first frame, each once and on the report pool's worker.
  static void expectStartReports(const RoomHarness& harness, int64_t publishId, std::thread::id worker) {
    const std::string publish = "onPublish(OK, " + std::to_string(publishId) + ")";
    const std::vector<std::string> expected = {publish, "onPubMediaFirstConnected(1)",
                                               "onSendFirstLocalVideoFrame(1)"};
    std::vector<std::string> order;
    const auto collect = [&] {
      order.clear();
      for (const RecordedCall& call : harness.callback()->calls()) {
        const std::string described = call.describe();
        if (std::find(expected.begin(), expected.end(), described) == expected.end()) continue;
        order.push_back(described);
        EXPECT_EQ(call.thread, worker) << call << " ran on " << call.threadName;
      }
      return order.size() >= expected.size();
    };
    ASSERT_TRUE(waitFor(collect)) << ::testing::PrintToString(harness.callback()->descriptions());
    EXPECT_EQ(order, expected);
  }

  // The stream id of the `count`th camera "publish" request.
  static std::string waitForCameraStream(size_t count = 1) {
    return room().waitForPublishedStream("video", "camera", count);
  }

  static std::unique_ptr<GstFeedSubscriber> watch(const json& feed, const std::string& name,
                                                  std::optional<int> substream = {}) {
    return room().watchFeed(feed, name, {.video = true, .substream = substream});
  }

  // Janus's view of the publisher's handle: its video medium.
  static json janusVideoMedium(const std::string& streamId) {
    for (const json& handle : room().call("GET", "media/handles")) {
      if (text(handle, "streamId") != streamId) continue;
      const json media = member(member(handle, "webrtc"), "media");
      for (const auto& [mid, medium] : media.items())
        if (text(medium, "type") == "video" || medium.contains("rid-simulcast")) return medium;
    }
    return json();
  }
};

TEST_F(VideoPublisherJanusTest, CameraIsDecodedByAnIndependentSubscriber) {
  RoomHarness harness(options("room-camera"));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::thread::id worker = callbackWorker(harness);
  auto camera = std::make_shared<TestCameraVideoConsumer>();
  const int64_t publishId = createCamera(harness, camera);
  ASSERT_NE(publishId, 0);
  const auto publishedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(harness.onVideoPublication(publishId, [](VideoPublisher& p) { p.publish(); }));
  expectStartReports(harness, publishId, worker);
  const auto reportedAt = std::chrono::steady_clock::now();

  const std::string streamId = waitForCameraStream();
  ASSERT_FALSE(streamId.empty());
  const json feed = room().waitForFeed(streamId);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << streamId;
  auto subscriber = watch(feed, "camera");
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE(subscriber->waitForVideoFrames(kPicturesWanted, kSafetyBound))
      << subscriber->log() << janusVideoMedium(streamId).dump() << room().janusLogTail();
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();

  std::string why;
  const std::optional<I420FrameFile> pictures = subscriber->pictures(&why);
  ASSERT_TRUE(pictures.has_value()) << why;
  const TestCameraReception reception = summarizeReception(*pictures);
  std::printf("[ figures  ] publish to the first frame report %lld ms; %lld pictures decoded at %dx%d, numbers "
              "%lld-%lld, %.1f %% of them, %lld unreadable, PSNR mean %.2f dB, worst %.2f dB\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(reportedAt - publishedAt).count()),
              static_cast<long long>(reception.pictures), reception.width, reception.height,
              static_cast<long long>(reception.firstNumber), static_cast<long long>(reception.lastNumber),
              100.0 * reception.decodedShare(), static_cast<long long>(reception.unreadable), reception.meanPsnr,
              reception.worstPsnr);
  EXPECT_EQ(reception.width, VideoTestPattern::kWidth);
  EXPECT_EQ(reception.height, VideoTestPattern::kHeight);
  EXPECT_GE(reception.pictures, kPicturesWanted);
  EXPECT_GE(reception.decodedShare(), kMinDecodedShare);
  EXPECT_GE(reception.meanPsnr, kMinMeanPsnr);
  // Every report of the start came once.
  for (const char* operation : {"onPublish", "onPubMediaFirstConnected", "onSendFirstLocalVideoFrame"})
    EXPECT_EQ(harness.callback()->count(operation), 1u) << operation;

  EXPECT_TRUE(harness.unpublishVideo(publishId));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  camera->stop();
}

// Middle and small layers enabled before publishing: Janus takes the three
// rids as substreams with packets on each, and substream 0 is the small one.
TEST_F(VideoPublisherJanusTest, ThreeLayersReachJanusAndTheSmallestIsSubscribed) {
  // Janus's key-frame requests are PLIs, which only the engine logs.
  vesmo::test::LogCapture engineLog(vesmo::LS_INFO);
  RoomHarness harness(options("room-layers"));
  ASSERT_TRUE(harness.start()) << harness.error();
  auto camera = std::make_shared<TestCameraVideoConsumer>();
  const int64_t publishId = createCamera(harness, camera);
  ASSERT_NE(publishId, 0);
  ASSERT_TRUE(harness.onVideoPublication(publishId, [](VideoPublisher& p) {
    p.enableMiddleVideo(layerParam(kMiddleResolution), nullptr);
    p.enableSmallVideo(layerParam(kSmallResolution), nullptr);
    p.publish();
  }));
  ASSERT_TRUE(waitFor([&] { return harness.callback()->count("onSendFirstLocalVideoFrame") >= 3; }))
      << ::testing::PrintToString(harness.callback()->descriptions());
  for (int64_t layer : {1, 2, 3}) {
    size_t reports = 0;
    for (const RecordedCall& call : harness.callback()->calls("onSendFirstLocalVideoFrame"))
      reports += call.numbers == std::vector<int64_t>{layer} ? 1 : 0;
    EXPECT_EQ(reports, 1u) << "layer " << layer;
  }

  const std::string streamId = waitForCameraStream();
  ASSERT_FALSE(streamId.empty());
  // Janus's view: three peer SSRCs on the video medium (the service names
  // them to Janus once they are seen), each with packets.
  json medium;
  const auto substreamBytes = [&](const json& in, int substream) {
    return number(substream == 0 ? in : member(in, ("video-simulcast-" + std::to_string(substream)).c_str()), "bytes");
  };
  ASSERT_TRUE(waitFor([&] {
    medium = janusVideoMedium(streamId);
    const json ssrc = member(medium, "ssrc");
    const json in = member(member(medium, "stats"), "in");
    return number(ssrc, "ssrc-peer") > 0 && number(ssrc, "ssrc-peer-sim-1") > 0 &&
           number(ssrc, "ssrc-peer-sim-2") > 0 && substreamBytes(in, 0) > 0 && substreamBytes(in, 1) > 0 &&
           substreamBytes(in, 2) > 0;
  })) << medium.dump() << room().janusLogTail();
  const json in = member(member(medium, "stats"), "in");
  std::printf("[ figures  ] janus substreams 0/1/2: %lld/%lld/%lld bytes\n",
              static_cast<long long>(substreamBytes(in, 0)), static_cast<long long>(substreamBytes(in, 1)),
              static_cast<long long>(substreamBytes(in, 2)));
  std::printf("[ figures  ] layers seen by the relay: %s; janus: %s\n",
              room().waitForFeed(streamId).at("relay").value("media_ssrcs", json()).dump().c_str(),
              member(medium, "ssrc").dump().c_str());

  const json feed = room().waitForFeed(streamId);
  ASSERT_FALSE(feed.is_null());
  auto subscriber = watch(feed, "small", 0);
  ASSERT_TRUE(subscriber);
  // Janus moves a subscriber to its substream on that layer's key frame;
  // from then on every picture is the small layer's.
  const auto watchedAt = std::chrono::steady_clock::now();
  std::string why;
  std::optional<I420FrameFile> pictures;
  const auto lastAreSmall = [&] {
    pictures = subscriber->pictures(&why);
    if (!pictures || pictures->size() < static_cast<size_t>(2 * kFps)) return false;
    for (size_t i = pictures->size() - 2 * kFps; i < pictures->size(); ++i)
      if (pictures->entries()[i].width != 320 || pictures->entries()[i].height != 180) return false;
    return true;
  };
  const bool small = waitFor(lastAreSmall);
  const auto smallAt = std::chrono::steady_clock::now();
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  ASSERT_TRUE(pictures.has_value()) << why;
  ASSERT_TRUE(small) << "last picture " << pictures->entries().back().width << "x"
                     << pictures->entries().back().height << " of " << pictures->size() << "; key-frame requests: "
                     << ::testing::PrintToString(log_.matching("PSFB")) << ", to the layers' encoders "
                     << engineLog.Count("ViEEncoder::OnReceivedIntraFrameRequest ssrc = ") << ", passed on "
                     << engineLog.Count("ViEEncoder::OnReceivedIntraFrameRequest i = ") << ", unrouted RTCP: "
                     << log_.count("get rtcp stream failed") << "; " << subscriber->log();
  size_t firstSmall = pictures->size();
  for (size_t i = 0; i < pictures->size(); ++i)
    if (pictures->entries()[i].width == 320 && pictures->entries()[i].height == 180) {
      firstSmall = i;
      break;
    }
  std::printf("[ figures  ] substream 0: %zu pictures, the first 320x180 one after %zu others, two seconds of them "
              "%lld ms after subscribing\n",
              pictures->size(), firstSmall,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(smallAt - watchedAt).count()));
  const TestCameraReception reception = summarizeReception(*pictures, pictures->size() - 2 * kFps);
  std::printf("[ figures  ] substream 0, last two seconds: %dx%d, PSNR mean %.2f dB\n", reception.width,
              reception.height, reception.meanPsnr);
  EXPECT_GE(reception.meanPsnr, kMinMeanPsnr);

  EXPECT_TRUE(harness.unpublishVideo(publishId));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  camera->stop();
}

// The path of the camera's relay port cut inside Janus's namespace until the
// publication reports the loss: it retries, publishes anew under a fresh
// stream, recovers once the path is back, and the new feed decodes again.
TEST_F(VideoPublisherJanusTest, ACutPathIsLostRetriedAndRecoveredUnderAFreshStream) {
  if (!janus::nftInstalled()) GTEST_SKIP() << janus::kNoNft;
  RoomHarness harness(options("room-camera-loss", udp_tcp));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::thread::id worker = callbackWorker(harness);
  auto camera = std::make_shared<TestCameraVideoConsumer>();
  const int64_t publishId = createCamera(harness, camera);
  ASSERT_NE(publishId, 0);
  ASSERT_TRUE(harness.onVideoPublication(publishId, [](VideoPublisher& p) { p.publish(); }));
  expectStartReports(harness, publishId, worker);
  const std::string oldStream = waitForCameraStream();
  ASSERT_FALSE(oldStream.empty());
  ASSERT_FALSE(room().waitForFeed(oldStream).is_null()) << "no Janus feed of " << oldStream;
  room().expectHandleUp(oldStream);
  const RecordingRoomCallback& callback = *harness.callback();

  // Both directions of the relay port dropped until the loss is reported.
  const janus::JanusRoomService::Cut cut = room().cutUntilRetry({{"streamId", oldStream}}, callback);
  ASSERT_TRUE(cut.lost);

  const std::string newStream = waitForCameraStream(2);
  ASSERT_FALSE(newStream.empty()) << "no second publish";
  EXPECT_NE(newStream, oldStream);
  EXPECT_TRUE(room().waitForEnd("unpublish", oldStream)) << "the old stream was not unpublished";
  ASSERT_TRUE(waitFor([&] { return callback.count("onMediaConnectionRecovery") == 1; }))
      << ::testing::PrintToString(callback.descriptions());
  const double recoveredAfterS =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - cut.restoredAt).count();
  ASSERT_TRUE(waitFor([&] { return callback.count("onPubMediaFirstConnected") == 2; }))
      << ::testing::PrintToString(callback.descriptions());
  // One loss: lost and retry once each, then the recovery and the new first connection.
  EXPECT_EQ(janus::connectionReports(callback, true, worker),
            (std::vector<std::string>{"onPubMediaFirstConnected(1)", "onMediaConnectionLost()",
                                      "onMediaConnectionRetry()", "onMediaConnectionRecovery()",
                                      "onPubMediaFirstConnected(1)"}));
  const std::string pub = "pub[" + std::to_string(publishId) + "] ";
  EXPECT_EQ(log_.count(pub + "media connection lost in threadloop"), 1u);
  EXPECT_EQ(log_.count(pub + "media connection recover in threadloop"), 1u);
  EXPECT_EQ(log_.count(pub + "video connection firt connect in threadloop"), 2u);

  const json feed = room().waitForFeed(newStream);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << newStream;
  room().expectHandleUp(newStream);
  auto subscriber = watch(feed, "after-recovery");
  ASSERT_TRUE(subscriber);
  ASSERT_TRUE(subscriber->waitForVideoFrames(kPicturesWanted, kSafetyBound))
      << subscriber->log() << janusVideoMedium(newStream).dump() << room().janusLogTail();
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  std::string why;
  const std::optional<I420FrameFile> pictures = subscriber->pictures(&why);
  ASSERT_TRUE(pictures.has_value()) << why;
  const TestCameraReception reception = summarizeReception(*pictures);
  std::printf("[ figures  ] loss reported %.1f s after the cut, recovery %.1f s after the restore; the fresh feed: "
              "%lld pictures at %dx%d, %.1f %% of numbers %lld-%lld, %lld unreadable, PSNR mean %.2f dB, worst "
              "%.2f dB\n",
              cut.lostAfterS, recoveredAfterS, static_cast<long long>(reception.pictures), reception.width,
              reception.height, 100.0 * reception.decodedShare(), static_cast<long long>(reception.firstNumber),
              static_cast<long long>(reception.lastNumber), static_cast<long long>(reception.unreadable),
              reception.meanPsnr, reception.worstPsnr);
  EXPECT_EQ(reception.width, VideoTestPattern::kWidth);
  EXPECT_EQ(reception.height, VideoTestPattern::kHeight);
  EXPECT_GE(reception.pictures, kPicturesWanted);
  EXPECT_GE(reception.decodedShare(), kMinDecodedShare);
  EXPECT_GE(reception.meanPsnr, kMinMeanPsnr);

  EXPECT_TRUE(harness.unpublishVideo(publishId));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  camera->stop();
}

// A room that takes VP8 only answers the H.264 offer with a refused
// section: one onPublish with the error, the publication destroyed, no hang.
TEST_F(VideoPublisherJanusTest, Vp8OnlyRoomRefusesThePublication) {
  room().call("POST", "media/codecs", json{{"videocodec", "vp8"}, {"roomId", "room-vp8"}});
  RoomHarness harness(options("room-vp8"));
  ASSERT_TRUE(harness.start()) << harness.error();
  auto camera = std::make_shared<TestCameraVideoConsumer>();
  const int64_t publishId = createCamera(harness, camera);
  ASSERT_NE(publishId, 0);
  ASSERT_TRUE(harness.onVideoPublication(publishId, [](VideoPublisher& p) { p.publish(); }));
  ASSERT_TRUE(waitFor([&] { return harness.callback()->count("onPublish") >= 1; }));
  ASSERT_TRUE(harness.drainCallbackPool());
  const std::vector<RecordedCall> calls = harness.callback()->calls();
  size_t publishes = 0;
  for (const RecordedCall& call : calls) {
    if (call.operation != "onPublish") continue;
    ++publishes;
    ASSERT_TRUE(call.status.has_value()) << call;
    EXPECT_EQ(call.status->code(), kVp8RefusedCode) << call;
  }
  EXPECT_EQ(publishes, 1u);
  EXPECT_EQ(harness.callback()->count("onSendFirstLocalVideoFrame"), 0u);
  StreamPublisherState state = StreamPublisherState::Create;
  ASSERT_TRUE(harness.onVideoPublication(publishId, [&](VideoPublisher& p) { state = p.state(); }));
  EXPECT_EQ(state, StreamPublisherState::Destroy) << StreamPublisher::stateText(state);
  EXPECT_TRUE(harness.unpublishVideo(publishId));
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  EXPECT_TRUE(harness.waitForPublicationsDestroyed());
  camera->stop();
}

}  // namespace video_publisher_janus_test
}  // namespace mervo::testing
