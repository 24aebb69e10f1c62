#include "platform/video/capture/capture_types.h"

#include <cmath>
#include <cstring>

namespace platform::video {

namespace {

// 1/rate: exact for whole rates, else in microseconds.
MediaTime durationOfRate(double rate) {
  if (!(rate > 0)) return MediaTime::invalid();
  const double whole = std::round(rate);
  if (std::fabs(rate - whole) < 1e-9 && whole <= 1e9) return MediaTime::make(1, int32_t(whole));
  return MediaTime::make(int64_t(std::llround(1e6 / rate)), 1000000);
}

double rateOfDuration(const MediaTime& duration) {
  if (!duration.isValid() || duration.value <= 0) return 0.0;
  return double(duration.timescale) / double(duration.value);
}

struct PresetSize {
  const char* name;
  VideoDimensions size;
};

constexpr PresetSize kPresetSizes[] = {
    {kCaptureSessionPreset640x480, {640, 480}},
    {kCaptureSessionPreset1280x720, {1280, 720}},
    {kCaptureSessionPreset1920x1080, {1920, 1080}},
    {kCaptureSessionPreset3840x2160, {3840, 2160}},
    {kCaptureSessionPresetiFrame960x540, {960, 540}},
};

}  // namespace

bool sameTime(const MediaTime& a, const MediaTime& b) {
  if (!a.isValid() || !b.isValid()) return a.isValid() == b.isValid();
  return a.value * int64_t(b.timescale) == b.value * int64_t(a.timescale);
}

FrameRateRange::FrameRateRange(MediaTime minFrameDuration, MediaTime maxFrameDuration)
    : minFrameDuration_(minFrameDuration), maxFrameDuration_(maxFrameDuration) {}

FrameRateRange FrameRateRange::fromRates(double minFrameRate, double maxFrameRate) {
  return FrameRateRange(durationOfRate(maxFrameRate), durationOfRate(minFrameRate));
}

double FrameRateRange::minFrameRate() const { return rateOfDuration(maxFrameDuration_); }

double FrameRateRange::maxFrameRate() const { return rateOfDuration(minFrameDuration_); }

std::optional<VideoDimensions> dimensionsOfSessionPreset(const std::string& preset) {
  for (const PresetSize& entry : kPresetSizes) {
    if (preset == entry.name) return entry.size;
  }
  return std::nullopt;
}

bool isKnownSessionPreset(const std::string& preset) {
  return preset == kCaptureSessionPresetHigh || dimensionsOfSessionPreset(preset).has_value();
}

}  // namespace platform::video
