/*
 * Has gst-launch-1.0 write a few frames of the test picture to a raw file, then keeps the first
 * frame and a mask of the bytes that the later frames repeat. The score in psnr reads only masked
 * bytes, so the moving noise never lowers it. Both sides must use the same tightly packed I420
 * layout, because bytes are compared by position.
 */
#include "tests/support/smpte_reference.h"

#include "tests/support/program.h"

#include <cmath>

namespace testsupport {

std::optional<SmpteReference> SmpteReference::make(const std::filesystem::path& dir, int width, int height,
                                                   std::string* why) {
  const std::filesystem::path file = dir / "smpte.yuv";
  const std::filesystem::path log = dir / "smpte.log";
  const int code = runProgram({"gst-launch-1.0", "-q", "videotestsrc", "pattern=smpte",
                               "num-buffers=" + std::to_string(kFrames), "!",
                               "video/x-raw,format=I420,width=" + std::to_string(width) +
                                   ",height=" + std::to_string(height) + ",framerate=15/1",
                               "!", "filesink", "location=" + file.string()},
                              log);
  const std::string bytes = readFileBytes(file);
  // One luma byte per pixel plus two chroma planes of a quarter size: 320x240 gives 115200 bytes,
  // and the four frames 460800.
  const size_t size = static_cast<size_t>(width) * height * 3 / 2;
  if (code != 0 || bytes.size() != size * kFrames) {
    *why = "videotestsrc failed: " + readFileBytes(log);
    return std::nullopt;
  }
  SmpteReference reference;
  reference.width_ = width;
  reference.height_ = height;
  reference.picture_.assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
  reference.still_.assign(size, true);
  // Byte i of frame k lies at k * size + i; one difference from frame 0 is enough to drop it.
  for (size_t i = 0; i < size; ++i) {
    for (int k = 1; k < kFrames; ++k) {
      reference.still_[i] = reference.still_[i] && bytes[k * size + i] == bytes[i];
    }
    reference.stillCount_ += reference.still_[i] ? 1 : 0;
  }
  return reference;
}

double SmpteReference::psnr(const std::vector<uint8_t>& i420) const {
  if (i420.size() != picture_.size()) return 0;
  double squared = 0;
  for (size_t i = 0; i < i420.size(); ++i) {
    if (!still_[i]) continue;
    const double d = static_cast<double>(i420[i]) - picture_[i];
    squared += d * d;
  }
  // Equal pictures would divide by zero below.
  if (squared == 0) return INFINITY;
  // The mean is taken over the still bytes: an error of 1 in each gives about 48.1 dB.
  return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(stillCount_) / squared);
}

}  // namespace testsupport
