#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace vesmo {
namespace rtcp {
namespace {

using Bytes = std::vector<uint8_t>;

ReportBlock ExampleBlock() {
  ReportBlock block;
  block.source_ssrc = 0x11223344;
  block.fraction_lost = 0x33;
  block.cumulative_lost = 2;
  block.extended_high_seq_num = 0x00010005;
  block.jitter = 9;
  block.last_sr = 0xAABBCCDD;
  block.delay_since_last_sr = 0x00018000;  // 1.5 s
  return block;
}

const Bytes kReceiverReport = {
    0x81, 0xC9, 0x00, 0x07,  // V=2, one block, RR, 8 words
    0x12, 0x34, 0x56, 0x78,  // reporter
    0x11, 0x22, 0x33, 0x44, 0x33, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x01, 0x80, 0x00,
};

const Bytes kSenderReport = {
    0x80, 0xC8, 0x00, 0x06,  // V=2, no block, SR, 7 words
    0x12, 0x34, 0x56, 0x78, 0xE9, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x03, 0xE8, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x2E, 0xE0,
};

TEST(RtcpReports, BuildTheWireLayout) {
  ReceiverReport rr;
  rr.sender_ssrc = 0x12345678;
  ASSERT_TRUE(rr.AddReportBlock(ExampleBlock()));
  Bytes built;
  rr.Build(&built);
  EXPECT_EQ(built, kReceiverReport);

  SenderReport sr;
  sr.sender_ssrc = 0x12345678;
  sr.ntp_seconds = 0xE9000001;
  sr.ntp_fractions = 0x80000000;
  sr.rtp_timestamp = 1000;
  sr.sender_packet_count = 10;
  sr.sender_octet_count = 12000;
  built.clear();
  sr.Build(&built);
  EXPECT_EQ(built, kSenderReport);
}

TEST(RtcpReports, RoundTripWithBlocks) {
  SenderReport sr;
  sr.sender_ssrc = 7;
  sr.ntp_seconds = 1;
  sr.rtp_timestamp = 0xFFFFFFFF;
  for (uint32_t i = 0; i < 3; ++i) {
    ReportBlock block = ExampleBlock();
    block.source_ssrc += i;
    ASSERT_TRUE(sr.AddReportBlock(block));
  }
  Bytes built;
  sr.Build(&built);
  ASSERT_EQ(built.size(), 28u + 3 * ReportBlock::kLength);
  CommonHeader header;
  ASSERT_TRUE(header.Parse(built.data(), built.size()));
  EXPECT_EQ(header.packet_size(), built.size());
  SenderReport parsed;
  ASSERT_TRUE(parsed.Parse(header));
  EXPECT_EQ(parsed.sender_ssrc, 7u);
  EXPECT_EQ(parsed.rtp_timestamp, 0xFFFFFFFFu);
  ASSERT_EQ(parsed.report_blocks.size(), 3u);
  EXPECT_EQ(parsed.report_blocks[2].source_ssrc, 0x11223346u);
  EXPECT_EQ(parsed.report_blocks[2].delay_since_last_sr, 0x00018000u);

  ReceiverReport full;
  for (size_t i = 0; i < ReceiverReport::kMaxNumberOfReportBlocks; ++i) ASSERT_TRUE(full.AddReportBlock(ReportBlock()));
  EXPECT_FALSE(full.AddReportBlock(ReportBlock())) << "the count field holds 31";
}

TEST(RtcpReports, CumulativeLossOnTheSigned24BitField) {
  struct Row {
    const char* name;
    uint32_t written;
    uint32_t wire;  // the 3 bytes
    uint32_t read;
  };
  const Row rows[] = {
      {"small", 5, 0x000005, 5},
      {"largest positive", 0x7FFFFF, 0x7FFFFF, 0x7FFFFF},
      {"above the field clamps", 0x1000000, 0x7FFFFF, 0x7FFFFF},
      {"a negative loss from a peer reads as none", 0, 0xFFFFFE, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ReportBlock block;
    block.cumulative_lost = row.written;
    uint8_t buffer[ReportBlock::kLength] = {};
    block.Create(buffer);
    if (row.written != 0) {
      EXPECT_EQ(uint32_t{buffer[5]} << 16 | uint32_t{buffer[6]} << 8 | buffer[7], row.wire);
    } else {
      buffer[5] = row.wire >> 16;
      buffer[6] = (row.wire >> 8) & 0xFF;
      buffer[7] = row.wire & 0xFF;
    }
    ReportBlock parsed;
    parsed.Parse(buffer);
    EXPECT_EQ(parsed.cumulative_lost, row.read);
  }
}

TEST(RtcpReports, MalformedPacketsAreRefused) {
  struct Row {
    const char* name;
    Bytes bytes;
    bool header_ok;
    bool report_ok;
  };
  Bytes padded = {0xA0, 0xC9, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x04};
  Bytes zero_padding = padded;
  zero_padding.back() = 0;
  Bytes long_padding = padded;
  long_padding.back() = 9;
  Bytes blocks_past_length = kReceiverReport;
  blocks_past_length[0] = 0x82;  // two blocks announced, one held
  Bytes length_past_buffer = kReceiverReport;
  length_past_buffer[3] = 0x08;
  Bytes version_one = kReceiverReport;
  version_one[0] = 0x41;
  const Row rows[] = {
      {"the golden packet", kReceiverReport, true, true},
      {"padding after the SSRC", padded, true, true},
      {"shorter than a header", {0x80, 0xC9, 0x00}, false, false},
      {"version 1", version_one, false, false},
      {"length past the buffer", length_past_buffer, false, false},
      {"padding count 0", zero_padding, false, false},
      {"padding longer than the payload", long_padding, false, false},
      {"more blocks than the length holds", blocks_past_length, true, false},
      {"no room for the reporter", {0x80, 0xC9, 0x00, 0x00}, true, false},
      {"a sender report is no receiver report", kSenderReport, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CommonHeader header;
    ASSERT_EQ(header.Parse(row.bytes.data(), row.bytes.size()), row.header_ok);
    if (!row.header_ok) continue;
    EXPECT_LE(header.packet_size(), row.bytes.size());
    ReceiverReport rr;
    EXPECT_EQ(rr.Parse(header), row.report_ok);
  }
}

}  // namespace
}  // namespace rtcp
}  // namespace vesmo
