// RTCP packets: the header every packet starts with, reports, SDES and BYE
// (RFC 3550), generic NACK and PLI/SLI (RFC 4585), FIR (RFC 5104), REMB and
// XR receiver reference time / DLRR (RFC 3611). Parsers check every length
// against the bytes that hold it and never read past them; Build appends
// one whole packet to out.
#ifndef VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
#define VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_

#include <cstddef>
#include <cstdint>
#include <string>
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


// CNAME items only: the other SDES items are skipped when parsed, and a
// chunk without a CNAME is left out.
class Sdes {
 public:
  static constexpr uint8_t kPacketType = 202;
  static constexpr size_t kMaxNumberOfChunks = 0x1f;
  static constexpr size_t kMaxCnameLength = 255;

  struct Chunk {
    uint32_t ssrc = 0;
    std::string cname;
  };

  bool Parse(const CommonHeader& packet);
  // False once 31 chunks are held or for a CNAME longer than 255 bytes.
  bool AddCName(uint32_t ssrc, std::string cname);
  void Build(std::vector<uint8_t>* out) const;

  std::vector<Chunk> chunks;
};

// Parsing refuses a BYE that names no source.
class Bye {
 public:
  static constexpr uint8_t kPacketType = 203;

  bool Parse(const CommonHeader& packet);
  void Build(std::vector<uint8_t>* out) const;

  uint32_t sender_ssrc = 0;
  std::vector<uint32_t> csrcs;  // at most 30 go out
  std::string reason;           // at most 255 bytes go out
};

// Transport-layer (205) and payload-specific (206) feedback: sender SSRC
// and media SSRC, then the feedback control information.
class Rtpfb {
 public:
  static constexpr uint8_t kPacketType = 205;
};
class Psfb {
 public:
  static constexpr uint8_t kPacketType = 206;
};

// Generic NACK: the sequence numbers are packed into PID + BLP pairs.
class Nack {
 public:
  static constexpr uint8_t kFeedbackMessageType = 1;
  static constexpr size_t kNackItemLength = 4;

  bool Parse(const CommonHeader& packet);
  void Build(std::vector<uint8_t>* out) const;
  // Bytes Build appends for these numbers.
  static size_t PacketSize(const std::vector<uint16_t>& packet_ids);

  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::vector<uint16_t> packet_ids;  // parsed: every number the items name, in item order
};

class Pli {
 public:
  static constexpr uint8_t kFeedbackMessageType = 1;

  bool Parse(const CommonHeader& packet);
  void Build(std::vector<uint8_t>* out) const;

  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
};

// Slice loss indication.
class Sli {
 public:
  static constexpr uint8_t kFeedbackMessageType = 2;

  struct Macroblocks {
    uint16_t first = 0;   // 13 bits
    uint16_t number = 0;  // 13 bits
    uint8_t picture_id = 0;  // 6 bits
  };

  bool Parse(const CommonHeader& packet);
  void Build(std::vector<uint8_t>* out) const;

  uint32_t sender_ssrc = 0;
  uint32_t media_ssrc = 0;
  std::vector<Macroblocks> items;
};

// Full intra request: the media SSRC field is 0 on the wire; every entry
// names the source it asks and carries its own command sequence number.
class Fir {
 public:
  static constexpr uint8_t kFeedbackMessageType = 4;

  struct Request {
    uint32_t ssrc = 0;
    uint8_t seq_nr = 0;
  };

  bool Parse(const CommonHeader& packet);
  void Build(std::vector<uint8_t>* out) const;

  uint32_t sender_ssrc = 0;
  std::vector<Request> requests;
};

// Receiver estimated maximum bitrate: application-layer feedback ("REMB"),
// the bitrate as a 6-bit exponent and an 18-bit mantissa, rounded down.
class Remb {
 public:
  static constexpr uint8_t kFeedbackMessageType = 15;
  static constexpr size_t kMaxNumberOfSsrcs = 0xff;

  bool Parse(const CommonHeader& packet);
  void Build(std::vector<uint8_t>* out) const;

  uint32_t sender_ssrc = 0;
  uint64_t bitrate_bps = 0;
  std::vector<uint32_t> ssrcs;  // at most 255 go out
};

// Extended report with the two block types in use: receiver reference time
// (4) and DLRR (5). Other block types are skipped when parsed.
class ExtendedReports {
 public:
  static constexpr uint8_t kPacketType = 207;

  struct Rrtr {
    uint32_t ntp_seconds = 0;
    uint32_t ntp_fractions = 0;
  };
  struct DlrrItem {
    uint32_t ssrc = 0;
    uint32_t last_rr = 0;               // middle 32 bits of the RRTR's NTP time
    uint32_t delay_since_last_rr = 0;   // 1/65536 s
  };

  bool Parse(const CommonHeader& packet);
  void Build(std::vector<uint8_t>* out) const;

  uint32_t sender_ssrc = 0;
  std::vector<Rrtr> rrtrs;       // at most one is built
  std::vector<DlrrItem> dlrr;    // built as one DLRR block when not empty
};

// The middle 32 bits of a 64-bit NTP time (LSR, DLRR's last RR).
inline uint32_t CompactNtp(uint32_t ntp_seconds, uint32_t ntp_fractions) {
  return (ntp_seconds << 16) | (ntp_fractions >> 16);
}
// Compact NTP units (1/65536 s) to ms, rounded to the nearest.
int64_t CompactNtpRttToMs(uint32_t compact_ntp_interval);

}  // namespace rtcp
}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_RTP_RTCP_SOURCE_RTCP_PACKET_H_
