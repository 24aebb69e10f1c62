/*
 * Runs the receiver with a real jitter buffer and real timing on a simulated clock, so expected
 * times are exact sums. Frames are mostly single packets 3000 ticks, or 33 ms, apart; results are
 * read from return codes, the timing, the events or the captured log. Tables build a new receiver
 * for each case, but the clock runs on from case to case, so tests that compare absolute times
 * read their start inside the loop. The shutdown test alone uses a second thread and events that
 * really block.
 */
#include "vesmo/modules/video_coding/receiver.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/modules/video_coding/timestamp_extrapolator.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/packet.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/modules/video_coding/timing.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace receiver_test {

using test::ClockEvent;
using test::Delta;
using test::Key;
using test::WatchedEvent;

constexpr int64_t kStartMs = 1000000;

// Holds the clock, a timing and a pointer to the render event for tests that use MakeReceiver.
// Tests that check or change the timing in a table build their own, so that no case inherits
// delays from the one before.
class ReceiverTest : public ::testing::Test {
 protected:
  // The stream mode is not a member of the fixture and would outlast it, hence the return to 0
  // after each test.
  void SetUp() override { SetVideoStreamMode(1); }
  void TearDown() override { SetVideoStreamMode(0); }

  // Waits of both events move the clock on.
  std::unique_ptr<VCMReceiver> MakeReceiver(NackSender* nack_sender = nullptr,
                                            KeyFrameRequestSender* key_frame_sender = nullptr) {
    // The address is taken before the move, since the receiver owns the event afterwards.
    // render_event_ is therefore valid only while the receiver made last is alive.
    auto render_event = std::make_unique<ClockEvent>(&clock_);
    render_event_ = render_event.get();
    // The jitter buffer gets an event of its own, so waited_ms of render_event_ counts render
    // waits and not waits for a complete frame.
    return std::make_unique<VCMReceiver>(&timing_, &clock_, std::move(render_event),
                                         std::make_unique<ClockEvent>(&clock_), nack_sender, key_frame_sender);
  }

  // GetTimings fills all seven values at once; the minimum playout delay is the one that
  // SetMinReceiverDelay changes.
  static int MinPlayoutDelay(const VCMTiming& timing) {
    int decode, max_decode, current, target, jitter, min_playout, render;
    timing.GetTimings(&decode, &max_decode, &current, &target, &jitter, &min_playout, &render);
    return min_playout;
  }

  // The clock takes its start in microseconds, so 1000000 ms becomes 1000000000.
  SimulatedClock clock_{kStartMs * 1000};
  // Keeps the address of clock_, so it is declared after it and destroyed before it.
  VCMTiming timing_{&clock_};
  ClockEvent* render_event_ = nullptr;
};

// A key frame with timestamp 90000 is complete at the start; it is asked for
// later. Render time: its arrival plus the current delay (10 ms of render
// delay, or the minimum delay).
TEST_F(ReceiverTest, FramesOutsideTheDelayBoundsResetBufferAndTiming) {
  struct Case {
    std::string name;
    int min_delay_ms;
    int64_t asked_after_ms;
    bool frame;
    std::string line;
  };
  // Cases come in pairs on either side of the bound. Without a minimum delay the frame is due at
  // 10 ms, so asking at 10010 is 10000 late and at 10011 is 10001 late. A minimum of 10000 moves
  // the due time to 10000 and the bound to 20000, which puts the edge at 30000.
  const std::vector<Case> cases = {
      {"10000 ms from its render time: decoded", 0, 10010, true, ""},
      {"10001 ms: warning, flush, timing reset, no frame", 0, 10011, false,
       "A frame about to be decoded is out of the configured delay bounds (10001 > 10000). Resetting the video "
       "jitter buffer."},
      {"minimum delay 10000, 20000 ms: decoded", 10000, 30000, true, ""},
      {"minimum delay 10000, 20001 ms: reset", 10000, 30001, false,
       "A frame about to be decoded is out of the configured delay bounds (20001 > 20000). Resetting the video "
       "jitter buffer."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VCMTiming timing(&clock_);
    VCMReceiver receiver(&timing, &clock_, std::make_unique<ClockEvent>(&clock_),
                         std::make_unique<ClockEvent>(&clock_));
    if (c.min_delay_ms > 0) {
      ASSERT_EQ(receiver.SetMinReceiverDelay(c.min_delay_ms), 0);
    }
    const int64_t start_ms = clock_.TimeInMilliseconds();
    // A single packet that is first and marked completes the frame, so the timing gets its one
    // sample here: 90000 arrived at start_ms.
    ASSERT_EQ(receiver.InsertPacket(Key(1, 90000), 0, 0), VCM_OK);
    clock_.AdvanceTimeMilliseconds(c.asked_after_ms);
    test::LogCapture log;
    int64_t render_time_ms = 0;
    // With no wait allowed and no late decoding, the call leaves the clock where it is, so now_ms
    // below is also the time the receiver saw.
    VCMEncodedFrame* frame = receiver.FrameForDecoding(0, &render_time_ms, false);
    const int64_t now_ms = clock_.TimeInMilliseconds();
    if (c.frame) {
      ASSERT_NE(frame, nullptr);
      // The larger of the two delays applies, not their sum: a minimum of 10000 gives 10000, not
      // 10010.
      EXPECT_EQ(frame->RenderTimeMs(), start_ms + std::max(10, c.min_delay_ms));
      EXPECT_EQ(render_time_ms, frame->RenderTimeMs());
      receiver.ReleaseFrame(frame);
      EXPECT_EQ(log.Count("delay bounds"), 0u);
    } else {
      EXPECT_EQ(frame, nullptr);
      EXPECT_EQ(log.Count(c.line), 1u);
      // The timing forgot the stream: no extrapolation, no delay.
      EXPECT_EQ(timing.RenderTimeMs(90000, now_ms), now_ms);
      // The buffer was flushed and waits for a key frame.
      EXPECT_EQ(receiver.InsertPacket(Delta(2, 93000), 0, 0), VCM_FLUSH_INDICATOR);
      EXPECT_EQ(receiver.FrameForDecoding(0, &render_time_ms, false), nullptr);
    }
  }
}

// The current delay follows the target by 100 ms per second of RTP time, so a
// decode time of 20 s raises the target long before the render time moves.
TEST_F(ReceiverTest, ATargetDelayAboveTheBoundResetsBufferAndTiming) {
  VCMTiming timing(&clock_);
  VCMReceiver receiver(&timing, &clock_, std::make_unique<ClockEvent>(&clock_), std::make_unique<ClockEvent>(&clock_));
  ASSERT_EQ(receiver.InsertPacket(Key(1, 90000), 0, 0), VCM_OK);
  int64_t render_time_ms = 0;
  VCMEncodedFrame* frame = receiver.FrameForDecoding(0, &render_time_ms, false);
  ASSERT_NE(frame, nullptr);
  receiver.ReleaseFrame(frame);
  // A single decode time of 20000 ms is enough to lift the target over the bound of 10000.
  timing.StopDecodeTimer(90000, 20000, clock_.TimeInMilliseconds(), render_time_ms);
  clock_.AdvanceTimeMilliseconds(33);
  // 3000 ticks are a thirtieth of a second, so the current delay may grow by about 3 ms only. The
  // render time stays close to now, and the check on its distance passes.
  ASSERT_EQ(receiver.InsertPacket(Delta(2, 93000), 0, 0), VCM_OK);
  test::LogCapture log;
  EXPECT_EQ(receiver.FrameForDecoding(0, &render_time_ms, false), nullptr);
  EXPECT_EQ(log.Count("The video target delay has grown larger than 10000 ms. Resetting jitter buffer."), 1u);
  // These words occur only in the message about the render time, so their absence shows that the
  // target check caused the reset.
  EXPECT_EQ(log.Count("delay bounds"), 0u);
  EXPECT_EQ(timing.TargetVideoDelay(), 10u);  // reset: render delay only
  EXPECT_EQ(receiver.InsertPacket(Delta(3, 96000), 0, 0), VCM_FLUSH_INDICATOR);
}

TEST_F(ReceiverTest, MinimumReceiverDelayUpToTenSeconds) {
  struct Case {
    int delay_ms;
    int result;
    int min_playout_delay_ms;
  };
  // Both limits are accepted and their neighbours refused. After a refusal the minimum playout
  // delay is still 0, so nothing was written before the check.
  const std::vector<Case> cases = {
      {-1, -1, 0},
      {0, 0, 0},
      {10000, 0, 10000},
      {10001, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delay_ms);
    VCMTiming timing(&clock_);
    // Without a factory the receiver creates plain events, which is fine here because nothing
    // waits on them.
    VCMReceiver receiver(&timing, &clock_, nullptr);
    EXPECT_EQ(receiver.SetMinReceiverDelay(c.delay_ms), c.result);
    EXPECT_EQ(MinPlayoutDelay(timing), c.min_playout_delay_ms);
  }
}

TEST_F(ReceiverTest, InsertionResultsAsTheModuleSeesThem) {
  // One byte over the limit in a single packet, so the size alone makes the insertion fail.
  std::vector<uint8_t> too_big(kMaxJBFrameSizeBytes + 1);
  VCMPacket big(too_big.data(), too_big.size(), 3, 96000, true);
  big.isFirstPacket = true;
  struct Case {
    std::string name;
    VCMPacket packet;
    int32_t result;
  };
  // Each packet meets the same state: frame 90000 decoded, frame 93000 still buffered. So 87000
  // lies before the last decoded frame, sequence number 2 is already there, and 99000 opens a
  // frame that lacks its first packet.
  const std::vector<Case> cases = {
      {"old packet: ok", Delta(0, 87000), VCM_OK},
      {"duplicate: ok", Delta(2, 93000), VCM_OK},
      {"incomplete frame: ok", Delta(4, 99000, false, false), VCM_OK},
      {"frame too big: jitter buffer error", big, VCM_JITTER_BUFFER_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto receiver = MakeReceiver();
    // Before any key frame: flush indications.
    ASSERT_EQ(receiver->InsertPacket(Delta(0, 87000), 0, 0), VCM_FLUSH_INDICATOR);
    ASSERT_EQ(receiver->InsertPacket(Key(1, 90000), 0, 0), VCM_OK);
    ASSERT_EQ(receiver->InsertPacket(Delta(2, 93000), 0, 0), VCM_OK);
    int64_t render_time_ms = 0;
    // Takes the key frame, the older of the two. Without this step no frame would have been
    // decoded for 87000 to be older than.
    VCMEncodedFrame* frame = receiver->FrameForDecoding(0, &render_time_ms, false);
    ASSERT_NE(frame, nullptr);
    receiver->ReleaseFrame(frame);
    EXPECT_EQ(receiver->InsertPacket(c.packet, 0, 0), c.result);
  }
}

// A key frame at the start; a frame of three packets whose middle one comes
// 500 ms after the others.
TEST_F(ReceiverTest, ACompleteFrameOfRetransmittedPacketsDoesNotFeedTheExtrapolator) {
  struct Case {
    std::string name;
    VCMNackMode mode;
    bool fed;
  };
  const std::vector<Case> cases = {
      {"with NACK the late packet is a retransmission: not fed", kNack, false},
      {"without NACK nothing is missing, so nothing is retransmitted: fed", kNoNack, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VCMTiming timing(&clock_);
    VCMReceiver receiver(&timing, &clock_, nullptr);
    receiver.SetNackMode(c.mode, -1, -1);
    receiver.SetNackSettings(250, 450, 0);
    const int64_t start_ms = clock_.TimeInMilliseconds();
    ASSERT_EQ(receiver.InsertPacket(Key(1, 90000), 0, 0), VCM_OK);
    ASSERT_EQ(receiver.InsertPacket(Delta(2, 93000, true, false), 0, 0), VCM_OK);
    ASSERT_EQ(receiver.InsertPacket(Delta(4, 93000, false, true), 0, 0), VCM_OK);
    clock_.AdvanceTimeMilliseconds(500);
    // Fills the gap between 2 and 4 and completes the frame. With NACK on, 3 was already listed as
    // missing, which is what marks it as retransmitted.
    ASSERT_EQ(receiver.InsertPacket(Delta(3, 93000, false, false), 0, 0), VCM_OK);

    // A second extrapolator fed by hand with the samples the receiver should have passed on; equal
    // results mean equal samples.
    TimestampExtrapolator expected;
    expected.Update(start_ms, 90000);
    if (c.fed) expected.Update(start_ms + 500, 93000);
    // No delay yet: the render time is the extrapolated time; from the key
    // frame alone 93000 is due 33 ms after the start.
    EXPECT_EQ(timing.RenderTimeMs(93000, 0), expected.ExtrapolateLocalTime(93000));
    // Guards against a comparison that would hold either way: 3000 ticks are 33 ms, and a sample
    // 500 ms late has to move the result away from that.
    EXPECT_EQ(timing.RenderTimeMs(93000, 0) == start_ms + 33, !c.fed);
  }
}

TEST_F(ReceiverTest, TriggerDecoderShutdownEndsAWaitAndHandsOutNoFrame) {
  struct Case {
    std::string name;
    bool frame_ready;  // else the wait is for a complete frame
  };
  const std::vector<Case> cases = {
      {"waiting for a complete frame", false},
      {"waiting for the render time", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto render_event = std::make_unique<WatchedEvent>();
    auto frame_event = std::make_unique<WatchedEvent>();
    // Picks the event this case is expected to block on, before both are moved into the receiver
    // that owns them from then on.
    WatchedEvent* watched = c.frame_ready ? render_event.get() : frame_event.get();
    VCMTiming timing(&clock_);
    VCMReceiver receiver(&timing, &clock_, std::move(render_event), std::move(frame_event));
    if (c.frame_ready) {
      // Due in 5 s.
      ASSERT_EQ(receiver.SetMinReceiverDelay(5000), 0);
      ASSERT_EQ(receiver.InsertPacket(Key(1, 90000), 0, 0), VCM_OK);
    }
    // Starts as true, so the test passes only if the thread really came back with null.
    bool handed_out = true;
    std::thread decoder([&] {
      int64_t render_time_ms = 0;
      // The last argument turns on the render wait only for the case with a frame. That frame is
      // due in 5 s, less than the 10 s allowed, so null can't come from a wait cut short: it has
      // to come from the stopped buffer.
      handed_out = receiver.FrameForDecoding(10000, &render_time_ms, c.frame_ready) != nullptr;
    });
    // Holds the shutdown back until the decoder has entered the wait; otherwise the buffer could
    // be stopped before there was a wait to end.
    watched->AwaitWaiter();
    receiver.TriggerDecoderShutdown();
    // Joining first makes the thread's write to handed_out visible to the check below.
    decoder.join();
    EXPECT_FALSE(handed_out);
  }
}

TEST_F(ReceiverTest, PreferringLateDecodingWaitsForTheRenderTimeOnTheRenderEvent) {
  auto receiver = MakeReceiver();
  ASSERT_EQ(receiver->SetMinReceiverDelay(100), 0);
  ASSERT_EQ(receiver->InsertPacket(Key(1, 90000), 0, 0), VCM_OK);
  int64_t render_time_ms = 0;
  // Due in 100 ms, decoding to start 10 ms of render delay before: a 50 ms
  // wait is too short and ends empty.
  EXPECT_EQ(receiver->FrameForDecoding(50, &render_time_ms, true), nullptr);
  // The whole allowance was spent on the render event, and the frame is still in the buffer for
  // the second call.
  EXPECT_EQ(render_event_->waited_ms, 50);
  VCMEncodedFrame* frame = receiver->FrameForDecoding(100, &render_time_ms, true);
  ASSERT_NE(frame, nullptr);
  // The second call starts 50 ms in, with 100 - 50 - 10 = 40 ms left until decoding should start.
  // That fits into its 100 ms, so it waits and returns the frame.
  EXPECT_EQ(render_event_->waited_ms, 50 + 40);
  EXPECT_EQ(clock_.TimeInMilliseconds(), kStartMs + 90);
  // Waiting changes when the frame is handed out, not when it is due.
  EXPECT_EQ(frame->RenderTimeMs(), kStartMs + 100);
  receiver->ReleaseFrame(frame);
}

TEST_F(ReceiverTest, RenderBufferSizeSpansTheDecodableFrames) {
  struct Case {
    std::string name;
    std::vector<VCMPacket> packets;  // 33 ms apart
    int size_ms;
  };
  // In the last case sequence number 2 is missing between the frames, so the second can't be
  // decoded yet and the span stays that of one frame.
  const std::vector<Case> cases = {
      {"nothing decodable", {}, 0},
      {"one frame", {Key(1, 90000)}, 0},
      {"two frames 3000 ticks and 33 ms apart", {Key(1, 90000), Delta(2, 93000)}, 33},
      {"a frame that does not continue is not counted", {Key(1, 90000), Delta(3, 93000)}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VCMTiming timing(&clock_);
    VCMReceiver receiver(&timing, &clock_, nullptr);
    for (const VCMPacket& packet : c.packets) {
      ASSERT_EQ(receiver.InsertPacket(packet, 0, 0), VCM_OK);
      // Arrivals keep step with the timestamps, so the fit sees no drift and 3000 ticks come out
      // as 33 ms.
      clock_.AdvanceTimeMilliseconds(33);
    }
    EXPECT_EQ(receiver.RenderBufferSizeMs(), c.size_ms);
  }
}

TEST_F(ReceiverTest, ForwardsToTheJitterBufferAndItsNackModule) {
  test::RecordingNackSender nack_sender;
  test::CountingKeyFrameRequestSender key_frame_sender;
  auto receiver = MakeReceiver(&nack_sender, &key_frame_sender);
  receiver->SetNackMode(kNack, -1, -1);
  receiver->SetNackSettings(250, 450, 0);
  receiver->SetDecodeErrorMode(kSelectiveErrors);
  EXPECT_EQ(receiver->NackMode(), kNack);
  EXPECT_EQ(receiver->DecodeErrorMode(), kSelectiveErrors);
  // 0 with a NACK module that has asked for nothing yet; the receiver without one, at the end of
  // this test, gives -1.
  EXPECT_EQ(receiver->GetNackRatio(), 0.0f);

  ASSERT_EQ(receiver->InsertPacket(Key(1, 90000), 0, 0), VCM_OK);
  // A FEC packet's number: the module asks for the two before it.
  receiver->OnReceivedSequenceNumber(4);
  EXPECT_EQ(nack_sender.sent, (std::vector<uint16_t>{2, 3}));
  // Starts as true to show that the call writes it. The list is empty although 2 and 3 are
  // outstanding, because those are the module's requests, sent through nack_sender.
  bool request_key_frame = true;
  EXPECT_TRUE(receiver->NackList(&request_key_frame).empty());
  EXPECT_FALSE(request_key_frame);
  EXPECT_LE(receiver->TimeUntilNextProcess(), 10);
  receiver->Process();

  int64_t render_time_ms = 0;
  VCMEncodedFrame* frame = receiver->FrameForDecoding(0, &render_time_ms, false);
  ASSERT_NE(frame, nullptr);
  receiver->ReleaseFrame(frame);
  // Frame 90000 has been decoded by now, so 87000 comes too late: the insertion still reports
  // success, and only the discard counter shows the loss.
  ASSERT_EQ(receiver->InsertPacket(Delta(0, 87000), 0, 0), VCM_OK);
  EXPECT_EQ(receiver->DiscardedPackets(), 1u);

  // Reset flushes the running buffer: a key frame is needed again.
  receiver->Reset();
  EXPECT_EQ(receiver->InsertPacket(Delta(5, 96000), 0, 0), VCM_FLUSH_INDICATOR);

  // Without either sender the buffer has no NACK module, so both getters return their fixed
  // values, and the time to the next processing is the largest there is.
  VCMTiming timing(&clock_);
  VCMReceiver without_module(&timing, &clock_, nullptr);
  EXPECT_EQ(without_module.GetNackRatio(), -1.0f);
  EXPECT_EQ(without_module.TimeUntilNextProcess(), std::numeric_limits<int64_t>::max());
}

}  // namespace receiver_test
}  // namespace vesmo
