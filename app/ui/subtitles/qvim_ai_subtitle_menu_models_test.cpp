/*
 * Checks the menu models through a real QvIMPopMenuView, without a controller or a window. A case
 * first puts the preferences into the shared subtitle manager and the role into the shared room
 * objects, then builds the menu, since the rows are worked out from that state when the models are
 * made. It then compares the rows, or triggers an item and reads back the stored preference and
 * the `calls` list that the recording handlers fill. The state lives in process-wide singletons,
 * so the fixture puts it back around each test. The placement test is plain arithmetic and needs
 * no fixture.
 */
#include "app/ui/subtitles/qvim_ai_subtitle_menu_models.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <QAction>

#include <string>
#include <vector>

namespace {

using platform::ui::Menu;

// Rows as the user sees them: "---" for a separator, " [on]" for a check
// mark, " >" for a submenu.
QStringList subtitleMenuLayout(const QMenu& menu) {
  // Lists one level only; a test that wants the rows of a submenu calls this again on that item's
  // menu.
  QStringList rows;
  for (QAction* item : menu.actions()) {
    if (item->isSeparator()) rows << "---";
    else rows << Menu::titleOf(item) + (Menu::isOn(item) ? " [on]" : "") + (item->menu() ? " >" : "");
  }
  return rows;
}

// Compares the whole title, so an entry that shows a value is found only under its current one,
// such as "字号大小: 14". The first match wins, and null means there is none.
QAction* subtitleMenuItem(const QMenu& menu, const QString& title) {
  for (QAction* item : menu.actions())
    if (Menu::titleOf(item) == title) return item;
  return nullptr;
}

// Chooses `title` in the submenu of the top-level item `entry`, or `entry` itself.
void subtitleMenuChoose(const QMenu& menu, const QString& entry, const QString& title = QString()) {
  QAction* item = subtitleMenuItem(menu, entry);
  // A failed ASSERT leaves only this helper, not the test that called it, so the expectations
  // after the call still run. It also requires the function to return void.
  ASSERT_TRUE(item) << entry.toStdString();
  if (title.isEmpty()) return Menu::performAction(item);
  ASSERT_TRUE(item->menu()) << entry.toStdString();
  QAction* sub = subtitleMenuItem(*item->menu(), title);
  ASSERT_TRUE(sub) << title.toStdString();
  Menu::performAction(sub);
}

class SubtitleMenusTest : public testing::Test {
 protected:
  void SetUp() override {
    // The room and the user list outlive a test, so a host role or an attendee switch left by an
    // earlier one would change the rows.
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingManager::shared().resetUsersForRoomEntry();
  }
  void TearDown() override {
    // No value is the state before the server's lists arrive, which one row of the language tests
    // relies on.
    subtitles.setSpeakLangArray(std::nullopt);
    subtitles.setTranslateLangArray(std::nullopt);
    // These are real stored preferences. Left in place, they would break the next test that
    // expects nothing to be stored.
    for (const char* key : {QvIMSubtitleManager::kSpeakLanguageKey, QvIMSubtitleManager::kTransportLanguageKey,
                            QvIMSubtitleManager::kDoubleLanguageKey, QvIMSubtitleManager::kFontSizeKey})
      platform::foundation::UserDefaults::standard().removeObjectForKey(key);
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }
  void setRoom(bool host, bool attendeesAllowed) {
    QvMeetingManager::shared().myself()->setRole(host ? QvMUserModel::kRoleHost : QvMUserModel::kRoleAttendee);
    // A new object for each call, so nothing from the previous row's room info carries over.
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setAttendeeSubtitlesStatus(attendeesAllowed);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  }
  // The two lists differ on purpose: 英文 can only be spoken and 法语 only translated to, so a menu
  // built from the wrong list shows up at once.
  void offerLanguages() {
    subtitles.setSpeakLangArray(std::vector<QvIMAISpeakLangModel>{{"cn", "中文"}, {"en", "英文"}});
    subtitles.setTranslateLangArray(std::vector<QvIMAITranslateLangModel>{{"cn", "中文"}, {"fr", "法语"}});
  }
  // Every handler writes down what it was given.
  QvIMAISubtitleMenus::MoreHandlers moreHandlers() {
    // Handlers of both menus write to one list, with a prefix for each, so a test can check their
    // order as well as their arguments. They capture the fixture, so the menus are locals of the
    // test bodies.
    return {[this](long size) { calls.push_back("font:" + std::to_string(size)); },
            [this](const std::string& title) { calls.push_back("attendee:" + title); }};
  }
  // Filled in the order the struct declares its members. The speaking and translation handlers
  // have the same type, so swapping them would still compile; the prefixes would reveal it.
  QvIMAISubtitleMenus::LanguageHandlers languageHandlers() {
    return {[this] { calls.push_back("mouseOut"); },
            [this](const std::string& name) { calls.push_back("speak:" + name); },
            [this](const std::string& name) { calls.push_back("translate:" + name); },
            [this] { calls.push_back("bilingual"); }};
  }

  QvIMSubtitleManager& subtitles = QvIMSubtitleManager::shared();
  std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

// The title and the check mark follow different rules: with 0 stored the title falls back to 14,
// but no size in the submenu is checked. With 18 stored both show 18.
TEST_F(SubtitleMenusTest, TheMoreMenuShowsTheSizeAndForTheHostTheAttendeeSwitch) {
  struct Row {
    const char* proves;
    bool host;
    bool allowed;
    long stored;
    QStringList layout;
    QStringList sizes;
  } rows[] = {
      {"an attendee sees the size alone; nothing stored reads 14 without a mark", false, true, 0,
       {"字号大小: 14 >"}, {"14", "18", "24", "32", "40"}},
      {"the host also sees the switch, below a separator, checked while attendees may", true, true, 18,
       {"字号大小: 18 >", "---", "允许成员开启字幕 [on]"}, {"14", "18 [on]", "24", "32", "40"}},
      {"the switch unchecked while attendees may not", true, false, 40,
       {"字号大小: 40 >", "---", "允许成员开启字幕"}, {"14", "18", "24", "32", "40 [on]"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Role, switch and size must be in place before the models are built two lines below; a menu
    // does not follow later changes.
    setRoom(row.host, row.allowed);
    subtitles.setSubtitleFontSize(row.stored);
    QvIMPopMenuView menu(QvIMAISubtitleMenus::moreMenuModels(moreHandlers()));
    EXPECT_EQ(subtitleMenuLayout(menu), row.layout);
    // The size entry comes first for host and attendee alike, so front() is right in every row.
    EXPECT_EQ(subtitleMenuLayout(*menu.actions().front()->menu()), row.sizes);
  }
}

// "Current" means the size in effect, not the raw stored number: with 0 stored, choosing 14 stores
// nothing, so 0 remains and no handler runs. With 40 stored, choosing 14 is a real change, so 14
// is stored and "font:14" recorded.
TEST_F(SubtitleMenusTest, ChoosingASizeStoresItUnlessItIsTheCurrentOne) {
  struct Row {
    const char* proves;
    long stored;
    const char* chosen;
    long storedAfter;
    Calls calls;
  } rows[] = {
      {"32 at the default 14", 0, "32", 32, {"font:32"}},
      {"14 with nothing stored is the current size", 0, "14", 0, {}},
      {"the stored size again", 24, "24", 24, {}},
      {"back down to 14", 40, "14", 14, {"font:14"}},
  };
  setRoom(false, false);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The list is shared by all rows; without this the first row's "font:32" would still be there
    // when the second expects nothing.
    calls.clear();
    subtitles.setSubtitleFontSize(row.stored);
    QvIMPopMenuView menu(QvIMAISubtitleMenus::moreMenuModels(moreHandlers()));
    // The entry's title is read from the menu because it contains the size, which differs from row
    // to row.
    subtitleMenuChoose(menu, Menu::titleOf(menu.actions().front()), row.chosen);
    EXPECT_EQ(subtitles.getSubtitleFontSize(), row.storedAfter);
    EXPECT_EQ(calls, row.calls);
  }
}

TEST_F(SubtitleMenusTest, TheAttendeeSwitchHandsOverItsTitleAndAnUnsetHandlerIsSkipped) {
  setRoom(true, true);
  {
    QvIMPopMenuView menu(QvIMAISubtitleMenus::moreMenuModels(moreHandlers()));
    subtitleMenuChoose(menu, "允许成员开启字幕");
    EXPECT_EQ(calls, Calls{"attendee:允许成员开启字幕"});
  }
  // Both handlers are empty here. Calling an empty std::function throws, so getting through the
  // next two choices proves that each is tested before use.
  QvIMPopMenuView bare(QvIMAISubtitleMenus::moreMenuModels({}));
  subtitleMenuChoose(bare, "允许成员开启字幕");
  // Nothing has been stored in this test yet, hence the 14 in the title.
  subtitleMenuChoose(bare, "字号大小: 14", "18");
  EXPECT_EQ(subtitles.getSubtitleFontSize(), 18) << "the size is stored even without a window to tell";
}

// Each row sets the lists and the preferences, then checks the top level and both submenus. As
// with the font size, a title can show a fallback (中文) while no item in its submenu is checked.
TEST_F(SubtitleMenusTest, TheLanguageMenuShowsTheStoredChoices) {
  struct Row {
    const char* proves;
    bool offered;
    std::optional<std::string> speak;
    std::optional<std::string> translate;
    bool hideDouble;
    QStringList layout;
    QStringList speakItems;  // empty: a plain item
    QStringList translateItems;
  } rows[] = {
      {"nothing stored reads Chinese, no mark anywhere, bilingual checked", true, std::nullopt, std::nullopt, false,
       {"发言语种: 中文 >", "翻译显示: 中文 >", "---", "同时显示双语 [on]"},
       {"中文", "英文"}, {"不翻译", "中文", "法语"}},
      {"stored choices are checked; one language unchecks the bilingual entry", true, "英文", "不翻译", true,
       {"发言语种: 英文 >", "翻译显示: 不翻译 >", "---", "同时显示双语"},
       {"中文", "英文 [on]"}, {"不翻译 [on]", "中文", "法语"}},
      {"a translation-only language checked", true, "中文", "法语", false,
       {"发言语种: 中文 >", "翻译显示: 法语 >", "---", "同时显示双语 [on]"},
       {"中文 [on]", "英文"}, {"不翻译", "中文", "法语 [on]"}},
      {"before the lists arrive: the speaking entry is a plain item, translation offers not translating", false,
       std::nullopt, std::nullopt, false,
       {"发言语种: 中文", "翻译显示: 中文 >", "---", "同时显示双语 [on]"}, {}, {"不翻译"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    if (row.offered) offerLanguages();
    else subtitles.setSpeakLangArray(std::nullopt), subtitles.setTranslateLangArray(std::nullopt);
    // The setters take a name and cannot express "nothing stored", so the keys are removed first;
    // otherwise a row without a choice would inherit the one before it.
    auto& defaults = platform::foundation::UserDefaults::standard();
    defaults.removeObjectForKey(QvIMSubtitleManager::kSpeakLanguageKey);
    defaults.removeObjectForKey(QvIMSubtitleManager::kTransportLanguageKey);
    if (row.speak) subtitles.setSubtitleSpeakLanguage(*row.speak);
    if (row.translate) subtitles.setSubtitleTransportLanguage(*row.translate);
    subtitles.setSubtitleHideDoubleLanguage(row.hideDouble);
    for (int opened = 0; opened < 2; ++opened) {  // the same marks each time without a confirmation
      QvIMPopMenuView menu(QvIMAISubtitleMenus::languageMenuModels(languageHandlers()));
      EXPECT_EQ(subtitleMenuLayout(menu), row.layout);
      QAction* speak = menu.actions()[0];
      // A plain item has no submenu, so a null menu is turned into an empty list to compare with
      // the row.
      EXPECT_EQ(speak->menu() ? subtitleMenuLayout(*speak->menu()) : QStringList(), row.speakItems);
      // Needs no null check: this entry has a submenu in every row, because not translating is on
      // offer even without the lists.
      EXPECT_EQ(subtitleMenuLayout(*menu.actions()[1]->menu()), row.translateItems);
    }
  }
}

// The whole `calls` list is compared, so a row also fixes the order: for a translation "mouseOut"
// must come before the name. Unlike the font size, choosing the current language again still
// reaches the handler.
TEST_F(SubtitleMenusTest, LanguageChoicesGoToTheHandlers) {
  struct Row {
    const char* proves;
    bool offered;
    const char* entry;
    const char* chosen;  // empty: the entry itself
    Calls calls;
  } rows[] = {
      {"the current speaking language is handed over again", true, "发言语种: 英文", "英文", {"speak:英文"}},
      {"another speaking language", true, "发言语种: 英文", "中文", {"speak:中文"}},
      {"not translating, even when already stored, leaves the window first", true, "翻译显示: 不翻译", "不翻译",
       {"mouseOut", "translate:不翻译"}},
      {"a translation-only language by its name", true, "翻译显示: 不翻译", "法语", {"mouseOut", "translate:法语"}},
      {"the speaking entry without sub-entries hands over nothing", false, "发言语种: 英文", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    calls.clear();
    if (row.offered) offerLanguages();
    else subtitles.setSpeakLangArray(std::nullopt), subtitles.setTranslateLangArray(std::nullopt);
    // Stored again for each row, because the entry titles in the table contain these two names.
    subtitles.setSubtitleSpeakLanguage("英文");
    subtitles.setSubtitleTransportLanguage(QvIMSubtitleManager::kNoTranslation);
    QvIMPopMenuView menu(QvIMAISubtitleMenus::languageMenuModels(languageHandlers()));
    // An empty `chosen` becomes an empty QString, which makes the helper trigger the entry itself.
    subtitleMenuChoose(menu, row.entry, row.chosen);
    EXPECT_EQ(calls, row.calls);
  }
}

// The new value is fixed when the menu is built. With false at opening, the flag is set to true
// behind the menu's back, and the choice still stores true, the opposite of what the user saw;
// flipping the live value would have given false.
TEST_F(SubtitleMenusTest, TheBilingualEntryTogglesTheFlagAsItWasWhenTheMenuOpened) {
  for (const bool hideDouble : {false, true}) {
    SCOPED_TRACE(hideDouble ? "one language" : "bilingual");
    calls.clear();
    subtitles.setSubtitleHideDoubleLanguage(hideDouble);
    QvIMPopMenuView menu(QvIMAISubtitleMenus::languageMenuModels(languageHandlers()));
    subtitles.setSubtitleHideDoubleLanguage(!hideDouble);  // changed meanwhile
    subtitleMenuChoose(menu, "同时显示双语");
    EXPECT_EQ(subtitles.getSubtitleHideDoubleLanguage(), !hideDouble);
    // Clearing the mouse flag must come first, so that whoever handles "bilingual" already sees
    // the pointer as gone.
    EXPECT_EQ(calls, (Calls{"mouseOut", "bilingual"}));
  }
}

// First case: the button's centre is 500 + 20/2 = 510, less half the menu's width gives x = 410; y
// is header 28 + gap 2 + menu height 80 = 110, the top edge since y grows upward. Second case: 20
// - 100 = -80, so a menu wider than the space beside its button gets a negative x and is not
// pushed back here.
TEST(SubtitleMenuPlacement, AMenuOpensAboveTheHeaderCentredOnItsButton) {
  EXPECT_EQ(QvIMAISubtitleMenus::menuLocation(QRectF(500, 4, 20, 20), 28, QSizeF(200, 80)), QPointF(410, 110));
  EXPECT_EQ(QvIMAISubtitleMenus::menuLocation(QRectF(10, 4, 20, 20), 28, QSizeF(200, 60)), QPointF(-80, 90));
}

}  // namespace
