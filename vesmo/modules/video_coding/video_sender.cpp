/*
 * Decides what reaches the encoder: raw frames are dropped when the channel has no room, the
 * others go to the wrapper of the registered codec. Bandwidth updates and key-frame requests are
 * only noted when they arrive, in encoder_params_ and next_frame_types_, and AddVideoFrame copies
 * both at its start. media_opt_ ties the ends together: it reduces a channel target to the video's
 * share, answers the drop question and measures the rates that Process reports. encoder_ is
 * borrowed from codec_database_ and has to be refreshed or cleared when the database replaces it.
 * An external encoder is registered before the codec that uses it.
 */
#include "vesmo/modules/video_coding/video_sender.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/checks.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace vcm {

namespace {
// Media optimisation's protection kinds, indexed by the module's.
constexpr media_optimization::VCMProtectionMethodEnum kProtectionMethods[] = {
    media_optimization::kNone,     // kProtectionNone
    media_optimization::kNack,     // kProtectionNack
    media_optimization::kFec,      // kProtectionFEC
    media_optimization::kNackFec,  // kProtectionNackFEC
};
}  // namespace

VideoSender::VideoSender(Clock* clock, EncodedImageCallback* post_encode_callback,
                         VideoEncoderRateObserver* encoder_rate_observer, VCMQMSettingsCallback* qm_settings_callback)
    : clock_(clock),
      encoded_frame_callback_(post_encode_callback),
      media_opt_(clock),
      codec_database_(encoder_rate_observer, &encoded_frame_callback_),
      send_stats_timer_(kSendStatisticsPeriodMs, clock),
      qm_settings_callback_(qm_settings_callback),
      next_frame_types_(1, kVideoFrameDelta) {
  RTC_LOG(LS_INFO) << this << ": " << "VideoSender" << ": ";
  // The callback pointer is const, so this choice holds for the sender's lifetime.
  media_opt_.EnableQM(qm_settings_callback_ != nullptr);
  media_opt_.Reset();
}

VideoSender::~VideoSender() { RTC_LOG(LS_INFO) << this << ": " << "~VideoSender" << ": "; }

// Rebuilds what depends on the codec: the wrapper, the frame dropper, one key-frame request per
// stream and media optimisation's rates. After a refusal by the database only encoder_ and
// current_codec_ have been touched.
int32_t VideoSender::RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                                       uint32_t maxPayloadSize) {
  CritScope lock(&encoder_crit_);
  if (sendCodec == nullptr) return VCM_PARAMETER_ERROR;

  const bool ok = codec_database_.SetSendCodec(sendCodec, static_cast<int>(numberOfCores), maxPayloadSize);
  // Whatever the outcome: never keep a wrapper the database has deleted.
  encoder_ = codec_database_.GetEncoder();
  // Stored on both outcomes. SetEncoderParameters takes its fallback frame rate from here and
  // SuspendBelowMinBitrate its threshold.
  current_codec_ = *sendCodec;
  if (!ok) {
    RTC_LOG(LS_ERROR) << "Failed to initialize set encoder with payload name '" << sendCodec->payloadName << "'.";
    return VCM_CODEC_ERROR;
  }

  int num_layers = 1;
  if (sendCodec->codecType == kVideoCodecVP8) {
    num_layers = sendCodec->codecSpecific.vp8.numberOfTemporalLayers;
  } else if (sendCodec->codecType == kVideoCodecVP9) {
    num_layers = sendCodec->codecSpecific.vp9.numberOfTemporalLayers;
  }
  // Layered screen sharing drops frames of its own accord.
  if (num_layers > 1 && sendCodec->mode == kScreensharing) {
    media_opt_.EnableFrameDropper(false);
  } else if (frame_dropper_enabled_) {
    // Turns the dropper back on after an earlier layered screen share, unless the caller has
    // switched it off through EnableFrameDropper.
    media_opt_.EnableFrameDropper(true);
  }

  {
    CritScope params_lock(&params_crit_);
    // A stream count of 0 still means one stream, so the list never becomes empty: 0 gives one key
    // request, 2 gives two. Its length is also the range IntraFrameRequest accepts.
    next_frame_types_.assign(std::max<int>(sendCodec->numberOfSimulcastStreams, 1), kVideoFrameKey);
  }

  RTC_LOG(LS_VERBOSE) << " max bitrate " << sendCodec->maxBitrate << " start bitrate " << sendCodec->startBitrate
                      << " max frame rate " << static_cast<int>(sendCodec->maxFramerate) << " max payload size "
                      << maxPayloadSize;
  // The codec states its rates in kbit/s and media optimisation takes bit/s: a start rate of 300
  // is passed as 300000.
  media_opt_.SetEncodingData(sendCodec->codecType, sendCodec->maxBitrate * 1000, sendCodec->startBitrate * 1000,
                             sendCodec->width, sendCodec->height, sendCodec->maxFramerate, num_layers,
                             static_cast<int32_t>(maxPayloadSize));
  return VCM_OK;
}

void VideoSender::RegisterExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType) {
  CritScope lock(&encoder_crit_);
  if (externalEncoder == nullptr) {
    bool was_send_codec = false;
    RTC_CHECK(codec_database_.DeregisterExternalEncoder(payloadType, &was_send_codec));
    // The wrapper belonged to the encoder just removed, so the borrowed pointer must go too.
    // Removing the encoder of another payload type leaves the current one in use.
    if (was_send_codec) encoder_ = nullptr;
    return;
  }
  codec_database_.RegisterExternalEncoder(externalEncoder, payloadType);
}

int VideoSender::Bitrate(unsigned int* bitrate) const {
  CritScope lock(&encoder_crit_);
  VCMGenericEncoder* encoder = encoder_;
  if (encoder == nullptr) return VCM_UNINITIALIZED;
  *bitrate = encoder->GetEncoderParameters().target_bitrate;
  return VCM_OK;
}

int VideoSender::FrameRate(unsigned int* framerate) const {
  CritScope lock(&encoder_crit_);
  VCMGenericEncoder* encoder = encoder_;
  if (encoder == nullptr) return VCM_UNINITIALIZED;
  *framerate = encoder->GetEncoderParameters().input_frame_rate;
  return VCM_OK;
}

int32_t VideoSender::SetChannelParameters(uint32_t target_bitrate, uint8_t lossRate, int64_t rtt) {
  // May call the protection callback, so it runs before any lock of this class is taken. The
  // result can be lower than the target: of 1000000 bit/s with 250000 spent on retransmission,
  // 750000 remain for the video.
  const uint32_t video_target = media_opt_.SetTargetRates(target_bitrate, lossRate, rtt, protection_callback_,
                                                          qm_settings_callback_);
  const uint32_t input_frame_rate = media_opt_.InputFrameRate();
  // All four values change under one lock, so AddVideoFrame cannot copy a new bit rate together
  // with an old loss rate.
  CritScope lock(&params_crit_);
  encoder_params_.target_bitrate = video_target;
  encoder_params_.loss_rate = lossRate;
  encoder_params_.rtt = rtt;
  encoder_params_.input_frame_rate = input_frame_rate;
  return VCM_OK;
}

int32_t VideoSender::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  CritScope lock(&encoder_crit_);
  encoded_frame_callback_.SetMediaOpt(&media_opt_);
  encoded_frame_callback_.SetTransportCallback(transport);
  return VCM_OK;
}

int32_t VideoSender::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats) {
  CritScope lock(&process_crit_);
  send_stats_callback_ = sendStats;
  return VCM_OK;
}

int32_t VideoSender::RegisterProtectionCallback(VCMProtectionCallback* protection) {
  // Atomic instead of guarded by the encoder lock, because SetChannelParameters reads it and would
  // otherwise have to wait for a running encode.
  protection_callback_ = protection;
  return VCM_OK;
}

void VideoSender::SetVideoProtection(VideoCodingModule::VCMVideoProtection videoProtection) {
  CritScope lock(&encoder_crit_);
  const int kind = static_cast<int>(videoProtection);
  // Keeps the index inside the four-entry table. An unknown kind is ignored and the previous
  // method stays in force.
  if (kind < 0 || kind > VideoCodingModule::kProtectionNackFEC) return;
  media_opt_.SetProtectionMethod(kProtectionMethods[kind]);
}

void VideoSender::SetEncoderParameters(EncoderParameters params) {
  // Nothing known about the channel yet: the encoder keeps its start rates.
  if (params.target_bitrate == 0) return;
  // No frame rate has been measured yet, as after the first frames, so the codec's maximum stands
  // in for it. The copy is changed, not the stored parameters.
  if (params.input_frame_rate == 0) params.input_frame_rate = current_codec_.maxFramerate;
  VCMGenericEncoder* encoder = encoder_;
  if (encoder != nullptr) encoder->SetEncoderParameters(params);
}

int32_t VideoSender::AddVideoFrame(const VideoFrame& videoFrame, const VideoContentMetrics* contentMetrics,
                                   const CodecSpecificInfo* codecSpecificInfo) {
  EncoderParameters encoder_params;
  std::vector<FrameType> next_frame_types;
  {
    // Copied under a short lock that is released before the encoder lock is taken, so bandwidth
    // updates and key requests can get in while the encoder works.
    CritScope lock(&params_crit_);
    encoder_params = encoder_params_;
    next_frame_types = next_frame_types_;
  }

  // Held until the method returns, which keeps RegisterSendCodec from replacing the wrapper in the
  // middle of an encode.
  CritScope lock(&encoder_crit_);
  VCMGenericEncoder* const encoder = encoder_;
  if (encoder == nullptr) return VCM_UNINITIALIZED;
  SetEncoderParameters(encoder_params);

  // Asked for every frame: it counts the frame and leaks the bucket. Frames
  // that arrive encoded cannot be thinned out here.
  const bool drop = media_opt_.DropFrame();
  const bool pre_encoded = videoFrame.is_pre_encoded();
  if (drop && !pre_encoded) {
    // The count is raised before it is printed: drops 1, 51 and 101 are logged with just those
    // numbers.
    if (drop_count_++ % kDropLogInterval == 0) {
      RTC_LOG(LS_INFO) << "Drop Frame " << "target bitrate " << encoder_params.target_bitrate << " loss rate "
                       << static_cast<int>(encoder_params.loss_rate) << " rtt " << encoder_params.rtt
                       << " input frame rate " << encoder_params.input_frame_rate << " drop_num:" << drop_count_;
    }
    encoder->OnDroppedFrame();
    // next_frame_types_ is left as it is, so a key-frame request outlives any number of dropped
    // frames.
    return VCM_OK;
  }

  media_opt_.UpdateContentData(contentMetrics);

  if (!pre_encoded && !codec_database_.MatchesCurrentResolution(videoFrame.width(), videoFrame.height())) {
    RTC_LOG(LS_ERROR) << "Incoming frame doesn't match set resolution. Dropping.";
    return VCM_PARAMETER_ERROR;
  }

  // The caller's frame is const; the copy is what may get another picture buffer below.
  VideoFrame converted_frame = videoFrame;
  const std::shared_ptr<VideoFrameBuffer>& buffer = videoFrame.video_frame_buffer();
  if (!pre_encoded && buffer && buffer->native_handle() != nullptr && !encoder->SupportsNativeHandle()) {
    std::shared_ptr<VideoFrameBuffer> i420 = buffer->NativeToI420Buffer();
    if (!i420 || i420->width() <= 0 || i420->height() <= 0) {
      RTC_LOG(LS_ERROR) << "Frame conversion failed, won't be able to encode frame.";
      return VCM_PARAMETER_ERROR;
    }
    converted_frame.set_video_frame_buffer(std::move(i420));
  }

  const int32_t ret = encoder->Encode(converted_frame, codecSpecificInfo, next_frame_types);
  // Leaves before the requests are cleared, so a key frame that failed to encode is asked for
  // again with the next frame.
  if (ret < 0) {
    RTC_LOG(LS_ERROR) << "Failed to encode frame. Error code: " << ret;
    return ret;
  }

  {
    CritScope params_lock(&params_crit_);
    // Only the requests that were served: one that came in during the
    // encode changed its entry and waits for the next frame.
    for (size_t i = 0; i < next_frame_types_.size() && i < next_frame_types.size(); ++i) {
      // If the copy said delta and a request has since made the entry key, the two differ and the
      // key stays. Both lengths bound the loop because a registration between the copy and the
      // encoder lock can change the number of streams.
      if (next_frame_types_[i] == next_frame_types[i]) next_frame_types_[i] = kVideoFrameDelta;
    }
  }
  if (qm_settings_callback_ != nullptr) {
    qm_settings_callback_->SetTargetFramerate(static_cast<int>(encoder->GetEncoderParameters().input_frame_rate));
  }
  return VCM_OK;
}

int32_t VideoSender::IntraFrameRequest(int stream_index) {
  RTC_LOG(LS_INFO) << "IntraFrameRequest" << ": " << " stream_index[" << stream_index << "].";
  CritScope lock(&params_crit_);
  // The sign is tested first, since -1 cast to size_t would be a huge index.
  if (stream_index < 0 || static_cast<size_t>(stream_index) >= next_frame_types_.size()) return -1;
  next_frame_types_[stream_index] = kVideoFrameKey;
  return VCM_OK;
}

int32_t VideoSender::EnableFrameDropper(bool enable) {
  CritScope lock(&encoder_crit_);
  // Remembered for later registrations, where RegisterSendCodec consults it.
  frame_dropper_enabled_ = enable;
  media_opt_.EnableFrameDropper(enable);
  return VCM_OK;
}

void VideoSender::SuspendBelowMinBitrate() {
  int threshold_bps;
  {
    CritScope lock(&encoder_crit_);
    // With simulcast the first stream's minimum counts, not the codec's own. Taken at the time of
    // the call, so a codec registered later does not move the threshold.
    threshold_bps = current_codec_.numberOfSimulcastStreams == 0
                        ? static_cast<int>(current_codec_.minBitrate * 1000)
                        : static_cast<int>(current_codec_.simulcastStream[0].minBitrate * 1000);
  }
  // Comes back a tenth above the threshold, at least 10 kbit/s above.
  const int window_bps = std::max(threshold_bps / 10, 10000);
  media_opt_.SuspendBelowMinBitrate(threshold_bps, window_bps);
}

bool VideoSender::VideoSuspended() const { return media_opt_.IsVideoSuspended(); }

int32_t VideoSender::SetClearMode(bool enable) {
  VCMGenericEncoder* encoder = encoder_;
  if (encoder == nullptr) return VCM_UNINITIALIZED;
  return encoder->SetClearMode(enable);
}

int64_t VideoSender::TimeUntilNextProcess() { return send_stats_timer_.TimeUntilProcess(); }

void VideoSender::Process() {
  if (send_stats_timer_.TimeUntilProcess() == 0) {
    // Restarts the period even when no callback is registered, so TimeUntilNextProcess does not
    // stay at 0.
    send_stats_timer_.Processed();
    // Held during the callback: once RegisterSendStatisticsCallback has returned on another
    // thread, the previous callback is no longer in use.
    CritScope lock(&process_crit_);
    if (send_stats_callback_ != nullptr) {
      const uint32_t bit_rate = media_opt_.SentBitRate();
      const uint32_t frame_rate = media_opt_.SentFrameRate();
      send_stats_callback_->SendStatistics(bit_rate, frame_rate);
    }
  }
  {
    // Keeps the encoder's frame rate current between bandwidth updates.
    CritScope lock(&params_crit_);
    encoder_params_.input_frame_rate = media_opt_.InputFrameRate();
  }
}

}  // namespace vcm
}  // namespace vesmo
