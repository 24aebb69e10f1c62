/*
 * Writes straight into the process-wide manager and room info, so a test works on the same objects
 * the rows read. SetUp clears both, installs a recording cloud and starts the local user as a
 * plain attendee. A test then picks its own role with me, adds people with remote and sets the
 * focus and chat range with room. TearDown clears the same state and drains the queues, so work
 * posted by one test does not run in the next.
 */
#pragma once

// The process-wide participant list and room state the attendee rows read,
// set up and torn down per test.

#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/recording_device_manager.h"
#include "tests/support/recording_rtc_cloud.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <memory>
#include <string>

namespace attendees_test {

constexpr uint64_t kHost = QvMUserModel::kRoleHost;
constexpr uint64_t kCoHost = QvMUserModel::kRoleCoHost;
constexpr uint64_t kAttendee = QvMUserModel::kRoleAttendee;

class AttendeesFixture : public testing::Test {
 public:
  void SetUp() override {
    WdSDKFlowLogManager::sharedInstance().openFileAndStart();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    if (manager().myself()->accountId().empty()) manager().myself()->setAccountId("local");
    // For meeting participants the user id is the account id.
    if (manager().myself()->userId().empty()) manager().myself()->setUserId(manager().myself()->accountId());
    // The static's initialiser runs once per process, so initRtc is called for the first test and
    // later tests share that cloud.
    static auto* cloud = [] {
      auto* stand_in = new testsupport::RecordingRtcCloud;
      stand_in->setDeviceManager(new testsupport::RecordingDeviceManager);
      manager().initRtc(stand_in);
      return stand_in;
    }();
    (void)cloud;
    manager().resetUsersForRoomEntry();
    // resetUser leaves the role at 0, so the attendee role has to be set after it.
    resetUser(*manager().myself());
    manager().myself()->setRole(kAttendee);
  }
  void TearDown() override {
    resetUser(*manager().myself());
    manager().resetUsersForRoomEntry();
    QvMeetingCrtRoomInfoMgr::shared().resetForTesting();
    platform::dispatch::runMainQueueUntilIdle();
    QCoreApplication::sendPostedEvents();
  }

  static QvMeetingManager& manager() { return QvMeetingManager::shared(); }
  static std::shared_ptr<QvMUserModel> me(uint64_t role) {
    manager().myself()->setRole(role);
    return manager().myself();
  }
  static std::shared_ptr<QvMUserModel> remote(const std::string& id, uint64_t role = kAttendee) {
    manager().addUser(id, "{}");
    // Drained before the lookup so that work addUser posted has run; a user still not found is
    // returned as null.
    platform::dispatch::runMainQueueUntilIdle();
    auto user = manager().userForId(id);
    if (user) user->setRole(role);
    return user;
  }
  // The room's focus video (empty for none) and chat range.
  static void room(const std::string& focusUserId, uint64_t chatRange = 0) {
    // Each call replaces the whole model, so a focus set by an earlier call is lost unless it is
    // passed again.
    auto info = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    info->setFocusUserId(focusUserId);
    info->setChatRange(chatRange);
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(info);
  }

 private:
  static void resetUser(QvMUserModel& user) {
    user.setRole(0);
    user.setName("");
    user.setAudioAvailable(false);
    user.setVideoAvailable(false);
    user.setFocusVideoStatus(false);
    user.setIsScreenSharing(false);
    user.setCurrentVolume(0);
    user.setCrtCell(nullptr);
  }
};

}  // namespace attendees_test
