#include "platform/video/h264_session.h"

#include <atomic>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libavutil/pixfmt.h>
}

namespace platform::video {
namespace {

std::atomic<int> g_fail_next_decode{0};
std::atomic<int> g_refuse_next_start{0};
std::atomic<bool> g_unavailable{false};

bool TakeFault(std::atomic<int>& fault) {
  int pending = fault.load();
  while (pending > 0) {
    if (fault.compare_exchange_weak(pending, pending - 1)) {
      return true;
    }
  }
  return false;
}

// avcC record with 4-byte lengths, one SPS and one PPS.
std::vector<uint8_t> AvcDecoderConfiguration(const H264Format& format) {
  const auto& sps = format.sps();
  const auto& pps = format.pps();
  std::vector<uint8_t> out;
  out.reserve(11 + sps.size() + pps.size());
  out.push_back(1);
  out.push_back(sps[1]);
  out.push_back(sps[2]);
  out.push_back(sps[3]);
  out.push_back(0xFC | 3);
  out.push_back(0xE0 | 1);
  out.push_back(static_cast<uint8_t>(sps.size() >> 8));
  out.push_back(static_cast<uint8_t>(sps.size()));
  out.insert(out.end(), sps.begin(), sps.end());
  out.push_back(1);
  out.push_back(static_cast<uint8_t>(pps.size() >> 8));
  out.push_back(static_cast<uint8_t>(pps.size()));
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

}  // namespace

std::shared_ptr<const H264Format> H264Format::Create(const uint8_t* sps, size_t sps_size, const uint8_t* pps,
                                                     size_t pps_size) {
  // Lengths travel in 16 bits in the decoder configuration.
  if (!sps || !pps || sps_size < 4 || pps_size < 1 || sps_size > 0xFFFF || pps_size > 0xFFFF) {
    return nullptr;
  }
  if ((sps[0] & 0x1F) != 7 || (pps[0] & 0x1F) != 8) {
    return nullptr;
  }
  return std::shared_ptr<const H264Format>(
      new H264Format(std::vector<uint8_t>(sps, sps + sps_size), std::vector<uint8_t>(pps, pps + pps_size)));
}

PlanarPicture::PlanarPicture(AVFrame* frame) : frame_(av_frame_clone(frame)) {}

PlanarPicture::~PlanarPicture() { av_frame_free(&frame_); }

int PlanarPicture::LockBaseAddress() {
  ++locks_;
  return 0;
}

int PlanarPicture::UnlockBaseAddress() {
  if (locks_ > 0) {
    --locks_;
  }
  return 0;
}

int PlanarPicture::width() const { return frame_ ? frame_->width : 0; }
int PlanarPicture::height() const { return frame_ ? frame_->height : 0; }

int PlanarPicture::BytesPerRowOfPlane(int plane) const {
  if (!frame_ || plane < 0 || plane > 2) {
    return 0;
  }
  return frame_->linesize[plane];
}

const uint8_t* PlanarPicture::BaseAddressOfPlane(int plane) const {
  if (!frame_ || locks_ == 0 || plane < 0 || plane > 2) {
    return nullptr;
  }
  return frame_->data[plane];
}

class Session::Impl {
 public:
  Impl(OutputCallback callback) : callback_(std::move(callback)) {}

  ~Impl() {
    Invalidate();
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
  }

  int Start(const H264Format& format) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec) {
      return kSessionUnavailable;
    }
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
      return kSessionUnavailable;
    }
    std::vector<uint8_t> config = AvcDecoderConfiguration(format);
    context_->extradata = static_cast<uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!context_->extradata) {
      return kSessionUnavailable;
    }
    std::memcpy(context_->extradata, config.data(), config.size());
    context_->extradata_size = static_cast<int>(config.size());
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_count = 1;
    if (avcodec_open2(context_, codec, nullptr) < 0) {
      return kSessionBadFormat;
    }
    thread_ = std::thread([this] { Run(); });
    return kSessionOk;
  }

  int Submit(const H264Sample& sample, bool asynchronous, void* frame_ref) {
    if (sample.size() == 0) {
      return kSessionBadData;
    }
    // FFmpeg reads past the end of a packet: the copy is padded.
    Job job{{}, sample.size(), frame_ref, TakeFault(g_fail_next_decode), 0};
    job.data.reserve(sample.size() + AV_INPUT_BUFFER_PADDING_SIZE);
    job.data.assign(sample.data(), sample.data() + sample.size());
    job.data.resize(sample.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    std::unique_lock<std::mutex> lock(mutex_);
    if (invalidated_) {
      return kSessionInvalidated;
    }
    const uint64_t number = ++submitted_;
    job.number = number;
    jobs_.push_back(std::move(job));
    wake_.notify_all();
    if (!asynchronous) {
      done_.wait(lock, [&] { return finished_ >= number; });
    }
    return kSessionOk;
  }

  void Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    const uint64_t target = submitted_;
    done_.wait(lock, [&] { return finished_ >= target; });
  }

  void Invalidate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (invalidated_) {
        return;
      }
      invalidated_ = true;
      wake_.notify_all();
    }
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  struct Job {
    std::vector<uint8_t> data;  // padded
    size_t size;
    void* frame_ref;
    bool fail;
    uint64_t number;
  };

  // Drains the queue before stopping, so every frame gets its callback.
  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return invalidated_ || !jobs_.empty(); });
        if (jobs_.empty()) {
          return;
        }
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      Decode(job);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = job.number;
      }
      done_.notify_all();
    }
  }

  void Decode(Job& job) {
    if (job.fail) {
      callback_(job.frame_ref, kSessionBadData, nullptr);
      return;
    }
    packet_->data = job.data.data();
    packet_->size = static_cast<int>(job.size);
    int rv = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    if (rv < 0) {
      callback_(job.frame_ref, kSessionBadData, nullptr);
      return;
    }
    rv = avcodec_receive_frame(context_, frame_);
    if (rv < 0) {
      callback_(job.frame_ref, rv == AVERROR(EAGAIN) ? kSessionNoPicture : kSessionBadData, nullptr);
      return;
    }
    // One picture per frame: anything more the packet held is dropped.
    AVFrame* extra = av_frame_alloc();
    while (extra && avcodec_receive_frame(context_, extra) == 0) {
      av_frame_unref(extra);
    }
    av_frame_free(&extra);
    if ((frame_->format != AV_PIX_FMT_YUV420P && frame_->format != AV_PIX_FMT_YUVJ420P) || frame_->width <= 0 ||
        frame_->height <= 0) {
      av_frame_unref(frame_);
      callback_(job.frame_ref, kSessionUnsupportedPicture, nullptr);
      return;
    }
    {
      PlanarPicture picture(frame_);
      av_frame_unref(frame_);
      callback_(job.frame_ref, kSessionOk, &picture);
    }
  }

  OutputCallback callback_;
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::thread thread_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::deque<Job> jobs_;
  uint64_t submitted_ = 0;
  uint64_t finished_ = 0;
  bool invalidated_ = false;
};

std::unique_ptr<Session> Session::Create(std::shared_ptr<const H264Format> format, PixelFormat pixel_format,
                                         OutputCallback callback, int* status) {
  auto set = [&](int value) {
    if (status) {
      *status = value;
    }
  };
  if (!format || !callback || pixel_format != PixelFormat::kPlanar420) {
    set(kSessionBadFormat);
    return nullptr;
  }
  if (!Available() || TakeFault(g_refuse_next_start)) {
    set(kSessionUnavailable);
    return nullptr;
  }
  auto impl = std::make_unique<Impl>(std::move(callback));
  const int rv = impl->Start(*format);
  set(rv);
  if (rv != kSessionOk) {
    return nullptr;
  }
  return std::unique_ptr<Session>(new Session(std::move(impl)));
}

Session::Session(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Session::~Session() = default;

int Session::DecodeFrame(const H264Sample& sample, bool asynchronous, void* frame_ref) {
  return impl_->Submit(sample, asynchronous, frame_ref);
}

void Session::WaitForAsyncFrames() { impl_->Wait(); }

void Session::Invalidate() { impl_->Invalidate(); }

void Session::FailNextDecodeForTesting() { g_fail_next_decode.fetch_add(1); }

void Session::RefuseNextStartForTesting() { g_refuse_next_start.fetch_add(1); }

bool Session::Available() { return !g_unavailable.load() && avcodec_find_decoder(AV_CODEC_ID_H264) != nullptr; }

void Session::SetUnavailableForTesting(bool unavailable) { g_unavailable.store(unavailable); }

}  // namespace platform::video
