#pragma once

// The SDK's camera source on the process-wide camera capturer: its states
// start and stop the camera, every captured '420f' buffer is converted into
// I420 in the source's own buffer and pushed as one VideoFrame to each
// registered callback, and the camera is chosen and reported by unique id.

#include "mervo/modules/media_source/media_source.h"
#include "platform/video/core_video/pixel_buffer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace mervo {

inline constexpr int32_t kCameraStateError = -120001;
inline constexpr int32_t kCameraDeviceError = -120011;
// Device type of cameras in the device manager's interfaces.
inline constexpr int32_t kCameraDeviceType = 2;

// Bytes of the I420 image a '420f' frame of this size converts to: both
// sides rounded up to multiples of 4.
size_t cameraI420Size(size_t width, size_t height);

// NV12 (luma plane, interleaved Cb Cr plane, each with its own stride) of
// width x height into packed I420 of the rounded-up size at `out`: Y, then
// Cb at W x H, then Cr at W x H + W x H / 4. The added columns and rows
// repeat the last ones. Returns the bytes written, or 0 when they exceed
// `capacity` (nothing is written then).
size_t convertNv12ToI420(const uint8_t* luma, size_t lumaStride, const uint8_t* chroma, size_t chromaStride,
                         size_t width, size_t height, uint8_t* out, size_t capacity);

class MacCameraSource : public VideoSource {
 public:
  // Sized for the largest preset the camera accepts (3840 x 2160).
  static constexpr size_t kConversionBufferSize = size_t{3840} * 2160 * 3 / 2;
  // What every pushed frame states as its frame rates.
  static constexpr int32_t kFrameRateField = 20;

  // Makes this class the media registry's camera source, made on first use. The
  // device manager's creation calls it at the SDK's start-up; calling it
  // again changes nothing.
  static void RegisterFactory();

  MacCameraSource();
  ~MacCameraSource() override;
  MacCameraSource(const MacCameraSource&) = delete;
  MacCameraSource& operator=(const MacCameraSource&) = delete;

  Status Start() override;
  Status Pause() override;
  Status Resume() override;
  Status Stop() override;
  void RemovePushMediaDataCb(const std::string& id) override;
  // Stored without limits; a new size goes to the camera's preset choice.
  Status SetResolution(int32_t width, int32_t height) override;
  Status SetFrameRate(int32_t frame_rate) override;
  // The flag is only logged.
  void SetPushMediaDataCb(VideoFrameCallback callback, const std::string& id, bool flag) override;
  // An empty id (or null) changes nothing; another restarts a running
  // capture on that camera.
  Status SetCurrentDevice(const std::string& device_id) override;
  Status SetCurrentDevice(const char* device_id);
  // The chosen camera's unique id, or the default camera's.
  std::string GetCurrentDeviceId();

  // The camera's sample buffer block, on its capture queue with the
  // buffer's base address locked.
  void OnPixelBuffer(platform::video::PixelBuffer* pixelBuffer);

  int32_t callbackCount() const { return callback_count_.load(); }

 private:
  // Frames that do not fit the conversion buffer are dropped; one error
  // line per size. Only the capture queue touches it.
  std::set<std::pair<size_t, size_t>> dropped_sizes_;
  std::unique_ptr<uint8_t[]> buffer_;
};

}  // namespace mervo
