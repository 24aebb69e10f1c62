/*
 * Checks splitting, hashing and UTF-8 validation with tables of named rows. Each table has a row
 * struct, a parameterized fixture, one test body and a list of rows, so a new case normally needs
 * only a new row. Null and negative lengths for the hash sit in a plain test, because a row built
 * on std::string cannot express them.
 */
#include "mervo/common/foundation/base/string_util.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervo {
namespace {

// The name becomes part of the test's name, so it must be unique in its table and use only letters
// and digits.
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

// ",a" and ",,," differ from "a,,b," in where the empty run lies: leading and inner runs vanish,
// while the rest after the last delimiter stays. With no delimiters the search finds nothing and
// the whole text is that rest.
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

// The lengths cover each tail branch, with and without full groups. For "\xff" the hash starts at
// 1, adding the sign-extended 0xFFFFFFFF wraps it to 0, and the mixing steps keep 0, so the result
// equals the empty text's by another route.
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
  // A positive length makes the null pointer alone decide the result; the next check does the
  // reverse with a valid pointer.
  EXPECT_EQ(superFastHash(nullptr, 4), 0u);
  EXPECT_EQ(superFastHash("abcd", -1), 0u);
}

struct Utf8Row {
  const char* name;
  std::string text;
  bool wellFormed;
};

class Utf8Table : public ::testing::TestWithParam<Utf8Row> {};

TEST_P(Utf8Table, TellsWellFormedText) { EXPECT_EQ(isUtf8(GetParam().text), GetParam().wellFormed); }

// The rejected rows reach different tests. "\xed\xa0\x80" decodes to 0xD800, a surrogate, and
// "\xf4\x90\x80\x80" to 0x110000, one past the largest code point. 0xF5 passes as a four-byte lead
// and fails only by its value, 0x140000. In "caf\xe9" the last byte promises two more that are not
// there.
INSTANTIATE_TEST_SUITE_P(
    Rows, Utf8Table,
    ::testing::Values(Utf8Row{"Empty", "", true}, Utf8Row{"Ascii", "desk speaker", true},
                      Utf8Row{"Chinese", "\xe7\xa8\x8b\xe5\xba\x8f\xe5\x9d\x9e", true},
                      Utf8Row{"FourBytes", "\xf0\x9f\x8e\xa4", true},
                      Utf8Row{"LargestCodePoint", "\xf4\x8f\xbf\xbf", true},
                      Utf8Row{"StrayContinuation", "a\x80", false}, Utf8Row{"OverlongTwoBytes", "\xc0\xaf", false},
                      Utf8Row{"OverlongThreeBytes", "\xe0\x80\xaf", false},
                      Utf8Row{"OverlongFourBytes", "\xf0\x80\x80\xaf", false},
                      Utf8Row{"Surrogate", "\xed\xa0\x80", false}, Utf8Row{"PastLargest", "\xf4\x90\x80\x80", false},
                      Utf8Row{"LeadF5", "\xf5\x80\x80\x80", false}, Utf8Row{"CutShort", "\xe7\xa8", false},
                      Utf8Row{"Latin1", "caf\xe9", false}),
    [](const ::testing::TestParamInfo<Utf8Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervo
