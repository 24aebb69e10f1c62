/*
 * Keeps at most one wrapped encoder and one wrapped decoder and decides when each is made anew. On
 * the send side an encoder is registered first, then SetSendCodec wraps and starts it, and later
 * calls restart it only for the changes RequiresEncoderReset looks for. On the receive side codecs
 * and outside decoders are registered per payload type, and GetDecoder makes a decoder when a
 * frame brings another payload type. Blanking receive_codec_ is what makes the next such frame ask
 * for a new decoder. Encoders and decoders from outside must outlive the wrappers, whose release
 * calls into them.
 */
#include "vesmo/modules/video_coding/codec_database.h"

#include <algorithm>
#include <cstring>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/video_coding/codecs/h264/h264.h"

namespace vesmo {
namespace {

constexpr uint8_t kDefaultPayloadType = 100;
constexpr uint16_t kDefaultCodecWidth = 352;
constexpr uint16_t kDefaultCodecHeight = 288;
constexpr uint8_t kDefaultFrameRate = 15;
constexpr uint32_t kMinBitrateKbps = 30;
constexpr uint32_t kDefaultH264StartBitrateKbps = 600;
constexpr uint32_t kDefaultH264QpMax = 56;
constexpr int kDefaultH264KeyFrameInterval = 3000;

// The parameter sets are compared by address and length, so the same SPS bytes in another buffer
// count as a change.
bool SameH264(const VideoCodecH264& a, const VideoCodecH264& b) {
  return a.frameDroppingOn == b.frameDroppingOn && a.keyFrameInterval == b.keyFrameInterval &&
         a.spsData == b.spsData && a.spsLen == b.spsLen && a.ppsData == b.ppsData && a.ppsLen == b.ppsLen;
}

// A field added to VideoCodecVP8 has to be added here too, or a change to it is stored without
// restarting the encoder.
bool SameVP8(const VideoCodecVP8& a, const VideoCodecVP8& b) {
  return a.complexity == b.complexity && a.resilience == b.resilience &&
         a.numberOfTemporalLayers == b.numberOfTemporalLayers && a.denoisingOn == b.denoisingOn &&
         a.errorConcealmentOn == b.errorConcealmentOn && a.automaticResizeOn == b.automaticResizeOn &&
         a.frameDroppingOn == b.frameDroppingOn && a.keyFrameInterval == b.keyFrameInterval;
}

bool SameVP9(const VideoCodecVP9& a, const VideoCodecVP9& b) {
  return a.complexity == b.complexity && a.resilience == b.resilience &&
         a.numberOfTemporalLayers == b.numberOfTemporalLayers &&
         a.numberOfSpatialLayers == b.numberOfSpatialLayers && a.denoisingOn == b.denoisingOn &&
         a.frameDroppingOn == b.frameDroppingOn && a.keyFrameInterval == b.keyFrameInterval &&
         a.adaptiveQpMode == b.adaptiveQpMode && a.automaticResizeOn == b.automaticResizeOn &&
         a.flexibleMode == b.flexibleMode;
}

bool SameSimulcastStream(const SimulcastStream& a, const SimulcastStream& b) {
  return a.width == b.width && a.height == b.height && a.numberOfTemporalLayers == b.numberOfTemporalLayers &&
         a.maxBitrate == b.maxBitrate && a.targetBitrate == b.targetBitrate && a.minBitrate == b.minBitrate &&
         a.qpMax == b.qpMax;
}

}  // namespace

// The record is copied, so CreateAndInitDecoder can write a frame's size and a lowered selection
// into it without touching the caller's.
VCMDecoderMapItem::VCMDecoderMapItem(const VideoCodec& settings, int number_of_cores, bool require_key_frame)
    : settings(std::make_unique<VideoCodec>(settings)),
      number_of_cores(number_of_cores),
      require_key_frame(require_key_frame) {}

VCMExtDecoderMapItem::VCMExtDecoderMapItem(VideoDecoder* external_decoder_instance, uint8_t payload_type)
    : payload_type(payload_type), external_decoder_instance(external_decoder_instance) {}

VCMCodecDataBase::VCMCodecDataBase(VideoEncoderRateObserver* encoder_rate_observer,
                                   VCMEncodedFrameCallback* encoded_frame_callback)
    : encoder_rate_observer_(encoder_rate_observer), encoded_frame_callback_(encoded_frame_callback) {
  RTC_LOG(LS_INFO) << "VCMCodecDataBase ctor:" << static_cast<const void*>(this);
}

VCMCodecDataBase::~VCMCodecDataBase() {
  RTC_LOG(LS_INFO) << "~VCMCodecDataBase dtor.";
  DeleteEncoder();
  ReleaseDecoder(ptr_decoder_);
  ptr_decoder_ = nullptr;
}

void VCMCodecDataBase::Codec(VideoCodecType codec_type, VideoCodec* settings) {
  *settings = VideoCodec();
  switch (codec_type) {
    case kVideoCodecH264:
      std::strncpy(settings->payloadName, "H264", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecH264;
      settings->payloadType = kDefaultPayloadType;
      settings->startBitrate = kDefaultH264StartBitrateKbps;
      settings->minBitrate = kMinBitrateKbps;
      // Zero leaves the limit to SetSendCodec, which derives it from size and frame rate: 352 *
      // 288 * 15 / 1000 gives 1520 for these defaults.
      settings->maxBitrate = 0;
      settings->maxFramerate = kDefaultFrameRate;
      settings->width = kDefaultCodecWidth;
      settings->height = kDefaultCodecHeight;
      settings->numberOfSimulcastStreams = 0;
      settings->qpMax = kDefaultH264QpMax;
      settings->codecSpecific.h264 = VideoCodecH264{};
      settings->codecSpecific.h264.frameDroppingOn = true;
      settings->codecSpecific.h264.keyFrameInterval = kDefaultH264KeyFrameInterval;
      return;
    // The start bitrate works out as 3 * 352 * 288 * 8 * 15 = 36495360, then 36495 after / 1000
    // and 18247 after / 2, both rounding down.
    case kVideoCodecI420:
      std::strncpy(settings->payloadName, "I420", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecI420;
      settings->payloadType = kDefaultPayloadType;
      // What raw 4:2:0 pictures of the default size and rate need.
      settings->startBitrate = 3 * kDefaultCodecWidth * kDefaultCodecHeight * 8 * kDefaultFrameRate / 1000 / 2;
      settings->maxBitrate = settings->startBitrate;
      settings->maxFramerate = kDefaultFrameRate;
      settings->width = kDefaultCodecWidth;
      settings->height = kDefaultCodecHeight;
      settings->minBitrate = kMinBitrateKbps;
      settings->numberOfSimulcastStreams = 0;
      return;
    case kVideoCodecRED:
      std::strncpy(settings->payloadName, "red", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecRED;
      return;
    case kVideoCodecULPFEC:
      std::strncpy(settings->payloadName, "ulpfec", kPayloadNameSize - 1);
      settings->codecType = kVideoCodecULPFEC;
      return;
    default:
      return;
  }
}

// Cores, payload size and record are stored even when the start then fails. A later call with the
// same values still tries again, because no encoder is left.
bool VCMCodecDataBase::SetSendCodec(const VideoCodec* send_codec, int number_of_cores, size_t max_payload_size) {
  if (!external_encoder_) {
    RTC_LOG(LS_WARNING) << "external_encoder not existed.";
    return false;
  }
  if (max_payload_size == 0) {
    max_payload_size = kDefaultPayloadSize;
  }
  // A newly registered encoder has to start even when the record is unchanged. The flag is cleared
  // only after a successful start.
  bool reset_required = pending_encoder_reset_;
  if (number_of_cores_ != number_of_cores) {
    number_of_cores_ = number_of_cores;
    reset_required = true;
  }
  if (max_payload_size_ != max_payload_size) {
    max_payload_size_ = max_payload_size;
    reset_required = true;
  }

  VideoCodec new_send_codec = *send_codec;
  // At 640x360 and 30 frames this gives 6912, and a start of 9000 raises it to 9000. The product
  // is taken in 64 bits because large pictures would overflow an int. With a maximum of 0 the
  // frame rate can cause a restart after all: going from 30 to 15 frames moves the derived value
  // from 6912 to 3456.
  if (new_send_codec.maxBitrate == 0) {
    // One bit per pixel, unless the start asks for more.
    new_send_codec.maxBitrate = static_cast<uint32_t>(static_cast<int64_t>(send_codec->height) *
                                                      send_codec->width * send_codec->maxFramerate / 1000);
    if (send_codec->startBitrate > new_send_codec.maxBitrate) {
      new_send_codec.maxBitrate = send_codec->startBitrate;
    }
  }
  if (new_send_codec.startBitrate > new_send_codec.maxBitrate) {
    new_send_codec.startBitrate = new_send_codec.maxBitrate;
  }

  // This has to come before send_codec_ is overwritten; afterwards both records would be equal and
  // no change would be found.
  if (!reset_required) {
    reset_required = RequiresEncoderReset(new_send_codec);
  }
  send_codec_ = new_send_codec;
  if (encoded_frame_callback_) {
    encoded_frame_callback_->SetPayloadType(send_codec_.payloadType);
  }
  if (!reset_required) {
    return true;
  }

  // The old wrapper goes before the new one starts because both may hold the same external
  // encoder, and a later release would hit the one just started.
  DeleteEncoder();
  ptr_encoder_ = std::make_unique<VCMGenericEncoder>(external_encoder_, encoder_rate_observer_, encoded_frame_callback_);
  if (ptr_encoder_->InitEncode(&send_codec_, number_of_cores_, max_payload_size_) < 0) {
    RTC_LOG(LS_ERROR) << "Failed to initialize video encoder.";
    DeleteEncoder();
    return false;
  }
  // An encoder that cannot change the setting still runs.
  ptr_encoder_->SetPeriodicKeyFrames(periodic_key_frames_);
  pending_encoder_reset_ = false;
  return true;
}

// Compares the common fields, then the codec's own settings, then the simulcast streams. Fields
// absent here, such as targetBitrate and codecSelected, change without a restart.
bool VCMCodecDataBase::RequiresEncoderReset(const VideoCodec& new_send_codec) const {
  if (!ptr_encoder_) {
    return true;
  }
  // Start bitrate and frame rate change without a new encoder.
  if (new_send_codec.codecType != send_codec_.codecType ||
      std::strncmp(new_send_codec.payloadName, send_codec_.payloadName, kPayloadNameSize) != 0 ||
      new_send_codec.payloadType != send_codec_.payloadType || new_send_codec.width != send_codec_.width ||
      new_send_codec.height != send_codec_.height || new_send_codec.maxBitrate != send_codec_.maxBitrate ||
      new_send_codec.minBitrate != send_codec_.minBitrate || new_send_codec.qpMax != send_codec_.qpMax ||
      new_send_codec.numberOfSimulcastStreams != send_codec_.numberOfSimulcastStreams ||
      new_send_codec.mode != send_codec_.mode) {
    return true;
  }
  switch (new_send_codec.codecType) {
    case kVideoCodecVP8:
      if (!SameVP8(new_send_codec.codecSpecific.vp8, send_codec_.codecSpecific.vp8)) return true;
      break;
    case kVideoCodecVP9:
      if (!SameVP9(new_send_codec.codecSpecific.vp9, send_codec_.codecSpecific.vp9)) return true;
      break;
    case kVideoCodecH264:
      if (!SameH264(new_send_codec.codecSpecific.h264, send_codec_.codecSpecific.h264)) return true;
      break;
    // An unknown type counts as changed every time, even against an identical record.
    case kVideoCodecUnknown:
      return true;
    default:
      break;
  }
  // Both counts are equal here, as a difference has already returned. The cap keeps a count above
  // the array size from reading past its end.
  const int streams = std::min<int>(new_send_codec.numberOfSimulcastStreams, kMaxSimulcastStreams);
  for (int i = 0; i < streams; ++i) {
    if (!SameSimulcastStream(new_send_codec.simulcastStream[i], send_codec_.simulcastStream[i])) return true;
  }
  return false;
}

// Only notes the encoder. A wrapper around the previous one stays until the next SetSendCodec
// releases it, so the previous encoder must live until then.
void VCMCodecDataBase::RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type) {
  external_encoder_ = external_encoder;
  encoder_payload_type_ = payload_type;
  pending_encoder_reset_ = true;
}

bool VCMCodecDataBase::DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec) {
  *was_send_codec = false;
  if (encoder_payload_type_ != payload_type) {
    return false;
  }
  // An encoder registered under a nonzero payload type but not yet used by SetSendCodec does not
  // match, as send_codec_ is still blank.
  if (send_codec_.payloadType == payload_type) {
    DeleteEncoder();
    send_codec_ = VideoCodec();
    *was_send_codec = true;
  }
  encoder_payload_type_ = 0;
  external_encoder_ = nullptr;
  return true;
}

bool VCMCodecDataBase::SendCodec(VideoCodec* current_send_codec) const {
  if (!ptr_encoder_) {
    return false;
  }
  *current_send_codec = send_codec_;
  return true;
}

VideoCodecType VCMCodecDataBase::SendCodecType() const {
  if (!ptr_encoder_) {
    return kVideoCodecUnknown;
  }
  return send_codec_.codecType;
}

VCMGenericEncoder* VCMCodecDataBase::GetEncoder() { return ptr_encoder_.get(); }

// The setting is kept for encoders made later. SetSendCodec ignores a refusal, while here the
// encoder's answer is the result.
bool VCMCodecDataBase::SetPeriodicKeyFrames(bool enable) {
  periodic_key_frames_ = enable;
  if (ptr_encoder_) {
    return ptr_encoder_->SetPeriodicKeyFrames(periodic_key_frames_) == 0;
  }
  return true;
}

bool VCMCodecDataBase::MatchesCurrentResolution(int width, int height) const {
  return send_codec_.width == width && send_codec_.height == height;
}

void VCMCodecDataBase::DeleteEncoder() {
  if (!ptr_encoder_) {
    return;
  }
  ptr_encoder_->Release();
  ptr_encoder_.reset();
}

// Call this before RegisterReceiveCodec. Replacing an earlier external decoder also drops the
// payload type's receive codec, and frames would then find no decoder.
void VCMCodecDataBase::RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type) {
  RTC_LOG(LS_INFO) << " VCMCodecDataBase::RegisterExternalDecoder, payload_type : " << static_cast<int>(payload_type);
  DeregisterExternalDecoder(payload_type);
  dec_external_map_[payload_type] = std::make_unique<VCMExtDecoderMapItem>(external_decoder, payload_type);
}

bool VCMCodecDataBase::DeregisterExternalDecoder(uint8_t payload_type) {
  RTC_LOG(LS_INFO) << " VCMCodecDataBase::DeregisterExternalDecoder, payload_type : "
                   << static_cast<int>(payload_type);
  auto it = dec_external_map_.find(payload_type);
  if (it == dec_external_map_.end()) {
    return false;
  }
  // The receive codec's payload type may not be set yet (before the first
  // frame), so the wrapped decoder object tells whether it is in use.
  if (ptr_decoder_ && ptr_decoder_->decoder_ == it->second->external_decoder_instance) {
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
  }
  // This changes dec_map_ but not dec_external_map_, so the iterator is still valid for the erase
  // below.
  DeregisterReceiveCodec(payload_type);
  dec_external_map_.erase(it);
  return true;
}

bool VCMCodecDataBase::RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores,
                                            bool require_key_frame) {
  RTC_LOG(LS_INFO) << " VCMCodecDataBase::RegisterReceiveCodec, payload_type : "
                   << static_cast<int>(receive_codec->payloadType) << ", number_of_cores : " << number_of_cores
                   << ", require_key_frame : " << require_key_frame;
  if (number_of_cores < 0) {
    return false;
  }
  // A negative core count has returned by now and leaves the earlier registration alone, while an
  // unknown type is refused only after removing it. Registering the payload type in use again
  // blanks receive_codec_, so its next frame gets a new decoder with the new record.
  DeregisterReceiveCodec(receive_codec->payloadType);
  if (receive_codec->codecType == kVideoCodecUnknown) {
    RTC_LOG(LS_INFO) << " VCMCodecDataBase::RegisterReceiveCodec error";
    return false;
  }
  dec_map_[receive_codec->payloadType] =
      std::make_unique<VCMDecoderMapItem>(*receive_codec, number_of_cores, require_key_frame);
  return true;
}

bool VCMCodecDataBase::DeregisterReceiveCodec(uint8_t payload_type) {
  auto it = dec_map_.find(payload_type);
  if (it == dec_map_.end()) {
    return false;
  }
  dec_map_.erase(it);
  // The running decoder is left alone, but the blank record no longer matches in GetDecoder, which
  // releases that decoder on the next frame with a nonzero payload type.
  if (receive_codec_.payloadType == payload_type) {
    receive_codec_ = VideoCodec();
  }
  return true;
}

bool VCMCodecDataBase::ReceiveCodec(VideoCodec* current_receive_codec) const {
  if (!ptr_decoder_) {
    return false;
  }
  *current_receive_codec = receive_codec_;
  return true;
}

VideoCodecType VCMCodecDataBase::ReceiveCodecType() const {
  if (!ptr_decoder_) {
    return kVideoCodecUnknown;
  }
  return receive_codec_.codecType;
}

bool VCMCodecDataBase::DecoderRegistered() const { return !dec_map_.empty(); }

// The wrapper returned stays owned here and is deleted when the payload type changes or its
// external decoder is deregistered, so callers must not keep it beyond that.
VCMGenericDecoder* VCMCodecDataBase::GetDecoder(const VCMEncodedFrame& frame,
                                                VCMDecodedFrameCallback* decoded_frame_callback) {
  const uint8_t payload_type = frame.PayloadType();
  // Payload type 0 keeps the current decoder, which may be none.
  if (payload_type == receive_codec_.payloadType || payload_type == 0) {
    return ptr_decoder_;
  }
  // Releasing first matters when one external decoder serves two payload types: released later, it
  // would be stopped after its new start.
  ReleaseDecoder(ptr_decoder_);
  ptr_decoder_ = nullptr;
  // CreateAndInitDecoder fills the record only on success, so a failure leaves payload type 0 here
  // and the next frame of, say, type 98 tries again.
  receive_codec_ = VideoCodec();

  ptr_decoder_ = CreateAndInitDecoder(frame, &receive_codec_);
  if (!ptr_decoder_) {
    return nullptr;
  }
  // The receiver hears of the payload type before the decode callback is registered, so also when
  // that registration fails. decoded_frame_callback must not be null on this path.
  if (VCMReceiveCallback* callback = decoded_frame_callback->UserReceiveCallback()) {
    callback->OnIncomingPayloadType(receive_codec_.payloadType);
  }
  if (ptr_decoder_->RegisterDecodeCompleteCallback(decoded_frame_callback) < 0) {
    RTC_LOG(LS_ERROR) << "VCMCodecDataBase RegisterDecodeCompleteCallback fail.";
    ReleaseDecoder(ptr_decoder_);
    ptr_decoder_ = nullptr;
    receive_codec_ = VideoCodec();
    return nullptr;
  }
  return ptr_decoder_;
}

bool VCMCodecDataBase::PrefersLateDecoding() const {
  if (!ptr_decoder_) {
    return true;
  }
  return ptr_decoder_->PrefersLateDecoding();
}

// Works on the registered record in place: a size taken from a frame and a lowered selection stay
// in dec_map_ for later decoders of this payload type until it is registered again.
VCMGenericDecoder* VCMCodecDataBase::CreateAndInitDecoder(const VCMEncodedFrame& frame, VideoCodec* new_codec) {
  const uint8_t payload_type = frame.PayloadType();
  RTC_LOG(LS_INFO) << "Initializing decoder with payload type '" << static_cast<int>(payload_type) << "'.";
  VCMDecoderMapItem* decoder_item = FindDecoderItem(payload_type);
  if (!decoder_item) {
    RTC_LOG(LS_ERROR) << "Can't find a decoder associated with payload type: " << static_cast<int>(payload_type);
    return nullptr;
  }
  VideoCodec& settings = *decoder_item->settings;
  VCMGenericDecoder* ptr_decoder = nullptr;
  if (const VCMExtDecoderMapItem* external_dec_item = FindExternalDecoderItem(payload_type)) {
    RTC_LOG(LS_INFO) << "use the external_dec_item";
    ptr_decoder = new VCMGenericDecoder(external_dec_item->external_decoder_instance, true);
  } else {
    RTC_LOG(LS_INFO) << "create decoder, type : " << static_cast<int>(settings.codecType)
                     << " codecSelected:" << settings.codecSelected;
    ptr_decoder = CreateDecoder(settings.codecType, settings.codecSelected);
    if (!ptr_decoder) {
      RTC_LOG(LS_ERROR) << "ptr_decoder is null";
      return nullptr;
    }
  }

  // The first frame's size, when the packets told it, saves the decoder a
  // restart on a size other than the registered one.
  const EncodedImage& image = frame.EncodedImage();
  if (image.encodedWidth > 0 && image.encodedHeight > 0) {
    settings.width = static_cast<uint16_t>(image.encodedWidth);
    settings.height = static_cast<uint16_t>(image.encodedHeight);
  }
  // A failed start costs the frame, as the caller gets no decoder. H.264 starting at 3 goes to 1
  // and then to 0, so the third frame is the first to reach the software decoder. Selections
  // without a lower choice, such as 4, are tried again unchanged.
  if (ptr_decoder->InitDecode(&settings, decoder_item->number_of_cores) < 0) {
    RTC_LOG(LS_ERROR) << "Decoder init fail!";
    ReleaseDecoder(ptr_decoder);
    // The next frame tries a lower choice. Every selection from 1 up makes
    // the platform decoder, so a failed 1 or 2 falls back to the software one.
    if (settings.codecSelected == 6) {
      settings.codecSelected = 4;
    } else if (settings.codecSelected == 3) {
      settings.codecSelected = 1;
    } else if ((settings.codecSelected == 1 || settings.codecSelected == 2) &&
               settings.codecType == kVideoCodecH264) {
      settings.codecSelected = 0;
    }
    return nullptr;
  }
  *new_codec = settings;
  return ptr_decoder;
}

// The log line is the same for every selection; createH264Decoder makes the choice. The false
// marks the decoder as internal, so it is deleted with its wrapper.
VCMGenericDecoder* VCMCodecDataBase::CreateDecoder(VideoCodecType type, int32_t codec_selected) const {
  if (type == kVideoCodecH264) {
    RTC_LOG(LS_INFO) << "Create H264 Software Decode.";
    return new VCMGenericDecoder(createH264Decoder(codec_selected), false);
  }
  RTC_LOG(LS_WARNING) << "No internal decode of this type exists.";
  return nullptr;
}

// The caller must clear its own pointer afterwards. Null is accepted, so no check is needed first.
void VCMCodecDataBase::ReleaseDecoder(VCMGenericDecoder* decoder) const {
  if (!decoder) {
    return;
  }
  decoder->Release();
  delete decoder;  // deletes a decoder that is not external
}

VCMDecoderMapItem* VCMCodecDataBase::FindDecoderItem(uint8_t payload_type) const {
  auto it = dec_map_.find(payload_type);
  return it == dec_map_.end() ? nullptr : it->second.get();
}

const VCMExtDecoderMapItem* VCMCodecDataBase::FindExternalDecoderItem(uint8_t payload_type) const {
  auto it = dec_external_map_.find(payload_type);
  return it == dec_external_map_.end() ? nullptr : it->second.get();
}

}  // namespace vesmo
