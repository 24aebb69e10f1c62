// The packets the audio retransmission unpacker rebuilds, sent over
// loopback and dissected by tshark: an independent reader of RTP and of
// its header extensions.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/packet_capture.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_header_parser.h"
#include "vesmo/modules/rtp_rtcp/source/audio_retra_red_buffer.h"

namespace vesmo {
namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::PacketCapture;

// A UDP socket bound on 127.0.0.1 to a port of the system's choice.
class LoopbackSocket {
 public:
  static constexpr int kReceiveTimeoutSeconds = 5;

  LoopbackSocket() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    // A bound on a lost datagram, not a measurement.
    timeval timeout{kReceiveTimeoutSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  uint16_t port() const { return port_; }

  bool SendTo(uint16_t port, const Bytes& datagram) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    return ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(datagram.size());
  }

  bool Receive() const {
    uint8_t buffer[2048];
    return ::recv(fd_, buffer, sizeof(buffer), 0) > 0;
  }

 private:
  const int fd_;
  uint16_t port_ = 0;
};

// tshark says it is capturing a little before it really is: probes sent
// until one shows in the capture tell when it is.
constexpr int kProbeRounds = 40;

bool WaitUntilCapturing(const PacketCapture& capture, const LoopbackSocket& from, uint16_t probe_port) {
  const std::vector<std::string> filter = {"-Y", "udp.dstport == " + std::to_string(probe_port)};
  for (int round = 0; round < kProbeRounds; ++round) {
    if (!from.SendTo(probe_port, {0})) return false;
    if (!capture.read(filter).empty()) return true;
  }
  return false;
}

// A carrier as an audio sender with retransmission writes it: marker,
// payload type 111, sequence number 1000, timestamp 96000, two CSRCs, and
// a two-byte extension block (profile 0x1001) with the level (ID 1) and
// three earlier frames (IDs 240 to 242, newest first).
Bytes CarrierPacket() {
  Bytes p = {0x92, 0x80 | 111, 0x03, 0xE8, 0x00, 0x01, 0x77, 0x00, 0x11, 0x22, 0x33, 0x44,
             0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
  Bytes block = {0x01, 0x02, 0x89, 0x00,                    // level 9, voice
                 0xF0, 0x03, 0x85, 0xA1, 0xA2,              // frame 1 back: level 5, voice
                 0xF1, 0x02, 0x06, 0xB1,                    // frame 2 back: level 6
                 0xF2, 0x04, 0x87, 0xC1, 0xC2, 0xC3};       // frame 3 back: level 7, voice
  while (block.size() % 4) block.push_back(0);
  p.insert(p.end(), {0x10, 0x01, 0x00, static_cast<uint8_t>(block.size() / 4)});
  p.insert(p.end(), block.begin(), block.end());
  p.insert(p.end(), {0xD1, 0xD2, 0xD3});
  return p;
}

TEST(AudioRetransmissionCaptureTest, TsharkReadsTheRebuiltPackets) {
  LoopbackSocket receiver;
  LoopbackSocket sender;
  LoopbackSocket probe_sink;
  ASSERT_NE(receiver.port(), 0);
  ASSERT_NE(sender.port(), 0);
  ASSERT_NE(probe_sink.port(), 0);
  const std::string port = std::to_string(receiver.port());
  std::string why;
  std::unique_ptr<PacketCapture> capture = PacketCapture::start(
      "lo", "udp and (dst port " + port + " or dst port " + std::to_string(probe_sink.port()) + ")", &why);
  if (!capture) GTEST_SKIP() << why;
  ASSERT_TRUE(WaitUntilCapturing(*capture, sender, probe_sink.port()));

  // As the voice receive channel does it: parse, unpack, take out oldest first.
  const Bytes carrier = CarrierPacket();
  std::unique_ptr<RtpHeaderParser> parser = RtpHeaderParser::Create();
  RTPHeader header;
  ASSERT_TRUE(parser->Parse(carrier.data(), carrier.size(), &header));
  ASSERT_EQ(header.extension.redAudioPayloads.size(), 3u);
  AudioRetraRedBuffer buffer;
  ASSERT_EQ(buffer.InsertUnpacked(header, carrier.data(), carrier.size(), 960), 0);
  RTPHeader out;
  Bytes bytes;
  int sent = 0;
  while (buffer.PopOldest(&out, &bytes) == 0) {
    ASSERT_TRUE(sender.SendTo(receiver.port(), bytes));
    ++sent;
  }
  ASSERT_EQ(sent, 4);
  for (int i = 0; i < sent; ++i) ASSERT_TRUE(receiver.Receive()) << "datagram " << i;

  const std::vector<std::string> rows = capture->readAtLeast(
      static_cast<size_t>(sent),
      {"-d", "udp.port==" + port + ",rtp", "-Y", "udp.dstport == " + port, "-T", "fields", "-E", "separator=|", "-e",
       "rtp.seq", "-e", "rtp.timestamp", "-e", "rtp.p_type", "-e", "rtp.marker", "-e", "rtp.csrc.item", "-e",
       "rtp.ext.profile", "-e", "rtp.ext.rfc5285.id", "-e", "rtp.ext.rfc5285.data", "-e", "rtp.payload"});
  // seq|timestamp|type|marker|CSRCs|profile|element IDs|element data|payload
  const std::string csrcs = "0x01020304,0x05060708";
  const std::vector<std::string> expected = {
      "997|93120|111|1|" + csrcs + "|0xbede|1|87|c1c2c3",
      "998|94080|111|1|" + csrcs + "|0xbede|1|06|b1",
      "999|95040|111|1|" + csrcs + "|0xbede|1|85|a1a2",
      "1000|96000|111|1|" + csrcs + "|0x1001|1,240,241,242|8900,85a1a2,06b1,87c1c2c3|d1d2d3",
  };
  EXPECT_EQ(rows, expected);
}

}  // namespace
}  // namespace vesmo
