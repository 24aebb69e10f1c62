/*
 * Tests the WAV reader on files built in memory, with a few on disk. A specification describes a
 * well-formed file and turns it into bytes; a table of cases spoils it in one respect each and
 * expects a refusal that names the right reason. The remaining tests cover wrong leading headers,
 * exact samples among chunks to be skipped, and the size check made before a file is loaded.
 */
#include "mervo/modules/core/testing/wav/wav_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mervo::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Keeps the low 16 bits, low byte first: 48000 is 0xbb80 and is written as 80 bb.
void putU16(Bytes& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void putU32(Bytes& out, uint32_t value) {
  putU16(out, value & 0xffff);
  putU16(out, value >> 16);
}
// Copies exactly four characters, so the text must have at least that many.
void putText(Bytes& out, const char* text) { out.insert(out.end(), text, text + 4); }

// A well-formed file, each field of which a case may spoil.
struct WavSpec {
  uint16_t tag = 1;
  uint16_t channels = 2;
  uint32_t rate = 48000;
  uint16_t bits = 16;
  // Left unset, the derived fields follow the others: 48000 Hz stereo gives a byte rate of 192000
  // and a block align of 4. Setting one makes the header contradict itself.
  std::optional<uint32_t> byteRate;
  std::optional<uint16_t> blockAlign;
  uint32_t fmtSize = 16;
  // 960 stereo sample frames, 20 ms at 48 kHz, or 3840 bytes.
  std::vector<int16_t> samples = std::vector<int16_t>(960 * 2, 7);
  std::optional<uint32_t> dataSize;  // as written in the header
  Bytes beforeFmt;                   // whole chunks
  Bytes afterFmt;
  // When false, data is written before the format chunk, and afterFmt and secondFmt have no
  // effect.
  bool fmtFirst = true;
  bool secondFmt = false;
  bool noData = false;
  std::optional<uint32_t> riffSize;
  size_t cutBytes = 0;  // taken off the end
  Bytes trailing;

  // The size field always states fmtSize, and the chunk is then made to match it, so that a bad
  // size is the only thing wrong.
  Bytes fmtChunk() const {
    Bytes out;
    putText(out, "fmt ");
    putU32(out, fmtSize);
    putU16(out, tag);
    putU16(out, channels);
    putU32(out, rate);
    putU32(out, byteRate.value_or(rate * channels * 2u));
    putU16(out, blockAlign.value_or(static_cast<uint16_t>(channels * 2)));
    putU16(out, bits);
    // A size of 40 adds 24 zero bytes after the standard fields. A size of 14 cuts the chunk to 8
    // + 14 = 22 bytes, which drops the bits field.
    out.resize(out.size() + (fmtSize > 16 ? fmtSize - 16 : 0), 0);
    if (fmtSize < 16) out.resize(8 + fmtSize);
    return out;
  }
  // dataSize changes only the number in the header; the samples are written in full whatever it
  // says.
  Bytes dataChunk() const {
    Bytes out;
    putText(out, "data");
    putU32(out, dataSize.value_or(static_cast<uint32_t>(samples.size() * 2)));
    // Little-endian, as the test hosts are.
    const size_t at = out.size();
    out.resize(at + samples.size() * 2);
    std::memcpy(out.data() + at, samples.data(), samples.size() * 2);
    return out;
  }
  // Puts the chunks behind "WAVE" first, because the RIFF size is the length of that body: 4 + 24
  // + 3848 = 3876 for the default file of 3884 bytes.
  Bytes build() const {
    Bytes body;
    putText(body, "WAVE");
    body.insert(body.end(), beforeFmt.begin(), beforeFmt.end());
    const Bytes fmt = fmtChunk();
    const Bytes data = noData ? Bytes() : dataChunk();
    if (fmtFirst) {
      body.insert(body.end(), fmt.begin(), fmt.end());
      if (secondFmt) body.insert(body.end(), fmt.begin(), fmt.end());
      body.insert(body.end(), afterFmt.begin(), afterFmt.end());
      body.insert(body.end(), data.begin(), data.end());
    } else {
      body.insert(body.end(), data.begin(), data.end());
      body.insert(body.end(), fmt.begin(), fmt.end());
    }
    Bytes out;
    putText(out, "RIFF");
    putU32(out, riffSize.value_or(static_cast<uint32_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    // Cut after the RIFF size is written, so the header promises more than the file holds.
    // Trailing bytes are added last and are not counted in that size either.
    out.resize(out.size() - cutBytes);
    out.insert(out.end(), trailing.begin(), trailing.end());
    return out;
  }
};

// A chunk of zeros. The header states the size without padding: size 3 gives 8 + 3 + 1 = 12 bytes.
Bytes chunk(const char* name, uint32_t size) {
  Bytes out;
  putText(out, name);
  putU32(out, size);
  out.resize(out.size() + size + (size & 1), 0);
  return out;
}

// The reason is matched as a part of the error, so a file refused by some other check fails the
// test.
struct BadCase {
  const char* name;
  std::function<void(WavSpec&)> spoil;
  const char* reason;  // a part of the error text
};

class WavReaderBadFileTest : public ::testing::TestWithParam<BadCase> {};

// Each case starts from a fresh default file, so nothing carries over between cases.
TEST_P(WavReaderBadFileTest, IsRefusedWithItsReason) {
  WavSpec spec;
  GetParam().spoil(spec);
  const Bytes bytes = spec.build();
  const WavReadResult result = WavReader::parse(bytes.data(), bytes.size());
  EXPECT_FALSE(result.ok());
  EXPECT_NE(result.error.find(GetParam().reason), std::string::npos) << result.error;
}

// Several cases depend on the order of the reader's checks. DataOverTheLimit holds two samples
// more than the limit, so it is whole stereo frames and only the size is wrong. OddDataSize states
// 3838 bytes, which leaves 2 over when divided by the block align of 4. FloatSamples must fail on
// its tag before its bits. ChunkPastEnd overwrites the two low bytes of the LIST size, making it
// 65535. StrayBytes leaves 3 bytes, too few for a chunk header.
const BadCase kBadCases[] = {
    {"RiffSizeZero", [](WavSpec& s) { s.riffSize = 0; }, "RIFF size"},
    {"TruncatedData", [](WavSpec& s) { s.cutBytes = 100; }, "RIFF size"},
    {"RiffSizeHuge", [](WavSpec& s) { s.riffSize = 0xffffffffu; }, "RIFF size"},
    {"DataSizeHuge", [](WavSpec& s) { s.dataSize = 0xfffffff0u; }, "runs past the end"},
    // Present in full, and still more than a test file holds.
    {"DataOverTheLimit", [](WavSpec& s) { s.samples.assign(WavReader::kMaxDataBytes / 2 + 2, 0); }, "more than"},
    {"OddDataSize", [](WavSpec& s) { s.dataSize = 3838; }, "not a whole number"},
    {"MonoOddBytes", [](WavSpec& s) { s.channels = 1; s.dataSize = 5; s.samples.resize(3); }, "not a whole number"},
    {"EmptyData", [](WavSpec& s) { s.samples.clear(); }, "empty 'data'"},
    {"FloatSamples", [](WavSpec& s) { s.tag = 3; s.bits = 32; }, "format tag 3"},
    {"Extensible", [](WavSpec& s) { s.tag = 0xfffe; s.fmtSize = 40; }, "format tag 65534"},
    {"EightBit", [](WavSpec& s) { s.bits = 8; }, "8 bits"},
    {"SixChannels", [](WavSpec& s) { s.channels = 6; s.samples.resize(960 * 6); }, "6 channels"},
    {"NoChannels", [](WavSpec& s) { s.channels = 0; }, "0 channels"},
    {"RateNotTenMs", [](WavSpec& s) { s.rate = 22050; }, "10 ms frames"},
    {"RateTooHigh", [](WavSpec& s) { s.rate = 384000; }, "outside"},
    {"RateZero", [](WavSpec& s) { s.rate = 0; }, "outside"},
    {"BlockAlignWrong", [](WavSpec& s) { s.blockAlign = 2; }, "block align"},
    {"ByteRateWrong", [](WavSpec& s) { s.byteRate = 1000; }, "byte rate"},
    {"ShortFmt", [](WavSpec& s) { s.fmtSize = 14; }, "at least 16"},
    {"DataBeforeFmt", [](WavSpec& s) { s.fmtFirst = false; }, "before the 'fmt '"},
    {"TwoFmt", [](WavSpec& s) { s.secondFmt = true; }, "second 'fmt '"},
    {"NoData", [](WavSpec& s) { s.noData = true; }, "no 'data'"},
    {"ChunkPastEnd", [](WavSpec& s) { Bytes c = chunk("LIST", 4); c[4] = 0xff; c[5] = 0xff; s.afterFmt = c; },
     "'LIST'"},
    {"StrayBytes", [](WavSpec& s) { s.noData = true; s.afterFmt = {1, 2, 3}; }, "stray bytes"},
};

INSTANTIATE_TEST_SUITE_P(Table, WavReaderBadFileTest, ::testing::ValuesIn(kBadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The first two inputs are shorter than the 12-byte header. The other two are long enough and
// state a valid RIFF size of 4, so only their tags can cause the refusal.
TEST(WavReaderTest, HeadersThatAreNotRiffWaveAreRefused) {
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"short", {'R', 'I', 'F', 'F', 4, 0, 0}},
      {"RIFX", {'R', 'I', 'F', 'X', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}},
      {"AVI", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}},
  };
  for (const auto& [name, bytes] : cases) {
    const WavReadResult result = WavReader::parse(bytes.data(), bytes.size());
    EXPECT_FALSE(result.ok()) << name;
    EXPECT_FALSE(result.error.empty()) << name;
  }
}

// Reading succeeds only if the pad byte of the 3-byte JUNK chunk is stepped over: the format chunk
// then starts at 12 + 12 = 24. The samples include both ends of the 16-bit range, which would show
// a lost sign or swapped bytes.
TEST(WavReaderTest, ReadsSamplesInOrderAndSkipsOtherChunks) {
  WavSpec spec;
  spec.channels = 1;
  spec.rate = 16000;
  spec.samples = {0, 1, -1, 32767, -32768, 12345};
  spec.beforeFmt = chunk("JUNK", 3);  // odd size, padded
  spec.afterFmt = chunk("LIST", 10);
  // Inside the RIFF size these three bytes would be refused as stray; outside it they are ignored.
  spec.trailing = {9, 9, 9};  // after the RIFF chunk
  const Bytes bytes = spec.build();
  const WavReadResult result = WavReader::parse(bytes.data(), bytes.size());
  ASSERT_TRUE(result.ok()) << result.error;
  EXPECT_EQ(result.audio->sampleRate, 16000);
  EXPECT_EQ(result.audio->channels, 1);
  EXPECT_EQ(result.audio->samples, spec.samples);
}

// Covers the path overload: a missing file, one that is too large and a good one.
TEST(WavReaderTest, FilesAreCheckedBeforeTheyAreRead) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("wav_reader_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The message must contain the file name, so a failing test tells which file it wanted.
  const WavReadResult missing = WavReader::readFile((dir / "missing.wav").string());
  EXPECT_FALSE(missing.ok());
  EXPECT_NE(missing.error.find("missing.wav"), std::string::npos) << missing.error;

  // A sparse file larger than any test file: refused from its size alone.
  const std::filesystem::path huge = dir / "huge.wav";
  { std::ofstream(huge, std::ios::binary) << "RIFF"; }
  // One byte over the limit, the smallest size that is refused. Extending the file this way avoids
  // writing 65 MiB of content.
  std::filesystem::resize_file(huge, WavReader::kMaxFileBytes + 1);
  const WavReadResult tooLarge = WavReader::readFile(huge.string());
  EXPECT_FALSE(tooLarge.ok());
  EXPECT_NE(tooLarge.error.find("more than"), std::string::npos) << tooLarge.error;

  const std::filesystem::path good = dir / "good.wav";
  const Bytes bytes = WavSpec().build();
  // The temporary stream is destroyed at the end of this statement, so the file is complete and
  // closed before it is read back.
  std::ofstream(good, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const WavReadResult read = WavReader::readFile(good.string());
  ASSERT_TRUE(read.ok()) << read.error;
  // 1920 interleaved samples over two channels make 960 sample frames.
  EXPECT_EQ(read.audio->sampleFrames(), 960u);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace mervo::testing
