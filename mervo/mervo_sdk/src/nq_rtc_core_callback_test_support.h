#pragma once

// Test support: the facade side of the event hub, with a real message loop
// and a one-worker "api_cb" pool, and a statistics step the test sets.

#include "mervo/common/foundation/net/thread_pool.h"
#include "mervo/mervo_sdk/src/msg_loop.h"
#include "mervo/mervo_sdk/src/nq_rtc_hub_facade.h"

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo::testing {

class StandInHubFacade final : public NqRTCHubFacade {
 public:
  using StatisticsStep = std::function<int(MERVOQualityInfo&, std::vector<RemoteQuality>&, MERVOStatistics&,
                                           MERVOStreamStatistics&)>;

  StandInHubFacade() : loop_(std::make_unique<MsgLoop>()), pool_(std::make_shared<ThreadPool>("api_cb")) {
    loop_->init();
    pool_->start(1);
  }
  ~StandInHubFacade() { release(); }
  StandInHubFacade(const StandInHubFacade&) = delete;
  StandInHubFacade& operator=(const StandInHubFacade&) = delete;

  // Runs what is queued, then stops the loop and the pool, once.
  void release() {
    if (released_.exchange(true)) return;
    loop_->release();
    pool_->stop();
  }

  // Waits until the tasks posted to the loop so far, and the pool tasks
  // they handed on, have run.
  void drain() {
    if (released_.load()) return;
    std::promise<void> done;
    loop_->postTask([this, &done] { pool_->run([&done] { done.set_value(); }); });
    done.get_future().wait();
  }

  void setUserId(std::string userId) {
    std::lock_guard<std::mutex> lock(mutex_);
    userId_ = std::move(userId);
  }
  void setStatisticsStep(StatisticsStep step) {
    std::lock_guard<std::mutex> lock(mutex_);
    step_ = std::move(step);
  }
  // Called with "enter <result>" or "exit <reason>" when the hub hands an
  // enter result or an exit to the facade.
  void setOnRoomEvent(std::function<void(const std::string&)> onRoomEvent) {
    std::lock_guard<std::mutex> lock(mutex_);
    onRoomEvent_ = std::move(onRoomEvent);
  }
  // Called with the retry flag when a granted role switch asks for the
  // waiting publications.
  void setOnPublishAfterSwitch(std::function<void(bool)> onPublish) {
    std::lock_guard<std::mutex> lock(mutex_);
    onPublishAfterSwitch_ = std::move(onPublish);
  }
  int statisticsCalls() const { return statisticsCalls_.load(); }
  // What the hub asked of the facade's capture and device steps, in order:
  // "pause screen", "resume screen", "mic apm", "device <id> <type> <state>",
  // "default <previous> <current> <type>".
  std::vector<std::string> facadeSteps() {
    std::lock_guard<std::mutex> lock(mutex_);
    return facadeSteps_;
  }
  void clearFacadeSteps() {
    std::lock_guard<std::mutex> lock(mutex_);
    facadeSteps_.clear();
  }
  MsgLoop& loop() { return *loop_; }
  ThreadPool& pool() { return *pool_; }

  MsgLoop* hubMsgLoop() override { return released_.load() ? nullptr : loop_.get(); }
  std::shared_ptr<ThreadPool> hubCallbackPool() override { return released_.load() ? nullptr : pool_; }
  std::string hubUserId() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return userId_;
  }
  std::string hubRoomId() override { return "room-1"; }
  void hubEnterRoomResult(int32_t result) override { roomEvent("enter " + std::to_string(result)); }
  void hubExitRoomReason(int32_t reason) override { roomEvent("exit " + std::to_string(reason)); }
  void hubPublishAfterSwitchRole(bool retry) override {
    std::function<void(bool)> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = onPublishAfterSwitch_;
    }
    if (handler) handler(retry);
  }
  void hubPauseScreenPublication() override { step("pause screen"); }
  void hubResumeScreenPublication() override { step("resume screen"); }
  void hubUpdateMicApmConfig() override { step("mic apm"); }
  void hubOnDeviceChange(const char* deviceId, int32_t type, int32_t state) override {
    step("device " + std::string(deviceId) + " " + std::to_string(type) + " " + std::to_string(state));
  }
  void hubOnDefaultDeviceChange(const char* previousId, const char* newId, int32_t type) override {
    step("default " + std::string(previousId) + " " + std::string(newId) + " " + std::to_string(type));
  }
  int collectStatistics(MERVOQualityInfo& local, std::vector<RemoteQuality>& remote, MERVOStatistics& statistics,
                        MERVOStreamStatistics& streams) override {
    statisticsCalls_.fetch_add(1);
    StatisticsStep step;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      step = step_;
    }
    return step ? step(local, remote, statistics, streams) : -1;
  }

 private:
  void step(std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    facadeSteps_.push_back(std::move(text));
  }
  void roomEvent(const std::string& event) {
    std::function<void(const std::string&)> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      handler = onRoomEvent_;
    }
    if (handler) handler(event);
  }

  std::unique_ptr<MsgLoop> loop_;
  std::shared_ptr<ThreadPool> pool_;
  std::atomic<bool> released_{false};
  std::mutex mutex_;
  std::string userId_;
  StatisticsStep step_;
  std::function<void(const std::string&)> onRoomEvent_;
  std::function<void(bool)> onPublishAfterSwitch_;
  std::atomic<int> statisticsCalls_{0};
  std::vector<std::string> facadeSteps_;
};

}  // namespace mervo::testing
