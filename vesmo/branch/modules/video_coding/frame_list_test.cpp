/*
 * These tests drive a timestamp-ordered list of frame pointers through insertion, popping by
 * timestamp, and the three calls that move frames to a free list. A small helper builds real frame
 * buffers from short plans and owns them, while the lists hold raw pointers. It is therefore
 * declared ahead of the lists in each test, so that the buffers outlive them. The table-driven
 * tests build a fresh helper and list for each case, so no state carries over between rows.
 */
#include "vesmo/branch/modules/video_coding/frame_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/modules/video_coding/decoding_state.h"
#include "vesmo/branch/modules/video_coding/frame_buffer.h"
#include "vesmo/modules/video_coding/test_packets.h"

namespace vesmo {
namespace frame_list_test {

// Written as a braced list in the tables, so field order matters: {9000, 3, true} is a key frame
// with sequence number 3, and {6000, 13, false, true} is an empty one.
struct FramePlan {
  uint32_t timestamp;
  uint16_t seq;
  bool key = false;
  bool empty = false;
};

// Frames of one packet each, held by the test, listed by the FrameList.
class Frames {
 public:
  VCMFrameBuffer* Make(const FramePlan& plan) {
    frames_.push_back(std::make_unique<VCMFrameBuffer>());
    VCMFrameBuffer* frame = frames_.back().get();
    // The empty flag wins over the key flag, which is then not looked at.
    const VCMPacket packet = plan.empty ? packets_.Empty(plan.seq, plan.timestamp)
                                        : packets_.H264(plan.key ? test::kIdr : test::kSlice, plan.seq, true,
                                                        plan.timestamp);
    // The frame gets its timestamp from this packet, so the packet has to go in before the frame
    // is listed by that timestamp.
    frame->InsertPacket(packet, 0, kNoErrors, FrameData());
    return frame;
  }
  void Fill(FrameList& list, const std::vector<FramePlan>& plans) {
    for (const FramePlan& plan : plans) list.InsertFrame(Make(plan));
  }

 private:
  test::TestPackets packets_;
  // Holding each buffer through a pointer keeps its address fixed when the vector grows, so frames
  // handed out earlier stay valid.
  std::vector<std::unique_ptr<VCMFrameBuffer>> frames_;
};

// Front-to-back keys of the list, so that one comparison checks both its order and its contents.
std::vector<uint32_t> Timestamps(const FrameList& list) {
  std::vector<uint32_t> out;
  for (const auto& [timestamp, frame] : list) out.push_back(timestamp);
  return out;
}

TEST(FrameListTest, OrdersByTimestampAcrossTheWrap) {
  Frames frames;
  FrameList list;
  // Inserted out of order on purpose. 0xFFFFFF00 is the largest number but lies 0x110 ticks before
  // 0x10 across the wrap, so it must come first.
  frames.Fill(list, {{0x10, 3}, {0xFFFFFF00u, 1}, {0x100, 4}, {0xFFFFFFF0u, 2}});
  EXPECT_EQ(Timestamps(list), (std::vector<uint32_t>{0xFFFFFF00u, 0xFFFFFFF0u, 0x10, 0x100}));
  EXPECT_EQ(list.Front()->TimeStamp(), 0xFFFFFF00u);
  EXPECT_EQ(list.Back()->TimeStamp(), 0x100u);

  VCMFrameBuffer* popped = list.PopFrame(0x10);
  ASSERT_NE(popped, nullptr);
  EXPECT_EQ(popped->TimeStamp(), 0x10u);
  EXPECT_EQ(list.PopFrame(0x10), nullptr);
  EXPECT_EQ(Timestamps(list), (std::vector<uint32_t>{0xFFFFFF00u, 0xFFFFFFF0u, 0x100}));
}

// Timestamps that no half of the range holds (a sender that restarted its
// timestamps more than once, or one that sends anything) have no consistent
// wrap order. The jitter buffer takes a frame out for each of its packets and
// puts it back: it must find it every time, or the packet starts a second
// frame of that timestamp and the list loses one of them.
TEST(FrameListTest, EveryFrameIsFoundAgainWhateverItsTimestamps) {
  struct Case {
    std::string name;
    std::vector<FramePlan> frames;
  };
  // In the first case the wrap order runs in a circle: 0x002932E0 is newer than 0x001FFF68,
  // 0x8020DE10 is newer than 0x002932E0 (by 0x7FF7AB30), and 0x001FFF68 is newer than 0x8020DE10
  // (by 0x7FFF2158).
  const std::vector<Case> cases = {
      {"two pairs half the range apart", {{0x8020DE10u, 1}, {0x800C7380u, 2}, {0x001FFF68u, 3}, {0x002932E0u, 4}}},
      {"one frame half the range from three others",
       {{0xC028D520u, 1}, {0x400D1790u, 2}, {0xC00FE268u, 3}, {0xC00CC588u, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames;
    FrameList list;
    frames.Fill(list, c.frames);
    ASSERT_EQ(list.size(), c.frames.size());
    size_t found = 0;
    // Putting a frame back may place it elsewhere among the others, so later rounds search a list
    // that earlier rounds have rearranged.
    for (int round = 0; round < 3; ++round) {
      for (const FramePlan& plan : c.frames) {
        VCMFrameBuffer* frame = list.PopFrame(plan.timestamp);
        // A miss is skipped rather than ending the test; it shows up below as a count under 3 x 4
        // = 12.
        if (frame == nullptr) continue;
        ++found;
        EXPECT_EQ(frame->TimeStamp(), plan.timestamp);
        // A second hit would mean that the list held two entries for one timestamp.
        EXPECT_EQ(list.PopFrame(plan.timestamp), nullptr);
        list.InsertFrame(frame);
      }
    }
    EXPECT_EQ(found, 3 * c.frames.size());
    EXPECT_EQ(list.size(), c.frames.size());
  }
}

TEST(FrameListTest, RecycleFramesUntilKeyFrame) {
  struct Case {
    std::string name;
    std::vector<FramePlan> frames;
    int dropped;
    std::vector<uint32_t> left;  // the key frame found first, when there is one
    bool key_found;
  };
  // In the first row 3000 and 6000 are dropped and the key frame at 9000 stops the search. In the
  // second the front goes although it is a key frame, so the call makes progress even then.
  const std::vector<Case> cases = {
      {"deltas before a key frame go", {{3000, 1}, {6000, 2}, {9000, 3, true}, {12000, 4}}, 2, {9000, 12000}, true},
      {"a key frame in front goes too", {{3000, 1, true}, {6000, 2}, {9000, 3, true}}, 2, {9000}, true},
      {"without a later key frame all go", {{3000, 1, true}, {6000, 2}}, 2, {}, false},
      {"the wrap order decides the front", {{0x100, 2}, {0xFFFFFF00u, 1}, {0x200, 3, true}}, 2, {0x200}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames;
    FrameList list;
    frames.Fill(list, c.frames);
    UnorderedFrameList free_frames;
    FrameList::iterator key_frame_it;
    EXPECT_EQ(list.RecycleFramesUntilKeyFrame(&key_frame_it, &free_frames), c.dropped);
    EXPECT_EQ(Timestamps(list), c.left);
    // Without a key frame the iterator must equal end(), which is also why it is dereferenced only
    // when one is expected.
    EXPECT_EQ(key_frame_it != list.end(), c.key_found);
    if (c.key_found) {
      EXPECT_EQ(key_frame_it->first, c.left.front());
    }
    EXPECT_EQ(free_frames.size(), static_cast<size_t>(c.dropped));
    for (const VCMFrameBuffer* frame : free_frames) EXPECT_EQ(frame->GetState(), kStateEmpty);
  }
}

TEST(FrameListTest, CleanUpOldOrEmptyFrames) {
  struct Case {
    std::string name;
    bool decoded;  // the frame at 3000 with sequence number 12 was decoded
    std::vector<FramePlan> frames;
    std::vector<uint32_t> left;
    uint16_t seq_after;
  };
  // The state stands at 12 after decoding. An empty frame with 13 continues it and is consumed,
  // while 15 leaves 13 and 14 unaccounted for and has to stay.
  const std::vector<Case> cases = {
      {"old frames go, the first newer one stays", true, {{2000, 5}, {3000, 6}, {6000, 20}, {1000, 4}}, {6000}, 12},
      {"a continuing empty frame goes and moves the state", true, {{6000, 13, false, true}, {9000, 14}}, {9000}, 13},
      {"an empty frame after a gap stays", true, {{6000, 15, false, true}, {9000, 16}}, {6000, 9000}, 12},
      {"an empty frame alone stays", true, {{6000, 13, false, true}}, {6000}, 12},
      {"before any decoding nothing is old", false, {{2000, 5}, {3000, 6}}, {2000, 3000}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Frames frames;
    VCMDecodingState state;
    if (c.decoded) {
      // This frame shares the owner but is not put in the list; it only sets the point that old
      // and continuing are judged against.
      VCMFrameBuffer* decoded = frames.Make({3000, 12});
      state.SetState(decoded);
    }
    FrameList list;
    frames.Fill(list, c.frames);
    const size_t before = list.size();
    UnorderedFrameList free_frames;
    list.CleanUpOldOrEmptyFrames(&state, &free_frames);
    EXPECT_EQ(Timestamps(list), c.left);
    // What left the list must have reached the free list, so no frame is lost on the way.
    EXPECT_EQ(free_frames.size(), before - c.left.size());
    EXPECT_EQ(state.sequence_num(), c.seq_after);
  }
}

TEST(FrameListTest, ResetEmptiesIntoTheFreeList) {
  Frames frames;
  FrameList list;
  frames.Fill(list, {{3000, 1}, {6000, 2}});
  UnorderedFrameList free_frames;
  list.Reset(&free_frames);
  EXPECT_TRUE(list.empty());
  ASSERT_EQ(free_frames.size(), 2u);
  // Frames have to arrive on the free list already reset, ready to be filled again.
  for (const VCMFrameBuffer* frame : free_frames) EXPECT_EQ(frame->GetState(), kStateEmpty);
}

}  // namespace frame_list_test
}  // namespace vesmo
