/*
 * Splits an Annex B buffer into NAL units and repackages them for the decoder. AnnexBBufferReader
 * finds the units once, at construction, and then hands them out in order. The format function
 * expects an SPS and then a PPS after an optional delimiter. The sample function skips those same
 * units when the buffer starts with a format, and writes the others behind their lengths.
 */
#include "vesmo/branch/common_video/h264/annexb_buffer.h"

#include "vesmo/branch/rtc_base/logging.h"

namespace vesmo {
namespace {

// NAL unit types, as found in the low five bits of a unit's first byte: 0x67 & 0x1F is 7.
constexpr int kSps = 7;
constexpr int kPps = 8;
constexpr int kAud = 9;

// More than 4 bytes are required, so at least one byte follows the start code.
bool StartsWithLongStartCode(const uint8_t* b, size_t size) {
  return b && size > 4 && b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 1;
}

}  // namespace

// The bytes are not copied: the buffer must outlive the reader and the pointers ReadNalu returns.
// A null buffer leaves the reader without units.
AnnexBBufferReader::AnnexBBufferReader(const uint8_t* buffer, size_t size) : buffer_(buffer) {
  if (!buffer) {
    return;
  }
  std::vector<size_t> starts;  // first byte after each start code
  // Written as i + 3 <= size because size - 3 would wrap around for a buffer under 3 bytes.
  for (size_t i = 0; i + 3 <= size; ++i) {
    if (buffer[i] == 0 && buffer[i + 1] == 0 && buffer[i + 2] == 1) {
      starts.push_back(i + 3);
      // Together with the loop's own step this resumes at the first byte after the start code.
      i += 2;
    }
  }
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = size;
    if (k + 1 < starts.size()) {
      // In 0 0 0 1 67 0 0 0 1 68 the starts are 4 and 9. The end is first 6, then 5, which leaves
      // the one byte 67.
      end = starts[k + 1] - 3;
      // The leading zero of a 4-byte start code belongs to the next code.
      if (end > starts[k] && buffer[end - 1] == 0) {
        --end;
      }
    }
    // Empty units are dropped, so PeekType can read the first byte of any listed unit.
    if (end > starts[k]) {
      units_.push_back({starts[k], end - starts[k]});
    }
  }
}

bool AnnexBBufferReader::ReadNalu(const uint8_t** out, size_t* out_size) {
  if (next_ >= units_.size()) {
    return false;
  }
  *out = buffer_ + units_[next_].start;
  *out_size = units_[next_].size;
  ++next_;
  return true;
}

size_t AnnexBBufferReader::BytesRemaining() const {
  size_t total = 0;
  for (size_t k = next_; k < units_.size(); ++k) {
    total += units_[k].size;
  }
  return total;
}

int AnnexBBufferReader::PeekType() const {
  return next_ < units_.size() ? (buffer_[units_[next_].start] & 0x1F) : -1;
}

bool H264AnnexBBufferHasVideoFormatDescription(const uint8_t* buffer, size_t size) {
  if (!StartsWithLongStartCode(buffer, size)) {
    return false;
  }
  AnnexBBufferReader reader(buffer, size);
  const int first = reader.PeekType();
  if (first == kSps) {
    return true;
  }
  if (first != kAud) {
    return false;
  }
  const uint8_t* unit;
  size_t unit_size;
  reader.ReadNalu(&unit, &unit_size);
  return reader.PeekType() == kSps;
}

std::shared_ptr<const platform::video::H264Format> CreateVideoFormatDescription(const uint8_t* buffer,
                                                                                  size_t size) {
  AnnexBBufferReader reader(buffer, size);
  const uint8_t* unit;
  size_t unit_size;
  if (reader.PeekType() == kAud) {
    reader.ReadNalu(&unit, &unit_size);
  }
  const uint8_t* sps = nullptr;
  size_t sps_size = 0;
  // The type is checked before reading, and the pointer returned refers into the caller's buffer.
  if (reader.PeekType() != kSps || !reader.ReadNalu(&sps, &sps_size)) {
    RTC_LOG(LS_ERROR) << "Failed to read SPS";
    return nullptr;
  }
  const uint8_t* pps = nullptr;
  size_t pps_size = 0;
  if (reader.PeekType() != kPps || !reader.ReadNalu(&pps, &pps_size)) {
    RTC_LOG(LS_ERROR) << "Failed to read PPS";
    return nullptr;
  }
  auto format = platform::video::H264Format::Create(sps, sps_size, pps, pps_size);
  if (!format) {
    RTC_LOG(LS_ERROR) << "Failed to create video format description.";
  }
  return format;
}

bool H264AnnexBBufferToSample(const uint8_t* buffer, size_t size,
                              std::unique_ptr<platform::video::H264Sample>* out) {
  AnnexBBufferReader reader(buffer, size);
  const uint8_t* unit;
  size_t unit_size;
  // A buffer without a leading format skips this block, so a delimiter in front of a delta frame
  // stays in the sample.
  if (H264AnnexBBufferHasVideoFormatDescription(buffer, size)) {
    if (reader.PeekType() == kAud) {
      reader.ReadNalu(&unit, &unit_size);
    }
    // The parameter sets went into the format.
    if (reader.PeekType() == kSps) {
      reader.ReadNalu(&unit, &unit_size);
    }
    if (reader.PeekType() == kPps) {
      reader.ReadNalu(&unit, &unit_size);
    }
  }
  const size_t remaining = reader.BytesRemaining();
  if (remaining == 0) {
    RTC_LOG(LS_ERROR) << "Failed to create sample buffer.";
    return false;
  }
  std::vector<uint8_t> data;
  // Room for sixteen length prefixes; more units only make the vector grow.
  data.reserve(remaining + 4 * 16);
  while (reader.ReadNalu(&unit, &unit_size)) {
    // Highest byte first: a unit of 300 bytes gets the prefix 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
      data.push_back(static_cast<uint8_t>(unit_size >> shift));
    }
    data.insert(data.end(), unit, unit + unit_size);
  }
  *out = std::make_unique<platform::video::H264Sample>(std::move(data));
  return true;
}

}  // namespace vesmo
