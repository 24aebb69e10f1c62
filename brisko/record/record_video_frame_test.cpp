/*
 * Tests the frame check, the copy and both queue limits, mostly through tables of named rows. The
 * queue tests mark each frame with a number in its first data byte, so the order and survival of
 * frames can be compared as plain integer lists. Queues are filled directly where the starting
 * length matters, then one push or take is made and the remainder checked.
 */
#include "brisko/record/record_video_frame.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <vector>

namespace brisko {
namespace {

struct AcceptRow {
  const char* name;
  int32_t size, width, height, type;
  bool with_data;
  bool accepted;
};
// GoogleTest finds this overload by argument type and prints the row's name on failure instead of
// its raw bytes.
void PrintTo(const AcceptRow& row, std::ostream* os) { *os << row.name; }

class VideoFrameAcceptableTest : public ::testing::TestWithParam<AcceptRow> {};

TEST_P(VideoFrameAcceptableTest, TakesOnlyFramesTheComposerCanRead) {
  const AcceptRow& row = GetParam();
  // 8192 bytes, more than the largest size a row claims (6144), so a claimed size never exceeds
  // the real buffer.
  std::vector<uint8_t> bytes(64 * 64 * 2);
  AVVideoFrameData frame;
  frame.data = row.with_data ? bytes.data() : nullptr;
  frame.size = row.size;
  frame.width = row.width;
  frame.height = row.height;
  frame.type = row.type;
  EXPECT_EQ(VideoFrameAcceptable(frame), row.accepted);
}

// 64x48 needs 3072 + 2 * 768 = 4608 bytes, so 4607 fails. For 33x17 the packed size is 561 + 306 =
// 867, while width * height * 3 / 2 gives 841 and must be refused. Rows of type 99 skip the
// dimension check, so zero width passes, yet a negative size or null data still fails.
INSTANTIATE_TEST_SUITE_P(
    Frames, VideoFrameAcceptableTest,
    ::testing::Values(AcceptRow{"packed_i420", 64 * 48 * 3 / 2, 64, 48, 0, true, true},
                      AcceptRow{"i420_with_spare_bytes", 64 * 48 * 2, 64, 48, 0, true, true},
                      AcceptRow{"i420_one_byte_short", 64 * 48 * 3 / 2 - 1, 64, 48, 0, true, false},
                      // odd sizes count the chroma planes up: 33x17 -> 561 + 2 * 17 * 9
                      AcceptRow{"odd_i420_packed", 33 * 17 + 2 * 17 * 9, 33, 17, 0, true, true},
                      AcceptRow{"odd_i420_even_rule_is_short", 33 * 17 * 3 / 2, 33, 17, 0, true, false},
                      AcceptRow{"zero_width", 100, 0, 48, 0, true, false},
                      AcceptRow{"negative_height", 100, 64, -2, 0, true, false},
                      AcceptRow{"negative_size", -1, 64, 48, 0, true, false},
                      AcceptRow{"null_data", 64 * 48 * 3 / 2, 64, 48, 0, false, false},
                      AcceptRow{"other_type_queued_as_it_is", 10, 0, 0, 99, true, true},
                      AcceptRow{"other_type_negative_size", -5, 0, 0, 99, true, false},
                      AcceptRow{"other_type_null_data", 10, 0, 0, 99, false, false}),
    [](const ::testing::TestParamInfo<AcceptRow>& info) { return std::string(info.param.name); });

TEST(CopyVideoFrameTest, CopiesTheBytesAndResetsTheStamps) {
  uint8_t bytes[6] = {1, 2, 3, 4, 5, 6};
  AVVideoFrameData in;
  in.data = bytes;
  in.size = 6;
  in.width = 2;
  in.height = 2;
  in.type = 0;
  // Stamps and fps start at values the copy must not keep, so copying these fields over would fail
  // the checks below.
  in.pts = in.dts = 99;
  in.fps = 7;
  const AVRecordOwnedFrame out = CopyVideoFrame(in);
  ASSERT_NE(out, nullptr);
  bytes[0] = 42;  // the caller may reuse its buffer at once
  EXPECT_NE(out->data, bytes);
  EXPECT_EQ(out->data[0], 1);
  EXPECT_EQ(out->data[5], 6);
  EXPECT_EQ(out->size, 6);
  EXPECT_EQ(out->fps, 30);
  EXPECT_EQ(out->pts, 0);
  EXPECT_EQ(out->dts, 0);
}

// The source byte is a local that dies on return; this works because CopyVideoFrame duplicates it.
// The number must fit in a uint8_t.
AVRecordOwnedFrame Numbered(uint8_t n) {
  uint8_t byte = n;
  AVVideoFrameData in;
  in.data = &byte;
  in.size = 1;
  in.type = 99;
  return CopyVideoFrame(in);
}

// Reads the marks from oldest to newest and leaves the queue as it is. Every queued frame must be
// non-null with at least one byte.
std::vector<int> Numbers(const AVRecordFrameQueue& queue) {
  std::vector<int> out;
  for (const AVRecordOwnedFrame& f : queue) out.push_back(f->data[0]);
  return out;
}

struct TrimRow {
  const char* name;
  int queued;
  std::vector<int> after_push;  // pushing frame 100
};
void PrintTo(const TrimRow& row, std::ostream* os) { *os << row.name; }

class PushTrimTest : public ::testing::TestWithParam<TrimRow> {};

TEST_P(PushTrimTest, FiveOrMoreKeepOnlyTheNewestBeforeTheAppend) {
  AVRecordFrameQueue queue;
  // Filled without PushVideoFrameTrimmed, which would trim on the way: seven such pushes would
  // leave 5, 6, 7 instead of seven frames.
  for (int i = 1; i <= GetParam().queued; ++i) queue.push_back(Numbered(static_cast<uint8_t>(i)));
  PushVideoFrameTrimmed(&queue, Numbered(100));
  EXPECT_EQ(Numbers(queue), GetParam().after_push);
}

// Four is the longest queue that escapes the trim and five the shortest that meets it, so the rows
// pin the limit from both sides.
INSTANTIATE_TEST_SUITE_P(Queues, PushTrimTest,
                         ::testing::Values(TrimRow{"empty", 0, {100}}, TrimRow{"four_kept", 4, {1, 2, 3, 4, 100}},
                                           TrimRow{"five_trimmed", 5, {5, 100}},
                                           TrimRow{"seven_trimmed", 7, {7, 100}}),
                         [](const ::testing::TestParamInfo<TrimRow>& info) { return std::string(info.param.name); });

struct TakeRow {
  const char* name;
  int queued;
  int taken;  // 0: none
  std::vector<int> left;
};
void PrintTo(const TakeRow& row, std::ostream* os) { *os << row.name; }

class TakeTest : public ::testing::TestWithParam<TakeRow> {};

TEST_P(TakeTest, NewestIsDrawnAndTheLastFrameStays) {
  AVRecordFrameQueue queue;
  for (int i = 1; i <= GetParam().queued; ++i) queue.push_back(Numbered(static_cast<uint8_t>(i)));
  const AVRecordOwnedFrame out = TakeVideoFrame(&queue);
  // Marks start at 1, which leaves 0 free to mean that nothing was taken.
  EXPECT_EQ(out != nullptr, GetParam().taken != 0);
  if (out != nullptr) {
    EXPECT_EQ(out->data[0], GetParam().taken);
    EXPECT_EQ(out->fps, 30);
  }
  EXPECT_EQ(Numbers(queue), GetParam().left);
}

// Two and three queued frames behave differently: two give the older, 1, and keep 2, while three
// are first cut to 3, which is given as a copy and also stays.
INSTANTIATE_TEST_SUITE_P(Queues, TakeTest,
                         ::testing::Values(TakeRow{"none", 0, 0, {}}, TakeRow{"one_copied_and_kept", 1, 1, {1}},
                                           TakeRow{"two_older_removed", 2, 1, {2}},
                                           TakeRow{"three_trimmed_to_newest_copy", 3, 3, {3}},
                                           TakeRow{"five_trimmed_to_newest_copy", 5, 5, {5}}),
                         [](const ::testing::TestParamInfo<TakeRow>& info) { return std::string(info.param.name); });

TEST(TakeVideoFrameTest, OneFrameIsDrawnOnEveryLaterTake) {
  AVRecordFrameQueue queue;
  PushVideoFrameTrimmed(&queue, Numbered(9));
  for (int tick = 0; tick < 5; ++tick) {
    const AVRecordOwnedFrame out = TakeVideoFrame(&queue);
    // An assertion rather than an expectation, since the next lines dereference the frame.
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->data[0], 9);
    EXPECT_NE(out->data, queue.front()->data);  // a copy the caller owns
  }
}

}  // namespace
}  // namespace brisko
