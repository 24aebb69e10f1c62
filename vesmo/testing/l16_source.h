#pragma once

// One remote source of constant L16 mono audio at 32 kHz, 10 ms a packet,
// so that every decoded sample is known.
#include <cstdint>
#include <cstring>
#include <vector>

#include "vesmo/branch/modules/include/common_types.h"

namespace vesmo {
namespace test {

class L16Source {
 public:
  static constexpr int kPayloadType = 96;
  static constexpr int kRateHz = 32000;
  static constexpr int kPacketSamples = 320;

  // level: the audio level element (id 1, -dBov), or -1 for none.
  explicit L16Source(uint32_t ssrc, int16_t value = 0x1000, int level = -1)
      : ssrc_(ssrc), value_(value), level_(level) {}

  std::vector<uint8_t> NextPacket() {
    const size_t header = level_ < 0 ? 12 : 20;
    std::vector<uint8_t> p(header + kPacketSamples * 2);
    p[0] = level_ < 0 ? 0x80 : 0x90;
    p[1] = kPayloadType;
    p[2] = static_cast<uint8_t>(seq_ >> 8);
    p[3] = static_cast<uint8_t>(seq_);
    for (int i = 0; i < 4; ++i) p[4 + i] = static_cast<uint8_t>(timestamp_ >> (24 - 8 * i));
    for (int i = 0; i < 4; ++i) p[8 + i] = static_cast<uint8_t>(ssrc_ >> (24 - 8 * i));
    if (level_ >= 0) {
      const uint8_t extension[8] = {0xBE, 0xDE, 0x00, 0x01, 0x10, static_cast<uint8_t>(level_), 0, 0};
      std::memcpy(&p[12], extension, sizeof(extension));
    }
    for (int i = 0; i < kPacketSamples; ++i) {
      p[header + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(value_) >> 8);
      p[header + 1 + 2 * i] = static_cast<uint8_t>(static_cast<uint16_t>(value_));
    }
    ++seq_;
    timestamp_ += kPacketSamples;
    return p;
  }

  // The receive codec record of these packets.
  static CodecInst Codec() {
    CodecInst codec;
    codec.pltype = kPayloadType;
    std::strcpy(codec.plname, "L16");
    codec.plfreq = kRateHz;
    codec.pacsize = kPacketSamples;
    codec.channels = 1;
    codec.rate = kRateHz * 16;
    codec.pactime = 10;
    return codec;
  }

 private:
  const uint32_t ssrc_;
  const int16_t value_;
  const int level_;
  uint16_t seq_ = 1000;
  uint32_t timestamp_ = 5000;
};

}  // namespace test
}  // namespace vesmo
