/*
 * Runs tshark as a child process that records one interface into a temporary folder, and runs
 * tshark again to turn the recorded file into text lines. A capture is handed out only once the
 * child has written to its file, so traffic sent after that point is recorded. The object owns
 * both the child and the folder, and its destruction ends the child before the folder goes. pid_
 * is -1 once the child has been reaped, which makes a repeated stop do nothing.
 */
#include "tests/support/packet_capture.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace testsupport {

namespace {

constexpr const char* kTshark = "tshark";
constexpr const char* kReadyMarker = "Capturing on";
constexpr const char* kPcapName = "capture.pcapng";
constexpr const char* kCaptureLogName = "tshark.log";

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// popen hands the command to a shell, so each argument goes in single quotes. A quote inside
// closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const std::string& argument) {
  std::string out = "'";
  for (char c : argument) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// WNOHANG makes waitpid return 0 at once while the child runs. A true result has also reaped the
// child, so its pid must not be signalled or waited for afterwards.
bool exited(pid_t pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

std::unique_ptr<PacketCapture> PacketCapture::start(const std::string& interfaceName,
                                                    const std::string& captureFilter, std::string* why) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
    *why = "tshark is not installed (Debian package tshark)";
    return nullptr;
  }
  std::string dir = (std::filesystem::temp_directory_path() / "corandel-capture-XXXXXX").string();
  // mkdtemp replaces the XXXXXX inside dir itself, so the folder's path can be taken only after
  // this call.
  if (::mkdtemp(dir.data()) == nullptr) {
    *why = "no temporary folder";
    return nullptr;
  }
  const std::filesystem::path folder(dir);
  const std::string pcap = (folder / kPcapName).string();
  const std::string log = (folder / kCaptureLogName).string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, STDIN_FILENO);
    ::dup2(out, STDOUT_FILENO);
    ::dup2(out, STDERR_FILENO);
    ::execlp(kTshark, kTshark, "-n", "-i", interfaceName.c_str(), "-f", captureFilter.c_str(), "-w", pcap.c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) {
    std::filesystem::remove_all(folder);
    *why = "fork failed";
    return nullptr;
  }
  // From here the object owns the child and the folder, so a failed return below also stops tshark
  // and removes the files.
  std::unique_ptr<PacketCapture> capture(new PacketCapture(pid, folder));
  for (int round = 0; round < kReadyRounds; ++round) {
    // tshark says "Capturing on" before its capture child has opened the
    // interface; the child writes the file's header only once it has.
    std::error_code error;
    // For a missing file file_size gives the largest value, which is above 0, so the error has to
    // be checked as well.
    if (readFile(folder / kCaptureLogName).find(kReadyMarker) != std::string::npos &&
        std::filesystem::file_size(pcap, error) > 0 && !error)
      return capture;
    if (exited(pid)) {
      // The child is already reaped; without this the destructor would signal a pid that may
      // belong to another process.
      capture->pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
  }
  *why = "tshark did not start capturing on " + interfaceName + ": " + readFile(folder / kCaptureLogName);
  // The reason is built before this return because destroying the capture deletes the log it
  // quotes.
  return nullptr;
}

PacketCapture::PacketCapture(pid_t pid, std::filesystem::path dir) : pid_(pid), dir_(std::move(dir)) {}

PacketCapture::~PacketCapture() {
  stop();
  std::filesystem::remove_all(dir_);
}

void PacketCapture::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGINT);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::vector<std::string> PacketCapture::read(const std::vector<std::string>& arguments) const {
  std::string command = std::string(kTshark) + " -n -r " + quoted((dir_ / kPcapName).string());
  for (const std::string& argument : arguments) command += " " + quoted(argument);
  command += " 2>/dev/null";
  std::vector<std::string> lines;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return lines;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  ::pclose(pipe);
  // Split only after the whole output is gathered, since a line can straddle two reads of the
  // buffer.
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

std::vector<std::string> PacketCapture::readAtLeast(size_t lines, const std::vector<std::string>& arguments) const {
  std::vector<std::string> out = read(arguments);
  // The reading above counts as the first round. When the bound passes, the last result is
  // returned even if it is short, so callers must check its size.
  for (int round = 1; out.size() < lines && round < kReadyRounds; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kReadyPauseMs));
    out = read(arguments);
  }
  return out;
}

}  // namespace testsupport
