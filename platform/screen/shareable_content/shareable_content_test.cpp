#include "platform/screen/shareable_content/shareable_content.h"

#include "platform/dispatch/clock.h"
#include "platform/screen/image.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace platform::screen {
namespace {

using namespace std::chrono_literals;
namespace pv = platform::video;

// Only against a hang.
constexpr auto kSafetyLimit = 20s;

class Recorder : public SCStreamOutput, public SCStreamDelegate {
 public:
  struct Frame {
    size_t width;
    size_t height;
    pv::OSType format;
    uint32_t topLeft;
    uint32_t centre;
  };
  void streamDidOutputSampleBufferOfType(SCStream*, const pv::SampleBuffer& sample, SCStreamOutputType) override {
    const pv::PixelBufferRef& b = sample.imageBuffer();
    Frame f{b->width(), b->height(), b->pixelFormatType(), 0, 0};
    b->lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
    auto pixel = [&](size_t x, size_t y) {
      const auto* p = static_cast<const uint8_t*>(b->baseAddress()) + y * b->bytesPerRow() + x * 4;
      return (uint32_t(p[3]) << 24) | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
    };
    f.topLeft = pixel(0, 0);
    f.centre = pixel(b->width() / 2, b->height() / 2);
    b->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(f);
    changed_.notify_all();
  }
  void streamDidStopWithError(SCStream*, const SCError& error) override {
    std::lock_guard<std::mutex> lock(mutex_);
    stops_.push_back(error.code);
    changed_.notify_all();
  }
  bool waitFrames(size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kSafetyLimit, [&] { return frames_.size() >= n; });
  }
  bool waitStop() {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kSafetyLimit, [&] { return !stops_.empty(); });
  }
  std::vector<Frame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<int32_t> stops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stops_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Frame> frames_;
  std::vector<int32_t> stops_;
};

// The result of a completion, waited for.
struct Completion {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::optional<SCError> error;
  SCStream::CompletionHandler handler() {
    return [this](std::optional<SCError> e) {
      std::lock_guard<std::mutex> lock(mutex);
      error = e;
      done = true;
      cv.notify_all();
    };
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kSafetyLimit, [&] { return done; });
  }
};

class SystemShareableContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = screens_->addScreen({0, CGRectMake(0, 0, 200, 100), 1, "main", 0xFF000000});
    covered_ = screens_->addWindow({0, 41, std::string("Owner"), std::string("Covered"), CGRectMake(10, 10, 50, 40),
                                    true, kCGWindowSharingReadOnly, 0, 1, false, {}, 0xFFFF0000});
    screens_->addWindow({0, 42, std::string("Other"), std::string("Front"), CGRectMake(0, 0, 120, 80), true,
                         kCGWindowSharingReadOnly, 0, 1, false, {}, 0xFF0000FF});
  }
  SCWindow windowOf(CGWindowID id) {
    for (const auto& w : shareableContentOfWindowServer(true, false).windows)
      if (w.windowID == id) return w;
    return {};
  }
  std::shared_ptr<SCStream> started(std::shared_ptr<SCContentFilter> filter, SCStreamConfiguration configuration) {
    auto stream = SCStream::create(std::move(filter), configuration, recorder_);
    SCError error;
    EXPECT_TRUE(stream->addStreamOutput(recorder_, SCStreamOutputType::Screen, nullptr, &error));
    Completion start;
    stream->startCaptureWithCompletionHandler(start.handler());
    EXPECT_TRUE(start.wait());
    EXPECT_FALSE(start.error.has_value());
    return stream;
  }

  std::shared_ptr<VirtualScreenBackend> screens_ = VirtualScreenBackend::create();
  ScopedBackend scopedScreens_{screens_};
  std::shared_ptr<dispatch::ManualClock> clock_ = std::make_shared<dispatch::ManualClock>();
  dispatch::ScopedClock scopedClock_{clock_};
  ScopedShareableContentBackend scopedContent_{createSystemShareableContentBackend()};
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
  CGDirectDisplayID display_ = 0;
  CGWindowID covered_ = 0;
};

TEST_F(SystemShareableContentTest, QueryLeavesOutDesktopWindowsAndKeepsOffScreenOnesAsAsked) {
  screens_->addWindow({0, 1, std::string("Desktop"), std::string("desk"), CGRectMake(0, 0, 200, 100), true,
                       kCGWindowSharingReadOnly, 0, 1, true});
  screens_->setWindowOnScreen(covered_, false);
  struct Row {
    const char* name;
    bool excludeDesktop;
    bool onScreenOnly;
    size_t windows;
  };
  for (const Row& row : {Row{"everything", false, false, 3}, Row{"without_desktop", true, false, 2},
                         Row{"on_screen_only", true, true, 1}}) {
    std::mutex mutex;
    std::condition_variable cv;
    std::optional<SCShareableContent> answer;
    SCShareableContent::getShareableContentExcludingDesktopWindows(
        row.excludeDesktop, row.onScreenOnly, [&](std::optional<SCShareableContent> content, std::optional<SCError>) {
          std::lock_guard<std::mutex> lock(mutex);
          answer = std::move(content);
          cv.notify_all();
        });
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, kSafetyLimit, [&] { return answer.has_value(); })) << row.name;
    EXPECT_EQ(answer->windows.size(), row.windows) << row.name;
    ASSERT_EQ(answer->displays.size(), 1u);
    EXPECT_EQ(answer->displays[0].displayID, display_);
    EXPECT_EQ(answer->displays[0].width, 200u);
    EXPECT_EQ(answer->displays[0].height, 100u);
  }
  const SCWindow w = windowOf(covered_);
  EXPECT_EQ(w.title, "Covered");
  EXPECT_EQ(w.owningApplication.processID, 41);
  EXPECT_EQ(w.frame, CGRectMake(10, 10, 50, 40));
  EXPECT_FALSE(w.onScreen);
}

TEST_F(SystemShareableContentTest, CoveredWindowStreamsItsOwnPixelsEveryIntervalUntilItCloses) {
  SCStreamConfiguration configuration;
  configuration.width = 50;
  configuration.height = 40;
  configuration.minimumFrameInterval = pv::MediaTime::make(1, 10);
  configuration.showsCursor = false;
  auto stream = started(SCContentFilter::initWithDesktopIndependentWindow(windowOf(covered_)), configuration);
  // One frame at once, then one per interval.
  ASSERT_TRUE(recorder_->waitFrames(1));
  clock_->advance(100ms);
  ASSERT_TRUE(recorder_->waitFrames(2));
  for (const auto& f : recorder_->frames()) {
    EXPECT_EQ(f.width, 50u);
    EXPECT_EQ(f.height, 40u);
    EXPECT_EQ(f.format, pv::kPixelFormatType_32BGRA);
    EXPECT_EQ(f.topLeft, 0xFFFF0000u);
    EXPECT_EQ(f.centre, 0xFFFF0000u);
  }
  screens_->removeWindow(covered_);
  clock_->advance(100ms);
  ASSERT_TRUE(recorder_->waitStop());
  EXPECT_EQ(recorder_->stops(), (std::vector<int32_t>{SCStreamErrorNoCaptureSource}));
  EXPECT_FALSE(stream->isRunning());
}

struct GoneCase {
  const char* name;
  bool display;
};

class SystemShareableContentGoneTest : public SystemShareableContentTest,
                                       public ::testing::WithParamInterface<GoneCase> {};

TEST_P(SystemShareableContentGoneTest, StreamWhoseSourceGoesAwayEndsOnceWithNoCaptureSource) {
  const GoneCase& c = GetParam();
  SCStreamConfiguration configuration;
  configuration.minimumFrameInterval = pv::MediaTime::make(1, 10);
  auto filter = c.display ? SCContentFilter::initWithDisplay(shareableContentOfWindowServer(true, false).displays.at(0), {})
                          : SCContentFilter::initWithDesktopIndependentWindow(windowOf(covered_));
  auto stream = started(filter, configuration);
  ASSERT_TRUE(recorder_->waitFrames(1));
  if (c.display) {
    ASSERT_TRUE(screens_->removeScreen(display_));
  } else {
    ASSERT_TRUE(screens_->removeWindow(covered_));
  }
  clock_->advance(100ms);
  ASSERT_TRUE(recorder_->waitStop());
  EXPECT_FALSE(stream->isRunning());
  // Later intervals neither grab nor end it again.
  clock_->advance(300ms);
  Completion stop;
  stream->stopCaptureWithCompletionHandler(stop.handler());
  ASSERT_TRUE(stop.wait());
  ASSERT_TRUE(stop.error.has_value());
  EXPECT_EQ(stop.error->code, SCStreamErrorAttemptToStopStreamState);
  EXPECT_EQ(recorder_->stops(), (std::vector<int32_t>{SCStreamErrorNoCaptureSource}));
  EXPECT_EQ(recorder_->frames().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Rows, SystemShareableContentGoneTest,
                         ::testing::Values(GoneCase{"window_closed", false}, GoneCase{"display_removed", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SystemShareableContentTest, DisplayStreamScalesTheDisplayAndDrawsTheCursorAtThePointer) {
  SCDisplay display = shareableContentOfWindowServer(true, false).displays.at(0);
  screens_->removeWindow(covered_);
  screens_->setPointerLocation(CGPointMake(100, 50));
  screens_->setCursor(CursorDescription{CGImageCreateFilled(8, 8, 0xFF00FF00), {}, {0, 0}});
  SCStreamConfiguration configuration;
  configuration.width = 100;
  configuration.height = 50;
  auto stream = started(SCContentFilter::initWithDisplay(display, {}), configuration);
  ASSERT_TRUE(recorder_->waitFrames(1));
  const auto f = recorder_->frames().at(0);
  EXPECT_EQ(f.width, 100u);
  EXPECT_EQ(f.height, 50u);
  EXPECT_EQ(f.topLeft, 0xFF0000FFu);  // the front window
  // The pointer at (100, 50) of 200 x 100 is the frame's centre (50, 25).
  EXPECT_EQ(f.centre, 0xFF00FF00u);
  Completion stop;
  stream->stopCaptureWithCompletionHandler(stop.handler());
  ASSERT_TRUE(stop.wait());
  EXPECT_FALSE(stop.error.has_value());
}

TEST_F(SystemShareableContentTest, StartingARunningStreamAndStoppingAStoppedOneCompleteWithErrors) {
  auto stream = started(SCContentFilter::initWithDesktopIndependentWindow(windowOf(covered_)), {});
  Completion again;
  stream->startCaptureWithCompletionHandler(again.handler());
  ASSERT_TRUE(again.wait());
  ASSERT_TRUE(again.error.has_value());
  EXPECT_EQ(again.error->code, SCStreamErrorAttemptToStartStreamState);
  Completion stop, stopAgain;
  stream->stopCaptureWithCompletionHandler(stop.handler());
  ASSERT_TRUE(stop.wait());
  EXPECT_FALSE(stop.error.has_value());
  stream->stopCaptureWithCompletionHandler(stopAgain.handler());
  ASSERT_TRUE(stopAgain.wait());
  ASSERT_TRUE(stopAgain.error.has_value());
  EXPECT_EQ(stopAgain.error->code, SCStreamErrorAttemptToStopStreamState);
}

TEST_F(SystemShareableContentTest, AudioOutputIsRefusedWithoutAudioCapture) {
  auto stream = SCStream::create(SCContentFilter::initWithDesktopIndependentWindow(windowOf(covered_)), {}, recorder_);
  SCError error;
  EXPECT_FALSE(stream->addStreamOutput(recorder_, SCStreamOutputType::Audio, nullptr, &error));
  EXPECT_EQ(error.code, SCStreamErrorInvalidParameter);
  EXPECT_EQ(stream->screenOutputCount(), 0u);
}

// A window server whose display image is opaque BGRX with a zero padding
// byte, as displays grabbed in place are.
class OpaqueDisplayBackend final : public ScreenBackend {
 public:
  std::string name() const override { return "opaque"; }
  std::vector<ScreenDescription> screens() override { return {ScreenDescription{9, CGRectMake(0, 0, 8, 4), 1, "x"}}; }
  std::vector<WindowDescription> windows() override { return {}; }
  CGImageRef windowListImage(const CGRect&, const std::vector<CGWindowID>&, CGFloat) override { return nullptr; }
  CGImageRef displayImage(CGDirectDisplayID) override {
    std::vector<uint8_t> bytes(8 * 4 * 4, 0);
    for (size_t i = 0; i < bytes.size(); i += 4) bytes[i + 2] = 0xC0;  // red, padding 0
    return CGImageCreate(8, 4, 32, kCGImageAlphaNoneSkipFirst | kCGBitmapByteOrder32Little, std::move(bytes));
  }
  std::optional<RunningApplicationDescription> runningApplication(pid_t) override { return std::nullopt; }
  bool activateApplication(pid_t, uint32_t) override { return false; }
  std::optional<CGPoint> pointerLocation() override { return std::nullopt; }
  std::optional<CursorDescription> currentCursor() override { return std::nullopt; }
  std::string executablePath(pid_t) override { return {}; }
  bool preflightScreenCaptureAccess() override { return true; }
};

TEST_F(SystemShareableContentTest, OpaqueDisplayImageStreamsAsOpaqueBgra) {
  ScopedBackend opaque(std::make_shared<OpaqueDisplayBackend>());
  const SCDisplay display = shareableContentOfWindowServer(true, false).displays.at(0);
  auto stream = started(SCContentFilter::initWithDisplay(display, {}), {});
  ASSERT_TRUE(recorder_->waitFrames(1));
  const auto f = recorder_->frames().at(0);
  EXPECT_EQ(f.width, 8u);
  EXPECT_EQ(f.height, 4u);
  EXPECT_EQ(f.topLeft, 0xFFC00000u);
  EXPECT_EQ(f.centre, 0xFFC00000u);
  // Stopped while its backend is still installed: a tick after the test
  // would grab from whatever backend comes next.
  Completion stop;
  stream->stopCaptureWithCompletionHandler(stop.handler());
  ASSERT_TRUE(stop.wait());
}

}  // namespace
}  // namespace platform::screen
