// The video subscriber end to end: GStreamer's webrtcbin (the SMPTE test
// picture in H.264 or VP8) or a second room harness with the test camera
// publishes through the reference RTC signalling service into Janus's
// videoroom; the room harness subscribes the feed over ICE and DTLS-SRTP on
// the real engine, and a sink on the remote video source takes the decoded
// pictures and measures each against its source. Janus runs in a network
// namespace of its own.
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/remote_frame_sink.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/test_camera_video_consumer.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/program.h"
#include "tests/support/smpte_reference.h"
#include "vesmo/testing/log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mervo::testing {
namespace video_subscriber_janus_test {

using nlohmann::json;
using janus::kSafetyBound;
using janus::text;
using testsupport::BackgroundProgram;
using testsupport::SmpteReference;

constexpr const char* kParticipant = CORANDEL_SOURCE_DIR "/tools/servers/gst_participant.py";
constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr double kMinPsnrDb = 32.0;

// Resolution codes of the camera's layers: 640x360, 480x270, 320x180.
constexpr int kBigResolution = 108;
constexpr int kMiddleResolution = 106;
constexpr int kSmallResolution = 104;
constexpr int kSmallWidth = 320;
constexpr int kSmallHeight = 180;
constexpr int kFps = VideoTestPattern::kFramesPerSecond;
// What a layer switch may take.
constexpr auto kLayerSwitchBound = std::chrono::seconds(2);
// Two seconds of the publishers' 15 fps.
constexpr size_t kWantedFrames = 2 * kFps;
constexpr auto kPoll = std::chrono::milliseconds(5);

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kSafetyBound) {
  return janus::waitFor(done, bound, kPoll);
}

VideoEncodeParam layerParam(int resolution) {
  VideoEncodeParam param;
  param.resolution = resolution;
  param.frameRate = kFps;
  return param;
}

class VideoSubscriberJanusTest : public janus::JanusTest {
 protected:
  static void SetUpTestSuite() {
    room_ = new janus::JanusRoomService("video-subscriber-janus",
                                        {.gstElements = {"webrtcbin", "x264enc", "vp8enc"}});
    if (!room_->usable()) return;
    std::string problem;
    std::optional<SmpteReference> reference = SmpteReference::make(dir(), kWidth, kHeight, &problem);
    if (!reference) {
      room_->setProblem(problem);
      return;
    }
    reference_ = new SmpteReference(std::move(*reference));
    room_->start();
  }

  static void TearDownTestSuite() {
    JanusTest::TearDownTestSuite();
    delete reference_;
    reference_ = nullptr;
  }

  void SetUp() override {
    JanusTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // webrtcbin's WebSocket client writes headers of its own.
    room().call("POST", "lenient", {{"upgrade", true}});
  }

  static RoomHarnessOptions options(const std::string& roomId, const std::string& userId) {
    return janus::roomOptions(service(), roomId, userId, udp_tcp);
  }

  static json status(const std::string& name) { return room().status(name); }
  static std::string logOf(const std::string& name) { return room().logOf(name); }

  // webrtcbin publishing the SMPTE picture as `userId`, video only.
  static std::unique_ptr<BackgroundProgram> gstPublisher(const std::string& roomId, const std::string& userId,
                                                         const std::string& streamId, const std::string& codec) {
    return room().gstPublisher(kParticipant, roomId, userId, streamId, {"--video", codec});
  }

  bool publisherConnected(const std::string& streamId) const {
    return waitFor(
        [&] { return room().feedExists(streamId) && text(status(streamId), "connection_state") == "connected"; });
  }

  // Once Janus has the speaker's camera, the listener subscribes to it: the
  // stream's id, the subscription and its remote source.
  static void subscribeToSpeakersCamera(RoomHarness& speaker, RoomHarness& listener, std::string* streamId,
                                        int64_t* subscribeId, std::shared_ptr<RemoteVideoSource>* source) {
    ASSERT_TRUE(waitFor([&] { return speaker.callback()->count("onPubMediaFirstConnected") > 0; }))
        << ::testing::PrintToString(speaker.callback()->descriptions());
    *streamId = room().waitForAddedStream(listener);
    ASSERT_FALSE(streamId->empty()) << ::testing::PrintToString(listener.signallingEvents());

    *subscribeId = listener.subscribeVideo(listener.videoSubscriberConfig("bob", *streamId));
    ASSERT_NE(*subscribeId, 0);
    *source = MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey("alice", *streamId));
    ASSERT_TRUE(*source);
  }

  static StreamSubscriber::State stateOf(RoomHarness& harness, int64_t subscribeId) {
    StreamSubscriber::State state = StreamSubscriber::State::Create;
    EXPECT_TRUE(harness.onVideoSubscription(subscribeId, [&](VideoSubscriber& s) { state = s.state(); }));
    return state;
  }

  // The NACKs Janus got on a subscription's handle (its video section's).
  static int64_t janusNacksReceived(const std::string& subscriptionId) {
    const json handles = room().call("GET", "media/handles");
    for (const json& handle : handles) {
      if (text(handle, "subscriptionId") != subscriptionId) continue;
      const json media = janus::member(janus::member(handle, "webrtc"), "media");
      int64_t nacks = 0;
      if (media.is_object())
        for (const auto& [mid, section] : media.items())
          nacks += std::max<int64_t>(0, janus::number(janus::member(janus::member(section, "stats"), "in"), "nacks"));
      return nacks;
    }
    return -1;
  }

  inline static SmpteReference* reference_ = nullptr;
};

TEST_F(VideoSubscriberJanusTest, SmptePictureOfAnIndependentPublisherReachesTheRemoteSource) {
  RoomHarness harness(options("room-gst-video", "alice"));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::string streamId = "gst-smpte";
  auto publisher = gstPublisher("room-gst-video", "bob", streamId, "h264");
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(harness.waitForSignallingEvent("add:" + streamId)) << ::testing::PrintToString(harness.signallingEvents());
  ASSERT_TRUE(publisherConnected(streamId)) << logOf(streamId);

  const auto subscribedAt = std::chrono::steady_clock::now();
  const int64_t subscribeId = harness.subscribeVideo(harness.videoSubscriberConfig("bob", streamId));
  ASSERT_NE(subscribeId, 0);
  // The subscription puts its source in the registry as it subscribes.
  const std::shared_ptr<RemoteVideoSource> source =
      MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey("alice", streamId));
  ASSERT_TRUE(source);
  const SmpteReference* reference = reference_;
  RemoteFrameSink sink([reference](const uint8_t* i420, int width, int height) {
    const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
    return width == reference->width() && height == reference->height()
               ? reference->psnr(std::vector<uint8_t>(i420, i420 + bytes))
               : NAN;
  });
  sink.attach(source);

  const RecordingRoomCallback& callback = *harness.callback();
  ASSERT_TRUE(waitFor([&] { return callback.count("onFirstRemoteVideoFrame") > 0; }))
      << ::testing::PrintToString(callback.descriptions());
  std::printf("[ figures  ] first decoded frame reported %.2f s after subscribing\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - subscribedAt).count());
  ASSERT_TRUE(waitFor([&] { return sink.count() >= kWantedFrames; })) << sink.count() << " frames";
  sink.detach();

  const std::vector<RemoteFrameSink::Picture> pictures = sink.pictures();
  for (const RemoteFrameSink::Picture& picture : pictures) {
    EXPECT_EQ(picture.width, kWidth);
    EXPECT_EQ(picture.height, kHeight);
    EXPECT_EQ(picture.format, kVideoFormatI420);
  }
  const PsnrSummary psnr = summarize(pictures, kWidth, kHeight);
  ASSERT_EQ(psnr.measured, pictures.size());
  std::printf("[ figures  ] %zu frames at the remote source, PSNR over the still area mean %.1f dB, worst %.1f dB\n",
              psnr.measured, psnr.mean, psnr.worst);
  EXPECT_GE(psnr.worst, kMinPsnrDb);

  std::vector<std::string> reports;
  for (const RecordedCall& call : callback.calls())
    if (call.operation == "onSubscribe" || call.operation == "onFirstRemoteVideoFrame")
      reports.push_back(call.describe());
  ASSERT_EQ(reports.size(), 2u) << ::testing::PrintToString(reports);
  EXPECT_EQ(reports[0], "onSubscribe(OK, " + std::to_string(subscribeId) + ")");
  const std::vector<RecordedCall> first = callback.calls("onFirstRemoteVideoFrame");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].numbers,
            (std::vector<int64_t>{subscribeId, static_cast<int64_t>(SimulcastType::kBig), kWidth, kHeight}));

  EXPECT_TRUE(harness.unsubscribeVideo(subscribeId));
  EXPECT_TRUE(harness.waitForSubscriptionsDestroyed());
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey("alice", streamId)), nullptr);
  EXPECT_EQ(publisher->stop(), 0) << logOf(streamId);
  EXPECT_TRUE(harness.shutdown()) << harness.error();
}

// One harness's camera with all three layers, subscribed by another: every
// picture is paired with its source by the number in its corner; switching
// to the small layer brings its pictures.
TEST_F(VideoSubscriberJanusTest, AnotherSdkClientsCameraIsDecodedAndSwitchedToItsSmallLayer) {
  const std::string roomId = "room-sdk-video";
  RoomHarness listener(options(roomId, "alice"));
  ASSERT_TRUE(listener.start()) << listener.error();
  RoomHarness speaker(options(roomId, "bob"));
  ASSERT_TRUE(speaker.start()) << speaker.error();
  auto camera = std::make_shared<TestCameraVideoConsumer>();
  camera->start();
  VideoPublisherConfig publisherConfig = speaker.videoPublisherConfig(camera);
  publisherConfig.encodeParam = layerParam(kBigResolution);
  const int64_t publishId = speaker.createVideoPublication(publisherConfig);
  // The record holds the signalling client, which the harness must own alone at its end.
  publisherConfig = {};
  ASSERT_NE(publishId, 0);
  ASSERT_TRUE(speaker.onVideoPublication(publishId, [](VideoPublisher& p) {
    p.enableMiddleVideo(layerParam(kMiddleResolution), nullptr);
    p.enableSmallVideo(layerParam(kSmallResolution), nullptr);
    p.publish();
  }));
  std::string streamId;
  int64_t subscribeId = 0;
  std::shared_ptr<RemoteVideoSource> source;
  ASSERT_NO_FATAL_FAILURE(subscribeToSpeakersCamera(speaker, listener, &streamId, &subscribeId, &source));
  RemoteFrameSink sink([](const uint8_t* i420, int width, int height) {
    return psnrAgainstSource(i420, width, height).value_or(NAN);
  });
  sink.attach(source);

  const RecordingRoomCallback& callback = *listener.callback();
  ASSERT_TRUE(waitFor([&] { return sink.countOf(kWidth, kHeight) >= kWantedFrames; }))
      << sink.count() << " frames; " << ::testing::PrintToString(callback.descriptions()) << "\nJanus's handles: " << room().call("GET", "media/handles").dump() << "\n"
      << room().janusLogTail();
  const size_t bigPictures = sink.count();
  const PsnrSummary big = summarize(sink.pictures(), kWidth, kHeight);
  std::printf("[ figures  ] big layer: %zu pictures at %dx%d, %zu numbers read, PSNR mean %.1f dB, worst %.1f dB\n",
              big.measured + big.unmeasured, kWidth, kHeight, big.measured, big.mean, big.worst);
  EXPECT_EQ(big.unmeasured, 0u);
  EXPECT_GE(big.mean, kMinPsnrDb);
  // Janus may pass another layer's pictures until the one asked for has a
  // key frame: the report gives the layer asked for and the size decoded.
  const std::vector<RecordedCall> first = callback.calls("onFirstRemoteVideoFrame");
  ASSERT_EQ(first.size(), 1u);
  const RemoteFrameSink::Picture firstPicture = sink.pictures().front();
  EXPECT_EQ(first[0].numbers, (std::vector<int64_t>{subscribeId, static_cast<int64_t>(SimulcastType::kBig),
                                                    firstPicture.width, firstPicture.height}));
  std::printf("[ figures  ] first picture %dx%d\n", firstPicture.width, firstPicture.height);

  const auto switchedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(listener.onVideoSubscription(subscribeId, [](VideoSubscriber& s) {
    s.updateSimulcastType(SimulcastType::kSmall);
  }));
  ASSERT_TRUE(waitFor([&] { return sink.countOf(kSmallWidth, kSmallHeight) >= kWantedFrames; }))
      << sink.countOf(kSmallWidth, kSmallHeight) << " small pictures";
  sink.detach();
  std::chrono::steady_clock::time_point smallAt;
  for (const RemoteFrameSink::Picture& picture : sink.pictures()) {
    if (picture.width != kSmallWidth || picture.height != kSmallHeight || picture.arrival < switchedAt) continue;
    smallAt = picture.arrival;
    break;
  }
  const auto switchTook = smallAt - switchedAt;
  std::printf("[ figures  ] first %dx%d picture %.2f s after updateSimulcastType(3)\n", kSmallWidth, kSmallHeight,
              std::chrono::duration<double>(switchTook).count());
  EXPECT_LE(switchTook, kLayerSwitchBound);
  const PsnrSummary smallLayer = summarize(sink.pictures(), kSmallWidth, kSmallHeight, bigPictures);
  std::printf("[ figures  ] small layer: %zu pictures, %zu numbers read, PSNR mean %.1f dB, worst %.1f dB\n",
              smallLayer.measured + smallLayer.unmeasured, smallLayer.measured, smallLayer.mean, smallLayer.worst);
  EXPECT_EQ(smallLayer.unmeasured, 0u);
  EXPECT_GE(smallLayer.mean, kMinPsnrDb);
  // The first-frame report stays the one of the big layer.
  EXPECT_EQ(callback.count("onFirstRemoteVideoFrame"), 1u);

  EXPECT_TRUE(listener.unsubscribeVideo(subscribeId));
  EXPECT_TRUE(speaker.unpublishVideo(publishId));
  EXPECT_TRUE(speaker.shutdown()) << speaker.error();
  EXPECT_TRUE(listener.shutdown()) << listener.error();
  camera->stop();
}

// Janus passes a subscriber's PLI on to the publisher, not its FIR, and its
// answer lists "nack pli": a packet lost for good on the way (NACKed, every
// resend lost at the relay) and a refresh the application asks for each make
// the publisher's encoder give a key frame at once instead of at its next
// periodic one, 20 s away. The subscriber publishes a camera too, as in a
// meeting, so its engine stream sends sender reports as well.
TEST_F(VideoSubscriberJanusTest, KeyFrameRequestsReachThePublisherThroughJanus) {
  constexpr const char* kForcedKeyFrame = "H264EncoderImpl::Encode() - force one key frame";
  constexpr const char* kPliSent = "rtcp Send PSFB::PLI request";
  constexpr auto kKeyFrameBound = std::chrono::seconds(1);
  constexpr int kGopFrames = 20 * kFps;
  using Clock = std::chrono::steady_clock;
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  vesmo::test::LogCapture engineLog(vesmo::LS_INFO);

  const std::string roomId = "room-key-frames";
  RoomHarness listener(options(roomId, "alice"));
  ASSERT_TRUE(listener.start()) << listener.error();
  RoomHarness speaker(options(roomId, "bob"));
  ASSERT_TRUE(speaker.start()) << speaker.error();
  auto camera = std::make_shared<TestCameraVideoConsumer>();
  camera->start();
  VideoPublisherConfig publisherConfig = speaker.videoPublisherConfig(camera);
  publisherConfig.encodeParam = layerParam(kBigResolution);
  publisherConfig.encodeParam.gopSize = kGopFrames;
  const int64_t publishId = speaker.createVideoPublication(publisherConfig);
  publisherConfig = {};
  ASSERT_NE(publishId, 0);
  ASSERT_TRUE(speaker.onVideoPublication(publishId, [](VideoPublisher& p) { p.publish(); }));
  std::string streamId;
  int64_t subscribeId = 0;
  std::shared_ptr<RemoteVideoSource> source;
  ASSERT_NO_FATAL_FAILURE(subscribeToSpeakersCamera(speaker, listener, &streamId, &subscribeId, &source));
  RemoteFrameSink sink([](const uint8_t* i420, int width, int height) {
    return psnrAgainstSource(i420, width, height).value_or(NAN);
  });
  sink.attach(source);
  ASSERT_TRUE(waitFor([&] { return sink.countOf(kWidth, kHeight) >= kWantedFrames; }))
      << sink.count() << " frames; " << ::testing::PrintToString(listener.callback()->descriptions());
  // The listener publishes a camera too, as in a meeting: its engine stream
  // then sends as well as receives, and its RTCP carries sender reports.
  auto ownCamera = std::make_shared<TestCameraVideoConsumer>();
  ownCamera->start();
  VideoPublisherConfig ownConfig = listener.videoPublisherConfig(ownCamera);
  ownConfig.encodeParam = layerParam(kBigResolution);
  const int64_t ownPublishId = listener.createVideoPublication(ownConfig);
  ownConfig = {};
  ASSERT_NE(ownPublishId, 0);
  ASSERT_TRUE(listener.onVideoPublication(ownPublishId, [](VideoPublisher& p) { p.publish(); }));
  ASSERT_TRUE(waitFor([&] { return listener.callback()->count("onPubMediaFirstConnected") > 0; }))
      << ::testing::PrintToString(listener.callback()->descriptions());

  // The loss: one packet of a frame seconds after the last key frame, and
  // every resend of it, lost at the subscription's relay.
  std::string subscriptionId;
  const json subscriptions = room().call("GET", "media/subscriptions");
  for (const json& entry : subscriptions.at("subscriptions"))
    if (janus::member(entry, "streamIds") == json::array({streamId})) subscriptionId = text(entry, "subscriptionId");
  ASSERT_FALSE(subscriptionId.empty()) << subscriptions.dump();
  const auto lossRule = [&] {
    const json listed = room().call("GET", "media/subscriptions");
    for (const json& entry : listed.at("subscriptions"))
      if (text(entry, "subscriptionId") == subscriptionId)
        return janus::member(janus::member(entry, "relay"), "loss_rule");
    return json();
  };
  size_t keyFrames = engineLog.Count(kForcedKeyFrame);
  const json lose = room().call("POST", "media/lose", {{"subscriptionId", subscriptionId}, {"repairMs", 3000}});
  ASSERT_TRUE(lose.contains("repair_ms")) << lose.dump();
  ASSERT_TRUE(waitFor([&] { return !janus::member(lossRule(), "lost").is_null(); })) << lossRule().dump();
  const auto lostAt = Clock::now();
  // Pictures again well after the loss, or the bound.
  waitFor([&] {
    const std::vector<RemoteFrameSink::Picture> seen = sink.pictures();
    return !seen.empty() && seen.back().arrival > lostAt + 2 * kKeyFrameBound;
  });
  // The longest wait for a picture from just before the loss on.
  Clock::duration longestGap{};
  Clock::time_point previous = lostAt - std::chrono::milliseconds(200);
  for (const RemoteFrameSink::Picture& picture : sink.pictures()) {
    if (picture.arrival < previous) continue;
    longestGap = std::max(longestGap, picture.arrival - previous);
    previous = picture.arrival;
  }
  longestGap = std::max(longestGap, Clock::now() - previous);
  const json rule = lossRule();
  const int64_t nacks = janusNacksReceived(subscriptionId);
  std::printf("[ figures  ] lost for good: packet %s; NACKs at Janus %lld, resends lost at the relay %lld; longest "
              "wait for a picture %.2f s; key frames forced since (either encoder) %zu\n",
              janus::member(rule, "lost").dump().c_str(), static_cast<long long>(nacks),
              static_cast<long long>(janus::number(rule, "resends_dropped")), seconds(longestGap),
              engineLog.Count(kForcedKeyFrame) - keyFrames);
  EXPECT_GT(nacks, 0) << "the loss was not asked to be repaired";
  EXPECT_LE(longestGap, kKeyFrameBound);

  // The refresh: a key frame leaves the publisher's encoder.
  keyFrames = engineLog.Count(kForcedKeyFrame);
  const size_t plis = engineLog.Count(kPliSent);
  const auto refreshedAt = Clock::now();
  ASSERT_TRUE(listener.onVideoSubscription(subscribeId, [](VideoSubscriber& s) { s.requestRemoteKeyFrame(); }));
  const bool refreshed = waitFor([&] { return engineLog.Count(kForcedKeyFrame) > keyFrames; }, kSafetyBound);
  const auto refreshTook = Clock::now() - refreshedAt;
  std::printf("[ figures  ] refresh: %zu PLI sent; %s %.2f s after it\n", engineLog.Count(kPliSent) - plis,
              refreshed ? "key frame at the publisher" : "no key frame at the publisher", seconds(refreshTook));
  EXPECT_TRUE(refreshed);
  EXPECT_LE(refreshTook, kKeyFrameBound);
  EXPECT_GT(engineLog.Count(kPliSent), plis);

  sink.detach();

  EXPECT_TRUE(listener.unsubscribeVideo(subscribeId));
  EXPECT_TRUE(listener.unpublishVideo(ownPublishId));
  EXPECT_TRUE(speaker.unpublishVideo(publishId));
  EXPECT_TRUE(speaker.shutdown()) << speaker.error();
  EXPECT_TRUE(listener.shutdown()) << listener.error();
  camera->stop();
  ownCamera->stop();
}

// Janus offers a VP8 feed as VP8 whatever the subscriber offered; the engine
// decodes H.264 only, so the subscription ends at once instead of waiting for
// pictures that never come.
TEST_F(VideoSubscriberJanusTest, AVp8FeedEndsTheSubscriptionWithOneRefusal) {
  const std::string roomId = "room-gst-vp8";
  room().call("POST", "media/codecs", {{"roomId", roomId}, {"videocodec", "vp8"}});
  RoomHarness harness(options(roomId, "alice"));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::string streamId = "gst-vp8";
  auto publisher = gstPublisher(roomId, "bob", streamId, "vp8");
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(harness.waitForSignallingEvent("add:" + streamId)) << ::testing::PrintToString(harness.signallingEvents());
  ASSERT_TRUE(publisherConnected(streamId)) << logOf(streamId);
  ASSERT_EQ(text(status(streamId), "video_answer"), "VP8");

  const auto subscribedAt = std::chrono::steady_clock::now();
  const int64_t subscribeId = harness.subscribeVideo(harness.videoSubscriberConfig("bob", streamId));
  ASSERT_NE(subscribeId, 0);
  const RecordingRoomCallback& callback = *harness.callback();
  ASSERT_TRUE(waitFor([&] { return callback.count("onSubscribe") > 0; }))
      << ::testing::PrintToString(callback.descriptions());
  std::printf("[ figures  ] refusal reported %.2f s after subscribing\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - subscribedAt).count());
  // Nothing else comes once the reports queued so far are out.
  ASSERT_TRUE(harness.drainLoops());
  ASSERT_TRUE(harness.drainCallbackPool());
  const std::vector<RecordedCall> subscribes = callback.calls("onSubscribe");
  ASSERT_EQ(subscribes.size(), 1u) << ::testing::PrintToString(callback.descriptions());
  ASSERT_TRUE(subscribes[0].status.has_value());
  EXPECT_EQ(subscribes[0].status->code(), kStatusNoUsableAnswer);
  EXPECT_EQ(subscribes[0].numbers, (std::vector<int64_t>{subscribeId}));
  EXPECT_EQ(callback.count("onFirstRemoteVideoFrame"), 0u);
  // Refused for its codec, not for an answer that did not read.
  const size_t unknownCodec = log_.count("VideoSubscriber: Codec mismatched!!!");
  const size_t refusedChannel = log_.count("video: the engine refused the receive channel");
  EXPECT_EQ(unknownCodec + refusedChannel, 1u);
  std::printf("[ figures  ] %s\n", refusedChannel ? "the engine refused a VP8 receive channel"
                                                 : "VP8 is not in the engine's codec table");
  EXPECT_EQ(stateOf(harness, subscribeId), StreamSubscriber::State::Destroy);

  EXPECT_TRUE(harness.unsubscribeVideo(subscribeId));
  EXPECT_TRUE(harness.waitForSubscriptionsDestroyed());
  EXPECT_EQ(publisher->stop(), 0) << logOf(streamId);
  EXPECT_TRUE(harness.shutdown()) << harness.error();
}

}  // namespace video_subscriber_janus_test
}  // namespace mervo::testing
