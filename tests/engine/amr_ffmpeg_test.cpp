// Our AMR-NB and AMR-WB frames decoded by ffmpeg's own AMR decoders, which
// share no code with the libraries we encode with. Ten seconds of espeak-ng
// speech go through the encoder 10 ms at a time, as the coding module hands
// them over; the packets are written as a storage file ("#!AMR\n" or
// "#!AMR-WB\n", then the frames), which is what the payload is, and ffmpeg
// decodes it to raw samples and lists the frames it decoded.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/audio_coding/codecs/amr/audio_encoder_amr.h"
#include "vesmo/testing/audio_correlation.h"
#include "vesmo/testing/speech_fixture.h"

namespace corandel::engine_test {
namespace {

constexpr double kMinCorrelation = 0.8;

struct PeerRow {
  const char* name;
  const char* codec;
  int sample_rate_hz;
  int bitrate;           // what the coding module configures
  const char* magic;     // the storage file's first line
  const char* decoder;   // ffmpeg's native decoder
  size_t packet_octets;  // one frame of the mode the bit rate selects
};

void PrintTo(const PeerRow& row, std::ostream* os) { *os << row.name; }

struct Shared {
  ~Shared() {
    std::error_code ignored;
    if (!dir.empty() && !keep) std::filesystem::remove_all(dir, ignored);
  }
  bool keep = false;
  std::string skip_reason;
  std::filesystem::path dir;
  std::unique_ptr<vesmo::test::SpeechFixture> speech;
};

class AmrFfmpegPeerTest : public testing::TestWithParam<PeerRow> {
 public:
  static void SetUpTestSuite() {
    shared_ = new Shared;
    if (!FindProgram("ffmpeg")) {
      shared_->skip_reason = "ffmpeg is not installed (Debian package ffmpeg)";
      return;
    }
    const std::string missing = vesmo::test::SpeechFixture::MissingPrograms();
    if (!missing.empty()) {
      shared_->skip_reason = missing;
      return;
    }
    std::string dir = (std::filesystem::temp_directory_path() / "corandel-amr-XXXXXX").string();
    if (::mkdtemp(dir.data()) == nullptr) return;
    shared_->dir = dir;
    shared_->speech = std::make_unique<vesmo::test::SpeechFixture>(shared_->dir);
  }
  static void TearDownTestSuite() {
    delete shared_;
    shared_ = nullptr;
  }

 protected:
  void SetUp() override {
    if (!shared_->skip_reason.empty()) GTEST_SKIP() << shared_->skip_reason;
    ASSERT_FALSE(shared_->dir.empty()) << "no temporary folder";
  }
  void TearDown() override {
    if (HasFailure()) {
      shared_->keep = true;
      std::cerr << "files kept in " << shared_->dir << "\n";
    }
  }

  static Shared* shared_;
};

Shared* AmrFfmpegPeerTest::shared_ = nullptr;

TEST_P(AmrFfmpegPeerTest, FfmpegDecodesOurFramesIntoTheSpeech) {
  const PeerRow& row = GetParam();
  vesmo::LogMessage::LogToDebug(vesmo::LS_NONE);
  const std::vector<int16_t>& speech = shared_->speech->Speech(row.sample_rate_hz);
  ASSERT_FALSE(speech.empty()) << shared_->speech->error();

  vesmo::CodecInst codec;
  codec.pltype = 97;
  std::strncpy(codec.plname, row.codec, sizeof(codec.plname) - 1);
  codec.plfreq = row.sample_rate_hz;
  codec.pacsize = row.sample_rate_hz / 50;
  codec.channels = 1;
  codec.rate = row.bitrate;
  codec.pactime = 20;
  vesmo::AmrEncoder encoder(codec);

  const size_t block = static_cast<size_t>(row.sample_rate_hz / 100);
  const size_t frame_samples = 2 * block;
  Bytes file(row.magic, row.magic + std::strlen(row.magic));
  size_t packets = 0;
  std::vector<uint8_t> payload;
  for (size_t at = 0; at + block <= speech.size(); at += block) {
    payload.clear();
    const auto info =
        encoder.Encode(static_cast<uint32_t>(at), std::span(speech).subspan(at, block), &payload);
    if (info.encoded_bytes == 0) continue;
    ASSERT_EQ(payload.size(), row.packet_octets) << "packet " << packets;
    ASSERT_EQ(info.encoded_timestamp, at) << "a packet carries its second half's timestamp";
    file.insert(file.end(), payload.begin(), payload.end());
    ++packets;
  }
  ASSERT_EQ(packets, speech.size() / frame_samples);

  const std::string stem = std::string(row.name);
  const std::filesystem::path amr = shared_->dir / (stem + ".amr");
  const std::filesystem::path raw = shared_->dir / (stem + ".raw");
  const std::filesystem::path frames = shared_->dir / (stem + ".framecrc");
  const std::filesystem::path log = shared_->dir / (stem + ".log");
  WriteBytes(amr, file);
  const int status = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-v", "error", "-y", "-c:a", row.decoder,
                                 "-i", amr.string(), "-f", "s16le", "-ac", "1", raw.string(), "-f", "framecrc",
                                 frames.string()},
                                log);
  ASSERT_EQ(status, 0) << ReadText(log);
  EXPECT_EQ(ReadText(log), "") << "ffmpeg reported errors";

  // One decoded frame of a frame's samples per packet. A framecrc line:
  // stream, dts, pts, duration, size, checksum.
  std::istringstream lines(ReadText(frames));
  std::string line;
  size_t decoded_frames = 0;
  while (std::getline(lines, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string field;
    std::vector<std::string> values;
    while (std::getline(fields, field, ',')) values.push_back(field);
    ASSERT_EQ(values.size(), 6u) << line;
    EXPECT_EQ(std::stoul(values[4]), frame_samples * sizeof(int16_t)) << line;
    ++decoded_frames;
  }
  EXPECT_EQ(decoded_frames, packets);

  const Bytes bytes = ReadBytes(raw);
  ASSERT_EQ(bytes.size(), packets * frame_samples * sizeof(int16_t));
  std::vector<int16_t> decoded(bytes.size() / sizeof(int16_t));
  std::memcpy(decoded.data(), bytes.data(), bytes.size());
  const vesmo::test::CorrelationPeak peak = vesmo::test::PeakCorrelation(speech, decoded, row.sample_rate_hz);
  std::cout << row.name << ": " << packets << " packets, correlation " << peak.correlation << " at lag "
            << peak.lag_samples << " samples\n";
  EXPECT_GE(peak.correlation, kMinCorrelation);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AmrFfmpegPeerTest,
    testing::Values(PeerRow{"AmrNb122", "amr-nb", 8000, 12000, "#!AMR\n", "amrnb", 32},
                    PeerRow{"AmrWb2385", "amr-wb", 16000, 24000, "#!AMR-WB\n", "amrwb", 61}),
    [](const testing::TestParamInfo<PeerRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace corandel::engine_test
