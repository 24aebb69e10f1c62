/*
 * Checks that the share adapter neither deadlocks nor keeps a wrong running state when capture
 * threads and source calls meet. One fixture puts fake capturers behind the adapter and lets
 * threads push frames and reports at it; the other uses the real display capturer and blocks its
 * session queue to force one exact interleaving. A log writer that blocks serves the same end for
 * a report caught halfway. Fatal assertions come before a test starts its threads, or after they
 * have ended, because leaving a test with a joinable std::thread would terminate the process.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter_test_fakes.h"
#include "mervo/modules/media_source/mac/nq_mac_share_av_session_capturer.h"
#include "mervo/common/foundation/log/xlog.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/screen_test_support.h"

namespace mervo {
namespace {

namespace ps = platform::screen;
using testing::FakeShareBorder;
using testing::FakeShareCapturer;

// An upper bound for the feeder, which normally ends earlier through its done flag.
constexpr int kMaxFrames = 200000;
constexpr int kSelections = 50;
constexpr int kRaceRounds = 2000;

class NqMacShareAdapterThreadsTest : public ps::VirtualScreenTest {
 protected:
  void SetUp() override {
    display_ = backend_->addScreen({.bounds = ps::CGRectMake(0, 0, 1920, 1080)});
    window_ = backend_->addWindow({.ownerPID = 7, .ownerName = "Editor", .name = "notes",
                                   .bounds = ps::CGRectMake(10, 20, 300, 200)});
    // The factories below return these same objects on each call, so a test can keep talking to
    // the capturer the adapter uses, even after a switch.
    session_ = std::make_shared<FakeShareCapturer>(adapter_, "NqMacShareAVSessionCapturer");
    images_ = std::make_shared<FakeShareCapturer>(adapter_, "NqMacShareCGImageCapturer");
    adapter_->setCapturerFactory(kNqMacShareApiAVSession, [this] { return session_; });
    adapter_->setCapturerFactory(kNqMacShareApiCGImage, [this] { return images_; });
    adapter_->setBorderFactory([] { return std::make_shared<FakeShareBorder>(); });
    adapter_->setOnScreenShareCallback([this](int64_t, int32_t) { reports_.fetch_add(1); });
    adapter_->setOnOutputVideoBuffer([this](const platform::video::PixelBufferRef&) { frames_.fetch_add(1); });
    platform::video::PixelBuffer::create(16, 16, platform::video::kPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                         &buffer_);
  }
  void TearDown() override {
    // Runs before the main queue is drained, so blocks already queued still find the fixture
    // alive.
    adapter_->removeNotification();
    platform::dispatch::runMainQueueUntilIdle();
  }

  // Declared before adapter_, so the version is in force when the adapter is created and is
  // restored only after the adapter's member pointer is gone.
  platform::foundation::ScopedOperatingSystemVersion version_{{14, 0, 0}};
  std::shared_ptr<NqMacShareAdapter> adapter_ = NqMacShareAdapter::create();
  ps::CGDirectDisplayID display_ = 0;
  ps::CGWindowID window_ = 0;
  std::shared_ptr<FakeShareCapturer> session_, images_;
  platform::video::PixelBufferRef buffer_;
  std::atomic<int> reports_{0};
  std::atomic<int> frames_{0};
};

// The display capturer hands frames over under its own lock, and a switch
// takes that lock while it holds the adapter's.
TEST_F(NqMacShareAdapterThreadsTest, SelectionDuringABurstOfDisplayFramesEndsWithoutDeadlock) {
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, {});
  adapter_->start();
  ASSERT_TRUE(adapter_->bSharing());

  std::atomic<bool> done{false};
  // Each delivery holds the fake's mutex while it calls the adapter; the selections below need
  // that mutex from the other side. The test waits for a first frame before it selects, so the two
  // really overlap.
  std::thread feeder([&] {
    for (int i = 0; i < kMaxFrames && !done.load(); ++i) session_->deliver(buffer_);
  });
  while (frames_.load() == 0) std::this_thread::yield();
  for (int i = 0; i < kSelections; ++i) adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, {});
  done.store(true);
  feeder.join();

  // The feeder has been joined, so the count is steady and exactly one more frame is expected.
  const int before = frames_.load();
  session_->deliver(buffer_);
  EXPECT_EQ(frames_.load(), before + 1) << "frames of the current capturer pass again";
  EXPECT_EQ(reports_.load(), 1) << "only the first start reached the source";
}

// Frames, reports and border updates from capture threads while the source
// switches, pauses and resumes and the main queue draws the border.
TEST_F(NqMacShareAdapterThreadsTest, CaptureThreadsAndSourceCallsRaceFree) {
  adapter_->selectShareScreenId(window_, kNqMacShareTypeWindow, {});
  adapter_->start();

  std::thread frames([&] {
    for (int i = 0; i < kRaceRounds; ++i) {
      // Both fakes deliver all the time although only one source is selected, so the adapter also
      // gets frames from the capturer it has just left.
      images_->deliver(buffer_);
      session_->deliver(buffer_);
    }
  });
  std::thread reports([&] {
    for (int i = 0; i < kRaceRounds; ++i) {
      // Even rounds report a pause and odd ones a resume: round 0 pauses, round 1999 resumes.
      images_->report(i % 2 ? kNqMacShareReportResume : kNqMacShareReportPause, kNqMacShareReasonWindowState);
      adapter_->showWindowShareBorderUpdateRect(ps::CGRectMake(10, 20, 300, 200));
      (void)adapter_->enableCaptureMouse();
      (void)adapter_->getHighLightWidth();
    }
  });
  for (int i = 0; i < kSelections; ++i) {
    // Round 0 picks the window and round 1 the display, so every selection after the first changes
    // the capturer type; round 49 leaves the display selected.
    const bool display = i % 2;
    adapter_->selectShareScreenId(display ? display_ : window_, display ? kNqMacShareTypeDisplay : kNqMacShareTypeWindow,
                                  {});
    adapter_->setFrame(i);
    adapter_->pause();
    adapter_->resume();
    // The space change and the drain let main queue work run on this thread while the reports
    // thread is updating the border rect.
    backend_->switchActiveSpace();
    platform::dispatch::runMainQueueUntilIdle();
  }
  // Both feeders must end before the stop, or a late resume report could still arrive while the
  // final state is checked.
  frames.join();
  reports.join();
  adapter_->stop();
  adapter_->clearCallback();
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_FALSE(adapter_->bSharing());
}

// Holds the thread that writes a resume report's first line until released,
// so a stop can come while that report is on its way.
class ResumeReportGate {
 public:
  // The flags are statics that outlive a gate, so they are cleared before the writer is installed;
  // a leftover released flag would let the report through at once.
  ResumeReportGate() : saved_(logGetWriter()), savedLevel_(logLevel()) {
    {
      std::lock_guard<std::mutex> lock(mutex());
      held() = false;
      released() = false;
    }
    logSetWriter(&write);
    // The line the gate waits for must pass the log level, or waitUntilHeld() would never return.
    logSetLevel(kLogInfo);
  }
  ~ResumeReportGate() {
    // Released first, so a thread still blocked in write() can leave it. Only then are the old
    // writer and level put back.
    release();
    logSetWriter(saved_);
    logSetLevel(savedLevel_);
  }
  void waitUntilHeld() {
    std::unique_lock<std::mutex> lock(mutex());
    cv().wait(lock, [] { return held(); });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex());
    released() = true;
    cv().notify_all();
  }

 private:
  // Runs on whichever thread logs. Lines without the marker return at once, so the stopping thread
  // can log while the reporting one is held. The 4 is the resume report type, and the space after
  // it keeps a longer number such as 40 from matching. After release() further matching lines pass
  // without waiting.
  static void write(int, const char* data, int len) {
    const std::string_view text(data, static_cast<size_t>(len));
    if (text.find("onScreenShareCallback 4 ") == std::string_view::npos) return;
    std::unique_lock<std::mutex> lock(mutex());
    held() = true;
    cv().notify_all();
    cv().wait(lock, [] { return released(); });
  }
  // The writer is a plain function with no pointer to the gate, so the shared state sits in
  // function statics. Two gates at once would therefore share it.
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::condition_variable& cv() {
    static std::condition_variable c;
    return c;
  }
  static bool& held() {
    static bool h = false;
    return h;
  }
  static bool& released() {
    static bool r = false;
    return r;
  }
  XlogFunc saved_;
  int savedLevel_;
};

TEST_F(NqMacShareAdapterThreadsTest, AResumeReportOvertakenByAStopDoesNotMarkTheShareRunning) {
  adapter_->selectShareScreenId(window_, kNqMacShareTypeWindow, {});
  adapter_->start();
  // From here pause() and stop() on the fake send no report of their own, so the test decides
  // which reports arrive and when.
  images_->reports = false;
  adapter_->pause();
  images_->report(kNqMacShareReportPause, kNqMacShareReasonRequested);
  ASSERT_FALSE(adapter_->bSharing());
  // Taken after the pause report. The stop below reports nothing, so a higher count at the end
  // could only come from the held resume.
  const int reportsBefore = reports_.load();

  ResumeReportGate gate;
  std::thread capture([&] { images_->report(kNqMacShareReportResume, kNqMacShareReasonRequested); });
  // The resume report is now inside the adapter but not finished; the stop has to overtake it
  // right here.
  gate.waitUntilHeld();
  adapter_->stop();
  gate.release();
  capture.join();

  EXPECT_FALSE(adapter_->bSharing());
  EXPECT_EQ(reports_.load(), reportsBefore) << "the stale resume reached the source";
}

// The real display capturer behind the adapter: its start and resume reports
// come from its session queue, and its set-up waits for that queue.
class NqMacShareAdapterDisplayLockTest : public ps::VirtualScreenTest {
 protected:
  // Only a deadlock takes this long; its threads cannot be joined, so the
  // process ends instead of hanging.
  static constexpr std::chrono::seconds kWatchdog{30};

  void SetUp() override {
    platform::dispatch::mainQueue()->async([] {});
    platform::dispatch::runMainQueueUntilIdle();
    display_ = backend_->addScreen({.bounds = ps::CGRectMake(0, 0, 64, 36)});
    // One capturer serves all selections, so choosing the display again sets up this same object
    // on the same session queue.
    capturer_ = NqMacShareAVSessionCapturer::create(NqMacShareAVSessionCapturer::callsTo(adapter_));
    adapter_->setCapturerFactory(kNqMacShareApiAVSession, [this] { return capturer_; });
    adapter_->setOnScreenShareCallback([this](int64_t type, int32_t reason) {
      std::lock_guard<std::mutex> guard(reportsMutex_);
      reports_.emplace_back(type, reason);
    });
  }
  void TearDown() override {
    adapter_->stop();
    // An empty sync on a serial queue is a barrier: the stop queued just before has run when it
    // returns. Only then are the callbacks cleared, since they write to members that are destroyed
    // before the adapter.
    capturer_->sessionQueue()->sync([] {});
    adapter_->clearCallback();
    platform::dispatch::runMainQueueUntilIdle();
  }

  std::vector<std::pair<int64_t, int32_t>> reports() {
    std::lock_guard<std::mutex> guard(reportsMutex_);
    return reports_;
  }
  // Holds the session queue until the returned promise is set.
  std::promise<void> holdSessionQueue() {
    std::promise<void> release;
    // A shared future can be copied into the queued block, which a plain future could not. If the
    // promise is destroyed unset, the wait ends too, so the queue does not stay blocked.
    std::shared_future<void> released = release.get_future().share();
    capturer_->sessionQueue()->async([released] { released.wait(); });
    return release;
  }
  // Returns once another thread holds the adapter lock.
  void waitUntilAdapterLockHeld() {
    // A successful try_lock means nobody had the lock, so it is given back and tried again. There
    // is no time limit: call this only when the other thread is sure to stay inside the lock, as a
    // selection does while the session queue is held.
    while (adapter_->lock().try_lock()) {
      adapter_->lock().unlock();
      std::this_thread::yield();
    }
  }
  static void expectFinishes(std::future<void>& done, const char* what) {
    // A normal return after a timeout would hang, because the future from std::async joins its
    // thread when destroyed. _Exit runs no cleanup, hence the flush by hand.
    if (done.wait_for(kWatchdog) == std::future_status::ready) return;
    ADD_FAILURE() << what << " did not finish: deadlock";
    std::fflush(stdout);
    std::_Exit(EXIT_FAILURE);
  }

  platform::foundation::ScopedOperatingSystemVersion version_{{14, 0, 0}};
  std::shared_ptr<platform::dispatch::ManualClock> clock_ = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock_{clock_};
  std::shared_ptr<NqMacShareAdapter> adapter_ = NqMacShareAdapter::create();
  std::shared_ptr<NqMacShareAVSessionCapturer> capturer_;
  ps::CGDirectDisplayID display_ = 0;
  std::mutex reportsMutex_;
  std::vector<std::pair<int64_t, int32_t>> reports_;
};

// The resume report waits on the session queue for the adapter lock while
// the selection holds that lock and waits for its set-up on the same queue.
TEST_F(NqMacShareAdapterDisplayLockTest, SelectionRightAfterResumeEndsAndTheResumeReportFollowsIt) {
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, {});
  adapter_->start();
  // start() only queues the session start, so this waits until it has run and its report has been
  // sent.
  capturer_->sessionQueue()->sync([] {});
  adapter_->pause();
  ASSERT_FALSE(adapter_->bSharing());

  // The queue order is now fixed: the hold, then the start queued by resume(), then the set-up of
  // the selection. On release the resume report therefore runs while the selection still waits for
  // its set-up.
  std::promise<void> release = holdSessionQueue();
  adapter_->resume();
  std::future<void> selected =
      std::async(std::launch::async, [this] { adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, {}); });
  waitUntilAdapterLockHeld();
  release.set_value();
  expectFinishes(selected, "selection");
  // Lets the rest of the session queue run before the reports are compared.
  capturer_->sessionQueue()->sync([] {});

  const std::vector<std::pair<int64_t, int32_t>> expected{
      {kNqMacShareReportStart, 0}, {kNqMacShareReportPause, 0}, {kNqMacShareReportResume, 0}};
  EXPECT_EQ(reports(), expected);
  EXPECT_TRUE(adapter_->bSharing());
}

// A stop reports under the capturer lock; the switch's set-up needs that lock
// on the session queue while the switch holds the adapter lock.
TEST_F(NqMacShareAdapterDisplayLockTest, StopDuringASwitchEndsAndItsReportReachesTheSourceWhenTheSwitchEnds) {
  adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, {});
  adapter_->start();
  capturer_->sessionQueue()->sync([] {});
  ASSERT_TRUE(adapter_->bSharing());

  std::promise<void> release = holdSessionQueue();
  std::future<void> selected =
      std::async(std::launch::async, [this] { adapter_->selectShareScreenId(display_, kNqMacShareTypeDisplay, {}); });
  waitUntilAdapterLockHeld();
  std::future<void> stopped = std::async(std::launch::async, [this] { adapter_->stop(); });
  // The session queue is still held and the switch still owns the adapter lock, so the stop must
  // end without waiting for either.
  expectFinishes(stopped, "stop");
  EXPECT_EQ(reports().size(), 1u) << "the stop report waits for the switch";
  release.set_value();
  expectFinishes(selected, "selection");

  const std::vector<std::pair<int64_t, int32_t>> reported = reports();
  // More reports may follow the switch; only the second, right after the start, is checked.
  ASSERT_GE(reported.size(), 2u);
  EXPECT_EQ(reported[1].first, kNqMacShareReportStop);
  EXPECT_EQ(reported[1].second, 0);
}

}  // namespace
}  // namespace mervo
