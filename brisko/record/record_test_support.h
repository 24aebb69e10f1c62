// Test support for the recorder's proofs: a scratch folder per test, the
// ffmpeg tool run inside it, and owned FFmpeg packets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "brisko/base/av_log_capture.h"
#include "tests/support/program.h"

namespace brisko {
namespace recordtest {

struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// The recorder's lines are whole lines: each one ends with a newline.
inline int UnendedRecorderLines(const AVLogCapture& log, int* recorder_lines) {
  int unended = 0;
  *recorder_lines = 0;
  for (const AVLogCapture::Line& line : log.Lines()) {
    if (line.text.rfind("[avrecord]", 0) != 0) continue;
    ++*recorder_lines;
    if (line.text.empty() || line.text.back() != '\n') {
      ADD_FAILURE() << "no newline: " << line.text;
      ++unended;
    }
  }
  return unended;
}

// ffprobe's answer for a file, one row per section (packet, frame, stream),
// by key; empty, with a failure added, when ffprobe fails. Values holding a
// comma are not split correctly: ask for those with probeEntries.
using ProbeRow = std::map<std::string, std::string>;
inline std::vector<ProbeRow> ProbeRows(const std::filesystem::path& file, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"ffprobe", "-v", "error"});
  arguments.insert(arguments.end(), {"-of", "csv=p=0:nk=0", file.string()});
  int code = 0;
  const std::string out = testsupport::programOutput(arguments, &code);
  std::vector<ProbeRow> rows;
  if (code != 0) {
    ADD_FAILURE() << "ffprobe failed: " << out;
    return rows;
  }
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    ProbeRow row;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, ',');) {
      const size_t eq = field.find('=');
      if (eq != std::string::npos) row[field.substr(0, eq)] = field.substr(eq + 1);
    }
    if (!row.empty()) rows.push_back(std::move(row));
  }
  return rows;
}

// Interleaved 16-bit samples of a raw file.
inline std::vector<int16_t> ReadPcm16(const std::filesystem::path& path) {
  const std::string bytes = testsupport::readFileBytes(path);
  std::vector<int16_t> samples(bytes.size() / 2);
  if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

// The normalised correlation of stereo frames reference[i] and
// recorded[i + lag] over reference frames [begin, begin + frames), cut to
// what both hold; 0 when either side is silent there.
inline double StereoCorrelationAt(const std::vector<int16_t>& recorded, const std::vector<int16_t>& reference,
                                  long lag, long begin, long frames) {
  const long ref_frames = static_cast<long>(reference.size() / 2);
  const long rec_frames = static_cast<long>(recorded.size() / 2);
  long first = std::max({begin, -lag, 0L});
  long end = std::min({begin + frames, ref_frames, rec_frames - lag});
  double sab = 0, saa = 0, sbb = 0;
  for (long i = first; i < end; ++i) {
    for (long c = 0; c < 2; ++c) {
      const double a = reference[2 * i + c];
      const double b = recorded[2 * (i + lag) + c];
      sab += a * b;
      saa += a * a;
      sbb += b * b;
    }
  }
  return saa > 0 && sbb > 0 ? sab / std::sqrt(saa * sbb) : 0.0;
}

// The lag in [low, high] frames with the highest correlation over a window.
inline long BestStereoLag(const std::vector<int16_t>& recorded, const std::vector<int16_t>& reference, long low,
                          long high, long begin, long frames, double* best = nullptr) {
  long best_lag = low;
  double best_r = -2;
  for (long lag = low; lag <= high; ++lag) {
    const double r = StereoCorrelationAt(recorded, reference, lag, begin, frames);
    if (r > best_r) {
      best_r = r;
      best_lag = lag;
    }
  }
  if (best != nullptr) *best = best_r;
  return best_lag;
}

// A fixture owning a folder of its own under /tmp, removed after the test.
template <typename Base = ::testing::Test>
class ScratchTest : public Base {
 protected:
  // Skips unless every program is on the path, then makes the folder; the
  // caller returns when the test is skipped or failed.
  void MakeScratch(const char* prefix, std::initializer_list<const char*> programs = {}) {
    for (const char* program : programs) {
      if (!testsupport::programOnPath(program)) GTEST_SKIP() << program << " is not installed";
    }
    std::string pattern = std::string("/tmp/") + prefix + "_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  bool Stopped() const { return this->IsSkipped() || this->HasFatalFailure(); }

  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  // The ffmpeg tool, quiet, overwriting; a failure is added with its log.
  bool Ffmpeg(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y"});
    const std::filesystem::path log = dir_ / "ffmpeg.log";
    if (testsupport::runProgram(arguments, log) != 0) {
      ADD_FAILURE() << testsupport::readFileBytes(log);
      return false;
    }
    return true;
  }

  // A file's first audio track as ffmpeg decodes it to 48 kHz stereo 16-bit.
  std::vector<int16_t> DecodePcm(const std::filesystem::path& file) {
    const std::filesystem::path out = dir_ / "decoded.s16";
    if (!Ffmpeg({"-i", file.string(), "-map", "0:a:0", "-f", "s16le", "-acodec", "pcm_s16le", "-ar", "48000", "-ac",
                 "2", out.string()})) {
      return {};
    }
    return ReadPcm16(out);
  }

  std::filesystem::path dir_;
};

}  // namespace recordtest
}  // namespace brisko
