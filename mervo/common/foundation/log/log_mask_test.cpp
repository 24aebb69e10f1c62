/*
 * Feeds fixed inputs to the key check and the masking functions, and fails both when a secret
 * survives and when harmless text is changed. The tests are mostly tables of named rows run
 * through one loop that compares exact results. The parser message test instead lets the JSON
 * library write its own messages, because the masking depends on how that library quotes its
 * input. Registered secret values belong to the process, so one added here can still affect later
 * maskLogLine calls in the same run.
 */
#include "mervo/common/foundation/log/log_mask.h"

#include <gtest/gtest.h>

#include <string>

namespace mervo {
namespace {

using nlohmann::json;

// The rows come in pairs that fix where a name match may start and end: "appId" is secret but
// "mappId" is not, and "userSig" is secret but "sigma" is not. A plain search for the fragment
// inside the key would fail these rows.
TEST(LogMaskTest, SecretKeys) {
  struct Case {
    const char* name;
    const char* key;
    bool secret;
  };
  const Case cases[] = {
      {"a token", "token", true},
      {"a key ending in token, any case", "accessToken", true},
      {"a bearer authorisation", "Authorization", true},
      {"a password", "password", true},
      {"an ICE password", "icePwd", true},
      {"a session id", "sid", true},
      {"a signature", "sign", true},
      {"a user signature named by its suffix", "userSig", true},
      {"the application id, the service's app key", "appId", true},
      {"an id that merely ends like it is no secret", "mappId", false},
      {"a name that merely starts with the suffix is no secret", "sigma", false},
      {"a stream id is no secret", "streamId", false},
      {"a user id is no secret", "userId", false},
      {"an sdp member is masked by its content, not its name", "sdp", false},
  };
  // SCOPED_TRACE adds the row's name to a failure, since the rows share one EXPECT line. EXPECT
  // rather than ASSERT lets the remaining rows run.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(isSecretLogKey(c.key), c.secret);
  }
}

TEST(LogMaskTest, SecretText) {
  struct Case {
    const char* name;
    std::string text;
    std::string masked;
  };
  // In the raw string rows a \r\n is four ordinary characters, not a line end. The SDP rule
  // therefore finds no end of line in the row with an SDP inside JSON and masks up to the end of
  // the text, closing quote and brace included. In the row with escaped quotes, the inner token\"
  // is part of a value and must not be taken for a name, while the real token value runs past s\"
  // to the first unescaped quote.
  const Case cases[] = {
      {"SDP lines with CRLF", "a=ice-ufrag:u1\r\na=ice-pwd:pw1\r\na=fingerprint:sha-256 AA:BB\r\nm=audio",
       "a=ice-ufrag:u1\r\na=ice-pwd:***\r\na=fingerprint:***\r\nm=audio"},
      {"SDP lines with LF only", "a=ice-pwd:pw1\na=fingerprint:sha-1 CC\n", "a=ice-pwd:***\na=fingerprint:***\n"},
      {"a secret name inside a line", "x a=ice-pwd:pw1", "x a=ice-pwd:***"},
      {"an empty value stays empty", "a=ice-pwd:\r\n", "a=ice-pwd:\r\n"},
      {"a bearer credential", "Authorization: Bearer eyJhb.c2Vj-cmV0=", "Authorization: Bearer ***"},
      {"bearer in any case", "authorization: bearer abc", "authorization: bearer ***"},
      {"only the word after bearer is masked", "bearer abc, then more", "bearer ***, then more"},
      {"JSON-like text that did not parse", R"({"token":"abc","userId":"bob","n":{"password": 123}, "x)",
       R"({"token":"***","userId":"bob","n":{"password": ***}, "x)"},
      {"a secret member cut short", R"({"accessToken":"abc)", R"({"accessToken":"***)"},
      {"flags of secret names stay", R"({"sessionTimeout":true})", R"({"sessionTimeout":true})"},
      {"quotes escaped inside values", R"({"a":"x\"token\":","token":"s\"t"})", R"({"a":"x\"token\":","token":"***"})"},
      {"an SDP inside JSON text is masked to the end of the text",
       R"({"sdp":"v=0\r\na=ice-pwd:pw1\r\na=fingerprint:sha-256 AA"})", R"({"sdp":"v=0\r\na=ice-pwd:***)"},
      {"text without secrets is unchanged", "plain text: 1, 2", "plain text: 1, 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maskSecretText(c.text), c.masked);
  }
}

TEST(LogMaskTest, LogLines) {
  struct Case {
    const char* name;
    const char* line;
    const char* masked;
  };
  // A value ends at its own delimiter: abc stops at the & so room=1 stays, and eyJ0 stops at the
  // blank so "room 5" stays.
  const Case cases[] = {
      {"a URL query entry", "GET /api?userSig=abc&room=1", "GET /api?userSig=***&room=1"},
      {"a name: value pair", "token: eyJ0 room 5", "token: *** room 5"},
      {"a JSON member by its suffix", R"({"userSig":"abc","uid":"u"})", R"({"userSig":"***","uid":"u"})"},
      {"a line with no marker stays as it is", "room 5 entered in 120 ms", "room 5 entered in 120 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maskLogLine(c.line), c.masked);
  }
}

TEST(LogMaskTest, RegisteredValuesAreMaskedUnderAnyName) {
  // Values of this test alone: the list is the process's.
  addLogSecretValue("cs-value-71d2");
  // Five characters, one below kMinLogSecretValueLength. The last row proves it was refused,
  // because "a short line" comes back whole.
  addLogSecretValue("short");  // too short to be taken
  struct Case {
    const char* name;
    const char* line;
    const char* masked;
  };
  // The row beside a named secret expects two masks: the name rule stops at the blank after abc,
  // and the registered value is then masked on its own.
  const Case cases[] = {
      {"under a name of the application's", "wss://h/crovik?roomNum=r&zz=cs-value-71d2&x=1",
       "wss://h/crovik?roomNum=r&zz=***&x=1"},
      {"twice, in free text", "sent cs-value-71d2 then cs-value-71d2.", "sent *** then ***."},
      {"beside a named secret", "token: abc cs-value-71d2", "token: *** ***"},
      {"a short value stays", "a short line", "a short line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maskLogLine(c.line), c.masked);
  }
}

TEST(LogMaskTest, SdpSecretsAloneLeaveOtherTextAlone) {
  // The bearer credential stays because maskSdpSecrets applies the SDP rules alone; masking it is
  // the work of maskSecretText.
  EXPECT_EQ(maskSdpSecrets("a=ice-pwd:pw1\r\nBearer abc"), "a=ice-pwd:***\r\nBearer abc");
}

// The messages are the JSON library's own, for texts that stop in a secret.
TEST(LogMaskTest, ParserMessages) {
  struct Case {
    const char* name;
    const char* text;
    const char* secret;
  };
  const Case cases[] = {
      {"a string cut inside a token's value", R"({"params":{"token":"eyJhb.c2Vj)", "eyJhb.c2Vj"},
      {"a bad literal in a password member", R"({"password":12345x})", "12345x"},
      {"an escape the parser refuses, in a token value", R"({"accessToken":"abc9\qdef"})", "abc9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string message;
    try {
      (void)json::parse(c.text);
    } catch (const json::parse_error& error) {
      message = error.what();
    }
    // Without this check the test could pass for nothing: if the library stopped quoting its
    // input, the secret would be missing from the masked text too.
    ASSERT_NE(message.find(c.secret), std::string::npos) << "the parser no longer quotes: " << message;
    const std::string masked = maskJsonParseError(message);
    EXPECT_EQ(masked.find(c.secret), std::string::npos) << masked;
    // Everything before ": syntax error" holds the line and column, which a reader needs to find
    // the bad spot, so it must come through unchanged.
    EXPECT_EQ(masked.substr(0, message.find(": syntax error")), message.substr(0, message.find(": syntax error")))
        << "the position is kept";
    EXPECT_NE(masked.find(kLogMask), std::string::npos) << masked;
  }
  // A message that quotes nothing has nothing to mask and passes through unchanged.
  EXPECT_EQ(maskJsonParseError("nested deeper than 64 levels"), "nested deeper than 64 levels");
  // A number too large for the parser is quoted whole, after "parsing '".
  std::string overflow;
  // The text is valid JSON, but 4711e99999 does not fit a double. The library reports that as
  // out_of_range, not parse_error, so the handler catches the common base json::exception.
  try {
    (void)json::parse(R"({"pin":4711e99999})");
  } catch (const json::exception& error) {
    overflow = error.what();
  }
  ASSERT_NE(overflow.find("4711e99999"), std::string::npos) << "the parser no longer quotes: " << overflow;
  const std::string masked = maskJsonParseError(overflow);
  EXPECT_EQ(masked.find("4711"), std::string::npos) << masked;
  // The closing quote is expected after the mask, so only the number between the quotes is
  // replaced.
  EXPECT_NE(masked.find(" parsing '" + std::string(kLogMask) + "'"), std::string::npos) << masked;
}

TEST(LogMaskTest, JsonValues) {
  struct Case {
    const char* name;
    json value;
    json masked;
  };
  // A secret name replaces its whole value, whatever the type: 1234 becomes the string "***", and
  // the "auth" object is replaced without being entered. "pin" is not a secret name, so its object
  // is kept and only the password inside it is masked. "userData" holding a string stays a string,
  // with the JSON text inside it masked.
  const Case cases[] = {
      {"an offer in params", json{{"params", {{"sdp", "v=0\r\na=ice-pwd:pw1\r\na=fingerprint:sha-256 AA:BB\r\n"}}}},
       json{{"params", {{"sdp", "v=0\r\na=ice-pwd:***\r\na=fingerprint:***\r\n"}}}}},
      {"an answer in a result", json{{"result", {{"sdp", "a=ice-pwd:janus"}, {"streamId", "s1"}}}},
       json{{"result", {{"sdp", "a=ice-pwd:***"}, {"streamId", "s1"}}}}},
      {"secret members at any depth, numbers and objects too",
       json{{"userData", {{"token", "t1"}, {"pin", {{"password", 1234}}}, {"auth", {{"user", "u"}}}}}},
       json{{"userData", {{"token", "***"}, {"pin", {{"password", "***"}}}, {"auth", "***"}}}}},
      {"secrets in arrays", json::array({json{{"jwtToken", "j"}}, "Bearer b1"}),
       json::array({json{{"jwtToken", "***"}}, "Bearer ***"})},
      {"JSON held in a string", json{{"userData", R"({"token":"t2"})"}}, json{{"userData", R"({"token":"***"})"}}},
      {"flags and nulls keep their value", json{{"sessionTimeout", false}, {"token", nullptr}},
       json{{"sessionTimeout", false}, {"token", nullptr}}},
      {"nothing secret: unchanged", json{{"id", "alice_1_1"}, {"method", "publish"}, {"params", {{"type", "forward"}}}},
       json{{"id", "alice_1_1"}, {"method", "publish"}, {"params", {{"type", "forward"}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(maskJsonSecrets(c.value), c.masked);
  }
}

}  // namespace
}  // namespace mervo
