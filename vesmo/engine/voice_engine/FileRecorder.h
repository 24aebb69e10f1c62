// Records 10 ms audio frames into a file of one fixed format (WAV for L16,
// PCMU and PCMA), each frame brought to the file's rate and channel count,
// and tells its callback when the size cap ends the recording.
#ifndef VESMO_ENGINE_VOICE_ENGINE_FILERECORDER_H_
#define VESMO_ENGINE_VOICE_ENGINE_FILERECORDER_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "vesmo/branch/common_audio/resampler/push_resampler.h"
#include "vesmo/branch/modules/include/common_types.h"
#include "vesmo/branch/modules/include/module_common_types.h"

namespace vesmo {

class FileCallback {
 public:
  virtual void PlayNotification(int32_t id, uint32_t duration_ms) = 0;
  virtual void RecordNotification(int32_t id, uint32_t duration_ms) = 0;
  virtual void PlayFileEnded(int32_t id) = 0;
  virtual void RecordFileEnded(int32_t id) = 0;

 protected:
  virtual ~FileCallback() = default;
};

enum class FileFormat { kWav, kCompressed };

class FileRecorder {
 public:
  // Null for a format this recorder cannot write.
  static std::unique_ptr<FileRecorder> Create(int32_t id, FileFormat format, size_t max_size_bytes);
  ~FileRecorder();
  FileRecorder(const FileRecorder&) = delete;
  FileRecorder& operator=(const FileRecorder&) = delete;

  int32_t id() const { return id_; }
  FileFormat format() const { return format_; }
  // The callback is not owned; null clears it.
  void RegisterCallback(FileCallback* callback);
  // -1 when the codec is not one the format holds or the file cannot be
  // created; 0 otherwise.
  int32_t StartRecordingAudioFile(const std::string& file_name, const CodecInst& codec);
  // Finishes the file's header and closes it; -1 when not recording.
  int32_t StopRecording();
  bool IsRecording() const;
  // One frame of any rate and channel count. When the next frame would pass
  // the size cap the file is closed and RecordFileEnded is called (after the
  // recorder's own lock is released). -1 when not recording.
  int32_t RecordAudioToFile(const AudioFrame& frame);

 private:
  FileRecorder(int32_t id, FileFormat format, size_t max_size_bytes);
  void CloseLocked();

  const int32_t id_;
  const FileFormat format_;
  const size_t max_size_bytes_;

  mutable std::mutex lock_;
  FileCallback* callback_ = nullptr;
  std::FILE* file_ = nullptr;
  CodecInst codec_;
  size_t data_bytes_ = 0;
  PushResampler<int16_t> resampler_;
  AudioFrame converted_;
};

}  // namespace vesmo

#endif  // VESMO_ENGINE_VOICE_ENGINE_FILERECORDER_H_
