/*
 * Tests the engine core: shedding and recovery of poor streams, ownership of audio and video
 * streams, the audio red size, playout fed to screen-audio streams, and channel numbering. There
 * is no timer behind the shedding; a quality report runs an evaluation once 4000 ms have passed,
 * so tests move a simulated clock and then report, and the order of reports matters. Results are
 * read from the boost entries and from captured log lines, whose counts add up over a whole test.
 * Channel ids and the red size are process-wide, so tests restore them or run in a fresh process.
 */
#include "vesmo/engine/common/WebRTCMediaEngine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/common/engine_channel_counter.h"
#include "vesmo/engine/video_engine/WebRTCVideoRecvChannelAPI.h"
#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/engine/voice_engine/WebRTCAudioSendChannelAPI.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_audio.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/testing/fresh_process.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

using vesmo::test::LogCapture;

// A report of kind 0 leaves no entry in the table, so none of these may be 0.
constexpr int32_t kAudio = WebRTCMediaEngine::kBoostKindAudio;
constexpr int32_t kBig = WebRTCMediaEngine::kBoostKindCameraBig;
constexpr int32_t kSmall = WebRTCMediaEngine::kBoostKindCameraSmall;
constexpr int32_t kScreen = WebRTCMediaEngine::kBoostKindScreen;

// Puts the process-wide live channel count back where it was, so the
// statistics cadence of later tests holds.
class LiveChannelsRestored {
 public:
  LiveChannelsRestored() : live_(EngineChannelCounter::LiveChannels()) {}
  // Lowers the count step by step to the saved value; a count already at or below it is left
  // alone. It has to run after the streams of the test are gone, or their channels would be taken
  // off twice.
  ~LiveChannelsRestored() {
    while (EngineChannelCounter::LiveChannels() > live_) EngineChannelCounter::Update(false);
  }

 private:
  const int32_t live_;
};

// Every test here that creates an audio send channel puts this config on its stream first. Fields
// not set below are zero from the value initialisation.
AudioProcessConfig PlainProcessConfig() {
  AudioProcessConfig config{};
  config.aec_enable = true;
  config.mode1_path = "";
  config.mode2_path = "";
  return config;
}

// The boost logic only sees stream addresses and kinds: stand-ins do for
// the streams that are not under test themselves.
class BoostTest : public ::testing::Test {
 protected:
  // In milliseconds, while the simulated clock is constructed with microseconds, hence the factor
  // of 1000 below.
  static constexpr int64_t kStartMs = 1000000;

  BoostTest() : clock_(kStartMs * 1000), engine_(&clock_) { engine_.SetBoostSwitch(1); }

  // An address inside keys_, different for each index from 0 to 7. The byte behind it has no
  // meaning.
  const void* Key(int index) const { return &keys_[index]; }
  void Report(int index, int32_t kind, uint8_t loss, int64_t rtt) {
    engine_.ReportStreamQuality(Key(index), kind, loss, rtt);
  }
  // A missing entry gives false and also fails the test, so EXPECT_FALSE(Alive(i)) cannot pass
  // just because the entry is gone.
  bool Alive(int index) const {
    const std::optional<BoostEntry> entry = engine_.GetBoostEntry(Key(index));
    EXPECT_TRUE(entry.has_value());
    return entry.has_value() && entry->alive;
  }
  // Time since the start.
  void At(int64_t ms) { clock_.AdvanceTimeMilliseconds(kStartMs + ms - clock_.TimeInMilliseconds()); }

  // Audio (0), camera big (1) and camera small (2), all at the thresholds.
  void ReportThreeBad() {
    // Audio comes first, so when an evaluation is due it runs on this report and sees the camera
    // entries as they were in the round before.
    Report(0, kAudio, 13, 301);
    Report(1, kBig, 31, 301);
    Report(2, kSmall, 31, 301);
  }

  // Declared before the engine, which holds its address, so it is built earlier and destroyed
  // later.
  vesmo::SimulatedClock clock_;
  WebRTCMediaEngine engine_;
  LogCapture log_;
  char keys_[8] = {};
};

// 2 is binary 10 and leaves boost off, 3 is binary 11 and turns it on. BoostSwitch() still returns
// the value as it was given.
TEST_F(BoostTest, SwitchTakesOnlyTheLowestBit) {
  struct Row {
    const char* name;
    int32_t value;
    bool on;
  };
  const Row rows[] = {
      {"zero_is_off", 0, false},
      {"one_is_on", 1, true},
      {"two_is_off", 2, false},
      {"three_is_on", 3, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engine_.SetBoostSwitch(row.value);
    EXPECT_EQ(engine_.BoostSwitch(), row.value);
    EXPECT_EQ(engine_.BoostOn(), row.on);
  }
}

TEST_F(BoostTest, SwitchedOffNothingChangesAndNothingIsBypassed) {
  ReportThreeBad();
  At(4000);
  ReportThreeBad();
  At(8000);
  ReportThreeBad();
  ASSERT_FALSE(Alive(1)) << "the same reports shed with boost on";
  // The entry was shed a moment ago and no report follows, yet the answer is false at once: the
  // switch counts at the time of the query.
  engine_.SetBoostSwitch(0);
  EXPECT_FALSE(engine_.IsStreamBypassed(Key(1), kBig));

  // A second core that was never switched on. Its reports are far beyond the thresholds and still
  // create no entries.
  WebRTCMediaEngine off(&clock_);
  for (int64_t t : {12000, 16000, 20000}) {
    At(t);
    off.ReportStreamQuality(Key(0), kAudio, 255, 1000);
    off.ReportStreamQuality(Key(1), kBig, 255, 1000);
    off.ReportStreamQuality(Key(2), kSmall, 255, 1000);
  }
  EXPECT_EQ(off.BoostEntryCount(), 0u);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(off.IsStreamBypassed(Key(i), kBig));
}

TEST_F(BoostTest, KindZeroIsNotTracked) {
  Report(0, 0, 255, 1000);
  EXPECT_EQ(engine_.BoostEntryCount(), 0u);
}

// Eleven rounds, 4000 ms apart, with values far past the thresholds. The same reports with a third
// entry would shed, so it takes more than two entries to lose one.
TEST_F(BoostTest, TwoEntriesStayAlive) {
  for (int64_t t = 0; t <= 40000; t += 4000) {
    At(t);
    Report(0, kAudio, 255, 1000);
    Report(1, kBig, 255, 1000);
  }
  EXPECT_EQ(engine_.BoostEntryCount(), 2u);
  EXPECT_TRUE(Alive(0));
  EXPECT_TRUE(Alive(1));
  EXPECT_FALSE(log_.Contains("BOOST "));
}

// Three bad entries are enough in number, but none of them is audio. The table is then not judged
// as lost at all, which the missing log line shows.
TEST_F(BoostTest, WithoutAudioEntryAllStayAlive) {
  for (int64_t t = 0; t <= 40000; t += 4000) {
    At(t);
    Report(0, kScreen, 255, 1000);
    Report(1, kBig, 255, 1000);
    Report(2, kSmall, 255, 1000);
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Alive(i));
  EXPECT_FALSE(log_.Contains("All streams worsely lost"));
}

// Evaluations run 4000 ms apart, counted from the first attempt: the big
// camera stream goes first, the small one next, and with no screen entry
// nothing more is shed.
TEST_F(BoostTest, SheddingBigThenSmallEvery4000Ms) {
  struct Step {
    const char* name;
    int64_t at_ms;
    bool big_alive;
    bool small_alive;
    // Running total: the log is not cleared between the steps.
    size_t all_lost_lines;
  };
  const Step steps[] = {
      {"first_attempt_only_starts_the_interval", 0, true, true, 0},
      {"3999ms_is_too_early", 3999, true, true, 0},
      {"4000ms_sheds_the_big_stream", 4000, false, true, 1},
      {"next_interval_counts_from_there", 7999, false, true, 1},
      {"8000ms_sheds_the_small_stream", 8000, false, false, 2},
      {"no_screen_entry_nothing_more", 12000, false, false, 3},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    At(step.at_ms);
    ReportThreeBad();
    EXPECT_EQ(Alive(1), step.big_alive);
    EXPECT_EQ(Alive(2), step.small_alive);
    EXPECT_TRUE(Alive(0)) << "audio is never shed";
    EXPECT_EQ(log_.Count("BOOST All streams worsely lost"), step.all_lost_lines);
  }
  // Evaluations run at 4000, 8000 and 12000. The big stream is shed at the first and found lost at
  // the other two, the small one is shed at the second and found lost at the third.
  EXPECT_EQ(log_.Count("BOOST High stream to be lost state"), 1u);
  EXPECT_EQ(log_.Count("BOOST Low stream to be lost state"), 1u);
  EXPECT_EQ(log_.Count("BOOST High stream already lost before"), 2u);
  EXPECT_EQ(log_.Count("BOOST Low stream already lost before"), 1u);
  EXPECT_EQ(log_.Count("Screen stream"), 0u);
  EXPECT_TRUE(engine_.IsStreamBypassed(Key(1), kBig));
  EXPECT_TRUE(engine_.IsStreamBypassed(Key(2), kSmall));
  EXPECT_FALSE(engine_.IsStreamBypassed(Key(0), kAudio));
  // Each query above that was answered with true left one line; its number tells the big stream
  // (1) from the small one (2).
  EXPECT_EQ(log_.Count("BOOST This stream bypass, is 1"), 1u);
  EXPECT_EQ(log_.Count("BOOST This stream bypass, is 2"), 1u);
}

// One stream goes per evaluation: big at 4000, small at 8000, screen at 12000. The evaluation at
// 16000 finds all three lost and sheds nothing more, audio included.
TEST_F(BoostTest, ScreenIsShedAfterBothCameraStreams) {
  struct Step {
    int64_t at_ms;
    bool screen_alive;
  };
  for (const Step& step : {Step{0, true}, Step{4000, true}, Step{8000, true}, Step{12000, false}, Step{16000, false}}) {
    At(step.at_ms);
    ReportThreeBad();
    Report(3, kScreen, 31, 301);
    EXPECT_EQ(Alive(3), step.screen_alive) << step.at_ms;
  }
  EXPECT_EQ(log_.Count("BOOST Screen stream to be lost state"), 1u);
  EXPECT_EQ(log_.Count("BOOST Screen stream already lost before"), 1u);
}

// An entry is bad above 300 ms of RTT with a loss of at least 31 (video)
// or 13 (audio); any entry that is not bad stops the shedding.
TEST_F(BoostTest, BadNeedsRttAbove300AndTheKindsLoss) {
  struct Row {
    const char* name;
    int64_t rtt;
    uint8_t audio_loss;
    uint8_t video_loss;
    bool shed;
  };
  // Each good row has one value just short of its threshold and the others far above, so that one
  // value alone must stop the shedding.
  const Row rows[] = {
      {"thresholds_are_bad", 301, 13, 31, true},
      {"rtt_300_is_never_bad", 300, 255, 255, false},
      {"audio_loss_12_is_good", 301, 12, 255, false},
      {"video_loss_30_is_good", 1000, 255, 30, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new core for each row, while the clock runs on from the last one. That does no harm, since
    // the interval counts from this core's own first attempt.
    WebRTCMediaEngine engine(&clock_);
    engine.SetBoostSwitch(1);
    // Three rounds: the first starts the interval, the second can shed the big stream and the
    // third the small one.
    for (int step = 0; step < 3; ++step) {
      clock_.AdvanceTimeMilliseconds(4000);
      engine.ReportStreamQuality(Key(0), kAudio, row.audio_loss, row.rtt);
      engine.ReportStreamQuality(Key(1), kBig, row.video_loss, row.rtt);
      engine.ReportStreamQuality(Key(2), kSmall, row.video_loss, row.rtt);
    }
    EXPECT_EQ(!engine.GetBoostEntry(Key(1))->alive, row.shed);
    EXPECT_EQ(!engine.GetBoostEntry(Key(2))->alive, row.shed);
  }
}

// Shed at 4000 (big) and 8000 (small); good reports from then on. The
// small stream needs more than 60000 ms, the big one more than 180000.
TEST_F(BoostTest, RecoveryWaitsItsHoldTime) {
  At(0);
  ReportThreeBad();
  At(4000);
  ReportThreeBad();
  At(8000);
  ReportThreeBad();
  ASSERT_FALSE(Alive(1));
  ASSERT_FALSE(Alive(2));

  struct Step {
    const char* name;
    int64_t at_ms;
    bool big_alive;
    bool small_alive;
  };
  // The small stream was lost at 8000: at 68000 exactly 60000 ms have passed, which is not enough,
  // and the next evaluation at 72000 brings it back. The big one was lost at 4000: 184000 is
  // exactly 180000 ms later, and 188000 is the first evaluation beyond it.
  const Step steps[] = {
      {"good_report_early_brings_nothing", 12000, false, false},
      {"small_exactly_60000ms_stays_lost", 68000, false, false},
      {"small_after_more_than_60000ms", 72000, false, true},
      {"big_still_held", 76000, false, true},
      {"big_exactly_180000ms_stays_lost", 184000, false, true},
      {"big_after_more_than_180000ms", 188000, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    At(step.at_ms);
    Report(0, kAudio, 0, 20);  // good
    // The video reports stay bad throughout. One good entry, here audio, is enough for an
    // evaluation to recover rather than shed.
    Report(1, kBig, 31, 301);
    Report(2, kSmall, 31, 301);
    EXPECT_EQ(Alive(1), step.big_alive);
    EXPECT_EQ(Alive(2), step.small_alive);
  }
  EXPECT_EQ(log_.Count("BOOST Recover low stream from lost state"), 1u);
  EXPECT_EQ(log_.Count("BOOST Recover high stream from lost state"), 1u);
  EXPECT_FALSE(engine_.IsStreamBypassed(Key(1), kBig));
}

// The screen stream is held more than 60000 ms too. A good evaluation
// between the shedding of the small and the screen stream puts 8000 ms
// between their lost times, so the screen's own hold decides.
TEST_F(BoostTest, ScreenRecoveryWaitsMoreThan60000Ms) {
  struct Step {
    const char* name;
    int64_t at_ms;
    bool good;
    bool small_alive;
    bool screen_alive;
  };
  // The small stream, lost at 8000, is back at 68001, 60001 ms later. The screen, lost at 16000,
  // has waited exactly 60000 ms at 76000 and returns at 80000. Every step is at least 4000 ms
  // after the one before, so each step after the first gets its evaluation.
  const Step steps[] = {
      {"first_attempt", 0, false, true, true},
      {"big_shed", 4000, false, true, true},
      {"small_shed_at_8000", 8000, false, false, true},
      {"good_evaluation_sheds_nothing", 12000, true, false, true},
      {"screen_shed_at_16000", 16000, false, false, false},
      {"small_back_first", 68001, true, true, false},
      {"screen_exactly_60000ms_stays_lost", 76000, true, true, false},
      {"screen_after_more_than_60000ms", 80000, true, true, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    At(step.at_ms);
    // The audio report comes first and runs the evaluation.
    Report(0, kAudio, step.good ? 0 : 13, step.good ? 20 : 301);
    Report(1, kBig, 31, 301);
    Report(2, kSmall, 31, 301);
    Report(3, kScreen, 31, 301);
    EXPECT_EQ(Alive(2), step.small_alive);
    EXPECT_EQ(Alive(3), step.screen_alive);
    // Shed at 4000, the big stream is held 180000 ms.
    EXPECT_EQ(Alive(1), step.at_ms < 4000);
  }
  EXPECT_EQ(log_.Count("BOOST Screen stream to be lost state"), 1u);
  EXPECT_EQ(log_.Count("BOOST Recover screen stream from lost state"), 1u);
}

TEST_F(BoostTest, OneRecoveryPerEvaluation) {
  At(0);
  ReportThreeBad();
  Report(3, kScreen, 31, 301);
  // Sheds big at 4000, small at 8000 and screen at 12000.
  for (int64_t t : {4000, 8000, 12000}) {
    At(t);
    ReportThreeBad();
    Report(3, kScreen, 31, 301);
  }
  ASSERT_FALSE(Alive(1));
  ASSERT_FALSE(Alive(2));
  ASSERT_FALSE(Alive(3));
  // Far beyond every hold time, the entries come back one evaluation at a
  // time, in table order.
  At(400000);
  Report(0, kAudio, 0, 20);
  // Both hold times are long over, so a core that recovered all it could in one evaluation would
  // fail here.
  EXPECT_FALSE(Alive(1) && Alive(2));
  EXPECT_TRUE(Alive(1));
  // 4000 ms on, as the next evaluation is not due earlier. A single audio report is enough to run
  // it.
  At(404000);
  Report(0, kAudio, 0, 20);
  EXPECT_TRUE(Alive(2));
  EXPECT_FALSE(Alive(3));
  At(408000);
  Report(0, kAudio, 0, 20);
  EXPECT_TRUE(Alive(3));
  EXPECT_EQ(log_.Count("BOOST Recover screen stream from lost state"), 1u);
}

// --- Streams the core owns ---------------------------------------------------

class CoreStreamsTest : public ::testing::Test {
 protected:
  CoreStreamsTest() : clock_(1000000000), engine_(&clock_) {}

  // Declared first and so destroyed last, after the engine has deleted its streams and their
  // channels have left the count.
  LiveChannelsRestored restored_;
  vesmo::SimulatedClock clock_;
  WebRTCMediaEngine engine_;
  LogCapture log_;
};

TEST_F(CoreStreamsTest, ListsKeepCreationOrderAndDeletionRemovesOnlyItsOwn) {
  WebRTCAudioStream* a = engine_.CreateAudioStream(0);
  WebRTCAudioStream* b = engine_.CreateAudioStream(1);
  WebRTCAudioStream* c = engine_.CreateAudioStream(0);
  WebRTCVideoStream* v = engine_.CreateVideoStream(1);
  EXPECT_EQ(log_.Count("CreateAudioStream: "), 3u);
  EXPECT_EQ(log_.Count("CreateVideoStream: "), 1u);
  // Compares the pointers in order, so a list sorted or filled in another way fails.
  EXPECT_EQ(engine_.AudioStreams(), (std::vector<WebRTCAudioStream*>{a, b, c}));
  EXPECT_EQ(b->AudioStreamType(), 1);

  engine_.DeleteAudioStream(b);
  EXPECT_EQ(engine_.AudioStreams(), (std::vector<WebRTCAudioStream*>{a, c}));
  EXPECT_TRUE(log_.Contains("WebRTCAudioStream dtor, audio stream type: 1"));

  // Another core's stream is not this core's to delete.
  WebRTCMediaEngine other(&clock_);
  // Created by the other core, so it is in that core's list alone. The two deletions below, of a
  // stream not owned and of null, must change neither list.
  WebRTCVideoStream* foreign = other.CreateVideoStream(1);
  engine_.DeleteVideoStream(foreign);
  engine_.DeleteAudioStream(nullptr);
  EXPECT_EQ(other.VideoStreams(), std::vector<WebRTCVideoStream*>{foreign});
  EXPECT_EQ(engine_.VideoStreams(), std::vector<WebRTCVideoStream*>{v});
  // This is the refused call: the request is logged before or regardless of whether the stream is
  // found. No other video deletion has been made yet.
  EXPECT_EQ(log_.Count("DeleteVideoStream: "), 1u);
  other.DeleteVideoStream(foreign);
  EXPECT_TRUE(other.VideoStreams().empty());
}

TEST(OwnCoreTest, StreamsGoWithTheirCore) {
  LiveChannelsRestored restored;
  LogCapture log;
  {
    // In a scope of its own, so the core is destroyed while the log still captures. In the fixture
    // the capture goes before the engine and would miss these lines.
    WebRTCMediaEngine engine;
    engine.CreateAudioStream(0);
    engine.CreateVideoStream(1);
  }
  // The destructor deletes each stream once, with the same log line as a deletion from outside.
  EXPECT_EQ(log.Count("DeleteAudioStream: "), 1u);
  EXPECT_EQ(log.Count("DeleteVideoStream: "), 1u);
  EXPECT_EQ(log.Count("WebRTCAudioStream dtor, audio stream type: 0"), 1u);
}

TEST_F(CoreStreamsTest, DeletionRemovesTheBoostEntry) {
  engine_.SetBoostSwitch(1);
  WebRTCAudioStream* audio = engine_.CreateAudioStream(0);
  WebRTCVideoStream* video = engine_.CreateVideoStream(1);
  // A perfect report makes an entry as well; the table holds every reported stream, not just the
  // poor ones.
  engine_.ReportStreamQuality(audio, kAudio, 0, 10);
  engine_.OnVideoStreamQuality(video, kBig, 0, 10);
  EXPECT_EQ(engine_.BoostEntryCount(), 2u);
  engine_.DeleteVideoStream(video);
  // The stream is gone by now. Its pointer serves just as a key and is not dereferenced.
  EXPECT_FALSE(engine_.GetBoostEntry(video).has_value());
  engine_.DeleteAudioStream(audio);
  EXPECT_EQ(engine_.BoostEntryCount(), 0u);
}

// A stream's threads run until its destructor stops them, so a statistics
// sample can still report while the stream goes. This core plays such a
// report when the going stream gives up its send channel.
class LateReportCore : public WebRTCMediaEngine {
 public:
  using WebRTCMediaEngine::WebRTCMediaEngine;
  // Runs inside the destruction of the stream. The core must therefore remove the boost entry
  // after the stream is destroyed: removed earlier, it would be put back by this report and stay
  // under the address of a dead stream. The base call keeps the send channel count right.
  void OnAudioSendChannelChanged(const void* stream, bool created) override {
    if (!created && report_on_delete_) ReportStreamQuality(stream, kAudio, 0, 10);
    WebRTCMediaEngine::OnAudioSendChannelChanged(stream, created);
  }
  bool report_on_delete_ = false;
};

TEST(OwnCoreTest, ReportWhileAStreamGoesLeavesNoEntry) {
  LiveChannelsRestored restored;
  vesmo::SimulatedClock clock(1000000000);
  LateReportCore engine(&clock);
  engine.SetBoostSwitch(1);
  WebRTCAudioStream* stream = engine.CreateAudioStream(0);
  stream->SetAudioProcessConfig(PlainProcessConfig());
  // The stream needs a send channel to give up, or the override would not run on deletion and the
  // test would prove nothing.
  ASSERT_NE(stream->CreateSendChannel("send"), nullptr);
  engine.ReportStreamQuality(stream, kAudio, 0, 10);
  ASSERT_TRUE(engine.GetBoostEntry(stream).has_value());

  // Set just before the deletion, so the late report can come from nowhere else.
  engine.report_on_delete_ = true;
  engine.DeleteAudioStream(stream);
  EXPECT_FALSE(engine.GetBoostEntry(stream).has_value());
  EXPECT_EQ(engine.BoostEntryCount(), 0u);
}

// Audio reports reach the table as the audio kind, video ones with the kind
// the stream gives.
TEST_F(CoreStreamsTest, StreamReportsCarryTheirKinds) {
  engine_.SetBoostSwitch(1);
  WebRTCAudioStream* audio = engine_.CreateAudioStream(0);
  // The call through the base class reaches the overload without a kind, the one an audio stream
  // has. The core adds the kind itself, as the entry shows.
  static_cast<AudioStreamEngineCore&>(engine_).ReportStreamQuality(audio, 40, 120);
  const std::optional<BoostEntry> entry = engine_.GetBoostEntry(audio);
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->kind, kAudio);
  EXPECT_EQ(entry->fractionLost, 40);
  EXPECT_EQ(entry->rttMs, 120);
}

// The case the video stream leaves to the core: held lost, a stream takes
// frames as captured but without their bytes and encodes none.
TEST_F(CoreStreamsTest, BypassedVideoStreamCountsFramesButEncodesNone) {
  engine_.SetBoostSwitch(1);
  WebRTCVideoStream* big = engine_.CreateVideoStream(1);
  WebRTCVideoStream* small = engine_.CreateVideoStream(1);
  // The channel name decides the kind: "camera video" is the big stream and "camera video(small)"
  // the small one. The payload type 98 has to match the codec set below.
  ASSERT_NE(big->CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
  ASSERT_NE(small->CreateSendChannel(98, "H264", 0, 0, "camera video(small)"), nullptr);
  ASSERT_EQ(big->ChannelKind(), kBig);
  ASSERT_EQ(small->ChannelKind(), kSmall);
  constexpr int kWidth = 64;
  constexpr int kHeight = 48;
  for (WebRTCVideoStream* stream : {big, small}) {
    vesmo::VideoCodec codec;
    // Fills in the defaults for H264; the fields set after it must come later, or they would be
    // overwritten.
    vesmo::VideoCodingModule::Codec(vesmo::kVideoCodecH264, &codec);
    codec.payloadType = 98;
    codec.width = kWidth;
    codec.height = kHeight;
    codec.maxFramerate = 15;
    ASSERT_EQ(stream->SetSendCodecPayload(98, codec), 0);
  }
  // Stands for an audio stream. Without an audio entry, or with just two entries, nothing would be
  // shed.
  char audio_key = 0;
  // The first attempt, then 4000 ms later the big stream is shed.
  for (int step = 0; step < 2; ++step) {
    if (step > 0) clock_.AdvanceTimeMilliseconds(4000);
    engine_.ReportStreamQuality(&audio_key, kAudio, 13, 301);
    engine_.OnVideoStreamQuality(big, big->ChannelKind(), 31, 301);
    engine_.OnVideoStreamQuality(small, small->ChannelKind(), 31, 301);
  }
  ASSERT_FALSE(engine_.GetBoostEntry(big)->alive);
  ASSERT_TRUE(engine_.GetBoostEntry(small)->alive);

  // A 4:2:0 picture: 64 * 48 = 3072 bytes of luma and half as many of chroma, 4608 in all.
  const std::vector<uint8_t> picture(kWidth * kHeight * 3 / 2, 128);
  auto frame = [&](WebRTCVideoStream* stream) {
    return stream->IncomingCaptureData(picture.data(), static_cast<int32_t>(picture.size()), kWidth, kHeight, 0,
                                       0, clock_.TimeInMilliseconds(), 0, 0.0);
  };
  // The first frame only starts the bypass query interval; one of a type
  // the stream refuses brings nothing to the channel.
  static const uint8_t refused[16] = {};
  // Starts the query interval on both streams alike, without adding a frame to either count. The
  // comparison of infps below needs equal counts.
  for (WebRTCVideoStream* stream : {big, small}) {
    EXPECT_EQ(stream->IncomingCaptureData(refused, sizeof(refused), 2, 2, 7, 0, 0, 0, 0.0), -1);
  }
  // Lets the query interval run out, so the frames below ask the core whether the stream is held
  // lost.
  clock_.AdvanceTimeMilliseconds(2001);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(frame(big), 0);
    EXPECT_EQ(frame(small), 0);
  }
  EXPECT_TRUE(log_.Contains("BOOST This stream bypass, is 1"));
  clock_.AdvanceTimeMilliseconds(1000);

  VideoQOSStatistics held{};
  VideoQOSStatistics alive{};
  ASSERT_EQ(big->GetVideoQOSStatistics(&held), 0);
  ASSERT_EQ(small->GetVideoQOSStatistics(&alive), 0);
  EXPECT_EQ(held.infps, alive.infps) << "frames are counted as captured all the same";
  EXPECT_GT(held.infps, 0u);
  // The byte count is where the two streams differ: the held one gets its frames counted without
  // their size.
  EXPECT_EQ(held.inkbps, 0u);
  EXPECT_GT(alive.inkbps, 0u);
  // The tier is null until a frame arrives, so it shows whether the send channel was given one.
  EXPECT_EQ(big->send_channel()->CurrentTier(), nullptr) << "no frame reached the send channel";
  EXPECT_NE(small->send_channel()->CurrentTier(), nullptr);
  EXPECT_EQ(held.outfps, 0u);
}

// The process-wide audio red size: 0 while two or more audio send channels
// exist, 1 again at one or none; every audio stream sets it and logs it.
TEST_F(CoreStreamsTest, SecondAudioSendChannelSetsRedSizeZero) {
  // A process-wide value, set to a known start here and put back at the end, so neither an earlier
  // nor a later test matters.
  vesmo::SetAudioRedSize(1);
  WebRTCAudioStream* mic = engine_.CreateAudioStream(0);
  WebRTCAudioStream* screen = engine_.CreateAudioStream(1);
  WebRTCAudioStream* shared = engine_.CreateAudioStream(0);
  // On a stream that already has a send channel this replaces the channel, which is the third step
  // below.
  auto create = [](WebRTCAudioStream* stream) {
    stream->SetAudioProcessConfig(PlainProcessConfig());
    return stream->CreateSendChannel("send") != nullptr;
  };
  struct Step {
    const char* name;
    // Returns void because ASSERT_TRUE needs that. A failed ASSERT ends just the action, and the
    // checks of the step still run.
    std::function<void()> action;
    int32_t count;
    int red_size;
    // Both line counts are running totals over all steps.
    size_t zero_lines;
    size_t one_lines;
  };
  // A change of size is logged once by each stream in the list. The second channel gives 3 lines
  // with three streams, and dropping to one gives 3 of the other kind. When the shared stream is
  // deleted together with its channel, just the two that remain log, so 3 becomes 5. The last step
  // logs 2 more, to 7, although the size is 1 already.
  const Step steps[] = {
      {"one_send_channel_keeps_1", [&] { ASSERT_TRUE(create(mic)); }, 1, 1, 0, 0},
      {"second_sets_0_on_every_stream", [&] { ASSERT_TRUE(create(screen)); }, 2, 0, 3, 0},
      {"replacing_one_is_none_more", [&] { ASSERT_TRUE(create(screen)); }, 2, 0, 3, 0},
      {"deleting_nothing_changes_nothing", [&] { shared->DeleteSendChannel(); }, 2, 0, 3, 0},
      {"down_to_one_sets_1_again", [&] { screen->DeleteSendChannel(); }, 1, 1, 3, 3},
      {"again_two", [&] { ASSERT_TRUE(create(shared)); }, 2, 0, 6, 3},
      {"deleting_a_stream_with_its_channel", [&] { engine_.DeleteAudioStream(shared); }, 1, 1, 6, 5},
      {"none_left_sets_1", [&] { mic->DeleteSendChannel(); }, 0, 1, 6, 7},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.action();
    EXPECT_EQ(engine_.AudioSendChannelCount(), step.count);
    EXPECT_EQ(vesmo::GetAudioRedSize(), step.red_size);
    EXPECT_EQ(log_.Count("Set redsize to 0, audio stream type: "), step.zero_lines);
    EXPECT_EQ(log_.Count("Set redsize to 1, audio stream type: "), step.one_lines);
  }
  EXPECT_TRUE(log_.Contains("Set redsize to 0, audio stream type: 1, this:0X"));
  vesmo::SetAudioRedSize(1);
}

// One remote source of constant L16 mono audio, 10 ms a packet.
class L16Source {
 public:
  static constexpr int kPayloadType = 96;
  static constexpr int kRateHz = 32000;
  // 32000 samples a second for 10 ms; with mono 16-bit samples this is 640 bytes of payload.
  static constexpr int kPacketSamples = 320;

  explicit L16Source(uint32_t ssrc) : ssrc_(ssrc) {}

  // Writes a 12-byte RTP header and 320 samples, 652 bytes in all. Sequence number, timestamp and
  // SSRC go out with the high byte first, as RTP requires.
  std::vector<uint8_t> NextPacket() {
    std::vector<uint8_t> p(12 + kPacketSamples * 2);
    // RTP version 2 with no padding, no extension and no contributing sources, so the payload
    // starts right at byte 12.
    p[0] = 0x80;
    p[1] = kPayloadType;
    p[2] = static_cast<uint8_t>(seq_ >> 8);
    p[3] = static_cast<uint8_t>(seq_);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(timestamp_ >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc_ >> (24 - 8 * i));
    for (int i = 0; i < kPacketSamples; ++i) {
      // L16 puts the high byte first, so every sample is 0x1000, or 4096.
      p[12 + 2 * i] = 0x10;
      p[13 + 2 * i] = 0x00;
    }
    ++seq_;
    // The RTP timestamp counts samples, not milliseconds, so it moves by 320 for each packet. It
    // and the sequence number wrap by unsigned arithmetic.
    timestamp_ += kPacketSamples;
    return p;
  }

  static vesmo::CodecInst Codec() {
    vesmo::CodecInst codec;
    codec.pltype = kPayloadType;
    std::strcpy(codec.plname, "L16");
    codec.plfreq = kRateHz;
    codec.pacsize = kPacketSamples;
    codec.channels = 1;
    // 32000 samples of 16 bits make 512000 bits a second.
    codec.rate = kRateHz * 16;
    codec.pactime = 10;
    return codec;
  }

 private:
  const uint32_t ssrc_;
  uint16_t seq_ = 1000;
  uint32_t timestamp_ = 5000;
};

// Every frame any stream plays out reaches the auxiliary module of every
// screen-audio stream; the other streams ignore it.
TEST_F(CoreStreamsTest, PlayoutOfAnyStreamReachesEveryScreenAudioModule) {
  WebRTCAudioStream* player_a = engine_.CreateAudioStream(0);
  WebRTCAudioStream* screen_a = engine_.CreateAudioStream(1);
  WebRTCAudioStream* player_b = engine_.CreateAudioStream(0);
  WebRTCAudioStream* screen_b = engine_.CreateAudioStream(1);
  // The auxiliary module comes with the send channel, so the screen streams need one although they
  // send nothing here.
  for (WebRTCAudioStream* screen : {screen_a, screen_b}) {
    screen->SetAudioProcessConfig(PlainProcessConfig());
    ASSERT_NE(screen->CreateSendChannel("screen"), nullptr);
    ASSERT_NE(screen->auxiliary_processing_module(), nullptr);
  }
  std::vector<std::pair<int32_t, std::unique_ptr<L16Source>>> sources;
  for (WebRTCAudioStream* player : {player_a, player_b}) {
    WebRTCAudioRecvChannelAPI* channel = player->CreateRecvChannel("remote");
    ASSERT_NE(channel, nullptr);
    ASSERT_EQ(player->SetRecvCodecPayload(channel->GetChannelId(), L16Source::kPayloadType, L16Source::Codec()), 0);
    player->StartPlayout(channel->GetChannelId());
    // The size is read before the element is added, so the sources get the SSRCs 0x1000 and
    // 0x1001.
    sources.emplace_back(channel->GetChannelId(), std::make_unique<L16Source>(0x1000 + sources.size()));
  }

  constexpr int kRounds = 30;
  // 960 samples of two bytes are the 1920 bytes passed to GetRenderData as the size of the buffer.
  std::vector<int16_t> out(960);
  for (int round = 0; round < kRounds; ++round) {
    for (size_t i = 0; i < 2; ++i) {
      WebRTCAudioStream* player = i == 0 ? player_a : player_b;
      const std::vector<uint8_t> packet = sources[i].second->NextPacket();
      player->IncomingRTP(sources[i].first, packet.data(), packet.size(), nullptr);
      int32_t samples = 0;
      int32_t channels = 0;
      ASSERT_EQ(player->GetRenderData(out.data(), 1920, samples, channels), 0);
    }
    // One packet lasts 10 ms, so arrival and playout keep the same pace over the 30 rounds.
    clock_.AdvanceTimeMilliseconds(10);
  }
  const int64_t played = player_a->played_out_frames() + player_b->played_out_frames();
  // One frame per stream and round, 60 in all. Each screen stream must have seen all 60, not just
  // the 30 of one player.
  EXPECT_EQ(played, 2 * kRounds);
  EXPECT_EQ(screen_a->auxiliary_reverse_frames(), played);
  EXPECT_EQ(screen_b->auxiliary_reverse_frames(), played);
  EXPECT_EQ(player_a->auxiliary_reverse_frames(), 0);
  EXPECT_FALSE(log_.Contains("Process Reverse MIC in Auxiliary Stream Error"));
}

// A frame the module refuses is reported by each screen-audio stream it
// reached, in list order.
TEST_F(CoreStreamsTest, RefusedReverseFrameIsLoggedByEachScreenAudioStream) {
  // A stream of type 0 with a send channel of its own: the frame must pass it by without an error
  // line.
  WebRTCAudioStream* mic = engine_.CreateAudioStream(0);
  mic->SetAudioProcessConfig(PlainProcessConfig());
  ASSERT_NE(mic->CreateSendChannel("mic"), nullptr);
  for (int i = 0; i < 2; ++i) {
    WebRTCAudioStream* screen = engine_.CreateAudioStream(1);
    screen->SetAudioProcessConfig(PlainProcessConfig());
    ASSERT_NE(screen->CreateSendChannel("screen"), nullptr);
  }
  engine_.CreateAudioStream(1);  // no send channel, so no module
  vesmo::AudioFrame frame;
  std::vector<int16_t> samples(441, 100);
  // 44100 Hz in 441-sample blocks is fine; 44101 Hz is no rate the module takes.
  ASSERT_TRUE(frame.UpdateFrame(0, 0, samples.data(), 441, 44101, vesmo::AudioFrame::kNormalSpeech,
                                vesmo::AudioFrame::kVadActive, 1));
  engine_.ProcessAuxiliaryReverseStream(frame);
  // Two of the four streams report: the type 0 one ignores the frame, and the last one has no
  // module that could refuse it.
  EXPECT_EQ(log_.Count("WebRTCAudioStream Process Reverse MIC in Auxiliary Stream Error, audio stream type: 1"), 2u);
  EXPECT_EQ(log_.Count("Auxiliary Stream Error, audio stream type: 0"), 0u);
}

// --- Channel ids in a process of their own -----------------------------------

TEST(ChannelIdsFreshProcess, DISABLED_TwoAudioStreamsGetTwoToFive) {
  // The ids come from one sequence for the whole process, so the exact numbers hold just where no
  // channel was made before. Here the first stream gets 2 for sending and 3 for receiving, the
  // second 4 and 5.
  WebRTCMediaEngine engine;
  WebRTCAudioStream* first = engine.CreateAudioStream(0);
  WebRTCAudioStream* second = engine.CreateAudioStream(0);
  std::vector<int32_t> ids;
  for (WebRTCAudioStream* stream : {first, second}) {
    stream->SetAudioProcessConfig(PlainProcessConfig());
    WebRTCAudioSendChannelAPI* send = stream->CreateSendChannel("send");
    ASSERT_NE(send, nullptr);
    ids.push_back(send->GetChannelId());
    WebRTCAudioRecvChannelAPI* recv = stream->CreateRecvChannel("recv");
    ASSERT_NE(recv, nullptr);
    ids.push_back(recv->GetChannelId());
  }
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 3, 4, 5}));
  engine.DeleteAudioStream(first);
  engine.DeleteAudioStream(second);
}

// An audio channel and then a video one draw from the same sequence; separate counters per kind
// would give the video channel 2 as well.
TEST(ChannelIdsFreshProcess, DISABLED_AudioSendThenVideoReceiveGetTwoAndThree) {
  WebRTCMediaEngine engine;
  WebRTCAudioStream* audio = engine.CreateAudioStream(0);
  WebRTCVideoStream* video = engine.CreateVideoStream(1);
  audio->SetAudioProcessConfig(PlainProcessConfig());
  WebRTCAudioSendChannelAPI* send = audio->CreateSendChannel("send");
  ASSERT_NE(send, nullptr);
  EXPECT_EQ(send->GetChannelId(), 2);
  WebRTCVideoRecvChannelAPI* recv = video->CreateRecvChannel(98, "H264", 0, 0, "remote", false);
  ASSERT_NE(recv, nullptr);
  EXPECT_EQ(recv->GetChannelId(), 3);
  engine.DeleteVideoStream(video);
  engine.DeleteAudioStream(audio);
}

// In this process other tests may have used up ids already, so both cases start from fresh ones.
// The DISABLED_ prefix keeps them out of the normal run, and the names here must follow a rename.
TEST(ChannelIdsTest, OneSequenceAcrossStreamsAndKinds) {
  EXPECT_TRUE(vesmo::test::PassesInFreshProcess("ChannelIdsFreshProcess.DISABLED_TwoAudioStreamsGetTwoToFive"));
  EXPECT_TRUE(
      vesmo::test::PassesInFreshProcess("ChannelIdsFreshProcess.DISABLED_AudioSendThenVideoReceiveGetTwoAndThree"));
}

}  // namespace
}  // namespace ime
