/*
 * Runs whole descriptions through Deserialize and checks what is left in them: codes, section
 * kinds, lookup results and the text Serialize gives back. The inputs are mostly put together from
 * the shared session, audio and video blocks, with a broken or special line added where a case
 * needs one. The log test also relies on LogCapture to read what the parser wrote.
 */
#include "mervo/modules/sdp/session_description.h"

#include "mervo/modules/sdp/sdp_test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mervo::sdp {
namespace session_description_test {

using testing::crlf;

// The a= line at the end matters: fields run until the first a= line, so without it the session
// would take in the media block that follows.
const std::string kSession = crlf({"v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1"});
const std::string kAudio = crlf({"m=audio 9 UDP/TLS/RTP/SAVPF 111", "c=IN IP4 0.0.0.0", "a=rtpmap:111 opus/48000/2"});
const std::string kVideo = crlf({"m=video 9 UDP/TLS/RTP/SAVPF 96", "c=IN IP4 0.0.0.0", "a=rtcp-mux"});

TEST(SessionDescriptionTest, DeserializeTable) {
  struct Case {
    const char* name;
    std::string text;
    int32_t code;
    const char* message;
    std::vector<int> kinds;
  };
  const std::string longName(257, 'x');
  // kinds lists the sections that were complete before a failure. The unterminated video line
  // leaves {1}, since the audio section was already stored; a field after a=mid:0 leaves {}, since
  // the audio section itself failed and a failed section is not stored.
  const Case cases[] = {
      {"empty text fails as session", "", kSdpParseError, "sdp session section parse error", {}},
      {"session only, no media", kSession, 0, "", {}},
      {"audio then video", kSession + kAudio + kVideo, 0, "", {1, 2}},
      {"other media kind stays 0", kSession + crlf({"m=application 9 DTLS/SCTP 5000", "a=x"}), 0, "", {0}},
      {"short media value stays 0", kSession + crlf({"m=audi", "a=x"}), 0, "", {0}},
      {"lone LF fails session", "v=0\n", kSdpParseError, "sdp session section parse error", {}},
      {"CR without LF fails", "v=0\r", kSdpParseError, "sdp session section parse error", {}},
      {"final line without CR LF fails its media",
       kSession + kAudio + "m=video 9 UDP/TLS/RTP/SAVPF 96", kSdpParseError, "sdp media section parse error", {1}},
      {"field after attribute fails as attribute", kSession + kAudio + crlf({"a=mid:0", "c=IN IP4 0.0.0.0"}),
       kSdpParseError, "sdp media section parse error", {}},
      {"empty field value fails", crlf({"v="}), kSdpParseError, "sdp session section parse error", {}},
      {"non-letter type fails", crlf({"1=0"}), kSdpParseError, "sdp session section parse error", {}},
      {"attribute ending in colon fails", kSession + crlf({"m=audio 9 X 0", "a=mid:"}), kSdpParseError,
       "sdp media section parse error", {}},
      {"space inside attribute name fails", kSession + crlf({"m=audio 9 X 0", "a=a b"}), kSdpParseError,
       "sdp media section parse error", {}},
      {"name of 257 characters fails", kSession + crlf({"m=audio 9 X 0"}) + "a=" + longName + "\r\n",
       kSdpParseError, "sdp media section parse error", {}},
      {"NUL in value fails", kSession + std::string("m=audio 9\0 X\r\n", 14), kSdpParseError,
       "sdp media section parse error", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SessionDescription description(SessionDescription::kTypeAnswer);
    const Status status = description.Deserialize(std::string_view(c.text));
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    std::vector<int> kinds;
    for (const auto& section : description.media) kinds.push_back(section->kind);
    EXPECT_EQ(kinds, c.kinds);
    // Deserialize creates the session before it parses, so it is there even for the failing cases.
    ASSERT_NE(description.session, nullptr);
  }
}

TEST(SessionDescriptionTest, ValueLimitIs256Characters) {
  // Only the value counts towards the limit, not the type, name or CR LF: the field line for 256
  // is 260 characters long and still accepted.
  for (size_t length : {size_t{255}, size_t{256}, size_t{257}}) {
    SCOPED_TRACE(length);
    // A lone v= line is enough for a session, so the length alone decides the result.
    const std::string fieldText = "v=" + std::string(length, 'x') + "\r\n";
    const std::string attributeText = kSession + "a=fp:" + std::string(length, 'x') + "\r\n";
    SessionDescription asField(SessionDescription::kTypeAnswer);
    SessionDescription asAttribute(SessionDescription::kTypeAnswer);
    EXPECT_EQ(asField.Deserialize(std::string_view(fieldText)).ok(), length <= 256);
    EXPECT_EQ(asAttribute.Deserialize(std::string_view(attributeText)).ok(), length <= 256);
  }
}

TEST(SessionDescriptionTest, SerializeGivesBackTheAcceptedBytes) {
  // The extra lines hold what a rewrite could lose: a space after the colon, a name with no value
  // and a second colon in a value.
  const std::string text = kSession + crlf({"a=msid-semantic: WMS MERVO"}) + kAudio +
                           crlf({"a=rtcp-mux", "a=fingerprint:sha-256 AB:CD:EF", "a=x:y:z"}) + kVideo;
  SessionDescription description(SessionDescription::kTypeAnswer);
  ASSERT_TRUE(description.Deserialize(std::string_view(text)).ok());
  std::string out;
  description.Serialize(&out);
  EXPECT_EQ(out, text);

  const auto& session = *description.session;
  EXPECT_EQ(session.attributes.back()->name, "msid-semantic");
  EXPECT_EQ(session.attributes.back()->value, " WMS MERVO");
  const MediaSection& audio = description.Media(0);
  EXPECT_EQ(audio.GetAttributeByName("rtcp-mux")->value, "");
  EXPECT_EQ(audio.GetAttributeByName("fingerprint")->value, "sha-256 AB:CD:EF");
  // The name ends at the first colon, and the rest, colons included, is the value.
  EXPECT_EQ(audio.GetAttributeByName("x")->value, "y:z");
}

// Without session attributes the session takes the first media block.
TEST(SessionDescriptionTest, SessionWithoutAttributesAbsorbsFirstMediaBlock) {
  // With no a= line after t=, the field loop runs on through the audio block's m= and c= lines and
  // stops at its rtpmap line. That becomes the session's attribute, and the next m= line starts
  // the only media section, the video one.
  const std::string text = crlf({"v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0"}) + kAudio + kVideo;
  SessionDescription description(SessionDescription::kTypeAnswer);
  ASSERT_TRUE(description.Deserialize(std::string_view(text)).ok());
  std::vector<std::string> types;
  for (const auto& field : description.session->fields) types.push_back(field->type);
  EXPECT_EQ(types, (std::vector<std::string>{"v", "o", "s", "t", "m", "c"}));
  ASSERT_EQ(description.session->attributes.size(), 1u);
  EXPECT_EQ(description.session->attributes[0]->name, "rtpmap");
  ASSERT_EQ(description.media.size(), 1u);
  EXPECT_EQ(description.Media(0).kind, MediaSection::kKindVideo);
}

TEST(SessionDescriptionTest, LookupsReturnEmptyValues) {
  // The m= line lists both 111 and 11, but only 111 has an rtpmap line. Since 11 is a prefix of
  // 111, a lookup that matched prefixes would find one for it.
  const std::string text = kSession + crlf({"m=audio 9 X 111 11", "a=rtpmap:111 opus/48000/2", "a=rtpmap:112 rtx/1",
                                            "a=candidate:1 1 udp 1 h 1 typ host", "a=candidate:2 1 tcp 1 h 2 typ host"});
  SessionDescription description(SessionDescription::kTypeAnswer);
  ASSERT_TRUE(description.Deserialize(std::string_view(text)).ok());
  const MediaSection& audio = description.Media(0);
  ASSERT_TRUE(audio.GetRtpmap("111"));
  EXPECT_EQ(audio.GetRtpmap("111")->value, "111 opus/48000/2");
  EXPECT_FALSE(audio.GetRtpmap("11"));
  // Names are compared whole and by case.
  EXPECT_FALSE(audio.GetAttributeByName("RTPMAP"));
  EXPECT_FALSE(audio.GetAttributeByName("rtp"));
  EXPECT_EQ(audio.GetAttributesByName("candidate").size(), 2u);
  EXPECT_EQ(audio.GetField("m")->value, "audio 9 X 111 11");
  EXPECT_FALSE(audio.GetField("b"));

  const MediaSection& missing = description.Media(1);
  // One empty section serves every description, so the address still holds after the temporary is
  // gone.
  EXPECT_EQ(&missing, &SessionDescription(SessionDescription::kTypeAnswer).Media(0));
  EXPECT_EQ(missing.kind, MediaSection::kKindNone);
  EXPECT_FALSE(missing.GetAttributeByName("rtpmap"));
  EXPECT_FALSE(missing.GetField("m"));
  EXPECT_FALSE(missing.GetRtpmap("111"));
  EXPECT_TRUE(missing.GetAttributesByName("candidate").empty());
}

// Lines obtained from a lookup outlive the description.
TEST(SessionDescriptionTest, LookedUpLinesOutliveTheDescription) {
  std::shared_ptr<Attribute> kept;
  {
    std::string text = kSession + kAudio;
    SessionDescription description(SessionDescription::kTypeAnswer);
    ASSERT_TRUE(description.Deserialize(std::string_view(text)).ok());
    kept = description.Media(0).GetRtpmap("111");
    // Same size, so the old characters are overwritten in place: a value that still pointed into
    // text would read as # signs.
    text.assign(text.size(), '#');
  }
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->value, "111 opus/48000/2");
}

TEST(SessionDescriptionTest, SecretsNeverReachTheLog) {
  const char* kPassword = "Sup3rSecretPwd";
  const char* kFingerprint = "12:34:56:78:9A";
  // These must spell the two constants above, or the searches below would pass without testing
  // anything.
  const std::string secrets = crlf({"a=ice-pwd:Sup3rSecretPwd", "a=fingerprint:sha-256 12:34:56:78:9A"});
  const std::string texts[] = {
      kSession + kAudio + secrets,                        // parsed and logged at info level
      kSession + kAudio + secrets + "a=broken value\r\n",  // attribute error logs the rest
      "v=0\n" + secrets,                                  // field error logs the rest
      kSession + kAudio + "a=ice-pwd:Sup3rSecretPwd\n",   // malformed ending
  };
  for (const auto& text : texts) {
    // Made anew for each text, before parsing, as its constructor clears the collected lines and
    // sets the debug level.
    testing::LogCapture capture;
    SessionDescription description(SessionDescription::kTypeAnswer);
    (void)description.Deserialize(std::string_view(text));
    const std::string logged = capture.text();
    EXPECT_EQ(logged.find(kPassword), std::string::npos) << logged;
    EXPECT_EQ(logged.find(kFingerprint), std::string::npos) << logged;
    // A run that logged nothing would pass the two checks above; the name, which masking keeps,
    // shows that the line was written.
    EXPECT_NE(logged.find("ice-pwd:"), std::string::npos) << logged;
  }
}

}  // namespace session_description_test
}  // namespace mervo::sdp
