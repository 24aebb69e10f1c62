/*
 * Checks the share adapter against a virtual screen with fake capturers and borders. The fixture
 * plugs the fakes in through the adapter's factories and callbacks, so a test drives the adapter,
 * or lets a fake report or deliver a frame, and then compares the recorded calls, reports, errors
 * and log lines. Border work goes through the main queue, so a test drains that queue before it
 * looks at borders, while reports and errors arrive within the call that causes them. Tables of
 * rows cover the choices that depend on system version, owner name, permission or range.
 */
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mervo/modules/media_source/mac/nq_mac_share_adapter_test_fakes.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/screen_test_support.h"

namespace mervo {
namespace {

namespace ps = platform::screen;
namespace pf = platform::foundation;
using testing::FakeShareBorder;
using testing::FakeShareCapturer;
using testing::MediaLogCapture;
using Calls = std::vector<std::string>;

// One state report as the adapter passes it on. Equality is needed because tests compare whole
// vectors, which checks number and order as well as content.
struct Report {
  int64_t type;
  int32_t reason;
  friend bool operator==(const Report&, const Report&) = default;
};
struct Error {
  int32_t code;
  std::string text;
  friend bool operator==(const Error&, const Error&) = default;
};

// Highlight width and colour stay at the record's defaults, so the test of those two builds its
// own property.
MERVOScreenCaptureProperty options(bool highPerformance, bool highLight = true) {
  MERVOScreenCaptureProperty property;
  property.enableHighPerformance = highPerformance;
  property.enableHighLight = highLight;
  return property;
}

platform::video::PixelBufferRef smallBuffer() {
  // The tests count frames and do not read pixels, so a small buffer will do. Even sides suit the
  // 4:2:0 layout, where two luma pixels share one chroma sample in each direction.
  platform::video::PixelBufferRef buffer;
  platform::video::PixelBuffer::create(16, 16, platform::video::kPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                       &buffer);
  return buffer;
}

class NqMacShareAdapterTest : public ps::VirtualScreenTest {
 protected:
  void SetUp() override {
    // The height of 1080 enters the window border test, where a rectangle is flipped from top-left
    // to bottom-left coordinates.
    display_ = backend_->addScreen({.bounds = ps::CGRectMake(0, 0, 1920, 1080)});
    window_ = backend_->addWindow({.ownerPID = 4242, .ownerName = "Editor", .name = "notes",
                                   .bounds = ps::CGRectMake(100, 200, 800, 600)});
    // The application has the pid of the window's owner, so a window share finds something to
    // bring forward.
    backend_->addApplication({.pid = 4242, .localizedName = "Editor"});
    // The fakes are given adapter_ so that their reports and frames come back to it, and the names
    // given here turn up in the expected log lines.
    session_ = std::make_shared<FakeShareCapturer>(adapter_, "NqMacShareAVSessionCapturer");
    images_ = std::make_shared<FakeShareCapturer>(adapter_, "NqMacShareCGImageCapturer");
    kit_ = std::make_shared<FakeShareCapturer>(adapter_, "NqMacShareCaptureKitCapturer");
    // Each factory hands back the same fake whenever it is asked, so a test can follow the calls
    // through its own pointer. Which fake has calls shows which capture method was chosen.
    adapter_->setCapturerFactory(kNqMacShareApiAVSession, [this] { return session_; });
    adapter_->setCapturerFactory(kNqMacShareApiCGImage, [this] { return images_; });
    adapter_->setCapturerFactory(kNqMacShareApiScreenKit, [this] { return kit_; });
    // Borders are different: every request makes a new one and keeps it in the list, since the
    // adapter drops its border on a hide and tests compare the old one with the next.
    adapter_->setBorderFactory([this] {
      borders_.push_back(std::make_shared<FakeShareBorder>());
      return borders_.back();
    });
    adapter_->setOnScreenShareCallback([this](int64_t type, int32_t reason) { reports_.push_back({type, reason}); });
    adapter_->setOnOutputVideoBuffer([this](const platform::video::PixelBufferRef&) { ++frames_; });
    adapter_->setOnShareError([this](int32_t code, const std::string& text) { errors_.push_back({code, text}); });
  }
  void TearDown() override {
    adapter_->removeNotification();
    // The factories and callbacks capture this, so border work still in the queue has to run while
    // the fixture exists.
    platform::dispatch::runMainQueueUntilIdle();
  }

  // A running share of `id`, all records cleared.
  void share(uint32_t id, int64_t type, bool highPerformance = false) {
    adapter_->selectShareScreenId(id, type, options(highPerformance));
    adapter_->start();
    // Starting a display share queues its screen border, so it has to be drained here. The border
    // list is not cleared with the other records, and such a border stays at index 0 for the
    // checks that follow.
    platform::dispatch::runMainQueueUntilIdle();
    clearRecords();
  }
  void clearRecords() {
    for (auto* capturer : {session_.get(), images_.get(), kit_.get()}) capturer->clearCalls();
    reports_.clear();
    errors_.clear();
    frames_ = 0;
  }
  // Joins the calls border by border in order of creation, which is not an order in time across
  // borders.
  std::vector<std::string> allBorderCalls() const {
    std::vector<std::string> calls;
    for (const auto& border : borders_) calls.insert(calls.end(), border->calls.begin(), border->calls.end());
    return calls;
  }

  // Declared before adapter_, so the adapter is created and destroyed with system version 14.0.0
  // in force. Tests that need another version put their own scope on top.
  pf::ScopedOperatingSystemVersion version_{{14, 0, 0}};
  std::shared_ptr<NqMacShareAdapter> adapter_ = NqMacShareAdapter::create();
  ps::CGDirectDisplayID display_ = 0;
  ps::CGWindowID window_ = 0;
  std::shared_ptr<FakeShareCapturer> session_, images_, kit_;
  std::vector<std::shared_ptr<FakeShareBorder>> borders_;
  std::vector<Report> reports_;
  std::vector<Error> errors_;
  int frames_ = 0;
};

// --- Method choice ---

struct MethodCase {
  const char* name;
  pf::OperatingSystemVersion version;
  bool highPerformance;
  int64_t shareType;
  // Window owner name and title; the display is shared when shareType is 1.
  std::optional<std::string> owner;
  std::optional<std::string> title;
  uint64_t expected;
};

// The rows trace the choice in order. System 12.6, or high performance off, gives session capture
// for a display and images for a window. On 13.0 and 14.0 with it on, a display takes the capture
// kit, and so does a window unless its owner name holds one of the presentation markers. The title
// counts only when there is no owner: owner Editor with title WPS stays on the capture kit, while
// no owner with title "a WPS doc" goes to images.
class ShareAdapterMethodTest : public NqMacShareAdapterTest, public ::testing::WithParamInterface<MethodCase> {};

TEST_P(ShareAdapterMethodTest, ChoosesTheMethodOfTheRow) {
  const MethodCase& row = GetParam();
  pf::ScopedOperatingSystemVersion version(row.version);
  backend_->setWindowOwnerName(window_, row.owner);
  backend_->setWindowName(window_, row.title);
  const uint32_t id = row.shareType == kNqMacShareTypeDisplay ? display_ : window_;
  adapter_->selectShareScreenId(id, row.shareType, options(row.highPerformance));
  EXPECT_EQ(adapter_->apiTag(), row.expected);
  // A display has no owning process, so its pid is 0. A window gives the pid of its owner even in
  // the rows where the owner name is absent.
  EXPECT_EQ(adapter_->pid(), row.shareType == kNqMacShareTypeDisplay ? 0 : 4242);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShareAdapterMethodTest,
    ::testing::Values(
        MethodCase{"OldSystemDisplayUsesSession", {12, 6, 0}, true, 1, "Editor", "notes", kNqMacShareApiAVSession},
        MethodCase{"OldSystemWindowUsesImages", {12, 6, 0}, true, 0, "Editor", "notes", kNqMacShareApiCGImage},
        MethodCase{"HighPerformanceOffDisplayUsesSession", {14, 0, 0}, false, 1, "Editor", "notes",
                   kNqMacShareApiAVSession},
        MethodCase{"HighPerformanceOffWindowUsesImages", {14, 0, 0}, false, 0, "Editor", "notes",
                   kNqMacShareApiCGImage},
        MethodCase{"DisplayUsesCaptureKit", {13, 0, 0}, true, 1, "Editor", "notes", kNqMacShareApiScreenKit},
        MethodCase{"KeynoteWindowUsesImages", {14, 0, 0}, true, 0, "Keynote", "deck", kNqMacShareApiCGImage},
        MethodCase{"WpsWindowUsesImages", {14, 0, 0}, true, 0, "WPS Office", "doc", kNqMacShareApiCGImage},
        MethodCase{"PowerPointWindowUsesImages", {14, 0, 0}, true, 0, "Microsoft PowerPoint", "deck",
                   kNqMacShareApiCGImage},
        MethodCase{"OwnerMarkerIsCaseSensitive", {14, 0, 0}, true, 0, "keynote", "deck", kNqMacShareApiScreenKit},
        MethodCase{"OtherOwnerUsesCaptureKit", {14, 0, 0}, true, 0, "Editor", "WPS", kNqMacShareApiScreenKit},
        MethodCase{"NoOwnerWpsTitleUsesImages", {14, 0, 0}, true, 0, std::nullopt, "a WPS doc",
                   kNqMacShareApiCGImage},
        MethodCase{"NoOwnerOtherTitleUsesCaptureKit", {14, 0, 0}, true, 0, std::nullopt, "notes",
                   kNqMacShareApiScreenKit}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NqMacShareAdapterTest, RefusedCaptureKitFallsBackAndClearsHighPerformance) {
  // The capture kit is picked first, because a display on 14.0 with high performance on qualifies
  // for it, and then refuses the selection.
  kit_->selectResult = -1;
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(true));
  EXPECT_EQ(adapter_->apiTag(), kNqMacShareApiAVSession);
  // The stored property changes along with the tag, so the adapter's record agrees with the method
  // really in use.
  EXPECT_FALSE(adapter_->captureProperty().enableHighPerformance);
  // The fallback capturer gets the full preparation: its tag 0, the rate of 20 that holds before
  // any setFrame, then the id.
  EXPECT_EQ(session_->calls(), (Calls{"setTag:0", "setFrame:20", "select:" + std::to_string(display_)}));
  EXPECT_TRUE(reports_.empty());
}

TEST_F(NqMacShareAdapterTest, SelectionWhileNotSharingOnlyPrepares) {
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
  EXPECT_EQ(session_->calls(), (Calls{"setTag:0", "setFrame:20", "select:" + std::to_string(display_)}));
  EXPECT_TRUE(images_->calls().empty());
  // The capturer is ready and current but got no start, and so there is no report either.
  EXPECT_EQ(adapter_->getCapturer(), session_);
  EXPECT_TRUE(reports_.empty());
}

// --- Switching a running share ---

TEST_F(NqMacShareAdapterTest, WindowToWindowWithImagesKeepsTheCapturer) {
  share(window_, kNqMacShareTypeWindow);
  // The second window has the same owner, so the method choice comes out the same and the running
  // capturer can be kept.
  const ps::CGWindowID other = backend_->addWindow({.ownerPID = 4242, .ownerName = "Editor", .name = "two",
                                                    .bounds = ps::CGRectMake(0, 0, 400, 300)});
  MediaLogCapture logs(kLogInfo);
  adapter_->selectShareScreenId(other, kNqMacShareTypeWindow, options(false));
  // No release, tag, rate or start: the running capturer only gets the new id. In the log,
  // autoChange:1 marks this path and autoChange:0 the one that swaps capturers.
  EXPECT_EQ(images_->calls(), (Calls{"select:" + std::to_string(other)}));
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(MediaLogCapture::matching("autoChange:1").size(), 1u);
}

TEST_F(NqMacShareAdapterTest, WindowToDisplayReleasesAndStartsTheDisplayCapturer) {
  share(window_, kNqMacShareTypeWindow);
  MediaLogCapture logs(kLogInfo);
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(images_->calls(), (Calls{"releaseCapturer"}));
  // The adapter prepares the new capturer and then also starts it, because the share was running.
  // The rate therefore comes twice, once with the selection and once just ahead of the start.
  EXPECT_EQ(session_->calls(),
            (Calls{"setTag:0", "setFrame:20", "select:" + std::to_string(display_), "setFrame:20", "start"}));
  EXPECT_TRUE(reports_.empty()) << "the new capturer's start report is the second one";
  // The screen border is drawn even though no start report is passed on.
  EXPECT_EQ(allBorderCalls(), (Calls{"screen:" + std::to_string(display_)}));
  EXPECT_EQ(MediaLogCapture::matching("autoChange:0").size(), 1u);
}

TEST_F(NqMacShareAdapterTest, StartReportWhileSharingChangesNothing) {
  share(display_, kNqMacShareTypeDisplay);
  // The share has already drawn one screen border, so the check compares with this count and not
  // with zero.
  const size_t borderCalls = allBorderCalls().size();
  session_->report(kNqMacShareReportStart, kNqMacShareReasonRequested);
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(reports_.empty());
  EXPECT_TRUE(adapter_->bSharing());
  EXPECT_EQ(allBorderCalls().size(), borderCalls) << "no second screen border";
}

TEST_F(NqMacShareAdapterTest, SelectionWhilePausedOnlyPreparesAndResumeGoesToTheNewCapturer) {
  share(window_, kNqMacShareTypeWindow);
  // Pause turns bSharing off, so the next selection takes the same path as one made before any
  // start: it prepares the new capturer and neither releases the old one nor starts the new one.
  adapter_->pause();
  ASSERT_FALSE(adapter_->bSharing());
  clearRecords();
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
  EXPECT_EQ(session_->calls(), (Calls{"setTag:0", "setFrame:20", "select:" + std::to_string(display_)}));
  EXPECT_TRUE(images_->calls().empty()) << "the paused window capturer stays paused";
  adapter_->resume();
  // Resume follows the latest selection: the display capturer gets it although it was not started
  // before, and the window capturer is left untouched.
  EXPECT_EQ(session_->calls().back(), "resume");
  EXPECT_TRUE(images_->calls().empty());
  EXPECT_EQ(reports_, (std::vector<Report>{{kNqMacShareReportResume, 0}}));
}

TEST_F(NqMacShareAdapterTest, StopAndPauseReachTheCapturerAndHideTheBorder) {
  share(display_, kNqMacShareTypeDisplay);
  adapter_->pause();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(session_->calls(), (Calls{"pause"}));
  EXPECT_EQ(reports_, (std::vector<Report>{{kNqMacShareReportPause, 0}}));
  ASSERT_EQ(borders_.size(), 1u);
  // This is the border drawn by the start; its hide is queued, hence the drain before the check.
  EXPECT_EQ(borders_[0]->calls.back(), "hide");

  adapter_->resume();
  adapter_->stop();
  platform::dispatch::runMainQueueUntilIdle();
  // Nothing was cleared after the pause, so both lists run on from there. In the reports, types 3,
  // 4 and 2 are pause, resume and stop.
  EXPECT_EQ(session_->calls(), (Calls{"pause", "resume", "stop"}));
  EXPECT_EQ(reports_, (std::vector<Report>{{3, 0}, {4, 0}, {2, 0}}));
  EXPECT_FALSE(adapter_->bSharing());
  EXPECT_EQ(borders_.back()->calls.back(), "hide");
}

// --- State reports ---

struct ReportCase {
  const char* name;
  int64_t type;
  int32_t reason;
  Report passedOn;
  bool sharingAfter;
};

// Covers both what is relayed and what becomes of bSharing. Among these rows only a resume leaves
// sharing on; type 0 ends it just as pause and stop do. The reason passes through unchanged except
// in the stop row, where 4 arrives as 1.
class ShareAdapterReportTest : public NqMacShareAdapterTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ShareAdapterReportTest, RelaysTheReport) {
  const ReportCase& row = GetParam();
  share(display_, kNqMacShareTypeDisplay);
  // No drain is needed, as the adapter passes the report on within this call.
  session_->report(row.type, row.reason);
  EXPECT_EQ(reports_, (std::vector<Report>{row.passedOn}));
  EXPECT_EQ(adapter_->bSharing(), row.sharingAfter);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShareAdapterReportTest,
    ::testing::Values(ReportCase{"StopByCapturerReachesSourceAsReasonOne", 2, 4, {2, 1}, false},
                      ReportCase{"RequestedPauseKeepsReasonZero", 3, 0, {3, 0}, false},
                      ReportCase{"ResumeByWindowCapturerKeepsReasonTwo", 4, 2, {4, 2}, true},
                      ReportCase{"NoCallbackTypeEndsSharing", 0, 0, {0, 0}, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NqMacShareAdapterTest, StopReportHidesTheBorderAndEndsTheSpaceObserver) {
  share(window_, kNqMacShareTypeWindow);
  // The start of a window share draws no border by itself, so one is asked for here to give the
  // stop report something to hide.
  adapter_->showScreenShareBorder();
  platform::dispatch::runMainQueueUntilIdle();
  images_->report(kNqMacShareReportStop, kNqMacShareReasonCapturerStopped);
  platform::dispatch::runMainQueueUntilIdle();
  ASSERT_EQ(borders_.size(), 1u);
  EXPECT_EQ(borders_[0]->calls.back(), "hide");
  // With the share ended, a desktop switch must leave borders alone: the total stays at the show
  // and its hide, two calls.
  backend_->switchActiveSpace();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(borders_.size(), 1u);
  EXPECT_EQ(allBorderCalls().size(), 2u) << "no hide after the observer is gone";
}

// --- Accessors ---

struct FrameCase {
  const char* name;
  int32_t given;
  int32_t stored;
};

// Rates of zero or below become 15 and rates above 30 become 30. The capturer is told the
// corrected value, not the given one: 45 is both stored and sent as 30.
class ShareAdapterFrameTest : public NqMacShareAdapterTest, public ::testing::WithParamInterface<FrameCase> {};

TEST_P(ShareAdapterFrameTest, KeepsTheRateWithinRange) {
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
  // Drops the setFrame:20 that came with the selection, so the list holds just the call under
  // test.
  session_->clearCalls();
  adapter_->setFrame(GetParam().given);
  EXPECT_EQ(adapter_->frame(), GetParam().stored);
  EXPECT_EQ(session_->calls(), (Calls{"setFrame:" + std::to_string(GetParam().stored)}));
}

INSTANTIATE_TEST_SUITE_P(Rows, ShareAdapterFrameTest,
                         ::testing::Values(FrameCase{"ZeroGivesFifteen", 0, 15}, FrameCase{"NegativeGivesFifteen", -3, 15},
                                           FrameCase{"FortyFiveGivesThirty", 45, 30},
                                           FrameCase{"TwentyFiveKept", 25, 25}, FrameCase{"OneKept", 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HighLightCase {
  const char* name;
  int32_t width;
  int32_t color;
  int32_t expectedWidth;
  int32_t expectedColor;
};

// A width outside 5 to 50 falls back to 5 and is not clamped to the nearer end: 51 gives 5, not
// 50. Colour 0 counts as unset and gives 0x00E600, so black cannot be asked for this way.
class ShareAdapterHighLightTest : public NqMacShareAdapterTest, public ::testing::WithParamInterface<HighLightCase> {};

TEST_P(ShareAdapterHighLightTest, GivesWidthAndColour) {
  MERVOScreenCaptureProperty property;
  property.highLightWidth = GetParam().width;
  property.highLightColor = GetParam().color;
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, property);
  EXPECT_EQ(adapter_->getHighLightWidth(), GetParam().expectedWidth);
  EXPECT_EQ(adapter_->getHighLightColor(), GetParam().expectedColor);
}

INSTANTIATE_TEST_SUITE_P(Rows, ShareAdapterHighLightTest,
                         ::testing::Values(HighLightCase{"FourGivesDefault", 4, 0xFF0000, 5, 0xFF0000},
                                           HighLightCase{"FiftyOneGivesDefault", 51, 0xFF0000, 5, 0xFF0000},
                                           HighLightCase{"FiveKept", 5, 0x0000FF, 5, 0x0000FF},
                                           HighLightCase{"FiftyKept", 50, 0x0000FF, 50, 0x0000FF},
                                           HighLightCase{"ZeroColourGivesGreen", 10, 0, 10, 0x00E600}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NqMacShareAdapterTest, DefaultOptionsAreTheRecordsWithSendBorder) {
  // Read before any selection, so these are the adapter's own starting values. They differ from a
  // fresh record in enablesendborder, which is on in the adapter and off in the record.
  const MERVOScreenCaptureProperty property = adapter_->captureProperty();
  EXPECT_TRUE(property.enableCaptureMouse);
  EXPECT_TRUE(property.enableHighLight);
  EXPECT_FALSE(property.enableHighPerformance);
  EXPECT_EQ(property.highLightColor, 0);
  EXPECT_EQ(property.highLightWidth, 0);
  EXPECT_FALSE(property.enableCaptureChildWindow);
  EXPECT_TRUE(property.enablesendborder);
  EXPECT_FALSE(MERVOScreenCaptureProperty{}.enablesendborder);
}

// --- Border ---

TEST_F(NqMacShareAdapterTest, WindowBorderFrameIsBottomLeftWithMargin) {
  share(window_, kNqMacShareTypeWindow);
  adapter_->showWindowShareBorderUpdateRect(ps::CGRectMake(100, 200, 800, 600));
  platform::dispatch::runMainQueueUntilIdle();
  ASSERT_EQ(borders_.size(), 1u);
  EXPECT_EQ(borders_[0]->calls, (Calls{"window:" + std::to_string(window_)}));
  // The rectangle comes in with its origin at the top left and leaves with it at the bottom left:
  // y = 1080 - (200 + 600) = 280. A margin of 5 on each side then moves the origin to 95, 275 and
  // adds 10 to width and height, giving 810 by 610.
  EXPECT_EQ(borders_[0]->frames, (std::vector<ps::CGRect>{ps::CGRectMake(95, 275, 810, 610)}));
}

struct WindowBorderSkipCase {
  const char* name;
  bool highLight;
  bool sharing;
  ps::CGRect rect;
};

// Each row breaks one condition for a window border and keeps the other two: highlight on, sharing
// on, and a rectangle that is not zero.
class ShareAdapterWindowBorderSkipTest : public NqMacShareAdapterTest, public ::testing::WithParamInterface<WindowBorderSkipCase> {};

TEST_P(ShareAdapterWindowBorderSkipTest, DrawsNoBorder) {
  adapter_->selectShareScreenId(window_, kNqMacShareTypeWindow, options(false, GetParam().highLight));
  if (GetParam().sharing) adapter_->start();
  adapter_->showWindowShareBorderUpdateRect(GetParam().rect);
  platform::dispatch::runMainQueueUntilIdle();
  for (const auto& border : borders_) {
    // With position 0, rfind matches only a prefix, so this looks for calls that begin with
    // "window:". Other border calls are allowed, and an empty border list passes too.
    for (const auto& call : border->calls) EXPECT_EQ(call.rfind("window:", 0), std::string::npos) << call;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShareAdapterWindowBorderSkipTest,
    ::testing::Values(WindowBorderSkipCase{"HighLightOff", false, true, ps::CGRectMake(1, 2, 300, 300)},
                      WindowBorderSkipCase{"NotSharing", true, false, ps::CGRectMake(1, 2, 300, 300)},
                      WindowBorderSkipCase{"ZeroRectangle", true, true, ps::CGRectZero}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NqMacShareAdapterTest, EachHideDropsTheBorderAndTheNextShowMakesANewOne) {
  share(display_, kNqMacShareTypeDisplay);
  ASSERT_EQ(borders_.size(), 1u) << "the start report shows the screen border";
  // The hide and the show wait in the main queue and run in order, so the old border is dropped
  // before the factory is asked for another.
  adapter_->hidenShareBorder();
  adapter_->showScreenShareBorder();
  platform::dispatch::runMainQueueUntilIdle();
  ASSERT_EQ(borders_.size(), 2u);
  EXPECT_EQ(borders_[0]->calls, (Calls{"screen:" + std::to_string(display_), "hide"}));
  EXPECT_EQ(borders_[1]->calls, (Calls{"screen:" + std::to_string(display_)}));
}

TEST_F(NqMacShareAdapterTest, DesktopSwitchHidesTheWindowBorderOnly) {
  share(window_, kNqMacShareTypeWindow);
  adapter_->showWindowShareBorderUpdateRect(ps::CGRectMake(100, 200, 800, 600));
  platform::dispatch::runMainQueueUntilIdle();
  backend_->switchActiveSpace();
  platform::dispatch::runMainQueueUntilIdle();
  ASSERT_EQ(borders_.size(), 1u);
  EXPECT_EQ(borders_[0]->calls.back(), "hide");

  // Stop first, so that share() begins a new share and is not taken as a switch of the running
  // one.
  adapter_->stop();
  share(display_, kNqMacShareTypeDisplay);
  // The borders of the window share are still in the list, so only growth from here on counts.
  const size_t before = allBorderCalls().size();
  backend_->switchActiveSpace();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(allBorderCalls().size(), before) << "a display border stays on a desktop switch";
}

TEST_F(NqMacShareAdapterTest, WindowShareBringsTheOwnerForward) {
  share(window_, kNqMacShareTypeWindow);
  const auto activations = backend_->activations();
  // Selection and start together bring the owner forward once, not once each.
  ASSERT_EQ(activations.size(), 1u);
  EXPECT_EQ(activations[0].pid, 4242);
  EXPECT_EQ(activations[0].options, 3u);
}

// --- Permission ---

struct PermissionCase {
  const char* name;
  pf::OperatingSystemVersion version;
  bool access;
  bool untitledWindow;
  // Expected in order: where both problems are present, the hint comes before the denial.
  std::vector<Error> errors;
  bool started;
};

// Two separate checks feed these rows. The untitled window raises an error that is only a hint,
// and the start goes on. Denied access ends the start with an error, except on 10.15, where it has
// no effect.
class ShareAdapterPermissionTest : public NqMacShareAdapterTest, public ::testing::WithParamInterface<PermissionCase> {};

TEST_P(ShareAdapterPermissionTest, ReportsAndStartsAsTheRowSays) {
  const PermissionCase& row = GetParam();
  pf::ScopedOperatingSystemVersion version(row.version);
  backend_->setScreenCaptureAccess(row.access);
  if (row.untitledWindow) {
    // A window like this one, with an owner but no title, sets off the hint; the fixture's own
    // window has a title and does not.
    backend_->addWindow({.ownerName = "Dock", .name = std::nullopt, .bounds = ps::CGRectMake(0, 0, 50, 50),
                         .sharingState = ps::kCGWindowSharingNone});
  }
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
  adapter_->start();
  EXPECT_EQ(errors_, row.errors);
  // The last call tells a started capturer from one that was merely selected, since a denied start
  // leaves the select call at the end.
  const bool started = !session_->calls().empty() && session_->calls().back() == "start";
  EXPECT_EQ(started, row.started);
  EXPECT_EQ(reports_.size(), row.started ? 1u : 0u);
  EXPECT_EQ(adapter_->bSharing(), row.started);
  // Only a start that went ahead listens for desktop switches.
  MediaLogCapture logs(kLogInfo);
  backend_->switchActiveSpace();
  EXPECT_EQ(MediaLogCapture::matching("virtualDesktopChanged:").size(), row.started ? 1u : 0u);
}

// Both problems use the code -1308, so only the text tells the hint from the refusal.
const Error kMayHaveProblem{-1308, "mac screen share privilege may be have problem"};
const Error kDidDeny{-1308, "mac screen share privilege did deny"};

INSTANTIATE_TEST_SUITE_P(
    Rows, ShareAdapterPermissionTest,
    ::testing::Values(PermissionCase{"AllowedStartsWithoutError", {14, 0, 0}, true, false, {}, true},
                      PermissionCase{"DeniedReportsAndStartsNothing", {14, 0, 0}, false, false, {kDidDeny}, false},
                      PermissionCase{"DeniedAfterTheHint", {14, 0, 0}, false, true, {kMayHaveProblem, kDidDeny}, false},
                      PermissionCase{"HintAloneStillStarts", {14, 0, 0}, true, true, {kMayHaveProblem}, true},
                      PermissionCase{"OldSystemNeedsNoPreflight", {10, 15, 0}, false, false, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// --- Frames ---

TEST_F(NqMacShareAdapterTest, FramesOfTheCurrentCapturerOnly) {
  share(display_, kNqMacShareTypeDisplay);
  const auto buffer = smallBuffer();
  session_->deliver(buffer);
  // This capturer was not selected in the share, so the test gives it its tag by hand. The tag
  // differs from that of the current method, and the adapter drops the frame.
  images_->setTag(kNqMacShareApiCGImage);
  images_->deliver(buffer);
  EXPECT_EQ(frames_, 1);
}

TEST_F(NqMacShareAdapterTest, CounterLogsTheWrapValueThenZero) {
  share(display_, kNqMacShareTypeDisplay);
  // At 200000000 the counter wraps: the frame that finds it there logs that value and puts the
  // count back to 0. The next frame finds 0, logs it and leaves 1, and the third leaves 2 without
  // a line. Three frames thus give two lines.
  adapter_->setSampleCount(200000000);
  MediaLogCapture logs(kLogInfo);
  const auto buffer = smallBuffer();
  session_->deliver(buffer);
  EXPECT_EQ(adapter_->sampleCount(), 0);
  session_->deliver(buffer);
  session_->deliver(buffer);
  const auto lines = MediaLogCapture::matching("shareOutputImageBuffer:inCapturer:]");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "[Mac] -[NqMacShareAdapter shareOutputImageBuffer:inCapturer:] 200000000");
  EXPECT_EQ(lines[1].message, "[Mac] -[NqMacShareAdapter shareOutputImageBuffer:inCapturer:] 0");
  EXPECT_EQ(adapter_->sampleCount(), 2);
}

TEST_F(NqMacShareAdapterTest, AfterClearCallbackOnlyErrorsArrive) {
  share(display_, kNqMacShareTypeDisplay);
  adapter_->clearCallback();
  EXPECT_FALSE(adapter_->bSharing());
  // With bSharing off, a start report would be passed on if the callback were still set, so the
  // empty list shows that it is gone.
  session_->report(kNqMacShareReportStart, 0);
  session_->deliver(smallBuffer());
  // Denied access is used here to raise an error: the error callback survives clearCallback,
  // unlike the other two.
  backend_->setScreenCaptureAccess(false);
  adapter_->start();
  EXPECT_TRUE(reports_.empty());
  EXPECT_EQ(frames_, 0);
  EXPECT_EQ(errors_, (std::vector<Error>{kDidDeny}));
  EXPECT_FALSE(adapter_->onScreenShareCallback());
  EXPECT_FALSE(adapter_->onOutputVideoBuffer());
  EXPECT_TRUE(adapter_->onShareError());
}

// --- Log lines ---

TEST_F(NqMacShareAdapterTest, LogsEachStepWithItsText) {
  // Rows run in order on one adapter, so a row sees the selections, extra windows, renamed owners
  // and cleared callbacks left by those before it. The loop puts back only the capture access and
  // the sharing state.
  struct Row {
    const char* name;
    std::function<void()> action;
    int level;
    std::string message;
  };
  const std::string display = std::to_string(display_);
  const std::string window = std::to_string(window_);
  // Has neither factories nor a selection, for the row that logs a rate without a capturer; by
  // then adapter_ already has one.
  auto bare = NqMacShareAdapter::create();
  const Row rows[] = {
      {"selection announces its arguments",
       [&] { adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false)); }, kLogInfo,
       "[Mac] [Share] -[NqMacShareAdapter selectShareScreenId:sharetype:params:] Id:" + display + " type:1 IN"},
      {"selection while not sharing names the prepared capturer",
       [&] { adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false)); }, kLogInfo,
       "[Mac] [Share] -[NqMacShareAdapter selectShareScreenId:sharetype:params:] Id:" + display +
           " type:1 OUT api:NqMacShareAVSessionCapturer "},
      {"start names the capturer",
       [&] {
         adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
         adapter_->start();
       },
       kLogInfo, "[Mac] [Share] -[NqMacShareAdapter start] type:NqMacShareAVSessionCapturer "},
      {"a denied start says so at info level",
       [&] {
         backend_->setScreenCaptureAccess(false);
         adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
         adapter_->start();
       },
       kLogInfo,
       "[Mac] [Share] -[NqMacShareAdapter start] type:NqMacShareAVSessionCapturer, user did deny share privilege"},
      {"the permission hint is an error",
       [&] {
         backend_->addWindow({.ownerName = "Dock", .name = std::nullopt, .bounds = ps::CGRectMake(0, 0, 5, 5),
                              .sharingState = ps::kCGWindowSharingNone});
         // No selection here: the start uses the capturer that earlier rows left in place.
         adapter_->start();
       },
       kLogError, "[Mac] [Share] -[NqMacShareAdapter start] privilege may be have problem"},
      {"stop logs its name", [&] { adapter_->stop(); }, kLogInfo, "[Mac] [Share] -[NqMacShareAdapter stop]"},
      {"pause logs its name", [&] { adapter_->pause(); }, kLogInfo, "[Mac] [Share] -[NqMacShareAdapter pause]"},
      {"resume logs its name", [&] { adapter_->resume(); }, kLogInfo, "[Mac] [Share] -[NqMacShareAdapter resume]"},
      {"releaseCapturer logs its name", [&] { adapter_->releaseCapturer(); }, kLogInfo,
       "[Mac] [Share] -[NqMacShareAdapter releaseCapturer]"},
      {"clearCallback logs its name", [&] { adapter_->clearCallback(); }, kLogInfo,
       "[Mac] [Share] -[NqMacShareAdapter clearCallback]"},
      {"a space change logs its name", [&] { adapter_->virtualDesktopChanged({}); }, kLogInfo,
       "[Mac] [Share] -[NqMacShareAdapter virtualDesktopChanged:]"},
      {"the screen border's main-queue step logs",
       [&] {
         adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
         // The expected line belongs to the queued step, so it appears only once the loop drains
         // the main queue.
         adapter_->showScreenShareBorder();
       },
       kLogInfo, "[Mac] [Share] -[NqMacShareAdapter showScreenShareBorder]_block_invoke"},
      {"a report spells the report types", [&] { session_->report(3, 0); }, kLogInfo,
       "[Mac] [Share] onScreenShareCallback 3 (1:start 2:stop 3:pause 4:resume 0:nocallback) reson:0"},
      {"a report without a callback is only logged",
       [&] {
         // An earlier row has already cleared the callbacks; clearing them again lets this row
         // hold wherever it stands in the table.
         adapter_->clearCallback();
         session_->report(2, 4);
       },
       kLogInfo, "[Mac] [Share] no call back type:2 (1:start 2:stop 3:pause 4:resume 0:nocallback) "},
      {"setFrame names the rate given and the capturer",
       [&] {
         adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
         // The line shows the rate as given, 45, although the adapter stores 30.
         adapter_->setFrame(45);
       },
       kLogInfo, "[Mac] [Share] -[NqMacShareAdapter setFrame:] frame:45 type:NqMacShareAVSessionCapturer"},
      {"setFrame without a capturer names the rate only", [&] { bare->setFrame(0); }, kLogInfo,
       "[Mac] [Share] -[NqMacShareAdapter setFrame:] frame:0"},
      {"setPreset names the size and the capturer",
       [&] {
         adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
         // The fractions show that the log cuts and does not round: 1280.6 is printed as 1280,
         // where rounding would give 1281.
         adapter_->setPreset({1280.6, 720.2});
       },
       kLogInfo,
       "[Mac] [Share] -[NqMacShareAdapter setPreset:] width:1280  height:720 type:NqMacShareAVSessionCapturer"},
      {"a presentation owner is named",
       [&] {
         backend_->setWindowOwnerName(window_, "Keynote");
         // High performance is on, so on system 14.0 the method depends on the owner name.
         adapter_->selectShareScreenId(window_, kNqMacShareTypeWindow, options(true));
       },
       kLogInfo, "[share] -[NqMacShareAdapter getShareApiTypeWithShareId:] ownerName:Keynote"},
      {"without an owner the title is named",
       [&] {
         // Removes the Keynote name set by the row above, which would otherwise decide the method
         // before the title is looked at.
         backend_->setWindowOwnerName(window_, std::nullopt);
         adapter_->selectShareScreenId(window_, kNqMacShareTypeWindow, options(true));
       },
       kLogInfo, "[share] -[NqMacShareAdapter getShareApiTypeWithShareId:] windowName:notes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Undoes the denied row. It comes before the action, so that row can still turn access off for
    // itself.
    backend_->setScreenCaptureAccess(true);
    MediaLogCapture logs(kLogInfo);
    row.action();
    // Some of the expected lines are written by main-queue steps, so the queue is drained before
    // the search.
    platform::dispatch::runMainQueueUntilIdle();
    bool found = false;
    // An action may log several lines, so the exact text may stand anywhere among them; the level
    // is checked on every match.
    for (const auto& line : MediaLogCapture::lines()) {
      if (line.message == row.message) {
        found = true;
        EXPECT_EQ(line.level, row.level);
      }
    }
    EXPECT_TRUE(found) << row.message;
    // The selection rows count on sharing being off, as a running share would turn their selection
    // into a switch.
    adapter_->stop();
    platform::dispatch::runMainQueueUntilIdle();
  }
}

TEST_F(NqMacShareAdapterTest, HidesAreLoggedTwiceInEveryEleven) {
  MediaLogCapture logs(kLogInfo);
  // Whatever the process-wide counter stood at, any eleven hides in a row
  // pass each of its values once.
  for (int i = 0; i < 22; ++i) adapter_->hidenShareBorder();
  // The hide is logged in its main-queue step, as the _block_invoke ending shows, so the lines
  // exist only after this drain.
  platform::dispatch::runMainQueueUntilIdle();
  const auto lines = MediaLogCapture::matching("hidenShareBorder");
  // 22 hides are two full rounds of eleven with two logged hides in each, which gives four lines
  // from any starting count.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].message, "[Mac] [Share] -[NqMacShareAdapter hidenShareBorder]_block_invoke");
}

TEST_F(NqMacShareAdapterTest, ScreenBorderOnlyWithHighLight) {
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false, false));
  adapter_->start();
  adapter_->showScreenShareBorder();
  platform::dispatch::runMainQueueUntilIdle();
  // Neither the start nor the direct call asks the factory for a border, and the share itself runs
  // all the same.
  EXPECT_TRUE(borders_.empty());
  EXPECT_TRUE(adapter_->bSharing());
}

struct CapturerCase {
  const char* name;
  pf::OperatingSystemVersion version;
  uint64_t apiTag;
  int64_t shareType;
  // 0 session, 1 images, 3 capture kit.
  int expected;
};

// Checks how a stored tag is turned back into a capturer. Tag 0 decides alone: even with the
// window type it gives the session capturer. Tag 3 holds on 13.0 but not on 12.0, where the share
// type decides instead, a display giving the session capturer and a window the image one. Tag 2
// has no capturer of its own, so with a display it also gives the session capturer.
class ShareAdapterGetCapturerTest : public NqMacShareAdapterTest, public ::testing::WithParamInterface<CapturerCase> {};

TEST_P(ShareAdapterGetCapturerTest, GivesTheStoredCapturerOfTheRow) {
  const CapturerCase& row = GetParam();
  // All three are stored directly, because a selection would prepare only the capturer of the
  // method it picked.
  adapter_->setSessionCapturer(session_);
  adapter_->setCgImageCapturer(images_);
  adapter_->setScreenKitCapturer(kit_);
  pf::ScopedOperatingSystemVersion version(row.version);
  // Setting tag and share type by hand allows pairs that a selection would not leave behind, such
  // as tag 3 on system 12.0.
  adapter_->setApiTag(row.apiTag);
  adapter_->setShareType(row.shareType);
  const std::shared_ptr<FakeShareCapturer> expected = row.expected == 0 ? session_ : row.expected == 1 ? images_ : kit_;
  EXPECT_EQ(adapter_->getCapturer(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ShareAdapterGetCapturerTest,
    ::testing::Values(CapturerCase{"TagZeroIsTheSessionCapturer", {14, 0, 0}, 0, 0, 0},
                      CapturerCase{"TagOneIsTheImageCapturer", {14, 0, 0}, 1, 1, 1},
                      CapturerCase{"TagThreeIsTheCaptureKitCapturer", {13, 0, 0}, 3, 0, 3},
                      CapturerCase{"TagThreeOnAnOldSystemDisplayIsTheSession", {12, 0, 0}, 3, 1, 0},
                      CapturerCase{"TagThreeOnAnOldSystemWindowIsImages", {12, 0, 0}, 3, 0, 1},
                      CapturerCase{"UnusedTagTwoFollowsTheShareType", {14, 0, 0}, 2, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(NqMacShareAdapterTest, OperationsWithoutCapturerDoNothing) {
  // A fresh adapter has neither factories nor a selection, so the calls below meet a null capturer
  // and must return without using it.
  auto bare = NqMacShareAdapter::create();
  bare->start();
  bare->pause();
  bare->resume();
  bare->stop();
  bare->setFrame(10);
  bare->setPreset({1280, 720});
  EXPECT_EQ(bare->getCapturer(), nullptr);
  bare->removeNotification();
  platform::dispatch::runMainQueueUntilIdle();
}

TEST_F(NqMacShareAdapterTest, PresetGoesToTheCurrentCapturerOnly) {
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, options(false));
  session_->clearCalls();
  adapter_->setPreset({1280, 720});
  // The size goes to the capturer in use and is also kept by the adapter, where preset() gives it
  // back unchanged.
  EXPECT_EQ(session_->calls(), (Calls{"setPreset:1280x720"}));
  EXPECT_TRUE(images_->calls().empty());
  EXPECT_EQ(adapter_->preset(), (ps::CGSize{1280, 720}));
}

}  // namespace
}  // namespace mervo
