// Our RTCP sender and receiver, wired as the RTP/RTCP module wires them,
// against GStreamer's rtpbin through the shim's UDP relays: each side reads
// the round trip from the other's report blocks, GStreamer's NACKs and PLIs
// for the holes we leave come back to us naming our stream, and its sender
// reports drive the engine's remote NTP time estimator.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/support/reference_server.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/remote_ntp_time_estimator.h"
#include "vesmo/testing/network_shim.h"
#include "vesmo/testing/rtcp_endpoint.h"

namespace corandel::engine_test {
namespace rtcp_gstreamer_test {

using vesmo::test::NetworkConditions;
using vesmo::test::NetworkRule;
using vesmo::test::RtcpEndpoint;
using vesmo::test::UdpRelay;
using Steady = std::chrono::steady_clock;

constexpr int64_t kHopDelayMs = 40;
// A round trip over both hops; scheduling on either side only adds to it.
constexpr double kMinRoundTripMs = 2 * kHopDelayMs;
constexpr double kMaxRoundTripMs = 100;
constexpr uint32_t kOurSsrc = 0x0C0DA1E1;
constexpr uint8_t kPcmuPayloadType = 0;
constexpr uint8_t kH264PayloadType = 100;
constexpr size_t kPcmuPacketBytes = 160;  // 20 ms at 8 kHz
constexpr auto kPcmuInterval = std::chrono::milliseconds(20);
constexpr auto kFrameInterval = std::chrono::microseconds(33333);
constexpr uint32_t kFrameTicks = 3000;
constexpr size_t kH264MaxPayload = 600;
constexpr int kH264Frames = 60;
constexpr auto kPoll = std::chrono::milliseconds(100);
constexpr int kReceiveWaitMs = 2;

NetworkConditions Delay(int64_t delay_ms) {
  NetworkRule rule;
  rule.delay_ms = delay_ms;
  NetworkConditions conditions;
  conditions.rules.push_back(rule);
  return conditions;
}

// Session 0's source of the given kind (its own or the far end's).
nlohmann::json SourceOf(const nlohmann::json& stats, bool internal) {
  for (const nlohmann::json& source : stats["sessions"][0]["sources"]) {
    if (source["internal"] == internal) return source;
  }
  return nlohmann::json::object();
}

// Our side of a session: one loopback socket for RTP and RTCP, the endpoint,
// and a thread that hands the endpoint what arrives, sends its periodic
// reports and the media a test gives it.
class OurSide : public vesmo::Transport {
 public:
  // Sends what is due by `elapsed` since the start, on the side's thread.
  using Media = std::function<void(RtcpEndpoint& endpoint, Steady::duration elapsed)>;
  // After each RTCP packet the endpoint took, with the packet.
  using RtcpHook = std::function<void(const Bytes& packet)>;

  explicit OurSide(RtcpEndpoint::Config config) {
    config.clock = vesmo::Clock::GetRealTimeClock();
    config.transport = this;
    endpoint_ = std::make_unique<RtcpEndpoint>(config);
  }
  ~OurSide() override { Stop(); }

  int port() const { return socket_.port(); }
  RtcpEndpoint& endpoint() { return *endpoint_; }

  void Start(int rtp_port, int rtcp_port, Media media = {}, RtcpHook hook = {}) {
    rtp_port_ = rtp_port;
    rtcp_port_ = rtcp_port;
    thread_ = std::thread([this, media = std::move(media), hook = std::move(hook)] {
      const Steady::time_point start = Steady::now();
      while (!stop_) {
        if (const auto datagram = socket_.Receive(kReceiveWaitMs)) {
          endpoint_->IncomingPacket(datagram->data(), datagram->size());
          if (hook && vesmo::test::IsRtcpPacket(datagram->data(), datagram->size())) hook(*datagram);
        }
        endpoint_->MaybeSendReport();
        if (media) media(*endpoint_, Steady::now() - start);
      }
    });
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions&, int64_t) override {
    return rtp_port_ != 0 && socket_.SendTo(rtp_port_, Bytes(packet, packet + length));
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    return socket_.SendTo(rtcp_port_, Bytes(packet, packet + length));
  }

 private:
  LoopbackUdpSocket socket_;
  std::unique_ptr<RtcpEndpoint> endpoint_;
  int rtp_port_ = 0;
  int rtcp_port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The holes a test asks for while the stream runs: the media leaves out the
// next packets it can, and says which.
class HolePlan {
 public:
  void Ask(int run) {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = run;
  }
  // The run asked for, when that many packets are at hand to leave out; 0 otherwise.
  int Take(int available) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (pending_ == 0 || pending_ > available) return 0;
    return std::exchange(pending_, 0);
  }
  void Left(uint16_t sequence_number) {
    std::lock_guard<std::mutex> lock(mutex_);
    left_.insert(sequence_number);
  }
  std::set<uint16_t> left() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return left_;
  }

 private:
  mutable std::mutex mutex_;
  int pending_ = 0;
  std::set<uint16_t> left_;
};

// PCMU silence every 20 ms; holes of one packet when the plan asks.
OurSide::Media PcmuMedia(HolePlan* plan = nullptr) {
  auto sent = std::make_shared<int>(0);
  return [sent, plan](RtcpEndpoint& endpoint, Steady::duration elapsed) {
    const std::vector<uint8_t> silence(kPcmuPacketBytes, 0xFF);
    while (*sent <= elapsed / kPcmuInterval) {
      const uint32_t timestamp = 0x40000000u + static_cast<uint32_t>(*sent) * kPcmuPacketBytes;
      const bool leave_out = plan != nullptr && plan->Take(1) == 1;
      const uint16_t sequence_number =
          endpoint.SendRtp(kPcmuPayloadType, timestamp, false, silence.data(), silence.size(), leave_out);
      if (leave_out) plan->Left(sequence_number);
      ++*sent;
    }
  };
}

// The pictures of an H.264 stream, over and over, 30 per second, cut by our
// packetizer. A hole the plan asks for is the run of packets after the first
// of a picture that has enough of them.
OurSide::Media H264Media(const Bytes* stream, const std::vector<AccessUnit>* pictures, HolePlan* plan) {
  auto frames = std::make_shared<int>(0);
  return [frames, stream, pictures, plan](RtcpEndpoint& endpoint, Steady::duration elapsed) {
    while (*frames <= elapsed / kFrameInterval) {
      const AccessUnit& picture = (*pictures)[*frames % pictures->size()];
      vesmo::RTPFragmentationHeader fragmentation;
      fragmentation.Resize(picture.units.size());
      for (size_t k = 0; k < picture.units.size(); ++k) {
        fragmentation.fragmentationOffset[k] = picture.units[k].offset;
        fragmentation.fragmentationLength[k] = picture.units[k].length;
      }
      auto packetizer = vesmo::RtpPacketizer::Create(vesmo::kVideoCodecH264, kH264MaxPayload,
                                                     picture.idr ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta);
      packetizer->SetPayloadData(stream->data(), stream->size(), &fragmentation);
      std::vector<Bytes> payloads;
      Bytes payload(kH264MaxPayload);
      size_t length = 0;
      bool last = false;
      while (!last && packetizer->NextPacket(payload.data(), &length, &last)) {
        payloads.emplace_back(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
      }
      const int run = plan->Take(static_cast<int>(payloads.size()) - 1);
      const uint32_t timestamp = 0x20000000u + static_cast<uint32_t>(*frames) * kFrameTicks;
      for (size_t k = 0; k < payloads.size(); ++k) {
        const bool leave_out = k >= 1 && k <= static_cast<size_t>(run);
        const uint16_t sequence_number = endpoint.SendRtp(kH264PayloadType, timestamp, k + 1 == payloads.size(),
                                                          payloads[k].data(), payloads[k].size(), leave_out);
        if (leave_out) plan->Left(sequence_number);
      }
      ++*frames;
    }
  };
}

class RecordingIntraFrameObserver : public vesmo::RtcpIntraFrameObserver {
 public:
  void OnReceivedIntraFrameRequest(uint32_t ssrc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(ssrc);
  }
  void OnReceivedSLI(uint32_t, uint8_t) override {}
  void OnReceivedRPSI(uint32_t, uint64_t) override {}
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}

  std::vector<uint32_t> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<uint32_t> requests_;
};

// What GStreamer's RTCP held, read on our side: the media SSRC of every NACK
// and PLI, and whether a regular report (a compound without feedback) came
// after the last feedback.
class FeedbackTap {
 public:
  void Take(const Bytes& packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint8_t* next = packet.data();
    const uint8_t* const end = packet.data() + packet.size();
    vesmo::rtcp::CommonHeader header;
    bool feedback = false;
    while (next < end && header.Parse(next, static_cast<size_t>(end - next))) {
      next = header.NextPacket();
      feedback = feedback || header.type() == vesmo::rtcp::Rtpfb::kPacketType ||
                 header.type() == vesmo::rtcp::Psfb::kPacketType;
      if (header.type() == vesmo::rtcp::Rtpfb::kPacketType && header.fmt() == vesmo::rtcp::Nack::kFeedbackMessageType) {
        vesmo::rtcp::Nack nack;
        if (nack.Parse(header)) nack_media_ssrcs_.insert(nack.media_ssrc);
      }
      if (header.type() == vesmo::rtcp::Psfb::kPacketType && header.fmt() == vesmo::rtcp::Pli::kFeedbackMessageType) {
        vesmo::rtcp::Pli pli;
        if (pli.Parse(header)) pli_media_ssrcs_.insert(pli.media_ssrc);
      }
    }
    regular_after_feedback_ = !feedback;
  }
  bool regular_after_feedback() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return regular_after_feedback_;
  }
  std::set<uint32_t> nack_media_ssrcs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return nack_media_ssrcs_;
  }
  std::set<uint32_t> pli_media_ssrcs() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pli_media_ssrcs_;
  }

 private:
  mutable std::mutex mutex_;
  bool regular_after_feedback_ = false;
  std::set<uint32_t> nack_media_ssrcs_;
  std::set<uint32_t> pli_media_ssrcs_;
};

class RtcpGStreamerTest : public PeerSuiteTest<RtcpGStreamerTest> {
 protected:
  static void SetUpTestSuite() {
    skip_reason_ = new std::string;
    setup_error_ = new std::string;
    h264_ = new H264Stream;
    peer_ = StartGstRtpPeer({"rtcp_h264_send", "rtcp_receive"}, skip_reason_, setup_error_).release();
    if (!peer_) return;
    MakeH264Stream();
  }

  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
    delete h264_;
    delete setup_error_;
    delete skip_reason_;
  }

  void TearDown() override {
    if (peer_ != nullptr) peer_->call("POST", "reset");
  }

  // Key and delta pictures of a few seconds of x264 output, for the media we send.
  struct H264Stream {
    std::string skip_reason;
    Bytes stream;
    std::vector<AccessUnit> pictures;
  };

  static void MakeH264Stream() {
    if (!FindProgram("ffmpeg")) {
      h264_->skip_reason = "ffmpeg is not installed (Debian package ffmpeg)";
      return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "corandel-rtcp-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) {
      *setup_error_ = "no temporary folder";
      return;
    }
    const std::filesystem::path file = std::filesystem::path(dir) / "src.h264";
    const int status = RunProgram({"ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-f",
                                   "lavfi",
                                   "-i",
                                   "testsrc2=size=320x240:rate=30",
                                   "-frames:v",
                                   std::to_string(kH264Frames),
                                   "-c:v",
                                   "libx264",
                                   "-profile:v",
                                   "baseline",
                                   "-bf",
                                   "0",
                                   "-g",
                                   "30",
                                   "-f",
                                   "h264",
                                   file.string()},
                                  std::filesystem::path(dir) / "encode.log");
    if (status != 0) {
      *setup_error_ = "ffmpeg could not make the stream: " + ReadText(std::filesystem::path(dir) / "encode.log");
    } else {
      h264_->stream = ReadBytes(file);
      h264_->pictures = GroupAccessUnits(h264_->stream, SplitAnnexB(h264_->stream));
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }

  static testsupport::ReferenceServer* peer_;
  static H264Stream* h264_;
};

testsupport::ReferenceServer* RtcpGStreamerTest::peer_ = nullptr;
RtcpGStreamerTest::H264Stream* RtcpGStreamerTest::h264_ = nullptr;

// We receive GStreamer's H.264 and answer its SRs with receiver reports; its
// SRs, as our receiver read them, feed the NTP time estimator.
TEST_F(RtcpGStreamerTest, GStreamerSenderReadsTheRoundTripFromOurReportsAndItsSrsDriveTheEstimator) {
  RtcpEndpoint::Config config;
  config.ssrc = kOurSsrc;
  config.payload_frequency = 90000;
  OurSide ours(config);

  // Side A is ours, side B GStreamer's, found from what it sends.
  UdpRelay::Config rtcp_config;
  rtcp_config.peer_a_port = ours.port();
  rtcp_config.a_to_b = Delay(kHopDelayMs);
  rtcp_config.b_to_a = Delay(kHopDelayMs);
  UdpRelay rtcp_relay(std::move(rtcp_config));
  UdpRelay::Config rtp_config;
  rtp_config.peer_a_port = ours.port();
  rtp_config.b_to_a = Delay(kHopDelayMs);
  UdpRelay rtp_relay(std::move(rtp_config));
  std::string error;
  ASSERT_TRUE(rtcp_relay.Start(&error)) << error;
  ASSERT_TRUE(rtp_relay.Start(&error)) << error;

  // Each new SR as our receiver's NTP query gives it, handed to the estimator
  // at once as the receive path would; the clock read around each update.
  struct Sr {
    uint32_t ntp_secs;
    uint32_t ntp_frac;
    uint32_t rtp_timestamp;
    int64_t update_from_ms;
    int64_t update_to_ms;
  };
  vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
  vesmo::RemoteNtpTimeEstimator estimator(clock);
  std::mutex sr_mutex;
  std::vector<Sr> srs;
  auto on_rtcp = [&](const Bytes&) {
    Sr sr{};
    if (!ours.endpoint().receiver().NTP(&sr.ntp_secs, &sr.ntp_frac, nullptr, nullptr, &sr.rtp_timestamp)) return;
    std::lock_guard<std::mutex> lock(sr_mutex);
    if (!srs.empty() && srs.back().ntp_secs == sr.ntp_secs && srs.back().ntp_frac == sr.ntp_frac) return;
    // We send it no media, so no round trip is known on our side.
    sr.update_from_ms = clock->CurrentNtpInMilliseconds();
    EXPECT_TRUE(estimator.Update(0, sr.ntp_secs, sr.ntp_frac, sr.rtp_timestamp));
    sr.update_to_ms = clock->CurrentNtpInMilliseconds();
    srs.push_back(sr);
  };
  ours.Start(0, rtcp_relay.port_a(), {}, on_rtcp);
  const nlohmann::json sender =
      peer_->call("POST", "start",
                  {{"recipe", "rtcp_h264_send"}, {"rtp_port", rtp_relay.port_b()}, {"rtcp_port", rtcp_relay.port_b()}});

  // Until GStreamer read a round trip from one of our blocks and sent a few SRs.
  nlohmann::json about_us;
  double round_trip_ms = 0;
  size_t sr_count = 0;
  const auto deadline = Steady::now() + std::chrono::milliseconds(kBoundMs);
  while (Steady::now() < deadline) {
    about_us = SourceOf(peer_->call("POST", "stats", {{"id", sender["id"]}}), false);
    round_trip_ms = about_us.value("rb-round-trip-ms", 0.0);
    {
      std::lock_guard<std::mutex> lock(sr_mutex);
      sr_count = srs.size();
    }
    if (round_trip_ms > 0 && sr_count >= 3) break;
    std::this_thread::sleep_for(kPoll);
  }
  ours.Stop();
  peer_->call("POST", "stop", {{"id", sender["id"]}});

  EXPECT_EQ(about_us.value("ssrc", 0u), kOurSsrc) << about_us.dump();
  EXPECT_GE(round_trip_ms, kMinRoundTripMs) << about_us.dump();
  EXPECT_LE(round_trip_ms, kMaxRoundTripMs) << about_us.dump();
  // Our blocks were about its stream, whose RTP we counted.
  const uint32_t its_ssrc = ours.endpoint().receiver().RemoteSSRC();
  vesmo::StreamStatistician* statistician = ours.endpoint().statistics().GetStatistician(its_ssrc);
  ASSERT_NE(statistician, nullptr);
  EXPECT_EQ(about_us.value("rb-ssrc", 0u), its_ssrc) << about_us.dump();

  // The estimate follows the line through the last two SRs, moved onto our
  // clock by the latest one's arrival.
  ASSERT_GE(srs.size(), 3u);
  const Sr& older = srs[srs.size() - 2];
  const Sr& latest = srs.back();
  const int64_t older_ms = vesmo::Clock::NtpToMs(older.ntp_secs, older.ntp_frac);
  const int64_t latest_ms = vesmo::Clock::NtpToMs(latest.ntp_secs, latest.ntp_frac);
  const uint32_t rtp_span = latest.rtp_timestamp - older.rtp_timestamp;
  ASSERT_GT(latest_ms, older_ms);
  // GStreamer's own pair of clocks: 90 kHz against its NTP time.
  const double ticks_per_ms = static_cast<double>(rtp_span) / static_cast<double>(latest_ms - older_ms);
  EXPECT_NEAR(ticks_per_ms, 90.0, 0.9);
  const int64_t at_latest = estimator.Estimate(latest.rtp_timestamp);
  EXPECT_GE(at_latest, latest.update_from_ms);
  EXPECT_LE(at_latest, latest.update_to_ms);
  struct Point {
    const char* name;
    uint32_t rtp_timestamp;
  };
  const Point points[] = {
      {"the older SR", older.rtp_timestamp},
      {"between the two", older.rtp_timestamp + rtp_span / 2},
      {"a second after the latest", latest.rtp_timestamp + 90000},
      {"a second before the older", older.rtp_timestamp - 90000},
  };
  for (const Point& point : points) {
    SCOPED_TRACE(point.name);
    const double from_latest_ticks =
        static_cast<double>(static_cast<int32_t>(point.rtp_timestamp - latest.rtp_timestamp));
    const double expected_ms =
        static_cast<double>(at_latest) + from_latest_ticks * static_cast<double>(latest_ms - older_ms) / rtp_span;
    EXPECT_NEAR(static_cast<double>(estimator.Estimate(point.rtp_timestamp)), expected_ms, 1.0);
  }
}

// We send PCMU and SRs; GStreamer's receiver reports on them give our
// receiver the round trip.
TEST_F(RtcpGStreamerTest, OurReceiverReadsTheRoundTripFromGStreamerReportsOnOurSrs) {
  RtcpEndpoint::Config config;
  config.audio = true;
  config.ssrc = kOurSsrc;
  config.payload_frequency = 8000;
  OurSide ours(config);
  ours.endpoint().SetSending(true);

  UdpRelay::Config rtcp_config;
  rtcp_config.peer_a_port = ours.port();
  rtcp_config.a_to_b = Delay(kHopDelayMs);
  rtcp_config.b_to_a = Delay(kHopDelayMs);
  UdpRelay rtcp_relay(std::move(rtcp_config));
  std::string error;
  ASSERT_TRUE(rtcp_relay.Start(&error)) << error;
  const nlohmann::json receiver =
      peer_->call("POST", "start", {{"recipe", "rtcp_receive"}, {"media", "pcmu"}, {"rtcp_port", rtcp_relay.port_b()}});
  UdpRelay::Config rtp_config;
  rtp_config.peer_a_port = ours.port();
  rtp_config.peer_b_port = receiver["ports"]["rtp"];
  rtp_config.a_to_b = Delay(kHopDelayMs);
  UdpRelay rtp_relay(std::move(rtp_config));
  ASSERT_TRUE(rtp_relay.Start(&error)) << error;
  ours.Start(rtp_relay.port_a(), rtcp_relay.port_a(), PcmuMedia());

  // Until a block about our stream carried an LSR, so an RTT is known.
  uint32_t reporter = 0;
  int64_t last = 0;
  int64_t avg = 0;
  int64_t min = 0;
  int64_t max = 0;
  bool known = false;
  const auto deadline = Steady::now() + std::chrono::milliseconds(kBoundMs);
  while (!known && Steady::now() < deadline) {
    std::vector<vesmo::RTCPReportBlock> blocks;
    ours.endpoint().receiver().StatisticsReceived(&blocks);
    for (const vesmo::RTCPReportBlock& block : blocks) {
      if (block.sourceSSRC == kOurSsrc && block.lastSR != 0) reporter = block.remoteSSRC;
    }
    known = reporter != 0 && ours.endpoint().receiver().RTT(reporter, &last, &avg, &min, &max);
    if (!known) std::this_thread::sleep_for(kPoll);
  }
  ours.Stop();
  const nlohmann::json stats = peer_->call("POST", "stats", {{"id", receiver["id"]}});
  peer_->call("POST", "stop", {{"id", receiver["id"]}});

  ASSERT_TRUE(known) << "no report block with an LSR about our stream";
  EXPECT_EQ(SourceOf(stats, true).value("ssrc", 0u), reporter);
  EXPECT_EQ(SourceOf(stats, false).value("ssrc", 0u), kOurSsrc);
  for (int64_t rtt : {last, avg, min, max}) {
    EXPECT_GE(rtt, kMinRoundTripMs);
    EXPECT_LE(rtt, kMaxRoundTripMs);
  }
}

// We leave holes in our RTP; GStreamer's jitter buffer asks for each missing
// number, and for video its depayloader asks for a key frame. Its session
// sends feedback early once between two regular reports and drops requests
// that wait too long for a slot, so each hole is made after a regular report;
// and it asks for a run in one go only when the run shares its timestamp.
TEST_F(RtcpGStreamerTest, FeedbackForTheHolesWeLeaveNamesOurStream) {
  struct Row {
    const char* name;
    const char* media;
    std::vector<int> runs;  // lengths of the holes, one after the other
    bool key_frame_request;
  };
  const Row rows[] = {
      {"audio: three single packets", "pcmu", {1, 1, 1}, false},
      {"video: a packet, two of one picture, a packet", "h264", {1, 2, 1}, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const bool video = std::string(row.media) == "h264";
    if (video && !h264_->skip_reason.empty()) {
      std::cout << "skipped row: " << h264_->skip_reason << "\n";
      continue;
    }
    RecordingIntraFrameObserver intra_frame;
    FeedbackTap tap;
    HolePlan plan;
    RtcpEndpoint::Config config;
    config.audio = !video;
    config.ssrc = kOurSsrc;
    config.payload_frequency = video ? 90000 : 8000;
    config.intra_frame_observer = &intra_frame;
    OurSide ours(config);
    ours.endpoint().SetSending(true);

    UdpRelay::Config rtcp_config;
    rtcp_config.peer_a_port = ours.port();
    rtcp_config.a_to_b = Delay(kHopDelayMs);
    rtcp_config.b_to_a = Delay(kHopDelayMs);
    UdpRelay rtcp_relay(std::move(rtcp_config));
    std::string error;
    ASSERT_TRUE(rtcp_relay.Start(&error)) << error;
    // Without the jitter buffer's guesses of when a packet is due, it asks for the holes alone.
    const nlohmann::json receiver = peer_->call("POST", "start",
                                                {{"recipe", "rtcp_receive"},
                                                 {"media", row.media},
                                                 {"rtcp_port", rtcp_relay.port_b()},
                                                 {"rtx_next_seqnum", false}});
    UdpRelay::Config rtp_config;
    rtp_config.peer_a_port = ours.port();
    rtp_config.peer_b_port = receiver["ports"]["rtp"];
    rtp_config.a_to_b = Delay(kHopDelayMs);
    UdpRelay rtp_relay(std::move(rtp_config));
    ASSERT_TRUE(rtp_relay.Start(&error)) << error;
    ours.Start(rtp_relay.port_a(), rtcp_relay.port_a(),
               video ? H264Media(&h264_->stream, &h264_->pictures, &plan) : PcmuMedia(&plan),
               [&tap](const Bytes& packet) { tap.Take(packet); });

    const auto deadline = Steady::now() + std::chrono::milliseconds(kBoundMs);
    const auto wait_for = [&](const std::function<bool()>& done) {
      while (!done() && Steady::now() < deadline) std::this_thread::sleep_for(kPoll);
      return done();
    };
    const auto asked = [&] {
      const std::vector<uint16_t> nacks = ours.endpoint().ReceivedNacks();
      return std::set<uint16_t>(nacks.begin(), nacks.end());
    };
    const auto all_asked = [&] {
      const std::set<uint16_t> numbers = asked();
      const std::set<uint16_t> left = plan.left();
      return std::includes(numbers.begin(), numbers.end(), left.begin(), left.end());
    };
    // A hole before the first packet it got would be none to it.
    ASSERT_TRUE(wait_for([&] {
      const nlohmann::json stats = peer_->call("POST", "stats", {{"id", receiver["id"]}});
      return SourceOf(stats, false).value("packets-received", 0) > 0;
    })) << "GStreamer got none of our RTP";
    size_t holes = 0;
    for (int run : row.runs) {
      ASSERT_TRUE(wait_for([&] { return tap.regular_after_feedback(); })) << "no regular report";
      plan.Ask(run);
      holes += static_cast<size_t>(run);
      ASSERT_TRUE(wait_for([&] { return plan.left().size() == holes; })) << "no room for a hole of " << run;
      ASSERT_TRUE(wait_for(all_asked)) << "not every hole asked for";
    }
    if (row.key_frame_request) wait_for([&] { return !intra_frame.requests().empty(); });
    ours.Stop();
    const nlohmann::json stats = peer_->call("POST", "stats", {{"id", receiver["id"]}});
    peer_->call("POST", "stop", {{"id", receiver["id"]}});

    EXPECT_EQ(asked(), plan.left());
    EXPECT_EQ(tap.nack_media_ssrcs(), std::set<uint32_t>{kOurSsrc});
    if (row.key_frame_request) {
      EXPECT_FALSE(intra_frame.requests().empty());
      for (uint32_t ssrc : intra_frame.requests()) EXPECT_EQ(ssrc, kOurSsrc);
      EXPECT_EQ(tap.pli_media_ssrcs(), std::set<uint32_t>{kOurSsrc});
      EXPECT_GT(SourceOf(stats, false).value("sent-pli-count", 0), 0) << stats.dump();
    }
  }
}

}  // namespace rtcp_gstreamer_test
}  // namespace corandel::engine_test
