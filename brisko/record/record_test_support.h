// Test support for the recorder's proofs: a scratch folder per test, the
// ffmpeg tool run inside it, and owned FFmpeg packets.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <initializer_list>
#include <memory>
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

  std::filesystem::path dir_;
};

}  // namespace recordtest
}  // namespace brisko
