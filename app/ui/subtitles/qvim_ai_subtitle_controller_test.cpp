/*
 * Drives the subtitle window controller through its public calls and through Qt pointer events,
 * then reads back window frames, row heights, displayed speakers, visibility and log lines. Speech
 * enters as fragments given to dealWithSubtitleModel and time as direct calls to timeCountAction,
 * so timeouts and rotation depend on tick counts rather than on waiting. Frames use screen
 * coordinates whose y grows upward, so a rect's y is its bottom edge. Font size, display mode and
 * the sharing state live outside the controller, so a test sets them before the call meant to pick
 * them up.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/kit/qv_meeting_screen_share_state.h"
#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_ai_subtitle_table_cell.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/screen/app_kit.h"
#include "platform/ui/geometry.h"
#include "platform/ui/split_view_controller.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCursor>
#include <QEnterEvent>
#include <QMouseEvent>

#include <optional>
#include <string>
#include <vector>

// Readable frames in failures.
inline void PrintTo(const QRectF& rect, std::ostream* out) {
  *out << "(" << rect.x() << ", " << rect.y() << ", " << rect.width() << " x " << rect.height() << ")";
}
// Both overloads stay in the global namespace, where QRectF and QPointF live: GoogleTest finds
// PrintTo by argument-dependent lookup, which would not look inside subtitle_window_test.
inline void PrintTo(const QPointF& point, std::ostream* out) { *out << "(" << point.x() << ", " << point.y() << ")"; }

namespace subtitle_window_test {

using testsupport::FlowLogSince;
using Ctl = QvIMAISubtitleController;

// Holds the controller under test in ctl, which is null until open() runs; table-driven tests hide
// and reset it before opening the next one. With the meeting window at x 100 and 1000 wide, a
// centred subtitle window of width 560 starts at 100 + 440 / 2 = 320.
class SubtitleWindowTest : public root_socket_test::RootSocketTest {
 protected:
  void SetUp() override {
    RootSocketTest::SetUp();
    // The pointer stays off the window unless a test hovers it.
    QCursor::setPos(-1000, -1000);
    // Stored settings outlast a test. Left in place, they would change the sizes a later test
    // expects and spoil the case that needs no stored font size.
    auto& defaults = platform::foundation::UserDefaults::standard();
    for (const char* key : {QvIMSubtitleManager::kFontSizeKey, QvIMSubtitleManager::kDoubleLanguageKey,
                            QvIMSubtitleManager::kTransportLanguageKey})
      defaults.removeObjectForKey(key);
    // A speaker must be known to the meeting manager to get a row, so a test that needs another
    // aid has to add it first.
    for (const char* aid : {"a0", "a1", "a2", "a3"}) QvMeetingManager::shared().addUser(aid, "{}");
    // Room for the window inside the meeting window, right-hand panel closed.
    if (auto item = root()->attendeeVcItem()) item->setCollapsed(true);
    root()->mainWindow()->setFrame(QRectF(100, 100, 1000, 700));
    idle();
  }

  void TearDown() override {
    // Tests that reset ctl themselves leave it null here. Hiding and releasing come before the
    // base teardown because the subtitle window may still be attached to the root's meeting
    // window.
    if (ctl) ctl->hideSubtitleWindow();
    ctl.reset();
    idle();
    RootSocketTest::TearDown();
  }

  // Registers the controller with the manager after showing it. The hiding test relies on this
  // registration not owning the controller: its weak pointer must expire once ctl is reset.
  void open() {
    ctl = std::make_shared<Ctl>();
    ctl->showSubtitleWindow();
    QvIMSubtitleManager::shared().setSubtitleCtrl(ctl);
    idle();
  }

  static std::shared_ptr<QvIMAISubtitleModel> fragment(const std::string& aid, const std::string& text,
                                                       const char* type = "0") {
    auto model = QvIMAISubtitleModel::createWithDic({{"original", text}, {"type", type}});
    // The dictionary holds text and type but no speaker, and the controller needs the aid to tell
    // whose record a fragment belongs to.
    model->setAid(aid);
    return model;
  }
  void speak(const std::string& aid, const std::string& text = "hello") {
    ctl->dealWithSubtitleModel(fragment(aid, text));
    idle();
  }
  // The action judges the counter's present value and raises it afterwards: on a new controller,
  // ticks(5) works through counters 0 to 4 and leaves timeCount() at 5.
  void ticks(int count) {
    for (int i = 0; i < count; ++i) ctl->timeCountAction();
    idle();
  }
  std::vector<std::string> shown() const {
    std::vector<std::string> aids;
    for (const auto& model : ctl->showArray()) aids.push_back(model->aid());
    return aids;
  }
  QRectF frame() const { return ctl->subtitleWindow()->frame(); }
  double top() const { return frame().y() + frame().height(); }
  static void setFont(long size) { QvIMSubtitleManager::shared().setSubtitleFontSize(size); }

  std::shared_ptr<Ctl> ctl;
};

// The log starts before open() because the messages are written in there. With nobody speaking
// yet, the window already has the one-speaker height of 106.
TEST_F(SubtitleWindowTest, WithoutAStoredFontSizeTheDefaultIsStoredAndLogged) {
  FlowLogSince log;
  open();
  EXPECT_EQ(QvIMSubtitleManager::shared().getSubtitleFontSize(), 14);
  EXPECT_TRUE(log.has(Ctl::kLogDefaultFont));
  EXPECT_TRUE(log.has("[mac-rtc][mac-mervo] 字幕窗口高度:106"));
  EXPECT_TRUE(log.has(Ctl::kLogCreated));
}

// Window heights and row heights by font, display mode and speaker count;
// the top edge stays when the speaker count changes.
TEST_F(SubtitleWindowTest, SizesFollowFontModeAndSpeakersKeepingTheTopEdge) {
  // For the listed fonts a height is the rows plus 32. At 14 bilingual, one speaker gives 74 + 32
  // = 106 and two give 2 * 52 + 32 = 136; at 40 in one language both counts give 168, because 136
  // equals 2 * 68.
  struct Row {
    const char* name;
    long font;
    bool hideDouble;
    const char* transport;  // none: unset
    double oneHeight;
    int oneRow;
    double twoHeight;
    int twoRow;
  };
  const Row rows[] = {
      {"14 bilingual", 14, false, nullptr, 106, 74, 136, 52},
      {"24 bilingual", 24, false, nullptr, 148, 116, 192, 80},
      {"32 bilingual", 32, false, nullptr, 184, 152, 240, 104},
      {"40 bilingual", 40, false, nullptr, 220, 188, 288, 128},
      {"40 one language", 40, true, nullptr, 168, 136, 168, 68},
      {"18 one language by the bilingual switch", 18, true, nullptr, 104, 72, 104, 36},
      {"18 one language without translation", 18, false, "不翻译", 104, 72, 104, 36},
      {"an unlisted size counts as the smallest table", 20, false, nullptr, 92, 60, 92, 60},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto& manager = QvIMSubtitleManager::shared();
    setFont(row.font);
    manager.setSubtitleHideDoubleLanguage(row.hideDouble);
    // A null transport removes the key, so the last row does not inherit the "不翻译" stored by the
    // row before it.
    if (row.transport)
      manager.setSubtitleTransportLanguage(row.transport);
    else
      platform::foundation::UserDefaults::standard().removeObjectForKey(QvIMSubtitleManager::kTransportLanguageKey);
    open();
    speak("a0");
    EXPECT_EQ(frame().width(), 560);
    EXPECT_EQ(frame().height(), row.oneHeight);
    EXPECT_EQ(ctl->returnHeightOfRow(), row.oneRow);
    const double topBefore = top();
    speak("a1");
    EXPECT_EQ(frame().height(), row.twoHeight);
    EXPECT_EQ(ctl->returnHeightOfRow(), row.twoRow);
    EXPECT_EQ(ctl->mainTableview()->rowHeight(0), row.twoRow);
    // At font 14 the height grows by 30 with the second speaker, so the bottom edge has to drop by
    // 30 for this sum to hold.
    EXPECT_EQ(top(), topBefore);
    ctl->hideSubtitleWindow();
    ctl.reset();
    idle();
  }
}

TEST_F(SubtitleWindowTest, HoveringAddsTheHeaderAndLeavingTakesItAway) {
  open();
  speak("a0");
  const QRectF before = frame();
  // The pointer entering the view, as the window system reports it.
  const QPointF at(20, 20);
  QEnterEvent enter(at, at, ctl->view()->mapToGlobal(at));
  QCoreApplication::sendEvent(ctl->view(), &enter);
  idle();
  EXPECT_TRUE(ctl->mouseIn());
  // The one-speaker height of 106 plus the 28 of the header.
  EXPECT_EQ(frame().height(), 134);
  EXPECT_EQ(frame().y(), before.y());  // grows upward
  EXPECT_FALSE(ctl->headView()->isHidden());
  EXPECT_EQ(ctl->headView()->height(), 28);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(ctl->view(), &leave);
  idle();
  EXPECT_FALSE(ctl->mouseIn());
  EXPECT_EQ(frame(), before);
  EXPECT_TRUE(ctl->headView()->isHidden());
}

TEST_F(SubtitleWindowTest, AFontChangeKeepsTheBottomEdgeAndAModeChangeTheTopEdge) {
  open();
  speak("a0");
  const QRectF at14 = frame();
  setFont(24);
  // Makes the next refresh keep the bottom edge: from 106 to 148 the top rises by 42. That refresh
  // clears the flag, so the mode change further down keeps the top instead, and going from 148 to
  // 120 lifts the bottom by 28.
  ctl->setFromFontChange(true);
  ctl->refreshWhenConfigChange();
  idle();
  EXPECT_EQ(frame().y(), at14.y());
  EXPECT_EQ(frame().height(), 148);
  EXPECT_FALSE(ctl->fromFontChange());

  const double topAt24 = top();
  QvIMSubtitleManager::shared().setSubtitleHideDoubleLanguage(true);
  ctl->refreshWhenConfigChange();
  idle();
  EXPECT_EQ(frame().height(), 120);
  EXPECT_EQ(top(), topAt24);
}

TEST_F(SubtitleWindowTest, TheUsersWidthSurvivesSizeRefreshes) {
  open();
  speak("a0");
  QRectF wide = frame();
  wide.setWidth(800);
  // Plays the part of a user's resize. The second speaker then changes the height from 106 to 136,
  // and that new frame must carry the 800 over instead of going back to kWindowWidth.
  ctl->subtitleWindow()->setFrame(wide);
  idle();
  speak("a1");
  ctl->refreshWhenConfigChange();
  idle();
  EXPECT_EQ(frame().width(), 800);
  // Only the width is the user's to change.
  EXPECT_EQ(ctl->subtitleWindow()->minSize(), QSizeF(560, 136));
  EXPECT_EQ(ctl->subtitleWindow()->maxSize().height(), 136);
  EXPECT_GE(ctl->subtitleWindow()->maxSize().width(), 800);
}

TEST_F(SubtitleWindowTest, ThreeSpeakersRotateEveryThirdTick) {
  open();
  speak("a0");
  speak("a1");
  FlowLogSince log;
  speak("a2");
  EXPECT_TRUE(log.has(Ctl::kLogManySpeakers));
  EXPECT_EQ(shown(), (std::vector<std::string>{"a0", "a1"}));
  // Keep all three talking while the counter runs.
  const std::vector<std::vector<std::string>> expected = {{"a1", "a2"}, {"a2", "a0"}, {"a0", "a1"}};
  size_t step = 0;
  // Nine passes cover counters 0 to 8, with rotations at 0, 3 and 6. The first displayed index
  // goes 1, 2, 0, and the pair wraps past the end, hence a2 with a0.
  for (int tick = 0; tick < 9; ++tick) {
    // Speaking before each tick renews the stamps. Speakers last stamped 0 would be dropped at
    // counter 5, and the rotation would run short of people.
    for (const char* aid : {"a0", "a1", "a2"}) speak(aid, "more");
    // Read before the tick, because the action raises the counter after judging it.
    const int64_t counter = ctl->timeCount();
    ticks(1);
    if (counter % 3 == 0) {
      ASSERT_LT(step, expected.size());
      EXPECT_EQ(shown(), expected[step]) << "counter " << counter;
      ++step;
    }
  }
  EXPECT_EQ(step, 3u);
  EXPECT_NE(dynamic_cast<QvIMAISubtitleCoupleTableCell*>(ctl->cellForRow(0)), nullptr);
}

// With the stamp at 10, counter 14 is 4 above it, which does not exceed kSpeakerTimeoutTicks;
// counter 15 is 5 above it and drops the speaker.
TEST_F(SubtitleWindowTest, ASpeakerGoesAtItsStampPlusFiveNotFour) {
  struct Row {
    const char* name;
    bool hovered;
  };
  for (const Row row : {Row{"pointer outside: the empty window goes", false},
                        Row{"pointer inside: it stays for the pointer", true}}) {
    SCOPED_TRACE(row.name);
    open();
    // Hovering starts before the ten ticks because an empty window without the pointer is hidden
    // at counter 5. In the other case the speaker brings the window back, and the timeout has to
    // hide it a second time.
    if (row.hovered) ctl->mouseEntered();
    ticks(10);
    speak("a0");  // stamped 10
    ASSERT_EQ(ctl->allArray().size(), 1u);
    EXPECT_EQ(ctl->allArray()[0]->lastRefreshTime(), 10);
    ticks(4);  // counters 10..13
    FlowLogSince log;
    ticks(1);  // counter 14
    EXPECT_EQ(ctl->allArray().size(), 1u);
    ticks(1);  // counter 15
    EXPECT_TRUE(ctl->allArray().empty());
    EXPECT_TRUE(log.has("[mac-rtc][mac-mervo] 5s未更新，成员：a0 ---- 移除"));
    EXPECT_TRUE(log.has(Ctl::kLogSpeakerLess));
    EXPECT_FALSE(ctl->noOneSpeakText()->isHidden());
    EXPECT_EQ(ctl->isWindowHide(), !row.hovered);
    EXPECT_EQ(ctl->subtitleWindow()->isVisible(), row.hovered);
    ctl->hideSubtitleWindow();
    ctl.reset();
    idle();
  }
}

TEST_F(SubtitleWindowTest, NobodySpeakingAtTickFiveHidesTheWindowUnlessHovered) {
  struct Row {
    const char* name;
    bool hovered;
  };
  for (const Row row : {Row{"pointer outside", false}, Row{"pointer inside", true}}) {
    SCOPED_TRACE(row.name);
    open();
    if (row.hovered) ctl->mouseEntered();
    ticks(5);  // counters 0..4
    EXPECT_FALSE(ctl->infoText()->isHidden());
    EXPECT_TRUE(ctl->noOneSpeakText()->isHidden());
    // Counter 5 equals kTipTimeoutTick, where the opening hint gives way to the text saying that
    // nobody speaks. Both labels switch whether or not the window stays on screen.
    ticks(1);  // counter 5
    EXPECT_TRUE(ctl->infoText()->isHidden());
    EXPECT_FALSE(ctl->noOneSpeakText()->isHidden());
    EXPECT_EQ(ctl->noOneSpeakText()->text().toStdString(), "当前无人说话");
    EXPECT_EQ(ctl->isWindowHide(), !row.hovered);
    EXPECT_EQ(ctl->subtitleWindow()->isVisible(), row.hovered);
    if (row.hovered) {
      // Leaving orders it out, yet the root controller still places it after moves.
      ctl->mouseExited();
      idle();
      EXPECT_FALSE(ctl->subtitleWindow()->isVisible());
      EXPECT_FALSE(ctl->isWindowHide());
    }
    // A new speaker brings it back.
    speak("a0");
    EXPECT_TRUE(ctl->subtitleWindow()->isVisible());
    EXPECT_FALSE(ctl->isWindowHide());
    EXPECT_TRUE(ctl->noOneSpeakText()->isHidden());
    ctl->hideSubtitleWindow();
    ctl.reset();
    idle();
  }
}

TEST_F(SubtitleWindowTest, FragmentsOfUnknownAccountsMakeNoRow) {
  open();
  speak("nobody-here");
  EXPECT_TRUE(ctl->allArray().empty());
  EXPECT_EQ(ctl->mainTableview()->model()->rowCount(), 0);
  // The opening hint is still there, so a rejected fragment does not count as somebody speaking.
  EXPECT_FALSE(ctl->infoText()->isHidden());
  speak("a0", "你好");
  ASSERT_EQ(ctl->mainTableview()->model()->rowCount(), 1);
  EXPECT_NE(dynamic_cast<QvIMAISubtitleSingleTableCell*>(ctl->cellForRow(0)), nullptr);
  EXPECT_EQ(ctl->allArray()[0]->recognisedText(), "你好");
}

TEST_F(SubtitleWindowTest, LaterFragmentsOfASpeakerMergeIntoItsRecord) {
  open();
  speak("a0", "今天");
  const auto record = ctl->allArray()[0];
  ticks(3);
  // Sent without speak(), which would use type "0". The stamp moves from 0 to 3, which puts the
  // speaker's removal off from counter 5 to counter 8.
  ctl->dealWithSubtitleModel(fragment("a0", "天气", "1"));
  idle();
  ASSERT_EQ(ctl->allArray().size(), 1u);
  EXPECT_EQ(ctl->allArray()[0], record);
  EXPECT_EQ(record->recognisedText(), "今天天气");
  EXPECT_EQ(record->lastRefreshTime(), 3);
}

// The window sits centred above the meeting window's bottom and rides on it
// while inside; dragged out it floats, dragged back it follows again.
TEST_F(SubtitleWindowTest, AttachedInsideTheMeetingWindowAndFloatingOutside) {
  open();
  const auto meeting = root()->mainWindow();
  const QRectF m = meeting->frame();
  // The bottom is 100 + 64 + 30 = 194. The 30 is the two-speaker height less the present one,
  // which puts the top at 300 for either speaker count.
  EXPECT_EQ(frame(), QRectF(m.x() + (m.width() - 560) / 2, m.y() + 64 + (136 - 106), 560, 106));
  EXPECT_EQ(ctl->subtitleWindow()->parentWindow(), meeting);

  const QPointF before = frame().topLeft();
  meeting->setFrame(m.translated(50, 20));
  idle();
  // Measured from the frame the meeting window reports, so the check holds even if it settles
  // elsewhere than requested.
  const QPointF moved = meeting->frame().topLeft() - m.topLeft();
  EXPECT_EQ(frame().topLeft(), before + moved);

  // From x 1200 this rect lies right of the meeting window, which ends near 1150 after the shift.
  // Calling windowDidMove runs the containment check that detaches it.
  ctl->subtitleWindow()->setFrame(QRectF(1200, 300, 560, 106));
  ctl->windowDidMove();
  idle();
  EXPECT_EQ(ctl->subtitleWindow()->parentWindow(), nullptr);
  EXPECT_EQ(ctl->subtitleWindow()->level(), 21);
  const QPointF floating = frame().topLeft();
  meeting->setFrame(m);
  idle();
  EXPECT_EQ(frame().topLeft(), floating);

  ctl->subtitleWindow()->setFrame(QRectF(300, 300, 560, 106));
  ctl->windowDidMove();
  idle();
  EXPECT_EQ(ctl->subtitleWindow()->parentWindow(), meeting);
}

TEST_F(SubtitleWindowTest, TheOpenRightPanelNarrowsTheAreaTheWindowIsCentredIn) {
  auto item = root()->attendeeVcItem();
  if (!item) GTEST_SKIP() << "no right-hand panel item";
  item->setCollapsed(false);
  idle();
  root()->mainWindow()->setFrame(QRectF(100, 100, 1000, 700));
  idle();
  open();
  const QRectF m = root()->mainWindow()->frame();
  // For a meeting width of 1000 this is 40 from the left edge, against 220 with the panel closed.
  EXPECT_EQ(frame().x(), m.x() + (m.width() - 360 - 560) / 2);
}

TEST_F(SubtitleWindowTest, ASecondShowChangesNothing) {
  open();
  const auto window = ctl->subtitleWindow();
  FlowLogSince log;
  ctl->showSubtitleWindow();
  EXPECT_EQ(ctl->subtitleWindow(), window);
  EXPECT_TRUE(log.has(Ctl::kLogAlreadyShown));
}

TEST_F(SubtitleWindowTest, WhileSharingTheWindowFloatsAtTheBottomCentreOfTheScreen) {
  // Set before open() because showing the window decides between the screen and the meeting
  // window.
  QvMeetingScreenShareState::setAmiScreenSharing(true);
  open();
  const QRectF screen = platform::ui::mainScreenFrame();
  EXPECT_EQ(frame(), QRectF(screen.x() + screen.width() / 2 - 280, 30 + 64, 560, 106));
  EXPECT_EQ(ctl->subtitleWindow()->parentWindow(), nullptr);
  EXPECT_TRUE(ctl->subtitleWindow()->isVisible());

  FlowLogSince log;
  // This rect lies inside the meeting window and would attach without sharing; the sharing check
  // has to return first.
  ctl->subtitleWindow()->setFrame(QRectF(300, 300, 560, 106));
  ctl->windowDidMove();
  idle();
  EXPECT_TRUE(log.has(Ctl::kLogSharingReturn));
  EXPECT_EQ(ctl->subtitleWindow()->parentWindow(), nullptr);

  // A change of the active desktop shows it again there.
  ctl->subtitleWindow()->orderOut();
  platform::screen::NSWorkspace::sharedWorkspace().notificationCenter().post(
      platform::screen::NSWorkspaceActiveSpaceDidChangeNotification);
  idle();
  EXPECT_TRUE(ctl->subtitleWindow()->isVisible());
  QvMeetingScreenShareState::setAmiScreenSharing(false);
}

TEST_F(SubtitleWindowTest, HidingStopsEverythingAndDetaches) {
  open();
  speak("a0");
  FlowLogSince log;
  {
    // This local pointer keeps the window readable after the controller lets go of it. The block
    // ends its life before the release check below.
    const auto window = ctl->subtitleWindow();
    ASSERT_NE(window->parentWindow(), nullptr);
    ctl->hideSubtitleWindow();
    idle();
    EXPECT_TRUE(log.has(Ctl::kLogHidden));
    EXPECT_EQ(ctl->subtitleWindow(), nullptr);
    EXPECT_EQ(window->parentWindow(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(ctl->allArray()[0]->isTimerRunning());
  }
  // Dropped by its owner, the controller goes with its window.
  std::weak_ptr<Ctl> weak = ctl;
  ctl.reset();
  idle();
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(log.has(Ctl::kLogReleased));
}

// A drag on the background moves the window with the blue border, which goes
// with the release; dragged out of the meeting window it floats.
TEST_F(SubtitleWindowTest, DraggingTheBackgroundMovesTheWindow) {
  open();
  ASSERT_NE(ctl->subtitleWindow()->parentWindow(), nullptr);
  QWidget* view = ctl->view();
  const QRectF before = frame();
  const auto mouse = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, view->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(view, &event);
  };
  const QPointF start(3, 50);
  mouse(QEvent::MouseButtonPress, start, Qt::LeftButton);
  // The window goes from x 320 to -580, so its right edge at -20 is clear of the meeting window
  // and the release leaves it detached.
  mouse(QEvent::MouseMove, start + QPointF(-900, 0), Qt::LeftButton);
  idle();
  EXPECT_EQ(ctl->borderColor(), "3B78FF");
  mouse(QEvent::MouseButtonRelease, start + QPointF(-900, 0), Qt::NoButton);
  idle();
  EXPECT_EQ(ctl->borderColor(), "FFFFFF");
  EXPECT_EQ(frame().x(), before.x() - 900);
  EXPECT_EQ(ctl->subtitleWindow()->parentWindow(), nullptr);
}

}  // namespace subtitle_window_test
