// A capturing process killed with SIGKILL leaves the default sink on the
// loopback sink; the next process puts the real speaker back.
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"

#include "mervo/common/foundation/log/log_core.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace mervo {
namespace {

namespace pa = platform::audio;

// Marks a process as the capturing child and carries its data folder. In an ordinary run it is
// unset and the child test skips itself.
constexpr const char* kChildEnv = "CORANDEL_LOOPBACK_CHILD_DIR";
constexpr const char* kVirtualSink = "corandel_loopback";
constexpr const char* kSpeakerSink = "usb_speaker";
// Only against a hang of the child.
constexpr int kSafetyRounds = 3000;
// With 3000 rounds of 10 ms the parent waits about 30 s for the child to start, while the child
// stays ten times as long, so it does not leave by itself while the parent still waits.
constexpr int kPollMs = 10;

// Runs only inside the child the test below spawns: starts the capture,
// says so in a file and waits to be killed.
TEST(MacLoopbackPulseChild, CaptureUntilKilled) {
  const char* dir = std::getenv(kChildEnv);
  if (!dir) GTEST_SKIP() << "only as the child of MacLoopbackAudioCapturePulseTest";
  ::setenv("XDG_DATA_HOME", dir, 1);
  pa::ScopedBackend scoped(pa::createPulseAudioBackend());
  MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(kVirtualSink);
  ASSERT_EQ(MacLoopbackAudioCapture::GetInstance()->Start(), 0);
  // Written only after Start() has returned 0, so once the parent sees the file the capture is
  // running and the default sink can be checked.
  std::ofstream(std::filesystem::path(dir) / "started") << "1\n";
  for (int round = 0; round < kSafetyRounds * 10; ++round) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
}

// Which call of the next process has to do the repair; name becomes the test's suffix.
struct RepairRow {
  const char* name;
  bool atStart;  // else at the guard's first call with the virtual default
};

// Gives each row a real speaker as the default sink beside the loopback sink, and a reset capture
// singleton, since that object lives on from row to row within this process.
class MacLoopbackAudioCapturePulseTest : public testsupport::PulseSpeechTest<::testing::TestWithParam<RepairRow>> {
 protected:
  void SetUp() override {
    PulseSpeechTest::SetUp();
    if (!ready()) return;
    std::string error;
    ASSERT_GE(daemon_->loadNullSink(kSpeakerSink, {{"device.class", "sound"}, {"device.bus", "usb"}}, 48000, 2, &error), 0)
        << error;
    ASSERT_GE(daemon_->loadNullSink(kVirtualSink, {}, 44100, 2, &error), 0) << error;
    ASSERT_TRUE(daemon_->setDefaultSink(kSpeakerSink));
    MacLoopbackAudioCapture::GetInstance()->ResetForTesting();
  }
  void TearDown() override {
    auto* capture = MacLoopbackAudioCapture::GetInstance();
    // A failed assertion between Start() and Stop() leaves the capture running; end it before the
    // base's teardown.
    if (capture->running()) capture->Stop();
    capture->ResetForTesting();
    PulseSpeechTest::TearDown();
  }

  // The child as a new process image: a fork of this threaded process could
  // not safely open a PulseAudio client.
  pid_t spawnCapturingChild(const std::filesystem::path& dir) {
    // The link names the running test binary, so the child is this same program with a filter that
    // selects only the child test.
    std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=MacLoopbackPulseChild.CaptureUntilKilled";
    std::string env = std::string(kChildEnv) + "=" + dir.string();
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.push_back(env);
    std::vector<char*> envp;
    // Pointers are taken only after the last string is appended: growth of envs moves the strings,
    // and a short string keeps its characters inside the object.
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number, not -1, so any non-zero result is turned into the -1
    // that the caller's check rejects.
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
    return pid;
  }
};

TEST_P(MacLoopbackAudioCapturePulseTest, NextProcessPutsTheSpeakerBackAfterAKilledCapture) {
  const std::filesystem::path data = std::getenv("XDG_DATA_HOME");
  std::filesystem::create_directories(data);
  // A marker left by an earlier run would end the wait below before the new child has started
  // capturing.
  std::filesystem::remove(data / "started");
  const pid_t child = spawnCapturingChild(data);
  ASSERT_GT(child, 0);
  bool started = false;
  for (int round = 0; round < kSafetyRounds && !started; ++round) {
    started = std::filesystem::exists(data / "started");
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  ASSERT_TRUE(started);
  EXPECT_EQ(daemon_->defaultSink(), kVirtualSink);
  // SIGKILL cannot be caught, so no handler or destructor of the child gets to restore the
  // speaker.
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  // Reaping the child makes sure it is gone before the state it left is examined; WIFSIGNALED then
  // rules out that it had simply exited, for example after a failed assertion.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_EQ(daemon_->defaultSink(), kVirtualSink) << "the killed process could not restore it";
  ASSERT_TRUE(std::filesystem::exists(MacLoopbackAudioCapture::savedDefaultFilePath()));

  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());
  auto* capture = MacLoopbackAudioCapture::GetInstance();
  capture->setVirtualDeviceUid(kVirtualSink);
  // At Start() the default is already the loopback sink, so the playout device has to be the
  // speaker from before the kill, and Stop() brings it back. The other row never starts a capture:
  // the single call with the virtual uid must restore the speaker.
  if (GetParam().atStart) {
    ASSERT_EQ(capture->Start(), 0);
    EXPECT_EQ(daemon_->defaultSink(), kVirtualSink);
    EXPECT_EQ(capture->getPlayoutDeviceUid(), kSpeakerSink) << "never played back into the loopback sink";
    EXPECT_EQ(capture->Stop(), 0);
  } else {
    capture->SetPlayoutDefaultDeviceUid(kVirtualSink);
  }
  // Both ways end alike: the speaker is the default again and the saved file is gone.
  EXPECT_EQ(daemon_->defaultSink(), kSpeakerSink);
  EXPECT_FALSE(std::filesystem::exists(MacLoopbackAudioCapture::savedDefaultFilePath()));
}

INSTANTIATE_TEST_SUITE_P(Rows, MacLoopbackAudioCapturePulseTest,
                         ::testing::Values(RepairRow{"AtTheFirstDefaultGuard", false}, RepairRow{"AtStart", true}),
                         [](const ::testing::TestParamInfo<RepairRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervo
