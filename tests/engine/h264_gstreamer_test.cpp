// H.264 over RTP against GStreamer: what our packetizer makes decodes in
// rtph264depay and avdec_h264, and what rtph264pay makes comes back through
// our depacketizer as the stream it was, each packet typed by its units.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/engine/media_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"

namespace corandel::engine_test {
namespace {

using vesmo::RtpDepacketizer;
using vesmo::RtpPacketizer;

// Tests H.264 packetizing and depacketizing separately, each against GStreamer, with the MD5 of
// every decoded picture as the measure. Suite setup encodes one stream, indexes its units and
// pictures and starts the peer; the tests then share all of it through fixture_. One test cuts the
// pictures into RTP packets and compares the hashes the peer returns. The other collects the
// peer's packets, rebuilds an Annex B file from them and lets ffmpeg decode it. Setup leaves its
// obstacles as text in two strings, which SetUp turns into a skip or a failure.
constexpr int kFrames = 300;
constexpr size_t kMaxPacketSize = 1200;
constexpr size_t kRtpHeaderSize = 12;
constexpr uint8_t kPayloadType = 100;
constexpr uint32_t kFrameTicks = 3000;  // 90 kHz at 30 frames/s
// UDP has no flow control, so a short pause per packet keeps the sender from flooding the peer's
// socket.
constexpr auto kSendPause = std::chrono::microseconds(100);

// Made once for every test of the suite: the x264 stream, its units and
// pictures, ffmpeg's MD5 of each decoded frame, and the GStreamer glue.
struct Fixture {
  std::filesystem::path dir;
  std::filesystem::path source_file;
  // The units and pictures refer to this buffer by offset, so it must stay unchanged as long as
  // they are used.
  Bytes stream;
  std::vector<NalUnit> units;
  std::vector<AccessUnit> pictures;
  std::vector<std::string> source_md5s;
  std::unique_ptr<testsupport::ReferenceServer> peer;
};

// Works out from the raw payload whether a packet should be typed as key, independently of the
// depacketizer under test. IDR slices (5), SPS (7) and PPS (8) count, but a fragment (28) counts
// only when it carries an IDR slice. It reads the first bytes without a length check, so it is
// called only for packets Parse has accepted.
bool CarriesKeyUnitOnTheWire(const uint8_t* payload, size_t length) {
  const auto key_type = [](uint8_t type) { return type == 5 || type == 7 || type == 8; };
  const uint8_t type = payload[0] & 0x1F;
  if (type == 28) return (payload[1] & 0x1F) == 5;
  if (type != 24) return key_type(type);
  // Walks the aggregated units, each behind a two-byte big-endian length, starting after the
  // one-byte aggregation header. Units of 10 and 4 bytes put pos at 1, 13 and 19. The condition
  // guarantees that the unit's type byte can be read.
  for (size_t pos = 1; pos + 2 < length;) {
    const size_t unit_length = (payload[pos] << 8) | payload[pos + 1];
    if (key_type(payload[pos + 2] & 0x1F)) return true;
    pos += 2 + unit_length;
  }
  return false;
}

// The frame buffer's way of writing a packet into Annex B.
void AppendAnnexB(const RtpDepacketizer::ParsedPayload& parsed, Bytes* out) {
  static const uint8_t kStartCode[] = {0, 0, 0, 1};
  const auto& h264 = parsed.video_header.codecHeader.h264;
  if (h264.packetizationType == vesmo::kH264StapA) {
    // An aggregated payload still has its header byte and the length in front of each unit. Each
    // length is replaced by a start code.
    for (size_t pos = 1; pos + 2 <= parsed.payload_length;) {
      const size_t length = (parsed.payload[pos] << 8) | parsed.payload[pos + 1];
      out->insert(out->end(), kStartCode, kStartCode + 4);
      out->insert(out->end(), parsed.payload + pos + 2, parsed.payload + pos + 2 + length);
      pos += 2 + length;
    }
    return;
  }
  if (parsed.video_header.isFirstPacket) {
    out->insert(out->end(), kStartCode, kStartCode + 4);
    // A nonzero byte is a unit header that the payload itself does not contain, as with the first
    // fragment of a cut unit, so it has to be written back ahead of the data.
    if (h264.nalHeaderByte != 0) out->push_back(h264.nalHeaderByte);
  }
  out->insert(out->end(), parsed.payload, parsed.payload + parsed.payload_length);
}

class H264GStreamerTest : public ::testing::Test {
 protected:
  // Stops at the first obstacle and records it. A missing tool goes to skip_reason_, while a tool
  // that is present but fails goes to setup_error_, so a broken setup is not mistaken for an
  // absent one.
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
      // The peer reports a missing Python module only through the text of the exception, so that
      // text decides between skip and error.
      if (text.find("gst_rtp_peer: missing") != std::string::npos) {
        *skip_reason_ = "python3-gst-1.0 is not installed (Debian package python3-gst-1.0)";
      } else {
        *setup_error_ = text;
      }
      return;
    }
    const nlohmann::json health = fixture_->peer->call("GET", "health");
    if (!health["missing"].empty()) {
      *skip_reason_ = "GStreamer elements missing: " + health["missing"].dump();
      return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "corandel-h264-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    if (::mkdtemp(dir.data()) == nullptr) {
      *setup_error_ = "no temporary folder";
      return;
    }
    // Stored before encoding starts, so that teardown removes the folder even if a later step
    // fails.
    fixture_->dir = dir;
    fixture_->source_file = fixture_->dir / "src.h264";
    // Without B-frames, pictures are sent in display order and the timestamp can grow by a fixed
    // step. A key frame interval of 30 gives the stream both key and delta pictures.
    const int status = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                   "testsrc2=size=640x360:rate=30", "-frames:v", std::to_string(kFrames), "-c:v",
                                   "libx264", "-profile:v", "baseline", "-bf", "0", "-g", "30", "-f", "h264",
                                   fixture_->source_file.string()},
                                  fixture_->dir / "encode.log");
    if (status != 0) {
      *setup_error_ = "ffmpeg could not make the stream: " + ReadText(fixture_->dir / "encode.log");
      return;
    }
    fixture_->stream = ReadBytes(fixture_->source_file);
    fixture_->units = SplitAnnexB(fixture_->stream);
    fixture_->pictures = GroupAccessUnits(fixture_->stream, fixture_->units);
    fixture_->source_md5s = FrameMd5s(fixture_->source_file, setup_error_);
  }

  static void TearDownTestSuite() {
    // The path is empty when setup returned before making the folder. The error_code overload
    // keeps a failed removal from throwing.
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
    // The tests index pictures up to kFrames, so a short stream has to stop them here.
    ASSERT_EQ(fixture_->source_md5s.size(), static_cast<size_t>(kFrames));
    ASSERT_EQ(fixture_->pictures.size(), static_cast<size_t>(kFrames));
  }

  static std::vector<std::string> Md5List(const nlohmann::json& frames) {
    return frames.get<std::vector<std::string>>();
  }

  static std::string* skip_reason_;
  static std::string* setup_error_;
  static Fixture* fixture_;
};

std::string* H264GStreamerTest::skip_reason_ = nullptr;
std::string* H264GStreamerTest::setup_error_ = nullptr;
Fixture* H264GStreamerTest::fixture_ = nullptr;

TEST_F(H264GStreamerTest, AvdecDecodesEveryFrameWePacketize) {
  testsupport::ReferenceServer& peer = *fixture_->peer;
  const nlohmann::json started = peer.call("POST", "start", {{"recipe", "h264_receive"}});
  const int port = started["ports"]["rtp"];
  LoopbackUdpSocket socket;
  // Sequence numbers and timestamps both wrap inside the stream.
  RtpHeader header;
  header.payload_type = kPayloadType;
  // Starting at 65000, the 537th packet gets sequence number 0.
  header.sequence_number = 65000;
  // Picture 20, counted from 0, gets timestamp 0xFFFFFFFF and picture 21 wraps to 2999.
  header.timestamp = 0xFFFFFFFFu - 20 * kFrameTicks;
  header.ssrc = 0x1234ABCD;
  size_t sent = 0;
  size_t stap_a = 0;
  size_t fu_a = 0;
  // Leaves 1188 bytes of payload once the RTP header is taken off.
  Bytes payload(kMaxPacketSize - kRtpHeaderSize);
  for (const AccessUnit& picture : fixture_->pictures) {
    vesmo::RTPFragmentationHeader fragmentation;
    fragmentation.Resize(picture.units.size());
    for (size_t k = 0; k < picture.units.size(); ++k) {
      // Offsets count from the start of the whole stream, matching the pointer given to
      // SetPayloadData. The fragment list alone picks out this picture's units.
      fragmentation.fragmentationOffset[k] = picture.units[k].offset;
      fragmentation.fragmentationLength[k] = picture.units[k].length;
    }
    auto packetizer = RtpPacketizer::Create(vesmo::kVideoCodecH264, payload.size(),
                                            picture.idr ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta);
    packetizer->SetPayloadData(fixture_->stream.data(), fixture_->stream.size(), &fragmentation);
    size_t length = 0;
    bool last = false;
    while (!last) {
      ASSERT_TRUE(packetizer->NextPacket(payload.data(), &length, &last)) << "frame cut short";
      ASSERT_LE(length, payload.size());
      stap_a += (payload[0] & 0x1F) == 24;
      fu_a += (payload[0] & 0x1F) == 28;
      // The marker bit goes on the picture's final packet and tells the receiver that the picture
      // is complete.
      header.marker = last;
      ASSERT_TRUE(socket.SendTo(port, BuildRtpPacket(header, payload.data(), length)));
      ++header.sequence_number;
      ++sent;
      std::this_thread::sleep_for(kSendPause);
    }
    // Advances once per picture, so all packets of a picture share one timestamp.
    header.timestamp += kFrameTicks;
  }
  // The stream used both kinds of packet that aggregate or cut units.
  EXPECT_GT(stap_a, 0u);
  EXPECT_GT(fu_a, 0u);

  const nlohmann::json result = peer.call("POST", "finish", {{"id", started["id"]}, {"packets", sent}});
  peer.call("POST", "stop", {{"id", started["id"]}});
  EXPECT_EQ(result["state"], "eos") << result["error"];
  // Tells packet loss on the way apart from a decoding difference, which would appear only in the
  // hashes.
  EXPECT_EQ(result["packets"], sent);
  EXPECT_EQ(Md5List(result["frames"]), fixture_->source_md5s);
}

// Counts as a suite of its own, so the inherited suite setup and teardown run again for it and
// build a fresh fixture.
class H264GStreamerPayloaderTest : public H264GStreamerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(H264GStreamerPayloaderTest, DepacketizedStreamDecodesLikeTheSource) {
  testsupport::ReferenceServer& peer = *fixture_->peer;
  const std::string mode = GetParam();
  LoopbackUdpSocket socket;
  std::mutex mutex;
  std::vector<Bytes> received;
  std::atomic<bool> stop{false};
  // Drains the socket while the peer is still sending, so that the stream need not fit into the
  // socket's buffer.
  std::thread reader([&] {
    while (!stop) {
      if (auto datagram = socket.Receive(20)) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(std::move(*datagram));
      }
    }
  });
  const nlohmann::json started =
      peer.call("POST", "start",
                {{"recipe", "h264_send"}, {"file", fixture_->source_file.string()}, {"port", socket.port()},
                 {"aggregate_mode", mode}});
  const nlohmann::json result = peer.call("POST", "wait", {{"id", started["id"]}});
  peer.call("POST", "stop", {{"id", started["id"]}});
  const size_t sent = result["packets"];
  // The peer may report its count while the last datagrams are still on their way, so wait for
  // them, but not beyond the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (received.size() >= sent) break;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  // Joined ahead of the assertions: a failed ASSERT returns at once, and destroying a running
  // std::thread ends the program. From here on, received needs no lock.
  reader.join();
  ASSERT_EQ(result["state"], "eos") << result["error"];
  ASSERT_EQ(received.size(), sent);

  auto depacketizer = RtpDepacketizer::Create(vesmo::kVideoCodecH264);
  Bytes annex_b;
  std::vector<bool> key_frames;  // per picture: any packet typed key
  size_t stap_a = 0;
  std::optional<RtpHeader> previous;
  for (const Bytes& packet : received) {
    const std::optional<RtpPacketView> view = ParseRtpPacket(packet);
    ASSERT_TRUE(view.has_value());
    const RtpHeader& header = view->header;
    if (previous) {
      // The cast makes 65535 + 1 equal 0. Any loss or reordering stops the test here, because the
      // rebuilt stream relies on arrival order.
      ASSERT_EQ(header.sequence_number, static_cast<uint16_t>(previous->sequence_number + 1));
    }
    // A changed timestamp begins a new picture, which counts as delta until one of its packets is
    // typed key.
    if (!previous || header.timestamp != previous->timestamp) key_frames.push_back(false);
    previous = header;
    const uint8_t* payload = packet.data() + view->payload_offset;
    RtpDepacketizer::ParsedPayload parsed;
    ASSERT_TRUE(depacketizer->Parse(&parsed, payload, view->payload_length)) << "seq " << header.sequence_number;
    const bool key = parsed.frame_type == vesmo::kVideoFrameKey;
    EXPECT_EQ(key, CarriesKeyUnitOnTheWire(payload, view->payload_length)) << "seq " << header.sequence_number;
    if (key) key_frames.back() = true;
    stap_a += parsed.video_header.codecHeader.h264.packetizationType == vesmo::kH264StapA;
    AppendAnnexB(parsed, &annex_b);
  }
  ASSERT_EQ(key_frames.size(), static_cast<size_t>(kFrames));
  for (size_t k = 0; k < key_frames.size(); ++k) EXPECT_EQ(key_frames[k], fixture_->pictures[k].idr) << "frame " << k;
  // Only the zero-latency mode may aggregate, so between them the two modes cover payloads with
  // and without STAP-A.
  if (mode == "zero-latency") {
    EXPECT_GT(stap_a, 0u) << "parameter sets were not aggregated";
  } else {
    EXPECT_EQ(stap_a, 0u);
  }

  // Both modes share the folder, so the mode in the name keeps one run from overwriting the
  // other's file.
  const std::filesystem::path rebuilt = fixture_->dir / ("rebuilt-" + mode + ".h264");
  WriteBytes(rebuilt, annex_b);
  std::string why;
  // Pictures are compared instead of file bytes, since the rebuilt file has four-byte start codes
  // throughout and an encoder may also write three-byte ones.
  EXPECT_EQ(FrameMd5s(rebuilt, &why), fixture_->source_md5s) << why;
}

INSTANTIATE_TEST_SUITE_P(AggregateModes, H264GStreamerPayloaderTest, ::testing::Values("none", "zero-latency"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may not contain a hyphen, hence the underscore.
                           return std::string(info.param) == "none" ? std::string("none")
                                                                    : std::string("zero_latency");
                         });

}  // namespace
}  // namespace corandel::engine_test
