/*
 * Runs MixMusicConsumer and SourceWithMemory against fake sources, small filters and a simulated
 * clock, so that 10 ms mixing cycles can be checked to the microsecond without real waiting. A
 * test pushes PCM into a source; the source's filter chain processes it in 10 ms chunks, and the
 * consumer's worker mixes one frame per cycle and hands it to the callback, which the fixture
 * records. The clock sets the order: the worker stands still until a test raises the time limit,
 * and runUntil returns only when it is held in a sleep again. Between those calls a test can read
 * results and change the consumer with no cycle running.
 */
#include "mervo/modules/media_consumer/mix_music_consumer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mervo/modules/filter/audio_mix_filter.h"
#include "mervo/modules/media_consumer/audio_consumer_test_support.h"
#include "mervo/modules/media_source/thread_count_test_support.h"

namespace mervo {
namespace mix_music_consumer_test {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// Counts the values of both channels together: a 1920-byte unit holds 960 of 16 bits, so 480 per
// channel, which is 10 ms at 48 kHz.
constexpr int32_t kSamples = kAudioUnitLength / 2;

// Simulated time for the worker. now() holds the worker at its start until
// the test opens the clock; a sleep moves the clock at once but never past
// the limit, and one that would cross it waits until the limit is raised.
// The hook runs on the worker after every sleep, as a real-time source
// would have delivered meanwhile.
class SimulatedMixClock : public MixPacingClock {
 public:
  // Bounds the record once release() lets the worker spin freely. The longest checked run needs
  // 100001 entries, well below this; past the cap, lastWake() stays at the last recorded wake.
  static constexpr size_t kMaxRecordedWakes = 300000;

  microseconds now() override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counted before the wait, so waitForWorker() and nowCalls() see a worker that is still held
    // here.
    ++now_calls_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    return now_;
  }

  void sleepFor(microseconds duration) override {
    std::function<void()> hook;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      const microseconds target = now_ + duration;
      // With now_ at 89.5 ms and a limit of 95 ms, a sleep of 10 ms targets 99.5 ms and is held.
      // Time stays at 89.5 ms until a later call raises the limit to 99.5 ms or more.
      if (target > limit_) {
        pending_ = target;
        waiting_ = true;
        changed_.notify_all();
        changed_.wait(lock, [&] { return target <= limit_; });
        waiting_ = false;
      }
      now_ = target;
      if (wakes_.size() < kMaxRecordedWakes) wakes_.push_back(target);
      // The hook is copied under the lock but run after it is dropped, because mutex_ is not
      // recursive and the hook runs test code that may call back into this clock. It finishes
      // before the sleep returns, so what it pushes is there for the cycle that follows.
      hook = hook_;
    }
    if (hook) hook();
  }

  void setHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
  }

  // Waits until the worker asks for the time at its start.
  void waitForWorker() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return now_calls_ > 0; });
  }

  // Lets the worker run up to `limit` and waits until it is held there.
  void runUntil(microseconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    open_ = true;
    limit_ = limit;
    changed_.notify_all();
    // waiting_ alone is not enough: right after the limit is raised it can still be true from the
    // previous hold. Held at 99.5 ms and now allowed to 195 ms, the old pending_ is below the
    // limit, so this goes on waiting until the worker is stopped at 199.5 ms.
    changed_.wait(lock, [&] { return waiting_ && pending_ > limit_; });
  }

  // As runUntil, without waiting.
  void openUntil(microseconds limit) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    limit_ = limit;
    changed_.notify_all();
  }

  // Time runs freely from here on.
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    // Far beyond what the added sleeps reach, so a held sleep wakes up and later ones pass without
    // waiting.
    limit_ = microseconds::max() / 2;
    changed_.notify_all();
  }

  std::vector<microseconds> wakes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return wakes_;
  }
  // Where the held sleep wants to wake.
  microseconds pending() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pending_;
  }
  microseconds lastWake() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Zero before the first sleep, which is the right time for the first cycle, as that one runs
    // without sleeping.
    return wakes_.empty() ? microseconds(0) : wakes_.back();
  }
  int nowCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return now_calls_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  microseconds now_{0};
  microseconds limit_{0};
  microseconds pending_{0};
  bool waiting_ = false;
  int now_calls_ = 0;
  std::vector<microseconds> wakes_;
  std::function<void()> hook_;
};

std::vector<int16_t> SamplesOf(const AudioFrame* frame) {
  // A negative length counts as empty and an odd trailing byte is dropped. The bytes are copied
  // because the frame only points at memory that belongs to someone else.
  std::vector<int16_t> samples(static_cast<size_t>(std::max(frame->length_, 0)) / 2);
  if (!samples.empty()) std::memcpy(samples.data(), frame->data_, samples.size() * 2);
  return samples;
}

// Copies its first input into a buffer of its own, as 10 ms of 48 kHz
// stereo (shorter input padded with silence).
class OneFrameFilter : public AudioFilter {
 public:
  int32_t Process(std::vector<AudioFrame*>* inputs, AudioFrame* output) override {
    const AudioFrame* in = inputs->front();
    std::memset(buffer_, 0, sizeof(buffer_));
    std::memcpy(buffer_, in->data_, std::min<size_t>(sizeof(buffer_), static_cast<size_t>(in->length_)));
    output->format_ = kAudioFormatPcm16;
    // The output points into this filter, so it holds good only until the next Process call and
    // only while the filter lives.
    output->data_ = reinterpret_cast<uint8_t*>(buffer_);
    output->length_ = kAudioUnitLength;
    output->sample_rate_ = kAudioUnitSampleRate;
    output->channels_ = kAudioUnitChannels;
    return 0;
  }

 private:
  int16_t buffer_[kSamples];
};

// Halves every sample of its first input.
class HalvingFilter : public AudioFilter {
 public:
  int32_t Process(std::vector<AudioFrame*>* inputs, AudioFrame* output) override {
    ++calls;
    const AudioFrame* in = inputs->front();
    const int32_t n = std::min(in->length_ / 2, kSamples);
    for (int32_t i = 0; i < n; ++i) {
      int16_t sample;
      std::memcpy(&sample, in->data_ + i * 2, 2);
      // Integer division rounds toward zero, so -3001 becomes -1500. Expected values in the tests
      // are computed with the same division.
      buffer_[i] = static_cast<int16_t>(sample / 2);
    }
    output->format_ = kAudioFormatPcm16;
    output->data_ = reinterpret_cast<uint8_t*>(buffer_);
    output->length_ = n * 2;
    output->sample_rate_ = kAudioUnitSampleRate;
    output->channels_ = kAudioUnitChannels;
    return 0;
  }
  // Atomic because the worker may count here while the test thread reads it.
  std::atomic<int> calls{0};

 private:
  int16_t buffer_[kSamples];
};

class FailingFilter : public AudioFilter {
 public:
  explicit FailingFilter(int32_t code) : code_(code) {}
  // Leaves the output frame untouched, so whoever runs the chain has to fall back on the frame it
  // had before this filter.
  int32_t Process(std::vector<AudioFrame*>*, AudioFrame*) override { return code_; }

 private:
  const int32_t code_;
};

// Keeps a copy of every chunk it is handed.
class RecordingFilter : public AudioFilter {
 public:
  struct Chunk {
    int32_t format, length, rate, channels, extra;
    int64_t timestamp;
    std::vector<uint8_t> bytes;
  };
  int32_t Process(std::vector<AudioFrame*>* inputs, AudioFrame* output) override {
    const AudioFrame* in = inputs->front();
    // The bytes are copied into the chunk, since the frame's memory need not outlast this call.
    // The output, in contrast, takes over the input's pointer, so the next stage sees the input's
    // own memory.
    chunks.push_back(Chunk{in->format_, in->length_, in->sample_rate_, in->channels_, in->extra_, in->timestamp_,
                           std::vector<uint8_t>(in->data_, in->data_ + in->length_)});
    *output = *in;
    return 0;
  }
  std::vector<Chunk> chunks;
};

// A filter held on entry to Process until the test lets it go.
template <typename Base>
class Holding : public Base {
 public:
  int32_t Process(std::vector<AudioFrame*>* inputs, AudioFrame* output) override {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      // released_ is never cleared, so only calls made before release() are held and later ones
      // pass straight through. The lock is gone before the base filter runs.
      changed_.wait(lock, [&] { return released_; });
    }
    return Base::Process(inputs, output);
  }
  void waitEntered() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Returns at once if Process was entered earlier, since entered_ stays true; the test cannot
    // miss the moment.
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    // Notifies with the lock still held. The woken thread needs the mutex before it can leave
    // Process and perhaps drop the last reference to this filter, so changed_ is not used here
    // after that.
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

using HoldingFilter = Holding<OneFrameFilter>;
using HoldingMixFilter = Holding<AudioMixFilter>;

// A source that, like the callback table of the SDK's sources, may still
// call a callback after its removal was asked for.
class DeferringAudioSource : public testing::InertAudioSource {
 public:
  void SetPushMediaDataCb(AudioFrameCallback callback, const std::string& id) override { callbacks_[id] = callback; }
  // Only notes the id and leaves the callback in the table, so Deliver() still calls it
  // afterwards.
  void RemovePushMediaDataCb(const std::string& id) override { removed.push_back(id); }
  void Deliver(const AudioFrame& frame) {
    for (auto& entry : callbacks_) entry.second(&frame);
  }
  std::vector<std::string> removed;

 private:
  std::map<std::string, AudioFrameCallback> callbacks_;
};

// Chunk k of source s: a recognisable ramp, different per source and chunk.
std::vector<int16_t> Chunk(int s, int k, int32_t samples = kSamples) {
  std::vector<int16_t> out(static_cast<size_t>(samples));
  for (int32_t i = 0; i < samples; ++i) {
    // Chunk 2 of source 0 has 1000 + 202 + 3 = 1205 at index 1, and the same place in source 1 has
    // -3001 + 202 - 7 = -2806. Values stay between -3113 and 5997, so sums and averages fit 16
    // bits. Chunk numbers repeat after 50: chunk 50 equals chunk 0, so a test that tells chunks
    // apart must stay below that.
    out[i] = static_cast<int16_t>((s == 0 ? 1000 : -3001) + (k % 50) * 101 + (i % 17) * (s == 0 ? 3 : -7));
  }
  return out;
}

void Push(test::TestAudioSource& source, std::vector<int16_t>& samples, int32_t rate = kAudioUnitSampleRate,
          int32_t channels = kAudioUnitChannels) {
  AudioFrame frame;
  frame.format_ = kAudioFormatPcm16;
  // The frame only borrows the samples. Callers reuse or drop the vector after the push, so the
  // receiver has to copy what it wants to keep.
  frame.data_ = reinterpret_cast<uint8_t*>(samples.data());
  frame.length_ = static_cast<int32_t>(samples.size() * 2);
  frame.sample_rate_ = rate;
  frame.channels_ = channels;
  source.Deliver(frame);
}

struct Output {
  // The simulated time of the latest wake when the frame arrived, not real time.
  microseconds at;
  int32_t format, length, rate, channels;
  std::vector<int16_t> samples;
};

class MixMusicConsumerTest : public ::testing::Test {
 protected:
  void TearDown() override { Stop(); }

  // A consumer with this mixing chain, on the simulated clock.
  void Make(AudioFilterList chain) {
    // The worker starts with the consumer but is held in now() until a test opens the clock. The
    // callback and the sources are therefore in place before the first cycle. The clock has to
    // outlive the consumer, which is working with it.
    consumer_ = std::make_unique<MixMusicConsumer>(std::move(chain), *clock_);
    consumer_->SetCallback([this](const AudioFrame* frame) { Collect(frame); });
  }

  // Adds a source and pushes two chunks, so one is ready for the first cycle
  // and one waits; the clock's hook then pushes one chunk per source per
  // sleep.
  void AddSource(AudioFilterList chain) {
    sources_.push_back(std::make_shared<test::TestAudioSource>());
    consumer_->AddSource(sources_.back(), std::move(chain));
    // The counter must exist before PushNext indexes it. The first push delivers nothing and the
    // second frees chunk 0; the push at 9.5 ms then frees chunk 1, so output k carries chunk k.
    pushed_.push_back(0);
    PushNext(sources_.size() - 1);
    PushNext(sources_.size() - 1);
  }
  void FeedEverySleep() {
    clock_->setHook([this] {
      // Once the clock runs freely during Stop(), this keeps the worker from pushing without end.
      if (!feeding_.load()) return;
      for (size_t s = 0; s < sources_.size(); ++s) PushNext(s);
    });
  }
  void PushNext(size_t s) {
    std::vector<int16_t> samples = Chunk(static_cast<int>(s), pushed_[s]++);
    Push(*sources_[s], samples);
  }

  void Collect(const AudioFrame* frame) {
    // Called on the worker. The clock's mutex is taken inside this one by lastWake(); the reverse
    // order does not occur, because the clock calls its hook without holding its lock.
    std::lock_guard<std::mutex> lock(mutex_);
    ++output_count_;
    // The count goes on without the samples. Keeping them for 100,000 frames of 1920 bytes would
    // take 192 MB.
    if (!keep_samples_) return;
    outputs_.push_back(
        Output{clock_->lastWake(), frame->format_, frame->length_, frame->sample_rate_, frame->channels_, SamplesOf(frame)});
  }
  std::vector<Output> Outputs() {
    std::lock_guard<std::mutex> lock(mutex_);
    return outputs_;
  }
  int64_t OutputCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return output_count_;
  }

  void Stop() {
    // The order matters. Feeding ends first, so the hook does nothing more; then the clock opens,
    // because a worker held in now() or sleepFor cannot go on by itself; only then is the consumer
    // destroyed.
    feeding_.store(false);
    clock_->release();
    consumer_.reset();
  }
  // A fresh consumer, clock and sources for the next row.
  void Reset() {
    // Has to come first: the hook reads sources_ and pushed_ on the worker without a lock, and the
    // consumer still uses the clock that is replaced at the end. keep_samples_ is not reset, so a
    // test sets it once for its whole table.
    Stop();
    sources_.clear();
    pushed_.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outputs_.clear();
      output_count_ = 0;
    }
    // Stop() switched it off, and without this the next row's hook would push nothing.
    feeding_.store(true);
    log_.Clear();
    clock_ = std::make_unique<SimulatedMixClock>();
  }

  test::LogCapture log_;
  std::unique_ptr<SimulatedMixClock> clock_ = std::make_unique<SimulatedMixClock>();
  std::vector<std::shared_ptr<test::TestAudioSource>> sources_;
  std::vector<int> pushed_;
  std::atomic<bool> feeding_{true};
  std::mutex mutex_;
  bool keep_samples_ = true;
  int64_t output_count_ = 0;
  std::vector<Output> outputs_;
  // Declared last and so destroyed first, while the clock, the sources and the mutex its callback
  // uses still exist.
  std::unique_ptr<MixMusicConsumer> consumer_;
};

// Output k of a steady run is delivered on the cycle woken at k x 10 ms
// minus the 500 us early wake (the first cycle runs at once).
microseconds CycleTime(int k) { return k == 0 ? microseconds(0) : k * MixMusicConsumer::kCycle - microseconds(500); }

std::vector<int16_t> Average(const std::vector<int16_t>& a, const std::vector<int16_t>& b, int divisor = 1) {
  std::vector<int16_t> out(a.size());
  // The sum is an int and cannot overflow. Each division rounds toward zero in turn, as in a mix
  // followed by a halving: 1000 and -3001 give -2001 / 2 = -1000, and with divisor 2 then -500.
  for (size_t i = 0; i < a.size(); ++i) out[i] = static_cast<int16_t>((a[i] + b[i]) / 2 / divisor);
  return out;
}

TEST_F(MixMusicConsumerTest, TwoSourcesGiveOneFramePerCycleThroughTheMixingChain) {
  enum class Expect { Average, HalfAverage, FirstSource };
  struct Row {
    const char* name;
    // A function rather than a ready list, so filters with their buffers and counters are created
    // afresh when the row runs.
    std::function<AudioFilterList()> chain;
    Expect expect;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"the mix filter: the average of the two", [] { return AudioFilterList{std::make_shared<AudioMixFilter>()}; },
       Expect::Average, nullptr},
      {"mix then halve: the second filter starts from the mix",
       [] { return AudioFilterList{std::make_shared<AudioMixFilter>(), std::make_shared<HalvingFilter>()}; },
       Expect::HalfAverage, nullptr},
      {"a failing first filter delivers the first frame in key order",
       [] { return AudioFilterList{std::make_shared<FailingFilter>(-7)}; }, Expect::FirstSource,
       "MixWorker the 1 filter run failed, error code: -7"},
      {"a failing second filter delivers the first one's mix",
       [] { return AudioFilterList{std::make_shared<AudioMixFilter>(), std::make_shared<FailingFilter>(-3)}; },
       Expect::Average, "MixWorker the 2 filter run failed, error code: -3"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();

    Make(row.chain());
    AddSource({std::make_shared<OneFrameFilter>()});
    AddSource({std::make_shared<OneFrameFilter>()});
    FeedEverySleep();
    // Cycles run at 0, 9.5, 19.5 and so on up to 89.5 ms, which makes ten; the next wake at 99.5
    // ms is past the limit and is held.
    clock_->runUntil(milliseconds(95));

    const std::vector<Output> outputs = Outputs();
    ASSERT_EQ(outputs.size(), 10u);
    // Which source comes first in key order is not known beforehand. Output 0 decides it, and the
    // other nine must then come from the same source, so a switch between sources during the run
    // fails the row.
    int first = -1;
    for (int k = 0; k < 10; ++k) {
      const Output& out = outputs[k];
      EXPECT_EQ(out.at, CycleTime(k)) << k;
      EXPECT_EQ(out.format, 1);
      EXPECT_EQ(out.length, 1920);
      EXPECT_EQ(out.rate, 48000);
      EXPECT_EQ(out.channels, 2);
      const std::vector<int16_t> a = Chunk(0, k);
      const std::vector<int16_t> b = Chunk(1, k);
      switch (row.expect) {
        case Expect::Average:
          EXPECT_EQ(out.samples, Average(a, b)) << k;
          break;
        case Expect::HalfAverage:
          EXPECT_EQ(out.samples, Average(a, b, 2)) << k;
          break;
        case Expect::FirstSource:
          if (first < 0) first = out.samples == a ? 0 : 1;
          EXPECT_EQ(out.samples, first == 0 ? a : b) << k;
          break;
      }
    }
    if (row.error != nullptr) {
      // The mixing chain runs once per cycle, so ten cycles log the failure ten times.
      EXPECT_EQ(log_.Count(row.error, kLogError), 10);
    } else {
      EXPECT_EQ(log_.Count("filter run failed"), 0);
    }
  }
}

TEST_F(MixMusicConsumerTest, OneSourcePassesUnmixed) {
  // A halving filter serves as the mixing chain here because a run of it would show twice, in
  // halved samples and in its call count.
  auto mixing = std::make_shared<HalvingFilter>();
  Make({mixing});
  AddSource({std::make_shared<OneFrameFilter>()});
  FeedEverySleep();
  clock_->runUntil(milliseconds(45));

  const std::vector<Output> outputs = Outputs();
  ASSERT_EQ(outputs.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(outputs[k].samples, Chunk(0, k)) << k;
    EXPECT_EQ(outputs[k].format, 1);
    EXPECT_EQ(outputs[k].length, 1920);
    EXPECT_EQ(outputs[k].rate, 48000);
    EXPECT_EQ(outputs[k].channels, 2);
  }
  EXPECT_EQ(mixing->calls.load(), 0);
}

TEST_F(MixMusicConsumerTest, EachSourceChainDecidesWhatReachesTheMixer) {
  struct Row {
    const char* name;
    std::function<AudioFilterList()> chain;
    size_t outputs;
    int divisor;
    const char* error;
  };
  const std::vector<Row> rows = {
      {"no filters: the source contributes nothing", [] { return AudioFilterList{}; }, 0, 1, nullptr},
      {"two filters run in order", [] {
         return AudioFilterList{std::make_shared<HalvingFilter>(), std::make_shared<HalvingFilter>()};
       }, 5, 4, nullptr},
      {"a failing filter lets the chunk through unfiltered",
       [] { return AudioFilterList{std::make_shared<FailingFilter>(-5)}; }, 5, 1,
       "sendToCallbackOrCircleBuffer the 1 filter run failed, error code: -5"},
      {"a failing second filter passes the first one's output",
       [] { return AudioFilterList{std::make_shared<HalvingFilter>(), std::make_shared<FailingFilter>(-9)}; }, 5, 2,
       "sendToCallbackOrCircleBuffer the 2 filter run failed, error code: -9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();

    Make({std::make_shared<AudioMixFilter>()});
    AddSource(row.chain());
    FeedEverySleep();
    clock_->runUntil(milliseconds(45));

    const std::vector<Output> outputs = Outputs();
    ASSERT_EQ(outputs.size(), row.outputs);
    for (size_t k = 0; k < outputs.size(); ++k) {
      std::vector<int16_t> expected = Chunk(0, static_cast<int>(k));
      // Halving twice and dividing once by 4 agree with rounding toward zero: 1003 gives 501 and
      // then 250, and 1003 / 4 is also 250.
      for (int16_t& sample : expected) sample = static_cast<int16_t>(sample / row.divisor);
      EXPECT_EQ(outputs[k].samples, expected) << k;
    }
    if (row.error != nullptr) {
      // Two pushes at the start and one at each of the four wakes up to 39.5 ms make six. The
      // first frees no chunk, so the source's chain has run, and failed, at least five times.
      EXPECT_GE(log_.Count(row.error, kLogError), 5);
    }
  }
}

TEST_F(MixMusicConsumerTest, MuteDropsTheOutputAndEverySourcesInput) {
  Make({std::make_shared<AudioMixFilter>()});
  AddSource({std::make_shared<OneFrameFilter>()});
  std::atomic<bool> muted{false};
  std::set<int> pushedWhileMuted;
  clock_->setHook([&] {
    // This test must come before the locals are touched. TearDown lets the worker run on after the
    // test body has returned, when muted and pushedWhileMuted no longer exist, but feeding_ is
    // false by then.
    if (!feeding_.load()) return;
    // pushed_[0] is still the number of the chunk about to be pushed, since PushNext raises it
    // afterwards.
    if (muted.load()) pushedWhileMuted.insert(pushed_[0]);
    PushNext(0);
  });
  clock_->runUntil(milliseconds(95));
  ASSERT_EQ(Outputs().size(), 10u);

  // The worker is held at 99.5 ms here, so the change falls between two cycles. Chunks 0 to 10
  // have been pushed, 0 to 9 have come out, and chunk 10 waits inside the source.
  consumer_->SetMute(true);
  muted.store(true);
  EXPECT_TRUE(consumer_->IsMute());
  clock_->runUntil(milliseconds(195));
  EXPECT_EQ(Outputs().size(), 10u) << "nothing while muted";

  consumer_->SetMute(false);
  muted.store(false);
  clock_->runUntil(milliseconds(295));
  const std::vector<Output> outputs = Outputs();
  ASSERT_EQ(outputs.size(), 20u);
  ASSERT_EQ(pushedWhileMuted.size(), 10u);
  // The chunk that waited for the next push before the mute comes first;
  // nothing pushed while muted ever arrives.
  EXPECT_EQ(outputs[10].samples, Chunk(0, 10));
  for (size_t k = 10; k < outputs.size(); ++k) {
    for (int muted_chunk : pushedWhileMuted) EXPECT_NE(outputs[k].samples, Chunk(0, muted_chunk)) << k;
  }
  // Chunks 11 to 20 were pushed while muted. The push of 21 at 199.5 ms frees the waiting chunk
  // 10, and the push of 22 at 209.5 ms frees 21, so the second output after the mute is 20 + 1.
  EXPECT_EQ(outputs[11].samples, Chunk(0, *pushedWhileMuted.rbegin() + 1));
}

TEST_F(MixMusicConsumerTest, WithoutFiltersThereIsNoWorkerAndSetCallbackIsIgnored) {
  ASSERT_EQ(testing::threadsNamed(MixMusicConsumer::kWorkerName), 0u);
  consumer_ = std::make_unique<MixMusicConsumer>(AudioFilterList{}, *clock_);
  EXPECT_FALSE(consumer_->started());
  int called = 0;
  consumer_->SetCallback([&](const AudioFrame*) { ++called; });
  auto source = std::make_shared<test::TestAudioSource>();
  consumer_->AddSource(source, {std::make_shared<OneFrameFilter>()});
  for (int k = 0; k < 5; ++k) {
    std::vector<int16_t> samples = Chunk(0, k);
    Push(*source, samples);
  }
  EXPECT_EQ(called, 0);
  EXPECT_EQ(clock_->nowCalls(), 0) << "no worker ever asked for the time";
  EXPECT_EQ(testing::threadsNamed(MixMusicConsumer::kWorkerName), 0u);

  // The destructor's line is logged at debug level, so that level is switched on before the
  // consumer goes.
  xlogSetLevel(kLogDebug);
  consumer_.reset();
  EXPECT_EQ(log_.Count("~MixMusicConsumer!", kLogDebug), 1);
  EXPECT_TRUE(source->Callbacks().empty());

  // With a chain the worker is there from construction.
  Make({std::make_shared<AudioMixFilter>()});
  EXPECT_TRUE(consumer_->started());
  // started() holds as soon as the constructor returns, but the thread may not have run yet. Once
  // it has asked for the time it is under way and held, so counting it by name does not race with
  // its start.
  clock_->waitForWorker();
  EXPECT_EQ(testing::threadsNamed(MixMusicConsumer::kWorkerName), 1u);
}

TEST_F(MixMusicConsumerTest, AHundredThousandCyclesGiveAsManyOutputsThenTheScheduleRestarts) {
  keep_samples_ = false;
  Make({std::make_shared<AudioMixFilter>()});
  AddSource({std::make_shared<OneFrameFilter>()});
  FeedEverySleep();

  // The cycle after the 100,000th would wake at 1,000,000 ms - 500 us.
  clock_->runUntil(microseconds(999999000));
  // One cycle at time 0 plus 99,999 wakes, the last at 999,989.5 ms, give 100,000 outputs. The
  // limit lies 0.5 ms short of the next wake, so the run stops right before the schedule restarts.
  EXPECT_EQ(OutputCount(), 100000);
  EXPECT_EQ(clock_->pending(), microseconds(999999500));
  const std::vector<microseconds> wakes = clock_->wakes();
  ASSERT_EQ(wakes.size(), 99999u);
  // No drift: every wake sits on the grid of the schedule start.
  for (size_t i = 0; i < wakes.size(); ++i) {
    ASSERT_EQ(wakes[i], CycleTime(static_cast<int>(i) + 1)) << i;
  }

  clock_->runUntil(milliseconds(1000015));
  // Two more cycles fit before 1,000,015 ms, at 999,999.5 and 1,000,009 ms. The early wake is
  // subtracted once more at the restart, so the gap between them is 9.5 ms instead of 10, and the
  // grid is then 10 ms again.
  EXPECT_EQ(OutputCount(), 100002);
  const std::vector<microseconds> later = clock_->wakes();
  ASSERT_EQ(later.size(), 100001u);
  EXPECT_EQ(later[99999], microseconds(999999500));
  // The schedule starts anew at that wake: 10 ms later, 500 us early again.
  EXPECT_EQ(later[100000], microseconds(1000009000));
  EXPECT_EQ(clock_->pending(), microseconds(1000019000));
}

TEST_F(MixMusicConsumerTest, ReportLinesKeepTheirIntervals) {
  struct Row {
    const char* name;
    bool feed;
    milliseconds until;
    int empty;
    std::vector<std::string> output;
  };
  // The figures follow from the cycle times, with 1 KB as 1024 bytes. The first wake at least 5 s
  // after the start is at 5009.5 ms, with 502 frames out: 502 x 1920 / 1024 / 5 = 188.25. The next
  // report falls at 10009.5 ms after 500 more frames: 187.5. Running until 10020 ms takes in both
  // and nothing later.
  const std::vector<Row> rows = {
      {"nothing ready: the empty line at most every 2 s", false, milliseconds(5000), 2, {}},
      {"frames flowing: kB per second every 5 s", true, milliseconds(10020), 0,
       {"music mix consumer output 188.250000 KB", "music mix consumer output 187.500000 KB"}},
  };
  keep_samples_ = false;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Reset();

    Make({std::make_shared<AudioMixFilter>()});
    if (row.feed) {
      AddSource({std::make_shared<OneFrameFilter>()});
      FeedEverySleep();
    } else {
      // Registered with a filter but never pushed to, so the consumer has a source and still finds
      // no frame in any cycle.
      auto silent = std::make_shared<test::TestAudioSource>();
      sources_.push_back(silent);
      consumer_->AddSource(silent, {std::make_shared<OneFrameFilter>()});
    }
    clock_->runUntil(row.until);
    EXPECT_EQ(log_.Count("get audio frames is empty", kLogWarn), row.empty);
    std::vector<std::string> lines;
    for (const test::LogCapture::Line& line : log_.Lines()) {
      const size_t at = line.text.find("music mix consumer output");
      if (at != std::string::npos) {
        EXPECT_EQ(line.level, kLogInfo);
        // Drops whatever the logger puts before the message; the loop after it strips the line
        // ending, so that whole strings can be compared.
        std::string text = line.text.substr(at);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        lines.push_back(text);
      }
    }
    EXPECT_EQ(lines, row.output);
  }
}

TEST_F(MixMusicConsumerTest, RemoveSourceTakesOnlyTheMatchingEntry) {
  Make({std::make_shared<AudioMixFilter>()});
  auto a = std::make_shared<test::TestAudioSource>();
  auto b = std::make_shared<test::TestAudioSource>();
  auto never = std::make_shared<test::TestAudioSource>();
  consumer_->AddSource(a, {});
  consumer_->AddSource(b, {});
  // A null source is an entry like the others: it counts, and RemoveSource(nullptr) below takes
  // out just this one. The clock stays shut, so no cycle runs during these checks.
  consumer_->AddSource(nullptr, {});
  EXPECT_EQ(a->Callbacks().size(), 1u);
  EXPECT_EQ(consumer_->sourceCount(), 3u);

  consumer_->RemoveSource(never);
  EXPECT_EQ(consumer_->sourceCount(), 3u);
  consumer_->RemoveSource(a);
  EXPECT_EQ(consumer_->sourceCount(), 2u);
  EXPECT_TRUE(a->Callbacks().empty());
  EXPECT_EQ(b->Callbacks().size(), 1u);
  consumer_->RemoveSource(nullptr);
  EXPECT_EQ(consumer_->sourceCount(), 1u);
  // A second removal of the same source finds nothing and leaves b's entry alone.
  consumer_->RemoveSource(a);
  EXPECT_EQ(consumer_->sourceCount(), 1u);
}

// Replacing the callback from inside itself must not destroy the running one.
std::atomic<bool> g_probe_destroyed{false};
// Stays -1 if the callback never ran; otherwise 0 means the probe was still alive after the
// replacement and 1 means it was gone.
std::atomic<int> g_probe_seen_destroyed{-1};
std::atomic<int> g_second_calls{0};
// Captured by the callback under test, so its destructor marks the moment the last copy of that
// closure is destroyed.
struct Probe {
  ~Probe() { g_probe_destroyed.store(true); }
};

TEST_F(MixMusicConsumerTest, ACallbackReplacedFromInsideItselfRunsToItsEnd) {
  g_probe_destroyed.store(false);
  g_probe_seen_destroyed.store(-1);
  g_second_calls.store(0);
  Make({std::make_shared<AudioMixFilter>()});
  AddSource({std::make_shared<OneFrameFilter>()});
  FeedEverySleep();
  auto probe = std::make_shared<Probe>();
  MixMusicConsumer* consumer = consumer_.get();
  consumer_->SetCallback([probe, consumer](const AudioFrame*) {
    // The pointer is read from the closure before the replacement; nothing captured is used after
    // it.
    MixMusicConsumer* self = consumer;
    self->SetCallback([](const AudioFrame*) { g_second_calls.fetch_add(1); });
    // From here on only globals: this closure is the replaced one.
    g_probe_seen_destroyed.store(g_probe_destroyed.load() ? 1 : 0);
  });
  // Leaves the closure as the probe's only owner. With this reference kept, the probe would
  // outlive the callback and the flag would not change.
  probe.reset();
  clock_->runUntil(milliseconds(25));
  EXPECT_EQ(g_probe_seen_destroyed.load(), 0);
  EXPECT_TRUE(g_probe_destroyed.load()) << "released once it returned";
  // Cycles run at 0, 9.5 and 19.5 ms. The first calls the old callback, which installs the new
  // one, and that one gets the other two.
  EXPECT_EQ(g_second_calls.load(), 2);
}

TEST(SourceWithMemoryTest, InputIsCutIntoTenMillisecondChunksOfItsOwnRate) {
  struct Row {
    const char* name;
    int32_t rate, channels, bytes;
    size_t chunks;
  };
  for (const Row& row : {
           // Ten milliseconds are rate / 100 samples per channel of 2 bytes each: 44100 Hz stereo
           // gives 441 x 2 x 2 = 1764 bytes. Three such pushes yield two chunks because the last
           // one waits for more input. With a rate or channel count of zero there is no chunk size
           // to cut by.
           Row{"48 kHz stereo: 1920-byte chunks", 48000, 2, 1920, 2},
           Row{"48 kHz mono: 960-byte chunks", 48000, 1, 960, 2},
           Row{"44.1 kHz stereo: 1764-byte chunks", 44100, 2, 1764, 2},
           Row{"96 kHz stereo: 3840-byte chunks, past 48 kHz stereo's 1920", 96000, 2, 3840, 2},
           Row{"192 kHz stereo: 7680-byte chunks", 192000, 2, 7680, 2},
           Row{"no channels: kept, never cut", 48000, 0, 1920, 0},
           Row{"no rate: kept, never cut", 0, 2, 1920, 0},
       }) {
    SCOPED_TRACE(row.name);
    auto source = std::make_shared<test::TestAudioSource>();
    auto recorder = std::make_shared<RecordingFilter>();
    std::shared_ptr<SourceWithMemory> memory = SourceWithMemory::Create(source, {recorder}, true);
    std::vector<uint8_t> all;
    for (int k = 0; k < 3; ++k) {
      // Gone at the end of each round, so bytes held back for a later chunk must have been copied.
      // The comparison with all, which keeps every pushed byte in order, would show it otherwise.
      std::vector<uint8_t> bytes(static_cast<size_t>(row.bytes));
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(k * 31 + i * 7);
      all.insert(all.end(), bytes.begin(), bytes.end());
      AudioFrame frame;
      frame.format_ = 1;
      frame.data_ = bytes.data();
      frame.length_ = row.bytes;
      frame.sample_rate_ = row.rate;
      frame.channels_ = row.channels;
      frame.timestamp_ = 99;
      frame.extra_ = 5;
      source->Deliver(frame);
    }
    ASSERT_EQ(recorder->chunks.size(), row.chunks);
    for (size_t c = 0; c < recorder->chunks.size(); ++c) {
      const RecordingFilter::Chunk& chunk = recorder->chunks[c];
      // Rate and channels carry over from the pushed frame, but format, timestamp and extra arrive
      // as 0 although 1, 99 and 5 were pushed: a chunk has a frame of its own.
      EXPECT_EQ(chunk.format, 0);
      EXPECT_EQ(chunk.length, row.bytes);
      EXPECT_EQ(chunk.rate, row.rate);
      EXPECT_EQ(chunk.channels, row.channels);
      EXPECT_EQ(chunk.timestamp, 0);
      EXPECT_EQ(chunk.extra, 0);
      EXPECT_TRUE(std::equal(chunk.bytes.begin(), chunk.bytes.end(), all.begin() + c * row.bytes)) << c;
    }
    // The chain's output (the chunk itself here) waits for the worker.
    EXPECT_EQ(memory->mixedBytes(), row.chunks * static_cast<uint32_t>(row.bytes));
  }
}

TEST(SourceWithMemoryTest, TenMillisecondPushesProduceFromTheSecondPushOn) {
  struct Row {
    const char* name;
    int32_t bytes;
    std::vector<int> outputsPerPush;
  };
  // A chunk is cut only while more than 1920 bytes are stored. With 960-byte pushes, two make
  // exactly 1920 and give nothing, the third makes 2880 and gives one, leaving 960. With 3840
  // bytes the first push gives one and leaves 1920; the second brings the store to 5760 and gives
  // two.
  for (const Row& row : {
           Row{"10 ms per push: from the second push on, one each", 1920, {0, 1, 1, 1}},
           Row{"5 ms per push: one per two pushes, from the third", 960, {0, 0, 1, 0, 1}},
           Row{"20 ms per push: one, then two each", 3840, {1, 2, 2}},
       }) {
    SCOPED_TRACE(row.name);
    auto source = std::make_shared<test::TestAudioSource>();
    std::shared_ptr<SourceWithMemory> memory =
        SourceWithMemory::Create(source, {std::make_shared<OneFrameFilter>()}, false);
    EXPECT_FALSE(memory->hasMixer());
    std::vector<std::vector<int16_t>> delivered;
    memory->SetCallback([&](const AudioFrame* frame) { delivered.push_back(SamplesOf(frame)); });
    std::vector<int16_t> all;
    for (size_t p = 0; p < row.outputsPerPush.size(); ++p) {
      std::vector<int16_t> samples = Chunk(0, static_cast<int>(p), row.bytes / 2);
      all.insert(all.end(), samples.begin(), samples.end());
      const size_t before = delivered.size();
      Push(*source, samples);
      EXPECT_EQ(static_cast<int>(delivered.size() - before), row.outputsPerPush[p]) << "push " << p;
    }
    // Each frame must be the next 960 samples of the joined input, so a lost, repeated or
    // reordered sample at a push boundary shows up here.
    for (size_t k = 0; k < delivered.size(); ++k) {
      ASSERT_EQ(delivered[k].size(), static_cast<size_t>(kSamples));
      EXPECT_TRUE(std::equal(delivered[k].begin(), delivered[k].end(), all.begin() + k * kSamples)) << k;
    }
    EXPECT_EQ(memory->mixedBytes(), 0u) << "without a mixer nothing is kept";
  }
}

TEST(SourceWithMemoryTest, ReadFrameHandsOutWhole48kHzStereoFrames) {
  std::shared_ptr<SourceWithMemory> memory = SourceWithMemory::Create(nullptr, {}, true);
  AudioFrame frame;
  // Even when nothing is available, the call fills in the format fields; only the return value
  // tells whether there is audio.
  EXPECT_FALSE(memory->ReadFrame(&frame));
  EXPECT_EQ(frame.format_, 1);
  EXPECT_EQ(frame.channels_, 2);
  EXPECT_EQ(frame.length_, 1920);
  EXPECT_EQ(frame.sample_rate_, 48000);

  std::vector<int16_t> first = Chunk(0, 1);
  std::vector<int16_t> half = Chunk(0, 2, kSamples / 2);
  AudioFrame in;
  in.data_ = reinterpret_cast<uint8_t*>(first.data());
  in.length_ = 1920;
  memory->WriteMixed(&in);
  in.data_ = reinterpret_cast<uint8_t*>(half.data());
  in.length_ = 960;
  // The store now holds 1920 + 960 bytes: one whole frame can be read, and the remaining 960 bytes
  // stay behind without being padded with silence.
  memory->WriteMixed(&in);
  ASSERT_TRUE(memory->ReadFrame(&frame));
  EXPECT_EQ(SamplesOf(&frame), first);
  EXPECT_FALSE(memory->ReadFrame(&frame)) << "half a frame waits";
}

TEST(SourceWithMemoryTest, ADeliveryLetThroughAfterTheRemovalDoesNothing) {
  auto source = std::make_shared<DeferringAudioSource>();
  auto recorder = std::make_shared<RecordingFilter>();
  std::weak_ptr<AudioFilter> chainAlive = recorder;
  std::weak_ptr<SourceWithMemory> alive;
  {
    std::shared_ptr<SourceWithMemory> memory = SourceWithMemory::Create(source, {recorder}, true);
    alive = memory;
    // Drops the test's own reference, so only the object's chain keeps the filter alive and
    // chainAlive shows when that chain goes.
    recorder.reset();
  }
  // The registration keeps no strong reference: the object is gone although
  // the source still holds the callback.
  EXPECT_TRUE(alive.expired());
  EXPECT_TRUE(chainAlive.expired());
  ASSERT_EQ(source->removed.size(), 1u);
  std::vector<int16_t> samples = Chunk(0, 0);
  AudioFrame frame;
  frame.data_ = reinterpret_cast<uint8_t*>(samples.data());
  frame.length_ = 1920;
  frame.sample_rate_ = 48000;
  frame.channels_ = 2;
  // No value is checked here: the test passes if the late calls return without touching the
  // destroyed object.
  for (int k = 0; k < 3; ++k) source->Deliver(frame);
}

TEST_F(MixMusicConsumerTest, ASourceRemovedDuringItsDeliveryLivesUntilTheDeliveryEnds) {
  Make({std::make_shared<AudioMixFilter>()});
  auto source = std::make_shared<test::TestAudioSource>();
  auto holding = std::make_shared<HoldingFilter>();
  std::weak_ptr<AudioFilter> chainAlive = holding;
  consumer_->AddSource(source, {holding});
  std::thread delivery([&] {
    std::vector<int16_t> samples = Chunk(0, 0);
    Push(*source, samples);
    // The first push only fills the store. The second frees a chunk and so enters the held filter,
    // which is why two are needed.
    Push(*source, samples);
  });
  holding->waitEntered();
  // A raw pointer, so that the test itself does not keep the filter alive. It stays valid because
  // the running delivery holds on to the source's chain until release() lets it finish.
  HoldingFilter* held = holding.get();
  holding.reset();
  // Returns although the delivery is still inside the filter, so removal does not wait for it. The
  // consumer's list is empty at once, but the object lives on through the reference held by the
  // delivery.
  consumer_->RemoveSource(source);
  EXPECT_EQ(consumer_->sourceCount(), 0u);
  EXPECT_FALSE(chainAlive.expired()) << "still running its chain";
  EXPECT_EQ(source->Callbacks().size(), 1u) << "unregistered by its destructor, not yet run";
  held->release();
  delivery.join();
  EXPECT_TRUE(chainAlive.expired()) << "gone once the delivery returned";
  EXPECT_TRUE(source->Callbacks().empty());
}

TEST_F(MixMusicConsumerTest, SourcesRemovedWhileTheWorkerMixesTheirFramesLiveUntilTheCycleEnds) {
  auto holding = std::make_shared<HoldingMixFilter>();
  Make({holding});
  AddSource({std::make_shared<OneFrameFilter>()});
  AddSource({std::make_shared<OneFrameFilter>()});
  // runUntil would never return here: it waits for the worker to be held in a sleep, but the
  // worker stops in the mixing filter during its first cycle, at time 0.
  clock_->openUntil(milliseconds(5));
  holding->waitEntered();
  consumer_->RemoveSource(sources_[0]);
  consumer_->RemoveSource(sources_[1]);
  EXPECT_EQ(consumer_->sourceCount(), 0u);
  EXPECT_EQ(sources_[0]->Callbacks().size(), 1u) << "the frame being mixed still points into it";
  holding->release();
  // The limit is unchanged; the call serves to wait until the worker sleeps toward 9.5 ms. The
  // cycle is over by then and its references to the two removed sources are dropped.
  clock_->runUntil(milliseconds(5));

  const std::vector<Output> outputs = Outputs();
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].samples, Average(Chunk(0, 0), Chunk(1, 0)));
  EXPECT_TRUE(sources_[0]->Callbacks().empty());
  EXPECT_TRUE(sources_[1]->Callbacks().empty());
}

TEST_F(MixMusicConsumerTest, SourcesAddedAndRemovedWhileTheWorkerMixes) {
  keep_samples_ = false;
  std::atomic<int> badFrames{0};
  Make({std::make_shared<AudioMixFilter>()});
  auto check = [&badFrames](const AudioFrame* frame) {
    if (frame->format_ != 1 || frame->length_ != 1920 || frame->sample_rate_ != 48000 || frame->channels_ != 2) {
      badFrames.fetch_add(1);
    }
  };
  consumer_->SetCallback(check);
  std::vector<std::shared_ptr<test::TestAudioSource>> sources;
  for (int i = 0; i < 4; ++i) sources.push_back(std::make_shared<test::TestAudioSource>());
  // The worker cycles without pause from here on, which gives the threads below many chances to
  // meet it in the middle of a mix.
  clock_->release();

  constexpr int kRounds = 300;
  std::thread adder([&] {
    for (int i = 0; i < kRounds; ++i) {
      consumer_->AddSource(sources[i % 4], {std::make_shared<OneFrameFilter>()});
      // Removes the source added two rounds before: round 2 adds source 2 and removes source 0.
      // From round 1 on, two sources stay registered after each round, while the pusher delivers
      // to all four.
      consumer_->RemoveSource(sources[(i + 2) % 4]);
    }
  });
  std::thread pusher([&] {
    for (int i = 0; i < kRounds; ++i) {
      for (int s = 0; s < 4; ++s) {
        std::vector<int16_t> samples = Chunk(s % 2, i);
        Push(*sources[s], samples);
      }
    }
  });
  std::thread switcher([&] {
    for (int i = 0; i < kRounds / 3; ++i) {
      consumer_->SetMute(i % 2 == 0);
      consumer_->SetCallback(check);
    }
    consumer_->SetMute(false);
  });
  adder.join();
  pusher.join();
  switcher.join();
  // Two sources are still registered after the last round; for the other two the removal changes
  // nothing.
  for (auto& source : sources) consumer_->RemoveSource(source);
  // The worker's callback refers to the local badFrames, so the consumer is destroyed while that
  // still exists, and the count read next is final.
  consumer_.reset();

  EXPECT_EQ(badFrames.load(), 0);
  for (auto& source : sources) EXPECT_TRUE(source->Callbacks().empty());
}

}  // namespace mix_music_consumer_test
}  // namespace mervo
