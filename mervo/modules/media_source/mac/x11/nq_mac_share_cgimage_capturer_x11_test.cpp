// The window image capturer on an Xvfb of the suite's own with openbox:
// windows from our xcb test window, moved, minimised, raised and killed by
// xdotool, their frames checked against xwd grabs of the same window; and a
// window shared end to end through the share video source.

#include "mervo/modules/media_source/mac/mac_share_video_source.h"
#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_full_screen_handler.h"
#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer_test_fixture.h"
#include "mervo/modules/media_source/mac/share_events_recorder.h"
#include "mervo/modules/media_source/mac/x11/openbox_xvfb_test_fixture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/screen/window_server.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;
namespace pv = platform::video;
using testing::MediaLogCapture;
using testing::ShareEventsRecorder;
using testing::WindowShareAdapterRecord;
using testsupport::programOutput;
using testsupport::XwdImage;
using Reports = std::vector<std::pair<int64_t, int32_t>>;

// One period at 15 ticks a second in nanoseconds: 1000000000 / 15 cut to a whole number.
constexpr int64_t kInterval15 = 66666666;

// The xwd grab as an opaque BGRA image.
ps::CGImageRef imageOf(const XwdImage& grab) {
  // Rows are packed, width * 4 bytes each. A pixel of 0x00112233 is written as the bytes 33 22 11
  // FF, the last being the opaque alpha.
  std::vector<uint8_t> bytes(static_cast<size_t>(grab.width) * grab.height * 4);
  for (size_t i = 0; i < grab.pixels.size(); ++i) {
    const uint32_t rgb = grab.pixels[i];
    bytes[i * 4 + 0] = rgb & 0xFF;
    bytes[i * 4 + 1] = (rgb >> 8) & 0xFF;
    bytes[i * 4 + 2] = (rgb >> 16) & 0xFF;
    bytes[i * 4 + 3] = 0xFF;
  }
  return ps::CGImageCreate(grab.width, grab.height, grab.width * 4, ps::kScreenImageBitmapInfo, std::move(bytes));
}

// Plane `plane` of an NV12 buffer packed without padding.
std::vector<uint8_t> packedPlane(const pv::PixelBufferRef& buffer, size_t plane) {
  // The base address is read only between this lock and its unlock, so the plane is copied out
  // before the buffer is let go.
  buffer->lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  const auto* base = static_cast<const uint8_t*>(buffer->baseAddressOfPlane(plane));
  // Plane 1 holds Cb and Cr side by side at half the width: an image 240 wide has 120 pairs there,
  // again 240 bytes a row. The copy goes row by row because bytesPerRowOfPlane may include
  // padding.
  const size_t rowBytes = plane == 0 ? buffer->widthOfPlane(0) : buffer->widthOfPlane(1) * 2;
  std::vector<uint8_t> out(rowBytes * buffer->heightOfPlane(plane));
  for (size_t y = 0; y < buffer->heightOfPlane(plane); ++y)
    std::memcpy(out.data() + y * rowBytes, base + y * buffer->bytesPerRowOfPlane(plane), rowBytes);
  buffer->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  return out;
}

size_t differingBytes(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Buffers of different length give the longer length, which cannot be 0, so a wrong size is not
  // taken for a match.
  if (a.size() != b.size()) return std::max(a.size(), b.size());
  size_t wrong = 0;
  for (size_t i = 0; i < a.size(); ++i) wrong += a[i] != b[i];
  return wrong;
}

ps::CGRect boundsOf(uint32_t window) {
  const nlohmann::json list = ps::CGWindowListCopyWindowInfo(ps::kCGWindowListOptionIncludingWindow, window);
  // Stays the null rectangle when the window server lists no such window or gives no bounds for
  // it.
  ps::CGRect bounds = ps::CGRectNull;
  if (list.is_array() && !list.empty() && list[0].contains(ps::kCGWindowBounds))
    ps::CGRectMakeWithDictionaryRepresentation(list[0][ps::kCGWindowBounds], &bounds);
  return bounds;
}

// Ticks stepped by a manual clock; the window server is the real one.
class WindowImageCapturerX11Test : public testing::OpenboxXvfbTest {
 protected:
  void SetUp() override {
    OpenboxXvfbTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The manual clock is in place before the capturer is created, so its ticks come only when a
    // test advances time.
    clock_ = std::make_shared<platform::dispatch::ManualClock>();
    scopedClock_ = std::make_unique<platform::dispatch::ScopedClock>(clock_);
    capturer_ = NqMacShareCGImageCapturer::create(record_.calls());
    capturer_->setTag(kNqMacShareApiCGImage);
  }
  void TearDown() override {
    if (capturer_) {
      capturer_->releaseCapturer();
      // drain uses the capturer's queue, so it has to come between the release and the reset. The
      // real clock returns after the capturer is gone, and the display is closed last.
      drain();
      capturer_.reset();
    }
    scopedClock_.reset();
    OpenboxXvfbTest::TearDown();
  }
  // An empty sync on the task queue returns when the work queued before it is done, so results can
  // be read without waiting in real time.
  void drain() { capturer_->taskQueue()->sync([] {}); }
  void startAndFirstTick() {
    capturer_->start();
    // Advancing by zero runs what is already due, which is the first tick; time itself has not
    // moved when the test goes on.
    clock_->advance(platform::dispatch::Duration::zero());
    drain();
  }
  // Advances one period at a time and drains after each, so every tick is handled before the next
  // is due and the tests can count them exactly.
  void ticks(int count) {
    for (int i = 0; i < count; ++i) {
      clock_->advance(std::chrono::duration_cast<platform::dispatch::Duration>(std::chrono::nanoseconds(kInterval15)));
      drain();
    }
  }

  std::shared_ptr<platform::dispatch::ManualClock> clock_;
  std::unique_ptr<platform::dispatch::ScopedClock> scopedClock_;
  WindowShareAdapterRecord record_;
  std::shared_ptr<NqMacShareCGImageCapturer> capturer_;
};

TEST_F(WindowImageCapturerX11Test, FramesEqualTheGrabUtilitiesConversionOfAnXwdGrab) {
  auto window = open("Window image", "240x160+60+60", 31);
  XwdImage grab;
  // Grabbed before the cover is opened, so the reference shows the window without anything over
  // it.
  ASSERT_TRUE(testsupport::grabWithXwd({"-id", std::to_string(window->window())}, grab));
  ASSERT_EQ(grab.width, 240u);
  // Another window covering part of it does not reach the frame.
  auto cover = open("Cover", "200x120+160+120", 32);
  // Both sides pass through the same conversion, which is why the planes can be required to match
  // byte for byte with no tolerance.
  const pv::PixelBufferRef reference = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(imageOf(grab));
  ASSERT_TRUE(reference);

  capturer_->selectCaptureWindowWithId(window->window());
  startAndFirstTick();
  ASSERT_EQ(record_.frameCount(), 1u);
  const auto frame = record_.frames()[0];
  EXPECT_EQ(frame.tag, kNqMacShareApiCGImage);
  ASSERT_EQ(frame.width, reference->width());
  ASSERT_EQ(frame.height, reference->height());
  EXPECT_EQ(differingBytes(frame.luma, packedPlane(reference, 0)), 0u);
  EXPECT_EQ(differingBytes(frame.chroma, packedPlane(reference, 1)), 0u);
}

TEST_F(WindowImageCapturerX11Test, MinimiseAndActivatePauseAndResumeByThemselves) {
  auto window = open("Minimise me", "240x160+80+80", 33);
  const uint32_t id = window->window();
  capturer_->selectCaptureWindowWithId(id);
  startAndFirstTick();
  ASSERT_EQ(record_.frameCount(), 1u);

  programOutput({"xdotool", "windowminimize", std::to_string(id)});
  // The window manager works in real time while the capturer's clock stands still, so no tick runs
  // until the new state can be seen.
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return NqMacFullScreenHandler::getWindowState(id) == NqMacFullScreenHandler::kWindowStateOffScreen; }));
  ticks(3);
  // Three ticks with the window off screen give a single pause report, type 3 with reason 2, and
  // no frame.
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}, {3, 2}}));
  EXPECT_EQ(record_.frameCount(), 1u);

  programOutput({"xdotool", "windowactivate", std::to_string(id)});
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return NqMacFullScreenHandler::getWindowState(id) == NqMacFullScreenHandler::kWindowStateOnScreen; }));
  // One tick with the window back is enough for the resume report, type 4 with the same reason 2;
  // the picture may come later.
  ticks(1);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}, {3, 2}, {4, 2}}));
  // The window manager maps the window again in its own time (later on a
  // busy machine): its picture comes with the first tick after that.
  for (int tick = 0; tick < 5 && record_.frameCount() < 2u; ++tick) {
    // The sleep gives the window manager real time, and the single tick then lets the capturer
    // look again. The loop ends as soon as the second frame is there, or after five tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ticks(1);
  }
  EXPECT_EQ(record_.frameCount(), 2u);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}, {3, 2}, {4, 2}})) << "resumed once";
}

TEST_F(WindowImageCapturerX11Test, KilledWindowStopsTheShareOnTheSeventhTick) {
  auto window = open("Kill me", "240x160+100+100", 34);
  const uint32_t id = window->window();
  capturer_->selectCaptureWindowWithId(id);
  startAndFirstTick();
  programOutput({"xdotool", "windowkill", std::to_string(id)});
  ASSERT_TRUE(window->waitForExit());
  ASSERT_TRUE(testsupport::waitUntil(
      [&] { return NqMacFullScreenHandler::getWindowState(id) == NqMacFullScreenHandler::kWindowStateGone; }));
  // The tick at the start is not counted, since the window was still alive then. Six ticks without
  // the window report nothing and the seventh reports the stop with reason 4, about 467 ms of the
  // manual clock after the first.
  ticks(6);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}}));
  ticks(1);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}, {2, 4}}));
  // The capturer gives up its timer by itself here; the test has not called stop.
  EXPECT_FALSE(capturer_->hasTimer());
}

TEST_F(WindowImageCapturerX11Test, MoveHidesTheBorderWhichReturnsOnTheEleventhUnchangedTick) {
  auto window = open("Move me", "240x160+120+90", 35);
  const uint32_t id = window->window();
  capturer_->selectCaptureWindowWithId(id);
  startAndFirstTick();
  // With the first tick these make twelve: the first sees the window, and the eleven after it find
  // it unchanged, which brings up the border once.
  ticks(11);
  ASSERT_EQ(record_.shownRects().size(), 1u);
  EXPECT_EQ(record_.shownRects()[0], boundsOf(id));

  const ps::CGRect before = boundsOf(id);
  programOutput({"xdotool", "windowmove", std::to_string(id), "300", "200"});
  ASSERT_TRUE(testsupport::waitUntil([&] { return boundsOf(id) != before; }));
  // The manager may place the frame in more than one step.
  ps::CGRect settled = boundsOf(id);
  // Each poll compares the bounds with those of the poll before and keeps the new ones, so the
  // wait ends only when two readings in a row agree.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    const ps::CGRect now = boundsOf(id);
    const bool same = now == settled;
    settled = now;
    return same;
  }));
  // Drops the border and frames recorded before the move, so the checks below see only what
  // follows it. No tick has run meanwhile, so the capturer meets the move as a single change.
  record_.clear();
  ticks(1);
  // The border is hidden before the moved window's frame is delivered, both within one tick.
  EXPECT_EQ(record_.events(), (std::vector<std::string>{"hide", "frame"}));
  // Ten unchanged ticks leave the border hidden; the eleventh, below, shows it at the new place.
  ticks(10);
  EXPECT_TRUE(record_.shownRects().empty());
  ticks(1);
  ASSERT_EQ(record_.shownRects().size(), 1u);
  EXPECT_EQ(record_.shownRects()[0], boundsOf(id));
}

// ---------------------------------------------------------------------------
// End to end

struct Frames {
  // Guards the fields below, which the push callback writes and the test reads together.
  std::mutex mutex;
  int count = 0;
  int width = 0;
  int height = 0;
  bool i420 = false;
};

using WindowShareEndToEndX11Test = testing::OpenboxXvfbTest;

TEST_F(WindowShareEndToEndX11Test, WindowSharedThroughTheSourceAsI420AndSwitchedWithoutRestart) {
  // Both sizes are already multiples of 32 (320x224 and 256x192), so the frames are expected at
  // exactly the window sizes.
  auto first = open("Shared first", "320x224+40+40", 41);
  auto second = open("Shared second", "256x192+420+80", 42);
  const std::shared_ptr<NqMacShareAdapter> adapter = NqMacShareAdapter::sharedInstance();
  auto events = std::make_shared<ShareEventsRecorder>();
  Frames frames;
  auto source = std::make_unique<MacShareVideoSource>();
  source->SetSourceStatuCb(events);
  source->SetErrorCallback(events);
  source->SetPushMediaDataCb(
      [&](const VideoFrame* frame) {
        std::lock_guard<std::mutex> lock(frames.mutex);
        ++frames.count;
        frames.width = frame->width_;
        frames.height = frame->height_;
        // True only when the length fits the format as well: for 320x224 that is 107520 bytes.
        frames.i420 = frame->format_ == kVideoFormatI420 &&
                      frame->length_ == frame->width_ * frame->height_ * 3 / 2;
      },
      "sink", false);
  MERVOScreenCaptureProperty property;
  property.enableHighLight = false;
  // With high performance off a window share is expected to use the CGImage capturer. No manual
  // clock is installed in this test, so frames come in real time.
  property.enableHighPerformance = false;
  ASSERT_TRUE(source->SelectCaptureTarget(MacThumbnails::sourceIdHandle(first->window()), 0, RECT{}, property).ok());
  EXPECT_EQ(adapter->apiTag(), kNqMacShareApiCGImage);
  ASSERT_TRUE(source->Start().ok());
  auto seen = [&] {
    std::lock_guard<std::mutex> lock(frames.mutex);
    return frames.count;
  };
  ASSERT_TRUE(testsupport::waitUntil([&] { return seen() >= 3; }));
  {
    std::lock_guard<std::mutex> lock(frames.mutex);
    EXPECT_TRUE(frames.i420);
    EXPECT_EQ(frames.width, 320);
    EXPECT_EQ(frames.height, 224);
  }

  // Starts after the first selection, so the one matching line belongs to the switch to the second
  // window.
  MediaLogCapture logs(kLogInfo);
  const NqMacShareAdapter::CapturerRef capturer = adapter->getCapturer();
  ASSERT_TRUE(
      source->SelectCaptureTarget(MacThumbnails::sourceIdHandle(second->window()), 0, RECT{}, property).ok());
  // The same capturer object before and after shows that the window was changed in place, without
  // building a new one.
  EXPECT_EQ(adapter->getCapturer(), capturer);
  EXPECT_EQ(MediaLogCapture::matching("autoChange:1").size(), 1u);
  // Frames of the first window may still arrive after the selection returns, so the test waits for
  // the second window's size instead of checking the next frame.
  ASSERT_TRUE(testsupport::waitUntil([&] {
    std::lock_guard<std::mutex> lock(frames.mutex);
    return frames.width == 256 && frames.height == 192;
  }));
  ASSERT_TRUE(source->Stop().ok());
  ASSERT_TRUE(testsupport::waitUntil([&] { return events->events().size() >= 2; }));
  // A single started event before the stop shows that changing the window did not restart the
  // share.
  EXPECT_EQ(events->events(), (std::vector<std::string>{"started", "stoped 0"}));
  source.reset();
}

}  // namespace
}  // namespace mervo
