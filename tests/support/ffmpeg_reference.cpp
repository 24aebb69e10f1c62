/*
 * Produces reference pictures with the ffmpeg program: make encodes a generated test pattern as
 * H.264 and decodes it to raw I420, and rgb later converts those same bytes to RGB24 in a chosen
 * colour space. The object owns a temporary folder with the clip, the raw file and the log, and
 * rgb depends on the raw file staying there until the destructor removes it. Failures give a null
 * pointer or an empty list and write the reason to *why, so that pointer must be valid. psnr then
 * puts a number on how close two pictures are.
 */
#include "tests/support/ffmpeg_reference.h"

#include "tests/support/program.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>

namespace testsupport {

namespace {

constexpr const char* kFfmpeg = "ffmpeg";
constexpr const char* kClipName = "clip.mp4";
constexpr const char* kRawName = "clip.yuv";
constexpr const char* kLogName = "ffmpeg.log";
constexpr int kClipRate = 25;

// Keeps the end of the log, since what ffmpeg wrote last is there, and bounds the length of the
// failure message.
std::string tail(const std::string& text, size_t bytes = 2000) {
  return text.size() <= bytes ? text : text.substr(text.size() - bytes);
}

// The file cut into pictures of `size` bytes; false when it is not a whole number of them.
bool splitFile(const std::filesystem::path& path, size_t size, std::vector<std::vector<uint8_t>>* out) {
  const std::string bytes = readFileBytes(path);
  // Empty needs its own check because 0 % size is 0 and would pass as a whole number of pictures.
  // With a size of 100, 250 bytes fail and 300 give three pictures. On failure *out is left as it
  // was.
  if (bytes.empty() || bytes.size() % size != 0) return false;
  out->clear();
  for (size_t at = 0; at < bytes.size(); at += size) {
    out->emplace_back(reinterpret_cast<const uint8_t*>(bytes.data()) + at,
                      reinterpret_cast<const uint8_t*>(bytes.data()) + at + size);
  }
  return true;
}

}  // namespace

bool FfmpegReference::installed() { return programOnPath(kFfmpeg); }

const char* FfmpegReference::name(Space space) {
  switch (space) {
    case Space::kBt601Full: return "BT601_FULL";
    case Space::kBt601Limited: return "BT601_LIMITED";
    case Space::kBt709Full: return "BT709_FULL";
    case Space::kBt709Limited: return "BT709_LIMITED";
  }
  // Reached only by a value outside the listed enumerators.
  return "?";
}

std::string FfmpegReference::scaleFilter(Space space) {
  // The two flags are independent: kBt709Limited gives in_color_matrix=bt709 with
  // in_range=limited, kBt601Full gives bt601 with full.
  const bool bt709 = space == Space::kBt709Full || space == Space::kBt709Limited;
  const bool full = space == Space::kBt601Full || space == Space::kBt709Full;
  // Chroma sited at the centre of each 2x2 block, upsampled at full chroma
  // resolution with exact rounding: what the view's texture sampler does.
  return std::string("scale=in_color_matrix=") + (bt709 ? "bt709" : "bt601") + ":in_range=" +
         (full ? "full" : "limited") + ":in_h_chr_pos=128:in_v_chr_pos=128:flags=bicubic+full_chroma_int+accurate_rnd";
}

FfmpegReference::FfmpegReference(std::filesystem::path dir, int width, int height)
    : dir_(std::move(dir)), width_(width), height_(height) {}

FfmpegReference::~FfmpegReference() {
  // The overload with an error code is used because an exception leaving a destructor would end
  // the program.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::unique_ptr<FfmpegReference> FfmpegReference::make(int width, int height, int frames, std::string* why) {
  if (!installed()) {
    *why = "ffmpeg is not installed (Debian package ffmpeg)";
    return nullptr;
  }
  // mkdtemp replaces the six X characters in place, so the string must be writable, and afterwards
  // it holds the real folder name.
  std::string made = (std::filesystem::temp_directory_path() / "corandel-ffmpeg-XXXXXX").string();
  if (::mkdtemp(made.data()) == nullptr) {
    *why = "no temporary folder";
    return nullptr;
  }
  // From here on the object owns the folder, so each early return below also deletes it. The log
  // is therefore read into *why before returning.
  std::unique_ptr<FfmpegReference> ref(new FfmpegReference(made, width, height));
  const std::filesystem::path log = ref->dir_ / kLogName;
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string clip = (ref->dir_ / kClipName).string();
  const std::string raw = (ref->dir_ / kRawName).string();
  // The lavfi input generates the pattern, so no media file is needed. H.264 in yuv420p shares
  // chroma between 2x2 pixels, and libx264 refuses an odd width or height, which ends in the error
  // return below.
  const std::vector<std::string> encode = {kFfmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                           "-f", "lavfi", "-i",
                                           "testsrc2=size=" + size + ":rate=" + std::to_string(kClipRate),
                                           "-frames:v", std::to_string(frames), "-c:v", "libx264", "-preset",
                                           "veryfast", "-pix_fmt", "yuv420p", clip};
  if (runProgram(encode, log) != 0) {
    *why = "ffmpeg could not encode the clip: " + tail(readFileBytes(log));
    return nullptr;
  }
  const std::vector<std::string> decode = {kFfmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                           "-i", clip, "-f", "rawvideo", "-pix_fmt", "yuv420p", raw};
  // The raw file is split only if ffmpeg succeeded, and the number of pictures follows from its
  // size.
  if (runProgram(decode, log) != 0 || !splitFile(raw, ref->i420Size(), &ref->i420_)) {
    *why = "ffmpeg could not decode the clip: " + tail(readFileBytes(log));
    return nullptr;
  }
  return ref;
}

std::vector<std::vector<uint8_t>> FfmpegReference::rgb(Space space, std::string* why) const {
  const std::filesystem::path log = dir_ / kLogName;
  // The colour space is part of the file name, so results for different spaces do not overwrite
  // each other; -y allows the same space to be converted again.
  const std::string out = (dir_ / (std::string("rgb_") + name(space) + ".raw")).string();
  // Raw video has no header, so ffmpeg must be told the picture size on the command line.
  const std::string size = std::to_string(width_) + "x" + std::to_string(height_);
  // The decoded bytes themselves are the input, read as raw I420, so the
  // reference and the SDK see exactly the same picture.
  const std::vector<std::string> convert = {kFfmpeg, "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
                                            "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", size,
                                            "-i", (dir_ / kRawName).string(),
                                            "-vf", scaleFilter(space) + ",format=rgb24",
                                            "-f", "rawvideo", "-pix_fmt", "rgb24", out};
  std::vector<std::vector<uint8_t>> pictures;
  // Requiring as many RGB pictures as I420 ones lets a caller pair them by index.
  if (runProgram(convert, log) != 0 || !splitFile(out, rgbSize(), &pictures) ||
      pictures.size() != i420_.size()) {
    *why = std::string("ffmpeg could not convert to RGB in ") + name(space) + ": " + tail(readFileBytes(log));
    return {};
  }
  return pictures;
}

// Peak signal-to-noise ratio in dB for 8-bit values, higher meaning closer. If every byte differs
// by 1, the mean squared error is 1 and the result is 10 * log10(65025), about 48.13. Both buffers
// must hold at least `bytes` bytes.
double psnr(const uint8_t* a, const uint8_t* b, size_t bytes) {
  double sum = 0;
  for (size_t i = 0; i < bytes; ++i) {
    const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
    sum += d * d;
  }
  // Identical buffers would divide by zero below, so they give infinity, which passes any minimum
  // a caller compares with. An empty comparison gives the same.
  if (sum == 0 || bytes == 0) return std::numeric_limits<double>::infinity();
  const double mse = sum / static_cast<double>(bytes);
  return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace testsupport
