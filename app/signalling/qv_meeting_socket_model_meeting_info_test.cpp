/*
 * Exercises the meeting model through its public methods, with real attendee and invitation
 * records built by small helpers. The model leans on two process-wide singletons, the SDK
 * configuration and the room manager, so the fixture resets both around each test. The attendee
 * tests cover filtering, order, colours, roles, caching and names; the last two run the same
 * invitation calls inside and outside the meeting app.
 */
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_im_absent_attendee_model.h"
#include "app/signalling/qv_im_absent_attendee_socket_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_attendee.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using Attendee = QvMeetingSocketModel_Attendee;
using MeetingInfo = QvMeetingSocketModel_MeetingInfo;
using AttendeePtr = std::shared_ptr<Attendee>;
using AbsentPtr = std::shared_ptr<QvIMAbsentAttendeeModel>;

// Helpers that turn records into plain string lists let a single comparison check both membership
// and order.
class MeetingInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QvMeetingSdkConfig::shared().resetForTesting();
    // The local account must be set before any record is used, because records with the id "me"
    // have to count as the local user.
    QvMeetingSdkConfig::shared().setAccountId("me");
    // Leaves no current meeting behind, which would otherwise affect the host name and the
    // filtering of absent people.
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
  }
  void TearDown() override {
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  // A record with a sort key of the given value, so the display order is known.
  static AttendeePtr attendee(const std::string& accountId, int64_t sortValue = 0, uint64_t role = 8) {
    auto record = std::make_shared<Attendee>();
    record->setAccountId(accountId);
    // The user id differs from the account id, so code that mixes the two up fails visibly.
    record->setUserId("u-" + accountId);
    record->setName("name-" + accountId);
    record->setRole(role);
    auto key = std::make_shared<QvIMAttendeeSortHelper>();
    key->setValue(sortValue);
    // The key is attached after the role, so the role set above leaves no trace in it and the
    // order depends on sortValue alone. A test that wants the role in the key sets the role again.
    record->setSortHelper(key);
    return record;
  }

  static std::vector<std::string> ids(const std::vector<AttendeePtr>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record->accountId());
    return out;
  }

  static std::vector<std::string> colours(const std::vector<AttendeePtr>& records) {
    std::vector<std::string> out;
    for (const auto& record : records) out.push_back(record->avatarColorStr());
    return out;
  }

  // An empty aid or user id is left unset rather than stored as an empty string, which gives the
  // tests invitations with no aid.
  static AbsentPtr absent(const std::string& aid, const std::string& userId, uint64_t callStatus = 0) {
    auto record = std::make_shared<QvIMAbsentAttendeeSocketModel>();
    if (!aid.empty()) record->setAid(aid);
    if (!userId.empty()) record->setUserId(userId);
    record->setCallStatus(callStatus);
    auto item = std::make_shared<QvIMAbsentAttendeeModel>();
    item->setSocketModel(record);
    return item;
  }

  static std::vector<std::string> aids(const std::vector<AbsentPtr>& items) {
    std::vector<std::string> out;
    // Items without an aid stay visible in the comparison instead of vanishing from it.
    for (const auto& item : items) out.push_back(item->socketModel()->aid().value_or("<none>"));
    return out;
  }
};

// Parses a whole meeting, so the mapper, the setters and the attendee pipeline are checked
// together. The record with role 10 is the administrator.
TEST_F(MeetingInfoTest, AdministratorNeverStaysInTheAttendeeList) {
  const nlohmann::json data = WdSDKCommonTool::exceptionalDataFilter(
      {{"title", "周会"},
       {"initiator", "host"},
       {"shareRange", 1},
       {"allSoundOff", true},
       {"lock", "on"},
       {"globalPerspectiveUserIds", {"u1", "u1", "u2"}},
       {"attendeeList",
        {{{"accountId", "host"}, {"name", "主持人"}, {"role", 3}},
         {{"accountId", "admin"}, {"name", "系统管理员"}, {"role", 10}},
         {{"accountId", "guest"}, {"name", "Guest"}, {"role", 8}}}}});
  const auto info = MeetingInfo::fromJson(data);
  EXPECT_EQ(info->title(), "周会");
  EXPECT_EQ(info->shareRange(), 1u);
  EXPECT_TRUE(info->allSoundOff());
  EXPECT_EQ(info->lock(), MeetingInfo::kLockOn);
  // The repeated "u1" is dropped by the setter that the mapper calls.
  EXPECT_EQ(info->globalPerspectiveUserIds(), (std::vector<std::string>{"u1", "u2"}));

  EXPECT_EQ(ids(info->attendeeList()), (std::vector<std::string>{"host", "guest"}));
  EXPECT_EQ(info->attendeeSet().size(), 2u);
  EXPECT_FALSE(info->hasAttendeeWithId("admin"));
  EXPECT_EQ(info->attendeeDic().count("admin"), 0u);
  // Caching happens before administrators are filtered out, so the record is missing from the list
  // and the names but present here.
  ASSERT_EQ(info->cachedUserInfo().count("admin"), 1u) << "the administrator is still cached";
  EXPECT_EQ(info->attendeeDic()["host"], "主持人");

  auto admin = attendee("admin2", 0, 10);
  info->addAttendee(admin);
  EXPECT_FALSE(info->hasAttendee(admin)) << "adding an administrator is refused";
}

TEST_F(MeetingInfoTest, OrderIsByKeyAndColoursFollowTheOrderOnce) {
  auto info = std::make_shared<MeetingInfo>();
  // Given out of order on purpose: the keys 50, 9, 5 and 1 must come out descending. The local
  // user takes its own colour and the others get indexes 0, 1 and 2.
  info->setAttendeeList({attendee("low", 1), attendee("me", 50), attendee("high", 9), attendee("mid", 5)});
  EXPECT_EQ(ids(info->attendeeSet()), (std::vector<std::string>{"me", "high", "mid", "low"}));
  EXPECT_EQ(colours(info->attendeeSet()), (std::vector<std::string>{"1E64FF", "DA6363", "E28256", "17A164"}));

  // Newcomers take the next colours; nobody present changes colour.
  for (int i = 0; i < 4; ++i) info->addAttendee(attendee("n" + std::to_string(i), 0));
  // All newcomers have key 0 and so line up below "low", which has index 2. They get 3, 4, 5 and
  // then (5 + 1) % 6 = 0, the colour that "high" already has.
  EXPECT_EQ(colours(info->attendeeSet()),
            (std::vector<std::string>{"1E64FF", "DA6363", "E28256", "17A164", "435C72", "2F95C4", "454A99",
                                      "DA6363"}))
      << "indexes run 0 to 5, so the seventh other participant is back at the first colour";

  // With "high" gone, "mid" moves up to position 1; a fresh numbering would have given it the
  // first colour.
  info->removeAttendee("high");
  EXPECT_EQ(colours(info->attendeeSet())[1], "E28256") << "mid keeps its colour when high leaves";

  const auto noKey = std::make_shared<Attendee>();
  noKey->setAccountId("nokey");
  auto negative = attendee("negative", -5);
  // The negative key goes in first, so it can only end up last if the record without a key is
  // really sorted above it.
  info->addAttendee(negative);
  info->addAttendee(noKey);
  EXPECT_EQ(info->attendeeSet().back(), negative) << "a record without a key counts as 0, above negative keys";
}

TEST_F(MeetingInfoTest, SetIsBuiltOfDistinctObjectsNotDistinctAccounts) {
  auto info = std::make_shared<MeetingInfo>();
  auto once = attendee("a");
  // The repeated pointer collapses into one entry, while the second object with the id "a" stays,
  // which leaves two.
  info->setAttendeeList({once, once, attendee("a")});
  EXPECT_EQ(info->attendeeSet().size(), 2u);
}

TEST_F(MeetingInfoTest, AttendeeDicKeepsNamesOfEarlierParticipants) {
  auto info = std::make_shared<MeetingInfo>();
  info->setAttendeeList({attendee("a"), attendee("b")});
  // An empty list clears the set, but the names recorded by the first call must survive it.
  info->setAttendeeList({});
  EXPECT_TRUE(info->attendeeSet().empty());
  EXPECT_EQ(info->attendeeDic()["a"], "name-a");
  EXPECT_EQ(info->attendeeDic()["b"], "name-b");
}

// Follows the three ways through addAttendee(): a new place-holder, one already present, and a
// confirmed record added twice.
TEST_F(MeetingInfoTest, AddAttendeeRules) {
  auto info = std::make_shared<MeetingInfo>();
  auto placeholder = attendee("p");
  placeholder->setIsPlaceHolder(true);
  info->addAttendee(placeholder);
  ASSERT_TRUE(info->hasAttendee(placeholder)) << "a new place-holder is added";
  EXPECT_EQ(info->cachedUserInfo().count("p"), 0u) << "place-holders are never cached";

  // The object in the set now says "renamed", but the second add returns early, so the name
  // recorded by the first add remains.
  placeholder->setName("renamed");
  info->addAttendee(placeholder);
  EXPECT_EQ(info->attendeeDic()["p"], "name-p") << "an existing place-holder stops before the names";

  auto confirmed = attendee("c");
  info->addAttendee(confirmed);
  confirmed->setName("again");
  // The same object again takes the update path, which adds no second entry, records the new name
  // and caches the record.
  info->addAttendee(confirmed);
  EXPECT_EQ(info->attendeeSet().size(), 2u);
  EXPECT_EQ(info->attendeeDic()["c"], "again");
  EXPECT_EQ(info->cachedUserInfo().at("c"), confirmed) << "the update path caches the record";
}

// Neither the local user nor an unknown id may change the set; the last call shows that an
// ordinary attendee does go.
TEST_F(MeetingInfoTest, RemoveAttendeeNeverRemovesMyself) {
  auto info = std::make_shared<MeetingInfo>();
  info->setAttendeeList({attendee("me", 9), attendee("x", 1)});
  info->removeAttendee("me");
  info->removeAttendee("nobody");
  EXPECT_EQ(ids(info->attendeeSet()), (std::vector<std::string>{"me", "x"}));
  info->removeAttendee("x");
  EXPECT_EQ(ids(info->attendeeSet()), (std::vector<std::string>{"me"}));
}

TEST_F(MeetingInfoTest, UpdateAttendeeMergesIntoEveryRecordOfTheAccount) {
  auto info = std::make_shared<MeetingInfo>();
  // Two objects for one account, which the set allows, so the merge has to reach both and not stop
  // at the first.
  auto first = attendee("a");
  auto second = attendee("a");
  info->setAttendeeList({first, second, attendee("b")});
  auto news = std::make_shared<Attendee>();
  news->setAccountId("a");
  news->setName("Neo");
  news->setRole(4);
  info->updateAttendee(news);
  EXPECT_EQ(first->name(), "Neo");
  EXPECT_EQ(second->name(), "Neo");
  EXPECT_EQ(second->role(), 4u);
  EXPECT_EQ(info->attendeeDic()["a"], "Neo");
  // The cache holds the incoming record itself, not one of the merged entries.
  EXPECT_EQ(info->cachedUserInfo().at("a"), news);
}

// In each row the target receives newRole while the other record is watched for side effects. In
// the first, 5 becomes (5 & 1) | 2 = 3, and the other's 2 loses the host bit, reaches 0 and
// becomes 8. In the third, 4 is no host role, so the other keeps its 2.
TEST_F(MeetingInfoTest, ChangeRoleKeepsTheCreatorBitAndOneHost) {
  struct Row {
    const char* name;
    uint64_t targetRole, otherRole, newRole;
    uint64_t targetAfter, otherAfter;
  } rows[] = {
      {"creator co-host made host keeps the creator bit", 1 | 4, 2, 2, 3, 8},
      {"host hand-over leaves the old host's other bits", 4, 2 | 1, 2, 2, 1},
      {"making a co-host does not touch the host", 8, 2, 4, 4, 2},
      {"a role that leaves no bit on another record becomes 8", 8, 0, 4, 4, 8},
  };
  for (const Row& row : rows) {
    // Adds the row's name to any failure message, since all rows share the same checks.
    SCOPED_TRACE(row.name);
    auto info = std::make_shared<MeetingInfo>();
    auto target = attendee("t", 0, row.targetRole);
    auto other = attendee("o", 0, row.otherRole);
    info->setAttendeeList({target, other});
    info->changeRole(row.newRole, "t");
    EXPECT_EQ(target->role(), row.targetAfter);
    EXPECT_EQ(other->role(), row.otherAfter);
  }
}

TEST_F(MeetingInfoTest, ChangeRoleReSortsByTheUpdatedKeys) {
  auto info = std::make_shared<MeetingInfo>();
  auto host = attendee("host", 0, 2);
  host->setRole(2);  // puts the host bit into the key
  // Both keys start from 0, so only the host bit added by the line above separates the two;
  // handing the role over must reverse them.
  auto guest = attendee("guest", 0, 8);
  info->setAttendeeList({host, guest});
  ASSERT_EQ(ids(info->attendeeSet()), (std::vector<std::string>{"host", "guest"}));
  info->changeRole(2, "guest");
  EXPECT_EQ(ids(info->attendeeSet()), (std::vector<std::string>{"guest", "host"}));
}

TEST_F(MeetingInfoTest, CacheRules) {
  auto info = std::make_shared<MeetingInfo>();
  // A null record is ignored without a crash, as the list version passes its entries on unchecked.
  info->cacheAttendeeInfo(nullptr);
  auto noId = std::make_shared<Attendee>();
  info->cacheAttendeeInfo(noId);
  EXPECT_TRUE(info->cachedUserInfo().empty()) << "nothing without an account id";

  auto old = attendee("a");
  old->setPhone("1");
  auto newer = attendee("a");
  newer->setPhone("2");
  info->cacheAttendeeInfo(old);
  info->cacheAttendeeInfo(newer);
  EXPECT_EQ(info->cachedUserInfo().at("a"), newer) << "a later record replaces the earlier one";

  // A place-holder that shares only the account id with the cached record. The merge brings in
  // phone and name and ends its place-holder state.
  auto fresh = std::make_shared<Attendee>();
  fresh->setAccountId("a");
  fresh->setIsPlaceHolder(true);
  fresh->setVideoAvailable(true);
  info->applyCachedAttendeeInfoTo(fresh);
  EXPECT_EQ(fresh->phone(), "2");
  EXPECT_EQ(fresh->name(), "name-a");
  EXPECT_FALSE(fresh->isPlaceHolder());
  EXPECT_TRUE(fresh->videoAvailable()) << "media flags are not taken from the cache";

  info->removeCachedAttendeeInfo("a");
  // An empty id returns at once and must do no harm.
  info->removeCachedAttendeeInfo("");
  EXPECT_TRUE(info->cachedUserInfo().empty());
}

TEST_F(MeetingInfoTest, CreatorAndHostNames) {
  auto info = std::make_shared<MeetingInfo>();
  EXPECT_EQ(info->shortCreatorName(), "not found");
  EXPECT_EQ(info->fullCreatorName(), "not found");
  info->setCreator("c");
  // Each of these characters takes several bytes in UTF-8, so a limit counted in bytes would cut
  // far earlier. Of the 25, the first 19 remain before the dots.
  const std::string longName = "一二三四五六七八九十一二三四五六七八九十一二三四五";  // 25 characters
  info->attendeeDic()["c"] = longName;
  EXPECT_EQ(info->fullCreatorName(), longName);
  EXPECT_EQ(info->shortCreatorName(), "一二三四五六七八九十一二三四五六七八九...");
  info->attendeeDic()["c"] = "一二三四五六七八九十一二三四五六七八九十";
  EXPECT_EQ(info->shortCreatorName(), "一二三四五六七八九十一二三四五六七八九十") << "20 characters fit";
  // A recorded but empty name gives the same answer as no name at all.
  info->attendeeDic()["c"] = "";
  EXPECT_EQ(info->shortCreatorName(), "not found");

  info->setInitiator("host");
  // The host is looked up through the manager, so the model has to be its current meeting before
  // the name can be found.
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  EXPECT_EQ(info->currentInitiatorName(), "未入会");
  info->addAttendee(attendee("host"));
  EXPECT_EQ(info->currentInitiatorName(), "name-host");
}

// Runs one set of invitations through every operation in turn, so each step depends on what the
// earlier ones left.
TEST_F(MeetingInfoTest, AbsentListOperationsInTheMeetingApp) {
  auto info = std::make_shared<MeetingInfo>();
  EXPECT_TRUE(info->isCallingAll()) << "true for an empty set";
  const auto twin = absent("a", "ua");
  // Four items go in, two of them different objects with the aid "a". As this is the first
  // addition, it fills the raw list and assigns colours too.
  info->addAbsentAttendees({absent("a", "ua"), twin, absent("b", "ub", 5), absent("", "un")});
  EXPECT_EQ(aids(info->absentAttendeeSet()), (std::vector<std::string>{"a", "b", "<none>"}))
      << "a first add acts as a set: the same aid is one item";
  EXPECT_EQ(info->absentAttendeeList().size(), 4u) << "the list is kept as given";
  EXPECT_EQ(info->absentAttendeeSet()[0]->avatarColorStr(), "DA6363");
  EXPECT_EQ(info->absentAttendeeSet()[1]->avatarColorStr(), "E28256");

  const auto late = absent("c", "uc");
  // This "b" has another user id but still counts as the one present, since the aid decides.
  info->addAbsentAttendees({absent("b", "other"), late});
  EXPECT_EQ(aids(info->absentAttendeeSet()), (std::vector<std::string>{"a", "b", "<none>", "c"}));
  EXPECT_EQ(late->avatarColorStr(), "") << "later additions get no colour";

  EXPECT_TRUE(info->hasAbsentAttendees());
  EXPECT_FALSE(info->isCallingAll());
  EXPECT_EQ(info->allAbsentAttendeeAids(), (std::vector<std::string>{"a", "b", "c"}));
  // "ub" is missing because its call status of 5 means it is being called.
  EXPECT_EQ(info->allAbsentAttendeeUids_notCalling(), (std::vector<std::string>{"ua", "un", "uc"}));

  // A second model, not the one under test, is made current, which shows that the initiator is
  // read from the manager.
  auto current = std::make_shared<MeetingInfo>();
  current->setInitiator("a");
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(current);
  EXPECT_EQ(info->allAbsentAttendeeUids(true), (std::vector<std::string>{"ub", "un", "uc"}))
      << "the current meeting's host is left out";
  EXPECT_EQ(info->allAbsentAttendeeUids(false), (std::vector<std::string>{"ua", "ub", "un", "uc"}));

  info->updateAbsentAttendeeWithAccountId("uc", 5);
  EXPECT_EQ(late->socketModel()->callStatus(), 5u) << "matched by user id";

  // The ids are out of order and one is unknown; neither matters, and the item without an aid
  // stays.
  info->removeAbsentAttendeeWithAccountIds({"c", "a", "zzz"});
  EXPECT_EQ(aids(info->absentAttendeeSet()), (std::vector<std::string>{"b", "<none>"}));
}

TEST_F(MeetingInfoTest, AbsentSetReadsEmptyOutsideTheMeetingApp) {
  // A different business id makes the configuration report that this is not the meeting app.
  QvMeetingSdkConfig::shared().setBizId("another-host");
  ASSERT_FALSE(QvMeetingSdkConfig::shared().isQvMeetingApp());
  auto info = std::make_shared<MeetingInfo>();
  info->setAbsentAttendeeList({absent("a", "ua", 3), absent("b", "ub")});
  // Returns before storing anything, so the raw list keeps its two items while every view based on
  // the set is empty.
  info->addAbsentAttendees({absent("c", "uc")});
  EXPECT_EQ(info->absentAttendeeList().size(), 2u);
  EXPECT_TRUE(info->absentAttendeeSet().empty());
  EXPECT_FALSE(info->hasAbsentAttendees());
  // An empty set satisfies the condition, even though one of the stored invitations has status 3
  // and the other 0.
  EXPECT_TRUE(info->isCallingAll());
  EXPECT_TRUE(info->allAbsentAttendeeAids().empty());
  EXPECT_TRUE(info->allAbsentAttendeeUids(false).empty());
  EXPECT_TRUE(info->allAbsentAttendeeUids_notCalling().empty());
}

}  // namespace
