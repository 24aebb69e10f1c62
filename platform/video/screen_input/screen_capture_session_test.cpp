/*
 * Runs a screen capture session against a virtual display and a hand-driven clock, so frame times,
 * sizes and pixels can be checked exactly. The timing tests advance the clock, which fires the
 * grab timer; frames reach a recorder on a serial queue, and each advance drains that queue before
 * the test looks at them. The pixel tests skip the timer and call grabFrame() directly. The
 * overlay tests compare both planes byte for byte with a reference built here from the display
 * image by libyuv. Backend and clock are installed by scoped members of the fixture, so they must
 * be in place before a session is built.
 */
#include "platform/video/screen_input/screen_capture_session.h"

#include "platform/dispatch/clock.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::video {
namespace {

namespace ps = platform::screen;
using namespace std::chrono_literals;

struct Frame {
  size_t width = 0, height = 0;
  OSType format = 0;
  std::vector<uint8_t> y;  // packed luma
  std::vector<uint8_t> uv;  // packed chroma
  // Needs no stride because the rows are stored without padding: in a 64-wide frame, (10, 10) is
  // byte 10 * 64 + 10 = 650. The caller keeps x and row inside the frame.
  uint8_t lumaAt(size_t x, size_t row) const { return y[row * width + x]; }
};

// Copies each frame's pixels out during the callback, so tests can read them after the buffer has
// gone back to the session. The mutex is there because the callback runs on the delegate queue
// while frames() is called from the test's thread.
class Recorder final : public CaptureVideoDataOutputSampleBufferDelegate {
 public:
  void captureOutputDidOutputSampleBufferFromConnection(CaptureOutput*, const SampleBuffer& sample,
                                                        CaptureConnection*) override {
    const PixelBufferRef& b = sample.imageBuffer();
    Frame f{b->width(), b->height(), b->pixelFormatType(), {}, {}};
    // The base addresses may be read only between this lock and the unlock below.
    b->lockBaseAddress(kPixelBufferLock_ReadOnly);
    for (size_t r = 0; r < b->heightOfPlane(0); ++r) {
      // Rows are stepped by the buffer's own stride, which may be larger than the row's width;
      // only the visible bytes are copied.
      auto* row = static_cast<const uint8_t*>(b->baseAddressOfPlane(0)) + r * b->bytesPerRowOfPlane(0);
      f.y.insert(f.y.end(), row, row + b->widthOfPlane(0));
    }
    for (size_t r = 0; r < b->heightOfPlane(1); ++r) {
      auto* row = static_cast<const uint8_t*>(b->baseAddressOfPlane(1)) + r * b->bytesPerRowOfPlane(1);
      // The chroma plane's width counts Cb/Cr pairs, hence two bytes for each: a 64-pixel row has
      // 32 pairs, or 64 bytes.
      f.uv.insert(f.uv.end(), row, row + b->widthOfPlane(1) * 2);
    }
    b->unlockBaseAddress(kPixelBufferLock_ReadOnly);
    // Taken only once the copy is complete, so frames() waits for no more than the push.
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(std::move(f));
  }
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Frame> frames_;
};

class ScreenCaptureSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = backend_->addScreen({0, ps::CGRectMake(0, 0, 64, 32), 1, "main", 0xFF808080});
  }
  // Builds input + output + session on display_ at `fps`.
  void build(int fps = 10) {
    input_ = CaptureScreenInput::create(display_);
    ASSERT_TRUE(input_);
    input_->setMinFrameDuration(MediaTime::make(1, fps));
    output_ = ScreenCaptureVideoDataOutput::create();
    output_->setSampleBufferDelegate(recorder_, queue_);
    session_ = ScreenCaptureSession::create();
    ASSERT_TRUE(session_->canAddInput(input_));
    session_->addInput(input_);
    ASSERT_TRUE(session_->canAddOutput(output_));
    session_->addOutput(output_);
  }
  // The empty block is queued behind the delegate calls that the clock step caused. As the queue
  // is serial, sync() returns only after they have finished, and the recorder can then be read
  // without a race.
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    queue_->sync([] {});
  }

  // Declaration order matters from here down. The backend and clock exist before the scoped
  // members that install them, and members are destroyed in reverse, so the session goes first,
  // while its clock and backend are still installed.
  std::shared_ptr<ps::VirtualScreenBackend> backend_ = ps::VirtualScreenBackend::create();
  ps::ScopedBackend scopedBackend_{backend_};
  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<platform::dispatch::Queue> queue_ = platform::dispatch::createSerialQueue("screen.input.test");
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  ps::CGDirectDisplayID display_ = 0;
  std::shared_ptr<CaptureScreenInput> input_;
  std::shared_ptr<ScreenCaptureVideoDataOutput> output_;
  std::shared_ptr<ScreenCaptureSession> session_;
};

TEST_F(ScreenCaptureSessionTest, GrabsTheDisplayAtTheMinimumFrameDurationAsFullRange420f) {
  build(10);
  session_->startRunning();
  // One millisecond short of the 100 ms period at 10 fps, which shows that starting grabs nothing
  // at once.
  advance(99ms);
  EXPECT_TRUE(recorder_->frames().empty());
  advance(1ms);
  advance(100ms);
  session_->stopRunning();
  // Five more periods pass after the stop; the count of exactly two below shows that none of them
  // made a frame.
  advance(500ms);
  auto frames = recorder_->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].format, kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  EXPECT_EQ(frames[0].width, 64u);
  EXPECT_EQ(frames[0].height, 32u);
  // Full-range grey 0x80: luma 128, chroma neutral.
  EXPECT_NEAR(frames[0].lumaAt(10, 10), 128, 1);
  EXPECT_NEAR(frames[0].uv[0], 128, 1);
}

TEST_F(ScreenCaptureSessionTest, FrameSizeFollowsPresetThenOutputSettings) {
  build();
  EXPECT_EQ(session_->frameDimensions(), (VideoDimensions{64, 32}));
  // Sized presets need an input, so this comes after build(). It also shows that the frame may be
  // larger than the 64 x 32 display.
  ASSERT_TRUE(session_->setSessionPreset(kCaptureSessionPresetiFrame960x540));
  EXPECT_EQ(session_->frameDimensions(), (VideoDimensions{960, 540}));
  VideoSettings settings;
  settings.pixelFormatType = kPixelFormatType_420YpCbCr8BiPlanarFullRange;
  // The preset is still applied here, so a 32 x 16 buffer proves that the output's size wins over
  // 960 x 540.
  settings.width = 32;
  settings.height = 16;
  ASSERT_TRUE(output_->setVideoSettings(settings));
  auto buffer = session_->grabFrame();
  ASSERT_TRUE(buffer);
  EXPECT_EQ(buffer->width(), 32u);
  EXPECT_EQ(buffer->height(), 16u);
  settings.pixelFormatType = kPixelFormatType_32BGRA;
  EXPECT_FALSE(output_->setVideoSettings(settings));
}

TEST_F(ScreenCaptureSessionTest, NewMinimumFrameDurationAppliesWhileRunning) {
  build(10);
  session_->startRunning();
  advance(100ms);
  // The timer is already armed for the old period, so the next frame still comes 100 ms later, and
  // only the ones after it are 20 ms apart.
  input_->setMinFrameDuration(MediaTime::make(1, 50));
  advance(100ms);  // picks up the new rate
  // Stepped one period at a time so that the delegate finishes each frame before the next is due;
  // a grab is skipped while a frame is still with it.
  for (int i = 0; i < 5; ++i) advance(20ms);
  session_->stopRunning();
  // One frame at 100 ms, one at 200 ms, then five at 20 ms steps: 1 + 1 + 5 = 7.
  EXPECT_EQ(recorder_->frames().size(), 7u);
}

// How the display capturer pauses and resumes: a stopped session grabs
// nothing, and once it runs again the first frame comes one period later.
TEST_F(ScreenCaptureSessionTest, StoppedThenRunningAgainGrabsOnePeriodAfterTheRestart) {
  build(10);
  session_->startRunning();
  advance(100ms);
  session_->stopRunning();
  EXPECT_FALSE(session_->isRunning());
  // Three whole periods while stopped; the count must stay at the one frame from before.
  advance(300ms);
  EXPECT_EQ(recorder_->frames().size(), 1u);
  session_->startRunning();
  advance(99ms);
  EXPECT_EQ(recorder_->frames().size(), 1u);
  advance(1ms);
  EXPECT_EQ(recorder_->frames().size(), 2u);
  session_->stopRunning();
}

struct PointerCase {
  const char* name;
  bool cursor;
  bool clicks;
  bool pressed;
  int expectedLuma;  // at the pointer
};

class ScreenCapturePointerTest : public ScreenCaptureSessionTest,
                                 public ::testing::WithParamInterface<PointerCase> {};

TEST_P(ScreenCapturePointerTest, CursorAndClickMark) {
  const PointerCase& c = GetParam();
  // The 4 x 4 cursor with its hot spot at (0, 0) covers x 40 to 43 and y 20 to 23, so the probe at
  // (41, 21) lies inside it.
  backend_->setPointerLocation(ps::CGPointMake(40, 20));
  backend_->setPointerButtonsPressed(c.pressed);
  backend_->setCursor(ps::CursorDescription{ps::CGImageCreateFilled(4, 4, 0xFFFFFFFF), {}, ps::CGPointMake(0, 0)});
  build();
  // Set after build() because that creates the input; the grab below reads the settings as they
  // are then.
  input_->setCapturesCursor(c.cursor);
  input_->setCapturesMouseClicks(c.clicks);
  auto buffer = session_->grabFrame();
  ASSERT_TRUE(buffer);
  buffer->lockBaseAddress(kPixelBufferLock_ReadOnly);
  auto* y = static_cast<const uint8_t*>(buffer->baseAddressOfPlane(0));
  const size_t stride = buffer->bytesPerRowOfPlane(0);
  EXPECT_NEAR(y[21 * stride + 41], c.expectedLuma, 2) << "under the cursor";
  // Nine pixels left of the pointer: outside the cursor, but inside the mark, which reaches 12
  // pixels each way (x 28 to 52). The probe at (2, 2) is outside both.
  EXPECT_NEAR(y[21 * stride + 31], c.clicks && c.pressed ? 80 : 128, 2) << "beside the cursor";
  EXPECT_NEAR(y[2 * stride + 2], 128, 1) << "far away";
  buffer->unlockBaseAddress(kPixelBufferLock_ReadOnly);
}

// Grey 128 under a 0x60 black square is 128 * (1 - 0x60/255) = 80.
INSTANTIATE_TEST_SUITE_P(Rows, ScreenCapturePointerTest,
                         ::testing::Values(PointerCase{"cursor_drawn_by_default", true, false, false, 255},
                                           PointerCase{"cursor_turned_off", false, false, false, 128},
                                           PointerCase{"press_marked_when_clicks_captured", false, true, true, 80},
                                           PointerCase{"press_unmarked_without_clicks", false, false, true, 128},
                                           PointerCase{"no_mark_without_press", false, true, false, 128}),
                         [](const auto& info) { return std::string(info.param.name); });

// The frame as a whole-image conversion makes it: the display's image
// copied, the click mark and the cursor drawn over the copy, scaled to the
// frame's size and converted by libyuv in one call.
struct Planes {
  std::vector<uint8_t> y, uv;
};

// Rectangles are in the bitmap context's coordinates, with the origin at the bottom left. The
// order of steps decides the bytes: the mark goes under the cursor, and both are drawn before
// scaling, so they are filtered together with the display's pixels.
Planes wholeImageReference(const ps::CGImageRef& display, std::optional<ps::CGRect> markRect,
                           const ps::CursorDescription& cursor, const ps::CGRect& cursorRect, int width, int height) {
  std::vector<uint8_t> copy = ps::CGImageCopyData(display);
  // The context draws straight into `copy`, so the vector must keep its storage until the last use
  // of the context.
  auto ctx = ps::CGBitmapContextCreate(copy.data(), display->width(), display->height(), 8, display->bytesPerRow(),
                                       display->bitmapInfo());
  // A single pixel of black at alpha 0x60, stretched over the whole mark.
  if (markRect) ps::CGContextDrawImage(ctx, *markRect, ps::CGImageCreateFilled(1, 1, 0x60000000));
  ps::CGContextDrawImage(ctx, cursorRect, cursor.image);
  const int iw = int(display->width()), ih = int(display->height());
  std::vector<uint8_t> scaled(size_t(width) * height * 4);
  libyuv::ARGBScale(copy.data(), int(display->bytesPerRow()), iw, ih, scaled.data(), width * 4, width, height,
                    libyuv::kFilterBilinear);
  // Rounded up so that an odd last column or row keeps its own chroma sample: 65 x 33 gives 33 x
  // 17.
  const int cw = (width + 1) / 2, ch = (height + 1) / 2;
  Planes p;
  p.y.resize(size_t(width) * height);
  std::vector<uint8_t> u(size_t(cw) * ch), v(u.size());
  p.uv.resize(u.size() * 2);
  // J420 is the full-range variant, matching the '420f' buffers; I420 would squeeze luma into 16
  // to 235 and every comparison would be off.
  libyuv::ARGBToJ420(scaled.data(), width * 4, p.y.data(), width, u.data(), cw, v.data(), cw, width, height);
  // libyuv writes U and V apart, while the buffer's second plane holds them interleaved.
  libyuv::MergeUVPlane(u.data(), cw, v.data(), cw, p.uv.data(), cw * 2, cw, ch);
  return p;
}

// Drops the row padding, so the result has the same packed layout as the reference and the two can
// be compared directly.
Planes planesOf(const PixelBufferRef& b) {
  Planes p;
  b->lockBaseAddress(kPixelBufferLock_ReadOnly);
  for (size_t r = 0; r < b->heightOfPlane(0); ++r) {
    auto* row = static_cast<const uint8_t*>(b->baseAddressOfPlane(0)) + r * b->bytesPerRowOfPlane(0);
    p.y.insert(p.y.end(), row, row + b->widthOfPlane(0));
  }
  for (size_t r = 0; r < b->heightOfPlane(1); ++r) {
    auto* row = static_cast<const uint8_t*>(b->baseAddressOfPlane(1)) + r * b->bytesPerRowOfPlane(1);
    p.uv.insert(p.uv.end(), row, row + b->widthOfPlane(1) * 2);
  }
  b->unlockBaseAddress(kPixelBufferLock_ReadOnly);
  return p;
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Different sizes give the larger size, which is never 0, so a mismatch in size cannot pass as
  // equal.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) n += a[i] != b[i];
  return n;
}

struct OverlayCase {
  const char* name;
  ps::CGPoint pointer;
  bool pressed;
  int width, height;  // of the frame; 0: the display's
};

class ScreenCaptureOverlayTest : public ScreenCaptureSessionTest, public ::testing::WithParamInterface<OverlayCase> {
 protected:
  // Replaces the base SetUp() without calling it, so this 65 x 33 display is the only one added.
  void SetUp() override {
    // Odd sides, so the last chroma column and row stand alone.
    display_ = backend_->addScreen({0, ps::CGRectMake(0, 0, 65, 33), 1, "main", 0xFF808080});
  }
};

TEST_P(ScreenCaptureOverlayTest, PointerRectangleMatchesAWholeImageConversion) {
  const OverlayCase& c = GetParam();
  // A pattern under the pointer, so a misplaced rectangle shows.
  std::vector<uint8_t> pattern;
  // The values wrap at 256 (x = 37 gives 259, stored as 3), so neighbouring pixels differ across
  // the display. The fourth byte keeps the window opaque.
  for (int y = 0; y < 33; ++y)
    for (int x = 0; x < 65; ++x) pattern.insert(pattern.end(), {uint8_t(x * 7), uint8_t(y * 11), uint8_t(x * y), 0xFF});
  backend_->addWindow({.bounds = ps::CGRectMake(0, 0, 65, 33),
                       .content = ps::CGImageCreate(65, 33, 65 * 4, ps::kScreenImageBitmapInfo, pattern)});
  // A translucent cursor with a hot spot inside it.
  std::vector<uint8_t> arrow;
  // Alpha runs from 128 to 162 while no colour byte exceeds 102, so colour stays below alpha in
  // each pixel.
  for (int i = 0; i < 5 * 7; ++i) arrow.insert(arrow.end(), {uint8_t(i * 3), uint8_t(i * 2), uint8_t(i), uint8_t(0x80 + i)});
  const ps::CursorDescription cursor{ps::CGImageCreate(5, 7, 20, ps::kScreenImageBitmapInfo, arrow), {},
                                     ps::CGPointMake(1, 2)};
  backend_->setCursor(cursor);
  backend_->setPointerLocation(c.pointer);
  backend_->setPointerButtonsPressed(c.pressed);
  build();
  input_->setCapturesMouseClicks(true);
  if (c.width) {
    VideoSettings settings;
    settings.width = c.width;
    settings.height = c.height;
    ASSERT_TRUE(output_->setVideoSettings(settings));
  }
  // Taken after the window is added, so it holds the pattern; the pointer is left for the
  // reference to draw.
  const ps::CGImageRef display = ps::CGDisplayCreateImage(display_);
  ASSERT_TRUE(display);
  const double h = 33;
  std::optional<ps::CGRect> mark;
  // Pointer positions count from the top, context rectangles from the bottom, hence the flip by h.
  // For the pointer (20, 9) the mark starts at x 8, y 33 - 9 - 12 = 12, and its top at 36 is cut
  // off by the display's edge.
  if (c.pressed) mark = ps::CGRectMake(c.pointer.x - 12, h - c.pointer.y - 12, 24, 24);
  // The hot spot (1, 2) sits on the pointer, so the image starts one left of and two above it. For
  // (31, 17) that is x 30 and, measured from the bottom, y 33 - 15 - 7 = 11.
  const ps::CGRect cursorRect = ps::CGRectMake(c.pointer.x - 1, h - (c.pointer.y - 2) - 7, 5, 7);
  const Planes want =
      wholeImageReference(display, mark, cursor, cursorRect, c.width ? c.width : 65, c.height ? c.height : 33);

  const PixelBufferRef buffer = session_->grabFrame();
  ASSERT_TRUE(buffer);
  const Planes got = planesOf(buffer);
  // No tolerance: converting only part of a frame must give the same bytes as converting all of
  // it, including at the odd edges.
  EXPECT_EQ(differingBytes(got.y, want.y), 0u);
  EXPECT_EQ(differingBytes(got.uv, want.uv), 0u);
}

// With the hot spot at (1, 2), the pointer (0, 1) puts the cursor's corner at (-1, -1), and (64,
// 32) leaves only its left two columns and top three rows on the display.
INSTANTIATE_TEST_SUITE_P(
    Rows, ScreenCaptureOverlayTest,
    ::testing::Values(OverlayCase{"cursor_at_an_odd_pixel", ps::CGPointMake(31, 17), false, 0, 0},
                      OverlayCase{"cursor_between_pixels", ps::CGPointMake(10.5, 7.25), false, 0, 0},
                      OverlayCase{"cursor_over_the_top_left_corner", ps::CGPointMake(0, 1), false, 0, 0},
                      OverlayCase{"cursor_over_the_odd_bottom_right_corner", ps::CGPointMake(64, 32), false, 0, 0},
                      OverlayCase{"click_mark_wider_than_the_cursor", ps::CGPointMake(20, 9), true, 0, 0},
                      OverlayCase{"click_mark_cut_by_the_edges", ps::CGPointMake(3, 31), true, 0, 0},
                      OverlayCase{"scaled_frame_draws_before_scaling", ps::CGPointMake(40, 20), true, 32, 16}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames come from a pool: one still held is not written by later grabs.
TEST_F(ScreenCaptureSessionTest, HeldFrameKeepsItsPixelsWhileLaterFramesAreGrabbed) {
  const auto window = backend_->addWindow({.bounds = ps::CGRectMake(0, 0, 64, 32), .fillColor = 0xFFFFFFFF});
  build();
  // Held until the end of the test, which keeps this buffer from being reused by the loop below.
  const PixelBufferRef white = session_->grabFrame();
  ASSERT_TRUE(white);
  const Planes whitePlanes = planesOf(white);
  backend_->setWindowFillColor(window, 0xFF000000);
  // Each black frame is released at the end of its pass, so later passes may get the same buffer
  // back, but not the white one.
  for (int i = 0; i < 3; ++i) {
    const PixelBufferRef black = session_->grabFrame();
    ASSERT_TRUE(black);
    EXPECT_NE(black.get(), white.get());
    EXPECT_EQ(planesOf(black).y[0], 0);
  }
  // Read again after the black grabs, against the copy made before them.
  EXPECT_EQ(differingBytes(planesOf(white).y, whitePlanes.y), 0u);
  EXPECT_EQ(whitePlanes.y[0], 255);
}

TEST_F(ScreenCaptureSessionTest, DisplayLeavingScreenListGivesBlackFramesOfTheLastSize) {
  build(10);
  session_->startRunning();
  advance(100ms);
  // Removed between two frames of a running session, after the first has fixed the size that the
  // black frame must keep.
  ASSERT_TRUE(backend_->removeScreen(display_));
  // create() returns null for a display that has left the list, so this also checks that
  // canAddInput() refuses a null input.
  EXPECT_FALSE(session_->canAddInput(CaptureScreenInput::create(display_)));
  advance(100ms);
  session_->stopRunning();
  auto frames = recorder_->frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].width, 64u);
  EXPECT_EQ(frames[1].height, 32u);
  // Luma 0 is full-range black; the display's grey would read about 128.
  EXPECT_EQ(frames[1].lumaAt(5, 5), 0);
  EXPECT_EQ(CaptureScreenInput::create(display_), nullptr);
}

}  // namespace
}  // namespace platform::video
