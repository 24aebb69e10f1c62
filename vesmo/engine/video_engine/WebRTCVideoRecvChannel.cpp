#include "vesmo/engine/video_engine/WebRTCVideoRecvChannel.h"

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <utility>

#include "vesmo/branch/modules/remote_bitrate_estimator/include/remote_bitrate_estimator.h"
#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"
#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/platform_thread.h"
#include "vesmo/branch/system_wrappers/process_thread.h"
#include "vesmo/engine/video_engine/WebRTCVideoRecvChannelAPI.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/video/vie_receiver.h"

namespace ime {
namespace {

// The stream's receive statistics take one callback of each kind, yet every
// receive channel of the stream wants the figures of its own SSRC: while
// channels play, the receive statistics report to one fan-out that tells
// each of them, and a channel that stops leaves the others theirs.
class ReceiveStatisticsFanOut : public vesmo::RtcpStatisticsCallback, public vesmo::StreamDataCountersCallback {
 public:
  using Sink = std::pair<vesmo::RtcpStatisticsCallback*, vesmo::StreamDataCountersCallback*>;

  void Add(const Sink& sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end()) sinks_.push_back(sink);
  }
  // True when no sink is left.
  bool Remove(const Sink& sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
    return sinks_.empty();
  }

  void StatisticsUpdated(const vesmo::RtcpStatistics& statistics, uint32_t ssrc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Sink& sink : sinks_) sink.first->StatisticsUpdated(statistics, ssrc);
  }
  void CNameChanged(const char* cname, uint32_t ssrc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Sink& sink : sinks_) sink.first->CNameChanged(cname, ssrc);
  }
  void DataCountersUpdated(const vesmo::StreamDataCounters& counters, uint32_t ssrc) override {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Sink& sink : sinks_) sink.second->DataCountersUpdated(counters, ssrc);
  }

 private:
  std::mutex mutex_;
  std::vector<Sink> sinks_;
};

// Never destroyed: channels may stop during static destruction.
std::mutex& FanOutLock() {
  static auto* lock = new std::mutex;
  return *lock;
}
std::map<vesmo::ReceiveStatistics*, std::unique_ptr<ReceiveStatisticsFanOut>>& FanOuts() {
  static auto* fan_outs = new std::map<vesmo::ReceiveStatistics*, std::unique_ptr<ReceiveStatisticsFanOut>>;
  return *fan_outs;
}

void JoinReceiveStatistics(vesmo::ReceiveStatistics* statistics, const ReceiveStatisticsFanOut::Sink& sink) {
  std::lock_guard<std::mutex> lock(FanOutLock());
  std::unique_ptr<ReceiveStatisticsFanOut>& fan_out = FanOuts()[statistics];
  const bool first = fan_out == nullptr;
  if (first) fan_out = std::make_unique<ReceiveStatisticsFanOut>();
  fan_out->Add(sink);
  if (first) {
    statistics->RegisterRtcpStatisticsCallback(fan_out.get());
    statistics->RegisterRtpStatisticsCallback(fan_out.get());
  }
}

void LeaveReceiveStatistics(vesmo::ReceiveStatistics* statistics, const ReceiveStatisticsFanOut::Sink& sink) {
  std::lock_guard<std::mutex> lock(FanOutLock());
  auto it = FanOuts().find(statistics);
  if (it == FanOuts().end() || !it->second->Remove(sink)) return;
  // Once these return no report is under way into the fan-out.
  statistics->RegisterRtcpStatisticsCallback(nullptr);
  statistics->RegisterRtpStatisticsCallback(nullptr);
  FanOuts().erase(it);
}

}  // namespace

WebRTCVideoRecvChannel::WebRTCVideoRecvChannel(WebRTCVideoRecvChannelAPI* api, int32_t channel_id,
                                               int32_t number_of_cores, const VideoRecvStreamConfig& config,
                                               vesmo::RtpRtcp* rtp_rtcp, vesmo::ProcessThread* process_thread,
                                               vesmo::RemoteBitrateEstimator* remote_bitrate_estimator,
                                               vesmo::CallStats* call_stats,
                                               vesmo::ReceiveStatistics* receive_statistics, vesmo::Clock* clock)
    : api_(api),
      channel_id_(channel_id),
      number_of_cores_(number_of_cores),
      config_(config),
      clock_(clock),
      rtp_rtcp_(rtp_rtcp),
      process_thread_(process_thread),
      call_stats_(call_stats),
      receive_statistics_(receive_statistics),
      remote_bitrate_estimator_(remote_bitrate_estimator),
      stats_proxy_(std::make_unique<vesmo::ReceiveStatisticsProxy>(config.remote_ssrc, clock)),
      vcm_(vesmo::VideoCodingModule::Create(clock, nullptr, nullptr, this, &keyframe_requester_, this)),
      vie_receiver_(std::make_unique<vesmo::ViEReceiver>(clock, vcm_.get(), remote_bitrate_estimator,
                                                          receive_statistics, this)),
      incoming_video_stream_(std::make_unique<vesmo::IncomingVideoStream>(
          clock, static_cast<uint32_t>(channel_id), config.disable_prerenderer_smoothing)),
      decode_thread_(std::make_unique<vesmo::PlatformThread>([this] { return DecodeThreadProcess(); },
                                                             "VideoDecodingThread")),
      vie_sync_(std::make_unique<vesmo::ViESyncModule>(clock, vcm_.get())),
      remote_ssrc_(config.remote_ssrc),
      alpha_buffer_(kInitialAlphaBufferBytes, 0) {
  RTC_LOG(LS_INFO) << Prefix("WebRTCVideoRecvChannel::WebRTCVideoRecvChannel");
  for (const auto& extension : config_.extensions) {
    vie_receiver_->EnableReceiveRtpHeaderExtension(extension.uri, extension.id);
  }
  vie_receiver_->SetRtpRtcpModule(rtp_rtcp_);
}

WebRTCVideoRecvChannel::~WebRTCVideoRecvChannel() {
  RTC_LOG(LS_INFO) << Prefix("WebRTCVideoRecvChannel::~WebRTCVideoRecvChannel");
  StopPlayout();
}

std::string WebRTCVideoRecvChannel::Prefix(const char* operation) const {
  std::ostringstream out;
  out << operation << ", this:0X" << std::uppercase << std::hex << reinterpret_cast<uintptr_t>(this);
  return out.str();
}

int32_t WebRTCVideoRecvChannel::SetRecvCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec) {
  has_alpha_channel_ = codec.hasAlphaChannel != 0;
  {
    std::ostringstream out;
    out << "SetRecvCodecPayload, this:0x" << std::hex << reinterpret_cast<uintptr_t>(this) << std::dec
        << "payload_type " << static_cast<int>(payload_type) << " hasAlphaChannel "
        << static_cast<int>(codec.hasAlphaChannel);
    RTC_LOG(LS_INFO) << out.str();
  }
  vesmo::VideoCodec receive_codec;
  vesmo::VideoCodingModule::Codec(codec.codecType, &receive_codec);
  receive_codec.codecType = codec.codecType;
  receive_codec.payloadType = payload_type;
  receive_codec.codecSelected = codec.codecSelected;
  receive_codec.mode = codec.mode;
  if (codec.width != 0) receive_codec.width = codec.width;
  if (codec.height != 0) receive_codec.height = codec.height;
  receive_codec.maxBitrate = codec.maxBitrate;
  if (receive_codec.maxBitrate == 0) {
    receive_codec.maxBitrate = static_cast<uint32_t>(receive_codec.width) * receive_codec.height *
                               receive_codec.maxFramerate / 1000;
  }

  const bool payload_registered = vie_receiver_->SetReceiveCodec(receive_codec);
  const int32_t codec_result = vcm_->RegisterReceiveCodec(&receive_codec, number_of_cores_, false);
  vcm_->SetNackSettings(kMaxNackListSize, kMaxPacketAgeToNack, 0);
  if (codec.codecSelected == kRenderDirectCodecSelected) SetRenderDirect();

  // A channel that can never show a picture must not be handed out.
  if (codec_result < 0) {
    RTC_LOG(LS_ERROR) << Prefix("SetRecvCodecPayload") << ", receive codec refused: " << codec_result;
    return -1;
  }
  if (codec.codecType != vesmo::kVideoCodecH264) {
    RTC_LOG(LS_ERROR) << Prefix("SetRecvCodecPayload") << ", no decoder for codec type " << codec.codecType;
    return -1;
  }
  if (!payload_registered) {
    RTC_LOG(LS_WARNING) << Prefix("SetRecvCodecPayload") << ", receive payload not registered";
  }
  return 0;
}

int32_t WebRTCVideoRecvChannel::EnableReceiveRtpHeaderExtension(const std::string& uri, int id) {
  vie_receiver_->EnableReceiveRtpHeaderExtension(uri, id);
  return 0;
}

void WebRTCVideoRecvChannel::SetRecvRTXConfigure(bool enable, int media_payload_type, uint32_t rtx_ssrc,
                                                 int rtx_payload_type) {
  if (!enable) return;
  vie_receiver_->SetRtxSsrc(rtx_ssrc);
  vie_receiver_->SetRtxPayloadType(rtx_payload_type, media_payload_type);
}

int32_t WebRTCVideoRecvChannel::IncomingRTP(const uint8_t* packet, size_t length, int64_t packet_time_us) {
  return vie_receiver_->DeliverRtp(packet, length, packet_time_us);
}

int32_t WebRTCVideoRecvChannel::IncomingRTCP(const uint8_t* packet, size_t length) {
  return vie_receiver_->DeliverRtcp(packet, length);
}

void WebRTCVideoRecvChannel::UpdateRemoteNtpEstimate() {
  // A stream that only receives has no report-block RTT for the sender; the
  // call statistics' mean, from the XR exchange, stands in.
  vie_receiver_->UpdateRemoteNtpEstimate(LastRtt());
}

void WebRTCVideoRecvChannel::SetRenderDirect() {
  if (incoming_video_stream_->prerenderer_smoothing_disabled()) return;
  const bool running = incoming_video_stream_->IsRunning();
  if (running) incoming_video_stream_->Stop();
  incoming_video_stream_->SetDisablePrerendererSmoothing(true);
  if (running) incoming_video_stream_->Start();
}

void WebRTCVideoRecvChannel::InitRegister() {
  RTC_LOG(LS_INFO) << Prefix("WebRTCVideoRecvChannel::InitRegister");
  call_stats_->RegisterStatsObserver(&rtt_observer_);
  rtp_rtcp_->SetKeyFrameRequestMethod(vesmo::kKeyFrameReqFirRtcp);
  rtp_rtcp_->RegisterRtcpStatisticsCallback(&statistics_relay_);
  vcm_->RegisterReceiveCallback(this);
  vcm_->RegisterFrameTypeCallback(&frame_type_requester_);
  vcm_->RegisterReceiveStatisticsCallback(this);
  vcm_->RegisterDecoderTimingCallback(this);
  vcm_->SetRenderDelay(kRenderDelayMs);
  JoinReceiveStatistics(receive_statistics_, {&statistics_relay_, &statistics_relay_});
  incoming_video_stream_->SetExpectedRenderDelay(kExpectedRenderDelayMs);
  incoming_video_stream_->SetRenderCallback(this);
  process_thread_->RegisterModule(receive_statistics_);
  process_thread_->RegisterModule(vcm_.get());
  process_thread_->RegisterModule(vie_sync_.get());
}

void WebRTCVideoRecvChannel::UnInitRegister() {
  RTC_LOG(LS_INFO) << Prefix("WebRTCVideoRecvChannel::UnInitRegister");
  vcm_->RegisterReceiveCallback(nullptr);
  if (remote_bitrate_estimator_) remote_bitrate_estimator_->RemoveStream(remote_ssrc_.load());
  process_thread_->DeRegisterModule(receive_statistics_);
  process_thread_->DeRegisterModule(vcm_.get());
  process_thread_->DeRegisterModule(vie_sync_.get());
  call_stats_->DeregisterStatsObserver(&rtt_observer_);
  rtp_rtcp_->DeregisterRtcpStatisticsCallback(&statistics_relay_);
  LeaveReceiveStatistics(receive_statistics_, {&statistics_relay_, &statistics_relay_});
}

int32_t WebRTCVideoRecvChannel::StartPlayout() {
  RTC_LOG(LS_INFO) << Prefix("WebRTCVideoRecvChannel::StartPlayout");
  std::lock_guard<std::mutex> lock(state_lock_);
  if (state_ == kStatePlaying || decode_thread_->IsRunning()) return 0;
  InitRegister();
  incoming_video_stream_->Start();
  decode_thread_->Start();
  decode_thread_->SetPriority(vesmo::kHighestPriority);
  vie_receiver_->StartReceive();
  state_ = kStatePlaying;
  return 0;
}

int32_t WebRTCVideoRecvChannel::StopPlayout() {
  RTC_LOG(LS_INFO) << Prefix("WebRTCVideoRecvChannel::StopPlayout");
  std::lock_guard<std::mutex> lock(state_lock_);
  if (state_ != kStatePlaying) return 0;
  UnInitRegister();
  vie_receiver_->StopReceive();
  vcm_->TriggerDecoderShutdown();
  decode_thread_->Stop();
  incoming_video_stream_->Stop();
  state_ = kStateStopped;
  return 0;
}

bool WebRTCVideoRecvChannel::DecodeThreadProcess() {
  vcm_->Decode(kDecodeWaitMs);
  return true;
}

int32_t WebRTCVideoRecvChannel::RequestKeyFrame() {
  const uint32_t remote_ssrc = remote_ssrc_.load();
  // The module's own method stays FIR for every channel of the stream; a
  // channel told to use PLI sends it itself.
  if (key_frame_request_method_.load() != vesmo::kKeyFrameReqPliRtcp) return rtp_rtcp_->RequestKeyFrame(remote_ssrc);
  RTC_LOG(LS_INFO) << "===WEBRTC rtcp Send PSFB::PLI request. l_SSRC:" << rtp_rtcp_->SSRC()
                   << ", r_SSRC:" << remote_ssrc << "===";
  // Towards the stream's sender this side only receives: the request opens
  // with a receiver report even while the shared module sends too (Janus
  // drops a PLI behind a sender report on a subscriber's connection).
  return rtp_rtcp_->SendRTCP(remote_ssrc, static_cast<vesmo::RTCPPacketType>(vesmo::kRtcpRr | vesmo::kRtcpPli));
}

int32_t WebRTCVideoRecvChannel::FrameTypeRequester::SliceLossIndicationRequest(const uint64_t picture_id) {
  return channel_->rtp_rtcp_->SendRTCPSliceLossIndication(channel_->remote_ssrc_.load(),
                                                          static_cast<uint8_t>(picture_id));
}

int32_t WebRTCVideoRecvChannel::ReceivedDecodedReferenceFrame(const uint64_t /*picture_id*/) {
  // The shared module offers no reference-picture indication to send.
  return -1;
}

void WebRTCVideoRecvChannel::SendNack(const std::vector<uint16_t>& sequence_numbers) {
  rtp_rtcp_->SendNack(remote_ssrc_.load(), sequence_numbers);
}

int32_t WebRTCVideoRecvChannel::FractionLost() { return FractionLostFromNackRatio(vcm_->NackRatio()); }

int32_t WebRTCVideoRecvChannel::FractionLostFromNackRatio(float ratio) {
  if (ratio < 0.0f || ratio > 1.0f) return -1;
  return static_cast<int32_t>(256.0f * ratio);
}

void WebRTCVideoRecvChannel::OnRttUpdate(int64_t avg_rtt_ms, int64_t max_rtt_ms) {
  vcm_->SetReceiveChannelParameters(max_rtt_ms);
  std::lock_guard<std::mutex> lock(rtt_lock_);
  last_rtt_ms_ = avg_rtt_ms;
}

int64_t WebRTCVideoRecvChannel::LastRtt() {
  std::lock_guard<std::mutex> lock(rtt_lock_);
  return last_rtt_ms_;
}

int32_t WebRTCVideoRecvChannel::FrameToRender(vesmo::VideoFrame& frame) {
  stats_proxy_->OnDecodedFrame();
  incoming_video_stream_->OnFrame(frame);
  return 0;
}

void WebRTCVideoRecvChannel::OnIncomingPayloadType(int payload_type) {
  stats_proxy_->OnIncomingPayloadType(payload_type);
}

void WebRTCVideoRecvChannel::OnDecoderImplementationName(const char* implementation_name) {
  stats_proxy_->OnDecoderImplementationName(implementation_name);
}

int32_t WebRTCVideoRecvChannel::Encoded(const vesmo::EncodedImage& /*encoded_image*/,
                                        const vesmo::CodecSpecificInfo* /*codec_specific_info*/,
                                        const vesmo::RTPFragmentationHeader* /*fragmentation*/) {
  // The proxy keeps no figure of encoded frames.
  return 0;
}

void WebRTCVideoRecvChannel::OnReceiveRatesUpdated(uint32_t bit_rate, uint32_t frame_rate) {
  stats_proxy_->OnReceiveRatesUpdated(bit_rate, frame_rate);
}

void WebRTCVideoRecvChannel::OnDiscardedPacketsUpdated(int discarded_packets) {
  stats_proxy_->OnDiscardedPacketsUpdated(discarded_packets);
}

void WebRTCVideoRecvChannel::OnFrameCountsUpdated(const vesmo::FrameCounts& frame_counts) {
  stats_proxy_->OnFrameCountsUpdated(frame_counts);
}

void WebRTCVideoRecvChannel::OnDecoderTiming(int decode_ms, int max_decode_ms, int current_delay_ms,
                                             int target_delay_ms, int jitter_buffer_ms, int min_playout_delay_ms,
                                             int render_delay_ms) {
  stats_proxy_->OnDecoderTiming(decode_ms, max_decode_ms, current_delay_ms, target_delay_ms, jitter_buffer_ms,
                                min_playout_delay_ms, render_delay_ms);
}

vesmo::ReceiveStatisticsProxy::Stats WebRTCVideoRecvChannel::GetReceiveStats() const {
  vesmo::ReceiveStatisticsProxy::Stats stats = stats_proxy_->GetStats();
  stats.ssrc = remote_ssrc_.load();
  return stats;
}

void WebRTCVideoRecvChannel::StatisticsRelay::StatisticsUpdated(const vesmo::RtcpStatistics& statistics,
                                                               uint32_t ssrc) {
  if (ssrc != channel_->remote_ssrc_.load()) return;
  channel_->stats_proxy_->StatisticsUpdated(statistics, channel_->config_.remote_ssrc);
}

void WebRTCVideoRecvChannel::StatisticsRelay::CNameChanged(const char* cname, uint32_t ssrc) {
  if (ssrc != channel_->remote_ssrc_.load()) return;
  channel_->stats_proxy_->CNameChanged(cname, channel_->config_.remote_ssrc);
}

void WebRTCVideoRecvChannel::StatisticsRelay::DataCountersUpdated(const vesmo::StreamDataCounters& counters,
                                                                 uint32_t ssrc) {
  if (ssrc != channel_->remote_ssrc_.load()) return;
  channel_->stats_proxy_->DataCountersUpdated(counters, channel_->config_.remote_ssrc);
}

int32_t WebRTCVideoRecvChannel::OnInitializeDecoder(int8_t /*payload_type*/,
                                                    const char /*payload_name*/[vesmo::kPayloadNameSize],
                                                    int /*frequency*/, size_t /*channels*/, uint32_t /*rate*/) {
  return 0;
}

void WebRTCVideoRecvChannel::OnIncomingSSRCChanged(uint32_t ssrc) {
  remote_ssrc_ = ssrc;
  rtp_rtcp_->SetRemoteSSRC(ssrc);
}

void WebRTCVideoRecvChannel::OnIncomingCSRCChanged(uint32_t /*csrc*/, bool /*added*/) {}

void WebRTCVideoRecvChannel::OnFrame(const vesmo::VideoFrame& frame) {
  const auto& buffer = frame.video_frame_buffer();
  const bool i420 = buffer && buffer->DataY() != nullptr;
  if (i420 && has_alpha_channel_.load()) {
    DeliverAlphaFrame(frame);
    return;
  }
  DecodedPicture picture;
  picture.frame = &frame;
  picture.width = frame.width();
  picture.height = frame.height();
  picture.type = kRawTypeI420;
  picture.render_time_ms = frame.render_time_ms();
  if (i420) picture.length = picture.width * picture.height * 3 / 2;
  api_->DeliverFrame(picture);
}

void WebRTCVideoRecvChannel::DeliverAlphaFrame(const vesmo::VideoFrame& frame) {
  const auto& buffer = frame.video_frame_buffer();
  const int w = buffer->width();
  const int h = buffer->height();
  if (w <= 0 || h <= 0) return;
  const size_t needed = static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  if (alpha_buffer_.size() < needed) alpha_buffer_.resize(needed, 0);
  uint8_t* argb = alpha_buffer_.data();
  // The decoder's own strides: a padded or odd-width picture has chroma rows
  // of its stride, not w / 2.
  libyuv::I420ToARGB(buffer->DataY(), buffer->StrideY(), buffer->DataU(), buffer->StrideU(), buffer->DataV(),
                     buffer->StrideV(), argb, 4 * w, w, h);
  const size_t half = std::max<size_t>(1, static_cast<size_t>(w) * static_cast<size_t>(h) / 2);
  for (size_t k = 0; k < half && half + k < static_cast<size_t>(w) * h; ++k) {
    argb[4 * k + 3] = argb[4 * (half + k)];
  }
  DecodedPicture picture;
  // The decoded frame's timestamps, NTP stamp included, stay with the picture.
  picture.frame = &frame;
  picture.data = argb;
  picture.length = static_cast<int32_t>(static_cast<size_t>(w) * static_cast<size_t>(h) / 2 * 4);
  picture.width = w;
  picture.height = h / 2;
  picture.type = kRawTypeArgbAlpha;
  picture.render_time_ms = frame.render_time_ms();
  api_->DeliverFrame(picture);
}

}  // namespace ime
