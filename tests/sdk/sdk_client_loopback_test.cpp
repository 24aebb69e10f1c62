// System-audio loopback end to end: program A runs on a PulseAudio daemon of
// the test's own and captures what is played to the default sink; B, in the
// same room of the reference RTC service in its Janus videoroom mode, hears
// it as A's screen audio and gets it in its per-user frame callback, while
// A's real speaker still plays it. A third program whose virtual device is
// missing reports its loopback's failure once and publishes no screen audio;
// a loopback started and stopped while A's link is down sends nothing at
// recovery.

#include "tests/sdk/sdk_client_audio_scene.h"
#include "tests/support/pulseaudio_daemon.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sdk_client_loopback_test {
namespace {

using nlohmann::json;
using testsupport::MonoAudio;
using testsupport::SdkClientLines;

constexpr const char* kUserSig = "us-loop-5d21";
constexpr const char* kAppId = "ak-loop-90e3";
constexpr const char* kRoom = "room-89-loop";
constexpr const char* kUserA = "alice";
constexpr const char* kUserB = "bob";
constexpr const char* kUserC = "carol";
constexpr const char* kUnknownUid = "corandel_no_such_device";
// The virtual loopback device (a null sink of class "abstract") and A's
// real speaker and microphone.
constexpr const char* kVirtualUid = "corandel_loopback";
constexpr const char* kSpeaker = "desk_speaker";
constexpr const char* kMicrophone = "desk_mic";
constexpr double kToneHz = 1000;
constexpr const char* kToneSeconds = "12";
// What is measured: the last second heard, once the tone has settled in.
constexpr int kWindowMs = 1000;
constexpr int kToneSettleMs = 4000;
constexpr int kScreenAudio = 3;
// The relogin is held this long while A starts and stops its loopback.
constexpr int kReloginHoldMs = 2000;

std::string line(const json& command) { return command.dump() + "\n"; }

class SdkClientLoopbackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    const std::string skip = sdkaudio::skipReason();
    if (!skip.empty()) GTEST_SKIP() << skip;
    for (const char* tool : {"parec", "paplay"}) {
      if (!testsupport::programOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    std::string why;
    daemon_ = testsupport::PulseAudioDaemon::start(&why);
    if (!daemon_) GTEST_SKIP() << why;
    folder_ = std::make_unique<testsupport::TemporaryFolder>("corandel-sdk-loopback");
    std::string error;
    ASSERT_GE(daemon_->loadNullSink(kSpeaker, {{"device.class", "sound"}, {"device.description", "Desk Speaker"}},
                                    sdkaudio::kRate, 2, &error),
              0)
        << error;
    ASSERT_GE(daemon_->loadNullSink(kVirtualUid, {{"device.description", "Loopback"}}, sdkaudio::kRate, 2, &error), 0)
        << error;
    ASSERT_GE(daemon_->loadMicrophone(kMicrophone, {{"device.description", "Desk Microphone"}}, sdkaudio::kRate, 2,
                                      nullptr, &error),
              0)
        << error;
    ASSERT_TRUE(daemon_->setDefaultSink(kSpeaker));
    ASSERT_TRUE(daemon_->setDefaultSource(kMicrophone));
    std::string noNetns;
    service_ = std::make_unique<sdkaudio::JanusRtcService>(dir() / "service", kAppId, kUserSig, &noNetns);
    if (!noNetns.empty()) GTEST_SKIP() << noNetns;
    ASSERT_TRUE(service_->running());
    service_->reset();
  }
  void TearDown() override {
    for (auto* program : {&a_, &b_, &c_}) {
      if (*program) (*program)->stop();
      program->reset();
    }
    service_.reset();
    daemon_.reset();
  }

  std::filesystem::path dir() const { return folder_->path(); }
  std::filesystem::path output(const std::string& name) const { return dir() / (name + ".log"); }
  std::string text(const std::string& name) const { return testsupport::readFileBytes(output(name)); }

  std::unique_ptr<testsupport::BackgroundProgram> enter(const std::string& name, const json& params,
                                                        const std::vector<std::string>& options) {
    const std::filesystem::path script = dir() / (name + ".jsonl");
    std::ofstream(script) << line({{"cmd", "setLogDirPath"}, {"path", (dir() / ("logs-" + name)).string()}}) +
                                 line({{"cmd", "addCallback"}}) + line({{"cmd", "enterRoom"}, {"params", params}});
    std::vector<std::string> arguments = {CORANDEL_SDK_CLIENT, "--callback", "by-script", "--script", script.string()};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return testsupport::BackgroundProgram::start(arguments, output(name));
  }
  json enterParams(const std::string& userId) const {
    return {{"strSdkAppId", kAppId}, {"serverAddress", service_->baseUrl()}, {"userId", userId},
            {"userSig", kUserSig},   {"strRoomId", kRoom}};
  }

  static SdkClientLines::Match screenAudioOf(const std::string& userId, bool available) {
    return [userId, available](const json& l) {
      const json& args = SdkClientLines::member(l, "args");
      const json& flag = SdkClientLines::member(args, "available");
      return SdkClientLines::callback("onUserAudioAvailable", userId)(l) && SdkClientLines::integer(args, "type") == kScreenAudio &&
             flag.is_boolean() && flag.get<bool>() == available;
    };
  }
  static SdkClientLines::Match audioOf(const std::string& userId, int type) {
    return [userId, type](const json& l) {
      const json& args = SdkClientLines::member(l, "args");
      const json& flag = SdkClientLines::member(args, "available");
      return SdkClientLines::callback("onUserAudioAvailable", userId)(l) && SdkClientLines::integer(args, "type") == type &&
             flag.is_boolean() && flag.get<bool>();
    };
  }
  // The audio sources of the publish requests of `userId`'s links, in order.
  std::vector<std::string> publishedAudioOf(const std::string& userId) {
    std::vector<int64_t> links;
    for (const json& connection : service_->call("GET", "connections")) {
      const std::optional<int64_t> id = SdkClientLines::integer(connection, "id");
      if (SdkClientLines::text(connection, "user_id") == userId && id) links.push_back(*id);
    }
    std::vector<std::string> sources;
    for (const json& message : service_->call("GET", "messages")) {
      const std::optional<int64_t> link = SdkClientLines::integer(message, "link");
      if (SdkClientLines::text(message, "kind") != "request" || SdkClientLines::text(message, "method") != "publish" ||
          !link || std::find(links.begin(), links.end(), *link) == links.end())
        continue;
      const json& params = SdkClientLines::member(SdkClientLines::member(message, "json"), "params");
      const json& audio = SdkClientLines::member(SdkClientLines::member(params, "media"), "audio");
      if (audio.is_object()) sources.push_back(SdkClientLines::text(audio, "source"));
    }
    return sources;
  }
  int linkOf(const std::string& userId) {
    int link = -1;
    for (const json& connection : service_->call("GET", "connections")) {
      if (SdkClientLines::text(connection, "user_id") == userId && connection.value("open", true))
        link = static_cast<int>(SdkClientLines::integer(connection, "id").value_or(-1));
    }
    return link;
  }
  // The SDK log lines the program's log callback printed that hold `part`;
  // with `from` and `to`, only those between a line holding `from` and the
  // next holding `to`.
  static size_t logLinesWith(SdkClientLines& lines, const std::string& part, const std::string& from = "",
                             const std::string& to = "") {
    size_t count = 0;
    bool inside = from.empty();
    for (const json& l : lines.ofType("callback")) {
      if (SdkClientLines::text(l, "name") != "onLog") continue;
      const std::string log = SdkClientLines::text(SdkClientLines::member(l, "args"), "log");
      if (!from.empty() && log.find(from) != std::string::npos) inside = true;
      if (inside && log.find(part) != std::string::npos) ++count;
      if (!to.empty() && log.find(to) != std::string::npos) inside = false;
    }
    return count;
  }

  std::unique_ptr<testsupport::TemporaryFolder> folder_;
  std::unique_ptr<testsupport::PulseAudioDaemon> daemon_;
  std::unique_ptr<sdkaudio::JanusRtcService> service_;
  std::unique_ptr<testsupport::BackgroundProgram> a_;
  std::unique_ptr<testsupport::BackgroundProgram> b_;
  std::unique_ptr<testsupport::BackgroundProgram> c_;
};

// A raw float32 mono recording, from its first sound on.
MonoAudio readHeard(const std::filesystem::path& file) {
  const std::string bytes = testsupport::readFileBytes(file);
  MonoAudio audio;
  audio.sampleRate = sdkaudio::kRate;
  for (size_t i = 0; i + sizeof(float) <= bytes.size(); i += sizeof(float)) {
    float value = 0;
    std::memcpy(&value, bytes.data() + i, sizeof(float));
    if (audio.samples.empty() && std::fabs(value) < 0.05f) continue;
    audio.samples.push_back(static_cast<int16_t>(std::clamp(value, -1.0f, 1.0f) * 32767.0f));
  }
  return audio;
}

TEST_F(SdkClientLoopbackTest, SystemToneIsAsScreenAudioAtBAndStillPlaysOnAsSpeakerWhileAMissingDevicePublishesNothing) {
  const std::filesystem::path tone = dir() / "tone.wav";
  ASSERT_EQ(testsupport::runProgram({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth",
                                     kToneSeconds, "sine", "1000", "vol", "0.5"},
                                    dir() / "sox.log"),
            0)
      << testsupport::readFileBytes(dir() / "sox.log");

  b_ = enter(kUserB, enterParams(kUserB), {});
  ASSERT_NE(b_, nullptr);
  SdkClientLines b(output(kUserB));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserB);
  const std::filesystem::path frames = dir() / "b-screen-audio-of-a.wav";
  ASSERT_TRUE(b_->writeInput(line({{"cmd", "setRemoteUserAudioFrameCallback"},
                                   {"userId", kUserA},
                                   {"audioType", kScreenAudio},
                                   {"sampleRate", sdkaudio::kRate},
                                   {"channels", 1},
                                   {"file", frames.string()}})));
  const std::optional<json> set = b.waitFor(SdkClientLines::returnOf("setRemoteUserAudioFrameCallback"));
  ASSERT_TRUE(set.has_value()) << text(kUserB);
  EXPECT_EQ(SdkClientLines::integer(*set, "value"), 0) << set->dump();

  json paramsA = enterParams(kUserA);
  paramsA["extraJson"] = json({{"macVirtualAudioDeviceUid", kVirtualUid}}).dump();
  a_ = enter(kUserA, paramsA, {"--audio", "pulse"});
  ASSERT_NE(a_, nullptr);
  SdkClientLines a(output(kUserA));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserA);
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "startSystemAudioLoopback"}})));
  ASSERT_TRUE(b.waitFor(screenAudioOf(kUserA, true)).has_value()) << text(kUserB);
  // While the loopback runs, the system's output is the virtual device.
  EXPECT_EQ(daemon_->defaultSink(), kVirtualUid);

  const std::filesystem::path heardFile = dir() / "speaker.f32";
  auto recorder = daemon_->startRecording(std::string(kSpeaker) + ".monitor", heardFile, sdkaudio::kRate, 1);
  ASSERT_NE(recorder, nullptr);
  // The system sound goes wherever the default sink is.
  auto player = daemon_->startPlayback("@DEFAULT_SINK@", tone);
  ASSERT_NE(player, nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(kToneSettleMs));
  // Read while the tone still plays, so the last second is all tone.
  const MonoAudio received = testsupport::readMonoWav(frames);
  recorder->stop();
  const MonoAudio heard = readHeard(heardFile);
  player->stop();

  ASSERT_GE(sdkaudio::durationMs(received), kWindowMs) << testsupport::readFileBytes(frames.string() + ".index");
  const sdkaudio::Peak atB = sdkaudio::spectrumPeak(received, kWindowMs);
  std::printf("[ figures  ] B's screen audio of A: %d ms, peak %.2f Hz (bin %.2f Hz), last second %.1f dBFS\n",
              sdkaudio::durationMs(received), atB.hz, atB.binHz, sdkaudio::lastLevelDbfs(received, kWindowMs));
  EXPECT_NEAR(atB.hz, kToneHz, atB.binHz);
  EXPECT_GT(sdkaudio::lastLevelDbfs(received, kWindowMs), -30.0);
  // Every frame of that callback was A's screen audio.
  std::istringstream index(testsupport::readFileBytes(frames.string() + ".index"));
  size_t indexed = 0;
  for (std::string entry; std::getline(index, entry); ++indexed) {
    EXPECT_EQ(entry.rfind(std::string("3 ") + kUserA + " 960", 0), 0u) << entry;
    if (entry.rfind(std::string("3 ") + kUserA + " 960", 0) != 0) break;
  }
  EXPECT_GT(indexed, 100u);

  ASSERT_GE(sdkaudio::durationMs(heard), kWindowMs);
  const sdkaudio::Peak atSpeaker = sdkaudio::spectrumPeak(heard, kWindowMs);
  std::printf("[ figures  ] A's speaker: %d ms, peak %.2f Hz\n", sdkaudio::durationMs(heard), atSpeaker.hz);
  EXPECT_NEAR(atSpeaker.hz, kToneHz, atSpeaker.binHz);

  // Stopped: the publication goes and the system's output is the speaker again.
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "stopSystemAudioLoopback"}})));
  EXPECT_TRUE(b.waitFor(screenAudioOf(kUserA, false)).has_value()) << text(kUserB);
  EXPECT_EQ(daemon_->defaultSink(), kSpeaker);
  EXPECT_EQ(publishedAudioOf(kUserA), std::vector<std::string>{"screen"});

  // Started and stopped again while A's link is down: at recovery nothing
  // of it goes out; the microphone started after it is A's next publication.
  const int linkA = linkOf(kUserA);
  ASSERT_GE(linkA, 0);
  service_->call("POST", "script", {{"method", "relogin"}, {"user", kUserA}, {"times", 1}, {"delay_ms", kReloginHoldMs}});
  service_->call("POST", "drop", {{"link", linkA}});
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onConnectionLost")).has_value()) << text(kUserA);
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "startSystemAudioLoopback"}}) + line({{"cmd", "stopSystemAudioLoopback"}})));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onConnectionRecovery"), 30000).has_value()) << text(kUserA);
  ASSERT_TRUE(a_->writeInput(line({{"cmd", "startLocalAudio"}})));
  ASSERT_TRUE(b.waitFor(audioOf(kUserA, 1)).has_value()) << text(kUserB);
  EXPECT_EQ(publishedAudioOf(kUserA), (std::vector<std::string>{"screen", "mic"}));
  EXPECT_EQ(daemon_->defaultSink(), kSpeaker);

  // A loopback whose virtual device is not there: the hub hears of it once
  // and nothing is published, while the microphone started next is.
  json paramsC = enterParams(kUserC);
  paramsC["extraJson"] = json({{"macVirtualAudioDeviceUid", kUnknownUid}}).dump();
  c_ = enter(kUserC, paramsC, {"--audio", "pulse"});
  ASSERT_NE(c_, nullptr);
  SdkClientLines c(output(kUserC));
  ASSERT_TRUE(c.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << text(kUserC);
  ASSERT_TRUE(c_->writeInput(line({{"cmd", "setLogCallback"}}) + line({{"cmd", "startSystemAudioLoopback"}}) +
                             line({{"cmd", "startLocalAudio"}})));
  ASSERT_TRUE(b.waitFor(audioOf(kUserC, 1)).has_value()) << text(kUserB);
  // The microphone's own start notice also goes to that entry: only the
  // loopback's start is looked at.
  EXPECT_EQ(logLinesWith(c, "OnDeviceError In", "startSystemAudioLoopbackInLoop In",
                         "startSystemAudioLoopbackInLoop Out"),
            1u)
      << text(kUserC);
  EXPECT_EQ(logLinesWith(c, "system audio loopback start failed -120030"), 1u) << text(kUserC);
  EXPECT_EQ(publishedAudioOf(kUserC), std::vector<std::string>{"mic"});
  EXPECT_EQ(daemon_->defaultSink(), kSpeaker);

  for (const std::string name : {kUserA, kUserB, kUserC}) {
    EXPECT_EQ(text(name).find(kUserSig), std::string::npos) << name << "'s lines hold the user signature";
  }
}

}  // namespace
}  // namespace sdk_client_loopback_test
