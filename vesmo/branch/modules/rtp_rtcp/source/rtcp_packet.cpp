#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/byte_io.h"

namespace vesmo {
namespace rtcp {

namespace {
constexpr uint8_t kVersion = 2;

void AppendHeader(std::vector<uint8_t>* out, uint8_t count, uint8_t type, size_t body_bytes) {
  const size_t words = (CommonHeader::kHeaderSizeBytes + body_bytes) / 4 - 1;
  out->push_back(static_cast<uint8_t>(kVersion << 6 | count));
  out->push_back(type);
  out->push_back(static_cast<uint8_t>(words >> 8));
  out->push_back(static_cast<uint8_t>(words));
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
  const size_t at = out->size();
  out->resize(at + 4);
  ByteWriter<uint32_t>::WriteBigEndian(out->data() + at, value);
}

void AppendBlocks(std::vector<uint8_t>* out, const std::vector<ReportBlock>& blocks) {
  for (const ReportBlock& block : blocks) {
    const size_t at = out->size();
    out->resize(at + ReportBlock::kLength);
    block.Create(out->data() + at);
  }
}

// Reads count blocks from the payload after skip bytes; false when they do
// not fit.
bool ParseBlocks(const CommonHeader& packet, size_t skip, std::vector<ReportBlock>* blocks) {
  const size_t count = packet.count();
  if (packet.payload_size_bytes() < skip + count * ReportBlock::kLength) return false;
  blocks->assign(count, ReportBlock());
  for (size_t i = 0; i < count; ++i) (*blocks)[i].Parse(packet.payload() + skip + i * ReportBlock::kLength);
  return true;
}
}  // namespace

bool CommonHeader::Parse(const uint8_t* buffer, size_t size) {
  if (buffer == nullptr || size < kHeaderSizeBytes) return false;
  if ((buffer[0] >> 6) != kVersion) return false;
  const bool has_padding = (buffer[0] & 0x20) != 0;
  count_or_format_ = buffer[0] & 0x1f;
  packet_type_ = buffer[1];
  const size_t length = (ByteReader<uint16_t>::ReadBigEndian(buffer + 2) + size_t{1}) * 4;
  if (length > size) return false;
  payload_ = buffer + kHeaderSizeBytes;
  payload_size_ = length - kHeaderSizeBytes;
  padding_size_ = 0;
  if (has_padding) {
    if (payload_size_ == 0) return false;
    padding_size_ = buffer[length - 1];
    if (padding_size_ == 0 || padding_size_ > payload_size_) return false;
    payload_size_ -= padding_size_;
  }
  return true;
}

void ReportBlock::Parse(const uint8_t* buffer) {
  source_ssrc = ByteReader<uint32_t>::ReadBigEndian(buffer);
  fraction_lost = buffer[4];
  // A negative loss (duplicates) reads as none.
  const int32_t lost = ByteReader<int32_t, 3>::ReadBigEndian(buffer + 5);
  cumulative_lost = lost < 0 ? 0 : static_cast<uint32_t>(lost);
  extended_high_seq_num = ByteReader<uint32_t>::ReadBigEndian(buffer + 8);
  jitter = ByteReader<uint32_t>::ReadBigEndian(buffer + 12);
  last_sr = ByteReader<uint32_t>::ReadBigEndian(buffer + 16);
  delay_since_last_sr = ByteReader<uint32_t>::ReadBigEndian(buffer + 20);
}

void ReportBlock::Create(uint8_t* buffer) const {
  ByteWriter<uint32_t>::WriteBigEndian(buffer, source_ssrc);
  buffer[4] = fraction_lost;
  ByteWriter<uint32_t, 3>::WriteBigEndian(buffer + 5, std::min(cumulative_lost, kMaxCumulativeLost));
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 8, extended_high_seq_num);
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 12, jitter);
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 16, last_sr);
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 20, delay_since_last_sr);
}

bool ReceiverReport::Parse(const CommonHeader& packet) {
  if (packet.type() != kPacketType || packet.payload_size_bytes() < 4) return false;
  if (!ParseBlocks(packet, 4, &report_blocks)) return false;
  sender_ssrc = ByteReader<uint32_t>::ReadBigEndian(packet.payload());
  return true;
}

bool ReceiverReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks.size() >= kMaxNumberOfReportBlocks) return false;
  report_blocks.push_back(block);
  return true;
}

void ReceiverReport::Build(std::vector<uint8_t>* out) const {
  AppendHeader(out, static_cast<uint8_t>(report_blocks.size()), kPacketType,
               4 + report_blocks.size() * ReportBlock::kLength);
  AppendU32(out, sender_ssrc);
  AppendBlocks(out, report_blocks);
}

bool SenderReport::Parse(const CommonHeader& packet) {
  if (packet.type() != kPacketType || packet.payload_size_bytes() < kSenderInfoLength) return false;
  if (!ParseBlocks(packet, kSenderInfoLength, &report_blocks)) return false;
  const uint8_t* p = packet.payload();
  sender_ssrc = ByteReader<uint32_t>::ReadBigEndian(p);
  ntp_seconds = ByteReader<uint32_t>::ReadBigEndian(p + 4);
  ntp_fractions = ByteReader<uint32_t>::ReadBigEndian(p + 8);
  rtp_timestamp = ByteReader<uint32_t>::ReadBigEndian(p + 12);
  sender_packet_count = ByteReader<uint32_t>::ReadBigEndian(p + 16);
  sender_octet_count = ByteReader<uint32_t>::ReadBigEndian(p + 20);
  return true;
}

bool SenderReport::AddReportBlock(const ReportBlock& block) {
  if (report_blocks.size() >= ReceiverReport::kMaxNumberOfReportBlocks) return false;
  report_blocks.push_back(block);
  return true;
}

void SenderReport::Build(std::vector<uint8_t>* out) const {
  AppendHeader(out, static_cast<uint8_t>(report_blocks.size()), kPacketType,
               kSenderInfoLength + report_blocks.size() * ReportBlock::kLength);
  for (uint32_t value : {sender_ssrc, ntp_seconds, ntp_fractions, rtp_timestamp, sender_packet_count,
                         sender_octet_count}) {
    AppendU32(out, value);
  }
  AppendBlocks(out, report_blocks);
}

}  // namespace rtcp
}  // namespace vesmo
