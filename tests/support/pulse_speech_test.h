#pragma once

#include "platform/audio/backend.h"
#include "tests/support/pulseaudio_daemon.h"
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace testsupport {

// The set-up every PulseAudio test of the macOS layer shares: an own daemon
// (skipped with the reason when it cannot start) and, when a folder prefix is
// given, the spoken speech in a temporary folder (skipped when espeak-ng or
// sox is missing). A derived SetUp calls this one first and returns when
// `ready()` is false; a derived TearDown releases its own pieces first and
// then calls this one, which drops the backend before the daemon.
template <typename Base = ::testing::Test>
class PulseSpeechTest : public Base {
 protected:
  static constexpr int kSafetyRounds = 3000;
  static constexpr int kPollMs = 10;

  explicit PulseSpeechTest(std::string speechFolder = {}) : speechFolder_(std::move(speechFolder)) {}

  void SetUp() override {
    if (!speechFolder_.empty()) {
      std::string missing = vesmo::test::SpeechFixture::MissingPrograms();
      if (!missing.empty()) GTEST_SKIP() << missing;
    }
    std::string why;
    daemon_ = PulseAudioDaemon::start(&why);
    if (!daemon_) GTEST_SKIP() << why;
    if (speechFolder_.empty()) return;
    ASSERT_TRUE(folder_.Make(speechFolder_));
    speech_ = std::make_unique<vesmo::test::SpeechFixture>(folder_.path());
  }
  void TearDown() override {
    scoped_.reset();
    daemon_.reset();
  }

  bool ready() const { return !::testing::Test::IsSkipped() && !::testing::Test::HasFatalFailure(); }

  // Polls until done; the round limit is only against a hang.
  template <typename Done>
  static void waitFor(Done done) {
    for (int round = 0; round < kSafetyRounds && !done(); ++round) {
      std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
  }

  std::unique_ptr<PulseAudioDaemon> daemon_;
  vesmo::test::TemporaryFolder folder_;
  std::unique_ptr<vesmo::test::SpeechFixture> speech_;
  std::unique_ptr<platform::audio::ScopedBackend> scoped_;

 private:
  std::string speechFolder_;
};

}  // namespace testsupport
