/*
 * Runs the consumer with real threads but a simulated clock, and checks what reaches the callback:
 * samples, format, timestamps and pacing. Further tests cover looping, clearing or replacing the
 * callback while the thread plays, muting, and opening files. Recorder collects frames on the
 * pushing thread, and waitFor() lets the test thread wait in real time for a condition. Tests that
 * play set the callback before start(), so that frame 0 is seen, and call stop() to join the
 * thread before their objects go away.
 */
#include "mervo/modules/core/testing/wav_file_audio_consumer.h"

#include "mervo/modules/core/testing/simulated_pacing_clock.h"

#include "mervo/common/foundation/log/log_core.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo::testing {
namespace {

using std::chrono::microseconds;

// Polls up to 4000 times with 5 ms between, about 20 seconds of real time, whatever clock the
// consumer has. The condition is evaluated once more at the end, so one that came true during the
// last sleep still counts.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return done();
}

// Every frame as it came, with the clock when it came.
struct Received {
  // Own copy of the samples, since the consumer reuses its buffer for the next frame.
  std::vector<int16_t> samples;
  int32_t rate;
  int32_t channels;
  int64_t timestampMs;
  microseconds at;
  // Name the logger has for the delivering thread, taken inside the callback.
  std::string thread;
};

// Its callback runs on the pushing thread while the test reads from another, hence the mutex
// around frames_. The callback holds the recorder and the clock by reference, so both must live
// until deliveries have ended.
class Recorder {
 public:
  AudioFrameCallback callback(MixPacingClock& clock) {
    return [this, &clock](const AudioFrame* frame) {
      const auto* data = reinterpret_cast<const int16_t*>(frame->data_);
      // length_ is in bytes and a sample has two, so 1920 bytes give 960 values.
      Received r{std::vector<int16_t>(data, data + frame->length_ / 2), frame->sample_rate_, frame->channels_,
                 frame->timestamp_, clock.now(), logThreadName()};
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(r));
    };
  }
  std::vector<Received> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy made under the lock, so the caller can go through it while frames still
    // arrive.
    return frames_;
  }
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Received> frames_;
};

// n sample frames of a ramp, each channel offset by 1000.
WavAudio ramp(int32_t rate, int32_t channels, size_t sampleFrames) {
  WavAudio audio{rate, channels, {}};
  // Stereo starts 0, 1000, 1, 1001, so lost, reordered or swapped samples show up in a comparison.
  // The largest stereo value is 19999 + 1000 = 20999, which fits 16 bits.
  for (size_t i = 0; i < sampleFrames; ++i)
    for (int32_t c = 0; c < channels; ++c) audio.samples.push_back(static_cast<int16_t>(i % 20000 + 1000 * c));
  return audio;
}

struct ShapeCase {
  const char* name;
  int32_t rate;
  int32_t channels;
  // Samples per channel, not values: 4800 in stereo are 9600 values.
  size_t sampleFrames;
  size_t frames;  // 10 ms frames, the last one filled up
};

class WavFileAudioConsumerShapeTest : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(WavFileAudioConsumerShapeTest, PlaysTheFileOnceInTenMillisecondFramesOnItsClock) {
  const ShapeCase& c = GetParam();
  SimulatedPacingClock clock;
  const WavAudio audio = ramp(c.rate, c.channels, c.sampleFrames);
  WavFileAudioConsumer consumer(audio, WavFileAudioConsumer::Playback::kOnce, clock);
  Recorder recorder;
  consumer.SetCallback(recorder.callback(clock));
  const microseconds start = clock.now();
  consumer.start();
  ASSERT_TRUE(waitFor([&] { return consumer.finished(); }));
  // Joins the pushing thread, so the recording and the counter are final when read below.
  consumer.stop();

  const std::vector<Received> frames = recorder.frames();
  ASSERT_EQ(frames.size(), c.frames);
  EXPECT_EQ(consumer.framesPushed(), static_cast<int64_t>(c.frames));
  // Values in one frame over all channels: 44100 / 100 * 2 = 882.
  const size_t frameValues = static_cast<size_t>(c.rate / 100 * c.channels);
  std::vector<int16_t> played;
  for (size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k));
    EXPECT_EQ(frames[k].rate, c.rate);
    EXPECT_EQ(frames[k].channels, c.channels);
    ASSERT_EQ(frames[k].samples.size(), frameValues);
    EXPECT_EQ(frames[k].timestampMs, static_cast<int64_t>(k) * 10);
    // Frame 0 comes at the start without a sleep, and frame k exactly k * 10 ms later on the
    // simulated clock. Exact equality would be too strict on a real one.
    EXPECT_EQ(frames[k].at - start, microseconds(10000) * static_cast<int64_t>(k));
    // rfind() with position 0 matches at the front only, so this is a test for the prefix.
    EXPECT_EQ(frames[k].thread.rfind(WavFileAudioConsumer::kLogThreadPrefix, 0), 0u) << frames[k].thread;
    played.insert(played.end(), frames[k].samples.begin(), frames[k].samples.end());
  }
  // The file in order, then silence up to the frame's end.
  std::vector<int16_t> expected = audio.samples;
  // The partial case has 1601 values and 11 frames of 160, so 1760 are expected and the last 159
  // are zero.
  expected.resize(c.frames * frameValues, 0);
  EXPECT_EQ(played, expected);
}

// Frames are the sample frames divided by a hundredth of the rate, rounded up: 4800 / 480 = 10,
// 1601 / 160 gives 11, 1323 / 441 = 3, and 1 / 80 gives 1.
const ShapeCase kShapes[] = {
    {"Stereo48kWholeFrames", 48000, 2, 4800, 10},
    {"Mono16kPartialLastFrame", 16000, 1, 1601, 11},
    {"Stereo44k1", 44100, 2, 441 * 3, 3},
    {"OneSample", 8000, 1, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Table, WavFileAudioConsumerShapeTest, ::testing::ValuesIn(kShapes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WavFileAudioConsumerTest, LoopPlaybackStartsOverAtTheEnd) {
  SimulatedPacingClock clock;
  const WavAudio audio = ramp(48000, 2, 480 * 3);
  WavFileAudioConsumer consumer(audio, WavFileAudioConsumer::Playback::kLoop, clock);
  Recorder recorder;
  consumer.SetCallback(recorder.callback(clock));
  consumer.start();
  // The file has 3 frames, so 7 cover two full passes and the first frame of a third.
  ASSERT_TRUE(waitFor([&] { return recorder.size() >= 7; }));
  consumer.stop();
  const std::vector<Received> frames = recorder.frames();
  EXPECT_FALSE(consumer.finished());
  for (size_t k = 3; k < 7; ++k) EXPECT_EQ(frames[k].samples, frames[k % 3].samples) << k;
  // Timestamps do not restart with the file: the seventh frame is index 0 again but carries 60 ms.
  EXPECT_EQ(frames[6].timestampMs, 60);
}

TEST(WavFileAudioConsumerTest, NoFrameReachesACallbackOnceItIsCleared) {
  SimulatedPacingClock clock;
  WavFileAudioConsumer consumer(ramp(48000, 2, 4800), WavFileAudioConsumer::Playback::kLoop, clock);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // Fresh counters each round, owned jointly with the lambda, so they live as long as any copy
    // of it.
    auto cleared = std::make_shared<std::atomic<bool>>(false);
    auto late = std::make_shared<std::atomic<int>>(0);
    auto delivered = std::make_shared<std::atomic<int>>(0);
    consumer.SetCallback([cleared, late, delivered](const AudioFrame*) {
      delivered->fetch_add(1);
      if (cleared->load()) late->fetch_add(1);
    });
    // Launches the thread in the first round; in later rounds it is still running and the call
    // does nothing.
    consumer.start();
    // Waits for 1 to 5 deliveries depending on the round, so the clear comes at varying points of
    // the playback.
    ASSERT_TRUE(waitFor([&] { return delivered->load() > round % 5; }));
    consumer.SetCallback({});
    cleared->store(true);
    // The count is raised under the lock that SetCallback takes, so once the clear has returned no
    // increment is pending and the value must stay.
    const int64_t before = consumer.framesPushed();
    // The thread keeps playing; nothing more reaches anyone.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(late->load(), 0);
    EXPECT_EQ(consumer.framesPushed(), before);
  }
  consumer.stop();
}

TEST(WavFileAudioConsumerTest, ClearingWaitsForTheFrameBeingDelivered) {
  SimulatedPacingClock clock;
  WavFileAudioConsumer consumer(ramp(48000, 2, 480), WavFileAudioConsumer::Playback::kOnce, clock);
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool release = false;
  consumer.SetCallback([&](const AudioFrame*) {
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    // Parks the pushing thread inside the callback, where it still holds the consumer's callback
    // lock.
    changed.wait(lock, [&] { return release; });
    inside = false;
  });
  consumer.start();
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return inside; }));
  }
  std::atomic<bool> clearReturned{false};
  // Starts as true, so the check at the end passes only if the clearing thread has really written
  // false. It is written before the thread ends and read after join(), so it needs no atomic.
  bool insideWhenReturned = true;
  std::thread clearer([&] {
    consumer.SetCallback({});
    std::lock_guard<std::mutex> lock(mutex);
    insideWhenReturned = inside;
    clearReturned = true;
  });
  // Time for the clear to reach the lock the delivery holds.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(clearReturned.load());
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Lets the callback finish; only then can the clear get the lock and return.
    release = true;
    changed.notify_all();
  }
  clearer.join();
  EXPECT_TRUE(clearReturned.load());
  EXPECT_FALSE(insideWhenReturned);
  consumer.stop();
}

TEST(WavFileAudioConsumerTest, ACallbackMayReplaceItselfFromInside) {
  SimulatedPacingClock clock;
  WavFileAudioConsumer consumer(ramp(48000, 2, 480 * 4), WavFileAudioConsumer::Playback::kOnce, clock);
  Recorder second;
  const AudioFrameCallback next = second.callback(clock);
  std::atomic<int> first{0};
  consumer.SetCallback([&](const AudioFrame*) {
    ++first;
    // Takes the callback lock again on the same thread, which works because it is recursive. Of
    // the 4 frames the first callback gets one and its replacement the other three.
    consumer.SetCallback(next);
  });
  consumer.start();
  ASSERT_TRUE(waitFor([&] { return consumer.finished(); }));
  consumer.stop();
  EXPECT_EQ(first.load(), 1);
  EXPECT_EQ(second.size(), 3u);
}

TEST(WavFileAudioConsumerTest, MutedFramesAreNotPushed) {
  SimulatedPacingClock clock;
  WavFileAudioConsumer consumer(ramp(48000, 2, 480 * 4), WavFileAudioConsumer::Playback::kOnce, clock);
  Recorder recorder;
  consumer.SetCallback(recorder.callback(clock));
  consumer.SetMute(true);
  consumer.start();
  // Muted playback still runs through the file, so finished() becomes true although nothing was
  // pushed.
  ASSERT_TRUE(waitFor([&] { return consumer.finished(); }));
  consumer.stop();
  EXPECT_EQ(recorder.size(), 0u);
  EXPECT_EQ(consumer.framesPushed(), 0);
}

TEST(WavFileAudioConsumerTest, OpenRefusesABadFileAndPlaysAGoodOne) {
  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("wav_consumer_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "bad.wav", std::ios::binary) << "RIFF\x04\0\0\0WAVX"; }
  std::string error;
  EXPECT_EQ(WavFileAudioConsumer::open((dir / "bad.wav").string(), WavFileAudioConsumer::Playback::kOnce, &error),
            nullptr);
  // The reader's message must name the file it refused.
  EXPECT_NE(error.find("bad.wav"), std::string::npos) << error;

  // 30 ms of 48 kHz mono, written by hand.
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                               1,   0,   1,   0,   0x80, 0xbb, 0, 0, 0, 0x77, 1, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
  const uint32_t dataBytes = 1440 * 2;
  // WAV sizes are little-endian, so the lowest byte goes first.
  for (int i = 0; i < 4; ++i) file.push_back(static_cast<uint8_t>(dataBytes >> (8 * i)));
  file.resize(file.size() + dataBytes, 0);
  // The RIFF size leaves out the first 8 bytes, the tag and the size field itself, and is known
  // only now that the data is appended.
  const uint32_t riff = static_cast<uint32_t>(file.size() - 8);
  for (int i = 0; i < 4; ++i) file[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  std::ofstream(dir / "good.wav", std::ios::binary).write(reinterpret_cast<const char*>(file.data()), file.size());
  SimulatedPacingClock clock;
  auto consumer = WavFileAudioConsumer::open((dir / "good.wav").string(), WavFileAudioConsumer::Playback::kOnce,
                                             &error, clock);
  ASSERT_NE(consumer, nullptr) << error;
  // 1440 samples at 480 a frame make 3 frames, each of 480 * 1 channel * 2 bytes = 960.
  EXPECT_EQ(consumer->frameCount(), 3);
  EXPECT_EQ(consumer->frameBytes(), 960);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mervo::testing
