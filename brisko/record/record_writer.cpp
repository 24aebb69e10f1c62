/*
 * Writes already encoded packets to a recording file: raw MP3 bytes through stdio for format 0, a
 * Matroska file through libavformat for the other formats. Start claims an unused file name, opens
 * the output and only then lets packets in; the push methods write until Stop finishes the file.
 * PushVideo also splits long recordings by stopping and starting again on a key frame. mutex_
 * guards the file and its state, callback_mutex_ the two callbacks and clock_mutex_ the timestamp
 * clock; methods ending in Locked expect mutex_ to be held.
 */
#include "brisko/record/record_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
}

#include "brisko/brisko.h"

namespace brisko {

namespace {

// Ticks per second of the video encoder's time base, so pushed video packets must carry pts in
// 1/90000 s.
constexpr int kVideoTimeBase = 90000;
constexpr int64_t kAudioBitRate = 64000;
constexpr int kAudioSampleRate = 48000;
constexpr int kH264Level = 41;
constexpr int64_t kMsPerMinute = 60000;
constexpr mode_t kDirMode = 0755;
// As fopen and avio_open create files: the umask decides.
constexpr mode_t kFileMode = 0666;
constexpr char kFilePrefix[] = "double_click_to_convert_";

// A component that exists is fine when it is a folder.
bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes every missing folder of `full` up to its last "/", from the left.
bool MakeParentDirs(const std::string& full) {
  const size_t end = full.rfind('/');
  if (end == std::string::npos) return true;
  size_t at = 0;
  while (at < end) {
    size_t next = full.find('/', at);
    if (next == std::string::npos || next > end) next = end;
    if (next == at) {  // a run of "/"
      ++at;
      continue;
    }
    const std::string prefix = full.substr(0, next);
    struct stat st {};
    // Another thread or process may make the folder between this stat and the mkdir. The resulting
    // EEXIST counts as success if a folder is there now.
    if (::stat(prefix.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
    } else if (errno != ENOENT) {
      return false;
    } else if (::mkdir(prefix.c_str(), kDirMode) != 0 && !(errno == EEXIST && IsDirectory(prefix))) {
      // Something other than a folder took the name, so errno is set to match the check above.
      if (errno == EEXIST) errno = ENOTDIR;
      return false;
    }
    at = next + 1;
  }
  return true;
}

// The file must be one entry of the folder, whatever the name part held.
bool StaysInside(const std::string& folder, const std::string& file_name, const std::string& full) {
  namespace fs = std::filesystem;
  if (folder.empty() || file_name.empty() || file_name == "." || file_name == ".." ||
      file_name.find('/') != std::string::npos || file_name.find('\0') != std::string::npos) {
    return false;
  }
  // Purely textual, with no disk access, so it can run before the folders exist and a refused name
  // creates none.
  const fs::path relative = fs::path(full).lexically_normal().lexically_relative(fs::path(folder).lexically_normal());
  return relative == fs::path(file_name);
}

// The name with "_<n>" before its extension, for the n-th file of the same
// second.
std::string NumberedName(const std::string& name, const char* extension, int n) {
  if (n == 0) return name;
  const size_t stem = name.size() - std::strlen(extension);
  return name.substr(0, stem) + "_" + std::to_string(n) + extension;
}

}  // namespace

// Expects FFmpeg's negative error codes, which is why WriteMp3 wraps errno in AVERROR. A code
// without a row, such as the bare -1 of WriteFrameLocked, becomes kAVRecordFailed.
AVRecordWriteErrorInfo MapWriteError(int ffmpeg_error) {
  struct Row {
    int error;
    AVRecordWriteErrorInfo info;
  };
  static const Row kRows[] = {
      {AVERROR(ENOSPC), {kAVRecordNoSpace, "No space left on device"}},
      {AVERROR(ENOENT), {kAVRecordNoSuchFileOrDirectory, "AVRecordNoSuchFileOrDirectory"}},
      {AVERROR(ENOMEM), {kAVRecordOutOfMemory, "AVRecordOutOfMemory"}},
      {AVERROR(EACCES), {kAVRecordPermissionDenied, "AVRecordPermissionDenied"}},
      {AVERROR(ETXTBSY), {kAVRecordTextFileBusy, "AVRecordTextFileBusy"}},
      {AVERROR(EFBIG), {kAVRecordFileTooLarge, "AVRecordFileTooLarge"}},
  };
  for (const Row& row : kRows) {
    if (row.error == ffmpeg_error) return row.info;
  }
  return {kAVRecordFailed, "AVRecordFailed"};
}

// The extension does not tell the container: StartLocked opens Matroska for any format but 0. A
// format outside 0 to 3 gets ".mp4".
const char* RecordFileExtension(int32_t format) {
  static const char* const kExtensions[] = {".mp3", ".mp4", ".flv", ".quorvel"};
  return format >= 0 && format <= 3 ? kExtensions[format] : ".mp4";
}

std::string RecordFileName(const AVRecordWriteConfig& config, const std::tm& t) {
  char time[64];
  // tm_year counts from 1900 and tm_mon from 0, hence the additions.
  std::snprintf(time, sizeof time, "%d-%02d-%02d-%02d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour,
                t.tm_min, t.tm_sec);
  // The meeting service chooses the room name.
  std::string name = config.name;
  // A slash would make the name span folders and a zero byte would cut it short in C calls. Both
  // become "_", so "a/b" gives "a_b".
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';
  }
  const std::string tail = name + "_" + time + RecordFileExtension(config.format);
  return config.format == 0 ? tail : kFilePrefix + tail;
}

AVRecordWriteImpl::AVRecordWriteImpl()
    : AVRecordWriteImpl([] { return std::chrono::steady_clock::now(); }, [] { return std::time(nullptr); }) {}

// Both clocks are passed in, so time can be controlled from outside. UpdateTimer reads
// steady_now_, so it has to run after the initialisers.
AVRecordWriteImpl::AVRecordWriteImpl(SteadyNow steady_now, WallNow wall_now)
    : steady_now_(std::move(steady_now)), wall_now_(std::move(wall_now)) {
  UpdateTimer();
}

AVRecordWriteImpl::~AVRecordWriteImpl() {
  // The owner stops first; a file it forgot is still closed whole.
  std::lock_guard<std::mutex> lock(mutex_);
  if (output_ != nullptr || mp3_file_ != nullptr) StopLocked();
}

// Counted from the steady clock's own epoch, so a value has meaning only as a difference from
// another one.
int64_t AVRecordWriteImpl::SteadyMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(steady_now_().time_since_epoch()).count();
}

void AVRecordWriteImpl::UpdateTimer() {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  clock_divisor_ = 1;
  clock_multiplier_ = 1;
  clock_current_ = 1;
  clock_last_ = 0;
  clock_elapsed_ = 0;
  clock_origin_ = steady_now_();
}

// Milliseconds since UpdateTimer, strictly increasing while the divisor is 1. As clock_last_
// starts at 0, a first reading at 0 ms gives 1. Two readings at 5 ms give 5 and 6, and one at 6 ms
// then gives 7.
int64_t AVRecordWriteImpl::CurrentTimestamp() {
  std::lock_guard<std::mutex> lock(clock_mutex_);
  const int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(steady_now_() - clock_origin_).count();
  clock_elapsed_ = ns / 1000 / clock_divisor_ / 1000;
  int64_t value = clock_elapsed_ * clock_multiplier_;
  // Several readings within one millisecond still increase.
  if (clock_divisor_ == 1 && value <= clock_last_) value = clock_last_ + 1;
  clock_current_ = value;
  clock_last_ = value;
  return value;
}

void AVRecordWriteImpl::SetOnErrorCallback(ErrorCallback cb) {
  Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl::SetOnErrorCallback\n");
  std::lock_guard<std::mutex> lock(callback_mutex_);
  error_cb_ = std::move(cb);
}

void AVRecordWriteImpl::SetOnStartCallback(StartCallback cb) {
  Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl::SetOnStartCallback\n");
  std::lock_guard<std::mutex> lock(callback_mutex_);
  start_cb_ = std::move(cb);
}

void AVRecordWriteImpl::ReportOpenFailed() { ReportError(kAVRecordOpenFileFailed, "Openfile failed"); }

// The callback is copied and called with callback_mutex_ released, so it may install another
// callback. StartLocked calls this with mutex_ held, so from there the callback must not call
// Start, Stop, Restart or a push, which would lock mutex_ again.
void AVRecordWriteImpl::ReportError(int32_t code, const char* text) {
  ErrorCallback cb;
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    cb = error_cb_;
  }
  if (cb) cb(code, text);
}

// Tries "x.mp4", "x_1.mp4", "x_2.mp4" and so on up to kMaxSameNameFiles. file_name_ and full_path_
// change only on success, so they name the file really created. Any error but an existing name
// ends the search, since another number would not help.
int AVRecordWriteImpl::CreateUnusedFile() {
  const std::string base = file_name_;
  for (int n = 0; n <= kMaxSameNameFiles; ++n) {
    const std::string name = NumberedName(base, extension_.c_str(), n);
    const std::string full = config_.path + "/" + name;
    const int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kFileMode);
    if (fd >= 0) {
      file_name_ = name;
      full_path_ = full;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  // The caller reads errno, so it is set explicitly once the names run out.
  errno = EEXIST;
  return -1;
}

int32_t AVRecordWriteImpl::Start(const AVRecordWriteConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  return StartLocked(config);
}

int32_t AVRecordWriteImpl::StartLocked(const AVRecordWriteConfig& config) {
  if (output_ != nullptr || mp3_file_ != nullptr) StopLocked();  // never leak an open file
  // Lets PushVideo notice that another start came between its time check and its split.
  ++generation_;
  config_ = config;
  extension_ = RecordFileExtension(config_.format);
  // Steady time, so a change of the wall clock neither hurries nor delays a split.
  file_start_ms_ = SteadyMs();

  const std::time_t now = wall_now_();
  std::tm local{};
  // localtime_r is not required to read the time zone setting itself; tzset makes sure the local
  // time follows it.
  tzset();
  localtime_r(&now, &local);
  file_name_ = RecordFileName(config_, local);
  full_path_ = config_.path + "/" + file_name_;
  // Gives the new file its own single write error report.
  error_reported_.store(false);

  if (!StaysInside(config_.path, file_name_, full_path_) || !MakeParentDirs(full_path_)) {
    Log(kAVLogError, "[avrecord] AVRecordWriteImpl create dirs filename:%s failed, ret %d\n", full_path_.c_str(), -1);
    ReportOpenFailed();
    return -1;
  }

  // A recording of the same second, or any file already there, is never
  // overwritten: the name is taken by creating the file, so two writers
  // cannot both get it.
  const int fd = CreateUnusedFile();
  if (fd < 0) {
    // Saved at once, because the logging and formatting below may change errno.
    const int error = errno;
    if (config_.format == 0) {
      Log(kAVLogError, "[avrecord] AVRecordWriteImpl open mp3 file:%s failed\n", full_path_.c_str());
    } else {
      char text[256] = {};
      av_strerror(AVERROR(error), text, sizeof text);
      Log(kAVLogError, "[avrecord] AVRecordWriteImpl Could not open, name:%s, err:%s\n", full_path_.c_str(), text);
    }
    ReportOpenFailed();
    return -1;
  }

  if (config_.format == 0) {
    // On success the FILE owns the descriptor and fclose closes it. On failure it is still ours,
    // so it is closed and the empty file removed.
    mp3_file_ = ::fdopen(fd, "wb");
    if (mp3_file_ == nullptr) {
      Log(kAVLogError, "[avrecord] AVRecordWriteImpl open mp3 file:%s failed\n", full_path_.c_str());
      ::close(fd);
      ::unlink(full_path_.c_str());
      ReportOpenFailed();
      return -1;
    }
    // Unbuffered, so a full disk fails the packet that hit it, not a later close.
    std::setvbuf(mp3_file_, nullptr, _IONBF, 0);
    // Set last, so a push after a failed open is dropped instead of meeting a half-opened file.
    stopped_.store(false);
  } else {
    // The muxer opens the file by its name again; the reserved one is empty.
    ::close(fd);
    const int32_t ret = OpenMatroska();
    if (ret < 0) {
      // Nothing of it is playable: leave no empty or headless file behind.
      ::unlink(full_path_.c_str());
      const AVRecordWriteErrorInfo info = MapWriteError(ret);
      ReportError(info.code, info.text);
      return ret;
    }
  }

  // Runs with mutex_ held, on the thread that called Start or Restart, or on the one pushing video
  // when a split opens the file. It receives the final path, including any added number, and must
  // not call back into methods that lock mutex_.
  StartCallback cb;
  {
    std::lock_guard<std::mutex> cb_lock(callback_mutex_);
    cb = start_cb_;
  }
  if (cb) {
    cb(full_path_);
    Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl start_cb_ success, name:%s \n", full_path_.c_str());
  }
  return 0;
}

// Builds the muxer, its streams and the header, in that order. Failures after the context exists
// go through CloseMatroska, which writes no trailer as header_written_ is still false; StartLocked
// then removes the file.
int32_t AVRecordWriteImpl::OpenMatroska() {
  Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl mkdir and open success, name:%s\n", full_path_.c_str());
  int ret = avformat_alloc_output_context2(&output_, nullptr, "matroska", full_path_.c_str());
  if (ret < 0 || output_ == nullptr) {
    Log(kAVLogError, "[avrecord] AVRecordWriteImpl could not create output context, ret:%d\n", ret);
    output_ = nullptr;
    return ret < 0 ? ret : -1;
  }
  // Formats 2 and 3 fix H.264 and AAC; other formats take the muxer's default codecs.
  const bool named_codecs = config_.format == 2 || config_.format == 3;
  // Type 0 records audio, 1 video and 2 both. With both, video is added first and so gets stream
  // index 0.
  if (config_.type == 1 || config_.type == 2) {
    ret = AddStream(&video_st_, named_codecs ? AV_CODEC_ID_H264 : output_->oformat->video_codec, true);
  }
  if (ret >= 0 && (config_.type == 0 || config_.type == 2)) {
    ret = AddStream(&audio_st_, named_codecs ? AV_CODEC_ID_AAC : output_->oformat->audio_codec, false);
  }
  if (ret < 0) {
    Log(kAVLogError, "[avrecord] AVRecordWriteImpl open stream failed, ret:%d\n", ret);
    CloseMatroska();
    return ret;
  }
  av_dump_format(output_, 0, full_path_.c_str(), 1);
  if ((output_->oformat->flags & AVFMT_NOFILE) == 0) {
    ret = avio_open(&output_->pb, full_path_.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
      char text[256] = {};
      av_strerror(ret, text, sizeof text);
      Log(kAVLogError, "[avrecord] AVRecordWriteImpl Could not open, name:%s, err:%s\n", full_path_.c_str(), text);
      CloseMatroska();
      return ret;
    }
  }
  // The muxer may replace the streams' time bases here, which is why WriteFrameLocked rescales
  // each packet from the encoder's base.
  ret = avformat_write_header(output_, nullptr);
  if (ret < 0) {
    Log(kAVLogError, "[avrecord] AVRecordWriteImpl Error occurred when opening output file, ret:%d\n", ret);
    CloseMatroska();
    return ret;
  }
  Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl avpeg open success, name:%s\n", full_path_.c_str());
  stopped_.store(false);
  header_written_.store(true);
  return 0;
}

// Adds one stream and opens an encoder that supplies its codec parameters and the time base of
// incoming packets; packets are not encoded here. The context is stored in out before anything is
// configured, so CloseMatroska frees it if a later step fails.
int32_t AVRecordWriteImpl::AddStream(OutputStream* out, int codec_id, bool video) {
  const AVCodec* codec = avcodec_find_encoder(static_cast<AVCodecID>(codec_id));
  if (codec == nullptr) return AVERROR_ENCODER_NOT_FOUND;
  AVStream* stream = avformat_new_stream(output_, nullptr);
  if (stream == nullptr) return AVERROR(ENOMEM);
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (c == nullptr) return AVERROR(ENOMEM);
  out->stream = stream;
  out->context = c;
  out->codec = codec;
  stream->id = static_cast<int>(output_->nb_streams) - 1;

  if (video) {
    // The configured rate is in thousands of bits per second: 1200 becomes 1200000. The cast comes
    // first, so the product is computed in 64 bits.
    c->bit_rate = static_cast<int64_t>(config_.bitrate) * 1000;
    c->rc_min_rate = c->bit_rate;
    c->rc_max_rate = c->bit_rate;
    c->width = config_.width;
    c->height = config_.height;
    stream->time_base = AVRational{1, kVideoTimeBase};
    c->time_base = stream->time_base;
    c->gop_size = config_.gop;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->thread_count = 1;
    if (codec->id == AV_CODEC_ID_H264) {
      c->level = kH264Level;
      // Private options take effect when the encoder opens, so they must be set before
      // avcodec_open2.
      av_opt_set(c->priv_data, "profile", "baseline", 0);
      av_opt_set(c->priv_data, "preset", "ultrafast", 0);
      av_opt_set(c->priv_data, "tune", "animation+zerolatency", 0);
    }
  } else {
    c->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_FLTP;
    c->bit_rate = kAudioBitRate;
    c->sample_rate = kAudioSampleRate;
    // The list ends with 0. 48000 is kept if listed, otherwise the encoder's first rate is used;
    // without a list 48000 stands.
    if (codec->supported_samplerates != nullptr) {
      bool listed = false;
      for (const int* rate = codec->supported_samplerates; *rate != 0; ++rate)
        listed = listed || *rate == kAudioSampleRate;
      if (!listed) c->sample_rate = codec->supported_samplerates[0];
    }
    const AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    const AVChannelLayout* layout = &stereo;
    // The same rule for channels: stereo if listed, else the first layout. An entry with no
    // channels ends this list.
    if (codec->ch_layouts != nullptr && codec->ch_layouts[0].nb_channels != 0) {
      bool listed = false;
      for (const AVChannelLayout* l = codec->ch_layouts; l->nb_channels != 0; ++l) {
        listed = listed || av_channel_layout_compare(l, &stereo) == 0;
      }
      if (!listed) layout = &codec->ch_layouts[0];
    }
    const int ret = av_channel_layout_copy(&c->ch_layout, layout);
    if (ret < 0) return ret;
    // The packets' pts are in samples; the encoder refuses to open without a time base.
    c->time_base = AVRational{1, c->sample_rate};
    if (config_.type == 2) stream->time_base = c->time_base;
  }
  // Asks the encoder to put its headers in extradata instead of the packets. It must precede the
  // open, so that the parameters copied below include them.
  if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  int ret = avcodec_open2(c, codec, nullptr);
  if (ret < 0) return ret;
  ret = avcodec_parameters_from_context(stream->codecpar, c);
  return ret < 0 ? ret : 0;
}

// Also serves a partly opened output, so each part is checked before it is released. The trailer
// needs the open file and the format context, so it comes first, then the file is closed and the
// context freed.
void AVRecordWriteImpl::CloseMatroska() {
  if (video_st_.context != nullptr) {
    avcodec_free_context(&video_st_.context);
    Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl::CloseStream,video_st_\n");
  }
  if (audio_st_.context != nullptr) {
    avcodec_free_context(&audio_st_.context);
    Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl::CloseStream,audio_st_\n");
  }
  // The stream pointers belong to output_ and would dangle once it is freed.
  video_st_ = OutputStream{};
  audio_st_ = OutputStream{};
  if (output_ == nullptr) return;
  if (header_written_.load()) {
    av_write_trailer(output_);
    Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl::av_write_trailer\n");
  }
  if ((output_->oformat->flags & AVFMT_NOFILE) == 0 && output_->pb != nullptr) {
    avio_closep(&output_->pb);
    Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl::avio_closep\n");
  }
  avformat_free_context(output_);
  Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl::avformat_free_context\n");
  output_ = nullptr;
}

int32_t AVRecordWriteImpl::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  return StopLocked();
}

// May be called with nothing open and still returns 0. Packets are refused first; header_written_
// is cleared only after CloseMatroska, which reads it to decide on the trailer. config_ stays, so
// Restart and a split can reuse it.
int32_t AVRecordWriteImpl::StopLocked() {
  stopped_.store(true);
  if (output_ != nullptr) CloseMatroska();
  header_written_.store(false);
  if (mp3_file_ != nullptr) {
    std::fclose(mp3_file_);
    mp3_file_ = nullptr;
  }
  // A file started later by this writer begins its timestamps near 0.
  audio_offset_ = last_audio_pts_;
  video_offset_ = last_video_pts_;
  Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl Stop success\n");
  return 0;
}

int32_t AVRecordWriteImpl::Restart() {
  // One step: a Stop from another thread cannot fall between and be undone.
  std::lock_guard<std::mutex> lock(mutex_);
  StopLocked();
  const AVRecordWriteConfig config = config_;
  return StartLocked(config);
}

// Rescales the packet in place: a video pts of 90000, one second, becomes 1000 in a millisecond
// base. The muxer takes over the packet's reference and leaves it blank, so the caller's later
// unref does no harm.
int32_t AVRecordWriteImpl::WriteFrameLocked(OutputStream* out, AVPacket* packet) {
  if (output_ == nullptr || out->stream == nullptr || out->context == nullptr) return -1;
  av_packet_rescale_ts(packet, out->context->time_base, out->stream->time_base);
  packet->stream_index = out->stream->index;
  return av_interleaved_write_frame(output_, packet);
}

int32_t AVRecordWriteImpl::WriteMp3(const AVPacket* packet) {
  // With no MP3 file open, or an empty packet, there is nothing to write and the result is
  // success.
  if (mp3_file_ == nullptr || packet->size <= 0) return 0;
  // Cleared first, so a short write that sets no errno is reported as EIO instead of a stale
  // error.
  errno = 0;
  if (std::fwrite(packet->data, 1, static_cast<size_t>(packet->size), mp3_file_) != static_cast<size_t>(packet->size)) {
    const int error = errno != 0 ? errno : EIO;
    // Done after errno is saved; it resets the stream's error flag so the next packet can be tried
    // afresh.
    std::clearerr(mp3_file_);
    return AVERROR(error);
  }
  return 0;
}

void AVRecordWriteImpl::ReportWriteFailure(int ret, const char* stream) {
  // The exchange lets one caller through per file, even if audio and video fail together. The flag
  // is set even when no callback is installed. The push methods call this after releasing mutex_,
  // so here the callback may call Stop.
  if (error_reported_.exchange(true)) return;
  ErrorCallback cb;
  {
    std::lock_guard<std::mutex> lock(callback_mutex_);
    cb = error_cb_;
  }
  if (!cb) return;
  const AVRecordWriteErrorInfo info = MapWriteError(ret);
  if (info.code == kAVRecordFailed) {
    Log(kAVLogError, "[avrecord] AVRecordWriteImpl push %s AVRecordFailed ret:%d\n", stream, ret);
  } else {
    Log(kAVLogError, "[avrecord] AVRecordWriteImpl push %s %s\n", stream, info.text);
  }
  cb(info.code, info.text);
}

// Releases the packet's reference on every path except a null packet. Dropped packets, whether the
// writer is stopped or records no audio, return 0.
int32_t AVRecordWriteImpl::PushAudio(AVPacket* packet) {
  if (packet == nullptr) return -1;
  int32_t ret = 0;
  bool written = false;
  {
    // The check and the write are one step, so a packet that meets a split
    // is dropped rather than failed.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_.load()) {
      if (config_.type == 0) {
        ret = WriteMp3(packet);
        written = true;
      } else if (config_.type == 2) {
        // Stored before the offset is taken off, so it stays on the encoder's timeline and offsets
        // do not add up over several files.
        last_audio_pts_ = packet->pts;
        if (audio_offset_ > 0) {
          packet->pts -= audio_offset_;
          packet->dts = packet->pts;
        }
        ret = WriteFrameLocked(&audio_st_, packet);
        written = true;
      }
    }
  }
  av_packet_unref(packet);
  if (written && ret < 0) {
    Log(kAVLogError, "[avrecord] AVRecordWriteImpl push audio WriteFrame failed, ret:%d\n", ret);
    ReportWriteFailure(ret, "audio");
  }
  return ret;
}

// Releases a non-null packet on every path. The lock is taken separately for the check, the split
// and the write, so each step looks at stopped_ again.
int32_t AVRecordWriteImpl::PushVideo(AVPacket* packet) {
  if (packet == nullptr) return -1;
  bool split = false;
  int32_t max_minutes = 0;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_.load() || config_.type == 0) {
      av_packet_unref(packet);
      return 0;
    }
    max_minutes = config_.max_record_minutes;
    generation = generation_;
    // A split waits for a key frame so the new file can be decoded from its first picture. With a
    // limit of 30 minutes, a key frame at 1800000 ms still goes to the old file and one at 1800001
    // ms splits.
    split = (packet->flags & AV_PKT_FLAG_KEY) != 0 &&
            SteadyMs() - file_start_ms_ > static_cast<int64_t>(max_minutes) * kMsPerMinute;
  }
  if (split) {
    Log(kAVLogInfo, "[avrecord] write video frame max_record_minutes:%d\n", max_minutes);
    int32_t ret = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The owner stopped (or started another recording) since the check:
      // the split must not open a file behind its back.
      if (stopped_.load() || generation != generation_) {
        av_packet_unref(packet);
        return 0;
      }
      StopLocked();
      const AVRecordWriteConfig config = config_;
      ret = StartLocked(config);
    }
    // StartLocked has already reported the error, and stopped_ stays true, so this packet and
    // later ones are dropped with 0 until a new start.
    if (ret != 0) {
      Log(kAVLogError, "[avrecord] AVRecordWriteImpl push video reopen failed, ret:%d\n", ret);
      av_packet_unref(packet);
      return 0;
    }
    Log(kAVLogInfo, "[avrecord] AVRecordWriteImpl push video reopen success\n");
  }
  int32_t ret = 0;
  bool written = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopped_.load()) {
      last_video_pts_ = packet->pts;
      // If the last file ended at pts 900000, a packet at 903000 is written as 3000. An offset of
      // 0, as before any packet, leaves pts and dts untouched.
      if (video_offset_ > 0) {
        packet->pts -= video_offset_;
        packet->dts = packet->pts;
      }
      ret = WriteFrameLocked(&video_st_, packet);
      written = true;
    }
  }
  av_packet_unref(packet);
  if (written && ret < 0) {
    Log(kAVLogError, "[avrecord] AVRecordWriteImpl push video WriteFrame failed, ret:%d\n", ret);
    ReportWriteFailure(ret, "video");
  }
  return ret;
}

}  // namespace brisko
