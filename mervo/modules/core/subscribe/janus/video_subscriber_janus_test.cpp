// The video subscriber end to end: GStreamer's webrtcbin (the SMPTE test
// picture in H.264 or VP8) or a second room harness with the test camera
// publishes through the reference RTC signalling service into Janus's
// videoroom; the room harness subscribes the feed over ICE and DTLS-SRTP on
// the real engine, and a sink on the remote video source takes the decoded
// pictures and measures each against its source. Janus runs in a network
// namespace of its own.
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/subscribe/subscriber_common.h"
#include "mervo/modules/core/subscribe/video_subscriber.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/test_camera_video_consumer.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "mervo/modules/media_source/media_frame.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"
#include "tests/support/smpte_reference.h"

#include <gtest/gtest.h>

#include <unistd.h>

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
namespace {

using nlohmann::json;
using testsupport::BackgroundProgram;
using testsupport::ReferenceServer;
using testsupport::SmpteReference;

constexpr const char* kService = "rtc_signalling_service.py";
constexpr const char* kNoNetnsMarker = "no private network namespace";
constexpr const char* kPython = "/usr/bin/python3";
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
constexpr const char* kSinkId = "video-subscriber-janus-test";
// Bounds against a hang; nothing here is a measured duration.
constexpr auto kSafetyBound = std::chrono::seconds(20);
constexpr auto kPoll = std::chrono::milliseconds(5);

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kSafetyBound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(kPoll);
  }
  return true;
}

std::string text(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string() ? object[key].get<std::string>() : "";
}

VideoEncodeParam layerParam(int resolution) {
  VideoEncodeParam param;
  param.resolution = resolution;
  param.frameRate = kFps;
  return param;
}

std::string skipReason() {
  if (!testsupport::programOnPath("janus") && ::access("/usr/bin/janus", X_OK) != 0)
    return "janus is not installed (Debian package janus)";
  if (::geteuid() != 0) return "network namespaces need root";
  if (!testsupport::programOnPath("gst-inspect-1.0")) return "gst-inspect-1.0 is not installed";
  for (const char* element : {"webrtcbin", "x264enc", "vp8enc"}) {
    int code = -1;
    testsupport::programOutput({"gst-inspect-1.0", element}, &code);
    if (code != 0) return std::string("GStreamer element ") + element + " is missing";
  }
  return {};
}

// What a sink on the remote video source saw: every picture's size, format
// and arrival, and what `measure` makes of each I420 picture (NaN for the
// others). The source may finish a delivery after the entry is removed, so
// the entry shares what it writes to.
class RemoteFrameSink {
 public:
  struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t format = 0;
    std::chrono::steady_clock::time_point arrival;
    double psnr = NAN;
  };
  // Runs on the engine's decoding thread.
  using Measure = std::function<double(const uint8_t* i420, int width, int height)>;

  explicit RemoteFrameSink(Measure measure) : seen_(std::make_shared<Seen>(std::move(measure))) {}
  ~RemoteFrameSink() { detach(); }
  RemoteFrameSink(const RemoteFrameSink&) = delete;
  RemoteFrameSink& operator=(const RemoteFrameSink&) = delete;

  void attach(std::shared_ptr<RemoteVideoSource> source) {
    source_ = std::move(source);
    source_->SetPushMediaDataCb([seen = seen_](const VideoFrame* frame) { seen->add(*frame); }, kSinkId, false);
  }
  void detach() {
    if (!source_) return;
    source_->RemovePushMediaDataCb(kSinkId);
    source_.reset();
  }

  std::vector<Picture> pictures() const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return seen_->pictures;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return seen_->pictures.size();
  }
  // Pictures of that size so far.
  size_t countOf(int width, int height) const {
    std::lock_guard<std::mutex> lock(seen_->mutex);
    return static_cast<size_t>(std::count_if(seen_->pictures.begin(), seen_->pictures.end(), [&](const Picture& p) {
      return p.width == width && p.height == height;
    }));
  }

 private:
  struct Seen {
    explicit Seen(Measure m) : measure(std::move(m)) {}
    void add(const VideoFrame& frame) {
      Picture picture{frame.width_, frame.height_, frame.format_, std::chrono::steady_clock::now(), NAN};
      const size_t bytes = static_cast<size_t>(frame.width_) * frame.height_ * 3 / 2;
      if (frame.format_ == kVideoFormatI420 && frame.data_ && static_cast<size_t>(frame.length_) >= bytes)
        picture.psnr = measure(frame.data_, frame.width_, frame.height_);
      std::lock_guard<std::mutex> lock(mutex);
      pictures.push_back(picture);
    }
    const Measure measure;
    std::mutex mutex;
    std::vector<Picture> pictures;
  };
  const std::shared_ptr<Seen> seen_;
  std::shared_ptr<RemoteVideoSource> source_;
};

struct PsnrSummary {
  size_t measured = 0;
  size_t unmeasured = 0;
  double mean = 0;
  double worst = INFINITY;
};
// Over the pictures of that size from `first` on; equal pictures (+inf)
// count at a high finite figure.
PsnrSummary summarize(const std::vector<RemoteFrameSink::Picture>& pictures, int width, int height,
                      size_t first = 0) {
  PsnrSummary summary;
  double sum = 0;
  for (size_t i = first; i < pictures.size(); ++i) {
    if (pictures[i].width != width || pictures[i].height != height) continue;
    if (std::isnan(pictures[i].psnr)) {
      ++summary.unmeasured;
      continue;
    }
    const double db = std::min(pictures[i].psnr, 99.0);
    ++summary.measured;
    sum += db;
    summary.worst = std::min(summary.worst, db);
  }
  if (summary.measured > 0) summary.mean = sum / static_cast<double>(summary.measured);
  return summary;
}

class VideoSubscriberJanusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_ = new std::string(skipReason());
    problem_ = new std::string;
    if (!skip_->empty()) return;
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("corandel-video-subscriber-janus-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    std::optional<SmpteReference> reference = SmpteReference::make(*dir_, kWidth, kHeight, problem_);
    if (!reference) return;
    reference_ = new SmpteReference(std::move(*reference));
    try {
      service_ = ReferenceServer::start(kService, {"--janus", "--janus-netns", "--janus-plugin", "videoroom"})
                     .release();
    } catch (const std::runtime_error& error) {
      if (std::string(error.what()).find(kNoNetnsMarker) == std::string::npos) {
        *problem_ = error.what();
        return;
      }
      *skip_ = error.what();
    }
  }

  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    if (dir_ != nullptr) std::filesystem::remove_all(*dir_);
    delete dir_;
    dir_ = nullptr;
    delete reference_;
    reference_ = nullptr;
    delete skip_;
    skip_ = nullptr;
    delete problem_;
    problem_ = nullptr;
  }

  void SetUp() override {
    if (!skip_->empty()) GTEST_SKIP() << *skip_;
    ASSERT_TRUE(problem_->empty()) << *problem_;
    service_->reset();
    // webrtcbin's WebSocket client writes headers of its own.
    service_->call("POST", "lenient", {{"upgrade", true}});
  }

  static RoomHarnessOptions options(const std::string& roomId, const std::string& userId) {
    RoomHarnessOptions o;
    o.roomId = roomId;
    o.userId = userId;
    o.server = service_;
    o.mediaSecurity = true;
    o.secureType = 1;
    o.transportPolicy = udp_tcp;
    return o;
  }

  static std::string serviceUrl() { return "ws://127.0.0.1:" + std::to_string(service_->port()) + "/crovik"; }
  static std::filesystem::path statusFile(const std::string& name) { return *dir_ / (name + ".json"); }
  static std::string logOf(const std::string& name) { return testsupport::readFileBytes(*dir_ / (name + ".log")); }
  static json status(const std::string& name) {
    return json::parse(testsupport::readFileBytes(statusFile(name)), nullptr, false);
  }

  // webrtcbin publishing the SMPTE picture as `userId`, video only.
  static std::unique_ptr<BackgroundProgram> gstPublisher(const std::string& roomId, const std::string& userId,
                                                         const std::string& streamId, const std::string& codec) {
    std::filesystem::remove(statusFile(streamId));
    return BackgroundProgram::start({kPython, "-B", "-E", "-s", kParticipant, "publish", "--service", serviceUrl(),
                                     "--room-id", roomId, "--user-id", userId, "--stream-id", streamId, "--video",
                                     codec, "--status", statusFile(streamId).string()},
                                    *dir_ / (streamId + ".log"));
  }

  bool feedExists(const std::string& streamId) const {
    const json feeds = service_->call("GET", "media/feeds");
    for (const json& feed : feeds.at("feeds"))
      if (text(feed, "streamId") == streamId) return true;
    return false;
  }
  bool publisherConnected(const std::string& streamId) const {
    return waitFor([&] { return feedExists(streamId) && text(status(streamId), "connection_state") == "connected"; });
  }

  // The stream the listener was told of, once Janus has its feed.
  std::string waitForAddedStream(const RoomHarness& listener) const {
    std::string streamId;
    waitFor([&] {
      for (const std::string& event : listener.signallingEvents())
        if (event.rfind("add:", 0) == 0) streamId = event.substr(4);
      return !streamId.empty() && feedExists(streamId);
    });
    return feedExists(streamId) ? streamId : "";
  }

  // The end of Janus's own log, for failure messages.
  std::string janusLogTail() const {
    const json health = service_->call("GET", "media/health");
    const std::string log = testsupport::readFileBytes(health.at("janus").at("log_file").get<std::string>());
    return log.substr(log.size() > 6000 ? log.size() - 6000 : 0);
  }

  static StreamSubscriber::State stateOf(RoomHarness& harness, int64_t subscribeId) {
    StreamSubscriber::State state = StreamSubscriber::State::Create;
    EXPECT_TRUE(harness.onVideoSubscription(subscribeId, [&](VideoSubscriber& s) { state = s.state(); }));
    return state;
  }

  static ReferenceServer* service_;
  static std::string* skip_;
  static std::string* problem_;
  static std::filesystem::path* dir_;
  static SmpteReference* reference_;
  // Outlives every thread of the test, which the harnesses join.
  net::loop_test::LogCapture log_{kLogInfo};
};

ReferenceServer* VideoSubscriberJanusTest::service_ = nullptr;
std::string* VideoSubscriberJanusTest::skip_ = nullptr;
std::string* VideoSubscriberJanusTest::problem_ = nullptr;
std::filesystem::path* VideoSubscriberJanusTest::dir_ = nullptr;
SmpteReference* VideoSubscriberJanusTest::reference_ = nullptr;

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
  const std::string room = "room-sdk-video";
  RoomHarness listener(options(room, "alice"));
  ASSERT_TRUE(listener.start()) << listener.error();
  RoomHarness speaker(options(room, "bob"));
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
  ASSERT_TRUE(waitFor([&] { return speaker.callback()->count("onPubMediaFirstConnected") > 0; }))
      << ::testing::PrintToString(speaker.callback()->descriptions());
  const std::string streamId = waitForAddedStream(listener);
  ASSERT_FALSE(streamId.empty()) << ::testing::PrintToString(listener.signallingEvents());

  const int64_t subscribeId = listener.subscribeVideo(listener.videoSubscriberConfig("bob", streamId));
  ASSERT_NE(subscribeId, 0);
  const std::shared_ptr<RemoteVideoSource> source =
      MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey("alice", streamId));
  ASSERT_TRUE(source);
  RemoteFrameSink sink([](const uint8_t* i420, int width, int height) {
    return psnrAgainstSource(i420, width, height).value_or(NAN);
  });
  sink.attach(source);

  const RecordingRoomCallback& callback = *listener.callback();
  ASSERT_TRUE(waitFor([&] { return sink.countOf(kWidth, kHeight) >= kWantedFrames; }))
      << sink.count() << " frames; " << ::testing::PrintToString(callback.descriptions()) << "\nJanus's handles: " << service_->call("GET", "media/handles").dump() << "\n"
      << janusLogTail();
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

// Janus offers a VP8 feed as VP8 whatever the subscriber offered; the engine
// decodes H.264 only, so the subscription ends at once instead of waiting for
// pictures that never come.
TEST_F(VideoSubscriberJanusTest, AVp8FeedEndsTheSubscriptionWithOneRefusal) {
  const std::string room = "room-gst-vp8";
  service_->call("POST", "media/codecs", {{"roomId", room}, {"videocodec", "vp8"}});
  RoomHarness harness(options(room, "alice"));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::string streamId = "gst-vp8";
  auto publisher = gstPublisher(room, "bob", streamId, "vp8");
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

}  // namespace
}  // namespace mervo::testing
