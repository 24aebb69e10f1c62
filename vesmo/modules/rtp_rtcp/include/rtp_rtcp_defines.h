// Types the RTP parts of the engine share.
#ifndef VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
#define VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_

#include <string_view>

namespace vesmo {

// The header extensions the engine understands. On the wire a type is known
// only by the local ID a stream registered it under.
enum RTPExtensionType {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
  kRtpExtensionAbsoluteSendTime = 3,
  kRtpExtensionVideoRotation = 4,
  kRtpExtensionTransportSequenceNumber = 5,
  kRtpExtensionRtpStreamId = 6,
  kRtpExtensionRepairedRtpStreamId = 7,
  kRtpExtensionAlphaChannelId = 8,
};

// The type an SDP "extmap" URI stands for: a whole, case-sensitive match,
// kRtpExtensionNone for any other text (the audio-retransmission URI too).
RTPExtensionType StringToRtpExtensionType(std::string_view uri);

}  // namespace vesmo

#endif  // VESMO_MODULES_RTP_RTCP_INCLUDE_RTP_RTCP_DEFINES_H_
