// What ffprobe reads in the writer's Matroska files: container, streams,
// packet timestamps, the split at a key frame and an encoder's drained tail.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "brisko/record/record_test_packets.h"
#include "brisko/record/record_writer.h"
#include "tests/support/program.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using testpackets::AacPackets;
using testpackets::H264Packets;
using testpackets::Packet;

constexpr std::time_t kWallTime = 1713143103;  // 2024-04-15 09:05:03 in Shanghai
constexpr char kLocalTime[] = "2024-04-15-09-05-03";
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int64_t kFrameMs = 67;  // the recorder's video tick

struct ProbedPacket {
  int stream = -1;
  int64_t pts = 0;
  double pts_time = 0;
  bool key = false;
};

class RecordWriterPeerTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override {
    MakeScratch("brisko_writer_peer", {"ffprobe"});
    if (Stopped()) return;
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    writer_.SetOnErrorCallback([this](int32_t code, const std::string&) { errors_.push_back(code); });
    writer_.SetOnStartCallback([this](const std::string& path) { started_.push_back(path); });
  }
  void TearDown() override {
    writer_.Stop();
    ScratchTest::TearDown();
  }

  AVRecordWriteConfig Config(int32_t format, int32_t type) const {
    AVRecordWriteConfig config;
    config.format = format;
    config.type = type;
    config.name = "room1";
    config.path = (dir_ / "rec").string();
    config.max_record_minutes = 100000;
    config.bitrate = 800;
    config.width = kWidth;
    config.height = kHeight;
    config.gop = 75;
    return config;
  }

  static std::string Probe(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"ffprobe", "-v", "error"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    int code = -1;
    std::string out = testsupport::programOutput(all, &code);
    return code == 0 ? out : "ffprobe failed: " + out;
  }
  static std::string FormatName(const std::string& file) {
    std::string name = Probe({"-show_entries", "format=format_name", "-of", "default=nw=1:nk=1", file});
    while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
    return name;
  }
  // One line per stream in ffprobe's order: codec|type|width|height for
  // video, codec|type|sample_rate|channels for audio.
  static std::vector<std::string> Streams(const std::string& file) {
    std::istringstream in(Probe({"-show_entries", "stream=codec_type,codec_name,width,height,sample_rate,channels",
                                 "-of", "compact=p=0:nk=1", file}));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
      if (!line.empty()) lines.push_back(line);
    }
    return lines;
  }
  static std::vector<ProbedPacket> Packets(const std::string& file) {
    std::istringstream in(Probe({"-show_entries", "packet=stream_index,pts,pts_time,flags", "-of", "csv=p=0", file}));
    std::vector<ProbedPacket> packets;
    for (std::string line; std::getline(in, line);) {
      ProbedPacket p;
      char flags[16] = {};
      if (std::sscanf(line.c_str(), "%d,%ld,%lf,%15s", &p.stream, &p.pts, &p.pts_time, flags) == 4) {
        p.key = flags[0] == 'K';
        packets.push_back(p);
      }
    }
    return packets;
  }
  static std::vector<ProbedPacket> OfStream(const std::vector<ProbedPacket>& all, int stream) {
    std::vector<ProbedPacket> out;
    for (const ProbedPacket& p : all) {
      if (p.stream == stream) out.push_back(p);
    }
    return out;
  }

  // Pushes `seconds` of pictures every kFrameMs (the first a key frame) and
  // the tone's packets up to the same time, in time order; video pts from
  // `video_ms`, audio pts as the encoder made them.
  void PushMedia(double seconds, bool audio, bool video, int64_t* video_ms, int* video_count, int* audio_count) {
    const int64_t end_ms = *video_ms + static_cast<int64_t>(seconds * 1000);
    while (*video_ms < end_ms) {
      if (video) {
        for (Packet& p : h264_.Next(*video_ms * 90, *video_count == 0)) {
          EXPECT_EQ(writer_.PushVideo(p.get()), 0);
        }
        ++*video_count;
      }
      while (audio && audio_ms_ < *video_ms + kFrameMs) {
        for (Packet& p : aac_.Next()) {
          EXPECT_EQ(writer_.PushAudio(p.get()), 0);
          ++*audio_count;
        }
        audio_ms_ += 1024.0 * 1000 / 48000;
      }
      *video_ms += kFrameMs;
      clock_.now += std::chrono::milliseconds(kFrameMs);
    }
  }

  struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  } clock_;
  std::time_t wall_ = kWallTime;
  AVRecordWriteImpl writer_{[this] { return clock_.now; }, [this] { return wall_; }};
  AacPackets aac_;
  H264Packets h264_{kWidth, kHeight};
  double audio_ms_ = 0;
  std::vector<int32_t> errors_;
  std::vector<std::string> started_;
};

struct ContainerRow {
  const char* label;
  int32_t format;
  const char* extension;
  bool aac;  // else the Matroska muxer's own default audio codec
};
void PrintTo(const ContainerRow& row, std::ostream* os) { *os << row.label; }

class RecordWriterPeerContainerTest : public RecordWriterPeerTest,
                                      public ::testing::WithParamInterface<ContainerRow> {};

TEST_P(RecordWriterPeerContainerTest, MatroskaWithH264AndTheAudioCodec) {
  ASSERT_TRUE(aac_.ok() && h264_.ok());
  const ContainerRow& row = GetParam();
  ASSERT_EQ(writer_.Start(Config(row.format, 2)), 0);
  int64_t video_ms = 0;
  int pictures = 0;
  int audio_packets = 0;
  PushMedia(2.0, row.aac, true, &video_ms, &pictures, &audio_packets);
  ASSERT_EQ(writer_.Stop(), 0);

  const fs::path expected = dir_ / "rec" / (std::string("double_click_to_convert_room1_") + kLocalTime + row.extension);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(fs::path(started_[0]).lexically_normal(), expected);
  EXPECT_EQ(FormatName(expected.string()), "matroska,webm");

  const std::string audio_codec =
      row.aac ? "aac" : avcodec_get_name(av_guess_format("matroska", nullptr, nullptr)->audio_codec);
  const std::vector<std::string> streams = Streams(expected.string());
  EXPECT_EQ(streams, (std::vector<std::string>{"h264|video|320|240", audio_codec + "|audio|48000|2"}));

  const std::vector<ProbedPacket> packets = Packets(expected.string());
  const std::vector<ProbedPacket> video = OfStream(packets, 0);
  ASSERT_EQ(static_cast<int>(video.size()), pictures);
  EXPECT_TRUE(video.front().key);
  for (size_t i = 1; i < video.size(); ++i) EXPECT_GT(video[i].pts, video[i - 1].pts) << i;
  EXPECT_NEAR(video.back().pts_time - video.front().pts_time, (pictures - 1) * kFrameMs / 1000.0, 0.002);
  EXPECT_EQ(static_cast<int>(OfStream(packets, 1).size()), audio_packets);
  EXPECT_TRUE(errors_.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordWriterPeerContainerTest,
                         ::testing::Values(ContainerRow{"recording_container", 3, ".quorvel", true},
                                           ContainerRow{"flv_index_is_matroska", 2, ".flv", true},
                                           ContainerRow{"mp4_index_muxer_defaults", 1, ".mp4", false},
                                           ContainerRow{"unknown_index_muxer_defaults", 7, ".mp4", false}),
                         [](const ::testing::TestParamInfo<ContainerRow>& info) {
                           return std::string(info.param.label);
                         });

struct SameSecondRow {
  const char* label;
  int recordings;
};
void PrintTo(const SameSecondRow& row, std::ostream* os) { *os << row.label; }

class RecordWriterPeerSameSecondTest : public RecordWriterPeerTest,
                                       public ::testing::WithParamInterface<SameSecondRow> {};

// Recordings of one room started within one second: each has its own file,
// and ffprobe reads every one of them with all its pictures.
TEST_P(RecordWriterPeerSameSecondTest, EachRecordingIsAFileOfItsOwn) {
  ASSERT_TRUE(aac_.ok() && h264_.ok());
  std::vector<int> pictures_of;
  int64_t video_ms = 0;
  for (int i = 0; i < GetParam().recordings; ++i) {
    ASSERT_EQ(writer_.Start(Config(3, 2)), 0) << i;
    int pictures = 0;
    int audio_packets = 0;
    // The first picture of each file is a key frame.
    PushMedia(0.5 + 0.25 * i, false, true, &video_ms, &pictures, &audio_packets);
    ASSERT_EQ(writer_.Stop(), 0);
    pictures_of.push_back(pictures);
  }
  ASSERT_EQ(started_.size(), static_cast<size_t>(GetParam().recordings));
  for (size_t i = 0; i < started_.size(); ++i) {
    const std::string suffix = i == 0 ? std::string() : "_" + std::to_string(i);
    EXPECT_EQ(fs::path(started_[i]).filename(),
              std::string("double_click_to_convert_room1_") + kLocalTime + suffix + ".quorvel");
    EXPECT_EQ(FormatName(started_[i]), "matroska,webm") << started_[i];
    EXPECT_EQ(static_cast<int>(OfStream(Packets(started_[i]), 0).size()), pictures_of[i]) << started_[i];
  }
  EXPECT_TRUE(errors_.empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordWriterPeerSameSecondTest,
                         ::testing::Values(SameSecondRow{"two_recordings_in_one_second", 2},
                                           SameSecondRow{"three_recordings_in_one_second", 3}),
                         [](const ::testing::TestParamInfo<SameSecondRow>& info) {
                           return std::string(info.param.label);
                         });

TEST_F(RecordWriterPeerTest, KeyFrameAfterTheLimitStartsAFileThatBeginsNearZero) {
  ASSERT_TRUE(aac_.ok() && h264_.ok());
  AVRecordWriteConfig config = Config(3, 2);
  config.max_record_minutes = 1;
  ASSERT_EQ(writer_.Start(config), 0);
  writer_.UpdateTimer();
  int64_t video_ms = 0;
  int first_pictures = 0;
  int first_audio = 0;
  PushMedia(3.0, true, true, &video_ms, &first_pictures, &first_audio);

  // A minute later: pictures that are no key frame stay in the first file.
  clock_.now += std::chrono::seconds(58);
  wall_ += 61;
  for (int i = 0; i < 3; ++i) {
    video_ms += kFrameMs;
    for (Packet& p : h264_.Next(video_ms * 90, false)) {
      ASSERT_FALSE(p->flags & AV_PKT_FLAG_KEY);
      EXPECT_EQ(writer_.PushVideo(p.get()), 0);
    }
    ++first_pictures;
  }
  EXPECT_EQ(started_.size(), 1u);

  int second_pictures = 0;
  int second_audio = 0;
  audio_ms_ = static_cast<double>(video_ms);
  int64_t second_ms = video_ms + kFrameMs;
  {
    std::vector<Packet> key = h264_.Next(second_ms * 90, true);
    ASSERT_EQ(key.size(), 1u);
    ASSERT_TRUE(key[0]->flags & AV_PKT_FLAG_KEY);
    EXPECT_EQ(writer_.PushVideo(key[0].get()), 0);
    ++second_pictures;
    second_ms += kFrameMs;
  }
  ASSERT_EQ(started_.size(), 2u);
  PushMedia(2.0, true, true, &second_ms, &second_pictures, &second_audio);
  ASSERT_EQ(writer_.Stop(), 0);
  EXPECT_NE(started_[0], started_[1]);
  EXPECT_EQ(fs::path(started_[1]).filename(), "double_click_to_convert_room1_2024-04-15-09-06-04.quorvel");

  const std::vector<ProbedPacket> first = Packets(started_[0]);
  EXPECT_EQ(static_cast<int>(OfStream(first, 0).size()), first_pictures);
  const std::vector<ProbedPacket> second = Packets(started_[1]);
  const std::vector<ProbedPacket> second_video = OfStream(second, 0);
  ASSERT_FALSE(second_video.empty());
  EXPECT_TRUE(second_video.front().key);
  EXPECT_EQ(static_cast<int>(second_video.size()), second_pictures);
  EXPECT_LE(second_video.front().pts_time, 0.1);  // near 0, not a minute in
  const std::vector<ProbedPacket> second_audio_packets = OfStream(second, 1);
  ASSERT_FALSE(second_audio_packets.empty());
  EXPECT_LE(second_audio_packets.front().pts_time, 0.2);
  EXPECT_EQ(static_cast<int>(second_audio_packets.size()), second_audio);
  EXPECT_TRUE(errors_.empty());
}

// The packets an encoder hands out when it is drained, pushed before Stop,
// are the file's last.
TEST_F(RecordWriterPeerTest, DrainedPacketsPrecedeTheTrailer) {
  ASSERT_TRUE(aac_.ok());
  ASSERT_EQ(writer_.Start(Config(3, 2)), 0);
  int64_t last_pts = 0;
  int pushed = 0;
  for (int i = 0; i < 47; ++i) {
    for (Packet& p : aac_.Next()) {
      EXPECT_EQ(writer_.PushAudio(p.get()), 0);
      ++pushed;
    }
  }
  std::vector<Packet> tail = aac_.Drain();
  ASSERT_FALSE(tail.empty());
  for (Packet& p : tail) {
    last_pts = p->pts;
    EXPECT_EQ(writer_.PushAudio(p.get()), 0);
    ++pushed;
  }
  ASSERT_EQ(writer_.Stop(), 0);
  const std::vector<ProbedPacket> audio = OfStream(Packets(started_.at(0)), 1);
  ASSERT_EQ(static_cast<int>(audio.size()), pushed);
  // The file's time line starts at the encoder's first (priming) packet.
  EXPECT_NEAR(audio.back().pts_time - audio.front().pts_time, (last_pts + 1024) / 48000.0, 0.002);
}

}  // namespace
}  // namespace brisko
