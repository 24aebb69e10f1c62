/*
 * Reads a WAV file by walking its RIFF chunks and returns either interleaved 16-bit samples or the
 * reason for refusing it. The path overload checks the size on disk, loads the bytes and hands
 * them to the in-memory parser, which needs a valid format chunk before the data chunk. Each size
 * taken from the input is compared with the bytes that remain before it is used, and failures
 * leave through one helper that builds a result without audio.
 */
#include "mervo/modules/core/testing/wav/wav_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace mervo::testing {

namespace {

// "RIFF", a 4-byte size and "WAVE"; the first chunk starts right after.
constexpr size_t kRiffHeaderBytes = 12;
constexpr size_t kChunkHeaderBytes = 8;
constexpr size_t kFmtBytes = 16;
constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kBitsPerSample = 16;
// A rate must be a multiple of this: 44100 gives 441 samples in 10 ms, while 22050 would give
// 220.5 and is refused.
constexpr int32_t kFramesPerSecond = 100;  // 10 ms frames

// Built byte by byte, so neither the alignment of the input nor the byte order of the host
// matters. The caller makes sure the bytes exist.
uint16_t readU16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// Each byte is widened before its shift; a top byte of 0x80 or more shifted as an int would reach
// the sign bit.
uint32_t readU32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | (static_cast<uint32_t>(at[1]) << 8) | (static_cast<uint32_t>(at[2]) << 16) |
         (static_cast<uint32_t>(at[3]) << 24);
}

// The name also goes into error texts, so bytes outside printable ASCII become '?'. This cannot
// turn another name into "fmt " or "data", as neither holds a '?'.
std::string chunkName(const uint8_t* at) {
  std::string name;
  for (int i = 0; i < 4; ++i) {
    const char c = static_cast<char>(at[i]);
    name += (c >= 0x20 && c < 0x7f) ? c : '?';
  }
  return name;
}

// Declared apart from its definition to carry the attribute, which lets the compiler check the
// arguments against the format.
WavReadResult refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
WavReadResult refuse(const char* format, ...) {
  // Longer messages are cut to 255 characters. Audio stays unset, which is what makes ok() false.
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  WavReadResult result;
  result.error = text;
  return result;
}

struct Format {
  uint16_t tag = 0;
  uint16_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t byteRate = 0;
  uint16_t blockAlign = 0;
  uint16_t bits = 0;
};

// Empty when the format is one the reader takes.
std::string checkFormat(const Format& f) {
  // The order matters: the tag comes first, so 32-bit float is reported by its tag, and channels
  // and rate are bounded before the products below. At most 192000 * 4 = 768000 is computed, which
  // cannot overflow.
  char text[160];
  if (f.tag != kFormatPcm) {
    std::snprintf(text, sizeof(text), "format tag %u is not integer PCM (1)", f.tag);
  } else if (f.bits != kBitsPerSample) {
    std::snprintf(text, sizeof(text), "%u bits per sample, only 16 are read", f.bits);
  } else if (f.channels < 1 || f.channels > WavReader::kMaxChannels) {
    std::snprintf(text, sizeof(text), "%u channels, only 1 or 2 are read", f.channels);
  } else if (f.sampleRate < static_cast<uint32_t>(WavReader::kMinSampleRate) ||
             f.sampleRate > static_cast<uint32_t>(WavReader::kMaxSampleRate)) {
    std::snprintf(text, sizeof(text), "sample rate %u Hz outside %d..%d", f.sampleRate, WavReader::kMinSampleRate,
                  WavReader::kMaxSampleRate);
  } else if (f.sampleRate % kFramesPerSecond != 0) {
    std::snprintf(text, sizeof(text), "sample rate %u Hz does not split into 10 ms frames", f.sampleRate);
  } else if (f.blockAlign != f.channels * (kBitsPerSample / 8)) {
    std::snprintf(text, sizeof(text), "block align %u does not match %u channels of 16 bits", f.blockAlign,
                  f.channels);
  } else if (f.byteRate != f.sampleRate * f.blockAlign) {
    std::snprintf(text, sizeof(text), "byte rate %u does not match %u Hz x %u bytes", f.byteRate, f.sampleRate,
                  f.blockAlign);
  } else {
    return {};
  }
  return text;
}

}  // namespace

// Returns at the first data chunk, so chunks after it are not examined.
WavReadResult WavReader::parse(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kRiffHeaderBytes) return refuse("%zu bytes: too short for a RIFF header", size);
  if (std::memcmp(data, "RIFF", 4) != 0 || std::memcmp(data + 8, "WAVE", 4) != 0)
    return refuse("not a RIFF/WAVE file");
  // The RIFF size leaves out its own eight-byte header: a 48-byte file states 40. The sum is made
  // in 64 bits, so a size of 0xffffffff cannot wrap round and pass. The minimum of 4 covers
  // "WAVE".
  const uint32_t riffSize = readU32(data + 4);
  if (riffSize < 4 || static_cast<uint64_t>(riffSize) + kChunkHeaderBytes > size)
    return refuse("RIFF size %u does not fit the file of %zu bytes", riffSize, size);
  const size_t end = static_cast<size_t>(riffSize) + kChunkHeaderBytes;

  std::optional<Format> format;
  size_t at = kRiffHeaderBytes;
  // After an odd-sized last chunk without its pad byte, at is one past end. The loop stops there,
  // before end - at could wrap.
  while (at < end) {
    if (end - at < kChunkHeaderBytes) return refuse("%zu stray bytes at offset %zu", end - at, at);
    const std::string name = chunkName(data + at);
    const uint32_t chunkSize = readU32(data + at + 4);
    const size_t body = at + kChunkHeaderBytes;
    // Compared by subtraction, since body is at most end here, and adding a huge chunkSize could
    // overflow a 32-bit size_t.
    if (chunkSize > end - body)
      return refuse("chunk '%s' of %u bytes runs past the end of the file", name.c_str(), chunkSize);
    if (name == "fmt ") {
      if (format) return refuse("a second 'fmt ' chunk");
      // Longer chunks are accepted; the bytes past the first 16 are stepped over with the rest of
      // the chunk.
      if (chunkSize < kFmtBytes) return refuse("'fmt ' chunk of %u bytes, at least 16 expected", chunkSize);
      Format f;
      f.tag = readU16(data + body);
      f.channels = readU16(data + body + 2);
      f.sampleRate = readU32(data + body + 4);
      f.byteRate = readU32(data + body + 8);
      f.blockAlign = readU16(data + body + 12);
      f.bits = readU16(data + body + 14);
      const std::string problem = checkFormat(f);
      if (!problem.empty()) return refuse("%s", problem.c_str());
      // Stored only once checked, so blockAlign is 2 or 4 wherever format is set and the modulo
      // below never divides by zero.
      format = f;
    } else if (name == "data") {
      if (!format) return refuse("'data' chunk before the 'fmt ' chunk");
      if (chunkSize == 0) return refuse("empty 'data' chunk");
      // Checked before the sample buffer is allocated.
      if (chunkSize > kMaxDataBytes) return refuse("'data' chunk of %u bytes, more than %u", chunkSize, kMaxDataBytes);
      if (chunkSize % format->blockAlign != 0)
        return refuse("'data' chunk of %u bytes is not a whole number of %u-byte sample frames", chunkSize,
                      format->blockAlign);
      WavAudio audio;
      audio.sampleRate = static_cast<int32_t>(format->sampleRate);
      audio.channels = format->channels;
      audio.samples.resize(chunkSize / 2);
      // The cast restores the sign: bytes ff ff read as 65535 and become -1.
      for (size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = static_cast<int16_t>(readU16(data + body + 2 * i));
      WavReadResult result;
      result.audio = std::move(audio);
      return result;
    }
    // Chunks are padded to an even size; a missing pad byte at the very end
    // is tolerated.
    at = body + chunkSize + (chunkSize & 1u);
  }
  return refuse(format ? "no 'data' chunk" : "no 'fmt ' chunk");
}

// Asks for the size first, so an oversized file is refused without loading it.
WavReadResult WavReader::readFile(const std::string& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return refuse("%s: %s", path.c_str(), ec.message().c_str());
  if (size > kMaxFileBytes) return refuse("%s: %ju bytes, more than a test file may hold", path.c_str(), size);
  std::ifstream file(path, std::ios::binary);
  if (!file) return refuse("%s: cannot be opened", path.c_str());
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // Uses the count of bytes really read, not the size asked for earlier.
  WavReadResult result = parse(bytes.data(), bytes.size());
  if (!result.ok()) result.error = path + ": " + result.error;
  return result;
}

}  // namespace mervo::testing
