/*
 * Connects to an RTMP server, writes an FLV header and then lets one writer thread move media from
 * two buffers to the network. Start, Stop and the pushes share a mutex, while the writer works
 * without it and is ended through atomic flags. The same flags, with a deadline, are polled by
 * FFmpeg so that a blocked connect or write gives up. Release undoes any stage of Start and is the
 * common way out for failed starts, Stop and destruction. Audio and video are stamped from one
 * clock origin, which keeps the tracks together.
 */
#include "brisko/rtmp/av_rtmp_pusher_impl.h"

#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "brisko/base/av_log.h"
#include "brisko/brisko.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mathematics.h>
}

namespace brisko {

namespace {

constexpr AVRational kMillisecond{1, 1000};
constexpr char kVideoEncoderName[] = "libx264";
constexpr char kVideoCodecName[] = "h264";

// The URL is logged as given, so callers pass the masked one.
void LogAVError(const std::string& url, int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(error, text, sizeof(text));
  Log(kAVLogError, "%s: %s\n", url.c_str(), text);
}

std::string Join(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out += ",";
    out += values[i];
  }
  return out;
}

std::string Rate(double kbit) {
  char text[32];
  std::snprintf(text, sizeof(text), "%g", kbit);
  return text;
}

}  // namespace

// Four lists of equal length; the writer appends one entry to each per period, so the same index
// means the same period in all of them.
struct AVRtmpPusherImpl::Series {
  std::vector<std::string> vfps, vrate, ainfps, arate;
};

AVRtmpPusher* CreateAVRtmpPusher() {
  // Network set-up is done once for the process, even when several threads create pushers at the
  // same time.
  static std::once_flag network;
  std::call_once(network, [] { avformat_network_init(); });
  // FFmpeg's level is left alone: it filters only FFmpeg's own console log,
  // where the RTMP protocol's debug lines would show the stream key
  // unhidden. The application's callback gets every level anyway.
  return new AVRtmpPusherImpl();
}

void DestroyAVRtmpPusher(AVRtmpPusher* pusher) { delete pusher; }

// An empty clock is allowed: Now then reads the steady clock.
AVRtmpPusherImpl::AVRtmpPusherImpl(Clock clock) : clock_(std::move(clock)) {
  Log(kAVLogInfo, "AVRtmpPusherImpl ctor\n");
  last_pcm_push_.store(NowTicks());
}

// Ends a pusher that was not stopped. Release joins the writer, so none of its work outlasts the
// object unless it was detached.
AVRtmpPusherImpl::~AVRtmpPusherImpl() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != kIdle || writer_.joinable() || output_ != nullptr) {
      Release();
    }
    video_buffer_.reset();
    audio_buffer_.reset();
  }
  Log(kAVLogInfo, "AVRtmpPusherImpl dtor\n");
}

// Hides user information and everything after the first "?" or "#", but keeps the host and path
// for the log. So user:pw@host/app?k=v becomes ***@host/app?***.
std::string AVRtmpPusherImpl::MaskedUrl(const std::string& url) {
  std::string out = url;
  const size_t scheme = out.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = out.find_first_of("/?#", authority);
  if (end == std::string::npos) end = out.size();
  const size_t at = out.find('@', authority);
  // An "@" after the host part belongs to the path or query and does not mark user information.
  if (at != std::string::npos && at < end) {
    out.replace(authority, at - authority, "***");
  }
  const size_t query = out.find_first_of("?#", authority);
  // A lone "?" at the end has nothing behind it to hide and stays.
  if (query != std::string::npos && query + 1 < out.size()) {
    out.replace(query, std::string::npos, "?***");
  }
  return out;
}

namespace {

struct UrlPieces {
  std::string user;   // user information, without the "@"
  std::string query;  // after the "?" or "#"
  char query_mark = '?';
};

// Finds the same parts that MaskedUrl replaces, so the two have to change together. Parts that are
// absent or empty come back as empty strings.
UrlPieces SplitSecrets(const std::string& url) {
  UrlPieces pieces;
  const size_t scheme = url.find("://");
  const size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  size_t end = url.find_first_of("/?#", authority);
  if (end == std::string::npos) end = url.size();
  const size_t at = url.find('@', authority);
  if (at != std::string::npos && at < end && at > authority) {
    pieces.user = url.substr(authority, at - authority);
  }
  const size_t query = url.find_first_of("?#", authority);
  if (query != std::string::npos && query + 1 < url.size()) {
    pieces.query = url.substr(query + 1);
    pieces.query_mark = url[query];
  }
  return pieces;
}

}  // namespace

std::vector<std::string> AVRtmpPusherImpl::UrlSecrets(const std::string& url) {
  const UrlPieces pieces = SplitSecrets(url);
  std::vector<std::string> secrets;
  if (!pieces.user.empty()) secrets.push_back(pieces.user);
  if (!pieces.query.empty()) secrets.push_back(pieces.query);
  return secrets;
}

// Texts the log redactor is to look for. A value shorter than kBareSecretMin is joined to its "@"
// or its "?" or "#", because on its own it could match ordinary words in unrelated lines. A short
// user "ab" is registered as "ab@".
std::vector<std::string> AVRtmpPusherImpl::LogRedactions(const std::string& url) {
  const UrlPieces pieces = SplitSecrets(url);
  std::vector<std::string> texts;
  if (!pieces.user.empty()) {
    texts.push_back(pieces.user.size() >= kBareSecretMin ? pieces.user : pieces.user + "@");
  }
  if (!pieces.query.empty()) {
    texts.push_back(pieces.query.size() >= kBareSecretMin ? pieces.query : pieces.query_mark + pieces.query);
  }
  return texts;
}

// Expects a 4-byte start code, so byte 4 is the NAL header and its low five bits the type. 0x65
// gives 5 (IDR), 0x67 gives 7 (SPS) and 0x68 gives 8 (PPS), while 0x41 gives 1 and is no key unit.
// Just the first NAL unit is looked at.
bool AVRtmpPusherImpl::IsKeyUnit(const uint8_t* data, int32_t size) {
  if (data == nullptr || size < 5) return false;
  const int nal_type = data[4] & 0x1f;
  return nal_type == 5 || nal_type == 7 || nal_type == 8;
}

std::chrono::steady_clock::time_point AVRtmpPusherImpl::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// Milliseconds since the first call after Start, which itself returns 0. Whichever track asks
// first sets the origin for both.
int64_t AVRtmpPusherImpl::PusherClockMs() {
  const auto now = Now();
  if (!clock_origin_taken_) {
    clock_origin_taken_ = true;
    clock_origin_ = now;
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(now - clock_origin_).count();
}

// FFmpeg calls this while it blocks, and a nonzero result makes it give up. It reads atomics
// alone, because the thread that blocks may already hold mutex_. A deadline of 0 means none. Time
// comes from the real steady clock, as in Release, and not from clock_.
int AVRtmpPusherImpl::Interrupt(void* opaque) {
  const auto* pusher = static_cast<AVRtmpPusherImpl*>(opaque);
  if (pusher->abort_io_.load()) return 1;
  const int64_t deadline = pusher->io_deadline_ns_.load();
  return deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > deadline ? 1 : 0;
}

// Checks the settings of enabled media alone, so a sample rate of 0 passes when audio is off. The
// messages carry the masked URL.
bool AVRtmpPusherImpl::CheckConfig(const AVRtmpPusherConfig& config, const std::string& logged_url) {
  if (config.audio_enable && (config.sample_rate <= 0 || config.channel_cnt <= 0 ||
                              config.sample_rate > kMaxSampleRate || config.channel_cnt > kMaxChannels)) {
    Log(kAVLogError, "invalid ainput param,sample_rate:%d channel_cnt:%d . url:%s\n", config.sample_rate,
        config.channel_cnt, logged_url.c_str());
    return false;
  }
  if (config.video_enable && (config.width <= 0 || config.height <= 0 || config.frametype != kAVFrameH264)) {
    Log(kAVLogError, "invalid vinput param,width:%d height:%d frametype:%d . url:%s\n", config.width, config.height,
        config.frametype, logged_url.c_str());
    return false;
  }
  if (config.url.empty()) {
    Log(kAVLogError, "invalid input url::%s\n", logged_url.c_str());
    return false;
  }
  return true;
}

// Holds the mutex through the whole connect, so pushes wait and Stop has to reach it through the
// flags. Once state_ has left kIdle, each failure goes through Release, which makes the pusher
// idle again. A pusher that is already started is refused before anything is changed.
int32_t AVRtmpPusherImpl::Start(const AVRtmpPusherConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string logged_url = MaskedUrl(config.url);
  if (state_ != kIdle) {
    Log(kAVLogError, "AVRtmpPusherImpl::Start failed, is already started. url:%s\n", logged_url.c_str());
    return -1;
  }
  state_ = kStarting;
  stop_.store(false);
  abort_io_.store(false);
  // A Stop that set the flags and now waits for the lock is meant for this
  // Start: its flags stay set, so the connect below gives up at once. One
  // that counts itself after this reading sets them after the clearing.
  if (stops_waiting_.load() > 0) {
    stop_.store(true);
    abort_io_.store(true);
  }
  // The last Release may have left a deadline that has since passed; with it Interrupt would end
  // the new connect at once.
  io_deadline_ns_.store(0);
  write_failed_.store(false);
  if (!CheckConfig(config, logged_url)) {
    Release();
    return -1;
  }
  url_ = config.url;
  logged_url_ = logged_url;
  // Registered before FFmpeg sees the URL, so its own messages about the connection are covered.
  // Release removes them by these ids.
  for (const std::string& secret : LogRedactions(url_)) {
    redactions_.push_back(AVLogRedactor::Instance().Add(secret));
  }
  protocol_whitelist_ = config.protocol_whitelist.empty() ? kRtmpProtocolWhitelist : config.protocol_whitelist;
  video_enable_ = config.video_enable;
  width_ = config.width;
  height_ = config.height;
  frametype_ = config.frametype;
  fps_ = config.fps;
  audio_enable_ = config.audio_enable;
  sample_rate_ = config.sample_rate;
  channel_cnt_ = config.channel_cnt;
  reserved_ = config.reserved;
  callback_ = config.callback;

  // Media that is off gets no buffer: its pushes are dropped anyway.
  video_buffer_.reset();
  audio_buffer_.reset();
  if (video_enable_) {
    video_buffer_ = std::make_unique<AVVideoCircleBuffer>(kVideoSlots, logged_url_);
  }
  if (audio_enable_) {
    audio_buffer_ = std::make_unique<AVAudioBuffer>(sample_rate_, channel_cnt_, kAudioBufferMs, logged_url_, clock_);
  }

  // Only creates the muxer; the connection is made in OpenOutput. The format is named because it
  // is not to be guessed from the URL.
  const int allocated = avformat_alloc_output_context2(&output_, nullptr, "flv", url_.c_str());
  if (allocated < 0 || output_ == nullptr) {
    Log(kAVLogError, "avformat_alloc_output_context2 failed. url:%s\n", logged_url_.c_str());
    // A null context without an error code is reported as lack of memory.
    LogAVError(logged_url_, allocated < 0 ? allocated : AVERROR(ENOMEM));
    Release();
    return -1;
  }
  // Both streams must exist with their parameters filled in before OpenOutput, because the header
  // describes them.
  if (video_enable_) {
    if (!AddVideoStream()) {
      Log(kAVLogError, "add video stream failed. url:%s\n", logged_url_.c_str());
      Release();
      return -1;
    }
    if (!InitVideoCodec()) {
      Log(kAVLogError, "InitVideoCodec failed. url:%s\n", logged_url_.c_str());
      Release();
      return -1;
    }
  }
  if (audio_enable_) {
    if (!AddAudioStream()) {
      Log(kAVLogError, "add audio stream failed. url:%s\n", logged_url_.c_str());
      Release();
      return -1;
    }
    if (!InitAudioCodec()) {
      Log(kAVLogError, "InitAudioCodec failed. url:%s\n", logged_url_.c_str());
      Release();
      return -1;
    }
  }
  Log(kAVLogInfo, "---------------- rtmp Information -----------------\n");
  av_dump_format(output_, 0, logged_url_.c_str(), 1);
  Log(kAVLogInfo, "---------------------------------------------------\n");
  if (!OpenOutput()) {
    Release();
    return -1;
  }
  // Reset after the connect, so the time it took does not shift the stamps, and before the thread
  // starts, because the writer uses these fields without the lock.
  clock_origin_taken_ = false;
  video_stamped_ = false;
  state_ = kRunning;
  // A Stop that came meanwhile leaves stop_ set: the writer ends at once.
  writer_ = std::thread(&AVRtmpPusherImpl::WriterThread, this);
  return 0;
}

bool AVRtmpPusherImpl::AddVideoStream() {
  const AVCodec* codec = avcodec_find_encoder_by_name(kVideoEncoderName);
  // Any other H.264 encoder will do, since it just describes the stream.
  if (codec == nullptr) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    Log(kAVLogError, "can not find encoder for %s. url:%s\n", kVideoCodecName, logged_url_.c_str());
    return false;
  }
  video_stream_ = avformat_new_stream(output_, nullptr);
  if (video_stream_ == nullptr) {
    Log(kAVLogError, "avformat_new_stream failed. url:%s\n", logged_url_.c_str());
    return false;
  }
  video_stream_->id = static_cast<int>(output_->nb_streams) - 1;
  video_codec_ = avcodec_alloc_context3(codec);
  if (video_codec_ == nullptr) {
    Log(kAVLogError, "alloc encoder for %s failed. url:%s\n", kVideoCodecName, logged_url_.c_str());
    return false;
  }
  // Opened only to describe the stream in the FLV header: the pushed units
  // never pass through it.
  video_codec_->codec_id = AV_CODEC_ID_H264;
  video_codec_->bit_rate = kVideoBitRate;
  video_codec_->width = width_;
  video_codec_->height = height_;
  video_codec_->time_base = AVRational{1, fps_};
  // A wish, not a promise: writing the header may replace it. FetchVideoPacket therefore reads the
  // stream's time base for each packet.
  video_stream_->time_base = video_codec_->time_base;
  video_codec_->pix_fmt = AV_PIX_FMT_YUV420P;
  video_codec_->max_b_frames = 0;
  video_codec_->codec_tag = 0;
  video_codec_->thread_count = 1;
  // Asks for the parameter sets in the codec's extradata, where the muxer finds them for the
  // header. It has to be set before the encoder opens.
  if ((output_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
    video_codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  }
  return true;
}

bool AVRtmpPusherImpl::InitVideoCodec() {
  const int opened = avcodec_open2(video_codec_, video_codec_->codec, nullptr);
  if (opened < 0) {
    Log(kAVLogError, "can not open video codec. url:%s\n", logged_url_.c_str());
    LogAVError(logged_url_, opened);
    return false;
  }
  // Must follow the open, because opening is what produces the extradata that is copied here.
  if (avcodec_parameters_from_context(video_stream_->codecpar, video_codec_) < 0) {
    Log(kAVLogError, "Could not copy the video stream parameters. url:%s\n", logged_url_.c_str());
    return false;
  }
  return true;
}

// The encoder stamps through this pusher's clock, so audio and video count from the same origin.
// Its context must be allocated before the stream can take over the time base; InitAudioCodec
// opens it afterwards.
bool AVRtmpPusherImpl::AddAudioStream() {
  audio_encoder_ = std::make_unique<RtmpAudioEncoder>(logged_url_, [this] { return PusherClockMs(); });
  const bool global_header = (output_->oformat->flags & AVFMT_GLOBALHEADER) != 0;
  if (audio_encoder_->Alloc(sample_rate_, channel_cnt_, global_header) < 0) {
    return false;
  }
  audio_stream_ = avformat_new_stream(output_, nullptr);
  if (audio_stream_ == nullptr) {
    Log(kAVLogError, "avformat_new_stream failed. url:%s\n", logged_url_.c_str());
    return false;
  }
  audio_stream_->id = static_cast<int>(output_->nb_streams) - 1;
  audio_stream_->time_base = audio_encoder_->context()->time_base;
  return true;
}

bool AVRtmpPusherImpl::InitAudioCodec() {
  if (audio_encoder_->Open() < 0) {
    return false;
  }
  if (avcodec_parameters_from_context(audio_stream_->codecpar, audio_encoder_->context()) < 0) {
    Log(kAVLogError, "Could not copy the audio stream parameters. url:%s\n", logged_url_.c_str());
    return false;
  }
  return true;
}

// The interrupt callback goes to both the context and the open call, so it covers the connect as
// well as later writes. It holds this pusher's address, so output_ must be closed before the
// pusher goes away. On failure what was opened stays for the caller's Release.
bool AVRtmpPusherImpl::OpenOutput() {
  const AVIOInterruptCB interrupt{&AVRtmpPusherImpl::Interrupt, this};
  output_->interrupt_callback = interrupt;
  if ((output_->oformat->flags & AVFMT_NOFILE) == 0) {
    // The protocol's own options belong to the open, not to the muxer: a
    // server that stops reading then fails the write after the time-out.
    AVDictionary* io_options = nullptr;
    av_dict_set(&io_options, "rtmp_live", "live", 0);
    av_dict_set(&io_options, "rtmp_buffer", "100", 0);
    av_dict_set(&io_options, "rw_timeout", kWriteTimeoutUs, 0);
    av_dict_set(&io_options, "protocol_whitelist", protocol_whitelist_.c_str(), 0);
    const int opened = avio_open2(&output_->pb, url_.c_str(), AVIO_FLAG_WRITE, &interrupt, &io_options);
    // Options the protocol did not use are still in the dictionary and are freed with it.
    av_dict_free(&io_options);
    if (opened < 0) {
      Log(kAVLogError, "Could not open '%s'\n", logged_url_.c_str());
      LogAVError(logged_url_, opened);
      return false;
    }
  }
  // Live: every packet goes out as it is written.
  output_->flush_packets = 1;
  AVDictionary* mux_options = nullptr;
  // FFmpeg takes this in microseconds: 50 ms.
  av_dict_set(&mux_options, "max_delay", "50000", 0);
  const int written = avformat_write_header(output_, &mux_options);
  av_dict_free(&mux_options);
  if (written < 0) {
    Log(kAVLogError, "Error occurred when opening output url:%s\n", logged_url_.c_str());
    LogAVError(logged_url_, written);
    return false;
  }
  return true;
}

// Raises the flags first and takes the mutex second: Start holds the mutex while it connects, so
// the other order would wait for the whole connect. Calling it on an idle pusher does no harm and
// also returns 0.
int32_t AVRtmpPusherImpl::Stop() {
  // A writer or a connect blocked in FFmpeg gives up before the lock is taken.
  stops_waiting_.fetch_add(1);
  stop_.store(true);
  abort_io_.store(true);
  // The two optional hooks run outside the lock, this one after the flags are set and the other
  // after the lock is given back.
  if (before_stop_lock_) before_stop_lock_();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Release();
    // Dropped under the lock: a Start that takes it next must see no Stop
    // still waiting, or it would keep the stop flags and fail.
    stops_waiting_.fetch_sub(1);
  }
  if (stop_released_) stop_released_();
  return 0;
}

// The caller holds mutex_. Works on any half-built state, because each step accepts what was never
// created. The writer ends first, since the later steps free what it uses.
void AVRtmpPusherImpl::Release() {
  stop_.store(true);
  abort_io_.store(true);
  if (writer_.joinable()) {
    if (writer_.get_id() == std::this_thread::get_id()) {
      // Stopped from OnError: the writer touches nothing of ours after it.
      writer_.detach();
    } else {
      // Joined with mutex_ held, so nothing the writer runs may wait for that mutex while a Stop
      // is in progress.
      writer_.join();
    }
  }
  // A trailer makes sense only after a header and on a connection that still works. A failed Start
  // has state_ at kStarting and skips it.
  bool healthy = output_ != nullptr && state_ == kRunning && !write_failed_.load();
  if (healthy) {
    // The trailer and the goodbye to the server get a short while of their
    // own: a server that stopped reading does not hold Stop up.
    io_deadline_ns_.store((std::chrono::steady_clock::now() + kGoodbyeTimeout).time_since_epoch().count());
    abort_io_.store(false);
    healthy = av_write_trailer(output_) >= 0;
  }
  // A connection that failed or stalled is closed without waiting for it.
  abort_io_.store(!healthy);
  avcodec_free_context(&video_codec_);
  audio_encoder_.reset();
  if (output_ != nullptr) {
    if ((output_->oformat->flags & AVFMT_NOFILE) == 0) {
      avio_closep(&output_->pb);
    }
    avformat_free_context(output_);
    output_ = nullptr;
  }
  // The streams belonged to the output context and were freed with it.
  video_stream_ = nullptr;
  audio_stream_ = nullptr;
  video_buffer_.reset();
  audio_buffer_.reset();
  // Removed after the connection is closed, so that messages from the closing are still redacted.
  for (const int64_t id : redactions_) {
    AVLogRedactor::Instance().Remove(id);
  }
  redactions_.clear();
  state_ = kIdle;
}

// Queues the unit under the mutex, so it waits while Start connects or Stop cleans up. After a
// failed write the writer is gone but state_ stays kRunning, so units are still queued until Stop.
// Refused units are counted, and one in kVideoDropLogEvery is logged to keep the log short.
int32_t AVRtmpPusherImpl::PushVideoFrame(const AVVideoFrameData* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (video_enable_ && state_ == kRunning && video_buffer_ != nullptr && frame != nullptr) {
    return video_buffer_->Push(*frame);
  }
  ++dropped_video_;
  if (dropped_video_ % kVideoDropLogEvery == 0) {
    Log(kAVLogWarning,
        "drop video, Video Enable:%d, video started:%d, video_buffer_==nullptr:%d, drop cnt:%d url:%s\n",
        video_enable_ ? 1 : 0, state_ == kRunning ? 1 : 0, video_buffer_ == nullptr ? 1 : 0,
        static_cast<int>(dropped_video_), logged_url_.c_str());
  }
  return -1;
}

int32_t AVRtmpPusherImpl::PushAudioFrame(const AVAudioFrameData* frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (audio_enable_ && audio_buffer_ != nullptr && state_ == kRunning && frame != nullptr) {
    // The time tells EncodeAudio how long the source has been quiet; the count feeds the "ainfps"
    // figure.
    last_pcm_push_.store(NowTicks());
    pcm_pushes_.fetch_add(1);
    return audio_buffer_->Write(frame->data, frame->size);
  }
  ++dropped_audio_;
  if (dropped_audio_ % kAudioDropLogEvery == 0) {
    Log(kAVLogWarning,
        "drop audio, Audio Enable:%d, audio started:%d, audio_buffer_==nullptr:%d, drop cnt:%d url:%s\n",
        audio_enable_ ? 1 : 0, state_ == kRunning ? 1 : 0, audio_buffer_ == nullptr ? 1 : 0,
        static_cast<int>(dropped_audio_), logged_url_.c_str());
  }
  return -1;
}

// Each pass sends at most one audio and one video packet, so neither track can starve the other.
// It runs without mutex_: the settings, buffers and encoders it uses stay put until Release has
// joined it. It ends on the stop flag, on a failed write or when no packet could be allocated.
void AVRtmpPusherImpl::WriterThread() {
  // Large scratch areas live on the heap and are left unset, because they are written before they
  // are read. A video packet points straight into its area.
  const auto video_area = std::make_unique_for_overwrite<uint8_t[]>(kVideoAreaBytes);
  const auto audio_area = std::make_unique_for_overwrite<uint8_t[]>(kAudioAreaBytes);
  AVPacket* packet = av_packet_alloc();
  auto period_start = Now();
  // Counts the quiet time from the writer's start, not from the construction of the pusher.
  last_pcm_push_.store(NowTicks());
  Series series;
  int64_t video_bytes = 0;
  int64_t audio_bytes = 0;
  int64_t video_count = 0;
  int64_t audio_count = 0;
  while (packet != nullptr && !stop_.load()) {
    bool produced = false;
    if (audio_enable_) {
      const int size = EncodeAudio(packet, audio_area.get());
      if (size > 0) {
        audio_bytes += size;
        if (!WritePacket(packet, true)) break;
        ++audio_count;
        produced = true;
      }
    }
    if (video_enable_) {
      const int size = FetchVideoPacket(packet, video_area.get());
      if (size > 0) {
        video_bytes += size;
        if (!WritePacket(packet, false)) break;
        ++video_count;
        produced = true;
      }
    }
    // Sleeps only when neither track had anything, so a backlog is written without pauses.
    if (!produced) {
      std::this_thread::sleep_for(kIdleSleep);
    }
    writer_passes_.fetch_add(1);
    const auto now = Now();
    if (now - period_start >= kSeriesPeriod) {
      series.vfps.push_back(std::to_string(video_count));
      // Kilobits of the period: 250000 bytes give 2000.
      series.vrate.push_back(Rate(static_cast<double>(video_bytes) * 8 / 1000.0));
      // Read and reset in one step, so a push from another thread in between is not lost.
      series.ainfps.push_back(std::to_string(pcm_pushes_.exchange(0)));
      series.arate.push_back(Rate(static_cast<double>(audio_bytes) * 8 / 1000.0));
      video_bytes = audio_bytes = video_count = audio_count = 0;
      // Starts from now, not from the planned end, so a long blocked write is followed by one new
      // period and not by several short ones.
      period_start = now;
      if (series.vfps.size() >= kSeriesLength) {
        LogSeries(series);
        series = Series();
      }
    }
  }
  // Nothing of the pusher is touched from here: a handler may have stopped
  // it from OnError.
  av_packet_free(&packet);
}

void AVRtmpPusherImpl::LogSeries(Series& series) {
  const std::string vfps = "vfps[" + Join(series.vfps) + "]";
  const std::string vrate = "vrate[" + Join(series.vrate) + "]";
  const std::string ainfps = "ainfps[" + Join(series.ainfps) + "]";
  const std::string arate = "arate[" + Join(series.arate) + "]";
  Log(kAVLogInfo, "rtmp push %s %skbps %s %skbps url:%s\n", vfps.c_str(), vrate.c_str(), ainfps.c_str(),
      arate.c_str(), logged_url_.c_str());
}

// Encodes a waiting frame if there is one and otherwise gathers a full input block first. The
// block is real PCM, or silence once no push has come for kSilenceAfter, so the audio track goes
// on when the source stops. Returns the packet's size; 0 means there is nothing to send yet.
int AVRtmpPusherImpl::EncodeAudio(AVPacket* packet, uint8_t* area) {
  if (!audio_encoder_->HasFrame()) {
    const int32_t len = audio_encoder_->ReadBytes();
    if (audio_buffer_->Read(area, len) != len) {
      const auto since_push = std::chrono::steady_clock::duration(NowTicks() - last_pcm_push_.load());
      // A short gap is just a late push, and filling it would put silence in front of real sound.
      if (since_push < kSilenceAfter) return 0;
      if (audio_buffer_->ReadSilence(area, len) != len) {
        // Whole milliseconds and the idle sleep make the timed silence come
        // late; what the track already owes the clock is made at once.
        if (!audio_encoder_->Owed()) return 0;
        std::memset(area, 0, static_cast<size_t>(len));
      }
    }
    // No frame came out of this block, so a later pass brings more.
    if (!audio_encoder_->Convert(area)) return 0;
  }
  const int size = audio_encoder_->Encode(packet);
  if (size > 0) {
    // The encoder counts in its own time base, and the muxer expects the stream's.
    av_packet_rescale_ts(packet, audio_encoder_->context()->time_base, audio_stream_->time_base);
    packet->stream_index = audio_stream_->index;
  }
  return size;
}

// Takes one unit and stamps it with the time it leaves the buffer, because the pusher reads no
// time from the caller. Returns 0 when no unit is waiting.
int AVRtmpPusherImpl::FetchVideoPacket(AVPacket* packet, uint8_t* area) {
  AVVideoFrameData frame;
  frame.data = area;
  if (video_buffer_->Pop(&frame) <= 0) return 0;
  int64_t ms = PusherClockMs();
  // Units popped within one millisecond still get rising stamps.
  if (video_stamped_ && ms <= last_video_ms_) ms = last_video_ms_ + 1;
  // With the last stamp at 40, two units popped at 40 ms get 41 and 42; the clock takes over again
  // once it passes them.
  video_stamped_ = true;
  last_video_ms_ = ms;
  // The packet borrows the area and holds no buffer reference, so the area must stay unchanged
  // until WritePacket returns, and the unref there does not free it.
  packet->data = area;
  packet->size = frame.size;
  // Decoding and presentation time are set equal, which fits a stream without B-frames.
  packet->pts = packet->dts = av_rescale_q(ms, kMillisecond, video_stream_->time_base);
  // Whole milliseconds: 30 fps gives 33. A rate of 0 or less gives a duration of 0.
  packet->duration = av_rescale_q(fps_ > 0 ? 1000 / fps_ : 0, kMillisecond, video_stream_->time_base);
  if (IsKeyUnit(area, frame.size)) packet->flags |= AV_PKT_FLAG_KEY;
  packet->pos = -1;
  packet->stream_index = video_stream_->index;
  return frame.size;
}

// Writes the packet and empties it whether or not that worked. False tells the writer to end.
bool AVRtmpPusherImpl::WritePacket(AVPacket* packet, bool audio) {
  const char* kind = audio ? "audio" : "video";
  const int written = av_interleaved_write_frame(output_, packet);
  av_packet_unref(packet);
  if (written >= 0) {
    (audio ? audio_packets_written_ : video_packets_written_).fetch_add(1);
    return true;
  }
  // Set before the callback runs, so a Release that follows skips the trailer on the broken
  // connection.
  write_failed_.store(true);
  if (stop_.load() || abort_io_.load()) {
    return false;  // Stop interrupted the write
  }
  Log(kAVLogError, "av_interleaved_write_frame %s failed, url:%s\n", kind, logged_url_.c_str());
  LogAVError(logged_url_, written);
  // Once the handler returns, no member may be read, so the thread goes straight to its end with
  // locals alone.
  AVRtmpPusherCallback* callback = callback_;
  if (callback != nullptr) {
    callback->OnError(AVRtmpPusherCallback::kDisconnected);
  }
  return false;
}

int32_t AVRtmpPusherImpl::state() {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

// Returns -1 when there is no audio buffer: audio is off or the pusher is not started.
int32_t AVRtmpPusherImpl::AudioBufferedMs() {
  std::lock_guard<std::mutex> lock(mutex_);
  return audio_buffer_ != nullptr ? audio_buffer_->DurationMs() : -1;
}

// False without a writer, because a thread that was never started or has been joined has no usable
// handle. The mutex keeps Release from joining it in between.
bool AVRtmpPusherImpl::WriterCpuClock(clockid_t* id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!writer_.joinable()) return false;
  return pthread_getcpuclockid(writer_.native_handle(), id) == 0;
}

}  // namespace brisko
