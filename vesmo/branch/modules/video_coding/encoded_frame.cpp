/*
 * Holds an encoded frame in memory of its own. storage_ owns the bytes while buffer and size
 * mirror it, so the three change together in VerifyAndAllocate and Free; length counts the bytes
 * in use. Reset clears the metadata but keeps the allocation for the next frame, whereas Free
 * gives it up as well. CopyCodecSpecific merges the header of one packet after another into the
 * information for the whole frame.
 */
#include "vesmo/branch/modules/video_coding/encoded_frame.h"

#include <cstring>

#include "vesmo/modules/video_coding/jitter_buffer_common.h"

namespace vesmo {

VCMEncodedFrame::VCMEncodedFrame()
    : render_time_ms_(-1),
      payload_type_(0),
      missing_frame_(false),
      codec_(kVideoCodecUnknown),
      rotation_set_(false) {}

VCMEncodedFrame::VCMEncodedFrame(const vesmo::EncodedImage& rhs)
    : vesmo::EncodedImage(rhs),
      render_time_ms_(-1),
      payload_type_(0),
      missing_frame_(false),
      codec_(kVideoCodecUnknown),
      rotation_set_(false) {
  // Cleared before VerifyAndAllocate: with a size carried over from rhs it could return early and
  // leave storage_ empty.
  buffer = nullptr;
  size = 0;
  length = 0;
  if (rhs.buffer != nullptr && rhs.length > 0) {
    VerifyAndAllocate(rhs.length);
    std::memcpy(buffer, rhs.buffer, rhs.length);
    length = rhs.length;
  }
}

VCMEncodedFrame::VCMEncodedFrame(const VCMEncodedFrame& rhs)
    : vesmo::EncodedImage(rhs),
      render_time_ms_(rhs.render_time_ms_),
      payload_type_(rhs.payload_type_),
      missing_frame_(rhs.missing_frame_),
      codec_specific_info_(rhs.codec_specific_info_),
      codec_(rhs.codec_),
      fragmentation_(rhs.fragmentation_),
      rotation_set_(rhs.rotation_set_) {
  // Only rhs.length bytes are allocated, so the copy's size may be smaller than that of rhs.
  // Pointers into the old bytes held by a derived class must be moved by that class.
  buffer = nullptr;
  size = 0;
  length = 0;
  if (rhs.buffer != nullptr && rhs.length > 0) {
    VerifyAndAllocate(rhs.length);
    std::memcpy(buffer, rhs.buffer, rhs.length);
    length = rhs.length;
  }
}

VCMEncodedFrame::~VCMEncodedFrame() = default;

void VCMEncodedFrame::Free() {
  // Reset leaves storage_, buffer and size alone. A size left behind here would make
  // VerifyAndAllocate skip an allocation it needs.
  Reset();
  storage_.reset();
  buffer = nullptr;
  size = 0;
}

void VCMEncodedFrame::Reset() {
  render_time_ms_ = -1;
  timestamp = 0;
  ntpTimeMs = 0;
  payload_type_ = 0;
  frameType = kVideoFrameDelta;
  encodedWidth = 0;
  encodedHeight = 0;
  completeFrame = false;
  missing_frame_ = false;
  // Only the count of used bytes drops, so a reused frame allocates again only when it outgrows
  // size.
  length = 0;
  codec_specific_info_ = CodecSpecificInfo{};
  codec_ = kVideoCodecUnknown;
  fragmentation_ = RTPFragmentationHeader{};
  vesmo::EncodedImage::rotation = kVideoRotation_0;
  rotation_set_ = false;
  frameTag = 0;
}

void VCMEncodedFrame::CopyCodecSpecific(const RTPVideoHeader* header) {
  if (header == nullptr) return;
  switch (header->codec) {
    case kVideoCodecVP8: {
      CodecSpecificInfoVP8& vp8 = codec_specific_info_.codecSpecific.vp8;
      // The defaults are set once, when the type turns to VP8; later packets overwrite only what
      // they carry.
      if (codec_specific_info_.codecType != kVideoCodecVP8) {
        // The frame's first packet.
        vp8.pictureId = -1;
        vp8.temporalIdx = 0;
        vp8.layerSync = false;
        vp8.keyIdx = -1;
        codec_specific_info_.codecType = kVideoCodecVP8;
      }
      const RTPVideoHeaderVP8& in = header->codecHeader.vp8;
      vp8.nonReference = in.nonReference;
      // A packet without an id keeps the earlier one: 17 followed by none stays 17.
      if (in.pictureId != kNoPictureId) vp8.pictureId = in.pictureId;
      // layerSync is taken only along with a temporal index.
      if (in.temporalIdx != kNoTemporalIdx) {
        vp8.temporalIdx = in.temporalIdx;
        vp8.layerSync = in.layerSync;
      }
      if (in.keyIdx != -1) vp8.keyIdx = static_cast<int8_t>(in.keyIdx);
      break;
    }
    case kVideoCodecVP9: {
      CodecSpecificInfoVP9& vp9 = codec_specific_info_.codecSpecific.vp9;
      const RTPVideoHeaderVP9& in = header->codecHeader.vp9;
      // Unlike VP8, each VP9 packet overwrites these fields, so the last one inserted decides.
      codec_specific_info_.codecType = kVideoCodecVP9;
      vp9.pictureId = in.pictureId;
      vp9.interPicPredicted = in.interPicPredicted;
      vp9.flexibleMode = in.flexibleMode;
      vp9.temporalIdx = in.temporalIdx;
      vp9.spatialIdx = in.spatialIdx;
      vp9.temporalUpSwitch = in.temporalUpSwitch;
      vp9.interLayerPredicted = in.interLayerPredicted;
      vp9.tl0PicIdx = in.tl0PicIdx;
      break;
    }
    case kVideoCodecH264:
      codec_specific_info_.codecType = kVideoCodecH264;
      codec_specific_info_.codecSpecific.h264.packetizationMode = header->codecHeader.h264.packetizationMode;
      break;
    default:
      codec_specific_info_.codecType = kVideoCodecUnknown;
      break;
  }
}

void VCMEncodedFrame::VerifyAndAllocate(size_t minimum_size) {
  // Pointers into the buffer stay valid on this path; after growth they dangle and the caller has
  // to move them.
  if (minimum_size <= size) return;
  std::unique_ptr<uint8_t[]> grown(new uint8_t[minimum_size]);
  // Must come before storage_ is replaced, as that frees the old block. It copies by size, so it
  // does not depend on length being up to date.
  if (buffer != nullptr && size > 0) std::memcpy(grown.get(), buffer, size);
  storage_ = std::move(grown);
  buffer = storage_.get();
  size = minimum_size;
}

}  // namespace vesmo
