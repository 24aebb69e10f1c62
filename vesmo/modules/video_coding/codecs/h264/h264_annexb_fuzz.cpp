// Arbitrary bytes as a received H.264 frame: format detection and creation,
// the conversion to a length-prefixed sample, and both decoders.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vesmo/branch/common_video/h264/annexb_buffer.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_decoder_impl.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_video_toolbox_decoder.h"

namespace {

// Receives decoded pictures and reads their edge samples, so that plane pointers, strides or
// heights that disagree lead to an out-of-range read here.
struct Discard : public vesmo::DecodedImageCallback {
  int32_t Decoded(vesmo::VideoFrame& frame) override {
    // Touch the picture's corners so a wrong plane size shows up.
    const auto& b = frame.video_frame_buffer();
    if (b && b->DataY()) {
      sink += b->DataY()[0] + b->DataY()[(b->height() - 1) * b->StrideY() + b->width() - 1];
      // Chroma sizes round up: for a 5x3 picture the last V sample is at row 1, column 2.
      sink += b->DataV()[((b->height() + 1) / 2 - 1) * b->StrideV() + (b->width() + 1) / 2 - 1];
    }
    return 0;
  }
  unsigned sink = 0;
};

}  // namespace

// Bit 0 of the first byte picks key or delta, and the rest is the frame. A delta stops early in
// the software decoder, which wants a key frame first, so only odd first bytes reach OpenH264.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
    return true;
  }();
  (void)quiet;
  // An empty input has no type byte; 65536 bytes is the largest size accepted.
  if (size == 0 || size > 1 << 16) {
    return 0;
  }
  // First byte: frame type; the rest is the frame.
  const bool key = data[0] & 1;
  // The copy has its own allocation, so reads past the frame's end can be detected. A one-byte
  // input gives an empty frame.
  std::vector<uint8_t> frame(data + 1, data + size);

  vesmo::H264AnnexBBufferHasVideoFormatDescription(frame.data(), frame.size());
  vesmo::CreateVideoFormatDescription(frame.data(), frame.size());
  std::unique_ptr<platform::video::H264Sample> sample;
  vesmo::H264AnnexBBufferToSample(frame.data(), frame.size(), &sample);

  vesmo::EncodedImage image(frame.data(), frame.size(), frame.size());
  image.frameType = key ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta;
  vesmo::CodecSpecificInfo info;
  info.codecType = vesmo::kVideoCodecH264;
  vesmo::VideoCodec codec;
  Discard out;
  {
    // The scope destroys this decoder before the next one is built; the callback object outlives
    // both.
    vesmo::H264DecoderImpl software;
    software.InitDecode(&codec, 1);
    software.RegisterDecodeCompleteCallback(&out);
    software.Decode(image, false, nullptr, &info);
  }
  {
    vesmo::H264VideoToolboxDecoder platform_decoder;
    platform_decoder.InitDecode(&codec, 1);
    platform_decoder.RegisterDecodeCompleteCallback(&out);
    platform_decoder.Decode(image, false, nullptr, &info);
    // The same frame again, now meeting whatever state the first call left behind.
    platform_decoder.Decode(image, false, nullptr, &info);
  }
  return 0;
}
