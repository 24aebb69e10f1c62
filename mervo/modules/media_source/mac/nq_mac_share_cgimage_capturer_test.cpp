/*
 * Drives a window image capturer with a hand-moved clock against a virtual window server, then
 * checks what it delivered, reported and logged. A typical test selects the fixture's window,
 * starts the capturer, fires the first tick with a zero advance, changes the virtual server and
 * lets more ticks pass. Reports are pairs of type and reason; the reason tells an operation called
 * from outside (0) from a change the capturer noticed itself. Several behaviours hang on counters
 * kept from tick to tick, so the exact number and order of ticks in a test matter.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer.h"

#include "mervo/modules/media_source/mac/nq_mac_screen_grab_util.h"
#include "mervo/modules/media_source/mac/nq_mac_share_cgimage_capturer_test_fixture.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;
using testing::WindowImageCapturerTest;
using Report = std::pair<int64_t, int32_t>;
using Reports = std::vector<Report>;
namespace ps = platform::screen;
namespace pv = platform::video;
using std::chrono::nanoseconds;

// The closed-window tests expect a count and " time" right after this prefix, as in "0 time", so
// its length is also where they cut the message.
constexpr const char* kClosedLine = "[Mac] [Share] windowList count == 0 window closed stop share at ";

// The luma the grab utilities give a window of one colour.
uint8_t lumaOf(uint32_t color) {
  // Expected values go through the same conversion as the captured frames, so the tests need no
  // hand-computed luma. With one colour throughout, the first byte stands for the whole plane.
  pv::PixelBufferRef buffer = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(ps::CGImageCreateFilled(4, 4, color));
  buffer->lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  const uint8_t y = *static_cast<const uint8_t*>(buffer->baseAddressOfPlane(0));
  buffer->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  return y;
}

// ---------------------------------------------------------------------------
// Timer

struct IntervalCase {
  const char* name;
  // Frames per second, handed to setFrame.
  int32_t frame;
  // One second divided by the rate with the fraction dropped: 1000000000 / 15 gives 66666666, not
  // 66666667.
  int64_t intervalNs;
};

class WindowImageIntervalTest : public WindowImageCapturerTest, public ::testing::WithParamInterface<IntervalCase> {};

// Pins the period to the nanosecond. At 15 frames per second, 66666665 ns after the first tick
// there is still one frame, and the next nanosecond brings the second. The last full step shows
// that the third tick keeps the same spacing.
TEST_P(WindowImageIntervalTest, FirstTickAtOnceThenOneEveryTruncatedInterval) {
  const IntervalCase& c = GetParam();
  EXPECT_EQ(NqMacShareCGImageCapturer::timerIntervalNanoseconds(c.frame), static_cast<uint64_t>(c.intervalNs));
  capturer_->selectCaptureWindowWithId(window_);
  capturer_->setFrame(c.frame);
  startAndFirstTick();
  EXPECT_EQ(record_.frameCount(), 1u);
  advance(nanoseconds(c.intervalNs - 1));
  EXPECT_EQ(record_.frameCount(), 1u);
  advance(nanoseconds(1));
  EXPECT_EQ(record_.frameCount(), 2u);
  advance(nanoseconds(c.intervalNs));
  EXPECT_EQ(record_.frameCount(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowImageIntervalTest,
                         ::testing::Values(IntervalCase{"fifteen_per_second", 15, 66666666},
                                           IntervalCase{"thirty_per_second", 30, 33333333},
                                           IntervalCase{"one_per_second", 1, 1000000000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A way to make a running capturer take up a new rate. The rows show that pause followed by resume
// does it, and so does a second start without a stop.
struct RestartCase {
  const char* name;
  std::function<void(NqMacShareCGImageCapturer&)> restart;
};

class WindowImageSetFrameTest : public WindowImageCapturerTest, public ::testing::WithParamInterface<RestartCase> {};

// A rate set in mid-run is kept for the next timer. The running one still fires at 66666666 ns, so
// nothing comes at 33333333 ns, where a 30 per second timer would have ticked.
TEST_P(WindowImageSetFrameTest, SetFrameWhileRunningWaitsForTheNextTimer) {
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  capturer_->setFrame(30);
  advance(nanoseconds(33333333));
  EXPECT_EQ(record_.frameCount(), 1u) << "the running timer keeps 1/15 s";
  // Completes the old period: the two advances add up to exactly kInterval15.
  advance(nanoseconds(kInterval15 - 33333333));
  EXPECT_EQ(record_.frameCount(), 2u);
  GetParam().restart(*capturer_);
  advance(nanoseconds(0));
  EXPECT_EQ(record_.frameCount(), 3u) << "the new timer ticks at once";
  advance(nanoseconds(33333333));
  EXPECT_EQ(record_.frameCount(), 4u);
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowImageSetFrameTest,
                         ::testing::Values(RestartCase{"resume",
                                                       [](auto& k) {
                                                         // The pause drops the timer, so the resume has to
                                                         // make a new one, and that one is built with the
                                                         // rate of 30.
                                                         k.pause();
                                                         k.resume();
                                                       }},
                                           RestartCase{"start", [](auto& k) { k.start(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowImageCapturerTest, SetPresetChangesNothing) {
  capturer_->selectCaptureWindowWithId(window_);
  // Larger than the window on purpose: were the preset applied, the frame would not keep the
  // window's own 120 x 80 pixels.
  capturer_->setPreset({1920, 1080});
  startAndFirstTick();
  ASSERT_EQ(record_.frameCount(), 1u);
  EXPECT_EQ(record_.frames()[0].width, 120u);
  EXPECT_EQ(record_.frames()[0].height, 80u);
}

// ---------------------------------------------------------------------------
// Reports of the protocol operations

struct ReportCase {
  const char* name;
  std::function<void(NqMacShareCGImageCapturer&)> operation;
  // Pairs of type and reason in the order of arrival. The types seen here are 1 for start, 2 for
  // stop, 3 for pause and 4 for resume.
  Reports expected;
  // Whether a timer exists once the operation has returned.
  bool timerAfter;
};

class WindowImageReportTest : public WindowImageCapturerTest, public ::testing::WithParamInterface<ReportCase> {};

// Each row begins with a capturer that has a window but was never started, so the resume row shows
// that resume alone creates a timer. The log must hold one callback line for each report, which
// ties the two outputs together.
TEST_P(WindowImageReportTest, OperationReportsWithReasonZero) {
  const ReportCase& c = GetParam();
  capturer_->selectCaptureWindowWithId(window_);
  MediaLogCapture logs;
  c.operation(*capturer_);
  EXPECT_EQ(record_.reports(), c.expected);
  EXPECT_EQ(capturer_->hasTimer(), c.timerAfter);
  EXPECT_EQ(MediaLogCapture::matching("-[NqMacShareCGImageCapturer screenCaptureCallBackWithParam:] callbackType:").size(),
            c.expected.size());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WindowImageReportTest,
    ::testing::Values(ReportCase{"start", [](auto& k) { k.start(); }, {{1, 0}}, true},
                      ReportCase{"stop", [](auto& k) { k.stop(); }, {{2, 0}}, false},
                      ReportCase{"pause", [](auto& k) { k.pause(); }, {{3, 0}}, false},
                      ReportCase{"resume", [](auto& k) { k.resume(); }, {{4, 0}}, true},
                      ReportCase{"release_reports_nothing", [](auto& k) {
                                   // Started first so that the release has a timer to drop. The
                                   // single expected report belongs to this start.
                                   k.start();
                                   k.releaseCapturer();
                                 },
                                 {{1, 0}}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A result of 0 is no proof that the window exists. Both ids start out equal; the current one may
// later move to a full-screen window, as the presentation test shows, while the selected one is
// what the capturer returns to.
TEST_F(WindowImageCapturerTest, SelectionSetsBothIdsAndAnswersZero) {
  MediaLogCapture logs;
  EXPECT_EQ(capturer_->selectCaptureWindowWithId(7777), 0) << "even for a window that does not exist";
  EXPECT_EQ(capturer_->currentWinowId(), 7777u);
  EXPECT_EQ(capturer_->originWinowId(), 7777u);
  EXPECT_EQ(capturer_->getCaptureWindowId(), 7777u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [Share] -[NqMacShareCGImageCapturer selectCaptureWindowWithId:] :7777")
                .size(),
            1u);
}

// ---------------------------------------------------------------------------
// Frames

TEST_F(WindowImageCapturerTest, FrameIsTheWindowAloneConvertedOnTheCaptureQueueWithTheTag) {
  // Another window in front must not show in the frame.
  ps::VirtualWindowSpec cover;
  // Overlaps the window at x 40..100 and y 32..100. If the capture took in what lies in front, the
  // red would change the luma there and the uniform check below would fail.
  cover.bounds = ps::CGRectMake(0, 0, 100, 100);
  cover.fillColor = 0xFFFF0000;
  backend_->addWindow(cover);
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  ASSERT_EQ(record_.frameCount(), 1u);
  const auto frame = record_.frames()[0];
  EXPECT_EQ(frame.tag, kNqMacShareApiCGImage);
  // The record notes the label of the queue on which the output call ran, so this fails if
  // delivery moves to another queue.
  EXPECT_EQ(frame.queue, kNqMacWindowCaptureQueueLabel);
  EXPECT_EQ(frame.format, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  EXPECT_EQ(frame.width, 120u);
  EXPECT_EQ(frame.height, 80u);
  const uint8_t expected = lumaOf(kWindowColor);
  EXPECT_TRUE(std::all_of(frame.luma.begin(), frame.luma.end(), [&](uint8_t y) { return y == expected; }));
  // Cleared once a frame has gone out; the missing image test shows the flag still set when none
  // has.
  EXPECT_FALSE(capturer_->bFirstFrame());
}

TEST_F(WindowImageCapturerTest, WhiteImageConvertsToVideoRangeWhite) {
  // Fractional sizes are cut, not rounded: 120.6 x 80.2 becomes 120 x 80, where rounding would
  // give a width of 121.
  ps::CGImageRef white = NqMacShareCGImageCapturer::whiteImageWithSize({120.6, 80.2});
  ASSERT_TRUE(white);
  EXPECT_EQ(ps::CGImageGetWidth(white), 120u);
  EXPECT_EQ(ps::CGImageGetHeight(white), 80u);
  pv::PixelBufferRef buffer = NqMacScreenGrabUtil::yuvCVPixelBufferFromCGImageRef(white);
  ASSERT_TRUE(buffer);
  buffer->lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  const auto* y = static_cast<const uint8_t*>(buffer->baseAddressOfPlane(0));
  const auto* uv = static_cast<const uint8_t*>(buffer->baseAddressOfPlane(1));
  EXPECT_EQ(y[0], 235);
  // The last pixel of the last row, 79 rows down and 119 across. The row step must be
  // bytesPerRowOfPlane, since rows may be padded beyond the 120 visible bytes.
  EXPECT_EQ(y[buffer->bytesPerRowOfPlane(0) * 79 + 119], 235);
  // Chroma bytes lie in pairs, and 128 in both means no colour.
  EXPECT_EQ(uv[0], 128);
  EXPECT_EQ(uv[1], 128);
  buffer->unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  // A width of 0.5 is cut to 0, and such an empty size gives no image.
  EXPECT_FALSE(NqMacShareCGImageCapturer::whiteImageWithSize({0.5, 80}));
}

// No screen known: a window straddling two screens, covered on both, once
// the skipped ticks and the four compares of the capturer's life are spent.
// Each row is one tick after start.
struct WhiteTickRow {
  const char* what;
  // 0 x 0: no frame on this tick.
  size_t width;
  size_t height;
  // The running total of blurred_detect_times() after this tick, not the compares made during it.
  // It goes 0, 2, 4 and then stays at 4.
  int comparesAfter;
};

// Walks through the fallback used while the window's screen cannot be told. Ticks 1 to 6 send
// nothing, ticks 7 and 8 spend two compares each and send white at the full window size, and from
// tick 9 on the white frame has a clipped size.
TEST_F(WindowImageCapturerTest, UnknownScreenSendsWhiteFramesThroughTheTimer) {
  backend_->addScreen({0, ps::CGRectMake(320, 0, 320, 240), 1, "second", 0xFF000000});
  // 60 x 80 points on each screen.
  const ps::CGRect straddling = ps::CGRectMake(260, 40, 120, 80);
  backend_->setWindowBounds(window_, straddling);
  // Has the same bounds as the window but another colour, so what the screens show there never
  // looks like the window and each compare misses.
  ps::VirtualWindowSpec cover;
  cover.bounds = straddling;
  cover.fillColor = 0xFF00FF00;
  backend_->addWindow(cover);
  capturer_->selectCaptureWindowWithId(window_);

  std::vector<WhiteTickRow> rows(6, WhiteTickRow{"skipped straddling tick", 0, 0, 0});
  rows.push_back({"both compares miss: the whole window", 120, 80, 2});
  rows.push_back({"the last two compares miss", 120, 80, 4});
  // The window starts at x 260 and the first screen ends at 320, which leaves 60 of its 120 points
  // on either screen.
  rows.push_back({"no compare left: clipped screen by screen", 60, 80, 4});
  rows.push_back({"and so on every later tick", 60, 80, 4});

  // No tick has fired yet; the zero advance in the first pass of the loop releases it. Using
  // startAndFirstTick here would shift all rows by one.
  capturer_->start();
  for (size_t tick = 0; tick < rows.size(); ++tick) {
    const WhiteTickRow& row = rows[tick];
    // Emptied before each tick, so the frames read below belong to this tick alone.
    record_.clear();
    advance(nanoseconds(tick == 0 ? 0 : kInterval15));
    SCOPED_TRACE(std::to_string(tick + 1) + ": " + row.what);
    EXPECT_EQ(capturer_->blurred_detect_times(), row.comparesAfter);
    EXPECT_FALSE(capturer_->screenNumber());
    const auto frames = record_.frames();
    if (row.width == 0) {
      EXPECT_TRUE(frames.empty());
      continue;
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].tag, kNqMacShareApiCGImage);
    EXPECT_EQ(frames[0].queue, kNqMacWindowCaptureQueueLabel);
    EXPECT_EQ(frames[0].width, row.width);
    EXPECT_EQ(frames[0].height, row.height);
    EXPECT_TRUE(std::all_of(frames[0].luma.begin(), frames[0].luma.end(), [](uint8_t y) { return y == 235; }));
    EXPECT_TRUE(std::all_of(frames[0].chroma.begin(), frames[0].chroma.end(), [](uint8_t c) { return c == 128; }));
    EXPECT_FALSE(capturer_->bFirstFrame());
  }
}

// ---------------------------------------------------------------------------
// Window state

TEST_F(WindowImageCapturerTest, MinimisedWindowPausesOnceAndResumesWithAFrame) {
  MediaLogCapture logs;
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  ASSERT_EQ(record_.frameCount(), 1u);
  backend_->setWindowOnScreen(window_, false);
  // Twenty ticks with the window off screen must give one pause report, not twenty. Its reason is
  // 2, unlike the 0 of a direct pause call, and the timer survives because a tick is what notices
  // the window coming back.
  ticks(20);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}, {3, 2}}));
  EXPECT_EQ(record_.frameCount(), 1u);
  EXPECT_TRUE(capturer_->hasTimer()) << "the timer keeps watching the window";
  backend_->setWindowOnScreen(window_, true);
  ticks(1);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}, {3, 2}, {4, 2}}));
  EXPECT_EQ(record_.frameCount(), 2u) << "the resuming tick delivers a frame";
  // Further ticks with the window back on screen must not repeat the resume report.
  ticks(3);
  EXPECT_EQ(record_.reports().size(), 3u);
  const std::string id = std::to_string(window_);
  const auto pauses = MediaLogCapture::matching("share pause");
  ASSERT_EQ(pauses.size(), 1u);
  EXPECT_EQ(pauses[0].message, "[Mac] [Share] windowid " + id + " share pause");
  EXPECT_EQ(pauses[0].level, kLogInfo);
  const auto resumes = MediaLogCapture::matching("share resume");
  ASSERT_EQ(resumes.size(), 1u);
  EXPECT_EQ(resumes[0].message, "[Mac] [Share] windowid " + id + " share resume");
}

// The log counts from 0, so the first six ticks without the window write 0 to 5 and the seventh
// writes 6 and stops with report {2, 4}. The delay keeps a window that is missing from the list
// for a few ticks from ending the share.
TEST_F(WindowImageCapturerTest, ClosedWindowCountsSixThenStopsOnTheSeventhTick) {
  MediaLogCapture logs;
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  backend_->removeWindow(window_);
  ticks(6);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}}));
  ticks(1);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}, {2, 4}}));
  EXPECT_FALSE(capturer_->hasTimer());
  // With the timer gone these ticks do nothing. A timer left running would add lines beyond the
  // seven.
  ticks(5);
  const auto lines = MediaLogCapture::matching(kClosedLine);
  ASSERT_EQ(lines.size(), 7u) << "no tick after the stop";
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, kLogError);
    EXPECT_EQ(lines[i].message, kClosedLine + std::to_string(i) + " time");
  }
  EXPECT_EQ(record_.reports().size(), 2u);
  const auto gone = MediaLogCapture::matching("maybe closed");
  ASSERT_EQ(gone.size(), 7u);
  EXPECT_EQ(gone[0].message,
            "[Mac] [Share] windowid " + std::to_string(window_) + " share maybe closed then check windowList count ?= 0");
}

TEST_F(WindowImageCapturerTest, AListedWindowInBetweenStartsTheCountAgain) {
  MediaLogCapture logs;
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  ps::VirtualWindowSpec again;
  // Takes the number of the removed window, so to the capturer the selected window itself is
  // listed again.
  again.number = window_;
  again.bounds = kWindowBounds;
  backend_->removeWindow(window_);
  ticks(3);
  backend_->addWindow(again);
  ticks(1);
  backend_->removeWindow(window_);
  // Three ticks already missed the window before it came back. Had the count gone on from there,
  // the fourth of these six would have been the seventh miss and stopped the share.
  ticks(6);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}}));
  ticks(1);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}, {2, 4}}));
  std::vector<std::string> counts;
  // Cuts the fixed prefix and keeps the counter, which makes the restart at "0 time" visible in
  // the list.
  for (const auto& line : MediaLogCapture::matching(kClosedLine)) counts.push_back(line.message.substr(strlen(kClosedLine)));
  EXPECT_EQ(counts, (std::vector<std::string>{"0 time", "1 time", "2 time", "0 time", "1 time", "2 time", "3 time",
                                              "4 time", "5 time", "6 time"}));
}

// ---------------------------------------------------------------------------
// Full-screen follow

struct ShowEndCase {
  const char* name;
  // True removes the full-screen window from the server, false merely takes it off screen. Both
  // lead back to the selected window, but with different log lines.
  bool closed;
  // The roll-back line with %1 the full-screen window and %2 the selected one.
  const char* rollBackLine;
};

class WindowImagePresentationTest : public WindowImageCapturerTest,
                                    public ::testing::WithParamInterface<ShowEndCase> {};

// Follows one show over four ticks. The first switches to the full-screen window without a frame,
// the second delivers it, the third finds it gone and rolls back without a frame, and the fourth
// delivers the selected window again. The share must not pause or stop on the way, although the
// captured window vanished.
TEST_P(WindowImagePresentationTest, PresentationFollowsItsFullScreenWindowAndComesBack) {
  backend_->setWindowOwnerName(window_, std::string("Keynote"));
  ps::VirtualWindowSpec show;
  // The same process id and owner name as the selected window, with bounds that fill the main
  // screen, make this window the one to follow.
  show.ownerPID = 4242;
  show.ownerName = "Keynote";
  show.name = "Slides";
  show.bounds = ps::CGRectMake(0, 0, 320, 240);
  show.fillColor = 0xFF00FF00;
  const ps::CGWindowID showWindow = backend_->addWindow(show);
  MediaLogCapture logs;
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  EXPECT_EQ(capturer_->currentWinowId(), showWindow);
  EXPECT_EQ(record_.frameCount(), 0u) << "the switching tick has no frame";
  const auto changes = MediaLogCapture::matching("windowid change from");
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0].message, "[Mac] [Share] windowid change from " + std::to_string(window_) + " to " +
                                    std::to_string(showWindow) +
                                    ", ownername:1(1:KeyNote 2:WPS 3:PPT) (find full screen window)");
  ticks(1);
  ASSERT_EQ(record_.frameCount(), 1u);
  EXPECT_EQ(record_.frames()[0].width, 320u);
  EXPECT_EQ(record_.frames()[0].luma[0], lumaOf(0xFF00FF00));

  if (GetParam().closed) {
    backend_->removeWindow(showWindow);
  } else {
    backend_->setWindowOnScreen(showWindow, false);
  }
  // This tick only rolls back, so the frame count stays at 1 and the screen number is empty until
  // the next tick.
  ticks(1);
  EXPECT_EQ(capturer_->currentWinowId(), window_);
  const auto rollBacks = MediaLogCapture::matching("(roll back to origin)");
  ASSERT_EQ(rollBacks.size(), 1u);
  std::string expectedLine = GetParam().rollBackLine;
  // Window ids are known at run time only, so the rows carry placeholders. Each occurs once in a
  // line, and both must be present for find to give a valid position.
  expectedLine.replace(expectedLine.find("%1"), 2, std::to_string(showWindow));
  expectedLine.replace(expectedLine.find("%2"), 2, std::to_string(window_));
  EXPECT_EQ(rollBacks[0].message, expectedLine);
  EXPECT_FALSE(capturer_->screenNumber());
  EXPECT_EQ(record_.frameCount(), 1u);
  EXPECT_EQ(record_.reports(), (Reports{{1, 0}})) << "the end of a show is no pause";
  ticks(1);
  ASSERT_EQ(record_.frameCount(), 2u);
  EXPECT_EQ(record_.frames()[1].width, 120u);
  EXPECT_EQ(capturer_->screenNumber(), main_) << "the screen is worked out anew";
}

INSTANTIATE_TEST_SUITE_P(Rows, WindowImagePresentationTest,
                         ::testing::Values(ShowEndCase{"show_hidden", false,
                                                       "[Mac] [Share] windowid %1 maybe hide, change back to origin "
                                                       "windowdid: %2  appType: 1  (roll back to origin)"},
                                           ShowEndCase{"show_closed", true,
                                                       "[Mac] [Share] currentWinowId %1 maybe closed. change to origin "
                                                       "windowid %2 appType: 1 (roll back to origin)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Border

TEST_F(WindowImageCapturerTest, BorderShowsOnTheEleventhUnchangedTickAndHidesOnAMove) {
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  ticks(10);
  auto events = record_.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "hide"), 1);
  EXPECT_EQ(std::count(events.begin(), events.end(), "show"), 0);
  ticks(1);
  ASSERT_EQ(record_.shownRects().size(), 1u);
  EXPECT_EQ(record_.shownRects()[0], kWindowBounds) << "the whole window, global coordinates";
  ticks(2);
  EXPECT_EQ(record_.shownRects().size(), 3u) << "again on every later tick";

  // Drops the earlier calls, so that the hide and the frame checked next come from the move alone.
  record_.clear();
  backend_->setWindowBounds(window_, ps::CGRectMake(60, 40, 120, 80));
  ticks(1);
  // The border is hidden before the frame goes out. The tick that sees the move does not count as
  // unchanged, so eleven more are needed.
  EXPECT_EQ(record_.events(), (std::vector<std::string>{"hide", "frame"}));
  ticks(10);
  EXPECT_TRUE(record_.shownRects().empty());
  ticks(1);
  EXPECT_EQ(record_.shownRects().size(), 1u);
}

// Calls setCurrentRect directly, without timer or frames. The first call stores a new rectangle
// and hides the border, ten equal ones raise the count to 10, and the zero rectangle hides again
// and resets it. That accounts for the two hides.
TEST_F(WindowImageCapturerTest, ZeroBoundsHideTheBorderAndRestartTheCount) {
  capturer_->setCurrentRect(kWindowBounds);
  for (int i = 0; i < 10; ++i) capturer_->setCurrentRect(kWindowBounds);
  EXPECT_EQ(capturer_->sameRectFrame(), 10);
  capturer_->setCurrentRect(ps::CGRectZero);
  EXPECT_EQ(capturer_->sameRectFrame(), 0);
  EXPECT_EQ(capturer_->currentRect(), kWindowBounds) << "the zero rectangle is not stored";
  EXPECT_EQ(record_.events(), (std::vector<std::string>{"hide", "hide"}));
}

// ---------------------------------------------------------------------------
// Cursor

struct CursorCase {
  const char* name;
  // Global top-left points.
  ps::CGPoint pointer;
  // The cursor is drawn whole or not at all. With the pointer at x 152 the 8 point box ends at
  // 160, the window's right edge, and still fits; at 156 it would end at 164. At y 36 it would
  // reach up to 28, above the window's top at 32.
  bool drawn;
  // Pixels per point of the screen.
  ps::CGFloat scale = 1;
};

class WindowImageCursorTest : public WindowImageCapturerTest, public ::testing::WithParamInterface<CursorCase> {};

TEST_P(WindowImageCursorTest, CursorCentredOnThePointerOnlyWhenItFitsInTheWindow) {
  const CursorCase& c = GetParam();
  if (c.scale != 1) {
    // The density is set when a screen is added, so the main screen is replaced by one with equal
    // bounds, and main_ must take the new id.
    backend_->removeScreen(main_);
    main_ = backend_->addScreen({0, ps::CGRectMake(0, 0, 320, 240), c.scale, "main", 0xFF000000});
  }
  backend_->setCursor(ps::CursorDescription{ps::CGImageCreateFilled(8, 8, 0xFF000000), {8, 8}, {0, 0}});
  backend_->setPointerLocation(c.pointer);
  record_.setCaptureMouse(true);
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  ASSERT_EQ(record_.frameCount(), 1u);
  const auto frame = record_.frames()[0];
  const uint8_t black = lumaOf(0xFF000000);
  // The minima start at the far end and the maxima at 0, so the first black pixel sets all four.
  size_t minX = frame.width, minY = frame.height, maxX = 0, maxY = 0, count = 0;
  for (size_t y = 0; y < frame.height; ++y) {
    for (size_t x = 0; x < frame.width; ++x) {
      // Black has a different luma from the window's colour, so the matching pixels are the
      // cursor. The record stores rows without padding, hence the plain width as row step.
      if (frame.luma[y * frame.width + x] != black) continue;
      ++count;
      minX = std::min(minX, x);
      minY = std::min(minY, y);
      maxX = std::max(maxX, x);
      maxY = std::max(maxY, y);
    }
  }
  if (!c.drawn) {
    EXPECT_EQ(count, 0u);
    return;
  }
  // An 8 x 8 point square whose centre is the pointer, in the window's
  // pixels.
  const auto k = static_cast<size_t>(c.scale);
  ASSERT_EQ(frame.width, 120 * k);
  // Pointer (100, 72) less the window origin (40, 32) gives (60, 40). At scale 1 the square spans
  // x 56..63 and y 36..43, 64 pixels; at scale 2 the centre is (120, 80), x runs 112..127 and the
  // count is 256.
  const auto px = static_cast<size_t>(c.pointer.x - kWindowBounds.origin.x) * k;
  const auto py = static_cast<size_t>(c.pointer.y - kWindowBounds.origin.y) * k;
  EXPECT_EQ(count, 64u * k * k);
  EXPECT_EQ(minX, px - 4 * k);
  EXPECT_EQ(maxX, px + 4 * k - 1);
  EXPECT_EQ(minY, py - 4 * k);
  EXPECT_EQ(maxY, py + 4 * k - 1);
}

// The window spans x 40..160 and y 32..112; the cursor box extends 8 points
// right of and up from the pointer.
INSTANTIATE_TEST_SUITE_P(Rows, WindowImageCursorTest,
                         ::testing::Values(CursorCase{"well_inside", {100, 72}, true},
                                           CursorCase{"box_fits_exactly_at_the_right_edge", {152, 72}, true},
                                           CursorCase{"box_past_the_right_edge", {156, 72}, false},
                                           CursorCase{"box_past_the_top_edge", {100, 36}, false},
                                           CursorCase{"double_density_scales_the_cursor", {100, 72}, true, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WindowImageCapturerTest, CursorDisabledLeavesTheImageAlone) {
  backend_->setCursor(ps::CursorDescription{ps::CGImageCreateFilled(8, 8, 0xFF000000), {8, 8}, {0, 0}});
  // The same spot at which the cursor test does find a cursor, so its absence here comes from the
  // mouse setting and not from the position.
  backend_->setPointerLocation(ps::CGPoint{100, 72});
  record_.setCaptureMouse(false);
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  ASSERT_EQ(record_.frameCount(), 1u);
  const auto luma = record_.frames()[0].luma;
  const uint8_t expected = lumaOf(kWindowColor);
  EXPECT_TRUE(std::all_of(luma.begin(), luma.end(), [&](uint8_t y) { return y == expected; }));
}

TEST_F(WindowImageCapturerTest, MissingWindowImageLogsAndSendsNothing) {
  MediaLogCapture logs;
  // Makes the server's window image call fail while the window itself stays listed, so the tick
  // gets as far as asking for the image.
  backend_->injectFailure({ps::ScreenCallKind::WindowListImage, -1, -1, 0});
  capturer_->selectCaptureWindowWithId(window_);
  startAndFirstTick();
  EXPECT_EQ(record_.frameCount(), 0u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [Share] CGImage ListCreateImage windows window image is null").size(), 1u);
  // No frame went out, so the next one would still be the first.
  EXPECT_TRUE(capturer_->bFirstFrame());
}

}  // namespace
}  // namespace mervo
