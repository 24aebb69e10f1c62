// The video receive chain against GStreamer and ffmpeg. GStreamer encodes a
// test picture with x264 and sends it as RTP into a socket of ours, and
// writes the very stream it sends into a file. The packets are replayed on a
// SimulatedClock, reordered and lost by seeded network rules, through the RTP
// receive path into a VCMReceiver whose decoding loop writes every frame it
// takes out as Annex B; ffmpeg judges that stream against the file.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/video_replay_support.h"
#include "tests/support/reference_server.h"

namespace corandel::engine_test {
namespace {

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

// Made once per run of the binary: the capture, the reference stream and
// its per-frame MD5 lines.
struct Capture {
  std::filesystem::path dir;
  CapturedStream stream;
  std::vector<std::string> reference_lines;
};

class VideoReceiveReplayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_reason_ = new std::string;
    setup_error_ = new std::string;
    capture_ = new Capture;
    if (!FindProgram("ffmpeg")) {
      *skip_reason_ = "ffmpeg is not installed (Debian package ffmpeg)";
      return;
    }
    std::unique_ptr<testsupport::ReferenceServer> peer;
    try {
      peer = testsupport::ReferenceServer::start("gst_rtp_peer.py");
    } catch (const std::exception& error) {
      const std::string text = error.what();
      if (text.find("gst_rtp_peer: missing") != std::string::npos) {
        *skip_reason_ = "python3-gst-1.0 is not installed (Debian package python3-gst-1.0)";
      } else {
        *setup_error_ = text;
      }
      return;
    }
    const nlohmann::json missing = peer->call("GET", "health")["missing_by_recipe"]["h264_testsrc"];
    if (!missing.empty()) {
      *skip_reason_ = "GStreamer elements missing: " + missing.dump();
      return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "corandel-replay-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      *setup_error_ = "no temporary folder";
      return;
    }
    capture_->dir = dir;
    const std::filesystem::path reference = capture_->dir / "reference.h264";
    std::vector<Bytes> datagrams;
    if (!CaptureStream(*peer, reference, &datagrams)) return;
    std::optional<CapturedStream> stream = ReadCapture(datagrams, setup_error_);
    if (!stream) return;
    capture_->stream = std::move(*stream);
    capture_->reference_lines = FrameMd5Lines(reference, setup_error_);
  }

  // The packets in the order they arrived, and the reference file.
  static bool CaptureStream(testsupport::ReferenceServer& peer, const std::filesystem::path& reference,
                            std::vector<Bytes>* datagrams) {
    LoopbackUdpSocket socket;  // its receive buffer raised, forced when root
    std::mutex mutex;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
      while (!stop) {
        if (auto datagram = socket.Receive(20)) {
          std::lock_guard<std::mutex> lock(mutex);
          datagrams->push_back(std::move(*datagram));
        }
      }
    });
    const nlohmann::json started = peer.call(
        "POST", "start", {{"recipe", "h264_testsrc"}, {"port", socket.port()}, {"file", reference.string()}});
    nlohmann::json result;
    if (started.contains("id")) {
      result = peer.call("POST", "wait", {{"id", started["id"]}, {"timeout_ms", 120000}});
      peer.call("POST", "stop", {{"id", started["id"]}});
    }
    const size_t sent = result.value("packets", 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (std::chrono::steady_clock::now() < deadline) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (datagrams->size() >= sent) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop = true;
    reader.join();
    if (!started.contains("id") || result.value("state", "") != "eos") {
      *setup_error_ = "GStreamer did not send the stream: " + started.dump() + " " + result.dump();
      return false;
    }
    if (datagrams->size() != sent) {
      *setup_error_ = "captured " + std::to_string(datagrams->size()) + " of " + std::to_string(sent) + " packets";
      return false;
    }
    return true;
  }

  static void TearDownTestSuite() {
    if (!capture_->dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(capture_->dir, ignored);
    }
    delete capture_;
    delete setup_error_;
    delete skip_reason_;
  }

  void SetUp() override {
    if (!skip_reason_->empty()) GTEST_SKIP() << *skip_reason_;
    ASSERT_TRUE(setup_error_->empty()) << *setup_error_;
    ASSERT_EQ(stream().frames.size(), kFrames);
    ASSERT_EQ(capture_->reference_lines.size(), kFrames);
  }

  static const CapturedStream& stream() { return capture_->stream; }
  static const std::vector<std::string>& reference_lines() { return capture_->reference_lines; }

  // ffmpeg's table of what the decoding loop wrote.
  static std::vector<std::string> OutputLines(const ReplayOutcome& outcome, const std::string& name,
                                              std::filesystem::path* file) {
    *file = capture_->dir / (name + ".h264");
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

  static std::string* skip_reason_;
  static std::string* setup_error_;
  static Capture* capture_;
};

std::string* VideoReceiveReplayTest::skip_reason_ = nullptr;
std::string* VideoReceiveReplayTest::setup_error_ = nullptr;
Capture* VideoReceiveReplayTest::capture_ = nullptr;

TEST_F(VideoReceiveReplayTest, ReorderedPacketsGiveEveryFrameInOrderBitExact) {
  const ArrivalSchedule schedule = Schedule(stream(), 0.0, kReorderRate);
  ASSERT_TRUE(schedule.dropped.empty());
  ASSERT_GT(schedule.reordered, 0u);
  ASSERT_LE(schedule.max_overtaken, kMostPlacesMoved);

  const ReplayOutcome outcome = ReplayIntoReceiver(stream(), schedule.arrivals, ReplayOptions{});

  EXPECT_EQ(Timestamps(outcome), Timestamps(AllFrames()));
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

  EXPECT_EQ(Timestamps(outcome), Timestamps(expected));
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

  EXPECT_EQ(Timestamps(outcome), Timestamps(expected));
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

}  // namespace
}  // namespace corandel::engine_test
