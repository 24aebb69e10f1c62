/*
 * Runs each row of one URI table through the type lookup and both support queries, so the three
 * answers for a URI are checked together. A separate test feeds the RtpExtension constants through
 * the same functions, which ties them to the types the literal rows expect.
 */
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"

#include <gtest/gtest.h>

#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {
namespace {

// One URI with the three answers expected for it; kRtpExtensionNone stands both for an unknown URI
// and for a supported one without a type.
struct UriCase {
  const char* name;
  const char* uri;
  RTPExtensionType type;
  bool audio;
  bool video;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the struct's bytes.
void PrintTo(const UriCase& c, std::ostream* os) { *os << c.name; }

// The URIs are spelled out here instead of taken from RtpExtension, so an accidental change to a
// constant fails a row. The refused rows are mostly near misses of valid URIs, in capitals, with a
// trailing blank or cut short, which a case-folding, trimming or prefix match would accept.
const UriCase kUriCases[] = {
    {"TOffset", "urn:ietf:params:rtp-hdrext:toffset", kRtpExtensionTransmissionTimeOffset, false, true},
    {"AbsSendTime", "http://www.webrtc.org/experiments/rtp-hdrext/abs-send-time", kRtpExtensionAbsoluteSendTime,
     true, true},
    {"VideoOrientation", "urn:3gpp:video-orientation", kRtpExtensionVideoRotation, false, true},
    {"AudioLevel", "urn:ietf:params:rtp-hdrext:ssrc-audio-level", kRtpExtensionAudioLevel, true, false},
    {"AudioRetransmissionHasNoType", "urn:ietf:params:rtp-hdrext:audio-retransmission-red", kRtpExtensionNone, true,
     false},
    {"TransportWide", "http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01",
     kRtpExtensionTransportSequenceNumber, true, true},
    {"Rid", "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id", kRtpExtensionRtpStreamId, false, true},
    {"RepairedRidIs7", "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id", kRtpExtensionRepairedRtpStreamId,
     false, true},
    {"AlphaIs8", "urn:quorvel-mervo:params:rtp-hdrext:sdes:support-alpha-channel-id", kRtpExtensionAlphaChannelId,
     false, true},
    {"OrientationInCapitalsUnknown", "URN:3GPP:VIDEO-ORIENTATION", kRtpExtensionNone, false, false},
    {"AudioLevelInCapitalsRefused", "URN:IETF:PARAMS:RTP-HDREXT:SSRC-AUDIO-LEVEL", kRtpExtensionNone, false, false},
    {"TrailingBlankRefused", "urn:3gpp:video-orientation ", kRtpExtensionNone, false, false},
    {"RetransmissionWithTrailingBlankRefused", "urn:ietf:params:rtp-hdrext:audio-retransmission-red ",
     kRtpExtensionNone, false, false},
    {"PrefixRefused", "urn:ietf:params:rtp-hdrext:sdes", kRtpExtensionNone, false, false},
    {"EmptyRefused", "", kRtpExtensionNone, false, false},
};

class UriTest : public testing::TestWithParam<UriCase> {};

TEST_P(UriTest, TypeAndSupport) {
  const UriCase& c = GetParam();
  EXPECT_EQ(StringToRtpExtensionType(c.uri), c.type);
  EXPECT_EQ(RtpExtension::IsSupportedForAudio(c.uri), c.audio);
  EXPECT_EQ(RtpExtension::IsSupportedForVideo(c.uri), c.video);
}

// The row names become test name suffixes, so they must be unique and free of blanks and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Rows, UriTest, testing::ValuesIn(kUriCases),
                         [](const testing::TestParamInfo<UriCase>& info) { return info.param.name; });

TEST(RtpExtensionTest, ConstantsAreTheTableUris) {
  EXPECT_EQ(StringToRtpExtensionType(RtpExtension::kRepairedRtpStreamId), kRtpExtensionRepairedRtpStreamId);
  EXPECT_EQ(StringToRtpExtensionType(RtpExtension::kAlphaChannelId), kRtpExtensionAlphaChannelId);
  // No type, yet supported for audio: the type lookup cannot serve as a support check.
  EXPECT_EQ(StringToRtpExtensionType(RtpExtension::kAudioRetraRed), kRtpExtensionNone);
  EXPECT_TRUE(RtpExtension::IsSupportedForAudio(RtpExtension::kAudioRetraRed));
  const RtpExtension ext(RtpExtension::kVideoRotation, 4);
  EXPECT_EQ(ext.uri, "urn:3gpp:video-orientation");
  EXPECT_EQ(ext.id, 4);
}

}  // namespace
}  // namespace vesmo
