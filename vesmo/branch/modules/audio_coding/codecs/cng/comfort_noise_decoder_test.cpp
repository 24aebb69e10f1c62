/*
 * Judges the comfort-noise decoder by its output: a test feeds it SID payloads, generates samples,
 * then measures them with RmsLevel or compares them one by one. Measured levels may be off by 1,
 * since a finite run of random samples only approximates the RMS asked for. Silence after
 * construction or Reset is compared exactly, because an RMS of zero rounds to zero samples.
 */
#include "vesmo/branch/modules/audio_coding/codecs/cng/comfort_noise_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "vesmo/branch/common_audio/rms_level.h"

namespace vesmo {
namespace {

// A fresh meter for each call keeps samples measured earlier out of the average.
int LevelOf(const std::vector<int16_t>& samples) {
  RmsLevel meter;
  meter.Analyze(samples);
  return meter.Average();
}

TEST(ComfortNoiseDecoderTest, NoiseHasTheLevelTheSidGives) {
  struct Case {
    const char* name;
    std::vector<uint8_t> sid;
    int level;
  };
  // Level 40 means an RMS of 32768 * 10^(-40/20) = 327.68; at 80 it is about 3.3, where rounding
  // to whole samples begins to matter. The octet 0x80 | 30 is 158, and masking with 0x7f gives 30
  // back.
  const Case cases[] = {
      {"loud noise", {10}, 10},
      {"typical background", {40}, 40},
      {"quiet room", {60}, 60},
      {"barely there", {80}, 80},
      {"reserved top bit ignored", {0x80 | 30}, 30},
      {"the quietest level is silence", {127}, 127},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ComfortNoiseDecoder decoder;
    decoder.UpdateSid(c.sid);
    EXPECT_EQ(decoder.level_dbov(), c.level);
    std::vector<int16_t> out(16000);
    ASSERT_TRUE(decoder.Generate(out, true));
    EXPECT_NEAR(LevelOf(out), c.level, 1);
  }
}

// Both decoders start from the same fixed seed, so equal levels must give identical samples, not
// just equal loudness.
TEST(ComfortNoiseDecoderTest, ReflectionCoefficientsDoNotShapeTheNoise) {
  ComfortNoiseDecoder plain;
  ComfortNoiseDecoder shaped;
  plain.UpdateSid(std::vector<uint8_t>{45});
  shaped.UpdateSid(std::vector<uint8_t>{45, 0x01, 0xfe, 0x80, 0x7f, 0x33});
  std::vector<int16_t> a(480), b(480);
  ASSERT_TRUE(plain.Generate(a, true));
  ASSERT_TRUE(shaped.Generate(b, true));
  EXPECT_EQ(a, b);
}

TEST(ComfortNoiseDecoderTest, SilenceUntilTheFirstSidAndAfterReset) {
  ComfortNoiseDecoder decoder;
  // Filled with 7 so that the zeros expected below must have been written by Generate.
  std::vector<int16_t> out(480, 7);
  ASSERT_TRUE(decoder.Generate(out, true));
  EXPECT_EQ(out, std::vector<int16_t>(480, 0));
  decoder.UpdateSid(std::vector<uint8_t>{});  // no level: nothing changes
  EXPECT_EQ(decoder.level_dbov(), 127);

  decoder.UpdateSid(std::vector<uint8_t>{30});
  ASSERT_TRUE(decoder.Generate(out, false));
  EXPECT_NEAR(LevelOf(out), 30, 1);
  decoder.Reset();
  ASSERT_TRUE(decoder.Generate(out, false));
  EXPECT_EQ(out, std::vector<int16_t>(480, 0));
}

TEST(ComfortNoiseDecoderTest, ALaterSidChangesTheLevelOfWhatFollows) {
  ComfortNoiseDecoder decoder;
  decoder.UpdateSid(std::vector<uint8_t>{20});
  std::vector<int16_t> out(8000);
  ASSERT_TRUE(decoder.Generate(out, true));
  EXPECT_NEAR(LevelOf(out), 20, 1);
  // The decoder is not reset in between: the noise sequence runs on and just its scale drops, from
  // an RMS of about 3277 to about 104.
  decoder.UpdateSid(std::vector<uint8_t>{50});
  ASSERT_TRUE(decoder.Generate(out, false));
  EXPECT_NEAR(LevelOf(out), 50, 1);
}

}  // namespace
}  // namespace vesmo
