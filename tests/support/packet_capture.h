#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// tshark capturing one interface into a file of its own, for checks of what
// went over the wire. The child is stopped (SIGINT, so the file is complete)
// and the file removed with the object.
class PacketCapture {
 public:
  static constexpr int kReadyRounds = 400;
  static constexpr int kReadyPauseMs = 25;

  // Null, with the reason in *why, when tshark is missing or cannot capture there.
  static std::unique_ptr<PacketCapture> start(const std::string& interfaceName, const std::string& captureFilter,
                                              std::string* why);
  ~PacketCapture();
  PacketCapture(const PacketCapture&) = delete;
  PacketCapture& operator=(const PacketCapture&) = delete;

  // Ends the capture; reading before that sees a partial file.
  void stop();
  // `tshark -n -r <file>` with these arguments; one element per output line.
  std::vector<std::string> read(const std::vector<std::string>& arguments) const;
  // The same, read again until it gives at least `lines` lines or
  // kReadyRounds readings have passed: the capture writes packets in blocks,
  // a little after they went over the wire, and stopping it early can lose
  // the last block.
  std::vector<std::string> readAtLeast(size_t lines, const std::vector<std::string>& arguments) const;

 private:
  PacketCapture(pid_t pid, std::filesystem::path dir);

  pid_t pid_;
  std::filesystem::path dir_;
};

}  // namespace testsupport
