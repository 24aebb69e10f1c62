#include "vesmo/branch/modules/audio_coding/codecs/g711/g711.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

namespace vesmo {
namespace {

TEST(G711Test, ReferencePointsOfBothLaws) {
  struct Case {
    const char* name;
    uint8_t (*encode)(int16_t);
    int16_t (*decode)(uint8_t);
    int16_t linear;
    uint8_t octet;
    int16_t expanded;
  };
  const Case cases[] = {
      {"mu-law zero is 0xff", LinearToMuLaw, MuLawToLinear, 0, 0xff, 0},
      {"mu-law largest positive is 0x80", LinearToMuLaw, MuLawToLinear, 32767, 0x80, 32124},
      {"mu-law largest negative is 0x00", LinearToMuLaw, MuLawToLinear, -32768, 0x00, -32124},
      {"mu-law smallest negative step is 0x7e", LinearToMuLaw, MuLawToLinear, -8, 0x7e, -8},
      {"mu-law 1000", LinearToMuLaw, MuLawToLinear, 1000, 0xce, 988},
      {"A-law zero is 0xd5", LinearToALaw, ALawToLinear, 0, 0xd5, 8},
      {"A-law minus one is 0x55", LinearToALaw, ALawToLinear, -1, 0x55, -8},
      {"A-law largest positive is 0xaa", LinearToALaw, ALawToLinear, 32767, 0xaa, 32256},
      {"A-law largest negative is 0x2a", LinearToALaw, ALawToLinear, -32768, 0x2a, -32256},
      {"A-law 1000", LinearToALaw, ALawToLinear, 1000, 0xfa, 1008},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.encode(c.linear), c.octet);
    EXPECT_EQ(c.decode(c.octet), c.expanded);
  }
}

// Every octet expands to a level that encodes back to it (mu-law's negative
// zero 0x7f excepted, which the encoder writes as 0xff), and expanding what
// the encoder makes of any sample never moves away from it as the sample
// grows: the two tables belong together.
TEST(G711Test, EncoderAndExpansionAreOneLaw) {
  struct Law {
    const char* name;
    uint8_t (*encode)(int16_t);
    int16_t (*decode)(uint8_t);
  };
  for (const Law& law : {Law{"mu-law", LinearToMuLaw, MuLawToLinear}, Law{"A-law", LinearToALaw, ALawToLinear}}) {
    SCOPED_TRACE(law.name);
    for (int octet = 0; octet < 256; ++octet) {
      if (law.encode == LinearToMuLaw && octet == 0x7f) continue;
      EXPECT_EQ(law.encode(law.decode(static_cast<uint8_t>(octet))), octet) << octet;
    }
    int previous = law.decode(law.encode(-32768));
    int largest_error = 0;
    for (int sample = -32768; sample <= 32767; ++sample) {
      const int expanded = law.decode(law.encode(static_cast<int16_t>(sample)));
      ASSERT_GE(expanded, previous) << sample;
      previous = expanded;
      // Within the range both laws cover, the error stays within half a
      // step of the top segment (512) and the low bits the law drops.
      if (std::abs(sample) <= 32000) largest_error = std::max(largest_error, std::abs(expanded - sample));
    }
    EXPECT_LE(largest_error, 516);
  }
}

TEST(G711Test, BufferFunctionsCountSamplesAndMarkSpeech) {
  const int16_t speech[] = {0, 1000, -1000, 32767};
  uint8_t encoded[4];
  int16_t decoded[4];
  int16_t type = 0;
  EXPECT_EQ(WebRtcG711_EncodeU(speech, 4, encoded), 4u);
  EXPECT_EQ(WebRtcG711_DecodeU(encoded, 4, decoded, &type), 4u);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(decoded[1], 988);
  EXPECT_EQ(WebRtcG711_EncodeA(speech, 4, encoded), 4u);
  type = 0;
  EXPECT_EQ(WebRtcG711_DecodeA(encoded, 4, decoded, &type), 4u);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(decoded[1], 1008);
}

}  // namespace
}  // namespace vesmo
