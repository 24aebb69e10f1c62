// The recorder driven from several threads on its real timers: recordings
// started, changed, paused, resumed and stopped from one thread while two
// others push frames and change audio members all the time, and a Stop from
// inside an error event that comes on a tick thread. Run under
// ThreadSanitizer; the files are read back with the FFmpeg demuxer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/record/aac_audio_codec.h"
#include "brisko/record/av_record.h"
#include "brisko/record/av_record_video_codec.h"
#include "brisko/record/i420_picture.h"
#include "brisko/record/record_test_support.h"

namespace brisko {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Size of the canvas in each recording here. The frames the tests push are 160x120, 320x180 and
// 120x160, so no source already has the canvas's size.
constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 240;

// Events arrive on the recorder's threads while the test thread reads, so every access to the
// lists and the hook takes mutex_. The getters return copies, which the test can walk without
// holding the lock.
class Events : public AVRecordCallback {
 public:
  void OnRecordError(int32_t code, const std::string& message) override {
    // The hook is copied under the lock and run after it is released. mutex_ is not recursive, so
    // a hook that called errors() or SetOnError with the lock still held would deadlock, and
    // another thread's event would have to wait for the hook's Stop.
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      errors_.emplace_back(code, message);
      hook = on_error_;
    }
    if (hook) hook();
  }
  void OnRecordStart(const std::string& file_path) override {
    std::lock_guard<std::mutex> lock(mutex_);
    starts_.push_back(file_path);
  }
  // Passing nullptr removes the hook. A call that has already copied it still runs it to the end,
  // since nothing here waits for that.
  void SetOnError(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    on_error_ = std::move(hook);
  }
  std::vector<std::pair<int32_t, std::string>> errors() {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::vector<std::string> starts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return starts_;
  }

 private:
  std::mutex mutex_;
  std::function<void()> on_error_;
  std::vector<std::pair<int32_t, std::string>> errors_;
  std::vector<std::string> starts_;
};

// A packed I420 frame of one colour.
struct SolidFrame {
  // The picture is only a scratch buffer: its bytes are copied out, and frame.data then points
  // into this object's own vector. A copy of the struct would still point at the first object's
  // bytes, so keep the original in place and alive while frame is in use.
  SolidFrame(int32_t w, int32_t h, uint8_t r, uint8_t g, uint8_t b) {
    I420Picture picture;
    picture.Alloc(w, h);
    PictureColor color;
    color.red = r;
    color.green = g;
    color.blue = b;
    color.alpha = 255;
    picture.FillRect(0, 0, w, h, color);
    // Packed I420 takes w * h * 3 / 2 bytes for even sizes, so a 160x120 frame holds 19200 luma
    // and 9600 chroma bytes, 28800 together.
    bytes.assign(picture.buffer, picture.buffer + I420Picture::BufferSize(w, h));
    frame.data = bytes.data();
    frame.size = static_cast<int32_t>(bytes.size());
    frame.width = w;
    frame.height = h;
    frame.type = kAVFrameI420;
  }
  std::vector<uint8_t> bytes;
  AVVideoFrameData frame;
};

// One 20 ms slice of a constant level.
struct Slice {
  // kAudioSliceBytes counts bytes, so half as many int16_t values fill the slice. frame.samples
  // counts per channel: four bytes make one sample, two for each of two channels. As in
  // SolidFrame, frame points into the struct's own vector.
  explicit Slice(int16_t level) : samples(AVRecordImpl::kAudioSliceBytes / 2, level) {
    frame.data = reinterpret_cast<uint8_t*>(samples.data());
    frame.size = static_cast<int32_t>(AVRecordImpl::kAudioSliceBytes);
    frame.sample_rate = AVRecordImpl::kAudioSampleRate;
    frame.channels = AVRecordImpl::kAudioChannels;
    frame.samples = frame.size / 4;
  }
  std::vector<int16_t> samples;
  AVAudioFrameData frame;
};

// What the demuxer finds in a file.
struct FileContents {
  bool opened = false;
  bool h264 = false;
  bool aac = false;
  int video_packets = 0;
  int audio_packets = 0;
};

// Gives the default FileContents, with opened false, when the file cannot be opened or its streams
// cannot be probed. Callers therefore check opened before they trust the counts, as a zero could
// otherwise mean either case.
FileContents ReadFile(const std::string& path) {
  FileContents out;
  AVFormatContext* input = nullptr;
  // A failed avformat_open_input frees the context itself, so only the later exits need to close
  // it.
  if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0) return out;
  if (avformat_find_stream_info(input, nullptr) < 0) {
    avformat_close_input(&input);
    return out;
  }
  out.opened = true;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    const AVCodecID id = input->streams[i]->codecpar->codec_id;
    // The flags are or-ed over the streams, so a later stream of another codec does not clear what
    // an earlier one set.
    out.h264 = out.h264 || id == AV_CODEC_ID_H264;
    out.aac = out.aac || id == AV_CODEC_ID_AAC;
  }
  AVPacket* packet = av_packet_alloc();
  // The loop ends at the end of the file and on a read error alike; a cut-off file shows up only
  // as fewer packets.
  while (av_read_frame(input, packet) == 0) {
    const AVMediaType kind = input->streams[packet->stream_index]->codecpar->codec_type;
    if (kind == AVMEDIA_TYPE_VIDEO) ++out.video_packets;
    if (kind == AVMEDIA_TYPE_AUDIO) ++out.audio_packets;
    // av_read_frame hands over a new reference each time, so each one is dropped before the packet
    // is used again.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  avformat_close_input(&input);
  return out;
}

class AVRecordThreadTest : public recordtest::ScratchTest<> {
 protected:
  void SetUp() override { MakeScratch("avrecord_thread"); }

  AVRecordMixConfig Config(const std::string& room) const {
    AVRecordMixConfig config;
    config.room = room;
    config.record_path = dir_.string();
    config.width = kWidth;
    config.height = kHeight;
    config.bitrate = 300;
    return config;
  }

  static AVRecordLayoutParam Layout(int32_t type, int32_t align, std::vector<AVRecordVideoUser> users) {
    AVRecordLayoutParam param;
    param.type = type;
    param.align = align;
    param.video_mixer_users = std::move(users);
    return param;
  }

  // Counts the log lines that contain the text, not its occurrences: a line that has it twice adds
  // one.
  int Logged(const std::string& part) const {
    int n = 0;
    for (const AVLogCapture::Line& line : log_.Lines()) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  std::vector<int32_t> RunCycles(int cycles);

  AVLogCapture log_;
  // The recorder is given a plain pointer to this object. As a fixture member it outlives the
  // recorders, which are local to RunCycles or to a test body.
  Events events_;
};

// Recordings of types 2 and 1 in turn, each started, changed, paused,
// resumed, changed again and stopped from this thread while two others push
// frames and add and remove audio members; the record types in order.
std::vector<int32_t> AVRecordThreadTest::RunCycles(int cycles) {
  auto recorder = std::make_unique<AVRecordImpl>(AVRecordImpl::kModeMixer);
  recorder->SetEventCallback(&events_);
  // Member a is added once, before the first InitMix, and not again for the later cycles.
  EXPECT_EQ(recorder->AddAudioUser("a", 0), 0);

  // Both pusher threads use the recorder by reference and leave their loops only when this turns
  // true.
  std::atomic<bool> done{false};
  // Camera a with its microphone; the mix member c comes and goes.
  std::thread first([&] {
    SolidFrame frame(160, 120, 200, 40, 40);
    Slice slice(1000);
    // Results are ignored on purpose: between one Stop and the next Start a push is refused with
    // -1, and that is part of the load.
    for (int i = 0; !done.load(); ++i) {
      recorder->PushVideoFrame("a", 0, frame.frame);
      recorder->PushAudioFrame("a", 0, slice.frame);
      if (i % 16 == 4) recorder->AddAudioUser("c", 3);
      if (i % 16 == 12) recorder->RemoveAudioUser("c", 3);
      // Half of these pushes meet a member and half do not. At i = 4 c has just been added and at
      // i = 8 it is still there; at i = 12 it has just been removed and at i = 16 it is still
      // gone.
      if (i % 4 == 0) recorder->PushAudioFrame("c", 3, slice.frame);
      std::this_thread::sleep_for(10ms);
    }
  });
  // b's screen share with its music, and camera c, now and then back to
  // its placeholder.
  std::thread second([&] {
    SolidFrame screen(320, 180, 40, 200, 40);
    SolidFrame camera(120, 160, 40, 40, 200);
    Slice slice(-1000);
    for (int i = 0; !done.load(); ++i) {
      recorder->PushVideoFrame("b", 1, screen.frame);
      recorder->PushVideoFrame("c", 0, camera.frame);
      if (i % 20 == 0) recorder->AddAudioUser("b", 1);
      // The push sits between the add and the remove, so b is a member for i % 20 from 0 to 15 and
      // its slices for 16 to 19 come from a non-member.
      recorder->PushAudioFrame("b", 1, slice.frame);
      if (i % 20 == 15) recorder->RemoveAudioUser("b", 1);
      // This comes about every 175 ms whatever the layout is, so it also hits times when c is not
      // in the picture.
      if (i % 25 == 10) recorder->EnablePlaceHold("c", 0);
      std::this_thread::sleep_for(7ms);
    }
  });

  std::vector<int32_t> types;
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // A room of its own: two files started in the same second differ.
    EXPECT_EQ(recorder->InitMix(Config("cycle" + std::to_string(cycle))), 0);
    // Even cycles record sound and picture, odd ones picture only; the returned list lets the
    // caller know what to expect of each file.
    const int32_t type = cycle % 2 == 0 ? kAVRecordAudioVideo : kAVRecordVideoOnly;
    types.push_back(type);
    // The bool is true only for b, whose frames are pushed as type 1. The three layouts show a and
    // b, then a and c, then all of them, while the pushers go on sending for everyone.
    EXPECT_EQ(recorder->Start(type, Layout(1, 0, {{"a", "Ann", false}, {"b", "Bo", true}})), 0);
    // The recorded time is 150 + 80 ms before the pause and 80 + 80 ms after it, 390 ms in all;
    // the 80 ms between Pause and Resume should not add to it.
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(recorder->Update(Layout(0, 0, {{"a", "Ann", false}, {"c", "Cy", false}})), 0);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(recorder->Pause(), 0);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(recorder->Resume(), 0);
    std::this_thread::sleep_for(80ms);
    // cycle % 4 takes align through 0, 1, 2 and 3, so four cycles are enough to use each value
    // once.
    EXPECT_EQ(recorder->Update(Layout(2, cycle % 4, {{"b", "Bo", true}, {"a", "Ann", false}, {"c", "Cy", false}})), 0);
    std::this_thread::sleep_for(80ms);
    EXPECT_EQ(recorder->Stop(), 0);
  }
  done.store(true);
  // Both threads must be joined before the reset below, as they call into the recorder until their
  // loops end.
  first.join();
  second.join();
  recorder.reset();
  return types;
}

TEST_F(AVRecordThreadTest, CyclesFromOneThreadWhileTwoOthersPushAndChangeMembers) {
  constexpr int kCycles = 6;
  const std::vector<int32_t> types = RunCycles(kCycles);
  EXPECT_TRUE(events_.errors().empty());
  const std::vector<std::string> files = events_.starts();
  // One start event per cycle, in order, pairs files[cycle] with types[cycle]. The assertion also
  // guards the indexing below.
  ASSERT_EQ(files.size(), static_cast<size_t>(kCycles));
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(files[cycle]);
    ASSERT_TRUE(fs::exists(files[cycle]));
    const FileContents contents = ReadFile(files[cycle]);
    ASSERT_TRUE(contents.opened);
    EXPECT_TRUE(contents.h264);
    // About 0.4 s recorded: 6 pictures at 15 a second, 18 AAC frames; a
    // loaded machine may lose the late ticks a Stop cancels.
    EXPECT_GE(contents.video_packets, 3);
    if (types[cycle] == kAVRecordAudioVideo) {
      EXPECT_TRUE(contents.aac);
      EXPECT_GE(contents.audio_packets, 8);
    } else {
      // The pushers sent audio slices during this cycle too, so a count of zero shows that the
      // record type, not a lack of input, kept sound out.
      EXPECT_EQ(contents.audio_packets, 0);
    }
  }
}

// The same cycles, their files decoded by the ffmpeg tool.
class AVRecordCyclesPeerTest : public AVRecordThreadTest {
 protected:
  void SetUp() override { MakeScratch("avrecord_cycles", {"ffmpeg"}); }
};

TEST_F(AVRecordCyclesPeerTest, EveryFileOfTheCyclesDecodes) {
  if (Stopped()) return;
  constexpr int kCycles = 4;
  const std::vector<int32_t> types = RunCycles(kCycles);
  EXPECT_TRUE(events_.errors().empty());
  const std::vector<std::string> files = events_.starts();
  ASSERT_EQ(files.size(), static_cast<size_t>(kCycles));
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    SCOPED_TRACE(files[cycle]);
    const fs::path crc = dir_ / ("cycle" + std::to_string(cycle) + ".crc");
    // With -xerror a decoding error fails the run instead of only being logged, and framecrc makes
    // ffmpeg decode each stream to raw frames first.
    ASSERT_TRUE(Ffmpeg({"-xerror", "-i", files[cycle], "-f", "framecrc", crc.string()}));
    // One line per decoded frame: "<stream>, <dts>, ...", video first.
    int video = 0;
    int audio = 0;
    std::ifstream in(crc);
    for (std::string line; std::getline(in, line);) {
      // rfind with position 0 looks only at the start of the line, so this is a prefix test. The
      // header lines of framecrc begin with '#' and are not counted.
      if (line.rfind("0,", 0) == 0) ++video;
      if (line.rfind("1,", 0) == 0) ++audio;
    }
    EXPECT_GE(video, 4);
    if (types[cycle] == kAVRecordAudioVideo) {
      EXPECT_GE(audio, 10);
    } else {
      EXPECT_EQ(audio, 0);
    }
  }
}

// Packets whose stamps run backwards after the first, which the muxer
// refuses: the writer's failure comes on the tick thread.
class BackwardsCodec : public AVRecordCodec {
 public:
  int32_t Close() override { return 0; }
  int32_t EncodeAudio(const uint8_t* /*pcm*/, int32_t /*size*/, AVPacket* packet) override { return Fill(packet); }
  int32_t EncodeVideo(const I420Picture& /*picture*/, AVPacket* packet, bool /*key_frame*/) override {
    return Fill(packet);
  }

 private:
  // The stamps go 1000000, 998976, 997952 and so on, so the first packet is in order and the
  // second is already behind it. The payload is copied because the packet owns the buffer that
  // av_new_packet allocates.
  int32_t Fill(AVPacket* packet) {
    static const uint8_t kPayload[] = {0, 0, 0, 1, 9, 0xf0};
    if (av_new_packet(packet, sizeof(kPayload)) != 0) return -1;
    std::memcpy(packet->data, kPayload, sizeof(kPayload));
    packet->pts = packet->dts = next_pts_;
    packet->flags |= AV_PKT_FLAG_KEY;
    next_pts_ -= 1024;
    return 0;
  }
  int64_t next_pts_ = 1000000;
};

struct ErrorStopRow {
  const char* name;
  bool audio;  // else the video tick's packets fail
};
// Without this gtest would print the row as raw bytes in its messages.
void PrintTo(const ErrorStopRow& row, std::ostream* os) { *os << row.name; }

class AVRecordThreadErrorStopTest : public AVRecordThreadTest, public ::testing::WithParamInterface<ErrorStopRow> {};

TEST_P(AVRecordThreadErrorStopTest, StopFromInsideOnRecordErrorReturns) {
  const bool audio = GetParam().audio;
  std::atomic<bool> failing{true};  // the first recording's encoders only
  AVRecordEnvironment environment;
  // Only the stream named by the row gets the failing codec while the other has its real encoder,
  // so it is known which tick reports the error. The lambdas refer to locals declared before the
  // recorder, which outlive it.
  environment.make_audio_codec = [&](int32_t) -> std::shared_ptr<AVRecordCodec> {
    if (audio && failing.load()) return std::make_shared<BackwardsCodec>();
    return std::make_shared<AACAudioCodec>();
  };
  environment.make_video_codec = [&]() -> std::shared_ptr<AVRecordCodec> {
    if (!audio && failing.load()) return std::make_shared<BackwardsCodec>();
    return std::make_shared<AVRecordVideoCodec>();
  };
  auto recorder = std::make_unique<AVRecordImpl>(AVRecordImpl::kModeMixer, std::move(environment));
  recorder->SetEventCallback(&events_);
  const std::thread::id test_thread = std::this_thread::get_id();
  std::atomic<bool> returned{false};
  std::atomic<bool> on_test_thread{false};
  events_.SetOnError([&] {
    EXPECT_EQ(recorder->Stop(), 0);
    // returned is stored last, so once the test thread sees it true, on_test_thread already holds
    // its final value.
    on_test_thread.store(std::this_thread::get_id() == test_thread);
    returned.store(true);
  });
  ASSERT_EQ(recorder->InitMix(Config("failing")), 0);
  ASSERT_EQ(recorder->AddAudioUser("a", 0), 0);
  ASSERT_EQ(recorder->Start(kAVRecordAudioVideo, Layout(1, 0, {{"a", "Ann", false}})), 0);
  // The second packet fails; the teardown the event leaves ends the
  // recording by itself.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Two things are awaited: Stop coming back inside the event, and the log line that ends the
  // teardown, which may come later. The deadline turns a deadlock into a failed assertion instead
  // of a test that hangs.
  while ((!returned.load() || Logged("[avrecord] AVRecordImpl StopAsyn success\n") == 0) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(returned.load()) << "no error event, or Stop inside it did not return";
  EXPECT_FALSE(on_test_thread.load()) << "delivered on a tick thread";
  ASSERT_EQ(Logged("[avrecord] AVRecordImpl StopAsyn success\n"), 1);
  // A tick thread cannot wait for its own end, so a Stop made on one has to leave the teardown to
  // another thread; this line in the log shows that it did.
  EXPECT_EQ(Logged("teardown on its own thread"), 1);
  EXPECT_EQ(events_.errors(), (std::vector<std::pair<int32_t, std::string>>{{-1, "AVRecordFailed"}}));
  Slice slice(100);
  EXPECT_EQ(recorder->PushAudioFrame("a", 0, slice.frame), -1) << "idle";
  // Removed before the second recording, so that an error there would not be answered by another
  // Stop but only kept, and then found by the count at the end.
  events_.SetOnError(nullptr);

  // Idle: a new recording starts, runs and ends with a file.
  failing.store(false);
  ASSERT_EQ(recorder->InitMix(Config("next")), 0);
  ASSERT_EQ(recorder->Start(kAVRecordAudioVideo, Layout(1, 0, {{"a", "Ann", false}})), 0);
  EXPECT_EQ(Logged("recording existed"), 0);
  SolidFrame frame(160, 120, 200, 40, 40);
  // Twenty rounds of 20 ms give about 400 ms, room for five or six video ticks of 67 ms; the
  // limits below are lower to allow for a slow machine.
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(recorder->PushAudioFrame("a", 0, slice.frame), 0);
    EXPECT_EQ(recorder->PushVideoFrame("a", 0, frame.frame), 0);
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(recorder->Stop(), 0);
  recorder.reset();
  // Still the one error of the first recording: the second added none.
  EXPECT_EQ(events_.errors().size(), 1u);
  const std::vector<std::string> files = events_.starts();
  // The failing recording had also announced its file before it broke, so the good one is
  // files[1].
  ASSERT_EQ(files.size(), 2u);
  const FileContents contents = ReadFile(files[1]);
  ASSERT_TRUE(contents.opened);
  EXPECT_GE(contents.video_packets, 3);
  EXPECT_GE(contents.audio_packets, 5);
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Rows, AVRecordThreadErrorStopTest,
                         ::testing::Values(ErrorStopRow{"audio_tick", true}, ErrorStopRow{"video_tick", false}),
                         [](const ::testing::TestParamInfo<ErrorStopRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisko
