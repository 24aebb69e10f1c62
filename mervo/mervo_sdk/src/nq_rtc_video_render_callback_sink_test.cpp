/*
 * Drives the sink through its public calls and checks what a recording callback received. Expected
 * pixels come from calling libyuv directly on the same pseudo-random input, so a wrong stride,
 * plane offset or buffer size shows as a byte difference. Captured log lines check the throttled
 * messages, and hand-driven clocks make the rate limit and the race with Stop repeatable. The
 * count of unaligned RGB24 frames belongs to the whole process, so tests that check its lines
 * first push frames until it is a multiple of 100.
 */
#include "mervo/mervo_sdk/src/nq_rtc_video_render_callback_sink.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;

// The text up to the count. Tests append the rest to get the whole message, or cut this part off
// to read the number.
constexpr char kUnalignedLine[] = "Video Frame width not aligned to 32 bytes, skip ";

// What the application saw of one delivered frame.
struct Delivered {
  std::string userId;
  int32_t streamType = -1;
  // Its data pointer is kept for comparing addresses; the pixels to check are in bytes, copied
  // while the callback ran.
  MERVOVideoFrame frame;
  std::vector<uint8_t> bytes;
};

// The sink calls this on the producer's thread while a test may read from another, hence the mutex
// and the atomic count. inside_ has no lock, so it is set only while no delivery runs.
class RecordingCallback : public NqRTCVideoRenderCallback {
 public:
  void onRenderVideoFrame(const char* userId, int32_t streamType, MERVOVideoFrame* frame) override {
    Delivered d;
    d.userId = userId;
    d.streamType = streamType;
    d.frame = *frame;
    // The copy is needed because the sink writes the next converted picture into the same buffer.
    if (frame->data != nullptr && frame->length > 0) d.bytes.assign(frame->data, frame->data + frame->length);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(d));
    }
    // Raised after the frame is stored, so a reader that sees a count of n finds at least n
    // frames.
    count_.fetch_add(1, std::memory_order_acq_rel);
    // Runs after mutex_ is released, so the hook may cause another recording or call frames()
    // without blocking on it.
    if (inside_) inside_();
  }
  std::vector<Delivered> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  int count() const { return count_.load(std::memory_order_acquire); }
  // Runs inside onRenderVideoFrame, after the frame was recorded.
  void setInside(std::function<void()> inside) { inside_ = std::move(inside); }

 private:
  mutable std::mutex mutex_;
  std::vector<Delivered> frames_;
  std::atomic<int> count_{0};
  std::function<void()> inside_;
};

// Worked out here rather than taken from the sink: 33x17 is 561 luma bytes plus 2 x 153 chroma
// bytes, 867 in all.
int64_t I420Size(int w, int h) { return int64_t{w} * h + 2 * int64_t{(w + 1) / 2} * ((h + 1) / 2); }

// A xorshift generator: the same seed gives the same bytes on every run, and different seeds tell
// pictures apart. Its state must not be zero, since zero would only yield zeros; the start value
// plus the small seeds used here keeps it away from that.
std::vector<uint8_t> Pattern(size_t size, int seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = 2463534242u + static_cast<uint32_t>(seed);
  for (uint8_t& b : bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return bytes;
}

// The frame borrows the vector's memory, so bytes must outlive it and must not be resized
// meanwhile. length_ is the vector's real size even when w and h describe a larger picture, which
// the short-frame test relies on.
VideoFrame FrameOf(int32_t format, std::vector<uint8_t>& bytes, int w, int h) {
  VideoFrame f;
  f.format_ = format;
  f.buffer_type_ = kBufferTypeBytes;
  f.data_ = bytes.data();
  f.length_ = static_cast<int32_t>(bytes.size());
  f.width_ = w;
  f.height_ = h;
  return f;
}

// The libyuv calls made directly on the same bytes, the planes of odd sizes
// rounded up.
using Reference = std::function<std::vector<uint8_t>(const uint8_t* src, int w, int h)>;

// cw is the rounded-up chroma width and, as the planes are packed, their stride too.
struct Planes {
  const uint8_t* y;
  const uint8_t* u;
  const uint8_t* v;
  int cw;
};
// For 5x3, cw is 3 and a chroma plane 3 x 2 = 6 bytes, so U starts at byte 15 and V at byte 21.
Planes PlanesOf(const uint8_t* p, int w, int h) {
  const int cw = (w + 1) / 2;
  const int64_t chroma = int64_t{cw} * ((h + 1) / 2);
  return Planes{p, p + int64_t{w} * h, p + int64_t{w} * h + chroma, cw};
}

// Bpp is the output's bytes per pixel and gives both the buffer size and the row stride. The
// libyuv function is captured by value, so the returned Reference can be stored in a table.
template <int Bpp, typename F>
Reference FromI420(F convert) {
  return [convert](const uint8_t* src, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h * Bpp);
    const Planes s = PlanesOf(src, w, h);
    convert(s.y, w, s.u, s.cw, s.v, s.cw, out.data(), w * Bpp, w, h);
    return out;
  };
}
// For inputs of four bytes per pixel; only the output's pixel size varies.
template <int Bpp, typename F>
Reference FromPacked(F convert) {
  return [convert](const uint8_t* src, int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h * Bpp);
    convert(src, w * 4, out.data(), w * Bpp, w, h);
    return out;
  };
}
template <typename F>
Reference PackedToI420(F convert) {
  return [convert](const uint8_t* src, int w, int h) {
    std::vector<uint8_t> out(static_cast<size_t>(I420Size(w, h)));
    const Planes d = PlanesOf(out.data(), w, h);
    // Planes holds const pointers because it mostly describes inputs. The casts are valid since
    // the memory is the local, writable out.
    convert(src, w * 4, const_cast<uint8_t*>(d.y), w, const_cast<uint8_t*>(d.u), d.cw, const_cast<uint8_t*>(d.v),
            d.cw, w, h);
    return out;
  };
}
// BGRA input through the four-byte ARGB image first.
template <int Bpp, typename F>
Reference ThroughArgb(F second) {
  return [second](const uint8_t* src, int w, int h) {
    std::vector<uint8_t> argb(size_t(w) * h * 4);
    libyuv::BGRAToARGB(src, w * 4, argb.data(), w * 4, w, h);
    std::vector<uint8_t> out(size_t(w) * h * Bpp);
    second(argb.data(), w * 4, out.data(), w * Bpp, w, h);
    return out;
  };
}

// target is what the sink is asked for, reportedFormat what the application sees. They differ
// where two core codes share a layout: 13 is reported as 3, 14 as 8 and 11 as 10.
struct ConversionCase {
  const char* name;
  int32_t input;
  int32_t target;
  int32_t reportedFormat;
  std::vector<std::pair<int, int>> sizes;
  Reference reference;
};

// Odd sides exercise the chroma rounding; 1x1 still needs three I420 bytes. The sizes shrink and
// then grow, so one sink has to resize its buffer for every entry: as ARGB they take 2244, 60, 4
// and 384 bytes.
const std::vector<std::pair<int, int>> kOddAndEven = {{33, 17}, {5, 3}, {1, 1}, {16, 6}};

TEST(VideoRenderCallbackSinkConversionTest, EveryPairEqualsTheSameLibyuvCallByteForByte) {
  // I420 to RGB24 has sizes of its own because the sink converts that pair only at widths
  // divisible by 32. The packed inputs have no such limit and keep the odd widths.
  const std::vector<ConversionCase> cases = {
      {"I420 to core 3 is ARGB", 1, 3, 3, kOddAndEven, FromI420<4>(libyuv::I420ToARGB)},
      {"I420 to core 13 is ARGB reported as 3", 1, 13, 3, kOddAndEven, FromI420<4>(libyuv::I420ToARGB)},
      {"I420 to core 8 is ABGR", 1, 8, 8, kOddAndEven, FromI420<4>(libyuv::I420ToABGR)},
      {"I420 to core 14 is ABGR reported as 8", 1, 14, 8, kOddAndEven, FromI420<4>(libyuv::I420ToABGR)},
      {"I420 to RGB24 at widths of 32, odd heights", 1, 9, 9, {{64, 17}, {32, 1}, {96, 4}},
       FromI420<3>(libyuv::I420ToRGB24)},
      {"I420 to core 10 is BGRA", 1, 10, 10, kOddAndEven, FromI420<4>(libyuv::I420ToBGRA)},
      {"I420 to core 11 is BGRA reported as 10", 1, 11, 10, kOddAndEven, FromI420<4>(libyuv::I420ToBGRA)},
      {"core 10 to I420 with rounded-up chroma", 10, 1, 1, kOddAndEven, PackedToI420(libyuv::BGRAToI420)},
      {"core 10 to core 3", 10, 3, 3, kOddAndEven, FromPacked<4>(libyuv::BGRAToARGB)},
      {"core 10 to core 13", 10, 13, 3, kOddAndEven, FromPacked<4>(libyuv::BGRAToARGB)},
      {"core 10 to core 8 through ARGB", 10, 8, 8, kOddAndEven, ThroughArgb<4>(libyuv::ARGBToABGR)},
      {"core 10 to core 14 through ARGB", 10, 14, 8, kOddAndEven, ThroughArgb<4>(libyuv::ARGBToABGR)},
      {"core 10 to RGB24 through ARGB, any width", 10, 9, 9, kOddAndEven, ThroughArgb<3>(libyuv::ARGBToRGB24)},
      {"core 3 to I420 with rounded-up chroma", 3, 1, 1, kOddAndEven, PackedToI420(libyuv::ARGBToI420)},
      {"core 3 to core 8", 3, 8, 8, kOddAndEven, FromPacked<4>(libyuv::ARGBToABGR)},
      {"core 3 to core 14", 3, 14, 8, kOddAndEven, FromPacked<4>(libyuv::ARGBToABGR)},
      {"core 3 to RGB24, any width", 3, 9, 9, kOddAndEven, FromPacked<3>(libyuv::ARGBToRGB24)},
      {"core 3 to core 10", 3, 10, 10, kOddAndEven, FromPacked<4>(libyuv::ARGBToBGRA)},
      {"core 3 to core 11", 3, 11, 10, kOddAndEven, FromPacked<4>(libyuv::ARGBToBGRA)},
  };
  for (const ConversionCase& c : cases) {
    RecordingCallback app;
    // Buffer type 2 is given to the sink while the input frames carry kBufferTypeBytes, so the
    // HANDLE expected below shows that a converted frame takes the sink's type and not the
    // producer's.
    NqRTCVideoRenderCallbackSink sink("user-a", MERVOVideoStreamType_SUB, &app, c.target, 2);
    int seed = 0;
    for (const auto& [w, h] : c.sizes) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(w) + "x" + std::to_string(h));
      const int64_t inputSize = c.input == 1 ? I420Size(w, h) : int64_t{w} * h * 4;
      std::vector<uint8_t> input = Pattern(static_cast<size_t>(inputSize), ++seed);
      const std::vector<uint8_t> expected = c.reference(input.data(), w, h);
      VideoFrame frame = FrameOf(c.input, input, w, h);
      sink.OnFrame(&frame);
      // seed doubles as the number of frames pushed so far. No frame rate is set, so each push
      // must give exactly one delivery; the assertion also keeps back() off an empty vector.
      ASSERT_EQ(app.count(), seed);
      const Delivered got = app.frames().back();
      EXPECT_EQ(got.userId, "user-a");
      EXPECT_EQ(got.streamType, MERVOVideoStreamType_SUB);
      EXPECT_EQ(got.frame.pixelFormat, c.reportedFormat);
      EXPECT_EQ(got.frame.bufferType, MERVOVideoBufferType_HANDLE);
      EXPECT_EQ(got.frame.width, w);
      EXPECT_EQ(got.frame.height, h);
      EXPECT_EQ(got.frame.length, static_cast<int32_t>(expected.size()));
      EXPECT_TRUE(got.bytes == expected);
    }
  }
}

// Buffers are sized per input kind; alternating kinds of different sizes
// must not write a large picture into a buffer sized for a small one.
TEST(VideoRenderCallbackSinkConversionTest, AlternatingInputKindsOfDifferentSizesStayExact) {
  RecordingCallback app;
  NqRTCVideoRenderCallbackSink sink("u", 0, &app, 9, 1);
  std::vector<uint8_t> bigI420 = Pattern(static_cast<size_t>(I420Size(64, 8)), 1);
  std::vector<uint8_t> smallBgra = Pattern(32 * 2 * 4, 2);
  VideoFrame big = FrameOf(1, bigI420, 64, 8);
  VideoFrame small = FrameOf(10, smallBgra, 32, 2);
  const std::vector<uint8_t> bigExpected = FromI420<3>(libyuv::I420ToRGB24)(bigI420.data(), 64, 8);
  const std::vector<uint8_t> smallExpected = ThroughArgb<3>(libyuv::ARGBToRGB24)(smallBgra.data(), 32, 2);
  // The second round is the one that counts. The sink still remembers 64x8 for I420, but the BGRA
  // frame has shrunk the shared buffer from 1536 to 192 bytes, so only the comparison of byte
  // counts makes it grow again.
  for (int i = 0; i < 2; ++i) {
    sink.OnFrame(&big);
    sink.OnFrame(&small);
  }
  const std::vector<Delivered> got = app.frames();
  ASSERT_EQ(got.size(), 4u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_TRUE(got[i].bytes == (i % 2 == 0 ? bigExpected : smallExpected));
  }
}

TEST(VideoRenderCallbackSinkConversionTest, SteadyStreamReusesOneOutputBuffer) {
  RecordingCallback app;
  NqRTCVideoRenderCallbackSink sink("u", 0, &app, 8, 1);
  std::vector<uint8_t> first = Pattern(static_cast<size_t>(I420Size(16, 8)), 1);
  std::vector<uint8_t> second = Pattern(static_cast<size_t>(I420Size(16, 8)), 2);
  VideoFrame a = FrameOf(1, first, 16, 8);
  VideoFrame b = FrameOf(1, second, 16, 8);
  sink.OnFrame(&a);
  sink.OnFrame(&b);
  sink.OnFrame(&a);
  const std::vector<Delivered> got = app.frames();
  ASSERT_EQ(got.size(), 3u);
  // Equal addresses show that no new buffer was allocated between frames of one size. The pixels
  // are compared through the copies, because the buffer itself holds only the latest picture.
  EXPECT_EQ(got[1].frame.data, got[0].frame.data);
  EXPECT_EQ(got[2].frame.data, got[0].frame.data);
  EXPECT_TRUE(got[1].bytes == FromI420<4>(libyuv::I420ToABGR)(second.data(), 16, 8));
  EXPECT_TRUE(got[2].bytes == got[0].bytes);
}

TEST(VideoRenderCallbackSinkConversionTest, NewPixelFormatBetweenFramesOfEqualSizeResizesTheBuffers) {
  RecordingCallback app;
  NqRTCVideoRenderCallbackSink sink("u", 0, &app, 3, 1);
  // The width has to be a multiple of 32, or the second frame would be passed on as I420 and never
  // reach the RGB24 conversion.
  std::vector<uint8_t> input = Pattern(static_cast<size_t>(I420Size(64, 4)), 3);
  VideoFrame frame = FrameOf(1, input, 64, 4);
  sink.OnFrame(&frame);
  sink.setPixelFormat(9);
  sink.OnFrame(&frame);
  const std::vector<Delivered> got = app.frames();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].frame.length, 64 * 4 * 4);
  // The sides stay 64x4 while the output falls from 1024 to 768 bytes, so remembering the sides
  // alone would not be enough.
  EXPECT_EQ(got[1].frame.length, 64 * 4 * 3);
  // libyuv's RGB24 is stored B, G, R in memory, which is the order the public name gives.
  EXPECT_EQ(got[1].frame.pixelFormat, MERVOVideoPixelFormat_BGR24);
  EXPECT_TRUE(got[1].bytes == FromI420<3>(libyuv::I420ToRGB24)(input.data(), 64, 4));
}

// Frames the sink does not convert reach the application as they came, with
// the public codes of their format, buffer type and rotation.
TEST(VideoRenderCallbackSinkConversionTest, UnconvertedFramesCarryTheProducersBytesAndPublicCodes) {
  struct Row {
    const char* name;
    int32_t input;
    int32_t target;
    int32_t bufferType;
    int32_t rotation;
    int32_t reportedFormat;
    int32_t reportedBufferType;
    int32_t reportedRotation;
  };
  // Covers the ways a frame avoids conversion: the input kind has no converter, the target has the
  // same layout, or the target code is unknown. The last rows add codes and rotations outside the
  // known ranges, which are reported as 0.
  const std::vector<Row> rows = {
      {"I420 asked as I420", 1, 1, 1, 1, 1, 1, 1},
      {"I420 asked in an unknown format", 1, 42, 1, 3, 1, 1, 3},
      {"core 13 is never converted, reported 3", 13, 8, 1, 0, 3, 1, 0},
      {"core 14 is never converted, reported 8", 14, 3, 1, 0, 8, 1, 0},
      {"core 11 is never converted, reported 10", 11, 1, 1, 0, 10, 1, 0},
      {"core 10 asked as 10", 10, 10, 1, 0, 10, 1, 0},
      {"core 3 asked as 13", 3, 13, 1, 0, 3, 1, 0},
      {"NV12 kept, buffer type 2 reported 3", 4, 3, 2, 2, 4, 3, 2},
      {"engine kind 99 kept", 99, 3, 1, 0, 99, 1, 0},
      {"unknown format reported 0, unknown buffer type 0", 12, 3, 7, 0, 0, 0, 0},
      {"rotation 4 reported 0", 1, 1, 1, 4, 1, 1, 0},
      {"negative rotation reported 0", 1, 1, 1, -1, 1, 1, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingCallback app;
    NqRTCVideoRenderCallbackSink sink("u", 1, &app, r.target, 1);
    // 128 bytes for 8x4, more than the 48 an I420 picture needs. The full length must still be
    // reported, since the sink passes it on unchanged.
    std::vector<uint8_t> input = Pattern(static_cast<size_t>(8 * 4 * 4), 9);
    VideoFrame frame = FrameOf(r.input, input, 8, 4);
    frame.buffer_type_ = r.bufferType;
    frame.rotation_ = r.rotation;
    frame.texture_id_ = 77;
    frame.timestamp_ = 123456789012;
    frame.frame_rate_ = 24;
    frame.user_frame_rate_ = 12;
    sink.OnFrame(&frame);
    ASSERT_EQ(app.count(), 1);
    const MERVOVideoFrame got = app.frames()[0].frame;
    // The same address, not just equal bytes: the frame was neither converted nor copied.
    EXPECT_EQ(got.data, input.data());
    EXPECT_EQ(got.length, static_cast<int32_t>(input.size()));
    EXPECT_EQ(got.pixelFormat, r.reportedFormat);
    EXPECT_EQ(got.bufferType, r.reportedBufferType);
    EXPECT_EQ(got.rotation, r.reportedRotation);
    EXPECT_EQ(got.handle, 77);
    EXPECT_EQ(got.timestamp, 123456789012);
    EXPECT_EQ(got.frameRate, 24);
    EXPECT_EQ(got.userFrameRate, 12);
  }
}

TEST(VideoRenderCallbackSinkConversionTest, Rgb24OfAlignedWidthIsConvertedOtherWidthsGoAsI420WithAThrottledLine) {
  RecordingCallback app;
  NqRTCVideoRenderCallbackSink sink("u", 0, &app, 9, 1);
  std::vector<uint8_t> hd = Pattern(static_cast<size_t>(I420Size(1280, 720)), 4);
  VideoFrame hdFrame = FrameOf(1, hd, 1280, 720);
  sink.OnFrame(&hdFrame);
  ASSERT_EQ(app.count(), 1);
  // 1280 x 720 x 3 bytes.
  EXPECT_EQ(app.frames()[0].frame.length, 2764800);
  EXPECT_EQ(app.frames()[0].frame.pixelFormat, MERVOVideoPixelFormat_BGR24);

  // The count is shared by the whole process: start this run on a logged frame.
  std::vector<uint8_t> unaligned = Pattern(static_cast<size_t>(I420Size(1276, 720)), 5);
  VideoFrame frame = FrameOf(1, unaligned, 1276, 720);
  {
    // Pushes at most 99 frames, and none if the count is already a multiple of 100. The inner
    // scope gives this loop a capture of its own, apart from the one checked below.
    MediaLogCapture quiet(kLogInfo);
    while (NqRTCVideoRenderCallbackSink::unalignedRgb24Frames() % 100 != 0) sink.OnFrame(&frame);
  }
  const int64_t first = NqRTCVideoRenderCallbackSink::unalignedRgb24Frames();
  // The loop above delivered frames too, so the count is taken relative to this point.
  const int before = app.count();
  MediaLogCapture capture(kLogInfo);
  // 101 frames take the counts first to first + 100, so both ends fall on a multiple of 100 and
  // exactly two lines are due.
  for (int i = 0; i < 101; ++i) sink.OnFrame(&frame);
  ASSERT_EQ(app.count(), before + 101);
  const Delivered last = app.frames().back();
  EXPECT_EQ(last.frame.pixelFormat, MERVOVideoPixelFormat_I420);
  // An unaligned width sends out the producer's own I420 bytes, not a drop and not a converted
  // copy.
  EXPECT_EQ(last.frame.data, unaligned.data());
  EXPECT_EQ(last.frame.length, static_cast<int32_t>(unaligned.size()));
  const auto lines = MediaLogCapture::matching(kUnalignedLine);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, kLogError);
  // The line carries the count from before its own frame was added, so the first one shows first
  // and not first + 1.
  EXPECT_EQ(lines[0].message, kUnalignedLine + std::to_string(first) + " frames!!!");
  EXPECT_EQ(lines[1].message, kUnalignedLine + std::to_string(first + 100) + " frames!!!");
}

// Each stream's sink runs on its own decoding thread, and the count of
// unaligned RGB24 frames is shared by all: the line still comes exactly on
// the 1st and every 100th such frame, none twice and none missed.
TEST(VideoRenderCallbackSinkConversionTest, UnalignedRgb24LineKeepsItsCadenceAcrossConcurrentSinks) {
  // 6 x 5000 = 30000 frames, so 300 lines are expected.
  constexpr int kSinks = 6;
  constexpr int kFramesEach = 5000;
  struct Stream {
    // Declared before the sink, so it is destroyed after it: the sink's destructor may still have
    // to wait for a delivery into this object.
    RecordingCallback app;
    std::unique_ptr<NqRTCVideoRenderCallbackSink> sink;
    std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(I420Size(4, 2)), 3);
  };
  // Held by pointer, so each Stream keeps its address while the vector grows. The threads use raw
  // pointers to them and are joined before the vector goes away.
  std::vector<std::unique_ptr<Stream>> streams;
  for (int i = 0; i < kSinks; ++i) {
    auto s = std::make_unique<Stream>();
    // Built without a callback, so these sinks ignore frames and count nothing until one is set.
    s->sink = std::make_unique<NqRTCVideoRenderCallbackSink>("u", 0, nullptr, 9, 1);
    streams.push_back(std::move(s));
  }
  // The count is shared by the whole process: start this run on a logged frame.
  {
    MediaLogCapture quiet(kLogInfo);
    RecordingCallback app;
    streams[0]->sink->setRenderCallback(&app);
    VideoFrame frame = FrameOf(1, streams[0]->bytes, 4, 2);
    while (NqRTCVideoRenderCallbackSink::unalignedRgb24Frames() % 100 != 0) streams[0]->sink->OnFrame(&frame);
    // app ends with this block, so the sink must let go of it first.
    streams[0]->sink->setRenderCallback(nullptr);
  }
  const int64_t first = NqRTCVideoRenderCallbackSink::unalignedRgb24Frames();
  MediaLogCapture capture(kLogError);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (auto& s : streams) {
    Stream* stream = s.get();
    stream->sink->setRenderCallback(&stream->app);
    threads.emplace_back([stream, &ready] {
      VideoFrame frame = FrameOf(1, stream->bytes, 4, 2);
      // A starting gate: each thread spins until all six have arrived, so the pushes really
      // overlap instead of running one thread after another.
      ready.fetch_add(1);
      while (ready.load() < kSinks) {
      }
      for (int i = 0; i < kFramesEach; ++i) stream->sink->OnFrame(&frame);
    });
  }
  for (std::thread& t : threads) t.join();
  std::vector<int64_t> logged;
  for (const auto& line : MediaLogCapture::matching(kUnalignedLine)) {
    // sizeof counts the closing zero byte, hence the - 1. stoll stops at the space before the word
    // frames.
    logged.push_back(std::stoll(line.message.substr(sizeof(kUnalignedLine) - 1)));
  }
  // Threads may write their lines in any order, so only the set of numbers is compared. A repeated
  // or a skipped line would both break the equality.
  std::sort(logged.begin(), logged.end());
  std::vector<int64_t> expected;
  for (int64_t n = first; n < first + kSinks * kFramesEach; n += 100) expected.push_back(n);
  EXPECT_EQ(logged, expected);
  EXPECT_EQ(NqRTCVideoRenderCallbackSink::unalignedRgb24Frames(), first + kSinks * kFramesEach);
}

// Every byte of a frame is read only after its length was found to hold the
// picture its format and size describe; the buffers here are exactly as long
// as stated, so a read past them shows under AddressSanitizer.
TEST(VideoRenderCallbackSinkConversionTest, ShortFramesAreDroppedUnreadWithAThrottledWarning) {
  struct Row {
    const char* name;
    int32_t input;
    int32_t target;
    int w;
    int h;
    int64_t length;
    bool delivered;
  };
  // 33x17 needs 867 bytes; with chroma rounded down it would be 817, and the 866 given here would
  // wrongly pass. Zero width needs 0 bytes and the negative height works out at -20, so in those
  // rows the length test alone would let the frame through and the test of the sides has to reject
  // it.
  const std::vector<Row> rows = {
      {"I420 one byte short of rounded-up chroma", 1, 3, 33, 17, I420Size(33, 17) - 1, false},
      {"I420 exactly long enough", 1, 3, 33, 17, I420Size(33, 17), true},
      {"I420 stating a large size over a small buffer", 1, 8, 640, 360, 100, false},
      {"I420 for RGB24 at an aligned width, short", 1, 9, 64, 16, I420Size(64, 16) - 64, false},
      {"core 10 one byte short", 10, 1, 7, 5, 7 * 5 * 4 - 1, false},
      {"core 10 exactly long enough", 10, 9, 7, 5, 7 * 5 * 4, true},
      {"core 3 one row short", 3, 10, 7, 5, 7 * 4 * 4, false},
      {"zero width", 3, 10, 0, 5, 16, false},
      {"negative height", 1, 3, 4, -4, 64, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingCallback app;
    NqRTCVideoRenderCallbackSink sink("u", 0, &app, r.target, 1);
    std::vector<uint8_t> input = Pattern(static_cast<size_t>(r.length), 6);
    VideoFrame frame = FrameOf(r.input, input, r.w, r.h);
    MediaLogCapture capture(kLogInfo);
    sink.OnFrame(&frame);
    EXPECT_EQ(app.count(), r.delivered ? 1 : 0);
    // Each row has a new sink, and the count of short frames is kept per sink, so a dropped frame
    // is the first one and is logged at once.
    EXPECT_EQ(MediaLogCapture::matching("dropped").size(), r.delivered ? 0u : 1u);
  }

  // One warning for the 1st and one for the 101st short frame of a sink.
  RecordingCallback app;
  NqRTCVideoRenderCallbackSink sink("u", 0, &app, 3, 1);
  std::vector<uint8_t> input = Pattern(10, 7);
  // 64x64 needs 6144 bytes and gets 10, so every push is dropped.
  VideoFrame frame = FrameOf(1, input, 64, 64);
  MediaLogCapture capture(kLogInfo);
  // The drops are counted from 0 to 149 and logged at 0 and 100. The message adds one, which gives
  // 1 and 101.
  for (int i = 0; i < 150; ++i) sink.OnFrame(&frame);
  EXPECT_EQ(app.count(), 0);
  const auto lines = MediaLogCapture::matching("dropped");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, kLogWarn);
  EXPECT_NE(lines[0].message.find("dropped 1 such"), std::string::npos) << lines[0].message;
  EXPECT_NE(lines[1].message.find("dropped 101 such"), std::string::npos) << lines[1].message;
}

TEST(VideoRenderCallbackSinkRateTest, IntervalIsTheIntegerFramePeriodTimesNineTenths) {
  struct Row {
    const char* name;
    int32_t fps;
    int64_t gapMs;
    int delivered;
  };
  // The period is cut to whole milliseconds before the nine tenths are taken: 30 fps gives 33 and
  // then 29.7 ms. A gap equal to the interval passes, as 90 ms at 10 fps shows, because only a
  // smaller gap is dropped.
  const std::vector<Row> rows = {
      {"15 fps, 50 ms apart: under 59.4 ms, one", 15, 50, 1},
      {"15 fps, 59 ms apart: still under 59.4 ms, one", 15, 59, 1},
      {"15 fps, 60 ms apart: both", 15, 60, 2},
      {"30 fps, 29 ms apart: under 29.7 ms, one", 30, 29, 1},
      {"30 fps, 30 ms apart: both", 30, 30, 2},
      {"10 fps, 89 ms apart: under 90 ms, one", 10, 89, 1},
      {"10 fps, 90 ms apart: both", 10, 90, 2},
      {"no limit at 0 fps, same millisecond: both", 0, 0, 2},
      {"no limit below 0 fps: both", -5, 0, 2},
      {"above 1000 fps the interval is 0: both", 2000, 0, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The last delivery starts out as time 0, so a clock far beyond it lets the first frame
    // through at every rate in the table.
    ManualClock clock(1000000);
    RecordingCallback app;
    // I420 asked for as I420 needs no conversion, which leaves the rate limit as the only thing
    // that can drop a frame.
    NqRTCVideoRenderCallbackSink sink("u", 0, &app, 1, 1, clock);
    sink.setFps(r.fps);
    std::vector<uint8_t> input = Pattern(static_cast<size_t>(I420Size(4, 4)), 8);
    VideoFrame frame = FrameOf(1, input, 4, 4);
    sink.OnFrame(&frame);
    clock.advanceMs(r.gapMs);
    sink.OnFrame(&frame);
    EXPECT_EQ(app.count(), r.delivered);
  }
}

TEST(VideoRenderCallbackSinkRateTest, DroppedFramesDoNotMoveTheLastDelivery) {
  ManualClock clock(1000000);
  RecordingCallback app;
  NqRTCVideoRenderCallbackSink sink("u", 0, &app, 1, 1, clock);
  sink.setFps(15);
  std::vector<uint8_t> input = Pattern(static_cast<size_t>(I420Size(4, 4)), 8);
  VideoFrame frame = FrameOf(1, input, 4, 4);
  // 0 delivered; 40 and 55 dropped; 60 delivered (60 after 0); 100 dropped.
  for (int64_t at : {0, 40, 55, 60, 100, 120}) {
    // Sets absolute times, so the gaps between pushes are 40, 15, 5, 40 and 20 ms, all below the
    // 59.4 ms interval.
    clock.setNowMs(1000000 + at);
    sink.OnFrame(&frame);
  }
  // Frames 0, 60 and 120 arrive. If a dropped frame moved the last delivery, no later gap would be
  // long enough and the count would stay at 1.
  EXPECT_EQ(app.count(), 3);
}

void Feed(NqRTCVideoRenderCallbackSink& sink, std::vector<uint8_t>& bytes) {
  VideoFrame frame = FrameOf(1, bytes, 4, 4);
  sink.OnFrame(&frame);
}

TEST(VideoRenderCallbackSinkLifecycleTest, DeliversFromConstructionStopEndsDeliveryStartResumesIt) {
  RecordingCallback app;
  std::vector<uint8_t> input = Pattern(static_cast<size_t>(I420Size(4, 4)), 1);
  MediaLogCapture capture(kLogDebug);
  // On the heap so that the test can destroy it at a chosen moment and look at the lines the
  // destructor writes.
  auto sink = std::make_unique<NqRTCVideoRenderCallbackSink>("u", 0, &app, 1, 1);
  EXPECT_EQ(MediaLogCapture::matching("NqRTCVideoRenderCallbackSink ctor: ").size(), 1u);
  // Delivery does not wait for the Started state: a sink that is only Created already passes
  // frames on.
  EXPECT_EQ(sink->getState(), MediaState::Created);
  Feed(*sink, input);
  EXPECT_EQ(app.count(), 1);

  EXPECT_TRUE(sink->Start().ok());
  EXPECT_EQ(sink->getState(), MediaState::Started);
  // Empties the capture so that the match below can only come from the second Start.
  MediaLogCapture::clear();
  EXPECT_TRUE(sink->Start().ok());
  EXPECT_EQ(MediaLogCapture::matching("NqRTCVideoRenderCallbackSink has started, ignore this operation").size(),
            1u);
  Feed(*sink, input);
  EXPECT_EQ(app.count(), 2);

  EXPECT_TRUE(sink->Stop().ok());
  EXPECT_EQ(sink->getState(), MediaState::Stopped);
  Feed(*sink, input);
  // Still 2: the frame pushed after Stop was ignored.
  EXPECT_EQ(app.count(), 2);
  EXPECT_TRUE(sink->Stop().ok());
  EXPECT_EQ(MediaLogCapture::matching("NqRTCVideoRenderCallbackSink has stopped, ignore this operation").size(),
            1u);

  EXPECT_TRUE(sink->Start().ok());
  Feed(*sink, input);
  EXPECT_EQ(app.count(), 3);

  MediaLogCapture::clear();
  sink.reset();
  EXPECT_EQ(MediaLogCapture::matching("NqRTCVideoRenderCallbackSink dtor: ").size(), 1u);
  // The sink was started again above, so its destructor has to stop it, and the state change shows
  // that it did.
  EXPECT_EQ(MediaLogCapture::matchingIn("sink.cpp", "Media Sink: state change from Started to Stopping").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("mervo_sdk: Destroy NqRTCVideoRenderCallbackSink Instance").size(), 1u);
}

TEST(VideoRenderCallbackSinkLifecycleTest, RefusedOperationsChangeNothing) {
  struct Row {
    const char* name;
    std::function<Status(NqRTCVideoRenderCallbackSink&)> op;
    int32_t code;
    const char* message;
  };
  // The codes are written as numbers, not through the sink's constants, so a change of those
  // values is noticed here.
  const std::vector<Row> rows = {
      {"Pause is not supported", [](auto& s) { return s.Pause(); }, -2,
       "NqRTCVideoRenderCallbackSink not support Pause"},
      {"Resume is not supported", [](auto& s) { return s.Resume(); }, -2,
       "NqRTCVideoRenderCallbackSink not support Resume"},
      {"Stop of a sink never started", [](auto& s) { return s.Stop(); }, -120002,
       "NqRTCVideoRenderCallbackSink::Stop error"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingCallback app;
    NqRTCVideoRenderCallbackSink sink("u", 0, &app, 1, 1);
    const Status status = r.op(sink);
    EXPECT_EQ(status.code(), r.code);
    EXPECT_EQ(status.message(), r.message);
    EXPECT_EQ(sink.getState(), MediaState::Created);
    std::vector<uint8_t> input = Pattern(static_cast<size_t>(I420Size(4, 4)), 1);
    Feed(sink, input);
    // The refused Stop is the telling row: it returns an error and must leave the sink delivering.
    EXPECT_EQ(app.count(), 1);
  }
}

// A clock that holds the thread reading it, once armed, until released: the
// sink reads it under its delivery lock, after the frame passed its early test.
class HoldingClock : public Clock {
 public:
  int64_t nowMs() const override {
    std::unique_lock<std::mutex> lock(mutex_);
    if (armed_) {
      // Disarmed at once, so only one reading is held and later ones return directly.
      armed_ = false;
      holding_ = true;
      changed_.notify_all();
      // The wait gives up mutex_, without which waitHolding and release could not get in.
      changed_.wait(lock, [this] { return !holding_; });
    }
    return 1000000;
  }
  void arm() {
    std::lock_guard<std::mutex> lock(mutex_);
    armed_ = true;
  }
  void waitHolding() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is tested before sleeping, so it does not matter whether the producer gets
    // here first.
    changed_.wait(lock, [this] { return holding_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }

 private:
  mutable std::mutex mutex_;
  // Mutable, like the other members, because nowMs is const in Clock yet has to wait and change
  // the flags.
  mutable std::condition_variable changed_;
  mutable bool armed_ = false;
  mutable bool holding_ = false;
};

// A frame converted before Stop, still on its way to the application when
// Stop returns, is dropped.
TEST(VideoRenderCallbackSinkLifecycleTest, FrameUnderWayWhenStopIsCalledIsNotDelivered) {
  HoldingClock clock;
  RecordingCallback app;
  NqRTCVideoRenderCallbackSink sink("u", 0, &app, 3, 1, clock);
  ASSERT_TRUE(sink.Start().ok());
  std::vector<uint8_t> input = Pattern(static_cast<size_t>(I420Size(4, 4)), 1);
  VideoFrame frame = FrameOf(1, input, 4, 4);
  // Armed just before the producer starts, so the reading that is held belongs to this frame's
  // delivery.
  clock.arm();
  std::thread producer([&] { sink.OnFrame(&frame); });
  clock.waitHolding();
  // The producer is parked while holding callbackMutex_. Stop returns all the same because it
  // takes only the state lock; if it also waited for deliveries, the test would hang here.
  EXPECT_TRUE(sink.Stop().ok());
  // The producer goes on past its clock reading, finds running_ at 0 and returns before the
  // callback.
  clock.release();
  producer.join();
  EXPECT_EQ(app.count(), 0);
}

// The application's callback runs under the sink's non-recursive lock; a call
// back into the same sink from inside it is refused instead of deadlocking.
TEST(VideoRenderCallbackSinkReentryTest, CallsIntoTheSinkFromInsideItsCallbackAreRefused) {
  struct Row {
    const char* name;
    const char* operation;
    std::function<void(NqRTCVideoRenderCallbackSink&, VideoFrame&)> inside;
  };
  // operation is the name the error line must contain, which tells the two refusals apart.
  const std::vector<Row> rows = {
      {"clearing the callback", "setRenderCallback", [](auto& s, auto&) { s.setRenderCallback(nullptr); }},
      {"pushing another frame", "onFrame", [](auto& s, auto& f) { s.OnFrame(&f); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    RecordingCallback app;
    NqRTCVideoRenderCallbackSink sink("u", 0, &app, 3, 1);
    std::vector<uint8_t> input = Pattern(static_cast<size_t>(I420Size(4, 4)), 1);
    VideoFrame frame = FrameOf(1, input, 4, 4);
    // The hook runs on the thread that called OnFrame and within this loop pass, so capturing the
    // row, sink and frame by reference is fine.
    app.setInside([&] { r.inside(sink, frame); });
    MediaLogCapture capture(kLogInfo);
    sink.OnFrame(&frame);
    // One delivery only: the frame pushed from inside was refused and not queued for later.
    EXPECT_EQ(app.count(), 1);
    const auto lines = MediaLogCapture::matching("called from inside onRenderVideoFrame, refused");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, kLogError);
    EXPECT_NE(lines[0].message.find(r.operation), std::string::npos);
    // Outside the callback the same calls work.
    app.setInside(nullptr);
    sink.OnFrame(&frame);
    // Also shows that the refused clearing left the callback installed, or this frame would not
    // have arrived.
    EXPECT_EQ(app.count(), 2);
  }
}

// Once setRenderCallback has returned, the old callback is never called
// again, however the producer's thread interleaves.
TEST(VideoRenderCallbackSinkReentryTest, ReplacedCallbackIsNotCalledAfterTheSetterReturns) {
  // Both callbacks are declared before the sink and so outlive it.
  RecordingCallback first;
  RecordingCallback second;
  NqRTCVideoRenderCallbackSink sink("u", 0, &first, 3, 1);
  std::atomic<bool> stop{false};
  std::thread producer([&] {
    std::vector<uint8_t> input = Pattern(static_cast<size_t>(I420Size(16, 8)), 1);
    VideoFrame frame = FrameOf(1, input, 16, 8);
    while (!stop.load()) sink.OnFrame(&frame);
  });
  while (first.count() < 20) std::this_thread::yield();
  // Called only after 20 deliveries, so the producer is in full flow and the setter has to compete
  // with it for callbackMutex_.
  sink.setRenderCallback(&second);
  // Final already: a delivery in progress ended before the setter got the lock, and later ones go
  // to second.
  const int firstAtSwap = first.count();
  while (second.count() < 20) std::this_thread::yield();
  stop.store(true);
  producer.join();
  EXPECT_EQ(first.count(), firstAtSwap);
  // The buffer a delivery reads was converted for that very delivery.
  const std::vector<Delivered> got = second.frames();
  // The producer sends the same picture each time, so a buffer overwritten during a delivery would
  // show as a difference. At least 20 frames were recorded, so got[0] exists.
  for (const Delivered& d : got) EXPECT_EQ(d.bytes, got[0].bytes);
}

}  // namespace
}  // namespace mervo
