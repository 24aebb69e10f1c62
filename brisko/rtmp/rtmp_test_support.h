// Test support for the RTMP pusher: a clock that moves only when the test
// moves it, the pusher's writer waited for pass by pass, FLV outputs in a
// scratch folder and what ffprobe reads back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "brisko/rtmp/av_rtmp_pusher_impl.h"
#include "tests/support/program.h"

namespace brisko {
namespace rtmptest {

// Only against a hang; never a measured duration.
constexpr std::chrono::seconds kHangBound{30};

class ManualClock {
 public:
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_ns_.load()));
  }
  void Step(std::chrono::milliseconds step) { now_ns_.fetch_add(std::chrono::nanoseconds(step).count()); }
  AVRtmpPusherImpl::Clock AsClock() {
    return [this] { return Now(); };
  }

 private:
  // Far from zero, so nothing mistakes it for an unset time.
  std::atomic<int64_t> now_ns_{int64_t{1000} * 1000 * 1000 * 1000};
};

// Returns once the writer has made two more passes: the second of them began
// after the call, so it saw everything done before it.
inline bool WaitWriterPasses(AVRtmpPusherImpl& pusher, int64_t passes = 2) {
  const int64_t target = pusher.WriterPasses() + passes;
  const auto bound = std::chrono::steady_clock::now() + kHangBound;
  while (pusher.WriterPasses() < target) {
    if (std::chrono::steady_clock::now() > bound) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

template <typename Done>
bool WaitFor(Done done, std::chrono::milliseconds bound = kHangBound) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A pusher configuration that writes an FLV file instead of publishing.
inline AVRtmpPusherConfig FileConfig(const std::filesystem::path& file) {
  AVRtmpPusherConfig config;
  config.url = file.string();
  config.protocol_whitelist = "file";
  return config;
}

// A fake access unit: a 4-byte start code, the NAL header, some payload.
inline std::vector<uint8_t> Unit(uint8_t nal_header, size_t payload = 64) {
  std::vector<uint8_t> unit = {0, 0, 0, 1, nal_header};
  for (size_t i = 0; i < payload; ++i) unit.push_back(static_cast<uint8_t>(0x10 + i % 200));
  return unit;
}

inline AVVideoFrameData VideoRecord(std::vector<uint8_t>& unit) {
  AVVideoFrameData frame;
  frame.data = unit.data();
  frame.size = static_cast<int32_t>(unit.size());
  frame.type = kAVFrameH264;
  return frame;
}

inline AVAudioFrameData AudioRecord(std::vector<uint8_t>& pcm, int32_t rate, int32_t channels) {
  AVAudioFrameData frame;
  frame.data = pcm.data();
  frame.size = static_cast<int32_t>(pcm.size());
  frame.sample_rate = rate;
  frame.channels = channels;
  return frame;
}

// 16-bit interleaved PCM of a sine tone, continuing from sample `first`.
inline std::vector<uint8_t> TonePcm(int32_t rate, int32_t channels, int64_t first, int64_t samples,
                                    double hz = 1000.0, double amplitude = 0.5) {
  std::vector<uint8_t> pcm(static_cast<size_t>(samples * channels * 2));
  for (int64_t i = 0; i < samples; ++i) {
    const auto value = static_cast<int16_t>(std::lround(
        amplitude * 32767.0 * std::sin(2.0 * M_PI * hz * static_cast<double>(first + i) / rate)));
    for (int32_t c = 0; c < channels; ++c) {
      const size_t at = static_cast<size_t>((i * channels + c) * 2);
      pcm[at] = static_cast<uint8_t>(value & 0xff);
      pcm[at + 1] = static_cast<uint8_t>((value >> 8) & 0xff);
    }
  }
  return pcm;
}

struct ProbedPacket {
  std::string type;  // "video" or "audio"
  double pts = 0;    // seconds
  double dts = 0;
  double duration = 0;
  bool key = false;
};

// ffprobe's packet list of a file (or URL), in file order; empty when
// ffprobe fails (its output in *log).
inline std::vector<ProbedPacket> ProbePackets(const std::string& input, std::string* log = nullptr) {
  int code = -1;
  const std::string out = testsupport::programOutput(
      {"ffprobe", "-v", "error", "-show_entries", "packet=codec_type,pts_time,dts_time,duration_time,flags", "-of",
       "csv=p=0", input},
      &code);
  if (log != nullptr) *log = out;
  std::vector<ProbedPacket> packets;
  if (code != 0) return packets;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::vector<std::string> fields;
    std::istringstream parts(line);
    std::string field;
    while (std::getline(parts, field, ',')) fields.push_back(field);
    if (fields.size() < 5 || (fields[0] != "video" && fields[0] != "audio")) continue;
    ProbedPacket packet;
    packet.type = fields[0];
    packet.pts = std::atof(fields[1].c_str());
    packet.dts = std::atof(fields[2].c_str());
    packet.duration = std::atof(fields[3].c_str());
    packet.key = fields[4].find('K') != std::string::npos;
    packets.push_back(packet);
  }
  return packets;
}

// Normalised correlation of samples [from, from + count) with a sine of this
// frequency at its best phase: the projection on sine and cosine.
inline double ToneCorrelation(const std::vector<int16_t>& heard, int rate, double hz, size_t from, size_t count) {
  if (from + count > heard.size() || count == 0) return -1;
  double s = 0, c = 0, energy = 0;
  for (size_t i = from; i < from + count; ++i) {
    const double phase = 2.0 * M_PI * hz * static_cast<double>(i) / rate;
    const double x = heard[i];
    s += x * std::sin(phase);
    c += x * std::cos(phase);
    energy += x * x;
  }
  if (energy <= 0) return 0;
  return std::sqrt((s * s + c * c) * 2.0 / static_cast<double>(count)) / std::sqrt(energy);
}

}  // namespace rtmptest
}  // namespace brisko
