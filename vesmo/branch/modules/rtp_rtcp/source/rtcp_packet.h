// RTCP packets of RFC 3550: the header every packet starts with, report
// blocks, sender and receiver reports. Parsers check every length against
// the bytes that hold it and never read past them.
#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vesmo {
namespace rtcp {

// The 4-byte header and the bounds of one packet inside a compound one.
class CommonHeader {
 public:
  static constexpr size_t kHeaderSizeBytes = 4;

  // False for a version other than 2, a length that runs past size, or
  // padding that is empty or larger than the payload.
  bool Parse(const uint8_t* buffer, size_t size);

  uint8_t type() const { return packet_type_; }
  uint8_t fmt() const { return count_or_format_; }
  uint8_t count() const { return count_or_format_; }
  const uint8_t* payload() const { return payload_; }
  size_t payload_size_bytes() const { return payload_size_; }
  size_t packet_size() const { return kHeaderSizeBytes + payload_size_ + padding_size_; }
  const uint8_t* NextPacket() const { return payload_ + payload_size_ + padding_size_; }

 private:
  uint8_t count_or_format_ = 0;
  uint8_t packet_type_ = 0;
  size_t padding_size_ = 0;
  size_t payload_size_ = 0;
  const uint8_t* payload_ = nullptr;
};

// One reception report of a sender or receiver report.
class ReportBlock {
 public:
  static constexpr size_t kLength = 24;
  static constexpr uint32_t kMaxCumulativeLost = 0x7FFFFF;  // signed 24-bit field

  // The caller gives at least kLength bytes.
  void Parse(const uint8_t* buffer);
  void Create(uint8_t* buffer) const;

  uint32_t source_ssrc = 0;
  uint8_t fraction_lost = 0;
  uint32_t cumulative_lost = 0;  // clamped to kMaxCumulativeLost on the wire
  uint32_t extended_high_seq_num = 0;
  uint32_t jitter = 0;
  uint32_t last_sr = 0;
  uint32_t delay_since_last_sr = 0;
};

class ReceiverReport {
 public:
  static constexpr uint8_t kPacketType = 201;
  static constexpr size_t kMaxNumberOfReportBlocks = 0x1f;

  bool Parse(const CommonHeader& packet);
  // False once 31 blocks are held.
  bool AddReportBlock(const ReportBlock& block);
  void Build(std::vector<uint8_t>* out) const;  // appended

  uint32_t sender_ssrc = 0;
  std::vector<ReportBlock> report_blocks;
};

class SenderReport {
 public:
  static constexpr uint8_t kPacketType = 200;
  static constexpr size_t kSenderInfoLength = 24;  // SSRC included

  bool Parse(const CommonHeader& packet);
  bool AddReportBlock(const ReportBlock& block);
  void Build(std::vector<uint8_t>* out) const;

  uint32_t sender_ssrc = 0;
  uint32_t ntp_seconds = 0;
  uint32_t ntp_fractions = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t sender_packet_count = 0;
  uint32_t sender_octet_count = 0;
  std::vector<ReportBlock> report_blocks;
};

}  // namespace rtcp
}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
