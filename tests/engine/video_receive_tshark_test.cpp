// The feedback of two receive channels on one video stream, as tshark reads
// it off loopback: the stream's send transport puts its RTCP on a UDP port
// of ours, each channel gets GStreamer's camera stream under an SSRC of its
// own with one packet missing, and asks for a key frame.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/rtx_peer_support.h"
#include "tests/engine/video_receive_peer_support.h"
#include "tests/support/packet_capture.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/modules/video_coding/receive_test_support.h"

namespace corandel::engine_test {
namespace {

using testsupport::PacketCapture;

// The packets each channel gets: the first picture's, far fewer than it has.
constexpr size_t kPacketsPerChannel = 16;
// Feedback datagrams read at the most while waiting for every channel's.
constexpr size_t kMostFeedbackFrames = 16;

// Fields tshark reads from every datagram, each field's occurrences joined
// by commas. Debian 12's tshark names the feedback's media source SSRC
// rtcp.mediassrc, and the SSRC a FIR asks a key frame of
// rtcp.psfb.fir.fci.ssrc.
const std::vector<std::string> kFields = {"rtcp.pt", "rtcp.rtpfb.fmt", "rtcp.psfb.fmt", "rtcp.mediassrc",
                                          "rtcp.psfb.fir.fci.ssrc", "rtcp.rtpfb.nack_pid"};
using Frame = RtcpFields;

std::set<std::string> SplitSet(const std::string& text) {
  const std::vector<std::string> items = SplitList(text);
  return {items.begin(), items.end()};
}

void SetSsrc(Bytes* datagram, uint32_t ssrc) {
  for (int i = 0; i < 4; ++i) (*datagram)[8 + i] = static_cast<uint8_t>(ssrc >> (24 - 8 * i));
}

TEST(VideoReceiveTsharkTest, TwoChannelsOnOneStreamNameTheirOwnRemoteSsrcInNackAndKeyFrameRequests) {
  const CameraCapture& capture = SharedCameraCapture();
  if (!capture.skip_reason.empty()) GTEST_SKIP() << capture.skip_reason;
  ASSERT_TRUE(capture.setup_error.empty()) << capture.setup_error;
  ASSERT_GT(capture.stream.frames.front().packets, kPacketsPerChannel);

  LoopbackUdpSocket rtcp_sink;
  LoopbackUdpSocket rtcp_source;
  LoopbackUdpSocket probe_sink;
  std::string why;
  std::unique_ptr<PacketCapture> tshark = PacketCapture::start(
      "lo",
      "udp and (dst port " + std::to_string(rtcp_sink.port()) + " or dst port " + std::to_string(probe_sink.port()) +
          ")",
      &why);
  if (!tshark) GTEST_SKIP() << why;
  ASSERT_TRUE(WaitUntilCapturing(*tshark, rtcp_source, probe_sink.port()));

  struct Row {
    const char* name;
    uint32_t remote_ssrc;
    size_t missing;  // the packet it never gets
  };
  const Row rows[] = {{"first_channel", 0x0A0A0A01, 7}, {"second_channel", 0x0B0B0B02, 13}};

  UdpSendTransport transport{&rtcp_source, rtcp_sink.port()};
  ime::WebRTCVideoStream stream(1);
  stream.RegisterSendTransport(&UdpSendTransport::SendRtp, &transport, &UdpSendTransport::SendRtcp, &transport);
  std::vector<int32_t> ids;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ime::WebRTCVideoRecvChannelAPI* channel =
        stream.CreateRecvChannel(CameraCapture::kPayloadType, "H264", 0, 0, "camera video", false);
    ASSERT_NE(channel, nullptr);
    ids.push_back(channel->GetChannelId());
    const vesmo::VideoCodec codec = vesmo::test::H264ReceiveCodec(
        CameraCapture::kPayloadType, CameraCapture::kWidth, CameraCapture::kHeight, 0, CameraCapture::kFrameRate);
    ASSERT_EQ(stream.setRecvCodecPayloadId(ids.back(), CameraCapture::kPayloadType, codec), 0);
    stream.StartRecv(ids.back());
  }
  for (size_t r = 0; r < std::size(rows); ++r) {
    for (size_t i = 0; i < kPacketsPerChannel; ++i) {
      if (i == rows[r].missing) continue;
      Bytes datagram = capture.stream.packets[i].data;
      SetSsrc(&datagram, rows[r].remote_ssrc);
      stream.IncomingRTP(ids[r], datagram.data(), datagram.size(), 0);
    }
    EXPECT_EQ(stream.RequestRemoteKeyFrame(ids[r]), 0);
  }

  // Each row's NACK and FIR, at least; reports come as well, and on a loaded
  // machine a channel's NACK may leave after the others' feedback and reports.
  std::map<std::string, std::set<std::string>> nacked;  // media SSRC -> sequence numbers
  std::set<std::string> key_frame_asked;
  std::set<std::string> other_feedback_ssrcs;
  const auto every_row_answered = [&] {
    for (const Row& row : rows) {
      const std::string ssrc = Hex32(row.remote_ssrc);
      if (nacked[ssrc].empty() || key_frame_asked.count(ssrc) == 0) return false;
    }
    return true;
  };
  const auto read_feedback = [&](const std::vector<Frame>& frames) {
    nacked.clear();
    key_frame_asked.clear();
    other_feedback_ssrcs.clear();
    for (const Frame& frame : frames) {
      const std::set<std::string> rtpfb = SplitSet(frame.at("rtcp.rtpfb.fmt"));
      const std::set<std::string> psfb = SplitSet(frame.at("rtcp.psfb.fmt"));
      const std::set<std::string> media = SplitSet(frame.at("rtcp.mediassrc"));
      if (rtpfb.count("1") != 0 && psfb.empty()) {
        for (const std::string& ssrc : media) {
          for (const std::string& pid : SplitSet(frame.at("rtcp.rtpfb.nack_pid"))) nacked[ssrc].insert(pid);
        }
      }
      if (psfb.count("4") != 0) {
        for (const std::string& ssrc : SplitSet(frame.at("rtcp.psfb.fir.fci.ssrc"))) key_frame_asked.insert(ssrc);
      }
      if (psfb.count("1") != 0 && rtpfb.empty()) {
        for (const std::string& ssrc : media) key_frame_asked.insert(ssrc);
      }
      if (!rtpfb.empty() || !psfb.empty()) {
        for (const std::string& ssrc : media) {
          bool known = false;
          for (const Row& row : rows) known |= ssrc == Hex32(row.remote_ssrc);
          // A FIR's header names no media source (0).
          if (!known && !(psfb.count("4") != 0 && ssrc == Hex32(0))) other_feedback_ssrcs.insert(ssrc);
        }
      }
    }
  };
  for (size_t at_least = 4; at_least <= kMostFeedbackFrames; ++at_least) {
    const std::vector<Frame> frames = ReadRtcpFields(*tshark, rtcp_sink.port(), at_least, kFields);
    read_feedback(frames);
    // Fewer than asked for: the capture waited its time and nothing more came.
    if (every_row_answered() || frames.size() < at_least) break;
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string ssrc = Hex32(row.remote_ssrc);
    const std::string missing = std::to_string(capture.stream.packets[row.missing].sequence_number);
    EXPECT_EQ(nacked[ssrc], std::set<std::string>{missing});
    EXPECT_EQ(key_frame_asked.count(ssrc), 1u);
  }
  EXPECT_TRUE(other_feedback_ssrcs.empty()) << *other_feedback_ssrcs.begin();
  EXPECT_EQ(key_frame_asked.size(), std::size(rows));

  for (int32_t id : ids) {
    stream.StopRecv(id);
    EXPECT_EQ(stream.DeleteRecvChannel(id), 0);
  }
}

}  // namespace
}  // namespace corandel::engine_test
