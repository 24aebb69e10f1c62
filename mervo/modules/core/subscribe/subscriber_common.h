#pragma once

// What the audio, video and screen subscribers do alike: reading the numbers
// of an answer, the transport part of the offer, sorting received packets,
// protecting outgoing RTCP, the lost/retry/recovery reports, and the
// statistics lists.

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/core/media_engine/video_stream.h"
#include "mervo/modules/sdp/offer_builder.h"
#include "mervo/modules/sdp/remote_media_info.h"
#include "mervo/modules/transport/mixed_ice_transport.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mervo {

class DtlsStream;
class RoomCallback;
class ThreadPool;

// An answer the subscription cannot use: no codec the engine takes, numbers
// out of range, a receive channel the engine refuses.
inline constexpr int32_t kStatusNoUsableAnswer = 70004;
inline constexpr const char* kStatusNoUsableAnswerText = "no usable codec in the answer";

// The answer's values a subscription relies on, read strictly.
struct SubscribeAnswer {
  sdp::RemoteMediaInfo info;
  uint16_t remotePort = 0;
  bool candidateIsTcp = false;
  // The codec's.
  uint8_t payloadType = 0;
  // What the RTX packets carry; set by the medium with the RTX SSRCs.
  uint8_t rtxPayloadType = 0;
  // Both set, or neither: the answer's RTX SSRC group.
  std::optional<uint32_t> mediaSsrc;
  std::optional<uint32_t> rtxSsrc;
};

enum class SubscribeMedia { kAudio, kVideo };

// The parse status for text that does not parse; kStatusNoUsableAnswer, after
// the error "<className>: unusable answer: <why>", when ICE credentials, the
// fingerprint (needFingerprint), the candidate, the codec's payload type,
// an extension id (checkExtensionIds: only a subscription that enables the
// extensions needs them) or an SSRC of the medium is missing or out of range.
Status readSubscribeAnswer(const std::string& answer, bool preferIpv4, bool needFingerprint, SubscribeMedia media,
                           bool checkExtensionIds, const char* className, SubscribeAnswer* out);

// How the video receive channel asks for key frames: PLI where the answer
// lists "nack pli" (a media server may pass on PLI and not FIR), FIR where
// it does not, so a server that relies on FIR keeps getting it.
VideoStream::KeyFrameRequest keyFrameRequestOf(const std::vector<std::string>& rtcpFeedback);

// A sender answers one key-frame request per 300 ms and a layer switch gets
// a single request from the media server, so a switch close behind another
// request would wait for the sender's next periodic key frame. Noted on the
// owner loop; when the request was not answered by the repeat time, one
// more request is due, once per request. Any key frame answers a refresh. A
// switch is answered only by a picture of another size than the one shown
// at the switch: the server goes on forwarding the old layer until the new
// one's key frame, so the old layer's key frame, answering a request just
// before the switch, may well come after it.
class KeyFrameRequestRepeat {
 public:
  static constexpr int64_t kRepeatAfterMs = 350;

  // Owner loop: a key-frame refresh was asked for.
  void noteRequest(int64_t nowMs);
  // Owner loop: another layer was asked for. A refresh behind it before the
  // repeat time still waits for the new layer.
  void noteLayerSwitch(int64_t nowMs);
  // Any thread: a packet starting a key frame came.
  void noteKeyFrame() { keyFrames_.fetch_add(1, std::memory_order_relaxed); }
  // The decoding thread: a picture of that size was decoded.
  void notePicture(int width, int height);
  // Owner loop: true once when the repeat time passed without an answer.
  bool takeRepeat(int64_t nowMs);

 private:
  int64_t dueAtMs_ = -1;
  bool switchPending_ = false;
  uint64_t keyFramesAtRequest_ = 0;
  uint64_t sizeChangesAtSwitch_ = 0;
  std::atomic<uint64_t> keyFrames_{0};
  // Width and height of the last picture, and how often that changed.
  std::atomic<uint64_t> lastSize_{0};
  std::atomic<uint64_t> sizeChanges_{0};
};

// The video answer's RTX payload type, which RTX needs to tell its packets
// by; without one the stream runs without RTX (both SSRCs dropped).
void takeVideoRtxPayloadType(SubscribeAnswer* values);

// ICE credentials, candidates ("0.0.0.0"/"::" port "0" for the TCP-first
// policies) and the fingerprint (the certificate's with media security, a
// fixed stand-in without) of a receive-only offer.
void fillOfferTransport(const IceMixedTransportClient& transport, MediaTransportMode policy, bool mediaSecurity,
                        sdp::MediaParams* media);

// What one received datagram is, once decrypted in place.
enum class ReceivedPacket { kRtp, kRtcp, kDtlsTaken, kDropped, kUnknown };

// Runs on the ICE loop. RTCP and RTP are decrypted when there is a DTLS
// stream (kDropped when that fails); a DTLS record after ICE completion goes
// to the DTLS stream (kDtlsTaken); anything else is kUnknown.
ReceivedPacket takeReceivedPacket(DtlsStream* dtls, bool mediaSecurity, const IceMixedTransportClient* transport,
                                  uint8_t* bytes, size_t* length);

// With the transport lock held: protected when there is a DTLS stream (not
// sent when that fails), then sent; the send status is ignored.
void sendSubscriberRtcp(IceMixedTransportClient* transport, DtlsStream* dtls, const uint8_t* data, size_t length);

// The media connection changes (lost, or back); called with the lock that
// guards lostFlag held, so the reports keep the order of the changes. The
// first loss reports lost and retry, a further one retry only, the way back
// recovery once.
void reportMediaConnectionChange(bool lost, bool* lostFlag, int64_t subscribeId,
                                 const std::shared_ptr<ThreadPool>& pool, const std::weak_ptr<RoomCallback>& callback);

// Hands the stored remote ICE values to the transport again; false (nothing
// done) when they hold no usable candidate.
bool reapplyRemoteIce(IceMixedTransportClient* transport, const sdp::RemoteMediaInfo& info);

// "[a,b,c,d,e]": kbps with one decimal, counts as integers.
std::string sampleListText(const std::vector<float>& samples);
std::string sampleListText(const std::vector<uint32_t>& samples);

// bytes x 8 / 1024.
float bytesToKbps(int32_t bytes);

// The lists of a subscriber's statistics line, a sample each tick: kbps
// received, kbps of the medium's own output, frames.
struct StatisticsSamples {
  std::vector<float> receivedKbps;
  std::vector<float> mediaKbps;
  std::vector<uint32_t> frames;
  // True once `count` samples are in: the line is due.
  bool add(int32_t receivedBytes, int32_t mediaBytes, uint32_t frameCount, size_t count);
  void clear();
};

}  // namespace mervo
