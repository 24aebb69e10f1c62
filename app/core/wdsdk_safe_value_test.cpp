/*
 * Checks the JSON getters, the JSON text readers and writers, and the number readings against
 * tables of cases. Each table is a struct of inputs and expected results; a fixture parameterised
 * on that struct runs one test body per row, and rowName turns the row's name into the test's
 * name. The getters by key mostly read one shared constant dictionary from record(), while the
 * boolean and unsigned tables wrap each row's own value in a new dictionary under the key "v". No
 * test changes shared data, so the tests may run alone or in any order.
 */
#include "app/core/wdsdk_safe_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using nlohmann::json;

namespace wdsdk_safe_value_test {

// One record holding every kind of value the service sends.
const json& record() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // in each test. The key "absent", used by many rows, must never be added here: it stands for a
  // missing key. Changing a value here changes what several tables expect.
  static const json value = {
      {"text", "abc"},     {"textNumber", "3.5"}, {"textLeadingNumber", "42abc"},
      {"int", 12},         {"float", 3.5},        {"true", true},
      {"null", nullptr},   {"dict", {{"a", 1}}},  {"array", json::array({1, 2})},
  };
  return value;
}

// Works for any row struct that has a name member. GoogleTest accepts only letters, digits and
// underscores in these names and needs them unique within one table, which is why rows are named
// in joined words such as "TextIsItself".
template <class T>
std::string rowName(const testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// --- wdsdk_safe_StringFroKey ---

struct StringCase {
  const char* name;
  const char* key;
  std::string expected;
};

// The fixture has no state of its own; it ties a suite name to the row type, and GetParam() then
// hands the current row to the test body. The other parameterised fixtures below work the same
// way.
class SafeStringTest : public testing::TestWithParam<StringCase> {};

TEST_P(SafeStringTest, ReadsTextOrEmpty) {
  EXPECT_EQ(wdsdk_safe_StringFroKey(record(), GetParam().key), GetParam().expected);
}

// Numbers and booleans become text, but containers do not: 12 gives "12" and true gives "1", while
// a dictionary or an array gives "" just as a missing key does. A caller therefore cannot tell
// these empty cases apart by the result.
INSTANTIATE_TEST_SUITE_P(Rows, SafeStringTest,
                         testing::Values(StringCase{"TextIsItself", "text", "abc"},
                                         StringCase{"IntegerGivesDecimalText", "int", "12"},
                                         StringCase{"FloatGivesShortestText", "float", "3.5"},
                                         StringCase{"BooleanGivesOne", "true", "1"},
                                         StringCase{"MissingGivesEmpty", "absent", ""},
                                         StringCase{"NullGivesEmpty", "null", ""},
                                         StringCase{"DictionaryGivesEmpty", "dict", ""},
                                         StringCase{"ArrayGivesEmpty", "array", ""}),
                         rowName<StringCase>);

// --- wdsdk_safe_NumberFroKey ---

struct NumberCase {
  const char* name;
  const char* key;
  // Comparing two json numbers goes by value across integer and floating types, so 0 equals 0.0
  // and this member alone cannot show which kind came back.
  json expected;
  // Pins the kind of number, which the comparison by value leaves open. A text that holds no
  // number gives the floating 0.0, whereas a missing key gives the integer 0.
  bool floating;
};

class SafeNumberTest : public testing::TestWithParam<NumberCase> {};

TEST_P(SafeNumberTest, ReadsNumberOrZero) {
  const json number = wdsdk_safe_NumberFroKey(record(), GetParam().key);
  // Stops the row at once when the result is no number. A json boolean does not count as a number,
  // so a getter that passed true through unchanged would fail here and not at the comparison with
  // 1.
  ASSERT_TRUE(number.is_number()) << number;
  EXPECT_EQ(number, GetParam().expected);
  EXPECT_EQ(number.is_number_float(), GetParam().floating) << number;
}

// "42abc" is read up to its first letter and gives the floating 42.0, although the text looks like
// an integer. Only values that were json integers, booleans or defaults are expected to be
// integers.
INSTANTIATE_TEST_SUITE_P(Rows, SafeNumberTest,
                         testing::Values(NumberCase{"IntegerStaysInteger", "int", 12, false},
                                         NumberCase{"FloatStaysFloat", "float", 3.5, true},
                                         NumberCase{"TextReadAsFloat", "textNumber", 3.5, true},
                                         NumberCase{"TextReadUpToItsNumber", "textLeadingNumber", 42.0, true},
                                         NumberCase{"TextWithoutNumberGivesZero", "text", 0.0, true},
                                         NumberCase{"BooleanGivesOne", "true", 1, false},
                                         NumberCase{"MissingGivesZero", "absent", 0, false},
                                         NumberCase{"NullGivesZero", "null", 0, false},
                                         NumberCase{"DictionaryGivesZero", "dict", 0, false}),
                         rowName<NumberCase>);

// The receivers are an array, a text and a null, and the first two even contain the word "text".
// None of them has keys, so the lookup must end in the default without throwing. The trace adds
// the receiver's JSON to a failure, since all three share the same checks.
TEST(SafeGetterTest, NonDictionaryReceiverGivesDefaults) {
  for (const json& receiver : {json::array({"text"}), json("text"), json(nullptr)}) {
    SCOPED_TRACE(receiver.dump());
    EXPECT_EQ(wdsdk_safe_StringFroKey(receiver, "text"), "");
    EXPECT_EQ(wdsdk_safe_NumberFroKey(receiver, "text"), 0);
    EXPECT_FALSE(wdsdk_isNullFroKey(receiver, "text"));
  }
}

// --- container and strict getters ---

using Read = std::optional<json> (*)(const json&, std::string_view);

// These wrappers give getters with other return types the one signature Read, so a single table
// can hold them all. The strict dictionary, array and number getters already have that signature
// and are used directly.
std::optional<json> safeDictionary(const json& d, std::string_view k) { return wdsdk_safe_DictionaryFroKey(d, k); }
std::optional<json> safeArray(const json& d, std::string_view k) { return wdsdk_safe_ArrayFroKey(d, k); }
std::optional<json> strictString(const json& d, std::string_view k) {
  const auto text = qvimStrForKey(d, k);
  // None must stay none here, and a found text must become a present json text. Otherwise a row
  // could not tell an empty text from a missing one.
  return text ? std::optional<json>(*text) : std::nullopt;
}

struct TypedCase {
  const char* name;
  Read read;
  const char* key;
  // An empty optional means that the getter gave none. That differs from a present json null,
  // which would be a value.
  std::optional<json> expected;
};

class TypedGetterTest : public testing::TestWithParam<TypedCase> {};

TEST_P(TypedGetterTest, ReadsOnlyTheAskedType) {
  EXPECT_EQ(GetParam().read(record(), GetParam().key), GetParam().expected);
}

// The safe and strict getters meet the same three obstacles: a missing key, a null and a wrong
// type. The safe ones answer an empty container of the asked type, the strict ones none. The last
// row marks a further difference: the text "3.5" is no number to qvimNumForKey, though
// wdsdk_safe_NumberFroKey reads it as 3.5.
INSTANTIATE_TEST_SUITE_P(
    Rows, TypedGetterTest,
    testing::Values(TypedCase{"SafeDictionaryRightType", safeDictionary, "dict", json{{"a", 1}}},
                    TypedCase{"SafeDictionaryMissingIsEmpty", safeDictionary, "absent", json::object()},
                    TypedCase{"SafeDictionaryNullIsEmpty", safeDictionary, "null", json::object()},
                    TypedCase{"SafeDictionaryOfArrayIsEmpty", safeDictionary, "array", json::object()},
                    TypedCase{"SafeArrayRightType", safeArray, "array", json::array({1, 2})},
                    TypedCase{"SafeArrayMissingIsEmpty", safeArray, "absent", json::array()},
                    TypedCase{"SafeArrayNullIsEmpty", safeArray, "null", json::array()},
                    TypedCase{"SafeArrayOfDictionaryIsEmpty", safeArray, "dict", json::array()},
                    TypedCase{"StrictStringRightType", strictString, "text", json("abc")},
                    TypedCase{"StrictStringOfNumberIsNone", strictString, "int", std::nullopt},
                    TypedCase{"StrictStringMissingIsNone", strictString, "absent", std::nullopt},
                    TypedCase{"StrictStringNullIsNone", strictString, "null", std::nullopt},
                    TypedCase{"StrictDictionaryRightType", qvimDicForKey, "dict", json{{"a", 1}}},
                    TypedCase{"StrictDictionaryMissingIsNone", qvimDicForKey, "absent", std::nullopt},
                    TypedCase{"StrictDictionaryNullIsNone", qvimDicForKey, "null", std::nullopt},
                    TypedCase{"StrictDictionaryOfArrayIsNone", qvimDicForKey, "array", std::nullopt},
                    TypedCase{"StrictArrayRightType", qvimArrForKey, "array", json::array({1, 2})},
                    TypedCase{"StrictArrayMissingIsNone", qvimArrForKey, "absent", std::nullopt},
                    TypedCase{"StrictArrayNullIsNone", qvimArrForKey, "null", std::nullopt},
                    TypedCase{"StrictArrayOfTextIsNone", qvimArrForKey, "text", std::nullopt},
                    TypedCase{"StrictNumberInteger", qvimNumForKey, "int", json(12)},
                    TypedCase{"StrictNumberFloat", qvimNumForKey, "float", json(3.5)},
                    TypedCase{"StrictNumberMissingIsNone", qvimNumForKey, "absent", std::nullopt},
                    TypedCase{"StrictNumberNullIsNone", qvimNumForKey, "null", std::nullopt},
                    TypedCase{"StrictNumberOfNumericTextIsNone", qvimNumForKey, "textNumber", std::nullopt}),
    rowName<TypedCase>);

struct IsNullCase {
  const char* name;
  const char* key;
  bool expected;
};

class IsNullForKeyTest : public testing::TestWithParam<IsNullCase> {};

TEST_P(IsNullForKeyTest, TrueOnlyForNull) {
  EXPECT_EQ(wdsdk_isNullFroKey(record(), GetParam().key), GetParam().expected);
}

// The missing row matters most: a lookup that treated an absent key as null would pass the first
// row and fail the second.
INSTANTIATE_TEST_SUITE_P(Rows, IsNullForKeyTest,
                         testing::Values(IsNullCase{"NullIsNull", "null", true},
                                         IsNullCase{"MissingIsNotNull", "absent", false},
                                         IsNullCase{"TextIsNotNull", "text", false},
                                         IsNullCase{"NumberIsNotNull", "int", false}),
                         rowName<IsNullCase>);

// --- qvimBoolForKey ---

struct BoolCase {
  const char* name;
  json value;
  bool expected;
};

class BoolForKeyTest : public testing::TestWithParam<BoolCase> {};

// The value is placed in a new one-entry dictionary, so a row may hold any json kind, null
// included, without touching record().
TEST_P(BoolForKeyTest, Reads) {
  EXPECT_EQ(qvimBoolForKey(json{{"v", GetParam().value}}, "v"), GetParam().expected);
}

// "  +007" is true: the blanks, the plus and both zeros are skipped, and 7 lies in 1-9. "-000"
// runs out of characters after its zeros, and "0.5" stops at the point, so both are false. The
// number 0.5 is true all the same, because numbers are tested for being non-zero and not by their
// text.
INSTANTIATE_TEST_SUITE_P(Rows, BoolForKeyTest,
                         testing::Values(BoolCase{"OnInCapitalsIsYes", "ON", true},
                                         BoolCase{"OffMixedCaseIsNo", "Off", false},
                                         BoolCase{"TrueInCapitalsIsYes", "TRUE", true},
                                         BoolCase{"FalseIsNo", "false", false},
                                         BoolCase{"YesByFirstLetter", "yes", true},
                                         BoolCase{"TByFirstLetter", "t", true},
                                         BoolCase{"NoIsNo", "no", false},
                                         BoolCase{"ZeroTextIsNo", "0", false},
                                         BoolCase{"SignedZeroPaddedDigitIsYes", "  +007", true},
                                         BoolCase{"OnlyZerosIsNo", "-000", false},
                                         BoolCase{"FractionBelowOneTextIsNo", "0.5", false},
                                         BoolCase{"OtherTextIsNo", "abc", false},
                                         BoolCase{"EmptyTextIsNo", "", false},
                                         BoolCase{"NumberTwoIsYes", 2, true},
                                         BoolCase{"NumberZeroIsNo", 0, false},
                                         BoolCase{"FloatFractionIsYes", 0.5, true},
                                         BoolCase{"BooleanTrueIsYes", true, true},
                                         BoolCase{"BooleanFalseIsNo", false, false},
                                         BoolCase{"NullIsNo", nullptr, false},
                                         BoolCase{"DictionaryIsNo", json{{"a", 1}}, false}),
                         rowName<BoolCase>);

// A row always stores some value under "v", so the missing key needs a test of its own. The table
// runs under the suite name Rows/BoolForKeyTest, which keeps this plain test apart from it despite
// the shared name.
TEST(BoolForKeyTest, MissingIsNo) { EXPECT_FALSE(qvimBoolForKey(json::object(), "v")); }

// --- qvimUintForKey ---

struct UintCase {
  const char* name;
  json value;
  uint64_t expected;
};

class UintForKeyTest : public testing::TestWithParam<UintCase> {};

TEST_P(UintForKeyTest, Reads) { EXPECT_EQ(qvimUintForKey(json{{"v", GetParam().value}}, "v"), GetParam().expected); }

// The value 2^64-1, which is also what -1 becomes when its 64 bits are read as unsigned.
constexpr uint64_t kAllBits = std::numeric_limits<uint64_t>::max();

// The largest unsigned value must come back whole, so qvimUintForKey cannot go through a reading
// that saturates at the int64 limit. Fractions are cut and not rounded: both 3.9 and "3.9" give 3.
// An array gives 0 even when its only element is a number.
INSTANTIATE_TEST_SUITE_P(Rows, UintForKeyTest,
                         testing::Values(UintCase{"Integer", 12, 12},
                                         UintCase{"FloatTruncated", 3.9, 3},
                                         UintCase{"LargestUnsigned", kAllBits, kAllBits},
                                         UintCase{"NegativeKeepsBits", -1, kAllBits},
                                         UintCase{"BooleanTrueIsOne", true, 1},
                                         UintCase{"TextLeadingInteger", "42abc", 42},
                                         UintCase{"TextAfterBlanks", "  7", 7},
                                         UintCase{"TextStopsAtPoint", "3.9", 3},
                                         UintCase{"NegativeTextKeepsBits", "-1", kAllBits},
                                         UintCase{"TextWithoutNumberIsZero", "abc", 0},
                                         UintCase{"NullIsZero", nullptr, 0},
                                         UintCase{"ArrayIsZero", json::array({5}), 0}),
                         rowName<UintCase>);

// --- wdsdk_safeValue ---

struct IndexCase {
  const char* name;
  json array;
  size_t index;
  std::optional<json> expected;
};

class SafeValueTest : public testing::TestWithParam<IndexCase> {};

TEST_P(SafeValueTest, BoundsTested) {
  EXPECT_EQ(wdsdk_safeValue(GetParam().array, GetParam().index), GetParam().expected);
}

// With three elements, index 2 is the last valid one and 3 already gives none. The largest size_t
// would wrap to 0 if the check added one to it. A null element is a present value, so it comes
// back as json null and not as none. The dictionary row has the key "0" to show that an index is
// never taken for a key.
INSTANTIATE_TEST_SUITE_P(
    Rows, SafeValueTest,
    testing::Values(IndexCase{"First", json::array({10, 20, 30}), 0, json(10)},
                    IndexCase{"Last", json::array({10, 20, 30}), 2, json(30)},
                    IndexCase{"IndexEqualToCountIsNone", json::array({10, 20, 30}), 3, std::nullopt},
                    IndexCase{"HugeIndexIsNone", json::array({10}), std::numeric_limits<size_t>::max(), std::nullopt},
                    IndexCase{"EmptyArrayIsNone", json::array(), 0, std::nullopt},
                    IndexCase{"NullElementIsReturned", json::array({nullptr}), 0, json(nullptr)},
                    IndexCase{"NonArrayIsNone", json{{"0", 1}}, 0, std::nullopt}),
    rowName<IndexCase>);

// --- JSON text ---

struct ParseCase {
  const char* name;
  const char* text;
  std::optional<json> expected;
};

class ObjectFromJsonTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ObjectFromJsonTest, Parses) { EXPECT_EQ(wdsdk_objectFromJSONString(GetParam().text), GetParam().expected); }

// A lone number or text is well-formed JSON, yet it gives none because the top must be a
// container. Blanks around the container are allowed. The byte FF can occur nowhere in UTF-8, so
// the last row must be refused although its brackets and quotes match.
INSTANTIATE_TEST_SUITE_P(
    Rows, ObjectFromJsonTest,
    testing::Values(ParseCase{"Dictionary", R"({"a":[1,"x"],"b":null})", json{{"a", {1, "x"}}, {"b", nullptr}}},
                    ParseCase{"Array", R"( [1, 2.5] )", json::array({1, 2.5})},
                    ParseCase{"ChineseText", R"({"name":"张三"})", json{{"name", "张三"}}},
                    ParseCase{"NumberAtTopIsNone", "42", std::nullopt},
                    ParseCase{"TextAtTopIsNone", R"("text")", std::nullopt},
                    ParseCase{"TruncatedIsNone", R"({"a":)", std::nullopt},
                    ParseCase{"EmptyIsNone", "", std::nullopt},
                    ParseCase{"InvalidUtf8IsNone", "[\"\xFF\"]", std::nullopt}),
    rowName<ParseCase>);

// Checks properties of the layout and not the exact text, so the indentation may change without
// breaking the test. Parsing the text back proves that nothing was lost, and the two other writers
// must give the very same text for a dictionary.
TEST(ToJsonStringTest, WritesSlashesUnescapedAndPretty) {
  const json dict = {{"url", "https://host/path"}, {"n", 1}};
  const auto text = wdsdk_toJSONString(dict);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("\"https://host/path\""), std::string::npos) << *text;
  EXPECT_EQ(text->find("\\/"), std::string::npos) << *text;
  EXPECT_NE(text->find('\n'), std::string::npos) << *text;
  EXPECT_EQ(json::parse(*text), dict);
  EXPECT_EQ(wdsdk_toJSONString1(dict), text);
  EXPECT_EQ(wdsdk_toJSONStringWithoutLog(dict), text);
}

// "Ada Byron" becomes "AdaByron": blanks go from inside texts too, so this form cannot be parsed
// back to the same data. "ids" comes before "name" because the json library keeps dictionary keys
// sorted, whatever order they were added in.
TEST(ToJsonStringTest, ArrayCompactFormDropsEveryBlankAndLineBreak) {
  const json array = json::array({json{{"name", "Ada Byron"}, {"ids", {1, 2}}}, "a/b"});
  EXPECT_EQ(wdsdk_toJSONString1(array), R"([{"ids":[1,2],"name":"AdaByron"},"a/b"])");
  EXPECT_EQ(wdsdk_toJSONString1(json::array()), "[]");
}

struct UnwritableCase {
  const char* name;
  json value;
};

class UnwritableJsonTest : public testing::TestWithParam<UnwritableCase> {};

// The two writers differ on failure only for arrays, where wdsdk_toJSONString1 gives a present
// empty text. Comparing an optional with "" fails when it is none, so the check tells the two
// results apart.
TEST_P(UnwritableJsonTest, GivesNoneOrEmptyForArrays) {
  const json& value = GetParam().value;
  EXPECT_EQ(wdsdk_toJSONString(value), std::nullopt);
  if (value.is_array()) {
    EXPECT_EQ(wdsdk_toJSONString1(value), "");
  } else {
    EXPECT_EQ(wdsdk_toJSONString1(value), std::nullopt);
  }
}

// JSON has no form for NaN or infinity, and the json library by itself would write null for them,
// so the writers have to find such values first. The byte C3 opens a two-byte character whose
// second byte is missing. The last two rows are writable values, refused because they are not
// containers.
INSTANTIATE_TEST_SUITE_P(
    Rows, UnwritableJsonTest,
    testing::Values(UnwritableCase{"NotANumberInDictionary", json{{"v", std::nan("")}}},
                    UnwritableCase{"InfinityInArray", json::array({std::numeric_limits<double>::infinity()})},
                    UnwritableCase{"InvalidUtf8InArray", json::array({"\xC3"})},
                    UnwritableCase{"TextAtTop", json("text")},
                    UnwritableCase{"NullAtTop", json(nullptr)}),
    rowName<UnwritableCase>);

// --- text readings ---

struct DoubleCase {
  const char* name;
  const char* text;
  double expected;
};

class DoubleValueTest : public testing::TestWithParam<DoubleCase> {};

TEST_P(DoubleValueTest, ReadsLeadingNumber) {
  EXPECT_DOUBLE_EQ(wdsdk_doubleValue(GetParam().text), GetParam().expected);
}

// "  -2.5e3x" is read as -2.5 times 1000 and stops at the x. "1e" has no digits after its e, so
// only the 1 counts. "0x10" gives 0 because reading stops at the x; the C function strtod would
// give 16 here, so it cannot simply replace this reading.
INSTANTIATE_TEST_SUITE_P(Rows, DoubleValueTest,
                         testing::Values(DoubleCase{"BlanksSignExponent", "  -2.5e3x", -2500.0},
                                         DoubleCase{"PlusSign", "+3", 3.0},
                                         DoubleCase{"BareFraction", ".5", 0.5},
                                         DoubleCase{"DanglingExponentIgnored", "1e", 1.0},
                                         DoubleCase{"LonePointIsZero", ".", 0.0},
                                         DoubleCase{"HexIsNotRead", "0x10", 0.0}),
                         rowName<DoubleCase>);

// The int64 range ends at 9223372036854775807 but starts at -9223372036854775808, so the second
// text is an exact value while the other two lie outside the range. Its digits without the sign
// would already exceed the upper limit.
TEST(IntegerValueTest, SaturatesAtTheLimits) {
  EXPECT_EQ(wdsdk_integerValue("99999999999999999999"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(wdsdk_integerValue("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(wdsdk_integerValue("-99999999999999999999"), std::numeric_limits<int64_t>::min());
}

}  // namespace wdsdk_safe_value_test

// Converting 1e300 or NaN straight to int64 is undefined in C++, so both must be caught before the
// conversion. The boolean gives 0 here, unlike in qvimUintForKey, where true gives 1, and the text
// "12" is not read either.
TEST(IntegerOfNumberTest, ReadsNumbersSaturatedAndNothingElse) {
  const struct {
    json value;
    int64_t expected;
  } rows[] = {
      {json(42), 42},
      {json(-7), -7},
      {json(std::numeric_limits<uint64_t>::max()), std::numeric_limits<int64_t>::max()},
      {json(2.9), 2},
      {json(1e300), std::numeric_limits<int64_t>::max()},
      {json(-1e300), std::numeric_limits<int64_t>::min()},
      {json(std::nan("")), 0},
      {json("12"), 0},
      {json(true), 0},
      {json(), 0},
  };
  // The message prints the row's value, since all rows share one line. The NaN row would show as
  // null, because that is how the json library writes NaN.
  for (const auto& row : rows) EXPECT_EQ(wdsdk_integerOfNumber(row.value), row.expected) << row.value.dump();
}
