#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// Reference pictures made by ffmpeg, the independent decoder and colour
// converter of the render tests: a short H.264 clip of ffmpeg's testsrc2
// pattern, decoded by ffmpeg to raw I420, and the same I420 bytes converted
// by ffmpeg's own scaler to RGB24 in a chosen matrix and range. ffmpeg runs
// as a child with an argument vector (no shell), in a temporary folder of the
// object's own that goes with it.
class FfmpegReference {
 public:
  // The four YCbCr interpretations, in the order of the SDK's colour space codes.
  enum class Space { kBt601Full = 0, kBt601Limited = 1, kBt709Full = 2, kBt709Limited = 3 };

  static bool installed();
  // Null, with the reason in *why, when ffmpeg is missing or fails.
  static std::unique_ptr<FfmpegReference> make(int width, int height, int frames, std::string* why);
  ~FfmpegReference();
  FfmpegReference(const FfmpegReference&) = delete;
  FfmpegReference& operator=(const FfmpegReference&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int frames() const { return static_cast<int>(i420_.size()); }
  size_t i420Size() const { return static_cast<size_t>(width_) * height_ * 3 / 2; }
  size_t rgbSize() const { return static_cast<size_t>(width_) * height_ * 3; }
  // One decoded picture: contiguous Y, U, V planes.
  const std::vector<uint8_t>& i420(int frame) const { return i420_.at(frame); }
  // ffmpeg's RGB24 (row-major, no padding) of every decoded picture in a space;
  // empty, with the reason in *why, when the conversion failed.
  std::vector<std::vector<uint8_t>> rgb(Space space, std::string* why) const;
  // The scale filter's arguments for a space (for reports).
  static std::string scaleFilter(Space space);
  static const char* name(Space space);

 private:
  FfmpegReference(std::filesystem::path dir, int width, int height);

  std::filesystem::path dir_;
  int width_;
  int height_;
  std::vector<std::vector<uint8_t>> i420_;
};

// PSNR in dB of two 8-bit pictures of the same size over every byte; +inf
// when they are equal.
double psnr(const uint8_t* a, const uint8_t* b, size_t bytes);

}  // namespace testsupport
