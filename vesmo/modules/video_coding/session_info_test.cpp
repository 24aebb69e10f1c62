/*
 * Feeds video packets one at a time into a frame assembly session and checks what comes out: the
 * return code, the bytes laid down in the frame buffer, the completeness after an arrival, the
 * sequence number range and the decodable flag. RTP payloads are built by hand, run through the
 * depacketizer in test::TestPackets, sometimes altered, and then inserted through Session, which
 * pairs the tested object with its buffer. The packets object holds the payload bytes, so it is
 * kept alive while its packets are in use. Most tests are tables whose rows start from a fresh
 * session.
 */
#include "vesmo/modules/video_coding/session_info.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vesmo/modules/video_coding/test_packets.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using test::Bytes;
using test::Concat;
using test::FuA;
using test::kIdr;
using test::kPps;
using test::kSlice;
using test::kSps;
using test::kStartCode;
using test::StapA;

// A session with a frame buffer large enough for every case here.
class Session {
 public:
  // Passes the same buffer start on each call, since the session places a payload relative to the
  // whole frame. The result is handed through unchanged: the number of bytes the packet added,
  // start codes included, or a negative code when it was refused.
  int Insert(const VCMPacket& packet, VCMDecodeErrorMode mode = kNoErrors, FrameData data = FrameData()) {
    return session_.InsertPacket(packet, buffer_.data(), mode, data);
  }
  // Cuts the buffer at SessionLength(), so the zeros behind the frame don't take part in
  // comparisons.
  Bytes Contents() const { return Bytes(buffer_.begin(), buffer_.begin() + session_.SessionLength()); }
  VCMSessionInfo& info() { return session_; }

 private:
  VCMSessionInfo session_;
  // InsertPacket gets a bare pointer and no size, so this has to exceed the largest frame built
  // here, which is 1400 packets of 4 bytes, or 5600 bytes.
  Bytes buffer_ = Bytes(64 * 1024);
};

struct Arrival {
  Bytes rtp_payload;
  uint16_t seq;
  bool marker;
  // Runs on the finished packet, after depacketizing, so it can set fields to values the parser
  // did not produce. Null leaves the packet as parsed.
  std::function<void(VCMPacket&)> change = nullptr;
};

TEST(VCMSessionInfoTest, H264FramesCompleteOnlyWithWhatTheyNeed) {
  // The six bytes behind the header byte 0x65 split into 88 84, 00 33 and 44 55. The header byte
  // itself is in no fragment: its upper bits travel in the indicator and its type in the FU
  // header.
  const std::vector<Bytes> idr_fragments = FuA(kIdr, 3);
  const Bytes idr_rebuilt = Concat({kStartCode, kIdr});  // the header byte comes back behind the start code
  struct Case {
    std::string name;
    std::vector<Arrival> arrivals;
    // One entry per arrival, read with the same index, so both lists need the same length.
    std::vector<bool> complete_after;
    // Checked after the last arrival, so it may be higher than the count in the log line, which is
    // written at the moment of completion.
    int first_packet_count;
    Bytes contents;
    std::string log;  // a line the insertions write
  };
  // In the reversed row, packets 11 and 12 already make two adjoining unit starts, so the frame
  // completes before the SPS is there; the log shows a count of 2 and the SPS then raises it to 3.
  // In the lost-fragment row the bytes 00 33 are missing and the later 44 55 closes up behind 88
  // 84 without a gap. The h265 row changes the codec of an H.264 packet, and the H.264 unit count
  // stays at 0.
  const std::vector<Case> cases = {
      {"sps, pps and idr as single units: complete with the third",
       {{kSps, 10, false}, {kPps, 11, false}, {kIdr, 12, true}},
       {false, false, true},
       3,
       Concat({kStartCode, kSps, kStartCode, kPps, kStartCode, kIdr}),
       "kVideoFrameKey completed, first_packet_count_ 3, first_packet_seq_num_ 10, last_packet_seq_num_ 12"},
      {"single units in reverse order: complete once two unit starts join up",
       {{kIdr, 12, true}, {kPps, 11, false}, {kSps, 10, false}},
       {false, true, true},
       3,
       Concat({kStartCode, kSps, kStartCode, kPps, kStartCode, kIdr}),
       "kVideoFrameKey completed, first_packet_count_ 2, first_packet_seq_num_ 11, last_packet_seq_num_ 12"},
      {"stap-a and an idr in three fragments: complete with the last fragment",
       {{StapA({kSps, kPps}), 20, false},
        {idr_fragments[0], 21, false},
        {idr_fragments[1], 22, false},
        {idr_fragments[2], 23, true}},
       {false, false, false, true},
       2,
       Concat({kStartCode, kSps, kStartCode, kPps, idr_rebuilt}),
       "kVideoFrameKey completed, first_packet_count_ 2, first_packet_seq_num_ 20, last_packet_seq_num_ 23"},
      {"stap-a and fragments out of order: data lands in sequence order",
       {{idr_fragments[2], 23, true},
        {idr_fragments[0], 21, false},
        {StapA({kSps, kPps}), 20, false},
        {idr_fragments[1], 22, false}},
       {false, false, false, true},
       2,
       Concat({kStartCode, kSps, kStartCode, kPps, idr_rebuilt}),
       "kVideoFrameKey completed"},
      {"a lone idr with the marker never completes",
       {{kIdr, 30, true}},
       {false},
       1,
       Concat({kStartCode, kIdr}),
       "H264 stap-a packet uncomplete, first packet count:1, has stap-a packet:0"},
      {"an idr in fragments alone never completes",
       {{idr_fragments[0], 40, false}, {idr_fragments[1], 41, false}, {idr_fragments[2], 42, true}},
       {false, false, false},
       1,
       idr_rebuilt,
       "H264 stap-a packet uncomplete, first packet count:1, has stap-a packet:0"},
      {"a key frame with a lost fragment stays incomplete",
       {{StapA({kSps, kPps}), 50, false}, {idr_fragments[0], 51, false}, {idr_fragments[2], 53, true}},
       {false, false, false},
       2,
       Concat({kStartCode, kSps, kStartCode, kPps, kStartCode, {kIdr[0]}, Bytes(kIdr.begin() + 1, kIdr.begin() + 3),
               Bytes(kIdr.begin() + 5, kIdr.end())}),
       ""},
      {"a one-packet delta frame completes at once", {{kSlice, 60, true}}, {true}, 1, Concat({kStartCode, kSlice}),
       ""},
      {"a key frame marked h265 takes the aggregation-packet rule",
       {{kIdr, 70, true, [](VCMPacket& p) { p.codec = kVideoCodecH265; }}},
       {false},
       0,
       Concat({kStartCode, kIdr}),
       "H265 ap packet uncomplete, first packet count:0, has ap packet:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Has to exist before the first insertion, because the expected line is written while packets
    // go in.
    test::LogCapture logs;
    test::TestPackets packets;
    Session session;
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      const Arrival& a = c.arrivals[i];
      VCMPacket packet = packets.H264(a.rtp_payload, a.seq, a.marker);
      if (a.change) a.change(packet);
      // Each arrival in the table carries media, so a result of 0 would be as wrong here as a
      // refusal.
      EXPECT_GT(session.Insert(packet), 0);
      // Checked inside the loop, so completing too early fails as well as not completing at all.
      EXPECT_EQ(session.info().complete(), c.complete_after[i]) << "after arrival " << i;
    }
    EXPECT_EQ(session.info().first_packet_count(), c.first_packet_count);
    EXPECT_EQ(session.Contents(), c.contents);
    // An empty string means the row expects no particular line; it does not assert that nothing
    // was logged.
    if (!c.log.empty()) {
      EXPECT_TRUE(logs.Contains(c.log)) << c.log;
    }
  }
}

// Ties three views of one packet together: the size BytesInFrame predicts, the size InsertPacket
// reports and the bytes in the buffer. The first fragment, for example, gives 4 bytes of start
// code, 1 rebuilt header byte and 2 payload bytes, 7 in all.
TEST(VCMSessionInfoTest, PayloadPlacement) {
  const std::vector<Bytes> fragments = FuA(kIdr, 3);
  struct Case {
    std::string name;
    Bytes rtp_payload;
    bool marker;
    std::function<void(VCMPacket&)> change;
    Bytes contents;
  };
  // The + 2 skips the FU indicator and FU header. In the overrun row the second unit still
  // announces 3 bytes but one of them is cut off, so it is left out whole and the result is 4 + 4
  // = 8 bytes.
  const std::vector<Case> cases = {
      {"first fragment: start code, rebuilt header byte, payload", fragments[0], false, nullptr,
       Concat({kStartCode, {0x65}, Bytes(fragments[0].begin() + 2, fragments[0].end())})},
      {"middle fragment: payload alone", fragments[1], false, nullptr, Bytes(fragments[1].begin() + 2, fragments[1].end())},
      {"middle fragment with a header byte set: still payload alone", fragments[1], false,
       [](VCMPacket& p) { p.nalHeaderByte = 0x65; }, Bytes(fragments[1].begin() + 2, fragments[1].end())},
      {"single unit: start code and the unit", kSlice, true, nullptr, Concat({kStartCode, kSlice})},
      {"stap-a: each unit behind a start code, lengths dropped", StapA({kSps, kPps}), false, nullptr,
       Concat({kStartCode, kSps, kStartCode, kPps})},
      {"stap-a without start codes: the units back to back", StapA({kSps, kPps, kSlice}), false,
       [](VCMPacket& p) { p.insertStartCode = false; }, Concat({kSps, kPps, kSlice})},
      {"stap-a whose last unit overruns the payload: the whole units only", StapA({kSps, kPps}), false,
       [](VCMPacket& p) { p.sizeBytes -= 1; }, Concat({kStartCode, kSps})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestPackets packets;
    Session session;
    VCMPacket packet = packets.H264(c.rtp_payload, 100, c.marker);
    // Changing the packet after parsing lets the depacketizer see a well-formed payload, while the
    // session meets the shortened size or the altered flags.
    if (c.change) c.change(packet);
    EXPECT_EQ(VCMSessionInfo::BytesInFrame(packet), c.contents.size());
    EXPECT_EQ(session.Insert(packet), static_cast<int>(c.contents.size()));
    EXPECT_EQ(session.Contents(), c.contents);
  }
}

// Covers the codes for a duplicate (-2) and for a packet outside the frame's known boundaries
// (-3), with two accepted packets as contrast.
TEST(VCMSessionInfoTest, RefusedPackets) {
  test::TestPackets packets;
  struct Case {
    std::string name;
    // Sets up the session; each of these must be accepted, or the row stops the test.
    std::vector<VCMPacket> before;
    VCMPacket packet;
    int result;
    const char* log;
  };
  // Builds packets of no particular codec, for which the first and last packet bound the frame.
  // The first-packet flag is set explicitly both ways, so a row decides by itself where the frame
  // begins.
  auto generic = [&](uint16_t seq, bool first, bool marker) {
    VCMPacket packet = packets.Plain(4, seq, marker);
    packet.isFirstPacket = first;
    return packet;
  };
  // Sequence number 11 after a marker on 10 is refused for a generic packet but accepted for
  // H.264, where it adds 4 bytes of slice and 4 of start code. All rows draw on the one packets
  // object above, which outlives the loop.
  const std::vector<Case> cases = {
      {"a duplicate with payload", {packets.H264(kSlice, 5, false)}, packets.H264(kSlice, 5, false), -2, nullptr},
      {"older than the first packet", {generic(10, true, false)}, generic(9, false, false), -3,
       "Received packet with a sequence number which is out of frame boundaries"},
      {"newer than the last packet", {generic(10, true, true)}, generic(11, false, false), -3,
       "Received packet with a sequence number which is out of frame boundaries"},
      {"h264 outside first and last is taken", {packets.H264(kSlice, 10, true)}, packets.H264(kSlice, 11, false),
       static_cast<int>(kSlice.size() + 4), nullptr},
      {"a packet without media adds nothing", {packets.H264(kSlice, 10, false)}, packets.Empty(11), 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture logs;
    Session session;
    for (const VCMPacket& p : c.before) ASSERT_GE(session.Insert(p), 0);
    EXPECT_EQ(session.Insert(c.packet), c.result);
    if (c.log) {
      EXPECT_TRUE(logs.Contains(c.log));
    }
  }
}

// Fills a session to its limit with numbers that run over the 16-bit wrap: 65000 + 535 is 65535,
// and the next packet has number 0.
TEST(VCMSessionInfoTest, FourteenHundredPacketsAtMost) {
  test::LogCapture logs;
  test::TestPackets packets;
  Session session;
  for (uint16_t seq = 0; seq < kMaxPacketsInSession; ++seq) {
    // The sum is computed as int, and the cast brings it back modulo 65536.
    ASSERT_EQ(session.Insert(packets.Plain(4, static_cast<uint16_t>(65000 + seq), false)), 4) << seq;
  }
  EXPECT_EQ(session.Insert(packets.Plain(4, static_cast<uint16_t>(65000 + kMaxPacketsInSession), false)), -1);
  EXPECT_TRUE(logs.Contains("Max number of packets per frame has been reached."));
  // The literal pins the limit itself, which the loop takes from the constant. It also shows that
  // the refused packet was not counted.
  EXPECT_EQ(session.info().NumPackets(), 1400);
  // Sequence order holds across the wrap.
  EXPECT_EQ(session.info().LowSequenceNumber(), 65000);
  // 66399 - 65536 = 863, numerically below the lowest number 65000 yet later in sequence order.
  EXPECT_EQ(session.info().HighSequenceNumber(), static_cast<uint16_t>(65000 + 1399));
}

// Packets without media add no bytes but still count for the lowest and highest sequence number,
// in whichever order they arrive.
TEST(VCMSessionInfoTest, EmptyPacketsWidenTheSequenceRange) {
  test::TestPackets packets;
  Session session;
  session.Insert(packets.Empty(20));
  session.Insert(packets.Empty(18));
  EXPECT_EQ(session.info().LowSequenceNumber(), 18);
  EXPECT_EQ(session.info().HighSequenceNumber(), 20);
  // The one media packet lowers the bottom of the range to 17, while the top stays at 20, which
  // came from an empty packet.
  session.Insert(packets.H264(kSlice, 17, false));
  EXPECT_EQ(session.info().LowSequenceNumber(), 17);
  EXPECT_EQ(session.info().HighSequenceNumber(), 20);
}

// In selective mode the rows require a delta frame, a known first packet and a round trip of at
// least 100 ms. The packets held are then compared with the average: 2 of 10 is decodable, 3 and 8
// of 10 are not, and 9 of 10 is again.
TEST(VCMSessionInfoTest, DecodableByErrorMode) {
  struct Case {
    std::string name;
    VCMDecodeErrorMode mode;
    int64_t rtt_ms;
    float average_packets;
    bool key;
    bool first;
    int packets;  // inserted, none with the marker, the first packet last
    bool decodable;
  };
  const std::vector<Case> cases = {
      {"no errors: never", kNoErrors, 200, 10, false, true, 1, false},
      {"with errors: always", kWithErrors, 0, 10, true, false, 1, true},
      {"selective, small share of a long rtt frame", kSelectiveErrors, 100, 10, false, true, 2, true},
      {"selective, most of the frame", kSelectiveErrors, 100, 10, false, true, 9, true},
      {"selective, between a fifth and four fifths", kSelectiveErrors, 100, 10, false, true, 3, false},
      {"selective, exactly four fifths", kSelectiveErrors, 100, 10, false, true, 8, false},
      {"selective, rtt below 100 ms", kSelectiveErrors, 99, 10, false, true, 1, false},
      {"selective, a key frame", kSelectiveErrors, 100, 10, true, true, 1, false},
      {"selective, first packet missing", kSelectiveErrors, 100, 10, false, false, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestPackets packets;
    Session session;
    const FrameData data{c.rtt_ms, c.average_packets};
    // The rule runs at every insertion and its answer sticks, so the packet
    // that makes the first one known comes last.
    for (int i = c.packets - 1; i >= 0; --i) {
      // The loop index is the sequence number, so packets arrive in descending order and number 0
      // comes last.
      VCMPacket packet = packets.Plain(4, static_cast<uint16_t>(i), false);
      packet.isFirstPacket = c.first && i == 0;
      packet.frameType = c.key ? kVideoFrameKey : kVideoFrameDelta;
      session.Insert(packet, c.mode, data);
    }
    EXPECT_EQ(session.info().decodable(), c.decodable);
    // No packet carries the marker, so a frame can be decodable here without being complete.
    EXPECT_FALSE(session.info().complete());
  }
}

}  // namespace
}  // namespace vesmo
