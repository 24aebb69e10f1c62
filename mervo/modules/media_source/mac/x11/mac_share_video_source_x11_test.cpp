// A display of an Xvfb of the test's own shared through the share video
// source, the share adapter and the display capturer, against ffmpeg's
// x11grab of the same display as the independent grabber.

#include "mervo/modules/media_source/mac/mac_share_video_source.h"
#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer.h"
#include "mervo/modules/media_source/mac/share_events_recorder.h"
#include "platform/dispatch/clock.h"
#include "platform/screen/app_kit.h"
#include "platform/screen/backend.h"
#include "platform/screen/x11/x11_screen_backend.h"
#include "tests/support/ffmpeg_reference.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;
using testsupport::programOutput;
using testsupport::X11TestWindow;
using testsupport::XvfbDisplay;

// The size expected from a 1920x1080 display once both sides are cut to multiples of 32: 1920 is
// 60 * 32 and stays, 1080 drops to 33 * 32 = 1056.
constexpr int kWidth = 1920;
constexpr int kCutHeight = 1056;

using testing::ShareEventsRecorder;

// The latest frame the sink was pushed, and how many it was pushed so far.
struct LastFrame {
  // Guards all the fields. A test that reads several of them together locks it directly, so that
  // they belong to the same frame.
  std::mutex mutex;
  int frames = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bytes;

  void take(const VideoFrame* frame) {
    std::lock_guard<std::mutex> lock(mutex);
    ++frames;
    width = frame->width_;
    height = frame->height_;
    bytes.assign(frame->data_, frame->data_ + frame->length_);
  }
  // Takes the lock itself, so it must not be called with mutex already held: a std::mutex cannot
  // be locked twice by one thread.
  int count() {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  }
};

// One display size with the frame size expected from it, each side cut down to a multiple of 32:
// 1366 becomes 42 * 32 = 1344, while 768 is 24 * 32 and stays.
struct DisplayCase {
  const char* name;
  int width;
  int height;
  int cutWidth;
  int cutHeight;
  // In the columns or rows the cut drops, so neither grab shows the pointer.
  int pointerX;
  int pointerY;
};

class MacShareVideoSourceX11CutTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(MacShareVideoSourceX11CutTest, DisplaySharedAsCutI420MatchesX11grab) {
  const DisplayCase& c = GetParam();
  // These are outside programs, so a machine without them skips the test instead of failing it.
  if (!XvfbDisplay::installed() || !testsupport::programOnPath("ffmpeg") || !testsupport::programOnPath("xdotool") ||
      X11TestWindow::programPath().empty()) {
    GTEST_SKIP() << "Xvfb, ffmpeg, xdotool or corandel_x11_test_window is missing";
  }
  // The same size string sets up the display, the pattern window and ffmpeg's grab, so all three
  // cover the same pixels.
  const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
  XvfbDisplay display(size + "x24");
  ASSERT_TRUE(display.available());
  auto backend = ps::x11::createX11ScreenBackend(display.display());
  ASSERT_TRUE(backend != nullptr);
  // Declared after the display and before the source, so on leaving the test the source goes
  // first, then this backend, and the X server last.
  ps::ScopedBackend scoped(backend);
  X11TestWindow window({"--title", "Pattern", "--geometry", size + "+0+0", "--seed", "9"});
  // For 1920x1080 the pointer goes to row 1075, where rows from 1056 on are dropped; for 1366x768
  // it goes to column 1360, where columns from 1344 on are dropped.
  programOutput({"xdotool", "mousemove", std::to_string(c.pointerX), std::to_string(c.pointerY)});

  const std::shared_ptr<NqMacShareAdapter> adapter = NqMacShareAdapter::sharedInstance();
  adapter->setCapturerFactory(kNqMacShareApiAVSession, [] { return NqMacShareAVSessionCapturer::create(); });
  auto events = std::make_shared<ShareEventsRecorder>();
  LastFrame last;
  auto source = std::make_unique<MacShareVideoSource>();
  source->SetSourceStatuCb(events);
  source->SetErrorCallback(events);
  source->SetPushMediaDataCb([&](const VideoFrame* frame) { last.take(frame); }, "sink", false);
  const auto screens = ps::NSScreen::screens();
  ASSERT_FALSE(screens.empty());
  // The display is chosen by the number its screen carries in the device description. The Xvfb is
  // the only display behind this backend, so the first screen is taken.
  const uint32_t displayId = screens.front().deviceDescription().at(ps::kNSScreenNumber).get<uint32_t>();
  MERVOScreenCaptureProperty property;
  property.enableHighLight = false;
  ASSERT_TRUE(source->SelectCaptureTarget(MacThumbnails::sourceIdHandle(displayId), 1, RECT{}, property).ok());
  EXPECT_EQ(adapter->apiTag(), kNqMacShareApiAVSession);
  ASSERT_TRUE(source->Start().ok());
  ASSERT_TRUE(testsupport::waitUntil([&] { return last.count() >= 5; }));

  // The process id keeps test processes running side by side from writing to the same grab file.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("share_x11_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path grab = dir / "grab.yuv";
  // Starts as a failure, so the check below passes only once an exit code of 0 has been stored.
  int code = -1;
  // Takes a single frame. yuvj420p is the full-range form of planar 4:2:0, and rawvideo writes it
  // without a header, so the file begins with width * height luma bytes.
  programOutput({"ffmpeg", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", size, "-i",
                 display.display() + "+0,0", "-frames:v", "1", "-pix_fmt", "yuvj420p", "-f", "rawvideo",
                 grab.string()},
                &code);
  ASSERT_EQ(code, 0);
  const std::string reference = testsupport::readFileBytes(grab);
  std::filesystem::remove_all(dir);
  // For 1366x768 this is 1573632 bytes. The row copy below relies on it to stay inside the file's
  // data.
  ASSERT_EQ(reference.size(), static_cast<size_t>(c.width) * c.height * 3 / 2);
  // The same top-left area of x11grab's luma.
  std::vector<uint8_t> referenceLuma;
  for (int row = 0; row < c.cutHeight; ++row) {
    // Rows in the grab are c.width bytes apart while only c.cutWidth are kept: at 1366 wide, each
    // row gives its first 1344 bytes and the last 22 are passed over.
    const auto* begin = reinterpret_cast<const uint8_t*>(reference.data()) + static_cast<size_t>(row) * c.width;
    referenceLuma.insert(referenceLuma.end(), begin, begin + c.cutWidth);
  }

  {
    // The share is still running, so the lock is held for the whole comparison to keep a new frame
    // from replacing the bytes.
    std::lock_guard<std::mutex> lock(last.mutex);
    EXPECT_EQ(last.width, c.cutWidth);
    EXPECT_EQ(last.height, c.cutHeight);
    ASSERT_EQ(last.bytes.size(), static_cast<size_t>(c.cutWidth) * c.cutHeight * 3 / 2);
    // Only luma is compared: the length is cutWidth * cutHeight, which covers just the first plane
    // of the I420 frame.
    const double db = testsupport::psnr(last.bytes.data(), referenceLuma.data(), referenceLuma.size());
    std::printf("%s luma PSNR against x11grab: %.2f dB\n", c.name, db);
    // With a peak of 255, 40 dB means a mean squared error of about 6.5, or roughly 2.5 steps a
    // pixel.
    EXPECT_GE(db, 40.0);
  }

  ASSERT_TRUE(source->Pause().ok());
  // Each call is followed by a wait for its own event before the next one is made, which is what
  // lets the exact order be checked at the end.
  ASSERT_TRUE(testsupport::waitUntil([&] { return events->events().size() >= 2; }));
  ASSERT_TRUE(source->Resume().ok());
  ASSERT_TRUE(testsupport::waitUntil([&] { return events->events().size() >= 3; }));
  ASSERT_TRUE(source->Stop().ok());
  ASSERT_TRUE(testsupport::waitUntil([&] { return events->events().size() >= 4; }));
  EXPECT_EQ(events->events(), (std::vector<std::string>{"started", "paused 0", "resumed 0", "stoped 0"}));
  source.reset();
}

// The first case loses only rows and the second only columns, so each direction of the cut is
// tested by itself. The names become part of the test names, so they must be unique and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Displays, MacShareVideoSourceX11CutTest,
                         ::testing::Values(DisplayCase{"FullHdRowsCutTo1056", 1920, 1080, 1920, 1056, 1900, 1075},
                                           DisplayCase{"Wide1366ColumnsCutTo1344", 1366, 768, 1344, 768, 1360, 760}),
                         [](const auto& info) { return std::string(info.param.name); });

// The capture runs on the installed clock: with the adapter's rate at 20,
// one cut frame reaches the source every 50 ms of that clock, none before.
TEST(MacShareVideoSourceX11Test, FramesArriveAtTheAdaptersRate) {
  if (!XvfbDisplay::installed() || X11TestWindow::programPath().empty()) {
    GTEST_SKIP() << "Xvfb or corandel_x11_test_window is missing";
  }
  XvfbDisplay display("1920x1080x24");
  ASSERT_TRUE(display.available());
  auto backend = ps::x11::createX11ScreenBackend(display.display());
  ASSERT_TRUE(backend != nullptr);
  ps::ScopedBackend scoped(backend);
  X11TestWindow window({"--title", "Pattern", "--geometry", "1920x1080+0+0", "--seed", "5"});
  // This clock moves only when advance is called. It is installed before the capturer and the
  // source are created, so that no part of the capture starts on real time.
  auto clock = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock(clock);

  const std::shared_ptr<NqMacShareAdapter> adapter = NqMacShareAdapter::sharedInstance();
  const auto capturer = NqMacShareAVSessionCapturer::create();
  capturer->setTag(kNqMacShareApiAVSession);
  adapter->setSessionCapturer(capturer);
  // An empty sync returns once the work queued ahead of it has run. The session queue goes first,
  // so that whatever it hands on to the buffer queue is waited for as well.
  auto drain = [&] {
    capturer->sessionQueue()->sync([] {});
    capturer->bufferQueue()->sync([] {});
  };
  auto events = std::make_shared<ShareEventsRecorder>();
  LastFrame last;
  auto source = std::make_unique<MacShareVideoSource>();
  source->SetSourceStatuCb(events);
  source->SetPushMediaDataCb([&](const VideoFrame* frame) { last.take(frame); }, "sink", false);
  const uint32_t displayId = ps::NSScreen::screens().at(0).deviceDescription().at(ps::kNSScreenNumber).get<uint32_t>();
  MERVOScreenCaptureProperty property;
  property.enableHighLight = false;
  property.enableHighPerformance = false;
  ASSERT_TRUE(source->SelectCaptureTarget(MacThumbnails::sourceIdHandle(displayId), 1, RECT{}, property).ok());
  ASSERT_EQ(adapter->apiTag(), kNqMacShareApiAVSession);
  // 20 frames a second make the period 1000 / 20 = 50 ms. The rate is set after the selection and
  // before Start.
  adapter->setFrame(20);
  ASSERT_TRUE(source->Start().ok());
  drain();
  EXPECT_EQ(events->events(), std::vector<std::string>{"started"});
  // In the first round 49 ms bring no frame and the 50th brings frame 1; in the second, 99 ms
  // still show one and 100 ms bring frame 2. The loop ends at 200 ms with four frames.
  for (int i = 1; i <= 4; ++i) {
    clock->advance(std::chrono::milliseconds(49));
    drain();
    EXPECT_EQ(last.count(), i - 1) << "before the period is over";
    clock->advance(std::chrono::milliseconds(1));
    drain();
    EXPECT_EQ(last.count(), i) << "once per 50 ms";
  }
  {
    std::lock_guard<std::mutex> lock(last.mutex);
    EXPECT_EQ(last.width, kWidth);
    EXPECT_EQ(last.height, kCutHeight);
  }
  ASSERT_TRUE(source->Stop().ok());
  // Lets the work of the stop finish before time moves on. The 200 ms that follow are four more
  // periods, in which the count has to stay at 4.
  drain();
  clock->advance(std::chrono::milliseconds(200));
  drain();
  EXPECT_EQ(last.count(), 4);
  EXPECT_EQ(events->events(), (std::vector<std::string>{"started", "stoped 0"}));
  // The source is destroyed before its capturer is taken out of the shared adapter, so that later
  // tests do not find this one there.
  source.reset();
  adapter->setSessionCapturer(nullptr);
}

}  // namespace
}  // namespace mervo
