/*
 * Checks how a frame collects packets of one timestamp, grows its buffer, reports its state and
 * trims itself for decoding. Most tests are tables of cases: each case builds a new frame, feeds
 * it packets by sequence number through InsertPacket, and compares results, bytes and state with
 * the expected values. Packets come from TestPackets, either as plain payloads or as H.264
 * payloads that are stored as NAL units behind start codes. Arrival order is part of the input,
 * since gaps, late packets and duplicates decide what InsertPacket returns. Time is passed in by
 * the caller, so only the bookkeeping test needs a clock.
 */
#include "vesmo/branch/modules/video_coding/frame_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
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

// Copies Length() bytes, the part in use, not the Size() bytes allocated, so unused room at the
// end of a step never enters a comparison.
Bytes Contents(const VCMFrameBuffer& frame) { return Bytes(frame.Buffer(), frame.Buffer() + frame.Length()); }

TEST(VCMFrameBufferTest, PayloadBufferGrowsInStepsUpToTheLimit) {
  struct Case {
    std::string name;
    std::vector<size_t> payload_sizes;
    // Only the result of the last insertion is compared; earlier ones show up through size and
    // length.
    VCMFrameBufferEnum last_result;
    // Size is the allocated room and length the bytes in use: 30000 + 1 bytes give length 30001
    // but size 60000, two whole steps of 30000.
    size_t size;
    size_t length;
  };
  const std::vector<Case> cases = {
      {"a small packet takes one step", {1000}, kIncomplete, 30000, 1000},
      {"exactly one step fits in one", {30000}, kIncomplete, 30000, 30000},
      {"one byte more takes a second step", {30000, 1}, kIncomplete, 60000, 30001},
      {"a big packet takes as many steps as it needs", {20000, 100000}, kIncomplete, 120000, 120000},
      {"the last whole step below the limit fits", {3990000}, kIncomplete, 3990000, 3990000},
      {"a byte beyond is refused and the frame kept", {3990000, 1}, kSizeError, 3990000, 3990000},
  };
  // The limit case works in whole steps: 3990000 is 133 steps of 30000, and one more byte would
  // need a 134th, 4020000. That insertion returns kSizeError and leaves both size and length as
  // they were.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LogCapture logs;
    test::TestPackets packets;
    VCMFrameBuffer frame;
    VCMFrameBufferEnum result = kNoError;
    for (size_t i = 0; i < c.payload_sizes.size(); ++i) {
      // Sequence numbers follow the index and no packet carries the marker, so payloads are
      // appended in order and an accepted one leaves the frame kIncomplete.
      result = frame.InsertPacket(packets.Plain(c.payload_sizes[i], static_cast<uint16_t>(i), false), 0, kNoErrors,
                                  FrameData());
    }
    EXPECT_EQ(result, c.last_result);
    EXPECT_EQ(frame.Size(), c.size);
    EXPECT_EQ(frame.Length(), c.length);
    // Checked in both directions: the message must appear on a refusal and must be absent when the
    // packets fit.
    EXPECT_EQ(logs.Contains("Failed to insert packet due to frame being too big."), c.last_result == kSizeError);
  }
}

// Start codes, a NAL header byte and unpacked STAP-A units take more room
// than the payload; the step is taken on what is written.
TEST(VCMFrameBufferTest, GrowsForWhatAPacketUnpacksTo) {
  // As a STAP-A these take 1 + 10 * (2 + 1) = 31 bytes, which would still fit behind 29960.
  // Written out, each unit is a four-byte start code plus one byte, so 50 bytes bring the frame to
  // 30010 and force a second step.
  const std::vector<Bytes> one_byte_units(10, Bytes{0x06});
  struct Case {
    std::string name;
    size_t filler;
    Bytes rtp_payload;
    Bytes written;
  };
  const std::vector<Case> cases = {
      {"a stap-a of ten one-byte units", 29960, StapA(one_byte_units),
       Concat({kStartCode, {0x06}, kStartCode, {0x06}, kStartCode, {0x06}, kStartCode, {0x06}, kStartCode, {0x06},
               kStartCode, {0x06}, kStartCode, {0x06}, kStartCode, {0x06}, kStartCode, {0x06}, kStartCode, {0x06}})},
      {"a first fragment with its header byte", 29994, FuA(kIdr, 3)[0], Concat({kStartCode, {0x65, 0x88, 0x84}})},
  };
  // The fragment case is as tight: its payload is 4 bytes, 29998 in total, but the start code, the
  // rebuilt header byte and two data bytes make 7, ending at 30001.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestPackets packets;
    VCMFrameBuffer frame;
    frame.InsertPacket(packets.Plain(c.filler, 0, false), 0, kNoErrors, FrameData());
    // The filler must fill no more than the first step, otherwise the later growth could not be
    // put down to the H.264 packet.
    ASSERT_EQ(frame.Size(), 30000u);
    frame.InsertPacket(packets.H264(c.rtp_payload, 1, false), 0, kNoErrors, FrameData());
    EXPECT_EQ(frame.Length(), c.filler + c.written.size());
    EXPECT_EQ(frame.Size(), 60000u);
    EXPECT_EQ(Bytes(frame.Buffer() + c.filler, frame.Buffer() + frame.Length()), c.written);
  }
}

TEST(VCMFrameBufferTest, GrowingKeepsTheEarlierPacketsInPlace) {
  test::TestPackets packets;
  VCMFrameBuffer frame;
  Bytes big(40000, 0x5A);
  // The low five bits of the first byte are the NAL unit type; 0x41 gives 1, a non-IDR slice, so
  // the block is one single NAL unit.
  big[0] = 0x41;
  ASSERT_EQ(frame.InsertPacket(packets.H264(kSlice, 10, false), 0, kNoErrors, FrameData()), kIncomplete);
  // Sequence number 11 is left open, so the frame has its marker packet but is not complete. The
  // 40000-byte unit then has to go in front of this slice, which must shift behind it as the
  // buffer grows from 30000 to 60000.
  ASSERT_EQ(frame.InsertPacket(packets.H264(kSlice, 12, true), 0, kNoErrors, FrameData()), kIncomplete);
  // Lands between the two, in a buffer that moves.
  EXPECT_EQ(frame.InsertPacket(packets.H264(big, 11, false), 0, kNoErrors, FrameData()), kCompleteSession);
  EXPECT_EQ(frame.Size(), 60000u);
  EXPECT_EQ(Contents(frame), Concat({kStartCode, kSlice, kStartCode, big, kStartCode, kSlice}));
}

TEST(VCMFrameBufferTest, InsertionResultsAndState) {
  struct Arrival {
    Bytes rtp_payload;  // empty: a packet without media
    uint16_t seq;
    bool marker;
  };
  const std::vector<Bytes> fragments = FuA(kSlice, 3);
  struct Case {
    std::string name;
    VCMDecodeErrorMode mode;
    std::vector<Arrival> arrivals;
    // One result per arrival, read with the same index, so both lists need the same length.
    std::vector<VCMFrameBufferEnum> results;
    VCMFrameBufferStateEnum state;
  };
  const std::vector<Case> cases = {
      {"a key frame fills up to complete",
       kNoErrors,
       {{kSps, 10, false}, {kPps, 11, false}, {kIdr, 12, true}},
       {kIncomplete, kIncomplete, kCompleteSession},
       kStateComplete},
      {"with errors an incomplete frame is decodable",
       kWithErrors,
       {{fragments[0], 20, false}, {fragments[2], 22, true}},
       {kDecodableSession, kDecodableSession},
       kStateDecodable},
      {"a decodable frame still completes", kWithErrors,
       {{fragments[0], 20, false}, {fragments[2], 22, true}, {fragments[1], 21, false}},
       {kDecodableSession, kDecodableSession, kCompleteSession},
       kStateComplete},
      {"a duplicate", kNoErrors, {{kSlice, 30, false}, {kSlice, 30, false}}, {kIncomplete, kDuplicatePacket},
       kStateIncomplete},
      {"a packet without media leaves the frame empty", kNoErrors, {{{}, 40, false}}, {kIncomplete}, kStateEmpty},
  };
  // The return value and the final state are separate checks: a packet without media returns
  // kIncomplete, yet the state stays kStateEmpty. With kWithErrors the first fragment alone
  // already gives kDecodableSession, before any marker has arrived.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestPackets packets;
    VCMFrameBuffer frame;
    for (size_t i = 0; i < c.arrivals.size(); ++i) {
      const Arrival& a = c.arrivals[i];
      const VCMPacket packet = a.rtp_payload.empty() ? packets.Empty(a.seq) : packets.H264(a.rtp_payload, a.seq, a.marker);
      EXPECT_EQ(frame.InsertPacket(packet, 0, c.mode, FrameData()), c.results[i]) << "arrival " << i;
    }
    EXPECT_EQ(frame.GetState(), c.state);
  }
}

TEST(VCMFrameBufferTest, KeepsItsPacketsBookkeeping) {
  SimulatedClock clock(1000 * 1000);  // 1000 ms
  test::TestPackets packets;
  VCMFrameBuffer frame;
  EXPECT_EQ(frame.LatestPacketTimeMs(), -1);
  EXPECT_EQ(frame.GetLowSeqNum(), -1);

  // Starting at 65535 makes the frame span the sequence number wrap: its packets are 65535, 0 and
  // 1, in that order.
  VCMPacket first = packets.H264(kSps, 65535, false, 90000);
  first.frameTag = 0xABCDEF;
  first.width = 640;
  first.height = 360;
  EXPECT_EQ(frame.InsertPacket(first, clock.TimeInMilliseconds(), kNoErrors, FrameData()), kIncomplete);
  EXPECT_TRUE(frame.HaveFirstPacket());
  EXPECT_FALSE(frame.HaveLastPacket());
  EXPECT_EQ(frame.TimeStamp(), 90000u);
  EXPECT_EQ(frame.PayloadType(), 100);
  EXPECT_EQ(frame.EncodedImage().encodedWidth, 640u);

  clock.AdvanceTimeMilliseconds(15);
  frame.IncrementNackCount();
  // Both ends are now present but 0 is missing between 65535 and 1, so the frame stays incomplete.
  EXPECT_EQ(frame.InsertPacket(packets.H264(kIdr, 1, true, 90000), clock.TimeInMilliseconds(), kNoErrors, FrameData()),
            kIncomplete);
  EXPECT_TRUE(frame.HaveLastPacket());
  EXPECT_EQ(frame.LatestPacketTimeMs(), 1015);
  // Low and high follow wrap-around order; a plain numeric comparison would swap them.
  EXPECT_EQ(frame.GetLowSeqNum(), 65535);
  EXPECT_EQ(frame.GetHighSeqNum(), 1);

  clock.AdvanceTimeMilliseconds(5);
  frame.IncrementNackCount();
  EXPECT_EQ(frame.InsertPacket(packets.H264(kPps, 0, false, 90000), clock.TimeInMilliseconds(), kNoErrors, FrameData()),
            kCompleteSession);
  EXPECT_EQ(frame.LatestPacketTimeMs(), 1020);
  // The count comes from the two IncrementNackCount calls, not from the three insertions.
  EXPECT_EQ(frame.GetNackCount(), 2);
  EXPECT_EQ(frame.NumPackets(), 3);
  EXPECT_EQ(frame.FrameType(), kVideoFrameKey);
  // The header value is the jitter buffer's to hand on, not the packet's.
  EXPECT_EQ(frame.FrameTag(), 0u);
  frame.SetFrameTag(0xABCDEF);
  EXPECT_EQ(frame.EncodedImage().frameTag, 0xABCDEFu);

  // A refused packet does not count as the latest.
  clock.AdvanceTimeMilliseconds(5);
  EXPECT_EQ(frame.InsertPacket(packets.H264(kPps, 0, false, 90000), clock.TimeInMilliseconds(), kNoErrors, FrameData()),
            kDuplicatePacket);
  EXPECT_EQ(frame.LatestPacketTimeMs(), 1020);

  // Taken before Reset, because the allocation has to outlive it while contents, counters and tag
  // are cleared.
  const size_t size = frame.Size();
  frame.Reset();
  EXPECT_EQ(frame.GetState(), kStateEmpty);
  EXPECT_EQ(frame.Length(), 0u);
  EXPECT_EQ(frame.Size(), size);
  EXPECT_EQ(frame.GetNackCount(), 0);
  EXPECT_EQ(frame.LatestPacketTimeMs(), -1);
  EXPECT_EQ(frame.GetLowSeqNum(), -1);
  EXPECT_EQ(frame.FrameTag(), 0u);
  EXPECT_FALSE(frame.HaveFirstPacket());
}

// Here the packet count is exhausted, not the bytes: the payloads are only two bytes each. Numbers
// 0 to kMaxPacketsInSession - 1 are accepted, and the unchanged length shows that the next one
// wrote nothing.
TEST(VCMFrameBufferTest, TooManyPacketsIsASizeError) {
  test::TestPackets packets;
  VCMFrameBuffer frame;
  for (int seq = 0; seq < kMaxPacketsInSession; ++seq) {
    ASSERT_EQ(frame.InsertPacket(packets.Plain(2, static_cast<uint16_t>(seq), false), 0, kNoErrors, FrameData()),
              kIncomplete);
  }
  EXPECT_EQ(frame.InsertPacket(packets.Plain(2, kMaxPacketsInSession, false), 0, kNoErrors, FrameData()), kSizeError);
  EXPECT_EQ(frame.Length(), 2u * kMaxPacketsInSession);
}

TEST(VCMFrameBufferTest, PrepareForDecode) {
  struct Arrival {
    Bytes rtp_payload;
    uint16_t seq;
    bool marker;
  };
  const std::vector<Bytes> idr = FuA(kIdr, 3);
  const std::vector<Bytes> slice = FuA(kSlice, 3);
  struct Case {
    std::string name;
    std::vector<Arrival> arrivals;
    bool continuous;
    // Expected bytes after trimming. In the lost-fragment case 22 is missing, so fragment 23 goes
    // and the unit ends with fragment 21. That fragment's first two bytes are FU-A headers, hence
    // the + 2; the single byte kIdr[0] stands in for them.
    Bytes contents;
    bool complete;
    FrameType type;
  };
  const std::vector<Case> cases = {
      {"a complete frame stays whole",
       {{kSps, 10, false}, {kPps, 11, false}, {kIdr, 12, true}},
       true,
       Concat({kStartCode, kSps, kStartCode, kPps, kStartCode, kIdr}),
       true,
       kVideoFrameKey},
      {"a lost fragment cuts its unit at the gap",
       {{StapA({kSps, kPps}), 20, false}, {idr[0], 21, false}, {idr[2], 23, true}},
       false,
       Concat({kStartCode, kSps, kStartCode, kPps, kStartCode, {kIdr[0]}, Bytes(idr[0].begin() + 2, idr[0].end())}),
       false,
       kVideoFrameKey},
      {"a frame that lost its start loses its first unit",
       {{slice[1], 31, false}, {slice[2], 32, false}, {kSlice, 34, true}},
       false,
       Concat({kStartCode, kSlice}),
       false,
       kVideoFrameDelta},
      {"a lost single unit leaves the others whole",
       {{kSlice, 40, false}, {kSlice, 42, true}},
       true,
       Concat({kStartCode, kSlice, kStartCode, kSlice}),
       false,
       kVideoFrameDelta},
  };
  // Trimming works on NAL units, not on the whole frame: without 31's predecessor the fragments 31
  // and 32 are removed, but the slice in 34 stays although 33 is missing too. When 41 is lost
  // between two whole slices, nothing is removed and the frame is still not complete.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestPackets packets;
    VCMFrameBuffer frame;
    for (const Arrival& a : c.arrivals) frame.InsertPacket(packets.H264(a.rtp_payload, a.seq, a.marker), 0, kNoErrors, FrameData());
    frame.PrepareForDecode(c.continuous);
    EXPECT_EQ(Contents(frame), c.contents);
    EXPECT_EQ(frame.Complete(), c.complete);
    // Depends on the continuous argument alone: the last case lacks a packet, yet reports no
    // missing frame.
    EXPECT_EQ(frame.MissingFrame(), !c.continuous);
    EXPECT_EQ(frame.EncodedImage().frameType, c.type);
  }
}

TEST(VCMFrameBufferTest, ACopyOwnsItsBytes) {
  test::TestPackets packets;
  VCMFrameBuffer frame;
  frame.InsertPacket(packets.H264(kSps, 10, false), 0, kNoErrors, FrameData());
  frame.InsertPacket(packets.H264(kIdr, 12, true), 0, kNoErrors, FrameData());
  VCMFrameBuffer copy(frame);
  // Compared before the copy receives a packet, so the difference comes from copying and not from
  // a later reallocation.
  EXPECT_NE(copy.Buffer(), frame.Buffer());
  // Packet 11 belongs between the two stored units, so the copy has to move its IDR unit. Were any
  // bytes shared, the PPS would show up in the original or damage it, which the last comparison
  // would catch.
  EXPECT_EQ(copy.InsertPacket(packets.H264(kPps, 11, false), 0, kNoErrors, FrameData()), kCompleteSession);
  EXPECT_EQ(Contents(copy), Concat({kStartCode, kSps, kStartCode, kPps, kStartCode, kIdr}));
  EXPECT_EQ(Contents(frame), Concat({kStartCode, kSps, kStartCode, kIdr}));
}

}  // namespace
}  // namespace vesmo
