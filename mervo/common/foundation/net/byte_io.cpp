#include "mervo/common/foundation/net/byte_reader.h"
#include "mervo/common/foundation/net/byte_writer.h"

#include <cstring>

namespace mervo {

bool ByteReader::skip(size_t n) {
  if (n > remaining()) return false;
  position_ += n;
  return true;
}

bool ByteReader::readBytes(void* destination, size_t n) {
  if (n > remaining()) return false;
  if (n > 0) std::memcpy(destination, position_, n);
  position_ += n;
  return true;
}

bool ByteReader::readView(StringPiece* view, size_t n) {
  if (n > remaining()) return false;
  *view = StringPiece(position_, static_cast<int32_t>(n));
  position_ += n;
  return true;
}

template <typename T>
bool ByteReader::readBigEndian(T* value) {
  if (sizeof(T) > remaining()) return false;
  T result = 0;
  for (size_t i = 0; i < sizeof(T); ++i) result = static_cast<T>((result << 8) | position_[i]);
  position_ += sizeof(T);
  *value = result;
  return true;
}

bool ByteReader::readUInt8(uint8_t* value) { return readBigEndian(value); }
bool ByteReader::readUInt16(uint16_t* value) { return readBigEndian(value); }
bool ByteReader::readUInt32(uint32_t* value) { return readBigEndian(value); }
bool ByteReader::readUInt64(uint64_t* value) { return readBigEndian(value); }

bool ByteWriter::skip(size_t n) {
  if (n > remaining()) return false;
  position_ += n;
  return true;
}

bool ByteWriter::writeBytes(const void* source, size_t n) {
  if (n > remaining()) return false;
  if (n > 0) std::memcpy(position_, source, n);
  position_ += n;
  return true;
}

template <typename T>
bool ByteWriter::writeBigEndian(T value) {
  if (sizeof(T) > remaining()) return false;
  for (size_t i = 0; i < sizeof(T); ++i) {
    position_[sizeof(T) - 1 - i] = static_cast<uint8_t>(value & 0xFF);
    if constexpr (sizeof(T) > 1) value = static_cast<T>(value >> 8);
  }
  position_ += sizeof(T);
  return true;
}

bool ByteWriter::writeUInt8(uint8_t value) { return writeBigEndian(value); }
bool ByteWriter::writeUInt16(uint16_t value) { return writeBigEndian(value); }
bool ByteWriter::writeUInt32(uint32_t value) { return writeBigEndian(value); }
bool ByteWriter::writeUInt64(uint64_t value) { return writeBigEndian(value); }

}  // namespace mervo
