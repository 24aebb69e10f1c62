/*
 * Drives the audio consumer against a fake engine and a test source, and checks the frames it
 * emits, its log lines and the calls its resampler receives. The fixture's Fresh builds a
 * consumer, finds its fake resampler and installs a callback that copies output into outputs_.
 * Push hands a frame straight to OnAudioFrame on the calling thread, so results can be checked as
 * soon as it returns; the connection tests use the source instead. The log capture and the source
 * are shared by the consumers within one test, which is why tests that count messages from a known
 * point clear the log first.
 */
#include "mervo/modules/media_consumer/mervo_audio_consumer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mervo/modules/media_consumer/audio_consumer_test_support.h"
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

namespace mervo {
namespace {

using ::testing::ElementsAre;

// A recognisable signal: each channel a different slow ramp.
std::vector<int16_t> Signal(int32_t samplesPerChannel, int32_t channels, int32_t offset = 0) {
  // Clamped so that a negative channel count cannot turn into a huge size.
  std::vector<int16_t> samples(static_cast<size_t>(samplesPerChannel) * std::max(channels, 0));
  for (int32_t n = 0; n < samplesPerChannel; ++n) {
    for (int32_t c = 0; c < channels; ++c) {
      // Values stay within -8000 to 7999 for offsets of 0 and up. At n = 0 the left channel is
      // -8000 and the right -7000, so swapped or merged channels show up in a comparison. The
      // offset lets one frame carry on the ramp of the frame before.
      samples[n * channels + c] = static_cast<int16_t>(((n + offset) * 37 + c * 1000) % 16000 - 8000);
    }
  }
  return samples;
}

// The frame borrows the vector's storage: the vector must outlive it and must not be resized while
// the frame is in use.
AudioFrame FrameOf(std::vector<int16_t>& samples, int32_t rate, int32_t channels) {
  AudioFrame frame;
  frame.format_ = 1;
  frame.data_ = reinterpret_cast<uint8_t*>(samples.data());
  frame.length_ = static_cast<int32_t>(samples.size() * sizeof(int16_t));
  frame.sample_rate_ = rate;
  frame.channels_ = channels;
  return frame;
}

// A deep copy of one output frame, needed because the frame's data points into buffers the
// consumer reuses for the next chunk.
struct Output {
  int32_t format, length, rate, channels, extra;
  int64_t timestamp;
  std::vector<int16_t> samples;
  bool hasCallback;
};

class MERVOAudioConsumerTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // A new consumer on the same source, with its output collected anew.
  void Fresh() {
    // The old consumer goes first, so that it has left the source and given back its resampler
    // before the new one is built.
    consumer_.reset();
    outputs_.clear();
    consumer_ = std::make_shared<MERVOAudioConsumer>(source_);
    // The constructor has just created this resampler, so it is the last in the engine's list.
    // Taking it before the construction above would give another consumer's.
    resampler_ = ime::fake::Instance().Resamplers().back();
    consumer_->SetCallback([this](const AudioFrame* frame) {
      const int16_t* samples = reinterpret_cast<const int16_t*>(frame->data_);
      outputs_.push_back(Output{frame->format_, frame->length_, frame->sample_rate_, frame->channels_, frame->extra_,
                                frame->timestamp_,
                                std::vector<int16_t>(samples, samples + frame->length_ / 2),
                                static_cast<bool>(frame->callback_)});
      // Calls the feedback function if the input carried one; 77 is the value the feedback test
      // looks for.
      if (frame->callback_) frame->callback_(77);
    });
  }

  void Push(std::vector<int16_t>& samples, int32_t rate, int32_t channels) {
    const AudioFrame frame = FrameOf(samples, rate, channels);
    consumer_->OnAudioFrame(&frame);
  }

  // Declared before the consumer and so destroyed after it, which keeps the capture in place while
  // the consumer's destructor logs.
  test::LogCapture log_;
  std::shared_ptr<test::TestAudioSource> source_ = std::make_shared<test::TestAudioSource>();
  std::shared_ptr<MERVOAudioConsumer> consumer_;
  // Belongs to the engine and is valid only as long as consumer_ lives; Fresh replaces both
  // together.
  ime::fake::FakeAudioResampler* resampler_ = nullptr;
  std::vector<Output> outputs_;
};

// Checks chunk counts, output fields and resampler arguments per input shape. The arguments count
// samples over both channels: 44.1 kHz stereo gives 441 * 2 = 882 in and 480 * 2 = 960 out, mono
// half of each. Frame lengths other than 10 ms show that the chunks do not depend on how the
// source cuts its audio.
TEST_F(MERVOAudioConsumerTest, InputOfEveryShapeBecomesTenMillisecondsOf48kHzStereo) {
  struct Row {
    const char* name;
    int32_t rate, channels, samplesPerChannel, frames;
    size_t outputs;
    // The resampler's call per chunk; empty when the rate passes straight through.
    std::string resampleCall;
  };
  for (const Row& row : {
           Row{"48 kHz stereo, 1920 bytes: one frame", 48000, 2, 480, 1, 1, ""},
           Row{"48 kHz stereo in 5 ms frames: one frame per two", 48000, 2, 240, 4, 2, ""},
           Row{"48 kHz mono: upmixed", 48000, 1, 480, 1, 1, ""},
           Row{"16 kHz mono, 320 bytes: one frame", 16000, 1, 160, 1, 1, "Resample(ptr,160,ptr,480)"},
           Row{"44.1 kHz stereo in 441-sample chunks: 480 each", 44100, 2, 441, 5, 5, "Resample(ptr,882,ptr,960)"},
           Row{"44.1 kHz mono in 20 ms frames: two chunks each", 44100, 1, 882, 2, 4, "Resample(ptr,441,ptr,480)"},
           Row{"8 kHz stereo", 8000, 2, 80, 2, 2, "Resample(ptr,160,ptr,960)"},
           Row{"24 kHz mono", 24000, 1, 240, 2, 2, "Resample(ptr,240,ptr,480)"},
           Row{"32 kHz stereo", 32000, 2, 320, 2, 2, "Resample(ptr,640,ptr,960)"},
           Row{"96 kHz stereo", 96000, 2, 960, 2, 2, "Resample(ptr,1920,ptr,960)"},
           Row{"192 kHz mono", 192000, 1, 1920, 2, 2, "Resample(ptr,1920,ptr,480)"},
       }) {
    SCOPED_TRACE(row.name);
    // A new consumer per row brings a resampler with an empty call log and no bytes left from the
    // row before.
    Fresh();
    std::vector<int16_t> all;
    for (int32_t f = 0; f < row.frames; ++f) {
      // The offset makes the frames one continuous ramp, so a chunk joined from two frames can be
      // compared with the whole input.
      std::vector<int16_t> samples = Signal(row.samplesPerChannel, row.channels, f * row.samplesPerChannel);
      all.insert(all.end(), samples.begin(), samples.end());
      Push(samples, row.rate, row.channels);
    }
    ASSERT_EQ(outputs_.size(), row.outputs);
    for (size_t i = 0; i < outputs_.size(); ++i) {
      const Output& out = outputs_[i];
      EXPECT_EQ(out.format, 0);
      EXPECT_EQ(out.length, 1920);
      EXPECT_EQ(out.rate, 48000);
      EXPECT_EQ(out.channels, 2);
      EXPECT_EQ(out.timestamp, 0);
      if (row.rate == 48000 && row.channels == 2) {
        // An output holds 480 * 2 = 960 samples, so output 1 must equal input samples 960 to 1919.
        EXPECT_EQ(out.samples, std::vector<int16_t>(all.begin() + i * 960, all.begin() + (i + 1) * 960))
            << "48 kHz stereo passes unchanged";
      } else if (row.rate == 48000) {
        // For mono an output uses up 480 input samples; the left side is compared here and the
        // right side with the left below.
        for (size_t n = 0; n < 480; ++n) ASSERT_EQ(out.samples[2 * n], all[i * 480 + n]) << n;
      }
      if (row.channels == 1) {
        for (size_t n = 0; n < 480; ++n) ASSERT_EQ(out.samples[2 * n], out.samples[2 * n + 1]) << "sample " << n;
      }
    }
    // Resampled values are not compared one by one; a sum of magnitudes above zero is enough to
    // rule out silence. It also runs for the rates that pass straight through.
    int64_t energy = 0;
    for (const Output& out : outputs_) {
      for (int16_t s : out.samples) energy += std::abs(s);
    }
    EXPECT_GT(energy, 0) << "the signal came through";
    if (!row.resampleCall.empty()) {
      // One identical call per output: the resampler is given a single chunk at a time, even when
      // a frame holds two.
      EXPECT_EQ(resampler_->Log().CallsOf("Resample"), std::vector<std::string>(row.outputs, row.resampleCall));
    } else {
      EXPECT_TRUE(resampler_->Log().CallsOf("Resample").empty());
    }
    EXPECT_EQ(log_.Count("resample error!"), 0);
  }
}

// Separates the places where input ends. Bad channel counts return before the resampler is
// touched, hence no set-up call. Unlisted rates are set up once and then warn on each of the three
// frames. At rate 0 the first frame ends at the refused set-up; the other two find the format
// already recorded, skip the set-up and end at the warning.
TEST_F(MERVOAudioConsumerTest, InputThatCannotBeCutYieldsNothing) {
  struct Row {
    const char* name;
    int32_t rate, channels, samplesPerChannel;
    int warnings;        // "this sample rate is not supported"
    int initFailures;    // "resample InitializeIfNeeded failed"
    size_t initCalls;
  };
  for (const Row& row : {
           Row{"22050 Hz: the warning for every frame", 22050, 2, 220, 3, 0, 1},
           Row{"11025 Hz mono: the warning for every frame", 11025, 1, 110, 3, 0, 1},
           // 6 x 480 samples = 5760 bytes, three times the output buffer.
           Row{"six channels at 48 kHz: dropped on arrival", 48000, 6, 480, 0, 0, 0},
           Row{"three channels at 16 kHz: dropped on arrival", 16000, 3, 160, 0, 0, 0},
           Row{"no channel: dropped on arrival", 48000, 0, 480, 0, 0, 0},
           Row{"a rate of 0: the resampler refuses it", 0, 2, 480, 2, 1, 1},
       }) {
    SCOPED_TRACE(row.name);
    Fresh();
    log_.Clear();
    for (int f = 0; f < 3; ++f) {
      // At least one channel of real samples, so the row with no channel is dropped for its
      // channel count and not for missing data.
      std::vector<int16_t> samples = Signal(row.samplesPerChannel, std::max(row.channels, 1));
      Push(samples, row.rate, row.channels);
    }
    EXPECT_TRUE(outputs_.empty());
    EXPECT_EQ(log_.Count("this sample rate is not supported"), row.warnings);
    EXPECT_EQ(log_.Count("resample InitializeIfNeeded failed"), row.initFailures);
    EXPECT_EQ(resampler_->Log().CallsOf("InitializeIfNeeded").size(), row.initCalls);
    EXPECT_TRUE(resampler_->Log().CallsOf("Resample").empty());
  }
}

// Triggers one fault per row with a single 10 ms stereo frame and checks both the text and the
// level of the message.
TEST_F(MERVOAudioConsumerTest, EachFaultIsLoggedAtItsLevel) {
  struct Row {
    const char* name;
    std::function<void(ime::fake::FakeAudioResampler*)> script;
    int32_t rate;
    const char* text;
    int level;
  };
  for (const Row& row : {
           Row{"an unsupported rate is a warning", nullptr, 22050, "this sample rate is not supported", kLogWarn},
           Row{"a refused set-up is an error",
               [](ime::fake::FakeAudioResampler* r) { r->Log().SetResult("InitializeIfNeeded", -1); }, 16000,
               "resample InitializeIfNeeded failed", kLogError},
           Row{"a short conversion is an error",
               [](ime::fake::FakeAudioResampler* r) { r->Log().SetResult("Resample", 100); }, 16000,
               "resample error!", kLogError},
           Row{"a new buffer size is information", nullptr, 16000,
               "buffer len is not enough, current len: 640, saved buffer len: 0", kLogInfo},
       }) {
    SCOPED_TRACE(row.name);
    Fresh();
    if (row.script) row.script(resampler_);
    // Drops the constructor's message, which is also at information level and would upset the
    // count for the last row.
    log_.Clear();
    std::vector<int16_t> samples = Signal(row.rate / 100, 2);
    Push(samples, row.rate, 2);
    EXPECT_EQ(log_.Count(row.text, row.level), 1);
    // The same count without a level proves that the text was not logged a second time at another
    // level.
    EXPECT_EQ(log_.Count(row.text), 1);
    EXPECT_EQ(log_.Count("mervo_audio_consumer.c", row.level), 1) << "the sender is the consumer's file";
    // The information row describes no fault: its frame is converted as usual and does produce
    // output.
    if (std::string(row.text) != "buffer len is not enough, current len: 640, saved buffer len: 0") {
      EXPECT_TRUE(outputs_.empty());
    }
  }
}

TEST_F(MERVOAudioConsumerTest, AShortConversionLosesItsChunkAndKeepsLaterBytes) {
  std::vector<int16_t> twoChunks = Signal(320, 1);  // 20 ms of 16 kHz mono
  // 320 samples are 640 bytes, and a 16 kHz mono chunk takes 320 bytes.
  resampler_->Log().SetResult("Resample", 0);
  Push(twoChunks, 16000, 1);
  EXPECT_TRUE(outputs_.empty());
  EXPECT_EQ(log_.Count("resample error!"), 1) << "the call ends at the first short result";
  resampler_->Log().ClearResult("Resample");
  std::vector<int16_t> none;
  // An empty frame of the same format writes nothing and does not reset the buffer, so an output
  // can come only from the chunk left behind.
  Push(none, 16000, 1);
  EXPECT_EQ(outputs_.size(), 1u) << "the second chunk stayed buffered";
}

TEST_F(MERVOAudioConsumerTest, ExtraAndVolumeFeedbackAreCarriedToTheOutput) {
  std::vector<uint32_t> feedback;
  std::vector<int16_t> samples = Signal(480, 2);
  AudioFrame frame = FrameOf(samples, 48000, 2);
  frame.extra_ = 42;
  // Any value but 0, so that a copied timestamp would be noticed.
  frame.timestamp_ = 123456;
  frame.callback_ = [&feedback](uint32_t level) { feedback.push_back(level); };
  consumer_->OnAudioFrame(&frame);
  ASSERT_EQ(outputs_.size(), 1u);
  EXPECT_EQ(outputs_[0].extra, 42);
  EXPECT_EQ(outputs_[0].timestamp, 0) << "the output is stamped 0";
  EXPECT_TRUE(outputs_[0].hasCallback);
  // The fixture's callback called the function on the output frame, and the value arrived in the
  // lambda set on the input frame.
  EXPECT_THAT(feedback, ElementsAre(77u)) << "the output's callback is the input's";
}

// Uses half frames so that kept bytes would show: had the two muted halves been buffered, the
// first half after unmuting would already complete a frame.
TEST_F(MERVOAudioConsumerTest, AMutedConsumerDropsAndBuffersNothing) {
  std::vector<int16_t> half = Signal(240, 2);
  consumer_->SetMute(true);
  EXPECT_TRUE(consumer_->IsMute());
  Push(half, 48000, 2);
  Push(half, 48000, 2);
  EXPECT_TRUE(outputs_.empty());
  consumer_->SetMute(false);
  EXPECT_FALSE(consumer_->IsMute());
  Push(half, 48000, 2);
  EXPECT_TRUE(outputs_.empty()) << "nothing of the muted frames was kept";
  Push(half, 48000, 2);
  EXPECT_EQ(outputs_.size(), 1u) << "unmuting resumes with the next frame";
}

// The chunk buffer is sized for stereo whatever the channel count, so 16 kHz mono logs 640
// although its 10 ms are 320 bytes. Three frames per format show that resizing and set-up follow
// the change of format, not the frame.
TEST_F(MERVOAudioConsumerTest, ARateChangeResizesAndReinitialisesOnce) {
  std::vector<int16_t> wide = Signal(160, 1);
  std::vector<int16_t> full = Signal(480, 2);
  for (int i = 0; i < 3; ++i) Push(wide, 16000, 1);
  for (int i = 0; i < 3; ++i) Push(full, 48000, 2);
  EXPECT_EQ(outputs_.size(), 6u);
  EXPECT_EQ(log_.Count("buffer len is not enough, current len: 640, saved buffer len: 0"), 1) << "the first frame";
  EXPECT_EQ(log_.Count("buffer len is not enough, current len: 1920, saved buffer len: 640"), 1);
  EXPECT_EQ(log_.Count("buffer len is not enough"), 2);
  // The resampler is set up for 48 kHz input too, though that audio never passes through it.
  EXPECT_THAT(resampler_->Log().CallsOf("InitializeIfNeeded"),
              ElementsAre("InitializeIfNeeded(16000,48000,1)", "InitializeIfNeeded(48000,48000,2)"));
}

// The half frame of stereo is 240 * 2 * 2 = 960 bytes, exactly one 48 kHz mono chunk. Left in the
// buffer, it would come out as a mono frame of interleaved stereo samples.
TEST_F(MERVOAudioConsumerTest, BytesOfTheOldFormatAreNotCutAsTheNewOne) {
  std::vector<int16_t> half = Signal(240, 2);
  std::vector<int16_t> mono = Signal(240, 1);
  Push(half, 48000, 2);
  Push(mono, 48000, 1);
  EXPECT_TRUE(outputs_.empty()) << "the stereo half frame is not joined to the mono one";
  Push(mono, 48000, 1);
  ASSERT_EQ(outputs_.size(), 1u);
  // The output starts with the first mono frame, so nothing older stood in front of it.
  for (size_t n = 0; n < 240; ++n) ASSERT_EQ(outputs_[0].samples[2 * n], mono[n]) << n;
}

TEST_F(MERVOAudioConsumerTest, WithoutAnOutputCallbackTheInputStillDrains) {
  consumer_->SetCallback(nullptr);
  std::vector<int16_t> full = Signal(480, 2);
  // Without draining, these 100 frames would stay buffered and come out as a backlog at the first
  // push with a callback attached.
  for (int i = 0; i < 100; ++i) Push(full, 48000, 2);
  std::vector<int16_t> half = Signal(240, 2);
  Push(half, 48000, 2);
  // Attach again: only the half frame is left, so one more half makes one
  // frame and no backlog follows.
  std::vector<int16_t> seen;
  consumer_->SetCallback([&seen](const AudioFrame* frame) {
    const int16_t* samples = reinterpret_cast<const int16_t*>(frame->data_);
    seen.insert(seen.end(), samples, samples + frame->length_ / 2);
  });
  Push(half, 48000, 2);
  // 960 samples are a single output frame, made of the two halves.
  ASSERT_EQ(seen.size(), 960u);
  EXPECT_EQ(std::vector<int16_t>(seen.begin(), seen.begin() + 480), half);
}

// Forces the overlap instead of hoping for it. The delivery thread enters the callback and waits
// there; only then does the clearer start, announce itself and call SetCallback(nullptr). The
// callback goes on running for a while, so a SetCallback that did not wait would return with
// callbackRunning still true.
TEST_F(MERVOAudioConsumerTest, ACallbackClearedFromAnotherThreadIsNotCalledAfterTheClearingReturned) {
  std::mutex mutex;
  std::condition_variable changed;
  bool inside = false;
  bool clearerStarted = false;
  std::atomic<bool> callbackRunning{false};
  std::atomic<int> callsAfterClearing{0};
  std::atomic<bool> cleared{false};
  consumer_->SetCallback([&](const AudioFrame*) {
    // Counts calls that begin after the clearing returned; the last push in this test would raise
    // it if the old callback were still installed.
    if (cleared.load()) callsAfterClearing.fetch_add(1);
    callbackRunning.store(true);
    std::unique_lock<std::mutex> lock(mutex);
    inside = true;
    changed.notify_all();
    // Holds the callback open until the clearer is about to call SetCallback. The flag stays set,
    // so a later stray call would be counted and not hang here.
    changed.wait(lock, [&] { return clearerStarted; });
    lock.unlock();
    // Give the clearer every chance to overtake a callback that is not
    // guarded; a guarded one keeps it waiting however long this takes.
    for (int i = 0; i < 2000; ++i) std::this_thread::yield();
    callbackRunning.store(false);
  });
  std::vector<int16_t> full = Signal(480, 2);
  std::thread delivery([&] { Push(full, 48000, 2); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The clearer must not start before the callback is inside, or there would be no running call
    // to wait for.
    changed.wait(lock, [&] { return inside; });
  }
  // Starts as true so that the check fails unless the clearer really stored a result. It is a
  // plain bool because it is read only after the join.
  bool runningWhenClearingReturned = true;
  std::thread clearer([&] {
    {
      std::lock_guard<std::mutex> lock(mutex);
      clearerStarted = true;
      changed.notify_all();
    }
    consumer_->SetCallback(nullptr);
    // Read straight after the return and before any other step, since the callback would soon
    // finish by itself and hide a missing wait.
    runningWhenClearingReturned = callbackRunning.load();
    cleared.store(true);
  });
  clearer.join();
  delivery.join();
  EXPECT_FALSE(runningWhenClearingReturned) << "SetCallback returned while the old callback still ran";
  Push(full, 48000, 2);
  EXPECT_EQ(callsAfterClearing.load(), 0);
}

// Follows one connection from installation to the consumer's end. Neither side owns the other: the
// source holds a weak callable, the consumer a weak pointer to the source.
TEST_F(MERVOAudioConsumerTest, ConnectingInstallsAWeakCallableUnderA32CharacterId) {
  consumer_->ConnectSource();
  // A copy of the map, so it keeps its entry after the consumer has removed its own from the
  // source.
  const std::map<std::string, AudioFrameCallback> installed = source_->Callbacks();
  ASSERT_EQ(installed.size(), 1u);
  const std::string id = installed.begin()->first;
  EXPECT_EQ(id, consumer_->id());
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;

  std::vector<int16_t> full = Signal(480, 2);
  source_->Deliver(FrameOf(full, 48000, 2));
  EXPECT_EQ(outputs_.size(), 1u) << "the source's frames reach the output";

  // The fixture's pointer is the only owner left, although a consumer is connected.
  EXPECT_EQ(source_.use_count(), 1) << "the consumer does not keep its source alive";
  std::weak_ptr<MERVOAudioConsumer> weak = consumer_;
  // Stands for a callable that a source still holds or is about to call when the consumer goes
  // away.
  AudioFrameCallback kept = installed.begin()->second;
  consumer_.reset();
  EXPECT_TRUE(weak.expired()) << "the installed callable does not keep the consumer alive";
  EXPECT_TRUE(source_->Callbacks().empty()) << "a consumer leaving removes its callback";
  const AudioFrame frame = FrameOf(full, 48000, 2);
  kept(&frame);  // reaches nothing once the consumer is gone
  EXPECT_EQ(outputs_.size(), 1u);
}

// The two preconditions fail differently: a missing source makes the call do nothing, a missing
// shared owner makes it throw.
TEST_F(MERVOAudioConsumerTest, ConnectingNeedsALiveSourceAndASharedOwner) {
  std::weak_ptr<test::TestAudioSource> gone;
  std::shared_ptr<MERVOAudioConsumer> orphan;
  {
    auto source = std::make_shared<test::TestAudioSource>();
    gone = source;
    orphan = std::make_shared<MERVOAudioConsumer>(source);
  }
  // The source is tested first, so this returns before anything is registered.
  orphan->ConnectSource();  // nothing happens, nothing to remove later
  orphan.reset();

  // Lives on the stack with a live source, so the call gets as far as shared_from_this() and
  // throws there, before the source is given a callback.
  MERVOAudioConsumer unowned(source_);
  EXPECT_THROW(unowned.ConnectSource(), std::bad_weak_ptr);
  EXPECT_TRUE(source_->Callbacks().empty());
}

TEST_F(MERVOAudioConsumerTest, TheResamplerComesFromTheEngineAndGoesBackToIt) {
  ime::fake::FakeMediaEngine& engine = ime::fake::Instance();
  // The fixture's own consumer already holds a resampler, so the counts are compared with this
  // value and not with zero.
  const size_t before = engine.Resamplers().size();
  log_.Clear();
  auto consumer = std::make_shared<MERVOAudioConsumer>(source_);
  EXPECT_EQ(engine.Resamplers().size(), before + 1);
  char address[32];
  // Formatted while the object exists and with the same conversion the log uses, so the text can
  // still be matched after the reset.
  std::snprintf(address, sizeof(address), "%p", static_cast<void*>(consumer.get()));
  EXPECT_EQ(log_.Count(std::string("MERVOAudioConsumer ctor: ") + address, kLogInfo), 1);
  consumer.reset();
  EXPECT_EQ(engine.Resamplers().size(), before);
  EXPECT_EQ(log_.Count(std::string("MERVOAudioConsumer dtor: ") + address, kLogInfo), 1);
}

}  // namespace
}  // namespace mervo
