// The send channel's view of what the encoder produced, and the adapter the
// video coding module reports to after each encoded frame: it hands a
// summary of the image and the external encoder's bitrate and intra
// requests to the channel.
#ifndef VESMO_VIDEO_POST_ENCODE_OBSERVER_ADAPTER_H_
#define VESMO_VIDEO_POST_ENCODE_OBSERVER_ADAPTER_H_

#include <cstddef>
#include <cstdint>

#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"

namespace vesmo {

// Summary of one encoded image; the bytes are valid during the call only.
struct EncodedFrame {
  const uint8_t* data = nullptr;
  size_t length = 0;
  FrameType frame_type = kEmptyFrame;
  uint32_t encoded_width = 0;
  uint32_t encoded_height = 0;
  uint32_t timestamp = 0;  // RTP, 90 kHz
  int64_t capture_time_ms = 0;
};

class EncodedFrameObserver {
 public:
  virtual void OnEncodedFrame(const EncodedFrame& encoded_frame) = 0;
  virtual void OnEncodeTiming(int64_t /*capture_ntp_ms*/, int /*encode_duration_ms*/) {}
  virtual void OnSetExternEncodeBitRate(uint32_t bitrate_bps) = 0;
  virtual void OnForceExternEncodeIntraFrame() = 0;

 protected:
  virtual ~EncodedFrameObserver() = default;
};

class PostEncodeObserverAdapter : public EncodedImageCallback {
 public:
  // A null observer makes every report a no-op.
  explicit PostEncodeObserverAdapter(EncodedFrameObserver* observer);
  ~PostEncodeObserverAdapter() override;
  PostEncodeObserverAdapter(const PostEncodeObserverAdapter&) = delete;
  PostEncodeObserverAdapter& operator=(const PostEncodeObserverAdapter&) = delete;

  // 0.
  int32_t Encoded(const EncodedImage& encoded_image, const CodecSpecificInfo* codec_specific_info,
                  const RTPFragmentationHeader* fragmentation) override;
  void SetExternalBitrate(uint32_t bitrate_bps) override;
  void ForceExternalIntra() override;

 private:
  EncodedFrameObserver* const observer_;
};

}  // namespace vesmo

#endif  // VESMO_VIDEO_POST_ENCODE_OBSERVER_ADAPTER_H_
