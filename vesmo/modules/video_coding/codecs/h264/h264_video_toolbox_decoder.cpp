/*
 * Turns Annex B access units into I420 pictures through a platform session that is rebuilt when a
 * unit brings sps/pps unlike the stored ones. Decode gives the session a heap record with
 * callback, timestamp and tag; OnOutput gets it back with the picture and frees it. The two sides
 * share decode_error_, so a picture that fails in the session shows up in the result of a later
 * Decode. Teardown waits for pending pictures with decoder_lock_ held, so OnOutput must not take
 * that lock.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264_video_toolbox_decoder.h"

#include <cstring>

#include "vesmo/branch/common_video/h264/annexb_buffer.h"
#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {

using platform::video::PlanarPicture;
using platform::video::Session;

H264VideoToolboxDecoder::H264VideoToolboxDecoder() : output_pool_(true) {
  RTC_LOG(LS_INFO) << "H264VideoToolboxDecoder.";
}

H264VideoToolboxDecoder::~H264VideoToolboxDecoder() {
  std::lock_guard<std::mutex> lock(decoder_lock_);
  RTC_LOG(LS_INFO) << "~H264VideoToolboxDecoder.";
  // Must happen here, not in the members' own destruction: output_frame_, output_pool_ and
  // output_lock_ are declared after session_ and would go first, while OnOutput could still use
  // them.
  DestroyDecompressionSession();
  video_format_.reset();
}

// Checks that a platform decoder exists and ignores the settings; the session is built in Decode,
// once sps/pps arrive.
int32_t H264VideoToolboxDecoder::InitDecode(const VideoCodec* /*codec_settings*/, int32_t /*number_of_cores*/) {
  RTC_LOG(LS_INFO) << "InitDecode.";
  if (!Session::Available()) {
    RTC_LOG(LS_ERROR) << "InitDecode: no H.264 decompression session on this machine.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264VideoToolboxDecoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                                        const RTPFragmentationHeader* /*fragmentation*/,
                                        const CodecSpecificInfo* /*codec_specific_info*/,
                                        int64_t /*render_time_ms*/) {
  std::lock_guard<std::mutex> lock(decoder_lock_);
  if (!callback_) {
    RTC_LOG(LS_WARNING) << "H264 encode call is null.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  if (!input_image.buffer) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (H264AnnexBBufferHasVideoFormatDescription(input_image.buffer, input_image.length)) {
    auto input_format = CreateVideoFormatDescription(input_image.buffer, input_image.length);
    // Key frames that repeat the same sps/pps keep the running session, and a null input_format
    // leaves the old format in use.
    if (input_format && (!video_format_ || !video_format_->Equals(*input_format))) {
      video_format_ = std::move(input_format);
      ResetDecompressionSession();
    }
  }
  if (!video_format_) {
    RTC_LOG(LS_WARNING) << "Missing video format. Frame with sps/pps required.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  std::unique_ptr<platform::video::H264Sample> sample;
  if (!H264AnnexBBufferToSample(input_image.buffer, input_image.length, &sample)) {
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // The record has its own copy of callback_, so frames still pending when Release clears that
  // field are delivered all the same. Once the session accepts the frame, OnOutput owns the
  // record.
  auto* params = new FrameDecodeParams{callback_, input_image.timestamp, input_image.frameTag};
  // Stands when the session did not start: the format is stored, but session_ is null.
  int status = platform::video::kSessionInvalidated;
  if (session_) {
    status = session_->DecodeFrame(*sample, true, params);
  }
  if (status != platform::video::kSessionOk) {
    // Refused: no callback will free it.
    delete params;
  }
  // The outcome of the picture OnOutput finished last, often an earlier frame's. With status 0 and
  // the flag set, this call returns an error although the session has taken the frame.
  const bool error = decode_error_.load();
  if (status != platform::video::kSessionOk || error) {
    RTC_LOG(LS_ERROR) << "Failed to decode frame with code: " << status << ",bVideoToolboxDecodeError:" << error;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  return WEBRTC_VIDEO_CODEC_OK;
}

void H264VideoToolboxDecoder::OnOutput(void* frame_ref, int status, PlanarPicture* picture) {
  // Taken over first, so the early returns below free it too.
  std::unique_ptr<FrameDecodeParams> params(static_cast<FrameDecodeParams*>(frame_ref));
  std::lock_guard<std::mutex> lock(output_lock_);
  if (status != platform::video::kSessionOk || !picture) {
    decode_error_.store(true);
    RTC_LOG(LS_ERROR) << "Failed to decode frame. Status: " << status;
    return;
  }
  picture->LockBaseAddress();
  const int width = picture->width();
  const int height = picture->height();
  const int chroma_width = I420Buffer::ChromaWidth(width);
  const int chroma_height = I420Buffer::ChromaHeight(height);
  // For 64x48 this gives 48 rows of 64 bytes for Y and 24 rows of 32 for U and V.
  const int rows[3] = {height, chroma_height, chroma_height};
  const int row_bytes[3] = {width, chroma_width, chroma_width};
  auto buffer = output_pool_.CreateBuffer(width, height);
  bool copied = buffer != nullptr;
  for (int plane = 0; copied && plane < 3; ++plane) {
    const uint8_t* src = picture->BaseAddressOfPlane(plane);
    const int src_stride = picture->BytesPerRowOfPlane(plane);
    // With a stride shorter than the row, the copy would run into the next row and, on the last
    // one, past the plane.
    if (!src || src_stride < row_bytes[plane]) {
      copied = false;
      break;
    }
    uint8_t* dst = plane == 0 ? buffer->MutableDataY() : plane == 1 ? buffer->MutableDataU() : buffer->MutableDataV();
    const int dst_stride = plane == 0 ? buffer->StrideY() : plane == 1 ? buffer->StrideU() : buffer->StrideV();
    for (int y = 0; y < rows[plane]; ++y) {
      std::memcpy(dst + static_cast<ptrdiff_t>(y) * dst_stride, src + static_cast<ptrdiff_t>(y) * src_stride,
                  row_bytes[plane]);
    }
  }
  picture->UnlockBaseAddress();
  if (!copied) {
    // Not handed on: the buffer would show an older picture.
    decode_error_.store(true);
    RTC_LOG(LS_ERROR) << "Failed to decode frame. Status: " << platform::video::kSessionUnsupportedPicture;
    return;
  }
  // Cleared before the callback runs, so a caller woken by this picture does not meet the old
  // error in its next Decode.
  decode_error_.store(false);
  output_frame_.set_video_frame_buffer(std::move(buffer));
  output_frame_.set_timestamp(params->timestamp);
  output_frame_.set_frame_tag(params->frame_tag);
  if (params->callback) {
    params->callback->Decoded(output_frame_);
  }
}

int32_t H264VideoToolboxDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  std::lock_guard<std::mutex> lock(decoder_lock_);
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264VideoToolboxDecoder::Release() {
  RTC_LOG(LS_INFO) << "Release.";
  std::lock_guard<std::mutex> lock(decoder_lock_);
  callback_ = nullptr;
  DestroyDecompressionSession();
  // With the format forgotten, the next sps/pps count as new even if they are equal, and start a
  // fresh session.
  video_format_.reset();
  return WEBRTC_VIDEO_CODEC_OK;
}

int H264VideoToolboxDecoder::ResetDecompressionSession() {
  RTC_LOG(LS_INFO) << "ResetDecompressionSession.";
  DestroyDecompressionSession();
  if (!video_format_) {
    return WEBRTC_VIDEO_CODEC_OK;
  }
  session_ = Session::Create(video_format_, platform::video::PixelFormat::kPlanar420,
                             [this](void* ref, int status, PlanarPicture* picture) { OnOutput(ref, status, picture); });
  if (!session_) {
    DestroyDecompressionSession();
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  RTC_LOG(LS_INFO) << "ConfigureDecompressionSession";
  return WEBRTC_VIDEO_CODEC_OK;
}

void H264VideoToolboxDecoder::DestroyDecompressionSession() {
  if (session_) {
    // Waiting comes first: the session's lambda holds a bare this, and pending frames still have
    // records for OnOutput to free.
    session_->WaitForAsyncFrames();
    session_->Invalidate();
    session_.reset();
  }
}

}  // namespace vesmo
