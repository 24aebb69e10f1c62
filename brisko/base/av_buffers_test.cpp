/*
 * Checks both buffers through their return values, the bytes that come out and the exact log
 * lines. The fixtures own a log capture and one buffer each, and audio time comes from a clock
 * that is moved by hand, so the silence tests never sleep. Two tests at the end run the buffers
 * under several threads and recognise torn data by fill patterns: every unit or block is filled
 * with a single byte value.
 */
#include "brisko/base/av_buffers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "brisko/base/av_log_capture.h"

namespace brisko {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

std::vector<uint8_t> Unit(int32_t size, uint8_t fill) { return std::vector<uint8_t>(static_cast<size_t>(size), fill); }

// The frame borrows the vector's bytes, so the vector must stay alive and keep its size until Push
// has copied them.
AVVideoFrameData FrameOf(std::vector<uint8_t>& bytes) {
  AVVideoFrameData frame;
  frame.data = bytes.data();
  frame.size = static_cast<int32_t>(bytes.size());
  frame.type = kAVFrameH264;
  return frame;
}

// Formats with %p just as the buffers' log calls do, so that the text can be matched whole.
std::string Address(const void* p) {
  char text[64];
  std::snprintf(text, sizeof(text), "%p", p);
  return text;
}

class AVVideoCircleBufferTest : public ::testing::Test {
 protected:
  // popped_ gets its target in the constructor body, when out_ already exists; Pop needs room for
  // a full slot there.
  AVVideoCircleBufferTest() : out_(AVVideoCircleBuffer::kSlotBytes) { popped_.data = out_.data(); }

  // Declared before the ring, so it is there for the constructor's log line and still there for
  // the destructor's.
  AVLogCapture capture_;
  AVVideoCircleBuffer ring_{10, "rtmp://127.0.0.1/live/x"};
  std::vector<uint8_t> out_;
  AVVideoFrameData popped_;
};

// The units have sizes 101 to 110 and the eleventh 333, so the size alone tells which one
// survived. The eleventh push returns 1 because the flush dropped the ten before it.
TEST_F(AVVideoCircleBufferTest, EleventhPushFlushesTheTenWithAWarning) {
  for (int i = 1; i <= 10; ++i) {
    std::vector<uint8_t> unit = Unit(100 + i, static_cast<uint8_t>(i));
    EXPECT_EQ(ring_.Push(FrameOf(unit)), i);
  }
  EXPECT_EQ(ring_.Size(), 10);
  std::vector<uint8_t> eleventh = Unit(333, 11);
  EXPECT_EQ(ring_.Push(FrameOf(eleventh)), 1);
  EXPECT_EQ(capture_.Count(kLogWarning, "video buffer is full flush 10 frames, this:" + Address(&ring_) + "\n"), 1);

  EXPECT_EQ(ring_.Pop(&popped_), 333);
  EXPECT_EQ(popped_.size, 333);
  EXPECT_EQ(std::vector<uint8_t>(out_.begin(), out_.begin() + 333), eleventh);
  EXPECT_EQ(ring_.Size(), 0);
}

TEST_F(AVVideoCircleBufferTest, EmptyPopReturnsZeroAndSizeZero) {
  // A stale size shows that Pop really writes the 0 and does not just leave the field alone.
  popped_.size = 1234;
  EXPECT_EQ(ring_.Pop(&popped_), 0);
  EXPECT_EQ(popped_.size, 0);
  EXPECT_EQ(ring_.Size(), 0);
}

// Three rounds of seven put 21 units through ten slots; the second round already runs from slot 7
// over the end to slot 3. At most seven are queued at a time, so no flush may occur.
TEST_F(AVVideoCircleBufferTest, UnitsComeOutInOrderAcrossTheWrap) {
  int next_in = 0;
  int next_out = 0;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 7; ++i, ++next_in) {
      std::vector<uint8_t> unit = Unit(10 + next_in, static_cast<uint8_t>(next_in));
      ring_.Push(FrameOf(unit));
    }
    for (int i = 0; i < 7; ++i, ++next_out) {
      // Each unit has its own size and fill, so a swapped, lost or repeated unit fails here.
      ASSERT_EQ(ring_.Pop(&popped_), 10 + next_out);
      EXPECT_EQ(out_[0], static_cast<uint8_t>(next_out));
      EXPECT_EQ(out_[popped_.size - 1], static_cast<uint8_t>(next_out));
    }
  }
  EXPECT_EQ(capture_.Count(kLogWarning, "full"), 0);
}

TEST_F(AVVideoCircleBufferTest, ClearReturnsTheQueuedCount) {
  std::vector<uint8_t> unit = Unit(5, 1);
  for (int i = 0; i < 4; ++i) {
    ring_.Push(FrameOf(unit));
  }
  // The push after the clear must return 1, which shows that the indices and the slot sizes were
  // both reset.
  EXPECT_EQ(ring_.Clear(), 4);
  EXPECT_EQ(ring_.Size(), 0);
  EXPECT_EQ(ring_.Pop(&popped_), 0);
  EXPECT_EQ(ring_.Push(FrameOf(unit)), 1);
}

struct UnitRow {
  const char* name;
  int32_t size;
  bool null_data;
  // What Push must return: -1 for a refusal, or 2 for an accepted unit, as one is already queued.
  int32_t expected;
};

class AVVideoCircleBufferUnitTest : public AVVideoCircleBufferTest, public ::testing::WithParamInterface<UnitRow> {};

// The sizes of the units come from a remote sender.
TEST_P(AVVideoCircleBufferUnitTest, UnitsThatDoNotFitASlotAreRefused) {
  const UnitRow& row = GetParam();
  std::vector<uint8_t> queued = Unit(8, 7);
  ring_.Push(FrameOf(queued));
  // At least one byte even for sizes 0 and -5, so data is not null and only the size can be the
  // cause of the refusal.
  std::vector<uint8_t> bytes(row.size > 0 ? static_cast<size_t>(row.size) : 1, 0x5a);
  AVVideoFrameData frame;
  frame.data = row.null_data ? nullptr : bytes.data();
  frame.size = row.size;
  capture_.Clear();

  EXPECT_EQ(ring_.Push(frame), row.expected);
  if (row.expected < 0) {
    EXPECT_EQ(capture_.Count(kLogWarning, "video buffer refuses"), 1);
    // The unit queued before is still there, so a refusal happens before any flush or index
    // change.
    EXPECT_EQ(ring_.Size(), 1);
  } else {
    // Takes out the 8-byte unit that was queued first; the next pop must give the row's own.
    ring_.Pop(&popped_);
    ASSERT_EQ(ring_.Pop(&popped_), row.size);
    EXPECT_EQ(std::memcmp(out_.data(), bytes.data(), static_cast<size_t>(row.size)), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Units, AVVideoCircleBufferUnitTest,
    ::testing::Values(UnitRow{"three_mib_refused", 3 * 1024 * 1024, false, -1},
                      UnitRow{"one_byte_over_a_slot_refused", AVVideoCircleBuffer::kSlotBytes + 1, false, -1},
                      UnitRow{"empty_refused", 0, false, -1}, UnitRow{"negative_refused", -5, false, -1},
                      UnitRow{"null_bytes_refused", 100, true, -1},
                      UnitRow{"exactly_a_slot_accepted", AVVideoCircleBuffer::kSlotBytes, false, 2}),
    [](const ::testing::TestParamInfo<UnitRow>& info) { return std::string(info.param.name); });

TEST(AVVideoCircleBufferLogTest, ConstructorAndDestructorLogTheirAddress) {
  AVLogCapture capture;
  std::string address;
  {
    // The inner scope ends the ring's life before the checks, so both log lines are there; the
    // address is noted while the object exists.
    AVVideoCircleBuffer ring(2, "name");
    address = Address(&ring);
  }
  EXPECT_EQ(capture.Count(kLogInfo, "AVVideoCircleBuffer::AVVideoCircleBuffer ctor this:" + address + "\n"), 1);
  EXPECT_EQ(capture.Count(kLogInfo, "AVVideoCircleBuffer::AVVideoCircleBuffer dtor this:" + address + "\n"), 1);
}

// A clock the test moves by hand.
struct ManualClock {
  steady_clock::time_point now{steady_clock::time_point() + std::chrono::hours(1)};
  AVAudioBuffer::Clock Function() {
    return [this] { return now; };
  }
};

// 480 samples * 2 channels * 2 bytes.
constexpr int32_t k10ms = 1920;  // 48 kHz stereo

class AVAudioBufferTest : public ::testing::Test {
 protected:
  AVLogCapture capture_;
  ManualClock clock_;
  AVAudioBuffer buffer_{48000, 2, 100, "rtmp://127.0.0.1/live/x", clock_.Function()};
};

// 100 ms are 19200 bytes. The second 9600 would make the buffer exactly full, which already counts
// as too much: the first half is dropped, and 50 ms remain.
TEST_F(AVAudioBufferTest, SecondHalfWriteFillsSoItFlushesFirst) {
  EXPECT_EQ(buffer_.Capacity(), 19200);
  std::vector<uint8_t> first = Unit(9600, 1);
  std::vector<uint8_t> second = Unit(9600, 2);
  EXPECT_EQ(buffer_.Write(first.data(), 9600), 9600);
  EXPECT_EQ(capture_.Count(kLogWarning, "audio buffer is full"), 0);
  EXPECT_EQ(buffer_.Write(second.data(), 9600), 9600);
  EXPECT_EQ(capture_.Count(kLogWarning, "audio buffer is full, flush it, this:" + Address(&buffer_) + "\n"), 1);
  EXPECT_EQ(buffer_.DurationMs(), 50);

  std::vector<uint8_t> out(9600);
  EXPECT_EQ(buffer_.Read(out.data(), 9600), 9600);
  EXPECT_EQ(out, second);
  EXPECT_EQ(buffer_.Read(out.data(), 1), 0);
}

// 200 bytes are buffered and 201 asked for. The output keeps its 0xee filling, and the two blocks
// then come out in the order they were written.
TEST_F(AVAudioBufferTest, ReadOfMoreThanBufferedLeavesItUnchanged) {
  std::vector<uint8_t> a = Unit(100, 0xa);
  std::vector<uint8_t> b = Unit(100, 0xb);
  buffer_.Write(a.data(), 100);
  buffer_.Write(b.data(), 100);
  std::vector<uint8_t> out(300, 0xee);
  EXPECT_EQ(buffer_.Read(out.data(), 201), 0);
  EXPECT_EQ(out, Unit(300, 0xee));

  EXPECT_EQ(buffer_.Read(out.data(), 100), 100);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 100), a);
  EXPECT_EQ(buffer_.Read(out.data(), 100), 100);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 100), b);
}

TEST_F(AVAudioBufferTest, DurationAndClear) {
  std::vector<uint8_t> block = Unit(k10ms * 3, 1);
  buffer_.Write(block.data(), k10ms * 3);
  EXPECT_EQ(buffer_.DurationMs(), 30);
  EXPECT_EQ(buffer_.Clear(), 0);
  EXPECT_EQ(buffer_.DurationMs(), 0);
}

struct SilenceStep {
  const char* what;
  int advance_ms;
  int32_t expected;
};

// 10 ms of silence comes out once 10 ms have passed since the last read.
TEST_F(AVAudioBufferTest, ReadSilenceKeepsTheRealTimeRate) {
  // The steps share one clock and one buffer, so each builds on the one before. The waits of 9 and
  // 1 ms add up to exactly 10, which is enough. After the gap of 500 ms only one block comes,
  // because the timer restarts at the present time and owes nothing for the past.
  const SilenceStep steps[] = {
      {"nothing_played_since_creation", 0, 0},
      {"the_playing_time_has_passed", 10, k10ms},
      {"twice_in_a_row_gives_nothing", 0, 0},
      {"nine_ms_are_not_enough", 9, 0},
      {"the_tenth_ms_is", 1, k10ms},
      {"a_long_gap_still_gives_one_block", 500, k10ms},
      {"and_restarts_the_time", 0, 0},
  };
  std::vector<uint8_t> out(k10ms);
  for (const SilenceStep& step : steps) {
    SCOPED_TRACE(step.what);
    clock_.now += milliseconds(step.advance_ms);
    // A filling other than zero shows both that silence is written in full and that a refused call
    // writes nothing.
    std::fill(out.begin(), out.end(), 0xab);
    int32_t got = buffer_.ReadSilence(out.data(), k10ms);
    EXPECT_EQ(got, step.expected);
    EXPECT_EQ(out, Unit(k10ms, got > 0 ? 0 : 0xab));
  }
}

TEST_F(AVAudioBufferTest, ARealReadRestartsTheSilenceTime) {
  std::vector<uint8_t> block = Unit(k10ms, 3);
  buffer_.Write(block.data(), k10ms);
  // The read happens at 15 ms. At 20 ms only 5 have passed since then, so no silence comes, though
  // 20 ms since construction would have been enough; at 25 ms it does.
  clock_.now += milliseconds(15);
  std::vector<uint8_t> out(k10ms);
  ASSERT_EQ(buffer_.Read(out.data(), k10ms), k10ms);
  clock_.now += milliseconds(5);
  EXPECT_EQ(buffer_.ReadSilence(out.data(), k10ms), 0);
  clock_.now += milliseconds(5);
  EXPECT_EQ(buffer_.ReadSilence(out.data(), k10ms), k10ms);
}

TEST_F(AVAudioBufferTest, BlockLargerThanTheBufferIsRefused) {
  std::vector<uint8_t> kept = Unit(k10ms, 4);
  buffer_.Write(kept.data(), k10ms);
  std::vector<uint8_t> huge = Unit(19201, 5);
  // One byte over capacity is refused before the flush, so the 10 ms already buffered stay. The
  // 19200 bytes that follow are accepted, and they replace those 10 ms.
  EXPECT_EQ(buffer_.Write(huge.data(), 19201), -1);
  EXPECT_EQ(capture_.Count(kLogWarning, "audio buffer refuses"), 1);
  EXPECT_EQ(buffer_.DurationMs(), 10);

  std::vector<uint8_t> whole = Unit(19200, 6);
  EXPECT_EQ(buffer_.Write(whole.data(), 19200), 19200);
  EXPECT_EQ(buffer_.DurationMs(), 100);
  std::vector<uint8_t> out(19200);
  EXPECT_EQ(buffer_.Read(out.data(), 19200), 19200);
  EXPECT_EQ(out, whole);
}

TEST(AVAudioBufferLogTest, ConstructorAndDestructorLogs) {
  AVLogCapture capture;
  std::string address;
  {
    AVAudioBuffer buffer(44100, 1, 200, "rtmp://host/app");
    address = Address(&buffer);
    // 44100 samples * 1 channel * 2 bytes * 0.2 s.
    EXPECT_EQ(buffer.Capacity(), 17640);
  }
  EXPECT_EQ(capture.Count(kLogInfo, "AVAudioBuffer ctor, this:" + address + " url:rtmp://host/app\n"), 1);
  EXPECT_EQ(capture.Count(kLogInfo, "AVAudioBuffer dtor, this:" + address + " \n"), 1);
}

// Callers' threads push while the writer thread pops: every unit comes out
// whole (each byte tells its unit's size). A ThreadSanitizer check as well.
TEST(AVBuffersThreadTest, VideoRingUnderConcurrentPushersAndAPopper) {
  AVVideoCircleBuffer ring(10, "threads");
  std::atomic<int> pushers_left{3};
  std::vector<std::thread> pushers;
  for (int t = 0; t < 3; ++t) {
    pushers.emplace_back([&ring, &pushers_left, t] {
      for (int i = 0; i < 300; ++i) {
        // Sizes run from 1 to 255: never 0, which Push would refuse, and small enough for the fill
        // byte to hold the size exactly.
        int32_t size = 1 + (t * 300 + i) % 255;
        std::vector<uint8_t> unit = Unit(size, static_cast<uint8_t>(size));
        EXPECT_GE(ring.Push(FrameOf(unit)), 1);
      }
      // Counted down only after the thread's last push, so once the main loop reads 0 no further
      // unit can arrive.
      pushers_left.fetch_sub(1);
    });
  }
  std::vector<uint8_t> out(AVVideoCircleBuffer::kSlotBytes);
  AVVideoFrameData frame;
  frame.data = out.data();
  int bad = 0;
  int popped = 0;
  // The counter is read before the size. In the other order a unit pushed between the two reads
  // could be left behind in the ring.
  while (pushers_left.load() > 0 || ring.Size() > 0) {
    int32_t n = ring.Pop(&frame);
    if (n == 0) {
      std::this_thread::yield();
      continue;
    }
    ++popped;
    for (int32_t i = 0; i < n; ++i) {
      bad += out[i] != static_cast<uint8_t>(n);
    }
  }
  for (std::thread& t : pushers) {
    t.join();
  }
  EXPECT_EQ(bad, 0);
  // No exact count is possible, since a flush may drop up to ten units whenever the popper falls
  // behind.
  EXPECT_GT(popped, 0);
}

TEST(AVBuffersThreadTest, AudioBufferUnderConcurrentWritersAndAReader) {
  AVAudioBuffer buffer(48000, 2, 100, "threads");
  std::atomic<int> writers_left{2};
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([&buffer, &writers_left, t] {
      for (int i = 0; i < 400; ++i) {
        // Writers and reader all use blocks of 1920 bytes, and a flush goes back to the start, so
        // block borders stay at multiples of 1920. A read that finds two values has therefore met
        // a torn block.
        std::vector<uint8_t> block = Unit(k10ms, static_cast<uint8_t>(1 + (t * 400 + i) % 250));
        EXPECT_EQ(buffer.Write(block.data(), k10ms), k10ms);
      }
      writers_left.fetch_sub(1);
    });
  }
  // Asks for the duration while writes, flushes and reads go on; it must stay within the buffer's
  // 0 to 100 ms at every moment.
  std::thread watcher([&buffer, &writers_left] {
    while (writers_left.load() > 0) {
      int32_t ms = buffer.DurationMs();
      EXPECT_GE(ms, 0);
      EXPECT_LE(ms, 100);
    }
  });
  std::vector<uint8_t> out(k10ms);
  int mixed = 0;
  while (writers_left.load() > 0 || buffer.DurationMs() > 0) {
    if (buffer.Read(out.data(), k10ms) == 0) {
      // Runs the silence path, which takes no lock, alongside the writers. Its result does not
      // matter, and the next successful read overwrites the whole of out.
      buffer.ReadSilence(out.data(), k10ms);
      std::this_thread::yield();
      continue;
    }
    for (uint8_t b : out) {
      mixed += b != out[0];
    }
  }
  for (std::thread& t : writers) {
    t.join();
  }
  watcher.join();
  EXPECT_EQ(mixed, 0);
}

}  // namespace
}  // namespace brisko
