/*
 * Drives the audio callback sink on a simulated clock and checks when its worker threads pull,
 * whom they deliver to and when they stop. A test registers application callbacks, then binds a
 * pull function for the mix or for a remote user. The worker calls that function once per 10 ms
 * slot and passes the resulting frame on, converted to the registered format, or as pulled for a
 * combined sink. The clock can park a worker at a chosen simulated time, so that tests read exact
 * counts while nothing moves. Results are read before the clock is released, because a released
 * worker goes on pulling until it is stopped.
 */
#include "mervo/mervo_sdk/include/private/nq_rtc_audio_frame_callback_sink.h"

#include "mervo/mervo_sdk/src/nq_rtc_audio_frame_callback_sink_test_support.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::Delivery;
using testing::MediaLogCapture;
using testing::param;
using testing::RecordingCombinedCallback;
using testing::RecordingPlayCallback;
using testing::SimPullClock;

// A pull function that notes the simulated time of every pull and leaves
// the prepared 10 ms of 48 kHz stereo silence as it is.
struct PullLog {
  // Must be set before the first pull, because the pull function reads the time through it.
  std::shared_ptr<SimPullClock> clock;
  std::mutex mutex;
  std::vector<int64_t> times;
  AudioPullCallback function() {
    // The lambda holds a bare pointer to this log, so the log must outlive any worker that can
    // still call it.
    return [this](AudioFrame*) {
      std::lock_guard<std::mutex> lock(mutex);
      times.push_back(clock->nowMs());
    };
  }
  // Returns a copy taken under the lock, so a test can examine it while a worker is still
  // appending.
  std::vector<int64_t> snapshot() {
    std::lock_guard<std::mutex> lock(mutex);
    return times;
  }
};

// The mix worker of a sink on a simulated clock, started as the conference
// starts it.
struct MixFixture {
  // The worker is held once its next slot would reach parkAtMs. With 50 it pulls at 0, 10, 20, 30
  // and 40 and then parks; with 101 the pull at 100 still happens.
  explicit MixFixture(int64_t parkAtMs) : clock(std::make_shared<SimPullClock>(parkAtMs)) {
    pulls.clock = clock;
    // The clock goes in before anything can start a worker, so that the whole run is on simulated
    // time.
    sink->setPullClock(clock);
    sink->SetMixAudioFrameDataPushDataCb(&callback, param(48000, 2));
  }
  // The ASSERT inside a helper returns from the helper only, so a failed start is recorded but the
  // calling test carries on.
  void start() {
    sink->SetRemoteMixAudioDataCb(pulls.function());
    ASSERT_TRUE(sink->Start(REMOTE_MIX_AUDIOFRAME_CALLBACK, "").ok());
  }
  void finish() {
    // The release comes first because a worker held in its simulated sleep cannot run on to its
    // exit, which Stop waits for.
    clock->release();
    sink->Stop(REMOTE_MIX_AUDIOFRAME_CALLBACK, 0, "");
  }
  std::shared_ptr<SimPullClock> clock;
  PullLog pulls;
  RecordingPlayCallback callback;
  // Declared last and therefore destroyed first: its destructor joins the workers while the pull
  // log and the callback they use still exist.
  std::shared_ptr<NqRTCAudioFrameCallbackSink> sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
};

TEST(AudioFramePullWorkerTest, PullsStayOnThe10msGridOverASimulatedHour) {
  constexpr int64_t kHourMs = 3600 * 1000;
  MixFixture fx(kHourMs);
  fx.clock->overshootEvery(3);  // sleeps run long, as real ones do
  // An hour is 360000 deliveries of 1920 bytes each, about 690 MB if the samples were kept.
  fx.callback.keepSamples = false;
  fx.start();
  fx.clock->waitParked();
  // Both counts are taken while the worker is parked, so they describe the same moment and can be
  // compared exactly below.
  const auto times = fx.pulls.snapshot();
  const size_t delivered = fx.callback.count();
  fx.finish();
  // One pull per 10 ms slot: a sleep-10-each-time worker would have lost a
  // third of an hour's slots by now.
  ASSERT_GE(times.size(), static_cast<size_t>(kHourMs / 10 - 1));
  // Allows one pull either side of 360000, for what happens at the very edge of the hour.
  EXPECT_LE(times.size(), static_cast<size_t>(kHourMs / 10 + 1));
  int64_t worst = 0;
  for (size_t i = 0; i < times.size(); ++i) {
    // Pull i belongs to the slot at 10 * i ms, so pull 7 is due at 70. A negative result means a
    // pull before its slot, which ends the test at once.
    const int64_t late = times[i] - 10 * static_cast<int64_t>(i);
    ASSERT_GE(late, 0) << "pull " << i;
    worst = std::max(worst, late);
  }
  // Lateness may come and go but must stay inside one slot. If the worker timed each sleep from
  // its last wake-up, the overshoots would add up and break this bound.
  EXPECT_LT(worst, 10);
  // The pull function leaves the prepared frame at its full 10 ms, so each pull yields one
  // delivery.
  EXPECT_EQ(delivered, times.size());
}

TEST(AudioFramePullWorkerTest, CatchesUpWithoutSleepingAfterA35msCallbackAndLosesNoPass) {
  MixFixture fx(101);
  // The hook runs on the worker thread, hence the atomic. It refers to this local, so the worker
  // has to be stopped before the test returns, which finish() does.
  std::atomic<int> calls{0};
  fx.callback.hook = [&](MERVOAudioFrame*) {
    // fetch_add returns the old value, so 2 means the third callback, the one for the pull at 20
    // ms. Advancing by 35 there puts the clock at 55, past the slots at 30, 40 and 50.
    if (calls.fetch_add(1) == 2) fx.clock->advance(35);
  };
  fx.start();
  fx.clock->waitParked();
  const auto times = fx.pulls.snapshot();
  const auto sleeps = fx.clock->sleeps();
  fx.finish();
  // The slots at 30, 40 and 50 are all served at 55, and the one at 60 is on time again. Eleven
  // pulls for the eleven slots from 0 to 100 shows that none was skipped.
  EXPECT_EQ(times, (std::vector<int64_t>{0, 10, 20, 55, 55, 55, 60, 70, 80, 90, 100}));
  // The three passes after the slow one do not sleep; the next sleeps the rest of its slot.
  ASSERT_GE(sleeps.size(), 8u);
  // The sleeps run from 0 to 10, 10 to 20, 55 to 60 and 60 to 70. The 5 shows that the worker
  // sleeps until the next grid point and not for a fixed time.
  EXPECT_EQ(std::vector<int64_t>(sleeps.begin(), sleeps.begin() + 4), (std::vector<int64_t>{10, 10, 5, 10}));
}

TEST(AudioFramePullWorkerTest, AStopTakesEffectWithoutAnotherPull) {
  MixFixture fx(50);
  fx.start();
  fx.clock->waitParked();  // the worker sleeps after its fifth pull
  const size_t before = fx.pulls.snapshot().size();
  // Stop runs on its own thread because it waits for a worker that stays parked until this thread
  // releases the clock.
  std::thread stopper([&] { fx.sink->Stop(REMOTE_MIX_AUDIOFRAME_CALLBACK, 0, ""); });
  while (fx.sink->mixModel()->running.load() != 0) std::this_thread::yield();
  // Released only once the running flag is 0, so the worker wakes to find itself stopped. Released
  // earlier, it could rightly pull once more and the count below would not hold.
  fx.clock->release();
  stopper.join();
  EXPECT_EQ(fx.pulls.snapshot().size(), before);
  EXPECT_EQ(before, 5u);
}

TEST(AudioFramePullWorkerTest, MixCallbackChangeStopsTheWorkerUntilItIsStartedAgain) {
  // No parking here: the worker runs freely until the change of callback stops it.
  MixFixture fx(INT64_MAX);
  fx.start();
  fx.callback.waitFor(3);
  RecordingPlayCallback second;
  fx.sink->SetMixAudioFrameDataPushDataCb(&second, param(16000, 1));
  // Checked straight after the call with no waiting, so the change itself must have stopped the
  // worker before returning.
  EXPECT_EQ(fx.sink->mixModel()->running.load(), 0);
  const size_t stoppedAt = fx.pulls.snapshot().size();
  EXPECT_EQ(fx.pulls.snapshot().size(), stoppedAt);
  // Stop still succeeds when the worker has already ended, and the Start after it brings the
  // worker back with the new callback and format.
  ASSERT_TRUE(fx.sink->Stop(REMOTE_MIX_AUDIOFRAME_CALLBACK, 0, "").ok());
  ASSERT_TRUE(fx.sink->Start(REMOTE_MIX_AUDIOFRAME_CALLBACK, "").ok());
  second.waitFor(2);
  const auto got = second.deliveries();
  // Mix frames arrive as kind 4 and carry a null user, unlike frames of a remote user.
  EXPECT_EQ(got[0].kind, 4);
  EXPECT_TRUE(got[0].nullUser);
  // 10 ms of 16 kHz mono is 160 samples of 2 bytes. Unconverted, the 48 kHz stereo frame would be
  // 1920 bytes.
  EXPECT_EQ(got[0].length, 320u);  // the prepared silence, converted
  // `second` is declared after the fixture and so destroyed before the sink that holds its
  // address; the worker must be stopped by then.
  fx.finish();
}

// Per-user registrations against the streams the conference binds.
TEST(AudioFrameRemoteRegistryTest, CallbackRecordsResolvePerUserOverAll) {
  // One lookup case: the records made beforehand, the stream then bound, and the log line that
  // must appear exactly once to show which branch of the lookup was taken.
  struct Row {
    const char* name;
    std::function<void(NqRTCAudioFrameCallbackSink&, RecordingPlayCallback&)> registrations;
    const char* user;
    int32_t type;
    bool worker;
    const char* logLine;
  };
  const Row rows[] = {
      {"an all record serves a user subscribed later",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback& cb) {
         s.SetRemoteAudioFrameDataPushDataCb("all", 1, &cb, param(16000, 1));
       },
       "A", 1, true, "user all and type:1,get callbck param"},
      {"a user's null record next to all gives that user no worker",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback& cb) {
         s.SetRemoteAudioFrameDataPushDataCb("all", 1, &cb, param(16000, 1));
         // A null callback is still a record for this user. It ends the lookup there, so the user
         // does not fall back to "all".
         s.SetRemoteAudioFrameDataPushDataCb("A", 1, nullptr, param(16000, 1));
       },
       "A", 1, false, "===userid:A,type:1,return"},
      {"the other users keep theirs",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback& cb) {
         s.SetRemoteAudioFrameDataPushDataCb("all", 1, &cb, param(16000, 1));
         s.SetRemoteAudioFrameDataPushDataCb("A", 1, nullptr, param(16000, 1));
       },
       "B", 1, true, "user all and type:1,get callbck param"},
      {"only a screen record: no worker for the microphone",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback& cb) {
         // Records are kept per user and audio type, so a record for type 3 does not serve a
         // stream of type 1.
         s.SetRemoteAudioFrameDataPushDataCb("A", 3, &cb, param(16000, 1));
       },
       "A", 1, false, "can not get callback param of user:A, type:1"},
      {"no record for the user nor all",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback& cb) {
         // Another user's record is no fallback; only "all" is.
         s.SetRemoteAudioFrameDataPushDataCb("B", 1, &cb, param(16000, 1));
       },
       "A", 1, false, "invalid userid:A,type:1,return"},
      {"a user's own record wins over all's",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback& cb) {
         // Both records name the same callback, so the format tells them apart: a frame through
         // the "all" record would be 1920 bytes, through A's own it is 320.
         s.SetRemoteAudioFrameDataPushDataCb("all", 3, &cb, param(48000, 2));
         s.SetRemoteAudioFrameDataPushDataCb("A", 3, &cb, param(16000, 1));
       },
       "A", 3, true, "===userid:A,type:3,get callbck param"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs(kLogInfo);
    RecordingPlayCallback callback;
    auto clock = std::make_shared<SimPullClock>();
    auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
    sink->setPullClock(clock);
    row.registrations(*sink, callback);
    // Binding the stream resolves the callback and starts the worker by itself; Start is not
    // called in this test.
    sink->SetRemoteUserAudioDataCb(row.user, row.type, [](AudioFrame*) {});
    EXPECT_EQ(MediaLogCapture::matching(row.logLine).size(), 1u);
    auto model = sink->remoteModel(row.user, row.type);
    // A missing model and a model that is not running both count as having no worker.
    EXPECT_EQ(model && model->running.load() == 1, row.worker);
    if (row.worker) {
      callback.waitFor(1);
      const Delivery d = callback.deliveries()[0];
      EXPECT_EQ(d.kind, row.type);
      EXPECT_EQ(d.user, row.user);
      EXPECT_EQ(d.length, 320u);
      EXPECT_EQ(d.rate, 16000u);
    }
    // Removing a stream whose worker runs drops its model too, while a stopped one keeps it, as
    // the next test shows.
    sink->RemoveRemoteUserAudioDataCb(row.user, row.type);
    EXPECT_EQ(sink->remoteModel(row.user, row.type), nullptr);
  }
}

TEST(AudioFrameRemoteRegistryTest, StoppedModelKeepsItsPullFunctionAndIsReused) {
  RecordingPlayCallback callback;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
  sink->setPullClock(std::make_shared<SimPullClock>());
  sink->SetRemoteAudioFrameDataPushDataCb("all", 1, &callback, param(48000, 2));
  // Destroyed before the sink, so the pull function that refers to it must be out of use by the
  // end of the test. Replacing that function and then removing the stream sees to that.
  std::atomic<int> emptyPulls{0};
  // Nothing to deliver this time: polled on, the application never called.
  sink->SetRemoteUserAudioDataCb("A", 1, [&](AudioFrame* f) {
    f->length_ = 0;
    emptyPulls.fetch_add(1);
  });
  auto model = sink->remoteModel("A", 1);
  ASSERT_NE(model, nullptr);
  // The worker is already running from the binding. Start is needed so that the Stop below is
  // accepted, since a sink that was not started answers it with an error.
  ASSERT_TRUE(sink->Start(REMOTE_USER_AUDIOFRAME_CALLBACK, "A").ok());
  while (emptyPulls.load() < 5) std::this_thread::yield();
  EXPECT_EQ(callback.count(), 0u);
  ASSERT_TRUE(sink->Stop(REMOTE_USER_AUDIOFRAME_CALLBACK, 1, "A").ok());
  EXPECT_EQ(model->running.load(), 0);
  // Removing a stopped stream leaves its model; Start brings its worker back.
  sink->RemoveRemoteUserAudioDataCb("A", 1);
  EXPECT_EQ(sink->remoteModel("A", 1), model);
  const int before = emptyPulls.load();
  // Starting with "all" reaches every bound user's stopped model, so A's worker resumes with the
  // pull function it had before.
  ASSERT_TRUE(sink->Start(REMOTE_USER_AUDIOFRAME_CALLBACK, "all").ok());
  while (emptyPulls.load() < before + 3) std::this_thread::yield();
  // A new pull function for the same user and type reuses the model.
  sink->SetRemoteUserAudioDataCb("A", 1, [](AudioFrame*) {});
  EXPECT_EQ(sink->remoteModel("A", 1), model);
  // The new pull function leaves the prepared frame at its full length, so the application
  // callback is reached for the first time.
  callback.waitFor(1);
  sink->RemoveRemoteUserAudioDataCb("A", 1);
  EXPECT_EQ(sink->remoteModel("A", 1), nullptr);
}

TEST(AudioFrameRemoteRegistryTest, UserBitIsClearedWhenNoRecordWithACallbackRemains) {
  MediaLogCapture logs(kLogInfo);
  RecordingPlayCallback callback;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
  sink->SetRemoteAudioFrameDataPushDataCb("all", 1, &callback, param(48000, 2));
  // A second record under another user and type. The bit for the user kind stands for both and may
  // go only with the last of them.
  sink->SetRemoteAudioFrameDataPushDataCb("A", 3, &callback, param(48000, 2));
  EXPECT_EQ(sink->callbackTypes(), static_cast<uint32_t>(REMOTE_USER_AUDIOFRAME_CALLBACK));
  sink->SetRemoteAudioFrameDataPushDataCb("all", 1, nullptr, param(48000, 2));
  EXPECT_EQ(MediaLogCapture::matching("erase remote user:all,type:1").size(), 1u);
  // The "all" record is gone, but A's record for type 3 still has a callback and keeps the bit
  // set.
  EXPECT_EQ(sink->callbackTypes(), static_cast<uint32_t>(REMOTE_USER_AUDIOFRAME_CALLBACK));
  sink->SetRemoteAudioFrameDataPushDataCb("A", 3, nullptr, param(48000, 2));
  EXPECT_EQ(sink->callbackTypes(), 0u);
  // With no separate kind registered any more, the combined kind is accepted.
  EXPECT_TRUE(sink->IsCallbackTypeCompatible(ORIGIN_AUDIOFRAME_CALLBACK));
}

TEST(AudioFrameRemoteRegistryTest, CombinedSinkGetsRemoteAudioUnconverted) {
  RecordingCombinedCallback combined;
  // Parks at 25, after the pulls at 0, 10 and 20, which is enough for the two deliveries awaited
  // below.
  auto clock = std::make_shared<SimPullClock>(25);
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>(&combined);
  sink->setPullClock(clock);
  ASSERT_TRUE(sink->Start().ok());
  sink->SetRemoteUserAudioDataCb("A", 3, [](AudioFrame* f) {
    // The pull rewrites the frame as 16 kHz mono, 160 samples or 320 bytes. These values must
    // arrive unchanged, because a combined sink has no registered format to convert to.
    f->sample_rate_ = 16000;
    f->channels_ = 1;
    f->length_ = 320;
  });
  auto model = sink->remoteModel("A", 3);
  ASSERT_NE(model, nullptr);
  while (combined.deliveries().size() < 2) std::this_thread::yield();
  const Delivery d = combined.deliveries()[0];
  // Type 3 selects the screen audio route, where type 1 would go to onRemoteUserAudioFrame.
  EXPECT_EQ(d.route, "onRemoteUserScreenAudioFrame");
  EXPECT_EQ(d.user, "A");
  EXPECT_EQ(d.length, 320u);
  EXPECT_EQ(d.rate, 16000u);
  // The sink's destructor joins its workers, so the parked one has to be let go before the scope
  // ends.
  clock->release();
}

TEST(AudioFrameRemoteRegistryTest, ARemoteUserCalledMixIsAUserNotTheMix) {
  struct Row {
    const char* name;
    bool combined;
    const char* route;  // where the user's frame must arrive
  };
  const Row rows[] = {
      {"per-kind: the user's callback as kind 1, not the mix callback", false, "play"},
      {"combined: onRemoteUserAudioFrame, not onRemoteMixedAudioFrame", true, "onRemoteUserAudioFrame"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingPlayCallback user;
    RecordingPlayCallback mix;
    RecordingCombinedCallback combined;
    auto clock = std::make_shared<SimPullClock>(1);  // one pass, then parked
    auto sink = row.combined ? std::make_shared<NqRTCAudioFrameCallbackSink>(&combined)
                             : std::make_shared<NqRTCAudioFrameCallbackSink>();
    sink->setPullClock(clock);
    if (row.combined) {
      ASSERT_TRUE(sink->Start().ok());
    } else {
      // The mix callback is registered although it must stay silent: without it, a frame wrongly
      // taken for the mix would have nowhere to show up.
      sink->SetMixAudioFrameDataPushDataCb(&mix, param(48000, 2));
      sink->SetRemoteAudioFrameDataPushDataCb("all", 1, &user, param(48000, 2));
    }
    sink->SetRemoteUserAudioDataCb("mix", 1, [](AudioFrame*) {});
    clock->waitParked();
    const auto users = user.deliveries();
    const auto mixes = mix.deliveries();
    const auto all = combined.deliveries();
    clock->release();
    sink->RemoveRemoteUserAudioDataCb("mix", 1);
    EXPECT_TRUE(mixes.empty());
    // Picks the recorder that fits the sink's kind. Exactly one frame is expected, from the single
    // pass before the clock parked.
    const std::vector<Delivery>& got = row.combined ? all : users;
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].route, row.route);
    EXPECT_EQ(got[0].user, "mix");
    if (!row.combined) {
      EXPECT_EQ(got[0].kind, 1);
    }
  }
}

TEST(AudioFrameRemoteRegistryTest, ARestartedWorkerDeliversToTheRegistrationInForceNow) {
  // A stream bound with callback `first`, stopped as the facade stops it, its
  // registration changed, then started again as room entry or a later
  // registration starts the sink.
  struct Row {
    const char* name;
    // Applied while the worker is stopped, so the Start that follows must look the registration up
    // again and not reuse the callback found at binding.
    std::function<void(NqRTCAudioFrameCallbackSink&, RecordingPlayCallback& second)> change;
    uint32_t startKind;
    const char* startUser;
    bool worker;
    uint32_t secondLength;  // bytes of the one frame `second` gets; 0: none
  };
  const Row rows[] = {
      {"a removed callback is not called again by Start with kind 8",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback&) {
         s.SetRemoteAudioFrameDataPushDataCb("A", 1, nullptr, param(48000, 2));
       },
       REMOTE_USER_AUDIOFRAME_CALLBACK, "A", false, 0},
      {"nor by the combined Start of room entry",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback&) {
         s.SetRemoteAudioFrameDataPushDataCb("A", 1, nullptr, param(48000, 2));
       },
       ORIGIN_AUDIOFRAME_CALLBACK, "", false, 0},
      {"a replaced callback gets the frames in its own format",
       [](NqRTCAudioFrameCallbackSink& s, RecordingPlayCallback& second) {
         // The new format differs from the first one, so 320 bytes prove that the new parameters
         // are used with the new callback; the old ones would give 1920.
         s.SetRemoteAudioFrameDataPushDataCb("A", 1, &second, param(16000, 1));
       },
       REMOTE_USER_AUDIOFRAME_CALLBACK, "all", true, 320},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs(kLogInfo);
    RecordingPlayCallback first;
    RecordingPlayCallback second;
    auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
    sink->setPullClock(std::make_shared<SimPullClock>());
    sink->SetRemoteAudioFrameDataPushDataCb("A", 1, &first, param(48000, 2));
    sink->SetRemoteUserAudioDataCb("A", 1, [](AudioFrame*) {});
    ASSERT_TRUE(sink->Start(REMOTE_USER_AUDIOFRAME_CALLBACK, "A").ok());
    first.waitFor(1);
    ASSERT_TRUE(sink->Stop(REMOTE_USER_AUDIOFRAME_CALLBACK, 1, "A").ok());
    // Taken after Stop has returned, so the count is final and any later increase means the old
    // callback was called again.
    const size_t firstBefore = first.count();
    row.change(*sink, second);
    // Swapped in while no worker is running. The restarted worker then makes one pass only, which
    // lets the test expect exactly one frame.
    auto clock = std::make_shared<SimPullClock>(1);  // one pass, then parked
    sink->setPullClock(clock);
    ASSERT_TRUE(sink->Start(row.startKind, row.startUser).ok());
    auto model = sink->remoteModel("A", 1);
    // The model outlives both the stop and the removal of its callback; only its worker may be
    // missing.
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->running.load() == 1, row.worker);
    // Without a worker nothing would ever park, so waiting here would not end.
    if (row.worker) clock->waitParked();
    EXPECT_EQ(first.count(), firstBefore);
    // Copied before the release, after which the worker may deliver more frames to `second`.
    const auto got = second.deliveries();
    clock->release();
    ASSERT_TRUE(sink->Stop(REMOTE_USER_AUDIOFRAME_CALLBACK, 1, "all").ok());
    EXPECT_EQ(first.count(), firstBefore);
    ASSERT_EQ(got.size(), row.secondLength ? 1u : 0u);
    if (row.secondLength) {
      EXPECT_EQ(got[0].length, row.secondLength);
      EXPECT_EQ(got[0].user, "A");
    }
  }
}

TEST(AudioFrameRemoteRegistryTest, StoppingTheCombinedKindStopsEveryRemoteWorker) {
  // Stop() is the combined kind with audio type 0, which no stream carries;
  // a stopped combined sink must not go on calling its callback.
  RecordingCombinedCallback combined;
  auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>(&combined);
  sink->setPullClock(std::make_shared<SimPullClock>());
  ASSERT_TRUE(sink->Start().ok());
  sink->SetRemoteUserAudioDataCb("A", 1, [](AudioFrame*) {});
  // The two streams differ in user and in type, so a Stop that matched either one would leave a
  // worker running.
  sink->SetRemoteUserAudioDataCb("B", 3, [](AudioFrame*) {});
  while (combined.deliveries().size() < 2) std::this_thread::yield();
  ASSERT_TRUE(sink->Stop().ok());
  EXPECT_EQ(sink->remoteModel("A", 1)->running.load(), 0);
  EXPECT_EQ(sink->remoteModel("B", 3)->running.load(), 0);
  // A baseline taken after the stop, so the two deliveries awaited at the end can only come from
  // the restarted workers.
  const size_t stoppedAt = combined.deliveries().size();
  // Started again, as room entry starts it, both streams come back.
  ASSERT_TRUE(sink->Start().ok());
  EXPECT_EQ(sink->remoteModel("A", 1)->running.load(), 1);
  EXPECT_EQ(sink->remoteModel("B", 3)->running.load(), 1);
  while (combined.deliveries().size() < stoppedAt + 2) std::this_thread::yield();
}

TEST(AudioFrameRemoteRegistryTest, ChangingTheAllRecordStopsEveryUsersWorkerOfThatType) {
  // The facade's Stop before a registration is refused or ignored while the
  // sink is not started (a sink that only has per-user callbacks never is),
  // and the conference re-binds later, on its loop: the workers that resolved
  // their callback from "all" must stop before the change returns.
  struct Row {
    const char* name;
    bool remove;
  };
  const Row rows[] = {{"removing the all callback", true}, {"replacing it", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RecordingPlayCallback first;
    RecordingPlayCallback second;
    auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
    sink->setPullClock(std::make_shared<SimPullClock>());
    sink->SetRemoteAudioFrameDataPushDataCb("all", 1, &first, param(48000, 2));
    // Same user and callback as the type 1 record, so only the audio type separates the worker
    // that must survive from those that must stop.
    sink->SetRemoteAudioFrameDataPushDataCb("all", 3, &first, param(48000, 2));
    sink->SetRemoteUserAudioDataCb("A", 1, [](AudioFrame*) {});
    sink->SetRemoteUserAudioDataCb("B", 1, [](AudioFrame*) {});
    sink->SetRemoteUserAudioDataCb("A", 3, [](AudioFrame*) {});
    first.waitFor(3);
    // Start was never called, so Stop fails with this code and leaves the workers running. The
    // registration below has to stop them itself.
    EXPECT_EQ(sink->Stop(REMOTE_USER_AUDIOFRAME_CALLBACK, 1, "all").code(), -120002);
    sink->SetRemoteAudioFrameDataPushDataCb("all", 1, row.remove ? nullptr : &second, param(16000, 1));
    EXPECT_EQ(sink->remoteModel("A", 1)->running.load(), 0);
    EXPECT_EQ(sink->remoteModel("B", 1)->running.load(), 0);
    // Another audio type keeps its worker.
    EXPECT_EQ(sink->remoteModel("A", 3)->running.load(), 1);
    sink->RemoveRemoteUserAudioDataCb("A", 3);
  }
}

TEST(AudioFramePullWorkerTest, LongPulledFramesAreConvertedInWhole10msBlocks) {
  struct Row {
    const char* name;
    int blocksOf10ms;
    // Bytes beyond the whole blocks. 10 ms of 48 kHz stereo is 480 * 2 samples of 2 bytes, or 1920
    // bytes, so 400 and 960 are both short of a block.
    int extraBytes;
    size_t callbacks;
  };
  const Row rows[] = {
      {"30 ms become three converted blocks, in order", 3, 0, 3},
      {"a tail shorter than 10 ms is dropped, never read past", 2, 400, 2},
      {"5 ms alone is dropped", 0, 960, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs(kLogInfo);
    // 48 kHz stereo whose block b carries the value 1000 (b + 1) in both channels.
    const size_t bytes = static_cast<size_t>(row.blocksOf10ms * 1920 + row.extraBytes);
    auto pcm = std::make_shared<std::vector<int16_t>>(bytes / 2);
    // A block holds 960 samples counting both channels: index 959 gets 1000 and index 960 gets
    // 2000. Each block's value therefore reveals its place in the order.
    for (size_t i = 0; i < pcm->size(); ++i) (*pcm)[i] = static_cast<int16_t>(1000 * (i / 960 + 1));
    auto clock = std::make_shared<SimPullClock>(1);  // one pass, then parked
    RecordingPlayCallback callback;
    auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
    sink->setPullClock(clock);
    // Mono output forces a conversion, and since both channels are equal the mixed samples keep
    // the block's value.
    sink->SetRemoteAudioFrameDataPushDataCb("A", 1, &callback, param(48000, 1));
    // Capturing the shared pointer by value keeps the buffer that data_ points into alive for as
    // long as the pull function exists.
    sink->SetRemoteUserAudioDataCb("A", 1, [pcm](AudioFrame* f) {
      f->data_ = reinterpret_cast<uint8_t*>(pcm->data());
      f->length_ = static_cast<int32_t>(pcm->size() * 2);
    });
    clock->waitParked();
    // Read while the worker is parked after its one pass: once released it
    // pulls on until the callback goes, each pass dropping its tail again.
    const auto got = callback.deliveries();
    const size_t dropLines = MediaLogCapture::matching("short of 10 ms, dropped").size();
    clock->release();
    sink->RemoveRemoteUserAudioDataCb("A", 1);
    ASSERT_EQ(got.size(), row.callbacks);
    for (size_t b = 0; b < got.size(); ++b) {
      // 480 mono samples of 2 bytes: each callback gets 10 ms, however long the pulled frame was.
      EXPECT_EQ(got[b].length, 960u);
      EXPECT_EQ(got[b].channels, 1u);
      for (int16_t s : got[b].samples) ASSERT_EQ(s, static_cast<int16_t>(1000 * (b + 1)));
    }
    // One line for the single pass when there is a tail, as with 4240 bytes, which are two blocks
    // and 400 over; none when the blocks come out even.
    EXPECT_EQ(dropLines, row.extraBytes ? 1u : 0u);
  }
}

TEST(AudioFramePullWorkerTest, DestroyingTheSinkJoinsEveryWorker) {
  RecordingPlayCallback callback;
  // A weak pointer observes the model without keeping it alive, so it can show whether anything
  // still owns it after the sink is gone.
  std::weak_ptr<GetRemoteUserAudioDataModel> kept;
  {
    auto sink = std::make_shared<NqRTCAudioFrameCallbackSink>();
    sink->setPullClock(std::make_shared<SimPullClock>());
    sink->SetRemoteAudioFrameDataPushDataCb("all", 1, &callback, param(48000, 2));
    sink->SetRemoteUserAudioDataCb("A", 1, [](AudioFrame*) {});
    sink->SetRemoteUserAudioDataCb("B", 1, [](AudioFrame*) {});
    // The mix and both users share one recorder, so a worker of either sort that outlived the sink
    // would raise the same count.
    sink->SetMixAudioFrameDataPushDataCb(&callback, param(48000, 2));
    sink->SetRemoteMixAudioDataCb([](AudioFrame*) {});
    kept = sink->remoteModel("A", 1);
    callback.waitFor(6);
  }
  // Expired means that no owner is left, neither the sink nor a worker thread.
  EXPECT_TRUE(kept.expired());
  const size_t after = callback.count();
  std::this_thread::yield();
  EXPECT_EQ(callback.count(), after);
}

}  // namespace
}  // namespace mervo
