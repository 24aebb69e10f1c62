// The stream capturer on an Xvfb of the suite's own with openbox: a window
// covered by another keeps streaming its own pattern (the one our test
// window paints, while xwd's grab of the screen shows the cover), a window
// killed with xdotool ends the stream, reported as stop, reason 4, and a
// window shared through the share video source with high performance on
// leaves it as I420 whose luma is the pattern's.

#include "mervo/modules/media_source/mac/mac_share_video_source.h"
#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer.h"
#include "mervo/modules/media_source/mac/share_events_recorder.h"
#include "mervo/modules/media_source/mac/x11/openbox_xvfb_test_fixture.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/shareable_content/shareable_content.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/x11_test_pattern.h"
#include "tests/support/x11_test_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace ps = platform::screen;
namespace pv = platform::video;
using testing::ShareEventsRecorder;
using testsupport::programOutput;
using testsupport::XwdImage;

// What the capturer hands the adapter: the last frame's pixels (0x00RRGGBB)
// and the reports.
class Record {
 public:
  // The returned callbacks hold a pointer to this Record, so it has to outlive the capturer they
  // are given to. They write under mutex_, so the test can poll while frames are coming in.
  NqMacShareCaptureKitCapturer::AdapterCalls calls() {
    NqMacShareCaptureKitCapturer::AdapterCalls c;
    c.shareType = [] { return kNqMacShareTypeWindow; };
    c.enableCaptureMouse = [] { return false; };
    c.screenCaptureCallback = [this](int64_t type, int32_t reason) {
      std::lock_guard<std::mutex> lock(mutex_);
      reports_.emplace_back(type, reason);
    };
    // Reads four bytes a pixel in the order blue, green, red, unused, so 10 20 30 FF (hex) becomes
    // 0x00302010. Rows are stepped by bytesPerRow, which may be more than width * 4. The
    // conversion fills a local vector first, so the lock is held only to store the result.
    c.shareOutputImageBuffer = [this](const pv::PixelBufferRef& buffer, uint64_t) {
      std::vector<uint32_t> rgb(buffer->width() * buffer->height());
      const auto* base = static_cast<const uint8_t*>(buffer->baseAddress());
      for (size_t y = 0; y < buffer->height(); ++y) {
        for (size_t x = 0; x < buffer->width(); ++x) {
          const uint8_t* p = base + y * buffer->bytesPerRow() + x * 4;
          rgb[y * buffer->width() + x] = (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
        }
      }
      std::lock_guard<std::mutex> lock(mutex_);
      ++frames_;
      width_ = buffer->width();
      height_ = buffer->height();
      last_ = std::move(rgb);
    };
    c.showWindowShareBorderUpdateRect = [](const ps::CGRect&) {};
    c.hidenShareBorder = [] {};
    return c;
  }
  int frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // Returns a copy made under the lock, so a caller can compare the whole list while the capturer
  // may still add to it.
  std::vector<std::pair<int64_t, int32_t>> reports() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reports_;
  }
  // Pixels of the last frame that differ from the test window's pattern.
  size_t differencesFromPattern(uint32_t seed, size_t width, size_t height) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A frame of another size counts as wrong in every pixel, which also keeps the loop below
    // inside last_. Before the first frame width_ is 0, so asking for 320x240 gives 76800.
    if (width_ != width || height_ != height) return width * height;
    size_t wrong = 0;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) wrong += last_[y * width + x] != testsupport::x11TestPatternPixel(seed, x, y);
    return wrong;
  }

 private:
  // Guards every field below; mutable so that the const readers can lock it.
  mutable std::mutex mutex_;
  int frames_ = 0;
  size_t width_ = 0;
  size_t height_ = 0;
  std::vector<uint32_t> last_;
  std::vector<std::pair<int64_t, int32_t>> reports_;
};

class CaptureKitCapturerX11Test : public testing::OpenboxXvfbTest {
 protected:
  void SetUp() override {
    OpenboxXvfbTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it is asked
    // for here before going on. capturer_ then stays null, which TearDown allows for.
    if (IsSkipped() || HasFatalFailure()) return;
    capturer_ = NqMacShareCaptureKitCapturer::create(record_.calls());
    capturer_->setTag(kNqMacShareApiScreenKit);
    capturer_->setFrame(20);
  }
  void TearDown() override {
    // The capturer is released and dropped while the display and record_ still exist; the base
    // class is torn down last.
    if (capturer_) capturer_->releaseCapturer();
    capturer_.reset();
    OpenboxXvfbTest::TearDown();
  }

  // The client area's root position, as xdotool sees it.
  static std::pair<int, int> position(uint32_t window) {
    // With --shell xdotool prints lines such as X=200 and Y=150. stoi stops at the line's end, so
    // the rest of the output does no harm, and a missing line leaves its coordinate at -1.
    const std::string out = programOutput({"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
    int x = -1, y = -1;
    const size_t px = out.find("X="), py = out.find("Y=");
    if (px != std::string::npos) x = std::stoi(out.substr(px + 2));
    if (py != std::string::npos) y = std::stoi(out.substr(py + 2));
    return {x, y};
  }

  // Built with the fixture object, so before SetUp runs, and destroyed after TearDown. Members go
  // in reverse order, so capturer_ is destroyed before record_ and this backend.
  ps::ScopedShareableContentBackend content_{ps::createSystemShareableContentBackend()};
  Record record_;
  std::shared_ptr<NqMacShareCaptureKitCapturer> capturer_;
};

TEST_F(CaptureKitCapturerX11Test, CoveredWindowKeepsStreamingItsOwnPattern) {
  constexpr uint32_t kSeed = 5;
  // As requested, the shared window spans x 200 to 520 and y 150 to 390, and the cover x 150 to
  // 550 and y 100 to 400, so the first lies wholly under the second. The seeds differ so that
  // their patterns can be told apart.
  auto shared = open("Shared", "320x240+200+150", kSeed);
  auto cover = open("Cover", "400x300+150+100", 11);
  // Activating the cover puts it on top, and --sync makes xdotool wait for that. The pointer is
  // then parked far from both windows, so that it plays no part in the pixel comparisons.
  programOutput({"xdotool", "windowactivate", "--sync", std::to_string(cover->window())});
  programOutput({"xdotool", "mousemove", "1270", "790"});

  ASSERT_EQ(capturer_->selectCaptureWindowWithId(shared->window()), 0);
  EXPECT_EQ(capturer_->preset(), ps::CGSizeMake(320, 240));
  capturer_->start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return record_.frames() >= 3; }));
  EXPECT_EQ(record_.reports(), (std::vector<std::pair<int64_t, int32_t>>{{1, 0}}));

  // On the screen the cover lies over the shared window's top left ...
  const auto [x, y] = position(shared->window());
  // A negative x means that xdotool gave no position; the unsigned casts below would turn it into
  // a huge offset.
  ASSERT_GE(x, 0);
  XwdImage screen;
  ASSERT_TRUE(testsupport::grabWithXwd({"-root"}, screen));
  EXPECT_NE(screen.at(uint32_t(x) + 10, uint32_t(y) + 10), testsupport::x11TestPatternPixel(kSeed, 10, 10));
  // ... and the stream still shows the shared window alone, pixel for pixel.
  const int seen = record_.frames();
  // One frame may already have been on its way when the count was read. Waiting for two more means
  // the one compared was delivered after the screen grab.
  ASSERT_TRUE(testsupport::waitUntil([&] { return record_.frames() >= seen + 2; }));
  EXPECT_EQ(record_.differencesFromPattern(kSeed, 320, 240), 0u);
  capturer_->stop();
  ASSERT_TRUE(testsupport::waitUntil([&] { return record_.reports().size() >= 2; }));
  // A stop asked for by the caller carries reason 0, unlike the 4 of a killed window in the next
  // test.
  EXPECT_EQ(record_.reports().back(), (std::pair<int64_t, int32_t>{2, 0}));
}

TEST_F(CaptureKitCapturerX11Test, KilledWindowEndsTheStreamAsStopReason4) {
  auto shared = open("Killed", "300x200+100+100", 8);
  ASSERT_EQ(capturer_->selectCaptureWindowWithId(shared->window()), 0);
  capturer_->start();
  ASSERT_TRUE(testsupport::waitUntil([&] { return record_.frames() >= 2; }));
  programOutput({"xdotool", "windowkill", std::to_string(shared->window())});
  ASSERT_TRUE(testsupport::waitUntil([&] { return record_.reports().size() >= 2; }));
  // The whole list is compared, so a repeated stop report or one with another reason would fail
  // here too.
  EXPECT_EQ(record_.reports(), (std::vector<std::pair<int64_t, int32_t>>{{1, 0}, {2, 4}}));
  EXPECT_EQ(capturer_->callbackType(), kNqMacShareReportStop);
  // Nothing left to stop.
  const auto stream = capturer_->stream();
  ASSERT_TRUE(stream);
  EXPECT_FALSE(stream->isRunning());
  // The stream has already ended by itself, so this call must not add a third report.
  capturer_->stop();
  EXPECT_EQ(record_.reports().size(), 2u);
}

TEST_F(CaptureKitCapturerX11Test, HighPerformanceWindowShareLeavesTheSourceAsThePatternInI420) {
  constexpr uint32_t kSeed = 13;
  constexpr int kWidth = 320;
  constexpr int kCutHeight = 224;  // 240 cut to a multiple of 32
  // The system version reads 13.0.0 until the test ends. Together with enableHighPerformance this
  // is the setting under which the ScreenKit tag is expected below.
  platform::foundation::ScopedOperatingSystemVersion version({13, 0, 0});
  auto shared = open("Source", "320x240+300+200", kSeed);
  programOutput({"xdotool", "mousemove", "1270", "790"});

  const auto adapter = NqMacShareAdapter::sharedInstance();
  // The adapter is one shared instance that outlives the test, so its sharing state is set here
  // and put back at the end.
  adapter->setBSharing(false);
  auto events = std::make_shared<ShareEventsRecorder>();
  std::mutex mutex;
  int frames = 0, width = 0, height = 0, format = 0;
  std::vector<uint8_t> bytes;
  // Declared after the mutex, the counters and the byte vector that its callback refers to, so it
  // is destroyed before them even when an assertion returns early.
  auto source = std::make_unique<MacShareVideoSource>();
  source->SetSourceStatuCb(events);
  source->SetErrorCallback(events);
  source->SetPushMediaDataCb(
      [&](const VideoFrame* frame) {
        std::lock_guard<std::mutex> lock(mutex);
        ++frames;
        width = frame->width_;
        height = frame->height_;
        format = frame->format_;
        // The pixels are copied, so the test does not use the frame's own memory after the
        // callback returns.
        bytes.assign(frame->data_, frame->data_ + frame->length_);
      },
      "sink", false);
  MERVOScreenCaptureProperty property;
  property.enableHighLight = false;
  property.enableHighPerformance = true;
  // The second argument is 0 for a window here; the display tests pass 1.
  ASSERT_TRUE(source->SelectCaptureTarget(MacThumbnails::sourceIdHandle(shared->window()), 0, RECT{}, property).ok());
  EXPECT_EQ(adapter->apiTag(), kNqMacShareApiScreenKit);
  ASSERT_TRUE(source->Start().ok());
  auto seen = [&] {
    std::lock_guard<std::mutex> lock(mutex);
    return frames;
  };
  ASSERT_TRUE(testsupport::waitUntil([&] { return seen() >= 3; }));
  {
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kCutHeight);
    EXPECT_EQ(format, kVideoFormatI420);
    // 320 * 224 = 71680 luma bytes, followed by two chroma planes of 17920 each, 107520 in all.
    // The size must hold before the loop indexes into the luma.
    ASSERT_EQ(bytes.size(), static_cast<size_t>(kWidth) * kCutHeight * 3 / 2);
    // Full-range BT.601 luma of the painted pattern, computed here.
    int worst = 0;
    // Row y of the frame is held against row y of the pattern, so this also shows that the 16 rows
    // cut away come from the bottom.
    for (int y = 0; y < kCutHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t rgb = testsupport::x11TestPatternPixel(kSeed, uint32_t(x), uint32_t(y));
        // Full range keeps white at 255 and black at 0; pure red gives 76.245, rounded to 76. The
        // limit of 2 below leaves room for the rounding of the conversion under test.
        const double luma = 0.299 * ((rgb >> 16) & 0xFF) + 0.587 * ((rgb >> 8) & 0xFF) + 0.114 * (rgb & 0xFF);
        worst = std::max(worst, std::abs(int(bytes[size_t(y) * kWidth + x]) - int(luma + 0.5)));
      }
    }
    EXPECT_LE(worst, 2);
  }
  ASSERT_TRUE(source->Stop().ok());
  ASSERT_TRUE(testsupport::waitUntil([&] { return events->events().size() >= 2; }));
  EXPECT_EQ(events->events(), (std::vector<std::string>{"started", "stoped 0"}));
  // The source goes first, while the adapter still has its capturer; then the shared adapter is
  // cleared for whichever test comes next.
  source.reset();
  adapter->setScreenKitCapturer(nullptr);
  adapter->setBSharing(false);
}

}  // namespace
}  // namespace mervo
