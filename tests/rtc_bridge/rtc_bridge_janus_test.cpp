// Two meeting participants, each a bridge program (the meeting manager over
// the real SDK) with a PulseAudio daemon of its own, enter one room of the
// reference RTC service with Janus's videoroom. Host A's custom signature
// reaches the signalling upgrade, each hears of the other under the name its
// user data carries, espeak-ng speech into A's microphone shows in the
// volume reports, A's leaving removes it at B, B's leaving ends B's process
// by itself, and no secret of the run reaches a log.

#include <gtest/gtest.h>
#include <signal.h>
#include <xcb/xcb.h>
#include <unistd.h>

#include <QImage>
#include <QString>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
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
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

namespace rtc_bridge_janus_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::SdkClientLines;
using Clock = std::chrono::steady_clock;

// The service and the launch record both get this id, so they have to agree. The ids and tokens
// here are distinctive strings on purpose of the log search at the end of the first test, which
// looks for them as plain text.
constexpr const char* kAppId = "ak-bridge-5d21";
constexpr const char* kRoom = "room-93-bridge";
constexpr const char* kMeetingToken = "mt-bridge-8e04c7";
constexpr const char* kJwtToken = "jwt-bridge-1f6a92";
// The custom authorisation list: query pairs that stand in for the bearer.
constexpr const char* kSignatureKeyA = "sa";
constexpr const char* kSignatureValueA = "sv-bridge-a-61c0";
constexpr const char* kSignatureKeyB = "sb";
constexpr const char* kSignatureValueB = "sv-bridge-b-93d4";

// The key names the participant's home folder and output file, so it must differ between the two;
// the account id doubles as the user id in callbacks and in the service's records.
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
// Added to the kill delay when waiting for a process to end, so a busy machine does not fail the
// test.
constexpr auto kEndSlack = std::chrono::seconds(3);
// 16000 samples a second give 160 in 10 ms, and two bytes each make 320.
constexpr uint32_t kFrameBytes = 320;  // 10 ms of 16 kHz mono 16-bit
constexpr int32_t kPreProcessedMic = 5;
// Against a hang; nothing here is a measured duration.
constexpr int kBoundMs = 20000;
// The flow log's line of the echo stage's model, as the entry hands it to the SDK.
constexpr const char* kModelPathLine = "模型路径: ";

// Standard base64 with padding. Three bytes become four characters of six bits each, and empty
// input gives an empty string.
std::string base64(const std::string& bytes) {
  static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t matter: a plain char may be signed, and the bytes of the Chinese names
    // would then be sign-extended and spoil the higher bits.
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out += alphabet[(n >> shift) & 63];
  }
  if (i + 1 == bytes.size()) {
    const uint32_t n = uint8_t(bytes[i]) << 16;
    out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    // Two bytes left over, for example "ab": n is 0x616200, whose first three groups of six bits
    // are 24, 22 and 8, giving "YWI" and one '='.
    const uint32_t n = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8);
    out += std::string{alphabet[(n >> 18) & 63], alphabet[(n >> 12) & 63], alphabet[(n >> 6) & 63], '='};
  }
  return out;
}

// The newline ends the command. dump() escapes newlines inside strings, so one command is always
// one line of input.
std::string line(const json& command) { return command.dump() + "\n"; }

// Why the scenario cannot run here; empty when it can.
std::string skipReason() {
  // A janus outside PATH is accepted at its usual place, since root's PATH may differ from a
  // user's.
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
  // The daemon belongs to the program it serves, and TearDown resets the process before the
  // daemon, so the program does not lose its sound server while it still runs.
  Participant who;
  std::unique_ptr<testsupport::PulseAudioDaemon> daemon;
  fs::path home;
  fs::path output;
  std::unique_ptr<testsupport::BackgroundProgram> process;
  std::unique_ptr<SdkClientLines> lines;
  // The thread named in the "ready" line; callbacks are compared with it to show that they came on
  // the main queue.
  std::string mainThread;
  std::optional<Clock::time_point> ended;

  bool running() {
    if (!process || !process->running()) {
      // The end is stamped when a call first finds the process gone, so its precision is that of
      // the caller's polling. Later calls keep the first stamp.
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
    // Without the needed programs nothing is created, and folder_ and service_ stay null; SetUp
    // skips each test before it would use them.
    skip_ = skipReason();
    if (!skip_.empty()) return;
    folder_ = new testsupport::TemporaryFolder("corandel-rtc-bridge");
    try {
      // The constructor also gets the address of skip_, so a reason to skip can still arise here;
      // that is why SetUp looks at skip_ itself and not at skipReason() again.
      service_ = new testsupport::JanusRtcService(folder_->path() / "service", kAppId,
                                                  QvMeetingManager::kUserSigPlaceholder, &skip_);
    } catch (const std::runtime_error& error) {
      // The error is kept as text and reported by each test's SetUp, where it counts as a failure
      // and not as a skip.
      problem_ = error.what();
    }
  }
  static void TearDownTestSuite() {
    // The service works in a subfolder of folder_, so it goes first. Deleting a null pointer is
    // harmless when the suite was skipped.
    delete service_;
    service_ = nullptr;
    delete folder_;
    folder_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    // Must come before the next check: after a failed construction service_ is null.
    ASSERT_TRUE(problem_.empty()) << problem_;
    ASSERT_TRUE(service_->running());
    // The service is shared by the suite. Resetting it empties what earlier tests left, since the
    // tests count requests and messages exactly; the signature pairs are posted after it, so every
    // test begins with the same setup.
    service_->reset();
    service_->call(
        "POST", "http/config",
        {{"signature",
          {{"kind", 1}, {"pairs", {{kSignatureKeyA, kSignatureValueA}, {kSignatureKeyB, kSignatureValueB}}}}}});
  }
  void TearDown() override {
    // Kept for reading when asked: the folder goes with the suite.
    if (const char* keep = std::getenv("CORANDEL_KEEP_BRIDGE_OUTPUT")) {
      for (const auto& entry : fs::directory_iterator(dir())) {
        std::error_code ignored;
        if (entry.path().extension() == ".png")
          fs::copy_file(entry.path(), fs::path(keep) / entry.path().filename(), fs::copy_options::overwrite_existing,
                        ignored);
      }
      for (Program* p : {&a_, &b_}) {
        std::error_code ignored;
        // An empty output path means the program was never started, so it has nothing to copy.
        if (p->output.empty()) continue;
        // Errors of these copies are dropped: failing to keep a file must not change the result of
        // the test.
        fs::copy_file(p->output, fs::path(keep) / p->output.filename(), fs::copy_options::overwrite_existing, ignored);
        fs::copy(p->home, fs::path(keep) / p->who.key, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
                 ignored);
      }
    }
    // The later daemon first: each gives back the environment it found.
    for (Program* p : {&b_, &a_}) {
      // A test may end early with its programs still running, so they are stopped here whatever
      // the outcome.
      if (p->process) p->process->stop();
      p->process.reset();
      p->daemon.reset();
    }
  }

  static fs::path dir() { return folder_->path(); }

  // The launch record as the host hands it over.
  static std::string launchRecord(const Participant& who) {
    // The record names the room, the service's base URL and the credentials. Both participants get
    // the same two signature pairs, the ones SetUp told the service to expect, and they differ
    // only in account id and name.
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
    // The record travels as a command-line argument; base64 keeps its quotes, spaces and Chinese
    // text intact on the way.
    return base64(record.dump());
  }

  // The program's daemon and devices, then the program itself; its ready line.
  void start(Program& p, const Participant& who, const std::map<std::string, std::string>& extra = {}) {
    // The ASSERTs below only return from start(), not from the test, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE; without that they would go on with a program that has no process or
    // no lines.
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
    // Both defaults are set before the program starts, so it finds its devices in place at its
    // first look.
    ASSERT_TRUE(p.daemon->setDefaultSource("usb_mic"));
    ASSERT_TRUE(p.daemon->setDefaultSink("usb_speaker"));
    // A home of its own keeps the two programs' settings and logs apart, and lets logsOf() find
    // all that one of them wrote.
    p.home = dir() / who.key;
    fs::create_directories(p.home);
    p.output = dir() / (std::string(who.key) + ".log");
    // Taken from this program's own daemon, so that A and B do not end up on the same sound
    // server.
    std::map<std::string, std::string> environment = p.daemon->clientEnvironment();
    environment["HOME"] = p.home.string();
    environment["XDG_DATA_HOME"] = (p.home / "data").string();
    environment["XDG_CONFIG_HOME"] = (p.home / "config").string();
    // The extra variables go in last, so they win over those of the daemon and the home.
    for (const auto& [key, value] : extra) environment[key] = value;
    p.process = testsupport::BackgroundProgram::start({CORANDEL_RTC_BRIDGE, launchRecord(who)}, p.output, environment);
    ASSERT_NE(p.process, nullptr);
    p.lines = std::make_unique<SdkClientLines>(p.output);
    // Commands are written only after this line, and its thread becomes the reference for the
    // callbacks.
    const std::optional<json> ready = p.lines->waitForType("ready");
    ASSERT_TRUE(ready.has_value()) << text(p);
    p.mainThread = SdkClientLines::text(*ready, "thread");
  }

  static std::string text(const Program& p) { return testsupport::readFileBytes(p.output); }
  static std::string tail(const std::string& text) {
    constexpr size_t kTail = 4000;
    // Keeps the last 4000 bytes: of 10000 it returns those from 6000 on. The cut is by bytes, so
    // the first character may be a partial one.
    return text.size() > kTail ? text.substr(text.size() - kTail) : text;
  }

  static SdkClientLines::Match callbackOf(const std::string& name, const std::string& userId = "") {
    return SdkClientLines::callback(name, userId);
  }

  // The user's level in a volume list; none when the list does not name it.
  static std::optional<int64_t> levelOf(const json& users, const std::string& userId) {
    // Anything but an array counts as "not named", so callers can pass the member of a line
    // without checking it first.
    if (!users.is_array()) return std::nullopt;
    for (const json& user : users) {
      if (SdkClientLines::text(user, "userId") == userId) return SdkClientLines::integer(user, "currentVolume");
    }
    return std::nullopt;
  }

  // Until Janus sends media to the user's subscription of the publisher.
  static bool waitForMediaTo(const std::string& userId, const std::string& publisherId) {
    // Subscriptions are matched on both ends, subscriber and publisher. A subscription may be
    // listed before any media flows, so it counts only once its counter of packets from Janus is
    // above zero; a missing counter reads as zero.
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
    // The user is told by the userId in the upgrade's query, so this also works for upgrades that
    // the service refused.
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
    // The output file lies beside the home and not in it, so it is added by hand.
    std::vector<fs::path> files{p.output};
    for (const auto& entry : fs::recursive_directory_iterator(p.home)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    return files;
  }

  // The JSON-RPC requests a user sent the service, of one method, in order.
  static std::vector<json> messagesOf(const std::string& userId, const std::string& method) {
    std::vector<json> found;
    for (const json& m : service_->call("GET", "messages")) {
      // With exceptions off, text that is not JSON gives a discarded value, which is no object and
      // is passed over.
      const json request = json::parse(m.value("text", ""), nullptr, false);
      if (!request.is_object() || request.value("method", "") != method) continue;
      // Request ids start with the sender's user id.
      if (request.value("id", "").rfind(userId + "_", 0) != 0) continue;
      found.push_back(request);
    }
    return found;
  }
  // The id of the service's subscription of a user to a publisher's video.
  static std::optional<std::string> videoSubscriptionOf(const std::string& userId, const std::string& publisherId) {
    // A subscription without video mids is one for audio alone and is passed over. Nothing is
    // returned when the video subscription has ended, which the paging step waits for.
    for (const json& s : service_->call("GET", "media/subscriptions").value("subscriptions", json::array())) {
      if (s.value("userId", "") == userId && s.value("publisherId", "") == publisherId &&
          !s.value("videoMids", json::array()).empty())
        return s.value("subscriptionId", "");
    }
    return std::nullopt;
  }
  // The simulcast layer the service reports for a subscription; none when the subscription is gone
  // or reports no number, so a comparison with a layer is then simply false.
  static std::optional<int64_t> substreamOf(const std::string& subscriptionId) {
    for (const json& s : service_->call("GET", "media/subscriptions").value("subscriptions", json::array())) {
      if (s.value("subscriptionId", "") == subscriptionId) return SdkClientLines::integer(s, "substream");
    }
    return std::nullopt;
  }
  // A running total, so callers compare two readings. An unknown subscription reads as 0, which
  // cannot satisfy a wait for more packets.
  static int64_t packetsFromJanus(const std::string& subscriptionId) {
    for (const json& s : service_->call("GET", "media/subscriptions").value("subscriptions", json::array())) {
      if (s.value("subscriptionId", "") != subscriptionId) continue;
      const json& udp = SdkClientLines::member(SdkClientLines::member(s, "relay"), "udp");
      return SdkClientLines::integer(udp, "from_janus").value_or(0);
    }
    return 0;
  }
  static bool waitUntil(const std::function<bool()>& done) {
    for (const auto deadline = Clock::now() + std::chrono::milliseconds(kBoundMs); Clock::now() < deadline;) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // One last look after the deadline, for a condition that came true during the final sleep.
    return done();
  }

  // Shared by the suite because the service is costly to start; the programs below are members of
  // the fixture and so are new for each test.
  inline static std::string skip_;
  inline static std::string problem_;
  inline static testsupport::TemporaryFolder* folder_ = nullptr;
  inline static testsupport::JanusRtcService* service_ = nullptr;

  Program a_;
  Program b_;
};

// One scenario from entry to the end of both processes. The steps build on each other: B must be
// in the room to hear A's speech and A's leaving, and the logs are searched only when both
// programs have ended and written all they will.
TEST_F(RtcBridgeJanusTest, TwoParticipantsMeetHearSpeechLeaveAndLeaveNoSecretInALog) {
  const Clock::time_point scenarioStart = Clock::now();

  // --- Entry: A, the host, first; then B. ---
  ASSERT_NO_FATAL_FAILURE(start(a_, kA));
  // Both programs are up before either enters, so B's start-up does not fall into the time A
  // spends in the room.
  ASSERT_NO_FATAL_FAILURE(start(b_, kB));
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "enterRoom"}})));
  const std::optional<json> enteredA = a_.lines->waitFor(callbackOf("onRtcEnterRoom"), kBoundMs);
  ASSERT_TRUE(enteredA.has_value()) << text(a_);
  // The default of -1 makes a line without a result fail; zero and above count as entered.
  EXPECT_GE(SdkClientLines::integer(SdkClientLines::member(*enteredA, "args"), "result").value_or(-1), 0) << text(a_);
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "changeRole"}, {"role", 2}, {"accountId", kA.accountId}})));
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "enterRoom"}})));
  const std::optional<json> enteredB = b_.lines->waitFor(callbackOf("onRtcEnterRoom"), kBoundMs);
  ASSERT_TRUE(enteredB.has_value()) << text(b_);
  EXPECT_GE(SdkClientLines::integer(SdkClientLines::member(*enteredB, "args"), "result").value_or(-1), 0) << text(b_);

  // A's custom signature stands in for the bearer, in key order.
  const std::vector<json> upgradedA = upgradesOf(kA.accountId);
  // Exactly one upgrade also shows that A did not have to reconnect. ASSERT guards the indexing
  // below.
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
    // Uploads are no part of the entry, so they are neither checked nor counted here.
    if (request.value("endpoint", std::string()) == "upload") continue;
    ++entryRequests;
    EXPECT_EQ(request.value("violations", json::array()), json::array()) << request.dump();
  }
  // Two kinds of request for each of two participants make four. More are allowed, since a
  // repeated request would be no fault.
  EXPECT_GE(entryRequests, 4u) << "configuration and dispatch, for each";
  const std::vector<json> upgradedB = upgradesOf(kB.accountId);
  ASSERT_EQ(upgradedB.size(), 1u);
  EXPECT_EQ(upgradedB[0].value("violations", json::array()), json::array()) << upgradedB[0].dump();

  // Each hears of the other, by the name of the other's user data.
  for (auto [self, other] : {std::pair{&a_, &b_}, std::pair{&b_, &a_}}) {
    // Names which side failed, as the same checks run once from A's view and once from B's.
    SCOPED_TRACE(self->who.accountId);
    const std::optional<json> added =
        self->lines->waitFor(callbackOf("onRtcUserAdded", other->who.accountId), kBoundMs);
    ASSERT_TRUE(added.has_value()) << text(*self);
    const json& args = SdkClientLines::member(*added, "args");
    // The user name and the display name are checked apart: both must come out as the Chinese
    // name, space included, after passing through the launch record and the other side's user
    // data.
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
  // The speech file is made before the microphone is turned on, so the time synthesis takes is not
  // part of any measured interval.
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
  // The audio flag is signalling alone. Waiting for packets as well keeps the set-up of the media
  // path out of the volume delay measured below.
  ASSERT_TRUE(waitForMediaTo(kB.accountId, kA.accountId)) << service_->call("GET", "media/subscriptions").dump();
  // Only reports of the speech count.
  while (b_.lines->waitFor(callbackOf("onRtcUserInputVolume"), 0).has_value()) {
  }
  // Uses up the reports already there, with a bound of 0 so that it does not wait for new ones. It
  // ends because a report once returned is not returned again.
  while (b_.lines->waitFor(callbackOf("onRtcUserVolume"), 0).has_value()) {
  }
  const auto playback = a_.daemon->startPlayback("usb_mic_feed", speech);
  ASSERT_NE(playback, nullptr);
  // Taken after the playback has started, so starting the player does not count towards the delay.
  const Clock::time_point speechStart = Clock::now();

  // Reports also come for silence, so only a list that gives A a level above zero counts as heard.
  const auto aHeard = [](const json& l) {
    return SdkClientLines::callback("onRtcUserInputVolume")(l) &&
           levelOf(SdkClientLines::member(SdkClientLines::member(l, "args"), "users"), kA.accountId).value_or(0) > 0;
  };
  const std::optional<json> heardAtB = b_.lines->waitFor(aHeard, kBoundMs);
  // Read at once after the wait, before any other work could lengthen the delay.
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
  // Cannot fall back to 0 here, as aHeard accepted this very line for its level above zero.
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
  // Lets the sentence play to its end before the microphone is turned off further down.
  playback->wait();

  // --- A's receiver of the local pre-processed audio: kind 5, 10 ms of 16 kHz mono a frame, after the entry. ---
  const std::optional<json> receiver = a_.lines->waitForType("localAudioReceiver", kBoundMs);
  ASSERT_TRUE(receiver.has_value()) << tail(text(a_));
  EXPECT_EQ(SdkClientLines::text(*receiver, "receiver"), "QvLocalAudioCallback");
  EXPECT_EQ(SdkClientLines::member(*receiver, "format"), json({{"sampleRate", 16000}, {"channels", 1}}));
  const std::optional<json> frames = a_.lines->waitFor(
      [](const json& l) {
        // 100 frames of 10 ms are one second of audio, enough to show a steady flow and not a
        // single stray frame.
        return SdkClientLines::text(l, "type") == "localAudioFrames" &&
               SdkClientLines::integer(l, "count").value_or(0) >= 100;
      },
      kBoundMs);
  ASSERT_TRUE(frames.has_value()) << tail(text(a_));
  // The line lists the distinct values seen, so comparing with an array of one shows that no frame
  // had another kind; the lengths, rates and channels below work the same way.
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
    // Gives the position of the first matching line. An absent one counts as all.size(), behind
    // the last line, so a missing early step fails the order checks.
    const auto first = [&all](const SdkClientLines::Match& match) {
      return std::find_if(all.begin(), all.end(), match) - all.begin();
    };
    const auto enterCommandAt = first([](const json& l) {
      return SdkClientLines::text(l, "type") == "command" && SdkClientLines::text(l, "cmd") == "enterRoom";
    });
    const auto receiverAt = first([](const json& l) { return SdkClientLines::text(l, "type") == "localAudioReceiver"; });
    const auto enteredAt = first(callbackOf("onRtcEnterRoom"));
    const auto firstFrameAt = first([](const json& l) { return SdkClientLines::text(l, "type") == "localAudioFrames"; });
    // The whole order is command, receiver, entry result, first frame. Each pair is checked apart
    // so a failure shows which step came too early.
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
  // The index is the place A had in B's list: B itself is at 0, so A was at 1.
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*removed, "args"), "index"), 1) << "after B itself";
  EXPECT_EQ(SdkClientLines::text(*removed, "thread"), b_.mainThread);

  // --- B leaves: its process ends by itself, the kill delay after its clean-up report. ---
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "exitRoom"}})));
  const std::optional<json> exitB = b_.lines->waitFor(callbackOf("onRtcExitRoom"), kBoundMs);
  ASSERT_TRUE(exitB.has_value()) << text(b_);
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*exitB, "args"), "reason"), 0);
  ASSERT_TRUE(b_.lines->waitFor(callbackOf("onRtcCleaningStateComplete"), kBoundMs).has_value()) << text(b_);
  // Stamped when the test has read the line, which is slightly later than B wrote it.
  const Clock::time_point cleanedB = Clock::now();
  // Calling running() in the condition is what records the end of the process, to within about the
  // 10 ms of the sleep.
  for (const auto deadline = cleanedB + kEndAfterCleanUp + kEndSlack; b_.running() && Clock::now() < deadline;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(b_.running()) << "B still runs " << (kEndAfterCleanUp + kEndSlack).count()
                             << " s after its clean-up: " << tail(text(b_));
  // ended is set here: the ASSERT above passes only when running() returned false, and that path
  // stamps it.
  const auto endedAfter = std::chrono::duration_cast<std::chrono::milliseconds>(*b_.ended - cleanedB);
  std::printf("[ figures  ] B's process ended %lld ms after its clean-up report\n",
              static_cast<long long>(endedAfter.count()));
  // The 50 ms make up for the lag between B writing its report and the test reading it, which
  // makes the measured time a little shorter than the real delay.
  EXPECT_GE(endedAfter, kEndAfterCleanUp - std::chrono::milliseconds(50));
  EXPECT_EQ(b_.process->stop(), -1) << "ended by its own kill";
  // A left before B, so its own delay began earlier and only the slack is still granted.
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
      // The check comes before the flag is set, so the clean-up report itself is not counted as a
      // callback after the clean-up.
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
      // Only the plain flow logs are read; text inside a zip archive could not be found by a
      // search of its bytes.
      if (file.filename().string().rfind("WdSDKLogFlow-", 0) != 0 || file.extension() == ".zip") continue;
      const std::string bytes = testsupport::readFileBytes(file);
      const std::string marker = kModelPathLine;
      for (size_t at = bytes.find(marker); at != std::string::npos; at = bytes.find(marker, at + 1)) {
        const size_t from = at + marker.size();
        // The path runs from behind the marker to the end of its line. If the last line has no
        // newline, the count becomes very large and substr takes the rest of the file.
        modelPaths.push_back(bytes.substr(from, bytes.find('\n', from) - from));
      }
    }
    // Without this the loop below would pass on an empty list.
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
        // Each secret is looked for in each file, the other participant's included. On a hit the
        // message shows up to 300 bytes, starting at most 200 before it.
        const size_t at = bytes.find(secret);
        EXPECT_EQ(at, std::string::npos) << secret << " in " << where << ": "
                                         << (at == std::string::npos ? "" : bytes.substr(at > 200 ? at - 200 : 0, 300));
      }
    }
    // The counts keep the search from passing just because the logs were not where it looked.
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


// ---- Video and screen sharing between two bridge programs ----

constexpr int kCameraWidth = 1280;
constexpr int kCameraHeight = 720;
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;
constexpr int kBars = 7;
// The largest gap in a colour channel, on the scale of 0 to 255, that still counts as the same bar
// after encoding and scaling.
constexpr double kBarTolerance = 12;
// In dB. 25 dB is a mean squared error of about 206, or about 14 of 255 per channel, which leaves
// room for video coding but not for a wrong picture.
constexpr double kMinSharePsnr = 25;
constexpr const char* kOwnWindowTitle = "Dunmere";
constexpr const char* kSubSuffix = "+sub";

// The program's own reason to skip beyond the room's: the screen and the camera file.
std::string videoSkipReason() {
  // Kept apart from skipReason(), so a machine without these programs still runs the audio
  // scenario.
  if (!testsupport::XvfbDisplay::installed(testsupport::XvfbDisplay::WindowManager::Openbox))
    return "Xvfb or openbox is not installed";
  if (!testsupport::programOnPath("ffmpeg")) return "ffmpeg is not installed";
  if (!testsupport::programOnPath("xwd")) return "xwd (x11-apps) is not installed";
  return {};
}

// ffmpeg's test source as raw frames: NV12 in BT.709 limited range, the
// matrix the remote views draw with; or the same picture as packed RGB.
bool makePattern(const fs::path& dir, const std::string& source, const fs::path& out, bool nv12, int frames) {
  const std::string size = std::to_string(kCameraWidth) + "x" + std::to_string(kCameraHeight);
  // For "smptebars" the input becomes "smptebars=size=1280x720:rate=15".
  std::vector<std::string> arguments{"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", source + "=size=" + size + ":rate=15",
                                     "-frames:v", std::to_string(frames)};
  if (nv12) {
    arguments.insert(arguments.end(), {"-vf", "scale=out_color_matrix=bt709:out_range=tv", "-pix_fmt", "nv12"});
  } else {
    arguments.insert(arguments.end(), {"-pix_fmt", "rgb24"});
  }
  arguments.insert(arguments.end(), {"-f", "rawvideo", out.string()});
  return testsupport::runProgram(arguments, dir / "ffmpeg.log") == 0;
}

struct Rect {
  double x, y, width, height;
};

// Where a picture of that aspect lies in a view: fitted whole, centred.
Rect fittedRect(double viewWidth, double viewHeight, double aspect) {
  // A view wider than the picture gets bars at the sides, any other gets them above and below. For
  // a 16:9 picture a view of 400x300 has a ratio of 1.33, under 1.78, so the picture is 400x225
  // and starts at y 37.5.
  if (viewWidth / viewHeight > aspect) {
    const double width = viewHeight * aspect;
    return {(viewWidth - width) / 2, 0, width, viewHeight};
  }
  const double height = viewWidth / aspect;
  return {0, (viewHeight - height) / 2, viewWidth, height};
}

using Rgb = std::array<double, 3>;

// The mean colour of each of the seven upper bars, from the middle half of
// each bar's width and the upper part of its height.
template <typename Pixel>
std::vector<Rgb> barMeans(const Rect& area, const Pixel& pixel) {
  std::vector<Rgb> means;
  for (int bar = 0; bar < kBars; ++bar) {
    Rgb sum{0, 0, 0};
    int64_t count = 0;
    // In a 1280 pixel wide picture the first bar ends near x 183, and columns 46 to 136 are read.
    // Staying off the edges matters because scaling and the halved colour resolution of NV12 blend
    // neighbouring bars there.
    const int x0 = static_cast<int>(std::ceil(area.x + area.width * (bar + 0.25) / kBars));
    const int x1 = static_cast<int>(area.x + area.width * (bar + 0.75) / kBars);
    // From a tenth to 55 hundredths of the height: the pattern's long bars fill about the upper
    // two thirds, and other patches lie below them.
    const int y0 = static_cast<int>(std::ceil(area.y + area.height * 0.1));
    const int y1 = static_cast<int>(area.y + area.height * 0.55);
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        const Rgb c = pixel(x, y);
        for (int i = 0; i < 3; ++i) sum[i] += c[i];
        ++count;
      }
    }
    // The lower limit of 1 turns an area too small to hold a pixel into black instead of a
    // division by zero.
    for (double& v : sum) v /= static_cast<double>(std::max<int64_t>(count, 1));
    means.push_back(sum);
  }
  return means;
}

// Returns the largest gap of any bar and channel and not a mean, so one wrong bar is enough to
// fail. If one list is shorter, the extra bars are ignored, and empty input gives 0; callers pass
// seven bars on both sides.
double worstBarError(const std::vector<Rgb>& seen, const std::vector<Rgb>& source) {
  double worst = 0;
  for (size_t bar = 0; bar < seen.size() && bar < source.size(); ++bar) {
    for (int i = 0; i < 3; ++i) worst = std::max(worst, std::abs(seen[bar][i] - source[bar][i]));
  }
  return worst;
}

Rgb rgbOf(QRgb c) { return {double(qRed(c)), double(qGreen(c)), double(qBlue(c))}; }

// RGB PSNR of a picture against a reference of the same size.
double psnr(const QImage& a, const QImage& b) {
  double squares = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y);
      const QRgb q = b.pixel(x, y);
      for (auto [u, v] : {std::pair{qRed(p), qRed(q)}, std::pair{qGreen(p), qGreen(q)}, std::pair{qBlue(p), qBlue(q)}}) {
        squares += double(u - v) * double(u - v);
      }
    }
  }
  const double mse = squares / (3.0 * a.width() * a.height());
  // Equal pictures have no error and would divide by zero, so they get 99, above any threshold
  // used here.
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The largest difference over red, green and blue, so a change in one channel alone is enough to
// tell two colours apart.
int channelGap(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// The part of a view a picture covers: the view less the letterbox, the
// dark rows and columns of one colour at its edges (no row or column of the
// picture is of one colour).
QRect pictureArea(const QImage& view) {
  const auto letterbox = [&](int x0, int y0, int x1, int y1) {
    const QRgb first = view.pixel(x0, y0);
    // The strip's first pixel must be dark before the rest is compared with it; a bright strip of
    // one colour is therefore taken as picture.
    if (qGray(first) >= 48) return false;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) {
        // A difference of 2 is let through, for the small rounding a colour conversion can leave.
        if (channelGap(view.pixel(x, y), first) > 2) return false;
      }
    }
    return true;
  };
  // Rows are trimmed before columns, and the columns are then read only between the top and bottom
  // found. All strips are one pixel thick.
  int top = 0, bottom = view.height(), left = 0, right = view.width();
  while (top < bottom && letterbox(0, top, view.width(), top + 1)) ++top;
  while (bottom > top && letterbox(0, bottom - 1, view.width(), bottom)) --bottom;
  while (left < right && letterbox(left, top, left + 1, bottom)) ++left;
  while (right > left && letterbox(right - 1, top, right, bottom)) --right;
  return QRect(left, top, right - left, bottom - top);
}

// A smooth picture with large shapes: a scaled copy of it keeps its detail.
uint32_t desktopPixel(int x, int y) {
  const double pi = 3.14159265358979;
  // Red rises from 40 at the left edge to 209 at the right, and green likewise from top to bottom,
  // so a shifted or mirrored picture differs everywhere. Blue waves between 38 and 218.
  uint32_t r = 40 + 170 * x / kScreenWidth;
  uint32_t g = 40 + 170 * y / kScreenHeight;
  uint32_t b = static_cast<uint32_t>(128 + 90 * std::sin(2 * pi * x / 480.0) * std::cos(2 * pi * y / 360.0));
  // Two plain rectangles give the picture hard edges in known places, drawn over the gradients.
  if (x > 200 && x < 520 && y > 150 && y < 390) r = 230, g = 200, b = 60;
  if (x > 900 && x < 1300 && y > 520 && y < 800) r = 60, g = 90, b = 220;
  return (r << 16) | (g << 8) | b;
}

// The picture as the root window's background: what a desktop shows
// without windows. The connection is kept so the pixmap stays.
std::shared_ptr<xcb_connection_t> setRootPicture(const std::string& display) {
  // The deleter closes the connection when the last copy of the pointer goes, so the caller must
  // hold it for as long as the desktop is to show the picture.
  std::shared_ptr<xcb_connection_t> c(xcb_connect(display.c_str(), nullptr), xcb_disconnect);
  if (xcb_connection_has_error(c.get())) return nullptr;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c.get())).data;
  const xcb_pixmap_t pixmap = xcb_generate_id(c.get());
  xcb_create_pixmap(c.get(), screen->root_depth, pixmap, screen->root, kScreenWidth, kScreenHeight);
  const xcb_gcontext_t gc = xcb_generate_id(c.get());
  xcb_create_gc(c.get(), gc, pixmap, 0, nullptr);
  constexpr int kRows = 32;  // well under the request size limit
  // A strip of 32 rows is 1440 * 32 * 4 = 184320 bytes. The buffer is reused for each strip.
  std::vector<uint32_t> strip(static_cast<size_t>(kScreenWidth) * kRows);
  for (int y0 = 0; y0 < kScreenHeight; y0 += kRows) {
    // 900 rows make 28 full strips and a last one of 4, from row 896.
    const int rows = std::min(kRows, kScreenHeight - y0);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < kScreenWidth; ++x) strip[static_cast<size_t>(y) * kScreenWidth + x] = desktopPixel(x, y0 + y);
    }
    xcb_put_image(c.get(), XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, kScreenWidth, rows, 0, y0, 0, screen->root_depth,
                  static_cast<uint32_t>(rows * kScreenWidth * 4), reinterpret_cast<const uint8_t*>(strip.data()));
  }
  const uint32_t background = pixmap;
  xcb_change_window_attributes(c.get(), screen->root, XCB_CW_BACK_PIXMAP, &background);
  // A width and height of 0 reach to the window's far edges, so the whole root is repainted;
  // setting the background alone would not redraw what is already shown.
  xcb_clear_area(c.get(), 0, screen->root, 0, 0, 0, 0);
  // Requests are only queued by xcb. Waiting for a reply forces them out and, as the server
  // answers in order, shows that the picture has been handled when this function returns.
  const xcb_get_input_focus_cookie_t sync = xcb_get_input_focus(c.get());
  free(xcb_get_input_focus_reply(c.get(), sync, nullptr));
  return c;
}

// Follows one video subscription from the small layer to the big one and to its end by paging,
// then a screen share from its start to the removal of its entry. Pictures are judged by what B's
// views really show, and the signalling by the messages the service recorded.
TEST_F(RtcBridgeJanusTest, CameraAndSharedScreenOfOneReachTheOthersViewsAndFollowItsPaging) {
  const std::string skip = videoSkipReason();
  if (!skip.empty()) GTEST_SKIP() << skip;
  const Clock::time_point scenarioStart = Clock::now();
  const auto sinceStart = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - scenarioStart).count());
  };

  // --- A's screen: its own X server with a window manager, a picture as its desktop. ---
  testsupport::XvfbDisplay screen(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                                  testsupport::XvfbDisplay::WindowManager::Openbox);
  ASSERT_TRUE(screen.available());
  // The pointer is held to the end of the test, which keeps the desktop picture in place.
  const auto root = setRootPicture(screen.display());
  ASSERT_NE(root, nullptr);
  // Two windows for the list of share sources: one carries the title that must be left out, the
  // other must appear. Without the second, an empty list of windows would pass as well.
  auto ownWindow = std::make_unique<testsupport::X11TestWindow>(
      std::vector<std::string>{"--title", kOwnWindowTitle, "--class", std::string("dunmere,") + kOwnWindowTitle,
                               "--geometry", "300x200+60+60", "--seed", "5"});
  auto otherWindow = std::make_unique<testsupport::X11TestWindow>(std::vector<std::string>{
      "--title", "Notes", "--class", "notes,Notes", "--geometry", "300x200+700+400", "--seed", "9"});

  // --- Each camera serves an ffmpeg pattern. ---
  const fs::path barsA = dir() / "a-smptebars.nv12";
  const fs::path barsRgb = dir() / "smptebars.rgb";
  const fs::path patternB = dir() / "b-rgbtestsrc.nv12";
  ASSERT_TRUE(makePattern(dir(), "smptebars", barsA, true, 4)) << testsupport::readFileBytes(dir() / "ffmpeg.log");
  ASSERT_TRUE(makePattern(dir(), "smptebars", barsRgb, false, 1)) << testsupport::readFileBytes(dir() / "ffmpeg.log");
  ASSERT_TRUE(makePattern(dir(), "rgbtestsrc", patternB, true, 4)) << testsupport::readFileBytes(dir() / "ffmpeg.log");
  const std::string sourceRgb = testsupport::readFileBytes(barsRgb);
  // Checked before the pixels are read, as the lambda below indexes the bytes without a bound.
  ASSERT_EQ(sourceRgb.size(), size_t(kCameraWidth) * kCameraHeight * 3);
  const std::vector<Rgb> sourceBars =
      barMeans(Rect{0, 0, double(kCameraWidth), double(kCameraHeight)}, [&](int x, int y) {
        // Rows are packed without padding, three bytes a pixel: pixel (2, 1) starts at (1280 + 2)
        // * 3 = 3846.
        const size_t at = (static_cast<size_t>(y) * kCameraWidth + x) * 3;
        return Rgb{double(uint8_t(sourceRgb[at])), double(uint8_t(sourceRgb[at + 1])), double(uint8_t(sourceRgb[at + 2]))};
      });

  // Only A gets the display, as only A shares a screen. B's camera shows another pattern, so B's
  // own picture cannot be taken for A's bars.
  ASSERT_NO_FATAL_FAILURE(start(a_, kA, {{"CORANDEL_RTC_BRIDGE_CAMERA_NV12", barsA.string()}, {"DISPLAY", screen.display()}}));
  ASSERT_NO_FATAL_FAILURE(start(b_, kB, {{"CORANDEL_RTC_BRIDGE_CAMERA_NV12", patternB.string()}}));
  for (Program* p : {&a_, &b_}) {
    ASSERT_TRUE(p->process->writeInput(line({{"cmd", "enterRoom"}})));
    ASSERT_TRUE(p->lines->waitFor(callbackOf("onRtcEnterRoom"), kBoundMs).has_value()) << text(*p);
  }
  ASSERT_TRUE(b_.lines->waitFor(callbackOf("onRtcUserAdded", kA.accountId), kBoundMs).has_value()) << text(b_);

  // --- A's camera with its small layer; B views A, first on the small stream. ---
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "enableSmallVideoStream"}})));
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "startLocalVideo"}})));
  const auto videoOn = [](const json& l) {
    return SdkClientLines::callback("onRtcUserVideoChanged", kA.accountId)(l) &&
           SdkClientLines::member(SdkClientLines::member(l, "args"), "videoAvailable") == true;
  };
  ASSERT_TRUE(b_.lines->waitFor(videoOn, kBoundMs).has_value()) << tail(text(b_)) << "\nA:\n" << tail(text(a_));
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "setVisible"}, {"userId", kA.accountId}, {"visible", true}})));
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "startVideo"}, {"userId", kA.accountId}})));

  // Views grabbed until A's bars show in them; each judged at the view's scale.
  int grabs = 0;
  // Asks a program to save one view and returns its line together with the picture, or nothing if
  // the command could not be sent, no answer came or the file was not saved. The counter gives
  // each grab a new file, so an old picture is never read again.
  const auto grab = [&](Program& p, const std::string& userId) -> std::optional<std::pair<json, QImage>> {
    const fs::path file = dir() / (std::string(p.who.key) + "-view-" + std::to_string(++grabs) + ".png");
    if (!p.process->writeInput(line({{"cmd", "grabView"}, {"userId", userId}, {"file", file.string()}}))) return {};
    const std::optional<json> shot = p.lines->waitForType("view", kBoundMs);
    if (!shot || !shot->value("saved", false)) return {};
    return std::pair{*shot, QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32)};
  };
  const auto barsIn = [&](const QImage& image) {
    // Works out where the picture lies in the view from the two sizes, so the bars are found at
    // any view size.
    const Rect area = fittedRect(image.width(), image.height(), double(kCameraWidth) / kCameraHeight);
    return barMeans(area, [&](int x, int y) { return rgbOf(image.pixel(x, y)); });
  };
  // Whether the view showed its loading mark before the bars came.
  bool loadingSeen = false;
  // Grabs until the bars are close enough or the time is up. A view still loading is not judged,
  // since what it shows is no video frame, but it is noted in loadingSeen, which starts anew with
  // each call.
  const auto waitForBars = [&](const char* what) -> std::optional<json> {
    double best = 1e9;
    loadingSeen = false;
    for (const auto deadline = Clock::now() + std::chrono::milliseconds(kBoundMs); Clock::now() < deadline;) {
      const auto shot = grab(b_, kA.accountId);
      if (!shot) return {};
      // A line without the key counts as loading, so it cannot pass for a picture.
      if (shot->first.value("loading", true)) {
        loadingSeen = true;
      } else {
        const double worst = worstBarError(barsIn(shot->second), sourceBars);
        best = std::min(best, worst);
        if (worst <= kBarTolerance) {
          std::printf("[ figures  ] %s: A's bars in B's %dx%d view within %.1f of the source per channel, %lld ms in%s\n",
                      what, shot->second.width(), shot->second.height(), worst, sinceStart(),
                      loadingSeen ? " (the loading mark shown before)" : "");
          return shot->first;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Reports the closest match, which tells a wrong colour, with a small gap, from a picture that
    // never came.
    ADD_FAILURE() << what << ": A's bars never came within " << kBarTolerance << " (best " << best << ")";
    return {};
  };
  const std::optional<json> smallShown = waitForBars("small stream");
  ASSERT_TRUE(smallShown.has_value()) << tail(text(b_));
  // The start shows the mark at once and no frame can arrive before the next
  // command: the first grab has it, a frame took it away.
  EXPECT_TRUE(loadingSeen) << "the loading mark before the first frame";
  EXPECT_TRUE(smallShown->value("showing", false));
  // B's one subscription of A's camera asked for the small layer.
  std::vector<json> subscribes = messagesOf(kB.accountId, "subscribe");
  // ASSERT, because the next line indexes the list.
  ASSERT_EQ(subscribes.size(), 1u);
  EXPECT_EQ(subscribes[0]["params"]["media"]["video"].value("rid", ""), "l") << subscribes[0].dump();
  const std::optional<std::string> subscription = videoSubscriptionOf(kB.accountId, kA.accountId);
  ASSERT_TRUE(subscription.has_value()) << service_->call("GET", "media/subscriptions").dump();

  // --- The big stream: the same subscription switches its layer. ---
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "switchBigStream"}, {"userId", kA.accountId}, {"big", true}})));
  ASSERT_TRUE(waitUntil([&] { return !messagesOf(kB.accountId, "subscribeControl").empty(); }));
  const std::vector<json> controls = messagesOf(kB.accountId, "subscribeControl");
  // Just one control message: the switch was asked for once and not repeated.
  ASSERT_EQ(controls.size(), 1u);
  EXPECT_EQ(controls[0]["params"].value("rid", ""), "h") << controls[0].dump();
  EXPECT_EQ(controls[0]["params"].value("subscriptionId", ""), *subscription) << controls[0].dump();
  ASSERT_TRUE(waitUntil([&] { return substreamOf(*subscription) == 2; })) << "Janus sends the high layer";
  // Pictures of the high layer, not the last of the small one.
  const int64_t packetsAtSwitch = packetsFromJanus(*subscription);
  ASSERT_TRUE(waitUntil([&] { return packetsFromJanus(*subscription) >= packetsAtSwitch + 60; }));
  ASSERT_TRUE(waitForBars("big stream").has_value());
  EXPECT_EQ(messagesOf(kB.accountId, "subscribe").size(), 1u) << "switched without a new subscription";

  // --- B pages A out of its gallery: the subscription ends. ---
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "galleryPage"}, {"page", 0}, {"oldPage", 1}, {"pageSize", 1}})));
  ASSERT_TRUE(waitUntil([&] { return !videoSubscriptionOf(kB.accountId, kA.accountId).has_value(); }))
      << service_->call("GET", "media/subscriptions").dump();
  const std::vector<json> unsubscribes = messagesOf(kB.accountId, "unsubscribe");
  ASSERT_EQ(unsubscribes.size(), 1u);
  // The id ties the end to the subscription followed since the small stream.
  EXPECT_EQ(unsubscribes[0]["params"].value("id", ""), *subscription) << unsubscribes[0].dump();

  // --- A's share sources: the desktop and the windows, but its own window. ---
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "screenSources"}})));
  const std::optional<json> sources = a_.lines->waitForType("screenSources", kBoundMs);
  ASSERT_TRUE(sources.has_value()) << tail(text(a_));
  std::optional<uint64_t> desktop;
  bool notesListed = false;
  for (const json& source : SdkClientLines::member(*sources, "sources")) {
    // In any case: the filter is meant to ignore it.
    EXPECT_NE(QString::fromStdString(SdkClientLines::text(source, "name")).toLower(), QString(kOwnWindowTitle).toLower())
        << source.dump();
    EXPECT_TRUE(SdkClientLines::member(SdkClientLines::member(source, "thumb"), "painted") == true) << source.dump();
    // Takes the first source of type 1 as the desktop to share; its id goes into the
    // startScreenShare command below.
    if (SdkClientLines::integer(source, "sourceType") == 1 && !desktop) desktop = source.value("sourceId", uint64_t(0));
    if (SdkClientLines::text(source, "name") == "Notes") notesListed = true;
  }
  ASSERT_TRUE(desktop.has_value()) << sources->dump();
  EXPECT_TRUE(notesListed) << sources->dump();

  // --- A shares its desktop, windows closed: B's "+sub" entry first, showing it. ---
  ownWindow.reset();
  otherWindow.reset();
  // Gives the window manager and the server time to remove the windows and repaint the root.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  testsupport::XwdImage shown;
  ASSERT_TRUE(testsupport::grabWithXwd({"-root"}, shown));
  ASSERT_EQ(shown.width, uint32_t(kScreenWidth));
  size_t differing = 0;
  // Every seventh pixel in both directions, about 26500 of 1.3 million, is enough to find a window
  // left over. The mask drops the unused top byte.
  for (int y = 0; y < kScreenHeight; y += 7) {
    for (int x = 0; x < kScreenWidth; x += 7) differing += (shown.at(x, y) & 0xFFFFFFu) != desktopPixel(x, y);
  }
  EXPECT_EQ(differing, 0u) << "the desktop shows the picture alone";
  QImage desktopImage(kScreenWidth, kScreenHeight, QImage::Format_RGB32);
  for (int y = 0; y < kScreenHeight; ++y) {
    // The reference comes from the real screen and not from desktopPixel, so B's view is judged
    // against what A's display showed. The top byte is set to make the pixels opaque.
    for (int x = 0; x < kScreenWidth; ++x) desktopImage.setPixel(x, y, 0xFF000000u | shown.at(x, y));
  }
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "startScreenShare"}, {"sourceId", *desktop}})));
  ASSERT_TRUE(a_.lines->waitFor(callbackOf("onRtcMyScreenShareStarted"), kBoundMs).has_value()) << tail(text(a_));
  // A share is an entry of its own, under the account id with a suffix, so it can be in the list
  // beside A's camera.
  const std::string subId = std::string(kA.accountId) + kSubSuffix;
  const std::optional<json> subAdded = b_.lines->waitFor(callbackOf("onRtcUserSubstreamChanged", subId), kBoundMs);
  ASSERT_TRUE(subAdded.has_value()) << tail(text(b_));
  const std::optional<json> subAt = b_.lines->waitForType("entryAt", kBoundMs);
  ASSERT_TRUE(subAt.has_value());
  EXPECT_EQ(SdkClientLines::text(*subAt, "userId"), subId);
  EXPECT_EQ(SdkClientLines::integer(*subAt, "index"), 0) << "the share goes first";
  double bestPsnr = 0;
  // The sleep stands at the head of the loop, so the passes that end in continue wait as well and
  // do not flood B with grabs.
  for (const auto deadline = Clock::now() + std::chrono::milliseconds(kBoundMs); Clock::now() < deadline && bestPsnr < kMinSharePsnr;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto shot = grab(b_, subId);
    ASSERT_TRUE(shot.has_value()) << tail(text(b_));
    if (shot->first.value("loading", true)) continue;
    const QRect area = pictureArea(shot->second);
    // A picture trimmed to less than half the view either way is not the full share, for instance
    // a view still mostly dark, and is not compared.
    if (area.width() < shot->second.width() / 2 || area.height() < shot->second.height() / 2) continue;
    const QImage seen = shot->second.copy(area);
    // The reference takes the exact size of the picture seen, as psnr needs equal sizes. Keeping
    // the aspect ratio could leave it a pixel off after rounding.
    const QImage reference = desktopImage.scaled(seen.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    bestPsnr = std::max(bestPsnr, psnr(seen, reference));
  }
  std::printf("[ figures  ] A's desktop in B's share view: PSNR %.2f dB, %lld ms in\n", bestPsnr, sinceStart());
  EXPECT_GE(bestPsnr, kMinSharePsnr);

  // --- A stops: B's entry goes 0.1 s after the share became unavailable. ---
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "stopScreenShare"}})));
  ASSERT_TRUE(a_.lines->waitFor(callbackOf("onRtcMyScreenShareStopped"), kBoundMs).has_value()) << tail(text(a_));
  const std::optional<json> unavailable = b_.lines->waitFor(
      [](const json& l) {
        return SdkClientLines::text(l, "type") == "sdkEvent" && SdkClientLines::text(l, "userId") == kA.accountId &&
               l.value("available", true) == false;
      },
      kBoundMs);
  ASSERT_TRUE(unavailable.has_value()) << tail(text(b_));
  const std::optional<json> subGone = b_.lines->waitFor(
      [&](const json& l) {
        return callbackOf("onRtcUserSubstreamChanged", subId)(l) &&
               SdkClientLines::member(SdkClientLines::member(l, "args"), "substreamAvailable") == false;
      },
      kBoundMs);
  ASSERT_TRUE(subGone.has_value()) << tail(text(b_));
  // The second entryAt line of the run: the first told of the share's arrival at index 0, this one
  // tells of its leaving.
  const std::optional<json> subOut = b_.lines->waitForType("entryAt", kBoundMs);
  ASSERT_TRUE(subOut.has_value()) << tail(text(b_));
  EXPECT_EQ(SdkClientLines::text(*subOut, "userId"), subId);
  EXPECT_EQ(SdkClientLines::integer(*subOut, "index"), -1) << "the entry left the list";
  const int64_t removedAfter = subGone->value("ms", int64_t(0)) - unavailable->value("ms", int64_t(0));
  // The delay runs from the stop of the entry's view, which may itself take
  // long on a busy machine: timed from its return, a missing delay shows.
  const std::optional<json> shareStop = b_.lines->waitFor(
      [](const json& l) {
        return SdkClientLines::text(l, "type") == "sdkCall" && SdkClientLines::text(l, "name") == "stopRemoteView" &&
               SdkClientLines::text(l, "userId") == kA.accountId && SdkClientLines::integer(l, "streamType") == 2;
      },
      kBoundMs);
  ASSERT_TRUE(shareStop.has_value()) << tail(text(b_));
  // An example: unavailable at 5000, stop called at 5002 and returned at 5152, entry gone at 5154.
  // That is 154 ms after the event and would pass, but only 2 ms after the stop returned, which
  // shows that the delay was missing.
  const int64_t stopTook = shareStop->value("returnedMs", int64_t(0)) - shareStop->value("ms", int64_t(0));
  const int64_t removedAfterStop = subGone->value("ms", int64_t(0)) - shareStop->value("returnedMs", int64_t(0));
  std::printf("[ figures  ] B's share entry removed %lld ms after the share became unavailable, %lld ms after the "
              "stop of its view returned (the stop took %lld ms)\n",
              static_cast<long long>(removedAfter), static_cast<long long>(removedAfterStop),
              static_cast<long long>(stopTook));
  // Not before its delay; how much later depends on how busy B's main thread is.
  EXPECT_GE(removedAfter, 100);
  EXPECT_GE(removedAfterStop, 100);
  bool listed = false;
  for (const json& l : b_.lines->lines()) {
    if (SdkClientLines::text(l, "type") == "callback" && SdkClientLines::text(SdkClientLines::member(l, "args"), "userId") == subId &&
        SdkClientLines::member(l, "ms").get<int64_t>() > subGone->value("ms", int64_t(0)))
      listed = true;
  }
  EXPECT_FALSE(listed) << "nothing of the entry after its removal";
  std::printf("[ figures  ] the scenario took %lld ms\n", sinceStart());
}

// ---- The paged gallery over the real SDK ----

// The gallery's tile against the source, per channel.
constexpr double kGalleryBarTolerance = 16;

// Shows that the gallery itself starts the video. A's tile is hidden first and checked to show
// nothing; after showGallery the bars must appear in it, at the place the layout gives it, and the
// flow log must name the gallery as the one that started it.
TEST_F(RtcBridgeJanusTest, ThePagedGalleryStartsACameraItsTileThenShowsTheBars) {
  if (!testsupport::programOnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  const Clock::time_point scenarioStart = Clock::now();
  const auto sinceStart = [&] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - scenarioStart).count());
  };
  const fs::path barsA = dir() / "gallery-a-smptebars.nv12";
  const fs::path barsRgb = dir() / "gallery-smptebars.rgb";
  ASSERT_TRUE(makePattern(dir(), "smptebars", barsA, true, 4)) << testsupport::readFileBytes(dir() / "ffmpeg.log");
  ASSERT_TRUE(makePattern(dir(), "smptebars", barsRgb, false, 1)) << testsupport::readFileBytes(dir() / "ffmpeg.log");
  const std::string sourceRgb = testsupport::readFileBytes(barsRgb);
  // The size must be right before the lambda below reads pixels by offset: 1280 * 720 * 3 =
  // 2764800 bytes.
  ASSERT_EQ(sourceRgb.size(), size_t(kCameraWidth) * kCameraHeight * 3);
  const std::vector<Rgb> sourceBars =
      barMeans(Rect{0, 0, double(kCameraWidth), double(kCameraHeight)}, [&](int x, int y) {
        const size_t at = (static_cast<size_t>(y) * kCameraWidth + x) * 3;
        return Rgb{double(uint8_t(sourceRgb[at])), double(uint8_t(sourceRgb[at + 1])), double(uint8_t(sourceRgb[at + 2]))};
      });

  // A publishes its camera; B hosts the gallery.
  ASSERT_NO_FATAL_FAILURE(start(a_, kA, {{"CORANDEL_RTC_BRIDGE_CAMERA_NV12", barsA.string()}}));
  ASSERT_NO_FATAL_FAILURE(start(b_, kB));
  for (Program* p : {&a_, &b_}) {
    ASSERT_TRUE(p->process->writeInput(line({{"cmd", "enterRoom"}})));
    ASSERT_TRUE(p->lines->waitFor(callbackOf("onRtcEnterRoom"), kBoundMs).has_value()) << text(*p);
  }
  // A has to be in B's list before setVisible can name its tile.
  ASSERT_TRUE(b_.lines->waitFor(callbackOf("onRtcUserAdded", kA.accountId), kBoundMs).has_value()) << text(b_);
  // A's tile out of sight until the gallery takes it: nothing else starts A's video.
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "setVisible"}, {"userId", kA.accountId}, {"visible", false}})));
  ASSERT_TRUE(a_.process->writeInput(line({{"cmd", "startLocalVideo"}})));
  const auto videoOn = [](const json& l) {
    return SdkClientLines::callback("onRtcUserVideoChanged", kA.accountId)(l) &&
           SdkClientLines::member(SdkClientLines::member(l, "args"), "videoAvailable") == true;
  };
  ASSERT_TRUE(b_.lines->waitFor(videoOn, kBoundMs).has_value()) << tail(text(b_)) << "\nA:\n" << tail(text(a_));
  const fs::path before = dir() / "gallery-b-before.png";
  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "grabView"}, {"userId", kA.accountId}, {"file", before.string()}})));
  const std::optional<json> notYet = b_.lines->waitForType("view", kBoundMs);
  ASSERT_TRUE(notYet.has_value()) << tail(text(b_));
  // The default of true makes a line without the key fail this check.
  EXPECT_FALSE(notYet->value("showing", true)) << "A's video waits for the gallery";

  ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "showGallery"}, {"width", 1280}, {"height", 720}})));
  int grabs = 0;
  double best = 1e9;
  std::optional<json> shown;
  // Ends on the first grab that shows the bars, or at the deadline. A lost answer or an unsaved
  // file ends the test at once, since more grabs would not help.
  for (const auto deadline = Clock::now() + std::chrono::milliseconds(kBoundMs); Clock::now() < deadline && !shown;) {
    const fs::path file = dir() / ("gallery-b-" + std::to_string(++grabs) + ".png");
    ASSERT_TRUE(b_.process->writeInput(line({{"cmd", "grabGallery"}, {"userId", kA.accountId}, {"file", file.string()}})));
    const std::optional<json> shot = b_.lines->waitForType("gallery", kBoundMs);
    ASSERT_TRUE(shot.has_value()) << tail(text(b_));
    ASSERT_TRUE(shot->value("saved", false)) << shot->dump();
    // While the tile is loading it shows no video, so the grab is not compared.
    if (!shot->value("loading", true)) {
      const json& view = SdkClientLines::member(*shot, "view");
      const QImage gallery = QImage(QString::fromStdString(file.string())).convertToFormat(QImage::Format_RGB32);
      // The grab is of the whole gallery; "view" gives the tile in it as x, y, width and height,
      // such as 640, 180, 640, 360.
      const QImage tile = gallery.copy(view[0].get<int>(), view[1].get<int>(), view[2].get<int>(), view[3].get<int>());
      // Fits the picture into the tile again, so the bars are still found if the tile is not
      // exactly 16:9.
      const Rect area = fittedRect(tile.width(), tile.height(), double(kCameraWidth) / kCameraHeight);
      const double worst =
          worstBarError(barMeans(area, [&](int x, int y) { return rgbOf(tile.pixel(x, y)); }), sourceBars);
      best = std::min(best, worst);
      if (worst <= kGalleryBarTolerance) {
        std::printf("[ figures  ] A's bars in B's gallery tile (%dx%d of a %dx%d gallery) within %.1f of the source "
                    "per channel, %lld ms in, %d grabs\n",
                    tile.width(), tile.height(), gallery.width(), gallery.height(), worst, sinceStart(), grabs);
        shown = shot;
      }
    }
    if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_TRUE(shown.has_value()) << "A's bars never came within " << kGalleryBarTolerance << " (best " << best << ")";
  EXPECT_TRUE(shown->value("showing", false));
  EXPECT_TRUE(shown->value("galleryMode", false));
  // The default of -1 is no page, so a missing key fails.
  EXPECT_EQ(shown->value("page", -1), 0);
  // Two on the page: side by side, each the largest 16:9 in half the gallery, centred vertically.
  EXPECT_EQ(SdkClientLines::member(*shown, "view"), json::array({640, 180, 640, 360}));
  // The start was the gallery's, by its flow log line.
  const std::string started = std::string("[mac-rtc][mac-gallery] ") + kA.name + ":成员显示在宫格窗口中，开始拉流";
  // Reads the logs anew on each pass, as the line may reach the file later than the picture
  // reaches the tile.
  EXPECT_TRUE(waitUntil([&] {
    for (const fs::path& file : logsOf(b_)) {
      if (testsupport::readFileBytes(file).find(started) != std::string::npos) return true;
    }
    return false;
  })) << started;
  std::printf("[ figures  ] the gallery scenario took %lld ms\n", sinceStart());
}

}  // namespace
}  // namespace rtc_bridge_janus_test
