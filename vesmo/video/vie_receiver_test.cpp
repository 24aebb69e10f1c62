#include "vesmo/video/vie_receiver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/branch/system_wrappers/metrics.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

// Only the receive side's packet input is looked at.
class RecordingCodingModule : public VideoCodingModule {
 public:
  struct Packet {
    uint16_t sequence_number;
    uint32_t ssrc;
    uint8_t payload_type;
    size_t payload_size;
    int64_t ntp_time_ms;
  };
  std::vector<Packet> packets;
  std::vector<uint16_t> sequence_numbers;

  int32_t IncomingPacket(const uint8_t*, size_t payloadLength, const WebRtcRTPHeader& rtpInfo) override {
    packets.push_back({rtpInfo.header.sequenceNumber, rtpInfo.header.ssrc, rtpInfo.header.payloadType,
                       payloadLength, rtpInfo.ntp_time_ms});
    return 0;
  }
  int32_t OnReceivedSequenceNumber(uint16_t seq_num) override {
    sequence_numbers.push_back(seq_num);
    return 0;
  }

  int64_t TimeUntilNextProcess() override { return 1000; }
  void Process() override {}
  int32_t RegisterSendCodec(const VideoCodec*, uint32_t, uint32_t) override { return 0; }
  int32_t RegisterExternalEncoder(VideoEncoder*, uint8_t, bool) override { return 0; }
  int Bitrate(unsigned int*) const override { return 0; }
  int FrameRate(unsigned int*) const override { return 0; }
  int32_t SetChannelParameters(uint32_t, uint8_t, int64_t) override { return 0; }
  int32_t SetReceiveChannelParameters(int64_t) override { return 0; }
  int32_t RegisterTransportCallback(VCMPacketizationCallback*) override { return 0; }
  int32_t RegisterSendStatisticsCallback(VCMSendStatisticsCallback*) override { return 0; }
  int32_t RegisterProtectionCallback(VCMProtectionCallback*) override { return 0; }
  int32_t SetVideoProtection(VCMVideoProtection, bool) override { return 0; }
  int32_t AddVideoFrame(const VideoFrame&, const VideoContentMetrics*, const CodecSpecificInfo*) override { return 0; }
  int32_t IntraFrameRequest(int) override { return 0; }
  int32_t EnableFrameDropper(bool) override { return 0; }
  int32_t RegisterReceiveCodec(const VideoCodec*, int32_t, bool) override { return 0; }
  int32_t RegisterExternalDecoder(VideoDecoder*, uint8_t) override { return 0; }
  int32_t RegisterReceiveCallback(VCMReceiveCallback*) override { return 0; }
  int32_t RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback*) override { return 0; }
  int32_t RegisterDecoderTimingCallback(VCMDecoderTimingCallback*) override { return 0; }
  int32_t RegisterFrameTypeCallback(VCMFrameTypeCallback*) override { return 0; }
  int32_t RegisterPacketRequestCallback(VCMPacketRequestCallback*) override { return 0; }
  int32_t Decode(uint16_t) override { return 0; }
  int32_t RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback*) override { return 0; }
  int32_t ReceiveCodec(VideoCodec*) const override { return 0; }
  VideoCodecType ReceiveCodec() const override { return kVideoCodecH264; }
  float NackRatio() override { return 0; }
  int SetMinimumPlayoutDelay(uint32_t) override { return 0; }
  int32_t SetRenderDelay(uint32_t) override { return 0; }
  int32_t Delay() const override { return 0; }
  uint32_t DiscardedPackets() const override { return 0; }
  int SetReceiverRobustnessMode(ReceiverRobustness, VCMDecodeErrorMode) override { return 0; }
  void SetDecodeErrorMode(VCMDecodeErrorMode) override {}
  void SetNackSettings(size_t, int, int) override {}
  int SetMinReceiverDelay(int) override { return 0; }
  void SuspendBelowMinBitrate() override {}
  bool VideoSuspended() const override { return false; }
  void RegisterPostEncodeImageCallback(EncodedImageCallback*) override {}
  void TriggerDecoderShutdown() override {}
  int32_t EnableDecoding() override { return 0; }
  int32_t DisableDecoding() override { return 0; }
  int32_t SetClearMode(bool, int, int, int, int) override { return 0; }
};

class NullFeedback : public RtpFeedback {
 public:
  int32_t OnInitializeDecoder(int8_t, const char[kPayloadNameSize], int, size_t, uint32_t) override { return 0; }
  void OnIncomingSSRCChanged(uint32_t) override {}
  void OnIncomingCSRCChanged(uint32_t, bool) override {}
};

constexpr uint32_t kMediaSsrc = 0x11223344;
constexpr uint32_t kRtxSsrc = 0x55667788;
constexpr uint8_t kH264PayloadType = 98;
constexpr uint8_t kRtxPayloadType = 99;
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kUlpfecPayloadType = 117;

// A 12-byte header and the payload bytes.
std::vector<uint8_t> RtpPacket(uint8_t payload_type, uint16_t seq, uint32_t timestamp, uint32_t ssrc,
                               const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> packet(12);
  packet[0] = 0x80;
  packet[1] = payload_type;
  ByteWriter<uint16_t>::WriteBigEndian(&packet[2], seq);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[4], timestamp);
  ByteWriter<uint32_t>::WriteBigEndian(&packet[8], ssrc);
  packet.insert(packet.end(), payload.begin(), payload.end());
  return packet;
}

// RTX: the media sequence number in front of the media payload.
std::vector<uint8_t> RtxPacket(uint16_t rtx_seq, uint16_t media_seq, uint32_t timestamp, size_t payload_size) {
  std::vector<uint8_t> payload(2 + payload_size, 0x41);
  payload[0] = static_cast<uint8_t>(media_seq >> 8);
  payload[1] = static_cast<uint8_t>(media_seq & 0xFF);
  payload[2] = 0x41;  // one NAL unit, type 1
  return RtpPacket(kRtxPayloadType, rtx_seq, timestamp, kRtxSsrc, payload);
}

std::vector<uint8_t> SingleNal(size_t size) { return std::vector<uint8_t>(size, 0x41); }

VideoCodec Codec(const char* name, uint8_t payload_type, VideoCodecType type) {
  VideoCodec codec;
  codec.codecType = type;
  std::strncpy(codec.payloadName, name, sizeof(codec.payloadName) - 1);
  codec.payloadType = payload_type;
  return codec;
}

class ViEReceiverTest : public ::testing::Test {
 protected:
  ViEReceiverTest()
      : clock_(1000000),
        statistics_(ReceiveStatistics::Create(&clock_)),
        receiver_(std::make_unique<ViEReceiver>(&clock_, &vcm_, nullptr, statistics_.get(), &feedback_)) {
    EXPECT_TRUE(receiver_->SetReceiveCodec(Codec("H264", kH264PayloadType, kVideoCodecH264)));
    receiver_->StartReceive();
  }

  void EnableRtx() {
    receiver_->SetRtxSsrc(kRtxSsrc);
    receiver_->SetRtxPayloadType(kRtxPayloadType, kH264PayloadType);
  }

  int Deliver(const std::vector<uint8_t>& packet) { return receiver_->DeliverRtp(packet.data(), packet.size(), -1); }

  SimulatedClock clock_;
  RecordingCodingModule vcm_;
  NullFeedback feedback_;
  std::unique_ptr<ReceiveStatistics> statistics_;
  std::unique_ptr<ViEReceiver> receiver_;
};

TEST_F(ViEReceiverTest, TooShortPacketLogsParseErrorAndReturnsZero) {
  test::LogCapture log;
  const std::vector<uint8_t> packet = {0x80, kH264PayloadType, 0x00, 0x07, 0x00, 0x00, 0x01, 0x00};
  EXPECT_EQ(0, Deliver(packet));
  EXPECT_TRUE(log.Contains("rtp header parse error. payload_type = "));
  EXPECT_TRUE(log.Contains(";ssrc = "));
  EXPECT_TRUE(log.Contains(";head length = "));
  EXPECT_TRUE(vcm_.packets.empty());
  EXPECT_EQ(nullptr, statistics_->GetStatistician(0));
}

TEST_F(ViEReceiverTest, NothingIsDeliveredWhileNotReceiving) {
  receiver_->StopReceive();
  EXPECT_EQ(0, Deliver(RtpPacket(kH264PayloadType, 1, 3000, kMediaSsrc, SingleNal(100))));
  EXPECT_TRUE(vcm_.packets.empty());
  EXPECT_EQ(nullptr, statistics_->GetStatistician(kMediaSsrc));
}

TEST_F(ViEReceiverTest, MediaPacketReachesCodingModuleAndStatistics) {
  EXPECT_EQ(0, Deliver(RtpPacket(kH264PayloadType, 7, 3000, kMediaSsrc, SingleNal(100))));
  ASSERT_EQ(1u, vcm_.packets.size());
  EXPECT_EQ(7, vcm_.packets[0].sequence_number);
  EXPECT_EQ(kMediaSsrc, vcm_.packets[0].ssrc);
  // No sender report yet: no NTP time.
  EXPECT_LE(vcm_.packets[0].ntp_time_ms, 0);
  StreamStatistician* media = statistics_->GetStatistician(kMediaSsrc);
  ASSERT_NE(nullptr, media);
  size_t bytes = 0;
  uint32_t packets = 0;
  media->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(1u, packets);
}

TEST_F(ViEReceiverTest, RtxPacketsAreRestoredButNeverCounted) {
  EnableRtx();
  EXPECT_EQ(0, Deliver(RtpPacket(kH264PayloadType, 10, 3000, kMediaSsrc, SingleNal(100))));
  EXPECT_EQ(0, Deliver(RtpPacket(kH264PayloadType, 12, 6000, kMediaSsrc, SingleNal(100))));
  // The lost 11 comes back on the RTX SSRC, twice.
  EXPECT_EQ(0, Deliver(RtxPacket(500, 11, 3000, 100)));
  EXPECT_EQ(0, Deliver(RtxPacket(501, 11, 3000, 100)));

  EXPECT_EQ(nullptr, statistics_->GetStatistician(kRtxSsrc));
  StreamStatistician* media = statistics_->GetStatistician(kMediaSsrc);
  ASSERT_NE(nullptr, media);
  size_t bytes = 0;
  uint32_t packets = 0;
  media->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(2u, packets);

  // The restored packets carry the media SSRC and sequence number.
  ASSERT_EQ(4u, vcm_.packets.size());
  EXPECT_EQ(11, vcm_.packets[2].sequence_number);
  EXPECT_EQ(kMediaSsrc, vcm_.packets[2].ssrc);
  EXPECT_EQ(kH264PayloadType, vcm_.packets[2].payload_type);
  EXPECT_EQ(100u, vcm_.packets[2].payload_size);
}

TEST_F(ViEReceiverTest, RtxPacketLimits) {
  struct Case {
    const char* name;
    size_t rtx_payload_size;  // media bytes behind the 2-byte RTX header
    int result;
    size_t delivered;
  };
  const Case cases[] = {
      {"1500 bytes in all are restored", 1500 - 12 - 2, 0, 1},
      {"1501 bytes in all are dropped", 1500 - 12 - 1, -1, 0},
      {"a jumbo packet is dropped", 9000, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vcm_.packets.clear();
    receiver_ = std::make_unique<ViEReceiver>(&clock_, &vcm_, nullptr, statistics_.get(), &feedback_);
    ASSERT_TRUE(receiver_->SetReceiveCodec(Codec("H264", kH264PayloadType, kVideoCodecH264)));
    receiver_->StartReceive();
    EnableRtx();
    EXPECT_EQ(c.result, Deliver(RtxPacket(900, 40, 9000, c.rtx_payload_size)));
    EXPECT_EQ(c.delivered, vcm_.packets.size());
    EXPECT_EQ(nullptr, statistics_->GetStatistician(kRtxSsrc));
  }
}

TEST_F(ViEReceiverTest, PaddingOnlyRtxPacketIsAccepted) {
  EnableRtx();
  std::vector<uint8_t> packet = RtpPacket(kRtxPayloadType, 3, 3000, kRtxSsrc, std::vector<uint8_t>(4, 0));
  packet[0] |= 0x20;   // padding
  packet.back() = 4;  // all four bytes are padding
  EXPECT_EQ(0, Deliver(packet));
  EXPECT_TRUE(vcm_.packets.empty());
  EXPECT_EQ(nullptr, statistics_->GetStatistician(kRtxSsrc));
}

TEST_F(ViEReceiverTest, RedPacketsGoThroughEncapsulationAndFecHistogramsAreLogged) {
  metrics::Reset();
  ASSERT_TRUE(receiver_->SetReceiveCodec(Codec("red", kRedPayloadType, kVideoCodecRED)));
  ASSERT_TRUE(receiver_->SetReceiveCodec(Codec("ulpfec", kUlpfecPayloadType, kVideoCodecULPFEC)));
  EXPECT_TRUE(receiver_->IsFecEnabled());

  // Media inside RED: one-byte block header with the H.264 payload type.
  std::vector<uint8_t> red_media = {kH264PayloadType};
  const std::vector<uint8_t> nal = SingleNal(50);
  red_media.insert(red_media.end(), nal.begin(), nal.end());
  EXPECT_EQ(0, Deliver(RtpPacket(kRedPayloadType, 20, 3000, kMediaSsrc, red_media)));
  ASSERT_EQ(1u, vcm_.packets.size());
  EXPECT_EQ(kH264PayloadType, vcm_.packets[0].payload_type);
  EXPECT_EQ(50u, vcm_.packets[0].payload_size);

  // FEC inside RED: only the sequence number reaches the jitter buffer (and
  // an empty packet in its place, so that it is not NACKed).
  std::vector<uint8_t> red_fec = {kUlpfecPayloadType};
  red_fec.insert(red_fec.end(), 20, 0);
  EXPECT_EQ(0, Deliver(RtpPacket(kRedPayloadType, 21, 3000, kMediaSsrc, red_fec)));
  ASSERT_EQ(1u, vcm_.sequence_numbers.size());
  EXPECT_EQ(21, vcm_.sequence_numbers[0]);
  ASSERT_EQ(2u, vcm_.packets.size());
  EXPECT_EQ(0u, vcm_.packets[1].payload_size);

  test::LogCapture log;
  receiver_.reset();
  EXPECT_TRUE(log.Contains("WebRTC.Video.ReceivedFecPacketsInPercent 50"));
  EXPECT_TRUE(log.Contains("WebRTC.Video.RecoveredMediaPacketsInPercentOfFec 0"));
  EXPECT_EQ(1, metrics::NumEvents("WebRTC.Video.ReceivedFecPacketsInPercent", 50));
  EXPECT_EQ(1, metrics::NumEvents("WebRTC.Video.RecoveredMediaPacketsInPercentOfFec", 0));
}

TEST_F(ViEReceiverTest, NoFecHistogramsWithoutRed) {
  metrics::Reset();
  EXPECT_EQ(0, Deliver(RtpPacket(kH264PayloadType, 1, 3000, kMediaSsrc, SingleNal(10))));
  test::LogCapture log;
  receiver_.reset();
  EXPECT_FALSE(log.Contains("WebRTC.Video.ReceivedFecPacketsInPercent"));
  EXPECT_EQ(0, metrics::NumSamples("WebRTC.Video.ReceivedFecPacketsInPercent"));
}

// A sender report of the media SSRC, sent one_way_ms before now on a sender
// clock that runs with ours.
std::vector<uint8_t> SenderReportBefore(const Clock& clock, int64_t one_way_ms, uint32_t rtp_timestamp) {
  const int64_t sent_ntp_ms = clock.CurrentNtpInMilliseconds() - one_way_ms;
  rtcp::SenderReport report;
  report.sender_ssrc = kMediaSsrc;
  report.ntp_seconds = static_cast<uint32_t>(sent_ntp_ms / 1000);
  report.ntp_fractions = static_cast<uint32_t>((sent_ntp_ms % 1000) * (uint64_t{1} << 32) / 1000);
  report.rtp_timestamp = rtp_timestamp;
  std::vector<uint8_t> packet;
  report.Build(&packet);
  return packet;
}

// The stream's module takes the RTCP of every channel and then lets each
// estimate read the sender reports from it. A module that only receives
// hears no report blocks about itself, so only the RTT handed in can place
// the sender's clock.
TEST_F(ViEReceiverTest, RemoteNtpEstimateReadsTheModulesSenderReports) {
  struct Row {
    const char* name;
    int64_t rtt_when_unknown_ms;
    bool estimated;
  };
  const Row rows[] = {
      {"the handed-in RTT places the sender's clock", 50, true},
      {"without any RTT the estimate waits", 0, false},
  };
  constexpr int64_t kOneWayMs = 25;
  constexpr uint32_t kFirstTimestamp = 90000;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    RtpRtcp::Configuration configuration;
    configuration.clock = &clock_;
    std::unique_ptr<RtpRtcp> module = RtpRtcp::CreateRtpRtcp(configuration);
    module->SetRemoteSSRC(kMediaSsrc);
    auto receiver = std::make_unique<ViEReceiver>(&clock_, &vcm_, nullptr, statistics_.get(), &feedback_);
    ASSERT_TRUE(receiver->SetReceiveCodec(Codec("H264", kH264PayloadType, kVideoCodecH264)));
    receiver->SetRtpRtcpModule(module.get());
    receiver->StartReceive();
    vcm_.packets.clear();

    for (uint32_t i = 0; i < 2; ++i) {
      const std::vector<uint8_t> report = SenderReportBefore(clock_, kOneWayMs, kFirstTimestamp + i * 90000);
      ASSERT_EQ(0, module->IncomingRtcpPacket(report.data(), report.size()));
      receiver->UpdateRemoteNtpEstimate(row.rtt_when_unknown_ms);
      if (i == 0) clock_.AdvanceTimeMilliseconds(1000);
    }
    const int64_t second_sent_ntp_ms = clock_.CurrentNtpInMilliseconds() - kOneWayMs;
    // 100 ms of the sender's clock after its second report.
    const std::vector<uint8_t> packet =
        RtpPacket(kH264PayloadType, 1, kFirstTimestamp + 90000 + 9000, kMediaSsrc, SingleNal(100));
    ASSERT_EQ(0, receiver->DeliverRtp(packet.data(), packet.size(), -1));
    ASSERT_EQ(1u, vcm_.packets.size());
    if (row.estimated) {
      EXPECT_NEAR(second_sent_ntp_ms + 100, vcm_.packets[0].ntp_time_ms, 1);
    } else {
      EXPECT_LE(vcm_.packets[0].ntp_time_ms, 0);
    }
  }
}

TEST_F(ViEReceiverTest, RtcpWithoutModuleIsRefused) {
  const uint8_t rtcp[8] = {0x80, 201, 0x00, 0x01, 0, 0, 0, 1};
  EXPECT_EQ(-1, receiver_->DeliverRtcp(rtcp, sizeof(rtcp)));
}

}  // namespace
}  // namespace vesmo
