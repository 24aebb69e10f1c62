#include "tests/engine/rtx_peer_support.h"

#include <algorithm>
#include <sstream>

namespace corandel::engine_test {
namespace {

using vesmo::test::NetworkConditions;
using vesmo::test::NetworkRule;
using vesmo::test::PacketFilter;
using vesmo::test::ShimPacket;
using vesmo::test::UdpRelay;

constexpr size_t kRtpHeaderSize = 12;
constexpr int kProbeRounds = 40;
constexpr int kRtcpPollMs = 20;
constexpr uint8_t kRtcpRr = 201;
constexpr uint8_t kRtcpRtpFeedback = 205;
constexpr uint8_t kGenericNackFormat = 1;

uint16_t ReadU16(const uint8_t* data) { return static_cast<uint16_t>((data[0] << 8) | data[1]); }

uint32_t ReadU32(const uint8_t* data) {
  return (uint32_t{data[0]} << 24) | (uint32_t{data[1]} << 16) | (uint32_t{data[2]} << 8) | data[3];
}

uint32_t ReadLe32(const uint8_t* data) {
  return uint32_t{data[0]} | (uint32_t{data[1]} << 8) | (uint32_t{data[2]} << 16) | (uint32_t{data[3]} << 24);
}

// The draws and the stream's first RTP time; only the relay's thread uses it.
struct LossDraws {
  std::mt19937_64 random;
  std::uniform_real_distribution<double> uniform{0.0, 1.0};
  uint32_t first_timestamp = 0;
};

}  // namespace

std::set<uint16_t> LossRecord::dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

std::set<uint16_t> LossRecord::retransmitted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retransmitted_;
}

int64_t LossRecord::retransmissions() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return retransmissions_;
}

bool LossRecord::AllRecovered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::includes(retransmitted_.begin(), retransmitted_.end(), dropped_.begin(), dropped_.end());
}

void LossRecord::AddDropped(uint16_t sequence_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  dropped_.insert(sequence_number);
}

void LossRecord::AddRetransmission(uint16_t original_sequence_number) {
  std::lock_guard<std::mutex> lock(mutex_);
  retransmitted_.insert(original_sequence_number);
  ++retransmissions_;
}

std::vector<NetworkRule> LossyMediaRules(uint8_t payload_type, uint8_t rtx_payload_type, double loss_rate,
                                         uint64_t seed, uint32_t tail_ticks, std::shared_ptr<LossRecord> record) {
  auto draws = std::make_shared<LossDraws>();
  draws->random.seed(seed);
  NetworkRule media;
  media.filter = PacketFilter::RtpPayloadType(payload_type);
  media.drop = [draws, loss_rate, tail_ticks, record](const ShimPacket& packet) {
    if (packet.length < kRtpHeaderSize) return false;
    const uint32_t timestamp = ReadU32(packet.data + 4);
    if (packet.index == 0) {
      draws->first_timestamp = timestamp;
      return false;
    }
    if (static_cast<uint32_t>(timestamp - draws->first_timestamp) >= tail_ticks) return false;
    if (draws->uniform(draws->random) >= loss_rate) return false;
    record->AddDropped(ReadU16(packet.data + 2));
    return true;
  };
  NetworkRule rtx;
  rtx.filter = PacketFilter::RtpPayloadType(rtx_payload_type);
  rtx.drop = [record](const ShimPacket& packet) {
    const std::optional<RtpPacketView> view = ParseRtpPacket(Bytes(packet.data, packet.data + packet.length));
    if (view && view->payload_length >= 2) record->AddRetransmission(ReadU16(packet.data + view->payload_offset));
    return false;
  };
  return {media, rtx};
}

bool PeerRelays::StartRtcp(int sender_rtcp_port, int receiver_rtcp_port, std::string* error) {
  UdpRelay::Config config;
  config.peer_a_port = sender_rtcp_port;
  config.peer_b_port = receiver_rtcp_port;
  rtcp_ = std::make_unique<UdpRelay>(std::move(config));
  return rtcp_->Start(error);
}

bool PeerRelays::StartRtp(int receiver_rtp_port, std::vector<NetworkRule> rules, std::string* error) {
  UdpRelay::Config config;
  config.peer_b_port = receiver_rtp_port;
  config.a_to_b.rules = std::move(rules);
  rtp_ = std::make_unique<UdpRelay>(std::move(config));
  return rtp_->Start(error);
}

void UdpModuleTransport::SetDestinations(int rtp_port, int rtcp_port) {
  rtp_port_ = rtp_port;
  rtcp_port_ = rtcp_port;
}

bool UdpModuleTransport::SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions&, int64_t) {
  ++rtp_sent_;
  return rtp_socket_.SendTo(rtp_port_, Bytes(packet, packet + length));
}

bool UdpModuleTransport::SendRtcp(const uint8_t* packet, size_t length) {
  ++rtcp_sent_;
  return rtcp_socket_.SendTo(rtcp_port_, Bytes(packet, packet + length));
}

RtcpFeed::RtcpFeed(LoopbackUdpSocket* socket, vesmo::RtpRtcp* module)
    : socket_(socket), module_(module), thread_([this] { Run(); }) {}

RtcpFeed::~RtcpFeed() { Stop(); }

void RtcpFeed::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void RtcpFeed::Run() {
  while (!stop_) {
    const std::optional<Bytes> packet = socket_->Receive(kRtcpPollMs);
    if (!packet) continue;
    ++packets_;
    for (size_t pos = 0; pos + 4 <= packet->size();) {
      const uint8_t* header = packet->data() + pos;
      const uint8_t count = header[0] & 0x1F;
      if (header[1] == kRtcpRtpFeedback && count == kGenericNackFormat) ++nacks_;
      if (header[1] == kRtcpRr && count > 0) ++reports_;
      pos += 4 + 4 * size_t{ReadU16(header + 2)};
    }
    if (module_->IncomingRtcpPacket(packet->data(), packet->size()) != 0) ++refused_;
  }
}

Bytes WavData(const Bytes& file) {
  if (file.size() < 12 || std::string(file.begin(), file.begin() + 4) != "RIFF" ||
      std::string(file.begin() + 8, file.begin() + 12) != "WAVE") {
    return {};
  }
  for (size_t pos = 12; pos + 8 <= file.size();) {
    const std::string id(file.begin() + static_cast<ptrdiff_t>(pos), file.begin() + static_cast<ptrdiff_t>(pos + 4));
    const size_t length = ReadLe32(file.data() + pos + 4);
    const size_t start = pos + 8;
    if (id == "data") {
      const size_t end = std::min(file.size(), start + length);
      return Bytes(file.begin() + static_cast<ptrdiff_t>(start), file.begin() + static_cast<ptrdiff_t>(end));
    }
    pos = start + length + (length & 1);
  }
  return {};
}

bool WaitUntilCapturing(const testsupport::PacketCapture& capture, LoopbackUdpSocket& from, int probe_port) {
  const std::vector<std::string> filter = {"-Y", "udp.dstport == " + std::to_string(probe_port)};
  for (int round = 0; round < kProbeRounds; ++round) {
    if (!from.SendTo(probe_port, {0})) return false;
    if (!capture.read(filter).empty()) return true;
  }
  return false;
}

namespace {

// Every occurrence of a field joined by commas, the fields by '|'.
std::vector<std::vector<std::string>> ReadFieldRows(const testsupport::PacketCapture& capture,
                                                    const std::string& decode_as, const std::string& filter,
                                                    size_t at_least, const std::vector<std::string>& fields) {
  std::vector<std::string> arguments = {"-d", decode_as, "-Y", filter, "-T", "fields", "-E", "separator=|",
                                        "-E", "occurrence=a", "-E", "aggregator=,"};
  for (const std::string& field : fields) {
    arguments.push_back("-e");
    arguments.push_back(field);
  }
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : capture.readAtLeast(at_least, arguments)) {
    std::vector<std::string> row = SplitList(line, '|');
    row.resize(fields.size());
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::vector<std::vector<std::string>> ReadRtpFields(const testsupport::PacketCapture& capture, int port,
                                                    size_t at_least, const std::vector<std::string>& fields) {
  const std::string p = std::to_string(port);
  return ReadFieldRows(capture, "udp.port==" + p + ",rtp", "rtp && udp.dstport == " + p, at_least, fields);
}

std::vector<RtcpFields> ReadRtcpFields(const testsupport::PacketCapture& capture, int port, size_t at_least,
                                       const std::vector<std::string>& fields) {
  const std::string p = std::to_string(port);
  std::vector<RtcpFields> out;
  for (const std::vector<std::string>& row :
       ReadFieldRows(capture, "udp.port==" + p + ",rtcp", "udp.dstport == " + p, at_least, fields)) {
    RtcpFields named;
    for (size_t i = 0; i < fields.size(); ++i) named[fields[i]] = row[i];
    out.push_back(std::move(named));
  }
  return out;
}

std::vector<std::string> SplitList(const std::string& text, char separator) {
  std::vector<std::string> out;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, separator);) out.push_back(item);
  if (!text.empty() && text.back() == separator) out.emplace_back();
  return out;
}

Bytes FromHex(const std::string& hex) {
  Bytes out;
  int high = -1;
  for (char c : hex) {
    int value;
    if (c >= '0' && c <= '9') {
      value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      value = c - 'A' + 10;
    } else {
      continue;  // separators
    }
    if (high < 0) {
      high = value;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  return out;
}

std::string Hex32(uint32_t value) {
  std::ostringstream out;
  out << "0x" << std::hex;
  out.width(8);
  out.fill('0');
  out << value;
  return out.str();
}

}  // namespace corandel::engine_test
