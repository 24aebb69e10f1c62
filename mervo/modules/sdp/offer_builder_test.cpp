/*
 * Checks the text of built offers at two depths. The two byte-exact tests compare whole offers, so
 * a changed, missing or reordered line fails them. The variant table changes one aspect of a
 * common base offer at a time, looks at the lines with a given prefix, and then parses the text
 * and serialises it again. The tests start from the same audio and video fixtures, whose ids
 * differ between the kinds so that mixed-up parameters show in the output.
 */
#include "mervo/modules/sdp/offer_builder.h"

#include "mervo/common/foundation/base/string_util.h"
#include "mervo/modules/sdp/sdp_test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace mervo::sdp {
namespace {

using testing::crlf;

// Audio fixture with one codec, its retransmission stream and a host candidate of each IP family.
// It returns a fresh record, so a test may clear parts of it without touching the others.
MediaParams audioParams() {
  MediaParams p;
  p.ssrc = "1111";
  p.cname = "cn0";
  // The order is payload type, name, channels, clock rate, parameters. Channels precede the clock
  // rate here, while the rtpmap line has them the other way round: "opus/48000/2".
  p.codecs = {{"111", "opus", "2", "48000", "minptime=10;useinbandfec=1"}};
  p.rtxSsrc = "2222";
  // Payload type 112 repairs 111; channels and clock rate stand between the two.
  p.rtx = {{"112", "2", "48000", "111"}};
  p.iceUfrag = "uf1";
  p.icePwd = "pw1";
  p.fingerprintValue = "AA:BB";
  p.fingerprintAlgorithm = "sha-256";
  p.candidates = {{"192.0.2.1", "20001"}, {"2001:db8::1", "20002"}};
  p.headerExtensions = {{"1", "urn:ietf:params:rtp-hdrext:ssrc-audio-level"}};
  return p;
}

// Video fixture with two codecs, so that tests see the per-codec loops repeat and the rid lines
// join several payload types.
MediaParams videoParams() {
  MediaParams p;
  p.ssrc = "3333";
  p.cname = "cn0";
  // The second codec has no parameters, which covers the fmtp line that ends after the space.
  p.codecs = {{"96", "H264", "", "90000", "packetization-mode=1"}, {"97", "H265", "", "90000", ""}};
  p.rtxSsrc = "4444";
  // The second entry has no payload type, as for a codec without retransmission. It must leave no
  // trace in the media line, the rtpmap lines or the fmtp lines.
  p.rtx = {{"98", "", "", "96"}, {"", "", "", "97"}};
  p.iceUfrag = "uf2";
  p.icePwd = "pw2";
  p.fingerprintValue = "CC:DD";
  p.fingerprintAlgorithm = "sha-1";
  p.candidates = {{"192.0.2.2", "20003"}};
  p.headerExtensions = {{"3", "urn:x:a"}, {"4", "urn:x:b"}};
  return p;
}

std::string serialize(const OfferParams& params) {
  std::string out;
  CreateOfferDescription(params)->Serialize(&out);
  return out;
}

// Covers the full set of audio lines: both candidates, the FID group and the ssrc lines of both
// streams. A deliberate change in wording or order has to be made here as well.
TEST(OfferBuilderTest, AudioOnlyPublishingOfferIsByteExact) {
  OfferParams params;
  params.audio = true;
  params.direction = "sendonly";
  params.audioParams = audioParams();
  const auto description = CreateOfferDescription(params);
  EXPECT_EQ(description->type, SessionDescription::kTypeOffer);
  // The builder leaves kind at its default even though the media line says audio. Code that
  // branches on kind, such as GetRemoteMediaInfo, would therefore treat a freshly built section as
  // neither audio nor video.
  EXPECT_EQ(description->Media(0).kind, MediaSection::kKindNone);
  std::string out;
  description->Serialize(&out);
  EXPECT_EQ(out, crlf({"v=0",
                       "o=- 123456789 1 IN IP4 127.0.0.1",
                       "s=-",
                       "t=0 0",
                       "a=group:BUNDLE 0",
                       "a=msid-semantic:WMS MERVO",
                       "m=audio 9 UDP/TLS/RTP/SAVPF 111 112",
                       "c=IN IP4 0.0.0.0",
                       "a=mid:0",
                       "a=msid:MERVO Audio123456",
                       "a=sendonly",
                       "a=rtcp-mux",
                       "a=rtpmap:111 opus/48000/2",
                       "a=rtpmap:112 rtx/48000/2",
                       "a=fmtp:111 minptime=10;useinbandfec=1",
                       "a=fmtp:112 apt=111",
                       "a=rtcp-fb:111 transport-cc",
                       "a=ice-ufrag:uf1",
                       "a=ice-pwd:pw1",
                       "a=setup:actpass",
                       "a=fingerprint:sha-256 AA:BB",
                       "a=candidate:9879006675 1 udp 659136 192.0.2.1 20001 typ host generation 0",
                       "a=candidate:9879006675 1 udp 659136 2001:db8::1 20002 typ host generation 0",
                       "a=ssrc-group:FID 1111 2222",
                       "a=ssrc:1111 cname:cn0",
                       "a=ssrc:1111 msid:MERVO Audio123456",
                       "a=ssrc:1111 mslabel:MERVO",
                       "a=ssrc:1111 label:Audio123456",
                       "a=ssrc:2222 cname:cn0",
                       "a=ssrc:2222 msid:MERVO Audio123456",
                       "a=ssrc:2222 mslabel:MERVO",
                       "a=ssrc:2222 label:Audio123456",
                       "a=extmap:1 urn:ietf:params:rtp-hdrext:ssrc-audio-level"}));
}

// Covers both kinds in one offer, with simulcast and alpha on the video side. The audio part runs
// with its optional lists emptied.
TEST(OfferBuilderTest, AudioAndSimulcastAlphaVideoOfferIsByteExact) {
  OfferParams params;
  params.audio = true;
  params.video = true;
  params.direction = "sendonly";
  params.audioParams = audioParams();
  // Clears the stream id but keeps the rtx payload type: 112 stays in the media, rtpmap and fmtp
  // lines, while the group and the second set of ssrc lines disappear.
  params.audioParams.rtxSsrc.clear();
  params.audioParams.candidates.clear();
  params.audioParams.headerExtensions.clear();
  params.videoParams = videoParams();
  // The video fixture still has its ssrc values 3333 and 4444; the expected text lacks them
  // because the rid lines replace them.
  params.rids = {"h", "m", "l"};
  params.alpha = true;
  const std::string out = serialize(params);
  const std::string audio = crlf({"m=audio 9 UDP/TLS/RTP/SAVPF 111 112",
                                  "c=IN IP4 0.0.0.0",
                                  "a=mid:0",
                                  "a=msid:MERVO Audio123456",
                                  "a=sendonly",
                                  "a=rtcp-mux",
                                  "a=rtpmap:111 opus/48000/2",
                                  "a=rtpmap:112 rtx/48000/2",
                                  "a=fmtp:111 minptime=10;useinbandfec=1",
                                  "a=fmtp:112 apt=111",
                                  "a=rtcp-fb:111 transport-cc",
                                  "a=ice-ufrag:uf1",
                                  "a=ice-pwd:pw1",
                                  "a=setup:actpass",
                                  "a=fingerprint:sha-256 AA:BB",
                                  "a=ssrc:1111 cname:cn0",
                                  "a=ssrc:1111 msid:MERVO Audio123456",
                                  "a=ssrc:1111 mslabel:MERVO",
                                  "a=ssrc:1111 label:Audio123456"});
  // Payload type 98 follows both codecs although it belongs to 96, and feedback is grouped by
  // codec: three lines for 96, then three for 97.
  const std::string video = crlf({"m=video 9 UDP/TLS/RTP/SAVPF 96 97 98",
                                  "c=IN IP4 0.0.0.0",
                                  "a=mid:1",
                                  "a=msid:MERVO Video123456",
                                  "a=sendonly",
                                  "a=rtcp-mux",
                                  "a=mervo-alpha: bgra;argb",
                                  "a=rtpmap:96 H264/90000",
                                  "a=rtpmap:97 H265/90000",
                                  "a=rtpmap:98 rtx/90000",
                                  "a=fmtp:96 packetization-mode=1",
                                  "a=fmtp:97 ",
                                  "a=fmtp:98 apt=96",
                                  "a=rtcp-fb:96 transport-cc",
                                  "a=rtcp-fb:96 nack",
                                  "a=rtcp-fb:96 ccm fir",
                                  "a=rtcp-fb:97 transport-cc",
                                  "a=rtcp-fb:97 nack",
                                  "a=rtcp-fb:97 ccm fir",
                                  "a=ice-ufrag:uf2",
                                  "a=ice-pwd:pw2",
                                  "a=setup:actpass",
                                  "a=fingerprint:sha-1 CC:DD",
                                  "a=candidate:9879006675 1 udp 659136 192.0.2.2 20003 typ host generation 0",
                                  "a=rid:h send pt=96,97",
                                  "a=rid:m send pt=96,97",
                                  "a=rid:l send pt=96,97",
                                  "a=extmap:3 urn:x:a",
                                  "a=extmap:4 urn:x:b"});
  // Joining the parts also checks that audio comes before video with nothing between the sections.
  EXPECT_EQ(out, crlf({"v=0", "o=- 123456789 1 IN IP4 127.0.0.1", "s=-", "t=0 0", "a=group:BUNDLE 0 1",
                       "a=msid-semantic:WMS MERVO"}) +
                     audio + video);
}

// Lines of one serialised offer that start with prefix, CR LF stripped.
std::vector<std::string> linesStarting(const std::string& text, const std::string& prefix) {
  // The search is pinned to position 0, which makes it a starts-with test. A prefix can take in
  // several attributes: "a=ssrc" also finds "a=ssrc-group", and one table row relies on that to
  // show that the group is gone.
  std::vector<std::string> found;
  for (const auto& line : splitString(text, "\r\n"))
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  return found;
}

// An empty list of expected lines is a real check: it states that no line with the prefix may
// appear.
TEST(OfferBuilderTest, VariantTable) {
  // The edit is applied to the base offer, the prefix picks the lines to look at, and the
  // remaining lines of the offer are compared only by the round trip.
  struct Case {
    const char* name;
    std::function<void(OfferParams&)> edit;
    const char* prefix;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"video only takes mid 0", [](OfferParams& p) { p.audio = false; }, "a=mid:", {"a=mid:0"}},
      {"video only bundles 0", [](OfferParams& p) { p.audio = false; }, "a=group:", {"a=group:BUNDLE 0"}},
      {"both bundle 0 1", [](OfferParams&) {}, "a=group:", {"a=group:BUNDLE 0 1"}},
      {"recvonly direction", [](OfferParams& p) { p.direction = "recvonly"; }, "a=recvonly",
       {"a=recvonly", "a=recvonly"}},
      {"empty rtx ssrc: no group, four ssrc lines per kind",
       [](OfferParams& p) { p.audioParams.rtxSsrc.clear(); p.videoParams.rtxSsrc.clear(); }, "a=ssrc",
       {"a=ssrc:1111 cname:cn0", "a=ssrc:1111 msid:MERVO Audio123456", "a=ssrc:1111 mslabel:MERVO",
        "a=ssrc:1111 label:Audio123456", "a=ssrc:3333 cname:cn0", "a=ssrc:3333 msid:MERVO Video123456",
        "a=ssrc:3333 mslabel:MERVO", "a=ssrc:3333 label:Video123456"}},
      {"video without rids has its ssrc group", [](OfferParams&) {}, "a=ssrc-group",
       {"a=ssrc-group:FID 1111 2222", "a=ssrc-group:FID 3333 4444"}},
      {"rtx without payload type is left out", [](OfferParams& p) { p.audio = false; }, "m=",
       {"m=video 9 UDP/TLS/RTP/SAVPF 96 97 98"}},
      {"rids without codecs lose the equals sign",
       [](OfferParams& p) { p.rids = {"h"}; p.videoParams.codecs.clear(); }, "a=rid", {"a=rid:h send pt"}},
      {"no alpha attribute unless asked", [](OfferParams&) {}, "a=mervo-alpha", {}},
      {"no candidates, no extmaps",
       [](OfferParams& p) {
         // Iterates over pointers so that the clearing reaches the parameters of the case itself
         // and not copies.
         for (auto* m : {&p.audioParams, &p.videoParams}) { m->candidates.clear(); m->headerExtensions.clear(); }
       },
       "a=candidate", {}},
      {"no codecs: bare media line", [](OfferParams& p) { p.audioParams.codecs.clear(); p.audioParams.rtx.clear(); },
       "m=audio", {"m=audio 9 UDP/TLS/RTP/SAVPF"}},
      {"no media: session only", [](OfferParams& p) { p.audio = p.video = false; }, "m=", {}},
  };
  for (const auto& c : cases) {
    // Adds the row's name to failure messages, since all rows fail at the same source lines.
    SCOPED_TRACE(c.name);
    OfferParams params;
    // The base has both kinds switched on, so the single-kind rows switch one off. It is built
    // anew for each row, which keeps edits from leaking into the next.
    params.audio = params.video = true;
    params.direction = "sendonly";
    params.audioParams = audioParams();
    params.videoParams = videoParams();
    c.edit(params);
    const std::string text = serialize(params);
    EXPECT_EQ(linesStarting(text, c.prefix), c.lines);
    // Every offer reads back and serialises to the same bytes.
    SessionDescription reread(SessionDescription::kTypeAnswer);
    // The text does not say whether it is an offer or an answer, so rereading it as an answer has
    // to give the same bytes. A failed parse ends the whole test here, because comparing a
    // half-read description would mean nothing.
    ASSERT_TRUE(reread.Deserialize(std::string_view(text)).ok());
    std::string again;
    reread.Serialize(&again);
    EXPECT_EQ(again, text);
  }
}

}  // namespace
}  // namespace mervo::sdp
