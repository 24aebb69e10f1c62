/*
 * Links a VideoDecoder to the receiver of its pictures and gives each picture its render time, NTP
 * time and rotation back. VCMGenericDecoder::Decode files these under the frame's timestamp;
 * VCMDecodedFrameCallback takes them out when the picture arrives, possibly on another thread, and
 * passes it on. The callback must be registered before the first Decode, which uses it without a
 * check.
 */
#include "vesmo/modules/video_coding/generic_decoder.h"

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/timing.h"

namespace vesmo {

VCMDecodedFrameCallback::VCMDecodedFrameCallback(VCMTiming* timing, Clock* clock)
    : clock_(clock), timing_(timing), timestamp_map_(kDecoderFrameMemoryLength) {}

VCMDecodedFrameCallback::~VCMDecodedFrameCallback() = default;

void VCMDecodedFrameCallback::SetUserReceiveCallback(VCMReceiveCallback* receiveCallback) {
  CritScope cs(&crit_sect_);
  receive_callback_ = receiveCallback;
}

VCMReceiveCallback* VCMDecodedFrameCallback::UserReceiveCallback() {
  CritScope cs(&crit_sect_);
  return receive_callback_;
}

// The -1 means that no decode time was measured; the overload below then works it out.
int32_t VCMDecodedFrameCallback::Decoded(VideoFrame& decodedImage) { return Decoded(decodedImage, -1); }

int32_t VCMDecodedFrameCallback::Decoded(VideoFrame& decodedImage, int64_t decode_time_ms) {
  VCMFrameInformation frame_info;
  bool found;
  VCMReceiveCallback* callback;
  {
    // The lock covers just the lookup, so timing and rendering run without it. A receiver that is
    // being replaced must therefore outlive a call already under way.
    CritScope cs(&crit_sect_);
    found = timestamp_map_.Pop(decodedImage.timestamp(), &frame_info);
    callback = receive_callback_;
  }
  if (!found) {
    RTC_LOG(LS_WARNING) << "Too many frames backed up in the decoder, dropping this one.";
    return WEBRTC_VIDEO_CODEC_OK;
  }

  const int64_t now_ms = clock_->TimeInMilliseconds();
  // A start at 1000 and a now of 1012 give 12 ms. The start is the nowMs passed to
  // VCMGenericDecoder::Decode, so both must come from the same clock.
  if (decode_time_ms < 0) {
    decode_time_ms = now_ms - frame_info.decodeStartTimeMs;
  }
  timing_->StopDecodeTimer(decodedImage.timestamp(), static_cast<int32_t>(decode_time_ms), now_ms,
                           frame_info.renderTimeMs);

  if (callback) {
    decodedImage.set_render_time_ms(frame_info.renderTimeMs);
    decodedImage.set_ntp_time_ms(frame_info.ntpTimeMs);
    decodedImage.set_rotation(frame_info.rotation);
    callback->FrameToRender(decodedImage);
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedReferenceFrame(const uint64_t pictureId) {
  CritScope cs(&crit_sect_);
  if (receive_callback_) {
    return receive_callback_->ReceivedDecodedReferenceFrame(pictureId);
  }
  return -1;
}

int32_t VCMDecodedFrameCallback::ReceivedDecodedFrame(const uint64_t pictureId) {
  // Relaxed order is enough for a lone number that guards no other data.
  last_received_picture_id_.store(pictureId, std::memory_order_relaxed);
  return 0;
}

uint64_t VCMDecodedFrameCallback::LastReceivedPictureID() const {
  return last_received_picture_id_.load(std::memory_order_relaxed);
}

void VCMDecodedFrameCallback::OnDecoderImplementationName(const char* implementation_name) {
  CritScope cs(&crit_sect_);
  if (receive_callback_) {
    receive_callback_->OnDecoderImplementationName(implementation_name);
  }
}

void VCMDecodedFrameCallback::Map(uint32_t timestamp, const VCMFrameInformation* frameInfo) {
  CritScope cs(&crit_sect_);
  timestamp_map_.Add(timestamp, *frameInfo);
}

int32_t VCMDecodedFrameCallback::Pop(uint32_t timestamp) {
  CritScope cs(&crit_sect_);
  // With nullptr the entry is dropped unread. If Decoded has already taken it, the result is an
  // error, which VCMGenericDecoder::Decode ignores.
  if (!timestamp_map_.Pop(timestamp, nullptr)) {
    return VCM_GENERAL_ERROR;
  }
  return VCM_OK;
}

VCMGenericDecoder::VCMGenericDecoder(VideoDecoder* decoder, bool isExternal)
    : decoder_(decoder), is_external_(isExternal) {
  RTC_LOG(LS_VERBOSE) << "VCMGenericDecoder ctor";
}

VCMGenericDecoder::~VCMGenericDecoder() {
  RTC_LOG(LS_VERBOSE) << "~VCMGenericDecoder dtor";
  // An external decoder is not owned here and must be deleted by whoever provided it.
  if (!is_external_) {
    delete decoder_;
  }
}

int32_t VCMGenericDecoder::InitDecode(const VideoCodec* settings, int32_t numberOfCores) {
  codec_type_ = settings->codecType;
  return decoder_->InitDecode(settings, numberOfCores);
}

int32_t VCMGenericDecoder::Decode(const VCMEncodedFrame& frame, int64_t nowMs) {
  VCMFrameInformation& info = frame_infos_[next_frame_info_idx_];
  info.decodeStartTimeMs = nowMs;
  info.renderTimeMs = frame.RenderTimeMs();
  info.ntpTimeMs = frame.NtpTimeMs();
  info.rotation = frame.rotation();
  // Must come before the decoder runs: an asynchronous one can deliver the picture before its
  // Decode returns, and Decoded drops a picture that has no entry.
  callback_->Map(frame.TimeStamp(), &info);
  next_frame_info_idx_ = (next_frame_info_idx_ + 1) % kDecoderFrameMemoryLength;

  const int32_t ret = decoder_->Decode(frame.EncodedImage(), frame.MissingFrame(), frame.FragmentationHeader(),
                                       frame.CodecSpecific(), frame.RenderTimeMs());

  callback_->OnDecoderImplementationName(decoder_->ImplementationName());
  if (ret < WEBRTC_VIDEO_CODEC_OK) {
    RTC_LOG(LS_WARNING) << "Failed to decode frame with timestamp " << frame.TimeStamp() << ", error code: " << ret;
    // The entry goes, as no picture is expected; if one still comes, Decoded drops it.
    callback_->Pop(frame.TimeStamp());
    return ret;
  }
  if (ret == WEBRTC_VIDEO_CODEC_NO_OUTPUT || ret == WEBRTC_VIDEO_CODEC_REQUEST_SLI) {
    callback_->Pop(frame.TimeStamp());
  }
  // Also reached when there was no output, so the flag means that a key frame was decoded without
  // an error code, not that its picture came out.
  if (frame.FrameType() == kVideoFrameKey) {
    key_frame_decoded_ = true;
  }
  return ret;
}

// A decoder may forget its callback here, as H264VideoToolboxDecoder does, so register it again
// before the next Decode.
int32_t VCMGenericDecoder::Release() { return decoder_->Release(); }

int32_t VCMGenericDecoder::RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback) {
  callback_ = callback;
  return decoder_->RegisterDecodeCompleteCallback(callback);
}

bool VCMGenericDecoder::External() const { return is_external_; }

bool VCMGenericDecoder::PrefersLateDecoding() const { return decoder_->PrefersLateDecoding(); }

}  // namespace vesmo
