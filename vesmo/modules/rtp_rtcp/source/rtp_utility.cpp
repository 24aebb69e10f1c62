/*
 * Decodes an RTP packet header in place, walking from the fixed 12 bytes over the CSRCs to the
 * extension block. Parse checks each part against the packet's end before reading it and hands the
 * block to the one-byte or two-byte reader by its profile. Those readers return nothing: a
 * malformed element ends the block early, the elements already read stay set, and the packet as a
 * whole can still be valid. The parser holds only pointers, so the packet buffer must outlive it.
 */
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace RtpUtility {
namespace {

// Profiles 0x1000 to 0x100F: the two-byte form with any application bits.
constexpr uint16_t kRtpTwoByteHeaderExtensionMask = 0xFFF0;
constexpr uint16_t kRtpTwoByteHeaderExtensionId = 0x1000;
constexpr uint8_t kOneByteTerminatingId = 15;
constexpr uint8_t kTwoByteAudioLevelId = 1;
constexpr uint8_t kTwoByteRedAudioFirstId = 240;
constexpr uint8_t kTwoByteRedAudioLastId = 254;

// Zero bytes between elements are padding in both forms. Returns end when nothing else is left,
// which is what ends the element loops.
const uint8_t* SkipPadding(const uint8_t* ptr, const uint8_t* end) {
  while (ptr < end && *ptr == 0) ++ptr;
  return ptr;
}

}  // namespace

// A null pointer makes both ends null whatever length is passed, so Parse sees an empty range and
// returns false.
RtpHeaderParser::RtpHeaderParser(const uint8_t* rtp_data, size_t rtp_data_length)
    : data_begin_(rtp_data), data_end_(rtp_data ? rtp_data + rtp_data_length : nullptr) {}

bool RtpHeaderParser::Parse(RTPHeader* header, const RtpHeaderExtensionMap* extension_map) const {
  const size_t length = static_cast<size_t>(data_end_ - data_begin_);
  if (data_begin_ == nullptr || length < kRtpMinParseLength) return false;

  const uint8_t* ptr = data_begin_;
  const uint8_t version = ptr[0] >> 6;
  const bool has_padding = (ptr[0] & 0x20) != 0;
  const bool has_extension = (ptr[0] & 0x10) != 0;
  const uint8_t csrc_count = ptr[0] & 0x0F;
  if (version != kRtpExpectedVersion) return false;
  const size_t csrc_octets = size_t{csrc_count} * 4;
  // Checked before the CSRC list is read: a count of 2 needs 12 + 8 = 20 bytes. A packet refused
  // up to here leaves the header untouched; one refused further down leaves it partly rewritten.
  if (kRtpMinParseLength + csrc_octets > length) return false;

  header->markerBit = (ptr[1] & 0x80) != 0;
  header->payloadType = ptr[1] & 0x7F;
  header->sequenceNumber = ByteReader<uint16_t>::ReadBigEndian(ptr + 2);
  header->timestamp = ByteReader<uint32_t>::ReadBigEndian(ptr + 4);
  header->ssrc = ByteReader<uint32_t>::ReadBigEndian(ptr + 8);
  header->numCSRCs = csrc_count;
  ptr += kRtpMinParseLength;
  for (size_t i = 0; i < kRtpCsrcSize; ++i) {
    // Slots past the count are zeroed, so a reused header keeps no CSRC of an earlier packet.
    header->arrOfCSRCs[i] = i < csrc_count ? ByteReader<uint32_t>::ReadBigEndian(ptr + 4 * i) : 0;
  }
  ptr += csrc_octets;
  // The last byte of the packet counts the padding, itself included; at least 12 bytes are known
  // to exist here.
  header->paddingLength = has_padding ? data_end_[-1] : 0;
  header->headerLength = kRtpMinParseLength + csrc_octets;
  // Runs before the block is read, and also when there is none, so no extension value survives
  // from a previous parse.
  header->extension.Reset();

  if (has_extension) {
    const size_t remain = static_cast<size_t>(data_end_ - ptr);
    if (remain < 4) return false;
    const uint16_t profile = ByteReader<uint16_t>::ReadBigEndian(ptr);
    // The length field counts 32-bit words without the 4-byte block header, so 1 word needs 4 + 4
    // = 8 remaining bytes.
    const size_t block_length = size_t{ByteReader<uint16_t>::ReadBigEndian(ptr + 2)} * 4;
    if (remain < 4 + block_length) return false;
    ptr += 4;
    const uint8_t* const block_end = ptr + block_length;
    if (profile == kRtpOneByteHeaderExtensionId) {
      if (extension_map) ParseOneByteExtensionHeader(header, extension_map, block_end, ptr);
    } else if ((profile & kRtpTwoByteHeaderExtensionMask) == kRtpTwoByteHeaderExtensionId) {
      ParseTwoByteExtensionHeader(header, block_end, ptr);
    }
    // Added for skipped profiles and for blocks whose parse stopped early too, so the payload
    // start does not depend on the elements.
    header->headerLength += 4 + block_length;
  }
  // Header and padding may meet but not overlap: with 15 bytes and a 12-byte header, padding of 3
  // passes and 4 fails.
  return header->headerLength + header->paddingLength <= length;
}

// Element: ID in the high 4 bits, data length - 1 in the low 4, the data.
void RtpHeaderParser::ParseOneByteExtensionHeader(RTPHeader* header, const RtpHeaderExtensionMap* extension_map,
                                                  const uint8_t* block_end, const uint8_t* ptr) const {
  RTPHeaderExtension& ext = header->extension;
  for (ptr = SkipPadding(ptr, block_end); ptr < block_end; ptr = SkipPadding(ptr, block_end)) {
    const uint8_t id = *ptr >> 4;
    const uint8_t len = *ptr & 0x0F;
    ++ptr;
    if (id == kOneByteTerminatingId) {
      RTC_LOG(LS_WARNING) << "RTP extension header 15 encountered. Terminate parsing.";
      return;
    }
    const size_t data_length = size_t{len} + 1;
    RTPExtensionType type;
    // An unregistered ID is no reason to stop: its own length field tells how far to skip.
    if (extension_map->GetType(id, &type) != 0) {
      RTC_LOG(LS_WARNING) << "Failed to find extension id: " << static_cast<int>(id);
      if (static_cast<size_t>(block_end - ptr) < data_length) return;
      ptr += data_length;
      continue;
    }
    // The length field each type must carry, and the warning when it does not.
    uint8_t expected_len = 0;
    const char* mismatch = nullptr;
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset:
        // The length constants count the element's ID byte too, and the field holds data length -
        // 1, hence the 2: a stream ID element of 2 bytes has field 0.
        expected_len = kTransmissionTimeOffsetLength - 2;
        mismatch = "Incorrect transmission time offset len: ";
        break;
      case kRtpExtensionAudioLevel:
        expected_len = kAudioLevelLength - 2;
        mismatch = "Incorrect audio level len: ";
        break;
      case kRtpExtensionAbsoluteSendTime:
        expected_len = kAbsoluteSendTimeLength - 2;
        mismatch = "Incorrect absolute send time len: ";
        break;
      case kRtpExtensionVideoRotation:
        expected_len = kVideoRotationLength - 2;
        mismatch = "Incorrect video rotation len: ";
        break;
      case kRtpExtensionTransportSequenceNumber:
        expected_len = kTransportSequenceNumberLength - 2;
        mismatch = "Incorrect transport sequence number len: ";
        break;
      case kRtpExtensionRtpStreamId:
        expected_len = kRtpStreamIdLength - 2;
        mismatch = "Incorrect video rid len: ";
        break;
      case kRtpExtensionRepairedRtpStreamId:
        expected_len = kRepairedRtpStreamIdLength - 2;
        mismatch = "Incorrect video repaired rid len: ";
        break;
      case kRtpExtensionAlphaChannelId:
        expected_len = kAlphaChannelIdLength - 2;
        mismatch = "Incorrect H264 alpha channel rid len: ";
        break;
      default:
        RTC_LOG(LS_WARNING) << "Extension type not implemented: " << static_cast<int>(type);
        return;
    }
    // A wrong length ends the block, unlike an unknown ID. Past this check the data length fits
    // the fixed-size reads below.
    if (len != expected_len) {
      RTC_LOG(LS_WARNING) << mismatch << static_cast<int>(len);
      return;
    }
    // An element cut off by the end of its block is not taken.
    if (static_cast<size_t>(block_end - ptr) < data_length) return;
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset:
        // Read as a signed 24-bit value: FF FF FE gives -2.
        ext.transmissionTimeOffset = ByteReader<int32_t, 3>::ReadBigEndian(ptr);
        ext.hasTransmissionTimeOffset = true;
        break;
      case kRtpExtensionAudioLevel:
        ext.voiceActivity = (ptr[0] & 0x80) != 0;
        ext.audioLevel = ptr[0] & 0x7F;
        ext.hasAudioLevel = true;
        break;
      case kRtpExtensionAbsoluteSendTime:
        ext.absoluteSendTime = ByteReader<uint32_t, 3>::ReadBigEndian(ptr);
        ext.hasAbsoluteSendTime = true;
        break;
      case kRtpExtensionVideoRotation:
        ext.videoRotation = ptr[0];
        ext.hasVideoRotation = true;
        break;
      case kRtpExtensionTransportSequenceNumber:
        ext.transportSequenceNumber = ByteReader<uint16_t>::ReadBigEndian(ptr);
        ext.hasTransportSequenceNumber = true;
        break;
      case kRtpExtensionRtpStreamId:
        ext.rtpStreamId = ptr[0];
        ext.hasRtpStreamId = true;
        break;
      case kRtpExtensionRepairedRtpStreamId:
        ext.repairedRtpStreamId = ptr[0];
        ext.hasRepairedRtpStreamId = true;
        break;
      case kRtpExtensionAlphaChannelId:
        ext.alphaChannel = ptr[0];
        ext.hasAlphaChannel = true;
        break;
      default:
        break;
    }
    ptr += data_length;
  }
}

// Element: ID byte, data length byte, the data.
void RtpHeaderParser::ParseTwoByteExtensionHeader(RTPHeader* header, const uint8_t* block_end,
                                                  const uint8_t* ptr) const {
  RTPHeaderExtension& ext = header->extension;
  for (ptr = SkipPadding(ptr, block_end); ptr < block_end; ptr = SkipPadding(ptr, block_end)) {
    if (block_end - ptr < 2) return;
    const uint8_t id = ptr[0];
    const size_t data_length = ptr[1];
    ptr += 2;
    // An element cut off by the end of its block ends the parse unkept.
    if (static_cast<size_t>(block_end - ptr) < data_length) return;
    if (id >= kTwoByteRedAudioFirstId && id <= kTwoByteRedAudioLastId) {
      // Copies the data, so it outlives the packet. An element of length 0 adds an empty entry and
      // keeps its place in the order.
      ext.redAudioPayloads.emplace_back(ptr, ptr + data_length);
      ext.hasRedAudio = true;
      ext.isRedRecovered = true;
    } else if (id == kTwoByteAudioLevelId && data_length > 0) {
      // Bit 7 is the voice flag and the low 7 bits the level: 0x85 is voice at level 5. Further
      // data bytes are ignored.
      ext.voiceActivity = (ptr[0] & 0x80) != 0;
      ext.audioLevel = ptr[0] & 0x7F;
      ext.hasAudioLevel = true;
    }
    ptr += data_length;
  }
}

}  // namespace RtpUtility
}  // namespace vesmo
