/*
 * Tests the packet helpers, tables, decode switches and number formatting, largely as tables of
 * named rows run through value-parameterised gtest cases. A packet row gives a function, its
 * bytes, the expected result and the exact log lines; the runner copies the bytes to the heap,
 * calls the function and compares both result and lines. Some of the byte constants near the top
 * serve several rows, so changing one can affect more than one test.
 */
#include "mervo/modules/core/common/rtp_common.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace {

using Bytes = std::vector<uint8_t>;
using mervo::testing::LogLine;
using mervo::testing::MediaLogCapture;

// Read during static initialisation, before any test can touch them.
const bool kAudioDecodeAtStart = isAudioDecodeEnabled();
// The switches are atomics with a constant initial value, so they are set before this dynamic
// initialisation runs, whatever the order of the source files.
const bool kVideoDecodeAtStart = isVideoDecodeEnabled();

// Joins packets into one compound datagram; each part keeps its own length field, which is how the
// parser finds the end of the first.
Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Packets of the table, each exactly as long as its length field says.
const Bytes kSrOneBlock = {0x81, 0xC8, 0x00, 0x0C,  // SR, one report block, 52 bytes
                           0x11, 0x11, 0x11, 0x11,  // sender SSRC
                           0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5,  // sender info
                           0xA1, 0xB2, 0xC3, 0xD4,  // report block: source SSRC
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// Its length field gives (6 + 1) * 4 = 28, so it ends exactly where a first report block's SSRC
// would begin. Whatever follows in a compound packet stands at that offset.
const Bytes kSrNoBlock = {0x80, 0xC8, 0x00, 0x06,  // SR, no report block, 28 bytes
                          0x11, 0x11, 0x11, 0x11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 5};
const Bytes kRrOneBlock = {0x81, 0xC9, 0x00, 0x07,  // RR, one report block, 32 bytes
                           0x22, 0x22, 0x22, 0x22,  // sender SSRC
                           0x0B, 0xAD, 0xF0, 0x0D,  // report block: source SSRC
                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The low five bits of 0x80 give a report count of 0, and (1 + 1) * 4 = 8 leaves only the sender
// SSRC.
const Bytes kRrNoBlock = {0x80, 0xC9, 0x00, 0x01, 0x22, 0x22, 0x22, 0x22};
// A report count of one in a packet that ends before the block.
const Bytes kRrCountWithoutBlock = {0x81, 0xC9, 0x00, 0x01, 0x22, 0x22, 0x22, 0x22};
const Bytes kSdes = {0x81, 0xCA, 0x00, 0x02, 0x5D, 0xE5, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00};
// A length field of 0 means 4 bytes, less than isRtcpPacket accepts, so the row using it appends
// another packet. The SSRC would need bytes 4 to 7, which belong to that one.
const Bytes kSdesHeaderOnly = {0x81, 0xCA, 0x00, 0x00};
// Type 203 is within the RTCP range but has no branch in the parser, so it reaches the default.
const Bytes kBye = {0x81, 0xCB, 0x00, 0x01, 0x33, 0x33, 0x33, 0x33};
const Bytes kNack = {0x81, 0xCD, 0x00, 0x03, 0x44, 0x44, 0x44, 0x44,  // sender SSRC
                     0x7E, 0x57, 0xAB, 0x1E,                          // media source SSRC
                     0x00, 0x10, 0x00, 0x00};                         // lost packet id, bitmask
// Ends at 8 bytes, where the media source SSRC would start; reading it takes 12.
const Bytes kNackHeaderOnly = {0x81, 0xCD, 0x00, 0x01, 0x44, 0x44, 0x44, 0x44};
// Format 15 under type 205. Its media source field is filled in, so a result of 0 shows that the
// format was refused, not that the field was empty.
const Bytes kTransportWideFeedback = {0x8F, 0xCD, 0x00, 0x04, 0x44, 0x44, 0x44, 0x44, 0x7E, 0x57,
                                      0xAB, 0x1E, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00};
// Format 4 in type 206, 20 bytes. Both SSRC fields hold the same value, so this packet alone
// cannot show which one was used; kFirZeroMedia does.
const Bytes kFir = {0x84, 0xCE, 0x00, 0x04, 0x55, 0x55, 0x55, 0x55,  // sender SSRC
                    0x1F, 0x2E, 0x3D, 0x4C,                          // media source SSRC
                    0x1F, 0x2E, 0x3D, 0x4C, 0x07, 0x00, 0x00, 0x00};  // FCI
// The media source is 0, so the SSRC can only come from the request entry at offset 12.
const Bytes kFirZeroMedia = {0x84, 0xCE, 0x00, 0x04, 0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0,
                             0x1F, 0x2E, 0x3D, 0x4C, 0x07, 0x00, 0x00, 0x00};
const Bytes kFirHeaderOnly = {0x84, 0xCE, 0x00, 0x01, 0x55, 0x55, 0x55, 0x55};
const Bytes kPli = {0x81, 0xCE, 0x00, 0x02, 0x55, 0x55, 0x55, 0x55, 0x1F, 0x2E, 0x3D, 0x4C};
// A PLI has no request entry to fall back on, so a zero media source yields no SSRC.
const Bytes kPliZeroMedia = {0x81, 0xCE, 0x00, 0x02, 0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0};
// Application-layer feedback (format 15), as a bandwidth estimate comes.
const Bytes kRemb = {0x8F, 0xCE, 0x00, 0x02, 0x55, 0x55, 0x55, 0x55, 0, 0, 0, 0};

enum class Call { kIsRtp, kIsRtcp, kSequenceNumber, kLocalSourceSsrc };

struct PacketCase {
  // Becomes the gtest parameter name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  Call call;
  Bytes bytes;
  uint32_t expected;  // bools as 0/1
  std::vector<std::pair<int, std::string>> lines;  // level and exact message, in order
};

// Builds the text through the same %x as the parser, so the SSRC shows in lower-case hex without
// leading zeros: 0x1F2E3D4C prints as 1f2e3d4c.
std::string firLine(uint32_t ssrc) {
  char text[64];
  std::snprintf(text, sizeof text, "===== recv PSFB::FIR rtcp pk.SSRC:%x =====", ssrc);
  return text;
}

// Limits are probed closely: 7 and 8 bytes, 191, 223 and 224 as second byte, versions 1 and 3. The
// rows named for ignoring a packet behind the first place nonzero bytes just beyond the first
// packet's end, so a parser bounded by the buffer and not by the length field could return those
// bytes instead of 0. An empty line list demands silence.
const PacketCase kPacketCases[] = {
    // Classification.
    {"SevenByteRtcpHeaderIsNotRtcp", Call::kIsRtcp, {0x80, 0xC8, 0, 0, 0, 0, 0}, 0, {}},
    {"EightByteRtcpHeaderIsRtcp", Call::kIsRtcp, {0x80, 0xC8, 0, 0, 0, 0, 0, 0}, 1, {}},
    {"SecondByte224IsNotRtcp", Call::kIsRtcp, {0x80, 0xE0, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"SecondByte191IsNotRtcp", Call::kIsRtcp, {0x80, 0xBF, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"SecondByte223IsRtcp", Call::kIsRtcp, {0xBF, 0xDF, 0, 0, 0, 0, 0, 0}, 1, {}},
    {"Version1IsNotRtcp", Call::kIsRtcp, {0x7F, 0xC8, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"TwelveByteVersion2IsRtp", Call::kIsRtp, {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 1, {}},
    {"ElevenByteIsNotRtp", Call::kIsRtp, {0x80, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"Version3IsNotRtp", Call::kIsRtp, {0xC0, 0x60, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, 0, {}},
    {"RtcpAlsoPassesTheRtpTest", Call::kIsRtp, kNack, 1, {}},
    // Sequence number.
    {"ThreeByteBufferGivesSequenceZero", Call::kSequenceNumber, {0x80, 0x60, 0x12}, 0,
     {{kLogWarn, "get rtp sequence number failed! data is too short: 3"}}},
    {"SequenceIsBigEndianBytesTwoAndThree", Call::kSequenceNumber, {0x80, 0x60, 0x12, 0x34}, 0x1234, {}},
    // Local source SSRC: the packet checks.
    {"ThreeBytesAreTooShortForRtcp", Call::kLocalSourceSsrc, {0x80, 0xC9, 0x00}, 0,
     {{kLogWarn, "parse rtcp local source ssrc failed! data==nullptr:0 len=3"}}},
    {"SevenBytesAreNotRtcp", Call::kLocalSourceSsrc, {0x80, 0xC9, 0, 0, 0, 0, 0}, 0,
     {{kLogWarn, "parse rtcp local source ssrc failed!this pk is not rtcp"}}},
    {"SecondByte224IsRefusedAsNotRtcp", Call::kLocalSourceSsrc, {0x80, 0xE0, 0, 1, 0, 0, 0, 0}, 0,
     {{kLogWarn, "parse rtcp local source ssrc failed!this pk is not rtcp"}}},
    {"RrClaiming32BytesIn20", Call::kLocalSourceSsrc, Bytes(kRrOneBlock.begin(), kRrOneBlock.begin() + 20), 0,
     {{kLogWarn, "parse rtcp local source ssrc failed! packet length exceeds remaining data [len:20 packet len:32]"}}},
    // Local source SSRC by packet type.
    {"CompoundSrGivesItsFirstReportBlockSsrc", Call::kLocalSourceSsrc, concat({kSrOneBlock, kSdes, kBye}), 0xA1B2C3D4,
     {}},
    {"RrGivesItsFirstReportBlockSsrc", Call::kLocalSourceSsrc, kRrOneBlock, 0x0BADF00D, {}},
    {"SdesGivesItsFirstChunkSsrc", Call::kLocalSourceSsrc, kSdes, 0x5DE50001, {}},
    {"ByeIsAnUnknownPacketType", Call::kLocalSourceSsrc, kBye, 0,
     {{kLogWarn, "parse rtcp local source ssrc failed,unkonw packet type:203"}}},
    {"GenericNackGivesItsMediaSourceSsrc", Call::kLocalSourceSsrc, kNack, 0x7E57AB1E, {}},
    {"TransportWideFeedbackGivesZero", Call::kLocalSourceSsrc, kTransportWideFeedback, 0,
     {{kLogWarn, "parse rtcp local source ssrc failed,unknown FeedbackRtp::MessageType"}}},
    {"FirGivesItsMediaSourceSsrcWithAnInfoLine", Call::kLocalSourceSsrc, kFir, 0x1F2E3D4C,
     {{kLogInfo, firLine(0x1F2E3D4C)}}},
    {"FirWithZeroMediaSourceGivesItsRequestSsrc", Call::kLocalSourceSsrc, kFirZeroMedia, 0x1F2E3D4C,
     {{kLogInfo, firLine(0x1F2E3D4C)}}},
    {"PliGivesItsMediaSourceSsrc", Call::kLocalSourceSsrc, kPli, 0x1F2E3D4C, {}},
    {"PliWithZeroMediaSourceGivesZero", Call::kLocalSourceSsrc, kPliZeroMedia, 0,
     {{kLogWarn, "PSFB parse local source ssrc error"}}},
    {"ApplicationFeedbackIsAnUnknownPayloadFeedback", Call::kLocalSourceSsrc, kRemb, 0,
     {{kLogWarn, "parse rtcp local source ssrc failed,unkonwn FeedbackPs::MessageType"}}},
    // Fields the packet does not reach are never read: exact-size buffers
    // overflow under AddressSanitizer if they are; a packet followed by
    // another would give that one's bytes.
    {"SrWithoutReportBlockEndsAtItsSenderInfo", Call::kLocalSourceSsrc, kSrNoBlock, 0,
     {{kLogWarn, "SR parse local source ssrc error"}}},
    {"SrWithoutReportBlockIgnoresTheSdesBehindIt", Call::kLocalSourceSsrc, concat({kSrNoBlock, kSdes}), 0,
     {{kLogWarn, "SR parse local source ssrc error"}}},
    {"RrWithoutReportBlockEndsAtItsSenderSsrc", Call::kLocalSourceSsrc, kRrNoBlock, 0,
     {{kLogWarn, "RR parse local source ssrc error"}}},
    {"RrWithoutReportBlockIgnoresTheSdesBehindIt", Call::kLocalSourceSsrc, concat({kRrNoBlock, kSdes}), 0,
     {{kLogWarn, "RR parse local source ssrc error"}}},
    {"RrCountingABlockItsLengthLeavesOut", Call::kLocalSourceSsrc, concat({kRrCountWithoutBlock, kSdes}), 0,
     {{kLogWarn, "RR parse local source ssrc error"}}},
    {"SdesHeaderOnlyIgnoresThePacketBehindIt", Call::kLocalSourceSsrc, concat({kSdesHeaderOnly, kBye}), 0,
     {{kLogWarn, "SDES parse local source ssrc error"}}},
    {"NackWithLengthOneEndsAtItsSenderSsrc", Call::kLocalSourceSsrc, kNackHeaderOnly, 0,
     {{kLogWarn, "RTPFB parse local source ssrc error"}}},
    {"NackWithLengthOneIgnoresTheSdesBehindIt", Call::kLocalSourceSsrc, concat({kNackHeaderOnly, kSdes}), 0,
     {{kLogWarn, "RTPFB parse local source ssrc error"}}},
    {"FirWithLengthOneEndsAtItsSenderSsrc", Call::kLocalSourceSsrc, kFirHeaderOnly, 0,
     {{kLogWarn, "PSFB parse local source ssrc error"}, {kLogInfo, firLine(0)}}},
};

// Failures name the row rather than dumping its bytes.
void PrintTo(const PacketCase& row, std::ostream* out) { *out << row.name; }

class RtpPacketTest : public ::testing::TestWithParam<PacketCase> {};

// Keeps only lines logged from rtp_common.cpp, so output of other code under the capture cannot
// upset the exact comparison.
std::vector<std::pair<int, std::string>> linesOfThisHelper() {
  std::vector<std::pair<int, std::string>> found;
  for (const LogLine& line : MediaLogCapture::lines()) {
    if (line.file() == "rtp_common.cpp") found.emplace_back(line.level, line.message);
  }
  return found;
}

TEST_P(RtpPacketTest, GivesTheResultAndTheLines) {
  const PacketCase& row = GetParam();
  MediaLogCapture capture(kLogDebug);
  // A heap copy of exactly the case's size, so a read past it is caught.
  const std::unique_ptr<uint8_t[]> data(new uint8_t[row.bytes.size()]);
  std::copy(row.bytes.begin(), row.bytes.end(), data.get());
  uint32_t result = 0;
  switch (row.call) {
    case Call::kIsRtp: result = isRtpPacket(data.get(), row.bytes.size()) ? 1 : 0; break;
    case Call::kIsRtcp: result = isRtcpPacket(data.get(), row.bytes.size()) ? 1 : 0; break;
    case Call::kSequenceNumber: result = getRtpSequenceNumber(data.get(), row.bytes.size()); break;
    case Call::kLocalSourceSsrc: result = parseRtcpLocalSourceSsrc(data.get(), row.bytes.size()); break;
  }
  EXPECT_EQ(result, row.expected);
  // Order counts: a FIR without an SSRC must give its warning first and then the info line.
  EXPECT_EQ(linesOfThisHelper(), row.lines);
}

INSTANTIATE_TEST_SUITE_P(Cases, RtpPacketTest, ::testing::ValuesIn(kPacketCases),
                         [](const ::testing::TestParamInfo<PacketCase>& info) { return info.param.name; });

// The lengths given would each satisfy the size test, 12 for RTP, 8 for RTCP and 4 for the
// sequence number, so only the null check can refuse these calls. Neither classifier logs, which
// leaves two lines.
TEST(RtpPacketNullTest, NullBuffersAreRefusedWithoutReading) {
  MediaLogCapture capture(kLogDebug);
  EXPECT_FALSE(isRtpPacket(nullptr, 12));
  EXPECT_FALSE(isRtcpPacket(nullptr, 8));
  EXPECT_EQ(getRtpSequenceNumber(nullptr, 4), 0);
  EXPECT_EQ(parseRtcpLocalSourceSsrc(nullptr, 8), 0u);
  const std::vector<std::pair<int, std::string>> expected = {
      {kLogWarn, "get rtp sequence number failed! data is too short: 4"},
      {kLogWarn, "parse rtcp local source ssrc failed! data==nullptr:1 len=8"}};
  EXPECT_EQ(linesOfThisHelper(), expected);
}

// The rows stand at the edges: first bytes 19 and 20, 63 and 64, and lengths 12 and 13. 0x80 is a
// first byte RTP uses. Every row has at least 12 bytes, so writing bytes[0] is in bounds.
TEST(DtlsRecordTest, FirstByteRangeAndRecordHeaderLength) {
  struct Row {
    uint8_t first;
    size_t length;
    bool expected;
  };
  const Row rows[] = {{22, 13, true},  {20, 100, true}, {63, 13, true}, {22, 12, false},
                      {19, 100, false}, {64, 100, false}, {0x80, 100, false}, {0, 100, false}};
  for (const Row& row : rows) {
    std::vector<uint8_t> bytes(row.length, 0);
    bytes[0] = row.first;
    EXPECT_EQ(isDtlsRecord(bytes.data(), bytes.size()), row.expected) << int(row.first) << " / " << row.length;
  }
  EXPECT_FALSE(isDtlsRecord(nullptr, 100));
}

// std::map compares as a sorted sequence, so ids and URIs must match exactly; for the layer names
// the order in the vector counts too.
TEST(RtpExtensionTablesTest, HoldTheOfferedExtensionsInIdOrder) {
  const std::map<int, std::string> audio = {{1, "urn:ietf:params:rtp-hdrext:ssrc-audio-level"},
                                            {240, "urn:ietf:params:rtp-hdrext:audio-retransmission-red"}};
  const std::map<int, std::string> video = {{5, "urn:ietf:params:rtp-hdrext:sdes:rtp-stream-id"},
                                            {6, "urn:ietf:params:rtp-hdrext:sdes:repaired-rtp-stream-id"}};
  EXPECT_EQ(kAudioRtpExtensions, audio);
  EXPECT_EQ(kVideoRtpExtensions, video);
  EXPECT_EQ(kSimulcastLayerNames, (std::vector<std::string>{"h", "m", "l"}));
}

// The switches are process-wide, so the test puts both back to enabled at its end. Its checks are
// EXPECTs, which do not return early on failure and so cannot skip that step for the tests that
// follow.
TEST(DecodeSwitchTest, BothStartEnabledAndKeepWhatIsSet) {
  EXPECT_TRUE(kAudioDecodeAtStart);
  EXPECT_TRUE(kVideoDecodeAtStart);
  setAudioDecodeEnable(false);
  EXPECT_FALSE(isAudioDecodeEnabled());
  EXPECT_TRUE(isVideoDecodeEnabled()) << "the switches are independent";
  setVideoDecodeEnable(false);
  EXPECT_FALSE(isVideoDecodeEnabled());
  setAudioDecodeEnable(true);
  setVideoDecodeEnable(true);
  EXPECT_TRUE(isAudioDecodeEnabled());
  EXPECT_TRUE(isVideoDecodeEnabled());
}

struct ResolutionCase {
  const char* name;
  int mode;
  int code;
  int width;
  int height;
};

// Code 62 has sides 640 and 480, so mode 1 turns 640x480 into 480x640. Codes 0 and 63 are in no
// table row and fall back to the default sides, and 63 shows that the swap applies to them as
// well.
constexpr ResolutionCase kResolutionCases[] = {
    {"Vga640x480InLandscape", 0, 62, 640, 480},
    {"Vga480x640InPortrait", 1, 62, 480, 640},
    {"UnknownCodeZeroIs640x480", 0, 0, 640, 480},
    {"UnknownCodeIsSwappedInPortraitLikeAnyOther", 1, 63, 480, 640},
    {"SquareCodeIsTheSameInPortrait", 1, 7, 480, 480},
    {"FullHdInLandscape", 0, 114, 1920, 1080},
    {"SixteenByNineSmallestInPortrait", 1, 100, 90, 160},
    {"EveryModeButZeroIsPortrait", 2, 112, 720, 1280},
};

class ResolutionTest : public ::testing::TestWithParam<ResolutionCase> {};

TEST_P(ResolutionTest, GivesBothSides) {
  const ResolutionCase& row = GetParam();
  EXPECT_EQ(resolutionWidth(row.mode, row.code), row.width);
  EXPECT_EQ(resolutionHeight(row.mode, row.code), row.height);
}

INSTANTIATE_TEST_SUITE_P(Codes, ResolutionTest, ::testing::ValuesIn(kResolutionCases),
                         [](const ::testing::TestParamInfo<ResolutionCase>& info) { return info.param.name; });

// 98 and 103 lie just outside the range, so a limit moved by one fails here.
TEST(CustomPixelFormatTest, OnlyCodes99To102AreCustom) {
  for (int code : {0, 1, 98, 103, 255}) EXPECT_FALSE(isCustomPixelFormat(code)) << code;
  for (int code : {99, 100, 101, 102}) EXPECT_TRUE(isCustomPixelFormat(code)) << code;
}

struct KeyFrameRtpCase {
  const char* name;
  Bytes packet;
  bool keyFrame;
};

// Sequence, timestamp and SSRC of every case.
#define RTP_REST 0x00, 0x01, 0, 0, 0, 1, 0x11, 0x22, 0x33, 0x44

// Each fixed header takes 12 bytes. In AfterCsrcAndHeaderExtension 0x91 announces one CSRC and an
// extension: 12 + 4 = 16, then 4 + 4 for one extension word, so the slice header 0x65 is read at
// 24. HeaderExtensionPastTheEnd claims four words, reaching 12 + 4 + 16 = 32 in a 17-byte packet.
// StapAUnitPastTheEnd claims 9 bytes where 2 remain and is refused although its unit starts with
// 0x67. In OnlyPaddingAfterTheHeader the last byte, 3, takes away all three payload bytes.
const KeyFrameRtpCase kKeyFrameRtpCases[] = {
    {"IdrSliceAlone", {0x80, 0x66, RTP_REST, 0x65, 0x88}, true},
    {"SequenceParameterSetAlone", {0x80, 0x66, RTP_REST, 0x67, 0x42}, true},
    {"NonIdrSliceIsNot", {0x80, 0x66, RTP_REST, 0x41, 0x9A}, false},
    {"StapAWithSpsAndPps", {0x80, 0x66, RTP_REST, 0x18, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE}, true},
    {"StapAOfNonKeyUnits", {0x80, 0x66, RTP_REST, 0x18, 0x00, 0x01, 0x06, 0x00, 0x02, 0x41, 0x9A}, false},
    {"StapAUnitPastTheEnd", {0x80, 0x66, RTP_REST, 0x18, 0x00, 0x09, 0x67, 0x42}, false},
    {"FirstFuAFragmentOfIdr", {0x80, 0x66, RTP_REST, 0x7C, 0x85, 0x88}, true},
    {"LaterFuAFragmentOfIdrIsNot", {0x80, 0x66, RTP_REST, 0x7C, 0x05, 0x88}, false},
    {"FirstFuAFragmentOfNonIdrIsNot", {0x80, 0x66, RTP_REST, 0x5C, 0x81, 0x9A}, false},
    {"AfterCsrcAndHeaderExtension",
     {0x91, 0x66, RTP_REST, 0xAA, 0xAA, 0xAA, 0xAA, 0xBE, 0xDE, 0x00, 0x01, 0x10, 0x01, 0x00, 0x00, 0x65, 0x88},
     true},
    {"HeaderExtensionPastTheEnd", {0x90, 0x66, RTP_REST, 0xBE, 0xDE, 0x00, 0x04, 0x65}, false},
    {"OnlyPaddingAfterTheHeader", {0xA0, 0x66, RTP_REST, 0x65, 0x00, 0x03}, false},
    {"HeaderWithoutPayload", {0x80, 0x66, RTP_REST}, false},
    {"NotRtpVersionTwo", {0x40, 0x66, RTP_REST, 0x65, 0x88}, false},
};

#undef RTP_REST

class KeyFrameRtpTest : public ::testing::TestWithParam<KeyFrameRtpCase> {};

TEST_P(KeyFrameRtpTest, TellsPacketsThatStartAKeyFrame) {
  const Bytes& packet = GetParam().packet;
  EXPECT_EQ(isH264KeyFrameRtp(packet.data(), packet.size()), GetParam().keyFrame);
}

INSTANTIATE_TEST_SUITE_P(Packets, KeyFrameRtpTest, ::testing::ValuesIn(kKeyFrameRtpCases),
                         [](const ::testing::TestParamInfo<KeyFrameRtpCase>& info) { return info.param.name; });

struct FloatCase {
  const char* name;
  float value;
  const char* text;
};

// 2.96 rounds to 3.0 by carrying into the whole part. 1234567 is exact in a float, being below
// 2^24, and without fixed notation the stream would turn to an exponent.
constexpr FloatCase kFloatCases[] = {
    {"OneDigitAfterThePoint", 12.345f, "12.3"},
    {"ZeroKeepsItsDigit", 0.0f, "0.0"},
    {"RoundsUpIntoTheNextWhole", 2.96f, "3.0"},
    {"LargeValuesStayFixed", 1234567.0f, "1234567.0"},
};

class FloatToStringTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatToStringTest, FormatsFixedWithOneDigit) { EXPECT_EQ(floatToString(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Values, FloatToStringTest, ::testing::ValuesIn(kFloatCases),
                         [](const ::testing::TestParamInfo<FloatCase>& info) { return info.param.name; });

}  // namespace
}  // namespace mervo
