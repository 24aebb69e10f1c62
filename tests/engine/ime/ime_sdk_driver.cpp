/*
 * Drives the ime engine for the tests and carries its packets over loopback UDP. A Publish
 * function creates a stream, registers the endpoint's static send functions as its transport,
 * opens the send channel and then starts sending. Blocks and pictures enter through the Push
 * functions, and the engine's packets leave through SendRtp and SendRtcp for the destination
 * ports. In the other direction a reader thread polls the socket and hands datagrams to a
 * callback, while the Subscribe functions open the channels that play or render. Counters and
 * settings are atomics because several threads touch them.
 */
#include "tests/engine/ime/ime_sdk_driver.h"

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "vesmo/testing/network_shim.h"

namespace corandel::ime_test {
namespace {

// Bounds how long the reader thread can sit in Receive before it looks at stop_ again, and so how
// long StopReceiving waits on an idle socket.
constexpr int kReceivePollMs = 20;
constexpr int32_t kCaptureMicLevel = 100;
constexpr int32_t kMicrophoneInput = 0;
constexpr int32_t kMicrophoneStreamType = 0;
constexpr int32_t kCameraStreamMode = 1;
// The SDK fills the rate of receive codecs with 20 and sets the flag byte.
constexpr uint8_t kReceiveFramerate = 20;
constexpr uint8_t kSdkFlagByte = 1;
constexpr int16_t kSdkExtraValue = -1;
constexpr int32_t kClearModePreference = 1;

// Reads the big-endian SSRC at bytes 8 to 11 of the fixed RTP header. A packet shorter than 12
// bytes gives 0, the value that also stands for "no RTX SSRC" in the endpoint.
uint32_t SsrcOf(const uint8_t* packet, size_t length) {
  return length >= 12 ? (uint32_t{packet[8]} << 24) | (uint32_t{packet[9]} << 16) | (uint32_t{packet[10]} << 8) |
                            packet[11]
                      : 0;
}

}  // namespace

// Set before InitLog, which already logs through the callback.
namespace {
// OnLine receives no user pointer, so it finds the log through this global. Going through Start()
// instead would re-enter the initialisation of its static while InitLog is still running.
std::atomic<EngineLog*> g_engine_log{nullptr};
}  // namespace

// The static's initialiser runs once even when several threads call at the same time. The object
// is never deleted here, so a line logged late in process shutdown still has somewhere to go.
EngineLog& EngineLog::Start() {
  static EngineLog* log = [] {
    auto* made = new EngineLog;
    // Must come before InitLog, or files the engine creates while starting its log would be
    // counted as having been there already.
    made->files_before_ = EngineLogFilesInPlainSight();
    g_engine_log = made;
    ime::IMediaEngine::GetInstance()->InitLog(&EngineLog::OnLine, kLevel, "");
    return made;
  }();
  return *log;
}

void EngineLog::OnLine(int32_t severity, const char* text, int32_t length) {
  EngineLog* target = g_engine_log;
  if (target == nullptr) return;
  EngineLog& log = *target;
  // The text is measured up to its terminating null and the length argument is used just for
  // checking. "abc" with length 4 is stored as "abc" and raises bad_lengths_ by one; a null text
  // is stored as an empty line and agrees with length 0.
  const size_t real_length = text != nullptr ? std::strlen(text) : 0;
  if (length < 0 || static_cast<size_t>(length) != real_length) ++log.bad_lengths_;
  std::lock_guard<std::mutex> lock(log.mutex_);
  log.lines_.push_back({severity, std::string(text != nullptr ? text : "", real_length)});
}

// Returns a copy taken under the lock, because the callback may append, and so reallocate the
// vector, while the caller reads.
std::vector<EngineLog::Line> EngineLog::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

size_t EngineLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_.size();
}

std::set<std::string> EngineLogFilesInPlainSight() {
  std::set<std::string> found;
  std::error_code error;
  // The error_code overloads give an empty path on failure, which the loop skips, and a directory
  // that cannot be opened gives an end iterator and so adds no names.
  for (const std::filesystem::path& dir :
       {std::filesystem::current_path(error), std::filesystem::temp_directory_path(error)}) {
    if (dir.empty()) continue;
    for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
      const std::string name = entry.path().filename().string();
      if (name.find("_vesmo_") != std::string::npos) found.insert(dir.string() + "/" + name);
    }
  }
  return found;
}

void AudioStreamDeleter::operator()(ime::IMediaEngineAudioStream* stream) const {
  ime::IMediaEngine::GetInstance()->DeleteAudioStream(stream);
}

void VideoStreamDeleter::operator()(ime::IMediaEngineVideoStream* stream) const {
  ime::IMediaEngine::GetInstance()->DeleteVideoStream(stream);
}

// Value-initialisation zeroes whatever is not assigned below. The same record serves both
// directions: receive changes the channel count from 1 to 2 and sets extraFlag.
ime::AudioCodecConfig OpusConfig(bool receive) {
  ime::AudioCodecConfig config{};
  config.codecKind = 0;
  config.payloadFreq = kOpusRate;
  config.payloadChannels = receive ? 2 : 1;
  config.encodeRate = kOpusBitrate;
  config.pactime = kAudioPacketMs;
  config.payloadType = kOpusPayloadType;
  config.payloadName = "opus";
  config.extraFlag = receive;
  config.enableOpusFec = false;
  config.extraValue = kSdkExtraValue;
  return config;
}

ime::AudioProcessConfig ProcessingOff() {
  ime::AudioProcessConfig config{};
  // The paths are set to empty strings because value-initialisation alone would leave them null if
  // they are plain pointers.
  config.mode1_path = "";
  config.mode2_path = "";
  return config;
}

// The bitrates come in the order start, min, max, so callers must not swap the last two. Width and
// height are narrowed to 16 bits and have to fit in 65535.
ime::VideoCodecConfig H264Config(int width, int height, uint8_t max_framerate, uint32_t start_kbps,
                                 uint32_t min_kbps, uint32_t max_kbps) {
  ime::VideoCodecConfig config{};
  config.codecType = kH264CodecType;
  config.width = static_cast<uint16_t>(width);
  config.height = static_cast<uint16_t>(height);
  config.startBitrate = start_kbps;
  config.maxBitrate = max_kbps;
  config.minBitrate = min_kbps;
  config.maxFramerate = max_framerate;
  config.extraByte = kSdkFlagByte;
  config.codecSelected = kNoCodecChoice;
  config.fmtp = kH264Fmtp;
  config.payloadType = kH264PayloadType;
  config.payloadName = "H264";
  config.enableNack = 1;
  config.enableFec = 0;
  config.preference = kClearModePreference;
  return config;
}

// The reader thread uses this object, and destroying a std::thread that is still joinable ends the
// process, so it is joined before the members go away.
UdpEndpoint::~UdpEndpoint() { StopReceiving(); }

// Call StopReceiving before starting a second time: assigning to a reader_ that is still joinable
// terminates the process. The callback runs on the reader thread, so whatever it delivers into
// must stay alive until StopReceiving returns.
void UdpEndpoint::StartReceiving(Deliver deliver) {
  stop_ = false;
  reader_ = std::thread([this, deliver = std::move(deliver)] {
    while (!stop_) {
      std::optional<Bytes> datagram = socket_.Receive(kReceivePollMs);
      // A timeout and an empty datagram are both passed over, so neither is counted nor delivered.
      if (!datagram || datagram->empty()) continue;
      ++received_;
      deliver(datagram->data(), datagram->size(), vesmo::test::IsRtcpPacket(datagram->data(), datagram->size()));
    }
  });
}

// May be called repeatedly or without a start, since joinable() guards the join. It must not be
// called from inside the delivery callback, where the thread would be joining itself.
void UdpEndpoint::StopReceiving() {
  stop_ = true;
  if (reader_.joinable()) reader_.join();
}

int32_t UdpEndpoint::SendRtp(void* user, const uint8_t* packet, size_t length) {
  auto* self = static_cast<UdpEndpoint*>(user);
  const uint32_t rtx = self->rtx_ssrc_;
  // The test for 0 keeps packets from counting as retransmissions before SetRtxSsrc was called. A
  // match raises rtx_sent_ as well as rtp_sent_, so the second includes the first.
  if (rtx != 0 && SsrcOf(packet, length) == rtx) ++self->rtx_sent_;
  ++self->rtp_sent_;
  const bool sent = self->socket_.SendTo(self->destination_, Bytes(packet, packet + length));
  // rtp_sent_ has already gone up, so it counts attempts; subtract send_failures_ with care, as
  // RTCP failures land there too.
  if (!sent) ++self->send_failures_;
  const int64_t pause = self->pause_after_rtp_us_;
  // Sleeps on the thread that called the transport, which therefore spaces out the packets that
  // thread sends.
  if (pause > 0) std::this_thread::sleep_for(std::chrono::microseconds(pause));
  return sent ? 0 : -1;
}

int32_t UdpEndpoint::SendRtcp(void* user, const uint8_t* packet, size_t length) {
  auto* self = static_cast<UdpEndpoint*>(user);
  ++self->rtcp_sent_;
  // With the default of -1 RTCP follows the RTP port, read afresh for each packet. A resulting
  // port of 0 drops the packet but reports success, and rtcp_sent_ still counts it.
  const int port = self->rtcp_destination_ == kWithRtp ? self->destination_.load() : self->rtcp_destination_.load();
  if (port == 0) return 0;
  const bool sent = self->socket_.SendTo(port, Bytes(packet, packet + length));
  if (!sent) ++self->send_failures_;
  return sent ? 0 : -1;
}

// The endpoint is the user pointer of both send callbacks, so it must outlive the returned stream.
// On an early return the smart pointer hands the half-built stream back to the engine.
AudioStreamPtr PublishMicrophone(UdpEndpoint* transport, const AudioPublishing& setup, std::string* error) {
  ime::IMediaEngine* engine = ime::IMediaEngine::GetInstance();
  AudioStreamPtr stream(engine->CreateAudioStream(kMicrophoneStreamType));
  if (!stream) {
    *error = "CreateAudioStream gave no stream";
    return nullptr;
  }
  stream->RegisterSendTransport(&UdpEndpoint::SendRtp, transport, &UdpEndpoint::SendRtcp, transport);
  const ime::AudioProcessConfig processing = ProcessingOff();
  stream->ConfigAudioProcess(&processing);
  const ime::AudioCodecConfig codec = OpusConfig(false);
  if (stream->CreateSendChannel(&codec, "microphone") < 0) {
    *error = "audio CreateSendChannel refused";
    return nullptr;
  }
  if (stream->SetSendRtpHeaderExtension(true, kAudioLevelExtensionType, kAudioLevelExtensionId) != 0) {
    *error = "the audio level extension was refused";
    return nullptr;
  }
  // The type doubles as the extension ID here; 240 still fits in the uint8_t parameter.
  if (setup.retransmission_red &&
      stream->SetSendRtpHeaderExtension(true, kAudioRetransmissionRedType,
                                        static_cast<uint8_t>(kAudioRetransmissionRedType)) != 0) {
    *error = "type 240 was refused";
    return nullptr;
  }
  if (setup.rtx) {
    // An SSRC of 1000 gives RTX on 1001. The endpoint learns the number before StartSend, so
    // rtx_sent_ is right from the first packet.
    const uint32_t rtx_ssrc = stream->GetSSRC() + 1;
    transport->SetRtxSsrc(rtx_ssrc);
    stream->SetSendRtxConfigure(true, kOpusPayloadType, rtx_ssrc, kOpusRtxPayloadType);
  }
  stream->StartSend();
  return stream;
}

// The ID from CreateRecvChannel addresses the later calls, and playout starts last, once the
// extensions and RTX are configured.
int32_t SubscribeAudio(ime::IMediaEngineAudioStream* shared, uint32_t remote_rtx_ssrc, std::string* error) {
  const ime::AudioCodecConfig codec = OpusConfig(true);
  const int32_t id = shared->CreateRecvChannel(&codec, "remote audio");
  if (id < 0) {
    *error = "audio CreateRecvChannel refused";
    return -1;
  }
  if (shared->EnableReceiveRtpHeaderExtension(id, kAudioLevelUri, kAudioLevelExtensionId) != 0) {
    *error = "the receive audio level extension was refused";
    return -1;
  }
  shared->EnableReceiveRtpHeaderExtension(id, kAudioRetransmissionRedUri, kAudioRetransmissionRedType);
  if (remote_rtx_ssrc != 0) {
    shared->SetRecvRTXConfigure(id, true, kOpusRtxPayloadType, remote_rtx_ssrc, kOpusPayloadType);
  }
  shared->StartPlayout(id);
  return id;
}

int32_t PushMicrophone(ime::IMediaEngineAudioStream* stream, const int16_t* samples) {
  ime::AudioCaptureFrame frame{};
  frame.data = samples;
  frame.samplesPerChannel = kAudioBlockSamples;
  // The size is in bytes: 480 samples of 2 bytes make 960, so the caller must supply at least 480
  // samples.
  frame.byteLength = static_cast<uint32_t>(kAudioBlockSamples * sizeof(int16_t));
  frame.sampleRate = kOpusRate;
  frame.channels = 1;
  frame.micLevel = kCaptureMicLevel;
  frame.inputKind = kMicrophoneInput;
  return stream->IncomingCaptureData(&frame);
}

int32_t PullPlayout(ime::IMediaEngineAudioStream* shared, PlayoutBlock* block) {
  // The buffer size is in bytes as well: 2 channels of 480 samples at 2 bytes each make 1920.
  return shared->GetRenderData(block->samples, PlayoutBlock::kSamples * static_cast<int32_t>(sizeof(int16_t)),
                               block->samples_per_channel, block->channels);
}

VideoStreamPtr PublishCamera(UdpEndpoint* transport, const VideoPublishing& setup, std::string* error) {
  ime::IMediaEngine* engine = ime::IMediaEngine::GetInstance();
  VideoStreamPtr stream(engine->CreateVideoStream(kCameraStreamMode));
  if (!stream) {
    *error = "CreateVideoStream gave no stream";
    return nullptr;
  }
  stream->RegisterSendTransport(&UdpEndpoint::SendRtp, transport, &UdpEndpoint::SendRtcp, transport);
  const ime::VideoCodecConfig codec = H264Config(setup.width, setup.height, setup.framerate, setup.start_kbps,
                                                 setup.min_kbps, setup.max_kbps);
  if (stream->CreateSendChannel(&codec, kCameraChannelName) < 0) {
    *error = "video CreateSendChannel refused";
    return nullptr;
  }
  // As the SDK does: the SSRC read and RTX configured before sending starts.
  const uint32_t rtx_ssrc = stream->GetSSRC() + 1;
  // Lets SendRtp tell retransmissions from first sendings by SSRC, and so has to use the same
  // number as the RTX setup on the stream.
  transport->SetRtxSsrc(rtx_ssrc);
  stream->SetSendRtxConfigure(true, kH264PayloadType, rtx_ssrc, kH264RtxPayloadType);
  stream->StartSend();
  return stream;
}

int32_t SubscribeVideo(ime::IMediaEngineVideoStream* stream, uint8_t payload_type, int width, int height,
                       uint32_t remote_rtx_ssrc, ime::RenderFrameFunction render, void* user, std::string* error) {
  // Starts from the sending record, then takes the caller's payload type and drops the format
  // parameters.
  ime::VideoCodecConfig codec = H264Config(width, height, kReceiveFramerate, 800, 100, 1500);
  codec.payloadType = payload_type;
  codec.fmtp = nullptr;
  const int32_t id = stream->CreateRecvChannel(&codec, kCameraChannelName);
  if (id < 0) {
    *error = "video CreateRecvChannel refused";
    return -1;
  }
  if (remote_rtx_ssrc != 0) {
    stream->SetRecvRTXConfigure(id, true, payload_type, remote_rtx_ssrc, kH264RtxPayloadType);
  }
  // Registered before StartRecv so that no picture can arrive while the channel has no render
  // function.
  if (stream->RegisterRenderFrameCallbak(id, render, user) != 0) {
    *error = "RegisterRenderFrameCallbak refused";
    return -1;
  }
  stream->StartRecv(id);
  return id;
}

int32_t PushCamera(ime::IMediaEngineVideoStream* stream, const std::vector<uint8_t>& i420, int width, int height,
                   uint32_t timestamp) {
  ime::VideoCaptureFrame frame{};
  frame.data = i420.data();
  // The length comes from the vector and is not compared with the dimensions. An I420 picture of
  // 640 by 360 takes 640 * 360 * 3 / 2 = 345600 bytes.
  frame.length = static_cast<int32_t>(i420.size());
  frame.width = width;
  frame.height = height;
  frame.rawVideoType = 0;
  frame.timestamp = timestamp;
  frame.renderTimeMs = 0;
  frame.rotation = 0;
  return stream->IncomingCaptureData(&frame);
}

}  // namespace corandel::ime_test
