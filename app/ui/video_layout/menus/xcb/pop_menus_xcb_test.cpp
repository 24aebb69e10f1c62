/*
 * Runs the pop menus and the audio bubble on an Xvfb display with a window manager and asks the X
 * server, not just the widgets, what is on the screen. One host window carries the anchor the
 * menus hang from; pointer moves and clicks go through the display's tools. A check opens a menu,
 * waits until its window is mapped, lets events run until things are quiet, then acts and looks.
 * Four checks share one test and one display, so they run in a fixed order and close their menus
 * before the next one opens.
 */
#include "app/ui/kit/qvim_color.h"
#include "app/ui/video_layout/menus/qvim_attendee_pop_menu.h"
#include "app/ui/video_layout/menus/qvim_audio_wrong_pop_ctrl.h"
#include "app/ui/video_layout/menus/qvim_icon_pop_menu.h"
#include "app/ui/video_layout/menus/qvim_more_pop_menu.h"
#include "app/ui/video_layout/menus/qvim_pop_menu_vc.h"
#include "app/ui/window_chrome/xcb/window_xcb_test_main.h"
#include "platform/dispatch/main_queue.h"
#include "platform/ui/box.h"
#include "platform/ui/cursor.h"
#include "platform/ui/stack_view.h"
#include "tests/support/program.h"
#include "tests/support/wait_until.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QWidget>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pop_menus_xcb_test {
namespace {

using testsupport::XvfbDisplay;

// Serves both as the window's title and as the key SetUp finds it by, so no other window on the
// display may carry it.
constexpr const char* kHostTitle = "PopMenusXcbHost";
// Events keep coming for this long with nothing new: what was to arrive has.
constexpr int kQuietMs = 400;

// Screen coordinates, which the server's geometry and the pointer tools use too.
QRect globalRect(const QWidget* view) { return QRect(view->mapToGlobal(QPoint(0, 0)), view->size()); }

// Asks the X server through xwininfo, because Qt may count a window as shown before the server has
// mapped it. A null window counts as not mapped.
bool mapped(QWidget* window) {
  if (!window) return false;
  const std::string id = std::to_string(static_cast<unsigned long>(window->winId()));
  return testsupport::programOutput({"xwininfo", "-id", id}).find("IsViewable") != std::string::npos;
}

// Moves the display's real pointer, so enter and leave events reach the widgets by way of the
// server.
void movePointer(const QPoint& at) {
  testsupport::programOutput({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y())});
}

// The pointer's picture as the X server shows it now (hot spot, size and
// pixels); empty when the server does not say.
std::vector<uint32_t> pointerPicture(const std::string& display) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  std::vector<uint32_t> picture;
  // xcb_connect returns an object even when it fails, so the error is asked for here and the
  // disconnect below runs in either case.
  if (!xcb_connection_has_error(connection)) {
    // XFixes wants the version exchange before its other requests. The reply itself is not needed,
    // but it is allocated and has to be freed.
    free(xcb_xfixes_query_version_reply(connection, xcb_xfixes_query_version(connection, 4, 0), nullptr));
    if (auto* image = xcb_xfixes_get_cursor_image_reply(connection, xcb_xfixes_get_cursor_image(connection), nullptr)) {
      // Hot spot and size go in front of the pixels, so pictures of different shape compare
      // unequal even with the same pixel values.
      picture = {image->xhot, image->yhot, image->width, image->height};
      const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(image);
      // The pixels lie inside the reply and are copied before it is freed.
      picture.insert(picture.end(), pixels, pixels + xcb_xfixes_get_cursor_image_cursor_image_length(image));
      free(image);
    }
  }
  xcb_disconnect(connection);
  return picture;
}

// Black at 8 % is 0.08 * 255 = 20.4 as an alpha; 19 to 22 leaves room for rounding.
bool tinted(const platform::ui::Box* row) {
  const QColor fill = row->fillColor();
  return fill.isValid() && (fill.rgb() & 0xFFFFFF) == 0 && fill.alpha() >= 19 && fill.alpha() <= 22;
}
// Takes both an unset colour and a fully transparent one, as a row may be either before its first
// hover.
bool clear(const platform::ui::Box* row) { return !row->fillColor().isValid() || row->fillColor().alpha() == 0; }

// One list menu as the checks open it: the popover it shows, the size it
// asked for and one row to hover.
struct OpenMenu {
  // Keeps the menu alive for as long as the check uses its row and popover.
  std::shared_ptr<platform::ui::ViewController> controller;
  std::shared_ptr<platform::ui::Popover> popover;
  QSize size;
  // Not owned. Null marks a menu whose rows have no hover look, which the hover check passes over.
  platform::ui::Box* hoverRow = nullptr;
};

// Every check on one display start, against one host window of buttons.
class PopMenusXcbTest : public testing::Test {
 protected:
  void SetUp() override {
    display_ = windowTestDisplay();
    // A skip here still leads to TearDown, where resetting the empty host_ does nothing.
    if (!display_) GTEST_SKIP() << "Xvfb, openbox, xdotool, wmctrl or xwd is missing";
    host_ = std::make_unique<QWidget>();
    host_->setWindowTitle(QString::fromLatin1(kHostTitle));
    // The host leaves room around the anchor: a menu of 278 by 138 above it covers about x 281 to
    // 559 and y 162 to 300 of the host, so the corners are free for clicks outside.
    host_->setGeometry(200, 200, 900, 500);
    anchor_ = new QWidget(host_.get());
    anchor_->setGeometry(400, 300, 40, 32);
    host_->show();
    // Fatal, because the positions and clicks of the checks mean nothing without the host on the
    // screen.
    ASSERT_TRUE(testsupport::waitUntil([&] { return display_->findWindow(kHostTitle) != 0; }))
        << "the window manager shows the host window";
    runFor(kQuietMs);
  }
  void TearDown() override {
    // The anchor is a child of the host and goes with it; the short run afterwards lets the
    // closing reach the server.
    host_.reset();
    runFor(50);
  }

 public:
  void eachListMenuOpensAnchoredWithoutArrowAndClosesOnAClickOutside();
  void thePointerOverARowTintsItWithThePointingHandAndLeavingRestoresIt();
  void theAudioBubbleStaysAfterAClickElsewhereAndGoesOnDismissSelf();
  void aRealClickOnARowReportsOnceTheCheckMenuClosesTheGenericOneStays();

 protected:
  // Gives functions that open the menus rather than open menus, so that one is on the screen at a
  // time and both checks using the list start from fresh ones.
  std::vector<std::pair<const char*, std::function<OpenMenu()>>> listMenus() {
    return {
        {"more menu of an attendee row",
         [this] {
           QvIMMorePopMenuItems items = {
               std::make_shared<QvIMMorePopMenuItem>(QStringLiteral("设为主持人"), false, QvIMColor::_1f1f1f()),
               std::make_shared<QvIMMorePopMenuItem>(QStringLiteral("移出会议"), true, QvIMColor::_ff4754())};
           auto menu = std::make_shared<QvIMMorePopMenu>(items, QSizeF(137, 16 + 32 * 2));
           // The braces are evaluated from left to right, and this menu's display call itself
           // returns the popover. The menus below are displayed first and asked for their popover
           // afterwards.
           OpenMenu open{menu, menu->displayFromSourceView(anchor_, platform::ui::RectEdge::kMaxY), QSize(137, 80),
                         items[0]->cell()};
           return open;
         }},
        {"icon menu of the panel",
         [this] {
           QvIMRightPopMenuItems items = {
               std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("关闭"), QStringLiteral("qvim_right_close")),
               std::make_shared<QvIMRightPopMenuItem>(QStringLiteral("独立弹出"), QStringLiteral("qvim_right_pop"))};
           auto menu = std::make_shared<QvIMRightTopPopCtrl>(items, QSizeF(118, 16 + 32 * 2));
           menu->displayFromSourceView(anchor_);
           return OpenMenu{menu, menu->popover(), QSize(118, 80), items[1]->cell()};
         }},
        {"check menu of the attendee settings",
         [this] {
           QvIMAttendeePopMenuItems items = {
               std::make_shared<QvIMAttendeePopMenuItem>(QStringLiteral("锁定会议"), QString(), false, true, false),
               std::make_shared<QvIMAttendeePopMenuItem>(QStringLiteral("开启等候室"), QString(), false, false,
                                                         false)};
           auto menu = QvIMAttendeePopMenu::create(QStringLiteral("会议设置"), items, QSizeF(278, 104));
           menu->displayFromSourceView(anchor_);
           return OpenMenu{menu, menu->popover(), QSize(278, 104), items[0]->cell()};
         }},
        {"generic menu",
         [this] {
           // The actions are null, as the checks that use this list do not click on rows.
           QvIMPopMenuItems items = {
               QvIMPopMenuItem::create(QStringLiteral("全体成员"), QStringLiteral("所有人都可以共享"), true, true,
                                       true, QStringLiteral("设置"), nullptr),
               QvIMPopMenuItem::create(QStringLiteral("仅主持人"), QStringLiteral("只有主持人可以共享"), true, false,
                                       false, QStringLiteral("设置"), nullptr)};
           auto menu = QvIMPopMenuVc::create(items, QStringLiteral("谁可以共享"), QSizeF(278, 138));
           menu->displayFromSourceView(anchor_);
           // No hover row: this menu's rows do not react to the pointer.
           return OpenMenu{menu, menu->popover(), QSize(278, 138), nullptr};
         }},
    };
  }

  // Not owned here; null when the display or one of its tools is missing.
  XvfbDisplay* display_ = nullptr;
  std::unique_ptr<QWidget> host_;
  QWidget* anchor_ = nullptr;
};

// Covers the whole life of a menu on the screen: mapped, placed against the anchor, then closed by
// a click the menu itself does not receive.
void PopMenusXcbTest::eachListMenuOpensAnchoredWithoutArrowAndClosesOnAClickOutside() {
  for (auto& [name, open] : listMenus()) {
    SCOPED_TRACE(name);
    OpenMenu menu = open();
    ASSERT_TRUE(menu.popover);
    QWidget* window = menu.popover->window();
    // Fatal, since the geometry asked for below needs a mapped window.
    ASSERT_TRUE(testsupport::waitUntil([&] { return mapped(window); })) << "the popover is on the screen";
    runFor(kQuietMs);
    EXPECT_FALSE(menu.popover->showsAnchorArrow());
    // Where the X server has it: just above the button, centred on it, no
    // bigger than the menu (no arrow).
    const QRect anchor = globalRect(anchor_);
    const auto onScreen = display_->geometry(static_cast<uint32_t>(window->winId()));
    ASSERT_TRUE(onScreen);
    EXPECT_EQ(onScreen->width, menu.size.width());
    EXPECT_EQ(onScreen->height, menu.size.height());
    EXPECT_EQ(onScreen->y + onScreen->height, anchor.top());
    // Half of an odd width is not whole, as with 137 / 2 = 68.5, so the centre may be off by up to
    // a pixel.
    EXPECT_NEAR(onScreen->x + onScreen->width / 2.0, QRectF(anchor).center().x(), 1.0);
    // A click on the host window far from the menu.
    const QRect hostRect = globalRect(host_.get());
    // This corner lies below and to the left of the menu, which opens above the anchor.
    ASSERT_TRUE(display_->click(hostRect.left() + 40, hostRect.bottom() - 40));
    // The popover's own state and the server's view are waited for separately, because the
    // unmapping may arrive later.
    EXPECT_TRUE(testsupport::waitUntil([&] { return !menu.popover->isShown(); })) << "a click outside closes it";
    EXPECT_TRUE(testsupport::waitUntil([&] { return !mapped(window); }));
    // Lets the last events of this menu pass before the next one opens.
    runFor(kQuietMs);
  }
}

// Follows one row through a hover and compares three things: its fill, the cursor set on it, and
// the pointer picture the server draws.
void PopMenusXcbTest::thePointerOverARowTintsItWithThePointingHandAndLeavingRestoresIt() {
  for (auto& [name, open] : listMenus()) {
    OpenMenu menu = open();
    if (!menu.hoverRow) {
      // Closed before going on, or it would still be open at the next step.
      menu.popover->close();
      continue;  // the generic menu's rows have no hover
    }
    SCOPED_TRACE(name);
    platform::ui::Box* row = menu.hoverRow;
    ASSERT_TRUE(testsupport::waitUntil([&] { return mapped(menu.popover->window()); }));
    runFor(kQuietMs);
    ASSERT_TRUE(clear(row));
    const QRect rowRect = globalRect(row);
    // Off the row: below the menu, outside it, where the arrow shows.
    const QPoint away(rowRect.center().x(), globalRect(anchor_).bottom() + 30);
    movePointer(away);
    runFor(kQuietMs);
    // Taken at run time, because the picture depends on the cursor theme; the later steps compare
    // against it instead of a known shape.
    const std::vector<uint32_t> arrow = pointerPicture(display_->display());
    // Without this, two failed readings would both be empty and pass as the same arrow.
    ASSERT_FALSE(arrow.empty()) << "the X server shows the pointer";
    movePointer(rowRect.center());
    EXPECT_TRUE(testsupport::waitUntil([&] { return tinted(row); })) << "black at 8 % under the pointer";
    EXPECT_EQ(platform::ui::cursorOf(row), platform::ui::Cursor::kPointingHand);
    EXPECT_TRUE(testsupport::waitUntil([&] {
      // Lets Qt pass on the cursor change between two readings, as a reading opens its own
      // connection and handles no Qt events.
      runFor(20);
      return pointerPicture(display_->display()) != arrow;
    })) << "the screen shows another pointer over the row";
    movePointer(away);
    EXPECT_TRUE(testsupport::waitUntil([&] { return clear(row); })) << "clear again once the pointer leaves";
    EXPECT_EQ(platform::ui::cursorOf(row), platform::ui::Cursor::kArrow);
    // Asks for the very picture from the start, so any third pointer shape fails too.
    EXPECT_TRUE(testsupport::waitUntil([&] {
      runFor(20);
      return pointerPicture(display_->display()) == arrow;
    })) << "and the arrow again off it";
    menu.popover->close();
    runFor(kQuietMs);
  }
}

// The bubble differs from the list menus in two ways: it hangs below the anchor, and a click
// elsewhere does not close it.
void PopMenusXcbTest::theAudioBubbleStaysAfterAClickElsewhereAndGoesOnDismissSelf() {
  auto bubble = QvIMAudioWrongPopCtrl::create();
  bubble->displayFromSourceView(anchor_);
  auto popover = bubble->popover();
  ASSERT_TRUE(popover);
  QWidget* window = popover->window();
  ASSERT_TRUE(testsupport::waitUntil([&] { return mapped(window); }));
  runFor(kQuietMs);
  const QRect anchor = globalRect(anchor_);
  const auto onScreen = display_->geometry(static_cast<uint32_t>(window->winId()));
  ASSERT_TRUE(onScreen);
  // bottom() is the last pixel row of the anchor, so touching it from below means one more.
  EXPECT_EQ(onScreen->y, anchor.bottom() + 1) << "hangs below the button";
  EXPECT_EQ(onScreen->width, QvIMAudioWrongPopCtrl::kWidth);
  const QRect hostRect = globalRect(host_.get());
  // Near the top left of the host and above the anchor, so clear of a bubble that hangs below it.
  ASSERT_TRUE(display_->click(hostRect.left() + 40, hostRect.top() + 40));
  // Nothing is expected to happen, so there is no condition to wait for; a fixed time gives a
  // wrong closing the chance to show.
  runFor(kQuietMs * 2);
  EXPECT_TRUE(popover->isShown()) << "a click elsewhere leaves it";
  EXPECT_TRUE(mapped(window));
  bubble->dismissSelf();
  EXPECT_TRUE(testsupport::waitUntil([&] { return !mapped(window); }));
  EXPECT_FALSE(popover->isShown());
  // A second dismissal of the closed bubble has to pass without effect.
  bubble->dismissSelf();
}

// Sets two menus side by side: a choice in the check menu closes it, while the generic menu leaves
// closing to its caller. In both, a single click of the real pointer has to give a single report.
void PopMenusXcbTest::aRealClickOnARowReportsOnceTheCheckMenuClosesTheGenericOneStays() {
  {
    SCOPED_TRACE("check menu");
    QvIMAttendeePopMenuItems items = {
        std::make_shared<QvIMAttendeePopMenuItem>(QStringLiteral("锁定会议"), QString(), false, true, false),
        std::make_shared<QvIMAttendeePopMenuItem>(QStringLiteral("开启等候室"), QString(), false, false, false)};
    auto menu = QvIMAttendeePopMenu::create(QStringLiteral("会议设置"), items, QSizeF(278, 104));
    std::vector<std::pair<long, bool>> reports;
    menu->setChangeSelectAction([&](long index, bool state) { reports.emplace_back(index, state); });
    menu->displayFromSourceView(anchor_);
    auto popover = menu->popover();
    ASSERT_TRUE(popover);
    ASSERT_TRUE(testsupport::waitUntil([&] { return mapped(popover->window()); }));
    runFor(kQuietMs);
    // The second row is clicked, so an index of 1 cannot be mistaken for a default of 0.
    const QPoint row = globalRect(items[1]->cell()).center();
    ASSERT_TRUE(display_->click(row.x(), row.y()));
    EXPECT_TRUE(testsupport::waitUntil([&] { return !popover->isShown(); })) << "the choice closes the menu";
    // Goes on after the menu has closed, so that a second report would still be caught by the
    // exact comparison below.
    runFor(kQuietMs);
    EXPECT_EQ(reports, (std::vector<std::pair<long, bool>>{{1, true}}));
  }
  {
    SCOPED_TRACE("generic menu");
    int actions = 0;
    QvIMPopMenuItems items = {QvIMPopMenuItem::create(
        QStringLiteral("全体成员"), QStringLiteral("所有人都可以共享"), true, true, true, QStringLiteral("设置"),
        [&](const std::shared_ptr<QvIMPopMenuItem>&) { ++actions; })};
    // One row: 36 + 51 = 87.
    auto menu = QvIMPopMenuVc::create(items, QStringLiteral("谁可以共享"), QSizeF(278, 87));
    menu->displayFromSourceView(anchor_);
    auto popover = menu->popover();
    ASSERT_TRUE(popover);
    ASSERT_TRUE(testsupport::waitUntil([&] { return mapped(popover->window()); }));
    runFor(kQuietMs);
    const QRect row = globalRect(items[0]->cell());
    // 60 from the left is well before the tail button, which starts at 278 - 20 - 72 = 186, so
    // this is a click on the row itself.
    ASSERT_TRUE(display_->click(row.left() + 60, row.top() + 30));
    // Waits for the first run, then the quiet time below gives a second one the chance to spoil
    // the count.
    EXPECT_TRUE(testsupport::waitUntil([&] { return actions > 0; })) << "the row hands the item to its action";
    runFor(kQuietMs);
    EXPECT_EQ(actions, 1);
    EXPECT_TRUE(popover->isShown()) << "the generic menu stays";
    EXPECT_TRUE(mapped(popover->window()));
    // The action just counts, so the menu has to be closed by hand.
    menu->dismissSelf();
    EXPECT_TRUE(testsupport::waitUntil([&] { return !mapped(popover->window()); }));
  }
}

// A failed ASSERT leaves just the check it stands in; the checks after it still run, on the same
// host window.
TEST_F(PopMenusXcbTest, OneDisplayForEveryMenuAndTheAudioBubble) {
  eachListMenuOpensAnchoredWithoutArrowAndClosesOnAClickOutside();
  thePointerOverARowTintsItWithThePointingHandAndLeavingRestoresIt();
  theAudioBubbleStaysAfterAClickElsewhereAndGoesOnDismissSelf();
  aRealClickOnARowReportsOnceTheCheckMenuClosesTheGenericOneStays();
}

}  // namespace
}  // namespace pop_menus_xcb_test
