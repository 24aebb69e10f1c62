/*
 * Drives the shared capture object against a virtual audio backend and checks what comes out:
 * stream formats, converted samples, result codes, error texts, log lines and device choice. A
 * test adds microphones first, because `capture()` picks a device and configures the unit straight
 * away. Starting the capture and stepping the backend's I/O by a number of cycles then produces
 * records that the fixture collects. Failures are injected before the step they should hit, and
 * the backend's operation log shows which calls were made and in what order. Callbacks capture
 * locals by reference, so tests detach them or drop the capture before those locals go.
 */
#include "mervo/modules/media_source/mac/nq_mac_audio_capture.h"

#include "mervo/modules/media_source/mac/capture_test_fixture.h"
#include "mervo/modules/media_source/mac/nq_mac_capture_convert.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/audio/audio_hardware.h"
#include "platform/foundation/notification_center.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
using testing::MediaLogCapture;
using testing::VirtualCaptureTest;

// ---------------------------------------------------------------------------
// Stream format and record size per device.

struct FormatRow {
  // Becomes the suffix of the generated test name through the lambda passed to
  // `INSTANTIATE_TEST_SUITE_P`, so it has to stay a plain identifier, unique within its suite.
  const char* name;
  pa::UInt32 deviceChannels;
  double rate;
  pa::UInt32 channels;
  // Four bytes for each captured channel, because samples reach the capture as 32-bit values: 8
  // for stereo, 4 for mono.
  pa::UInt32 bytesPerFrame;
  // Ten milliseconds of the device's rate with the fraction dropped: 44100 / 100 is 441, and 22050
  // / 100 is 220.5, which becomes 220.
  pa::UInt32 frames;
  // Size of a delivered record after conversion to 16 bits: frames times channels times 2, so 441
  // * 2 * 2 = 1764. It is half of `frames * bytesPerFrame`.
  int32_t recordBytes;
};

class CaptureFormatTest : public VirtualCaptureTest, public ::testing::WithParamInterface<FormatRow> {};

// Checks one device row twice over: first the format and buffer size that `capture()` settles on
// before any start, then the records that come out once I/O runs.
TEST_P(CaptureFormatTest, FormatBufferSizeAndRecords) {
  const FormatRow& row = GetParam();
  // The closing `true` makes this microphone the default input, which is how `capture()` comes to
  // bind it without being given a uid.
  const pa::AudioObjectID mic = addMicrophone("mic-uid", "Mic", row.deviceChannels, row.rate,
                                              pa::kAudioDeviceTransportTypeUSB, true);
  backend_->setInputSine(mic, 440, -6);
  auto shared = capture();

  const pa::AudioStreamBasicDescription format = shared->asbdFormat();
  EXPECT_EQ(format.mSampleRate, row.rate);
  EXPECT_EQ(format.mFormatID, pa::kAudioFormatLinearPCM);
  EXPECT_EQ(format.mFormatFlags, 9u);
  EXPECT_EQ(format.mChannelsPerFrame, row.channels);
  EXPECT_EQ(format.mBitsPerChannel, 32u);
  EXPECT_EQ(format.mBytesPerFrame, row.bytesPerFrame);
  EXPECT_EQ(format.mBytesPerPacket, row.bytesPerFrame);
  EXPECT_EQ(format.mFramesPerPacket, 1u);
  EXPECT_EQ(format.mReserved, 0u);
  EXPECT_EQ(shared->deviceSampleRate(), static_cast<int>(row.rate));
  EXPECT_EQ(backend_->bufferFrameSize(mic), std::optional<pa::UInt32>(row.frames));

  ASSERT_EQ(shared->startAudioCapture(), 0);
  // I/O advances by explicit steps, so three cycles give exactly three records and no waiting is
  // needed.
  backend_->stepIo(3);
  const auto records = records_.records();
  ASSERT_EQ(records.size(), 3u);
  for (const auto& record : records) {
    EXPECT_EQ(record.frames, row.frames);
    EXPECT_EQ(record.length, row.recordBytes);
    EXPECT_EQ(record.channels, row.channels);
    EXPECT_EQ(record.sampleRate, static_cast<uint32_t>(row.rate));
    EXPECT_EQ(record.reserved, 0);
  }
}

// The rows cover a device with more channels than are captured (6 become 2), a rate whose 10 ms is
// an odd number of frames, and a rate whose 10 ms is not a whole number of frames.
INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureFormatTest,
    ::testing::Values(FormatRow{"SixChannelsAt48kCapToTwo", 6, 48000, 2, 8, 480, 1920},
                      FormatRow{"StereoAt44k1Gives441Frames", 2, 44100, 2, 8, 441, 1764},
                      FormatRow{"MonoAt22k05Gives220Frames", 1, 22050, 1, 4, 220, 440}),
    [](const ::testing::TestParamInfo<FormatRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Float to 16-bit, through the whole I/O path.

TEST_F(VirtualCaptureTest, ConvertsFloatWithTheRoundingRule) {
  // Out-of-range inputs at both ends clip. Positive values scale by 32767 and negative ones by
  // 32768: 0.5 gives 16383.5, plus 0.5 is 16384, while -0.5 gives -16384, minus 0.5 truncates back
  // to -16384.
  const std::vector<float> row = {1.5f, 1.0f, 0.5f, 0.0f, -0.5f, -1.0f, -2.0f};
  const std::vector<int16_t> expected = {32767, 32767, 16384, 0, -16384, -32768, -32768};
  const pa::AudioObjectID mic = addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  pa::VirtualRecording input;
  input.sampleRate = 48000;
  input.channels = 1;
  // Seven values repeated over 480 frames fill one 10 ms buffer. As 480 is not a multiple of 7,
  // the pattern ends partway through, and the check below indexes modulo the same length.
  for (int i = 0; i < 480; ++i) input.samples.push_back(row[static_cast<size_t>(i) % row.size()]);
  backend_->setInputSamples(mic, input);
  auto shared = capture();
  ASSERT_EQ(shared->startAudioCapture(), 0);
  backend_->stepIo(1);

  const auto records = records_.records();
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(records[0].samples.size(), 480u);
  for (size_t i = 0; i < records[0].samples.size(); ++i) {
    EXPECT_EQ(records[0].samples[i], expected[i % expected.size()]) << "sample " << i << " from " << row[i % row.size()];
  }
}

TEST(NqMacAudioCaptureConvert, EdgesOfTheRule) {
  struct Row {
    const char* name;
    float in;
    int16_t out;
  };
  // Values next to a branch or rounding boundary. For -1/65536 the scaled value is -0.5, minus 0.5
  // is -1, so it rounds away from zero. Negative zero gives -0.5, which truncates to 0.
  const Row rows[] = {
      {"JustAboveOneClips", 1.0000001f, 32767},
      {"SmallestPositiveRoundsToZero", 1e-30f, 0},
      {"NegativeZeroIsZero", -0.0f, 0},
      {"JustBelowMinusOneClips", -1.0000001f, -32768},
      {"NegativeHalfStepRoundsAway", -1.0f / 65536.0f, -1},
      {"NotANumberIsTheFloor", std::numeric_limits<float>::quiet_NaN(), -32768},
  };
  for (const Row& row : rows) {
    // Starts at a value that no row expects, so a conversion that writes nothing is noticed.
    int16_t out = 123;
    NqMacAudioCapture::convertFloatToInt16(&row.in, &out, 1);
    EXPECT_EQ(out, row.out) << row.name;
  }
}

// The rule in exact arithmetic: s * 32767 and s * 32768 are exact in double.
int16_t ruleOf(float f) {
  // Widening to double comes first: a float's 24 significant bits times a 15- or 16-bit factor fit
  // in a double's 53, whereas a float product could be rounded before the half is added.
  const double s = f;
  if (s > 1.0) return 32767;
  // Adding a half and truncating rounds halves up. At exactly 1.0 this is 32767.5, which truncates
  // to 32767 and so stays within 16 bits.
  if (s > 0.0) return static_cast<int16_t>(std::trunc(s * 32767.0 + 0.5));
  // Zero of either sign lands here, as `s > 0.0` is false for both, and -0.5 truncates to 0. At
  // -1.0 the sum is -32768.5, which truncates to -32768, the lowest value that fits.
  if (s >= -1.0) return static_cast<int16_t>(std::trunc(s * 32768.0 - 0.5));
  // NaN arrives here because it fails all three comparisons above. Turning a test round, such as
  // `!(s <= 1.0)`, would send it to a different result.
  return -32768;  // below -1, and NaN
}

using ConvertPath = void (*)(const float*, int16_t*, size_t);

// One conversion routine to hold against `ruleOf`. All of them share the signature of
// `ConvertPath`, so the test loop can treat them alike.
struct PathRow {
  const char* name;
  ConvertPath path;
  // False when the processor running the test lacks the instructions; the row is then skipped,
  // since calling the path would execute unsupported opcodes.
  bool available;
};

#if defined(NQ_CAPTURE_X86)
// The vector routine returns how many samples it converted, and the scalar one finishes from that
// offset. Both pointers have to advance by the same `done`, or the tail would be paired with the
// wrong inputs.
void sse2Path(const float* in, int16_t* out, size_t n) {
  const size_t done = capture_convert::sse2(in, out, n);
  capture_convert::scalar(in + done, out + done, n - done);
}
// Call this only where `capture_convert::hasAvx2()` is true. The row table carries that condition
// in `available`.
void avx2Path(const float* in, int16_t* out, size_t n) {
  const size_t done = capture_convert::avx2(in, out, n);
  capture_convert::scalar(in + done, out + done, n - done);
}
#endif

TEST(NqMacAudioCaptureConvert, EveryPathFollowsTheRuleForEveryKindOfFloat) {
  // `Scalar` and the vector rows name a fixed implementation, while `Chosen` goes through the
  // public entry point that the capture class offers.
  const PathRow rows[] = {
      {"Scalar", &capture_convert::scalar, true},
      {"Chosen", &NqMacAudioCapture::convertFloatToInt16, true},
#if defined(NQ_CAPTURE_X86)
      {"Sse2", &sse2Path, true},
      {"Avx2", &avx2Path, capture_convert::hasAvx2()},
#endif
  };
  // Bit patterns spread over all floats (both signs, every exponent,
  // denormals, infinities and NaNs), in buffers of odd length so the tails
  // run too.
  constexpr uint64_t kStride = 4099;
  // The stride yields 1,047,809 patterns, which make 1046 full buffers and a last one of 763
  // samples. Both lengths are odd, so a routine working in even-sized blocks has a remainder each
  // time.
  constexpr size_t kBuffer = 1001;
  for (const PathRow& row : rows) {
    if (!row.available) continue;
    std::vector<float> in;
    std::vector<int16_t> out(kBuffer);
    uint64_t mismatches = 0;
    // The counter is 64 bits wide because the limit, 2^32, does not fit in 32; a 32-bit counter
    // would wrap and the loop would never end.
    for (uint64_t bits = 0; bits < (1ull << 32); bits += kStride) {
      const uint32_t pattern = static_cast<uint32_t>(bits);
      float f;
      // Copying the bytes reinterprets the pattern as a float without breaking the aliasing rules;
      // a cast by value would convert the number instead.
      std::memcpy(&f, &pattern, sizeof(f));
      in.push_back(f);
      // Keep collecting until the buffer is full or this is the last pattern. Without the second
      // condition the final, shorter buffer would never be converted.
      if (in.size() < kBuffer && bits + kStride < (1ull << 32)) continue;
      row.path(in.data(), out.data(), in.size());
      for (size_t i = 0; i < in.size(); ++i) {
        // The counter rises on each mismatch, as the right-hand side runs whenever the values
        // differ, but only the first four are printed. A broken path thus gives a readable report
        // and still a full count.
        if (out[i] != ruleOf(in[i]) && ++mismatches < 5)
          ADD_FAILURE() << row.name << ": " << in[i] << " gave " << out[i] << ", not " << ruleOf(in[i]);
      }
      // Empties the inputs for the next round. `out` keeps its full size and is overwritten from
      // the front, so just the first `in.size()` results are compared.
      in.clear();
    }
    EXPECT_EQ(mismatches, 0u) << row.name;
  }
}

// ---------------------------------------------------------------------------
// Start and stop results.

TEST_F(VirtualCaptureTest, StartTwiceThenStopTwice) {
  addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  auto shared = capture();
  // Stopping a capture that was never started gives the same code as starting one that already
  // runs, so the code alone does not tell the two cases apart.
  EXPECT_EQ(shared->stopAudioCapture(), kNqCaptureRepeatOrNotRunning);
  EXPECT_EQ(shared->startAudioCapture(), 0);
  EXPECT_TRUE(shared->running());
  EXPECT_EQ(shared->startAudioCapture(), kNqCaptureRepeatOrNotRunning);
  EXPECT_EQ(shared->stopAudioCapture(), 0);
  EXPECT_FALSE(shared->running());
  EXPECT_EQ(shared->stopAudioCapture(), kNqCaptureRepeatOrNotRunning);
}

// A call that fails during the first start, paired with the code that `startAudioCapture()` then
// returns and also passes to the error block.
struct FailureRow {
  const char* name;
  pa::HalCallKind kind;
  int startResult;
};

class CaptureStartFailureTest : public VirtualCaptureTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(CaptureStartFailureTest, ReportsTheCodeAndStaysRunning) {
  const FailureRow& row = GetParam();
  addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  pa::VirtualFailure failure;
  failure.kind = row.kind;
  // Armed before `capture()` because the unit is created there. Injected any later, the
  // `AudioComponentInstanceNew` row would find a working unit.
  backend_->injectFailure(failure);
  auto shared = capture();
  std::vector<std::pair<int, std::string>> errors;
  // The lambda holds `errors` by reference, and `errors` is destroyed before `shared`, which was
  // declared earlier. The block is therefore cleared at the end of the test.
  shared->setAudioErrorBlock([&](int code, const std::string& text) { errors.emplace_back(code, text); });
  int notifications = 0;
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  auto token = center.addObserver(kMervoMacAudioActiveNotification, [&](const auto&) { ++notifications; });

  EXPECT_EQ(shared->startAudioCapture(), row.startResult);
  // The notification centre is shared by the process, so the observer, which refers to a local
  // counter, is taken out as soon as the start has returned.
  center.removeObserver(token);
  // A failed start still leaves the capture marked as running, so a caller has to stop it before
  // another start can be anything but a repeat.
  EXPECT_TRUE(shared->running());
  ASSERT_FALSE(errors.empty());
  // Looks at the last report, which leaves room for others before it, such as the notice sent
  // ahead of a start.
  EXPECT_EQ(errors.back(), std::make_pair(row.startResult, std::string("startAudioCapture failed")));
  EXPECT_EQ(notifications, 0);
  shared->setAudioErrorBlock(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureStartFailureTest,
    ::testing::Values(FailureRow{"NoUnitGives120032", pa::HalCallKind::AudioComponentInstanceNew, kNqCaptureNoUnit},
                      FailureRow{"UnitRefusingToStartGives120030", pa::HalCallKind::AudioOutputUnitStart,
                                 kNqCaptureStartFailed}),
    [](const ::testing::TestParamInfo<FailureRow>& info) { return std::string(info.param.name); });

// Failures after a start: the stop's code and the rebuild's texts.
struct LaterFailureRow {
  const char* name;
  pa::HalCallKind kind;  // fails from the moment the start has succeeded
  bool rebuild;          // rebuild instead of stopping
  // The complete list in the order reported, with start notices left out. An extra or missing
  // report fails the row.
  std::vector<std::pair<int, std::string>> errors;
  // Compared only in rows that stop; the rebuild rows carry 0 here and it is not looked at.
  int stopResult;
};

class CaptureLaterFailureTest : public VirtualCaptureTest, public ::testing::WithParamInterface<LaterFailureRow> {};

TEST_P(CaptureLaterFailureTest, ReportsTheCodeWithItsText) {
  const LaterFailureRow& row = GetParam();
  addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  auto shared = capture();
  // The start has to succeed before the failure is armed, so that the stop or rebuild is what
  // meets it.
  ASSERT_EQ(shared->startAudioCapture(), 0);
  std::vector<std::pair<int, std::string>> errors;
  shared->setAudioErrorBlock([&](int code, const std::string& text) {
    // The notice of a start travels through the same block as errors, and a rebuild may start the
    // unit again, so it is filtered out to leave failures alone.
    if (code != kNqCaptureStartNotice) errors.emplace_back(code, text);
  });
  pa::VirtualFailure failure;
  failure.kind = row.kind;
  backend_->injectFailure(failure);

  int result = 0;
  if (row.rebuild) {
    shared->releaseDeviceAndRestart();
  } else {
    result = shared->stopAudioCapture();
  }
  // For a rebuild whose stop fails, the list holds the stop error and nothing else: the rebuild
  // carries on to its start, and that start reports no failure.
  EXPECT_EQ(errors, row.errors);
  if (!row.rebuild) { EXPECT_EQ(result, row.stopResult); }
  // The running mark follows the request and not the outcome: a stop clears it even when the unit
  // refuses, and a rebuild keeps it even when the new start fails.
  EXPECT_EQ(shared->running(), row.rebuild);
  shared->setAudioErrorBlock(nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureLaterFailureTest,
    ::testing::Values(
        LaterFailureRow{"UnitRefusingToStopGives120034",
                        pa::HalCallKind::AudioOutputUnitStop,
                        false,
                        {{kNqCaptureStopFailed, "stopAudioCaptureInner failed"}},
                        kNqCaptureStopFailed},
        LaterFailureRow{"RebuildWhoseStopFailsSaysSo",
                        pa::HalCallKind::AudioOutputUnitStop,
                        true,
                        {{kNqCaptureStopFailed, "stopAudioCaptureInner failed"}},
                        0},
        LaterFailureRow{"RebuildWhoseStartFailsSaysSo",
                        pa::HalCallKind::AudioOutputUnitStart,
                        true,
                        {{kNqCaptureStartFailed, "startAudioCaptureInner failed"}},
                        0},
        LaterFailureRow{"RebuildWithoutUnitSaysTheStartFailed",
                        pa::HalCallKind::AudioComponentInstanceNew,
                        true,
                        {{kNqCaptureNoUnit, "startAudioCaptureInner failed"}},
                        0}),
    [](const ::testing::TestParamInfo<LaterFailureRow>& info) { return std::string(info.param.name); });

TEST_F(VirtualCaptureTest, StopWithoutAUnitGives120034) {
  addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  pa::VirtualFailure failure;
  failure.kind = pa::HalCallKind::AudioComponentInstanceNew;
  backend_->injectFailure(failure);
  auto shared = capture();
  std::vector<std::pair<int, std::string>> errors;
  shared->setAudioErrorBlock([&](int code, const std::string& text) { errors.emplace_back(code, text); });
  ASSERT_EQ(shared->startAudioCapture(), kNqCaptureNoUnit);  // running stays set
  // Since the failed start left the running mark set, this stop gets past the not-running check
  // and fails on the absent unit. It clears the mark all the same.
  EXPECT_EQ(shared->stopAudioCapture(), kNqCaptureStopFailed);
  EXPECT_FALSE(shared->running());
  EXPECT_EQ(errors.back(), std::make_pair(kNqCaptureStopFailed, std::string("stopAudioCaptureInner failed")));
  shared->setAudioErrorBlock(nullptr);
}

TEST_F(VirtualCaptureTest, NoticeBeforeStartAndNotificationAfter) {
  addMicrophone("usb-mic-uid", "Desk Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  auto shared = capture();
  // The error block and the notification observer write to one list, so their order relative to
  // each other can be checked.
  std::vector<std::string> events;
  shared->setAudioErrorBlock([&](int code, const std::string& text) {
    events.push_back(std::to_string(code) + " " + text);
  });
  std::vector<nlohmann::json> infos;
  auto& center = platform::foundation::NotificationCenter::defaultCenter();
  auto token = center.addObserver(kMervoMacAudioActiveNotification, [&](const platform::foundation::Notification& n) {
    infos.push_back(n.userInfo);
    events.push_back("notification");
  });
  ASSERT_EQ(shared->startAudioCapture(), 0);
  center.removeObserver(token);

  EXPECT_EQ(events, (std::vector<std::string>{"-120040 startAudioCapture start with DESK MIC", "notification"}));
  ASSERT_EQ(infos.size(), 1u);
  // Compares the whole object, so adding a key to the notification's user info fails here as well
  // as changing one.
  EXPECT_EQ(infos[0], (nlohmann::json{{"audio_type", 0}, {"deviceId", "usb-mic-uid"}}));
  EXPECT_EQ(shared->deviceName(), "DESK MIC");
  shared->setAudioErrorBlock(nullptr);
}

TEST_F(VirtualCaptureTest, MutedBoundDeviceIsUnmutedBeforeTheUnitStarts) {
  const pa::AudioObjectID mic = addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  backend_->setMute(mic, pa::kAudioDevicePropertyScopeInput, true);
  auto shared = capture();
  // Discards what `capture()` did while configuring, so the search below sees calls from the start
  // alone.
  backend_->clearOperations();
  ASSERT_EQ(shared->startAudioCapture(), 0);
  EXPECT_EQ(backend_->mute(mic, pa::kAudioDevicePropertyScopeInput), std::optional<bool>(false));

  // The mute write comes before the start.
  int muteWrite = -1, start = -1, index = 0;
  // Positions come from a running index over all operations, and the last match of each kind is
  // kept.
  for (const pa::HalCall& call : backend_->operations()) {
    if (call.kind == pa::HalCallKind::AudioObjectSetPropertyData && call.address.mSelector == pa::kAudioDevicePropertyMute)
      muteWrite = index;
    if (call.kind == pa::HalCallKind::AudioOutputUnitStart) start = index;
    ++index;
  }
  // Both checks are needed. This one shows that a mute write happened; the next also shows that a
  // start did, since a `start` still at -1 could not be greater.
  EXPECT_GE(muteWrite, 0);
  EXPECT_LT(muteWrite, start);
}

// ---------------------------------------------------------------------------
// Configuration steps and status printing.

TEST_F(VirtualCaptureTest, BuildsTheUnitInTheConfigurationOrder) {
  // Nothing is started in this test: the whole sequence below is recorded by the time `capture()`
  // returns.
  const pa::AudioObjectID mic = addMicrophone("mic-uid", "Mic", 2, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  auto shared = capture();
  std::vector<std::string> unitCalls;
  for (const pa::HalCall& call : backend_->operations()) {
    switch (call.kind) {
      case pa::HalCallKind::AudioComponentFindNext: unitCalls.push_back("find"); break;
      case pa::HalCallKind::AudioComponentInstanceNew: unitCalls.push_back("new"); break;
      case pa::HalCallKind::AudioUnitInitialize: unitCalls.push_back("init"); break;
      case pa::HalCallKind::AudioUnitSetProperty:
      case pa::HalCallKind::AudioUnitGetProperty:
        // Unit properties are written as property/scope/element. The buffer size selector is a
        // four-character code, so it is spelled out instead of printed as a large decimal.
        unitCalls.push_back(std::string(call.kind == pa::HalCallKind::AudioUnitSetProperty ? "set " : "get ") +
                            (call.unitProperty == pa::kAudioDevicePropertyBufferFrameSize
                                 ? std::string("fsiz")
                                 : std::to_string(call.unitProperty)) +
                            "/" + std::to_string(call.unitScope) + "/" + std::to_string(call.unitElement));
        break;
      case pa::HalCallKind::AudioObjectGetPropertyData:
        if (call.object == mic && call.address.mSelector == pa::kAudioDevicePropertyStreamFormat)
          unitCalls.push_back("device format");
        // Direct reads and writes of the device's buffer size are recorded although the expected
        // list has none. They are there to fail the test if the size stops going through the unit.
        if (call.object == mic && call.address.mSelector == pa::kAudioDevicePropertyBufferFrameSize)
          unitCalls.push_back("device get fsiz");
        break;
      case pa::HalCallKind::AudioObjectSetPropertyData:
        if (call.object == mic && call.address.mSelector == pa::kAudioDevicePropertyBufferFrameSize)
          unitCalls.push_back("device set fsiz");
        break;
      default: break;
    }
  }
  // Each format or buffer size write is followed by a read of the same property, and the unit is
  // initialized twice, the second time after the last property is set.
  EXPECT_EQ(unitCalls, (std::vector<std::string>{"find", "new", "init", "device format", "set 8/2/1", "get 8/2/1",
                                                 "set fsiz/0/0", "get fsiz/0/0", "set 8/1/0",
                                                 "get 8/1/0", "set 2005/0/1", "set 2003/1/1", "set 2003/2/0",
                                                 "set 2000/0/0", "init"}));
  EXPECT_EQ(shared->getUsingUintAudioDeviceId(), mic);
  // The size asked of the unit reaches the device once the unit is bound.
  EXPECT_EQ(backend_->bufferFrameSize(mic), std::optional<pa::UInt32>(480));
}

struct StatusRow {
  const char* name;
  // The row pair shows both ways of printing a status: as four characters where its bytes are
  // printable (`what`), otherwise as a signed number (-10879).
  pa::OSStatus status;
  const char* line;
};

class CaptureStatusTest : public VirtualCaptureTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(CaptureStatusTest, FailedStepIsPrintedAndLeavesNoUnit) {
  const StatusRow& row = GetParam();
  addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  pa::VirtualFailure failure;
  failure.kind = pa::HalCallKind::AudioUnitSetProperty;
  // Narrows the failure to one property, so the format and buffer size writes before it succeed
  // and configuration breaks off partway.
  failure.unitProperty = pa::kAudioOutputUnitProperty_EnableIO;
  failure.status = row.status;
  failure.count = 1;
  backend_->injectFailure(failure);
  // Has to exist before `capture()`, because the lines it should collect are logged during
  // configuration.
  MediaLogCapture log;
  auto shared = capture();
  const auto lines = MediaLogCapture::matching(row.line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogError);
  // The half-configured unit is disposed of when a step fails, which is why the start below
  // reports a missing unit.
  EXPECT_EQ(MediaLogCapture::matching("[Mac] [AU] capture dispose AudioUnit after set property fail").size(), 1u);
  EXPECT_EQ(shared->startAudioCapture(), kNqCaptureNoUnit);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureStatusTest,
    ::testing::Values(
        StatusRow{"PrintableStatusAsFourCharacters", pa::kAudioHardwareUnspecifiedError,
                  "[Mac] [AU] capture checkCaptureStatus setProperty kAudioOutputUnitProperty_EnableIO "
                  "kAudioUnitScope_Input: what"},
        StatusRow{"OtherStatusAsNumber", pa::kAudioUnitErr_InvalidProperty,
                  "[Mac] [AU] capture checkCaptureStatus setProperty kAudioOutputUnitProperty_EnableIO "
                  "kAudioUnitScope_Input: -10879"}),
    [](const ::testing::TestParamInfo<StatusRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Device choice.

struct DefaultRow {
  const char* name;
  pa::UInt32 defaultTransport;
  bool preferredChosen;
};

class CaptureDefaultChoiceTest : public VirtualCaptureTest, public ::testing::WithParamInterface<DefaultRow> {};

TEST_P(CaptureDefaultChoiceTest, UnusableDefaultGivesThePreferredInput) {
  const DefaultRow& row = GetParam();
  // A usable alternative added ahead of the USB one. The rows expecting a replacement still want
  // USB, so being built in or first in the list does not win.
  addMicrophone("BuiltInMicrophoneDevice", "MacBook Microphone", 1, 48000, pa::kAudioDeviceTransportTypeBuiltIn);
  const pa::AudioObjectID usb = addMicrophone("usb-headset-uid", "USB Headset", 1, 48000,
                                              pa::kAudioDeviceTransportTypeUSB);
  const pa::AudioObjectID defaultId = addMicrophone("default-uid", "Default Input", 1, 48000, row.defaultTransport,
                                                    true);
  auto shared = capture();
  // A default of unknown, DisplayPort, virtual or aggregate transport is passed over. The built-in
  // default is kept although a USB input is present, so the preference applies only when the
  // default is unusable.
  if (row.preferredChosen) {
    EXPECT_EQ(shared->getAudioDeviceId(), "usb-headset-uid");
    EXPECT_EQ(shared->getUsingUintAudioDeviceId(), usb);
    EXPECT_EQ(shared->transportType(), pa::kAudioDeviceTransportTypeUSB);
    EXPECT_EQ(shared->deviceName(), "USB HEADSET");
  } else {
    EXPECT_EQ(shared->getAudioDeviceId(), "default-uid");
    EXPECT_EQ(shared->getUsingUintAudioDeviceId(), defaultId);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureDefaultChoiceTest,
    ::testing::Values(DefaultRow{"TransportUnknown", 0, true},
                      DefaultRow{"DisplayPort", pa::kAudioDeviceTransportTypeDisplayPort, true},
                      DefaultRow{"Virtual", pa::kAudioDeviceTransportTypeVirtual, true},
                      DefaultRow{"Aggregate", pa::kAudioDeviceTransportTypeAggregate, true},
                      DefaultRow{"BuiltInDefaultKept", pa::kAudioDeviceTransportTypeBuiltIn, false}),
    [](const ::testing::TestParamInfo<DefaultRow>& info) { return std::string(info.param.name); });

struct SelectRow {
  const char* name;
  const char* uid;
  const char* logLine;
  bool rebuilds;
};

class CaptureSelectTest : public VirtualCaptureTest, public ::testing::WithParamInterface<SelectRow> {};

TEST_P(CaptureSelectTest, SetAudioDeviceId) {
  const SelectRow& row = GetParam();
  const pa::AudioObjectID bound = addMicrophone("bound-uid", "Bound", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  // Differs from the bound device in rate and channel count, so a record reveals which device it
  // came from: 441 stereo frames against 480.
  const pa::AudioObjectID other = addMicrophone("other-uid", "Other", 2, 44100, pa::kAudioDeviceTransportTypeUSB);
  auto shared = capture();
  ASSERT_EQ(shared->startAudioCapture(), 0);
  // Clears the unit creation made by `capture()`, so the count below is that of the selection
  // alone.
  backend_->clearOperations();
  MediaLogCapture log;

  shared->setAudioDeviceId(row.uid);
  EXPECT_EQ(MediaLogCapture::matching(row.logLine).size(), 1u) << row.logLine;
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioComponentInstanceNew), row.rebuilds ? 1u : 0u);
  EXPECT_TRUE(shared->running());
  // One cycle after the selection shows that delivery goes on without another start, whether or
  // not the unit was rebuilt.
  backend_->stepIo(1);
  const auto records = records_.records();
  ASSERT_EQ(records.size(), 1u);
  if (row.rebuilds) {
    EXPECT_EQ(shared->getUsingUintAudioDeviceId(), other);
    EXPECT_EQ(shared->getAudioDeviceId(), "other-uid");
    EXPECT_EQ(records[0].frames, 441u);
    EXPECT_EQ(records[0].channels, 2u);
  } else {
    EXPECT_EQ(shared->getUsingUintAudioDeviceId(), bound);
    EXPECT_EQ(shared->getAudioDeviceId(), "bound-uid");
    EXPECT_EQ(records[0].frames, 480u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CaptureSelectTest,
    ::testing::Values(
        SelectRow{"BoundUidChangesNothing", "bound-uid", "[Mac] [AU] capture setAudioDeviceId OUT same Id", false},
        SelectRow{"UnknownUidIsNotMate", "missing-uid", "[Mac] [AU] capture setAudioDeviceId OUT Id:missing-uid not mate",
                  false},
        SelectRow{"EmptyUidIsAnError", "", "[Mac] [AU] capture setAudioDeviceId: nil", false},
        SelectRow{"OtherUidRebuildsAndResumes", "other-uid", "[Mac] [AU] capture setAudioDeviceId OUT", true}),
    [](const ::testing::TestParamInfo<SelectRow>& info) { return std::string(info.param.name); });

struct ReplugRow {
  const char* name;
  bool running;
};

class CaptureReplugTest : public VirtualCaptureTest, public ::testing::WithParamInterface<ReplugRow> {};

// Models unplugging and replugging: the uid stays the same while the object id changes, and the
// capture has to move to the new id.
TEST_P(CaptureReplugTest, NewIdUnderTheSameUidRebuilds) {
  const ReplugRow& row = GetParam();
  addMicrophone("builtin-uid", "Built-in", 1, 48000, pa::kAudioDeviceTransportTypeBuiltIn);
  const pa::AudioObjectID first = addMicrophone("usb-uid", "USB Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  auto shared = capture();
  if (row.running) { ASSERT_EQ(shared->startAudioCapture(), 0); }
  ASSERT_EQ(shared->getUsingUintAudioDeviceId(), first);

  backend_->removeDevice(first);
  // Added without being made the default, and with the built-in input still present, so ending up
  // on it shows that the device was found again by its uid.
  const pa::AudioObjectID second = addMicrophone("usb-uid", "USB Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB);
  ASSERT_NE(second, first);
  MediaLogCapture log;
  shared->checkDeviceIdChange();

  EXPECT_EQ(shared->getUsingUintAudioDeviceId(), second);
  EXPECT_EQ(MediaLogCapture::matching("device id change from " + std::to_string(first) + " to " +
                                      std::to_string(second) + ", we restart capture")
                .size(),
            1u);
  EXPECT_EQ(shared->running(), row.running);
  // Drops earlier records, so the count reflects the two cycles after the rebuild: two if the
  // capture was running, none if it was stopped.
  records_.clear();
  backend_->stepIo(2);
  EXPECT_EQ(records_.count(), row.running ? 2u : 0u);

  // Seen again with the same id: nothing to do.
  backend_->clearOperations();
  shared->checkDeviceIdChange();
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioComponentInstanceNew), 0u);
}

INSTANTIATE_TEST_SUITE_P(Rows, CaptureReplugTest,
                         ::testing::Values(ReplugRow{"RunningResumes", true}, ReplugRow{"StoppedStaysStopped", false}),
                         [](const ::testing::TestParamInfo<ReplugRow>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Volume level.

struct VolumeRow {
  const char* name;
  float scalar;
  int level;
};

class CaptureVolumeTest : public VirtualCaptureTest, public ::testing::WithParamInterface<VolumeRow> {};

TEST_P(CaptureVolumeTest, LevelIsScalarTimes255RoundedHalfAway) {
  const VolumeRow& row = GetParam();
  const pa::AudioObjectID mic = addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  // Gives a first level of 0.2 * 255 = 51, which differs from the levels in the rows, so a refresh
  // that did nothing would be caught.
  backend_->setVolume(mic, pa::kAudioDevicePropertyScopeInput, 0, 0.2f);
  auto shared = capture();
  ASSERT_EQ(shared->volume(), 51);
  backend_->setVolume(mic, pa::kAudioDevicePropertyScopeInput, 0, row.scalar);
  // The level is cached: a change at the device shows up after this call, and records then carry
  // the new level. Half volume is 127.5, rounded to 128.
  shared->setCaptureVolumeFromSystemApi();
  EXPECT_EQ(shared->volume(), row.level);
  EXPECT_EQ(shared->getUsingAudioDeviceCaptureVolume(), static_cast<uint32_t>(row.level));
  ASSERT_EQ(shared->startAudioCapture(), 0);
  backend_->stepIo(1);
  ASSERT_EQ(records_.count(), 1u);
  EXPECT_EQ(records_.records()[0].volume, static_cast<uint32_t>(row.level));
}

INSTANTIATE_TEST_SUITE_P(Rows, CaptureVolumeTest,
                         ::testing::Values(VolumeRow{"HalfGives128", 0.5f, 128}, VolumeRow{"ZeroGives0", 0.0f, 0},
                                           VolumeRow{"FullGives255", 1.0f, 255}),
                         [](const ::testing::TestParamInfo<VolumeRow>& info) { return std::string(info.param.name); });

TEST_F(VirtualCaptureTest, UnreadableVolumeKeepsTheLevel) {
  const pa::AudioObjectID mic = addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  backend_->setVolume(mic, pa::kAudioDevicePropertyScopeInput, 0, 0.5f);
  auto shared = capture();
  ASSERT_EQ(shared->volume(), 128);
  pa::VirtualFailure failure;
  failure.kind = pa::HalCallKind::AudioObjectGetPropertyData;
  // Limits the failure to volume reads, leaving other property reads working.
  failure.selector = pa::kAudioDevicePropertyVolumeScalar;
  backend_->injectFailure(failure);
  shared->setCaptureVolumeFromSystemApi();
  // A failed read keeps the previous level instead of dropping to 0, which would look like a
  // silenced microphone.
  EXPECT_EQ(shared->volume(), 128);
  EXPECT_EQ(shared->getUsingAudioDeviceCaptureVolume(), 128u);
}

TEST_F(VirtualCaptureTest, VolumeChangeIsLoggedEveryFourthTime) {
  const pa::AudioObjectID mic = addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  backend_->setVolume(mic, pa::kAudioDevicePropertyScopeInput, 0, 0.0f);
  auto shared = capture();
  MediaLogCapture log;
  // From a start at 0 the levels run 26, 51, 51, 77, 102, 128, 153, 179, 204. That makes eight
  // changes, and the first and fifth are logged, hence 26 and 128 below.
  const float scalars[] = {0.1f, 0.2f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f};  // 0.2 twice: one change less
  for (float scalar : scalars) {
    backend_->setVolume(mic, pa::kAudioDevicePropertyScopeInput, 0, scalar);
    shared->setCaptureVolumeFromSystemApi();
  }
  const auto lines = MediaLogCapture::matching("-[NqMacAudioCapture setCaptureVolumeFromSystemApi] volume:");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "-[NqMacAudioCapture setCaptureVolumeFromSystemApi] volume:26 device:mic-uid");
  EXPECT_EQ(lines[1].message, "-[NqMacAudioCapture setCaptureVolumeFromSystemApi] volume:128 device:mic-uid");
  // Counts changes of level, not lines written: eight changes against two lines.
  EXPECT_EQ(shared->logCount(), 8);
}

// ---------------------------------------------------------------------------
// Sample-rate listener.

TEST_F(VirtualCaptureTest, SampleRateListenerFollowsTheUnit) {
  const pa::AudioObjectID a = addMicrophone("a-uid", "A", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  const pa::AudioObjectID b = addMicrophone("b-uid", "B", 1, 48000, pa::kAudioDeviceTransportTypeUSB);
  auto shared = capture();
  std::vector<std::pair<uint32_t, bool>> calls;
  // The flag is true for a removal and false for a registration, so the expected list reads as
  // pairs opening and closing on one device id.
  shared->setSampleRateListener([&](uint32_t id, bool remove) { calls.emplace_back(id, remove); });

  ASSERT_EQ(shared->startAudioCapture(), 0);  // made before the listener: registers now
  EXPECT_TRUE(shared->sampleRateListenerIsRegister());
  ASSERT_EQ(shared->stopAudioCapture(), 0);  // stopping keeps it
  ASSERT_EQ(shared->startAudioCapture(), 0);
  // Moving to another device removes the listener from the old id before registering it on the new
  // one.
  shared->setAudioDeviceId("b-uid");
  EXPECT_TRUE(shared->sampleRateListenerIsRegister());
  // Leaves one last reference under the test's control. The final removal for `b` comes when the
  // object is destroyed, and that has to happen while `calls` still exists and before it is
  // compared.
  auto keep = shared;
  shared.reset();
  NqMacAudioCapture::destroySharedIntance();
  keep.reset();

  EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, bool>>{{a, false}, {a, true}, {b, false}, {b, true}}));
}

TEST_F(VirtualCaptureTest, DestroyedInstanceIsMadeAnew) {
  addMicrophone("mic-uid", "Mic", 1, 48000, pa::kAudioDeviceTransportTypeUSB, true);
  auto first = NqMacAudioCapture::sharedInstance();
  EXPECT_EQ(NqMacAudioCapture::sharedInstance(), first);
  ASSERT_EQ(first->startAudioCapture(), 0);
  // A baseline taken after the start, so the check below measures just what the teardown disposes
  // of.
  const size_t disposedBefore = countCalls(pa::HalCallKind::AudioComponentInstanceDispose);
  NqMacAudioCapture::destroySharedIntance();
  // Destroying the shared instance gives up the class's own reference; the object lives until this
  // one goes too. The counts are therefore read after both steps.
  first.reset();
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioComponentInstanceDispose), disposedBefore + 1);
  // Destruction stops a running unit itself, without a call to `stopAudioCapture()`.
  EXPECT_EQ(countCalls(pa::HalCallKind::AudioOutputUnitStop), 1u);
  auto second = NqMacAudioCapture::sharedInstance();
  // The running state belongs to the instance, so the new one starts out stopped although the old
  // one was destroyed while running.
  EXPECT_FALSE(second->running());
}

}  // namespace
}  // namespace mervo
