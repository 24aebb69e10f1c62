/*
 * Turns the text of a publish answer into a PublishAnswer in one pass: parse, collect the remote
 * media values, then check them one after another until the first that fails. The checks read the
 * audio or the video fields depending on media. The output is written along the way, so its
 * contents count only when the returned status is ok; a refusal can leave info and candidateIsTcp
 * already filled.
 */
#include "mervo/modules/core/publish/publish_answer.h"

#include "mervo/modules/sdp/sdp_numbers.h"
#include "mervo/modules/sdp/session_description.h"

#include <strings.h>

#include <string_view>

namespace mervo {

namespace {

// An audio answer's second payload type is taken for RTX only when its
// rtpmap says so: an audio section may also carry telephone events or a
// second codec there.
bool namesRtx(const sdp::SessionDescription& description, const std::string& payloadType) {
  const auto rtpmap = description.Media(0).GetRtpmap(payloadType);
  if (!rtpmap) return false;
  const std::string& value = rtpmap->value;
  // With a value such as "97 rtx/48000" the space is at 2 and the comparison starts at 3. The
  // slash is part of it, so a longer name that merely begins with rtx does not match.
  const size_t name = value.find(' ');
  return name != std::string::npos && strncasecmp(value.c_str() + name + 1, "rtx/", 4) == 0;
}

}  // namespace

Status readPublishAnswer(const std::string& answer, bool preferIpv4, bool needFingerprint, PublishAnswerMedia media,
                         const std::string& offeredCodec, PublishAnswer* out, bool readsExtras) {
  sdp::SessionDescription description(sdp::SessionDescription::kTypeAnswer);
  Status parsed = description.Deserialize(std::string_view(answer));
  if (!parsed.ok()) return parsed;

  out->info = sdp::GetRemoteMediaInfo(description, preferIpv4);
  out->candidateIsTcp = description.SelectCandidate();
  const sdp::RemoteMediaInfo& info = out->info;
  const auto refuse = [](const char* why) { return Status(sdp::kSdpParseError, why); };
  const bool video = media == PublishAnswerMedia::kVideo;
  const sdp::CodecInfo& codec = video ? info.videoCodec : info.audioCodec;
  const sdp::HeaderExtensions& extensions = video ? info.videoHeaderExtensions : info.audioHeaderExtensions;

  if (info.iceUfrag.empty() || info.icePwd.empty()) return refuse("answer without ICE credentials");
  if (needFingerprint && (info.fingerprintValue.empty() || info.fingerprintAlgorithm.empty()))
    return refuse("answer without fingerprint");
  const std::optional<uint16_t> port = sdp::ParsePort(info.remotePort);
  if (info.remoteAddress.empty() || !port) return refuse("answer without a valid candidate");
  const std::optional<uint8_t> payloadType = sdp::ParsePayloadType(codec.payloadType);
  if (!payloadType) return refuse("answer with an invalid payload type");
  // Letter case is ignored: h264 in the offer and H264 in the answer are the same codec.
  if (strcasecmp(codec.name.c_str(), offeredCodec.c_str()) != 0)
    return refuse("answer names a codec that was not offered");
  if (readsExtras) {
    for (const sdp::HeaderExtension& extension : extensions)
      if (!sdp::ParseExtensionId(extension.first)) return refuse("answer with an invalid extension id");
  }
  // A caller may pass an object used before; its old RTX type must not survive an answer that has
  // none.
  out->rtxPayloadType.reset();
  const sdp::RtxInfo& rtx = video ? info.videoRtx : info.audioRtx;
  if (readsExtras && !rtx.payloadType.empty() && (video || namesRtx(description, rtx.payloadType))) {
    // An answer without an RTX type is fine, but one that is named and does not parse refuses the
    // whole answer.
    out->rtxPayloadType = sdp::ParsePayloadType(rtx.payloadType);
    if (!out->rtxPayloadType) return refuse("answer with an invalid RTX payload type");
  }

  out->remotePort = *port;
  out->payloadType = *payloadType;
  return Status::OK();
}

}  // namespace mervo
