/*
 * Runs the handler against a virtual screen backend: a test declares displays and windows, selects
 * one window, and checks which id a resolution returns. Whether the handler has stopped looking is
 * seen from outside, by whether the next resolution causes any backend operation. One table covers
 * the geometry and title rules of each application, another how the application is told, and
 * single tests cover sequences such as a moved show, a roll back or a late menu bar height. The
 * share adapter is a singleton, so its pid is reset around each test.
 */
#include "mervo/modules/media_source/mac/nq_mac_full_screen_handler.h"

#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/backend.h"
#include "platform/screen/virtual_backend.h"
#include "platform/screen/window_server.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace nq_mac_full_screen_handler_test {

namespace ps = platform::screen;
namespace pf = platform::foundation;

using H = NqMacFullScreenHandler;

// Two different processes, neither with pid 0, because the handler reads 0 as an unknown owner.
constexpr pid_t kAppPid = 500;
constexpr pid_t kOtherPid = 600;

struct ScreenRow {
  ps::CGRect bounds;
  const char* name;
};

const std::vector<ScreenRow> kOneScreen{{ps::CGRectMake(0, 0, 1920, 1080), "DELL U2720Q"}};
// Both displays are 1080 high, so height alone cannot tell which one a window covers; the Keynote
// rows use this to isolate the rule about the origin.
const std::vector<ScreenRow> kTwoScreens{{ps::CGRectMake(0, 0, 1920, 1080), "DELL U2720Q"},
                                         {ps::CGRectMake(1920, 0, 1920, 1080), "DELL P2419H"}};
// A laptop's own panel first, an external display beside it.
const std::vector<ScreenRow> kBuiltInAndExternal{{ps::CGRectMake(0, 0, 1440, 900), "Built-in Retina Display"},
                                                 {ps::CGRectMake(1440, 0, 1920, 1080), "DELL U2720Q"}};

class FullScreenHandlerTest : public ::testing::Test {
 protected:
  // A pid left over from another test would make windows without a name report a process name
  // instead of empty text, and so change how they are classified.
  void SetUp() override { NqMacShareAdapter::sharedInstance()->setPid(0); }
  void TearDown() override { NqMacShareAdapter::sharedInstance()->setPid(0); }

  void addScreens(const std::vector<ScreenRow>& screens) {
    for (const ScreenRow& s : screens) {
      ps::VirtualScreenSpec spec;
      spec.bounds = s.bounds;
      spec.localizedName = s.name;
      backend_->addScreen(spec);
    }
  }

  // An empty optional leaves the attribute unset. A window added later stands in front of the
  // earlier ones, which the ordering tests depend on.
  ps::CGWindowID addWindow(pid_t pid, std::optional<std::string> owner, std::optional<std::string> title,
                           ps::CGRect bounds, bool onScreen = true) {
    ps::VirtualWindowSpec spec;
    spec.ownerPID = pid;
    spec.ownerName = std::move(owner);
    spec.name = std::move(title);
    spec.bounds = bounds;
    spec.onScreen = onScreen;
    return backend_->addWindow(spec);
  }

  // Whether a resolution now returns `id` at once, without asking the
  // window server anything (the slide show counts as found).
  bool settledOn(H& handler, uint32_t id) {
    // Emptying the record first leaves only what this one call does. An open search has to
    // describe the current window and list the others, so an empty record means the early return
    // was taken.
    backend_->clearOperations();
    const uint32_t again = handler.getFullScreenWindowIdWithCurrentId(id);
    return again == id && backend_->operations().empty();
  }

  // Declared before scoped_, because members are initialised in order of declaration and scoped_
  // needs a backend that already exists.
  std::shared_ptr<ps::VirtualScreenBackend> backend_ = ps::VirtualScreenBackend::create();
  ps::ScopedBackend scoped_{backend_};
};

// One candidate window beside the chosen editor window; what the first
// resolution returns and whether the handler then stops looking.
struct FollowRow {
  const char* name;
  const char* owner;
  std::vector<ScreenRow> screens;
  // Global coordinates, in which the second display starts at the x where the first one ends.
  ps::CGRect candidateBounds;
  // Null gives the window no title at all, which the Keynote rule treats as not a show.
  const char* candidateTitle;
  pid_t candidatePid;
  double menuBarHeight;
  pf::OperatingSystemVersion version;
  // Kept apart from settled, because a WPS show on the built-in panel is followed while the search
  // stays open.
  bool followed;
  bool settled;
};

constexpr pf::OperatingSystemVersion kCurrent = pf::kDefaultOperatingSystemVersion;
// Older than 10.15, so the handler does not ask for display names and cannot set the built-in
// panel apart.
constexpr pf::OperatingSystemVersion kMojave{10, 14, 6};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const FollowRow& row, std::ostream* os) { *os << row.name; }

class FollowTest : public FullScreenHandlerTest, public ::testing::WithParamInterface<FollowRow> {};

TEST_P(FollowTest, FollowsOnlyTheSlideShowOfTheSameProcess) {
  const FollowRow& row = GetParam();
  // Has to outlive both resolutions below, since the handler asks for the system version during
  // the search and not at selection.
  pf::ScopedOperatingSystemVersion version(row.version);
  addScreens(row.screens);
  backend_->setMenuBarHeight(row.menuBarHeight);
  // 600 high with its bottom edge at 700, the editor fits none of the displays used here, so a
  // match can only come from the candidate.
  const ps::CGWindowID editor = addWindow(kAppPid, row.owner, "deck", ps::CGRectMake(100, 100, 800, 600));
  const ps::CGWindowID candidate = addWindow(
      row.candidatePid, row.owner,
      row.candidateTitle ? std::optional<std::string>(row.candidateTitle) : std::nullopt, row.candidateBounds);

  H handler;
  handler.userSelectWindowId(editor);
  const uint32_t chosen = handler.getFullScreenWindowIdWithCurrentId(editor);

  EXPECT_EQ(chosen, row.followed ? candidate : editor);
  // Passes the id just returned, as a capturer that switched windows would. For rows that are not
  // followed this is still the editor, and the search has to run again.
  EXPECT_EQ(settledOn(handler, chosen), row.settled);
}

// The near misses separate the rules. For Keynote, 80 + 1000 reaches the bottom at 1080. For WPS
// on one display, 10 + 1080 ends at 1090 and fails although the height fits. With a menu bar of
// 25, 1055.5 comes to 1080.5 and is within tolerance, while 1054 comes to 1079, exactly one point
// off, and its bottom edge at 1074 does not help. The last PowerPoint row ends at 0.5 + 1079.5 =
// 1080, yet fails because PowerPoint compares only the height.
INSTANTIATE_TEST_SUITE_P(
    Presentations, FollowTest,
    ::testing::Values(
        // Keynote.
        FollowRow{"KeynoteOneScreenDisplayHeight", "Keynote", kOneScreen, ps::CGRectMake(0, 0, 1920, 1080), "Play",
                  kAppPid, 0, kCurrent, true, true},
        FollowRow{"KeynoteOneScreenMaxYAtDisplayHeight", "Keynote", kOneScreen, ps::CGRectMake(0, 80, 1600, 1000),
                  "Play", kAppPid, 0, kCurrent, true, true},
        FollowRow{"KeynoteUntitledWindowIgnored", "Keynote", kOneScreen, ps::CGRectMake(0, 0, 1920, 1080), nullptr,
                  kAppPid, 0, kCurrent, false, false},
        FollowRow{"KeynoteTwoScreensAtOriginNotTaken", "Keynote", kTwoScreens, ps::CGRectMake(0, 0, 1920, 1080),
                  "Play", kAppPid, 0, kCurrent, false, false},
        FollowRow{"KeynoteTwoScreensBesideOriginTaken", "Keynote", kTwoScreens,
                  ps::CGRectMake(1920, 0, 1920, 1080), "Play", kAppPid, 0, kCurrent, true, true},
        FollowRow{"KeynoteTwoScreensSecondScreenHeightTaken", "Keynote", kBuiltInAndExternal,
                  ps::CGRectMake(1440, 0, 1920, 1080), "Play", kAppPid, 0, kCurrent, true, true},
        FollowRow{"KeynoteOtherProcessNeverTaken", "Keynote", kOneScreen, ps::CGRectMake(0, 0, 1920, 1080), "Play",
                  kOtherPid, 0, kCurrent, false, false},
        FollowRow{"KeynoteHalfPointShortNotTaken", "Keynote", kOneScreen, ps::CGRectMake(0, 0, 1920, 1079.5),
                  "Play", kAppPid, 0, kCurrent, false, false},
        // WPS.
        FollowRow{"WpsOneScreenMaxYAtDisplayHeight", "WPS Office", kOneScreen, ps::CGRectMake(0, 0, 1920, 1080),
                  "show", kAppPid, 0, kCurrent, true, true},
        FollowRow{"WpsOneScreenHeightAloneNotEnough", "WPS Office", kOneScreen, ps::CGRectMake(0, 10, 1920, 1080),
                  "show", kAppPid, 0, kCurrent, false, false},
        FollowRow{"WpsExternalDisplayTakenAndSettled", "WPS Office", kBuiltInAndExternal,
                  ps::CGRectMake(1440, 0, 1920, 1080), "show", kAppPid, 0, kCurrent, true, true},
        FollowRow{"WpsBuiltInDisplayCandidateKeepsLooking", "WPS Office", kBuiltInAndExternal,
                  ps::CGRectMake(0, 0, 1440, 900), "show", kAppPid, 0, kCurrent, true, false},
        FollowRow{"WpsBuiltInDisplayBefore1015Settles", "WPS Office", kBuiltInAndExternal,
                  ps::CGRectMake(0, 0, 1440, 900), "show", kAppPid, 0, kMojave, true, true},
        FollowRow{"WpsMenuBarWithinOnePointFits", "WPS Office", kBuiltInAndExternal,
                  ps::CGRectMake(1440, 0, 1920, 1055.5), "show", kAppPid, 25, kCurrent, true, true},
        FollowRow{"WpsMenuBarOnePointOffDoesNotFit", "WPS Office", kBuiltInAndExternal,
                  ps::CGRectMake(1440, 20, 1920, 1054), "show", kAppPid, 25, kCurrent, false, false},
        FollowRow{"WpsHalfPointNarrowDoesNotFit", "WPS Office", kBuiltInAndExternal,
                  ps::CGRectMake(1440, 0, 1919.5, 1080), "show", kAppPid, 0, kCurrent, false, false},
        FollowRow{"WpsOtherProcessNeverTaken", "WPS Office", kBuiltInAndExternal,
                  ps::CGRectMake(1440, 0, 1920, 1080), "show", kOtherPid, 0, kCurrent, false, false},
        // PowerPoint.
        FollowRow{"PowerPointSlideShowTitleFollowed", "Microsoft PowerPoint", kOneScreen,
                  ps::CGRectMake(0, 0, 1920, 1080), "PowerPoint Slide Show - deck", kAppPid, 0, kCurrent, true, true},
        FollowRow{"PowerPointChineseMarkerFollowed", "Microsoft PowerPoint", kOneScreen,
                  ps::CGRectMake(0, 0, 1920, 1080), "PowerPoint 幻灯片放映 - deck", kAppPid, 0, kCurrent, true, true},
        FollowRow{"PowerPointLowerCaseMarkerFollowed", "Microsoft PowerPoint", kOneScreen,
                  ps::CGRectMake(0, 0, 1920, 1080), "deck slideshow", kAppPid, 0, kCurrent, true, true},
        FollowRow{"PowerPointUnmarkedFromCandidateList", "Microsoft PowerPoint", kOneScreen,
                  ps::CGRectMake(0, 0, 1920, 1080), "deck", kAppPid, 0, kCurrent, true, true},
        FollowRow{"PowerPointSecondScreenHeightFollowed", "Microsoft PowerPoint", kBuiltInAndExternal,
                  ps::CGRectMake(1440, 0, 1920, 1080), "Slide Show", kAppPid, 0, kCurrent, true, true},
        FollowRow{"PowerPointOtherProcessNeverTaken", "Microsoft PowerPoint", kOneScreen,
                  ps::CGRectMake(0, 0, 1920, 1080), "Slide Show", kOtherPid, 0, kCurrent, false, false},
        FollowRow{"PowerPointHalfPointShortNotTaken", "Microsoft PowerPoint", kOneScreen,
                  ps::CGRectMake(0, 0.5, 1920, 1079.5), "Slide Show", kAppPid, 0, kCurrent, false, false}),
    [](const ::testing::TestParamInfo<FollowRow>& info) { return std::string(info.param.name); });

// The second window fills the display and belongs to the same process, so geometry alone would
// make it a match; the application type has to stop the search before any query.
TEST_F(FullScreenHandlerTest, OtherApplicationsNeverReadTheWindowList) {
  addScreens(kOneScreen);
  const ps::CGWindowID editor = addWindow(kAppPid, "Safari", "page", ps::CGRectMake(100, 100, 800, 600));
  addWindow(kAppPid, "Safari", "full", ps::CGRectMake(0, 0, 1920, 1080));
  H handler;
  handler.userSelectWindowId(editor);
  // Pins the reason for the quiet result below: the type and not a show that was already found.
  ASSERT_EQ(handler.appType(), H::kAppTypeOther);

  EXPECT_TRUE(settledOn(handler, editor));
}

// Covers the open search after a built-in panel candidate. The first resolution returns the
// panel's window without setting the found flag, so the second one can still move to the external
// display and settle there.
TEST_F(FullScreenHandlerTest, WpsBuiltInCandidateThenShowOnExternalDisplay) {
  addScreens(kBuiltInAndExternal);
  const ps::CGWindowID editor = addWindow(kAppPid, "WPS Office", "deck", ps::CGRectMake(100, 100, 800, 600));
  const ps::CGWindowID panelShow = addWindow(kAppPid, "WPS Office", "show", ps::CGRectMake(0, 0, 1440, 900));
  H handler;
  handler.userSelectWindowId(editor);
  ASSERT_EQ(handler.getFullScreenWindowIdWithCurrentId(editor), panelShow);

  // The user moves the show to the external display.
  const ps::CGWindowID externalShow =
      addWindow(kAppPid, "WPS Office", "show", ps::CGRectMake(1440, 0, 1920, 1080));
  // The panel window is now the current one and is skipped as such, which leaves the external
  // window as the match.
  EXPECT_EQ(handler.getFullScreenWindowIdWithCurrentId(panelShow), externalShow);
  EXPECT_TRUE(settledOn(handler, externalShow));
}

// The title marker outranks the window order. The unmarked window is visited first but only enters
// the candidate list; the loop goes on, and the marked window behind it becomes the result.
TEST_F(FullScreenHandlerTest, PowerPointMarkedWindowBehindWinsOverUnmarkedInFront) {
  addScreens(kOneScreen);
  const ps::CGWindowID editor =
      addWindow(kAppPid, "Microsoft PowerPoint", "deck", ps::CGRectMake(100, 100, 800, 600));
  const ps::CGWindowID show =
      addWindow(kAppPid, "Microsoft PowerPoint", "Slide Show", ps::CGRectMake(0, 0, 1920, 1080));
  addWindow(kAppPid, "Microsoft PowerPoint", "presenter", ps::CGRectMake(0, 0, 1920, 1080));  // in front
  H handler;
  handler.userSelectWindowId(editor);

  EXPECT_EQ(handler.getFullScreenWindowIdWithCurrentId(editor), show);
}

// Exercises the check that keeps the chosen window out of the result even when it has both a
// display's height and a show title. It can still be listed as a candidate, but a real result is
// preferred to the list.
TEST_F(FullScreenHandlerTest, PowerPointChosenWindowIsNeverTheMarkedResult) {
  addScreens(kOneScreen);
  const ps::CGWindowID show =
      addWindow(kAppPid, "Microsoft PowerPoint", "Slide Show", ps::CGRectMake(0, 0, 1920, 1080));
  const ps::CGWindowID editor =
      addWindow(kAppPid, "Microsoft PowerPoint", "deck", ps::CGRectMake(0, 0, 1920, 1080));
  // Serves as the current window. Were the editor passed instead, it would be skipped for being
  // current and the check on the chosen id would not be reached.
  const ps::CGWindowID notes = addWindow(kAppPid, "Microsoft PowerPoint", "notes", ps::CGRectMake(10, 10, 300, 200));
  H handler;
  // Selected while its title is still plain. Had the marker been there already, selection would
  // have set the found flag and no search would follow.
  handler.userSelectWindowId(editor);
  // The chosen window, in front of the show, takes a marker later on.
  backend_->setWindowName(editor, "Slide Show - deck");
  // Puts the editor ahead of the show, so that the loop meets the marked editor first and has to
  // go past it.
  backend_->orderFront(editor);

  EXPECT_EQ(handler.getFullScreenWindowIdWithCurrentId(notes), show);
}

// Choosing the show itself sets the found flag during selection, so even the first resolution
// makes no query.
TEST_F(FullScreenHandlerTest, PowerPointChosenSlideShowNeedsNoSearch) {
  addScreens(kOneScreen);
  const ps::CGWindowID show =
      addWindow(kAppPid, "Microsoft PowerPoint", "PowerPoint Slide Show - deck", ps::CGRectMake(0, 0, 1920, 1080));
  // A second marked window of full height, which a search would return; it shows that none takes
  // place.
  addWindow(kAppPid, "Microsoft PowerPoint", "Slide Show", ps::CGRectMake(0, 0, 1920, 1080));
  H handler;
  handler.userSelectWindowId(show);
  ASSERT_EQ(handler.appType(), H::kAppTypePowerPoint);

  EXPECT_TRUE(settledOn(handler, show));
}

// Checks that a roll back clears only the found flag: the handler still knows the application and
// finds the same show again without a new selection.
TEST_F(FullScreenHandlerTest, RollBackLooksAgain) {
  addScreens(kOneScreen);
  const ps::CGWindowID editor = addWindow(kAppPid, "Keynote", "deck", ps::CGRectMake(100, 100, 800, 600));
  const ps::CGWindowID show = addWindow(kAppPid, "Keynote", "Play", ps::CGRectMake(0, 0, 1920, 1080));
  H handler;
  handler.userSelectWindowId(editor);
  ASSERT_EQ(handler.getFullScreenWindowIdWithCurrentId(editor), show);
  // Once settled the handler gives back whatever id it receives, here the editor's, although the
  // show is still on screen.
  ASSERT_TRUE(settledOn(handler, editor));

  handler.rollBackShareSelectId(editor);
  EXPECT_EQ(handler.getFullScreenWindowIdWithCurrentId(editor), show);
}

// A vanished current window has no owner to compare, which leaves the owner pid at 0. The window
// with pid 0 has a title and fills the display, so it would be followed if two unknown owners
// counted as the same process.
TEST_F(FullScreenHandlerTest, CurrentWindowWithoutDescriptionMatchesNothing) {
  addScreens(kOneScreen);
  const ps::CGWindowID editor = addWindow(kAppPid, "Keynote", "deck", ps::CGRectMake(100, 100, 800, 600));
  // Windows whose owner is unknown carry pid 0, as an unknown current
  // window would.
  addWindow(0, "Keynote", "Play", ps::CGRectMake(0, 0, 1920, 1080));
  H handler;
  handler.userSelectWindowId(editor);
  // Removed only after selection, so the type is already Keynote and the resolution gets past its
  // early return.
  backend_->removeWindow(editor);

  EXPECT_EQ(handler.getFullScreenWindowIdWithCurrentId(editor), editor);
}

// Selection on another thread only queues the menu bar read. Until the queue runs the height
// counts as 0, and 1055 is 25 short of 1080; afterwards 1055 + 25 fits exactly.
TEST_F(FullScreenHandlerTest, MenuBarHeightReadOffTheMainThreadAppliesOnceTheMainQueueRan) {
  addScreens(kBuiltInAndExternal);
  backend_->setMenuBarHeight(25);
  const ps::CGWindowID editor = addWindow(kAppPid, "WPS Office", "deck", ps::CGRectMake(100, 100, 800, 600));
  const ps::CGWindowID show = addWindow(kAppPid, "WPS Office", "show", ps::CGRectMake(1440, 0, 1920, 1055));
  H handler;
  // Joined at once, so selection has finished before the resolution reads the handler's plain
  // members from this thread.
  std::thread([&] { handler.userSelectWindowId(editor); }).join();

  // Finds nothing and therefore leaves the search open, which the second attempt needs.
  EXPECT_EQ(handler.getFullScreenWindowIdWithCurrentId(editor), editor);
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(handler.getFullScreenWindowIdWithCurrentId(editor), show);
}

// How the chosen window's application is told.
struct ClassifyRow {
  const char* name;
  // Decides alone when present; an empty optional sends the handler on to the process name and
  // then to the title.
  std::optional<std::string> owner;
  std::optional<std::string> title;
  // The shared application's executable, when the adapter knows its pid.
  const char* sharedExecutable;
  int32_t appType;
};

void PrintTo(const ClassifyRow& row, std::ostream* os) { *os << row.name; }

class ClassifyTest : public FullScreenHandlerTest, public ::testing::WithParamInterface<ClassifyRow> {};

TEST_P(ClassifyTest, TellsTheApplicationByOwnerName) {
  const ClassifyRow& row = GetParam();
  addScreens(kOneScreen);
  // The fallback uses the adapter's pid and not the window's owner pid, so both the virtual
  // application and the adapter have to be set up before selection.
  if (row.sharedExecutable) {
    ps::VirtualApplicationSpec app;
    app.pid = kOtherPid;
    app.executablePath = row.sharedExecutable;
    backend_->addApplication(app);
    NqMacShareAdapter::sharedInstance()->setPid(kOtherPid);
  }
  const ps::CGWindowID window = addWindow(kOtherPid, row.owner, row.title, ps::CGRectMake(10, 10, 400, 300));
  H handler;
  handler.userSelectWindowId(window);

  EXPECT_EQ(handler.appType(), row.appType);
  // The id is remembered whatever the type turns out to be.
  EXPECT_EQ(handler.originWinowId(), window);
}

// A present owner name ends the matter, so Safari with the title WPS stays Other. Without one,
// only the last path component counts: wps-office as a directory does not help when the executable
// is wpp, whereas WpsOffice is turned into WPSOFFICE and matches. The title is consulted only when
// there is no pid either.
INSTANTIATE_TEST_SUITE_P(
    Owners, ClassifyTest,
    ::testing::Values(ClassifyRow{"Keynote", "Keynote", "deck", nullptr, H::kAppTypeKeynote},
                      ClassifyRow{"Wps", "WPS Office", "deck", nullptr, H::kAppTypeWps},
                      ClassifyRow{"PowerPoint", "Microsoft PowerPoint", "deck", nullptr, H::kAppTypePowerPoint},
                      ClassifyRow{"MarkersAreCaseSensitive", "keynote", "deck", nullptr, H::kAppTypeOther},
                      ClassifyRow{"AnyOtherOwner", "Safari", "WPS", nullptr, H::kAppTypeOther},
                      ClassifyRow{"NoOwnerProcessNameWithoutWps", std::nullopt, std::nullopt,
                                  "/opt/kingsoft/wps-office/office6/wpp", H::kAppTypeOther},
                      ClassifyRow{"NoOwnerProcessNameWithWpsInAnyCase", std::nullopt, std::nullopt,
                                  "/opt/kingsoft/bin/WpsOffice", H::kAppTypeWps},
                      ClassifyRow{"NoOwnerNoPidTitleWithWps", std::nullopt, "WPS 演示", nullptr, H::kAppTypeWps},
                      ClassifyRow{"NoOwnerNoPidOtherTitle", std::nullopt, "notes", nullptr, H::kAppTypeOther}),
    [](const ::testing::TestParamInfo<ClassifyRow>& info) { return std::string(info.param.name); });

// The line is written when neither an owner nor a process name is found, before the title is
// compared, so it marks that the check was made and not how it came out.
TEST_F(FullScreenHandlerTest, EmptyOwnerLogsTheWpsCheck) {
  // Has to exist before the selection, which is what writes the line.
  testing::MediaLogCapture logs(kLogInfo);
  const ps::CGWindowID window = addWindow(kAppPid, std::nullopt, "WPS 演示", ps::CGRectMake(10, 10, 400, 300));
  H handler;
  handler.userSelectWindowId(window);

  const auto lines = testing::MediaLogCapture::matching("quorvel version wps");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "[Mac] [Share] -[NqMacFullScreenHandler userSelectWindowId:] quorvel version wps");
  EXPECT_EQ(lines[0].level, kLogInfo);
}

// Follows one text lookup through its fallback: the window's own text wins when there is any, and
// otherwise the process name of the pid held by the adapter is used.
TEST_F(FullScreenHandlerTest, WindowTextFallsBackToTheSharedProcessName) {
  ps::VirtualApplicationSpec app;
  app.pid = kAppPid;
  app.executablePath = "/usr/lib/office/wpsoffice";
  backend_->addApplication(app);
  const ps::CGWindowID titled = addWindow(kAppPid, "Writer", "notes", ps::CGRectMake(10, 10, 400, 300));
  const ps::CGWindowID hidden = addWindow(kAppPid, std::nullopt, std::nullopt, ps::CGRectMake(10, 10, 400, 300));

  // With the adapter's pid at 0 there is no fallback, although the window itself has an owner pid.
  EXPECT_EQ(H::getWindowStringNameById(hidden, ps::kCGWindowName), "");
  NqMacShareAdapter::sharedInstance()->setPid(kAppPid);
  EXPECT_EQ(H::getWindowStringNameById(titled, ps::kCGWindowName), "notes");
  EXPECT_EQ(H::getWindowStringNameById(titled, ps::kCGWindowOwnerName), "Writer");
  EXPECT_EQ(H::getWindowStringNameById(hidden, ps::kCGWindowName), "WPSOFFICE");
  EXPECT_EQ(H::getWindowStringNameById(hidden, ps::kCGWindowOwnerName), "WPSOFFICE");
  // No window has this id, yet the text is not empty: the fallback does not depend on the window
  // being there.
  EXPECT_EQ(H::getWindowStringNameById(9999, ps::kCGWindowOwnerName), "WPSOFFICE");
}

// Both the cut at the last slash and the change of case show in KEYNOTE; a pid without a
// registered application has no path and gives empty text.
TEST_F(FullScreenHandlerTest, ProcessNameIsTheUpperCaseLastPathComponent) {
  ps::VirtualApplicationSpec app;
  app.pid = kAppPid;
  app.executablePath = "/Applications/Keynote.app/Contents/MacOS/Keynote";
  backend_->addApplication(app);

  EXPECT_EQ(H::getProcessNameWithPid(kAppPid), "KEYNOTE");
  EXPECT_EQ(H::getProcessNameWithPid(kOtherPid), "");
}

// Takes one window through all three states. Hidden, it still has a description, only without
// being on screen; removed, the description array is empty.
TEST_F(FullScreenHandlerTest, WindowStateOnScreenMinimisedClosed) {
  addScreens(kOneScreen);
  const ps::CGWindowID window = addWindow(kAppPid, "Keynote", "deck", ps::CGRectMake(10, 10, 400, 300));

  EXPECT_EQ(H::getWindowState(window), H::kWindowStateOnScreen);
  backend_->setWindowOnScreen(window, false);
  EXPECT_EQ(H::getWindowState(window), H::kWindowStateOffScreen);
  backend_->removeWindow(window);
  EXPECT_EQ(H::getWindowState(window), H::kWindowStateGone);
}

// The window is added off screen, so a working query would report that state. Getting on screen
// instead shows that the answer comes from the branch for a failed query.
TEST_F(FullScreenHandlerTest, WindowStateIsOnScreenWhenTheQueryFails) {
  const ps::CGWindowID window = addWindow(kAppPid, "Keynote", "deck", ps::CGRectMake(10, 10, 400, 300), false);
  backend_->injectFailure({ps::ScreenCallKind::WindowList, -1, -1, 0});

  EXPECT_EQ(H::getWindowState(window), H::kWindowStateOnScreen);
}

// Reads each attribute both as a number and as text, so every row also shows that the wrong kind
// gives 0 or empty text and not an error.
TEST(FullScreenHandlerAttributes, NumberAndTextValues) {
  // Window server text may carry any bytes; what is not UTF-8 reads as none.
  const nlohmann::json window = {{"int", 42},
                                 {"neg", -7},
                                 {"float", 3.7},
                                 {"text", "名字"},
                                 {"flag", true},
                                 {"latin1", std::string("caf\xe9")},
                                 {"cut", std::string("\xe5\x90")},
                                 {"surrogate", std::string("\xed\xa0\x80")}};
  H handler;
  struct Row {
    const char* key;
    int32_t number;
    const char* text;
  };
  // 3.7 is cut to 3 and not rounded. A boolean is not a number here, so flag reads as 0, and the
  // last three rows hold text that fails the UTF-8 check.
  for (const Row& row : {Row{"int", 42, ""}, Row{"neg", -7, ""}, Row{"float", 3, ""}, Row{"text", 0, "名字"},
                         Row{"flag", 0, ""}, Row{"missing", 0, ""}, Row{"latin1", 0, ""},
                         Row{"cut", 0, ""}, Row{"surrogate", 0, ""}}) {
    // Adds the key to any failure below, since every row runs through the same two expectations.
    SCOPED_TRACE(row.key);
    EXPECT_EQ(handler.getWindowNumberValue(window, row.key), row.number);
    EXPECT_EQ(H::getWindowStringName(window, row.key), row.text);
  }
  // A null value and an array are not objects, so both readers return their defaults before they
  // look for a key.
  EXPECT_EQ(handler.getWindowNumberValue(nlohmann::json(), "int"), 0);
  EXPECT_EQ(H::getWindowStringName(nlohmann::json::array(), "text"), "");
}

}  // namespace nq_mac_full_screen_handler_test
}  // namespace mervo
