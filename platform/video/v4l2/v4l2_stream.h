#pragma once

// One running capture from a V4L2 node: the requested format and frame
// interval set with S_FMT / S_PARM, memory-mapped buffers streamed on a
// capture thread of its own, each frame converted to a '420f' pixel buffer
// from a pool and handed to the client.

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/video/capture/capture_backend.h"
#include "platform/video/v4l2/convert/frame_conversion.h"
#include "platform/video/v4l2/v4l2_io.h"

namespace platform::video::v4l2 {

class V4l2Stream final : public CameraStream {
 public:
  // Buffers asked of the driver: one being converted, the rest filling.
  static constexpr uint32_t kBufferCount = 4;

  V4l2Stream(std::shared_ptr<V4l2Io> io, std::string devnode, StreamRequest request, StreamClient* client);
  ~V4l2Stream() override;
  V4l2Stream(const V4l2Stream&) = delete;
  V4l2Stream& operator=(const V4l2Stream&) = delete;

  // 0, or -errno of the step that failed (nothing stays open then);
  // -EBUSY when already started.
  int start() override;
  void stop() override;
  // Takes effect at once where the driver allows it, else at the next start.
  void setFrameDurations(MediaTime minFrameDuration, MediaTime maxFrameDuration) override;

  // Frames the conversion refused since the stream was made.
  uint64_t refusedFrameCount() const;

 private:
  struct Mapping {
    void* start = nullptr;
    size_t length = 0;
  };

  int configure(int fd);
  void applyFrameInterval(int fd);
  void release();
  void run();
  void refuse(ConversionResult result);

  const std::shared_ptr<V4l2Io> io_;
  const std::string devnode_;
  StreamClient* const client_;

  mutable std::mutex mutex_;
  StreamRequest request_;
  int fd_ = -1;
  int wakeFd_ = -1;
  uint32_t pixelFormat_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t bytesPerLine_ = 0;
  std::vector<Mapping> mappings_;
  std::shared_ptr<PixelBufferPool> pool_;
  std::thread thread_;
  std::set<ConversionResult> reported_;
  uint64_t refused_ = 0;
};

}  // namespace platform::video::v4l2
