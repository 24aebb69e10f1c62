// Thirty seconds of our own video through our own chain on a SimulatedClock:
// ffmpeg's test picture, our H.264 encoder as the external encoder of a
// send-side coding module, our RTP/RTCP module (answering NACKs from its
// packet history), a lossy in-process network with one outage, our RTP
// receive path and a receive-side coding module with NACK, decoded by each
// H.264 decoder in turn. ffmpeg's psnr filter judges the decoded pictures
// against the source.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/modules/rtp_rtcp/source/rtp_receiver.h"
#include "vesmo/branch/rtc_base/sequence_number_util.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/modules/rtp_rtcp/source/rtcp_sender.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_payload_registry.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_rtcp_impl.h"
#include "vesmo/modules/rtp_rtcp/source/rtp_utility.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"
#include "vesmo/modules/video_coding/include/video_coding.h"
#include "vesmo/modules/video_coding/jitter_buffer.h"
#include "vesmo/modules/video_coding/receive_test_support.h"
#include "vesmo/testing/log_capture.h"
#include "vesmo/testing/network_shim.h"
#include "vesmo/testing/simulated_clock_events.h"

namespace corandel::engine_test {
namespace video_coding_loop_test {

namespace fs = std::filesystem;

constexpr int kWidth = 640;
constexpr int kHeight = 360;
constexpr int kFrameRate = 30;
constexpr uint32_t kBitrateKbps = 800;
constexpr int kFrames = 30 * kFrameRate;
constexpr size_t kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr char kSource[] = "testsrc2=size=640x360:rate=30";

constexpr int64_t kStartUs = 1'000'000'000'000;
constexpr uint8_t kPayloadType = 100;
constexpr uint32_t kMediaSsrc = 0x10C0DE01;
constexpr uint32_t kReceiverSsrc = 0x10C0DE02;
// Fixed, so the run is the same every time and pictures map back to frames.
constexpr uint32_t kStartTimestamp = 0x00C0FFEE;
constexpr uint16_t kStartSequenceNumber = 65000;  // wraps early in the run
constexpr uint32_t kTicksPerFrame = 90000 / kFrameRate;
constexpr uint16_t kMtu = 1200;
constexpr uint16_t kMaxPayloadBytes = 1100;
constexpr uint16_t kPacketsToStore = 600;

// The network, both ways: 30 ms each way (RTT 60 ms), jitter of ±30 ms that
// keeps the order, 5 % loss, and (in one of the two runs) a 1 s outage in the
// middle.
constexpr int64_t kOneWayDelayMs = 30;
constexpr int64_t kJitterMs = 30;
constexpr double kLossRate = 0.05;
constexpr int64_t kOutageFromMs = 15000;
constexpr int64_t kOutageToMs = 16000;

// After the last frame was sent, for the last frames to be decoded.
constexpr int64_t kDrainMs = 1500;
// How often the sender's bandwidth estimate reaches the coding module.
constexpr int64_t kChannelUpdateMs = 1000;

// What the loop must achieve.
constexpr double kMinDecodedShare = 0.95;
// With the outage, less. The ~95 packets it swallows are resent only as fast
// as the sender's NACK budget allows, so each is asked for many times and the
// NACK module goes into Storm mode; there it stops asking for delta packets far
// past the newest key frame and waits out their lifetime before it asks for a
// key frame, so every loss costs over a second of picture until the mode ends.
// Runs on other network seeds decode between 82 % and 95 %.
constexpr double kMinDecodedShareWithOutage = 0.80;
// After the outage the picture has come back for good: the run's last
// seconds decode every frame.
constexpr int kRecoveredForMs = 5000;
constexpr double kMinMeanPsnrY = 34.0;
constexpr int64_t kMaxKeyAnswerMs = 300;

// How long the decoding loop lets an asynchronous decoder catch up before
// it moves simulated time on: only so the run does not depend on the
// decoder thread's speed, never a measured duration.
constexpr auto kSettleBound = std::chrono::milliseconds(200);

bool HaveProgram(const char* name) { return FindProgram(name).has_value(); }

int64_t CaptureTimeUs(int frame) { return kStartUs + int64_t{frame} * 1'000'000 / kFrameRate; }

// A picture loss indication (payload-specific feedback, format 1) among the
// packets of a compound RTCP packet.
bool HasPli(const uint8_t* data, size_t length) {
  for (size_t pos = 0; pos + 4 <= length;) {
    const uint8_t format = data[pos] & 0x1F;
    const uint8_t type = data[pos + 1];
    if (type == 206 && format == 1) return true;
    pos += 4 * ((size_t{data[pos + 2]} << 8 | data[pos + 3]) + 1);
  }
  return false;
}

// Report intervals drawn from a seeded generator instead of the kernel's, so
// every run sends the same RTCP at the same times.
void SeedReportIntervals(vesmo::RtpRtcp* rtp, uint64_t seed) {
  auto generator = std::make_shared<std::mt19937_64>(seed);
  static_cast<vesmo::ModuleRtpRtcpImpl*>(rtp)->rtcp_sender_for_testing().SetRandomSourceForTesting(
      [generator](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(*generator); });
}

vesmo::test::NetworkConditions Network(uint64_t seed, bool outage) {
  vesmo::test::NetworkRule rule;
  rule.loss_rate = kLossRate;
  rule.delay_ms = kOneWayDelayMs;
  rule.jitter_ms = kJitterMs;
  if (outage) rule.outages.push_back(vesmo::test::Outage{kOutageFromMs, kOutageToMs});
  vesmo::test::NetworkConditions conditions;
  conditions.rules.push_back(rule);
  conditions.seed = seed;
  return conditions;
}

// The raw source, frame by frame, from one file ffmpeg wrote.
class SourceFrames {
 public:
  explicit SourceFrames(const fs::path& path) : in_(path, std::ios::binary) {}
  bool Read(int frame, std::vector<uint8_t>* bytes) {
    bytes->resize(kFrameBytes);
    in_.seekg(static_cast<std::streamoff>(frame) * static_cast<std::streamoff>(kFrameBytes));
    in_.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(kFrameBytes));
    return in_.gcount() == static_cast<std::streamsize>(kFrameBytes);
  }

 private:
  std::ifstream in_;
};

// A Module's Process() whenever it is due, as the process thread runs it.
class SimulatedProcessThread {
 public:
  explicit SimulatedProcessThread(vesmo::test::SimulatedClockEventFactory* events) : events_(events) {}
  void Register(vesmo::Module* module) { Schedule(module, 0); }
  void Stop() { *running_ = false; }

 private:
  void Schedule(vesmo::Module* module, int64_t delay_ms) {
    events_->PostDelayed(delay_ms, [this, module, running = running_] {
      if (!*running) return;
      module->Process();
      Schedule(module, std::max<int64_t>(module->TimeUntilNextProcess(), 1));
    });
  }

  vesmo::test::SimulatedClockEventFactory* const events_;
  const std::shared_ptr<bool> running_ = std::make_shared<bool>(true);
};

// What crossed the wire, and when frames became whole at the receiver.
struct WireLog {
  struct Frame {
    bool key = false;
    int64_t sent_ms = -1;
    std::set<uint16_t> packets;  // first sends
    std::set<uint16_t> arrived;
    int64_t first_arrival_ms = -1;
    int64_t whole_ms = -1;  // every packet arrived, first send or resend
  };
  std::map<uint32_t, Frame> frames;  // by RTP timestamp
  size_t media_packets = 0;
  size_t resent_packets = 0;
  size_t nacked_numbers = 0;
};

// The key-frame requests the receiver sent, and whether each reached the
// sender (the network may lose the RTCP packet that carries it).
struct KeyRequest {
  int64_t at_ms;
  bool reached_sender = false;
};

// The encoder stage's part of the send channel: encoded pictures into the
// RTP module, key-frame requests from RTCP into the coding module, the
// protection figures from the RTP module.
class SendChannel : public vesmo::VCMPacketizationCallback,
                    public vesmo::RtcpIntraFrameObserver,
                    public vesmo::VCMProtectionCallback,
                    public vesmo::Transport {
 public:
  SendChannel(vesmo::Clock* clock, vesmo::Transport* network, WireLog* wire)
      : clock_(clock), network_(network), wire_(wire) {}
  void Attach(vesmo::RtpRtcp* rtp, vesmo::VideoCodingModule* vcm) {
    rtp_ = rtp;
    vcm_ = vcm;
  }

  int32_t SendData(uint8_t payloadType, const vesmo::EncodedImage& image,
                   const vesmo::RTPFragmentationHeader& fragmentation, const vesmo::RTPVideoHeader* header) override {
    const uint32_t timestamp = kStartTimestamp + image.timestamp;
    WireLog::Frame& frame = wire_->frames[timestamp];
    frame.key = image.frameType == vesmo::kVideoFrameKey;
    frame.sent_ms = clock_->TimeInMilliseconds();
    ++encoded_;
    return rtp_->SendOutgoingData(image.frameType, static_cast<int8_t>(payloadType), image.timestamp,
                                  image.captureTimeMs, image.buffer, image.length, &fragmentation, header);
  }

  void OnReceivedIntraFrameRequest(uint32_t) override { vcm_->IntraFrameRequest(0); }
  void OnReceivedSLI(uint32_t, uint8_t) override {}
  void OnReceivedRPSI(uint32_t, uint64_t) override {}
  void OnLocalSsrcChanged(uint32_t, uint32_t) override {}

  int ProtectionRequest(const vesmo::FecProtectionParams* delta_params, const vesmo::FecProtectionParams* key_params,
                        uint32_t* sent_video_rate_bps, uint32_t* sent_nack_rate_bps,
                        uint32_t* sent_fec_rate_bps) override {
    rtp_->SetFecParameters(delta_params, key_params);
    rtp_->BitrateSent(nullptr, sent_video_rate_bps, sent_fec_rate_bps, sent_nack_rate_bps);
    return 0;
  }

  // The RTP module's transport: notes first sends and resends.
  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& options,
               int64_t capture_time_ms) override {
    vesmo::RTPHeader header;
    if (vesmo::RtpUtility::RtpHeaderParser(packet, length).Parse(&header) && header.ssrc == kMediaSsrc) {
      WireLog::Frame& frame = wire_->frames[header.timestamp];
      if (frame.packets.insert(header.sequenceNumber).second) {
        ++wire_->media_packets;
      } else {
        ++wire_->resent_packets;
      }
    }
    return network_->SendRtp(packet, length, options, capture_time_ms);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override { return network_->SendRtcp(packet, length); }

  int encoded() const { return encoded_; }

 private:
  vesmo::Clock* const clock_;
  vesmo::Transport* const network_;
  WireLog* const wire_;
  vesmo::RtpRtcp* rtp_ = nullptr;
  vesmo::VideoCodingModule* vcm_ = nullptr;
  int encoded_ = 0;
};

// The receive channel: RTP into the receive path and the coding module,
// NACK lists and key-frame requests out through its RTP module.
class ReceiveChannel : public vesmo::RtpData, public vesmo::NackSender, public vesmo::VCMPacketRequestCallback,
                       public vesmo::RtcpRttStats, public vesmo::Transport {
 public:
  ReceiveChannel(vesmo::Clock* clock, vesmo::Transport* network, WireLog* wire, std::vector<KeyRequest>* requests)
      : clock_(clock),
        network_(network),
        wire_(wire),
        requests_(requests),
        registry_(vesmo::RTPPayloadStrategy::CreateStrategy(/*handling_audio=*/false)),
        rtp_receiver_(vesmo::RtpReceiver::CreateVideoReceiver(clock, this, nullptr, &registry_)),
        statistics_(vesmo::ReceiveStatistics::Create(clock)) {
    rtp_receiver_->RegisterReceivePayload("H264", kPayloadType, 90000, 1, 0);
  }
  void Attach(vesmo::RtpRtcp* rtp, vesmo::VideoCodingModule* vcm) {
    rtp_ = rtp;
    vcm_ = vcm;
  }
  vesmo::ReceiveStatistics* statistics() { return statistics_.get(); }

  // One packet from the network.
  void Deliver(const uint8_t* data, size_t length, bool rtcp) {
    if (rtcp) {
      rtp_->IncomingRtcpPacket(data, length);
      return;
    }
    vesmo::RTPHeader header;
    if (!vesmo::RtpUtility::RtpHeaderParser(data, length).Parse(&header)) return;
    const int64_t now_ms = clock_->TimeInMilliseconds();
    WireLog::Frame& frame = wire_->frames[header.timestamp];
    if (frame.first_arrival_ms < 0) frame.first_arrival_ms = now_ms;
    frame.arrived.insert(header.sequenceNumber);
    if (frame.whole_ms < 0 && !frame.packets.empty() && frame.arrived.size() == frame.packets.size()) {
      frame.whole_ms = now_ms;
    }
    vesmo::PayloadUnion specifics;
    registry_.FindPayload(header.payloadType, &specifics);
    header.payload_type_frequency = 90000;
    const bool in_order = !last_sequence_number_ ||
                          vesmo::IsNewerSequenceNumber(header.sequenceNumber, *last_sequence_number_);
    if (in_order) last_sequence_number_ = header.sequenceNumber;
    statistics_->IncomingPacket(header, length, !in_order);
    rtp_receiver_->IncomingRtpPacket(header, data + header.headerLength, length - header.headerLength, specifics,
                                     in_order);
  }

  int32_t OnReceivedPayloadData(const uint8_t* payload_data, size_t payload_size,
                                const vesmo::WebRtcRTPHeader* rtp_header) override {
    return vcm_->IncomingPacket(payload_data, payload_size, *rtp_header) == 0 ? 0 : -1;
  }
  bool OnRecoveredPacket(const uint8_t*, size_t) override { return true; }

  void SendNack(const std::vector<uint16_t>& sequence_numbers) override {
    wire_->nacked_numbers += sequence_numbers.size();
    rtp_->SendNack(kMediaSsrc, sequence_numbers);
  }
  int32_t ResendPackets(const uint16_t* sequence_numbers, uint16_t length) override {
    wire_->nacked_numbers += length;
    return rtp_->SendNACK(kMediaSsrc, sequence_numbers, length);
  }

  // Key-frame requests of both kinds (the coding module's and the NACK
  // module's) go out as PLI.
  int32_t RequestKeyFrame() {
    requests_->push_back(KeyRequest{clock_->TimeInMilliseconds()});
    return rtp_->RequestKeyFrame(kMediaSsrc);
  }
  int32_t SliceLossIndicationRequest(uint64_t picture_id) {
    return rtp_->SendRTCPSliceLossIndication(kMediaSsrc, static_cast<uint8_t>(picture_id));
  }

  void OnRttUpdate(int64_t rtt_ms) override {
    rtt_ms_ = rtt_ms;
    vcm_->SetReceiveChannelParameters(rtt_ms);
  }
  int64_t LastProcessedRtt() const override { return rtt_ms_; }

  // The RTP module's transport: which RTCP packets carry a PLI, and for which request.
  bool SendRtp(const uint8_t* packet, size_t length, const vesmo::PacketOptions& options,
               int64_t capture_time_ms) override {
    return network_->SendRtp(packet, length, options, capture_time_ms);
  }
  bool SendRtcp(const uint8_t* packet, size_t length) override {
    if (HasPli(packet, length) && !requests_->empty()) {
      pli_packets_[Bytes(packet, packet + length)] = requests_->size() - 1;
    }
    return network_->SendRtcp(packet, length);
  }
  // An RTCP packet reached the sender.
  void OnRtcpAtSender(const uint8_t* packet, size_t length) {
    const auto it = pli_packets_.find(Bytes(packet, packet + length));
    if (it != pli_packets_.end()) (*requests_)[it->second].reached_sender = true;
  }

 private:
  vesmo::Clock* const clock_;
  vesmo::Transport* const network_;
  WireLog* const wire_;
  std::vector<KeyRequest>* const requests_;
  vesmo::RTPPayloadRegistry registry_;
  const std::unique_ptr<vesmo::RtpReceiver> rtp_receiver_;
  const std::unique_ptr<vesmo::ReceiveStatistics> statistics_;
  vesmo::RtpRtcp* rtp_ = nullptr;
  vesmo::VideoCodingModule* vcm_ = nullptr;
  std::optional<uint16_t> last_sequence_number_;
  int64_t rtt_ms_ = 0;
  std::map<Bytes, size_t> pli_packets_;
};

// The two request interfaces share a name, so each gets its own adapter.
class FrameTypeRequests : public vesmo::VCMFrameTypeCallback {
 public:
  explicit FrameTypeRequests(ReceiveChannel* channel) : channel_(channel) {}
  int32_t RequestKeyFrame() override { return channel_->RequestKeyFrame(); }
  int32_t SliceLossIndicationRequest(const uint64_t picture_id) override {
    return channel_->SliceLossIndicationRequest(picture_id);
  }

 private:
  ReceiveChannel* const channel_;
};
class NackModuleKeyRequests : public vesmo::KeyFrameRequestSender {
 public:
  explicit NackModuleKeyRequests(ReceiveChannel* channel) : channel_(channel) {}
  void RequestKeyFrame() override { channel_->RequestKeyFrame(); }

 private:
  ReceiveChannel* const channel_;
};

// The decoded pictures, each written with its source frame beside it for
// ffmpeg to compare. Pictures may come from the decoder's own thread.
class Renderer : public vesmo::VCMReceiveCallback {
 public:
  Renderer(const fs::path& source, const fs::path& decoded, const fs::path& reference)
      : source_(source), decoded_(decoded, std::ios::binary), reference_(reference, std::ios::binary) {}

  int32_t FrameToRender(vesmo::VideoFrame& frame) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++delivered_;
    const uint32_t ticks = frame.timestamp() - kStartTimestamp;
    const int index = static_cast<int>(ticks / kTicksPerFrame);
    const auto& buffer = frame.video_frame_buffer();
    if (ticks % kTicksPerFrame != 0 || index >= kFrames || !buffer || buffer->DataY() == nullptr ||
        buffer->width() != kWidth || buffer->height() != kHeight) {
      ++unexpected_;
      return 0;
    }
    if (!rendered_.insert(index).second) {
      ++repeated_;
      return 0;
    }
    WritePlane(buffer->DataY(), buffer->StrideY(), kWidth, kHeight);
    WritePlane(buffer->DataU(), buffer->StrideU(), kWidth / 2, kHeight / 2);
    WritePlane(buffer->DataV(), buffer->StrideV(), kWidth / 2, kHeight / 2);
    std::vector<uint8_t> original;
    if (source_.Read(index, &original)) {
      reference_.write(reinterpret_cast<const char*>(original.data()), static_cast<std::streamsize>(original.size()));
    }
    changed_.notify_all();
    return 0;
  }

  // Told once per frame handed to the decoder.
  void OnDecoderImplementationName(const char*) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++entered_;
  }

  // Lets an asynchronous decoder deliver what it was given. A frame it
  // never delivers (a failed decode) is given up after the bound.
  void Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_for(lock, kSettleBound, [&] { return delivered_ + given_up_ >= entered_; })) {
      given_up_ = entered_ - delivered_;
    }
  }

  void Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    decoded_.close();
    reference_.close();
  }

  std::set<int> rendered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return rendered_;
  }
  int repeated() const { return repeated_; }
  int unexpected() const { return unexpected_; }

 private:
  void WritePlane(const uint8_t* data, int stride, int width, int height) {
    for (int row = 0; row < height; ++row) {
      decoded_.write(reinterpret_cast<const char*>(data + static_cast<ptrdiff_t>(row) * stride), width);
    }
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  SourceFrames source_;
  std::ofstream decoded_;
  std::ofstream reference_;
  std::set<int> rendered_;
  int64_t entered_ = 0;
  int64_t delivered_ = 0;
  int64_t given_up_ = 0;
  int repeated_ = 0;
  int unexpected_ = 0;
};

struct LoopFigures {
  int encoded = 0;
  size_t decoded = 0;
  int repeated = 0;
  int unexpected = 0;
  // The decoders the H.264 factory made, by its lines.
  std::vector<std::string> decoders_created;
  std::vector<KeyRequest> key_requests;
  // For each request that reached the sender: ms until an IDR was whole at
  // the receiver, and until its first packet came.
  std::vector<int64_t> answer_ms;
  std::vector<int64_t> first_packet_ms;
  WireLog wire;
  vesmo::test::RuleCounters forward;
  vesmo::test::RuleCounters backward;
  int64_t rtt_ms = -1;
  double real_seconds = 0;
  // For failure messages: the frames never decoded, as runs, and the
  // receiver's lines about NACK modes and key frames.
  std::string undecoded;
  std::set<int> rendered;
  std::vector<std::string> receiver_lines;
};

std::string Runs(const std::set<int>& decoded) {
  std::string runs;
  int next = 0;
  for (int frame = 0; frame <= kFrames; ++frame) {
    const bool missing = frame < kFrames && decoded.count(frame) == 0;
    if (missing) continue;
    if (frame > next) {
      runs += " " + std::to_string(next) + (frame - 1 > next ? "-" + std::to_string(frame - 1) : "");
    }
    next = frame + 1;
  }
  return runs.empty() ? " none" : runs;
}

// One run of the loop with the given decoder selection, with or without the
// outage.
LoopFigures RunLoop(int codec_selected, bool outage, const fs::path& source_path, const fs::path& decoded_path,
                    const fs::path& reference_path, uint64_t seed) {
  LoopFigures figures;
  const auto real_start = std::chrono::steady_clock::now();
  vesmo::test::LogCapture log(vesmo::LS_INFO);
  vesmo::SimulatedClock clock(kStartUs);
  vesmo::test::SimulatedClockEventFactory events(&clock);
  vesmo::SetVideoStreamMode(vesmo::test::kVideoStreamMode);
  vesmo::test::ShimTransport to_receiver(&clock, Network(seed, outage));
  vesmo::test::ShimTransport to_sender(&clock, Network(seed + 1, outage));

  // Send side.
  SendChannel send_channel(&clock, &to_receiver, &figures.wire);
  vesmo::RtpRtcp::Configuration send_config;
  send_config.clock = &clock;
  send_config.intra_frame_callback = &send_channel;
  std::unique_ptr<vesmo::RtpRtcp> send_rtp = vesmo::RtpRtcp::CreateRtpRtcp(send_config);
  send_rtp->SetTransport(&send_channel);
  send_rtp->SetRTCPStatus(vesmo::kRtcpCompound);
  send_rtp->SetSSRC(kMediaSsrc);
  send_rtp->SetCNAME("sender@loop");
  SeedReportIntervals(send_rtp.get(), seed + 2);
  send_rtp->SetStartTimestamp(kStartTimestamp);
  send_rtp->SetSequenceNumber(kStartSequenceNumber);
  send_rtp->SetStorePacketsStatus(true, kPacketsToStore);
  EXPECT_EQ(0, send_rtp->SetMaxTransferUnit(kMtu));
  EXPECT_EQ(0, send_rtp->RegisterVideoSendPayload(kPayloadType, "H264"));
  send_rtp->SetTargetSendBitrate(kBitrateKbps * 1000);
  send_rtp->SetRemoteSSRC(kReceiverSsrc);
  EXPECT_EQ(0, send_rtp->SetSendingStatus(true));
  send_rtp->SetSendingMediaStatus(true);

  vesmo::H264EncoderImpl encoder(&clock);
  std::unique_ptr<vesmo::VideoCodingModule> send_vcm(vesmo::VideoCodingModule::Create(&clock, &events));
  send_channel.Attach(send_rtp.get(), send_vcm.get());
  EXPECT_EQ(0, send_vcm->RegisterExternalEncoder(&encoder, kPayloadType));
  vesmo::VideoCodec send_codec;
  vesmo::VideoCodingModule::Codec(vesmo::kVideoCodecH264, &send_codec);
  send_codec.payloadType = kPayloadType;
  send_codec.width = kWidth;
  send_codec.height = kHeight;
  send_codec.startBitrate = kBitrateKbps;
  send_codec.targetBitrate = kBitrateKbps;
  send_codec.maxBitrate = 2 * kBitrateKbps;
  send_codec.maxFramerate = kFrameRate;
  EXPECT_EQ(0, send_vcm->RegisterSendCodec(&send_codec, 1, kMaxPayloadBytes));
  EXPECT_EQ(0, send_vcm->RegisterTransportCallback(&send_channel));
  EXPECT_EQ(0, send_vcm->RegisterProtectionCallback(&send_channel));
  EXPECT_EQ(0, send_vcm->SetVideoProtection(vesmo::VideoCodingModule::kProtectionNack, true));
  EXPECT_EQ(0, send_vcm->SetChannelParameters(kBitrateKbps * 1000, 0, 2 * kOneWayDelayMs));

  // Receive side.
  ReceiveChannel receive_channel(&clock, &to_sender, &figures.wire, &figures.key_requests);
  FrameTypeRequests frame_type_requests(&receive_channel);
  NackModuleKeyRequests nack_module_requests(&receive_channel);
  vesmo::RtpRtcp::Configuration receive_config;
  receive_config.clock = &clock;
  receive_config.receiver_only = true;
  receive_config.receive_statistics = receive_channel.statistics();
  receive_config.rtt_stats = &receive_channel;
  std::unique_ptr<vesmo::RtpRtcp> receive_rtp = vesmo::RtpRtcp::CreateRtpRtcp(receive_config);
  receive_rtp->SetTransport(&receive_channel);
  receive_rtp->SetRTCPStatus(vesmo::kRtcpCompound);
  receive_rtp->SetSSRC(kReceiverSsrc);
  receive_rtp->SetCNAME("receiver@loop");
  SeedReportIntervals(receive_rtp.get(), seed + 3);
  receive_rtp->SetRemoteSSRC(kMediaSsrc);
  receive_rtp->SetRtcpXrRrtrStatus(true);
  receive_rtp->SetKeyFrameRequestMethod(vesmo::kKeyFrameReqPliRtcp);

  std::unique_ptr<vesmo::VideoCodingModule> receive_vcm(
      vesmo::VideoCodingModule::Create(&clock, &events, &receive_channel, &nack_module_requests));
  receive_channel.Attach(receive_rtp.get(), receive_vcm.get());
  Renderer renderer(source_path, decoded_path, reference_path);
  EXPECT_EQ(vesmo::test::SetUpReceiveChannel(
                receive_vcm.get(),
                vesmo::test::H264ReceiveCodec(kPayloadType, kWidth, kHeight, codec_selected, kFrameRate), &renderer,
                &frame_type_requests, &receive_channel),
            "");

  to_receiver.SetReceiver(
      [&](const uint8_t* data, size_t length, bool rtcp) { receive_channel.Deliver(data, length, rtcp); });
  to_sender.SetReceiver([&](const uint8_t* data, size_t length, bool rtcp) {
    if (!rtcp) return;
    receive_channel.OnRtcpAtSender(data, length);
    send_rtp->IncomingRtcpPacket(data, length);
  });

  // Everything but the decoding thread runs as tasks on the clock: the
  // network, the process thread's modules, the camera and the bandwidth
  // updates.
  bool running = true;
  std::function<void()> network = [&] {
    if (!running) return;
    to_receiver.DeliverDue();
    to_sender.DeliverDue();
    events.PostDelayed(1, network);
  };
  events.PostAt(kStartUs, network);
  SimulatedProcessThread process_thread(&events);
  process_thread.Register(send_rtp.get());
  process_thread.Register(receive_rtp.get());
  process_thread.Register(send_vcm.get());
  process_thread.Register(receive_vcm.get());

  SourceFrames source(source_path);
  std::vector<uint8_t> raw;
  for (int index = 0; index < kFrames; ++index) {
    events.PostAt(CaptureTimeUs(index), [&, index] {
      if (!source.Read(index, &raw)) {
        ADD_FAILURE() << "source frame " << index << " missing";
        return;
      }
      auto buffer = vesmo::I420Buffer::Create(kWidth, kHeight);
      std::memcpy(buffer->MutableDataY(), raw.data(), kFrameBytes);
      const int64_t now_ms = clock.TimeInMilliseconds();
      vesmo::VideoFrame frame(buffer, static_cast<uint32_t>(index) * kTicksPerFrame, now_ms,
                              vesmo::kVideoRotation_0);
      frame.set_ntp_time_ms(now_ms);
      EXPECT_EQ(0, send_vcm->AddVideoFrame(frame)) << index;
    });
  }
  std::function<void()> bandwidth = [&] {
    if (!running) return;
    std::vector<vesmo::RTCPReportBlock> blocks;
    uint8_t fraction_lost = 0;
    if (send_rtp->RemoteRTCPStat(&blocks) == 0 && !blocks.empty()) fraction_lost = blocks.back().fractionLost;
    int64_t rtt_ms = 0;
    if (send_rtp->RTT(kReceiverSsrc, &rtt_ms, nullptr, nullptr, nullptr) != 0) rtt_ms = 2 * kOneWayDelayMs;
    send_vcm->SetChannelParameters(kBitrateKbps * 1000, fraction_lost, rtt_ms);
    events.PostDelayed(kChannelUpdateMs, bandwidth);
  };
  events.PostAt(kStartUs + kChannelUpdateMs * 1000, bandwidth);

  // The decoding thread.
  const int64_t end_us = CaptureTimeUs(kFrames) + kDrainMs * 1000;
  events.RunUntil(kStartUs);
  while (clock.TimeInMicroseconds() < end_us) {
    const int64_t before_us = clock.TimeInMicroseconds();
    const int32_t result = receive_vcm->Decode(vesmo::test::kReceiveDecodeWaitMs);
    if (codec_selected != 0) renderer.Settle();
    // A call that returned at once without a frame must not spin.
    if (result == vesmo::VCM_NO_FRAME_DECODED && clock.TimeInMicroseconds() == before_us) {
      if (const auto next_us = events.NextTaskUs()) events.RunUntil(*next_us);
    }
  }
  running = false;
  process_thread.Stop();

  receive_vcm.reset();  // releases the decoder, which delivers what it holds
  renderer.Close();
  send_vcm.reset();

  figures.encoded = send_channel.encoded();
  const std::set<int> rendered = renderer.rendered();
  figures.decoded = rendered.size();
  figures.rendered = rendered;
  figures.undecoded = Runs(rendered);
  for (const vesmo::test::CapturedLine& line : log.lines()) {
    if (line.message.rfind("Creating ", 0) == 0) figures.decoders_created.push_back(line.message);
    if (line.message.find("mode:") != std::string::npos || line.message.find("RequestKeyFrame") != std::string::npos ||
        line.message.find("key frame") != std::string::npos || line.message.find("keyframe") != std::string::npos) {
      figures.receiver_lines.push_back(line.message);
    }
  }
  figures.repeated = renderer.repeated();
  figures.unexpected = renderer.unexpected();
  figures.forward = to_receiver.path().rule_counters(0);
  figures.backward = to_sender.path().rule_counters(0);
  send_rtp->RTT(kReceiverSsrc, &figures.rtt_ms, nullptr, nullptr, nullptr);
  for (const KeyRequest& request : figures.key_requests) {
    if (!request.reached_sender) continue;
    int64_t whole_ms = -1;
    int64_t first_ms = -1;
    for (const auto& [timestamp, frame] : figures.wire.frames) {
      if (!frame.key) continue;
      if (frame.whole_ms >= request.at_ms && (whole_ms < 0 || frame.whole_ms < whole_ms)) whole_ms = frame.whole_ms;
      if (frame.first_arrival_ms >= request.at_ms && (first_ms < 0 || frame.first_arrival_ms < first_ms)) {
        first_ms = frame.first_arrival_ms;
      }
    }
    figures.answer_ms.push_back(whole_ms < 0 ? -1 : whole_ms - request.at_ms);
    figures.first_packet_ms.push_back(first_ms < 0 ? -1 : first_ms - request.at_ms);
  }
  figures.real_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
  return figures;
}

// Per-frame Y-PSNR of two raw I420 files as ffmpeg's psnr filter gives
// them; its overall figure in *overall_y.
std::vector<double> FramePsnrY(const fs::path& decoded, const fs::path& reference, const fs::path& dir,
                               double* overall_y, std::string* why) {
  const fs::path stats = dir / "psnr.log";
  const fs::path output = dir / "psnr.out";
  const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
  const int status = RunProgram({"ffmpeg", "-hide_banner", "-nostats", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s",
                                 size, "-i", decoded.string(), "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                                 "-i", reference.string(), "-lavfi", "[0:v][1:v]psnr=stats_file=" + stats.string(),
                                 "-f", "null", "-"},
                                output);
  const std::string text = ReadText(output);
  std::vector<double> values;
  if (status != 0) {
    *why = text;
    return values;
  }
  const size_t at = text.find("PSNR y:");
  *overall_y = at == std::string::npos ? 0.0 : std::atof(text.c_str() + at + 7);
  std::istringstream lines(ReadText(stats));
  std::string line;
  while (std::getline(lines, line)) {
    const size_t y = line.find("psnr_y:");
    if (y == std::string::npos) continue;
    const std::string value = line.substr(y + 7, line.find(' ', y) - y - 7);
    // Identical pictures give "inf".
    values.push_back(value == "inf" ? 100.0 : std::atof(value.c_str()));
  }
  if (values.empty()) *why = text;
  return values;
}

class VideoCodingLoopTest : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    if (!HaveProgram("ffmpeg")) return;
    char dir_template[] = "/tmp/video_coding_loop_XXXXXX";
    if (mkdtemp(dir_template) == nullptr) return;
    dir_ = new fs::path(dir_template);
    const fs::path source = *dir_ / "source.yuv";
    const int status = RunProgram({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", kSource, "-frames:v",
                                   std::to_string(kFrames), "-pix_fmt", "yuv420p", "-f", "rawvideo", "-y",
                                   source.string()},
                                  *dir_ / "source.out");
    std::error_code error;
    if (status == 0 && fs::file_size(source, error) == static_cast<uintmax_t>(kFrames) * kFrameBytes) {
      source_ = new fs::path(source);
    }
  }
  static void TearDownTestSuite() {
    if (dir_ != nullptr) {
      std::error_code error;
      fs::remove_all(*dir_, error);
    }
    delete dir_;
    delete source_;
    dir_ = nullptr;
    source_ = nullptr;
  }
  void SetUp() override {
    if (!HaveProgram("ffmpeg")) GTEST_SKIP() << "ffmpeg missing";
    ASSERT_NE(source_, nullptr) << "ffmpeg wrote no source";
  }

  struct Judged {
    LoopFigures figures;
    double share = 0;
    double mean_y = 0;
    // Why the share is what it is, for failure messages.
    std::string details;
  };

  // One run with the row's decoder, its figures printed, and what every run
  // must show checked: the network did what it was set to, the selection
  // chose the decoder, every picture came once, and each key-frame request
  // that reached the sender was answered by an IDR starting to arrive in
  // time (the IDR then needs its packets' trip; the whole-IDR figure is
  // printed beside it).
  void RunAndJudge(bool outage, Judged* judged) {
    const int selection = GetParam();
    const std::string name = std::string(outage ? "outage" : "steady") + "_selection" + std::to_string(selection);
    const fs::path run_dir = *dir_ / name;
    fs::create_directories(run_dir);
    const fs::path decoded = run_dir / "decoded.yuv";
    const fs::path reference = run_dir / "reference.yuv";
    judged->figures = RunLoop(selection, outage, *source_, decoded, reference, kSeed);
    const LoopFigures& figures = judged->figures;

    double overall_y = 0;
    std::string why;
    const std::vector<double> psnr = FramePsnrY(decoded, reference, run_dir, &overall_y, &why);
    ASSERT_FALSE(psnr.empty()) << why;
    EXPECT_EQ(psnr.size(), figures.decoded);
    double sum = 0;
    double worst = 1000;
    for (double value : psnr) {
      sum += value;
      worst = std::min(worst, value);
    }
    judged->mean_y = sum / static_cast<double>(psnr.size());
    judged->share = static_cast<double>(figures.decoded) / kFrames;
    int64_t slowest_answer = 0;
    int64_t slowest_first_packet = 0;
    for (size_t i = 0; i < figures.answer_ms.size(); ++i) {
      slowest_answer = std::max(slowest_answer, figures.answer_ms[i]);
      slowest_first_packet = std::max(slowest_first_packet, figures.first_packet_ms[i]);
    }
    size_t key_frames = 0;
    for (const auto& [timestamp, frame] : figures.wire.frames) key_frames += frame.key;

    std::printf(
        "loop, %s, decoder selection %d, seed %llu: %d frames in, %d encoded, %zu decoded (%.1f %%), Y-PSNR mean "
        "%.2f dB (worst %.2f, ffmpeg overall %.2f); %zu key-frame requests, %zu reached the sender, slowest answer: "
        "first packet %lld ms, whole IDR %lld ms; %zu IDRs sent; media packets %zu, lost forward %lld (outage %lld), "
        "lost back %lld, NACKed %zu, resent %zu; RTT %lld ms; %.1f s real time\n",
        outage ? "with the outage" : "without outage", selection, static_cast<unsigned long long>(kSeed), kFrames,
        figures.encoded, figures.decoded, judged->share * 100, judged->mean_y, worst, overall_y,
        figures.key_requests.size(), figures.answer_ms.size(), static_cast<long long>(slowest_first_packet),
        static_cast<long long>(slowest_answer), key_frames, figures.wire.media_packets,
        static_cast<long long>(figures.forward.dropped()), static_cast<long long>(figures.forward.dropped_by_outage),
        static_cast<long long>(figures.backward.dropped()), figures.wire.nacked_numbers, figures.wire.resent_packets,
        static_cast<long long>(figures.rtt_ms), figures.real_seconds);
    RecordProperty("decoded_percent", std::to_string(judged->share * 100));
    RecordProperty("psnr_y_mean", std::to_string(judged->mean_y));
    RecordProperty("key_frame_requests", static_cast<int>(figures.key_requests.size()));
    RecordProperty("slowest_key_answer_first_packet_ms", static_cast<int>(slowest_first_packet));
    RecordProperty("slowest_key_answer_whole_idr_ms", static_cast<int>(slowest_answer));

    // The network did what it was set to.
    if (outage) {
      EXPECT_GT(figures.forward.dropped_by_outage, 0);
    } else {
      EXPECT_EQ(figures.forward.dropped_by_outage, 0);
    }
    EXPECT_NEAR(kLossRate, static_cast<double>(figures.forward.dropped_by_loss) / figures.forward.matched, 0.015);
    EXPECT_GT(figures.wire.resent_packets, 0u);

    // The selection chose the decoder, once.
    const std::string expected_decoder =
        selection == 0 ? "Creating OpenH264DecoderImpl" : "Creating H264VideoToolboxDecoder.";
    EXPECT_EQ(figures.decoders_created, std::vector<std::string>{expected_decoder});
    EXPECT_EQ(figures.repeated, 0);
    EXPECT_EQ(figures.unexpected, 0);

    for (size_t i = 0, answered = 0; i < figures.key_requests.size(); ++i) {
      const KeyRequest& request = figures.key_requests[i];
      if (!request.reached_sender) continue;
      const int64_t first_packet_ms = figures.first_packet_ms[answered++];
      EXPECT_GE(first_packet_ms, 0) << "request at " << request.at_ms - kStartUs / 1000 << " ms never answered";
      EXPECT_LE(first_packet_ms, kMaxKeyAnswerMs) << "request at " << request.at_ms - kStartUs / 1000 << " ms";
    }

    judged->details = "frames never decoded:" + figures.undecoded;
    for (const std::string& line : figures.receiver_lines) judged->details += "\n  " + line;
  }

  static constexpr uint64_t kSeed = 33;
  static fs::path* dir_;
  static fs::path* source_;
};

fs::path* VideoCodingLoopTest::dir_ = nullptr;
fs::path* VideoCodingLoopTest::source_ = nullptr;

TEST_P(VideoCodingLoopTest, ThirtySecondsUnderLossDecodeWell) {
  Judged judged;
  RunAndJudge(/*outage=*/false, &judged);
  if (HasFatalFailure()) return;
  EXPECT_GE(judged.share, kMinDecodedShare) << judged.details;
  EXPECT_GE(judged.mean_y, kMinMeanPsnrY);
}

TEST_P(VideoCodingLoopTest, AnOutageIsRecoveredFromByKeyFramesAnsweredQuickly) {
  Judged judged;
  RunAndJudge(/*outage=*/true, &judged);
  if (HasFatalFailure()) return;
  EXPECT_GE(judged.share, kMinDecodedShareWithOutage) << judged.details;
  EXPECT_GE(judged.mean_y, kMinMeanPsnrY);
  EXPECT_GT(judged.figures.key_requests.size(), 0u) << "the outage caused no key-frame request";
  std::vector<int> frozen;
  for (int frame = kFrames - kRecoveredForMs * kFrameRate / 1000; frame < kFrames; ++frame) {
    if (judged.figures.rendered.count(frame) == 0) frozen.push_back(frame);
  }
  EXPECT_TRUE(frozen.empty()) << frozen.size() << " frames of the last " << kRecoveredForMs
                              << " ms never decoded; " << judged.details;
}

std::string SelectionName(const ::testing::TestParamInfo<int>& info) {
  return info.param == 0 ? "OpenH264" : "PlatformDecoder";
}

INSTANTIATE_TEST_SUITE_P(Decoders, VideoCodingLoopTest, ::testing::Values(0, 3), SelectionName);

}  // namespace video_coding_loop_test
}  // namespace corandel::engine_test
