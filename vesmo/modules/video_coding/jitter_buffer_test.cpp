/*
 * Drives the jitter buffer through its calls and compares results, frame occupancy, counters and
 * log lines with expected values, mostly in tables of cases. Packets enter through Insert, and
 * Decode asks for the oldest complete timestamp, extracts that frame and releases it. Table cases
 * build their own buffer, so counters and the wait for a key frame start afresh. The stream mode
 * is set outside any buffer, which is why the fixture sets it before a test and puts it back
 * afterwards. Two tests run a decoder thread against an event that can be watched, and one shares
 * a log rate limit between two threads.
 */
#include "vesmo/modules/video_coding/jitter_buffer.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"
#include "vesmo/modules/video_coding/packet.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using test::Delta;
using test::Key;
using test::Packet;
using test::WatchedEvent;

// Keeps each discard report but only the latest frame counts, so a test can tell a single report
// of 1 from repeated ones. The buffer is given a plain pointer to it, so it has to be declared
// before the buffer's scope.
class RecordingStatsCallback : public VCMReceiveStatisticsCallback {
 public:
  void OnReceiveRatesUpdated(uint32_t, uint32_t) override {}
  void OnDiscardedPacketsUpdated(int discarded_packets) override { discarded.push_back(discarded_packets); }
  void OnFrameCountsUpdated(const FrameCounts& frame_counts) override { counts = frame_counts; }
  std::vector<int> discarded;
  FrameCounts counts;
};

// An event that never fires by itself: waits time out at once.
class SilentEvent : public EventWrapper {
 public:
  bool Set() override { return true; }
  EventTypeWrapper Wait(unsigned long) override { return kEventTimeout; }
};

// Owns the clock and the two senders that the buffers point to. Tests keep their buffers in local
// variables, which are destroyed before these members.
class JitterBufferTest : public ::testing::Test {
 protected:
  // The client creates its video streams with 1; the process starts with 0.
  void SetUp() override { SetVideoStreamMode(1); }
  void TearDown() override { SetVideoStreamMode(0); }

  // Returns a buffer already started, and so waiting for a key frame. The two senders are passed
  // together or both left null, which is how the tests choose between running with and without a
  // NACK module.
  std::unique_ptr<VCMJitterBuffer> MakeBuffer(bool with_nack_module = false) {
    auto jb = std::make_unique<VCMJitterBuffer>(&clock_, std::make_unique<SilentEvent>(),
                                                with_nack_module ? &nack_sender_ : nullptr,
                                                with_nack_module ? &key_frame_sender_ : nullptr);
    jb->Start();
    return jb;
  }

  // Drops the retransmission flag. A test that checks the flag calls InsertPacket itself.
  static VCMFrameBufferEnum Insert(VCMJitterBuffer& jb, const VCMPacket& packet) {
    bool retransmitted = false;
    return jb.InsertPacket(packet, &retransmitted);
  }

  // Takes the oldest complete frame out and gives it back; its timestamp.
  static uint32_t Decode(VCMJitterBuffer& jb) {
    uint32_t timestamp = 0;
    // The wait is 0 because the frame must already be complete. EXPECT is used since gtest's fatal
    // ASSERT macros need a function returning void, and this one returns the timestamp.
    EXPECT_TRUE(jb.NextCompleteTimestamp(0, &timestamp));
    VCMEncodedFrame* frame = jb.ExtractAndSetDecode(timestamp);
    EXPECT_NE(frame, nullptr);
    jb.ReleaseFrame(frame);
    return timestamp;
  }

  // Starts above 0 because a stored time of 0 can mean "nothing recorded yet", as it does in
  // JitterDelayEstimator.
  SimulatedClock clock_{1000000};
  test::RecordingNackSender nack_sender_;
  test::CountingKeyFrameRequestSender key_frame_sender_;
};

// A key frame at 900000 (packets 100 and 101) decoded; the next packets meet
// the last decoded frame.
TEST_F(JitterBufferTest, PacketsAgainstTheLastDecodedFrame) {
  struct Case {
    std::string name;
    VCMPacket packet;
    VCMFrameBufferEnum result;
    int discarded;
    bool flush_line;
    size_t incomplete_after_clean_up;
  };
  // Sequence number and timestamp are judged together against the last decoded 101 / 900000.
  // Packet 99 at 897000 is older in both and merely late, while 102 at 3000 is newer in one and
  // older in the other, which counts as a restart of the sender.
  const std::vector<Case> cases = {
      {"late packet, older sequence number and timestamp: old, not a flush", Delta(99, 897000), kOldPacket, 1, false,
       0},
      {"old packet without payload: old, not counted", Packet(99, 897000, kEmptyFrame, false, false, 0), kOldPacket,
       0, false, 0},
      {"newer sequence number, older timestamp: restart, flush, wait for a key frame", Delta(102, 3000),
       kFlushIndicator, 0, true, 0},
      {"restart with a key-frame packet: flush, and the key frame is taken", Key(102, 3000), kCompleteSession, 0, true,
       0},
      {"timestamp of the last decoded frame: not old; its frame goes at the next clean-up",
       Delta(102, 900000, false, false), kIncomplete, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jb = MakeBuffer();
    // The key frame is split over two packets, so the last decoded sequence number is that of its
    // final packet, 101, as the expected flush line shows.
    ASSERT_EQ(Insert(*jb, Key(100, 900000, true, false)), kIncomplete);
    ASSERT_EQ(Insert(*jb, Key(101, 900000, false, true)), kCompleteSession);
    ASSERT_EQ(Decode(*jb), 900000u);
    // Capture begins after the setup, so only lines caused by the packet under test are counted.
    test::LogCapture log;
    EXPECT_EQ(Insert(*jb, c.packet), c.result);
    EXPECT_EQ(jb->num_discarded_packets(), c.discarded);
    const std::string flush_line =
        "===== need flush jitter_buffer,last seqnum:101 new seqnum:102 last timestamp:900000 new timestamp:3000 =====";
    EXPECT_EQ(log.Count(flush_line), c.flush_line ? 1u : 0u);
    uint32_t start = 0, end = 0;
    jb->RenderBufferSize(&start, &end);  // cleans up old frames
    // The last case shows why the clean-up is needed: its packet was accepted as kIncomplete, so a
    // frame for the already decoded 900000 exists until old frames are removed.
    EXPECT_EQ(jb->OccupancyForTesting().incomplete_frames, c.incomplete_after_clean_up);
  }
}

TEST_F(JitterBufferTest, AfterATimestampRestartEveryPacketIsAFlushIndicationUntilAKeyFramePacket) {
  auto jb = MakeBuffer();
  ASSERT_EQ(Insert(*jb, Key(100, 900000)), kCompleteSession);
  ASSERT_EQ(Decode(*jb), 900000u);
  test::LogCapture log;
  // Sequence number 101 follows 100, but timestamp 3000 lies behind 900000, so this packet causes
  // the flush. The next two are refused only because the buffer now waits for a key frame, hence a
  // single flush line for three flush indications.
  EXPECT_EQ(Insert(*jb, Delta(101, 3000)), kFlushIndicator);
  EXPECT_EQ(Insert(*jb, Delta(102, 6000, true, false)), kFlushIndicator);
  EXPECT_EQ(Insert(*jb, Delta(103, 6000, false, true)), kFlushIndicator);
  // The key frame ends the wait, and delta packet 105 continues it directly, so both can be
  // decoded in order.
  EXPECT_EQ(Insert(*jb, Key(104, 9000)), kCompleteSession);
  EXPECT_EQ(Insert(*jb, Delta(105, 12000)), kCompleteSession);
  EXPECT_EQ(log.Count("===== need flush jitter_buffer"), 1u);
  EXPECT_EQ(Decode(*jb), 9000u);
  EXPECT_EQ(Decode(*jb), 12000u);
}

// The limit is kMaxConsecutiveOldPackets, 300, and has to be exceeded: the 300th old packet is
// still answered with kOldPacket and the 301st flushes.
TEST_F(JitterBufferTest, ConsecutiveOldPacketsWithPayloadFlushAfterThreeHundred) {
  enum Kind { kOldWithPayload, kOldEmpty, kOfLastDecodedFrame };
  struct Step {
    int count;
    Kind kind;
  };
  struct Case {
    std::string name;
    std::vector<Step> steps;
    VCMFrameBufferEnum last_result;
  };
  // In the third case 299 + 1 = 300 packets count, which stays within the limit; had the 50 empty
  // ones counted, the total of 350 would have flushed. In the fourth, the packet of the last
  // decoded frame resets the run, so the final old packet is number 1 of a new one.
  const std::vector<Case> cases = {
      {"the 301st flushes", {{300, kOldWithPayload}, {1, kOldWithPayload}}, kFlushIndicator},
      {"the 300th does not", {{300, kOldWithPayload}}, kOldPacket},
      {"old packets without payload do not count", {{299, kOldWithPayload}, {50, kOldEmpty}, {1, kOldWithPayload}},
       kOldPacket},
      {"a packet of the last decoded frame starts the count again",
       {{300, kOldWithPayload}, {1, kOfLastDecodedFrame}, {1, kOldWithPayload}},
       kOldPacket},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jb = MakeBuffer();
    ASSERT_EQ(Insert(*jb, Key(1000, 90000)), kCompleteSession);
    ASSERT_EQ(Decode(*jb), 90000u);
    test::LogCapture log;
    VCMFrameBufferEnum result = kNoError;
    int with_payload = 0;
    for (const Step& step : c.steps) {
      for (int i = 0; i < step.count; ++i) {
        switch (step.kind) {
          case kOldWithPayload:
            result = Insert(*jb, Delta(500, 87000));
            ++with_payload;
            break;
          case kOldEmpty:
            result = Insert(*jb, Packet(500, 87000, kEmptyFrame, false, false, 0));
            break;
          case kOfLastDecodedFrame:
            // Carries the decoded frame's own timestamp, 90000, so it is not older than the last
            // decoded frame and breaks the run of old packets.
            result = Insert(*jb, Delta(1001, 90000, false, false));
            break;
        }
      }
    }
    EXPECT_EQ(result, c.last_result);
    // The discard counter is separate from the run of consecutive old packets and is not reset
    // with it: the last case expects 301 discards and yet no flush.
    EXPECT_EQ(jb->num_discarded_packets(), with_payload);
    EXPECT_EQ(log.Count("301 consecutive old packets received. Flushing the jitter buffer."),
              c.last_result == kFlushIndicator ? 1u : 0u);
    if (c.last_result == kFlushIndicator) {
      // Waits for a key frame again.
      EXPECT_EQ(Insert(*jb, Delta(1002, 93000)), kFlushIndicator);
    }
  }
}

TEST_F(JitterBufferTest, NothingButAKeyFramePacketIsTakenAfterAReset) {
  struct Case {
    std::string name;
    std::function<void(VCMJitterBuffer&)> reset;
  };
  const std::vector<Case> cases = {
      {"after Start", [](VCMJitterBuffer&) {}},
      {"after Flush", [](VCMJitterBuffer& jb) { jb.Flush(); }},
      {"after Stop and Start",
       [](VCMJitterBuffer& jb) {
         jb.Stop();
         jb.Start();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jb = MakeBuffer();
    // The first case needs no packets, because MakeBuffer has just started the buffer. The others
    // first store one complete and one incomplete frame, so that the reset has something to clear
    // from both groups.
    if (c.name != "after Start") {
      ASSERT_EQ(Insert(*jb, Key(10, 3000)), kCompleteSession);
      ASSERT_EQ(Insert(*jb, Delta(11, 6000, true, false)), kIncomplete);
      c.reset(*jb);
    }
    EXPECT_EQ(Insert(*jb, Delta(12, 9000)), kFlushIndicator);
    // A packet without payload is refused like any delta packet, and must not take a frame from
    // the free list either.
    EXPECT_EQ(Insert(*jb, Packet(13, 12000, kEmptyFrame, false, false, 0)), kFlushIndicator);
    const VCMJitterBuffer::Occupancy occupancy = jb->OccupancyForTesting();
    EXPECT_EQ(occupancy.decodable_frames, 0u);
    EXPECT_EQ(occupancy.incomplete_frames, 0u);
    // With both groups empty, the free list must hold as many frames as were ever created; a
    // smaller number would mean that the reset lost one.
    EXPECT_EQ(occupancy.free_frames, static_cast<size_t>(occupancy.frames_created));
    // One packet of a key frame is enough to end the wait, even though the frame is still
    // incomplete. The delta packet after it is then accepted although 15 is missing.
    EXPECT_EQ(Insert(*jb, Key(14, 15000, true, false)), kIncomplete);
    EXPECT_EQ(Insert(*jb, Delta(16, 18000)), kCompleteSession);
  }
}

TEST_F(JitterBufferTest, NonContinuousFramesSpanningMoreThanOneAndAHalfSecondsAskForAKeyFrameWithoutNack) {
  struct Case {
    std::string name;
    VCMNackMode mode;
    uint32_t span;
    bool complete;  // the later frame is complete, else one packet of its middle
    VCMFrameBufferEnum result;
  };
  // Video timestamps run at 90 kHz, so 135000 ticks are 1.5 seconds. The comparison is strict: a
  // span of exactly 135000 is tolerated and 135001 is not. With NACK on, the same span gives the
  // ordinary insertion result.
  const std::vector<Case> cases = {
      {"incomplete, exactly 135000", kNoNack, 135000, false, kIncomplete},
      {"incomplete, 135001", kNoNack, 135001, false, kFlushIndicator},
      {"complete but not continuous, exactly 135000", kNoNack, 135000, true, kCompleteSession},
      {"complete but not continuous, 135001", kNoNack, 135001, true, kFlushIndicator},
      {"with NACK the list asks instead", kNack, 135001, false, kIncomplete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jb = MakeBuffer();
    jb->SetNackMode(c.mode, -1, -1);
    jb->SetNackSettings(250, 450, 0);
    ASSERT_EQ(Insert(*jb, Key(10, 90000)), kCompleteSession);
    // Jumping from 10 to 15 leaves 11 to 14 missing, so the later frame cannot continue the key
    // frame even when it is complete itself. The one flag serves as both first-packet and
    // last-packet marker.
    EXPECT_EQ(Insert(*jb, Delta(15, 90000 + c.span, c.complete, c.complete)), c.result);
    // Nothing is flushed: the frame waits among the incomplete ones.
    const VCMJitterBuffer::Occupancy occupancy = jb->OccupancyForTesting();
    // kFlushIndicator does not mean here that the buffer was emptied: the key frame is still
    // decodable and the later frame is still held.
    EXPECT_EQ(occupancy.decodable_frames, 1u);
    EXPECT_EQ(occupancy.incomplete_frames, 1u);
  }
}

TEST_F(JitterBufferTest, TheStreamModeDecidesWhereADecodableFrameThatDoesNotContinueGoes) {
  struct Case {
    std::string name;
    uint8_t mode;
    size_t decodable;
    size_t incomplete;
    std::vector<uint32_t> decoded;
  };
  const std::vector<Case> cases = {
      {"on: held with the incomplete frames", 1, 1, 1, {3000}},
      {"any non-zero value is on", 7, 1, 1, {3000}},
      {"off: handed to decoding", 0, 2, 0, {3000, 6000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the mode from SetUp before the buffer exists, so one mode holds for the buffer's
    // whole life. TearDown sets 0 again whichever case ran last.
    SetVideoStreamMode(c.mode);
    auto jb = MakeBuffer();
    ASSERT_EQ(Insert(*jb, Key(10, 3000)), kCompleteSession);
    // The result is kCompleteSession in either mode, because it describes the frame alone. Where
    // the frame went shows only in the occupancy and in what can be decoded below.
    ASSERT_EQ(Insert(*jb, Delta(15, 6000)), kCompleteSession);  // 11 to 14 lost
    const VCMJitterBuffer::Occupancy occupancy = jb->OccupancyForTesting();
    EXPECT_EQ(occupancy.decodable_frames, c.decodable);
    EXPECT_EQ(occupancy.incomplete_frames, c.incomplete);
    std::vector<uint32_t> decoded;
    uint32_t timestamp = 0;
    // Each frame is extracted and released before the next is asked for. The loop ends when no
    // complete timestamp is offered, which with the mode on happens after 3000, while 6000 is
    // still held.
    while (jb->NextCompleteTimestamp(0, &timestamp)) {
      VCMEncodedFrame* frame = jb->ExtractAndSetDecode(timestamp);
      ASSERT_NE(frame, nullptr);
      decoded.push_back(timestamp);
      jb->ReleaseFrame(frame);
    }
    EXPECT_EQ(decoded, c.decoded);
  }
}

// kNack mode, settings 250 / 450 / 0.
TEST_F(JitterBufferTest, NackListAndKeyFrameRequests) {
  struct Case {
    std::string name;
    std::function<void(VCMJitterBuffer&)> setup;
    bool request_key_frame;
    std::vector<uint16_t> list_without_module;
  };
  // Settings lowered inside a setup take effect after the packets are in, so it is GetNackList
  // that meets the oversized list and not InsertPacket. In the last case 1 to 3, 5 to 9 and 11 to
  // 13 are missing, 11 in all against a maximum of 4; dropping everything before key frame 10
  // leaves 11 to 13, which fits.
  const std::vector<Case> cases = {
      {"packets missing between two frames",
       [](VCMJitterBuffer& jb) {
         Insert(jb, Key(0, 3000, true, false));
         Insert(jb, Key(1, 3000, false, true));
         Insert(jb, Delta(5, 6000, true, false));
         Insert(jb, Delta(6, 6000, false, true));
       },
       false,
       {2, 3, 4}},
      {"a retransmission leaves the list",
       [](VCMJitterBuffer& jb) {
         Insert(jb, Key(0, 3000));
         // Packet 4 after 0 puts 1, 2 and 3 on the list. Packet 2 then arrives and is taken off,
         // leaving 1 and 3.
         Insert(jb, Delta(4, 6000, false, true));
         Insert(jb, Delta(2, 6000, true, false));
       },
       false,
       {1, 3}},
      {"the next frame is a key frame without its first packet: recycled, key frame asked for",
       [](VCMJitterBuffer& jb) {
         Insert(jb, Key(1, 3000, false, false));
         Insert(jb, Delta(5, 6000, false, false));
       },
       true,
       {}},
      {"the list outgrows a lowered maximum and no key frame follows: key frame asked for",
       [](VCMJitterBuffer& jb) {
         // Packets 1 to 3 are missing, three against the lowered maximum of 2, and no later key
         // frame is stored to recycle up to.
         Insert(jb, Key(0, 3000));
         Insert(jb, Delta(4, 6000));
         jb.SetNackSettings(2, 450, 0);
       },
       true,
       {}},
      {"the list outgrows a lowered maximum and a key frame follows: recycled up to it",
       [](VCMJitterBuffer& jb) {
         Insert(jb, Key(0, 3000));
         Insert(jb, Delta(4, 6000));
         Insert(jb, Key(10, 9000));
         Insert(jb, Delta(14, 12000));
         jb.SetNackSettings(4, 450, 0);
       },
       false,
       {11, 12, 13}},
  };
  for (bool with_module : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (with_module ? ", with a NACK module" : ", without a NACK module"));
      auto jb = MakeBuffer(with_module);
      jb->SetNackMode(kNack, -1, -1);
      jb->SetNackSettings(250, 450, 0);
      c.setup(*jb);
      // Preset to the opposite of the expected value, so the check passes only if GetNackList
      // writes the flag in both directions.
      bool request_key_frame = !c.request_key_frame;
      const std::vector<uint16_t> list = jb->GetNackList(&request_key_frame);
      EXPECT_EQ(request_key_frame, c.request_key_frame);
      // With a NACK module the returned list is empty in every case, as the module sends its own
      // requests. The key frame decision must be the same with and without it.
      EXPECT_EQ(list, with_module ? std::vector<uint16_t>() : c.list_without_module);
    }
  }
}

TEST_F(JitterBufferTest, ARetransmittedPacketMarksItsFrameRetransmitted) {
  auto jb = MakeBuffer();
  jb->SetNackMode(kNack, -1, -1);
  jb->SetNackSettings(250, 450, 0);
  ASSERT_EQ(Insert(*jb, Key(0, 3000)), kCompleteSession);
  // Arriving before packet 1, this puts 1 on the list of missing packets. When 1 comes in
  // afterwards it is recognised as a retransmission and also completes the frame.
  ASSERT_EQ(Insert(*jb, Delta(2, 6000, false, true)), kIncomplete);
  bool retransmitted = false;
  ASSERT_EQ(jb->InsertPacket(Delta(1, 6000, true, false), &retransmitted), kCompleteSession);
  EXPECT_TRUE(retransmitted);
  // The key frame has to be taken out first, or the next complete timestamp would be 3000 and not
  // the frame under test.
  ASSERT_EQ(Decode(*jb), 3000u);
  uint32_t timestamp = 0;
  ASSERT_TRUE(jb->NextCompleteTimestamp(0, &timestamp));
  VCMEncodedFrame* frame = jb->ExtractAndSetDecode(timestamp);
  ASSERT_NE(frame, nullptr);
  bool frame_retransmitted = false;
  // The clock is not advanced in this test, so the time of the frame's last packet equals the
  // current time.
  EXPECT_EQ(jb->LastPacketTime(frame, &frame_retransmitted), clock_.TimeInMilliseconds());
  EXPECT_TRUE(frame_retransmitted);
  jb->ReleaseFrame(frame);
}

// Two limits are tested, each at its last allowed value and one beyond: 250 packets on the list,
// and 450 sequence numbers between the newest packet and the oldest missing one. Going over either
// refuses a delta packet, while a key-frame packet over the size limit is still accepted, though
// the line is logged.
TEST_F(JitterBufferTest, AMissingListThatCannotBeServedAsksForAKeyFrameOnDeltaPackets) {
  struct Case {
    std::string name;
    std::vector<VCMPacket> before;
    VCMPacket packet;
    VCMFrameBufferEnum result;
    std::string line;
  };
  const std::string too_large = "VCMJitterBuffer::UpdateNackList - Requesting key frame due to too large NACK list.";
  const std::string too_old = "VCMJitterBuffer::UpdateNackList - Requesting key frame due to missing too old packets";
  // 1 and 2 missing, then 3 .. last of one frame.
  auto long_frame = [](uint16_t last) {
    std::vector<VCMPacket> packets;
    for (uint16_t seq = 3; seq <= last; ++seq) packets.push_back(Delta(seq, 6000, false, false));
    return packets;
  };
  // After packet 0, packet 251 leaves 1 to 250 missing, exactly 250, and packet 252 leaves 251. In
  // the age cases only 1 and 2 are missing, so size plays no part: 451 - 1 = 450 is allowed, 452 -
  // 1 = 451 is too old.
  const std::vector<Case> cases = {
      {"250 missing: still served", {}, Delta(251, 6000), kCompleteSession, ""},
      {"251 missing, delta packet", {}, Delta(252, 6000), kFlushIndicator, too_large},
      {"251 missing, key-frame packet", {}, Key(252, 6000), kCompleteSession, too_large},
      {"oldest missing 450 behind: still served", long_frame(450), Delta(451, 6000, false, true), kIncomplete, ""},
      {"oldest missing 451 behind, delta packet", long_frame(451), Delta(452, 6000, false, true), kFlushIndicator,
       too_old},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jb = MakeBuffer();
    jb->SetNackMode(kNack, -1, -1);
    jb->SetNackSettings(250, 450, 0);
    ASSERT_EQ(Insert(*jb, Key(0, 3000)), kCompleteSession);
    for (const VCMPacket& packet : c.before) ASSERT_EQ(Insert(*jb, packet), kIncomplete);
    test::LogCapture log;
    EXPECT_EQ(Insert(*jb, c.packet), c.result);
    if (c.line.empty()) {
      // Searches for the words common to both lines, so neither reason may have been logged.
      EXPECT_EQ(log.Count("Requesting key frame"), 0u);
    } else {
      EXPECT_EQ(log.Count(c.line), 1u);
    }
  }
}

TEST_F(JitterBufferTest, WithAllFramesHeldANewTimestampRecyclesUpToAKeyFrame) {
  struct Case {
    std::string name;
    bool second_key_frame;
    VCMFrameBufferEnum result;
    size_t decodable_after;
    uint32_t oldest_after;
  };
  // With a key frame at index 150, the frames 0 to 149 are recycled, 150 remain and the new one
  // makes 151; the oldest is then 150 * 3000 = 450000. Without one, nothing is left that a delta
  // frame could follow, so the new packet is refused as well.
  const std::vector<Case> cases = {
      {"a key frame at the 151st frame: the 150 before it go", true, kCompleteSession, 151, 150 * 3000},
      {"no other key frame: everything goes, flush indication", false, kFlushIndicator, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jb = MakeBuffer();
    // Fills the pool to its limit of 300 with one-packet frames, indices 0 to 299. Nothing is
    // decoded in between, so no frame returns to the free list and the next timestamp has to
    // recycle.
    for (uint16_t i = 0; i < kMaxNumberOfFrames; ++i) {
      const bool key = i == 0 || (c.second_key_frame && i == 150);
      ASSERT_EQ(Insert(*jb, key ? Key(i, i * 3000u) : Delta(i, i * 3000u)), kCompleteSession);
    }
    ASSERT_EQ(jb->OccupancyForTesting().frames_created, kMaxNumberOfFrames);
    ASSERT_EQ(jb->OccupancyForTesting().free_frames, 0u);
    test::LogCapture log;
    EXPECT_EQ(Insert(*jb, Delta(300, 300 * 3000u)), c.result);
    EXPECT_EQ(log.Count("Unable to get empty frame; Recycling."), 1u);
    // Room is made by reusing frames, so the number created must not rise above the limit.
    EXPECT_EQ(jb->OccupancyForTesting().frames_created, kMaxNumberOfFrames);
    EXPECT_EQ(jb->OccupancyForTesting().decodable_frames, c.decodable_after);
    uint32_t start = 0, end = 0;
    jb->RenderBufferSize(&start, &end);
    EXPECT_EQ(start, c.oldest_after);
  }
}

// Before anything is decoded every timestamp is taken; two groups half the
// range apart (a sender that restarted its timestamps) have no consistent
// order, and still each packet joins its own frame and no frame leaves the
// pool.
TEST_F(JitterBufferTest, EachPacketJoinsItsFrameWhateverTheTimestamps) {
  auto jb = MakeBuffer();
  jb->SetNackMode(kNack, -1, -1);
  jb->SetNackSettings(250, 450, 0);
  // Compared with wrap-around these form a circle: 0x001FFF68 is newer than 0x8020DE10 (0x7FFF2158
  // ahead, under half the range), 0x800C7380 is newer than 0x001FFF68, and 0x8020DE10 is newer
  // than 0x800C7380. A lookup that relied on sorted order could therefore miss a frame that is
  // present.
  const uint32_t timestamps[] = {0x8020DE10u, 0x800C7380u, 0x001FFF68u, 0x002932E0u};
  uint16_t seq = 100;
  ASSERT_EQ(Insert(*jb, Key(seq++, timestamps[0], true, false)), kIncomplete);
  for (size_t i = 1; i < 4; ++i) ASSERT_EQ(Insert(*jb, Delta(seq++, timestamps[i], true, false)), kIncomplete);
  // Two more packets for each of the four timestamps. If one failed to find its frame a fifth
  // would be created, which the count of 4 below rules out.
  for (int round = 0; round < 2; ++round) {
    for (uint32_t timestamp : timestamps) EXPECT_EQ(Insert(*jb, Delta(seq++, timestamp, false, false)), kIncomplete);
  }
  const VCMJitterBuffer::Occupancy occupancy = jb->OccupancyForTesting();
  EXPECT_EQ(occupancy.incomplete_frames + occupancy.decodable_frames, 4u);
  EXPECT_EQ(occupancy.incomplete_frames + occupancy.decodable_frames + occupancy.free_frames,
            static_cast<size_t>(occupancy.frames_created));
}

TEST_F(JitterBufferTest, StopEndsAWaitForACompleteFrame) {
  auto event = std::make_unique<WatchedEvent>();
  // The raw pointer is taken before ownership of the event moves into the buffer, and stays usable
  // as long as the buffer lives.
  WatchedEvent* watched = event.get();
  VCMJitterBuffer jb(&clock_, std::move(event));
  jb.Start();
  ASSERT_EQ(Insert(jb, Key(0, 3000, true, false)), kIncomplete);
  // Starts as true, so the false expected at the end must come from the decoder's call.
  bool found = true;
  std::thread decoder([&] {
    uint32_t timestamp = 0;
    // The wait is one below the infinite constant, long enough that the test cannot pass through a
    // timeout.
    found = jb.NextCompleteTimestamp(kEventInfinite - 1, &timestamp);
  });
  // Stop must come after the decoder is really waiting. Otherwise it could run first, and the test
  // would not show that a waiting thread is woken.
  watched->AwaitWaiter();
  jb.Stop();
  decoder.join();
  EXPECT_FALSE(found);
  EXPECT_FALSE(jb.Running());
}

TEST_F(JitterBufferTest, ACompleteContinuousFrameEndsTheWait) {
  auto event = std::make_unique<WatchedEvent>();
  WatchedEvent* watched = event.get();
  VCMJitterBuffer jb(&clock_, std::move(event));
  jb.Start();
  uint32_t timestamp = 0;
  bool found = false;
  std::thread decoder([&] { found = jb.NextCompleteTimestamp(kEventInfinite - 1, &timestamp); });
  watched->AwaitWaiter();
  // A complete key frame is continuous by itself at the start of a stream, so this one packet must
  // wake the decoder.
  ASSERT_EQ(Insert(jb, Key(0, 3000)), kCompleteSession);
  // Joining first makes it safe to read found and timestamp, which the other thread writes without
  // a lock.
  decoder.join();
  EXPECT_TRUE(found);
  EXPECT_EQ(timestamp, 3000u);
}

TEST_F(JitterBufferTest, ExtractedFramesCarryTheirHeaderValueAndMissingFrameMark) {
  struct Case {
    std::string name;
    uint16_t delta_seq;
    bool missing_frame;
  };
  // Sequence number 1 follows the key frame's 0 directly. With 3, packets 1 and 2 are lost, so the
  // frame must carry the missing-frame mark although its own packet is whole.
  const std::vector<Case> cases = {
      {"continuous", 1, false},
      {"after a lost packet, decoded with errors", 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto jb = MakeBuffer();
    jb->SetDecodeErrorMode(kWithErrors);
    VCMPacket key = Key(0, 3000);
    // All eight bytes differ, so a tag that was shortened or reordered on its way to the frame
    // would not compare equal.
    key.frameTag = 0x1122334455667788u;
    ASSERT_EQ(Insert(*jb, key), kCompleteSession);
    Insert(*jb, Delta(c.delta_seq, 6000));
    Insert(*jb, Delta(c.delta_seq + 5, 9000, false, false));  // keeps the frame before it from being alone
    uint32_t timestamp = 0;
    ASSERT_TRUE(jb->NextCompleteTimestamp(0, &timestamp));
    VCMEncodedFrame* frame = jb->ExtractAndSetDecode(timestamp);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->FrameTag(), 0x1122334455667788u);
    EXPECT_FALSE(frame->MissingFrame());
    jb->ReleaseFrame(frame);
    // The second frame is fetched through the call that also offers frames not known to be
    // complete or continuous, because in the lossy case it does not continue the key frame.
    ASSERT_TRUE(jb->NextMaybeIncompleteTimestamp(&timestamp));
    ASSERT_EQ(timestamp, 6000u);
    frame = jb->ExtractAndSetDecode(timestamp);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->MissingFrame(), c.missing_frame);
    jb->ReleaseFrame(frame);
  }
}

TEST_F(JitterBufferTest, StopReportsTheCountersAndTheHistogramsOfALongEnoughRun) {
  struct Case {
    std::string name;
    int64_t run_ms;
    bool histograms;
  };
  const std::vector<Case> cases = {
      {"9999 ms: no histograms", 9999, false},
      {"10000 ms: histograms", 10000, true},
  };
  // One byte more than a frame may hold, so the packet built from it is refused with kSizeError.
  std::vector<uint8_t> too_big(kMaxJBFrameSizeBytes + 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Histogram samples outlast a buffer, so what earlier runs recorded is cleared before each
    // case.
    metrics::Reset();
    RecordingStatsCallback stats;
    test::LogCapture log;
    {
      auto jb = MakeBuffer();
      jb->RegisterStatsCallback(&stats);
      // The same packet is inserted again near the end with a different result: here the buffer
      // waits for a key frame, there 3000 has been decoded and the packet is old.
      EXPECT_EQ(Insert(*jb, Delta(0, 0)), kFlushIndicator);
      EXPECT_EQ(Insert(*jb, Key(1, 3000, true, false)), kIncomplete);
      EXPECT_EQ(Insert(*jb, Key(2, 3000, false, true)), kCompleteSession);
      EXPECT_EQ(Insert(*jb, Key(2, 3000, false, true)), kDuplicatePacket);
      EXPECT_EQ(Decode(*jb), 3000u);
      VCMPacket big(too_big.data(), too_big.size(), 3, 6000, true);
      big.isFirstPacket = true;
      EXPECT_EQ(Insert(*jb, big), kSizeError);
      EXPECT_EQ(Insert(*jb, Delta(0, 0)), kOldPacket);
      clock_.AdvanceTimeMilliseconds(c.run_ms);
      jb->Stop();
      // Six packets went in, each with a different outcome: flush indication, incomplete,
      // complete, duplicate, size error and old. The old one is also the single discarded packet.
      EXPECT_EQ(log.Count("VCMJitterBuffer::Stop() - num_discarded_packets_:1, num_duplicated_packets_: 1, "
                          "num_packets_:6, num_consecutive_old_packets_: 1, num_complete:1, num_error:1, "
                          "num_decodable:0, num_incomplete:1, num_flush_indicator:1"),
                1u);
    }
    // The buffer has been destroyed by now, so its destructor line can be counted along with the
    // others.
    EXPECT_EQ(log.Count("Received first complete key frame"), 1u);
    EXPECT_EQ(stats.discarded, std::vector<int>{1});
    EXPECT_EQ(stats.counts.key_frames, 1);
    EXPECT_EQ(stats.counts.delta_frames, 0);
    const size_t n = c.histograms ? 1 : 0;
    // One of six packets is 16 percent in whole numbers, for discarded and duplicated packets
    // alike. One complete frame in 10 seconds rounds down to 0 per second, and as it was a key
    // frame the share is 1000 permille.
    EXPECT_EQ(log.Count("WebRTC.Video.DiscardedPacketsInPercent 16"), n);
    EXPECT_EQ(log.Count("WebRTC.Video.DuplicatedPacketsInPercent 16"), n);
    EXPECT_EQ(log.Count("WebRTC.Video.CompleteFramesReceivedPerSecond 0"), n);
    EXPECT_EQ(log.Count("WebRTC.Video.KeyFramesReceivedInPermille 1000"), n);
    EXPECT_EQ(log.Count("VCMJitterBuffer ctor"), 1u);
    EXPECT_EQ(log.Count("~VCMJitterBuffer dtor"), 1u);
  }
}

TEST_F(JitterBufferTest, FramesAndBitsArriveAtTheRatesReported) {
  auto jb = MakeBuffer();
  unsigned int frame_rate = 0, bit_rate = 0;
  // Called once before any frame, so that a frame rate of 0 is on record for the first measured
  // second to be averaged with.
  jb->IncomingRateStatistics(&frame_rate, &bit_rate);
  ASSERT_EQ(Insert(*jb, Key(0, 0)), kCompleteSession);
  for (uint16_t i = 1; i < 30; ++i) {
    clock_.AdvanceTimeMilliseconds(33);
    ASSERT_EQ(Insert(*jb, Delta(i, i * 3000u)), kCompleteSession);
  }
  // The 29 steps of 33 ms add up to 957 ms; the remaining 43 ms complete exactly one second.
  clock_.AdvanceTimeMilliseconds(1000 - 29 * 33);
  jb->IncomingRateStatistics(&frame_rate, &bit_rate);
  EXPECT_EQ(frame_rate, 15u);  // 30 frames in the second, averaged with the 0 before
  // Each packet counts as 100 bytes, so 30 of them give 24000 bits. Unlike the frame rate, this is
  // not averaged with the earlier 0.
  EXPECT_EQ(bit_rate, 30u * 100 * 8);
  // Within the next second the last second's own figures.
  clock_.AdvanceTimeMilliseconds(500);
  jb->IncomingRateStatistics(&frame_rate, &bit_rate);
  EXPECT_EQ(frame_rate, 30u);
  EXPECT_EQ(bit_rate, 30u * 100 * 8);
}

TEST_F(JitterBufferTest, TheNackModuleHearsOfPacketsAndItsRatioIsReported) {
  auto without = MakeBuffer(false);
  // Without a module the ratio is -1, which cannot be mistaken for a real ratio of 0, and the time
  // to the next processing is the largest value, meaning there is nothing to process.
  EXPECT_EQ(without->GetNackRatio(), -1.0f);
  EXPECT_EQ(without->TimeUntilNextProcess(), std::numeric_limits<int64_t>::max());

  auto jb = MakeBuffer(true);
  jb->SetNackMode(kNack, -1, -1);
  jb->SetNackSettings(250, 450, 0);
  ASSERT_EQ(Insert(*jb, Key(0, 3000)), kCompleteSession);
  Insert(*jb, Delta(3, 6000));
  // 1 and 2 are asked for at once by the module, not through the list.
  EXPECT_EQ(nack_sender_.sent, (std::vector<uint16_t>{1, 2}));
  // Preset to true so that the call has to clear it: two missing packets are within the limits and
  // need no key frame.
  bool request_key_frame = true;
  EXPECT_TRUE(jb->GetNackList(&request_key_frame).empty());
  EXPECT_FALSE(request_key_frame);
  EXPECT_EQ(jb->GetNackRatio(), 0.0f);
}

// Two streams on two threads share the rate limit of the old-packet line:
// in any 20 consecutive old packets of all buffers it is written once.
TEST_F(JitterBufferTest, OldPacketLinesAreRateLimitedAcrossAllJitterBuffers) {
  auto a = MakeBuffer();
  auto b = MakeBuffer();
  // Both buffers decode the same timestamp and later get the same old packet, so their log lines
  // are identical and can be counted with one search.
  for (auto* jb : {a.get(), b.get()}) {
    ASSERT_EQ(Insert(*jb, Key(100, 90000)), kCompleteSession);
    ASSERT_EQ(Decode(*jb), 90000u);
  }
  test::LogCapture log;
  auto old_packets = [](VCMJitterBuffer* jb) {
    // Ten packets from each thread make 20 in total, one full period of the shared limit. Exactly
    // one line is due however the threads interleave and wherever earlier tests left the count.
    for (int i = 0; i < 10; ++i) Insert(*jb, Delta(50, 87000));
  };
  std::thread ta(old_packets, a.get());
  std::thread tb(old_packets, b.get());
  ta.join();
  tb.join();
  EXPECT_EQ(log.Count("VCMJitterBuffer::InsertPacket - this packet is older than play, play ts:90000,this packet "
                      "seq_num:50,timestamp:87000"),
            1u);
}

}  // namespace
}  // namespace vesmo
