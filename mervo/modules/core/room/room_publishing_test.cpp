// The room's publishing side against the reference RTC service: refusals
// and their reports, the records new publishers are built from, the layers
// and volumes the room remembers for publications made later.

#include "mervo/modules/core/room/room.h"

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/event_loop_thread.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/audio_publisher_test_support.h"
#include "mervo/modules/core/publish/screen_publisher.h"
#include "mervo/modules/core/publish/screen_publisher_test_access.h"
#include "mervo/modules/core/publish/video_publisher.h"
#include "mervo/modules/core/publish/video_publisher_test_access.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/transport_policy.h"
#include "mervo/modules/crovik/crovik_stack_client.h"
#include "tests/support/reference_server.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using Json = nlohmann::json;
using testing::RecordedCall;
using testing::RecordingRoomCallback;

constexpr const char* kUserId = "publisher-user";
// Bounds against a hang, never measured.
constexpr int kWaitMs = 20000;

bool waitFor(const std::function<bool()>& done, int timeoutMs = kWaitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

std::string withRoomId(std::string text, const std::string& roomId) {
  for (size_t at = text.find("%R"); at != std::string::npos; at = text.find("%R")) text.replace(at, 2, roomId);
  return text;
}

// ---- The two readings of the room's settings.

TEST(RoomTransportPolicyTest, TextsGiveTheirPolicyExactly) {
  const struct {
    const char* text;
    MediaTransportMode policy;
  } rows[] = {{"udp", udp_only},     {"tcp", tcp_only}, {"udp_tcp", udp_tcp}, {"tcp_udp", tcp_udp},
              {"TCP", udp_tcp},      {"", udp_tcp},     {"tcp ", udp_tcp},    {"udp-tcp", udp_tcp}};
  for (const auto& row : rows) EXPECT_EQ(transportPolicyFromString(row.text), row.policy) << '"' << row.text << '"';
}

TEST(RoomTransportPolicyTest, ServerUrlIsIpv4UnlessItsHostHoldsTwoColons) {
  const struct {
    const char* name;
    const char* url;
    bool ipv4;
  } rows[] = {
      {"wss with an IPv4 address, a port and a path", "wss://10.1.2.3:8443/crovik/v1?a=b:c", true},
      {"ws with a host name and no port", "ws://rtc.example.org/crovik", true},
      {"ws with a bracketed IPv6 literal", "ws://[::1]:8080/crovik", false},
      {"wss with a bracketed IPv6 literal and no port", "wss://[fe80::1]/crovik", false},
      {"no scheme: judged up to the first '/'", "10.0.0.1:80/path:with:colons", true},
      {"no scheme, IPv6 before the first '/'", "[2001:db8::2]:443/crovik", false},
      {"no scheme, no '/'", "::1", false},
      {"empty", "", true},
  };
  for (const auto& row : rows) EXPECT_EQ(isIpv4ServerUrl(row.url), row.ipv4) << row.name;
}

// ---- Against the service.

enum Kind { kMic, kScreenAudio, kFileAudio, kVideo, kScreen };

class RoomPublishingTest : public ::testing::Test {
 protected:
  struct EnteredRoom {
    std::string roomId;
    std::shared_ptr<Room> room;
    std::shared_ptr<RecordingRoomCallback> callback;
  };

  void SetUp() override {
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
    roomThread_ = std::make_unique<net::EventLoopThread>("room_mgr");
    loop_ = roomThread_->startLoop(false);
    client_ = std::make_shared<crovik::CrovikStackClient>("app-publishing");
    client_->init();
  }

  void TearDown() override {
    onRoomLoop([this] { rooms_.clear(); });
    client_->deinit();
    EXPECT_TRUE(waitFor([this] { return client_.use_count() == 1; }));
    client_.reset();
    onRoomLoop([] {});
    roomThread_.reset();
    server_.reset();
  }

  void onRoomLoop(std::function<void()> task) {
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    loop_->runInLoop([task = std::move(task), done] {
      task();
      done->set_value();
    });
    ASSERT_EQ(future.wait_for(std::chrono::milliseconds(kWaitMs)), std::future_status::ready);
  }

  RoomParams paramsFor(const std::string& roomId, const std::shared_ptr<RecordingRoomCallback>& callback) {
    RoomParams params;
    params.userId = kUserId;
    params.roomId = roomId;
    params.serverUrls = {"ws://127.0.0.1:" + std::to_string(server_->port()) + "/crovik"};
    params.permission = {true, true, true, true, false};
    params.secureType = "openssl";
    params.mediaTransport = "udp_tcp";
    params.stackClient = client_;
    params.callback = callback;
    return params;
  }

  // Made on the room loop and, unless `enter` is false, entered at the
  // service; the enter reports are waited for and cleared.
  EnteredRoom makeRoom(const std::string& roomId, const std::function<void(RoomParams&)>& adjust = {},
                       bool enter = true) {
    EnteredRoom made{roomId, nullptr, std::make_shared<RecordingRoomCallback>()};
    RoomParams params = paramsFor(roomId, made.callback);
    if (adjust) adjust(params);
    onRoomLoop([&] {
      made.room = Room::create(loop_, params);
      rooms_.push_back(made.room);
      if (enter) made.room->enter();
    });
    if (enter) {
      EXPECT_TRUE(waitFor([&] { return made.callback->count("onRoomUniqueId") == 1; }))
          << ::testing::PrintToString(made.callback->descriptions());
      made.callback->clear();
    }
    return made;
  }

  void publish(const EnteredRoom& entered, Kind kind, int64_t id, const VideoEncodeParam& param = {}) {
    onRoomLoop([&] {
      Room& room = *entered.room;
      switch (kind) {
        case kMic:
        case kScreenAudio:
        case kFileAudio: {
          const AudioSourceType type = kind == kMic           ? AudioSourceType::kMic
                                       : kind == kScreenAudio ? AudioSourceType::kScreen
                                                              : AudioSourceType::kFile;
          room.publishAudio(id, nullptr, type, AudioEncParam{0, 32000, ""}, false, AudioProcessConfig{});
          break;
        }
        case kVideo:
          room.publishVideo(id, nullptr, param, false);
          break;
        case kScreen:
          room.publishScreen(id, nullptr, param, false);
          break;
      }
    });
  }

  std::vector<size_t> publicationCounts(const EnteredRoom& entered) {
    std::vector<size_t> counts = entered.room->streamCountsForTesting();
    counts.resize(3);
    return counts;
  }

  // The first refusal (-110013 to -110011) reported for that publish id,
  // once it has come; a publication of the same id may report on its own.
  std::optional<RecordedCall> refusalReport(const EnteredRoom& entered, int64_t id) {
    std::optional<RecordedCall> found;
    waitFor([&] {
      for (const RecordedCall& call : entered.callback->calls("onPublish"))
        if (!call.numbers.empty() && call.numbers.back() == id && call.status && call.status->code() >= -110013 &&
            call.status->code() <= -110011) {
          found = call;
          return true;
        }
      return false;
    });
    return found;
  }

  // The params of every request of that method the room sent.
  std::vector<Json> requestsOf(const EnteredRoom& entered, const std::string& method) {
    std::vector<Json> found;
    for (const Json& message : server_->call("GET", "messages")) {
      if (message.value("kind", "") != "request" || message.value("method", "") != method) continue;
      const Json& params = message["json"]["params"];
      if (params.is_object() && params.value("roomId", "") == entered.roomId) found.push_back(params);
    }
    return found;
  }

  void pushPermission(const EnteredRoom& entered, const Json& params) {
    server_->call("POST", "push",
                  {{"roomId", entered.roomId}, {"userId", kUserId}, {"method", "permission"}, {"params", params}});
  }

  Permission permissionOf(const EnteredRoom& entered) {
    Permission permission;
    onRoomLoop([&] { permission = entered.room->permission(); });
    return permission;
  }

  std::thread::id callbackWorker(const EnteredRoom& entered) {
    auto id = std::make_shared<std::promise<std::thread::id>>();
    auto future = id->get_future();
    entered.room->callbackPool()->run([id] { id->set_value(std::this_thread::get_id()); });
    return future.get();
  }

  net::loop_test::LogCapture logs_{kLogInfo};
  std::unique_ptr<testsupport::ReferenceServer> server_;
  std::unique_ptr<net::EventLoopThread> roomThread_;
  net::EventLoop* loop_ = nullptr;
  std::shared_ptr<crovik::CrovikStackClient> client_;
  // Touched on the room loop only.
  std::vector<std::shared_ptr<Room>> rooms_;
};

struct RefusalRow {
  const char* name;
  bool entered;
  Permission permission;
  // Accepted first, all of them.
  std::vector<std::pair<Kind, int64_t>> before;
  // Pushed for the local user after those, when not null.
  Json permissionPush;
  Kind probe;
  int64_t probeId;
  int32_t code;
  const char* message;
  // %R is the room id.
  const char* line;
};

TEST_F(RoomPublishingTest, RefusalsAreTestedInOrderAndReportedWithTheirCodes) {
  const Permission all = {true, true, true, true, false};
  const Permission none = {false, false, true, true, false};
  const Permission audioOnly = {true, false, true, true, false};
  const Permission videoOnly = {false, true, true, true, false};
  const Json takePublishing = {{"userId", kUserId}, {"publish", {{"audio", false}, {"video", false}}}};
  const std::vector<RefusalRow> rows = {
      {"audio before entering", false, all, {}, nullptr, kMic, 901, -110011, "room not entered",
       "room: %R have not entered, can not publish audio[901] now!"},
      {"video before entering", false, all, {}, nullptr, kVideo, 902, -110011, "room not entered",
       "room: %R have not entered, can not publish video[902] now!"},
      {"screen before entering is reported like audio and video", false, all, {}, nullptr, kScreen, 903, -110011,
       "room not entered", "room: %R have not entered, can not publish screen[903] now!"},
      {"not entered decides before no permission", false, none, {}, nullptr, kVideo, 904, -110011,
       "room not entered", "can not publish video[904] now!"},
      {"audio with an id already published", true, all, {{kMic, 1}}, nullptr, kScreenAudio, 1, -110012,
       " publish audio repeatedly", "room: %R cannot publish audio repeatedly, pub size: 1!"},
      {"a second microphone publication", true, all, {{kMic, 1}}, nullptr, kMic, 2, -110012,
       " publish audio repeatedly", "room: %R cannot publish audio repeatedly, pub size: 1!"},
      {"a third audio publication after microphone and screen audio", true, all, {{kMic, 1}, {kScreenAudio, 2}},
       nullptr, kFileAudio, 3, -110012, " publish audio repeatedly",
       "room: %R cannot publish audio repeatedly, pub size: 2!"},
      {"a second video publication with a new id", true, all, {{kVideo, 1}}, nullptr, kVideo, 2, -110012,
       " publish video repeatedly", "room: %R cannot publish video repeatedly!"},
      {"a second screen publication is reported", true, all, {{kScreen, 1}}, nullptr, kScreen, 2, -110012,
       " publish screen repeatedly", "room: %R cannot publish screen repeatedly!"},
      {"audio without the audio permission", true, videoOnly, {}, nullptr, kMic, 5, -110013,
       "no permission publish audio", "room: %R does not has the permission to pushlish audio[5]"},
      {"video without the video permission", true, audioOnly, {}, nullptr, kVideo, 6, -110013,
       "no permission publish video", "room: %R does not has the permission to pushlish video[6]"},
      {"the screen takes the video permission: audio's is not enough", true, audioOnly, {}, nullptr, kScreen, 7,
       -110013, "no permission publish screen", "room: %R does not has the permission to pushlish screen[7]"},
      {"repeated decides before a permission taken later", true, all, {{kMic, 1}, {kVideo, 2}}, takePublishing,
       kVideo, 3, -110012, " publish video repeatedly", "room: %R cannot publish video repeatedly!"},
      {"a permission taken later refuses a new source type", true, all, {{kMic, 1}}, takePublishing, kScreenAudio,
       2, -110013, "no permission publish audio", "room: %R does not has the permission to pushlish audio[2]"},
  };

  int index = 0;
  for (const RefusalRow& row : rows) {
    SCOPED_TRACE(row.name);
    const EnteredRoom entered =
        makeRoom("refusal-" + std::to_string(index++), [&](RoomParams& p) { p.permission = row.permission; },
                 row.entered);
    std::vector<size_t> accepted(3, 0);
    for (const auto& [kind, id] : row.before) {
      publish(entered, kind, id);
      ++accepted[kind <= kFileAudio ? 0 : kind == kVideo ? 1 : 2];
    }
    ASSERT_EQ(publicationCounts(entered), accepted);
    if (!row.permissionPush.is_null()) {
      pushPermission(entered, row.permissionPush);
      ASSERT_TRUE(waitFor([&] { return !permissionOf(entered).publishAudio; }));
    }
    const size_t lines = logs_.count(withRoomId(row.line, entered.roomId));

    publish(entered, row.probe, row.probeId);
    const std::optional<RecordedCall> report = refusalReport(entered, row.probeId);
    ASSERT_TRUE(report.has_value()) << ::testing::PrintToString(entered.callback->descriptions());
    ASSERT_TRUE(report->status.has_value());
    EXPECT_EQ(report->status->code(), row.code);
    EXPECT_EQ(report->status->message(), row.message);
    EXPECT_EQ(report->thread, callbackWorker(entered));
    EXPECT_EQ(logs_.count(withRoomId(row.line, entered.roomId)), lines + 1);
    EXPECT_GE(logs_.count("pub[" + std::to_string(row.probeId) + "] error in threadloop"), 1u);
    // Nothing of the refused request stays.
    EXPECT_EQ(publicationCounts(entered), accepted);
  }
}

}  // namespace
}  // namespace mervo
