/*
 * Drives the stream capturer against virtual windows, displays and shareable content, and checks
 * what it selects, reports, logs and forwards. A typical test selects a source, starts the stream,
 * waits for the report of the start, then delivers frames or ends the stream through the content.
 * The record from the fixture stands on the adapter's side and collects reports, frames and border
 * shows and hides. Completions and window steps arrive asynchronously, so tests wait for a
 * recorded effect before they take the next step. Log lines are mostly compared whole, so their
 * spacing is part of what is checked.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer.h"

#include "mervo/modules/media_source/mac/nq_mac_share_capture_kit_capturer_test_fixture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace mervo {
namespace nq_mac_share_capture_kit_capturer_test {

using namespace std::chrono_literals;
using testing::CaptureKitCapturerTest;
using testing::MediaLogCapture;
using Report = std::pair<int64_t, int32_t>;
namespace ps = platform::screen;
namespace pv = platform::video;

// The method name as the log lines spell it; tests splice it into the expected text.
constexpr const char* kSelectName = "-[NqMacShareCaptureKitCapturer selectCaptureWindowWithId:]";

// Returns the messages of one level that begin with the share prefix, in the order logged, so
// lines from other code cannot upset an exact comparison. A reverse search from position 0 can
// match nowhere but at the start, which makes it a prefix test.
std::vector<std::string> shareLines(int level) {
  std::vector<std::string> texts;
  for (const auto& line : MediaLogCapture::lines())
    if (line.level == level && line.message.rfind("[Mac] [Share]", 0) == 0) texts.push_back(line.message);
  return texts;
}

// --- Selection ---

struct SelectCase {
  const char* name;
  // In the rows 0 is a window share, 1 a display share, and 2 neither of them.
  int64_t shareType;
  // The window added for the row (zero size: none).
  double width, height;
  bool askForTheWindow;  // else an id nothing has
  // Wins over askForTheWindow: when set, the id asked for is the second display's.
  bool askForTheDisplay;
  // 0 when the source was found, 1 when it was not.
  int32_t result;
};

class CaptureKitSelectTest : public CaptureKitCapturerTest, public ::testing::WithParamInterface<SelectCase> {};

// Adds the row's window if it has one, asks for an id, and checks the result together with the
// state a selection leaves behind. A found source replaces the preset with its own size and
// becomes the capture id; a failed selection must leave the preset alone and the capture id at 0.
TEST_P(CaptureKitSelectTest, FindsOnlyWhatTheContentHoldsAtTheSizeItAllows) {
  const SelectCase& c = GetParam();
  record_.setShareType(c.shareType);
  constexpr ps::CGWindowID kSized = 5000;
  if (c.width > 0) {
    ps::VirtualWindowSpec spec;
    // The number is fixed here so that the row can ask for this very window later.
    spec.number = kSized;
    spec.ownerPID = 9;
    spec.bounds = ps::CGRectMake(10, 10, c.width, c.height);
    spec.onScreen = false;  // off-screen windows are part of the content
    backend_->addWindow(spec);
  }
  // No row has a source of this size, so the preset tells whether the selection wrote to it.
  capturer_->setPreset({320, 240});
  const uint32_t id = c.askForTheDisplay ? second_ : (c.askForTheWindow ? kSized : 31337);
  EXPECT_EQ(capturer_->selectCaptureWindowWithId(id), c.result);
  if (c.result == 0 && c.shareType == kNqMacShareTypeWindow) {
    EXPECT_EQ(capturer_->preset(), ps::CGSizeMake(c.width, c.height));
    EXPECT_EQ(capturer_->getCaptureWindowId(), kSized);
  } else if (c.result == 0) {
    // The size of the second display, which comes from the fixture.
    EXPECT_EQ(capturer_->preset(), ps::CGSizeMake(1280, 1024));
    EXPECT_EQ(capturer_->getCaptureWindowId(), second_);
  } else {
    EXPECT_EQ(capturer_->preset(), ps::CGSizeMake(320, 240));
    EXPECT_EQ(capturer_->getCaptureWindowId(), 0u);
  }
  // The window id is kept for the border even when nothing is found.
  if (c.shareType == kNqMacShareTypeWindow) { EXPECT_EQ(capturer_->originWinowId(), id); }
}

// The first three rows stand on both sides of the 100 point limit: 99 on either side fails, 100 on
// both passes. The last two add a window big enough to be found and ask for its id, so what fails
// them is the share type and not a missing window.
INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureKitSelectTest,
    ::testing::Values(SelectCase{"window_99_wide_is_not_found", 0, 99, 100, true, false, 1},
                      SelectCase{"window_99_high_is_not_found", 0, 100, 99, true, false, 1},
                      SelectCase{"window_100_square_is_found_off_screen_too", 0, 100, 100, true, false, 0},
                      SelectCase{"unknown_window_is_not_found", 0, 500, 400, false, false, 1},
                      SelectCase{"display_takes_its_frame_size", 1, 0, 0, false, true, 0},
                      SelectCase{"unknown_display_is_not_found", 1, 0, 0, false, false, 1},
                      SelectCase{"window_id_in_a_display_share_is_not_a_display", 1, 500, 400, true, false, 1},
                      SelectCase{"other_share_type_finds_nothing", 2, 500, 400, true, false, 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The found window is logged between the entry and exit lines, with its owner's pid, its id and
// its frame.
TEST_F(CaptureKitCapturerTest, SelectionLogsTheWindowFoundAndItsResult) {
  MediaLogCapture logs;
  EXPECT_EQ(capturer_->selectCaptureWindowWithId(kWindow), 0);
  EXPECT_EQ(shareLines(kLogInfo),
            (std::vector<std::string>{
                std::string("[Mac] [Share] ") + kSelectName + " In ",
                "[Mac] [Share] window---name:Notes pid:77 id:4242 window  frame:{{100, 120}, {640, 480}} ",
                std::string("[Mac] [Share] ") + kSelectName + " result:0 Out ",
            }));
}

// The query answers with an error, which must end as an ordinary "not found" result of 1. The log
// line carries the numeric code and leaves out the text "denied".
TEST_F(CaptureKitCapturerTest, FailedContentQueryLogsItsCodeAndFindsNothing) {
  content_->setContentQueryError(ps::SCError{ps::SCStreamErrorFailedToQueryContent, "denied"});
  MediaLogCapture logs;
  EXPECT_EQ(capturer_->selectCaptureWindowWithId(kWindow), 1);
  EXPECT_EQ(shareLines(kLogError), (std::vector<std::string>{std::string("[Mac] [Share] ") + kSelectName + " code:5"}));
  EXPECT_FALSE(capturer_->selectedWindow().has_value());
}

// The content holds the query back, so the selection can end only through its time limit, which
// runs on the test's clock and needs no real waiting.
TEST_F(CaptureKitCapturerTest, ContentQueryThatNeverAnswersGivesUpAfterTheBound) {
  content_->setHoldContentQueries(true);
  MediaLogCapture logs;
  // Neither result the selection can give, so a value left unwritten would show.
  int32_t result = -7;
  // The selection blocks its caller until the query is answered or timed out, so it gets its own
  // thread while this one moves the clock.
  std::thread selection([&] { result = capturer_->selectCaptureWindowWithId(kWindow); });
  // The bound is armed before the query goes out.
  ASSERT_TRUE(record_.waitFor([&] { return content_->heldContentQueries() == 1; }));
  clock_->advance(NqMacShareCaptureKitCapturer::kContentQueryTimeout);
  // After the join the result can be read without a lock.
  selection.join();
  EXPECT_EQ(result, 1);
  EXPECT_EQ(shareLines(kLogError), (std::vector<std::string>{std::string("[Mac] [Share] ") + kSelectName + " code:-1"}));
  EXPECT_EQ(shareLines(kLogInfo).back(), std::string("[Mac] [Share] ") + kSelectName + " result:1 Out ");
  // A late answer selects nothing.
  content_->releaseHeldContentQueries();
  content_->setHoldContentQueries(false);
  // An id nothing has: if the late answer had selected the first window, it would still be there
  // after this call.
  EXPECT_EQ(capturer_->selectCaptureWindowWithId(31337), 1);
  EXPECT_FALSE(capturer_->selectedWindow().has_value());
}

// --- Start and the stream ---

TEST_F(CaptureKitCapturerTest, DisplayStreamIsConfiguredAtTheDisplaySizeWhateverThePresetWas) {
  // The preset set before the selection is larger than the display. The stream must come out at
  // 1440 x 900, because selecting replaces the preset with the source's size.
  record_.setShareType(kNqMacShareTypeDisplay);
  record_.setCaptureMouse(false);
  capturer_->setPreset({1920, 1080});
  ASSERT_EQ(capturer_->selectCaptureWindowWithId(display_), 0);
  capturer_->setFrame(15);
  capturer_->start();
  ASSERT_TRUE(waitReports(1));
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}}));
  const auto configuration = capturer_->streamConfiguration();
  ASSERT_TRUE(configuration.has_value());
  EXPECT_EQ(configuration->width, 1440u);
  EXPECT_EQ(configuration->height, 900u);
  // A rate of 15 frames a second becomes a shortest interval of 1/15 second between frames.
  EXPECT_EQ(configuration->minimumFrameInterval, pv::MediaTime::make(1, 15));
  EXPECT_FALSE(configuration->showsCursor);
  EXPECT_FALSE(configuration->capturesAudio);
  const auto stream = capturer_->stream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->filter()->kind(), ps::SCContentFilter::Kind::Display);
  EXPECT_EQ(stream->filter()->display().displayID, display_);
  EXPECT_TRUE(stream->filter()->excludedWindows().empty());
  EXPECT_TRUE(stream->isRunning());
  // In a display share the capture id is the display's id.
  EXPECT_EQ(capturer_->getCaptureWindowId(), display_);
}

// As with the display, the window's 640 x 480 replaces the larger preset, and the filter holds the
// one window rather than a display.
TEST_F(CaptureKitCapturerTest, WindowStreamTakesTheWindowAloneWithTheCursorWhenAsked) {
  capturer_->setPreset({1920, 1080});
  startWindow();
  const auto stream = capturer_->stream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->filter()->kind(), ps::SCContentFilter::Kind::Window);
  EXPECT_EQ(stream->filter()->window().windowID, kWindow);
  EXPECT_EQ(stream->configuration().width, 640u);
  EXPECT_EQ(stream->configuration().height, 480u);
  EXPECT_TRUE(stream->configuration().showsCursor);
  EXPECT_EQ(stream->configuration().minimumFrameInterval, pv::MediaTime::make(1, 20));
}

// Pause keeps the stream object, and resume starts that same object again. A second start builds a
// new one from the selection still in place, without selecting again.
TEST_F(CaptureKitCapturerTest, EachStartMakesANewStreamAndResumeRestartsTheSameOne) {
  startWindow();
  // Holding this pointer keeps the first stream alive, so a new stream cannot reuse its address
  // and the later comparisons mean what they say.
  const auto first = capturer_->stream();
  capturer_->pause();
  ASSERT_TRUE(waitReports(2));
  capturer_->resume();
  ASSERT_TRUE(waitReports(3));
  EXPECT_EQ(capturer_->stream(), first);
  EXPECT_TRUE(first->isRunning());
  capturer_->start();
  ASSERT_TRUE(waitReports(4));
  EXPECT_NE(capturer_->stream(), first);
}

// One sequence of calls and what the adapter should have heard by its end. A report is a callback
// type and a reason: types are 1 start, 2 stop, 3 pause and 4 resume, so {2, 4} is a stop for
// reason 4.
struct StateCase {
  const char* name;
  // Names that the test's loop maps to calls; a new name needs a branch there.
  std::vector<std::string> steps;
  std::vector<Report> reports;
  // The type left in the capturer after the last step; release sets it back to 0.
  int64_t callbackType;
};

class CaptureKitStateTest : public CaptureKitCapturerTest, public ::testing::WithParamInterface<StateCase> {};

// Runs the steps one at a time and waits for the report of each before going on, so no step
// overtakes the completion before it. The final comparison is of the whole list, which also
// catches a report too many.
TEST_P(CaptureKitStateTest, ReportsFollowTheCompletions) {
  const StateCase& c = GetParam();
  ASSERT_EQ(capturer_->selectCaptureWindowWithId(kWindow), 0);
  size_t expected = 0;
  for (const std::string& step : c.steps) {
    // Taken before the step, so that a repeated stop can be shown to have left the stream's stop
    // count unchanged.
    const size_t stopsBefore = content_->stopCount();
    if (step == "start") capturer_->start();
    if (step == "pause") capturer_->pause();
    if (step == "resume") capturer_->resume();
    if (step == "stop") capturer_->stop();
    if (step == "release") capturer_->releaseCapturer();
    // Ends the stream from the system's side, as when the shared source disappears.
    if (step == "system_stop") content_->endStream(capturer_->stream(), {ps::SCStreamErrorNoCaptureSource, "gone"});
    // A stop after a stop reaches neither the stream nor the adapter.
    if (step == "stop_again") {
      capturer_->stop();
      EXPECT_EQ(content_->stopCount(), stopsBefore);
      continue;
    }
    if (step == "release" || step == "stop_again") continue;
    // The expected count rises by one for each reporting step; release and a repeated stop skip
    // this line and add nothing.
    ASSERT_TRUE(waitReports(++expected)) << step;
  }
  EXPECT_EQ(record_.reports(), c.reports);
  EXPECT_EQ(capturer_->callbackType(), c.callbackType);
}

// A stop by the system leaves the same type 2 as a requested stop, which is why the stop after it
// does nothing. Release stops without a report, so its row ends with the start report alone and
// type 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureKitStateTest,
    ::testing::Values(
        StateCase{"start_pause_resume_stop", {"start", "pause", "resume", "stop"}, {{1, 0}, {3, 0}, {4, 0}, {2, 0}}, 2},
        StateCase{"stop_twice_does_nothing_the_second_time", {"start", "stop", "stop_again"}, {{1, 0}, {2, 0}}, 2},
        StateCase{"system_stop_is_stop_reason_4", {"start", "system_stop"}, {{1, 0}, {2, 4}}, 2},
        StateCase{"stop_after_system_stop_does_nothing", {"start", "system_stop", "stop_again"}, {{1, 0}, {2, 4}}, 2},
        StateCase{"release_reports_nothing", {"start", "release"}, {{1, 0}}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream has already ended, so release must drop the stream, the selection and the capture id
// without sending it another stop.
TEST_F(CaptureKitCapturerTest, ReleaseAfterTheSystemStopForgetsWithoutStoppingAgain) {
  startWindow();
  const auto stream = capturer_->stream();
  content_->endStream(stream, {ps::SCStreamErrorNoCaptureSource, "gone"});
  ASSERT_TRUE(waitReports(2));
  const size_t stops = content_->stopCount();
  capturer_->releaseCapturer();
  EXPECT_EQ(content_->stopCount(), stops);
  EXPECT_EQ(capturer_->stream(), nullptr);
  EXPECT_FALSE(capturer_->selectedWindow().has_value());
  EXPECT_EQ(capturer_->getCaptureWindowId(), 0u);
}

struct ReleasedStartCase {
  const char* name;
  int64_t shareType;
  // The whole error line; the display text has two spaces before "select" and the window text one.
  const char* line;
};

class CaptureKitReleasedStartTest : public CaptureKitCapturerTest,
                                    public ::testing::WithParamInterface<ReleasedStartCase> {};

// Release forgets the selection, so a start after it has no source to build a filter from. It must
// log that and return before it makes a stream, sets the callback type or reports. The first start
// shows that the same capturer worked until then.
TEST_P(CaptureKitReleasedStartTest, StartAfterReleaseLogsTheMissingSourceAndReportsNothing) {
  const ReleasedStartCase& c = GetParam();
  record_.setShareType(c.shareType);
  ASSERT_EQ(capturer_->selectCaptureWindowWithId(c.shareType == kNqMacShareTypeDisplay ? display_ : kWindow), 0);
  capturer_->start();
  ASSERT_TRUE(waitReports(1));
  capturer_->releaseCapturer();
  // The first start is already counted, so the later check is for no increase rather than for
  // zero.
  const size_t starts = content_->startCount();
  // Opened after the release, so the lines compared come from the second start.
  MediaLogCapture logs;
  capturer_->start();
  EXPECT_EQ(shareLines(kLogError), (std::vector<std::string>{c.line}));
  EXPECT_EQ(content_->startCount(), starts);
  EXPECT_EQ(capturer_->stream(), nullptr);
  EXPECT_EQ(capturer_->callbackType(), 0);
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}}));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureKitReleasedStartTest,
    ::testing::Values(ReleasedStartCase{"display", 1, "[Mac] [Share] -[NqMacShareCaptureKitCapturer start]  select _screen null"},
                      ReleasedStartCase{"window", 0, "[Mac] [Share] -[NqMacShareCaptureKitCapturer start] select _window null"}),
    [](const auto& info) { return std::string(info.param.name); });

// Adding the screen output fails before the stream is started. The start must end there, with the
// error logged and the callback type still 0.
TEST_F(CaptureKitCapturerTest, RefusedScreenOutputLogsAndStartsNothing) {
  content_->setAddStreamOutputError(ps::SCError{ps::SCStreamErrorInternal, "no output today"});
  ASSERT_EQ(capturer_->selectCaptureWindowWithId(kWindow), 0);
  MediaLogCapture logs;
  capturer_->start();
  EXPECT_EQ(shareLines(kLogError),
            (std::vector<std::string>{"[Mac] [Share] -[NqMacShareCaptureKitCapturer start] code:7 no output today"}));
  EXPECT_EQ(content_->startCount(), 0u);
  EXPECT_EQ(capturer_->callbackType(), 0);
}

// The adapter is told of the completion even when it carries an error: both reports have reason 0,
// and the failures appear in the log and nowhere else.
TEST_F(CaptureKitCapturerTest, FailedStartAndStopAreLoggedAndReportedAllTheSame) {
  content_->setStartError(ps::SCError{ps::SCStreamErrorFailedToStart, "no start"});
  content_->setStopError(ps::SCError{ps::SCStreamErrorInternal, "no stop"});
  ASSERT_EQ(capturer_->selectCaptureWindowWithId(kWindow), 0);
  MediaLogCapture logs;
  capturer_->start();
  ASSERT_TRUE(waitReports(1));
  capturer_->stop();
  ASSERT_TRUE(waitReports(2));
  EXPECT_EQ(record_.reports(), (std::vector<Report>{{1, 0}, {2, 0}}));
  EXPECT_EQ(shareLines(kLogError),
            (std::vector<std::string>{
                "[Mac] [Share] -[NqMacShareCaptureKitCapturer sckStreamStartCapture] code:1 no start",
                "[Mac] [Share] -[NqMacShareCaptureKitCapturer sckStreamStopCapture:] code:7 no stop",
            }));
}

// The effect callbacks and the stop can be logged in any order, so this test looks for each line
// instead of comparing the list.
TEST_F(CaptureKitCapturerTest, SystemStopAndVideoEffectsAreLogged) {
  startWindow();
  MediaLogCapture logs;
  const auto stream = capturer_->stream();
  content_->startVideoEffect(stream);
  content_->stopVideoEffect(stream);
  content_->endStream(stream, {ps::SCStreamErrorNoCaptureSource, "gone"});
  ASSERT_TRUE(waitReports(2));
  ASSERT_TRUE(record_.waitFor([] { return MediaLogCapture::matching("outputVideoEffectDidStop").size() == 1; }));
  ASSERT_TRUE(record_.waitFor([] { return MediaLogCapture::matching("outputVideoEffectDidStart").size() == 1; }));
  // Copied after the waits, when the lines of all three events have been written.
  std::vector<std::string> lines = shareLines(kLogInfo);
  auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
  EXPECT_TRUE(has("[Mac] [Share] --- -[NqMacShareCaptureKitCapturer outputVideoEffectDidStartForStream:]"));
  EXPECT_TRUE(has("[Mac] [Share] --- -[NqMacShareCaptureKitCapturer outputVideoEffectDidStopForStream:]"));
  // Logged while the type is still 1, before the stop report changes it to 2; the next line
  // checked shows the type after the change.
  EXPECT_TRUE(has("[Mac] [Share] -[NqMacShareCaptureKitCapturer stream:didStopWithError:] code:4 callbackType:1 "));
  EXPECT_TRUE(has("[Mac] [Share] -[NqMacShareCaptureKitCapturer sckCaptureCallBack:] callbackType:2(1:start 2:stop "
                  "3:pause 4:resume 0:nocallback) reason:4"));
}

// --- Frames ---

TEST_F(CaptureKitCapturerTest, FramesGoToTheAdapterLockedWithTheTagOnTheGlobalQueue) {
  record_.setShareType(kNqMacShareTypeDisplay);
  ASSERT_EQ(capturer_->selectCaptureWindowWithId(display_), 0);
  capturer_->setTag(9);
  capturer_->start();
  ASSERT_TRUE(waitReports(1));
  const auto stream = capturer_->stream();
  // Delivered ahead of the real frame: a sample without an image must be dropped, and the count of
  // 1 at the end shows that it was.
  ASSERT_TRUE(content_->deliverEmptySample(stream));
  ASSERT_TRUE(content_->deliverFrame(stream));
  ASSERT_TRUE(waitFrames(1));
  const auto frame = record_.frames().at(0);
  EXPECT_EQ(frame.width, 1440u);
  EXPECT_EQ(frame.height, 900u);
  EXPECT_EQ(frame.format, pv::kPixelFormatType_32BGRA);
  EXPECT_EQ(frame.tag, 9u);
  EXPECT_TRUE(frame.locked);
  EXPECT_EQ(frame.queue, platform::dispatch::globalQueue()->label());
  // A display share neither shows nor hides a window border.
  EXPECT_EQ(record_.hides(), 0);
  EXPECT_EQ(record_.frameCount(), 1u);
}

// A run of window bounds, one for each frame, with the number of hides and shows it should cause
// and the count of unchanged frames left at the end.
struct BorderCase {
  const char* name;
  std::vector<ps::CGRect> rects;
  int hides;
  size_t shows;
  int32_t sameRectFrame;
};

class CaptureKitBorderTest : public CaptureKitCapturerTest, public ::testing::WithParamInterface<BorderCase> {};

// The border step alone, one call per frame.
TEST_P(CaptureKitBorderTest, BorderShowsOnTheEleventhUnchangedFrameAndHidesOnAMove) {
  const BorderCase& c = GetParam();
  for (const ps::CGRect& rect : c.rects) capturer_->setCurrentRect(rect);
  EXPECT_EQ(record_.hides(), c.hides);
  EXPECT_EQ(record_.shows().size(), c.shows);
  EXPECT_EQ(capturer_->sameRectFrame(), c.sameRectFrame);
}

std::vector<ps::CGRect> repeated(const ps::CGRect& r, int n) { return std::vector<ps::CGRect>(size_t(n), r); }
// Joins two runs so that a row can write its frames in the order they come.
std::vector<ps::CGRect> operator+(std::vector<ps::CGRect> a, const std::vector<ps::CGRect>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
const ps::CGRect kA = ps::CGRectMake(10, 20, 300, 200);
// One point to the right of the other rectangle, which is already enough to count as a move.
const ps::CGRect kB = ps::CGRectMake(11, 20, 300, 200);

// The count stops at 10 and the frame after that shows the border: 12 calls are one move, ten
// counted frames and one show, and 14 calls give three shows. In the last row the zero rectangle
// hides the border and clears the count but the old bounds stay, so all 11 calls after it are
// unchanged and the last one shows.
INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureKitBorderTest,
    ::testing::Values(BorderCase{"ten_unchanged_frames_show_nothing", repeated(kA, 11), 1, 0, 10},
                      BorderCase{"eleventh_unchanged_frame_shows", repeated(kA, 12), 1, 1, 10},
                      BorderCase{"every_later_frame_shows", repeated(kA, 14), 1, 3, 10},
                      BorderCase{"a_move_hides_and_restarts_the_count", repeated(kA, 12) + repeated(kB, 11), 2, 1, 10},
                      BorderCase{"zero_rect_hides_and_restarts_the_count",
                                 repeated(kA, 5) + repeated(ps::CGRectZero, 1) + repeated(kA, 11), 2, 1, 10}),
    [](const auto& info) { return std::string(info.param.name); });

// A zero rectangle is not taken as the window's new position; the last real bounds stay.
TEST_F(CaptureKitCapturerTest, ZeroRectKeepsTheCurrentRectAndLogs) {
  capturer_->setCurrentRect(kA);
  MediaLogCapture logs;
  capturer_->setCurrentRect(ps::CGRectZero);
  EXPECT_EQ(capturer_->currentRect(), kA);
  EXPECT_EQ(shareLines(kLogError), (std::vector<std::string>{
                                       "[Mac] [Share] Capture windows CGRectZero -[NqMacShareCaptureKitCapturer "
                                       "setCurrentRect:]"}));
}

// The border through window frames of a stream: still, still, ..., moved.
TEST_F(CaptureKitCapturerTest, WindowFramesShowTheBorderOnTheEleventhUnchangedFrameAndAMoveHidesIt) {
  startWindow();
  const auto stream = capturer_->stream();
  // The first frame moves the bounds away from zero, hence one hide before any show.
  ASSERT_TRUE(content_->deliverFrame(stream));
  ASSERT_TRUE(record_.waitFor([&] { return record_.hides() == 1; }))
      << "hides " << record_.hides() << " frames " << record_.frameCount() << " same " << capturer_->sameRectFrame();
  // Each frame's window step must finish before the next frame goes out, so the loop waits for the
  // count to reach the frame's number.
  for (int32_t still = 1; still <= 10; ++still) {
    ASSERT_TRUE(content_->deliverFrame(stream));
    ASSERT_TRUE(record_.waitFor([&] { return capturer_->sameRectFrame() == still; })) << still;
  }
  EXPECT_TRUE(record_.shows().empty());
  ASSERT_TRUE(content_->deliverFrame(stream));
  // The count no longer rises past 10, so this frame is recognised by the border it shows.
  ASSERT_TRUE(record_.waitFor([&] { return record_.shows().size() == 1; }));
  EXPECT_EQ(record_.shows()[0], ps::CGRectMake(100, 120, 640, 480));
  // A move of 50 points to the right; the next frame finds the new bounds, hides the border and
  // starts the count at 0 again.
  backend_->setWindowBounds(kWindow, ps::CGRectMake(150, 120, 640, 480));
  ASSERT_TRUE(content_->deliverFrame(stream));
  ASSERT_TRUE(record_.waitFor([&] { return record_.hides() == 2; }));
  EXPECT_EQ(capturer_->sameRectFrame(), 0);
  EXPECT_EQ(capturer_->currentRect(), ps::CGRectMake(150, 120, 640, 480));
  EXPECT_EQ(record_.shows().size(), 1u);
}

struct WindowGoneCase {
  const char* name;
  bool remove;
  const char* line;
};

class CaptureKitWindowGoneTest : public CaptureKitCapturerTest,
                                 public ::testing::WithParamInterface<WindowGoneCase> {};

// The window is removed or taken off the screen after the start, and then a frame arrives. The
// frame must still reach the adapter, while the border is hidden and the cause logged.
TEST_P(CaptureKitWindowGoneTest, FramesOfAGoneOrHiddenWindowHideTheBorderAndStillFlow) {
  const WindowGoneCase& c = GetParam();
  startWindow();
  MediaLogCapture logs;
  if (c.remove) {
    backend_->removeWindow(kWindow);
  } else {
    backend_->setWindowOnScreen(kWindow, false);
  }
  ASSERT_TRUE(content_->deliverFrame(capturer_->stream()));
  ASSERT_TRUE(record_.waitFor([&] { return record_.hides() == 1; }));
  // Read without a wait, so the frame has to be with the adapter by the time the border is hidden.
  EXPECT_EQ(record_.frameCount(), 1u);
  // The exact list also shows that no zero rectangle reached the border step, which would have
  // logged a line of its own.
  EXPECT_EQ(shareLines(kLogError), (std::vector<std::string>{c.line}));
  // No earlier frame set any bounds, so the rectangle is still the initial zero.
  EXPECT_EQ(capturer_->currentRect(), ps::CGRectZero);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureKitWindowGoneTest,
    ::testing::Values(WindowGoneCase{"closed", true,
                                     "[Mac] [Share] *** -[NqMacShareCaptureKitCapturer "
                                     "stream:didOutputSampleBuffer:ofType:] failed by windowList count = 0"},
                      WindowGoneCase{"off_screen", false,
                                     "[Mac] [Share] *** -[NqMacShareCaptureKitCapturer "
                                     "stream:didOutputSampleBuffer:ofType:] failed by WindowStateShow = 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A window frame also queues a second look at the window one second later. Here the window leaves
// the screen after the frame's own step and no further frame comes, so that second look alone can
// hide the border.
TEST_F(CaptureKitCapturerTest, WindowLeavingTheScreenWithinASecondHidesTheBorderOnTheMainQueue) {
  startWindow();
  ASSERT_TRUE(content_->deliverFrame(capturer_->stream()));
  ASSERT_TRUE(record_.waitFor([&] { return record_.hides() == 1; }));
  ASSERT_TRUE(record_.waitFor([&] { return capturer_->currentRect() == ps::CGRectMake(100, 120, 640, 480); }));
  // The border step takes the frame mutex: the frame's window step, which
  // queues the delayed check, has finished.
  capturer_->setCurrentRect(ps::CGRectMake(100, 120, 640, 480));
  backend_->setWindowOnScreen(kWindow, false);
  // Runs what is already queued before the clock moves, to show that the check does not come
  // early.
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(record_.hides(), 1);
  clock_->advance(NqMacShareCaptureKitCapturer::kWindowStateRecheckDelay);
  ASSERT_TRUE(record_.waitFor([&] {
    // The check runs on the main queue, which this thread has to drive, so the queue is run at
    // each poll until the hide is recorded.
    platform::dispatch::runMainQueueUntilIdle();
    return record_.hides() == 2;
  })) << "hides " << record_.hides();
}

}  // namespace nq_mac_share_capture_kit_capturer_test
}  // namespace mervo
