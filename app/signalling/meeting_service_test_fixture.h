/*
 * Gives each test a clean meeting environment in front of a local reference server. The server is
 * started once per test suite and reset before each test, while configuration, network status and
 * launch record are process-wide singletons that SetUp fills and TearDown puts back. A test that
 * needs the socket calls connectMeetingSocket itself, after SetUp has stored the launch record.
 */
#pragma once

// A meeting entered through the reference meeting service: configuration,
// launch record and network state set up, all of it undone afterwards.

#include "app/core/network_ability.h"
#include "app/core/qv_meeting_pre_module_model.h"
#include "app/core/qv_meeting_sdk_config.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qvim_socket_connection_object.h"
#include "platform/dispatch/main_queue.h"
#include "tests/support/reference_server.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace testsupport {

class MeetingServiceTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = ReferenceServer::start("meeting_service.py"); }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    // If the server did not start, this ends SetUp and GoogleTest skips the test body. TearDown
    // still runs, so it can't rely on anything set below.
    ASSERT_NE(server_, nullptr);
    server_->reset();
    auto& config = QvMeetingSdkConfig::shared();
    // Comes before the setters, since a reset after them would discard the address and session id.
    config.resetForTesting();
    config.setBaseUrl(server_->baseUrl());
    config.setSessionId(kSessionId);
    NetworkAbility::sharedAbility().setForcedStatusForTesting(NetworkAbility::kNetworkStatusReachableViaWiFiValue);
    auto model = std::make_shared<QvMeetingPreModuleModel>();
    model->setUrl("ws://127.0.0.1:" + std::to_string(server_->port()) + "/meeting/ws");
    model->setMeetingId("42");
    model->setPmi("42");
    model->setAccountId("acc-1");
    model->setName("Tester");
    model->setToken(kToken);
    model->setSessionId(kSessionId);
    auto& room = QvMeetingCrtRoomInfoMgr::shared();
    room.prepareForPreModel();
    room.setPreModel(model);
  }

  void TearDown() override {
    // Null when the test never connected.
    if (socket_) socket_->disconnect();
    socket_.reset();
    // Runs work still queued by the socket while the room state is in place; left in the queue, it
    // would run during a later test.
    platform::dispatch::runMainQueueUntilIdle();
    auto& room = QvMeetingCrtRoomInfoMgr::shared();
    room.setAudioTransmission(nullptr);
    room.setMeetingSocket(nullptr);
    room.prepareForPreModel();
    NetworkAbility::sharedAbility().setForcedStatusForTesting(std::nullopt);
    QvMeetingSdkConfig::shared().resetForTesting();
  }

  // Opens the meeting socket on the launch record's address.
  ::testing::AssertionResult connectMeetingSocket() {
    socket_ = QvIMSocketConnectionObject::create();
    auto& room = QvMeetingCrtRoomInfoMgr::shared();
    room.setMeetingSocket(socket_);
    // Dereferences the address without a check, so the launch record from SetUp must still be set.
    socket_->connectWithUrl(*room.wsUrl());
    // Opening is asynchronous; a wait that runs out becomes an assertion failure for the caller to
    // check, not an abort.
    if (waitUntil([&] { return socket_->connectionState() == QvIMSocketConnectionObject::kReadyOpen; })) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "the meeting socket did not open";
  }

  static constexpr const char* kToken = "tok-meeting";
  static constexpr const char* kSessionId = "sid-meeting";
  inline static std::unique_ptr<ReferenceServer> server_;
  std::shared_ptr<QvIMSocketConnectionObject> socket_;
};

}  // namespace testsupport
