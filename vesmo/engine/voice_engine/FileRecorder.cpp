#include "vesmo/engine/voice_engine/FileRecorder.h"

#include <strings.h>

#include <cstring>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/voice/utility.h"

namespace vesmo {
namespace {

constexpr size_t kWavHeaderSize = 44;

void PutLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

void PutLe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// A canonical 16-bit PCM header for the given data size.
void WriteWavHeader(std::FILE* file, int sample_rate_hz, size_t channels, size_t data_bytes) {
  uint8_t header[kWavHeaderSize];
  std::memcpy(header, "RIFF", 4);
  PutLe32(header + 4, static_cast<uint32_t>(36 + data_bytes));
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 16);
  PutLe16(header + 20, 1);  // PCM
  PutLe16(header + 22, static_cast<uint16_t>(channels));
  PutLe32(header + 24, static_cast<uint32_t>(sample_rate_hz));
  PutLe32(header + 28, static_cast<uint32_t>(sample_rate_hz * channels * 2));
  PutLe16(header + 32, static_cast<uint16_t>(channels * 2));
  PutLe16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, static_cast<uint32_t>(data_bytes));
  std::fseek(file, 0, SEEK_SET);
  std::fwrite(header, 1, sizeof(header), file);
  std::fseek(file, 0, SEEK_END);
}

}  // namespace

std::unique_ptr<FileRecorder> FileRecorder::Create(int32_t id, FileFormat format, size_t max_size_bytes) {
  if (format != FileFormat::kWav) return nullptr;
  return std::unique_ptr<FileRecorder>(new FileRecorder(id, format, max_size_bytes));
}

FileRecorder::FileRecorder(int32_t id, FileFormat format, size_t max_size_bytes)
    : id_(id), format_(format), max_size_bytes_(max_size_bytes) {}

FileRecorder::~FileRecorder() {
  std::lock_guard<std::mutex> guard(lock_);
  CloseLocked();
}

void FileRecorder::RegisterCallback(FileCallback* callback) {
  std::lock_guard<std::mutex> guard(lock_);
  callback_ = callback;
}

int32_t FileRecorder::StartRecordingAudioFile(const std::string& file_name, const CodecInst& codec) {
  // 16-bit linear only; the G.711 forms would need their own sample coding.
  if (strcasecmp(codec.plname, "L16") != 0 || codec.plfreq <= 0 || codec.plfreq > 48000 ||
      (codec.channels != 1 && codec.channels != 2) || file_name.empty()) {
    return -1;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ != nullptr) return -1;
  file_ = std::fopen(file_name.c_str(), "wb");
  if (file_ == nullptr) {
    RTC_LOG(LS_ERROR) << "FileRecorder cannot create " << file_name;
    return -1;
  }
  codec_ = codec;
  data_bytes_ = 0;
  WriteWavHeader(file_, codec_.plfreq, codec_.channels, 0);
  return 0;
}

void FileRecorder::CloseLocked() {
  if (file_ == nullptr) return;
  WriteWavHeader(file_, codec_.plfreq, codec_.channels, data_bytes_);
  std::fclose(file_);
  file_ = nullptr;
}

int32_t FileRecorder::StopRecording() {
  std::lock_guard<std::mutex> guard(lock_);
  if (file_ == nullptr) return -1;
  CloseLocked();
  return 0;
}

bool FileRecorder::IsRecording() const {
  std::lock_guard<std::mutex> guard(lock_);
  return file_ != nullptr;
}

int32_t FileRecorder::RecordAudioToFile(const AudioFrame& frame) {
  FileCallback* ended = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (file_ == nullptr) return -1;
    converted_.Reset();
    converted_.sample_rate_hz_ = codec_.plfreq;
    converted_.num_channels_ = codec_.channels;
    RemixAndResample(frame, &resampler_, &converted_);
    const size_t bytes = converted_.samples_per_channel_ * converted_.num_channels_ * sizeof(int16_t);
    if (max_size_bytes_ > 0 && data_bytes_ + bytes > max_size_bytes_) {
      CloseLocked();
      ended = callback_;
    } else if (bytes > 0) {
      // WAV samples are little-endian, as are the hosts this runs on.
      if (std::fwrite(converted_.data(), 1, bytes, file_) != bytes) {
        CloseLocked();
        ended = callback_;
      } else {
        data_bytes_ += bytes;
      }
    }
  }
  if (ended != nullptr) ended->RecordFileEnded(id_);
  return 0;
}

}  // namespace vesmo
