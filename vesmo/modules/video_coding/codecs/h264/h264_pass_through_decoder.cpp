/*
 * Wraps received H.264 access units in frames that stay encoded, and reads just enough of the SPS
 * to give them a picture size. Decode searches a unit for its first SPS, H264SpsPictureSize parses
 * that through BitReader, and the decoder remembers the size for later units that carry none. A
 * callback has to be registered before Decode, and a unit with an SPS has to come before those
 * without. One mutex guards the callback and the size, and Decode holds it during the callback,
 * which therefore must not call Decode, Release or RegisterDecodeCompleteCallback.
 */
#include "vesmo/modules/video_coding/codecs/h264/h264_pass_through_decoder.h"

#include <cstring>
#include <vector>

#include "vesmo/branch/common_video/h264/annexb_buffer.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/include/video_frame.h"

namespace vesmo {
namespace {

constexpr int kSpsType = 7;
// Beyond any level's picture; a larger figure is a damaged SPS.
constexpr int kMaxDimension = 16384;

// Exp-Golomb reader over an SPS payload with its emulation-prevention
// bytes removed.
class BitReader {
 public:
  BitReader(const uint8_t* data, size_t size) {
    rbsp_.reserve(size);
    int zeros = 0;
    for (size_t i = 0; i < size; ++i) {
      // In a NAL unit the 3 of 00 00 03 is only padding: 00 00 03 01 is read as 00 00 01. The
      // count restarts there, so zeros before a dropped byte do not count towards the next one.
      if (zeros >= 2 && data[i] == 3) {
        zeros = 0;
        continue;
      }
      zeros = data[i] == 0 ? zeros + 1 : 0;
      rbsp_.push_back(data[i]);
    }
  }

  // Most significant bit first. A count of 0 gives 0, which Ue relies on for the code made of a
  // single 1 bit. The position may have moved when this returns false, so parsing has to stop
  // there.
  bool Bits(int count, uint32_t* out) {
    uint32_t value = 0;
    for (int i = 0; i < count; ++i) {
      if (bit_ >= rbsp_.size() * 8) return false;
      value = (value << 1) | ((rbsp_[bit_ / 8] >> (7 - bit_ % 8)) & 1);
      ++bit_;
    }
    *out = value;
    return true;
  }

  // A code is n zeros, a 1 and n more bits, and means 2^n - 1 plus those bits: 00101 has n = 2 and
  // rest 1, so 4. The limit of 31 zeros keeps the result within 32 bits.
  bool Ue(uint32_t* out) {
    int zeros = 0;
    uint32_t bit = 0;
    while (true) {
      if (!Bits(1, &bit)) return false;
      if (bit) break;
      if (++zeros > 31) return false;
    }
    uint32_t rest = 0;
    if (!Bits(zeros, &rest)) return false;
    *out = static_cast<uint32_t>((uint64_t{1} << zeros) - 1 + rest);
    return true;
  }

  // Codes 0, 1, 2, 3, 4 become 0, 1, -1, 2, -2.
  bool Se(int32_t* out) {
    uint32_t code = 0;
    if (!Ue(&code)) return false;
    *out = (code & 1) ? static_cast<int32_t>((code + 1) / 2) : -static_cast<int32_t>(code / 2);
    return true;
  }

 private:
  std::vector<uint8_t> rbsp_;
  size_t bit_ = 0;
};

// The values are not kept, but the list has to be read to find where it ends. Once next is 0 the
// remaining entries take no bits: a first delta of -8 gives (8 - 8 + 256) % 256 = 0, and the list
// is over after one code.
bool SkipScalingList(BitReader& r, int size) {
  int32_t last = 8;
  int32_t next = 8;
  for (int j = 0; j < size; ++j) {
    if (next != 0) {
      int32_t delta = 0;
      if (!r.Se(&delta)) return false;
      next = (last + delta + 256) % 256;
    }
    last = next == 0 ? last : next;
  }
  return true;
}

bool HasChromaFormat(uint32_t profile) {
  switch (profile) {
    case 100: case 110: case 122: case 244: case 44: case 83: case 86: case 118: case 128: case 138: case 139:
    case 134: case 135:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool H264SpsPictureSize(const uint8_t* sps, size_t size, int* width, int* height) {
  // The low five bits of the header are the unit type: 0x67 & 0x1F is 7. The outputs are written
  // at the very end, so a refused unit leaves them untouched.
  if (!sps || size < 4 || (sps[0] & 0x1F) != kSpsType) return false;
  BitReader r(sps + 1, size - 1);
  uint32_t profile = 0, skipped = 0, value = 0;
  if (!r.Bits(8, &profile) || !r.Bits(16, &skipped) || !r.Ue(&value)) return false;  // constraints, level, id
  // Profiles without this field, such as 66, are 4:2:0, which is format 1.
  uint32_t chroma_format = 1;
  uint32_t separate_planes = 0;
  if (HasChromaFormat(profile)) {
    if (!r.Ue(&chroma_format) || chroma_format > 3) return false;
    if (chroma_format == 3 && !r.Bits(1, &separate_planes)) return false;
    uint32_t matrix_present = 0;
    // Bit depths, then the transform-bypass flag.
    if (!r.Ue(&value) || !r.Ue(&value) || !r.Bits(1, &value) || !r.Bits(1, &matrix_present)) return false;
    if (matrix_present) {
      const int lists = chroma_format == 3 ? 12 : 8;
      for (int i = 0; i < lists; ++i) {
        uint32_t present = 0;
        if (!r.Bits(1, &present)) return false;
        if (present && !SkipScalingList(r, i < 6 ? 16 : 64)) return false;
      }
    }
  }
  uint32_t poc_type = 0;
  if (!r.Ue(&value) || !r.Ue(&poc_type)) return false;  // log2 of the largest frame number
  // Each order count type brings its own fields, and type 2 has none; reading the wrong ones would
  // shift the size fields behind them.
  if (poc_type == 0) {
    if (!r.Ue(&value)) return false;
  } else if (poc_type == 1) {
    int32_t offset = 0;
    uint32_t cycle = 0;
    if (!r.Bits(1, &value) || !r.Se(&offset) || !r.Se(&offset) || !r.Ue(&cycle) || cycle > 255) return false;
    for (uint32_t i = 0; i < cycle; ++i) {
      if (!r.Se(&offset)) return false;
    }
  } else if (poc_type != 2) {
    return false;
  }
  uint32_t width_mbs = 0, height_units = 0, frame_mbs_only = 0;
  // Reference frames and the gaps flag come before the size.
  if (!r.Ue(&value) || !r.Bits(1, &value) || !r.Ue(&width_mbs) || !r.Ue(&height_units) ||
      !r.Bits(1, &frame_mbs_only)) {
    return false;
  }
  if (!frame_mbs_only && !r.Bits(1, &value)) return false;  // adaptive frame/field
  uint32_t cropping = 0;
  if (!r.Bits(1, &value) || !r.Bits(1, &cropping)) return false;  // direct 8x8 inference
  uint32_t crop[4] = {0, 0, 0, 0};                                 // left, right, top, bottom
  for (int i = 0; cropping && i < 4; ++i) {
    if (!r.Ue(&crop[i])) return false;
  }
  // The fields hold the count minus 1, so 1023 is the largest width figure accepted: 1024 * 16 =
  // 16384.
  if (width_mbs >= kMaxDimension / 16 || height_units >= kMaxDimension / 16) return false;
  const int64_t field_factor = frame_mbs_only ? 1 : 2;
  const uint32_t chroma_array = separate_planes ? 0 : chroma_format;
  // Cropping is counted in steps that depend on the chroma format: two columns and two rows for
  // 4:2:0, two columns and one row for 4:2:2. The row step doubles when the stream may hold
  // fields.
  const int64_t crop_x = chroma_array == 0 ? 1 : (chroma_array == 3 ? 1 : 2);
  const int64_t crop_y = (chroma_array == 1 ? 2 : 1) * field_factor;
  // For progressive 4:2:0 at 1920 x 1080, 68 macroblock rows give 1088 lines and a bottom crop of
  // 4 takes off 2 * 4 = 8. The 64-bit sums let an oversized crop turn negative and be refused
  // instead of wrapping.
  const int64_t w = (int64_t{width_mbs} + 1) * 16 - crop_x * (int64_t{crop[0]} + crop[1]);
  const int64_t h = field_factor * (int64_t{height_units} + 1) * 16 - crop_y * (int64_t{crop[2]} + crop[3]);
  if (w <= 0 || h <= 0) return false;
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

H264PassThroughDecoder::H264PassThroughDecoder() { RTC_LOG(LS_INFO) << "H264PassThroughDecoder."; }

H264PassThroughDecoder::~H264PassThroughDecoder() { RTC_LOG(LS_INFO) << "~H264PassThroughDecoder."; }

int32_t H264PassThroughDecoder::InitDecode(const VideoCodec* /*codec_settings*/, int32_t /*number_of_cores*/) {
  RTC_LOG(LS_INFO) << "InitDecode.";
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264PassThroughDecoder::Decode(const EncodedImage& input_image, bool /*missing_frames*/,
                                       const RTPFragmentationHeader* /*fragmentation*/,
                                       const CodecSpecificInfo* /*codec_specific_info*/,
                                       int64_t /*render_time_ms*/) {
  // Release and RegisterDecodeCompleteCallback wait for a running callback, so once either returns
  // the old one is no longer called.
  std::lock_guard<std::mutex> lock(lock_);
  if (!callback_) {
    RTC_LOG(LS_WARNING) << "H264 encode call is null.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  if (!input_image.buffer || input_image.length == 0) {
    return WEBRTC_VIDEO_CODEC_ERR_PARAMETER;
  }
  AnnexBBufferReader reader(input_image.buffer, input_image.length);
  const uint8_t* unit = nullptr;
  size_t unit_size = 0;
  while (reader.ReadNalu(&unit, &unit_size)) {
    // Units ahead of the SPS, such as a delimiter, are passed over in this search but still handed
    // on with the rest.
    if ((unit[0] & 0x1F) != kSpsType) continue;
    int width = 0, height = 0;
    if (!H264SpsPictureSize(unit, unit_size, &width, &height)) {
      RTC_LOG(LS_ERROR) << "Failed to read SPS";
      return WEBRTC_VIDEO_CODEC_ERROR;
    }
    // Stored only after a full parse, so a damaged SPS leaves the earlier size in place.
    width_ = width;
    height_ = height;
    break;
  }
  // A receiver of the relay cannot start from a picture without the
  // parameter sets before it.
  if (width_ == 0) {
    RTC_LOG(LS_WARNING) << "Missing video format. Frame with sps/pps required.";
    return WEBRTC_VIDEO_CODEC_ERROR;
  }
  std::shared_ptr<EncodedDataBuffer> bytes = EncodedDataBuffer::Create(input_image.length, width_, height_);
  std::memcpy(bytes->data(), input_image.buffer, input_image.length);
  bytes->set_size(input_image.length);
  VideoFrame frame;
  frame.set_encoded_data(std::move(bytes));
  frame.SetPreEncoded(kEncodedVideoType, kVideoCodecH264,
                      input_image.frameType == kVideoFrameKey ? kVideoFrameKey : kVideoFrameDelta);
  frame.set_timestamp(input_image.timestamp);
  frame.set_frame_tag(input_image.frameTag);
  callback_->Decoded(frame);
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264PassThroughDecoder::RegisterDecodeCompleteCallback(DecodedImageCallback* callback) {
  std::lock_guard<std::mutex> lock(lock_);
  callback_ = callback;
  return WEBRTC_VIDEO_CODEC_OK;
}

int32_t H264PassThroughDecoder::Release() {
  RTC_LOG(LS_INFO) << "Release.";
  std::lock_guard<std::mutex> lock(lock_);
  // Decoding after this needs a new callback and a new SPS; InitDecode restores neither.
  callback_ = nullptr;
  width_ = 0;
  height_ = 0;
  return WEBRTC_VIDEO_CODEC_OK;
}

}  // namespace vesmo
