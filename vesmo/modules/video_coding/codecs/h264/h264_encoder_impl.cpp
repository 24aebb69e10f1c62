/*
 * Encodes I420 pictures with OpenH264 and hands each result to a callback as one contiguous
 * bitstream with a table of its NAL units. InitEncode must succeed and a callback must be
 * registered before Encode accepts a picture, and the picture must have the size given to
 * InitEncode. The parameter set built there is kept, because SetClearMode later sends it again as
 * a whole; SetRates therefore updates both the running encoder and the kept set. Release drops the
 * instance, the output buffer and the parameters, and an InitEncode that fails after creating an
 * instance ends there too. Counters and delays gather over the object's whole life and are logged
 * by the destructor.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264_encoder_impl.h"

#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/metrics.h"

namespace vesmo {

namespace {

constexpr char kEventHistogram[] = "WebRTC.Video.H264EncoderImpl.Event";
constexpr size_t kDumpLabelWidth = 51;
// Only the size of this array is used here, to step over the start code in front of each NAL unit.
constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Chroma dimensions round up so that odd sizes keep their last column and row: 5x3 needs 15 luma
// bytes and two planes of 3x2, 27 bytes in all. The casts come before the products, so these are
// computed in size_t and not in int.
size_t I420Size(int width, int height) {
  const size_t chroma = static_cast<size_t>((width + 1) / 2) * static_cast<size_t>((height + 1) / 2);
  return static_cast<size_t>(width) * static_cast<size_t>(height) + 2 * chroma;
}

FrameType ConvertFrameType(EVideoFrameType type) {
  switch (type) {
    case videoFrameTypeInvalid:
      return kEmptyFrame;
    case videoFrameTypeIDR:
      return kVideoFrameKey;
    case videoFrameTypeI:
    case videoFrameTypeP:
    case videoFrameTypeSkip:
    case videoFrameTypeIPMixed:
      return kVideoFrameDelta;
  }
  // Reached only by a value outside the cases above; it is treated as delta so that nobody takes
  // it for a point to start decoding from.
  RTC_LOG(LS_WARNING) << "Unknown EVideoFrameType: " << static_cast<int>(type);
  return kVideoFrameDelta;
}

// One fragment per NAL unit, each without its start code; the layers' bytes,
// start codes included, go into the image's buffer one after the other. The
// buffer is replaced when the output does not fit.
void RtpFragmentize(EncodedImage* encoded_image, std::unique_ptr<uint8_t[]>* encoded_image_buffer, int width,
                    int height, const SFrameBSInfo& info, RTPFragmentationHeader* fragmentation) {
  // A first pass adds up bytes and NAL units over all layers, since both the buffer and the
  // fragment table must have their final size before the second pass fills them.
  size_t required_size = 0;
  size_t fragments_count = 0;
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const SLayerBSInfo& layer_info = info.sLayerInfo[layer];
    for (int nal = 0; nal < layer_info.iNalCount; ++nal, ++fragments_count)
      required_size += static_cast<size_t>(layer_info.pNalLengthInByte[nal]);
  }
  // In the image, size is the capacity of the buffer and length the bytes in use; only the
  // capacity matters here.
  if (encoded_image->size < required_size) {
    RTC_LOG(LS_WARNING) << "Encoding produced more bytes than the original image "
                        << "data! Original bytes: " << encoded_image->size << ", encoded bytes: " << required_size
                        << ".";
    // The new buffer holds at least a full raw picture, or more if the output needs it, so that
    // later pictures seldom cause another allocation. The old contents may be lost, because
    // nothing of this picture has been copied yet.
    size_t new_size = I420Size(width, height);
    if (new_size < required_size) new_size = required_size;
    encoded_image_buffer->reset(new uint8_t[new_size]);
    // The image only points into the buffer, so pointer and capacity must be renewed together with
    // it.
    encoded_image->buffer = encoded_image_buffer->get();
    encoded_image->size = new_size;
  }

  fragmentation->Resize(fragments_count);
  size_t fragment = 0;
  encoded_image->length = 0;
  for (int layer = 0; layer < info.iLayerNum; ++layer) {
    const SLayerBSInfo& layer_info = info.sLayerInfo[layer];
    size_t layer_length = 0;
    for (int nal = 0; nal < layer_info.iNalCount; ++nal, ++fragment) {
      // Offsets count from the start of the whole image. With NAL units of 12 and 8 bytes in the
      // first layer, the fragments are at offset 4 with length 8 and at offset 16 with length 4,
      // and the next layer's bytes begin at 20.
      fragmentation->fragmentationOffset[fragment] = encoded_image->length + layer_length + sizeof(kStartCode);
      // The reported length includes the start code, which is taken to be four bytes long for
      // every unit.
      fragmentation->fragmentationLength[fragment] =
          static_cast<size_t>(layer_info.pNalLengthInByte[nal]) - sizeof(kStartCode);
      layer_length += static_cast<size_t>(layer_info.pNalLengthInByte[nal]);
    }
    // The NAL units of a layer lie one after the other in its buffer, so one copy moves them all.
    // An empty layer is left out, since memcpy must not get a null pointer even for zero bytes.
    if (layer_length > 0) std::memcpy(encoded_image->buffer + encoded_image->length, layer_info.pBsBuf, layer_length);
    encoded_image->length += layer_length;
  }
}

std::string EncoderDumpLine(const char* label, const std::string& value) {
  std::string line = label;
  // Shorter labels are filled up to a common column; a longer one is kept whole and its value
  // follows directly.
  if (line.size() < kDumpLabelWidth) line.append(kDumpLabelWidth - line.size(), ' ');
  return line + value;
}

template <typename T>
std::string Text(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "1" : "0";
  } else if constexpr (std::is_floating_point_v<T>) {
    // A stream prints a frame rate of 30 as "30", where std::to_string would give "30.000000".
    std::ostringstream out;
    out << value;
    return out.str();
  } else {
    return std::to_string(value);
  }
}

}  // namespace

// The two functions belong together: an instance must be destroyed by the counterpart of the
// function that created it.
OpenH264EncoderApi DefaultOpenH264EncoderApi() {
  return OpenH264EncoderApi{&WelsCreateSVCEncoder, &WelsDestroySVCEncoder};
}

// The clock must not be null, because it is read at once for the start time. It is read again in
// the destructor, so it has to outlive the encoder.
H264EncoderImpl::H264EncoderImpl(Clock* clock, OpenH264EncoderApi api)
    : clock_(clock),
      api_(api),
      encoder_params_(std::make_unique<SEncParamExt>()),
      start_time_ms_(clock->TimeInMilliseconds()) {
  std::memset(encoder_params_.get(), 0, sizeof(SEncParamExt));
  RTC_LOG(LS_INFO) << "H264EncoderImpl ctor";
}

H264EncoderImpl::~H264EncoderImpl() {
  const int64_t end_time_ms = clock_->TimeInMilliseconds();
  // Whole seconds only: 45 pictures in 2500 ms count as 45 / 2 = 22.5 per second. A life shorter
  // than one second gives 0, and then the plain count is logged instead of dividing by zero.
  const int64_t delta_time_sec = (end_time_ms - start_time_ms_) / 1000;
  const float encode_rate = delta_time_sec != 0 ? static_cast<float>(encoded_cnt_) / static_cast<float>(delta_time_sec)
                                                 : static_cast<float>(encoded_cnt_);
  // Below two pictures the sum already is the average, which also keeps a count of zero out of the
  // division.
  const int64_t average_delay_ms = encoded_cnt_ < 2 ? sum_encode_delay_ms_ : sum_encode_delay_ms_ / encoded_cnt_;
  RTC_LOG(LS_INFO) << "~H264EncoderImpl dtor, mRawPicCnt:" << raw_pic_cnt_ << ", mEncodedCnt:" << encoded_cnt_
                   << ", deltaTimeSec:" << delta_time_sec << ", encode_rate:" << encode_rate
                   << ",mEncodeErrCnt:" << encode_err_cnt_ << ",mEncodedLenIsZeroCnt:" << encoded_len_zero_cnt_
                   << ",MinEncodeDelayTime:" << min_encode_delay_ms_ << ",MaxEncodeDelayTime:" << max_encode_delay_ms_
                   << ",AaverageDelayTime:" << average_delay_ms;
  Release();
}

// Counts at most once per object. Release does not clear the flag, so initialising the same
// encoder again adds nothing to the histogram.
void H264EncoderImpl::ReportInit() {
  if (has_reported_init_) return;
  RTC_HISTOGRAM_ENUMERATION(kEventHistogram, kH264EncoderEventInit, kH264EncoderEventMax);
  has_reported_init_ = true;
}

// Only the first failure of an object is counted, whichever method it comes from; later ones show
// up in their return codes and in the log, where one is written.
void H264EncoderImpl::ReportError() {
  if (has_reported_error_) return;
  RTC_HISTOGRAM_ENUMERATION(kEventHistogram, kH264EncoderEventError, kH264EncoderEventMax);
  has_reported_error_ = true;
}

std::vector<std::string> H264EncoderImpl::ParameterDump(const SEncParamExt& p, int input_format) {
  const std::string hashes(61, '#');
  // Layer 0 is enough for the dump, because InitEncode configures a single spatial layer.
  const SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  return {
      " ",
      hashes,
      "#          H264 Encoding Parameter Setting:                 #",
      hashes,
      EncoderDumpLine("InputYUVFmt", Text(input_format)),
      EncoderDumpLine("Porfile", Text(static_cast<int>(layer.uiProfileIdc))),
      EncoderDumpLine("Width", Text(p.iPicWidth)),
      EncoderDumpLine("Height", Text(p.iPicHeight)),
      EncoderDumpLine("GopSize", Text(p.uiIntraPeriod)),
      EncoderDumpLine("iRCMode", Text(static_cast<int>(p.iRCMode))),
      EncoderDumpLine("FrameRate", Text(p.fMaxFrameRate)),
      EncoderDumpLine("TargetBitrate", Text(p.iTargetBitrate)),
      EncoderDumpLine("MaxBitrate", Text(p.iMaxBitrate)),
      EncoderDumpLine("EnableLongTermReference", Text(p.bEnableLongTermReference)),
      EncoderDumpLine("LtrMarkPeriod", Text(p.iLtrMarkPeriod)),
      EncoderDumpLine("TemporalLayerNum", Text(p.iTemporalLayerNum)),
      EncoderDumpLine("SpatialLayerNum", Text(p.iSpatialLayerNum)),
      EncoderDumpLine("EnableFrameCroppingFlag", Text(p.bEnableFrameCroppingFlag)),
      EncoderDumpLine("LoopFilterDisableIdc", Text(p.iLoopFilterDisableIdc)),
      EncoderDumpLine("LoopFilterAlphaC0Offset", Text(p.iLoopFilterAlphaC0Offset)),
      EncoderDumpLine("LoopFilterBetaOffset", Text(p.iLoopFilterBetaOffset)),
      EncoderDumpLine("MultipleThreadIdc", Text(p.iMultipleThreadIdc)),
      EncoderDumpLine("iUsageType", Text(static_cast<int>(p.iUsageType))),
      EncoderDumpLine("EnableSceneChangeDetect", Text(p.bEnableSceneChangeDetect)),
      EncoderDumpLine("EnableBackgroundDetection", Text(p.bEnableBackgroundDetection)),
      EncoderDumpLine("EnableAdaptiveQuant", Text(p.bEnableAdaptiveQuant)),
      EncoderDumpLine("EnableDenoise", Text(p.bEnableDenoise)),
      EncoderDumpLine("EnableFrameSkip", Text(p.bEnableFrameSkip)),
      EncoderDumpLine("MaxQp", Text(p.iMaxQp)),
      EncoderDumpLine("MinQp", Text(p.iMinQp)),
      EncoderDumpLine("DLayerQp", Text(layer.iDLayerQp)),
      EncoderDumpLine("UiSliceSizeConstraint", Text(layer.sSliceArgument.uiSliceSizeConstraint)),
      EncoderDumpLine("UiSliceNum", Text(layer.sSliceArgument.uiSliceNum)),
      EncoderDumpLine("UiSliceMode", Text(static_cast<int>(layer.sSliceArgument.uiSliceMode))),
      hashes,
      hashes,
      " ",
  };
}

int32_t H264EncoderImpl::InitEncode(const VideoCodec* codec_settings, int32_t /*number_of_cores*/,
                                    size_t /*max_payload_size*/) {
  RTC_LOG(LS_INFO) << "H264EncoderImpl::InitEncode";
  // Comes before the settings are checked, so a refused attempt counts as an initialisation too.
  ReportInit();
  if (!codec_settings || codec_settings->codecType != kVideoCodecH264 || codec_settings->maxFramerate == 0 ||
      codec_settings->width == 0 || codec_settings->height == 0) {
    // Refused settings must not leave the encoder running on the old ones.
    if (IsInitialized()) Release();
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }

  // An encoder initialised again gives up its old OpenH264 instance first,
  // which would otherwise leak.
  if (IsInitialized()) Release();

  if (api_.create(&openh264_encoder_) != 0 || !openh264_encoder_) {
    // Release and SetRates test this pointer before using it, so it must be null whenever there is
    // no usable instance.
    openh264_encoder_ = nullptr;
    RTC_LOG(LS_ERROR) << "Failed to create OpenH264 encoder";
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  codec_settings_ = *codec_settings;
  // Callers may leave the target at 0; the start bitrate then takes its place, so a start of 600
  // becomes a target of 600000 bits per second further down.
  if (codec_settings_.targetBitrate == 0) codec_settings_.targetBitrate = codec_settings_.startBitrate;

  // Release throws the parameter set away, so an encoder that was released needs a new one here.
  if (!encoder_params_) encoder_params_ = std::make_unique<SEncParamExt>();
  SEncParamExt& p = *encoder_params_;
  std::memset(&p, 0, sizeof(p));
  // The defaults must be loaded before the assignments below, which would otherwise be
  // overwritten. Whatever is not assigned, such as the QP limits in screen sharing, keeps
  // OpenH264's own value.
  openh264_encoder_->GetDefaultParams(&p);
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];

  switch (codec_settings_.mode) {
    case kRealtimeVideo:
      p.iUsageType = CAMERA_VIDEO_REAL_TIME;
      p.iRCMode = RC_BITRATE_MODE;
      layer.uiProfileIdc = PRO_BASELINE;
      // The limit comes from a member and not from a constant, so a SetClearMode call made before
      // InitEncode takes effect here.
      p.iMaxQp = realtime_max_qp_;
      p.iMinQp = realtime_min_qp_;
      layer.iDLayerQp = realtime_base_qp_;
      break;
    case kScreensharing:
      p.iUsageType = SCREEN_CONTENT_REAL_TIME;
      p.iRCMode = RC_QUALITY_MODE;
      layer.uiProfileIdc = PRO_HIGH;
      break;
    default:
      // A refused initialisation leaves the encoder released.
      Release();
      ReportError();
      return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }

  p.iPicWidth = codec_settings_.width;
  p.iPicHeight = codec_settings_.height;
  p.fMaxFrameRate = static_cast<float>(codec_settings_.maxFramerate);
  // The settings are in kilobits per second, while OpenH264 expects bits per second.
  p.iTargetBitrate = static_cast<int>(codec_settings_.targetBitrate * 1000);
  p.iMaxBitrate = static_cast<int>(codec_settings_.maxBitrate * 1000);
  p.iComplexityMode = LOW_COMPLEXITY;
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.uiIntraPeriod = kIntraPeriodFrames;
  p.eSpsPpsIdStrategy = INCREASING_ID;
  p.bPrefixNalAddingCtrl = false;
  p.bEnableFrameSkip = codec_settings_.codecSpecific.h264.frameDroppingOn;
  p.uiMaxNalSize = 0;
  p.bEnableLongTermReference = true;
  p.iLTRRefNum = 30;
  p.iLtrMarkPeriod = 30;
  p.iMultipleThreadIdc = 0;
  p.iLoopFilterDisableIdc = 0;
  p.iLoopFilterAlphaC0Offset = 6;
  p.iLoopFilterBetaOffset = 6;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableFrameCroppingFlag = true;
  p.bEnableSceneChangeDetect = true;

  // The one spatial layer carries the same size, frame rate and bitrates as the picture-wide
  // fields. SetRates later changes target bitrate and frame rate in both places to keep them in
  // step.
  layer.iVideoWidth = codec_settings_.width;
  layer.iVideoHeight = codec_settings_.height;
  layer.fFrameRate = p.fMaxFrameRate;
  layer.iSpatialBitrate = p.iTargetBitrate;
  layer.iMaxSpatialBitrate = p.iMaxBitrate;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.sSliceArgument.uiSliceNum = 4;
  std::memset(layer.sSliceArgument.uiSliceMbNum, 0, sizeof(layer.sSliceArgument.uiSliceMbNum));
  layer.sSliceArgument.uiSliceMbNum[0] = 960;
  layer.sSliceArgument.uiSliceSizeConstraint = 1350;

  // A variable and not a constant, because SetOption below takes the value through a pointer.
  int video_format = videoFormatI420;
  // The level is tested first so that the strings are not built when nobody would see them. The
  // dump comes before the start, so the parameters are in the log even if OpenH264 refuses them.
  if (LogMessage::Loggable(LS_INFO)) {
    for (const std::string& line : ParameterDump(p, video_format)) RTC_LOG(LS_INFO) << line;
  }

  const int result = openh264_encoder_->InitializeExt(&p);
  if (result != 0) {
    RTC_LOG(LS_ERROR) << "Failed to initialize OpenH264 encoder:" << result;
    Release();
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // Has to follow InitializeExt, since OpenH264 accepts this option only on an initialised
  // encoder.
  openh264_encoder_->SetOption(ENCODER_OPTION_DATAFORMAT, &video_format);

  // The raw picture size is the starting capacity, as compressed output is normally smaller.
  // RtpFragmentize replaces the buffer when a picture needs more.
  const size_t size = I420Size(codec_settings_.width, codec_settings_.height);
  encoded_image_buffer_.reset(new uint8_t[size]);
  // The image starts with length 0 and only borrows the memory; encoded_image_buffer_ owns it.
  encoded_image_ = EncodedImage(encoded_image_buffer_.get(), 0, size);
  encoded_image_.encodedWidth = 0;
  encoded_image_.encodedHeight = 0;
  encoded_image_.completeFrame = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

// A null callback removes the current one, after which Encode refuses pictures. The registration
// survives Release and a new InitEncode.
int32_t H264EncoderImpl::RegisterEncodeCompleteCallback(EncodedImageCallback* callback) {
  encoded_image_callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// May be called at any time and more than once: without an instance it just clears what is already
// empty. Counters, callback and QP limits are kept for the next InitEncode.
int32_t H264EncoderImpl::Release() {
  RTC_LOG(LS_INFO) << "H264EncoderImpl::Release";
  if (openh264_encoder_) {
    // The encoder is shut down before it is destroyed. A failure is only logged, since the
    // instance has to go in either case.
    const int result = openh264_encoder_->Uninitialize();
    if (result != 0) {
      RTC_LOG(LS_WARNING) << "OpenH264 encoder's Uninitialize() returned "
                          << "unsuccessful: " << result;
    }
    api_.destroy(openh264_encoder_);
    openh264_encoder_ = nullptr;
  }
  // The image pointed into this buffer, so its pointer and sizes are cleared with it.
  encoded_image_buffer_.reset();
  encoded_image_.buffer = nullptr;
  encoded_image_.size = 0;
  encoded_image_.length = 0;
  encoder_params_.reset();
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264EncoderImpl::Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                                const std::vector<FrameType>* frame_types) {
  // Counts every call, refused and dropped pictures included, so it can be higher than the number
  // of encoded pictures.
  ++raw_pic_cnt_;
  // Taken before the conversion to I420, so that work is part of the measured delay.
  const int64_t encode_start_ms = clock_->TimeInMilliseconds();

  if (!IsInitialized()) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  std::shared_ptr<VideoFrameBuffer> buffer = frame.video_frame_buffer();
  // A platform picture is read through its I420 form.
  if (buffer && !buffer->DataY()) buffer = buffer->NativeToI420Buffer();
  if (!buffer || buffer->width() == 0 || buffer->height() == 0) {
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (!encoded_image_callback_) {
    RTC_LOG(LS_WARNING) << "InitEncode() has been called, but a callback function "
                        << "has not been set with RegisterEncodeCompleteCallback()";
    ReportError();
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  // The picture size is fixed by InitEncode and nothing is scaled here; a new size needs a new
  // InitEncode.
  if (buffer->width() != codec_settings_.width || buffer->height() != codec_settings_.height) {
    RTC_LOG(LS_WARNING) << "Encoder initialized for " << codec_settings_.width << "x" << codec_settings_.height
                        << " but trying to encode " << buffer->width() << "x" << buffer->height() << " frame.";
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERR_SIZE;
  }

  if (frame_types && !frame_types->empty()) {
    // There is a single stream, so only the first entry matters. An empty frame type asks for this
    // picture to be left out: the call succeeds, but the callback does not run.
    const FrameType first = frame_types->front();
    if (first == kEmptyFrame) return WEBRTC_VIDEO_CODEC_OK;
    if (first == kVideoFrameKey) {
      RTC_LOG(LS_INFO) << "H264EncoderImpl::Encode() - force one key frame";
      // Requested before EncodeFrame so that this very picture becomes the key frame and not the
      // next one.
      openh264_encoder_->ForceIntraFrame(true, -1);
    }
  }

  SSourcePicture picture;
  // Zeroing leaves the fourth plane's pointer and stride empty, as I420 has only three planes.
  std::memset(&picture, 0, sizeof(picture));
  picture.iPicWidth = buffer->width();
  picture.iPicHeight = buffer->height();
  picture.iColorFormat = videoFormatI420;
  picture.uiTimeStamp = frame.ntp_time_ms();
  picture.iStride[0] = buffer->StrideY();
  picture.iStride[1] = buffer->StrideU();
  picture.iStride[2] = buffer->StrideV();
  // OpenH264 reads the planes only.
  picture.pData[0] = const_cast<uint8_t*>(buffer->DataY());
  picture.pData[1] = const_cast<uint8_t*>(buffer->DataU());
  picture.pData[2] = const_cast<uint8_t*>(buffer->DataV());

  // Receives pointers to the encoded layers, not the bytes themselves, which is why RtpFragmentize
  // copies them into the image's own buffer.
  SFrameBSInfo info;
  std::memset(&info, 0, sizeof(info));
  const int result = openh264_encoder_->EncodeFrame(&picture, &info);
  // On failure the callback is not called, and the next picture can still be tried because the
  // instance stays.
  if (result != 0) {
    ++encode_err_cnt_;
    RTC_LOG(LS_ERROR) << "OpenH264 frame encoding failed, EncodeFrame returned " << result << ".";
    ReportError();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  encoded_image_.encodedWidth = static_cast<uint32_t>(buffer->width());
  encoded_image_.encodedHeight = static_cast<uint32_t>(buffer->height());
  encoded_image_.timestamp = frame.timestamp();
  encoded_image_.ntpTimeMs = frame.ntp_time_ms();
  encoded_image_.captureTimeMs = frame.render_time_ms();
  encoded_image_.rotation = frame.rotation();
  encoded_image_.frameType = ConvertFrameType(info.eFrameType);

  RTPFragmentationHeader fragmentation;
  RtpFragmentize(&encoded_image_, &encoded_image_buffer_, buffer->width(), buffer->height(), info, &fragmentation);

  // OpenH264 may produce nothing for a picture, for instance when frame skipping is on and the
  // bitrate is used up. That is counted separately and is no error, and the callback is not
  // called.
  if (encoded_image_.length > 0) {
    if (codec_specific_info && codec_specific_info->codecType == kVideoCodecH264) {
      // Measured before the callback runs, so the receiver's own time is not included.
      const int64_t delay_ms = clock_->TimeInMilliseconds() - encode_start_ms;
      // A stored 0 means no value yet, so the first delay sets both bounds. Delays of 8, 5 and 11
      // ms move the maximum through 8, 8, 11 and the minimum through 8, 5, 5.
      if (max_encode_delay_ms_ == 0 || delay_ms > max_encode_delay_ms_) max_encode_delay_ms_ = delay_ms;
      if (min_encode_delay_ms_ == 0 || delay_ms < min_encode_delay_ms_) min_encode_delay_ms_ = delay_ms;
      sum_encode_delay_ms_ += delay_ms;
    }
    // The image is a member whose buffer the next picture overwrites, so a receiver must copy
    // whatever it wants to keep. The codec info is passed on as it came and may be null.
    encoded_image_callback_->Encoded(encoded_image_, codec_specific_info, &fragmentation);
    ++encoded_cnt_;
  } else {
    ++encoded_len_zero_cnt_;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264EncoderImpl::SetChannelParameters(uint32_t /*packet_loss*/, int64_t /*rtt_ms*/) {
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264EncoderImpl::SetRates(uint32_t bitrate_kbps, uint32_t framerate) {
  RTC_LOG(LS_VERBOSE) << "H264EncoderImpl::SetRates, this:0X" << std::uppercase << std::hex
                      << reinterpret_cast<uintptr_t>(this) << std::dec << ", bitrate=" << bitrate_kbps
                      << ", framerate=" << framerate;
  // Before InitEncode these values have no lasting effect, because InitEncode replaces all the
  // settings with its own. The frame rate is stored in eight bits, so callers have to stay within
  // 255.
  codec_settings_.targetBitrate = bitrate_kbps;
  codec_settings_.maxFramerate = static_cast<uint8_t>(framerate);
  if (openh264_encoder_) {
    SBitrateInfo target_bitrate;
    std::memset(&target_bitrate, 0, sizeof(target_bitrate));
    // The bitrate is given for all spatial layers together: 800 kbps goes in as 800000. This
    // option and the next change a running encoder without starting it anew.
    target_bitrate.iLayer = SPATIAL_LAYER_ALL;
    target_bitrate.iBitrate = static_cast<int>(codec_settings_.targetBitrate * 1000);
    openh264_encoder_->SetOption(ENCODER_OPTION_BITRATE, &target_bitrate);
    float max_framerate = static_cast<float>(codec_settings_.maxFramerate);
    openh264_encoder_->SetOption(ENCODER_OPTION_FRAME_RATE, &max_framerate);
    // SetClearMode re-applies the whole stored set: it must carry the rates
    // in force, not those of InitEncode. A zero would make OpenH264 refuse
    // the whole set, so the stored value stays then.
    if (encoder_params_ && target_bitrate.iBitrate > 0) {
      encoder_params_->iTargetBitrate = target_bitrate.iBitrate;
      encoder_params_->sSpatialLayers[0].iSpatialBitrate = target_bitrate.iBitrate;
    }
    if (encoder_params_ && max_framerate > 0) {
      encoder_params_->fMaxFrameRate = max_framerate;
      encoder_params_->sSpatialLayers[0].fFrameRate = max_framerate;
    }
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

// Without a running encoder only the member changes, and the next InitEncode in realtime mode
// picks it up. With one, the kept parameter set gets the new limit and is sent again as a whole,
// which is why it has to hold the current rates.
int32_t H264EncoderImpl::SetClearMode(bool enable) {
  realtime_max_qp_ = enable ? kClearModeMaxQp : kRealtimeMaxQp;
  if (openh264_encoder_ && encoder_params_) {
    encoder_params_->iMaxQp = realtime_max_qp_;
    openh264_encoder_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, encoder_params_.get());
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264EncoderImpl::ReservedOperation() { return WEBRTC_VIDEO_CODEC_OK; }

void H264EncoderImpl::OnDroppedFrame() {}

// Not supported, and said so by the error code. Key frames come from the intra period set in
// InitEncode or from a request in Encode's frame types.
int32_t H264EncoderImpl::SetPeriodicKeyFrames(bool /*enable*/) { return WEBRTC_VIDEO_CODEC_ERROR; }

// Tells callers to prefer plain I420, although Encode converts a platform picture itself when it
// gets one.
bool H264EncoderImpl::SupportsNativeHandle() const { return false; }

const char* H264EncoderImpl::ImplementationName() const { return "unknown"; }

}  // namespace vesmo
