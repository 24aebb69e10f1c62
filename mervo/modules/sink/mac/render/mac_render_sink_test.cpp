/*
 * Takes a sink through its control calls and through frame delivery, and checks the returned
 * status, the log, the state and the pictures that reach the host. In the two table-driven suites
 * a row first brings a fresh sink to some state through run(), then the test tries one step from
 * there. The host behind the transfer is a recording typer, or null where the host has to fail.
 * Sinks may leave work on the main queue, so the tests drain it before they end and nothing spills
 * into the next one. The single tests at the end follow the log over a sink's whole life and a
 * picture's way from the source through a weak callback.
 */
#include "mervo/modules/sink/mac/mac_render_sink.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/remote_video_source.h"
#include "mervo/modules/sink/mac/render/render_test_support.h"
#include "mervo/common/foundation/net/weak_callback.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

using testing::I420Image;
using testing::MediaLogCapture;
using testing::RecordingTyper;

enum class Op { Start, Stop, Pause, Resume };

// Lets a table row hold operations as data. The status comes back untouched, so lead-in steps can
// drop it and the step under test can check it.
Status run(MacRenderSink& sink, Op op) {
  switch (op) {
    case Op::Start:
      return sink.Start();
    case Op::Stop:
      return sink.Stop();
    case Op::Pause:
      return sink.Pause();
    case Op::Resume:
      return sink.Resume();
  }
  // The switch names each enumerator, so only a value from outside the enum gets here.
  return Status::OK();
}

struct ControlRow {
  const char* name;
  // False hands the transfer a null typer; its control calls then answer -1, which is what makes
  // the host fail in those rows.
  bool withHost;
  std::vector<Op> before;
  Op op;
  int32_t code;  // 0: OK
  const char* message;
  const char* logLine;  // a line that must be logged (prefix of the message)
  // The state after op, also where op is refused or ignored and the state must stay as it was.
  MediaState state;
};

class MacRenderSinkControlTest : public ::testing::TestWithParam<ControlRow> {
 protected:
  // The sink is a local of the test body and is gone by now, so this also runs whatever its
  // destructor queued.
  void TearDown() override { platform::dispatch::runMainQueueUntilIdle(); }
};

TEST_P(MacRenderSinkControlTest, AnswersLogsAndMovesTheState) {
  const ControlRow& row = GetParam();
  std::shared_ptr<NqMacRenderTyper> typer;
  if (row.withHost) typer = std::make_shared<RecordingTyper>();
  MacRenderSink sink(std::make_unique<MacRenderTransfer>(typer));
  // The lead-in results are dropped because with a failing host they are errors even though the
  // state moves on.
  for (Op op : row.before) (void)run(sink, op);
  // Set up after the lead-in, so the search below is aimed at what row.op logs.
  MediaLogCapture capture(kLogInfo);
  const Status status = run(sink, row.op);
  EXPECT_EQ(status.code(), row.code);
  EXPECT_EQ(status.message(), row.message);
  EXPECT_EQ(sink.getState(), row.state);
  bool logged = false;
  for (const auto& line : MediaLogCapture::lines()) {
    // Matches at position 0 only. The expected texts stop at "0x" because the address after it
    // differs from run to run, and that ending also keeps "Stop 0x" apart from "Stop success 0x".
    if (line.message.rfind(row.logLine, 0) == 0) {
      logged = true;
      EXPECT_EQ(line.level, kLogInfo);
      EXPECT_EQ(line.file(), "mac_render_sink.cpp");
    }
  }
  EXPECT_TRUE(logged) << row.logLine;
}

// Three kinds of answer: a repeated operation is ignored with code 0, one that does not fit the
// state is refused with -120002 and leaves the state alone, and an accepted one moves it. Stop on
// Created, for example, gives -120002 and stays Created. The double space in the Pause success
// text is part of the match.
const ControlRow kControlRows[] = {
    {"StartOnCreatedStarts", true, {}, Op::Start, 0, "", "[Mac] RenderSink::Start success 0x", MediaState::Started},
    {"StartOnStartedIsIgnored", true, {Op::Start}, Op::Start, 0, "", "MacRenderSink has started, ignore this operation",
     MediaState::Started},
    {"StopOnCreatedIsRefused", true, {}, Op::Stop, -120002, "MacRenderSink::Stop error", "[Mac] RenderSink::Stop 0x",
     MediaState::Created},
    {"ResumeOnStartedIsRefused", true, {Op::Start}, Op::Resume, -120002, "MacRenderSink::Resume error",
     "[Mac] RenderSink::Resume 0x", MediaState::Started},
    {"PauseOnStartedPauses", true, {Op::Start}, Op::Pause, 0, "", "[Mac] RenderSink::Pause success  0x",
     MediaState::Pased},
    {"PauseOnPausedIsIgnored", true, {Op::Start, Op::Pause}, Op::Pause, 0, "",
     "MacRenderSink has paused, ignore this operation", MediaState::Pased},
    {"PauseOnCreatedIsRefused", true, {}, Op::Pause, -120002, "MacRenderSink Pause error", "[Mac] RenderSink::Pause 0x",
     MediaState::Created},
    {"ResumeOnPausedResumes", true, {Op::Start, Op::Pause}, Op::Resume, 0, "", "[Mac] RenderSink::Resume success 0x",
     MediaState::Started},
    {"StopOnStartedStops", true, {Op::Start}, Op::Stop, 0, "", "[Mac] RenderSink::Stop success 0x",
     MediaState::Stopped},
    {"StopOnStoppedIsIgnored", true, {Op::Start, Op::Stop}, Op::Stop, 0, "",
     "MacRenderSink has stopped, ignore this operation", MediaState::Stopped},
    {"StartOnStoppedStartsAgain", true, {Op::Start, Op::Stop}, Op::Start, 0, "", "[Mac] RenderSink::Start success 0x",
     MediaState::Started},
    {"StartOnPausedIsRefused", true, {Op::Start, Op::Pause}, Op::Start, -120002, "MacRenderSink::Start error",
     "[Mac] RenderSink::Start 0x", MediaState::Pased},
    // A failing host: the code says so, the state still moves.
    {"FailingHostStartGives120002", false, {}, Op::Start, -120002, "MacRenderSink Start error",
     "[Mac] RenderSink::Start failed 0x", MediaState::Started},
    {"FailingHostStopGives120052", false, {Op::Start}, Op::Stop, -120052, "MacRenderSink stoped error",
     "[Mac] RenderSink::Stop fail 0x", MediaState::Stopped},
    {"FailingHostPauseStillPauses", false, {Op::Start}, Op::Pause, -120002, "MacRenderSink pause error",
     "[Mac] RenderSink::Pause fail 0x", MediaState::Pased},
    {"FailingHostResumeStillResumes", false, {Op::Start, Op::Pause}, Op::Resume, -120002, "MacRenderSink resume error",
     "[Mac] RenderSink::Resume fail 0x", MediaState::Started},
};

// The row names become test name suffixes, so they have to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Rows, MacRenderSinkControlTest, ::testing::ValuesIn(kControlRows),
                         [](const ::testing::TestParamInfo<ControlRow>& info) { return info.param.name; });

// Frame delivery does not look at the sink's state: a paused sink keeps
// drawing, the host's own checks decide the rest.
struct FrameStateRow {
  const char* name;
  std::vector<Op> before;
  MediaState state;
};

class MacRenderSinkFrameStateTest : public ::testing::TestWithParam<FrameStateRow> {
 protected:
  void TearDown() override { platform::dispatch::runMainQueueUntilIdle(); }
};

TEST_P(MacRenderSinkFrameStateTest, FramesReachTheHostInEveryState) {
  const FrameStateRow& row = GetParam();
  auto typer = std::make_shared<RecordingTyper>();
  MacRenderSink sink(std::make_unique<MacRenderTransfer>(typer));
  for (Op op : row.before) (void)run(sink, op);
  // Stops here if the lead-in did not reach the state the row is named after, as the picture count
  // would then prove nothing about it.
  ASSERT_EQ(sink.getState(), row.state);
  I420Image frame = I420Image::pattern(640, 360);
  VideoFrame f = frame.frame();
  sink.OnFrame(&f);
  // Read without draining the main queue: the picture must have reached the host inside OnFrame
  // itself.
  EXPECT_EQ(typer->pictures().size(), 1u);
}

const FrameStateRow kFrameStateRows[] = {
    {"Created", {}, MediaState::Created},
    {"Started", {Op::Start}, MediaState::Started},
    {"PausedKeepsDrawing", {Op::Start, Op::Pause}, MediaState::Pased},
    {"Stopped", {Op::Start, Op::Stop}, MediaState::Stopped},
};

INSTANTIATE_TEST_SUITE_P(Rows, MacRenderSinkFrameStateTest, ::testing::ValuesIn(kFrameStateRows),
                         [](const ::testing::TestParamInfo<FrameStateRow>& info) { return info.param.name; });

TEST(MacRenderSinkTest, LogsItsLifeAndItsCalls) {
  MediaLogCapture capture(kLogInfo);
  {
    auto sink = std::make_shared<MacRenderSink>();
    QWidget view;
    view.resize(320, 180);
    sink->SetRenderParams(MERVORenderParams{MERVOVideoRotation_270, 0, 1, MERVOColorSpace_BT709_FULL});
    sink->SetRenderWindow(&view);
    // Runs the queued view work while the sink and the widget both still exist.
    platform::dispatch::runMainQueueUntilIdle();
  }
  // The sink was destroyed at the brace above; this runs what that left queued before the log is
  // searched.
  platform::dispatch::runMainQueueUntilIdle();
  for (const char* text :
       {"[Mac] RenderSink::MacRenderSink 0x", "[Mac] RenderTransfer::MacRenderTransfer 0x",
        "[Mac]  -[NqMacRenderTyper init]", "[Mac] RenderSink::SetRenderParams rotation:3 fillMode:0",
        "[Mac] RenderSink::SetRenderWindow 0x", "[Mac] render_SetRenderWindow vwidth = 320, vheight = 180",
        "[Mac] render_SetRenderWindow win_width_ = 320, win_height_ = 180", "[Mac] RenderSink::~MacRenderSink in 0x",
        "[Mac] RenderTransfer::~MacRenderTransfer in", "[Mac] RenderTransfer::~MacRenderTransfer out",
        "[Mac] RenderSink::~MacRenderSink out 0x"}) {
    EXPECT_FALSE(MediaLogCapture::matching(text).empty()) << text;
  }
}

// The source's push entry reaches the sink's pictures; a released sink
// receives nothing more.
TEST(MacRenderSinkTest, RemoteVideoSourceFeedsTheSinkThroughAWeakCallback) {
  // The test keeps its own reference to the typer, so the count can still be read once the sink is
  // gone.
  auto typer = std::make_shared<RecordingTyper>();
  auto sink = std::make_shared<MacRenderSink>(std::make_unique<MacRenderTransfer>(typer));
  RemoteVideoSource source("user", "stream");
  source.SetPushMediaDataCb(VideoFrameCallback(makeWeakCallback(sink, &MacRenderSink::OnFrame)), "render", false);
  I420Image frame = I420Image::pattern(640, 360);
  std::thread decoder([&] {
    source.onFrame(frame.bytes.data(), static_cast<int32_t>(frame.bytes.size()), 640, 360, 0);
  });
  // The join orders the decoder thread's writes before the reads below.
  decoder.join();
  ASSERT_EQ(typer->pictures().size(), 1u);
  // The same address, not just equal bytes: with the default parameters the picture passes from
  // the source to the host without a copy.
  EXPECT_EQ(typer->pictures()[0].data, frame.bytes.data());
  // The source still holds the callback, but only a weak reference to the sink, so the next
  // picture finds no receiver and the count stays at 1.
  sink.reset();
  source.onFrame(frame.bytes.data(), static_cast<int32_t>(frame.bytes.size()), 640, 360, 0);
  EXPECT_EQ(typer->pictures().size(), 1u);
  platform::dispatch::runMainQueueUntilIdle();
}

}  // namespace
}  // namespace mervo
