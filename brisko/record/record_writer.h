// The recording file writer: names, creates and opens the recording's file,
// puts encoded packets into a Matroska container or a raw MP3 stream, keeps
// the recording clock the video encoder stamps its pictures with and splits
// long recordings at a key frame.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

struct AVCodec;
struct AVCodecContext;
struct AVFormatContext;
struct AVPacket;
struct AVStream;

namespace brisko {

struct AVRecordWriteConfig {
  int32_t format = 0;  // 0 ".mp3", 1 ".mp4", 2 ".flv", 3 ".quorvel", other ".mp4"
  int32_t type = 0;    // 0 audio only, 1 video only, 2 audio and video
  std::string name;    // file-name part (the room name)
  std::string path;    // folder that receives the file
  int32_t max_record_minutes = 0;
  int32_t bitrate = 0;  // kbit/s
  int32_t width = 0;
  int32_t height = 0;
  int32_t gop = 0;
};

// Codes of the error callback.
enum AVRecordWriteError : int32_t {
  kAVRecordNoSpace = -10000,
  kAVRecordOpenFileFailed = -10001,
  kAVRecordNoSuchFileOrDirectory = -10004,
  kAVRecordOutOfMemory = -10005,
  kAVRecordPermissionDenied = -10006,
  kAVRecordTextFileBusy = -10007,
  kAVRecordFileTooLarge = -10008,
  kAVRecordFailed = -1,
};

struct AVRecordWriteErrorInfo {
  int32_t code;
  const char* text;
};
// The callback's code and text for an FFmpeg write result.
AVRecordWriteErrorInfo MapWriteError(int ffmpeg_error);

class AVRecordWriteImpl {
 public:
  using ErrorCallback = std::function<void(int32_t code, const std::string& text)>;
  using StartCallback = std::function<void(const std::string& path)>;
  // Monotonic time for the recording clock and the file-length rule; wall
  // time for the file name (formatted in the local zone, TZ).
  using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
  using WallNow = std::function<std::time_t()>;

  AVRecordWriteImpl();
  AVRecordWriteImpl(SteadyNow steady_now, WallNow wall_now);
  // The owner stops first; a file still open is closed.
  ~AVRecordWriteImpl();
  AVRecordWriteImpl(const AVRecordWriteImpl&) = delete;
  AVRecordWriteImpl& operator=(const AVRecordWriteImpl&) = delete;

  void UpdateTimer();
  // Milliseconds since UpdateTimer, strictly increasing between calls.
  int64_t CurrentTimestamp();

  void SetOnErrorCallback(ErrorCallback cb);
  void SetOnStartCallback(StartCallback cb);

  // 0, or a negative code with nothing left open.
  int32_t Start(const AVRecordWriteConfig& config);
  int32_t Stop();
  int32_t Restart();

  // Both take the packet's pts in the time base of the encoder that made it
  // (audio 1/sample rate, video 1/90000) and always release its data. Every
  // packet pushed before Stop (an encoder's drained last packets too) is in
  // the file before its trailer.
  int32_t PushAudio(AVPacket* packet);
  int32_t PushVideo(AVPacket* packet);

 private:
  struct OutputStream {
    AVStream* stream = nullptr;
    AVCodecContext* context = nullptr;
    const AVCodec* codec = nullptr;
  };

  int32_t StartLocked(const AVRecordWriteConfig& config);
  int32_t StopLocked();
  int32_t OpenMatroska();
  int32_t AddStream(OutputStream* out, int codec_id, bool video);
  void CloseMatroska();
  int32_t WriteFrameLocked(OutputStream* out, AVPacket* packet);
  int32_t WriteMp3(const AVPacket* packet);
  void ReportWriteFailure(int ret, const char* stream);
  void ReportOpenFailed();
  void ReportError(int32_t code, const char* text);
  // Creates the file under the first name of the second not yet taken
  // (the plain one, then "_1", "_2", ... before the extension) and returns
  // its descriptor, or -1 with errno set.
  int CreateUnusedFile();
  int64_t SteadyMs() const;

  // Recordings of one room within one second, at most.
  static constexpr int kMaxSameNameFiles = 999;

  SteadyNow steady_now_;
  WallNow wall_now_;

  // The recording clock.
  std::mutex clock_mutex_;
  int32_t clock_divisor_ = 1;
  int32_t clock_multiplier_ = 1;
  int64_t clock_current_ = 0;
  int64_t clock_last_ = 0;
  int64_t clock_elapsed_ = 0;
  std::chrono::steady_clock::time_point clock_origin_;

  // Guards the output, the MP3 file, the streams and the configuration.
  mutable std::mutex mutex_;
  AVFormatContext* output_ = nullptr;
  std::FILE* mp3_file_ = nullptr;
  std::string extension_;
  std::string file_name_;
  std::string full_path_;
  int64_t file_start_ms_ = 0;
  // Counts the Starts, so a split can tell the file it decided on is still
  // the open one.
  uint64_t generation_ = 0;
  std::atomic<bool> stopped_{true};
  std::atomic<bool> header_written_{false};
  int64_t last_audio_pts_ = 0;
  int64_t audio_offset_ = 0;
  int64_t last_video_pts_ = 0;
  int64_t video_offset_ = 0;
  OutputStream video_st_;
  OutputStream audio_st_;
  AVRecordWriteConfig config_;

  std::mutex callback_mutex_;
  ErrorCallback error_cb_;
  StartCallback start_cb_;
  // The first write failure of a file is reported, whichever stream it hits.
  std::atomic<bool> error_reported_{false};
};

// The file name for a configuration at a local time: the name part with "/"
// and NUL replaced by "_", so it stays one component of the folder.
std::string RecordFileName(const AVRecordWriteConfig& config, const std::tm& local_time);
// ".mp3", ".mp4", ".flv", ".quorvel"; ".mp4" for any other index.
const char* RecordFileExtension(int32_t format);

}  // namespace brisko
