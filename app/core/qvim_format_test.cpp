/*
 * Checks the formatting functions by tables: a row type holds the input and the expected result, a
 * parameterized fixture carries the row, and one test body runs for every row in its list. The
 * time tests are the ones that depend on their surroundings, so their fixture pins the local time
 * zone while a test runs and restores the former one afterwards. To cover a further case, add a
 * row; the body stays as it is.
 */
#include "app/core/qvim_format.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QtGlobal>

#include <ctime>

namespace {

// Turns a row's `name` into the last part of the test name. GoogleTest wants these names unique
// within a table and free of spaces and punctuation, hence the run-together words.
template <class T>
std::string rowName(const testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// --- time texts ---

// Pins the local zone to UTC+8 (no daylight saving) and restores the previous one.
class ShanghaiTimeZone {
 public:
  // Both members are read before the body overwrites TZ. hadZone_ is needed beside previous_
  // because qgetenv() gives an empty array for an unset variable as well as for an empty one, and
  // the destructor has to tell them apart.
  ShanghaiTimeZone() : hadZone_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
    qputenv("TZ", "Asia/Shanghai");
    // Makes the C library take up the new TZ value; without it, conversions could go on using the
    // zone read earlier.
    tzset();
  }
  ~ShanghaiTimeZone() {
    if (hadZone_) {
      qputenv("TZ", previous_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }
  // A copy would put the old zone back when it was destroyed, while the first object still needed
  // the pinned one.
  ShanghaiTimeZone(const ShanghaiTimeZone&) = delete;
  ShanghaiTimeZone& operator=(const ShanghaiTimeZone&) = delete;

 private:
  bool hadZone_;
  QByteArray previous_;
};

using TimeFormat = std::string (*)(std::string_view);

struct TimeCase {
  const char* name;
  // A function pointer in the row lets one table and one test body cover all four time functions.
  TimeFormat format;
  const char* millis;
  const char* expected;
};

class TimeStringTest : public testing::TestWithParam<TimeCase> {
 protected:
  // GoogleTest builds a new fixture object for each test, so the zone is set before the body runs
  // and restored once it has finished.
  ShanghaiTimeZone zone_;
};

// Expected texts are UTC plus eight hours: stamp 0 reads 08:00, and 22:13:20 UTC reads 06:13:20 on
// the next day, which moves the date from the 14th to the 15th. "1999.9" is cut to 1999 ms and so
// shows second 1, not 2.
TEST_P(TimeStringTest, FormatsInLocalTime) {
  EXPECT_EQ(GetParam().format(GetParam().millis), GetParam().expected);
}

// 1700000000000 ms is 2023-11-14 22:13:20 UTC.
INSTANTIATE_TEST_SUITE_P(
    Rows, TimeStringTest,
    testing::Values(TimeCase{"MeetingInfoAtEpoch", returnMeetingInfoTimeString, "0", "19700101-0800"},
                    TimeCase{"FormatAtEpoch", returnFormatTimeString, "0", "1970-01-01 08:00"},
                    TimeCase{"HMSAtEpoch", returnHMSTimeString, "0", "08:00:00"},
                    TimeCase{"HMAtEpoch", returnHMTimeString, "0", "08:00"},
                    TimeCase{"MeetingInfoCrossesMidnight", returnMeetingInfoTimeString, "1700000000000", "20231115-0613"},
                    TimeCase{"FormatOfStamp", returnFormatTimeString, "1700000000000", "2023-11-15 06:13"},
                    TimeCase{"HMSOfStamp", returnHMSTimeString, "1700000000000", "06:13:20"},
                    TimeCase{"FractionOfMillisecondAllowed", returnHMSTimeString, "1999.9", "08:00:01"},
                    TimeCase{"BeforeEpoch", returnHMSTimeString, "-1000", "07:59:59"},
                    TimeCase{"NonNumberReadsAsEpoch", returnHMSTimeString, "abc", "08:00:00"},
                    TimeCase{"EmptyReadsAsEpoch", returnHMTimeString, "", "08:00"}),
    rowName<TimeCase>);

// --- safeCharacters ---

struct SplitCase {
  const char* name;
  const char* text;
  std::vector<std::string> expected;
};

class SafeCharactersTest : public testing::TestWithParam<SplitCase> {};

// Comparing whole vectors checks the number of pieces and their order as well as their text.
TEST_P(SafeCharactersTest, NeverSplitsACluster) { EXPECT_EQ(safeCharacters(GetParam().text), GetParam().expected); }

// The rows use clusters made of several code points, where a split by code point would give too
// many pieces. The family is four people and three joiners, seven code points in one character;
// the keycap is three. Four regional indicators in a row must pair up into two flags, not merge
// into one piece or fall into four.
INSTANTIATE_TEST_SUITE_P(
    Rows, SafeCharactersTest,
    testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"AsciiAndChinese", "a张 b", {"a", "张", " ", "b"}},
        SplitCase{"BaseWithTwoCombiningMarks", "e\u0301\u0327x", {"e\u0301\u0327", "x"}},
        SplitCase{"AstralIdeograph", "\U00020000z", {"\U00020000", "z"}},
        SplitCase{"EmojiWithSkinTone", "\U0001F44D\U0001F3FD!", {"\U0001F44D\U0001F3FD", "!"}},
        SplitCase{"ZwjFamily",
                  "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466a",
                  {"\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466", "a"}},
        SplitCase{"TwoFlags", "\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8", {"\U0001F1E8\U0001F1F3", "\U0001F1FA\U0001F1F8"}},
        SplitCase{"Keycap", "1\uFE0F\u20E3#", {"1\uFE0F\u20E3", "#"}},
        SplitCase{"CarriageReturnLineFeed", "a\r\nb", {"a", "\r\n", "b"}}),
    rowName<SplitCase>);

// --- returnShortNameWithSpace ---

struct ShortNameCase {
  const char* name;
  const char* text;
  const char* expected;
};

class ShortNameTest : public testing::TestWithParam<ShortNameCase> {};

// The result is not always shorter than the input: a text of one character, or none, comes back as
// it is.
TEST_P(ShortNameTest, GivesInitials) { EXPECT_EQ(returnShortNameWithSpace(GetParam().text), GetParam().expected); }

// Without a blank only the first character is taken, so "张三" gives "张" and not both. In the emoji
// row the first initial is a thumb plus its skin tone; taking a single code point would lose the
// tone.
INSTANTIATE_TEST_SUITE_P(Rows, ShortNameTest,
                         testing::Values(ShortNameCase{"TwoWords", "Ada Byron", "AB"},
                                         ShortNameCase{"OneWord", "Ada", "A"},
                                         ShortNameCase{"TwoBlanksBetween", "Ada  Byron", "AB"},
                                         ShortNameCase{"TrailingBlank", "Ada ", "A"},
                                         ShortNameCase{"OnlyTheSecondWordCounts", "Ada Byron King", "AB"},
                                         ShortNameCase{"OneCharacterIsItself", "A", "A"},
                                         ShortNameCase{"EmptyIsItself", "", ""},
                                         ShortNameCase{"ChineseName", "张三", "张"},
                                         ShortNameCase{"EmojiKeptWhole", "\U0001F44D\U0001F3FD Bo",
                                                       "\U0001F44D\U0001F3FDB"}),
                         rowName<ShortNameCase>);

// --- character classes ---

struct ClassCase {
  const char* name;
  const char* text;
  // What the tested function should answer; the ideograph and the placeholder tables share this
  // row type.
  bool expected;
};

class ContainsChineseTest : public testing::TestWithParam<ClassCase> {};

TEST_P(ContainsChineseTest, FindsIdeographs) { EXPECT_EQ(validateContainsChinese(GetParam().text), GetParam().expected); }

// U+3400, U+F900 and U+20000 are the first code points of their ranges, so a range that starts one
// too late fails here. The ideographic full stop and kana appear in East Asian text but are no
// ideographs, and must not count.
INSTANTIATE_TEST_SUITE_P(Rows, ContainsChineseTest,
                         testing::Values(ClassCase{"LatinNameIsNo", "Ada Byron", false},
                                         ClassCase{"LatinWithOneIdeographIsYes", "Ada 张 Byron", true},
                                         ClassCase{"ExtensionAIsYes", "\u3400", true},
                                         ClassCase{"CompatibilityIdeographIsYes", "\uF900", true},
                                         ClassCase{"ExtensionBIsYes", "\U00020000", true},
                                         ClassCase{"IdeographicFullStopIsNo", "\u3002", false},
                                         ClassCase{"KanaIsNo", "\u3042", false},
                                         ClassCase{"EmptyIsNo", "", false}),
                         rowName<ClassCase>);

struct FilterCase {
  const char* name;
  const char* text;
  const char* filtered;
  // Given separately because it does not always follow from `filtered`: the lone keypad
  // placeholder is filtered to an empty text and still expects false.
  bool existEmoji;
};

class FilterEmojiTest : public testing::TestWithParam<FilterCase> {};

// Runs both functions on the same row, since checkExistEmoji() draws its answer from the filter's
// result.
TEST_P(FilterEmojiTest, KeepsOnlyAllowedCharacters) {
  EXPECT_EQ(QvIMFormat::filterEmoji(GetParam().text), GetParam().filtered);
  EXPECT_EQ(QvIMFormat::checkExistEmoji(GetParam().text), GetParam().existEmoji);
}

// A true in the last column means that something was removed, not that it was an emoji: a
// full-width comma, an accented letter and a tab give true as well. The ideographic full stop is
// kept here although it does not count as Chinese in the table above.
INSTANTIATE_TEST_SUITE_P(
    Rows, FilterEmojiTest,
    testing::Values(FilterCase{"ChineseAsciiAndFullStopKept", "会议 OK~\u3002", "会议 OK~\u3002", false},
                    FilterCase{"LineBreaksKept", "a\r\nb", "a\r\nb", false},
                    FilterCase{"SmilingFaceRemoved", "hi\U0001F600", "hi", true},
                    FilterCase{"FullWidthCommaRemoved", "你\uFF0C好", "你好", true},
                    FilterCase{"AccentedLetterRemoved", "caf\u00E9", "caf", true},
                    FilterCase{"TabRemoved", "a\tb", "ab", true},
                    FilterCase{"KeypadPlaceholderIsNoEmoji", "\u278B", "", false},
                    FilterCase{"PlaceholderAmongTextIsEmoji", "a\u278B", "a", true}),
    rowName<FilterCase>);

class RoundNumTest : public testing::TestWithParam<ClassCase> {};

TEST_P(RoundNumTest, WholeTextIsOnePlaceholder) { EXPECT_EQ(QvIMFormat::isRoundNum(GetParam().text), GetParam().expected); }

// Takes both ends of the range and the code point just outside each end, U+278A and U+2793, so a
// limit that is off by one shows up. Two placeholders together are refused because the whole text
// has to be a single one.
INSTANTIATE_TEST_SUITE_P(Rows, RoundNumTest,
                         testing::Values(ClassCase{"FirstPlaceholder", "\u278B", true},
                                         ClassCase{"LastPlaceholder", "\u2792", true},
                                         ClassCase{"CircledOneBeforeRangeIsNo", "\u278A", false},
                                         ClassCase{"AfterRangeIsNo", "\u2793", false},
                                         ClassCase{"TwoPlaceholdersIsNo", "\u278B\u278C", false},
                                         ClassCase{"DigitIsNo", "2", false},
                                         ClassCase{"EmptyIsNo", "", false}),
                         rowName<ClassCase>);

// --- wdsdk_URLEncodedString ---

struct EncodeCase {
  const char* name;
  const char* text;
  const char* expected;
};

class UrlEncodedStringTest : public testing::TestWithParam<EncodeCase> {};

TEST_P(UrlEncodedStringTest, Encodes) { EXPECT_EQ(wdsdk_URLEncodedString(GetParam().text), GetParam().expected); }

// The first row lists every escaped character once, with the results in the same order, so a
// character dropped from the set shows at its place. "100%" must become "100%25" and not
// "100%2525", which a second pass over the result would give. The bytes of a Chinese name are all
// 0x80 or above and match nothing in the ASCII set, so they pass through.
INSTANTIATE_TEST_SUITE_P(
    Rows, UrlEncodedStringTest,
    testing::Values(EncodeCase{"AllTwentyNineCharacters", " ?!@#$^&%*+,:;='\"`<>()[]{}/\\|",
                               "%20%3F%21%40%23%24%5E%26%25%2A%2B%2C%3A%3B%3D%27%22%60%3C%3E%28%29%5B%5D%7B%7D%2F%5C%7C"},
                    EncodeCase{"PercentItself", "100%", "100%25"},
                    EncodeCase{"SpaceAndAmpersandInName", "Ada & Bo", "Ada%20%26%20Bo"},
                    EncodeCase{"ChineseNameUnchanged", "张三", "张三"},
                    EncodeCase{"UnreservedAndOtherAsciiUnchanged", "aZ09-._~", "aZ09-._~"},
                    EncodeCase{"EmptyStaysEmpty", "", ""}),
    rowName<EncodeCase>);

}  // namespace
