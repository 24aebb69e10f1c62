/*
 * Drives the video consumer frame by frame and checks what its callbacks receive: picture bytes,
 * sizes, rates, pointers and log lines. Most tests build a frame over a local byte vector, pass it
 * to OnVideoFrame on the test's own thread and read the result from a Sink, so no waiting is
 * needed. The chaining test pushes through a small in-memory source instead, and three tests add
 * threads to check callback removal and a shared filter. Expected pictures are computed here by
 * plain loops, apart from the format conversions at the end, which are measured against the ffmpeg
 * program. Time comes from a hand-moved clock, which makes the rate line repeatable.
 */
#include "mervo/modules/media_consumer/mervo_video_consumer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mervo/common/foundation/base/clock.h"
#include "mervo/modules/filter/video_ffmpeg_filter.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "tests/support/ffmpeg_reference.h"
#include "tests/support/program.h"

namespace mervo {
namespace {

// Default for both the wanted and the delivered rate in FrameOf. Equal rates switch the thinning
// off in effect, so tests that are not about rates see each valid frame they send.
constexpr int32_t kFps = 30;

// A source that keeps its push callbacks and delivers on the caller's thread.
class TestVideoSource : public VideoSource {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  // The last registration under an id wins, for the callback as well as for the flag. The flag is
  // stored for the chaining test to read back and changes nothing in Deliver.
  void SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool flag) override {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    push_cbs_[id] = std::move(callback);
    flags_[id] = flag;
  }
  void RemovePushMediaDataCb(const std::string& id) override {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    // The entry in flags_ stays behind on purpose of no test; ask Has() whether an id is still
    // registered.
    push_cbs_.erase(id);
  }
  // Calls the registered callbacks in order of their id on the caller's thread, and returns when
  // the last one has returned. A test can therefore check its sinks right after this call.
  void Deliver(const VideoFrame& frame) {
    std::map<std::string, VideoFrameCallback> callbacks;
    {
      // The lock covers the copy and is released before the calls, so a callback may take its time
      // or change the registrations. The price is that a callback removed during a delivery is
      // still called from the copy.
      std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
      callbacks = push_cbs_;
    }
    for (auto& entry : callbacks) entry.second(&frame);
  }
  bool Has(const std::string& id) {
    std::lock_guard<std::recursive_mutex> lock(push_cb_mutex_);
    return push_cbs_.count(id) != 0;
  }
  std::map<std::string, bool> flags_;
};

// Bytes of a packed I420 picture whose pixels are a function of position.
std::vector<uint8_t> I420Pattern(int32_t w, int32_t h) {
  // Rounded up, as an odd column or row still needs a chroma sample. For 9 x 7 the chroma planes
  // are 5 x 4, which gives 63 + 2 * 20 = 103 bytes in all.
  const int32_t cw = (w + 1) / 2;
  const int32_t ch = (h + 1) / 2;
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  for (int32_t y = 0; y < h; ++y) {
    // Column and row steps differ, so a shifted, transposed or wrongly strided copy changes the
    // bytes. Values wrap modulo 256 in larger pictures.
    for (int32_t x = 0; x < w; ++x) bytes[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * 3 + y * 5);
  }
  uint8_t* u = bytes.data() + static_cast<size_t>(w) * h;
  uint8_t* v = u + static_cast<size_t>(cw) * ch;
  for (int32_t y = 0; y < ch; ++y) {
    for (int32_t x = 0; x < cw; ++x) {
      // U rises and V falls with the position, starting from 64 and 192. For the small pictures
      // used here the planes stay distinct, so swapped chroma shows up in a byte comparison.
      u[y * cw + x] = static_cast<uint8_t>(64 + x + 2 * y);
      v[y * cw + x] = static_cast<uint8_t>(192 - x - y);
    }
  }
  return bytes;
}

// The frame points into `bytes` and owns nothing: the vector must outlive the frame and must not
// be resized while it is in use. length_ is the whole vector, so a test that needs a wrong length
// changes it afterwards. Fields not set here keep the defaults of VideoFrame.
VideoFrame FrameOf(std::vector<uint8_t>& bytes, int32_t format, int32_t w, int32_t h, int32_t wanted = kFps,
                   int32_t rate = kFps) {
  VideoFrame frame;
  frame.format_ = format;
  frame.data_ = bytes.data();
  frame.length_ = static_cast<int32_t>(bytes.size());
  frame.width_ = w;
  frame.height_ = h;
  frame.frame_rate_ = rate;
  frame.user_frame_rate_ = wanted;
  return frame;
}

// `data` is kept for comparing addresses and should not be read later, since the memory belongs to
// the input or to the consumer. The contents to compare are in `bytes`, copied while the callback
// ran. Sink fills this struct by position, so a new or moved field has to be matched there.
struct Seen {
  const uint8_t* data;
  int32_t format, buffer_type, length, width, height, frame_rate, user_frame_rate, rotation, extra;
  int64_t opaque;
  std::vector<uint8_t> bytes;
};

// Collects what one callback receives.
class Sink {
 public:
  // The returned function holds a bare pointer to this sink, so the sink must be alive whenever a
  // frame may still be delivered.
  VideoFrameCallback Callback() {
    return [this](const VideoFrame* f) {
      Seen seen{f->data_,  f->format_,     f->buffer_type_,     f->length_,   f->width_, f->height_,
                f->frame_rate_, f->user_frame_rate_, f->rotation_, f->extra_, f->opaque_, {}};
      // Copied during the call, because the consumer may reuse its buffers for the next frame. A
      // frame without data or with a length of zero or less is still recorded, with empty bytes.
      if (f->data_ != nullptr && f->length_ > 0) seen.bytes.assign(f->data_, f->data_ + f->length_);
      // Taken after the copy, so the lock covers just the append.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(std::move(seen));
    };
  }
  // Returns a copy of the whole list, so the result stays valid while further frames arrive. An
  // expression such as seen()[0].data is fine to compare, but a reference into the temporary must
  // not be kept.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  size_t count() { return seen().size(); }

 private:
  std::mutex mutex_;
  std::vector<Seen> seen_;
};

// Adds a constant to every luma byte, in place in the output picture.
class BrightenFilter : public VideoFilter {
 public:
  explicit BrightenFilter(uint8_t step = 10) : step_(step) {}
  int32_t Process(std::vector<VideoFrame*>* inputs, VideoFrame* output) override {
    ++calls;
    const VideoFrame* in = inputs->front();
    // The consumer hands its own picture as the output.
    if (output->data_ != in->data_) return -5;
    // Chroma lies behind these bytes and is left alone, which lets tests check that part of the
    // picture against the input.
    const size_t luma = static_cast<size_t>(output->width_) * output->height_;
    // The addition wraps at 256 instead of saturating; expected values in the tests are therefore
    // cast to uint8_t in the same way.
    for (size_t i = 0; i < luma; ++i) output->data_[i] = static_cast<uint8_t>(output->data_[i] + step_);
    return 0;
  }
  std::atomic<int> calls{0};

 private:
  uint8_t step_;
};

// Scribbles over the output, then reports failure.
class FailingFilter : public VideoFilter {
 public:
  // Damages the description of the picture, not its bytes: size and data pointer are both gone
  // when it fails. A consumer that carried on with this output would hand the next filter a null
  // pointer and a size of 2 x 2.
  int32_t Process(std::vector<VideoFrame*>*, VideoFrame* output) override {
    ++calls;
    output->width_ = 2;
    output->height_ = 2;
    output->data_ = nullptr;
    return -1;
  }
  int calls = 0;
};

// Holds what a consumer refers to but does not own: the source, which it knows through a weak
// pointer, and the clock, which it keeps by reference. Consumers are locals of the test bodies, so
// they are gone before these members are destroyed.
class MERVOVideoConsumerTest : public ::testing::Test {
 protected:
  // Creates through make_shared because ConnectSource and ConnectUpstream need a shared owner. The
  // new consumer is not connected; tests call OnVideoFrame directly or connect it themselves.
  std::shared_ptr<MERVOVideoConsumer> Make() {
    return std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(source_), false, clock_);
  }
  ManualClock clock_{1};
  std::shared_ptr<TestVideoSource> source_ = std::make_shared<TestVideoSource>();
};

// --- conversion -------------------------------------------------------------

TEST_F(MERVOVideoConsumerTest, Nv12Of640x480ArrivesAsPackedI420) {
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  // A flat picture, since this test is about the frame's description. The exact position of
  // samples is checked by the tests that use the pattern.
  std::vector<uint8_t> nv12(640 * 480 * 3 / 2, 0x80);
  VideoFrame frame = FrameOf(nv12, kVideoFormatNV12, 640, 480);
  // Rotation, opaque and extra values are arbitrary but all different, so a field that is lost or
  // mixed up with another is noticed. The conversion must carry them over unchanged.
  frame.rotation_ = 3;
  frame.opaque_ = 77;
  frame.extra_ = 5;
  frame.user_frame_rate_ = 25;
  frame.frame_rate_ = 25;
  consumer->OnVideoFrame(&frame);
  ASSERT_EQ(sink.count(), 1u);
  const Seen seen = sink.seen()[0];
  EXPECT_EQ(seen.format, kVideoFormatI420);
  EXPECT_EQ(seen.buffer_type, kBufferTypeBytes);
  // 640 * 480 = 307200 luma bytes plus two chroma planes of 76800 each.
  EXPECT_EQ(seen.length, 460800);
  EXPECT_EQ(seen.width, 640);
  EXPECT_EQ(seen.height, 480);
  EXPECT_EQ(seen.rotation, 3);
  EXPECT_EQ(seen.opaque, 77);
  EXPECT_EQ(seen.extra, 5);
  EXPECT_EQ(seen.frame_rate, 25);
  EXPECT_EQ(seen.user_frame_rate, 25);
  // The output needs memory of its own, as NV12 cannot be passed on as I420 in place.
  EXPECT_NE(seen.data, nv12.data());
}

// Odd pictures are read in the standard layout, chroma (W+1)/2 x (H+1)/2,
// and lose their last column and row.
TEST_F(MERVOVideoConsumerTest, OddI420IsCroppedToTheEvenSize) {
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  std::vector<uint8_t> odd = I420Pattern(9, 7);
  VideoFrame frame = FrameOf(odd, kVideoFormatI420, 9, 7);
  consumer->OnVideoFrame(&frame);
  ASSERT_EQ(sink.count(), 1u);
  const Seen seen = sink.seen()[0];
  EXPECT_EQ(seen.width, 8);
  EXPECT_EQ(seen.height, 6);
  EXPECT_EQ(seen.length, 8 * 6 * 3 / 2);
  std::vector<uint8_t> expected;
  // Rows are 9 bytes apart in the input but 8 are taken, and the seventh row is left out. The
  // result is packed, without a gap between rows.
  for (int y = 0; y < 6; ++y) expected.insert(expected.end(), odd.begin() + y * 9, odd.begin() + y * 9 + 8);
  // U starts behind 9 * 7 = 63 luma bytes and V another 5 * 4 = 20 bytes later, at 83. Taking a
  // rounded-down chroma size here would read V from the wrong place.
  const uint8_t* u = odd.data() + 63;
  const uint8_t* v = u + 5 * 4;
  // Four of the five samples in a row and three of the four rows remain, the chroma size of an 8 x
  // 6 picture.
  for (int y = 0; y < 3; ++y) expected.insert(expected.end(), u + y * 5, u + y * 5 + 4);
  for (int y = 0; y < 3; ++y) expected.insert(expected.end(), v + y * 5, v + y * 5 + 4);
  EXPECT_EQ(seen.bytes, expected);
}

// NV12 of an odd size in the standard layout: each chroma row holds
// (W+1)/2 pairs. Made here from the I420 pattern, so the crop must equal the
// pattern's own even part.
TEST_F(MERVOVideoConsumerTest, OddNv12ReadsTheStandardLayoutAndIsCropped) {
  auto consumer = Make();
  Sink i420Sink, nv12Sink;
  std::vector<uint8_t> i420 = I420Pattern(9, 7);
  std::vector<uint8_t> nv12(i420.begin(), i420.begin() + 63);
  // Twenty pairs, U first and then V, taken from the planes at 63 and 83. A row holds five pairs,
  // ten bytes, although the picture is nine pixels wide.
  for (int i = 0; i < 5 * 4; ++i) {
    nv12.push_back(i420[63 + i]);
    nv12.push_back(i420[63 + 20 + i]);
  }
  consumer->AddCallback(i420Sink.Callback(), "a");
  VideoFrame frame = FrameOf(i420, kVideoFormatI420, 9, 7);
  consumer->OnVideoFrame(&frame);
  // Removed before the second frame, so each sink ends up with exactly one picture and the two can
  // be compared directly.
  consumer->RemoveCallback("a");
  consumer->AddCallback(nv12Sink.Callback(), "b");
  frame = FrameOf(nv12, kVideoFormatNV12, 9, 7);
  consumer->OnVideoFrame(&frame);
  ASSERT_EQ(i420Sink.count(), 1u);
  ASSERT_EQ(nv12Sink.count(), 1u);
  EXPECT_EQ(nv12Sink.seen()[0].width, 8);
  EXPECT_EQ(nv12Sink.seen()[0].height, 6);
  EXPECT_EQ(nv12Sink.seen()[0].bytes, i420Sink.seen()[0].bytes);
}

// One frame that must be dropped. The stated length is `length` minus `shortBy`; the other fields
// go into the frame as they are.
struct DropCase {
  const char* name;
  int32_t format;
  int32_t width;
  int32_t height;
  int64_t length;  // -1: the picture's own size
  int64_t shortBy;
};

class VideoConsumerDropTest : public MERVOVideoConsumerTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(VideoConsumerDropTest, FrameReachesNoCallback) {
  const DropCase& c = GetParam();
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  // For -1 the buffer gets four bytes per pixel, 64 * 48 * 4 = 12288, which is ample for the
  // formats tried. That leaves the format as the reason for the drop, not a lack of data.
  const size_t size = c.length >= 0 ? static_cast<size_t>(c.length) : static_cast<size_t>(c.width) * c.height * 4;
  // The memory is longer than the length the frame states, so a frame that is one byte short is
  // short on paper only. The consumer has to decide from length_, and a wrong decision shows as a
  // delivered frame, not as a crash.
  std::vector<uint8_t> bytes(size + 16, 0x40);
  VideoFrame frame = FrameOf(bytes, c.format, c.width, c.height);
  frame.length_ = static_cast<int32_t>(size - static_cast<size_t>(c.shortBy));
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(sink.count(), 0u);
  // The frame is counted on arrival, before its format and size are judged, so a dropped one still
  // raises received().
  EXPECT_EQ(consumer->received(), 1);
}

// The short cases miss the needed size by one byte, for example 102 instead of 103 for 9 x 7 in
// I420. The oversized ones need 4098 * 2160 * 3 / 2 = 13277520 bytes, more than kBufferSize, and
// are tried in both orientations. The zero and negative sizes come with a positive length, so that
// the length alone cannot explain the drop. Case names become test names and may hold letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Dropped, VideoConsumerDropTest,
    ::testing::Values(DropCase{"Format2HasNoConversion", 2, 64, 48, -1, 0},
                      DropCase{"Format5HasNoConversion", 5, 64, 48, -1, 0},
                      DropCase{"UnlistedFormat", 42, 64, 48, -1, 0},
                      DropCase{"UnsetFormat", kVideoFormatUnset, 64, 48, -1, 0},
                      DropCase{"I420ShortByOneByte", kVideoFormatI420, 64, 48, 64 * 48 * 3 / 2, 1},
                      DropCase{"OddI420ShortOfRoundedUpChroma", kVideoFormatI420, 9, 7, 63 + 2 * 20, 1},
                      DropCase{"Nv12ShortByOneByte", kVideoFormatNV12, 64, 48, 64 * 48 * 3 / 2, 1},
                      DropCase{"Yuy2ShortByOneByte", kVideoFormatYUY2, 64, 48, 64 * 48 * 2, 1},
                      DropCase{"Rgb24ShortByOneByte", kVideoFormatRGB24, 64, 48, 64 * 48 * 3, 1},
                      DropCase{"ArgbShortByOneByte", kVideoFormatARGB, 64, 48, 64 * 48 * 4, 1},
                      DropCase{"Nv12LargerThanTheBuffers", kVideoFormatNV12, 4098, 2160, 4098 * 2160 * 3 / 2, 0},
                      DropCase{"I420LargerThanTheBuffers", kVideoFormatI420, 2160, 4098, 2160 * 4098 * 3 / 2, 0},
                      DropCase{"ZeroWidth", kVideoFormatNV12, 0, 48, 64, 0},
                      DropCase{"NegativeHeight", kVideoFormatNV12, 64, -2, 64, 0},
                      DropCase{"OnePixelWideHasNoEvenPicture", kVideoFormatARGB, 1, 48, 4 * 48, 0}),
    [](const ::testing::TestParamInfo<DropCase>& info) { return std::string(info.param.name); });

// The first frame has a plausible length but no data, so checking the length alone would not be
// enough. The second call passes no frame at all and must return without touching it.
TEST_F(MERVOVideoConsumerTest, NullDataIsDropped) {
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  VideoFrame frame;
  frame.format_ = kVideoFormatNV12;
  frame.length_ = 640 * 360 * 3 / 2;
  consumer->OnVideoFrame(&frame);
  consumer->OnVideoFrame(nullptr);
  EXPECT_EQ(sink.count(), 0u);
}

// The largest picture a source accepts still passes.
TEST_F(MERVOVideoConsumerTest, LargestPictureFitsTheBuffers) {
  auto consumer = Make();
  Sink sink;
  // This callback checks the length during the delivery, while the sink added below counts the
  // frame.
  consumer->AddCallback([&](const VideoFrame* f) { EXPECT_EQ(f->length_, MERVOVideoConsumer::kBufferSize); }, "a");
  std::vector<uint8_t> nv12(static_cast<size_t>(MERVOVideoConsumer::kBufferSize), 0x10);
  VideoFrame frame = FrameOf(nv12, kVideoFormatNV12, 4096, 2160);
  // Mirroring is switched on so that the full size also passes through the mirror step, not just
  // through the conversion.
  consumer->SetMirror(true);
  consumer->AddCallback(sink.Callback(), "b");
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(sink.count(), 1u);
}

// --- I420 without copies, filters on a copy ----------------------------------

TEST_F(MERVOVideoConsumerTest, I420WithoutFiltersOrMirrorPassesTheInputsOwnPointer) {
  auto consumer = Make();
  Sink a, b;
  consumer->AddCallback(a.Callback(), "a");
  consumer->AddCallback(b.Callback(), "b");
  std::vector<uint8_t> picture = I420Pattern(64, 48);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 64, 48);
  consumer->OnVideoFrame(&frame);
  ASSERT_EQ(a.count(), 1u);
  ASSERT_EQ(b.count(), 1u);
  // Equal addresses show that nothing was copied, and both callbacks share the one picture. A
  // change that always copies would keep the bytes right and fail here.
  EXPECT_EQ(a.seen()[0].data, picture.data());
  EXPECT_EQ(b.seen()[0].data, picture.data());
  EXPECT_EQ(a.seen()[0].format, kVideoFormatI420);
  EXPECT_EQ(a.seen()[0].length, 64 * 48 * 3 / 2);
}

TEST_F(MERVOVideoConsumerTest, FilterWorksOnACopyAndNeverWritesTheInput) {
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  auto filter = std::make_shared<BrightenFilter>(10);
  consumer->AddFilter(filter);
  std::vector<uint8_t> picture = I420Pattern(64, 48);
  // A second copy taken before the delivery, because `picture` is the memory a faulty filter path
  // would overwrite.
  const std::vector<uint8_t> original = picture;
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 64, 48);
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(picture, original);
  ASSERT_EQ(sink.count(), 1u);
  const Seen seen = sink.seen()[0];
  // Because the input is I420, it could have been passed on directly; the filter is what forces
  // the copy.
  EXPECT_NE(seen.data, picture.data());
  EXPECT_EQ(filter->calls.load(), 1);
  for (size_t i = 0; i < 64 * 48; ++i) ASSERT_EQ(seen.bytes[i], static_cast<uint8_t>(original[i] + 10)) << i;
  // The filter touches luma only, so the chroma bytes must come through the copy unchanged.
  EXPECT_TRUE(std::equal(seen.bytes.begin() + 64 * 48, seen.bytes.end(), original.begin() + 64 * 48));
}

TEST_F(MERVOVideoConsumerTest, AddingAFilterTwiceKeepsOneAndRemovingItRestoresThePointer) {
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  auto filter = std::make_shared<BrightenFilter>(1);
  consumer->AddFilter(filter);
  consumer->AddFilter(filter);
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16);
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(filter->calls.load(), 1);
  ASSERT_EQ(sink.count(), 1u);
  // Raised by 1 and not by 2, which confirms in the picture what the call counter says.
  EXPECT_EQ(sink.seen()[0].bytes[0], static_cast<uint8_t>(picture[0] + 1));

  consumer->RemoveFilter(filter);
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(filter->calls.load(), 1);
  ASSERT_EQ(sink.count(), 2u);
  // With the chain empty again no copy is needed, so the input's own address is back.
  EXPECT_EQ(sink.seen()[1].data, picture.data());
}

// A failing filter's effect is undone and the next filter starts from the
// picture before it; a disabled one is skipped.
TEST_F(MERVOVideoConsumerTest, FailingAndDisabledFiltersAreSkipped) {
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  auto failing = std::make_shared<FailingFilter>();
  auto disabled = std::make_shared<BrightenFilter>(100);
  // Disabled before it is added; the consumer has to look at the state when a frame arrives. Its
  // large step of 100 would be obvious in the result.
  disabled->SetEnable(false);
  auto good = std::make_shared<BrightenFilter>(3);
  // The failing filter goes first, so the last one can work only if size, data pointer and bytes
  // were put back after the failure.
  consumer->AddFilter(failing);
  consumer->AddFilter(disabled);
  consumer->AddFilter(good);
  std::vector<uint8_t> picture = I420Pattern(16, 8);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 8);
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(failing->calls, 1);
  EXPECT_EQ(disabled->calls.load(), 0);
  EXPECT_EQ(good->calls.load(), 1);
  ASSERT_EQ(sink.count(), 1u);
  const Seen seen = sink.seen()[0];
  EXPECT_EQ(seen.width, 16);
  EXPECT_EQ(seen.height, 8);
  // The pattern has 5 * 3 = 15 at this position, so 18 is expected. Had the disabled filter run as
  // well, it would be 118.
  EXPECT_EQ(seen.bytes[5], static_cast<uint8_t>(picture[5] + 3));
}

// Mirrored planes computed here pixel by pixel.
std::vector<uint8_t> MirroredI420(const std::vector<uint8_t>& in, int32_t w, int32_t h) {
  std::vector<uint8_t> out(in.size());
  // Flips one plane that starts at byte `at` and is `pw` x `ph` large. It reads from `in` and
  // writes to `out`, so no pixel is overwritten before it has been used.
  auto flip = [&](size_t at, int32_t pw, int32_t ph) {
    for (int32_t y = 0; y < ph; ++y) {
      for (int32_t x = 0; x < pw; ++x) out[at + y * pw + x] = in[at + y * pw + (pw - 1 - x)];
    }
  };
  flip(0, w, h);
  flip(static_cast<size_t>(w) * h, w / 2, h / 2);
  // V starts behind the luma plane and a quarter of its size: for 32 x 16 that is 512 + 128 = 640.
  // The halves and quarters are exact for even sizes, so odd ones must not be passed in.
  flip(static_cast<size_t>(w) * h * 5 / 4, w / 2, h / 2);
  return out;
}

TEST_F(MERVOVideoConsumerTest, MirrorFlipsEveryPlaneLeftToRight) {
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  consumer->SetMirror(true);
  std::vector<uint8_t> picture = I420Pattern(32, 16);
  const std::vector<uint8_t> original = picture;
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 32, 16);
  consumer->OnVideoFrame(&frame);
  ASSERT_EQ(sink.count(), 1u);
  EXPECT_EQ(sink.seen()[0].bytes, MirroredI420(original, 32, 16));
  // An I420 input is borrowed memory, so the mirrored picture has to be written somewhere else.
  EXPECT_EQ(picture, original);
}

// --- thinning, mute and the pass-through kinds --------------------------------

struct ThinCase {
  const char* name;
  // `wanted` goes into user_frame_rate_ and `rate` into frame_rate_, both in frames per second.
  int32_t wanted;
  int32_t rate;
  int frames;
  std::vector<int> kept;  // 1-based positions
};

class VideoConsumerThinTest : public MERVOVideoConsumerTest, public ::testing::WithParamInterface<ThinCase> {};

std::vector<int> AllUpTo(int n) {
  std::vector<int> all;
  for (int i = 1; i <= n; ++i) all.push_back(i);
  return all;
}

TEST_P(VideoConsumerThinTest, KeepsTheFramesOfTheWantedRate) {
  const ThinCase& c = GetParam();
  auto consumer = Make();
  std::vector<int> kept;
  int position = 0;
  // The callback records the loop variable itself, captured by reference. That works because the
  // delivery happens inside OnVideoFrame, while `position` still names the current frame.
  consumer->SetCallback([&](const VideoFrame*) { kept.push_back(position); });
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  for (position = 1; position <= c.frames; ++position) {
    VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16, c.wanted, c.rate);
    consumer->OnVideoFrame(&frame);
  }
  EXPECT_EQ(kept, c.kept);
  // Frames dropped by the thinning are counted too, so received() equals the number sent and not
  // the number kept.
  EXPECT_EQ(consumer->received(), c.frames);
}

// The first frame of a run is kept, and after it each frame whose position is a multiple of rate /
// wanted. For 15 of 30 that is 1, then 2, 4, 6 and so on; for 10 of 30 it is 1, then 3, 6, 9. A
// wanted rate equal to or above the delivered one drops nothing.
INSTANTIATE_TEST_SUITE_P(
    Rates, VideoConsumerThinTest,
    ::testing::Values(ThinCase{"FifteenOfThirtyKeepsHalf", 15, 30, 12, {1, 2, 4, 6, 8, 10, 12}},
                      ThinCase{"ThirtyOfThirtyKeepsAll", 30, 30, 12, AllUpTo(12)},
                      ThinCase{"ThirtyOfFifteenKeepsAll", 30, 15, 12, AllUpTo(12)},
                      ThinCase{"TenOfThirtyKeepsAThird", 10, 30, 9, {1, 3, 6, 9}}),
    [](const ::testing::TestParamInfo<ThinCase>& info) { return std::string(info.param.name); });

TEST_F(MERVOVideoConsumerTest, FifteenOfThirtyKeepsHalfOverALongRun) {
  auto consumer = Make();
  int kept = 0;
  consumer->SetCallback([&](const VideoFrame*) { ++kept; });
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16, 15, 30);
  for (int i = 0; i < 3000; ++i) consumer->OnVideoFrame(&frame);
  // The 1500 even positions up to 3000 plus the first frame. Over a long run the extra frame stays
  // a single one, so the counting does not drift.
  EXPECT_EQ(kept, 1501);
}

// A change of the wanted rate starts the run anew.
TEST_F(MERVOVideoConsumerTest, RateChangeRestartsTheThinning) {
  auto consumer = Make();
  std::vector<int> kept;
  int position = 0;
  consumer->SetCallback([&](const VideoFrame*) { kept.push_back(position); });
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  for (position = 1; position <= 8; ++position) {
    // The change falls on frame 4. Without a restart, position 4 would not be a multiple of 3 and
    // would be dropped.
    VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16, position <= 3 ? 15 : 10, 30);
    consumer->OnVideoFrame(&frame);
  }
  // 15/30: 1, 2; then 10/30 counted from frame 4 as its first: 4, 6.
  EXPECT_EQ(kept, (std::vector<int>{1, 2, 4, 6}));
}

TEST_F(MERVOVideoConsumerTest, MuteCountsButPassesNothing) {
  auto consumer = Make();
  Sink sink;
  consumer->SetCallback(sink.Callback());
  consumer->SetMute(true);
  EXPECT_TRUE(consumer->IsMute());
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16);
  for (int i = 0; i < 4; ++i) consumer->OnVideoFrame(&frame);
  EXPECT_EQ(sink.count(), 0u);
  // Muting holds back the delivery, not the counting.
  EXPECT_EQ(consumer->received(), 4);
  consumer->SetMute(false);
  consumer->OnVideoFrame(&frame);
  // The first frame after unmuting goes through at once; equal rates make sure the thinning has no
  // part in it.
  EXPECT_EQ(sink.count(), 1u);
}

// With nobody to deliver to, the consumer leaves the frame alone before it reaches the counter.
TEST_F(MERVOVideoConsumerTest, FrameWithoutCallbacksIsNotCounted) {
  auto consumer = Make();
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16);
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(consumer->received(), 0);
}

// `counted` separates the two groups: true for formats that take part in counting, thinning and
// mute, false for those that bypass all three.
struct PassCase {
  const char* name;
  int32_t format;
  bool counted;
};

class VideoConsumerPassTest : public MERVOVideoConsumerTest, public ::testing::WithParamInterface<PassCase> {};

// Engine kinds skip counting, thinning and mute; 3 and 10 are thinned like
// any other frame but never converted.
TEST_P(VideoConsumerPassTest, PassesTheFrameItself) {
  const PassCase& c = GetParam();
  auto consumer = Make();
  std::vector<const VideoFrame*> seen;
  // Keeps the addresses of the frames, to show that the very object passed in comes out and not a
  // copy with equal fields.
  consumer->SetCallback([&](const VideoFrame* f) { seen.push_back(f); });
  // Filter and mirror are installed although they must have no effect on these formats. If either
  // ran on the frame's memory, the comparison with `original` below would fail.
  consumer->AddFilter(std::make_shared<BrightenFilter>(1));
  consumer->SetMirror(true);
  std::vector<uint8_t> bytes(64, 0x33);
  const std::vector<uint8_t> original = bytes;
  VideoFrame frame = FrameOf(bytes, c.format, 4, 4, 15, 30);
  for (int i = 0; i < 4; ++i) consumer->OnVideoFrame(&frame);
  consumer->SetMute(true);
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(bytes, original);
  for (const VideoFrame* f : seen) EXPECT_EQ(f, &frame);
  if (c.counted) {
    EXPECT_EQ(seen.size(), 3u);  // 1st, 2nd and 4th of 15/30; the muted one dropped
    // Four frames are sent before muting and one after it, and all five count as received.
    EXPECT_EQ(consumer->received(), 5);
  } else {
    EXPECT_EQ(seen.size(), 5u);
    EXPECT_EQ(consumer->received(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, VideoConsumerPassTest,
                         ::testing::Values(PassCase{"Engine99EvenWhileMuted", 99, false},
                                           PassCase{"Engine100", 100, false}, PassCase{"Engine101", 101, false},
                                           PassCase{"Engine102", 102, false}, PassCase{"Packed3", 3, true},
                                           PassCase{"Packed10", 10, true}),
                         [](const ::testing::TestParamInfo<PassCase>& info) { return std::string(info.param.name); });

// --- callbacks ----------------------------------------------------------------

TEST_F(MERVOVideoConsumerTest, SelfRemovingCallbackIsNotCalledAgain) {
  auto consumer = Make();
  int selfCalls = 0, setCalls = 0, otherCalls = 0;
  // The lambdas capture the local shared pointer by reference. A copy of it, stored inside the
  // consumer, would keep the consumer alive through its own callback.
  consumer->AddCallback(
      [&](const VideoFrame*) {
        ++selfCalls;
        consumer->RemoveCallback("self");
      },
      "self");
  consumer->SetCallback([&](const VideoFrame*) {
    ++setCalls;
    // Clears the unnamed callback from within itself, the same situation as above through the
    // other interface. Neither call may wait for the running delivery, since it is part of that
    // delivery.
    consumer->SetCallback(nullptr);
  });
  consumer->AddCallback([&](const VideoFrame*) { ++otherCalls; }, "zz_other");
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16);
  for (int i = 0; i < 3; ++i) consumer->OnVideoFrame(&frame);
  EXPECT_EQ(selfCalls, 1);
  EXPECT_EQ(setCalls, 1);
  // The callback that stays must see all three frames, so a removal in the middle of a delivery
  // must not disturb the others.
  EXPECT_EQ(otherCalls, 3);
}

TEST_F(MERVOVideoConsumerTest, AddCallbackReplacesTheNameAndAnEmptyOneRemovesIt) {
  auto consumer = Make();
  int first = 0, second = 0;
  consumer->AddCallback([&](const VideoFrame*) { ++first; }, "n");
  consumer->AddCallback([&](const VideoFrame*) { ++second; }, "n");
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16);
  consumer->OnVideoFrame(&frame);
  consumer->AddCallback(nullptr, "n");
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  // After the empty callback removed the name there is none left, so the second frame is not
  // counted.
  EXPECT_EQ(consumer->received(), 1);
}

// A delivery is held inside a callback while another thread clears a later
// callback; the clearing call must not return before the delivery is over,
// so the cleared callback never runs after it returned.
struct ClearCase {
  const char* name;
  bool viaSetCallback;
};

class VideoConsumerClearTest : public MERVOVideoConsumerTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(VideoConsumerClearTest, ClearedCallbackIsNeverCalledAfterTheCallReturns) {
  const bool viaSet = GetParam().viaSetCallback;
  // SetCallback uses a fixed name, so the callback to be cleared has to be registered under that
  // name for SetCallback(nullptr) to hit it.
  const std::string target = viaSet ? VideoConsumer::kPushDataCallbackName : "target";
  auto consumer = Make();
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, release = false;
  std::atomic<bool> clearReturned{false};
  std::atomic<int> calledAfterReturn{0}, targetCalls{0};
  consumer->AddCallback(
      [&](const VideoFrame*) {
        std::unique_lock<std::mutex> lock(m);
        entered = true;
        cv.notify_all();
        // Waiting releases `m`, which lets the test thread see `entered` and later set `release`.
        // Since `release` is never set back, the callback returns at once on the second frame.
        cv.wait(lock, [&] { return release; });
      },
      "a_hold");
  consumer->AddCallback(
      [&](const VideoFrame*) {
        ++targetCalls;
        // `clearReturned` is set right after the clearing call returns, so a call that sees it
        // true has broken the promise of the removal.
        if (clearReturned.load()) ++calledAfterReturn;
      },
      target);

  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16);
  std::thread delivery([&] { consumer->OnVideoFrame(&frame); });
  {
    std::unique_lock<std::mutex> lock(m);
    // Makes sure the delivery is already inside the hold callback, so the clearing call starts in
    // the middle of a delivery and not before it.
    cv.wait(lock, [&] { return entered; });
  }
  std::thread clearer([&] {
    if (viaSet) {
      consumer->SetCallback(nullptr);
    } else {
      consumer->RemoveCallback(target);
    }
    clearReturned.store(true);
  });
  // Grace for a clearing call that would return at once; not a timing check.
  for (int i = 0; i < 200 && !clearReturned.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The loop above gives the call up to about 200 ms to return too early. It must still be
  // waiting, because the delivery cannot end before `release` is set.
  EXPECT_FALSE(clearReturned.load());
  {
    std::lock_guard<std::mutex> lock(m);
    // Set under the mutex, so the change cannot slip between the holder's check of the condition
    // and its going to sleep.
    release = true;
  }
  cv.notify_all();
  delivery.join();
  clearer.join();
  // More frames: the hold callback no longer blocks.
  {
    std::lock_guard<std::mutex> lock(m);
    entered = false;
  }
  consumer->OnVideoFrame(&frame);
  EXPECT_EQ(calledAfterReturn.load(), 0);
  // The one call belongs to the delivery that was already running when the clearing began. The
  // second frame must not add another.
  EXPECT_EQ(targetCalls.load(), 1);
}

INSTANTIATE_TEST_SUITE_P(Clearing, VideoConsumerClearTest,
                         ::testing::Values(ClearCase{"RemoveCallback", false}, ClearCase{"SetCallbackEmpty", true}),
                         [](const ::testing::TestParamInfo<ClearCase>& info) { return std::string(info.param.name); });

// Frames flow on one thread while others add and remove callbacks; every
// removal holds once it returned.
TEST_F(MERVOVideoConsumerTest, CallbacksRemovedFromOtherThreadsWhileFramesFlow) {
  auto consumer = Make();
  // Mirror, filter and an NV12 input together put each stage of the processing to work while the
  // callbacks change.
  consumer->SetMirror(true);
  consumer->AddFilter(std::make_shared<BrightenFilter>(1));
  std::atomic<bool> stop{false};
  std::atomic<int> violations{0}, delivered{0};
  constexpr int kWorkers = 3;
  constexpr int kRounds = 300;
  // One flag per worker, true while its callback must not be called. They start as true because
  // nothing is registered yet.
  std::atomic<bool> removed[kWorkers];
  for (auto& r : removed) r.store(true);
  std::vector<uint8_t> nv12(64 * 48 * 3 / 2, 0x55);
  std::thread feeder([&] {
    VideoFrame frame = FrameOf(nv12, kVideoFormatNV12, 64, 48);
    // Registered before the first frame, so frames are processed even when no worker has a
    // callback in place. Its counter also tells the workers that the flow has begun.
    consumer->AddCallback([&](const VideoFrame*) { ++delivered; }, "always");
    while (!stop.load()) consumer->OnVideoFrame(&frame);
  });
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      const std::string name = "w" + std::to_string(w);
      // Frames must be flowing before the first removal, or a slow feeder start misses every round.
      while (delivered.load() == 0) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        // Lowered before the callback is added, as the feeder may call it before AddCallback has
        // even returned. The other order would report a violation that is none.
        removed[w].store(false);
        // `w` is captured by value, so the callback keeps using its own worker's flag.
        consumer->AddCallback(
            [&, w](const VideoFrame* f) {
              if (removed[w].load()) ++violations;
              if (f->format_ != kVideoFormatI420 || f->length_ != 64 * 48 * 3 / 2) ++violations;
            },
            name);
        // Even rounds remove by name and odd ones by adding an empty callback; both ways must give
        // the same guarantee.
        if (round % 2 == 0) {
          consumer->RemoveCallback(name);
        } else {
          consumer->AddCallback(nullptr, name);
        }
        // Raised once the removal has returned. From here to the next round, any call of this
        // callback counts as a violation.
        removed[w].store(true);
      }
    });
  }
  for (auto& t : workers) t.join();
  // The feeder is stopped after the workers are done, so frames can arrive during all of their
  // rounds.
  stop.store(true);
  feeder.join();
  EXPECT_EQ(violations.load(), 0);
  EXPECT_GT(delivered.load(), 0);
}

// One watermark filter in the chains of two consumers, each delivering on its
// own thread: every picture comes out as a consumer alone draws it.
TEST_F(MERVOVideoConsumerTest, OneWatermarkFilterInTwoConsumersOnTwoThreads) {
  if (!std::filesystem::exists(VideoFFmpegFilter::kDefaultFontFile)) GTEST_SKIP() << "the CJK font is not installed";
  constexpr int32_t kW = 320;
  constexpr int32_t kH = 180;
  constexpr int kPictures = 4;
  VideoFFmpegFilterParam param{true, "水印 abc", ""};
  // All bytes are 0x80, a flat grey, so any difference from it in the output comes from the
  // watermark.
  const std::vector<uint8_t> grey(static_cast<size_t>(kW) * kH * 3 / 2, 0x80);
  std::vector<uint8_t> reference;
  {
    auto alone = Make();
    auto own = std::make_shared<VideoFFmpegFilter>();
    // This filter belongs to the lone consumer and sees one thread; its picture is the measure for
    // the shared filter.
    own->SetParam(&param);
    alone->AddFilter(own);
    alone->SetCallback([&](const VideoFrame* f) { reference.assign(f->data_, f->data_ + f->length_); });
    std::vector<uint8_t> bytes = grey;
    VideoFrame frame = FrameOf(bytes, kVideoFormatI420, kW, kH);
    alone->OnVideoFrame(&frame);
  }
  ASSERT_EQ(reference.size(), grey.size());
  // Proves that the watermark was drawn at all. Without this check, a filter that does nothing
  // would pass the comparison below.
  ASSERT_NE(reference, grey);

  auto shared = std::make_shared<VideoFFmpegFilter>();
  shared->SetParam(&param);
  std::atomic<int> good{0};
  std::atomic<int> inputsWritten{0};
  // Each thread makes its own consumer, so the filter is the object whose concurrent use is
  // tested.
  auto run = [&] {
    auto consumer = Make();
    consumer->AddFilter(shared);
    consumer->SetCallback([&](const VideoFrame* f) {
      if (f->length_ == static_cast<int32_t>(reference.size()) &&
          std::memcmp(f->data_, reference.data(), reference.size()) == 0) {
        ++good;
      }
    });
    for (int i = 0; i < kPictures; ++i) {
      // A fresh grey input for each picture, compared with `grey` afterwards to notice a write
      // into the source's memory.
      std::vector<uint8_t> bytes = grey;
      VideoFrame frame = FrameOf(bytes, kVideoFormatI420, kW, kH);
      consumer->OnVideoFrame(&frame);
      if (bytes != grey) ++inputsWritten;
    }
  };
  std::thread a(run);
  std::thread b(run);
  a.join();
  b.join();
  // Four pictures from each of the two threads, eight in all, equal to the reference byte for
  // byte.
  EXPECT_EQ(good.load(), 2 * kPictures);
  EXPECT_EQ(inputsWritten.load(), 0);
}

// --- chaining and the source --------------------------------------------------

TEST_F(MERVOVideoConsumerTest, DownstreamReceivesTheUpstreamsConvertedFilteredMirroredFrames) {
  auto upstream = Make();
  upstream->AddFilter(std::make_shared<BrightenFilter>(7));
  upstream->SetMirror(true);
  upstream->ConnectSource();
  ASSERT_TRUE(source_->Has(upstream->id()));
  // The flag the consumer passes on when it registers; Make() created it with pass_through false.
  EXPECT_EQ(source_->flags_[upstream->id()], false);

  // Knows its upstream through a weak pointer, so it does not keep it alive; the test can let go
  // of the two one after the other.
  auto downstream = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoConsumer>(upstream), clock_);
  downstream->ConnectUpstream();
  Sink fromUp, fromDown;
  upstream->AddCallback(fromUp.Callback(), "watch");
  downstream->SetCallback(fromDown.Callback());

  // NV12 whose I420 is the pattern: the chroma planes interleaved.
  std::vector<uint8_t> i420 = I420Pattern(32, 16);
  std::vector<uint8_t> nv12(i420.begin(), i420.begin() + 32 * 16);
  // 16 * 8 = 128 chroma pairs, U first. Converting this picture must give back exactly the pattern
  // in `i420`.
  for (int i = 0; i < 16 * 8; ++i) {
    nv12.push_back(i420[32 * 16 + i]);
    nv12.push_back(i420[32 * 16 + 16 * 8 + i]);
  }
  std::vector<uint8_t> expected = i420;
  for (int i = 0; i < 32 * 16; ++i) expected[i] = static_cast<uint8_t>(expected[i] + 7);
  // Brightened first and mirrored second, as the consumer does it. Adding the same step to each
  // luma byte gives the same result in either order, so this test does not pin the order down.
  expected = MirroredI420(expected, 32, 16);

  VideoFrame frame = FrameOf(nv12, kVideoFormatNV12, 32, 16, 15, 30);
  source_->Deliver(frame);
  ASSERT_EQ(fromUp.count(), 1u);
  ASSERT_EQ(fromDown.count(), 1u);
  const Seen down = fromDown.seen()[0];
  EXPECT_EQ(down.bytes, expected);
  // I420 from upstream passes down without another copy.
  EXPECT_EQ(down.data, fromUp.seen()[0].data);
  EXPECT_EQ(down.user_frame_rate, 15);
  // The source delivers 30, but after thinning the upstream hands on 15 and says so in
  // frame_rate_. The downstream thus sees 15 wanted of 15 and does not thin a second time.
  EXPECT_EQ(down.frame_rate, 15);

  // Gone downstream, gone from the upstream's callbacks.
  const std::string downId = downstream->id();
  downstream.reset();
  source_->Deliver(frame);
  source_->Deliver(frame);
  // Of the three frames sent so far at 15 of 30, positions 1 and 2 are kept and position 3 is
  // dropped, hence 2 and not 3. The count also shows that the upstream goes on working without its
  // downstream.
  EXPECT_EQ(fromUp.count(), 2u);
  EXPECT_EQ(fromDown.count(), 1u);
  const std::string upId = upstream->id();
  upstream.reset();
  // Destroying the consumer must take its callback out of the source, or the source would go on
  // calling it.
  EXPECT_FALSE(source_->Has(upId));
  EXPECT_FALSE(source_->Has(downId));
}

// --- log lines ----------------------------------------------------------------

TEST_F(MERVOVideoConsumerTest, RateLineOncePerSecondOnTheInjectedClock) {
  testing::MediaLogCapture log(kLogDebug);
  auto consumer = Make();
  consumer->SetCallback([](const VideoFrame*) {});
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16, 24, 24);
  consumer->OnVideoFrame(&frame);  // starts the period
  for (int i = 0; i < 24; ++i) {
    // Integer division makes this 41 ms, so the 24 steps add up to 984 ms and stay below the
    // interval of 1000.
    clock_.advanceMs(999 / 24);
    consumer->OnVideoFrame(&frame);
  }
  const std::string prefix = "Video Consumer Object: ";
  EXPECT_TRUE(log.matching(prefix).empty());
  clock_.advanceMs(1000);
  consumer->OnVideoFrame(&frame);
  const auto lines = log.matching(prefix);
  ASSERT_EQ(lines.size(), 1u);
  char expected[160];
  std::snprintf(expected, sizeof(expected),
                "Video Consumer Object: %p, Video Consumer Get Frame Fps: %ld, frame->user_frame_rate_: %d",
                static_cast<void*>(consumer.get()), 26L, 24);
  EXPECT_EQ(lines[0].message, expected);
  EXPECT_EQ(lines[0].level, kLogDebug);
}

TEST_F(MERVOVideoConsumerTest, ConstructionAndDestructionLines) {
  testing::MediaLogCapture log(kLogInfo);
  auto upstream = Make();
  // A consumer made over a source writes no constructor line; the one made over an upstream
  // consumer does.
  EXPECT_TRUE(log.matching("MERVOVideoConsumer ctor").empty());
  auto downstream = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoConsumer>(upstream), clock_);
  char ctor[64], dtor[64];
  std::snprintf(ctor, sizeof(ctor), "MERVOVideoConsumer ctor: %p", static_cast<void*>(downstream.get()));
  // Both addresses are put into text now, because the upstream is destroyed before its line is
  // compared.
  std::snprintf(dtor, sizeof(dtor), "MERVOVideoConsumer dtor: %p", static_cast<void*>(upstream.get()));
  upstream->SetCallback([](const VideoFrame*) {});
  std::vector<uint8_t> picture = I420Pattern(16, 16);
  VideoFrame frame = FrameOf(picture, kVideoFormatI420, 16, 16);
  upstream->OnVideoFrame(&frame);
  upstream->OnVideoFrame(&frame);
  upstream.reset();
  ASSERT_EQ(log.matching("MERVOVideoConsumer ctor").size(), 1u);
  EXPECT_EQ(log.matching("MERVOVideoConsumer ctor")[0].message, ctor);
  // The downstream is still alive at this point, so exactly one destructor line has been written.
  ASSERT_EQ(log.matching("MERVOVideoConsumer dtor").size(), 1u);
  EXPECT_EQ(log.matching("MERVOVideoConsumer dtor")[0].message, dtor);
  ASSERT_EQ(log.matching("recive").size(), 1u);
  // Written when the consumer goes away, with the final count of its two frames. The spelling is
  // part of the logged text and has to match.
  EXPECT_EQ(log.matching("recive")[0].message, "MERVOVideoConsumer recive 2 frame");
  EXPECT_EQ(log.matching("recive")[0].level, kLogInfo);
}

TEST_F(MERVOVideoConsumerTest, ConnectWithoutASharedOwnerOrALiveSource) {
  // Lives on the stack, so there is no shared owner from which shared_from_this() could make a
  // pointer, and connecting throws.
  MERVOVideoConsumer plain(std::weak_ptr<VideoSource>(source_), false, clock_);
  EXPECT_THROW(plain.ConnectSource(), std::bad_weak_ptr);
  std::weak_ptr<VideoSource> gone;
  {
    auto dead = std::make_shared<TestVideoSource>();
    // The source dies at the end of this block and leaves `gone` expired.
    gone = dead;
  }
  auto consumer = std::make_shared<MERVOVideoConsumer>(gone, false, clock_);
  // With a source that is gone, or an upstream that was never there, connecting has to return
  // quietly. The test passes if neither call throws or crashes.
  consumer->ConnectSource();
  auto orphan = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoConsumer>(), clock_);
  orphan->ConnectUpstream();
}

// --- against ffmpeg's swscale -------------------------------------------------

struct SwscaleCase {
  const char* name;
  int32_t format;
  const char* ffmpegFormat;  // the same memory order in ffmpeg's names
};

class VideoConsumerSwscaleTest : public ::testing::TestWithParam<SwscaleCase> {};

constexpr int32_t kRefWidth = 320;
constexpr int32_t kRefHeight = 240;
// In decibels. With the usual peak of 255 this allows a mean squared error of about 6.5, room for
// differences in rounding and chroma averaging but not for swapped channels.
constexpr double kMinPsnr = 40.0;

// ffmpeg's testsrc2 written in the format, and ffmpeg's own yuv420p of those
// very bytes; the consumer's I420 of the same bytes must come close to it.
TEST_P(VideoConsumerSwscaleTest, ConversionMatchesFfmpeg) {
  const SwscaleCase& c = GetParam();
  if (!testsupport::programOnPath("ffmpeg")) GTEST_SKIP() << "ffmpeg is not installed";
  std::string dirTemplate = (std::filesystem::temp_directory_path() / "corandel-vc-XXXXXX").string();
  // mkdtemp replaces the X characters in the string itself, so the path is usable only after this
  // call.
  ASSERT_NE(::mkdtemp(dirTemplate.data()), nullptr);
  const std::filesystem::path dir(dirTemplate);
  const std::filesystem::path raw = dir / "in.raw";
  const std::filesystem::path ref = dir / "ref.yuv";
  const std::filesystem::path log = dir / "ffmpeg.log";
  const std::string size = std::to_string(kRefWidth) + "x" + std::to_string(kRefHeight);
  // Writes a single picture in the tested format. These bytes are the common input of both
  // conversions.
  ASSERT_EQ(testsupport::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                     "testsrc2=size=" + size + ":rate=1", "-frames:v", "1", "-pix_fmt",
                                     c.ffmpegFormat, "-f", "rawvideo", raw.string()},
                                    log),
            0)
      << testsupport::readFileBytes(log);
  // Raw video has no header, so pixel format and size must be given in front of -i. Converting the
  // written file, not the test source directly, means any loss from the first step affects both
  // sides alike.
  ASSERT_EQ(testsupport::runProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                     c.ffmpegFormat, "-s", size, "-i", raw.string(), "-pix_fmt", "yuv420p", "-f",
                                     "rawvideo", ref.string()},
                                    log),
            0)
      << testsupport::readFileBytes(log);
  const std::string input = testsupport::readFileBytes(raw);
  const std::string expected = testsupport::readFileBytes(ref);
  std::error_code ignored;
  // Both files are already in memory. The error_code form does not throw, so a failed clean-up
  // cannot fail the test.
  std::filesystem::remove_all(dir, ignored);
  ASSERT_EQ(expected.size(), static_cast<size_t>(kRefWidth) * kRefHeight * 3 / 2);

  // Has no source and is never connected, and uses the default clock, since neither matters for a
  // single converted frame.
  auto consumer = std::make_shared<MERVOVideoConsumer>(std::weak_ptr<VideoSource>(), false);
  std::vector<uint8_t> got;
  consumer->SetCallback([&](const VideoFrame* f) { got.assign(f->data_, f->data_ + f->length_); });
  std::vector<uint8_t> bytes(input.begin(), input.end());
  VideoFrame frame = FrameOf(bytes, c.format, kRefWidth, kRefHeight);
  consumer->OnVideoFrame(&frame);
  // Must stop the test on a mismatch, because the comparison below reads expected.size() bytes
  // from both buffers.
  ASSERT_EQ(got.size(), expected.size());
  const double psnr =
      testsupport::psnr(got.data(), reinterpret_cast<const uint8_t*>(expected.data()), expected.size());
  std::printf("[ psnr ] %s (%s): %.2f dB\n", c.name, c.ffmpegFormat, psnr);
  EXPECT_GE(psnr, kMinPsnr);
}

// The RGB names here run against the order in memory, while ffmpeg's names follow it:
// kVideoFormatRGB24 is stored as B, G, R and pairs with bgr24, and kVideoFormatARGB pairs with
// bgra. The format that is R, G, B in memory is kVideoFormatRAW.
INSTANTIATE_TEST_SUITE_P(Formats, VideoConsumerSwscaleTest,
                         ::testing::Values(SwscaleCase{"NV12", kVideoFormatNV12, "nv12"},
                                           SwscaleCase{"YUY2", kVideoFormatYUY2, "yuyv422"},
                                           SwscaleCase{"NV21", kVideoFormatNV21, "nv21"},
                                           SwscaleCase{"RGB24", kVideoFormatRGB24, "bgr24"},
                                           SwscaleCase{"BGRA", kVideoFormatBGRA, "argb"},
                                           SwscaleCase{"ARGB", kVideoFormatARGB, "bgra"},
                                           SwscaleCase{"ABGR", kVideoFormatABGR, "rgba"},
                                           SwscaleCase{"ABGR14", kVideoFormatABGR2, "rgba"},
                                           SwscaleCase{"RAW", kVideoFormatRAW, "rgb24"}),
                         [](const ::testing::TestParamInfo<SwscaleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace mervo
