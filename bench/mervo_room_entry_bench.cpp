// Room entry through the public API on loopback, beside what it is made of:
// enterRoom to the application's onEnterRoom through the facade, against
// the reference RTC service, beside the same configuration and dispatch
// GETs made with NqRTCHttplib followed by RoomManager::enterRoom to its
// room callback's onEnterRoom. Both sides make the room's loops and enter
// on the same engine (the fake one), so the ratio shows what the facade adds:
// its loop hop, the wait for "http_mgr", the extra-JSON and URL steps, the
// log recording's set-up and the hub's three hops.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/mervo_bench_table.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/logforupload/src/http_upload.h"
#include "mervo/mervo_sdk/src/nq_rtc_room_prepare.h"
#include "mervo/mervo_sdk/src/nq_rtc_signal_url.h"
#include "mervo/modules/core/room/room_manager.h"
#include "mervo/modules/core/room/testing/recording_room_callback.h"
#include "platform/audio/virtual_backend.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"
#include "tests/support/reference_server.h"
#include "tests/support/rtc_http_service.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
using mervo_bench::FigureTable;

constexpr const char* kAppId = "bench-app";
constexpr const char* kUserSig = "bench-sig";
constexpr const char* kUser = "bench-user";
constexpr const char* kRoom = "bench-room";
constexpr int kEntriesPerSide = 10;
constexpr std::chrono::seconds kEntryBound{10};
constexpr char kEntry[] = "enterRoom to onEnterRoom (ms)";

const bool figuresDefined = [] {
  FigureTable::instance().define(80, kEntry, "2 GETs + RoomManager", "<= 1.2");
  return true;
}();

// Waits for a count of events from another thread.
class Events {
 public:
  void add() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    cond_.notify_all();
  }
  bool waitFor(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cond_.wait_for(lock, kEntryBound, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  int count_ = 0;
};

class Application : public mervo::NqRTCCloudCallback {
 public:
  void onEnterRoom(int32_t result) override {
    if (result >= 0) entered.add();
  }
  void onExitRoom(int32_t) override { exited.add(); }
  Events entered;
  Events exited;
};

class RoomEvents : public mervo::testing::RecordingRoomCallback {
 public:
  void onEnterRoom(const mervo::Status& status, const std::string& id, int32_t ms) override {
    RecordingRoomCallback::onEnterRoom(status, id, ms);
    if (status.ok()) entered.add();
  }
  void onExitRoom(mervo::ExitRoomReason reason) override {
    RecordingRoomCallback::onExitRoom(reason);
    exited.add();
  }
  Events entered;
  Events exited;
};

struct Sides {
  Sides() {
    mervo::logSetLevel(mervo::kLogError);
    auto audio = platform::audio::VirtualBackend::create();
    audio->addDevice(platform::audio::VirtualDeviceSpec::microphone("virtual-mic", "Virtual Microphone"));
    audio->addDevice(platform::audio::VirtualDeviceSpec::speaker("virtual-speaker", "Virtual Speaker"));
    platform::audio::setBackend(audio);
    platform::video::setBackend(platform::video::VirtualCameraBackend::create());
    testsupport::RtcHttpService::Settings settings;
    settings.token = kUserSig;
    settings.appKey = kAppId;
    settings.userSig = kUserSig;
    service = testsupport::RtcHttpService::Start(settings);
    address = service->BaseUrl();
    facade = mervo::NqRTCCloudImpl::getInstance();
    facade->addCallback(&application);
    mervo::RoomManager::Options options;
    options.appId = kAppId;
    manager = std::make_shared<mervo::RoomManager>(options);
    manager->init();
    roomEvents = std::make_shared<RoomEvents>();
  }
  ~Sides() {
    manager->deinit();
    manager.reset();
    mervo::NqRTCCloudImpl::destroyInstance();
  }

  // One entry through the facade, timed to the application's callback, then
  // left (not timed).
  bool oursOnce(double& ms, int n) {
    mervo::MERVOParamsExt params;
    params.strSdkAppId = kAppId;
    params.serverAddress = address.c_str();
    params.userId = kUser;
    params.userSig = kUserSig;
    params.strRoomId = kRoom;
    const SteadyClock::time_point start = SteadyClock::now();
    facade->enterRoom(params, mervo::MERVOAppScene_DEFAULT);
    const bool entered = application.entered.waitFor(n);
    ms += std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    facade->exitRoom();
    return entered && application.exited.waitFor(n) && uploadsDone();
  }

  // The stay's log upload, which leaving starts, is over before the next
  // entry of either side: it would compete for the service and the CPUs.
  static bool uploadsDone() {
    const SteadyClock::time_point end = SteadyClock::now() + kEntryBound;
    while (mervo::HttpUpload::getInstance().threadActive()) {
      if (SteadyClock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }

  // The same two GETs, the URL, and the room manager's entry.
  bool referenceOnce(double& ms, int n) {
    const SteadyClock::time_point start = SteadyClock::now();
    std::string config, dispatch;
    const std::string configUrl = address + mervo::NqRTCRoomPrepare::kConfigPath + "?appId=" + kAppId + "&model=PC";
    const std::string dispatchUrl = address + mervo::NqRTCRoomPrepare::kDispatchPath + "?mucNum=" + kRoom;
    bool ok = mervo::NqRTCRoomPrepare::requestService(configUrl, kUser, kAppId, kUserSig, {}, kRoom, config);
    ok &= mervo::NqRTCRoomPrepare::requestService(dispatchUrl, kRoom, kAppId, kUserSig, {}, kRoom, dispatch);
    mervo::NqRTCSignalUrlParams query;
    query.roomId = kRoom;
    query.userId = kUser;
    query.appId = kAppId;
    query.userSig = kUserSig;
    const std::string server = mervo::NqRTCSignalUrl::serverPart("127.0.0.1", service->Port(), false);
    manager->enterRoom(kUser, kRoom, "", {mervo::NqRTCSignalUrl::build(server, query)},
                       mervo::Permission{true, true, true, true, true}, "", 0, roomEvents);
    const bool entered = roomEvents->entered.waitFor(n);
    ms += std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
    manager->exitRoom(kRoom);
    return ok && entered && roomEvents->exited.waitFor(n);
  }

  std::unique_ptr<testsupport::RtcHttpService> service;
  std::string address;
  mervo::NqRTCCloud* facade = nullptr;
  Application application;
  std::shared_ptr<mervo::RoomManager> manager;
  std::shared_ptr<RoomEvents> roomEvents;
};

void BM_RoomEntry(benchmark::State& state) {
  static Sides* sides = new Sides();  // one service, facade and manager for the run
  double oursMs = 0, referenceMs = 0;
  int ours = 0, reference = 0;
  for (auto _ : state) {
    for (int round = 0; round < kEntriesPerSide; ++round) {
      mervo_bench::InAlternatingOrder(
          round,
          [&] {
            if (sides->oursOnce(oursMs, sides->application.entered.count() + 1)) ++ours;
          },
          [&] {
            if (sides->referenceOnce(referenceMs, sides->roomEvents->entered.count() + 1)) ++reference;
          });
    }
  }
  if (ours != reference || ours == 0) {
    FigureTable::instance().differentWork(
        kEntry, "entries: " + std::to_string(ours) + " through the facade, " + std::to_string(reference) + " bare");
    return;
  }
  const double oursEach = oursMs / ours;
  const double referenceEach = referenceMs / reference;
  FigureTable::instance().addOurs(kEntry, oursEach);
  FigureTable::instance().addReference(kEntry, referenceEach);
  state.counters["facade ms"] = oursEach;
  state.counters["bare ms"] = referenceEach;
}
BENCHMARK(BM_RoomEntry)->Iterations(1)->UseRealTime()->Repetitions(mervo_bench::kRepetitions);

}  // namespace
