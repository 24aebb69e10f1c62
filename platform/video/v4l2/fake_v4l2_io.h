/*
 * Answers V4L2 calls from tables and in-memory buffers, so a stream can run against it without a
 * device. A descriptor from open leads to a path and then to a node, whose tables serve the
 * enumeration requests. S_FMT fixes the frame size that REQBUFS allocates with, so the two must
 * come in that order. Buffer indexes then circle: QBUF puts one in queued_, pushFrame moves it to
 * filled_ and DQBUF hands it back. One mutex guards this state, and the wait for a frame runs
 * without it so the test can push meanwhile. A second class plays the node list and its hot-plug
 * events.
 */
#pragma once

// A camera driver in memory for the backend's tests: nodes answering
// QUERYCAP and the format enumeration from tables, and streaming through
// buffers the test fills. Frames wait on a semaphore eventfd, so the capture
// thread sleeps in poll exactly as on a real node.

#include <linux/videodev2.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/v4l2/v4l2_io.h"
#include "platform/video/v4l2/video_nodes.h"

namespace platform::video::v4l2::testing {

struct FakeSize {
  v4l2_frmsizeenum size{};  // type and discrete / stepwise filled; index and format set by the fake
  // Intervals answered for each width x height of this entry.
  std::vector<v4l2_frmivalenum> intervals;
};

struct FakeFormat {
  uint32_t pixelFormat = 0;
  std::vector<FakeSize> sizes;
};

// The order of the intervals is the order the driver reports them in: {{1, 30}, {1, 15}} gives
// 1/30 s at index 0 and 1/15 s at index 1.
inline FakeSize discreteSize(uint32_t width, uint32_t height, std::vector<v4l2_fract> intervals) {
  FakeSize entry;
  entry.size.type = V4L2_FRMSIZE_TYPE_DISCRETE;
  entry.size.discrete = {width, height};
  for (const v4l2_fract& interval : intervals) {
    v4l2_frmivalenum answer{};
    answer.type = V4L2_FRMIVAL_TYPE_DISCRETE;
    answer.discrete = interval;
    entry.intervals.push_back(answer);
  }
  return entry;
}

// What one device path answers. The values are read at the time of the call, so adding a node
// again under the same path changes what its open descriptors see too.
struct FakeNode {
  int openError = 0;  // -EACCES etc.
  std::string card = "Fake Camera";
  std::string busInfo = "usb-0000:00:14.0-1";
  uint32_t deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
  std::vector<FakeFormat> formats;
  v4l2_pix_format current{};
  // S_FMT answers with this size instead of the one asked (0: as asked).
  uint32_t answerWidth = 0;
  uint32_t answerHeight = 0;
  // Stride S_FMT reports for YUYV (0: packed).
  uint32_t bytesPerLine = 0;
};

class FakeV4l2Io final : public V4l2Io {
 public:
  // Semaphore mode makes one read take one frame's worth of the count instead of all of it.
  // Non-blocking mode matters because DQBUF reads while holding mutex_: a blocking read there
  // would keep pushFrame from ever adding the frame it waits for.
  FakeV4l2Io() : ready_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE)) {}
  // The leading :: picks the system call; the member close would only look in open_.
  ~FakeV4l2Io() override { ::close(ready_); }

  void addNode(const std::string& path, FakeNode node) {
    std::lock_guard<std::mutex> lock(mutex_);
    nodes_[path] = std::move(node);
  }

  // Fills the oldest queued buffer with these bytes (bytesused = size unless
  // given) and makes it ready; false when the driver holds no free buffer.
  bool pushFrame(const std::vector<uint8_t>& bytes, std::optional<uint32_t> bytesUsed = std::nullopt,
                 bool error = false) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (queued_.empty()) return false;
    const uint32_t index = queued_.front();
    queued_.pop_front();
    std::vector<uint8_t>& storage = buffers_[index];
    // Copies at most the buffer's size, while the reported length below is independent of it. That
    // lets a test claim more or fewer bytes than the buffer holds without writing past it.
    std::memcpy(storage.data(), bytes.data(), std::min(bytes.size(), storage.size()));
    filled_.push_back({index, bytesUsed.value_or(static_cast<uint32_t>(bytes.size())), error});
    const uint64_t one = 1;
    // Written after filled_ has its entry and under the same lock, so a reader woken by the count
    // finds the frame.
    [[maybe_unused]] auto written = ::write(ready_, &one, sizeof one);
    return true;
  }
  // The next DQBUF fails with this (after the frames already filled).
  void failDequeue(int error) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An index of UINT32_MAX marks a failure instead of a buffer, with the positive error number
    // kept in bytesUsed. Passing -ENODEV stores ENODEV, and DQBUF negates it again to return
    // -ENODEV.
    filled_.push_back({UINT32_MAX, static_cast<uint32_t>(-error), false});
    const uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(ready_, &one, sizeof one);
  }

  // Blocks until `count` buffers are queued with the driver again.
  void waitQueued(size_t count) {
    // Has no timeout: the wait ends only when QBUF has brought the queue up to the count.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return queued_.size() >= count; });
  }

  // What the backend asked.
  v4l2_pix_format lastFormat() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lastFormat_;
  }
  std::vector<v4l2_fract> intervalsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return intervalsSet_;
  }
  int openDescriptors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(open_.size());
  }
  int mappedBuffers() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mapped_;
  }
  bool streaming() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return streaming_;
  }

  // V4l2Io.
  int open(const std::string& path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = nodes_.find(path);
    if (it == nodes_.end()) return -ENOENT;
    // The configured error is returned as it is, so it has to be negative; a positive one would
    // look like a descriptor.
    if (it->second.openError != 0) return it->second.openError;
    // Numbers count up from 100 and are not reused. They are only keys in open_, not descriptors
    // the kernel knows.
    const int fd = nextFd_++;
    open_[fd] = path;
    return fd;
  }
  void close(int fd) override {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(fd);
  }
  int ioctl(int fd, unsigned long request, void* argument) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const auto at = open_.find(fd);
    if (at == open_.end()) return -EBADF;
    FakeNode& node = nodes_[at->second];
    switch (request) {
      case VIDIOC_QUERYCAP: {
        auto* cap = static_cast<v4l2_capability*>(argument);
        *cap = {};
        // strncpy writes no NUL when the text fills the field, just as a driver may leave it, so
        // readers must bound their scan by the field size.
        std::strncpy(reinterpret_cast<char*>(cap->card), node.card.c_str(), sizeof cap->card);
        std::strncpy(reinterpret_cast<char*>(cap->bus_info), node.busInfo.c_str(), sizeof cap->bus_info);
        cap->device_caps = node.deviceCaps;
        // The DEVICE_CAPS bit tells the caller that device_caps is filled in and describes this
        // node.
        cap->capabilities = node.deviceCaps | V4L2_CAP_DEVICE_CAPS;
        return 0;
      }
      case VIDIOC_ENUM_FMT: {
        auto* description = static_cast<v4l2_fmtdesc*>(argument);
        // -EINVAL past the last entry is how V4L2 enumerations end, so a caller counts the index
        // up from 0 until it gets it.
        if (description->index >= node.formats.size()) return -EINVAL;
        description->pixelformat = node.formats[description->index].pixelFormat;
        return 0;
      }
      case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(argument);
        const FakeFormat* format = find(node, size->pixel_format);
        if (format == nullptr || size->index >= format->sizes.size()) return -EINVAL;
        // The index is saved first because the struct assignment below overwrites the caller's
        // whole request, including the index and pixel format it asked with.
        const uint32_t index = size->index;
        *size = format->sizes[index].size;
        size->index = index;
        size->pixel_format = format->pixelFormat;
        return 0;
      }
      case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(argument);
        const FakeFormat* format = find(node, interval->pixel_format);
        if (format == nullptr) return -EINVAL;
        for (const FakeSize& size : format->sizes) {
          // The first entry that covers the size answers alone. Once its intervals run out the
          // enumeration ends, even if a later entry covers the same size.
          if (!covers(size.size, interval->width, interval->height)) continue;
          if (interval->index >= size.intervals.size()) return -EINVAL;
          const v4l2_frmivalenum answer = size.intervals[interval->index];
          interval->type = answer.type;
          interval->discrete = answer.discrete;
          // discrete and stepwise share a union, and stepwise is the larger, so this copy carries
          // whichever kind the type names.
          interval->stepwise = answer.stepwise;
          return 0;
        }
        return -EINVAL;
      }
      case VIDIOC_G_FMT:
        static_cast<v4l2_format*>(argument)->fmt.pix = node.current;
        return 0;
      case VIDIOC_S_FMT: {
        auto& pix = static_cast<v4l2_format*>(argument)->fmt.pix;
        // Kept before the answer is altered, so lastFormat shows what the caller asked for and not
        // what it was given.
        lastFormat_ = pix;
        if (node.answerWidth != 0) pix.width = node.answerWidth;
        if (node.answerHeight != 0) pix.height = node.answerHeight;
        // An untouched 1280x720 YUYV request gets a stride of 1280 * 2 = 2560 and an image size of
        // 2560 * 720 = 1843200 bytes. Other formats get width * height as the size, so 64x48
        // Motion-JPEG has room for 3072 bytes.
        pix.bytesperline = node.bytesPerLine != 0 ? node.bytesPerLine : pix.width * 2;
        pix.sizeimage = pix.pixelformat == V4L2_PIX_FMT_YUYV ? pix.bytesperline * pix.height : pix.width * pix.height;
        frameBytes_ = pix.sizeimage;
        node.current = pix;
        return 0;
      }
      case VIDIOC_S_PARM:
        // Only records the interval; nothing paces the frames, which come when the test pushes
        // them.
        intervalsSet_.push_back(static_cast<v4l2_streamparm*>(argument)->parm.capture.timeperframe);
        return 0;
      case VIDIOC_REQBUFS: {
        auto* buffers = static_cast<v4l2_requestbuffers*>(argument);
        // Every buffer is replaced, so indexes from the earlier set are forgotten and pointers
        // from an earlier mmap must no longer be used. A count of 0 leaves no buffers.
        queued_.clear();
        filled_.clear();
        buffers_.assign(buffers->count, std::vector<uint8_t>(frameBytes_));
        return 0;
      }
      case VIDIOC_QUERYBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= buffers_.size()) return -EINVAL;
        buffer->length = static_cast<uint32_t>(buffers_[buffer->index].size());
        // The offset is a ticket for mmap rather than a position in memory: buffer 2 gets 8192,
        // which mmap divides by 4096 to find 2 again, whatever the buffer's real size.
        buffer->m.offset = buffer->index * 4096;
        return 0;
      }
      case VIDIOC_QBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        if (buffer->index >= buffers_.size()) return -EINVAL;
        queued_.push_back(buffer->index);
        changed_.notify_all();
        return 0;
      }
      case VIDIOC_DQBUF: {
        uint64_t count;
        // The read takes one count and fails at zero. filled_ is checked as well because REQBUFS
        // empties it without draining the eventfd, so a count can be left with no frame behind it.
        if (::read(ready_, &count, sizeof count) != sizeof count || filled_.empty()) return -EAGAIN;
        const Filled next = filled_.front();
        filled_.pop_front();
        if (next.index == UINT32_MAX) return -static_cast<int>(next.bytesUsed);
        auto* buffer = static_cast<v4l2_buffer*>(argument);
        buffer->index = next.index;
        buffer->bytesused = next.bytesUsed;
        buffer->flags = next.error ? V4L2_BUF_FLAG_ERROR : 0;
        return 0;
      }
      case VIDIOC_STREAMON:
        streaming_ = true;
        return 0;
      case VIDIOC_STREAMOFF:
        streaming_ = false;
        return 0;
      default:
        return -ENOTTY;
    }
  }
  void* mmap(int, size_t length, off_t offset) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t index = static_cast<size_t>(offset) / 4096;
    // The length must be exactly the one QUERYBUF reported; anything else is refused with a null
    // pointer.
    if (index >= buffers_.size() || length != buffers_[index].size()) return nullptr;
    ++mapped_;
    return buffers_[index].data();
  }
  void munmap(void*, size_t) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Only the count drops. The memory belongs to buffers_ and stays until REQBUFS or the
    // destructor.
    --mapped_;
  }
  // Returns 1 for a frame, 0 for a wake-up and a negative error number when poll fails. It takes
  // no lock, since it may sleep without limit.
  int waitReadable(int, int wakeFd) override {
    pollfd fds[2] = {{ready_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return -errno;
    // The wake descriptor is looked at first, so a stop request wins even when frames are waiting.
    if (fds[1].revents != 0) return 0;
    return 1;
  }

 private:
  struct Filled {
    uint32_t index;
    uint32_t bytesUsed;
    bool error;
  };
  static const FakeFormat* find(const FakeNode& node, uint32_t pixelFormat) {
    for (const FakeFormat& format : node.formats) {
      if (format.pixelFormat == pixelFormat) return &format;
    }
    return nullptr;
  }
  static bool covers(const v4l2_frmsizeenum& size, uint32_t width, uint32_t height) {
    if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) return size.discrete.width == width && size.discrete.height == height;
    // Both ends of the range count as inside, and the step is not checked.
    return width >= size.stepwise.min_width && width <= size.stepwise.max_width &&
           height >= size.stepwise.min_height && height <= size.stepwise.max_height;
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, FakeNode> nodes_;
  std::map<int, std::string> open_;
  int nextFd_ = 100;
  const int ready_;
  size_t frameBytes_ = 0;
  std::vector<std::vector<uint8_t>> buffers_;
  std::deque<uint32_t> queued_;
  std::deque<Filled> filled_;
  int mapped_ = 0;
  bool streaming_ = false;
  v4l2_pix_format lastFormat_{};
  std::vector<v4l2_fract> intervalsSet_;
};

// Nodes the test lists, and hot-plug events the test raises.
class FakeNodeSource final : public VideoNodeSource {
 public:
  explicit FakeNodeSource(std::vector<VideoNode> nodes) : nodes_(std::move(nodes)) {}
  std::vector<VideoNode> nodes() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return nodes_;
  }
  void watch(Handler handler) override { handler_ = std::move(handler); }

  void plug(const VideoNode& node) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      nodes_.push_back(node);
    }
    // Called after the lock is released, because the handler may ask for nodes(), which takes the
    // same mutex. A handler must have been set by watch before this.
    handler_(node, true);
  }
  void unplug(const std::string& devnode) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      std::erase_if(nodes_, [&](const VideoNode& node) { return node.devnode == devnode; });
    }
    // Only the path is filled in, so the receiver has to remember for itself what the node was.
    handler_(VideoNode{devnode, "", {}, std::nullopt, ""}, false);
  }

 private:
  std::mutex mutex_;
  std::vector<VideoNode> nodes_;
  Handler handler_;
};

}  // namespace platform::video::v4l2::testing
