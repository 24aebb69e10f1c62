/*
 * Drives the module through a simulated clock and two fake senders, so that each request can be
 * checked by sequence number and millisecond. The fixture feeds packets, moves time and runs
 * Process, and its helpers build on each other: EnterStorm uses RequestEntries to create entries
 * with chosen retry counts, then CloseWindow to have them judged. Parameterized tables cover
 * arrivals, list overflow, retry limits, resend intervals and the storm condition, while single
 * tests cover clearing, stopping, key frame requests and locking. Most checks read a state
 * snapshot instead of relying on the senders alone.
 */
#include "vesmo/modules/video_coding/nack_module.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace nack_module_test {

using SeqNums = std::vector<uint16_t>;

class FakeNackSender : public NackSender {
 public:
  explicit FakeNackSender(const Clock* clock) : clock_(clock) {}

  // Records the batch both as a whole and per number with the current time, and only then runs
  // on_send, so a hook already sees its own batch recorded.
  void SendNack(const std::vector<uint16_t>& sequence_numbers) override {
    batches.push_back(sequence_numbers);
    for (uint16_t seq : sequence_numbers) request_times[seq].push_back(clock_->TimeInMilliseconds());
    if (on_send) on_send();
  }

  size_t Requests(uint16_t seq) const {
    // Looks up with find rather than the index operator, so asking about a number never requested
    // gives 0 without adding an empty entry.
    auto it = request_times.find(seq);
    return it == request_times.end() ? 0 : it->second.size();
  }

  std::vector<SeqNums> batches;
  std::map<uint16_t, std::vector<int64_t>> request_times;
  std::function<void()> on_send;

 private:
  const Clock* const clock_;
};

class FakeKeyFrameRequestSender : public KeyFrameRequestSender {
 public:
  void RequestKeyFrame() override { ++requests; }
  int requests = 0;
};

// A packet as the module reads it: sequence number, timestamp, frame type
// and first-packet flag.
struct Pkt {
  uint16_t seq;
  FrameType type = kVideoFrameDelta;
  bool first = false;
  uint32_t timestamp = 0;
};

Pkt Key(uint16_t seq, uint32_t timestamp, bool first) { return {seq, kVideoFrameKey, first, timestamp}; }

VCMPacket MakePacket(const Pkt& p) {
  // The packet has no payload; tests set just the fields the module's arrival code reads.
  VCMPacket packet(nullptr, 0, p.seq, p.timestamp, false);
  packet.frameType = p.type;
  packet.isFirstPacket = p.first;
  return packet;
}

SeqNums ListSeqNums(const NackModule::State& state) {
  SeqNums out;
  for (const auto& entry : state.nack_list) out.push_back(entry.first);
  return out;
}

class NackModuleTest : public ::testing::Test {
 protected:
  // Members are constructed in declaration order, so the clock and both senders exist before the
  // module, which reads the clock in its constructor. The clock starts at 0, which is also when
  // the first statistics window begins.
  NackModuleTest() : clock_(0), nack_sender_(&clock_), module_(&clock_, &nack_sender_, &keyframe_sender_) {}

  void Receive(const Pkt& p) { module_.OnReceivedPacket(MakePacket(p)); }
  void Receive(uint16_t seq) { Receive(Pkt{seq}); }
  NackModule::State State() const { return module_.StateForTesting(); }

  // Takes an absolute time, while the clock moves by differences; the target should not lie before
  // the current time.
  void AdvanceTo(int64_t time_ms) { clock_.AdvanceTimeMilliseconds(time_ms - clock_.TimeInMilliseconds()); }

  // Process on the 10 ms grid until (and including) the given time.
  void ProcessEvery10MsUntil(int64_t time_ms) {
    // The check looks one step ahead, so the clock never passes the given time, and stops short of
    // it when the distance is not a multiple of 10.
    while (clock_.TimeInMilliseconds() + 10 <= time_ms) {
      clock_.AdvanceTimeMilliseconds(10);
      module_.Process();
    }
  }

  // One missing entry per value, each requested that many times; with
  // recover its packet then arrives late, otherwise it stays missing.
  void RequestEntries(std::vector<int> retries, bool recover = true) {
    // Sorting lets one counter serve the whole group. For 4, 4 and 5, the entries are brought to
    // four requests together, the first two recover, and one more Process gives the last its
    // fifth.
    std::sort(retries.begin(), retries.end());
    // The module must have seen a packet before this. Otherwise the next arrival would only
    // initialize it and leave no gap to request.
    const uint16_t first = State().newest_seq_num + 1;
    Receive(static_cast<uint16_t>(first + retries.size()));  // each requested once at once
    int requested = 1;
    for (size_t i = 0; i < retries.size(); ++i) {
      // Each pass repeats the request for all entries still listed, not just entry i. The wanted
      // counts must stay below the retry limit, or an entry would stop being requested early.
      while (requested < retries[i]) {
        clock_.AdvanceTimeMilliseconds(20);  // the resend interval at the initial round-trip time
        module_.Process();
        ++requested;
      }
      // The late packet retires its entry, freezing its retry count for the window while the later
      // entries go on.
      if (recover) Receive(static_cast<uint16_t>(first + i));
    }
  }

  // Process at the first time the current statistics window is over.
  void CloseWindow() {
    // The window closes only when more than 2000 ms have passed, hence the extra millisecond.
    AdvanceTo(State().last_statistics_time_ms + NackModule::kStatisticsWindowMs + 1);
    module_.Process();
  }

  void EnterStorm() {
    // Six of ten entries reach 5 requests, a share of 0.6, and 61 requests over 10 entries give a
    // mean of 6.1; both are above the storm thresholds of 0.4 and 5.0.
    RequestEntries({4, 4, 4, 4, 5, 5, 5, 10, 10, 10});
    CloseWindow();
    // A fatal assertion in a helper ends only the helper, so a test calling this goes on to its
    // own checks after a failure here.
    ASSERT_EQ(State().mode, NackModule::Mode::kStorm);
  }

  SimulatedClock clock_;
  FakeNackSender nack_sender_;
  FakeKeyFrameRequestSender keyframe_sender_;
  NackModule module_;
};

// Arrivals of packets and sequence-number notices, step by step.
struct ArrivalStep {
  uint16_t seq;
  bool notice;         // OnReceivedSequenceNumber instead of a packet
  SeqNums batch;       // sent on this arrival
  uint32_t advanced;   // advanced count afterwards
  uint32_t missing;    // missing count afterwards
  SeqNums list;        // NACK list afterwards
  std::vector<int32_t> retired;
};

struct ArrivalCase {
  const char* name;
  std::vector<ArrivalStep> steps;
};
// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ArrivalCase& c, std::ostream* os) { *os << c.name; }

class NackModuleArrivalTest : public NackModuleTest, public ::testing::WithParamInterface<ArrivalCase> {};

TEST_P(NackModuleArrivalTest, RequestsAndCounts) {
  const ArrivalCase& c = GetParam();
  for (size_t i = 0; i < c.steps.size(); ++i) {
    const ArrivalStep& step = c.steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + ": " + std::to_string(step.seq));
    // Cleared before each step, so the comparison below covers this arrival alone.
    nack_sender_.batches.clear();
    if (step.notice) {
      module_.OnReceivedSequenceNumber(step.seq);
    } else {
      Receive(step.seq);
    }
    // An empty expected batch means the sender must not be called at all; a call with an empty
    // list would fail the comparison.
    const std::vector<SeqNums> expected_batches =
        step.batch.empty() ? std::vector<SeqNums>{} : std::vector<SeqNums>{step.batch};
    EXPECT_EQ(nack_sender_.batches, expected_batches);
    const NackModule::State state = State();
    EXPECT_TRUE(state.initialized);
    EXPECT_EQ(state.advanced_count, step.advanced);
    EXPECT_EQ(state.missing_count, step.missing);
    EXPECT_EQ(ListSeqNums(state), step.list);
    EXPECT_EQ(state.retired_retries, step.retired);
  }
}

// In the wrap case the jump from 65534 to 3 skips 65535, 0, 1 and 2: four missing, plus the packet
// that revealed them makes an advance of 5. Late and repeated numbers leave both counters as they
// are, because only a new highest number adds to them.
INSTANTIATE_TEST_SUITE_P(
    Cases, NackModuleArrivalTest,
    ::testing::Values(
        ArrivalCase{"FirstPacketOnlyInitializes", {{100, false, {}, 0, 0, {}, {}}}},
        ArrivalCase{"GapRequestedAtOnceAdvancing0Then1Then3",
                    {{100, false, {}, 0, 0, {}, {}},
                     {101, false, {}, 1, 0, {}, {}},
                     {104, false, {102, 103}, 4, 2, {102, 103}, {}}}},
        ArrivalCase{"LatePacketRetiresItsOneRequest",
                    {{100, false, {}, 0, 0, {}, {}},
                     {101, false, {}, 1, 0, {}, {}},
                     {104, false, {102, 103}, 4, 2, {102, 103}, {}},
                     {102, false, {}, 4, 2, {103}, {1}}}},
        ArrivalCase{"RepeatedNewestAndOldNeverMissingChangeNothing",
                    {{100, false, {}, 0, 0, {}, {}},
                     {102, false, {101}, 2, 1, {101}, {}},
                     {102, false, {}, 2, 1, {101}, {}},
                     {99, false, {}, 2, 1, {101}, {}}}},
        ArrivalCase{"ArrivalRequestsOnlyEntriesNeverRequested",
                    {{100, false, {}, 0, 0, {}, {}},
                     {103, false, {101, 102}, 3, 2, {101, 102}, {}},
                     {106, false, {104, 105}, 6, 4, {101, 102, 104, 105}, {}}}},
        ArrivalCase{"WrapFrom65534To3CreatesFourAndAdvances5",
                    {{65534, false, {}, 0, 0, {}, {}},
                     {3, false, {65535, 0, 1, 2}, 5, 4, {65535, 0, 1, 2}, {}}}},
        ArrivalCase{"NoticesFillAndRetireLikePackets",
                    {{100, true, {}, 0, 0, {}, {}},
                     {103, false, {101, 102}, 3, 2, {101, 102}, {}},
                     {101, true, {}, 3, 2, {102}, {1}},
                     {101, true, {}, 3, 2, {102}, {1}},
                     {105, true, {104}, 5, 3, {102, 104}, {1}}}}),
    [](const ::testing::TestParamInfo<ArrivalCase>& info) { return std::string(info.param.name); });

TEST_F(NackModuleTest, KeyFrameListTakesFirstKeyPacketsAndForgetsThem10000Behind) {
  Receive(Key(100, 9000, true));
  EXPECT_EQ(State().keyframe_list, SeqNums{100});
  Receive(Key(101, 9000, false));   // not the first packet of its frame
  module_.OnReceivedSequenceNumber(102);  // notices never start key frames
  Receive(Pkt{103, kVideoFrameDelta, true});
  EXPECT_EQ(State().keyframe_list, SeqNums{100});

  // Each number is sent in turn, because a jump would create missing entries and overflow the list
  // long before the age limit is reached.
  for (uint16_t seq = 104; seq != 10100; ++seq) Receive(seq);
  Receive(10100);  // 100 is exactly 10000 behind: kept
  EXPECT_EQ(State().keyframe_list, SeqNums{100});
  // The oldest number kept is now 10101 - 10000 = 101, so key frame 100 falls out. A notice prunes
  // the list just as a packet does.
  module_.OnReceivedSequenceNumber(10101);
  EXPECT_TRUE(State().keyframe_list.empty());
  EXPECT_TRUE(nack_sender_.batches.empty());
}

// Jumps that need more than 1000 entries.
struct OverflowCase {
  const char* name;
  std::vector<Pkt> packets;
  int keyframe_requests;
  SeqNums list;  // first and last entry, or empty
  size_t list_size;
  size_t retired;
  uint32_t advanced;
  uint32_t missing;
};
void PrintTo(const OverflowCase& c, std::ostream* os) { *os << c.name; }

class NackModuleOverflowTest : public NackModuleTest, public ::testing::WithParamInterface<OverflowCase> {};

TEST_P(NackModuleOverflowTest, TrimsToKeyFrameOrEmptiesAndRequestsOne) {
  const OverflowCase& c = GetParam();
  test::LogCapture logs;
  for (const Pkt& p : c.packets) Receive(p);
  const NackModule::State state = State();
  EXPECT_EQ(keyframe_sender_.requests, c.keyframe_requests);
  // The warning and the request come from the same branch, so their counts must match, including
  // at zero.
  EXPECT_EQ(logs.Count("NACK list full, clearing NACK list and requesting keyframe."),
            static_cast<size_t>(c.keyframe_requests));
  // Fatal, because front and back below must not be called on an empty list.
  ASSERT_EQ(state.nack_list.size(), c.list_size);
  if (!c.list.empty()) {
    EXPECT_EQ(state.nack_list.front().first, c.list.front());
    EXPECT_EQ(state.nack_list.back().first, c.list.back());
  }
  EXPECT_EQ(state.retired_retries.size(), c.retired);
  // The newest number advances even when the list was emptied, so the next arrival measures its
  // gap from the packet that caused the overflow.
  EXPECT_EQ(state.newest_seq_num, c.packets.back().seq);
  EXPECT_EQ(state.advanced_count, c.advanced);
  EXPECT_EQ(state.missing_count, c.missing);

  // The time batch asks for exactly what is left.
  nack_sender_.batches.clear();
  // Entries were last requested on arrival at 0 ms, and the resend interval is 20 ms at the
  // initial round-trip time, so each one left is due in this Process.
  clock_.AdvanceTimeMilliseconds(20);
  module_.Process();
  size_t requested = 0;
  for (const SeqNums& batch : nack_sender_.batches) requested += batch.size();
  EXPECT_EQ(requested, c.list_size);
}

// With 499 entries listed, a jump from 500 to 1100 adds 599 and needs 1098 places. Key frame 300
// frees 299 entries, leaving 899 new ones, which fit. Key frame 400 frees 399, but the 1099 new
// ones alone are too many, so the list is emptied; the 399 entries trimmed first remain in the
// retired list.
INSTANTIATE_TEST_SUITE_P(
    Cases, NackModuleOverflowTest,
    ::testing::Values(
        OverflowCase{"ExactlyThousandFits", {{0}, {1001}}, 0, {1, 1000}, 1000, 0, 1001, 1000},
        OverflowCase{"OneMoreWithoutKeyFrameEmptiesList", {{0}, {1001}, {1003}}, 1, {}, 0, 0, 1001, 1000},
        OverflowCase{"WithoutKeyFrameEmptiesListCountersUntouched", {{0}, {500}, {1100}}, 1, {}, 0, 0, 500, 499},
        OverflowCase{"KeyFrameMakesRoomRetiringEntriesBeforeIt",
                     {{0}, Key(300, 9000, true), {1200}},
                     0,
                     {301, 1199},
                     899,
                     299,
                     1200,
                     1198},
        OverflowCase{"KeyFrameNotEnoughRoomEmptiesList",
                     {{0}, Key(400, 9000, true), {1500}},
                     1,
                     {},
                     0,
                     399,
                     400,
                     399}),
    [](const ::testing::TestParamInfo<OverflowCase>& info) { return std::string(info.param.name); });

TEST_F(NackModuleTest, OverflowWithoutKeyFrameSenderOnlyEmptiesList) {
  NackModule module(&clock_, &nack_sender_, nullptr);
  module.OnReceivedPacket(MakePacket({0}));
  // Needs 1999 entries with no key frame to trim to, which takes the overflow branch without a
  // sender to call.
  module.OnReceivedPacket(MakePacket({2000}));
  EXPECT_TRUE(module.StateForTesting().nack_list.empty());
  EXPECT_EQ(module.StateForTesting().newest_seq_num, 2000);
  // Without a NACK sender batches are simply not handed out.
  NackModule silent(&clock_, nullptr, nullptr);
  silent.OnReceivedPacket(MakePacket({0}));
  silent.OnReceivedPacket(MakePacket({5}));
  clock_.AdvanceTimeMilliseconds(20);
  silent.Process();
  // Number 1 has been counted on arrival and again in Process: retries grow when a batch is built,
  // whether or not a sender takes it.
  EXPECT_EQ(silent.StateForTesting().nack_list.front().second, 2);
}

// A packet given up on would leave the jitter buffer waiting for it: the
// module asks for a key frame, once until a newer key frame starts or an
// entry lifetime has passed.
TEST_F(NackModuleTest, GivingUpOnPacketsAsksForAKeyFrameOncePerLifetime) {
  test::LogCapture logs;
  Receive(Key(100, 9000, true));
  Receive(101);
  Receive(104);  // 102 and 103 missing at 0 ms
  AdvanceTo(500);
  Receive(108);  // 105 to 107 missing at 500 ms
  ProcessEvery10MsUntil(1300);
  // Number 103 is 3 after key frame packet 100, so its limit is 38: requests run from 0 to 740 ms
  // and it is given up at 760. Number 102, with a limit of 39, follows at 780 and is refused.
  EXPECT_EQ(keyframe_sender_.requests, 1) << "the first give-up";
  ProcessEvery10MsUntil(2000);
  EXPECT_TRUE(State().nack_list.empty());
  // Numbers 105 to 107 run out at 1220 and 1240 ms, less than 1200 ms after the request at 760.
  EXPECT_EQ(keyframe_sender_.requests, 1) << "later give-ups before any new key frame";

  // This jump also leaves 109 to 119 missing. They lie before a key frame whose first packet has
  // arrived, so they get the minimum of 30 requests and run out at 2600 ms, ahead of 121 and 122.
  Receive(Key(120, 18000, true));
  Receive(123);  // 121 and 122 missing at 2000 ms
  ProcessEvery10MsUntil(3300);
  // The request at 2600 ms is allowed because 1840 ms have passed since the one at 760.
  EXPECT_EQ(keyframe_sender_.requests, 2) << "a give-up after a newer key frame started";

  Receive(130);  // 124 to 129 missing at 3300 ms
  ProcessEvery10MsUntil(4600);
  // Number 129 is 9 after packet 120 and has 35 requests, used up at 4000 ms, which is 1400 ms
  // after the previous request.
  EXPECT_EQ(keyframe_sender_.requests, 3) << "a give-up an entry lifetime after the last request";
  EXPECT_EQ(logs.Count("NACK gave up on packets, requesting keyframe."), 3u);
}

// The retries of a packet a sender cannot resend are used up long before the
// entry's 1200 ms lifetime: the key frame is asked for then, once.
TEST_F(NackModuleTest, AKeyFrameIsAskedForWhenTheRetriesAreUsedUp) {
  Receive(Key(100, 9000, true));
  Receive(101);
  Receive(104);  // 102 and 103 missing at 0 ms, 39 requests each 20 ms apart
  // At 700 ms the lower of the two limits, 38 for number 103, has not been used up: its last
  // request goes out at 740.
  ProcessEvery10MsUntil(700);
  EXPECT_EQ(keyframe_sender_.requests, 0) << "requests left";
  ProcessEvery10MsUntil(900);
  EXPECT_EQ(keyframe_sender_.requests, 1);
  EXPECT_EQ(State().nack_list.size(), 2u) << "kept for their lifetime";
  // The entries pass 1200 ms and are removed at 1220; they were marked exhausted earlier, so their
  // removal raises no new give-up.
  ProcessEvery10MsUntil(1300);
  EXPECT_TRUE(State().nack_list.empty());
  EXPECT_EQ(keyframe_sender_.requests, 1) << "their removal does not ask again";
}

// A sender that answers every request with a key frame, on a link that loses
// a packet of each frame for good: asking again at each newer key frame would
// answer every loss with the largest frame there is, a key frame per round
// trip that only adds to the loss. One request per entry lifetime at most.
TEST_F(NackModuleTest, GivingUpUnderSustainedLossAsksForAKeyFrameOncePerEntryLifetime) {
  Receive(99);
  // The storm sets the minimum limit to 0, so a packet 20 or more after the key frame is given up
  // on the arrival that reveals it.
  EnterStorm();  // far packets are not asked for at all: given up at once
  // Counted from here, so that whatever led up to the storm does not affect the result.
  const int requests_before = keyframe_sender_.requests;
  const int64_t start_ms = clock_.TimeInMilliseconds();
  uint16_t seq = static_cast<uint16_t>(State().newest_seq_num + 1);
  uint32_t timestamp = 90000;
  // A key frame every 100 ms, each followed by 29 packets lost for good.
  for (int64_t round = 0; round < 30; ++round) {
    Receive(Key(seq, timestamp, true));
    seq = static_cast<uint16_t>(seq + 30);
    // Only the key frame packet and this one arrive in a round; the 29 numbers between them are
    // never delivered.
    Receive(seq);
    seq = static_cast<uint16_t>(seq + 1);
    timestamp += 9000;
    ProcessEvery10MsUntil(start_ms + (round + 1) * 100);
  }
  // At once, then 1200 and 2400 ms later.
  EXPECT_EQ(keyframe_sender_.requests - requests_before, 3);
}

// How often one missing packet is requested before it is given up, by its
// distance from the newest key frame and the mode.
struct RetryLimitCase {
  const char* name;
  bool storm;
  std::vector<Pkt> packets;  // sequence numbers relative to the newest + 1
  uint16_t target;           // relative like the packets
  int limit;
};
void PrintTo(const RetryLimitCase& c, std::ostream* os) { *os << c.name; }

class NackModuleRetryLimitTest : public NackModuleTest, public ::testing::WithParamInterface<RetryLimitCase> {};

TEST_P(NackModuleRetryLimitTest, RequestedUpToLimitThenRemovedAfter1200Ms) {
  const RetryLimitCase& c = GetParam();
  // Initializes the module, so that base is one past the newest number and packet 0 of a case
  // arrives without a gap.
  Receive(99);
  if (c.storm) EnterStorm();
  const uint16_t base = State().newest_seq_num + 1;
  test::LogCapture logs;
  // Entering the storm has requested other numbers, which should not appear in this case's counts.
  nack_sender_.request_times.clear();
  const int64_t start_ms = clock_.TimeInMilliseconds();
  for (Pkt p : c.packets) {
    // Works on a copy of the packet, since the case itself is a shared constant.
    p.seq = static_cast<uint16_t>(base + p.seq);
    Receive(p);
  }
  const uint16_t target = static_cast<uint16_t>(base + c.target);
  // Covers the removal at 1220 ms and stays within one statistics window, so the limits cannot
  // change during the case.
  ProcessEvery10MsUntil(start_ms + 1300);

  EXPECT_EQ(nack_sender_.Requests(target), static_cast<size_t>(c.limit));
  // The retries and the limit in the message are equal, because an entry stops being requested
  // exactly when they meet. The lifetime is 1220 since visits come every 20 ms and 1200 is not yet
  // too old.
  const std::string removal = "Sequence number " + std::to_string(target) +
                              " removed from NACK list due to max retries,retries:" + std::to_string(c.limit) +
                              ",max_nack_num:" + std::to_string(c.limit) + ",lifetime:1220";
  size_t removals = 0;
  for (const test::CapturedLine& line : logs.lines()) {
    // The space after the number keeps a shorter number from matching the beginning of a longer
    // one.
    if (line.message.rfind("Sequence number " + std::to_string(target) + " ", 0) == 0) {
      ++removals;
      EXPECT_EQ(line.message, removal);
      EXPECT_EQ(line.severity, LS_VERBOSE);
      EXPECT_EQ(line.tag, "modules/video_coding/nack_module");
    }
  }
  EXPECT_EQ(removals, 1u);
  const SeqNums left = ListSeqNums(State());
  EXPECT_EQ(std::find(left.begin(), left.end(), target), left.end());
}

// Limits follow minimum + (maximum - minimum) x (20 - distance) / 20, truncated. Ten after the key
// frame gives 35 with limits 30 and 40, and 20 in a storm with limits 0 and 40. Three from the key
// frame gives 38.5, so 38. In the older key frame case packet 3 is ignored, so target 10 is 9 from
// packet 1 and gets 35; in the newer one it is 5 from packet 5 and gets 37.
INSTANTIATE_TEST_SUITE_P(
    Cases, NackModuleRetryLimitTest,
    ::testing::Values(
        RetryLimitCase{"NormalNoKeyFrameGetsMin", false, {{5}}, 4, 30},
        RetryLimitCase{"NormalInsideKeyFrameGetsMax", false, {Key(0, 9000, true), Key(2, 9000, false)}, 1, 40},
        RetryLimitCase{"NormalTenAfterKeyFrame", false, {Key(0, 9000, true), Key(1, 9000, false), {12}}, 11, 35},
        RetryLimitCase{"NormalTwentyAfterKeyFrameGetsMin", false, {Key(0, 9000, true), {21}}, 20, 30},
        RetryLimitCase{"NormalOneAfterKeyFrame", false, {Key(0, 9000, true), Key(1, 9000, false), {3}}, 2, 39},
        RetryLimitCase{"NormalBeforeWholeKeyFrameGetsMin", false, {{0}, Key(5, 9000, true)}, 4, 30},
        RetryLimitCase{"NormalJustBeforeKeyFrameMissingItsStart", false, {{0}, Key(5, 9000, false)}, 4, 40},
        RetryLimitCase{"NormalFourBeforeKeyFrameMissingItsStart", false, {{0}, Key(5, 9000, false)}, 1, 38},
        RetryLimitCase{"NormalOlderKeyFrameIgnored",
                       false,
                       {Key(0, 9000, true), Key(1, 9000, false), Key(3, 8000, true), {11}},
                       10,
                       35},
        RetryLimitCase{"NormalNewerKeyFrameReplaces",
                       false,
                       {Key(0, 9000, true), Key(1, 9000, false), Key(5, 12000, true), {11}},
                       10,
                       37},
        RetryLimitCase{"NormalFirstKeyFrameTimestampBeforeZeroTracked",
                       false,
                       {Key(0, 0x90000000u, true), Key(1, 0x90000000u, false), {3}},
                       2,
                       39},
        RetryLimitCase{"StormNoKeyFrameNeverRequested", true, {{5}}, 4, 0},
        RetryLimitCase{"StormTenAfterKeyFrame", true, {Key(0, 9000, true), Key(1, 9000, false), {12}}, 11, 20},
        RetryLimitCase{"StormInsideKeyFrameGetsMax", true, {Key(0, 9000, true), Key(2, 9000, false)}, 1, 40},
        RetryLimitCase{"StormTwentyAfterKeyFrameNeverRequested", true, {Key(0, 9000, true), {21}}, 20, 0}),
    [](const ::testing::TestParamInfo<RetryLimitCase>& info) { return std::string(info.param.name); });

// The resend interval is the smoothed round-trip time, at least 20 ms.
struct ResendCase {
  const char* name;
  std::vector<int64_t> rtt_updates;
  int64_t interval_ms;
};
void PrintTo(const ResendCase& c, std::ostream* os) { *os << c.name; }

class NackModuleResendTest : public NackModuleTest, public ::testing::WithParamInterface<ResendCase> {};

TEST_P(NackModuleResendTest, NoNumberRequestedAgainSoonerThanInterval) {
  const ResendCase& c = GetParam();
  for (int64_t rtt : c.rtt_updates) module_.UpdateRtt(rtt);
  Receive(100);
  Receive(103);
  // Running Process every millisecond makes each entry go out as soon as it is due, so the gaps
  // between requests show the interval exactly rather than rounded to the 10 ms grid.
  for (int ms = 1; ms <= 600; ++ms) {
    clock_.AdvanceTimeMilliseconds(1);
    module_.Process();
    // Numbers rise by 2 every 7 ms, leaving one new packet missing each time. These arrivals must
    // not bring the older entries' repeats forward.
    if (ms % 7 == 0) Receive(static_cast<uint16_t>(103 + ms / 7 * 2));  // new gaps keep coming
  }
  // Guards against the loop below passing on too few requests. At 20 ms, 600 / 20 = 30 is also the
  // retry limit without a key frame, so the count just reaches it.
  ASSERT_GE(nack_sender_.Requests(101), 600 / static_cast<size_t>(c.interval_ms));
  for (const auto& [seq, times] : nack_sender_.request_times) {
    SCOPED_TRACE(seq);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_EQ(times[i] - times[i - 1], c.interval_ms);
  }
}

// Three updates of 99 go from 20 to 29, 37 and 44, truncating each time. One update of 1 gives 17,
// which the 20 ms floor overrides.
INSTANTIATE_TEST_SUITE_P(Cases, NackModuleResendTest,
                         ::testing::Values(ResendCase{"InitialRtt20", {}, 20},
                                           ResendCase{"SmoothedRtt25", {60}, 25},
                                           ResendCase{"RttBelow20StillWaits20", {1}, 20},
                                           ResendCase{"SmoothedRtt44", {99, 99, 99}, 44}),
                         [](const ::testing::TestParamInfo<ResendCase>& info) { return std::string(info.param.name); });

TEST_F(NackModuleTest, UpdateRttSmoothsOnlyValuesFrom1To99) {
  struct Row {
    const char* name;
    std::vector<int64_t> before;
    int64_t value;
    int64_t expected;
  };
  // Both ends of the accepted range are probed: 99 gives 239 / 8 = 29 and 1 gives 141 / 8 = 17,
  // while 0 and 100 change nothing.
  const Row rows[] = {
      {"250 ignored", {}, 250, 20}, {"100 ignored", {}, 100, 20}, {"0 ignored", {}, 0, 20},
      {"negative ignored", {}, -5, 20}, {"60 from 20 gives 25", {}, 60, 25}, {"99 from 20 gives 29", {}, 99, 29},
      {"1 from 20 gives 17", {}, 1, 17}, {"60 from 25 gives 29", {60}, 60, 29},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NackModule module(&clock_, &nack_sender_, &keyframe_sender_);
    for (int64_t rtt : row.before) module.UpdateRtt(rtt);
    // Capturing starts after the preparatory updates, so exactly one line is expected, even for a
    // value that is ignored.
    test::LogCapture logs;
    module.UpdateRtt(row.value);
    EXPECT_EQ(module.StateForTesting().rtt_ms, row.expected);
    ASSERT_EQ(logs.lines().size(), 1u);
    EXPECT_EQ(logs.lines()[0].message, "UpdateRtt - rtt_ms " + std::to_string(row.value));
    EXPECT_EQ(logs.lines()[0].severity, LS_VERBOSE);
  }
}

TEST_F(NackModuleTest, ProcessKeepsToTenMsGrid) {
  struct Row {
    int64_t now_ms;
    int64_t next_ms;
  };
  EXPECT_EQ(module_.TimeUntilNextProcess(), 0);
  // At 25 the planned 20 is 5 ms past, less than a slot, so the next is 30. At 26, ahead of 30,
  // the plan still moves one slot to 40. At 100, with 50 planned, five missed slots are skipped
  // and the next is 110.
  for (const Row& row : {Row{0, 10}, Row{10, 20}, Row{25, 30}, Row{26, 40}, Row{45, 50}, Row{100, 110}}) {
    SCOPED_TRACE(row.now_ms);
    AdvanceTo(row.now_ms);
    module_.Process();
    EXPECT_EQ(State().next_process_time_ms, row.next_ms);
    EXPECT_EQ(module_.TimeUntilNextProcess(), row.next_ms - row.now_ms);
  }
  AdvanceTo(125);
  EXPECT_EQ(module_.TimeUntilNextProcess(), 0);
}

TEST_F(NackModuleTest, StormAfterLossyWindowNormalAfterTwoQuietOnes) {
  const std::string storm_line =
      " NackModule::Process, nack_ratio:0.909091, rtt_ms_:20, total_nack_times:10, large_retry_times:6, "
      "ave_retries:6.1, avg_large_retries:0.6, mode:Storm, max_nack_num:40, min_nack_num:0";
  const std::string normal_line =
      " NackModule::Process, nack_ratio:0, rtt_ms_:20, total_nack_times:0, large_retry_times:0, "
      "ave_retries:0, avg_large_retries:0, mode:Normal, max_nack_num:20, min_nack_num:15";
  test::LogCapture logs(LS_INFO);
  Receive(100);
  // 6 of 10 requested entries needed 5 or more requests, 61 requests in all.
  RequestEntries({4, 4, 4, 4, 5, 5, 5, 10, 10, 10});
  EXPECT_EQ(State().retired_retries.size(), 10u);

  // Exactly 2000 ms after the start is not enough, so mode, ratio and window start must be
  // unchanged after this Process.
  AdvanceTo(2000);  // not yet over
  module_.Process();
  EXPECT_EQ(State().mode, NackModule::Mode::kNormal);
  EXPECT_EQ(State().last_statistics_time_ms, 0);
  EXPECT_EQ(module_.NackRatio(), 0.0f);

  struct Row {
    const char* name;
    NackModule::Mode mode;
    uint32_t max_nack_num;
    uint32_t min_nack_num;
    int32_t storm_exit_count;
    float nack_ratio;
    std::vector<std::string> lines;  // every info line so far
  };
  // The limits are checked along with the mode: a storm lowers only the minimum, leaving it sets
  // 20 and 15, and one further window restores 40 and 30. The ratio 10 / 11 comes from ten missing
  // numbers plus the packet that revealed them.
  const Row rows[] = {
      {"lossy window enters Storm", NackModule::Mode::kStorm, 40, 0, 0, 10.0f / 11.0f, {storm_line}},
      {"one quiet window stays in Storm", NackModule::Mode::kStorm, 40, 0, 1, 0.0f, {storm_line}},
      {"second quiet window returns to Normal", NackModule::Mode::kNormal, 20, 15, 0, 0.0f, {storm_line, normal_line}},
      {"next Normal window grows the limits back", NackModule::Mode::kNormal, 40, 30, 0, 0.0f,
       {storm_line, normal_line}},
      {"and they stay there", NackModule::Mode::kNormal, 40, 30, 0, 0.0f, {storm_line, normal_line}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Computed before closing, because the close itself replaces last_statistics_time_ms.
    const int64_t window_end = State().last_statistics_time_ms + NackModule::kStatisticsWindowMs + 1;
    CloseWindow();
    const NackModule::State state = State();
    EXPECT_EQ(state.last_statistics_time_ms, window_end);
    EXPECT_EQ(state.mode, row.mode);
    EXPECT_EQ(state.max_nack_num, row.max_nack_num);
    EXPECT_EQ(state.min_nack_num, row.min_nack_num);
    EXPECT_EQ(state.storm_exit_count, row.storm_exit_count);
    EXPECT_EQ(state.missing_count, 0u);
    EXPECT_EQ(state.advanced_count, 0u);
    EXPECT_TRUE(state.retired_retries.empty());
    EXPECT_EQ(module_.NackRatio(), row.nack_ratio);
    // The list grows only on a mode change; staying in a storm or raising the limits in normal
    // mode logs nothing.
    EXPECT_EQ(logs.messages(), row.lines);
  }
  for (const test::CapturedLine& line : logs.lines()) {
    EXPECT_EQ(line.severity, LS_INFO);
    EXPECT_EQ(line.tag, "modules/video_coding/nack_module");
  }
}

// The storm condition: share of large retries above 0.4 and mean above 5.0.
struct StormCase {
  const char* name;
  std::vector<int> retries;
  bool recover;  // the packets arrive late; otherwise they are still missing
  float avg_large_retries;
  float ave_retries;
  bool storm;
};
void PrintTo(const StormCase& c, std::ostream* os) { *os << c.name; }

class NackModuleStormTest : public NackModuleTest, public ::testing::WithParamInterface<StormCase> {};

TEST_P(NackModuleStormTest, WindowDecidesMode) {
  const StormCase& c = GetParam();
  Receive(100);
  // The one packet received beforehand gives the entries a starting number. With an empty list of
  // retries, this merely delivers the next packet in order.
  RequestEntries(c.retries, c.recover);
  CloseWindow();
  const NackModule::State state = State();
  EXPECT_EQ(state.avg_large_retries, c.avg_large_retries);
  EXPECT_EQ(state.ave_retries, c.ave_retries);
  EXPECT_EQ(state.mode, c.storm ? NackModule::Mode::kStorm : NackModule::Mode::kNormal);
}

// Both conditions are strict and both are required. Four large entries of ten give exactly 0.4,
// and 50 requests over ten entries exactly 5.0: neither is a storm. Three entries of 25 lift the
// mean to 8.2, but their share of 0.3 is too low. Names contain letters and digits because
// GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Cases, NackModuleStormTest,
    ::testing::Values(StormCase{"SixOfTenMean6Point1", {4, 4, 4, 4, 5, 5, 5, 10, 10, 10}, true, 0.6f, 6.1f, true},
                      StormCase{"ShareExactly0Point4", {1, 1, 1, 1, 1, 1, 12, 12, 12, 12}, true, 0.4f, 5.4f, false},
                      StormCase{"MeanExactly5", {5, 5, 5, 5, 5, 5, 5, 5, 5, 5}, true, 1.0f, 5.0f, false},
                      StormCase{"MeanJustAbove5", {5, 5, 5, 5, 5, 5, 5, 5, 5, 6}, true, 1.0f, 5.1f, true},
                      StormCase{"HighMeanFewLarge", {1, 1, 1, 1, 1, 1, 1, 25, 25, 25}, true, 0.3f, 8.2f, false},
                      // Requested once more by the closing Process before they are counted.
                      StormCase{"EntriesStillMissingCount", {5, 5, 5}, false, 1.0f, 6.0f, true},
                      StormCase{"NothingRequested", {}, true, 0.0f, 0.0f, false}),
    [](const ::testing::TestParamInfo<StormCase>& info) { return std::string(info.param.name); });

TEST_F(NackModuleTest, ClearUpToRetiresEntriesAndKeyFramesAtOrBefore) {
  struct Row {
    const char* name;
    uint16_t clear_up_to;
    SeqNums list;
    size_t retired;
    SeqNums keyframes;
  };
  const Row rows[] = {
      {"before everything", 99, {101, 102, 103, 104, 106, 107, 108, 109}, 0, {105}},
      {"just before the key frame", 104, {106, 107, 108, 109}, 4, {105}},
      {"at the key frame", 105, {106, 107, 108, 109}, 4, {}},
      {"inside the gap", 107, {108, 109}, 6, {}},
      {"at the newest", 110, {}, 8, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    NackModule module(&clock_, &nack_sender_, &keyframe_sender_);
    module.OnReceivedPacket(MakePacket({100}));
    // The gaps are 101 to 104 and 106 to 109, each requested once on arrival, so a retired entry
    // contributes exactly one retry.
    module.OnReceivedPacket(MakePacket(Key(105, 9000, true)));
    module.OnReceivedPacket(MakePacket({110}));
    module.ClearUpTo(row.clear_up_to);
    const NackModule::State state = module.StateForTesting();
    EXPECT_EQ(ListSeqNums(state), row.list);
    // Builds as many ones as entries are expected to retire, checking the number and the values
    // together.
    EXPECT_EQ(state.retired_retries, std::vector<int32_t>(row.retired, 1));
    EXPECT_EQ(state.keyframe_list, row.keyframes);
  }
}

TEST_F(NackModuleTest, ClearForgetsListsButStaysInitialized) {
  Receive(Key(100, 9000, true));
  Receive(103);
  module_.Clear();
  NackModule::State state = State();
  EXPECT_TRUE(state.nack_list.empty());
  EXPECT_TRUE(state.keyframe_list.empty());
  EXPECT_TRUE(state.retired_retries.empty());
  // Clearing drops the entries, but 101 and 102 stay counted as missing for the current window.
  EXPECT_EQ(state.missing_count, 2u);
  nack_sender_.batches.clear();
  Receive(105);  // continues from 103, not a new start
  // Only 104 is requested: 101 and 102 are forgotten, and 103 is still the newest number the gap
  // is measured from.
  EXPECT_EQ(nack_sender_.batches, std::vector<SeqNums>{{104}});
}

TEST_F(NackModuleTest, StopEndsPacketsNoticesAndProcess) {
  Receive(100);
  Receive(103);
  // Stopping leaves the list in place, and the numbers sent afterwards would open new gaps if they
  // were still handled.
  module_.Stop();
  nack_sender_.batches.clear();
  Receive(106);
  module_.OnReceivedSequenceNumber(108);
  clock_.AdvanceTimeMilliseconds(100);
  module_.Process();
  EXPECT_TRUE(nack_sender_.batches.empty());
  const NackModule::State state = State();
  EXPECT_FALSE(state.running);
  EXPECT_EQ(state.newest_seq_num, 103);
  // Process has not run before the stop and returns before planning its next time, so the initial
  // -1 remains.
  EXPECT_EQ(state.next_process_time_ms, -1);
  EXPECT_EQ(ListSeqNums(state), (SeqNums{101, 102}));
}

TEST_F(NackModuleTest, ProcessHandsBatchOverWithLockReleased) {
  Receive(100);
  Receive(103);
  clock_.AdvanceTimeMilliseconds(20);
  // Another thread must get into the module while the batch is being sent
  // (joined afterwards, so a held lock fails the test instead of hanging it).
  std::mutex mutex;
  std::condition_variable cv;
  bool queried = false;
  bool in_time = false;
  std::thread other;
  // Installed after the arrival batch, so the hook runs only for the batch from Process.
  nack_sender_.on_send = [&] {
    other = std::thread([&] {
      // Any call that takes the module's lock would do; it returns in time only if Process has
      // released the lock before sending.
      module_.NackRatio();
      std::lock_guard<std::mutex> lock(mutex);
      queried = true;
      cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate covers the other thread finishing before the wait begins, and the timeout lets
    // Process return if that thread is blocked.
    in_time = cv.wait_for(lock, std::chrono::seconds(10), [&] { return queried; });
  };
  module_.Process();
  // Shows that the hook ran at all; joining a thread that was never started would throw.
  ASSERT_TRUE(other.joinable());
  other.join();
  EXPECT_EQ(nack_sender_.batches, (std::vector<SeqNums>{{101, 102}, {101, 102}}));
  EXPECT_TRUE(in_time);
}

}  // namespace nack_module_test
}  // namespace vesmo
