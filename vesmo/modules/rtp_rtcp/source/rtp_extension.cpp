/*
 * Answers two separate questions about an extension URI by searching constant tables: whether
 * audio or video supports it, and which RTPExtensionType it maps to. The support lists and the
 * type table are independent, so a URI can be supported and still map to kRtpExtensionNone, as
 * kAudioRetraRed does for audio. Matching is exact, so a difference in case or a trailing blank
 * makes a URI unknown.
 */
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"

#include <array>

#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp_defines.h"

namespace vesmo {
namespace {

constexpr std::array<std::string_view, 4> kAudioUris = {
    RtpExtension::kAbsSendTime, RtpExtension::kAudioLevel, RtpExtension::kAudioRetraRed,
    RtpExtension::kTransportSequenceNumber};

constexpr std::array<std::string_view, 7> kVideoUris = {
    RtpExtension::kTOffset,     RtpExtension::kAbsSendTime,          RtpExtension::kVideoRotation,
    RtpExtension::kTransportSequenceNumber, RtpExtension::kRtpStreamId, RtpExtension::kRepairedRtpStreamId,
    RtpExtension::kAlphaChannelId};

// Types 1 to 8 in their order.
constexpr std::array<std::string_view, 8> kTypeUris = {
    RtpExtension::kTOffset,      RtpExtension::kAudioLevel,           RtpExtension::kAbsSendTime,
    RtpExtension::kVideoRotation, RtpExtension::kTransportSequenceNumber, RtpExtension::kRtpStreamId,
    RtpExtension::kRepairedRtpStreamId, RtpExtension::kAlphaChannelId};

template <size_t N>
bool ContainsUri(const std::array<std::string_view, N>& uris, std::string_view uri) {
  for (std::string_view u : uris) {
    if (u == uri) return true;
  }
  return false;
}

}  // namespace

bool RtpExtension::IsSupportedForAudio(std::string_view uri) { return ContainsUri(kAudioUris, uri); }

bool RtpExtension::IsSupportedForVideo(std::string_view uri) { return ContainsUri(kVideoUris, uri); }

RTPExtensionType StringToRtpExtensionType(std::string_view uri) {
  // The position carries the value: index 0 gives type 1 and index 7 gives type 8, so reordering
  // kTypeUris would change the mapping.
  for (size_t i = 0; i < kTypeUris.size(); ++i) {
    if (kTypeUris[i] == uri) return static_cast<RTPExtensionType>(i + 1);
  }
  return kRtpExtensionNone;
}

}  // namespace vesmo
