#pragma once

// GStreamer's SMPTE test picture as videotestsrc itself makes it, the
// reference for what the GStreamer participant publishes. Its bottom-right
// block is noise that changes in every frame, so only the bytes that stay
// equal over a few of videotestsrc's frames are compared.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class SmpteReference {
 public:
  static constexpr int kFrames = 4;

  // Runs gst-launch-1.0 in `dir`; nothing, with the reason in *why, when it fails.
  static std::optional<SmpteReference> make(const std::filesystem::path& dir, int width, int height,
                                            std::string* why);

  int width() const { return width_; }
  int height() const { return height_; }
  const std::vector<uint8_t>& picture() const { return picture_; }
  size_t stillBytes() const { return stillCount_; }
  // PSNR in dB of an I420 picture of the same size over the still bytes; +inf when they are equal, 0 for a
  // picture of another size.
  double psnr(const std::vector<uint8_t>& i420) const;

 private:
  int width_ = 0;
  int height_ = 0;
  std::vector<uint8_t> picture_;
  std::vector<bool> still_;
  size_t stillCount_ = 0;
};

}  // namespace testsupport
