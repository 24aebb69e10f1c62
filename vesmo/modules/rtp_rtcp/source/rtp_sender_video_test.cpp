/*
 * Drives the video sender through a real RTPSender and reads back the packets that come out, by
 * parsing them with an extension map that holds the same IDs. Each test calls Create first and
 * then offers one synthetic H.264 access unit to the sender. Without a pacer the packets go
 * straight to the capturing transport. With one, only their descriptions reach the fake pacer, and
 * the test itself must ask the sender for each packet by sequence number.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_sender_video.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_sender.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace rtp_sender_video_test {

using Bytes = std::vector<uint8_t>;

constexpr int64_t kStartMs = 1000000;
constexpr int8_t kH264PayloadType = 96;
constexpr int8_t kH265PayloadType = 98;
constexpr uint8_t kRotationId = 4;
constexpr uint8_t kRidId = 5;
// Limit on the whole packet, RTP header and extensions included, so the 1000-byte slice cannot fit
// in one packet.
constexpr size_t kMaxPacket = 300;

// Records what the sender queues and sends nothing by itself. The three vectors grow together, so
// index i describes the same packet in each of them.
class FakePacer : public RtpPacketSender {
 public:
  void InsertPacket(Priority priority, uint32_t, uint16_t sequence_number, int64_t, size_t bytes,
                    bool retransmission) override {
    priorities.push_back(priority);
    sequence_numbers.push_back(sequence_number);
    sizes.push_back(bytes);
    // The tests here send only first transmissions, so a packet marked as a retransmission fails
    // the running test.
    EXPECT_FALSE(retransmission);
  }
  std::vector<Priority> priorities;
  std::vector<uint16_t> sequence_numbers;
  std::vector<size_t> sizes;
};

// An access unit of SPS, PPS and an IDR slice, without start codes, with
// its fragmentation.
struct Frame {
  Frame() {
    const Bytes sps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5, 0x84};
    const Bytes pps = {0x68, 0xCE, 0x3C, 0x80, 0x00};
    Bytes idr(1000);
    idr[0] = 0x65;
    for (size_t i = 1; i < idr.size(); ++i) idr[i] = static_cast<uint8_t>(i * 7);
    // The list type is spelled out because sps and pps are const and idr is not, so the three
    // pointer types differ and would not be deduced as one.
    for (const Bytes* nal : std::initializer_list<const Bytes*>{&sps, &pps, &idr}) {
      lengths.push_back(nal->size());
      data.insert(data.end(), nal->begin(), nal->end());
    }
    fragmentation.Resize(lengths.size());
    // Offsets run without gaps through data: lengths 10, 5 and 1000 give offsets 0, 10 and 15.
    size_t offset = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      fragmentation.fragmentationOffset[i] = offset;
      fragmentation.fragmentationLength[i] = lengths[i];
      offset += lengths[i];
    }
  }
  Bytes data;
  std::vector<size_t> lengths;
  RTPFragmentationHeader fragmentation;
};

class RtpSenderVideoTest : public ::testing::Test {
 protected:
  // Builds the sender with or without the pacer and registers the extensions twice, in the sender
  // and in map_, under equal IDs; otherwise Parse would not recognise what the sender writes. A
  // failed ASSERT here ends only Create, not the test that called it.
  void Create(bool paced) {
    sender_ = std::make_unique<RTPSender>(false, &clock_, &transport_, paced ? &pacer_ : nullptr, nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    sender_->SetSSRC(0x1234);
    sender_->SetSequenceNumber(65530);  // the frame wraps
    sender_->SetStartTimestamp(0, true);
    // The paced test sends by sequence number later, which needs the packets kept in the sender.
    sender_->SetStorePacketsStatus(true, 200);
    ASSERT_EQ(0, sender_->SetMaxPayloadLength(kMaxPacket));
    ASSERT_EQ(0, sender_->RegisterPayload("H264", kH264PayloadType, 90000, 0, 0));
    ASSERT_EQ(0, sender_->RegisterPayload("H265", kH265PayloadType, 90000, 0, 0));
    ASSERT_EQ(0, sender_->RegisterRtpHeaderExtension(kRtpExtensionVideoRotation, kRotationId));
    ASSERT_EQ(0, sender_->RegisterRtpHeaderExtension(kRtpExtensionRtpStreamId, kRidId));
    ASSERT_EQ(0, map_.Register(kRtpExtensionVideoRotation, kRotationId));
    ASSERT_EQ(0, map_.Register(kRtpExtensionRtpStreamId, kRidId));
  }

  // Sends frame_ with its fragmentation. The codec in the video header stays H.264 even for the
  // H265 payload type, so the packet format seen there comes from the registered payload.
  int32_t Send(FrameType frame_type, int8_t payload_type = kH264PayloadType,
               VideoRotation rotation = kVideoRotation_90) {
    RTPVideoHeader video_header;
    video_header.rotation = rotation;
    video_header.codec = kVideoCodecH264;
    return sender_->SendOutgoingData(frame_type, payload_type, 3000, kStartMs, frame_.data.data(), frame_.data.size(),
                                     &frame_.fragmentation, &video_header);
  }

  RTPHeader Parse(const Bytes& packet) {
    RTPHeader header;
    EXPECT_TRUE(RtpUtility::RtpHeaderParser(packet.data(), packet.size()).Parse(&header, &map_));
    return header;
  }

  // The clock counts in microseconds, hence the factor; it starts at the capture time of the
  // frames.
  SimulatedClock clock_{kStartMs * 1000};
  test::CapturingTransport transport_;
  FakePacer pacer_;
  RtpHeaderExtensionMap map_;
  Frame frame_;
  // Declared last so that it is destroyed first: it was given raw pointers to the clock, transport
  // and pacer above.
  std::unique_ptr<RTPSender> sender_;
};

TEST_F(RtpSenderVideoTest, H264FrameMarkerAndRotationOnTheLastPacketOnly) {
  Create(false);
  ASSERT_EQ(0, Send(kVideoFrameKey));
  const std::vector<Bytes> packets = transport_.RtpBytes();
  // SPS and PPS in one STAP-A, the 1000-byte IDR in FU-A fragments.
  ASSERT_GE(packets.size(), 5u);
  for (size_t i = 0; i < packets.size(); ++i) {
    SCOPED_TRACE("packet " + std::to_string(i));
    const bool last = i + 1 == packets.size();
    EXPECT_LE(packets[i].size(), kMaxPacket);
    const RTPHeader h = Parse(packets[i]);
    // The cast keeps the expected number in 16 bits: i = 6 would give 0, not 65536.
    EXPECT_EQ(static_cast<uint16_t>(65530 + i), h.sequenceNumber);
    EXPECT_EQ(3000u, h.timestamp);
    EXPECT_EQ(kH264PayloadType, h.payloadType);
    EXPECT_EQ(last, h.markerBit);
    ASSERT_TRUE(h.extension.hasVideoRotation);
    // A 90 degree rotation is written as 1. Earlier packets still carry the extension, with value
    // 0.
    EXPECT_EQ(last ? 1 : 0, h.extension.videoRotation);
    // The low five bits of the first payload byte are the NAL unit type: 24 is STAP-A, 28 is FU-A.
    const uint8_t nal_type = packets[i][h.headerLength] & 0x1F;
    EXPECT_EQ(i == 0 ? 24 : 28, nal_type);
  }
}

struct RidCase {
  const char* name;
  // False leaves SetVideoRID uncalled, so rid then holds the sender's default.
  bool set;
  uint8_t rid;
};

std::ostream& operator<<(std::ostream& os, const RidCase& c) { return os << c.name; }

class RtpSenderVideoRidTest : public RtpSenderVideoTest, public ::testing::WithParamInterface<RidCase> {};

TEST_P(RtpSenderVideoRidTest, EveryPacketCarriesTheStreamsRid) {
  Create(false);
  if (GetParam().set) sender_->SetVideoRID(GetParam().rid);
  ASSERT_EQ(0, Send(kVideoFrameDelta));
  ASSERT_FALSE(transport_.rtp.empty());
  for (const Bytes& packet : transport_.RtpBytes()) {
    const RTPHeader h = Parse(packet);
    ASSERT_TRUE(h.extension.hasRtpStreamId);
    EXPECT_EQ(GetParam().rid, h.extension.rtpStreamId);
  }
}

INSTANTIATE_TEST_SUITE_P(All, RtpSenderVideoRidTest,
                         ::testing::Values(RidCase{"UnsetWritesZero", false, 0}, RidCase{"SetWritesIt", true, 0x6D}),
                         [](const auto& info) { return std::string(info.param.name); });

struct PriorityCase {
  const char* name;
  FrameType frame_type;
  RtpPacketSender::Priority priority;
};

std::ostream& operator<<(std::ostream& os, const PriorityCase& c) { return os << c.name; }

class RtpSenderVideoPriorityTest : public RtpSenderVideoTest, public ::testing::WithParamInterface<PriorityCase> {};

TEST_P(RtpSenderVideoPriorityTest, PacketsEnterThePacerWithTheFramesPriority) {
  Create(true);
  ASSERT_EQ(0, Send(GetParam().frame_type));
  // With a pacer given, sending only announces packets; nothing may reach the transport before
  // TimeToSendPacket.
  EXPECT_TRUE(transport_.rtp.empty());
  ASSERT_GE(pacer_.priorities.size(), 5u);
  for (RtpPacketSender::Priority p : pacer_.priorities) EXPECT_EQ(GetParam().priority, p);
  EXPECT_EQ(65530, pacer_.sequence_numbers.front());

  // The pacer's calls send the stored packets in order.
  for (uint16_t seq : pacer_.sequence_numbers) ASSERT_TRUE(sender_->TimeToSendPacket(seq, kStartMs, false));
  ASSERT_EQ(pacer_.sequence_numbers.size(), transport_.rtp.size());
  EXPECT_TRUE(Parse(transport_.rtp.back().bytes).markerBit);
}

INSTANTIATE_TEST_SUITE_P(All, RtpSenderVideoPriorityTest,
                         ::testing::Values(PriorityCase{"KeyFrameHigh", kVideoFrameKey, RtpPacketSender::kHighPriority},
                                           PriorityCase{"DeltaFrameLow", kVideoFrameDelta,
                                                        RtpPacketSender::kLowPriority}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RtpSenderVideoTest, PacketizerFailureIsLogged) {
  Create(false);
  test::LogCapture logs;
  RTPVideoHeader video_header;
  // H.264 cannot be cut without its NAL units.
  EXPECT_EQ(-1, sender_->SendOutgoingData(kVideoFrameKey, kH264PayloadType, 0, kStartMs, frame_.data.data(),
                                          frame_.data.size(), nullptr, &video_header));
  EXPECT_EQ(1u, logs.Count("RTPSenderVideo::SendVideo - NextPacket is error"));
  EXPECT_TRUE(transport_.rtp.empty());
}

TEST_F(RtpSenderVideoTest, OtherCodecNamesTravelGeneric) {
  Create(false);
  // The frame still comes with H.264 fragmentation; the payload name H265 alone makes it generic.
  ASSERT_EQ(0, Send(kVideoFrameKey, kH265PayloadType, kVideoRotation_0));
  ASSERT_GE(transport_.rtp.size(), 2u);
  const Bytes& first = transport_.rtp.front().bytes;
  const RTPHeader h = Parse(first);
  EXPECT_EQ(kH265PayloadType, h.payloadType);
  // Generic header byte: key frame and first packet.
  EXPECT_EQ(0x03, first[h.headerLength]);
  EXPECT_EQ(kVideoCodecGeneric, RTPSenderVideo::PayloadNameToCodecType("H265"));
  EXPECT_EQ(kVideoCodecH264, RTPSenderVideo::PayloadNameToCodecType("h264"));
}

TEST_F(RtpSenderVideoTest, FecSettingsAreKeptButNothingIsProtected) {
  Create(false);
  EXPECT_EQ(0, sender_->SetGenericFECStatus(true, 127, 125));
  bool enabled = false;
  uint8_t red = 0, fec = 0;
  sender_->GenericFECStatus(&enabled, &red, &fec);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(127, red);
  EXPECT_EQ(125, fec);
  ASSERT_EQ(0, Send(kVideoFrameDelta));
  // Neither 127 nor 125 may appear as a payload type: each packet keeps the H.264 one even with
  // FEC switched on.
  for (const Bytes& packet : transport_.RtpBytes()) EXPECT_EQ(kH264PayloadType, Parse(packet).payloadType);
}

}  // namespace rtp_sender_video_test
}  // namespace vesmo
