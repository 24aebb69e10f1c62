/*
 * Checks that packets and settings handed to the video send test support come out where they
 * should. Real datagrams pass over loopback sockets: a UdpReader takes a free port, which is given
 * to the code under test or used as the source of an injected packet. The two tests that need no
 * network run the fixture with its threads off. The last test runs the listener and waits on
 * captured log text, since the request arrives asynchronously.
 */
#include "vesmo/testing/video_send/video_send_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "vesmo/testing/capturing_transport.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace test {
namespace {

// The two SSRCs differ only in their last byte, so the final log check can tell the media source
// from the feedback sender.
constexpr uint32_t kSsrc = 0x0FEED001;
constexpr uint32_t kPeerSsrc = 0x0FEED0F0;

// A socket on 127.0.0.1 that a test reads datagrams from.
class UdpReader {
 public:
  // Binding with port 0 lets the kernel pick a free port, and getsockname then reads back which
  // one, so parallel runs do not collide.
  UdpReader() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~UdpReader() { close(fd_); }
  int port() const { return port_; }
  // One datagram; empty when none came within the bound.
  std::vector<uint8_t> Read() {
    pollfd fds{fd_, POLLIN, 0};
    // Waits up to 10 seconds. A timeout and a poll error both return empty, so a lost datagram
    // fails the comparison instead of hanging the test.
    if (poll(&fds, 1, 10000) <= 0) return {};
    std::vector<uint8_t> data(2048);
    const ssize_t received = recv(fd_, data.data(), data.size(), 0);
    data.resize(received > 0 ? static_cast<size_t>(received) : 0);
    return data;
  }
  void SendTo(int port, const std::vector<uint8_t>& data) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(fd_, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&address), sizeof(address));
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(UdpSendTransportTest, RtpAndRtcpGoToTheirPorts) {
  UdpReader rtp;
  UdpReader rtcp;
  UdpSendTransport transport(rtp.port(), rtcp.port());
  ASSERT_TRUE(transport.ok());
  // Version 2, payload type 100, sequence number 1, timestamp 0, SSRC 0x01020304 and one payload
  // byte.
  const std::vector<uint8_t> packet = {0x80, 100, 0, 1, 0, 0, 0, 0, 1, 2, 3, 4, 0xAA};
  // A receiver report header whose length field 1 means two 32-bit words, hence 8 bytes.
  const std::vector<uint8_t> report = {0x81, 201, 0, 1, 1, 2, 3, 4};
  EXPECT_TRUE(transport.SendRtp(packet.data(), packet.size(), PacketOptions(), 0));
  EXPECT_TRUE(transport.SendRtcp(report.data(), report.size()));
  // Reading after both sends works because the bound sockets queue datagrams.
  EXPECT_EQ(packet, rtp.Read());
  EXPECT_EQ(report, rtcp.Read());
  EXPECT_EQ(1, transport.rtp_sent());
  EXPECT_EQ(1, transport.rtcp_sent());
}

TEST(VideoSendFixtureTest, PacketsWithoutTransportAreRefused) {
  SimulatedClock clock(1000000);
  VideoSendFixture::Options options;
  // Only a pointer is passed, so the clock is declared first and outlives the fixture.
  options.clock = &clock;
  options.start_threads = false;
  VideoSendFixture fixture(options);
  const uint8_t packet[12] = {0x80, 100};
  EXPECT_FALSE(fixture.SendRtp(packet, sizeof(packet), PacketOptions(), 0));
  CapturingTransport transport;
  fixture.SetSendTransport(&transport);
  EXPECT_TRUE(fixture.SendRtp(packet, sizeof(packet), PacketOptions(), 0));
  // One after two calls: the refused packet is not counted.
  EXPECT_EQ(1, fixture.rtp_packets_sent());
  EXPECT_EQ(1u, transport.rtp.size());
}

TEST(VideoSendFixtureTest, ConfigurationIsTheStreams) {
  VideoSendFixture::Options options;
  options.start_threads = false;
  options.stream_mode = 0;
  options.rtx_ssrc = 77;
  VideoSendFixture fixture(options);
  const VideoSendStreamConfig config = fixture.MakeSendConfig(100, "H264", 116, 117, "camera video");
  EXPECT_EQ(100, config.encoder_settings.payload_type);
  EXPECT_EQ(VideoSendFixture::kMaxPacketSize, config.rtp.max_packet_size);
  EXPECT_EQ(1000, config.rtp.nack.rtp_history_ms);
  EXPECT_EQ(116, config.rtp.fec.red_payload_type);
  EXPECT_EQ(117, config.rtp.fec.ulpfec_payload_type);
  EXPECT_EQ(std::vector<uint32_t>{77}, config.rtp.rtx.ssrcs);
  // Fatal on mismatch, because the next lines index element 0.
  ASSERT_EQ(1u, config.rtp.extensions.size());
  EXPECT_EQ(RtpExtension::kTransportSequenceNumber, config.rtp.extensions[0].uri);
  EXPECT_EQ(5, config.rtp.extensions[0].id);
  EXPECT_TRUE(config.rtp.ssrcs.empty());
}

// A picture loss indication from the far end reaches the channel's encoder
// through the UDP listener, the module and the encoder state feedback.
TEST(VideoSendFixtureTest, RtcpFromTheListenerReachesTheEncoder) {
  VideoSendFixture::Options options;
  options.ssrc = kSsrc;
  VideoSendFixture fixture(options);
  ASSERT_NE(nullptr, fixture.CreateSendChannel(100, "camera video"));
  ASSERT_EQ(0, fixture.send_channel()->SetSendCodecPayload(100, VideoSendFixture::MakeCodec(100, 320, 180)));
  const int port = fixture.StartRtcpListener();
  ASSERT_NE(0, port);

  // Capture must start before the datagram is sent, or the awaited line could be missed.
  LogCapture log;
  UdpReader peer;
  // Format 1 of type 206; length 2 means (2 + 1) * 4 = 12 bytes. Both SSRCs follow in network
  // order, so kSsrc becomes 0F EE D0 01.
  const std::vector<uint8_t> pli = {0x81,
                                    206,
                                    0,
                                    2,
                                    kPeerSsrc >> 24,
                                    (kPeerSsrc >> 16) & 0xFF,
                                    (kPeerSsrc >> 8) & 0xFF,
                                    kPeerSsrc & 0xFF,
                                    kSsrc >> 24,
                                    (kSsrc >> 16) & 0xFF,
                                    (kSsrc >> 8) & 0xFF,
                                    kSsrc & 0xFF};
  peer.SendTo(port, pli);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Matches the text without a number, so a request with a wrong SSRC ends the wait at once and
  // fails below.
  while (!log.Contains("ViEEncoder::OnReceivedIntraFrameRequest ssrc = ") &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(log.Contains("ViEEncoder::OnReceivedIntraFrameRequest ssrc = " + std::to_string(kSsrc)));
  // Stopped explicitly while log and peer still exist, as both are destroyed before the fixture.
  fixture.StopRtcpListener();
}

}  // namespace
}  // namespace test
}  // namespace vesmo
