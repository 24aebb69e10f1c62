/*
 * Exercises the process-wide room record by installing small hand-built models through its setters
 * and reading the derived answers back through its public methods. The room record, the session
 * configuration and the local participant are shared objects that outlive a single test, so the
 * fixture brings them to a known state before the test body and resets them afterwards.
 * Table-driven tests repeat install and read for each row, and some reset the room between rows so
 * that one row's records can't answer for the next.
 */
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"

#include "app/core/qv_meeting_create_model.h"
#include "app/core/qv_meeting_join_model.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

namespace {

using Attendee = QvMeetingSocketModel_Attendee;
using MeetingInfo = QvMeetingSocketModel_MeetingInfo;
using WaitRoomAttendee = QvMeetingSocketModel_InWaitRoomAttendee;

// The fixture has no data members. Whatever a test changes sits in the shared objects, so state
// that SetUp and TearDown don't cover has to be restored by the test itself.
class CrtRoomInfoTest : public ::testing::Test {
 protected:
  // The configuration is reset before the account id is set, since the other order could lose the
  // id again. The local participant isn't replaced, so its fields are written one by one: account
  // and user id "me", role 8 and join time 0 are the baseline the tests rely on.
  void SetUp() override {
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setAccountId("me");
    room().resetForTesting();
    me()->setAccountId("me");
    me()->setUserId("me");
    setMyRole(8);
    me()->setJoinTime(0);
  }
  void TearDown() override {
    room().resetForTesting();
    setMyRole(0);
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  static QvMeetingCrtRoomInfoMgr& room() { return QvMeetingCrtRoomInfoMgr::shared(); }
  static std::shared_ptr<QvMUserModel> me() { return QvMeetingManager::shared().myself(); }
  static void setMyRole(uint64_t role) { me()->setRole(role); }

  // Each call puts an empty model in place of the last one, so a table row doesn't inherit lists
  // or flags from the row before. The room holds the same object that is returned, so a test can
  // go on changing it after installation.
  static std::shared_ptr<MeetingInfo> installMeeting() {
    auto info = std::make_shared<MeetingInfo>();
    room().setMeetingInfoModel(info);
    return info;
  }

  // The user id differs from the account id on purpose: account "a1" gets user id "u-a1". A lookup
  // that used the wrong key would then find nothing.
  static std::shared_ptr<Attendee> attendee(const std::string& accountId, uint64_t role = 8, double joinTime = 0) {
    auto record = std::make_shared<Attendee>();
    record->setAccountId(accountId);
    record->setUserId("u-" + accountId);
    record->setRole(role);
    record->setJoinTime(joinTime);
    return record;
  }

  // No colour is set here; the waiting-room test relies on that to see which records
  // waitRoomAddAttendee() has filled in.
  static std::shared_ptr<WaitRoomAttendee> waiting(const std::string& accountId) {
    auto record = std::make_shared<WaitRoomAttendee>();
    record->setAccountId(accountId);
    return record;
  }
};

// The optionals in a row say which records exist, and an empty string stands for a record without
// a value. In the first row join holds "", so the answer is "" and the launch record's "P" is not
// reached.
TEST_F(CrtRoomInfoTest, FirstExistingEntryRecordAnswersEvenWhenEmpty) {
  struct Row {
    const char* name;
    std::optional<std::string> join, create, launch;
    std::optional<std::string> meetingId;
  } rows[] = {
      {"join with an empty meeting id beats the launch record", "", std::nullopt, "P", ""},
      {"join beats create", "J", "C", "P", "J"},
      {"create beats the launch record", std::nullopt, "C", "P", "C"},
      {"the launch record alone", std::nullopt, std::nullopt, "P", "P"},
      {"no record at all gives none", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Without this reset the join record of an earlier row would still answer in the rows that
    // have only a create or launch record.
    room().resetForTesting();
    if (row.join) {
      auto join = std::make_shared<QvMeetingJoinModel>();
      join->setMeetingId(*row.join);
      room().setJoinModel(join);
    }
    if (row.create) {
      auto create = std::make_shared<QvMeetingCreateModel>();
      create->setMeetingId(*row.create);
      room().setCreateModel(create);
    }
    if (row.launch) {
      auto launch = std::make_shared<QvMeetingPreModuleModel>();
      launch->setMeetingId(*row.launch);
      room().setPreModel(launch);
    }
    // Both sides are optionals, so an existing but empty id and no id at all are told apart.
    EXPECT_EQ(room().meetingId(), row.meetingId);
  }
}

TEST_F(CrtRoomInfoTest, EveryIdComesFromTheSameRecord) {
  auto launch = std::make_shared<QvMeetingPreModuleModel>();
  launch->setPmi("launch-pmi");
  launch->setJoinUrl("launch-url");
  launch->setPassword("launch-pwd");
  room().setPreModel(launch);
  EXPECT_EQ(room().roomId(), "launch-pmi") << "the launch record's room is its pmi";
  EXPECT_EQ(room().joinUrl(), "launch-url");
  EXPECT_EQ(room().meetingPwd(), "launch-pwd");

  // The launch record stays installed beside the join record from here on. The empty answers below
  // therefore prove that a missing value doesn't fall through to "launch-url" or "launch-pwd".
  auto join = std::make_shared<QvMeetingJoinModel>();
  join->setRoomId("R");
  join->setPmi("J-pmi");
  room().setJoinModel(join);
  EXPECT_EQ(room().roomId(), "R");
  EXPECT_EQ(room().pmi(), "J-pmi");
  EXPECT_EQ(room().joinUrl(), "") << "the join flow answers, though it has no link";
  EXPECT_EQ(room().meetingPwd(), "");
  EXPECT_EQ(room().wsUrl(), "") << "no node address, no URL";
}

// The configured pmi replaces a missing record, not a missing value. With no record pmi() gives
// "8800"; once an empty launch record exists it gives none, although the configuration is
// unchanged. The other ids have no such fallback.
TEST_F(CrtRoomInfoTest, WithoutEntryRecordPmiComesFromTheConfiguration) {
  QvMeetingSdkConfig::shared().setPmi("8800");
  EXPECT_EQ(room().pmi(), "8800");
  EXPECT_EQ(room().meetingId(), std::nullopt);
  EXPECT_EQ(room().roomId(), std::nullopt);
  EXPECT_EQ(room().wsUrl(), std::nullopt);
  EXPECT_EQ(room().joinUrl(), std::nullopt);
  EXPECT_EQ(room().meetingPwd(), std::nullopt);
  room().setPreModel(std::make_shared<QvMeetingPreModuleModel>());
  EXPECT_EQ(room().pmi(), std::nullopt) << "a launch record without pmi still answers";
}

// A leftover record of another kind would matter, because join outranks create and create outranks
// launch in the id lookups. Each preparing call must therefore drop the kinds it doesn't create.
TEST_F(CrtRoomInfoTest, PreparingKeepsOneEntryRecord) {
  room().setPreModel(std::make_shared<QvMeetingPreModuleModel>());
  room().prepareToCreate();
  EXPECT_NE(room().createModel(), nullptr);
  EXPECT_EQ(room().joinModel(), nullptr);
  EXPECT_EQ(room().preModel(), nullptr);
  room().prepareToJoin();
  EXPECT_NE(room().joinModel(), nullptr);
  EXPECT_EQ(room().createModel(), nullptr);
  // Holding the first record keeps its address in use, so the inequality below can't fail merely
  // because a new object landed at the same place.
  const auto firstJoin = room().joinModel();
  room().prepareToJoin();
  EXPECT_NE(room().joinModel(), firstJoin) << "a fresh join flow each time";
  room().prepareForPreModel();
  EXPECT_EQ(room().joinModel(), nullptr);
  EXPECT_EQ(room().createModel(), nullptr);
  EXPECT_EQ(room().preModel(), nullptr);
}

// Two records are installed side by side because only join answers wsUrl(). Reading the launch
// record directly is what shows that the token reached it too.
TEST_F(CrtRoomInfoTest, InMeetingTokenReachesEveryRecordAndTheUrl) {
  auto join = std::make_shared<QvMeetingJoinModel>();
  join->setUrl("node.example/ws");
  auto launch = std::make_shared<QvMeetingPreModuleModel>();
  room().setJoinModel(join);
  room().setPreModel(launch);
  room().setInMeetingToken("tok-2");
  EXPECT_EQ(join->token(), "tok-2");
  EXPECT_EQ(launch->token(), "tok-2");
  // Stops the test here when there is no URL, as the next line dereferences the optional.
  ASSERT_TRUE(room().wsUrl().has_value());
  // The ampersands on both sides pin a whole parameter; a longer token such as "tok-21" would not
  // match.
  EXPECT_NE(room().wsUrl()->find("&token=tok-2&"), std::string::npos);
}

// Marks the border between meeting state and what outlives a meeting. The entry record, the
// meeting model, the mirror flag and the unread number go, while the panel width and the waiting
// list stay, so code that needs an empty waiting room has to clear it separately.
TEST_F(CrtRoomInfoTest, ClearMeetingInfoEmptiesTheMeetingPart) {
  room().prepareToJoin();
  installMeeting();
  room().setIsLocalMirrorOff(true);
  room().setUnReadNum(3);
  room().setChatWidth(500);
  room().waitRoomAddAttendee(waiting("w"));
  room().clearMeetingInfo();
  EXPECT_FALSE(room().isInMeeting());
  EXPECT_EQ(room().joinModel(), nullptr);
  EXPECT_FALSE(room().isLocalMirrorOff());
  EXPECT_EQ(room().unReadNum(), 0u);
  EXPECT_EQ(room().audioTransmission(), nullptr);
  EXPECT_EQ(room().chatWidth(), 500) << "layout values are not meeting state";
  EXPECT_EQ(room().waitRoomCount(), 1);
}

// A room id and an address are both required, and without either the result is empty rather than a
// partial string. The port is added only when it has a real value other than 1720, so "1721" gives
// "R@A:1721" while "1720", "" and "(null)" all give "R@A".
TEST_F(CrtRoomInfoTest, H323DialString) {
  struct Row {
    const char* name;
    std::optional<std::string> roomId;
    const char* ip;
    const char* port;
    const char* address;
  } rows[] = {
      {"default port is left out", "R", "A", "1720", "R@A"},
      {"another port is appended", "R", "A", "1721", "R@A:1721"},
      {"empty port", "R", "A", "", "R@A"},
      {"null word as port", "R", "A", "(null)", "R@A"},
      {"no room id", std::nullopt, "A", "1721", ""},
      {"empty room id", "", "A", "1721", ""},
      {"null word as address", "R", "<null>", "1721", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    room().resetForTesting();
    if (row.roomId) {
      auto join = std::make_shared<QvMeetingJoinModel>();
      join->setRoomId(*row.roomId);
      room().setJoinModel(join);
    }
    // Resetting the room doesn't clear the configuration, so each row writes both the address and
    // the port.
    QvMeetingSdkConfig::shared().setAccessIp(row.ip);
    QvMeetingSdkConfig::shared().setAccessPort(row.port);
    EXPECT_EQ(room().h323Addr(), row.address);
  }
}

// Roles are bit sets, so one participant can pass several tests: 3 is 1 | 2, creator and host, and
// 9 is 1 | 8, creator and attendee. Being an attendee follows from bits 2 and 4 both being clear,
// not from bit 8 being set.
TEST_F(CrtRoomInfoTest, RoleTestsFollowTheLocalParticipant) {
  struct Row {
    const char* name;
    uint64_t role;
    bool creator, host, cohost, attendee;
  } rows[] = {
      {"attendee", 8, false, false, false, true},
      {"creator and host", 3, true, true, false, false},
      {"co-host", 4, false, false, true, false},
      {"creator who handed over the host role", 1 | 8, true, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setMyRole(row.role);
    EXPECT_EQ(room().amiCreator(), row.creator);
    EXPECT_EQ(room().amiInitiator(), row.host);
    EXPECT_EQ(room().amiCoinitiator(), row.cohost);
    EXPECT_EQ(room().amiAttendee(), row.attendee);
  }
}

// The fields are taken from the participant at the time of the call, and a second call gives
// another object. Callers must therefore compare ids, not pointers, to recognise the local user.
TEST_F(CrtRoomInfoTest, MyInfoIsANewRecordOfTheLocalUser) {
  QvMeetingSdkConfig::shared().setAccountId("me");
  me()->setName("Ada");
  setMyRole(4);
  me()->setJoinTime(12.5);
  const auto info = room().myInfo();
  EXPECT_EQ(info->accountId(), "me");
  EXPECT_EQ(info->userId(), "me");
  EXPECT_EQ(info->name(), "Ada");
  EXPECT_EQ(info->role(), 4u);
  EXPECT_DOUBLE_EQ(info->joinTime(), 12.5);
  EXPECT_NE(room().myInfo(), info);
  // Neither SetUp nor TearDown writes the name, so it is put back here to keep it out of later
  // tests.
  me()->setName("");
}

// A refusal needs three things at once: a plain attendee, all sound off, and self-relief
// forbidden. Host and co-host pass with the same flags, and without meeting info there is no mute
// to obey.
TEST_F(CrtRoomInfoTest, CanOpenMic) {
  struct Row {
    const char* name;
    uint64_t role;
    bool hasMeeting, allSoundOff, allowSelfRelieve;
    bool canOpen;
  } rows[] = {
      {"attendee before any meeting info", 8, false, false, false, true},
      {"attendee while nobody is muted", 8, true, false, false, true},
      {"attendee while all are muted, self-relief allowed", 8, true, true, true, true},
      {"attendee while all are muted, self-relief forbidden", 8, true, true, false, false},
      {"co-host while all are muted, self-relief forbidden", 4, true, true, false, true},
      {"host while all are muted, self-relief forbidden", 2, true, true, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    room().resetForTesting();
    setMyRole(row.role);
    if (row.hasMeeting) {
      auto info = installMeeting();
      info->setAllSoundOff(row.allSoundOff);
      info->setAllowSelfRelieve(row.allowSelfRelieve);
    }
    EXPECT_EQ(room().canOpenMic(), row.canOpen);
  }
}

// Range 1 admits an attendee and range 2 doesn't. The host and co-host rows use 0, so their right
// has to come from the role and not from the range.
TEST_F(CrtRoomInfoTest, ScreenSharingRight) {
  struct Row {
    const char* name;
    uint64_t role;
    uint64_t shareRange;
    bool allowed;
  } rows[] = {
      {"attendee when everybody may share", 8, 1, true},
      {"attendee when only hosts may share", 8, 2, false},
      {"co-host when only hosts may share", 4, 0, true},
      {"host when only hosts may share", 3, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    setMyRole(row.role);
    installMeeting()->setShareRange(row.shareRange);
    EXPECT_EQ(room().hasAuthToShareScreen(), row.allowed);
  }
}

// Role 2 is the host, so the refusal doesn't depend on rights. The command layer asks the same
// method before it queries the absent list again after a removal.
TEST_F(CrtRoomInfoTest, CallInvitationIsOffInThisEdition) {
  setMyRole(2);
  EXPECT_FALSE(room().canMakeCallInvitation());
}

// The suffix is stripped from the end until none is left: "host+sub+sub" becomes "host" and gives
// 3. "a1+subx" doesn't end in the suffix, so it is looked up whole, matches nobody and gives 8.
TEST_F(CrtRoomInfoTest, RoleOfId) {
  auto info = installMeeting();
  info->setAttendeeList({attendee("a1", 4), attendee("host", 3)});
  struct Row {
    const char* name;
    const char* id;
    uint64_t role;
  } rows[] = {
      {"a listed account", "a1", 4},
      {"a screen-share stream answers its owner", "a1+sub", 4},
      {"every +sub is removed", "host+sub+sub", 3},
      {"+sub only counts at the end", "a1+subx", 8},
      {"no record gives an attendee", "nobody", 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(room().roleOfId(row.id), row.role);
  }
}

// Pointer equality shows that a lookup hands out the listed object itself, so a change made
// through it is seen by the other holders of the list. The absent lookup doesn't consult the
// attendee list.
TEST_F(CrtRoomInfoTest, AttendeeLookups) {
  auto info = installMeeting();
  auto first = attendee("a1");
  info->setAttendeeList({first, attendee("a2")});
  EXPECT_EQ(room().attendeeOfAid("a1"), first);
  EXPECT_EQ(room().attendeeOfUid("u-a1"), first);
  EXPECT_EQ(room().attendeeOfAid("u-a1"), nullptr);
  EXPECT_EQ(room().attendeeOfAid_absent("a1"), nullptr);
}

// The host is named as initiator but left out of the list, so its row passes only if the initiator
// is checked separately. "ops" counts as an administrator purely by exclusion.
TEST_F(CrtRoomInfoTest, AdministratorIds) {
  auto info = installMeeting();
  info->setInitiator("host");
  info->setAttendeeList({attendee("guest")});
  struct Row {
    const char* name;
    const char* id;
    bool admin;
  } rows[] = {
      {"empty id", "", false},
      {"my own account", "me", false},
      {"the host, even when not listed", "host", false},
      {"a listed attendee", "guest", false},
      {"anybody else acts from outside", "ops", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(room().isAdminAid(row.id), row.admin);
  }
}

TEST_F(CrtRoomInfoTest, EarliestInCurrentList) {
  me()->setJoinTime(100);
  EXPECT_TRUE(room().amiEarliestInCurrentList()) << "no meeting";
  auto info = installMeeting();
  EXPECT_TRUE(room().amiEarliestInCurrentList()) << "empty set";
  // The local user's own record, with the same time 100, is in the list and must not count as
  // someone earlier. Only the attendee added below with 99 turns the answer to false.
  info->setAttendeeList({attendee("me", 8, 100), attendee("later", 8, 150)});
  EXPECT_TRUE(room().amiEarliestInCurrentList());
  info->addAttendee(attendee("earlier", 8, 99));
  EXPECT_FALSE(room().amiEarliestInCurrentList());
}

// The video screen layout needs screen ids and "me" among the members. In the third row the member
// is "x", so the global ids decide and give 1; in the fourth there are neither screen nor global
// ids, which gives 0.
TEST_F(CrtRoomInfoTest, VideoLayoutType) {
  struct Row {
    const char* name;
    std::vector<std::string> screen, members, global;
    int64_t type;
  } rows[] = {
      {"nothing set", {}, {}, {}, 0},
      {"video screen for me", {"u1"}, {"x", "me"}, {"g"}, 2},
      {"video screen for others falls back to the global layout", {"u1"}, {"x"}, {"g"}, 1},
      {"members without screen ids", {}, {"me"}, {}, 0},
      {"global layout only", {}, {}, {"g"}, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto info = installMeeting();
    info->setVideoScreenUserIds(row.screen);
    info->setSpecifyMemberUserIds(row.members);
    info->setGlobalPerspectiveUserIds(row.global);
    EXPECT_EQ(room().videoLayoutType(), row.type);
    EXPECT_EQ(room().hasCustomVideoLayoutSettings(), row.type != 0);
  }
}

// Zero stands for "not set", so a panel can't be stored with width 0: writing 0 after 420 brings
// 360 back. The two widths don't affect each other.
TEST_F(CrtRoomInfoTest, PanelWidthsReadTheDefaultWhileZero) {
  EXPECT_EQ(room().subtitleWidth(), 360);
  room().setSubtitleWidth(420);
  EXPECT_EQ(room().subtitleWidth(), 420);
  room().setSubtitleWidth(0);
  EXPECT_EQ(room().subtitleWidth(), 360);
  EXPECT_EQ(room().chatWidth(), 360);
  room().setChatWidth(300);
  EXPECT_EQ(room().chatWidth(), 300);
  EXPECT_EQ(room().subtitleWidth(), 360);
}

TEST_F(CrtRoomInfoTest, MeetingTitleAndStartTime) {
  EXPECT_FALSE(room().isInMeeting());
  EXPECT_EQ(room().meetingStartTimeInterval(), 0);
  auto info = installMeeting();
  info->setTitle("周会");
  info->setStartTime("2024-03-05 09:30:00");
  EXPECT_TRUE(room().isInMeeting());
  EXPECT_EQ(room().meetingTitle(), "周会");
  EXPECT_EQ(room().meetingStartTime(), "2024-03-05 09:30:00");
  // The expected seconds are computed from local time instead of being written as a number, so the
  // test doesn't depend on the time zone of the machine.
  const QDateTime local(QDate(2024, 3, 5), QTime(9, 30, 0));
  EXPECT_EQ(room().meetingStartTimeInterval(), static_cast<double>(local.toSecsSinceEpoch()));
  // This text doesn't fit kStartTimeFormat, and an unreadable start gives the same 0 as having no
  // meeting.
  info->setStartTime("2024/03/05");
  EXPECT_EQ(room().meetingStartTimeInterval(), 0);
}

TEST_F(CrtRoomInfoTest, WaitingRoomList) {
  const auto first = waiting("w1");
  const auto second = waiting("w2");
  room().waitRoomAddAttendee(first);
  room().waitRoomAddAttendee(second);
  // Adding a record also gives it a colour, with an index that here follows the order of arrival:
  // 0, then 1.
  EXPECT_EQ(first->colorIndex(), 0);
  EXPECT_EQ(first->avatarColorStr(), "1E64FF");
  EXPECT_EQ(second->colorIndex(), 1);

  // Same account, different object. The list keeps the first record, and the rejected one stays
  // without a colour, so it is left untouched.
  const auto again = waiting("w1");
  room().waitRoomAddAttendee(again);
  EXPECT_EQ(room().waitRoomCount(), 2) << "an account already waiting is not added";
  EXPECT_EQ(again->avatarColorStr(), "");
  EXPECT_TRUE(room().waitRoomHasAttendee("w2"));
  EXPECT_EQ(room().waitRoomAttendeeOfAccountId("w1"), first);
  EXPECT_EQ(room().waitRoomAttendeeOfAccountId("nobody"), nullptr);

  const auto before = room().waitRoomAttendeeList();
  room().waitRoomRemoveAttendee("w1");
  room().waitRoomRemoveAttendee("nobody");
  EXPECT_EQ(room().waitRoomAttendeeList(), (std::vector<std::shared_ptr<WaitRoomAttendee>>{second}));
  EXPECT_EQ(before.size(), 2u) << "a list read earlier stays as it was";
}

// The unread count is worked out from the waiting records, while the counter is a plain number set
// by callers, hence 2 against 7. Marking all as read clears both; adding "w3" afterwards raises
// only the count.
TEST_F(CrtRoomInfoTest, WaitingRoomUnreadCountAndCounterAreIndependent) {
  room().waitRoomAddAttendee(waiting("w1"));
  room().waitRoomAddAttendee(waiting("w2"));
  room().setWaitRoomUnRead(7);
  EXPECT_EQ(room().waitRoomUnReadCount(), 2);
  EXPECT_EQ(room().waitRoomUnRead(), 7);
  room().waitRoomAttendeeAllRead();
  EXPECT_EQ(room().waitRoomUnReadCount(), 0);
  EXPECT_EQ(room().waitRoomUnRead(), 0);
  room().waitRoomAddAttendee(waiting("w3"));
  EXPECT_EQ(room().waitRoomUnReadCount(), 1);
  EXPECT_EQ(room().waitRoomUnRead(), 0);
}

// Setting the whole list skips the duplicate check made when adding one attendee. Lookup and
// removal both take the last match, so one removal of "w" leaves the older record and "x".
TEST_F(CrtRoomInfoTest, DuplicateAccountsInTheListAnswerTheLastRecord) {
  const auto older = waiting("w");
  const auto newer = waiting("w");
  room().setWaitRoomAttendeeList({older, waiting("x"), newer});
  EXPECT_EQ(room().waitRoomAttendeeOfAccountId("w"), newer);
  room().waitRoomRemoveAttendee("w");
  EXPECT_EQ(room().waitRoomAttendeeList().front(), older);
  EXPECT_EQ(room().waitRoomCount(), 2);
}

// A launch record is installed first to show that a scheduled join drops it, as prepareToJoin()
// does.
TEST_F(CrtRoomInfoTest, ScheduledJoinPreparesAFreshJoinFlow) {
  room().setPreModel(std::make_shared<QvMeetingPreModuleModel>());
  bool succeeded = false;
  room().joinScheduleMeetingWithApmId("apm", "8800", "pw", "Ada", [&] { succeeded = true; });
  const auto join = room().joinModel();
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(room().preModel(), nullptr);
  EXPECT_EQ(join->apmId(), "apm");
  EXPECT_EQ(join->pmi(), "8800");
  EXPECT_EQ(join->password(), "pw");
  EXPECT_EQ(join->userName(), "Ada");
  // The caller hands over only a success handler, so the failure handler found here has to come
  // from the preparation itself.
  EXPECT_TRUE(static_cast<bool>(join->joinFail()));
  EXPECT_FALSE(succeeded) << "the join flow reports nothing by itself";
}

}  // namespace
