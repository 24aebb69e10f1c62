/*
 * Checks the audio sink's registration flags, both pull paths, queue overflow, life cycle, pacing
 * and use from several threads. Many cases drive readFrame from the test thread through Reader,
 * with CountingProvider numbering each pull so that a delivered frame can be traced to it. Pacing
 * cases run the real work thread on SimulatedPacingClock: runUntil moves time forward and returns
 * with the thread held in a sleep, which makes counts exact. A held clock must be released before
 * the sink is stopped, since the sleeper would keep the join waiting.
 */
#include "mervo/modules/sink/multi_audio_sink.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace mervo {

namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using testing::MediaLogCapture;

// Simulated time: a sleep moves the clock at once, but never past the limit;
// a sleep that would cross it waits until the test raises the limit.
class SimulatedPacingClock : public AudioPacingClock {
 public:
  // The limit starts equal to the time, so the first sleep longer than zero is held until a test
  // raises it.
  explicit SimulatedPacingClock(milliseconds start) : now_(start), limit_(start) {}

  nanoseconds now() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_;
  }
  // The target is fixed on entry. One equal to the limit passes; one beyond it waits, and the
  // clock then jumps to the target, not to the limit.
  void sleepFor(nanoseconds duration) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const nanoseconds target = now_ + duration;
    if (target > limit_) {
      blocked_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return target <= limit_; });
      blocked_ = false;
    }
    now_ = target;
  }
  // Lets simulated time run up to `limit` and waits until the sleeper is
  // held there again.
  void runUntil(nanoseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    limit_ = limit;
    // Cleared under the lock before the sleeper wakes, or the flag from the previous hold would
    // end the wait below at once. The new limit must reach the held sleep's target: otherwise the
    // sleeper stays inside its wait and does not set the flag again.
    blocked_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return blocked_; });
  }
  // Puts the limit far beyond what these tests reach, so sleeps return at once and a running
  // thread can see that it has been told to stop.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ = nanoseconds::max() / 2;
    changed_.notify_all();
  }
  // Moves time without a sleeper. Raising the limit along with it keeps now_ from standing beyond
  // limit_.
  void advance(milliseconds step) {
    std::lock_guard<std::mutex> lock(mutex_);
    now_ += step;
    if (limit_ < now_) limit_ = now_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  nanoseconds now_;
  nanoseconds limit_;
  bool blocked_ = false;
};

// Writes a block whose bytes carry the pull number.
struct CountingProvider {
  // Atomic because the work thread or a speaker thread may pull while the test thread reads the
  // counts.
  std::atomic<int> calls{0};
  std::atomic<int> offered{0};
  void operator()(AudioFrame* frame) {
    const int n = ++calls;
    offered.store(frame->length_);
    // Byte i of pull n is n + i modulo 256: pull 1 starts with 1 and its byte 255 is 0.
    // Neighbouring pulls thus differ in every byte.
    for (int i = 0; i < frame->length_; ++i) frame->data_[i] = static_cast<uint8_t>(n + i);
    frame->timestamp_ = n;
  }
};

// Wraps a reference, since the atomics make the provider non-copyable and the test must see the
// counts of the very object that is called.
AudioPullCallback providerOf(CountingProvider& provider) {
  return [&provider](AudioFrame* frame) { provider(frame); };
}

// The buffer is larger than one 1920-byte unit, so a refusal for size comes from the capacity a
// test states, not from the memory behind it.
struct Reader {
  std::array<uint8_t, 4096> buffer{};
  AudioFrame frame;
  int32_t read(MultiAudioSink& sink, const std::string& name, int32_t capacity = kAudioUnitLength) {
    frame = AudioFrame();
    frame.data_ = buffer.data();
    frame.length_ = capacity;
    sink.readFrame(name, &frame);
    return frame.length_;
  }
};

// --- registration ---

struct Flags {
  bool player;
  bool user;
  bool record;
};

// The steps run in order on a new sink. registered lists names that must be known afterwards; a
// name left out is not checked.
struct RegistrationRow {
  const char* name;
  std::vector<std::pair<bool, std::string>> steps;  // true: register
  Flags flags;
  std::vector<std::string> registered;
};

class MultiAudioSinkRegistrationTest : public ::testing::TestWithParam<RegistrationRow> {};

TEST_P(MultiAudioSinkRegistrationTest, FlagsAndQueuesFollowTheNames) {
  const RegistrationRow& row = GetParam();
  MultiAudioSink sink;
  for (const auto& step : row.steps) {
    if (step.first) {
      sink.registerSink(step.second);
    } else {
      sink.unregisterSink(step.second);
    }
  }
  EXPECT_EQ(sink.hasPlayer(), row.flags.player);
  EXPECT_EQ(sink.hasUserCallback(), row.flags.user);
  EXPECT_EQ(sink.hasRecordCallback(), row.flags.record);
  for (const std::string& name : row.registered) EXPECT_TRUE(sink.isRegistered(name)) << name;
}

// Two rows pin down exact name matching: Play_audio and a trailing blank make ordinary queues, and
// removing such a twin must leave the real player's flag set.
INSTANTIATE_TEST_SUITE_P(
    Rows, MultiAudioSinkRegistrationTest,
    ::testing::Values(
        RegistrationRow{"ThreeKnownNamesSetTheirFlags",
                        {{true, "play_audio"}, {true, "user_callback"}, {true, "record_callback"}},
                        {true, true, true},
                        {"play_audio", "user_callback", "record_callback"}},
        RegistrationRow{"UnknownUnregisterLeavesEveryFlag",
                        {{true, "play_audio"}, {true, "user_callback"}, {true, "record_callback"}, {false, "nobody"}},
                        {true, true, true},
                        {"play_audio", "user_callback", "record_callback"}},
        RegistrationRow{"UnregisterClearsOnlyItsFlag",
                        {{true, "play_audio"}, {true, "user_callback"}, {false, "play_audio"}},
                        {false, true, false},
                        {"user_callback"}},
        RegistrationRow{"CaseAndTrailingBlankAreOrdinaryNames",
                        {{true, "Play_audio"}, {true, "play_audio "}, {true, "USER_CALLBACK"}},
                        {false, false, false},
                        {"Play_audio", "play_audio ", "USER_CALLBACK"}},
        RegistrationRow{"UnregisteringAnOrdinaryTwinKeepsThePlayerFlag",
                        {{true, "play_audio"}, {true, "Play_audio"}, {false, "Play_audio"}},
                        {true, false, false},
                        {"play_audio"}}),
    [](const ::testing::TestParamInfo<RegistrationRow>& info) { return std::string(info.param.name); });

// Two speaker reads leave two frames for user_callback; registering that name again must not
// replace its queue with an empty one.
TEST(MultiAudioSinkTest, SecondRegisterKeepsTheQueueAndSetsTheFlagAgain) {
  MultiAudioSink sink;
  CountingProvider provider;
  sink.SetPullDataCb(providerOf(provider));
  sink.registerSink("play_audio");
  sink.registerSink("user_callback");
  Reader speaker;
  speaker.read(sink, "play_audio");
  speaker.read(sink, "play_audio");
  ASSERT_EQ(sink.queuedFrames("user_callback"), 2u);

  // Opened after the first registrations, so a captured register line could come only from the
  // repeats.
  MediaLogCapture capture(kLogInfo);
  sink.registerSink("user_callback");
  sink.registerSink("play_audio");
  EXPECT_EQ(sink.queuedFrames("user_callback"), 2u);
  EXPECT_TRUE(sink.hasUserCallback());
  EXPECT_TRUE(sink.hasPlayer());
  EXPECT_TRUE(MediaLogCapture::matching("register").empty());
}

TEST(MultiAudioSinkTest, RegisterAndUnregisterLogTheirLines) {
  MediaLogCapture capture(kLogInfo);
  MultiAudioSink sink;
  sink.registerSink("record_callback");
  sink.unregisterSink("record_callback");
  sink.unregisterSink("record_callback");
  EXPECT_EQ(MediaLogCapture::matching("MultiAudioSink register record_callback sink").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("MultiAudioSink unregister record_callback sink").size(), 1u);
}

// --- speaker path ---

TEST(MultiAudioSinkTest, EachSpeakerReadPullsOnceAndFeedsEveryOtherQueue) {
  // Play_audio with a capital is an ordinary consumer and must be fed like the callbacks, while
  // the speaker's own queue stays at 0 because its reads take the frame directly.
  MultiAudioSink sink;
  CountingProvider provider;
  sink.SetPullDataCb(providerOf(provider));
  for (const char* name : {"play_audio", "user_callback", "record_callback", "Play_audio"}) sink.registerSink(name);

  Reader speaker;
  for (int i = 1; i <= 5; ++i) {
    ASSERT_EQ(speaker.read(sink, "play_audio"), kAudioUnitLength);
    EXPECT_EQ(provider.calls.load(), i);
    EXPECT_EQ(provider.offered.load(), kAudioUnitLength);
    EXPECT_EQ(speaker.frame.timestamp_, i);
    EXPECT_EQ(speaker.frame.sample_rate_, 48000);
    EXPECT_EQ(speaker.frame.channels_, 2);
    EXPECT_EQ(sink.queuedFrames("user_callback"), static_cast<size_t>(i));
    EXPECT_EQ(sink.queuedFrames("record_callback"), static_cast<size_t>(i));
    EXPECT_EQ(sink.queuedFrames("Play_audio"), static_cast<size_t>(i));
    EXPECT_EQ(sink.queuedFrames("play_audio"), 0u);
  }
}

// One speaker read leaves one frame in each twin's queue. The second read of a twin returns 0
// instead of pulling, so the provider's count stays 1.
TEST(MultiAudioSinkTest, NamesNearThePlayersReadTheirQueueAndNeverPull) {
  MultiAudioSink sink;
  CountingProvider provider;
  sink.SetPullDataCb(providerOf(provider));
  for (const char* name : {"play_audio", "Play_audio", "play_audio "}) sink.registerSink(name);
  Reader speaker;
  ASSERT_EQ(speaker.read(sink, "play_audio"), kAudioUnitLength);
  for (const char* name : {"Play_audio", "play_audio "}) {
    Reader reader;
    EXPECT_EQ(reader.read(sink, name), kAudioUnitLength) << name;
    EXPECT_EQ(0, std::memcmp(reader.buffer.data(), speaker.buffer.data(), kAudioUnitLength)) << name;
    EXPECT_EQ(reader.read(sink, name), 0) << name;
  }
  EXPECT_EQ(provider.calls.load(), 1);
}

TEST(MultiAudioSinkTest, QueueReadersReceiveByteIdenticalCopiesInOrder) {
  MultiAudioSink sink;
  CountingProvider provider;
  sink.SetPullDataCb(providerOf(provider));
  for (const char* name : {"play_audio", "user_callback", "record_callback"}) sink.registerSink(name);

  std::vector<std::vector<uint8_t>> played;
  Reader speaker;
  for (int i = 0; i < 3; ++i) {
    speaker.read(sink, "play_audio");
    played.emplace_back(speaker.buffer.begin(), speaker.buffer.begin() + kAudioUnitLength);
  }
  for (const char* name : {"user_callback", "record_callback"}) {
    Reader reader;
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(reader.read(sink, name), kAudioUnitLength) << name;
      EXPECT_EQ(reader.frame.format_, 1);
      // Pulls are numbered from 1, so frame i carries i + 1, which also proves first-in, first-out
      // order.
      EXPECT_EQ(reader.frame.timestamp_, i + 1);
      EXPECT_EQ(0, std::memcmp(reader.buffer.data(), played[i].data(), kAudioUnitLength)) << name << " frame " << i;
    }
    EXPECT_EQ(reader.read(sink, name), 0) << name;
  }
}

// The provider shortens the first frame to 0. The same block is lent again for the second pull,
// but the new frame must offer the full 1920 bytes.
TEST(MultiAudioSinkTest, EmptyPullDoesNotShrinkTheNextOffer) {
  MultiAudioSink sink;
  int calls = 0;
  std::vector<int32_t> offered;
  sink.SetPullDataCb([&](AudioFrame* frame) {
    offered.push_back(frame->length_);
    if (++calls == 1) frame->length_ = 0;
  });
  sink.registerSink("play_audio");
  Reader speaker;
  EXPECT_EQ(speaker.read(sink, "play_audio"), 0);
  EXPECT_EQ(speaker.read(sink, "play_audio"), kAudioUnitLength);
  EXPECT_EQ(offered, (std::vector<int32_t>{kAudioUnitLength, kAudioUnitLength}));
}

struct NoDataRow {
  const char* name;
  bool provider;
  const char* registered;
  const char* reader;
  int32_t capacity;
  int speaker_reads;
};

class MultiAudioSinkNoDataTest : public ::testing::TestWithParam<NoDataRow> {};

TEST_P(MultiAudioSinkNoDataTest, ReaderGetsLengthZero) {
  const NoDataRow& row = GetParam();
  MultiAudioSink sink;
  CountingProvider provider;
  if (row.provider) sink.SetPullDataCb(providerOf(provider));
  sink.registerSink("play_audio");
  sink.registerSink(row.registered);
  Reader speaker;
  for (int i = 0; i < row.speaker_reads; ++i) speaker.read(sink, "play_audio");
  Reader reader;
  EXPECT_EQ(reader.read(sink, row.reader, row.capacity), 0);
}

// Each row reaches length 0 for its own reason: no provider, an unknown name, nothing queued, 1000
// bytes for the speaker, and 1919 for a queue reader, one byte short of a unit.
INSTANTIATE_TEST_SUITE_P(
    Rows, MultiAudioSinkNoDataTest,
    ::testing::Values(NoDataRow{"NoProvider", false, "user_callback", "user_callback", kAudioUnitLength, 1},
                      NoDataRow{"UnknownName", true, "user_callback", "nobody", kAudioUnitLength, 1},
                      NoDataRow{"EmptyQueue", true, "user_callback", "user_callback", kAudioUnitLength, 0},
                      NoDataRow{"SpeakerCapacityTooSmall", true, "user_callback", "play_audio", 1000, 0},
                      NoDataRow{"QueueReaderCapacityTooSmall", true, "user_callback", "user_callback", 1919, 1}),
    [](const ::testing::TestParamInfo<NoDataRow>& info) { return std::string(info.param.name); });

// The size check concerns the speaker's copy alone: 960 is below 1920, so it gets 0, yet the
// pulled frame is still queued for the callback.
TEST(MultiAudioSinkTest, TooSmallSpeakerStillFeedsTheQueuesAndLogs) {
  MediaLogCapture capture(kLogInfo);
  MultiAudioSink sink;
  CountingProvider provider;
  sink.SetPullDataCb(providerOf(provider));
  sink.registerSink("play_audio");
  sink.registerSink("user_callback");
  Reader speaker;
  EXPECT_EQ(speaker.read(sink, "play_audio", 960), 0);
  EXPECT_EQ(sink.queuedFrames("user_callback"), 1u);
  ASSERT_EQ(MediaLogCapture::matching("memcpy buffer").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("memcpy buffer")[0].message,
            "memcpy buffer  src length  1920   , det length  960");
}

TEST(MultiAudioSinkTest, BlocksAreRecycledOnceNoQueueHoldsThem) {
  MultiAudioSink sink;
  std::vector<const uint8_t*> blocks;
  sink.SetPullDataCb([&](AudioFrame* frame) { blocks.push_back(frame->data_); });
  sink.registerSink("play_audio");
  sink.registerSink("user_callback");
  sink.registerSink("record_callback");
  Reader speaker;
  Reader reader;
  for (int i = 0; i < 4; ++i) {
    speaker.read(sink, "play_audio");
    reader.read(sink, "user_callback");
    reader.read(sink, "record_callback");
  }
  // Drained after every pull: one block goes round.
  for (const uint8_t* block : blocks) EXPECT_EQ(block, blocks[0]);
  // Still queued for the recorder: the next pull needs a second block.
  speaker.read(sink, "play_audio");
  reader.read(sink, "user_callback");
  speaker.read(sink, "play_audio");
  // The loop made pulls 0 to 3, so these are the fifth and sixth. The recorder's reference keeps
  // the fifth's block out of the pool while the sixth is pulled.
  EXPECT_NE(blocks[5], blocks[4]);
}

// --- overflow ---

TEST(MultiAudioSinkTest, NeverReadQueueIsCappedAndLogsOncePerSecond) {
  MediaLogCapture capture(kLogInfo);
  // The sink's last overflow time starts at 0, so beginning at 10 s lets the first overflow pass
  // the one-second gap. No thread runs here; time moves through advance alone.
  SimulatedPacingClock clock(milliseconds(10000));
  MultiAudioSink sink(clock);
  CountingProvider provider;
  sink.SetPullDataCb(providerOf(provider));
  sink.registerSink("play_audio");
  sink.registerSink("user_callback");
  sink.registerSink("record_callback");
  Reader speaker;
  for (int i = 0; i < 100; ++i) speaker.read(sink, "play_audio");
  EXPECT_EQ(sink.queuedFrames("user_callback"), 100u);
  // The 101st frame exceeds the limit of 100 and drops the 50 oldest, leaving 51.
  speaker.read(sink, "play_audio");
  EXPECT_EQ(sink.queuedFrames("user_callback"), 51u);
  EXPECT_EQ(sink.queuedFrames("record_callback"), 51u);
  // Both queues overflowed at the same instant: one line.
  auto lines = MediaLogCapture::matching("audio buffer size");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "audio buffer size > 100,size 101 ms");
  EXPECT_EQ(lines[0].level, kLogError);

  // 51 queued plus 50 reads reaches 101 again, so the queues do overflow, but 999 ms after the
  // last line this stays unlogged.
  clock.advance(milliseconds(999));
  for (int i = 0; i < 50; ++i) speaker.read(sink, "play_audio");
  EXPECT_EQ(sink.queuedFrames("user_callback"), 51u);
  EXPECT_EQ(MediaLogCapture::matching("audio buffer size").size(), 1u);

  clock.advance(milliseconds(1));
  for (int i = 0; i < 50; ++i) speaker.read(sink, "play_audio");
  EXPECT_EQ(sink.queuedFrames("user_callback"), 51u);
  EXPECT_EQ(MediaLogCapture::matching("audio buffer size").size(), 2u);
}

// --- life cycle ---

struct ControlRow {
  const char* name;
  std::vector<const char*> before;  // "Start" or "Stop"
  const char* op;
  int32_t code;
  const char* message;
  const char* line;  // expected info line, or empty
};

class MultiAudioSinkControlTest : public ::testing::TestWithParam<ControlRow> {};

TEST_P(MultiAudioSinkControlTest, AnswersAsTheTable) {
  const ControlRow& row = GetParam();
  SimulatedPacingClock clock(milliseconds(0));
  // With the clock free the work thread is not held in a sleep, so Stop can join it. No consumer
  // is registered, so the thread merely idles.
  clock.release();
  MultiAudioSink sink(clock);
  auto run = [&](const std::string& op) {
    if (op == "Start") return sink.Start();
    if (op == "Stop") return sink.Stop();
    if (op == "Pause") return sink.Pause();
    return sink.Resume();
  };
  for (const char* op : row.before) ASSERT_TRUE(run(op).ok()) << op;
  const MediaState before = sink.getState();
  // Starts after the preparing steps, whose own started or stopped lines would spoil the count of
  // one.
  MediaLogCapture capture(kLogInfo);
  Status status = run(row.op);
  EXPECT_EQ(status.code(), row.code);
  EXPECT_EQ(status.message(), row.message);
  if (row.line[0] != '\0') {
    EXPECT_EQ(MediaLogCapture::matching(row.line).size(), 1u) << row.line;
  }
  if (row.code != 0) {
    EXPECT_EQ(sink.getState(), before);
  }
  // Ends a thread the row may have left running; the status is ignored because a sink that never
  // started refuses this call.
  sink.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, MultiAudioSinkControlTest,
    ::testing::Values(
        ControlRow{"StartFromCreated", {}, "Start", 0, "", "MultiAudioSink started"},
        ControlRow{"StartWhenStarted", {"Start"}, "Start", 0, "", "MultiAudioSink has started, ignore this operation"},
        ControlRow{"StartFromStopped", {"Start", "Stop"}, "Start", 0, "", "MultiAudioSink started"},
        ControlRow{"StopNeverStarted", {}, "Stop", -120002, "MultiAudioSink::Stop error", ""},
        ControlRow{"StopWhenStarted", {"Start"}, "Stop", 0, "", "MultiAudioSink stopped"},
        ControlRow{"StopWhenStopped", {"Start", "Stop"}, "Stop", 0, "",
                   "MultiAudioSink has stopped, ignore this operation"},
        ControlRow{"PauseNotSupported", {"Start"}, "Pause", -2, "MultiAudioSink not support Pause", ""},
        ControlRow{"ResumeNotSupported", {}, "Resume", -2, "MultiAudioSink not support Pause", ""}),
    [](const ::testing::TestParamInfo<ControlRow>& info) { return std::string(info.param.name); });

TEST(MultiAudioSinkTest, StartRefusedOutsideCreatedOrStopped) {
  // Sets the inherited state directly, to one that the sink's public calls do not lead to, since
  // Pause is refused.
  class Probe : public MultiAudioSink {
   public:
    void force(MediaState state) { state_.store(state); }
  };
  Probe sink;
  sink.force(MediaState::Pased);
  Status status = sink.Start();
  EXPECT_EQ(status.code(), -120001);
  EXPECT_EQ(status.message(), "MultiAudioSink::Start error");
  EXPECT_FALSE(sink.running());
  sink.force(MediaState::Stopped);
}

TEST(MultiAudioSinkTest, LifeCycleLinesInOrderAndDestructionJoinsTheRunningThread) {
  MediaLogCapture capture(kLogInfo);
  SimulatedPacingClock clock(milliseconds(0));
  clock.release();
  std::string address;
  {
    MultiAudioSink sink(clock);
    char text[32];
    std::snprintf(text, sizeof(text), "%p", static_cast<void*>(&sink));
    address = text;
    CountingProvider provider;
    sink.SetPullDataCb(providerOf(provider));
    sink.registerSink("user_callback");
    ASSERT_TRUE(sink.Start().ok());
    ASSERT_TRUE(sink.Stop().ok());
    ASSERT_TRUE(sink.Start().ok());
    // Destroyed while started: the state stays, the thread is joined.
  }
  // The control thread's lines in order; the work thread's own apart, as
  // they interleave freely with them.
  std::vector<std::string> control;
  int entered = 0;
  int left = 0;
  // The sink is gone and its thread joined, so nothing of it adds lines during the walk.
  for (const auto& line : MediaLogCapture::lines()) {
    if (line.message == "enter MultiAudioSink::work") {
      ++entered;
    } else if (line.message == "leave MultiAudioSink::work") {
      ++left;
      // control holds the lines logged so far, so finding the destructor's last line here would
      // mean that it did not wait for the thread.
      EXPECT_EQ(std::count(control.begin(), control.end(), "leave MultiAudioSink::~MultiAudioSink"), 0)
          << "the destructor returns only after the thread has left";
    } else if (line.message.find("MultiAudioSink") != std::string::npos &&
               line.message.find("register") == std::string::npos) {
      control.push_back(line.message);
    }
  }
  const std::vector<std::string> expected = {"MultiAudioSink ctor: " + address,
                                             "MultiAudioSink starting " + address,
                                             "MultiAudioSink started " + address,
                                             "MultiAudioSink stop " + address,
                                             "MultiAudioSink stopped " + address,
                                             "MultiAudioSink starting " + address,
                                             "MultiAudioSink started " + address,
                                             "MultiAudioSink dtor: " + address,
                                             "enter MultiAudioSink::~MultiAudioSink",
                                             "leave MultiAudioSink::~MultiAudioSink"};
  EXPECT_EQ(control, expected);
  // One thread per Start: the first is joined by Stop, the second by the destructor.
  EXPECT_EQ(entered, 2);
  EXPECT_EQ(left, 2);
}

// --- work thread ---

class MultiAudioSinkWorkTest : public ::testing::Test {
 protected:
  static constexpr milliseconds kStart{50000};
  nanoseconds at(int64_t ms) { return kStart + milliseconds(ms); }

  // Fixture members outlive the sink, a local of each test body, as the sink's reference to its
  // clock requires.
  SimulatedPacingClock clock_{kStart};
  CountingProvider provider_;
};

TEST_F(MultiAudioSinkWorkTest, OnlyRecorderRunsThePacedThreadAtOneHundredFramesASecond) {
  MultiAudioSink sink(clock_);
  sink.SetPullDataCb(providerOf(provider_));
  sink.registerSink("record_callback");
  sink.refreshRunState();
  ASSERT_TRUE(sink.running());
  EXPECT_EQ(sink.getState(), MediaState::Started);

  Reader reader;
  auto drain = [&] {
    int n = 0;
    while (reader.read(sink, "record_callback") == kAudioUnitLength) ++n;
    return n;
  };
  // The first cycle pulls at once, the next ones 0.5 ms before each 10 ms mark.
  clock_.runUntil(at(1000));
  // One pull at 0 and 100 more at 9.5, 19.5 and so on up to 999.5 ms; the thread is now held in
  // the sleep that ends at 1009.5.
  EXPECT_EQ(provider_.calls.load(), 101);
  const int before = provider_.calls.load();
  for (int second = 1; second <= 3; ++second) {
    const int start = provider_.calls.load();
    clock_.runUntil(at(second * 1000 + 500));
    // Throws away the backlog, which may have been cut by the queue limit, so the next drain
    // counts exactly the 50 pulls of the last half second.
    drain();
    clock_.runUntil(at(second * 1000 + 1000));
    EXPECT_EQ(drain(), 50) << "second " << second;
    EXPECT_EQ(provider_.calls.load() - start, 100) << "second " << second;
  }
  EXPECT_EQ(provider_.calls.load() - before, 300);
  // Frees the held sleeper; without this, Stop would wait in its join.
  clock_.release();
  EXPECT_TRUE(sink.Stop().ok());
}

TEST_F(MultiAudioSinkWorkTest, CadenceKeepsItsBaseAndRenewsItAfterOneHundredThousandCycles) {
  std::vector<nanoseconds> pulls;
  pulls.reserve(100100);
  MultiAudioSink sink(clock_);
  sink.SetPullDataCb([&](AudioFrame* frame) {
    // Simulated time moves in the work thread's sleeps alone, so this is the moment of the pull.
    // The test reads the vector while that thread is held, before release lets it add more.
    pulls.push_back(clock_.now());
    frame->length_ = 0;
  });
  sink.registerSink("record_callback");
  sink.refreshRunState();
  clock_.runUntil(at(1000000 + 40));
  // The first pull at once, each later one 0.5 ms before its 10 ms mark...
  ASSERT_GE(pulls.size(), 100004u);
  EXPECT_EQ(pulls[0], at(0));
  EXPECT_EQ(pulls[1], at(10) - std::chrono::microseconds(500));
  EXPECT_EQ(pulls[99999], at(999990) - std::chrono::microseconds(500));
  // ...also the 100001st, whose cycle renews the base at its wake-up, so the
  // marks from then on lie 0.5 ms earlier.
  EXPECT_EQ(pulls[100000], at(1000000) - std::chrono::microseconds(500));
  // The new base is 999999.5 ms; 10 ms later is 1000009.5, and waking 0.5 early gives 1000009.
  EXPECT_EQ(pulls[100001], at(1000010) - std::chrono::microseconds(1000));
  EXPECT_EQ(pulls[100002], at(1000020) - std::chrono::microseconds(1000));
  clock_.release();
  sink.Stop();
}

TEST_F(MultiAudioSinkWorkTest, RefreshStopsForTheSpeakerOrWithoutCallbacks) {
  MediaLogCapture capture(kLogInfo);
  clock_.release();
  MultiAudioSink sink(clock_);
  // Stop is refused on a sink that never started, but refreshRunState ignores that and still
  // writes its line.
  sink.refreshRunState();
  EXPECT_FALSE(sink.running());
  EXPECT_EQ(MediaLogCapture::matching("multi audio sink stop, player 0, callback 0").size(), 1u);

  sink.registerSink("user_callback");
  sink.refreshRunState();
  EXPECT_TRUE(sink.running());
  EXPECT_EQ(MediaLogCapture::matching("multi audio sink start, player 0, callback 1").size(), 1u);

  // The speaker's own reads pull from now on, so the thread must end even though user_callback is
  // still registered.
  sink.registerSink("play_audio");
  sink.refreshRunState();
  EXPECT_FALSE(sink.running());
  EXPECT_EQ(sink.getState(), MediaState::Stopped);
  EXPECT_EQ(MediaLogCapture::matching("multi audio sink stop, player 1, callback 1").size(), 1u);

  sink.unregisterSink("play_audio");
  sink.refreshRunState();
  EXPECT_TRUE(sink.running());
  sink.Stop();
}

TEST_F(MultiAudioSinkWorkTest, WithTheSpeakerRegisteredTheThreadPullsNothing) {
  MultiAudioSink sink(clock_);
  sink.SetPullDataCb(providerOf(provider_));
  sink.registerSink("play_audio");
  sink.registerSink("user_callback");
  // Started directly, past refreshRunState, so that the thread itself has to notice the speaker
  // and idle through its 10 ms sleeps.
  ASSERT_TRUE(sink.Start().ok());
  clock_.runUntil(at(2000));
  EXPECT_EQ(provider_.calls.load(), 0);
  EXPECT_EQ(sink.queuedFrames("user_callback"), 0u);

  Reader speaker;
  speaker.read(sink, "play_audio");
  EXPECT_EQ(provider_.calls.load(), 1);
  EXPECT_EQ(sink.queuedFrames("user_callback"), 1u);
  clock_.release();
  sink.Stop();
}

TEST_F(MultiAudioSinkWorkTest, AfterStopEveryQueueIsEmptyAndStaysRegistered) {
  MediaLogCapture capture(kLogInfo);
  MultiAudioSink sink(clock_);
  sink.SetPullDataCb(providerOf(provider_));
  sink.registerSink("user_callback");
  sink.registerSink("record_callback");
  // A name without a flag does not make the thread run, but its queue is fed and emptied like the
  // others.
  sink.registerSink("other");
  sink.refreshRunState();
  clock_.runUntil(at(300));
  // The pull at 0 plus those from 9.5 to 299.5 ms make 31.
  EXPECT_EQ(sink.queuedFrames("user_callback"), 31u);
  EXPECT_EQ(sink.queuedFrames("other"), 31u);
  clock_.release();
  // The thread empties the queues as it leaves and Stop joins it, so the counts below are final.
  ASSERT_TRUE(sink.Stop().ok());
  for (const char* name : {"user_callback", "record_callback", "other"}) {
    EXPECT_EQ(sink.queuedFrames(name), 0u) << name;
    EXPECT_TRUE(sink.isRegistered(name)) << name;
  }
  EXPECT_EQ(MediaLogCapture::matching("enter MultiAudioSink::work").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("leave MultiAudioSink::work").size(), 1u);
}

TEST_F(MultiAudioSinkWorkTest, StatisticsLineEveryFiveSeconds) {
  MediaLogCapture capture(kLogInfo);
  MultiAudioSink sink(clock_);
  sink.SetPullDataCb(providerOf(provider_));
  sink.registerSink("record_callback");
  sink.refreshRunState();
  clock_.runUntil(at(4990));
  EXPECT_TRUE(MediaLogCapture::matching("get audio frame webrtc output").empty());
  clock_.runUntil(at(5010));
  // The pull at 4999.5 ms is half a millisecond short of the window, so one more is counted.
  auto lines = MediaLogCapture::matching("get audio frame webrtc output");
  ASSERT_EQ(lines.size(), 1u);
  // 502 frames of 1920 bytes: the one at 5009.5 ms closes the window.
  EXPECT_EQ(lines[0].message, "get audio frame webrtc output 188.250000 KB");
  clock_.release();
  sink.Stop();
}

// --- threads ---

TEST(MultiAudioSinkThreadsTest, ReadersAndRegistrationRaceCleanly) {
  MultiAudioSink sink;
  CountingProvider provider;
  sink.SetPullDataCb(providerOf(provider));
  sink.registerSink("play_audio");
  sink.registerSink("user_callback");
  sink.registerSink("record_callback");
  constexpr int kRounds = 2000;
  std::atomic<bool> done{false};
  std::thread speaker([&] {
    Reader r;
    for (int i = 0; i < kRounds; ++i) r.read(sink, "play_audio");
  });
  auto queueReader = [&](const char* name) {
    // name is captured by value because the parameter ends when this lambda returns its thread.
    return std::thread([&, name] {
      Reader r;
      while (!done.load()) {
        if (r.read(sink, name) == kAudioUnitLength) {
          // Every byte of a delivered block comes from one pull.
          const uint8_t first = r.buffer[0];
          // 1919 modulo 256 is 127, so a block starting with 200 must end with 71; a mix of two
          // pulls would break this.
          ASSERT_EQ(r.buffer[1919], static_cast<uint8_t>(first + 1919));
        }
      }
    });
  };
  std::thread user = queueReader("user_callback");
  std::thread record = queueReader("record_callback");
  std::thread control([&] {
    for (int i = 0; i < 50; ++i) {
      // Drops queued frames while the recorder may be copying one; the reader's own reference
      // keeps that block from being reused.
      sink.unregisterSink("record_callback");
      sink.registerSink("record_callback");
      // Without the speaker the work thread pulls as well.
      sink.unregisterSink("play_audio");
      sink.refreshRunState();
      sink.registerSink("play_audio");
      sink.refreshRunState();
    }
  });
  speaker.join();
  control.join();
  // Set after the speaker and control threads end, so the queue readers keep running against them
  // until then.
  done.store(true);
  user.join();
  record.join();
  sink.SetPullDataCb(nullptr);
  sink.Stop();
  // A lower bound, because the number of pulls depends on how the threads interleave.
  EXPECT_GE(provider.calls.load(), 1);
}

}  // namespace

}  // namespace mervo
