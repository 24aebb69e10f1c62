// Retransmission (RFC 4588) against GStreamer's rtpbin with rtprtxreceive:
// the UDP relay loses a seeded 5 % of the media packets (never a
// retransmission), the receiver asks for them by NACK, and what it decodes
// must equal ffmpeg's decode of the same stream, frame for frame or sample
// for sample. GStreamer's own rtprtxsend first proves the recipes on their
// own.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/rtx_peer_support.h"
#include "tests/support/reference_server.h"

namespace corandel::engine_test {
namespace {

constexpr int kFrames = 300;
constexpr uint32_t kFrameTicks = 3000;  // 90 kHz at 30 frames/s
constexpr int kAudioPackets = 500;      // 10 s of 20 ms
constexpr size_t kAudioPacketBytes = 160;
constexpr double kLossRate = 0.05;
// A loss in the stream's last frames or packets is never revealed by a later one.
constexpr int kUnrevealedTail = 5;
constexpr int kSendWaitMs = 30000;  // a 10 s real-time stream, against a hang
constexpr auto kPoll = std::chrono::milliseconds(50);

// What each kind of stream is on the wire and how it is checked.
struct MediaKind {
  const char* media;  // the recipes' name
  uint8_t payload_type;
  uint8_t rtx_payload_type;
  uint32_t tail_ticks;  // RTP time from the first packet after which nothing is lost
};

constexpr MediaKind kVideo = {"h264", 96, 97, (kFrames - kUnrevealedTail) * kFrameTicks};
constexpr MediaKind kAudio = {"pcmu", 0, 98, (kAudioPackets - kUnrevealedTail) * kAudioPacketBytes};

// Made once for the suite: the x264 stream and ffmpeg's MD5 of each of its
// frames, 10 s of mu-law payloads and ffmpeg's decode of them, the glue.
struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path video_file;
  std::vector<std::string> video_md5s;
  std::filesystem::path audio_file;
  Bytes audio_payloads;
  Bytes audio_samples;  // s16le
  std::unique_ptr<testsupport::ReferenceServer> peer;
};

class RtxGStreamerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_reason_ = new std::string;
    setup_error_ = new std::string;
    fixture_ = new Fixture;
    if (!FindProgram("ffmpeg")) {
      *skip_reason_ = "ffmpeg is not installed (Debian package ffmpeg)";
      return;
    }
    if (!FindProgram("gst-launch-1.0")) {
      *skip_reason_ = "gst-launch-1.0 is not installed (Debian package gstreamer1.0-tools)";
      return;
    }
    try {
      fixture_->peer = testsupport::ReferenceServer::start("gst_rtp_peer.py");
    } catch (const std::exception& error) {
      const std::string text = error.what();
      if (text.find("gst_rtp_peer: missing") != std::string::npos) {
        *skip_reason_ = "python3-gst-1.0 is not installed (Debian package python3-gst-1.0)";
      } else {
        *setup_error_ = text;
      }
      return;
    }
    const nlohmann::json missing = fixture_->peer->call("GET", "health")["missing_by_recipe"];
    for (const char* recipe : {"rtx_send", "rtx_receive"}) {
      if (!missing[recipe].empty()) {
        *skip_reason_ += std::string(recipe) + " lacks GStreamer elements " + missing[recipe].dump() + "; ";
      }
    }
    if (!skip_reason_->empty()) return;
    std::string dir = (std::filesystem::temp_directory_path() / "corandel-rtx-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      *setup_error_ = "no temporary folder";
      return;
    }
    fixture_->dir = dir;
    fixture_->video_file = fixture_->dir / "src.h264";
    fixture_->audio_file = fixture_->dir / "sine.mulaw";
    const std::filesystem::path samples = fixture_->dir / "sine.s16";
    const std::vector<std::vector<std::string>> commands = {
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=30", "-frames:v",
         std::to_string(kFrames), "-c:v", "libx264", "-profile:v", "baseline", "-bf", "0", "-g", "30", "-f", "h264",
         fixture_->video_file.string()},
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=f=440:d=10", "-ar", "8000", "-c:a",
         "pcm_mulaw", "-f", "mulaw", fixture_->audio_file.string()},
        {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "mulaw", "-ar", "8000", "-ac", "1", "-i",
         fixture_->audio_file.string(), "-f", "s16le", samples.string()},
    };
    for (const auto& command : commands) {
      if (RunProgram(command, fixture_->dir / "ffmpeg.log") != 0) {
        *setup_error_ = "ffmpeg failed: " + ReadText(fixture_->dir / "ffmpeg.log");
        return;
      }
    }
    fixture_->video_md5s = FrameMd5s(fixture_->video_file, setup_error_);
    fixture_->audio_payloads = ReadBytes(fixture_->audio_file);
    fixture_->audio_samples = ReadBytes(samples);
  }

  static void TearDownTestSuite() {
    fixture_->peer.reset();
    if (!fixture_->dir.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(fixture_->dir, ignored);
    }
    delete fixture_;
    delete setup_error_;
    delete skip_reason_;
  }

  void SetUp() override {
    if (!skip_reason_->empty()) GTEST_SKIP() << *skip_reason_;
    ASSERT_TRUE(setup_error_->empty()) << *setup_error_;
    ASSERT_EQ(fixture_->video_md5s.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(fixture_->audio_payloads.size(), kAudioPackets * kAudioPacketBytes);
    ASSERT_EQ(fixture_->audio_samples.size(), 2 * fixture_->audio_payloads.size());
  }

  void TearDown() override {
    if (fixture_->peer) fixture_->peer->call("POST", "reset");
  }

  static testsupport::ReferenceServer& peer() { return *fixture_->peer; }

  // The receiving pipeline for the kind, its RTCP towards the relay.
  static nlohmann::json StartReceiver(const MediaKind& kind, int rtcp_port, const std::filesystem::path& wav) {
    return peer().call("POST", "start",
                       {{"recipe", "rtx_receive"}, {"media", kind.media}, {"rtcp_port", rtcp_port},
                        {"wav", wav.string()}});
  }

  // Once every lost packet came again (or the bound passed): the receiver
  // gets what the relay handed it, ends and drains. Its status.
  static nlohmann::json FinishReceiver(const nlohmann::json& receiver, PeerRelays& relays, const LossRecord& record) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!record.AllRecovered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kPoll);
    // Nothing is held in the relay (no delay): delivered is final once the sender is done.
    const int64_t delivered = relays.rtp().a_to_b().counters().delivered;
    return peer().call("POST", "finish", {{"id", receiver["id"]}, {"packets", delivered}, {"timeout_ms", kBoundMs}});
  }

  // The decoded result equals ffmpeg's decode of the source.
  static void ExpectDecodedLikeFfmpeg(const MediaKind& kind, const nlohmann::json& result,
                                      const std::filesystem::path& wav) {
    EXPECT_EQ(result["state"], "eos") << result["error"];
    if (&kind == &kVideo) {
      const auto frames = result["frames"].get<std::vector<std::string>>();
      ASSERT_EQ(frames.size(), fixture_->video_md5s.size());
      size_t equal = 0;
      for (size_t k = 0; k < frames.size(); ++k) {
        EXPECT_EQ(frames[k], fixture_->video_md5s[k]) << "frame " << k;
        equal += frames[k] == fixture_->video_md5s[k];
      }
      std::printf("[ figures  ] %zu frames decoded, %zu equal to ffmpeg's\n", frames.size(), equal);
    } else {
      const Bytes samples = WavData(ReadBytes(wav));
      ASSERT_EQ(samples.size(), fixture_->audio_samples.size());
      EXPECT_TRUE(samples == fixture_->audio_samples) << "mulawdec's samples differ from ffmpeg's";
      std::printf("[ figures  ] %zu samples decoded, equal to ffmpeg's: %s\n", samples.size() / 2,
                  samples == fixture_->audio_samples ? "yes" : "no");
    }
  }

  // The receiving session asked for the losses, and rtprtxreceive mapped
  // the answers back onto the media stream.
  static void ExpectRecoveredByNack(const nlohmann::json& stats, const LossRecord& record, uint32_t media_ssrc) {
    const std::set<uint16_t> dropped = record.dropped();
    EXPECT_GT(dropped.size(), 0u);
    EXPECT_TRUE(record.AllRecovered());
    nlohmann::json media = nlohmann::json::object();
    for (const nlohmann::json& source : stats["sessions"][0]["sources"]) {
      if (!source["internal"].get<bool>() && (media_ssrc == 0 || source["ssrc"] == media_ssrc) &&
          source.value("sent-nack-count", 0) > media.value("sent-nack-count", 0)) {
        media = source;
      }
    }
    EXPECT_GT(media.value("sent-nack-count", 0), 0) << stats.dump();
    const nlohmann::json& rtx = stats["rtx"];
    EXPECT_GE(rtx.value("num-rtx-assoc-packets", 0u), dropped.size()) << rtx.dump();
    EXPECT_EQ(rtx.value("num-rtx-assoc-packets", 0u), rtx.value("num-rtx-packets", 0u)) << rtx.dump();
    const std::set<uint16_t> again = record.retransmitted();
    size_t recovered = 0;
    for (uint16_t sequence_number : dropped) recovered += again.count(sequence_number);
    std::printf("[ figures  ] %zu media packets dropped, %zu of them retransmitted; %lld retransmissions; "
                "%d NACKs sent\n",
                dropped.size(), recovered, static_cast<long long>(record.retransmissions()),
                media.value("sent-nack-count", 0));
  }

  static std::string* skip_reason_;
  static std::string* setup_error_;
  static Fixture* fixture_;
};

std::string* RtxGStreamerTest::skip_reason_ = nullptr;
std::string* RtxGStreamerTest::setup_error_ = nullptr;
Fixture* RtxGStreamerTest::fixture_ = nullptr;

// rtprtxsend to rtprtxreceive: the recipes recover every loss on their own.
TEST_F(RtxGStreamerTest, GStreamerSenderRecoversEveryLoss) {
  struct Row {
    const char* name;
    const MediaKind* kind;
    uint64_t seed;
  };
  const Row rows[] = {
      {"300 H.264 frames decode like ffmpeg's", &kVideo, 11},
      {"10 s of PCMU decode like ffmpeg's", &kAudio, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MediaKind& kind = *row.kind;
    const std::filesystem::path wav = fixture_->dir / (std::string("gst-") + kind.media + ".wav");
    auto record = std::make_shared<LossRecord>();
    PeerRelays relays;
    std::string error;
    ASSERT_TRUE(relays.StartRtcp(0, 0, &error)) << error;
    const nlohmann::json receiver = StartReceiver(kind, relays.receiver_rtcp_port(), wav);
    ASSERT_TRUE(relays.StartRtp(receiver["ports"]["rtp"],
                                LossyMediaRules(kind.payload_type, kind.rtx_payload_type, kLossRate, row.seed,
                                                kind.tail_ticks, record),
                                &error))
        << error;
    const std::filesystem::path& source = &kind == &kVideo ? fixture_->video_file : fixture_->audio_file;
    const nlohmann::json sender = peer().call(
        "POST", "start",
        {{"recipe", "rtx_send"}, {"media", kind.media}, {"file", source.string()}, {"rtp_port", relays.rtp_port()},
         {"rtcp_port", relays.sender_rtcp_port()}});
    const nlohmann::json sent = peer().call("POST", "wait", {{"id", sender["id"]}, {"timeout_ms", kSendWaitMs}});
    ASSERT_EQ(sent["state"], "eos") << sent["error"];

    const nlohmann::json result = FinishReceiver(receiver, relays, *record);
    ExpectDecodedLikeFfmpeg(kind, result, wav);
    ExpectRecoveredByNack(peer().call("POST", "stats", {{"id", receiver["id"]}}), *record, 0);
    // The sender's rtprtxsend answered the requests it got.
    const nlohmann::json sender_rtx = peer().call("POST", "stats", {{"id", sender["id"]}})["rtx"];
    EXPECT_GE(sender_rtx.value("num-rtx-packets", 0u), record->dropped().size()) << sender_rtx.dump();
    peer().call("POST", "stop", {{"id", sender["id"]}});
    peer().call("POST", "stop", {{"id", receiver["id"]}});
  }
}

}  // namespace
}  // namespace corandel::engine_test
