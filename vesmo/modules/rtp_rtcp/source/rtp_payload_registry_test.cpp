/*
 * Exercises the registry through its public methods, mostly with tables whose rows each run as one
 * gtest case named after the row. Log captures are set up before the calls they watch, since
 * several cases check the exact error line or that nothing was logged. The restoring tests build
 * an RTX packet byte by byte, parse its header, restore it into a poisoned buffer and parse the
 * result again. Plain tests at the end of the file cover the RTX settings, the clock lookup and
 * the RED check.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

// The registry cannot be copied, and its declared copy operations leave it without a move.
// Returning the temporary directly works because C++17 builds it in the caller's variable.
RTPPayloadRegistry MakeRegistry(bool audio) { return RTPPayloadRegistry(RTPPayloadStrategy::CreateStrategy(audio)); }

// The defaults suit the video cases, where clock, channels and rate play no part in matching. The
// created flag is required by the call but dropped here, so these tests do not check it.
int32_t Register(RTPPayloadRegistry& registry, const char* name, int payload_type, uint32_t frequency = 90000,
                 size_t channels = 1, uint32_t rate = 0) {
  bool created = false;
  return registry.RegisterReceivePayload(name, static_cast<int8_t>(payload_type), frequency, channels, rate,
                                         &created);
}

// One registration on a fresh video registry. For a refused row the codec value is not looked at,
// while the RED and ULPFEC types are compared in either case.
struct RegisterCase {
  const char* name;
  const char* payload_name;
  int payload_type;
  int32_t result;
  VideoCodecType codec;  // of the registered payload, when accepted
  int red;               // RED payload type afterwards
  int ulpfec;            // ULPFEC payload type afterwards
  const char* error;     // error line, or null when none
};

// gtest finds this overload by argument lookup and prints the row's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const RegisterCase& c, std::ostream* os) { *os << c.name; }

class RegisterTest : public testing::TestWithParam<RegisterCase> {};

// An accepted type must be visible through both the payload and the clock lookup; a refused one
// must leave no entry behind.
TEST_P(RegisterTest, RegistersOnVideoRegistry) {
  const RegisterCase& c = GetParam();
  test::LogCapture log;
  RTPPayloadRegistry registry = MakeRegistry(/*audio=*/false);
  EXPECT_EQ(Register(registry, c.payload_name, c.payload_type), c.result);
  if (c.result == 0) {
    PayloadUnion specifics;
    ASSERT_TRUE(registry.FindPayload(static_cast<uint8_t>(c.payload_type), &specifics));
    EXPECT_EQ(specifics.Video.videoCodecType, c.codec);
    EXPECT_EQ(registry.GetPayloadTypeFrequency(static_cast<uint8_t>(c.payload_type)), 90000);
  } else {
    EXPECT_EQ(registry.PayloadTypeToPayload(static_cast<uint8_t>(c.payload_type)), std::nullopt);
  }
  EXPECT_EQ(registry.red_payload_type(), c.red);
  EXPECT_EQ(registry.ulpfec_payload_type(), c.ulpfec);
  // The registry writes this line before it checks for reserved types, so it is expected for
  // refused rows as well.
  EXPECT_TRUE(log.Contains("RTPPayloadRegistry::RegisterReceivePayload payload_name:" + std::string(c.payload_name) +
                           ", payload_type:" + std::to_string(c.payload_type)));
  if (c.error) {
    EXPECT_EQ(log.Count(c.error), 1u) << "error line";
  }
}

// The error line shows the type as a character, hence 72 as H, 64 as @ and 79 as O in ASCII. Types
// 71 and 80 sit just outside the reserved range and must be accepted. The last argument turns row
// names into test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    PayloadTypesAndNames, RegisterTest,
    testing::Values(
        RegisterCase{"Type72RefusedWithItsCharacter", "VP8", 72, -1, kVideoCodecUnknown, -1, -1,
                     "Can't register invalid receiver payload type: H"},
        RegisterCase{"Type64Refused", "VP8", 64, -1, kVideoCodecUnknown, -1, -1,
                     "Can't register invalid receiver payload type: @"},
        RegisterCase{"Type79Refused", "VP8", 79, -1, kVideoCodecUnknown, -1, -1,
                     "Can't register invalid receiver payload type: O"},
        RegisterCase{"Type71Accepted", "VP8", 71, 0, kVideoCodecVP8, -1, -1, nullptr},
        RegisterCase{"Type80Accepted", "VP8", 80, 0, kVideoCodecVP8, -1, -1, nullptr},
        RegisterCase{"H264InAnyCase", "h264", 100, 0, kVideoCodecH264, -1, -1, nullptr},
        RegisterCase{"H265IsGeneric", "H265", 100, 0, kVideoCodecGeneric, -1, -1, nullptr},
        RegisterCase{"VP9", "VP9", 101, 0, kVideoCodecVP9, -1, -1, nullptr},
        RegisterCase{"I420IsGeneric", "I420", 102, 0, kVideoCodecGeneric, -1, -1, nullptr},
        RegisterCase{"UnknownNameIsGeneric", "AV1", 103, 0, kVideoCodecGeneric, -1, -1, nullptr},
        RegisterCase{"RedSetsTheRedTypeAndNoCodec", "RED", 116, 0, kVideoCodecUnknown, 116, -1, nullptr},
        RegisterCase{"UlpfecSetsTheFecType", "ulpfec", 117, 0, kVideoCodecUnknown, -1, 117, nullptr},
        RegisterCase{"UlpfecPlusLettersStillSetsTheFecType", "ulpfecx", 117, 0, kVideoCodecUnknown, -1, 117,
                     nullptr},
        RegisterCase{"UlpAloneSetsNothing", "ulp", 117, 0, kVideoCodecGeneric, -1, -1, nullptr}),
    [](const testing::TestParamInfo<RegisterCase>& info) { return std::string(info.param.name); });

// Two registrations in a row: what the second gives and which payload types
// are left.
struct Registration {
  const char* name;
  int payload_type;
  uint32_t frequency;
  size_t channels;
  uint32_t rate;
};

// The first registration must always succeed; the expected values describe the second one and the
// table it leaves behind.
struct ReRegisterCase {
  const char* name;
  bool audio;
  Registration first;
  Registration second;
  int32_t second_result;
  std::vector<int> registered;  // payload types left, in order
  uint32_t rate_of_first_type;  // audio: the rate the first payload type holds afterwards
  const char* error;
};

void PrintTo(const ReRegisterCase& c, std::ostream* os) { *os << c.name; }

class ReRegisterTest : public testing::TestWithParam<ReRegisterCase> {};

// Registers twice on one registry, then compares the complete set of remaining types, so an entry
// wrongly kept shows up as clearly as one wrongly removed.
TEST_P(ReRegisterTest, KeepsOneEntryPerTypeAndAudioName) {
  const ReRegisterCase& c = GetParam();
  // Capturing from error level up leaves out the info line that a registration writes, which is
  // what lets accepted rows expect an empty log.
  test::LogCapture log(LS_ERROR);
  RTPPayloadRegistry registry = MakeRegistry(c.audio);
  const Registration& a = c.first;
  const Registration& b = c.second;
  ASSERT_EQ(Register(registry, a.name, a.payload_type, a.frequency, a.channels, a.rate), 0);
  EXPECT_EQ(Register(registry, b.name, b.payload_type, b.frequency, b.channels, b.rate), c.second_result);
  std::vector<int> left;
  // RTP payload types have 7 bits, so 0 to 127 covers them all. Counting upwards is why the
  // expected lists are in ascending order.
  for (int type = 0; type < 128; ++type) {
    if (registry.PayloadTypeToPayload(static_cast<uint8_t>(type))) left.push_back(type);
  }
  EXPECT_EQ(left, c.registered);
  // The first type may be gone by now, as when opus moves from 111 to 120, and then there is no
  // rate to check. Video is left out because its union holds the codec type instead of a rate.
  if (c.audio && registry.PayloadTypeToPayload(static_cast<uint8_t>(a.payload_type))) {
    PayloadUnion specifics;
    ASSERT_TRUE(registry.FindPayload(static_cast<uint8_t>(a.payload_type), &specifics));
    EXPECT_EQ(specifics.Audio.rate, c.rate_of_first_type);
  }
  if (c.error) {
    EXPECT_EQ(log.Count(c.error), 1u);
  } else {
    EXPECT_TRUE(log.lines().empty());
  }
}

// The rate rows show both sides of the wildcard: opus stored with 0 takes the new 32000, while
// PCMU at 64000 refuses 32000 and keeps its own. Opus at 16000 mono is not compatible with 48000
// stereo, so nothing is replaced and both types stay.
INSTANTIATE_TEST_SUITE_P(
    SameTypeOrName, ReRegisterTest,
    testing::Values(
        ReRegisterCase{"AudioSameNameReplacesTheOlderType", true, {"opus", 111, 48000, 2, 0},
                       {"OPUS", 120, 48000, 2, 0}, 0, {120}, 0, nullptr},
        ReRegisterCase{"AudioSameNameOtherClockKeepsBoth", true, {"opus", 111, 48000, 2, 0},
                       {"opus", 112, 16000, 1, 0}, 0, {111, 112}, 0, nullptr},
        ReRegisterCase{"AudioSameTypeAndNameUpdatesTheRate", true, {"opus", 111, 48000, 2, 0},
                       {"opus", 111, 48000, 2, 32000}, 0, {111}, 32000, nullptr},
        ReRegisterCase{"AudioSameTypeOtherNameRefused", true, {"opus", 111, 48000, 2, 0},
                       {"PCMU", 111, 8000, 1, 64000}, -1, {111}, 0, "Payload type already registered: 111"},
        ReRegisterCase{"AudioSameTypeOtherRateRefused", true, {"PCMU", 0, 8000, 1, 64000},
                       {"PCMU", 0, 8000, 1, 32000}, -1, {0}, 64000, "Payload type already registered: 0"},
        ReRegisterCase{"VideoSameNameOnTwoTypesKeepsBoth", false, {"H264", 100, 90000, 1, 0},
                       {"H264", 101, 90000, 1, 0}, 0, {100, 101}, 0, nullptr},
        ReRegisterCase{"VideoSameTypeAndNameAccepted", false, {"H264", 100, 90000, 1, 0},
                       {"h264", 100, 90000, 1, 0}, 0, {100}, 0, nullptr}),
    [](const testing::TestParamInfo<ReRegisterCase>& info) { return std::string(info.param.name); });

// The first report returns false because no media type was stored yet, and the second returns true
// for the same type. Registering PCMA on the free type 8 then has to reset both remembered types
// to -1.
TEST(RTPPayloadRegistryTest, NewPayloadTypeMakesTheNextPacketReportAgain) {
  RTPPayloadRegistry registry = MakeRegistry(/*audio=*/true);
  ASSERT_EQ(Register(registry, "PCMU", 0, 8000, 1, 64000), 0);
  registry.set_last_received_payload_type(0);
  EXPECT_FALSE(registry.ReportMediaPayloadType(0));
  EXPECT_TRUE(registry.ReportMediaPayloadType(0));
  ASSERT_EQ(Register(registry, "PCMA", 8, 8000, 1, 64000), 0);
  EXPECT_EQ(registry.last_received_payload_type(), -1);
  EXPECT_EQ(registry.last_received_media_payload_type(), -1);
}

// One query against the fixed set of registrations made by the test; a found value of -1 also
// stands for an expected result of -1.
struct LookupCase {
  const char* name;
  bool audio;
  const char* payload_name;
  uint32_t frequency;
  size_t channels;
  uint32_t rate;
  int found;  // payload type, -1 when none
};

void PrintTo(const LookupCase& c, std::ostream* os) { *os << c.name; }

class ReceivePayloadTypeTest : public testing::TestWithParam<LookupCase> {};

// Registered: audio opus/111 48000 stereo 0 and PCMU/0 8000 mono 64000;
// video H264/100 and H264/101.
TEST_P(ReceivePayloadTypeTest, FindsTheRegisteredType) {
  const LookupCase& c = GetParam();
  test::LogCapture log(LS_INFO);
  RTPPayloadRegistry registry = MakeRegistry(c.audio);
  if (c.audio) {
    ASSERT_EQ(Register(registry, "opus", 111, 48000, 2, 0), 0);
    ASSERT_EQ(Register(registry, "PCMU", 0, 8000, 1, 64000), 0);
  } else {
    // Type 101 goes in before 100, so finding 100 shows that the lowest type wins and not the
    // first one registered.
    ASSERT_EQ(Register(registry, "H264", 101), 0);
    ASSERT_EQ(Register(registry, "H264", 100), 0);
  }
  int8_t payload_type = -1;
  EXPECT_EQ(registry.ReceivePayloadType(c.payload_name, c.frequency, c.channels, c.rate, &payload_type),
            c.found < 0 ? -1 : 0);
  if (c.found >= 0) {
    EXPECT_EQ(payload_type, c.found);
  }
  // The lookup logs the name before searching, so the line is expected for rows that find nothing
  // too.
  EXPECT_TRUE(log.Contains(std::string("RTPPayloadRegistry::ReceivePayloadType name:") + c.payload_name));
}

// The row with "opu" guards against prefix matching, and the video row with zeros shows that
// clock, channels and rate are ignored there. PCMU is stored with 64000, so asking with 0 finds it
// and asking with 32000 does not.
INSTANTIATE_TEST_SUITE_P(
    NameAndParameters, ReceivePayloadTypeTest,
    testing::Values(LookupCase{"AudioByNameInAnyCase", true, "OPUS", 48000, 2, 0, 111},
                    LookupCase{"AudioRateZeroMatchesAnyRate", true, "PCMU", 8000, 1, 0, 0},
                    LookupCase{"AudioRateMustMatchWhenGiven", true, "PCMU", 8000, 1, 32000, -1},
                    LookupCase{"AudioFrequencyMustMatch", true, "opus", 16000, 2, 0, -1},
                    LookupCase{"AudioChannelsMustMatch", true, "opus", 48000, 1, 0, -1},
                    LookupCase{"AudioNameIsComparedWhole", true, "opu", 48000, 2, 0, -1},
                    LookupCase{"VideoByNameAloneFirstType", false, "h264", 0, 0, 0, 100},
                    LookupCase{"VideoUnknownName", false, "VP8", 90000, 1, 0, -1}),
    [](const testing::TestParamInfo<LookupCase>& info) { return std::string(info.param.name); });

// The RTX packet of these rows: marker, payload type 97, sequence number
// 0x0100 on the RTX stream (SSRC 0xAAAAAAAA), original sequence number
// 0x1234 in the two bytes after the header, then the payload.
constexpr uint32_t kRtxSsrc = 0xAAAAAAAA;
// Differs from the RTX SSRC, so a restored packet that kept the old one would be noticed.
constexpr uint32_t kMediaSsrc = 0x11223344;

// The first byte, 0x80, is RTP version 2 without padding, extension or CSRCs, so the header is 12
// bytes. The timestamp is 0x1000. A payload of 20 gives 12 + 2 + 20 = 34 bytes; payload bytes
// count up from 1 so that a shifted copy would not compare equal.
Bytes RtxPacket(size_t payload_size) {
  Bytes p = {0x80, 0x80 | 97, 0x01, 0x00, 0x00, 0x00, 0x10, 0x00, 0xAA, 0xAA, 0xAA, 0xAA};
  p.push_back(0x12);
  p.push_back(0x34);
  for (size_t i = 0; i < payload_size; ++i) p.push_back(static_cast<uint8_t>(i + 1));
  return p;
}

// Padding where the RTX header should be: 12-byte header, then four bytes
// of padding.
Bytes RtxPacketOfPaddingOnly() {
  // The 14 bytes of an empty RTX packet plus two more make 16. The last byte, 4, is the padding
  // count, so the padding swallows the two bytes where the original sequence number would be, and
  // 12 + 4 + 2 = 18 exceeds 16.
  Bytes p = RtxPacket(0);
  // Sets the padding bit, which tells a parser to read the padding count from the last byte.
  p[0] |= 0x20;
  p.push_back(0x00);
  p.push_back(0x04);
  return p;
}

// A row gives a packet and the registry's setup. For refused rows the expected payload type is not
// used, because the test returns before comparing it.
struct RestoreCase {
  const char* name;
  Bytes packet;
  size_t length;       // the length handed in; 0: the packet's
  bool rtx_on;         // SSRC and 97 -> 96 mapping set
  int map_from;        // RTX payload type mapped to 96 (97 normally)
  bool red_registered;  // RED as payload type 127
  bool restored;
  int payload_type;  // of the restored packet, with the marker bit cleared
};

void PrintTo(const RestoreCase& c, std::ostream* os) { *os << c.name; }

class RestoreOriginalPacketTest : public testing::TestWithParam<RestoreCase> {};

// Refused packets must leave both the length and the output buffer unchanged; restored ones are
// checked field by field after parsing them again.
TEST_P(RestoreOriginalPacketTest, RestoresOrRefuses) {
  const RestoreCase& c = GetParam();
  test::LogCapture log;
  RTPPayloadRegistry registry = MakeRegistry(/*audio=*/false);
  ASSERT_EQ(Register(registry, "H264", 96), 0);
  if (c.red_registered) {
    ASSERT_EQ(Register(registry, "red", 127), 0);
  }
  // The SSRC is what IsRtx compares, and the mapping is what the restoring looks up. Rows that
  // skip both keep RTX off, so the packet's own type 97 survives.
  if (c.rtx_on) {
    registry.SetRtxSsrc(kRtxSsrc);
    registry.SetRtxPayloadType(c.map_from, 96);
  }
  Bytes packet = c.packet;
  RTPHeader header;
  ASSERT_TRUE(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header));
  EXPECT_EQ(registry.IsRtx(header), c.rtx_on);
  // Drops the lines logged by the registrations above, so the later check for an empty log is
  // about restoring alone.
  log.Clear();

  // Room for the buffer's full size, the rest poisoned so a write past it
  // shows.
  Bytes restored(RTPPayloadRegistry::kRestoreBufferSize + 16, 0xEE);
  // The header is parsed from the whole packet while a row may hand in a shorter length. That way
  // the 13-byte row gets past the parser and reaches the registry's own length check.
  size_t length = c.length ? c.length : packet.size();
  const size_t length_in = length;
  EXPECT_EQ(registry.RestoreOriginalPacket(restored.data(), packet.data(), &length, kMediaSsrc, header), c.restored);
  // This is the first byte past the allowed size, so it must still hold the poison value whatever
  // the result.
  EXPECT_EQ(restored[RTPPayloadRegistry::kRestoreBufferSize], 0xEE);
  EXPECT_TRUE(log.lines().empty()) << "refusals and restores log nothing";
  if (!c.restored) {
    EXPECT_EQ(length, length_in);
    EXPECT_EQ(restored[0], 0xEE) << "nothing written";
    return;
  }
  // The restored packet loses just the two bytes that carried the original sequence number; a
  // mismatch stops the test because the parsing below relies on this length.
  ASSERT_EQ(length, length_in - 2);
  RTPHeader original;
  ASSERT_TRUE(RtpUtility::RtpHeaderParser(restored.data(), length).Parse(&original));
  EXPECT_EQ(original.sequenceNumber, 0x1234);
  EXPECT_EQ(original.ssrc, kMediaSsrc);
  // The timestamp is copied with the header and not rewritten, unlike the sequence number and SSRC
  // checked above.
  EXPECT_EQ(original.timestamp, 0x1000u);
  EXPECT_TRUE(original.markerBit);
  EXPECT_EQ(original.payloadType, c.payload_type);
  // The payload follows the header directly.
  EXPECT_TRUE(std::equal(restored.begin() + 12, restored.begin() + static_cast<std::ptrdiff_t>(length),
                         packet.begin() + 14));
}

// The last two rows sit on either side of the size limit. A payload of 1500 - 12 = 1488 makes a
// 1502-byte RTX packet that restores to exactly 1500; one byte more restores to 1501 and is
// refused. In the unmapped row 98 is mapped while the packet carries 97, so the lookup fails.
INSTANTIATE_TEST_SUITE_P(
    RtxPackets, RestoreOriginalPacketTest,
    testing::Values(
        RestoreCase{"MediaTypeFromTheRtxMap", RtxPacket(20), 0, true, 97, false, true, 96},
        RestoreCase{"RedTypeWhenRedIsRegistered", RtxPacket(20), 0, true, 97, true, true, 127},
        RestoreCase{"RtxOffKeepsThePayloadType", RtxPacket(20), 0, false, 97, false, true, 97},
        RestoreCase{"UnmappedRtxTypeDroppedSilently", RtxPacket(20), 0, true, 98, false, false, 0},
        RestoreCase{"ThirteenBytesWithATwelveByteHeaderRefused", RtxPacket(0), 13, true, 97, false, false, 0},
        RestoreCase{"JustTheRtxHeaderRestoresAnEmptyPacket", RtxPacket(0), 0, true, 97, false, true, 96},
        RestoreCase{"PaddingLeavesNoRoomForTheRtxHeader", RtxPacketOfPaddingOnly(), 0, true, 97, false, false, 0},
        RestoreCase{"OriginalFillingTheBufferRestored", RtxPacket(1500 - 12), 0, true, 97, false, true, 96},
        RestoreCase{"OriginalLongerThanTheBufferRefused", RtxPacket(1500 - 11), 0, true, 97, false, false, 0}),
    [](const testing::TestParamInfo<RestoreCase>& info) { return std::string(info.param.name); });

TEST(RTPPayloadRegistryTest, RtxSettings) {
  test::LogCapture log;
  RTPPayloadRegistry registry = MakeRegistry(/*audio=*/true);
  uint32_t ssrc = 1;
  EXPECT_FALSE(registry.GetRtxSsrc(&ssrc));
  // A negative type must be logged and must not turn RTX on; the SSRC set afterwards does that by
  // itself, without a mapping.
  registry.SetRtxPayloadType(-1, 96);
  EXPECT_EQ(log.Count("Invalid RTX payload type: -1"), 1u);
  EXPECT_FALSE(registry.RtxEnabled());
  registry.SetRtxSsrc(kRtxSsrc);
  EXPECT_TRUE(registry.GetRtxSsrc(&ssrc));
  EXPECT_EQ(ssrc, kRtxSsrc);

  RTPHeader header;
  header.payloadType = 97;
  header.ssrc = kRtxSsrc;
  // RTX packets are recognised by SSRC and not by payload type: the same type 97 is ignored here
  // and accepted below once the SSRC is the media one.
  registry.SetIncomingPayloadType(header);
  EXPECT_EQ(registry.incoming_payload_type(), -1) << "an RTX packet is not the incoming payload";
  header.ssrc = kMediaSsrc;
  registry.SetIncomingPayloadType(header);
  EXPECT_EQ(registry.incoming_payload_type(), 97);
}

TEST(RTPPayloadRegistryTest, FrequencyAndEncapsulation) {
  RTPPayloadRegistry audio = MakeRegistry(/*audio=*/true);
  ASSERT_EQ(Register(audio, "opus", 111, 48000, 2, 0), 0);
  // RED shares opus's clock and channels, but the names differ, so this registration does not
  // remove type 111.
  ASSERT_EQ(Register(audio, "red", 127, 48000, 2, 0), 0);
  EXPECT_EQ(audio.GetPayloadTypeFrequency(111), 48000);
  EXPECT_EQ(audio.GetPayloadTypeFrequency(112), -1);
  RTPHeader header;
  header.payloadType = 127;
  EXPECT_TRUE(audio.IsRed(header));
  // RTX was never turned on in this registry, so the result rests on the RED type alone, here and
  // in the opposite check below.
  EXPECT_TRUE(audio.IsEncapsulated(header));
  header.payloadType = 111;
  EXPECT_FALSE(audio.IsEncapsulated(header));
  // The clock lookup has to fail once the type is removed, and removing it a second time still
  // reports success.
  ASSERT_EQ(audio.DeRegisterReceivePayload(111), 0);
  EXPECT_EQ(audio.GetPayloadTypeFrequency(111), -1);
  EXPECT_EQ(audio.DeRegisterReceivePayload(111), 0) << "an unknown type deregisters too";
}

}  // namespace
}  // namespace vesmo
