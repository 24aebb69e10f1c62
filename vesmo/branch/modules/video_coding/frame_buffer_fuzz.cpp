// Received H.264 payloads are outside input: whatever packets arrive, in any
// order, a frame's assembly and its clean-up for decoding stay inside the
// frame's buffer.
//
// Input: records of [flags][length][payload of length bytes]. Flags: bit 0
// marker, bits 1-5 the sequence number offset, bits 6-7 the decode error
// mode. The input's last byte, when it is odd, prepares the frame as
// continuous.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/rtp_format.h"
#include "vesmo/branch/modules/video_coding/frame_buffer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesmo;
  std::unique_ptr<RtpDepacketizer> depacketizer = RtpDepacketizer::Create(kVideoCodecH264);
  VCMFrameBuffer frame;
  std::vector<std::vector<uint8_t>> payloads;
  size_t pos = 0;
  while (size - pos >= 2) {
    const uint8_t flags = data[pos];
    const size_t length = data[pos + 1];
    pos += 2;
    if (length > size - pos) break;
    // A copy of exactly the payload's size lets the sanitizer see a read past it.
    payloads.emplace_back(data + pos, data + pos + length);
    pos += length;
    const std::vector<uint8_t>& payload = payloads.back();
    RtpDepacketizer::ParsedPayload parsed;
    if (!depacketizer->Parse(&parsed, payload.data(), payload.size())) continue;
    WebRtcRTPHeader header;
    header.header.sequenceNumber = static_cast<uint16_t>(65520 + ((flags >> 1) & 0x1F));
    header.header.timestamp = 90000;
    header.header.markerBit = (flags & 1) != 0;
    header.frameType = parsed.frame_type;
    header.type.Video = parsed.video_header;
    const VCMPacket packet(parsed.payload, parsed.payload_length, header);
    const VCMDecodeErrorMode mode = static_cast<VCMDecodeErrorMode>((flags >> 6) % 3);
    frame.InsertPacket(packet, 0, mode, FrameData{200, 3.0f});
    if (frame.Length() > frame.Size()) __builtin_trap();
  }
  frame.PrepareForDecode(size > 0 && (data[size - 1] & 1) != 0);
  if (frame.Length() > frame.Size()) __builtin_trap();
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < frame.Length(); ++i) sink = sink ^ frame.Buffer()[i];
  (void)sink;
  return 0;
}
