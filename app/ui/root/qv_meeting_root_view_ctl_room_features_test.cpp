// The room-feature commands as the meeting service pushes them into a meeting
// window: chat messages, the chat range, focus video, the screen watermark,
// whiteboard, cloud recording and call invitations. The local user is "ME";
// the others in the RTC room are "BOB" and "CAROL".

#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/core/flow_log_test_support.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/ui/chat/qvim_chat_view_controller.h"
#include "app/ui/chat/qvim_right_chat_model.h"
#include "app/ui/dialogs/qvim_water_mark_info_alert.h"
#include "app/ui/window_chrome/qvim_foot_menu.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"
#include "platform/ui/split_view_controller.h"

#include <chrono>

namespace root_room_features_test {
namespace {

using root_socket_test::RecordingRoot;
using root_socket_test::RootSocketTest;

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FlowLogSince;
using testsupport::occurrences;

// The chat page keeps what it is handed and still writes its own line.
class RecordingChat final : public QvIMChatViewController {
 public:
  // The base call runs before the push, so by the time a message appears here the real page has
  // already handled it and written its line. Rows that count messages empty this list first.
  std::vector<std::shared_ptr<QvIMRightChatModel>> handed;
  // Counts notifications only. The override below does not call the base class, so the real page's
  // own reaction to a new range does not run in these tests.
  int rangeChanges = 0;
  void addNewMessageWithChatModel(const std::shared_ptr<QvIMRightChatModel>& model) override {
    QvIMChatViewController::addNewMessageWithChatModel(model);
    handed.push_back(model);
  }
  void chatRangeDidChage() override { ++rangeChanges; }
};

// Swaps the real chat page for the recording one through the panel's factory method; the rest of
// the panel stays the production class.
class RecordingChatPanel final : public QvIMRightCommunityViewController {
 public:
  static std::shared_ptr<RecordingChatPanel> make() {
    return std::shared_ptr<RecordingChatPanel>(new RecordingChatPanel);
  }
  // Made together with the panel and not on demand, so a test can read the recorder even before
  // the panel has asked for its page.
  std::shared_ptr<RecordingChat> chat = std::make_shared<RecordingChat>();

 protected:
  // Hands out the one existing recorder, so the page the panel talks to and the page the test
  // reads are the same object.
  std::shared_ptr<QvIMChatViewController> makeChatCtrl() override { return chat; }
};

class RoomRoot final : public RecordingRoot {
 public:
  // Null until attendeeListVc() has run once. The fixture's chat() dereferences it without a
  // check, so the panel has to exist before a test looks at the chat.
  std::shared_ptr<RecordingChatPanel> panel;
  // Builds the panel on the first call and returns the same one afterwards. The delegate comes
  // from shared_from_this(), so the root must already be owned by a shared_ptr when this is
  // called, which rules out calling it from a constructor.
  std::shared_ptr<QvIMRightCommunityViewController> attendeeListVc() override {
    if (!panel) {
      panel = RecordingChatPanel::make();
      panel->setCommunityDelegate(std::static_pointer_cast<QvMeetingRootViewCtl>(shared_from_this()));
    }
    return panel;
  }
  // The three overrides from here on replace the real refresh with a text entry in the call list,
  // so a test can check both which refreshes a notice causes and their order. A mark on Bob, for
  // example, is recorded as "mark:BOB".
  void reloadFocusStatu(const std::shared_ptr<QvMUserModel>& user) override { note("mark:" + user->userId()); }
  void attendeeCountChangeAction() override { note("attendeeCount"); }
  void reloadFocusView(const std::string& reason) override { note("reloadFocusView:" + reason); }
};

class RoomWindowCtl final : public QvMeetingWindowCtl {
 protected:
  // The static_cast in the fixture's room() relies on this being the root the window gets.
  std::shared_ptr<QvMeetingRootViewCtl> makeRootViewCtl() override { return std::make_shared<RoomRoot>(); }
};

constexpr uint64_t kHost = QvMUserModel::kRoleHost;
constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;

// A plain value for comparing what is on screen. The defaulted equality covers text and look, so a
// right text shown with the wrong look still fails.
struct Toast {
  std::string text;
  bool success;
  bool operator==(const Toast&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// Toast. A failed comparison then prints, for example, "failure:" followed by the text in place of
// raw bytes.
void PrintTo(const Toast& toast, std::ostream* out) {
  *out << (toast.success ? "success:" : "failure:") << toast.text;
}

class RootRoomFeaturesTest : public RootSocketTest {
 protected:
  std::shared_ptr<QvMeetingWindowCtl> makeWindowCtl() override { return std::make_shared<RoomWindowCtl>(); }

  // Starts from an attendee called "ME" with two others in the room. The participants live in
  // shared managers, so whatever a test may have changed there has to be put back here or in
  // TearDown().
  void SetUp() override {
    RootSocketTest::SetUp();
    QvMeetingSdkConfig::shared().setAccountId("ME");
    me()->setUserId("ME");
    me()->setAccountId("ME");
    me()->setName("Me");
    me()->setRole(kAttendee);
    // An empty meeting info is enough to make info() non-null. The tests dereference info()
    // without checking it, so this push and the assertion after it are their precondition.
    push("NOTIFY_MEETING_INFO", json::object());
    ASSERT_NE(info(), nullptr);
    // An ASSERT inside join() leaves only join(), not SetUp(). If a participant is missing, the
    // failure is reported but set-up still goes on.
    join("BOB", "Bob");
    join("CAROL", "Carol");
    // The participants outlive a test in one process: no focus left from the last one.
    for (const char* id : {"ME", "BOB", "CAROL"}) user(id)->setFocusVideoStatus(false);
    // Runs last, so the calls, commands and toasts that the set-up itself caused do not count in
    // the test.
    clear();
  }
  void TearDown() override {
    // Several tests make the local user host, and that user object belongs to a shared manager.
    // Without this the role would leak into whatever runs next in the process.
    me()->setRole(kAttendee);
    RootSocketTest::TearDown();
  }

  RoomRoot* room() const { return static_cast<RoomRoot*>(root()); }
  static std::shared_ptr<QvMUserModel> me() { return QvMeetingManager::shared().myself(); }
  static std::shared_ptr<QvMUserModel> user(const std::string& id) { return QvMeetingManager::shared().userForId(id); }
  static std::shared_ptr<QvMeetingSocketModel_MeetingInfo> info() {
    return QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel();
  }
  // Valid only once the panel has been created; see the panel field of RoomRoot.
  RecordingChat& chat() { return *room()->panel->chat; }

  // Adds a participant the way the RTC side does, as an id with a JSON description. The queue is
  // run before the lookup, and the account id is then set equal to the user id, so one name such
  // as "BOB" serves in both kinds of message field.
  void join(const std::string& id, const std::string& name) {
    QvMeetingManager::shared().addUser(id, json{{"userName", name}, {"clientType", "11"}}.dump());
    idle();
    ASSERT_NE(user(id), nullptr);
    user(id)->setAccountId(id);
  }
  // Toasts count down a second at a time: all of them are gone after this.
  void clear() {
    // Time is moved first and the lists are emptied afterwards, so entries recorded while the
    // timers run out are wiped as well.
    for (int i = 0; i < 8; ++i) advance(1s);
    root()->calls.clear();
    root()->link->sent.clear();
  }
  // Reads the toasts from the live widget tree of the meeting window, so it reports what is there
  // now and not what was shown earlier. A toast that has run out no longer counts, which is why
  // tests call clear() before the push they examine.
  std::vector<Toast> toasts() const {
    std::vector<Toast> found;
    for (QWidget* view : window()->findChildren<QWidget*>())
      if (auto* toast = dynamic_cast<QvIMMeetingExtendToast*>(view))
        found.push_back({toast->detailString().toStdString(), toast->isSuccess()});
    return found;
  }
  // Closing takes two steps because the chat can be in a window of its own or in the split view.
  // The final assertion makes sure that a row really starts in the state it claims, though it ends
  // only this helper and not the test.
  void openChat(bool open) {
    if (open) {
      root()->showChatInWindow();
    } else {
      root()->closeCommunityWindows();
      if (root()->attendeeVcItem()) root()->attendeeVcItem()->setCollapsed(true);
    }
    idle();
    ASSERT_EQ(root()->checkChatIsOpen(), open);
  }
  // The sender name in the payload differs on purpose from the name in the room:
  // "name-sent-by-BOB" against "Bob". The record therefore shows which of the two was used.
  void message(const std::string& msg, const std::string& from, const std::string& target) {
    push("NOTIFY_BROADCAST_MESSAGE_ZD", {{"msgStatus", 1},
                                         {"msg", msg},
                                         {"fromAccountId", from},
                                         {"targetAccountId", target},
                                         {"fromAccountName", "name-sent-by-" + from},
                                         {"timeStamp", 1700000000123}});
  }
  // Lists the marks in the fixed order ME, BOB, CAROL, whatever order they were set in, so
  // expected values must be written in that order.
  std::vector<std::string> focusMarks() const {
    std::vector<std::string> marks;
    for (const std::string& id : {"ME", "BOB", "CAROL"})
      if (user(id)->focusVideoStatus()) marks.push_back(id);
    return marks;
  }
  // The calls a focus notice makes, in order, without the others.
  std::vector<std::string> focusCalls() const {
    // A match at position 0 is a prefix test. Other entries, such as "reloadFocusView:", are left
    // out, so a test of the focus order does not break when unrelated refreshes are added.
    std::vector<std::string> found;
    for (const auto& call : root()->calls)
      if (call.rfind("mark:", 0) == 0 || call.rfind("bigView:", 0) == 0 || call == "attendeeCount")
        found.push_back(call);
    return found;
  }
};

// --- Chat ---

TEST_F(RootRoomFeaturesTest, AChatMessageBecomesARecordForTheChatPageAndRaisesTheBadgeOnlyForOthersWhileHidden) {
  struct Row {
    const char* proves;
    const char* from;
    const char* target;
    bool chatOpen;
    uint64_t type;
    // For a message from another participant this is the name the room knows; for one's own
    // message it is the name carried in the payload.
    const char* fromName;
    const char* targetName;
    const char* letterOf;  // whose avatar the record carries; "" none
    // The count expected after one message, starting from 0: 1 when it comes from somebody else
    // while the chat is hidden, otherwise 0.
    int64_t badge;
  };
  const Row rows[] = {
      {"another's public message while hidden: the room's name for the sender, one unread", "BOB", "", false,
       QvIMRightChatModel::kTypeReceived, "Bob", "", "BOB", 1},
      {"another's private message to me while hidden: one unread, no name for myself as target", "BOB", "ME", false,
       QvIMRightChatModel::kTypeReceived, "Bob", "", "BOB", 1},
      {"the same private message while the chat shows: no unread", "BOB", "ME", true,
       QvIMRightChatModel::kTypeReceived, "Bob", "", "BOB", 0},
      {"another's private message to a third: the target's name", "BOB", "CAROL", false,
       QvIMRightChatModel::kTypeReceived, "Bob", "Carol", "BOB", 1},
      {"my own private message while hidden: never unread, the name as sent", "ME", "CAROL", false,
       QvIMRightChatModel::kTypeOwn, "name-sent-by-ME", "Carol", "", 0},
      {"a target the room does not know: no name", "BOB", "GONE", false, QvIMRightChatModel::kTypeReceived, "Bob",
       "", "BOB", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    openChat(row.chatOpen);
    QvIMFootMenu* menu = root()->qvimFootMenu();
    ASSERT_NE(menu, nullptr);
    // The badge adds up over messages, so it goes back to 0 before each row; the expected 1 then
    // means exactly one increment.
    menu->setNoReadNum(0);
    chat().handed.clear();
    clear();
    FlowLogSince log;
    message("hello there", row.from, row.target);

    // Has to be an ASSERT: front() on an empty list is undefined, so the row must stop here when
    // nothing was handed over.
    ASSERT_EQ(chat().handed.size(), 1u);
    const auto& record = *chat().handed.front();
    EXPECT_EQ(record.msg(), "hello there");
    EXPECT_EQ(record.fromAccountId(), row.from);
    EXPECT_EQ(record.targetAccountId(), row.target);
    EXPECT_EQ(record.fromAccountName(), row.fromName);
    EXPECT_EQ(record.targetAccountName(), row.targetName);
    EXPECT_EQ(record.type(), row.type);
    EXPECT_EQ(record.isOpen(), row.chatOpen);
    // Holds for the rows with the chat open too: visibility is kept in isOpen() and does not mark
    // the record as read.
    EXPECT_FALSE(record.isRead());
    // The value does not fit in 32 bits but is far below 2 to the power of 53, so a double holds
    // it exactly and the milliseconds survive.
    EXPECT_DOUBLE_EQ(record.ts(), 1700000000123.0);
    // An empty letterOf begins with the terminating zero, so the test is false and an empty letter
    // and colour are expected. That is the case for one's own message.
    const std::string letter = *row.letterOf ? user(row.letterOf)->avatarLetter() : std::string();
    const std::string colour = *row.letterOf ? user(row.letterOf)->avatarColorStr() : std::string();
    EXPECT_EQ(record.avatarLetter(), letter);
    EXPECT_EQ(record.avatarColorStr(), colour);
    EXPECT_EQ(menu->noReadNum(), row.badge);
    EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-websocket] onChatMessage 处理开始 >>>",
                             "[mac-rtc][mac-websocket] onChatMessage 处理完成 <<<"}));
    openChat(false);
  }
}

// "STRANGER" was never added to the room. The handler stops at the sender lookup, so the page gets
// nothing, the badge stays at 0, and the closing line of a fully handled message is absent.
TEST_F(RootRoomFeaturesTest, AMessageFromSomebodyOutsideTheRtcRoomIsDroppedWithItsLineOnly) {
  openChat(false);
  root()->qvimFootMenu()->setNoReadNum(0);
  FlowLogSince log;
  message("anyone?", "STRANGER", "");
  EXPECT_TRUE(chat().handed.empty());
  EXPECT_EQ(root()->qvimFootMenu()->noReadNum(), 0);
  EXPECT_EQ(occurrences(log.text(), QvMeetingRootViewCtl::kLogChatSenderAbsent), 1);
  EXPECT_EQ(occurrences(log.text(), "onChatMessage 处理完成 <<<"), 0);
}

TEST_F(RootRoomFeaturesTest, TheFlowLogNamesWhoWroteToWhomAndHowLongNeverTheText) {
  const struct {
    const char* proves;
    const char* text;
    const char* target;
    // The length counts UTF-16 units. "meet me at the gate" has 19. The second text has 7: two for
    // the Chinese characters, one for the space, two for the thumb and two for its skin tone.
    // Counting bytes or visible characters would give another number.
    const char* line;
  } rows[] = {
      {"a public message", "meet me at the gate", "", "[mac-rtc] chat - 新增消息 (BOB)->() 长度:19"},
      {"a private one, counted in UTF-16 units", "秘密 👍🏽", "ME", "[mac-rtc] chat - 新增消息 (BOB)->(ME) 长度:7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.proves);
    FlowLogSince log;
    message(row.text, "BOB", row.target);
    EXPECT_EQ(occurrences(log.text(), row.line), 1) << log.text();
    // The privacy rule itself: the message text must not appear in the log, whether the message is
    // public or private.
    EXPECT_EQ(occurrences(log.text(), row.text), 0);
  }
}

TEST_F(RootRoomFeaturesTest, ANewChatRangeIsStoredAndReachesTheChatPageAndTheFocusView) {
  // The panel tells only a page it has made.
  root()->attendeeListVc()->chatCtrl();
  FlowLogSince log;
  push("NOTIFY_SET_CHAT_RANGE", {{"chatRange", 3}});
  EXPECT_EQ(info()->chatRange(), 3u);
  EXPECT_EQ(chat().rangeChanges, 1);
  // The reason text is part of the recorded call, so this proves the refresh came from the range
  // change and ran once.
  EXPECT_EQ(root()->count("reloadFocusView:聊天权限变更"), 1);
  EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-websocket] onNotifySetChatRange 处理开始 >>>",
                           "[mac-rtc][mac-websocket] onNotifySetChatRange 处理完成 <<<"}));
  // The answer carries a different range, 4, together with success. If it were applied, the stored
  // 3 would change.
  push("RESPONSE_SET_CHAT_RANGE", {{"chatRange", 4}, {"result", true}});
  EXPECT_EQ(info()->chatRange(), 3u) << "the answer changes nothing; the notice does";
}

// --- Focus video ---

TEST_F(RootRoomFeaturesTest, FocusNoticesMarkTheParticipantAndMoveTheBigViewOnlyWhileNobodyShares) {
  struct Row {
    const char* proves;
    uint64_t myRole;
    bool sharing;
    // The refreshes in the order they must happen: the attendee list, then the mark, then the big
    // view. While somebody shares, the last one is missing.
    std::vector<std::string> calls;
    std::vector<Toast> toasts;
  };
  const Row rows[] = {
      {"an attendee sees Bob in the big view and is told", kAttendee, false,
       {"attendeeCount", "mark:BOB", "bigView:BOB:1"}, {{"\"Bob\"已被设为全员焦点视频", true}}},
      {"while somebody shares: marks and the list, not the big view", kAttendee, true, {"attendeeCount", "mark:BOB"},
       {{"\"Bob\"已被设为全员焦点视频", true}}},
      {"the host is not told", kHost, false, {"attendeeCount", "mark:BOB", "bigView:BOB:1"}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.myRole);
    root()->sharing = row.sharing;
    // Mark and record are both taken back before the row, since the previous row left Bob as focus
    // and the checks below would otherwise pass without the push having done anything.
    user("BOB")->setFocusVideoStatus(false);
    info()->setFocusUserId("");
    clear();
    push("NOTIFY_ESTABLISH_FOCUS_VIDEO", {{"focusUserId", "BOB"}, {"operatorId", "HOST"}});
    // Expected in the sharing row as well: sharing holds back the big view only, not the record or
    // the mark.
    EXPECT_EQ(info()->focusUserId(), "BOB");
    EXPECT_EQ(focusMarks(), std::vector<std::string>{"BOB"});
    EXPECT_EQ(focusCalls(), row.calls);
    EXPECT_EQ(toasts(), row.toasts);
  }
  me()->setRole(kAttendee);
  root()->sharing = false;
  user("BOB")->setFocusVideoStatus(false);
  clear();
  // When the notice names the local user, the toast addresses them directly and does not quote a
  // name. Only the toast is checked in this last step.
  push("NOTIFY_ESTABLISH_FOCUS_VIDEO", {{"focusUserId", "ME"}});
  EXPECT_EQ(toasts(), (std::vector<Toast>{{"您已被设为全员焦点视频", true}}));
}

TEST_F(RootRoomFeaturesTest, UndoActsOnlyOnTheRecordedFocus) {
  struct Row {
    const char* proves;
    const char* recorded;
    const char* undone;
    bool sharing;
    std::vector<std::string> calls;
    const char* focusAfter;
    std::vector<std::string> marksAfter;
    std::vector<Toast> toasts;
    // Last in the struct and with a default, so that rows about an attendee can leave it out.
    bool host = false;  // the local user
  };
  const Row rows[] = {
      {"the focus undone: mark off, my own tile back in the big view", "BOB", "BOB", false,
       {"attendeeCount", "mark:BOB", "bigView:ME:0"}, "", {}, {{"主持人已取消全员焦点视频", true}}},
      {"undone while somebody shares: the big view stays", "BOB", "BOB", true, {"attendeeCount", "mark:BOB"}, "", {},
       {{"主持人已取消全员焦点视频", true}}},
      {"not the focus: nothing changes, no toast", "BOB", "CAROL", false, {}, "BOB", {"BOB"}, {}},
      {"no focus recorded and an empty id: nothing", "", "", false, {}, "", {"BOB"}, {}},
      {"the host is not told", "BOB", "BOB", false, {"attendeeCount", "mark:BOB", "bigView:ME:0"}, "", {}, {}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    me()->setRole(row.host ? kHost : kAttendee);
    root()->sharing = row.sharing;
    info()->setFocusUserId(row.recorded);
    // Bob carries the mark in each row, even where no focus is recorded. A row in which undo must
    // do nothing can thus show that the mark was left alone.
    user("BOB")->setFocusVideoStatus(true);
    clear();
    FlowLogSince log;
    // Acts only if the id equals the recorded focus and is not empty. "CAROL" against a recorded
    // "BOB" is ignored, and so is an empty id against an empty record, although those two are
    // equal.
    push("NOTIFY_UNDO_FOCUS_VIDEO", {{"focusUserId", row.undone}});
    EXPECT_EQ(info()->focusUserId(), row.focusAfter);
    EXPECT_EQ(focusMarks(), row.marksAfter);
    EXPECT_EQ(focusCalls(), row.calls);
    EXPECT_EQ(toasts(), row.toasts);
    // The log line is tied to the effect: one when refreshes are expected, none when the undo is
    // ignored.
    EXPECT_EQ(occurrences(log.text(), QvMeetingRootViewCtl::kLogFocusUndone), row.calls.empty() ? 0 : 1);
  }
}

TEST_F(RootRoomFeaturesTest, ReplaceMovesTheMarkAndRecordsTheNewFocusOnlyWhenAnOldOneWasRecorded) {
  // Bob is the recorded focus; Carol replaces him.
  info()->setFocusUserId("BOB");
  // Record and mark are set separately because the model keeps them apart; the second half of this
  // test depends on exactly that difference.
  user("BOB")->setFocusVideoStatus(true);
  FlowLogSince log;
  push("NOTIFY_REPLACE_FOCUS_VIDEO", {{"focusUserId", "CAROL"}});
  EXPECT_EQ(info()->focusUserId(), "CAROL");
  EXPECT_EQ(focusMarks(), std::vector<std::string>{"CAROL"});
  // The old mark must go before the new one is set, so that two participants are not shown as
  // focus at once. Only the new focus gets a toast.
  EXPECT_EQ(focusCalls(), (std::vector<std::string>{"mark:BOB", "attendeeCount", "mark:CAROL", "bigView:CAROL:0"}));
  EXPECT_EQ(toasts(), (std::vector<Toast>{{"\"Carol\"已被设为全员焦点视频", true}}));
  EXPECT_TRUE(log.inOrder({"[mac-rtc][mac-focus] 替换焦点逻辑", "[mac-rtc][mac-focus] 替换焦点逻辑-更新旧焦点:BOB",
                           "[mac-rtc][mac-focus] 替换焦点逻辑 - 刷新新焦点"}));

  // Nothing recorded: Bob is marked, the room keeps no focus, so undoing him does nothing.
  user("CAROL")->setFocusVideoStatus(false);
  info()->setFocusUserId("");
  clear();
  push("NOTIFY_REPLACE_FOCUS_VIDEO", {{"focusUserId", "BOB"}});
  // Replace writes the record only over an existing one, so it stays empty here while Bob still
  // gets his mark and the big view.
  EXPECT_EQ(info()->focusUserId(), "");
  EXPECT_EQ(focusMarks(), std::vector<std::string>{"BOB"});
  EXPECT_EQ(focusCalls(), (std::vector<std::string>{"attendeeCount", "mark:BOB", "bigView:BOB:0"}));
  clear();
  // The undo compares "BOB" with the empty record and finds no match, so the mark stays and
  // neither a refresh nor a toast follows.
  push("NOTIFY_UNDO_FOCUS_VIDEO", {{"focusUserId", "BOB"}});
  EXPECT_EQ(focusMarks(), std::vector<std::string>{"BOB"});
  EXPECT_TRUE(focusCalls().empty());
  EXPECT_TRUE(toasts().empty());
}

TEST_F(RootRoomFeaturesTest, FocusAndOtherAnswersToastTheirOwnTexts) {
  struct Row {
    const char* command;
    json data;
    std::vector<Toast> toasts;
  };
  const Row rows[] = {
      {"RESPONSE_ESTABLISH_FOCUS_VIDEO", {{"result", true}}, {{"设置视频焦点成功", true}}},
      {"RESPONSE_ESTABLISH_FOCUS_VIDEO", {{"result", false}}, {{"设置失败，请稍后重试", false}}},
      {"RESPONSE_UNDO_FOCUS_VIDEO", {{"result", true}}, {{"取消视频焦点成功", true}}},
      {"RESPONSE_UNDO_FOCUS_VIDEO", {{"result", false}}, {{"取消失败，请稍后重试", false}}},
      {"RESPONSE_REPLACE_FOCUS_VIDEO", {{"result", true}}, {{"替换视频焦点成功", true}}},
      {"RESPONSE_REPLACE_FOCUS_VIDEO", {{"result", false}}, {{"替换失败，请稍后重试", false}}},
      {"RESPONSE_SWITCH_WHITEBOARD_SHARING", {{"result", false}}, {{"操作白板共享失败，请稍后重试", false}}},
      {"RESPONSE_SWITCH_WHITEBOARD_SHARING", {{"result", true}}, {}},
      {"RESPONSE_SWITCH_WHITEBOARD_COLLABORATION", {{"result", false}}, {{"操作白板协作失败，请稍后重试", false}}},
      {"RESPONSE_SWITCH_WHITEBOARD_COLLABORATION", {{"result", true}}, {}},
      {"RESPONSE_START_CLOUD_RECORD", {{"result", false}, {"msg", "录制空间不足"}}, {{"录制空间不足", false}}},
      {"RESPONSE_START_CLOUD_RECORD", {{"result", true}, {"msg", "ok"}}, {}},
      {"RESPONSE_END_CLOUD_RECORD", {{"result", false}, {"msg", "录制已结束"}}, {{"录制已结束", true}}},
      {"RESPONSE_END_CLOUD_RECORD", {{"result", true}, {"msg", "ok"}}, {}},
      // This edition offers no call invitations: the removal answer shows nothing.
      {"RESPONSE_REMOVE_INVITED_ATTENDEE", {{"result", false}, {"type", true}}, {}},
  };
  me()->setRole(kHost);
  for (const Row& row : rows) {
    // Most commands appear twice with different results, so the trace includes the payload to tell
    // the rows apart.
    SCOPED_TRACE(std::string(row.command) + " " + row.data.dump());
    // Toasts of the previous row would still be in the window and be counted for this one.
    clear();
    push(row.command, row.data);
    EXPECT_EQ(toasts(), row.toasts);
  }
}

// The first argument chooses between success and failure, the second adds the word for "all". The
// text is checked directly because the removal answer raises no toast.
TEST_F(RootRoomFeaturesTest, TheRemovalAnswerIsFilledWithAllAndItsResult) {
  EXPECT_EQ(QvMeetingRootViewCtl::removeAbsentAttendeesTip(false, true), "移除全部未入会人员失败，请重试");
  EXPECT_EQ(QvMeetingRootViewCtl::removeAbsentAttendeesTip(true, true), "移除全部未入会人员成功");
  EXPECT_EQ(QvMeetingRootViewCtl::removeAbsentAttendeesTip(true, false), "移除未入会人员成功");
}

// --- Screen watermark ---

TEST_F(RootRoomFeaturesTest, TheWatermarkCheckSwitchesOnAtOnceOrAsksAboutTheOldClients) {
  me()->setRole(kHost);
  // The check setting arrives as text. "0" leads straight to the switch command, while "1" first
  // asks which attendees would not see the watermark.
  push("RSP_SCREEN_WATERMARK_SWITCH", {{"screenWatermarkSwitch", "0"}});
  EXPECT_EQ(sentCommands(), std::vector<std::string>{"SWITCH_SCREEN_WATERMARK_STATUS"}) << "no check asked for";
  clear();
  push("RSP_SCREEN_WATERMARK_SWITCH", {{"screenWatermarkSwitch", "1"}});
  EXPECT_EQ(sentCommands(), std::vector<std::string>{"QUERY_SCREEN_WATERMARK_EFFECTIVE_USER"});

  clear();
  FlowLogSince log;
  // An empty list means there is nobody to warn about, so the switch is sent without an alert.
  push("RSP_SCREEN_WATERMARK_EFFECTIVE_USER", {{"oldVersionAttendees", json::array()}});
  EXPECT_EQ(sentCommands(), std::vector<std::string>{"SWITCH_SCREEN_WATERMARK_STATUS"});
  EXPECT_EQ(root()->waterMarkAlert(), nullptr);
  EXPECT_EQ(occurrences(log.text(), QvMeetingRootViewCtl::kLogWatermarkNoOldClients), 1);

  struct Row {
    const char* proves;
    bool confirm;
    std::vector<std::string> sent;
  };
  const Row rows[] = {
      {"confirmed: switched on", true, {"SWITCH_SCREEN_WATERMARK_STATUS"}},
      {"cancelled: nothing sent", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    clear();
    // The null between the two entries must be skipped: the alert gets exactly BOB and CAROL, in
    // the order sent.
    push("RSP_SCREEN_WATERMARK_EFFECTIVE_USER",
         {{"oldVersionAttendees", json::array({{{"aid", "BOB"}}, nullptr, {{"aid", "CAROL"}}})}});
    const auto alert = root()->waterMarkAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->idArray(), (QStringList{"BOB", "CAROL"}));
    EXPECT_EQ(alert->cancelStr(), "取消");
    EXPECT_EQ(alert->confirmStr(), "确定开启");
    EXPECT_TRUE(sentCommands().empty()) << "nothing before the answer";
    if (row.confirm) {
      // Calls the alert's handlers directly instead of clicking its buttons. Work they put on the
      // queue runs in idle() before the commands are checked.
      alert->onActConfirm();
    } else {
      alert->onActCancel();
    }
    idle();
    EXPECT_EQ(sentCommands(), row.sent);
  }
}

TEST_F(RootRoomFeaturesTest, WatermarkNoticesAndAnswersShowOrHideTheWatermark) {
  struct Row {
    const char* proves;
    const char* command;
    json data;
    bool before;
    bool after;
    // Compared with the complete call list of the root, so a row also fails if the command causes
    // some other recorded refresh.
    const char* display;  // the watermark view's call; "" none
    std::vector<Toast> toasts;
  };
  const Row rows[] = {
      {"the host switched it on", "NTY_SWITCH_SCREEN_WATERMARK_STATUS", {{"switchStatus", "start"}}, false, true,
       "watermark:1", {{"主持人已开启屏幕水印", true}}},
      {"the host switched it off", "NTY_SWITCH_SCREEN_WATERMARK_STATUS", {{"switchStatus", "stop"}}, true, false,
       "watermark:0", {{"主持人已关闭屏幕水印", true}}},
      {"my switch on succeeded", "RSP_SWITCH_SCREEN_WATERMARK_STATUS",
       {{"switchStatus", "start"}, {"switchResult", "success"}}, false, true, "watermark:1", {}},
      {"my switch failed: the watermark stays", "RSP_SWITCH_SCREEN_WATERMARK_STATUS",
       {{"switchStatus", "start"}, {"switchResult", "fail"}}, false, false, "", {{"操作失败，请稍后再试", false}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    // Seeds the state the row starts from. In the failure row it is already off, and neither the
    // flag nor the view may be touched.
    info()->setWaterMark(row.before);
    info()->setWaterMarkType(0);
    clear();
    push(row.command, row.data);
    EXPECT_EQ(info()->waterMark(), row.after);
    EXPECT_EQ(root()->calls, *row.display ? std::vector<std::string>{row.display} : std::vector<std::string>{});
    EXPECT_EQ(toasts(), row.toasts);
  }
  // The type goes back to 0 before each row, so this reads what the last row, a failed answer,
  // left behind. The notice that follows moves it to 2.
  EXPECT_EQ(info()->waterMarkType(), 0u) << "only the notice sets the type";
  push("NTY_SWITCH_SCREEN_WATERMARK_STATUS", {{"switchStatus", "start"}});
  EXPECT_EQ(info()->waterMarkType(), 2u);
}

// --- Whiteboard and call invitations ---

TEST_F(RootRoomFeaturesTest, WhiteboardAndAbsentAttendeeNoticesUpdateTheRoom) {
  push("NOTIFY_SWITCH_WHITEBOARD_SHARING", {{"whiteBoardShareStatus", true}, {"operatorAid", "BOB"}});
  EXPECT_TRUE(info()->whiteboardSharing());
  EXPECT_EQ(info()->whiteboardSharingAid(), "BOB");
  // The stop notice still names BOB, yet the stored id must become empty: the status decides, not
  // the id in the payload.
  push("NOTIFY_SWITCH_WHITEBOARD_SHARING", {{"whiteBoardShareStatus", false}, {"operatorAid", "BOB"}});
  EXPECT_FALSE(info()->whiteboardSharing());
  EXPECT_EQ(info()->whiteboardSharingAid(), "");
  push("NOTIFY_SWITCH_WHITEBOARD_COLLABORATION", {{"whiteboardCollaborationStatus", true}});
  EXPECT_TRUE(info()->whiteboardCollaboration());

  // The payload is an array at the top level, not an object with a list inside.
  push("RESPONSE_MEETING_ATTENDEE_LIST_UNJOIN",
       json::array({{{"userId", "u-dan"}, {"aid", "DAN"}, {"name", "Dan"}, {"callStatus", 0}}}));
  ASSERT_EQ(info()->absentAttendeeList().size(), 1u);
  // The change finds its entry by userId alone, since no account id is sent, and moves the status
  // of the existing entry from 0 to 5.
  push("CALLSTATUS_CHANGE", {{"userId", "u-dan"}, {"callStatus", 5}});
  EXPECT_EQ(info()->absentAttendeeList().front()->socketModel()->callStatus(), 5u);
}

}  // namespace
}  // namespace root_room_features_test
