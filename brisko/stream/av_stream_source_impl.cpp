/*
 * Opens a media URL, turns its packets into Annex B video and ADTS audio for the callback, and
 * feeds optional decoders. Start prepares the input, the bitstream filter, the ADTS settings and a
 * copy of the stream parameters, then launches one read thread; that thread handles each packet
 * under decoder_mutex_ and ends itself with an event or because stop_ is set. start_mutex_
 * serialises Start and Stop, while decoder_mutex_ guards the decoders and is taken second when
 * both are held. Stop has to join the thread before it frees what the thread reads, and a source
 * whose loop has ended still needs Stop before the next Start.
 */
#include "brisko/stream/av_stream_source_impl.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "brisko/brisko.h"
#include "brisko/rtmp/av_rtmp_pusher_impl.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace brisko {

namespace {

// Packets are converted to this time base right after they are read, so the filter, the callback
// and the decoders all count in milliseconds.
constexpr AVRational kSourceMillisecond{1, 1000};
// The rate line's kbit figure keeps this many bits.
constexpr int64_t kRateMask = (int64_t{1} << 22) - 1;
// The largest frame an ADTS length field (13 bits) describes.
constexpr int32_t kAdtsMaxFrame = (1 << 13) - 1;

// Open options in the order they are set; the URL tail's pairs follow.
// "stimeout" is no option of FFmpeg 5.1 and stays unused: it must not be
// renamed "timeout", which turns the RTMP client into a listening server.
constexpr std::pair<const char*, const char*> kOpenOptions[] = {
    {"stimeout", "1000000"},   {"max_delay", "50000"},  {"rw_timeout", "3000000"},
    {"rtsp_transport", "tcp"}, {"rtmp_live", "live"},   {"rtmp_buffer", "500"},
    {"analyzeduration", "500000"},
};

// The position of a rate is its sampling index in ADTS and in the AAC configuration, for example 4
// for 44100. The falling order also matters to the search for the nearest rate below.
constexpr int kSamplingRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                  22050, 16000, 12000, 11025, 8000,  7350};

void LogSourceAVError(const std::string& what, int error) {
  char text[128] = {0};
  av_strerror(error, text, sizeof(text));
  Log(kAVLogError, "%s: %s\n", what.c_str(), text);
}

// Measures the calling thread only, so both readings of a difference must come from the same
// thread.
int64_t ThreadCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return int64_t{now.tv_sec} * 1000000000 + now.tv_nsec;
}

// Cuts off fractions: 1.9 ms counts as 1.
int64_t Ms(std::chrono::steady_clock::duration d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

std::vector<std::pair<std::string, std::string>> Entries(const AVDictionary* dict) {
  std::vector<std::pair<std::string, std::string>> out;
  const AVDictionaryEntry* entry = nullptr;
  // The empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
  // continues behind it. A null dictionary gives an empty list.
  while ((entry = av_dict_get(dict, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    out.emplace_back(entry->key, entry->value);
  }
  return out;
}

// Reads big-endian bit fields, highest bit first. Read does not check the end, so callers ask Has
// before each field.
class BitReader {
 public:
  // A negative or zero size counts as no bits, which makes every Has with a positive count false.
  BitReader(const uint8_t* data, int size) : data_(data), bits_(size > 0 ? size * 8 : 0) {}
  bool Has(int n) const { return at_ + n <= bits_; }
  int Read(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i, ++at_) {
      value = (value << 1) | ((data_[at_ / 8] >> (7 - at_ % 8)) & 1);
    }
    return value;
  }

 private:
  const uint8_t* data_;
  int bits_;
  int at_ = 0;
};

// An exact match comes first; otherwise the first table rate not above the given one is used, so
// 46000 maps to 44100 and index 4. Rates above 96000 give index 0, and rates below 7350 the last
// index, 12.
int SamplingIndexOf(int rate) {
  for (int i = 0; i < static_cast<int>(std::size(kSamplingRates)); ++i) {
    if (kSamplingRates[i] == rate) return i;
  }
  // The nearest table rate below, as decoders map unlisted rates.
  for (int i = 0; i < static_cast<int>(std::size(kSamplingRates)); ++i) {
    if (rate >= kSamplingRates[i]) return i;
  }
  return static_cast<int>(std::size(kSamplingRates)) - 1;
}

}  // namespace

// State of one run of the read loop. It lives on the read thread's stack, so nothing carries over
// to the next Start and it needs no lock.
struct AVStreamSourceImpl::ReadState {
  // The key-frame watch and the restart after decoder errors apply to RTMP inputs only.
  bool rtmp = false;
  int32_t fps = kDefaultFps;
  // Receives each packet from the bitstream filter before it is moved back into the packet that
  // was read.
  AVPacket* filtered = nullptr;
  std::vector<uint8_t> adts;
  // Key-frame interval watch.
  bool seen_key = false;
  // Packets since the last key frame, that frame included: with keys at packets 0 and 50 it reads
  // 50 when the second one arrives.
  int32_t since_key = 0;
  // Negative until two key frames have been seen, as there is no earlier interval to compare with
  // before that.
  int32_t interval = -1;
  // Packets dropped before the first flagged one.
  bool found_flagged = false;
  int32_t dropped = 0;
  int64_t last_video_dts = 0;
  int64_t last_audio_dts = 0;
  bool pacing = true;
  // last_video_output means nothing until this is true, so the first frame is not paced.
  bool video_output_before = false;
  std::chrono::steady_clock::time_point last_video_output;
  // Payload of all streams since the last rate line, not only of the packets delivered.
  int64_t bytes = 0;
  std::chrono::steady_clock::time_point last_report;
};

// The network layer is initialised once per process, however many sources are made. The caller
// owns the result and hands it to DestroyAVStreamSource.
AVStreamSource* CreateAVStreamSource() {
  static std::once_flag network;
  std::call_once(network, [] { avformat_network_init(); });
  return new AVStreamSourceImpl();
}

void DestroyAVStreamSource(AVStreamSource* source) { delete source; }

AVStreamSourceImpl::AVStreamSourceImpl(Clock clock) : clock_(std::move(clock)) {
  Log(kAVLogInfo, "AVStreamSourceImpl ctor\n");
}

AVStreamSourceImpl::~AVStreamSourceImpl() {
  // A caller that forgot Stop still gets its threads joined before the
  // members go.
  bool started = false;
  {
    // Only the check is made under the lock. Stop takes the same mutex, which is not recursive, so
    // it must be released before the call.
    std::lock_guard<std::mutex> lock(start_mutex_);
    started = read_thread_.joinable();
  }
  if (started) Stop();
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    // The decoders were built on decoder_streams_ and must be gone before it is freed.
    audio_decoder_.reset();
    video_decoder_.reset();
    avformat_free_context(decoder_streams_);
    decoder_streams_ = nullptr;
  }
  Log(kAVLogInfo, "AVStreamSourceImpl dtor\n");
}

// Uses the injected clock when there is one. Pacing, rate emulation and the rate line all measure
// with it, while the sleeps run in real time.
std::chrono::steady_clock::time_point AVStreamSourceImpl::Now() const {
  return clock_ ? clock_() : std::chrono::steady_clock::now();
}

// FFmpeg polls this during blocking I/O and gives up when it returns 1. It takes no lock, since
// Stop holds start_mutex_ while it waits for the read thread.
int AVStreamSourceImpl::Interrupt(void* opaque) {
  return static_cast<const AVStreamSourceImpl*>(opaque)->stop_.load() ? 1 : 0;
}

// Takes effect with the next Start. The context stays the caller's and must outlive the run that
// uses it.
void AVStreamSourceImpl::UseCustomIo(AVIOContext* io, const char* format_name) {
  std::lock_guard<std::mutex> lock(start_mutex_);
  custom_io_ = io;
  custom_format_ = format_name != nullptr ? format_name : "";
}

// Returns a copy under start_mutex_, so it waits while a Start is still opening its input.
std::vector<std::pair<std::string, std::string>> AVStreamSourceImpl::LastOpenOptions() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  return last_options_;
}

// The options that no part of FFmpeg consumed at the last open, failed opens included.
std::vector<std::pair<std::string, std::string>> AVStreamSourceImpl::LastUnusedOptions() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  return last_unused_;
}

std::string AVStreamSourceImpl::OpenedUrl() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  return url_;
}

bool AVStreamSourceImpl::RateEmulation() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  return rate_emulation_;
}

// Cuts the URL at the marker and stores the comma-separated pairs behind it. The tail
// "a:1,b:x:y,c" gives a = 1 and b = x:y, as only the first colon separates; c has no colon and is
// ignored. A URL without the marker stays as it is.
void AVStreamSourceImpl::ParseUrlExtension(std::string& url) {
  const size_t marker = url.find(kOptionMarker);
  if (marker == std::string::npos) return;
  const std::string tail = url.substr(marker + std::strlen(kOptionMarker));
  url.erase(marker);
  size_t begin = 0;
  // The comparison includes the end so that an empty tail and a trailing comma each give one empty
  // piece, which is skipped; begin then lies past the end.
  while (begin <= tail.size()) {
    size_t end = tail.find(',', begin);
    if (end == std::string::npos) end = tail.size();
    const std::string piece = tail.substr(begin, end - begin);
    const size_t colon = piece.find(':');
    if (!piece.empty() && colon != std::string::npos) {
      options_[piece.substr(0, colon)] = piece.substr(colon + 1);
    }
    begin = end + 1;
  }
  const auto rate = options_.find(kRateEmulationKey);
  if (rate != options_.end()) {
    // Text that does not begin with a number reads as 0 and leaves rate emulation off.
    rate_emulation_ = std::strtol(rate->second.c_str(), nullptr, 10) != 0;
  }
}

// Starts from the demuxer's fields and then prefers the codec's own configuration in extradata.
// Where that is absent or too short, the values found so far are returned, so there is always a
// usable header.
AVStreamSourceImpl::AdtsConfig AVStreamSourceImpl::AdtsConfigOf(const AVCodecParameters* parameters) {
  AdtsConfig config;
  const int channels = parameters->ch_layout.nb_channels;
  // Channel configuration 7 means eight channels; the other counts are passed on as they are.
  config.channel_config = channels == 8 ? 7 : channels;
  config.sampling_index = SamplingIndexOf(parameters->sample_rate);
  // The header has two bits for the profile, so only 0 to 3 fit; anything else becomes 1, AAC LC.
  config.profile = parameters->profile >= 0 && parameters->profile <= 3 ? parameters->profile : 1;
  BitReader bits(parameters->extradata, parameters->extradata_size);
  if (parameters->extradata == nullptr || !bits.Has(16)) return config;
  // The bytes 12 10 read as object type 2, sampling index 4 and channel configuration 2, which is
  // AAC LC at 44100 Hz in stereo.
  int object_type = bits.Read(5);
  // 31 is an escape: the real type is 32 plus the next six bits. If they are missing, 0 leads to
  // the LC profile below.
  if (object_type == 31) object_type = bits.Has(6) ? 32 + bits.Read(6) : 0;
  if (!bits.Has(4)) return config;
  int sampling_index = bits.Read(4);
  // Index 15 says that the rate itself follows in 24 bits. ADTS cannot carry such a rate, so it is
  // mapped to a table index.
  if (sampling_index == 15) {
    if (!bits.Has(24 + 4)) return config;
    sampling_index = SamplingIndexOf(bits.Read(24));
  }
  if (!bits.Has(4)) return config;
  const int channel_config = bits.Read(4);
  // SBR and PS streams travel in ADTS as their AAC LC core.
  config.profile = object_type >= 1 && object_type <= 4 ? object_type - 1 : 1;
  config.sampling_index = sampling_index;
  // Configuration 0 means that the layout is described elsewhere in the stream, so the demuxer's
  // channel count is kept.
  if (channel_config != 0) config.channel_config = channel_config;
  return config;
}

// Writes seven bytes to out, which must have room for them. With profile 1, index 4, two channels
// and a payload of 500 they are FF F1 50 80 3F 7F FC.
void AVStreamSourceImpl::WriteAdtsHeader(const AdtsConfig& config, int32_t payload, uint8_t* out) {
  // The field counts the header too: 500 + 7 = 507. It holds 13 bits, so it equals the frame's
  // size up to 8191 bytes.
  const int32_t length = (payload + kAdtsHeaderBytes) & kAdtsMaxFrame;
  const int32_t channels = config.channel_config & 7;
  out[0] = 0xFF;
  out[1] = 0xF1;  // MPEG-4, layer 0, no CRC
  out[2] = static_cast<uint8_t>(((config.profile & 3) << 6) | ((config.sampling_index & 15) << 2) |
                                ((channels >> 2) & 1));
  out[3] = static_cast<uint8_t>(((channels & 3) << 6) | ((length >> 11) & 3));
  out[4] = static_cast<uint8_t>((length >> 3) & 0xFF);
  // The five ones here and the six at the top of the next byte form a buffer fullness of 0x7FF,
  // the mark for a variable bit rate.
  out[5] = static_cast<uint8_t>(((length & 7) << 5) | 0x1F);
  out[6] = 0xFC;
}

// Holds start_mutex_ for the whole call, including the network open, so a second Start or a Stop
// waits for the outcome. Once the input context is requested, every failure goes through
// FailStart, which leaves the source ready for another try.
int32_t AVStreamSourceImpl::Start(const AVStreamSourceConfig& config) {
  std::lock_guard<std::mutex> start_lock(start_mutex_);
  // The thread stays joinable after its loop has ended by itself, so a source at its end also
  // counts as started until Stop.
  if (read_thread_.joinable()) {
    Log(kAVLogWarning, "AVStreamSourceImpl::Start failed,is already started!\n");
    return 1;
  }
  if (config.url == nullptr) {
    Log(kAVLogError, "config.url can not be null!\n");
    return 1;
  }
  Log(kAVLogInfo, "AVStreamSourceImpl::Start\n");
  // Must be cleared before the open: Interrupt polls it, and a true left by the last Stop would
  // abort the connection at once.
  stop_.store(false);
  std::string url = config.url;
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    enable_video_decode_ = config.enable_video_decode;
    enable_audio_decode_ = config.enable_audio_decode;
  }
  if (config.name != nullptr) name_ = config.name;
  callback_ = config.callback;

  input_ = avformat_alloc_context();
  if (input_ == nullptr) {
    Log(kAVLogFatal, "Could not allocate context.\n");
    FailStart();
    return 1;
  }
  ParseUrlExtension(url);
  url_ = url;
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    // The masked URL is what the log lines show. EnableVideoDecode and EnableAudioDecode read it
    // under decoder_mutex_, so it is written under the same lock.
    logged_url_ = AVRtmpPusherImpl::MaskedUrl(url_);
  }
  // Registered before the open, because FFmpeg's own lines during it could contain parts of the
  // URL. The ids are kept so that CloseInput can remove exactly these entries.
  for (const std::string& secret : AVRtmpPusherImpl::UrlSecrets(url_)) {
    redactions_.push_back(AVLogRedactor::Instance().Add(secret));
  }
  // Stop ends a read (or an open) that waits for the network.
  input_->interrupt_callback = AVIOInterruptCB{&AVStreamSourceImpl::Interrupt, this};
  const AVInputFormat* format = nullptr;
  if (custom_io_ != nullptr) {
    // With pb set beforehand and the custom flag, FFmpeg reads through this context and does not
    // close it.
    input_->pb = custom_io_;
    input_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format = av_find_input_format(custom_format_.c_str());
  }

  AVDictionary* options = nullptr;
  for (const auto& [key, value] : kOpenOptions) av_dict_set(&options, key, value, 0);
  // Set after the built-in options and with flags 0, so a pair from the URL replaces a default of
  // the same name.
  for (const auto& [key, value] : options_) av_dict_set(&options, key.c_str(), value.c_str(), 0);
  // Must be copied before the open, which leaves only the unconsumed options in the dictionary.
  last_options_ = Entries(options);
  // On failure FFmpeg frees the context and sets input_ to null, which the cleanup checks for.
  const int opened = avformat_open_input(&input_, url_.c_str(), format, &options);
  last_unused_ = Entries(options);
  av_dict_free(&options);
  if (opened < 0) {
    LogSourceAVError(logged_url_, opened);
    FailStart();
    return 1;
  }
  if (avformat_find_stream_info(input_, nullptr) < 0) {
    Log(kAVLogError, "Couldn't find stream information.\n");
    FailStart();
    return 1;
  }
  Log(kAVLogInfo, "---------------- stream Information ---------------\n");
  av_dump_format(input_, 0, logged_url_.c_str(), 0);
  Log(kAVLogInfo, "---------------------------------------------------\n");

  // The indices, the filter and the decoders are built for this set of streams; the read loop asks
  // for a restart when the number changes.
  stream_count_ = input_->nb_streams;
  audio_is_aac_ = true;
  video_type_ = kAVFrameNone;
  for (unsigned i = 0; i < input_->nb_streams; ++i) {
    const AVMediaType type = input_->streams[i]->codecpar->codec_type;
    // With several streams of one kind the last one wins; an index stays -1 when there is none.
    if (type == AVMEDIA_TYPE_VIDEO) video_index_ = static_cast<int>(i);
    if (type == AVMEDIA_TYPE_AUDIO) audio_index_ = static_cast<int>(i);
  }

  if (video_index_ >= 0) {
    const AVCodecParameters* parameters = input_->streams[video_index_]->codecpar;
    const char* filter_name = nullptr;
    if (parameters->codec_id == AV_CODEC_ID_H264) {
      filter_name = "h264_mp4toannexb";
      video_type_ = kAVFrameH264;
    } else if (parameters->codec_id == AV_CODEC_ID_HEVC) {
      filter_name = "hevc_mp4toannexb";
      video_type_ = kAVFrameH265;
    } else {
      // A video codec that cannot be delivered fails the whole start, whereas audio that is not
      // AAC is only left out.
      Log(kAVLogError, "AVStreamSourceImpl::Start failed,video codec is not H.264 or H.265 !\n");
      FailStart();
      return 1;
    }
    const AVBitStreamFilter* filter = av_bsf_get_by_name(filter_name);
    if (filter == nullptr) {
      Log(kAVLogError, "av_bsf_get_by_name %s failed !\n", filter_name);
      FailStart();
      return 1;
    }
    int result = av_bsf_alloc(filter, &bsf_);
    if (result < 0) {
      Log(kAVLogError, "av_bsf_alloc video failed !\n");
      LogSourceAVError(logged_url_, result);
      FailStart();
      return 1;
    }
    result = avcodec_parameters_copy(bsf_->par_in, parameters);
    if (result < 0) {
      Log(kAVLogError, "avcodec_parameters_copy video failed !\n");
      LogSourceAVError(logged_url_, result);
      FailStart();
      return 1;
    }
    // Packets reach the filter already in milliseconds. It has to be told before av_bsf_init, as
    // do the parameters copied above.
    bsf_->time_base_in = kSourceMillisecond;
    result = av_bsf_init(bsf_);
    if (result < 0) {
      LogSourceAVError(logged_url_, result);
      FailStart();
      return 1;
    }
    // Called with start_mutex_ held, so the handler must not call Start or Stop on this source.
    if (callback_ != nullptr) callback_->OnVideoStreamReady();
    // Every codec context logs under the same class: its decoders' errors
    // reach this source.
    AVLogErrorRouter::Instance().Register(reinterpret_cast<uint64_t>(avcodec_get_class()), this);
    // Remembered so that Stop withdraws the registration only if there was one.
    registered_ = true;
  }

  if (audio_index_ >= 0) {
    const AVCodecParameters* parameters = input_->streams[audio_index_]->codecpar;
    if (parameters->codec_id == AV_CODEC_ID_AAC) {
      audio_is_aac_ = true;
      adts_ = AdtsConfigOf(parameters);
      if (callback_ != nullptr) callback_->OnAudioStreamReady();
    } else {
      audio_is_aac_ = false;
      Log(kAVLogWarning, "AVStreamSourceImpl::Start detect audio codec is not AAC , not support now !\n");
    }
  }

  // Must come before the read thread starts, since the demuxer may change input_ from then on; the
  // decoders work from the copy.
  if (!CopyDecoderStreams()) {
    Log(kAVLogFatal, "alloc memory failed!\n");
    FailStart();
    return 1;
  }

  // Reset before the thread exists, otherwise its first updates could be overwritten.
  packets_read_.store(0);
  read_loop_ended_.store(false);
  read_thread_ = std::thread(&AVStreamSourceImpl::ReadThread, this);

  std::lock_guard<std::mutex> lock(decoder_mutex_);
  // From here on the Enable calls may create decoders. The read thread is already running, but it
  // needs this lock for each packet, so it sees either no decoder or a complete one.
  decodable_ = true;
  if (enable_audio_decode_ && audio_index_ >= 0) {
    if (audio_is_aac_) {
      audio_decoder_ = std::make_unique<AVStreamAudioDecoder>(decoder_streams_, decoder_audio_index_, callback_);
    } else {
      Log(kAVLogError, "AVStreamSourceImpl::Start enable audio failed,  audio codec is not AAC !\n");
    }
  }
  if (enable_video_decode_ && video_index_ >= 0) {
    video_decoder_.reset();
    video_decoder_ = std::make_unique<AVStreamVideoDecoder>(decoder_streams_, decoder_video_index_, callback_);
  }
  return 0;
}

// Copies the chosen streams into a context of their own, video first. If the input has audio at 0
// and video at 1, the copy has video at 0 and audio at 1, which is why the decoders have separate
// indices. After false, FailStart frees what was made.
bool AVStreamSourceImpl::CopyDecoderStreams() {
  avformat_free_context(decoder_streams_);
  decoder_streams_ = avformat_alloc_context();
  decoder_video_index_ = -1;
  decoder_audio_index_ = -1;
  if (decoder_streams_ == nullptr) return false;
  for (const int index : {video_index_, audio_index_}) {
    if (index < 0) continue;
    const AVStream* from = input_->streams[index];
    AVStream* to = avformat_new_stream(decoder_streams_, nullptr);
    if (to == nullptr || avcodec_parameters_copy(to->codecpar, from->codecpar) < 0) return false;
    // avcodec_parameters_copy covers the codec parameters only, so the stream's timing and aspect
    // ratio are copied one by one.
    to->time_base = from->time_base;
    to->sample_aspect_ratio = from->sample_aspect_ratio;
    to->avg_frame_rate = from->avg_frame_rate;
    (index == video_index_ ? decoder_video_index_ : decoder_audio_index_) = to->index;
  }
  return true;
}

// Undoes a partial Start at any stage; members not yet created are null, which these calls accept.
// The indices return to -1 so that the next Start does not take over a stream from this one.
void AVStreamSourceImpl::FailStart() {
  video_index_ = -1;
  audio_index_ = -1;
  avformat_free_context(decoder_streams_);
  decoder_streams_ = nullptr;
  CloseInput();
  av_bsf_free(&bsf_);
}

void AVStreamSourceImpl::CloseInput() {
  if (input_ != nullptr) {
    // A caller's I/O context stays the caller's.
    avformat_close_input(&input_);
  }
  // Removed after the close, so that lines logged while closing are still redacted.
  for (const int64_t id : redactions_) AVLogRedactor::Instance().Remove(id);
  redactions_.clear();
}

// Ends the decoders, then the read thread, then frees what both used. It must not be called from a
// callback on the read thread, which would have to wait for itself.
int32_t AVStreamSourceImpl::Stop() {
  Log(kAVLogInfo, "AVStreamSourceImpl::Stop\n");
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    // Comes first because the read thread may be waiting for a decoder to drain at the end of the
    // stream, and destroying the decoder releases it. The lock is dropped again before the join,
    // since the read thread needs it to finish a packet.
    audio_decoder_.reset();
    video_decoder_.reset();
  }
  std::lock_guard<std::mutex> start_lock(start_mutex_);
  // True for a source that was not started or is already stopped. A loop that ended by itself
  // still counts as running here and gets its cleanup.
  if (!read_thread_.joinable()) {
    Log(kAVLogWarning, "AVStreamSourceImpl::Stop failed,is already stoped!\n");
    return 1;
  }
  // Set before the join: it breaks a blocked read through Interrupt and ends the loop and the rate
  // emulation wait.
  stop_.store(true);
  read_thread_.join();
  {
    // Decoders enabled while the read thread ended read the input too.
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    // From now on the Enable calls create no decoder, so none can appear on the streams about to
    // be freed.
    decodable_ = false;
    audio_decoder_.reset();
    video_decoder_.reset();
  }
  if (input_ != nullptr && registered_) {
    AVLogErrorRouter::Instance().Unregister(reinterpret_cast<uint64_t>(avcodec_get_class()), this);
  }
  registered_ = false;
  CloseInput();
  av_bsf_free(&bsf_);
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    // Nobody uses the copy any more: the decoders are gone and decodable_ keeps new ones away.
    avformat_free_context(decoder_streams_);
    decoder_streams_ = nullptr;
    decoder_video_index_ = -1;
    decoder_audio_index_ = -1;
  }
  read_thread_ = std::thread();
  video_index_ = -1;
  audio_index_ = -1;
  return 0;
}

// Creates or destroys the decoder while the source runs. Enabling twice keeps the existing one.
// Without a running source only the flag changes, and the next Start replaces it with its config's
// value.
int32_t AVStreamSourceImpl::EnableVideoDecode(bool enable) {
  std::lock_guard<std::mutex> lock(decoder_mutex_);
  if (enable && video_decoder_ == nullptr && decodable_ && video_index_ >= 0) {
    video_decoder_ = std::make_unique<AVStreamVideoDecoder>(decoder_streams_, decoder_video_index_, callback_);
  } else if (!enable) {
    // Destroyed under the lock, so the read thread cannot be pushing a packet into it.
    video_decoder_.reset();
  }
  Log(kAVLogInfo, "EnableVideoDecode from %d to  %d to url:%s\n", enable_video_decode_ ? 1 : 0, enable ? 1 : 0,
      logged_url_.c_str());
  enable_video_decode_ = enable;
  return 0;
}

int32_t AVStreamSourceImpl::EnableAudioDecode(bool enable) {
  std::lock_guard<std::mutex> lock(decoder_mutex_);
  if (enable && audio_decoder_ == nullptr && decodable_ && audio_index_ >= 0) {
    if (!audio_is_aac_) {
      Log(kAVLogInfo, "EnableAudioDecode failed, audio codec is not AAC\xEF\xBC\x81 url:%s\n", logged_url_.c_str());
      // Returns before the flag is written, so a refused request leaves the setting as it was.
      return 1;
    }
    audio_decoder_ = std::make_unique<AVStreamAudioDecoder>(decoder_streams_, decoder_audio_index_, callback_);
  } else if (!enable) {
    audio_decoder_.reset();
  }
  Log(kAVLogInfo, "EnableAudioDecode from %d to  %d to url:%s\n", enable_audio_decode_ ? 1 : 0, enable ? 1 : 0,
      logged_url_.c_str());
  enable_audio_decode_ = enable;
  return 0;
}

// Receives error text from codec contexts and only sets atomics. The read loop acts on restart_ at
// a later video packet, so the thread that logged the error does not have to send the event
// itself.
void AVStreamSourceImpl::CheckDecoderError(const char* text) {
  if (text == nullptr) return;
  error_lines_.fetch_add(1);
  if (std::strstr(text, "reference count") != nullptr ||
      std::strstr(text, "illegal reordering_of_pic_nums_idc") != nullptr) {
    Log(kAVLogWarning, "get error should restart %s\n", logged_url_.c_str());
    restart_.store(1);
  }
}

// Called without decoder_mutex_, so the handler may switch the decoders. The loop breaks after
// each call, which keeps it to one event per run.
void AVStreamSourceImpl::SendEvent(int32_t code) {
  if (callback_ != nullptr) callback_->OnStreamEvent(code);
}

// Waits until stamp_ms has passed since start, in short steps, so that a stop is noticed soon and
// an injected clock can move in between. A stamp already passed returns true at once; false means
// stopped.
bool AVStreamSourceImpl::WaitForStamp(int64_t stamp_ms, std::chrono::steady_clock::time_point start) {
  while (Ms(Now() - start) < stamp_ms) {
    if (stop_.load()) {
      rate_wait_stamp_.store(kNotWaiting);
      return false;
    }
    // Publishes the stamp being waited for, so that another thread can tell a waiting loop from a
    // busy one.
    rate_wait_stamp_.store(stamp_ms);
    std::this_thread::sleep_for(kRateEmulationStep);
  }
  rate_wait_stamp_.store(kNotWaiting);
  return true;
}

void AVStreamSourceImpl::ReadThread() {
  Log(kAVLogInfo, "enter AVStreamSourceImpl::ReadThread\n");
  const int64_t cpu_start = ThreadCpuNs();
  ReadState state;
  // rfind from position 0 compares the beginning only, so other schemes that start with rtmp count
  // as well.
  state.rtmp = url_.rfind("rtmp", 0) == 0;
  state.pacing = video_pacing_.load();
  AVPacket* packet = av_packet_alloc();
  state.filtered = av_packet_alloc();
  state.adts.resize(kAdtsAreaBytes);
  // Clears a restart request left by an earlier run.
  restart_.store(0);
  // Rate emulation measures stamps from here, so a packet stamped 400 is released 400 ms after the
  // thread began.
  const auto start = Now();
  state.last_report = start;

  int32_t fps = 0;
  if (video_index_ >= 0) {
    const AVRational rate = input_->streams[video_index_]->avg_frame_rate;
    // Whole pictures only: 30000/1001 gives 29. A rate below one gives 0 and falls back to the
    // default, which also protects the divisions by fps later.
    if (rate.den != 0) fps = rate.num / rate.den;
  }
  if (fps <= 0) {
    Log(kAVLogWarning, "get source fps failed! set to 30.url:%s \n", logged_url_.c_str());
    fps = kDefaultFps;
  }
  state.fps = fps;

  // If a packet could not be allocated, the loop is skipped and the thread ends without an event.
  while (packet != nullptr && state.filtered != nullptr && !stop_.load()) {
    if (input_->nb_streams != stream_count_) {
      Log(kAVLogWarning, "nb_streams change from %d to %d for url:%s, so restart\n", static_cast<int>(stream_count_),
          static_cast<int>(input_->nb_streams), logged_url_.c_str());
      SendEvent(AVStreamSourceCallback::kRestartNeeded);
      break;
    }
    const int read = av_read_frame(input_, packet);
    // Nothing was read, so the loop pauses briefly and tries again instead of ending the run.
    if (read == AVERROR(EAGAIN)) {
      std::this_thread::sleep_for(kTryAgainSleep);
      Log(kAVLogWarning, " read url(%s) EAGAIN...\n", logged_url_.c_str());
      continue;
    }
    if (read < 0) {
      // Stop interrupted the read: no event for the caller who asked.
      if (stop_.load()) break;
      AVIOContext* pb = input_->pb;
      // A failed read also marks the I/O context as at its end: the error
      // is looked at first.
      if (pb != nullptr && pb->error < 0 && pb->error != AVERROR_EOF) {
        Log(kAVLogWarning, " read url(%s) pb->error , so exit read thread...\n", logged_url_.c_str());
        LogSourceAVError(logged_url_, pb->error);
        SendEvent(AVStreamSourceCallback::kReadError);
      } else if (read == AVERROR_EOF || (pb != nullptr && avio_feof(pb))) {
        Log(kAVLogWarning, " read url(%s) reach the end , so exit read thread...\n", logged_url_.c_str());
        // Waits for the decoders before the event, so the last pictures and samples arrive ahead
        // of the end of the stream.
        DrainDecoders();
        // Stop may have released the drain; then the caller already knows and gets no event.
        if (stop_.load()) break;
        SendEvent(AVStreamSourceCallback::kEndOfStream);
      } else {
        Log(kAVLogWarning, "av_read_frame no pkt, so exit...\n");
        SendEvent(AVStreamSourceCallback::kReadError);
      }
      break;
    }
    packets_read_.fetch_add(1);
    const AVStream* stream = input_->streams[packet->stream_index];
    // Missing timestamps stay missing here; HandleVideoPacket fills in the video ones.
    av_packet_rescale_ts(packet, stream->time_base, kSourceMillisecond);
    const bool video = packet->stream_index == video_index_;
    // Audio that is not AAC, like any further stream, adds to the byte count and is then dropped.
    const bool audio = packet->stream_index == audio_index_ && audio_is_aac_;

    // Rate emulation holds each packet until the clock reaches its own
    // time, so a clock at t has released exactly the packets up to t.
    if (rate_emulation_ && (video || audio)) {
      int64_t stamp = packet->dts;
      // The same prediction as in HandleVideoPacket, used here for the wait alone: at 30 pictures
      // a second the packet is due 33 ms after the last one.
      if (video && stamp < kUnsetTimestampBelow) stamp = state.last_video_dts + 1000 / state.fps;
      // A packet that still has no time passes without waiting.
      if (stamp >= kUnsetTimestampBelow && !WaitForStamp(stamp, start)) {
        av_packet_unref(packet);
        break;
      }
    }

    int32_t event = 0;
    {
      std::lock_guard<std::mutex> lock(decoder_mutex_);
      state.bytes += packet->size;
      if (video) {
        event = HandleVideoPacket(state, packet);
      } else if (audio) {
        HandleAudioPacket(state, packet);
      }
      // Needed in every case: what the filter or a decoder has taken is no longer in the packet,
      // and anything left is released before the next read.
      av_packet_unref(packet);
    }
    // The caller may switch the decoders from its event.
    if (event != 0) {
      SendEvent(event);
      break;
    }

    const auto now = Now();
    // The figure is the data gathered since the last line in units of 1024 bits: 128000 bytes give
    // 1000.
    if (now - state.last_report >= kRatePeriod) {
      Log(kAVLogVerbose, "av_stream_source recv %d kbps period:%lld ms \n",
          static_cast<int>((state.bytes * 8 / 1024) & kRateMask),
          static_cast<long long>(Ms(now - state.last_report)));
      state.bytes = 0;
      state.last_report = now;
    }
  }
  av_packet_free(&state.filtered);
  av_packet_free(&packet);
  read_cpu_ns_.store(ThreadCpuNs() - cpu_start);
  // Stored after the CPU time, so whoever sees the loop ended also reads the final figure.
  read_loop_ended_.store(true);
  Log(kAVLogInfo, "leave AVStreamSourceImpl::ReadThread\n");
}

void AVStreamSourceImpl::DrainDecoders() {
  std::vector<std::shared_future<void>> drains;
  {
    std::lock_guard<std::mutex> lock(decoder_mutex_);
    // The futures are collected under the lock and remain valid after it, even if a decoder is
    // destroyed meanwhile. Waiting with the lock held would block the Stop that should end the
    // wait.
    if (video_decoder_ != nullptr) drains.push_back(video_decoder_->Drain());
    if (audio_decoder_ != nullptr) drains.push_back(audio_decoder_->Drain());
  }
  // Without the lock: a decoder switched off or stopped meanwhile releases
  // its drain as it goes.
  for (const std::shared_future<void>& drain : drains) drain.wait();
}

// Watches the key frames, repairs the timestamp, delivers the packet and passes it to the decoder.
// Runs under decoder_mutex_ and returns 0 or the event code that the read loop sends once the lock
// is released.
int32_t AVStreamSourceImpl::HandleVideoPacket(ReadState& state, AVPacket* packet) {
  if (state.rtmp) {
    // Low five bits of the first NAL header after the 4-byte length: 5 is
    // an IDR slice.
    const bool key = (packet->size >= 5 && (packet->data[4] & 0x1f) == 5) || (packet->flags & AV_PKT_FLAG_KEY) != 0;
    if (key) {
      if (state.seen_key) {
        const int32_t interval = state.since_key;
        // Compares with the interval just before, so a gradual change is accepted while a jump
        // asks for a restart. With intervals of 50 and then 20 the difference of 30 is held
        // against the tolerance.
        if (state.interval >= 0 && std::abs(interval - state.interval) > kIntervalTolerance) {
          Log(kAVLogWarning, "video I frame interval sudden change from %d to %d , so restart..., url:%s\n",
              state.interval, interval, logged_url_.c_str());
          return AVStreamSourceCallback::kRestartNeeded;
        }
        state.interval = interval;
      }
      state.seen_key = true;
      // The increment below counts the key frame itself, so the next interval is the distance from
      // key to key.
      state.since_key = 0;
    }
    ++state.since_key;
  }
  if (!state.found_flagged) {
    // Any flag opens the gate, not only the key flag, and it stays open for the rest of the run.
    if (packet->flags == 0) {
      ++state.dropped;
      return 0;
    }
    state.found_flagged = true;
    Log(kAVLogWarning, "drop %d frames before found I frame, url:%s", state.dropped, logged_url_.c_str());
  }
  if (state.rtmp && restart_.load() != 0) return AVStreamSourceCallback::kRestartNeeded;
  // With the last dts at 400 and 25 pictures a second, a missing one becomes 440. The pts is left
  // as it came.
  if (packet->dts < kUnsetTimestampBelow) packet->dts = state.last_video_dts + 1000 / state.fps;
  state.last_video_dts = packet->dts;

  // Spreads a burst: a frame that follows too soon after the last one waits once for a short time.
  if (state.pacing && state.video_output_before && Now() - state.last_video_output < kVideoPacing) {
    std::this_thread::sleep_for(kPacingSleep);
  }
  const auto before = Now();
  state.video_output_before = true;
  state.last_video_output = before;
  OutputVideoEncodedFrame(state, packet);
  const int64_t took = Ms(Now() - before);
  if (took >= kSlowOutput.count()) {
    Log(kAVLogWarning, "OutputVideoEncodedFrame:%lld ms \n", static_cast<long long>(took));
  }
  // The packet now holds the filter's output in Annex B form. It is empty when the filter failed,
  // and then there is nothing to decode.
  if (video_decoder_ != nullptr && packet->size > 0) video_decoder_->PushPacket(packet);
  return 0;
}

void AVStreamSourceImpl::HandleAudioPacket(ReadState& state, AVPacket* packet) {
  state.last_audio_dts = packet->dts;
  if (callback_ != nullptr && packet->size > 0) {
    const size_t frame_bytes = static_cast<size_t>(packet->size) + kAdtsHeaderBytes;
    // The buffer only grows, so ordinary frames reuse it and an unusually large one enlarges it
    // once. The callback must copy what it wants to keep.
    if (state.adts.size() < frame_bytes) state.adts.resize(frame_bytes);
    WriteAdtsHeader(adts_, packet->size, state.adts.data());
    std::memcpy(state.adts.data() + kAdtsHeaderBytes, packet->data, static_cast<size_t>(packet->size));
    AVAudioFrameData frame;
    frame.data = state.adts.data();
    frame.size = static_cast<int32_t>(frame_bytes);
    frame.pts = packet->pts;
    frame.type = kAVFrameAAC;
    callback_->OnAudioEncodedFrame(&frame);
  }
  // The decoder gets the AAC packet as it was read, without the ADTS header. It comes after the
  // callback because the push takes the data over.
  if (audio_decoder_ != nullptr) audio_decoder_->PushPacket(packet);
}

// Sends one packet through the filter and delivers what comes out. On return the packet holds the
// last filtered output for the decoder.
void AVStreamSourceImpl::OutputVideoEncodedFrame(ReadState& state, AVPacket* packet) {
  const int sent = av_bsf_send_packet(bsf_, packet);
  if (sent < 0) {
    Log(kAVLogError, "av_bsf_send_packet failed:\n");
    LogSourceAVError("av_bsf_send_packet", sent);
    // A refused packet still belongs to the caller. Emptying it keeps unfiltered data away from
    // the decoder, which skips packets of size 0.
    av_packet_unref(packet);
    return;
  }
  // The filter holds the packet now; the last filtered one takes its place.
  while (true) {
    const int got = av_bsf_receive_packet(bsf_, state.filtered);
    // EAGAIN is the normal end: the filter has given all it can for this input and waits for the
    // next packet.
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) break;
    if (got < 0) {
      Log(kAVLogError, "av_bsf_receive_packet failed\n");
      LogSourceAVError("av_bsf_receive_packet", got);
      break;
    }
    // Once a stop is requested no further frame goes to the callback, though the filter is still
    // emptied.
    if (!stop_.load() && callback_ != nullptr) {
      AVVideoFrameData frame;
      frame.data = state.filtered->data;
      frame.size = state.filtered->size;
      frame.dts = state.filtered->dts;
      frame.pts = state.filtered->pts;
      frame.type = video_type_;
      frame.fps = kDefaultFps;
      frame.width = 0;
      frame.height = 0;
      callback_->OnVideoEncodedFrame(&frame);
    }
    // av_packet_move_ref overwrites its target without releasing it, so an earlier output must be
    // freed first. The move leaves filtered blank for the next receive.
    av_packet_unref(packet);
    av_packet_move_ref(packet, state.filtered);
  }
}

}  // namespace brisko
