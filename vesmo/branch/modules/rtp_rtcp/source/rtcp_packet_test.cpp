/*
 * Checks the RTCP packet classes from both sides: fields are set and Build is compared with
 * hand-written bytes, then bytes go through CommonHeader::Parse and a packet's own Parse, and the
 * fields are compared. The Example helpers feed several tests at once, so a changed value there
 * must also change in the expected bytes and in the parser checks. Built, ParseAs and Reparsed
 * carry a packet through one direction or the full round trip. Refusal tests mostly alter one byte
 * of a good packet, so that the cause of a refusal stays clear. The compact NTP conversions are
 * tested on their own, since they touch no packet.
 */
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

// The values are mirrored byte for byte in kReceiverReport, so the two must change together.
ReportBlock ExampleBlock() {
  ReportBlock block;
  block.source_ssrc = 0x11223344;
  block.fraction_lost = 0x33;
  block.cumulative_lost = 2;
  // The upper 16 bits count sequence number wraps and the lower 16 hold the highest number seen:
  // one wrap, then number 5.
  block.extended_high_seq_num = 0x00010005;
  block.jitter = 9;
  block.last_sr = 0xAABBCCDD;
  block.delay_since_last_sr = 0x00018000;  // 1.5 s
  return block;
}

// The length field counts 32-bit words minus one: 7 means 8 words, or 32 bytes, made of the 4-byte
// header, the 4-byte SSRC and one 24-byte block. In 0x81 the top two bits are the version, the
// next is the padding flag and the low five are the block count.
const Bytes kReceiverReport = {
    0x81, 0xC9, 0x00, 0x07,  // V=2, one block, RR, 8 words
    0x12, 0x34, 0x56, 0x78,  // reporter
    0x11, 0x22, 0x33, 0x44, 0x33, 0x00, 0x00, 0x02, 0x00, 0x01, 0x00, 0x05,
    0x00, 0x00, 0x00, 0x09, 0xAA, 0xBB, 0xCC, 0xDD, 0x00, 0x01, 0x80, 0x00,
};

// Length 6 means 28 bytes: the header plus 24 bytes of sender info. After the two NTP words come
// 0x3E8 = 1000, 0x0A = 10 and 0x2EE0 = 12000, the timestamp, packet count and octet count set in
// BuildTheWireLayout.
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
  // Build appends, so without this the sender report would follow the 32 bytes of the receiver
  // report and the comparison would fail.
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
    // Giving each block its own SSRC makes a wrong block offset or order show up: the third must
    // read back as 0x11223344 + 2.
    block.source_ssrc += i;
    ASSERT_TRUE(sr.AddReportBlock(block));
  }
  Bytes built;
  sr.Build(&built);
  // 28 bytes are the header and sender info; three blocks add 72, which makes 100.
  ASSERT_EQ(built.size(), 28u + 3 * ReportBlock::kLength);
  CommonHeader header;
  ASSERT_TRUE(header.Parse(built.data(), built.size()));
  // packet_size comes from the length field just built, so this ties that field to the number of
  // bytes really written.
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

// A row with a nonzero written value goes through Create and then Parse. A row with written 0
// tests Parse on wire bytes that Create cannot be asked for, because cumulative_lost is unsigned
// while the wire field is signed.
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
      // The 3-byte loss field starts at byte 5, after the 4-byte SSRC and the single fraction-lost
      // byte, with the most significant byte first.
      EXPECT_EQ(uint32_t{buffer[5]} << 16 | uint32_t{buffer[6]} << 8 | buffer[7], row.wire);
    } else {
      // The wire value is patched over what Create wrote. 0xFFFFFE is -2 in 24-bit two's
      // complement, and Parse must turn it into 0 rather than into a huge unsigned loss.
      buffer[5] = row.wire >> 16;
      buffer[6] = (row.wire >> 8) & 0xFF;
      buffer[7] = row.wire & 0xFF;
    }
    ReportBlock parsed;
    parsed.Parse(buffer);
    EXPECT_EQ(parsed.cumulative_lost, row.read);
  }
}

// The two verdicts separate the layers: header_ok is about version, length and padding, while
// report_ok is about what ReceiverReport::Parse finds inside a header that was accepted.
TEST(RtcpReports, MalformedPacketsAreRefused) {
  struct Row {
    const char* name;
    Bytes bytes;
    bool header_ok;
    bool report_ok;
  };
  // 0xA0 is version 2 with the padding flag and no blocks. Of the 8 bytes after the header, the
  // last gives the padding size, 4, which leaves exactly the 4-byte SSRC as payload.
  Bytes padded = {0xA0, 0xC9, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00, 0x04};
  Bytes zero_padding = padded;
  zero_padding.back() = 0;
  Bytes long_padding = padded;
  // Only 8 bytes follow the header, so a padding of 9 would reach back into it.
  long_padding.back() = 9;
  Bytes blocks_past_length = kReceiverReport;
  // The header stays valid because the count is not its concern. Two blocks need 4 + 48 payload
  // bytes and only 28 are there, so the refusal must come from the report parser.
  blocks_past_length[0] = 0x82;  // two blocks announced, one held
  Bytes length_past_buffer = kReceiverReport;
  // Length 8 claims 36 bytes, but the buffer holds 32.
  length_past_buffer[3] = 0x08;
  Bytes version_one = kReceiverReport;
  // The top two bits become 01, version 1, while the count in the low bits stays 1, so the version
  // is the sole difference.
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
    // A refused header describes no packet, so there is nothing to hand to the report parser;
    // report_ok is not looked at in such rows.
    if (!row.header_ok) continue;
    EXPECT_LE(header.packet_size(), row.bytes.size());
    ReceiverReport rr;
    EXPECT_EQ(rr.Parse(header), row.report_ok);
  }
}

// Starts from an empty vector, so the result is exactly one packet and can be compared whole or
// indexed from its header.
template <typename Packet>
Bytes Built(const Packet& packet) {
  Bytes out;
  packet.Build(&out);
  return out;
}

// The lengths are chosen for the two padding cases. The first chunk has 4 + 2 + 3 = 9 bytes and
// takes 3 nulls to reach 12; the second has 4 + 2 + 6 = 12 and still needs a terminator, so it
// takes 4 nulls to reach 16.
Sdes TwoCnames() {
  Sdes sdes;
  // The EXPECT form is needed here: gtest's ASSERT macros return without a value and do not
  // compile in a function that returns one.
  EXPECT_TRUE(sdes.AddCName(0x11223344, "abc"));
  EXPECT_TRUE(sdes.AddCName(0x55667788, "wxyz12"));
  return sdes;
}

// Applies no limits itself, so FieldLimits can pass too many CSRCs and too long a reason and see
// Build cut them.
Bye ByeWithReason(std::vector<uint32_t> csrcs, std::string reason) {
  Bye bye;
  bye.sender_ssrc = 0x12345678;
  bye.csrcs = std::move(csrcs);
  bye.reason = std::move(reason);
  return bye;
}

// Keeps the order given, which matters because the packing into items depends on it: {5, 3, 3}
// takes three items.
Nack NackOf(std::vector<uint16_t> ids) {
  Nack nack;
  nack.sender_ssrc = 0x12345678;
  nack.media_ssrc = 0x9ABCDEF0;
  nack.packet_ids = std::move(ids);
  return nack;
}

// With just the two SSRCs after the header, this 12-byte packet also serves the refusal tests as
// an SLI without items, once its format is changed.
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
  // Packed as first << 19 | number << 6 | picture_id: 0x09180000 | 0x11580 | 0x2A gives
  // 0x091915AA, the bytes expected in WireLayouts.
  sli.items.push_back({0x0123, 0x0456, 0x2A});
  // Each field is at its maximum, so the word must be all ones; a field with too few bits or a
  // wrong shift would leave a zero.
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
  // Too large for the 18-bit mantissa (at most 262143), so it is halved to 150000 = 0x249F0 with
  // exponent 1. The first field byte joins the exponent with the mantissa's top two bits: 1 << 2 |
  // 2 = 0x06, followed by 0x49 and 0xF0.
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

// Two items share one DLRR block header, whose length counts the words after it: 2 items of 3
// words give 6.
ExtendedReports DlrrOnlyXr() {
  ExtendedReports xr;
  xr.sender_ssrc = 0x12345678;
  xr.dlrr.push_back({1, 2, 3});
  xr.dlrr.push_back({0xFFFFFFFF, 0x00010000, 0x00008000});
  return xr;
}

// The built bytes are computed while the table is being initialized, so every Build in it has run
// before the loop names its first row.
struct BuildRow {
  const char* name;
  Bytes built;
  Bytes expected;
};

// In the NACK rows, bit i of the BLP stands for PID + i + 1. With PID 1, the numbers 2, 3 and 17
// set bits 0, 1 and 15, giving 0x8003, and 18 is one too far and opens the next item. The distance
// is taken modulo 65536, so with PID 65535 the numbers 0 and 15 are 1 and 16 away and give 0x8001.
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
         // SSRC, item type and a zero length make 6 bytes, so two nulls end the chunk at 8. The
         // item must still be written, since an empty CNAME differs from none.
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
  // The marker byte stands for data already in the buffer. The PLI then fills bytes 1 to 12 and
  // the BYE starts at 13, so an overwrite or a header placed at a fixed offset would show.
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

// PacketSize must group the numbers just as Build does. In {10, 26, 27}, 26 is exactly 16 above
// the PID and still fits, while 27 opens a second item. For the empty list the test asks only that
// both agree.
TEST(RtcpBuilders, NackPacketSizeIsWhatBuildAppends) {
  const std::vector<uint16_t> lists[] = {
      {}, {1}, {1, 2, 3, 17, 18, 40}, {65535, 0, 15}, {5, 3, 3}, {10, 26, 27}};
  for (const auto& ids : lists) {
    EXPECT_EQ(Nack::PacketSize(ids), Built(NackOf(ids)).size());
  }
  // Even numbers fill every second BLP bit. 1000 numbers at nine per item need 112 items, the last
  // one partly filled, so the packet has 12 + 448 = 460 bytes.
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
  // The smallest exponent keeps the most precision. 1000001 >> 2 is 250000 = 0x3D090, so the bytes
  // are 2 << 2 | 3 = 0x0B, 0xD0 and 0x90. 2^40 takes exponent 23 with mantissa 2^17, and the
  // largest 64-bit value takes exponent 46.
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
    // Four bytes each for the header, the sender SSRC, the zero media SSRC, the identifier, and
    // the SSRC count with the bitrate.
    ASSERT_EQ(built.size(), 20u);
    EXPECT_EQ(built[16], 0) << "no SSRC";
    EXPECT_EQ(Bytes(built.begin() + 17, built.end()), Bytes(row.field, row.field + 3));
  }
}

TEST(RtcpBuilders, FieldLimits) {
  Sdes sdes;
  // The refused name must not take up a chunk: one accepted name here and 30 from the loop reach
  // the limit of 31 exactly, and a stored reject would make the last of them fail. The repeated
  // SSRC shows that AddCName does not merge duplicates.
  EXPECT_FALSE(sdes.AddCName(1, std::string(Sdes::kMaxCnameLength + 1, 'x')));
  EXPECT_TRUE(sdes.AddCName(1, std::string(Sdes::kMaxCnameLength, 'x')));
  for (size_t i = 1; i < Sdes::kMaxNumberOfChunks; ++i) EXPECT_TRUE(sdes.AddCName(1, "c"));
  EXPECT_FALSE(sdes.AddCName(1, "c")) << "the count field holds 31";
  EXPECT_EQ(Built(sdes)[0], 0x80 | 31);

  // Both lists are set past their limits directly on the fields, so the cuts have to happen in
  // Build. The sender counts as a source, which leaves room for 30 CSRCs in the 5-bit count.
  Bye bye = ByeWithReason(std::vector<uint32_t>(40, 7), std::string(300, 'r'));
  const Bytes built_bye = Built(bye);
  EXPECT_EQ(built_bye[0], 0x80 | 31) << "sender and 30 CSRCs";
  EXPECT_EQ(built_bye[4 + 31 * 4], 255) << "reason cut to 255 bytes";
  // The length octet and 255 characters make 256 bytes, already a whole number of words, so no
  // zeros follow.
  EXPECT_EQ(built_bye.size(), 4 + 31 * 4 + 256u);

  Remb remb;
  // The SSRC count is one byte on the wire, so 300 entries must be cut to 255 and the count must
  // agree with the entries written.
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
  // The expected value is interval * 1000 / 65536, rounded. 98 units give 1.495 and round to 1; 99
  // give 1.511 and round to 2. The top bit marks a negative interval, as an unsigned subtraction
  // of two times yields when the later one is behind, and the result is then the 1 ms floor, not a
  // huge delay.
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
  // Keeps the low half of the seconds, 0x5678, and the high half of the fraction, 0x9ABC; the
  // outer halves drop out.
  EXPECT_EQ(CompactNtp(0x12345678, 0x9ABCDEF0), 0x56789ABCu);
}

// False can come from the header or from the packet parser. The size check in between requires the
// bytes to be exactly one packet, with nothing left after it.
template <typename Packet>
bool ParseAs(const Bytes& bytes, Packet* packet) {
  CommonHeader header;
  if (!header.Parse(bytes.data(), bytes.size())) return false;
  EXPECT_EQ(header.packet_size(), bytes.size());
  return packet->Parse(header);
}

// A failed parse marks the test as failed but still returns the object, which is why callers
// assert the list sizes before they index.
template <typename Packet>
Packet Reparsed(const Packet& packet) {
  Packet parsed;
  EXPECT_TRUE(ParseAs(Built(packet), &parsed));
  return parsed;
}

TEST(RtcpParsers, SdesAndByeGiveTheirFieldsBack) {
  const Sdes sdes = Reparsed(TwoCnames());
  ASSERT_EQ(sdes.chunks.size(), 2u);
  EXPECT_EQ(sdes.chunks[0].ssrc, 0x11223344u);
  EXPECT_EQ(sdes.chunks[0].cname, "abc");
  EXPECT_EQ(sdes.chunks[1].ssrc, 0x55667788u);
  EXPECT_EQ(sdes.chunks[1].cname, "wxyz12");

  Sdes longest;
  ASSERT_TRUE(longest.AddCName(9, std::string(Sdes::kMaxCnameLength, 'n')));
  // The longest name makes a chunk of 4 + 2 + 255 = 261 bytes, padded to 264. at(0) throws if the
  // chunk is lost instead of reading outside the vector.
  EXPECT_EQ(Reparsed(longest).chunks.at(0).cname, std::string(Sdes::kMaxCnameLength, 'n'));

  // A NAME item before the CNAME, then a chunk with no item at all.
  const Bytes other_items = {0x82, 0xCA, 0x00, 0x05, 0x11, 0x22, 0x33, 0x44, 0x02, 0x01, 'x',  0x01,
                             0x02, 'a',  'b',  0x00, 0x55, 0x66, 0x77, 0x88, 0x00, 0x00, 0x00, 0x00};
  // The first chunk is SSRC, a 3-byte NAME item, a 4-byte CNAME item and one null, 12 bytes in
  // all. The CNAME starts at an odd offset, so the parser has to step by item lengths and align
  // only at the end of a chunk.
  Sdes parsed;
  ASSERT_TRUE(ParseAs(other_items, &parsed));
  ASSERT_EQ(parsed.chunks.size(), 1u) << "the chunk without a CNAME is left out";
  EXPECT_EQ(parsed.chunks[0].ssrc, 0x11223344u);
  EXPECT_EQ(parsed.chunks[0].cname, "ab");

  // The reason is followed by two zero bytes of fill, which must not end up in the string.
  const Bye bye = Reparsed(ByeWithReason({0x0A0B0C0D, 5}, "gone!"));
  EXPECT_EQ(bye.sender_ssrc, 0x12345678u);
  EXPECT_EQ(bye.csrcs, (std::vector<uint32_t>{0x0A0B0C0D, 5}));
  EXPECT_EQ(bye.reason, "gone!");
  EXPECT_EQ(Reparsed(ByeWithReason({}, "")).reason, "");
}

TEST(RtcpParsers, NackExpandsEveryItemIntoItsNumbers) {
  // Each list comes back unchanged, order and repeats included, because a number that does not
  // follow its PID within 16 gets an item of its own. The last list runs one past a full item: 100
  // carries 101 to 116, and 117 starts the next.
  const std::vector<uint16_t> lists[] = {
      {1, 2, 3, 17, 18, 40}, {65535, 0, 15}, {5, 3, 3}, {7}, {100, 101, 102, 103, 104, 105, 106, 107, 108,
                                                              109, 110, 111, 112, 113, 114, 115, 116, 117}};
  for (const auto& ids : lists) {
    const Nack parsed = Reparsed(NackOf(ids));
    EXPECT_EQ(parsed.packet_ids, ids);
    EXPECT_EQ(parsed.sender_ssrc, 0x12345678u);
    EXPECT_EQ(parsed.media_ssrc, 0x9ABCDEF0u);
  }
  // A peer's item with every BLP bit set.
  const Bytes full_blp = {0x81, 0xCD, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0xFF, 0xF8, 0xFF, 0xFF};
  Nack parsed;
  ASSERT_TRUE(ParseAs(full_blp, &parsed));
  std::vector<uint16_t> expected;
  // Seventeen numbers, the PID and its 16 bits. The cast wraps the sum, so i = 8 gives 0 and the
  // last number is 8.
  for (uint16_t i = 0; i <= 16; ++i) expected.push_back(static_cast<uint16_t>(0xFFF8 + i));
  EXPECT_EQ(parsed.packet_ids, expected) << "BLP numbers wrap past 65535";
}

TEST(RtcpParsers, PayloadSpecificFeedbackGivesItsFieldsBack) {
  const Pli pli = Reparsed(ExamplePli());
  EXPECT_EQ(pli.sender_ssrc, 0x12345678u);
  EXPECT_EQ(pli.media_ssrc, 0x9ABCDEF0u);

  const Sli sli = Reparsed(ExampleSli());
  EXPECT_EQ(sli.media_ssrc, 0x9ABCDEF0u);
  ASSERT_EQ(sli.items.size(), 2u);
  EXPECT_EQ(sli.items[0].first, 0x0123);
  EXPECT_EQ(sli.items[0].number, 0x0456);
  EXPECT_EQ(sli.items[0].picture_id, 0x2A);
  EXPECT_EQ(sli.items[1].first, 0x1FFF);
  EXPECT_EQ(sli.items[1].number, 0x1FFF);
  EXPECT_EQ(sli.items[1].picture_id, 0x3F);

  const Fir fir = Reparsed(ExampleFir());
  EXPECT_EQ(fir.sender_ssrc, 0x12345678u);
  ASSERT_EQ(fir.requests.size(), 2u);
  EXPECT_EQ(fir.requests[0].ssrc, 0xAABBCCDDu);
  EXPECT_EQ(fir.requests[0].seq_nr, 7);
  EXPECT_EQ(fir.requests[1].ssrc, 0x01020304u);
  EXPECT_EQ(fir.requests[1].seq_nr, 255);

  const Remb remb = Reparsed(ExampleRemb());
  EXPECT_EQ(remb.sender_ssrc, 0x12345678u);
  EXPECT_EQ(remb.bitrate_bps, 300000u);
  EXPECT_EQ(remb.ssrcs, (std::vector<uint32_t>{0x0A0B0C0D, 0x01020304}));
  // Reading back gives mantissa << exponent, so the bits cut by Build return as zeros: 1000001
  // becomes 250000 << 2 = 1000000. The largest value keeps its top 18 bits and loses the lower 46.
  const struct {
    uint64_t sent;
    uint64_t read;
  } bitrates[] = {{0, 0}, {0x3FFFF, 0x3FFFF}, {1000001, 1000000}, {uint64_t{1} << 40, uint64_t{1} << 40},
                  {UINT64_MAX, uint64_t{0x3FFFF} << 46}};
  for (const auto& bitrate : bitrates) {
    Remb sent;
    sent.bitrate_bps = bitrate.sent;
    EXPECT_EQ(Reparsed(sent).bitrate_bps, bitrate.read) << bitrate.sent;
  }
}

TEST(RtcpParsers, ExtendedReportsGiveTheirBlocksBackAndSkipOthers) {
  const ExtendedReports xr = Reparsed(ExampleXr());
  EXPECT_EQ(xr.sender_ssrc, 0x12345678u);
  ASSERT_EQ(xr.rrtrs.size(), 1u);
  EXPECT_EQ(xr.rrtrs[0].ntp_seconds, 0xE9000001u);
  EXPECT_EQ(xr.rrtrs[0].ntp_fractions, 0x80000000u);
  ASSERT_EQ(xr.dlrr.size(), 1u);
  EXPECT_EQ(xr.dlrr[0].ssrc, 0x11223344u);
  EXPECT_EQ(xr.dlrr[0].last_rr, 0xAABBCCDDu);
  EXPECT_EQ(xr.dlrr[0].delay_since_last_rr, 0x00018000u);
  EXPECT_EQ(Reparsed(DlrrOnlyXr()).dlrr.size(), 2u);

  // A statistics summary block (type 6) and an empty block (type 9) between
  // two DLRR blocks.
  const Bytes mixed = {0x80, 0xCF, 0x00, 0x0D, 0x00, 0x00, 0x00, 0x07,                    //
                       0x05, 0x00, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3,          //
                       0x06, 0x00, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,  //
                       0x09, 0x00, 0x00, 0x00,                                               //
                       0x05, 0x00, 0x00, 0x03, 0, 0, 0, 4, 0, 0, 0, 5, 0, 0, 0, 6};
  // Items from both DLRR blocks collect in one list in wire order. The skipped blocks test the
  // stepping: type 6 is filled with 0xFF, which would show if read as items, and type 9 has length
  // 0, so the parser must still advance by its 4-byte header.
  ExtendedReports parsed;
  ASSERT_TRUE(ParseAs(mixed, &parsed));
  EXPECT_EQ(parsed.sender_ssrc, 7u);
  EXPECT_TRUE(parsed.rrtrs.empty());
  ASSERT_EQ(parsed.dlrr.size(), 2u);
  EXPECT_EQ(parsed.dlrr[1].ssrc, 4u);
  EXPECT_EQ(parsed.dlrr[1].delay_since_last_rr, 6u);
}

// The packet under test always ends the buffer, so a read past its payload
// is a read past the allocation.
struct MalformedRow {
  const char* name;
  Bytes bytes;
  // A plain function pointer lets rows for different packet types share one table.
  bool (*parse)(const CommonHeader&);
  bool parses;
};

// Packet appears in no parameter, so a row has to name it, as in ParseWith<Sdes>. The parsed
// fields are dropped; only the verdict counts.
template <typename Packet>
bool ParseWith(const CommonHeader& header) {
  Packet packet;
  return packet.Parse(header);
}

TEST(RtcpParsers, MalformedPacketsAreRefused) {
  const Bytes nack = Built(NackOf({1, 2, 3, 17, 18, 40}));
  Bytes nack_fmt2 = nack;
  // Changes the format from 1 to 2 and leaves the transport feedback type and the items intact, so
  // only the format check can refuse it.
  nack_fmt2[0] = 0x82;
  const Bytes pli = Built(ExamplePli());
  Bytes sli_without_item = pli;
  sli_without_item[0] = 0x82;
  const Bytes remb = Built(ExampleRemb());
  Bytes remb_wrong_id = remb;
  // Byte 15 is the last letter of the identifier, after the header, the two SSRC fields and three
  // letters.
  remb_wrong_id[15] = 'C';
  Bytes remb_count_past = remb;
  // Three SSRCs are announced while the packet holds two.
  remb_count_past[16] = 3;
  Bytes remb_fmt14 = remb;
  remb_fmt14[0] = 0x8E;
  Bytes remb_beyond_64_bits = remb;
  // The 18-bit mantissa here is at least 0x30000, and shifted left by 63 it would lose its upper
  // bits, so the parser has to refuse it before shifting.
  remb_beyond_64_bits[17] = 0xFF;  // exponent 63, mantissa 0x3xxxx
  const Bytes fir = Built(ExampleFir());
  Bytes fir_as_pli_fmt = fir;
  fir_as_pli_fmt[0] = 0x81;

  // Most types have a row with the unmodified built packet, which shows that the refusals below it
  // come from the change made. The padding rows shorten the payload by 2 bytes, which cuts an SDES
  // terminator, a NACK item or an XR block header in the middle although the bytes are still in
  // the buffer.
  const MalformedRow rows[] = {
      {"SDES: the built packet", Built(TwoCnames()), ParseWith<Sdes>, true},
      {"SDES: chunk without a null item",
       {0x81, 0xCA, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 'a', 'b'}, ParseWith<Sdes>, false},
      {"SDES: item length past the packet",
       {0x81, 0xCA, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x01, 0x05, 'a', 'b'}, ParseWith<Sdes>, false},
      {"SDES: item tag without its length octet",
       {0x81, 0xCA, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x02, 0x01, 'x', 0x01}, ParseWith<Sdes>, false},
      {"SDES: more chunks counted than held",
       {0x82, 0xCA, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0x01, 0x03, 'a', 'b', 'c', 0x00, 0x00, 0x00},
       ParseWith<Sdes>, false},
      {"SDES: a count with no byte for the SSRC", {0x81, 0xCA, 0x00, 0x00}, ParseWith<Sdes>, false},
      {"SDES: the nulls after the item run into the padding",
       {0xA1, 0xCA, 0x00, 0x03, 0x11, 0x22, 0x33, 0x44, 0x01, 0x03, 'a', 'b', 'c', 0x00, 0x00, 0x02},
       ParseWith<Sdes>, false},
      {"BYE: the built packet", Built(ByeWithReason({1}, "bye")), ParseWith<Bye>, true},
      {"BYE: more sources counted than held", {0x82, 0xCB, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78}, ParseWith<Bye>,
       false},
      {"BYE: reason length past the packet",
       {0x81, 0xCB, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78, 0x05, 'a', 'b', 'c'}, ParseWith<Bye>, false},
      {"BYE: no source", {0x80, 0xCB, 0x00, 0x00}, ParseWith<Bye>, false},
      {"BYE: an SDES", Built(TwoCnames()), ParseWith<Bye>, false},
      {"NACK: the built packet", nack, ParseWith<Nack>, true},
      {"NACK: format 2", nack_fmt2, ParseWith<Nack>, false},
      {"NACK: a PLI", pli, ParseWith<Nack>, false},
      {"NACK: no item", {0x81, 0xCD, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 2}, ParseWith<Nack>, false},
      {"NACK: no room for the media SSRC", {0x81, 0xCD, 0x00, 0x01, 0, 0, 0, 1}, ParseWith<Nack>, false},
      {"NACK: half an item before the padding",
       {0xA1, 0xCD, 0x00, 0x04, 0, 0, 0, 1, 0, 0, 0, 2, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02},
       ParseWith<Nack>, false},
      {"PLI: the built packet", pli, ParseWith<Pli>, true},
      {"PLI: truncated", {0x81, 0xCE, 0x00, 0x01, 0, 0, 0, 1}, ParseWith<Pli>, false},
      {"PLI: an SLI", Built(ExampleSli()), ParseWith<Pli>, false},
      {"PLI: a NACK", nack, ParseWith<Pli>, false},
      {"SLI: the built packet", Built(ExampleSli()), ParseWith<Sli>, true},
      {"SLI: no item", sli_without_item, ParseWith<Sli>, false},
      {"SLI: a PLI", pli, ParseWith<Sli>, false},
      {"FIR: the built packet", fir, ParseWith<Fir>, true},
      {"FIR: format 1", fir_as_pli_fmt, ParseWith<Fir>, false},
      {"FIR: no request", {0x84, 0xCE, 0x00, 0x02, 0, 0, 0, 1, 0, 0, 0, 0}, ParseWith<Fir>, false},
      {"FIR: half a request", {0x84, 0xCE, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9}, ParseWith<Fir>,
       false},
      {"REMB: the built packet", remb, ParseWith<Remb>, true},
      {"REMB: identifier REMC", remb_wrong_id, ParseWith<Remb>, false},
      {"REMB: SSRC count past the packet", remb_count_past, ParseWith<Remb>, false},
      {"REMB: format 14", remb_fmt14, ParseWith<Remb>, false},
      {"REMB: no room for the bitrate", {0x8F, 0xCE, 0x00, 0x03, 0, 0, 0, 1, 0, 0, 0, 0, 'R', 'E', 'M', 'B'},
       ParseWith<Remb>, false},
      {"REMB: bitrate beyond 64 bits", remb_beyond_64_bits, ParseWith<Remb>, false},
      {"REMB: a FIR", fir, ParseWith<Remb>, false},
      {"XR: the built packet", Built(ExampleXr()), ParseWith<ExtendedReports>, true},
      {"XR: no room for the sender", {0x80, 0xCF, 0x00, 0x00}, ParseWith<ExtendedReports>, false},
      {"XR: block length past the packet",
       {0x80, 0xCF, 0x00, 0x03, 0, 0, 0, 1, 0x04, 0x00, 0x00, 0x02, 0xE9, 0x00, 0x00, 0x01},
       ParseWith<ExtendedReports>, false},
      {"XR: unknown block length past the packet", {0x80, 0xCF, 0x00, 0x02, 0, 0, 0, 1, 0x07, 0x00, 0x00, 0x01},
       ParseWith<ExtendedReports>, false},
      {"XR: block header cut by the padding", {0xA0, 0xCF, 0x00, 0x02, 0, 0, 0, 1, 0x09, 0x00, 0x00, 0x02},
       ParseWith<ExtendedReports>, false},
      {"XR: RRTR of three words",
       {0x80, 0xCF, 0x00, 0x05, 0, 0, 0, 1, 0x04, 0x00, 0x00, 0x03, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4},
       ParseWith<ExtendedReports>, false},
      {"XR: DLRR of two words", {0x80, 0xCF, 0x00, 0x04, 0, 0, 0, 1, 0x05, 0x00, 0x00, 0x02, 0, 0, 0, 2, 0, 0, 0, 3},
       ParseWith<ExtendedReports>, false},
      {"XR: a receiver report", kReceiverReport, ParseWith<ExtendedReports>, false},
  };
  for (const MalformedRow& row : rows) {
    SCOPED_TRACE(row.name);
    CommonHeader header;
    // Every row must pass the header check and fill its buffer exactly, so that a refusal in the
    // last check can come only from the packet's own parser.
    ASSERT_TRUE(header.Parse(row.bytes.data(), row.bytes.size()));
    ASSERT_EQ(header.packet_size(), row.bytes.size());
    EXPECT_EQ(row.parse(header), row.parses);
  }
}

// A parser must not store anything until the whole packet has been accepted. Both packets start
// with a readable SSRC and fail later, so fields written along the way would show.
TEST(RtcpParsers, RefusedParseLeavesThePacketAsItWas) {
  ExtendedReports xr = ExampleXr();
  const Bytes past_end = {0x80, 0xCF, 0x00, 0x03, 0, 0, 0, 1, 0x04, 0x00, 0x00, 0x02, 0xE9, 0x00, 0x00, 0x01};
  EXPECT_FALSE(ParseAs(past_end, &xr));
  // The refused bytes carry sender SSRC 1, which would be here if it had been stored before the
  // block length was checked.
  EXPECT_EQ(xr.sender_ssrc, 0x12345678u);
  EXPECT_EQ(xr.dlrr.size(), 1u);
  Sdes sdes = TwoCnames();
  EXPECT_FALSE(ParseAs(Bytes{0x81, 0xCA, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44, 0x01, 0x02, 'a', 'b'}, &sdes));
  EXPECT_EQ(sdes.chunks.size(), 2u);
}

}  // namespace
}  // namespace rtcp
}  // namespace vesmo
