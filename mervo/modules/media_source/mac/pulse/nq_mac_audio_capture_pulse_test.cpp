// Speech through a PulseAudio microphone into the capture object's data
// block: whole 10 ms records at the device's rate, and the same speech as
// sox made it at that rate.
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"

#include "mervo/common/foundation/log/log_core.h"
#include "platform/audio/backend.h"
#include "platform/audio/pulse/pulse_backend.h"
#include "tests/support/pulse_speech_test.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace nq_mac_audio_capture_pulse_test {

namespace pa = platform::audio;

// Lowest correlation accepted between the generated speech and the captured samples.
constexpr double kMinPeak = 0.99;
// The lag counts from the first captured sample, so this range has to hold the records taken
// before the speech as well as the delay until playback begins.
constexpr int kMaxLagMs = 3000;
// Only against a hang: the capture has to hold the whole speech and a tail.
constexpr int kSafetyRounds = 3000;
// Each wait below lasts at least 3000 times 10 ms, about 30 s, before it gives up.
constexpr int kPollMs = 10;
// 20 records of 10 ms are 200 ms of running capture.
constexpr size_t kRecordsBeforeSpeech = 20;

// frames is the size of a 10 ms record, rate / 100: 480 at 48000 Hz and 441 at 44100 Hz.
struct SpeechRow {
  const char* name;
  int rate;
  uint32_t frames;
};

class NqMacAudioCapturePulseTest : public testsupport::PulseSpeechTest<::testing::TestWithParam<SpeechRow>> {
 protected:
  NqMacAudioCapturePulseTest() : PulseSpeechTest("mac-capture-speech") {}
  void TearDown() override {
    // The data block refers to locals of the finished test body, so the shared object is dropped
    // here, before the base's teardown and the next row.
    NqMacAudioCapture::destroySharedIntance();
    PulseSpeechTest::TearDown();
  }
};

TEST_P(NqMacAudioCapturePulseTest, SpeechReachesTheDataBlockInTenMillisecondRecords) {
  const SpeechRow& row = GetParam();
  // Made at the microphone's own rate, so source and captured samples can be correlated without
  // resampling either one.
  const std::vector<int16_t>& source = speech_->Speech(row.rate);
  ASSERT_FALSE(source.empty()) << speech_->error();
  const std::filesystem::path wav = speech_->SpeechWav(row.rate, 1);
  ASSERT_FALSE(wav.empty()) << speech_->error();

  std::string error;
  ASSERT_GE(daemon_->loadMicrophone("desk_mic", {{"device.bus", "usb"}, {"device.description", "Desk Mic"}}, row.rate,
                                    1, nullptr, &error),
            0)
      << error;
  // The test never names a device to the capture object; it has to find desk_mic as the default
  // source, which the check on getAudioDeviceId() confirms.
  ASSERT_TRUE(daemon_->setDefaultSource("desk_mic"));
  scoped_ = std::make_unique<pa::ScopedBackend>(pa::createPulseAudioBackend());

  std::mutex mutex;
  std::vector<int16_t> captured;
  std::vector<uint32_t> badFrames;
  size_t records = 0;
  auto capture = NqMacAudioCapture::sharedInstance();
  ASSERT_EQ(capture->getAudioDeviceId(), "desk_mic");
  capture->setAudioDataBlock([&](NqMacCaptureAudioData* data) {
    std::lock_guard<std::mutex> lock(mutex);
    ++records;
    // length is in bytes and a mono 16-bit frame takes 2: 480 frames make 960 bytes, 441 make 882.
    // Odd records are collected, not asserted here, and their samples are still kept.
    if (data->frames != row.frames || data->channels != 1 || data->length != static_cast<int32_t>(row.frames * 2))
      badFrames.push_back(data->frames);
    captured.insert(captured.end(), data->data, data->data + data->length / 2);
  });
  ASSERT_EQ(capture->startAudioCapture(), 0);
  // Records flowing before the speech starts, so all of it is captured.
  for (int round = 0; round < kSafetyRounds; ++round) {
    {
      // The lock ends with this inner block, before the sleep, so the data block can add records
      // between two looks.
      std::lock_guard<std::mutex> lock(mutex);
      if (records >= kRecordsBeforeSpeech) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // Speech is played into the feed, and the capture hears it through desk_mic.
  ASSERT_TRUE(daemon_->play("desk_mic_feed", wav));
  // A tail after the speech, so a late start still leaves all of it inside.
  const size_t wanted = source.size() + static_cast<size_t>(row.rate);
  // Running out of rounds is not reported here; the size check after the stop fails instead. For
  // ten seconds at 44100 Hz it needs 441000 + 44100 = 485100 samples.
  for (int round = 0; round < kSafetyRounds; ++round) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (captured.size() >= wanted) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
  }
  // Stopped before the mutex is taken for the checks, because a record still being delivered needs
  // it too.
  ASSERT_EQ(capture->stopAudioCapture(), 0);

  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_GE(captured.size(), wanted);
  // GoogleTest evaluates the streamed message only when the expectation fails, so front() is not
  // called on an empty list.
  EXPECT_TRUE(badFrames.empty()) << badFrames.size() << " of " << records << " records were not " << row.frames
                                 << " mono frames, first " << badFrames.front();
  const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(source, captured, row.rate, kMaxLagMs);
  EXPECT_GE(peak.correlation, kMinPeak) << "lag " << peak.lag_samples;
  // The levels are printed for the reader only; no check depends on them.
  std::printf("speech at %d Hz: %zu records, source %.1f dBFS, captured %.1f dBFS, peak %.4f at lag %d samples\n",
              row.rate, records, vesmo::test::RmsDbfs(source), vesmo::test::RmsDbfs(captured), peak.correlation,
              peak.lag_samples);
}

INSTANTIATE_TEST_SUITE_P(Rows, NqMacAudioCapturePulseTest,
                         ::testing::Values(SpeechRow{"At48kIn480FrameRecords", 48000, 480},
                                           SpeechRow{"At44k1In441FrameRecords", 44100, 441}),
                         [](const ::testing::TestParamInfo<SpeechRow>& info) { return std::string(info.param.name); });

}  // namespace nq_mac_audio_capture_pulse_test
}  // namespace mervo
