// The audio publisher end to end: the room harness publishes espeak-ng speech
// from a WAV file through the reference RTC signalling service into Janus's
// videoroom, over ICE and DTLS-SRTP, and an independent GStreamer webrtcbin
// subscriber of the Janus feed has to hear it. Janus runs in a network
// namespace of its own; a loss of path is an nftables table in there.
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/wav_file_audio_consumer.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/audio_match.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/packet_capture.h"
#include "tests/support/program.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mervo::testing {
namespace {

using nlohmann::json;
using testsupport::CorrelationPeak;
using testsupport::GstFeedSubscriber;
using testsupport::MonoAudio;
using testsupport::PacketCapture;
using testsupport::ReferenceServer;
using Clock = std::chrono::system_clock;

constexpr const char* kService = "rtc_signalling_service.py";
constexpr const char* kNoNetnsMarker = "no private network namespace";
constexpr const char* kMicSpeech =
    "The quick brown fox jumps over the lazy dog. Seven silver swans swam south in the summer sun. A tall ship "
    "sailed past the harbour lights at the break of dawn, and the bells rang out across the bay.";
constexpr const char* kScreenSpeech =
    "Bright red kites drift over the green hills while the children run below them, laughing in the wind. "
    "Count with me now: one, two, three, four, five, six, seven, eight, nine and ten.";
constexpr const char* kSpeechSeconds = "10";
constexpr int kRate = 48000;
constexpr int kWindowMs = 3000;
constexpr int kLagSearchMs = 300;
constexpr double kMinCorrelation = 0.7;
// The engine's screen-audio processing always runs the classic echo
// canceller, which costs waveform likeness (0.64 to 0.70 measured, against
// 0.95 with it off); the other publication's speech stays far below.
constexpr double kMinScreenAudioCorrelation = 0.6;
constexpr double kMaxOtherSpeechCorrelation = 0.35;
// Enough decoded audio for a window, beyond the subscriber's first moments.
constexpr int kListenMs = kWindowMs + 1500;
constexpr double kMutedDbfs = -50.0;
constexpr int kMuteWithinMs = 1000;
constexpr int kMutedHoldMs = 2500;
constexpr int kUnmutedSettleMs = 500;
constexpr int kOpusPayloadType = 111;
// What a room asks of the encoder: Opus at the rate the engine also
// receives at.
constexpr int kOpusKind = 0;
constexpr int kOpusBitrate = 32000;
// A second of the 10 ms Opus packets.
constexpr size_t kSrtpPacketsAtLeast = 100;
// Bounds against a hang; nothing here is a measured duration.
constexpr auto kSafetyBound = std::chrono::seconds(20);
// The ICE heartbeat's silence ends in a time-out well within this.
constexpr auto kLostBound = std::chrono::seconds(35);
constexpr auto kPoll = std::chrono::milliseconds(50);

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch()).count();
}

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

std::string skipReason() {
  if (!testsupport::programOnPath("janus") && ::access("/usr/bin/janus", X_OK) != 0)
    return "janus is not installed (Debian package janus)";
  if (::geteuid() != 0) return "network namespaces need root";
  if (!testsupport::programOnPath("nft") && ::access("/usr/sbin/nft", X_OK) != 0)
    return "nft is not installed (Debian package nftables)";
  if (!testsupport::programOnPath("gst-inspect-1.0")) return "gst-inspect-1.0 is not installed";
  int code = -1;
  testsupport::programOutput({"gst-inspect-1.0", "webrtcbin"}, &code);
  if (code != 0) return "GStreamer's webrtcbin is missing (gstreamer1.0-plugins-bad)";
  return {};
}

const char* firstFrameReport(AudioSourceType type) {
  return type == AudioSourceType::kScreen ? "onSendFirstLocalScreenAudioFrame" : "onSendFirstLocalAudioFrame";
}

int64_t connectedKind(AudioSourceType type) { return type == AudioSourceType::kScreen ? 2 : 0; }

const char* sourceName(AudioSourceType type) { return type == AudioSourceType::kScreen ? "screen" : "mic"; }

// One publication of looped speech, and where its source stood when.
struct SpeechPublication {
  AudioSourceType type = AudioSourceType::kMic;
  const MonoAudio* source = nullptr;
  std::shared_ptr<WavFileAudioConsumer> consumer;
  int64_t startedUnixMs = 0;
  int64_t publishId = 0;
};

// The Janus room service with its namespace, and the speech, for the whole suite.
class AudioPublisherJanusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_ = new std::string(skipReason());
    problem_ = new std::string;
    if (!skip_->empty()) return;
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("corandel-audio-publisher-janus-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    for (const char* tool : {"espeak-ng", "sox", "tshark"}) {
      if (!testsupport::programOnPath(tool)) {
        *problem_ = std::string(tool) + " is not installed (tools/install-deps.sh)";
        return;
      }
    }
    micSpeech_ = new MonoAudio;
    screenSpeech_ = new MonoAudio;
    if (!makeSpeech(kMicSpeech, "mic", micSpeech_) || !makeSpeech(kScreenSpeech, "screen", screenSpeech_)) return;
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
    delete micSpeech_;
    micSpeech_ = nullptr;
    delete screenSpeech_;
    screenSpeech_ = nullptr;
    delete skip_;
    skip_ = nullptr;
    delete problem_;
    problem_ = nullptr;
  }

  // espeak-ng's speech, resampled by sox to 48 kHz stereo, exactly ten seconds.
  static bool makeSpeech(const char* words, const std::string& name, MonoAudio* mono) {
    const std::filesystem::path raw = *dir_ / (name + "-raw.wav");
    const std::filesystem::path log = *dir_ / "tools.log";
    if (testsupport::runProgram({"espeak-ng", "-w", raw.string(), words}, log) != 0 ||
        testsupport::runProgram({"sox", raw.string(), "-r", "48000", "-c", "2", "-b", "16", speechFile(name).string(),
                                 "pad", "0", kSpeechSeconds, "trim", "0", kSpeechSeconds},
                                log) != 0) {
      *problem_ = "espeak-ng or sox failed: " + testsupport::readFileBytes(log);
      return false;
    }
    *mono = testsupport::readMonoWav(speechFile(name));
    if (mono->sampleRate != kRate || mono->samples.empty()) {
      *problem_ = "sox wrote no 48 kHz speech";
      return false;
    }
    return true;
  }
  static std::filesystem::path speechFile(const std::string& name) { return *dir_ / (name + "-speech.wav"); }

  void SetUp() override {
    if (!skip_->empty()) GTEST_SKIP() << *skip_;
    ASSERT_TRUE(problem_->empty()) << *problem_;
    service_->reset();
    health_ = service_->call("GET", "media/health");
  }

  // The whole run's log holds no ICE password of any offer or answer.
  void TearDown() override {
    if (service_ == nullptr) return;
    std::set<std::string> passwords;
    const std::regex password("a=ice-pwd:([^\\r\\n]+)");
    for (const json& entry : service_->call("GET", "media/answers")) {
      for (const char* key : {"offer", "answer", "janus_answer"}) {
        const std::string sdp = text(entry, key);
        for (std::sregex_iterator it(sdp.begin(), sdp.end(), password), end; it != end; ++it)
          passwords.insert((*it)[1].str());
      }
    }
    EXPECT_GT(log_.count("a=ice-pwd:***"), 0u) << "the offers and answers were not logged masked";
    for (const std::string& secret : passwords) {
      const std::vector<std::string> lines = log_.matching(secret);
      EXPECT_TRUE(lines.empty()) << "an ICE password reached the log: " << lines.front();
    }
    std::printf("[ figures  ] %zu ICE passwords of offers and answers, none in %zu log lines\n", passwords.size(),
                log_.count(""));
  }

  RoomHarnessOptions options(const std::string& roomId, MediaTransportMode policy) const {
    RoomHarnessOptions o;
    o.roomId = roomId;
    o.userId = "alice";
    o.server = service_;
    o.mediaSecurity = true;
    o.secureType = kSecureTypeOpenssl;
    o.transportPolicy = policy;
    return o;
  }

  // Speech looped from the start, published with audio processing off.
  static SpeechPublication publishSpeech(RoomHarness& harness, AudioSourceType type) {
    SpeechPublication speech;
    speech.type = type;
    speech.source = type == AudioSourceType::kScreen ? screenSpeech_ : micSpeech_;
    std::string error;
    speech.consumer = WavFileAudioConsumer::open(speechFile(sourceName(type)).string(),
                                                 WavFileAudioConsumer::Playback::kLoop, &error);
    EXPECT_TRUE(speech.consumer) << error;
    if (!speech.consumer) return speech;
    speech.consumer->start();
    speech.startedUnixMs = nowMs();
    AudioPublisherConfig config = harness.audioPublisherConfig(speech.consumer, type);
    config.encodeParam = {kOpusKind, kOpusBitrate, ""};
    config.audioProcessing = AudioProcessConfig{};
    speech.publishId = harness.publishAudio(config);
    EXPECT_NE(speech.publishId, 0);
    return speech;
  }

  // The worker thread of the harness's report pool.
  static std::thread::id callbackWorker(const RoomHarness& harness) {
    std::promise<std::thread::id> worker;
    harness.callbackPool()->run([&] { worker.set_value(std::this_thread::get_id()); });
    return worker.get_future().get();
  }

  // onPublish OK, then the first connection of the right kind, then the
  // first packet sent, each on the report pool's worker.
  static void expectStartReports(const RoomHarness& harness, const SpeechPublication& speech,
                                 std::thread::id worker) {
    SCOPED_TRACE(sourceName(speech.type));
    const RecordingRoomCallback& callback = *harness.callback();
    const auto isPublish = [&](const RecordedCall& call) {
      return call.operation == "onPublish" && call.numbers == std::vector<int64_t>{speech.publishId};
    };
    const auto isConnected = [&](const RecordedCall& call) {
      return call.operation == "onPubMediaFirstConnected" &&
             call.numbers == std::vector<int64_t>{connectedKind(speech.type)};
    };
    const auto isFirstFrame = [&](const RecordedCall& call) { return call.operation == firstFrameReport(speech.type); };
    std::vector<RecordedCall> calls;
    const auto seen = [&](const std::function<bool(const RecordedCall&)>& match) {
      return std::any_of(calls.begin(), calls.end(), match);
    };
    ASSERT_TRUE(waitFor([&] {
      calls = callback.calls();
      return seen(isPublish) && seen(isConnected) && seen(isFirstFrame);
    })) << ::testing::PrintToString(callback.descriptions());
    std::vector<std::string> order;
    for (const RecordedCall& call : calls) {
      if (!isPublish(call) && !isConnected(call) && !isFirstFrame(call)) continue;
      order.push_back(call.describe());
      EXPECT_EQ(call.thread, worker) << call << " ran on " << call.threadName;
      if (call.status) {
        EXPECT_TRUE(call.status->ok()) << call;
      }
    }
    const std::vector<std::string> expected = {
        "onPublish(OK, " + std::to_string(speech.publishId) + ")",
        "onPubMediaFirstConnected(" + std::to_string(connectedKind(speech.type)) + ")",
        std::string(firstFrameReport(speech.type)) + "()"};
    EXPECT_EQ(order, expected);
  }

  // Stream ids of the "publish" requests of one source, in order.
  std::vector<std::string> publishedStreams(AudioSourceType type) const {
    std::vector<std::string> ids;
    for (const json& m : service_->call("GET", "messages")) {
      if (m.value("kind", "") != "request" || m.value("method", "") != "publish") continue;
      const json params = m.at("json").value("params", json::object());
      if (params.value("/media/audio/source"_json_pointer, "") == sourceName(type))
        ids.push_back(text(params, "streamId"));
    }
    return ids;
  }

  std::vector<json> requestParams(const std::string& method) const {
    std::vector<json> found;
    for (const json& m : service_->call("GET", "messages"))
      if (m.value("kind", "") == "request" && m.value("method", "") == method)
        found.push_back(m.at("json").value("params", json::object()));
    return found;
  }

  std::string waitForStream(AudioSourceType type, size_t count = 1) const {
    std::vector<std::string> ids;
    waitFor([&] { return (ids = publishedStreams(type)).size() >= count; });
    return ids.size() >= count ? ids[count - 1] : "";
  }

  json feedOf(const std::string& streamId) const {
    const json feeds = service_->call("GET", "media/feeds");
    for (const json& feed : feeds.at("feeds"))
      if (text(feed, "streamId") == streamId) return feed;
    return nullptr;
  }

  json waitForFeed(const std::string& streamId) const {
    json feed;
    waitFor([&] { return !(feed = feedOf(streamId)).is_null(); });
    return feed;
  }

  // Janus's own view: the handle's ICE and DTLS up.
  void expectJanusHandleUp(const std::string& streamId) const {
    json handle;
    const bool up = waitFor([&] {
      for (const json& h : service_->call("GET", "media/handles"))
        if (text(h, "streamId") == streamId) handle = h;
      const std::string ice = text(handle, "ice_state");
      return (ice == "connected" || ice == "ready") && text(handle, "dtls_state") == "connected";
    });
    EXPECT_TRUE(up) << "janus handle of " << streamId << ": " << handle.dump();
    if (up) {
      std::printf("[ figures  ] janus handle of %s: ice %s, dtls %s as %s\n", streamId.c_str(),
                  text(handle, "ice_state").c_str(), text(handle, "dtls_state").c_str(),
                  text(handle, "dtls_role").c_str());
    }
  }

  std::unique_ptr<GstFeedSubscriber> listenTo(const json& feed, const std::string& name) const {
    GstFeedSubscriber::Feed target;
    target.janusHttpUrl = service_->call("GET", "media/feeds").at("janus").at("http_url").get<std::string>();
    target.room = feed.at("room").get<int64_t>();
    target.feed = feed.at("feed").get<int64_t>();
    std::string why;
    auto subscriber = GstFeedSubscriber::start(target, *dir_, name, &why);
    EXPECT_TRUE(subscriber) << why;
    return subscriber;
  }

  // The correlation of the last window heard against a source started at
  // `startedUnixMs`, around where the arrival times put it.
  static CorrelationPeak lastWindowMatch(const GstFeedSubscriber& subscriber, const MonoAudio& source,
                                         int64_t startedUnixMs) {
    const MonoAudio heard = subscriber.heard();
    const std::vector<GstFeedSubscriber::Arrival> arrivals = subscriber.arrivals();
    const size_t length = static_cast<size_t>(kWindowMs) * kRate / 1000;
    if (arrivals.empty() || heard.sampleRate != kRate) return {};
    const size_t end = std::min(heard.samples.size(), static_cast<size_t>(arrivals.back().samples));
    if (end < length) return {};
    testsupport::CorrelationWindow window;
    window.heardStart = end - length;
    window.length = length;
    window.lagSearchMs = kLagSearchMs;
    const int64_t heardAt = testsupport::heardAtUnixMs(arrivals, static_cast<int64_t>(window.heardStart));
    window.sourceOffset = (heardAt - startedUnixMs) * kRate / 1000;
    return testsupport::correlateWithLoopedSource(source.samples, heard.samples, kRate, window);
  }

  // Waits for kListenMs more of decoded audio; the match of its last window
  // with the publication's source, printed with the delay it implies.
  static CorrelationPeak listen(const GstFeedSubscriber& subscriber, const SpeechPublication& speech,
                                const std::string& what) {
    const int64_t wanted = std::max<int64_t>(subscriber.samples(), 0) + static_cast<int64_t>(kListenMs) * kRate / 1000;
    EXPECT_TRUE(subscriber.waitForSamples(wanted, kSafetyBound)) << what << ": " << subscriber.log();
    const CorrelationPeak peak = lastWindowMatch(subscriber, *speech.source, speech.startedUnixMs);
    std::printf("[ figures  ] %s: correlation %.3f over the last %d ms heard, %d ms after the consumer\n", what.c_str(),
                peak.correlation, kWindowMs, -peak.lagMs);
    return peak;
  }

  static double minCorrelation(AudioSourceType type) {
    return type == AudioSourceType::kScreen ? kMinScreenAudioCorrelation : kMinCorrelation;
  }

  static void expectHeard(const GstFeedSubscriber& subscriber, const SpeechPublication& speech,
                          const std::string& what) {
    EXPECT_GE(listen(subscriber, speech, what).correlation, minCorrelation(speech.type)) << what;
  }

  static ReferenceServer* service_;
  static std::string* skip_;
  static std::string* problem_;
  static std::filesystem::path* dir_;
  static MonoAudio* micSpeech_;
  static MonoAudio* screenSpeech_;
  // Outlives every thread of the test, which the harness joins.
  net::loop_test::LogCapture log_{kLogInfo};
  json health_;
};

ReferenceServer* AudioPublisherJanusTest::service_ = nullptr;
std::string* AudioPublisherJanusTest::skip_ = nullptr;
std::string* AudioPublisherJanusTest::problem_ = nullptr;
std::filesystem::path* AudioPublisherJanusTest::dir_ = nullptr;
MonoAudio* AudioPublisherJanusTest::micSpeech_ = nullptr;
MonoAudio* AudioPublisherJanusTest::screenSpeech_ = nullptr;

struct PathCase {
  const char* name;
  MediaTransportMode policy;
  bool withScreenAudio;
  bool capture;  // tshark on the namespace's veth
};

void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

class AudioPublisherJanusPathTest : public AudioPublisherJanusTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AudioPublisherJanusPathTest, SpeechIsHeardByAnIndependentSubscriber) {
  const PathCase& row = GetParam();
  const json netns = health_.at("netns");
  std::unique_ptr<PacketCapture> capture;
  if (row.capture) {
    std::string why;
    capture = PacketCapture::start(netns.at("host_veth").get<std::string>(),
                                   "host " + netns.at("janus_address").get<std::string>(), &why);
    ASSERT_TRUE(capture) << why;
  }

  RoomHarness harness(options(std::string("room-") + row.name, row.policy));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::thread::id worker = callbackWorker(harness);
  std::vector<SpeechPublication> speeches = {publishSpeech(harness, AudioSourceType::kMic)};
  if (row.withScreenAudio) speeches.push_back(publishSpeech(harness, AudioSourceType::kScreen));

  std::vector<std::unique_ptr<GstFeedSubscriber>> subscribers;
  std::vector<int> relayPorts;
  for (const SpeechPublication& speech : speeches) {
    ASSERT_NE(speech.publishId, 0);
    expectStartReports(harness, speech, worker);
    const std::string streamId = waitForStream(speech.type);
    ASSERT_FALSE(streamId.empty()) << "no publish of " << sourceName(speech.type);
    const json feed = waitForFeed(streamId);
    ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << streamId;
    relayPorts.push_back(feed.at("relay").at("port").get<int>());
    expectJanusHandleUp(streamId);
    subscribers.push_back(listenTo(feed, std::string(row.name) + "-" + sourceName(speech.type)));
    ASSERT_TRUE(subscribers.back());
  }
  for (size_t i = 0; i < speeches.size(); ++i) {
    const std::string what = std::string(row.name) + " " + sourceName(speeches[i].type);
    expectHeard(*subscribers[i], speeches[i], what);
    // Each feed carries its own publication's speech, not the other's.
    if (speeches.size() == 2) {
      const SpeechPublication& other = speeches[1 - i];
      const CorrelationPeak crossed = lastWindowMatch(*subscribers[i], *other.source, other.startedUnixMs);
      std::printf("[ figures  ] %s against the %s speech: correlation %.3f\n", what.c_str(), sourceName(other.type),
                  crossed.correlation);
      EXPECT_LT(crossed.correlation, kMaxOtherSpeechCorrelation) << what;
    }
  }

  if (capture) {
    // Only the publications' paths: the relay ports; the subscribers cross the veth too.
    std::vector<std::string> asRtp;
    std::string ours;
    for (int port : relayPorts) {
      asRtp.insert(asRtp.end(), {"-d", "udp.port==" + std::to_string(port) + ",rtp"});
      ours += (ours.empty() ? "(" : " || ") + std::string("udp.port == ") + std::to_string(port);
    }
    ours += ")";
    const auto reading = [&](const std::string& filter) {
      std::vector<std::string> arguments = asRtp;
      arguments.insert(arguments.end(), {"-Y", ours + " && " + filter});
      return arguments;
    };
    const size_t protectedPackets =
        capture
            ->readAtLeast(kSrtpPacketsAtLeast * speeches.size(),
                          reading("srtp.enc_payload && rtp.p_type == " + std::to_string(kOpusPayloadType)))
            .size();
    capture->stop();
    const size_t stun = capture->read({"-Y", ours + " && stun"}).size();
    const size_t dtls = capture->read({"-Y", ours + " && dtls"}).size();
    const size_t plain = capture->read(reading("rtp.payload")).size();
    std::printf("[ figures  ] on the veth: %zu STUN, %zu DTLS, %zu SRTP Opus packets, %zu clear RTP\n", stun, dtls,
                protectedPackets, plain);
    EXPECT_GT(stun, 0u) << "no STUN on the wire";
    EXPECT_GT(dtls, 0u) << "no DTLS on the wire";
    EXPECT_GE(protectedPackets, kSrtpPacketsAtLeast * speeches.size()) << "the speech did not cross as SRTP";
    EXPECT_EQ(plain, 0u) << "clear RTP on the wire";
  }

  for (auto& subscriber : subscribers) EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  EXPECT_TRUE(harness.shutdown()) << harness.error();
}

INSTANTIATE_TEST_SUITE_P(Transports, AudioPublisherJanusPathTest,
                         ::testing::Values(PathCase{"Udp", udp_only, true, true},
                                           PathCase{"IceTcp", tcp_only, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioPublisherJanusTest, ACutPathIsLostRetriedAndRecoveredUnderAFreshStream) {
  RoomHarness harness(options("room-loss", udp_tcp));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::thread::id worker = callbackWorker(harness);
  const SpeechPublication speech = publishSpeech(harness, AudioSourceType::kMic);
  ASSERT_NE(speech.publishId, 0);
  expectStartReports(harness, speech, worker);
  const std::string oldStream = waitForStream(AudioSourceType::kMic);
  ASSERT_FALSE(waitForFeed(oldStream).is_null());
  expectJanusHandleUp(oldStream);
  const RecordingRoomCallback& callback = *harness.callback();
  const auto count = [&](const char* operation) { return callback.count(operation); };

  // Both directions of the relay port dropped inside Janus's namespace,
  // until the publication reports the loss.
  const json block = service_->call("POST", "media/block", {{"streamId", oldStream}});
  ASSERT_TRUE(block.contains("table")) << block.dump();
  const auto cutAt = std::chrono::steady_clock::now();
  const bool lost = waitFor([&] { return count("onMediaConnectionRetry") > 0; }, kLostBound);
  const double lostAfterS = std::chrono::duration<double>(std::chrono::steady_clock::now() - cutAt).count();
  const json unblock = service_->call("POST", "media/unblock", {{"streamId", oldStream}});
  const auto restoredAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(unblock.value("removed", false)) << unblock.dump();
  ASSERT_TRUE(lost) << ::testing::PrintToString(callback.descriptions());
  std::printf("[ figures  ] media loss reported %.1f s after the path was cut\n", lostAfterS);

  // Signalling publishes anew: the old stream unpublished, a fresh one published.
  const std::string newStream = waitForStream(AudioSourceType::kMic, 2);
  ASSERT_FALSE(newStream.empty()) << "no second publish";
  EXPECT_NE(newStream, oldStream);
  EXPECT_TRUE(waitFor([&] {
    for (const json& params : requestParams("unpublish"))
      if (text(params, "id") == oldStream) return true;
    return false;
  })) << "the old stream was not unpublished";

  ASSERT_TRUE(waitFor([&] { return count("onMediaConnectionRecovery") == 1; }))
      << ::testing::PrintToString(callback.descriptions());
  std::printf("[ figures  ] recovery reported %.1f s after the path was restored\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - restoredAt).count());
  ASSERT_TRUE(waitFor([&] { return count("onPubMediaFirstConnected") == 2; }))
      << ::testing::PrintToString(callback.descriptions());
  std::vector<std::string> connection;
  for (const RecordedCall& call : callback.calls()) {
    if (call.operation.rfind("onMediaConnection", 0) == 0 || call.operation == "onPubMediaFirstConnected") {
      connection.push_back(call.describe());
      EXPECT_EQ(call.thread, worker) << call;
    }
  }
  // One loss: lost and retry once each, then the recovery and the new first connection.
  EXPECT_EQ(connection, (std::vector<std::string>{"onPubMediaFirstConnected(0)", "onMediaConnectionLost()",
                                                  "onMediaConnectionRetry()", "onMediaConnectionRecovery()",
                                                  "onPubMediaFirstConnected(0)"}));

  const json feed = waitForFeed(newStream);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << newStream;
  expectJanusHandleUp(newStream);
  const auto subscriber = listenTo(feed, "after-recovery");
  ASSERT_TRUE(subscriber);
  expectHeard(*subscriber, speech, "after the recovery");
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  EXPECT_TRUE(harness.shutdown()) << harness.error();
}

TEST_F(AudioPublisherJanusTest, MuteSilencesTheFeedWithinASecondAndUnmuteBringsTheSpeechBack) {
  RoomHarness harness(options("room-mute", udp_tcp));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::thread::id worker = callbackWorker(harness);
  const SpeechPublication speech = publishSpeech(harness, AudioSourceType::kMic);
  ASSERT_NE(speech.publishId, 0);
  expectStartReports(harness, speech, worker);
  const std::string streamId = waitForStream(AudioSourceType::kMic);
  const json feed = waitForFeed(streamId);
  ASSERT_FALSE(feed.is_null());
  const auto subscriber = listenTo(feed, "mute");
  ASSERT_TRUE(subscriber);
  expectHeard(*subscriber, speech, "before the mute");

  const auto commands = [&](const char* type) {
    size_t n = 0;
    for (const json& params : requestParams("controlCommand"))
      n += text(params, "type") == type && text(params, "streamId") == streamId && text(params, "member") == "alice";
    return n;
  };
  const int64_t mutedAt = nowMs();
  ASSERT_TRUE(harness.onAudioPublication(speech.publishId, [](AudioPublisher& p) { p.mute(true); }));
  EXPECT_TRUE(waitFor([&] { return commands("mute") == 1; })) << "no controlCommand mute";
  std::this_thread::sleep_for(std::chrono::milliseconds(kMutedHoldMs));
  // Everything that arrived from a second after the mute on.
  {
    const MonoAudio heard = subscriber->heard();
    const auto arrivals = subscriber->arrivals();
    const auto [from, to] = testsupport::arrivedBetween(arrivals, mutedAt + kMuteWithinMs, nowMs());
    const double muted = testsupport::levelDbfs(heard.samples, from, std::min(to, heard.samples.size()));
    // The last buffer still above the bound, as a delay after the mute.
    int64_t lastLoudMs = -1;
    int64_t before = 0;
    for (const auto& arrival : arrivals) {
      if (arrival.unixMs >= mutedAt &&
          testsupport::levelDbfs(heard.samples, static_cast<size_t>(before), static_cast<size_t>(arrival.samples)) >=
              kMutedDbfs)
        lastLoudMs = arrival.unixMs - mutedAt;
      before = arrival.samples;
    }
    std::printf("[ figures  ] muted: %.1f dBFS over the %zu samples that arrived from %d ms on; last buffer above "
                "%.0f dBFS: %s\n",
                muted, to - from, kMuteWithinMs, kMutedDbfs,
                lastLoudMs < 0 ? "none after the mute" : (std::to_string(lastLoudMs) + " ms after the mute").c_str());
    EXPECT_LT(muted, kMutedDbfs);
    EXPECT_LT(lastLoudMs, kMuteWithinMs);
  }

  const int64_t unmutedAt = nowMs();
  ASSERT_TRUE(harness.onAudioPublication(speech.publishId, [](AudioPublisher& p) { p.mute(false); }));
  EXPECT_TRUE(waitFor([&] { return commands("unmute") == 1; })) << "no controlCommand unmute";
  std::this_thread::sleep_for(std::chrono::milliseconds(kUnmutedSettleMs));
  expectHeard(*subscriber, speech, "after the unmute");
  const auto [from, to] = testsupport::arrivedBetween(subscriber->arrivals(), unmutedAt + kUnmutedSettleMs, nowMs());
  std::printf("[ figures  ] unmuted: %.1f dBFS\n", testsupport::levelDbfs(subscriber->heard().samples, from, to));
  EXPECT_EQ(commands("mute"), 1u);
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  EXPECT_TRUE(harness.shutdown()) << harness.error();
}

}  // namespace
}  // namespace mervo::testing
