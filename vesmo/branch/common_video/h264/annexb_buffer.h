// H.264 Annex B buffers (NAL units behind start codes, as the RTP
// depacketiser builds them) turned into what the decompression session
// takes: a format from the SPS and PPS, and a sample of length-prefixed NAL
// units.
#ifndef VESMO_BRANCH_COMMON_VIDEO_H264_ANNEXB_BUFFER_H_
#define VESMO_BRANCH_COMMON_VIDEO_H264_ANNEXB_BUFFER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/video/h264_session.h"

namespace vesmo {

// Walks the NAL units of an Annex B buffer (3- or 4-byte start codes).
class AnnexBBufferReader {
 public:
  AnnexBBufferReader(const uint8_t* buffer, size_t size);

  // The next unit without its start code; false at the end.
  bool ReadNalu(const uint8_t** out, size_t* out_size);
  // Units not read yet.
  size_t BytesRemaining() const;
  // Type of the next unit, -1 at the end.
  int PeekType() const;

 private:
  struct Unit {
    size_t start;
    size_t size;
  };
  const uint8_t* const buffer_;
  std::vector<Unit> units_;
  size_t next_ = 0;
};

// The first unit behind a 4-byte start code is an SPS, or an access-unit
// delimiter followed by an SPS.
bool H264AnnexBBufferHasVideoFormatDescription(const uint8_t* buffer, size_t size);

// The format of the SPS and the PPS behind it (a leading delimiter
// skipped); null, with an error line, when either is missing or invalid.
std::shared_ptr<const platform::video::H264Format> CreateVideoFormatDescription(const uint8_t* buffer,
                                                                                  size_t size);

// Every unit but a leading delimiter and the parameter sets of a buffer that
// carries a format, each behind its 4-byte big-endian length. False, with an
// error line, when nothing is left to decode.
bool H264AnnexBBufferToSample(const uint8_t* buffer, size_t size,
                              std::unique_ptr<platform::video::H264Sample>* out);

}  // namespace vesmo

#endif  // VESMO_BRANCH_COMMON_VIDEO_H264_ANNEXB_BUFFER_H_
