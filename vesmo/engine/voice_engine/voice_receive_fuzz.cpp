// Received audio packets are outside input: whatever RTP and RTCP arrive, a
// playing voice receive channel (Opus, AMR and PCMU registered, RTX mapped,
// the audio header extensions enabled) takes them through parsing, RTX
// restore, unpacking of repeated frames, the silence gate, the jitter
// buffer, NACK and the decoders without a fault.
//
// Input: records of [kind][length, 2 bytes big-endian][packet of length
// bytes]. Kind bit 0: RTCP; else bit 1: the render path pulls a frame after
// the RTP packet; the other bits pick the receive channel count. A record cut
// short by the input's end takes what is left.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/engine/voice_engine/WebRTCAudioRecvChannelAPI.h"
#include "vesmo/modules/audio_coding/include/audio_coding_module.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace {

constexpr uint32_t kRtxSsrc = 0x5EED0A02;

vesmo::CodecInst Codec(const char* name, int rate_hz, size_t channels, int payload_type) {
  vesmo::CodecInst codec;
  if (vesmo::AudioCodingModule::Codec(name, &codec, rate_hz, channels) < 0) __builtin_trap();
  codec.pltype = payload_type;
  return codec;
}

struct Receiver {
  Receiver() : clock(1'000'000'000) {
    receive_statistics = vesmo::ReceiveStatistics::Create(&clock);
    vesmo::RtpRtcp::Configuration config;
    config.audio = true;
    config.clock = &clock;
    config.receive_statistics = receive_statistics.get();
    rtp_rtcp = vesmo::RtpRtcp::CreateRtpRtcp(config);
    rtp_rtcp->SetRTCPStatus(vesmo::kRtcpCompound);
    handle = std::make_unique<ime::WebRTCAudioRecvChannelAPI>(nullptr, 2, rtp_rtcp.get(), receive_statistics.get(),
                                                              nullptr, &clock);
    if (handle->SetRecvCodecPayload(111, Codec("opus", 48000, 2, 111)) != 0) __builtin_trap();
    if (handle->SetRecvCodecPayload(0, Codec("PCMU", 8000, 1, 0)) != 0) __builtin_trap();
    if (handle->SetRecvCodecPayload(114, Codec("AMR-NB", 8000, 1, 114)) != 0) __builtin_trap();
    if (handle->SetRecvCodecPayload(115, Codec("AMR-WB", 16000, 1, 115)) != 0) __builtin_trap();
    handle->SetRecvRTXConfigure(true, 112, kRtxSsrc, 111);
    handle->EnableReceiveRtpHeaderExtension(vesmo::RtpExtension::kAudioLevel, 1);
    handle->EnableReceiveRtpHeaderExtension(vesmo::RtpExtension::kAbsSendTime, 3);
    handle->EnableReceiveRtpHeaderExtension(vesmo::RtpExtension::kTransportSequenceNumber, 5);
    handle->EnableReceiveRtpHeaderExtension(vesmo::RtpExtension::kAudioRetraRed, 14);
    handle->StartPlayout();
    frame = std::make_unique<vesmo::AudioFrame>();
  }

  vesmo::SimulatedClock clock;
  std::unique_ptr<vesmo::ReceiveStatistics> receive_statistics;
  std::unique_ptr<vesmo::RtpRtcp> rtp_rtcp;
  std::unique_ptr<ime::WebRTCAudioRecvChannelAPI> handle;
  std::unique_ptr<vesmo::AudioFrame> frame;
  uint32_t last_timestamp = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One channel for the whole run: state carried from one input to the next
  // is part of what is tried.
  static Receiver* receiver = new Receiver;
  size_t pos = 0;
  while (size - pos >= 3) {
    const uint8_t kind = data[pos];
    size_t length = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
    pos += 3;
    if (length > size - pos) length = size - pos;
    // A copy of exactly the packet's size lets the sanitizer see a read past it.
    const std::vector<uint8_t> packet(data + pos, data + pos + length);
    pos += length;
    if ((kind & 1) != 0) {
      receiver->handle->channel()->ReceivedRTCPPacket(packet.data(), packet.size());
      continue;
    }
    receiver->handle->SetRecvChannelCount((kind >> 2) & 7);
    receiver->handle->IncomingRTP(packet.data(), packet.size(), nullptr);
    if ((kind & 2) != 0) {
      receiver->clock.AdvanceTimeMilliseconds(10);
      receiver->handle->GetAudioFrameAt(receiver->frame.get(), (kind & 0x20) != 0 ? receiver->last_timestamp : 0);
      receiver->last_timestamp = receiver->frame->timestamp_;
      uint32_t level = 0;
      receiver->handle->GetSpeechOutputLevel(&level);
    }
  }
  return 0;
}
