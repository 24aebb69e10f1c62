#include "vesmo/modules/rtp_rtcp/source/rtp_sender_audio.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace rtp_sender_audio_test {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartMs = 1000000;
constexpr uint32_t kSsrc = 0x11223344;
constexpr uint32_t kRtxSsrc = 0x55667788;
constexpr int8_t kPcmuPayloadType = 0;
constexpr int8_t kPcmaPayloadType = 8;
constexpr int8_t kCnPayloadType = 13;
constexpr int8_t kOpusPayloadType = 111;
constexpr int kRtxPayloadType = 98;
constexpr uint8_t kAudioLevelId = 1;
constexpr uint8_t kLevel = 42;
constexpr size_t kFrameBytes = 160;
constexpr int64_t kFrameMs = 20;

// What the transport saw of one packet, as an outside parser reads it.
struct SentPacket {
  Bytes bytes;
  int64_t capture_time_ms;
  RTPHeader header;

  bool rtx() const { return header.ssrc == kRtxSsrc; }
  // The media sequence number: an RTX payload starts with it.
  uint16_t media_sequence_number() const {
    if (!rtx()) return header.sequenceNumber;
    return static_cast<uint16_t>(bytes[header.headerLength] << 8 | bytes[header.headerLength + 1]);
  }
  // The audio payload, after the original sequence number for RTX.
  Bytes media_payload() const {
    const size_t begin = header.headerLength + (rtx() ? 2 : 0);
    return Bytes(bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                 bytes.end() - static_cast<std::ptrdiff_t>(header.paddingLength));
  }
};

// The payload of frame i: recognisable bytes of its own.
Bytes Frame(int i) {
  Bytes b(kFrameBytes);
  for (size_t k = 0; k < b.size(); ++k) b[k] = static_cast<uint8_t>(i * 7 + k);
  return b;
}

// A redundancy entry as the receiver gets it: level byte, then the payload.
Bytes Entry(int i) {
  Bytes e = Frame(i);
  e.insert(e.begin(), static_cast<uint8_t>(0x80 | kLevel));
  return e;
}

class RtpSenderAudioTest : public ::testing::Test {
 protected:
  RtpSenderAudioTest()
      : clock_(kStartMs * 1000),
        parser_(RtpHeaderParser::Create()),
        sender_(true, &clock_, &transport_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        audio_(RTPSenderAudio::Create(&clock_, &sender_)) {
    sender_.SetSSRC(kSsrc);
    sender_.SetStorePacketsStatus(true, 600);
    EXPECT_EQ(sender_.RegisterPayload("PCMU", kPcmuPayloadType, 8000, 1, 64000), 0);
    EXPECT_EQ(sender_.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, kAudioLevelId), 0);
    EXPECT_EQ(sender_.SetAudioLevel(kLevel), 0);
    EXPECT_EQ(audio_->SetAudioLevel(kLevel), 0);
    std::unique_ptr<RtpUtility::Payload> record;
    EXPECT_EQ(audio_->RegisterAudioPayload("PCMU", kPcmuPayloadType, 8000, 1, 64000, &record), 0);
    parser_->RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, kAudioLevelId);
  }
  ~RtpSenderAudioTest() override { SetAudioRedSize(1); }
  // Every packet sent must parse, whether the test reads it or not.
  void TearDown() override { Sent(); }

  // What went out so far, as an outside parser reads it.
  std::vector<SentPacket> Sent() const {
    std::vector<SentPacket> sent;
    for (const test::SentRtp& packet : transport_.rtp) {
      SentPacket p{packet.bytes, packet.capture_time_ms, {}};
      EXPECT_TRUE(parser_->Parse(p.bytes.data(), p.bytes.size(), &p.header));
      sent.push_back(std::move(p));
    }
    return sent;
  }

  void EnableRtx() {
    sender_.SetRtxStatus(kRtxRetransmitted);
    sender_.SetRtxSsrc(kRtxSsrc);
    sender_.SetRtxPayloadType(kRtxPayloadType, kPcmuPayloadType);
  }

  // A loss report to the payload sender under test; the red count it
  // leaves in the RTP sender.
  uint32_t ReportLoss(uint32_t fraction_lost) {
    uint32_t target = 32000;
    EXPECT_EQ(audio_->SetRedFractionLost(fraction_lost, &target), 0);
    return sender_.red_count_for_testing();
  }

  int32_t Send(int i, FrameType type = kAudioFrameSpeech, int8_t payload_type = kPcmuPayloadType) {
    const Bytes payload = Frame(i);
    return audio_->SendAudio(type, payload_type, static_cast<uint32_t>(i) * 160, payload.data(), payload.size(),
                             nullptr);
  }

  SimulatedClock clock_;
  test::CapturingTransport transport_;
  std::unique_ptr<RtpHeaderParser> parser_;
  RTPSender sender_;
  // The unit under test, on the real RTP sender (whose own payload sender
  // stays idle), so that tests can set any red count.
  std::unique_ptr<RTPSenderAudio> audio_;
};

// ---- Redundancy level from loss reports ------------------------------------

struct Report {
  int64_t advance_ms;  // before the report
  uint32_t fraction_lost;
  uint32_t target_in;
  int32_t result;
  uint32_t red_count;
  uint32_t target_out;
  const char* level_line;  // the whole level line, or nullptr for none
};

struct RedLevelCase {
  const char* name;
  int red_size;
  std::vector<Report> reports;
};

void PrintTo(const RedLevelCase& c, std::ostream* os) { *os << c.name; }

class RedLevelTest : public RtpSenderAudioTest, public ::testing::WithParamInterface<RedLevelCase> {};

TEST_P(RedLevelTest, SetsRedCountAndTarget) {
  const RedLevelCase& c = GetParam();
  SetAudioRedSize(c.red_size);
  for (size_t i = 0; i < c.reports.size(); ++i) {
    const Report& r = c.reports[i];
    SCOPED_TRACE("report " + std::to_string(i));
    clock_.AdvanceTimeMilliseconds(r.advance_ms);
    test::LogCapture log;
    uint32_t target = r.target_in;
    EXPECT_EQ(sender_.SetRedFractionLost(r.fraction_lost, &target), r.result);
    EXPECT_EQ(target, r.target_out);
    EXPECT_EQ(sender_.red_count_for_testing(), r.red_count);
    if (r.level_line == nullptr) {
      EXPECT_EQ(log.Count("percentlevel:"), 0u);
    } else {
      EXPECT_EQ(log.Count(r.level_line), 1u);
      EXPECT_EQ(log.Count("percentlevel:"), 1u);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    LossReports, RedLevelTest,
    ::testing::Values(
        RedLevelCase{"NoLossFirstReportGivesOneCopyTargetUnchanged",
                     1,
                     {{0, 0, 40000, 0, 1, 40000, "percentlevel:0,_lastredsize:1,targetbitrate:40000"}}},
        RedLevelCase{"ZeroTargetStandsFor32000", 1, {{0, 0, 0, 0, 1, 32000, "percentlevel:0,_lastredsize:1"}}},
        RedLevelCase{"FiveIsLevelZero", 1, {{0, 5, 40000, 0, 1, 40000, "percentlevel:0,_lastredsize:1"}}},
        RedLevelCase{"NineIsLevelZeroTenIsLevelTen",
                     1,
                     {{0, 9, 40000, 0, 1, 40000, "percentlevel:0,_lastredsize:1"},
                      {1000, 10, 40000, 0, 3, 30000, "percentlevel:10,_lastredsize:3,targetbitrate:30000"}}},
        RedLevelCase{"TwentyGivesThreeCopiesAndThreeQuartersDividedFirst",
                     1,
                     {{0, 20, 32003, 0, 3, 24000, "percentlevel:10,_lastredsize:3,targetbitrate:24000"}}},
        RedLevelCase{"SixtyGivesFourCopiesAndHalf",
                     1,
                     {{0, 60, 40000, 0, 4, 20000, "percentlevel:20,_lastredsize:4,targetbitrate:20000"}}},
        RedLevelCase{"LevelsThirtyAndFortyGiveSixAndSeven",
                     1,
                     {{0, 77, 40000, 0, 6, 20000, "percentlevel:30,_lastredsize:6,targetbitrate:20000"},
                      {1000, 102, 40000, 0, 7, 20000, "percentlevel:40,_lastredsize:7,targetbitrate:20000"}}},
        RedLevelCase{"FullLossGivesTenCopiesAndHalf",
                     1,
                     {{0, 255, 40000, 0, 10, 20000, "percentlevel:100,_lastredsize:10,targetbitrate:20000"}}},
        RedLevelCase{"SameSizeAgainIsNotLogged",
                     1,
                     {{0, 130, 32000, 0, 10, 16000, "percentlevel:50,_lastredsize:10,targetbitrate:16000"},
                      {1000, 200, 32000, 0, 10, 16000, nullptr}}},
        RedLevelCase{"AboveFullLossRefusedOnlyZeroTargetBecomes32000",
                     1,
                     {{0, 256, 0, -1, 0, 32000, nullptr}, {0, 256, 40000, -1, 0, 40000, nullptr}}},
        RedLevelCase{"NoLossOneSecondAfterBurstKeepsTenAndHalvesThenDropsAfter31s",
                     1,
                     {{0, 130, 32000, 0, 10, 16000, "percentlevel:50,_lastredsize:10,targetbitrate:16000"},
                      {1000, 0, 32000, 0, 10, 16000, "percentlevel:0,_lastredsize:10,targetbitrate:16000"},
                      {30000, 0, 32000, 0, 1, 32000, "percentlevel:0,_lastredsize:1,targetbitrate:32000"}}},
        RedLevelCase{"HoldEndsOnlyAfterThirtySecondsHaveFullyPassed",
                     1,
                     {{0, 130, 32000, 0, 10, 16000, "percentlevel:50"},
                      {30000, 0, 32000, 0, 10, 16000, "percentlevel:0,_lastredsize:10"},
                      {1, 0, 32000, 0, 1, 32000, "percentlevel:0,_lastredsize:1"}}},
        RedLevelCase{"HoldCountsFromTheLastLossyReport",
                     1,
                     {{0, 130, 32000, 0, 10, 16000, "percentlevel:50"},
                      {1000, 0, 32000, 0, 10, 16000, "percentlevel:0"},
                      {10000, 20, 32000, 0, 3, 24000, "percentlevel:10,_lastredsize:3,targetbitrate:24000"},
                      {25000, 0, 32000, 0, 3, 24000, "percentlevel:0,_lastredsize:3"},
                      {6000, 0, 32000, 0, 1, 32000, "percentlevel:0,_lastredsize:1"}}},
        RedLevelCase{"RedSizeZeroFallsToNoCopiesSilently",
                     0,
                     {{0, 0, 32000, 0, 0, 32000, nullptr},
                      {1000, 130, 32000, 0, 10, 16000, nullptr},
                      {31000, 0, 32000, 0, 0, 32000, nullptr}}}),
    [](const ::testing::TestParamInfo<RedLevelCase>& info) { return std::string(info.param.name); });

// ---- Marker and level ------------------------------------------------------

struct SpurtFrame {
  FrameType type;
  int8_t payload_type;
  bool marker;
};

struct SpurtCase {
  const char* name;
  std::vector<SpurtFrame> frames;
};

void PrintTo(const SpurtCase& c, std::ostream* os) { *os << c.name; }

class TalkSpurtTest : public RtpSenderAudioTest, public ::testing::WithParamInterface<SpurtCase> {};

TEST_P(TalkSpurtTest, MarksFirstPacketOfSpurtAndCarriesLevel) {
  std::unique_ptr<RtpUtility::Payload> record;
  ASSERT_EQ(audio_->RegisterAudioPayload("PCMA", kPcmaPayloadType, 8000, 1, 64000, &record), 0);
  ASSERT_EQ(audio_->RegisterAudioPayload("CN", kCnPayloadType, 8000, 1, 0, &record), 0);
  const std::vector<SpurtFrame>& frames = GetParam().frames;
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(Send(static_cast<int>(i), frames[i].type, frames[i].payload_type), 0);
  }
  const std::vector<SentPacket> sent = Sent();
  ASSERT_EQ(sent.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const RTPHeader& h = sent[i].header;
    EXPECT_EQ(h.markerBit, frames[i].marker);
    EXPECT_EQ(h.payloadType, frames[i].payload_type);
    EXPECT_TRUE(h.extension.hasAudioLevel);
    EXPECT_EQ(h.extension.audioLevel, kLevel);
    EXPECT_EQ(h.extension.voiceActivity, frames[i].type == kAudioFrameSpeech);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Spurts, TalkSpurtTest,
    ::testing::Values(
        SpurtCase{"FirstPacketOnly",
                  {{kAudioFrameSpeech, kPcmuPayloadType, true},
                   {kAudioFrameSpeech, kPcmuPayloadType, false},
                   {kAudioFrameSpeech, kPcmuPayloadType, false}}},
        SpurtCase{"SpeechAfterInBandSilence",
                  {{kAudioFrameSpeech, kPcmuPayloadType, true},
                   {kAudioFrameCN, kPcmuPayloadType, false},
                   {kAudioFrameCN, kPcmuPayloadType, false},
                   {kAudioFrameSpeech, kPcmuPayloadType, true}}},
        SpurtCase{"StreamStartingInSilence",
                  {{kAudioFrameCN, kPcmuPayloadType, false}, {kAudioFrameSpeech, kPcmuPayloadType, true}}},
        SpurtCase{"ComfortNoisePayloadTypeAndBack",
                  {{kAudioFrameSpeech, kPcmuPayloadType, true},
                   {kAudioFrameCN, kCnPayloadType, false},
                   {kAudioFrameSpeech, kPcmuPayloadType, true}}},
        SpurtCase{"CodecChange",
                  {{kAudioFrameSpeech, kPcmuPayloadType, true},
                   {kAudioFrameSpeech, kPcmaPayloadType, true},
                   {kAudioFrameSpeech, kPcmaPayloadType, false}}}),
    [](const ::testing::TestParamInfo<SpurtCase>& info) { return std::string(info.param.name); });

TEST_F(RtpSenderAudioTest, LevelAboveRangeIsRefused) { EXPECT_EQ(sender_.SetAudioLevel(128), -1); }

TEST_F(RtpSenderAudioTest, FrequencyIsThatOfThePayloadSentLast) {
  std::unique_ptr<RtpUtility::Payload> record;
  ASSERT_EQ(audio_->RegisterAudioPayload("opus", kOpusPayloadType, 48000, 2, 32000, &record), 0);
  EXPECT_EQ(audio_->AudioFrequency(), 8000);  // the first registered
  ASSERT_EQ(Send(0, kAudioFrameSpeech, kOpusPayloadType), 0);
  EXPECT_EQ(audio_->AudioFrequency(), 48000);
}

// ---- Protection after every packet ------------------------------------------

// RTX retransmitting, packing on: every packet after the first carries the
// entries of the red count packets before it, newest first, and goes out on
// the RTX SSRC; a NACK is answered with the plain copy.
TEST_F(RtpSenderAudioTest, PackingCarriesEarlierPacketsOverRtxAndNackGetsPlainCopy) {
  EnableRtx();
  ASSERT_EQ(sender_.EnableAudioRetraRedPack(true), 0);  // the RTP sender's redundancy flag
  ASSERT_EQ(audio_->EnableAudioRetraRedPack(true), 0);
  ASSERT_EQ(ReportLoss(20), 3u);
  sender_.SetSequenceNumber(1000);

  constexpr int kPackets = 5;
  for (int i = 0; i < kPackets; ++i) {
    ASSERT_EQ(Send(i), 0);
    clock_.AdvanceTimeMilliseconds(kFrameMs);
  }
  const std::vector<SentPacket> sent = Sent();
  ASSERT_EQ(sent.size(), static_cast<size_t>(kPackets));
  for (int i = 0; i < kPackets; ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const SentPacket& p = sent[static_cast<size_t>(i)];
    EXPECT_EQ(p.media_sequence_number(), 1000 + i);
    EXPECT_EQ(p.media_payload(), Frame(i));
    std::vector<Bytes> expected;
    for (int k = i - 1; k >= 0 && k >= i - 3; --k) expected.push_back(Entry(k));
    EXPECT_EQ(p.header.extension.redAudioPayloads, expected);
    EXPECT_EQ(p.header.extension.hasRedAudio, !expected.empty());
    // The first has nothing to carry and goes out plainly.
    EXPECT_EQ(p.rtx(), i > 0);
    if (p.rtx()) {
      EXPECT_EQ(p.header.payloadType, kRtxPayloadType);
    }
    // The level travels in the two-byte block too.
    EXPECT_TRUE(p.header.extension.hasAudioLevel);
    EXPECT_EQ(p.header.extension.audioLevel, kLevel);
  }

  sender_.SetTargetBitrate(1000000);
  transport_.rtp.clear();
  sender_.OnReceivedNACK({1004}, 100);
  const std::vector<SentPacket> resends = Sent();
  ASSERT_EQ(resends.size(), 1u);
  const SentPacket& resent = resends[0];
  EXPECT_TRUE(resent.rtx());
  EXPECT_EQ(resent.media_sequence_number(), 1004);
  EXPECT_FALSE(resent.header.extension.hasRedAudio);
  EXPECT_EQ(resent.media_payload(), Frame(4));
  EXPECT_TRUE(resent.header.extension.hasAudioLevel);
  EXPECT_EQ(resent.header.extension.audioLevel, kLevel);
  EXPECT_TRUE(resent.header.extension.voiceActivity);
}

// One packet on the wire: its media sequence number and whether it went on
// the RTX SSRC.
struct Wire {
  uint16_t sequence_number;
  bool rtx;
};

bool operator==(const Wire& a, const Wire& b) { return a.sequence_number == b.sequence_number && a.rtx == b.rtx; }
std::ostream& operator<<(std::ostream& os, const Wire& w) {
  return os << (w.rtx ? "rtx " : "") << w.sequence_number;
}

struct ResendCase {
  const char* name;
  bool rtx;
  uint32_t red_count;
  uint16_t first_sequence_number;
  std::vector<int64_t> gaps_ms;  // before each packet after the first
  std::vector<Wire> wire;
};

void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.name; }

class ResendTest : public RtpSenderAudioTest, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(ResendTest, FollowsEachPacketWithEarlierOnes) {
  const ResendCase& c = GetParam();
  if (c.rtx) EnableRtx();
  audio_->SetRedCountForTesting(c.red_count);
  sender_.SetSequenceNumber(c.first_sequence_number);
  for (size_t i = 0; i <= c.gaps_ms.size(); ++i) {
    if (i > 0) clock_.AdvanceTimeMilliseconds(c.gaps_ms[i - 1]);
    ASSERT_EQ(Send(static_cast<int>(i)), 0);
  }
  std::vector<Wire> wire;
  for (const SentPacket& p : Sent()) {
    wire.push_back({p.media_sequence_number(), p.rtx()});
    // Whichever way it goes, a packet is its frame unchanged.
    EXPECT_EQ(p.media_payload(), Frame(static_cast<uint16_t>(p.media_sequence_number() - c.first_sequence_number)));
  }
  EXPECT_EQ(wire, c.wire);
}

INSTANTIATE_TEST_SUITE_P(
    Protection, ResendTest,
    ::testing::Values(
        ResendCase{"RtxTwoPreviousAfterEach",
                   true,
                   2,
                   98,
                   {kFrameMs, kFrameMs},
                   {{98, false}, {99, false}, {98, true}, {100, false}, {98, true}, {99, true}}},
        ResendCase{"RtxAcrossSequenceWrap",
                   true,
                   2,
                   65534,
                   {kFrameMs, kFrameMs},
                   {{65534, false}, {65535, false}, {65534, true}, {0, false}, {65534, true}, {65535, true}}},
        ResendCase{"RtxSkipsPacketReSentWithinTenMs",
                   true,
                   2,
                   98,
                   {kFrameMs, kFrameMs, 5},
                   {{98, false}, {99, false}, {98, true}, {100, false}, {98, true}, {99, true}, {101, false},
                    {100, true}}},
        ResendCase{"RtxRedCountZeroNoReSend", true, 0, 98, {kFrameMs}, {{98, false}, {99, false}}},
        ResendCase{"NoRtxOnePreviousAgain",
                   false,
                   1,
                   500,
                   {kFrameMs, kFrameMs},
                   {{500, false}, {501, false}, {500, false}, {502, false}, {501, false}}},
        ResendCase{"NoRtxThreePreviousOldestFirst",
                   false,
                   3,
                   500,
                   {kFrameMs, kFrameMs, kFrameMs, kFrameMs},
                   {{500, false},
                    {501, false}, {500, false},
                    {502, false}, {500, false}, {501, false},
                    {503, false}, {500, false}, {501, false}, {502, false},
                    {504, false}, {501, false}, {502, false}, {503, false}}},
        ResendCase{"NoRtxRedCountZeroNoCopies", false, 0, 500, {kFrameMs}, {{500, false}, {501, false}}}),
    [](const ::testing::TestParamInfo<ResendCase>& info) { return std::string(info.param.name); });

// Without RTX a change of the red count keeps the newest copies, oldest
// first: more once it rises, only the last ones once it falls.
TEST_F(RtpSenderAudioTest, CopiesWithoutRtxFollowTheRedCount) {
  sender_.SetSequenceNumber(500);
  const struct {
    uint32_t red_count;
    int packets;
  } steps[] = {{2, 3}, {4, 3}, {1, 2}};
  int i = 0;
  for (const auto& step : steps) {
    audio_->SetRedCountForTesting(step.red_count);
    for (int k = 0; k < step.packets; ++k, ++i) {
      ASSERT_EQ(Send(i), 0);
      clock_.AdvanceTimeMilliseconds(kFrameMs);
    }
  }
  std::vector<uint16_t> wire;
  for (const SentPacket& p : Sent()) {
    wire.push_back(p.header.sequenceNumber);
    EXPECT_EQ(p.media_payload(), Frame(p.header.sequenceNumber - 500));
  }
  EXPECT_EQ(wire, (std::vector<uint16_t>{500, 501, 500, 502, 500, 501, 503, 501, 502, 504, 501, 502, 503, 505, 501,
                                          502, 503, 504, 506, 502, 503, 504, 505, 507, 506}));
}

// With RTX off the copy is the very packet sent before.
TEST_F(RtpSenderAudioTest, CopiesWithoutRtxAreTheSameBytes) {
  ASSERT_EQ(ReportLoss(0), 1u);
  ASSERT_EQ(Send(0), 0);
  clock_.AdvanceTimeMilliseconds(kFrameMs);
  ASSERT_EQ(Send(1), 0);
  const std::vector<SentPacket> sent = Sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].bytes, sent[0].bytes);
  EXPECT_EQ(sent[2].capture_time_ms, sent[0].capture_time_ms);
}

// ---- Log lines ---------------------------------------------------------------

// Through the RTP sender's own payload sender, as the module drives it.
TEST_F(RtpSenderAudioTest, LogsPackingChangesAndFirstPacketOnce) {
  test::LogCapture log;
  EXPECT_EQ(sender_.EnableAudioRetraRedPack(true), 0);
  EXPECT_EQ(sender_.EnableAudioRetraRedPack(false), 0);
  const Bytes payload = Frame(0);
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(sender_.SendOutgoingData(kAudioFrameSpeech, kPcmuPayloadType, 160 * static_cast<uint32_t>(i),
                                       clock_.TimeInMilliseconds(), payload.data(), payload.size(), nullptr, nullptr),
              0);
  }
  EXPECT_EQ(transport_.rtp.size(), 2u);
  EXPECT_EQ(log.Count("RTPSenderAudio::EnableAudioRetraRedPack, enable[1] "), 1u);
  EXPECT_EQ(log.Count("RTPSenderAudio::EnableAudioRetraRedPack, enable[0] "), 1u);
  EXPECT_EQ(log.Count("First audio RTP packet sent to pacer"), 1u);
}

}  // namespace rtp_sender_audio_test
}  // namespace vesmo
