// What the root controller hands the transcript page: every transcription
// message (as well as to the live subtitle window), renames, role changes and
// the room's transcription switch. The local user is "ME", the speaker "B1".

#include "app/ui/root/qv_meeting_root_view_ctl_socket_test_fixture.h"

#include "app/ui/subtitles/qvim_ai_subtitle_controller.h"
#include "app/ui/subtitles/qvim_ai_subtitle_model.h"
#include "app/ui/subtitles/qvim_subtitle_view_controller.h"
#include "app/ui/window_chrome/qvim_right_community_view_controller.h"

namespace root_transcript_test {
namespace {

using nlohmann::json;
using root_socket_test::RootSocketTest;

// The fixture sets up a meeting with the local user and one speaker, feeds it signalling messages
// and then reads what the root controller's transcript page and live subtitle window hold. Room
// state, renames and role changes go in through push, while speech goes in through transcription,
// which posts a whole command to the socket command manager. The tests then check the stored
// segments, the speaker entries and which of the page's two views is showing.
class RootTranscriptTest : public RootSocketTest {
 protected:
  void SetUp() override {
    RootSocketTest::SetUp();
    QvMeetingSdkConfig::shared().setAccountId("ME");
    me()->setUserId("ME");
    me()->setAccountId("ME");
    QvMeetingManager::shared().addUser("B1", R"({"userData":{"clientType":"11"}})");
    // Comes before the lookup below, whose result is dereferenced at once, so B1 has to be
    // registered by then.
    idle();
    QvMeetingManager::shared().userForId("B1")->setName("Bob");
    push("NOTIFY_MEETING_INFO", {{"allowTranscribe", true}});
    // A fatal failure in SetUp keeps the test body from running, so no test starts without the
    // room's info model.
    ASSERT_NE(QvMeetingCrtRoomInfoMgr::shared().meetingInfoModel(), nullptr);
  }

  static std::shared_ptr<QvMUserModel> me() { return QvMeetingManager::shared().myself(); }
  std::shared_ptr<QvIMSubtitleViewController> page() const { return root()->attendeeListVc()->subtitleCtrl(); }
  // A MESSAGE command is handed on whole, not through its "data".
  void transcription(const std::string& aid, const std::string& text, int nextSegment = 1) {
    // A nextSegment of 1 opens a new entry on the page, and 0 continues the speaker's last one.
    const json record = {{"original", text}, {"nextSegment", nextSegment}, {"type", "0"}};
    root()->socketCommandMgr()->test_onSocketMsg(
        {{"command", "MESSAGE"}, {"body", {{"aid", aid}, {"trans_result", record}}}, {"timestamp", "1000"}});
    idle();
  }
};

TEST_F(RootTranscriptTest, AMessageReachesTheLiveWindowAndTheTranscriptPage) {
  push("RESPONSE_SWITCH_SUBTITLES", {{"result", true}, {"switchStatus", true}});
  const auto live = root()->subtitleCtrl();
  ASSERT_NE(live, nullptr);
  transcription("B1", "hello there");
  // Fatal on purpose: the next line indexes element 0, which must not happen on an empty list.
  ASSERT_EQ(live->allArray().size(), 1u);
  EXPECT_EQ(live->allArray()[0]->aid(), "B1");
  ASSERT_EQ(page()->listArray().size(), 1u);
  EXPECT_EQ(page()->listArray()[0]->aid(), "B1");
  EXPECT_EQ(page()->listArray()[0]->sureString(), "hello there");
  EXPECT_EQ(page()->listArray()[0]->startTime(), "1000");
  EXPECT_EQ(page()->allAttendeeArray()[0]->attendeeName, "Bob");
}

TEST_F(RootTranscriptTest, ThePageTakesMessagesWithoutTheLiveWindowAndWithItsTabClosed) {
  ASSERT_EQ(root()->subtitleCtrl(), nullptr);
  ASSERT_FALSE(page()->isViewLoaded());
  transcription("B1", "one");
  // Sent with 0, this text joins "one" to give "one two"; "three" goes back to 1 and starts the
  // second entry.
  transcription("B1", " two", 0);
  transcription("B1", "three");
  ASSERT_EQ(page()->listArray().size(), 2u);
  EXPECT_EQ(page()->listArray()[0]->sureString(), "one two");
  EXPECT_EQ(page()->listArray()[1]->sureString(), "three");
}

TEST_F(RootTranscriptTest, RenamesAndRoleChangesReachTheSpeakers) {
  transcription("B1", "hello");
  ASSERT_EQ(page()->allAttendeeArray().size(), 1u);
  push("NOTIFY_CHANGE_NAME", {{"accountId", "B1"}, {"modifierId", "ME"}, {"newName", "Robert"}});
  EXPECT_EQ(page()->allAttendeeArray()[0]->attendeeName, "Robert");
  // The segment already listed must show the new name too, not just the speaker list.
  EXPECT_EQ(page()->listArray()[0]->subtitleAttendee()->attendeeName, "Robert");
  push("NOTIFY_ROLE_CHANGE", {{"targetAccountId", "B1"}, {"targetRole", QvMUserModel::kRoleCoHost}});
  EXPECT_EQ(page()->allAttendeeArray()[0]->role, QvMUserModel::kRoleCoHost);
}

TEST_F(RootTranscriptTest, TheRoomsTranscriptionSwitchShowsTheListOrTheEmptyState) {
  page()->view();  // built, as once its tab was shown
  // SetUp allowed transcription, so the list shows at first and the "switched off" row is a real
  // change.
  ASSERT_TRUE(page()->emptyView()->isHidden());
  struct Row {
    const char* proves;
    bool allow;
    bool empty;
  };
  const Row rows[] = {{"switched off", false, true}, {"on again", true, false}, {"on, unchanged", true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.proves);
    push("NOTIFY_MEETING_INFO", {{"allowTranscribe", row.allow}});
    // Exactly one of the two views may show: a row with empty true expects the empty view visible
    // and the scroll area hidden.
    EXPECT_EQ(page()->emptyView()->isHidden(), !row.empty);
    EXPECT_EQ(page()->mainScroll()->isHidden(), row.empty);
  }
}

}  // namespace
}  // namespace root_transcript_test
