/*
 * Exercises the microphone source on a virtual audio backend, from state changes and frame
 * contents to volume adjustment, error notices and block ownership. The fixture supplies a default
 * microphone and a log of delivered frames, and the tests mostly push I/O cycles by hand with
 * stepIo, so the number of buffers is exact. Table tests build a device and a source for each row,
 * then let the source go out of scope before they destroy the shared capture and remove the
 * device. That order matters, because the source's destructor still stops the capture and clears
 * its blocks.
 */
#include "mervo/modules/media_source/mac/mac_microphone_source.h"

#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/capture_test_fixture.h"
#include "mervo/modules/media_source/mac/source_push_callback_cases.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/sink/mac/nq_mac_audio_player.h"
#include "mervo/modules/sink/mac/speaker_test_fixture.h"
#include "platform/audio/virtual_backend.h"
#include "platform/dispatch/clock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;

constexpr const char* kMicUid = "usb-mic-uid";
constexpr const char* kOtherUid = "other-mic-uid";

// Adds what only the microphone's frames carry here: the capture level and the loudest sample of
// the buffer.
struct Delivered : DeliveredFrame {
  int32_t volume = 0;
  int16_t peak = 0;
};

class Deliveries : public DeliveryLog<Delivered> {
 public:
  // Records every frame; answers the volume feedback with `media` when set.
  AudioFrameCallback callback(const std::string& name, std::optional<uint32_t> media = std::nullopt) {
    // The returned callback points back to this log, which must outlive the source. As a fixture
    // member it does, since the sources are locals of the tests.
    return [this, name, media](const AudioFrame* frame) {
      Delivered d;
      d.read(name, *frame);
      d.volume = frame->extra_;
      const auto* samples = reinterpret_cast<const int16_t*>(frame->data_);
      // length_ is in bytes and samples are 16 bits wide, so 1920 bytes are read as 960 samples
      // over all channels.
      for (int32_t i = 0; i < frame->length_ / 2; ++i) {
        d.peak = std::max<int16_t>(d.peak, static_cast<int16_t>(std::abs(samples[i])));
      }
      // The answer is given inside the delivery, as an engine would, so an adjustment on the same
      // buffer already sees it.
      if (media && frame->callback_) frame->callback_(*media);
      add(d);
    };
  }
};

// Sources live on the heap: ThreadSanitizer forgets the mutexes of a freed
// block, not those of a stack frame the next test reuses, and would pair one
// source's locks with another's.
class MacMicrophoneSourceTest : public testing::VirtualCaptureTest {
 protected:
  void SetUp() override {
    VirtualCaptureTest::SetUp();
    // The user's device choice is held by the adapter outside any source, so one left by an
    // earlier test would override the default microphone.
    NqMacAudioDeviceAdapte::resetForTesting();
  }
  void TearDown() override {
    NqMacAudioDeviceAdapte::resetForTesting();
    // The player and the adapter are reset while the virtual backend is still there; the base
    // teardown comes last.
    NqMacAudioPlayer::destroySharedIntance();
    VirtualCaptureTest::TearDown();
  }

  // A 48 kHz stereo USB microphone as the default input, at `level` / 255.
  pa::AudioObjectID addDefaultMic(const std::string& name = "USB Mic", int level = 128,
                                  const std::string& uid = kMicUid) {
    // The last argument makes the device the default input; the test with a second microphone
    // passes false for it.
    mic_ = addMicrophone(uid, name, 2, 48000, pa::kAudioDeviceTransportTypeUSB, true);
    backend_->setVolume(mic_, pa::kAudioObjectPropertyScopeInput, pa::kAudioObjectPropertyElementMain,
                        static_cast<float>(level) / 255.0f);
    // A sine at -6 dB has a peak near 0.501 of full scale, which is about 16422 in 16 bits. The
    // frame test looks for that value.
    backend_->setInputSine(mic_, 440, -6);
    return mic_;
  }

  // Volume writes on the microphone in the operation log.
  size_t volumeWrites() const {
    size_t n = 0;
    // Counts only property writes of the volume scalar on this microphone. Reads and other
    // devices' writes do not add to it, and clearOperations starts the count again.
    for (const pa::HalCall& call : backend_->operations()) {
      n += call.kind == pa::HalCallKind::AudioObjectSetPropertyData && call.object == mic_ &&
                   call.address.mSelector == pa::kAudioDevicePropertyVolumeScalar
               ? 1
               : 0;
    }
    return n;
  }

  using Source = MacMicrophoneSource;
  void addSourceDevice() { addDefaultMic(); }
  void stepIo(uint32_t cycles) { backend_->stepIo(cycles); }

  float micVolume() const {
    // A device without a readable volume gives -1, which lies outside 0 to 1 and so matches no
    // expected level.
    return backend_->volume(mic_, pa::kAudioObjectPropertyScopeInput, pa::kAudioObjectPropertyElementMain).value_or(-1);
  }

  pa::AudioObjectID mic_ = 0;
  Deliveries deliveries_;
};

// The source state table, with the capture's start calls counted in the
// operation log.
enum class Op { Start, Pause, Resume, Stop };

// Lets a table row name its calls as data instead of code.
Status run(MacMicrophoneSource& source, Op op) {
  switch (op) {
    case Op::Start:
      return source.Start();
    case Op::Pause:
      return source.Pause();
    case Op::Resume:
      return source.Resume();
    case Op::Stop:
      return source.Stop();
  }
  return Status();
}

// The calls in before bring the source to its starting state and op is the one judged. unitStarts
// covers the whole row, so start, pause and resume expect 2. logLine is null when no message is
// checked.
struct StateRow {
  const char* name;
  std::vector<Op> before;
  Op op;
  bool failUnitStart;
  int32_t code;
  const char* message;
  MediaState state;
  size_t unitStarts;
  const char* logLine;
};

TEST_F(MacMicrophoneSourceTest, StateTable) {
  const StateRow rows[] = {
      {"start from created starts the capture", {}, Op::Start, false, 0, "", MediaState::Started, 1, nullptr},
      {"start twice succeeds and starts the capture once", {Op::Start}, Op::Start, false, 0, "", MediaState::Started, 1,
       "Mic Audio Source has started, ignore this operation"},
      {"resume when not paused is refused", {Op::Start}, Op::Resume, false, kMicStopError,
       "MicrophoneSource::Resume error", MediaState::Started, 1, nullptr},
      {"stop on a never started source is refused", {}, Op::Stop, false, kMicStopError, "IosRecordSource::Stop error",
       MediaState::Created, 0, nullptr},
      {"stop on a stopped source succeeds", {Op::Start, Op::Stop}, Op::Stop, false, 0, "", MediaState::Stopped, 1,
       "Microphone Audio Source has stopped, ignore this operation"},
      {"pause on a never started source is refused", {}, Op::Pause, false, kMicStateError,
       "MacMicrophoneSource::Pause error", MediaState::Created, 0, nullptr},
      {"pause on a paused source succeeds", {Op::Start, Op::Pause}, Op::Pause, false, 0, "", MediaState::Pased, 1,
       "Mic Audio Source has paused, ignore this operation"},
      {"start while paused is refused", {Op::Start, Op::Pause}, Op::Start, false, kMicStateError,
       "MacMicrophoneSource::Start error", MediaState::Pased, 1, nullptr},
      {"resume from paused starts the capture again", {Op::Start, Op::Pause}, Op::Resume, false, 0, "",
       MediaState::Started, 2, nullptr},
      {"start after stop captures again", {Op::Start, Op::Stop}, Op::Start, false, 0, "", MediaState::Started, 2,
       nullptr},
      {"a failed capture start ends in started with -120030", {}, Op::Start, true, kMicCaptureError,
       "MacMicrophoneSource start error", MediaState::Started, 1, "[Mac] MacMicrophoneSource started error -120030"},
      {"a failed resume ends in started with -120030", {Op::Start, Op::Pause}, Op::Resume, true, kMicCaptureError,
       "MacMicrophoneSource resume error", MediaState::Started, 2,
       "[Mac] MacMicrophoneSource resume error code:-120030"},
  };
  for (const StateRow& row : rows) {
    SCOPED_TRACE(row.name);
    addDefaultMic();
    {
      const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
      MacMicrophoneSource& source = *sourceOwner;
      source.SetPushMediaDataCb(deliveries_.callback(row.name), row.name);
      // Preparation must succeed, otherwise the row would judge op from the wrong state.
      for (Op op : row.before) ASSERT_TRUE(run(source, op).ok());
      // Injected after the preparation, so the single failure hits the unit start made by op and
      // not an earlier one.
      if (row.failUnitStart) {
        pa::VirtualFailure failure;
        failure.kind = pa::HalCallKind::AudioOutputUnitStart;
        failure.count = 1;
        backend_->injectFailure(failure);
      }
      // Capturing begins only now, so messages logged by the preparing calls are not counted as
      // op's.
      testing::MediaLogCapture logs(kLogInfo);

      const Status status = run(source, row.op);

      EXPECT_EQ(status.code(), row.code);
      EXPECT_EQ(status.message(), row.message);
      EXPECT_EQ(source.getState(), row.state);
      // A failed unit start is still an operation in the log: the failed first start expects 1,
      // the failed resume 2.
      EXPECT_EQ(countCalls(pa::HalCallKind::AudioOutputUnitStart), row.unitStarts);
      if (row.logLine != nullptr) { EXPECT_EQ(logs.matching(row.logLine).size(), 1u); }
      // State alone does not prove that capture runs, so a successful row must also deliver
      // exactly one frame for one cycle.
      if (row.state == MediaState::Started && row.code == 0) {
        const size_t before = deliveries_.count(row.name);
        backend_->stepIo(1);
        EXPECT_EQ(deliveries_.count(row.name), before + 1);
      }
    }
    backend_->clearFailures();
    // The next row needs a new capture and an empty operation log, or its unit starts would be
    // added to this row's.
    NqMacAudioCapture::destroySharedIntance();
    backend_->removeDevice(mic_);
    backend_->clearOperations();
  }
}

TEST_F(MacMicrophoneSourceTest, HundredFramesOf1920BytesPerSecondOfTheManualClockCarryTheCaptureLevel) {
  auto clock = std::make_shared<platform::dispatch::ManualClock>();
  platform::dispatch::ScopedClock scopedClock(clock);
  // With this pacing, cycles follow the manual clock, so one simulated second passes without a
  // real wait.
  backend_->setPacing(pa::VirtualBackend::Pacing::Clock);
  addDefaultMic("USB Mic", 128);
  const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& source = *sourceOwner;
  source.SetPushMediaDataCb(deliveries_.callback("consumer"), "consumer");
  ASSERT_TRUE(source.Start().ok());

  clock->advance(std::chrono::seconds(1));
  // Lets the cycles that are due finish before Stop, which could otherwise cut off the last
  // frames.
  backend_->waitIoIdle();
  ASSERT_TRUE(source.Stop().ok());

  const std::vector<Delivered> all = deliveries_.all();
  // One second at 48000 Hz in buffers of 480 sample frames makes 100 buffers; 480 frames of two
  // 16-bit channels are 1920 bytes. The check is fatal because the fiftieth index is read below.
  ASSERT_EQ(all.size(), 100u);
  for (const Delivered& d : all) {
    EXPECT_EQ(d.length, 1920);
    EXPECT_EQ(d.sampleRate, 48000);
    EXPECT_EQ(d.channels, 2);
    EXPECT_EQ(d.volume, 128);
    EXPECT_TRUE(d.volumeFeedback);
  }
  // The -6 dBFS sine of the device, converted to 16 bits.
  EXPECT_NEAR(all[50].peak, 16422, 40);
  EXPECT_EQ(source.bufferCount(), 100u);
}

TEST_F(MacMicrophoneSourceTest, FrameStartsAsMono48kAndFeedbackStoresTheMediaVolume) {
  addDefaultMic();
  const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& source = *sourceOwner;
  source.SetPushMediaDataCb(deliveries_.callback("consumer", 77), "consumer");
  ASSERT_TRUE(source.Start().ok());
  // Start by itself delivers nothing, so the feedback value is still zero until the first cycle.
  EXPECT_EQ(source.mediaVolume(), 0u);
  backend_->stepIo(1);
  EXPECT_EQ(source.mediaVolume(), 77u);
  // The two levels stay apart: 77 is what the consumer sent back, 128 is what the device was set
  // to.
  EXPECT_EQ(source.captureVolume(), 128);
}

// writesOnBuffers lists buffer numbers counted from 1. The callback answers every frame with
// mediaVolume, while captureLevel is the device's starting level.
struct AdjustRow {
  const char* name;
  bool device;
  bool enabled;
  int captureLevel;
  uint32_t mediaVolume;
  std::vector<int> writesOnBuffers;
  bool deviceErrorLine;
};

// The rows sit on both sides of each limit: differences of 3 and 4, media 200 and 256, adjustment
// on and off, and a missing device.
TEST_F(MacMicrophoneSourceTest, AutomaticAdjustment) {
  const AdjustRow rows[] = {
      {"media 200 capture 128 writes 200/255 on the 10th and 20th buffers", true, true, 128, 200, {10, 20}, false},
      {"a difference of 3 writes nothing", true, true, 197, 200, {}, false},
      {"a difference of 4 writes", true, true, 196, 200, {10, 20}, false},
      {"media above 255 writes nothing", true, true, 128, 256, {}, false},
      {"adjustment off writes nothing", true, false, 128, 200, {}, false},
      {"no device logs the device error and writes nothing", false, true, 128, 200, {}, true},
  };
  for (const AdjustRow& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.device) addDefaultMic("USB Mic", row.captureLevel);
    {
      const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
      MacMicrophoneSource& source = *sourceOwner;
      source.EnableAutoAdjustVolume(row.enabled);
      source.SetPushMediaDataCb(deliveries_.callback("engine", row.mediaVolume), "engine");
      testing::MediaLogCapture logs(kLogInfo);
      std::vector<int> writes;
      if (row.device) {
        ASSERT_TRUE(source.Start().ok());
        for (int buffer = 1; buffer <= 25; ++buffer) {
          // Clearing before every cycle makes volumeWrites speak for this one buffer, so the
          // buffer number itself can be recorded.
          backend_->clearOperations();
          backend_->stepIo(1);
          if (volumeWrites() != 0) writes.push_back(buffer);
        }
      } else {
        // Without a device the capture has no unit: the buffers come
        // straight to the data block.
        std::vector<int16_t> samples(960);
        NqMacCaptureAudioData data;
        data.data = samples.data();
        // Bytes, not samples: the 960 values above take 1920 bytes, which is the size of a real
        // stereo buffer.
        data.length = 1920;
        data.channels = 2;
        data.sampleRate = 48000;
        data.volume = static_cast<uint32_t>(row.captureLevel);
        for (int buffer = 1; buffer <= 25; ++buffer) source.OnCaptureData(&data);
      }
      EXPECT_EQ(writes, row.writesOnBuffers);
      // Each adjusting row uses media 200, so the final level and the log text can be fixed here.
      // The line must appear twice with the row's own capture level, once for buffer 10 and once
      // for buffer 20.
      if (!row.writesOnBuffers.empty()) {
        EXPECT_FLOAT_EQ(micVolume(), 200.0f / 255.0f);
        EXPECT_EQ(logs.matching("[Mac] AutoAdjustVolumeBaseOnFeedbackFromMediaEngine AudioDevice:" +
                                std::to_string(mic_) + " volume(media:200 capture:" +
                                std::to_string(row.captureLevel) + ")")
                      .size(),
                  2u);
      }
      // Of 25 buffers only the 10th and 20th reach the device lookup, so a missing device is
      // logged twice and not 25 times.
      EXPECT_EQ(logs.matching("[Mac] AutoAdjustVolumeBaseOnFeedbackFromMediaEngine get current device error").size(),
                row.deviceErrorLine ? 2u : 0u);
    }
    NqMacAudioCapture::destroySharedIntance();
    if (row.device) backend_->removeDevice(mic_);
  }
}

TEST_F(MacMicrophoneSourceTest, WithoutCallbackBuffersAreCountedButGiveNoFrameAndNoAdjustment) {
  addDefaultMic("USB Mic", 128);
  const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& source = *sourceOwner;
  source.EnableAutoAdjustVolume(true);
  // Media 200 lies well beyond the smallest difference, so only the missing callback can keep the
  // volume from being written.
  source.SetMediaVolume(200);
  ASSERT_TRUE(source.Start().ok());
  backend_->clearOperations();

  // Twenty buffers pass the adjustment's interval twice, at 10 and 20.
  backend_->stepIo(20);

  EXPECT_EQ(source.bufferCount(), 20u);
  EXPECT_EQ(volumeWrites(), 0u);
  EXPECT_TRUE(deliveries_.all().empty());
}

struct ProfileRow {
  const char* name;
  const char* deviceName;
  int32_t profile;
};

// The third row shares most of its name with a listed speakerphone and still gets the default 5,
// since only whole names match. Device names are given in mixed case to show that the match still
// works.
TEST_F(MacMicrophoneSourceTest, DeviceProfileFollowsTheNameAtEachCaptureStart) {
  const ProfileRow rows[] = {
      {"quorvel headset", "Quorvel-M2", 4},
      {"jabra speakerphone", "Jabra Speak 510 USB", 4},
      {"another jabra", "Jabra Speak 410 USB", 5},
      {"a plain microphone", "USB Mic", 5},
  };
  for (const ProfileRow& row : rows) {
    SCOPED_TRACE(row.name);
    addDefaultMic(row.deviceName);
    {
      const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
      MacMicrophoneSource& source = *sourceOwner;
      // The profile is the default until the capture's start notice arrives, which happens within
      // Start.
      EXPECT_EQ(source.GetDeviceType(), 5);
      ASSERT_TRUE(source.Start().ok());
      EXPECT_EQ(source.GetDeviceType(), row.profile);
    }
    NqMacAudioCapture::destroySharedIntance();
    backend_->removeDevice(mic_);
  }
}

TEST_F(MacMicrophoneSourceTest, CaptureNoticesAndFailuresReachTheErrorObserver) {
  addDefaultMic("Jabra Speak 510 USB");
  auto observer = std::make_shared<testing::DeviceErrors>();
  const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& source = *sourceOwner;
  source.SetErrorCallback(observer);
  // With the unit start failing, a single Start brings out both the start notice and the failure
  // report.
  pa::VirtualFailure failure;
  failure.kind = pa::HalCallKind::AudioOutputUnitStart;
  failure.count = 1;
  backend_->injectFailure(failure);

  (void)source.Start();

  const std::vector<std::pair<int32_t, std::string>> expected = {
      {kNqCaptureStartNotice, "startAudioCapture start with JABRA SPEAK 510 USB"},
      {kNqCaptureStartFailed, "startAudioCapture failed"},
  };
  // Comparing the whole list checks the order too, notice first, and that nothing else was
  // reported.
  EXPECT_EQ(observer->errors(), expected);
}

// count is the number of callbacks left after the removals; a name installed twice counts twice.
struct RemovalRow {
  const char* name;
  std::vector<std::string> installs;
  std::vector<std::string> removals;
  int32_t count;
  MediaState state;
};

TEST_F(MacMicrophoneSourceTest, RemovalCounting) {
  const RemovalRow rows[] = {
      {"same name twice removed once keeps count 1 and runs", {"a", "a"}, {"a"}, 1, MediaState::Started},
      {"the last removal stops the source", {"a", "b"}, {"a", "b"}, 0, MediaState::Stopped},
      {"an unknown name changes nothing", {"a"}, {"zzz"}, 1, MediaState::Started},
      {"a removal without callbacks returns at once", {}, {"a"}, 0, MediaState::Started},
  };
  for (const RemovalRow& row : rows) {
    SCOPED_TRACE(row.name);
    addDefaultMic();
    {
      const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
      MacMicrophoneSource& source = *sourceOwner;
      for (const std::string& name : row.installs) source.SetPushMediaDataCb(deliveries_.callback(name), name);
      // Start does not need a callback, which is why the row without installs also expects
      // Started.
      ASSERT_TRUE(source.Start().ok());

      for (const std::string& name : row.removals) source.RemovePushMediaDataCb(name);

      EXPECT_EQ(source.callbackCount(), row.count);
      EXPECT_EQ(source.getState(), row.state);
      // The source's state and the shared capture must agree: the removal that stops the source
      // has to stop the capture as well.
      EXPECT_EQ(NqMacAudioCapture::sharedInstance()->running(), row.state == MediaState::Started);
    }
    NqMacAudioCapture::destroySharedIntance();
    backend_->removeDevice(mic_);
  }
}

// Runs the push callback cases shared by the media sources, with this fixture as the type they are
// built on.
INSTANTIATE_TYPED_TEST_SUITE_P(MacMicrophoneSource, SourcePushCallbackCases,
                               ::testing::Types<MacMicrophoneSourceTest>);

TEST_F(MacMicrophoneSourceTest, DestroyedSourceClearsTheDataBlockItInstalled) {
  addDefaultMic();
  {
    const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
    MacMicrophoneSource& source = *sourceOwner;
    source.SetPushMediaDataCb(deliveries_.callback("gone"), "gone");
    EXPECT_TRUE(static_cast<bool>(NqMacAudioCapture::sharedInstance()->audioDataBlock()));
  }
  EXPECT_FALSE(static_cast<bool>(NqMacAudioCapture::sharedInstance()->audioDataBlock()));
  EXPECT_FALSE(static_cast<bool>(NqMacAudioCapture::sharedInstance()->audioErrorBlock()));
  // The capture is started directly, without any source, so buffers flow while no data block is
  // set. The removed source's log must stay empty.
  ASSERT_EQ(NqMacAudioCapture::sharedInstance()->startAudioCapture(), 0);
  backend_->stepIo(2);
  EXPECT_EQ(deliveries_.count("gone"), 0u);
  // No source is left to stop the capture, so the test does it.
  NqMacAudioCapture::sharedInstance()->stopAudioCapture();
}

TEST_F(MacMicrophoneSourceTest, DestroyedOlderSourceLeavesTheNewerItsFramesAndErrors) {
  addDefaultMic();
  auto observer = std::make_shared<testing::DeviceErrors>();
  // Construction order matters: the second source replaces the first one's blocks and becomes
  // their owner before the first is destroyed.
  auto older = std::make_unique<MacMicrophoneSource>();
  const auto newerOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& newer = *newerOwner;
  newer.SetErrorCallback(observer);
  newer.SetPushMediaDataCb(deliveries_.callback("newer"), "newer");
  older.reset();

  ASSERT_TRUE(newer.Start().ok());
  backend_->stepIo(2);
  EXPECT_EQ(deliveries_.count("newer"), 2u);
  // A successful start reports just its start notice, so one entry shows that the error block also
  // survived.
  EXPECT_EQ(observer->errors().size(), 1u);
}

TEST_F(MacMicrophoneSourceTest, StartUnmutesAMutedInputAlsoWhenTheStartIsRefused) {
  addDefaultMic();
  // Muted before the first Start, and again while paused, where the second Start will be refused.
  backend_->setMute(mic_, pa::kAudioObjectPropertyScopeInput, true);
  const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& source = *sourceOwner;
  testing::MediaLogCapture logs(kLogWarn);

  ASSERT_TRUE(source.Start().ok());
  EXPECT_EQ(backend_->mute(mic_, pa::kAudioObjectPropertyScopeInput), std::optional<bool>(false));
  ASSERT_TRUE(source.Pause().ok());
  backend_->setMute(mic_, pa::kAudioObjectPropertyScopeInput, true);
  // The error and the cleared mute belong together: unmuting comes before the state check.
  EXPECT_EQ(source.Start().code(), kMicStateError);
  EXPECT_EQ(backend_->mute(mic_, pa::kAudioObjectPropertyScopeInput), std::optional<bool>(false));

  const std::string id = std::to_string(mic_);
  EXPECT_EQ(logs.matching("[Mac] --- select input mic is muted, we set set it to unmuted now, deviceid = " + id).size(),
            2u);
  ASSERT_TRUE(source.Resume().ok());
  // Only Start checks the mute, so the Resume before this adds no status line. The Start after
  // Stop then finds the input unmuted and logs the first one.
  EXPECT_EQ(logs.matching("[Mac] --- select input mic muted status 0 , deviceid = " + id).size(), 0u);
  ASSERT_TRUE(source.Stop().ok());
  ASSERT_TRUE(source.Start().ok());
  EXPECT_EQ(logs.matching("[Mac] --- select input mic muted status 0 , deviceid = " + id).size(), 1u);
}

TEST_F(MacMicrophoneSourceTest, DeviceIdOperationsGoThroughTheAdapter) {
  addDefaultMic("USB Mic");
  const pa::AudioObjectID other =
      addMicrophone(kOtherUid, "Other Mic", 2, 48000, pa::kAudioDeviceTransportTypeUSB, false);
  const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& source = *sourceOwner;
  // With nothing chosen yet, the capture reports the default microphone.
  EXPECT_EQ(source.GetCurrentDeviceId(), kMicUid);
  EXPECT_EQ(source.GetCurrentDeviceName(), "USB MIC");

  source.SetCurrentDeviceId(kOtherUid);

  // Looks at both ends: the adapter remembers the choice, and the shared capture moves to that
  // device by uid, name and object id.
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), std::optional<std::string>(kOtherUid));
  EXPECT_EQ(source.GetCurrentDeviceId(), kOtherUid);
  EXPECT_EQ(source.GetCurrentDeviceName(), "OTHER MIC");
  EXPECT_EQ(NqMacAudioCapture::sharedInstance()->getUsingUintAudioDeviceId(), other);

  // None: the user follows the system default again.
  source.SetCurrentDeviceId(nullptr);
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetInputDeviceId(), std::nullopt);
  EXPECT_EQ(source.GetCurrentDeviceId(), kMicUid);
}

// Needs no device, as the setters never reach the capture. The values differ from those the other
// tests see in frames, so a getter that read the frame would be noticed.
TEST_F(MacMicrophoneSourceTest, FormatSettersStoreAnyValue) {
  const auto sourceOwner = std::make_unique<MacMicrophoneSource>();
  MacMicrophoneSource& source = *sourceOwner;
  EXPECT_TRUE(source.SetSampleRate(96000).ok());
  EXPECT_TRUE(source.SetChannels(6).ok());
  EXPECT_TRUE(source.SetBitsPerSample(24).ok());
  EXPECT_EQ(source.GetSampleRate(), 96000);
  EXPECT_EQ(source.GetChannels(), 6);
  EXPECT_EQ(source.GetBitsPerSample(), 24);
}

}  // namespace
}  // namespace mervo
