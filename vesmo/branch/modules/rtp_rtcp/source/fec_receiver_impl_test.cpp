/*
 * Builds RED packets byte by byte, passes them through FecReceiver and compares what the callback
 * gets with the expected media packets and sequence numbers. One parameterized test covers media,
 * FEC-only and malformed payloads; each case gives the RED payload, and RedPacket and MediaPacket
 * put the same header around input and expectation.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/fec_receiver_impl.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kRedPayloadType = 127;
constexpr uint8_t kFecPayloadType = 125;
constexpr uint8_t kMediaPayloadType = 96;

class RecordingData : public RtpData {
 public:
  int32_t OnReceivedPayloadData(const uint8_t*, size_t, const WebRtcRTPHeader*) override { return 0; }
  bool OnRecoveredPacket(const uint8_t* packet, size_t length) override {
    recovered.emplace_back(packet, packet + length);
    return true;
  }
  void OnReceivedSequenceNumber(uint16_t sequence_number) override { sequence_numbers.push_back(sequence_number); }

  std::vector<Bytes> recovered;
  std::vector<uint16_t> sequence_numbers;
};

// A RED packet: fixed header with one CSRC, marker set, sequence number
// 0x1234, then the RED payload as given, then `padding` padding bytes.
Bytes RedPacket(const Bytes& red_payload, uint8_t padding = 0) {
  // 0x81 is version 2 with one CSRC, so the header is 16 bytes and a receiver assuming 12 would
  // fail the comparison.
  Bytes p = {0x81, 0x80 | kRedPayloadType, 0x12, 0x34, 0, 0, 0x10, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 9};
  if (padding) p[0] |= 0x20;
  p.insert(p.end(), red_payload.begin(), red_payload.end());
  // The last padding byte holds the padding length, as RTP requires: a padding of 4 appends 0, 0,
  // 0, 4.
  for (uint8_t i = 1; i <= padding; ++i) p.push_back(i == padding ? padding : 0);
  return p;
}

// The media packet expected back: the same header with the media payload
// type, marker kept, no padding.
Bytes MediaPacket(const Bytes& payload) {
  Bytes p = {0x81, 0x80 | kMediaPayloadType, 0x12, 0x34, 0, 0, 0x10, 0, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 9};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// result is the expected return of AddReceivedRedPacket; the two vectors hold what
// ProcessReceivedFec should deliver, in order. The name becomes part of the test name, so it must
// be unique and alphanumeric.
struct RedCase {
  const char* name;
  Bytes red_payload;
  uint8_t padding;
  int32_t result;
  std::vector<Bytes> recovered;
  std::vector<uint16_t> sequence_numbers;
};

std::ostream& operator<<(std::ostream& os, const RedCase& c) { return os << c.name; }

class FecReceiverTest : public ::testing::TestWithParam<RedCase> {};

TEST_P(FecReceiverTest, ForwardsMediaAndReportsFecOnlyPackets) {
  const RedCase& c = GetParam();
  const Bytes packet = RedPacket(c.red_payload, c.padding);
  RTPHeader header;
  ASSERT_TRUE(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header));
  // Declared before the receiver, which keeps a raw pointer to it.
  RecordingData data;
  auto receiver = FecReceiver::Create(&data);
  EXPECT_EQ(c.result, receiver->AddReceivedRedPacket(header, packet.data(), packet.size(), kFecPayloadType));
  EXPECT_TRUE(data.recovered.empty()) << "nothing before processing";
  EXPECT_EQ(0, receiver->ProcessReceivedFec());
  EXPECT_EQ(c.recovered, data.recovered);
  EXPECT_EQ(c.sequence_numbers, data.sequence_numbers);
  // A second call must find the queue empty.
  receiver->ProcessReceivedFec();
  EXPECT_EQ(c.recovered.size(), data.recovered.size()) << "delivered once";
}

// In RedundantFecBeforeMedia the 4-byte block header gives a length of 2, so the primary block
// starts at 4 + 1 + 2 = 7 and bytes 7 and 8 remain. BlockLengthPastThePayload would start at 4 + 1
// + 9 = 14 in a 6-byte payload. HeaderWithoutLastBlock runs out at position 4 of 4, and
// TruncatedBlockHeader has 2 of the 4 header bytes.
INSTANTIATE_TEST_SUITE_P(
    All, FecReceiverTest,
    ::testing::Values(
        RedCase{"MediaOnly", {kMediaPayloadType, 1, 2, 3}, 0, 0, {MediaPacket({1, 2, 3})}, {}},
        RedCase{"MediaWithoutItsPadding", {kMediaPayloadType, 1, 2, 3}, 4, 0, {MediaPacket({1, 2, 3})}, {}},
        RedCase{"RedundantFecBeforeMedia",
                {0x80 | kFecPayloadType, 0, 0, 2, kMediaPayloadType, 0xF1, 0xF2, 7, 8},
                0,
                0,
                {MediaPacket({7, 8})},
                {}},
        RedCase{"FecOnlyReportsTheNumber", {kFecPayloadType, 9, 9, 9, 9}, 0, 0, {}, {0x1234}},
        RedCase{"BlockLengthPastThePayload", {0x80 | kFecPayloadType, 0, 0, 9, kMediaPayloadType, 1}, 0, -1, {}, {}},
        RedCase{"HeaderWithoutLastBlock", {0x80 | kFecPayloadType, 0, 0, 0}, 0, -1, {}, {}},
        RedCase{"TruncatedBlockHeader", {0x80 | kFecPayloadType, 0}, 0, -1, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesmo
