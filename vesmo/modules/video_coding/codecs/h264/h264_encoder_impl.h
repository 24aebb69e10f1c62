// The engine's video encoder: software H.264 over OpenH264, camera pictures
// in the baseline profile under bitrate control, screen content in the high
// profile under quality control.
#ifndef VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_
#define VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_

#include <wels/codec_api.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"

namespace vesmo {

// The OpenH264 entry points an encoder uses; tests put their own in.
struct OpenH264EncoderApi {
  // Returns 0 after storing the new encoder; a result of 1, for example, makes InitEncode answer
  // -1.
  int (*create)(ISVCEncoder** encoder);
  void (*destroy)(ISVCEncoder* encoder);
};
OpenH264EncoderApi DefaultOpenH264EncoderApi();

// Drives one OpenH264 encoder at a time. InitEncode releases an earlier one before setting up the
// next, and a refused InitEncode leaves none behind. Encode delivers pictures once InitEncode has
// succeeded and a callback is registered; without either it answers -7.
class H264EncoderImpl : public VideoEncoder {
 public:
  static constexpr int kRealtimeMinQp = 5;
  static constexpr int kRealtimeMaxQp = 53;
  // A lower QP ceiling means finer quantisation, so clear mode trades bits for sharpness by going
  // from 53 down to 43.
  static constexpr int kClearModeMaxQp = 43;
  static constexpr int kRealtimeBaseQp = 18;
  // At 30 frames per second this is one intra picture every 10 seconds.
  static constexpr unsigned kIntraPeriodFrames = 300;

  // The clock is kept as a raw pointer, so it must outlive the encoder.
  explicit H264EncoderImpl(Clock* clock = Clock::GetRealTimeClock(),
                           OpenH264EncoderApi api = DefaultOpenH264EncoderApi());
  ~H264EncoderImpl() override;
  // A copy would share the raw openh264_encoder_ pointer and lead to a second destroy of the same
  // encoder.
  H264EncoderImpl(const H264EncoderImpl&) = delete;
  H264EncoderImpl& operator=(const H264EncoderImpl&) = delete;

  int32_t InitEncode(const VideoCodec* codec_settings, int32_t number_of_cores, size_t max_payload_size) override;
  int32_t RegisterEncodeCompleteCallback(EncodedImageCallback* callback) override;
  int32_t Release() override;
  int32_t Encode(const VideoFrame& frame, const CodecSpecificInfo* codec_specific_info,
                 const std::vector<FrameType>* frame_types) override;
  int32_t SetChannelParameters(uint32_t packet_loss, int64_t rtt_ms) override;
  int32_t SetRates(uint32_t bitrate_kbps, uint32_t framerate) override;
  int32_t SetClearMode(bool enable) override;
  int32_t ReservedOperation() override;
  void OnDroppedFrame() override;
  int32_t SetPeriodicKeyFrames(bool enable) override;
  bool SupportsNativeHandle() const override;
  const char* ImplementationName() const override;

  // Counters, for the statistics at destruction and for tests.
  uint32_t raw_picture_count() const { return raw_pic_cnt_; }
  uint32_t encoded_count() const { return encoded_cnt_; }
  uint32_t encode_error_count() const { return encode_err_cnt_; }
  uint32_t zero_length_count() const { return encoded_len_zero_cnt_; }

  // The parameter dump of InitEncode, one text per line.
  static std::vector<std::string> ParameterDump(const SEncParamExt& params, int input_format);

 private:
  enum UsageEvent { kH264EncoderEventInit = 0, kH264EncoderEventError = 1, kH264EncoderEventMax = 16 };

  void ReportInit();
  void ReportError();
  bool IsInitialized() const { return openh264_encoder_ != nullptr; }

  Clock* const clock_;
  // Kept per instance, so an encoder is destroyed through the same pair of functions that created
  // it.
  const OpenH264EncoderApi api_;
  ISVCEncoder* openh264_encoder_ = nullptr;
  VideoCodec codec_settings_{};
  EncodedImage encoded_image_;
  std::unique_ptr<uint8_t[]> encoded_image_buffer_;
  EncodedImageCallback* encoded_image_callback_ = nullptr;
  std::unique_ptr<SEncParamExt> encoder_params_;

  int realtime_min_qp_ = kRealtimeMinQp;
  // Switched between 53 and 43 by clear mode. The value outlives Release, so the next camera
  // InitEncode picks it up.
  int realtime_max_qp_ = kRealtimeMaxQp;
  int realtime_base_qp_ = kRealtimeBaseQp;

  uint32_t raw_pic_cnt_ = 0;
  uint32_t encoded_cnt_ = 0;
  uint32_t encode_err_cnt_ = 0;
  uint32_t encoded_len_zero_cnt_ = 0;
  // Stays 0 until a frame is timed. The first timed frame has to set it outright, because a plain
  // minimum against 0 would remain 0.
  int64_t min_encode_delay_ms_ = 0;
  int64_t max_encode_delay_ms_ = 0;
  int64_t sum_encode_delay_ms_ = 0;
  const int64_t start_time_ms_;

  // These flags hold for the object's lifetime, so a second InitEncode does not report again.
  bool has_reported_init_ = false;
  bool has_reported_error_ = false;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_ENCODER_IMPL_H_
