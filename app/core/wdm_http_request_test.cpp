/*
 * Checks the parts of the request classes that need no server: multipart bodies, URL and query
 * encoding, masking of logged URLs, header values, and answers given before anything is sent. The
 * static helpers are called directly with tables of input and literal expected output. The header
 * tests first fill the shared configuration, and the last tests force the network status. Both of
 * those live for the whole process, so their fixtures put them back after each test.
 */
#include "app/core/wdm_http_request.h"

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wd_upload_request.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using nlohmann::json;

namespace wdm_http_request_test {

template <class T>
std::string rowName(const testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// --- Multipart body ---

struct BodyRow {
  const char* name;
  // A QByteArray and not a C string, because file content may hold zero bytes.
  QByteArray data;
  const char* fileName;
  json parma;
  QByteArray expected;
};

class MultipartBodyTest : public testing::TestWithParam<BodyRow> {};

TEST_P(MultipartBodyTest, IsByteExact) {
  const BodyRow& row = GetParam();
  // The whole body is compared at once, so part order, header text and every line break count.
  EXPECT_EQ(WdMHttpRequest::getBodyDataWithData(row.data, row.fileName, row.parma), row.expected);
}

// The length is given because the fifth byte is zero; without it the array would end after four
// bytes.
const QByteArray kZipBytes("PK\x03\x04\x00\xff", 6);
// A delimiter line is "--" followed by the boundary, which itself begins with four dashes, hence
// six here. The file name stands without quotes and the part repeats the multipart type with its
// boundary; both belong to the expected bytes.
const QByteArray kFilePart =
    QByteArray("------WebKitFormBoundaryjv0UfA04ED44AhWx\r\n"
               "Content-Disposition: form-data; name=\"file\"; filename=log.zip\r\n"
               "Content-Type: multipart/form-data; boundary=----WebKitFormBoundaryjv0UfA04ED44AhWx\r\n"
               "\r\n") +
    kZipBytes + "\r\n";

// The closing delimiter adds "--" and no line break after it. In the second row the fields come
// out as count, flag, ratio, uploadType, since a json object sorts its keys, whatever order the
// literal has. Numbers become plain text, 5 and 2.5, and the array under "flag" leaves an empty
// value but keeps its part.
INSTANTIATE_TEST_SUITE_P(
    Rows, MultipartBodyTest,
    testing::Values(
        BodyRow{"FileOnlyEndsWithoutCrlf", kZipBytes, "log.zip", json::object(),
                kFilePart + "------WebKitFormBoundaryjv0UfA04ED44AhWx--"},
        BodyRow{"FieldsInKeyOrderTextsNumbersAndOthers", kZipBytes, "log.zip",
                json{{"uploadType", "1"}, {"count", 5}, {"ratio", 2.5}, {"flag", json::array()}},
                kFilePart +
                    "------WebKitFormBoundaryjv0UfA04ED44AhWx\r\n"
                    "Content-Disposition: form-data; name=\"count\"\r\n\r\n5\r\n"
                    "------WebKitFormBoundaryjv0UfA04ED44AhWx\r\n"
                    "Content-Disposition: form-data; name=\"flag\"\r\n\r\n\r\n"
                    "------WebKitFormBoundaryjv0UfA04ED44AhWx\r\n"
                    "Content-Disposition: form-data; name=\"ratio\"\r\n\r\n2.5\r\n"
                    "------WebKitFormBoundaryjv0UfA04ED44AhWx\r\n"
                    "Content-Disposition: form-data; name=\"uploadType\"\r\n\r\n1\r\n"
                    "------WebKitFormBoundaryjv0UfA04ED44AhWx--"}),
    rowName<BodyRow>);

// This class has its own layout, which differs from the one above: field name without quotes, no
// space after "Content-Type:", and a line break after the closing delimiter. The length 5 keeps
// the zero byte inside the data.
TEST(UploadRequestBodyTest, IsByteExact) {
  EXPECT_EQ(WdUploadRequest::bodyWithData(QByteArray("abc\0d", 5), "a.png", "image/png"),
            QByteArray("--UploadBoundary\r\n"
                       "Content-Disposition: form-data; name=file; filename=a.png\r\n"
                       "Content-Type:image/png\r\n"
                       "\r\n") +
                QByteArray("abc\0d", 5) + QByteArray("\r\n--UploadBoundary--\r\n"));
}

// --- URL encoding ---

struct EncodingRow {
  const char* name;
  std::string input;
  std::string expected;
};

class RequestUrlEncodingTest : public testing::TestWithParam<EncodingRow> {};

TEST_P(RequestUrlEncodingTest, EncodesExactlyTheFifteen) {
  EXPECT_EQ(WdMHttpRequest::percentEncodedURLString(GetParam().input), GetParam().expected);
}

// One row for each of the fifteen encoded characters, then three limits. URL delimiters stay, so a
// complete URL remains usable; non-ASCII text passes through; and "%20" becomes "%2520", because
// the percent sign is encoded too, so encoding a string twice changes it.
INSTANTIATE_TEST_SUITE_P(
    Rows, RequestUrlEncodingTest,
    testing::Values(EncodingRow{"BackQuote", "`", "%60"}, EncodingRow{"NumberSign", "#", "%23"},
                    EncodingRow{"PercentSign", "%", "%25"}, EncodingRow{"Caret", "^", "%5E"},
                    EncodingRow{"LeftBrace", "{", "%7B"}, EncodingRow{"RightBrace", "}", "%7D"},
                    EncodingRow{"DoubleQuote", "\"", "%22"}, EncodingRow{"LeftBracket", "[", "%5B"},
                    EncodingRow{"RightBracket", "]", "%5D"}, EncodingRow{"VerticalBar", "|", "%7C"},
                    EncodingRow{"Backslash", "\\", "%5C"}, EncodingRow{"LessThan", "<", "%3C"},
                    EncodingRow{"GreaterThan", ">", "%3E"}, EncodingRow{"Space", " ", "%20"},
                    EncodingRow{"Plus", "+", "%2B"},
                    EncodingRow{"UrlDelimitersStay", "http://h:1/a/b?x=1&y=2;z@!$'()*,~-._",
                                "http://h:1/a/b?x=1&y=2;z@!$'()*,~-._"},
                    EncodingRow{"NonAsciiStays", "/会议", "/会议"},
                    EncodingRow{"AlreadyEncodedIsEncodedAgain", "/a%20b", "/a%2520b"}),
    rowName<EncodingRow>);

struct QueryRow {
  const char* name;
  json parameter;
  std::string expected;
};

class QueryStringTest : public testing::TestWithParam<QueryRow> {};

TEST_P(QueryStringTest, EncodesEachKeyAndValueOnce) {
  EXPECT_EQ(WdMHttpRequest::queryStringFromParameter(GetParam().parameter), GetParam().expected);
}

// Anything but a filled dictionary gives an empty string. In "x&token=y#z=1" the delimiters become
// %26, %3D and %23, so it stays one value and adds no "token" pair. True is written as 1, null
// keeps its key with an empty value, and 1700000000000 is written in full without an exponent.
INSTANTIATE_TEST_SUITE_P(
    Rows, QueryStringTest,
    testing::Values(QueryRow{"ArrayGivesNoQuery", json::array({"a", "b"}), ""},
                    QueryRow{"EmptyDictionaryGivesNoQuery", json::object(), ""},
                    QueryRow{"NullGivesNoQuery", json(), ""},
                    QueryRow{"PlainValuesInKeyOrder", json{{"t", 1700000000000}, {"mid", "123"}}, "mid=123&t=1700000000000"},
                    QueryRow{"SpaceAndPlusAreEncoded", json{{"q", "a b+c"}}, "q=a%20b%2Bc"},
                    QueryRow{"DelimitersCannotSplitOrAddPairs", json{{"q", "x&token=y#z=1"}},
                             "q=x%26token%3Dy%23z%3D1"},
                    QueryRow{"KeysAreEncodedToo", json{{"a b&c", "1"}}, "a%20b%26c=1"},
                    QueryRow{"PercentIsEncodedOnce", json{{"q", "100%"}}, "q=100%25"},
                    QueryRow{"BooleansAndNumbers", json{{"b", true}, {"f", 2.5}, {"n", nullptr}}, "b=1&f=2.5&n="}),
    rowName<QueryRow>);

// Ties the two encoders together: the query encoder also escapes delimiters such as & and =, but
// on these fifteen characters it must give the same result as the URL encoder.
TEST(QueryStringTest, EveryRequestUrlCharacterIsEncodedInValues) {
  for (char c : std::string("`#%^{}\"[]|\\<> +")) {
    const std::string query = WdMHttpRequest::queryStringFromParameter(json{{"k", std::string(1, c)}});
    EXPECT_EQ(query, "k=" + WdMHttpRequest::percentEncodedURLString(std::string(1, c))) << c;
  }
}

struct MaskRow {
  const char* name;
  std::string url;
  std::string expected;
};

class MaskedUrlTest : public testing::TestWithParam<MaskRow> {};

TEST_P(MaskedUrlTest, HidesCredentials) {
  EXPECT_EQ(WdMHttpRequest::maskedURLForLog(GetParam().url), GetParam().expected);
}

// Matching looks at the end of the key and ignores case: "sdkJwtToken" is masked, "tokens" is not.
// Session ids, "dsn" and "Authorization" are covered as well. The key keeps its spelling, the
// whole value is replaced, so "p%20w" leaves no trace of its length, and a fragment after the
// query survives.
INSTANTIATE_TEST_SUITE_P(
    Rows, MaskedUrlTest,
    testing::Values(MaskRow{"NoQueryUnchanged", "http://h/a/b", "http://h/a/b"},
                    MaskRow{"OtherKeysUnchanged", "http://h/a?mid=1&t=2", "http://h/a?mid=1&t=2"},
                    MaskRow{"TokenPasswordSidMasked", "http://h/a?token=abc&mid=1&password=p%20w&sid=s",
                            "http://h/a?token=***&mid=1&password=***&sid=***"},
                    MaskRow{"KeyCaseDoesNotMatter", "http://h/a?Token=abc", "http://h/a?Token=***"},
                    MaskRow{"KeyThatOnlyContainsTokenStays", "http://h/a?tokens=abc&x=1", "http://h/a?tokens=abc&x=1"},
                    MaskRow{"EveryKeyEndingInASecretWordMasked",
                            "http://h/a?sdkJwtToken=j&userPassword=p&SessionId=s&meetingSid=m&dsn=d&Authorization=a",
                            "http://h/a?sdkJwtToken=***&userPassword=***&SessionId=***&meetingSid=***&dsn=***&"
                            "Authorization=***"},
                    MaskRow{"FragmentKeptAfterTheQuery", "http://h/a?token=abc#part", "http://h/a?token=***#part"}),
    rowName<MaskRow>);

// --- Header values ---

struct LangRow {
  const char* name;
  QStringList preferred;
  std::string expected;
};

class ClientLangTest : public testing::TestWithParam<LangRow> {};

TEST_P(ClientLangTest, FirstPreferredLanguageLowerCased) {
  EXPECT_EQ(WdMHttpRequest::clientLanguage(GetParam().preferred), GetParam().expected);
}

// An empty first entry counts as no language, just like an empty list. With several entries the
// first one alone decides, so "en-US" gives "en-us" and the second is ignored.
INSTANTIATE_TEST_SUITE_P(Rows, ClientLangTest,
                         testing::Values(LangRow{"NoneGivesZhCn", {}, "zh-cn"},
                                         LangRow{"EmptyFirstGivesZhCn", {""}, "zh-cn"},
                                         LangRow{"PosixLocaleGivesZhCn", {"C"}, "zh-cn"},
                                         LangRow{"FirstOfSeveral", {"en-US", "zh-Hans-CN"}, "en-us"}),
                         rowName<LangRow>);

// Takes out the names in order, so a test can compare the sequence without listing values that
// depend on the machine.
std::vector<std::string> names(const WdMHttpRequest::HeaderList& headers) {
  std::vector<std::string> out;
  for (const auto& header : headers) out.push_back(header.first);
  return out;
}

class ServiceHeadersTest : public testing::Test {
 protected:
  // Resets before as well as after, so these tests do not depend on what ran earlier in the
  // process.
  void SetUp() override { QvMeetingSdkConfig::shared().resetForTesting(); }
  void TearDown() override { QvMeetingSdkConfig::shared().resetForTesting(); }
};

TEST_F(ServiceHeadersTest, OrderAndCredentialPerBusiness) {
  QvMeetingSdkConfig& config = QvMeetingSdkConfig::shared();
  config.setSessionId("S-1");
  config.setJwtToken("J-1");
  config.setXClientAgent("agent");

  config.setBizId("wdzs");
  // The null json stands for a caller without headers, so the list holds the service's own fields
  // alone.
  const WdMHttpRequest::HeaderList session = WdMHttpRequest::serviceHeaders(json());
  EXPECT_EQ(names(session),
            (std::vector<std::string>{"X-Session-Id", "X-Client-Version", "X-Platform", "X-Biz-Id", "XBizId", "Accept",
                                      "Content-Type", "X-CLIENT-AGENT", "XClientAgent", "user-agent", "X-Client-Lang",
                                      "X-BIZ-VER"}));
  // The indexes follow the name list checked above: 0 is the credential and 7 is X-CLIENT-AGENT.
  EXPECT_EQ(session[0].second, "S-1");
  EXPECT_EQ(session[7].second, "macos;agent;");

  config.setBizId("partner");
  // The list is built from the configuration at the time of the call, so changing the business id
  // is enough to get the other credential.
  const WdMHttpRequest::HeaderList bearer = WdMHttpRequest::serviceHeaders(json());
  EXPECT_EQ(bearer[0], (std::pair<std::string, std::string>{"Authorization", "Bearer J-1"}));
  // With the same number of fields, the bearer token takes the session id's place and is not added
  // to it.
  EXPECT_EQ(names(bearer).size(), names(session).size());
}

TEST_F(ServiceHeadersTest, CallerHeadersComeLastAndReplaceAnyCase) {
  const WdMHttpRequest::HeaderList headers =
      WdMHttpRequest::serviceHeaders(json{{"accept", "text/plain"}, {"X-Extra", "1"}, {"X-Count", 3}});
  const std::vector<std::string> got = names(headers);
  // The field keeps its place and the service's spelling "Accept"; only its value changes to the
  // caller's.
  const auto accept = std::find(got.begin(), got.end(), "Accept");
  ASSERT_NE(accept, got.end());
  EXPECT_EQ(headers[static_cast<size_t>(accept - got.begin())].second, "text/plain");
  // This count is case-sensitive, so it finds a second, lower-case entry if the caller's field had
  // been appended.
  EXPECT_EQ(std::count(got.begin(), got.end(), "accept"), 0);
  // New fields are appended in the json object's key order, so X-Count comes before X-Extra
  // although the literal names it later. The number 3 is sent as the text "3".
  EXPECT_EQ(headers.back(), (std::pair<std::string, std::string>{"X-Extra", "1"}));
  EXPECT_EQ(headers[headers.size() - 2], (std::pair<std::string, std::string>{"X-Count", "3"}));
}

// --- Answers that never reach the network ---

class SynchronousAnswerTest : public testing::Test {
 protected:
  void TearDown() override { NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt); }
};

TEST_F(SynchronousAnswerTest, OfflineAndRefusedMethodAnswerBeforeReturning) {
  struct Row {
    const char* name;
    int forced;
    // The values 2 and -1 lie on either side of the two accepted codes, 0 and 1.
    int method;
  };
  // The refused rows force a different status from the offline rows, so there the method code
  // decides and not the connection.
  for (const Row& row : {Row{"OfflinePost", 0, WdMHttpRequest::kMethodPost},
                         Row{"OfflineGet", 0, WdMHttpRequest::kMethodGet}, Row{"RefusedMethod", 2, 2},
                         Row{"NegativeMethod", 2, -1}}) {
    NetworkAbility::sharedAbility().setForcedStatusForTesting(row.forced);
    int calls = 0;
    // Starts with text, so an empty result shows that the callback really delivered an empty
    // buffer.
    QByteArray got("unset");
    // Nothing listens here: had a request been made, the answer could not come synchronously.
    WdMHttpRequest::create()->sendPOSTRequest("http://127.0.0.1:9/x", row.method, json{{"a", "1"}}, json(),
                                              [&](const QByteArray& body) {
                                                ++calls;
                                                got = body;
                                              });
    // All rows share one test, so the row's name in the message tells which of them failed.
    EXPECT_EQ(calls, 1) << row.name;
    EXPECT_TRUE(got.isEmpty()) << row.name;
  }
}

}  // namespace wdm_http_request_test
