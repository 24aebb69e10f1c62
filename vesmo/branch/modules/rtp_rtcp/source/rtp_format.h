#pragma once

// Video payload formats: a packetizer cuts one encoded frame into RTP
// payloads, a depacketizer reads one RTP payload back. H.264 (RFC 6184,
// non-interleaved mode) and the generic format exist; VP8 and VP9 are never
// created.
//
//   auto packetizer = RtpPacketizer::Create(kVideoCodecH264, max_payload, kVideoFrameKey);
//   packetizer->SetPayloadData(frame, size, &fragmentation);
//   bool last = false;
//   while (!last && packetizer->NextPacket(buffer, &length, &last)) send(buffer, length, /*marker=*/last);

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/include/video_codec.h"

namespace vesmo {

class RtpPacketizer {
 public:
  // A packetizer for H.264 or generic video whose payloads hold at most
  // max_payload_len bytes; null for every other codec type.
  static std::unique_ptr<RtpPacketizer> Create(VideoCodecType type, size_t max_payload_len, FrameType frame_type);

  virtual ~RtpPacketizer() = default;

  // The frame to cut; it must stay valid until its last packet is taken.
  // H.264 needs the fragmentation: one fragment per NAL unit, without start
  // codes. Replaces whatever was left of an earlier frame.
  virtual void SetPayloadData(const uint8_t* payload, size_t payload_size,
                              const RTPFragmentationHeader* fragmentation) = 0;

  // Writes the next payload (at most max_payload_len bytes) into buffer.
  // last_packet is true for the frame's last payload, the one that carries
  // the marker bit. False when nothing is left or the frame cannot be cut.
  virtual bool NextPacket(uint8_t* buffer, size_t* bytes_to_send, bool* last_packet) = 0;
};

class RtpDepacketizer {
 public:
  struct ParsedPayload {
    // What goes on to the coding module: points into the parsed payload.
    const uint8_t* payload = nullptr;
    size_t payload_length = 0;
    FrameType frame_type = kEmptyFrame;
    RTPVideoHeader video_header;
  };

  // A depacketizer for the generic and the H.264 codec types; null for every
  // other type.
  static std::unique_ptr<RtpDepacketizer> Create(VideoCodecType type);

  virtual ~RtpDepacketizer() = default;

  // Reads one RTP payload (padding removed). False for a malformed payload;
  // parsed_payload is then unspecified.
  virtual bool Parse(ParsedPayload* parsed_payload, const uint8_t* payload_data, size_t payload_data_length) = 0;
};

}  // namespace vesmo
