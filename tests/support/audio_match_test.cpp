/*
 * Checks the audio comparison on signals built in memory, so that the lag, level and sample values
 * expected are known numbers. The WAV case goes through a real temporary file, and the last case
 * covers the helpers that map sample positions to arrival times.
 */
#include "tests/support/audio_match.h"

#include "tests/support/gst_feed_subscriber.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {
namespace {

constexpr int kRate = 48000;

// A linear congruential generator: the unsigned state wraps at 32 bits, and a fixed seed gives the
// same samples on each run. The upper 16 bits are centred on zero and divided by 4, which gives
// -8192 to 8191.
std::vector<int16_t> noise(size_t count, uint32_t seed) {
  std::vector<int16_t> out(count);
  for (int16_t& v : out) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<int16_t>(static_cast<int32_t>(seed >> 16) - 32768) / 4;
  }
  return out;
}

TEST(AudioMatchTest, CorrelationFindsTheLagAcrossTheSourcesLoopAndNothingInOtherAudio) {
  const std::vector<int16_t> source = noise(kRate, 7);
  // At 48000 Hz this is 1776 samples, a whole 296 steps after averaging by 6, so the lag comes
  // back as exactly 37 ms.
  const int shiftMs = 37;
  // Heard: the source from 0.9 s on (so the window wraps past its end),
  // quieter, shiftMs later than the clocks say.
  const size_t start = static_cast<size_t>(kRate) * 9 / 10;
  std::vector<int16_t> heard(static_cast<size_t>(kRate) / 2);
  for (size_t i = 0; i < heard.size(); ++i)
    heard[i] = static_cast<int16_t>(source[(start + static_cast<size_t>(shiftMs * kRate / 1000) + i) % source.size()] / 3);
  CorrelationWindow window;
  window.length = heard.size();
  window.sourceOffset = static_cast<int64_t>(start);
  const CorrelationPeak peak = correlateWithLoopedSource(source, heard, kRate, window);
  EXPECT_GT(peak.correlation, 0.99);
  EXPECT_EQ(peak.lagMs, shiftMs);

  EXPECT_LT(correlateWithLoopedSource(noise(kRate, 99), heard, kRate, window).correlation, 0.1);
  // The length still covers all of the heard audio, so starting one sample later puts the end one
  // sample too far.
  window.heardStart = 1;
  EXPECT_EQ(correlateWithLoopedSource(source, heard, kRate, window).correlation, -1) << "a window beyond the audio";
}

TEST(AudioMatchTest, LevelsInDbfs) {
  // The negative extreme is used because levels are relative to 32768, which positive 16-bit
  // samples cannot reach.
  const std::vector<int16_t> full(480, -32768);
  const std::vector<int16_t> half(480, 16384);
  EXPECT_NEAR(levelDbfs(full, 0, full.size()), 0.0, 1e-9);
  EXPECT_NEAR(levelDbfs(half, 0, half.size()), -6.02, 0.01);
  EXPECT_EQ(levelDbfs(half, 10, 10), kSilenceDbfs);
  EXPECT_EQ(levelDbfs(std::vector<int16_t>(48, 0), 0, 48), kSilenceDbfs);
  EXPECT_NEAR(levelDbfs(half, 400, 10000), -6.02, 0.01) << "the end is bounded by the samples";
}

TEST(AudioMatchTest, AStereoFileStillBeingWrittenReadsAsTheMonoItHolds) {
  // A data chunk that claims more than the file holds yet, as a writer's header may.
  const std::vector<int16_t> interleaved = {100, 300, -200, -400, 7, 9};
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  std::string bytes = "RIFF" + u32(36 + 4000) + "WAVE" + "fmt " + u32(16) + u16(1) + u16(2) + u32(kRate) +
                      u32(kRate * 4) + u16(4) + u16(16) + "data" + u32(4000);
  bytes.append(reinterpret_cast<const char*>(interleaved.data()), interleaved.size() * 2);
  // The process id keeps test processes that run at the same time from sharing a file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("corandel-audio-match-" + std::to_string(::getpid()) + ".wav");
  std::ofstream(path, std::ios::binary) << bytes;
  const MonoAudio audio = readMonoWav(path);
  // Removed before the checks, as the last one reads the same path again and expects no samples.
  std::filesystem::remove(path);
  EXPECT_EQ(audio.sampleRate, kRate);
  // Each value is the mean of a pair: (100 + 300) / 2 = 200, (-200 - 400) / 2 = -300, (7 + 9) / 2
  // = 8.
  EXPECT_EQ(audio.samples, (std::vector<int16_t>{200, -300, 8}));
  EXPECT_TRUE(readMonoWav(path).samples.empty()) << "no file";
}

TEST(AudioMatchTest, ArrivalsTellWhenEachStretchWasHeard) {
  // Buffers of 960 samples (20 ms) at 1000, 1020 and, after a gap, 1500.
  const std::vector<GstFeedSubscriber::Arrival> arrivals = {{1000, 960}, {1020, 1920}, {1500, 2880}};
  // A buffer's arrival time belongs to its end: sample 959 closes the first one at 1000, while
  // sample 0 lies 20 ms earlier. Sample 1920 opens the buffer after the gap, hence 1500 - 20 =
  // 1480.
  EXPECT_EQ(heardAtUnixMs(arrivals, 959), 1000);
  EXPECT_EQ(heardAtUnixMs(arrivals, 0), 980);
  EXPECT_EQ(heardAtUnixMs(arrivals, 1920), 1480);
  EXPECT_EQ(heardAtUnixMs(arrivals, 2880), -1) << "not heard yet";
  EXPECT_EQ(arrivedBetween(arrivals, 1010, 2000), (std::pair<size_t, size_t>{960, 2880}));
  EXPECT_EQ(arrivedBetween(arrivals, 1021, 1499), (std::pair<size_t, size_t>{0, 0})) << "the gap";
  EXPECT_EQ(arrivedBetween(arrivals, 0, 1001), (std::pair<size_t, size_t>{0, 960}));
}

}  // namespace
}  // namespace testsupport
