/*
 * Checks the audio source's timers, pull and push path, statistics line, life cycle answers and
 * loop thread. Some tests run the real loop on a manual clock: they arm the timers, advance the
 * time, wait for an effect and settle with a stop before judging counts. Others leave the clock at
 * 0, so that no loop timer comes due, and call the tick methods directly on the test thread.
 * Captured log lines serve both as expected results and as signals that the loop has reached a
 * certain point.
 */
#include "mervo/modules/media_source/pre_processed_audio_source.h"

#include "mervo/common/foundation/base/clock.h"
#include "mervo/common/foundation/log/log_core.h"
#include "mervo/common/foundation/net/loop_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/thread_count_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

using net::loop_test::waitUntil;
using testing::MediaLogCapture;
using testing::threadsNamed;

constexpr const char* kUser = "(local_user_micaudio:42)";
// The source's two timer intervals, 0.01 s and 10.0 s, in milliseconds; they have to change along
// with its constants.
constexpr int64_t kTickMs = 10;
constexpr int64_t kStatisticsMs = 10000;

// A pull function that plays a script: each step sets the block length,
// writes its mark and reports the further blocks ready; past the end it
// reports no block.
struct PullScript {
  struct Step {
    int32_t length;
    uint32_t more;
  };
  std::vector<Step> steps;
  std::atomic<size_t> calls{0};

  // The returned function points back at this script, so the script must live as long as ticks can
  // call it. The tests ensure this by stopping the source or by leaving the clock still.
  PreProcessedAudioSource::PullDataCallback function() {
    return [this](AudioFrame* frame, uint32_t* more) {
      // Counts pulls past the end too, so a test can tell an extra pull even when it brought no
      // block.
      const size_t index = calls++;
      if (index >= steps.size()) {
        frame->length_ = 0;
        return;
      }
      frame->length_ = steps[index].length;
      // Marks start at 1, which sets a written block apart from the zero-filled buffer. The whole
      // buffer is filled even when the step reports a shorter length.
      std::fill(frame->data_, frame->data_ + kAudioUnitLength, static_cast<uint8_t>(index + 1));
      *more = steps[index].more;
    };
  }
};

class PreProcessedAudioSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = std::make_unique<PreProcessedAudioSource>(kUser, clock_);
    source_->SetPushMediaDataCb(
        [this](const AudioFrame* frame) {
          // Deliveries from timer ticks arrive on the loop thread while the test thread polls the
          // count, hence the lock.
          std::lock_guard<std::mutex> lock(mutex_);
          delivered_.push_back(*frame);
          // The copied frame still points into the source's reused buffer, so the first byte is
          // saved now; later it would show the newest block's mark.
          marks_.push_back(frame->data_[0]);
        },
        "PreProcessedAudioFrameCallback");
  }

  size_t deliveries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_.size();
  }

  // Starts and waits until the loop has armed the timers at the current time.
  void startAndArm() {
    // Counted before Start, so that an earlier arming is not taken for this one. The wait matters
    // because timers count from the moment they are armed: if the clock moved to 10 first, the
    // pull would be due at 20 and a single advance would not fire it.
    const size_t armed = MediaLogCapture::matching("PreProcessedAudioSource StartTimerInLoop").size();
    ASSERT_TRUE(source_->Start().ok());
    ASSERT_TRUE(waitUntil(
        [&] { return MediaLogCapture::matching("PreProcessedAudioSource StartTimerInLoop").size() == armed + 1; }));
  }

  // Stops and waits until the loop has cancelled the timers: every tick that
  // was due has run by then.
  void stopAndSettle() {
    const size_t cancelled = MediaLogCapture::matching("PreProcessedAudioSource CancelTimerInLoop").size();
    ASSERT_TRUE(source_->Stop().ok());
    ASSERT_TRUE(waitUntil([&] {
      return MediaLogCapture::matching("PreProcessedAudioSource CancelTimerInLoop").size() == cancelled + 1;
    }));
  }

  MediaLogCapture log_{kLogInfo};
  ManualClock clock_{0};
  std::mutex mutex_;
  std::vector<AudioFrame> delivered_;
  std::vector<uint8_t> marks_;
  // Declared last and so destroyed first: its destructor ends the loop thread while the clock, the
  // mutex, the vectors and the log capture that thread uses still exist.
  std::unique_ptr<PreProcessedAudioSource> source_;
};

TEST_F(PreProcessedAudioSourceTest, StartedTwiceItRunsOnePairOfTimers) {
  PullScript script;
  // The second step is there for a wrongly armed second timer to take, which would show in both
  // the call count and the deliveries.
  script.steps = {{1920, 0}, {1920, 0}};
  source_->SetPullDataCb(script.function());
  startAndArm();
  EXPECT_TRUE(source_->Start().ok());
  EXPECT_EQ(MediaLogCapture::matching("PreProcessedAudioSource has started, ignore this operation").size(), 1u);
  clock_.advanceMs(kTickMs);
  ASSERT_TRUE(waitUntil([&] { return script.calls >= 1; }));
  stopAndSettle();
  EXPECT_EQ(script.calls, 1u) << "a second pull timer would have pulled on the same tick";
  EXPECT_EQ(deliveries(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("PreProcessedAudioSource StartTimerInLoop").size(), 1u);
}

TEST_F(PreProcessedAudioSourceTest, ATickPullsAgainWhileMoreBlocksAreReady) {
  PullScript script;
  // The first two steps report more and the third reports none, so one tick should pull three
  // times. The fourth step stays unused unless the tick runs too far.
  script.steps = {{1920, 2}, {1920, 2}, {1920, 0}, {1920, 0}};
  source_->SetPullDataCb(script.function());
  startAndArm();
  clock_.advanceMs(kTickMs);
  ASSERT_TRUE(waitUntil([&] { return deliveries() >= 3; }));
  stopAndSettle();
  EXPECT_EQ(script.calls, 3u);
  ASSERT_EQ(deliveries(), 3u);
  // Read without the lock, which is fine only after settling: the timers are cancelled and no
  // delivery can be running.
  EXPECT_EQ(marks_, (std::vector<uint8_t>{1, 2, 3}));
  for (const AudioFrame& frame : delivered_) {
    EXPECT_EQ(frame.format_, 1);
    EXPECT_EQ(frame.length_, 1920);
    EXPECT_EQ(frame.sample_rate_, 48000);
    EXPECT_EQ(frame.channels_, 2);
    // Neither the source nor the script sets these last three fields, so they must arrive with
    // their defaults.
    EXPECT_EQ(frame.timestamp_, 0);
    EXPECT_EQ(frame.extra_, 0);
    EXPECT_FALSE(frame.callback_);
  }
}

TEST_F(PreProcessedAudioSourceTest, ABlockOfAnotherLengthIsDroppedWithAnErrorAndEndsTheTick) {
  PullScript script;
  // The wrong length comes with a report of one more block, so a tick that kept going would pull
  // and deliver the valid second step.
  script.steps = {{960, 1}, {1920, 0}};
  source_->SetPullDataCb(script.function());
  startAndArm();
  clock_.advanceMs(kTickMs);
  ASSERT_TRUE(waitUntil([&] { return !MediaLogCapture::matching("length is not 1920, ignor data!!!").empty(); }));
  stopAndSettle();
  const auto errors = MediaLogCapture::matching("length is not 1920, ignor data!!!");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].level, kLogError);
  EXPECT_EQ(script.calls, 1u);
  EXPECT_EQ(deliveries(), 0u);
}

TEST_F(PreProcessedAudioSourceTest, WithoutAPullFunctionATickDeliversNothing) {
  ASSERT_TRUE(source_->Start().ok());
  // Start is still needed for a direct call, since a tick returns at once while the started flag
  // is clear.
  source_->OnPullTimer();
  source_->OnPullTimer();
  EXPECT_EQ(deliveries(), 0u);
  // The same after a pull function was installed and taken away again.
  PullScript script;
  script.steps = {{1920, 0}};
  source_->SetPullDataCb(script.function());
  source_->OnPullTimer();
  source_->RemovePullDataCb();
  source_->OnPullTimer();
  // The single delivery comes from the tick between installing and removing; the one after the
  // removal adds nothing.
  EXPECT_EQ(deliveries(), 1u);
  EXPECT_EQ(script.calls, 1u);
}

TEST_F(PreProcessedAudioSourceTest, APullFunctionChangedDuringAPullServesFromTheNextTick) {
  ASSERT_TRUE(source_->Start().ok());
  PullScript next;
  next.steps = {{1920, 0}};
  std::atomic<int> firstCalls{0};
  source_->SetPullDataCb([&](AudioFrame* frame, uint32_t* more) {
    frame->length_ = 1920;
    *more = ++firstCalls == 1 ? 1 : 0;
    // Changes the function from inside its own pull, which would hang if the change waited for
    // that pull to finish.
    source_->SetPullDataCb(next.function());
  });
  source_->OnPullTimer();
  EXPECT_EQ(firstCalls, 2) << "the whole tick keeps the function it began with";
  EXPECT_EQ(next.calls, 0u);
  // The first tick pulled twice with the old function, as its first call reported one more block.
  // This tick uses the new one for a single block, which makes three deliveries in all.
  source_->OnPullTimer();
  EXPECT_EQ(firstCalls, 2);
  EXPECT_EQ(next.calls, 1u);
  EXPECT_EQ(deliveries(), 3u);
}

TEST_F(PreProcessedAudioSourceTest, TheStatisticsLineReportsTheTenSecondWindow) {
  PullScript script;
  // Ten blocks in one tick: nine report more, the tenth does not. They make 19200 bytes, or 150
  // units of 1024 bits, so 15 kbps and 1 fps over ten seconds.
  for (int i = 0; i < 10; ++i) script.steps.push_back({1920, i < 9 ? 1u : 0u});
  source_->SetPullDataCb(script.function());
  startAndArm();
  clock_.advanceMs(kTickMs);
  ASSERT_TRUE(waitUntil([&] { return deliveries() >= 10; }));
  // Jumps straight to 10000 ms, where the statistics timer is due. Further pulls find the script
  // at its end and add no bytes or frames, and the call rate shows 0 as long as fewer than ten
  // ticks were counted.
  clock_.advanceMs(kStatisticsMs - kTickMs);
  ASSERT_TRUE(waitUntil([&] { return !MediaLogCapture::matching("===========input speed:").empty(); }));
  stopAndSettle();
  const auto lines = MediaLogCapture::matching("===========input speed:");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message,
            "===========input speed:15 kbps, input fps: 1; output speed:15 kbps, out fps: 1; callPerSencond: 0");
  EXPECT_EQ(lines[0].level, kLogInfo);
}

TEST_F(PreProcessedAudioSourceTest, TheCountersStartAgainAfterEachStatisticsLine) {
  ASSERT_TRUE(source_->Start().ok());
  PullScript script;
  for (int i = 0; i < 100; ++i) script.steps.push_back({1920, 0});
  source_->SetPullDataCb(script.function());
  source_->RemovePushMediaDataCb("PreProcessedAudioFrameCallback");
  // One block per tick gives 192000 bytes, 1500 units of 1024 bits, so 150 kbps over ten seconds;
  // 100 frames and 100 ticks both show as 10.
  for (int i = 0; i < 100; ++i) source_->OnPullTimer();
  source_->OnStatisticsTimer();
  // With no tick in between, this line can only show zeros if the first one reset the counters.
  source_->OnStatisticsTimer();
  const auto lines = MediaLogCapture::matching("===========input speed:");
  ASSERT_EQ(lines.size(), 2u);
  // Without callbacks the pulls still happen and the counters still grow.
  EXPECT_EQ(lines[0].message,
            "===========input speed:150 kbps, input fps: 10; output speed:150 kbps, out fps: 10; callPerSencond: 10");
  EXPECT_EQ(lines[1].message,
            "===========input speed:0 kbps, input fps: 0; output speed:0 kbps, out fps: 0; callPerSencond: 0");
  EXPECT_EQ(deliveries(), 0u);
}

TEST_F(PreProcessedAudioSourceTest, RefusedLifeCycleCallsAnswerTheirCodes) {
  using Call = Status (PreProcessedAudioSource::*)();
  // The calls in `before` bring a new source to the starting state and must succeed; `call` is
  // then judged by its code, message and resulting state. A refused call must leave the state as
  // it was.
  struct Case {
    const char* name;
    std::vector<Call> before;
    Call call;
    int32_t code;  // 0: success
    const char* message;
    MediaState state;
  };
  const Case cases[] = {
      {"Stop of a never started source", {}, &PreProcessedAudioSource::Stop, -120002,
       "PreProcessedAudioSource::Stop error", MediaState::Created},
      {"Resume of a started source", {&PreProcessedAudioSource::Start}, &PreProcessedAudioSource::Resume, -120002,
       "PreProcessedAudioSource::Resume error", MediaState::Started},
      {"Pause of a never started source", {}, &PreProcessedAudioSource::Pause, -120001,
       "PreProcessedAudioSource::Pause error", MediaState::Created},
      {"Start of a paused source", {&PreProcessedAudioSource::Start, &PreProcessedAudioSource::Pause},
       &PreProcessedAudioSource::Start, -120001, "PreProcessedAudioSource::Start error", MediaState::Pased},
      {"Pause of a paused source is ignored", {&PreProcessedAudioSource::Start, &PreProcessedAudioSource::Pause},
       &PreProcessedAudioSource::Pause, 0, "", MediaState::Pased},
      {"Resume of a paused source", {&PreProcessedAudioSource::Start, &PreProcessedAudioSource::Pause},
       &PreProcessedAudioSource::Resume, 0, "", MediaState::Started},
      {"Stop of a stopped source is ignored", {&PreProcessedAudioSource::Start, &PreProcessedAudioSource::Stop},
       &PreProcessedAudioSource::Stop, 0, "", MediaState::Stopped},
      {"Start after Stop starts again", {&PreProcessedAudioSource::Start, &PreProcessedAudioSource::Stop},
       &PreProcessedAudioSource::Start, 0, "", MediaState::Started},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A separate source per case keeps states from carrying over. Cases may end started or paused,
    // as the destructor stops the loop itself.
    PreProcessedAudioSource source(kUser, clock_);
    for (const Call call : c.before) ASSERT_TRUE((source.*call)().ok());
    const Status status = (source.*c.call)();
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(source.getState(), c.state);
  }
  // Totals over the whole table: exactly one case repeats Pause and one repeats Stop, so a new
  // case that does the same changes these counts.
  EXPECT_EQ(MediaLogCapture::matching("PreProcessedAudioSource has paused, ignore this operation").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("PreProcessedAudioSource has stopped, ignore this operation").size(), 1u);
}

TEST_F(PreProcessedAudioSourceTest, PullsRunOnTheLoopThreadUnderItsFullName) {
  std::mutex mutex;
  std::string logName;
  std::string systemName;
  source_->SetPullDataCb([&](AudioFrame* frame, uint32_t*) {
    // This path describes the thread that reads it, so it has to be opened inside the pull
    // function.
    std::ifstream comm("/proc/thread-self/comm");
    std::lock_guard<std::mutex> lock(mutex);
    logName = logThreadName();
    std::getline(comm, systemName);
    // Reports a full block so that a delivery follows, which is what the test waits for; the names
    // are stored before that.
    frame->length_ = 1920;
  });
  startAndArm();
  clock_.advanceMs(kTickMs);
  ASSERT_TRUE(waitUntil([&] { return deliveries() >= 1; }));
  stopAndSettle();
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(logName, "pre_proc_aud_thr") << "the SDK's log keeps the whole name";
  // The name has 16 characters, so the system's copy loses the final "r".
  EXPECT_EQ(systemName, "pre_proc_aud_th") << "Linux keeps 15 characters";
}

TEST_F(PreProcessedAudioSourceTest, ItsLoopThreadLivesFromConstructionToDestruction) {
  // Linux keeps the first 15 characters of "pre_proc_aud_thr".
  const size_t before = threadsNamed("pre_proc_aud_th");
  auto source = std::make_unique<PreProcessedAudioSource>("(local_user_shareaudio:42)", clock_);
  // The thread names itself once running, and a joined thread leaves the
  // task list a moment after its join: both counts are awaited.
  EXPECT_TRUE(waitUntil([&] { return threadsNamed("pre_proc_aud_th") == before + 1; }));
  ASSERT_TRUE(source->Start().ok());
  // Destroyed while started, without a Stop, to show that the destructor alone ends the thread.
  source.reset();
  EXPECT_TRUE(waitUntil([&] { return threadsNamed("pre_proc_aud_th") == before; }));
  // One line from the fixture's source and one from the local source. The fixture's source is
  // still alive here, so only one dtor line is expected below.
  EXPECT_EQ(MediaLogCapture::matching("PreProcessedAudioSource ctor 0x").size(), 2u);
  EXPECT_EQ(MediaLogCapture::matching(" user: (local_user_shareaudio:42)").size(), 2u) << "ctor and dtor lines";
  EXPECT_EQ(MediaLogCapture::matching("PreProcessedAudioSource dtor 0x").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("PreProcessedAudioSource::SetPushMediaDataCb id=PreProcessedAudioFrameCallback "
                                      "this:0x")
                .size(),
            1u);
}

}  // namespace
}  // namespace mervo
