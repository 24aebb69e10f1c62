// Received RTP packets are outside input. Every stage below gets the whole
// input as one packet; a new stage is a function and a line in kStages.
#include <cstddef>
#include <cstdint>

#include <cstring>
#include <memory>
#include <vector>

#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/source/audio_retra_red_buffer.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_header_extension.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"

namespace vesmo {
namespace {

// All eight types, under IDs 1 to 8; 9 to 14 stay unknown.
const RtpHeaderExtensionMap& FullMap() {
  static const RtpHeaderExtensionMap map = [] {
    RtpHeaderExtensionMap m;
    for (int type = kRtpExtensionTransmissionTimeOffset; type <= kRtpExtensionAlphaChannelId; ++type) {
      if (m.Register(static_cast<RTPExtensionType>(type), static_cast<uint8_t>(type)) != 0) __builtin_trap();
    }
    return m;
  }();
  return map;
}

bool SameExtension(const RTPHeaderExtension& a, const RTPHeaderExtension& b) {
  return a.hasTransmissionTimeOffset == b.hasTransmissionTimeOffset &&
         a.transmissionTimeOffset == b.transmissionTimeOffset && a.hasAbsoluteSendTime == b.hasAbsoluteSendTime &&
         a.absoluteSendTime == b.absoluteSendTime && a.hasTransportSequenceNumber == b.hasTransportSequenceNumber &&
         a.transportSequenceNumber == b.transportSequenceNumber && a.hasAudioLevel == b.hasAudioLevel &&
         a.voiceActivity == b.voiceActivity && a.audioLevel == b.audioLevel &&
         a.hasVideoRotation == b.hasVideoRotation && a.videoRotation == b.videoRotation &&
         a.hasRedAudio == b.hasRedAudio && a.redAudioPayloads == b.redAudioPayloads &&
         a.hasRtpStreamId == b.hasRtpStreamId && a.rtpStreamId == b.rtpStreamId &&
         a.hasRepairedRtpStreamId == b.hasRepairedRtpStreamId && a.repairedRtpStreamId == b.repairedRtpStreamId &&
         a.hasAlphaChannel == b.hasAlphaChannel && a.alphaChannel == b.alphaChannel &&
         a.isRedRecovered == b.isRedRecovered;
}

// The header must describe bytes inside the packet, and a record reused
// from an earlier packet must come out as a fresh one does.
void ParseHeader(const uint8_t* data, size_t size) {
  static RTPHeader reused;
  RTPHeader fresh;
  const RtpUtility::RtpHeaderParser parser(data, size);
  const bool ok = parser.Parse(&fresh, &FullMap());
  if (parser.Parse(&reused, &FullMap()) != ok) __builtin_trap();
  if (!ok) return;
  if (!SameExtension(fresh.extension, reused.extension) || fresh.headerLength != reused.headerLength) __builtin_trap();
  if (fresh.numCSRCs > kRtpCsrcSize) __builtin_trap();
  if (fresh.headerLength < RtpUtility::kRtpMinParseLength + 4u * fresh.numCSRCs) __builtin_trap();
  if (fresh.headerLength + fresh.paddingLength > size) __builtin_trap();
  const RTPHeaderExtension& ext = fresh.extension;
  size_t red_bytes = 0;
  for (const auto& entry : ext.redAudioPayloads) red_bytes += 2 + entry.size();
  if (red_bytes > fresh.headerLength) __builtin_trap();
  if (ext.hasRedAudio != !ext.redAudioPayloads.empty() || ext.isRedRecovered != ext.hasRedAudio) __builtin_trap();
  if (ext.hasAudioLevel && ext.audioLevel > 127) __builtin_trap();
  const int32_t offset = ext.transmissionTimeOffset;
  if (ext.hasTransmissionTimeOffset && (offset < -(1 << 23) || offset >= (1 << 23))) __builtin_trap();
  if (ext.hasAbsoluteSendTime && ext.absoluteSendTime >= (1u << 24)) __builtin_trap();
}

// The packet as an RTX retransmission on its own SSRC: restored into a
// buffer of exactly the registry's restore size, so a write past it shows.
// The SSRC's low bits choose whether its payload type is mapped and whether
// RED is registered.
void RestoreRtx(const uint8_t* data, size_t size) {
  RTPHeader header;
  if (!RtpUtility::RtpHeaderParser(data, size).Parse(&header, &FullMap())) return;
  RTPPayloadRegistry registry(RTPPayloadStrategy::CreateStrategy(/*handling_audio=*/false));
  bool created = false;
  if (registry.RegisterReceivePayload("H264", 96, 90000, 1, 0, &created) != 0) __builtin_trap();
  if ((header.ssrc & 2) && registry.RegisterReceivePayload("red", 127, 90000, 1, 0, &created) != 0) __builtin_trap();
  registry.SetRtxSsrc(header.ssrc);
  registry.SetRtxPayloadType((header.ssrc & 1) ? header.payloadType : (header.payloadType + 1) % 128, 96);
  const auto restored = std::make_unique<uint8_t[]>(RTPPayloadRegistry::kRestoreBufferSize);
  size_t length = size;
  if (!registry.RestoreOriginalPacket(restored.get(), data, &length, 0x5EED, header)) {
    if (length != size) __builtin_trap();
    return;
  }
  if (length + RTPPayloadRegistry::kRtxHeaderSize != size || length > RTPPayloadRegistry::kRestoreBufferSize) {
    __builtin_trap();
  }
  RTPHeader original;
  if (!RtpUtility::RtpHeaderParser(restored.get(), length).Parse(&original, &FullMap())) return;
  if (original.ssrc != 0x5EED || original.markerBit != header.markerBit) __builtin_trap();
  if (original.payloadType != ((header.ssrc & 2) ? 127 : 96)) __builtin_trap();
}

// The packet as a carrier of earlier audio frames: every record taken out
// is a packet that parses to the header it was queued with.
void Unpack(const uint8_t* data, size_t size) {
  RTPHeader header;
  if (!RtpUtility::RtpHeaderParser(data, size).Parse(&header)) return;
  RtpHeaderExtensionMap level_map;
  if (level_map.Register(kRtpExtensionAudioLevel, AudioRetraRedBuffer::kRebuiltAudioLevelId) != 0) __builtin_trap();
  AudioRetraRedBuffer buffer;
  const int32_t frame_step = size > 0 ? static_cast<int8_t>(data[size - 1]) * 8 : 0;
  buffer.InsertUnpacked(header, data, size, frame_step);
  RTPHeader out;
  std::vector<uint8_t> bytes;
  size_t records = 0;
  while (buffer.PopOldest(&out, &bytes) == 0) {
    ++records;
    if (out.extension.hasRedAudio || !out.extension.redAudioPayloads.empty()) __builtin_trap();
    if (!out.extension.isRedRecovered) {
      if (bytes.size() != size || std::memcmp(bytes.data(), data, size) != 0) __builtin_trap();
      continue;
    }
    if (bytes.size() > AudioRetraRedBuffer::kRebuiltPacketCapacity) __builtin_trap();
    RTPHeader parsed;
    if (!RtpUtility::RtpHeaderParser(bytes.data(), bytes.size()).Parse(&parsed, &level_map)) __builtin_trap();
    if (parsed.sequenceNumber != out.sequenceNumber || parsed.timestamp != out.timestamp ||
        parsed.headerLength != out.headerLength || parsed.numCSRCs != out.numCSRCs ||
        !parsed.extension.hasAudioLevel) {
      __builtin_trap();
    }
  }
  if (records > header.extension.redAudioPayloads.size() + 1) __builtin_trap();
}

using Stage = void (*)(const uint8_t* data, size_t size);
constexpr Stage kStages[] = {
    &ParseHeader,
    &RestoreRtx,
    &Unpack,
};

}  // namespace
}  // namespace vesmo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (vesmo::Stage stage : vesmo::kStages) stage(data, size);
  return 0;
}
