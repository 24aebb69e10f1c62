/*
 * Feeds hand-built packets to the header parser and compares what it set, what it logged and how
 * long it found the header. Extension cases are table rows: a row's block goes through BuildPacket
 * into a packet, the parser reads it with a map of known IDs, and Summary turns the extension
 * fields into one string, so a field set by mistake shows up as well as a missing one. The later
 * tests cover reused headers, packet length limits and the parser object that owns its
 * registrations.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "vesmo/modules/rtp_rtcp/include/rtp_cvo.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

// Payload bytes that would read as valid element data if a parser ran past
// its block.
const Bytes kPayload = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// A packet with marker, payload type 100, sequence number 0x1234, timestamp
// 0x56789ABC, SSRC 0x11223344; with an extension block when a profile is
// given (the block is zero-filled to whole words).
Bytes BuildPacket(std::optional<uint16_t> profile, Bytes block = {}, const Bytes& payload = kPayload) {
  // 0x80 is version 2 with no padding, extension or CSRCs; the second byte joins the marker bit
  // with payload type 100.
  Bytes p = {0x80, 0x80 | 100, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x11, 0x22, 0x33, 0x44};
  if (profile) {
    p[0] |= 0x10;
    while (block.size() % 4) block.push_back(0);
    // The field counts words: a 2-byte block grows to 4 bytes and is written as 1, which makes a
    // header of 12 + 4 + 4 = 20 bytes.
    const size_t words = block.size() / 4;
    p.insert(p.end(), {static_cast<uint8_t>(*profile >> 8), static_cast<uint8_t>(*profile),
                       static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)});
    p.insert(p.end(), block.begin(), block.end());
  }
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

std::string Hex(const Bytes& bytes) {
  std::string s;
  char buf[3];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof(buf), "%02X", b);
    s += buf;
  }
  return s;
}

// The extension fields a parse set, one token each, in field order.
std::string Summary(const RTPHeaderExtension& e) {
  std::string s;
  // Puts a space before each token but the first, so an untouched extension gives an empty string.
  auto add = [&s](const std::string& token) { s += (s.empty() ? "" : " ") + token; };
  if (e.hasTransmissionTimeOffset) add("toffset=" + std::to_string(e.transmissionTimeOffset));
  if (e.hasAbsoluteSendTime) add("abs=" + std::to_string(e.absoluteSendTime));
  if (e.hasTransportSequenceNumber) add("tsn=" + std::to_string(e.transportSequenceNumber));
  if (e.hasAudioLevel) add("level=" + std::to_string(e.audioLevel) + (e.voiceActivity ? "/voice" : ""));
  if (e.hasVideoRotation) add("cvo=" + std::to_string(e.videoRotation));
  // The flag and the list are reported apart, so one set without the other is visible.
  if (e.hasRedAudio) add("hasRed");
  if (!e.redAudioPayloads.empty()) {
    std::string list;
    // An entry without data still gets its comma: an empty one followed by 07 prints as red=[,07].
    for (size_t i = 0; i < e.redAudioPayloads.size(); ++i) list += (i ? "," : "") + Hex(e.redAudioPayloads[i]);
    add("red=[" + list + "]");
  }
  if (e.hasRtpStreamId) add("rid=" + Hex({e.rtpStreamId}));
  if (e.hasRepairedRtpStreamId) add("rrid=" + Hex({e.repairedRtpStreamId}));
  if (e.hasAlphaChannel) add("alpha=" + Hex({e.alphaChannel}));
  if (e.isRedRecovered) add("recovered");
  return s;
}

// Every type registered under the ID of its number.
RtpHeaderExtensionMap FullMap() {
  RtpHeaderExtensionMap map;
  // The tables rely on the resulting IDs: 1 time offset, 2 audio level, 3 absolute send time, 4
  // rotation, 5 transport sequence number, 6 RID, 7 repaired RID, 8 alpha, and on 9 staying
  // unknown.
  for (int type = kRtpExtensionTransmissionTimeOffset; type <= kRtpExtensionAlphaChannelId; ++type) {
    EXPECT_EQ(map.Register(static_cast<RTPExtensionType>(type), static_cast<uint8_t>(type)), 0);
  }
  return map;
}

struct ExtensionCase {
  const char* name;
  uint16_t profile;
  Bytes block;
  const char* fields;  // Summary of what the parse set
  const char* warning;  // a warning the parse logs, or null for none
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ExtensionParseTest : public testing::TestWithParam<ExtensionCase> {};

TEST_P(ExtensionParseTest, Parse) {
  const ExtensionCase& c = GetParam();
  test::LogCapture log(LS_WARNING);
  const Bytes packet = BuildPacket(c.profile, c.block);
  const RtpHeaderExtensionMap map = FullMap();
  RTPHeader header;
  // Expected for malformed blocks too: a bad element costs only the extensions after it, not the
  // packet.
  ASSERT_TRUE(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header, &map));
  EXPECT_EQ(Summary(header.extension), c.fields);
  EXPECT_EQ(header.headerLength, packet.size() - kPayload.size()) << "the whole block belongs to the header";
  if (c.warning) {
    EXPECT_EQ(log.messages(), std::vector<std::string>{c.warning});
  } else {
    // The streamed front() is evaluated only when the check fails, that is, when there is a
    // message.
    EXPECT_TRUE(log.messages().empty()) << log.messages().front();
  }
}

// Blocks are read with the IDs of FullMap. In AllEightTypes 0x12 is ID 1 with 3 data bytes, FF FF
// FE or -2; 01 02 03 is 66051 and 12 34 is 4660. In the row that ends in 0x12, 0xFF, the payload's
// 01 02 would complete the offset if the parser read on past the block.
const ExtensionCase kOneByteCases[] = {
    {"AllEightTypes",
     0xBEDE,
     {0x12, 0xFF, 0xFF, 0xFE, 0x20, 0x85, 0x32, 0x01, 0x02, 0x03, 0x40, 0x01, 0x51, 0x12, 0x34, 0x60, 0x6D, 0x70,
      0x6E, 0x80, 0x61},
     "toffset=-2 abs=66051 tsn=4660 level=5/voice cvo=1 rid=6D rrid=6E alpha=61",
     nullptr},
    {"RidValue6D", 0xBEDE, {0x60, 0x6D}, "rid=6D", nullptr},
    {"ZeroBytesBetweenElementsArePadding", 0xBEDE, {0x00, 0x20, 0x05, 0x00, 0x00, 0x60, 0x6D}, "level=5 rid=6D",
     nullptr},
    {"Id15StopsTheBlock",
     0xBEDE,
     {0x20, 0x85, 0xF0, 0x60, 0x6D},
     "level=5/voice",
     "RTP extension header 15 encountered. Terminate parsing."},
    {"UnknownIdSkippedWithItsMessage", 0xBEDE, {0x91, 0x60, 0x6D, 0x60, 0x6D}, "rid=6D",
     "Failed to find extension id: 9"},
    {"RidWithLengthField1WarnsAndStops",
     0xBEDE,
     {0x20, 0x85, 0x61, 0x6D, 0x6D, 0x70, 0x6E},
     "level=5/voice",
     "Incorrect video rid len: 1"},
    {"RepairedRidWithLengthField1WarnsAndStops", 0xBEDE, {0x71, 0x6E, 0x6E}, "",
     "Incorrect video repaired rid len: 1"},
    {"AlphaWithLengthField2WarnsAndStops", 0xBEDE, {0x82, 0x61, 0x61, 0x61}, "",
     "Incorrect H264 alpha channel rid len: 2"},
    {"AudioLevelWithLengthField1WarnsAndStops", 0xBEDE, {0x21, 0x85, 0x00}, "", "Incorrect audio level len: 1"},
    // The offset element claims three data bytes; the block ends after one,
    // and what follows it is payload.
    {"ElementRunningPastTheBlockEndNotKept", 0xBEDE, {0x20, 0x85, 0x12, 0xFF}, "level=5/voice", nullptr},
    {"UnknownElementRunningPastTheBlockEndEndsIt", 0xBEDE, {0x60, 0x6D, 0x9F}, "rid=6D",
     "Failed to find extension id: 9"},
};
INSTANTIATE_TEST_SUITE_P(OneByte, ExtensionParseTest, testing::ValuesIn(kOneByteCases),
                         [](const testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

// The profile's low 4 bits are ignored: 0x1005 and 0x100F mask to 0x1000, while 0x1010 stays as it
// is and is skipped. IDs are tested at both edges: 0xEF (239) and 0xFF (255) are outside, 0xF0
// (240) and 0xFE (254) are kept. Blocks meant to end inside an element already fill whole words,
// since added zero bytes would change what is cut off.
const ExtensionCase kTwoByteCases[] = {
    {"LevelAndOneEntry",
     0x1001,
     {0x01, 2, 0x85, 0x00, 0xF0, 2, 0xAA, 0xBB},
     "level=5/voice hasRed red=[AABB] recovered",
     nullptr},
    {"Profile1005IsTwoByte", 0x1005, {0x01, 2, 0x85, 0x00, 0xF0, 2, 0xAA, 0xBB},
     "level=5/voice hasRed red=[AABB] recovered", nullptr},
    {"Profile100FIsTwoByte", 0x100F, {0x01, 2, 0x85, 0x00, 0xF0, 2, 0xAA, 0xBB},
     "level=5/voice hasRed red=[AABB] recovered", nullptr},
    {"Profile1010Skipped", 0x1010, {0x01, 2, 0x85, 0x00, 0xF0, 2, 0xAA, 0xBB}, "", nullptr},
    {"OtherProfileSkipped", 0xABCD, {0x20, 0x85}, "", nullptr},
    {"Id255Skipped", 0x1001, {0xFF, 1, 0xAA, 0xF1, 1, 0xBB}, "hasRed red=[BB] recovered", nullptr},
    {"LevelUnderId3Ignored", 0x1001, {0x03, 2, 0x85, 0x00}, "", nullptr},
    {"Ids240To254InPacketOrder", 0x1001, {0xF0, 1, 0x01, 0xFE, 2, 0x02, 0x03, 0xEF, 1, 0x04},
     "hasRed red=[01,0203] recovered", nullptr},
    {"EntryWithoutDataKeepsItsPlace", 0x1001, {0xF0, 0, 0xF1, 1, 0x07}, "hasRed red=[,07] recovered", nullptr},
    {"LevelWithoutDataIgnored", 0x1001, {0x01, 0}, "", nullptr},
    // The second entry claims 9 bytes; the block ends after 2 of them.
    {"ElementRunningPastTheBlockEndNotKept", 0x1001, {0xF0, 2, 0xAA, 0xBB, 0xF1, 9, 0x01, 0x02},
     "hasRed red=[AABB] recovered", nullptr},
    {"IdWithoutLengthByteAtTheBlockEnd", 0x1001, {0xF0, 1, 0xAA, 0xF1}, "hasRed red=[AA] recovered", nullptr},
};
INSTANTIATE_TEST_SUITE_P(TwoByte, ExtensionParseTest, testing::ValuesIn(kTwoByteCases),
                         [](const testing::TestParamInfo<ExtensionCase>& info) { return info.param.name; });

TEST(RtpHeaderParserTest, OrientationByteToRotation) {
  // The value is not cut to its low two bits: 5 would then turn into 1, 90 degrees, but is read as
  // no rotation.
  const std::pair<uint8_t, VideoRotation> rows[] = {
      {0, kVideoRotation_0},  {1, kVideoRotation_90}, {2, kVideoRotation_180},
      {3, kVideoRotation_270}, {5, kVideoRotation_0}, {9, kVideoRotation_0},
  };
  const RtpHeaderExtensionMap map = FullMap();
  for (const auto& [byte, rotation] : rows) {
    const Bytes packet = BuildPacket(0xBEDE, {0x40, byte});
    RTPHeader header;
    ASSERT_TRUE(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header, &map));
    ASSERT_TRUE(header.extension.hasVideoRotation);
    EXPECT_EQ(ConvertCVOByteToVideoRotation(header.extension.videoRotation), rotation) << "byte " << int{byte};
  }
}

TEST(RtpHeaderParserTest, OneByteBlockNeedsAMap) {
  const Bytes packet = BuildPacket(0xBEDE, {0x60, 0x6D});
  RTPHeader header;
  ASSERT_TRUE(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header, nullptr));
  EXPECT_EQ(Summary(header.extension), "");
  // The block is skipped, yet still counted: 12 + 4 + 4.
  EXPECT_EQ(header.headerLength, 20u);
}

TEST(RtpHeaderParserTest, PacketWithoutExtensionLeavesEveryAddedFieldEmpty) {
  const RtpHeaderExtensionMap map = FullMap();
  // Filled by one parse and then reused, to prove that the next parse clears it. The second header
  // below does the same for the RID and alpha fields, which the two-byte form does not set.
  RTPHeader header;
  const Bytes with_extensions = BuildPacket(0x1001, {0xF0, 1, 0xAA});
  ASSERT_TRUE(RtpUtility::RtpHeaderParser(with_extensions.data(), with_extensions.size()).Parse(&header, &map));
  const Bytes one_byte = BuildPacket(0xBEDE, {0x60, 0x6D, 0x70, 0x6E, 0x80, 0x61});
  RTPHeader one_byte_header;
  ASSERT_TRUE(RtpUtility::RtpHeaderParser(one_byte.data(), one_byte.size()).Parse(&one_byte_header, &map));
  // Shows that there was something to clear; without it the checks below could pass on fields that
  // were never set.
  ASSERT_EQ(Summary(one_byte_header.extension), "rid=6D rrid=6E alpha=61");

  const Bytes plain = BuildPacket(std::nullopt);
  for (RTPHeader* h : {&header, &one_byte_header}) {
    ASSERT_TRUE(RtpUtility::RtpHeaderParser(plain.data(), plain.size()).Parse(h, &map));
    const RTPHeaderExtension& e = h->extension;
    EXPECT_FALSE(e.hasRedAudio || e.hasRtpStreamId || e.hasRepairedRtpStreamId || e.hasAlphaChannel ||
                 e.isRedRecovered);
    EXPECT_TRUE(e.redAudioPayloads.empty());
    EXPECT_EQ(e.rtpStreamId, 0);
    EXPECT_EQ(e.repairedRtpStreamId, 0);
    EXPECT_EQ(e.alphaChannel, 0);
    EXPECT_EQ(Summary(e), "");
    EXPECT_EQ(h->headerLength, 12u);
  }
}

TEST(RtpHeaderParserTest, FixedHeaderFieldsAndCsrcs) {
  Bytes packet = BuildPacket(std::nullopt);
  packet[0] |= 2;  // two CSRCs
  // The payload stays behind the two new words, so the header grows from 12 to 20 bytes.
  packet.insert(packet.begin() + 12, {0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x00, 0x00, 0x07});
  RTPHeader header;
  header.payload_type_frequency = 90000;
  header.frameTag = 42;
  ASSERT_TRUE(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header));
  EXPECT_TRUE(header.markerBit);
  EXPECT_EQ(header.payloadType, 100);
  EXPECT_EQ(header.sequenceNumber, 0x1234);
  EXPECT_EQ(header.timestamp, 0x56789ABCu);
  EXPECT_EQ(header.ssrc, 0x11223344u);
  EXPECT_EQ(header.numCSRCs, 2);
  EXPECT_EQ(header.arrOfCSRCs[0], 0xAABBCCDDu);
  EXPECT_EQ(header.arrOfCSRCs[1], 7u);
  EXPECT_EQ(header.arrOfCSRCs[2], 0u);
  EXPECT_EQ(header.headerLength, 20u);
  EXPECT_EQ(header.paddingLength, 0u);
  EXPECT_EQ(header.payload_type_frequency, 90000) << "the receiver's, not the packet's";
  EXPECT_EQ(header.frameTag, 42u) << "the parser never writes the frame tag";
}

struct ValidityCase {
  const char* name;
  Bytes packet;
  bool valid;
  size_t header_length;
  size_t padding_length;
};

void PrintTo(const ValidityCase& c, std::ostream* os) { *os << c.name; }

class ValidityTest : public testing::TestWithParam<ValidityCase> {};

TEST_P(ValidityTest, Parse) {
  const ValidityCase& c = GetParam();
  // The bytes live in a buffer of their own size, so a read past them is an
  // address-sanitizer failure.
  const Bytes packet = c.packet;
  RTPHeader header;
  const RtpHeaderExtensionMap map = FullMap();
  EXPECT_EQ(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header, &map), c.valid);
  // After a refusal the header may be partly written, so its fields are not checked; refused rows
  // just put 0 for both lengths.
  if (c.valid) {
    EXPECT_EQ(header.headerLength, c.header_length);
    EXPECT_EQ(header.paddingLength, c.padding_length);
  }
}

// Rewrites version, padding bit, extension bit and CSRC count at once, leaving the rest as built.
// 0x40 is version 1, 0xA0 version 2 with padding, 0x90 version 2 with an extension, 0x82 version 2
// with two CSRCs.
Bytes WithByte0(Bytes packet, uint8_t byte0) {
  packet[0] = byte0;
  return packet;
}

// Cuts a copy, so the block length field of a shortened kWithBlock still promises the full block.
Bytes Truncated(Bytes packet, size_t length) {
  packet.resize(length);
  return packet;
}

const Bytes kMinimal = BuildPacket(std::nullopt, {}, {});
const Bytes kWithBlock = BuildPacket(0xBEDE, {0x60, 0x6D}, {});

// Two CSRCs need 12 + 8 = 20 bytes where 16 exist; one needs exactly 16. The row without room for
// the block header leaves 3 bytes where 4 are needed. Cut to 19 bytes, the block has 7 of its 8.
// Padding of 3 fits 15 bytes after a 12-byte header, 4 does not. In the last row 20 header bytes
// and 3 of padding exceed the packet's 21.
INSTANTIATE_TEST_SUITE_P(
    Rows, ValidityTest,
    testing::Values(ValidityCase{"Minimal12Bytes", kMinimal, true, 12, 0},
                    ValidityCase{"Only11Bytes", Truncated(kMinimal, 11), false, 0, 0},
                    ValidityCase{"Version1Refused", WithByte0(kMinimal, 0x40), false, 0, 0},
                    ValidityCase{"Version3Refused", WithByte0(kMinimal, 0xC0), false, 0, 0},
                    ValidityCase{"CsrcsBeyondThePacket", WithByte0(BuildPacket(std::nullopt, {}, {0, 0, 0, 0}), 0x82),
                                 false, 0, 0},
                    ValidityCase{"CsrcsFillThePacket", WithByte0(BuildPacket(std::nullopt, {}, {0, 0, 0, 0}), 0x81),
                                 true, 16, 0},
                    ValidityCase{"ExtensionBitWithoutRoomForTheBlockHeader",
                                 WithByte0(BuildPacket(std::nullopt, {}, {0xBE, 0xDE, 0}), 0x90), false, 0, 0},
                    ValidityCase{"BlockEndsExactlyAtThePacketEnd", kWithBlock, true, 20, 0},
                    ValidityCase{"BlockLongerThanThePacket", Truncated(kWithBlock, 19), false, 0, 0},
                    ValidityCase{"PaddingFillsThePayload", WithByte0(BuildPacket(std::nullopt, {}, {0, 0, 3}), 0xA0),
                                 true, 12, 3},
                    ValidityCase{"PaddingLongerThanThePayload",
                                 WithByte0(BuildPacket(std::nullopt, {}, {0, 0, 4}), 0xA0), false, 0, 0},
                    ValidityCase{"PaddingReachingIntoTheBlock",
                                 WithByte0(BuildPacket(0xBEDE, {0x60, 0x6D}, {3}), 0xB0), false, 0, 0}),
    [](const testing::TestParamInfo<ValidityCase>& info) { return info.param.name; });

// The parser a receive stream owns, with its registrations.
TEST(RtpHeaderParserImplTest, RegistrationDecidesWhatTheOneByteBlockYields) {
  test::LogCapture log(LS_WARNING);
  // Without the RtpUtility prefix this is another class, which keeps its own registrations and
  // takes no map in Parse.
  std::unique_ptr<RtpHeaderParser> parser = RtpHeaderParser::Create();
  // IDs 0 and 15 are refused: in the one-byte form a zero byte is padding and ID 15 ends the
  // block.
  EXPECT_FALSE(parser->RegisterRtpHeaderExtension(kRtpExtensionRtpStreamId, 0));
  EXPECT_FALSE(parser->RegisterRtpHeaderExtension(kRtpExtensionRtpStreamId, 15));
  ASSERT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionRtpStreamId, 6));
  // Repeating the same pair succeeds; giving a taken ID to another type does not.
  EXPECT_TRUE(parser->RegisterRtpHeaderExtension(kRtpExtensionRtpStreamId, 6));
  EXPECT_FALSE(parser->RegisterRtpHeaderExtension(kRtpExtensionAlphaChannelId, 6));

  const Bytes packet = BuildPacket(0xBEDE, {0x60, 0x6D});
  RTPHeader header;
  ASSERT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
  EXPECT_EQ(Summary(header.extension), "rid=6D");

  EXPECT_TRUE(parser->DeregisterRtpHeaderExtension(kRtpExtensionRtpStreamId));
  EXPECT_TRUE(parser->DeregisterRtpHeaderExtension(kRtpExtensionRtpStreamId));
  ASSERT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
  // The header was reused, so the RID of the first parse has been cleared, and ID 6 is now
  // unknown.
  EXPECT_EQ(Summary(header.extension), "");
  // The log covers the whole test, so neither the refused registrations nor the first parse may
  // warn.
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Failed to find extension id: 6"});
}

TEST(RtpHeaderParserImplTest, RedundancyNeedsNoRegistration) {
  std::unique_ptr<RtpHeaderParser> parser = RtpHeaderParser::Create();
  const Bytes packet = BuildPacket(0x1001, {0x01, 2, 0x85, 0x00, 0xF0, 2, 0xAA, 0xBB});
  RTPHeader header;
  ASSERT_TRUE(parser->Parse(packet.data(), packet.size(), &header));
  EXPECT_EQ(Summary(header.extension), "level=5/voice hasRed red=[AABB] recovered");
  // The length argument decides: the buffer is longer, but 11 bytes are below the 12-byte minimum.
  EXPECT_FALSE(parser->Parse(packet.data(), 11, &header));
}

}  // namespace
}  // namespace vesmo
