// The meeting window's subtitle control: the offered languages, the subtitle
// window's callbacks and the settings menu, seen at the commands they send.
// Offered: speaking "中文" (cn) and "英文" (en); translations "中文", "英文"
// and "法语" (fr), which only the translation list holds.

#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/ui/menu.h"

#include <QAction>

#include <chrono>

namespace root_subtitles_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using root_socket_test::RootSocketTest;
using testsupport::FlowLogSince;

// Drives the window object itself and looks at the commands in its link. The subtitle manager, the
// meeting manager, the room info and the user defaults are shared, so a test sets what it depends
// on, calls clear(), acts, and then compares subtitleCommands().
class RootSubtitleControlTest : public RootSocketTest {
 protected:
  void SetUp() override {
    RootSocketTest::SetUp();
    auto& defaults = platform::foundation::UserDefaults::standard();
    // These preferences are stored outside the fixture; a value left by an earlier test would
    // change the bilingual mark.
    for (const char* key : {QvIMSubtitleManager::kDoubleLanguageKey, QvIMSubtitleManager::kFontSizeKey})
      defaults.removeObjectForKey(key);
    subtitles().setTranslateLangArray(
        std::vector<QvIMAITranslateLangModel>{{"cn", "中文"}, {"en", "英文"}, {"fr", "法语"}});
    QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleAttendee);
    // The notification makes the room info exist. The tests write the members' status straight
    // into it, so setup stops here if it is missing.
    push("NOTIFY_MEETING_INFO", json::object());
    ASSERT_NE(room(), nullptr);
    anchor_ = new QWidget(content());
    // Far enough from the screen's edges that the menu is not pushed back onto it.
    anchor_->setGeometry(400, 300, 40, 40);
    // Last, so that nothing sent during setup counts as a test's own command.
    clear();
  }
  void TearDown() override {
    // An open menu is closed before the base fixture takes the window down.
    if (QvIMPopMenuView* menu = root()->subtitleMenu()) menu->hide();
    // The user model is shared, so a host role set by one test would otherwise carry over into the
    // next.
    QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleAttendee);
    RootSocketTest::TearDown();
  }

  static QvIMSubtitleManager& subtitles() { return QvIMSubtitleManager::shared(); }
  static std::shared_ptr<QvMeetingSocketModel_MeetingInfo> room() {
    return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  }
  // Waits first, so that work still pending has sent its commands before the list is emptied. The
  // by-user flag is reset too, which lets a test tell whether its own action set it.
  void clear() {
    idle();
    root()->link->sent.clear();
    root()->setSetSpeakByUser(false);
  }
  // The subtitle commands sent since the last clear, as "COMMAND data".
  std::vector<std::string> subtitleCommands() const {
    // nlohmann's default object keeps its keys sorted, so "switchStatus" comes before
    // "translateLang" in the expected strings whatever order the sender used. A message without
    // data ends in "null".
    std::vector<std::string> out;
    for (const auto& message : root()->link->sent)
      out.push_back(message.value("command", "") + " " + message.value("data", json()).dump());
    return out;
  }

  // The menu of the foot menu's arrow, opened afresh.
  QvIMPopMenuView* openMenu(bool isShare = false) {
    // The old menu deletes itself through deleteLater once hidden, which needs the event loop to
    // run; hence the wait before the next one is built.
    if (QvIMPopMenuView* old = root()->subtitleMenu()) old->hide();
    idle();
    root()->showSubtitleConfigView(anchor_, isShare);
    idle();
    return root()->subtitleMenu();
  }
  // Items as "title" or "title ✓"; a submenu's items follow in brackets.
  static std::vector<std::string> items(const QMenu* menu) {
    // Calls itself for submenus and ends each sub-entry with a semicolon, the last one too: "发言语种:
    // 英文 [中文;英文 ✓;]". An entry without a submenu has no brackets, which is how a missing language
    // list shows.
    std::vector<std::string> out;
    for (QAction* item : menu->actions()) {
      if (item->isSeparator()) continue;
      std::string text =
          platform::ui::Menu::titleOf(item).toStdString() + (platform::ui::Menu::isOn(item) ? " ✓" : "");
      if (const QMenu* sub = platform::ui::Menu::submenuOf(item)) {
        text += " [";
        for (const std::string& entry : items(sub)) text += entry + ";";
        text += "]";
      }
      out.push_back(text);
    }
    return out;
  }
  // The title must match in full. Parent titles contain the current language, so a caller has to
  // name the one shown, such as "翻译显示: 英文"; null when no item has the title.
  static QAction* itemTitled(const QMenu* menu, const QString& title) {
    for (QAction* item : menu->actions())
      if (platform::ui::Menu::titleOf(item) == title) return item;
    return nullptr;
  }
  // Chooses a top-level item, or an item of the submenu of `parent`.
  void choose(const QString& title, const QString& parent = QString()) {
    // The fatal assertions return from this helper only, so the calling test goes on after a
    // failed choice and its own expectations then fail as well.
    QvIMPopMenuView* menu = root()->subtitleMenu();
    ASSERT_NE(menu, nullptr);
    const QMenu* in = menu;
    if (!parent.isEmpty()) {
      QAction* parentItem = itemTitled(menu, parent);
      ASSERT_NE(parentItem, nullptr) << parent.toStdString();
      in = platform::ui::Menu::submenuOf(parentItem);
      ASSERT_NE(in, nullptr) << parent.toStdString();
    }
    QAction* item = itemTitled(in, title);
    ASSERT_NE(item, nullptr) << title.toStdString();
    // Triggers the item in code, without a mouse click, so the menu is then hidden by hand; the
    // wait lets its deletion and the effects of the choice finish.
    platform::ui::Menu::performAction(item);
    menu->hide();
    idle();
  }

  // Stands in for the button the menu opens from. It is a child of the content widget, which
  // deletes it.
  QWidget* anchor_ = nullptr;
};

// Each row starts from the same one-language lists, so a change can only come from that row's
// reply. The good reply uses languages found nowhere in the starting lists, ja and ko, so a
// replaced list cannot be mistaken for a kept one.
TEST_F(RootSubtitleControlTest, TheLanguageReplyReplacesTheListsOnlyWhenItCarriesADictionary) {
  const json good{{"retcode", "000000"},
                  {"biz",
                   {{"subtitlesSysConfig",
                     {{"lang", json::array({{{"key", "ja"}, {"value", "日语"}, {"enValue", "Japanese"}}})},
                      {"translateLang", json::array({{{"key", "ko"}, {"value", "韩语"}}})}}}}}};
  struct Row {
    const char* proves;
    json reply;
    bool replaced;
    // Null where no log line is checked, as for the failed request.
    const char* logLine;
  };
  const Row rows[] = {
      {"a failed request keeps the lists", {{"retcode", "100001"}, {"biz", good["biz"]}}, false, nullptr},
      {"a configuration that is no dictionary keeps them",
       {{"retcode", "000000"}, {"biz", {{"subtitlesSysConfig", "[]"}}}}, false,
       "[mac-rtc][mac-mervo] subtitlesSysConfig 不是字典，解析失败！"},
      {"a good reply replaces both", good, true, "[mac-rtc][mac-mervo] 查询当前可用语种接口成功"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    subtitles().setSpeakLangArray(std::vector<QvIMAISpeakLangModel>{{"cn", "中文", "Chinese", {}}});
    subtitles().setTranslateLangArray(std::vector<QvIMAITranslateLangModel>{{"cn", "中文"}});
    FlowLogSince log;
    QvMeetingRootViewCtl::applySubtitleSysConfig(row.reply);
    // Both optionals must be engaged before front() is called on their lists below.
    ASSERT_TRUE(subtitles().speakLangArray() && subtitles().translateLangArray());
    EXPECT_EQ(subtitles().speakLangArray()->front().key, row.replaced ? "ja" : "cn");
    EXPECT_EQ(subtitles().speakLangArray()->front().value, row.replaced ? "日语" : "中文");
    EXPECT_EQ(subtitles().translateLangArray()->front().key, row.replaced ? "ko" : "cn");
    if (row.logLine) EXPECT_TRUE(log.has(row.logLine)) << row.logLine;
  }
}

// The close callback is called after the second creation, which shows that the early return left
// the first controller wired and not only in place.
TEST_F(RootSubtitleControlTest, ASecondCreationKeepsTheControllerAndItsCallbacks) {
  root()->createSubtitleCtrl();
  const auto first = root()->subtitleCtrl();
  ASSERT_NE(first, nullptr);
  // Started after the first creation, so the "already created" line can come only from the second.
  FlowLogSince log;
  root()->createSubtitleCtrl();
  EXPECT_EQ(root()->subtitleCtrl(), first);
  EXPECT_TRUE(log.has("[mac-rtc][mac-mervo] 字幕控制器已创建-return"));
  ASSERT_TRUE(first->closeCallback());
  first->closeCallback()();
  EXPECT_EQ(subtitleCommands(), std::vector<std::string>{R"(SWITCH_SUBTITLES {"switchStatus":false})"});
  EXPECT_TRUE(log.has("[mac-rtc][mac-mervo] 字幕工具栏-点击 关闭字幕"));
}

// The test holds weak pointers only: a shared one kept here would itself keep the controller
// alive, and the check that it has expired would fail.
TEST_F(RootSubtitleControlTest, LeavingHidesTheWindowAndDropsItsController) {
  root()->createSubtitleCtrl();
  std::weak_ptr<QvIMAISubtitleController> ctrl = root()->subtitleCtrl();
  ctrl.lock()->showSubtitleWindow();
  idle();
  std::weak_ptr<platform::ui::Window> window = ctrl.lock()->subtitleWindow();
  ASSERT_FALSE(window.expired());
  EXPECT_TRUE(root()->hasSubtitleCtrl());
  root()->hideSubtitleWindow();
  idle();
  EXPECT_FALSE(root()->hasSubtitleCtrl());
  EXPECT_TRUE(ctrl.expired());
  // Whether the window is destroyed or merely hidden is left open; either way nothing may remain
  // on screen.
  const auto left = window.lock();
  EXPECT_TRUE(!left || !left->isVisible());
}

// Runs in three stages on one window: attached or not by position, detached before miniaturising,
// and left alone once hidden.
TEST_F(RootSubtitleControlTest, TheSubtitleWindowFollowsTheMeetingWindowOnlyWhileInsideIt) {
  // The reply to the switch command brings up the controller and its window, so createSubtitleCtrl
  // is not called here.
  push("RESPONSE_SWITCH_SUBTITLES", {{"result", true}, {"switchStatus", true}});
  const auto ctrl = root()->subtitleCtrl();
  ASSERT_NE(ctrl, nullptr);
  const auto main = root()->mainWindow();
  const auto sub = ctrl->subtitleWindow();
  ASSERT_TRUE(main && sub);
  // The meeting window keeps its least size (larger than the offscreen screen)
  // and its top edge: the rows are placed against the frame it takes.
  main->setFrame(QRectF(200, 100, 580, 450));
  idle();
  // Read back after the wait, since the frame taken can differ from the one asked for.
  const QRectF home = main->frame();
  const QSizeF size = sub->frame().size();
  ASSERT_LE(size.width(), home.width());
  // Leaves 50 between the two bottom edges: for a home at y 100 with height 450 and a subtitle
  // window 100 high, the top is 100 + 450 - 100 - 50 = 400, and its bottom at 500 lies 50 above
  // 550.
  const double top = home.y() + home.height() - size.height() - 50;
  struct Row {
    const char* proves;
    QPointF origin;
    bool attached;
  };
  const Row rows[] = {
      {"inside: attached, it moves with the meeting window", {home.x() + 10, top}, true},
      {"dragged out to the left: it stays where it is", {home.x() - 190, top}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    main->setFrame(home);
    // Detached before it is placed, so that neither the previous row's parent nor the move back
    // home shifts it, and an attachment seen later comes from windowMoveAction.
    subtitles().switchSubtitleWindowToMainWindow(main, false);
    sub->setFrame(QRectF(row.origin, size));
    idle();
    root()->windowMoveAction();
    EXPECT_EQ(sub->parentWindow() == main, row.attached);
    // Taken after the attaching step, so that only the meeting window's next move is measured.
    const QPointF before = sub->frame().topLeft();
    main->setFrame(home.translated(10, 10));
    idle();
    // The shift is measured, not assumed to be 10 by 10, because the window may not take the whole
    // move. The attached window must follow by exactly what its parent moved.
    const QPointF moved = main->frame().topLeft() - home.topLeft();
    EXPECT_EQ(sub->frame().topLeft(), row.attached ? before + moved : before);
  }

  main->setFrame(home);
  sub->setFrame(QRectF(QPointF(home.x() + 10, top), size));
  idle();
  root()->windowMoveAction();
  // A precondition: had the window not been attached, the null parent expected after miniaturising
  // would prove nothing.
  ASSERT_EQ(sub->parentWindow(), main);
  root()->windowWillMiniaturizeAction();
  EXPECT_EQ(sub->parentWindow(), nullptr) << "detached before the meeting window goes to the dock";

  // Nobody spoke by the sixth tick: the controller orders its window out.
  for (int tick = 0; tick < 6; ++tick) root()->subtitleTimeCountAction();
  idle();
  ASSERT_TRUE(ctrl->isWindowHide());
  ASSERT_FALSE(sub->isVisible());
  // Started only now, because the log line has to come from the move made while the window is
  // hidden.
  FlowLogSince log;
  root()->windowMoveAction();
  EXPECT_TRUE(log.has("[mac-rtc][mac-mervo] 字幕窗口隐藏 - return"));
  EXPECT_FALSE(sub->isVisible()) << "a hidden window stays hidden";
}

// One controller serves all rows, so each row sets the stored translation and the members' status
// again and clears the sent commands before it acts. The flag column shows that only the speaking
// choices count as set by the user.
TEST_F(RootSubtitleControlTest, TheWindowsCallbacksSendTheSubtitleCommands) {
  struct Row {
    const char* proves;
    const char* storedTranslation;  // none: nothing stored
    bool membersAllowed;
    std::function<void(QvIMAISubtitleController&)> act;
    // An empty list means that the action must send nothing.
    std::vector<std::string> sent;
    bool speakByUser;
  };
  const Row rows[] = {
      {"a speaking language goes out as its code", nullptr, false,
       [](QvIMAISubtitleController& c) { c.speakCallback()("英文"); }, {R"(SET_SUBTITLES_LANG {"lang":"en"})"}, true},
      {"the current speaking language is sent again", nullptr, false,
       [](QvIMAISubtitleController& c) { c.speakCallback()("中文"); }, {R"(SET_SUBTITLES_LANG {"lang":"cn"})"}, true},
      {"no translation always goes out", "不翻译", false,
       [](QvIMAISubtitleController& c) { c.translateCallback()("不翻译"); },
       {R"(SET_SUBTITLES_TRANSLATE_LANG {"switchStatus":false,"translateLang":""})"}, false},
      {"another translation goes out", "中文", false,
       [](QvIMAISubtitleController& c) { c.translateCallback()("英文"); },
       {R"(SET_SUBTITLES_TRANSLATE_LANG {"switchStatus":true,"translateLang":"en"})"}, false},
      {"the current translation sends nothing", "英文", false,
       [](QvIMAISubtitleController& c) { c.translateCallback()("英文"); }, {}, false},
      {"with none stored the current one is 中文", nullptr, false,
       [](QvIMAISubtitleController& c) { c.translateCallback()("中文"); }, {}, false},
      {"a translation only the translation list holds keeps its code", "中文", false,
       [](QvIMAISubtitleController& c) { c.translateCallback()("法语"); },
       {R"(SET_SUBTITLES_TRANSLATE_LANG {"switchStatus":true,"translateLang":"fr"})"}, false},
      {"the members' switch goes to the opposite: on", nullptr, false,
       [](QvIMAISubtitleController& c) { c.attendeeCallback()(""); },
       {R"(SWITCH_ATTENDEE_SUBTITLES {"switchStatus":true})"}, false},
      {"and off", nullptr, true, [](QvIMAISubtitleController& c) { c.attendeeCallback()(""); },
       {R"(SWITCH_ATTENDEE_SUBTITLES {"switchStatus":false})"}, false},
  };
  root()->createSubtitleCtrl();
  const auto ctrl = root()->subtitleCtrl();
  ASSERT_NE(ctrl, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    auto& defaults = platform::foundation::UserDefaults::standard();
    // A null entry removes the key, so the window falls back to its default language. That is why
    // choosing "中文" with nothing stored counts as the current translation.
    if (row.storedTranslation)
      subtitles().setSubtitleTransportLanguage(row.storedTranslation);
    else
      defaults.removeObjectForKey(QvIMSubtitleManager::kTransportLanguageKey);
    // Written straight into the room info; the attendee callback reads it when it runs and sends
    // the opposite.
    room()->setAttendeeSubtitlesStatus(row.membersAllowed);
    // After the row's state is set, so that the commands and the by-user flag both stem from the
    // one call below.
    clear();
    row.act(*ctrl);
    EXPECT_EQ(subtitleCommands(), row.sent);
    EXPECT_EQ(root()->setSpeakByUser(), row.speakByUser);
  }
}

// Compares the whole list of items, so a surplus entry fails as surely as a missing one. The
// co-host row also allows members' subtitles, which shows that the role and not the status decides
// whether the switch appears.
TEST_F(RootSubtitleControlTest, TheSettingsMenuShowsTheChoicesAndTheHostAloneTheMembersSwitch) {
  struct Row {
    const char* proves;
    uint64_t role;
    const char* speak;  // none: nothing stored
    const char* translate;
    // The stored setting is the reverse of the mark: true here expects "同时显示双语" without a tick.
    bool hideBilingual;
    bool membersAllowed;
    std::vector<std::string> items;
  };
  const Row rows[] = {
      {"nothing stored: 中文 shown and marked, bilingual on, an attendee's three items", QvMUserModel::kRoleAttendee,
       nullptr, nullptr, false, false,
       {"发言语种: 中文 [中文 ✓;英文;]", "翻译显示: 中文 [不翻译;中文 ✓;英文;法语;]", "同时显示双语 ✓"}},
      {"a co-host sees three as well", QvMUserModel::kRoleCoHost, "英文", "不翻译", true, true,
       {"发言语种: 英文 [中文;英文 ✓;]", "翻译显示: 不翻译 [不翻译 ✓;中文;英文;法语;]", "同时显示双语"}},
      {"the host sees the members' switch, marked while allowed", QvMUserModel::kRoleHost, "英文", "法语", false, true,
       {"发言语种: 英文 [中文;英文 ✓;]", "翻译显示: 法语 [不翻译;中文;英文;法语 ✓;]", "同时显示双语 ✓",
        "允许成员开启字幕 ✓"}},
      {"and unmarked while not", QvMUserModel::kRoleHost, "中文", "中文", false, false,
       {"发言语种: 中文 [中文 ✓;英文;]", "翻译显示: 中文 [不翻译;中文 ✓;英文;法语;]", "同时显示双语 ✓",
        "允许成员开启字幕"}},
  };
  auto& defaults = platform::foundation::UserDefaults::standard();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    QvMeetingManager::shared().myself()->setRole(row.role);
    if (row.speak) subtitles().setSubtitleSpeakLanguage(row.speak);
    else defaults.removeObjectForKey(QvIMSubtitleManager::kSpeakLanguageKey);
    if (row.translate) subtitles().setSubtitleTransportLanguage(row.translate);
    else defaults.removeObjectForKey(QvIMSubtitleManager::kTransportLanguageKey);
    subtitles().setSubtitleHideDoubleLanguage(row.hideBilingual);
    room()->setAttendeeSubtitlesStatus(row.membersAllowed);
    // The menu copies its state when it is built, so it is opened only after role, languages and
    // flags are set.
    QvIMPopMenuView* menu = openMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(items(menu), row.items);
  }
}

// Covers both signs of the vertical offset. The offset depends on the menu's own height, so the
// checks compare edges and use no fixed coordinates.
TEST_F(RootSubtitleControlTest, TheMenuOpensAboveTheFootMenusButtonAndBelowTheToolbarsTop) {
  for (const bool isShare : {false, true}) {
    SCOPED_TRACE(isShare ? "share toolbar" : "foot menu");
    QvIMPopMenuView* menu = openMenu(isShare);
    ASSERT_NE(menu, nullptr);
    const QRect frame = menu->geometry();
    // The menu is a window of its own with screen coordinates, so the button is mapped to the
    // screen before the two are compared.
    const QRect button(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    // One pixel is allowed, since halving an odd width and an even one rounds differently.
    EXPECT_NEAR(frame.center().x(), button.center().x(), 1) << "centred on the button";
    // QRect::bottom() is the last row inside the rectangle: a top of 300 and a height of 40 give
    // 339, so a menu that touches the edge starts at 340, hence the + 1.
    if (isShare)
      EXPECT_EQ(frame.top(), button.bottom() + 1) << "its top at the button's bottom edge";
    else
      EXPECT_EQ(frame.bottom() + 1, button.top()) << "its bottom on the button's top edge";
  }
}

// A choice only sends a command; with no reply pushed, the stored languages stay as set. That is
// why the reopened menus go on showing "翻译显示: 英文" after another translation has been chosen.
TEST_F(RootSubtitleControlTest, TheMenusChoicesSendTheirCommandsAndAnEntryWithoutLanguagesSendsNothing) {
  QvMeetingManager::shared().myself()->setRole(QvMUserModel::kRoleHost);
  subtitles().setSubtitleTransportLanguage("英文");
  room()->setAttendeeSubtitlesStatus(false);

  openMenu();
  choose(QStringLiteral("英文"), QStringLiteral("发言语种: 中文"));
  EXPECT_EQ(subtitleCommands(), std::vector<std::string>{R"(SET_SUBTITLES_LANG {"lang":"en"})"});
  EXPECT_TRUE(root()->setSpeakByUser());
  // Also resets the by-user flag, so that the last part can show it staying unset.
  clear();

  openMenu();
  choose(QStringLiteral("英文"), QStringLiteral("翻译显示: 英文"));
  EXPECT_TRUE(subtitleCommands().empty()) << "the translation already shown";
  // The commands of the next three choices pile up and are compared together, which checks their
  // order as well.
  openMenu();
  choose(QStringLiteral("法语"), QStringLiteral("翻译显示: 英文"));
  openMenu();
  choose(QStringLiteral("不翻译"), QStringLiteral("翻译显示: 英文"));
  openMenu();
  choose(QStringLiteral("允许成员开启字幕"));
  EXPECT_EQ(subtitleCommands(), (std::vector<std::string>{
                                    R"(SET_SUBTITLES_TRANSLATE_LANG {"switchStatus":true,"translateLang":"fr"})",
                                    R"(SET_SUBTITLES_TRANSLATE_LANG {"switchStatus":false,"translateLang":""})",
                                    R"(SWITCH_ATTENDEE_SUBTITLES {"switchStatus":true})"}));
  clear();

  // Reopened between the two toggles because the block keeps the value from opening: the first
  // menu has it shown and stores hide = true, the second has it hidden and stores false.
  openMenu();
  choose(QStringLiteral("同时显示双语"));
  EXPECT_TRUE(subtitles().getSubtitleHideDoubleLanguage()) << "shown before: hidden now";
  openMenu();
  choose(QStringLiteral("同时显示双语"));
  EXPECT_FALSE(subtitles().getSubtitleHideDoubleLanguage());
  EXPECT_TRUE(subtitleCommands().empty()) << "the display is the window's own";

  // Before the lists arrive the speaking entry has nothing under it.
  subtitles().setSpeakLangArray(std::nullopt);
  // Both lists go back to the state before the language reply; the menu must still open.
  subtitles().setTranslateLangArray(std::nullopt);
  QvIMPopMenuView* menu = openMenu();
  ASSERT_NE(menu, nullptr);
  // No brackets: without sub-entries the item has no submenu, so it can be chosen itself.
  EXPECT_EQ(items(menu)[0], "发言语种: 中文");
  // Choosing it hands over no title, because the menu gave this entry an empty block. With a
  // block, "发言语种: 中文" would be looked up as if it were a language.
  choose(QStringLiteral("发言语种: 中文"));
  EXPECT_TRUE(subtitleCommands().empty()) << "its own title is no language";
  EXPECT_FALSE(root()->setSpeakByUser());
  // The translation entry keeps its submenu even now, since "不翻译" does not come from the list and
  // can still be sent.
  openMenu();
  choose(QStringLiteral("不翻译"), QStringLiteral("翻译显示: 英文"));
  EXPECT_EQ(subtitleCommands(),
            std::vector<std::string>{R"(SET_SUBTITLES_TRANSLATE_LANG {"switchStatus":false,"translateLang":""})"});
}

}  // namespace
}  // namespace root_subtitles_test
