#pragma once

// Plays the SDK's part for the tests that reach the engine through ime
// alone: the engine log set up once per process with an empty folder and a
// callback, the codec records the SDK fills, the order in which it sets up a
// publishing stream and a subscribing one, its capture and playout calls,
// and send transports over loopback UDP, each with a network thread that
// hands what arrives back into a stream.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace corandel::ime_test {

using engine_test::Bytes;
using engine_test::LoopbackUdpSocket;

constexpr int8_t kOpusPayloadType = 111;
constexpr int8_t kOpusRtxPayloadType = 112;
constexpr int32_t kOpusRate = 48000;
constexpr int32_t kOpusBitrate = 32000;
constexpr int32_t kAudioPacketMs = 20;
constexpr int32_t kAudioBlockSamples = kOpusRate / 100;
constexpr int32_t kAudioLevelExtensionType = 2;
constexpr uint8_t kAudioLevelExtensionId = 1;
// Audio retransmission as RED; its extension id plays no part.
constexpr int32_t kAudioRetransmissionRedType = 240;
constexpr const char* kAudioLevelUri = "urn:ietf:params:rtp-hdrext:ssrc-audio-level";
constexpr const char* kAudioRetransmissionRedUri = "urn:ietf:params:rtp-hdrext:audio-retransmission-red";

constexpr uint8_t kH264PayloadType = 96;
constexpr uint8_t kH264RtxPayloadType = 97;
constexpr int32_t kH264CodecType = 2;
constexpr int32_t kNoCodecChoice = 99;
constexpr uint32_t kVideoTicksPerSecond = 90000;
// What the SDK's codec table offers for H.264.
constexpr const char* kH264Fmtp = "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f";
constexpr const char* kCameraChannelName = "camera video";

// The engine's log as the SDK starts it: once per process, info level, an
// empty folder and a callback that keeps every line it gets.
class EngineLog {
 public:
  static constexpr int32_t kLevel = 2;

  // InitLog on the first call; later calls return the same object.
  static EngineLog& Start();

  struct Line {
    int32_t severity;
    std::string text;
  };
  std::vector<Line> lines() const;
  size_t size() const;
  // Lines whose length argument disagreed with their text.
  int64_t bad_lengths() const { return bad_lengths_; }
  // Names holding "_vesmo_" in the working and the temporary directory,
  // as they were before InitLog.
  const std::set<std::string>& files_before() const { return files_before_; }

 private:
  EngineLog() = default;
  static void OnLine(int32_t severity, const char* text, int32_t length);

  mutable std::mutex mutex_;
  std::vector<Line> lines_;
  std::atomic<int64_t> bad_lengths_{0};
  std::set<std::string> files_before_;
};

// Entries of the working and the temporary directory whose names hold
// "_vesmo_", as "<directory>/<name>".
std::set<std::string> EngineLogFilesInPlainSight();

struct AudioStreamDeleter {
  void operator()(ime::IMediaEngineAudioStream* stream) const;
};
struct VideoStreamDeleter {
  void operator()(ime::IMediaEngineVideoStream* stream) const;
};
// The SDK keeps each engine stream in a pointer whose deleter hands it back.
using AudioStreamPtr = std::unique_ptr<ime::IMediaEngineAudioStream, AudioStreamDeleter>;
using VideoStreamPtr = std::unique_ptr<ime::IMediaEngineVideoStream, VideoStreamDeleter>;

// Opus at 48000 Hz, 20 ms packets; the SDK's send record codes mono, its
// receive record says two channels (opus/48000/2 on the wire).
ime::AudioCodecConfig OpusConfig(bool receive);
// Every capture processing switch off; the high-pass filter has none.
ime::AudioProcessConfig ProcessingOff();
// H.264 with NACK, no FEC, no implementation chosen (the engine picks);
// bitrates in kbps.
ime::VideoCodecConfig H264Config(int width, int height, uint8_t max_framerate, uint32_t start_kbps,
                                 uint32_t min_kbps, uint32_t max_kbps);

// One end of a UDP path. What the stream sends leaves its socket for the
// destination port; what reaches the socket goes to the delivery function
// on a network thread of its own. Counts what it sent by SSRC.
class UdpEndpoint {
 public:
  using Deliver = std::function<void(const uint8_t* packet, size_t length, bool rtcp)>;

  UdpEndpoint() = default;
  ~UdpEndpoint();
  UdpEndpoint(const UdpEndpoint&) = delete;
  UdpEndpoint& operator=(const UdpEndpoint&) = delete;

  int port() const { return socket_.port(); }
  void SetDestination(int port) { destination_ = port; }
  // RTCP goes with the RTP (one port, RFC 5761) unless this says otherwise;
  // 0 sends it nowhere, for peers that take RTP only.
  void SetRtcpDestination(int port) { rtcp_destination_ = port; }
  // Packets of this SSRC count as retransmissions.
  void SetRtxSsrc(uint32_t ssrc) { rtx_ssrc_ = ssrc; }
  // Each RTP packet sent is followed by this pause (0: none), for receivers
  // that take a burst badly.
  void SetPauseAfterRtpUs(int64_t pause_us) { pause_after_rtp_us_ = pause_us; }
  void StartReceiving(Deliver deliver);
  // Joins the network thread; nothing is delivered after.
  void StopReceiving();

  // The stream's send functions; the user pointer is the endpoint.
  static int32_t SendRtp(void* user, const uint8_t* packet, size_t length);
  static int32_t SendRtcp(void* user, const uint8_t* packet, size_t length);

  int64_t rtp_sent() const { return rtp_sent_; }
  int64_t rtx_sent() const { return rtx_sent_; }
  int64_t rtcp_sent() const { return rtcp_sent_; }
  int64_t received() const { return received_; }
  int64_t send_failures() const { return send_failures_; }

 private:
  LoopbackUdpSocket socket_;
  std::atomic<int> destination_{0};
  static constexpr int kWithRtp = -1;
  std::atomic<int> rtcp_destination_{kWithRtp};
  std::atomic<uint32_t> rtx_ssrc_{0};
  std::atomic<int64_t> pause_after_rtp_us_{0};
  std::atomic<int64_t> rtp_sent_{0};
  std::atomic<int64_t> rtx_sent_{0};
  std::atomic<int64_t> rtcp_sent_{0};
  std::atomic<int64_t> received_{0};
  std::atomic<int64_t> send_failures_{0};
  std::atomic<bool> stop_{false};
  std::thread reader_;
};

// A publishing microphone stream as the SDK sets it up and starts it: type
// 0, processing configured, Opus with audio level under ID 1, type 240
// switched on, RTX on SSRC + 1 with 112 when asked. Null when a step was
// refused, with the step in *error.
struct AudioPublishing {
  bool rtx = true;
  bool retransmission_red = true;
};
AudioStreamPtr PublishMicrophone(UdpEndpoint* transport, const AudioPublishing& setup, std::string* error);

// A receive channel of the shared subscribing stream for a remote stream
// whose RTX comes on remote_rtx_ssrc (0: no RTX), playing; its id or -1.
int32_t SubscribeAudio(ime::IMediaEngineAudioStream* shared, uint32_t remote_rtx_ssrc, std::string* error);

// One 10 ms block of 48000 Hz mono into the publishing stream, as the
// capture thread hands it over.
int32_t PushMicrophone(ime::IMediaEngineAudioStream* stream, const int16_t* samples);

// 10 ms of the shared stream's playout mix, stereo at 48000 Hz.
struct PlayoutBlock {
  static constexpr int32_t kSamples = 2 * kAudioBlockSamples;
  int16_t samples[kSamples] = {};
  int32_t samples_per_channel = 0;
  int32_t channels = 0;
};
int32_t PullPlayout(ime::IMediaEngineAudioStream* shared, PlayoutBlock* block);

// A publishing camera stream: mode 1, send channel "camera video", H.264
// with NACK and RTX on SSRC + 1 with 97, started. Null when refused.
struct VideoPublishing {
  int width = 640;
  int height = 360;
  uint8_t framerate = 15;
  uint32_t start_kbps = 800;
  uint32_t min_kbps = 100;
  uint32_t max_kbps = 1500;
};
VideoStreamPtr PublishCamera(UdpEndpoint* transport, const VideoPublishing& setup, std::string* error);

// A receive channel for a remote camera (RTX on remote_rtx_ssrc, 0: none)
// rendering into the function, started; its id or -1.
int32_t SubscribeVideo(ime::IMediaEngineVideoStream* stream, uint8_t payload_type, int width, int height,
                       uint32_t remote_rtx_ssrc, ime::RenderFrameFunction render, void* user, std::string* error);

// One I420 picture into the publishing stream.
int32_t PushCamera(ime::IMediaEngineVideoStream* stream, const std::vector<uint8_t>& i420, int width, int height,
                   uint32_t timestamp);

}  // namespace corandel::ime_test
