// Two SDK client programs hear each other through the reference RTC service
// in its Janus videoroom mode: A's virtual microphone plays a tone, then
// speech; B receives it automatically and its virtual speaker's output is
// measured against the source, beside an independent GStreamer subscriber
// of A's feed and a GStreamer publisher of speech of its own.

#include "tests/sdk/sdk_client_audio_scene.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sdk_client_audio_test {
namespace {

using nlohmann::json;
using sdkaudio::EnvelopeMatch;
using testsupport::MonoAudio;
using testsupport::SdkClientLines;

constexpr double kToneHz = 1000;
constexpr double kToneDbfs = -20;
// A tone that came through is within a few dB of its source; silence is far below.
constexpr double kHeardDbfs = -35;
constexpr double kSilentDbfs = -60;
constexpr double kMinEnvelopeCorrelation = 0.7;
// What a speaker plays is looked at over its last stretch.
constexpr int kToneWindowMs = 1000;
// Long enough for the tone to reach B and settle (jitter buffer, first packets).
constexpr int kToneSettleMs = 3000;
constexpr int kMuteSettleMs = 1500;
// The relogin is held this long while A changes its media.
constexpr int kReloginHoldMs = 3000;
constexpr const char* kLiveRoom = "room-88-live";
// What a switch sends goes out right after its report; this leaves room for it.
constexpr int kSettleAfterSwitchMs = 1500;

constexpr const char* kUserSig = "us-audio-4c1e";
constexpr const char* kAppId = "ak-audio-77b0";
constexpr const char* kRoom = "room-88";
constexpr const char* kUserA = "alice";
constexpr const char* kUserB = "bob";
constexpr const char* kUserC = "carol";
constexpr const char* kSentence = "The quick brown fox jumps over the lazy dog, and then it rests in the shade.";
// Other words: the bar must tell them from the speech sent.
constexpr const char* kOtherSentence = "Seven silver spoons lay on a table near the open window.";
constexpr const char* kSpeechSeconds = "5";
// Against a hang; nothing here is a measured duration.
constexpr auto kBound = std::chrono::seconds(20);

std::string line(const json& command) { return command.dump() + "\n"; }
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// One service with Janus per test process (CTest runs each test alone; a
// filter may run several in one), programs A and B in one room, their
// lines, and the speech.
class AudioScene : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A program gone early must fail the test, not end it.
    ::signal(SIGPIPE, SIG_IGN);
    skip_ = sdkaudio::skipReason();
    if (!skip_.empty()) return;
    folder_ = new testsupport::TemporaryFolder("corandel-sdk-audio");
    try {
      service_ = new sdkaudio::JanusRtcService(folder_->path() / "service", kAppId, kUserSig, &skip_);
    } catch (const std::runtime_error& error) {
      problem_ = error.what();
      return;
    }
    problem_ = sdkaudio::makeSpeech(kSentence, speechPath(), kSpeechSeconds, &speech_);
    if (problem_.empty()) problem_ = sdkaudio::makeSpeech(kOtherSentence, dir() / "other.wav", kSpeechSeconds, &other_);
  }
  static void TearDownTestSuite() {
    delete service_;
    service_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(problem_.empty()) << problem_;
    ASSERT_TRUE(service_->running());
    service_->reset();
  }
  void TearDown() override {
    for (auto* program : {&a_, &b_}) {
      if (*program) (*program)->stop();
      program->reset();
    }
    linesA_.reset();
    linesB_.reset();
  }

  static std::filesystem::path dir() { return folder_->path(); }
  static std::filesystem::path speechPath() { return dir() / "speech.wav"; }
  static const MonoAudio& speech() { return speech_; }

  static json enterParams(const std::string& userId, const std::string& room = kRoom, const json& apm = nullptr) {
    json params = {{"strSdkAppId", kAppId}, {"serverAddress", service_->baseUrl()}, {"userId", userId},
                   {"userSig", kUserSig},   {"strRoomId", room}};
    if (!apm.is_null()) params["apmConfig"] = apm;
    return params;
  }
  std::unique_ptr<testsupport::BackgroundProgram> enter(const std::string& name, const json& params, int scene = 0) {
    const std::filesystem::path script = dir() / (name + ".jsonl");
    // The program appends: an earlier test's lines of the same name in the
    // shared folder would answer this one's waits.
    std::filesystem::remove(output(name));
    std::ofstream(script) << line({{"cmd", "setLogDirPath"}, {"path", logs(name).string()}}) +
                                 line({{"cmd", "addCallback"}}) +
                                 line({{"cmd", "enterRoom"}, {"params", params}, {"scene", scene}});
    return testsupport::BackgroundProgram::start(
        {CORANDEL_SDK_CLIENT, "--callback", "by-script", "--script", script.string()}, output(name));
  }
  // B enters, then A (with its microphone's processing switches, when
  // given); both see their entry.
  void enterBoth(const json& apmOfA = nullptr, const std::string& room = kRoom, int scene = 0) {
    b_ = enter(kUserB, enterParams(kUserB, room), scene);
    ASSERT_NE(b_, nullptr);
    linesB_ = std::make_unique<SdkClientLines>(output(kUserB));
    ASSERT_TRUE(b().waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserB);
    a_ = enter(kUserA, enterParams(kUserA, room, apmOfA), scene);
    ASSERT_NE(a_, nullptr);
    linesA_ = std::make_unique<SdkClientLines>(output(kUserA));
    ASSERT_TRUE(a().waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserA);
  }
  SdkClientLines& a() { return *linesA_; }
  SdkClientLines& b() { return *linesB_; }
  SdkClientLines& linesOf(const std::string& name) { return name == kUserA ? a() : b(); }
  testsupport::BackgroundProgram& program(const std::string& name) { return name == kUserA ? *a_ : *b_; }

  static std::filesystem::path output(const std::string& name) { return dir() / (name + ".log"); }
  static std::string text(const std::string& name) { return testsupport::readFileBytes(output(name)); }
  static std::filesystem::path logs(const std::string& name) { return dir() / ("logs-" + name); }
  // The signature in neither program's lines nor the SDK's log files.
  static void expectNoSecret() {
    for (const std::string name : {kUserA, kUserB}) {
      EXPECT_EQ(text(name).find(kUserSig), std::string::npos) << name << "'s lines hold the user signature";
      EXPECT_TRUE(std::filesystem::is_directory(logs(name))) << logs(name);
      if (!std::filesystem::is_directory(logs(name))) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(logs(name))) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(testsupport::readFileBytes(entry.path()).find(kUserSig), std::string::npos) << entry.path();
      }
    }
  }


  // What the program's speaker played so far, mixed to mono.
  MonoAudio played(const std::string& name, const std::string& file) {
    const std::filesystem::path wav = dir() / (file + ".wav");
    if (!program(name).writeInput(line({{"cmd", "writePlayed"}, {"path", wav.string()}}))) return {};
    if (!linesOf(name).waitFor(SdkClientLines::returnOf("writePlayed")).has_value()) return {};
    return sdkaudio::readPlayed(wav);
  }

  // The next of B's volume reports that holds `userId` with a volume
  // `wanted` takes: that volume.
  std::optional<int64_t> waitForVolumeOf(const std::string& userId, const std::function<bool(int64_t)>& wanted) {
    std::optional<int64_t> found;
    const auto match = [&](const json& l) {
      if (!SdkClientLines::callback("onUserVolumes")(l)) return false;
      const json& volumes = SdkClientLines::member(SdkClientLines::member(l, "args"), "userVolumes");
      if (!volumes.is_array()) return false;
      for (const json& entry : volumes) {
        const std::optional<int64_t> volume = SdkClientLines::integer(entry, "volume");
        if (SdkClientLines::text(entry, "userId") == userId && volume && wanted(*volume)) {
          found = volume;
          return true;
        }
      }
      return false;
    };
    b().waitFor(match);
    return found;
  }

  // The volume reports B printed so far are not looked at again.
  void skipVolumeReports() {
    while (b().waitFor(SdkClientLines::callback("onUserVolumes"), 0).has_value()) {
    }
  }
  // A later report in which the user has no level: left out, or at 0.
  bool waitForSilentOrAbsent(const std::string& userId) {
    return b().waitFor([&](const json& l) {
      if (!SdkClientLines::callback("onUserVolumes")(l)) return false;
      const json& volumes = SdkClientLines::member(SdkClientLines::member(l, "args"), "userVolumes");
      if (!volumes.is_array()) return false;
      for (const json& entry : volumes) {
        if (SdkClientLines::text(entry, "userId") != userId) continue;
        const std::optional<int64_t> volume = SdkClientLines::integer(entry, "volume");
        if (!volume || *volume != 0) return false;
      }
      return true;
    }).has_value();
  }

  // Until Janus sends media to the user's subscription of the publisher.
  // (B plays remote audio through the mix, which raises no first-frame report.)
  static bool waitForMediaTo(const std::string& userId, const std::string& publisherId) {
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const json& s : service_->call("GET", "media/subscriptions").value("subscriptions", json::array())) {
        if (s.value("userId", "") != userId || s.value("publisherId", "") != publisherId) continue;
        const json& udp = SdkClientLines::member(SdkClientLines::member(s, "relay"), "udp");
        if (SdkClientLines::integer(udp, "from_janus").value_or(0) > 0) return true;
      }
      sleepMs(100);
    }
    return false;
  }

  // The signalling requests of one method, their params.
  static std::vector<json> requestsOf(const std::string& method) {
    std::vector<json> found;
    for (const json& message : service_->call("GET", "messages")) {
      if (message.value("kind", "") != "request" || message.value("method", std::string()) != method) continue;
      found.push_back(SdkClientLines::member(SdkClientLines::member(message, "json"), "params"));
    }
    return found;
  }

  // The recorded requests of the methods, in order, as {"method", "params"}.
  static std::vector<json> records(const std::vector<std::string>& methods) {
    std::vector<json> found;
    for (const json& message : service_->call("GET", "messages")) {
      if (message.value("kind", "") != "request") continue;
      const std::string method = message.value("method", std::string());
      if (std::find(methods.begin(), methods.end(), method) == methods.end()) continue;
      found.push_back({{"method", method}, {"params", SdkClientLines::member(SdkClientLines::member(message, "json"), "params")}});
    }
    return found;
  }
  static int linkOf(const std::string& userId) {
    int link = -1;
    for (const json& connection : service_->call("GET", "connections")) {
      if (connection.value("user_id", json()) == userId && connection.value("open", true)) link = connection.value("id", -1);
    }
    return link;
  }
  // The stream ids of the user's publish requests of a medium ("audio" or
  // "video"), in order.
  static std::vector<std::string> publishedIds(const std::string& medium) {
    std::vector<std::string> ids;
    for (const json& r : records({"publish"})) {
      const json& params = SdkClientLines::member(r, "params");
      if (!SdkClientLines::text(SdkClientLines::member(SdkClientLines::member(params, "media"), medium.c_str()), "source")
               .empty())
        ids.push_back(SdkClientLines::text(params, "streamId"));
    }
    return ids;
  }
  // A compact line per record: method, the id or stream it names, and
  // what it says.
  static std::string summary(const json& record) {
    const json& p = SdkClientLines::member(record, "params");
    std::string line = record.value("method", "");
    for (const char* key : {"type", "id", "streamId"}) {
      if (p.is_object() && p.contains(key) && p[key].is_string()) line += " " + p[key].get<std::string>();
    }
    if (p.is_object() && p.contains("permission")) line += " " + p["permission"].dump();
    if (p.is_object() && p.contains("media") && p["media"].is_object()) {
      for (const char* medium : {"audio", "video"}) {
        const json& m = p["media"].value(medium, json());
        if (m.is_object()) line += std::string(" ") + medium + ":" + m.value("source", "?") + (m.value("muted", false) ? "(muted)" : "");
      }
    }
    return line;
  }

  // The GStreamer subscriber of the user's (first) feed.
  std::unique_ptr<testsupport::GstFeedSubscriber> subscribeToFeedOf(const std::string& userId, const std::string& name,
                                                                    std::string* why) {
    const json feeds = service_->call("GET", "media/feeds");
    for (const json& feed : feeds.value("feeds", json::array())) {
      if (feed.value("userId", "") != userId) continue;
      testsupport::GstFeedSubscriber::Feed f;
      f.janusHttpUrl = SdkClientLines::text(SdkClientLines::member(feeds, "janus"), "http_url");
      f.room = feed.value("room", int64_t{0});
      f.feed = feed.value("feed", int64_t{0});
      return testsupport::GstFeedSubscriber::start(f, dir(), name, why);
    }
    *why = "no feed of " + userId + ": " + feeds.dump();
    return nullptr;
  }
  // The GStreamer publisher of the speech, looped, as `userId`.
  std::unique_ptr<testsupport::BackgroundProgram> publishSpeechAs(const std::string& userId, const std::string& name) {
    return testsupport::BackgroundProgram::start(
        {"/usr/bin/python3", "-B", "-E", "-s", CORANDEL_SOURCE_DIR "/tools/servers/gst_participant.py", "publish",
         "--service", service_->signallingUrl(kRoom, userId), "--room-id", kRoom, "--user-id", userId, "--stream-id",
         userId + "-speech", "--wav", speechPath().string(), "--status", (dir() / (name + ".json")).string()},
        dir() / (name + ".log"));
  }

  inline static std::string skip_;
  inline static std::string problem_;
  inline static testsupport::TemporaryFolder* folder_ = nullptr;
  inline static sdkaudio::JanusRtcService* service_ = nullptr;
  inline static MonoAudio speech_;
  inline static MonoAudio other_;

  std::unique_ptr<testsupport::BackgroundProgram> a_;
  std::unique_ptr<testsupport::BackgroundProgram> b_;
  std::unique_ptr<SdkClientLines> linesA_;
  std::unique_ptr<SdkClientLines> linesB_;
};

class SdkClientAudioTest : public AudioScene {};

// A's tone at B's speaker and at the participant, A's level in B's volume
// reports while the tone plays and 0 while A is muted, and B's remote mute
// silencing A for B only.
TEST_F(SdkClientAudioTest, AToneReachesBAndTheParticipantAndTheLevelsFollowTheMutes) {
  // A steady tone is what noise suppression takes away (by some 20 dB).
  ASSERT_NO_FATAL_FAILURE(enterBoth({{"enableANS", false}}));
  ASSERT_TRUE(b_->writeInput(line({{"cmd", "enableAudioVolumeEvaluation"}, {"intervalMs", 300}})));
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "setInputSine"}, {"frequency", kToneHz}, {"dbfs", kToneDbfs}}) +
                             line({{"cmd", "startLocalAudio"}})));
  ASSERT_TRUE(b().waitFor(SdkClientLines::callback("onUserAudioAvailable", kUserA)).has_value()) << text(kUserB);
  ASSERT_TRUE(waitForMediaTo(kUserB, kUserA)) << service_->call("GET", "media/subscriptions").dump() << text(kUserB);
  sleepMs(kToneSettleMs);

  // B's speaker: the tone's peak within one bin of 1 kHz, at about its level.
  const MonoAudio toneAtB = played(kUserB, "b-tone");
  ASSERT_FALSE(toneAtB.samples.empty()) << text(kUserB);
  const sdkaudio::Peak peakAtB = sdkaudio::spectrumPeak(toneAtB, kToneWindowMs);
  const double levelAtB = sdkaudio::lastLevelDbfs(toneAtB, kToneWindowMs);
  std::printf("[ figures  ] B's speaker: peak %.1f Hz (bin %.2f Hz), %.1f dBFS\n", peakAtB.hz, peakAtB.binHz,
              levelAtB);
  EXPECT_LE(std::abs(peakAtB.hz - kToneHz), peakAtB.binHz) << peakAtB.hz;
  EXPECT_GT(levelAtB, kHeardDbfs);

  // The participant subscribed to A's feed decodes the tone as well.
  std::string why;
  const auto participant = subscribeToFeedOf(kUserA, "gst-a", &why);
  ASSERT_NE(participant, nullptr) << why;
  ASSERT_TRUE(participant->waitForSamples(2 * testsupport::GstFeedSubscriber::kSampleRate, kBound))
      << participant->log();
  const MonoAudio toneAtParticipant = participant->heard();
  const sdkaudio::Peak peakAtParticipant = sdkaudio::spectrumPeak(toneAtParticipant, kToneWindowMs);
  std::printf("[ figures  ] the participant: peak %.1f Hz, %.1f dBFS\n", peakAtParticipant.hz,
              sdkaudio::lastLevelDbfs(toneAtParticipant, kToneWindowMs));
  EXPECT_LE(std::abs(peakAtParticipant.hz - kToneHz), peakAtParticipant.binHz) << peakAtParticipant.hz;

  // B's reports: A's level while the tone plays...
  const std::optional<int64_t> loud = waitForVolumeOf(kUserA, [](int64_t v) { return v > 0; });
  ASSERT_TRUE(loud.has_value()) << text(kUserB);
  std::printf("[ figures  ] A's volume at B while the tone plays: %lld\n", static_cast<long long>(*loud));
  // ...and none once A mutes its microphone: A is no longer available, so
  // the reports leave it out (or give it 0). Only reports after the mute
  // count, since those from before A's media came gave it 0 as well.
  skipVolumeReports();
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "muteLocalAudio"}, {"mute", true}})));
  EXPECT_TRUE(waitForSilentOrAbsent(kUserA)) << text(kUserB);
  skipVolumeReports();
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "muteLocalAudio"}, {"mute", false}})));
  EXPECT_TRUE(waitForVolumeOf(kUserA, [](int64_t v) { return v > 0; }).has_value()) << text(kUserB);

  // B mutes A: B's speaker goes quiet, the participant still hears A.
  ASSERT_TRUE(b_->writeInput(line({{"cmd", "muteRemoteAudio"}, {"userId", kUserA}, {"streamType", 1}, {"mute", true}})));
  sleepMs(kMuteSettleMs);
  const int64_t participantBefore = participant->samples();
  const MonoAudio mutedAtB = played(kUserB, "b-muted");
  sleepMs(kMuteSettleMs);
  const MonoAudio stillAtB = played(kUserB, "b-muted-later");
  const double mutedLevel = sdkaudio::levelBetween(mutedAtB, stillAtB, kToneWindowMs);
  ASSERT_TRUE(participant->waitForSamples(participantBefore + testsupport::GstFeedSubscriber::kSampleRate, kBound));
  const double participantLevel = sdkaudio::lastLevelDbfs(participant->heard(), kToneWindowMs);
  std::printf("[ figures  ] A muted at B: B's speaker %.1f dBFS, the participant %.1f dBFS\n", mutedLevel,
              participantLevel);
  EXPECT_LT(mutedLevel, kSilentDbfs);
  EXPECT_GT(participantLevel, kHeardDbfs);
  EXPECT_EQ(requestsOf("unpublish").size(), 0u) << "B's mute is B's own: A's feed stays";

  expectNoSecret();
}

// A's espeak-ng sentence at B's speaker, then the participant's own speech.
TEST_F(SdkClientAudioTest, SpeechOfAAndOfTheParticipantReachesBsSpeaker) {
  ASSERT_NO_FATAL_FAILURE(enterBoth());
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "startLocalAudio"}})));
  ASSERT_TRUE(waitForMediaTo(kUserB, kUserA)) << service_->call("GET", "media/subscriptions").dump();
  sleepMs(kToneSettleMs);

  ASSERT_TRUE(a_->writeInput(line({{"cmd", "setInputWav"}, {"path", speechPath().string()}})));
  ASSERT_TRUE(a().waitFor(SdkClientLines::returnOf("setInputWav")).has_value()) << text(kUserA);
  sleepMs(sdkaudio::durationMs(speech()) + kToneSettleMs);
  const MonoAudio speechAtB = played(kUserB, "b-speech");
  const EnvelopeMatch fromA = sdkaudio::bestEnvelopeMatch(speech(), speechAtB, sdkaudio::durationMs(speech()) + 2 * kToneSettleMs);
  std::printf("[ figures  ] A's speech at B's speaker: envelope correlation %.3f, %d ms into the window\n",
              fromA.correlation, fromA.offsetMs);
  EXPECT_GE(fromA.correlation, kMinEnvelopeCorrelation);
  const EnvelopeMatch otherAtB = sdkaudio::bestEnvelopeMatch(other_, speechAtB, sdkaudio::durationMs(speech()) + 2 * kToneSettleMs);
  std::printf("[ figures  ] the same window against other words: %.3f\n", otherAtB.correlation);
  EXPECT_LT(otherAtB.correlation, kMinEnvelopeCorrelation) << "the bar would not tell the words apart";

  // A falls silent and the participant publishes its speech, looped.
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "setInputSilence"}})));
  const auto publisher = publishSpeechAs(kUserC, "gst-c");
  ASSERT_NE(publisher, nullptr);
  ASSERT_TRUE(waitForMediaTo(kUserB, kUserC)) << testsupport::readFileBytes(dir() / "gst-c.log") << text(kUserB);
  sleepMs(sdkaudio::durationMs(speech()) + kToneSettleMs);
  const MonoAudio participantAtB = played(kUserB, "b-participant");
  const EnvelopeMatch fromC = sdkaudio::bestLoopedEnvelopeMatch(speech(), participantAtB, sdkaudio::durationMs(speech()));
  std::printf("[ figures  ] the participant's speech at B's speaker: envelope correlation %.3f\n",
              fromC.correlation);
  EXPECT_GE(fromC.correlation, kMinEnvelopeCorrelation);
  expectNoSecret();
}

// A's link dropped and its relogin held while it stops its microphone and
// mutes its camera: once it is back, the service holds one unpublish of the
// old microphone stream and one video mute of the current camera stream, and
// B saw A's audio withdrawn. Then, in a live-scene room, the role switches.
TEST_F(SdkClientAudioTest, MicrophoneStopAndCameraMuteDuringAnOutageAndTheRoleSwitchesReachTheService) {
  ASSERT_NO_FATAL_FAILURE(enterBoth());
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "startLocalPreview"}}) + line({{"cmd", "startLocalAudio"}})));
  ASSERT_TRUE(b().waitFor(SdkClientLines::callback("onUserAudioAvailable", kUserA)).has_value()) << text(kUserB);
  ASSERT_TRUE(b().waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA)).has_value()) << text(kUserB);
  const std::vector<std::string> audioIds = publishedIds("audio");
  ASSERT_EQ(audioIds.size(), 1u) << json(records({"publish"})).dump();
  const std::string oldAudioId = audioIds.front();

  const int linkA = linkOf(kUserA);
  ASSERT_GE(linkA, 0);
  service_->call("POST", "script", {{"method", "relogin"}, {"user", kUserA}, {"times", 1}, {"delay_ms", kReloginHoldMs}});
  service_->call("POST", "drop", {{"link", linkA}});
  ASSERT_TRUE(a().waitFor(SdkClientLines::callback("onConnectionLost")).has_value()) << text(kUserA);
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "stopLocalAudio"}}) + line({{"cmd", "muteLocalVideo"}, {"mute", true}})));
  ASSERT_TRUE(a().waitFor(SdkClientLines::callback("onConnectionRecovery"), 30000).has_value()) << text(kUserA);
  const auto withdrawn = [](const json& l) {
    const json& available = SdkClientLines::member(SdkClientLines::member(l, "args"), "available");
    return SdkClientLines::callback("onUserAudioAvailable", kUserA)(l) && available.is_boolean() && !available.get<bool>();
  };
  ASSERT_TRUE(b().waitFor(withdrawn).has_value()) << text(kUserB);

  // The service takes the link's requests one after another while Janus
  // answers: wait for the replayed mute to reach the record.
  const auto deadline = std::chrono::steady_clock::now() + kBound;
  while (records({"controlCommand"}).empty() && std::chrono::steady_clock::now() < deadline) sleepMs(100);
  sleepMs(kSettleAfterSwitchMs);
  const std::vector<std::string> videoIds = publishedIds("video");
  ASSERT_FALSE(videoIds.empty());
  const std::string currentVideoId = videoIds.back();
  size_t unpublishes = 0;
  size_t mutes = 0;
  std::vector<std::string> lines;
  for (const json& r : records({"unpublish", "controlCommand", "publish", "relogin"})) {
    lines.push_back(summary(r));
    const json& p = SdkClientLines::member(r, "params");
    const std::string method = SdkClientLines::text(r, "method");
    if (method == "unpublish" && SdkClientLines::text(p, "id") == oldAudioId) ++unpublishes;
    if (method == "controlCommand" && SdkClientLines::text(p, "type") == "vmute" &&
        SdkClientLines::text(p, "streamId") == currentVideoId)
      ++mutes;
  }
  std::printf("[ figures  ] the service's records: %s\n", testing::PrintToString(lines).c_str());
  EXPECT_EQ(unpublishes, 1u);
  EXPECT_EQ(mutes, 1u);
  // What B was told last of A's microphone: withdrawn.
  std::vector<bool> availability;
  for (const json& l : b().lines()) {
    const json& args = SdkClientLines::member(l, "args");
    if (SdkClientLines::callback("onUserAudioAvailable", kUserA)(l) && SdkClientLines::integer(args, "type") == 1 &&
        SdkClientLines::member(args, "available").is_boolean())
      availability.push_back(SdkClientLines::member(args, "available").get<bool>());
  }
  std::printf("[ figures  ] B's availability of A's microphone: %s\n", testing::PrintToString(availability).c_str());
  ASSERT_FALSE(availability.empty());
  EXPECT_FALSE(availability.back());

  // The live scene: B, then A as an anchor with camera and microphone.
  a_->stop();
  b_->stop();
  for (const char* user : {kUserA, kUserB}) std::filesystem::rename(output(user), dir() / (std::string(user) + "-outage.log"));
  ASSERT_NO_FATAL_FAILURE(enterBoth(nullptr, kLiveRoom, 1));
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "startLocalPreview"}}) + line({{"cmd", "startLocalAudio"}})));
  ASSERT_TRUE(b().waitFor(SdkClientLines::callback("onUserAudioAvailable", kUserA)).has_value()) << text(kUserB);
  ASSERT_TRUE(b().waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA)).has_value()) << text(kUserB);
  const auto since = [](size_t from) {
    std::vector<std::string> out;
    const std::vector<json> all = records({"publish", "unpublish", "switchPermission"});
    for (size_t i = from; i < all.size(); ++i) out.push_back(summary(all[i]));
    return out;
  };
  const auto count = [] { return records({"publish", "unpublish", "switchPermission"}).size(); };
  const auto starts = [](const std::vector<std::string>& lines, const std::string& prefix) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
  };
  // The switch's report, and the records it brought once `publishes`
  // publish requests came (the service takes a link's requests one after
  // another while Janus answers) and a while passed for any more.
  const auto switchRole = [&](int role, long publishes) {
    const size_t from = count();
    EXPECT_TRUE(a_->writeInput(line({{"cmd", "switchRole"}, {"role", role}})));
    const std::optional<json> reported = a().waitFor(SdkClientLines::callback("onSwitchRole"));
    EXPECT_TRUE(reported.has_value()) << text(kUserA);
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    while (starts(since(from), "publish ") < publishes && std::chrono::steady_clock::now() < deadline) sleepMs(100);
    sleepMs(kSettleAfterSwitchMs);
    return std::pair{reported ? SdkClientLines::member(*reported, "args") : json(), since(from)};
  };

  const auto [toAudience, audienceRecords] = switchRole(21, 0);
  std::printf("[ figures  ] switchRole(21): %s\n", testing::PrintToString(audienceRecords).c_str());
  EXPECT_EQ(toAudience, json({{"errCode", 0}, {"errMsg", "switch role success"}}));
  EXPECT_EQ(starts(audienceRecords, "unpublish"), 2) << "camera and microphone";
  EXPECT_EQ(starts(audienceRecords, "switchPermission"), 1);
  EXPECT_EQ(starts(audienceRecords, "publish "), 0);
  // The withdrawals name the live camera and microphone and go before the
  // audience's permission: no publishing, both subscriptions, no control.
  const std::vector<std::string> liveAudio = publishedIds("audio");
  const std::vector<std::string> liveVideo = publishedIds("video");
  ASSERT_FALSE(liveAudio.empty());
  ASSERT_FALSE(liveVideo.empty());
  const json audience = {{"control", false},
                         {"publish", {{"audio", false}, {"video", false}}},
                         {"subscribe", {{"audio", true}, {"video", true}}}};
  std::vector<std::string> expectedAudience = {"unpublish " + liveAudio.back(), "unpublish " + liveVideo.back()};
  std::vector<std::string> audienceHead(audienceRecords.begin(),
                                        audienceRecords.begin() + std::min<size_t>(2, audienceRecords.size()));
  std::sort(expectedAudience.begin(), expectedAudience.end());
  std::sort(audienceHead.begin(), audienceHead.end());
  EXPECT_EQ(audienceHead, expectedAudience);
  ASSERT_EQ(audienceRecords.size(), 3u);
  EXPECT_EQ(audienceRecords[2], "switchPermission " + audience.dump());

  const auto [toAnchor, anchorRecords] = switchRole(20, 2);
  std::printf("[ figures  ] switchRole(20): %s\n", testing::PrintToString(anchorRecords).c_str());
  EXPECT_EQ(toAnchor, json({{"errCode", 0}, {"errMsg", "switch role success"}}));
  ASSERT_FALSE(anchorRecords.empty());
  EXPECT_EQ(anchorRecords.front().rfind("switchPermission", 0), 0u) << "the permission goes first";
  const json anchor = {{"control", true},
                       {"publish", {{"audio", true}, {"video", true}}},
                       {"subscribe", {{"audio", true}, {"video", true}}}};
  EXPECT_EQ(anchorRecords.front(), "switchPermission " + anchor.dump());
  EXPECT_EQ(starts(anchorRecords, "publish "), 2) << "camera and microphone again" << text(kUserA);

  // A refused switch back: the room core's code and text, nothing published.
  switchRole(21, 0);
  service_->call("POST", "script", {{"method", "switchPermission"}, {"user", kUserA}, {"times", 1}, {"error", {{"code", -60001}, {"message", "permission refused"}}}});
  const auto [refused, refusedRecords] = switchRole(20, 0);
  std::printf("[ figures  ] refused switchRole(20): %s, %s\n", refused.dump().c_str(),
              testing::PrintToString(refusedRecords).c_str());
  // The room core's refusal carries no text of its own.
  EXPECT_EQ(refused, json({{"errCode", -110001}, {"errMsg", ""}}));
  EXPECT_EQ(starts(refusedRecords, "publish "), 0);
  expectNoSecret();
}

}  // namespace
}  // namespace sdk_client_audio_test
