/*
 * Wraps a VideoEncoder on the send side and carries its output to the transport. VCMGenericEncoder
 * passes frames and settings down, remembers the last parameters under a lock so that it can tell
 * the encoder just the changes, and registers the callback once the encoder has started. The
 * encoder then delivers pictures to VCMEncodedFrameCallback::Encoded, which shows them to the
 * post-encode callback, builds the RTP video header, sends the data and reports it to media
 * optimization. InitEncode comes first, as it sets the starting rates and the screen-sharing mode
 * that later calls depend on.
 */
#include "vesmo/modules/video_coding/generic_encoder.h"

#include "vesmo/branch/modules/video_coding/media_optimization.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace {

// The RTP video header's codec part from what the encoder said about the
// frame; codecs other than these leave it zero.
void CopyCodecSpecific(const CodecSpecificInfo& info, RTPVideoHeader* rtp) {
  switch (info.codecType) {
    case kVideoCodecVP8: {
      const CodecSpecificInfoVP8& vp8 = info.codecSpecific.vp8;
      rtp->codec = kVideoCodecVP8;
      // Reset first, so that a field not copied below holds its default.
      rtp->codecHeader.vp8 = RTPVideoHeaderVP8{};
      rtp->codecHeader.vp8.pictureId = vp8.pictureId;
      rtp->codecHeader.vp8.nonReference = vp8.nonReference;
      rtp->codecHeader.vp8.temporalIdx = vp8.temporalIdx;
      rtp->codecHeader.vp8.layerSync = vp8.layerSync;
      rtp->codecHeader.vp8.tl0PicIdx = static_cast<int16_t>(vp8.tl0PicIdx);
      rtp->codecHeader.vp8.keyIdx = vp8.keyIdx;
      // The simulcast index lives in the common header, outside the codec part.
      rtp->simulcastIdx = vp8.simulcastIdx;
      return;
    }
    case kVideoCodecVP9: {
      // VP9 leaves simulcastIdx as the caller had it and describes its layer through spatialIdx.
      const CodecSpecificInfoVP9& vp9 = info.codecSpecific.vp9;
      rtp->codec = kVideoCodecVP9;
      rtp->codecHeader.vp9 = RTPVideoHeaderVP9{};
      rtp->codecHeader.vp9.interPicPredicted = vp9.interPicPredicted;
      rtp->codecHeader.vp9.flexibleMode = vp9.flexibleMode;
      rtp->codecHeader.vp9.pictureId = vp9.pictureId;
      rtp->codecHeader.vp9.tl0PicIdx = static_cast<int16_t>(vp9.tl0PicIdx);
      rtp->codecHeader.vp9.temporalIdx = vp9.temporalIdx;
      rtp->codecHeader.vp9.spatialIdx = vp9.spatialIdx;
      rtp->codecHeader.vp9.temporalUpSwitch = vp9.temporalUpSwitch;
      rtp->codecHeader.vp9.interLayerPredicted = vp9.interLayerPredicted;
      return;
    }
    case kVideoCodecH264:
      rtp->codec = kVideoCodecH264;
      rtp->codecHeader.h264 = RTPVideoHeaderH264{};
      rtp->codecHeader.h264.packetizationMode = info.codecSpecific.h264.packetizationMode;
      rtp->simulcastIdx = info.codecSpecific.h264.simulcastIdx;
      return;
    case kVideoCodecGeneric:
      rtp->codec = kVideoCodecGeneric;
      rtp->simulcastIdx = info.codecSpecific.generic.simulcastIdx;
      return;
    // Nothing is written, so the header keeps the values it was constructed with.
    default:
      return;
  }
}

}  // namespace

VCMEncodedFrameCallback::VCMEncodedFrameCallback(EncodedImageCallback* post_encode_callback)
    : post_encode_callback_(post_encode_callback) {}

VCMEncodedFrameCallback::~VCMEncodedFrameCallback() = default;

// A null transport detaches the current one, after which Encoded answers VCM_UNINITIALIZED. The
// pointer is not owned and must stay valid while it is set.
int32_t VCMEncodedFrameCallback::SetTransportCallback(VCMPacketizationCallback* transport) {
  send_callback_ = transport;
  return VCM_OK;
}

void VCMEncodedFrameCallback::SetMediaOpt(media_optimization::MediaOptimization* media_opt) { media_opt_ = media_opt; }

void VCMEncodedFrameCallback::SetPostEncodeCallback(EncodedImageCallback* post_encode_callback) {
  post_encode_callback_ = post_encode_callback;
}

void VCMEncodedFrameCallback::SignalLastEncoderImplementationUsed(const char* implementation_name) {
  if (send_callback_) {
    send_callback_->OnEncoderImplementationName(implementation_name);
  }
}

// The order matters: the post-encode callback sees the picture even when there is no transport,
// and media optimization counts it only after the transport has accepted it.
int32_t VCMEncodedFrameCallback::Encoded(const EncodedImage& encoded_image,
                                         const CodecSpecificInfo* codec_specific_info,
                                         const RTPFragmentationHeader* fragmentation) {
  if (post_encode_callback_) {
    // It gets null in place of the codec information, and its result does not affect the sending.
    post_encode_callback_->Encoded(encoded_image, nullptr, fragmentation);
  }
  if (!send_callback_) {
    return VCM_UNINITIALIZED;
  }

  RTPVideoHeader rtp_video_header;
  if (codec_specific_info) {
    CopyCodecSpecific(*codec_specific_info, &rtp_video_header);
  }
  // Taken from the image, so the rotation is sent even when no codec information came with it.
  rtp_video_header.rotation = encoded_image.rotation;

  // SendData takes a reference, so a missing fragmentation is replaced by this empty one, built
  // once and shared by later calls.
  static const RTPFragmentationHeader kNoFragmentation;
  const int32_t result = send_callback_->SendData(payload_type_, encoded_image,
                                                  fragmentation ? *fragmentation : kNoFragmentation,
                                                  &rtp_video_header);
  // Only a negative result ends here; a positive one counts as success and is returned as VCM_OK.
  if (result < 0) {
    return result;
  }
  if (media_opt_) media_opt_->UpdateWithEncodedData(encoded_image);
  return VCM_OK;
}

void VCMEncodedFrameCallback::SetExternalBitrate(uint32_t bitrate_bps) {
  if (post_encode_callback_) {
    post_encode_callback_->SetExternalBitrate(bitrate_bps);
  }
}

void VCMEncodedFrameCallback::ForceExternalIntra() {
  if (post_encode_callback_) {
    post_encode_callback_->ForceExternalIntra();
  }
}

// The encoder must not be null, since it is used unchecked; the observer and the callback may be.
VCMGenericEncoder::VCMGenericEncoder(VideoEncoder* encoder, VideoEncoderRateObserver* rate_observer,
                                     VCMEncodedFrameCallback* encoded_frame_callback)
    : encoder_(encoder), rate_observer_(rate_observer), vcm_encoded_frame_callback_(encoded_frame_callback) {
  RTC_LOG(LS_INFO) << "VCMGenericEncoder ctor";
}

VCMGenericEncoder::~VCMGenericEncoder() { RTC_LOG(LS_INFO) << "~VCMGenericEncoder dtor"; }

int32_t VCMGenericEncoder::Release() {
  RTC_LOG(LS_INFO) << "VCMGenericEncoder::Release";
  return encoder_->Release();
}

// Any nonzero answer from the encoder becomes -1, and the callback is then left unregistered. The
// starting rates stay stored either way.
int32_t VCMGenericEncoder::InitEncode(const VideoCodec* settings, int32_t number_of_cores, size_t max_payload_size) {
  RTC_LOG(LS_INFO) << "VCMGenericEncoder::InitEncode";
  {
    CritScope lock(&params_lock_);
    // The setting is in kbit/s and the stored value in bit/s: 800 becomes 800000. Loss rate and
    // round-trip time keep their earlier values.
    encoder_params_.target_bitrate = settings->startBitrate * 1000;
    encoder_params_.input_frame_rate = settings->maxFramerate;
  }
  // Kept without a lock and read by Encode, so the two calls must not overlap.
  is_screenshare_ = settings->mode == kScreensharing;
  if (encoder_->InitEncode(settings, number_of_cores, max_payload_size) != 0) {
    RTC_LOG(LS_ERROR) << "Failed to initialize the encoder associated with payload name: " << settings->payloadName;
    return -1;
  }
  encoder_->RegisterEncodeCompleteCallback(vcm_encoded_frame_callback_);
  return 0;
}

int32_t VCMGenericEncoder::Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific,
                                  const std::vector<FrameType>& frame_types) {
  // Refused before the encoder is touched, so its name is not reported for such a call either.
  if (frame_types.empty()) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  int32_t result = encoder_->Encode(frame, codec_specific, &frame_types);
  // Reported once per call, whether or not the first attempt succeeded, and ahead of any second
  // attempt.
  if (vcm_encoded_frame_callback_) {
    vcm_encoded_frame_callback_->SignalLastEncoderImplementationUsed(encoder_->ImplementationName());
  }
  // Tried again once at most: the second result is returned as it is, even if it is another
  // overshoot.
  if (is_screenshare_ && result == WEBRTC_VIDEO_CODEC_TARGET_BITRATE_OVERSHOOT) {
    // The encoder reset its state; this frame is encoded afresh.
    result = encoder_->Encode(frame, codec_specific, &frame_types);
  }
  return result;
}

// Comparing and storing happen under one lock, so two callers cannot compare against the same old
// values. The encoder and observer are called after it is released, so a slow one does not hold up
// GetEncoderParameters.
void VCMGenericEncoder::SetEncoderParameters(const EncoderParameters& params) {
  bool channel_parameters_have_changed;
  bool rates_have_changed;
  {
    CritScope lock(&params_lock_);
    channel_parameters_have_changed = params.loss_rate != encoder_params_.loss_rate || params.rtt != encoder_params_.rtt;
    rates_have_changed = params.target_bitrate != encoder_params_.target_bitrate ||
                         params.input_frame_rate != encoder_params_.input_frame_rate;
    encoder_params_ = params;
  }
  if (channel_parameters_have_changed) {
    encoder_->SetChannelParameters(params.loss_rate, params.rtt);
  }
  if (rates_have_changed) {
    // Rounded to the nearest kbit/s: 1499 gives 1 and 1500 gives 2. The observer below gets the
    // exact bit/s instead.
    const uint32_t target_bitrate_kbps = (params.target_bitrate + 500) / 1000;
    encoder_->SetRates(target_bitrate_kbps, params.input_frame_rate);
    if (rate_observer_) {
      rate_observer_->OnSetRates(params.target_bitrate, static_cast<int>(params.input_frame_rate));
    }
  }
}

// Returns a copy made under the lock, so the four values belong together.
EncoderParameters VCMGenericEncoder::GetEncoderParameters() const {
  CritScope lock(&params_lock_);
  return encoder_params_;
}

// This and the calls below go straight to the encoder, taking no lock and storing nothing.
int32_t VCMGenericEncoder::SetPeriodicKeyFrames(bool enable) { return encoder_->SetPeriodicKeyFrames(enable); }

void VCMGenericEncoder::OnDroppedFrame() { encoder_->OnDroppedFrame(); }

bool VCMGenericEncoder::SupportsNativeHandle() const { return encoder_->SupportsNativeHandle(); }

int32_t VCMGenericEncoder::SetClearMode(bool enable) { return encoder_->SetClearMode(enable); }

const char* VCMGenericEncoder::ImplementationName() const { return encoder_->ImplementationName(); }

}  // namespace vesmo
