// The whole playout chain on the virtual audio backend: a provider tone
// through the fan-out sink, the speaker sink and the player onto a speaker,
// with the application and recorder readers draining their copies meanwhile.
#include "mervo/modules/sink/mac/mac_speaker_sink.h"
#include "mervo/modules/sink/mac/speaker_test_fixture.h"
#include "mervo/modules/sink/multi_audio_sink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::VirtualSpeakerTest;

constexpr int kCycles = 1000;  // 10 s
// Interleaved stereo: 960 samples are 480 frames, or 10 ms at 48 kHz, and take 1920 bytes.
constexpr int kSamplesPerCycle = 960;
constexpr int kChunk = 20;
// Only against a hang of a reader.
constexpr int kSafetyRounds = 2000000;

// i counts interleaved samples, even ones left and odd ones right. For i = 24 the frame is 12, a
// quarter turn of the 1000 Hz tone, so the left value is 0.6 * 32767 rounded, 19660. The channels
// differ in pitch and level, so swapping them would show.
int16_t toneSample(int64_t i) {
  const int64_t frame = i / 2;
  const double left = 0.6 * std::sin(2.0 * M_PI * 1000.0 * frame / 48000.0);
  const double right = 0.3 * std::sin(2.0 * M_PI * 440.0 * frame / 48000.0);
  return static_cast<int16_t>(std::lround(32767.0 * (i % 2 == 0 ? left : right)));
}

// frames belongs to the reader's thread until it is joined; the main thread follows progress
// through count alone.
struct Reader {
  std::vector<std::vector<int16_t>> frames;
  std::atomic<int> count{0};
};

TEST_F(VirtualSpeakerTest, ToneReachesTheSpeakerAndBothReadersSampleForSample) {
  auto multi = std::make_shared<MultiAudioSink>();
  auto speaker = std::make_shared<MacSpeakerSink>();
  std::atomic<int64_t> produced{0};

  // The conference's set-up, on its loop thread.
  const AudioPullCallback provider = [&produced](AudioFrame* frame) {
    // Each pull continues where the last one ended, so a lost or extra pull would shift all later
    // samples and fail the comparisons.
    const int64_t start = produced.load();
    auto* out = reinterpret_cast<int16_t*>(frame->data_);
    for (int i = 0; i < kSamplesPerCycle; ++i) out[i] = toneSample(start + i);
    frame->length_ = kSamplesPerCycle * 2;
    produced.store(start + kSamplesPerCycle);
  };
  // Holds multi by shared_ptr, so the sink lives as long as a copy of this function is installed.
  const AudioPullCallback speakerPull = [multi](AudioFrame* frame) { multi->readFrame("play_audio", frame); };
  std::thread([&] {
    multi->SetPullDataCb(provider);
    // Both readers are registered before the speaker starts, so their copies begin with the first
    // cycle.
    multi->registerSink("user_callback");
    multi->registerSink("record_callback");
    multi->registerSink("play_audio");
    multi->refreshRunState();
    speaker->SetPullDataCb(speakerPull);
    ASSERT_TRUE(speaker->Start().ok());
  }).join();

  std::atomic<int> wanted{0};
  std::atomic<bool> done{false};
  auto drain = [&](const char* name, Reader* reader) {
    std::vector<uint8_t> buffer(1920);
    for (int round = 0; round < kSafetyRounds && !done.load(); ++round) {
      // Made anew each round because length_ works both ways: the buffer's capacity going in, the
      // bytes read coming out, 0 when nothing is waiting.
      AudioFrame frame;
      frame.data_ = buffer.data();
      frame.length_ = static_cast<int32_t>(buffer.size());
      multi->readFrame(name, &frame);
      if (frame.length_ == 0) {
        std::this_thread::yield();
        continue;
      }
      const auto* s = reinterpret_cast<const int16_t*>(buffer.data());
      reader->frames.emplace_back(s, s + frame.length_ / 2);
      // Raised after the frame is stored, so the count does not run ahead of frames.
      reader->count.fetch_add(1);
    }
  };
  Reader user, record;
  std::thread userThread(drain, "user_callback", &user);
  std::thread recordThread(drain, "record_callback", &record);
  // The loop thread keeps registering a passing consumer and re-installing
  // the same pull functions while the cycles run.
  std::atomic<int> churns{0};
  std::thread loopThread([&] {
    for (int round = 0; round < kSafetyRounds && !done.load(); ++round) {
      multi->registerSink("mixer_probe");
      multi->unregisterSink("mixer_probe");
      multi->SetPullDataCb(provider);
      speaker->SetPullDataCb(speakerPull);
      churns.fetch_add(1);
      std::this_thread::yield();
    }
  });

  for (int cycles = 0; cycles < kCycles; cycles += kChunk) {
    // At most 20 new frames wait for each reader, well under the queue's 101, so none is lost to a
    // slow reader.
    backend_->stepIo(kChunk);
    // Queues hold 101 frames: let the readers catch up before the next chunk.
    for (int round = 0; round < kSafetyRounds; ++round) {
      if (user.count.load() >= cycles + kChunk && record.count.load() >= cycles + kChunk) break;
      std::this_thread::yield();
    }
  }
  // Set after the wait for the last chunk, since the readers leave their loops on it even if
  // frames are still queued.
  done.store(true);
  userThread.join();
  recordThread.join();
  loopThread.join();
  // Without at least one round the run would say nothing about re-registering during playback.
  EXPECT_GT(churns.load(), 0);

  // The conference's teardown, on its loop thread.
  std::thread([&] {
    multi->SetPullDataCb(nullptr);
    // Stopped before "play_audio" is unregistered, as the speaker's pull function reads from that
    // name.
    ASSERT_TRUE(speaker->Stop().ok());
    speaker->SetPullDataCb(nullptr);
    multi->unregisterSink("play_audio");
    multi->unregisterSink("user_callback");
    multi->unregisterSink("record_callback");
    (void)multi->Stop();
  }).join();

  EXPECT_EQ(produced.load(), int64_t{kCycles} * kSamplesPerCycle) << "one provider pull per speaker cycle";
  const auto played = backend_->played(speaker_);
  ASSERT_EQ(played.samples.size(), size_t{kCycles} * kSamplesPerCycle);
  // Compared exactly, not within a tolerance: 19660 must arrive as the float nearest to 19660 /
  // 32767, about 0.59999.
  for (size_t i = 0; i < played.samples.size(); ++i)
    ASSERT_EQ(played.samples[i], static_cast<float>(toneSample(static_cast<int64_t>(i)) / 32767.0)) << "sample " << i;

  for (const Reader* reader : {&user, &record}) {
    ASSERT_EQ(reader->frames.size(), size_t{kCycles});
    // Frame k must start at sample k * 960, so frame 2 starts at 1920; a dropped, doubled or
    // reordered frame fails at its index.
    for (int k = 0; k < kCycles; ++k) {
      std::vector<int16_t> expected(kSamplesPerCycle);
      for (int i = 0; i < kSamplesPerCycle; ++i) expected[i] = toneSample(int64_t{k} * kSamplesPerCycle + i);
      ASSERT_EQ(reader->frames[k], expected) << "cycle " << k;
    }
  }
}

}  // namespace
}  // namespace mervo
