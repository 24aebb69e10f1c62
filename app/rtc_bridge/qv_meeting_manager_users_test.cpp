/*
 * Feeds participant events to a manager and checks its user list, its user models and the calls
 * its delegate receives. The fixture gives every test its own manager on a manual clock. Events
 * take effect once the main queue is drained, so tests drain before they look, and delayed
 * removals run only when a test advances the clock. The later tests need no manager for the avatar
 * letters and the sort key, and the last one reads the participants through the socket command
 * layer.
 */
#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/flow_log_test_support.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_socket_command_mgr.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using platform::dispatch::ManualClock;
using UserPtr = std::shared_ptr<QvMUserModel>;

// Turns each callback into a short text, so one vector comparison checks which calls came, with
// which user and in which order.
struct RecordingUserDelegate : QvMeetingManager_user_state_delegete {
  std::vector<std::string> calls;
  void onRtcUserAdded(const UserPtr& user) override { calls.push_back("added " + user->userId()); }
  void onRtcUserRemoved(const UserPtr& user, int64_t index) override {
    calls.push_back("removed " + user->userId() + " at " + std::to_string(index));
  }
  void onRtcUserVideoChanged(const UserPtr& user) override { calls.push_back("video " + user->userId()); }
  void onRtcUserAudioChanged(const UserPtr& user) override { calls.push_back("audio " + user->userId()); }
  void onRtcUserSubstreamChanged(const UserPtr& user) override { calls.push_back("sub " + user->userId()); }
};

// The name goes into the JSON unescaped, so it must hold no quote or backslash; the test for such
// a name writes its own literal.
std::string userData(const std::string& name) { return R"({"userName":")" + name + R"(","clientType":"11"})"; }

std::vector<std::string> ids(const QvMeetingManager::UserList& users) {
  std::vector<std::string> out;
  for (const auto& user : users) out.push_back(user->userId());
  return out;
}

// A manager of the test's own on a manual clock, its list started as at room entry.
class ParticipantsTest : public testing::Test {
 protected:
  ParticipantsTest()
      : clock_(std::make_shared<ManualClock>()),
        scoped_(clock_),
        manager_(QvMeetingManager::createForTesting()),
        delegate_(std::make_shared<RecordingUserDelegate>()) {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    // The local participant has an account id, so the sort does not take it for a share entry.
    if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
    me_ = manager_->myself()->userId();
    // The id is read before the reset and the delegate is set after it, so the record starts empty
    // whatever the reset reports.
    manager_->resetUsersForRoomEntry();
    manager_->setUserStateDelegate(delegate_);
  }
  // The destructor body runs before the members go, so share removals still waiting for their 100
  // ms run out while the manager and its clock exist.
  ~ParticipantsTest() override { advance(1s); }

  void drain() { platform::dispatch::runMainQueueUntilIdle(); }
  // Moving the clock is not enough: the drain runs what the step has made due on the main queue.
  void advance(platform::dispatch::Duration by) {
    clock_->advance(by);
    drain();
  }
  // Draining after every add settles the list order by call order. An empty name means the id
  // serves as the name.
  void add(const std::string& id, const std::string& name = "") {
    manager_->addUser(id, userData(name.empty() ? id : name));
    drain();
  }

  // The order of these members matters: the clock is in place before the manager is made, and, as
  // destruction runs backwards, it is put back only after the manager is gone.
  std::shared_ptr<ManualClock> clock_;
  platform::dispatch::ScopedClock scoped_;
  std::unique_ptr<QvMeetingManager> manager_;
  std::shared_ptr<RecordingUserDelegate> delegate_;
  // The manager's local participant heads every list.
  std::string me_;
};

// With the local user at index 0, remote n sits at index n. Indexes up to 5 start visible. The
// seven colours repeat by index: 7 % 7 = 0 gives DA6363, and 8 % 7 = 1 gives E28256 again.
TEST_F(ParticipantsTest, FirstSixEntriesStartVisibleAndColoursCycle) {
  for (int i = 1; i <= 8; ++i) add("u" + std::to_string(i));
  struct Row {
    const char* name;
    size_t index;
    bool visible;
    const char* colour;
  } rows[] = {
      {"the local user keeps its own colour", 0, false, "1E64FF"},
      {"first remote: one entry before it", 1, true, "E28256"},
      {"fifth remote: five entries before it, still visible", 5, true, "454A99"},
      {"sixth remote: six entries before it, invisible", 6, false, "CA72B5"},
      {"seventh remote: colour index wraps to 0", 7, false, "DA6363"},
      {"eighth remote", 8, false, "E28256"},
  };
  const auto users = manager_->users();
  ASSERT_EQ(users.size(), 9u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(users[row.index]->avatarColorStr(), row.colour);
    // The local user's visible flag is not checked; the value in its row is only a filler.
    if (row.index > 0) {
      EXPECT_EQ(users[row.index]->isVisible(), row.visible);
    }
  }
  // Eight calls for nine entries: the local user is never announced as added.
  EXPECT_EQ(delegate_->calls.size(), 8u);
}

TEST_F(ParticipantsTest, UserDataGivesTheNameAndARepeatedEntryIsIgnored) {
  const std::string name = "张 \"Q\" 三";
  manager_->addUser("u1", R"({"userName":"张 \"Q\" 三","clientType":"11"})");
  // Sent before any drain, so the repeat has to be caught even while the first entry is still on
  // its way in. The first name stays.
  manager_->addUser("u1", userData("other"));
  manager_->addUser("u2", R"({"userName":7})");
  manager_->addUser("u3", "not json");
  drain();
  EXPECT_EQ(manager_->userForId("u1")->name(), name);
  EXPECT_EQ(manager_->userForId("u1")->streamType(), QvMUserModel::kStreamRemoteSmall);
  EXPECT_EQ(manager_->userForId("u2")->name(), "u2") << "a name that is not a text falls back to the id";
  EXPECT_EQ(manager_->userForId("u3")->name(), "u3");
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"added u1", "added u2", "added u3"}));
}

// In these rows 1 is the creator bit, 2 host, 4 co-host and 8 attendee. Handing over clears the
// old host's 2 and leaves the rest: 2 becomes 0 and then 8, while 1 | 2 becomes 1 and gets no
// attendee bit. The target keeps only its creator bit beside the new role, so 1 | 8 becomes 1 | 2.
TEST_F(ParticipantsTest, ChangeRoleKeepsOneHostAndTheCreatorBit) {
  struct Row {
    const char* name;
    uint64_t before[3];
    uint64_t role;
    const char* target;
    uint64_t after[3];
  } rows[] = {
      {"host transfer leaves one host", {2, 8, 8}, 2, "a2", {8, 2, 8}},
      {"creator keeps its bit as a new host", {2, 1 | 8, 8}, 2, "a2", {8, 1 | 2, 8}},
      {"creator host handing over keeps the creator bit", {1 | 2, 8, 8}, 2, "a3", {1, 8, 2}},
      {"role 0 elsewhere becomes an attendee", {0, 8, 8}, 4, "a2", {8, 4, 8}},
      {"co-host change leaves the host", {2, 8, 8}, 4, "a3", {2, 8, 4}},
  };
  add("a1");
  add("a2");
  add("a3");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The three users are shared by all rows, so each row first overwrites the roles the previous
    // one left.
    for (int i = 0; i < 3; ++i) manager_->userForId("a" + std::to_string(i + 1))->setRole(row.before[i]);
    // No drain follows: the new roles must be in place when the call returns.
    manager_->changeRole(row.role, row.target);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(manager_->userForId("a" + std::to_string(i + 1))->role(), row.after[i]) << "a" << i + 1;
    }
  }
}

TEST_F(ParticipantsTest, SortUsersSetOrdersByKeyAndLeavesTheShareOut) {
  add("low");
  add("host");
  add("nokey");
  for (const char* id : {"low", "host"}) {
    auto user = manager_->userForId(id);
    user->setSortHelper(QvIMAttendeeSortHelper::initWithUser(user));
  }
  manager_->userForId("host")->setRole(QvMUserModel::kRoleHost);
  // Set after the key was made, so the key keeps the join time it was built with.
  manager_->userForId("low")->setJoinTime(5);
  manager_->userSubstreamAvailable("host", true);
  drain();
  EXPECT_EQ(manager_->users().front()->userId(), "host+sub");
  // The share entry heads users() but is missing from userSet(). The host leads by role, and the
  // user without a sort key comes last.
  EXPECT_EQ(ids(manager_->userSet()), (std::vector<std::string>{"host", "low", me_, "nokey"}));
  manager_->userAudioAvailable("low", true);
  drain();
  // Turning on audio must not lift an attendee above the host.
  EXPECT_EQ(ids(manager_->userSet()), (std::vector<std::string>{"host", "low", me_, "nokey"}));
  manager_->userSubstreamAvailable("host", false);
  manager_->userVideoAvailable("nokey", true);
  manager_->userVideoAvailable("ghost", true);
  drain();
  EXPECT_TRUE(manager_->userForId("nokey")->videoAvailable());
  // The owner's sharing flag falls with the event itself; only the share entry's removal waits for
  // the clock, which has not moved here.
  EXPECT_FALSE(manager_->userForId("host")->isScreenSharing());
  EXPECT_NE(testsupport::flowLogText().find("ghost video available: 1 - 没找到用户"), std::string::npos);
}

TEST_F(ParticipantsTest, ShareEntryComesFirstAndLeavesAfterItsDelay) {
  add("owner");
  manager_->userSubstreamAvailable("owner", true);
  drain();
  EXPECT_EQ(ids(manager_->users()), (std::vector<std::string>{"owner+sub", me_, "owner"}));
  EXPECT_EQ(manager_->otherScreenShareState(), 1);
  auto sub = manager_->userForId("owner+sub");
  EXPECT_EQ(sub->streamType(), QvMUserModel::kStreamScreenShare);
  EXPECT_EQ(sub->name(), "owner");
  // The empty account id is what tells a share entry from a person when sorting.
  EXPECT_TRUE(sub->accountId().empty());
  EXPECT_TRUE(manager_->userForId("owner")->isScreenSharing());

  manager_->userSubstreamAvailable("owner", false);
  drain();
  // 99 ms and then 1 ms pin the delay to exactly 100 ms from both sides.
  advance(99ms);
  EXPECT_EQ(manager_->users().size(), 3u) << "still there before the delay";
  advance(1ms);
  EXPECT_EQ(ids(manager_->users()), (std::vector<std::string>{me_, "owner"}));
  EXPECT_EQ(manager_->otherScreenShareState(), 0);
  // The share entry is reported by a substream call at its start and one at its stop. Its own
  // arrival and removal give no added or removed call.
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"added owner", "sub owner+sub", "sub owner+sub"}));
}

TEST_F(ParticipantsTest, RepeatedShareAvailabilityKeepsOneEntry) {
  add("owner");
  manager_->userSubstreamAvailable("owner", true);
  // Both events are queued before the drain, so the second must find the entry made by the first.
  // A second entry would outlive the single stop below.
  manager_->userSubstreamAvailable("owner", true);
  drain();
  EXPECT_EQ(ids(manager_->users()), (std::vector<std::string>{"owner+sub", me_, "owner"}));
  EXPECT_NE(testsupport::flowLogText().find("owner sub stream available: 1 - 共享成员已存在"), std::string::npos);
  manager_->userSubstreamAvailable("owner", false);
  drain();
  advance(100ms);
  EXPECT_EQ(ids(manager_->users()), (std::vector<std::string>{me_, "owner"})) << "no share tile stays behind";
}

// The removal index is the place in the list with the share entry still counted: x+sub 0, me 1, y
// 2, x 3. Both rows therefore report 3, whether the owner goes at once or after the delay.
TEST_F(ParticipantsTest, OwnerLeavingWhileHisShareShows) {
  struct Row {
    const char* name;
    bool shareShowing;
    std::vector<std::string> usersAtOnce;
    std::vector<std::string> usersLater;
    std::vector<std::string> calls;
  } rows[] = {
      {"share shown: both leave after the delay and the owner's removal is told",
       true,
       {"x+sub", me_, "y", "x"},
       {me_, "y"},
       {"sub x+sub", "removed x at 3"}},
      {"share not shown: the owner leaves at once, the share stays",
       false,
       {"x+sub", me_, "y"},
       {"x+sub", me_, "y"},
       {"removed x at 3"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    manager_->resetUsersForRoomEntry();
    add("y");
    add("x");
    manager_->userSubstreamAvailable("x", true);
    drain();
    // The flag is set directly on the model, so no stream has to be started to reach the showing
    // state.
    manager_->userForId("x+sub")->setIsShowing(row.shareShowing);
    // Drops the calls made while the row was set up, so only those caused by the removal are
    // compared.
    delegate_->calls.clear();
    manager_->removeUser("x");
    drain();
    EXPECT_EQ(ids(manager_->users()), row.usersAtOnce);
    advance(100ms);
    EXPECT_EQ(ids(manager_->users()), row.usersLater);
    EXPECT_EQ(delegate_->calls, row.calls);
  }
}

TEST_F(ParticipantsTest, EventsForUnknownIdsChangeNothing) {
  add("a");
  delegate_->calls.clear();
  manager_->removeUser("ghost");
  manager_->userAudioAvailable("ghost", true);
  manager_->userSubstreamAvailable("ghost", true);
  manager_->userSubstreamAvailable("ghost", false);
  drain();
  // The two entries are the local user and a; asking for a share of an unknown owner must not
  // create a share entry.
  EXPECT_EQ(manager_->users().size(), 2u);
  EXPECT_TRUE(delegate_->calls.empty());
  const std::string log = testsupport::flowLogText();
  EXPECT_NE(log.find("remove user : ghost - 没有找到"), std::string::npos);
  EXPECT_NE(log.find("ghost sub stream available: 0 - 没找到用户"), std::string::npos);
}

TEST_F(ParticipantsTest, IgnoringDropsEveryParticipantEvent) {
  add("a");
  // Set after a was added, so the list and the record must stay as they were at this point.
  manager_->setIgnoreCmds();
  manager_->addUser("b", userData("b"));
  manager_->removeUser("a");
  manager_->userAudioAvailable("a", true);
  drain();
  EXPECT_EQ(ids(manager_->users()), (std::vector<std::string>{me_, "a"}));
  EXPECT_FALSE(manager_->userForId("a")->audioAvailable());
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"added a"}));
}

// Chinese names give their last two characters. A Latin name with a space gives the first letter
// plus the whole second word, and a single word its first two letters. An emoji is taken whole or
// left out, so "a" followed by one gives just "a".
TEST(QvMUserModelAvatar, OneOrTwoWholeCharactersFromTheName) {
  struct Row {
    const char* name;
    std::string userName;
    std::string letters;
  } rows[] = {
      {"two characters whole", "Al", "Al"},
      {"Chinese name of three: last two", "张三丰", "三丰"},
      {"Chinese with spaces: spaces dropped", "张 三 丰", "三丰"},
      {"Latin name with a space", "Ada Lovelace", "ALovelace"},
      {"single Latin word: first two", "Alice", "Al"},
      {"emoji after a letter is not split", "a\U0001F600bc", "a"},
      {"emoji with a skin tone stays whole", "\U0001F44D\U0001F3FDok", "\U0001F44D\U0001F3FD"},
      {"Chinese name ending in an emoji keeps it whole", "张三\U0001F44D\U0001F3FD", "三\U0001F44D\U0001F3FD"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvMUserModel user;
    user.setName(row.userName);
    EXPECT_EQ(user.avatarLetter(), row.letters);
  }
}

TEST(QvMUserModelKey, SettersForwardToTheKeyButNotTheJoinTime) {
  auto user = std::make_shared<QvMUserModel>();
  user->setJoinTime(12.9);
  user->setSortHelper(QvIMAttendeeSortHelper::initWithUser(user));
  // One reference is held through the whole test, so the setters must update this same key and not
  // replace it.
  auto& key = *user->sortHelper();
  EXPECT_EQ(key.joinTime(), 12) << "truncated toward zero";
  user->setRole(QvMUserModel::kRoleHost | QvMUserModel::kRoleCoHost);
  user->setAudioAvailable(true);
  user->setVideoAvailable(true);
  user->setIsScreenSharing(true);
  user->setFocusVideoStatus(true);
  user->setDeviceOperationTime(300);
  user->setJoinTime(50);
  user->setName("Tom");
  EXPECT_TRUE(key.isInitiator() && key.isCoinitiator() && key.audioAvaiable() && key.videoAvaiable());
  EXPECT_TRUE(key.substreamAvailable() && key.isFocus());
  EXPECT_EQ(key.deviceOperationTime(), 300);
  // Still 12 after setJoinTime(50): the key takes the join time only when it is made.
  EXPECT_EQ(key.joinTime(), 12);
  EXPECT_EQ(key.firstName(), "T");
  // The role setter must forward cleared bits as well as set ones, or a former host would go on
  // sorting as one.
  user->setRole(QvMUserModel::kRoleAttendee);
  EXPECT_FALSE(key.isInitiator() || key.isCoinitiator());
}

}  // namespace

namespace {

// Stands in for the socket: it reports itself open, keeps what is sent and drops the message
// block, so no reply ever comes back.
struct SeamLink : QvMeetingCommandLink {
  bool isOpen() const override { return true; }
  bool netAvailable() const override { return true; }
  void sendData(const nlohmann::json& dic) override { sent.push_back(dic); }
  void setWsMsgBlk(QvIMSocketConnectionObject::WsMsgBlk /*block*/) override {}
  std::vector<nlohmann::json> sent;
};

TEST_F(ParticipantsTest, TheCommandLayerReadsTheseParticipants) {
  add("a1");
  add("a2");
  auto link = std::make_shared<SeamLink>();
  auto commands = QvMeetingSocketCommandMgr::initWithLink(link);
  manager_->connectSocketCommandMgr(*commands);
  commands->queryScreenWaterMarkEffectiveUser();
  // Must be fatal, because front() below is undefined on an empty vector.
  ASSERT_EQ(link->sent.size(), 1u);
  const std::string sent = link->sent.front().dump();
  for (const std::string& id : {me_, std::string("a1"), std::string("a2")}) {
    // dump() without an indent writes no spaces, so this exact text matches an object whose only
    // key is aid. The local user must be among them too.
    EXPECT_NE(sent.find(R"({"aid":")" + id + R"("})"), std::string::npos) << id << " in " << sent;
  }
}

}  // namespace
