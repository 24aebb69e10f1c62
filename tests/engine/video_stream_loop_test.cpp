// Two engine video streams in one process, as two meeting clients would use
// them: the send stream's channel encodes 20 s of a moving 640x360 picture at
// 15 frames a second, the receive stream's channel decodes and renders it.
// Between them the network shim loses 5 % of the packets each way and
// delays each media packet by 30 ± 30 ms; NACK and RTX repair the losses.
// The streams run their own threads, so the run is in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/video_send_peer_support.h"
#include "tests/engine/video_stream_sdk.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/network_shim.h"

namespace corandel::engine_test {
namespace video_stream_loop_test {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr uint8_t kFrameRate = 15;
constexpr int kFrames = 20 * kFrameRate;
constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / kFrameRate);
constexpr uint32_t kFrameTicks = 90000 / kFrameRate;
constexpr uint8_t kPayloadType = 96;
constexpr uint8_t kRtxPayloadType = 97;
constexpr uint32_t kRtxSsrc = 0x5EED0A01;
constexpr double kMinRenderedShare = 0.95;

constexpr double kLossRate = 0.05;
constexpr int64_t kDelayMs = 30;
constexpr int64_t kJitterMs = 30;
// The feedback way loses packets but adds no delay. The receiver's NACK
// module asks again every max(its RTT, 20) ms, and its RTT starts at 20 ms,
// moves an eighth of the way per one-second update and ignores samples of
// 100 ms or more; a two-second window in which most requested packets
// needed 5 or more requests (often just 1 or 2 packets at this loss) turns
// it to its storm mode, which stops asking and costs seconds of frames. A
// repair has to come back within about 80 ms for that never to happen: the
// media way alone takes up to 60 ms (jitter keeps the order, so packets of
// a frame wait for the slowest), which leaves no room for the same delay on
// the way back.
constexpr int64_t kFeedbackDelayMs = 0;
constexpr int64_t kFeedbackJitterMs = 0;
// After the last frame: the run ends once this long renders nothing new.
constexpr auto kQuietAfterLast = std::chrono::milliseconds(1500);
// Only bounds a broken run.
constexpr auto kBound = std::chrono::seconds(30);

// The stream's very first RTP packet is never lost: no NACK can name it (the
// receiver has seen no number before it), so its loss is repaired only by
// the key-frame request of a jitter buffer that has filled up, over a second
// later, which is not what this run is about. Every later packet is lost
// with the rate.
vesmo::test::NetworkConditions Lossy(uint64_t seed, bool spare_first_rtp, int64_t delay_ms, int64_t jitter_ms) {
  vesmo::test::NetworkConditions conditions;
  vesmo::test::NetworkRule rule;
  if (spare_first_rtp) {
    auto random = std::make_shared<std::mt19937_64>(seed);
    auto seen_rtp = std::make_shared<bool>(false);
    rule.drop = [random, seen_rtp](const vesmo::test::ShimPacket& packet) {
      const bool lose = std::uniform_real_distribution<double>(0.0, 1.0)(*random) < kLossRate;
      if (packet.rtcp || *seen_rtp) return lose;
      *seen_rtp = true;
      return false;
    };
  } else {
    rule.loss_rate = kLossRate;
  }
  rule.delay_ms = delay_ms;
  rule.jitter_ms = jitter_ms;
  conditions.rules.push_back(rule);
  conditions.seed = seed;
  return conditions;
}

// RTCP feedback messages (RFC 4585) in a compound packet: transport-layer
// NACKs (205/1) and picture loss indications or FIRs (206/1, 206/4).
struct Feedback {
  int nacks = 0;
  int key_frame_requests = 0;
};
Feedback ReadFeedback(const uint8_t* packet, size_t length) {
  Feedback feedback;
  size_t pos = 0;
  while (length - pos >= 4) {
    const uint8_t fmt = packet[pos] & 0x1F;
    const uint8_t type = packet[pos + 1];
    const size_t size = (static_cast<size_t>(ReadBigEndian16(packet + pos + 2)) + 1) * 4;
    if (size > length - pos) break;
    if (type == 205 && fmt == 1) ++feedback.nacks;
    if (type == 206 && (fmt == 1 || fmt == 4)) ++feedback.key_frame_requests;
    pos += size;
  }
  return feedback;
}

// The values of one series of a "V-Dump" line, such as "delay".
std::vector<int64_t> DumpSeries(const std::string& line, const std::string& name) {
  std::vector<int64_t> values;
  const std::string key = ", " + name + ":[";
  size_t pos = line.find(key);
  if (pos == std::string::npos) return values;
  pos += key.size();
  const size_t end = line.find(']', pos);
  while (pos < end) {
    size_t next = line.find(',', pos);
    if (next == std::string::npos || next > end) next = end;
    values.push_back(std::stoll(line.substr(pos, next - pos)));
    pos = next + 1;
  }
  return values;
}

// What the receive channel rendered: the pattern's index of every frame.
struct Rendered {
  std::mutex mutex;
  std::set<int> indices;
  int frames = 0;
  int unreadable = 0;
  std::chrono::steady_clock::time_point last;
};

void OnRender(void* user, const ime::VideoRenderFrame* frame) {
  auto* rendered = static_cast<Rendered*>(user);
  std::optional<int> index;
  if (frame->type == 0 && frame->width == kWidth && frame->height == kHeight) {
    // Only the luma band at the top carries the index.
    I420Picture luma;
    luma.width = frame->width;
    luma.height = frame->height;
    luma.data.assign(frame->data, frame->data + static_cast<size_t>(frame->width) * frame->height);
    index = CodedPattern::ReadIndex(luma);
  }
  std::lock_guard<std::mutex> lock(rendered->mutex);
  ++rendered->frames;
  rendered->last = std::chrono::steady_clock::now();
  if (index) {
    rendered->indices.insert(*index);
  } else {
    ++rendered->unreadable;
  }
}

TEST(VideoStreamLoopTest, TwentySecondsThroughALossyNetworkRenderWithNackAndRtx) {
  vesmo::test::LogCapture log(vesmo::LS_INFO);
  vesmo::Clock* clock = vesmo::Clock::GetRealTimeClock();
  Gate gate;
  auto sender = std::make_unique<ime::WebRTCVideoStream>(1);
  auto receiver = std::make_unique<ime::WebRTCVideoStream>(1);
  vesmo::test::ShimTransport forward(clock, Lossy(1, true, kDelayMs, kJitterMs));
  vesmo::test::ShimTransport back(clock, Lossy(2, false, kFeedbackDelayMs, kFeedbackJitterMs));

  std::atomic<int32_t> recv_id{-1};
  forward.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    gate.Pass([&] {
      if (rtcp) {
        receiver->IncomingRTCP(data, length);
      } else {
        receiver->IncomingRTP(recv_id.load(), data, length, -1);
      }
    });
  });
  back.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    gate.Pass([&] {
      if (rtcp) sender->IncomingRTCP(data, length);
    });
  });

  std::atomic<int64_t> media_packets{0};
  std::atomic<int64_t> rtx_packets{0};
  std::atomic<int64_t> nacks{0};
  std::atomic<int64_t> key_frame_requests{0};
  PacketSink sender_out;
  sender_out.SetRtpHandler([&](const uint8_t* packet, size_t length) {
    if (RtpSsrc(packet, length) == kRtxSsrc) {
      ++rtx_packets;
    } else {
      ++media_packets;
    }
    forward.SendRtp(packet, length, vesmo::PacketOptions(), -1);
  });
  sender_out.SetRtcpHandler([&](const uint8_t* packet, size_t length) { forward.SendRtcp(packet, length); });
  PacketSink receiver_out;
  receiver_out.SetRtcpHandler([&](const uint8_t* packet, size_t length) {
    const Feedback feedback = ReadFeedback(packet, length);
    nacks += feedback.nacks;
    key_frame_requests += feedback.key_frame_requests;
    back.SendRtcp(packet, length);
  });
  sender_out.RegisterWith(sender.get());
  receiver_out.RegisterWith(receiver.get());

  // The network: both directions delivered as their times come.
  std::atomic<bool> pumping{true};
  std::thread pump([&] {
    while (pumping) {
      forward.DeliverDue();
      back.DeliverDue();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });

  RecvSetup recv;
  recv.payload_type = kPayloadType;
  recv.codec = StreamH264Codec(kPayloadType, kWidth, kHeight, kFrameRate);
  recv.rtx_ssrc = kRtxSsrc;
  recv.rtx_payload_type = kRtxPayloadType;
  const int32_t id = SetUpRecvChannel(receiver.get(), recv);
  ASSERT_GE(id, 0);
  Rendered rendered;
  ASSERT_EQ(receiver->RegisterRenderFrameCallbak(id, &OnRender, &rendered), 0);
  recv_id = id;
  receiver->StartRecv(id);
  // The first read only opens the window the last one reports.
  ime::VideoQOSStatistics statistics{};
  EXPECT_EQ(receiver->GetVideoRecvQOSStatistics(id, &statistics), -1);

  SendSetup send;
  send.payload_type = kPayloadType;
  send.codec = StreamH264Codec(kPayloadType, kWidth, kHeight, kFrameRate);
  send.rtx_ssrc = kRtxSsrc;
  send.rtx_payload_type = kRtxPayloadType;
  ASSERT_NE(SetUpSendChannel(sender.get(), send), nullptr);

  auto due = std::chrono::steady_clock::now();
  int refused = 0;
  for (int i = 0; i < kFrames; ++i) {
    const I420Picture picture = CodedPattern::Make(i, kWidth, kHeight);
    if (sender->IncomingCaptureData(picture.data.data(), static_cast<int32_t>(picture.data.size()), kWidth, kHeight,
                                    0, static_cast<uint32_t>(i) * kFrameTicks, clock->TimeInMilliseconds(), 0,
                                    0.0) != 0) {
      ++refused;
    }
    due += kFrameInterval;
    std::this_thread::sleep_until(due);
  }
  const auto bound = std::chrono::steady_clock::now() + kBound;
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::lock_guard<std::mutex> lock(rendered.mutex);
    const auto now = std::chrono::steady_clock::now();
    if (now - rendered.last > kQuietAfterLast || now > bound) break;
  }

  ASSERT_EQ(receiver->GetVideoRecvQOSStatistics(id, &statistics), 0);
  std::vector<std::string> dumps;
  // What the NACK module did with the losses: its mode changes and the
  // packets it gave up on.
  std::vector<std::string> nack_events;
  for (const std::string& line : log.messages()) {
    if (line.rfind("V-DumpRecvInfo(", 0) == 0) dumps.push_back(line);
    if (line.find("NackModule::Process") != std::string::npos || line.find("NACK gave up") != std::string::npos)
      nack_events.push_back(line);
  }

  gate.Close();
  pumping = false;
  pump.join();
  const vesmo::test::RuleCounters lost_forward = forward.path().rule_counters(0);
  const vesmo::test::RuleCounters lost_back = back.path().rule_counters(0);
  sender.reset();
  receiver.reset();
  // With the series the receiver logged as it went.
  std::vector<std::string> all_dumps;
  for (const std::string& line : log.messages())
    if (line.rfind("V-DumpRecvInfo(", 0) == 0) all_dumps.push_back(line);

  std::lock_guard<std::mutex> lock(rendered.mutex);
  const int distinct = static_cast<int>(rendered.indices.size());
  std::cout << "[ video loop ] rendered " << distinct << " of " << kFrames << " frames (" << rendered.frames
            << " calls, " << rendered.unreadable << " unreadable); media packets " << media_packets << ", RTX "
            << rtx_packets << ", NACKs " << nacks << ", key-frame requests " << key_frame_requests << "; lost "
            << lost_forward.dropped_by_predicate << " forward, " << lost_back.dropped_by_loss << " back; freeze rate "
            << statistics.videoFreezeRate << " %, outfps " << statistics.outfps << ", loss " << statistics.loss
            << ", rtt " << statistics.rtt << " ms\n";
  for (const std::string& line : all_dumps) std::cout << "[ video loop ] " << line << "\n";
  if (distinct < kFrames) {
    for (const std::string& line : nack_events) std::cout << "[ video loop ] " << line << "\n";
    std::cout << "[ video loop ] not rendered:";
    for (int i = 0; i < kFrames; ++i)
      if (rendered.indices.count(i) == 0) std::cout << " " << i;
    std::cout << "\n";
  }

  EXPECT_EQ(refused, 0);
  EXPECT_GT(lost_forward.dropped_by_predicate, 0);
  EXPECT_GT(lost_back.dropped_by_loss, 0);
  EXPECT_GE(distinct, static_cast<int>(kMinRenderedShare * kFrames));
  EXPECT_GT(nacks, 0);
  EXPECT_GT(rtx_packets, 0);
  // The stream's statistics carry the freeze rate both ways: in the
  // periodic line and in the SDK's read.
  ASSERT_FALSE(dumps.empty());
  EXPECT_NE(dumps.front().find("videoFreezeRate:["), std::string::npos) << dumps.front();
  // Rendered frames carry their capture time from the sender's reports, so
  // the render delay is measured: the network's way plus the receiver's
  // buffering, well under a second.
  std::vector<int64_t> delays;
  for (const std::string& line : all_dumps) {
    for (int64_t delay : DumpSeries(line, "delay"))
      if (delay != 0) delays.push_back(delay);
  }
  ASSERT_FALSE(delays.empty()) << all_dumps.back();
  for (int64_t delay : delays) {
    EXPECT_GT(delay, 0);
    EXPECT_LT(delay, 1000);
  }
  EXPECT_GT(statistics.outfps, 0u);
  // The NACK module's loss figure reaches the SDK's read.
  EXPECT_GT(statistics.loss, 0.0f);
  EXPECT_LE(statistics.videoFreezeRate, 100u);
  ::testing::Test::RecordProperty("rendered", distinct);
  ::testing::Test::RecordProperty("videoFreezeRate", static_cast<int>(statistics.videoFreezeRate));
}

}  // namespace video_stream_loop_test
}  // namespace corandel::engine_test

