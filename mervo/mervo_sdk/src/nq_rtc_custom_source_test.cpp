/*
 * Runs one set of checks against both the audio and the video custom source, through a small
 * adapter type for each kind that holds the expected texts and hides the differences in the calls.
 * A probe subclass sets and reads protected state, a recorder notes which sinks were called, and a
 * log capture lets the tests compare log lines as well as results. The tests go from single state
 * steps through frame delivery and sink counting to a run with several threads at once.
 */
#include "mervo/mervo_sdk/src/nq_rtc_custom_audio_source.h"
#include "mervo/mervo_sdk/src/nq_rtc_custom_video_source.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::LogLine;
using testing::MediaLogCapture;

// The Part's texts of one kind of source.
struct Texts {
  const char* className;
  int32_t startCode;
  const char* startError;
  const char* started;
  int32_t pauseCode;
  const char* pauseError;
  const char* paused;
  // Resume has no text for an already resumed source: resuming while Started is an error, not an
  // ignored repeat.
  int32_t resumeCode;
  const char* resumeError;
  int32_t stopCode;
  const char* stopError;
  const char* stopped;
};

struct AudioKind {
  using Source = NqRTCCustomAudioSource;
  using Base = AudioSource;
  using Frame = AudioFrame;
  using Callback = AudioFrameCallback;
  // Written out as literals instead of taken from the source's constants, so a changed code or
  // text in the source fails here. For audio, Start and Pause share -120001 while Resume and Stop
  // share -120002.
  static constexpr Texts kTexts = {"NqRTCCustomAudioSource",
                                   -120001,
                                   "NqRTCCustomAudioSource::Start error",
                                   "Custom Audio Source has started, ignore this operation",
                                   -120001,
                                   "NqRTCCustomAudioSource::Pause error",
                                   "Custom Audio Source has paused, ignore this operation",
                                   -120002,
                                   "NqRTCCustomAudioSource::Resume error",
                                   -120002,
                                   "NqRTCCustomAudioSource::Stop error",
                                   "Custom Audio Source has stopped, ignore this operation"};
  static void addSink(Base& source, Callback callback, const std::string& name) {
    source.SetPushMediaDataCb(std::move(callback), name);
  }
  static void deliver(Base& source, const Frame* frame) { source.PushAudioFrame(frame); }
};

struct VideoKind {
  using Source = NqRTCCustomVideoSource;
  using Base = VideoSource;
  using Frame = VideoFrame;
  using Callback = VideoFrameCallback;
  // All four video codes are -120001, unlike audio, so the two kinds need separate tables.
  static constexpr Texts kTexts = {"NqRTCCustomVideoSource",
                                   -120001,
                                   "Custom Video Source Start error",
                                   "Custom Video Source has started, ignore this operation",
                                   -120001,
                                   "Custom Viideo Source Pause error",
                                   "Custom Viideo Source has paused, ignore this operation",
                                   -120001,
                                   "Custom Video Source Resume error",
                                   -120001,
                                   "Custom Video Source stop error",
                                   "Custom Video Source has stopped, ignore this operation"};
  // Video registration takes one more argument than audio; fixing it here lets the typed tests
  // register a sink the same way for both kinds.
  static void addSink(Base& source, Callback callback, const std::string& name) {
    source.SetPushMediaDataCb(std::move(callback), name, false);
  }
  static void deliver(Base& source, const Frame* frame) { source.PushVideoFrame(frame); }
};

// Opens the base's state, active flag and sink count to the checks.
template <typename Kind>
class Probe : public Kind::Source {
 public:
  // Stores the state directly, without the transition check or its log line. That is how a test
  // can begin in a passing state such as Starting, which Start() otherwise leaves before it
  // returns.
  void forceState(MediaState state) { this->state_.store(state); }
  // Sets the flag that deliver() tests, independently of the state, so a test can combine the two
  // in ways the normal steps would not.
  void forceActive(bool active) { this->running_.store(active); }
  bool active() const { return this->running_.load(); }
  // Counts registrations not yet removed, which can differ from the number of names in the sink
  // map.
  int32_t sinkCount() const { return this->callback_count_.load(); }
};

// Formats with %p, as the sources do when they log themselves, so the result can be compared with
// the logged text.
std::string address(const void* object) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", object);
  return text;
}

// Keeps only the text of each captured line, in order, so a whole log can be checked with one
// comparison.
std::vector<std::string> messages() {
  std::vector<std::string> all;
  for (const LogLine& line : MediaLogCapture::lines()) all.push_back(line.message);
  return all;
}

template <typename Kind>
class NqRTCCustomSourceTest : public ::testing::Test {};

using Kinds = ::testing::Types<AudioKind, VideoKind>;
class KindNames {
 public:
  template <typename T>
  static std::string GetName(int) {
    // Gives the typed tests readable names instead of index numbers. Whatever isn't AudioKind is
    // called Video, so a third kind needs its own branch.
    return std::is_same<T, AudioKind>::value ? "Audio" : "Video";
  }
};
TYPED_TEST_SUITE(NqRTCCustomSourceTest, Kinds, KindNames);

enum class Op { Start, Pause, Resume, Stop };
// Done means the state moved and the status is ok; Already means the status is ok but nothing
// moved; Refused means the kind's error code and text come back and nothing moved.
enum class Outcome { Done, Already, Refused };

struct StateRow {
  Op op;
  MediaState from;
  Outcome outcome;
};

const char* opName(Op op) {
  switch (op) {
    case Op::Start: return "Start";
    case Op::Pause: return "Pause";
    case Op::Resume: return "Resume";
    case Op::Stop: return "Stop";
  }
  return "?";
}

TYPED_TEST(NqRTCCustomSourceTest, EveryStateOperationFromEveryState) {
  using S = MediaState;
  // Four operations from nine states give 36 rows. Start works from Created and Stopped, Pause
  // from Started, Resume from Pased, and Stop from Started and Pased. A new state needs one row
  // for each operation.
  const StateRow rows[] = {
      {Op::Start, S::Created, Outcome::Done},      {Op::Start, S::Starting, Outcome::Refused},
      {Op::Start, S::Started, Outcome::Already},   {Op::Start, S::Pausing, Outcome::Refused},
      {Op::Start, S::Pased, Outcome::Refused},     {Op::Start, S::Resuming, Outcome::Refused},
      {Op::Start, S::Stopping, Outcome::Refused},  {Op::Start, S::Stopped, Outcome::Done},
      {Op::Start, S::Destroyed, Outcome::Refused},

      {Op::Pause, S::Created, Outcome::Refused},   {Op::Pause, S::Starting, Outcome::Refused},
      {Op::Pause, S::Started, Outcome::Done},      {Op::Pause, S::Pausing, Outcome::Refused},
      {Op::Pause, S::Pased, Outcome::Already},     {Op::Pause, S::Resuming, Outcome::Refused},
      {Op::Pause, S::Stopping, Outcome::Refused},  {Op::Pause, S::Stopped, Outcome::Refused},
      {Op::Pause, S::Destroyed, Outcome::Refused},

      {Op::Resume, S::Created, Outcome::Refused},  {Op::Resume, S::Starting, Outcome::Refused},
      {Op::Resume, S::Started, Outcome::Refused},  {Op::Resume, S::Pausing, Outcome::Refused},
      {Op::Resume, S::Pased, Outcome::Done},       {Op::Resume, S::Resuming, Outcome::Refused},
      {Op::Resume, S::Stopping, Outcome::Refused}, {Op::Resume, S::Stopped, Outcome::Refused},
      {Op::Resume, S::Destroyed, Outcome::Refused},

      {Op::Stop, S::Created, Outcome::Refused},    {Op::Stop, S::Starting, Outcome::Refused},
      {Op::Stop, S::Started, Outcome::Done},       {Op::Stop, S::Pausing, Outcome::Refused},
      {Op::Stop, S::Pased, Outcome::Done},         {Op::Stop, S::Resuming, Outcome::Refused},
      {Op::Stop, S::Stopping, Outcome::Refused},   {Op::Stop, S::Stopped, Outcome::Already},
      {Op::Stop, S::Destroyed, Outcome::Refused},
  };
  const Texts& texts = TypeParam::kTexts;
  const std::string name = texts.className;
  for (const StateRow& row : rows) {
    // Each row runs with the active flag both off and on, 72 runs in all. With one value only, a
    // refused step that wrongly wrote that same value to the flag would go unnoticed.
    for (bool activeBefore : {false, true}) {
      SCOPED_TRACE(std::string(opName(row.op)) + " from " + mediaStateName(row.from) +
                   (activeBefore ? ", active" : ", inactive"));
      MediaLogCapture capture(kLogInfo);
      Probe<TypeParam> source;
      source.forceState(row.from);
      source.forceActive(activeBefore);
      // Drops the constructor's line, so that only the lines of the tested operation are compared.
      MediaLogCapture::clear();
      typename TypeParam::Base& base = source;

      Status status;
      // The passing state is the one an operation enters first and the target is where it ends.
      // Both must be known even for a refused step, because the log names the passing state that
      // was turned down.
      MediaState passing = S::Created;
      MediaState target = S::Created;
      bool activeAfter = false;
      const char* already = "";
      int32_t code = 0;
      std::string error;
      std::vector<std::string> expected;
      switch (row.op) {
        case Op::Start:
          // Start and Stop log this line before they try the change, so it comes first even when
          // the step is refused. Pause and Resume have no such line.
          expected.push_back(name + " Start: " + address(&source));
          status = base.Start();
          passing = S::Starting, target = S::Started, activeAfter = true, already = texts.started;
          code = texts.startCode, error = texts.startError;
          break;
        case Op::Pause:
          status = base.Pause();
          passing = S::Pausing, target = S::Pased, activeAfter = false, already = texts.paused;
          code = texts.pauseCode, error = texts.pauseError;
          break;
        case Op::Resume:
          status = base.Resume();
          passing = S::Resuming, target = S::Started, activeAfter = true;
          code = texts.resumeCode, error = texts.resumeError;
          break;
        case Op::Stop:
          expected.push_back(name + " Stop: " + address(&source));
          status = base.Stop();
          passing = S::Stopping, target = S::Stopped, activeAfter = false, already = texts.stopped;
          code = texts.stopCode, error = texts.stopError;
          break;
      }
      const std::string from = mediaStateName(row.from);
      switch (row.outcome) {
        case Outcome::Done:
          EXPECT_TRUE(status.ok());
          EXPECT_EQ(source.getState(), target);
          EXPECT_EQ(source.active(), activeAfter);
          // A successful step changes state twice and logs both. Start from Stopped gives the
          // Start line, then Stopped to Starting, then Starting to Started.
          expected.push_back("Media Source: state change from " + from + " to " + mediaStateName(passing));
          expected.push_back(std::string("Media Source: state change from ") + mediaStateName(passing) + " to " +
                             mediaStateName(target));
          break;
        case Outcome::Already:
          EXPECT_TRUE(status.ok());
          EXPECT_EQ(source.getState(), row.from);
          EXPECT_EQ(source.active(), activeBefore);
          // The source finds out that it is already there only after the change was turned down,
          // so the INVALID line comes before the kind's own text.
          expected.push_back("Media Source: INVALID state change from " + from + " to " + mediaStateName(passing));
          expected.push_back(already);
          break;
        case Outcome::Refused:
          EXPECT_EQ(status.code(), code);
          EXPECT_EQ(status.message(), error);
          EXPECT_EQ(source.getState(), row.from);
          EXPECT_EQ(source.active(), activeBefore);
          expected.push_back("Media Source: INVALID state change from " + from + " to " + mediaStateName(passing));
          break;
      }
      // Compares the full log, so an extra, missing or reordered line fails too.
      EXPECT_EQ(messages(), expected);
    }
  }
}

TYPED_TEST(NqRTCCustomSourceTest, ConstructionAndDestructionAreLoggedWithTheAddress) {
  MediaLogCapture capture(kLogInfo);
  const std::string name = TypeParam::kTexts.className;
  // Declared outside the block because the address is needed again after the source is gone, to
  // match the destructor's line.
  std::string at;
  {
    std::shared_ptr<typename TypeParam::Base> source = std::make_shared<typename TypeParam::Source>();
    // Cast back to the concrete type because the constructor logs its own this pointer, and a base
    // pointer need not hold the same address.
    at = address(static_cast<typename TypeParam::Source*>(source.get()));
    EXPECT_EQ(messages(), std::vector<std::string>{name + " ctor: " + at});
    EXPECT_EQ(source->getState(), MediaState::Created);
    MediaLogCapture::clear();
  }
  EXPECT_EQ(messages(), std::vector<std::string>{name + " dtor: " + at});
}

// Records which sinks got which frame on which thread.
template <typename Kind>
struct Recorder {
  struct Call {
    std::string sink;
    const typename Kind::Frame* frame;
    std::thread::id thread;
  };
  // The callback holds a pointer to the recorder, so the recorder must outlive every delivery. The
  // name recorded here is separate from the one used for registration, which lets a test tell
  // apart two callbacks under one name.
  typename Kind::Callback sink(const std::string& name) {
    return [this, name](const typename Kind::Frame* frame) {
      std::lock_guard<std::mutex> lock(mutex);
      calls.push_back({name, frame, std::this_thread::get_id()});
    };
  }
  // Empties the list as it reads it, so each check sees only the deliveries since the previous
  // one.
  std::vector<std::string> takeSinks() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<std::string> names;
    for (const Call& call : calls) names.push_back(call.sink);
    calls.clear();
    return names;
  }
  std::mutex mutex;
  std::vector<Call> calls;
};

using Names = std::vector<std::string>;

TYPED_TEST(NqRTCCustomSourceTest, FramesPassOnlyWhileStartedAndNotPaused) {
  Probe<TypeParam> source;
  typename TypeParam::Base& base = source;
  Recorder<TypeParam> recorder;
  TypeParam::addSink(base, recorder.sink("A"), "A");
  typename TypeParam::Frame frame;
  // The rows share one source and build on each other: each step starts from the state the row
  // before left behind, so they can't be reordered freely.
  const struct {
    const char* name;
    std::function<void()> step;
    bool delivered;
  } script[] = {
      {"before Start", [] {}, false},
      {"after Start", [&] { base.Start(); }, true},
      {"while paused", [&] { base.Pause(); }, false},
      {"after Resume", [&] { base.Resume(); }, true},
      {"after Stop", [&] { base.Stop(); }, false},
      {"started again", [&] { base.Start(); }, true},
      {"a refused Resume changes nothing", [&] { base.Resume(); }, true},
      {"stopped from paused", [&] {
         base.Pause();
         base.Stop();
       },
       false},
  };
  for (const auto& row : script) {
    SCOPED_TRACE(row.name);
    row.step();
    TypeParam::deliver(base, &frame);
    EXPECT_EQ(recorder.takeSinks(), row.delivered ? Names{"A"} : Names{});
  }
}

TYPED_TEST(NqRTCCustomSourceTest, FramesReachSinksInNameOrderOnThePushingThreadUncopied) {
  Probe<TypeParam> source;
  typename TypeParam::Base& base = source;
  Recorder<TypeParam> recorder;
  // Registered out of order on purpose. The expected order compares characters, so the capitals A
  // and B come before mix and publish.
  for (const char* name : {"mix", "A", "publish", "B"}) TypeParam::addSink(base, recorder.sink(name), name);
  ASSERT_TRUE(base.Start().ok());
  typename TypeParam::Frame frame;
  std::thread pusher([&] { TypeParam::deliver(base, &frame); });
  // Taken before join(), since a joined thread object no longer reports the id it ran under.
  const std::thread::id pushing = pusher.get_id();
  pusher.join();
  // Read without the recorder's lock, which is fine because the only pushing thread has been
  // joined.
  ASSERT_EQ(recorder.calls.size(), 4u);
  for (const auto& call : recorder.calls) {
    EXPECT_EQ(call.frame, &frame);
    EXPECT_EQ(call.thread, pushing);
  }
  EXPECT_EQ(recorder.takeSinks(), (Names{"A", "B", "mix", "publish"}));
}

TYPED_TEST(NqRTCCustomSourceTest, RemovingTheLastRegisteredSinkStopsTheSource) {
  MediaLogCapture capture(kLogInfo);
  Probe<TypeParam> source;
  typename TypeParam::Base& base = source;
  Recorder<TypeParam> recorder;
  TypeParam::addSink(base, recorder.sink("B"), "B");
  TypeParam::addSink(base, recorder.sink("A"), "A");
  base.Start();
  typename TypeParam::Frame frame;
  TypeParam::deliver(base, &frame);
  EXPECT_EQ(recorder.takeSinks(), (Names{"A", "B"}));

  // The count goes from 2 to 1, so the source must keep running for B.
  base.RemovePushMediaDataCb("A");
  EXPECT_EQ(source.sinkCount(), 1);
  TypeParam::deliver(base, &frame);
  EXPECT_EQ(recorder.takeSinks(), Names{"B"});
  EXPECT_EQ(source.getState(), MediaState::Started);

  // A name never registered, and one already removed, change nothing.
  base.RemovePushMediaDataCb("C");
  // The entry for A is still in the map but holds an empty callback, so this second removal must
  // not lower the count again.
  base.RemovePushMediaDataCb("A");
  EXPECT_EQ(source.sinkCount(), 1);
  EXPECT_EQ(source.getState(), MediaState::Started);

  MediaLogCapture::clear();
  // The count reaches 0 and the removal itself calls Stop(), without the test asking for it.
  base.RemovePushMediaDataCb("B");
  EXPECT_EQ(source.sinkCount(), 0);
  EXPECT_EQ(source.getState(), MediaState::Stopped);
  EXPECT_FALSE(source.active());
  EXPECT_EQ(MediaLogCapture::matching(std::string(TypeParam::kTexts.className) + " Stop: ").size(), 1u);
  TypeParam::deliver(base, &frame);
  EXPECT_EQ(recorder.takeSinks(), Names{});

  // With no sink counted a removal returns at once: no second stop.
  MediaLogCapture::clear();
  base.RemovePushMediaDataCb("B");
  // Had Stop() run again, it would have logged at least its own line, so an empty log shows that
  // it wasn't called.
  EXPECT_TRUE(MediaLogCapture::lines().empty());
}

// Registering a name twice replaces its callback but counts two sinks: one
// removal of the name leaves the count at 1 and the source running.
TYPED_TEST(NqRTCCustomSourceTest, ANameRegisteredTwiceCountsTwoSinks) {
  Probe<TypeParam> source;
  typename TypeParam::Base& base = source;
  Recorder<TypeParam> recorder;
  // Both callbacks are registered under A but record different names, which shows which one is
  // kept.
  TypeParam::addSink(base, recorder.sink("first"), "A");
  TypeParam::addSink(base, recorder.sink("second"), "A");
  EXPECT_EQ(source.sinkCount(), 2);
  base.Start();
  typename TypeParam::Frame frame;
  TypeParam::deliver(base, &frame);
  EXPECT_EQ(recorder.takeSinks(), Names{"second"});

  // Takes the count from 2 to 1 and empties the only entry, so the source stays Started with no
  // callback left to call.
  base.RemovePushMediaDataCb("A");
  EXPECT_EQ(source.sinkCount(), 1);
  EXPECT_EQ(source.getState(), MediaState::Started);
  EXPECT_TRUE(source.active());
  TypeParam::deliver(base, &frame);
  EXPECT_EQ(recorder.takeSinks(), Names{});

  // The entry is already empty, so the count stays at 1 and Stop() isn't reached.
  base.RemovePushMediaDataCb("A");
  EXPECT_EQ(source.sinkCount(), 1);
  EXPECT_EQ(source.getState(), MediaState::Started);
}

// The sink map's lock is recursive: a callback may change the sinks of the
// source that calls it.
TYPED_TEST(NqRTCCustomSourceTest, ACallbackMayChangeTheSinksFromInsideItsCall) {
  Probe<TypeParam> source;
  typename TypeParam::Base& base = source;
  Recorder<TypeParam> recorder;
  auto record = recorder.sink("A");
  TypeParam::addSink(base, [&](const typename TypeParam::Frame* frame) {
    record(frame);
    // Z is added before A is removed, so the count goes 1, 2, 1. The other way round it would
    // touch 0 and the removal would stop the source.
    TypeParam::addSink(base, recorder.sink("Z"), "Z");
    base.RemovePushMediaDataCb("A");
  }, "A");
  base.Start();
  typename TypeParam::Frame frame;
  TypeParam::deliver(base, &frame);
  // Z sorts after A, so the walk that called A may reach it in the same delivery. What the first
  // push recorded is dropped, and only the next one is checked.
  recorder.takeSinks();
  EXPECT_EQ(source.sinkCount(), 1);
  TypeParam::deliver(base, &frame);
  EXPECT_EQ(recorder.takeSinks(), Names{"Z"});
  EXPECT_EQ(source.getState(), MediaState::Started);
}

// Pushing threads, a thread that adds and removes sinks and one that pauses
// and resumes, all at once. A removed callback is never called once its
// removal has returned.
TYPED_TEST(NqRTCCustomSourceTest, PushesRaceSinkChangesAndStateChanges) {
  constexpr int kPushers = 4;
  constexpr int kChanges = 2000;
  // Captures from warning level up, to leave out the many state lines the toggling thread causes;
  // the check after the joins expects nothing at all.
  MediaLogCapture quiet(kLogWarn);
  Probe<TypeParam> source;
  typename TypeParam::Base& base = source;
  std::atomic<int> keeperCalls{0};
  // This sink stays registered throughout, so the count never falls to 0. Without it a removal
  // could stop the source and the later Pause and Resume calls would be refused.
  TypeParam::addSink(base, [&](const typename TypeParam::Frame*) { keeperCalls.fetch_add(1); }, "keeper");
  ASSERT_TRUE(base.Start().ok());

  std::atomic<bool> removed{false};
  std::atomic<int> callsAfterRemoval{0};
  std::atomic<bool> done{false};
  std::vector<typename TypeParam::Frame> frames(kPushers);
  std::vector<std::thread> threads;
  for (int i = 0; i < kPushers; ++i) {
    threads.emplace_back([&, i] {
      while (!done.load()) TypeParam::deliver(base, &frames[i]);
    });
  }
  threads.emplace_back([&] {
    for (int n = 0; n < kChanges; ++n) {
      // Three names are used in turn, so most additions fill an entry that an earlier removal
      // emptied.
      const std::string name = "sink-" + std::to_string(n % 3);
      // Cleared before the callback is registered, as calls are allowed from then on. One flag
      // serves all three names because this thread has at most one of these sinks registered at a
      // time.
      removed.store(false);
      TypeParam::addSink(base, [&](const typename TypeParam::Frame*) {
        if (removed.load()) callsAfterRemoval.fetch_add(1);
      }, name);
      base.RemovePushMediaDataCb(name);
      // Set only after the removal has returned. Delivery holds the sink lock while it runs
      // callbacks, so the removal waits for a running call and a later walk finds the entry empty.
      removed.store(true);
    }
    // Ends the pushing and toggling loops, so the length of the run depends on the 2000 sink
    // changes.
    done.store(true);
  });
  std::thread toggler([&] {
    while (!done.load()) {
      base.Pause();
      // Each round ends with Resume, even when done is set in the middle of it, so the source is
      // Started once this thread has been joined.
      base.Resume();
    }
  });
  for (auto& thread : threads) thread.join();
  toggler.join();
  EXPECT_TRUE(MediaLogCapture::lines().empty());

  EXPECT_EQ(callsAfterRemoval.load(), 0);
  // The 2000 additions and 2000 removals cancel out, leaving the keeper's 1.
  EXPECT_EQ(source.sinkCount(), 1);
  EXPECT_EQ(source.getState(), MediaState::Started);
  // Deliveries stopped only while paused, never for good.
  const int before = keeperCalls.load();
  TypeParam::deliver(base, &frames[0]);
  // No other thread is pushing any more, so one push must add exactly one call.
  EXPECT_EQ(keeperCalls.load(), before + 1);
}

}  // namespace
}  // namespace mervo
