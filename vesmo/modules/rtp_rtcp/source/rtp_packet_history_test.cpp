/*
 * Checks the packet history against a simulated clock and a captured log. Most rules are tables of
 * steps: one test plays each list on a new history, compares every fetch with its expected result,
 * then checks the ring size, the last packet's slot and the number of log lines. Packet bytes
 * follow from the sequence number and length, so a fetched packet is checked by building it again.
 * The fixture tests cover sizes, capture times, buffer limits, free slots and best fit, which the
 * steps cannot express.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_packet_history.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;

// Far from 0, so the first refusal is not within the log interval of "never".
constexpr int64_t kStartMs = 1000000;

// An RTP packet of version 2 with payload type 96, no marker, no extension, and zeros for
// timestamp and SSRC. The payload depends on the sequence number, so a mix-up of two slots shows
// in the bytes. The length must be at least 4 for the writes below; lengths under 12 give a
// cut-off header and no payload.
Bytes MakePacket(uint16_t sequence_number, size_t length = 100) {
  Bytes p(length, 0);
  p[0] = 0x80;
  p[1] = 96;
  p[2] = static_cast<uint8_t>(sequence_number >> 8);
  p[3] = static_cast<uint8_t>(sequence_number);
  for (size_t i = 12; i < length; ++i) p[i] = static_cast<uint8_t>(sequence_number + i);
  return p;
}

// One step of a history's life.
struct Step {
  enum Op {
    kPut,          // store a packet with this sequence number
    kPutNoResend,  // the same, stored as kDontRetransmit
    kAdvance,      // move the clock by value ms
    kPace,         // the pacer's fetch: no minimum, not a retransmission
    kNack,         // a retransmission on NACK: minimum 15 ms, counted
    kSent,         // SetSent
  };
  Op op;
  // Holds a sequence number, or milliseconds for kAdvance.
  int64_t value;
  bool expect = true;  // result of kPace, kNack and kSent
};

Step Put(uint16_t sequence_number) { return {Step::kPut, sequence_number}; }
Step PutNoResend(uint16_t sequence_number) { return {Step::kPutNoResend, sequence_number}; }
Step Advance(int64_t ms) { return {Step::kAdvance, ms}; }
Step Pace(uint16_t sequence_number, bool expect = true) { return {Step::kPace, sequence_number, expect}; }
Step Nack(uint16_t sequence_number, bool expect = true) { return {Step::kNack, sequence_number, expect}; }
Step Sent(uint16_t sequence_number, bool expect = true) { return {Step::kSent, sequence_number, expect}; }

std::vector<Step> Repeat(std::vector<Step> steps, int times) {
  std::vector<Step> out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), steps.begin(), steps.end());
  return out;
}

std::vector<Step> Join(std::vector<std::vector<Step>> parts) {
  std::vector<Step> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// Both ends are included, so PutRange(0, 10) stores eleven packets. The counter is an int because
// a uint16_t could never pass a last of 65535 and the loop would not end.
std::vector<Step> PutRange(uint16_t first, uint16_t last) {
  std::vector<Step> out;
  for (int s = first; s <= last; ++s) out.push_back(Put(static_cast<uint16_t>(s)));
  return out;
}

struct LineCount {
  const char* fragment;
  // An exact number, so 0 demands that the line is absent.
  size_t count;
};

struct HistoryCase {
  const char* name;
  // The size asked for at the start; capacity below differs from it when the steps make the ring
  // grow.
  uint16_t slots;
  std::vector<Step> steps;
  size_t capacity;        // ring size afterwards
  int last_slot;          // slot of the last stored packet, -1: not checked
  std::vector<LineCount> lines;
};

// GoogleTest finds this by overload and prints the case's name where it reports the parameter.
void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

class PacketHistoryTest : public testing::TestWithParam<HistoryCase> {};

TEST_P(PacketHistoryTest, StoresAndServes) {
  const HistoryCase& c = GetParam();
  test::LogCapture log;
  // The clock is set in microseconds, while the history reads milliseconds from it.
  SimulatedClock clock(kStartMs * 1000);
  RTPPacketHistory history(&clock);
  history.SetStorePacketsStatus(true, c.slots);
  int last_put = -1;
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const Step& step = c.steps[i];
    const uint16_t sequence_number = static_cast<uint16_t>(step.value);
    // New for each step: a fetch overwrites length, and a leftover packet length would fail the
    // check for a buffer of the largest size.
    Bytes buffer(RTPPacketHistory::kMaxPacketLength, 0);
    size_t length = buffer.size();
    int64_t capture_time = 0;
    switch (step.op) {
      case Step::kPut:
      case Step::kPutNoResend: {
        const Bytes packet = MakePacket(sequence_number);
        // Capture time 0 makes the history use the clock's present time.
        ASSERT_EQ(history.PutRTPPacket(packet.data(), packet.size(), 0,
                                       step.op == Step::kPut ? kAllowRetransmission : kDontRetransmit),
                  0);
        last_put = sequence_number;
        break;
      }
      case Step::kAdvance:
        clock.AdvanceTimeMilliseconds(step.value);
        break;
      case Step::kPace:
      case Step::kNack: {
        const bool nack = step.op == Step::kNack;
        // 15 ms and a count flag of 1 for a NACK; zeros for the pacer, which switch off the
        // interval, the trace and the counting.
        const bool got = history.GetPacketAndSetSendTime(sequence_number, nack ? 15 : 0, nack, buffer.data(),
                                                         &length, &capture_time, nack ? 1 : 0);
        // Ends the case at once, because later steps build on the state this one should have left.
        ASSERT_EQ(got, step.expect) << "step " << i;
        if (got) {
          EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(length)),
                    MakePacket(sequence_number));
        }
        break;
      }
      case Step::kSent:
        ASSERT_EQ(history.SetSent(sequence_number), step.expect) << "step " << i;
        break;
    }
  }
  EXPECT_EQ(history.capacity_for_testing(), c.capacity);
  if (c.last_slot >= 0) {
    EXPECT_EQ(history.slot_of_for_testing(static_cast<uint16_t>(last_put)), c.last_slot);
  }
  for (const LineCount& line : c.lines) EXPECT_EQ(log.Count(line.fragment), line.count) << line.fragment;
}

constexpr const char* kTooSoon = "GetPacketAndSetSendTime, < min_elapsed_time_ms";
// Stops at the bracket because the measured interval follows it, so one fragment matches every
// age.
constexpr const char* kTooOld = "GetPacketAndSetSendTime, storge_interval(";
constexpr const char* kTrace = "GetPacketAndSetSendTime,time:";

// In RingStopsGrowingAt9600 the 9001st packet makes the ring grow, and the 9601st, with no growth
// left, lands in slot 0 over an unsent one. In TraceStopsAfter20CountedRetransmissions all 25
// requests are served, 15 ms apart, but the trace is written only while the count is 0 to 19. In
// BothKindsOfRefusalShareTheLogInterval packet 1 is refused at an age of 2001 ms and logged; the
// second request for packet 2 comes 0 ms after the first and is refused silently, as both kinds
// share one log time.
INSTANTIATE_TEST_SUITE_P(
    Rules, PacketHistoryTest,
    testing::Values(
        HistoryCase{"TenUnsentMakeTheEleventhGrowTheRingTo15", 10, PutRange(0, 10), 15, 10, {}},
        HistoryCase{"GrowthKeepsEveryUnsentPacket", 10,
                    Join({PutRange(0, 10), {Pace(0), Pace(5), Pace(10)}}), 15, -1, {}},
        HistoryCase{"SentPacketIsOverwrittenInstead", 10,
                    Join({PutRange(0, 9), {Sent(0), Put(10), Pace(0, false)}}), 10, 0,
                    {{"No match for getting seqNum 0", 1}}},
        HistoryCase{"EmptyRingGrowsToOneSlot", 0, {Put(1), Pace(1)}, 1, 0, {}},
        HistoryCase{"RingStopsGrowingAt9600", 9000, PutRange(0, 9600), 9600, 0, {}},
        HistoryCase{"ServedAt2000Ms", 10, {Put(1), Advance(2000), Pace(1)}, 10, -1, {{kTooOld, 0}}},
        HistoryCase{"RefusedAt2001MsForItsAge", 10, {Put(1), Advance(2001), Pace(1, false)}, 10, -1,
                    {{"GetPacketAndSetSendTime, storge_interval(2001) is too large", 1}}},
        HistoryCase{"RetransmissionsAgeToo", 10, {Put(1), Pace(1), Advance(2001), Nack(1, false)}, 10, -1,
                    {{kTooOld, 1}}},
        HistoryCase{"ResendAfter10MsRefused", 10, {Put(1), Nack(1), Advance(10), Nack(1, false)}, 10, -1,
                    {{kTooSoon, 1}}},
        HistoryCase{"ResendAfter15MsServed", 10, {Put(1), Nack(1), Advance(15), Nack(1)}, 10, -1, {{kTooSoon, 0}}},
        HistoryCase{"FirstRetransmissionNeverTooSoon", 10, {Put(1), Pace(1), Advance(1), Nack(1)}, 10, -1, {}},
        HistoryCase{"NoResendStorageServedOnlyToThePacer", 10, {PutNoResend(1), Nack(1, false), Pace(1)}, 10, -1,
                    {{kTooSoon, 0}}},
        HistoryCase{"TraceStopsAfter20CountedRetransmissions", 10,
                    Join({{Put(1)}, Repeat({Nack(1), Advance(15)}, 25)}), 10, -1, {{kTrace, 20}}},
        HistoryCase{"RefusalsWithin2sLogOnce", 10,
                    {Put(1), Advance(2001), Pace(1, false), Advance(500), Pace(1, false), Advance(1500),
                     Pace(1, false)},
                    10, -1, {{kTooOld, 1}}},
        HistoryCase{"SteadyRefusalsStillLogOncePerTwoSeconds", 10,
                    Join({{Put(1), Advance(2001)}, Repeat({Pace(1, false), Advance(500)}, 11)}), 10, -1,
                    {{kTooOld, 3}}},
        HistoryCase{"RefusalAfter2001MsLogsAgain", 10,
                    {Put(1), Advance(2001), Pace(1, false), Advance(2001), Pace(1, false)}, 10, -1, {{kTooOld, 2}}},
        HistoryCase{"BothKindsOfRefusalShareTheLogInterval", 10,
                    {Put(1), Advance(1990), Put(2), Advance(11), Pace(1, false), Nack(2), Nack(2, false)}, 10, -1,
                    {{kTooOld, 1}, {kTooSoon, 0}}},
        HistoryCase{"SetSentOnlyOnce", 10, {Put(1), Sent(1), Sent(1, false), Sent(2, false)}, 10, -1, {}}),
    [](const testing::TestParamInfo<HistoryCase>& info) { return std::string(info.param.name); });

// Starts each test with storing on and ten free slots. The history keeps a pointer to the clock,
// so clock_ is declared before it and destroyed after it.
class PacketHistoryFixture : public testing::Test {
 protected:
  PacketHistoryFixture() { history_.SetStorePacketsStatus(true, 10); }

  // Hands back the result of the put, so a test can also expect a refusal.
  int32_t Store(uint16_t sequence_number, size_t length = 100, int64_t capture_time_ms = 0) {
    const Bytes packet = MakePacket(sequence_number, length);
    return history_.PutRTPPacket(packet.data(), packet.size(), capture_time_ms, kAllowRetransmission);
  }

  test::LogCapture log_;
  SimulatedClock clock_{kStartMs * 1000};
  RTPPacketHistory history_{&clock_};
};

TEST_F(PacketHistoryFixture, SizesAndStoringSwitch) {
  EXPECT_EQ(Store(1, RTPPacketHistory::kMaxPacketLength), 0);
  EXPECT_EQ(Store(2, RTPPacketHistory::kMaxPacketLength + 1), -1);
  EXPECT_EQ(log_.Count("Failed to store RTP packet with length: 1501"), 1u);
  EXPECT_FALSE(history_.HasRTPPacket(2));
  // One byte below the 12 of the fixed RTP header.
  EXPECT_EQ(Store(3, 11), -1) << "shorter than an RTP header";
  EXPECT_EQ(log_.Count("Failed to store RTP packet with length: 11"), 1u);

  // Storing is already on, so this purges the ring, and packet 1 is lost although the size stays
  // the same.
  history_.SetStorePacketsStatus(true, 10);
  EXPECT_EQ(log_.Count("Purging packet history in order to re-set status."), 1u);
  EXPECT_FALSE(history_.HasRTPPacket(1));
  EXPECT_TRUE(history_.StorePackets());

  history_.SetStorePacketsStatus(false, 0);
  EXPECT_FALSE(history_.StorePackets());
  EXPECT_EQ(Store(4), 0) << "not storing is no failure";
  EXPECT_FALSE(history_.HasRTPPacket(4));
}

// The capture time 123 lies far before the clock's start, yet packet 2 is served, because its age
// counts from when it was stored.
TEST_F(PacketHistoryFixture, CaptureTimeIsNowWhenNoneGiven) {
  ASSERT_EQ(Store(1, 100, 0), 0);
  ASSERT_EQ(Store(2, 100, 123), 0);
  Bytes buffer(RTPPacketHistory::kMaxPacketLength);
  for (auto [sequence_number, expected] : {std::pair<uint16_t, int64_t>{1, kStartMs}, {2, 123}}) {
    // Set again for each fetch, as the call before replaced it with 100.
    size_t length = buffer.size();
    int64_t capture_time = 0;
    ASSERT_TRUE(history_.GetPacketAndSetSendTime(sequence_number, 0, false, buffer.data(), &length, &capture_time, 0));
    EXPECT_EQ(capture_time, expected);
  }
}

// The limit is the largest packet size, not the stored packet's: a buffer of 200 bytes would be
// refused here too. The 16 bytes beyond the announced 100 keep the value 0xEE unless something
// writes there.
TEST_F(PacketHistoryFixture, BufferBelowTheLargestPacketGetsNothing) {
  ASSERT_EQ(Store(1, 200), 0);
  Bytes buffer(100 + 16, 0xEE);
  size_t length = 100;
  int64_t capture_time = 0;
  EXPECT_FALSE(history_.GetPacketAndSetSendTime(1, 0, false, buffer.data(), &length, &capture_time, 0));
  EXPECT_EQ(length, 100u);
  EXPECT_EQ(buffer[100], 0xEE) << "nothing written past the caller's buffer";
  EXPECT_TRUE(log_.Contains("Check failed"));
  // SetSent succeeds only while the send time is still 0.
  EXPECT_TRUE(history_.SetSent(1)) << "the refused fetch did not count as a send";
}

// Packet 5 takes slot 0 and the other nine stay free. No slot carries 77, whereas 0 is found in a
// free slot, and the suffix ", len 0" in the log tells the two apart. Neither counts as a stored
// packet.
TEST_F(PacketHistoryFixture, UnknownAndFreeSlots) {
  Bytes buffer(RTPPacketHistory::kMaxPacketLength);
  size_t length = buffer.size();
  int64_t capture_time = 0;
  ASSERT_EQ(Store(5), 0);
  EXPECT_FALSE(history_.GetPacketAndSetSendTime(77, 0, false, buffer.data(), &length, &capture_time, 0));
  EXPECT_EQ(log_.Count("No match for getting seqNum 77"), 1u);
  // Free slots carry sequence number 0.
  EXPECT_FALSE(history_.GetPacketAndSetSendTime(0, 0, false, buffer.data(), &length, &capture_time, 0));
  EXPECT_EQ(log_.Count("No match for getting seqNum 0, len 0"), 1u);
  EXPECT_FALSE(history_.HasRTPPacket(0));
}

struct BestFitCase {
  const char* name;
  size_t requested;
  bool found;
  // Not looked at when found is false.
  uint16_t sequence_number;  // of the packet found
};

void PrintTo(const BestFitCase& c, std::ostream* os) { *os << c.name; }

class BestFittingPacketTest : public PacketHistoryFixture, public testing::WithParamInterface<BestFitCase> {};

// Stored, in ring order: 100, 300 and 500 bytes long.
TEST_P(BestFittingPacketTest, ClosestLength) {
  const BestFitCase& c = GetParam();
  ASSERT_EQ(Store(1, 100), 0);
  ASSERT_EQ(Store(2, 300), 0);
  ASSERT_EQ(Store(3, 500), 0);
  Bytes buffer(RTPPacketHistory::kMaxPacketLength);
  size_t length = c.requested;
  int64_t capture_time = 0;
  ASSERT_EQ(history_.GetBestFittingPacket(buffer.data(), &length, &capture_time), c.found);
  if (c.found) {
    // Ties the lengths to the numbers stored above: packet 2 gives 2 * 200 - 100 = 300.
    EXPECT_EQ(length, c.sequence_number * 200u - 100u);
    // Byte 3 is the low byte of the sequence number, which shows that the bytes belong to the
    // chosen packet.
    EXPECT_EQ(buffer[3], c.sequence_number);
  }
}

// A request for 320 is 220, 20 and 180 away from the three lengths, so packet 2 wins; 460 is 160
// from 300 but 40 from 500, so the longer one does. 200 is 100 away from both 100 and 300, and the
// earlier slot is kept. 50 is the smallest length accepted, and 49 is refused although packets are
// stored.
INSTANTIATE_TEST_SUITE_P(
    Requests, BestFittingPacketTest,
    testing::Values(BestFitCase{"Closest", 320, true, 2}, BestFitCase{"LongerIsCloser", 460, true, 3},
                    BestFitCase{"TieTakesTheFirstInRingOrder", 200, true, 1},
                    BestFitCase{"FiftyBytesIsEnough", 50, true, 1}, BestFitCase{"BelowFiftyBytes", 49, false, 0}),
    [](const testing::TestParamInfo<BestFitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace vesmo
