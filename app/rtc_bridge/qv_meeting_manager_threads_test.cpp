// SDK events arrive on the SDK's callback thread while the main queue adds,
// removes and sorts participants; volume reports are throttled on the
// callback thread and cleared on another queue.
#include "app/rtc_bridge/qv_meeting_manager.h"

#include "app/core/qv_meeting_sdk_config.h"
#include "app/core/qvim_process_helper.h"
#include "app/core/wdsdk_flow_log_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_im_attendee_sort_helper.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/queue.h"
#include "tests/support/recording_rtc_cloud.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

// Qt is not built with ThreadSanitizer: its own locks are invisible to it, so
// the posted-event lists it guards would be reported. Our code stays checked.
extern "C" const char* __tsan_default_options() { return "ignore_noninstrumented_modules=1"; }

namespace {

using namespace std::chrono_literals;

// Enough rounds for the two threads to overlap many times; the assertions do not depend on how
// they interleave.
constexpr int kRounds = 1000;

// The added and removed counters are plain ints because the manager makes those calls from main
// queue work, which these tests run on their own thread.
struct CountingDelegate : QvMeetingManager_user_state_delegete, QvMeetingManager_meeting_state_delegete {
  int added = 0;
  int removed = 0;
  int volumes = 0;
  void onRtcUserAdded(const std::shared_ptr<QvMUserModel>&) override { ++added; }
  void onRtcUserRemoved(const std::shared_ptr<QvMUserModel>&, int64_t) override { ++removed; }
  void onRtcUserInputVolume(const std::vector<std::shared_ptr<QvMUserModel>>&) override { ++volumes; }
};

// The callback thread only posts its changes, and they are applied when this thread runs the main
// queue. Ten ids are reused over the rounds, so an add can meet an entry that is still waiting for
// its delayed removal and is then ignored without a report. That is why the end check balances
// reports against the list instead of expecting kRounds additions.
TEST(QvMeetingManagerThreads, EventsFromTheCallbackThreadWhileMainSorts) {
  auto clock = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scoped(clock);
  auto manager = QvMeetingManager::createForTesting();
  auto delegate = std::make_shared<CountingDelegate>();
  // Has to come before the reset, because myself takes its account id from this configuration. An
  // id left by an earlier test is kept.
  if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
  manager->resetUsersForRoomEntry();
  manager->setUserStateDelegate(delegate);
  std::atomic<bool> done{false};
  std::thread apiCb([&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::string id = "u" + std::to_string(i % 10);
      manager->addUser(id, R"({"userName":"n"})");
      manager->userAudioAvailable(id, i % 2 == 0);
      // Shares start in rounds 0, 3, 6 and so on and are reported as stopped in the others, so the
      // start, the stop and the stop of an unknown share are all posted.
      manager->userSubstreamAvailable(id, i % 3 == 0);
      (void)manager->userForId(id);
      (void)manager->users();
      (void)manager->userSet();
      manager->removeUser(id);
    }
    done = true;
  });
  while (!done) {
    platform::dispatch::runMainQueueUntilIdle();
    // users() returns a copy, so the loop stays valid whatever happens to the list. Without a
    // helper a user's sort key is 0, and the sort would have only equal keys to compare.
    for (const auto& user : manager->users()) {
      if (!user->sortHelper()) user->setSortHelper(QvIMAttendeeSortHelper::initWithUser(user));
    }
    manager->sortUsersSet();
    manager->changeRole(QvMUserModel::kRoleHost, "u1");
    // Time stands still unless the test moves it, so this is what lets delayed share work come due
    // while events are still arriving.
    clock->advance(50ms);
  }
  // After the join nothing more is posted, so the next run of the main queue leaves the final
  // state.
  apiCb.join();
  // The share entries' delayed removals.
  clock->advance(1s);
  platform::dispatch::runMainQueueUntilIdle();
  // Myself and the share entries are left out of the count because neither is announced through
  // onRtcUserAdded. An owner who leaves together with his share is still reported as removed once.
  int remote = 0;
  for (const auto& user : manager->users()) {
    if (user != manager->myself() && user->userId().find(QvMeetingManager::kSubStreamSuffix) == std::string::npos) ++remote;
  }
  EXPECT_EQ(delegate->added, delegate->removed + remote);
}

// Reports come in on one thread, the throttle is cleared on a serial queue, and the main queue
// runs on the test's thread.
TEST(QvMeetingManagerThreads, VolumeThrottleClearedOnAnotherQueue) {
  auto clock = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scoped(clock);
  auto queue = platform::dispatch::createSerialQueue("volume_threads_test");
  auto manager = QvMeetingManager::createForTesting();
  auto delegate = std::make_shared<CountingDelegate>();
  manager->setReportQueueForTesting(queue);
  manager->setMeetingStateDelegate(delegate);
  manager->resetUsersForRoomEntry();
  std::atomic<int> round{0};
  std::atomic<bool> done{false};
  std::thread apiCb([&] {
    for (int i = 0; i < kRounds; ++i) {
      manager->userVolumes(nlohmann::json::array({{{"userId", ""}, {"volume", i % 100}}}));
      round = i + 1;
    }
    done = true;
  });
  while (!done) {
    // Each turn moves the clock by one full spacing, so a throttle set earlier can lapse while
    // reports are still coming in.
    clock->advance(QvMeetingManager::kVolumeReportSpacing);
    platform::dispatch::runMainQueueUntilIdle();
  }
  apiCb.join();
  ASSERT_TRUE(testsupport::waitUntil([&] {
    // The queue is serial, so an empty sync returns only after the work queued before it. The main
    // queue runs second to pick up what that work may have posted.
    queue->sync([] {});
    platform::dispatch::runMainQueueUntilIdle();
    return !manager->omitVolumeCallback() || delegate->volumes > 0;
  }));
  queue->sync([] {});
  platform::dispatch::runMainQueueUntilIdle();
  // How many reports get through depends on the interleaving, so only the limits are fixed: at
  // least one, and no more than were sent.
  EXPECT_GE(delegate->volumes, 1);
  EXPECT_LE(delegate->volumes, kRounds);
}

// Network quality and the first local audio frame reach the delegate on the
// SDK's threads while the main queue replaces it and the clean-up clears it.
TEST(QvMeetingManagerThreads, SdkThreadReportsWhileMainReplacesAndClearsTheDelegate) {
  struct QualityDelegate : QvMeetingManager_meeting_state_delegete {
    // Atomic, because these callbacks run on the SDK thread while the test thread reads the count
    // at the end.
    std::atomic<int> reports{0};
    void onNetworkQualityWithUserId(const std::string&, uint64_t) override { ++reports; }
    void onRtcSendFirstLocalAudioFrame() override { ++reports; }
  };
  auto clock = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scoped(clock);
  std::atomic<int> kills{0};
  QvIMProcessHelper::setKillActionForTesting([&kills](pid_t) { ++kills; });
  auto manager = QvMeetingManager::createForTesting();
  auto first = std::make_shared<QualityDelegate>();
  auto second = std::make_shared<QualityDelegate>();
  manager->setMeetingStateDelegate(first);
  std::atomic<bool> stop{false};
  std::atomic<int> sent{0};
  std::thread sdk([&] {
    while (!stop) {
      manager->userIdNetQualityType("u1", 3);
      if (sent++ % 100 == 0) manager->onSendFirstLocalAudioFrame();
    }
  });
  // Waits for the SDK thread to be running, so that the replacements below really overlap with
  // reports.
  ASSERT_TRUE(testsupport::waitUntil([&] { return sent.load() > 0; }));
  for (int i = 0; i < kRounds; ++i) manager->setMeetingStateDelegate(i % 2 == 0 ? second : first);
  manager->cleanState();
  platform::dispatch::runMainQueueUntilIdle();
  // More than 100 means the counter has passed 0 and 100, so once the thread is joined the
  // first-audio-frame report has been made at least twice.
  ASSERT_TRUE(testsupport::waitUntil([&] { return sent.load() > 100; }));
  stop = true;
  sdk.join();
  EXPECT_EQ(manager->meetingStateDelegate(), nullptr);
  EXPECT_GE(first->reports + second->reports, 1);
  // The kill waits on the manual clock, so it is due only after this step, and it must happen
  // exactly once.
  clock->advance(std::chrono::seconds(QvMeetingManager::kKillDelaySeconds));
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(kills.load(), 1);
  // The action is process-wide and refers to the local counter, so it must be taken out before the
  // counter goes out of scope.
  QvIMProcessHelper::setKillActionForTesting({});
  WdSDKFlowLogManager::sharedInstance().openFileAndStart();
}

// A retry's entry results and exit events arrive on the callback thread while
// the main queue enters again and adds participants.
TEST(QvMeetingManagerThreads, EntryResultsAndExitsWhileMainEntersAgain) {
  struct EntryDelegate : QvMeetingManager_meeting_state_delegete {
    int entered = 0;
    int exited = 0;
    void onRtcEnterRoom(int32_t) override { ++entered; }
    void onRtcExitRoom(int32_t) override { ++exited; }
  };
  constexpr int kEntries = 100;
  if (QvMeetingSdkConfig::shared().accountId().empty()) QvMeetingSdkConfig::shared().setAccountId("local");
  // Declared before the manager, which gets only its address, so the cloud is destroyed after it.
  testsupport::RecordingRtcCloud cloud;
  auto manager = QvMeetingManager::createForTesting();
  auto delegate = std::make_shared<EntryDelegate>();
  manager->setRtcCloud(&cloud);
  manager->setMeetingStateDelegate(delegate);
  // With the mark set, an exit belongs to a retry: the delegate must not hear of it and no
  // clean-up may start, as the checks at the end confirm.
  manager->setMarkExitForEnterFailed(true);
  std::atomic<bool> done{false};
  std::thread apiCb([&] {
    for (int i = 0; i < kEntries; ++i) {
      // Negative and positive results alternate, and both kinds have to reach the delegate.
      manager->onEnterRoom(i % 2 == 0 ? -3001 : 700);
      manager->addUser("r" + std::to_string(i % 5), R"({"userData":{"userName":"n","clientType":"11"}})");
      manager->onExitRoom(0);
    }
    done = true;
  });
  int entries = 0;
  // At least once, also when the callback thread is through before this
  // thread gets going: the list then ends with an entry's myself first.
  do {
    manager->enterRoom();
    ++entries;
    platform::dispatch::runMainQueueUntilIdle();
    manager->sortUsersSet();
  } while (!done);
  apiCb.join();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(delegate->entered, kEntries);
  EXPECT_EQ(delegate->exited, 0) << "a retry's exit is only logged";
  EXPECT_FALSE(manager->isCleaningState());
  // Entries follow the turns of the main loop, whose number varies, while the audio callback is
  // set once for each of the kEntries results.
  EXPECT_EQ(cloud.calls("enterRoom").size(), static_cast<size_t>(entries));
  EXPECT_EQ(cloud.calls("setLocalPreProcessedMicAudioFrameCallback").size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(manager->users().front(), manager->myself());
}

}  // namespace
