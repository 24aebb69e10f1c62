#include "mervo/modules/sink/mac/mac_speaker_sink.h"

#include "mervo/modules/device_manager/mac/nq_mac_audio_device_adapte.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/media_registry.h"
#include "mervo/modules/sink/mac/speaker_test_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::DeviceErrors;
using testing::MediaLogCapture;
using testing::VirtualSpeakerTest;

enum class Op { Start, Pause, Resume, Stop };

Status run(MacSpeakerSink& sink, Op op) {
  switch (op) {
    case Op::Start: return sink.Start();
    case Op::Pause: return sink.Pause();
    case Op::Resume: return sink.Resume();
    case Op::Stop: return sink.Stop();
  }
  return Status::OK();
}

struct ControlRow {
  const char* name;
  std::vector<Op> before;
  Op op;
  int32_t code;
  const char* message;  // the refusal's text, or a log line the call writes
  MediaState state;
  std::vector<std::pair<int32_t, std::string>> errors;
};

class SpeakerControlTest : public VirtualSpeakerTest, public ::testing::WithParamInterface<ControlRow> {};

TEST_P(SpeakerControlTest, AnswersAndReports) {
  const ControlRow& row = GetParam();
  auto errors = std::make_shared<DeviceErrors>();
  {
    MacSpeakerSink sink;
    sink.SetErrorCallback(errors);
    sink.SetPullDataCb([](AudioFrame* frame) { frame->length_ = 0; });
    for (Op op : row.before) ASSERT_TRUE(run(sink, op).ok());
    MediaLogCapture log;
    const Status status = run(sink, row.op);
    EXPECT_EQ(status.code(), row.code);
    if (row.code != 0) {
      EXPECT_EQ(status.message(), row.message);
    } else {
      EXPECT_FALSE(MediaLogCapture::matching(row.message).empty()) << row.message;
    }
    EXPECT_EQ(sink.getState(), row.state);
    EXPECT_EQ(errors->errors(), row.errors);
    (void)sink.Stop();
  }
}

using Errors = std::vector<std::pair<int32_t, std::string>>;

INSTANTIATE_TEST_SUITE_P(
    Rows, SpeakerControlTest,
    ::testing::Values(
        ControlRow{"StartPlays", {}, Op::Start, 0, "MacSpeakerSink player satrt", MediaState::Started, {}},
        ControlRow{"StartOnStartedIsIgnored", {Op::Start}, Op::Start, 0,
                   "MacSpeakerSink has started, ignore this operation", MediaState::Started, {}},
        ControlRow{"StartWhilePausedIsRefused", {Op::Start, Op::Pause}, Op::Start, -120002,
                   "MacSpeakerSink::Start error", MediaState::Pased, {}},
        ControlRow{"StopOnCreatedIsRefused", {}, Op::Stop, -120002, "MacSpeakerSink::Stop error",
                   MediaState::Created, {}},
        ControlRow{"StopTwiceIsIgnored", {Op::Start, Op::Stop}, Op::Stop, 0,
                   "MacSpeakerSink has stopped, ignore this operation", MediaState::Stopped, {}},
        ControlRow{"StopAfterPauseReportsTheStoppedPlayer", {Op::Start, Op::Pause}, Op::Stop, 0,
                   "MacSpeakerSink Stop NqMacAudioPlayer result:-120052", MediaState::Stopped,
                   Errors{{-120052, "MacSpeaker stop failed"}}},
        ControlRow{"PauseStopsThePlayer", {Op::Start}, Op::Pause, 0, "MacSpeakerSink Pause NqMacAudioPlayer result:0",
                   MediaState::Pased, {}},
        ControlRow{"PauseTwiceIsIgnored", {Op::Start, Op::Pause}, Op::Pause, 0,
                   "MacSpeakerSink has paused, ignore this operation", MediaState::Pased, {}},
        ControlRow{"PauseOnCreatedIsRefused", {}, Op::Pause, -120002, "MacSpeakerSink Pause error",
                   MediaState::Created, {}},
        ControlRow{"ResumeAfterPausePlaysAgain", {Op::Start, Op::Pause}, Op::Resume, 0,
                   "MacSpeakerSink Resume NqMacAudioPlayer result:0 ", MediaState::Started, {}},
        ControlRow{"ResumeOnStartedIsRefused", {Op::Start}, Op::Resume, -120002, "MacSpeakerSink::Resume error",
                   MediaState::Started, {}},
        ControlRow{"RestartAfterStop", {Op::Start, Op::Stop}, Op::Start, 0, "MacSpeakerSink player satrt",
                   MediaState::Started, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Player failures never fail the control operation: Start and Stop report
// them, Pause and Resume only log the result.
struct PlayerFailureRow {
  const char* name;
  std::vector<Op> before;
  platform::audio::HalCallKind failing;
  Op op;
  const char* line;
  MediaState state;
  std::vector<std::pair<int32_t, std::string>> errors;
};

class SpeakerPlayerFailureTest : public VirtualSpeakerTest, public ::testing::WithParamInterface<PlayerFailureRow> {};

TEST_P(SpeakerPlayerFailureTest, IsReportedOrLoggedAndTheMoveCompletes) {
  const PlayerFailureRow& row = GetParam();
  auto errors = std::make_shared<DeviceErrors>();
  MacSpeakerSink sink;
  sink.SetErrorCallback(errors);
  for (Op op : row.before) ASSERT_TRUE(run(sink, op).ok());
  platform::audio::VirtualFailure failure;
  failure.kind = row.failing;
  backend_->injectFailure(failure);
  MediaLogCapture log;
  EXPECT_TRUE(run(sink, row.op).ok());
  EXPECT_EQ(sink.getState(), row.state);
  EXPECT_EQ(errors->errors(), row.errors);
  EXPECT_FALSE(MediaLogCapture::matching(row.line).empty()) << row.line;
  backend_->clearFailures();
  (void)sink.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpeakerPlayerFailureTest,
    ::testing::Values(
        PlayerFailureRow{"UnitStartFailureIsReported", {}, platform::audio::HalCallKind::AudioOutputUnitStart, Op::Start,
                         "MacSpeakerSink player satrt", MediaState::Started, Errors{{-120050, "MacSpeaker start failed"}}},
        PlayerFailureRow{"MissingUnitIsReported", {}, platform::audio::HalCallKind::AudioComponentInstanceNew, Op::Start,
                         "MacSpeakerSink player satrt", MediaState::Started, Errors{{-120051, "MacSpeaker start failed"}}},
        PlayerFailureRow{"UnitStopFailureIsReported", {Op::Start}, platform::audio::HalCallKind::AudioOutputUnitStop,
                         Op::Stop, "MacSpeakerSink Stop NqMacAudioPlayer result:-120052", MediaState::Stopped,
                         Errors{{-120052, "MacSpeaker stop failed"}}},
        PlayerFailureRow{"PauseFailureIsOnlyLogged", {Op::Start}, platform::audio::HalCallKind::AudioOutputUnitStop,
                         Op::Pause, "MacSpeakerSink Pause NqMacAudioPlayer result:-120052", MediaState::Pased, {}},
        PlayerFailureRow{"ResumeFailureIsOnlyLogged", {Op::Start, Op::Pause},
                         platform::audio::HalCallKind::AudioOutputUnitStart, Op::Resume,
                         "MacSpeakerSink Resume NqMacAudioPlayer result:-120050 ", MediaState::Started, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The I/O cycle must never wait on the sink's state lock: a control call
// holds it while the player stops its unit, which waits for the cycle.
TEST_F(VirtualSpeakerTest, CyclesRunWhileAControlThreadHoldsTheStateLock) {
  class LockProbe : public MacSpeakerSink {
   public:
    std::recursive_mutex& stateLock() { return state_mutex_; }
  };
  LockProbe sink;
  sink.SetPullDataCb([](AudioFrame* frame) {
    auto* s = reinterpret_cast<int16_t*>(frame->data_);
    for (int i = 0; i < 960; ++i) s[i] = 8192;
    frame->length_ = 1920;
  });
  ASSERT_TRUE(sink.Start().ok());
  std::promise<void> held;
  std::promise<void> cycled;
  std::thread control([&] {
    std::lock_guard<std::recursive_mutex> lock(sink.stateLock());
    held.set_value();
    cycled.get_future().wait();
  });
  held.get_future().wait();
  backend_->stepIo(2);  // hangs if a cycle takes the lock
  cycled.set_value();
  control.join();
  const auto played = backend_->played(speaker_);
  ASSERT_EQ(played.frames(), 2u * 480u);
  EXPECT_EQ(played.samples[2 * 480 + 1], static_cast<float>(8192 / 32767.0));
  EXPECT_TRUE(sink.Stop().ok());
}

TEST_F(VirtualSpeakerTest, MutedSpeakerIsReportedWithItsUidAndTheSinkStillStarts) {
  backend_->setMute(speaker_, platform::audio::kAudioDevicePropertyScopeOutput, true);
  auto errors = std::make_shared<DeviceErrors>();
  MacSpeakerSink sink;
  sink.SetErrorCallback(errors);
  EXPECT_TRUE(sink.Start().ok());
  EXPECT_EQ(sink.getState(), MediaState::Started);
  EXPECT_EQ(errors->errors(), (Errors{{-120055, std::string("MacSpeaker was muted, please unmuted ") + kSpeakerUid}}));
  EXPECT_TRUE(NqMacAudioPlayer::sharedInstance()->running());
  EXPECT_TRUE(sink.Stop().ok());
}

TEST_F(VirtualSpeakerTest, StartedSinkFeedsTheSpeakerAndEmptyPullsDoNotSilenceIt) {
  MacSpeakerSink sink;
  int pulls = 0;
  sink.SetPullDataCb([&pulls](AudioFrame* frame) {
    ++pulls;
    if (pulls == 2 || frame->length_ < 1920) {  // one empty pull in the middle
      frame->length_ = 0;
      return;
    }
    auto* s = reinterpret_cast<int16_t*>(frame->data_);
    for (int i = 0; i < 960; ++i) s[i] = 16384;
    frame->length_ = 1920;
  });
  ASSERT_TRUE(sink.Start().ok());
  backend_->stepIo(3);
  ASSERT_TRUE(sink.Stop().ok());
  const auto played = backend_->played(speaker_);
  ASSERT_EQ(played.frames(), 3u * 480u);
  const float expected = static_cast<float>(16384 / 32767.0);
  EXPECT_EQ(played.samples[0], expected);
  EXPECT_EQ(played.samples[2 * 480 * 2], expected) << "the cycle after the empty pull plays again";
}

TEST_F(VirtualSpeakerTest, CurrentDeviceNeverNamesTheLoopbackDevice) {
  auto* loopback = MacLoopbackAudioCapture::GetInstance();
  const std::string virtualUid = loopback->getVirtualDeviceUid();
  backend_->addDevice(platform::audio::VirtualDeviceSpec::loopbackDevice(virtualUid, "Loopback 2ch"));
  MacSpeakerSink sink;
  MediaLogCapture log;
  EXPECT_STREQ(sink.GetCurrentDeviceId(), kSpeakerUid);
  loopback->setPlayoutDeviceUid("real-out-7");
  NqMacAudioPlayer::sharedInstance()->setAudioDeviceId(virtualUid);
  EXPECT_STREQ(sink.GetCurrentDeviceId(), "real-out-7");
  loopback->setPlayoutDeviceUid("");
  EXPECT_EQ(MediaLogCapture::matching(std::string("MacSpeakerSink::GetCurrentDeviceId ") + kSpeakerUid).size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("MacSpeakerSink::GetCurrentDeviceId real-out-7").size(), 1u);
  EXPECT_TRUE(MediaLogCapture::matching("MacSpeakerSink::GetCurrentDeviceId " + virtualUid).empty());
}

struct DeviceRow {
  const char* name;
  const char* given;  // null: a null text
  std::string recorded;
  const char* logged;
};

class SpeakerSetDeviceTest : public VirtualSpeakerTest, public ::testing::WithParamInterface<DeviceRow> {};

TEST_P(SpeakerSetDeviceTest, PassesTheChoiceToTheAdapter) {
  backend_->addDevice(platform::audio::VirtualDeviceSpec::speaker("usb-out-2", "USB Speaker"));
  MacSpeakerSink sink;
  MediaLogCapture log;
  sink.SetCurrentDevice(GetParam().given);
  EXPECT_EQ(NqMacAudioDeviceAdapte::getUserSetOutputDeviceId(), GetParam().recorded);
  const std::string line = std::string("MacSpeakerSink SetCurrentDevice ") + GetParam().logged;
  ASSERT_EQ(MediaLogCapture::matching("MacSpeakerSink SetCurrentDevice").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("MacSpeakerSink SetCurrentDevice")[0].message, line);
}

INSTANTIATE_TEST_SUITE_P(Rows, SpeakerSetDeviceTest,
                         ::testing::Values(DeviceRow{"UidIsRecorded", "usb-out-2", "usb-out-2", "usb-out-2"},
                                           DeviceRow{"NullBecomesEmpty", nullptr, "", "(null)"},
                                           DeviceRow{"EmptyStaysEmpty", "", "", ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(VirtualSpeakerTest, ConstructionAndDestructionLogTheirLinesAndStop) {
  MediaLogCapture log;
  {
    MacSpeakerSink sink;
    ASSERT_TRUE(sink.Start().ok());
  }
  EXPECT_EQ(MediaLogCapture::matching("MacSpeakerSink::MacSpeakerSink").size(), 1u);
  const auto lines = MediaLogCapture::lines();
  size_t dtor = lines.size();
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].message == "MacSpeakerSink::~MacSpeakerSin") dtor = i;
  }
  ASSERT_LT(dtor, lines.size());
  bool stopped = false;
  for (size_t i = dtor; i < lines.size(); ++i) stopped |= lines[i].message == "MacSpeakerSink Stop NqMacAudioPlayer result:0";
  EXPECT_TRUE(stopped) << "the destructor stops the sink";
  EXPECT_FALSE(NqMacAudioPlayer::sharedInstance()->running());
}

TEST(MacSpeakerSinkRegistry, OneSpeakerForTwoCallsAndEightRacingThreads) {
  MacSpeakerSink::RegisterFactory();
  std::vector<std::shared_ptr<AudioSink>> got(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < got.size(); ++i)
    threads.emplace_back([&got, i] { got[i] = MediaRegistry::GetInstance().getSpeakerSink(); });
  for (auto& t : threads) t.join();
  std::set<std::shared_ptr<AudioSink>> distinct(got.begin(), got.end());
  ASSERT_EQ(distinct.size(), 1u);
  ASSERT_NE(dynamic_cast<MacSpeakerSink*>(got[0].get()), nullptr);
  EXPECT_EQ(MediaRegistry::GetInstance().getSpeakerSink(), got[0]);
}

}  // namespace
}  // namespace mervo
