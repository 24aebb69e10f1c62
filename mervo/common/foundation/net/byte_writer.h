#pragma once

#include <cstddef>
#include <cstdint>

namespace mervo {

// Cursor over a caller's writable range, writing big-endian integers. A
// write that does not fit returns false and writes nothing.
class ByteWriter {
 public:
  ByteWriter(void* buffer, size_t length)
      : begin_(static_cast<uint8_t*>(buffer)), position_(begin_), end_(begin_ + length) {}

  bool skip(size_t n);
  bool writeBytes(const void* source, size_t n);
  bool writeUInt8(uint8_t value);
  bool writeUInt16(uint16_t value);
  bool writeUInt32(uint32_t value);
  bool writeUInt64(uint64_t value);

  size_t remaining() const { return static_cast<size_t>(end_ - position_); }
  // Bytes from the start of the range to the cursor.
  size_t written() const { return static_cast<size_t>(position_ - begin_); }

 private:
  template <typename T>
  bool writeBigEndian(T value);

  uint8_t* begin_;
  uint8_t* position_;
  uint8_t* end_;
};

}  // namespace mervo
