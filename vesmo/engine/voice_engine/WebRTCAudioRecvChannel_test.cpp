/*
 * Tests the receive channel through its handle, from raw RTP bytes to decoded 48 kHz frames.
 * Packet and Build produce the wire form, the fixture feeds it to the channel, and a recording
 * module in front of the real coding module logs what gets as far as the decoder. Simulated time
 * moves only when a test advances it, which paces playout and NACK repeats. Checks rest on the
 * arrival log, captured log lines, captured RTCP and the samples themselves. Playout must be
 * started before payloads reach the decoder, so tests about decoding call StartPlayout before
 * feeding.
 */
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannel.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <ostream>
#include <utility>
#include <vector>

#include "vesmo/branch/modules/audio_coding/codecs/audio_decoder.h"
#include "vesmo/branch/modules/audio_coding/codecs/audio_encoder.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/rtcp_compound.h"

namespace ime {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kRemoteSsrc = 0x11223344;
constexpr uint32_t kRtxSsrc = 0x55667788;
// Types 111, 112 and 99 are plain test choices, while 0 is the static RTP type of PCMU.
constexpr uint8_t kOpusPt = 111;
constexpr uint8_t kRtxPt = 112;
constexpr uint8_t kPcmuPt = 0;
constexpr uint8_t kUnknownPt = 99;  // never registered

// A coding module that remembers what reached it and forwards to a real one.
class RecordingCodingModule : public vesmo::AudioCodingModule {
 public:
  struct Arrival {
    uint16_t sequence_number;
    uint32_t timestamp;
  };
  // Owned by the test and only pointed to by the module, so it must outlive the handle that owns
  // the module.
  struct Log {
    std::vector<Arrival> arrivals;
    int playout_calls = 0;
  };

  RecordingCodingModule(std::unique_ptr<vesmo::AudioCodingModule> inner, Log* log)
      : inner_(std::move(inner)), log_(log) {}

  void SetEncoder(std::unique_ptr<vesmo::AudioEncoder> e) override { inner_->SetEncoder(std::move(e)); }
  void ModifyEncoder(const std::function<void(std::unique_ptr<vesmo::AudioEncoder>*)>& m) override {
    inner_->ModifyEncoder(m);
  }
  int Add10MsData(const vesmo::AudioFrame& f) override { return inner_->Add10MsData(f); }
  int32_t RegisterTransportCallback(vesmo::AudioPacketizationCallback* t) override {
    return inner_->RegisterTransportCallback(t);
  }
  int32_t RegisterVADCallback(vesmo::ACMVADCallback* v) override { return inner_->RegisterVADCallback(v); }
  void SetBitRate(int b) override { inner_->SetBitRate(b); }
  int SetPacketLossRate(int r) override { return inner_->SetPacketLossRate(r); }
  int32_t SetREDStatus(bool e) override { return inner_->SetREDStatus(e); }
  bool REDStatus() const override { return inner_->REDStatus(); }
  int32_t InitializeReceiver() override { return inner_->InitializeReceiver(); }
  int RegisterReceiveCodec(const vesmo::CodecInst& c) override { return inner_->RegisterReceiveCodec(c); }
  int RegisterReceiveCodec(const vesmo::CodecInst& c, const IsacDecoderFactory& f) override {
    return inner_->RegisterReceiveCodec(c, f);
  }
  int UnregisterReceiveCodec(uint8_t pt) override { return inner_->UnregisterReceiveCodec(pt); }
  int32_t ReceiveCodec(vesmo::CodecInst* c) const override { return inner_->ReceiveCodec(c); }
  int32_t IncomingPacket(const uint8_t* p, size_t n, const vesmo::WebRtcRTPHeader& h) override {
    // Logged before forwarding, so the log counts what was offered to the decoder whether or not
    // it was accepted. Tests can therefore use payload bytes that are not real codec data.
    log_->arrivals.push_back({h.header.sequenceNumber, h.header.timestamp});
    return inner_->IncomingPacket(p, n, h);
  }
  int32_t PlayoutData10Ms(int32_t hz, vesmo::AudioFrame* f) override {
    // Counts decode requests, which is how the frame cache test tells a fresh decode from a cached
    // frame.
    ++log_->playout_calls;
    return inner_->PlayoutData10Ms(hz, f);
  }
  int32_t PlayoutTimestamp(uint32_t* t) override { return inner_->PlayoutTimestamp(t); }
  int32_t ReceiveFrequency() const override { return inner_->ReceiveFrequency(); }
  int32_t PlayoutFrequency() const override { return inner_->PlayoutFrequency(); }
  int SetMinimumPlayoutDelay(int ms) override { return inner_->SetMinimumPlayoutDelay(ms); }
  int SetMaximumPlayoutDelay(int ms) override { return inner_->SetMaximumPlayoutDelay(ms); }
  int LeastRequiredDelayMs() const override { return inner_->LeastRequiredDelayMs(); }
  int EnableNack(size_t n) override { return inner_->EnableNack(n); }
  void DisableNack() override { inner_->DisableNack(); }
  std::vector<uint16_t> GetNackList(int64_t rtt) const override { return inner_->GetNackList(rtt); }
  int32_t GetNetworkStatistics(vesmo::NetworkStatistics* s) override { return inner_->GetNetworkStatistics(s); }
  void GetDecodingCallStatistics(vesmo::AudioDecodingCallStats* s) const override {
    inner_->GetDecodingCallStatistics(s);
  }

 private:
  std::unique_ptr<vesmo::AudioCodingModule> inner_;
  Log* log_;
};

// One packet as the tests write it.
struct Packet {
  uint8_t payload_type = kPcmuPt;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = kRemoteSsrc;
  int level = -1;                   // audio level (ID 1), none when negative
  std::vector<Bytes> red_entries;   // two-byte form, IDs from 0xF0
  bool rtx = false;                 // prefix the payload with the original sequence number
  // Written only when rtx is set; sequence_number then numbers the RTX stream itself.
  uint16_t original_sequence_number = 0;
  Bytes payload;
};

// Serializes a packet in network byte order: the 12-byte header, an optional extension block, the
// optional RTX prefix, then the payload. The first byte, 0x80, is RTP version 2 with no padding,
// extension or contributing sources. The marker bit stays clear as long as payload_type is below
// 128.
Bytes Build(const Packet& p) {
  Bytes out = {0x80, p.payload_type, static_cast<uint8_t>(p.sequence_number >> 8),
               static_cast<uint8_t>(p.sequence_number), static_cast<uint8_t>(p.timestamp >> 24),
               static_cast<uint8_t>(p.timestamp >> 16), static_cast<uint8_t>(p.timestamp >> 8),
               static_cast<uint8_t>(p.timestamp), static_cast<uint8_t>(p.ssrc >> 24),
               static_cast<uint8_t>(p.ssrc >> 16), static_cast<uint8_t>(p.ssrc >> 8),
               static_cast<uint8_t>(p.ssrc)};
  Bytes ext;
  uint16_t profile = 0;
  // One packet can use only one extension form. Redundancy entries need the two-byte form because
  // their IDs lie above the one-byte range, and the audio level then has to use that form as well.
  if (!p.red_entries.empty()) {
    profile = 0x1001;
    // Two-byte elements are ID, length, data: here ID 1, one byte, the level.
    if (p.level >= 0) ext.insert(ext.end(), {1, 1, static_cast<uint8_t>(p.level)});
    uint8_t id = 0xF0;
    for (const Bytes& e : p.red_entries) {
      // Entries take rising IDs in list order, so the first one written is 0xF0, the second 0xF1.
      ext.push_back(id++);
      ext.push_back(static_cast<uint8_t>(e.size()));
      ext.insert(ext.end(), e.begin(), e.end());
    }
  } else if (p.level >= 0) {
    profile = 0xBEDE;
    // In the one-byte form the ID fills the high four bits and the length minus one the low four,
    // so 0x10 is ID 1 with one data byte.
    ext = {0x10, static_cast<uint8_t>(p.level)};
  }
  if (profile != 0) {
    // Sets the header's extension bit; without it a parser would read the extension block as
    // payload.
    out[0] |= 0x10;
    while (ext.size() % 4 != 0) ext.push_back(0);
    // The length field counts 32-bit words after padding. A level and three 3-byte entries make 3
    // + 3 * 5 = 18 bytes, padded to 20, so the field is 5.
    const size_t words = ext.size() / 4;
    out.insert(out.end(), {static_cast<uint8_t>(profile >> 8), static_cast<uint8_t>(profile),
                           static_cast<uint8_t>(words >> 8), static_cast<uint8_t>(words)});
    out.insert(out.end(), ext.begin(), ext.end());
  }
  // An RTX payload starts with the sequence number of the packet it repeats, ahead of the repeated
  // payload.
  if (p.rtx) {
    out.push_back(static_cast<uint8_t>(p.original_sequence_number >> 8));
    out.push_back(static_cast<uint8_t>(p.original_sequence_number));
  }
  out.insert(out.end(), p.payload.begin(), p.payload.end());
  return out;
}

// 20 ms of a loud PCMU pattern: never the codes of silence.
Bytes PcmuPayload() {
  Bytes payload(160);
  // The values run from 0x10 to 0x6F, so they miss the PCMU zero codes 0x7F and 0xFF. Tests can
  // then take any non-zero sample as proof of decoded sound.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(0x10 + (i * 7) % 0x60);
  return payload;
}

vesmo::CodecInst TableCodec(const char* name, int rate_hz, size_t channels, int payload_type) {
  vesmo::CodecInst codec;
  // Codec fills in the table entry and returns a negative index when there is none. Only the
  // payload type is replaced afterwards, so the packet size stays the table's unless a test
  // changes it.
  EXPECT_GE(vesmo::AudioCodingModule::Codec(name, &codec, rate_hz, channels), 0) << name;
  codec.pltype = payload_type;
  return codec;
}

// A receive channel over a recording coding module, on the stream's kind of
// module and receive statistics, with a simulated clock.
class RecvChannelTest : public ::testing::Test {
 protected:
  // The module is configured with raw pointers to the clock and the receive statistics, so both
  // must exist before it is created.
  RecvChannelTest() : clock_(1'000'000'000) {
    receive_statistics_ = vesmo::ReceiveStatistics::Create(&clock_);
    vesmo::RtpRtcp::Configuration config;
    config.audio = true;
    config.clock = &clock_;
    config.receive_statistics = receive_statistics_.get();
    rtp_rtcp_ = vesmo::RtpRtcp::CreateRtpRtcp(config);
    handle_ = MakeHandle(10, &log_);
  }

  // Builds a further handle with its own decoder and log. Handles share the RTP module, the
  // statistics and the clock, so packets fed to two handles reach the same statistics. The stream
  // may be null because the handle only stores it.
  std::unique_ptr<WebRTCAudioRecvChannelAPI> MakeHandle(int32_t id, RecordingCodingModule::Log* log) {
    vesmo::AudioCodingModule::Config config;
    config.id = id;
    config.clock = &clock_;
    config.receiver.enable_post_decode_vad = true;
    auto coding = std::make_unique<RecordingCodingModule>(vesmo::AudioCodingModule::Create(config), log);
    return std::make_unique<WebRTCAudioRecvChannelAPI>(nullptr, id, rtp_rtcp_.get(), receive_statistics_.get(),
                                                       &clock_, std::move(coding));
  }

  WebRTCAudioRecvChannel& channel() { return *handle_->channel(); }

  // Calls the channel directly because the handle's IncomingRTP drops the result that tests
  // compare.
  int32_t Receive(const Packet& p) {
    const Bytes bytes = Build(p);
    return channel().ReceivedRTPPacket(bytes.data(), bytes.size(), -1);
  }

  // An RTX packet restoring sequence 1000 whose payload is a redundancy
  // packet of one older entry and the carrier.
  static Packet RtxCarryingRedundancy() {
    Packet p;
    p.payload_type = kRtxPt;
    p.ssrc = kRtxSsrc;
    // The number of the RTX stream itself; it must not show up in the arrival log, where 999 and
    // 1000 are expected.
    p.sequence_number = 7;
    p.timestamp = 96000;
    p.red_entries = {{0x1E, 0xA1}};
    p.rtx = true;
    p.original_sequence_number = 1000;
    p.payload = {0xD1, 0xD2};
    return p;
  }

  void UsePcmu(WebRTCAudioRecvChannelAPI* handle) {
    // A fatal assertion in a helper returns from the helper only; the test body continues with the
    // failure recorded.
    ASSERT_EQ(0, handle->SetRecvCodecPayload(kPcmuPt, TableCodec("PCMU", 8000, 1, kPcmuPt)));
  }

  // PCMU packets n..n+count-1, 20 ms apart.
  void FeedPcmu(WebRTCAudioRecvChannelAPI* handle, uint16_t first, int count, int level = -1) {
    for (int i = 0; i < count; ++i) {
      Packet p;
      p.sequence_number = static_cast<uint16_t>(first + i);
      // The timestamp follows from the sequence number, so separate calls join up: feeding 1 to 10
      // and then 11 gives one continuous stream at 160 ticks a packet.
      p.timestamp = 160u * (first + i);
      p.level = level;
      p.payload = PcmuPayload();
      const Bytes bytes = Build(p);
      // The result is ignored on purpose: some tests feed packets that are discarded before
      // playout or dropped as silence.
      handle->channel()->ReceivedRTPPacket(bytes.data(), bytes.size(), -1);
    }
  }

  // Pulls 10 ms frames at 48 kHz, the clock advancing as a playout device
  // would, until one carries sound.
  bool PullSound(WebRTCAudioRecvChannel* channel, vesmo::AudioFrame* frame, int attempts = 20) {
    // The default of 20 attempts covers 200 ms of simulated time. On success the frame holds the
    // first one with sound; earlier failed, muted or all-zero frames are skipped.
    for (int i = 0; i < attempts; ++i) {
      clock_.AdvanceTimeMilliseconds(10);
      frame->Reset();
      // Set after Reset on each round, since this field tells the channel which output rate is
      // wanted.
      frame->sample_rate_hz_ = 48000;
      if (channel->GetAudioFrame(frame) != 0) continue;
      if (frame->muted()) continue;
      const int16_t* d = frame->data();
      for (size_t s = 0; s < frame->samples_per_channel_ * frame->num_channels_; ++s)
        if (d[s] != 0) return true;
    }
    return false;
  }

  // Declaration order matters: members are destroyed in reverse, so the handle goes first, then
  // the log, the RTP module, the statistics and finally the clock that the others were given.
  vesmo::SimulatedClock clock_;
  std::unique_ptr<vesmo::ReceiveStatistics> receive_statistics_;
  std::unique_ptr<vesmo::RtpRtcp> rtp_rtcp_;
  RecordingCodingModule::Log log_;
  std::unique_ptr<WebRTCAudioRecvChannelAPI> handle_;
};

// --- Redundancy and RTX -------------------------------------------------------

struct RedCase {
  const char* name;
  int32_t interval;  // the receive codec's packet size
  // Sequence number and timestamp of each payload, in the order the decoder must get them.
  std::vector<std::pair<uint16_t, uint32_t>> expected;
};

void PrintTo(const RedCase& c, std::ostream* os) { *os << c.name; }

class RedUnpackTest : public RecvChannelTest, public ::testing::WithParamInterface<RedCase> {};

TEST_P(RedUnpackTest, RebuildsEntriesOldestFirstBeforeTheCarrier) {
  const RedCase& c = GetParam();
  vesmo::CodecInst opus = TableCodec("opus", 48000, 2, kOpusPt);
  opus.pacsize = c.interval;
  ASSERT_EQ(0, handle_->SetRecvCodecPayload(kOpusPt, opus));
  // The interval is reported as configured, including 0; the 480-tick fallback shows only in the
  // timestamps of the unpacked entries.
  EXPECT_EQ(c.interval, channel().RtpTimeStampInterval());
  ASSERT_EQ(0, handle_->StartPlayout());

  Packet carrier;
  carrier.payload_type = kOpusPt;
  carrier.sequence_number = 1000;
  carrier.timestamp = 96000;
  carrier.level = 30;
  // Listed oldest first. Three entries before carrier 1000 stand for 997, 998 and 999.
  carrier.red_entries = {{0x1E, 0xA1, 0xA2}, {0x1E, 0xB1, 0xB2}, {0x1E, 0xC1, 0xC2}};
  carrier.payload = {0xD1, 0xD2, 0xD3};
  ASSERT_EQ(0, Receive(carrier));

  ASSERT_EQ(c.expected.size(), log_.arrivals.size());
  for (size_t i = 0; i < c.expected.size(); ++i) {
    EXPECT_EQ(c.expected[i].first, log_.arrivals[i].sequence_number) << i;
    EXPECT_EQ(c.expected[i].second, log_.arrivals[i].timestamp) << i;
  }
  // Only the carrier is a fresh arrival.
  vesmo::StreamStatistician* statistician = receive_statistics_->GetStatistician(kRemoteSsrc);
  // Fatal, because the pointer is used right after.
  ASSERT_NE(nullptr, statistician);
  size_t bytes = 0;
  uint32_t packets = 0;
  statistician->GetDataCounters(&bytes, &packets);
  EXPECT_EQ(1u, packets);
}

// Each older entry steps back one interval from 96000: at 960 the oldest is 96000 - 3 * 960 =
// 93120, and with interval 0 it is 96000 - 3 * 480 = 94560.
INSTANTIATE_TEST_SUITE_P(
    Intervals, RedUnpackTest,
    ::testing::Values(RedCase{"interval_960", 960, {{997, 93120}, {998, 94080}, {999, 95040}, {1000, 96000}}},
                      RedCase{"interval_0_steps_480", 0, {{997, 94560}, {998, 95040}, {999, 95520}, {1000, 96000}}}),
    [](const ::testing::TestParamInfo<RedCase>& info) { return std::string(info.param.name); });

TEST_F(RecvChannelTest, RtxCarryingRedundancyWithoutRtxMappingIsRefused) {
  ASSERT_EQ(0, handle_->SetRecvCodecPayload(kOpusPt, TableCodec("opus", 48000, 2, kOpusPt)));
  ASSERT_EQ(0, handle_->SetRecvRTXConfigure(true, 0, kRtxSsrc, 0));  // SSRC only, no payload mapping
  ASSERT_EQ(0, handle_->StartPlayout());
  // Capturing starts after the setup calls, so the line found below comes from the packet and not
  // from configuration.
  vesmo::test::LogCapture logs;
  const Packet p = RtxCarryingRedundancy();
  EXPECT_EQ(-1, Receive(p));
  // The redundancy entry is refused together with its carrier; no part of the packet reaches the
  // decoder.
  EXPECT_TRUE(log_.arrivals.empty());
  EXPECT_TRUE(logs.Contains("HandleRedCompoundPacket Incoming RTX packet: invalid RTP header."));
}

TEST_F(RecvChannelTest, RtxCarryingRedundancyIsRestoredAndUnpacked) {
  ASSERT_EQ(0, handle_->SetRecvCodecPayload(kOpusPt, TableCodec("opus", 48000, 2, kOpusPt)));
  ASSERT_EQ(0, handle_->SetRecvRTXConfigure(true, kRtxPt, kRtxSsrc, kOpusPt));
  ASSERT_EQ(0, handle_->StartPlayout());
  Packet media;
  media.payload_type = kOpusPt;
  media.sequence_number = 990;
  // Ten packets of 960 ticks before the restored one: 86400 + 10 * 960 = 96000.
  media.timestamp = 86400;
  media.payload = {0x01, 0x02};
  ASSERT_EQ(0, Receive(media));
  const Packet p = RtxCarryingRedundancy();
  ASSERT_EQ(0, Receive(p));
  // Index 0 is the media packet. The RTX packet adds two arrivals: its entry as 999 at 96000 - 960
  // = 95040, then the restored carrier as 1000.
  ASSERT_EQ(3u, log_.arrivals.size());
  EXPECT_EQ(999, log_.arrivals[1].sequence_number);
  EXPECT_EQ(95040u, log_.arrivals[1].timestamp);
  EXPECT_EQ(1000, log_.arrivals[2].sequence_number);
}

TEST_F(RecvChannelTest, PlainRtxPacketIsRestoredAndNotAccounted) {
  // A dynamic type: the RTX mapping takes only types above 0.
  constexpr uint8_t kPt = 100;
  ASSERT_EQ(0, handle_->SetRecvCodecPayload(kPt, TableCodec("PCMU", 8000, 1, kPt)));
  ASSERT_EQ(0, handle_->SetRecvRTXConfigure(true, kRtxPt, kRtxSsrc, kPt));
  ASSERT_EQ(0, handle_->StartPlayout());
  Packet media;
  media.payload_type = kPt;
  media.sequence_number = 100;
  media.timestamp = 160u * 100;
  media.payload = PcmuPayload();
  ASSERT_EQ(0, Receive(media));
  Packet p;
  p.payload_type = kRtxPt;
  p.ssrc = kRtxSsrc;
  p.sequence_number = 3;
  p.timestamp = 160u * 101;
  p.rtx = true;
  p.original_sequence_number = 101;
  p.payload = PcmuPayload();
  ASSERT_EQ(0, Receive(p));

  ASSERT_EQ(2u, log_.arrivals.size());
  EXPECT_EQ(101, log_.arrivals[1].sequence_number);
  EXPECT_EQ(160u * 101, log_.arrivals[1].timestamp);
  size_t bytes = 0;
  uint32_t packets = 0;
  receive_statistics_->GetStatistician(kRemoteSsrc)->GetDataCounters(&bytes, &packets);
  // Only the media packet counts. The restored one is not added to the media stream, and the RTX
  // SSRC gets no statistician of its own, so retransmissions do not distort the counters.
  EXPECT_EQ(1u, packets);
  EXPECT_EQ(nullptr, receive_statistics_->GetStatistician(kRtxSsrc));
}

// --- Payloads the loop skips ------------------------------------------------------

// A payload refused inside the unpacking loop is skipped on its own: the
// rest of its packet goes on, nothing is left queued for later packets, and
// lost packets are still asked for.
struct SkipCase {
  const char* name;
  int prestart_silent;    // silent packets counted by the gate before playout
  int level;              // of the packets before the refused one
  uint8_t skipped_payload_type;
  int skipped_level;
  int32_t skipped_result;
};

void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

class SkippedPayloadTest : public RecvChannelTest, public ::testing::WithParamInterface<SkipCase> {
 protected:
  static constexpr uint32_t kLocalSsrc = 0x0A0B0C0D;

  // Sends the module's RTCP into transport_, from which Nacked() reads the requests. gtest runs
  // this after the fixture's constructor, so the module already exists.
  void SetUp() override {
    rtp_rtcp_->SetTransport(&transport_);
    rtp_rtcp_->SetRTCPStatus(vesmo::kRtcpCompound);
    rtp_rtcp_->SetSSRC(kLocalSsrc);
  }

  // A PCMU-clocked packet (20 ms steps) that repeats the two before it.
  static Packet Carrier(uint16_t sequence_number, uint8_t payload_type, int level) {
    Packet p;
    p.payload_type = payload_type;
    p.sequence_number = sequence_number;
    p.timestamp = 160u * sequence_number;
    p.level = level;
    // The two entries stand for the two preceding packets, so carrier 504 brings 502, 503 and 504.
    p.red_entries = {Bytes(21, 0x1E), Bytes(21, 0x2E)};
    p.payload = Bytes(20, 0x3E);
    return p;
  }
  static Packet Plain(uint16_t sequence_number, int level) {
    Packet p;
    p.sequence_number = sequence_number;
    p.timestamp = 160u * sequence_number;
    p.level = level;
    p.payload = Bytes(20, 0x3E);
    return p;
  }

  // Playout started after the given number of silent packets; 499 and 501
  // reach the decoder, which asks for 500 at once; then the NACK wait
  // passes, so the next call that runs the NACK step asks again.
  void LoseFiveHundred(int prestart_silent, int level) {
    UsePcmu(handle_.get());
    // Six channels are enough for the silence gate to act; with five it would pass everything and
    // the silence case would test nothing.
    ASSERT_EQ(0, handle_->SetRecvChannelCount(6));
    ASSERT_EQ(0, handle_->EnableReceiveRtpHeaderExtension(vesmo::RtpExtension::kAudioLevel, 1));
    // These packets come before playout, so they are discarded and do not appear among the
    // arrivals, yet the gate counts their silence.
    FeedPcmu(handle_.get(), 1, prestart_silent, 127);
    ASSERT_EQ(0, handle_->StartPlayout());
    ASSERT_EQ(0, Receive(Plain(499, level)));
    ASSERT_EQ(0, Receive(Plain(501, level)));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    ASSERT_EQ((std::vector<uint16_t>{499, 501}), ArrivalsSince(0));
    ASSERT_EQ(std::vector<uint16_t>{500}, Nacked());
    clock_.AdvanceTimeMilliseconds(200);
    // Cleared after the first request has been checked, so whatever Nacked() finds later is a
    // repeat.
    transport_.rtcp.clear();
    arrivals_before_ = log_.arrivals.size();
  }

  std::vector<uint16_t> ArrivalsSince(size_t first) const {
    std::vector<uint16_t> out;
    for (size_t i = first; i < log_.arrivals.size(); ++i) out.push_back(log_.arrivals[i].sequence_number);
    return out;
  }
  std::vector<uint16_t> Nacked() const {
    std::vector<uint16_t> out;
    // Reads everything captured since the last clear. One datagram can hold several RTCP packets,
    // so each is split and all but generic NACK feedback is passed over.
    for (const Bytes& datagram : transport_.rtcp) {
      for (const vesmo::rtcp::CommonHeader& header : vesmo::test::SubPackets(datagram)) {
        if (header.type() != vesmo::rtcp::Rtpfb::kPacketType ||
            header.fmt() != vesmo::rtcp::Nack::kFeedbackMessageType)
          continue;
        vesmo::rtcp::Nack nack;
        EXPECT_TRUE(nack.Parse(header));
        EXPECT_EQ(kRemoteSsrc, nack.media_ssrc);
        // Parsing has already expanded the bit mask form, so the list holds plain sequence
        // numbers.
        out.insert(out.end(), nack.packet_ids.begin(), nack.packet_ids.end());
      }
    }
    return out;
  }

  vesmo::test::CapturingTransport transport_;
  size_t arrivals_before_ = 0;
};

TEST_P(SkippedPayloadTest, RestOfThePacketGoesOnAndLostPacketsAreStillAskedFor) {
  const SkipCase& c = GetParam();
  LoseFiveHundred(c.prestart_silent, c.level);

  // The whole call is refused or dropped: none of 502, 503 and 504 arrives, but the request for
  // 500 still goes out. Without the NACK step on this path, one bad packet would hold back the
  // recovery of others.
  EXPECT_EQ(c.skipped_result, Receive(Carrier(504, c.skipped_payload_type, c.skipped_level)));
  EXPECT_TRUE(ArrivalsSince(arrivals_before_).empty());
  EXPECT_EQ(std::vector<uint16_t>{500}, Nacked());

  // Nothing of it is left queued in front of the next packet: all of that
  // one's payloads reach the decoder in its own call.
  const size_t before = log_.arrivals.size();
  EXPECT_EQ(0, Receive(Carrier(510, kPcmuPt, 40)));
  // Exactly the two entries of 510 and 510 itself. Had anything of 504 stayed queued, its numbers
  // would come first here.
  EXPECT_EQ((std::vector<uint16_t>{508, 509, 510}), ArrivalsSince(before));
}

// In the silence row, 498 silent packets before playout plus 499 and 501 make 500, the most the
// gate lets through. Carrier 504 is then the 501st and is dropped. In the other row the level is
// audible, so only the payload type causes the refusal.
INSTANTIATE_TEST_SUITE_P(
    Paths, SkippedPayloadTest,
    ::testing::Values(SkipCase{"unknown_payload_frequency", 0, 40, kUnknownPt, 40, -1},
                      SkipCase{"silence_gate_closed", 498, 127, kPcmuPt, 127, 0}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

// A packet refused as a whole still lets the NACK step run.
TEST_F(SkippedPayloadTest, RefusedPacketStillLetsLostPacketsBeAskedFor) {
  struct Case {
    const char* name;
    Bytes packet;
  };
  const Case cases[] = {
      {"invalid_rtp_header", Bytes{0x80, 0x00, 0x01}},
      {"rtx_redundancy_that_cannot_be_restored", Build(RtxCarryingRedundancy())},
  };
  LoseFiveHundred(0, 40);
  // Set after the loss is prepared, and before the loop, where the second case relies on it: with
  // no payload mapping, its packet cannot be restored.
  ASSERT_EQ(0, handle_->SetRecvRTXConfigure(true, 0, kRtxSsrc, 0));  // SSRC only: no restoring
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(-1, channel().ReceivedRTPPacket(c.packet.data(), c.packet.size(), -1));
    EXPECT_TRUE(ArrivalsSince(arrivals_before_).empty());
    EXPECT_EQ(std::vector<uint16_t>{500}, Nacked());
    // Lets the wait pass again and drops the captured requests, so the next case must trigger a
    // request of its own.
    clock_.AdvanceTimeMilliseconds(200);
    transport_.rtcp.clear();
  }
}

// --- Levels and the silence gate ----------------------------------------------

struct GateCase {
  const char* name;
  int32_t channels;
  // The gate closes after 500 silent packets in a row, so the 501st is the first that can be
  // missing.
  size_t passed_after_silence;  // of 501 silent packets
  size_t silence_lines;
  size_t no_silence_lines;
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

class SilenceGateTest : public RecvChannelTest, public ::testing::WithParamInterface<GateCase> {};

TEST_P(SilenceGateTest, LongSilenceIsDroppedOnlyInLargeCalls) {
  const GateCase& c = GetParam();
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->SetRecvChannelCount(c.channels));
  // Registers the ID that Build writes. The gate works from the level in the packet header, so
  // silence is recognised without decoding.
  ASSERT_EQ(0, handle_->EnableReceiveRtpHeaderExtension(vesmo::RtpExtension::kAudioLevel, 1));
  ASSERT_EQ(0, handle_->StartPlayout());
  vesmo::test::LogCapture logs;
  FeedPcmu(handle_.get(), 1, 501, 127);
  EXPECT_EQ(c.passed_after_silence, log_.arrivals.size());
  const char* kSilence = "audio frame now start is silence, we do not process.";
  const char* kNoSilence = "audio frame now start is no silence.";
  EXPECT_EQ(c.silence_lines, logs.Count(kSilence));
  // The opposite line must not appear while the silence lasts; it marks the return of sound.
  EXPECT_EQ(0u, logs.Count(kNoSilence));
  FeedPcmu(handle_.get(), 502, 1, 40);
  // The first audible packet opens the gate and is passed on itself, so no speech is lost: 500
  // becomes 501 with six channels.
  EXPECT_EQ(c.passed_after_silence + 1, log_.arrivals.size());
  EXPECT_EQ(c.silence_lines, logs.Count(kSilence));
  EXPECT_EQ(c.no_silence_lines, logs.Count(kNoSilence));
}

// Five and six channels sit on either side of the threshold. The smaller call never closes its
// gate, so it logs neither line.
INSTANTIATE_TEST_SUITE_P(Channels, SilenceGateTest,
                         ::testing::Values(GateCase{"five_channels_pass_everything", 5, 501, 0, 0},
                                           GateCase{"six_channels_drop_the_501st", 6, 500, 1, 1}),
                         [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(RecvChannelTest, SpeechOutputLevelOfSixLevelsOfTwenty) {
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->EnableReceiveRtpHeaderExtension(vesmo::RtpExtension::kAudioLevel, 1));
  // A start value that differs from every expected one proves that the call writes its output even
  // before any packet.
  uint32_t level = 99;
  ASSERT_EQ(0, handle_->GetSpeechOutputLevel(&level));
  EXPECT_EQ(0u, level);  // nothing heard yet
  // Playout is not started here: levels are taken from packets whose payloads are discarded.
  FeedPcmu(handle_.get(), 1, 6, 20);
  ASSERT_EQ(0, handle_->GetSpeechOutputLevel(&level));
  EXPECT_EQ(5u, level);
  uint32_t recent, loudest, quietest, average;
  ASSERT_EQ(0, handle_->GetSpeechOutputLevel(&recent, &loudest, &quietest, &average));
  EXPECT_EQ(5u, recent);
  EXPECT_EQ(5u, loudest);
  // Six equal inputs make all four figures agree, so this checks the conversion of a level and not
  // how the figures differ.
  EXPECT_EQ(5u, quietest);
  EXPECT_EQ(5u, average);
}

// --- Playout ----------------------------------------------------------------

TEST_F(RecvChannelTest, MonoDecodesLeaveAsIdenticalStereo) {
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->StartPlayout());
  FeedPcmu(handle_.get(), 1, 10);
  auto frame = std::make_unique<vesmo::AudioFrame>();
  ASSERT_TRUE(PullSound(&channel(), frame.get()));
  ASSERT_EQ(2u, frame->num_channels_);
  // 10 ms at 48000 Hz is 480 samples per channel, whatever the codec's own 8000 Hz.
  ASSERT_EQ(480u, frame->samples_per_channel_);
  // Samples are interleaved, left at 2 * i and right at 2 * i + 1.
  for (size_t i = 0; i < frame->samples_per_channel_; ++i)
    ASSERT_EQ(frame->data()[2 * i], frame->data()[2 * i + 1]) << i;
}

struct GainCase {
  const char* name;
  float gain;
  int32_t set_result;
  float expected_factor;  // output over the unscaled output
};

void PrintTo(const GainCase& c, std::ostream* os) { *os << c.name; }

class OutputGainTest : public RecvChannelTest, public ::testing::WithParamInterface<GainCase> {};

TEST_P(OutputGainTest, ScalesOnlyOutsideTheDeadBand) {
  const GainCase& c = GetParam();
  RecordingCodingModule::Log reference_log;
  // A second handle with untouched gain decodes the same packets and supplies the unscaled samples
  // to compare with.
  auto reference = MakeHandle(11, &reference_log);
  UsePcmu(handle_.get());
  UsePcmu(reference.get());
  EXPECT_EQ(c.set_result, handle_->SetChannelOutputVolumeScaling(c.gain));
  float stored = 0;
  ASSERT_EQ(0, handle_->GetChannelOutputVolumeScaling(&stored));
  // A refused gain must leave the default of 1.0 in place, while a gain in the dead band is stored
  // as given.
  EXPECT_FLOAT_EQ(c.set_result == 0 ? c.gain : 1.0f, stored);
  ASSERT_EQ(0, handle_->StartPlayout());
  ASSERT_EQ(0, reference->StartPlayout());
  FeedPcmu(handle_.get(), 1, 10);
  FeedPcmu(reference.get(), 1, 10);
  auto scaled = std::make_unique<vesmo::AudioFrame>();
  auto plain = std::make_unique<vesmo::AudioFrame>();
  ASSERT_TRUE(PullSound(handle_->channel(), scaled.get()));
  ASSERT_TRUE(PullSound(reference->channel(), plain.get()));
  // Sample comparison makes sense only for the same piece of audio, so both pulls must have
  // stopped at the same timestamp.
  ASSERT_EQ(plain->timestamp_, scaled->timestamp_);
  for (size_t i = 0; i < plain->samples_per_channel_ * 2; ++i) {
    // The cast truncates toward zero and the output must match it exactly: 101 * 0.5 = 50.5
    // becomes 50, and -101 becomes -50.
    const int expected = static_cast<int16_t>(static_cast<float>(plain->data()[i]) * c.expected_factor);
    ASSERT_EQ(expected, scaled->data()[i]) << i;
  }
}

// 1.6 lies above the 1.5 limit. 1.005 is accepted but too close to 1 to change a sample, so its
// factor is 1.0 although the stored gain is not.
INSTANTIATE_TEST_SUITE_P(Gains, OutputGainTest,
                         ::testing::Values(GainCase{"above_range_refused", 1.6f, -1, 1.0f},
                                           GainCase{"dead_band_stored_without_effect", 1.005f, 0, 1.0f},
                                           GainCase{"half_halves", 0.5f, 0, 0.5f}),
                         [](const ::testing::TestParamInfo<GainCase>& info) { return std::string(info.param.name); });

TEST_F(RecvChannelTest, PansScaleTheirSideOnly) {
  // Each refusal has one valid side, which shows that a single bad value is enough, whether above
  // the range or below it.
  EXPECT_EQ(-1, handle_->SetOutputVolumePan(1.6f, 1.0f));
  EXPECT_EQ(-1, handle_->SetOutputVolumePan(1.0f, -0.1f));
  ASSERT_EQ(0, handle_->SetOutputVolumePan(0.0f, 1.0f));
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->StartPlayout());
  FeedPcmu(handle_.get(), 1, 10);
  auto frame = std::make_unique<vesmo::AudioFrame>();
  ASSERT_TRUE(PullSound(&channel(), frame.get()));
  bool right_sound = false;
  for (size_t i = 0; i < frame->samples_per_channel_; ++i) {
    ASSERT_EQ(0, frame->data()[2 * i]);
    // Collected over the whole frame, since single samples of a loud signal can still be zero.
    right_sound |= frame->data()[2 * i + 1] != 0;
  }
  EXPECT_TRUE(right_sound);
}

TEST_F(RecvChannelTest, StopAndStartKeepDecoding) {
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->StartPlayout());
  FeedPcmu(handle_.get(), 1, 10);
  auto frame = std::make_unique<vesmo::AudioFrame>();
  ASSERT_TRUE(PullSound(&channel(), frame.get()));

  ASSERT_EQ(0, handle_->StopPlayout());
  ASSERT_EQ(0, handle_->StartPlayout());
  vesmo::test::LogCapture logs;
  // Continues at 11 and does not register the codec again: stopping playout must not lose the
  // registration.
  FeedPcmu(handle_.get(), 11, 10);
  EXPECT_FALSE(logs.Contains("Audio Codec Error."));
  EXPECT_TRUE(PullSound(&channel(), frame.get()));
}

TEST_F(RecvChannelTest, PayloadsBeforePlayoutAreDiscarded) {
  UsePcmu(handle_.get());
  vesmo::test::LogCapture logs;
  FeedPcmu(handle_.get(), 1, 3);
  EXPECT_TRUE(log_.arrivals.empty());
  EXPECT_EQ(3u, logs.Count("Media state is not start status."));
  // Each refused payload is counted, and starting playout resets the count, so it covers one
  // stopped period.
  EXPECT_EQ(3, channel().DiscardedPackets());
  ASSERT_EQ(0, handle_->StartPlayout());
  EXPECT_EQ(0, channel().DiscardedPackets());
}

TEST_F(RecvChannelTest, CodecChangeRefusedWhilePlaying) {
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->StartPlayout());
  vesmo::test::LogCapture logs;
  vesmo::CodecInst opus = TableCodec("opus", 48000, 2, kOpusPt);
  // The call answers 0 although nothing changes, so the refusal is proved by the log line and by
  // the interval: still PCMU's 160, where opus would give 960.
  EXPECT_EQ(0, handle_->SetRecvCodecPayload(kOpusPt, opus));
  EXPECT_TRUE(logs.Contains("Can not set the recv codec when starting."));
  EXPECT_EQ(160, channel().RtpTimeStampInterval());
}

TEST_F(RecvChannelTest, CodecRemovalWithMinusOne) {
  const vesmo::CodecInst pcmu = TableCodec("PCMU", 8000, 1, kPcmuPt);
  UsePcmu(handle_.get());
  // A payload type of -1 asks for removal, and the codec description says which entry. The second
  // call finds nothing left to remove and fails.
  EXPECT_EQ(0, handle_->SetRecvCodecPayload(-1, pcmu));
  vesmo::test::LogCapture logs;
  EXPECT_EQ(-1, handle_->SetRecvCodecPayload(-1, pcmu));
  EXPECT_TRUE(logs.Contains("Get payload from rtp playload registery module failed."));
}

TEST_F(RecvChannelTest, RtpStatisticsCountTheRemoteStream) {
  AudioRecvChannelStatistics stats;
  ASSERT_EQ(0, handle_->GetRTPStatistics(&stats));
  // Asking before the first packet is valid: the call succeeds and reports zeros, with -1 for the
  // unknown capture start.
  EXPECT_EQ(0u, stats.packets_received);  // no statistician yet
  EXPECT_EQ(-1, stats.capture_start_ntp_time_ms);
  UsePcmu(handle_.get());
  // Packets are counted on reception, so playout need not be started.
  FeedPcmu(handle_.get(), 1, 4);
  FeedPcmu(handle_.get(), 6, 1);  // 5 lost
  ASSERT_EQ(0, handle_->GetRTPStatistics(&stats));
  EXPECT_EQ(5u, stats.packets_received);
  // These packets carry no extension, so each is a 12-byte header plus 160 payload bytes: 5 * 172
  // = 860.
  EXPECT_EQ(5u * (12 + 160), stats.bytes_received);
  EXPECT_EQ(1u, stats.cumulative_lost);
  // The upper 16 bits count wraps of the sequence number; with none so far the value is simply 6,
  // the highest received.
  EXPECT_EQ(6u, stats.extended_max_sequence_number);
  EXPECT_EQ(0u, stats.bytes_sent);
  EXPECT_EQ(kRemoteSsrc, channel().RemoteSSRC());
}

struct ExtensionCase {
  const char* name;
  const char* uri;
  int id;
  int32_t result;
  // Tells the answer that only logs apart from a real registration, as both return 0.
  bool answered_line;
};

void PrintTo(const ExtensionCase& c, std::ostream* os) { *os << c.name; }

class ReceiveExtensionTest : public RecvChannelTest, public ::testing::WithParamInterface<ExtensionCase> {};

TEST_P(ReceiveExtensionTest, RegistersWithTheParserOrAnswers) {
  const ExtensionCase& c = GetParam();
  vesmo::test::LogCapture logs;
  EXPECT_EQ(c.result, handle_->EnableReceiveRtpHeaderExtension(c.uri, c.id));
  EXPECT_EQ(c.answered_line, logs.Contains("enable RtpExtension::kAudioRetraRed"));
}

// ID 240 is 0xF0, the first ID Build gives to redundancy entries. The last row uses a known URI,
// so only its ID, which does not fit in one byte, can cause the refusal.
INSTANTIATE_TEST_SUITE_P(
    Uris, ReceiveExtensionTest,
    ::testing::Values(
        ExtensionCase{"audio_level_registered", vesmo::RtpExtension::kAudioLevel, 1, 0, false},
        ExtensionCase{"retransmission_red_answered_without_registering", vesmo::RtpExtension::kAudioRetraRed, 240, 0,
                      true},
        ExtensionCase{"video_only_uri_refused", vesmo::RtpExtension::kVideoRotation, 4, -1, false},
        ExtensionCase{"id_out_of_range_refused", vesmo::RtpExtension::kAudioLevel, 300, -1, false}),
    [](const ::testing::TestParamInfo<ExtensionCase>& info) { return std::string(info.param.name); });

// --- Frame cache ----------------------------------------------------------------

TEST_F(RecvChannelTest, GetAudioFrameAtDecodesForZeroAndServesNewerCachedFrames) {
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->StartPlayout());
  FeedPcmu(handle_.get(), 1, 20);
  auto frame = std::make_unique<vesmo::AudioFrame>();
  // Runs until real audio comes out, so the decodes below carry packet timestamps rather than the
  // preset 0, which would keep them out of the cache. This pull bypasses the cache.
  ASSERT_TRUE(PullSound(&channel(), frame.get()));
  std::vector<uint32_t> timestamps;
  for (int i = 0; i < 8; ++i) {
    clock_.AdvanceTimeMilliseconds(10);
    const int before = log_.playout_calls;
    ASSERT_EQ(0, handle_->GetAudioFrameAt(frame.get(), 0));
    // Exactly one decode per call, even once the cache holds frames, because the reference is 0.
    EXPECT_EQ(before + 1, log_.playout_calls);
    timestamps.push_back(frame->timestamp_);
  }
  // Eight decodes against a limit of six: the 7th and 8th each push out the oldest, leaving
  // timestamps[2] to timestamps[7].
  EXPECT_EQ(WebRTCAudioRecvChannelAPI::kMaxCachedFrames, handle_->CachedFrames());
  // The last six decodes are cached; an older reference gets the oldest
  // cached frame newer than it, without decoding.
  const uint32_t reference = timestamps[2];
  const int before = log_.playout_calls;
  ASSERT_EQ(0, handle_->GetAudioFrameAt(frame.get(), reference));
  EXPECT_EQ(before, log_.playout_calls);
  // timestamps[2] equals the reference and is not newer, so it is passed over and stays cached.
  // timestamps[3] is handed out and leaves the cache, which brings it to five.
  EXPECT_EQ(timestamps[3], frame->timestamp_);
  EXPECT_EQ(WebRTCAudioRecvChannelAPI::kMaxCachedFrames - 1, handle_->CachedFrames());
}

// --- Lip sync ---------------------------------------------------------------------

TEST_F(RecvChannelTest, MinimumPlayoutDelayRange) {
  vesmo::test::LogCapture logs;
  // 10000 ms is the highest accepted value, so the two calls sit on either side of the limit.
  EXPECT_EQ(-1, channel().SetMinimumPlayoutDelay(10001));
  EXPECT_TRUE(logs.Contains("delayMs[10001] is invalid."));
  EXPECT_EQ(0, channel().SetMinimumPlayoutDelay(10000));
}

TEST_F(RecvChannelTest, PlayoutTimestampUnknownBeforePlayout) {
  vesmo::test::LogCapture logs;
  uint32_t timestamp = 5;
  // With nothing played there is no position to report, and the call fails. The delay estimate
  // answers 0 in the same state and is not an error.
  EXPECT_EQ(-1, channel().GetPlayoutTimestamp(&timestamp));
  EXPECT_TRUE(logs.Contains("Failed to retrieve timestamp."));
  EXPECT_EQ(0, channel().GetDelayEstimate());
}

TEST_F(RecvChannelTest, PlayoutTimestampTrailsTheJitterBufferByTheDeviceDelay) {
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->StartPlayout());
  FeedPcmu(handle_.get(), 1, 10);
  auto frame = std::make_unique<vesmo::AudioFrame>();
  ASSERT_TRUE(PullSound(&channel(), frame.get()));
  FeedPcmu(handle_.get(), 11, 1);
  uint32_t jb = 0;
  ASSERT_EQ(0, channel().coding_module()->PlayoutTimestamp(&jb));
  uint32_t playout = 0;
  ASSERT_EQ(0, channel().GetPlayoutTimestamp(&playout));
  // No frame is pulled between the two reads, so both refer to the same jitter buffer position.
  // The 75 ms device delay is converted at PCMU's 8 ticks per millisecond: 75 * 8 = 600.
  EXPECT_EQ(jb - 75u * 8u, playout);
}

// --- Recording ----------------------------------------------------------------------

TEST_F(RecvChannelTest, RecordingStopsAtItsSizeCap) {
  const std::string path = ::testing::TempDir() + "/recv_cap.wav";
  UsePcmu(handle_.get());
  ASSERT_EQ(0, handle_->StartPlayout());
  RecordingParameters parameters;
  parameters.file_name = path;
  // One frame is 80 samples of two bytes, 160 bytes, so ten fill the cap exactly.
  parameters.max_size_bytes = 1600;  // ten 10 ms frames of 8000 Hz mono L16
  ASSERT_EQ(0, handle_->StartRecordingPlayout(&parameters));
  EXPECT_TRUE(channel().IsRecordingPlayout());
  vesmo::test::LogCapture logs;
  auto frame = std::make_unique<vesmo::AudioFrame>();
  // No packets are fed, so the recording fills from playout alone, whether or not there is speech.
  for (int i = 0; i < 10; ++i) {
    frame->sample_rate_hz_ = 48000;
    channel().GetAudioFrame(frame.get());
  }
  // Reaching the cap exactly does not end the recording. The eleventh frame, which no longer fits,
  // does.
  EXPECT_TRUE(channel().IsRecordingPlayout());
  frame->sample_rate_hz_ = 48000;
  channel().GetAudioFrame(frame.get());
  EXPECT_FALSE(channel().IsRecordingPlayout());
  EXPECT_TRUE(logs.Contains("RecordFileEnded: id[1036]."));
  EXPECT_EQ(0, handle_->StopRecordingPlayout());  // "not recording", harmless
  EXPECT_TRUE(logs.Contains("Audio is not recording."));

  std::FILE* f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(nullptr, f);
  std::fseek(f, 0, SEEK_END);
  // A 44-byte WAV header plus exactly the cap: the frame that ended the recording was not written
  // in part.
  EXPECT_EQ(44 + 1600, std::ftell(f));
  std::fclose(f);
}

TEST_F(RecvChannelTest, RecordingRefusals) {
  vesmo::test::LogCapture logs;
  EXPECT_EQ(-1, handle_->StartRecordingPlayout(nullptr));
  EXPECT_TRUE(logs.Contains("Invalid parameter paras."));
  RecordingParameters parameters;
  // The folder does not exist, so opening the file fails. The channel must then not count as
  // recording, or the valid start below would be taken for a second one.
  parameters.file_name = ::testing::TempDir() + "/no/such/folder/x.wav";
  EXPECT_EQ(-1, handle_->StartRecordingPlayout(&parameters));
  EXPECT_TRUE(logs.Contains("Failed to start file recording."));
  EXPECT_FALSE(channel().IsRecordingPlayout());
  parameters.file_name = ::testing::TempDir() + "/recv_twice.wav";
  ASSERT_EQ(0, handle_->StartRecordingPlayout(&parameters));
  // A second start is answered with 0 and a log line, and a single stop is enough to end the
  // recording.
  EXPECT_EQ(0, handle_->StartRecordingPlayout(&parameters));
  EXPECT_TRUE(logs.Contains("Audio is already recording."));
  EXPECT_EQ(0, handle_->StopRecordingPlayout());
  EXPECT_FALSE(channel().IsRecordingPlayout());
}

}  // namespace
}  // namespace ime
