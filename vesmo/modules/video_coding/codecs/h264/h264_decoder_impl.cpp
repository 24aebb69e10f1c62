/*
 * Decodes H.264 frames with OpenH264 and hands each picture to a registered callback as an I420
 * frame. InitDecode creates and configures the OpenH264 instance, and Decode refuses to run until
 * that has succeeded and a callback is set. Decode then waits for a key frame, feeds the bytes in,
 * copies the resulting planes into a pool buffer through WriteYUV and calls the callback before it
 * returns. Release frees the instance, after which InitDecode can build a new one. The counters
 * run over the object's whole life and are logged on destruction.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264_decoder_impl.h"

#include <wels/codec_api.h>

#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace {

// Pads the label to 50 columns so the values line up. The width applies to the label alone, since
// setw is reset after one output.
std::string DumpLine(const char* label, int64_t value) {
  std::ostringstream line;
  line << std::left << std::setw(50) << label << ": " << value;
  return line.str();
}

}  // namespace

// The real library entry points; the constructor takes this pair as a parameter, so another create
// and destroy can stand in for them.
OpenH264DecoderApi DefaultOpenH264DecoderApi() { return OpenH264DecoderApi{&WelsCreateDecoder, &WelsDestroyDecoder}; }

// The clock is read here and again in the destructor, so it must be non-null and outlive the
// decoder.
H264DecoderImpl::H264DecoderImpl(Clock* clock, OpenH264DecoderApi api)
    : api_(api), pool_(true), clock_(clock), start_time_ms_(clock->TimeInMilliseconds()) {
  RTC_LOG(LS_INFO) << this << ": " << "H264DecoderImpl" << ": ";
}

H264DecoderImpl::~H264DecoderImpl() {
  const int64_t delta_sec = (clock_->TimeInMilliseconds() - start_time_ms_) / 1000;
  // Under one full second the plain count is used, which avoids dividing by zero: 50 pictures in
  // 900 ms log 50, and 50 in 2500 ms log 50 / 2 = 25.
  const int64_t rate = delta_sec >= 1 ? mDecodedCnt / delta_sec : mDecodedCnt;
  RTC_LOG(LS_INFO) << "mTotalRecvCnt:" << mTotalRecvCnt << ", mDiscardCnt:" << mDiscardCnt
                   << ", mDecodeCnt:" << mDecodeCnt << ", mIDRCnt:" << mIDRCnt << ", mDecodedCnt:" << mDecodedCnt
                   << ", deltaTimeSec:" << delta_sec << ", average framte rate:" << rate;
  Release();
}

int32_t H264DecoderImpl::InitDecode(const VideoCodec* codec_settings, int32_t /*number_of_cores*/) {
  RTC_LOG(LS_INFO) << "InitDecode" << ": ";
  if (!codec_settings) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  // Skips the copy when the caller passes this object's own stored settings back in.
  if (codec_settings != &codec_settings_) {
    codec_settings_ = *codec_settings;
  }
  // A repeated InitDecode keeps the existing instance and only initialises it again; a new one is
  // created just the first time or after a release or failure.
  if (!decoder_) {
    if (api_.create(&decoder_) != 0 || !decoder_) {
      decoder_ = nullptr;
      initialized_ = false;
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
  }
  SDecodingParam param;
  // Fields not set below must be zero rather than stack garbage.
  std::memset(&param, 0, sizeof(param));
  param.uiCpuLoad = 4;
  param.uiTargetDqLayer = 255;
  // On damaged input OpenH264 conceals lost slices by copying from an earlier picture, even across
  // an IDR, and freezes when the resolution changes.
  param.eEcActiveIdc = ERROR_CON_SLICE_COPY_CROSS_IDR_FREEZE_RES_CHANGE;
  param.sVideoProperty.eVideoBsType = static_cast<VIDEO_BITSTREAM_TYPE>(1);

  const std::string hashes(61, '#');
  RTC_LOG(LS_INFO) << " ";
  RTC_LOG(LS_INFO) << hashes;
  RTC_LOG(LS_INFO) << "#          H264 Decoding Parameter Setting:                 #";
  RTC_LOG(LS_INFO) << hashes;
  RTC_LOG(LS_INFO) << DumpLine("DqLayer", param.uiTargetDqLayer);
  RTC_LOG(LS_INFO) << DumpLine("VideoBsType", param.sVideoProperty.eVideoBsType);
  RTC_LOG(LS_INFO) << DumpLine("Width", codec_settings_.width);
  RTC_LOG(LS_INFO) << DumpLine("Height", codec_settings_.height);
  RTC_LOG(LS_INFO) << DumpLine("FrameRate", codec_settings_.maxFramerate);
  RTC_LOG(LS_INFO) << DumpLine("StartBitRate", codec_settings_.startBitrate);
  RTC_LOG(LS_INFO) << DumpLine("MaxBitRate", codec_settings_.maxBitrate);
  RTC_LOG(LS_INFO) << hashes;
  RTC_LOG(LS_INFO) << hashes;
  RTC_LOG(LS_INFO) << " ";

  const long result = decoder_->Initialize(&param);
  if (result != 0) {
    decoder_->Uninitialize();
    api_.destroy(decoder_);
    decoder_ = nullptr;
    // A decoder initialised before must not go on to Decode without its
    // OpenH264 instance.
    initialized_ = false;
    RTC_LOG(LS_INFO) << "InitDecode" << ": " << "ret_val:" << result;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  initialized_ = true;
  // Every successful initialisation starts without reference pictures, so deltas are refused again
  // until a key frame comes.
  need_idr_ = true;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264DecoderImpl::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                                const RTPFragmentationHeader* /*fragmentation*/,
                                const CodecSpecificInfo* codec_specific_info, int64_t /*render_time_ms*/) {
  // Counted before the checks, so refused calls are included in the total.
  ++mTotalRecvCnt;
  if (!initialized_) {
    RTC_LOG(LS_ERROR) << "Decode" << ": " << " decoder is not initialized.";
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (!callback_) {
    RTC_LOG(LS_ERROR) << "Decode" << ": " << " decode complete call back is not set";
    return WEBRTC_VIDEO_CODEC_UNINITIALIZED;
  }
  if (!input_image.buffer) {
    RTC_LOG(LS_ERROR) << "Decode" << ": " << " null buffer";
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  if (!codec_specific_info) {
    RTC_LOG(LS_ERROR) << "Decode" << ": " << " no codec info";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  if (codec_specific_info->codecType != kVideoCodecH264) {
    RTC_LOG(LS_ERROR) << "Decode" << ": " << " non h264 codec[" << codec_specific_info->codecType << "].";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // The type comes from the caller's metadata; the bitstream itself is not inspected here.
  const bool key_frame = input_image.frameType == kVideoFrameKey;
  if (key_frame) {
    ++mIDRCnt;
  } else if (need_idr_) {
    RTC_LOG(LS_WARNING) << "Decode" << ": " << " first Frame must be IDR frame";
    ++mDiscardCnt;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }

  ++mDecodeCnt;
  uint8_t* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  std::memset(&info, 0, sizeof(info));
  // On success the planes point into memory owned by OpenH264, valid only until a later call into
  // it, which is why the picture is copied below.
  const DECODING_STATE result = decoder_->DecodeFrameNoDelay(input_image.buffer,
                                                             static_cast<int>(input_image.length), planes, &info);
  if (key_frame) {
    need_idr_ = false;
  }
  if (result == dsErrorFree && info.iBufferStatus != 1) {
    // OpenH264 holds pictures of non-baseline streams for reordering even
    // without B-frames; the engine's streams have none, so the held picture
    // is this frame's and comes out now, with this frame's timestamp.
    int held = 0;
    decoder_->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &held);
    if (held > 0) {
      // The flush fills the same planes and info, so a released picture sets iBufferStatus to 1
      // and passes the check further down like a direct one.
      decoder_->FlushFrame(planes, &info);
    }
  }
  // Captures by reference and is evaluated when called, so the log shows the buffer status after
  // any flush.
  auto suffix = [&] {
    std::ostringstream s;
    s << ", buffer status : " << info.iBufferStatus << ", frameType : " << input_image.frameType
      << ", length : " << input_image.length << ", _timeStamp:" << input_image.timestamp << ", mTotalRecvCnt"
      << mTotalRecvCnt;
    return s.str();
  };
  // With an error, even a returned picture is dropped: the callback is not called and the caller
  // gets an error code.
  if (result != dsErrorFree) {
    if (info.iBufferStatus == 1) {
      RTC_LOG(LS_WARNING) << "Decode" << ": " << " openH264 decoding frame error but return frame: " << result
                          << suffix();
    } else {
      RTC_LOG(LS_WARNING) << "Decode" << ": " << " openH264 decoding fails with error : " << result << suffix();
    }
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  // No picture yet is not a failure: the call returns OK without invoking the callback, so OK
  // alone does not mean a picture was delivered.
  if (info.iBufferStatus != 1) {
    RTC_LOG(LS_WARNING) << "Decode" << ": " << " openH264 decoding frame not ready rv: " << 0 << suffix();
    return WEBRTC_VIDEO_CODEC_OK;
  }

  // The size is taken from the decoded stream, not from the InitDecode settings, so it may change
  // between frames.
  const int width = info.UsrData.sSystemBuffer.iWidth;
  const int height = info.UsrData.sSystemBuffer.iHeight;
  auto buffer = pool_.CreateBuffer(width, height);
  if (!buffer) {
    RTC_LOG(LS_ERROR) << "Decode" << ": " << " no buffer for " << width << "x" << height;
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  const int chroma = I420Buffer::ChromaWidth(width) * I420Buffer::ChromaHeight(height);
  // A picture that cannot be copied whole is not handed on: the pool
  // buffer would show an older picture.
  if (WriteYUV(buffer->MutableDataY(), width * height, buffer->MutableDataU(), chroma, buffer->MutableDataV(), chroma,
               planes[0], planes[1], planes[2], info.UsrData.sSystemBuffer.iStride[0],
               info.UsrData.sSystemBuffer.iStride[1], width, height) < 0) {
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  decoded_frame_.set_video_frame_buffer(buffer);
  decoded_frame_.set_timestamp(input_image.timestamp);
  decoded_frame_.set_frame_tag(input_image.frameTag);
  // Runs synchronously on the thread that called Decode, and its return value is ignored.
  callback_->Decoded(decoded_frame_);
  ++mDecodedCnt;
  decoded_frame_.set_receive_count(mTotalRecvCnt);
  return WEBRTC_VIDEO_CODEC_OK;
}

// Copies three planes from strided source rows to tightly packed ones, returning the bytes written
// or -1. The lengths must add up exactly: 5x3 needs 15 + 2 * (3 * 2) = 27. On failure the
// destination may be partly written.
int H264DecoderImpl::WriteYUV(uint8_t* y, int y_len, uint8_t* u, int u_len, uint8_t* v, int v_len,
                              const uint8_t* src_y, const uint8_t* src_u, const uint8_t* src_v, int stride_y,
                              int stride_uv, int width, int height) {
  const int chroma_width = (width + 1) / 2;
  const int chroma_height = (height + 1) / 2;
  const int required = width * height + 2 * (chroma_width * chroma_height);
  const int sum = y_len + u_len + v_len;
  if (sum != required) {
    RTC_LOG(LS_ERROR) << "WriteYUV" << ": " << " dst len is not equal with require len, (ylen + ulen + vlen) : "
                      << sum << ", req_size : " << required;
    return -1;
  }
  struct Plane {
    uint8_t* dst;
    int len;
    const uint8_t* src;
    int stride;
    int row;
    int rows;
    const char* error;
  } planes[] = {
      {y, y_len, src_y, stride_y, width, height, "can not copy all Y data, i : "},
      {u, u_len, src_u, stride_uv, chroma_width, chroma_height, "can not copy all U data, i : "},
      {v, v_len, src_v, stride_uv, chroma_width, chroma_height, "can not copy all V data, i : "},
  };
  for (const auto& p : planes) {
    int i = 0;
    // The sum check cannot see a wrong split between planes, so each row is checked too. For 4x2,
    // lengths 7, 3 and 2 add up to the required 12, but the second Y row would end at 8, beyond 7,
    // and the copy stops with i = 1.
    for (; i < p.rows && (i + 1) * p.row <= p.len; ++i) {
      // The cast widens the source offset before multiplying, so a large stride times the row
      // index does not overflow int.
      std::memcpy(p.dst + i * p.row, p.src + static_cast<ptrdiff_t>(i) * p.stride, p.row);
    }
    if (i != p.rows) {
      RTC_LOG(LS_ERROR) << "WriteYUV" << ": " << p.error << i << ", iHeight : " << p.rows;
      return -1;
    }
  }
  return required;
}

int32_t H264DecoderImpl::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  // The pointer is kept without taking ownership and survives Release and InitDecode. Passing null
  // makes later Decode calls return the uninitialised code.
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

// Can be called repeatedly, since the pointer is cleared after destruction; the destructor relies
// on this when the owner has already released. Uninitialize must come before destroy, which ends
// the instance.
int32_t H264DecoderImpl::Release() {
  RTC_LOG(LS_VERBOSE) << this << ": " << "Release" << ": ";
  if (decoder_) {
    decoder_->Uninitialize();
    api_.destroy(decoder_);
    decoder_ = nullptr;
  }
  initialized_ = false;
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace vesmo
