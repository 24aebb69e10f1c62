/*
 * Holds the steps that subscribers of different media share, as free functions and two small
 * helper types. An answer is first parsed and checked into a SubscribeAnswer, whose stored ICE
 * values can later be handed to the transport again. Received datagrams are then sorted and
 * decrypted, and outgoing RTCP is encrypted when a DTLS stream exists. The functions keep no state
 * of their own: flags, locks and objects come from the caller. Only the key-frame repeat and the
 * statistics samples remember anything between calls.
 */
#include "mervo/modules/core/subscribe/subscriber_common.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/core/common/report_task.h"
#include "mervo/modules/core/common/rtp_common.h"
#include "mervo/modules/core/common/transport_setup.h"
#include "mervo/modules/core/room/room_callback.h"
#include "mervo/modules/sdp/sdp_numbers.h"
#include "mervo/modules/srtp/dtls_stream.h"

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <string_view>
#include <sstream>
#include <utility>

namespace mervo {

namespace {

// Stands in for the certificate's fingerprint when there is none; a
// subscription without media security runs no DTLS, so nobody checks it.
constexpr const char* kPlaceholderFingerprint =
    "4C:E1:07:9A:B2:58:3D:F6:0E:A4:71:C9:25:8B:D3:6F:19:E0:47:BA:5C:82:F1:3E:96:0D:A7:64:CB:28:5F:E3";
// Kilobits count 1024 bits here, so 128000 bytes give 1000 and not 1024.
constexpr float kBitsPerByte = 8.0F;
constexpr float kBitsPerKilobit = 1024.0F;
// The remote candidate's protocol is the transport mode's business here.
constexpr uint8_t kResetCandidateFlag = 0;

// Only text is lowered, so the second argument must already be lower case to match. The size check
// comes first because std::equal reads as many characters of wanted as text has. The cast is
// needed since std::tolower is undefined for negative char values.
bool equalsIgnoringCase(const std::string& text, const char* lower) {
  const std::string_view wanted(lower);
  return text.size() == wanted.size() && std::equal(text.begin(), text.end(), wanted.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

// Use *out only after an OK status: a refusal can come after info, candidateIsTcp and even the
// SSRCs were written, while a parse failure leaves it untouched.
Status readSubscribeAnswer(const std::string& answer, bool preferIpv4, bool needFingerprint, SubscribeMedia media,
                           bool checkExtensionIds, const char* className, SubscribeAnswer* out) {
  sdp::SessionDescription description(sdp::SessionDescription::kTypeAnswer);
  Status parsed = description.Deserialize(std::string_view(answer));
  if (!parsed.ok()) return parsed;

  out->info = sdp::GetRemoteMediaInfo(description, preferIpv4);
  out->candidateIsTcp = description.SelectCandidate();
  const sdp::RemoteMediaInfo& info = out->info;
  const auto refuse = [className](const char* why) {
    MERVO_LOG_ERROR("%s: unusable answer: %s", className, why);
    return Status(kStatusNoUsableAnswer, kStatusNoUsableAnswerText);
  };
  const bool audio = media == SubscribeMedia::kAudio;
  const sdp::CodecInfo& codec = audio ? info.audioCodec : info.videoCodec;
  const sdp::HeaderExtensions& extensions = audio ? info.audioHeaderExtensions : info.videoHeaderExtensions;
  const std::string& ssrc = audio ? info.audioSsrc : info.videoSsrc;
  const std::string& rtxSsrc = audio ? info.audioRtxSsrc : info.videoRtxSsrc;

  if (info.iceUfrag.empty() || info.icePwd.empty()) return refuse("no ICE credentials");
  if (needFingerprint && (info.fingerprintValue.empty() || info.fingerprintAlgorithm.empty()))
    return refuse("no fingerprint");
  const std::optional<uint16_t> port = sdp::ParsePort(info.remotePort);
  if (info.remoteAddress.empty() || !port) return refuse("no valid candidate");
  const std::optional<uint8_t> payloadType = sdp::ParsePayloadType(codec.payloadType);
  if (!payloadType) return refuse("invalid payload type");
  if (checkExtensionIds) {
    for (const sdp::HeaderExtension& extension : extensions)
      if (!sdp::ParseExtensionId(extension.first)) return refuse("invalid extension id");
  }
  // An answer without an RTX SSRC is accepted, and its media SSRC is then neither parsed nor
  // stored. With one, both numbers must parse, since each is needed to pair the two streams.
  if (!rtxSsrc.empty()) {
    out->rtxSsrc = sdp::ParseSsrc(rtxSsrc);
    out->mediaSsrc = sdp::ParseSsrc(ssrc);
    if (!out->rtxSsrc || !out->mediaSsrc) return refuse("invalid SSRC");
  }
  out->remotePort = *port;
  out->payloadType = *payloadType;
  return Status::OK();
}

VideoStream::KeyFrameRequest keyFrameRequestOf(const std::vector<std::string>& rtcpFeedback) {
  for (const std::string& feedback : rtcpFeedback) {
    // Tokens of SDP compare without case; blanks between them may repeat.
    std::istringstream words(feedback);
    // Extraction skips repeated blanks, so "nack  PLI" yields kPli. A bare "nack" leaves parameter
    // empty and does not match.
    std::string type;
    std::string parameter;
    words >> type >> parameter;
    if (equalsIgnoringCase(type, "nack") && equalsIgnoringCase(parameter, "pli"))
      return VideoStream::KeyFrameRequest::kPli;
  }
  return VideoStream::KeyFrameRequest::kFir;
}

// A newer request replaces the older one's due time and baseline: noted at 1000 it is due at 1350,
// and noted again at 1200 it is due at 1550. switchPending_ is left alone, so a pending layer
// switch survives a refresh.
void KeyFrameRequestRepeat::noteRequest(int64_t nowMs) {
  dueAtMs_ = nowMs + kRepeatAfterMs;
  keyFramesAtRequest_ = keyFrames_.load(std::memory_order_relaxed);
}

void KeyFrameRequestRepeat::noteLayerSwitch(int64_t nowMs) {
  noteRequest(nowMs);
  switchPending_ = true;
  sizeChangesAtSwitch_ = sizeChanges_.load(std::memory_order_relaxed);
}

// Both dimensions share one 64-bit value so that a single atomic exchange compares them together;
// 1280x720 becomes 1280 in the upper half and 720 in the lower. Casting through uint32_t keeps a
// negative height from spreading into the width's half. The first picture counts as a change,
// because lastSize_ starts at 0.
void KeyFrameRequestRepeat::notePicture(int width, int height) {
  const uint64_t size = (static_cast<uint64_t>(static_cast<uint32_t>(width)) << 32) | static_cast<uint32_t>(height);
  if (lastSize_.exchange(size, std::memory_order_relaxed) != size)
    sizeChanges_.fetch_add(1, std::memory_order_relaxed);
}

// For a request noted at 1000, a call at 1349 returns false and keeps it pending. The call at 1350
// uses it up, whether or not it was answered, and returns true only if the counter still equals
// its baseline. A negative dueAtMs_ means nothing is pending.
bool KeyFrameRequestRepeat::takeRepeat(int64_t nowMs) {
  if (dueAtMs_ < 0 || nowMs < dueAtMs_) return false;
  dueAtMs_ = -1;
  const bool layerSwitch = std::exchange(switchPending_, false);
  // A key frame alone does not settle a switch: with the size count still at its baseline the
  // repeat is due, however many key frames came.
  if (layerSwitch) return sizeChanges_.load(std::memory_order_relaxed) == sizeChangesAtSwitch_;
  return keyFrames_.load(std::memory_order_relaxed) == keyFramesAtRequest_;
}

void takeVideoRtxPayloadType(SubscribeAnswer* values) {
  if (!values->rtxSsrc) return;
  const std::optional<uint8_t> rtxPayloadType = sdp::ParsePayloadType(values->info.videoRtx.payloadType);
  if (rtxPayloadType) {
    values->rtxPayloadType = *rtxPayloadType;
  } else {
    // Both go together to keep the rule that the two SSRCs are either both set or both absent.
    values->rtxSsrc.reset();
    values->mediaSsrc.reset();
  }
}

// The extra fifth argument selects the other overload; with these four alone the function would
// call itself.
void fillOfferTransport(const IceMixedTransportClient& transport, MediaTransportMode policy, bool mediaSecurity,
                        sdp::MediaParams* media) {
  ::mervo::fillOfferTransport(transport, policy, mediaSecurity, kPlaceholderFingerprint, media);
}

// RTCP is tested first because RTP and RTCP begin with the same version bits, so a looser RTP test
// could claim both. Without a DTLS stream the packet is classified as it arrived.
ReceivedPacket takeReceivedPacket(DtlsStream* dtls, bool mediaSecurity, const IceMixedTransportClient* transport,
                                  uint8_t* bytes, size_t* length) {
  if (isRtcpPacket(bytes, *length)) {
    if (dtls && !dtls->DecryptRtcp(bytes, *length)) return ReceivedPacket::kDropped;
    return ReceivedPacket::kRtcp;
  }
  if (isRtpPacket(bytes, *length)) {
    if (dtls && !dtls->DecryptRtp(bytes, *length)) return ReceivedPacket::kDropped;
    return ReceivedPacket::kRtp;
  }
  // A missing transport counts as kIceNew, so a DTLS record is then kUnknown, just like one that
  // arrives before ICE has connected.
  const IceClient::State iceState = transport ? transport->getState() : IceClient::kIceNew;
  const bool completed = iceState == IceClient::kIceCompleted || iceState == IceClient::kIceConnected;
  if (mediaSecurity && completed && dtls && isDtlsRecord(bytes, *length)) {
    dtls->InputDtlsData(bytes, *length);
    return ReceivedPacket::kDtlsTaken;
  }
  return ReceivedPacket::kUnknown;
}

void sendSubscriberRtcp(IceMixedTransportClient* transport, DtlsStream* dtls, const uint8_t* data, size_t length) {
  if (!transport || !data || length == 0) return;
  if (dtls) {
    const uint8_t* protectedData = data;
    size_t protectedLength = length;
    // When encryption fails the packet is given up, so plain RTCP never goes out on a protected
    // stream.
    if (!dtls->EncryptRtcp(protectedData, protectedLength)) return;
    transport->SendData(protectedData, static_cast<int32_t>(protectedLength));
    return;
  }
  transport->SendData(data, static_cast<int32_t>(length));
}

// The caller's flag turns repeated events into single reports: lost, lost, back, back posts lost,
// retry, retry, recovery.
void reportMediaConnectionChange(bool lost, bool* lostFlag, int64_t subscribeId,
                                 const std::shared_ptr<ThreadPool>& pool,
                                 const std::weak_ptr<RoomCallback>& callback) {
  const auto post = [&](std::string line, void (RoomCallback::*report)()) {
    // The inner lambda copies the member pointer, so it stays valid if it runs after this function
    // has returned.
    postReport(pool, callback, MERVO_LOG_LINE_SENDER, std::move(line),
               [report](RoomCallback& room) { (room.*report)(); });
  };
  if (lost) {
    if (!*lostFlag) {
      *lostFlag = true;
      post(reportLine("sub[%" PRId64 "] media connection lost in threadloop", subscribeId),
           &RoomCallback::onMediaConnectionLost);
    }
    post(reportLine("sub[%" PRId64 "] media connection retry in threadloop", subscribeId),
         &RoomCallback::onMediaConnectionRetry);
    return;
  }
  // Coming back without a noted loss, as on the first connection, posts nothing.
  if (!*lostFlag) return;
  *lostFlag = false;
  post(reportLine("Sub[%" PRId64 "] media connection recovery in threadloop", subscribeId),
       &RoomCallback::onMediaConnectionRecovery);
}

bool reapplyRemoteIce(IceMixedTransportClient* transport, const sdp::RemoteMediaInfo& info) {
  if (!transport || info.remotePort == "0" || info.remoteAddress.empty()) return false;
  // Stored from an accepted answer, but read as strictly as there.
  const std::optional<uint16_t> port = sdp::ParsePort(info.remotePort);
  if (!port) return false;
  // The true that follows says only that the values were handed over, not that a connection came
  // about.
  transport->SetRemoteIceInfo(info.iceUfrag, info.icePwd, info.remoteAddress, *port, kResetCandidateFlag);
  return true;
}

// The comma goes before each element but the first, so an empty list gives "[]".
std::string sampleListText(const std::vector<float>& samples) {
  std::string text = "[";
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) text += ",";
    text += floatToString(samples[i]);
  }
  return text + "]";
}

std::string sampleListText(const std::vector<uint32_t>& samples) {
  std::string text = "[";
  for (size_t i = 0; i < samples.size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string(samples[i]);
  }
  return text + "]";
}

// The product is taken in float, because bytes x 8 in int32_t would overflow above 268435455. The
// result is a rate per second only if the bytes were gathered over one second.
float bytesToKbps(int32_t bytes) { return static_cast<float>(bytes) * kBitsPerByte / kBitsPerKilobit; }

// The three lists grow together, so equal indexes belong to the same tick. With count 5 the fifth
// call returns true, and so does each later one until clear() is called, which add() does not do
// itself.
bool StatisticsSamples::add(int32_t receivedBytes, int32_t mediaBytes, uint32_t frameCount, size_t count) {
  receivedKbps.push_back(bytesToKbps(receivedBytes));
  mediaKbps.push_back(bytesToKbps(mediaBytes));
  frames.push_back(frameCount);
  return receivedKbps.size() >= count;
}

void StatisticsSamples::clear() {
  receivedKbps.clear();
  mediaKbps.clear();
  frames.clear();
}

}  // namespace mervo
