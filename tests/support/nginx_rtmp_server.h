#pragma once

// nginx with Debian's RTMP module as the real RTMP server of the tests: its own
// folder, config, logs and recordings; the packaged service is never used.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/program.h"

namespace testsupport {

class NginxRtmpServer {
 public:
  static constexpr const char* kModulePath = "/usr/lib/nginx/modules/ngx_rtmp_module.so";
  static constexpr const char* kApplication = "live";
  static constexpr int kStartTimeoutMs = 15000;
  static constexpr int kStartAttempts = 3;
  static constexpr int kStopTimeoutMs = 10000;
  static constexpr int kRecordingWaitMs = 20000;  // only against a hang

  // Empty when nginx, its RTMP module, ffmpeg and ffprobe are all here; else what is missing.
  static std::string MissingPrerequisites();

  // nginx on 127.0.0.1 at a free port, listening when this returns. Throws
  // std::runtime_error (with nginx's error log) when it does not come up.
  static std::unique_ptr<NginxRtmpServer> Start();
  ~NginxRtmpServer();  // stops nginx and removes the folder (unless KeepFolder)
  NginxRtmpServer(const NginxRtmpServer&) = delete;
  NginxRtmpServer& operator=(const NginxRtmpServer&) = delete;

  int Port() const { return port_; }
  const std::filesystem::path& Folder() const { return folder_; }
  std::filesystem::path RecordingFolder() const { return folder_ / "recordings"; }
  // "rtmp://127.0.0.1:<port>/live/<stream>", to publish to and to play from.
  std::string Url(const std::string& stream) const;

  bool Running();
  pid_t Pid() const;
  void Stop();     // SIGTERM, waits for the exit (SIGKILL past the bound)
  void Kill();     // SIGKILL, as a server crash
  // Starts nginx again on the same port (stopping it first if it runs). The new
  // process starts in a later wall-clock second than the old one ended, so a
  // stream published again gets a recording of its own.
  void Restart();

  // The recordings of a stream ("<stream>-<seconds>.flv"), oldest first.
  std::vector<std::filesystem::path> Recordings(const std::string& stream) const;
  // Waits until the stream has at least `count` recordings of at least `minBytes`
  // each; the newest one, empty when the bound passes.
  std::filesystem::path WaitForRecording(const std::string& stream, size_t count = 1, size_t minBytes = 1,
                                         int boundMs = kRecordingWaitMs) const;

  std::string ErrorLog() const;
  void KeepFolder(bool keep) { keepFolder_ = keep; }

 private:
  NginxRtmpServer(std::filesystem::path folder, int port);
  void Launch();

  std::filesystem::path folder_;
  int port_;
  std::unique_ptr<BackgroundProgram> nginx_;
  bool keepFolder_ = false;
};

// In a test body: skips the test when the RTMP peer cannot run here.
#define CORANDEL_SKIP_WITHOUT_NGINX_RTMP()                                                   \
  do {                                                                                        \
    const std::string corandel_missing = ::testsupport::NginxRtmpServer::MissingPrerequisites(); \
    if (!corandel_missing.empty()) GTEST_SKIP() << corandel_missing;                          \
  } while (0)

}  // namespace testsupport
