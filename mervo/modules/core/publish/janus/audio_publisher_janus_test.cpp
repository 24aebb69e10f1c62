// The audio publisher end to end: the room harness publishes espeak-ng speech
// from a WAV file through the reference RTC signalling service into Janus's
// videoroom, over ICE and DTLS-SRTP, and an independent GStreamer webrtcbin
// subscriber of the Janus feed has to hear it. Janus runs in a network
// namespace of its own; a loss of path is an nftables table in there.
#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/room_harness.h"
#include "mervo/modules/core/testing/wav_file_audio_consumer.h"
#include "mervo/modules/transport/mixed_ice_transport.h"
#include "tests/support/audio_match.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/packet_capture.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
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
using janus::callbackWorker;
using janus::kSafetyBound;
using janus::text;
using janus::waitFor;
using testsupport::CorrelationPeak;
using testsupport::GstFeedSubscriber;
using testsupport::MonoAudio;
using testsupport::PacketCapture;
// The two texts share no sentence, so a window of one feed correlates with its own source and
// stays low against the other.
constexpr const char* kMicSpeech =
    "The quick brown fox jumps over the lazy dog. Seven silver swans swam south in the summer sun. A tall ship "
    "sailed past the harbour lights at the break of dawn, and the bells rang out across the bay.";
constexpr const char* kScreenSpeech =
    "Bright red kites drift over the green hills while the children run below them, laughing in the wind. "
    "Count with me now: one, two, three, four, five, six, seven, eight, nine and ten.";
// Longer than the window that is matched, so a window covers less than one pass of the loop and
// has one right position in it.
constexpr const char* kSpeechSeconds = "10";
// Samples per second on both sides of the comparison. A subscriber reporting another rate gets a
// default peak from lastWindowMatch instead of a match.
constexpr int kRate = 48000;
constexpr int kWindowMs = 3000;
// How far the true position may lie from the one the arrival times predict, which leaves room for
// the delay of encoder, network and decoder. At 48 kHz this is 14400 samples.
constexpr int kLagSearchMs = 300;
constexpr double kMinCorrelation = 0.7;
// The engine's screen-audio processing always runs the classic echo
// canceller, which costs waveform likeness (0.64 to 0.70 measured, against
// 0.95 with it off); the other publication's speech stays far below.
constexpr double kMinScreenAudioCorrelation = 0.6;
// Kept well below both minimums above, so no single score can count as a publication's own speech
// and as the other's.
constexpr double kMaxOtherSpeechCorrelation = 0.35;
// Enough decoded audio for a window, beyond the subscriber's first moments.
constexpr int kListenMs = kWindowMs + 1500;
// About 0.3 percent of full scale, since 10^(-50/20) is 0.0032. Decoded silence need not be
// exactly zero to pass.
constexpr double kMutedDbfs = -50.0;
// Used twice in the mute test: the measured silence begins this long after the mute, and the last
// loud buffer has to arrive before it.
constexpr int kMuteWithinMs = 1000;
// Has to exceed kMuteWithinMs, or no audio would be left to measure. With these values roughly the
// last 1500 ms of the hold are judged.
constexpr int kMutedHoldMs = 2500;
constexpr int kUnmutedSettleMs = 500;
// The capture counts only protected packets with this payload type, so it has to agree with the
// one negotiated for Opus.
constexpr int kOpusPayloadType = 111;
// What a room asks of the encoder: Opus at the rate the engine also
// receives at.
constexpr int kOpusKind = 0;
constexpr int kOpusBitrate = 32000;
// A second of the 10 ms Opus packets.
constexpr size_t kSrtpPacketsAtLeast = 100;
const char* firstFrameReport(AudioSourceType type) {
  return type == AudioSourceType::kScreen ? "onSendFirstLocalScreenAudioFrame" : "onSendFirstLocalAudioFrame";
}

// The number expected in onPubMediaFirstConnected. The recovery test spells the microphone's 0 out
// in its expected texts, so a change here has to be made there too.
int64_t connectedKind(AudioSourceType type) { return type == AudioSourceType::kScreen ? 2 : 0; }

// Names the WAV file and also the source asked for at the signalling service. SetUpTestSuite makes
// the files under the same two literals, so all of them have to change together.
const char* sourceName(AudioSourceType type) { return type == AudioSourceType::kScreen ? "screen" : "mic"; }

// One publication of looped speech, and where its source stood when.
struct SpeechPublication {
  AudioSourceType type = AudioSourceType::kMic;
  // Not owned: points at the suite's micSpeech_ or screenSpeech_, valid until TearDownTestSuite.
  const MonoAudio* source = nullptr;
  std::shared_ptr<WavFileAudioConsumer> consumer;
  // Wall-clock time at which the consumer began with the first sample. Every later position in the
  // loop is worked out from it.
  int64_t startedUnixMs = 0;
  // Stays 0 when the WAV file could not be opened, which the tests check before they go on.
  int64_t publishId = 0;
};

// The Janus room service with its namespace, and the speech, for the whole suite.
class AudioPublisherJanusTest : public janus::JanusTest {
 protected:
  // Runs once for each suite built on this fixture. The speech is made before the service starts,
  // and any failure returns early, leaving room_ to hold the reason.
  static void SetUpTestSuite() {
    room_ = new janus::JanusRoomService("audio-publisher-janus", {.nft = true, .tools = {"espeak-ng", "sox", "tshark"}});
    if (!room_->usable()) return;
    micSpeech_ = new MonoAudio;
    screenSpeech_ = new MonoAudio;
    if (!makeSpeech(kMicSpeech, "mic", micSpeech_) || !makeSpeech(kScreenSpeech, "screen", screenSpeech_)) return;
    room_->start();
  }

  // The pointers go back to null because the path tests form a suite of their own and share these
  // statics, so set-up can run again in the same process. Deleting null is harmless when set-up
  // returned early.
  static void TearDownTestSuite() {
    JanusTest::TearDownTestSuite();
    delete micSpeech_;
    micSpeech_ = nullptr;
    delete screenSpeech_;
    screenSpeech_ = nullptr;
  }

  // espeak-ng's speech, resampled by sox to 48 kHz stereo, exactly ten seconds.
  static bool makeSpeech(const char* words, const std::string& name, MonoAudio* mono) {
    // The outcome of the synthesis is handed to the room service, so a failure here shows up
    // through the same usable() check as a missing tool.
    room_->setProblem(janus::makeSpeechWav(words, speechFile(name), kSpeechSeconds, mono));
    return room_->usable();
  }
  static std::filesystem::path speechFile(const std::string& name) { return dir() / (name + "-speech.wav"); }

  void SetUp() override {
    JanusTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the service is called.
    if (IsSkipped() || HasFatalFailure()) return;
    health_ = room().call("GET", "media/health");
  }

  // The whole run's log holds no ICE password of any offer or answer.
  void TearDown() override {
    // Without a service there are no recorded offers or answers to search for.
    if (service() == nullptr) return;
    std::set<std::string> passwords;
    // The capture stops before CR or LF, so an SDP line "a=ice-pwd:abc" ending in CRLF yields just
    // "abc". With the CR included, the search of the log could miss the password.
    const std::regex password("a=ice-pwd:([^\\r\\n]+)");
    for (const json& entry : room().call("GET", "media/answers")) {
      for (const char* key : {"offer", "answer", "janus_answer"}) {
        // A named string, because the regex iterator and its matches point into it and a temporary
        // would be gone during the loop.
        const std::string sdp = text(entry, key);
        for (std::sregex_iterator it(sdp.begin(), sdp.end(), password), end; it != end; ++it)
          passwords.insert((*it)[1].str());
      }
    }
    // Keeps the search below from passing for the wrong reason: had no offer or answer been logged
    // at all, no password would be found either.
    EXPECT_GT(log_.count("a=ice-pwd:***"), 0u) << "the offers and answers were not logged masked";
    for (const std::string& secret : passwords) {
      const std::vector<std::string> lines = log_.matching(secret);
      // The message, and with it lines.front(), is evaluated only when the expectation fails, that
      // is when lines has an element.
      EXPECT_TRUE(lines.empty()) << "an ICE password reached the log: " << lines.front();
    }
    std::printf("[ figures  ] %zu ICE passwords of offers and answers, none in %zu log lines\n", passwords.size(),
                log_.count(""));
  }

  static RoomHarnessOptions options(const std::string& roomId, MediaTransportMode policy) {
    return janus::roomOptions(service(), roomId, "alice", policy);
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
    // The function returns a value, so it can't use a fatal assertion. The caller's check of
    // publishId ends the test instead.
    if (!speech.consumer) return speech;
    speech.consumer->start();
    // Read right after start(), so that it stands for sample 0 of the source. The time publishing
    // takes doesn't matter, as the loop runs on meanwhile.
    speech.startedUnixMs = janus::nowUnixMs();
    AudioPublisherConfig config = harness.audioPublisherConfig(speech.consumer, type);
    config.encodeParam = {kOpusKind, kOpusBitrate, ""};
    // A default configuration replaces whatever the harness filled in, because processing reshapes
    // the waveform and lowers the correlation.
    config.audioProcessing = AudioProcessConfig{};
    speech.publishId = harness.publishAudio(config);
    EXPECT_NE(speech.publishId, 0);
    return speech;
  }

  // onPublish OK, then the first connection of the right kind, then the
  // first packet sent, each on the report pool's worker.
  static void expectStartReports(const RoomHarness& harness, const SpeechPublication& speech,
                                 std::thread::id worker) {
    SCOPED_TRACE(sourceName(speech.type));
    const RecordingRoomCallback& callback = *harness.callback();
    const auto isPublish = [&](const RecordedCall& call) {
      // Compared with the publication's own id, since with two publications the callback holds an
      // onPublish for each.
      return call.operation == "onPublish" && call.numbers == std::vector<int64_t>{speech.publishId};
    };
    const auto isConnected = [&](const RecordedCall& call) {
      return call.operation == "onPubMediaFirstConnected" &&
             call.numbers == std::vector<int64_t>{connectedKind(speech.type)};
    };
    const auto isFirstFrame = [&](const RecordedCall& call) { return call.operation == firstFrameReport(speech.type); };
    std::vector<RecordedCall> calls;
    // Looks at calls by reference, so each poll below has to refresh calls before it asks.
    const auto seen = [&](const std::function<bool(const RecordedCall&)>& match) {
      return std::any_of(calls.begin(), calls.end(), match);
    };
    // All three reports have to be in one snapshot. That same snapshot is checked afterwards, so
    // reports arriving later can't change the result.
    ASSERT_TRUE(waitFor([&] {
      calls = callback.calls();
      return seen(isPublish) && seen(isConnected) && seen(isFirstFrame);
    })) << ::testing::PrintToString(callback.descriptions());
    std::vector<std::string> order;
    for (const RecordedCall& call : calls) {
      // Reports of the other publication and unrelated ones are left out, so only the relative
      // order of these three counts.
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
    // Equality of the whole list also catches a report that came twice. For a microphone with id 7
    // it is onPublish(OK, 7), onPubMediaFirstConnected(0), onSendFirstLocalAudioFrame().
    EXPECT_EQ(order, expected);
  }

  static std::string waitForStream(AudioSourceType type, size_t count = 1) {
    return room().waitForPublishedStream("audio", sourceName(type), count);
  }

  // The correlation of the last window heard against a source started at
  // `startedUnixMs`, around where the arrival times put it.
  static CorrelationPeak lastWindowMatch(const GstFeedSubscriber& subscriber, const MonoAudio& source,
                                         int64_t startedUnixMs) {
    // Samples are copied before the arrivals while the subscriber keeps receiving, so the arrivals
    // may already count samples this copy lacks. The minimum taken for end covers that.
    const MonoAudio heard = subscriber.heard();
    const std::vector<GstFeedSubscriber::Arrival> arrivals = subscriber.arrivals();
    const size_t length = static_cast<size_t>(kWindowMs) * kRate / 1000;
    if (arrivals.empty() || heard.sampleRate != kRate) return {};
    const size_t end = std::min(heard.samples.size(), static_cast<size_t>(arrivals.back().samples));
    // Both are unsigned, so with less than a window of audio end - length would wrap to a huge
    // index.
    if (end < length) return {};
    testsupport::CorrelationWindow window;
    window.heardStart = end - length;
    window.length = length;
    window.lagSearchMs = kLagSearchMs;
    const int64_t heardAt = testsupport::heardAtUnixMs(arrivals, static_cast<int64_t>(window.heardStart));
    // Milliseconds since the start turned into samples, 48 for each. A window heard 12500 ms after
    // the start gives 600000, past the 480000 samples of the ten-second source, so it falls 2.5 s
    // into the second pass of the loop.
    window.sourceOffset = (heardAt - startedUnixMs) * kRate / 1000;
    return testsupport::correlateWithLoopedSource(source.samples, heard.samples, kRate, window);
  }

  // Waits for kListenMs more of decoded audio; the match of its last window
  // with the publication's source, printed with the delay it implies.
  static CorrelationPeak listen(const GstFeedSubscriber& subscriber, const SpeechPublication& speech,
                                const std::string& what) {
    // Counted from what is already there, so the matched window is all new audio: 216000 more
    // samples are awaited and the last 144000 are used. A negative count is taken as none.
    const int64_t wanted = std::max<int64_t>(subscriber.samples(), 0) + static_cast<int64_t>(kListenMs) * kRate / 1000;
    EXPECT_TRUE(subscriber.waitForSamples(wanted, kSafetyBound)) << what << ": " << subscriber.log();
    const CorrelationPeak peak = lastWindowMatch(subscriber, *speech.source, speech.startedUnixMs);
    // The lag is negative when the feed trails its source, so a peak at -120 is printed as 120 ms.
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

  inline static MonoAudio* micSpeech_ = nullptr;
  inline static MonoAudio* screenSpeech_ = nullptr;
  json health_;
};

struct PathCase {
  const char* name;
  MediaTransportMode policy;
  bool withScreenAudio;
  bool capture;  // tshark on the namespace's veth
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in place of its raw
// bytes.
void PrintTo(const PathCase& row, std::ostream* out) { *out << row.name; }

class AudioPublisherJanusPathTest : public AudioPublisherJanusTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(AudioPublisherJanusPathTest, SpeechIsHeardByAnIndependentSubscriber) {
  const PathCase& row = GetParam();
  const json netns = health_.at("netns");
  std::unique_ptr<PacketCapture> capture;
  // Started before the harness, so that the STUN checks and the DTLS handshake at the beginning of
  // the connection are in the capture.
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
    const json feed = room().waitForFeed(streamId);
    ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << streamId;
    // The port of this publication's relay, collected to tell its packets from the subscribers' in
    // the capture.
    relayPorts.push_back(feed.at("relay").at("port").get<int>());
    room().expectHandleUp(streamId);
    subscribers.push_back(room().watchFeed(feed, std::string(row.name) + "-" + sourceName(speech.type)));
    ASSERT_TRUE(subscribers.back());
  }
  for (size_t i = 0; i < speeches.size(); ++i) {
    const std::string what = std::string(row.name) + " " + sourceName(speeches[i].type);
    expectHeard(*subscribers[i], speeches[i], what);
    // Each feed carries its own publication's speech, not the other's.
    if (speeches.size() == 2) {
      const SpeechPublication& other = speeches[1 - i];
      // Aligned by the other source's own start time, so a low score means different speech and
      // not merely a wrong position.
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
      // Tells tshark to decode the port as RTP. For ports 5000 and 5002 the filter built alongside
      // becomes "(udp.port == 5000 || udp.port == 5002)".
      asRtp.insert(asRtp.end(), {"-d", "udp.port==" + std::to_string(port) + ",rtp"});
      ours += (ours.empty() ? "(" : " || ") + std::string("udp.port == ") + std::to_string(port);
    }
    // The parentheses make a condition added with && apply to every port, not just to the last
    // one.
    ours += ")";
    const auto reading = [&](const std::string& filter) {
      std::vector<std::string> arguments = asRtp;
      arguments.insert(arguments.end(), {"-Y", ours + " && " + filter});
      return arguments;
    };
    // The count is taken over all relay ports together: 200 packets for two publications, 100 for
    // one.
    const size_t protectedPackets =
        capture
            ->readAtLeast(kSrtpPacketsAtLeast * speeches.size(),
                          reading("srtp.enc_payload && rtp.p_type == " + std::to_string(kOpusPayloadType)))
            .size();
    capture->stop();
    // STUN, DTLS and SRTP share a port, so these two reads leave out the RTP override and let
    // tshark recognise the protocol itself.
    const size_t stun = capture->read({"-Y", ours + " && stun"}).size();
    const size_t dtls = capture->read({"-Y", ours + " && dtls"}).size();
    // tshark shows rtp.payload for unencrypted media and srtp.enc_payload for protected media, so
    // a single match here is speech in the clear.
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

// Only the UDP row captures, as the filters select UDP ports. The row names become part of the
// test names, so they have to be unique and alphanumeric.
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
  ASSERT_FALSE(room().waitForFeed(oldStream).is_null());
  room().expectHandleUp(oldStream);
  const RecordingRoomCallback& callback = *harness.callback();
  const auto count = [&](const char* operation) { return callback.count(operation); };

  // Both directions of the relay port dropped inside Janus's namespace,
  // until the publication reports the loss.
  const janus::JanusRoomService::Cut cut = room().cutUntilRetry({{"streamId", oldStream}}, callback);
  ASSERT_TRUE(cut.lost);

  // Signalling publishes anew: the old stream unpublished, a fresh one published.
  const std::string newStream = waitForStream(AudioSourceType::kMic, 2);
  // The wait asked for two publishes of the microphone, so an empty id means the second did not
  // come in time.
  ASSERT_FALSE(newStream.empty()) << "no second publish";
  EXPECT_NE(newStream, oldStream);
  EXPECT_TRUE(room().waitForEnd("unpublish", oldStream)) << "the old stream was not unpublished";

  ASSERT_TRUE(waitFor([&] { return count("onMediaConnectionRecovery") == 1; }))
      << ::testing::PrintToString(callback.descriptions());
  std::printf("[ figures  ] recovery reported %.1f s after the path was restored\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - cut.restoredAt).count());
  // Awaited apart from the recovery, because it is a report of its own and the exact list below
  // would otherwise be read too early.
  ASSERT_TRUE(waitFor([&] { return count("onPubMediaFirstConnected") == 2; }))
      << ::testing::PrintToString(callback.descriptions());
  // One loss: lost and retry once each, then the recovery and the new first connection.
  EXPECT_EQ(janus::connectionReports(callback, true, worker), (std::vector<std::string>{"onPubMediaFirstConnected(0)", "onMediaConnectionLost()",
                                                  "onMediaConnectionRetry()", "onMediaConnectionRecovery()",
                                                  "onPubMediaFirstConnected(0)"}));

  const json feed = room().waitForFeed(newStream);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << newStream;
  room().expectHandleUp(newStream);
  const auto subscriber = room().watchFeed(feed, "after-recovery");
  ASSERT_TRUE(subscriber);
  // The consumer played on during the cut, so the original start time still locates the speech in
  // the new stream.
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
  const json feed = room().waitForFeed(streamId);
  ASSERT_FALSE(feed.is_null());
  const auto subscriber = room().watchFeed(feed, "mute");
  ASSERT_TRUE(subscriber);
  // Shows that the feed carries speech first, so the silence measured later can be put down to the
  // mute.
  expectHeard(*subscriber, speech, "before the mute");

  // Asks the service anew on each call, which lets waitFor poll it. Stream and member are matched
  // so that only this publication's commands count.
  const auto commands = [&](const char* type) {
    size_t n = 0;
    for (const json& params : room().requestParams("controlCommand"))
      n += text(params, "type") == type && text(params, "streamId") == streamId && text(params, "member") == "alice";
    return n;
  };
  // Taken before the call, so the measured delay includes the time the command itself needs.
  const int64_t mutedAt = janus::nowUnixMs();
  ASSERT_TRUE(harness.onAudioPublication(speech.publishId, [](AudioPublisher& p) { p.mute(true); }));
  EXPECT_TRUE(waitFor([&] { return commands("mute") == 1; })) << "no controlCommand mute";
  std::this_thread::sleep_for(std::chrono::milliseconds(kMutedHoldMs));
  // Everything that arrived from a second after the mute on.
  {
    const MonoAudio heard = subscriber->heard();
    const auto arrivals = subscriber->arrivals();
    const auto [from, to] = testsupport::arrivedBetween(arrivals, mutedAt + kMuteWithinMs, janus::nowUnixMs());
    const double muted = testsupport::levelDbfs(heard.samples, from, std::min(to, heard.samples.size()));
    // The last buffer still above the bound, as a delay after the mute.
    int64_t lastLoudMs = -1;
    // An arrival holds the running total of samples, so each buffer spans from the previous total
    // to its own. The total has to advance over buffers from before the mute as well.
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
    // Holds too when no loud buffer followed the mute, as lastLoudMs is then -1.
    EXPECT_LT(lastLoudMs, kMuteWithinMs);
  }

  const int64_t unmutedAt = janus::nowUnixMs();
  ASSERT_TRUE(harness.onAudioPublication(speech.publishId, [](AudioPublisher& p) { p.mute(false); }));
  EXPECT_TRUE(waitFor([&] { return commands("unmute") == 1; })) << "no controlCommand unmute";
  std::this_thread::sleep_for(std::chrono::milliseconds(kUnmutedSettleMs));
  // Matched against the original start time, so the speech has to return at the source's present
  // position. Resuming where the mute began would be over 2500 ms off, far outside the 300 ms
  // search.
  expectHeard(*subscriber, speech, "after the unmute");
  const auto [from, to] = testsupport::arrivedBetween(subscriber->arrivals(), unmutedAt + kUnmutedSettleMs, janus::nowUnixMs());
  std::printf("[ figures  ] unmuted: %.1f dBFS\n", testsupport::levelDbfs(subscriber->heard().samples, from, to));
  // Checks that the unmute did not send a second mute command along the way.
  EXPECT_EQ(commands("mute"), 1u);
  EXPECT_EQ(subscriber->stop(), 0) << subscriber->log();
  EXPECT_TRUE(harness.shutdown()) << harness.error();
}

}  // namespace
}  // namespace mervo::testing
