#include "vesmo/modules/rtp_rtcp/source/rtp_sender.h"

#include <gtest/gtest.h>

#include <cstring>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartMs = 1000000;
constexpr int8_t kPayloadType = 96;
constexpr int8_t kRtxPayloadType = 97;
constexpr uint32_t kSsrc = 0x11223344;
constexpr uint32_t kRtxSsrc = 0x55667788;
constexpr uint8_t kAudioLevelId = 1;  // the ID the two-byte parse reads the level under

struct PacedPacket {
  RtpPacketSender::Priority priority;
  uint32_t ssrc;
  uint16_t sequence_number;
  int64_t capture_time_ms;
  size_t bytes;
  bool retransmission;
};

class FakePacer : public RtpPacketSender {
 public:
  void InsertPacket(Priority priority, uint32_t ssrc, uint16_t sequence_number, int64_t capture_time_ms,
                    size_t bytes, bool retransmission) override {
    packets.push_back({priority, ssrc, sequence_number, capture_time_ms, bytes, retransmission});
  }
  std::vector<PacedPacket> packets;
};

class FakeAllocator : public TransportSequenceNumberAllocator {
 public:
  uint16_t AllocateSequenceNumber() override { return next++; }
  uint16_t next = 4000;
};

class FakeFeedbackObserver : public TransportFeedbackObserver {
 public:
  struct Added {
    uint16_t sequence_number;
    size_t length;
    bool was_paced;
  };
  void AddPacket(uint16_t sequence_number, size_t length, bool was_paced) override {
    added.push_back({sequence_number, length, was_paced});
  }
  std::vector<Added> added;
};

class Observers : public BitrateStatisticsObserver, public FrameCountObserver, public SendSideDelayObserver {
 public:
  void Notify(uint32_t total, uint32_t retransmit, uint32_t ssrc) override {
    total_bps = total;
    retransmit_bps = retransmit;
    bitrate_ssrc = ssrc;
  }
  void FrameCountUpdated(const FrameCounts& counts, uint32_t ssrc) override {
    frame_counts = counts;
    frame_ssrc = ssrc;
  }
  void SendSideDelayUpdated(int avg, int max, uint32_t ssrc) override {
    avg_delay_ms = avg;
    max_delay_ms = max;
    delay_ssrc = ssrc;
  }
  uint32_t total_bps = 0, retransmit_bps = 0, bitrate_ssrc = 0;
  FrameCounts frame_counts;
  uint32_t frame_ssrc = 0;
  int avg_delay_ms = -1, max_delay_ms = -1;
  uint32_t delay_ssrc = 0;
};

RTPHeader Parse(const Bytes& packet, const RtpHeaderExtensionMap* map = nullptr) {
  RTPHeader header;
  EXPECT_TRUE(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header, map));
  return header;
}

Bytes Entry(uint8_t tag, size_t length) { return Bytes(length, tag); }

class RtpSenderTest : public ::testing::Test {
 protected:
  void Create(bool audio, bool paced = false) {
    sender_ = std::make_unique<RTPSender>(audio, &clock_, &transport_, paced ? &pacer_ : nullptr, &allocator_,
                                          &feedback_, &observers_, &observers_, &observers_);
    sender_->SetSSRC(kSsrc);
    sender_->SetSequenceNumber(100);
    sender_->SetStartTimestamp(0, true);
    sender_->SetStorePacketsStatus(true, 200);
    if (audio) {
      ASSERT_EQ(0, sender_->RegisterPayload("PCMU", 0, 8000, 1, 64000));
    } else {
      ASSERT_EQ(0, sender_->RegisterPayload("H264", kPayloadType, 90000, 0, 0));
    }
  }

  void Register(RTPExtensionType type, uint8_t id) {
    ASSERT_EQ(0, sender_->RegisterRtpHeaderExtension(type, id));
    ASSERT_EQ(0, map_.Register(type, id));
  }

  void EnableRtx() {
    sender_->SetRtxStatus(kRtxRetransmitted);
    sender_->SetRtxSsrc(kRtxSsrc);
    sender_->SetRtxPayloadType(kRtxPayloadType, kPayloadType);
  }

  // Builds a packet with payload_length bytes of `fill` after the header and
  // hands it to SendToNetwork; its sequence number.
  uint16_t SendPacket(size_t payload_length, int64_t capture_time_ms = -1, uint8_t fill = 0xAB,
                      RtpPacketSender::Priority priority = RtpPacketSender::kNormalPriority) {
    uint8_t buffer[RTPPacketHistory::kMaxPacketLength];
    const uint16_t sequence_number = sender_->SequenceNumber();
    const int32_t header_length =
        sender_->BuildRtpHeader(buffer, kPayloadType, false, 1234, clock_.TimeInMilliseconds(), payload_length);
    EXPECT_GT(header_length, 0);
    std::memset(buffer + header_length, fill, payload_length);
    EXPECT_EQ(0, sender_->SendToNetwork(buffer, payload_length, header_length, capture_time_ms,
                                        kAllowRetransmission, priority));
    return sequence_number;
  }

  // A header as an audio packet with `payload_length` payload bytes would
  // get it.
  Bytes BuildHeader(size_t payload_length) {
    uint8_t buffer[RTPPacketHistory::kMaxPacketLength];
    const int32_t header_length = sender_->BuildRtpHeader(buffer, 0, false, 160, clock_.TimeInMilliseconds(),
                                                          payload_length);
    EXPECT_GT(header_length, 0);
    return Bytes(buffer, buffer + header_length);
  }

  SimulatedClock clock_{kStartMs * 1000};
  test::CapturingTransport transport_;
  FakePacer pacer_;
  FakeAllocator allocator_;
  FakeFeedbackObserver feedback_;
  Observers observers_;
  RtpHeaderExtensionMap map_;
  std::unique_ptr<RTPSender> sender_;
};

// ----------------------------------------------------------------- identity

TEST_F(RtpSenderTest, SsrcIsRandomNonZeroUniqueAndRegeneratedOnlyWhenNotSet) {
  RTPSender a(false, &clock_, &transport_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  RTPSender b(false, &clock_, &transport_, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_NE(0u, a.SSRC());
  EXPECT_NE(a.SSRC(), b.SSRC());
  EXPECT_NE(a.SSRC(), a.RtxSsrc());
  EXPECT_GE(a.SequenceNumber(), 1);
  EXPECT_LE(a.SequenceNumber(), RTPSender::kMaxInitRtpSeqNumber);

  const uint32_t drawn = a.SSRC();
  const uint32_t regenerated = a.GenerateNewSSRC();
  EXPECT_NE(0u, regenerated);
  EXPECT_NE(drawn, regenerated);
  EXPECT_EQ(regenerated, a.SSRC());

  a.SetSSRC(kSsrc);
  EXPECT_EQ(0u, a.GenerateNewSSRC());
  a.SetSendingStatus(false);
  EXPECT_EQ(kSsrc, a.SSRC());
}

TEST_F(RtpSenderTest, HeaderCarriesIdentityCsrcsAndCounters) {
  Create(false);
  sender_->SetStartTimestamp(1000, true);
  sender_->SetCsrcs({0xA1, 0xA2});
  Bytes header = BuildHeader(0);
  const RTPHeader parsed = Parse(header);
  EXPECT_EQ(kSsrc, parsed.ssrc);
  EXPECT_EQ(100, parsed.sequenceNumber);
  EXPECT_EQ(1000u + 160u, parsed.timestamp);
  ASSERT_EQ(2, parsed.numCSRCs);
  EXPECT_EQ(0xA2u, parsed.arrOfCSRCs[1]);
  EXPECT_EQ(20u, parsed.headerLength);
  EXPECT_EQ(101, sender_->SequenceNumber());
  EXPECT_EQ(1160u, sender_->Timestamp());

  // The history copy's header leaves the counters alone.
  uint8_t buffer[RTPPacketHistory::kMaxPacketLength];
  EXPECT_EQ(20, sender_->BuildRtpHeaderWithoutRed(buffer, 7, kPayloadType, true, 42));
  const RTPHeader copy = Parse(Bytes(buffer, buffer + 20));
  EXPECT_EQ(7, copy.sequenceNumber);
  EXPECT_EQ(42u, copy.timestamp);
  EXPECT_TRUE(copy.markerBit);
  EXPECT_EQ(101, sender_->SequenceNumber());
  EXPECT_EQ(1160u, sender_->Timestamp());
}

// -------------------------------------------------------------------- sizes

struct SizeCase {
  const char* name;
  size_t max_payload_length;  // 0: the default
  int csrcs;
  bool toffset_and_abs_send_time;
  bool rtx;
  size_t header_length;
  size_t max_data_payload_length;
};

std::ostream& operator<<(std::ostream& os, const SizeCase& c) { return os << c.name; }

class RtpSenderSizeTest : public RtpSenderTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(RtpSenderSizeTest, PayloadBudget) {
  const SizeCase& c = GetParam();
  Create(false);
  if (c.max_payload_length) {
    ASSERT_EQ(0, sender_->SetMaxPayloadLength(c.max_payload_length));
  }
  sender_->SetCsrcs(std::vector<uint32_t>(c.csrcs, 0xC0));
  if (c.toffset_and_abs_send_time) {
    Register(kRtpExtensionTransmissionTimeOffset, 1);
    Register(kRtpExtensionAbsoluteSendTime, 2);
  }
  if (c.rtx) EnableRtx();
  EXPECT_EQ(c.header_length, sender_->RtpHeaderLength());
  EXPECT_EQ(c.max_data_payload_length, sender_->MaxDataPayloadLength());
}

INSTANTIATE_TEST_SUITE_P(
    All, RtpSenderSizeTest,
    ::testing::Values(SizeCase{"DefaultIsMtu1500Minus28", 0, 0, false, false, 12, 1460},
                      SizeCase{"MtuOf1200", 1200 - 28, 0, false, false, 12, 1160},
                      SizeCase{"CsrcsAndExtensionsCountInTheHeader", 0, 2, true, false, 32, 1440},
                      SizeCase{"RtxKeepsTwoBytesFree", 0, 0, true, true, 24, 1446}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtpSenderTest, MaxPayloadLengthOutOfRangeIsRefused) {
  Create(false);
  EXPECT_EQ(-1, sender_->SetMaxPayloadLength(RTPSender::kMinMaxPayloadLength - 1));
  EXPECT_EQ(-1, sender_->SetMaxPayloadLength(RTPPacketHistory::kMaxPacketLength + 1));
  EXPECT_EQ(RTPSender::kDefaultMaxPayloadLength, sender_->MaxPayloadLength());
}

// ------------------------------------------------------- payload registration

TEST_F(RtpSenderTest, PayloadRegistration) {
  Create(true);
  CodecInst opus;
  opus.pltype = 111;
  std::strcpy(opus.plname, "opus");
  opus.plfreq = 48000;
  opus.channels = 2;
  opus.rate = 0;
  EXPECT_EQ(0, sender_->RegisterPayload(opus));
  EXPECT_EQ(0, sender_->RegisterPayload(opus)) << "the same codec again";
  EXPECT_EQ(0, sender_->RegisterPayload("OPUS", 111, 48000, 2, 32000)) << "a rate of 0 matches any";
  EXPECT_EQ(-1, sender_->RegisterPayload("opus", 111, 16000, 2, 32000)) << "other clock rate";
  EXPECT_EQ(-1, sender_->RegisterPayload("PCMA", 0, 8000, 1, 64000)) << "type taken by PCMU";

  test::LogCapture logs;
  EXPECT_EQ(-1, sender_->SendOutgoingData(kAudioFrameSpeech, 9, 0, -1, nullptr, 0, nullptr, nullptr));
  EXPECT_TRUE(logs.Contains("Payload type 9 not registered."));
  EXPECT_EQ(0, sender_->DeRegisterSendPayload(111));
  EXPECT_EQ(-1, sender_->DeRegisterSendPayload(111));
}

// ----------------------------------------------------------- header building

enum class Block { kNone, kOneByte, kTwoByte };

struct RedHeaderCase {
  const char* name;
  bool red_flag;
  uint32_t red_count;
  int entries;  // AddRedPayload calls, entry i tagged i and i + 1 bytes long
  bool audio_level_registered;
  bool reset_before_send;
  Block block;
  std::vector<int> carried;  // tags of the entries in the block, in element order
};

std::ostream& operator<<(std::ostream& os, const RedHeaderCase& c) { return os << c.name; }

class RtpSenderRedHeaderTest : public RtpSenderTest, public ::testing::WithParamInterface<RedHeaderCase> {};

TEST_P(RtpSenderRedHeaderTest, ChoosesTheBlockAndEntries) {
  const RedHeaderCase& c = GetParam();
  Create(true);
  if (c.audio_level_registered) Register(kRtpExtensionAudioLevel, kAudioLevelId);
  EXPECT_EQ(0, sender_->EnableAudioRetraRedPack(c.red_flag));
  EXPECT_EQ(0, sender_->SetRedCount(c.red_count));
  for (int i = 0; i < c.entries; ++i) {
    const Bytes entry = Entry(static_cast<uint8_t>(i), static_cast<size_t>(i) + 1);
    ASSERT_EQ(0, sender_->AddRedPayload(entry.data(), static_cast<uint16_t>(entry.size())));
  }
  EXPECT_TRUE(sender_->SetAudioLevelInfo(true, 37));
  test::LogCapture logs;
  if (c.reset_before_send) {
    EXPECT_EQ(0, sender_->ResetRedStatus());
    EXPECT_TRUE(logs.Contains("ResetRedStatus: "));
  }

  const Bytes header = BuildHeader(20);
  const RTPHeader parsed = Parse(header, &map_);
  const bool extension_bit = (header[0] & 0x10) != 0;
  switch (c.block) {
    case Block::kNone:
      EXPECT_FALSE(extension_bit);
      EXPECT_EQ(12u, header.size());
      break;
    case Block::kOneByte:
      ASSERT_TRUE(extension_bit);
      EXPECT_EQ(0xBE, header[12]);
      EXPECT_EQ(0xDE, header[13]);
      break;
    case Block::kTwoByte:
      ASSERT_TRUE(extension_bit);
      EXPECT_EQ(0x10, header[12]);
      EXPECT_EQ(0x01, header[13]);
      break;
  }
  EXPECT_EQ(header.size(), parsed.headerLength);
  EXPECT_EQ(c.audio_level_registered, parsed.extension.hasAudioLevel);
  if (c.audio_level_registered) {
    EXPECT_TRUE(parsed.extension.voiceActivity);
    EXPECT_EQ(37, parsed.extension.audioLevel);
  }
  EXPECT_EQ(!c.carried.empty(), parsed.extension.hasRedAudio);
  std::vector<Bytes> expected;
  for (int tag : c.carried) expected.push_back(Entry(static_cast<uint8_t>(tag), static_cast<size_t>(tag) + 1));
  EXPECT_EQ(expected, parsed.extension.redAudioPayloads);

  // Element IDs on the wire: the level first, then 0xF0, 0xF1, ... in order.
  if (c.block == Block::kTwoByte) {
    size_t pos = 16;
    if (c.audio_level_registered) {
      EXPECT_EQ(kAudioLevelId, header[pos]);
      pos += 4;
    }
    for (size_t i = 0; i < c.carried.size(); ++i) {
      EXPECT_EQ(0xF0 + i, header[pos]) << "element " << i;
      pos += 2 + header[pos + 1];
    }
    EXPECT_LE(pos, header.size());
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, RtpSenderRedHeaderTest,
    ::testing::Values(
        RedHeaderCase{"RedThreeOfFiveEntriesNewestFirst", true, 3, 5, true, false, Block::kTwoByte, {4, 3, 2}},
        RedHeaderCase{"RedThreeWithOneEntryGivesOneElement", true, 3, 1, true, false, Block::kTwoByte, {0}},
        RedHeaderCase{"RedCountZeroUsesTheOneByteBlock", true, 0, 5, true, false, Block::kOneByte, {}},
        RedHeaderCase{"RedFlagOffUsesTheOneByteBlock", false, 3, 5, true, false, Block::kOneByte, {}},
        RedHeaderCase{"EmptyStoreWithoutLevelWritesNoBlock", true, 3, 0, false, false, Block::kNone, {}},
        RedHeaderCase{"EmptyStoreWithLevelCarriesTheLevelAlone", true, 3, 0, true, false, Block::kTwoByte, {}},
        RedHeaderCase{"EleventhEntryDropsTheOldest", true, 10, 11, false, false, Block::kTwoByte,
                      {10, 9, 8, 7, 6, 5, 4, 3, 2, 1}},
        RedHeaderCase{"ResetRedStatusBackToTheOneByteBlock", true, 3, 5, true, true, Block::kOneByte, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtpSenderTest, RedundancyControlsRefuseBadInput) {
  Create(true);
  const uint8_t byte = 1;
  EXPECT_EQ(-1, sender_->AddRedPayload(nullptr, 1));
  EXPECT_EQ(-1, sender_->AddRedPayload(&byte, 0));
  EXPECT_EQ(0u, sender_->red_entries_for_testing());
  EXPECT_EQ(0, sender_->SetRedCount(10));
  EXPECT_EQ(-1, sender_->SetRedCount(11));
  EXPECT_EQ(10u, sender_->red_count_for_testing());

  Create(false);
  EXPECT_EQ(-1, sender_->EnableAudioRetraRedPack(true));
  uint32_t target = 32000;
  EXPECT_EQ(-1, sender_->SetRedFractionLost(20, &target));
}

TEST_F(RtpSenderTest, OneByteBlockWritesRidPlaceholderAndRidByte) {
  Create(false);
  Register(kRtpExtensionRtpStreamId, 5);
  Register(kRtpExtensionRepairedRtpStreamId, 6);
  Register(kRtpExtensionAlphaChannelId, 7);
  sender_->SetVideoRID(0x31);
  const Bytes header = BuildHeader(0);
  const RTPHeader parsed = Parse(header, &map_);
  EXPECT_EQ(0x68, parsed.extension.rtpStreamId);
  EXPECT_EQ(0x31, parsed.extension.repairedRtpStreamId);
  EXPECT_EQ(0x31, parsed.extension.alphaChannel);
  EXPECT_EQ(12u + 4 + 8, header.size());
}

struct RidUpdateCase {
  const char* name;
  bool registered;
  int corrupt_byte;  // offset in the packet to overwrite, -1 for none
  bool result;
  bool warning;
};

std::ostream& operator<<(std::ostream& os, const RidUpdateCase& c) { return os << c.name; }

class RtpSenderRidUpdateTest : public RtpSenderTest, public ::testing::WithParamInterface<RidUpdateCase> {};

TEST_P(RtpSenderRidUpdateTest, WritesOnlyAnElementFoundWhereTheRegistrationPutsIt) {
  const RidUpdateCase& c = GetParam();
  Create(false);
  Register(kRtpExtensionTransmissionTimeOffset, 1);
  if (c.registered) Register(kRtpExtensionRtpStreamId, 2);
  Bytes packet = BuildHeader(0);
  packet.resize(packet.size() + 10, 0);
  if (c.corrupt_byte >= 0) packet[static_cast<size_t>(c.corrupt_byte)] = 0x21;  // ID 2 with two data bytes
  const RTPHeader header = Parse(packet);
  const Bytes before = packet;
  test::LogCapture logs;
  EXPECT_EQ(c.result, sender_->UpdateVideoRid(packet.data(), packet.size(), header, 0x6D));
  EXPECT_EQ(c.warning, logs.Contains("Failed to update video rid"));
  if (c.result) {
    EXPECT_EQ(0x6D, packet[12 + 4 + 4 + 1]);
  } else {
    EXPECT_EQ(before, packet);
  }
}

INSTANTIATE_TEST_SUITE_P(All, RtpSenderRidUpdateTest,
                         ::testing::Values(RidUpdateCase{"Written", true, -1, true, false},
                                           RidUpdateCase{"NotRegisteredSilent", false, -1, false, false},
                                           RidUpdateCase{"WrongElementByteWarns", true, 20, false, true},
                                           RidUpdateCase{"NoOneByteBlockWarns", true, 12, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------- redundancy that does not fit

struct OversizeCase {
  const char* name;
  size_t max_payload_length;
  bool rtx;
  std::vector<size_t> entry_sizes;  // oldest first
  size_t payload_length;
  size_t carried;  // newest entries expected in the block
};

std::ostream& operator<<(std::ostream& os, const OversizeCase& c) { return os << c.name; }

class RtpSenderOversizeRedTest : public RtpSenderTest, public ::testing::WithParamInterface<OversizeCase> {};

TEST_P(RtpSenderOversizeRedTest, BlockTakesOnlyWhatThePayloadLeaves) {
  const OversizeCase& c = GetParam();
  Create(true);
  ASSERT_EQ(0, sender_->SetMaxPayloadLength(c.max_payload_length));
  Register(kRtpExtensionAudioLevel, kAudioLevelId);
  if (c.rtx) {
    sender_->SetRtxStatus(kRtxRetransmitted);
    sender_->SetRtxSsrc(kRtxSsrc);
    sender_->SetRtxPayloadType(98, 0);
  }
  ASSERT_EQ(0, sender_->EnableAudioRetraRedPack(true));
  ASSERT_EQ(0, sender_->SetRedCount(10));
  std::vector<Bytes> entries;
  for (size_t i = 0; i < c.entry_sizes.size(); ++i) {
    entries.push_back(Entry(static_cast<uint8_t>(i + 1), c.entry_sizes[i]));
    ASSERT_EQ(0, sender_->AddRedPayload(entries.back().data(), static_cast<uint16_t>(entries.back().size())));
  }

  // Filled beyond the packet so a write past it would show.
  Bytes buffer(2 * RTPPacketHistory::kMaxPacketLength, 0xEE);
  const int32_t header_length = sender_->BuildRtpHeader(buffer.data(), 0, false, 160, kStartMs, c.payload_length);
  ASSERT_GT(header_length, 0);
  for (size_t i = static_cast<size_t>(header_length); i < buffer.size(); ++i) {
    ASSERT_EQ(0xEE, buffer[i]) << "written past the header at " << i;
  }
  std::memset(buffer.data() + header_length, 0x5A, c.payload_length);
  const size_t length = static_cast<size_t>(header_length) + c.payload_length;
  EXPECT_LE(length, c.max_payload_length);
  const Bytes packet(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length));

  const RTPHeader parsed = Parse(packet);
  EXPECT_EQ(static_cast<size_t>(header_length), parsed.headerLength) << "the block ends inside the packet";
  EXPECT_TRUE(parsed.extension.hasAudioLevel);
  std::vector<Bytes> expected;
  for (size_t i = 0; i < c.carried; ++i) expected.push_back(entries[entries.size() - 1 - i]);
  EXPECT_EQ(expected, parsed.extension.redAudioPayloads) << "the newest entries, the oldest dropped";
  for (size_t i = parsed.headerLength; i < length; ++i) ASSERT_EQ(0x5A, packet[i]);

  if (c.rtx) {
    uint8_t rtx[RTPPacketHistory::kMaxPacketLength];
    size_t rtx_length = length;
    ASSERT_TRUE(sender_->BuildRtxPacket(packet.data(), &rtx_length, rtx));
    EXPECT_LE(rtx_length, c.max_payload_length);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, RtpSenderOversizeRedTest,
    ::testing::Values(
        // No length byte describes 300: the level alone.
        OversizeCase{"TenEntriesOf300CarryNone", RTPSender::kDefaultMaxPayloadLength, true,
                     std::vector<size_t>(10, 300), 160, 0},
        // 12 + 4 + 4 + 5 x 252 + 160 + 2 fits 1472; a sixth entry would not.
        OversizeCase{"TenEntriesOf250OverRtx", RTPSender::kDefaultMaxPayloadLength, true,
                     std::vector<size_t>(10, 250), 160, 5},
        OversizeCase{"TenEntriesOf250WithoutRtx", RTPSender::kDefaultMaxPayloadLength, false,
                     std::vector<size_t>(10, 250), 160 + 2, 5},
        OversizeCase{"SmallMtuLeavesRoomForOne", 500, true, std::vector<size_t>(10, 200), 160, 1},
        OversizeCase{"PayloadFillsThePacketLevelAlone", 500, true, {10, 10}, 500 - 12 - 2 - 8, 0},
        OversizeCase{"EntryOf255Fits", RTPSender::kDefaultMaxPayloadLength, true, {20, 255}, 160, 2},
        OversizeCase{"NewestOver255IsSkippedWithTheOlder", RTPSender::kDefaultMaxPayloadLength, true,
                     {20, 20, 256}, 160, 0},
        OversizeCase{"OlderOver255EndsTheRun", RTPSender::kDefaultMaxPayloadLength, true, {20, 256, 20, 20}, 160,
                     2}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------ send paths

struct StoreFailureCase {
  const char* name;
  bool red_path;
  const char* expected_line;
};

std::ostream& operator<<(std::ostream& os, const StoreFailureCase& c) { return os << c.name; }

class RtpSenderStoreFailureTest : public RtpSenderTest, public ::testing::WithParamInterface<StoreFailureCase> {};

TEST_P(RtpSenderStoreFailureTest, LogsTheStoredPacketsNumberAndSendsNothing) {
  const StoreFailureCase& c = GetParam();
  Create(true);
  // Longer than the history takes.
  Bytes too_long(RTPPacketHistory::kMaxPacketLength + 20, 0);
  uint8_t header[RTPPacketHistory::kMaxPacketLength] = {};
  test::LogCapture logs;
  int32_t result;
  if (c.red_path) {
    ASSERT_EQ(12, sender_->BuildRtpHeaderWithoutRed(too_long.data(), 77, 0, false, 0));
    const int32_t header_length = sender_->BuildRtpHeader(header, 0, false, 0, kStartMs, 20);  // number 100
    result = sender_->SendRedAudioToNetwork(header, 20, header_length, kStartMs, kAllowRetransmission,
                                            RtpPacketSender::kHighPriority, too_long.size(), too_long.data());
  } else {
    ASSERT_EQ(12, sender_->BuildRtpHeaderWithoutRed(too_long.data(), 77, 0, false, 0));
    result = sender_->SendToNetwork(too_long.data(), too_long.size() - 12, 12, kStartMs, kAllowRetransmission,
                                    RtpPacketSender::kHighPriority);
  }
  EXPECT_EQ(-1, result);
  EXPECT_TRUE(transport_.rtp.empty());
  EXPECT_EQ(1u, logs.Count(std::string(c.expected_line) + "77"));
  EXPECT_FALSE(logs.Contains(std::string(c.expected_line) + "100"));
}

INSTANTIATE_TEST_SUITE_P(
    All, RtpSenderStoreFailureTest,
    ::testing::Values(
        StoreFailureCase{"SendToNetwork", false, "RTPSender::SendToNetwork - PutRTPPacket is error, "
                                                 "rtp_header.sequenceNumber:"},
        StoreFailureCase{"SendRedAudioToNetworkNamesTheHistoryPacket", true,
                         "RTPSender::SendRedAudioToNetwork - PutRTPPacket is error, "
                         "history rtp_header.sequenceNumber:"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtpSenderTest, DirectSendHandsTheCaptureTimeAndRefreshesSendTimes) {
  Create(false);
  Register(kRtpExtensionTransmissionTimeOffset, 1);
  Register(kRtpExtensionAbsoluteSendTime, 2);
  Register(kRtpExtensionTransportSequenceNumber, 3);
  SendPacket(100, kStartMs - 10);
  ASSERT_EQ(1u, transport_.rtp.size());
  const test::SentRtp& sent = transport_.rtp[0];
  EXPECT_EQ(kStartMs - 10, sent.capture_time_ms);
  const RTPHeader parsed = Parse(sent.bytes, &map_);
  EXPECT_EQ(10 * 90, parsed.extension.transmissionTimeOffset);
  EXPECT_EQ(static_cast<uint32_t>(((kStartMs << 18) / 1000) & 0xFFFFFF), parsed.extension.absoluteSendTime);
  EXPECT_EQ(4000, parsed.extension.transportSequenceNumber);
  EXPECT_EQ(4000, sent.options.packet_id);
  ASSERT_EQ(1u, feedback_.added.size());
  EXPECT_EQ(4000, feedback_.added[0].sequence_number);
  EXPECT_EQ(sent.bytes.size(), feedback_.added[0].length);
  EXPECT_FALSE(feedback_.added[0].was_paced);
}

struct PacedSendCase {
  const char* name;
  bool retransmission;
  bool rtx;
};

std::ostream& operator<<(std::ostream& os, const PacedSendCase& c) { return os << c.name; }

class RtpSenderPacedTest : public RtpSenderTest, public ::testing::WithParamInterface<PacedSendCase> {};

TEST_P(RtpSenderPacedTest, TimeToSendPacketRefreshesExtensions) {
  const PacedSendCase& c = GetParam();
  Create(false, /*paced=*/true);
  Register(kRtpExtensionTransmissionTimeOffset, 1);
  Register(kRtpExtensionAbsoluteSendTime, 2);
  Register(kRtpExtensionTransportSequenceNumber, 3);
  if (c.rtx) EnableRtx();
  const int64_t capture_ms = kStartMs - 10;
  const uint16_t seq = SendPacket(100, capture_ms);
  ASSERT_EQ(1u, pacer_.packets.size());
  EXPECT_TRUE(transport_.rtp.empty());
  EXPECT_EQ(seq, pacer_.packets[0].sequence_number);
  EXPECT_EQ(kSsrc, pacer_.packets[0].ssrc);
  EXPECT_EQ(100u, pacer_.packets[0].bytes);
  EXPECT_EQ(capture_ms, pacer_.packets[0].capture_time_ms);

  clock_.AdvanceTimeMilliseconds(25);
  if (c.retransmission) {
    // The first send, then the NACK's fetch into the pacer.
    ASSERT_TRUE(sender_->TimeToSendPacket(seq, capture_ms, false));
    clock_.AdvanceTimeMilliseconds(5);
    EXPECT_GT(sender_->ReSendPacket(seq, RTPSender::kNackMinResendIntervalMs, RTPSender::kNackResendCountFlag), 0);
    ASSERT_EQ(2u, pacer_.packets.size());
    EXPECT_TRUE(pacer_.packets[1].retransmission);
    EXPECT_EQ(RtpPacketSender::kNormalPriority, pacer_.packets[1].priority);
  }
  const int64_t now_ms = clock_.TimeInMilliseconds();
  ASSERT_TRUE(sender_->TimeToSendPacket(seq, capture_ms, c.retransmission));
  ASSERT_FALSE(transport_.rtp.empty());
  const test::SentRtp& sent = transport_.rtp.back();
  EXPECT_EQ(capture_ms, sent.capture_time_ms);
  const RTPHeader parsed = Parse(sent.bytes, &map_);
  EXPECT_EQ(c.rtx && c.retransmission ? kRtxSsrc : kSsrc, parsed.ssrc);
  EXPECT_EQ((now_ms - capture_ms) * 90, parsed.extension.transmissionTimeOffset);
  EXPECT_EQ(static_cast<uint32_t>(((now_ms << 18) / 1000) & 0xFFFFFF), parsed.extension.absoluteSendTime);
  const uint16_t transport_seq = static_cast<uint16_t>(allocator_.next - 1);
  EXPECT_EQ(transport_seq, parsed.extension.transportSequenceNumber);
  EXPECT_EQ(transport_seq, sent.options.packet_id);
  ASSERT_FALSE(feedback_.added.empty());
  EXPECT_EQ(transport_seq, feedback_.added.back().sequence_number);
  EXPECT_TRUE(feedback_.added.back().was_paced);
}

INSTANTIATE_TEST_SUITE_P(All, RtpSenderPacedTest,
                         ::testing::Values(PacedSendCase{"FirstSend", false, false},
                                           PacedSendCase{"PlainRetransmission", true, false},
                                           PacedSendCase{"RetransmissionOverRtx", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtpSenderTest, PacerCallsForUnknownPacketsOrWhileMediaIsOffSendNothing) {
  Create(false, /*paced=*/true);
  EXPECT_TRUE(sender_->TimeToSendPacket(555, kStartMs, false));
  const uint16_t seq = SendPacket(50);
  sender_->SetSendingMediaStatus(false);
  EXPECT_TRUE(sender_->TimeToSendPacket(seq, kStartMs, false));
  EXPECT_TRUE(transport_.rtp.empty());
  EXPECT_EQ(0u, sender_->TimeToSendPadding(1000));
}

// -------------------------------------------------------------------- RTX

TEST_F(RtpSenderTest, RetransmissionOverRtxCarriesTheOriginalNumber) {
  Create(false);
  EnableRtx();
  const uint16_t first = SendPacket(40, -1, 0x11);
  const uint16_t second = SendPacket(60, -1, 0x22);
  ASSERT_EQ(2u, transport_.rtp.size());

  sender_->OnReceivedNACK({first}, 0);
  clock_.AdvanceTimeMilliseconds(5);
  sender_->OnReceivedNACK({second}, 0);
  ASSERT_EQ(4u, transport_.rtp.size());
  const RTPHeader rtx1 = Parse(transport_.rtp[2].bytes);
  const RTPHeader rtx2 = Parse(transport_.rtp[3].bytes);
  for (const RTPHeader* h : {&rtx1, &rtx2}) {
    EXPECT_EQ(kRtxSsrc, h->ssrc);
    EXPECT_EQ(kRtxPayloadType, h->payloadType);
  }
  EXPECT_EQ(static_cast<uint16_t>(rtx1.sequenceNumber + 1), rtx2.sequenceNumber) << "RTX numbers of its own";
  const Bytes& p1 = transport_.rtp[2].bytes;
  EXPECT_EQ(first, (p1[12] << 8) | p1[13]);
  EXPECT_EQ(12u + 2 + 40, p1.size());
  EXPECT_EQ(0x11, p1.back());
  const Bytes& p2 = transport_.rtp[3].bytes;
  EXPECT_EQ(second, (p2[12] << 8) | p2[13]);

  StreamDataCounters rtp, rtx;
  sender_->GetDataCounters(&rtp, &rtx);
  EXPECT_EQ(2u, rtp.transmitted.packets);
  EXPECT_EQ(2u, rtx.transmitted.packets);
  EXPECT_EQ(2u, rtx.retransmitted.packets);
  EXPECT_GT(sender_->RtxBitrateSent(), 0u);
}

TEST_F(RtpSenderTest, RtxPayloadTypeFollowsTheMediaType) {
  Create(false);
  ASSERT_EQ(0, sender_->RegisterPayload("VP8", 100, 90000, 0, 0));
  EnableRtx();
  sender_->SetRtxPayloadType(101, 100);
  test::LogCapture logs;
  sender_->SetRtxPayloadType(-1, 100);
  EXPECT_TRUE(logs.Contains("Invalid RTX payload type: -1"));

  uint8_t packet[RTPPacketHistory::kMaxPacketLength];
  uint8_t rtx[RTPPacketHistory::kMaxPacketLength];
  for (auto [media, expected] : {std::pair{kPayloadType, kRtxPayloadType}, std::pair<int8_t, int8_t>{100, 101}}) {
    const int32_t header_length = sender_->BuildRtpHeader(packet, media, true, 0, kStartMs, 0);
    size_t length = static_cast<size_t>(header_length);
    ASSERT_TRUE(sender_->BuildRtxPacket(packet, &length, rtx));
    EXPECT_EQ(expected, rtx[1] & 0x7F);
    EXPECT_EQ(0x80, rtx[1] & 0x80) << "marker kept";
  }
}

// ------------------------------------------------------------------- NACKs

struct NackIntervalCase {
  const char* name;
  int64_t rtt_ms;
};

std::ostream& operator<<(std::ostream& os, const NackIntervalCase& c) { return os << c.name; }

class RtpSenderNackIntervalTest : public RtpSenderTest, public ::testing::WithParamInterface<NackIntervalCase> {};

TEST_P(RtpSenderNackIntervalTest, FifteenMillisecondsBetweenResendsWhateverTheRtt) {
  Create(false);
  const uint16_t seq = SendPacket(100);
  ASSERT_EQ(1u, transport_.rtp.size());
  clock_.AdvanceTimeMilliseconds(1);
  sender_->OnReceivedNACK({seq}, GetParam().rtt_ms);
  EXPECT_EQ(2u, transport_.rtp.size()) << "the first request is always answered";
  clock_.AdvanceTimeMilliseconds(10);
  sender_->OnReceivedNACK({seq}, GetParam().rtt_ms);
  EXPECT_EQ(2u, transport_.rtp.size()) << "10 ms after the re-send";
  clock_.AdvanceTimeMilliseconds(10);
  sender_->OnReceivedNACK({seq}, GetParam().rtt_ms);
  EXPECT_EQ(3u, transport_.rtp.size()) << "20 ms after the re-send";
}

INSTANTIATE_TEST_SUITE_P(All, RtpSenderNackIntervalTest,
                         ::testing::Values(NackIntervalCase{"RttZero", 0}, NackIntervalCase{"Rtt5", 5},
                                           NackIntervalCase{"Rtt100", 100}, NackIntervalCase{"Rtt500", 500}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtpSenderTest, NackAnswerStopsAtTheByteBudget) {
  Create(false);
  sender_->SetTargetBitrate(80000);  // 80 kbit/s x 100 ms = 1000 bytes
  std::list<uint16_t> nacked;
  for (int i = 0; i < 5; ++i) nacked.push_back(SendPacket(500 - 12));
  sender_->OnReceivedNACK(nacked, 100);
  // 500, 1000, then 1500 bytes: over the budget after the third.
  EXPECT_EQ(5u + 3u, transport_.rtp.size());
}

TEST_F(RtpSenderTest, NackAnswerSkippedWhenTheNackRateIsReached) {
  Create(false);
  sender_->SetTargetBitrate(8000);  // 1000 bytes per second
  const uint16_t a = SendPacket(1200);
  const uint16_t b = SendPacket(1200);
  sender_->OnReceivedNACK({a}, 0);
  EXPECT_EQ(3u, transport_.rtp.size());
  clock_.AdvanceTimeMilliseconds(100);
  test::LogCapture logs;
  sender_->OnReceivedNACK({b}, 0);
  EXPECT_EQ(3u, transport_.rtp.size());
  EXPECT_TRUE(logs.Contains("NACK bitrate reached. Skip sending NACK response. Target 8000"));
  clock_.AdvanceTimeMilliseconds(1000);
  sender_->OnReceivedNACK({b}, 0);
  EXPECT_EQ(4u, transport_.rtp.size()) << "the old answer left the window";
}

TEST_F(RtpSenderTest, NackAnswerStopsAtTheFirstFailure) {
  Create(false);
  const uint16_t a = SendPacket(100);
  const uint16_t b = SendPacket(100);
  const uint16_t c = SendPacket(100);
  transport_.fail_rtp_attempt = 5;  // the re-send of b
  test::LogCapture logs;
  sender_->OnReceivedNACK({a, 999, b, c}, 0);
  ASSERT_EQ(4u, transport_.rtp.size()) << "a re-sent, unknown 999 passed over, c not tried";
  EXPECT_EQ(a, Parse(transport_.rtp[3].bytes).sequenceNumber);
  EXPECT_EQ(5, transport_.rtp_attempts);
  EXPECT_TRUE(logs.Contains("Failed resending RTP packet " + std::to_string(b) + ", Discard rest of packets"));
}

// ------------------------------------------------- audio redundancy sends

TEST_F(RtpSenderTest, RedundantPacketOnTheWirePlainCopyInTheHistory) {
  Create(true);
  Register(kRtpExtensionAudioLevel, kAudioLevelId);
  sender_->SetRtxStatus(kRtxRetransmitted);
  sender_->SetRtxSsrc(kRtxSsrc);
  sender_->SetRtxPayloadType(98, 0);
  ASSERT_EQ(0, sender_->EnableAudioRetraRedPack(true));
  ASSERT_EQ(0, sender_->SetRedCount(2));
  const Bytes entry = Entry(0x42, 21);
  ASSERT_EQ(0, sender_->AddRedPayload(entry.data(), 21));

  const uint16_t seq = sender_->SequenceNumber();
  uint8_t packet[RTPPacketHistory::kMaxPacketLength];
  const int32_t header_length = sender_->BuildRtpHeader(packet, 0, false, 160, kStartMs, 20);
  std::memset(packet + header_length, 0x33, 20);
  uint8_t history[RTPPacketHistory::kMaxPacketLength];
  const int32_t history_header = sender_->BuildRtpHeaderWithoutRed(history, seq, 0, false, 160);
  std::memset(history + history_header, 0x33, 20);
  uint8_t rtx[RTPPacketHistory::kMaxPacketLength];
  size_t rtx_length = static_cast<size_t>(header_length) + 20;
  ASSERT_TRUE(sender_->BuildRtxPacket(packet, &rtx_length, rtx));

  ASSERT_EQ(0, sender_->SendRedAudioToNetwork(rtx, rtx_length - header_length, header_length, kStartMs,
                                              kAllowRetransmission, RtpPacketSender::kHighPriority,
                                              static_cast<size_t>(history_header) + 20, history));
  ASSERT_EQ(1u, transport_.rtp.size());
  const RTPHeader on_wire = Parse(transport_.rtp[0].bytes);
  EXPECT_EQ(kRtxSsrc, on_wire.ssrc);
  EXPECT_EQ(std::vector<Bytes>{entry}, on_wire.extension.redAudioPayloads);
  EXPECT_EQ(kStartMs, transport_.rtp[0].capture_time_ms);

  clock_.AdvanceTimeMilliseconds(5);
  sender_->OnReceivedNACK({seq}, 0);
  ASSERT_EQ(2u, transport_.rtp.size());
  const Bytes& resent = transport_.rtp[1].bytes;
  const RTPHeader plain = Parse(resent, &map_);
  EXPECT_EQ(kRtxSsrc, plain.ssrc);
  EXPECT_FALSE(plain.extension.hasRedAudio);
  EXPECT_EQ(0xBE, resent[12]) << "the history copy has the one-byte block";
  EXPECT_EQ(seq, (resent[plain.headerLength] << 8) | resent[plain.headerLength + 1]);
}

// ---------------------------------------------------------------- statistics

TEST_F(RtpSenderTest, ObserversHearRatesFrameCountsAndDelays) {
  Create(false);
  const uint8_t frame[] = {0x65, 1, 2, 3, 4};
  RTPFragmentationHeader fragmentation;
  fragmentation.Resize(1);
  fragmentation.fragmentationLength[0] = sizeof(frame);
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameKey, kPayloadType, 0, kStartMs - 30, frame, sizeof(frame),
                                         &fragmentation, nullptr));
  clock_.AdvanceTimeMilliseconds(100);
  ASSERT_EQ(0, sender_->SendOutgoingData(kVideoFrameDelta, kPayloadType, 9000, kStartMs + 90, frame,
                                         sizeof(frame), &fragmentation, nullptr));
  EXPECT_EQ(1, observers_.frame_counts.key_frames);
  EXPECT_EQ(1, observers_.frame_counts.delta_frames);
  EXPECT_EQ(kSsrc, observers_.frame_ssrc);
  EXPECT_EQ(20, observers_.avg_delay_ms);  // 30 and 10 ms
  EXPECT_EQ(30, observers_.max_delay_ms);
  EXPECT_EQ(kSsrc, observers_.delay_ssrc);

  // Two NACK answers, so the NACK rate has a span to be measured over.
  sender_->OnReceivedNACK({100}, 0);
  clock_.AdvanceTimeMilliseconds(20);
  sender_->OnReceivedNACK({101}, 0);
  sender_->ProcessBitrate();
  EXPECT_GT(observers_.total_bps, 0u);
  EXPECT_EQ(sender_->BitrateSent(), observers_.total_bps);
  EXPECT_GT(observers_.retransmit_bps, 0u);
  EXPECT_EQ(sender_->NackOverheadRate(), observers_.retransmit_bps);
  EXPECT_EQ(kSsrc, observers_.bitrate_ssrc);
  EXPECT_GT(sender_->MediaBitrateSent(), 0u);
  EXPECT_LT(sender_->MediaBitrateSent(), sender_->BitrateSent());
}

}  // namespace
}  // namespace vesmo
