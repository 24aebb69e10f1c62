// The video send channel against GStreamer: a moving test pattern whose
// frames carry their index in their top rows goes through the channel's
// capture side, encoder thread and pacer to GStreamer's rtpbin, which
// decodes it with libavcodec into raw I420 files and sends its receiver
// reports and key-frame requests (PLI) back into the RTP/RTCP module. Each
// decoded frame is matched to its source by its block code and judged
// against the source scaled to the sent size.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/video_replay_support.h"
#include "tests/engine/video_send_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/network_shim.h"
#include "vesmo/testing/video_send/video_send_fixture.h"

namespace corandel::engine_test {
namespace video_send_gstreamer_test {

using Steady = std::chrono::steady_clock;
using vesmo::test::VideoSendFixture;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrames = 300;
constexpr uint8_t kFrameRate = 30;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kFrameRate);
constexpr uint32_t kFrameTicks = 90000 / kFrameRate;
constexpr int kPayloadType = 100;
constexpr const char* kChannelName = "camera video";
// Preference 1: scaled only towards the configured size, which the frames
// already have, so every frame is sent at 640x360.
constexpr int32_t kQosKeepConfiguredSize = 1;
constexpr size_t kMaxSendSideDrops = 10;
constexpr double kMinDecodedShare = 0.99;
constexpr double kMinMeanPsnrDb = 34.0;
// The delta frame that loses a packet: well after the key frame at the
// start (intra requests are at least 300 ms apart) and before the end.
constexpr int kDropFromFrame = 150;
// GStreamer's own key-frame request at the start comes within this many frames.
constexpr int kStartupFrames = 15;
// Time the pacer gets after the last frame before the stream counts as sent.
constexpr auto kSettlePoll = std::chrono::milliseconds(100);
constexpr int kSettleQuietPolls = 5;
// How long past its interval a frame may take to be encoded before it counts
// as dropped on the send side.
constexpr auto kEncodeGrace = std::chrono::milliseconds(100);

// The judging code itself, before it judges the channel.
TEST(VideoSendPeerSupportTest, EveryIndexReadsBackAtTheSentSizeAndAfterScaling) {
  struct Case {
    const char* name;
    int width;
    int height;
  };
  const Case cases[] = {
      {"AsSent", kWidth, kHeight},
      {"ScaledToTheSmallTier", 428, 240},
      {"ScaledToTheSmallestTier", 320, 180},
      {"ScaledUp", 1280, 720},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int index : {0, 1, 2, 149, 150, 299, 512, CodedPattern::kMaxIndex}) {
      const I420Picture picture = ScaleBilinear(CodedPattern::Make(index, kWidth, kHeight), c.width, c.height);
      EXPECT_EQ(CodedPattern::ReadIndex(picture), index) << "index " << index;
    }
  }
}

TEST(VideoSendPeerSupportTest, ABandWithoutACodeReadsAsNone) {
  EXPECT_EQ(CodedPattern::ReadIndex(I420Picture::Blank(kWidth, kHeight)), std::nullopt);
  I420Picture white = I420Picture::Blank(kWidth, kHeight);
  std::fill(white.data.begin(), white.data.end(), 235);
  EXPECT_EQ(CodedPattern::ReadIndex(white), std::nullopt);
  // One block flipped: its bit and its inverse agree.
  I420Picture damaged = CodedPattern::Make(77, kWidth, kHeight);
  for (int y = 0; y < kHeight / CodedPattern::kCodeBandDivisor; ++y) {
    std::fill(damaged.y() + y * kWidth, damaged.y() + y * kWidth + kWidth / CodedPattern::kCodeBlocks,
              damaged.y()[y * kWidth] == 235 ? 16 : 235);
  }
  EXPECT_EQ(CodedPattern::ReadIndex(damaged), std::nullopt);
}

TEST(VideoSendPeerSupportTest, ThePatternMovesAndPsnrTellsPicturesApart) {
  const I420Picture first = CodedPattern::Make(10, kWidth, kHeight);
  EXPECT_EQ(LumaPsnr(first, first), 99.0);
  const double next = LumaPsnr(first, CodedPattern::Make(11, kWidth, kHeight));
  EXPECT_LT(next, 30.0) << "consecutive frames differ well beyond coding noise";
  I420Picture noisy = first;
  for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; i += 2) noisy.data[i] ^= 1;
  EXPECT_GT(LumaPsnr(first, noisy), 50.0);
}

TEST(VideoSendPeerSupportTest, NalTypesOfEveryH264PayloadForm) {
  struct Case {
    const char* name;
    std::vector<uint8_t> payload;
    bool every_fragment;
    std::vector<uint8_t> types;
    bool later_fragment;
  };
  const Case cases[] = {
      {"SingleIdrSlice", {0x65, 0x88, 0x84}, false, {5}, false},
      {"SingleDeltaSlice", {0x41, 0x9A}, false, {1}, false},
      {"StapAWithParameterSetsAndIdr", {0x18, 0, 2, 0x67, 0x42, 0, 1, 0x68, 0, 2, 0x65, 0x88}, false, {7, 8, 5}, false},
      {"StapAWithATruncatedUnit", {0x18, 0, 5, 0x67, 0x42}, false, {}, false},
      {"FuAStartOfAnIdrSlice", {0x7C, 0x85, 0x88}, false, {5}, false},
      {"FuALaterFragmentOfADeltaSlice", {0x5C, 0x01, 0x9A}, false, {}, true},
      {"FuALaterFragmentCountedWhenAskedFor", {0x5C, 0x41, 0x9A}, true, {1}, true},
      {"Empty", {}, false, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(H264NalTypes(c.payload.data(), c.payload.size(), c.every_fragment), c.types);
    EXPECT_EQ(IsH264LaterFragment(c.payload.data(), c.payload.size()), c.later_fragment);
  }
}

// Every RTP packet the pacer releases, as it leaves: its header and the NAL
// unit types it carries; RTCP passes untouched.
class WireTap : public vesmo::Transport {
 public:
  struct Packet {
    uint16_t sequence_number;
    uint32_t timestamp;
    bool marker;
    uint8_t payload_type;
    uint32_t ssrc;
    std::vector<uint8_t> nal_types;  // every fragment counted
  };

  explicit WireTap(vesmo::Transport* next) : next_(next) {}

  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& options,
               int64_t capture_time_ms) override {
    const Bytes datagram(packet, packet + length);
    if (const std::optional<RtpPacketView> view = ParseRtpPacket(datagram)) {
      std::lock_guard<std::mutex> lock(mutex_);
      packets_.push_back(Packet{view->header.sequence_number, view->header.timestamp, view->header.marker,
                                view->header.payload_type, view->header.ssrc,
                                H264NalTypes(packet + view->payload_offset, view->payload_length, true)});
    }
    return next_->SendRtp(packet, length, options, capture_time_ms);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override { return next_->SendRtcp(packet, length); }

  std::vector<Packet> packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
  }
  size_t count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_.size();
  }

 private:
  vesmo::Transport* const next_;
  mutable std::mutex mutex_;
  std::vector<Packet> packets_;
};

// The shim's rule that takes one packet of the first delta frame after it is
// armed: a fragment after the first of a non-IDR slice, or a whole one.
class DeltaPacketDrop {
 public:
  void Arm() { armed_ = true; }
  bool Take(const vesmo::test::ShimPacket& packet) {
    if (packet.rtcp || !armed_ || taken_) return false;
    const std::optional<RtpPacketView> view = ParseRtpPacket(Bytes(packet.data, packet.data + packet.length));
    if (!view || view->header.payload_type != kPayloadType) return false;
    const uint8_t* payload = packet.data + view->payload_offset;
    const std::vector<uint8_t> types = H264NalTypes(payload, view->payload_length, true);
    const bool delta_slice = types == std::vector<uint8_t>{kH264NalNonIdrSlice};
    const bool whole = view->payload_length > 0 && (payload[0] & 0x1F) == kH264NalNonIdrSlice;
    if (!delta_slice || !(whole || IsH264LaterFragment(payload, view->payload_length))) return false;
    taken_ = true;
    sequence_number_ = view->header.sequence_number;
    timestamp_ = view->header.timestamp;
    return true;
  }
  bool taken() const { return taken_; }
  uint16_t sequence_number() const { return sequence_number_; }
  uint32_t timestamp() const { return timestamp_; }

 private:
  // The rule runs on the relay's thread, under the path's lock.
  std::atomic<bool> armed_{false};
  std::atomic<bool> taken_{false};
  std::atomic<uint16_t> sequence_number_{0};
  std::atomic<uint32_t> timestamp_{0};
};

// The key-frame requests among GStreamer's RTCP, and how many frames the
// encoder had reported when the first one after the drop went in.
struct RequestRecord {
  int plis_for_our_ssrc = 0;
  std::vector<int> fed_at_pli;  // frames fed when each of ours went in
  int plis_for_other_ssrcs = 0;
  int reports = 0;
  std::optional<size_t> encoded_at_first_pli_after_drop;
  std::optional<int> fed_at_first_pli_after_drop;
};

void CountFeedback(const Bytes& packet, uint32_t our_ssrc, bool after_drop, size_t encoded, int fed,
                   RequestRecord* record) {
  const uint8_t* next = packet.data();
  const uint8_t* const end = packet.data() + packet.size();
  vesmo::rtcp::CommonHeader header;
  while (next < end && header.Parse(next, static_cast<size_t>(end - next))) {
    next = header.NextPacket();
    if (header.type() == 201 && header.count() > 0) ++record->reports;
    if (header.type() != vesmo::rtcp::Psfb::kPacketType || header.fmt() != vesmo::rtcp::Pli::kFeedbackMessageType) {
      continue;
    }
    vesmo::rtcp::Pli pli;
    if (!pli.Parse(header)) continue;
    if (pli.media_ssrc != our_ssrc) {
      ++record->plis_for_other_ssrcs;
      continue;
    }
    ++record->plis_for_our_ssrc;
    record->fed_at_pli.push_back(fed);
    if (after_drop && !record->encoded_at_first_pli_after_drop) {
      record->encoded_at_first_pli_after_drop = encoded;
      record->fed_at_first_pli_after_drop = fed;
    }
  }
}

// The source frame whose stamp an encoded frame carries: the nearest
// expected one, which the clock's rounding leaves a millisecond off at
// most; -1 when none is within half a frame.
int SourceOf(uint32_t timestamp, const std::vector<uint32_t>& expected) {
  int best = -1;
  int64_t best_distance = kFrameTicks / 2;
  for (size_t i = 0; i < expected.size(); ++i) {
    const int64_t distance = std::abs(static_cast<int64_t>(static_cast<int32_t>(timestamp - expected[i])));
    if (distance < best_distance) {
      best_distance = distance;
      best = static_cast<int>(i);
    }
  }
  return best;
}

struct DecodedFrame {
  int width = 0;
  int height = 0;
  std::optional<int> index;  // of the source frame, read from its block code
  double psnr = 0;
  bool idr = false;
};

struct RunOutcome {
  int fed = 0;
  std::vector<VideoSendFixture::EncodedFrameRecord> encoded;
  // Source index of each encoded frame, in encoding order.
  std::vector<int> encoded_source;
  uint32_t ssrc = 0;
  // Wire timestamp minus the encoder's.
  uint32_t timestamp_offset = 0;
  std::vector<WireTap::Packet> wire;
  RequestRecord requests;
  bool dropped = false;
  uint16_t dropped_sequence_number = 0;
  uint32_t dropped_timestamp = 0;
  nlohmann::json status;
  std::vector<DecodedFrame> decoded;
};

// The source frames, made once: the pattern at the sent size.
const std::vector<I420Picture>& SourceFrames() {
  static const std::vector<I420Picture> frames = [] {
    std::vector<I420Picture> out;
    for (int i = 0; i < kFrames; ++i) out.push_back(CodedPattern::Make(i, kWidth, kHeight));
    return out;
  }();
  return frames;
}

class VideoSendGStreamerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skip_reason_ = new std::string;
    setup_error_ = new std::string;
    peer_ = StartGstPeer("rtcp_h264_decode", skip_reason_, setup_error_).release();
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    delete skip_reason_;
    delete setup_error_;
  }

  void SetUp() override {
    if (!skip_reason_->empty()) GTEST_SKIP() << *skip_reason_;
    ASSERT_TRUE(setup_error_->empty()) << *setup_error_;
    std::string dir = (std::filesystem::temp_directory_path() / "corandel-video-send-XXXXXX").string();
    ASSERT_NE(::mkdtemp(dir.data()), nullptr);
    dir_ = dir;
  }
  void TearDown() override {
    std::error_code ignored;
    if (HasFailure()) {
      std::cout << "[ video send peer ] decoded frames kept in " << dir_.string() << "\n";
    } else if (!dir_.empty()) {
      std::filesystem::remove_all(dir_, ignored);
    }
  }

  // The pattern through the send channel in real time, 30 frames a second,
  // into GStreamer; with a drop, through the shim's relay, which takes one
  // packet of the first delta frame from kDropFromFrame on.
  RunOutcome Run(bool drop_one_packet) {
    RunOutcome outcome;
    const std::vector<I420Picture>& frames = SourceFrames();
    LoopbackUdpSocket rtcp_in;
    const nlohmann::json started = peer_->call(
        "POST", "start",
        {{"recipe", "rtcp_h264_decode"}, {"rtcp_port", rtcp_in.port()}, {"dir", dir_.string()}, {"pt", kPayloadType}});
    EXPECT_TRUE(started.contains("id")) << started.dump();
    if (!started.contains("id")) return outcome;
    const int gst_rtp_port = started["ports"]["rtp"];
    const int gst_rtcp_port = started["ports"]["rtcp"];

    DeltaPacketDrop drop;
    std::unique_ptr<vesmo::test::UdpRelay> relay;
    int rtp_destination = gst_rtp_port;
    if (drop_one_packet) {
      vesmo::test::UdpRelay::Config config;
      config.peer_b_port = gst_rtp_port;
      vesmo::test::NetworkRule rule;
      rule.drop = [&drop](const vesmo::test::ShimPacket& packet) { return drop.Take(packet); };
      config.a_to_b.rules.push_back(rule);
      relay = std::make_unique<vesmo::test::UdpRelay>(config);
      std::string error;
      EXPECT_TRUE(relay->Start(&error)) << error;
      rtp_destination = relay->port_a();
    }
    vesmo::test::UdpSendTransport udp(rtp_destination, gst_rtcp_port);
    EXPECT_TRUE(udp.ok());
    WireTap tap(&udp);

    std::mutex mutex;
    std::condition_variable encoded_cv;
    {
      VideoSendFixture fixture;
      fixture.SetSendTransport(&tap);
      fixture.SetEncodedFrameCallback([&](const VideoSendFixture::EncodedFrameRecord&) {
        std::lock_guard<std::mutex> lock(mutex);
        encoded_cv.notify_all();
      });
      ime::WebRTCVideoSendChannelAPI* channel = fixture.CreateSendChannel(kPayloadType, kChannelName);
      EXPECT_NE(channel, nullptr);
      if (channel == nullptr) return outcome;
      channel->SetNetworkQosParam(kQosKeepConfiguredSize);
      EXPECT_EQ(channel->SetSendCodecPayload(kPayloadType,
                                             VideoSendFixture::MakeCodec(kPayloadType, kWidth, kHeight, kFrameRate)),
                0);
      EXPECT_EQ(channel->StartSend(), 0);
      // StartSend gives the module the configured SSRC.
      outcome.ssrc = fixture.rtp_rtcp()->SSRC();

      vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
      // The capture input stamps a frame 90 x (render time + this offset).
      const int64_t ntp_offset_ms = clock->CurrentNtpInMilliseconds() - clock->TimeInMilliseconds();
      std::vector<uint32_t> expected_timestamps;
      Steady::time_point due = Steady::now();
      for (int i = 0; i < kFrames; ++i) {
        if (drop_one_packet && i == kDropFromFrame) drop.Arm();
        const size_t encoded_before = fixture.encoded_frame_count();
        const int64_t render_time_ms = clock->TimeInMilliseconds();
        expected_timestamps.push_back(90u * static_cast<uint32_t>(render_time_ms + ntp_offset_ms));
        channel->IncomingRawFrame(frames[i].data.data(), static_cast<uint32_t>(i) * kFrameTicks, render_time_ms, 0,
                                  kWidth, 0.0, kHeight, ime::WebRTCVideoSendChannelAPI::kFormatI420);
        ++outcome.fed;
        due += kFrameInterval;
        // The frame is encoded (or dropped) well within its interval: wait
        // for it, so that no frame is in the encoder while RTCP goes in and
        // the frames the encoder takes after a request are the next ones.
        // On a loaded machine the wait may run past the interval.
        {
          std::unique_lock<std::mutex> lock(mutex);
          encoded_cv.wait_until(lock, std::max(due, Steady::now()) + kEncodeGrace,
                                [&] { return fixture.encoded_frame_count() > encoded_before; });
        }
        const size_t encoded_now = fixture.encoded_frame_count();
        while (const std::optional<Bytes> datagram = rtcp_in.Receive(0)) {
          CountFeedback(*datagram, outcome.ssrc, drop.taken(), encoded_now, outcome.fed, &outcome.requests);
          fixture.IncomingRtcp(datagram->data(), datagram->size());
        }
        std::this_thread::sleep_until(due);
      }
      // The pacer's queue drains, then the send side stops.
      int quiet = 0;
      size_t last = tap.count();
      const Steady::time_point bound = Steady::now() + std::chrono::milliseconds(kBoundMs);
      while (quiet < kSettleQuietPolls && Steady::now() < bound) {
        std::this_thread::sleep_for(kSettlePoll);
        const size_t now = tap.count();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
      }
      EXPECT_EQ(channel->StopSend(), 0);
      outcome.encoded = fixture.encoded_frames();
      for (const VideoSendFixture::EncodedFrameRecord& record : outcome.encoded) {
        outcome.encoded_source.push_back(SourceOf(record.timestamp, expected_timestamps));
      }
      fixture.SetSendTransport(nullptr);
    }
    outcome.wire = tap.packets();
    outcome.dropped = drop.taken();
    outcome.dropped_sequence_number = drop.sequence_number();
    outcome.dropped_timestamp = drop.timestamp();
    for (const WireTap::Packet& packet : outcome.wire) {
      if (packet.payload_type == kPayloadType && !packet.nal_types.empty() && !outcome.encoded.empty()) {
        outcome.timestamp_offset = packet.timestamp - outcome.encoded.front().timestamp;
        break;
      }
    }
    const int expected_packets = static_cast<int>(outcome.wire.size()) - (outcome.dropped ? 1 : 0);
    outcome.status = peer_->call("POST", "finish",
                                 {{"id", started["id"]}, {"packets", expected_packets}, {"timeout_ms", kBoundMs}});
    peer_->call("POST", "stop", {{"id", started["id"]}});
    if (relay) relay->Stop();

    for (const nlohmann::json& entry : outcome.status.value("frames", nlohmann::json::array())) {
      DecodedFrame frame;
      frame.width = entry["width"];
      frame.height = entry["height"];
      frame.idr = entry["idr"].is_boolean() && entry["idr"].get<bool>();
      const std::optional<I420Picture> picture =
          I420Picture::ReadFile(dir_ / entry["file"].get<std::string>(), frame.width, frame.height);
      if (picture) {
        frame.index = CodedPattern::ReadIndex(*picture);
        if (frame.index && *frame.index < kFrames) {
          frame.psnr = LumaPsnr(ScaleBilinear(frames[*frame.index], frame.width, frame.height), *picture);
        }
      }
      outcome.decoded.push_back(frame);
    }
    return outcome;
  }

  static testsupport::ReferenceServer* peer_;
  static std::string* skip_reason_;
  static std::string* setup_error_;
  std::filesystem::path dir_;
};

testsupport::ReferenceServer* VideoSendGStreamerTest::peer_ = nullptr;
std::string* VideoSendGStreamerTest::skip_reason_ = nullptr;
std::string* VideoSendGStreamerTest::setup_error_ = nullptr;

// The wire frame (RTP timestamp) holds an IDR slice.
bool WireFrameIsIdr(const RunOutcome& outcome, uint32_t timestamp) {
  for (const WireTap::Packet& packet : outcome.wire) {
    if (packet.timestamp == timestamp &&
        std::count(packet.nal_types.begin(), packet.nal_types.end(), kH264NalIdrSlice) > 0) {
      return true;
    }
  }
  return false;
}

// Every packet on the wire is of our stream, the SSRC the far end's requests must name.
size_t PacketsOfOtherSsrcs(const RunOutcome& outcome) {
  return static_cast<size_t>(std::count_if(outcome.wire.begin(), outcome.wire.end(),
                                           [&](const WireTap::Packet& packet) { return packet.ssrc != outcome.ssrc; }));
}

std::string Describe(const RunOutcome& outcome) {
  size_t decoded_with_index = 0;
  for (const DecodedFrame& frame : outcome.decoded) decoded_with_index += frame.index.has_value();
  std::string plis;
  for (int fed : outcome.requests.fed_at_pli) plis += " " + std::to_string(fed);
  return "fed " + std::to_string(outcome.fed) + ", encoded " + std::to_string(outcome.encoded.size()) +
         ", packets " + std::to_string(outcome.wire.size()) + ", decoded " + std::to_string(outcome.decoded.size()) +
         " (" + std::to_string(decoded_with_index) + " with a code), GStreamer state " +
         outcome.status.value("state", std::string("?")) + " " + outcome.status.value("error", nlohmann::json()).dump() +
         ", PLIs after frames" + (plis.empty() ? " (none)" : plis);
}

TEST_F(VideoSendGStreamerTest, EveryEncodedFrameDecodesFromTheFirstIdrOnAndLooksLikeItsSource) {
  const RunOutcome outcome = Run(false);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(outcome.fed, kFrames);
  ASSERT_FALSE(outcome.encoded.empty()) << Describe(outcome);
  EXPECT_EQ(PacketsOfOtherSsrcs(outcome), 0u);
  ASSERT_EQ(std::count(outcome.encoded_source.begin(), outcome.encoded_source.end(), -1), 0)
      << "an encoded frame carries no source frame's stamp";
  EXPECT_LE(static_cast<size_t>(kFrames) - outcome.encoded.size(), kMaxSendSideDrops) << Describe(outcome);

  // Every decoded frame names a source frame the encoder emitted, in order,
  // at the sent size.
  const std::set<int> emitted(outcome.encoded_source.begin(), outcome.encoded_source.end());
  std::vector<int> decoded_indices;
  double psnr_sum = 0;
  double psnr_min = 99;
  for (const DecodedFrame& frame : outcome.decoded) {
    EXPECT_EQ(frame.width, kWidth);
    EXPECT_EQ(frame.height, kHeight);
    ASSERT_TRUE(frame.index.has_value()) << "decoded frame " << decoded_indices.size() << " carries no code";
    EXPECT_EQ(emitted.count(*frame.index), 1u) << "frame " << *frame.index << " was not emitted";
    if (!decoded_indices.empty()) {
      EXPECT_GT(*frame.index, decoded_indices.back());
    }
    decoded_indices.push_back(*frame.index);
    psnr_sum += frame.psnr;
    psnr_min = std::min(psnr_min, frame.psnr);
  }
  EXPECT_GE(static_cast<double>(decoded_indices.size()), kMinDecodedShare * static_cast<double>(outcome.encoded.size()))
      << Describe(outcome);
  ASSERT_FALSE(decoded_indices.empty()) << Describe(outcome);
  const double mean_psnr = psnr_sum / static_cast<double>(decoded_indices.size());
  EXPECT_GE(mean_psnr, kMinMeanPsnrDb);

  // The first frame GStreamer decodes is the encoder's first, an IDR by
  // every account: the encoder's, the wire's, the depayloader's.
  EXPECT_TRUE(outcome.decoded.front().idr);
  EXPECT_EQ(decoded_indices.front(), outcome.encoded_source.front());
  EXPECT_EQ(outcome.encoded.front().frame_type, vesmo::kVideoFrameKey);
  EXPECT_TRUE(WireFrameIsIdr(outcome, outcome.encoded.front().timestamp + outcome.timestamp_offset));
  const nlohmann::json units = outcome.status.value("units", nlohmann::json::array());
  ASSERT_FALSE(units.empty());
  EXPECT_TRUE(units.front()["idr"].get<bool>()) << units.front().dump();
  // Nothing was lost, so nothing was asked for after the start: the
  // depayloader asks for a key frame at its first packet, which is
  // discontinuous to it.
  for (int fed : outcome.requests.fed_at_pli) EXPECT_LE(fed, kStartupFrames) << Describe(outcome);
  EXPECT_EQ(outcome.requests.plis_for_other_ssrcs, 0);
  EXPECT_GT(outcome.requests.reports, 0) << "GStreamer's receiver reports reach the module";

  std::cout << "[ video send peer ] " << Describe(outcome) << "; send-side drops "
            << kFrames - static_cast<int>(outcome.encoded.size()) << ", luma PSNR mean " << mean_psnr << " dB, min "
            << psnr_min << " dB, " << outcome.requests.reports << " receiver reports\n";
}

TEST_F(VideoSendGStreamerTest, ALostPacketOfADeltaFrameBringsAPliAndAnIdrWithinTwoFrames) {
  const RunOutcome outcome = Run(true);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(outcome.dropped) << Describe(outcome);
  EXPECT_EQ(PacketsOfOtherSsrcs(outcome), 0u);
  ASSERT_EQ(std::count(outcome.encoded_source.begin(), outcome.encoded_source.end(), -1), 0)
      << "an encoded frame carries no source frame's stamp";
  // The packet belonged to a delta frame the encoder emitted.
  const auto lost_frame = std::find_if(outcome.encoded.begin(), outcome.encoded.end(), [&](const auto& frame) {
    return frame.timestamp + outcome.timestamp_offset == outcome.dropped_timestamp;
  });
  ASSERT_NE(lost_frame, outcome.encoded.end());
  EXPECT_EQ(lost_frame->frame_type, vesmo::kVideoFrameDelta);
  const int lost_source = outcome.encoded_source[static_cast<size_t>(lost_frame - outcome.encoded.begin())];

  // GStreamer asked for a key frame, naming our stream.
  EXPECT_GE(outcome.requests.plis_for_our_ssrc, 1);
  EXPECT_EQ(outcome.requests.plis_for_other_ssrcs, 0);
  ASSERT_TRUE(outcome.requests.encoded_at_first_pli_after_drop.has_value()) << Describe(outcome);
  const size_t next = *outcome.requests.encoded_at_first_pli_after_drop;
  ASSERT_LT(next + 1, outcome.encoded.size()) << "the request came too late to be answered";
  // One of the next two frames the encoder takes is an IDR.
  std::optional<size_t> idr;
  for (size_t k = next; k < next + 2; ++k) {
    if (outcome.encoded[k].frame_type == vesmo::kVideoFrameKey) {
      idr = k;
      break;
    }
  }
  ASSERT_TRUE(idr.has_value()) << "frames " << next << " and " << next + 1 << " after the request are delta frames";
  EXPECT_TRUE(WireFrameIsIdr(outcome, outcome.encoded[*idr].timestamp + outcome.timestamp_offset));
  const int idr_source = outcome.encoded_source[*idr];
  // No key frame came between the loss and the request's answer.
  for (size_t k = static_cast<size_t>(lost_frame - outcome.encoded.begin()); k < *idr; ++k) {
    EXPECT_EQ(outcome.encoded[k].frame_type, vesmo::kVideoFrameDelta) << "encoded frame " << k;
  }

  // GStreamer decodes again from that IDR on: the frame itself, as an IDR,
  // and the frames the encoder emitted after it.
  size_t emitted_after = 0;
  for (int source : outcome.encoded_source) emitted_after += source >= idr_source;
  size_t decoded_after = 0;
  double psnr_sum = 0;
  bool idr_decoded = false;
  for (const DecodedFrame& frame : outcome.decoded) {
    if (!frame.index || *frame.index < idr_source) continue;
    ++decoded_after;
    psnr_sum += frame.psnr;
    if (*frame.index == idr_source) idr_decoded = frame.idr;
  }
  EXPECT_TRUE(idr_decoded) << "source frame " << idr_source;
  EXPECT_GE(static_cast<double>(decoded_after), kMinDecodedShare * static_cast<double>(emitted_after))
      << Describe(outcome);
  ASSERT_GT(decoded_after, 0u);
  EXPECT_GE(psnr_sum / static_cast<double>(decoded_after), kMinMeanPsnrDb);

  std::cout << "[ video send peer ] " << Describe(outcome) << "; packet " << outcome.dropped_sequence_number
            << " of source frame " << lost_source << " dropped, " << outcome.requests.plis_for_our_ssrc
            << " PLI, first after " << *outcome.requests.fed_at_first_pli_after_drop << " frames fed; IDR at source frame "
            << idr_source << " (encoded frame " << *idr << ", " << *idr - next << " after the request), "
            << decoded_after << " of " << emitted_after << " frames from it decoded, luma PSNR mean "
            << psnr_sum / static_cast<double>(decoded_after) << " dB\n";
}

}  // namespace video_send_gstreamer_test
}  // namespace corandel::engine_test
