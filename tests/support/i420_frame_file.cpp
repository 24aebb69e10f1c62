/*
 * Reads raw pictures through a text index that gives each one's place, size and times. open()
 * takes a snapshot of the entries, which does not grow with the files; read() opens the frame file
 * again for one picture, and frameSpan() compares the entries with a frame rate.
 */
#include "tests/support/i420_frame_file.h"

#include <cmath>
#include <sstream>

namespace testsupport {

std::filesystem::path I420FrameFile::indexOf(const std::filesystem::path& frames) {
  return frames.string() + ".index";
}

std::optional<I420FrameFile> I420FrameFile::open(const std::filesystem::path& frames, std::string* why) {
  std::ifstream index(indexOf(frames));
  if (!index) {
    if (why) *why = "no index " + indexOf(frames).string();
    return std::nullopt;
  }
  std::error_code error;
  const auto fileSize = static_cast<int64_t>(std::filesystem::file_size(frames, error));
  if (error) {
    if (why) *why = "no frame file " + frames.string();
    return std::nullopt;
  }
  I420FrameFile file;
  file.frames_ = frames;
  int64_t expectedOffset = 0;
  for (std::string line; std::getline(index, line);) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    I420FrameEntry entry;
    // Pictures must lie back to back: an offset has to equal the sum of the sizes before it.
    if (!(fields >> entry.offset >> entry.width >> entry.height >> entry.arrivalUnixMs >> entry.ptsNs) ||
        entry.width <= 0 || entry.height <= 0 || entry.offset != expectedOffset) {
      // A last line still being written is not an error.
      if (index.peek() == std::ifstream::traits_type::eof()) break;
      if (why) *why = "bad index line: " + line;
      return std::nullopt;
    }
    // The index can be ahead of the pictures, so the first one reaching past the measured file
    // size ends the snapshot.
    if (entry.offset + static_cast<int64_t>(entry.size()) > fileSize) break;
    expectedOffset += static_cast<int64_t>(entry.size());
    file.entries_.push_back(entry);
  }
  if (why) why->clear();
  return file;
}

std::vector<uint8_t> I420FrameFile::read(size_t i) const {
  if (i >= entries_.size()) return {};
  const I420FrameEntry& entry = entries_[i];
  std::ifstream in(frames_, std::ios::binary);
  std::vector<uint8_t> bytes(entry.size());
  in.seekg(entry.offset);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return {};
  return bytes;
}

FrameSpan frameSpan(const std::vector<I420FrameEntry>& entries, size_t first, int framesPerSecond) {
  FrameSpan span;
  if (first >= entries.size() || entries[first].ptsNs < 0 || entries.back().ptsNs < 0) return span;
  span.decoded = static_cast<int64_t>(entries.size() - first);
  const double seconds = static_cast<double>(entries.back().ptsNs - entries[first].ptsNs) / 1e9;
  // Both ends count, hence the 1: timestamps one second apart at 30 frames per second make 31
  // pictures.
  span.expected = std::llround(seconds * framesPerSecond) + 1;
  return span;
}

}  // namespace testsupport
