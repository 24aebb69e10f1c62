// Test media for the stream source and its decoders: inputs made by the
// ffmpeg tool in a scratch folder, what ffmpeg itself decodes of them (the
// independent reference), the packets of an input as the source hands them
// to its decoders (milliseconds, Annex B), and a callback that keeps what
// it is given.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/md5.h>
#include <libavutil/opt.h>
}

#include "brisko/record/record_test_support.h"
#include "brisko/stream/av_stream_source.h"
#include "tests/support/program.h"

namespace brisko {
namespace streamtest {

// Only against a hang; never a measured duration.
constexpr std::chrono::seconds kHangBound{60};

template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds bound = kHangBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The inputs the tests need; each is one file in the scratch folder.
enum class Input {
  kH264Aac,   // FLV: H.264 (with B-frames) + AAC 48 kHz stereo, as RTMP carries it
  kH264Mp3,   // FLV: H.264 + MP3
  kH265Aac,   // MP4: H.265 + AAC 48 kHz stereo
  kH264File,  // MP4: H.264 only (time base not 1/1000)
  kVp8Only,   // WebM: VP8 only
  kAac44k,    // M4A: AAC 44.1 kHz stereo, a different tone per channel
  kGopChange, // FLV: H.264, key frames every 50 frames, then every 60 (two encodes joined)
};

struct MediaSpec {
  int seconds = 2;
  int width = 640;
  int height = 360;
  int fps = 25;
};

inline const char* FileName(Input input) {
  switch (input) {
    case Input::kH264Aac: return "h264_aac.flv";
    case Input::kH264Mp3: return "h264_mp3.flv";
    case Input::kH265Aac: return "h265_aac.mp4";
    case Input::kH264File: return "h264.mp4";
    case Input::kVp8Only: return "vp8.webm";
    case Input::kAac44k: return "aac44k.m4a";
    case Input::kGopChange: return "gop_change.flv";
  }
  return "input";
}

// Runs the ffmpeg tool (quiet, overwriting) with an argument vector; false
// with its output in *log when it fails.
inline bool RunFfmpeg(std::vector<std::string> arguments, const std::filesystem::path& dir, std::string* log) {
  arguments.insert(arguments.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
  const std::filesystem::path out = dir / "ffmpeg.log";
  std::filesystem::remove(out);
  int code = testsupport::runProgram(arguments, out);
  // An encoder killed by the machine (memory, a signal) under a loaded test
  // run is not the input's fault: one more try.
  if (code == -1) code = testsupport::runProgram(arguments, out);
  if (code != 0 && log != nullptr) *log += testsupport::readFileBytes(out);
  return code == 0;
}

// A moving test picture of the input's size and rate.
inline std::vector<std::string> PictureSource(const MediaSpec& spec, int seconds) {
  return {"-f", "lavfi", "-i",
          "testsrc2=size=" + std::to_string(spec.width) + "x" + std::to_string(spec.height) +
              ":rate=" + std::to_string(spec.fps) + ":duration=" + std::to_string(seconds)};
}

// Two tones (440 Hz left, a vibrato around 660 Hz right), so a swapped or
// mixed channel shows.
inline std::vector<std::string> ToneSource(int rate, int seconds) {
  return {"-f", "lavfi", "-i",
          "aevalsrc=0.4*sin(2*PI*440*t)|0.4*sin(2*PI*660*t+2*sin(2*PI*3*t)):s=" + std::to_string(rate) +
              ":d=" + std::to_string(seconds)};
}

// x264 with a fixed key-frame interval and no scene cuts.
inline std::vector<std::string> X264Fixed(int gop) {
  const std::string g = std::to_string(gop);
  return {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", g, "-keyint_min", g,
          "-x264-params", "scenecut=0:keyint=" + g + ":min-keyint=" + g};
}

// Makes the input in `dir`; its path, or empty with ffmpeg's output in *log.
inline std::filesystem::path MakeInput(const std::filesystem::path& dir, Input input, const MediaSpec& spec = {},
                                       std::string* log = nullptr) {
  const std::filesystem::path out = dir / FileName(input);
  std::vector<std::string> args;
  auto append = [&args](const std::vector<std::string>& more) { args.insert(args.end(), more.begin(), more.end()); };
  const int s = spec.seconds;
  switch (input) {
    case Input::kH264Aac:
      append(PictureSource(spec, s));
      append(ToneSource(48000, s));
      append({"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf", "2", "-g",
              std::to_string(spec.fps * 2), "-c:a", "aac", "-ar", "48000", "-ac", "2", "-shortest", "-f", "flv"});
      break;
    case Input::kH264Mp3:
      append(PictureSource(spec, s));
      append(ToneSource(44100, s));
      append({"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "libmp3lame", "-ar", "44100",
              "-ac", "2", "-shortest", "-f", "flv"});
      break;
    case Input::kH265Aac:
      append(PictureSource(spec, s));
      append(ToneSource(48000, s));
      append({"-c:v", "libx265", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-x265-params", "log-level=error",
              "-c:a", "aac", "-ar", "48000", "-ac", "2", "-shortest", "-f", "mp4"});
      break;
    case Input::kH264File:
      append(PictureSource(spec, s));
      append({"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-bf", "2", "-f", "mp4"});
      break;
    case Input::kVp8Only:
      append(PictureSource(spec, s));
      append({"-c:v", "libvpx", "-b:v", "500k", "-f", "webm"});
      break;
    case Input::kAac44k:
      append(ToneSource(44100, s));
      append({"-c:a", "aac", "-ar", "44100", "-ac", "2", "-f", "mp4"});
      break;
    case Input::kGopChange: {
      // Two encodes with the same parameters but the interval, joined
      // without re-encoding: intervals 50, 50, ... then 60, 60, ...
      const std::filesystem::path first = dir / "gop50.flv";
      const std::filesystem::path second = dir / "gop60.flv";
      std::vector<std::string> a = PictureSource(spec, 4);
      std::vector<std::string> b = PictureSource(spec, 6);
      for (auto* part : {&a, &b}) {
        const std::vector<std::string> codec = X264Fixed(part == &a ? 50 : 60);
        part->insert(part->end(), codec.begin(), codec.end());
        part->insert(part->end(), {"-f", "flv", (part == &a ? first : second).string()});
      }
      const std::filesystem::path list = dir / "gop_list.txt";
      std::ofstream(list) << "file '" << first.string() << "'\nfile '" << second.string() << "'\n";
      if (!RunFfmpeg(a, dir, log) || !RunFfmpeg(b, dir, log)) return {};
      append({"-f", "concat", "-safe", "0", "-i", list.string(), "-c", "copy", "-f", "flv"});
      break;
    }
  }
  args.push_back(out.string());
  if (!RunFfmpeg(args, dir, log)) return {};
  return out;
}

// An H.264 FLV whose key frames lie the given numbers of frames apart
// (then one more interval of the last length), x264 placing no others.
inline std::filesystem::path MakeKeyIntervals(const std::filesystem::path& dir, const std::vector<int>& intervals,
                                              const std::string& name, const MediaSpec& spec = {},
                                              std::string* log = nullptr) {
  std::string expr = "expr:eq(n,0)";
  int at = 0;
  for (int interval : intervals) {
    at += interval;
    expr += "+eq(n," + std::to_string(at) + ")";
  }
  const int frames = at + (intervals.empty() ? spec.fps : intervals.back());
  const int seconds = (frames + spec.fps - 1) / spec.fps;
  std::vector<std::string> args = PictureSource(spec, seconds);
  const std::vector<std::string> codec = X264Fixed(1000);
  args.insert(args.end(), codec.begin(), codec.end());
  const std::filesystem::path out = dir / name;
  args.insert(args.end(), {"-force_key_frames", expr, "-frames:v", std::to_string(frames), "-f", "flv", out.string()});
  if (!RunFfmpeg(args, dir, log)) return {};
  return out;
}

// MD5 in lower-case hex, as ffmpeg's framemd5 writes it.
inline std::string Md5Hex(const uint8_t* data, size_t size) {
  uint8_t digest[16];
  av_md5_sum(digest, data, size);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return std::string(hex, 32);
}

struct FrameHash {
  int64_t size = 0;
  std::string md5;
};

// ffmpeg's decode of the first video stream, one hash per picture in output
// order (framemd5 hashes the packed planes of each picture); empty with
// ffmpeg's output in *log when it fails.
inline std::vector<FrameHash> FfmpegFrameMd5(const std::filesystem::path& file, std::string* log = nullptr) {
  int code = -1;
  const std::string out = testsupport::programOutput({"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-i",
                                                      file.string(), "-map", "0:v:0", "-fps_mode", "passthrough",
                                                      "-f", "framemd5", "-"},
                                                     &code);
  std::vector<FrameHash> hashes;
  if (code != 0) {
    if (log != nullptr) *log = out;
    return hashes;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::istringstream parts(line);
    for (std::string field; std::getline(parts, field, ',');) {
      const size_t first = field.find_first_not_of(' ');
      fields.push_back(first == std::string::npos ? "" : field.substr(first));
    }
    if (fields.size() < 6) continue;
    hashes.push_back(FrameHash{std::atoll(fields[4].c_str()), fields[5]});
  }
  return hashes;
}

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// An input opened with libavformat and the packets of one of its streams as
// the source hands them on: timestamps and duration in milliseconds, H.264
// and H.265 through their Annex B filter.
class DemuxedInput {
 public:
  // Null with the reason in *why.
  static std::unique_ptr<DemuxedInput> Open(const std::filesystem::path& file, AVMediaType type, std::string* why) {
    std::unique_ptr<DemuxedInput> input(new DemuxedInput());
    if (avformat_open_input(&input->context_, file.c_str(), nullptr, nullptr) < 0) {
      *why = "cannot open " + file.string();
      return nullptr;
    }
    if (avformat_find_stream_info(input->context_, nullptr) < 0) {
      *why = "no stream information";
      return nullptr;
    }
    input->stream_index_ = av_find_best_stream(input->context_, type, -1, -1, nullptr, 0);
    if (input->stream_index_ < 0) {
      *why = "no stream of the kind";
      return nullptr;
    }
    AVStream* stream = input->context_->streams[input->stream_index_];
    const char* filter = stream->codecpar->codec_id == AV_CODEC_ID_H264   ? "h264_mp4toannexb"
                         : stream->codecpar->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb"
                                                                          : nullptr;
    AVBSFContext* bsf = nullptr;
    if (filter != nullptr) {
      if (av_bsf_alloc(av_bsf_get_by_name(filter), &bsf) < 0 ||
          avcodec_parameters_copy(bsf->par_in, stream->codecpar) < 0) {
        av_bsf_free(&bsf);
        *why = "bit-stream filter";
        return nullptr;
      }
      bsf->time_base_in = stream->time_base;
      if (av_bsf_init(bsf) < 0) {
        av_bsf_free(&bsf);
        *why = "bit-stream filter init";
        return nullptr;
      }
    }
    AVPacket* read = av_packet_alloc();
    while (av_read_frame(input->context_, read) >= 0) {
      if (read->stream_index != input->stream_index_) {
        av_packet_unref(read);
        continue;
      }
      av_packet_rescale_ts(read, stream->time_base, AVRational{1, 1000});
      if (bsf == nullptr) {
        input->packets_.emplace_back(av_packet_clone(read));
        av_packet_unref(read);
        continue;
      }
      if (av_bsf_send_packet(bsf, read) < 0) {
        av_packet_unref(read);
        continue;
      }
      while (true) {
        Packet out(av_packet_alloc());
        if (av_bsf_receive_packet(bsf, out.get()) < 0) break;
        input->packets_.push_back(std::move(out));
      }
    }
    av_packet_free(&read);
    av_bsf_free(&bsf);
    return input;
  }

  ~DemuxedInput() { avformat_close_input(&context_); }
  DemuxedInput(const DemuxedInput&) = delete;
  DemuxedInput& operator=(const DemuxedInput&) = delete;

  AVFormatContext* Context() const { return context_; }
  int StreamIndex() const { return stream_index_; }
  AVStream* Stream() const { return context_->streams[stream_index_]; }
  const std::vector<Packet>& Packets() const { return packets_; }
  // A copy of packet i whose timestamps are moved by `shift_ms`.
  Packet Copy(size_t i, int64_t shift_ms = 0) const {
    Packet copy(av_packet_clone(packets_.at(i).get()));
    if (copy->pts != AV_NOPTS_VALUE) copy->pts += shift_ms;
    if (copy->dts != AV_NOPTS_VALUE) copy->dts += shift_ms;
    return copy;
  }
  // Milliseconds from the first packet's time to the end of the last one.
  int64_t DurationMs() const {
    if (packets_.empty()) return 0;
    int64_t first = INT64_MAX, end = INT64_MIN;
    for (const Packet& p : packets_) {
      if (p->pts == AV_NOPTS_VALUE) continue;
      first = std::min(first, p->pts);
      end = std::max(end, p->pts + p->duration);
    }
    return end > first ? end - first : 0;
  }

 private:
  DemuxedInput() = default;

  AVFormatContext* context_ = nullptr;
  int stream_index_ = -1;
  std::vector<Packet> packets_;
};

// Keeps what the source and its decoders deliver, from any thread.
class CollectingCallback : public AVStreamSourceCallback {
 public:
  struct Video {
    std::vector<uint8_t> bytes;  // kept for encoded units only
    std::string md5;             // of the bytes, for every record
    int32_t size = 0, width = 0, height = 0, type = 0, fps = 0;
    int64_t dts = 0, pts = 0;
  };
  struct Audio {
    std::vector<uint8_t> bytes;
    int32_t size = 0, sample_rate = 0, channels = 0, samples = 0, type = 0, reserved = 0;
    int64_t pts = 0;
  };

  void OnVideoStreamReady() override { Bump(video_ready_); }
  void OnAudioStreamReady() override { Bump(audio_ready_); }
  void OnVideoEncodedFrame(const AVVideoFrameData* frame) override {
    Keep(encoded_video_, *frame, true);
  }
  void OnAudioEncodedFrame(const AVAudioFrameData* frame) override { Keep(encoded_audio_, *frame); }
  void OnVideoFrameAfterDecode(const AVVideoFrameData* frame) override {
    if (on_picture_) on_picture_();
    Keep(pictures_, *frame, false);
  }
  void OnAudioFrameAfterDecode(const AVAudioFrameData* frame) override { Keep(pcm_, *frame); }
  void OnStreamEvent(int32_t code) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(code);
  }

  // Runs at the start of every decoded-picture call (before it is kept).
  void SetOnPicture(std::function<void()> hook) { on_picture_ = std::move(hook); }

  int VideoReady() const { return Read(video_ready_); }
  int AudioReady() const { return Read(audio_ready_); }
  std::vector<Video> EncodedVideo() const { return Copy(encoded_video_); }
  std::vector<Audio> EncodedAudio() const { return Copy(encoded_audio_); }
  std::vector<Video> Pictures() const { return Copy(pictures_); }
  std::vector<Audio> Pcm() const { return Copy(pcm_); }
  std::vector<int32_t> Events() const { return Copy(events_); }
  size_t PictureCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_.size();
  }
  size_t PcmCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pcm_.size();
  }
  // Every decoded PCM block back to back, as interleaved samples.
  std::vector<int16_t> PcmSamples() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<int16_t> samples;
    for (const Audio& a : pcm_) {
      const size_t at = samples.size();
      samples.resize(at + a.bytes.size() / 2);
      std::memcpy(samples.data() + at, a.bytes.data(), a.bytes.size() / 2 * 2);
    }
    return samples;
  }

 private:
  void Bump(int& n) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++n;
  }
  int Read(const int& n) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return n;
  }
  template <typename T>
  std::vector<T> Copy(const std::vector<T>& from) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return from;
  }
  void Keep(std::vector<Video>& to, const AVVideoFrameData& f, bool keep_bytes) {
    Video v;
    const size_t n = f.data != nullptr && f.size > 0 ? static_cast<size_t>(f.size) : 0;
    if (keep_bytes && n > 0) v.bytes.assign(f.data, f.data + n);
    v.md5 = n > 0 ? Md5Hex(f.data, n) : "";
    v.size = f.size;
    v.width = f.width;
    v.height = f.height;
    v.type = f.type;
    v.fps = f.fps;
    v.dts = f.dts;
    v.pts = f.pts;
    std::lock_guard<std::mutex> lock(mutex_);
    to.push_back(std::move(v));
  }
  void Keep(std::vector<Audio>& to, const AVAudioFrameData& f) {
    Audio a;
    if (f.data != nullptr && f.size > 0) a.bytes.assign(f.data, f.data + f.size);
    a.size = f.size;
    a.sample_rate = f.sample_rate;
    a.channels = f.channels;
    a.samples = f.samples;
    a.type = f.type;
    a.reserved = f.reserved;
    a.pts = f.pts;
    std::lock_guard<std::mutex> lock(mutex_);
    to.push_back(std::move(a));
  }

  mutable std::mutex mutex_;
  int video_ready_ = 0;
  int audio_ready_ = 0;
  std::vector<Video> encoded_video_;
  std::vector<Audio> encoded_audio_;
  std::vector<Video> pictures_;
  std::vector<Audio> pcm_;
  std::vector<int32_t> events_;
  std::function<void()> on_picture_;
};

// A scratch folder that makes inputs, skipped when ffmpeg is missing.
class StreamMediaTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override { MakeScratch("brisko_stream", {"ffmpeg"}); }

  std::filesystem::path Make(Input input, const MediaSpec& spec = {}) {
    std::string log;
    std::filesystem::path file = MakeInput(dir_, input, spec, &log);
    EXPECT_FALSE(file.empty()) << FileName(input) << ": " << log;
    return file;
  }
};

// Inputs written in the test process itself (libx264 and FFmpeg's AAC
// encoder through libavformat), for the proofs that run without the ffmpeg
// tool (under ThreadSanitizer too).
struct FilePacket {
  AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
  int64_t dts = 0;  // ms
  int64_t pts = 0;  // ms
  int flags = 0;
  std::vector<uint8_t> bytes;
};

// The packets of a file as libavformat reads them, timestamps in ms.
inline std::vector<FilePacket> ReadFilePackets(const std::string& path) {
  std::vector<FilePacket> packets;
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0) return packets;
  AVPacket* packet = av_packet_alloc();
  if (avformat_find_stream_info(input, nullptr) >= 0) {
    while (av_read_frame(input, packet) >= 0) {
      const AVStream* stream = input->streams[packet->stream_index];
      av_packet_rescale_ts(packet, stream->time_base, AVRational{1, 1000});
      FilePacket out;
      out.type = stream->codecpar->codec_type;
      out.dts = packet->dts;
      out.pts = packet->pts;
      out.flags = packet->flags;
      out.bytes.assign(packet->data, packet->data + packet->size);
      packets.push_back(std::move(out));
      av_packet_unref(packet);
    }
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return packets;
}

inline std::vector<FilePacket> OfType(const std::vector<FilePacket>& packets, AVMediaType type) {
  std::vector<FilePacket> out;
  for (const FilePacket& packet : packets) {
    if (packet.type == type) out.push_back(packet);
  }
  return out;
}

// An FLV file made in this process: H.264 (libx264, no B-frames) of a
// moving gradient and, when asked, AAC (FFmpeg's encoder) of a tone.
struct FlvSpec {
  int width = 320;
  int height = 180;
  int fps = 25;
  int frames = 75;
  // Frame numbers that are key frames; empty: every `gop` frames.
  std::set<int> key_frames;
  int gop = 25;
  bool audio = true;
  int sample_rate = 48000;
  int channels = 2;
};

namespace internal {
struct FlvWriter {
  AVFormatContext* out = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* vs = nullptr;
  AVStream* as = nullptr;
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  ~FlvWriter() {
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (out != nullptr) {
      avio_closep(&out->pb);
      avformat_free_context(out);
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
  }
  bool Drain(AVCodecContext* codec, AVStream* stream) {
    while (avcodec_receive_packet(codec, packet) == 0) {
      av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(out, packet) < 0) return false;
    }
    return true;
  }
};
}  // namespace internal

inline bool WriteFlv(const std::string& path, const FlvSpec& spec) {
  internal::FlvWriter w;
  if (avformat_alloc_output_context2(&w.out, nullptr, "flv", path.c_str()) < 0) return false;
  const AVCodec* x264 = avcodec_find_encoder_by_name("libx264");
  if (x264 == nullptr) return false;
  w.video = avcodec_alloc_context3(x264);
  w.video->width = spec.width;
  w.video->height = spec.height;
  w.video->pix_fmt = AV_PIX_FMT_YUV420P;
  w.video->time_base = AVRational{1, spec.fps};
  w.video->framerate = AVRational{spec.fps, 1};
  w.video->gop_size = spec.key_frames.empty() ? spec.gop : 100000;
  w.video->max_b_frames = 0;
  w.video->thread_count = 1;
  w.video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(w.video->priv_data, "preset", "ultrafast", 0);
  av_opt_set(w.video->priv_data, "forced-idr", "1", 0);
  av_opt_set(w.video->priv_data, "x264-params", "scenecut=0", 0);
  if (avcodec_open2(w.video, x264, nullptr) < 0) return false;
  w.vs = avformat_new_stream(w.out, nullptr);
  avcodec_parameters_from_context(w.vs->codecpar, w.video);
  w.vs->time_base = w.video->time_base;
  w.vs->avg_frame_rate = w.video->framerate;
  if (spec.audio) {
    const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (aac == nullptr) return false;
    w.audio = avcodec_alloc_context3(aac);
    w.audio->sample_rate = spec.sample_rate;
    w.audio->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&w.audio->ch_layout, spec.channels);
    w.audio->bit_rate = 64000 * spec.channels;
    w.audio->time_base = AVRational{1, spec.sample_rate};
    w.audio->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(w.audio, aac, nullptr) < 0) return false;
    w.as = avformat_new_stream(w.out, nullptr);
    avcodec_parameters_from_context(w.as->codecpar, w.audio);
    w.as->time_base = w.audio->time_base;
  }
  if (avio_open(&w.out->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return false;
  if (avformat_write_header(w.out, nullptr) < 0) return false;

  const int64_t total_samples = int64_t{spec.frames} * spec.sample_rate / spec.fps;
  int64_t samples = 0;
  for (int i = 0; i < spec.frames; ++i) {
    av_frame_unref(w.frame);
    w.frame->format = AV_PIX_FMT_YUV420P;
    w.frame->width = spec.width;
    w.frame->height = spec.height;
    if (av_frame_get_buffer(w.frame, 0) < 0) return false;
    for (int y = 0; y < spec.height; ++y) {
      for (int x = 0; x < spec.width; ++x) {
        w.frame->data[0][y * w.frame->linesize[0] + x] = static_cast<uint8_t>((x + y + i * 3) & 0xff);
      }
    }
    for (int p = 1; p < 3; ++p) {
      for (int y = 0; y < spec.height / 2; ++y) {
        std::memset(w.frame->data[p] + y * w.frame->linesize[p], 128 + (p == 1 ? i % 32 : -(i % 32)),
                    spec.width / 2);
      }
    }
    w.frame->pts = i;
    const bool key = spec.key_frames.empty() ? i % spec.gop == 0 : spec.key_frames.count(i) != 0;
    w.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(w.video, w.frame) < 0 || !w.Drain(w.video, w.vs)) return false;
    // Audio up to the end of this picture.
    const int64_t audio_until = int64_t{i + 1} * spec.sample_rate / spec.fps;
    while (w.audio != nullptr && samples + w.audio->frame_size <= audio_until && samples < total_samples) {
      av_frame_unref(w.frame);
      w.frame->format = AV_SAMPLE_FMT_FLTP;
      w.frame->nb_samples = w.audio->frame_size;
      w.frame->sample_rate = spec.sample_rate;
      av_channel_layout_copy(&w.frame->ch_layout, &w.audio->ch_layout);
      if (av_frame_get_buffer(w.frame, 0) < 0) return false;
      for (int c = 0; c < spec.channels; ++c) {
        auto* plane = reinterpret_cast<float*>(w.frame->data[c]);
        for (int s = 0; s < w.audio->frame_size; ++s) {
          plane[s] = 0.4f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(samples + s) /
                                                        spec.sample_rate));
        }
      }
      w.frame->pts = samples;
      samples += w.audio->frame_size;
      if (avcodec_send_frame(w.audio, w.frame) < 0 || !w.Drain(w.audio, w.as)) return false;
    }
  }
  avcodec_send_frame(w.video, nullptr);
  if (!w.Drain(w.video, w.vs)) return false;
  if (w.audio != nullptr) {
    avcodec_send_frame(w.audio, nullptr);
    if (!w.Drain(w.audio, w.as)) return false;
  }
  return av_write_trailer(w.out) >= 0;
}

}  // namespace streamtest
}  // namespace brisko
