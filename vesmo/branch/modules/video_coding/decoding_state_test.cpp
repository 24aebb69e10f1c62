/*
 * Checks the decoding state with frames built from packets. Most tests are tables: a row may first
 * decode one frame, then offers a second frame or a packet and compares the answers and how far
 * the state moves. Fill turns a FrameSpec into packets and inserts them, and Decoded runs SetState
 * on the result. FrameSpec has no picture or layer ids, so the rows turn on key frames, sequence
 * numbers and timestamps.
 */
#include "vesmo/branch/modules/video_coding/decoding_state.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vesmo/branch/modules/video_coding/frame_buffer.h"
#include "vesmo/modules/video_coding/test_packets.h"

namespace vesmo {
namespace {

// Both low and high belong to the frame. The flags come last and default to false, so a row for a
// plain delta frame can leave them out.
struct FrameSpec {
  uint32_t timestamp;
  uint16_t low;
  uint16_t high;
  bool key = false;
  bool empty = false;  // packets without media only
};

// An H.264 frame of single-unit packets low..high, or of empty packets.
void Fill(VCMFrameBuffer& frame, test::TestPackets& packets, const FrameSpec& spec) {
  // The end is tested after the insert, so that high itself is included. A condition seq <= high
  // would never turn false for a high of 65535, since seq wraps to 0.
  for (uint16_t seq = spec.low;; ++seq) {
    const VCMPacket packet = spec.empty ? packets.Empty(seq, spec.timestamp)
                                        : packets.H264(spec.key ? test::kIdr : test::kSlice, seq, seq == spec.high,
                                                       spec.timestamp);
    frame.InsertPacket(packet, 0, kNoErrors, FrameData());
    if (seq == spec.high) break;
  }
}

// The state after decoding the frame `decoded`, if any.
struct Decoded {
  // Without a frame the state stays initial, which the rows with std::nullopt rely on.
  explicit Decoded(const std::optional<FrameSpec>& decoded) {
    if (!decoded) return;
    Fill(frame, packets, *decoded);
    state.SetState(&frame);
  }
  test::TestPackets packets;
  VCMFrameBuffer frame;
  VCMDecodingState state;
};

TEST(VCMDecodingStateTest, ContinuityAndAgeOfFrames) {
  struct Case {
    std::string name;
    std::optional<FrameSpec> decoded;
    FrameSpec frame;
    bool continuous;
    bool old;
  };
  // After 10..12 the next number is 13: a frame starting there continues, one starting at 14 does
  // not, and a key frame at 100 passes regardless. Continuity and age are separate answers, so a
  // frame numbered 13 with the old timestamp 3000 is continuous and old at once. 0x10 lies 32
  // ticks after 0xFFFFFFF0 and is therefore newer despite its smaller value.
  const std::vector<Case> cases = {
      {"initial: a key frame is continuous", std::nullopt, {3000, 10, 12, true}, true, false},
      {"initial: nothing else is", std::nullopt, {3000, 0, 0}, false, false},
      {"next sequence number continues", FrameSpec{3000, 10, 12}, {6000, 13, 13}, true, false},
      {"a gap breaks continuity", FrameSpec{3000, 10, 12}, {6000, 14, 15}, false, false},
      {"a key frame after a gap is continuous", FrameSpec{3000, 10, 12}, {6000, 100, 101, true}, true, false},
      {"continues across the sequence wrap", FrameSpec{3000, 65530, 65535}, {6000, 0, 2}, true, false},
      {"the last decoded timestamp is old", FrameSpec{3000, 10, 12}, {3000, 13, 13}, true, true},
      {"an older timestamp is old", FrameSpec{3000, 10, 12}, {2999, 13, 13}, true, true},
      {"a newer timestamp across the wrap is not", FrameSpec{0xFFFFFFF0u, 10, 12}, {0x10, 13, 13}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded decoded(c.decoded);
    test::TestPackets packets;
    VCMFrameBuffer frame;
    Fill(frame, packets, c.frame);
    // Checks the row's own set-up: the state is past the initial one exactly when a frame was
    // decoded.
    EXPECT_EQ(decoded.state.in_initial_state(), !c.decoded.has_value());
    EXPECT_EQ(decoded.state.ContinuousFrame(&frame), c.continuous);
    EXPECT_EQ(decoded.state.IsOldFrame(&frame), c.old);
  }
}

TEST(VCMDecodingStateTest, OldPackets) {
  struct Case {
    std::string name;
    std::optional<FrameSpec> decoded;
    uint32_t timestamp;
    uint16_t seq;
    bool old;
    uint16_t seq_after_update;  // last decoded sequence number after UpdateOldPacket
  };
  // Age goes by timestamp alone: number 14 at 3000 is not old, while 13 at 2999 is.
  // UpdateOldPacket runs for every row, and only the packet that has both the decoded timestamp
  // and a number later than 12 moves the state.
  const std::vector<Case> cases = {
      {"initial: nothing is old", std::nullopt, 3000, 5, false, 0},
      {"the last decoded frame's late packet is not old and moves the sequence number", FrameSpec{3000, 10, 12},
       3000, 14, false, 14},
      {"a late packet before the last decoded one leaves it", FrameSpec{3000, 10, 12}, 3000, 11, false, 12},
      {"an older timestamp is old", FrameSpec{3000, 10, 12}, 2999, 13, true, 12},
      {"a newer timestamp is not", FrameSpec{3000, 10, 12}, 3001, 13, false, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded decoded(c.decoded);
    test::TestPackets packets;
    const VCMPacket packet = packets.H264(test::kSlice, c.seq, false, c.timestamp);
    EXPECT_EQ(decoded.state.IsOldPacket(&packet), c.old);
    decoded.state.UpdateOldPacket(&packet);
    EXPECT_EQ(decoded.state.sequence_num(), c.seq_after_update);
  }
}

TEST(VCMDecodingStateTest, EmptyFrames) {
  struct Case {
    std::string name;
    std::optional<FrameSpec> decoded;
    FrameSpec empty;
    bool dropped;
    uint16_t seq_after;
    uint32_t timestamp_after;
  };
  // The single packet 13 passes by its number; 13..15 spans several and has to pass
  // ContinuousFrame. At 14 the gap keeps the frame, and the state stays at 12 and 3000. In the
  // initial state the frame is dropped without moving anything, so both values remain 0.
  const std::vector<Case> cases = {
      {"initial: dropped, nothing to continue", std::nullopt, {6000, 13, 13, false, true}, true, 0, 0},
      {"continuing: dropped and stepped over", FrameSpec{3000, 10, 12}, {6000, 13, 13, false, true}, true, 13, 6000},
      {"several continuing: stepped over", FrameSpec{3000, 10, 12}, {6000, 13, 15, false, true}, true, 15, 6000},
      {"after a gap: kept", FrameSpec{3000, 10, 12}, {6000, 14, 14, false, true}, false, 12, 3000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded decoded(c.decoded);
    test::TestPackets packets;
    VCMFrameBuffer frame;
    Fill(frame, packets, c.empty);
    // Stops the test here if Fill produced media, because the expectations below hold only for an
    // empty frame.
    ASSERT_EQ(frame.GetState(), kStateEmpty);
    EXPECT_EQ(decoded.state.UpdateEmptyFrame(&frame), c.dropped);
    EXPECT_EQ(decoded.state.sequence_num(), c.seq_after);
    EXPECT_EQ(decoded.state.time_stamp(), c.timestamp_after);
  }
}

TEST(VCMDecodingStateTest, OneBackCopyAndReset) {
  test::TestPackets packets;
  VCMFrameBuffer frame;
  Fill(frame, packets, {6000, 20, 22});
  VCMDecodingState state;
  // Gives 20 - 1 = 19 and 6000 - 1 = 5999, so the frame itself is both next in sequence and newer.
  state.SetStateOneBack(&frame);
  EXPECT_FALSE(state.in_initial_state());
  EXPECT_EQ(state.sequence_num(), 19);
  EXPECT_EQ(state.time_stamp(), 5999u);
  EXPECT_TRUE(state.ContinuousFrame(&frame));
  EXPECT_FALSE(state.IsOldFrame(&frame));

  VCMDecodingState copy;
  copy.CopyFrom(state);
  EXPECT_FALSE(copy.in_initial_state());
  EXPECT_EQ(copy.sequence_num(), 19);
  EXPECT_EQ(copy.time_stamp(), 5999u);

  // Moving the original on to 22 while the copy stays at 19 shows that the two share nothing.
  state.SetState(&frame);
  EXPECT_EQ(state.sequence_num(), 22);
  EXPECT_EQ(copy.sequence_num(), 19);
  state.Reset();
  EXPECT_TRUE(state.in_initial_state());
  EXPECT_EQ(state.sequence_num(), 0);
  EXPECT_EQ(state.time_stamp(), 0u);
  // The same delta frame continued the state above; after Reset only a key frame would.
  EXPECT_FALSE(state.ContinuousFrame(&frame));
}

}  // namespace
}  // namespace vesmo
