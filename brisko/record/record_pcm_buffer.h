// The byte queue through which the recorder moves raw audio: one contiguous
// block appended at the end and consumed from the front, compacted when the
// end is reached and grown on demand, optionally up to a limit. Every
// operation takes the buffer's mutex, so one thread may write while another
// reads.
#pragma once

#include <cstdint>
#include <mutex>

namespace brisko {

class RecordPCMBuffer {
 public:
  // FreeSpace without a limit.
  static constexpr uint32_t kUnlimitedFreeSpace = 1000000;

  RecordPCMBuffer() = default;
  ~RecordPCMBuffer();

  // With initial_size, a zeroed block of that many bytes replaces any held
  // one (-1 when it cannot be allocated); with 0 the held block stays.
  // max_size limits the unread bytes when growing (0: no limit). Empties
  // the buffer. 0 on success.
  int32_t Init(uint32_t grow_step, uint32_t initial_size, uint32_t max_size);
  // Appends count bytes; returns the new Size, or 0 (nothing written) when
  // they do not fit: over the limit, no memory, or more than 32 bits of
  // bytes held. Count 0 returns Size.
  uint32_t Write(const uint8_t* bytes, uint32_t count);
  // Moves up to count bytes out; returns the number moved.
  uint32_t Read(uint8_t* destination, uint32_t count);
  uint32_t Size();
  uint32_t Capacity();
  // Room left under the limit, or kUnlimitedFreeSpace without one.
  uint32_t FreeSpace();
  // The first unread byte; stable only while no other thread writes.
  const uint8_t* Data();
  // Empties the buffer, keeping the block.
  void Clear();
  // Frees the block.
  void Free();

  RecordPCMBuffer(const RecordPCMBuffer&) = delete;
  RecordPCMBuffer& operator=(const RecordPCMBuffer&) = delete;

 private:
  void FreeLocked();

  uint8_t* base_ = nullptr;
  uint8_t* read_ = nullptr;
  uint32_t size_ = 0;      // unread bytes
  uint32_t end_ = 0;       // offset past the last written byte
  uint32_t capacity_ = 0;  // bytes allocated
  uint32_t max_size_ = 0;
  uint32_t grow_step_ = 0;
  std::mutex mutex_;
};

}  // namespace brisko
