// The receive side's decoder wrapper, and the callback that matches each
// decoded picture with the timing data recorded when its frame went in.
#ifndef VESMO_MODULES_VIDEO_CODING_GENERIC_DECODER_H_
#define VESMO_MODULES_VIDEO_CODING_GENERIC_DECODER_H_

#include <atomic>
#include <cstdint>

#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/modules/include/video_codec.h"
#include "vesmo/modules/include/video_frame.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"
#include "vesmo/modules/video_coding/include/video_coding_defines.h"
#include "vesmo/modules/video_coding/timestamp_map.h"

namespace vesmo {

class Clock;
class VCMEncodedFrame;
class VCMTiming;

// Decoders may deliver from a thread of their own, so the receive callback
// and the timestamp map share one lock.
class VCMDecodedFrameCallback : public DecodedImageCallback {
 public:
  VCMDecodedFrameCallback(VCMTiming* timing, Clock* clock);
  ~VCMDecodedFrameCallback() override;
  VCMDecodedFrameCallback(const VCMDecodedFrameCallback&) = delete;
  VCMDecodedFrameCallback& operator=(const VCMDecodedFrameCallback&) = delete;

  void SetUserReceiveCallback(VCMReceiveCallback* receiveCallback);
  VCMReceiveCallback* UserReceiveCallback();

  int32_t Decoded(VideoFrame& decodedImage) override;
  // A negative decode time is measured from the frame's decode start.
  int32_t Decoded(VideoFrame& decodedImage, int64_t decode_time_ms) override;
  // -1 without a receive callback.
  int32_t ReceivedDecodedReferenceFrame(const uint64_t pictureId) override;
  int32_t ReceivedDecodedFrame(const uint64_t pictureId) override;

  uint64_t LastReceivedPictureID() const;
  void OnDecoderImplementationName(const char* implementation_name);

  // Keeps a copy of the frame's timing data under its timestamp.
  void Map(uint32_t timestamp, const VCMFrameInformation* frameInfo);
  // -1 when the timestamp has no entry.
  int32_t Pop(uint32_t timestamp);

 private:
  CriticalSection crit_sect_;
  Clock* const clock_;
  VCMReceiveCallback* receive_callback_ = nullptr;  // guarded by crit_sect_
  VCMTiming* const timing_;
  VCMTimestampMap timestamp_map_;  // guarded by crit_sect_
  std::atomic<uint64_t> last_received_picture_id_{0};
};

class VCMGenericDecoder {
  friend class VCMCodecDataBase;

 public:
  // A decoder that is not external belongs to the wrapper.
  explicit VCMGenericDecoder(VideoDecoder* decoder, bool isExternal = false);
  ~VCMGenericDecoder();
  VCMGenericDecoder(const VCMGenericDecoder&) = delete;
  VCMGenericDecoder& operator=(const VCMGenericDecoder&) = delete;

  // The decoder's result (negative on failure).
  int32_t InitDecode(const VideoCodec* settings, int32_t numberOfCores);
  // Records the frame's timing data, then decodes it; the decoder's result.
  int32_t Decode(const VCMEncodedFrame& inputFrame, int64_t nowMs);
  int32_t Release();
  int32_t RegisterDecodeCompleteCallback(VCMDecodedFrameCallback* callback);

  bool External() const;
  bool PrefersLateDecoding() const;

 private:
  VCMDecodedFrameCallback* callback_ = nullptr;
  VCMFrameInformation frame_infos_[kDecoderFrameMemoryLength];
  uint32_t next_frame_info_idx_ = 0;
  VideoDecoder* const decoder_;
  VideoCodecType codec_type_ = kVideoCodecUnknown;
  const bool is_external_;
  bool key_frame_decoded_ = false;
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_GENERIC_DECODER_H_
