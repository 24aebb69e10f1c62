#include "vesmo/modules/rtp_rtcp/source/rtcp_sender.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/media_header.h"
#include "vesmo/testing/rtcp_compound.h"

namespace vesmo {
namespace rtcp_sender_test {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kSenderSsrc = 0x11111111;
constexpr uint32_t kMediaSsrc = 0x22222222;
constexpr uint32_t kOtherMediaSsrc = 0x33333333;
constexpr char kCname[] = "abcdefghijklmnop";
constexpr int64_t kStartUs = 1'700'000'000'000'000;  // read as 2023 in NTP

class CounterObserver : public RtcpPacketTypeCounterObserver {
 public:
  void RtcpPacketTypesCounterUpdated(uint32_t ssrc, const RtcpPacketTypeCounter& counter) override {
    updates.emplace_back(ssrc, counter);
    last[ssrc] = counter;
  }
  std::vector<std::pair<uint32_t, RtcpPacketTypeCounter>> updates;
  std::map<uint32_t, RtcpPacketTypeCounter> last;
};

template <typename T>
T ParseAs(const Bytes& packet) {
  rtcp::CommonHeader header;
  T parsed;
  EXPECT_TRUE(header.Parse(packet.data(), packet.size()));
  EXPECT_TRUE(parsed.Parse(header));
  return parsed;
}

std::string KindOf(const Bytes& packet) {
  rtcp::CommonHeader header;
  if (!header.Parse(packet.data(), packet.size())) return "?";
  switch (header.type()) {
    case rtcp::SenderReport::kPacketType:
      return "SR";
    case rtcp::ReceiverReport::kPacketType:
      return "RR";
    case rtcp::Sdes::kPacketType:
      return "SDES";
    case rtcp::Bye::kPacketType:
      return "BYE";
    case rtcp::ExtendedReports::kPacketType:
      return "XR";
    case rtcp::Rtpfb::kPacketType:
      return header.fmt() == rtcp::Nack::kFeedbackMessageType ? "NACK" : "RTPFB?";
    case rtcp::Psfb::kPacketType:
      switch (header.fmt()) {
        case rtcp::Pli::kFeedbackMessageType:
          return "PLI";
        case rtcp::Sli::kFeedbackMessageType:
          return "SLI";
        case rtcp::Fir::kFeedbackMessageType:
          return "FIR";
        case rtcp::Remb::kFeedbackMessageType:
          return "REMB";
      }
      return "PSFB?";
  }
  return "?";
}

std::vector<std::string> Kinds(const Bytes& datagram) {
  std::vector<std::string> kinds;
  for (const Bytes& packet : test::SubPacketBytes(datagram)) kinds.push_back(KindOf(packet));
  return kinds;
}

// The first sub-packet of that kind; empty when there is none.
Bytes Find(const Bytes& datagram, const std::string& kind) {
  for (const Bytes& packet : test::SubPacketBytes(datagram))
    if (KindOf(packet) == kind) return packet;
  return {};
}

uint32_t ReadU32(const Bytes& bytes, size_t at) {
  return uint32_t{bytes[at]} << 24 | uint32_t{bytes[at + 1]} << 16 | uint32_t{bytes[at + 2]} << 8 | bytes[at + 3];
}

class RTCPSenderTest : public ::testing::Test {
 protected:
  RTCPSenderTest() : sender_(MakeSender(false)) {}

  std::unique_ptr<RTCPSender> MakeSender(bool audio, ReceiveStatistics* statistics = nullptr) {
    auto sender = std::make_unique<RTCPSender>(audio, &clock_, statistics, &observer_, &transport_);
    sender->SetSSRC(kSenderSsrc);
    sender->SetCNAME(kCname);
    sender->SetRTCPStatus(kRtcpCompound);
    return sender;
  }

  uint32_t CompactNow() const {
    uint32_t seconds = 0;
    uint32_t fractions = 0;
    clock_.CurrentNtp(seconds, fractions);
    return rtcp::CompactNtp(seconds, fractions);
  }

  // The report blocks' sources of one periodic report.
  std::vector<uint32_t> ReportedSources() {
    transport_.rtcp.clear();
    EXPECT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    EXPECT_EQ(transport_.rtcp.size(), 1u);
    std::vector<uint32_t> sources;
    if (transport_.rtcp.empty()) return sources;
    const Bytes rr = Find(transport_.rtcp.back(), "RR");
    for (const rtcp::ReportBlock& block : ParseAs<rtcp::ReceiverReport>(rr).report_blocks)
      sources.push_back(block.source_ssrc);
    return sources;
  }

  SimulatedClock clock_{kStartUs};
  test::CapturingTransport transport_;
  CounterObserver observer_;
  RTCPSender::FeedbackState state_;
  std::unique_ptr<RTCPSender> sender_;
};

uint32_t PliTarget(const Bytes& packet) { return ParseAs<rtcp::Pli>(packet).media_ssrc; }
uint32_t NackTarget(const Bytes& packet) { return ParseAs<rtcp::Nack>(packet).media_ssrc; }
uint32_t SliTarget(const Bytes& packet) { return ParseAs<rtcp::Sli>(packet).media_ssrc; }
uint32_t FirTarget(const Bytes& packet) {
  // The wire's media SSRC field is 0; the request names the source.
  EXPECT_EQ(ReadU32(packet, 8), 0u);
  const rtcp::Fir fir = ParseAs<rtcp::Fir>(packet);
  return fir.requests.empty() ? 0 : fir.requests.front().ssrc;
}

TEST_F(RTCPSenderTest, FeedbackNamesTheMediaSsrcOfTheCallAndNoneOtherwise) {
  struct Row {
    const char* name;
    RTCPPacketType type;
    const char* kind;
    uint32_t (*target)(const Bytes&);
  };
  const Row rows[] = {
      {"PLI", kRtcpPli, "PLI", PliTarget},
      {"NACK", kRtcpNack, "NACK", NackTarget},
      {"SLI", kRtcpSli, "SLI", SliTarget},
      {"FIR asks the source in its request", kRtcpFir, "FIR", FirTarget},
  };
  const uint16_t nack_list[] = {100, 101, 105};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    transport_.rtcp.clear();
    ASSERT_EQ(sender_->SendRTCP(state_, row.type, kMediaSsrc, 3, nack_list), 0);
    ASSERT_EQ(sender_->SendCompoundRTCP(state_, {row.type}, 3, nack_list), 0);
    // The variant without a media SSRC carries no NACK list.
    const bool plain = row.type != kRtcpNack;
    if (plain) {
      ASSERT_EQ(sender_->SendRTCP(state_, row.type), 0);
    }
    ASSERT_EQ(transport_.rtcp.size(), plain ? 3u : 2u);
    const uint32_t expected[] = {kMediaSsrc, kRtcpNoMediaSsrc, kRtcpNoMediaSsrc};
    for (size_t i = 0; i < transport_.rtcp.size(); ++i) {
      const Bytes packet = Find(transport_.rtcp[i], row.kind);
      ASSERT_FALSE(packet.empty()) << "send " << i;
      EXPECT_EQ(row.target(packet), expected[i]) << "send " << i;
      EXPECT_EQ(ReadU32(packet, 4), kSenderSsrc) << "send " << i;
    }
  }
}

TEST_F(RTCPSenderTest, TwoMediaSsrcsKeepTheirOwnFeedbackAndCounters) {
  const uint16_t first[] = {10, 11, 12};
  const uint16_t to_other[] = {500};
  const uint16_t again[] = {12, 13};
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpNack, kMediaSsrc, 3, first), 0);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpNack, kOtherMediaSsrc, 1, to_other), 0);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpNack, kMediaSsrc, 2, again), 0);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpPli, kOtherMediaSsrc), 0);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpFir, kMediaSsrc), 0);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);  // counts nothing

  ASSERT_EQ(transport_.rtcp.size(), 6u);
  EXPECT_EQ(NackTarget(Find(transport_.rtcp[0], "NACK")), kMediaSsrc);
  EXPECT_EQ(NackTarget(Find(transport_.rtcp[1], "NACK")), kOtherMediaSsrc);
  EXPECT_EQ(ParseAs<rtcp::Nack>(Find(transport_.rtcp[2], "NACK")).packet_ids, (std::vector<uint16_t>{12, 13}));

  std::vector<uint32_t> notified;
  for (const auto& [ssrc, counter] : observer_.updates) notified.push_back(ssrc);
  EXPECT_EQ(notified, (std::vector<uint32_t>{kMediaSsrc, kOtherMediaSsrc, kMediaSsrc, kOtherMediaSsrc, kMediaSsrc}));
  const RtcpPacketTypeCounter& mine = observer_.last[kMediaSsrc];
  EXPECT_EQ(mine.nack_packets, 2u);
  EXPECT_EQ(mine.nack_requests, 5u);
  EXPECT_EQ(mine.unique_nack_requests, 4u);  // 12 asked twice
  EXPECT_EQ(mine.fir_packets, 1u);
  EXPECT_EQ(mine.pli_packets, 0u);
  EXPECT_EQ(mine.first_packet_time_ms, clock_.TimeInMilliseconds());
  const RtcpPacketTypeCounter& other = observer_.last[kOtherMediaSsrc];
  EXPECT_EQ(other.nack_packets, 1u);
  EXPECT_EQ(other.nack_requests, 1u);
  EXPECT_EQ(other.unique_nack_requests, 1u);
  EXPECT_EQ(other.pli_packets, 1u);
  EXPECT_EQ(other.fir_packets, 0u);
}

TEST_F(RTCPSenderTest, RtcpOffRefusesEverySendWithItsWarning) {
  test::LogCapture log;
  sender_->SetRTCPStatus(kRtcpOff);
  const uint16_t nack_list[] = {1};
  EXPECT_EQ(sender_->SendRTCP(state_, kRtcpPli, kMediaSsrc), -1);
  EXPECT_EQ(sender_->SendRTCP(state_, kRtcpReport), -1);
  EXPECT_EQ(sender_->SendCompoundRTCP(state_, {kRtcpNack}, 1, nack_list), -1);
  EXPECT_TRUE(transport_.rtcp.empty());
  EXPECT_FALSE(sender_->TimeToSendRTCPReport());
  size_t warnings = 0;
  for (const test::CapturedLine& line : log.lines())
    if (line.message == "Can't send rtcp if it is disabled." && line.severity == LS_WARNING) ++warnings;
  EXPECT_EQ(warnings, 3u);
}

TEST_F(RTCPSenderTest, ReportIntervalFollowsMediaAndBitrate) {
  struct Row {
    const char* name;
    bool audio;
    bool sending;
    uint32_t kbps;
    int64_t interval_ms;
  };
  const Row rows[] = {
      {"audio", true, true, 1000, 5000},
      {"video at 1000 kbit/s", false, true, 1000, 360},
      {"video at 100 kbit/s", false, true, 100, 3600},
      {"video at 50 kbit/s is capped", false, true, 50, 5000},
      {"video below 1 kbit/s", false, true, 0, 5000},
      {"video not sending", false, false, 1000, 5000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sender_ = MakeSender(row.audio);
    state_.send_bitrate_kbps = row.kbps;
    sender_->SetSendingStatus(state_, row.sending);
    const int64_t low = row.interval_ms / 2;
    const int64_t high = row.interval_ms * 3 / 2;

    // The ends of the draw give exactly half and one and a half times.
    for (const bool take_high : {false, true}) {
      sender_->SetRandomSourceForTesting([&](int64_t from, int64_t to) {
        EXPECT_EQ(from, low);
        EXPECT_EQ(to, high);
        return take_high ? to : from;
      });
      ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
      const int64_t due = take_high ? high : low;
      clock_.AdvanceTimeMilliseconds(due - 1);
      EXPECT_FALSE(sender_->TimeToSendRTCPReport()) << due;
      clock_.AdvanceTimeMilliseconds(1);
      EXPECT_TRUE(sender_->TimeToSendRTCPReport()) << due;
    }

    // The real draws all land inside the range.
    sender_->SetRandomSourceForTesting(nullptr);
    for (int draw = 0; draw < 100; ++draw) {
      ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
      clock_.AdvanceTimeMilliseconds(low - 1);
      ASSERT_FALSE(sender_->TimeToSendRTCPReport()) << "draw " << draw;
      clock_.AdvanceTimeMilliseconds(high - low + 1);
      ASSERT_TRUE(sender_->TimeToSendRTCPReport()) << "draw " << draw;
    }
  }
}

// A receive channel of a stream that also sends opens its PLI with an RR. Such
// a report says nothing of the stream's own media, so it must not push back
// the periodic SR: PLIs more often than the report interval would otherwise
// keep every remote receiver of the stream without sender reports.
TEST_F(RTCPSenderTest, OnlyTheReportOfTheStreamsOwnKindPostponesThePeriodicOne) {
  struct Row {
    const char* name;
    bool sending;
    uint32_t types;
    bool postpones;
  };
  const Row rows[] = {
      {"an RR-led PLI of a sending stream", true, kRtcpRr | kRtcpPli, false},
      {"an SR-led compound of a sending stream", true, kRtcpPli, true},
      {"an RR-led PLI of a receiving stream", false, kRtcpRr | kRtcpPli, true},
  };
  constexpr int64_t kIntervalMs = 360;  // video at 1000 kbit/s
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sender_ = MakeSender(false);
    state_.send_bitrate_kbps = 1000;
    sender_->SetSendingStatus(state_, row.sending);
    sender_->SetRandomSourceForTesting([](int64_t, int64_t) { return kIntervalMs; });
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    clock_.AdvanceTimeMilliseconds(kIntervalMs - 100);
    transport_.rtcp.clear();
    ASSERT_EQ(sender_->SendRTCP(state_, static_cast<RTCPPacketType>(row.types), kMediaSsrc), 0);
    ASSERT_EQ(transport_.rtcp.size(), 1u);
    clock_.AdvanceTimeMilliseconds(100);
    EXPECT_EQ(Kinds(transport_.rtcp[0]).front(), row.sending && row.types == kRtcpPli ? "SR" : "RR");
    EXPECT_EQ(sender_->TimeToSendRTCPReport(), !row.postpones);
  }
}

TEST_F(RTCPSenderTest, FirstReportAndKeyFrameMargin) {
  struct Row {
    const char* name;
    bool audio;
    bool before_key_frame;
    int64_t due_ms;  // after switching RTCP on
  };
  const Row rows[] = {
      {"audio", true, false, 2500},
      {"video", false, false, 2500},
      {"video before a key frame comes early", false, true, 2400},
      {"audio has no key frames", true, true, 2500},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sender_ = MakeSender(row.audio);
    clock_.AdvanceTimeMilliseconds(row.due_ms - 1);
    EXPECT_FALSE(sender_->TimeToSendRTCPReport(row.before_key_frame));
    clock_.AdvanceTimeMilliseconds(1);
    EXPECT_TRUE(sender_->TimeToSendRTCPReport(row.before_key_frame));
  }
}

TEST_F(RTCPSenderTest, ReceiveStatisticsSourceIsStoredOnceAndRemovable) {
  std::unique_ptr<ReceiveStatistics> first = ReceiveStatistics::Create(&clock_);
  std::unique_ptr<ReceiveStatistics> second = ReceiveStatistics::Create(&clock_);
  first->IncomingPacket(test::VideoMediaHeader(0xA1, 1), 200, false);
  second->IncomingPacket(test::VideoMediaHeader(0xB1, 1), 200, false);

  enum Action { kRegisterFirst, kRegisterSecond, kRegisterNull, kDeregister };
  struct Step {
    const char* name;
    Action action;
    bool result;  // of a registration
    std::vector<uint32_t> sources;
  };
  const Step steps[] = {
      {"the first source is stored", kRegisterFirst, true, {0xA1}},
      {"a second source is refused and the first kept", kRegisterSecond, false, {0xA1}},
      {"the same source again is refused too", kRegisterFirst, false, {0xA1}},
      {"removal leaves reports without blocks", kDeregister, false, {}},
      {"null is no source", kRegisterNull, false, {}},
      {"after removal another source is stored", kRegisterSecond, true, {0xB1}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    switch (step.action) {
      case kRegisterFirst:
        EXPECT_EQ(sender_->RegisterReceiveStatistics(first.get()), step.result);
        break;
      case kRegisterSecond:
        EXPECT_EQ(sender_->RegisterReceiveStatistics(second.get()), step.result);
        break;
      case kRegisterNull:
        EXPECT_EQ(sender_->RegisterReceiveStatistics(nullptr), step.result);
        break;
      case kDeregister:
        sender_->DeregisterReceiveStatistics();
        break;
    }
    EXPECT_EQ(ReportedSources(), step.sources);
  }

  // A source given at construction is a stored one.
  sender_ = MakeSender(false, first.get());
  EXPECT_FALSE(sender_->RegisterReceiveStatistics(second.get()));
  EXPECT_EQ(ReportedSources(), std::vector<uint32_t>{0xA1});
}

TEST_F(RTCPSenderTest, ReportBlocksOnlyForStreamsActiveInTheLastEightSeconds) {
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(&clock_);
  ASSERT_TRUE(sender_->RegisterReceiveStatistics(statistics.get()));
  statistics->IncomingPacket(test::VideoMediaHeader(0xA1, 1), 200, false);
  statistics->IncomingPacket(test::VideoMediaHeader(0xA2, 1), 200, false);
  EXPECT_EQ(ReportedSources(), (std::vector<uint32_t>{0xA1, 0xA2}));
  for (uint16_t n = 2; n <= 9; ++n) {
    clock_.AdvanceTimeMilliseconds(1000);
    statistics->IncomingPacket(test::VideoMediaHeader(0xA1, n), 200, false);
  }
  clock_.AdvanceTimeMilliseconds(1);
  EXPECT_EQ(ReportedSources(), std::vector<uint32_t>{0xA1});
}

// One engine stream receives several subscriptions, each over its own
// connection to the media server, and every compound packet goes out on all
// of them; the server takes it for the stream its first report block names.
TEST_F(RTCPSenderTest, FeedbackAboutOneSourceOpensItsReportWithThatSourcesBlock) {
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(&clock_);
  ASSERT_TRUE(sender_->RegisterReceiveStatistics(statistics.get()));
  for (uint32_t ssrc : {0xA1u, 0xA2u, 0xA3u}) statistics->IncomingPacket(test::VideoMediaHeader(ssrc, 1), 200, false);
  const uint16_t nack_list[] = {1};
  struct Row {
    const char* name;
    uint32_t types;
    uint32_t media_ssrc;
    std::vector<uint32_t> sources;
  };
  const Row rows[] = {
      {"a key-frame request for the last source", kRtcpRr | kRtcpPli, 0xA3, {0xA3, 0xA1, 0xA2}},
      {"a key-frame request for a middle source", kRtcpRr | kRtcpPli, 0xA2, {0xA2, 0xA1, 0xA3}},
      {"a NACK, its report added by the compound mode", kRtcpNack, 0xA3, {0xA3, 0xA1, 0xA2}},
      {"feedback about a source not received keeps the order", kRtcpRr | kRtcpPli, 0xB1, {0xA1, 0xA2, 0xA3}},
      {"a periodic report is about no source", kRtcpReport, kRtcpNoMediaSsrc, {0xA1, 0xA2, 0xA3}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    transport_.rtcp.clear();
    ASSERT_EQ(sender_->SendRTCP(state_, static_cast<RTCPPacketType>(row.types), row.media_ssrc, 1, nack_list), 0);
    ASSERT_EQ(transport_.rtcp.size(), 1u);
    const Bytes rr = Find(transport_.rtcp.back(), "RR");
    ASSERT_FALSE(rr.empty());
    std::vector<uint32_t> sources;
    for (const rtcp::ReportBlock& block : ParseAs<rtcp::ReceiverReport>(rr).report_blocks)
      sources.push_back(block.source_ssrc);
    EXPECT_EQ(sources, row.sources);
  }
}

TEST_F(RTCPSenderTest, BlockOnTheSrSenderCarriesLsrAndDlsr) {
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(&clock_);
  ASSERT_TRUE(sender_->RegisterReceiveStatistics(statistics.get()));
  statistics->IncomingPacket(test::VideoMediaHeader(0xA1, 1), 200, false);
  statistics->IncomingPacket(test::VideoMediaHeader(0xA2, 1), 200, false);
  state_.remote_sr_ssrc = 0xA2;
  state_.remote_sr = 0x12345678;
  state_.remote_sr_arrival = CompactNow();
  clock_.AdvanceTimeMilliseconds(500);

  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  const rtcp::ReceiverReport rr = ParseAs<rtcp::ReceiverReport>(Find(transport_.rtcp.back(), "RR"));
  ASSERT_EQ(rr.report_blocks.size(), 2u);
  std::map<uint32_t, rtcp::ReportBlock> blocks;
  for (const rtcp::ReportBlock& block : rr.report_blocks) blocks[block.source_ssrc] = block;
  EXPECT_EQ(blocks[0xA2].last_sr, 0x12345678u);
  EXPECT_EQ(blocks[0xA2].delay_since_last_sr, 0x8000u);  // 0.5 s in 1/65536 s
  // No SR of the other source is known.
  EXPECT_EQ(blocks[0xA1].last_sr, 0u);
  EXPECT_EQ(blocks[0xA1].delay_since_last_sr, 0u);
}

TEST_F(RTCPSenderTest, SenderReportFields) {
  struct Row {
    const char* name;
    int frequency;
    uint32_t last_rtp_timestamp;
    int64_t capture_age_ms;  // -1: no frame yet
    uint32_t rtp_timestamp;
  };
  const Row rows[] = {
      {"video", 90000, 1000, 40, 1000 + 3600},
      {"audio at 48 kHz", 48000, 1000, 25, 1000 + 1200},
      {"44.1 kHz keeps its tenth", 44100, 1000, 40, 1000 + 1764},
      {"the timestamp wraps", 90000, 0xFFFFFF00, 10, 0xFFFFFF00u + 900},
      {"no frame yet", 90000, 0, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sender_ = MakeSender(row.frequency != 90000);
    state_.send_payload_type_frequency = row.frequency;
    state_.packets_sent = 321;
    state_.media_bytes_sent = 654321;
    sender_->SetSendingStatus(state_, true);
    if (row.capture_age_ms >= 0) {
      sender_->SetLastRtpTime(row.last_rtp_timestamp, clock_.TimeInMilliseconds());
      clock_.AdvanceTimeMilliseconds(row.capture_age_ms);
    }
    transport_.rtcp.clear();
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    ASSERT_EQ(transport_.rtcp.size(), 1u);
    EXPECT_EQ(Kinds(transport_.rtcp[0]), (std::vector<std::string>{"SR", "SDES"}));
    const rtcp::SenderReport sr = ParseAs<rtcp::SenderReport>(Find(transport_.rtcp[0], "SR"));
    uint32_t seconds = 0;
    uint32_t fractions = 0;
    clock_.CurrentNtp(seconds, fractions);
    EXPECT_EQ(sr.sender_ssrc, kSenderSsrc);
    EXPECT_EQ(sr.ntp_seconds, seconds);
    EXPECT_EQ(sr.ntp_fractions, fractions);
    EXPECT_EQ(sr.rtp_timestamp, row.rtp_timestamp);
    EXPECT_EQ(sr.sender_packet_count, 321u);
    EXPECT_EQ(sr.sender_octet_count, 654321u);
    const rtcp::Sdes sdes = ParseAs<rtcp::Sdes>(Find(transport_.rtcp[0], "SDES"));
    ASSERT_EQ(sdes.chunks.size(), 1u);
    EXPECT_EQ(sdes.chunks[0].ssrc, kSenderSsrc);
    EXPECT_EQ(sdes.chunks[0].cname, kCname);
    // What the receiver side looks up for the RTT of a block naming this SR.
    EXPECT_EQ(sender_->SendTimeOfSendReport(rtcp::CompactNtp(seconds, fractions)),
              clock_.CurrentNtpInMilliseconds());
    int64_t last_time = 0;
    EXPECT_EQ(sender_->LastSendReport(&last_time), rtcp::CompactNtp(seconds, fractions));
    EXPECT_EQ(last_time, clock_.CurrentNtpInMilliseconds());
    clock_.AdvanceTimeMilliseconds(1000);
  }
}

TEST_F(RTCPSenderTest, SentReportTimesAreKeptForTheLastSixty) {
  sender_->SetSendingStatus(state_, true);
  sender_->SendRtcpXrReceiverReferenceTime(true);
  EXPECT_EQ(sender_->LastSendReport(nullptr), 0u);
  std::vector<std::pair<uint32_t, int64_t>> sent;
  for (int i = 0; i < 61; ++i) {
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    sent.emplace_back(CompactNow(), clock_.CurrentNtpInMilliseconds());
    clock_.AdvanceTimeMilliseconds(1000);
  }
  EXPECT_EQ(sender_->SendTimeOfSendReport(sent[0].first), 0);  // forgotten
  EXPECT_EQ(sender_->SendTimeOfSendReport(sent[1].first), sent[1].second);
  EXPECT_EQ(sender_->SendTimeOfSendReport(sent[60].first), sent[60].second);
  EXPECT_EQ(sender_->SendTimeOfSendReport(0), 0);
  EXPECT_EQ(sender_->SendTimeOfSendReport(sent[60].first + 1), 0);

  // Receiver reference times: sent while not sending.
  sender_->SetSendingStatus(state_, false);
  transport_.rtcp.clear();
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  const rtcp::ExtendedReports xr = ParseAs<rtcp::ExtendedReports>(Find(transport_.rtcp.back(), "XR"));
  ASSERT_EQ(xr.rrtrs.size(), 1u);
  EXPECT_EQ(sender_->SendTimeOfXrRrReport(CompactNow()), clock_.CurrentNtpInMilliseconds());
  EXPECT_EQ(sender_->SendTimeOfXrRrReport(sent[60].first), 0);
}

TEST_F(RTCPSenderTest, ExtendedReportsCarryTheReferenceTimeAndDlrr) {
  sender_->SendRtcpXrReceiverReferenceTime(true);
  state_.has_last_xr_rr = true;
  state_.last_xr_rr_ssrc = kMediaSsrc;
  state_.last_xr_rr = 0xCAFEBABE;
  state_.last_xr_rr_arrival = CompactNow();
  clock_.AdvanceTimeMilliseconds(250);
  ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
  const rtcp::ExtendedReports xr = ParseAs<rtcp::ExtendedReports>(Find(transport_.rtcp.back(), "XR"));
  EXPECT_EQ(xr.sender_ssrc, kSenderSsrc);
  uint32_t seconds = 0;
  uint32_t fractions = 0;
  clock_.CurrentNtp(seconds, fractions);
  ASSERT_EQ(xr.rrtrs.size(), 1u);
  EXPECT_EQ(xr.rrtrs[0].ntp_seconds, seconds);
  EXPECT_EQ(xr.rrtrs[0].ntp_fractions, fractions);
  ASSERT_EQ(xr.dlrr.size(), 1u);
  EXPECT_EQ(xr.dlrr[0].ssrc, kMediaSsrc);
  EXPECT_EQ(xr.dlrr[0].last_rr, 0xCAFEBABEu);
  EXPECT_EQ(xr.dlrr[0].delay_since_last_rr, 0x4000u);  // 0.25 s
}

TEST_F(RTCPSenderTest, CompoundPacketsOpenWithAReport) {
  struct Row {
    const char* name;
    RTCPMethod method;
    bool sending;
    bool cname;
    bool remb;
    bool xr;
    bool has_last_xr_rr;
    std::set<RTCPPacketType> types;
    int32_t result;
    std::vector<std::string> kinds;
  };
  const Row rows[] = {
      {"feedback follows a report and SDES", kRtcpCompound, false, true, false, false, false, {kRtcpPli}, 0,
       {"RR", "SDES", "PLI"}},
      {"a sending stream reports with an SR", kRtcpCompound, true, true, false, false, false, {kRtcpFir}, 0,
       {"SR", "SDES", "FIR"}},
      {"reduced size sends feedback alone", kRtcpNonCompound, true, true, false, false, false, {kRtcpPli}, 0,
       {"PLI"}},
      {"reduced size reports when asked", kRtcpNonCompound, false, true, false, false, false, {kRtcpReport}, 0,
       {"RR", "SDES"}},
      {"no SDES without a CNAME", kRtcpCompound, false, false, false, false, false, {kRtcpReport}, 0, {"RR"}},
      {"REMB rides on every report while on", kRtcpCompound, false, true, true, false, false, {kRtcpReport}, 0,
       {"RR", "SDES", "REMB"}},
      {"BYE comes last", kRtcpCompound, false, true, false, false, false, {kRtcpBye, kRtcpPli, kRtcpFir}, 0,
       {"RR", "SDES", "PLI", "FIR", "BYE"}},
      {"a receiver with XR on sends its reference time", kRtcpCompound, false, true, false, true, false,
       {kRtcpReport}, 0, {"RR", "SDES", "XR"}},
      {"a sender sends no reference time", kRtcpCompound, true, true, false, true, false, {kRtcpReport}, 0,
       {"SR", "SDES"}},
      {"a known reference time of the peer adds a DLRR", kRtcpCompound, true, true, false, false, true,
       {kRtcpReport}, 0, {"SR", "SDES", "XR"}},
      {"SLI and REMB on request", kRtcpCompound, false, true, false, false, false, {kRtcpSli, kRtcpRemb}, 0,
       {"RR", "SDES", "SLI", "REMB"}},
      {"an empty NACK list asks nothing", kRtcpCompound, false, true, false, false, false, {kRtcpNack}, 0,
       {"RR", "SDES"}},
      {"reduced size with nothing to send", kRtcpNonCompound, false, true, false, false, false, {kRtcpNack}, -1,
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sender_ = MakeSender(false);
    sender_->SetRTCPStatus(row.method);
    if (!row.cname) sender_->SetCNAME("");
    sender_->SetREMBStatus(row.remb);
    sender_->SendRtcpXrReceiverReferenceTime(row.xr);
    RTCPSender::FeedbackState state;
    state.has_last_xr_rr = row.has_last_xr_rr;
    sender_->SetSendingStatus(state, row.sending);
    transport_.rtcp.clear();
    EXPECT_EQ(sender_->SendCompoundRTCP(state, row.types), row.result);
    if (row.kinds.empty()) {
      EXPECT_TRUE(transport_.rtcp.empty());
      continue;
    }
    ASSERT_EQ(transport_.rtcp.size(), 1u);
    EXPECT_EQ(Kinds(transport_.rtcp[0]), row.kinds);
  }
}

TEST_F(RTCPSenderTest, FirSequenceNumberPerMediaSsrc) {
  struct Step {
    uint32_t media_ssrc;
    bool repeat;
    uint8_t seq_nr;
  };
  const Step steps[] = {
      {kMediaSsrc, false, 1},      {kMediaSsrc, false, 2},      {kMediaSsrc, true, 2},
      {kOtherMediaSsrc, false, 1}, {kOtherMediaSsrc, true, 1}, {kMediaSsrc, false, 3},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpFir, step.media_ssrc, 0, nullptr, step.repeat), 0);
    const rtcp::Fir fir = ParseAs<rtcp::Fir>(Find(transport_.rtcp.back(), "FIR"));
    ASSERT_EQ(fir.requests.size(), 1u);
    EXPECT_EQ(fir.requests[0].ssrc, step.media_ssrc);
    EXPECT_EQ(fir.requests[0].seq_nr, step.seq_nr);
  }
}

TEST_F(RTCPSenderTest, ByeWhenSendingStops) {
  struct Row {
    const char* name;
    RTCPMethod method;
    bool was_sending;
    bool sending;
    std::vector<std::string> kinds;  // empty: nothing sent
  };
  const Row rows[] = {
      {"sending stops", kRtcpCompound, true, false, {"RR", "SDES", "BYE"}},
      {"sending stops, reduced size", kRtcpNonCompound, true, false, {"BYE"}},
      {"not sending stays so", kRtcpCompound, false, false, {}},
      {"sending starts", kRtcpCompound, false, true, {}},
      {"sending stops with RTCP off", kRtcpOff, true, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sender_ = MakeSender(false);
    sender_->SetSendingStatus(state_, row.was_sending);
    sender_->SetRTCPStatus(row.method);
    transport_.rtcp.clear();
    EXPECT_EQ(sender_->SetSendingStatus(state_, row.sending), 0);
    EXPECT_EQ(sender_->Sending(), row.sending);
    if (row.kinds.empty()) {
      EXPECT_TRUE(transport_.rtcp.empty());
      continue;
    }
    ASSERT_EQ(transport_.rtcp.size(), 1u);
    EXPECT_EQ(Kinds(transport_.rtcp[0]), row.kinds);
    EXPECT_EQ(ParseAs<rtcp::Bye>(Find(transport_.rtcp[0], "BYE")).sender_ssrc, kSenderSsrc);
  }
}

TEST_F(RTCPSenderTest, LongNackListGoesOutInDatagramsThatFit) {
  // A head of 31 report blocks leaves the least room.
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(&clock_);
  for (uint32_t ssrc = 1; ssrc <= 40; ++ssrc) statistics->IncomingPacket(test::VideoMediaHeader(ssrc, 1), 200, false);
  struct Row {
    const char* name;
    uint16_t step;  // between the numbers asked
    bool with_blocks;
    size_t min_datagrams;
  };
  const Row rows[] = {
      {"numbers far apart, one item each", 17, false, 3},
      {"far apart behind 31 report blocks", 17, true, 6},
      {"runs of numbers share items", 1, false, 1},
      {"far apart across the sequence wrap", 60, false, 3},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sender_ = MakeSender(false, row.with_blocks ? statistics.get() : nullptr);
    observer_.last.clear();
    std::vector<uint16_t> asked;
    for (int i = 0; i < 1000; ++i) asked.push_back(static_cast<uint16_t>(60000 + i * row.step));
    transport_.rtcp.clear();
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpNack, kMediaSsrc, static_cast<int32_t>(asked.size()), asked.data()),
              0);
    EXPECT_GE(transport_.rtcp.size(), row.min_datagrams);
    std::vector<uint16_t> read_back;
    size_t nacks = 0;
    for (const Bytes& datagram : transport_.rtcp) {
      EXPECT_LE(datagram.size(), RTCPSender::kMaxRtcpPacketLength);
      const std::vector<Bytes> packets = test::SubPacketBytes(datagram);
      ASSERT_GE(packets.size(), 3u);
      EXPECT_EQ(KindOf(packets[0]), "RR");
      EXPECT_EQ(ParseAs<rtcp::ReceiverReport>(packets[0]).report_blocks.size(), row.with_blocks ? 31u : 0u);
      EXPECT_EQ(KindOf(packets[1]), "SDES");
      for (size_t i = 2; i < packets.size(); ++i) {
        const rtcp::Nack nack = ParseAs<rtcp::Nack>(packets[i]);
        EXPECT_EQ(nack.media_ssrc, kMediaSsrc);
        read_back.insert(read_back.end(), nack.packet_ids.begin(), nack.packet_ids.end());
        ++nacks;
      }
    }
    EXPECT_EQ(read_back, asked);
    const RtcpPacketTypeCounter& counter = observer_.last[kMediaSsrc];
    EXPECT_EQ(counter.nack_packets, nacks);
    EXPECT_EQ(counter.nack_requests, 1000u);
    EXPECT_EQ(counter.unique_nack_requests, 1000u);
  }
}

TEST_F(RTCPSenderTest, TransportIsReplaceable) {
  test::CapturingTransport other;
  sender_->SetTransport(&other);
  EXPECT_EQ(sender_->SendRTCP(state_, kRtcpPli, kMediaSsrc), 0);
  EXPECT_TRUE(transport_.rtcp.empty());
  EXPECT_EQ(other.rtcp.size(), 1u);

  other.rtcp_accepted = false;
  EXPECT_EQ(sender_->SendRTCP(state_, kRtcpPli, kMediaSsrc), -1);

  sender_->SetTransport(nullptr);
  EXPECT_EQ(sender_->SendRTCP(state_, kRtcpPli, kMediaSsrc), -1);
  EXPECT_EQ(other.rtcp.size(), 2u);
  EXPECT_TRUE(transport_.rtcp.empty());
}

TEST_F(RTCPSenderTest, CnameLength) {
  struct Row {
    const char* name;
    const char* cname;
    int32_t result;
    std::string carried;  // in the next report's SDES; empty: no SDES
  };
  const std::string longest(255, 'x');
  const std::string too_long(256, 'y');
  const Row rows[] = {
      {"255 bytes fit", longest.c_str(), 0, longest},
      {"256 bytes are refused and the old name kept", too_long.c_str(), -1, longest},
      {"null is refused", nullptr, -1, longest},
      {"an empty name sends no SDES", "", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sender_->SetCNAME(row.cname), row.result);
    transport_.rtcp.clear();
    ASSERT_EQ(sender_->SendRTCP(state_, kRtcpReport), 0);
    const Bytes sdes = Find(transport_.rtcp.back(), "SDES");
    if (row.carried.empty()) {
      EXPECT_TRUE(sdes.empty());
      continue;
    }
    ASSERT_FALSE(sdes.empty());
    EXPECT_EQ(ParseAs<rtcp::Sdes>(sdes).chunks.at(0).cname, row.carried);
  }
}

}  // namespace rtcp_sender_test
}  // namespace vesmo
