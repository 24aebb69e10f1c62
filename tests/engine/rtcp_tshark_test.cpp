// Every RTCP packet type the RTCP sender builds, sent over loopback UDP and
// dissected by tshark: an independent reader of the reports and feedback.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/rtx_peer_support.h"
#include "tests/support/packet_capture.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/source/rtcp_sender.h"
#include "vesmo/testing/media_header.h"

namespace vesmo {
namespace {

using corandel::engine_test::Bytes;
using corandel::engine_test::Hex32;
using corandel::engine_test::LoopbackUdpSocket;
using corandel::engine_test::ReadRtcpFields;
using corandel::engine_test::SplitList;
using corandel::engine_test::WaitUntilCapturing;
using testsupport::PacketCapture;

// The SSRCs differ so that a value tshark reads back shows which role it came from: the sender,
// one of two feedback targets, or the source the report block is about.
constexpr uint32_t kSenderSsrc = 0x11111111;
constexpr uint32_t kMediaSsrc = 0x22222222;
constexpr uint32_t kOtherMediaSsrc = 0x33333333;
constexpr uint32_t kReportedSsrc = 0x44444444;
constexpr char kCname[] = "corandel-rtcp-01";
constexpr int kReceiveTimeoutMs = 5000;  // against a lost datagram only

// The RTCP sender's transport: each datagram to the receiver's port.
class UdpTransport : public Transport {
 public:
  // Keeps the socket pointer without owning it, so the socket must outlive the transport.
  UdpTransport(LoopbackUdpSocket* socket, int port) : socket_(socket), port_(port) {}
  bool SendRtp(const uint8_t*, size_t, const PacketOptions&, int64_t) override { return false; }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    // Counted before the send, whatever its result. The count is the number of datagrams the test
    // later waits for, and a datagram's place in it is its frame number.
    ++sent;
    return socket_->SendTo(port_, Bytes(packet, packet + length));
  }
  int sent = 0;

 private:
  LoopbackUdpSocket* const socket_;
  const int port_;
};

// The fields tshark read from one datagram, each field's occurrences joined
// by commas. tshark lists the numbers a NACK item's BLP adds as further
// nack_pid occurrences after the item's PID.
using Frame = corandel::engine_test::RtcpFields;

// The rows and the long list check look fields up by name in what was read with this list, so a
// field they check has to be listed here.
const std::vector<std::string> kFields = {
    "udp.length",
    "rtcp.pt",
    "rtcp.senderssrc",
    "rtcp.mediassrc",
    "rtcp.rtpfb.fmt",
    "rtcp.psfb.fmt",
    "rtcp.rtpfb.nack_pid",
    "rtcp.rtpfb.nack_blp",
    "rtcp.psfb.fir.fci.ssrc",
    "rtcp.psfb.fir.fci.csn",
    "rtcp.psfb.fir.sli.picture_id",
    "rtcp.psfb.remb.fci.br_exp",
    "rtcp.psfb.remb.fci.br_mantissa",
    "rtcp.psfb.remb.fci.ssrc",
    "rtcp.sdes.text",
    "rtcp.ssrc.identifier",
    "rtcp.ssrc.lsr",
    "rtcp.ssrc.dlsr",
    "rtcp.sender.packetcount",
    "rtcp.sender.octetcount",
    "rtcp.timestamp.rtp",
    "rtcp.xr.bt",
    "rtcp.xr.timestamp",
    "rtcp.xr.lrr",
    "rtcp.xr.dlrr",
};

// One sender issues a fixed series of sends, and the capture is read only after all of them.
// Expectations go by position, so adding, removing or reordering a send shifts the frame numbers
// of the rows behind it.
TEST(RtcpTsharkTest, TsharkReadsEveryPacketTypeWeBuild) {
  LoopbackUdpSocket receiver;
  LoopbackUdpSocket sender_socket;
  LoopbackUdpSocket probe_sink;
  const std::string port = std::to_string(receiver.port());
  std::string why;
  // The capture also takes the probe port, because the wait below needs to see its own probes
  // arrive there.
  std::unique_ptr<PacketCapture> capture = PacketCapture::start(
      "lo", "udp and (dst port " + port + " or dst port " + std::to_string(probe_sink.port()) + ")", &why);
  if (!capture) GTEST_SKIP() << why;
  // Probes go to a port of their own, so they neither reach the receiver nor count among its
  // datagrams. Sending before the capture runs could lose the first frames.
  ASSERT_TRUE(WaitUntilCapturing(*capture, sender_socket, probe_sink.port()));

  // In microseconds: 1,700,000,000 s is 14 November 2023, 22:13:20 UTC. With the 500 ms added
  // below it gives the reference time expected in frame 2.
  SimulatedClock clock(1'700'000'000'000'000);
  std::unique_ptr<ReceiveStatistics> statistics = ReceiveStatistics::Create(&clock);
  // Sequence numbers 1 and 3 leave a gap at 2. The SSRC is the one set as remote_sr_ssrc below, so
  // the report block can carry LSR and DLSR.
  statistics->IncomingPacket(test::VideoMediaHeader(kReportedSsrc, 1), 1000, false);
  statistics->IncomingPacket(test::VideoMediaHeader(kReportedSsrc, 3), 1000, false);  // one lost
  UdpTransport transport(&sender_socket, receiver.port());
  RTCPSender sender(false, &clock, statistics.get(), nullptr, &transport);
  sender.SetSSRC(kSenderSsrc);
  ASSERT_EQ(sender.SetCNAME(kCname), 0);
  // In compound mode each feedback message follows a report and SDES, hence the 201,202 in front
  // of the feedback types expected below.
  sender.SetRTCPStatus(kRtcpCompound);

  uint32_t ntp_seconds = 0;
  uint32_t ntp_fractions = 0;
  clock.CurrentNtp(ntp_seconds, ntp_fractions);
  RTCPSender::FeedbackState state;
  state.send_payload_type_frequency = 90000;
  state.packets_sent = 77;
  state.media_bytes_sent = 88000;
  state.remote_sr_ssrc = kReportedSsrc;
  state.remote_sr = 0x12345678;
  // The middle 32 bits of the NTP time: the low 16 bits of the seconds and the high 16 bits of the
  // fraction, so one unit is 1/65536 s.
  state.remote_sr_arrival = (ntp_seconds << 16) | (ntp_fractions >> 16);
  state.has_last_xr_rr = true;
  state.last_xr_rr_ssrc = kMediaSsrc;
  state.last_xr_rr = 0x0BADCAFE;
  state.last_xr_rr_arrival = state.remote_sr_arrival;
  // Must come after the arrival times are taken: the half second between them and the sends is the
  // delay in DLSR and DLRR, 0.5 x 65536 = 32768.
  clock.AdvanceTimeMilliseconds(500);

  // 0: SR with a report block, SDES, XR DLRR.
  sender.SetSendingStatus(state, true);
  // RTP time 9000 belongs to a moment 10 ms ago. At 90 ticks per millisecond the SR must
  // extrapolate by 900 and show 9900.
  sender.SetLastRtpTime(9000, clock.TimeInMilliseconds() - 10);
  ASSERT_EQ(sender.SendRTCP(state, kRtcpReport), 0);
  // 1: RR, SDES and BYE as sending stops.
  state.has_last_xr_rr = false;
  // The status change itself sends this datagram, so no SendRTCP call follows. With has_last_xr_rr
  // cleared it holds no XR.
  ASSERT_EQ(sender.SetSendingStatus(state, false), 0);
  // 2: RR, SDES, XR with the receiver reference time and DLRR.
  sender.SendRtcpXrReceiverReferenceTime(true);
  state.has_last_xr_rr = true;
  ASSERT_EQ(sender.SendRTCP(state, kRtcpReport), 0);
  // Switched off again, with the DLRR flag, so that no XR appears in the type lists of the later
  // frames.
  sender.SendRtcpXrReceiverReferenceTime(false);
  state.has_last_xr_rr = false;
  // 3, 4: NACKs for two media SSRCs.
  const uint16_t nack[] = {100, 101, 105, 130};
  // The first item has PID 100, with BLP bit 0 for 101 and bit 4 for 105, together 0x0011. 130
  // lies more than 16 past 100 and needs a second item with an empty BLP.
  ASSERT_EQ(sender.SendRTCP(state, kRtcpNack, kMediaSsrc, 4, nack), 0);
  const uint16_t other_nack[] = {7};
  ASSERT_EQ(sender.SendRTCP(state, kRtcpNack, kOtherMediaSsrc, 1, other_nack), 0);
  // 5 PLI, 6 and 7 FIR (a new one, then a repeat), 8 SLI, 9 REMB.
  ASSERT_EQ(sender.SendRTCP(state, kRtcpPli, kMediaSsrc), 0);
  ASSERT_EQ(sender.SendRTCP(state, kRtcpFir, kMediaSsrc), 0);
  // The last argument marks a repeat, so the command number stays at 1 instead of advancing.
  ASSERT_EQ(sender.SendRTCP(state, kRtcpFir, kMediaSsrc, 0, nullptr, true), 0);
  ASSERT_EQ(sender.SendRTCP(state, kRtcpSli, kMediaSsrc, 0, nullptr, false, 0x2A), 0);
  sender.SetREMBData(1234567, {kMediaSsrc, kOtherMediaSsrc});
  ASSERT_EQ(sender.SendRTCP(state, kRtcpRemb, kMediaSsrc), 0);
  // 10: a compound send without target.
  ASSERT_EQ(sender.SendCompoundRTCP(state, {kRtcpPli, kRtcpNack}, 1, other_nack), 0);
  // 11...: 1000 numbers in pairs, one NACK item and one BLP bit per pair,
  // across the sequence number wrap.
  std::vector<uint16_t> asked;
  // Yields 60000, 60003, 60020, 60023 and so on. Pairs start 20 apart, beyond the 16 numbers a BLP
  // reaches, so no two share an item. From i = 554 the cast wraps 65540 to 4.
  for (int i = 0; i < 1000; ++i) asked.push_back(static_cast<uint16_t>(60000 + 20 * (i / 2) + 3 * (i % 2)));
  const int before_long_list = transport.sent;
  ASSERT_EQ(sender.SendRTCP(state, kRtcpNack, kMediaSsrc, 1000, asked.data()), 0);
  const int long_list_datagrams = transport.sent - before_long_list;
  // 500 items of 4 bytes are 2000 bytes, too many for one datagram of 1500.
  EXPECT_GE(long_list_datagrams, 2);

  // Receiving only confirms that every datagram arrived; the contents are judged from the capture.
  for (int i = 0; i < transport.sent; ++i) ASSERT_TRUE(receiver.Receive(kReceiveTimeoutMs)) << "datagram " << i;
  const std::vector<Frame> frames =
      ReadRtcpFields(*capture, receiver.port(), static_cast<size_t>(transport.sent), kFields);
  ASSERT_EQ(frames.size(), static_cast<size_t>(transport.sent));

  const std::string sender_ssrc = Hex32(kSenderSsrc);
  const std::string media = Hex32(kMediaSsrc);
  const std::string none = Hex32(kRtcpNoMediaSsrc);
  // Only the fields a row names are compared; the others in its frame go unchecked.
  struct Row {
    const char* name;
    size_t frame;
    std::map<std::string, std::string> fields;
  };
  const Row rows[] = {
      {"SR with a block carrying LSR and DLSR, SDES, DLRR",
       0,
       {{"rtcp.pt", "200,202,207"},
        {"rtcp.senderssrc", sender_ssrc + "," + sender_ssrc},
        {"rtcp.sender.packetcount", "77"},
        {"rtcp.sender.octetcount", "88000"},
        {"rtcp.timestamp.rtp", std::to_string(9000 + 900)},
        // The block's source, then the SDES chunk and the DLRR item.
        {"rtcp.ssrc.identifier", Hex32(kReportedSsrc) + "," + sender_ssrc + "," + media},
        {"rtcp.ssrc.lsr", "305419896"},
        {"rtcp.ssrc.dlsr", "32768"},
        {"rtcp.sdes.text", kCname},
        {"rtcp.xr.bt", "5"},
        {"rtcp.xr.lrr", "195939070"},
        {"rtcp.xr.dlrr", "32768"}}},
      {"BYE after RR and SDES when sending stops",
       1,
       {{"rtcp.pt", "201,202,203"}, {"rtcp.sdes.text", kCname}}},
      {"RR, SDES, XR receiver reference time and DLRR",
       2,
       {{"rtcp.pt", "201,202,207"},
        {"rtcp.xr.bt", "4,5"},
        {"rtcp.xr.timestamp", "Nov 14, 2023 22:13:20.500000000 UTC"},  // the clock's NTP time
        {"rtcp.xr.lrr", "195939070"}}},
      {"NACK to the first media SSRC",
       3,
       {{"rtcp.pt", "201,202,205"},
        {"rtcp.rtpfb.fmt", "1"},
        {"rtcp.mediassrc", media},
        {"rtcp.rtpfb.nack_pid", "100,101,105,130"},
        {"rtcp.rtpfb.nack_blp", "0x0011,0x0000"}}},
      {"NACK to the second media SSRC",
       4,
       {{"rtcp.rtpfb.fmt", "1"}, {"rtcp.mediassrc", Hex32(kOtherMediaSsrc)}, {"rtcp.rtpfb.nack_pid", "7"}}},
      {"PLI", 5, {{"rtcp.pt", "201,202,206"}, {"rtcp.psfb.fmt", "1"}, {"rtcp.mediassrc", media}}},
      {"FIR: the source in its request, media field 0",
       6,
       {{"rtcp.psfb.fmt", "4"},
        {"rtcp.mediassrc", Hex32(0)},
        {"rtcp.psfb.fir.fci.ssrc", media},
        {"rtcp.psfb.fir.fci.csn", "1"}}},
      {"a repeated FIR keeps its number", 7, {{"rtcp.psfb.fir.fci.ssrc", media}, {"rtcp.psfb.fir.fci.csn", "1"}}},
      {"SLI", 8, {{"rtcp.psfb.fmt", "2"}, {"rtcp.mediassrc", media}, {"rtcp.psfb.fir.sli.picture_id", "42"}}},
      {"REMB",
       9,
       {{"rtcp.psfb.fmt", "15"},
        // 1234567 as 154320 x 2^3: the 18-bit mantissa rounded down.
        {"rtcp.psfb.remb.fci.br_exp", "3"},
        {"rtcp.psfb.remb.fci.br_mantissa", "154320"},
        {"rtcp.psfb.remb.fci.ssrc", media + "," + Hex32(kOtherMediaSsrc)}}},
      {"a compound send names no media SSRC",
       10,
       {{"rtcp.pt", "201,202,206,205"}, {"rtcp.mediassrc", none + "," + none}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Frame& frame = frames.at(row.frame);
    for (const auto& [field, expected] : row.fields) EXPECT_EQ(frame.at(field), expected) << field;
  }

  // The long list: every datagram within 1500 bytes, every number read back.
  std::vector<uint16_t> read_back;
  // The long list was the last send, so its datagrams run from the count saved before it to the
  // end.
  for (size_t i = static_cast<size_t>(before_long_list); i < frames.size(); ++i) {
    SCOPED_TRACE("datagram " + std::to_string(i));
    const Frame& frame = frames[i];
    // The UDP length includes the 8-byte UDP header, which is taken off to get the RTCP size.
    EXPECT_LE(std::stoul(frame.at("udp.length")) - 8, 1500u);
    // Each datagram of the split list has to be a compound packet of its own, opening with an RR.
    EXPECT_EQ(SplitList(frame.at("rtcp.pt")).front(), "201");
    for (const std::string& target : SplitList(frame.at("rtcp.mediassrc"))) EXPECT_EQ(target, media);
    // Bit 2 stands for PID + 3, the second number of each pair.
    for (const std::string& blp : SplitList(frame.at("rtcp.rtpfb.nack_blp"))) EXPECT_EQ(blp, "0x0004");
    for (const std::string& pid : SplitList(frame.at("rtcp.rtpfb.nack_pid")))
      read_back.push_back(static_cast<uint16_t>(std::stoul(pid)));
  }
  // Compares order as well as content, so a number lost, doubled or moved at a datagram boundary
  // fails.
  EXPECT_EQ(read_back, asked);

  // tshark shows the REMB's bitrate in the field's text, not its value.
  const std::vector<std::string> remb = capture->read(
      {"-d", "udp.port==" + port + ",rtcp", "-Y", "udp.dstport == " + port + " && rtcp.psfb.fmt == 15", "-T", "pdml"});
  // Counted because the loop would pass without checking anything if no line matched.
  size_t bitrate_lines = 0;
  for (const std::string& line : remb) {
    if (line.find("name=\"rtcp.psfb.remb.fci.bitrate\"") == std::string::npos) continue;
    ++bitrate_lines;
    // The mantissa and exponent give 154320 x 8 = 1234560, 7 below the bitrate that was set.
    EXPECT_NE(line.find("showname=\"Maximum bit rate: 1234560\""), std::string::npos) << line;
  }
  EXPECT_EQ(bitrate_lines, 1u);
}

}  // namespace
}  // namespace vesmo
