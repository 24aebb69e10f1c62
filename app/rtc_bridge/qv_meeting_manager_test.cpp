/*
 * Checks how a participant model answers questions about itself, and how the manager's local
 * participant takes its ids and name from the session configuration. The configuration and the
 * manager are process-wide singletons, so values set here outlast the test that sets them. The
 * model tests build their own objects and share nothing.
 */
#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/rtc_bridge/qvm_user_model.h"

#include <gtest/gtest.h>

TEST(QvMeetingManager, MyselfIsMadeOnceFromTheSessionConfiguration) {
  QvMeetingSdkConfig::shared().setAccountId("A1");
  QvMeetingSdkConfig::shared().setAccountName("Ada");
  auto me = QvMeetingManager::shared().myself();
  ASSERT_NE(me, nullptr);
  EXPECT_EQ(me->userId(), "A1");
  EXPECT_EQ(me->accountId(), "A1");
  EXPECT_EQ(me->name(), "Ada");
  EXPECT_EQ(me->streamType(), 0u);
  EXPECT_TRUE(me->isSelf());
  // A later change of the configured name must not lead to a second model: the comparison is by
  // pointer.
  QvMeetingSdkConfig::shared().setAccountName("Changed");
  EXPECT_EQ(QvMeetingManager::shared().myself(), me);
  QvMUserModel other;
  EXPECT_FALSE(other.isSelf());
}

// Attendee means neither host nor co-host. The creator bit does not count, so role 1 is creator
// and attendee at once, while 1 | 2 is creator and host only.
TEST(QvMUserModel, RoleTests) {
  struct Row {
    const char* name;
    uint64_t role;
    bool creator, host, cohost, attendee;
  } rows[] = {
      {"unknown role is an attendee", 0, false, false, false, true},
      {"creator and host", 1 | 2, true, true, false, false},
      {"co-host", 4, false, false, true, false},
      {"ordinary attendee", 8, false, false, false, true},
      {"creator alone is still an attendee", 1, true, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvMUserModel user;
    user.setRole(row.role);
    EXPECT_EQ(user.isCreator(), row.creator);
    EXPECT_EQ(user.isInitiator(), row.host);
    EXPECT_EQ(user.isCoinitiator(), row.cohost);
    EXPECT_EQ(user.isAttendee(), row.attendee);
  }
}

TEST(QvMUserModel, NameFallsBackToUserIdThenAccountId) {
  QvMUserModel user;
  user.setAccountId("acc");
  EXPECT_EQ(user.name(), "acc");
  user.setUserId("uid");
  EXPECT_EQ(user.name(), "uid");
  user.setName("Ada");
  EXPECT_EQ(user.name(), "Ada");
}
