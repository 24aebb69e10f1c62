// The waiting-room and subtitle commands as the meeting service pushes them
// into a meeting window. The local user is "ME"; the waiting people are
// "W1", "W2", "W3".

#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/ui/kit/qvim_center_logo_view.h"
#include "app/ui/kit/qvim_pop_menu_view.h"
#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/subtitles/qvim_ai_subtitle_table_cell.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_subtitle_manager.h"
#include "app/ui/waitroom/qvim_waitting_room_alert_view.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "platform/ui/split_view_controller.h"

#include <QPointer>

#include <chrono>

namespace root_subtitle_commands_test {
namespace {

using root_socket_test::RootSocketTest;

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FlowLogSince;

constexpr uint64_t kWaitHost = QvMUserModel::kRoleHost;
constexpr uint64_t kWaitCoHost = QvMUserModel::kRoleCoHost;
constexpr uint64_t kWaitAttendee = QvMUserModel::kRoleAttendee;
// Plain numbers on purpose of comparison: the handlers write 0 and kStatuAdmitting, so the
// admission tests fail if that constant is no longer 1.
constexpr uint64_t kWaiting = 0;
constexpr uint64_t kAdmitted = 1;

using WaitPtr = QvMeetingCrtRoomInfoMgr::WaitRoomAttendeePtr;

// Starts each test as the host "ME" in a meeting whose room information has arrived, with the
// calls, sent commands and toasts of the set-up cleared away.
class RootWaitRoomTest : public RootSocketTest {
 protected:
  void SetUp() override {
    RootSocketTest::SetUp();
    QvMeetingSdkConfig::shared().setAccountId("ME");
    me()->setUserId("ME");
    me()->setAccountId("ME");
    // Has to follow the base set-up, which makes the local user an attendee. Without the host role
    // the waiting-room handlers would return at once and the tables would see no change.
    me()->setRole(kWaitHost);
    // The room information must exist before a test runs: room() is dereferenced unchecked, and
    // the handlers skip their waiting-room switch while it is null.
    push("NOTIFY_MEETING_INFO", {{"waitingRoom", true}});
    ASSERT_NE(room(), nullptr);
    clear();
  }
  void TearDown() override {
    // The local user is shared by the whole process, so the host role is given back before the
    // next test.
    me()->setRole(kWaitAttendee);
    RootSocketTest::TearDown();
  }

  static std::shared_ptr<QvMUserModel> me() { return QvMeetingManager::shared().myself(); }
  static QvMeetingCrtRoomInfoMgr& rooms() { return QvMeetingCrtRoomInfoMgr::shared(); }
  static std::shared_ptr<QvMeetingSocketModel_MeetingInfo> room() { return rooms().meetingInfoModel(); }

  // Toasts and notices count down a second at a time: all of them are gone after this.
  void clear() {
    for (int i = 0; i < 8; ++i) advance(1s);
    // Emptied after the clock has moved, so that calls made by expiring timers do not end up in
    // the lists a test compares.
    root()->calls.clear();
    root()->link->sent.clear();
  }
  // The list as the host saw it before a command: ids with their states.
  static void setList(const std::vector<std::pair<std::string, uint64_t>>& people, int64_t unread = 0) {
    std::vector<WaitPtr> list;
    for (const auto& [id, statu] : people) {
      auto person = std::make_shared<QvMeetingSocketModel_InWaitRoomAttendee>();
      person->setAccountId(id);
      person->setRealName("name-" + id);
      person->setAttendeeStatu(statu);
      list.push_back(person);
    }
    rooms().setWaitRoomAttendeeList(list);
    rooms().setWaitRoomUnRead(unread);
  }
  // Keeps the list's order, so the comparisons check positions as well as states.
  static std::vector<std::pair<std::string, uint64_t>> list() {
    std::vector<std::pair<std::string, uint64_t>> people;
    for (const auto& person : rooms().waitRoomAttendeeList()) people.emplace_back(person->accountId(), person->attendeeStatu());
    return people;
  }
  // The attendee page open on its waiting-room tab (true) or closed.
  void openWaitingTab(bool open) {
    if (open) {
      root()->showAttendeeListInWindow();
      idle();
      // The page is shown and the queues drained first; only then is its waiting tab chosen.
      root()->attendeeListVc()->waitRoomToVisiable();
    } else {
      root()->closeCommunityWindows();
      // Closing the windows is followed by folding the page's split item, if there is one, so that
      // checkAttendeeIsOpen() turns false.
      if (root()->attendeeVcItem()) root()->attendeeVcItem()->setCollapsed(true);
    }
    idle();
    // A fatal assertion in a helper ends only the helper; the calling test carries on after a
    // failure here.
    ASSERT_EQ(root()->checkAttendeeIsOpen() && root()->attendeeListVc()->isShowWaitRoom(), open);
  }
  void arrive(const std::string& id) { push("NOTIFY_WAIT_ROOM_ATTENDEE_JOIN", {{"accountId", id}, {"realName", id}}); }
  // -1 stands for no notice at all, which keeps it apart from a notice that shows 0.
  long noticeCount() const {
    QvIMWaittingRoomAlertView* notice = root()->waitToastAlert();
    return notice ? notice->currentCount() : -1;
  }
};

// Each row sends the same two arrivals to a list that already holds W0 with 1 unread. With the tab
// closed the count goes 1, 2, 3 and the badge is set twice; with the tab open it ends at 0 and no
// badge call is recorded.
TEST_F(RootWaitRoomTest, ArrivalsRaiseTheBadgeOnlyWhileTheWaitingTabIsNotShown) {
  struct Row {
    const char* proves;
    bool tabOpen;
    bool noShowWaitRoom;
    std::vector<std::string> calls;
    int64_t unread;
    bool read;
    long notice;
  };
  const Row rows[] = {
      {"tab closed: one more unread per person, the notice counts everybody", false, false,
       {"badges:2", "waitRoomCountChange", "badges:3", "waitRoomCountChange"}, 3, false, 3},
      {"tab open on the waiting room: read at once, no badge", true, false,
       {"waitRoomCountChange", "waitRoomCountChange"}, 0, true, 3},
      {"no more reminders: listed and counted without a notice", false, true,
       {"badges:2", "waitRoomCountChange", "badges:3", "waitRoomCountChange"}, 3, false, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // The waiting tab is there only while somebody waits.
    setList({{"W0", kWaiting}}, 1);
    openWaitingTab(row.tabOpen);
    // setList left 1 unread, which does not fit a host looking at the tab, so this row begins at
    // 0.
    if (row.tabOpen) rooms().setWaitRoomUnRead(0);
    root()->setNoShowWaitRoom(row.noShowWaitRoom);
    // Opening the page and setting up the row may record calls of their own, and a notice from the
    // previous row would spoil the expected -1.
    clear();
    FlowLogSince log;
    arrive("W1");
    arrive("W2");
    EXPECT_EQ(root()->calls, row.calls);
    EXPECT_EQ(list(), (std::vector<std::pair<std::string, uint64_t>>{
                          {"W0", kWaiting}, {"W1", kWaiting}, {"W2", kWaiting}}));
    EXPECT_EQ(rooms().waitRoomUnRead(), row.unread);
    EXPECT_EQ(rooms().waitRoomAttendeeList()[1]->hasRead(), row.read);
    EXPECT_EQ(rooms().waitRoomAttendeeList()[2]->hasRead(), row.read);
    // The join handler sets no colour index, so this one has to come from adding to the list: W2
    // is the third person and gets 2.
    EXPECT_EQ(rooms().waitRoomAttendeeList()[2]->colorIndex(), 2);
    EXPECT_EQ(noticeCount(), row.notice);
    // One line for each of the two arrivals, neither of them taken for a repeat.
    EXPECT_EQ(testsupport::occurrences(log.text(), "[mac-rtc][mac-wait] 新增成员-该成员不存在"), 2);
    // Leaves the page closed and the toasts run out, since the rows share one window.
    openWaitingTab(false);
    clear();
  }
}

// The attendee page open on its attendee tab does not show the newcomer.
TEST_F(RootWaitRoomTest, AnArrivalWhileTheAttendeeTabShowsTheMeetingsPeopleIsUnread) {
  setList({{"W0", kWaiting}}, 1);
  root()->showAttendeeListInWindow();
  idle();
  ASSERT_TRUE(root()->checkAttendeeIsOpen());
  ASSERT_FALSE(root()->attendeeListVc()->isShowWaitRoom());
  clear();
  arrive("W1");
  // The page is open but not on its waiting tab, so the handler takes the unread branch and 1
  // becomes 2.
  EXPECT_EQ(rooms().waitRoomUnRead(), 2);
  EXPECT_FALSE(rooms().waitRoomAttendeeList()[1]->hasRead());
  EXPECT_EQ(root()->calls, (std::vector<std::string>{"badges:2", "waitRoomCountChange"}));
}

// Both rows end with the same list, W1 waiting. Only the recorded calls and the log line tell an
// ignored repeat from a return to waiting.
TEST_F(RootWaitRoomTest, AnArrivalAlreadyListedOnlyReturnsAnAdmittedPersonToWaiting) {
  struct Row {
    const char* proves;
    uint64_t statu;
    std::vector<std::string> calls;
    bool logged;
  };
  const Row rows[] = {
      {"still waiting: the repeat changes nothing", kWaiting, {}, false},
      {"admitted and back: waiting again, no badge", kAdmitted, {"waitRoomCountChange"}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    setList({{"W1", row.statu}}, 1);
    clear();
    FlowLogSince log;
    arrive("W1");
    EXPECT_EQ(root()->calls, row.calls);
    EXPECT_EQ(list(), (std::vector<std::pair<std::string, uint64_t>>{{"W1", kWaiting}}));
    // The count keeps its starting 1 in both rows, because somebody already listed is not counted
    // a second time.
    EXPECT_EQ(rooms().waitRoomUnRead(), 1);
    EXPECT_EQ(log.has("[mac-rtc][mac-wait] 新增成员-该成员已经存在"), row.logged);
    // A person the host already knows about raises no new notice, even when coming back after
    // being admitted.
    EXPECT_EQ(root()->waitToastAlert(), nullptr);
  }
}

// Runs each reply, successful and failed, against the same two waiting people. Admissions change
// states and record no calls; removals and leaves shorten the list and record a count change.
TEST_F(RootWaitRoomTest, RepliesToAdmittingAndRemoving) {
  using People = std::vector<std::pair<std::string, uint64_t>>;
  struct Row {
    const char* proves;
    const char* command;
    json data;
    People after;
    std::vector<std::string> toasts;
    std::vector<std::string> calls;
    // Null where the log is not checked.
    const char* logLine;
  };
  const People before{{"W1", kWaiting}, {"W2", kWaiting}};
  const Row rows[] = {
      {"admitting one marks it admitted", "RESPONSE_WAITING_ROOM_ENTER_MEETING",
       {{"result", true}, {"targetAccountId", "W2"}}, {{"W1", kWaiting}, {"W2", kAdmitted}}, {}, {},
       "[mac-rtc][mac-wait] 准入等候室"},
      {"a failed admission shows nothing", "RESPONSE_WAITING_ROOM_ENTER_MEETING",
       {{"result", false}, {"targetAccountId", "W2"}}, before, {}, {}, nullptr},
      {"admitting everybody marks all", "RESPONSE_ALL_WAITING_ROOM_ENTER_MEETING", {{"result", true}},
       {{"W1", kAdmitted}, {"W2", kAdmitted}}, {}, {}, "[mac-rtc][mac-wait] 全部准入"},
      {"removing one takes it off the list", "RESPONSE_REMOVE_WAITING_ROOM",
       {{"result", true}, {"targetAccountId", "W1"}}, {{"W2", kWaiting}}, {}, {"waitRoomCountChange"},
       "[mac-rtc][mac-wait] 移除等候室"},
      {"a failed removal says so", "RESPONSE_REMOVE_WAITING_ROOM", {{"result", false}, {"targetAccountId", "W1"}},
       before, {"该成员状态异常，操作失败"}, {}, nullptr},
      {"removing everybody empties the list", "RESPONSE_ALL_REMOVE_WAITING_ROOM", {{"result", true}}, {},
       {}, {"waitRoomCountChange"}, "[mac-rtc][mac-wait] 全部移除"},
      {"a failed removal of everybody says so", "RESPONSE_ALL_REMOVE_WAITING_ROOM", {{"result", false}}, before,
       {"存在成员状态异常，操作失败"}, {}, nullptr},
      {"a leave of type 1 takes the person off", "NOTIFY_QUIT_WAITING_ROOM",
       {{"targetAccountId", "W1"}, {"type", "1"}}, {{"W2", kWaiting}}, {}, {"waitRoomCountChange", "badges:1"},
       "[mac-rtc][mac-wait] 离开等候室"},
      {"and of type 2", "NOTIFY_QUIT_WAITING_ROOM", {{"targetAccountId", "W2"}, {"type", "2"}}, {{"W1", kWaiting}},
       {}, {"waitRoomCountChange", "badges:1"}, "[mac-rtc][mac-wait] 离开等候室"},
      {"another type keeps the list", "NOTIFY_QUIT_WAITING_ROOM", {{"targetAccountId", "W1"}, {"type", "3"}},
       before, {}, {}, "[mac-rtc][mac-wait] 离开等候室"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Both people are unread and the stored count is 2. When one of them leaves, the recount finds
    // the other, which is the "badges:1" in the rows for types 1 and 2.
    setList(before, 2);
    // The previous row's toast must be gone, as the toasts on the window are compared as a whole.
    clear();
    FlowLogSince log;
    push(row.command, row.data);
    EXPECT_EQ(list(), row.after);
    EXPECT_EQ(messages(), row.toasts);
    EXPECT_EQ(root()->calls, row.calls);
    if (row.logLine) EXPECT_TRUE(log.has(row.logLine)) << row.logLine;
  }
}

TEST_F(RootWaitRoomTest, ALeaveRecountsTheUnreadAndRefreshesAShownNotice) {
  setList({{"W1", kWaiting}, {"W2", kWaiting}, {"W3", kWaiting}}, 3);
  // Only the read mark changes; the stored count stays at 3. That is how the test tells a recount,
  // which gives 1, from a mere subtraction, which would give 2.
  rooms().waitRoomAttendeeList()[1]->setHasRead(true);
  // The leave handler only refreshes a notice that exists, so one is put up here first.
  root()->updateWaitToastView();
  ASSERT_EQ(noticeCount(), 3);
  // Only the calls are emptied. The fixture's clear() would also advance the clock by eight
  // seconds, and the notice under test would run out.
  root()->calls.clear();
  push("NOTIFY_QUIT_WAITING_ROOM", {{"targetAccountId", "W3"}, {"type", "1"}});
  EXPECT_EQ(noticeCount(), 2);
  EXPECT_EQ(rooms().waitRoomUnRead(), 1) << "W2 was read already";
  EXPECT_EQ(root()->calls, (std::vector<std::string>{"waitRoomCountChange", "badges:1"}));
}

// Covers success and failure of both switches, and for closing both fates of the people waiting.
// Admitting everybody keeps the list and sets the badge to 0; removing them also records the count
// change.
TEST_F(RootWaitRoomTest, OpeningAndClosingTheWaitingRoom) {
  using People = std::vector<std::pair<std::string, uint64_t>>;
  struct Row {
    const char* proves;
    const char* command;
    bool result;
    bool allEnterWhenClose;
    People after;
    bool waitingRoom;
    std::vector<std::string> toasts;
    std::vector<std::string> calls;
  };
  const People before{{"W1", kWaiting}, {"W2", kWaiting}};
  const Row rows[] = {
      {"opened", "RESPONSE_START_WAITING_ROOM", true, false, before, true, {"已开启等候室"}, {}},
      {"closed with admit-all: everybody stays, admitted", "RESPONSE_CLOSE_WAITING_ROOM", true, true,
       {{"W1", kAdmitted}, {"W2", kAdmitted}}, false, {"已关闭等候室"}, {"badges:0"}},
      {"closed without: the list empties", "RESPONSE_CLOSE_WAITING_ROOM", true, false, {}, false, {"已关闭等候室"},
       {"waitRoomCountChange", "badges:0"}},
      {"a failed closing changes nothing", "RESPONSE_CLOSE_WAITING_ROOM", false, true, before, true, {}, {}},
      {"a failed opening changes nothing", "RESPONSE_START_WAITING_ROOM", false, false, before, false, {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    setList(before, 2);
    // Starts from the opposite of what a successful reply stores: open before a closing, closed
    // before an opening. A failed row would show it if the switch were written too early.
    room()->setWaitingRoom(std::string(row.command) == "RESPONSE_CLOSE_WAITING_ROOM");
    root()->setAllEnterWhenClose(row.allEnterWhenClose);
    clear();
    push(row.command, {{"result", row.result}});
    EXPECT_EQ(list(), row.after);
    EXPECT_EQ(room()->waitingRoom(), row.waitingRoom);
    // A successful reply of either kind zeroes the 2 unread; a failed one leaves them.
    EXPECT_EQ(rooms().waitRoomUnRead(), row.result ? 0 : 2);
    EXPECT_EQ(messages(), row.toasts);
    EXPECT_EQ(root()->calls, row.calls);
    // Only a successful closing uses up the flag. In the failed closing it was set and must still
    // be set, ready for another try.
    EXPECT_EQ(root()->allEnterWhenClose(), row.allEnterWhenClose && !row.result);
  }
}

TEST_F(RootWaitRoomTest, AQueryReplyReplacesTheListAndCountsEverybodyUnread) {
  struct Row {
    const char* proves;
    bool tabOpen;
    int64_t unread;
    std::vector<std::string> calls;
  };
  const Row rows[] = {
      {"tab closed: all three unread, even the one seen before", false, 3, {"waitRoomCountChange", "badges:3"}},
      {"tab open: nothing unread", true, 0, {"waitRoomCountChange"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    setList({{"OLD", kWaiting}}, 1);
    // OLD was read before the query, yet it must count as unread afterwards: the reply replaces
    // the entries and the handler counts the whole list.
    rooms().waitRoomAttendeeList()[0]->setHasRead(true);
    openWaitingTab(row.tabOpen);
    clear();
    // Set to false so that the true in the reply is seen to be stored.
    room()->setWaitingRoom(false);
    push("RESPONSE_QUERY_WAITING_ROOM",
         {{"waitingRoom", true},
          {"accountList", json::array({{{"accountId", "W1"}}, {{"accountId", "OLD"}, {"hasRead", true}}, {{"accountId", "W3"}}})}});
    // The order is the reply's own, with OLD in second place and no trace of its former first
    // place.
    EXPECT_EQ(list(), (std::vector<std::pair<std::string, uint64_t>>{
                          {"W1", kWaiting}, {"OLD", kWaiting}, {"W3", kWaiting}}));
    for (int64_t i = 0; i < 3; ++i) EXPECT_EQ(rooms().waitRoomAttendeeList()[i]->colorIndex(), i);
    EXPECT_TRUE(room()->waitingRoom());
    EXPECT_EQ(rooms().waitRoomUnRead(), row.unread);
    EXPECT_EQ(root()->calls, row.calls);
    // The notice does not depend on the tab: it shows 3 in both rows, while the unread count is 3
    // in one and 0 in the other.
    EXPECT_EQ(noticeCount(), 3);
    clear();
  }
}

// Goes through the nine waiting-room commands as co-host and as attendee. The data is chosen to
// leave a mark if the host check were missing.
TEST_F(RootWaitRoomTest, NoneOfTheWaitingRoomCommandsTouchesANonHostsWindow) {
  const std::pair<const char*, json> commands[] = {
      {"NOTIFY_WAIT_ROOM_ATTENDEE_JOIN", {{"accountId", "W9"}}},
      {"RESPONSE_START_WAITING_ROOM", {{"result", true}}},
      {"RESPONSE_CLOSE_WAITING_ROOM", {{"result", true}}},
      {"NOTIFY_QUIT_WAITING_ROOM", {{"targetAccountId", "W1"}, {"type", "1"}}},
      {"RESPONSE_WAITING_ROOM_ENTER_MEETING", {{"result", true}, {"targetAccountId", "W1"}}},
      {"RESPONSE_REMOVE_WAITING_ROOM", {{"result", false}, {"targetAccountId", "W1"}}},
      {"RESPONSE_ALL_WAITING_ROOM_ENTER_MEETING", {{"result", true}}},
      {"RESPONSE_ALL_REMOVE_WAITING_ROOM", {{"result", false}}},
      {"RESPONSE_QUERY_WAITING_ROOM", {{"waitingRoom", false}, {"accountList", json::array()}}},
  };
  for (const uint64_t role : {kWaitCoHost, kWaitAttendee}) {
    me()->setRole(role);
    for (const auto& [command, data] : commands) {
      SCOPED_TRACE(command);
      // Restored for each command, so that one slipping past the host check does not hide what the
      // next one does.
      setList({{"W1", kWaiting}}, 1);
      room()->setWaitingRoom(true);
      clear();
      push(command, data);
      EXPECT_EQ(list(), (std::vector<std::pair<std::string, uint64_t>>{{"W1", kWaiting}}));
      EXPECT_EQ(rooms().waitRoomUnRead(), 1);
      EXPECT_TRUE(room()->waitingRoom());
      EXPECT_TRUE(root()->calls.empty());
      EXPECT_TRUE(messages().empty());
      EXPECT_EQ(root()->waitToastAlert(), nullptr);
    }
  }
}

// --- Subtitles ---

class RootSubtitleReplyTest : public RootSocketTest {
 protected:
  void SetUp() override {
    RootSocketTest::SetUp();
    auto& defaults = platform::foundation::UserDefaults::standard();
    // The base fixture removes the stored languages and status; these two settings would otherwise
    // carry over from an earlier test through the user defaults.
    for (const char* key : {QvIMSubtitleManager::kDoubleLanguageKey, QvIMSubtitleManager::kFontSizeKey})
      defaults.removeObjectForKey(key);
    QvMeetingSdkConfig::shared().setAccountId("ME");
    me()->setUserId("ME");
    me()->setAccountId("ME");
    me()->setRole(kWaitAttendee);
    // The subtitle messages name B1 as their speaker, and the rename test dereferences this user
    // without a check.
    QvMeetingManager::shared().addUser("B1", R"({"userData":{"clientType":"11"}})");
    // No speech language stored: the room state chooses "cn" from the system language.
    push("NOTIFY_MEETING_INFO", json::object());
    ASSERT_NE(room(), nullptr);
    idle();
  }
  void TearDown() override {
    // Some tests here make the local user host or co-host, and that user outlives the test.
    me()->setRole(kWaitAttendee);
    RootSocketTest::TearDown();
  }

  static std::shared_ptr<QvMUserModel> me() { return QvMeetingManager::shared().myself(); }
  static std::shared_ptr<QvMeetingSocketModel_MeetingInfo> room() {
    return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  }
  static QvIMSubtitleManager& subtitles() { return QvIMSubtitleManager::shared(); }
  void clear() {
    for (int i = 0; i < 8; ++i) advance(1s);
    root()->calls.clear();
    root()->link->sent.clear();
  }
  // Plays the service's answer directly; no request has to be sent for the handler to act on it.
  void switchReply(bool result, bool on) { push("RESPONSE_SWITCH_SUBTITLES", {{"result", result}, {"switchStatus", on}}); }
  // A MESSAGE command is handed on whole, not through its "data".
  void subtitleMessage(const json& body) {
    root()->socketCommandMgr()->test_onSocketMsg({{"command", "MESSAGE"}, {"body", body}});
    idle();
  }
};

TEST_F(RootSubtitleReplyTest, TheFirstSpeechLanguageReplyAfterAnAutomaticChoiceSendsTheTranslationOnce) {
  // Comes from the room information pushed in SetUp: nothing was stored and the fixture's system
  // language is "zh-Hans-CN". It has to be checked before clear() empties the sent list.
  EXPECT_EQ(sent("SET_SUBTITLES_LANG"), (std::vector<json>{{{"lang", "cn"}}}));
  ASSERT_TRUE(root()->setSpeakByUser());
  clear();

  push("RESPONSE_SET_SUBTITLES_LANG", {{"result", true}, {"lang", "cn"}});
  EXPECT_EQ(subtitles().getSubtitleSpeakLanguage(), std::optional<std::string>("中文"));
  // The outgoing command repeats the code "cn" from the reply, while the manager stores the name
  // "中文".
  const std::vector<json> translation{{{"translateLang", "cn"}, {"switchStatus", true}}};
  EXPECT_EQ(sent("SET_SUBTITLES_TRANSLATE_LANG"), translation);
  EXPECT_FALSE(root()->setSpeakByUser());
  clear();

  // The flag was used up by the first reply, so this one takes the ordinary path: the name is
  // stored and no translation command follows.
  push("RESPONSE_SET_SUBTITLES_LANG", {{"result", true}, {"lang", "en"}});
  EXPECT_EQ(subtitles().getSubtitleSpeakLanguage(), std::optional<std::string>("英文"));
  EXPECT_TRUE(root()->link->sent.empty()) << "a later reply sends nothing";

  // Carries a language other than the stored one, so a wrongly accepted failure would turn "英文"
  // back into "中文".
  push("RESPONSE_SET_SUBTITLES_LANG", {{"result", false}, {"lang", "cn"}});
  EXPECT_EQ(subtitles().getSubtitleSpeakLanguage(), std::optional<std::string>("英文")) << "a failed reply stores nothing";
  EXPECT_TRUE(root()->link->sent.empty());
}

TEST_F(RootSubtitleReplyTest, TheTranslationReplyStoresTheLanguageOrNoTranslation) {
  struct Row {
    const char* proves;
    bool result;
    const char* lang;
    bool switchStatus;
    const char* stored;
  };
  // The second row sends "en" and still expects "不翻译", so the switch outweighs the language. The
  // third sends "cn" in a failed reply, which would store "中文" if it were taken.
  const Row rows[] = {
      {"switched on: the language's name", true, "en", true, "英文"},
      {"switched off: no translation", true, "en", false, "不翻译"},
      {"a failed reply keeps the choice", false, "cn", true, "英文"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    subtitles().setSubtitleTransportLanguage("英文");
    push("RESPONSE_SET_SUBTITLES_TRANSLATE_LANG",
         {{"result", row.result}, {"lang", row.lang}, {"switchStatus", row.switchStatus}});
    EXPECT_EQ(subtitles().getSubtitleTransportLanguage(), std::optional<std::string>(row.stored));
  }
}

TEST_F(RootSubtitleReplyTest, SwitchingOnMakesAndShowsOneWindowAndSwitchingOffReleasesIt) {
  clear();
  {
    FlowLogSince log;
    switchReply(true, true);
    // Held in an inner block on purpose: this strong reference must be gone before the rows below
    // expect the controller to be released.
    const auto ctrl = root()->subtitleCtrl();
    ASSERT_NE(ctrl, nullptr);
    EXPECT_TRUE(subtitles().getSubtitleStatus());
    EXPECT_EQ(subtitles().subtitleCtrl(), ctrl);
    EXPECT_FALSE(ctrl->isWindowHide());
    ASSERT_NE(ctrl->subtitleWindow(), nullptr);
    EXPECT_TRUE(ctrl->subtitleWindow()->isVisible());
    EXPECT_TRUE(log.has("[mac-rtc][mac-websocket] 开启字幕成功"));
    EXPECT_TRUE(log.has("[mac-rtc] 底部工具栏 - 字幕状态变动")) << "the foot menu's button follows";

    switchReply(true, true);
    EXPECT_EQ(root()->subtitleCtrl(), ctrl) << "a second switch-on keeps the window";
    // Asks for off but reports failure, so the handler returns before it touches the status, the
    // toast or the window.
    switchReply(false, false);
    EXPECT_EQ(root()->subtitleCtrl(), ctrl) << "a failed reply changes nothing";
    EXPECT_TRUE(messages().empty());
  }

  struct Row {
    const char* proves;
    bool closeByInitial;
    const char* toast;
  };
  const Row rows[] = {
      {"switched off by the user", false, "您已关闭字幕"},
      {"switched off after the host withdrew the permission", true, "主持人已关闭字幕权限"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // In the first row this keeps the window made above; in the second it makes a new one, because
    // the first row ended switched off.
    switchReply(true, true);
    // Weak references let the test watch the controller and window without keeping them alive
    // itself.
    const std::weak_ptr<QvIMAISubtitleController> shown = root()->subtitleCtrl();
    ASSERT_FALSE(shown.expired());
    const std::weak_ptr<platform::ui::Window> window = shown.lock()->subtitleWindow();
    ASSERT_FALSE(window.expired());
    clear();
    // Set by hand here; in a meeting the notice of a withdrawn permission does it.
    root()->setCloseByInitial(row.closeByInitial);
    FlowLogSince offLog;
    switchReply(true, false);
    EXPECT_EQ(messages(), std::vector<std::string>{row.toast});
    EXPECT_EQ(root()->subtitleCtrl(), nullptr);
    // The controller was given to the manager when subtitles went on, so the manager must not hand
    // out a released one.
    EXPECT_EQ(subtitles().subtitleCtrl(), nullptr);
    EXPECT_TRUE(shown.expired()) << "the controller goes";
    const auto stillThere = window.lock();
    // The window may outlive its controller for a while; it passes as long as it is no longer
    // visible.
    EXPECT_TRUE(!stillThere || !stillThere->isVisible()) << "and its window with it";
    EXPECT_FALSE(subtitles().getSubtitleStatus());
    // Cleared by the reply, so the next switch-off falls back to the user's own toast.
    EXPECT_FALSE(root()->closeByInitial());
    EXPECT_TRUE(offLog.has("[mac-rtc][mac-websocket] 关闭字幕成功"));
  }
}

// Any change of the permission switches a non-host's running subtitles off. Whether it was granted
// or withdrawn only decides the toast, and that appears with the reply, not with the notice.
TEST_F(RootSubtitleReplyTest, AChangeOfTheAttendeePermissionSwitchesAnAttendeeOffButNeverTheHost) {
  struct Row {
    const char* proves;
    uint64_t role;
    bool subtitlesOn;
    bool switchStatus;
    bool switchedOff;
    const char* toast;  // of the switch-off reply that follows
  };
  const Row rows[] = {
      {"withdrawn: the attendee goes off, the host named", kWaitAttendee, true, false, true, "主持人已关闭字幕权限"},
      {"granted: the attendee goes off all the same", kWaitAttendee, true, true, true, "您已关闭字幕"},
      {"a co-host is no host", kWaitCoHost, true, false, true, "主持人已关闭字幕权限"},
      {"subtitles already off: nothing sent", kWaitAttendee, false, false, false, nullptr},
      {"the host keeps them when granting", kWaitHost, true, true, false, nullptr},
      {"and when withdrawing", kWaitHost, true, false, false, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.role);
    if (row.subtitlesOn) switchReply(true, true);
    // Begins with the opposite value, so the check after the push proves that the notice was
    // stored, in the host's rows as well.
    room()->setAttendeeSubtitlesStatus(!row.switchStatus);
    clear();
    push("NOTIFY_SWITCH_ATTENDEE_SUBTITLES", {{"result", true}, {"switchStatus", row.switchStatus}});
    EXPECT_EQ(room()->attendeeSubtitlesStatus(), row.switchStatus);
    // Exactly one request, and none for the host or when subtitles are already off.
    EXPECT_EQ(sent("SWITCH_SUBTITLES").size(), row.switchedOff ? 1u : 0u);
    if (row.switchedOff) EXPECT_EQ(sent("SWITCH_SUBTITLES")[0], (json{{"switchStatus", false}}));
    if (row.toast) {
      // The recorded link does not answer, so the test supplies the service's reply. The toast
      // then shows whether the withdrawal was remembered.
      switchReply(true, false);
      EXPECT_EQ(messages(), std::vector<std::string>{row.toast});
    }
    // Back to off for the next row.
    if (root()->subtitleCtrl()) switchReply(true, false);
    root()->setCloseByInitial(false);
  }
  // The stored permission is true and the failed notice carries false, so storing it regardless of
  // the result would show.
  room()->setAttendeeSubtitlesStatus(true);
  push("NOTIFY_SWITCH_ATTENDEE_SUBTITLES", {{"result", false}, {"switchStatus", false}});
  EXPECT_TRUE(room()->attendeeSubtitlesStatus()) << "an unsuccessful notice changes nothing";
}

TEST_F(RootSubtitleReplyTest, OnlyAMessageWithRecognisedTextReachesTheOpenWindow) {
  const json spoken{{"aid", "B1"}, {"trans_result", {{"original", "你好"}, {"type", "0"}}}};
  // Sent while subtitles are off: a message alone must not create the window's controller.
  subtitleMessage(spoken);
  EXPECT_EQ(root()->subtitleCtrl(), nullptr) << "no window before subtitles are on";

  switchReply(true, true);
  const auto ctrl = root()->subtitleCtrl();
  ASSERT_NE(ctrl, nullptr);
  // Three ways of lacking recognised text: an object without "original", a plain string in place
  // of the object, and no "trans_result" at all.
  subtitleMessage({{"aid", "B1"}, {"trans_result", {{"type", "1"}}}});
  subtitleMessage({{"aid", "B1"}, {"trans_result", "你好"}});
  subtitleMessage({{"aid", "B1"}});
  EXPECT_EQ(ctrl->modelWithAid("B1"), nullptr) << "without recognised text nothing reaches the window";

  // The same body that had no effect while subtitles were off now produces the speaker's row.
  subtitleMessage(spoken);
  const auto speaker = ctrl->modelWithAid("B1");
  ASSERT_NE(speaker, nullptr) << "the speaker's row";
  EXPECT_EQ(speaker->aid(), "B1");
}

// The speaker's row in the subtitle window takes a new name's letter at once.
TEST_F(RootSubtitleReplyTest, ARenameRedrawsTheSpeakersAvatarInTheSubtitleWindow) {
  QvMeetingManager::shared().userForId("B1")->setName("Bo");
  switchReply(true, true);
  const auto ctrl = root()->subtitleCtrl();
  ASSERT_NE(ctrl, nullptr);
  subtitleMessage({{"aid", "B1"}, {"trans_result", {{"original", "你好"}, {"type", "0"}}}});
  // B1 is the only speaker, so the row is number 0. The pointer is used again after the rename, so
  // the test expects this very cell to be redrawn.
  const auto* cell = dynamic_cast<QvIMAISubtitleTableCell*>(ctrl->cellForRow(0));
  ASSERT_NE(cell, nullptr);
  ASSERT_NE(cell->logoView(), nullptr);
  EXPECT_EQ(cell->logoView()->logoString().toStdString(), "Bo");

  push("NOTIFY_CHANGE_NAME", {{"accountId", "B1"}, {"modifierId", "B1"}, {"newName", "Kai"}, {"name", "Bo"}});
  EXPECT_EQ(QvMeetingManager::shared().userForId("B1")->name(), "Kai");
  // Taken from the user model and not written out, so the test does not fix how a letter is
  // derived from "Kai".
  const std::string letter = QvMeetingManager::shared().userForId("B1")->avatarLetter();
  // If the new letter equalled the old text, the last check would pass even for an avatar that was
  // never redrawn.
  ASSERT_NE(letter, "Bo");
  EXPECT_EQ(cell->logoView()->logoString().toStdString(), letter);
}

// The settings menu's entries depend on the role: a role change closes it.
TEST_F(RootSubtitleReplyTest, ARoleChangeOfTheLocalUserClosesAnOpenSettingsMenu) {
  struct Row {
    const char* proves;
    uint64_t before;
    uint64_t after;
  };
  const Row rows[] = {
      {"becoming host", kWaitAttendee, QvMUserModel::kRoleHost},
      {"losing the host role", QvMUserModel::kRoleHost, kWaitAttendee},
  };
  // Belongs to the window's content view, which deletes it as its parent.
  auto* anchor = new QWidget(content());
  anchor->setGeometry(400, 300, 40, 40);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Set directly and before the menu is built, so that the pushed command is the role change
    // that happens while the menu is open.
    me()->setRole(row.before);
    root()->showSubtitleConfigView(anchor, false);
    idle();
    // Closing may delete the menu, and a QPointer then turns null where a plain pointer would
    // dangle.
    QPointer<QvIMPopMenuView> menu = root()->subtitleMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(menu->isVisible());
    // The target must be the local account "ME", as the test is about a change of the user's own
    // role.
    push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "ME"}, {"targetRole", row.after}});
    EXPECT_TRUE(!menu || !menu->isVisible()) << "a menu built for the old role stays open";
    // Keeps a menu left over from a failed row out of the next one.
    if (menu) menu->hide();
    idle();
  }
}

}  // namespace
}  // namespace root_subtitle_commands_test
