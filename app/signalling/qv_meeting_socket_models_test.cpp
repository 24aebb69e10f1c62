/*
 * Checks the record types behind a meeting's people lists: attendees in the room, people in the
 * waiting room and absent people who can be called. Most records are built either by their setters
 * or from JSON that first passes through the same null filter, and are then read back through
 * derived getters such as name, role tests, colour and avatar letters. Two process-wide singletons
 * feed some of those getters, the session account and the current room info, so the fixture resets
 * both around its tests. The last test covers the packed sort key on its own, without the fixture.
 */
#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"
#include "app/signalling/qv_meeting_socket_model_in_wait_room_attendee.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using Attendee = QvMeetingSocketModel_Attendee;

// Gives each test the session account "me" and an empty room. Without the reset in TearDown, a
// test that installs meeting info would leave its host behind for whatever runs next in the
// process.
class RoomRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvMeetingSdkConfig::shared().resetForTesting();
    QvMeetingSdkConfig::shared().setAccountId("me");
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }
  void TearDown() override {
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingSdkConfig::shared().resetForTesting();
  }
};

// What the meeting service sends, after the null filter turned numbers and
// flags into texts and nulls into "".
nlohmann::json filtered(const nlohmann::json& raw) { return WdSDKCommonTool::exceptionalDataFilter(raw); }

// Numbers and flags reach fromJson as texts, so this also covers parsing them back. Role 5 is 1 +
// 4, which makes the person creator and co-host at once, and device code 12 yields client type 2
// although no client type was sent. The unknown key must not disturb the rest.
TEST_F(RoomRecordsTest, AttendeeIsFilledFromFilteredJson) {
  const auto attendee = Attendee::fromJson(filtered({{"accountId", "a1"},
                                                     {"userId", "u1"},
                                                     {"name", nullptr},
                                                     {"phone", "138"},
                                                     {"role", 5},
                                                     {"deviceType", 12},
                                                     {"joinTime", 1700000000123.0},
                                                     {"audioAvailable", true},
                                                     {"deviceOperationTime", 42},
                                                     {"focusVideoStatus", 1},
                                                     {"unknownKey", "ignored"}}));
  EXPECT_EQ(attendee->accountId(), "a1");
  EXPECT_EQ(attendee->name(), "u1") << "a null name reads as the user id";
  EXPECT_EQ(attendee->phone(), "138");
  EXPECT_EQ(attendee->role(), 5u);
  EXPECT_TRUE(attendee->isCreator());
  EXPECT_TRUE(attendee->isCoinitiator());
  EXPECT_EQ(attendee->clientType(), 2u);
  EXPECT_DOUBLE_EQ(attendee->joinTime(), 1700000000123.0);
  EXPECT_TRUE(attendee->audioAvailable());
  EXPECT_FALSE(attendee->videoAvailable()) << "a missing key leaves the default";
  EXPECT_EQ(attendee->deviceOperationTime(), 42);
  EXPECT_TRUE(attendee->focusVideoStatus());
}

// The role is a set of bits: 1 is creator, 2 is host, 4 is co-host. So 3 (1 + 2) is creator and
// host. The exact value 10 is a special case that also counts as administrator; 11 differs from it
// by the creator bit alone and loses that. In these rows isAttendee holds where neither the host
// nor the co-host bit is set.
TEST_F(RoomRecordsTest, RoleTests) {
  struct Row {
    const char* name;
    uint64_t role;
    bool creator, host, cohost, attendee, admin;
  } rows[] = {
      {"unknown role is an attendee", 0, false, false, false, true, false},
      {"creator alone is still an attendee", 1, true, false, false, true, false},
      {"creator and host", 3, true, true, false, false, false},
      {"co-host", 4, false, false, true, false, false},
      {"ordinary attendee", 8, false, false, false, true, false},
      {"10 is the administrator, whatever its bits say", 10, false, true, false, false, true},
      {"11 has the same bits plus creator but is no administrator", 11, true, true, false, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Attendee attendee;
    attendee.setRole(row.role);
    EXPECT_EQ(attendee.isCreator(), row.creator);
    EXPECT_EQ(attendee.isInitiator(), row.host);
    EXPECT_EQ(attendee.isCoinitiator(), row.cohost);
    EXPECT_EQ(attendee.isAttendee(), row.attendee);
    EXPECT_EQ(attendee.isAdmin(), row.admin);
  }
}

// The fallback is worked out on reading: each setter here uncovers a better source, and the stored
// name wins once it is not empty.
TEST_F(RoomRecordsTest, NameFallsBackToUserIdThenAccountId) {
  Attendee attendee;
  attendee.setAccountId("acc");
  EXPECT_EQ(attendee.name(), "acc");
  attendee.setUserId("uid");
  EXPECT_EQ(attendee.name(), "uid");
  attendee.setName("Ada");
  EXPECT_EQ(attendee.name(), "Ada");
}

// Only the listed device codes decide the kind. Each row starts from a stored kind of 7, a value
// no listed code produces, so a 7 read back proves that the code left it alone, as 16 does.
TEST_F(RoomRecordsTest, ClientTypeFollowsTheDeviceCode) {
  struct Row {
    const char* name;
    uint64_t deviceType;
    uint64_t clientType;
  } rows[] = {
      {"8 is kind 1", 8, 1},   {"11 is kind 1", 11, 1}, {"14 is kind 1", 14, 1}, {"15 is kind 1", 15, 1},
      {"12 is kind 2", 12, 2}, {"17 is kind 2", 17, 2}, {"13 is kind 3", 13, 3}, {"18 is kind 3", 18, 3},
      {"19 is kind 8", 19, 8}, {"20 is kind 4", 20, 4}, {"other codes keep the stored kind", 16, 7},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Attendee attendee;
    attendee.setClientType(7);
    attendee.setDeviceType(row.deviceType);
    EXPECT_EQ(attendee.clientType(), row.clientType);
  }
  // Code 20 overwrites the stored kind with 4, and the unlisted code 99 then finds 4, not the
  // initial value. The kind therefore depends on the order of the setDeviceType calls.
  Attendee kept;
  kept.setDeviceType(20);
  EXPECT_EQ(kept.clientType(), 4u);
  kept.setDeviceType(99);
  EXPECT_EQ(kept.clientType(), 4u) << "the derived kind is stored";
}

// The setter normalises the index, so colorIndex() can differ from what was set. Values -1 to 6
// are kept; 7 and 9 both become 0. This is a reset and not a modulo, since 9 modulo 7 would give
// 2.
TEST_F(RoomRecordsTest, ColourIndexPicksThePaletteColour) {
  struct Row {
    const char* name;
    int64_t set;
    int64_t index;
    const char* colour;
  } rows[] = {
      {"local user", -1, -1, "1E64FF"}, {"first colour", 0, 0, "DA6363"}, {"second", 1, 1, "E28256"},
      {"third", 2, 2, "17A164"},        {"fourth", 3, 3, "435C72"},       {"fifth", 4, 4, "2F95C4"},
      {"sixth", 5, 5, "454A99"},        {"seventh, only when set", 6, 6, "CA72B5"},
      {"7 wraps to 0", 7, 0, "DA6363"}, {"9 wraps to 0", 9, 0, "DA6363"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Attendee attendee;
    attendee.setColorIndex(row.set);
    EXPECT_EQ(attendee.colorIndex(), row.index);
    EXPECT_EQ(attendee.avatarColorStr(), row.colour);
    // Absent items take the same raw index, so this also shows that 7 and 9 end on the first
    // colour there.
    QvIMAbsentAttendeeModel absent;
    absent.setColorIndex(row.set);
    EXPECT_EQ(absent.avatarColorStr(), row.colour) << "absent items share the palette";
  }
}

// Here the index is stored as given and reduced only when the colour is read: 9 stays 9 but shows
// the colour of 1. Slot 0 is the local-user blue, so slots 1 to 7 are the attendee palette shifted
// by one, unlike the attendee rule where blue belongs to -1.
TEST_F(RoomRecordsTest, WaitingRoomColourIsTakenModuloEight) {
  struct Row {
    const char* name;
    int64_t index;
    const char* colour;
  } rows[] = {
      {"first person gets the local-user blue", 0, "1E64FF"},
      {"second person gets the first palette colour", 1, "DA6363"},
      {"eighth person gets the seventh colour", 7, "CA72B5"},
      {"ninth person starts over", 8, "1E64FF"},
      {"9 modulo 8 is 1", 9, "DA6363"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvMeetingSocketModel_InWaitRoomAttendee waiting;
    waiting.setColorIndex(row.index);
    EXPECT_EQ(waiting.colorIndex(), row.index);
    EXPECT_EQ(waiting.avatarColorStr(), row.colour);
  }
}

// Lengths count UTF-16 units, and a cut must never fall inside a visible character. In "a", emoji,
// "b" the emoji takes two units, so the second unit would be half of it and only "a" remains. In
// the "xe" row the accent belongs to the "e", so both are dropped together. The flag is four units
// long but comes first, so it is kept although it exceeds two.
TEST_F(RoomRecordsTest, AvatarLetters) {
  struct Row {
    const char* name;
    const char* displayName;
    const char* letters;
  } rows[] = {
      {"empty name", "", ""},
      {"two units are used whole", "Al", "Al"},
      {"two Chinese characters are used whole", "张三", "张三"},
      {"Chinese: the last two characters", "张三丰", "三丰"},
      {"Chinese: blanks are removed first", "欧阳 娜娜", "娜娜"},
      {"Latin without blank: first two units", "Tom", "To"},
      {"Latin with blank: the two initials", "Li Lei", "LL"},
      {"an emoji is not split after the first letter", "a\U0001F600b", "a"},
      {"a letter keeps its mark or is left out", "xe\u0301z", "x"},
      {"a flag wider than two units is kept whole", "\U0001F1E8\U0001F1F3ab", "\U0001F1E8\U0001F1F3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Attendee attendee;
    // The account id gets the same text because an empty name falls back to it; this keeps the
    // empty row empty.
    attendee.setAccountId(row.displayName);
    attendee.setName(row.displayName);
    EXPECT_EQ(attendee.avatarLetter(), row.letters);
    QvMeetingSocketModel_InWaitRoomAttendee waiting;
    waiting.setRealName(row.displayName);
    EXPECT_EQ(waiting.avatarLetter(), row.letters);
  }
}

// An attendee writes changes through to the shared sort key, so a list can reorder by the key
// without rebuilding it from the record.
TEST_F(RoomRecordsTest, SettersKeepTheAttachedSortKeyCurrent) {
  Attendee attendee;
  attendee.setRole(2);  // no key yet: nothing to update
  auto key = std::make_shared<QvIMAttendeeSortHelper>();
  attendee.setSortHelper(key);
  // Changing 4 to 3 has to clear the co-host field as well as set the host field; a setter that
  // only switched fields on would leave the person ranked as both.
  attendee.setRole(4);
  EXPECT_FALSE(key->isInitiator());
  EXPECT_TRUE(key->isCoinitiator());
  attendee.setRole(3);
  EXPECT_TRUE(key->isInitiator());
  EXPECT_FALSE(key->isCoinitiator());
  attendee.setAudioAvailable(true);
  attendee.setVideoAvailable(true);
  attendee.setSubstreamAvailable(true);
  attendee.setFocusVideoStatus(true);
  attendee.setDeviceOperationTime(300);
  EXPECT_TRUE(key->audioAvaiable());
  EXPECT_TRUE(key->videoAvaiable());
  EXPECT_TRUE(key->substreamAvailable());
  EXPECT_TRUE(key->isFocus());
  EXPECT_EQ(key->deviceOperationTime(), 300);
  // The key holds just the initial, "Z" for "Zoe". The empty name that follows has no initial to
  // store, so the old one stays.
  attendee.setName("Zoe");
  EXPECT_EQ(key->firstName(), "Z");
  attendee.setName("");
  EXPECT_EQ(key->firstName(), "Z") << "an empty name leaves the initial";
}

// A target with its own colour, media state and key takes over a source that differs in those
// fields. What must survive is set to values the source lacks, so an accidental copy shows up.
TEST_F(RoomRecordsTest, UpdateWithWsModelCopiesIdentityAndRoleButNotMediaOrColour) {
  Attendee target;
  target.setIsPlaceHolder(true);
  target.setColorIndex(3);
  target.setClientType(9);
  target.setVideoAvailable(true);
  target.setDeviceOperationTime(11);
  auto key = std::make_shared<QvIMAttendeeSortHelper>();
  target.setSortHelper(key);

  Attendee source;
  source.setAccountId("a1");
  source.setUserId("u1");  // no stored name: the display name is the user id
  source.setRole(2);
  source.setDeviceType(13);
  source.setJoinTime(99);
  source.setPhone("555");
  source.setFocusVideoStatus(true);
  source.setColorIndex(5);
  source.setAudioAvailable(true);

  target.updateWithWsModel(source);
  EXPECT_EQ(target.accountId(), "a1");
  EXPECT_EQ(target.userId(), "u1");
  EXPECT_EQ(target.name(), "u1");
  EXPECT_EQ(target.role(), 2u);
  EXPECT_EQ(target.deviceType(), 13u);
  EXPECT_DOUBLE_EQ(target.joinTime(), 99);
  EXPECT_EQ(target.phone(), "555");
  EXPECT_TRUE(target.focusVideoStatus());
  // The target began as a placeholder; taking over a real record ends that.
  EXPECT_FALSE(target.isPlaceHolder());
  EXPECT_TRUE(key->isInitiator()) << "the setters ran";
  EXPECT_TRUE(key->isFocus());
  // Colour stays 3 and not 5, video stays on, and audio stays off although the source has it on.
  // These belong to the target and are not part of the update.
  EXPECT_EQ(target.colorIndex(), 3);
  EXPECT_TRUE(target.videoAvailable());
  EXPECT_FALSE(target.audioAvailable());
  EXPECT_EQ(target.deviceOperationTime(), 11);
  // The same key object must stay attached, because a list may hold it too; a fresh key would cut
  // that link.
  EXPECT_EQ(target.sortHelper(), key);
}

// The session account is "me" from SetUp. A record without an account id is nobody, so it must not
// match.
TEST_F(RoomRecordsTest, IsMyselfComparesWithTheSessionAccount) {
  Attendee attendee;
  EXPECT_FALSE(attendee.isMyself());
  attendee.setAccountId("other");
  EXPECT_FALSE(attendee.isMyself());
  attendee.setAccountId("me");
  EXPECT_TRUE(attendee.isMyself());
}

// The waiting-room record keeps "12" as the text the filter produced, whereas the attendee record
// turns the same field into a number. Code that shares device logic between the two has to
// convert.
TEST_F(RoomRecordsTest, WaitingRoomRecordFromJsonKeepsTheDeviceCodeAsText) {
  const auto waiting = QvMeetingSocketModel_InWaitRoomAttendee::fromJson(
      filtered({{"accountId", "w1"}, {"realName", "王五"}, {"deviceType", 12}, {"attendeeStatu", 1}, {"hasRead", 0}}));
  EXPECT_EQ(waiting->accountId(), "w1");
  EXPECT_EQ(waiting->realName(), "王五");
  EXPECT_EQ(waiting->deviceType(), "12");
  EXPECT_EQ(waiting->attendeeStatu(), 1u);
  EXPECT_FALSE(waiting->hasRead());
}

// Builds an absent item the way service data arrives, through the filter, so the tests can write
// plain JSON with numbers and nulls.
std::shared_ptr<QvIMAbsentAttendeeModel> absentItem(const nlohmann::json& record) {
  auto item = std::make_shared<QvIMAbsentAttendeeModel>();
  item->setSocketModel(QvIMAbsentAttendeeSocketModel::fromJson(filtered(record)));
  return item;
}

// Status 5 is the one that blocks another call, since a call is already running. Unknown codes
// such as 7 and the initial 0 fall into the unanswered case, so a new code from the service still
// shows a sensible text and allows calling.
TEST_F(RoomRecordsTest, AbsentCallStatesGiveTextAndColour) {
  const QColor grey = WdSDKCommonTool::colorFromString("000000", 0.46);
  struct Row {
    const char* name;
    int status;
    const char* text;
    QColor colour;
    bool canCall;
  } rows[] = {
      {"rejected", 3, "已拒绝", WdSDKCommonTool::colorFromString("FF4754"), true},
      {"busy", 4, "用户正忙", WdSDKCommonTool::colorFromString("FF7700"), true},
      {"calling is the only state that cannot be called", 5, "呼叫中...", WdSDKCommonTool::colorFromString("1E64FF"),
       false},
      {"left", 6, "已离开", grey, true},
      {"unknown state 7 reads unanswered", 7, "未接听", grey, true},
      {"no state yet reads unanswered", 0, "未接听", grey, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const auto item = absentItem({{"aid", "x"}, {"callStatus", row.status}});
    EXPECT_EQ(item->callStatusStr(), row.text);
    EXPECT_EQ(item->callStatusColor(), row.colour);
    EXPECT_EQ(item->canMakeCall(), row.canCall);
  }
  // An item without a socket model has nobody to call, so the answer is false although a record
  // with status 0 would give true.
  EXPECT_FALSE(QvIMAbsentAttendeeModel().canMakeCall()) << "no record, no call";
}

// The two name getters hide a missing key behind an empty text, while userId() stays an optional,
// so callers can tell "not sent" from "sent empty".
TEST_F(RoomRecordsTest, AbsentRecordTextsReadEmptyWhenMissing) {
  const auto item = absentItem({{"aid", "x"}});
  EXPECT_EQ(item->socketModel()->userName(), "");
  EXPECT_EQ(item->socketModel()->orgName(), "");
  EXPECT_FALSE(item->socketModel()->userId().has_value());
}

// One character is taken from the name, else from the user id: "李雷" gives "李", and an empty name
// with id "uid" gives "u".
TEST_F(RoomRecordsTest, AbsentAvatarText) {
  struct Row {
    const char* name;
    nlohmann::json record;
    const char* avatar;
  } rows[] = {
      {"first character of the name", {{"userName", "李雷"}, {"userId", "u"}}, "李"},
      {"user id when the name is empty", {{"userName", ""}, {"userId", "uid"}}, "u"},
      {"empty when both are empty", {{"userName", ""}}, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(absentItem(row.record)->avatarStr(), row.avatar);
  }
}

// Items with the same aid are equal even when their names differ, so a refreshed record matches
// its older self.
TEST_F(RoomRecordsTest, AbsentItemsAreEqualByAidAlone) {
  const auto a = absentItem({{"aid", "x"}, {"userName", "one"}});
  const auto b = absentItem({{"aid", "x"}, {"userName", "two"}});
  const auto c = absentItem({{"aid", "y"}});
  const auto noAid = absentItem({{"userId", "u"}});
  EXPECT_TRUE(a->isEqual(*b));
  EXPECT_FALSE(a->isEqual(*c));
  // Equality is not reflexive here: an item without an aid does not even equal itself, so a search
  // by isEqual cannot find it.
  EXPECT_FALSE(noAid->isEqual(*noAid)) << "an absent aid equals nothing";
  // Different aids share a hash. Equal items still have equal hashes, but the hash must not be
  // used to tell two items apart.
  EXPECT_EQ(a->hash(), c->hash());
}

// The aid is compared with the initiator in the shared meeting info, which must be installed
// before the question is asked. An empty or missing aid does not match "host" and so remains
// removable.
TEST_F(RoomRecordsTest, TheHostCannotBeRemovedFromTheAbsentList) {
  auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
  info->setInitiator("host");
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  struct Row {
    const char* name;
    nlohmann::json record;
    bool removable;
  } rows[] = {
      {"the host stays", {{"aid", "host"}}, false},
      {"anybody else may go", {{"aid", "guest"}}, true},
      {"an empty aid may go", {{"aid", ""}}, true},
      {"no aid may go", {{"userId", "u"}}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(absentItem(row.record)->canBeRemoved(), row.removable);
  }
}

// A larger Value() sorts first. The host field weighs more than co-host, audio and video together,
// so fields compare in order of rank. An earlier join gives a larger value (10 beats 20), yet
// joinTime() still reads back the time as it was set.
TEST(QvIMAttendeeSortHelper, FieldsOrderTheKey) {
  QvIMAttendeeSortHelper host, cohost, early, late;
  host.setIsInitiator(true);
  cohost.setIsCoinitiator(true);
  cohost.setAudioAvaiable(true);
  cohost.setVideoAvaiable(true);
  early.setJoinTime(10);
  late.setJoinTime(20);
  EXPECT_GT(host.Value(), cohost.Value()) << "the host outranks every lower field";
  EXPECT_GT(early.Value(), late.Value()) << "an earlier join sorts first";
  EXPECT_EQ(early.joinTime(), 10);
  QvIMAttendeeSortHelper name;
  name.setFirstName("b");
  EXPECT_EQ(name.firstName(), "b");
  name.setFirstName("#");
  EXPECT_EQ(name.firstName(), "b") << "a character outside the alphabet leaves the field";
  // The packed number must stay non-negative; a set sign bit would turn the top rank into the
  // lowest.
  EXPECT_GE(host.Value(), 0);
}

}  // namespace
