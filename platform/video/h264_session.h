// Hardware-style H.264 decompression session: parameter-set formats,
// length-prefixed samples and a session that decodes them on a thread of
// its own and hands each frame's picture, or its failure, to a callback.
// On Linux it runs FFmpeg's h264 decoder.
#ifndef PLATFORM_VIDEO_H264_SESSION_H_
#define PLATFORM_VIDEO_H264_SESSION_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct AVFrame;

namespace platform::video {

// Status values of the session and its output callback.
enum SessionStatus : int {
  kSessionOk = 0,
  kSessionBadFormat = -1,        // parameter sets that describe no stream
  kSessionUnavailable = -2,      // no decoder on this machine, or refused
  kSessionInvalidated = -3,      // the session no longer takes frames
  kSessionBadData = -4,          // the frame could not be decoded
  kSessionNoPicture = -5,        // the frame decoded to no picture
  kSessionUnsupportedPicture = -6,  // a picture not in the requested layout
};

// One SPS and one PPS (NAL units without start code or length).
class H264Format {
 public:
  // Null unless the first unit is an SPS of at least 4 bytes and the second
  // a PPS.
  static std::shared_ptr<const H264Format> Create(const uint8_t* sps, size_t sps_size, const uint8_t* pps,
                                                  size_t pps_size);

  // Same parameter sets, byte for byte.
  bool Equals(const H264Format& other) const { return sps_ == other.sps_ && pps_ == other.pps_; }

  const std::vector<uint8_t>& sps() const { return sps_; }
  const std::vector<uint8_t>& pps() const { return pps_; }

 private:
  H264Format(std::vector<uint8_t> sps, std::vector<uint8_t> pps) : sps_(std::move(sps)), pps_(std::move(pps)) {}

  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
};

// One frame's NAL units, each behind a 4-byte big-endian length.
class H264Sample {
 public:
  explicit H264Sample(std::vector<uint8_t> data) : data_(std::move(data)) {}
  const uint8_t* data() const { return data_.data(); }
  size_t size() const { return data_.size(); }
  const std::vector<uint8_t>& bytes() const { return data_; }

 private:
  std::vector<uint8_t> data_;
};

enum class PixelFormat { kPlanar420 };

// A decoded picture of three planes (Y, Cb, Cr). Plane addresses are valid
// only between LockBaseAddress and UnlockBaseAddress.
class PlanarPicture {
 public:
  explicit PlanarPicture(AVFrame* frame);  // takes a reference
  ~PlanarPicture();
  PlanarPicture(const PlanarPicture&) = delete;
  PlanarPicture& operator=(const PlanarPicture&) = delete;

  // Read-only access; always succeeds (returns 0).
  int LockBaseAddress();
  int UnlockBaseAddress();

  int width() const;
  int height() const;
  int plane_count() const { return 3; }
  // 0 for a plane that does not exist.
  int BytesPerRowOfPlane(int plane) const;
  // Null while unlocked or for a plane that does not exist.
  const uint8_t* BaseAddressOfPlane(int plane) const;

 private:
  AVFrame* frame_;
  int locks_ = 0;
};

// Called once per submitted frame on the session's thread: the frame
// reference given to DecodeFrame, the status, and on success the picture
// (valid during the call only).
using OutputCallback = std::function<void(void* frame_ref, int status, PlanarPicture* picture)>;

class Session {
 public:
  // Null with *status set when the format is missing or no decoder starts.
  static std::unique_ptr<Session> Create(std::shared_ptr<const H264Format> format, PixelFormat pixel_format,
                                         OutputCallback callback, int* status = nullptr);

  // Waits for outstanding frames, then invalidates.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Queues the sample; the callback reports it later. Without asynchronous
  // the call returns after the callback ran. Refused (no callback) only for
  // an invalidated session or an empty sample.
  int DecodeFrame(const H264Sample& sample, bool asynchronous, void* frame_ref);
  // Returns after the callback of every frame submitted so far ran.
  void WaitForAsyncFrames();
  // Finishes outstanding frames, then stops the thread; later frames are
  // refused.
  void Invalidate();

  // Test fault switch, process-wide: the next submitted frame fails (its
  // callback gets kSessionBadData), or the next Create refuses to start.
  static void FailNextDecodeForTesting();
  static void RefuseNextStartForTesting();

  // Whether this machine has an H.264 decoder; tests can take it away.
  static bool Available();
  static void SetUnavailableForTesting(bool unavailable);

 private:
  class Impl;
  explicit Session(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::video

#endif  // PLATFORM_VIDEO_H264_SESSION_H_
