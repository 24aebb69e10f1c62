// The microphone source on PulseAudio microphones: speech played into the
// chosen microphone reaches the push callback in 10 ms frames, a device
// chosen through the source moves capture to that microphone, and the gain
// loop writes the engine's level to the microphone's volume.
#include "mervo/modules/media_source/mac/mac_microphone_source.h"

#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;

constexpr int kRate = 48000;
// Speech that passes the resampling and mixing of the path unharmed correlates almost perfectly
// with the original, so a peak below 0.99 means lost, repeated or foreign audio.
constexpr double kMinPeak = 0.99;
constexpr int kMaxLagMs = 3000;
constexpr size_t kFramesBeforeSpeech = 20;

// The first channel of every frame, and the frames' shapes.
class FirstChannel {
 public:
  // The returned lambda holds `this`, so the FirstChannel must outlive the source it is registered
  // with; both tests declare it before the source for that reason. A nonzero feedback is handed
  // back through every frame that carries a volume callback, the way an engine asks for a new
  // level.
  AudioFrameCallback callback(uint32_t feedback = 0) {
    return [this, feedback](const AudioFrame* frame) {
      const auto* samples = reinterpret_cast<const int16_t*>(frame->data_);
      std::lock_guard<std::mutex> lock(mutex_);
      ++frames_;
      // 10 ms at 48000 Hz is 480 sample frames; with 2 channels of 2 bytes each that makes 1920
      // bytes. Odd frames are counted rather than asserted on, since this runs on the delivering
      // thread.
      if (frame->length_ != 1920 || frame->channels_ != 2 || frame->sample_rate_ != kRate) ++badFrames_;
      // length_ is in bytes, so a full frame holds 1920 / 2 = 960 interleaved samples, and the
      // step of 2 keeps the 480 of the first channel.
      for (int32_t i = 0; i + 1 < frame->length_ / 2; i += 2) samples_.push_back(samples[i]);
      if (feedback != 0 && frame->callback_) frame->callback_(feedback);
    };
  }
  size_t frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  size_t badFrames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return badFrames_;
  }
  size_t samples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_.size();
  }
  // Swapping under the lock empties the store in the same step, so no sample is lost or returned
  // twice between two takes.
  std::vector<int16_t> take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int16_t> out;
    out.swap(samples_);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  size_t frames_ = 0;
  size_t badFrames_ = 0;
  std::vector<int16_t> samples_;
};

class MacMicrophoneSourcePulseTest : public testsupport::PulseSpeechTest<> {
 protected:
  MacMicrophoneSourcePulseTest() : PulseSpeechTest("mac-microphone-source") {}
  void SetUp() override {
    PulseSpeechTest::SetUp();
    if (!ready()) return;
    NqMacAudioDeviceAdapte::resetForTesting();
  }
  void TearDown() override {
    // The adapter, player and capture are process-wide, so they are dropped here, ahead of the
    // base teardown, to keep one test's devices out of the next.
    NqMacAudioDeviceAdapte::resetForTesting();
    NqMacAudioPlayer::destroySharedIntance();
    NqMacAudioCapture::destroySharedIntance();
    PulseSpeechTest::TearDown();
  }

  void loadMicrophone(const std::string& name, const std::string& description) {
    std::string error;
    // A fatal assertion in a helper leaves only the helper; the calling test goes on after a
    // failed load.
    ASSERT_GE(daemon_->loadMicrophone(name, {{"device.bus", "usb"}, {"device.description", description}}, kRate, 2,
                                      nullptr, &error),
              0)
        << error;
  }

  // Plays the speech into the microphone's feed and returns what the
  // callback heard meanwhile, with a tail.
  std::vector<int16_t> hearSpeechThrough(const std::string& microphone, FirstChannel& heard) {
    // Counting from the present frame number makes the second call wait for 20 new frames after
    // the device switch, about 200 ms, instead of being satisfied by those of the first
    // microphone. What came in until then is thrown away.
    const size_t start = heard.frames();
    waitFor([&] { return heard.frames() >= start + kFramesBeforeSpeech; });
    heard.take();
    EXPECT_TRUE(daemon_->play(microphone + "_feed", speech_->SpeechWav(kRate, 1)));
    // One extra second of samples, 48000, leaves room for the delay between starting playback and
    // hearing it, so the end of the speech is not cut off.
    const size_t wanted = speech_->Speech(kRate).size() + static_cast<size_t>(kRate);
    waitFor([&] { return heard.samples() >= wanted; });
    return heard.take();
  }
};

TEST_F(MacMicrophoneSourcePulseTest, SpeechFollowsTheMicrophoneChosenThroughTheSource) {
  const std::vector<int16_t>& speech = speech_->Speech(kRate);
  ASSERT_FALSE(speech.empty()) << speech_->error();
  loadMicrophone("mic_a", "Desk Mic A");
  loadMicrophone("mic_b", "Desk Mic B");
  ASSERT_TRUE(daemon_->setDefaultSource("mic_a"));
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());

  FirstChannel heard;
  MacMicrophoneSource source;
  source.SetPushMediaDataCb(heard.callback(), "consumer");
  ASSERT_EQ(source.GetCurrentDeviceId(), "mic_a");
  ASSERT_TRUE(source.Start().ok());

  const std::vector<int16_t> fromA = hearSpeechThrough("mic_a", heard);
  // The switch happens while the source is running, with no Stop or Start around it; capture has
  // to move by itself.
  source.SetCurrentDeviceId("mic_b");
  EXPECT_EQ(source.GetCurrentDeviceId(), "mic_b");
  // The name comes back in upper case although the microphone was loaded as "Desk Mic B".
  EXPECT_EQ(source.GetCurrentDeviceName(), "DESK MIC B");
  const std::vector<int16_t> fromB = hearSpeechThrough("mic_b", heard);
  ASSERT_TRUE(source.Stop().ok());

  EXPECT_EQ(heard.badFrames(), 0u) << "of " << heard.frames();
  // Both recordings are compared with the same reference, each with its own lag of up to 3000 ms,
  // because the playback delay differs from run to run.
  const vesmo::test::CorrelationPeak a = vesmo::test::PeakCorrelation(speech, fromA, kRate, kMaxLagMs);
  const vesmo::test::CorrelationPeak b = vesmo::test::PeakCorrelation(speech, fromB, kRate, kMaxLagMs);
  EXPECT_GE(a.correlation, kMinPeak) << "lag " << a.lag_samples;
  EXPECT_GE(b.correlation, kMinPeak) << "lag " << b.lag_samples;
  std::printf("speech through mic_a: peak %.4f at lag %d; after choosing mic_b: peak %.4f at lag %d; %zu frames\n",
              a.correlation, a.lag_samples, b.correlation, b.lag_samples, heard.frames());
}

TEST_F(MacMicrophoneSourcePulseTest, GainLoopWritesTheEngineLevelToTheMicrophoneVolume) {
  loadMicrophone("mic_a", "Desk Mic A");
  ASSERT_TRUE(daemon_->setDefaultSource("mic_a"));
  // The starting volume has to differ clearly from the level the engine will ask for, or an idle
  // gain loop would pass.
  ASSERT_TRUE(daemon_->setSourceVolume("mic_a", "50%"));
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());

  FirstChannel heard;
  MacMicrophoneSource source;
  source.EnableAutoAdjustVolume(true);
  source.SetPushMediaDataCb(heard.callback(200), "engine");
  ASSERT_TRUE(source.Start().ok());
  waitFor([&] { return heard.frames() >= 30; });
  ASSERT_TRUE(source.Stop().ok());

  // 50% of a 0 to 255 scale is 127.5, rounded to 128: the value expected here reflects the volume
  // set before the start, not the 200 fed back.
  EXPECT_EQ(source.captureVolume(), 128);
  // 200 / 255 of PulseAudio's 65536.
  EXPECT_NEAR(daemon_->sourceVolume("mic_a"), 51400, 700);
}

}  // namespace
}  // namespace mervo
