#include "vesmo/modules/rtp_rtcp/source/audio_retra_red_buffer.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/byte_io.h"

namespace vesmo {
namespace {

constexpr size_t kFixedHeaderSize = 12;
// 0xBEDE, one word of elements: the level element and two padding bytes.
constexpr size_t kExtensionBlockSize = 8;

// One earlier frame as the packet it came in: the carrier's header fields
// with the given sequence number and timestamp, the frame's level as the
// only extension element, then its payload.
std::vector<uint8_t> BuildPacket(const RTPHeader& header, const std::vector<uint8_t>& element) {
  const size_t header_length = kFixedHeaderSize + 4 * size_t{header.numCSRCs} + kExtensionBlockSize;
  std::vector<uint8_t> bytes(header_length + element.size() - 1, 0);
  uint8_t* ptr = bytes.data();
  ptr[0] = static_cast<uint8_t>(0x80 | 0x10 | header.numCSRCs);  // version 2, extension
  ptr[1] = static_cast<uint8_t>((header.markerBit ? 0x80 : 0x00) | (header.payloadType & 0x7F));
  ByteWriter<uint16_t>::WriteBigEndian(ptr + 2, header.sequenceNumber);
  ByteWriter<uint32_t>::WriteBigEndian(ptr + 4, header.timestamp);
  ByteWriter<uint32_t>::WriteBigEndian(ptr + 8, header.ssrc);
  ptr += kFixedHeaderSize;
  for (size_t i = 0; i < header.numCSRCs; ++i, ptr += 4) ByteWriter<uint32_t>::WriteBigEndian(ptr, header.arrOfCSRCs[i]);
  ptr[0] = 0xBE;
  ptr[1] = 0xDE;
  ptr[2] = 0x00;
  ptr[3] = 0x01;
  ptr[4] = AudioRetraRedBuffer::kRebuiltAudioLevelId << 4;  // one data byte
  ptr[5] = element[0];
  std::copy(element.begin() + 1, element.end(), bytes.begin() + static_cast<std::ptrdiff_t>(header_length));
  return bytes;
}

}  // namespace

int32_t AudioRetraRedBuffer::InsertUnpacked(const RTPHeader& header, const uint8_t* packet, size_t length,
                                            int32_t frame_step) {
  const uint32_t step = static_cast<uint32_t>(frame_step == 0 ? kDefaultFrameStep : frame_step);
  const std::vector<std::vector<uint8_t>>& elements = header.extension.redAudioPayloads;
  if (header.extension.hasRedAudio && !elements.empty()) {
    // Every rebuilt record starts from the carrier without its list, which
    // is copied once rather than once per element.
    RTPHeader base = header;
    base.extension.redAudioPayloads.clear();
    base.extension.hasRedAudio = false;
    base.numCSRCs = std::min<uint8_t>(header.numCSRCs, kRtpCsrcSize);
    base.paddingLength = 0;
    base.headerLength = kFixedHeaderSize + 4 * size_t{base.numCSRCs} + kExtensionBlockSize;
    // isRedRecovered stays: a rebuilt packet is no fresh arrival.
    // The k-th element is the frame k packets back; the oldest goes first.
    for (size_t k = elements.size(); k >= 1; --k) {
      const std::vector<uint8_t>& element = elements[k - 1];
      if (element.empty()) continue;
      RTPHeader rebuilt = base;
      rebuilt.sequenceNumber = static_cast<uint16_t>(header.sequenceNumber - k);
      rebuilt.timestamp = header.timestamp - static_cast<uint32_t>(k) * step;
      const std::vector<uint8_t> bytes = BuildPacket(rebuilt, element);
      Insert(rebuilt, bytes.data(), bytes.size());
    }
  }
  if (packet != nullptr && length > 0) {
    RTPHeader carrier = header;
    carrier.extension.redAudioPayloads.clear();
    carrier.extension.hasRedAudio = false;
    carrier.extension.isRedRecovered = false;
    Insert(carrier, packet, length);
  }
  return 0;
}

int32_t AudioRetraRedBuffer::Insert(const RTPHeader& header, const uint8_t* packet, size_t length) {
  ReceivedRtpPacket& record = packets_[header.timestamp];
  record.header = header;
  if (packet != nullptr) {
    record.bytes.assign(packet, packet + length);
  } else {
    record.bytes.clear();
  }
  return 0;
}

int AudioRetraRedBuffer::PopOldest(RTPHeader* header, std::vector<uint8_t>* bytes) {
  if (packets_.empty()) return 1;
  auto oldest = packets_.begin();
  *header = oldest->second.header;
  *bytes = std::move(oldest->second.bytes);
  last_popped_timestamp_ = header->timestamp;
  last_popped_sequence_number_ = header->sequenceNumber;
  packets_.erase(oldest);
  return 0;
}

void AudioRetraRedBuffer::Clear() { packets_.clear(); }

}  // namespace vesmo
