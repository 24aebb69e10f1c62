/*
 * Queues encoded video and PCM audio between threads, copying bytes in and out under a mutex per
 * buffer. Video goes through a ring of preallocated slots, where a slot's size field doubles as
 * its in-use mark. Audio sits at the front of one flat block, and each read shifts the rest down.
 * Both drop everything queued when they run full, so a slow reader loses old data and the writer
 * never waits. Audio also keeps the time of its last read, from which silence is paced.
 */
#include "brisko/base/av_buffers.h"

#include <cstring>

#include "brisko/brisko.h"

namespace brisko {

AVVideoCircleBuffer::AVVideoCircleBuffer(int32_t capacity, const std::string& name)
    : capacity_(capacity), name_(name) {
  Log(kAVLogInfo, "AVVideoCircleBuffer::AVVideoCircleBuffer ctor this:%p\n", static_cast<void*>(this));
  slots_.resize(capacity_ > 0 ? capacity_ : 0);
  for (Slot& slot : slots_) {
    // Left uninitialised on purpose of cost: nothing reads a slot before Push has filled it and
    // set its size.
    slot.area = std::make_unique_for_overwrite<uint8_t[]>(kSlotBytes);
    slot.frame.data = slot.area.get();
    slot.frame.size = 0;
    slot.frame.type = kAVFrameH264;
    slot.frame.fps = 30;
  }
}

AVVideoCircleBuffer::~AVVideoCircleBuffer() {
  slots_.clear();
  Log(kAVLogInfo, "AVVideoCircleBuffer::AVVideoCircleBuffer dtor this:%p\n", static_cast<void*>(this));
}

bool AVVideoCircleBuffer::FullLocked() const {
  // Equal indices mean either empty or full; the size of the slot there decides. This holds only
  // because freed slots are set back to 0. The Locked helpers expect the caller to hold mutex_,
  // which is not recursive.
  return read_ == write_ && slots_[write_].frame.size != 0;
}

int32_t AVVideoCircleBuffer::SizeLocked() const {
  if (FullLocked()) {
    return capacity_;
  }
  // Adding capacity_ keeps the difference from going negative after a wrap: with 10 slots, read_ 8
  // and write_ 3 it is (10 + 3 - 8) % 10 = 5.
  return (capacity_ + write_ - read_) % capacity_;
}

void AVVideoCircleBuffer::ClearLocked() {
  for (Slot& slot : slots_) {
    slot.frame.size = 0;
  }
  read_ = 0;
  write_ = 0;
}

int32_t AVVideoCircleBuffer::Push(const AVVideoFrameData& frame) {
  // Unit sizes come from a remote sender: never copy past a slot.
  if (frame.size <= 0 || frame.size > kSlotBytes || frame.data == nullptr) {
    Log(kAVLogWarning, "video buffer refuses a frame of %d bytes, this:%p\n", frame.size, static_cast<void*>(this));
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (FullLocked()) {
    // Afterwards write_ is 0, so the slot must be looked up after the flush.
    ClearLocked();
    Log(kAVLogWarning, "video buffer is full flush %d frames, this:%p\n", capacity_, static_cast<void*>(this));
  }
  Slot& slot = slots_[write_];
  std::memcpy(slot.area.get(), frame.data, static_cast<size_t>(frame.size));
  slot.frame.size = frame.size;
  write_ = (write_ + 1) % capacity_;
  return SizeLocked();
}

int32_t AVVideoCircleBuffer::Pop(AVVideoFrameData* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  Slot& slot = slots_[read_];
  if (read_ == write_ && slot.frame.size == 0) {
    frame->size = 0;
    return 0;
  }
  int32_t size = slot.frame.size;
  std::memcpy(frame->data, slot.area.get(), static_cast<size_t>(size));
  frame->size = size;
  // Must be cleared before the indices can meet again, or an emptied ring would look full.
  slot.frame.size = 0;
  read_ = (read_ + 1) % capacity_;
  return size;
}

int32_t AVVideoCircleBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Counted first, because ClearLocked resets what the count is made from.
  int32_t queued = SizeLocked();
  ClearLocked();
  return queued;
}

int32_t AVVideoCircleBuffer::Size() {
  std::lock_guard<std::mutex> lock(mutex_);
  return SizeLocked();
}

AVAudioBuffer::AVAudioBuffer(int32_t sample_rate, int32_t channels, int32_t duration_ms, const std::string& name,
                             Clock clock)
    : sample_rate_(sample_rate),
      channels_(channels),
      capacity_(static_cast<int32_t>((duration_ms / 1000.0) * sample_rate * channels * 2)),
      name_(name),
      clock_(std::move(clock)) {
  Log(kAVLogInfo, "AVAudioBuffer ctor, this:%p url:%s\n", static_cast<void*>(this), name_.c_str());
  // A negative duration ends up as an empty buffer, which refuses every block of one byte or more.
  if (capacity_ < 0) {
    capacity_ = 0;
  }
  data_ = std::make_unique_for_overwrite<uint8_t[]>(static_cast<size_t>(capacity_));
  // Silence is timed from construction until the first read.
  last_read_.store(NowRep());
}

AVAudioBuffer::~AVAudioBuffer() {
  data_.reset();
  Log(kAVLogInfo, "AVAudioBuffer dtor, this:%p \n", static_cast<void*>(this));
}

int64_t AVAudioBuffer::NowRep() const {
  auto now = clock_ ? clock_() : std::chrono::steady_clock::now();
  return now.time_since_epoch().count();
}

int64_t AVAudioBuffer::BytesPerSecond() const {
  return static_cast<int64_t>(sample_rate_) * channels_ * 2;
}

int32_t AVAudioBuffer::Write(const uint8_t* bytes, int32_t len) {
  // A block larger than the whole buffer would run past its end.
  if (len < 0 || len > capacity_ || (len > 0 && bytes == nullptr)) {
    Log(kAVLogWarning, "audio buffer refuses a block of %d bytes, capacity %d, this:%p\n", len, capacity_,
        static_cast<void*>(this));
    return -1;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  // Reaching capacity counts as full, so a block of exactly capacity_ bytes flushes and then fills
  // the buffer. Since len is at most capacity_, the copy always fits after the flush.
  if (len + used_ >= capacity_) {
    Log(kAVLogWarning, "audio buffer is full, flush it, this:%p\n", static_cast<void*>(this));
    used_ = 0;
  }
  if (len > 0) {
    std::memcpy(data_.get() + used_, bytes, static_cast<size_t>(len));
  }
  used_ += len;
  return len;
}

int32_t AVAudioBuffer::Read(uint8_t* out, int32_t len) {
  std::lock_guard<std::mutex> lock(mutex_);
  // All or nothing: a short buffer is left as it is, and last_read_ does not move, so the silence
  // timer keeps running.
  if (len < 0 || used_ < len) {
    return 0;
  }
  if (len > 0) {
    std::memcpy(out, data_.get(), static_cast<size_t>(len));
    // memmove, because the two ranges overlap whenever more than len bytes remain.
    std::memmove(data_.get(), data_.get() + len, static_cast<size_t>(used_ - len));
  }
  used_ -= len;
  last_read_.store(NowRep());
  return len;
}

int32_t AVAudioBuffer::ReadSilence(uint8_t* out, int32_t len) {
  using std::chrono::steady_clock;
  auto elapsed = steady_clock::duration(NowRep() - last_read_.load());
  int64_t elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // 1920 bytes at 48 kHz stereo are 1920 * 1000 / 192000 = 10 ms. Queued audio is not looked at,
  // so a caller tries Read first.
  if (len < 0 || elapsed_ms < static_cast<int64_t>(len) * 1000 / BytesPerSecond()) {
    return 0;
  }
  if (len > 0) {
    std::memset(out, 0, static_cast<size_t>(len));
  }
  last_read_.store(NowRep());
  return len;
}

int32_t AVAudioBuffer::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  used_ = 0;
  return 0;
}

int32_t AVAudioBuffer::DurationMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Widened before the multiplication, as used_ * 1000 leaves the 32-bit range above about 2.1
  // million bytes.
  return static_cast<int32_t>(static_cast<int64_t>(used_) * 1000 / BytesPerSecond());
}

}  // namespace brisko
