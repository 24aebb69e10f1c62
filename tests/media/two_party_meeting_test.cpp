// Two SDK clients meet through Janus's videoroom: two room managers in this
// process (each room with its own engine adapter and streams) enter one room
// of the reference RTC service, each publishes its microphone (espeak-ng
// speech, a sentence of its own) and its camera (the numbered test pattern),
// A also its screen, and each subscribes what the other publishes as it is
// announced. GStreamer's webrtcbin is a third member: it publishes the SMPTE
// picture, which both clients subscribe, and watches both cameras. Pictures
// are paired with their sources by the number they carry; the mixed remote
// audio each side pulls has to match the other side's speech.
#include "tests/media/two_party_meeting_fixture.h"

#include "mervo/modules/srtp/dtls_transport.h"
#include "mervo/modules/srtp/srtp_session.h"
#include "tests/support/program.h"
#include "tests/support/smpte_reference.h"
#include "vesmo/testing/log_capture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

namespace mervo::testing::meeting {
namespace {

using nlohmann::json;
using janus::kSafetyBound;
using janus::text;
using testsupport::BackgroundProgram;
using testsupport::CorrelationPeak;
using testsupport::GstFeedSubscriber;
using testsupport::I420FrameFile;
using testsupport::MonoAudio;
using testsupport::SmpteReference;

constexpr const char* kParticipant = CORANDEL_SOURCE_DIR "/tools/servers/gst_participant.py";
constexpr const char* kSpeechOfA =
    "The quick brown fox jumps over the lazy dog. Seven silver swans swam south in the summer sun. A tall ship "
    "sailed past the harbour lights at the break of dawn, and the bells rang out across the bay.";
constexpr const char* kSpeechOfB =
    "Peter picked a peck of pickled peppers from the garden wall. Four old farmers fixed the fence before the "
    "frost, while the kettle whistled and the children counted crows on the chimney.";
constexpr const char* kSpeechSeconds = "10";
constexpr const char* kUserA = "alice";
constexpr const char* kUserB = "bob";
constexpr const char* kUserC = "carol";
constexpr const char* kParticipantStream = "gst-carol";
constexpr int kWidth = VideoTestPattern::kWidth;
constexpr int kHeight = VideoTestPattern::kHeight;
constexpr int kSmallWidth = 320;
constexpr int kSmallHeight = 180;
constexpr int kFps = VideoTestPattern::kFramesPerSecond;
constexpr int kScreenFps = ScreenTestPattern::kFramesPerSecond;
constexpr double kMinDecodedShare = 0.95;
constexpr double kMinCameraPsnr = 32.0;
constexpr double kMinScreenPsnr = 35.0;
constexpr double kMinCorrelation = 0.7;
constexpr int kWindowMs = 3000;
constexpr int kSegmentMs = 1000;
constexpr int kSteadyLagSpreadMs = 5;
constexpr auto kSteadyBound = std::chrono::seconds(15);
constexpr int kLagSearchMs = 300;
// Audio pulled after the first remote frame before the window is taken: the
// receiver's jitter buffer shortens the delay it built up at the start
// within its first seconds, which no single lag of a window follows.
constexpr auto kListenAfterFirstAudio = std::chrono::seconds(12);
// Pictures of a layer wanted after a switch.
constexpr size_t kSwitchedPictures = 2 * kFps;
constexpr const char* kForcedKeyFrame = "H264EncoderImpl::Encode() - force one key frame";
// A PLI where the answer lists "nack pli" (Janus's does), else a FIR.
constexpr const char* kKeyFrameRequestSent = "rtcp Send PSFB::";

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kSafetyBound) {
  return janus::waitFor(done, bound, std::chrono::milliseconds(20));
}

constexpr int kDefaultGop = 300;
// After an outage the decoder's key-frame request can be lost with the path
// it went out on: a short interval bounds the wait for the next key frame.
constexpr int kRecoveryGop = 2 * kFps;

VideoEncodeParam layerParam(int resolution, int fps, int gop = kDefaultGop) {
  VideoEncodeParam param;
  param.resolution = resolution;
  param.frameRate = fps;
  param.gopSize = gop;
  return param;
}

// One SDK client: its manager, its room's callback, what it publishes and
// what it subscribed of the others as they were announced.
struct Side {
  struct Subscribed {
    std::string userId;
    std::string kind;  // "audio", "video", "screen"
    int64_t subscribeId = -1;
    int64_t order = -1;  // the later, the larger
    std::string streamId;
    std::shared_ptr<NumberedFrameSink> sink;
    bool made() const { return subscribeId >= 0; }
  };

  std::string userId;
  std::shared_ptr<RoomManager> manager;
  std::shared_ptr<RecordingRoomCallback> callback = std::make_shared<RecordingRoomCallback>();
  std::unique_ptr<MeetingActions> actions;
  std::thread::id reportThread;
  std::unique_ptr<RemoteAudioPlayout> mixed;

  std::shared_ptr<WavFileAudioConsumer> speech;
  int64_t speechStartedUnixMs = 0;
  std::shared_ptr<TestCameraVideoConsumer> camera;
  std::shared_ptr<TestScreenVideoConsumer> screen;
  // Ids start at 0; -1 is none.
  int64_t micId = -1;
  int64_t cameraId = -1;
  int64_t screenId = -1;

  // Subscribing on announcement stops once the side is let go.
  std::atomic<bool> subscribing{true};
  std::function<NumberedFrameSink::Measure(const std::string& userId)> measureOf;
  mutable std::mutex mutex;
  std::map<std::string, Subscribed> subscribed;  // by stream id
  std::map<std::string, Stream> announced;       // by stream id

  // The latest of that user and kind.
  Subscribed subscriptionOf(const std::string& user, const std::string& kind) const {
    std::lock_guard<std::mutex> lock(mutex);
    Subscribed latest;
    for (const auto& [streamId, s] : subscribed)
      if (s.userId == user && s.kind == kind && s.order > latest.order) latest = s;
    return latest;
  }
  std::string announcedStream(const std::string& user, bool video, VideoSourceType source) const {
    std::lock_guard<std::mutex> lock(mutex);
    for (const auto& [streamId, stream] : announced)
      if (stream.userId == user && (video ? stream.hasVideo && stream.videoSource == source : stream.hasAudio))
        return streamId;
    return "";
  }

  // On "core_cb": subscribes what the stream carries and watches its pictures.
  void onAvailable(const Stream& stream) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      announced[stream.streamId] = stream;
    }
    if (!subscribing) return;
    Subscribed s;
    s.userId = stream.userId;
    s.streamId = stream.streamId;
    if (stream.hasAudio) {
      s.kind = "audio";
      s.subscribeId = actions->subscribeAudio(stream.userId, stream.streamId, stream.audioSource);
    } else if (stream.hasVideo) {
      const bool screenShare = stream.videoSource == VideoSourceType::kScreen;
      s.kind = screenShare ? "screen" : "video";
      s.subscribeId = screenShare ? actions->subscribeScreen(stream.userId, stream.streamId)
                                  : actions->subscribeVideo(stream.userId, stream.streamId, SimulcastType::kBig);
      // The subscription puts its source in the registry as it subscribes.
      const std::shared_ptr<RemoteVideoSource> source =
          MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey(userId, stream.streamId));
      if (source) {
        s.sink = std::make_shared<NumberedFrameSink>(userId + "-" + stream.streamId,
                                                     measureOf(screenShare ? "screen" : stream.userId));
        s.sink->attach(source);
      }
    }
    std::lock_guard<std::mutex> lock(mutex);
    s.order = static_cast<int64_t>(subscribed.size());
    subscribed[stream.streamId] = s;
  }

  void detachSinks() {
    subscribing = false;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto& [streamId, s] : subscribed)
      if (s.sink) s.sink->detach();
  }
};

class TwoPartyMeetingTest : public janus::JanusTest {
 protected:
  static void SetUpTestSuite() {
    room_ = new janus::JanusRoomService(
        "two-party-meeting",
        {.gstElements = {"webrtcbin", "x264enc", "avdec_h264"}, .tools = {"espeak-ng", "sox", "gst-launch-1.0"}});
    if (!room_->usable()) return;
    for (const auto& [words, wav, mono] :
         {std::tuple{kSpeechOfA, "speech-a.wav", &speechOfA_}, std::tuple{kSpeechOfB, "speech-b.wav", &speechOfB_}}) {
      const std::string problem = janus::makeSpeechWav(words, dir() / wav, kSpeechSeconds, mono);
      if (!problem.empty()) {
        room_->setProblem(problem);
        return;
      }
    }
    std::string problem;
    std::optional<SmpteReference> reference = SmpteReference::make(dir(), kWidth, kHeight, &problem);
    if (!reference) {
      room_->setProblem(problem);
      return;
    }
    reference_ = new SmpteReference(std::move(*reference));
    // What the process does once before any room, as the SDK's start does.
    if (!DtlsTransport::Init() || !SrtpSession::ClassInit()) {
      room_->setProblem("DTLS or SRTP did not initialise");
      return;
    }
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
  void TearDown() override {
    for (Side* side : {&a_, &b_}) leave(*side);
    for (auto& watcher : watchers_) watcher->stop();
    if (participant_) participant_->stop();
  }

  std::vector<std::string> urls() const {
    return {"ws://127.0.0.1:" + std::to_string(service()->port()) + "/crovik"};
  }

  static NumberedFrameSink::Measure measureFor(const std::string& what) {
    if (what == "screen") return NumberedFrameSink::testPattern(TestPicture::kScreen);
    if (what != kUserC) return NumberedFrameSink::testPattern(TestPicture::kCamera);
    const SmpteReference* reference = reference_;
    return [reference](const uint8_t* i420, int width, int height, int64_t*) {
      const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
      return width == reference->width() && height == reference->height()
                 ? reference->psnr(std::vector<uint8_t>(i420, i420 + bytes))
                 : static_cast<double>(NAN);
    };
  }

  // A manager of its own entered into the room; its mixed remote audio pulled.
  void enter(Side& side, const std::string& userId) {
    side.userId = userId;
    RoomManager::Options options;
    options.appId = "app-meeting";
    options.sdkType = "native";
    options.sdkVersion = "3.1.0";
    options.osName = "Linux";
    options.osVersion = "6.1";
    options.netType = "wifi";
    options.enableMediaSecure = true;
    options.secureType = "openssl";
    options.mediaTransport = "udp_tcp";
    side.manager = std::make_shared<RoomManager>(options);
    side.manager->init();
    side.actions = std::make_unique<MeetingActions>(side.manager, roomId_);
    side.measureOf = measureFor;
    side.callback->setListener([&side](const RecordedCall& call) {
      if (call.operation == "onRemoteStreamAvailable" && call.stream) side.onAvailable(*call.stream);
    });
    side.manager->enterRoom(userId, roomId_, "", urls(), Permission{true, true, true, true, false}, "", 1,
                            side.callback);
    ASSERT_TRUE(waitFor([&] { return side.callback->count("onEnterRoom") > 0; }));
    const RecordedCall entered = side.callback->calls("onEnterRoom").front();
    ASSERT_TRUE(entered.status && entered.status->ok()) << entered;

    // Both rooms have one id, the registry's key of the mixed audio: each
    // side pulls its own room's source object, never the registry.
    std::shared_ptr<RemoteAudioSource> mixedSource;
    side.actions->onRoom([&](Room& room) {
      mixedSource = room.mixedAudioSourceForTesting();
      std::promise<std::thread::id> worker;
      room.callbackPool()->run([&] { worker.set_value(std::this_thread::get_id()); });
      side.reportThread = worker.get_future().get();
    });
    ASSERT_TRUE(mixedSource);
    side.mixed = std::make_unique<RemoteAudioPlayout>(mixedSource);
    side.mixed->start();
  }

  // Speech and camera published, the camera with its three layers.
  void publishMicAndCamera(Side& side, const std::filesystem::path& speech, bool layers, int gop = kDefaultGop) {
    publishMicAndCamera(side, speech, layers, {}, layerParam(kCameraResolution, kFps, gop));
  }
  void publishMicAndCamera(Side& side, const std::filesystem::path& speech, bool layers,
                           const TestCameraOptions& cameraOptions, const VideoEncodeParam& cameraParam) {
    std::string error;
    side.speech = WavFileAudioConsumer::open(speech.string(), WavFileAudioConsumer::Playback::kLoop, &error);
    ASSERT_TRUE(side.speech) << error;
    side.speech->start();
    side.speechStartedUnixMs = janus::nowUnixMs();
    side.micId = side.actions->publishAudio(side.speech, {kOpusKind, kOpusBitrate, ""});
    side.camera = std::make_shared<TestCameraVideoConsumer>(cameraOptions);
    side.camera->start();
    if (layers) {
      // Remembered by the room for its next camera publication.
      side.actions->enableMiddleVideo(0, layerParam(kMiddleResolution, kFps));
      side.actions->enableSmallVideo(0, layerParam(kSmallResolution, kFps));
    }
    side.cameraId = side.actions->publishVideo(side.camera, cameraParam);
  }

  void publishScreen(Side& side) {
    side.screen = std::make_shared<TestScreenVideoConsumer>();
    side.screen->start();
    side.screenId = side.actions->publishScreen(side.screen, layerParam(kScreenResolution, kScreenFps, 2 * kScreenFps));
  }

  // The side's room exited, its manager let go, its sources stopped.
  void leave(Side& side) {
    if (!side.manager) return;
    side.detachSinks();
    if (side.mixed) side.mixed->stop();
    if (side.callback->count("onExitRoom") == 0) {
      side.manager->exitRoom(roomId_);
      EXPECT_TRUE(waitFor([&] { return side.callback->count("onExitRoom") > 0; })) << side.userId;
    }
    side.manager->deinit();
    side.manager.reset();
    side.actions.reset();
    for (auto* consumer : {side.camera.get(), static_cast<TestCameraVideoConsumer*>(side.screen.get())})
      if (consumer) consumer->stop();
    if (side.speech) side.speech->stop();
  }

  // The participant's watcher of a side's camera feed.
  GstFeedSubscriber* watchCamera(const Side& listener, const std::string& user) {
    const std::string streamId = listener.announcedStream(user, true, VideoSourceType::kCamera);
    EXPECT_FALSE(streamId.empty()) << user;
    const json feed = room().waitForFeed(streamId);
    EXPECT_FALSE(feed.is_null()) << "no Janus feed of " << streamId << ": " << room().call("GET", "media/feeds").dump()
                                 << "\n" << ::testing::PrintToString(listener.callback->descriptions());
    if (feed.is_null()) return nullptr;
    watchers_.push_back(room().watchFeed(feed, "watch-" + user, {.video = true, .substream = std::nullopt}));
    return watchers_.back().get();
  }

  // Every report on the room's "core_cb" worker; each publication's and
  // subscription's reports in their order.
  static void expectReportsInOrder(const Side& side) {
    const std::vector<RecordedCall> calls = side.callback->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front().operation, "onEnterRoom");
    for (const RecordedCall& call : calls) EXPECT_EQ(call.thread, side.reportThread) << side.userId << ": " << call;
    const auto indexOf = [&](const std::string& operation, const std::vector<int64_t>& numbers) -> int64_t {
      for (size_t i = 0; i < calls.size(); ++i)
        if (calls[i].operation == operation &&
            std::equal(numbers.begin(), numbers.end(), calls[i].numbers.begin(),
                       calls[i].numbers.begin() + std::min(numbers.size(), calls[i].numbers.size())))
          return static_cast<int64_t>(i);
      return -1;
    };
    struct Publication {
      int64_t id;
      SourceType kind;
      const char* first;
    };
    std::vector<Publication> publications = {{side.micId, SourceType::kMicAudio, "onSendFirstLocalAudioFrame"},
                                             {side.cameraId, SourceType::kCameraVideo, "onSendFirstLocalVideoFrame"}};
    if (side.screenId >= 0) publications.push_back({side.screenId, SourceType::kScreen, "onSendFirstLocalScreenFrame"});
    for (const Publication& p : publications) {
      const int64_t published = indexOf("onPublish", {p.id});
      ASSERT_GE(published, 0) << side.userId << " publication " << p.id;
      EXPECT_TRUE(calls[published].status && calls[published].status->ok()) << calls[published];
      EXPECT_GT(indexOf("onPubMediaFirstConnected", {static_cast<int64_t>(p.kind)}), published) << p.id;
      EXPECT_GT(indexOf(p.first, {}), 0) << p.first;
    }
    std::lock_guard<std::mutex> lock(side.mutex);
    for (const auto& [streamId, s] : side.subscribed) {
      const int64_t subscribed = indexOf("onSubscribe", {s.subscribeId});
      ASSERT_GE(subscribed, 0) << side.userId << " subscription of " << streamId;
      EXPECT_TRUE(calls[subscribed].status && calls[subscribed].status->ok()) << calls[subscribed];
      if (s.kind == "audio") {
        // Reported by a pull of the subscription's own source only.
        const int64_t first = indexOf("onFirstRemoteAudioFrame", {s.subscribeId});
        if (first >= 0) {
          EXPECT_GT(first, subscribed) << side.userId << " audio of " << streamId;
        }
        continue;
      }
      const char* first = s.kind == "screen" ? "onFirstRemoteScreenFrame" : "onFirstRemoteVideoFrame";
      EXPECT_GT(indexOf(first, {s.subscribeId}), subscribed) << side.userId << " " << first << " of " << streamId;
    }
  }

  // The pictures of `sink` from index `from` on: those of the asked size
  // measured, and every size that came printed with the time spent below
  // the asked one.
  static void expectCamera(const std::string& what, const NumberedFrameSink& sink, int width, int height,
                           double minPsnr, size_t from = 0) {
    const NumberedFrameSink::Sizes sizes = sink.sizes(width, height, from);
    std::printf("[ figures  ] %s: sizes seen %s; %.1f s below %dx%d%s\n", what.c_str(), sizes.text().c_str(),
                sizes.secondsBelow, width, height, sizes.reached ? "" : " (never reached)");
    expectCamera(what, sink.reception(width, height, from), minPsnr);
  }
  static void expectCamera(const std::string& what, const NumberedFrameSink::Reception& r, double minPsnr) {
    std::printf("[ figures  ] %s: %zu pictures, numbers %lld-%lld, %.1f %% of them decoded, %zu unreadable, PSNR "
                "mean %.2f dB\n",
                what.c_str(), r.pictures, static_cast<long long>(r.first), static_cast<long long>(r.last),
                100.0 * r.share(), r.unreadable, r.meanPsnr);
    EXPECT_EQ(r.unreadable, 0u) << what;
    EXPECT_GE(r.share(), kMinDecodedShare) << what;
    EXPECT_GE(r.meanPsnr, minPsnr) << what;
  }

  // Once the receiver's delay holds still over the window (its jitter
  // buffer shortens what it built up at the start by speeding the audio up,
  // which no lag follows), or the bound has passed.
  static double correlationHeardBy(const Side& listener, const Side& speaker, const MonoAudio& speech) {
    SegmentedMatch match;
    const auto steady = [&] {
      match = lastWindowMatch(*listener.mixed, speech, speaker.speechStartedUnixMs, kWindowMs, kSegmentMs,
                              kLagSearchMs);
      const auto [low, high] = std::minmax_element(
          match.segments.begin(), match.segments.end(),
          [](const CorrelationPeak& x, const CorrelationPeak& y) { return x.lagMs < y.lagMs; });
      return !match.segments.empty() && high->lagMs - low->lagMs <= kSteadyLagSpreadMs;
    };
    const auto from = std::chrono::steady_clock::now();
    const bool held = janus::waitFor(steady, kSteadyBound, std::chrono::milliseconds(kSegmentMs));
    std::string segments;
    for (const CorrelationPeak& peak : match.segments)
      segments += " " + std::to_string(peak.correlation).substr(0, 5) + "@" + std::to_string(peak.lagMs) + "ms";
    std::printf("[ figures  ] %s's mixed audio against %s's speech over the last %d ms: correlation %.3f (%s ), "
                "delay %s after %.1f s more\n",
                listener.userId.c_str(), speaker.userId.c_str(), kWindowMs, match.mean, segments.c_str(),
                held ? "steady" : "still moving",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count());
    return match.mean;
  }

  inline static SmpteReference* reference_ = nullptr;
  inline static MonoAudio speechOfA_;
  inline static MonoAudio speechOfB_;

  std::string roomId_ = "room-meeting";
  Side a_;
  Side b_;
  std::unique_ptr<BackgroundProgram> participant_;
  std::vector<std::unique_ptr<GstFeedSubscriber>> watchers_;
};

TEST_F(TwoPartyMeetingTest, BothSidesSeeAndHearEachOtherAndTheParticipantThroughJanus) {
  vesmo::test::LogCapture engineLog(vesmo::LS_INFO);
  ASSERT_NO_FATAL_FAILURE(enter(a_, kUserA));
  ASSERT_NO_FATAL_FAILURE(enter(b_, kUserB));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(a_, dir() / "speech-a.wav", true));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(b_, dir() / "speech-b.wav", false));
  publishScreen(a_);
  participant_ = room().gstPublisher(kParticipant, roomId_, kUserC, kParticipantStream, {"--video", "h264"});
  ASSERT_TRUE(participant_);

  // Everything announced is subscribed: A has B's microphone and camera and
  // the participant's picture, B has A's three and the participant's.
  const auto subscribedAll = [&] {
    return a_.subscriptionOf(kUserB, "audio").made() && a_.subscriptionOf(kUserB, "video").made() &&
           a_.subscriptionOf(kUserC, "video").made() && b_.subscriptionOf(kUserA, "audio").made() &&
           b_.subscriptionOf(kUserA, "video").made() && b_.subscriptionOf(kUserA, "screen").made() &&
           b_.subscriptionOf(kUserC, "video").made();
  };
  ASSERT_TRUE(waitFor(subscribedAll)) << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
                                      << ::testing::PrintToString(b_.callback->descriptions());
  GstFeedSubscriber* watchA = watchCamera(b_, kUserA);
  GstFeedSubscriber* watchB = watchCamera(a_, kUserB);
  ASSERT_TRUE(watchA && watchB);

  // The mixed audio has no first-frame report of its subscriptions (their own
  // sources are not pulled): it counts from the first sound pulled.
  const auto audible = [](const Side& side) {
    const std::vector<int16_t> heard = side.mixed->samples();
    return std::any_of(heard.begin(), heard.end(), [](int16_t sample) { return sample != 0; });
  };
  const auto firstFrames = [&](const Side& side, size_t video, size_t screen) {
    return audible(side) && side.callback->count("onFirstRemoteVideoFrame") >= video &&
           side.callback->count("onFirstRemoteScreenFrame") >= screen;
  };
  ASSERT_TRUE(waitFor([&] { return firstFrames(a_, 2, 0) && firstFrames(b_, 2, 1); }))
      << "audible " << audible(a_) << audible(b_) << "\n"
      << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
      << ::testing::PrintToString(b_.callback->descriptions()) << "\n"
      << room().janusLogTail();
  const auto listenedFrom = std::chrono::steady_clock::now();
  std::this_thread::sleep_until(listenedFrom + kListenAfterFirstAudio);

  // Each side's mixed remote audio is the other side's speech.
  EXPECT_GE(correlationHeardBy(a_, b_, speechOfB_), kMinCorrelation);
  EXPECT_GE(correlationHeardBy(b_, a_, speechOfA_), kMinCorrelation);


  // Cameras and the screen at each side, the participant's picture at both.
  const Side::Subscribed cameraAtB = b_.subscriptionOf(kUserA, "video");
  expectCamera("A's camera at B", *cameraAtB.sink, kWidth, kHeight, kMinCameraPsnr);
  expectCamera("B's camera at A", *a_.subscriptionOf(kUserB, "video").sink, kWidth, kHeight, kMinCameraPsnr);
  expectCamera("A's screen at B", *b_.subscriptionOf(kUserA, "screen").sink, ScreenTestPattern::kWidth,
               ScreenTestPattern::kHeight, kMinScreenPsnr);
  for (const Side* side : {&a_, &b_}) {
    const NumberedFrameSink::Reception r = side->subscriptionOf(kUserC, "video").sink->reception(kWidth, kHeight);
    std::printf("[ figures  ] the participant's picture at %s: %zu pictures, PSNR mean %.2f dB\n",
                side->userId.c_str(), r.pictures, r.meanPsnr);
    EXPECT_GE(r.pictures, static_cast<size_t>(5 * kFps)) << side->userId;
    EXPECT_EQ(r.unreadable, 0u) << side->userId;
    EXPECT_GE(r.meanPsnr, kMinCameraPsnr) << side->userId;
  }

  // The participant decodes both cameras.
  for (const auto& [what, watcher] : {std::pair{"A's camera at the participant", watchA},
                                      std::pair{"B's camera at the participant", watchB}}) {
    std::string why;
    const std::optional<I420FrameFile> pictures = watcher->pictures(&why);
    ASSERT_TRUE(pictures.has_value()) << what << ": " << why << watcher->log();
    const TestCameraReception r = summarizeReception(*pictures);
    std::printf("[ figures  ] %s: %lld pictures at %dx%d, numbers %lld-%lld, %.1f %% of them, %lld unreadable, "
                "PSNR mean %.2f dB\n",
                what, static_cast<long long>(r.pictures), r.width, r.height, static_cast<long long>(r.firstNumber),
                static_cast<long long>(r.lastNumber), 100.0 * r.decodedShare(), static_cast<long long>(r.unreadable),
                r.meanPsnr);
    EXPECT_EQ(r.width, kWidth) << what;
    EXPECT_GE(r.pictures, static_cast<int64_t>(5 * kFps)) << what;
    EXPECT_GE(r.decodedShare(), kMinDecodedShare) << what;
    EXPECT_GE(r.meanPsnr, kMinCameraPsnr) << what;
  }

  // A key-frame refresh of B's subscription of A's camera leaves B's engine
  // as a PLI, which Janus passes on to A; what A's encoder did is printed.
  const size_t requestsBefore = engineLog.Count(kKeyFrameRequestSent);
  const size_t keyFramesBefore = engineLog.Count(kForcedKeyFrame);
  b_.actions->RefreashRemoteKeyFrame(cameraAtB.subscribeId);
  EXPECT_TRUE(waitFor([&] { return engineLog.Count(kKeyFrameRequestSent) > requestsBefore; }))
      << "no key-frame request left after the refresh";
  waitFor([&] { return engineLog.Count(kForcedKeyFrame) > keyFramesBefore; }, std::chrono::seconds(2));
  std::printf("[ figures  ] key-frame requests sent %zu before the refresh, %zu after; key frames forced %zu, %zu\n",
              requestsBefore, engineLog.Count(kKeyFrameRequestSent), keyFramesBefore,
              engineLog.Count(kForcedKeyFrame));

  // A layer switch of that subscription, right behind the refresh, brings
  // A's small layer: the publisher ignores Janus's one request for it within
  // 300 ms of the refresh's, so the subscriber asks once more.
  const size_t bigPictures = cameraAtB.sink->pictures().size();
  b_.actions->switchSimulcast(cameraAtB.subscribeId, SimulcastType::kSmall);
  ASSERT_TRUE(waitFor([&] { return cameraAtB.sink->countOf(kSmallWidth, kSmallHeight) >= kSwitchedPictures; }))
      << cameraAtB.sink->countOf(kSmallWidth, kSmallHeight) << " small pictures";
  const NumberedFrameSink::Reception small = cameraAtB.sink->reception(kSmallWidth, kSmallHeight, bigPictures);
  std::printf("[ figures  ] A's small layer at B after switchSimulcast: %zu pictures, PSNR mean %.2f dB\n",
              small.pictures, small.meanPsnr);
  EXPECT_EQ(small.unreadable, 0u);
  EXPECT_GE(small.meanPsnr, kMinCameraPsnr);

  for (const Side* side : {&a_, &b_}) expectReportsInOrder(*side);
}

// One client per side, microphone and camera each, for ten seconds of media:
// built to run under ThreadSanitizer, where the figures of the full meeting
// cannot hold, so it asks only that the media flows both ways.
TEST_F(TwoPartyMeetingTest, OneClientPerSideMeetsForTenSecondsWithMediaBothWays) {
  // Generous: everything runs many times slower under the sanitizer.
  constexpr auto kBound = std::chrono::seconds(90);
  constexpr auto kMeeting = std::chrono::seconds(10);
  ASSERT_NO_FATAL_FAILURE(enter(a_, kUserA));
  ASSERT_NO_FATAL_FAILURE(enter(b_, kUserB));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(a_, dir() / "speech-a.wav", false));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(b_, dir() / "speech-b.wav", false));
  const auto subscribed = [](const Side& side, const char* other) {
    return side.subscriptionOf(other, "audio").made() && side.subscriptionOf(other, "video").made();
  };
  ASSERT_TRUE(waitFor([&] { return subscribed(a_, kUserB) && subscribed(b_, kUserA); }, kBound))
      << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
      << ::testing::PrintToString(b_.callback->descriptions());
  const auto first = [](const Side& side) { return side.callback->count("onFirstRemoteVideoFrame") > 0; };
  ASSERT_TRUE(waitFor([&] { return first(a_) && first(b_); }, kBound))
      << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
      << ::testing::PrintToString(b_.callback->descriptions());
  std::this_thread::sleep_for(kMeeting);

  for (const auto& [side, other] : {std::pair{&a_, kUserB}, std::pair{&b_, kUserA}}) {
    const Side::Subscribed camera = side->subscriptionOf(other, "video");
    ASSERT_TRUE(camera.sink) << side->userId;
    const size_t decoded = camera.sink->pictures().size();
    const std::vector<int16_t> heard = side->mixed->samples();
    const size_t sounding =
        static_cast<size_t>(std::count_if(heard.begin(), heard.end(), [](int16_t sample) { return sample != 0; }));
    std::printf("[ figures  ] %s: %zu pictures of %s's camera decoded, %zu of %zu mixed samples non-silent\n",
                side->userId.c_str(), decoded, other, sounding, heard.size());
    EXPECT_GT(decoded, 0u) << side->userId;
    EXPECT_GT(sounding, 0u) << side->userId;
  }
}

// Two cameras published at 1280x720 on the unconstrained loopback link: A's
// with a minimum bitrate that admits that size, B's with the default
// bitrates. The sender sizes its pictures by its bitrate from the first one
// on: A's arrive at 1280x720 from the first picture, B's never below the
// size its start bitrate admits (640x360), and reach 1280x720 once the
// estimate has grown to that size's bitrate at a size choice (every 75
// pictures), which is only printed.
TEST_F(TwoPartyMeetingTest, CamerasStartAtTheSizeTheirStartBitrateAdmits) {
  constexpr int kLargeWidth = 1280;
  constexpr int kLargeHeight = 720;
  constexpr int kLargeMinBitrateKbps = 800;
  constexpr int kLargeMaxBitrateKbps = 1500;
  // Beyond the first size choices, to print when B's reaches its size.
  constexpr auto kWatch = std::chrono::seconds(14);
  ASSERT_NO_FATAL_FAILURE(enter(a_, kUserA));
  ASSERT_NO_FATAL_FAILURE(enter(b_, kUserB));
  VideoEncodeParam large = layerParam(kLargeCameraResolution, kFps);
  large.minBitrate = kLargeMinBitrateKbps;
  large.bitrate = kLargeMaxBitrateKbps;
  const TestCameraOptions largeCamera{.width = kLargeWidth, .height = kLargeHeight};
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(a_, dir() / "speech-a.wav", false, largeCamera, large));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(b_, dir() / "speech-b.wav", false, largeCamera,
                                              layerParam(kLargeCameraResolution, kFps)));
  const auto firstPicture = [](const Side& side, const char* other) {
    const Side::Subscribed camera = side.subscriptionOf(other, "video");
    return camera.sink && !camera.sink->pictures().empty();
  };
  ASSERT_TRUE(waitFor([&] { return firstPicture(b_, kUserA) && firstPicture(a_, kUserB); }))
      << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
      << ::testing::PrintToString(b_.callback->descriptions());
  const std::shared_ptr<NumberedFrameSink> atB = b_.subscriptionOf(kUserA, "video").sink;
  const std::shared_ptr<NumberedFrameSink> atA = a_.subscriptionOf(kUserB, "video").sink;
  waitFor([&] { return atA->sizes(kLargeWidth, kLargeHeight).reached; }, kWatch);

  const auto print = [&](const char* what, const NumberedFrameSink::Sizes& sizes) {
    std::printf("[ figures  ] %s: sizes seen %s; %.1f s from the first picture to the first of %dx%d%s\n", what,
                sizes.text().c_str(), sizes.secondsBelow, kLargeWidth, kLargeHeight,
                sizes.reached ? "" : " (not reached)");
  };
  const NumberedFrameSink::Sizes ofA = atB->sizes(kLargeWidth, kLargeHeight);
  print("A's camera at B (minimum 800 kbps)", ofA);
  EXPECT_TRUE(ofA.reached);
  EXPECT_EQ(ofA.otherSize, 0u) << ofA.text();

  const NumberedFrameSink::Sizes ofB = atA->sizes(kLargeWidth, kLargeHeight);
  print("B's camera at A (default bitrates)", ofB);
  size_t belowStart = 0;
  for (const auto& [size, count] : ofB.counts)
    if (size.first < kWidth || size.second < kHeight) belowStart += count;
  EXPECT_EQ(belowStart, 0u) << ofB.text();
}

// What the service and Janus hold of a user: its feeds' and subscriptions'
// Janus sessions, and whether the room still lists it.
struct Traces {
  std::vector<int64_t> feedSessions;
  std::vector<int64_t> subscriptionSessions;
  std::vector<int64_t> liveSessions;  // of those, the ones Janus's admin API still lists
  bool participant = false;
  size_t count() const { return feedSessions.size() + subscriptionSessions.size(); }
};

Traces tracesOf(janus::JanusRoomService& service, const std::string& roomId, const std::string& userId) {
  Traces traces;
  const json feeds = service.call("GET", "media/feeds");
  for (const json& feed : feeds.at("feeds"))
    if (text(feed, "userId") == userId) traces.feedSessions.push_back(janus::number(feed, "session"));
  const json subscriptions = service.call("GET", "media/subscriptions");
  for (const json& subscription : subscriptions.at("subscriptions"))
    if (text(subscription, "userId") == userId)
      traces.subscriptionSessions.push_back(janus::number(subscription, "session"));
  std::vector<int64_t> mine = traces.feedSessions;
  mine.insert(mine.end(), traces.subscriptionSessions.begin(), traces.subscriptionSessions.end());
  for (const json& session : subscriptions.value("janus_sessions", json::array()))
    if (session.is_number() && std::find(mine.begin(), mine.end(), session.get<int64_t>()) != mine.end())
      traces.liveSessions.push_back(session.get<int64_t>());
  const json rooms = service.call("GET", "rooms");
  const auto visit = [&](const json& room) {
    if (text(room, "roomId") != roomId) return;
    for (const json& p : room.value("participants", json::array()))
      if (text(p, "userId") == userId) traces.participant = true;
  };
  if (rooms.is_array())
    for (const json& room : rooms) visit(room);
  else if (rooms.is_object())
    for (const auto& [key, room] : rooms.items()) visit(room);
  return traces;
}

// A leaves: B hears A's leave and the removal of each of A's streams, A's
// room ends with onExitRoom(0), and nothing of A stays at the service or in
// Janus, while B's publications stay.
TEST_F(TwoPartyMeetingTest, OneSideLeavingLeavesNothingOfItAtTheServiceOrInJanus) {
  ASSERT_NO_FATAL_FAILURE(enter(a_, kUserA));
  ASSERT_NO_FATAL_FAILURE(enter(b_, kUserB));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(a_, dir() / "speech-a.wav", false));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(b_, dir() / "speech-b.wav", false));
  ASSERT_TRUE(waitFor([&] {
    return a_.callback->count("onFirstRemoteVideoFrame") > 0 && b_.callback->count("onFirstRemoteVideoFrame") > 0 &&
           a_.subscriptionOf(kUserB, "audio").made() && b_.subscriptionOf(kUserA, "audio").made();
  })) << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
      << ::testing::PrintToString(b_.callback->descriptions());
  const std::string micOfA = b_.announcedStream(kUserA, false, VideoSourceType::kCamera);
  const std::string cameraOfA = b_.announcedStream(kUserA, true, VideoSourceType::kCamera);
  ASSERT_FALSE(micOfA.empty());
  ASSERT_FALSE(cameraOfA.empty());

  // Two feeds and two subscriptions of A, each a Janus session of its own.
  Traces before;
  ASSERT_TRUE(waitFor([&] {
    before = tracesOf(room(), roomId_, kUserA);
    return before.feedSessions.size() == 2 && before.subscriptionSessions.size() == 2;
  })) << before.feedSessions.size() << " feeds, " << before.subscriptionSessions.size() << " subscriptions";
  EXPECT_EQ(before.liveSessions.size(), 4u);
  EXPECT_TRUE(before.participant);
  const size_t feedsOfB = tracesOf(room(), roomId_, kUserB).feedSessions.size();

  const size_t bCallsBefore = b_.callback->size();
  a_.manager->exitRoom(roomId_);
  ASSERT_TRUE(waitFor([&] { return a_.callback->count("onExitRoom") > 0; }));
  EXPECT_EQ(a_.callback->calls("onExitRoom").front().numbers, (std::vector<int64_t>{kExitRoomByUser}));

  const auto heardLeave = [&] {
    const std::vector<RecordedCall> calls = b_.callback->calls();
    bool left = false;
    std::set<std::string> removed;
    for (size_t i = bCallsBefore; i < calls.size(); ++i) {
      if (calls[i].operation == "onRemoteUserExitRoom" && calls[i].texts.front() == kUserA)
        left = calls[i].numbers == std::vector<int64_t>{static_cast<int64_t>(ParticipantLeaveReason::kLeave)};
      if (calls[i].operation == "onRemoteStreamUnavailable" && calls[i].texts.front() == kUserA)
        removed.insert(calls[i].texts.back());
    }
    return left && removed == std::set<std::string>{micOfA, cameraOfA};
  };
  EXPECT_TRUE(waitFor(heardLeave)) << ::testing::PrintToString(b_.callback->descriptions());

  Traces after;
  EXPECT_TRUE(waitFor([&] {
    after = tracesOf(room(), roomId_, kUserA);
    return after.count() == 0 && after.liveSessions.empty() && !after.participant;
  })) << after.feedSessions.size() << " feeds, " << after.subscriptionSessions.size() << " subscriptions, "
      << after.participant << " participant";
  // Janus lists none of the sessions A had.
  const json sessions = room().call("GET", "media/subscriptions").value("janus_sessions", json::array());
  for (int64_t session : before.feedSessions) EXPECT_EQ(std::count(sessions.begin(), sessions.end(), session), 0);
  for (int64_t session : before.subscriptionSessions)
    EXPECT_EQ(std::count(sessions.begin(), sessions.end(), session), 0);
  EXPECT_EQ(tracesOf(room(), roomId_, kUserB).feedSessions.size(), feedsOfB);
  std::printf("[ figures  ] A had %zu feeds and %zu subscriptions in %zu Janus sessions; after its exit none\n",
              before.feedSessions.size(), before.subscriptionSessions.size(), before.liveSessions.size());
}

// A sink on the side's current source of that user's latest subscription
// of that kind, made again whenever another source takes that place (a new
// subscription, or a resubscription's source in the registry).
class FollowingSink {
 public:
  FollowingSink(const Side& side, std::string user, std::string kind)
      : side_(side), user_(std::move(user)), kind_(std::move(kind)) {}
  // The pictures of the current source so far.
  size_t poll() {
    const Side::Subscribed s = side_.subscriptionOf(user_, kind_);
    const std::shared_ptr<RemoteVideoSource> source =
        s.made() ? MediaRegistry::GetInstance().getRemoteVideoSource(makeRemoteSourceKey(side_.userId, s.streamId))
                 : nullptr;
    if (source && source.get() != current_) {
      sink_ = std::make_shared<NumberedFrameSink>(side_.userId + "-following-" + s.streamId,
                                                  NumberedFrameSink::testPattern(TestPicture::kCamera));
      sink_->attach(source);
      current_ = source.get();
      ++sources_;
    }
    return sink_ ? sink_->pictures().size() : 0;
  }
  const std::shared_ptr<NumberedFrameSink>& sink() const { return sink_; }
  int sources() const { return sources_; }

 private:
  const Side& side_;
  const std::string user_;
  const std::string kind_;
  const RemoteVideoSource* current_ = nullptr;
  std::shared_ptr<NumberedFrameSink> sink_;
  int sources_ = 0;
};

// A signalling drop of B leaves the media flowing; then every media path of
// B is cut until B reports the loss: B republishes and resubscribes, A sees
// B's streams go and come and subscribes them again, and once the paths are
// back the media flows both ways and B reports the recovery. B's own
// subscriptions are made again at Janus, whose new streams start their
// sequence numbers and timestamps elsewhere: B's camera subscription of A
// must decode them on a fresh receive channel into the same source.
TEST_F(TwoPartyMeetingTest, MediaOutageOfOneSideIsRecoveredAndASignallingDropLeavesTheMediaFlowing) {
  if (!janus::nftInstalled()) GTEST_SKIP() << janus::kNoNft;
  ASSERT_NO_FATAL_FAILURE(enter(a_, kUserA));
  ASSERT_NO_FATAL_FAILURE(enter(b_, kUserB));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(a_, dir() / "speech-a.wav", false, kRecoveryGop));
  ASSERT_NO_FATAL_FAILURE(publishMicAndCamera(b_, dir() / "speech-b.wav", false, kRecoveryGop));
  ASSERT_TRUE(waitFor([&] {
    return a_.callback->count("onFirstRemoteVideoFrame") > 0 && b_.callback->count("onFirstRemoteVideoFrame") > 0;
  })) << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
      << ::testing::PrintToString(b_.callback->descriptions());

  // The signalling link of B dropped: B reconnects, and the pictures keep
  // coming both ways (B's publications are made again on recovery, which A
  // subscribes as they are announced).
  const std::shared_ptr<NumberedFrameSink> cameraOfAAtB = b_.subscriptionOf(kUserA, "video").sink;
  ASSERT_TRUE(cameraOfAAtB);
  const size_t seenAtB = cameraOfAAtB->pictures().size();
  room().call("POST", "drop", {{"roomId", roomId_}, {"userId", kUserB}});
  ASSERT_TRUE(waitFor([&] { return b_.callback->count("onConnectionRecovery") > 0; }))
      << ::testing::PrintToString(b_.callback->descriptions());
  EXPECT_EQ(b_.callback->count("onConnectionLost"), 1u);
  EXPECT_GE(b_.callback->count("onConnectionRetry"), 1u);
  FollowingSink cameraOfBAtA(a_, kUserB, "video");
  EXPECT_TRUE(waitFor([&] {
    return cameraOfBAtA.poll() >= 2 * kFps && cameraOfAAtB->pictures().size() >= seenAtB + 2 * kFps;
  })) << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
      << ::testing::PrintToString(b_.callback->descriptions());
  EXPECT_EQ(b_.callback->count("onMediaConnectionLost"), 0u);
  std::printf("[ figures  ] signalling drop of B: %zu retries; since then %zu pictures of A's camera at B, and B's "
              "camera at A again (%zu pictures)\n",
              b_.callback->count("onConnectionRetry"), cameraOfAAtB->pictures().size() - seenAtB, cameraOfBAtA.poll());

  // Every media path of B cut: its publications' and its subscriptions'.
  std::vector<json> cut;
  {
    const json feeds = room().call("GET", "media/feeds");
    for (const json& feed : feeds.at("feeds"))
      if (text(feed, "userId") == kUserB) cut.push_back({{"streamId", text(feed, "streamId")}});
    const json subscriptions = room().call("GET", "media/subscriptions");
    for (const json& subscription : subscriptions.at("subscriptions"))
      if (text(subscription, "userId") == kUserB)
        cut.push_back({{"subscriptionId", text(subscription, "subscriptionId")}});
  }
  ASSERT_EQ(cut.size(), 4u);
  // The streams A subscribed last: B's first ones were republished after the drop.
  const std::string micOfB = a_.subscriptionOf(kUserB, "audio").streamId;
  const std::string cameraOfB = a_.subscriptionOf(kUserB, "video").streamId;
  for (const json& which : cut) {
    const json block = room().call("POST", "media/block", which);
    ASSERT_TRUE(block.contains("table")) << block.dump();
  }
  // The cut lasts until each of B's four streams has noticed it: a path back
  // before a publication's own ICE timeout lets it go on unrepublished.
  const auto cutAt = std::chrono::steady_clock::now();
  const auto secondsSinceCut = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - cutAt).count();
  };
  const bool firstLost = waitFor([&] { return b_.callback->count("onMediaConnectionLost") > 0; }, janus::kLostBound);
  const double firstLostAfterS = secondsSinceCut();
  const bool allLost = firstLost && waitFor([&] { return b_.callback->count("onMediaConnectionLost") >= cut.size(); },
                                            janus::kLostBound);
  const double allLostAfterS = secondsSinceCut();
  for (const json& which : cut) room().call("POST", "media/unblock", which);
  ASSERT_TRUE(allLost) << ::testing::PrintToString(b_.callback->descriptions());
  std::printf("[ figures  ] media loss reported by B %.1f s after its paths were cut, by all four streams after %.1f s\n",
              firstLostAfterS, allLostAfterS);

  // B republishes: A is told of B's streams going and coming, and subscribes the new ones.
  ASSERT_TRUE(waitFor([&] {
    const Side::Subscribed mic = a_.subscriptionOf(kUserB, "audio");
    const Side::Subscribed camera = a_.subscriptionOf(kUserB, "video");
    return mic.made() && camera.made() && mic.streamId != micOfB && camera.streamId != cameraOfB &&
           b_.callback->count("onMediaConnectionRecovery") > 0;
  }, janus::kLostBound)) << ::testing::PrintToString(a_.callback->descriptions()) << "\n"
                         << ::testing::PrintToString(b_.callback->descriptions());
  EXPECT_GE(b_.callback->count("onMediaConnectionRetry"), 1u);
  std::set<std::string> removed;
  for (const RecordedCall& call : a_.callback->calls("onRemoteStreamUnavailable"))
    if (call.texts.front() == kUserB) removed.insert(call.texts.back());
  EXPECT_TRUE(removed.count(micOfB) && removed.count(cameraOfB)) << ::testing::PrintToString(removed);

  // Media both ways again, over the last seconds.
  FollowingSink atA(a_, kUserB, "video");
  FollowingSink atB(b_, kUserA, "video");
  ASSERT_TRUE(waitFor([&] { return atA.poll() >= 3 * kFps && atB.poll() >= 3 * kFps; }, janus::kLostBound))
      << atA.poll() << " pictures at A, " << atB.poll() << " at B, from " << atB.sources() << " sources; the first sink at B has "
      << cameraOfAAtB->pictures().size() << " (" << seenAtB << " before the drop)\n"
      << ::testing::PrintToString(b_.callback->descriptions()) << "\n"
      << room().call("GET", "media/subscriptions").dump();
  std::printf("[ figures  ] sources followed after the outage: %d at A, %d at B\n", atA.sources(), atB.sources());
  // The last three seconds of each.
  for (auto [what, following] : {std::pair{"B's camera at A after the outage", &atA},
                                 std::pair{"A's camera at B after the outage", &atB}}) {
    const size_t pictures = following->sink()->pictures().size();
    expectCamera(what, *following->sink(), kWidth, kHeight, kMinCameraPsnr, pictures - 3 * kFps);
  }
  EXPECT_GE(correlationHeardBy(a_, b_, speechOfB_), kMinCorrelation);
  EXPECT_GE(correlationHeardBy(b_, a_, speechOfA_), kMinCorrelation);
}

}  // namespace
}  // namespace mervo::testing::meeting
