// Two meeting participants, each a bridge program (the meeting manager over
// the real SDK) with a PulseAudio daemon of its own, enter one room of the
// reference RTC service with Janus's videoroom. Host A's custom signature
// reaches the signalling upgrade, each hears of the other under the name its
// user data carries, espeak-ng speech into A's microphone shows in the
// volume reports, A's leaving removes it at B, B's leaving ends B's process
// by itself, and no secret of the run reaches a log.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "tests/support/janus_rtc_service.h"
#include "tests/support/program.h"
#include "tests/support/pulseaudio_daemon.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

namespace rtc_bridge_janus_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::SdkClientLines;
using Clock = std::chrono::steady_clock;

constexpr const char* kAppId = "ak-bridge-5d21";
constexpr const char* kRoom = "room-93-bridge";
constexpr const char* kMeetingToken = "mt-bridge-8e04c7";
constexpr const char* kJwtToken = "jwt-bridge-1f6a92";
// The custom authorisation list: query pairs that stand in for the bearer.
constexpr const char* kSignatureKeyA = "sa";
constexpr const char* kSignatureValueA = "sv-bridge-a-61c0";
constexpr const char* kSignatureKeyB = "sb";
constexpr const char* kSignatureValueB = "sv-bridge-b-93d4";

struct Participant {
  const char* key;
  const char* accountId;
  const char* name;  // Chinese, with a space
};
constexpr Participant kA{"a", "alice", "王 小明"};
constexpr Participant kB{"b", "bob", "李 雷"};

constexpr const char* kSentence = "The bridge carries every word of this sentence to the other side of the room.";
// A's microphone to B's volume report.
constexpr auto kVolumeBound = std::chrono::seconds(3);
// From the clean-up report to the end of the process.
constexpr auto kEndAfterCleanUp = std::chrono::seconds(QvMeetingManager::kKillDelaySeconds);
constexpr auto kEndSlack = std::chrono::seconds(3);
constexpr uint32_t kFrameBytes = 320;  // 10 ms of 16 kHz mono 16-bit
constexpr int32_t kPreProcessedMic = 5;
// Against a hang; nothing here is a measured duration.
constexpr int kBoundMs = 20000;
// The flow log's line of the echo stage's model, as the entry hands it to the SDK.
constexpr const char* kModelPathLine = "模型路径: ";

std::string base64(const std::string& bytes) {
  static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

std::string line(const json& command) { return command.dump() + "\n"; }

// Why the scenario cannot run here; empty when it can.
std::string skipReason() {
  if (!testsupport::programOnPath("janus") && ::access("/usr/bin/janus", X_OK) != 0)
    return "janus is not installed (Debian package janus)";
  if (::geteuid() != 0 || !testsupport::programOnPath("ip")) return "network namespaces need root and ip netns";
  if (!testsupport::PulseAudioDaemon::installed()) return "pulseaudio is not installed";
  if (!testsupport::programOnPath("espeak-ng")) return "espeak-ng is not installed";
  return {};
}

// One bridge program: its daemon with a usb microphone and speaker, its
// home (flow log, SDK logs, settings), its lines.
struct Program {
  Participant who;
  std::unique_ptr<testsupport::PulseAudioDaemon> daemon;
  fs::path home;
  fs::path output;
  std::unique_ptr<testsupport::BackgroundProgram> process;
  std::unique_ptr<SdkClientLines> lines;
  std::string mainThread;
  std::optional<Clock::time_point> ended;

  bool running() {
    if (!process || !process->running()) {
      if (!ended) ended = Clock::now();
      return false;
    }
    return true;
  }
};

class RtcBridgeJanusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A program gone early must fail the test, not end it.
    ::signal(SIGPIPE, SIG_IGN);
    skip_ = skipReason();
    if (!skip_.empty()) return;
    folder_ = new testsupport::TemporaryFolder("corandel-rtc-bridge");
    try {
      service_ = new testsupport::JanusRtcService(folder_->path() / "service", kAppId,
                                                  QvMeetingManager::kUserSigPlaceholder, &skip_);
    } catch (const std::runtime_error& error) {
      problem_ = error.what();
    }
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
    service_->call(
        "POST", "http/config",
        {{"signature",
          {{"kind", 1}, {"pairs", {{kSignatureKeyA, kSignatureValueA}, {kSignatureKeyB, kSignatureValueB}}}}}});
  }
  void TearDown() override {
    // The later daemon first: each gives back the environment it found.
    for (Program* p : {&b_, &a_}) {
      if (p->process) p->process->stop();
      p->process.reset();
      p->daemon.reset();
    }
  }

  static fs::path dir() { return folder_->path(); }

  // The launch record as the host hands it over.
  static std::string launchRecord(const Participant& who) {
    const json record = {
        {"accountId", who.accountId},
        {"name", who.name},
        {"pmi", kRoom},
        {"meetingId", std::string("m-") + kRoom},
        {"sdkRtcUrl", service_->baseUrl()},
        {"sdkAppId", kAppId},
        {"sdkJwtToken", kJwtToken},
        {"token", kMeetingToken},
        {"sessionId", "s-bridge"},
        {"clientType", "11"},
        {"lang", "cn"},
        {"serverUrl", "https://127.0.0.1:9/meeting"},
        {"url", "wss://127.0.0.1:9/ws"},
        {"topic", "两个参会者的桥接会议 (bridge scenario between two participants through Janus)"},
        {"zdRtcInfo", json::array({{{"location", "query"}, {"key", kSignatureKeyA}, {"value", kSignatureValueA}},
                                   {{"location", "query"}, {"key", kSignatureKeyB}, {"value", kSignatureValueB}}})},
    };
    return base64(record.dump());
  }

  // The program's daemon and devices, then the program itself; its ready line.
  void start(Program& p, const Participant& who) {
    p.who = who;
    std::string why;
    p.daemon = testsupport::PulseAudioDaemon::start(&why);
    ASSERT_NE(p.daemon, nullptr) << why;
    ASSERT_GE(p.daemon->loadMicrophone("usb_mic", {{"device.bus", "usb"}, {"device.description", "USB Microphone"}}),
              0);
    ASSERT_GE(
        p.daemon->loadNullSink(
            "usb_speaker", {{"device.class", "sound"}, {"device.bus", "usb"}, {"device.description", "USB Speaker"}}),
        0);
    ASSERT_TRUE(p.daemon->setDefaultSource("usb_mic"));
    ASSERT_TRUE(p.daemon->setDefaultSink("usb_speaker"));
    p.home = dir() / who.key;
    fs::create_directories(p.home);
    p.output = dir() / (std::string(who.key) + ".log");
    std::map<std::string, std::string> environment = p.daemon->clientEnvironment();
    environment["HOME"] = p.home.string();
    environment["XDG_DATA_HOME"] = (p.home / "data").string();
    environment["XDG_CONFIG_HOME"] = (p.home / "config").string();
    p.process = testsupport::BackgroundProgram::start({CORANDEL_RTC_BRIDGE, launchRecord(who)}, p.output, environment);
    ASSERT_NE(p.process, nullptr);
    p.lines = std::make_unique<SdkClientLines>(p.output);
    const std::optional<json> ready = p.lines->waitForType("ready");
    ASSERT_TRUE(ready.has_value()) << text(p);
    p.mainThread = SdkClientLines::text(*ready, "thread");
  }

  static std::string text(const Program& p) { return testsupport::readFileBytes(p.output); }
  static std::string tail(const std::string& text) {
    constexpr size_t kTail = 4000;
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
  }

  static SdkClientLines::Match callbackOf(const std::string& name, const std::string& userId = "") {
    return SdkClientLines::callback(name, userId);
  }

  // The user's level in a volume list; none when the list does not name it.
  static std::optional<int64_t> levelOf(const json& users, const std::string& userId) {
    if (!users.is_array()) return std::nullopt;
    for (const json& user : users) {
      if (SdkClientLines::text(user, "userId") == userId) return SdkClientLines::integer(user, "currentVolume");
    }
    return std::nullopt;
  }

  // Until Janus sends media to the user's subscription of the publisher.
  static bool waitForMediaTo(const std::string& userId, const std::string& publisherId) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kBoundMs);
    while (Clock::now() < deadline) {
      for (const json& s : service_->call("GET", "media/subscriptions").value("subscriptions", json::array())) {
        if (s.value("userId", "") != userId || s.value("publisherId", "") != publisherId) continue;
        const json& udp = SdkClientLines::member(SdkClientLines::member(s, "relay"), "udp");
        if (SdkClientLines::integer(udp, "from_janus").value_or(0) > 0) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // The service's upgrades on "/crovik" of a user.
  static std::vector<json> upgradesOf(const std::string& userId) {
    std::vector<json> found;
    for (const json& request : service_->call("GET", "requests")) {
      if (request.value("path", std::string()).find("/crovik") == std::string::npos) continue;
      if (SdkClientLines::text(SdkClientLines::member(request, "query"), "userId") == userId) found.push_back(request);
    }
    return found;
  }

  // Every file the run wrote for a program: its lines and the SDK's own
  // (stdout and stderr), and what it left under its home (flow log, SDK logs).
  static std::vector<fs::path> logsOf(const Program& p) {
    std::vector<fs::path> files{p.output};
    for (const auto& entry : fs::recursive_directory_iterator(p.home)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  inline static std::string skip_;
  inline static std::string problem_;
  inline static testsupport::TemporaryFolder* folder_ = nullptr;
  inline static testsupport::JanusRtcService* service_ = nullptr;

  Program a_;
  Program b_;
};

TEST_F(RtcBridgeJanusTest, TwoParticipantsMeetHearSpeechLeaveAndLeaveNoSecretInALog) {
  const Clock::time_point scenarioStart = Clock::now();

  // --- Entry: A, the host, first; then B. ---
  ASSERT_NO_FATAL_FAILURE(start(a_, kA));
  ASSERT_NO_FATAL_FAILURE(start(b_, kB));
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "enterRoom"}})));
  const std::optional<json> enteredA = a_.lines->waitFor(callbackOf("onRtcEnterRoom"), kBoundMs);
  ASSERT_TRUE(enteredA.has_value()) << text(a_);
  EXPECT_GE(SdkClientLines::integer(SdkClientLines::member(*enteredA, "args"), "result").value_or(-1), 0) << text(a_);
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "changeRole"}, {"role", 2}, {"accountId", kA.accountId}})));
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "enterRoom"}})));
  const std::optional<json> enteredB = b_.lines->waitFor(callbackOf("onRtcEnterRoom"), kBoundMs);
  ASSERT_TRUE(enteredB.has_value()) << text(b_);
  EXPECT_GE(SdkClientLines::integer(SdkClientLines::member(*enteredB, "args"), "result").value_or(-1), 0) << text(b_);

  // A's custom signature stands in for the bearer, in key order.
  const std::vector<json> upgradedA = upgradesOf(kA.accountId);
  ASSERT_EQ(upgradedA.size(), 1u) << service_->call("GET", "requests").dump();
  EXPECT_EQ(upgradedA[0].value("violations", json::array()), json::array()) << upgradedA[0].dump();
  EXPECT_EQ(upgradedA[0].value("outcome", 0), 101);
  const json& query = upgradedA[0]["query"];
  EXPECT_EQ(query.value(kSignatureKeyA, ""), kSignatureValueA);
  EXPECT_EQ(query.value(kSignatureKeyB, ""), kSignatureValueB);
  EXPECT_FALSE(query.contains("Authorization")) << query.dump();
  EXPECT_EQ(query.value("roomNum", ""), kRoom);
  EXPECT_EQ(query.value("appKey", ""), kAppId);
  EXPECT_EQ(query.value("userId", ""), kA.accountId);
  // The configuration and dispatch requests of both entries carry the pairs as well.
  size_t entryRequests = 0;
  for (const json& request : service_->call("GET", "http/requests")) {
    if (request.value("endpoint", std::string()) == "upload") continue;
    ++entryRequests;
    EXPECT_EQ(request.value("violations", json::array()), json::array()) << request.dump();
  }
  EXPECT_GE(entryRequests, 4u) << "configuration and dispatch, for each";
  const std::vector<json> upgradedB = upgradesOf(kB.accountId);
  ASSERT_EQ(upgradedB.size(), 1u);
  EXPECT_EQ(upgradedB[0].value("violations", json::array()), json::array()) << upgradedB[0].dump();

  // Each hears of the other, by the name of the other's user data.
  for (auto [self, other] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
    SCOPED_TRACE(self->who.accountId);
    const std::optional<json> added =
        self->lines->waitFor(callbackOf("onRtcUserAdded", other->who.accountId), kBoundMs);
    ASSERT_TRUE(added.has_value()) << text(*self);
    const json& args = SdkClientLines::member(*added, "args");
    EXPECT_EQ(SdkClientLines::text(args, "userName"), other->who.name);
    EXPECT_EQ(SdkClientLines::text(args, "name"), other->who.name);
    EXPECT_EQ(SdkClientLines::text(args, "accountId"), other->who.accountId);
    EXPECT_EQ(SdkClientLines::text(*added, "thread"), self->mainThread) << "the main queue";
  }
  std::printf("[ figures  ] both entered and saw each other %lld ms into the scenario\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - scenarioStart).count()));

  // --- Speech into A's microphone: B's reports name A, with A's level. ---
  const fs::path speech = dir() / "speech.wav";
  ASSERT_EQ(testsupport::runProgram({"espeak-ng", "-w", speech.string(), kSentence}, dir() / "espeak.log"), 0)
      << testsupport::readFileBytes(dir() / "espeak.log");
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "startMyAudio"}})));
  ASSERT_TRUE(b_.lines
                  ->waitFor(
                      [](const json& l) {
                        return SdkClientLines::callback("onRtcUserAudioChanged", kA.accountId)(l) &&
                               SdkClientLines::member(SdkClientLines::member(l, "args"), "audioAvailable") == true;
                      },
                      kBoundMs)
                  .has_value())
      << text(b_);
  ASSERT_TRUE(waitForMediaTo(kB.accountId, kA.accountId)) << service_->call("GET", "media/subscriptions").dump();
  // Only reports of the speech count.
  while (b_.lines->waitFor(callbackOf("onRtcUserInputVolume"), 0).has_value()) {
  }
  while (b_.lines->waitFor(callbackOf("onRtcUserVolume"), 0).has_value()) {
  }
  const auto playback = a_.daemon->startPlayback("usb_mic_feed", speech);
  ASSERT_NE(playback, nullptr);
  const Clock::time_point speechStart = Clock::now();

  const auto aHeard = [](const json& l) {
    return SdkClientLines::callback("onRtcUserInputVolume")(l) &&
           levelOf(SdkClientLines::member(SdkClientLines::member(l, "args"), "users"), kA.accountId).value_or(0) > 0;
  };
  const std::optional<json> heardAtB = b_.lines->waitFor(aHeard, kBoundMs);
  const auto heardAfter = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - speechStart);
  ASSERT_TRUE(heardAtB.has_value()) << text(b_);
  // The report's speaking user comes right before its list, in the same turn
  // of the main queue: never one of an earlier report.
  const std::vector<json>& linesB = b_.lines->lines();
  std::optional<json> speaker;
  for (size_t i = 0; i < linesB.size(); ++i) {
    if (linesB[i] != *heardAtB) continue;
    for (size_t j = i; j-- > 0 && !speaker;) {
      if (callbackOf("onRtcUserInputVolume")(linesB[j])) break;
      if (callbackOf("onRtcUserVolume")(linesB[j])) speaker = linesB[j];
    }
    break;
  }
  ASSERT_TRUE(speaker.has_value()) << text(b_);
  EXPECT_EQ(SdkClientLines::text(SdkClientLines::member(*speaker, "args"), "userId"), kA.accountId) << speaker->dump();
  EXPECT_EQ(SdkClientLines::text(*speaker, "thread"), b_.mainThread);
  const int64_t levelAtB =
      levelOf(SdkClientLines::member(SdkClientLines::member(*heardAtB, "args"), "users"), kA.accountId).value_or(0);
  std::printf("[ figures  ] B's report names A at level %lld, %lld ms after the speech started\n",
              static_cast<long long>(levelAtB), static_cast<long long>(heardAfter.count()));
  EXPECT_LE(heardAfter, kVolumeBound);

  const std::optional<json> micAtA = a_.lines->waitFor(
      [](const json& l) {
        return SdkClientLines::callback("onRtcLocalMicVolume")(l) &&
               SdkClientLines::integer(SdkClientLines::member(l, "args"), "volume").value_or(0) > 0;
      },
      kBoundMs);
  ASSERT_TRUE(micAtA.has_value()) << text(a_);
  std::printf(
      "[ figures  ] A's own microphone level %lld\n",
      static_cast<long long>(SdkClientLines::integer(SdkClientLines::member(*micAtA, "args"), "volume").value_or(0)));
  playback->wait();

  // --- A's receiver of the local pre-processed audio: kind 5, 10 ms of 16 kHz mono a frame, after the entry. ---
  const std::optional<json> receiver = a_.lines->waitForType("localAudioReceiver", kBoundMs);
  ASSERT_TRUE(receiver.has_value()) << tail(text(a_));
  EXPECT_EQ(SdkClientLines::text(*receiver, "receiver"), "QvLocalAudioCallback");
  EXPECT_EQ(SdkClientLines::member(*receiver, "format"), json({{"sampleRate", 16000}, {"channels", 1}}));
  const std::optional<json> frames = a_.lines->waitFor(
      [](const json& l) {
        return SdkClientLines::text(l, "type") == "localAudioFrames" &&
               SdkClientLines::integer(l, "count").value_or(0) >= 100;
      },
      kBoundMs);
  ASSERT_TRUE(frames.has_value()) << tail(text(a_));
  EXPECT_EQ(SdkClientLines::member(*frames, "kinds"), json::array({kPreProcessedMic})) << frames->dump();
  EXPECT_EQ(SdkClientLines::member(*frames, "lengths"), json::array({kFrameBytes})) << frames->dump();
  EXPECT_EQ(SdkClientLines::member(*frames, "sampleRates"), json::array({16000})) << frames->dump();
  EXPECT_EQ(SdkClientLines::member(*frames, "channels"), json::array({1})) << frames->dump();
  EXPECT_EQ(SdkClientLines::integer(*frames, "withUser"), 0) << "the local microphone names no user";
  // The receiver is registered by the entry result, on the SDK's callback
  // thread before the result is queued to the delegate, and no frame comes
  // before the delegate has it.
  EXPECT_EQ(SdkClientLines::text(*receiver, "thread"), "api_cb") << receiver->dump();
  {
    const std::vector<json>& all = a_.lines->lines();
    const auto first = [&all](const SdkClientLines::Match& match) {
      return std::find_if(all.begin(), all.end(), match) - all.begin();
    };
    const auto enterCommandAt = first([](const json& l) {
      return SdkClientLines::text(l, "type") == "command" && SdkClientLines::text(l, "cmd") == "enterRoom";
    });
    const auto receiverAt = first([](const json& l) { return SdkClientLines::text(l, "type") == "localAudioReceiver"; });
    const auto enteredAt = first(callbackOf("onRtcEnterRoom"));
    const auto firstFrameAt = first([](const json& l) { return SdkClientLines::text(l, "type") == "localAudioFrames"; });
    EXPECT_LT(enterCommandAt, receiverAt);
    EXPECT_LT(receiverAt, enteredAt);
    EXPECT_LT(enteredAt, firstFrameAt);
  }
  // The receiver handed them on to the meeting's audio uploader.
  ASSERT_TRUE(a_.lines->waitForType("uploadBlocks", kBoundMs).has_value()) << tail(text(a_));
  std::printf("[ figures  ] A's receiver took %lld frames of %s bytes\n",
              static_cast<long long>(SdkClientLines::integer(*frames, "count").value_or(0)),
              SdkClientLines::member(*frames, "lengths").dump().c_str());

  // A's microphone off: B sees A's audio go.
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "stopMyAudio"}})));
  ASSERT_TRUE(b_.lines
                  ->waitFor(
                      [](const json& l) {
                        return SdkClientLines::callback("onRtcUserAudioChanged", kA.accountId)(l) &&
                               SdkClientLines::member(SdkClientLines::member(l, "args"), "audioAvailable") == false;
                      },
                      kBoundMs)
                  .has_value())
      << tail(text(b_));

  // --- A leaves: B hears the removal, and A's clean-up ends A. ---
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "exitRoom"}})));
  const std::optional<json> exitA = a_.lines->waitFor(callbackOf("onRtcExitRoom"), kBoundMs);
  ASSERT_TRUE(exitA.has_value()) << text(a_);
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*exitA, "args"), "reason"), 0);
  ASSERT_TRUE(a_.lines->waitFor(callbackOf("onRtcCleaningStateComplete"), kBoundMs).has_value()) << text(a_);
  const std::optional<json> removed = b_.lines->waitFor(callbackOf("onRtcUserRemoved", kA.accountId), kBoundMs);
  ASSERT_TRUE(removed.has_value()) << text(b_);
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*removed, "args"), "index"), 1) << "after B itself";
  EXPECT_EQ(SdkClientLines::text(*removed, "thread"), b_.mainThread);

  // --- B leaves: its process ends by itself, the kill delay after its clean-up report. ---
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "exitRoom"}})));
  const std::optional<json> exitB = b_.lines->waitFor(callbackOf("onRtcExitRoom"), kBoundMs);
  ASSERT_TRUE(exitB.has_value()) << text(b_);
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*exitB, "args"), "reason"), 0);
  ASSERT_TRUE(b_.lines->waitFor(callbackOf("onRtcCleaningStateComplete"), kBoundMs).has_value()) << text(b_);
  const Clock::time_point cleanedB = Clock::now();
  for (const auto deadline = cleanedB + kEndAfterCleanUp + kEndSlack; b_.running() && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(b_.running()) << "B still runs " << (kEndAfterCleanUp + kEndSlack).count()
                             << " s after its clean-up: " << tail(text(b_));
  const auto endedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(*b_.ended - cleanedB);
  std::printf("[ figures  ] B's process ended %lld ms after its clean-up report\n",
              static_cast<long long>(endedAfter.count()));
  EXPECT_GE(endedAfter, kEndAfterCleanUp - std::chrono::milliseconds(50));
  EXPECT_EQ(b_.process->stop(), -1) << "ended by its own kill";
  for (const auto deadline = Clock::now() + kEndSlack; a_.running() && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(a_.running()) << "A ends by itself as well";

  for (Program* p : {&a_, &b_}) {
    SCOPED_TRACE(p->who.accountId);
    // The delegates are cleared with the clean-up: nothing reaches them after it.
    const std::vector<json>& all = p->lines->lines();
    size_t after = 0;
    bool cleaned = false;
    for (const json& l : all) {
      if (cleaned && SdkClientLines::text(l, "type") == "callback") ++after;
      if (callbackOf("onRtcCleaningStateComplete")(l)) cleaned = true;
    }
    EXPECT_EQ(after, 0u) << text(*p);
    EXPECT_TRUE(p->lines->ofType("error").empty()) << text(*p);
  }

  // --- The echo stage's model is a file where the entry tells the SDK to look, as the client's is. ---
  for (const Program* p : {&a_, &b_}) {
    SCOPED_TRACE(p->who.accountId);
    std::vector<std::string> modelPaths;
    for (const fs::path& file : logsOf(*p)) {
      if (file.filename().string().rfind("WdSDKLogFlow-", 0) != 0 || file.extension() == ".zip") continue;
      const std::string bytes = testsupport::readFileBytes(file);
      const std::string marker = kModelPathLine;
      for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
        const size_t from = at + marker.size();
        modelPaths.push_back(bytes.substr(from, bytes.find('\n', from) - from));
      }
    }
    ASSERT_FALSE(modelPaths.empty()) << "no model path in the flow log";
    for (const std::string& path : modelPaths) EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }

  // --- No secret of the run in any log: the program's lines, the SDK's, the flow log, the SDK's files. ---
  for (const Program* p : {&a_, &b_}) {
    SCOPED_TRACE(p->who.accountId);
    const std::vector<fs::path> files = logsOf(*p);
    size_t flowLogs = 0;
    size_t sdkLogs = 0;
    bool readable = false;
    for (const fs::path& file : files) {
      const std::string where = file.string();
      if (where.find("/Logs/") != std::string::npos) ++flowLogs;
      const std::string bytes = testsupport::readFileBytes(file);
      if (where.find("/mervo-logs/") != std::string::npos) {
        ++sdkLogs;
        // Searched as text: the room they name shows in them.
        if (bytes.find(kRoom) != std::string::npos) readable = true;
      }
      for (const char* secret :
           {QvMeetingManager::kUserSigPlaceholder, kSignatureValueA, kSignatureValueB, kMeetingToken, kJwtToken}) {
        const size_t at = bytes.find(secret);
        EXPECT_EQ(at, std::string::npos) << secret << " in " << where << ": "
                                         << (at == std::string::npos ? "" : bytes.substr(at > 200 ? at - 200 : 0, 300));
      }
    }
    EXPECT_GT(flowLogs, 0u) << "the flow log was written";
    EXPECT_GT(sdkLogs, 0u) << "the SDK's log files were written";
    EXPECT_TRUE(readable) << "the SDK's log files are searched as text";
    std::printf("[ figures  ] %s: %zu files searched (%zu of the flow log, %zu of the SDK)\n", p->who.accountId,
                files.size(), flowLogs, sdkLogs);
  }
  std::printf("[ figures  ] the scenario took %lld ms\n",
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - scenarioStart).count()));
}

}  // namespace
}  // namespace rtc_bridge_janus_test
