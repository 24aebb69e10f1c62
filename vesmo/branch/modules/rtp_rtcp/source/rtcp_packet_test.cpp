#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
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

template <typename Packet>
Bytes Built(const Packet& packet) {
  Bytes out;
  packet.Build(&out);
  return out;
}

Sdes TwoCnames() {
  Sdes sdes;
  EXPECT_TRUE(sdes.AddCName(0x11223344, "abc"));
  EXPECT_TRUE(sdes.AddCName(0x55667788, "wxyz12"));
  return sdes;
}

Bye ByeWithReason(std::vector<uint32_t> csrcs, std::string reason) {
  Bye bye;
  bye.sender_ssrc = 0x12345678;
  bye.csrcs = std::move(csrcs);
  bye.reason = std::move(reason);
  return bye;
}

Nack NackOf(std::vector<uint16_t> ids) {
  Nack nack;
  nack.sender_ssrc = 0x12345678;
  nack.media_ssrc = 0x9ABCDEF0;
  nack.packet_ids = std::move(ids);
  return nack;
}

Pli ExamplePli() {
  Pli pli;
  pli.sender_ssrc = 0x12345678;
  pli.media_ssrc = 0x9ABCDEF0;
  return pli;
}

Sli ExampleSli() {
  Sli sli;
  sli.sender_ssrc = 0x12345678;
  sli.media_ssrc = 0x9ABCDEF0;
  sli.items.push_back({0x0123, 0x0456, 0x2A});
  sli.items.push_back({0x1FFF, 0x1FFF, 0x3F});
  return sli;
}

Fir ExampleFir() {
  Fir fir;
  fir.sender_ssrc = 0x12345678;
  fir.requests.push_back({0xAABBCCDD, 7});
  fir.requests.push_back({0x01020304, 255});
  return fir;
}

Remb ExampleRemb() {
  Remb remb;
  remb.sender_ssrc = 0x12345678;
  remb.bitrate_bps = 300000;
  remb.ssrcs = {0x0A0B0C0D, 0x01020304};
  return remb;
}

ExtendedReports ExampleXr() {
  ExtendedReports xr;
  xr.sender_ssrc = 0x12345678;
  xr.rrtrs.push_back({0xE9000001, 0x80000000});
  xr.dlrr.push_back({0x11223344, 0xAABBCCDD, 0x00018000});
  return xr;
}

ExtendedReports DlrrOnlyXr() {
  ExtendedReports xr;
  xr.sender_ssrc = 0x12345678;
  xr.dlrr.push_back({1, 2, 3});
  xr.dlrr.push_back({0xFFFFFFFF, 0x00010000, 0x00008000});
  return xr;
}

struct BuildRow {
  const char* name;
  Bytes built;
  Bytes expected;
};

TEST(RtcpBuilders, WireLayouts) {
  const BuildRow rows[] = {
      {"SDES: one CNAME chunk, null octets up to the word",
       Built([] {
         Sdes sdes;
         sdes.AddCName(0x11223344, "abc");
         return sdes;
       }()),
       {0x81, 0xCA, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0x01, 0x03, 'a', 'b', 'c', 0x00, 0x00, 0x00}},
      {"SDES: an item ending on a word boundary takes a whole word of nulls",
       Built(TwoCnames()),
       {0x82, 0xCA, 0x00, 0x07, 0x11, 0x22, 0x33, 0x44, 0x01, 0x03, 'a',  'b',  'c',  0x00, 0x00, 0x00,
        0x55, 0x66, 0x77, 0x88, 0x01, 0x06, 'w',  'x',  'y', 'z',  '1',  '2',  0x00, 0x00, 0x00, 0x00}},
      {"SDES: an empty CNAME",
       Built([] {
         Sdes sdes;
         sdes.AddCName(0x01020304, "");
         return sdes;
       }()),
       {0x81, 0xCA, 0x00, 0x02, 0x01, 0x02, 0x03, 0x04, 0x01, 0x00, 0x00, 0x00}},
      {"BYE: sender only", Built(ByeWithReason({}, "")), {0x81, 0xCB, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78}},
      {"BYE: a CSRC and a reason filling its word",
       Built(ByeWithReason({0x0A0B0C0D}, "bye")),
       {0x82, 0xCB, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x0A, 0x0B, 0x0C, 0x0D, 0x03, 'b', 'y', 'e'}},
      {"BYE: a reason padded with zeros",
       Built(ByeWithReason({}, "gone!")),
       {0x81, 0xCB, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x05, 'g', 'o', 'n', 'e', '!', 0x00, 0x00}},
      {"NACK: numbers within 16 after a PID go into its BLP",
       Built(NackOf({1, 2, 3, 17, 18, 40})),
       {0x81, 0xCD, 0x00, 0x05, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,  //
        0x00, 0x01, 0x80, 0x03,  // 1 + 2, 3, 17
        0x00, 0x12, 0x00, 0x00,  // 18 (40 is 22 above it)
        0x00, 0x28, 0x00, 0x00}},
      {"NACK: a BLP across the sequence number wrap",
       Built(NackOf({65535, 0, 15})),
       {0x81, 0xCD, 0x00, 0x03, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0xFF, 0xFF, 0x80, 0x01}},
      {"NACK: a number below the PID starts a new item, as does a repeat",
       Built(NackOf({5, 3, 3})),
       {0x81, 0xCD, 0x00, 0x05, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,  //
        0x00, 0x05, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00}},
      {"PLI", Built(ExamplePli()),
       {0x81, 0xCE, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}},
      {"SLI: 13/13/6-bit fields",
       Built(ExampleSli()),
       {0x82, 0xCE, 0x00, 0x04, 0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0,  //
        0x09, 0x19, 0x15, 0xAA, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"FIR: media SSRC 0, SSRC + sequence number + 3 reserved bytes per request",
       Built(ExampleFir()),
       {0x84, 0xCE, 0x00, 0x06, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00,  //
        0xAA, 0xBB, 0xCC, 0xDD, 0x07, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04, 0xFF, 0x00, 0x00, 0x00}},
      {"REMB: 300 kbit/s as mantissa 150000, exponent 1",
       Built(ExampleRemb()),
       {0x8F, 0xCE, 0x00, 0x06, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x00, 'R',  'E',  'M',  'B',
        0x02, 0x06, 0x49, 0xF0, 0x0A, 0x0B, 0x0C, 0x0D, 0x01, 0x02, 0x03, 0x04}},
      {"XR: RRTR and one DLRR item",
       Built(ExampleXr()),
       {0x80, 0xCF, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78,                                      //
        0x04, 0x00, 0x00, 0x02, 0xE9, 0x00, 0x00, 0x01, 0x80, 0x00, 0x00, 0x00,              //
        0x05, 0x00, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x01, 0x80, 0x00}},
      {"XR: two DLRR items in one block",
       Built(DlrrOnlyXr()),
       {0x80, 0xCF, 0x00, 0x08, 0x12, 0x34, 0x56, 0x78, 0x05, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x01,
        0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x00, 0x00,
        0x00, 0x00, 0x80, 0x00}},
      {"XR: no block",
       Built([] {
         ExtendedReports xr;
         xr.sender_ssrc = 0x12345678;
         return xr;
       }()),
       {0x80, 0xCF, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78}},
  };
  for (const BuildRow& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.built, row.expected);
  }
}

TEST(RtcpBuilders, BuildAppends) {
  Bytes out = {0xEE};
  ExamplePli().Build(&out);
  Bye bye;
  bye.sender_ssrc = 1;
  bye.Build(&out);
  ASSERT_EQ(out.size(), 1u + 12 + 8);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(out[1], 0x81);
  EXPECT_EQ(out[13], 0x81);
  EXPECT_EQ(out[14], 0xCB);
}

TEST(RtcpBuilders, NackPacketSizeIsWhatBuildAppends) {
  const std::vector<uint16_t> lists[] = {
      {}, {1}, {1, 2, 3, 17, 18, 40}, {65535, 0, 15}, {5, 3, 3}, {10, 26, 27}};
  for (const auto& ids : lists) {
    EXPECT_EQ(Nack::PacketSize(ids), Built(NackOf(ids)).size());
  }
  std::vector<uint16_t> every_other;
  for (uint16_t i = 0; i < 1000; ++i) every_other.push_back(static_cast<uint16_t>(2 * i));
  // Nine numbers per item: the PID and the eight even distances up to 16.
  EXPECT_EQ(Nack::PacketSize(every_other), 12u + 4 * 112);
}

TEST(RtcpBuilders, RembExponentIsTheSmallestWhoseMantissaFits) {
  struct Row {
    const char* name;
    uint64_t bitrate;
    uint8_t field[3];  // exponent and mantissa bytes after the SSRC count
  };
  const Row rows[] = {
      {"zero", 0, {0x00, 0x00, 0x00}},
      {"largest 18-bit mantissa with exponent 0", 0x3FFFF, {0x03, 0xFF, 0xFF}},
      {"one above takes exponent 1", 0x40000, {0x06, 0x00, 0x00}},
      {"rounded down: 1000001 as 250000 << 2", 1000001, {0x0B, 0xD0, 0x90}},
      {"2^40", uint64_t{1} << 40, {0x5E, 0x00, 0x00}},
      {"the largest 64-bit value", UINT64_MAX, {0xBB, 0xFF, 0xFF}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Remb remb;
    remb.bitrate_bps = row.bitrate;
    const Bytes built = Built(remb);
    ASSERT_EQ(built.size(), 20u);
    EXPECT_EQ(built[16], 0) << "no SSRC";
    EXPECT_EQ(Bytes(built.begin() + 17, built.end()), Bytes(row.field, row.field + 3));
  }
}

TEST(RtcpBuilders, FieldLimits) {
  Sdes sdes;
  EXPECT_FALSE(sdes.AddCName(1, std::string(Sdes::kMaxCnameLength + 1, 'x')));
  EXPECT_TRUE(sdes.AddCName(1, std::string(Sdes::kMaxCnameLength, 'x')));
  for (size_t i = 1; i < Sdes::kMaxNumberOfChunks; ++i) EXPECT_TRUE(sdes.AddCName(1, "c"));
  EXPECT_FALSE(sdes.AddCName(1, "c")) << "the count field holds 31";
  EXPECT_EQ(Built(sdes)[0], 0x80 | 31);

  Bye bye = ByeWithReason(std::vector<uint32_t>(40, 7), std::string(300, 'r'));
  const Bytes built_bye = Built(bye);
  EXPECT_EQ(built_bye[0], 0x80 | 31) << "sender and 30 CSRCs";
  EXPECT_EQ(built_bye[4 + 31 * 4], 255) << "reason cut to 255 bytes";
  EXPECT_EQ(built_bye.size(), 4 + 31 * 4 + 256u);

  Remb remb;
  remb.ssrcs.assign(300, 9);
  const Bytes built_remb = Built(remb);
  EXPECT_EQ(built_remb[16], 255);
  EXPECT_EQ(built_remb.size(), 20 + 255 * 4u);
}

TEST(RtcpCompactNtp, RttToMsRoundsToNearestAndNeverGoesBelowOne) {
  struct Row {
    const char* name;
    uint32_t interval;
    int64_t ms;
  };
  const Row rows[] = {
      {"one second", 0x00010000, 1000},
      {"half a second", 0x00008000, 500},
      {"100 ms is 6553.6 units: 6554 rounds down", 6554, 100},
      {"6553 rounds up", 6553, 100},
      {"98 units are 1.495 ms", 98, 1},
      {"99 units are 1.511 ms", 99, 2},
      {"zero interval gives the 1 ms floor", 0, 1},
      {"largest positive interval", 0x7FFFFFFF, 32768000},
      {"a negative interval gives 1 ms", 0x80000000, 1},
      {"minus one unit gives 1 ms", 0xFFFFFFFF, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(CompactNtpRttToMs(row.interval), row.ms);
  }
  EXPECT_EQ(CompactNtp(0x12345678, 0x9ABCDEF0), 0x56789ABCu);
}

}  // namespace
}  // namespace rtcp
}  // namespace vesmo
