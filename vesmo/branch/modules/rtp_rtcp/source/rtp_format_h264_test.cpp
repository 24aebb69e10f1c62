/*
 * Checks H.264 packetizing and depacketizing, first apart and then back to back. MakeFrame builds
 * a frame with its fragmentation, Packetize drains a packetizer into copied payloads, and Describe
 * turns a payload into a short text that the tables can compare. The depacketizer tests feed
 * handwritten bytes, so they do not depend on the packetizer; the last test joins both sides and
 * compares the rebuilt units with the original frame. Packetizers keep pointers into the frame, so
 * the frames here outlive their use.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format_h264.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vesmo {
namespace rtp_format_h264_test {

using Bytes = std::vector<uint8_t>;

// A frame of NAL units of the given sizes; unit k starts with header byte
// headers[k] (a P slice when not given) and its body counts up from k, so a
// misplaced byte shows.
struct Frame {
  Bytes data;
  RTPFragmentationHeader fragmentation;
};

// With default headers, sizes {2, 3} give 41 01 and 41 02 03. Body values wrap at 256 in long
// units.
Frame MakeFrame(const std::vector<size_t>& sizes, const Bytes& headers = {}) {
  Frame frame;
  frame.fragmentation.Resize(sizes.size());
  for (size_t k = 0; k < sizes.size(); ++k) {
    // Taken before the unit's bytes are appended, so it is the unit's start.
    frame.fragmentation.fragmentationOffset[k] = frame.data.size();
    frame.fragmentation.fragmentationLength[k] = sizes[k];
    for (size_t i = 0; i < sizes[k]; ++i) {
      frame.data.push_back(i == 0 ? (k < headers.size() ? headers[k] : 0x41) : static_cast<uint8_t>(k + i));
    }
  }
  return frame;
}

// Parallel vectors: last[i] is the flag NextPacket reported with payloads[i].
struct Packets {
  std::vector<Bytes> payloads;
  std::vector<bool> last;
};

// The fragmentation is a separate argument so that a test can pass null for a frame that has one.
Packets Packetize(size_t max_payload, const Frame& frame, const RTPFragmentationHeader* fragmentation) {
  auto packetizer = RtpPacketizer::Create(kVideoCodecH264, max_payload, kVideoFrameKey);
  packetizer->SetPayloadData(frame.data.data(), frame.data.size(), fragmentation);
  Packets packets;
  // The 64 spare bytes let a slightly oversized payload land inside the vector, where the size
  // check of the calling test can report it.
  Bytes buffer(max_payload + 64, 0xEE);
  size_t length = 0;
  bool last = false;
  // The cap ends the loop even if NextPacket kept returning true.
  while (packets.payloads.size() < 1000 && packetizer->NextPacket(buffer.data(), &length, &last)) {
    // Copied, because the next call writes into the same buffer.
    packets.payloads.emplace_back(buffer.begin(), buffer.begin() + static_cast<long>(length));
    packets.last.push_back(last);
  }
  return packets;
}

// The payload as the wire shows it: "N<size>" for a single NAL unit,
// "S<size>+<size>..." for a STAP-A, "F<s|e><fragment size>" for an FU-A.
std::string Describe(const Bytes& payload) {
  // Needs a payload of at least one byte. The wire values are spelled out here instead of taken
  // from the h264 constants, so a wrong constant would show.
  const uint8_t type = payload[0] & 0x1F;
  if (type == 24) {
    std::string text = "S";
    for (size_t pos = 1; pos + 2 <= payload.size();) {
      const size_t length = (payload[pos] << 8) | payload[pos + 1];
      // Position 1 is the first unit's length field, so later units alone get a plus sign.
      text += (pos == 1 ? "" : "+") + std::to_string(length);
      pos += 2 + length;
    }
    return text;
  }
  if (type == 28) {
    // The two FU bytes are not counted, and the NAL header is not among the fragment bytes. The
    // fragments of a 3000-byte unit therefore add up to 2999: 1000 + 1000 + 999.
    return std::string("F") + ((payload[1] & 0x80) ? "s" : "") + ((payload[1] & 0x40) ? "e" : "") +
           std::to_string(payload.size() - 2);
  }
  return "N" + std::to_string(payload.size());
}

TEST(RtpPacketizerH264, CutsUnitsIntoSingleStapAAndFuAPackets) {
  struct Row {
    const char* name;
    size_t max_payload;
    std::vector<size_t> sizes;
    std::vector<std::string> packets;
  };
  // Expected sizes follow from the overheads. Units of 20 and 4 make a STAP-A of 1 + 2 + 20 + 2 +
  // 4 = 29 bytes; adding 1190 would need 1221, so it starts the next packet, and with 10 more it
  // would need 1205, so it goes alone. A 1201-byte unit leaves 1200 bytes to split over payloads
  // with room for 1198, hence two of 600. With a limit of 3 there is room for one byte per
  // fragment.
  const Row rows[] = {
      {"a unit that fits goes alone", 1200, {800}, {"N800"}},
      {"a unit of exactly the payload size goes alone", 1200, {1200}, {"N1200"}},
      {"SPS and PPS share a STAP-A, the IDR after them is fragmented", 1200, {20, 4, 3000},
       {"S20+4", "Fs1000", "F1000", "Fe999"}},
      {"consecutive small units all share one STAP-A", 1200, {20, 4, 600}, {"S20+4+600"}},
      {"a STAP-A filled to the last byte", 1200, {600, 595}, {"S600+595"}},
      {"the unit that would overflow the STAP-A starts the next packet", 1200, {20, 4, 1190, 10},
       {"S20+4", "N1190", "N10"}},
      {"two units that cannot share a packet go alone", 1200, {700, 700}, {"N700", "N700"}},
      {"one byte over the payload size gives two equal fragments", 1200, {1201}, {"Fs600", "Fe600"}},
      {"fragments differ by one byte at most", 100, {300}, {"Fs75", "F75", "F75", "Fe74"}},
      {"small units around a fragmented one go alone", 1200, {5, 2000, 5}, {"N5", "Fs1000", "Fe999", "N5"}},
      {"a one-byte unit fits", 1200, {1}, {"N1"}},
      {"empty fragments are skipped", 1200, {0, 30, 0}, {"N30"}},
      {"the smallest payload that can fragment", 3, {4}, {"Fs1", "F1", "Fe1"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Frame frame = MakeFrame(row.sizes);
    const Packets packets = Packetize(row.max_payload, frame, &frame.fragmentation);
    std::vector<std::string> described;
    for (const Bytes& payload : packets.payloads) {
      EXPECT_LE(payload.size(), row.max_payload);
      described.push_back(Describe(payload));
    }
    EXPECT_EQ(described, row.packets);
    // The marker flag must be set on the final packet and on no earlier one.
    for (size_t i = 0; i < packets.last.size(); ++i) EXPECT_EQ(packets.last[i], i + 1 == packets.last.size()) << i;
  }
}

TEST(RtpPacketizerH264, StapAAndFuAHeadersCarryTheUnitsBits) {
  // SPS (NRI 3), SEI (NRI 0, F set), then an IDR of NRI 2 too large for one packet.
  const Frame frame = MakeFrame({6, 3, 20}, {0x67, 0x86, 0x45});
  // 14 is exactly the STAP-A of the first two units: 1 + 2 + 6 + 2 + 3. The IDR has 19 bytes after
  // its header and room for 12 per packet, so it splits into 10 and 9.
  const Packets packets = Packetize(14, frame, &frame.fragmentation);
  ASSERT_EQ(packets.payloads.size(), 3u);
  // F of any unit, the highest NRI, type 24; each unit whole behind its length.
  const Bytes stap_a = {0xF8, 0x00, 0x06, 0x67, 0x01, 0x02, 0x03, 0x04, 0x05, 0x00, 0x03, 0x86, 0x02, 0x03};
  // The first byte combines F from 0x86, NRI 0x60 from 0x67 and type 0x18, which makes 0xF8.
  EXPECT_EQ(packets.payloads[0], stap_a);
  // FU indicator: F and NRI of the IDR, type 28; FU header: S/E and type 5;
  // the IDR's own header byte is not repeated.
  const Bytes fu_start = {0x5C, 0x85, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C};
  const Bytes fu_end = {0x5C, 0x45, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15};
  // The indicator is 0x40 from the IDR's 0x45 with type 0x1C, so 0x5C in both fragments. The FU
  // header is 0x80 | 5 at the start and 0x40 | 5 at the end.
  EXPECT_EQ(packets.payloads[1], fu_start);
  EXPECT_EQ(packets.payloads[2], fu_end);
}

TEST(RtpPacketizerH264, RefusesFramesItCannotCut) {
  struct Row {
    const char* name;
    size_t max_payload;
    std::vector<size_t> sizes;
    bool with_fragmentation;
    size_t bad_offset;  // non-zero: the last fragment is moved there
  };
  // The offset of -8 converts to a huge size_t: added to the length of 100 it would wrap to 92 and
  // seem to lie inside the frame, so this row catches a check made on the sum. In the row moved to
  // 120, the first fragment is good, yet no packet may come out for it either.
  const Row rows[] = {
      {"no fragmentation information", 1200, {100}, false, 0},
      {"a fragment beyond the frame's end", 1200, {100, 50}, true, 120},
      {"a fragment offset far beyond the frame", 1200, {100}, true, static_cast<size_t>(-8)},
      {"a payload too small to fragment into", 2, {3}, true, 0},
      {"an empty frame", 1200, {}, true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Not const, since the row may move the last fragment.
    Frame frame = MakeFrame(row.sizes);
    if (row.bad_offset != 0) frame.fragmentation.fragmentationOffset.back() = row.bad_offset;
    const Packets packets = Packetize(row.max_payload, frame, row.with_fragmentation ? &frame.fragmentation : nullptr);
    EXPECT_TRUE(packets.payloads.empty());
  }
}

TEST(RtpPacketizerH264, NewFrameReplacesWhatWasLeftOfTheLast) {
  const Frame big = MakeFrame({3000});
  const Frame small = MakeFrame({40});
  auto packetizer = RtpPacketizer::Create(kVideoCodecH264, 1200, kVideoFrameDelta);
  Bytes buffer(1200);
  size_t length = 0;
  // Starts as the opposite of the first expected value, so the check below proves that NextPacket
  // wrote it.
  bool last = true;
  packetizer->SetPayloadData(big.data.data(), big.data.size(), &big.fragmentation);
  // Takes one of the three fragments and leaves two queued, which the next SetPayloadData has to
  // discard.
  ASSERT_TRUE(packetizer->NextPacket(buffer.data(), &length, &last));
  EXPECT_FALSE(last);
  packetizer->SetPayloadData(small.data.data(), small.data.size(), &small.fragmentation);
  ASSERT_TRUE(packetizer->NextPacket(buffer.data(), &length, &last));
  EXPECT_EQ(length, 40u);
  EXPECT_TRUE(last);
  // A fragment left over from the big frame would show up here.
  EXPECT_FALSE(packetizer->NextPacket(buffer.data(), &length, &last));
}

TEST(RtpDepacketizerH264, ReadsPacketsAndTypesKeyFrames) {
  struct Row {
    const char* name;
    Bytes payload;
    FrameType frame_type;
    bool first_packet;
    H264PacketizationTypes packetization;
    uint8_t nal_type;
    // Expected to be zero except for FU-A, where the header is rebuilt from the two FU bytes.
    uint8_t nal_header_byte;
    size_t payload_offset;  // where the payload handed on starts
  };
  // The first byte holds F, NRI and type: 0x78 is NRI 3 with type 24, 0x7C is NRI 3 with type 28.
  // For the rebuilt header, 0xFC with 0x81 gives 0xE0 | 1 = 0xE1, and 0x1C with 0x85 gives 0x05,
  // as the indicator's type bits are masked off. The SPS rows show a deliberate difference: a
  // whole SPS is key, a fragment of one is delta.
  const Row rows[] = {
      {"single IDR is key", {0x65, 0x88, 0x84}, kVideoFrameKey, true, kH264SingleNalu, 5, 0, 0},
      {"single SPS is key", {0x67, 0x42, 0xC0}, kVideoFrameKey, true, kH264SingleNalu, 7, 0, 0},
      {"single PPS is key", {0x68, 0xCE}, kVideoFrameKey, true, kH264SingleNalu, 8, 0, 0},
      {"single P slice is delta", {0x41, 0x9A}, kVideoFrameDelta, true, kH264SingleNalu, 1, 0, 0},
      {"single SEI is delta", {0x06, 0x05, 0x01}, kVideoFrameDelta, true, kH264SingleNalu, 6, 0, 0},
      {"single AUD is delta", {0x09, 0xF0}, kVideoFrameDelta, true, kH264SingleNalu, 9, 0, 0},
      {"single NAL unit of one byte", {0x41}, kVideoFrameDelta, true, kH264SingleNalu, 1, 0, 0},
      {"STAP-A of SPS and PPS is key", {0x78, 0x00, 0x02, 0x67, 0x42, 0x00, 0x02, 0x68, 0xCE},
       kVideoFrameKey, true, kH264StapA, 7, 0, 0},
      {"STAP-A with an IDR after a SEI is key", {0x78, 0x00, 0x02, 0x06, 0x05, 0x00, 0x01, 0x65},
       kVideoFrameKey, true, kH264StapA, 6, 0, 0},
      {"STAP-A of SEI and P slice is delta", {0x78, 0x00, 0x02, 0x06, 0x05, 0x00, 0x02, 0x41, 0x9A},
       kVideoFrameDelta, true, kH264StapA, 6, 0, 0},
      {"STAP-A of one unit", {0x78, 0x00, 0x01, 0x41}, kVideoFrameDelta, true, kH264StapA, 1, 0, 0},
      {"FU-A start of an IDR", {0x7C, 0x85, 0xB8, 0x00}, kVideoFrameKey, true, kH264FuA, 5, 0x65, 2},
      {"FU-A middle of an IDR is key, not first", {0x7C, 0x05, 0x11}, kVideoFrameKey, false, kH264FuA, 5, 0x65, 2},
      {"FU-A end of a P slice", {0x5C, 0x41, 0x22, 0x33}, kVideoFrameDelta, false, kH264FuA, 1, 0x41, 2},
      {"FU-A of an SPS is not key", {0x7C, 0x87, 0x42}, kVideoFrameDelta, true, kH264FuA, 7, 0x67, 2},
      {"FU-A header byte takes F and NRI from the indicator", {0xFC, 0x81, 0x01}, kVideoFrameDelta, true, kH264FuA,
       1, 0xE1, 2},
      {"FU-A header byte ignores the indicator's type bits", {0x1C, 0x85, 0x01}, kVideoFrameKey, true, kH264FuA, 5,
       0x05, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto depacketizer = RtpDepacketizer::Create(kVideoCodecH264);
    RtpDepacketizer::ParsedPayload parsed;
    parsed.video_header.width = 640;  // a stale value must not survive
    // An assertion, because the fields checked below are unspecified after a failed parse.
    ASSERT_TRUE(depacketizer->Parse(&parsed, row.payload.data(), row.payload.size()));
    EXPECT_EQ(parsed.frame_type, row.frame_type);
    EXPECT_EQ(parsed.video_header.codec, kVideoCodecH264);
    EXPECT_EQ(parsed.video_header.width, 0);
    EXPECT_EQ(parsed.video_header.isFirstPacket, row.first_packet);
    EXPECT_EQ(parsed.video_header.codecHeader.h264.packetizationType, row.packetization);
    EXPECT_EQ(parsed.video_header.codecHeader.h264.nalType, row.nal_type);
    EXPECT_EQ(parsed.video_header.codecHeader.h264.nalHeaderByte, row.nal_header_byte);
    // Compares addresses, not contents: the result must point into the input, past the two FU
    // bytes for a fragment.
    EXPECT_EQ(parsed.payload, row.payload.data() + row.payload_offset);
    EXPECT_EQ(parsed.payload_length, row.payload.size() - row.payload_offset);
  }
}

TEST(RtpDepacketizerH264, RefusesMalformedPayloads) {
  struct Row {
    const char* name;
    Bytes payload;
  };
  // Several rows fail late, after a good unit. In 78 00 01 41 00 one byte is left where a length
  // field needs two; in the row with a second unit, one byte is left for a length of 2. A
  // zero-length unit spoils the packet even when a good one follows, so it is not skipped.
  const Row rows[] = {
      {"empty payload", {}},
      {"FU-A of the indicator alone", {0x7C}},
      {"FU-A without fragment bytes", {0x7C, 0x85}},
      {"STAP-A of its header alone", {0x78}},
      {"STAP-A ending inside a length field", {0x78, 0x00, 0x01, 0x41, 0x00}},
      {"STAP-A unit longer than the packet", {0x78, 0x00, 0x03, 0x67, 0x42}},
      {"STAP-A second unit longer than the packet", {0x78, 0x00, 0x01, 0x67, 0x00, 0x02, 0x68}},
      {"STAP-A unit of zero bytes", {0x78, 0x00, 0x00}},
      {"STAP-A zero-length unit before a good one", {0x78, 0x00, 0x00, 0x00, 0x01, 0x65}},
      {"STAP-A length of 0xFFFF", {0x78, 0xFF, 0xFF, 0x65}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto depacketizer = RtpDepacketizer::Create(kVideoCodecH264);
    RtpDepacketizer::ParsedPayload parsed;
    EXPECT_FALSE(depacketizer->Parse(&parsed, row.payload.data(), row.payload.size()));
  }
}

// What our packetizer makes, read back: the units come out whole and in
// order, each packet typed by the units it carries.
TEST(RtpDepacketizerH264, ReadsWhatThePacketizerMakes) {
  // With a limit of 1000, the first two units share a STAP-A, the 2499 bytes after the IDR's
  // header split into three fragments of 833, and the SEI goes alone.
  const Frame frame = MakeFrame({20, 4, 2500, 300}, {0x67, 0x68, 0x65, 0x06});
  const Packets packets = Packetize(1000, frame, &frame.fragmentation);
  ASSERT_EQ(packets.payloads.size(), 5u);  // STAP-A, three fragments, SEI
  const FrameType expected_types[] = {kVideoFrameKey, kVideoFrameKey, kVideoFrameKey, kVideoFrameKey,
                                      kVideoFrameDelta};
  std::vector<Bytes> units;
  // One instance reads all packets, so a result that leaked from one call into the next would show
  // in the types.
  auto depacketizer = RtpDepacketizer::Create(kVideoCodecH264);
  for (size_t i = 0; i < packets.payloads.size(); ++i) {
    SCOPED_TRACE(i);
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer->Parse(&parsed, packets.payloads[i].data(), packets.payloads[i].size()));
    EXPECT_EQ(parsed.frame_type, expected_types[i]);
    const RTPVideoHeaderH264& h264 = parsed.video_header.codecHeader.h264;
    const uint8_t* data = parsed.payload;
    if (h264.packetizationType == kH264StapA) {
      // Starts behind the STAP-A header. The lengths need no check here because Parse has already
      // refused units that do not fit.
      for (size_t pos = 1; pos < parsed.payload_length;) {
        const size_t length = (data[pos] << 8) | data[pos + 1];
        units.emplace_back(data + pos + 2, data + pos + 2 + length);
        pos += 2 + length;
      }
    } else if (h264.packetizationType == kH264FuA && parsed.video_header.isFirstPacket) {
      // The start fragment opens a unit with the rebuilt header byte; without it the unit would
      // come out one byte short.
      units.push_back({h264.nalHeaderByte});
      units.back().insert(units.back().end(), data, data + parsed.payload_length);
    } else if (h264.packetizationType == kH264FuA) {
      // Relies on packet order: the start fragment has already put this unit at the back.
      units.back().insert(units.back().end(), data, data + parsed.payload_length);
    } else {
      units.emplace_back(data, data + parsed.payload_length);
    }
  }
  // Asserted before the loop, which uses k to index both the units and the frame's four fragments.
  ASSERT_EQ(units.size(), 4u);
  for (size_t k = 0; k < units.size(); ++k) {
    const Bytes original(frame.data.begin() + static_cast<long>(frame.fragmentation.fragmentationOffset[k]),
                         frame.data.begin() + static_cast<long>(frame.fragmentation.fragmentationOffset[k] +
                                                                frame.fragmentation.fragmentationLength[k]));
    EXPECT_EQ(units[k], original) << "unit " << k;
  }
}

}  // namespace rtp_format_h264_test
}  // namespace vesmo
