/*
 * Checks which stream URL is taken from a dispatch reply and what of a URL or a reply may be
 * written to the log. Tables of literal inputs go through checkDispatchReply, which returns the
 * URL or an empty string for a refused reply, and through three mask functions, which return the
 * text fit for logging. The reasons for a refusal are told apart by counting the captured log
 * lines that hold a given text. The tests share just the constants below, and each makes its own
 * captures, so their order does not matter.
 */
#include "mervo/modules/sink/rtmp/rtmp_dispatch.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

namespace mervo::rtmp {
namespace {

using mervo::testing::MediaLogCapture;

// Holds nothing but the two ids in its query, so masking leaves it as it is and the failure lines
// can be matched with it verbatim.
constexpr char kRequest[] = "http://127.0.0.1:9/rtmp/dispatch?roomId=R&userId=U";
// Matched as literal text, double space included: rewording the log line in the code under test
// breaks the counts here.
constexpr char kNotJsonLine[] = "<RTMPLOG>Get  RTMP dispatch address failed! maybe not json format! server is ";
constexpr char kNoUrlLine[] = "<RTMPLOG>Get  RTMP dispatch address failed! json parse rtmpUrl field failed! server is ";
constexpr char kSchemeLine[] = "rtmpUrl is not an rtmp or rtmps address! server is ";

TEST(RtmpDispatchReplyTest, OnlyAStringRtmpUrlOfAnRtmpSchemeIsTaken) {
  struct Row {
    const char* name;
    const char* body;
    const char* url;  // empty: refused
    size_t notJsonLines;
    size_t noUrlLines;
    size_t schemeLines;
  };
  // The three counts tell where a reply fails. Text that does not parse gives both the not-JSON
  // and the no-URL line, while an array parses and gives the second alone. A string that is found
  // but refused gives just the scheme line, even when the scheme is right and the rest is bad, as
  // with a blank, a line break or no host.
  const Row rows[] = {
      {"rtmp", R"({"rtmpUrl":"rtmp://127.0.0.1:1935/live/R-U","other":1})", "rtmp://127.0.0.1:1935/live/R-U", 0, 0, 0},
      {"rtmps", R"({"rtmpUrl":"rtmps://h:443/live/R-U?k=v"})", "rtmps://h:443/live/R-U?k=v", 0, 0, 0},
      {"number", R"({"rtmpUrl":5})", "", 0, 1, 0},
      {"missing", R"({"url":"rtmp://h/live/s"})", "", 0, 1, 0},
      {"array", R"(["rtmp://h/live/s"])", "", 0, 1, 0},
      {"not json", "rtmp://h/live/s", "", 1, 1, 0},
      {"file url", R"({"rtmpUrl":"file:/tmp/canary.flv"})", "", 0, 0, 1},
      {"upper-case scheme", R"({"rtmpUrl":"RTMP://h/live/s"})", "", 0, 0, 1},
      {"other protocol", R"({"rtmpUrl":"tcp://h:1935"})", "", 0, 0, 1},
      {"scheme alone", R"({"rtmpUrl":"rtmp://"})", "", 0, 0, 1},
      {"blank inside", R"({"rtmpUrl":"rtmp://h/live/s -y file:x"})", "", 0, 0, 1},
      {"line break inside", R"({"rtmpUrl":"rtmp://h/live/s\nfile:x"})", "", 0, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, as the counts are per reply: "number", "missing" and "array" each
    // expect one no-URL line, not a running total of three.
    MediaLogCapture logs;
    EXPECT_EQ(checkDispatchReply(row.body, kRequest), row.url);
    EXPECT_EQ(MediaLogCapture::matching(std::string(kNotJsonLine) + kRequest).size(), row.notJsonLines);
    EXPECT_EQ(MediaLogCapture::matching(std::string(kNoUrlLine) + kRequest).size(), row.noUrlLines);
    EXPECT_EQ(MediaLogCapture::matching(kSchemeLine).size(), row.schemeLines);
  }
}

TEST(RtmpDispatchReplyTest, LogFormsHideUserInformationQueryAndFragment) {
  struct Row {
    const char* input;
    const char* shown;
  };
  // An at sign ends the user information only before the first slash, so live/a@b stays whole.
  // Whichever of ? and # comes first hides all that follows: s#k?x=1 becomes s#***, and
  // s?key=k#frag becomes s?*** with no fragment mark. An empty query is marked too.
  const Row urls[] = {
      {"rtmp://127.0.0.1:1935/live/R-U", "rtmp://127.0.0.1:1935/live/R-U"},
      {"rtmp://pub:pw@h:1935/live/R-U?key=k1&x=2", "rtmp://***@h:1935/live/R-U?***"},
      {"rtmps://h/live/R-U?", "rtmps://h/live/R-U?***"},
      {"rtmp://h/live/a@b", "rtmp://h/live/a@b"},
      {"rtmp://h/live/s#key", "rtmp://h/live/s#***"},
      {"rtmp://u:p@h/live/s#k?x=1", "rtmp://***@h/live/s#***"},
      {"rtmps://user2pass@h:5er:pass#@hcr!t", "rtmps://***@h:5er:pass#***"},
      {"rtmp://h/live/s?key=k#frag", "rtmp://h/live/s?***"},
  };
  for (const Row& row : urls) EXPECT_EQ(maskRtmpUrl(row.input), row.shown) << row.input;

  // The ids stay readable; any other query value may come from a configured
  // dispatch address and carry a key.
  const Row requests[] = {
      {kRequest, kRequest},
      {"http://h/rtmp/dispatch", "http://h/rtmp/dispatch"},
      {"https://op:pw@h:8443/d?roomId=R&userId=U", "https://***@h:8443/d?roomId=R&userId=U"},
      {"http://h/d?key=k1&roomId=R&userId=U", "http://h/d?key=***&roomId=R&userId=U"},
      {"http://h/d?k1&roomId=R&userId=U#sig", "http://h/d?***&roomId=R&userId=U#***"},
      {"http://h/d#sig?roomId=R", "http://h/d#***"},
      {"http://h/d?roomIdX=s&userId=U&sign=a%3Db", "http://h/d?roomIdX=***&userId=U&sign=***"},
  };
  // Unlike the stream URL, a request keeps its parameter names and gets a mark for the fragment
  // after the query. A part without an equals sign is hidden whole, since it may be a key itself,
  // and names must match in full: roomIdX is not roomId.
  for (const Row& row : requests) EXPECT_EQ(maskDispatchRequestUrl(row.input), row.shown) << row.input;

  // A body that parses keeps its numbers and member names. A URL string is masked in part, and
  // another string such as the token is replaced whole.
  const Row bodies[] = {
      {R"({"rtmpUrl":"rtmp://pub:pw@h/live/s?key=k1","ttl":3})", R"({"rtmpUrl":"rtmp://***@h/live/s?***","ttl":3})"},
      {R"({"rtmpUrl":5,"token":"t1"})", R"({"rtmpUrl":5,"token":"***"})"},
  };
  for (const Row& row : bodies) EXPECT_EQ(maskDispatchBody(row.input), row.shown) << row.input;
  // For text without a URL just the absence of the token is fixed; the wording shown in its place
  // is left open.
  EXPECT_EQ(maskDispatchBody("Bearer abc.def not json").find("abc.def"), std::string::npos);
}

// A configured dispatch address with a key in its user information or query:
// the failure lines name the server without it.
TEST(RtmpDispatchReplyTest, FailureLinesHideTheKeysOfTheRequestUrl) {
  MediaLogCapture log;
  const std::string request = "http://op:pw1@h/d?key=k1&roomId=R&userId=U#s1";
  EXPECT_EQ(checkDispatchReply("not json", request), "");
  EXPECT_EQ(MediaLogCapture::matching(std::string(kNotJsonLine) + "http://***@h/d?key=***&roomId=R&userId=U#***").size(),
            1u);
  // Searches all captured lines, not just the failure line matched above, so a second line that
  // leaked the password, key or fragment would fail here.
  for (const char* secret : {"pw1", "k1", "s1"}) EXPECT_TRUE(MediaLogCapture::matching(secret).empty()) << secret;
}

// Wherever a URL sits in the reply and whatever shape the reply has, its
// user information and query never reach the log; host and path stay.
TEST(RtmpDispatchReplyTest, LoggedBodyHidesEveryUrlsUserInformationAndQuery) {
  struct Row {
    const char* name;
    std::string body;
    // Looked for as a part of the result, because the text around the URL may be kept, rewritten
    // or hidden.
    const char* shown;  // must appear
  };
  // A reply that parses is written out again, so its escaped slashes come out plain; one that does
  // not is masked as raw text and keeps them. In raw text an escaped at sign or question mark must
  // hide the secret as well as the plain character would. The truncated row has no closing quote
  // to end the query.
  const Row rows[] = {
      {"plain text", "rtmp://pub:pw-s@h:1935/live/R-U?key=k-s", "rtmp://***@h:1935/live/R-U?***"},
      {"text around it", "error: see rtmps://pub:pw-s@h/live/R-U?key=k-s now", "rtmps://***@h/live/R-U?*** now"},
      {"truncated JSON", R"({"code":500,"rtmpUrl":"rtmp://pub:pw-s@h/live/R-U?key=k-s)", "rtmp://***@h/live/R-U?***"},
      {"nested member", R"({"code":500,"data":{"rtmpUrl":"rtmp://pub:pw-s@h/live/R-U?key=k-s"}})",
       R"("rtmpUrl":"rtmp://***@h/live/R-U?***")"},
      {"in an array", R"({"urls":["rtmp://h/live/R-U?key=k-s","rtmp://pub:pw-s@h/live/b"]})",
       R"(["rtmp://h/live/R-U?***","rtmp://***@h/live/b"])"},
      {"JSON text in a string", R"({"msg":"{\"rtmpUrl\":\"rtmp://pub:pw-s@h/live/R-U?key=k-s\"}"})",
       "rtmp://***@h/live/R-U?***"},
      {"escaped slashes, not JSON", R"(rtmpUrl: "rtmp:\/\/pub:pw-s@h\/live\/R-U?key=k-s")",
       R"(rtmp:\/\/***@h\/live\/R-U?***")"},
      {"escaped slashes in JSON", R"({"rtmpUrl":"rtmp:\/\/pub:pw-s@h\/live\/R-U?key=k-s"})", "rtmp://***@h/live/R-U?***"},
      {"escaped at sign, not JSON", R"(["rtmp://pub:pw-s\u0040h/live/R-U\u003fkey=k-s")", "rtmp://***/live/R-U***"},
      {"upper-case scheme", "RTMP://pub:pw-s@h/live/R-U?key=k-s", "RTMP://***@h/live/R-U?***"},
      {"key as a path parameter", "rtmp://h/live/R-U;key=k-s", "rtmp://h/live/R-U***"},
      {"too deep for the parser", std::string(100, '[') + "\"rtmp://pub:pw-s@h/live/R-U?key=k-s\"",
       "rtmp://***@h/live/R-U?***"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string logged = maskDispatchBody(row.body);
    // The two secrets differ and neither contains the other, so a failure tells which part leaked:
    // pw-s the user information, k-s the query or path parameter.
    EXPECT_EQ(logged.find("pw-s"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("k-s"), std::string::npos) << logged;
    EXPECT_NE(logged.find(row.shown), std::string::npos) << logged;
  }
}

// Replies nested far deeper or much larger than any real one: refused with
// a failure line, never parsed recursively, and a large one is not shown.
TEST(RtmpDispatchReplyTest, DeepOrLargeRepliesAreRefusedWithoutACrash) {
  // Gives 60,000 bytes of brackets, refused for depth, against 600,000 in the deeper string,
  // refused for size. A new size bound has to stay between the two for the rows below to hold.
  constexpr size_t kDeep = 30000;  // still inside the size bound
  const std::string deepArray = std::string(kDeep, '[') + std::string(kDeep, ']');
  const std::string deeper = std::string(10 * kDeep, '[') + std::string(10 * kDeep, ']');
  const std::string deepMember = R"({"rtmpUrl":"rtmp://h/live/s","x":)" + deepArray + "}";
  // The padding alone reaches the bound and the text around it goes past it. The URL is a good
  // one, so size is the sole ground for refusal.
  const std::string large =
      R"({"rtmpUrl":"rtmp://h/live/s","pad":")" + std::string(kMaxReplyBytes, 'a') + R"("})";
  struct Row {
    const char* name;
    // Refers to the strings above, which outlive the table, and so spares a copy of each large
    // body.
    const std::string& body;
    std::string line;
  };
  const Row rows[] = {
      {"deep array", deepArray, kNotJsonLine},
      {"deep member beside the URL", deepMember, kNotJsonLine},
      {"larger than a reply", large,
       "<RTMPLOG>Get  RTMP dispatch address failed! reply of " + std::to_string(large.size()) +
           " bytes is too large! server is " + kRequest},
      {"deeper and larger", deeper, "reply of " + std::to_string(deeper.size()) + " bytes is too large!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    EXPECT_EQ(checkDispatchReply(row.body, kRequest), "");
    EXPECT_EQ(MediaLogCapture::matching(row.line).size(), 1u);
    const std::string logged = maskDispatchBody(row.body);
    // Masking may add a few bytes but must not multiply a hostile reply in the log.
    EXPECT_LE(logged.size(), row.body.size() + 16);
  }
  EXPECT_EQ(maskDispatchBody(large), "(" + std::to_string(large.size()) + " bytes, not shown)");
  // A deep reply within the bound is still taken.
  const std::string nested = std::string(kMaxReplyDepth - 1, '[') + std::string(kMaxReplyDepth - 1, ']');
  // The object around the arrays is one level itself, so kMaxReplyDepth - 1 arrays reach the bound
  // exactly; one more would go past it.
  const std::string within = R"({"rtmpUrl":"rtmp://h/live/s","x":)" + nested + "}";
  EXPECT_EQ(checkDispatchReply(within, kRequest), "rtmp://h/live/s");
}

}  // namespace
}  // namespace mervo::rtmp
