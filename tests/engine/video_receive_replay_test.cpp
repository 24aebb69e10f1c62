// The video receive chain against GStreamer and ffmpeg. GStreamer encodes a
// test picture with x264 and sends it as RTP into a socket of ours, and
// writes the very stream it sends into a file. The packets are replayed on a
// SimulatedClock, reordered and lost by seeded network rules, through the RTP
// receive path into a VCMReceiver whose decoding loop writes every frame it
// takes out as Annex B; ffmpeg judges that stream against the file. Every
// run encodes anew (x264 does not give the same bits twice); a failed run
// keeps its folder, and CORANDEL_REPLAY_FROM=<folder> replays that capture.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/video_replay_support.h"
#include "tests/support/reference_server.h"

namespace corandel::engine_test {
namespace video_receive_replay_test {

constexpr size_t kFrames = 600;
constexpr int64_t kFrameIntervalMs = 33;
constexpr int64_t kFirstArrivalUs = 200 * 1000 * 1000;
constexpr uint64_t kSeed = 31;
constexpr double kLossRate = 0.05;
constexpr double kReorderRate = 0.05;
// Packets go through the rule one per millisecond: held back 5 ms, a packet
// is overtaken by the 4 sent after it.
constexpr int64_t kReorderDelayMs = 5;
constexpr size_t kMostPlacesMoved = 4;
// The NACK module asks again after its round-trip time, at least 20 ms; no
// round-trip time reaches it here, so it stays at its initial 20 ms.
constexpr int64_t kResendIntervalMs = 20;

vesmo::test::NetworkRule Network(double loss_rate, double reorder_rate) {
  vesmo::test::NetworkRule rule;
  rule.loss_rate = loss_rate;
  rule.reorder_rate = reorder_rate;
  rule.reorder_delay_ms = kReorderDelayMs;
  return rule;
}

ArrivalSchedule Schedule(const CapturedStream& stream, double loss_rate, double reorder_rate) {
  return ScheduleArrivals(stream, Network(loss_rate, reorder_rate), kSeed, kFirstArrivalUs, kFrameIntervalMs);
}

std::string Hash(const std::string& framemd5_line) {
  const size_t comma = framemd5_line.rfind(',');
  std::string hash = framemd5_line.substr(comma == std::string::npos ? 0 : comma + 1);
  hash.erase(0, hash.find_first_not_of(' '));
  return hash;
}

// Made once per run of the binary, by the first test that needs it: the
// capture, the reference stream and its per-frame MD5 lines. A failed test
// keeps the folder: the capture, the reference and what the replays wrote,
// for a look and for CORANDEL_REPLAY_FROM.
struct Capture : TestsrcCapture {
  std::vector<std::string> reference_lines;
};

// Set to the folder a failed run kept, it replays that capture instead of
// making a new one.
bool ReadKeptCapture(Capture* capture) {
  const char* from = std::getenv("CORANDEL_REPLAY_FROM");
  if (from == nullptr || *from == '\0') return false;
  const std::filesystem::path kept = from;
  std::optional<std::vector<Bytes>> datagrams = ReadDatagrams(kept / TestsrcCapture::kCaptureFile);
  if (!datagrams) {
    capture->setup_error = "no capture in " + kept.string();
    return true;
  }
  std::optional<CapturedStream> stream = ReadCapture(*datagrams, &capture->setup_error);
  if (!stream) return true;
  capture->stream = std::move(*stream);
  capture->reference_lines = FrameMd5Lines(kept / TestsrcCapture::kReferenceFile, &capture->setup_error);
  return true;
}

void MakeCapture(Capture* capture) {
  if (!capture->MakeFolder("corandel-replay") || ReadKeptCapture(capture)) return;
  if (!capture->Record(kReplayPayloadType)) return;
  capture->reference_lines = FrameMd5Lines(capture->dir / TestsrcCapture::kReferenceFile, &capture->setup_error);
}

Capture& SharedCapture() {
  static Capture capture;
  static std::once_flag made;
  std::call_once(made, [] { MakeCapture(&capture); });
  return capture;
}

class VideoReceiveReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SharedCapture(); }

  void SetUp() override {
    if (!capture().skip_reason.empty()) GTEST_SKIP() << capture().skip_reason;
    ASSERT_TRUE(capture().setup_error.empty()) << capture().setup_error;
    ASSERT_EQ(stream().frames.size(), kFrames);
    ASSERT_EQ(capture().reference_lines.size(), kFrames);
  }

  void TearDown() override {
    SharedCapture().KeepAfterFailure(HasFailure(), "[ replay   ] capture and replays kept in ");
  }

  static const Capture& capture() { return SharedCapture(); }
  static const CapturedStream& stream() { return capture().stream; }
  static const std::vector<std::string>& reference_lines() { return capture().reference_lines; }

  // ffmpeg's table of what the decoding loop wrote.
  static std::vector<std::string> OutputLines(const ReplayOutcome& outcome, const std::string& name,
                                              std::filesystem::path* file) {
    *file = capture().dir / (name + ".h264");
    WriteBytes(*file, JoinAnnexB(outcome.frames));
    std::string why;
    std::vector<std::string> lines = FrameMd5Lines(*file, &why);
    EXPECT_TRUE(why.empty()) << why;
    return lines;
  }

  static std::vector<uint32_t> Timestamps(const std::vector<size_t>& frames) {
    std::vector<uint32_t> timestamps;
    for (size_t f : frames) timestamps.push_back(stream().frames[f].timestamp);
    return timestamps;
  }

  static std::vector<uint32_t> Timestamps(const ReplayOutcome& outcome) {
    std::vector<uint32_t> timestamps;
    for (const ExtractedFrame& frame : outcome.frames) timestamps.push_back(frame.timestamp);
    return timestamps;
  }

  static std::vector<size_t> AllFrames() {
    std::vector<size_t> frames(kFrames);
    for (size_t f = 0; f < kFrames; ++f) frames[f] = f;
    return frames;
  }

  static std::string Results(const ReplayOutcome& outcome) {
    std::string text;
    for (const auto& [result, count] : outcome.insert_results) {
      text += " " + std::to_string(result) + ":" + std::to_string(count);
    }
    return text;
  }
};

TEST_F(VideoReceiveReplayTest, ReorderedPacketsGiveEveryFrameInOrderBitExact) {
  const ArrivalSchedule schedule = Schedule(stream(), 0.0, kReorderRate);
  ASSERT_TRUE(schedule.dropped.empty());
  ASSERT_GT(schedule.reordered, 0u);
  ASSERT_LE(schedule.max_overtaken, kMostPlacesMoved);

  const ReplayOutcome outcome = ReplayIntoReceiver(stream(), schedule.arrivals, ReplayOptions{});

  EXPECT_EQ(Timestamps(outcome), Timestamps(AllFrames())) << WarningDigest(outcome);
  std::filesystem::path file;
  EXPECT_EQ(OutputLines(outcome, "reordered", &file), reference_lines());
  std::cout << "[ replay   ] reordered: " << stream().packets.size() << " packets, " << schedule.reordered
            << " moved (up to " << schedule.max_overtaken << " places); " << outcome.frames.size()
            << " frames out in " << outcome.replay_ms << " simulated ms; insert results" << Results(outcome) << "\n";
}

TEST_F(VideoReceiveReplayTest, LossesWithoutNackGiveExactlyTheFramesBeforeEachGroupsFirstLoss) {
  const ArrivalSchedule schedule = Schedule(stream(), kLossRate, kReorderRate);
  ASSERT_GT(schedule.reordered, 0u);
  ASSERT_LE(schedule.max_overtaken, kMostPlacesMoved);
  // Listed before the run, from the losses alone.
  const std::vector<size_t> expected = FramesSurvivingLosses(stream(), schedule.dropped);
  ASSERT_FALSE(expected.empty());
  ASSERT_LT(expected.size(), kFrames);

  const ReplayOutcome outcome = ReplayIntoReceiver(stream(), schedule.arrivals, ReplayOptions{});

  EXPECT_EQ(Timestamps(outcome), Timestamps(expected)) << WarningDigest(outcome);
  std::filesystem::path file;
  const std::vector<std::string> lines = OutputLines(outcome, "lossy", &file);
  EXPECT_EQ(DecodeErrors(file), "");
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(Hash(lines[k]), Hash(reference_lines()[expected[k]])) << "frame " << expected[k];
  }
  size_t key_frames = 0;
  for (const CapturedFrame& frame : stream().frames) key_frames += frame.key;
  std::cout << "[ replay   ] lossy, no NACK: " << schedule.dropped.size() << " of " << stream().packets.size()
            << " packets lost, " << schedule.reordered << " moved; " << key_frames << " groups; "
            << outcome.frames.size() << " frames out, " << expected.size() << " expected; insert results"
            << Results(outcome) << "\n";
}

TEST_F(VideoReceiveReplayTest, LossesWithNackAreRequestedOnceDueAndResentFramesComeOutInOrder) {
  const ArrivalSchedule schedule = Schedule(stream(), kLossRate, 0.0);
  ASSERT_EQ(schedule.reordered, 0u);
  // The same losses as with reordering: the rule draws them apart.
  ASSERT_EQ(schedule.dropped, Schedule(stream(), kLossRate, kReorderRate).dropped);
  ASSERT_FALSE(schedule.dropped.empty());
  ReplayOptions options;
  options.nack = true;
  // Listed before the run: every frame but those a key frame overtakes while
  // they still wait for a resend.
  const std::vector<size_t> expected = FramesOutWithResends(stream(), schedule, options.resend_delay_ms);
  ASSERT_GT(expected.size(), kFrames * 9 / 10);

  const ReplayOutcome outcome = ReplayIntoReceiver(stream(), schedule.arrivals, options);

  EXPECT_EQ(Timestamps(outcome), Timestamps(expected)) << WarningDigest(outcome);
  std::filesystem::path file;
  const std::vector<std::string> lines = OutputLines(outcome, "resent", &file);
  EXPECT_EQ(DecodeErrors(file), "");
  ASSERT_EQ(lines.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(Hash(lines[k]), Hash(reference_lines()[expected[k]])) << "frame " << expected[k];
  }

  std::set<uint16_t> dropped;
  for (size_t packet : schedule.dropped) dropped.insert(stream().packets[packet].sequence_number);
  std::map<uint16_t, std::vector<int64_t>> requests;
  for (const NackRequest& request : outcome.nack_requests) requests[request.sequence_number].push_back(request.at_ms);
  std::set<uint16_t> requested;
  for (const auto& [sequence_number, times] : requests) requested.insert(sequence_number);
  EXPECT_EQ(requested, dropped);
  int64_t closest_ms = std::numeric_limits<int64_t>::max();
  for (const auto& [sequence_number, times] : requests) {
    for (size_t k = 1; k < times.size(); ++k) {
      EXPECT_GE(times[k] - times[k - 1], kResendIntervalMs) << "sequence number " << sequence_number;
      closest_ms = std::min(closest_ms, times[k] - times[k - 1]);
    }
  }
  std::cout << "[ replay   ] lossy, NACK: " << dropped.size() << " packets lost, " << requested.size()
            << " requested in " << outcome.nack_requests.size() << " requests (closest repeat " << closest_ms
            << " ms), " << outcome.packets_resent << " resent, " << outcome.key_frame_requests
            << " key-frame requests; " << outcome.frames.size() << " frames out, " << expected.size()
            << " expected, in " << outcome.replay_ms << " simulated ms; insert results" << Results(outcome) << "\n";
}

// One lost packet in the second group of pictures, none elsewhere.
struct SingleLossCase {
  const char* name;
  size_t frame_in_group;  // 0: the key frame
  bool last_packet;       // the frame's marker packet, else its first (the access unit delimiter)
  // Frames of that group that come out (the other groups come out whole).
  size_t group_frames_out;
  bool whole_group;
};

// One test for the table: every test of this binary runs in a process of its
// own, and each would capture the stream again.
TEST_F(VideoReceiveReplayTest, OneLossEndsItsGroupWhereAReceiverCanSeeIt) {
  const SingleLossCase cases[] = {
      // What is left runs from a unit start to the marker: no receiver can tell it from a whole frame.
      {"KeyFrameWithoutItsDelimiterStillLeadsItsGroup", 0, false, 0, true},
      {"KeyFrameWithoutItsLastFragmentLosesTheGroup", 0, true, 0, false},
      // Whole, but it no longer follows the frame before it.
      {"DeltaFrameWithoutItsDelimiterEndsTheGroup", 3, false, 3, false},
      {"DeltaFrameWithoutItsLastFragmentEndsTheGroup", 3, true, 3, false},
  };
  std::vector<size_t> keys;
  for (size_t f = 0; f < kFrames; ++f) {
    if (stream().frames[f].key) keys.push_back(f);
  }
  ASSERT_GE(keys.size(), 3u);
  const size_t group_begin = keys[1];
  const size_t group_end = keys[2];
  for (const SingleLossCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LT(group_begin + c.frame_in_group, group_end);
    const CapturedFrame& hit = stream().frames[group_begin + c.frame_in_group];
    const size_t lost_packet = hit.first_packet + (c.last_packet ? hit.packets - 1 : 0);
    vesmo::test::NetworkRule rule;
    // The rule sees the packets after the first, which bypasses it.
    rule.drop = [lost_packet](const vesmo::test::ShimPacket& packet) {
      return static_cast<size_t>(packet.index) + 1 == lost_packet;
    };
    const ArrivalSchedule schedule = ScheduleArrivals(stream(), rule, kSeed, kFirstArrivalUs, kFrameIntervalMs);
    ASSERT_EQ(schedule.dropped, std::set<size_t>{lost_packet});

    std::vector<size_t> expected;
    for (size_t f = 0; f < kFrames; ++f) {
      if (f < group_begin || f >= group_end || c.whole_group || f < group_begin + c.group_frames_out) {
        expected.push_back(f);
      }
    }
    EXPECT_EQ(FramesSurvivingLosses(stream(), schedule.dropped), expected);

    const ReplayOutcome outcome = ReplayIntoReceiver(stream(), schedule.arrivals, ReplayOptions{});

    EXPECT_EQ(Timestamps(outcome), Timestamps(expected)) << WarningDigest(outcome);
    std::filesystem::path file;
    const std::vector<std::string> lines = OutputLines(outcome, std::string("single-") + c.name, &file);
    EXPECT_EQ(DecodeErrors(file), "");
    ASSERT_EQ(lines.size(), expected.size());
    for (size_t k = 0; k < expected.size(); ++k) {
      EXPECT_EQ(Hash(lines[k]), Hash(reference_lines()[expected[k]])) << "frame " << expected[k];
    }
  }
}

}  // namespace video_receive_replay_test
}  // namespace corandel::engine_test
