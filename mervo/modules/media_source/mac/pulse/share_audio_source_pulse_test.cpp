// System sound through PulseAudio: speech played to the default sink while
// the share audio source runs reaches its frames at the virtual device's
// rate and is still heard on the real speaker.
#include "mervo/modules/media_source/mac/share_audio_source.h"

#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace share_audio_source_pulse_test {

namespace pa = platform::audio;
using Clock = std::chrono::steady_clock;

constexpr const char* kVirtualUid = "corandel_loopback";
constexpr const char* kSpeaker = "desk_speaker";
constexpr int kSpeakerRate = 48000;
constexpr double kMinFramePeak = 0.99;
// What the speaker plays is judged in 100 ms windows: a PulseAudio capture
// cycle arriving more than one cycle off its time costs the replay one 10 ms
// block (the queue is capped at 20 ms), which shifts the delay for the rest
// of the sound and spoils a whole-signal correlation and the second it falls
// in, while the sound around it is right. Under load the server hands the
// capture over in pairs of cycles, whose phase against the playout drifts,
// and a busy machine has been seen to spoil one whole second of the ten
// (0.88 there, 0.99 or more around it): four fifths of the windows right
// still tell a replay that works from one that drops or distorts.
constexpr double kMinHeardWindow = 0.99;
constexpr int kHeardWindowMs = 100;
constexpr double kMinHeardShare = 0.8;
constexpr double kMinHeardMean = 0.9;
constexpr int kMaxLagMs = 3000;
// Only against a hang.
constexpr int kSafetyRounds = 3000;
constexpr int kPollMs = 10;
// The speech starts a second in: the replay to the speaker skips while it
// settles in its first half second.
constexpr size_t kBlocksBeforeSpeech = 100;

struct LoopbackRow {
  const char* name;
  int virtualRate;
};

// The first channel of interleaved float32 stereo as 16-bit samples.
std::vector<int16_t> leftOfFloatFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frames = bytes.size() / (2 * sizeof(float));
  std::vector<int16_t> left(frames);
  for (size_t i = 0; i < frames; ++i) {
    float value = 0;
    std::memcpy(&value, bytes.data() + i * 2 * sizeof(float), sizeof(float));
    left[i] = static_cast<int16_t>(std::clamp(std::lround(value * 32767.0f), -32768L, 32767L));
  }
  return left;
}

class ShareAudioSourcePulseTest : public testsupport::PulseSpeechTest<::testing::TestWithParam<LoopbackRow>> {
 protected:
  ShareAudioSourcePulseTest() : PulseSpeechTest("share-audio-speech") {}
  void SetUp() override {
    PulseSpeechTest::SetUp();
    if (!ready()) return;
    const char* saved = std::getenv("XDG_DATA_HOME");
    if (saved != nullptr) savedDataHome_ = saved;
    hadDataHome_ = saved != nullptr;
    ::setenv("XDG_DATA_HOME", (folder_.path() / "data").c_str(), 1);
  }
  void TearDown() override {
    source_.reset();
    MacLoopbackAudioCapture::GetInstance()->Stop();
    MacLoopbackAudioCapture::GetInstance()->setPlayoutDeviceUid("");
    PulseSpeechTest::TearDown();
    if (hadDataHome_) {
      ::setenv("XDG_DATA_HOME", savedDataHome_.c_str(), 1);
    } else {
      ::unsetenv("XDG_DATA_HOME");
    }
  }

  std::unique_ptr<ShareAudioSource> source_;
  std::string savedDataHome_;
  bool hadDataHome_ = false;
};

TEST_P(ShareAudioSourcePulseTest, SystemSpeechReachesTheFramesAndTheSpeaker) {
  const LoopbackRow& row = GetParam();
  const std::vector<int16_t>& atVirtualRate = speech_->Speech(row.virtualRate);
  ASSERT_FALSE(atVirtualRate.empty()) << speech_->error();
  const std::vector<int16_t> atSpeakerRate = speech_->Speech(kSpeakerRate);
  ASSERT_FALSE(atSpeakerRate.empty()) << speech_->error();
  const std::filesystem::path wav = speech_->SpeechWav(row.virtualRate, 1);
  ASSERT_FALSE(wav.empty()) << speech_->error();

  std::string error;
  ASSERT_GE(daemon_->loadNullSink(kSpeaker, {{"device.class", "sound"}, {"device.bus", "usb"},
                                             {"device.description", "Desk Speaker"}},
                                  kSpeakerRate, 2, &error),
            0)
      << error;
  ASSERT_GE(daemon_->loadNullSink(kVirtualUid, {{"device.description", "Loopback"}}, row.virtualRate, 2, &error), 0)
      << error;
  ASSERT_TRUE(daemon_->setDefaultSink(kSpeaker));
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());
  MacLoopbackAudioCapture::GetInstance()->setVirtualDeviceUid(kVirtualUid);

  std::mutex mutex;
  std::vector<int16_t> captured;
  std::vector<Clock::time_point> blockTimes;
  std::vector<size_t> blockStarts;
  size_t badBlocks = 0;
  int32_t firstBadLength = 0;
  source_ = std::make_unique<ShareAudioSource>();
  source_->SetPushMediaDataCb(
      [&](const AudioFrame* frame) {
        const Clock::time_point now = Clock::now();
        std::lock_guard<std::mutex> lock(mutex);
        // About 10 ms of interleaved 16-bit stereo at the device's rate.
        const int32_t frames = frame->length_ / 4;
        if (frame->sample_rate_ != row.virtualRate || frame->channels_ != 2 ||
            std::abs(frames - row.virtualRate / 100) > row.virtualRate / 1000) {
          if (badBlocks++ == 0) firstBadLength = frame->length_;
        }
        const int16_t* samples = reinterpret_cast<const int16_t*>(frame->data_);
        blockStarts.push_back(captured.size());
        blockTimes.push_back(now);
        for (int32_t i = 0; i < frames; ++i) captured.push_back(samples[2 * i]);
      },
      "pulse-proof");

  ASSERT_TRUE(source_->Start().ok());
  EXPECT_EQ(daemon_->defaultSink(), kVirtualUid);
  for (int round = 0; round < kSafetyRounds; ++round) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (blockTimes.size() >= kBlocksBeforeSpeech) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // Recorded only once the speaker plays: an idle null sink is suspended and
  // its monitor gives nothing, which would leave the recording no time base.
  const std::filesystem::path heardFile = folder_.path() / "heard.f32";
  std::unique_ptr<testsupport::PulseAudioDaemon::Child> recorder =
      daemon_->startRecording(std::string(kSpeaker) + ".monitor", heardFile, kSpeakerRate, 2);
  ASSERT_NE(recorder, nullptr);
  const Clock::time_point recordStart = Clock::now();
  // To whatever the default sink is: the application does not know about the
  // loopback.
  ASSERT_TRUE(daemon_->play("@DEFAULT_SINK@", wav));
  const size_t wanted = atVirtualRate.size() + static_cast<size_t>(row.virtualRate);
  for (int round = 0; round < kSafetyRounds; ++round) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (captured.size() >= wanted) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  ASSERT_TRUE(source_->Stop().ok());
  recorder->stop();
  EXPECT_EQ(daemon_->defaultSink(), kSpeaker);

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(captured.size(), wanted);
  EXPECT_EQ(badBlocks, 0u) << "first bad block of " << firstBadLength << " bytes";
  const vesmo::test::CorrelationPeak framePeak =
      vesmo::test::PeakCorrelation(atVirtualRate, captured, row.virtualRate, kMaxLagMs);
  EXPECT_GE(framePeak.correlation, kMinFramePeak) << "lag " << framePeak.lag_samples;

  const std::vector<int16_t> heard = leftOfFloatFile(heardFile);
  ASSERT_GT(heard.size(), atSpeakerRate.size());
  const vesmo::test::CorrelationPeak heardPeak =
      vesmo::test::PeakCorrelation(atSpeakerRate, heard, kSpeakerRate, kMaxLagMs);
  const std::vector<vesmo::test::WindowCorrelation> heardWindows =
      vesmo::test::PerSecondCorrelation(atSpeakerRate, heard, kSpeakerRate, heardPeak.lag_samples);
  std::string perSecond;
  for (const vesmo::test::WindowCorrelation& window : heardWindows) {
    char text[32];
    std::snprintf(text, sizeof(text), " %zu:%.3f", window.second, window.peak.correlation);
    perSecond += text;
  }
  double heardMean = 0;
  for (const vesmo::test::WindowCorrelation& window : heardWindows) heardMean += window.peak.correlation;
  ASSERT_GE(heardWindows.size(), 3u) << perSecond;
  heardMean /= static_cast<double>(heardWindows.size());
  const std::vector<vesmo::test::WindowCorrelation> heardShort = vesmo::test::PerWindowCorrelation(
      atSpeakerRate, heard, kSpeakerRate, heardPeak.lag_samples, kHeardWindowMs);
  ASSERT_GE(heardShort.size(), 30u) << perSecond;
  const double shortShare = vesmo::test::ShareAtLeast(heardShort, kMinHeardWindow);
  EXPECT_GE(shortShare, kMinHeardShare)
      << "whole peak " << heardPeak.correlation << " at lag " << heardPeak.lag_samples << ", per second" << perSecond;
  EXPECT_GE(heardMean, kMinHeardMean) << "per second" << perSecond;

  // Wall-clock estimate of the added delay: when the block holding the
  // speech's start reached the source, against when the speaker's monitor
  // carried it (taken from the recording's start, so parec's own start-up
  // counts against the loopback).
  const size_t block =
      std::upper_bound(blockStarts.begin(), blockStarts.end(), static_cast<size_t>(framePeak.lag_samples)) -
      blockStarts.begin() - 1;
  const double framesAtMs = std::chrono::duration<double, std::milli>(blockTimes[block] - recordStart).count();
  const double heardAtMs = 1000.0 * heardPeak.lag_samples / kSpeakerRate;
  std::printf(
      "virtual %d Hz: %zu blocks, frames peak %.4f at lag %d, heard peak %.4f at lag %d (per second%s, mean %.4f; "
      "%.3f of the %d ms windows at %.2f or more), "
      "frames at %.1f ms, heard at %.1f ms, added delay about %.1f ms (not compensated for parec start-up)\n",
      row.virtualRate, blockTimes.size(), framePeak.correlation, framePeak.lag_samples, heardPeak.correlation,
      heardPeak.lag_samples, perSecond.c_str(), heardMean, shortShare, kHeardWindowMs, kMinHeardWindow, framesAtMs,
      heardAtMs, heardAtMs - framesAtMs);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShareAudioSourcePulseTest,
                         ::testing::Values(LoopbackRow{"VirtualAt48k", 48000}, LoopbackRow{"VirtualAt44k1", 44100}),
                         [](const ::testing::TestParamInfo<LoopbackRow>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace share_audio_source_pulse_test
}  // namespace mervo
