/*
 * Exercises a room manager from outside: entering, exiting and replacing rooms, the volume and
 * quality getters, id counters, switches and teardown. Tests in the fixture run against a
 * reference signalling server whose replies can be scripted, silenced or pushed. A call made on
 * the test thread takes effect on the manager's loop, and its outcome is read from the calls
 * recorded by the room callback, the messages recorded by the server, and captured log lines with
 * their thread. These arrive asynchronously, so a test waits for a condition or runs an empty body
 * on the loop before asserting. The manager must be held by a shared pointer, and initialised
 * before a room can be entered.
 */
#include "mervo/modules/core/room/room_manager.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/event_loop.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/common/foundation/net/thread_pool_reaper.h"
#include "mervo/modules/core/common/core_status.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/media_engine/media_engine.h"
#include "mervo/modules/core/room/room.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "mervo/modules/core/room/testing/room_loop_fixture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "tests/support/reference_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using mervo::net::loop_test::waitUntil;
using mervo::testing::RecordedCall;
using mervo::testing::RecordingRoomCallback;
using nlohmann::json;

// Log lines with the thread that wrote them (the writer runs on that thread).
using ThreadLine = mervo::testing::LogLine;
using ThreadLogCapture = mervo::testing::MediaLogCapture;

// Messages of the manager's own lines, in order.
std::vector<std::string> managerMessages(const ThreadLogCapture& logs) {
  std::vector<std::string> found;
  // Filtering by source file lets a test compare the whole list exactly even while rooms and the
  // signalling client log into the same capture.
  for (const ThreadLine& line : logs.lines())
    if (line.file() == "room_manager.cpp") found.push_back(line.message);
  return found;
}

// Threads of this process whose system name is the text.
size_t threadsNamed(const std::string& name) {
  size_t count = 0;
  // On Linux a process has one directory per thread here, and its "comm" file holds the thread's
  // name. The kernel cuts names at 15 characters, so a longer name would never compare equal.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    // A thread that ends between the listing and the read gives no line and is simply not counted.
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// The room core's rooms' destructor lines (the signalling stack's rooms write
// "Room dtor[...], id:" from a file of the same name).
std::vector<ThreadLine> roomDestructions(const ThreadLogCapture& logs) {
  std::vector<ThreadLine> found;
  // The bracket must be followed directly by " id: ". "Room dtor[1] id: r" is kept, while "Room
  // dtor[1], id: r" has a comma in between and is passed over.
  for (const ThreadLine& line : logs.matchingIn("room.cpp", "Room dtor["))
    if (line.message.find("] id: ") != std::string::npos) found.push_back(line);
  return found;
}

// Those of the room of one id. The lines are kept process-wide, so a report
// handler can look without holding a capture: a capture let go on a report
// thread would put the writer and level back under a later capture.
std::vector<ThreadLine> roomDestructionsOf(const std::string& roomId) {
  // The id is anchored on both sides, by the bracket before it and by the end of the line. Looking
  // for "room-1" therefore finds neither "] id: room-10" nor "] id: my-room-1".
  const std::string tail = "] id: " + roomId;
  std::vector<ThreadLine> found;
  for (const ThreadLine& line : ThreadLogCapture::matchingIn("room.cpp", "Room dtor["))
    if (line.message.ends_with(tail)) found.push_back(line);
  return found;
}

// Default user of the enter helpers. Server pushes are addressed by user as well as room, so tests
// that push must name this same user.
constexpr const char* kUser = "mgr-user";

// Gives each test its own server and deinitialises the managers made through makeManager at the
// end. A test that has to watch a manager's last reference go either creates the manager directly
// or empties managers_ first, because the fixture holds a reference of its own.
class RoomManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The level is restored in TearDown, since it outlives the test. Tests run at warning level,
    // and a capture asks for a more detailed level where a test needs one.
    savedLevel_ = logLevel();
    logSetLevel(kLogWarn);
    server_ = testsupport::ReferenceServer::start("rtc_signalling_service.py");
  }
  void TearDown() override {
    // Managers are deinitialised while the server is still running; it is destroyed with the
    // fixture, after TearDown has returned.
    for (auto& manager : managers_) {
      if (manager) manager->deinit();
    }
    managers_.clear();
    logSetLevel(savedLevel_);
  }

  static RoomManager::Options options() {
    RoomManager::Options o;
    o.appId = "app-mgr";
    o.sdkType = "native";
    o.sdkVersion = "3.1.0";
    o.osName = "Linux";
    o.osVersion = "6.1";
    o.netType = "wifi";
    o.secureType = "openssl";
    o.location = "loc";
    o.mediaTransport = "all";
    return o;
  }
  // Without init the manager still has a running loop and answers getters, but refuses to enter
  // rooms. The result is also stored in managers_, so resetting the returned pointer alone does
  // not destroy the manager.
  std::shared_ptr<RoomManager> makeManager(bool init = true) {
    auto manager = std::make_shared<RoomManager>(options());
    if (init) manager->init();
    managers_.push_back(manager);
    return manager;
  }
  std::vector<std::string> urls() const { return {testing::serviceUrl(*server_)}; }

  void enter(RoomManager& manager, const std::string& roomId, const std::shared_ptr<RecordingRoomCallback>& callback,
             const std::string& userId = kUser) {
    // Does not wait for the outcome, which reaches the callback later. Tests use this form when
    // the entry is meant to fail, be refused or stay pending.
    manager.enterRoom(userId, roomId, "", urls(), Permission{true, true, true, true, false}, "", 1, callback);
  }
  // Enters and waits for the successful enter report.
  void entered(RoomManager& manager, const std::string& roomId,
               const std::shared_ptr<RecordingRoomCallback>& callback, const std::string& userId = kUser) {
    enter(manager, roomId, callback, userId);
    // A failed ASSERT leaves only this helper, not the calling test, which carries on with the
    // failure recorded.
    ASSERT_TRUE(waitUntil([&] { return callback->count("onEnterRoom") >= 1; }));
    // The first enter report is the one judged, so a callback that has already reported an earlier
    // entry would be judged by that old report. Use a new callback for each entry made through
    // this helper.
    const RecordedCall call = callback->calls("onEnterRoom").front();
    ASSERT_TRUE(call.status && call.status->ok()) << call;
  }

  // Runs the body on the manager's loop and waits for it.
  template <typename Body>
  static auto onLoop(RoomManager& manager, Body body) -> decltype(body()) {
    // Because the call waits for the body, the body may capture the caller's locals by reference.
    // With an empty body it acts as a barrier: tests use it to let work posted earlier run before
    // they look at the result.
    return net::loop_test::callOnLoop(manager.loop(), std::move(body));
  }
  static std::thread::id loopThread(RoomManager& manager) {
    return onLoop(manager, [] { return std::this_thread::get_id(); });
  }
  static std::shared_ptr<Room> roomOf(RoomManager& manager, const std::string& roomId) {
    // The room map is read on the loop thread. The result is a strong reference, so a test that
    // wants to see the room destroyed must keep it as a weak pointer or reset it.
    return onLoop(manager, [&] { return manager.roomInLoopForTesting(roomId); });
  }
  // The room's own engine answers the main volume while it has no publication.
  static void setInputVolume(RoomManager& manager, const std::string& roomId, float volume) {
    // The room must already be in the map, as its pointer is used without a check; call this after
    // entered().
    onLoop(manager, [&] { manager.roomInLoopForTesting(roomId)->mediaEngine()->setChannelInputVolumeScaling(volume); });
  }
  size_t requestsOf(const std::string& method) {
    size_t count = 0;
    // The defaults let messages without a kind or method pass as non-matching instead of throwing.
    // Tests with several rows reset the server first so that counts start at zero for each row.
    for (const json& m : server_->call("GET", "messages"))
      if (m.value("kind", "") == "request" && m.value("method", "") == method) ++count;
    return count;
  }

  int savedLevel_ = 0;
  std::unique_ptr<testsupport::ReferenceServer> server_;
  // Declared after server_, so the managers are destroyed before it if any are left when the
  // fixture goes.
  std::vector<std::shared_ptr<RoomManager>> managers_;
};

// ---- Process-wide ids and switches ------------------------------------------------

TEST_F(RoomManagerTest, IdsFromThreeThreadsAndTwoManagersAreUniqueConsecutiveAndIndependent) {
  constexpr int kThreads = 3;
  constexpr int kPerThread = 500;
  // Drawing ids needs no init. Two managers are used because the counters belong to the process,
  // not to one manager.
  auto first = makeManager(false);
  auto second = makeManager(false);
  // One draw finds where the counter stands, whatever earlier tests have taken. If it gives 7, the
  // base is 8 and the 1500 draws of the threads must be exactly 8 to 1507.
  const int64_t publishBase = first->newPublishId() + 1;
  const int64_t subscribeBase = first->newSubscribeId() + 1;

  // Sized before the threads start, so each thread appends only to its own inner vectors and no
  // lock is needed.
  std::vector<std::vector<int64_t>> publishIds(kThreads), subscribeIds(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Each thread alternates between the managers, and neighbouring threads start on different
        // ones: thread 0 on the first, thread 1 on the second. Both counters are thus drawn
        // through both managers at the same time.
        RoomManager& manager = (i + t) % 2 == 0 ? *first : *second;
        publishIds[t].push_back(manager.newPublishId());
        subscribeIds[t].push_back(manager.newSubscribeId());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Pointers go into the pairs so that the id vectors are not copied.
  for (const auto& [ids, base] : {std::pair{&publishIds, publishBase}, std::pair{&subscribeIds, subscribeBase}}) {
    std::vector<int64_t> all;
    for (const auto& perThread : *ids) {
      // Each thread sees its own draws rising.
      EXPECT_TRUE(std::is_sorted(perThread.begin(), perThread.end()));
      all.insert(all.end(), perThread.begin(), perThread.end());
    }
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
    // After sorting, a duplicate or a gap shifts a value off its index, so this one comparison
    // proves both uniqueness and consecutiveness.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], base + static_cast<int64_t>(i)) << "at " << i;
  }

  // Drawing publish ids leaves the subscribe counter where it was.
  const int64_t nextSubscribe = subscribeBase + kThreads * kPerThread;
  // These ten draws go through the second manager and the check on subscribe ids through the
  // first. With a publish base of 8, the draws take 1508 to 1517 and the final one must give 1518.
  for (int i = 0; i < 10; ++i) second->newPublishId();
  EXPECT_EQ(first->newSubscribeId(), nextSubscribe);
  EXPECT_EQ(second->newPublishId(), publishBase + kThreads * kPerThread + 10);
}

// Needs no server or manager, as the switches are free functions acting on process-wide state.
TEST(RoomManagerSwitchesTest, SetDecodeEnableKindOneIsAudioEveryOtherKindVideo) {
  struct Row {
    const char* name;
    int32_t kind;
    bool audioAfter;
    bool videoAfter;
  };
  const Row rows[] = {
      {"kind 1 is audio", 1, false, true},
      {"kind 2 is video", 2, true, false},
      {"kind 0 is video", 0, true, false},
      {"kind 7 is video", 7, true, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both switches start on, so the one that goes off shows which media the kind was mapped to.
    // Kind 7 must leave audio on and turn video off, just as kind 2 does.
    setAudioDecodeEnable(true);
    setVideoDecodeEnable(true);
    setDecodeEnable(row.kind, false);
    EXPECT_EQ(isAudioDecodeEnabled(), row.audioAfter);
    EXPECT_EQ(isVideoDecodeEnabled(), row.videoAfter);
    // Turning the same kind on again also leaves both switches enabled for the tests that follow.
    setDecodeEnable(row.kind, true);
    EXPECT_TRUE(isAudioDecodeEnabled());
    EXPECT_TRUE(isVideoDecodeEnabled());
  }
}

TEST(RoomManagerSwitchesTest, HardwareSwitchesReachTheAdapterWithTheirLine) {
  struct Row {
    const char* line;
    std::function<void(bool)> set;
    std::function<bool()> read;
  };
  const Row rows[] = {
      {"enableHardEncode: ", &RoomManager::enableHardEncode, &MediaEngine::isHardEncodeEnabled},
      {"enableHardDecode: ", &RoomManager::enableHardDecode, &MediaEngine::isHardDecodeEnabled},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.line);
    // The switch is process-wide, so its value is kept and put back after the row; otherwise a
    // later test would run with hardware coding changed.
    const bool saved = row.read();
    ThreadLogCapture logs(kLogInfo);
    for (bool enable : {true, false}) {
      row.set(enable);
      EXPECT_EQ(row.read(), enable);
      // The expected text ends in the value set, "1" and then "0", so one capture serves both
      // passes and still counts one line for each.
      EXPECT_EQ(logs.matching(std::string(row.line) + (enable ? "1" : "0")).size(), 1u);
    }
    row.set(saved);
  }
  EXPECT_EQ(getMediaEngineVersion(), MediaEngine::getVersion());
}

// ---- Getters ------------------------------------------------------------------------

// What a getter hands its caller, as one number, and the warning of its row.
struct GetterRow {
  // The format in warning takes the room id in place of "%s". Each get returns 0 only if the
  // getter produced its zero default.
  const char* name;
  const char* warning;
  std::function<double(RoomManager&, const std::string&)> get;
};

std::vector<GetterRow> getterRows() {
  return {
      {"local main audio volume", "can not get local main audio volume for publish[5] in room: %s in loop",
       [](RoomManager& m, const std::string& room) {
         // The non-zero start value proves that the getter writes its result: an output left alone
         // would come back as 9 and fail the comparison with 0.
         float volume = 9.0f;
         m.getLocalMainAudioVolume(room, 5, &volume);
         return static_cast<double>(volume);
       }},
      {"remote mixed volume", "can not get remote audio mixed volume in room: %s in loop, room is not existed",
       [](RoomManager& m, const std::string& room) {
         float volume = 9.0f;
         m.getRemoteAudioMixedVolume(room, &volume);
         return static_cast<double>(volume);
       }},
      {"remote volume", "can not get remote audio volume for subscribe[6] in room: %s in loop, room is not existed",
       [](RoomManager& m, const std::string& room) {
         float volume = 9.0f;
         m.getRemoteAudioVolume(room, 6, &volume);
         return static_cast<double>(volume);
       }},
      {"remote level", "can not get remote audio level for subscribe[6] in room: %s in loop, room is not existed",
       [](RoomManager& m, const std::string& room) { return static_cast<double>(m.getRemoteAudioLevel(room, 6)); }},
      {"local mixed level", "can not get local audio mixed level in room: %s in loop, room is not existed",
       [](RoomManager& m, const std::string& room) { return static_cast<double>(m.getLocalMixedAudioLevel(room)); }},
      {"network quality", "can not getnetwork quality in room: %s in loop, room is not existed",
       [](RoomManager& m, const std::string& room) {
         NetQualityInfo local;
         // Left untouched, these values would add up to 5 characters + quality 4 + 2 remotes = 11.
         // Only a getter that clears the name, the quality and the list gives 0.
         local.userId = "stale";
         local.quality = 4;
         std::vector<NetQualityInfo> remotes(2);
         m.getNetworkQuality(room, &local, &remotes);
         // Anything the caller held counts against the zero default.
         return static_cast<double>(local.userId.size() + static_cast<size_t>(local.quality) + remotes.size());
       }},
  };
}

std::string withRoom(const char* format, const std::string& room) {
  std::string text(format);
  // The format must contain "%s". Without it find returns npos and replace throws
  // std::out_of_range, which shows up a badly written row at once.
  text.replace(text.find("%s"), 2, room);
  return text;
}

TEST_F(RoomManagerTest, GetterForAMissingRoomGivesTheZeroDefaultAndItsWarning) {
  auto manager = makeManager(false);
  for (const GetterRow& row : getterRows()) {
    SCOPED_TRACE(row.name);
    // A new capture per row keeps the count of one warning from including lines of earlier rows.
    ThreadLogCapture logs(kLogWarn);
    EXPECT_EQ(row.get(*manager, "absent-room"), 0.0);
    const std::vector<ThreadLine> warnings = logs.matching(withRoom(row.warning, "absent-room"));
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].level, kLogWarn);
  }
}

TEST_F(RoomManagerTest, GetterAfterTheExitHasCompletedWarnsAndGivesZero) {
  auto manager = makeManager();
  auto callback = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-gone", callback);
  // Publish 99 does not exist, so the getter answers with the main volume set here. Reading 0.5
  // first shows that the later zero comes from the exit and not from a getter that had nothing to
  // read.
  setInputVolume(*manager, "room-gone", 0.5f);
  float volume = 0.0f;
  manager->getLocalMainAudioVolume("room-gone", 99, &volume);
  EXPECT_FLOAT_EQ(volume, 0.5f);

  manager->exitRoom("room-gone");
  // The wait is for the map to become empty, not for the exit report, because the getter looks the
  // room up in the map.
  ASSERT_TRUE(waitUntil([&] { return onLoop(*manager, [&] { return manager->roomCountInLoopForTesting() == 0; }); }));
  ThreadLogCapture logs(kLogWarn);
  // The variable still holds 0.5 from the call before, so reading zero means it was overwritten.
  manager->getLocalMainAudioVolume("room-gone", 99, &volume);
  EXPECT_EQ(volume, 0.0f);
  EXPECT_EQ(logs.matching("can not get local main audio volume for publish[99] in room: room-gone").size(), 1u);
}

TEST_F(RoomManagerTest, GetterOnTheLoopThreadAnswersAtOnceWithTheRoomsValue) {
  auto manager = makeManager();
  auto callback = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-loop", callback);
  std::promise<float> answered;
  // The getter is called on the very thread that would have to serve it. Posting the question and
  // waiting would block the loop on itself, so it has to look the room up in place.
  manager->loop()->runInLoop([&] {
    manager->roomInLoopForTesting("room-loop")->mediaEngine()->setChannelInputVolumeScaling(1.25f);
    float volume = 0.0f;
    manager->getLocalMainAudioVolume("room-loop", 42, &volume);
    answered.set_value(volume);
  });
  std::future<float> value = answered.get_future();
  // Only a guard against a hang; a blocked loop would never answer.
  ASSERT_EQ(value.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_FLOAT_EQ(value.get(), 1.25f);
}

TEST_F(RoomManagerTest, ThreeThreadsAskingTwoRoomsAtOnceEachGetTheirOwnRoomsValue) {
  constexpr int kThreads = 3;
  constexpr int kCalls = 300;
  auto manager = makeManager();
  auto callbackA = std::make_shared<RecordingRoomCallback>();
  auto callbackB = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-a", callbackA, "user-a");
  entered(*manager, "room-b", callbackB, "user-b");
  // Both values are exact in binary floating point, so the threads can compare with != and need no
  // tolerance.
  const std::pair<const char*, float> rooms[] = {{"room-a", 0.25f}, {"room-b", 0.75f}};
  for (const auto& [room, volume] : rooms) setInputVolume(*manager, room, volume);

  std::atomic<int> wrong{0};
  std::atomic<int> answered{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // Threads change room on each call and are offset by their index, so neighbouring threads
        // ask about different rooms at the same step. An answer handed to the wrong waiter would
        // then carry the other room's value.
        const auto& [room, expected] = rooms[(i + t) % 2];
        // Set afresh on each pass: a call that returned without an answer would leave -1 and be
        // counted as wrong, not hidden by the previous result.
        float volume = -1.0f;
        manager->getLocalMainAudioVolume(room, 1000 + t, &volume);
        if (volume != expected) wrong.fetch_add(1);
        // The quality query adds a second kind of request between the volume queries; it only has
        // to return, and its contents are not checked.
        NetQualityInfo local;
        std::vector<NetQualityInfo> remotes;
        manager->getNetworkQuality(room, &local, &remotes);
        answered.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Checked after the joins, so the counts are final: 3 threads with 300 passes make 900 answers.
  EXPECT_EQ(answered.load(), kThreads * kCalls);
  EXPECT_EQ(wrong.load(), 0);
}

// ---- Enter and exit -------------------------------------------------------------

// onEnterRoom(code, "", -1) then onError(code, the status text, null), both on
// one thread that is neither the caller's nor the manager's loop.
void expectEnterRefused(const RecordingRoomCallback& callback, int32_t code, const std::string& text,
                        std::thread::id loopThread) {
  // Call this from the thread that called enterRoom, since the current thread stands for the
  // caller in the last checks. The wait ends at two calls, and the exact comparison afterwards
  // also fails if a third has arrived.
  ASSERT_TRUE(waitUntil([&] { return callback.size() >= 2; })) << ::testing::PrintToString(callback.descriptions());
  const std::vector<RecordedCall> calls = callback.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].operation, "onEnterRoom");
  ASSERT_TRUE(calls[0].status);
  EXPECT_EQ(calls[0].status->code(), code);
  EXPECT_EQ(calls[0].status->message(), text);
  EXPECT_EQ(calls[0].texts, std::vector<std::string>{""});
  EXPECT_EQ(calls[0].numbers, std::vector<int64_t>{-1});
  EXPECT_EQ(calls[1].operation, "onError");
  EXPECT_EQ(calls[1].numbers.front(), code);
  // The error report carries the whole status rendered as text, while the enter report above
  // carries the bare message.
  EXPECT_EQ(calls[1].texts.front(), Status(code, text).toString());
  EXPECT_EQ(calls[1].extra, nullptr);
  EXPECT_EQ(calls[0].thread, calls[1].thread);
  EXPECT_NE(calls[0].thread, std::this_thread::get_id());
  EXPECT_NE(calls[0].thread, loopThread);
}

TEST_F(RoomManagerTest, SecondEnterForALiveRoomIsRefusedToItsOwnCaller) {
  struct Row {
    const char* name;
    bool loginSilent;  // the first room stays Entering
  };
  const Row rows[] = {{"while entered", false}, {"while entering", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Clears the scripted replies and the recorded messages of the previous row, so that the login
    // counts below start from zero.
    server_->call("POST", "reset");
    if (row.loginSilent) server_->call("POST", "script", {{"method", "login"}, {"silent", true}});
    auto manager = makeManager();
    auto first = std::make_shared<RecordingRoomCallback>();
    auto second = std::make_shared<RecordingRoomCallback>();
    if (row.loginSilent) {
      enter(*manager, "room-twice", first);
      // With login silenced no enter report will come, so the recorded login request is the sign
      // that the first entry is under way.
      ASSERT_TRUE(waitUntil([&] { return requestsOf("login") == 1; }));
    } else {
      entered(*manager, "room-twice", first);
    }
    const std::shared_ptr<Room> before = roomOf(*manager, "room-twice");
    // The first callback's count is taken before the refused entry; finding it unchanged later
    // shows that the refusal went to the second callback alone.
    const size_t firstCalls = first->size();

    ThreadLogCapture logs(kLogWarn);
    // A different user is used on purpose: the refusal goes by room id, whoever asks.
    enter(*manager, "room-twice", second, "another-user");
    expectEnterRefused(*second, kStatusRoomExisted, "room: room-twice is existed, can not enter room repeatly",
                       loopThread(*manager));
    EXPECT_EQ(logs.matching("room: room-twice is existed, can not enter room repeatly").size(), 1u);
    // The very same object must still be in the map. Together with the single login request this
    // shows that no second room was created, not even briefly.
    EXPECT_EQ(roomOf(*manager, "room-twice"), before);
    EXPECT_EQ(first->size(), firstCalls);
    EXPECT_EQ(requestsOf("login"), 1u);
  }
}

TEST_F(RoomManagerTest, EnterBeforeInitIsRefusedAndNoRoomIsMade) {
  auto manager = makeManager(false);
  auto callback = std::make_shared<RecordingRoomCallback>();
  enter(*manager, "room-early", callback);
  expectEnterRefused(*callback, kStatusRoomManagerNotInited, kStatusRoomManagerNotInitedText, loopThread(*manager));
  // The loop already runs before init, so the map can be inspected there.
  EXPECT_EQ(onLoop(*manager, [&] { return manager->roomCountInLoopForTesting(); }), 0u);
  EXPECT_EQ(requestsOf("login"), 0u);

  // The worker that carried the refusal ends with the manager.
  ThreadLogCapture logs(kLogInfo);
  // Both references have to go, the fixture's and the local one, or the manager would live on and
  // its worker would not end. The capture is already open, so the end line cannot be missed.
  managers_.clear();
  manager.reset();
  EXPECT_TRUE(waitUntil([&] { return !logs.matching("ThreadPool loop end[").empty(); }));
}

TEST_F(RoomManagerTest, SecondInitDeinitialisesTheFirstSignallingClient) {
  auto manager = makeManager();
  auto callback = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-init", callback);
  // Taken while one connection exists, so index 0 below means the link of the first client.
  const json before = server_->call("GET", "connections");
  ASSERT_EQ(before.size(), 1u);
  ASSERT_TRUE(before[0]["open"].get<bool>());

  ThreadLogCapture logs(kLogInfo);
  manager->init();
  // Read straight after init returns and without a wait, so the old client has to be deinitialised
  // within that call.
  EXPECT_EQ(logs.matching("CrovikStackClient::deinit").size(), 1u);
  // The first client let its room's link go.
  EXPECT_TRUE(waitUntil([&] { return !server_->call("GET", "connections")[0]["open"].get<bool>(); }));

  // The new client serves the next room.
  auto next = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-init-2", next);
}

TEST_F(RoomManagerTest, ExitOfAnUnknownRoomWritesItsTwoLinesOnly) {
  auto manager = makeManager();
  // Debug level, so that the exact comparison below covers the manager's lines at that level too.
  ThreadLogCapture logs(kLogDebug);
  manager->exitRoom("room-never");
  // The second expected line is written on the loop, so the loop must have got through the posted
  // exit before the capture is read.
  onLoop(*manager, [] {});
  EXPECT_EQ(managerMessages(logs),
            (std::vector<std::string>{"RoomManager exitRoom: room-never", "RoomManager exitRoomInLoop: room-never"}));
  EXPECT_EQ(requestsOf("logout"), 0u);
}

TEST_F(RoomManagerTest, TwoExitsDeleteTheRoomOnceWhenTheFirstCompletes) {
  auto manager = makeManager();
  auto callback = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-out", callback);
  ThreadLogCapture logs(kLogInfo);
  manager->exitRoom("room-out");
  // Arrives while the first exit is still under way or already complete; either way there must be
  // one logout, one deletion and one report.
  manager->exitRoom("room-out");
  ASSERT_TRUE(waitUntil([&] { return callback->count("onExitRoom") >= 1; }));
  ASSERT_TRUE(waitUntil([&] { return !logs.matching("delete room: room-out in room manager").empty(); }));
  // Lets work left over from the second exit run, so that a second deletion would show up in the
  // counts below.
  onLoop(*manager, [] {});
  EXPECT_EQ(logs.matching("delete room: room-out in room manager").size(), 1u);
  EXPECT_EQ(callback->count("onExitRoom"), 1u);
  EXPECT_EQ(requestsOf("logout"), 1u);
  EXPECT_EQ(onLoop(*manager, [&] { return manager->roomCountInLoopForTesting(); }), 0u);
}

TEST_F(RoomManagerTest, EnterReplacesARoomThatIsExitingOrFailed) {
  struct Row {
    const char* name;
    // A null rule leaves the server's normal behaviour. The silenced logout keeps the old room
    // exiting for as long as the row needs, and "times" 1 makes only the first login fail so that
    // the replacing entry succeeds.
    json rule;
    const char* line;
  };
  // Dropped first: the service pushes to every link of the room's user, and
  // later rows leave links of their own behind.
  const Row rows[] = {
      {"dropped", json(), "current room: room-again is dropped, force erase it in map"},
      {"exiting",
       {{"method", "logout"}, {"silent", true}},
       "current room: room-again is exiting, force erase it in map"},
      {"failed", {{"method", "login"}, {"times", 1}, {"error", {{"code", -60003}}}},
       "current room: room-again is enter failed lastly, force erase it in map"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    server_->call("POST", "reset");
    if (!row.rule.is_null()) server_->call("POST", "script", row.rule);
    auto manager = makeManager();
    auto old = std::make_shared<RecordingRoomCallback>();
    enter(*manager, "room-again", old);
    // Waits for a report of either outcome, because in the "failed" row the enter report carries
    // an error.
    ASSERT_TRUE(waitUntil([&] { return old->count("onEnterRoom") == 1; }));
    // The extra step of a row is chosen by its name, so renaming a row without changing these
    // comparisons would skip the step and test a different state.
    if (std::string(row.name) == "exiting") {
      manager->exitRoom("room-again");
      // The recorded logout shows that the exit has begun; as the server does not answer it, the
      // room remains in the map.
      ASSERT_TRUE(waitUntil([&] { return requestsOf("logout") == 1; }));
    }
    if (std::string(row.name) == "dropped") {
      server_->call("POST", "push",
                    {{"roomId", "room-again"}, {"userId", kUser}, {"method", "drop"}, {"params", {{"cause", "kicked"}}}});
      ASSERT_TRUE(waitUntil([&] { return old->count("onExitRoom") == 1; }));
    }
    // Weak, because a strong reference held here would itself keep the old room alive and make the
    // later expiry check fail.
    std::weak_ptr<Room> oldRoom = roomOf(*manager, "room-again");
    ASSERT_FALSE(oldRoom.expired());

    ThreadLogCapture logs(kLogInfo);
    auto fresh = std::make_shared<RecordingRoomCallback>();
    if (std::string(row.name) == "exiting") {
      // The old room's exit report must come before anything of the new one.
      fresh->setListener([old](const RecordedCall& call) {
        if (call.operation == "onEnterRoom") { EXPECT_EQ(old->count("onExitRoom"), 1u); }
      });
    }
    entered(*manager, "room-again", fresh);
    EXPECT_EQ(logs.matchingIn("room_manager.cpp", row.line).size(), 1u);
    // By the time the new entry is reported the old room must have been released, not just taken
    // out of the map.
    EXPECT_TRUE(oldRoom.expired());
    EXPECT_NE(roomOf(*manager, "room-again"), nullptr);
    EXPECT_TRUE(logs.matching("is existed, can not enter room repeatly").empty());
  }
}

// A replaced room that is still held somewhere can yet see its exit result;
// its completion must not take the room that now has its id.
TEST_F(RoomManagerTest, LateExitOfAReplacedRoomLeavesTheNewRoomInTheMap) {
  // Silence keeps the exit pending while the same id is entered again.
  server_->call("POST", "script", {{"method", "logout"}, {"silent", true}});
  auto manager = makeManager();
  auto old = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-swap", old);
  manager->exitRoom("room-swap");
  ASSERT_TRUE(waitUntil([&] { return requestsOf("logout") == 1; }));
  // Held the way a running engine hook or signalling callback holds it.
  std::shared_ptr<Room> held = roomOf(*manager, "room-swap");

  auto fresh = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-swap", fresh);
  const std::shared_ptr<Room> replacing = roomOf(*manager, "room-swap");
  // Comparing addresses is sound here because the old room is still held, so its memory cannot
  // have been reused for the new one.
  ASSERT_NE(replacing.get(), held.get());

  ThreadLogCapture logs(kLogInfo);
  // Delivers by hand the exit result that the server withheld, now that another room has the id.
  held->onExitRoom("room-swap", Status(), 0);
  onLoop(*manager, [] {});
  // The late completion knows the same id, so the id alone must not decide what is erased: the new
  // room has to stay in the map, with no deletion line and no exit report to its callback.
  EXPECT_EQ(roomOf(*manager, "room-swap").get(), replacing.get());
  EXPECT_TRUE(logs.matching("delete room: room-swap in room manager").empty());
  EXPECT_EQ(fresh->count("onExitRoom"), 0u);
  held.reset();
}

// ---- Deinit, release and lifetime ------------------------------------------------

TEST_F(RoomManagerTest, DeinitThenReleaseDetachesEveryRoomBeforeTheFirstGoesAndEndsOnTheLoop) {
  // Counted before the manager exists, so that the wait further down can tell when the manager's
  // own loop thread has ended.
  const size_t loopThreadsBefore = threadsNamed(RoomManager::kThreadName);
  server_->call("POST", "script", {{"method", "logout"}, {"silent", true}});
  // Made without makeManager so that this is the only strong reference and the reset below really
  // releases the manager.
  auto manager = std::make_shared<RoomManager>(options());
  manager->init();
  const std::thread::id loop = loopThread(*manager);
  // Both rooms end exiting, so each reports from its destructor while the
  // other is still in the map: the other must be detached by then.
  std::weak_ptr<Room> roomA, roomB;
  std::atomic<int> attachedSeen{0};
  const auto checkOther = [&attachedSeen](const std::weak_ptr<Room>& other) {
    // The other room is captured by reference because both weak pointers are still empty when the
    // listeners are set; a copy would stay empty and the check would pass without looking. The
    // variables must therefore outlive the reports.
    return [&attachedSeen, &other](const RecordedCall& call) {
      if (call.operation != "onExitRoom") return;
      // A room without a loop counts as detached. Finding the other one alive with its loop still
      // set means the first room was let go before both had been detached.
      if (std::shared_ptr<Room> alive = other.lock(); alive && alive->loop() != nullptr) attachedSeen.fetch_add(1);
    };
  };
  auto callbackA = std::make_shared<RecordingRoomCallback>();
  auto callbackB = std::make_shared<RecordingRoomCallback>();
  // The listeners are crossed: the report of room A looks at room B and the other way round, so it
  // does not matter which is destroyed first.
  callbackA->setListener(checkOther(roomB));
  callbackB->setListener(checkOther(roomA));
  entered(*manager, "room-da", callbackA, "user-a");
  entered(*manager, "room-db", callbackB, "user-b");
  roomA = roomOf(*manager, "room-da");
  roomB = roomOf(*manager, "room-db");
  manager->exitRoom("room-da");
  manager->exitRoom("room-db");
  // Both logouts have been sent and stay unanswered, so neither room can finish exiting before the
  // deinit.
  ASSERT_TRUE(waitUntil([&] { return requestsOf("logout") == 2; }));

  ThreadLogCapture logs(kLogInfo);
  manager->deinit();
  manager.reset();
  // Expiry alone is not enough: the reference count falls before the destructor has run, so the
  // destructor lines are awaited as well.
  ASSERT_TRUE(waitUntil([&] { return roomA.expired() && roomB.expired() && roomDestructions(logs).size() == 2; }));
  ASSERT_TRUE(waitUntil([&] { return !logs.matching("RoomManager dtor[").empty(); }));
  // Once the loop's thread has ended every room was destroyed on it and
  // handed its pool to the reaper; the destructors' reports are in once the
  // reaper has stopped those pools.
  ASSERT_TRUE(waitUntil([&] { return threadsNamed(RoomManager::kThreadName) == loopThreadsBefore; }));
  ThreadPoolReaper::instance().drain();
  EXPECT_EQ(attachedSeen.load(), 0);
  EXPECT_EQ(callbackA->count("onExitRoom"), 1u);
  EXPECT_EQ(callbackB->count("onExitRoom"), 1u);
  for (const ThreadLine& seen : roomDestructions(logs)) EXPECT_EQ(seen.thread, loop) << seen.message;
  for (const char* line : {"RoomManager dtor["}) {
    for (const ThreadLine& seen : logs.matching(line)) EXPECT_EQ(seen.thread, loop) << seen.message;
  }
  EXPECT_EQ(roomDestructions(logs).size(), 2u);
  // Deinit and the later release of the manager must together deinitialise the signalling client
  // once.
  EXPECT_EQ(logs.matching("CrovikStackClient::deinit").size(), 1u);
}

TEST_F(RoomManagerTest, SignallingCallbackAfterDeinitPostsNothing) {
  auto manager = makeManager();
  auto callback = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-late", callback);
  // The genuine report must be in before the late one is provoked, or the final count could not
  // tell them apart.
  ASSERT_TRUE(waitUntil([&] { return callback->count("onRoomUniqueId") == 1; }));
  // Keeps the room alive past deinit, as a signalling callback still in progress would.
  std::shared_ptr<Room> held = roomOf(*manager, "room-late");
  manager->deinit();
  // Lets the loop's share of the deinit finish; the loop goes on running after it. Only then is
  // the room expected to have lost its loop.
  onLoop(*manager, [] {});
  ASSERT_EQ(held->loop(), nullptr);

  held->onRoomUniqueId("room-late", "late-id");
  onLoop(*manager, [] {});
  std::promise<void> drained;
  // The marker goes into the pool after the late call, behind a report that call might have
  // queued. Once it has run, the count below is final.
  held->callbackPool()->run([&] { drained.set_value(); });
  drained.get_future().wait();
  EXPECT_EQ(callback->count("onRoomUniqueId"), 1u);
  held.reset();
}

TEST_F(RoomManagerTest, ManagerReleasedWithoutDeinitLetsItsRoomsGoOnTheLoop) {
  const size_t loopThreadsBefore = threadsNamed(RoomManager::kThreadName);
  // Made without makeManager, because TearDown would otherwise deinitialise it and the fixture's
  // reference would keep it alive.
  auto manager = std::make_shared<RoomManager>(options());
  manager->init();
  const std::thread::id loop = loopThread(*manager);
  auto callback = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-nodeinit", callback);
  std::weak_ptr<Room> room = roomOf(*manager, "room-nodeinit");

  ThreadLogCapture logs(kLogInfo);
  // Drops the last strong reference with a room still entered, so the clean-up that deinit would
  // have done has to follow from the release itself.
  manager.reset();
  ASSERT_TRUE(waitUntil([&] { return room.expired() && !roomDestructions(logs).empty(); }));
  ASSERT_TRUE(waitUntil([&] { return !logs.matching("CrovikStackClient::deinit").empty(); }));
  const std::vector<ThreadLine> destroyed = roomDestructions(logs);
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].thread, loop);
  EXPECT_EQ(logs.matching("CrovikStackClient::deinit").size(), 1u);
  // The loop thread must end as well, even though nothing told the manager to stop.
  EXPECT_TRUE(waitUntil([&] { return threadsNamed(RoomManager::kThreadName) == loopThreadsBefore; }));
}

TEST_F(RoomManagerTest, RoomErasedWhileAHookAndASignallingCallbackHoldItIsDestroyedOnTheLoop) {
  auto manager = makeManager();
  const std::thread::id loop = loopThread(*manager);
  auto callback = std::make_shared<RecordingRoomCallback>();
  entered(*manager, "room-held", callback);
  std::weak_ptr<Room> room = roomOf(*manager, "room-held");

  // Each holder locks the room the way its weak binding does for a call,
  // calls in, and keeps the reference until the room has left the map.
  std::promise<void> erased;
  std::shared_future<void> erasedSignal = erased.get_future().share();
  std::promise<void> engineIn, signallingIn;
  std::thread engine([&] {
    std::shared_ptr<Room> holder = room.lock();
    // Twelve bytes is the length of an RTP header without optional parts; the bytes not listed are
    // zero.
    const uint8_t packet[12] = {0x80, 0x6f};
    holder->sendAudioRtp(packet, sizeof(packet));
    // Signals that the call has been made and the reference is held. The exit starts only after
    // both threads have said so, which guarantees that the room outlives its place in the map.
    engineIn.set_value();
    erasedSignal.wait();
    holder.reset();
  });
  std::thread signalling([&] {
    std::shared_ptr<Room> holder = room.lock();
    holder->onConnectionLost("room-held");
    signallingIn.set_value();
    erasedSignal.wait();
    holder.reset();
  });
  engineIn.get_future().wait();
  signallingIn.get_future().wait();

  ThreadLogCapture logs(kLogInfo);
  manager->exitRoom("room-held");
  // This line marks the moment the map gives up its reference; the two threads are then what keeps
  // the room alive.
  ASSERT_TRUE(waitUntil([&] { return !logs.matching("delete room: room-held in room manager").empty(); }));
  EXPECT_FALSE(room.expired());
  // Frees both holders at once, so the last reference is dropped on one of these two threads,
  // neither of which is the loop. The destructor must run on the loop all the same.
  erased.set_value();
  engine.join();
  signalling.join();
  // The count falls at once; the destruction itself is handed to the loop.
  ASSERT_TRUE(waitUntil([&] { return room.expired() && !roomDestructions(logs).empty(); }));
  const std::vector<ThreadLine> destroyed = roomDestructions(logs);
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].thread, loop);
  // The exit report runs on "core_cb", which may still be calling it as the
  // room's destructor writes its line.
  EXPECT_TRUE(waitUntil([&] { return callback->count("onExitRoom") == 1; }));
  EXPECT_EQ(callback->count("onExitRoom"), 1u);
}

// A report handler that calls back into the manager while its room is being
// destroyed on the loop: the loop must not wait for the report thread.
TEST_F(RoomManagerTest, ManagerCallsFromAReportWhileItsRoomIsDestroyedReturnAndTheLoopRunsOn) {
  struct Row {
    const char* name;
    const char* report;
    // The report itself leaves the room first (an exit racing the report).
    bool exitFromReport;
    std::function<void(RoomManager&, const std::string&)> call;
  };
  const Row rows[] = {
      {"unpublishVideo inside onExitRoom", "onExitRoom", false,
       [](RoomManager& m, const std::string& roomId) { m.unpublishVideo(roomId, 3); }},
      {"getRemoteAudioLevel inside onExitRoom", "onExitRoom", false,
       [](RoomManager& m, const std::string& roomId) { EXPECT_EQ(m.getRemoteAudioLevel(roomId, 7), 0u); }},
      {"subscribeAudio from onRemoteStreamAvailable racing exitRoom", "onRemoteStreamAvailable", true,
       [](RoomManager& m, const std::string& roomId) {
         // An id that is not negative is expected even though the room is already being destroyed.
         EXPECT_GE(m.subscribeAudio(roomId, "peer-user", "peer-stream", AudioSourceType::kMic), 0);
       }},
  };
  // One capture, owned here: a row's callback can be let go last on its
  // room's report thread, while a later row runs.
  ThreadLogCapture logs(kLogInfo);
  int index = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row has its own id, from room-reentry-0 to room-reentry-2. Destructor lines are looked
    // up process-wide by id, so a shared id would let a later row find an earlier room's line.
    const std::string roomId = "room-reentry-" + std::to_string(index++);
    auto manager = makeManager();
    auto callback = std::make_shared<RecordingRoomCallback>();
    // Shared by the test and the listener, and owned jointly because the listener may be called
    // after the iteration has ended. The two promises bracket the call back into the manager,
    // which shows whether it was reached and whether it came back.
    struct Probe {
      std::atomic<bool> fired{false};
      std::atomic<bool> destroying{false};
      std::promise<void> calling;
      std::promise<void> returned;
    };
    auto probe = std::make_shared<Probe>();
    // Weak, so that a callback kept by a room does not in turn keep the manager alive.
    std::weak_ptr<RoomManager> weakManager = manager;
    // The row by value: the callback may still be told something after the
    // test body has left this iteration.
    callback->setListener([report = std::string(row.report), exitFromReport = row.exitFromReport, rowCall = row.call,
                           roomId, weakManager, probe](const RecordedCall& call) {
      // The operation is compared first, so other reports do not use up the flag. The flag lets
      // the body run once, which the promises require: setting one a second time would throw.
      if (call.operation != report || probe->fired.exchange(true)) return;
      std::shared_ptr<RoomManager> m = weakManager.lock();
      if (!m) return;
      // In the racing row nobody else takes the room out, so the exit has to come before the wait
      // for its destructor line.
      if (exitFromReport) m->exitRoom(roomId);
      // Called once the loop has begun destroying the room.
      probe->destroying = waitUntil([&] { return !roomDestructionsOf(roomId).empty(); });
      // Set just before the call under test, so a timeout on the first future means the report
      // never got here, while one on the second means the call is stuck.
      probe->calling.set_value();
      rowCall(*m, roomId);
      probe->returned.set_value();
    });
    entered(*manager, roomId, callback);
    std::future<void> calling = probe->calling.get_future();
    std::future<void> returned = probe->returned.get_future();
    if (row.exitFromReport) {
      const json audio = {{"source", "mic"}, {"muted", false}, {"floor", false}};
      const json data = {{"type", "forward"}, {"media", {{"info", {{"audio", audio}}}}}};
      // Sent in this order so that the peer is in the room before its stream is added; the stream
      // then leads to the report this row acts on.
      const std::pair<const char*, json> pushes[] = {
          {"participant", {{"type", "join"}, {"userId", "peer-user"}}},
          {"stream", {{"type", "add"}, {"userId", "peer-user"}, {"streamId", "peer-stream"}, {"data", data}}}};
      for (const auto& [method, params] : pushes)
        server_->call("POST", "push", {{"roomId", roomId}, {"userId", kUser}, {"method", method}, {"params", params}});
    } else {
      manager->exitRoom(roomId);
    }
    ASSERT_EQ(calling.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // False if the destructor line did not appear in time, in which case the call was made too
    // early to prove anything.
    EXPECT_TRUE(probe->destroying.load());
    const bool callReturned = returned.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    EXPECT_TRUE(callReturned) << "the report's call waits on a loop that waits for the report";
    std::promise<void> ran;
    // A task of the test's own shows that the loop still takes work, apart from whether the
    // report's call came back.
    manager->loop()->runInLoop([&ran] { ran.set_value(); });
    const bool loopRan = ran.get_future().wait_for(std::chrono::seconds(1)) == std::future_status::ready;
    EXPECT_TRUE(loopRan) << "the loop is stuck";
    if (!callReturned || !loopRan) {
      // Stuck threads still use all of this: no tear-down is possible.
      std::fflush(nullptr);
      // Ends the process without running destructors, which would wait for the stuck threads. It
      // need not flush output either, hence the flush before it, which keeps the failure messages.
      std::_Exit(1);
    }
  }
}

// The room entered again under the same id reports only once the one that
// left has said all it had to say: the application never hears the new
// enter before the old exit ends.
TEST_F(RoomManagerTest, ARoomEnteredAgainAtOnceReportsAfterTheRoomItReplacedHasFinishedReporting) {
  const std::string roomId = "room-again";
  auto manager = makeManager();
  auto callback = std::make_shared<RecordingRoomCallback>();
  // Owned here, not by the listener: the callback may be let go last on a
  // report thread, after this test.
  ThreadLogCapture logs(kLogInfo);
  // The exit report sets insideExit for as long as it runs, and enter reports seen in that time
  // are counted in entersInsideExit. The fields are atomic because the listener and the test
  // thread both use them.
  struct Probe {
    std::atomic<bool> fired{false};
    std::atomic<bool> insideExit{false};
    std::atomic<int> entersInsideExit{0};
    std::atomic<bool> reentered{false};
    std::atomic<bool> finished{false};
  };
  auto probe = std::make_shared<Probe>();
  std::weak_ptr<RoomManager> weakManager = manager;
  // Weak because the callback owns this listener; a strong reference would make it own itself and
  // never be released.
  std::weak_ptr<RecordingRoomCallback> weakCallback = callback;
  const std::string enteredLine = "enter room(" + roomId + ") success";
  callback->setListener([this, roomId, enteredLine, weakManager, weakCallback, probe](const RecordedCall& call) {
    // Runs on whichever thread delivers the report, so it notices a new room reporting in parallel
    // with the old room's exit report.
    if (call.operation == "onEnterRoom" && probe->insideExit) ++probe->entersInsideExit;
    // The second room also reports an exit at teardown; the flag keeps that one from entering yet
    // another room.
    if (call.operation != "onExitRoom" || probe->fired.exchange(true)) return;
    std::shared_ptr<RoomManager> m = weakManager.lock();
    std::shared_ptr<RecordingRoomCallback> self = weakCallback.lock();
    if (!m || !self) return;
    // Set before the new entry is requested, so that even an immediate report falls within the
    // counted time.
    probe->insideExit = true;
    // Entered again at once, from the exit report itself; its enter is
    // through once the loop has run past the success.
    enter(*m, roomId, self);
    // Two lines are expected, one from the first entry and one from this one. They are counted
    // process-wide because the capture belongs to the test body.
    probe->reentered = waitUntil([&] { return ThreadLogCapture::matching(enteredLine).size() == 2; });
    // Called for its effect and not its value: it has to be answered by the loop, so whatever the
    // loop was doing when it wrote the success line is finished on return.
    m->getRemoteAudioLevel(roomId, 1);
    // What the new room would report meanwhile has had its time to arrive.
    for (int i = 0; i < 60 && probe->entersInsideExit == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The wait above gives a premature report up to 60 × 5 ms = 300 ms to show itself and stops
    // early if one does. The window is closed before finished is set, as the test reads the
    // results after that.
    probe->insideExit = false;
    probe->finished = true;
  });
  entered(*manager, roomId, callback);
  manager->exitRoom(roomId);
  // The second enter report is awaited too: it must be held back during the exit report, not lost.
  ASSERT_TRUE(waitUntil([&] { return probe->finished && callback->count("onEnterRoom") == 2; }));
  EXPECT_TRUE(probe->reentered.load());
  EXPECT_EQ(probe->entersInsideExit.load(), 0) << "the new enter was heard while the old exit was still being told";
}

TEST(RoomManagerOwnershipTest, ManagerNotOwnedByASharedPointerPostsNothing) {
  // On the stack no shared pointer owns the manager, so asking it for one throws
  // std::bad_weak_ptr.
  RoomManager manager(RoomManager::Options{});
  ThreadLogCapture logs(kLogDebug);
  EXPECT_THROW(manager.exitRoom("room-x"), std::bad_weak_ptr);
  float volume = 3.0f;
  EXPECT_THROW(manager.getRemoteAudioMixedVolume("room-x", &volume), std::bad_weak_ptr);
  // The exception comes before the output is written, so the caller's value stays as it was.
  EXPECT_EQ(volume, 3.0f);
  // The calling side's lines are there, but "exitRoomInLoop" is missing, which shows that nothing
  // reached the loop.
  EXPECT_EQ(managerMessages(logs), (std::vector<std::string>{"RoomManager exitRoom: room-x",
                                                              "get remote audio mixed volume in room: room-x"}));
}

}  // namespace
}  // namespace mervo
