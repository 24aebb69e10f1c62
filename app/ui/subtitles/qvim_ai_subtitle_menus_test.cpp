/*
 * Drives the menus through the live subtitle window: the tests call the controller's button
 * actions, trigger items in the menus that open, and then look at the window's frame, the fonts,
 * the stored preferences or the callbacks. The fixture brings up the root window, shows the
 * subtitle window with one spoken line and moves the pointer in, because the menus hang from the
 * header. Calls to idle() come between an action and its checks. Frames are in bottom-left
 * coordinates, while QWidget positions run downward from the top.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"

#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/ui/split_view_controller.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

namespace subtitle_menus_test {

using platform::ui::Menu;

// The live window with one speaker, the pointer inside it (header shown).
class SubtitleWindowMenusTest : public root_socket_test::RootSocketTest {
 protected:
  void SetUp() override {
    RootSocketTest::SetUp();
    auto& defaults = platform::foundation::UserDefaults::standard();
    for (const char* key : {QvIMSubtitleManager::kFontSizeKey, QvIMSubtitleManager::kDoubleLanguageKey,
                            QvIMSubtitleManager::kTransportLanguageKey})
      defaults.removeObjectForKey(key);
    // The speaker is added before the subtitle arrives, so that its id finds a user.
    QvMeetingManager::shared().addUser("a0", "{}");
    if (auto item = root()->attendeeVcItem()) item->setCollapsed(true);
    // Inside the 800-wide test screen, so that no menu is pushed back onto it.
    root()->mainWindow()->setFrame(QRectF(0, 0, 760, 560));
    idle();
    ctl = std::make_shared<QvIMAISubtitleController>();
    ctl->showSubtitleWindow();
    idle();
    auto model = QvIMAISubtitleModel::createWithDic({{"original", "hello"}, {"type", "0"}});
    // The dictionary above has no "aid" entry, so the speaker is set by hand before the record is
    // handed over.
    model->setAid("a0");
    ctl->dealWithSubtitleModel(model);
    // Entering brings up the header, whose buttons the menus are placed over.
    ctl->mouseEntered();
    idle();
  }
  void TearDown() override {
    // Hidden and released before the base class takes down the root window. This needs a live
    // `ctl`, so a test that resets it must put another in its place.
    ctl->hideSubtitleWindow();
    ctl.reset();
    idle();
    RootSocketTest::TearDown();
  }

  QRectF frame() const { return ctl->subtitleWindow()->frame(); }
  static QAction* item(const QMenu& menu, const QString& title) {
    for (QAction* action : menu.actions())
      if (Menu::titleOf(action) == title) return action;
    return nullptr;
  }
  // Chooses `title` in the submenu of the entry starting with `entry`, or the entry itself.
  void choose(QMenu* menu, const QString& entry, const QString& title = QString()) {
    // Matches by the start of the title, because the rest is the current value: "字号大小" finds
    // "字号大小: 14" as well as "字号大小: 32".
    ASSERT_TRUE(menu);
    QAction* top = nullptr;
    for (QAction* action : menu->actions())
      if (Menu::titleOf(action).startsWith(entry)) top = action;
    ASSERT_TRUE(top) << entry.toStdString();
    if (title.isEmpty()) {
      Menu::performAction(top);
    } else {
      ASSERT_TRUE(top->menu());
      QAction* sub = item(*top->menu(), title);
      ASSERT_TRUE(sub) << title.toStdString();
      Menu::performAction(sub);
    }
    idle();
  }

  std::shared_ptr<QvIMAISubtitleController> ctl;
};

TEST_F(SubtitleWindowMenusTest, MenusOpenAboveTheWindowCentredOnTheirButton) {
  for (QAbstractButton* button : {ctl->moreBtn(), ctl->languageBtn()}) {
    SCOPED_TRACE(button == ctl->moreBtn() ? "more" : "language");
    if (button == ctl->moreBtn()) ctl->moreSetAction(button);
    else ctl->languageSetAction(button);
    idle();
    QMenu* menu = button == ctl->moreBtn() ? static_cast<QMenu*>(ctl->morePopMenu())
                                           : static_cast<QMenu*>(ctl->languagePopMenu());
    ASSERT_TRUE(menu);
    ASSERT_TRUE(menu->isVisible());
    const QRect placed = menu->geometry();
    const QPoint header = ctl->headView()->mapToGlobal(QPoint(0, 0));
    // Global positions grow downward, so the menu's lower edge lies at a smaller y than the
    // header's top.
    EXPECT_EQ(placed.y() + placed.height(), header.y() - 2) << "its bottom 2 points above the header";
    const QPoint buttonCentre = button->mapToGlobal(QPoint(button->width() / 2, 0));
    // Up to one point off is accepted, since half of an odd button width is cut to a whole number
    // above.
    EXPECT_NEAR(placed.x() + placed.width() / 2.0, buttonCentre.x(), 1.0);

    // Put on by hand so that the check below means something: this style has no "transparent" in
    // it, so the word can only come from the closing.
    button->setStyleSheet("QPushButton{border:none;border-radius:4px;background:rgba(255,255,255,0.12);}");
    menu->hide();
    idle();
    EXPECT_TRUE(button->styleSheet().contains("transparent")) << "closing clears the button's highlight";
  }
}

TEST_F(SubtitleWindowMenusTest, AMenuStillOpenWhenTheControllerGoesClosesWithoutReachingIt) {
  for (bool more : {true, false}) {
    SCOPED_TRACE(more ? "more" : "language");
    // Both rounds need a fresh window, and the fixture's own SetUp has already made one, so it is
    // taken down first.
    TearDown();
    SetUp();
    // Opened twice: the first menu is no longer the controller's current one.
    for (int i = 0; i < 2; ++i) {
      if (more) ctl->moreSetAction(ctl->moreBtn());
      else ctl->languageSetAction(ctl->languageBtn());
    }
    idle();
    // A QPointer turns null when its object is deleted, which is what the last check reads.
    QPointer<QMenu> menu = more ? static_cast<QMenu*>(ctl->morePopMenu()) : static_cast<QMenu*>(ctl->languagePopMenu());
    ASSERT_TRUE(menu && menu->isVisible());
    // Released without hiding its window first, as leaving the meeting does.
    ctl.reset();
    // Another window coming up closes every open pop-up.
    QWidget other;
    other.show();
    idle();
    // A deleteLater() is otherwise carried out only once control returns to the event loop, so the
    // pending deletions are run here.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(menu) << "the menu went with its controller";
    // The next TearDown calls hideSubtitleWindow() on `ctl`, which would be null after the reset
    // above.
    ctl = std::make_shared<QvIMAISubtitleController>();
  }
}

TEST_F(SubtitleWindowMenusTest, ABiggerFontGrowsTheWindowUpwardAndSetsTheTipSize) {
  // The starting size has to be 14, or choosing 32 below might not be a change.
  ASSERT_EQ(QvIMSubtitleManager::shared().getSubtitleFontSize(), 14);
  const QRectF at14 = frame();
  ctl->moreSetAction(ctl->moreBtn());
  choose(ctl->morePopMenu(), "字号大小", "32");
  EXPECT_EQ(QvIMSubtitleManager::shared().getSubtitleFontSize(), 32);
  EXPECT_EQ(frame().y(), at14.y()) << "the bottom edge stays";
  EXPECT_GT(frame().height(), at14.height());
  EXPECT_EQ(ctl->infoText()->font().pixelSize(), 32);
  EXPECT_EQ(ctl->noOneSpeakText()->font().pixelSize(), 32);
  EXPECT_FALSE(ctl->fromFontChange()) << "used up by the size refresh";

  const QRectF at32 = frame();
  // The menu is opened anew, since its title and check mark date from the moment it was built.
  ctl->moreSetAction(ctl->moreBtn());
  choose(ctl->morePopMenu(), "字号大小", "32");
  EXPECT_EQ(frame(), at32) << "the current size again changes nothing";
}

// Two things leave the height: the second language's text and the header. That is why the loss
// must be more than kHeaderHeight alone.
TEST_F(SubtitleWindowMenusTest, OneLanguageShrinksTheWindowKeepingItsTopWithoutTheHeader) {
  const QRectF before = frame();
  ctl->languageSetAction(ctl->languageBtn());
  choose(ctl->languagePopMenu(), "同时显示双语");
  EXPECT_TRUE(QvIMSubtitleManager::shared().getSubtitleHideDoubleLanguage());
  EXPECT_FALSE(ctl->mouseIn());
  EXPECT_LT(frame().height(), before.height() - QvIMAISubtitleController::kHeaderHeight)
      << "the height counts no header after the choice";
  // y is the bottom edge, so y plus height is the top, which must not move while the bottom rises.
  EXPECT_EQ(frame().y() + frame().height(), before.y() + before.height());
}

TEST_F(SubtitleWindowMenusTest, OtherChoicesGoToTheRootControllersCallbacks) {
  std::vector<std::string> calls;
  ctl->languageSetAction(ctl->languageBtn());
  // This choice must leave no trace: the expected list at the end holds "speak:英文" once, though it
  // is chosen twice.
  choose(ctl->languagePopMenu(), "发言语种", "英文");  // no callbacks set: skipped
  ctl->setSpeakCallback([&](const std::string& name) { calls.push_back("speak:" + name); });
  ctl->setTranslateCallback([&](const std::string& name) { calls.push_back("translate:" + name); });
  ctl->setAttendeeCallback([&](const std::string& title) { calls.push_back("attendee:" + title); });
  ctl->languageSetAction(ctl->languageBtn());
  choose(ctl->languagePopMenu(), "发言语种", "英文");
  ctl->languageSetAction(ctl->languageBtn());
  choose(ctl->languagePopMenu(), "翻译显示", "不翻译");
  // The switch is offered to the host only, so the role changes before the more menu is opened.
  QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleHost);
  ctl->moreSetAction(ctl->moreBtn());
  choose(ctl->morePopMenu(), "允许成员开启字幕");
  EXPECT_EQ(calls, (std::vector<std::string>{"speak:英文", "translate:不翻译", "attendee:允许成员开启字幕"}));

  bool closed = false;
  ctl->setCloseCallback([&] { closed = true; });
  ctl->closeBtn()->click();
  EXPECT_TRUE(closed);
}

}  // namespace subtitle_menus_test
