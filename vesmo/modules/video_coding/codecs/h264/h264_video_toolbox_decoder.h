// The H.264 decoder over the platform's decompression session: frames are
// decoded asynchronously, each picture copied into an I420 frame of this
// decoder and handed on from the session's thread.
#ifndef VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_VIDEO_TOOLBOX_DECODER_H_
#define VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_VIDEO_TOOLBOX_DECODER_H_

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/video/h264_session.h"
#include "vesmo/branch/common_video/include/i420_buffer_pool.h"
#include "vesmo/modules/video_coding/include/video_codec_interface.h"

namespace vesmo {

class H264VideoToolboxDecoder : public VideoDecoder {
 public:
  H264VideoToolboxDecoder();
  ~H264VideoToolboxDecoder() override;

  int32_t InitDecode(const VideoCodec* codec_settings, int32_t number_of_cores) override;
  int32_t Decode(const EncodedImage& input_image, bool missing_frames, const RTPFragmentationHeader* fragmentation,
                 const CodecSpecificInfo* codec_specific_info = nullptr, int64_t render_time_ms = -1) override;
  int32_t RegisterDecodeCompleteCallback(DecodedImageCallback* callback) override;
  int32_t Release() override;
  bool PrefersLateDecoding() const override { return true; }
  const char* ImplementationName() const override { return "VideoToolbox"; }

 private:
  struct FrameDecodeParams {
    DecodedImageCallback* callback;
    uint32_t timestamp;
    uint64_t frame_tag;
  };

  int ResetDecompressionSession();
  void DestroyDecompressionSession();
  void OnOutput(void* frame_ref, int status, platform::video::PlanarPicture* picture);

  std::mutex decoder_lock_;
  DecodedImageCallback* callback_ = nullptr;
  std::shared_ptr<const platform::video::H264Format> video_format_;
  std::unique_ptr<platform::video::Session> session_;

  // Output side, on the session's thread. Each decoder has its own: one
  // stream's failure or picture never reaches another's.
  std::mutex output_lock_;
  VideoFrame output_frame_;
  I420BufferPool output_pool_;
  std::atomic<bool> decode_error_{false};
};

}  // namespace vesmo

#endif  // VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_VIDEO_TOOLBOX_DECODER_H_
