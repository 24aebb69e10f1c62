// The stream source on inputs written in this process: the start steps and
// their lines, the URL's option tail, end of file, the ADTS headers, the
// Annex B units, rate emulation on a held clock.
#include "brisko/stream/av_stream_source_impl.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/stream/stream_source_test_support.h"

namespace brisko {
namespace av_stream_source_test {

using namespace std::chrono_literals;
using streamtest::RecordingCallback;

// Drives one stream source at a time through Start, its callbacks and Stop, and compares what
// arrives with the packets read back from the same FLV. The fixture makes one file for the suite
// and shares its directory with tests that write further inputs there; its callback and URL string
// outlive the source a test makes. Delivery runs on the source's own threads, so the tests wait
// for an event or a counter before they look at results. A file is read without pacing unless the
// URL's tail turns rate emulation on, which keeps a read running long enough to be held, switched
// or destroyed.
constexpr char kMarker[] = "#mervoExt=";

// Owns a directory under /tmp and deletes it with its contents on destruction, so paths from
// File() must not be used after that.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = "/tmp/brisko_stream_XXXXXX";
    // mkdtemp writes the unique name over the X's in place, so the pattern must be mutable and is
    // taken over only after the call succeeds. On failure path_ stays empty, which the destructor
    // reads as nothing to remove.
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Time moves only through Step. The value is atomic because the test thread steps it while the
// source's read loop asks for it.
class ManualClock {
 public:
  std::chrono::steady_clock::time_point Now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now_ns_.load()));
  }
  void Step(std::chrono::milliseconds step) { now_ns_.fetch_add(std::chrono::nanoseconds(step).count()); }
  // The returned function keeps a pointer to this object, so the clock must outlive the source
  // that uses it; declaring the clock before the source gives that order.
  AVStreamSourceImpl::Clock AsClock() {
    return [this] { return Now(); };
  }

 private:
  // Starts at 1000 s, far above the file's stamps. Packets stamped just after 0 are still held at
  // this value, so pacing has to go by elapsed time and not by the clock's absolute reading.
  std::atomic<int64_t> now_ns_{int64_t{1000} * 1000 * 1000 * 1000};
};

// The suite hooks pay for encoding once; each test gets a fresh url_ and callback_, and they are
// destroyed after the test body's local source is gone.
class StreamSourceTest : public ::testing::Test {
 protected:
  // One H.264 + AAC file (3 s, 25 fps, key frame every second) for the
  // whole suite.
  static void SetUpTestSuite() {
    dir_ = new ScratchDir();
    streamtest::FlvSpec spec;
    // A false result does not fail the suite here; SetUp turns it into a skip of each test.
    made_ = streamtest::WriteFlv(dir_->File("av.flv"), spec);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "libx264 or the AAC encoder is missing";
  }
  static std::string File() { return dir_->File("av.flv"); }

  // config.url points into url_, so a returned configuration is good only until the next Config
  // call. The decoder switches keep their defaults unless the test sets them.
  AVStreamSourceConfig Config(const std::string& url) {
    url_ = url;
    AVStreamSourceConfig config;
    config.url = url_.c_str();
    config.callback = &callback_;
    return config;
  }

  static ScratchDir* dir_;
  static bool made_;
  std::string url_;
  RecordingCallback callback_;
};

ScratchDir* StreamSourceTest::dir_ = nullptr;
bool StreamSourceTest::made_ = false;

// Byte 2 packs profile << 6, sampling index << 2 and the channel count's high bit; byte 3 starts
// with its low two bits. Six channels (binary 110) thus turn 0x4C into 0x4D and leave 0x80 in byte
// 3. The 13-bit length counts the 7 header bytes too.
TEST(AdtsHeaderTest, HeaderBytesCarryTheStreamsProfileRateAndChannels) {
  struct Row {
    const char* name;
    AVStreamSourceImpl::AdtsConfig config;
    int32_t payload;
    std::vector<uint8_t> header;
  };
  const Row rows[] = {
      // The 48 kHz stereo LC header of a 371-byte payload: frame length 378.
      {"48k stereo LC", {1, 3, 2}, 371, {0xFF, 0xF1, 0x4C, 0x80, 0x2F, 0x5F, 0xFC}},
      {"48k mono LC", {1, 3, 1}, 371, {0xFF, 0xF1, 0x4C, 0x40, 0x2F, 0x5F, 0xFC}},
      {"44.1k stereo LC", {1, 4, 2}, 371, {0xFF, 0xF1, 0x50, 0x80, 0x2F, 0x5F, 0xFC}},
      {"48k 5.1 sets the channel high bit", {1, 3, 6}, 371, {0xFF, 0xF1, 0x4D, 0x80, 0x2F, 0x5F, 0xFC}},
      {"main profile 32k", {0, 5, 2}, 100, {0xFF, 0xF1, 0x14, 0x80, 0x0D, 0x7F, 0xFC}},
      // 3007 bytes: the length's top bits reach byte 3.
      {"3000-byte payload", {1, 3, 2}, 3000, {0xFF, 0xF1, 0x4C, 0x81, 0x77, 0xFF, 0xFC}},
  };
  for (const Row& row : rows) {
    std::vector<uint8_t> header(7);
    AVStreamSourceImpl::WriteAdtsHeader(row.config, row.payload, header.data());
    EXPECT_EQ(header, row.header) << row.name;
    // Puts the length together again from its three parts. For 378 these are 0, 0x2F and 2: 47 * 8
    // + 2 = 378. For 3007 the top part is 1: 2048 + 119 * 8 + 7.
    const int length = ((header[3] & 3) << 11) | (header[4] << 3) | (header[5] >> 5);
    EXPECT_EQ(length, row.payload + 7) << row.name;
  }
}

// The first 5 bits of the extradata are the object type, the next 4 the sampling index, the next 4
// the channels. 0x11 0x90 reads 00010 0011 0010: type 2, index 3, two channels. The ADTS profile
// is the object type minus one, hence 1 for LC.
TEST(AdtsHeaderTest, ConfigComesFromTheAudioSpecificConfig) {
  struct Row {
    const char* name;
    std::vector<uint8_t> extradata;
    int sample_rate;
    int channels;
    int profile;
    int sampling_index;
    int channel_config;
  };
  // In the HE-AAC row the bits give type 5, core index 7 and extension index 4. The header must
  // carry 7 (22050 Hz) although the stream's own rate says 44100; with no extradata, 44100 itself
  // maps to index 4.
  const Row rows[] = {
      {"LC 48k stereo", {0x11, 0x90}, 48000, 2, 1, 3, 2},
      {"LC 44.1k stereo", {0x12, 0x10}, 44100, 2, 1, 4, 2},
      {"LC 16k mono", {0x14, 0x08}, 16000, 1, 1, 8, 1},
      // HE-AAC travels as its LC core at half the rate.
      {"HE-AAC 22.05k core", {0x2B, 0x92, 0x08, 0x00}, 44100, 2, 1, 7, 2},
      {"no extradata: the stream's rate and channels", {}, 44100, 1, 1, 4, 1},
  };
  for (const Row& row : rows) {
    AVCodecParameters* parameters = avcodec_parameters_alloc();
    parameters->codec_id = AV_CODEC_ID_AAC;
    parameters->sample_rate = row.sample_rate;
    av_channel_layout_default(&parameters->ch_layout, row.channels);
    if (!row.extradata.empty()) {
      // avcodec_parameters_free releases the extradata with FFmpeg's allocator, so it has to come
      // from that allocator, with the zeroed padding that FFmpeg's bit readers may run into.
      parameters->extradata =
          static_cast<uint8_t*>(av_mallocz(row.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      std::copy(row.extradata.begin(), row.extradata.end(), parameters->extradata);
      parameters->extradata_size = static_cast<int>(row.extradata.size());
    }
    const AVStreamSourceImpl::AdtsConfig config = AVStreamSourceImpl::AdtsConfigOf(parameters);
    EXPECT_EQ(config.profile, row.profile) << row.name;
    EXPECT_EQ(config.sampling_index, row.sampling_index) << row.name;
    EXPECT_EQ(config.channel_config, row.channel_config) << row.name;
    avcodec_parameters_free(&parameters);
  }
}

// Everything from the marker on is cut from the URL before it is opened; the rest is split at
// commas, and each piece at its first colon, so "e:1:2" sets "e" to "1:2".
TEST_F(StreamSourceTest, OptionTailIsCutOffAndSetsItsPairsAfterTheDefaults) {
  struct Row {
    const char* name;
    std::string tail;
    std::map<std::string, std::string> expected;  // besides the defaults
    bool rate_emulation;
  };
  const std::map<std::string, std::string> defaults = {
      {"stimeout", "1000000"},   {"max_delay", "50000"}, {"rw_timeout", "3000000"},
      {"rtsp_transport", "tcp"}, {"rtmp_live", "live"},  {"rtmp_buffer", "500"},
      {"analyzeduration", "500000"}};
  const Row rows[] = {
      {"no tail", "", {}, false},
      {"three pairs", std::string(kMarker) + "a:1,b:2,c:3", {{"a", "1"}, {"b", "2"}, {"c", "3"}}, false},
      {"a piece without a colon and empty pieces are skipped", std::string(kMarker) + "junk,,d:4,", {{"d", "4"}},
       false},
      {"a value keeps its later colons", std::string(kMarker) + "e:1:2", {{"e", "1:2"}}, false},
      {"a default is replaced", std::string(kMarker) + "rtmp_buffer:1000", {{"rtmp_buffer", "1000"}}, false},
      {"rate emulation", std::string(kMarker) + "rtmp_buffer:1000,enable_rate_emu:1",
       {{"rtmp_buffer", "1000"}, {"enable_rate_emu", "1"}}, true},
  };
  for (const Row& row : rows) {
    AVStreamSourceImpl source;
    ASSERT_EQ(source.Start(Config(File() + row.tail)), 0) << row.name;
    EXPECT_EQ(source.OpenedUrl(), File()) << row.name;
    std::map<std::string, std::string> expected = defaults;
    // Assignment covers both cases: a new key is added and a default is replaced, so
    // "rtmp_buffer:1000" leaves seven expected entries, not eight.
    for (const auto& [key, value] : row.expected) expected[key] = value;
    const auto given = source.LastOpenOptions();
    const std::map<std::string, std::string> given_map(given.begin(), given.end());
    EXPECT_EQ(given_map, expected) << row.name;
    // The map above would hide a key that was handed over twice; comparing the raw count shows it.
    EXPECT_EQ(given.size(), expected.size()) << row.name;
    // FFmpeg 5.1 has no "stimeout": it stays unused, and nothing sets
    // "timeout" (the RTMP client's listen time-out) in its place.
    const auto unused = source.LastUnusedOptions();
    EXPECT_NE(std::find(unused.begin(), unused.end(), std::make_pair(std::string("stimeout"), std::string("1000000"))),
              unused.end())
        << row.name;
    // Together with the equality of the two maps this shows that the open call was given no
    // "timeout" either.
    EXPECT_EQ(expected.count("timeout"), 0u);
    EXPECT_EQ(source.RateEmulation(), row.rate_emulation) << row.name;
    EXPECT_EQ(source.Stop(), 0) << row.name;
  }
}

TEST_F(StreamSourceTest, TailPairsAreKeptAcrossStartsOfOneSource) {
  AVStreamSourceImpl source;
  // The zero value matters: the key is present, and still present at the second start, yet
  // emulation must stay off, so the value decides and not the key's presence.
  ASSERT_EQ(source.Start(Config(File() + kMarker + "a:1,enable_rate_emu:0")), 0);
  source.Stop();
  // Brings only "b:2" in its own tail. Finding "a" among the options of this open shows that the
  // source keeps its pairs and merges new ones into them.
  ASSERT_EQ(source.Start(Config(File() + kMarker + "b:2")), 0);
  const auto given = source.LastOpenOptions();
  const std::map<std::string, std::string> options(given.begin(), given.end());
  EXPECT_EQ(options.count("a"), 1u);
  EXPECT_EQ(options.count("b"), 1u);
  EXPECT_FALSE(source.RateEmulation());
  source.Stop();
}

// Each refusal returns 1 and must leave the state as it was. The counts are cumulative over the
// whole test, so a check has to come before a later step logs the same line again.
TEST_F(StreamSourceTest, RefusedStartsAndStopsLogTheirLines) {
  AVLogCapture log;
  AVStreamSourceImpl source;
  // Null URL.
  AVStreamSourceConfig null_url;
  EXPECT_EQ(source.Start(null_url), 1);
  EXPECT_EQ(log.Count(kLogError, "config.url can not be null!\n"), 1);
  // Stop of an idle source.
  EXPECT_EQ(source.Stop(), 1);
  EXPECT_EQ(log.Count(kLogWarning, "AVStreamSourceImpl::Stop failed,is already stoped!\n"), 1);
  // A URL that does not open: its line, and the source stays idle.
  EXPECT_EQ(source.Start(Config(File() + ".missing")), 1);
  EXPECT_EQ(log.Count(kLogError, ".missing: No such file or directory"), 1);
  EXPECT_EQ(source.Stop(), 1);
  // A second start.
  ASSERT_EQ(source.Start(Config(File())), 0);
  // Refused, because a source counts as started until Stop is called. The Stop below returns 0, so
  // the refusal did not disturb the first start.
  EXPECT_EQ(source.Start(Config(File())), 1);
  EXPECT_EQ(log.Count(kLogWarning, "AVStreamSourceImpl::Start failed,is already started!\n"), 1);
  EXPECT_EQ(source.Stop(), 0);
}

TEST_F(StreamSourceTest, UrlQueryNeverReachesTheLogInClear) {
  AVLogCapture log;
  AVStreamSourceImpl source;
  EXPECT_EQ(source.Start(Config(File() + ".missing?token=hunter2")), 1);
  // The failure line must still name the file, with the query's text replaced by "***", so that it
  // stays useful for finding the URL that did not open.
  EXPECT_EQ(log.Count(kLogError, ".missing?***: "), 1);
  for (const AVLogCapture::Line& line : log.Lines()) {
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
  }
}

TEST_F(StreamSourceTest, LibraryEntryMakesAndDestroysASourceEvenWhileItRuns) {
  AVLogCapture log;
  // Destroying null must be accepted; the constructor and destructor counts below belong to the
  // one source made afterwards.
  DestroyAVStreamSource(nullptr);
  AVStreamSource* source = CreateAVStreamSource();
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(log.Count(kLogInfo, "AVStreamSourceImpl ctor\n"), 1);
  // Before a start the switches only store their flag; the start takes the
  // configuration's.
  EXPECT_EQ(source->EnableAudioDecode(true), 0);
  EXPECT_EQ(log.Count(kLogInfo, "EnableAudioDecode from 1 to  1 to url:"), 1);
  AVStreamSourceConfig config = Config(File() + kMarker + "enable_rate_emu:1");
  config.enable_video_decode = true;
  // Contradicts the switch set just before on purpose: with no PCM delivered later, the
  // configuration's value is the one in force.
  config.enable_audio_decode = false;
  ASSERT_EQ(source->Start(config), 0);
  // Waiting for a picture makes sure that the read and the video decoder are both at work when the
  // source is destroyed; the paced 3 s file keeps the read from ending first.
  EXPECT_TRUE(streamtest::WaitFor([&] { return callback_.pictures.load() > 0; }));
  EXPECT_EQ(callback_.pcm_blocks.load(), 0);
  // Destroyed while reading and decoding: the threads are joined first.
  DestroyAVStreamSource(source);
  EXPECT_EQ(log.Count(kLogInfo, "AVStreamSourceImpl dtor\n"), 1);
  // The read thread's last line is already in the log when the destroy call returns, which shows
  // that the thread was waited for.
  EXPECT_EQ(log.Count(kLogInfo, "leave AVStreamSourceImpl::ReadThread\n"), 1);
}

// The second round shows that Stop resets the source enough to open and read the same input from
// the beginning.
TEST_F(StreamSourceTest, FileIsReadToItsEndAndReadAgainAfterStop) {
  AVLogCapture log;
  AVStreamSourceImpl source;
  for (int round = 0; round < 2; ++round) {
    callback_.Clear();
    ASSERT_EQ(source.Start(Config(File())), 0) << round;
    EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream) << round;
    EXPECT_EQ(callback_.Events().size(), 1u);
    // 3 s at 25 fps are 75 units. AAC at 48 kHz has 1024 samples a frame, about 140 frames in that
    // time, so 100 is a loose lower bound.
    EXPECT_EQ(callback_.VideoCount(), 75u) << round;
    EXPECT_GT(callback_.Audio().size(), 100u) << round;
    EXPECT_EQ(source.Stop(), 0) << round;
  }
  // Clear does not reset the ready counters, so two starts add up to two.
  EXPECT_EQ(callback_.video_ready.load(), 2);
  EXPECT_EQ(callback_.audio_ready.load(), 2);
  EXPECT_EQ(log.Count(kLogWarning, "reach the end , so exit read thread...\n"), 2);
  EXPECT_EQ(log.Count(kLogInfo, "leave AVStreamSourceImpl::ReadThread\n"), 2);
}

TEST_F(StreamSourceTest, VideoArrivesAsAnnexBH264UnitsFromAKeyFrameInMilliseconds) {
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(Config(File())), 0);
  ASSERT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream);
  source.Stop();
  const std::vector<streamtest::Unit> units = callback_.Video();
  // The reference is the file's own packet list. The file begins with a key frame, so nothing is
  // dropped at the front and unit i must be packet i.
  const auto packets = streamtest::OfType(streamtest::ReadFilePackets(File()), AVMEDIA_TYPE_VIDEO);
  ASSERT_EQ(units.size(), 75u);
  ASSERT_EQ(packets.size(), 75u);
  const std::vector<int> first = streamtest::NalTypes(units[0].bytes, false);
  // FLV keeps the parameter sets apart from the pictures, so the source has to put the SPS (type
  // 7) into the first unit for a decoder that sees nothing but this stream.
  EXPECT_NE(std::find(first.begin(), first.end(), 7), first.end()) << "SPS in band";
  EXPECT_NE(std::find(first.begin(), first.end(), 5), first.end()) << "IDR";
  for (size_t i = 0; i < units.size(); ++i) {
    EXPECT_TRUE(streamtest::StartsWithStartCode(units[i].bytes)) << i;
    EXPECT_EQ(units[i].type, kAVFrameH264);
    // The unit reports 30 for this 25 fps file and no size, so the real pace shows in the stamps
    // alone: 1000 / 25 = 40 ms from one dts to the next.
    EXPECT_EQ(units[i].fps, 30);
    EXPECT_EQ(units[i].width, 0);
    EXPECT_EQ(units[i].height, 0);
    EXPECT_EQ(units[i].dts, packets[i].dts) << i;
    EXPECT_EQ(units[i].pts, packets[i].pts) << i;
    // 25 fps in milliseconds.
    if (i > 0) { EXPECT_EQ(units[i].dts - units[i - 1].dts, 40) << i; }
  }
}

TEST_F(StreamSourceTest, AacFramesArriveBehindTheirAdtsHeaders) {
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(Config(File())), 0);
  ASSERT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream);
  source.Stop();
  std::vector<std::vector<uint8_t>> payloads;
  for (const auto& packet : streamtest::OfType(streamtest::ReadFilePackets(File()), AVMEDIA_TYPE_AUDIO)) {
    payloads.push_back(packet.bytes);
  }
  const std::vector<streamtest::AudioUnit> frames = callback_.Audio();
  ASSERT_EQ(frames.size(), payloads.size());
  ASSERT_GT(frames.size(), 100u);
  for (size_t i = 0; i < frames.size(); ++i) {
    const std::vector<uint8_t>& frame = frames[i].bytes;
    // Nothing but the 7 header bytes may be added. A wrong size stops the test here, before the
    // range comparisons below rely on it.
    ASSERT_EQ(frame.size(), payloads[i].size() + 7) << i;
    // The header for 48 kHz stereo LC, byte for byte.
    const int length = static_cast<int>(frame.size());
    // Built with arithmetic of its own instead of the source's function. For a length of 378, 378
    // * 32 % 256 is 64, the low three bits moved to the top, and with 0x1F it gives 0x5F.
    const std::vector<uint8_t> header = {0xFF,
                                         0xF1,
                                         0x4C,
                                         static_cast<uint8_t>(0x80 | ((length >> 11) & 3)),
                                         static_cast<uint8_t>((length >> 3) & 0xFF),
                                         static_cast<uint8_t>(((length * 32) % 256) | 0x1F),
                                         0xFC};
    EXPECT_EQ(std::vector<uint8_t>(frame.begin(), frame.begin() + 7), header) << i;
    EXPECT_TRUE(std::equal(payloads[i].begin(), payloads[i].end(), frame.begin() + 7)) << i;
    EXPECT_EQ(frames[i].type, kAVFrameAAC);
    // Rate, channels and sample count stay zero in the frame's fields; a receiver takes the first
    // two from the ADTS header.
    EXPECT_EQ(frames[i].sample_rate, 0);
    EXPECT_EQ(frames[i].channels, 0);
    EXPECT_EQ(frames[i].samples, 0);
  }
}

TEST_F(StreamSourceTest, PayloadLargerThanTheInitialAreaIsDeliveredWhole) {
  // An FLV whose AAC packets carry 3000 bytes each.
  const std::string path = dir_->File("big_aac.flv");
  {
    AVFormatContext* out = nullptr;
    ASSERT_GE(avformat_alloc_output_context2(&out, nullptr, "flv", path.c_str()), 0);
    AVStream* stream = avformat_new_stream(out, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_AUDIO;
    stream->codecpar->codec_id = AV_CODEC_ID_AAC;
    stream->codecpar->sample_rate = 48000;
    av_channel_layout_default(&stream->codecpar->ch_layout, 2);
    const uint8_t asc[] = {0x11, 0x90};
    stream->codecpar->extradata = static_cast<uint8_t*>(av_mallocz(sizeof(asc) + AV_INPUT_BUFFER_PADDING_SIZE));
    std::copy(std::begin(asc), std::end(asc), stream->codecpar->extradata);
    stream->codecpar->extradata_size = sizeof(asc);
    // FLV counts in milliseconds, so with this time base the stamps below are written as they
    // stand, without rescaling.
    stream->time_base = AVRational{1, 1000};
    ASSERT_GE(avio_open(&out->pb, path.c_str(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(avformat_write_header(out, nullptr), 0);
    AVPacket* packet = av_packet_alloc();
    for (int i = 0; i < 40; ++i) {
      ASSERT_EQ(av_new_packet(packet, 3000), 0);
      // The pattern depends on both the byte's position and the packet's number, so a cut, shifted
      // or mixed-up payload is noticed. Packet 2 holds (499 * 7 + 2) & 0xff = 167 at byte 499.
      for (int b = 0; b < 3000; ++b) packet->data[b] = static_cast<uint8_t>((b * 7 + i) & 0xff);
      // 21 ms is close to the 1024 / 48000 s of a real AAC frame, and a fixed step lets the check
      // below recover i from the stamp.
      packet->pts = packet->dts = i * 21;
      packet->stream_index = 0;
      ASSERT_GE(av_write_frame(out, packet), 0);
      // av_write_frame leaves the packet with the caller, so its buffer is released before
      // av_new_packet allocates the next one.
      av_packet_unref(packet);
    }
    av_packet_free(&packet);
    av_write_trailer(out);
    avio_closep(&out->pb);
    avformat_free_context(out);
  }
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(Config(path)), 0);
  ASSERT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream);
  source.Stop();
  const std::vector<streamtest::AudioUnit> frames = callback_.Audio();
  ASSERT_FALSE(frames.empty());
  for (const streamtest::AudioUnit& frame : frames) {
    ASSERT_EQ(frame.bytes.size(), 3007u);
    const int length = ((frame.bytes[3] & 3) << 11) | (frame.bytes[4] << 3) | (frame.bytes[5] >> 5);
    EXPECT_EQ(length, 3007);
    // Turns the stamp back into the packet's number, 42 / 21 = 2, so the check does not depend on
    // which packet came first.
    const int i = static_cast<int>(frame.pts / 21);
    // Steps of 499 sample the payload from byte 0 to byte 2994, near its last byte, without 3000
    // checks for each frame.
    for (int b = 0; b < 3000; b += 499) {
      EXPECT_EQ(frame.bytes[7 + b], static_cast<uint8_t>((b * 7 + i) & 0xff)) << b;
    }
  }
}

TEST_F(StreamSourceTest, FileIsNotWatchedForKeyFrameIntervalsOrDecoderErrors) {
  // Key frames 50 apart, then 60: an RTMP read would restart.
  streamtest::FlvSpec spec;
  spec.frames = 230;
  spec.fps = 50;
  // Gives the intervals 50, 50, 60, 60, the same jump that makes the RTMP case in
  // RestartEventMaySwitchTheDecodersOff restart.
  spec.key_frames = {0, 50, 100, 160, 220};
  spec.audio = false;
  const std::string path = dir_->File("gop_50_60.flv");
  ASSERT_TRUE(streamtest::WriteFlv(path, spec));
  AVLogCapture log;
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(Config(path)), 0);
  // A decoder's reference error line, as FFmpeg logs it from a codec context.
  AVCodecContext* context = avcodec_alloc_context3(nullptr);
  av_log(context, AV_LOG_ERROR, "number of reference frames (0+1) exceeds max; reference count overflow\n");
  avcodec_free_context(&context);
  EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream);
  EXPECT_EQ(callback_.VideoCount(), 230u);
  source.Stop();
  // The error line is still noticed and logged once, but a file is read on to its end: all 230
  // units come, followed by the end event and no restart.
  EXPECT_EQ(log.Count(kLogWarning, "get error should restart"), 1);
  EXPECT_EQ(log.Count(kLogWarning, "sudden change"), 0);
}

TEST_F(StreamSourceTest, HeldClockReleasesOnlyThePacketsUpToItsTime) {
  AVLogCapture log;
  ManualClock clock;
  AVStreamSourceImpl source(clock.AsClock());
  ASSERT_EQ(source.Start(Config(File() + kMarker + "enable_rate_emu:1")), 0);
  const auto packets = streamtest::ReadFilePackets(File());
  // Checks that exactly the packets stamped up to `ms` have been delivered and that the loop is
  // still held on a later one. Returns false if the loop does not get there in time or has moved
  // on.
  auto released_up_to = [&](int64_t ms) {
    // The loop holds the first packet stamped after the clock.
    if (!streamtest::WaitFor([&] { return source.RateWaitStampMs() > ms; })) return false;
    std::this_thread::sleep_for(20ms);  // a held loop stays held
    size_t video_due = 0;
    size_t audio_due = 0;
    for (const auto& packet : packets) {
      // A stamp equal to the clock is due. At 1000 ms a packet stamped 1000 is counted and one
      // stamped 1040 ends the count.
      if (packet.dts > ms) break;
      (packet.type == AVMEDIA_TYPE_VIDEO ? video_due : audio_due) += 1;
    }
    EXPECT_EQ(callback_.Video().size(), video_due) << ms;
    EXPECT_EQ(callback_.Audio().size(), audio_due) << ms;
    return source.RateWaitStampMs() > ms;
  };
  EXPECT_TRUE(released_up_to(0));
  for (int64_t second = 1; second <= 2; ++second) {
    clock.Step(1000ms);
    EXPECT_TRUE(released_up_to(second * 1000)) << second;
  }
  EXPECT_TRUE(callback_.Events().empty());
  // One rate line per second of the loop's clock.
  EXPECT_EQ(log.Count(kLogDebug, "av_stream_source recv "), 2);
  EXPECT_EQ(log.Count(kLogDebug, " kbps period:1000 ms \n"), 2);
  // The clock no longer moves, so the held loop would wait forever; Stop has to end that wait
  // itself.
  source.Stop();
  EXPECT_TRUE(callback_.Events().empty()) << "a stopped read sends no event";
}

// Start, stop and the decoder switches from one thread while the read and
// decoder threads run, and FFmpeg error lines routed from other threads.
TEST_F(StreamSourceTest, SwitchesFromOneThreadWhileTheSourcesThreadsRun) {
  AVLogCapture log;
  std::atomic<bool> done{false};
  std::thread logger([&] {
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    // Runs through all the rounds, so error lines arrive during starts, stops and switches alike.
    // The source reads a file, so the restart flag they set does not end the read.
    while (!done.load()) {
      av_log(context, AV_LOG_ERROR, "illegal reordering_of_pic_nums_idc\n");
      std::this_thread::sleep_for(1ms);
    }
    avcodec_free_context(&context);
  });
  AVStreamSourceImpl source;
  for (int round = 0; round < 8; ++round) {
    // At the stream's own pace, so the read is still running at the end.
    AVStreamSourceConfig config = Config(File() + kMarker + "enable_rate_emu:1");
    // The two remainders cover all four combinations: round 0 starts both decoders, round 1
    // neither, round 2 video alone, round 3 audio alone.
    config.enable_video_decode = round % 2 == 0;
    config.enable_audio_decode = round % 3 == 0;
    ASSERT_EQ(source.Start(config), 0) << round;
    for (int i = 0; i < 4; ++i) {
      // The switches run in opposite phase, so each pass turns one decoder on and the other off;
      // after i = 3 video is off and audio is on.
      EXPECT_EQ(source.EnableVideoDecode(i % 2 == 0), 0);
      EXPECT_EQ(source.EnableAudioDecode(i % 2 == 1), 0);
      std::this_thread::sleep_for(5ms);
    }
    if (round == 7) {
      // Both decoders on while the read still runs: both deliver.
      callback_.pictures.store(0);
      callback_.pcm_blocks.store(0);
      EXPECT_EQ(source.EnableVideoDecode(true), 0);
      EXPECT_EQ(source.EnableAudioDecode(true), 0);
      EXPECT_TRUE(streamtest::WaitFor([&] {
        return callback_.pictures.load() > 0 && callback_.pcm_blocks.load() > 0;
      }));
    }
    EXPECT_EQ(source.Stop(), 0) << round;
  }
  // Must come before the join, since the logger's loop has no other way out.
  done.store(true);
  logger.join();
  EXPECT_GT(log.Count(kLogWarning, "get error should restart"), 0);
  EXPECT_GT(callback_.pictures.load(), 0) << "the video decoder ran";
  EXPECT_GT(callback_.pcm_blocks.load(), 0) << "the audio decoder ran";
}

// A caller that switches the video decoder off from its restart event, as
// the read thread sends it.
class DecoderSwitchingCallback : public RecordingCallback {
 public:
  // Holds a borrowed pointer. The source calls back from its read thread, so the source must be
  // stopped before this object goes away.
  explicit DecoderSwitchingCallback(AVStreamSourceImpl* source) : source_(source) {}
  void OnStreamEvent(int32_t code) override {
    // Switches first and reports second: when WaitEvent wakes the test, switched_ is already
    // written. If the switch blocked, the event would never be recorded and the wait would run
    // out.
    switched_ = source_->EnableVideoDecode(false);
    RecordingCallback::OnStreamEvent(code);
  }
  int32_t switched_ = -1;

 private:
  AVStreamSourceImpl* source_;
};

// Both restarts the read thread decides while it holds the decoders come
// to a caller that may switch them from there.
TEST_F(StreamSourceTest, RestartEventMaySwitchTheDecodersOff) {
  streamtest::FlvSpec jump;
  jump.frames = 230;
  jump.fps = 50;
  // The change from 50 to 60 completes at picture 160, which at 50 fps and the stream's own pace
  // is read after about 3.2 s.
  jump.key_frames = {0, 50, 100, 160, 220};
  jump.audio = false;
  ASSERT_TRUE(streamtest::WriteFlv(dir_->File("rtmp_gop_50_60.flv"), jump));
  struct Row {
    const char* name;
    std::string file;
    bool inject_error;  // the decoder error line sets the restart flag
    const char* line;
  };
  const Row rows[] = {
      {"restart flag", File(), true, "get error should restart rtmp://test/live/"},
      {"key-frame interval change", dir_->File("rtmp_gop_50_60.flv"), false,
       "video I frame interval sudden change from 50 to 60 , so restart..., url:rtmp://test/live/"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    AVLogCapture log;
    AVIOContext* io = nullptr;
    ASSERT_GE(avio_open(&io, row.file.c_str(), AVIO_FLAG_READ), 0);
    // Left alive on a hang: its read thread would never be joined.
    auto* source = new AVStreamSourceImpl();
    DecoderSwitchingCallback callback(source);
    source->UseCustomIo(io, "flv");
    // Read as RTMP, at the stream's own pace so the flag lands mid-read.
    url_ = std::string("rtmp://test/live/stream") + kMarker + "enable_rate_emu:1";
    AVStreamSourceConfig config;
    config.url = url_.c_str();
    config.callback = &callback;
    config.enable_video_decode = true;
    ASSERT_EQ(source->Start(config), 0);
    if (row.inject_error) {
      ASSERT_TRUE(streamtest::WaitFor([&] { return callback.VideoCount() > 0; }));
      // Calls the check directly from the test's thread, once a unit has arrived, so the flag is
      // set while the read is under way.
      source->CheckDecoderError("number of reference frames (0+5) exceeds max; reference count overflow\n");
    }
    const int32_t event = callback.WaitEvent();
    if (event == -1) {
      ADD_FAILURE() << "the read thread hangs in its restart event";
      return;
    }
    EXPECT_EQ(event, AVStreamSourceCallback::kRestartNeeded);
    EXPECT_EQ(callback.switched_, 0);
    EXPECT_EQ(log.Count(kLogWarning, row.line), 1);
    // Counted before Stop and delete, which end decoders as well, so the one destructor line can
    // only come from the switch inside the event.
    EXPECT_EQ(log.Count(kLogInfo, "AVStreamVideoDecoder dtor\n"), 1) << "switched off from the event";
    EXPECT_EQ(source->Stop(), 0);
    delete source;
    avio_closep(&io);
  }
}

// The FLV's bytes without its audio tags stamped before `from_ms` (the
// AAC configuration tag among them): its audio stream appears only then.
bool WithLateAudio(const std::string& from, const std::string& to, uint32_t from_ms) {
  std::ifstream in(from, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // 13 bytes are the 9-byte FLV header and the 4-byte size field that stands before the first tag.
  if (bytes.size() < 13) return false;
  // The header states its own length, big-endian in bytes 5 to 8; normally 9, which puts the first
  // tag at byte 13.
  const size_t header = (size_t{bytes[5]} << 24) | (size_t{bytes[6]} << 16) | (size_t{bytes[7]} << 8) | bytes[8];
  std::vector<uint8_t> out(bytes.begin(), bytes.begin() + static_cast<long>(header + 4));
  for (size_t at = header + 4; at + 11 <= bytes.size();) {
    const size_t size = (size_t{bytes[at + 1]} << 16) | (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
    // The stamp's low 24 bits are in bytes 4 to 6 and its top 8 bits in byte 7. 2000 ms is stored
    // as 00 07 D0 with a top byte of 00.
    const uint32_t ms = (uint32_t{bytes[at + 7]} << 24) | (uint32_t{bytes[at + 4]} << 16) |
                        (uint32_t{bytes[at + 5]} << 8) | bytes[at + 6];
    // A tag is 11 header bytes, the data and a 4-byte size that repeats its length. Copying or
    // dropping all of it together keeps each size field next to its own tag.
    const size_t end = at + 11 + size + 4;
    // A tag cut short by the end of the file is left out, and the copy ends at the last whole one.
    if (end > bytes.size()) break;
    // The low five bits give the tag type, 8 for audio. Video and script tags pass whatever their
    // stamp.
    if (!((bytes[at] & 0x1f) == 8 && ms < from_ms)) out.insert(out.end(), bytes.begin() + static_cast<long>(at),
                                                               bytes.begin() + static_cast<long>(end));
    at = end;
  }
  std::ofstream(to, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                            static_cast<std::streamsize>(out.size()));
  return true;
}

TEST_F(StreamSourceTest, StreamThatAppearsAfterTheStartRestartsTheRead) {
  const std::string late = dir_->File("late_audio.flv");
  // 2000 ms lies well beyond the 500000 microseconds of the default "analyzeduration", so the
  // start sees one stream and the second turns up during the read.
  ASSERT_TRUE(WithLateAudio(File(), late, 2000));
  AVLogCapture log;
  AVStreamSourceImpl source;
  ASSERT_EQ(source.Start(Config(late)), 0);
  EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kRestartNeeded);
  EXPECT_EQ(log.Count(kLogWarning, "nb_streams change from 1 to 2 for url:"), 1);
  EXPECT_EQ(callback_.audio_ready.load(), 0);
  // Nothing after the audio's first tag at 2 s was delivered.
  const std::vector<streamtest::Unit> units = callback_.Video();
  ASSERT_FALSE(units.empty());
  // Allows a little more than 2 s because audio and video tags are interleaved; the count below 75
  // shows that the read broke off before the file's end.
  EXPECT_LE(units.back().dts, 2100);
  EXPECT_LT(units.size(), 75u);
  source.Stop();
}

// A copy of an FLV whose inter pictures carry damaged slice data.
bool CorruptedCopy(const std::string& from, const std::string& to) {
  AVFormatContext* input = nullptr;
  if (avformat_open_input(&input, from.c_str(), nullptr, nullptr) < 0) return false;
  AVFormatContext* output = nullptr;
  bool ok = avformat_find_stream_info(input, nullptr) >= 0 &&
            avformat_alloc_output_context2(&output, nullptr, "flv", to.c_str()) >= 0;
  // Streams are made in the input's order, so a packet's stream index fits both files without a
  // mapping.
  for (unsigned i = 0; ok && i < input->nb_streams; ++i) {
    AVStream* stream = avformat_new_stream(output, nullptr);
    ok = stream != nullptr && avcodec_parameters_copy(stream->codecpar, input->streams[i]->codecpar) >= 0;
    // The tag belongs to the container it was read from; zero lets the muxer choose its own.
    if (ok) stream->codecpar->codec_tag = 0;
  }
  ok = ok && avio_open(&output->pb, to.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(output, nullptr) >= 0;
  AVPacket* packet = av_packet_alloc();
  while (ok && av_read_frame(input, packet) >= 0) {
    const bool video = input->streams[packet->stream_index]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    // Key frames stay whole so that the decoder still delivers pictures. With at least 65 bytes
    // the damaged range fits: 65 / 3 = 21, so bytes 21 to 44 are changed. The packet's buffer may
    // be shared, so it is made writable first.
    if (video && (packet->flags & AV_PKT_FLAG_KEY) == 0 && packet->size > 64 &&
        av_packet_make_writable(packet) >= 0) {
      // Starting a third of the way in leaves the packet's front, with its first length field and
      // slice header, as it was. XOR with a nonzero value changes each byte it touches.
      for (int b = packet->size / 3; b < packet->size / 3 + 24; ++b) packet->data[b] ^= 0x5A;
    }
    av_packet_rescale_ts(packet, input->streams[packet->stream_index]->time_base,
                         output->streams[packet->stream_index]->time_base);
    ok = av_write_frame(output, packet) >= 0;
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  // The trailer may be written only after a successful header, which `ok` stands for here.
  if (ok) ok = av_write_trailer(output) >= 0;
  if (output != nullptr) {
    avio_closep(&output->pb);
    avformat_free_context(output);
  }
  avformat_close_input(&input);
  return ok;
}

// The video decoder's own FFmpeg threads log the damage; the router hands
// those lines to the source from there.
TEST_F(StreamSourceTest, DecoderErrorLinesFromFFmpegsThreadsReachTheSource) {
  const std::string damaged = dir_->File("damaged.flv");
  ASSERT_TRUE(CorruptedCopy(File(), damaged));
  AVLogCapture log;
  AVStreamSourceImpl source;
  AVStreamSourceConfig config = Config(damaged);
  config.enable_video_decode = true;
  ASSERT_EQ(source.Start(config), 0);
  // The damage must not end the read: a file is read to its end even when its decoder reports
  // errors.
  EXPECT_EQ(callback_.WaitEvent(), AVStreamSourceCallback::kEndOfStream);
  // Asks for both at once: the lines reached the source's check, and the decoder still delivered
  // pictures from the damaged stream.
  EXPECT_TRUE(streamtest::WaitFor([&] { return source.ErrorLinesChecked() > 0 && callback_.pictures.load() > 0; }));
  source.Stop();
  EXPECT_GT(log.Count(kLogError, ""), 0);
}

}  // namespace av_stream_source_test
}  // namespace brisko
