// The codecs of one side of the video coding module: the send codec with
// the encoder registered from outside, and the receive codecs per payload
// type with the decoder made for the first frame of a payload type.
#ifndef VESMO_MODULES_VIDEO_CODING_CODEC_DATABASE_H_
#define VESMO_MODULES_VIDEO_CODING_CODEC_DATABASE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>

#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/video_coding/generic_decoder.h"
#include "vesmo/modules/video_coding/generic_encoder.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"

namespace vesmo {

class VCMEncodedFrame;

struct VCMDecoderMapItem {
  VCMDecoderMapItem(const VideoCodec& settings, int number_of_cores, bool require_key_frame);

  std::unique_ptr<VideoCodec> settings;
  int number_of_cores;
  bool require_key_frame;
};

struct VCMExtDecoderMapItem {
  VCMExtDecoderMapItem(VideoDecoder* external_decoder_instance, uint8_t payload_type);

  uint8_t payload_type;
  VideoDecoder* external_decoder_instance;  // not owned
};

// No lock of its own: the video sender and receiver call it under theirs.
class VCMCodecDataBase {
 public:
  static constexpr size_t kDefaultPayloadSize = 1440;

  // The receive side passes neither.
  VCMCodecDataBase(VideoEncoderRateObserver* encoder_rate_observer, VCMEncodedFrameCallback* encoded_frame_callback);
  ~VCMCodecDataBase();
  VCMCodecDataBase(const VCMCodecDataBase&) = delete;
  VCMCodecDataBase& operator=(const VCMCodecDataBase&) = delete;

  // Defaults of a codec type; the record is zeroed first.
  static void Codec(VideoCodecType codec_type, VideoCodec* settings);

  // --- send side ---
  // A maximum payload size of 0 means the default. False without a
  // registered encoder or when the encoder does not start.
  bool SetSendCodec(const VideoCodec* send_codec, int number_of_cores, size_t max_payload_size);
  // Only one encoder at a time; it is not owned.
  void RegisterExternalEncoder(VideoEncoder* external_encoder, uint8_t payload_type);
  bool DeregisterExternalEncoder(uint8_t payload_type, bool* was_send_codec);
  // False without a current encoder.
  bool SendCodec(VideoCodec* current_send_codec) const;
  // Unknown without a current encoder.
  VideoCodecType SendCodecType() const;
  VCMGenericEncoder* GetEncoder();
  bool SetPeriodicKeyFrames(bool enable);
  bool MatchesCurrentResolution(int width, int height) const;

  // --- receive side ---
  // Replaces an earlier external decoder of the payload type.
  void RegisterExternalDecoder(VideoDecoder* external_decoder, uint8_t payload_type);
  // Releases the current decoder when it wraps this one, and deregisters the
  // payload type's receive codec too.
  bool DeregisterExternalDecoder(uint8_t payload_type);
  bool RegisterReceiveCodec(const VideoCodec* receive_codec, int number_of_cores, bool require_key_frame);
  bool DeregisterReceiveCodec(uint8_t payload_type);
  // False without a current decoder.
  bool ReceiveCodec(VideoCodec* current_receive_codec) const;
  // Unknown without a current decoder.
  VideoCodecType ReceiveCodecType() const;
  bool DecoderRegistered() const;

  // The decoder for the frame's payload type, made and started when the
  // payload type changes; none when that fails.
  VCMGenericDecoder* GetDecoder(const VCMEncodedFrame& frame, VCMDecodedFrameCallback* decoded_frame_callback);
  bool PrefersLateDecoding() const;

  // Makes and starts the decoder of the frame's payload type and copies its
  // record to new_codec. After a failed start the payload type's decoder
  // selection is lowered for the next frame.
  VCMGenericDecoder* CreateAndInitDecoder(const VCMEncodedFrame& frame, VideoCodec* new_codec);
  // An internal decoder: H.264 only.
  VCMGenericDecoder* CreateDecoder(VideoCodecType type, int32_t codec_selected) const;

 private:
  using DecoderMap = std::map<uint8_t, std::unique_ptr<VCMDecoderMapItem>>;
  using ExternalDecoderMap = std::map<uint8_t, std::unique_ptr<VCMExtDecoderMapItem>>;

  bool RequiresEncoderReset(const VideoCodec& new_send_codec) const;
  void DeleteEncoder();
  void ReleaseDecoder(VCMGenericDecoder* decoder) const;
  VCMDecoderMapItem* FindDecoderItem(uint8_t payload_type) const;
  const VCMExtDecoderMapItem* FindExternalDecoderItem(uint8_t payload_type) const;

  int number_of_cores_ = 0;
  size_t max_payload_size_ = kDefaultPayloadSize;
  bool periodic_key_frames_ = false;
  bool pending_encoder_reset_ = true;
  VideoCodec send_codec_;
  VideoCodec receive_codec_;
  uint8_t encoder_payload_type_ = 0;
  VideoEncoder* external_encoder_ = nullptr;
  VideoEncoderRateObserver* const encoder_rate_observer_;
  VCMEncodedFrameCallback* const encoded_frame_callback_;
  std::unique_ptr<VCMGenericEncoder> ptr_encoder_;
  VCMGenericDecoder* ptr_decoder_ = nullptr;  // owned
  DecoderMap dec_map_;
  ExternalDecoderMap dec_external_map_;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_CODEC_DATABASE_H_
