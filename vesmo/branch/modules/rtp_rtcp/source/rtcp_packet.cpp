/*
 * Converts RTCP messages between their wire bytes and plain structs. CommonHeader::Parse checks
 * the 4-byte header and padding and finds the payload; a message's Parse then takes that header,
 * checks type and lengths, and fills its fields. Fields are set only once nothing more can fail,
 * so a message whose Parse returns false keeps its old content. Build appends one whole message to
 * the vector, so several calls on one vector make a compound packet. Multi-byte values are
 * big-endian throughout.
 */
#include "vesmo/branch/modules/rtp_rtcp/source/rtcp_packet.h"

#include <algorithm>
#include <utility>

#include "vesmo/branch/rtc_base/byte_io.h"

namespace vesmo {
namespace rtcp {

namespace {
constexpr uint8_t kVersion = 2;

// The length field holds the size in 32-bit words minus one: a body of 28 bytes gives (4 + 28) / 4
// - 1 = 7. The body has to be a multiple of 4, and count at most 31, since it shares its byte with
// the version and the padding bit, which stays clear.
void AppendHeader(std::vector<uint8_t>* out, uint8_t count, uint8_t type, size_t body_bytes) {
  const size_t words = (CommonHeader::kHeaderSizeBytes + body_bytes) / 4 - 1;
  out->push_back(static_cast<uint8_t>(kVersion << 6 | count));
  out->push_back(type);
  out->push_back(static_cast<uint8_t>(words >> 8));
  out->push_back(static_cast<uint8_t>(words));
}

void AppendU32(std::vector<uint8_t>* out, uint32_t value) {
  const size_t at = out->size();
  // Growing the vector can move its storage, so the write pointer is taken only afterwards.
  out->resize(at + 4);
  ByteWriter<uint32_t>::WriteBigEndian(out->data() + at, value);
}

void AppendZeros(std::vector<uint8_t>* out, size_t count) { out->insert(out->end(), count, 0); }

// Header, sender SSRC and media SSRC of a feedback message with fci_bytes
// of feedback control information.
void AppendFeedbackHeader(std::vector<uint8_t>* out, uint8_t fmt, uint8_t type, size_t fci_bytes,
                          uint32_t sender_ssrc, uint32_t media_ssrc) {
  AppendHeader(out, fmt, type, 8 + fci_bytes);
  AppendU32(out, sender_ssrc);
  AppendU32(out, media_ssrc);
}

constexpr uint8_t kSdesCnameTag = 1;
constexpr size_t kByeMaxCsrcs = 30;  // with the sender, the count field holds 31
constexpr size_t kMaxTextLength = 255;
constexpr uint8_t kXrRrtrBlockType = 4;
constexpr uint8_t kXrDlrrBlockType = 5;
constexpr size_t kXrBlockHeaderLength = 4;
constexpr size_t kXrRrtrLength = 8;
constexpr size_t kXrDlrrItemLength = 12;
constexpr uint32_t kRembIdentifier = 0x52454D42;  // "REMB"
constexpr uint32_t kRembMaxMantissa = 0x3FFFF;    // 18 bits

// A CNAME item and the null octets that end the chunk on a 32-bit boundary.
size_t SdesChunkSize(const Sdes::Chunk& chunk) { return 4 + ((2 + chunk.cname.size()) / 4 + 1) * 4; }

// Number of PID + BLP items the numbers pack into, each item taking its PID
// and the numbers right after it that lie 1..16 above it.
template <typename OnItem>
size_t ForEachNackItem(const std::vector<uint16_t>& ids, OnItem on_item) {
  size_t items = 0;
  // For 10, 11, 13, 40 the first item is PID 10 with bits 0 and 2 set, and 40 starts a second one.
  // A duplicate or a smaller number starts a new item too, so unsorted input costs space but loses
  // nothing. An empty list gives no items.
  for (size_t i = 0; i < ids.size();) {
    const uint16_t pid = ids[i++];
    uint16_t blp = 0;
    while (i < ids.size()) {
      // The cast keeps the distance modulo 2^16, so 2 after a PID of 65535 is 3 ahead and fits the
      // same item.
      const uint16_t distance = static_cast<uint16_t>(ids[i] - pid);
      if (distance < 1 || distance > 16) break;
      blp = static_cast<uint16_t>(blp | (1u << (distance - 1)));
      ++i;
    }
    on_item(pid, blp);
    ++items;
  }
  return items;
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
  // The count comes from a 5-bit field, so the product stays small and cannot overflow. Bytes
  // after the last block are accepted and ignored.
  if (packet.payload_size_bytes() < skip + count * ReportBlock::kLength) return false;
  // Replaces the old blocks, so a report object can be parsed into more than once.
  blocks->assign(count, ReportBlock());
  for (size_t i = 0; i < count; ++i) (*blocks)[i].Parse(packet.payload() + skip + i * ReportBlock::kLength);
  return true;
}

// Checks type and format and reads both SSRCs of a feedback message.
bool ParseFeedbackHeader(const CommonHeader& packet, uint8_t type, uint8_t fmt, uint32_t* sender_ssrc,
                         uint32_t* media_ssrc) {
  // The minimum of 8 bytes also serves the callers, which go on to subtract or skip those 8. The
  // outputs are written only when all checks pass.
  if (packet.type() != type || packet.fmt() != fmt || packet.payload_size_bytes() < 8) return false;
  *sender_ssrc = ByteReader<uint32_t>::ReadBigEndian(packet.payload());
  *media_ssrc = ByteReader<uint32_t>::ReadBigEndian(packet.payload() + 4);
  return true;
}

// Number of item_length items after the two SSRCs; 0 unless at least one
// item is held and the rest is whole items.
size_t FeedbackItemCount(const CommonHeader& packet, size_t item_length) {
  // Unsigned, so this needs a packet that ParseFeedbackHeader has accepted: with fewer than 8
  // bytes it would wrap to a huge size.
  const size_t fci = packet.payload_size_bytes() - 8;
  return fci % item_length == 0 ? fci / item_length : 0;
}
}  // namespace

// The buffer may go on past this packet, as in a compound one; only a packet longer than the
// buffer is refused. The payload pointer refers to the caller's buffer, which must outlive the use
// of this header. After a false result some fields may already be set and are not to be used.
bool CommonHeader::Parse(const uint8_t* buffer, size_t size) {
  if (buffer == nullptr || size < kHeaderSizeBytes) return false;
  if ((buffer[0] >> 6) != kVersion) return false;
  const bool has_padding = (buffer[0] & 0x20) != 0;
  // The same five bits are a count in some message types and a feedback format in others.
  count_or_format_ = buffer[0] & 0x1f;
  packet_type_ = buffer[1];
  // Words minus one on the wire: 7 stands for 32 bytes. The sum is made in a wider type, so 65535
  // gives 262144 bytes and not 0.
  const size_t length = (ByteReader<uint16_t>::ReadBigEndian(buffer + 2) + size_t{1}) * 4;
  if (length > size) return false;
  payload_ = buffer + kHeaderSizeBytes;
  payload_size_ = length - kHeaderSizeBytes;
  padding_size_ = 0;
  if (has_padding) {
    // With no payload the last byte of the packet would be part of the header and not a padding
    // count.
    if (payload_size_ == 0) return false;
    // The last byte tells how many padding bytes there are, itself included, so 0 cannot be right.
    // The upper bound keeps the subtraction below from wrapping. A 12-byte packet ending in 4 has
    // 8 - 4 = 4 payload bytes.
    padding_size_ = buffer[length - 1];
    if (padding_size_ == 0 || padding_size_ > payload_size_) return false;
    payload_size_ -= padding_size_;
  }
  return true;
}

// Reads 24 bytes without a check of its own; ParseBlocks makes sure beforehand that they are
// there.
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
  // The field has three bytes, so a larger loss is held at the maximum instead of being cut to its
  // low bits.
  ByteWriter<uint32_t, 3>::WriteBigEndian(buffer + 5, std::min(cumulative_lost, kMaxCumulativeLost));
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 8, extended_high_seq_num);
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 12, jitter);
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 16, last_sr);
  ByteWriter<uint32_t>::WriteBigEndian(buffer + 20, delay_since_last_sr);
}

bool ReceiverReport::Parse(const CommonHeader& packet) {
  if (packet.type() != kPacketType || packet.payload_size_bytes() < 4) return false;
  // The blocks follow the 4 bytes of sender SSRC. This is the last step that can fail, so the SSRC
  // is set after it.
  if (!ParseBlocks(packet, 4, &report_blocks)) return false;
  sender_ssrc = ByteReader<uint32_t>::ReadBigEndian(packet.payload());
  return true;
}

bool ReceiverReport::AddReportBlock(const ReportBlock& block) {
  // Build puts the number of blocks into the 5-bit count, so blocks should be added here, where a
  // full report refuses one.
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
  // The sender info length includes the SSRC: it covers the six words read below.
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
  // The order is the wire order and has to match the offsets that Parse reads, 0 to 20 in steps of
  // 4.
  for (uint32_t value : {sender_ssrc, ntp_seconds, ntp_fractions, rtp_timestamp, sender_packet_count,
                         sender_octet_count}) {
    AppendU32(out, value);
  }
  AppendBlocks(out, report_blocks);
}

bool Sdes::Parse(const CommonHeader& packet) {
  if (packet.type() != kPacketType) return false;
  const uint8_t* const p = packet.payload();
  const size_t size = packet.payload_size_bytes();
  std::vector<Chunk> parsed;
  size_t at = 0;  // chunks start on 32-bit boundaries of the payload
  for (size_t i = 0; i < packet.count(); ++i) {
    // at never exceeds size at this point, as the end of each turn checks it, so the subtraction
    // cannot wrap.
    if (size - at < 4) return false;
    Chunk chunk;
    chunk.ssrc = ByteReader<uint32_t>::ReadBigEndian(p + at);
    at += 4;
    bool has_cname = false;
    for (;;) {
      if (at >= size) return false;  // no null item ends the chunk
      const uint8_t tag = p[at];
      if (tag == 0) break;
      // The first test guarantees that the length byte exists before the second one reads it, and
      // the second that the whole text lies in the payload.
      if (size - at < 2 || size - at - 2 < p[at + 1]) return false;
      const size_t length = p[at + 1];
      // Only the first CNAME of a chunk is kept. Later ones and other item types are stepped over
      // by their length.
      if (tag == kSdesCnameTag && !has_cname) {
        chunk.cname.assign(reinterpret_cast<const char*>(p + at + 2), length);
        has_cname = true;
      }
      at += 2 + length;
    }
    // The null item and the nulls up to the next boundary.
    at = (at / 4 + 1) * 4;
    // A null at offset 11 moves on to 12, and one at 12 to 16, since at least one null always ends
    // the chunk. This refuses a payload that stops before that boundary.
    if (at > size) return false;
    // A chunk without a CNAME is dropped, so the result can hold fewer chunks than the header
    // counts.
    if (has_cname) parsed.push_back(std::move(chunk));
  }
  chunks = std::move(parsed);
  return true;
}

bool Sdes::AddCName(uint32_t ssrc, std::string cname) {
  if (chunks.size() >= kMaxNumberOfChunks || cname.size() > kMaxCnameLength) return false;
  chunks.push_back(Chunk{ssrc, std::move(cname)});
  return true;
}

void Sdes::Build(std::vector<uint8_t>* out) const {
  // The limits are applied again here because chunks can also be filled without AddCName. The
  // count has to fit its five bits.
  const size_t count = std::min(chunks.size(), kMaxNumberOfChunks);
  size_t body = 0;
  for (size_t i = 0; i < count; ++i) body += SdesChunkSize(chunks[i]);
  AppendHeader(out, static_cast<uint8_t>(count), kPacketType, body);
  for (size_t i = 0; i < count; ++i) {
    const Chunk& chunk = chunks[i];
    const size_t length = std::min(chunk.cname.size(), kMaxCnameLength);
    AppendU32(out, chunk.ssrc);
    out->push_back(kSdesCnameTag);
    out->push_back(static_cast<uint8_t>(length));
    out->insert(out->end(), chunk.cname.begin(), chunk.cname.begin() + length);
    // Writes 1 to 4 zeros, never none, because the first of them is the null item that ends the
    // list. A 5-byte name makes 7 bytes and takes one zero; a 2-byte name makes 4 and takes four.
    AppendZeros(out, 4 - (2 + length) % 4);
  }
}

bool Bye::Parse(const CommonHeader& packet) {
  // A BYE naming no source has no sender to hold.
  if (packet.type() != kPacketType || packet.count() == 0) return false;
  const uint8_t* const p = packet.payload();
  const size_t size = packet.payload_size_bytes();
  const size_t sources_bytes = 4 * size_t{packet.count()};
  if (size < sources_bytes) return false;
  std::string parsed_reason;
  // Whatever follows the sources is an optional reason: one length byte and the text. Without it
  // the parsed reason is empty and replaces any earlier one.
  if (size > sources_bytes) {
    const size_t length = p[sources_bytes];
    if (size - sources_bytes - 1 < length) return false;
    parsed_reason.assign(reinterpret_cast<const char*>(p + sources_bytes + 1), length);
  }
  sender_ssrc = ByteReader<uint32_t>::ReadBigEndian(p);
  csrcs.clear();
  // The first source is the sender, so a count of 3 gives two CSRCs.
  for (size_t at = 4; at < sources_bytes; at += 4) csrcs.push_back(ByteReader<uint32_t>::ReadBigEndian(p + at));
  reason = std::move(parsed_reason);
  return true;
}

void Bye::Build(std::vector<uint8_t>* out) const {
  const size_t csrc_count = std::min(csrcs.size(), kByeMaxCsrcs);
  const size_t reason_length = std::min(reason.size(), kMaxTextLength);
  // The length byte and text rounded up to whole words: 5 characters take (1 + 5 + 3) / 4 * 4 = 8
  // bytes, two of them zeros. An empty reason writes nothing, not even a length byte.
  const size_t reason_bytes = reason.empty() ? 0 : (1 + reason_length + 3) / 4 * 4;
  AppendHeader(out, static_cast<uint8_t>(1 + csrc_count), kPacketType, 4 * (1 + csrc_count) + reason_bytes);
  AppendU32(out, sender_ssrc);
  for (size_t i = 0; i < csrc_count; ++i) AppendU32(out, csrcs[i]);
  if (reason_bytes == 0) return;
  out->push_back(static_cast<uint8_t>(reason_length));
  out->insert(out->end(), reason.begin(), reason.begin() + reason_length);
  AppendZeros(out, reason_bytes - 1 - reason_length);
}

bool Nack::Parse(const CommonHeader& packet) {
  uint32_t sender = 0;
  uint32_t media = 0;
  // Read into locals first, since the item check can still fail and must leave the members alone.
  if (!ParseFeedbackHeader(packet, Rtpfb::kPacketType, kFeedbackMessageType, &sender, &media)) return false;
  const size_t items = FeedbackItemCount(packet, kNackItemLength);
  if (items == 0) return false;
  sender_ssrc = sender;
  media_ssrc = media;
  packet_ids.clear();
  for (size_t i = 0; i < items; ++i) {
    const uint8_t* item = packet.payload() + 8 + i * kNackItemLength;
    const uint16_t pid = ByteReader<uint16_t>::ReadBigEndian(item);
    const uint16_t blp = ByteReader<uint16_t>::ReadBigEndian(item + 2);
    packet_ids.push_back(pid);
    // Bit 0 stands for the number right after the PID, so PID 10 with bits 0 and 2 gives 10, 11
    // and 13. The cast wraps the sum: bit 0 after 65535 is number 0.
    for (unsigned bit = 0; bit < 16; ++bit) {
      if (blp & (1u << bit)) packet_ids.push_back(static_cast<uint16_t>(pid + bit + 1));
    }
  }
  return true;
}

// Uses the same walk as Build, so the size matches what Build appends: 12 bytes and one item for
// each group of numbers.
size_t Nack::PacketSize(const std::vector<uint16_t>& packet_ids) {
  return CommonHeader::kHeaderSizeBytes + 8 + kNackItemLength * ForEachNackItem(packet_ids, [](uint16_t, uint16_t) {});
}

void Nack::Build(std::vector<uint8_t>* out) const {
  // The header needs the item count before any item is written, so the list is walked twice. It
  // should not be empty: Parse refuses a message without items.
  const size_t items = ForEachNackItem(packet_ids, [](uint16_t, uint16_t) {});
  AppendFeedbackHeader(out, kFeedbackMessageType, Rtpfb::kPacketType, items * kNackItemLength, sender_ssrc,
                       media_ssrc);
  ForEachNackItem(packet_ids, [out](uint16_t pid, uint16_t blp) { AppendU32(out, uint32_t{pid} << 16 | blp); });
}

bool Pli::Parse(const CommonHeader& packet) {
  // Nothing follows the two SSRCs in this message and nothing can fail after them, so they go
  // straight into the members.
  return ParseFeedbackHeader(packet, Psfb::kPacketType, kFeedbackMessageType, &sender_ssrc, &media_ssrc);
}

void Pli::Build(std::vector<uint8_t>* out) const {
  AppendFeedbackHeader(out, kFeedbackMessageType, Psfb::kPacketType, 0, sender_ssrc, media_ssrc);
}

bool Sli::Parse(const CommonHeader& packet) {
  uint32_t sender = 0;
  uint32_t media = 0;
  if (!ParseFeedbackHeader(packet, Psfb::kPacketType, kFeedbackMessageType, &sender, &media)) return false;
  const size_t count = FeedbackItemCount(packet, 4);
  if (count == 0) return false;
  sender_ssrc = sender;
  media_ssrc = media;
  items.clear();
  for (size_t i = 0; i < count; ++i) {
    const uint32_t word = ByteReader<uint32_t>::ReadBigEndian(packet.payload() + 8 + 4 * i);
    // Each word holds 13 bits of first, 13 of number and 6 of picture id. The shift by 19 leaves
    // just 13 bits, so first needs no mask.
    items.push_back({static_cast<uint16_t>(word >> 19), static_cast<uint16_t>((word >> 6) & 0x1FFF),
                     static_cast<uint8_t>(word & 0x3F)});
  }
  return true;
}

void Sli::Build(std::vector<uint8_t>* out) const {
  AppendFeedbackHeader(out, kFeedbackMessageType, Psfb::kPacketType, 4 * items.size(), sender_ssrc, media_ssrc);
  for (const Macroblocks& item : items) {
    // The masks keep a value that is too large from spilling into the field next to it: a first of
    // 8192 is written as 0.
    AppendU32(out, uint32_t{item.first & 0x1FFFu} << 19 | uint32_t{item.number & 0x1FFFu} << 6 |
                       (item.picture_id & 0x3Fu));
  }
}

bool Fir::Parse(const CommonHeader& packet) {
  uint32_t sender = 0;
  uint32_t unused_media = 0;  // 0 on the wire: each request names its source
  if (!ParseFeedbackHeader(packet, Psfb::kPacketType, kFeedbackMessageType, &sender, &unused_media)) return false;
  const size_t count = FeedbackItemCount(packet, 8);
  if (count == 0) return false;
  sender_ssrc = sender;
  requests.clear();
  for (size_t i = 0; i < count; ++i) {
    // Each request takes 8 bytes: the SSRC, the sequence number and three bytes that are skipped
    // here and written as zeros by Build.
    const uint8_t* item = packet.payload() + 8 + 8 * i;
    requests.push_back({ByteReader<uint32_t>::ReadBigEndian(item), item[4]});
  }
  return true;
}

void Fir::Build(std::vector<uint8_t>* out) const {
  AppendFeedbackHeader(out, kFeedbackMessageType, Psfb::kPacketType, 8 * requests.size(), sender_ssrc, 0);
  for (const Request& request : requests) {
    AppendU32(out, request.ssrc);
    out->push_back(request.seq_nr);
    AppendZeros(out, 3);
  }
}

bool Remb::Parse(const CommonHeader& packet) {
  uint32_t sender = 0;
  uint32_t unused_media = 0;
  if (!ParseFeedbackHeader(packet, Psfb::kPacketType, kFeedbackMessageType, &sender, &unused_media)) return false;
  const uint8_t* const p = packet.payload();
  // The fixed part is 16 bytes: both SSRCs, the identifier, and one word with count, exponent and
  // mantissa. The size is tested first so that the identifier is read only when present.
  if (packet.payload_size_bytes() < 16 || ByteReader<uint32_t>::ReadBigEndian(p + 8) != kRembIdentifier) return false;
  const size_t count = p[12];
  if (packet.payload_size_bytes() - 16 < 4 * count) return false;
  // The upper six bits of this byte are the exponent and its lower two the top of the mantissa,
  // which is why the 3-byte read below starts at the same byte and is masked. The exponent is at
  // most 63, so shifting a 64-bit mantissa by it stays defined.
  const uint8_t exponent = p[13] >> 2;
  const uint64_t mantissa = ByteReader<uint32_t, 3>::ReadBigEndian(p + 13) & kRembMaxMantissa;
  // A bitrate beyond 64 bits is no estimate.
  if ((mantissa << exponent) >> exponent != mantissa) return false;
  sender_ssrc = sender;
  bitrate_bps = mantissa << exponent;
  ssrcs.clear();
  for (size_t i = 0; i < count; ++i) ssrcs.push_back(ByteReader<uint32_t>::ReadBigEndian(p + 16 + 4 * i));
  return true;
}

void Remb::Build(std::vector<uint8_t>* out) const {
  const size_t count = std::min(ssrcs.size(), kMaxNumberOfSsrcs);
  // Finds the smallest exponent that brings the rate down to 18 bits: 1000000 takes exponent 2 and
  // mantissa 250000. Bits shifted out are lost, so the rate sent is never above the real one:
  // 1000001 also goes out as 1000000.
  uint8_t exponent = 0;
  while ((bitrate_bps >> exponent) > kRembMaxMantissa) ++exponent;
  const uint32_t mantissa = static_cast<uint32_t>(bitrate_bps >> exponent);
  AppendFeedbackHeader(out, kFeedbackMessageType, Psfb::kPacketType, 8 + 4 * count, sender_ssrc, 0);
  AppendU32(out, kRembIdentifier);
  // From the top: 8 bits of SSRC count, 6 of exponent, 18 of mantissa.
  AppendU32(out, uint32_t{static_cast<uint8_t>(count)} << 24 | uint32_t{exponent} << 18 | mantissa);
  for (size_t i = 0; i < count; ++i) AppendU32(out, ssrcs[i]);
}

bool ExtendedReports::Parse(const CommonHeader& packet) {
  if (packet.type() != kPacketType || packet.payload_size_bytes() < 4) return false;
  const uint8_t* const p = packet.payload();
  const size_t size = packet.payload_size_bytes();
  std::vector<Rrtr> parsed_rrtrs;
  std::vector<DlrrItem> parsed_dlrr;
  // Walks the report blocks after the sender SSRC. Each turn moves on by at least the 4-byte block
  // header, so a block of length 0 cannot stall the loop.
  for (size_t at = 4; at < size;) {
    if (size - at < kXrBlockHeaderLength) return false;
    const uint8_t block_type = p[at];
    // The block length counts 32-bit words without the block header, so 2 means 8 bytes. It is
    // compared with the bytes that are left before the body is touched.
    const size_t block_bytes = 4 * size_t{ByteReader<uint16_t>::ReadBigEndian(p + at + 2)};
    if (size - at - kXrBlockHeaderLength < block_bytes) return false;
    const uint8_t* body = p + at + kXrBlockHeaderLength;
    if (block_type == kXrRrtrBlockType) {
      if (block_bytes != kXrRrtrLength) return false;
      parsed_rrtrs.push_back({ByteReader<uint32_t>::ReadBigEndian(body), ByteReader<uint32_t>::ReadBigEndian(body + 4)});
    } else if (block_type == kXrDlrrBlockType) {
      // A block may hold several items of three words each, or none. The items of all such blocks
      // end up in one list.
      if (block_bytes % kXrDlrrItemLength != 0) return false;
      for (size_t i = 0; i < block_bytes; i += kXrDlrrItemLength) {
        parsed_dlrr.push_back({ByteReader<uint32_t>::ReadBigEndian(body + i),
                               ByteReader<uint32_t>::ReadBigEndian(body + i + 4),
                               ByteReader<uint32_t>::ReadBigEndian(body + i + 8)});
      }
    }
    // Block types not handled above are stepped over by their length instead of failing the
    // packet.
    at += kXrBlockHeaderLength + block_bytes;
  }
  sender_ssrc = ByteReader<uint32_t>::ReadBigEndian(p);
  rrtrs = std::move(parsed_rrtrs);
  dlrr = std::move(parsed_dlrr);
  return true;
}

void ExtendedReports::Build(std::vector<uint8_t>* out) const {
  // Parse can collect several receiver times, but only the first is sent, so at most one such
  // block is counted here.
  const size_t rrtr_bytes = rrtrs.empty() ? 0 : kXrBlockHeaderLength + kXrRrtrLength;
  const size_t dlrr_bytes = dlrr.empty() ? 0 : kXrBlockHeaderLength + kXrDlrrItemLength * dlrr.size();
  AppendHeader(out, 0, kPacketType, 4 + rrtr_bytes + dlrr_bytes);
  AppendU32(out, sender_ssrc);
  if (!rrtrs.empty()) {
    AppendU32(out, uint32_t{kXrRrtrBlockType} << 24 | kXrRrtrLength / 4);
    AppendU32(out, rrtrs.front().ntp_seconds);
    AppendU32(out, rrtrs.front().ntp_fractions);
  }
  if (!dlrr.empty()) {
    // Block type in the top byte, a zero byte, then the length in words: two items make 6.
    AppendU32(out, uint32_t{kXrDlrrBlockType} << 24 | static_cast<uint16_t>(kXrDlrrItemLength / 4 * dlrr.size()));
    for (const DlrrItem& item : dlrr) {
      AppendU32(out, item.ssrc);
      AppendU32(out, item.last_rr);
      AppendU32(out, item.delay_since_last_rr);
    }
  }
}

// Takes an interval in units of 1/65536 s and returns whole milliseconds, at least 1.
int64_t CompactNtpRttToMs(uint32_t compact_ntp_interval) {
  // The top bit set is a negative interval (clocks or a peer's delay out of
  // step): the shortest RTT instead of a negative one. A real RTT is never 0,
  // which callers read as "not known".
  if (compact_ntp_interval & 0x80000000u) return 1;
  // Adding half a unit rounds to the nearest millisecond: 98 units give 1 and 99 give 2. The
  // product needs 64 bits, as large intervals times 1000 do not fit in 32. An interval of 32 units
  // rounds to 0 and is raised to 1 below.
  const int64_t ms = (int64_t{compact_ntp_interval} * 1000 + 0x8000) >> 16;
  return std::max<int64_t>(ms, 1);
}

}  // namespace rtcp
}  // namespace vesmo
