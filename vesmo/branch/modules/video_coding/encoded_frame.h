// An encoded frame as the receive side hands it to a decoder: an encoded
// image that owns its bytes, with render time, payload type, codec-specific
// information and whether a frame before it is missing.
#ifndef VESMO_BRANCH_MODULES_VIDEO_CODING_ENCODED_FRAME_H_
#define VESMO_BRANCH_MODULES_VIDEO_CODING_ENCODED_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "vesmo/branch/common_video/include/video_rotation.h"
#include "vesmo/branch/modules/include/codec_frame_info.h"
#include "vesmo/branch/modules/include/frame_type.h"
#include "vesmo/branch/modules/include/module_common_types.h"
#include "vesmo/modules/include/encoded_image.h"
#include "vesmo/modules/include/video_codec.h"

namespace vesmo {

class VCMEncodedFrame : protected vesmo::EncodedImage {
 public:
  VCMEncodedFrame();
  explicit VCMEncodedFrame(const vesmo::EncodedImage& rhs);  // copies the bytes
  VCMEncodedFrame(const VCMEncodedFrame& rhs);        // copies the bytes
  VCMEncodedFrame& operator=(const VCMEncodedFrame&) = delete;
  virtual ~VCMEncodedFrame();

  // Back to the constructed state, releasing the bytes.
  void Free();

  void SetRenderTime(int64_t render_time_ms) { render_time_ms_ = render_time_ms; }
  void SetEncodedSize(uint32_t width, uint32_t height) {
    encodedWidth = width;
    encodedHeight = height;
  }
  // The value the received packets' header records carry to the decoder.
  void SetFrameTag(uint64_t tag) { frameTag = tag; }

  const vesmo::EncodedImage& EncodedImage() const { return static_cast<const vesmo::EncodedImage&>(*this); }
  const uint8_t* Buffer() const { return buffer; }
  size_t Length() const { return length; }
  size_t Size() const { return size; }
  uint32_t TimeStamp() const { return timestamp; }
  int64_t NtpTimeMs() const { return ntpTimeMs; }
  int64_t RenderTimeMs() const { return render_time_ms_; }
  vesmo::FrameType FrameType() const { return frameType; }
  VideoRotation rotation() const { return vesmo::EncodedImage::rotation; }
  bool Complete() const { return completeFrame; }
  // A frame before this one never reached the decoder.
  bool MissingFrame() const { return missing_frame_; }
  uint8_t PayloadType() const { return payload_type_; }
  uint64_t FrameTag() const { return frameTag; }
  VideoCodecType Codec() const { return codec_; }
  const CodecSpecificInfo* CodecSpecific() const { return &codec_specific_info_; }
  const RTPFragmentationHeader* FragmentationHeader() const { return &fragmentation_; }

 protected:
  // Makes the buffer hold at least minimum_size bytes, keeping its contents.
  void VerifyAndAllocate(size_t minimum_size);
  void Reset();
  void CopyCodecSpecific(const RTPVideoHeader* header);

  int64_t render_time_ms_;
  uint8_t payload_type_;
  bool missing_frame_;
  CodecSpecificInfo codec_specific_info_;
  VideoCodecType codec_;
  RTPFragmentationHeader fragmentation_;
  // The rotation comes with the packet that carries the marker bit.
  bool rotation_set_;

 private:
  std::unique_ptr<uint8_t[]> storage_;
};

}  // namespace vesmo

#endif  // VESMO_BRANCH_MODULES_VIDEO_CODING_ENCODED_FRAME_H_
