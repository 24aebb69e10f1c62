// The audio subscriber end to end: a publisher of espeak-ng speech (GStreamer
// webrtcbin, or a second room harness with the audio publisher) sends through
// the reference RTC signalling service into Janus's videoroom; the room
// harness subscribes the stream over ICE and DTLS-SRTP and a playout thread
// pulls the remote source in 10 ms blocks. What it pulled has to match the
// speech. Janus runs in a network namespace of its own; a loss of path is an
// nftables table in there.
#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/remote_audio_playout.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/speech_match.h"
#include "mervo/modules/core/testing/wav_file_audio_consumer.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/audio_match.h"
#include "tests/support/packet_capture.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace mervo::testing {
namespace {

using nlohmann::json;
using testsupport::BackgroundProgram;
using testsupport::CorrelationPeak;
using testsupport::MonoAudio;
using testsupport::PacketCapture;
using janus::kSafetyBound;
using janus::text;
constexpr const char* kParticipant = CORANDEL_SOURCE_DIR "/tools/servers/gst_participant.py";
constexpr const char* kSpeech =
    "The quick brown fox jumps over the lazy dog. Seven silver swans swam south in the summer sun. A tall ship "
    "sailed past the harbour lights at the break of dawn, and the bells rang out across the bay.";
constexpr const char* kSpeechSeconds = "10";
constexpr int kRate = 48000;
constexpr int kWindowMs = 3000;
constexpr int kLagSearchMs = 300;
constexpr int kSegmentMs = 1000;
constexpr double kMinCorrelation = 0.7;
// Enough pulled audio for a window beyond the receiver's first seconds, in
// which its jitter buffer still shortens the delay it built up at the start
// (measured: steps of 20 to 50 ms within the first 6 s, and longer when
// webrtcbin's Python-paced sends jitter, or a fresh subscription's packets
// come a while after its recovery is reported), which no single lag of a
// window can follow.
constexpr int kListenMs = kWindowMs + 12000;
// What the engine decodes the subscribed Opus into.
constexpr int kPlayoutChannels = 2;
constexpr int kOpusKind = 0;
constexpr int kOpusBitrate = 32000;
constexpr size_t kSrtpPacketsAtLeast = 100;
constexpr auto kPoll = std::chrono::milliseconds(2);

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds bound = kSafetyBound) {
  return janus::waitFor(done, bound, kPoll);
}

// The first block with a sample other than zero, or -1.
int64_t firstAudibleBlockMs(const RemoteAudioPlayout& playout) {
  const std::vector<int16_t> samples = playout.samples();
  for (const RemoteAudioPlayout::Block& block : playout.blocks()) {
    const size_t end = std::min(samples.size(), block.firstSample + kRate / 100);
    for (size_t i = block.firstSample; i < end; ++i)
      if (samples[i] != 0) return block.pulledUnixMs;
  }
  return -1;
}

// The match of the last window pulled against a looped source whose sample
// 0 left at `startedUnixMs`, around where the pull times put it: the mean of
// its one-second segments, each at its own best lag (the jitter buffer may
// move the delay by a frame under load); the lag is the last segment's.
CorrelationPeak lastWindowMatch(const RemoteAudioPlayout& playout, const MonoAudio& source, int64_t startedUnixMs) {
  const speech_match::SegmentedMatch match =
      speech_match::lastWindowMatch(playout, source, startedUnixMs, kWindowMs, kSegmentMs, kLagSearchMs);
  if (match.segments.empty()) return {};
  CorrelationPeak peak = match.segments.back();
  peak.correlation = match.mean;
  return peak;
}

// Pulls kListenMs more and matches the last window, printed.
CorrelationPeak listen(const RemoteAudioPlayout& playout, const MonoAudio& source, int64_t startedUnixMs,
                       const std::string& what, int listenMs = kListenMs) {
  const size_t wanted = playout.sampleCount() + static_cast<size_t>(listenMs) * kRate / 1000;
  EXPECT_TRUE(waitFor([&] { return playout.sampleCount() >= wanted; }, std::chrono::milliseconds(listenMs) + kSafetyBound))
      << what;
  const CorrelationPeak peak = lastWindowMatch(playout, source, startedUnixMs);
  std::printf("[ figures  ] %s: correlation %.3f over the last %d ms pulled, %d ms after the source\n", what.c_str(),
              peak.correlation, kWindowMs, -peak.lagMs);
  return peak;
}

class AudioSubscriberJanusTest : public janus::JanusTest {
 protected:
  static void SetUpTestSuite() {
    room_ = new janus::JanusRoomService("audio-subscriber-janus", {.nft = true, .tools = {"espeak-ng", "sox", "tshark"}});
    if (!room_->usable()) return;
    speech_ = new MonoAudio;
    if (!makeSpeech()) return;
    room_->start();
  }

  static void TearDownTestSuite() {
    JanusTest::TearDownTestSuite();
    delete speech_;
    speech_ = nullptr;
  }

  // espeak-ng's speech, resampled by sox to 48 kHz stereo, exactly ten seconds.
  static bool makeSpeech() {
    room_->setProblem(janus::makeSpeechWav(kSpeech, speechFile(), kSpeechSeconds, speech_));
    return room_->usable();
  }
  static std::filesystem::path speechFile() { return dir() / "speech.wav"; }

  void SetUp() override {
    JanusTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // webrtcbin's WebSocket client writes headers of its own.
    room().call("POST", "lenient", {{"upgrade", true}});
    health_ = room().call("GET", "media/health");
  }

  static RoomHarnessOptions options(const std::string& roomId, const std::string& userId) {
    return janus::roomOptions(service(), roomId, userId, udp_tcp);
  }

  // webrtcbin publishing the looped speech as `userId`.
  static std::unique_ptr<BackgroundProgram> gstPublisher(const std::string& roomId, const std::string& userId,
                                                         const std::string& streamId) {
    return room().gstPublisher(kParticipant, roomId, userId, streamId, {"--wav", speechFile().string()});
  }
  static int64_t statusNumber(const std::string& name, const char* key) {
    const json status = room().status(name);
    return status.is_object() && status.value(key, json()).is_number() ? status[key].get<int64_t>() : -1;
  }

  bool publisherReady(const std::string& streamId) const {
    return waitFor([&] { return room().feedExists(streamId) && statusNumber(streamId, "source_started_unix_ms") > 0; });
  }
  std::string publisherState(const std::string& streamId) const {
    return testsupport::readFileBytes(room().statusFile(streamId)) + "\n" + room().call("GET", "media/feeds").dump() +
           "\n" + room().logOf(streamId);
  }

  struct SdkSpeech {
    std::shared_ptr<WavFileAudioConsumer> consumer;
    int64_t startedUnixMs = 0;
    int64_t publishId = 0;
  };
  // The looped speech published by the audio publisher, processing off.
  static SdkSpeech publishSpeech(RoomHarness& speaker) {
    SdkSpeech speech;
    std::string error;
    speech.consumer = WavFileAudioConsumer::open(speechFile().string(), WavFileAudioConsumer::Playback::kLoop, &error);
    EXPECT_TRUE(speech.consumer) << error;
    if (!speech.consumer) return speech;
    speech.consumer->start();
    speech.startedUnixMs = janus::nowUnixMs();
    // The record holds the signalling client, which the harness must own alone at its end.
    AudioPublisherConfig config = speaker.audioPublisherConfig(speech.consumer);
    config.encodeParam = {kOpusKind, kOpusBitrate, ""};
    config.audioProcessing = AudioProcessConfig{};
    speech.publishId = speaker.publishAudio(config);
    // Janus takes subscribers of a feed once its media is up.
    EXPECT_TRUE(waitFor([&] { return speaker.callback()->count("onPubMediaFirstConnected") > 0; }))
        << ::testing::PrintToString(speaker.callback()->descriptions());
    return speech;
  }
  // STUN, DTLS and SRTP on the subscription's relay port, and no clear RTP.
  void expectOnlySrtp(PacketCapture& capture) const {
    const std::vector<std::string> ids = subscriptionIds();
    ASSERT_FALSE(ids.empty());
    const json subscription = subscriptionOf(ids.back());
    ASSERT_FALSE(subscription.is_null());
    const std::string port = std::to_string(subscription.at("relay").at("port").get<int>());
    const std::string ours = "udp.port == " + port;
    const auto reading = [&](const std::string& filter) {
      return std::vector<std::string>{"-d", "udp.port==" + port + ",rtp", "-Y", ours + " && " + filter};
    };
    const size_t protectedPackets = capture.readAtLeast(kSrtpPacketsAtLeast, reading("srtp.enc_payload")).size();
    capture.stop();
    const size_t stun = capture.read({"-Y", ours + " && stun"}).size();
    const size_t dtls = capture.read({"-Y", ours + " && dtls"}).size();
    const size_t plain = capture.read(reading("rtp.payload")).size();
    std::printf("[ figures  ] subscription on the veth: %zu STUN, %zu DTLS, %zu SRTP, %zu clear RTP\n", stun, dtls,
                protectedPackets, plain);
    EXPECT_GT(stun, 0u);
    EXPECT_GT(dtls, 0u);
    EXPECT_GE(protectedPackets, kSrtpPacketsAtLeast);
    EXPECT_EQ(plain, 0u) << "clear RTP on the wire";
  }
  std::unique_ptr<PacketCapture> captureJanusPath() const {
    const json netns = health_.at("netns");
    std::string why;
    auto capture = PacketCapture::start(netns.at("host_veth").get<std::string>(),
                                        "host " + netns.at("janus_address").get<std::string>(), &why);
    EXPECT_TRUE(capture) << why;
    return capture;
  }

  // Distinct subscription ids of the "subscribe" requests, in order.
  std::vector<std::string> subscriptionIds() const {
    std::vector<std::string> ids;
    // A retried request carries the same id.
    for (const json& params : room().requestParams("subscribe")) {
      const std::string id = text(params, "subscriptionId");
      if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
    }
    return ids;
  }
  static json subscriptionOf(const std::string& subscriptionId) {
    const json listed = room().call("GET", "media/subscriptions");
    for (const json& entry : listed.at("subscriptions"))
      if (text(entry, "subscriptionId") == subscriptionId) return entry;
    return nullptr;
  }
  // onSubscribe OK, the encoder report, then one first-frame report that
  // came no earlier than the first audible block pulled.
  static void expectSubscribed(const RoomHarness& harness, const RemoteAudioPlayout& playout, int64_t subscribeId,
                               const std::string& remoteUser) {
    const RecordingRoomCallback& callback = *harness.callback();
    int64_t reportSeenMs = -1;
    ASSERT_TRUE(waitFor([&] {
      if (callback.count("onFirstRemoteAudioFrame") == 0) return false;
      reportSeenMs = janus::nowUnixMs();
      return true;
    })) << ::testing::PrintToString(callback.descriptions());
    int64_t audibleMs = -1;
    EXPECT_TRUE(waitFor([&] { return (audibleMs = firstAudibleBlockMs(playout)) >= 0; }));
    std::printf("[ figures  ] first audible block pulled %lld ms before the first-frame report was seen\n",
                static_cast<long long>(reportSeenMs - audibleMs));
    EXPECT_LE(audibleMs, reportSeenMs) << "the first-frame report came before any audio";
    std::vector<std::string> order;
    for (const RecordedCall& call : callback.calls()) {
      if (call.operation == "onSubscribe" || call.operation == "onRemoteUserAudioStreamEncoder" ||
          call.operation == "onFirstRemoteAudioFrame")
        order.push_back(call.describe());
    }
    const std::string id = std::to_string(subscribeId);
    EXPECT_EQ(order, (std::vector<std::string>{"onSubscribe(OK, " + id + ")",
                                               "onRemoteUserAudioStreamEncoder(\"" + remoteUser + "\", 0, 0)",
                                               "onFirstRemoteAudioFrame(" + id + ")"}));
  }

  inline static MonoAudio* speech_ = nullptr;
  json health_;
};

TEST_F(AudioSubscriberJanusTest, SpeechOfAnIndependentPublisherIsPulledAsPcmOverSrtpOnly) {
  const std::unique_ptr<PacketCapture> capture = captureJanusPath();
  ASSERT_TRUE(capture);

  RoomHarness harness(options("room-gst", "alice"));
  ASSERT_TRUE(harness.start()) << harness.error();
  const std::string streamId = "gst-speech";
  auto publisher = gstPublisher("room-gst", "bob", streamId);
  ASSERT_TRUE(publisher);
  ASSERT_TRUE(harness.waitForSignallingEvent("add:" + streamId)) << ::testing::PrintToString(harness.signallingEvents());
  ASSERT_TRUE(publisherReady(streamId)) << publisherState(streamId);

  RemoteAudioPlayout playout(makeRemoteSourceKey("alice", streamId), kRate, kPlayoutChannels);
  playout.start();
  const int64_t subscribeId = harness.subscribeAudio(harness.audioSubscriberConfig("bob", streamId));
  ASSERT_NE(subscribeId, 0);
  expectSubscribed(harness, playout, subscribeId, "bob");
  const CorrelationPeak peak =
      listen(playout, *speech_, statusNumber(streamId, "source_started_unix_ms"), "webrtcbin's speech");
  EXPECT_GE(peak.correlation, kMinCorrelation);

  expectOnlySrtp(*capture);

  playout.stop();
  EXPECT_EQ(harness.callback()->count("onFirstRemoteAudioFrame"), 1u);
  EXPECT_TRUE(harness.unsubscribeAudio(subscribeId));
  EXPECT_TRUE(harness.waitForSubscriptionsDestroyed());
  EXPECT_EQ(MediaRegistry::GetInstance().getRemoteAudioSource(makeRemoteSourceKey("alice", streamId)), nullptr);
  EXPECT_EQ(publisher->stop(), 0) << room().logOf(streamId);
  EXPECT_TRUE(harness.shutdown()) << harness.error();
}

TEST_F(AudioSubscriberJanusTest, SpeechOfAnotherSdkClientIsPulledAsPcmOverSrtpOnly) {
  const std::unique_ptr<PacketCapture> capture = captureJanusPath();
  ASSERT_TRUE(capture);
  RoomHarness listener(options("room-sdk", "alice"));
  ASSERT_TRUE(listener.start()) << listener.error();
  RoomHarness speaker(options("room-sdk", "bob"));
  ASSERT_TRUE(speaker.start()) << speaker.error();
  const SdkSpeech speech = publishSpeech(speaker);
  ASSERT_NE(speech.publishId, 0);
  const std::string streamId = room().waitForAddedStream(listener);
  ASSERT_FALSE(streamId.empty()) << ::testing::PrintToString(listener.signallingEvents());

  RemoteAudioPlayout playout(makeRemoteSourceKey("alice", streamId), kRate, kPlayoutChannels);
  playout.start();
  const int64_t subscribeId = listener.subscribeAudio(listener.audioSubscriberConfig("bob", streamId));
  ASSERT_NE(subscribeId, 0);
  expectSubscribed(listener, playout, subscribeId, "bob");
  EXPECT_GE(listen(playout, *speech_, speech.startedUnixMs, "the audio publisher's speech").correlation,
            kMinCorrelation);
  expectOnlySrtp(*capture);

  playout.stop();
  EXPECT_EQ(listener.callback()->count("onFirstRemoteAudioFrame"), 1u);
  EXPECT_TRUE(listener.unsubscribeAudio(subscribeId));
  EXPECT_TRUE(speaker.shutdown()) << speaker.error();
  EXPECT_TRUE(listener.shutdown()) << listener.error();
  speech.consumer->stop();
}

TEST_F(AudioSubscriberJanusTest, ACutPathIsLostRetriedAndRecoveredUnderAFreshSubscription) {
  RoomHarness harness(options("room-loss", "alice"));
  ASSERT_TRUE(harness.start()) << harness.error();
  RoomHarness speaker(options("room-loss", "bob"));
  ASSERT_TRUE(speaker.start()) << speaker.error();
  const SdkSpeech speech = publishSpeech(speaker);
  ASSERT_NE(speech.publishId, 0);
  const std::string streamId = room().waitForAddedStream(harness);
  ASSERT_FALSE(streamId.empty()) << ::testing::PrintToString(harness.signallingEvents());
  const int64_t startedMs = speech.startedUnixMs;

  RemoteAudioPlayout playout(makeRemoteSourceKey("alice", streamId), kRate, kPlayoutChannels);
  playout.start();
  const int64_t subscribeId = harness.subscribeAudio(harness.audioSubscriberConfig("bob", streamId));
  ASSERT_NE(subscribeId, 0);
  expectSubscribed(harness, playout, subscribeId, "bob");
  const RecordingRoomCallback& callback = *harness.callback();
  // The one answered.
  const std::vector<std::string> first = subscriptionIds();
  ASSERT_FALSE(first.empty());
  const std::string oldId = first.back();

  const janus::JanusRoomService::Cut cut = room().cutUntilRetry({{"subscriptionId", oldId}}, callback);
  ASSERT_TRUE(cut.lost);

  // Signalling subscribes anew: the old subscription ended, a fresh one made.
  std::vector<std::string> ids;
  ASSERT_TRUE(waitFor([&] { return (ids = subscriptionIds()).size() > first.size(); })) << "no fresh subscribe";
  EXPECT_NE(ids.back(), oldId);
  EXPECT_TRUE(room().waitForEnd("unsubscribe", oldId)) << "the old subscription was not unsubscribed";

  ASSERT_TRUE(waitFor([&] { return callback.count("onMediaConnectionRecovery") == 1; }))
      << ::testing::PrintToString(callback.descriptions());
  std::printf("[ figures  ] recovery reported %.1f s after the path was restored\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - cut.restoredAt).count());
  EXPECT_EQ(janus::connectionReports(callback, false),
            (std::vector<std::string>{"onMediaConnectionLost()", "onMediaConnectionRetry()",
                                      "onMediaConnectionRecovery()"}));
  EXPECT_GE(listen(playout, *speech_, startedMs, "after the recovery").correlation, kMinCorrelation);

  playout.stop();
  EXPECT_EQ(callback.count("onFirstRemoteAudioFrame"), 1u);
  EXPECT_TRUE(harness.unsubscribeAudio(subscribeId));
  EXPECT_TRUE(speaker.shutdown()) << speaker.error();
  EXPECT_TRUE(harness.shutdown()) << harness.error();
  speech.consumer->stop();
}

}  // namespace
}  // namespace mervo::testing
