// Received RTP packets are outside input. Every stage below gets the whole
// input as one packet; a new stage is a function and a line in kStages.
#include <cstddef>
#include <cstdint>

#include "vesmo/modules/rtp_rtcp/include/rtp_header.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_header_extension.h"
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

using Stage = void (*)(const uint8_t* data, size_t size);
constexpr Stage kStages[] = {
    &ParseHeader,
};

}  // namespace
}  // namespace vesmo

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (vesmo::Stage stage : vesmo::kStages) stage(data, size);
  return 0;
}
