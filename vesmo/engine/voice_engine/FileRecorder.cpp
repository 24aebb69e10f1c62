#include "vesmo/engine/voice_engine/FileRecorder.h"

namespace vesmo {

std::unique_ptr<FileRecorder> FileRecorder::Create(int32_t id, FileFormat format, size_t max_size_bytes) {
  if (format != FileFormat::kWav) return nullptr;
  return std::unique_ptr<FileRecorder>(new FileRecorder(id, format, max_size_bytes));
}
FileRecorder::FileRecorder(int32_t id, FileFormat format, size_t max_size_bytes)
    : id_(id), format_(format), max_size_bytes_(max_size_bytes) {}
FileRecorder::~FileRecorder() = default;
void FileRecorder::RegisterCallback(FileCallback* callback) { callback_ = callback; }
int32_t FileRecorder::StartRecordingAudioFile(const std::string&, const CodecInst&) { return -1; }
int32_t FileRecorder::StopRecording() { return -1; }
bool FileRecorder::IsRecording() const { return false; }
int32_t FileRecorder::RecordAudioToFile(const AudioFrame&) { return -1; }
void FileRecorder::CloseLocked() {}

}  // namespace vesmo
