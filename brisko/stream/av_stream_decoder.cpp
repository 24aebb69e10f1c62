/*
 * Decodes the packets of an audio and a video stream, with one thread per decoder, and hands PCM
 * and pictures to the callback. A packet moves from PushPacket into a deque, is taken out by
 * DecoderThread, goes through the FFmpeg codec and reaches the callback on that same thread. The
 * queue and the stop_ and ended_ flags are shared under queue_mutex_, while codec and resampler
 * belong to the thread. Drain sends a marker through the same queue, so it is served behind the
 * packets already waiting. Audio polls its queue; video sleeps on a condition variable.
 */
#include "brisko/stream/av_stream_decoder.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <thread>
#include <utility>

#include "brisko/brisko.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace brisko {

namespace {

using Clock = std::chrono::steady_clock;

// The read loop has rescaled every packet to milliseconds before it gets
// here, whatever the input's own time base.
constexpr AVRational kPacketTimeBase{1, 1000};
constexpr int kOutRate = 48000;
constexpr int kOutChannels = 2;
// Two channels of two bytes make 4 bytes, so 480 samples per channel (10 ms) are 1920 bytes.
constexpr int kOutBytesPerFrame = kOutChannels * 2;
constexpr int kVideoThreads = 3;
// Reported with every picture, whatever rate the stream really has.
constexpr int32_t kDecodedFps = 30;
constexpr auto kAudioPoll = std::chrono::milliseconds(5);
constexpr auto kSlowCallback = std::chrono::milliseconds(20);
constexpr auto kRatePeriod = std::chrono::seconds(1);

// Freeing a queued drain request also completes its future, so nobody keeps waiting for a request
// that was flushed. The caller holds the queue's lock, or no other thread uses the queue.
void FreeQueue(std::deque<AVPacket*>& queue) {
  for (AVPacket* packet : queue) av_packet_free(&packet);
  queue.clear();
}

// Queues the packet's contents under the caller's lock; over the limit
// everything queued goes first.
void Enqueue(std::deque<AVPacket*>& queue, size_t limit, const char* flush_line, AVPacket* packet) {
  // The test comes before the insertion. With a limit of 100, a push that finds 100 packets makes
  // it 101, and the next one empties the queue and leaves 1. IsFull already answers true at 100,
  // which gives the feeder a chance to hold back before anything is lost.
  if (queue.size() > limit) {
    Log(kAVLogWarning, flush_line, static_cast<int>(limit));
    FreeQueue(queue);
  }
  AVPacket* owned = av_packet_alloc();
  if (owned == nullptr) {
    // The caller's packet ends up blank here just as after the move below, so it can be reused
    // without knowing whether the queueing worked.
    av_packet_unref(packet);
    Log(kAVLogFatal, "alloc memory failed!\n");
    return;
  }
  av_packet_move_ref(owned, packet);
  queue.push_back(owned);
}

// Free callback of the buffer made in QueueDrain: the buffer's bytes are the promise itself, and
// it runs when the last reference goes.
void ReleaseDrain(void* /*opaque*/, uint8_t* data) {
  auto* done = reinterpret_cast<std::promise<void>*>(data);
  done->set_value();
  delete done;
}

// A drain request travels the queue as an empty packet. Its future turns
// ready when that packet is freed, whichever way it goes: drained, flushed
// with the queue, or left behind by a decoder that stopped.
std::shared_future<void> QueueDrain(std::deque<AVPacket*>& queue, bool thread_ended) {
  // The caller holds the queue's lock. The request is appended whatever the queue's length, since
  // it carries no payload and must not cause a flush.
  auto* done = new std::promise<void>();
  std::shared_future<void> future = done->get_future().share();
  AVPacket* request = thread_ended ? nullptr : av_packet_alloc();
  AVBufferRef* release = request != nullptr ? av_buffer_create(reinterpret_cast<uint8_t*>(done), sizeof(*done),
                                                               ReleaseDrain, nullptr, 0)
                                            : nullptr;
  // Reached when the thread has ended, as nothing would ever take the request, and when an
  // allocation failed. The promise is fulfilled on the spot, so the caller gets a ready future
  // instead of one that blocks.
  if (release == nullptr) {
    av_packet_free(&request);
    ReleaseDrain(nullptr, reinterpret_cast<uint8_t*>(done));
    return future;
  }
  // The packet now owns the reference; av_packet_free drops it and thereby runs ReleaseDrain.
  request->opaque_ref = release;
  queue.push_back(request);
  return future;
}

bool IsDrain(const AVPacket* packet) { return packet->data == nullptr && packet->size == 0; }

// The packets reach the video decoder in Annex B, while a stream from MP4
// or FLV describes its parameter sets in the length-prefixed form; the
// decoder gets them in Annex B too (the filter's own conversion), or none
// when that fails (the key frames carry them in band).
void ParameterSetsToAnnexB(AVCodecParameters* parameters) {
  const char* name = parameters->codec_id == AV_CODEC_ID_H264   ? "h264_mp4toannexb"
                     : parameters->codec_id == AV_CODEC_ID_HEVC ? "hevc_mp4toannexb"
                                                                : nullptr;
  // The length-prefixed records (avcC, hvcC) start with version byte 1, while Annex B starts with
  // the zero of a start code. Extradata already in Annex B is therefore left as it is.
  if (name == nullptr || parameters->extradata == nullptr || parameters->extradata_size < 1 ||
      parameters->extradata[0] != 1) {
    return;
  }
  AVBSFContext* filter = nullptr;
  const AVBitStreamFilter* kind = av_bsf_get_by_name(name);
  bool converted = false;
  if (kind != nullptr && av_bsf_alloc(kind, &filter) >= 0 &&
      avcodec_parameters_copy(filter->par_in, parameters) >= 0 && av_bsf_init(filter) >= 0) {
    converted = avcodec_parameters_copy(parameters, filter->par_out) >= 0;
  }
  av_bsf_free(&filter);
  // Left in place, the length-prefixed record would tell the decoder to expect length-prefixed
  // packets as well.
  if (!converted) {
    av_freep(&parameters->extradata);
    parameters->extradata_size = 0;
  }
}

// The copy lets the decoder thread work without touching the format context. A null input or an
// index out of range gives blank parameters: no decoder is found for them, and the thread logs
// that and ends. Null comes back only when memory runs out.
AVCodecParameters* CopyParameters(AVFormatContext* input, int stream_index, AVRational* sar) {
  AVCodecParameters* parameters = avcodec_parameters_alloc();
  if (parameters == nullptr || input == nullptr || stream_index < 0 ||
      static_cast<unsigned>(stream_index) >= input->nb_streams) {
    return parameters;
  }
  const AVStream* stream = input->streams[stream_index];
  if (avcodec_parameters_copy(parameters, stream->codecpar) < 0) {
    avcodec_parameters_free(&parameters);
    return avcodec_parameters_alloc();
  }
  if (sar != nullptr) *sar = stream->sample_aspect_ratio;
  if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) ParameterSetsToAnnexB(parameters);
  return parameters;
}

int64_t ElapsedMs(Clock::time_point since) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// FFmpeg returns null for a format it does not know, which must not reach a %s in the log lines.
const char* SampleFormatName(int format) {
  const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(format));
  return name != nullptr ? name : "unknown";
}

// What a resampler was built for; a frame that differs needs another one.
struct ResamplerInput {
  int format = AV_SAMPLE_FMT_NONE;
  int rate = 0;
  AVChannelLayout layout{};

  bool Matches(const AVFrame* frame) const {
    return frame->format == format && frame->sample_rate == rate &&
           av_channel_layout_compare(&layout, &frame->ch_layout) == 0;
  }
  // Called once swr_init has succeeded, so the record describes the resampler that exists now.
  void Take(const AVFrame* frame) {
    format = frame->format;
    rate = frame->sample_rate;
    av_channel_layout_uninit(&layout);
    av_channel_layout_copy(&layout, &frame->ch_layout);
  }
  // A layout with a custom channel order owns an allocated map, which has to be released.
  ~ResamplerInput() { av_channel_layout_uninit(&layout); }
};

}  // namespace

// Deliver takes -1 as the sign to skip the picture; 10-bit formats, for example, end there.
// YUVJ420P has the planes of YUV420P but full-range values, hence a type of its own.
int32_t MapPixelFormat(int av_pixel_format) {
  switch (av_pixel_format) {
    case AV_PIX_FMT_YUV420P: return kAVFrameI420;
    case AV_PIX_FMT_NV12: return kAVFrameNV12;
    case AV_PIX_FMT_NV21: return kAVFrameNV21;
    case AV_PIX_FMT_YUYV422: return kAVFrameYUYV;
    case AV_PIX_FMT_YUV422P: return kAVFrameI422;
    case AV_PIX_FMT_YUV444P: return kAVFrameI444;
    case AV_PIX_FMT_UYVY422: return kAVFrameUYVY;
    case AV_PIX_FMT_YUVJ420P: return kAVFrameJ420;
    default: return -1;
  }
}

// ---------------------------------------------------------------- audio

AVStreamAudioDecoder::AVStreamAudioDecoder(AVFormatContext* input, int stream_index,
                                           AVStreamSourceCallback* callback)
    : AVStreamAudioDecoder(input, stream_index, callback, true) {}

AVStreamAudioDecoder::AVStreamAudioDecoder(AVFormatContext* input, int stream_index,
                                           AVStreamSourceCallback* callback, bool start_thread)
    : input_(input), callback_(callback), stream_index_(stream_index) {
  parameters_ = CopyParameters(input_, stream_index_, nullptr);
  // Started last, because the thread reads parameters_ straight away. Without a thread the packets
  // simply stay queued until the destructor frees them.
  if (start_thread) thread_ = std::thread(&AVStreamAudioDecoder::DecoderThread, this);
}

// Must not run inside the decoder's own callback: the thread would then be joining itself.
AVStreamAudioDecoder::~AVStreamAudioDecoder() {
  Log(kAVLogInfo, "AVStreamAudioDecoder dtor\n");
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    stop_ = true;
  }
  // The lock is released before the join, since the thread takes it to read stop_ and again on its
  // way out; holding it here would deadlock. The join also waits for a callback in progress.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(queue_mutex_);
  // Frees what was pushed after the thread had ended, or all of it when no thread was started.
  FreeQueue(queue_);
  avcodec_parameters_free(&parameters_);
}

void AVStreamAudioDecoder::PushPacket(AVPacket* packet) {
  if (packet == nullptr) return;
  std::lock_guard<std::mutex> lock(queue_mutex_);
  Enqueue(queue_, kQueueLimit, "audio cache is large than limit %d,so flush...\n", packet);
}

bool AVStreamAudioDecoder::IsFull() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size() >= kQueueLimit;
}

std::shared_future<void> AVStreamAudioDecoder::Drain() {
  // Reading ended_ and queueing the request happen under one lock. Otherwise the thread could do
  // its final flush in between, and the request would lie unserved until destruction.
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return QueueDrain(queue_, ended_);
}

// The packet now belongs to the caller, who has to free it; for a drain request that is also what
// completes the future.
AVPacket* AVStreamAudioDecoder::TakePacket() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  if (queue_.empty()) return nullptr;
  AVPacket* packet = queue_.front();
  queue_.pop_front();
  return packet;
}

bool AVStreamAudioDecoder::Stopped() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return stop_;
}

// Asks the codec for a frame first and feeds it a packet only when it answers EAGAIN, so a send
// should find room. Each frame is stamped, brought to 48 kHz stereo S16 if it is anything else,
// and delivered.
void AVStreamAudioDecoder::DecoderThread() {
  Log(kAVLogInfo, "enter AVStreamAudioDecoder::DecoderThread\n");
  AVChannelLayout out_layout = AV_CHANNEL_LAYOUT_STEREO;
  AVFrame* frame = nullptr;
  uint8_t* converted = nullptr;  // the resampler's destination
  int converted_capacity = 0;    // in samples per channel
  ResamplerInput resampler_input;

  const AVCodec* decoder = parameters_ != nullptr ? avcodec_find_decoder(parameters_->codec_id) : nullptr;
  codec_ = parameters_ != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
  frame = av_frame_alloc();
  bool open = false;
  if (codec_ == nullptr || frame == nullptr) {
    Log(kAVLogFatal, "alloc audio codec failed!\n");
  } else if (avcodec_parameters_to_context(codec_, parameters_) < 0) {
    Log(kAVLogFatal, "avcodec_parameters_to_context audio failed!\n");
  } else {
    // Tells the codec that packet stamps are in milliseconds; the frames' pts come out in the same
    // unit and are rescaled from it below.
    codec_->pkt_timebase = kPacketTimeBase;
    if (decoder == nullptr || avcodec_open2(codec_, decoder, nullptr) < 0) {
      Log(kAVLogFatal, "avcodec_open2 audio failed!\n");
    } else {
      open = true;
    }
  }
  if (open) {
    bool pause = false;  // once the queue ran dry, every pass sleeps first
    int64_t next_pts = AV_NOPTS_VALUE;
    AVRational next_pts_base{1, kOutRate};
    AVPacket* draining = nullptr;  // the drain request being served
    while (!Stopped()) {
      // A codec that gives one frame per packet needs two passes for each, a send and a receive,
      // hence 10 ms of sleep. A 1024-sample frame at 48 kHz lasts 21 ms, so decoding still keeps
      // pace. A drain skips the sleep.
      if (pause && draining == nullptr) std::this_thread::sleep_for(kAudioPoll);
      const int received = avcodec_receive_frame(codec_, frame);
      if (received == AVERROR(EAGAIN)) {
        AVPacket* packet = TakePacket();
        if (packet == nullptr) {
          pause = true;
          continue;
        }
        const bool drain = IsDrain(packet);
        // A null packet switches the codec to draining: it gives out what it still holds and then
        // reports AVERROR_EOF. Other send errors are passed over, and the loop goes on with the
        // next packet.
        if (avcodec_send_packet(codec_, drain ? nullptr : packet) == AVERROR(EAGAIN)) {
          Log(kAVLogError, "Receive_frame and send_packet both returned EAGAIN, which is an API violation.\n");
        }
        if (drain) {
          // Kept until AVERROR_EOF, so the future turns ready after the last frame has been
          // delivered.
          draining = packet;
        } else {
          av_packet_free(&packet);
        }
        continue;
      }
      if (received == AVERROR_EOF) {
        // Drained: the codec takes packets again.
        avcodec_flush_buffers(codec_);
        // This completes the future. It comes after the flush, so whoever was waiting finds the
        // codec ready for new packets.
        av_packet_free(&draining);
        continue;
      }
      if (received < 0) {
        // Keeps a codec that goes on failing from spinning the thread.
        std::this_thread::sleep_for(kAudioPoll);
        continue;
      }
      // The rate becomes a denominator just below, so zero must not get past this point.
      if (frame->sample_rate <= 0 || frame->nb_samples <= 0) {
        av_frame_unref(frame);
        continue;
      }

      const AVRational sample_base{1, frame->sample_rate};
      // From here pts counts samples at the frame's own rate: 1000 ms at 44.1 kHz becomes 44100,
      // and 1024 samples later 45124 is expected. A following frame without a stamp takes that
      // value; had the rate changed to 48 kHz, it would be rescaled to 49115.
      if (frame->pts != AV_NOPTS_VALUE) {
        frame->pts = av_rescale_q(frame->pts, codec_->pkt_timebase, sample_base);
      } else if (next_pts != AV_NOPTS_VALUE) {
        frame->pts = av_rescale_q(next_pts, next_pts_base, sample_base);
      }
      if (frame->pts != AV_NOPTS_VALUE) {
        next_pts = frame->pts + frame->nb_samples;
        next_pts_base = sample_base;
      }

      AVAudioFrameData out;
      out.pts = frame->pts;
      out.sample_rate = kOutRate;
      out.channels = kOutChannels;
      out.reserved = 0;
      out.type = kAVFramePCM;
      bool deliver = true;
      // Already in the output format: the callback gets the frame's own interleaved buffer, with
      // no copy made.
      if (frame->format == AV_SAMPLE_FMT_S16 && frame->ch_layout.nb_channels == kOutChannels &&
          frame->sample_rate == kOutRate) {
        out.data = frame->data[0];
        out.size = frame->nb_samples * kOutBytesPerFrame;
        out.samples = frame->nb_samples;
      } else {
        // A stream whose layout, format or rate changes gets a resampler
        // for what it carries now.
        if (resampler_ != nullptr && !resampler_input.Matches(frame)) swr_free(&resampler_);
        if (resampler_ == nullptr) {
          Log(kAVLogWarning, "we not support audio pcm format:%s-ch%d-%d,so convert to %s-ch%d-%d.\n",
              SampleFormatName(frame->format), frame->ch_layout.nb_channels, frame->sample_rate, "s16",
              kOutChannels, kOutRate);
          const int made = swr_alloc_set_opts2(&resampler_, &out_layout, AV_SAMPLE_FMT_S16, kOutRate,
                                               &frame->ch_layout, static_cast<AVSampleFormat>(frame->format),
                                               frame->sample_rate, 0, nullptr);
          if (made < 0 || resampler_ == nullptr || swr_init(resampler_) < 0) {
            Log(kAVLogError,
                "Cannot create sample rate converter for conversion of %d Hz %s %d channels to %d Hz %s %d "
                "channels!\n",
                frame->sample_rate, SampleFormatName(frame->format), frame->ch_layout.nb_channels, kOutRate, "s16",
                kOutChannels);
            // Null again, so the next frame that needs converting makes a fresh attempt; this one
            // is skipped.
            swr_free(&resampler_);
            deliver = false;
          } else {
            resampler_input.Take(frame);
          }
        }
        if (deliver) {
          // Counts the input samples still held by the resampler as well as the new ones. At 44.1
          // kHz, 1024 new and 16 held are 1040, which is 1131.97 at 48 kHz and is rounded up to
          // 1132.
          const int64_t wanted =
              av_rescale_rnd(swr_get_delay(resampler_, frame->sample_rate) + frame->nb_samples, kOutRate,
                             frame->sample_rate, AV_ROUND_UP);
          // The destination grows whenever a frame needs more than the
          // frames before it.
          if (wanted > converted_capacity) {
            av_freep(&converted);
            converted_capacity = 0;
            // The first test keeps the byte size of the output within 32 bits. If either test
            // fails, the capacity stays 0 and the next frame allocates again.
            if (wanted > INT32_MAX / kOutBytesPerFrame ||
                av_samples_alloc(&converted, nullptr, kOutChannels, static_cast<int>(wanted), AV_SAMPLE_FMT_S16,
                                 0) < 0) {
              Log(kAVLogPanic, "Could not allocate destination samples\n");
              deliver = false;
            } else {
              converted_capacity = static_cast<int>(wanted);
            }
          }
          if (deliver) {
            // extended_data reaches the planes beyond the eighth, which data has no room for when
            // planar audio has more channels than that.
            const int count =
                swr_convert(resampler_, &converted, static_cast<int>(wanted),
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (count < 0) {
              Log(kAVLogWarning, "error while audio convert ... ");
              deliver = false;
            } else {
              // The record counts what was converted, so samples and size agree.
              out.data = converted;
              out.size = count * kOutBytesPerFrame;
              out.samples = count;
              // The resampler may keep all of a short frame back; there is nothing to deliver
              // then, and the samples come out with a later one.
              deliver = count > 0;
            }
          }
        }
      }
      // Runs on the decoder thread with no lock held, so the callback may itself push packets or
      // ask for a drain. The data is valid only until it returns: the frame is released next, and
      // the converted buffer is overwritten by a later frame.
      if (deliver && callback_ != nullptr) callback_->OnAudioFrameAfterDecode(&out);
      av_frame_unref(frame);
    }
    // Stopped in the middle of a drain: freeing the request wakes whoever waits on it.
    av_packet_free(&draining);
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Set under the same lock as the final flush, so a drain request is either freed here or sees
    // ended_ and completes at once. A thread that could not open its codec comes this way too.
    ended_ = true;
    FreeQueue(queue_);
  }
  avcodec_free_context(&codec_);
  av_frame_free(&frame);
  av_freep(&converted);
  swr_free(&resampler_);
  Log(kAVLogInfo, "leave AVStreamAudioDecoder::DecoderThread\n");
}

// ---------------------------------------------------------------- video

AVStreamVideoDecoder::AVStreamVideoDecoder(AVFormatContext* input, int stream_index,
                                           AVStreamSourceCallback* callback)
    : AVStreamVideoDecoder(input, stream_index, callback, true) {}

AVStreamVideoDecoder::AVStreamVideoDecoder(AVFormatContext* input, int stream_index,
                                           AVStreamSourceCallback* callback, bool start_thread)
    : input_(input), callback_(callback), stream_index_(stream_index) {
  // 0/1 means unknown, and Deliver then leaves the picture's own ratio alone.
  AVRational sar{0, 1};
  parameters_ = CopyParameters(input_, stream_index_, &sar);
  sar_num_ = sar.num;
  sar_den_ = sar.den;
  if (start_thread) thread_ = std::thread(&AVStreamVideoDecoder::DecoderThread, this);
}

AVStreamVideoDecoder::~AVStreamVideoDecoder() {
  Log(kAVLogInfo, "AVStreamVideoDecoder dtor\n");
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // Changed under the lock, or the thread could test its condition, miss the change and the
    // notification, and then sleep for good.
    stop_ = true;
  }
  queued_.notify_all();
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(queue_mutex_);
  FreeQueue(queue_);
  avcodec_parameters_free(&parameters_);
}

void AVStreamVideoDecoder::PushPacket(AVPacket* packet) {
  if (packet == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    Enqueue(queue_, kQueueLimit, "video cache is large than limit %d,so flush...\n", packet);
  }
  // Sent after the lock is released, so the woken thread does not run straight into a held mutex.
  queued_.notify_one();
}

bool AVStreamVideoDecoder::IsFull() {
  std::lock_guard<std::mutex> lock(queue_mutex_);
  return queue_.size() >= kQueueLimit;
}

std::shared_future<void> AVStreamVideoDecoder::Drain() {
  std::shared_future<void> done;
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    done = QueueDrain(queue_, ended_);
  }
  // A request is work like any packet; without this wake-up an idle thread would leave it in the
  // queue.
  queued_.notify_one();
  return done;
}

// Null means stop, and stop wins over packets still queued: those are freed by the thread's final
// flush, not decoded. Otherwise the packet passes to the caller.
AVPacket* AVStreamVideoDecoder::WaitPacket() {
  std::unique_lock<std::mutex> lock(queue_mutex_);
  queued_.wait(lock, [this] { return stop_ || !queue_.empty(); });
  if (stop_) return nullptr;
  AVPacket* packet = queue_.front();
  queue_.pop_front();
  return packet;
}

// Packs the picture into area and calls the callback. False means the picture was skipped, and the
// thread leaves it out of its rate count.
bool AVStreamVideoDecoder::Deliver(AVFrame* frame, uint8_t* area) {
  // The stream's aspect ratio wins over the picture's own when it is set.
  if (sar_num_ > 0 && sar_den_ > 0) frame->sample_aspect_ratio = AVRational{sar_num_, sar_den_};
  const int32_t type = MapPixelFormat(frame->format);
  if (type < 0) {
    Log(kAVLogWarning, "video fmt is %d,not support,.\n", frame->format);
    return false;
  }
  const auto format = static_cast<AVPixelFormat>(frame->format);
  // Alignment 1 means rows without padding: a 1920x1080 I420 picture takes 3110400 bytes whatever
  // the decoder's line size. Checking this before the copy keeps larger pictures out of the fixed
  // area.
  const int needed = av_image_get_buffer_size(format, frame->width, frame->height, 1);
  if (needed <= 0 || static_cast<size_t>(needed) > kPictureArea) {
    Log(kAVLogWarning, "video picture %dx%d needs %d bytes, more than the picture area of %d, skipped\n",
        frame->width, frame->height, needed, static_cast<int>(kPictureArea));
    return false;
  }
  const int size = av_image_copy_to_buffer(area, static_cast<int>(kPictureArea), frame->data, frame->linesize,
                                           format, frame->width, frame->height, 1);
  if (size < 0) return false;
  AVVideoFrameData out;
  out.data = area;
  out.size = size;
  out.width = frame->width;
  out.height = frame->height;
  // Both stamps are in milliseconds, as the packets carried them.
  out.dts = frame->pkt_dts;
  out.pts = frame->pts;
  out.type = type;
  out.fps = kDecodedFps;
  if (callback_ != nullptr) {
    const auto began = Clock::now();
    callback_->OnVideoFrameAfterDecode(&out);
    const int64_t took = ElapsedMs(began);
    // A slow callback is just reported. It holds up this thread, so packets pile up in the queue
    // meanwhile and may be flushed at its limit.
    if (took >= kSlowCallback.count()) {
      Log(kAVLogWarning, "OnVideoFrameAfterDecodeuse:%lld ms \n", static_cast<long long>(took));
    }
  }
  return true;
}

// Works the other way round from the audio thread: it waits for a packet, sends it, then takes out
// every picture that is ready. That lets it sleep without polling.
void AVStreamVideoDecoder::DecoderThread() {
  Log(kAVLogInfo, "enter AVStreamVideoDecoder::DecoderThread\n");
  AVFrame* frame = av_frame_alloc();
  // A single area serves all pictures, so what the callback gets is overwritten by the next one.
  auto* area = static_cast<uint8_t*>(av_malloc(kPictureArea));
  const AVCodec* decoder = parameters_ != nullptr ? avcodec_find_decoder(parameters_->codec_id) : nullptr;
  codec_ = parameters_ != nullptr ? avcodec_alloc_context3(decoder) : nullptr;
  bool open = false;
  if (frame == nullptr || area == nullptr) {
    Log(kAVLogFatal, "alloc memory failed!\n");
  } else if (codec_ == nullptr) {
    Log(kAVLogFatal, "alloc video codec failed!\n");
  } else if (avcodec_parameters_to_context(codec_, parameters_) < 0) {
    Log(kAVLogFatal, "avcodec_parameters_to_context video failed!\n");
  } else {
    codec_->pkt_timebase = kPacketTimeBase;
    // Has to be set before the codec is opened. With several threads the decoder may hold pictures
    // back, and a drain brings out the last of them.
    codec_->thread_count = kVideoThreads;
    Log(kAVLogInfo, "=== H.264/H.265 soft decoder selected ===\n");
    if (decoder == nullptr || avcodec_open2(codec_, decoder, nullptr) < 0) {
      Log(kAVLogFatal, "avcodec_open2 video failed!\n");
    } else {
      open = true;
    }
  }
  if (open) {
    {
      // What came before the decoder was ready is stale by now.
      std::lock_guard<std::mutex> lock(queue_mutex_);
      // Drain requests queued this early are completed by the flush as well.
      FreeQueue(queue_);
      ready_ = true;
    }
    auto count_began = Clock::now();
    int count = 0;
    while (AVPacket* packet = WaitPacket()) {
      const bool drain = IsDrain(packet);
      if (avcodec_send_packet(codec_, drain ? nullptr : packet) == AVERROR(EAGAIN)) {
        Log(kAVLogError, "Receive_frame and send_packet both returned EAGAIN, which is an API violation.\n");
      }
      // A drain request outlives the loop below, since freeing it announces that all pictures are
      // out.
      if (!drain) av_packet_free(&packet);
      // Everything the packet completed, so the next send finds room; a
      // drain delivers all the codec holds.
      while (avcodec_receive_frame(codec_, frame) == 0) {
        if (Deliver(frame, area)) ++count;
        av_frame_unref(frame);
        // Looked at when a picture comes out, not by a timer. 30 pictures in 1001 ms are logged as
        // fps 30, use 1001 ms; after a stall the period is longer and the count covers all of it.
        const int64_t elapsed = ElapsedMs(count_began);
        if (elapsed >= std::chrono::duration_cast<std::chrono::milliseconds>(kRatePeriod).count()) {
          Log(kAVLogInfo, "OnVideoFrameAfterDecode fps %d, use %lld ms \n", count, static_cast<long long>(elapsed));
          count = 0;
          count_began = Clock::now();
        }
      }
      if (drain) {
        // After a drain the codec refuses packets until it is flushed. That is done before the
        // request is freed, so decoding can go on as soon as the waiter wakes.
        avcodec_flush_buffers(codec_);
        av_packet_free(&packet);
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(queue_mutex_);
    // As in the audio thread, flag and flush share one lock, so no drain request is left waiting
    // after this point.
    ended_ = true;
    FreeQueue(queue_);
  }
  avcodec_free_context(&codec_);
  av_frame_free(&frame);
  av_free(area);
  Log(kAVLogInfo, "leave AVStreamVideoDecoder::DecoderThread\n");
}

}  // namespace brisko
