#pragma once

#include "mervo/common/foundation/base/string_piece.h"

#include <cstddef>
#include <cstdint>

namespace mervo {

// Cursor over bytes it does not own, reading big-endian integers. A read
// that would run past the end returns false and leaves the position as it was.
class ByteReader {
 public:
  ByteReader(const void* data, size_t length)
      : position_(static_cast<const uint8_t*>(data)), end_(position_ + length) {}

  bool skip(size_t n);
  bool readBytes(void* destination, size_t n);
  // The next n bytes as a view into the source, without copying.
  bool readView(StringPiece* view, size_t n);
  bool readUInt8(uint8_t* value);
  bool readUInt16(uint16_t* value);
  bool readUInt32(uint32_t* value);
  bool readUInt64(uint64_t* value);

  size_t remaining() const { return static_cast<size_t>(end_ - position_); }
  const uint8_t* position() const { return position_; }

 private:
  template <typename T>
  bool readBigEndian(T* value);

  const uint8_t* position_;
  const uint8_t* end_;
};

}  // namespace mervo
