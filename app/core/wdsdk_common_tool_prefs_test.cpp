/*
 * Checks that the preference flags survive a reload from disk and that handlers reach the main
 * thread. The fixture points the shared defaults store at a temporary folder; pointing it there
 * again makes the store reload, which separates flushed values from those held in memory.
 */
#include "app/core/wdsdk_common_tool.h"

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

using Getter = bool (*)();
using Setter = void (*)(bool);

struct Flag {
  const char* key;
  Getter get;
  Setter set;
};

// The keys are written out and not taken from the class constants, so a changed constant, which
// would orphan stored settings, fails the first test.
const Flag kFlags[] = {
    {"ShareNeedFull", &WdSDKCommonTool::getScreenShareNeedFull, &WdSDKCommonTool::setScreenShareNeedFull},
    {"ProfessionalAudio", &WdSDKCommonTool::getProfessionalAudio, &WdSDKCommonTool::setProfessionalAudio},
    {"BackNoiseLevelLow", &WdSDKCommonTool::getBackNoiseLevelLow, &WdSDKCommonTool::setBackNoiseLevelLow},
    {"RefuseAudioGain", &WdSDKCommonTool::getRefuseAudioGain, &WdSDKCommonTool::setRefuseAudioGain},
    {"RefuseReceiveAudio", &WdSDKCommonTool::getRefuseReceiveAudio, &WdSDKCommonTool::setRefuseReceiveAudio},
};

class PreferenceFlagsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so nothing is written without a valid folder.
    ASSERT_TRUE(dir_.isValid());
    platform::foundation::UserDefaults::standard().setStorageDirectoryForTesting(dir_.path().toStdString());
  }
  QTemporaryDir dir_;
};

TEST_F(PreferenceFlagsTest, FreshAccountReadsNoAndSettersPersistAtOnce) {
  for (const Flag& flag : kFlags) {
    SCOPED_TRACE(flag.key);
    EXPECT_FALSE(flag.get());
    flag.set(true);
    EXPECT_TRUE(flag.get());
  }
  // Reload from disk: every setter flushed.
  platform::foundation::UserDefaults::standard().setStorageDirectoryForTesting(dir_.path().toStdString());
  for (const Flag& flag : kFlags) {
    SCOPED_TRACE(flag.key);
    // Reads by key, past the getters, to prove which name the value was stored under.
    EXPECT_TRUE(platform::foundation::UserDefaults::standard().boolForKey(flag.key));
  }
}

TEST_F(PreferenceFlagsTest, CleanAudioCacheKeepsTheShareFlag) {
  for (const Flag& flag : kFlags) flag.set(true);
  WdSDKCommonTool::cleanAudioCathe();
  // Reloading first shows that the removals reached the disk as well.
  platform::foundation::UserDefaults::standard().setStorageDirectoryForTesting(dir_.path().toStdString());
  EXPECT_TRUE(WdSDKCommonTool::getScreenShareNeedFull());
  EXPECT_FALSE(WdSDKCommonTool::getProfessionalAudio());
  EXPECT_FALSE(WdSDKCommonTool::getBackNoiseLevelLow());
  EXPECT_FALSE(WdSDKCommonTool::getRefuseAudioGain());
  EXPECT_FALSE(WdSDKCommonTool::getRefuseReceiveAudio());
}

TEST(PerformOnMainThread, InlineOnMainQueuedFromElsewhere) {
  bool ranInline = false;
  WdSDKCommonTool::performOnMainThread([&] { ranInline = true; });
  EXPECT_TRUE(ranInline);

  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> wasMain{false};
  std::thread worker([&] {
    WdSDKCommonTool::performOnMainThread([&] {
      wasMain = platform::dispatch::isMainThread();
      ranOnMain = true;
    });
    // No race here: the main thread goes straight to join and cannot run its queue before the
    // worker ends.
    EXPECT_FALSE(ranOnMain.load());  // queued, not run on the worker
  });
  worker.join();
  // Queued handlers run only when the queue is drained, so the two checks must follow this call.
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_TRUE(ranOnMain.load());
  EXPECT_TRUE(wasMain.load());

  WdSDKCommonTool::performOnMainThread({});  // an empty handler is allowed
}

}  // namespace
