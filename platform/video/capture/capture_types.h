#pragma once

// Value types of the capture layer: media times, frame-rate ranges, device
// formats, errors, and the names of media types, device types and presets.

#include "platform/video/core_video/pixel_buffer.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform::video {

// A rational time value / timescale seconds. The all-zero time is invalid;
// where a duration is applied, the invalid time means "the device's default".
struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;

  static MediaTime make(int64_t value, int32_t timescale) { return MediaTime{value, timescale}; }
  static MediaTime invalid() { return MediaTime{}; }
  bool isValid() const { return timescale > 0; }
  // 0 for an invalid time.
  double seconds() const { return isValid() ? double(value) / double(timescale) : 0.0; }
  friend bool operator==(const MediaTime& a, const MediaTime& b) = default;
};

// Equal when both are valid and denote the same time, or both are invalid.
bool sameTime(const MediaTime& a, const MediaTime& b);

// One range of frame rates a format supports. Rates are frames per second;
// the minimum frame duration belongs to the maximum rate and the other way
// round.
class FrameRateRange {
 public:
  FrameRateRange() = default;
  // From durations (as the devices report them): rates are their inverses.
  FrameRateRange(MediaTime minFrameDuration, MediaTime maxFrameDuration);
  // From rates: durations 1/rate, exact for whole rates (timescale = rate),
  // else in microseconds.
  static FrameRateRange fromRates(double minFrameRate, double maxFrameRate);

  double minFrameRate() const;
  double maxFrameRate() const;
  MediaTime minFrameDuration() const { return minFrameDuration_; }
  MediaTime maxFrameDuration() const { return maxFrameDuration_; }

  friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;

 private:
  MediaTime minFrameDuration_;
  MediaTime maxFrameDuration_;
};

struct VideoDimensions {
  int32_t width = 0;
  int32_t height = 0;
  friend bool operator==(const VideoDimensions&, const VideoDimensions&) = default;
};

// Media types.
inline constexpr const char* kMediaTypeVideo = "vide";
inline constexpr const char* kMediaTypeAudio = "soun";

// One way a device can capture: a size, the pixel format the device itself
// produces (frames reach outputs as '420f' whatever it is), and its rate
// ranges in the device's order.
class CaptureDeviceFormat {
 public:
  CaptureDeviceFormat() = default;
  CaptureDeviceFormat(VideoDimensions dimensions, std::vector<FrameRateRange> ranges,
                      OSType nativePixelFormat = kPixelFormatType_420YpCbCr8BiPlanarFullRange)
      : dimensions_(dimensions), ranges_(std::move(ranges)), nativePixelFormat_(nativePixelFormat) {}

  std::string mediaType() const { return kMediaTypeVideo; }
  VideoDimensions dimensions() const { return dimensions_; }
  OSType nativePixelFormat() const { return nativePixelFormat_; }
  const std::vector<FrameRateRange>& videoSupportedFrameRateRanges() const { return ranges_; }

  friend bool operator==(const CaptureDeviceFormat&, const CaptureDeviceFormat&) = default;

 private:
  VideoDimensions dimensions_;
  std::vector<FrameRateRange> ranges_;
  OSType nativePixelFormat_ = kPixelFormatType_420YpCbCr8BiPlanarFullRange;
};

// An error as the layer reports it: a code, a domain and an optional reason.
struct Error {
  int code = 0;
  std::string domain;
  std::string localizedDescription;
  // Empty when there is none.
  std::string localizedFailureReason;
};

inline constexpr const char* kCaptureErrorDomain = "platform.video.capture";
// Codes of the layer's own refusals.
inline constexpr int kCaptureErrorDeviceNotConnected = -11814;
inline constexpr int kCaptureErrorDeviceInUseByAnotherApplication = -11815;
inline constexpr int kCaptureErrorApplicationIsNotAuthorizedToUseDevice = -11852;
inline constexpr int kCaptureErrorDeviceLocked = -11817;

// Camera access of the process, per media type.
enum class AuthorizationStatus : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

// Device types: the discovery lists ask for them by name. Every camera has
// exactly one.
inline constexpr const char* kCaptureDeviceTypeBuiltInWideAngleCamera = "AVCaptureDeviceTypeBuiltInWideAngleCamera";
inline constexpr const char* kCaptureDeviceTypeExternalUnknown = "AVCaptureDeviceTypeExternalUnknown";
inline constexpr const char* kCaptureDeviceTypeDeskViewCamera = "AVCaptureDeviceTypeDeskViewCamera";

enum class CaptureDevicePosition : int {
  Unspecified = 0,
  Back = 1,
  Front = 2,
};

// Session presets. The sized ones ask for a format of that size; High and
// the session's default take the device's active format.
inline constexpr const char* kCaptureSessionPresetHigh = "AVCaptureSessionPresetHigh";
inline constexpr const char* kCaptureSessionPreset640x480 = "AVCaptureSessionPreset640x480";
inline constexpr const char* kCaptureSessionPreset1280x720 = "AVCaptureSessionPreset1280x720";
inline constexpr const char* kCaptureSessionPreset1920x1080 = "AVCaptureSessionPreset1920x1080";
inline constexpr const char* kCaptureSessionPreset3840x2160 = "AVCaptureSessionPreset3840x2160";
inline constexpr const char* kCaptureSessionPresetiFrame960x540 = "AVCaptureSessionPresetiFrame960x540";

// The size a preset asks for; none for High and unknown names.
std::optional<VideoDimensions> dimensionsOfSessionPreset(const std::string& preset);
// Whether the layer knows the preset name.
bool isKnownSessionPreset(const std::string& preset);

// Notifications posted on platform::foundation::NotificationCenter's default
// centre when a capture device appears or goes. userInfo: {"uniqueID",
// "localizedName", "deviceType", "mediaTypes": [..], "serial"}; CaptureDevice::
// fromNotification turns it into the device object.
inline constexpr const char* kCaptureDeviceWasConnectedNotification = "AVCaptureDeviceWasConnectedNotification";
inline constexpr const char* kCaptureDeviceWasDisconnectedNotification = "AVCaptureDeviceWasDisconnectedNotification";

}  // namespace platform::video
