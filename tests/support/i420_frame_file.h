#pragma once

// Test support: the decoded pictures the GStreamer participant writes with
// --video-out: raw I420 planes appended to one file, and <file>.index with
// one line per picture, "<offset> <width> <height> <arrival unix ms>
// <pts ns or -1>". Both are flushed while they grow, the index after the
// pictures it lists, so a reader sees whole pictures only.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct I420FrameEntry {
  int64_t offset = 0;
  int width = 0;
  int height = 0;
  int64_t arrivalUnixMs = 0;
  int64_t ptsNs = -1;
  size_t size() const { return static_cast<size_t>(width) * height * 3 / 2; }
};

class I420FrameFile {
 public:
  // Reads the index as it is now; nothing, with the reason in *why, when
  // the index is unreadable or lists a picture the file does not hold whole
  // (a listed picture past the file's end is left out, as still on its way).
  static std::optional<I420FrameFile> open(const std::filesystem::path& frames, std::string* why);
  static std::filesystem::path indexOf(const std::filesystem::path& frames);

  const std::vector<I420FrameEntry>& entries() const { return entries_; }
  size_t size() const { return entries_.size(); }
  // Picture i's planes; empty when it cannot be read.
  std::vector<uint8_t> read(size_t i) const;

 private:
  std::filesystem::path frames_;
  std::vector<I420FrameEntry> entries_;
};

// Frames missing between the first and the last picture, counted from the
// gaps in their presentation times at `framesPerSecond`: what a sender at
// that rate sent over that span and what came out of the decoder.
struct FrameSpan {
  int64_t decoded = 0;
  int64_t expected = 0;
  double ratio() const { return expected > 0 ? static_cast<double>(decoded) / expected : 0.0; }
};
FrameSpan frameSpan(const std::vector<I420FrameEntry>& entries, size_t first, int framesPerSecond);

}  // namespace testsupport
