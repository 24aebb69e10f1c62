#include "vesmo/branch/rtc_base/sequence_number_util.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace {

template <typename U>
struct WrapRow {
  const char* name;
  U a, b;
  bool a_newer, b_newer;
};

// Both directions of each pair, and the latest of the two.
template <typename U>
void ExpectWrapOrder(const std::vector<WrapRow<U>>& rows, bool (*is_newer)(U, U), U (*latest)(U, U)) {
  for (const WrapRow<U>& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(is_newer(row.a, row.b), row.a_newer);
    EXPECT_EQ(is_newer(row.b, row.a), row.b_newer);
    EXPECT_EQ(latest(row.a, row.b), row.b_newer ? row.b : row.a);
  }
}

TEST(WrapOrder, SequenceNumbersByDistance) {
  ExpectWrapOrder<uint16_t>(
      {
          {"equal: neither newer", 100, 100, false, false},
          {"1 apart", 101, 100, true, false},
          {"1 apart across the wrap", 0, 65535, true, false},
          {"32767 apart: the one ahead is newer", 32767, 0, true, false},
          {"32768 apart: the numerically greater is newer", 32768, 0, true, false},
          {"32768 apart across the wrap", 65535, 32767, true, false},
          {"32769 apart: the one behind wraps ahead", 32769, 0, false, true},
          {"32769 apart, high values", 65535, 32766, false, true},
      },
      &IsNewerSequenceNumber, &LatestSequenceNumber);
}

TEST(WrapOrder, TimestampsByDistance) {
  ExpectWrapOrder<uint32_t>(
      {
          {"equal: neither newer", 90000, 90000, false, false},
          {"1 apart across the wrap", 0, 0xFFFFFFFFu, true, false},
          {"2^31 - 1 apart: the one ahead is newer", 0x7FFFFFFFu, 0, true, false},
          {"2^31 apart: the numerically greater is newer", 0x80000000u, 0, true, false},
          {"2^31 apart, other pair", 0xFFFFFFFFu, 0x7FFFFFFFu, true, false},
          {"2^31 + 1 apart: the one behind wraps ahead", 0x80000001u, 0, false, true},
      },
      &IsNewerTimestamp, &LatestTimestamp);
}

TEST(Unwrapper, FollowsValuesAcrossTheWrapBothWays) {
  struct Row {
    const char* name;
    std::vector<uint32_t> in;
    std::vector<int64_t> out;
  };
  const Row rows[] = {
      {"first value as it is", {5000}, {5000}},
      {"forward across the wrap", {0xFFFFFF00u, 0xFFFFFFFFu, 0x10u, 0x2000u},
       {0xFFFFFF00ll, 0xFFFFFFFFll, 0x100000010ll, 0x100002000ll}},
      {"a late value before the wrap stays before it", {0xFFFFFFF0u, 0x10u, 0xFFFFFFF8u},
       {0xFFFFFFF0ll, 0x100000010ll, 0xFFFFFFF8ll}},
      {"backwards below zero", {0x10u, 0xFFFFFFF0u}, {0x10ll, -0x10ll}},
      {"half the range apart goes forward to the greater", {0u, 0x80000000u}, {0ll, 0x80000000ll}},
      {"half the range apart goes back to the smaller", {0x80000000u, 0u}, {0x80000000ll, 0ll}},
      {"two wraps", {0xC0000000u, 0x20000000u, 0x90000000u, 0x0F000000u},
       {0xC0000000ll, 0x120000000ll, 0x190000000ll, 0x20F000000ll}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TimestampUnwrapper unwrapper;
    std::vector<int64_t> out;
    for (uint32_t v : row.in) out.push_back(unwrapper.Unwrap(v));
    EXPECT_EQ(out, row.out);
  }
  SequenceNumberUnwrapper seq;
  EXPECT_EQ(seq.Unwrap(65534), 65534);
  EXPECT_EQ(seq.Unwrap(1), 65537);
  EXPECT_EQ(seq.UnwrapWithoutUpdate(65535), 65535);
  EXPECT_EQ(seq.Unwrap(2), 65538);
}

}  // namespace
}  // namespace vesmo
