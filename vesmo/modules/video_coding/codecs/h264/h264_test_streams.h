// Test support: H.264 streams made by ffmpeg's x264 in a temporary folder,
// split into access units, with ffmpeg's per-frame MD5s of its own decoding;
// the benchmarks' stream.
#ifndef VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_TEST_STREAMS_H_
#define VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_TEST_STREAMS_H_

#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "vesmo/branch/common_video/include/video_frame_buffer.h"
#include "vesmo/modules/include/encoded_image.h"

namespace vesmo::test {

struct AccessUnit {
  std::vector<uint8_t> bytes;  // Annex B, 4-byte start codes
  bool key = false;
};

struct TestStream {
  std::vector<AccessUnit> units;
  std::vector<std::string> md5s;  // per frame, from ffmpeg -f framemd5
};

inline bool HaveFfmpeg() { return std::system("ffmpeg -version >/dev/null 2>&1") == 0; }

inline std::string Md5Hex(const std::vector<uint8_t>& data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_md5(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned int i = 0; i < size; ++i) {
    std::snprintf(two, sizeof(two), "%02x", digest[i]);
    hex += two;
  }
  return hex;
}

// Y, U and V rows without padding, as ffmpeg hashes a yuv420p frame.
inline std::vector<uint8_t> PackI420(const VideoFrameBuffer& b) {
  std::vector<uint8_t> out;
  const int cw = (b.width() + 1) / 2;
  const int ch = (b.height() + 1) / 2;
  const struct {
    const uint8_t* data;
    int stride, w, h;
  } planes[] = {{b.DataY(), b.StrideY(), b.width(), b.height()}, {b.DataU(), b.StrideU(), cw, ch},
                {b.DataV(), b.StrideV(), cw, ch}};
  for (const auto& p : planes) {
    for (int y = 0; y < p.h; ++y) {
      out.insert(out.end(), p.data + y * p.stride, p.data + y * p.stride + p.w);
    }
  }
  return out;
}

// The NAL units of an Annex B stream (3- or 4-byte start codes): where each
// begins after its start code, and its length.
inline std::vector<std::pair<size_t, size_t>> NalUnits(const std::vector<uint8_t>& b) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::pair<size_t, size_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
    while (k + 1 < starts.size() && end > starts[k] && b[end - 1] == 0) {
      --end;  // zero byte of a 4-byte start code
    }
    units.emplace_back(starts[k], end - starts[k]);
  }
  return units;
}

// Access units of an Annex B stream: a new one at each AUD, parameter set
// or SEI after a slice, and at each slice whose first_mb_in_slice is 0
// (first byte after the header has its top bit set).
inline std::vector<AccessUnit> SplitAccessUnits(const std::vector<uint8_t>& b) {
  std::vector<AccessUnit> units;
  AccessUnit current;
  bool has_slice = false;
  for (auto [at, len] : NalUnits(b)) {
    const int type = b[at] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool first_slice = slice && len > 1 && (b[at + 1] & 0x80);
    if (has_slice && (!slice || first_slice)) {
      units.push_back(std::move(current));
      current = AccessUnit();
      has_slice = false;
    }
    current.bytes.insert(current.bytes.end(), {0, 0, 0, 1});
    current.bytes.insert(current.bytes.end(), b.begin() + at, b.begin() + at + len);
    if (slice) {
      has_slice = true;
      current.key = current.key || type == 5;
    }
  }
  if (has_slice) {
    units.push_back(std::move(current));
  }
  return units;
}

// x264 in the given profile without B-frames; empty on failure.
inline TestStream MakeX264Stream(const std::string& dir, const std::string& profile, int width, int height,
                                 int frames) {
  const std::string h264 = dir + "/" + profile + ".h264";
  const std::string md5 = dir + "/" + profile + ".md5";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  const std::string encode = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                             ":rate=30 -frames:v " + std::to_string(frames) +
                             " -pix_fmt yuv420p -c:v libx264 -profile:v " + profile + " -bf 0 -g 30 -f h264 " + h264;
  const std::string hash =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + h264 + " -pix_fmt yuv420p -f framemd5 " + md5;
  TestStream s;
  if (std::system(encode.c_str()) != 0 || std::system(hash.c_str()) != 0) {
    return s;
  }
  std::ifstream in(h264, std::ios::binary);
  s.units = SplitAccessUnits(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
  std::ifstream lines(md5);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    s.md5s.push_back(line.substr(line.rfind(',') + 2));
  }
  return s;
}

// A temporary folder removed with the object.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/vesmo_h264_XXXXXX";
    path_ = ::mkdtemp(name) ? name : "";
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::filesystem::remove_all(path_);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// An x264 stream for the tests of one suite: made in SetUpTestSuite, gone
// with its folder in TearDownTestSuite; none without ffmpeg.
class SuiteStream {
 public:
  void Make(const std::string& profile, int width, int height, int frames) {
    if (!HaveFfmpeg()) {
      return;
    }
    dir_ = std::make_unique<TempDir>();
    stream_ = std::make_unique<TestStream>(MakeX264Stream(dir_->path(), profile, width, height, frames));
  }
  void Remove() {
    stream_.reset();
    dir_.reset();
  }
  explicit operator bool() const { return stream_ != nullptr; }
  TestStream* operator->() const { return stream_.get(); }

 private:
  std::unique_ptr<TempDir> dir_;
  std::unique_ptr<TestStream> stream_;
};

// The benchmarks' stream: 600 pictures of 640 x 360 x264 baseline at
// 800 kbit/s, each behind an access unit delimiter, written by ffmpeg to the
// path (removed again) and cut at the delimiters; empty when ffmpeg fails.
inline std::vector<std::vector<uint8_t>> MakeDelimitedX264Stream(const std::string& path) {
  const std::string cmd =
      "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=640x360:rate=30 -frames:v 600 "
      "-pix_fmt yuv420p -c:v libx264 -profile:v baseline -bf 0 -g 30 -x264-params aud=1 -b:v 800k -f h264 " +
      path;
  if (std::system(cmd.c_str()) != 0) {
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  std::remove(path.c_str());
  const uint8_t aud[] = {0, 0, 0, 1, 9};
  std::vector<size_t> starts;
  for (size_t i = 0; i + 5 <= b.size(); ++i) {
    if (std::memcmp(&b[i], aud, 5) == 0) starts.push_back(i);
  }
  std::vector<std::vector<uint8_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
    units.emplace_back(b.begin() + starts[k], b.begin() + end);
  }
  return units;
}

inline EncodedImage ImageOf(AccessUnit& unit, uint32_t timestamp, uint64_t tag = 0) {
  EncodedImage image(unit.bytes.data(), unit.bytes.size(), unit.bytes.size());
  image.frameType = unit.key ? kVideoFrameKey : kVideoFrameDelta;
  image.timestamp = timestamp;
  image.frameTag = tag;
  return image;
}

}  // namespace vesmo::test

#endif  // VESMO_MODULES_VIDEO_CODING_CODECS_H264_H264_TEST_STREAMS_H_
