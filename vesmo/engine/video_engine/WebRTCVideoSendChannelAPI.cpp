#include "vesmo/engine/video_engine/WebRTCVideoSendChannelAPI.h"

#include <libyuv/convert.h>
#include <libyuv/rotate.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>
#include <utility>

#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"

namespace ime {

namespace {

// Below this ratio the frame is taken as already of the tier's size.
constexpr float kNoScaleRatio = 0.00001f;

int RoundUpToMultipleOf4(int value) { return (value + 3) / 4 * 4; }

bool IsRecognisedRotation(int32_t rotation) { return rotation == 90 || rotation == 180 || rotation == 270; }

vesmo::VideoRotation FrameRotation(int32_t rotation) {
  // The pixels of an unrecognised rotation are not turned: carry 0 then.
  return IsRecognisedRotation(rotation) ? static_cast<vesmo::VideoRotation>(rotation) : vesmo::kVideoRotation_0;
}

// Planes of a picture in memory.
struct Planes {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int stride_y = 0;
  int stride_u = 0;
  int stride_v = 0;
};

Planes PlanesOf(const vesmo::I420Buffer& buffer) {
  return {buffer.DataY(), buffer.DataU(), buffer.DataV(), buffer.StrideY(), buffer.StrideU(), buffer.StrideV()};
}

}  // namespace

const std::array<VideoBitrateAndResolution, WebRTCVideoSendChannelAPI::kTierCount>
    WebRTCVideoSendChannelAPI::kResolutionTiers = {{
        {250000, 320, 180},
        {350000, 424, 240},
        {500000, 640, 360},
        {800000, 1280, 720},
        {1500000, 1920, 1080},
    }};

std::unique_ptr<WebRTCVideoSendChannelAPI> WebRTCVideoSendChannelAPI::Create(
    SendChannelStream* stream, int32_t channel_id, uint32_t number_of_cores,
    const vesmo::VideoSendStreamConfig& config, vesmo::RtpRtcp* rtp_rtcp, vesmo::ProcessThread* process_thread,
    vesmo::CongestionController* congestion_controller, vesmo::BitrateAllocator* bitrate_allocator,
    vesmo::VieRemb* remb, vesmo::SendStatisticsProxy* stats_proxy,
    vesmo::EncoderStateFeedback* encoder_state_feedback, vesmo::Clock* clock) {
  RTC_LOG(LS_INFO) << "WebRTCVideoSendChannelAPI ctor";
  SendChannelStream* const mStream = stream;
  if (!RTC_CHECK(mStream)) return nullptr;

  std::unique_ptr<WebRTCVideoSendChannelAPI> api(new WebRTCVideoSendChannelAPI(stream, channel_id, rtp_rtcp));
  vesmo::VideoSendStreamConfig channel_config = config;
  if (rtp_rtcp != nullptr) {
    api->rtp_rtcp_modules_.push_back(rtp_rtcp);
    const uint32_t ssrc = rtp_rtcp->SSRC();
    // Kept from here on: the caller reads the SSRC (and derives the RTX one)
    // before StartSend, and the channel's still inactive payload router would
    // otherwise have the module draw a new one.
    rtp_rtcp->SetSSRC(ssrc);
    channel_config.rtp.ssrcs.push_back(ssrc);
  }
  api->send_channel_ = WebRTCVideoSendChannel::Create(
      api.get(), channel_id, number_of_cores, channel_config, api->rtp_rtcp_modules_, process_thread,
      congestion_controller, bitrate_allocator, remb, stats_proxy, encoder_state_feedback, clock);
  if (!api->send_channel_) return nullptr;
  return api;
}

WebRTCVideoSendChannelAPI::WebRTCVideoSendChannelAPI(SendChannelStream* stream, int32_t channel_id,
                                                     vesmo::RtpRtcp* rtp_rtcp)
    : stream_(stream),
      channel_id_(channel_id),
      rtp_rtcp_(rtp_rtcp),
      conversion_buffer_(kConversionBufferBytes) {}

WebRTCVideoSendChannelAPI::~WebRTCVideoSendChannelAPI() { send_channel_.reset(); }

std::string WebRTCVideoSendChannelAPI::Prefix(const char* operation) const {
  std::ostringstream out;
  out << "WebRTCVideoSendChannelAPI::" << operation << ", this:0X" << std::uppercase << std::hex
      << reinterpret_cast<uintptr_t>(this);
  return out.str();
}

int32_t WebRTCVideoSendChannelAPI::StartSend() {
  if (!send_channel_) return -1;
  return send_channel_->StartSend();
}

int32_t WebRTCVideoSendChannelAPI::StopSend() {
  if (!send_channel_) return -1;
  return send_channel_->StopSend();
}

int32_t WebRTCVideoSendChannelAPI::SetSendCodecPayload(uint8_t payload_type, const vesmo::VideoCodec& codec) {
  RTC_LOG(LS_INFO) << Prefix("SetSendCodecPayload") << ", width" << codec.width << ", height" << codec.height;
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << Prefix("SetSendCodecPayload") << ", send channel do not eixt";
    return -1;
  }
  vesmo::VideoCodec record = codec;
  // From here on the record's bitrates are the stream's bandwidth in bps;
  // the channel turns them into kbps.
  StreamBandWidth bandwidth = stream_->GetStreamBandWidthBps();
  record.minBitrate = bandwidth.min_bps;
  record.startBitrate = bandwidth.start_bps;
  record.maxBitrate = bandwidth.max_bps;
  if (tier_table_ == nullptr && record.codecType >= vesmo::kVideoCodecVP8 &&
      record.codecType <= vesmo::kVideoCodecH265) {
    tier_table_ = &kResolutionTiers;
  }
  configured_width_ = record.width;
  configured_height_ = record.height;
  return send_channel_->SetSendCodecPayload(payload_type, record);
}

int32_t WebRTCVideoSendChannelAPI::SetSendNACKFECMode(const NackFecMode& mode) {
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << Prefix("SetSendNACKFECMode") << ", send channel do not eixt";
    return -1;
  }
  return send_channel_->SetNACKFECMode(mode);
}

int32_t WebRTCVideoSendChannelAPI::SetSendIntraFrameRequest() {
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << Prefix("SetSendIntraFrameRequest") << ", send channel do not eixt";
    return -1;
  }
  return send_channel_->IntraFrameRequest();
}

int32_t WebRTCVideoSendChannelAPI::SetSendOSDParameters(const OSDParameters* params) {
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << Prefix("SetSendOSDParameters") << ", send channel do not eixt";
    return -1;
  }
  return send_channel_->SetSendOSDParameters(params);
}

int32_t WebRTCVideoSendChannelAPI::SetSendRTCPCNAME(const char* cname) {
  if (!send_channel_) {
    RTC_LOG(LS_ERROR) << Prefix("SetSendRTCPCNAME") << ", send channel do not eixt";
    return -1;
  }
  return send_channel_->SetRTCPCNAME(cname);
}

int32_t WebRTCVideoSendChannelAPI::SetSendRtpHeaderExtension(bool enable, int32_t type, uint8_t id) {
  if (rtp_rtcp_ == nullptr) return -1;
  const auto extension = static_cast<vesmo::RTPExtensionType>(type);
  rtp_rtcp_->DeregisterSendRtpHeaderExtension(extension);
  if (enable) return rtp_rtcp_->RegisterSendRtpHeaderExtension(extension, id);
  return 0;
}

int32_t WebRTCVideoSendChannelAPI::SetVideoRID(uint8_t rid) {
  if (rtp_rtcp_ == nullptr) return -1;
  return rtp_rtcp_->SetVideoRID(rid);
}

void WebRTCVideoSendChannelAPI::SetNetworkQosParam(int32_t preference) {
  std::lock_guard<std::mutex> lock(lock_);
  network_qos_preference_ = preference;
}

void WebRTCVideoSendChannelAPI::GetNetworkQosParam(int32_t* preference) {
  int32_t value;
  {
    std::lock_guard<std::mutex> lock(lock_);
    value = network_qos_preference_;
  }
  if (preference != nullptr) *preference = value;
  // Outside the facade's lock: the flag waits for an encode in progress.
  if (send_channel_) send_channel_->SetClearMode(value == 1);
}

void WebRTCVideoSendChannelAPI::SetTargetBitrate(uint32_t bitrate_bps) {
  std::lock_guard<std::mutex> lock(lock_);
  target_bitrate_bps_ = bitrate_bps;
}

uint32_t WebRTCVideoSendChannelAPI::TargetBitrate() {
  std::lock_guard<std::mutex> lock(lock_);
  return target_bitrate_bps_;
}

bool WebRTCVideoSendChannelAPI::SelectResolutionTier() {
  const uint32_t target_bps = TargetBitrate();
  const auto* pVideoBitrateAndResolution = tier_table_;
  if (!RTC_CHECK(pVideoBitrateAndResolution)) return false;
  size_t row = 0;
  for (size_t i = 0; i < pVideoBitrateAndResolution->size(); ++i) {
    if (static_cast<int64_t>((*pVideoBitrateAndResolution)[i].minBitrate) <= static_cast<int64_t>(target_bps)) {
      row = i;
    }
  }
  current_tier_ = &(*pVideoBitrateAndResolution)[row];
  // The pools run from the largest tier down; below the lowest row's
  // bitrate the largest tier's pool serves the smallest size.
  const bool below_lowest = static_cast<int64_t>(target_bps) < (*pVideoBitrateAndResolution)[0].minBitrate;
  current_tier_pool_ = below_lowest ? &tier_pools_[0] : &tier_pools_[kTierCount - 1 - row];
  return true;
}

int32_t WebRTCVideoSendChannelAPI::IncomingRawFrame(const uint8_t* data, uint32_t timestamp,
                                                    int64_t render_time_ms, int32_t rotation, int32_t width,
                                                    double frame_attribute, int32_t height, int32_t format) {
  if (data == nullptr || width <= 0 || height <= 0 || !send_channel_) return -1;

  Planes source;
  std::shared_ptr<vesmo::I420Buffer> converted;
  if (format == kFormatArgb) {
    converted = capture_pool_.CreateBuffer(width, height);
    if (!converted) return -1;
    libyuv::BGRAToI420(data, width * 4, converted->MutableDataY(), converted->StrideY(), converted->MutableDataU(),
                       converted->StrideU(), converted->MutableDataV(), converted->StrideV(), width, height);
    source = PlanesOf(*converted);
  } else {
    // Chroma planes of odd sizes keep their last column and row, as the
    // engine's buffers and libyuv lay them out.
    const int chroma_width = vesmo::I420Buffer::ChromaWidth(width);
    const int chroma_height = vesmo::I420Buffer::ChromaHeight(height);
    const size_t luma_size = static_cast<size_t>(width) * static_cast<size_t>(height);
    const size_t chroma_size = static_cast<size_t>(chroma_width) * static_cast<size_t>(chroma_height);
    source.y = data;
    source.u = data + luma_size;
    source.v = data + luma_size + chroma_size;
    source.stride_y = width;
    source.stride_u = chroma_width;
    source.stride_v = chroma_width;
  }

  if (frame_countdown_ == 0) {
    if (!SelectResolutionTier()) return -1;
    frame_countdown_ = kTierFrameInterval;
  }
  --frame_countdown_;

  const float pixels = static_cast<float>(width) * static_cast<float>(height);
  float ratio;
  if (channel_kind_ == kKindScreen) {
    ratio = pixels / kScreenReferencePixels;
    if (ratio < kScreenScaleThreshold) ratio = 0.0f;
  } else {
    ratio = pixels / (static_cast<float>(current_tier_->width) * static_cast<float>(current_tier_->height));
  }
  int tier_width = width;
  int tier_height = height;
  if (std::fabs(ratio) > kNoScaleRatio) {
    const float scale = std::sqrt(ratio);
    tier_width = static_cast<int>(static_cast<float>(width) / scale);
    tier_height = static_cast<int>(static_cast<float>(height) / scale);
  }
  tier_width = RoundUpToMultipleOf4(tier_width);
  tier_height = RoundUpToMultipleOf4(tier_height);

  const int configured_long = std::max(configured_width_, configured_height_);
  const int configured_short = std::min(configured_width_, configured_height_);
  const int configured_width = width >= height ? configured_long : configured_short;
  const int configured_height = width >= height ? configured_short : configured_long;
  float aspect_agreement = 0.0f;
  if (configured_width > 0 && configured_height > 0) {
    aspect_agreement = (static_cast<float>(width) / static_cast<float>(height)) /
                       (static_cast<float>(configured_width) / static_cast<float>(configured_height));
  }

  std::shared_ptr<vesmo::I420Buffer> rotated;
  if (rotation == 90 || rotation == 270) {
    rotated = capture_pool_.CreateBuffer(height, width);
    if (!rotated) return -1;
    libyuv::I420Rotate(source.y, source.stride_y, source.u, source.stride_u, source.v, source.stride_v,
                       rotated->MutableDataY(), rotated->StrideY(), rotated->MutableDataU(), rotated->StrideU(),
                       rotated->MutableDataV(), rotated->StrideV(), width, height,
                       rotation == 90 ? libyuv::kRotate90 : libyuv::kRotate270);
  } else if (rotation == 180) {
    rotated = capture_pool_.CreateBuffer(width, height);
    if (!rotated) return -1;
    libyuv::I420Rotate(source.y, source.stride_y, source.u, source.stride_u, source.v, source.stride_v,
                       rotated->MutableDataY(), rotated->StrideY(), rotated->MutableDataU(), rotated->StrideU(),
                       rotated->MutableDataV(), rotated->StrideV(), width, height, libyuv::kRotate180);
  } else {
    rotated = capture_pool_.CreateBuffer(width, height);
    if (!rotated) return -1;
    libyuv::I420Copy(source.y, source.stride_y, source.u, source.stride_u, source.v, source.stride_v,
                     rotated->MutableDataY(), rotated->StrideY(), rotated->MutableDataU(), rotated->StrideU(),
                     rotated->MutableDataV(), rotated->StrideV(), width, height);
  }

  int32_t preference;
  {
    std::lock_guard<std::mutex> lock(lock_);
    preference = network_qos_preference_;
  }
  // Decided on the unrotated size.
  const bool tier_smaller = tier_width < width || tier_height < height;
  const bool configured_smaller = configured_width < width || configured_height < height;
  bool scale = false;
  int target_width = 0;
  int target_height = 0;
  if (preference == 0 && tier_smaller) {
    scale = true;
    target_width = tier_width;
    target_height = tier_height;
  } else if (!IsRecognisedRotation(rotation) && channel_kind_ == kKindScreen && tier_smaller) {
    scale = true;
    target_width = tier_width;
    target_height = tier_height;
  } else if (configured_smaller && aspect_agreement > kMinAspectAgreement &&
             aspect_agreement < kMaxAspectAgreement) {
    scale = true;
    target_width = configured_width;
    target_height = configured_height;
  }

  std::shared_ptr<vesmo::I420Buffer> output = rotated;
  if (scale) {
    if (rotation == 90 || rotation == 270) std::swap(target_width, target_height);
    output = current_tier_pool_->CreateBuffer(target_width, target_height);
    if (!output) return -1;
    libyuv::I420Scale(rotated->DataY(), rotated->StrideY(), rotated->DataU(), rotated->StrideU(), rotated->DataV(),
                      rotated->StrideV(), rotated->width(), rotated->height(), output->MutableDataY(),
                      output->StrideY(), output->MutableDataU(), output->StrideU(), output->MutableDataV(),
                      output->StrideV(), target_width, target_height, libyuv::kFilterBilinear);
  }

  vesmo::VideoFrame frame(output, timestamp, render_time_ms, FrameRotation(rotation));
  frame.set_frame_attribute(frame_attribute);
  return DeliverFrame(frame);
}

int32_t WebRTCVideoSendChannelAPI::IncomingArgbAlphaFrame(const uint8_t* data, uint32_t timestamp,
                                                          int64_t render_time_ms, int32_t rotation, int32_t width,
                                                          int32_t height) {
  return IncomingAlphaFrame(AlphaLayout::kArgb, data, timestamp, render_time_ms, rotation, width, height);
}

int32_t WebRTCVideoSendChannelAPI::IncomingBgraAlphaFrame(const uint8_t* data, uint32_t timestamp,
                                                          int64_t render_time_ms, int32_t rotation, int32_t width,
                                                          int32_t height) {
  return IncomingAlphaFrame(AlphaLayout::kBgra, data, timestamp, render_time_ms, rotation, width, height);
}

int32_t WebRTCVideoSendChannelAPI::IncomingAlphaFrame(AlphaLayout layout, const uint8_t* data, uint32_t timestamp,
                                                      int64_t render_time_ms, int32_t rotation, int32_t width,
                                                      int32_t height) {
  if (data == nullptr || width <= 0 || height <= 0 || !send_channel_) return -1;
  const int64_t pixels = static_cast<int64_t>(width) * height;
  // The picture of twice the height must be one the pool can make.
  std::shared_ptr<vesmo::I420Buffer> output = capture_pool_.CreateBuffer(width, 2 * height);
  if (!output) return -1;
  if (pixels > kConversionPixels && conversion_buffer_.size() != static_cast<size_t>(pixels) * 6) {
    conversion_buffer_ = std::vector<uint8_t>(static_cast<size_t>(pixels) * 6);
  }

  uint8_t* colour = conversion_buffer_.data();
  uint8_t* alpha = colour + 3 * pixels;
  const uint8_t* pixel = data;
  for (int64_t i = 0; i < pixels; ++i, pixel += 4, colour += 3, alpha += 3) {
    uint8_t a;
    if (layout == AlphaLayout::kArgb) {
      a = pixel[0];
      colour[0] = pixel[1];  // R
      colour[1] = pixel[2];  // G
      colour[2] = pixel[3];  // B
    } else {
      colour[0] = pixel[0];  // B
      colour[1] = pixel[1];  // G
      colour[2] = pixel[2];  // R
      a = pixel[3];
    }
    alpha[0] = a;
    alpha[1] = a;
    alpha[2] = a;
  }

  const uint8_t* picture = conversion_buffer_.data();
  if (layout == AlphaLayout::kArgb) {
    libyuv::RAWToI420(picture, width * 3, output->MutableDataY(), output->StrideY(), output->MutableDataU(),
                      output->StrideU(), output->MutableDataV(), output->StrideV(), width, 2 * height);
  } else {
    libyuv::RGB24ToI420(picture, width * 3, output->MutableDataY(), output->StrideY(), output->MutableDataU(),
                        output->StrideU(), output->MutableDataV(), output->StrideV(), width, 2 * height);
  }

  vesmo::VideoFrame frame(output, timestamp, render_time_ms, FrameRotation(rotation));
  return DeliverFrame(frame);
}

int32_t WebRTCVideoSendChannelAPI::IncomingEncodedFrame(const uint8_t* data, int32_t length, uint32_t timestamp,
                                                        int32_t raw_type, int32_t codec_kind, int32_t width,
                                                        int32_t height) {
  if (data == nullptr || length <= 0 || !send_channel_) return -1;
  std::shared_ptr<vesmo::EncodedDataBuffer> encoded =
      vesmo::EncodedDataBuffer::Create(2 * static_cast<size_t>(length), width, height);
  if (!encoded) return -1;
  std::memcpy(encoded->data(), data, static_cast<size_t>(length));
  encoded->set_size(static_cast<size_t>(length));

  vesmo::VideoFrame frame;
  frame.set_encoded_data(std::move(encoded));
  const vesmo::FrameType frame_type =
      codec_kind == vesmo::kVideoFrameKey ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta;
  frame.SetPreEncoded(raw_type, codec_kind, frame_type);
  frame.set_timestamp(timestamp);
  return DeliverFrame(frame);
}

int32_t WebRTCVideoSendChannelAPI::DeliverFrame(vesmo::VideoFrame& frame) {
  return send_channel_->IncomingCapturedFrame(frame);
}

// Called by the channel, which holds no lock of the stream's then.
void WebRTCVideoSendChannelAPI::OnEncodedFrame(const vesmo::EncodedFrame& frame) { stream_->OnEncodedFrame(frame); }

void WebRTCVideoSendChannelAPI::OnSetExternEncodeBitRate(uint32_t bitrate_bps) {
  stream_->OnSetExternEncodeBitRatebps(bitrate_bps);
}

void WebRTCVideoSendChannelAPI::OnForceExternEncodeIntraFrame() { stream_->OnForceExternEncodeIntraFrame(); }

}  // namespace ime
