// Received video packets are outside input: whatever RTP and RTCP arrive, a
// video stream with one playing H.264 receive channel (RTX, RED and ULPFEC
// configured, the header extensions the SDK enables) takes them through
// parsing, RTX and RED unwrapping, the jitter buffer, the decoder on its own
// thread and the module's RTCP receiver without a fault.
//
// Input: records of [kind][length, 2 bytes big-endian][packet of length
// bytes]; an odd kind is RTCP, an even one RTP. A record cut short by the
// input's end takes what is left.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"

namespace {

constexpr uint8_t kPayloadType = 96;
constexpr uint8_t kRtxPayloadType = 97;
constexpr uint8_t kRedPayloadType = 116;
constexpr uint8_t kFecPayloadType = 117;
constexpr uint32_t kRtxSsrc = 0x5EED0A01;

int32_t Discard(void*, const uint8_t*, size_t) { return 0; }
void Render(void*, const ime::VideoRenderFrame*) {}

struct Receiver {
  Receiver() : stream(1) {
    stream.RegisterSendTransport(&Discard, this, &Discard, this);
    ime::WebRTCVideoRecvChannelAPI* channel =
        stream.CreateRecvChannel(kPayloadType, "H264", kRedPayloadType, kFecPayloadType, "fuzz video", false);
    if (channel == nullptr) __builtin_trap();
    id = channel->GetChannelId();
    vesmo::VideoCodec codec;
    codec.codecType = vesmo::kVideoCodecH264;
    std::strncpy(codec.payloadName, "H264", sizeof(codec.payloadName) - 1);
    codec.payloadType = kPayloadType;
    codec.width = 640;
    codec.height = 360;
    codec.maxFramerate = 30;
    if (stream.setRecvCodecPayloadId(id, kPayloadType, codec) != 0) __builtin_trap();
    stream.SetRecvRTXConfigure(id, true, kPayloadType, kRtxSsrc, kRtxPayloadType);
    int extension_id = 2;
    for (const char* uri : {vesmo::RtpExtension::kTOffset, vesmo::RtpExtension::kAbsSendTime,
                            vesmo::RtpExtension::kVideoRotation, vesmo::RtpExtension::kTransportSequenceNumber,
                            vesmo::RtpExtension::kRtpStreamId, vesmo::RtpExtension::kRepairedRtpStreamId,
                            vesmo::RtpExtension::kAlphaChannelId}) {
      stream.EnableRecvRtpHeaderExtension(id, uri, extension_id++);
    }
    stream.RegisterRenderFrameCallbak(id, &Render, this);
    stream.StartRecv(id);
  }

  ime::WebRTCVideoStream stream;
  int32_t id = -1;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One stream for the whole run, as a meeting keeps one: state carried from
  // one input to the next is part of what is tried.
  static Receiver* receiver = new Receiver;
  size_t pos = 0;
  while (size - pos >= 3) {
    const bool rtcp = (data[pos] & 1) != 0;
    size_t length = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
    pos += 3;
    if (length > size - pos) length = size - pos;
    // A copy of exactly the packet's size lets the sanitizer see a read past it.
    const std::vector<uint8_t> packet(data + pos, data + pos + length);
    pos += length;
    if (rtcp) {
      receiver->stream.IncomingRTCP(packet.data(), packet.size());
    } else {
      receiver->stream.IncomingRTP(receiver->id, packet.data(), packet.size(), -1);
    }
  }
  return 0;
}
