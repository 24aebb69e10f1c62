/*
 * Exercises the choice of screen for a shared window against a virtual window server, without real
 * displays. A common fixture adds screens and windows, feeds the capturer and collects the frames
 * and image requests it makes. Tables of rows cover the crossing test, the corner rule, the
 * compare threshold, failed images, drags and a change of primary display, and single tests follow
 * the skipped ticks and the compare limit. Most rectangles are global with a top-left origin,
 * while the crossing rows and the stored pointer use bottom-left screen coordinates, so y values
 * must be read with that in mind.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/dispatch/clock.h"
#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"
#include "platform/screen/window_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform::screen {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in the namespace of CGRect.
// Failed comparisons then print the four numbers and not raw bytes.
inline void PrintTo(const CGRect& r, std::ostream* os) {
  *os << "(" << r.origin.x << ", " << r.origin.y << ", " << r.size.width << ", " << r.size.height << ")";
}
}  // namespace platform::screen

namespace mervo {
namespace {

namespace ps = platform::screen;
namespace pv = platform::video;
namespace pd = platform::dispatch;
using testing::MediaLogCapture;
using C = NqMacShareCGImageCapturer;

constexpr pid_t kOwnerPid = 700;
// The two fills must differ clearly in brightness, not just in hue, because the compare looks at
// luma alone.
constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kBlue = 0xFF0000FF;

// Global top-left bounds of the screens, the primary first.
using Layout = std::vector<ps::CGRect>;
const Layout kOne{ps::CGRectMake(0, 0, 1920, 1080)};
const Layout kSideBySide{ps::CGRectMake(0, 0, 1920, 1080), ps::CGRectMake(1920, 0, 1920, 1080)};
// The two heads of the Xephyr peer: the second is shorter.
const Layout kUneven{ps::CGRectMake(0, 0, 1920, 1080), ps::CGRectMake(1920, 0, 1280, 1024)};
// The second screen's x of -1280 is the negative of its width, which is how the crossing test
// recognises a left neighbour.
const Layout kLeftOfPrimary{ps::CGRectMake(0, 0, 1920, 1080), ps::CGRectMake(-1280, 0, 1280, 1024)};
// In screen coordinates the second screen starts at y 1080, the top edge of the primary.
const Layout kAbovePrimary{ps::CGRectMake(0, 0, 1920, 1080), ps::CGRectMake(0, -1080, 1920, 1080)};
// The 80 points between 1920 and 2000 keep the pair from counting as side by side.
const Layout kGapBetween{ps::CGRectMake(0, 0, 1920, 1080), ps::CGRectMake(2000, 0, 1920, 1080)};
const Layout kThreeInARow{ps::CGRectMake(0, 0, 1920, 1080), ps::CGRectMake(1920, 0, 1920, 1080),
                          ps::CGRectMake(3840, 0, 1920, 1080)};

// Has to give the same text as the backend's call details, since the expected rectangles are
// compared with those as strings.
std::string rectText(const ps::CGRect& r) {
  char text[96];
  std::snprintf(text, sizeof text, "%g,%g,%g,%g", r.origin.x, r.origin.y, r.size.width, r.size.height);
  return text;
}

// The member order matters: the virtual backend is installed by scope_ before capturer_ is
// created, and members are destroyed in reverse, so the fixture lets go of the capturer before the
// backend and the frame list it writes to.
class SplitRectTest : public ::testing::Test {
 protected:
  // Display ids 1, 2, 3 ... in layout order.
  void addScreens(const Layout& layout, ps::CGFloat scale = 1) {
    for (const ps::CGRect& bounds : layout) {
      ps::VirtualScreenSpec spec;
      // Counts on from the screens already added, so a second call in the same test would not
      // reuse ids.
      spec.displayID = static_cast<ps::CGDirectDisplayID>(screens_.size() + 1);
      spec.bounds = bounds;
      spec.backingScaleFactor = scale;
      screens_.push_back(backend_->addScreen(spec));
    }
  }

  ps::CGWindowID addWindow(const ps::CGRect& bounds, uint32_t fill) {
    ps::VirtualWindowSpec spec;
    spec.ownerPID = kOwnerPid;
    spec.ownerName = "TextEdit";
    spec.name = "notes.txt";
    spec.bounds = bounds;
    spec.fillColor = fill;
    return backend_->addWindow(spec);
  }

  // The shared window, in front of nothing else yet.
  ps::CGWindowID share(const ps::CGRect& bounds) {
    window_ = addWindow(bounds, kRed);
    // Selects the window by id, so windows added later to cover it do not change what is shared.
    capturer_->selectCaptureWindowWithId(window_);
    return window_;
  }

  // Global top-left points.
  void pointerAt(ps::CGFloat x, ps::CGFloat y) { backend_->setPointerLocation(ps::CGPointMake(x, y)); }

  // Past the six skipped straddling ticks.
  void skipBeginFrames() { capturer_->setIgnoreBeginFrameCnt(C::kIgnoreBeginFrameMax + 1); }

  // The rectangles of the window images taken since the last clear.
  std::vector<std::string> imageRects() {
    std::vector<std::string> rects;
    for (const ps::ScreenCall& call : backend_->operations()) {
      if (call.kind != ps::ScreenCallKind::WindowListImage) continue;
      // Takes the text between a five-character prefix and the first space, which is the
      // rectangle. The minus 5 turns the position of the space into a length.
      rects.push_back(call.detail.substr(5, call.detail.find(' ') - 5));
    }
    return rects;
  }

  C::AdapterCalls calls() {
    C::AdapterCalls c;
    c.enableCaptureMouse = [] { return false; };
    c.screenCaptureCallback = [](int64_t, int32_t) {};
    // Delivered frames are kept in order, so tests can check both how many came out and their
    // size.
    c.shareOutputImageBuffer = [this](const pv::PixelBufferRef& buffer, uint64_t) { frames_.push_back(buffer); };
    c.hidenShareBorder = [] {};
    c.showWindowShareBorderUpdateRect = [](const ps::CGRect&) {};
    return c;
  }

  std::shared_ptr<ps::VirtualScreenBackend> backend_ = ps::VirtualScreenBackend::create();
  ps::ScopedBackend scope_{backend_};
  std::vector<ps::CGDirectDisplayID> screens_;
  ps::CGWindowID window_ = 0;
  std::vector<pv::PixelBufferRef> frames_;
  std::shared_ptr<C> capturer_ = C::create(calls());
};

// ---------------------------------------------------------------------------
// Cross test

struct CrossRow {
  friend void PrintTo(const CrossRow& row, std::ostream* os) { *os << row.name; }
  const char* name;
  Layout layout;
  // Screen coordinates.
  ps::CGRect rect;
  bool cross;
};

class CrossScreenTest : public SplitRectTest, public ::testing::WithParamInterface<CrossRow> {};

TEST_P(CrossScreenTest, StraddlesTheEdgeBetweenTheFirstTwoScreens) {
  addScreens(GetParam().layout);
  // The rectangle goes in unflipped, because whetherCrossScreen expects screen coordinates, unlike
  // getWindowSplitRect.
  EXPECT_EQ(capturer_->whetherCrossScreen(GetParam().rect), GetParam().cross);
}

// For side by side screens the edge is at x 1920: 1800 plus 400 passes it, 1520 plus 400 only
// reaches it, and a start at 1920 is not left of it. In the stacked row the edge is at y 1080,
// between 1000 and 1200. The window at 3700 passes the edge at 3840, but only the pair meeting at
// 1920 is looked at.
INSTANTIATE_TEST_SUITE_P(
    Rows, CrossScreenTest,
    ::testing::Values(
        CrossRow{"NoScreens", {}, ps::CGRectMake(100, 100, 400, 300), false},
        CrossRow{"OneScreenNeverCrosses", kOne, ps::CGRectMake(1800, 100, 400, 300), false},
        CrossRow{"SideBySideStraddling", kSideBySide, ps::CGRectMake(1800, 100, 400, 300), true},
        CrossRow{"SideBySideEndingOnTheEdge", kSideBySide, ps::CGRectMake(1520, 100, 400, 300), false},
        CrossRow{"SideBySideStartingOnTheEdge", kSideBySide, ps::CGRectMake(1920, 100, 400, 300), false},
        CrossRow{"SideBySideWhollyOnTheSecond", kSideBySide, ps::CGRectMake(2000, 100, 400, 300), false},
        // Only the x axis counts for screens side by side.
        CrossRow{"SideBySideAboveBothStillCrosses", kSideBySide, ps::CGRectMake(1800, 5000, 400, 300), true},
        CrossRow{"ShorterSecondScreenStraddling", kUneven, ps::CGRectMake(1800, 100, 400, 300), true},
        CrossRow{"SecondLeftOfPrimaryStraddlingItsLeftEdge", kLeftOfPrimary, ps::CGRectMake(-100, 100, 400, 300),
                 true},
        CrossRow{"SecondLeftOfPrimaryWhollyOnIt", kLeftOfPrimary, ps::CGRectMake(-900, 100, 400, 300), false},
        CrossRow{"StackedStraddlingTheUpperBottomEdge", kAbovePrimary, ps::CGRectMake(100, 1000, 400, 200), true},
        CrossRow{"StackedWhollyOnThePrimary", kAbovePrimary, ps::CGRectMake(100, 100, 400, 300), false},
        // A gap makes the pair count as stacked, and both share y 0.
        CrossRow{"GapMeansStackedSoAnXStraddleIsNoCross", kGapBetween, ps::CGRectMake(1950, 100, 400, 300), false},
        CrossRow{"ThirdScreenEdgeIsIgnored", kThreeInARow, ps::CGRectMake(3700, 100, 400, 300), false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Corner rule (no crossing)

constexpr ps::CGDirectDisplayID kNotAScreen = 99;

struct CornerRow {
  friend void PrintTo(const CornerRow& row, std::ostream* os) { *os << row.name; }
  const char* name;
  Layout layout;
  // Global top-left.
  ps::CGRect window;
  // Global top-left as well, since the result is flipped back before it is returned.
  ps::CGRect split;
  // Index of the screen chosen; -1: screenNumber kept as it was.
  int screen;
};

class CornerRuleTest : public SplitRectTest, public ::testing::WithParamInterface<CornerRow> {};

TEST_P(CornerRuleTest, ClipsToTheScreenHoldingACorner) {
  const CornerRow& row = GetParam();
  addScreens(row.layout);
  share(row.window);
  // An id that no screen has shows whether the call chose a screen or left the number alone.
  capturer_->setScreenNumber(kNotAScreen);

  EXPECT_EQ(capturer_->getWindowSplitRect(row.window), row.split);
  const std::optional<ps::CGDirectDisplayID> expected =
      row.screen < 0 ? kNotAScreen : screens_.at(static_cast<size_t>(row.screen));
  EXPECT_EQ(capturer_->screenNumber(), expected);
}

// The vertical rows pass through both flips. For a window at y -100 and 600 high, the screen y is
// 1080 + 100 - 600 = 580, the clip at 1080 leaves a height of 500, and flipping back gives y 0.
// For y 800 the screen y is -320, the clip at 0 leaves 280, and flipping back gives 800 again.
INSTANTIATE_TEST_SUITE_P(
    Rows, CornerRuleTest,
    ::testing::Values(
        CornerRow{"InsideUnchanged", kOne, ps::CGRectMake(100, 100, 800, 600), ps::CGRectMake(100, 100, 800, 600), 0},
        CornerRow{"WholeScreenUnchanged", kOne, ps::CGRectMake(0, 0, 1919, 1079), ps::CGRectMake(0, 0, 1919, 1079),
                  0},
        CornerRow{"OffTheRightClipped", kOne, ps::CGRectMake(1500, 100, 800, 600),
                  ps::CGRectMake(1500, 100, 420, 600), 0},
        CornerRow{"OffTheLeftClipped", kOne, ps::CGRectMake(-200, 100, 800, 600), ps::CGRectMake(0, 100, 600, 600),
                  0},
        CornerRow{"OffTheTopClipped", kOne, ps::CGRectMake(100, -100, 800, 600), ps::CGRectMake(100, 0, 800, 500), 0},
        CornerRow{"OffTheBottomClipped", kOne, ps::CGRectMake(100, 800, 800, 600),
                  ps::CGRectMake(100, 800, 800, 280), 0},
        CornerRow{"WhollyOffGivesZeroAndKeepsScreen", kOne, ps::CGRectMake(2000, 100, 400, 300), ps::CGRectZero, -1},
        // Left side off and right edge exactly on the screen's right edge:
        // no corner test holds.
        CornerRow{"RightEdgeOnTheScreenRightEdgeFailsRightTests", kOne, ps::CGRectMake(-100, 100, 2020, 600),
                  ps::CGRectZero, -1},
        CornerRow{"RightEdgeOnePointInsidePasses", kOne, ps::CGRectMake(-100, 100, 2019, 600),
                  ps::CGRectMake(0, 100, 1919, 600), 0},
        CornerRow{"WhollyOnTheSecondOfTwo", kSideBySide, ps::CGRectMake(2000, 100, 400, 300),
                  ps::CGRectMake(2000, 100, 400, 300), 1},
        // Mostly on the third screen; its bottom left corner is on the second.
        CornerRow{"ThreeScreensBottomLeftCornerWins", kThreeInARow, ps::CGRectMake(3800, 100, 1000, 600),
                  ps::CGRectMake(3800, 100, 40, 600), 1},
        CornerRow{"SecondLeftOfPrimaryHoldsTheWindow", kLeftOfPrimary, ps::CGRectMake(-1000, 100, 400, 300),
                  ps::CGRectMake(-1000, 100, 400, 300), 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The call returns before it touches any state, so the screen number stays unset.
TEST_F(SplitRectTest, NoScreensGiveTheZeroRectangle) {
  share(ps::CGRectMake(100, 100, 400, 300));
  EXPECT_EQ(capturer_->getWindowSplitRect(ps::CGRectMake(100, 100, 400, 300)), ps::CGRectZero);
  EXPECT_FALSE(capturer_->screenNumber());
}

// ---------------------------------------------------------------------------
// A window straddling two screens

const ps::CGRect kStraddling = ps::CGRectMake(1800, 100, 400, 300);
// The shared edge at x 1920 splits the 400 points of the straddling window into 1920 - 1800 = 120
// here and 2200 - 1920 = 280 below.
const ps::CGRect kOnFirst = ps::CGRectMake(1800, 100, 120, 300);
const ps::CGRect kOnSecond = ps::CGRectMake(1920, 100, 280, 300);

// Runs the real timer path on a manual clock, so the ticks come only when the test advances time.
// The clock has to be in place before start() so that the timer is driven by it.
TEST_F(SplitRectTest, StraddlingSkipsSixTicksThenComparesWithThePrimaryFirst) {
  addScreens(kSideBySide);
  share(kStraddling);
  auto clock = std::make_shared<pd::ManualClock>();
  pd::ScopedClock scopedClock(clock);
  const auto interval = std::chrono::nanoseconds(C::timerIntervalNanoseconds(C::kDefaultFrame));
  capturer_->start();
  backend_->clearOperations();

  // The first tick is due at once, the next ones an interval apart.
  for (int tick = 1; tick <= 6; ++tick) {
    clock->advance(tick == 1 ? pd::Duration::zero() : interval);
    // An empty synchronous task waits until the tick queued before it has run; only then are the
    // counter and the frames checked.
    capturer_->taskQueue()->sync([] {});
    EXPECT_EQ(capturer_->ignoreBeginFrameCnt(), tick);
  }
  EXPECT_TRUE(frames_.empty());
  EXPECT_TRUE(imageRects().empty());

  // The window shows on both screens alike: the primary matches, and the
  // frame is the window over the part on it.
  clock->advance(interval);
  capturer_->taskQueue()->sync([] {});
  EXPECT_EQ(capturer_->screenNumber(), screens_[0]);
  EXPECT_EQ(capturer_->blurred_detect_times(), 1);
  // Three requests for the same part: the window alone and the screen for the compare, then the
  // image for the frame itself.
  EXPECT_EQ(imageRects(), (std::vector<std::string>{rectText(kOnFirst), rectText(kOnFirst), rectText(kOnFirst)}));
  ASSERT_EQ(frames_.size(), 1u);
  EXPECT_EQ(frames_[0]->width(), 120u);
  EXPECT_EQ(frames_[0]->height(), 300u);

  // Remembered from now on: no more compares.
  backend_->clearOperations();
  clock->advance(interval);
  capturer_->taskQueue()->sync([] {});
  // Only the frame's own image is requested now, because a remembered screen skips the compare.
  EXPECT_EQ(imageRects(), std::vector<std::string>{rectText(kOnFirst)});
  EXPECT_EQ(capturer_->blurred_detect_times(), 1);
  EXPECT_EQ(frames_.size(), 2u);
  capturer_->stop();
}

TEST_F(SplitRectTest, CoveredOnThePrimaryMatchesTheSecondScreen) {
  addScreens(kSideBySide);
  share(kStraddling);
  // Added after the shared window and so in front of it. The cover is exactly the part on the
  // primary, where all pixels then differ, while the second screen still shows the window.
  addWindow(kOnFirst, kBlue);
  skipBeginFrames();
  MediaLogCapture logs;

  EXPECT_EQ(capturer_->getWindowSplitRect(kStraddling), kOnSecond);
  EXPECT_EQ(capturer_->screenNumber(), screens_[1]);
  // One miss on the primary and one match on the second screen, both within a single call.
  EXPECT_EQ(capturer_->blurred_detect_times(), 2);
  const auto warnings = MediaLogCapture::matching(
      "[Mac] [Share] blurred compare is large than threshold. the window may not on this screen");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, kLogWarn);
}

// Follows the compare limit to its end: a window hidden on both screens misses until no compares
// are left, and after that a white frame of the clipped size is delivered without an image being
// requested.
TEST_F(SplitRectTest, AfterFourComparesAStraddlingWindowGetsWhiteFrames) {
  addScreens(kSideBySide);
  share(kStraddling);
  // Covered on both screens: every compare misses.
  addWindow(kStraddling, kBlue);
  skipBeginFrames();
  capturer_->setBFirstFrame(false);

  // Two ticks of two missed compares each; the last miss leaves the whole
  // window with no screen.
  for (int tick = 0; tick < 2; ++tick) {
    // A miss puts the whole window back, and after the miss on the second screen no further screen
    // clips it. The result is therefore the full 400 points.
    EXPECT_EQ(capturer_->getWindowSplitRect(kStraddling), kStraddling);
    EXPECT_FALSE(capturer_->screenNumber());
  }
  EXPECT_EQ(capturer_->blurred_detect_times(), 4);

  // No compare left: clipped against each screen in turn, still no screen.
  backend_->clearOperations();
  capturer_->captureWindowImageFrame();
  EXPECT_TRUE(imageRects().empty());
  EXPECT_FALSE(capturer_->screenNumber());
  ASSERT_EQ(frames_.size(), 1u);
  const pv::PixelBufferRef& frame = frames_[0];
  // The clip to the primary leaves x 1800 to 1920. The second screen starts at 1920, finds no
  // overlap with that and leaves the width at 120.
  EXPECT_EQ(frame->width(), 120u);
  EXPECT_EQ(frame->height(), 300u);
  ASSERT_EQ(frame->lockBaseAddress(pv::kPixelBufferLock_ReadOnly), pv::kCVReturnSuccess);
  const auto* y = static_cast<const uint8_t*>(frame->baseAddressOfPlane(0));
  const auto* uv = static_cast<const uint8_t*>(frame->baseAddressOfPlane(1));
  // Luma 235 with both chroma values at 128 is white in video range.
  EXPECT_EQ(y[0], 235);
  // The last visible pixel, row 299 and column 119 of 120 x 300, found through the stride as rows
  // may be padded.
  EXPECT_EQ(y[frame->bytesPerRowOfPlane(0) * 299 + 119], 235);
  EXPECT_EQ(uv[0], 128);
  EXPECT_EQ(uv[1], 128);
  frame->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  EXPECT_EQ(capturer_->blurred_detect_times(), 4);
}

// Exactly half of the positions differing still counts as a match.
struct HalfRow {
  friend void PrintTo(const HalfRow& row, std::ostream* os) { *os << row.name; }
  const char* name;
  // Width of the cover over the left of the part on the primary (100 x 100
  // points); 0: none.
  ps::CGFloat coverWidth;
  int screen;
};

class BlurredThresholdTest : public SplitRectTest, public ::testing::WithParamInterface<HalfRow> {};

// The part on the primary is 100 x 100 points, so one covered column is one percent. A cover of 50
// columns gives 5000 of 10000 differing, which is not above one half and matches; 51 columns give
// 5100 and miss. The cover ends at x 1920 at the latest, so the second screen matches after a
// miss.
TEST_P(BlurredThresholdTest, MoreThanHalfDifferingMisses) {
  addScreens(kSideBySide);
  const ps::CGRect window = ps::CGRectMake(1820, 100, 200, 100);
  share(window);
  if (GetParam().coverWidth > 0) addWindow(ps::CGRectMake(1820, 100, GetParam().coverWidth, 100), kBlue);
  skipBeginFrames();

  capturer_->getWindowSplitRect(window);
  EXPECT_EQ(capturer_->screenNumber(), screens_.at(static_cast<size_t>(GetParam().screen)));
}

INSTANTIATE_TEST_SUITE_P(Rows, BlurredThresholdTest,
                         ::testing::Values(HalfRow{"Uncovered", 0, 0}, HalfRow{"ExactlyHalfMatches", 50, 0},
                                           HalfRow{"OneColumnMoreMisses", 51, 1},
                                           HalfRow{"WhollyCoveredMisses", 100, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A part larger than 3840 x 2160 pixels is compared whole, not the part
// that fits the usual buffers: the difference lies past it.
TEST_F(SplitRectTest, CropLargerThanTheScratchBuffersIsComparedWhole) {
  // At scale 2 the 2000 x 1200 points on the primary become 4000 x 2400 pixels, or 9600000 luma
  // bytes, against 8294400 for a 3840 x 2160 crop.
  addScreens({ps::CGRectMake(0, 0, 2000, 1400), ps::CGRectMake(2000, 0, 2000, 1400)}, 2);
  const ps::CGRect window = ps::CGRectMake(0, 0, 2100, 1200);
  share(window);
  // 4000 x 2400 pixels on the primary; the bottom 55 % of its rows covered.
  addWindow(ps::CGRectMake(0, 540, 2000, 660), kBlue);
  ASSERT_GT(size_t{4000} * 2400, C::kBlurredCompareBufferSize);
  skipBeginFrames();

  // The cover ends at x 2000, so the 100 points on the second screen are uncovered and match.
  EXPECT_EQ(capturer_->getWindowSplitRect(window), ps::CGRectMake(2000, 0, 100, 1200));
  EXPECT_EQ(capturer_->screenNumber(), screens_[1]);
  EXPECT_EQ(capturer_->blurred_detect_times(), 2);
}

struct ImageFailureRow {
  friend void PrintTo(const ImageFailureRow& row, std::ostream* os) { *os << row.name; }
  const char* name;
  // Window images taken before the failing one.
  int skip;
  const char* error;
};

class BlurredImageFailureTest : public SplitRectTest, public ::testing::WithParamInterface<ImageFailureRow> {};

// Fails one of the two images of the first compare and checks that the call leaves no trace, so
// that the next call can start over.
TEST_P(BlurredImageFailureTest, MissingImageEndsTheCallWithZero) {
  addScreens(kSideBySide);
  share(kStraddling);
  skipBeginFrames();
  // Values that no real position in this test has, to show that the failed call returned before
  // storing the last points.
  capturer_->setMouseLastPoint(ps::CGPointMake(7, 7));
  capturer_->setWindowLastPoint(ps::CGPointMake(8, 8));
  pointerAt(500, 500);
  // With nothing skipped the window image fails, with one skipped the screen image does.
  backend_->injectFailure({ps::ScreenCallKind::WindowListImage, -1, 1, GetParam().skip});
  MediaLogCapture logs;

  EXPECT_EQ(capturer_->getWindowSplitRect(kStraddling), ps::CGRectZero);
  const auto errors = MediaLogCapture::matching(GetParam().error);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, kLogError);
  // The compare is counted after both images are there, so neither failure may raise the counter.
  EXPECT_EQ(capturer_->blurred_detect_times(), 0);
  EXPECT_FALSE(capturer_->screenNumber());
  EXPECT_EQ(capturer_->mouseLastPoint(), ps::CGPointMake(7, 7));
  EXPECT_EQ(capturer_->windowLastPoint(), ps::CGPointMake(8, 8));

  // The next call tries again.
  EXPECT_EQ(capturer_->getWindowSplitRect(kStraddling), kOnFirst);
  EXPECT_EQ(capturer_->blurred_detect_times(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, BlurredImageFailureTest,
    ::testing::Values(
        ImageFailureRow{"WindowImage", 0, "[Mac] [Share] CGImage ListCreateImage windows window image is null"},
        ImageFailureRow{"ScreenImage", 1, "[Mac] [Share] CGImage ListCreateImage screenRectImage is null"}),
    [](const auto& info) { return std::string(info.param.name); });

// The remembered screen of the shorter head holds no row of a window below
// its bottom edge: an empty part, not a negative height.
TEST_F(SplitRectTest, RememberedScreenWithoutThePartGivesAnEmptyRectangle) {
  // The shorter second screen covers y 56 to 1080 in screen coordinates, as 1080 - 1024 = 56. The
  // window below covers y 0 to 40, so none of its rows are on that screen.
  addScreens(kUneven);
  const ps::CGRect window = ps::CGRectMake(1800, 1040, 300, 40);
  share(window);
  skipBeginFrames();
  // With a remembered screen the compare is skipped and the window is clipped to it directly.
  capturer_->setScreenNumber(screens_[1]);

  const ps::CGRect split = capturer_->getWindowSplitRect(window);
  // The horizontal part is still cut as usual: 2100 - 1920 = 180. Only the height collapses, from
  // 40 - 56 = -16 to 0.
  EXPECT_EQ(split.size.width, 180);
  EXPECT_EQ(split.size.height, 0);
  capturer_->captureWindowImageFrame();
  // An empty part must not lead to a frame, not even a white one.
  EXPECT_TRUE(frames_.empty());
}

// ---------------------------------------------------------------------------
// Drag

struct DragRow {
  friend void PrintTo(const DragRow& row, std::ostream* os) { *os << row.name; }
  const char* name;
  // Global top-left pointer positions before and now.
  ps::CGPoint pointerBefore;
  // Compared with pointerBefore by the drag test, and it also decides which screen is taken when a
  // drag is found.
  ps::CGPoint pointerNow;
  // The window's origin before (it is kStraddling now).
  ps::CGPoint windowBefore;
  // When set, movement is not treated as a drag and the remembered screen stands.
  bool firstFrame;
  // Remembered before the call.
  int screenBefore;
  int screenAfter;
  ps::CGRect split;
};

class DragTest : public SplitRectTest, public ::testing::WithParamInterface<DragRow> {};

// Sets the state an earlier call would have left behind, then makes one call with the window at
// its new place. A drag needs the pointer and the window to have moved on a common axis since that
// state.
TEST_P(DragTest, FollowsThePointerScreenWhileDragging) {
  const DragRow& row = GetParam();
  addScreens(kSideBySide);
  share(kStraddling);
  skipBeginFrames();
  capturer_->setBFirstFrame(row.firstFrame);
  capturer_->setScreenNumber(screens_.at(static_cast<size_t>(row.screenBefore)));
  // Stored in screen coordinates like the pointer.
  capturer_->setMouseLastPoint(ps::flipPoint(row.pointerBefore, kSideBySide[0]));
  // Not flipped, unlike the pointer, because the window's origin is stored as it came in with the
  // bounds.
  capturer_->setWindowLastPoint(row.windowBefore);
  pointerAt(row.pointerNow.x, row.pointerNow.y);
  backend_->clearOperations();

  EXPECT_EQ(capturer_->getWindowSplitRect(kStraddling), row.split);
  EXPECT_EQ(capturer_->screenNumber(), screens_.at(static_cast<size_t>(row.screenAfter)));
  // Either the pointer or the remembered number names the screen, so no pixels need to be
  // compared.
  EXPECT_TRUE(imageRects().empty());
  EXPECT_EQ(capturer_->mouseLastPoint(), ps::flipPoint(row.pointerNow, kSideBySide[0]));
  EXPECT_EQ(capturer_->windowLastPoint(), kStraddling.origin);
}

// In the first row pointer and window both move 200 points in x, and the pointer ends on the
// second screen. The edge rows rely on inclusive bounds: x 3840 is 1920 + 1920, and y 1080 flips
// to 0. In the row with different axes the pointer moves in x and the window in y, and in the last
// but one the moves of 0.5 truncate to 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, DragTest,
    ::testing::Values(
        DragRow{"PointerOnTheSecond", {1850, 150}, {2050, 150}, {1600, 100}, false, 0, 1, kOnSecond},
        DragRow{"PointerOnThePrimary", {2050, 150}, {1850, 150}, {2000, 100}, false, 1, 0, kOnFirst},
        DragRow{"VerticalDragOnTheSecond", {2050, 150}, {2050, 350}, {1800, -100}, false, 0, 1, kOnSecond},
        DragRow{"PointerOnTheSecondRightEdge", {3700, 150}, {3840, 150}, {1660, 100}, false, 0, 1, kOnSecond},
        DragRow{"PointerOnThePrimaryLeftEdge", {100, 150}, {0, 150}, {1900, 100}, false, 1, 0, kOnFirst},
        DragRow{"PointerOnThePrimaryBottomEdge", {100, 150}, {100, 1080}, {1800, -830}, false, 1, 0, kOnFirst},
        // Both frames contain the shared edge: the later one's id stands
        // while the part is already cut to the primary.
        DragRow{"PointerOnTheSharedEdge", {1800, 150}, {1920, 150}, {1680, 100}, false, 0, 1, kOnFirst},
        DragRow{"PointerMovedWindowStillIsNoDrag", {1850, 150}, {2050, 150}, {1800, 100}, false, 0, 0, kOnFirst},
        DragRow{"DifferentAxesAreNoDrag", {1850, 150}, {2050, 150}, {1800, 50}, false, 0, 0, kOnFirst},
        DragRow{"SubPointMovesAreNoDrag", {2049.5, 150}, {2050, 150}, {1799.5, 100}, false, 0, 0, kOnFirst},
        DragRow{"NoDragBeforeTheFirstFrame", {1850, 150}, {2050, 150}, {1600, 100}, true, 0, 0, kOnFirst}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Primary display change

struct PrimaryChangeRow {
  friend void PrintTo(const PrimaryChangeRow& row, std::ostream* os) { *os << row.name; }
  const char* name;
  int screenCount;
  // Remembered before; -1 none.
  int screenBefore;
  int screenAfter;
};

class PrimaryChangeTest : public SplitRectTest, public ::testing::WithParamInterface<PrimaryChangeRow> {};

// Replaces the arrangement between two calls. The window lies on no screen, so the corner rule
// cannot choose one and a changed number can come only from the mapping of the primary display.
TEST_P(PrimaryChangeTest, MapsTheRememberedScreenAndLogsBothIds) {
  const PrimaryChangeRow& row = GetParam();
  addScreens(row.screenCount == 3 ? kThreeInARow : kSideBySide);
  const ps::CGRect offAll = ps::CGRectMake(9000, 9000, 100, 100);
  share(offAll);
  // Makes the capturer record display 1 as primary. Without an earlier primary, the next call
  // would have no change to detect.
  capturer_->getWindowSplitRect(offAll);
  ASSERT_EQ(capturer_->lastFirstDisplayID(), screens_[0]);

  // The menu bar moves to the second display: it is listed first now, at
  // the origin.
  for (ps::CGDirectDisplayID id : screens_) backend_->removeScreen(id);
  // Added first and placed at the origin, so it is listed first and serves as the new primary. The
  // ids stay with their displays; only order and positions change.
  backend_->addScreen({screens_[1], ps::CGRectMake(0, 0, 1920, 1080)});
  backend_->addScreen({screens_[0], ps::CGRectMake(-1920, 0, 1920, 1080)});
  if (row.screenCount == 3) backend_->addScreen({screens_[2], ps::CGRectMake(1920, 0, 1920, 1080)});
  capturer_->setScreenNumber(row.screenBefore < 0 ? std::nullopt
                                                  : std::optional(screens_.at(static_cast<size_t>(row.screenBefore))));
  pointerAt(300, 400);
  MediaLogCapture logs;

  EXPECT_EQ(capturer_->getWindowSplitRect(offAll), ps::CGRectZero);
  EXPECT_EQ(capturer_->screenNumber(), screens_.at(static_cast<size_t>(row.screenAfter)));
  EXPECT_EQ(capturer_->lastFirstDisplayID(), screens_[1]);
  // The pointer is stored in screen coordinates: 1080 - 400 = 680.
  EXPECT_EQ(capturer_->mouseLastPoint(), ps::CGPointMake(300, 680));
  EXPECT_EQ(capturer_->windowLastPoint(), offAll.origin);
  const auto warnings = MediaLogCapture::matching("[Mac] [Share] first display change from:1 to 2 by user");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].level, kLogWarn);

  // The new primary was stored by the call before, so a further call must not log the change
  // again.
  capturer_->getWindowSplitRect(offAll);
  EXPECT_EQ(MediaLogCapture::matching("first display change").size(), 1u);
}

// The remembered number is exchanged only between the old and the new primary. No number and a
// third screen both end at the old primary, index 0.
INSTANTIATE_TEST_SUITE_P(Rows, PrimaryChangeTest,
                         ::testing::Values(PrimaryChangeRow{"OldPrimaryBecomesNewPrimary", 2, 0, 1},
                                           PrimaryChangeRow{"NewPrimaryBecomesOldPrimary", 2, 1, 0},
                                           PrimaryChangeRow{"NoneBecomesOldPrimary", 2, -1, 0},
                                           PrimaryChangeRow{"ThirdScreenBecomesOldPrimary", 3, 2, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervo
