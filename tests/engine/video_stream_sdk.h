#pragma once

// What the SDK does with an engine video stream, for the cross-component
// tests: the codec records it builds, the order in which it configures a
// send channel and a receive channel, and send transports that hand the
// stream's packets to a function of the test, through a gate that closes
// before either of two streams goes.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/modules/include/video_codec.h"

namespace corandel::engine_test {

// An H.264 record as the SDK's interface fills it; bitrates in kbps.
inline vesmo::VideoCodec StreamH264Codec(uint8_t payload_type, int width, int height, uint8_t max_framerate,
                                         vesmo::VideoCodecMode mode = vesmo::kRealtimeVideo,
                                         int32_t codec_selected = 0, bool detect_text_movie = false) {
  vesmo::VideoCodec codec;
  codec.codecType = vesmo::kVideoCodecH264;
  std::strncpy(codec.payloadName, "H264", sizeof(codec.payloadName) - 1);
  codec.payloadType = payload_type;
  codec.width = static_cast<uint16_t>(width);
  codec.height = static_cast<uint16_t>(height);
  codec.startBitrate = ime::WebRTCVideoStream::kDefaultStartBitrateBps / 1000;
  codec.minBitrate = ime::WebRTCVideoStream::kDefaultMinBitrateBps / 1000;
  codec.maxBitrate = ime::WebRTCVideoStream::kDefaultMaxBitrateBps / 1000;
  codec.maxFramerate = max_framerate;
  codec.mode = mode;
  codec.codecSelected = codec_selected;
  codec.enableTextMovieDetect = detect_text_movie ? 1 : 0;
  return codec;
}

struct SendSetup {
  uint8_t payload_type = 96;
  const char* channel_name = "camera video";
  vesmo::VideoCodec codec;
  bool nack = true;
  // 0: no RTX.
  uint32_t rtx_ssrc = 0;
  uint8_t rtx_payload_type = 97;
  // The network QoS preference; 1 keeps the configured size.
  int32_t preference = 1;
};

// The send channel as the SDK sets it up; null when it was refused. The
// transport is registered by the caller (before, so no packet is lost).
inline ime::WebRTCVideoSendChannelAPI* SetUpSendChannel(ime::WebRTCVideoStream* stream, const SendSetup& setup) {
  ime::WebRTCVideoSendChannelAPI* channel =
      stream->CreateSendChannel(setup.payload_type, setup.codec.payloadName, 0, 0, setup.channel_name);
  if (channel == nullptr) return nullptr;
  stream->SetNetworkQosParam(&setup.preference);
  if (stream->SetSendCodecPayload(setup.payload_type, setup.codec) != 0) return nullptr;
  stream->SetSendNACKFECMode(setup.nack, false, -1, -1);
  if (setup.rtx_ssrc != 0) stream->SetSendRtxConfigure(true, setup.payload_type, setup.rtx_ssrc, setup.rtx_payload_type);
  if (stream->StartSend() != 0) return nullptr;
  return channel;
}

struct RecvSetup {
  uint8_t payload_type = 96;
  const char* channel_name = "remote video";
  vesmo::VideoCodec codec;
  uint32_t rtx_ssrc = 0;
  uint8_t rtx_payload_type = 97;
  bool render_direct = false;
};

// A receive channel as the SDK sets it up, not yet started; its id, or -1.
inline int32_t SetUpRecvChannel(ime::WebRTCVideoStream* stream, const RecvSetup& setup) {
  ime::WebRTCVideoRecvChannelAPI* channel = stream->CreateRecvChannel(
      setup.payload_type, setup.codec.payloadName, 0, 0, setup.channel_name, setup.render_direct);
  if (channel == nullptr) return -1;
  const int32_t id = channel->GetChannelId();
  if (stream->setRecvCodecPayloadId(id, setup.payload_type, setup.codec) != 0) {
    stream->DeleteRecvChannel(id);
    return -1;
  }
  if (setup.rtx_ssrc != 0) stream->SetRecvRTXConfigure(id, true, setup.payload_type, setup.rtx_ssrc, setup.rtx_payload_type);
  return id;
}

// A stream's send transport that hands every packet to a function; safe
// from any thread once set (set it before packets flow).
class PacketSink {
 public:
  using Handler = std::function<void(const uint8_t* packet, size_t length)>;

  PacketSink() = default;
  PacketSink(const PacketSink&) = delete;
  PacketSink& operator=(const PacketSink&) = delete;

  void SetRtpHandler(Handler handler) { rtp_ = std::move(handler); }
  void SetRtcpHandler(Handler handler) { rtcp_ = std::move(handler); }
  void RegisterWith(ime::WebRTCVideoStream* stream) { stream->RegisterSendTransport(&Rtp, this, &Rtcp, this); }

 private:
  static int32_t Rtp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<PacketSink*>(user);
    if (self->rtp_) self->rtp_(packet, length);
    return 0;
  }
  static int32_t Rtcp(void* user, const uint8_t* packet, size_t length) {
    auto* self = static_cast<PacketSink*>(user);
    if (self->rtcp_) self->rtcp_(packet, length);
    return 0;
  }

  Handler rtp_;
  Handler rtcp_;
};

inline uint32_t ReadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
inline uint16_t ReadBigEndian16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// The SSRC of an RTP packet; 0 when it is too short.
inline uint32_t RtpSsrc(const uint8_t* packet, size_t length) {
  return length >= 12 ? ReadBigEndian32(packet + 8) : 0;
}

// Packets cross between two streams only while the gate is open, so either
// stream can be destroyed once it is closed.
class Gate {
 public:
  template <typename F>
  void Pass(F&& f) {
    ++inside_;
    if (open_) f();
    --inside_;
  }
  // Returns once no call is inside; none starts after.
  void Close() {
    open_ = false;
    while (inside_ > 0) std::this_thread::yield();
  }

 private:
  // Plain atomics rather than a lock: the streams call in with their own
  // locks held, and call out of the gate into each other.
  std::atomic<bool> open_{true};
  std::atomic<int> inside_{0};
};

}  // namespace corandel::engine_test
