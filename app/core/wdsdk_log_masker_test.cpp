/*
 * Runs tables of inputs and expected outputs through the masker: the key check, JSON values, text
 * and URLs. Text that parses is masked as a value and written out again, while cut text falls back
 * to a scan for quoted pairs, so whether a row is complete JSON decides which path it tests. Two
 * further tests cover texts nested in texts and very long values.
 */
#include "app/core/wdsdk_log_masker.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using nlohmann::json;

struct KeyRow {
  const char* key;
  bool secret;
};

TEST(WdSDKLogMaskerTest, SecretKeysEndInASecretWordInAnyCase) {
  // The false rows are near misses: "tokens" and "passwordHint" contain a secret word but do not
  // end in it, "microphone" ends in "phone" but is on the device list, and the empty key is
  // shorter than any suffix.
  const KeyRow rows[] = {
      {"token", true},        {"sdkJwtToken", true},  {"JWTTOKEN", true},   {"password", true},
      {"Password", true},     {"meetingPassword", true}, {"sessionId", true}, {"SESSIONID", true},
      {"sid", true},          {"userSid", true},      {"dsn", true},        {"crashDsn", true},
      {"Authorization", true}, {"proxyAuthorization", true},
      {"phone", true},        {"customerServicePhone", true}, {"PHONE", true}, {"phoneNumber", true},
      {"microphone", false},  {"Microphone", false},  {"headphone", false}, {"phoneType", false},
      {"tokens", false},      {"tokenType", false},   {"passwordHint", false}, {"side", false},
      {"meetingId", false},   {"", false},
  };
  for (const KeyRow& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(WdSDKLogMasker::isSecretKey(row.key), row.secret);
  }
}

struct ValueRow {
  const char* name;
  json value;
  json expected;
};

class MaskedValueTest : public testing::TestWithParam<ValueRow> {};

TEST_P(MaskedValueTest, SecretsBecomeStars) { EXPECT_EQ(WdSDKLogMasker::masked(GetParam().value), GetParam().expected); }

// JSON objects keep their keys sorted, so the rewritten "data" text has "name" before "userToken".
// A text in which nothing was masked is returned as sent, blanks included. In the last row "list"
// is an array, so its "password" is a value and not a key. Row names become test names, hence no
// spaces in them.
INSTANTIATE_TEST_SUITE_P(
    Rows, MaskedValueTest,
    testing::Values(
        ValueRow{"AnyDepthAnyCase",
                 {{"biz", {{"Password", "p"}, {"list", {{{"sdkJwtToken", "j"}}, {{"dsn", "https://k@h/1"}}}}}},
                  {"meetingId", "M1"}},
                 {{"biz", {{"Password", "***"}, {"list", {{{"sdkJwtToken", "***"}}, {{"dsn", "***"}}}}}},
                  {"meetingId", "M1"}}},
        ValueRow{"SecretHoldingAContainerIsMaskedWhole",
                 {{"authorization", {{"scheme", "Bearer"}, {"value", "v"}}}},
                 {{"authorization", "***"}}},
        ValueRow{"DataSentAsJsonText",
                 {{"command", "SET_INFO"}, {"data", R"({"userToken":"t-1","name":"王五"})"}},
                 {{"command", "SET_INFO"}, {"data", R"({"name":"王五","userToken":"***"})"}}},
        ValueRow{"JsonTextWithoutSecretsStaysAsSent",
                 {{"data", "{ \"name\" : \"王五\" }"}},
                 {{"data", "{ \"name\" : \"王五\" }"}}},
        ValueRow{"CutJsonTextInAValue",
                 {{"data", R"({"sessionId":"s-1","x":"aa)"}},
                 {{"data", R"({"sessionId":"***","x":"aa)"}}},
        ValueRow{"PhonesOfTheRoomStateButNotTheMicrophone",
                 {{"attendees", {{{"name", "王五"}, {"phone", "13800138000"}, {"microphone", "on"}}}},
                  {"customerServicePhone", "400-800-1234"}},
                 {{"attendees", {{{"name", "王五"}, {"phone", "***"}, {"microphone", "on"}}}},
                  {"customerServicePhone", "***"}}},
        ValueRow{"PlainTextsAndNumbersStay",
                 {{"name", "token"}, {"count", 3}, {"list", {"password", 1.5}}},
                 {{"name", "token"}, {"count", 3}, {"list", {"password", 1.5}}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct TextRow {
  const char* name;
  std::string text;
  std::string expected;
};

class MaskedTextTest : public testing::TestWithParam<TextRow> {};

TEST_P(MaskedTextTest, PairsOfSecretKeysAreMasked) {
  EXPECT_EQ(WdSDKLogMasker::maskedText(GetParam().text), GetParam().expected);
}

// Apart from the first row, no text here parses as JSON, so the scanner does the work. It puts a
// bare 12345 in quotes as "***" and adds the closing quote a cut value lacks. At escape level 1 a
// quote closes when the backslashes before it, modulo 4, are 1: the "dsn" value ends in five, and
// 5 % 4 = 1, so the mask stops there and "k" survives.
INSTANTIATE_TEST_SUITE_P(
    Rows, MaskedTextTest,
    testing::Values(
        TextRow{"JsonIsMaskedAndCompact", R"({ "token" : "t", "a" : 1 })", R"({"a":1,"token":"***"})"},
        TextRow{"CutJson", R"({"biz":{"password":"pw-9","x":"aaaa)", R"({"biz":{"password":"***","x":"aaaa)"},
        TextRow{"EscapedQuoteInsideTheValue", R"({"token":"a\"b","more":)", R"({"token":"***","more":)"},
        TextRow{"ValueCutAtTheEnd", R"({"x":1,"sid":"abc)", R"({"x":1,"sid":"***")"},
        TextRow{"BareValue", R"({"sid":12345,"x":1)", R"({"sid":"***","x":1)"},
        TextRow{"JsonTextInsideACutText", R"({"data":"{\"token\":\"t-2\",\"k\":\"v\"}","y":)",
                R"({"data":"{\"token\":\"***\",\"k\":\"v\"}","y":)"},
        TextRow{"ValueWithEscapedContentInsideJsonText", R"({"data":"{\"dsn\":\"a\\\\\",\"k\":1}","z)",
                R"({"data":"{\"dsn\":\"***\",\"k\":1}","z)"},
        TextRow{"SecretWordAsAValueIsNoKey", R"({"a":"token","b":"x")", R"({"a":"token","b":"x")"},
        TextRow{"PhoneInACutText", R"({"name":"王五","phone":"13800138000","x)",
                R"({"name":"王五","phone":"***","x)"},
        TextRow{"NotJsonAtAll", "<html>Bad Gateway</html>", "<html>Bad Gateway</html>"}),
    [](const auto& info) { return std::string(info.param.name); });

// JSON sent as text inside JSON sent as text, many times over.
TEST(WdSDKLogMaskerTest, JsonTextsInsideJsonTexts) {
  // The masker parses four texts deep and scans below that, so the range covers both ways. At 7
  // levels the fifth text is scanned, and the secret lies two escapes down inside it.
  for (int levels = 1; levels <= 7; ++levels) {
    SCOPED_TRACE(levels);
    json value = {{"sdkJwtToken", "jwt-secret"}, {"keep", "k"}};
    // Each dump escapes the quotes of the text before it, so the backslashes in front of an inner
    // quote grow from 1 to 3 to 7.
    for (int i = 0; i < levels; ++i) value = json{{"data", value.dump()}, {"level", i}};
    const std::string shown = WdSDKLogMasker::masked(value).dump();
    EXPECT_EQ(shown.find("jwt-secret"), std::string::npos) << shown;
    // Guards against passing by dropping the inner text altogether: the harmless key has to
    // remain.
    EXPECT_NE(shown.find("keep"), std::string::npos);
  }
}

// A long quoted value is scanned in one pass: no recursion per character.
TEST(WdSDKLogMaskerTest, LongQuotedValueOfACutText) {
  const std::string value(4 * 1024 * 1024, 'v');
  // The last value has no closing quote, so the parse fails and the scanner runs. The harmless 4
  // MiB value must come through whole, and the secret one is replaced up to the end of the text,
  // with its quote supplied.
  const std::string masked = WdSDKLogMasker::maskedText("{\"note\":\"" + value + "\",\"password\":\"" + value);
  EXPECT_EQ(masked, "{\"note\":\"" + value + "\",\"password\":\"***\"");
}

struct UrlRow {
  const char* name;
  std::string url;
  std::string expected;
};

TEST(WdSDKLogMaskerTest, UrlQueryValuesOfSecretKeys) {
  // An empty value is masked too, so the output does not tell that it was empty. "token" without
  // "=" has no value to hide and stays, as does "t=9", whose key ends in no secret word.
  const UrlRow rows[] = {
      {"meeting socket", "ws://h/meeting/ws?pmi=1&token=t&sid=s&t=9", "ws://h/meeting/ws?pmi=1&token=***&sid=***&t=9"},
      {"no query", "http://h/a", "http://h/a"},
      {"empty value", "http://h/a?password=&x=1", "http://h/a?password=***&x=1"},
      {"key without value", "http://h/a?token&x=1", "http://h/a?token&x=1"},
  };
  for (const UrlRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(WdSDKLogMasker::maskedURL(row.url), row.expected);
  }
}

}  // namespace
