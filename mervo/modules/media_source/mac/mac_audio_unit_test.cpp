/*
 * Checks MacAudioUnit against a virtual audio backend, so no real device is needed and failures
 * can be injected call by call. The fixture installs a fresh backend with a default microphone and
 * a default speaker before a test body runs. Capture tests start a unit, advance the backend with
 * stepIo and look at the blocks its data callback copied out. Playout tests either do the same
 * with a producer callback and read what the device played, or call renderCallback directly on the
 * test thread to control the frame count and see the returned flags. Parameterized tables cover
 * result codes, channel counts and sample conversion.
 */
#include "mervo/modules/media_source/mac/mac_audio_unit.h"

#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/audio/audio_hardware.h"
#include "platform/audio/virtual_backend.h"
#include "vesmo/testing/counting_new.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
using testing::MediaLogCapture;

// Plain int aliases, so the tables below can hold a mode in an int field next to the expected
// result code.
constexpr int kCapture = kMacAudioUnitCaptureMode;
constexpr int kPlayout = kMacAudioUnitPlayoutMode;

// One delivered capture block, copied out of the callback.
struct Block {
  // An own copy of the payload, so a test can read it after the callback has returned.
  std::vector<uint8_t> bytes;
  uint32_t size = 0;
  uint32_t frames = 0;
  void* reserved = nullptr;
  int32_t channels = 0;
  int32_t sampleRate = 0;
  // Starts at -1, a value neither of the tested formats (0 and 1) uses, so a block that was never
  // filled in stands out.
  int32_t floatFlag = -1;
};

// The fixture owns the backend and the two default devices. Units are locals of the test bodies,
// so they are destroyed before TearDown takes the backend away again.
class MacAudioUnitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = pa::VirtualBackend::create();
    // With this pacing the tests advance cycles themselves through stepIo, which is what lets them
    // expect exact block and frame counts.
    backend_->setPacing(pa::VirtualBackend::Pacing::Test);
    scoped_ = std::make_unique<pa::ScopedBackend>(backend_);
    mic_ = backend_->addDevice(pa::VirtualDeviceSpec::microphone("mic-uid", "Mic", 1));
    speaker_ = backend_->addDevice(pa::VirtualDeviceSpec::speaker("speaker-uid", "Speaker", 2));
    // The first argument picks the direction: true sets the default input, false the default
    // output.
    backend_->setDefaultDevice(true, mic_);
    backend_->setDefaultDevice(false, speaker_);
  }
  void TearDown() override { scoped_.reset(); }

  // A unit whose captured blocks land in blocks_.
  std::unique_ptr<MacAudioUnit> captureUnit(int floatFlag = 0) {
    // The callback captures the fixture, so the returned unit must not outlive it. The format is
    // set before the callback and before any Start, so the first block already has the requested
    // sample type.
    auto unit = std::make_unique<MacAudioUnit>(kCapture, true);
    MacAudioFormat format;
    format.floatFlag = floatFlag;
    unit->SetAudioFormat(format);
    unit->SetAudioDataCallback([this](MacAudioData* data) {
      Block block;
      block.bytes.assign(data->data, data->data + data->size);
      block.size = data->size;
      block.frames = data->frames;
      block.reserved = data->reserved;
      block.channels = data->channels;
      block.sampleRate = data->sampleRate;
      block.floatFlag = data->floatFlag;
      // Taken only for the append; the bytes are copied before it, which keeps the time under the
      // lock short.
      std::lock_guard<std::mutex> lock(mutex_);
      blocks_.push_back(std::move(block));
    });
    return unit;
  }

  // Returns a copy made under the lock, so the caller can walk the blocks without holding it.
  std::vector<Block> blocks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return blocks_;
  }

  // Counts over everything the backend has recorded, setup included, so a test that wants the
  // effect of one step has to compare with an earlier count.
  size_t countCalls(pa::HalCallKind kind) const {
    size_t n = 0;
    for (const pa::HalCall& call : backend_->operations()) n += call.kind == kind ? 1 : 0;
    return n;
  }

  std::shared_ptr<pa::VirtualBackend> backend_;
  std::unique_ptr<pa::ScopedBackend> scoped_;
  pa::AudioObjectID mic_ = 0;
  pa::AudioObjectID speaker_ = 0;
  std::mutex mutex_;
  std::vector<Block> blocks_;
};

// One playout cycle driven by the test on its own thread.
struct PlayoutCycle {
  // The samples start at 7.0, a value no test producer writes, so output the unit left untouched
  // can be told from written silence. The buffer list points into the vector: do not resize it or
  // copy the struct. For 480 frames it holds 960 floats, or 3840 bytes.
  explicit PlayoutCycle(uint32_t frames) : samples(frames * 2, 7.0f) {
    list.mNumberBuffers = 1;
    list.mBuffers[0].mNumberChannels = 2;
    list.mBuffers[0].mDataByteSize = static_cast<uint32_t>(samples.size() * sizeof(float));
    list.mBuffers[0].mData = samples.data();
  }
  // Calls the render callback as the audio system would, with the unit as its context pointer. The
  // flags start at 0, so any bit in the result was set by the unit. The frame count is half the
  // sample count because the buffer is interleaved stereo.
  pa::AudioUnitRenderActionFlags run(MacAudioUnit* unit) {
    pa::AudioUnitRenderActionFlags flags = 0;
    MacAudioUnit::renderCallback(unit, &flags, nullptr, 0, static_cast<uint32_t>(samples.size() / 2), &list);
    return flags;
  }
  std::vector<float> samples;
  pa::AudioBufferList list;
};

// A producer answering every pull with a counting float ramp.
struct RampProducer {
  // The callback captures this, so the producer must stay alive as long as the unit can pull. It
  // leaves data->size as requested, which means each pull is answered in full.
  MacAudioUnit::DataCallback callback() {
    return [this](MacAudioData* data) {
      // Keeps the request's fields for later checks. The data pointer copied along belongs to the
      // unit and is not followed afterwards.
      last = *data;
      ++pulls;
      float* out = reinterpret_cast<float*>(data->data);
      for (uint32_t i = 0; i < data->size / sizeof(float); ++i) out[i] = static_cast<float>(next++) / 100000.0f;
    };
  }
  MacAudioData last;
  int pulls = 0;
  // Runs on across pulls, so a lost, repeated or reordered sample breaks the ramp even at a cycle
  // boundary.
  uint32_t next = 0;
};

TEST_F(MacAudioUnitTest, LogTagNamesModeAndLoopbackFlag) {
  EXPECT_EQ(MacAudioUnit(kCapture, true).logTag(), "[MAC] [AU] capture bLoopBack:1");
  EXPECT_EQ(MacAudioUnit(kPlayout, false).logTag(), "[MAC] [AU] speaker bLoopBack:0");
  // A raw mode of 7 also takes the speaker tag; the tag is not limited to the named playout
  // constant.
  EXPECT_EQ(MacAudioUnit(7, true).logTag(), "[MAC] [AU] speaker bLoopBack:1");
}

// ---------------------------------------------------------------------------
// Result codes of start, stop and configuration.

enum class Situation { StartRunning, CreateFails, OutputStartFails, StopNeverStarted, StopFails, FormatReadFails };

// One situation run in one mode, with the code the decisive call has to return.
struct CodeRow {
  const char* name;
  Situation situation;
  int mode;
  int expected;
};

// Joins the fixture with the row parameter, so each row gets a fresh backend and no injected
// failure reaches the next one.
class MacAudioUnitCodeTest : public MacAudioUnitTest, public ::testing::WithParamInterface<CodeRow> {};

// Each case first brings the unit into its situation, then checks the code along with the state
// left behind, since callers depend on both.
TEST_P(MacAudioUnitCodeTest, ReturnsTheCodeOfTheMode) {
  const CodeRow& row = GetParam();
  MacAudioUnit unit(row.mode, true);
  pa::VirtualFailure failure;
  switch (row.situation) {
    case Situation::StartRunning:
      ASSERT_EQ(unit.Start(), 0);
      EXPECT_EQ(unit.Start(), row.expected);
      EXPECT_TRUE(unit.running());
      // One recorded start for two Start calls: the second is turned down before it reaches the
      // audio unit.
      EXPECT_EQ(countCalls(pa::HalCallKind::AudioOutputUnitStart), 1u);
      break;
    case Situation::CreateFails:
      failure.kind = pa::HalCallKind::AudioComponentInstanceNew;
      backend_->injectFailure(failure);
      EXPECT_EQ(unit.Start(), row.expected);
      // Nothing is half built after a failed creation: there is neither a unit nor a running flag.
      EXPECT_FALSE(unit.hasAudioUnit());
      EXPECT_FALSE(unit.running());
      break;
    case Situation::OutputStartFails:
      failure.kind = pa::HalCallKind::AudioOutputUnitStart;
      backend_->injectFailure(failure);
      EXPECT_EQ(unit.Start(), row.expected);
      EXPECT_TRUE(unit.hasAudioUnit());
      // The flag stays set; Stop clears it.
      EXPECT_TRUE(unit.running());
      break;
    case Situation::StopNeverStarted:
      EXPECT_EQ(unit.Stop(), row.expected);
      // A unit that never ran is refused without any stop call to the backend.
      EXPECT_EQ(countCalls(pa::HalCallKind::AudioOutputUnitStop), 0u);
      break;
    case Situation::StopFails:
      ASSERT_EQ(unit.Start(), 0);
      failure.kind = pa::HalCallKind::AudioOutputUnitStop;
      backend_->injectFailure(failure);
      EXPECT_EQ(unit.Stop(), row.expected);
      // The running flag is cleared even though the stop call failed, so the error code does not
      // mean that the unit still counts as running.
      EXPECT_FALSE(unit.running());
      break;
    case Situation::FormatReadFails:
      // The unit has to exist before the failure is injected; otherwise creation itself would fail
      // and ConfigAudioUnitProperty would not be what is tested.
      ASSERT_TRUE(unit.CreateAudioUnit());
      failure.kind = pa::HalCallKind::AudioObjectGetPropertyData;
      // Narrows the failure to reads of the stream format, so other property reads during
      // configuration still succeed.
      failure.selector = pa::kAudioDevicePropertyStreamFormat;
      backend_->injectFailure(failure);
      EXPECT_EQ(unit.ConfigAudioUnitProperty(), row.expected);
      // Clearing and injecting again makes the second half independent of how much of the failure
      // the first read used up.
      backend_->clearFailures();
      // Creation gives up on it and leaves no unit behind.
      backend_->injectFailure(failure);
      MacAudioUnit fresh(row.mode, true);
      EXPECT_FALSE(fresh.CreateAudioUnit());
      EXPECT_FALSE(fresh.hasAudioUnit());
      break;
  }
}

// Capture tells a failed output unit start (-1302) from the other start errors (-1319), while
// playout answers -1321 to all three. Stop has one code for each mode, -1320 or -1323, whether the
// unit never ran or the stop call failed. Row names become test names, so they must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, MacAudioUnitCodeTest,
    ::testing::Values(CodeRow{"CaptureStartOnRunning", Situation::StartRunning, kCapture, -1319},
                      CodeRow{"PlayoutStartOnRunning", Situation::StartRunning, kPlayout, -1321},
                      CodeRow{"CaptureCreationFails", Situation::CreateFails, kCapture, -1319},
                      CodeRow{"PlayoutCreationFails", Situation::CreateFails, kPlayout, -1321},
                      CodeRow{"CaptureOutputUnitStartFails", Situation::OutputStartFails, kCapture, -1302},
                      CodeRow{"PlayoutOutputUnitStartFails", Situation::OutputStartFails, kPlayout, -1321},
                      CodeRow{"CaptureStopNeverStarted", Situation::StopNeverStarted, kCapture, -1320},
                      CodeRow{"PlayoutStopNeverStarted", Situation::StopNeverStarted, kPlayout, -1323},
                      CodeRow{"CaptureOutputUnitStopFails", Situation::StopFails, kCapture, -1320},
                      CodeRow{"PlayoutOutputUnitStopFails", Situation::StopFails, kPlayout, -1323},
                      CodeRow{"CaptureFormatReadFails", Situation::FormatReadFails, kCapture, -1318},
                      CodeRow{"PlayoutFormatReadFails", Situation::FormatReadFails, kPlayout, -1322}),
    [](const ::testing::TestParamInfo<CodeRow>& info) { return std::string(info.param.name); });

TEST_F(MacAudioUnitTest, StopAfterStartSucceedsAndKeepsTheUnit) {
  MacAudioUnit unit(kPlayout, true);
  ASSERT_EQ(unit.Start(), 0);
  EXPECT_EQ(unit.Stop(), 0);
  EXPECT_FALSE(unit.running());
  EXPECT_TRUE(unit.hasAudioUnit());
  // A second Stop is treated like a stop without a start, yet the kept unit can be started again
  // afterwards.
  EXPECT_EQ(unit.Stop(), -1323);
  EXPECT_EQ(unit.Start(), 0);
}

TEST_F(MacAudioUnitTest, StatusWithPrintableBytesIsLoggedAsText) {
  MediaLogCapture log;
  MacAudioUnit unit(kCapture, false);
  // The return value is true for an error and false for status 0, so callers branch into their
  // failure path on true.
  EXPECT_FALSE(unit.checkStatusSuccess(0, "label"));
  EXPECT_TRUE(unit.checkStatusSuccess(static_cast<pa::OSStatus>(pa::fourCC("!dev")), "AudioOutputUnitStart"));
  // As bytes -10879 is FF FF D5 81, which is not printable text, so it is logged as a decimal
  // number, unlike the four characters of the status above.
  EXPECT_TRUE(unit.checkStatusSuccess(-10879, "AudioUnitRender"));
  EXPECT_EQ(MediaLogCapture::matching("checkStatusSuccess AudioOutputUnitStart: !dev").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("checkStatusSuccess AudioUnitRender: -10879").size(), 1u);
}

// ---------------------------------------------------------------------------
// Device selection.

TEST_F(MacAudioUnitTest, UnsetDeviceResolvesToTheDefaultOfTheMode) {
  MacAudioUnit capture(kCapture, true);
  MacAudioUnit playout(kPlayout, true);
  // No uid was chosen, so each unit reports the default device of its own direction, and asking
  // does not require a Start.
  EXPECT_EQ(capture.GetAudioDeviceUid(), "mic-uid");
  EXPECT_EQ(capture.deviceId(), mic_);
  EXPECT_EQ(playout.GetAudioDeviceUid(), "speaker-uid");
  EXPECT_EQ(playout.deviceId(), speaker_);
}

TEST_F(MacAudioUnitTest, SelectingAKnownDeviceRebuildsTheUnitThere) {
  const pa::AudioObjectID other = backend_->addDevice(pa::VirtualDeviceSpec::speaker("other-uid", "Other", 2));
  MacAudioUnit unit(kPlayout, true);
  unit.SetAudioDeviceUid("other-uid");
  EXPECT_EQ(unit.deviceId(), other);
  EXPECT_EQ(unit.GetAudioDeviceUid(), "other-uid");
  // Selecting a device already builds the unit, before any Start.
  EXPECT_TRUE(unit.hasAudioUnit());
  ASSERT_EQ(unit.Start(), 0);
  EXPECT_TRUE(unit.running());
}

TEST_F(MacAudioUnitTest, SelectingAnotherDeviceWhileRunningPlaysOnThere) {
  const pa::AudioObjectID other = backend_->addDevice(pa::VirtualDeviceSpec::speaker("other-uid", "Other", 2));
  MacAudioUnit unit(kPlayout, true);
  RampProducer producer;
  unit.SetAudioDataCallback(producer.callback());
  unit.SetAudioDeviceUid("speaker-uid");
  ASSERT_EQ(unit.Start(), 0);
  backend_->stepIo(1);
  // The switch happens between cycles on a running unit and needs no Stop or Start from the
  // caller.
  unit.SetAudioDeviceUid("other-uid");
  EXPECT_TRUE(unit.running());
  backend_->stepIo(2);
  EXPECT_EQ(unit.Stop(), 0);
  // One cycle of 480 frames went to the old device and two, 960 frames, to the new one, so the
  // switch neither loses a cycle nor plays one on both.
  EXPECT_EQ(backend_->played(speaker_).frames(), 480u);
  EXPECT_EQ(backend_->played(other).frames(), 960u);
}

TEST_F(MacAudioUnitTest, SelectingTheCurrentUidDoesNothing) {
  MacAudioUnit unit(kPlayout, true);
  unit.SetAudioDeviceUid("speaker-uid");
  // The first selection has built the unit, which gives the count of 1. Choosing the same uid
  // again must leave it there, as a rebuild would add a second instance.
  const size_t created = countCalls(pa::HalCallKind::AudioComponentInstanceNew);
  ASSERT_EQ(created, 1u);
  MediaLogCapture log;
  unit.SetAudioDeviceUid("speaker-uid");
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioComponentInstanceNew), created);
  EXPECT_EQ(MediaLogCapture::matching("SetAudioDeviceUid out, same Id").size(), 1u);
}

TEST_F(MacAudioUnitTest, UnknownUidKeepsThePreviousChoiceOrTheDefault) {
  const pa::AudioObjectID other = backend_->addDevice(pa::VirtualDeviceSpec::speaker("other-uid", "Other", 2));
  MacAudioUnit fresh(kPlayout, true);
  fresh.SetAudioDeviceUid("no-such-uid");
  // An unknown uid does not build a unit, and a unit without an earlier choice goes on reporting
  // the default.
  EXPECT_FALSE(fresh.hasAudioUnit());
  EXPECT_EQ(fresh.GetAudioDeviceUid(), "speaker-uid");

  MacAudioUnit chosen(kPlayout, true);
  chosen.SetAudioDeviceUid("other-uid");
  chosen.SetAudioDeviceUid("no-such-uid");
  // With an earlier choice in place the failed lookup changes nothing: the chosen device stays,
  // rather than falling back to the default.
  EXPECT_EQ(chosen.deviceId(), other);
  EXPECT_EQ(chosen.GetAudioDeviceUid(), "other-uid");
  // A capture unit looks among the inputs only.
  MacAudioUnit capture(kCapture, true);
  capture.SetAudioDeviceUid("other-uid");
  EXPECT_EQ(capture.GetAudioDeviceUid(), "mic-uid");
}

TEST_F(MacAudioUnitTest, NullUidIsRefused) {
  MediaLogCapture log;
  MacAudioUnit unit(kCapture, true);
  unit.SetAudioDeviceUid(static_cast<const char*>(nullptr));
  EXPECT_EQ(MediaLogCapture::matching("SetAudioDeviceUid: nil").size(), 1u);
  // A null uid ends the call early with one log line and does not fall through to the default
  // device.
  EXPECT_FALSE(unit.hasAudioUnit());
}

// ---------------------------------------------------------------------------
// Capture path.

struct ChannelRow {
  const char* name;
  pa::UInt32 deviceChannels;
  double rate;
  int32_t channels;
};

// Adds a device for each row beside the default microphone, so the unit must follow the selected
// device's channels and rate.
class MacAudioUnitChannelTest : public MacAudioUnitTest, public ::testing::WithParamInterface<ChannelRow> {};

TEST_P(MacAudioUnitChannelTest, DeliversAtMostTwoChannelsAtTheDeviceRate) {
  const ChannelRow& row = GetParam();
  backend_->addDevice(pa::VirtualDeviceSpec::microphone("dev", "Dev", row.deviceChannels, row.rate));
  auto unit = captureUnit();
  unit->SetAudioDeviceUid("dev");
  ASSERT_EQ(unit->Start(), 0);
  backend_->stepIo(2);
  const std::vector<Block> got = blocks();
  ASSERT_EQ(got.size(), 2u);
  // One cycle is 10 ms of audio: 480 frames at 48000 Hz, 441 at 44100 and 320 at 32000.
  const uint32_t frames = static_cast<uint32_t>(row.rate / 100);
  for (const Block& block : got) {
    EXPECT_EQ(block.channels, row.channels);
    EXPECT_EQ(block.sampleRate, static_cast<int32_t>(row.rate));
    EXPECT_EQ(block.frames, frames);
    // Two bytes for each 16-bit sample of the delivered channels. The six-channel row gives 320 *
    // 2 * 2 = 1280 bytes, because only two channels are handed on.
    EXPECT_EQ(block.size, frames * row.channels * 2);
    EXPECT_EQ(block.floatFlag, 0);
    EXPECT_EQ(block.reserved, nullptr);
  }
  EXPECT_EQ(unit->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Channels, MacAudioUnitChannelTest,
                         ::testing::Values(ChannelRow{"MonoStaysMono", 1, 48000, 1},
                                           ChannelRow{"StereoStaysStereo", 2, 44100, 2},
                                           ChannelRow{"ThreeBecomeTwo", 3, 48000, 2},
                                           ChannelRow{"SixBecomeTwo", 6, 32000, 2}),
                         [](const ::testing::TestParamInfo<ChannelRow>& info) { return std::string(info.param.name); });

// An input level and its 16-bit result. The float test uses the same rows but compares with the
// input itself, so 1.5 must pass through there unclipped.
struct SampleRow {
  const char* name;
  float input;
  int16_t expected;
};

class MacAudioUnitSampleTest : public MacAudioUnitTest, public ::testing::WithParamInterface<SampleRow> {};

TEST_P(MacAudioUnitSampleTest, SixteenBitAtHalfTheRenderedSize) {
  const SampleRow& row = GetParam();
  pa::VirtualRecording input;
  input.sampleRate = 48000;
  input.channels = 1;
  // 480 mono samples fill exactly one cycle at 48000 Hz.
  input.samples.assign(480, row.input);
  backend_->setInputSamples(mic_, input, true);
  auto unit = captureUnit(0);
  ASSERT_EQ(unit->Start(), 0);
  backend_->stepIo(1);
  const std::vector<Block> got = blocks();
  ASSERT_EQ(got.size(), 1u);
  // 960 bytes, half of the 1920 that the same samples take as rendered floats.
  ASSERT_EQ(got[0].size, 480u * 2);
  const int16_t* samples = reinterpret_cast<const int16_t*>(got[0].bytes.data());
  for (int i = 0; i < 480; ++i) ASSERT_EQ(samples[i], row.expected) << i;
}

TEST_P(MacAudioUnitSampleTest, FloatFlagDeliversTheRenderedFloats) {
  const SampleRow& row = GetParam();
  pa::VirtualRecording input;
  input.sampleRate = 48000;
  input.channels = 1;
  input.samples.assign(480, row.input);
  backend_->setInputSamples(mic_, input, true);
  auto unit = captureUnit(1);
  ASSERT_EQ(unit->Start(), 0);
  backend_->stepIo(1);
  const std::vector<Block> got = blocks();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].floatFlag, 1);
  ASSERT_EQ(got[0].size, 480u * 4);
  const float* samples = reinterpret_cast<const float*>(got[0].bytes.data());
  // Exact comparison is right here, since float delivery must not convert or scale the samples.
  for (int i = 0; i < 480; ++i) ASSERT_EQ(samples[i], row.input) << i;
}

INSTANTIATE_TEST_SUITE_P(Samples, MacAudioUnitSampleTest,
                         ::testing::Values(SampleRow{"AboveOneClipsHigh", 1.5f, 32767},
                                           SampleRow{"BelowMinusOneClipsLow", -1.5f, -32768},
                                           SampleRow{"HalfRoundsUp", 0.5f, 16384},
                                           SampleRow{"MinusHalfRoundsDown", -0.5f, -16384},
                                           SampleRow{"ZeroStaysZero", 0.0f, 0}),
                         [](const ::testing::TestParamInfo<SampleRow>& info) { return std::string(info.param.name); });

TEST_F(MacAudioUnitTest, FailedRenderDropsTheCycle) {
  auto unit = captureUnit();
  ASSERT_EQ(unit->Start(), 0);
  pa::VirtualFailure failure;
  failure.kind = pa::HalCallKind::AudioUnitRender;
  // Only the first render fails. Of three cycles two deliver a block, so a failed one yields
  // neither an empty block nor a stop of the unit.
  failure.count = 1;
  backend_->injectFailure(failure);
  backend_->stepIo(3);
  EXPECT_EQ(blocks().size(), 2u);
}

// ---------------------------------------------------------------------------
// Playout path.

TEST_F(MacAudioUnitTest, PlayoutPlaysWhatThePullsDeliver) {
  MacAudioUnit unit(kPlayout, true);
  RampProducer producer;
  unit.SetAudioDataCallback(producer.callback());
  unit.SetAudioDeviceUid("speaker-uid");
  ASSERT_EQ(unit.Start(), 0);
  backend_->stepIo(3);
  ASSERT_EQ(unit.Stop(), 0);

  EXPECT_EQ(producer.pulls, 3);
  // 480 frames of two float channels are 3840 bytes, the need of one cycle. A full answer
  // therefore gives one pull for each cycle.
  EXPECT_EQ(producer.last.size, 2u * 1920);
  EXPECT_EQ(producer.last.frames, 480u);
  EXPECT_EQ(producer.last.channels, 2);
  EXPECT_EQ(producer.last.sampleRate, 48000);
  EXPECT_EQ(producer.last.floatFlag, 1);
  EXPECT_EQ(producer.last.reserved, nullptr);

  const pa::VirtualRecording played = backend_->played(speaker_);
  ASSERT_EQ(played.channels, 2u);
  // Three cycles of 960 samples. The check below recomputes the producer's own expression, so the
  // floats can be compared exactly, and the running index shows that the cycles join without a
  // gap.
  ASSERT_EQ(played.samples.size(), 3u * 960);
  for (size_t i = 0; i < played.samples.size(); ++i) {
    ASSERT_EQ(played.samples[i], static_cast<float>(i) / 100000.0f) << i;
  }
}

TEST_F(MacAudioUnitTest, MoreThan480FramesIsSilenceWhateverTheBufferHolds) {
  MacAudioUnit unit(kPlayout, true);
  int pulls = 0;
  // One oversized answer leaves more than a 481-frame cycle needs.
  unit.SetAudioDataCallback([&](MacAudioData* data) {
    ++pulls;
    // Needs a pull buffer of at least 8000 bytes, more than the unit asks for in this cycle.
    std::memset(data->data, 0, 8000);
    data->size = 8000;
  });
  unit.SetAudioDeviceUid("speaker-uid");
  PlayoutCycle small(240);
  ASSERT_EQ(small.run(&unit), 0u);
  // The 240-frame cycle takes 1920 of the 8000 bytes and leaves 6080, more than the 3848 that 481
  // frames need. The silence below therefore comes from the frame limit, not from missing data.
  ASSERT_GE(unit.sampleBufferedBytes(), 481u * 8);

  MediaLogCapture log;
  PlayoutCycle big(481);
  EXPECT_EQ(big.run(&unit), pa::kAudioUnitRenderAction_OutputIsSilence);
  // The oversized cycle is refused before any pull, and the 7.0 below shows that the output buffer
  // was not written either. The caller has only the silence flag to go by.
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(big.samples[0], 7.0f);
  EXPECT_EQ(MediaLogCapture::matching("Player inNumberFrames:481").size(), 1u);
}

TEST_F(MacAudioUnitTest, UnconfiguredRateIsSilence) {
  // Without a unit the stored format's rate is 0, not 48000.
  MacAudioUnit unit(kPlayout, true);
  RampProducer producer;
  unit.SetAudioDataCallback(producer.callback());
  PlayoutCycle cycle(480);
  EXPECT_EQ(cycle.run(&unit), pa::kAudioUnitRenderAction_OutputIsSilence);
  // The rate is checked before pulling, so the producer loses no data to a cycle that could not be
  // played.
  EXPECT_EQ(producer.pulls, 0);
}

TEST_F(MacAudioUnitTest, PullAnsweringMinusOneWritesNothingAndTheCycleIsSilent) {
  MacAudioUnit unit(kPlayout, true);
  int pulls = 0;
  unit.SetAudioDataCallback([&](MacAudioData* data) {
    ++pulls;
    // Written so that real bytes lie in the pull buffer; none of them may reach the sample buffer
    // when the size reports failure.
    std::memset(data->data, 0x55, 64);
    // This is -1 in an unsigned 32-bit field. Taken as a length it would be about 4 GB, so it has
    // to be recognized before any copy.
    data->size = 0xFFFFFFFFu;
  });
  unit.SetAudioDeviceUid("speaker-uid");
  MediaLogCapture log;
  PlayoutCycle cycle(480);
  EXPECT_EQ(cycle.run(&unit), pa::kAudioUnitRenderAction_OutputIsSilence);
  EXPECT_EQ(pulls, 1);
  EXPECT_EQ(unit.sampleBufferedBytes(), 0u);
  EXPECT_EQ(MediaLogCapture::matching("Player abnormal. data not enough. cached:0 need:3840 inNumberFrames:480").size(),
            1u);
}

TEST_F(MacAudioUnitTest, PullLargerThanThePullBufferIsNotCopied) {
  MacAudioUnit unit(kPlayout, true);
  // One byte above the limit, the smallest answer that must be rejected. Nothing of it is kept,
  // not even the part that would fit.
  unit.SetAudioDataCallback([](MacAudioData* data) { data->size = MacAudioUnit::kPullBufferBytes + 1; });
  unit.SetAudioDeviceUid("speaker-uid");
  PlayoutCycle cycle(480);
  EXPECT_EQ(cycle.run(&unit), pa::kAudioUnitRenderAction_OutputIsSilence);
  EXPECT_EQ(unit.sampleBufferedBytes(), 0u);
}

TEST_F(MacAudioUnitTest, ShortPullsAccumulateUntilACycleCanBeServed) {
  MacAudioUnit unit(kPlayout, true);
  unit.SetAudioDataCallback([](MacAudioData* data) {
    std::memset(data->data, 0, 2000);
    data->size = 2000;
  });
  unit.SetAudioDeviceUid("speaker-uid");
  PlayoutCycle first(480);
  // One pull brings 2000 of the 3840 bytes needed. The cycle is silent, but the bytes stay
  // buffered for the next one.
  EXPECT_EQ(first.run(&unit), pa::kAudioUnitRenderAction_OutputIsSilence);
  EXPECT_EQ(unit.sampleBufferedBytes(), 2000u);
  PlayoutCycle second(480);
  EXPECT_EQ(second.run(&unit), 0u);
  // The second pull makes 4000 bytes, the cycle takes 3840, and 160 remain for later.
  EXPECT_EQ(unit.sampleBufferedBytes(), 4000u - 3840u);
  EXPECT_EQ(second.samples[0], 0.0f);
}

TEST_F(MacAudioUnitTest, NoBufferListLeavesTheFlagsAlone) {
  MacAudioUnit unit(kPlayout, true);
  pa::AudioUnitRenderActionFlags flags = 0;
  // Without a buffer there is nothing to fill or mark, so both calls must return before touching
  // the flags.
  MacAudioUnit::renderCallback(&unit, &flags, nullptr, 0, 480, nullptr);
  pa::AudioBufferList empty;
  MacAudioUnit::renderCallback(&unit, &flags, nullptr, 0, 480, &empty);
  EXPECT_EQ(flags, 0u);
}

TEST_F(MacAudioUnitTest, PlayoutPathAllocatesNothing) {
  MacAudioUnit unit(kPlayout, true);
  RampProducer producer;
  unit.SetAudioDataCallback(producer.callback());
  unit.SetAudioDeviceUid("speaker-uid");
  // Built before the counter, because its sample vector allocates.
  PlayoutCycle cycle(480);
  // Starts at -1, so the check for 0 passes only if the count was really read.
  int64_t allocations = -1;
  int silent = 0;
  {
    // The scope holds nothing but the cycles; the expectations come after it, so their own
    // allocations are not counted.
    vesmo::test::AllocationCount count;
    for (int i = 0; i < 100; ++i) silent += cycle.run(&unit) != 0 ? 1 : 0;
    allocations = count.value();
  }
  EXPECT_EQ(silent, 0);
  EXPECT_EQ(producer.pulls, 100);
  EXPECT_EQ(allocations, 0);
}

// The whole playout path of the loopback: the unit's cycle pulling through
// the loopback capture (mono to stereo, float conversion). The resampler is
// left out: the fake engine here records every call it gets.
TEST_F(MacAudioUnitTest, LoopbackPlayoutPathAllocatesNothing) {
  MacLoopbackAudioCapture* loopback = MacLoopbackAudioCapture::GetInstance();
  // The loopback is one shared instance, so it is reset before and after, which keeps leftover
  // audio out of this test and the ones that follow.
  loopback->ResetForTesting();
  std::vector<int16_t> block(480, 4000);
  auto feed = [&] {
    MacAudioData data;
    data.data = reinterpret_cast<uint8_t*>(block.data());
    // 480 mono samples of two bytes are 960 bytes, one 10 ms block at 48000 Hz.
    data.size = static_cast<uint32_t>(block.size() * 2);
    data.frames = 480;
    data.channels = 1;
    data.sampleRate = 48000;
    loopback->OnCaptureAudioEvent(&data);
  };
  MacAudioUnit unit(kPlayout, true);
  unit.SetAudioDataCallback([loopback](MacAudioData* data) { loopback->OnPlayoutAudioEvent(data); });
  unit.SetAudioDeviceUid("speaker-uid");
  PlayoutCycle cycle(480);
  // This extra block keeps the feed one ahead of the cycles. The warm-up lets buffers reach their
  // working size before allocations are counted.
  feed();
  for (int i = 0; i < 3; ++i) {
    feed();
    ASSERT_EQ(cycle.run(&unit), 0u) << "warm-up " << i;
  }
  int64_t allocations = 0;
  int silent = 0;
  for (int i = 0; i < 50; ++i) {
    feed();
    // Starts after feed(), so only the playout side is measured and the capture side may allocate.
    vesmo::test::AllocationCount count;
    silent += cycle.run(&unit) != 0 ? 1 : 0;
    allocations += count.value();
  }
  EXPECT_EQ(silent, 0);
  EXPECT_EQ(allocations, 0);
  // Both channels carry the same value, about 0.122: the mono sample 4000 is doubled to stereo and
  // scaled by 32767.
  EXPECT_FLOAT_EQ(cycle.samples[0], static_cast<float>(4000 / 32767.0));
  EXPECT_FLOAT_EQ(cycle.samples[1], static_cast<float>(4000 / 32767.0));
  loopback->ResetForTesting();
}

}  // namespace
}  // namespace mervo
