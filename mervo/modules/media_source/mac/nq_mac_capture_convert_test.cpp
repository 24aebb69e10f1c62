#include "mervo/modules/media_source/mac/nq_mac_capture_convert.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <vector>

namespace mervo {
namespace nq_mac_capture_convert_test {

// The rule in integer arithmetic, from the float's bits: s = m * 2^e, so
// trunc(|s| * k + 0.5) = floor((2 m k + 2^-e) / 2^(1 - e)) with k = 32767
// above zero and 32768 at or below it.
int exactRule(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, sizeof(bits));
  const bool negative = bits >> 31;
  const uint32_t exponent = (bits >> 23) & 0xff;
  const uint32_t fraction = bits & 0x7fffff;
  if (exponent == 0xff) return fraction != 0 || negative ? -32768 : 32767;
  const uint64_t m = exponent == 0 ? fraction : (fraction | 0x800000u);
  const int shift = exponent == 0 ? 149 : 150 - static_cast<int>(exponent);
  if (m == 0) return 0;
  if (shift <= 0 || (shift < 64 && m > (uint64_t{1} << shift))) return negative ? -32768 : 32767;  // |s| > 1
  if (shift > 100) return 0;  // 2 m k < 2^41, far below 2^shift
  const unsigned __int128 k = negative ? 32768 : 32767;
  const unsigned __int128 q = (2 * m * k + (static_cast<unsigned __int128>(1) << shift)) >> (shift + 1);
  return negative ? -static_cast<int>(q) : static_cast<int>(q);
}

using Path = void (*)(const float*, int16_t*, size_t);

#if defined(NQ_CAPTURE_X86)
void sse2Path(const float* in, int16_t* out, size_t n) {
  const size_t done = capture_convert::sse2(in, out, n);
  capture_convert::scalar(in + done, out + done, n - done);
}
void avx2Path(const float* in, int16_t* out, size_t n) {
  const size_t done = capture_convert::avx2(in, out, n);
  capture_convert::scalar(in + done, out + done, n - done);
}
#endif

struct PathRow {
  const char* name;
  Path path;
  bool available;
};

std::vector<PathRow> paths() {
  return {
      {"Scalar", &capture_convert::scalar, true},
      {"Chosen", &capture_convert::convert, true},
#if defined(NQ_CAPTURE_X86)
      {"Sse2", &sse2Path, true},
      {"Avx2", &avx2Path, capture_convert::hasAvx2()},
#endif
  };
}

// For every step of the output the floats on both sides of the exact step
// boundary (n - 0.5) / 32767 or -(n - 0.5) / 32768: where a product rounded
// to nearest lands on the boundary and truncation then takes the wrong step.
const std::vector<float>& stepBoundaries() {
  static const std::vector<float> samples = [] {
    std::vector<float> in;
    for (int n = 1; n <= 32767; ++n) {
      for (const double boundary : {(n - 0.5) / 32767.0, -(n - 0.5) / 32768.0}) {
        const float near = static_cast<float>(boundary);
        in.push_back(std::nextafter(near, -2.0f));
        in.push_back(near);
        in.push_back(std::nextafter(near, 2.0f));
      }
    }
    return in;
  }();
  return samples;
}

uint64_t mismatches(const PathRow& row, const std::vector<float>& in) {
  std::vector<int16_t> out(in.size());
  row.path(in.data(), out.data(), in.size());
  uint64_t wrong = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    if (out[i] != exactRule(in[i]) && ++wrong < 5) {
      ADD_FAILURE() << row.name << ": " << std::hexfloat << in[i] << " gave " << out[i] << ", not "
                    << exactRule(in[i]);
    }
  }
  return wrong;
}

TEST(NqMacCaptureConvert, EveryPathTakesTheRightSideOfEveryStep) {
  for (const PathRow& row : paths()) {
    if (!row.available) continue;
    EXPECT_EQ(mismatches(row, stepBoundaries()), 0u) << row.name;
  }
}

TEST(NqMacCaptureConvert, TheCallersRoundingModeNeitherChangesTheResultNorIsChanged) {
  struct ModeRow {
    const char* name;
    int mode;
  };
  const ModeRow modes[] = {
      {"Nearest", FE_TONEAREST},
      {"Upward", FE_UPWARD},
      {"Downward", FE_DOWNWARD},
      {"TowardZero", FE_TOWARDZERO},
  };
  const int saved = std::fegetround();
  for (const ModeRow& mode : modes) {
    ASSERT_EQ(std::fesetround(mode.mode), 0) << mode.name;
    for (const PathRow& row : paths()) {
      if (!row.available) continue;
      EXPECT_EQ(mismatches(row, stepBoundaries()), 0u) << mode.name << " " << row.name;
      EXPECT_EQ(std::fegetround(), mode.mode) << mode.name << " " << row.name;
    }
  }
  std::fesetround(saved);
}

}  // namespace nq_mac_capture_convert_test
}  // namespace mervo
