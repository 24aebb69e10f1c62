#pragma once

// Around the retransmission peer tests: a seeded loss of media packets on the
// UDP relay that never touches a retransmission and remembers what it took
// and what came back, the two relays between a sender and GStreamer's
// receiving rtpbin, WAV reading and tshark's field rows.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/support/packet_capture.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/network_shim.h"

namespace corandel::engine_test {

// What the lossy hop did, filled on the relay's thread.
class LossRecord {
 public:
  std::set<uint16_t> dropped() const;
  // Original sequence numbers of the retransmissions that passed.
  std::set<uint16_t> retransmitted() const;
  int64_t retransmissions() const;
  // Every dropped packet has passed again as a retransmission.
  bool AllRecovered() const;

  void AddDropped(uint16_t sequence_number);
  void AddRetransmission(uint16_t original_sequence_number);

 private:
  mutable std::mutex mutex_;
  std::set<uint16_t> dropped_;
  std::set<uint16_t> retransmitted_;
  int64_t retransmissions_ = 0;
};

// The relay's rules for one media stream: packets of payload_type are lost
// with probability loss_rate (seeded draws), except the very first and those
// whose RTP time is tail_ticks or more after it (a loss there has no later
// packet to reveal it); packets of rtx_payload_type always pass, recorded.
std::vector<vesmo::test::NetworkRule> LossyMediaRules(uint8_t payload_type, uint8_t rtx_payload_type,
                                                      double loss_rate, uint64_t seed, uint32_t tail_ticks,
                                                      std::shared_ptr<LossRecord> record);

// RTP from the sender to the receiver through the lossy rules; RTCP both
// ways through a second relay. The receiver's ports are known before the
// RTP relay starts; the sender's RTCP port may be 0 (learned).
class PeerRelays {
 public:
  PeerRelays() = default;
  PeerRelays(const PeerRelays&) = delete;
  PeerRelays& operator=(const PeerRelays&) = delete;

  bool StartRtcp(int sender_rtcp_port, int receiver_rtcp_port, std::string* error);
  bool StartRtp(int receiver_rtp_port, std::vector<vesmo::test::NetworkRule> rules, std::string* error);

  // Where the sender sends.
  int rtp_port() const { return rtp_->port_a(); }
  int sender_rtcp_port() const { return rtcp_->port_a(); }
  // Where the receiver sends its RTCP.
  int receiver_rtcp_port() const { return rtcp_->port_b(); }

  vesmo::test::UdpRelay& rtp() { return *rtp_; }
  vesmo::test::UdpRelay& rtcp() { return *rtcp_; }

 private:
  std::unique_ptr<vesmo::test::UdpRelay> rtp_;
  std::unique_ptr<vesmo::test::UdpRelay> rtcp_;
};

// Our module's way out: RTP and RTCP from sockets of their own to the ports
// given; the RTCP socket also takes what comes back. Safe from any thread.
class UdpModuleTransport : public vesmo::Transport {
 public:
  void SetDestinations(int rtp_port, int rtcp_port);
  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& options,
               int64_t capture_time_ms) override;
  bool SendRtcp(const uint8_t* packet, size_t length) override;

  LoopbackUdpSocket& rtcp_socket() { return rtcp_socket_; }
  int64_t rtp_sent() const { return rtp_sent_; }
  int64_t rtcp_sent() const { return rtcp_sent_; }

 private:
  LoopbackUdpSocket rtp_socket_;
  LoopbackUdpSocket rtcp_socket_;
  std::atomic<int> rtp_port_{0};
  std::atomic<int> rtcp_port_{0};
  std::atomic<int64_t> rtp_sent_{0};
  std::atomic<int64_t> rtcp_sent_{0};
};

// A network thread: what arrives at the socket goes into the module's
// IncomingRtcpPacket; the generic NACKs and receiver reports in each
// compound are counted on the way.
class RtcpFeed {
 public:
  RtcpFeed(LoopbackUdpSocket* socket, vesmo::RtpRtcp* module);
  ~RtcpFeed();
  RtcpFeed(const RtcpFeed&) = delete;
  RtcpFeed& operator=(const RtcpFeed&) = delete;

  void Stop();

  int64_t packets() const { return packets_; }
  // Packets IncomingRtcpPacket refused.
  int64_t refused() const { return refused_; }
  // Generic NACKs and receiver reports with at least one block.
  int64_t nacks() const { return nacks_; }
  int64_t reports() const { return reports_; }

 private:
  void Run();

  LoopbackUdpSocket* const socket_;
  vesmo::RtpRtcp* const module_;
  std::atomic<bool> stop_{false};
  std::atomic<int64_t> packets_{0};
  std::atomic<int64_t> refused_{0};
  std::atomic<int64_t> nacks_{0};
  std::atomic<int64_t> reports_{0};
  std::thread thread_;
};

// The samples of a 16-bit PCM WAV file's data chunk; empty when it has none.
Bytes WavData(const Bytes& file);

// Probes sent until one shows in the capture: tshark reports it is capturing
// a little before it really is.
bool WaitUntilCapturing(const testsupport::PacketCapture& capture, LoopbackUdpSocket& from, int probe_port);

// tshark's values of the fields, for each RTP packet sent to the port, with
// every occurrence of a field joined by commas.
std::vector<std::vector<std::string>> ReadRtpFields(const testsupport::PacketCapture& capture, int port,
                                                    size_t at_least, const std::vector<std::string>& fields);

// The same for each datagram sent to the port, read as RTCP, keyed by field.
using RtcpFields = std::map<std::string, std::string>;
std::vector<RtcpFields> ReadRtcpFields(const testsupport::PacketCapture& capture, int port, size_t at_least,
                                       const std::vector<std::string>& fields);

std::vector<std::string> SplitList(const std::string& text, char separator = ',');
Bytes FromHex(const std::string& hex);
std::string Hex32(uint32_t value);

}  // namespace corandel::engine_test
