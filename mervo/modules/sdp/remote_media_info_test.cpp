/*
 * Feeds hand-written SDP answers through the parser and checks what GetRemoteMediaInfo takes from
 * them. A fake network stands in for socket checks and name lookup, so the tables give the same
 * result on any machine; the last test alone uses the system probe. One test covers a complete
 * audio answer, and the tables cover odd or missing lines, the place of the fingerprint, the
 * choice of address and SelectCandidate. The texts are built by joining the session lines, a media
 * section and candidate lines, so every part has to end in CR LF.
 */
#include "mervo/modules/sdp/remote_media_info.h"

#include "mervo/modules/sdp/sdp_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mervo::sdp {
namespace {

using testing::crlf;

// Holds no fingerprint and no media, so a test can append session-level lines or a media section
// directly.
const std::string kSession = crlf({"v=0", "o=- 1 2 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0"});

// The probe's functions hold a pointer to this object. It has to outlive the probes it hands out,
// and they see flags and names that are changed later.
struct FakeNetwork {
  bool ipv4 = true;
  bool ipv6 = true;
  // Host name to its IPv4 list, then its IPv6 list, in the order the lookup should report them.
  std::map<std::string, std::pair<std::vector<std::string>, std::vector<std::string>>> names;

  NetworkProbe probe() const {
    // Filled by position, so the order follows the fields of NetworkProbe: IPv4 check, IPv6 check,
    // name lookup.
    return {[this] { return ipv4; }, [this] { return ipv6; },
            [this](const std::string& name, std::vector<std::string>* v4, std::vector<std::string>* v6) {
              const auto it = names.find(name);
              // An unknown name leaves both lists as they were, which the reader takes as
              // unresolvable.
              if (it == names.end()) return;
              // Appends without clearing, as the probe's contract says.
              v4->insert(v4->end(), it->second.first.begin(), it->second.first.end());
              v6->insert(v6->end(), it->second.second.begin(), it->second.second.end());
            }};
  }
};

// Puts the address and the port at the positions the reader expects and ends the line itself, so
// candidates can be joined without crlf.
std::string candidate(const char* transport, const char* address, const char* port) {
  return std::string("a=candidate:1 1 ") + transport + " 2130706431 " + address + " " + port + " typ host\r\n";
}

// Uses EXPECT because ASSERT needs a function that returns nothing. After a failed parse the
// caller goes on with the description as it is, and the text is in the failure message.
std::unique_ptr<SessionDescription> parse(const std::string& text) {
  auto description = std::make_unique<SessionDescription>(SessionDescription::kTypeAnswer);
  EXPECT_TRUE(description->Deserialize(std::string_view(text)).ok()) << text;
  return description;
}

// Built from kSession, which has to stay above it: globals in one source file are initialised in
// order of definition.
const std::string kAudioAnswer =
    kSession + crlf({"m=audio 9 UDP/TLS/RTP/SAVPF 111 112", "c=IN IP4 192.0.2.9", "a=mid:0", "a=recvonly",
                     "a=rtcp-mux", "a=ice-ufrag:srvUfrag", "a=ice-pwd:srvPassword", "a=ice-options:trickle",
                     "a=fingerprint:sha-256 01:02:03", "a=setup:passive", "a=rtpmap:111 opus/48000/2",
                     "a=rtpmap:112 rtx/48000", "a=fmtp:112 apt=111", "a=extmap:1/sendonly urn:x:level",
                     "a=extmap:2 urn:x:seq ext-attr", "a=ssrc-group:FID 5001 5002",
                     "a=ssrc:5001 cname:serverName", "a=ssrc:5001 msid:a b", "a=ssrc:5002 cname:serverName",
                     "a=mervo-alpha: bgra"}) +
    candidate("udp", "192.0.2.9", "30001") + candidate("udp", "2001:db8::9", "30002");

// Runs one answer through all the audio readers, with extra lines such as ice-options, setup and a
// second cname that must not disturb the result.
TEST(RemoteMediaInfoTest, AudioAnswerFillsAudioFields) {
  FakeNetwork network;
  const auto info = GetRemoteMediaInfo(*parse(kAudioAnswer), true, network.probe());
  EXPECT_EQ(info.iceUfrag, "srvUfrag");
  EXPECT_EQ(info.icePwd, "srvPassword");
  EXPECT_EQ(info.fingerprintAlgorithm, "sha-256");
  EXPECT_EQ(info.fingerprintValue, "01:02:03");
  EXPECT_EQ(info.remoteAddress, "192.0.2.9");
  EXPECT_EQ(info.remotePort, "30001");
  EXPECT_EQ(info.audioSsrc, "5001");
  EXPECT_EQ(info.audioRtxSsrc, "5002");
  EXPECT_EQ(info.cname, "serverName");
  // The last field is empty because the reader does not fill in format parameters.
  EXPECT_EQ(info.audioCodec, (CodecInfo{"111", "opus", "2", "48000", ""}));
  // The rtpmap of 112 names no channels; the 2 is copied from the opus codec.
  EXPECT_EQ(info.audioRtx, (RtxInfo{"112", "2", "48000", "111"}));
  // The direction after the id and the text after the URI are both gone.
  EXPECT_EQ(info.audioHeaderExtensions, (HeaderExtensions{{"1", "urn:x:level"}, {"2", "urn:x:seq"}}));
  // The answer does carry the alpha attribute, but it is read for video sections alone.
  EXPECT_FALSE(info.alpha);
  EXPECT_TRUE(info.videoSsrc.empty());
  EXPECT_EQ(info.videoCodec, CodecInfo{});
  EXPECT_TRUE(info.videoHeaderExtensions.empty());
}

// Each row is a complete answer with its own check, which looks at the fields the row is about.
// The network has both families and no known names.
TEST(RemoteMediaInfoTest, AnswerTable) {
  struct Case {
    const char* name;
    std::string text;
    std::function<void(const RemoteMediaInfo&)> check;
  };
  const Case cases[] = {
      {"video answer with alpha",
       kSession + crlf({"m=video 9 UDP/TLS/RTP/SAVPF 96 97", "a=rtpmap:96 H264/90000", "a=mervo-alpha: bgra;argb",
                        "a=ssrc:77 cname:v", "a=extmap:5 urn:x:alpha"}),
       [](const RemoteMediaInfo& i) {
         EXPECT_TRUE(i.alpha);
         // The rtpmap says 90000, yet clock rate and channels stay empty, because they are stored
         // for audio only.
         EXPECT_EQ(i.videoCodec, (CodecInfo{"96", "H264", "", "", ""}));
         // Type 97 has no rtpmap or fmtp line here; its place behind 96 is enough.
         EXPECT_EQ(i.videoRtx, (RtxInfo{"97", "", "", "96"}));
         EXPECT_EQ(i.videoSsrc, "77");
         EXPECT_EQ(i.cname, "v");
         EXPECT_EQ(i.videoHeaderExtensions, (HeaderExtensions{{"5", "urn:x:alpha"}}));
         EXPECT_TRUE(i.audioSsrc.empty());
       }},
      {"the video codec's feedback, its own and the wildcard's, not another payload type's",
       kSession + crlf({"m=video 9 UDP/TLS/RTP/SAVPF 96 97", "a=rtpmap:96 H264/90000", "a=rtcp-fb:96 ccm fir",
                        "a=rtcp-fb:96 nack", "a=rtcp-fb:97 goog-remb", "a=rtcp-fb:96  nack pli ",
                        "a=rtcp-fb:* transport-cc", "a=rtcp-fb:96"}),
       [](const RemoteMediaInfo& i) {
         // Answer order is kept, wildcard included. The doubled and trailing spaces around "nack
         // pli" are trimmed, the entry for 97 is left out, and the line with a bare 96 adds
         // nothing.
         EXPECT_EQ(i.videoRtcpFeedback, (std::vector<std::string>{"ccm fir", "nack", "nack pli", "transport-cc"}));
       }},
      {"no codec, no feedback",
       kSession + crlf({"m=video 9 UDP/TLS/RTP/SAVPF 96", "a=rtcp-fb:* nack pli"}),
       [](const RemoteMediaInfo& i) { EXPECT_TRUE(i.videoRtcpFeedback.empty()); }},
      {"rtpmap without channels gives one channel",
       kSession + crlf({"m=audio 9 X 0 101", "a=rtpmap:0 PCMU/8000"}),
       [](const RemoteMediaInfo& i) {
         // Also shows that "0" is an ordinary payload type; only an empty text means that there is
         // none.
         EXPECT_EQ(i.audioCodec, (CodecInfo{"0", "PCMU", "1", "8000", ""}));
         EXPECT_EQ(i.audioRtx, (RtxInfo{"101", "1", "8000", "0"}));
       }},
      {"no rtpmap for the first payload leaves the codec empty",
       kSession + crlf({"m=audio 9 X 111 112", "a=rtpmap:112 rtx/48000/2"}),
       [](const RemoteMediaInfo& i) {
         // The rtpmap present belongs to 112, so it does not stand in for the first type. The rtx
         // entry keeps its two payload types and copies empty values from the empty codec.
         EXPECT_EQ(i.audioCodec, CodecInfo{});
         EXPECT_EQ(i.audioRtx, (RtxInfo{"112", "", "", "111"}));
       }},
      {"media line without payload types",
       kSession + crlf({"m=audio 9 X", "a=rtpmap:111 opus/48000/2"}),
       [](const RemoteMediaInfo& i) {
         // "audio 9 X" has three pieces, so reading stops before either record is touched, despite
         // the rtpmap line.
         EXPECT_EQ(i.audioCodec, CodecInfo{});
         EXPECT_EQ(i.audioRtx, RtxInfo{});
       }},
      {"fingerprint without space leaves the value empty", kSession + crlf({"m=audio 9 X 0", "a=fingerprint:sha-1"}),
       [](const RemoteMediaInfo& i) {
         EXPECT_EQ(i.fingerprintAlgorithm, "sha-1");
         EXPECT_EQ(i.fingerprintValue, "");
       }},
      {"ssrc line without cname", kSession + crlf({"m=audio 9 X 0", "a=ssrc:42"}),
       [](const RemoteMediaInfo& i) {
         EXPECT_EQ(i.audioSsrc, "42");
         EXPECT_EQ(i.cname, "");
       }},
      {"ssrc group without F, I or D is ignored",
       kSession + crlf({"m=audio 9 X 0", "a=ssrc-group:LS 1 2"}),
       [](const RemoteMediaInfo& i) {
         EXPECT_EQ(i.audioSsrc, "");
         EXPECT_EQ(i.audioRtxSsrc, "");
       }},
      {"any of F, I or D is enough (SIM)",
       kSession + crlf({"m=audio 9 X 0", "a=ssrc-group:SIM 1 2"}),
       [](const RemoteMediaInfo& i) {
         EXPECT_EQ(i.audioSsrc, "1");
         EXPECT_EQ(i.audioRtxSsrc, "2");
       }},
      {"first ssrc line overrides the group",
       kSession + crlf({"m=audio 9 X 0", "a=ssrc-group:FID 1 2", "a=ssrc:9 msid:x cname:late"}),
       [](const RemoteMediaInfo& i) {
         // The id comes from the ssrc line, the retransmission id from the group, and the cname is
         // found behind another attribute.
         EXPECT_EQ(i.audioSsrc, "9");
         EXPECT_EQ(i.audioRtxSsrc, "2");
         EXPECT_EQ(i.cname, "late");
       }},
      {"kind 0 fills only address, ICE and fingerprint",
       kSession + crlf({"m=application 9 X 5000", "a=ice-ufrag:u", "a=ssrc:1 cname:c", "a=rtpmap:5000 x/1"}) +
           candidate("udp", "192.0.2.1", "1"),
       [](const RemoteMediaInfo& i) {
         // The application section has ssrc and rtpmap lines too; they are left unread because its
         // kind is neither audio nor video.
         EXPECT_EQ(i.iceUfrag, "u");
         EXPECT_EQ(i.remoteAddress, "192.0.2.1");
         EXPECT_EQ(i.cname, "");
         EXPECT_EQ(i.audioCodec, CodecInfo{});
       }},
      {"only the first media section is read",
       kSession + crlf({"m=video 9 X 96", "a=ssrc:7 cname:v", "m=audio 9 X 111", "a=ssrc:8 cname:a",
                        "a=rtpmap:111 opus/48000/2"}),
       [](const RemoteMediaInfo& i) {
         // The audio section behind the video one is complete, so a reader that went on to it
         // would fill the audio fields.
         EXPECT_EQ(i.videoSsrc, "7");
         EXPECT_EQ(i.audioSsrc, "");
         EXPECT_EQ(i.audioCodec, CodecInfo{});
       }},
      {"no media at all", kSession,
       [](const RemoteMediaInfo& i) {
         // Asking for section 0 of a description without media must work and give empty texts.
         EXPECT_EQ(i.iceUfrag, "");
         EXPECT_EQ(i.remoteAddress, "");
       }},
  };
  FakeNetwork network;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(GetRemoteMediaInfo(*parse(c.text), true, network.probe()));
  }
}

// Where the DTLS fingerprint stands: the media section's own wins, the
// session level serves every section that has none (as some servers write it).
TEST(RemoteMediaInfoTest, FingerprintPlacementTable) {
  // The session lines are placed before the media line and the media lines after it; that position
  // alone decides which level a fingerprint belongs to.
  struct Case {
    const char* name;
    std::string sessionLines;
    std::string mediaLines;
    const char* algorithm;
    const char* value;
  };
  const Case cases[] = {
      {"media level only", "", "a=fingerprint:sha-256 AA:BB\r\n", "sha-256", "AA:BB"},
      {"session level only", "a=fingerprint:sha-256 CC:DD\r\n", "", "sha-256", "CC:DD"},
      {"media level wins over session level", "a=fingerprint:sha-1 CC:DD\r\n", "a=fingerprint:sha-256 AA:BB\r\n",
       "sha-256", "AA:BB"},
      {"first session-level one is taken", "a=fingerprint:sha-512 EE\r\na=fingerprint:sha-1 FF\r\n", "",
       "sha-512", "EE"},
      {"session level without space leaves the value empty", "a=fingerprint:sha-256\r\n", "", "sha-256", ""},
      {"neither level", "", "", "", ""},
  };
  FakeNetwork network;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto info = GetRemoteMediaInfo(
        *parse(kSession + c.sessionLines + crlf({"m=audio 9 UDP/TLS/RTP/SAVPF 111", "a=rtpmap:111 opus/48000/2"}) +
               c.mediaLines),
        true, network.probe());
    EXPECT_EQ(info.fingerprintAlgorithm, c.algorithm);
    EXPECT_EQ(info.fingerprintValue, c.value);
    // Holds in all rows, showing that an added session-level line does not upset the reading of
    // the media section.
    EXPECT_EQ(info.audioCodec.name, "opus");
  }
}

TEST(RemoteMediaInfoTest, AddressSelectionTable) {
  // IPv4 stands first here, so the row that prefers IPv6 proves that the family counts and not the
  // order.
  const std::string both = candidate("udp", "192.0.2.1", "1001") + candidate("udp", "2001:db8::1", "1002");
  // Two IPv6 candidates, so the fallback also shows that the first one is taken.
  const std::string v6only = candidate("udp", "2001:db8::1", "1002") + candidate("udp", "2001:db8::2", "1003");
  // The name comes before the literal and must win by order once it resolves. Its port 1004,
  // against 1001, tells which line was used.
  const std::string named = candidate("udp", "media.example", "1004") + candidate("udp", "192.0.2.1", "1001");
  struct Case {
    // Besides the preference, the rows set which socket families exist. Empty address and port
    // mean that no candidate may be taken.
    const char* name;
    std::string candidates;
    bool preferIpv4;
    bool ipv4;
    bool ipv6;
    const char* address;
    const char* port;
  };
  const Case cases[] = {
      {"prefer IPv4 takes the IPv4 candidate", both, true, true, true, "192.0.2.1", "1001"},
      {"prefer IPv6 takes the IPv6 candidate", both, false, true, true, "2001:db8::1", "1002"},
      {"IPv6 fallback after empty IPv4 pass", v6only, true, true, true, "2001:db8::1", "1002"},
      {"no IPv6 sockets, nothing taken", v6only, true, true, false, "", ""},
      {"no IPv4 sockets skips the IPv4 pass", both, true, false, true, "2001:db8::1", "1002"},
      {"host name stores its first IPv4 address", named, true, true, true, "198.51.100.7", "1004"},
      {"host name stores its first IPv6 address", named, false, true, true, "2001:db8::77", "1004"},
      {"unresolvable name is skipped", candidate("udp", "nowhere.example", "1") + both, true, true, true,
       "192.0.2.1", "1001"},
      {"candidate too short to carry an address", "a=candidate:1 1 udp 1\r\n", true, true, true, "", ""},
      {"address without port keeps the port empty", "a=candidate:1 1 udp 1 192.0.2.3\r\n", true, true, true,
       "192.0.2.3", ""},
      {"no candidate", "", true, true, true, "", ""},
  };
  FakeNetwork network;
  // Two IPv4 addresses, so a row can tell that the first is stored; nowhere.example is left out on
  // purpose.
  network.names["media.example"] = {{"198.51.100.7", "198.51.100.8"}, {"2001:db8::77"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both flags are set anew for each row, since the network object is shared between them.
    network.ipv4 = c.ipv4;
    network.ipv6 = c.ipv6;
    const auto info =
        GetRemoteMediaInfo(*parse(kSession + crlf({"m=audio 9 X 0"}) + c.candidates), c.preferIpv4, network.probe());
    EXPECT_EQ(info.remoteAddress, c.address);
    EXPECT_EQ(info.remotePort, c.port);
  }
}

// The addresses are IPv4 throughout, so the result depends on the transport and the two flags: the
// rows expect udp to go with the IPv4 check and lower-case tcp with the IPv6 check.
TEST(RemoteMediaInfoTest, SelectCandidateTable) {
  struct Case {
    const char* name;
    std::string candidates;
    bool ipv4;
    bool ipv6;
    bool expected;
  };
  const std::string udp = candidate("udp", "192.0.2.1", "1");
  const std::string tcp = candidate("tcp", "192.0.2.1", "2");
  const Case cases[] = {
      {"UDP with IPv4", udp, true, true, true},
      {"UDP with only IPv6", udp, false, true, false},
      {"TCP with only IPv6", udp + tcp, false, true, true},
      {"TCP only with IPv4 and no IPv6", tcp, true, false, false},
      {"upper-case TCP counts as UDP", candidate("TCP", "192.0.2.1", "3"), true, false, true},
      {"no candidate", "", true, true, false},
      {"nothing available", udp + tcp, false, false, false},
  };
  FakeNetwork network;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    network.ipv4 = c.ipv4;
    network.ipv6 = c.ipv6;
    // No section is passed, as SelectCandidate works on the description itself; the text has a
    // single media section.
    EXPECT_EQ(parse(kSession + crlf({"m=audio 9 X 0"}) + c.candidates)->SelectCandidate(network.probe()), c.expected);
  }
}

}  // namespace
}  // namespace mervo::sdp

namespace mervo::sdp {
namespace {

// The system probe resolves host names through the SDK's own synchronous
// lookup, so its lines and failure codes are the ones every other lookup has.
TEST(RemoteMediaInfoTest, SystemProbeResolvesLocalhost) {
  if (!SystemNetworkProbe().isIpv4Available()) GTEST_SKIP() << "no IPv4 sockets";
  const auto description = parse(kSession + crlf({"m=audio 9 X 0"}) + candidate("udp", "localhost", "4000"));
  // Has to exist before the lookup, or the resolver's line would be missed.
  testing::LogCapture capture;
  const auto info = GetRemoteMediaInfo(*description, true);
  EXPECT_EQ(info.remoteAddress, "127.0.0.1");
  EXPECT_EQ(info.remotePort, "4000");
  EXPECT_TRUE(description->SelectCandidate());
  // The address alone would not show which resolver was used; the log line does. The captured text
  // is printed on failure.
  EXPECT_NE(capture.text().find("DnsResolver::queryNameSync localhost"), std::string::npos) << capture.text();
}

}  // namespace
}  // namespace mervo::sdp
