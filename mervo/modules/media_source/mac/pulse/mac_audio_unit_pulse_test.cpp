// Speech through PulseAudio devices and the two unit modes: played into a
// loopback null sink it reaches the capture unit's blocks as 16-bit PCM;
// pulled by a playout unit it comes out of a speaker sink's monitor.
#include "mervo/modules/media_source/mac/mac_audio_unit.h"

#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"
#include "tests/support/speech_heard.h"
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;

// Each test loads its sinks into the daemon first and only then puts a PulseAudio backend into
// scoped_, so the unit under test is created with the sinks and that backend already in place.
class MacAudioUnitPulseTest : public testsupport::PulseSpeechTest<> {
 protected:
  MacAudioUnitPulseTest() : PulseSpeechTest("mac-audio-unit") {}
};

TEST_F(MacAudioUnitPulseTest, SpeechIntoTheLoopbackSinkReachesTheCaptureUnit) {
  const int rate = 48000;
  const std::vector<int16_t>& source = speech_->Speech(rate);
  ASSERT_FALSE(source.empty()) << speech_->error();
  const std::filesystem::path wav = speech_->SpeechWav(rate, 2);
  ASSERT_FALSE(wav.empty()) << speech_->error();
  std::string error;
  ASSERT_GE(daemon_->loadNullSink("loop_uid", {{"device.description", "Loop"}}, rate, 2, &error), 0) << error;
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());

  // Shared by the callback and the test body. These locals are declared before the unit, so they
  // are destroyed after it and the callback's references stay valid for the unit's whole life.
  std::mutex mutex;
  std::vector<int16_t> captured;
  size_t blocks = 0;
  size_t bad = 0;
  MacAudioUnit unit(kMacAudioUnitCaptureMode, true);
  unit.SetAudioDataCallback([&](MacAudioData* data) {
    std::lock_guard<std::mutex> lock(mutex);
    ++blocks;
    // A stereo frame of 16-bit samples takes 4 bytes, so a block of 480 frames must report a size
    // of 1920. Mismatches are only counted here and judged once after Stop().
    if (data->floatFlag != 0 || data->channels != 2 || data->sampleRate != rate || data->size != data->frames * 4) ++bad;
    const int16_t* samples = reinterpret_cast<const int16_t*>(data->data);
    // The left channel; both carry the same speech.
    for (uint32_t i = 0; i < data->size / 4; ++i) captured.push_back(samples[2 * i]);
  });
  unit.SetAudioDeviceUid("loop_uid");
  ASSERT_EQ(unit.Start(), 0);
  // Let the capture run before anything is played; speech sent to the sink earlier could lose its
  // beginning.
  waitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return blocks >= 20;
  });
  ASSERT_TRUE(daemon_->play("loop_uid", wav));
  // captured also counts the silence before play(), so the extra second covers that lead and a
  // late start. Ten seconds of speech would need 480000 + 48000 = 528000 samples.
  const size_t wanted = source.size() + rate;
  waitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return captured.size() >= wanted;
  });
  // Stopped before the mutex is taken below: a callback still running needs the same mutex to
  // finish.
  ASSERT_EQ(unit.Stop(), 0);

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(captured.size(), wanted);
  EXPECT_EQ(bad, 0u) << "of " << blocks;
  testsupport::ExpectSpeechHeard(source, captured, rate, "capture unit");
}

TEST_F(MacAudioUnitPulseTest, PulledSpeechIsHeardOnTheSpeaker) {
  const int rate = 48000;
  const std::vector<int16_t>& source = speech_->Speech(rate);
  ASSERT_FALSE(source.empty()) << speech_->error();
  std::string error;
  ASSERT_GE(daemon_->loadNullSink("desk_speaker", {{"device.class", "sound"}, {"device.bus", "usb"}}, rate, 2, &error),
            0)
      << error;
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());

  const std::filesystem::path raw = folder_.path() / "speaker.f32";
  // Recording begins before the unit starts, so the first speech cannot be missed. One channel is
  // enough because the callback writes the same value to left and right.
  auto recording = daemon_->startRecording("desk_speaker.monitor", raw, rate, 1);
  ASSERT_TRUE(recording);

  std::mutex mutex;
  size_t next = 0;
  size_t pulls = 0;
  MacAudioUnit unit(kMacAudioUnitPlayoutMode, true);
  unit.SetAudioDataCallback([&](MacAudioData* data) {
    std::lock_guard<std::mutex> lock(mutex);
    ++pulls;
    float* out = reinterpret_cast<float*>(data->data);
    for (uint32_t frame = 0; frame < data->frames; ++frame) {
      // A little silence first.
      float value = 0.0f;
      // The first 20 pulls leave next at 0 and write zeros; speech begins with pull 21. Past the
      // end of the source next keeps counting while zeros are written, which lets the wait below
      // measure the tail.
      if (pulls > 20) {
        // Dividing by 32768 maps 16-bit samples into -1.0 up to just under 1.0: -32768 gives -1.0
        // and 16384 gives 0.5.
        if (next < source.size()) value = static_cast<float>(source[next]) / 32768.0f;
        ++next;
      }
      out[2 * frame] = value;
      out[2 * frame + 1] = value;
    }
  });
  unit.SetAudioDeviceUid("desk_speaker");
  ASSERT_EQ(unit.Start(), 0);
  // next counts frames handed to the unit, not frames already heard. The extra second of silence
  // gives the last speech time to reach the monitor before Stop().
  const size_t wanted = source.size() + rate;
  waitFor([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return next >= wanted;
  });
  ASSERT_EQ(unit.Stop(), 0);
  recording->stop();

  std::ifstream in(raw, std::ios::binary);
  std::vector<int16_t> heard;
  float sample = 0;
  while (in.read(reinterpret_cast<char*>(&sample), sizeof(sample))) {
    // Clamped before the cast, since a float outside the 16-bit range has no defined conversion:
    // 1.0 scales to 32768 and is stored as 32767.
    heard.push_back(static_cast<int16_t>(std::max(-32768.0f, std::min(32767.0f, sample * 32768.0f))));
  }
  ASSERT_GE(heard.size(), source.size());
  std::printf("playout unit: %zu pulls\n", pulls);
  testsupport::ExpectSpeechHeard(source, heard, rate, "playout unit");
}

}  // namespace
}  // namespace mervo
