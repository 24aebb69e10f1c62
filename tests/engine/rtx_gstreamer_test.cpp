// Retransmission (RFC 4588) against GStreamer's rtpbin with rtprtxreceive:
// the UDP relay loses a seeded 5 % of the media packets (never a
// retransmission), the receiver asks for them by NACK, and what it decodes
// must equal ffmpeg's decode of the same stream, frame for frame or sample
// for sample. GStreamer's own rtprtxsend first proves the recipes on their
// own; then our RTP/RTCP module sends, GStreamer's NACKs and receiver
// reports come back into it, and tshark shows its retransmissions.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <utility>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/rtx_peer_support.h"
#include "tests/support/packet_capture.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace corandel::engine_test {
namespace rtx_gstreamer_test {

constexpr int kFrames = 300;
constexpr uint32_t kFrameTicks = 3000;  // 90 kHz at 30 frames/s
constexpr int kAudioPackets = 500;      // 10 s of 20 ms
constexpr size_t kAudioPacketBytes = 160;
constexpr double kLossRate = 0.05;
// A loss in the stream's last frames or packets is never revealed by a later one.
constexpr int kUnrevealedTail = 5;
// A 10 s real-time stream (GStreamer's sender ends once its BYE went out),
// against a hang; each control call waits less than the reply limit of the
// control connection.
constexpr auto kSendBound = std::chrono::seconds(60);
constexpr int kCallWaitMs = 10000;
constexpr auto kPoll = std::chrono::milliseconds(50);
constexpr uint32_t kMediaSsrc = 0x1A2B3C4D;
constexpr uint32_t kRtxSsrc = kMediaSsrc + 1;
constexpr uint16_t kHistorySize = 600;
constexpr char kCname[] = "corandel-rtx-peer";
constexpr auto kFramePeriod = std::chrono::microseconds(1000000 / 30);
constexpr auto kAudioPeriod = std::chrono::milliseconds(20);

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
  Bytes video_stream;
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
    fixture_->video_stream = ReadBytes(fixture_->video_file);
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

  // Until every lost packet came again, or the bound passed.
  static void WaitUntilRecovered(const LossRecord& record) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
    while (!record.AllRecovered() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(kPoll);
  }

  // The receiver gets what the relay handed it, ends and drains. Its status.
  static nlohmann::json FinishReceiver(const nlohmann::json& receiver, PeerRelays& relays) {
    // Nothing is held in the relay (no delay): delivered is final once the sender is done.
    const int64_t delivered = relays.rtp().a_to_b().counters().delivered;
    return peer().call("POST", "finish", {{"id", receiver["id"]}, {"packets", delivered}, {"timeout_ms", kCallWaitMs}});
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

  // The receiving session asked for the losses (about media_ssrc, when
  // known: a sender's source leaves the statistics after its BYE), and
  // rtprtxreceive mapped the answers back onto the media stream.
  static void ExpectRecoveredByNack(const nlohmann::json& stats, const LossRecord& record, uint32_t media_ssrc) {
    const std::set<uint16_t> dropped = record.dropped();
    EXPECT_GT(dropped.size(), 0u);
    EXPECT_TRUE(record.AllRecovered());
    const nlohmann::json& session = stats["sessions"][0];
    const int nacks_sent = session.value("sent-nack-count", 0);
    EXPECT_GT(nacks_sent, 0) << stats.dump();
    if (media_ssrc != 0) {
      nlohmann::json media = nlohmann::json::object();
      for (const nlohmann::json& source : session["sources"]) {
        if (source["ssrc"] == media_ssrc) media = source;
      }
      EXPECT_GT(media.value("sent-nack-count", 0), 0) << stats.dump();
    }
    const nlohmann::json& rtx = stats["rtx"];
    EXPECT_GE(rtx.value("num-rtx-assoc-packets", 0u), dropped.size()) << rtx.dump();
    EXPECT_EQ(rtx.value("num-rtx-assoc-packets", 0u), rtx.value("num-rtx-packets", 0u)) << rtx.dump();
    const std::set<uint16_t> again = record.retransmitted();
    size_t recovered = 0;
    for (uint16_t sequence_number : dropped) recovered += again.count(sequence_number);
    std::printf("[ figures  ] %zu media packets dropped, %zu of them retransmitted; %lld retransmissions; "
                "%d NACKs sent, %u retransmissions mapped back by rtprtxreceive\n",
                dropped.size(), recovered, static_cast<long long>(record.retransmissions()), nacks_sent,
                rtx.value("num-rtx-assoc-packets", 0u));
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
    nlohmann::json sent;
    const auto deadline = std::chrono::steady_clock::now() + kSendBound;
    do {
      sent = peer().call("POST", "wait", {{"id", sender["id"]}, {"timeout_ms", kCallWaitMs}});
    } while (sent["state"] == "playing" && std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(sent["state"], "eos") << sent["error"];

    WaitUntilRecovered(*record);
    const nlohmann::json stats = peer().call("POST", "stats", {{"id", receiver["id"]}});
    const nlohmann::json result = FinishReceiver(receiver, relays);
    ExpectDecodedLikeFfmpeg(kind, result, wav);
    ExpectRecoveredByNack(stats, *record, 0);
    // The sender's rtprtxsend answered the requests it got.
    const nlohmann::json sender_rtx = peer().call("POST", "stats", {{"id", sender["id"]}})["rtx"];
    EXPECT_GE(sender_rtx.value("num-rtx-packets", 0u), record->dropped().size()) << sender_rtx.dump();
    peer().call("POST", "stop", {{"id", sender["id"]}});
    peer().call("POST", "stop", {{"id", receiver["id"]}});
  }
}

// The send side of a module test: our module with RTX on the SSRC after
// the media SSRC and a packet history, RTP out through the lossy relay, a
// network thread taking GStreamer's RTCP back in and a process thread for
// the module's own RTCP.
class ModuleSender {
 public:
  ModuleSender(bool audio, UdpModuleTransport* transport) {
    vesmo::RtpRtcp::Configuration configuration;
    configuration.audio = audio;
    configuration.outgoing_transport = transport;
    module_ = vesmo::RtpRtcp::CreateRtpRtcp(configuration);
    module_->SetSSRC(kMediaSsrc);
    module_->SetRtxSsrc(kRtxSsrc);
    module_->SetRtxSendStatus(vesmo::kRtxRetransmitted);
    module_->SetStorePacketsStatus(true, kHistorySize);
    module_->SetRTCPStatus(vesmo::kRtcpCompound);
    module_->SetCNAME(kCname);
    feed_ = std::make_unique<RtcpFeed>(&transport->rtcp_socket(), module_.get());
    process_thread_ = vesmo::ProcessThread::Create("rtx_peer_process");
    process_thread_->RegisterModule(module_.get());
    process_thread_->Start();
  }

  ~ModuleSender() {
    process_thread_->Stop();
    process_thread_->DeRegisterModule(module_.get());
    feed_->Stop();
  }

  void StartSending() {
    module_->SetSendingStatus(true);
    module_->SetSendingMediaStatus(true);
  }

  vesmo::RtpRtcp& module() { return *module_; }
  const RtcpFeed& feed() const { return *feed_; }

 private:
  std::unique_ptr<vesmo::RtpRtcp> module_;
  std::unique_ptr<RtcpFeed> feed_;
  std::unique_ptr<vesmo::ProcessThread> process_thread_;
};

void ConfigureVideo(vesmo::RtpRtcp& module) {
  ASSERT_EQ(module.RegisterVideoSendPayload(kVideo.payload_type, "H264"), 0);
  module.SetRtxSendPayloadType(kVideo.rtx_payload_type, kVideo.payload_type);
}

void ConfigureAudio(vesmo::RtpRtcp& module) {
  vesmo::CodecInst pcmu;
  pcmu.pltype = kAudio.payload_type;
  std::snprintf(pcmu.plname, sizeof pcmu.plname, "PCMU");
  pcmu.plfreq = 8000;
  pcmu.pacsize = kAudioPacketBytes;
  pcmu.channels = 1;
  pcmu.rate = 64000;
  ASSERT_EQ(module.RegisterSendPayload(pcmu), 0);
  module.SetRtxSendPayloadType(kAudio.rtx_payload_type, kAudio.payload_type);
}

// Every picture of the fixture stream at 30 frames/s of wall time, as an
// encoder hands them over: one access unit with its units' places.
void SendVideo(vesmo::RtpRtcp& module, const Bytes& stream) {
  const std::vector<AccessUnit> pictures = GroupAccessUnits(stream, SplitAnnexB(stream));
  ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames));
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; k < pictures.size(); ++k) {
    const AccessUnit& picture = pictures[k];
    const size_t begin = picture.units.front().offset;
    const size_t end = picture.units.back().offset + picture.units.back().length;
    vesmo::RTPFragmentationHeader fragmentation;
    fragmentation.Resize(picture.units.size());
    for (size_t u = 0; u < picture.units.size(); ++u) {
      fragmentation.fragmentationOffset[u] = picture.units[u].offset - begin;
      fragmentation.fragmentationLength[u] = picture.units[u].length;
    }
    vesmo::RTPVideoHeader header;
    header.codec = vesmo::kVideoCodecH264;
    header.width = 640;
    header.height = 360;
    std::this_thread::sleep_until(start + k * kFramePeriod);
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    ASSERT_EQ(module.SendOutgoingData(picture.idr ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta,
                                      kVideo.payload_type, static_cast<uint32_t>(k * kFrameTicks), now_ms,
                                      stream.data() + begin, end - begin, &fragmentation, &header),
              0)
        << "frame " << k;
  }
}

// 20 ms of mu-law per packet, in real time.
void SendAudio(vesmo::RtpRtcp& module, const Bytes& payloads) {
  const auto start = std::chrono::steady_clock::now();
  for (size_t k = 0; k * kAudioPacketBytes < payloads.size(); ++k) {
    std::this_thread::sleep_until(start + k * kAudioPeriod);
    const int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();
    ASSERT_EQ(module.SendOutgoingData(vesmo::kAudioFrameSpeech, kAudio.payload_type,
                                      static_cast<uint32_t>(k * kAudioPacketBytes), now_ms,
                                      payloads.data() + k * kAudioPacketBytes, kAudioPacketBytes),
              0)
        << "packet " << k;
  }
}

// What tshark saw us send: media on the media SSRC, and every
// retransmission on the RTX SSRC and payload type, numbered on its own,
// with the original sequence number in its first two payload bytes and
// then the original payload; each dropped packet among them.
void ExpectRetransmissionsOnTheWire(const testsupport::PacketCapture& capture, int port, int64_t sent,
                                    const MediaKind& kind, const std::set<uint16_t>& dropped) {
  const auto rows = ReadRtpFields(capture, port, static_cast<size_t>(sent),
                                  {"rtp.ssrc", "rtp.seq", "rtp.p_type", "rtp.payload"});
  ASSERT_EQ(rows.size(), static_cast<size_t>(sent));
  std::map<uint16_t, Bytes> media;
  std::vector<std::pair<uint16_t, Bytes>> rtx;  // sequence number, payload
  for (const auto& row : rows) {
    const uint32_t ssrc = static_cast<uint32_t>(std::stoul(row[0], nullptr, 16));
    const uint16_t sequence_number = static_cast<uint16_t>(std::stoul(row[1]));
    const int payload_type = std::stoi(row[2]);
    if (ssrc == kMediaSsrc) {
      EXPECT_EQ(payload_type, kind.payload_type);
      media[sequence_number] = FromHex(row[3]);
    } else {
      ASSERT_EQ(row[0], Hex32(kRtxSsrc)) << "a packet on neither SSRC";
      EXPECT_EQ(payload_type, kind.rtx_payload_type);
      rtx.emplace_back(sequence_number, FromHex(row[3]));
    }
  }
  std::set<uint16_t> originals;
  for (size_t k = 0; k < rtx.size(); ++k) {
    const auto& [sequence_number, payload] = rtx[k];
    if (k > 0) {
      EXPECT_EQ(sequence_number, static_cast<uint16_t>(rtx[k - 1].first + 1));
    }
    ASSERT_GE(payload.size(), 2u);
    const uint16_t original = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
    originals.insert(original);
    ASSERT_EQ(media.count(original), 1u) << "retransmission of a packet never sent: " << original;
    EXPECT_TRUE(Bytes(payload.begin() + 2, payload.end()) == media[original]) << "payload of " << original;
  }
  for (uint16_t sequence_number : dropped) EXPECT_EQ(originals.count(sequence_number), 1u) << sequence_number;
  std::printf("[ figures  ] tshark: %zu media packets, %zu retransmissions on %s\n", media.size(), rtx.size(),
              Hex32(kRtxSsrc).c_str());
}

// Our module through the lossy relay into rtprtxreceive.
TEST_F(RtxGStreamerTest, OurModuleRecoversEveryLoss) {
  struct Row {
    const char* name;
    const MediaKind* kind;
    uint64_t seed;
    void (*configure)(vesmo::RtpRtcp&);
    void (*send)(vesmo::RtpRtcp&, const Bytes&);
    const Bytes* source;
  };
  const Row rows[] = {
      {"300 H.264 frames decode like ffmpeg's", &kVideo, 21, ConfigureVideo, SendVideo, &fixture_->video_stream},
      {"10 s of PCMU decode like ffmpeg's", &kAudio, 22, ConfigureAudio, SendAudio, &fixture_->audio_payloads},
  };
  std::string skipped_capture;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const MediaKind& kind = *row.kind;
    const std::filesystem::path wav = fixture_->dir / (std::string("module-") + kind.media + ".wav");
    auto record = std::make_shared<LossRecord>();
    UdpModuleTransport transport;
    PeerRelays relays;
    std::string error;
    ASSERT_TRUE(relays.StartRtcp(transport.rtcp_socket().port(), 0, &error)) << error;
    const nlohmann::json receiver = StartReceiver(kind, relays.receiver_rtcp_port(), wav);
    ASSERT_TRUE(relays.StartRtp(receiver["ports"]["rtp"],
                                LossyMediaRules(kind.payload_type, kind.rtx_payload_type, kLossRate, row.seed,
                                                kind.tail_ticks, record),
                                &error))
        << error;
    transport.SetDestinations(relays.rtp_port(), relays.sender_rtcp_port());

    LoopbackUdpSocket probe_from;
    LoopbackUdpSocket probe_to;
    std::string no_capture;
    std::unique_ptr<testsupport::PacketCapture> capture = testsupport::PacketCapture::start(
        "lo",
        "udp and (dst port " + std::to_string(relays.rtp_port()) + " or dst port " +
            std::to_string(probe_to.port()) + ")",
        &no_capture);
    if (capture) {
      ASSERT_TRUE(WaitUntilCapturing(*capture, probe_from, probe_to.port()));
    }

    ModuleSender sender(&kind == &kAudio, &transport);
    row.configure(sender.module());
    sender.StartSending();
    row.send(sender.module(), *row.source);
    if (HasFatalFailure()) return;

    WaitUntilRecovered(*record);
    const nlohmann::json stats = peer().call("POST", "stats", {{"id", receiver["id"]}});
    const nlohmann::json result = FinishReceiver(receiver, relays);
    ExpectDecodedLikeFfmpeg(kind, result, wav);
    ExpectRecoveredByNack(stats, *record, kMediaSsrc);
    // GStreamer's feedback came back into the module and was read whole.
    EXPECT_GT(sender.feed().nacks(), 0);
    EXPECT_GT(sender.feed().reports(), 0);
    EXPECT_EQ(sender.feed().refused(), 0);
    std::vector<vesmo::RTCPReportBlock> blocks;
    ASSERT_EQ(sender.module().RemoteRTCPStat(&blocks), 0);
    EXPECT_TRUE(std::any_of(blocks.begin(), blocks.end(),
                            [](const vesmo::RTCPReportBlock& block) { return block.sourceSSRC == kMediaSsrc; }));
    std::printf("[ figures  ] into IncomingRtcpPacket: %lld RTCP packets, %lld with NACKs, %lld with reports\n",
                static_cast<long long>(sender.feed().packets()), static_cast<long long>(sender.feed().nacks()),
                static_cast<long long>(sender.feed().reports()));
    if (capture) {
      ExpectRetransmissionsOnTheWire(*capture, relays.rtp_port(), transport.rtp_sent(), kind, record->dropped());
    } else {
      skipped_capture = no_capture;
    }
    peer().call("POST", "stop", {{"id", receiver["id"]}});
  }
  if (!skipped_capture.empty()) GTEST_SKIP() << "the wire was not read, no tshark capture: " << skipped_capture;
}

}  // namespace rtx_gstreamer_test
}  // namespace corandel::engine_test
