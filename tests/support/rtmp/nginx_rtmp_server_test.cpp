/*
 * Drives a real nginx with ffmpeg and ffprobe to check that a published stream can be played live,
 * is recorded, and that the server comes back on its port after being stopped or killed.
 * publisher() builds the ffmpeg command line, codecs() reduces a recording or a live URL to its
 * codec names, and waitForExit() bounds the wait for a background publisher. The fixture starts a
 * server for each test and keeps the program logs in that server's folder. The last test puts a
 * relay that stops reading between ffmpeg and nginx, so the publisher has to give up by itself.
 */
#include "tests/support/nginx_rtmp_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/slow_reader_relay.h"

namespace testsupport {
namespace {

// Only against a hang; never a measured duration.
constexpr int kBoundMs = 30000;

// ffmpeg publishing a test picture and a 1 kHz tone as H.264 + AAC in FLV.
std::vector<std::string> publisher(const std::string& url, double seconds, bool realTime,
                                   const std::vector<std::string>& outputOptions = {}) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error"};
  // -re is an input option, so it has to stand before the first -i. It paces reading at the
  // picture's own rate: 6 seconds of input then take about 6 seconds to publish, which leaves time
  // to play the stream live.
  if (realTime) args.push_back("-re");
  const std::string duration = std::to_string(seconds);
  for (const char* input : {"testsrc=size=320x240:rate=25", "sine=frequency=1000:sample_rate=48000"}) {
    // -t before -i limits the input, so picture and tone end after the same duration; without it
    // both generators would run on for ever.
    args.insert(args.end(), {"-f", "lavfi", "-t", duration, "-i", input});
  }
  // At 25 frames per second, -g 25 puts a key frame at least once a second, so a player that joins
  // late soon has a picture it can decode.
  args.insert(args.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25",
                           "-pix_fmt", "yuv420p", "-c:a", "aac", "-ac", "2", "-f", "flv"});
  // ffmpeg applies output options to the next output it is given, so these must come before the
  // URL.
  args.insert(args.end(), outputOptions.begin(), outputOptions.end());
  args.push_back(url);
  return args;
}

// The codec names ffprobe finds in a file or a live URL, in stream order ("h264,aac").
std::string codecs(const std::string& input, const std::vector<std::string>& inputOptions = {}) {
  std::vector<std::string> args = {"ffprobe", "-v", "error"};
  args.insert(args.end(), inputOptions.begin(), inputOptions.end());
  args.insert(args.end(), {"-show_entries", "stream=codec_name", "-of", "csv=p=0", input});
  std::istringstream lines(programOutput(args));
  std::vector<std::string> names;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) names.push_back(line);
  }
  // Sorting makes the result independent of which stream comes first: h264 before aac and aac
  // before h264 both give "aac,h264".
  std::sort(names.begin(), names.end());
  std::string joined;
  for (const auto& n : names) joined += (joined.empty() ? "" : ",") + n;
  return joined;
}

// Waits for a background program's own end; its exit code, or -2 past the bound (then it is stopped).
int waitForExit(BackgroundProgram& program, int boundMs = kBoundMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (program.running()) {
    if (std::chrono::steady_clock::now() > deadline) {
      program.stop();
      // Keeps a hang apart from the program's own failure. A caller that expects a non-zero code
      // must rule out -2 as well.
      return -2;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return program.stop();
}

class NginxRtmpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CORANDEL_SKIP_WITHOUT_NGINX_RTMP();
    nginx_ = NginxRtmpServer::Start();
  }
  std::filesystem::path log(const std::string& name) const { return nginx_->Folder() / (name + ".log"); }

  std::unique_ptr<NginxRtmpServer> nginx_;
};

TEST_F(NginxRtmpServerTest, PlaysThePublishedStreamLiveAndRecordsIt) {
  // Its own pid file, in its own folder: the packaged paths stay untouched.
  EXPECT_EQ(std::stoi(readFileBytes(nginx_->Folder() / "nginx.pid")), nginx_->Pid());

  auto publishing = BackgroundProgram::start(publisher(nginx_->Url("cam"), 6, true), log("publish"));
  ASSERT_TRUE(publishing);
  EXPECT_EQ(codecs(nginx_->Url("cam"), {"-rw_timeout", "15000000"}), "aac,h264") << readFileBytes(log("publish"));
  EXPECT_EQ(waitForExit(*publishing), 0) << readFileBytes(log("publish"));

  const auto recording = nginx_->WaitForRecording("cam");
  ASSERT_FALSE(recording.empty()) << nginx_->ErrorLog();
  EXPECT_EQ(codecs(recording.string()), "aac,h264");
  EXPECT_EQ(nginx_->Recordings("cam").size(), 1u);
  // "ca" is a prefix of "cam", so this fails if recordings are looked up by the start of the
  // stream name.
  EXPECT_TRUE(nginx_->Recordings("ca").empty());
}

struct EndCase {
  const char* name;
  std::function<void(NginxRtmpServer&)> end;
};

TEST_F(NginxRtmpServerTest, StoppedOrKilledThenRestartedOnTheSamePortRecordsANewFile) {
  const std::vector<EndCase> cases = {
      {"SIGTERM", [](NginxRtmpServer& s) { s.Stop(); }},
      {"SIGKILL", [](NginxRtmpServer& s) { s.Kill(); }},
  };
  for (const EndCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both cases run on one server, so each needs its own stream name for the count of two
    // recordings below to hold.
    const std::string stream = std::string("s-") + c.name;
    ASSERT_EQ(runProgram(publisher(nginx_->Url(stream), 1, false), log("first")), 0) << readFileBytes(log("first"));
    ASSERT_FALSE(nginx_->WaitForRecording(stream).empty());
    const int port = nginx_->Port();
    c.end(*nginx_);
    EXPECT_FALSE(nginx_->Running());
    EXPECT_NE(runProgram(publisher(nginx_->Url(stream), 1, false), log("refused")), 0);

    nginx_->Restart();
    EXPECT_TRUE(nginx_->Running());
    EXPECT_EQ(nginx_->Port(), port);
    ASSERT_EQ(runProgram(publisher(nginx_->Url(stream), 1, false), log("second")), 0)
        << readFileBytes(log("second"));
    const auto newest = nginx_->WaitForRecording(stream, 2);
    ASSERT_FALSE(newest.empty()) << nginx_->ErrorLog();
    const auto all = nginx_->Recordings(stream);
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[0], all[1]);
    EXPECT_EQ(codecs(all[0].string()), "aac,h264");
    EXPECT_EQ(codecs(newest.string()), "aac,h264");
  }
}

TEST_F(NginxRtmpServerTest, ASlowReaderInFrontFailsThePublishersWritesAfterItsTimeout) {
  SlowReaderRelay::Options options;
  options.upstreamPort = nginx_->Port();
  auto relay = SlowReaderRelay::Start(options);
  // Far more input than the bound: only a failed write ends it in time.
  auto publishing = BackgroundProgram::start(
      publisher(relay->RtmpUrl("slow"), 120, true, {"-rw_timeout", "2000000"}), log("slow"));
  ASSERT_TRUE(publishing);
  ASSERT_TRUE(relay->WaitUntilStalled(kBoundMs)) << readFileBytes(log("slow"));
  // Once the relay stops reading, the buffers fill and a write blocks. The publisher's limit of
  // 2000000 microseconds is 2 seconds, well inside the 30 seconds allowed here.
  const int code = waitForExit(*publishing);
  // The publish went through nginx before the relay stopped reading: its
  // recording exists, still without a byte of media.
  EXPECT_FALSE(nginx_->WaitForRecording("slow", 1, 0).empty()) << nginx_->ErrorLog();
  EXPECT_NE(code, 0);
  EXPECT_NE(code, -2) << "the publisher was still writing: " << readFileBytes(log("slow"));
}

}  // namespace
}  // namespace testsupport
