/*
 * Runs one table of texts through the port, SSRC and payload type readers, so a text on a limit
 * shows which types accept it, then spot-checks the clock rate and extension id readers.
 */
#include "mervo/modules/sdp/sdp_numbers.h"

#include <gtest/gtest.h>

namespace mervo::sdp {
namespace {

TEST(SdpNumbersTest, RangeCheckedNeverTruncated) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<uint16_t> port;
    std::optional<uint32_t> ssrc;
    std::optional<uint8_t> payloadType;
  };
  // nullopt means refused. The far-above text is 2^64 times 10000, so a 64-bit accumulator that
  // wrapped would end at 0, which the SSRC and payload type readers accept.
  const Case cases[] = {
      {"zero", "0", std::nullopt, 0u, 0},
      {"small", "96", 96, 96u, 96},
      {"payload type limit", "127", 127, 127u, 127},
      {"above payload type", "128", 128, 128u, std::nullopt},
      {"port limit", "65535", 65535, 65535u, std::nullopt},
      {"above port", "65536", std::nullopt, 65536u, std::nullopt},
      {"ssrc limit", "4294967295", std::nullopt, 4294967295u, std::nullopt},
      {"above ssrc", "4294967296", std::nullopt, std::nullopt, std::nullopt},
      {"far above every range", "184467440737095516160000", std::nullopt, std::nullopt, std::nullopt},
      {"negative", "-1", std::nullopt, std::nullopt, std::nullopt},
      {"sign", "+5", std::nullopt, std::nullopt, std::nullopt},
      {"blank", " 5", std::nullopt, std::nullopt, std::nullopt},
      {"trailing text", "5x", std::nullopt, std::nullopt, std::nullopt},
      {"empty", "", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParsePort(c.text), c.port);
    EXPECT_EQ(ParseSsrc(c.text), c.ssrc);
    EXPECT_EQ(ParsePayloadType(c.text), c.payloadType);
  }
  EXPECT_EQ(ParseClockRate("0"), std::nullopt);
  EXPECT_EQ(ParseClockRate("90000"), 90000u);
  // Extension ids set no high of their own, so the limit is that of uint8_t: 256 is refused rather
  // than cut down to 0.
  EXPECT_EQ(ParseExtensionId("0"), std::nullopt);
  EXPECT_EQ(ParseExtensionId("256"), std::nullopt);
  EXPECT_EQ(ParseExtensionId("14"), 14);
}

}  // namespace
}  // namespace mervo::sdp
