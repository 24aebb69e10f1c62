#pragma once

// Test support for the room's own tests: the "room_mgr" loop thread rooms
// live on, a room made and entered there (with or without the reference RTC
// signalling service) and the bounded waits around it.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mervo::testing {

inline constexpr int kRoomWaitBoundMs = 20000;

// Polls until done; only against a hang, never a measured duration.
inline bool waitFor(const std::function<bool()>& done, int boundMs = kRoomWaitBoundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The reference service's signalling address.
inline std::string serviceUrl(const testsupport::ReferenceServer& server) {
  return "ws://127.0.0.1:" + std::to_string(server.port()) + "/crovik";
}

// Lets the signalling client end here: ours must be the last share, so it
// does not end on its own loop (whose thread it joins).
inline void endClient(std::shared_ptr<crovik::CrovikStackClient>& client) {
  client->deinit();
  waitFor([&client] { return client.use_count() == 1; });
  client.reset();
}

// A "room_mgr" loop thread, one room made on it with a recording callback,
// and, when asked for, the reference service and a signalling client.
// Members are torn down in the order the room needs: room on its loop,
// client, loop, log level.
class RoomLoopTest : public ::testing::Test {
 protected:
  void TearDown() override { stopAll(); }

  template <typename F>
  auto onLoop(F body) {
    return net::loop_test::callOnLoop(loop_, std::move(body));
  }

  // Only lines at that level and above until the end of the test.
  void quietLogs(int level) {
    savedLevel_ = logLevel();
    logSetLevel(level);
  }
  void startRoomLoop() {
    loopThread_ = std::make_unique<net::EventLoopThread>("room_mgr");
    loop_ = loopThread_->startLoop();
  }
  void startService(const std::string& appId) {
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
    startRoomLoop();
    client_ = std::make_shared<crovik::CrovikStackClient>(appId);
    client_->init();
  }

  // The service's address, the usual permissions and transport, our client
  // and callback.
  RoomParams serviceParams(const std::string& userId, const std::string& roomId) const {
    RoomParams params;
    params.userId = userId;
    params.roomId = roomId;
    params.serverUrls = {serviceUrl(*server_)};
    params.permission = {true, true, true, true, false};
    params.mediaTransport = "udp_tcp";
    params.stackClient = client_;
    params.callback = callback_;
    return params;
  }

  void createRoom(const RoomParams& params) {
    room_ = onLoop([&params] { return Room::create(net::EventLoop::getEventLoopOfCurrentThread(), params); });
  }
  // A room of that user with no signalling client.
  void createRoomWithoutService(const std::string& userId, const std::string& roomId) {
    RoomParams params;
    params.userId = userId;
    params.roomId = roomId;
    params.callback = callback_;
    createRoom(params);
  }
  // Enters with no signalling client: only the room's state moves, as the
  // enter result would move it.
  void enterWithoutService(const std::string& roomId) {
    onLoop([&] {
      room_->enter();
      room_->onEnterRoomInLoop(roomId, Status::OK(), "uid", 0);
      return 0;
    });
  }
  void startEnter() {
    onLoop([this] {
      room_->enter();
      return 0;
    });
  }
  // The one enter report has come; the record is cleared for the test.
  // The enter's result; through a service also the unique id reported
  // after it, so it does not land among what the test watches next.
  bool awaitEnterReport(bool uniqueIdToo = false) {
    if (!waitFor([this, uniqueIdToo] {
          return callback_->count("onEnterRoom") == 1 && (!uniqueIdToo || callback_->count("onRoomUniqueId") == 1);
        }))
      return false;
    callback_->clear();
    return true;
  }

  void dropRoom() {
    if (!loop_) return;
    onLoop([this] {
      room_.reset();
      return 0;
    });
  }
  void stopAll() {
    dropRoom();
    if (client_) endClient(client_);
    loopThread_.reset();
    loop_ = nullptr;
    if (savedLevel_) logSetLevel(*savedLevel_);
    savedLevel_.reset();
  }

  std::optional<int> savedLevel_;
  std::unique_ptr<testsupport::ReferenceServer> server_;
  std::unique_ptr<net::EventLoopThread> loopThread_;
  net::EventLoop* loop_ = nullptr;
  std::shared_ptr<crovik::CrovikStackClient> client_;
  std::shared_ptr<RecordingRoomCallback> callback_ = std::make_shared<RecordingRoomCallback>();
  std::shared_ptr<Room> room_;
};

// One room entered through the signalling client, with its own recording
// callback; the test holds the callback's only strong reference.
struct EnteredRoom {
  std::string roomId;
  std::shared_ptr<Room> room;
  std::shared_ptr<RecordingRoomCallback> callback;
};

// Several rooms on one "room_mgr" loop (not registered with the logger)
// sharing a signalling client logged in to the reference service.
class ServiceRoomsTest : public ::testing::Test {
 protected:
  explicit ServiceRoomsTest(std::string appId) : appId_(std::move(appId)) {}

  void SetUp() override {
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
    roomThread_ = std::make_unique<net::EventLoopThread>("room_mgr");
    loop_ = roomThread_->startLoop(false);
    client_ = std::make_shared<crovik::CrovikStackClient>(appId_);
    client_->init();
  }

  void TearDown() override {
    // The rooms go on their loop, before the client and the loop end.
    onRoomLoop([this] { rooms_.clear(); });
    client_->deinit();
    EXPECT_TRUE(waitFor([this] { return client_.use_count() == 1; }));
    client_.reset();
    onRoomLoop([] {});
    roomThread_.reset();
    server_.reset();
  }

  // Runs the task on the room loop and waits for it (bounded).
  bool onRoomLoop(std::function<void()> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    loop_->runInLoop([task = std::move(task), done] {
      task();
      done->set_value();
    });
    const bool ran = future.wait_for(std::chrono::milliseconds(kRoomWaitBoundMs)) == std::future_status::ready;
    EXPECT_TRUE(ran) << "the room loop did not run the task";
    return ran;
  }

  // Made on the room loop and kept until the end of the test; entered
  // when asked.
  EnteredRoom createRoom(const std::string& roomId, const std::shared_ptr<RecordingRoomCallback>& callback,
                         const RoomParams& params, bool enter) {
    EnteredRoom made{roomId, nullptr, callback};
    onRoomLoop([&] {
      made.room = Room::create(loop_, params);
      rooms_.push_back(made.room);
      if (enter) made.room->enter();
    });
    return made;
  }

  Permission permissionOf(const EnteredRoom& entered) {
    Permission permission;
    onRoomLoop([&] { permission = entered.room->permission(); });
    return permission;
  }

  // The thread of the room's one "core_cb" worker.
  static std::thread::id callbackWorker(const EnteredRoom& entered) {
    auto id = std::make_shared<std::promise<std::thread::id>>();
    auto future = id->get_future();
    entered.room->callbackPool()->run([id] { id->set_value(std::this_thread::get_id()); });
    return future.get();
  }

  std::string appId_;
  std::unique_ptr<testsupport::ReferenceServer> server_;
  std::unique_ptr<net::EventLoopThread> roomThread_;
  net::EventLoop* loop_ = nullptr;
  std::shared_ptr<crovik::CrovikStackClient> client_;
  // Room loop only.
  std::vector<std::shared_ptr<Room>> rooms_;
};

}  // namespace mervo::testing
