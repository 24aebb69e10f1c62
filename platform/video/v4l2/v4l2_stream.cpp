/*
 * Runs one capture from a V4L2 node. start() opens and configures it under the mutex, then run(),
 * on its own thread, dequeues filled buffers, converts them to full-range NV12, calls the client
 * and queues the buffers again. run() copies the descriptors, mappings and pool once at its
 * beginning and calls the client without holding the mutex. stop() therefore has to end that
 * thread before release() unmaps and closes what it uses. Failures travel as negative errno
 * values, from start() as its result and from run() through streamDidFail().
 */
#include "platform/video/v4l2/v4l2_stream.h"

#include <linux/videodev2.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/dispatch/clock.h"
#include "platform/video/v4l2/v4l2_formats.h"

namespace platform::video::v4l2 {

namespace {

// The dispatch clock's time in nanoseconds over a timescale of 1000000000, so 1.5 s becomes
// 1500000000/1000000000. It is read when the converted frame is handed over, not taken from the
// driver's buffer.
MediaTime captureTime() {
  const auto since = platform::dispatch::currentClock()->now().time_since_epoch();
  return MediaTime::make(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count(), 1000000000);
}

}  // namespace

V4l2Stream::V4l2Stream(std::shared_ptr<V4l2Io> io, std::string devnode, StreamRequest request, StreamClient* client)
    : io_(std::move(io)), devnode_(std::move(devnode)), client_(client), request_(std::move(request)) {}

V4l2Stream::~V4l2Stream() { stop(); }

int V4l2Stream::start() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ >= 0) return -EBUSY;
  const int fd = io_->open(devnode_);
  if (fd < 0) return fd;
  // Stored before anything else can fail, so release() closes the node whichever later step goes
  // wrong.
  fd_ = fd;
  int result = configure(fd);
  if (result == 0) {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) result = -errno;
  }
  if (result == 0) {
    pool_ = PixelBufferPool::create(width_, height_, kPixelFormatType_420YpCbCr8BiPlanarFullRange);
    if (!pool_) result = -ENOMEM;
  }
  if (result == 0) {
    // Streaming starts last, when the buffers are queued and the pool and wake descriptor exist.
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    result = io_->ioctl(fd, VIDIOC_STREAMON, &type);
  }
  if (result != 0) {
    release();
    return result;
  }
  // The mutex is still held, so run() blocks at its first lock until thread_ is assigned. A client
  // that stops from an early failure report thus finds the thread there. The label is copied, so
  // the thread does not read request_ unlocked.
  thread_ = std::thread([this, label = request_.label] {
    // Thread names hold 15 characters.
    if (!label.empty()) pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    run();
  });
  return 0;
}

// Called with mutex_ held; on failure the caller cleans up through release(). The format has to be
// settled before buffers are requested, because their size depends on it and drivers refuse to
// change it once buffers exist.
int V4l2Stream::configure(int fd) {
  pixelFormat_ = v4l2PixelFormatOf(request_.format.nativePixelFormat());
  const VideoDimensions size = request_.format.dimensions();
  // Sizes are cast to unsigned below, so zero and negative ones have to stop here.
  if (pixelFormat_ == 0 || size.width <= 0 || size.height <= 0) return -EINVAL;

  v4l2_format format{};
  format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  format.fmt.pix.width = static_cast<uint32_t>(size.width);
  format.fmt.pix.height = static_cast<uint32_t>(size.height);
  format.fmt.pix.pixelformat = pixelFormat_;
  format.fmt.pix.field = V4L2_FIELD_ANY;
  if (const int result = io_->ioctl(fd, VIDIOC_S_FMT, &format); result != 0) return result;
  // The driver answers with what it will really send: anything else than
  // what was asked would be converted at the wrong size.
  if (format.fmt.pix.pixelformat != pixelFormat_ || format.fmt.pix.width != static_cast<uint32_t>(size.width) ||
      format.fmt.pix.height != static_cast<uint32_t>(size.height)) {
    return -EINVAL;
  }
  width_ = format.fmt.pix.width;
  height_ = format.fmt.pix.height;
  // YUYV lines may be padded: 1280 pixels need 2560 bytes, but the driver can report more. The
  // other formats get 0.
  bytesPerLine_ = pixelFormat_ == V4L2_PIX_FMT_YUYV ? format.fmt.pix.bytesperline : 0;

  applyFrameInterval(fd);

  v4l2_requestbuffers request{};
  request.count = kBufferCount;
  request.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  request.memory = V4L2_MEMORY_MMAP;
  if (const int result = io_->ioctl(fd, VIDIOC_REQBUFS, &request); result != 0) return result;
  // The driver may grant another number than it was asked for, so its answer, not kBufferCount,
  // drives the loop.
  if (request.count == 0 || request.count > 32) return -ENOMEM;
  for (uint32_t index = 0; index < request.count; ++index) {
    v4l2_buffer buffer{};
    buffer.index = index;
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    if (const int result = io_->ioctl(fd, VIDIOC_QUERYBUF, &buffer); result != 0) return result;
    void* start = buffer.length > 0 ? io_->mmap(fd, buffer.length, buffer.m.offset) : nullptr;
    if (start == nullptr) return -ENOMEM;
    // Pushed in index order, so a mapping's position equals the driver's buffer index, which run()
    // relies on. Recording it before the buffer is queued lets release() unmap it if queueing
    // fails.
    mappings_.push_back({start, buffer.length});
    if (const int result = io_->ioctl(fd, VIDIOC_QBUF, &buffer); result != 0) return result;
  }
  return 0;
}

// The caller holds mutex_. With no durations requested and ranges whose shortest durations are
// 1/15 and 1/30, the loop settles on 1/30; a requested minimum of 1/15 skips the loop.
void V4l2Stream::applyFrameInterval(int fd) {
  // One interval per frame: the shortest duration allowed sets the rate;
  // without one, the format's fastest, not whatever the node was left at.
  MediaTime duration = request_.minFrameDuration.isValid() ? request_.minFrameDuration : request_.maxFrameDuration;
  if (!duration.isValid()) {
    for (const FrameRateRange& range : request_.format.videoSupportedFrameRateRanges()) {
      const MediaTime shortest = range.minFrameDuration();
      if (shortest.isValid() && (!duration.isValid() || shortest.seconds() < duration.seconds())) duration = shortest;
    }
  }
  const v4l2_fract interval = intervalOfDuration(duration);
  // A zero denominator means there is no usable interval, so the driver's setting is left alone.
  if (interval.denominator == 0) return;
  v4l2_streamparm parameters{};
  parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  parameters.parm.capture.timeperframe = interval;
  // Drivers without frame intervals keep their own pace.
  io_->ioctl(fd, VIDIOC_S_PARM, &parameters);
}

// The values are kept even while the node is closed, and the next start() applies them through
// configure().
void V4l2Stream::setFrameDurations(MediaTime minFrameDuration, MediaTime maxFrameDuration) {
  std::lock_guard<std::mutex> lock(mutex_);
  request_.minFrameDuration = minFrameDuration;
  request_.maxFrameDuration = maxFrameDuration;
  if (fd_ >= 0) applyFrameInterval(fd_);
}

// Wakes the capture thread, waits for it, then turns streaming off and releases. The mutex is
// dropped for the join because run() takes it too, at its beginning and in refuse(); holding it
// here would deadlock.
void V4l2Stream::stop() {
  std::thread thread;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fd_ < 0) return;
    const uint64_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    // A client that stops from its failure report runs on the capture
    // thread, which returns as soon as that report does.
    if (thread.get_id() == std::this_thread::get_id()) {
      // A thread cannot join itself.
      thread.detach();
    } else {
      thread.join();
    }
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (fd_ < 0) return;
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  io_->ioctl(fd_, VIDIOC_STREAMOFF, &type);
  release();
}

// Called with mutex_ held, also after a start() that got only part of the way: an empty list or a
// descriptor of -1 marks what was not acquired. Unmapping comes first because a driver may refuse
// to free buffers that are still mapped.
void V4l2Stream::release() {
  for (const Mapping& mapping : mappings_) io_->munmap(mapping.start, mapping.length);
  mappings_.clear();
  if (fd_ >= 0) {
    v4l2_requestbuffers none{};
    none.count = 0;
    none.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    none.memory = V4L2_MEMORY_MMAP;
    io_->ioctl(fd_, VIDIOC_REQBUFS, &none);
    io_->close(fd_);
    fd_ = -1;
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
  wakeFd_ = -1;
  pool_.reset();
}

uint64_t V4l2Stream::refusedFrameCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refused_;
}

// Takes mutex_, so the caller must not hold it. 500 refusals of one kind add 500 to the count but
// print one line.
void V4l2Stream::refuse(ConversionResult result) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++refused_;
  // One line per kind of refusal, not one per frame.
  if (reported_.insert(result).second) {
    std::fprintf(stderr, "[v4l2] %s: frame dropped: %s\n", devnode_.c_str(), conversionResultName(result));
  }
}

void V4l2Stream::run() {
  int fd;
  int wakeFd;
  std::vector<Mapping> mappings;
  std::shared_ptr<PixelBufferPool> pool;
  CapturedFrame frame;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fd = fd_;
    wakeFd = wakeFd_;
    mappings = mappings_;
    pool = pool_;
    frame.pixelFormat = pixelFormat_;
    frame.width = width_;
    frame.height = height_;
    frame.bytesPerLine = bytesPerLine_;
  }
  int failure = 0;
  for (;;) {
    const int ready = io_->waitReadable(fd, wakeFd);
    // Zero is the wake-up from stop(): the loop ends with no failure, so the client gets no
    // report.
    if (ready == 0) break;
    if (ready < 0) {
      failure = ready;
      break;
    }
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    const int result = io_->ioctl(fd, VIDIOC_DQBUF, &buffer);
    // No buffer was ready after all; wait again.
    if (result == -EAGAIN) continue;
    if (result != 0) {
      failure = result;
      break;
    }
    if (buffer.index >= mappings.size()) {
      // Not one of ours: nothing to convert nor to give back.
      refuse(ConversionResult::kBadByteCount);
      continue;
    }
    // A buffer the driver flags as damaged is neither converted nor counted as refused, but it is
    // still queued again below.
    if ((buffer.flags & V4L2_BUF_FLAG_ERROR) == 0) {
      frame.data = static_cast<const uint8_t*>(mappings[buffer.index].start);
      frame.bufferLength = mappings[buffer.index].length;
      frame.bytesUsed = buffer.bytesused;
      PixelBufferRef pixelBuffer;
      // Stands if the pool has no buffer or locking fails, so the frame is counted as refused
      // without a conversion.
      ConversionResult converted = ConversionResult::kBadTarget;
      if (pool->createPixelBuffer(&pixelBuffer) == kCVReturnSuccess &&
          pixelBuffer->lockBaseAddress(0) == kCVReturnSuccess) {
        Nv12Target target;
        target.width = static_cast<uint32_t>(pixelBuffer->width());
        target.height = static_cast<uint32_t>(pixelBuffer->height());
        target.y = static_cast<uint8_t*>(pixelBuffer->baseAddressOfPlane(0));
        target.yStride = pixelBuffer->bytesPerRowOfPlane(0);
        target.yBytes = target.yStride * pixelBuffer->heightOfPlane(0);
        target.uv = static_cast<uint8_t*>(pixelBuffer->baseAddressOfPlane(1));
        target.uvStride = pixelBuffer->bytesPerRowOfPlane(1);
        // Plane sizes are stride times rows, padding included. At 1280x720 with a stride of 1280,
        // luma takes 921600 bytes and the half-height chroma plane 460800.
        target.uvBytes = target.uvStride * pixelBuffer->heightOfPlane(1);
        converted = convertToNv12(frame, target);
        pixelBuffer->unlockBaseAddress(0);
      }
      if (converted == ConversionResult::kOk) {
        client_->streamDidOutputPixelBuffer(pixelBuffer, captureTime());
      } else {
        refuse(converted);
      }
    }
    // Done for refused frames too: buffers that were kept back would soon leave the driver with
    // none to fill.
    if (const int requeued = io_->ioctl(fd, VIDIOC_QBUF, &buffer); requeued != 0) {
      failure = requeued;
      break;
    }
  }
  // Last: the client may stop (and free) the stream from this report.
  if (failure != 0) client_->streamDidFail(failure);
}

}  // namespace platform::video::v4l2
