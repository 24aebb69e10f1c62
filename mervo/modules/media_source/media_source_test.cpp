/*
 * Checks the base classes of the media sources through small concrete subclasses: state changes
 * and their log lines, setter limits, default values and error reporting to an observer. Each test
 * makes fresh sources, so a refused setter can be compared with known defaults. Log checks go
 * through MediaLogCapture, which must exist before the calls whose lines are wanted, since it
 * installs the log writer and level and empties the store. The exact message and error texts are
 * part of what is tested.
 */
#include "mervo/modules/media_source/media_source.h"

#include "mervo/modules/media_source/inert_audio_source.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/media_state_test_support.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace mervo {
namespace {

using testing::LogLine;
using testing::MediaLogCapture;
using testing::kMediaStateNames;

// Writes the state directly, past the transition table and without a log line, so a test can begin
// in any state, even one that takes several moves to reach.
class TestAudioSource : public testing::InertAudioSource {
 public:
  void forceState(MediaState state) { state_.store(state); }
};

// Fills in only the pure virtual methods, so the setters and default answers under test are those
// of VideoSource itself.
class TestVideoSource : public VideoSource {
 public:
  Status Start() override { return Status(); }
  Status Pause() override { return Status(); }
  Status Resume() override { return Status(); }
  Status Stop() override { return Status(); }
  void RemovePushMediaDataCb(const std::string&) override {}
  void SetPushMediaDataCb(VideoFrameCallback, const std::string&, bool) override {}
};

// Records device errors only; the other notifications are ignored. The message is copied into a
// string, so it can be compared after the call no matter how long the caller's text lives.
class TestObserver : public SourceCallBack {
 public:
  void OnScreenCaptureStarted() override {}
  void OnScreenCapturePaused(int32_t) override {}
  void OnScreenCaptureResumed(int32_t) override {}
  void OnScreenCaptureStoped(int32_t) override {}
  void OnFirstLocalVideoFrame(int32_t, int32_t) override {}
  void OnFirstLocalScreenFrame(int32_t, int32_t) override {}
  void OnDeviceError(int32_t code, const char* message) override {
    ++errors;
    lastCode = code;
    lastMessage = message;
  }
  int errors = 0;
  int32_t lastCode = 0;
  std::string lastMessage;
};

TEST(MediaStateTest, NamesAreTheNineTextsWithPased) {
  // Casting the index works because the states are numbered without gaps from 0, in the order of
  // the expected names.
  for (int i = 0; i < kMediaStateCount; ++i) {
    EXPECT_STREQ(mediaStateName(static_cast<MediaState>(i)), kMediaStateNames[i]) << i;
  }
  EXPECT_STREQ(mediaStateName(MediaState::Pased), "Pased");
}

TEST(MediaSourceStateTest, NewSourceIsCreated) {
  TestAudioSource source;
  EXPECT_EQ(source.getState(), MediaState::Created);
}

// Every one of the 81 changes, from a source forced into the row's state.
TEST(MediaSourceStateTest, AllTransitionsFollowTheTableWithTheirLines) {
  // 81 is 9 source states times 9 wanted states. The arguments are the file that the log lines
  // should name as sender and the prefix of their text.
  testing::ExpectEveryChangeFollowsTheTable<TestAudioSource>("media_source.cpp", "Media Source");
}

TEST(MediaSourceStateTest, CreatedToStartedIsRefusedAndNamesBothStates) {
  // At info level both accepted and refused changes would be recorded, so the filter on "INVALID"
  // picks out the refusal.
  MediaLogCapture capture(kLogInfo);
  TestAudioSource source;
  EXPECT_FALSE(source.changeState(MediaState::Started));
  EXPECT_EQ(source.getState(), MediaState::Created);
  const auto lines = MediaLogCapture::matching("INVALID");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Media Source: INVALID state change from Created to Started");
}

TEST(MediaSourceStateTest, FullCycleAndRestartFromStopped) {
  TestAudioSource source;
  // The first round goes through pause and resume, the second goes straight from Started to
  // Stopping. In between, Stopped leads back to Starting, and at the end Stopped leads to
  // Destroyed.
  const MediaState path[] = {MediaState::Starting, MediaState::Started,  MediaState::Pausing, MediaState::Pased,
                             MediaState::Resuming, MediaState::Started,  MediaState::Stopping, MediaState::Stopped,
                             MediaState::Starting, MediaState::Started,  MediaState::Stopping, MediaState::Stopped,
                             MediaState::Destroyed};
  for (MediaState next : path) {
    EXPECT_TRUE(source.changeState(next)) << mediaStateName(next);
  }
  // Destroyed is final: all nine targets are refused, Destroyed itself included.
  for (int to = 0; to < kMediaStateCount; ++to) {
    EXPECT_FALSE(source.changeState(static_cast<MediaState>(to))) << kMediaStateNames[to];
  }
  EXPECT_EQ(source.getState(), MediaState::Destroyed);
}

// The lines are written only at their levels.
TEST(MediaSourceStateTest, LinesFollowTheLogLevel) {
  MediaLogCapture capture(kLogError);
  TestAudioSource source;
  // Accepted, so its line has info level and is filtered out. It also moves the source to
  // Starting, the state that the error line below must name.
  EXPECT_TRUE(source.changeState(MediaState::Starting));
  EXPECT_FALSE(source.changeState(MediaState::Pased));
  const auto lines = MediaLogCapture::lines();
  // Counts every captured line, not just matching ones, so a stray info line would fail the test.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "Media Source: INVALID state change from Starting to Pased");
}

TEST(AudioSourceTest, DefaultsOfTheBase) {
  TestAudioSource source;
  EXPECT_EQ(source.GetSampleRate(), 48000);
  EXPECT_EQ(source.GetChannels(), 2);
  EXPECT_EQ(source.GetBitsPerSample(), 16);
  EXPECT_EQ(source.GetFrameDuration(), 10);
  EXPECT_EQ(source.GetDeviceType(), 5);
  EXPECT_EQ(source.GetCurrentDeviceName(), "");
  source.ReservedAction();
  EXPECT_EQ(source.ReservedLevel(), 0.0);
  EXPECT_EQ(source.ReservedFlag(), 0);
}

// The flag picks the setter, the getter and the expected error text together, so one loop serves
// both parameters.
struct AudioSetterCase {
  const char* name;
  bool sampleRate;  // else channels
  int32_t value;
  bool accepted;
};

// The rows sit on both sides of each limit: 7999 and 8000, 48000 and 48001, then 0 and 1, 2 and 3
// for channels.
constexpr AudioSetterCase kAudioSetterCases[] = {
    {"RateBelowRangeRefused", true, 7999, false},  {"RateLowerBoundAccepted", true, 8000, true},
    {"RateUpperBoundAccepted", true, 48000, true}, {"RateAboveRangeRefused", true, 48001, false},
    {"NoChannelsRefused", false, 0, false},        {"MonoAccepted", false, 1, true},
    {"StereoAccepted", false, 2, true},            {"ThreeChannelsRefused", false, 3, false},
};

TEST(AudioSourceTest, SettersAcceptOnlyTheirRanges) {
  for (const AudioSetterCase& c : kAudioSetterCases) {
    SCOPED_TRACE(c.name);
    TestAudioSource source;
    // A stored value that no row sets, to see that a refusal keeps it.
    ASSERT_TRUE(c.sampleRate ? source.SetSampleRate(16000).ok() : source.SetChannels(1).ok());
    // This is 16000 for a rate row and 1 for a channel row. Both differ from the defaults of 48000
    // and 2, so a refusal that fell back to the default would be noticed too.
    const int32_t before = c.sampleRate ? source.GetSampleRate() : source.GetChannels();
    const Status status = c.sampleRate ? source.SetSampleRate(c.value) : source.SetChannels(c.value);
    const int32_t after = c.sampleRate ? source.GetSampleRate() : source.GetChannels();
    if (c.accepted) {
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(after, c.value);
    } else {
      EXPECT_EQ(status.code(), -1);
      EXPECT_EQ(status.message(), c.sampleRate ? "Audio frame sample rate not at [8000, 48000]"
                                               : "Audio frame channels not at [1, 2]");
      EXPECT_EQ(after, before);
    }
  }
}

TEST(AudioSourceTest, PlainSettersStoreAnything) {
  TestAudioSource source;
  // 24 and the 20 below differ from the defaults of 16 and 10, so reading them back proves that
  // they were stored.
  EXPECT_TRUE(source.SetBitsPerSample(24).ok());
  EXPECT_TRUE(source.SetFrameDuration(20).ok());
  EXPECT_EQ(source.GetBitsPerSample(), 24);
  EXPECT_EQ(source.GetFrameDuration(), 20);
}

TEST(AudioSourceTest, EnableAutoAdjustVolumeLogsTheFlag) {
  MediaLogCapture capture(kLogInfo);
  TestAudioSource source;
  source.EnableAutoAdjustVolume(true);
  source.EnableAutoAdjustVolume(false);
  // The lines come back in the order they were written, so index 0 belongs to the call with true
  // and index 1 to the call with false.
  const auto lines = MediaLogCapture::matching("EnableAutoAdjustVolume");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "EnableAutoAdjustVolume: 1");
  EXPECT_EQ(lines[1].message, "EnableAutoAdjustVolume: 0");
  EXPECT_EQ(lines[0].level, kLogInfo);
}

struct ResolutionCase {
  const char* name;
  int32_t width;
  int32_t height;
  const char* error;  // null: accepted
};

// Refused rows pass one limit by a single pixel where they can: 2161 wide in portrait, 4097 on the
// long side. The 4096x4096 row is not narrower than it is high, so it takes the landscape branch
// and fails because 4096 exceeds 2160.
constexpr ResolutionCase kResolutionCases[] = {
    {"PortraitLimitAccepted", 2160, 4096, nullptr},
    {"LandscapeLimitAccepted", 4096, 2160, nullptr},
    {"SquareAtShortLimitAccepted", 2160, 2160, nullptr},
    {"PortraitTooWideRefused", 2161, 4096, "Frame resolution exceeds upper limit, max is [2160, 4096]"},
    {"PortraitTooTallRefused", 1080, 4097, "Frame resolution exceeds upper limit, max is [2160, 4096]"},
    {"SquareTooLargeGetsLandscapeText", 4096, 4096, "Frame resolution exceeds upper limit, max is [4096, 2160]"},
    {"LandscapeTooWideRefused", 4097, 1080, "Frame resolution exceeds upper limit, max is [4096, 2160]"},
};

TEST(VideoSourceTest, ResolutionLimitsDependOnOrientation) {
  for (const ResolutionCase& c : kResolutionCases) {
    SCOPED_TRACE(c.name);
    TestVideoSource source;
    const Status status = source.SetResolution(c.width, c.height);
    if (c.error == nullptr) {
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(source.GetResolution(), std::make_pair(c.width, c.height));
    } else {
      EXPECT_EQ(status.code(), -1);
      EXPECT_EQ(status.message(), c.error);
      // Neither side may change: a refusal that had already stored the width would show here.
      EXPECT_EQ(source.GetResolution(), std::make_pair(1280, 720));
    }
  }
}

struct FrameRateCase {
  const char* name;
  int32_t rate;
  bool accepted;
};

// Zero is the lowest accepted rate. The negative row covers the unsigned comparison, where -1
// becomes a huge number instead of slipping in below 60.
constexpr FrameRateCase kFrameRateCases[] = {
    {"SixtyAccepted", 60, true},
    {"ZeroAccepted", 0, true},
    {"SixtyOneRefused", 61, false},
    {"NegativeRefused", -1, false},
};

TEST(VideoSourceTest, FrameRateUpToSixty) {
  for (const FrameRateCase& c : kFrameRateCases) {
    SCOPED_TRACE(c.name);
    TestVideoSource source;
    const Status status = source.SetFrameRate(c.rate);
    if (c.accepted) {
      EXPECT_TRUE(status.ok());
      EXPECT_EQ(source.GetFrameRate(), c.rate);
    } else {
      EXPECT_EQ(status.code(), -1);
      EXPECT_EQ(status.message(), "Frame rate exceeds upper limit, max is 60fps");
      // The source is new for each row, so a refused rate must leave the default of 30.
      EXPECT_EQ(source.GetFrameRate(), 30);
    }
  }
}

TEST(VideoSourceTest, UnsupportedOperationsAnswerMinusTwo) {
  TestVideoSource source;
  struct Row {
    const char* name;
    Status status;
    const char* text;
  };
  // The operations run while this array is built; the loop below only compares the stored results.
  const Row rows[] = {
      {"SetCameraFacing", source.SetCameraFacing(1), "Current Platform not support SetCameraFacing"},
      {"SwitchCamera", source.SwitchCamera(), "Current Platform not support SwitchCamera"},
      {"SetResolutionMode", source.SetResolutionMode(2), "Current Platform not support SetResolutionMode"},
      {"SetCurrentDevice", source.SetCurrentDevice("cam0"), "SetCurrentDevice not implemented"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.status.code(), -2);
    EXPECT_EQ(row.status.message(), row.text);
  }
}

TEST(VideoSourceTest, DefaultsAndNeutralQuery) {
  TestVideoSource source;
  EXPECT_EQ(source.GetFrameRate(), 30);
  EXPECT_EQ(source.GetResolution(), std::make_pair(1280, 720));
  EXPECT_TRUE(source.ReservedQuery());
  VideoFrame frame;
  // The base drops the frame, so there is nothing to check beyond the call returning.
  source.PushVideoFrame(&frame);
}

// A frame's defaults are its own and differ from those of a VideoSource: 640x360 at 20 against
// 1280x720 at 30. The texture id starts at -1, not at 0 like the other plain fields.
TEST(MediaFrameTest, VideoFrameDefaults) {
  const VideoFrame frame;
  EXPECT_EQ(frame.format_, 0);
  EXPECT_EQ(frame.buffer_type_, 0);
  EXPECT_EQ(frame.data_, nullptr);
  EXPECT_EQ(frame.texture_id_, -1);
  EXPECT_EQ(frame.length_, 0);
  EXPECT_EQ(frame.width_, 640);
  EXPECT_EQ(frame.height_, 360);
  EXPECT_EQ(frame.timestamp_, 0);
  EXPECT_EQ(frame.rotation_, 0);
  EXPECT_EQ(frame.frame_rate_, 20);
  EXPECT_EQ(frame.user_frame_rate_, 20);
  EXPECT_EQ(frame.opaque_, 0);
  EXPECT_EQ(frame.extra_, 0);
}

TEST(MediaFrameTest, AudioFrameCarriesTheVolumeFeedback) {
  AudioFrame frame;
  EXPECT_FALSE(frame.callback_);
  uint32_t got = 0;
  frame.callback_ = [&got](uint32_t level) { got = level; };
  // Copying the frame copies the callback too. The lambda holds a reference to the local variable,
  // so calling it through the copy still changes that variable.
  const AudioFrame copy = frame;
  copy.callback_(200);
  EXPECT_EQ(got, 200u);
}

TEST(ErrorCodeProcessTest, ReportReachesALiveObserverOnly) {
  TestAudioSource source;
  auto observer = std::make_shared<TestObserver>();
  source.ReportError(-5, "before");  // no observer yet
  source.SetErrorCallback(observer);
  source.ReportError(-7, "device lost");
  // A count of exactly 1 also shows that the report made before the observer was set was dropped,
  // not kept and delivered later.
  EXPECT_EQ(observer->errors, 1);
  EXPECT_EQ(observer->lastCode, -7);
  EXPECT_EQ(observer->lastMessage, "device lost");

  // Only a weak reference is kept.
  std::weak_ptr<TestObserver> weak = observer;
  // This was the last strong reference, so the expiry below proves that the source holds none. The
  // final report then has to cope with an observer that is gone.
  observer.reset();
  EXPECT_TRUE(weak.expired());
  source.ReportError(-8, "gone");
}

TEST(ErrorCodeProcessTest, SecondObserverReplacesTheFirst) {
  TestVideoSource source;
  // Both observers stay alive to the end of the test, so a count of 0 for the first comes from
  // being replaced, not from having expired.
  auto first = std::make_shared<TestObserver>();
  auto second = std::make_shared<TestObserver>();
  source.SetErrorCallback(first);
  source.SetErrorCallback(second);
  source.ReportError(-3, "x");
  EXPECT_EQ(first->errors, 0);
  EXPECT_EQ(second->errors, 1);
}

}  // namespace
}  // namespace mervo
