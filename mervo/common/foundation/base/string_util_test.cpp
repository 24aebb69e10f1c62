#include "mervo/common/foundation/base/string_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervo {
namespace {

struct SplitCase {
  const char* name;
  std::string text;
  std::string delimiters;
  std::vector<std::string> expected;
};

class SplitStringTable : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitStringTable, Splits) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(splitString(c.text, c.delimiters), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SplitStringTable,
    ::testing::Values(SplitCase{"RepeatedDropsEmptyTrailingKeepsOne", "a,,b,", ",", {"a", "b", ""}},
                      SplitCase{"LeadingDelimiterGivesNoPiece", ",a", ",", {"a"}},
                      SplitCase{"EmptyTextGivesOneEmptyPiece", "", ",", {""}},
                      SplitCase{"EmptyDelimitersGiveWholeText", "a,b", "", {"a,b"}},
                      SplitCase{"AnyDelimiterCharacterSplits", "h1;h2 h3", "; ", {"h1", "h2", "h3"}},
                      SplitCase{"OnlyDelimitersGiveOneEmptyPiece", ",,,", ",", {""}}),
    [](const auto& info) { return std::string(info.param.name); });

struct HashCase {
  const char* name;
  std::string bytes;
  uint32_t expected;
};

class SuperFastHashTable : public ::testing::TestWithParam<HashCase> {};

// Expected values come from a separate transcription of the algorithm.
TEST_P(SuperFastHashTable, KnownValues) {
  const HashCase& c = GetParam();
  EXPECT_EQ(superFastHash(c.bytes.data(), static_cast<int32_t>(c.bytes.size())), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SuperFastHashTable,
    ::testing::Values(HashCase{"EmptyIsZero", "", 0u},
                      HashCase{"OneByteTail", "a", 0x115ea782u},
                      HashCase{"TwoByteTail", "ab", 0x516b8b44u},
                      HashCase{"ThreeByteTail", "abc", 0xd2be198au},
                      HashCase{"OneFullGroup", "abcd", 0xdad8b8dbu},
                      HashCase{"GroupsAndTail", "hello world", 0xa68c6882u},
                      HashCase{"LongText", "The quick brown fox jumps over the lazy dog", 0x05bf7ce3u},
                      HashCase{"HighByteTailIsSignExtended", "\xff", 0u},
                      HashCase{"HighThirdByteIsSignExtended", "ab\xff", 0xc25f0954u}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SuperFastHash, NullOrNonPositiveLengthIsZero) {
  EXPECT_EQ(superFastHash(nullptr, 4), 0u);
  EXPECT_EQ(superFastHash("abcd", -1), 0u);
}

}  // namespace
}  // namespace mervo
