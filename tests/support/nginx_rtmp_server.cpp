/*
 * Runs a private nginx with the RTMP module for tests and finds the FLV files it records. Start
 * makes a temporary folder, picks a loopback port, writes the config and calls Launch, which
 * returns once the port accepts connections. Config, logs and recordings share that folder, which
 * the destructor deletes after stopping nginx unless it was told to keep it. Callers publish to
 * Url(stream) and poll with WaitForRecording, which relies on Recordings to match and order files
 * by name. Restart reuses the same folder, port and config, so URLs handed out earlier stay valid.
 */
#include "tests/support/nginx_rtmp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

constexpr const char* kSbinNginx = "/usr/sbin/nginx";
constexpr auto kPollInterval = std::chrono::milliseconds(20);

std::string nginxBinary() {
  std::string found = findOnPath("nginx");
  // Covers a PATH without /usr/sbin. The result stays empty when neither place has an executable,
  // which callers read as not installed.
  if (found.empty() && ::access(kSbinNginx, X_OK) == 0) found = kSbinNginx;
  return found;
}

// Binds to port 0, left so by the zeroed address, so the kernel picks a free port, then reads the
// choice back with getsockname. The socket is closed before returning, so the port is not
// reserved.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Taken before close, which may overwrite errno.
    const std::string why = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("no free loopback port: " + why);
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// A single connection attempt, with no retry; Launch does the polling.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

// Everything nginx reads or writes lives in the folder: config, pid, lock,
// logs, recordings; no http block, so none of the packaged temp paths is used.
std::string config(const std::filesystem::path& folder, int port) {
  const std::string f = folder.string();
  // With daemon and master_process off, nginx stays in the one process Launch started, so Pid and
  // Kill reach the process that serves the streams.
  return "load_module " + std::string(NginxRtmpServer::kModulePath) + ";\n"
         "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "error_log " + f + "/error.log info;\n"
         "pid " + f + "/nginx.pid;\n"
         "lock_file " + f + "/nginx.lock;\n"
         "events {\n  worker_connections 64;\n}\n"
         "rtmp {\n"
         "  access_log " + f + "/access.log;\n"
         "  server {\n"
         "    listen 127.0.0.1:" + std::to_string(port) + ";\n"
         "    application " + NginxRtmpServer::kApplication + " {\n"
         "      live on;\n"
         "      record all;\n"
         "      record_path " + f + "/recordings;\n"
         // <stream>-<seconds>.flv: a publisher that comes back gets a new file.
         "      record_unique on;\n"
         "      record_suffix .flv;\n"
         "    }\n"
         "  }\n"
         "}\n";
}

// The part between prefix and suffix must be digits only, which keeps apart streams whose names
// begin alike. For stream "cam", "cam-1700000000.flv" matches, but "cam-2-1700000000.flv" leaves
// "2-1700000000" and is refused; it belongs to "cam-2".
bool isRecordingOf(const std::string& file, const std::string& stream) {
  const std::string prefix = stream + "-";
  const std::string suffix = ".flv";
  // Using <= also refuses an empty stamp: "cam-.flv" has 8 characters, exactly prefix plus suffix,
  // and all_of would accept an empty range.
  if (file.size() <= prefix.size() + suffix.size() || file.compare(0, prefix.size(), prefix) != 0 ||
      file.compare(file.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string stamp = file.substr(prefix.size(), file.size() - prefix.size() - suffix.size());
  return std::all_of(stamp.begin(), stamp.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// Returns an empty string when everything is present, otherwise one line such as "missing: nginx,
// ffprobe".
std::string NginxRtmpServer::MissingPrerequisites() {
  std::string missing;
  auto add = [&](const std::string& what) { missing += (missing.empty() ? "" : ", ") + what; };
  if (nginxBinary().empty()) add("nginx");
  if (::access(kModulePath, R_OK) != 0) add("the RTMP module " + std::string(kModulePath));
  if (!programOnPath("ffmpeg")) add("ffmpeg");
  if (!programOnPath("ffprobe")) add("ffprobe");
  return missing.empty() ? missing : "missing: " + missing;
}

std::unique_ptr<NginxRtmpServer> NginxRtmpServer::Start() {
  std::string pattern = (std::filesystem::temp_directory_path() / "corandel-nginx-XXXXXX").string();
  // mkdtemp replaces the X characters inside pattern, so the string holds the real folder name
  // only after this call.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  const std::filesystem::path folder = pattern;
  std::filesystem::create_directories(folder / "recordings");
  // The free port may be taken by another test before nginx binds it: try another.
  for (int attempt = 1;; ++attempt) {
    std::unique_ptr<NginxRtmpServer> server(new NginxRtmpServer(folder, freeLoopbackPort()));
    {
      // The inner block closes the stream, and so flushes the config, before Launch has nginx read
      // it.
      std::ofstream out(folder / "nginx.conf");
      out << config(folder, server->port_);
    }
    try {
      server->Launch();
      return server;
    } catch (const std::runtime_error&) {
      const bool portTaken = server->ErrorLog().find("Address already in use") != std::string::npos;
      // Only a taken port is worth another attempt. On a rethrow the server's destructor removes
      // the folder, but the exception text already carries the error log.
      if (!portTaken || attempt == kStartAttempts) throw;
      server->KeepFolder(true);  // the folder is used again
      // Without this, the old "Address already in use" line could make a different failure in the
      // next attempt look like a taken port.
      std::filesystem::remove(folder / "error.log");
    }
  }
}

NginxRtmpServer::NginxRtmpServer(std::filesystem::path folder, int port) : folder_(std::move(folder)), port_(port) {}

// nginx is stopped first so that it no longer writes into the folder being removed. The error_code
// overload keeps a failed removal from throwing out of the destructor.
NginxRtmpServer::~NginxRtmpServer() {
  Stop();
  if (!keepFolder_) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
}

void NginxRtmpServer::Launch() {
  const std::string binary = nginxBinary();
  if (binary.empty()) throw std::runtime_error("nginx is not installed");
  // -e: the error log from the first line on, before the config is read.
  nginx_ = BackgroundProgram::start({binary, "-p", folder_.string() + "/", "-e", (folder_ / "error.log").string(),
                                     "-c", (folder_ / "nginx.conf").string()},
                                    folder_ / "nginx.out");
  if (!nginx_) throw std::runtime_error("cannot start " + binary);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  // Our nginx, not another listener that took the port: still running once the port accepts.
  while (!accepts(port_) || !nginx_->running()) {
    if (!nginx_->running()) {
      nginx_.reset();
      throw std::runtime_error("nginx ended at start:\n" + ErrorLog() + readFileBytes(folder_ / "nginx.out"));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      nginx_.reset();
      throw std::runtime_error("nginx does not listen on port " + std::to_string(port_) + ":\n" + ErrorLog());
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string NginxRtmpServer::Url(const std::string& stream) const {
  return "rtmp://127.0.0.1:" + std::to_string(port_) + "/" + kApplication + "/" + stream;
}

bool NginxRtmpServer::Running() { return nginx_ && nginx_->running(); }

// Returns -1 when there is no process object. Check for it before signalling, since kill with -1
// addresses every process the caller may signal.
pid_t NginxRtmpServer::Pid() const { return nginx_ ? nginx_->pid() : -1; }

void NginxRtmpServer::Stop() {
  if (nginx_) nginx_->stop(kStopTimeoutMs);
}

void NginxRtmpServer::Kill() {
  // Avoids dereferencing a null nginx_ and signalling a process that has already ended.
  if (!Running()) return;
  ::kill(nginx_->pid(), SIGKILL);
  nginx_->stop();  // reaps
}

void NginxRtmpServer::Restart() {
  Stop();
  // Recordings are named by the second their publish began: the old process's
  // streams all began in earlier seconds than any of the new one's.
  const std::time_t ended = std::time(nullptr);
  while (std::time(nullptr) <= ended) std::this_thread::sleep_for(kPollInterval);
  nginx_.reset();
  Launch();
}

std::vector<std::filesystem::path> NginxRtmpServer::Recordings(const std::string& stream) const {
  std::vector<std::filesystem::path> found;
  std::error_code ec;
  // With ec, a folder that cannot be opened yields an empty loop instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(RecordingFolder(), ec)) {
    if (entry.is_regular_file() && isRecordingOf(entry.path().filename().string(), stream)) {
      found.push_back(entry.path());
    }
  }
  // Same stream, same length of stamp: the name order is the time order.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    const std::string x = a.filename().string(), y = b.filename().string();
    // Shorter names go first because plain text order would put "cam-1000.flv" before
    // "cam-999.flv".
    return x.size() != y.size() ? x.size() < y.size() : x < y;
  });
  return found;
}

// Waits until at least count recordings exist and each has minBytes or more, then returns the
// newest. An empty path means the time ran out. The files are checked before the clock, so even a
// bound of 0 gets one look.
std::filesystem::path NginxRtmpServer::WaitForRecording(const std::string& stream, size_t count, size_t minBytes,
                                                        int boundMs) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    const auto found = Recordings(stream);
    // The second test matters for a count of 0, where back() on an empty list would be undefined.
    if (found.size() >= count && !found.empty()) {
      std::error_code ec;
      const bool bigEnough = std::all_of(found.begin(), found.end(), [&](const auto& p) {
        const auto size = std::filesystem::file_size(p, ec);
        // A file whose size cannot be read counts as not ready, so the loop tries again.
        return !ec && size >= minBytes;
      });
      if (bigEnough) return found.back();
    }
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(kPollInterval);
  }
}

std::string NginxRtmpServer::ErrorLog() const { return readFileBytes(folder_ / "error.log"); }

}  // namespace testsupport
