// The header extensions our RTP/RTCP module writes, read off the wire by
// tshark: an audio module's redundancy block (two-byte form, profile
// 0x1001: the audio level, then earlier frames under IDs 240 onward, newest
// first) on its retransmission stream, and a video module's one-byte RID,
// repaired-RID and alpha elements.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/rtx_peer_support.h"
#include "tests/support/packet_capture.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace corandel::engine_test {
namespace {

using testsupport::PacketCapture;

// Each table row opens its own Wire, which holds the loopback sockets and a running tshark, builds
// a module on a simulated clock, sends frames through it and compares what tshark decoded with
// bytes worked out again from the frame number. Order matters: the capture must be seen to work
// before the first frame goes out, and the sent datagrams are drained from the receiver before the
// fields are read. Packets are matched to frames by position, so a test requires the exact packet
// count before it looks at any of them. Where no capture can be had, the test is skipped, not
// failed.
constexpr uint32_t kSsrc = 0x5EED0001;
constexpr uint32_t kRtxSsrc = kSsrc + 1;
constexpr uint8_t kPcmuPayloadType = 0;
constexpr uint8_t kPcmuRtxPayloadType = 98;
constexpr uint8_t kVideoPayloadType = 96;
constexpr uint8_t kAudioLevelId = 1;  // the ID the two-byte parse reads the level under
constexpr size_t kFrameBytes = 160;
// More than the larger red count of 10, so packets 10 to 13 have at least as many earlier frames
// as the count allows. What limits their entries is then the count or the packet size, not a short
// history.
constexpr int kAudioPackets = 14;
constexpr uint8_t kVoiceActivity = 0x80;
constexpr uint16_t kMtu = 1500;
// An IPv4 header without options. The udp.length field already counts the 8-byte UDP header and
// all that follows it, so this is the one addition needed to get the IP packet size that is held
// against kMtu.
constexpr size_t kIpHeader = 20;
constexpr size_t kTwoByteElementHeader = 2;
constexpr int kReceiveTimeoutMs = 5000;  // against a lost datagram only
constexpr int64_t kStartUs = 1'700'000'000'000'000;

// The module's datagrams to one loopback port, with tshark watching it.
class Wire {
 public:
  // The filter names the probe port as well as the receiver's, since a captured probe is what
  // proves tshark is running; Read later asks for the receiver port alone. Without a working
  // capture capture_ ends up null, so a test must check capturing() before it calls Read, which
  // dereferences capture_.
  Wire() {
    transport_.SetDestinations(receiver_.port(), receiver_.port());
    capture_ = PacketCapture::start("lo",
                                    "udp and (dst port " + std::to_string(receiver_.port()) + " or dst port " +
                                        std::to_string(probe_to_.port()) + ")",
                                    &why_);
    if (capture_ && !WaitUntilCapturing(*capture_, probe_from_, probe_to_.port())) {
      why_ = "tshark never saw a probe";
      capture_.reset();
    }
  }

  bool capturing() const { return capture_ != nullptr; }
  const std::string& why() const { return why_; }
  UdpModuleTransport* transport() { return &transport_; }

  // What tshark read from each RTP datagram, once all that was sent arrived.
  std::vector<std::vector<std::string>> Read(const std::vector<std::string>& fields) {
    // Takes one datagram off the socket for each RTP packet the transport counted. A timeout ends
    // the wait without failing here and leaves it to the caller to check the packet count.
    for (int64_t k = 0; k < transport_.rtp_sent(); ++k) {
      if (!receiver_.Receive(kReceiveTimeoutMs)) break;
    }
    return ReadRtpFields(*capture_, receiver_.port(), static_cast<size_t>(transport_.rtp_sent()), fields);
  }

 private:
  LoopbackUdpSocket receiver_;
  LoopbackUdpSocket probe_from_;
  LoopbackUdpSocket probe_to_;
  UdpModuleTransport transport_;
  std::unique_ptr<PacketCapture> capture_;
  std::string why_;
};

// The configuration takes the clock and transport as raw pointers, and the tests keep both alive
// longer than the module: they declare them before it, so it is destroyed first.
std::unique_ptr<vesmo::RtpRtcp> CreateModule(bool audio, vesmo::Clock* clock, vesmo::Transport* transport) {
  vesmo::RtpRtcp::Configuration configuration;
  configuration.audio = audio;
  configuration.clock = clock;
  configuration.outgoing_transport = transport;
  std::unique_ptr<vesmo::RtpRtcp> module = vesmo::RtpRtcp::CreateRtpRtcp(configuration);
  module->SetSSRC(kSsrc);
  module->SetMaxTransferUnit(kMtu);
  module->SetStorePacketsStatus(true, 600);
  return module;
}

// Frame k's payload and level: distinct for each frame, so every entry
// names the frame it came from.
Bytes Frame(int k) {
  Bytes frame(kFrameBytes);
  // Byte i is k * 37 + i modulo 256: frame 1 starts 37, 38, 39, and frame 7 starts at 3, since 259
  // wraps. As 37 is odd, the first bytes of the 14 frames all differ.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(k * 37 + i);
  return frame;
}
// Runs from 10 to 23 over the 14 frames and so stays below 0x80, which lets Entry OR in the
// voice-activity bit without touching the level: frame 0 gives 0x8A.
uint8_t Level(int k) { return static_cast<uint8_t>(10 + k); }

// What a redundancy entry of frame k is: its voice-activity and level byte, its payload.
Bytes Entry(int k) {
  Bytes entry = {static_cast<uint8_t>(kVoiceActivity | Level(k))};
  const Bytes frame = Frame(k);
  entry.insert(entry.end(), frame.begin(), frame.end());
  return entry;
}

TEST(RedundancyTsharkTest, RedundancyBlockCarriesTheNewestEarlierFrames) {
  struct Row {
    const char* name;
    // Counted in 256ths, as in an RTCP report block: 26 is about 10 %, and 255 is the nearest
    // eight bits come to 100 %.
    uint32_t fraction_lost;  // what the loss report sets the red count from
    size_t red_count;
    bool all_fit;  // the count's entries fit beside a 160-byte frame in one packet
  };
  const Row rows[] = {
      {"10 % loss, red 3: the level, then 240-242 newest first", 26, 3, true},
      {"100 % loss, red 10: what fits the packet, the oldest left out", 255, 10, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Wire wire;
    // Skipping returns from the whole test, so the rows after this one do not run either.
    if (!wire.capturing()) GTEST_SKIP() << wire.why();
    vesmo::SimulatedClock clock(kStartUs);
    std::unique_ptr<vesmo::RtpRtcp> module = CreateModule(true, &clock, wire.transport());
    vesmo::CodecInst pcmu;
    pcmu.pltype = kPcmuPayloadType;
    std::snprintf(pcmu.plname, sizeof pcmu.plname, "PCMU");
    pcmu.plfreq = 8000;
    pcmu.pacsize = kFrameBytes;
    pcmu.channels = 1;
    pcmu.rate = 64000;
    ASSERT_EQ(module->RegisterSendPayload(pcmu), 0);
    module->SetRtxSsrc(kRtxSsrc);
    module->SetRtxSendPayloadType(kPcmuRtxPayloadType, kPcmuPayloadType);
    module->SetRtxSendStatus(vesmo::kRtxRetransmitted);
    ASSERT_EQ(module->RegisterSendRtpHeaderExtension(vesmo::kRtpExtensionAudioLevel, kAudioLevelId), 0);
    // What the audio stream does for the send header extension of type 240.
    ASSERT_EQ(module->EnableAudioRetraRedPack(true), 0);
    uint32_t target_bps = 32000;
    ASSERT_EQ(module->SetRedFractionLost(row.fraction_lost, &target_bps), 0);
    module->SetSendingStatus(true);
    module->SetSendingMediaStatus(true);
    for (int k = 0; k < kAudioPackets; ++k) {
      ASSERT_EQ(module->SetAudioLevel(Level(k)), 0);
      const Bytes frame = Frame(k);
      // A PCMU byte is one sample at 8 kHz, so the timestamp steps by 160 a frame, in line with
      // the 20 ms the clock moves after each send.
      ASSERT_EQ(module->SendOutgoingData(vesmo::kAudioFrameSpeech, kPcmuPayloadType,
                                         static_cast<uint32_t>(k * kFrameBytes), clock.TimeInMilliseconds(),
                                         frame.data(), frame.size()),
                0);
      clock.AdvanceTimeMilliseconds(20);
    }

    const auto packets = wire.Read({"udp.length", "rtp.ssrc", "rtp.p_type", "rtp.seq", "rtp.ext.profile",
                                    "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.len", "rtp.ext.rfc5285.data",
                                    "rtp.payload"});
    // Earlier frames ride inside the packets of later ones and add none of their own: 14 frames
    // must give 14 datagrams, with packet k belonging to frame k.
    ASSERT_EQ(packets.size(), static_cast<size_t>(kAudioPackets));
    std::optional<uint16_t> first_sequence_number;
    size_t most_entries = 0;
    for (int k = 0; k < kAudioPackets; ++k) {
      SCOPED_TRACE("packet " + std::to_string(k));
      const std::vector<std::string>& p = packets[static_cast<size_t>(k)];
      const size_t datagram = std::stoul(p[0]);
      EXPECT_LE(datagram + kIpHeader, kMtu);
      // The block: profile 0x1001, the level element, then the entries.
      EXPECT_EQ(p[4], "0x1001");
      const std::vector<std::string> ids = SplitList(p[5]);
      const std::vector<std::string> lengths = SplitList(p[6]);
      const std::vector<std::string> data = SplitList(p[7]);
      ASSERT_FALSE(ids.empty());
      ASSERT_EQ(lengths.size(), ids.size());
      ASSERT_EQ(data.size(), ids.size());
      EXPECT_EQ(ids[0], std::to_string(kAudioLevelId));
      EXPECT_EQ(FromHex(data[0]), (Bytes{static_cast<uint8_t>(kVoiceActivity | Level(k)), 0x00}));
      const size_t entries = ids.size() - 1;
      most_entries = std::max(most_entries, entries);
      // Packet k has only k frames before it: with red 3, packet 2 can hold two entries at most
      // and packet 0 none.
      EXPECT_LE(entries, std::min<size_t>(static_cast<size_t>(k), row.red_count));
      if (row.all_fit) {
        EXPECT_EQ(entries, std::min<size_t>(static_cast<size_t>(k), row.red_count));
      }
      for (size_t e = 0; e < entries; ++e) {
        EXPECT_EQ(ids[1 + e], std::to_string(240 + e));
        const Bytes entry = FromHex(data[1 + e]);
        EXPECT_EQ(lengths[1 + e], std::to_string(entry.size()));
        // Entry e goes back e + 1 frames. In packet 5 with red 3, ID 240 holds frame 4, 241 holds
        // frame 3 and 242 holds frame 2.
        EXPECT_EQ(entry, Entry(k - 1 - static_cast<int>(e))) << "element " << 240 + e;
      }
      // Every entry the count allows that was left out would not have fit.
      if (entries < std::min<size_t>(static_cast<size_t>(k), row.red_count)) {
        // One more entry costs 2 + 161 = 163 bytes. With seven entries the IP packet has 20 + 8 +
        // 12 bytes of headers, 4 of extension header, 1145 of elements padded to 1148, and 2 + 160
        // of payload: 1354 in all. An eighth would bring the sum here to 1517, over 1500. With six
        // entries the sum would stay under the limit and the check would fail.
        EXPECT_GT(datagram + kIpHeader + kTwoByteElementHeader + Entry(0).size(), kMtu);
      }
      // A packet with entries goes out as a retransmission-stream packet: the
      // media sequence number, then the frame.
      const Bytes payload = FromHex(p[8]);
      uint16_t media_sequence_number;
      if (entries == 0) {
        EXPECT_EQ(p[1], Hex32(kSsrc));
        EXPECT_EQ(p[2], std::to_string(kPcmuPayloadType));
        media_sequence_number = static_cast<uint16_t>(std::stoul(p[3]));
        EXPECT_EQ(payload, Frame(k));
      } else {
        EXPECT_EQ(p[1], Hex32(kRtxSsrc));
        EXPECT_EQ(p[2], std::to_string(kPcmuRtxPayloadType));
        ASSERT_GE(payload.size(), 2u);
        // The original sequence number leads the retransmission payload in network byte order, so
        // the high byte comes first.
        media_sequence_number = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
        EXPECT_EQ(Bytes(payload.begin() + 2, payload.end()), Frame(k));
      }
      if (!first_sequence_number) first_sequence_number = media_sequence_number;
      // The start value is taken from packet 0, not assumed. The media numbers must run on without
      // a gap although packets move from one SSRC to the other, and the cast lets them wrap from
      // 65535 to 0.
      EXPECT_EQ(media_sequence_number, static_cast<uint16_t>(*first_sequence_number + k));
    }
    EXPECT_GT(most_entries, 0u);
    std::printf("[ figures  ] red count %zu: at most %zu entries per packet\n", row.red_count, most_entries);
  }
}

// The one-byte elements of types 6, 7 and 8, each one data byte.
TEST(RedundancyTsharkTest, RidElementsCarryTheStreamsByte) {
  constexpr uint8_t kRidId = 10;
  constexpr uint8_t kRepairedRidId = 11;
  constexpr uint8_t kAlphaId = 12;
  struct Row {
    const char* name;
    bool audio;
    std::optional<uint8_t> rid;  // SetVideoRID
    uint8_t rid_element;
    uint8_t other_elements;  // repaired RID and alpha
  };
  const Row rows[] = {
      {"video with RID 0x6D: the RID byte in all three", false, 0x6D, 0x6D, 0x6D},
      {"video whose RID was never set: 0", false, std::nullopt, 0x00, 0x00},
      {"no video sender to overwrite it: the header's 0x68 stays", true, std::nullopt, 0x68, 0x00},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Wire wire;
    if (!wire.capturing()) GTEST_SKIP() << wire.why();
    vesmo::SimulatedClock clock(kStartUs);
    std::unique_ptr<vesmo::RtpRtcp> module = CreateModule(row.audio, &clock, wire.transport());
    ASSERT_EQ(module->RegisterSendRtpHeaderExtension(vesmo::kRtpExtensionRtpStreamId, kRidId), 0);
    ASSERT_EQ(module->RegisterSendRtpHeaderExtension(vesmo::kRtpExtensionRepairedRtpStreamId, kRepairedRidId), 0);
    ASSERT_EQ(module->RegisterSendRtpHeaderExtension(vesmo::kRtpExtensionAlphaChannelId, kAlphaId), 0);
    // An empty optional leaves SetVideoRID uncalled, which is a different case from setting the
    // RID to 0.
    if (row.rid) {
      ASSERT_EQ(module->SetVideoRID(*row.rid), 0);
    }
    module->SetSendingStatus(true);
    module->SetSendingMediaStatus(true);
    size_t expected_packets;
    if (row.audio) {
      vesmo::CodecInst pcmu;
      pcmu.pltype = kPcmuPayloadType;
      std::snprintf(pcmu.plname, sizeof pcmu.plname, "PCMU");
      pcmu.plfreq = 8000;
      pcmu.pacsize = kFrameBytes;
      pcmu.channels = 1;
      pcmu.rate = 64000;
      ASSERT_EQ(module->RegisterSendPayload(pcmu), 0);
      const Bytes frame = Frame(0);
      ASSERT_EQ(module->SendOutgoingData(vesmo::kAudioFrameSpeech, kPcmuPayloadType, 0, clock.TimeInMilliseconds(),
                                         frame.data(), frame.size()),
                0);
      expected_packets = 1;
    } else {
      ASSERT_EQ(module->RegisterVideoSendPayload(kVideoPayloadType, "H264"), 0);
      // One IDR slice, cut into fragments: the elements are in every packet.
      Bytes slice(3000);
      // The NAL header byte: type 5, an IDR slice, with the highest reference importance. The
      // filler after it counts up modulo 256, so no two zero bytes meet and no start code can
      // appear inside the slice.
      slice[0] = 0x65;
      for (size_t i = 1; i < slice.size(); ++i) slice[i] = static_cast<uint8_t>(i);
      vesmo::RTPFragmentationHeader fragmentation;
      fragmentation.Resize(1);
      fragmentation.fragmentationOffset[0] = 0;
      fragmentation.fragmentationLength[0] = slice.size();
      ASSERT_EQ(module->SendOutgoingData(vesmo::kVideoFrameKey, kVideoPayloadType, 0, clock.TimeInMilliseconds(),
                                         slice.data(), slice.size(), &fragmentation),
                0);
      // 3000 bytes would fill two packets of 1500 exactly, but the headers take their share of
      // each, so a third is needed.
      expected_packets = 3;
    }
    // Checked before Read, which waits for and asks tshark for this same count, so a wrong number
    // of fragments shows up here first.
    ASSERT_EQ(wire.transport()->rtp_sent(), static_cast<int64_t>(expected_packets));

    const auto packets = wire.Read({"rtp.ext.profile", "rtp.ext.rfc5285.id", "rtp.ext.rfc5285.len",
                                    "rtp.ext.rfc5285.data"});
    ASSERT_EQ(packets.size(), expected_packets);
    for (const auto& p : packets) {
      EXPECT_EQ(p[0], "0xbede");
      const std::vector<std::string> ids = SplitList(p[1]);
      const std::vector<std::string> lengths = SplitList(p[2]);
      const std::vector<std::string> data = SplitList(p[3]);
      ASSERT_EQ(ids, (std::vector<std::string>{std::to_string(kRidId), std::to_string(kRepairedRidId),
                                               std::to_string(kAlphaId)}));
      ASSERT_EQ(data.size(), ids.size());
      for (size_t e = 0; e < ids.size(); ++e) {
        SCOPED_TRACE("element " + ids[e]);
        EXPECT_EQ(lengths[e], "1");
        // The first ID is the RID; the repaired RID and alpha elements share one expected value.
        EXPECT_EQ(FromHex(data[e]), Bytes{e == 0 ? row.rid_element : row.other_elements});
      }
    }
  }
}

}  // namespace
}  // namespace corandel::engine_test
