// The recorder's own rules: path and parameter checks, one recording at a
// time, the writer's and the encoders' failures, the teardown, the events,
// the member map that Update keeps and the single view, with the timers on
// a stepped clock and the files in a folder of the test's own.
#include "brisko/record/av_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/record/av_record_test_support.h"
#include "brisko/record/record_test_support.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using recordtest::BackwardsCodec;
using Events = recordtest::RecordEvents;

using ErrorList = std::vector<std::pair<int32_t, std::string>>;
// Tests compare whole pairs in the recorded error list, so the code and the text must both match
// letter for letter, and an extra event fails the comparison too.
const std::pair<int32_t, std::string> kPathEvent{-10002, "AVRecordPathCheckFailed, please check path again"};
const std::pair<int32_t, std::string> kParameterEvent{-10003, "AVRecordPrameterError, please check prameter again"};
// Shared by several causes: an encoder that refuses to open, a video stream the file refuses, and
// a packet that fails on a tick thread all end in this one pair. The tests tell them apart by the
// log lines.
const std::pair<int32_t, std::string> kRecordFailedEvent{-1, "AVRecordFailed"};

// An encoder that refuses to open.
class RefusingCodec : public AVRecordCodec {
 public:
  // Any recording that needs this codec fails inside Start, before a timer runs. Audio and video
  // init both refuse, so one class serves either factory.
  int32_t InitVideo(const AVRecordVideoConfig& /*config*/, AVRecordClock /*clock*/) override { return -22; }
  int32_t InitAudio(const AVRecordAudioConfig& /*config*/) override { return -22; }
  int32_t Close() override { return 0; }
};

// Keeps the PCM it is given and makes no packets.
class PcmKeepingCodec : public AVRecordCodec {
 public:
  int32_t Close() override { return 0; }
  // Runs on the recorder's audio side while the test may call samples(), hence the lock. The block
  // is appended as 16-bit samples: 4096 bytes add 2048 entries, and an odd last byte would be
  // dropped by the halving in both the resize and the copy.
  int32_t EncodeAudio(const uint8_t* pcm, int32_t size, AVPacket* /*packet*/) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // The old length is taken before the resize, and data() is asked for after it, because growing
    // the vector may move its storage.
    const size_t at = samples_.size();
    samples_.resize(at + static_cast<size_t>(size) / 2);
    std::memcpy(samples_.data() + at, pcm, static_cast<size_t>(size) / 2 * 2);
    // No packet was filled in, so a negative result is returned and there is nothing to write to
    // the file.
    return -1;
  }
  // Pictures are dropped without being looked at. Tests use this to have a video side that runs
  // but never adds a packet to the file.
  int32_t EncodeVideo(const I420Picture& /*picture*/, AVPacket* /*packet*/, bool /*key_frame*/) override {
    return -1;
  }
  // Returns a copy made under the lock, so the caller can search and count it without holding up
  // EncodeAudio.
  std::vector<int16_t> samples() {
    std::lock_guard<std::mutex> lock(mutex_);
    return samples_;
  }

 private:
  std::mutex mutex_;
  std::vector<int16_t> samples_;
};

// Shared fixture. Each test builds its recorder as a local, so the recorder is destroyed before
// the clock, the log capture and the event sink whose addresses it was given.
class AVRecordTest : public recordtest::ScratchTest<> {
 protected:
  // The scratch folder has to exist before Config() is called, because Config() builds the record
  // path from dir_.
  void SetUp() override { MakeScratch("avrecord"); }

  // Fills in the stepped clock only when the caller left it null, so a test can replace the codec
  // factories and still have timers that move by Advance alone. The event sink is attached here; a
  // test that wants no callback must clear it afterwards.
  std::unique_ptr<AVRecordImpl> MakeRecorder(AVRecordEnvironment environment = {}) {
    if (environment.clock == nullptr) environment.clock = &clock_;
    auto recorder = std::make_unique<AVRecordImpl>(AVRecordImpl::kModeMixer, std::move(environment));
    recorder->SetEventCallback(&events_);
    return recorder;
  }

  // The record path is a folder named "out" that nothing has created yet. Tests rely on this: its
  // absence shows that no writer ran, and a plain file put at that path makes the writer fail. The
  // defaults lie inside all the limits Start checks.
  AVRecordMixConfig Config(int32_t width = 320, int32_t height = 240, int32_t bitrate = 500) const {
    return recordtest::MixConfig("room1", (dir_ / "out").string(), width, height, bitrate);
  }

  // Type 1 is the tile layout in the recorder's own log text. With no users the layout is empty,
  // which Start accepts.
  static AVRecordLayoutParam Layout(std::vector<AVRecordVideoUser> users = {}) {
    AVRecordLayoutParam param;
    param.video_mixer_users = std::move(users);
    param.type = 1;
    return param;
  }

  // Whether the lines appear in this order (others may come between).
  bool LoggedInOrder(const std::vector<std::string>& expected) const {
    const std::vector<AVLogCapture::Line> lines = log_.Lines();
    auto at = lines.begin();
    for (const std::string& want : expected) {
      at = std::find_if(at, lines.end(), [&](const AVLogCapture::Line& l) { return l.text == want; });
      if (at == lines.end()) {
        ADD_FAILURE() << "missing or out of order: " << want;
        return false;
      }
      // Without this step the same line could satisfy two equal entries in a row.
      ++at;
    }
    return true;
  }
  // Counts lines, not occurrences: a line that holds the part twice adds one. Severity is ignored,
  // unlike log_.Count, which is given a level.
  int Logged(const std::string& part) const {
    int n = 0;
    for (const AVLogCapture::Line& line : log_.Lines()) n += line.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  // Declared in the fixture rather than in the tests so that these outlive the recorder, whose
  // destructor still stops, logs and may use the clock.
  ManualRecordClock clock_;
  AVLogCapture log_;
  Events events_;
};

// ---- path ----

struct PathRow {
  const char* name;
  const char* path;
  // The text up to the path; the test appends the path and a newline to get the full message.
  const char* line;  // CheckPath's line, or null when the path passes
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in failure
// messages instead of the raw bytes of the struct. The other row types have one for the same
// reason.
void PrintTo(const PathRow& row, std::ostream* os) { *os << row.name; }

class AVRecordPathTest : public AVRecordTest, public ::testing::WithParamInterface<PathRow> {};

// InitMix and Start both run the path check, but they answer differently: InitMix returns -1 and
// only logs, while Start also sends the path event. A refused path is still kept by the recorder,
// which is why Start can find it.
TEST_P(AVRecordPathTest, ARefusedCharacterFailsInitMixAndStartReportsIt) {
  const PathRow& row = GetParam();
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  AVRecordMixConfig config = Config();
  config.record_path = row.path;
  // Passing rows stop after InitMix. Calling Start would create files under /tmp, outside the
  // scratch folder.
  if (row.line == nullptr) {
    EXPECT_EQ(recorder->CheckPath(row.path), 0);
    EXPECT_EQ(recorder->InitMix(config), 0);
    return;
  }
  EXPECT_EQ(recorder->InitMix(config), -1);
  EXPECT_EQ(log_.Count(kLogError, std::string(row.line) + row.path + "\n"), 1);
  EXPECT_TRUE(events_.errors().empty()) << "InitMix reports nothing";
  // Drops InitMix's own failure line so that the count below covers Start's check alone.
  log_.Clear();
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), -1);
  EXPECT_EQ(events_.errors(), ErrorList{kPathEvent});
  EXPECT_EQ(log_.Count(kLogError, "CheckPath FAILED"), 1) << "only the first refused character is named";
  EXPECT_TRUE(events_.starts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AVRecordPathTest,
    ::testing::Values(
        PathRow{"question_mark", "/tmp/a?b", "[avrecord] AVRecordImpl CheckPath FAILED, ? record_path:"},
        PathRow{"star", "/tmp/a*b", "[avrecord] AVRecordImpl CheckPath FAILED, * record_path:"},
        PathRow{"bar", "/tmp/a|b", "[avrecord] AVRecordImpl CheckPath FAILED, | record_path:"},
        PathRow{"less", "/tmp/a<b", "[avrecord] AVRecordImpl CheckPath FAILED, < record_path:"},
        PathRow{"greater", "/tmp/a>b", "[avrecord] AVRecordImpl CheckPath FAILED, > record_path:"},
        PathRow{"question_mark_is_tested_before_star", "/tmp/*?", "[avrecord] AVRecordImpl CheckPath FAILED, ? record_path:"},
        PathRow{"plain_path_passes", "/tmp/a b/c", nullptr},
        PathRow{"empty_path_passes", "", nullptr}),
    [](const ::testing::TestParamInfo<PathRow>& info) { return std::string(info.param.name); });

// ---- parameters ----

struct StartRow {
  const char* name;
  int32_t width;
  int32_t height;
  int32_t bitrate;
  int32_t type;
  // Clears the path after Config() has set it. An empty path passes the character check in
  // InitMix, and Start then refuses it as a bad parameter, not as a bad path.
  bool empty_path;
  bool starts;
};
void PrintTo(const StartRow& row, std::ostream* os) { *os << row.name; }

class AVRecordStartTest : public AVRecordTest, public ::testing::WithParamInterface<StartRow> {};

// InitMix stores every row's values without judging them; the verdict comes from Start. A refused
// Start must leave no trace on disk, and Stop must return 0 whether or not a recording was
// running.
TEST_P(AVRecordStartTest, SizeBitRatePathAndTypeAreCheckedAtStart) {
  const StartRow& row = GetParam();
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  AVRecordMixConfig config = Config(row.width, row.height, row.bitrate);
  if (row.empty_path) config.record_path.clear();
  ASSERT_EQ(recorder->InitMix(config), 0) << "sizes are tested only by Start";
  const int32_t ret = recorder->Start(row.type, Layout());
  if (row.starts) {
    EXPECT_EQ(ret, 0);
    EXPECT_TRUE(events_.errors().empty());
    ASSERT_EQ(events_.starts().size(), 1u);
    // The start event carries the path of the recorded file, which lies directly in the configured
    // folder and already exists when the event has been delivered.
    EXPECT_EQ(fs::path(events_.starts()[0]).parent_path(), dir_ / "out");
    EXPECT_TRUE(fs::exists(events_.starts()[0]));
    EXPECT_EQ(Logged("[avrecord] AVRecordImpl Start success\n"), 1);
  } else {
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(events_.errors(), ErrorList{kParameterEvent});
    EXPECT_EQ(log_.Count(kLogError, "[avrecord] AVRecordImpl Start error, prameter error\n"), 1);
    EXPECT_TRUE(events_.starts().empty());
    EXPECT_FALSE(fs::exists(dir_ / "out")) << "no writer was started";
  }
  EXPECT_EQ(recorder->Stop(), 0);
}

// Each refused row breaks one rule only, so a failure points to one check. The limits are
// inclusive: 1920, 1080 and 150000 start, one more of any does not. Read as unsigned, -1 becomes
// 4294967295 and exceeds the width limit. The negative height comes with type 0, so the size is
// checked for audio-only recordings as well. Types 0, 1 and 2 are the accepted ones.
INSTANTIATE_TEST_SUITE_P(
    Rows, AVRecordStartTest,
    ::testing::Values(StartRow{"largest_size_and_bit_rate_start", 1920, 1080, 150000, 2, false, true},
                      StartRow{"audio_only_starts", 320, 240, 500, 0, false, true},
                      StartRow{"video_only_starts", 320, 240, 500, 1, false, true},
                      StartRow{"width_1921", 1921, 1080, 1500, 2, false, false},
                      StartRow{"height_1081", 1920, 1081, 1500, 2, false, false},
                      StartRow{"bit_rate_150001", 1920, 1080, 150001, 2, false, false},
                      StartRow{"negative_width_read_unsigned", -1, 240, 1500, 2, false, false},
                      StartRow{"negative_height_read_unsigned", 320, -2, 1500, 0, false, false},
                      StartRow{"empty_path", 320, 240, 500, 2, true, false},
                      StartRow{"record_type_3_is_refused", 320, 240, 500, 3, false, false},
                      StartRow{"negative_record_type_is_refused", 320, 240, 500, -1, false, false}),
    [](const ::testing::TestParamInfo<StartRow>& info) { return std::string(info.param.name); });

// The second call asks for a different type, yet it changes nothing: there is still one start
// event and one success line, and the final Stop closes one writer. This refusal is visible to the
// caller by the return value and the log, with no error event.
TEST_F(AVRecordTest, ASecondStartIsRefusedWithoutAnEventAndLeavesTheRecording) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  ASSERT_EQ(recorder->Start(kAVRecordAudioOnly, Layout()), 0);
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), -1);
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] AVRecordImpl Start error, recording existed!\n"), 1);
  EXPECT_TRUE(events_.errors().empty());
  EXPECT_EQ(events_.starts().size(), 1u);
  EXPECT_EQ(Logged("Start success"), 1);
  EXPECT_EQ(recorder->Stop(), 0);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl record_write_ins_ close success\n"), 1);
}

TEST_F(AVRecordTest, StopWhenIdleLogsTheWholeTeardownWithoutAnEvent) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  // Removes the constructor's lines, leaving only what Stop logs.
  log_.Clear();
  EXPECT_EQ(recorder->Stop(), 0);
  EXPECT_TRUE(LoggedInOrder({
      "[avrecord] ~~AVRecordImpl stop\n",
      "[avrecord] AVRecordImpl StopAsyn\n",
      "[avrecord] AVRecordImpl video_hook_thread join success\n",
      "[avrecord] AVRecordImpl audio_hook_thread join success\n",
      "[avrecord] AVRecordImpl audio_codec_->Close() success\n",
      "[avrecord] AVRecordImpl av_packet_free(&audio_pkt_) success\n",
      "[avrecord] AVRecordImpl video_codec_->Close() success\n",
      "[avrecord] AVRecordImpl av_packet_free(&video_pkt_) success\n",
      "[avrecord] AVRecordImpl StopAsyn success\n",
  }));
  EXPECT_EQ(Logged("dispatch_cancel"), 0) << "no timer ran";
  EXPECT_EQ(Logged("record_write_ins_ close"), 0) << "no writer existed";
  EXPECT_TRUE(events_.errors().empty());
}

// Pins the order of the teardown. Each timer is cancelled before its thread is joined, video ahead
// of audio; both threads are joined before either codec is closed, so no tick can still be
// encoding; the writer is closed after the codecs.
TEST_F(AVRecordTest, StopAfterARecordingCancelsBothTimersAndClosesTheFile) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  ASSERT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), 0);
  clock_.Advance(std::chrono::milliseconds(200));
  // Start's lines go away here, so the order below is matched against the teardown alone.
  log_.Clear();
  EXPECT_EQ(recorder->Stop(), 0);
  EXPECT_TRUE(LoggedInOrder({
      "[avrecord] AVRecordImpl StopAsyn\n",
      "[avrecord] AVRecordImpl video_source_time_ dispatch_cancel success\n",
      "[avrecord] AVRecordImpl video_hook_thread join success\n",
      "[avrecord] AVRecordImpl audio_source_time_ dispatch_cancel begin\n",
      "[avrecord] AVRecordImpl audio_source_time_ dispatch_cancel success\n",
      "[avrecord] AVRecordImpl audio_hook_thread join success\n",
      "[avrecord] AVRecordImpl audio_codec_->Close() success\n",
      "[avrecord] AVRecordImpl StopAsyn, buffer_inuse:0\n",
      "[avrecord] AVRecordImpl video_codec_->Close() success\n",
      "[avrecord] AVRecordImpl record_write_ins_ close success\n",
      "[avrecord] AVRecordImpl StopAsyn success\n",
  }));
  EXPECT_TRUE(events_.errors().empty());
  // Idle again: a new recording starts.
  EXPECT_EQ(recorder->Start(kAVRecordAudioOnly, Layout()), 0);
  EXPECT_EQ(recorder->Stop(), 0);
}

// ---- writer and encoder failures ----

struct WriterRow {
  const char* name;
  bool with_callback;
};
void PrintTo(const WriterRow& row, std::ostream* os) { *os << row.name; }

class AVRecordWriterFailureTest : public AVRecordTest, public ::testing::WithParamInterface<WriterRow> {};

// The failure comes from the writer, past all the parameter checks: the path holds no refused
// character and is not empty. Start then runs the whole teardown before it returns -1.
TEST_P(AVRecordWriterFailureTest, AWriterThatCannotOpenFailsStart) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  // Undoes the callback that MakeRecorder attached, so the row without one tests the same failure
  // with nobody to tell.
  if (!GetParam().with_callback) recorder->SetEventCallback(nullptr);
  // A file where the folder should be.
  AVRecordMixConfig config = Config();
  // The temporary stream is closed at the end of the statement, so the file is in place before the
  // writer tries to use that path as a folder.
  std::ofstream(config.record_path) << "not a folder";
  ASSERT_EQ(recorder->InitMix(config), 0);
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), -1);
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] record_write_ins_ Start failed, ret:-1\n"), 1);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl StopAsyn success\n"), 1);
  if (GetParam().with_callback) {
    // Exactly one event is expected: the writer's own code and text, with no general failure event
    // after it.
    EXPECT_EQ(events_.errors(), (ErrorList{{-10001, "Openfile failed"}}));
  } else {
    EXPECT_TRUE(events_.errors().empty());
    EXPECT_EQ(Logged("OnErrorCallback"), 0);
  }
  EXPECT_TRUE(events_.starts().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, AVRecordWriterFailureTest,
                         ::testing::Values(WriterRow{"with_a_callback", true}, WriterRow{"without_a_callback", false}),
                         [](const ::testing::TestParamInfo<WriterRow>& info) { return std::string(info.param.name); });

struct StreamSizeRow {
  const char* name;
  int32_t width;
  int32_t height;
};
void PrintTo(const StreamSizeRow& row, std::ostream* os) { *os << row.name; }

class AVRecordStreamSizeTest : public AVRecordTest, public ::testing::WithParamInterface<StreamSizeRow> {};

// Sizes within the limits that the file's video stream still refuses: the
// application hears of it, and no file is left.
TEST_P(AVRecordStreamSizeTest, AStreamThatCannotOpenEndsWithTheErrorEvent) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  ASSERT_EQ(recorder->InitMix(Config(GetParam().width, GetParam().height)), 0);
  // Widths 0 and 321 are both below 1920, so the parameter check lets them through and the refusal
  // happens later, when the stream is opened. That is why the event is the general one and not the
  // parameter event.
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), -1);
  EXPECT_EQ(events_.errors(), ErrorList{kRecordFailedEvent});
  EXPECT_TRUE(events_.starts().empty());
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl StopAsyn success\n"), 1);
  // is_empty throws when the path does not exist, so this also shows that the writer had got as
  // far as creating the folder.
  EXPECT_TRUE(fs::is_empty(dir_ / "out"));
  EXPECT_EQ(recorder->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AVRecordStreamSizeTest,
                         ::testing::Values(StreamSizeRow{"width_0", 0, 240}, StreamSizeRow{"odd_width", 321, 240}),
                         [](const ::testing::TestParamInfo<StreamSizeRow>& info) {
                           return std::string(info.param.name);
                         });

// The type decides which encoders are needed: 0 audio, 1 video, 2 both. Each row refuses one
// encoder that its type uses.
struct EncoderRow {
  const char* name;
  int32_t type;
  int32_t width;
  bool refuse_audio;
  bool refuse_video;
};
void PrintTo(const EncoderRow& row, std::ostream* os) { *os << row.name; }

class AVRecordEncoderFailureTest : public AVRecordTest, public ::testing::WithParamInterface<EncoderRow> {};

// The encoders open before the timers start, so a refusal leaves no timer to cancel. The counts
// are taken before the second Start, which fails in the same way and would add its own lines.
TEST_P(AVRecordEncoderFailureTest, AnEncoderThatCannotOpenFailsStartAndLeavesTheRecorderIdle) {
  const EncoderRow& row = GetParam();
  AVRecordEnvironment environment;
  // Only the factory that must fail is replaced; the other one stays unset in the environment.
  if (row.refuse_audio) environment.make_audio_codec = [](int32_t) { return std::make_shared<RefusingCodec>(); };
  if (row.refuse_video) environment.make_video_codec = [] { return std::make_shared<RefusingCodec>(); };
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder(std::move(environment));
  ASSERT_EQ(recorder->InitMix(Config(row.width, 240)), 0);
  EXPECT_EQ(recorder->Start(row.type, Layout()), -1);
  const ErrorList errors = events_.errors();
  EXPECT_EQ(errors, ErrorList{kRecordFailedEvent});
  EXPECT_EQ(Logged("encoder init failed"), 1);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl StopAsyn success\n"), 1);
  EXPECT_EQ(Logged("Start success"), 0);
  EXPECT_EQ(Logged("dispatch_cancel"), 0) << "no timer was started";
  // Idle: the next Start is not a second recording.
  EXPECT_EQ(recorder->Start(row.type, Layout()), -1);
  EXPECT_EQ(Logged("recording existed"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, AVRecordEncoderFailureTest,
    ::testing::Values(EncoderRow{"audio_only_without_its_encoder", 0, 320, true, false},
                      EncoderRow{"audio_of_an_av_recording", 2, 320, true, false},
                      EncoderRow{"video_without_its_encoder", 1, 320, false, true},
                      EncoderRow{"video_of_an_av_recording", 2, 320, false, true}),
    [](const ::testing::TestParamInfo<EncoderRow>& info) { return std::string(info.param.name); });

// ---- stop from inside an event ----

TEST_F(AVRecordTest, StopFromInsideTheWritersErrorEventReturns) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  events_.SetOnError([&] { EXPECT_EQ(recorder->Stop(), 0); });
  AVRecordMixConfig config = Config();
  std::ofstream(config.record_path) << "not a folder";
  ASSERT_EQ(recorder->InitMix(config), 0);
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), -1);
  // The hook refers to the local recorder while events_ lives longer, so it is removed before the
  // test goes on.
  events_.SetOnError(nullptr);
  EXPECT_EQ(recorder->Stop(), 0);  // waits for the teardown the event left
  // A lower bound: the teardown left by the event and the one run by this last Stop each log the
  // line, and Start's failure path may add another.
  EXPECT_GE(Logged("[avrecord] AVRecordImpl StopAsyn success\n"), 2);
  // Only the Stop made inside the event took that route; the one on the test thread did its work
  // directly.
  EXPECT_EQ(Logged("teardown on its own thread"), 1);
}

// The start event comes after the recording has succeeded, so Start still returns 0 although the
// hook has already ended the recording.
TEST_F(AVRecordTest, StopFromInsideTheStartEventEndsTheRecording) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  events_.SetOnStart([&] { EXPECT_EQ(recorder->Stop(), 0); });
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), 0);
  events_.SetOnStart(nullptr);
  // The next Start waits for that teardown and finds the recorder idle.
  EXPECT_EQ(recorder->Start(kAVRecordAudioOnly, Layout()), 0);
  EXPECT_EQ(Logged("recording existed"), 0);
  // One close while the second recording is running shows that the first writer was closed before
  // Start went ahead. The second close appears only after the last Stop.
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl record_write_ins_ close success\n"), 1);
  EXPECT_EQ(recorder->Stop(), 0);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl record_write_ins_ close success\n"), 2);
}

// Checks that Stop ends the recording at the moment it is called, not when the deferred teardown
// gets round to it. A push that slipped in between would reach a recording that is being taken
// apart.
TEST_F(AVRecordTest, StopFromInsideTheStartEventRefusesPushesAtOnce) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  events_.SetOnStart([&] { EXPECT_EQ(recorder->Stop(), 0); });
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  // The user is registered and the frame below is well formed, so the refusal of the push can be
  // put down to the ended recording.
  ASSERT_EQ(recorder->AddAudioUser("u1", 0), 0);
  ASSERT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), 0);
  events_.SetOnStart(nullptr);
  // The teardown may not have run yet, but the recording is already over.
  std::vector<uint8_t> pcm(AVRecordImpl::kAudioSliceBytes, 0);
  AVAudioFrameData frame;
  frame.data = pcm.data();
  frame.size = static_cast<int32_t>(pcm.size());
  frame.sample_rate = AVRecordImpl::kAudioSampleRate;
  frame.channels = AVRecordImpl::kAudioChannels;
  // Counts samples per channel: two channels of 16-bit samples take 4 bytes.
  frame.samples = frame.size / 4;
  EXPECT_EQ(recorder->PushAudioFrame("u1", 0, frame), -1);
  EXPECT_EQ(recorder->Stop(), 0);
}

struct TickErrorRow {
  const char* name;
  bool audio;  // else the video tick's packets fail
};
void PrintTo(const TickErrorRow& row, std::ostream* os) { *os << row.name; }

class AVRecordTickErrorTest : public AVRecordTest, public ::testing::WithParamInterface<TickErrorRow> {
 protected:
  // The row's encoder stamps its packets backwards while *failing is set.
  AVRecordEnvironment FailingWhile(const bool* failing) const {
    const bool audio = GetParam().audio;
    AVRecordEnvironment environment;
    // The return type is spelled out because the two branches make different classes, and a lambda
    // cannot deduce one type from both.
    environment.make_audio_codec = [audio, failing](int32_t) -> std::shared_ptr<AVRecordCodec> {
      if (audio && *failing) return std::make_shared<BackwardsCodec>();
      return std::make_shared<PcmKeepingCodec>();
    };
    environment.make_video_codec = [audio, failing]() -> std::shared_ptr<AVRecordCodec> {
      if (!audio && *failing) return std::make_shared<BackwardsCodec>();
      return std::make_shared<PcmKeepingCodec>();
    };
    return environment;
  }
};

// The failure surfaces on a timer's thread, and so does the error event. A Stop that joined that
// thread from inside the event would wait for itself forever, so the teardown has to move to
// another thread. Afterwards the recorder must be idle and able to record again.
TEST_P(AVRecordTickErrorTest, StopFromAnErrorEventOnATickThreadDoesNotWaitForItself) {
  const bool audio = GetParam().audio;
  bool failing = true;  // only the first recording's encoder
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder(FailingWhile(&failing));
  const std::thread::id test_thread = std::this_thread::get_id();
  std::mutex hook_mutex;
  std::vector<std::thread::id> hook_threads;
  events_.SetOnError([&] {
    // Stop is called before the mutex is taken, so the lock is held only while the thread id is
    // stored.
    EXPECT_EQ(recorder->Stop(), 0);
    std::lock_guard<std::mutex> lock(hook_mutex);
    hook_threads.push_back(std::this_thread::get_id());
  });
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  // Audio goes into the Matroska file beside video that makes no packets.
  ASSERT_EQ(recorder->Start(audio ? kAVRecordAudioVideo : kAVRecordVideoOnly, Layout({{"a", "Ann", false}})), 0);
  // The second block or picture fails; the ticks after it find the
  // recording ending.
  clock_.Settle();
  // More ticks than the failure needs. The extra ones show that a recording already ending neither
  // reports again nor hangs.
  for (int i = 0; i < 12; ++i) clock_.Advance(AVRecordImpl::kAudioTickPeriod);
  // From here on the factories give codecs that make no packets, so the recording started below
  // cannot fail the same way.
  failing = false;
  EXPECT_EQ(recorder->Stop(), 0);  // waits for the teardown the event left
  // Cleared only after Stop has waited, because until then the hook may still be running on the
  // tick thread.
  events_.SetOnError(nullptr);
  {
    std::lock_guard<std::mutex> lock(hook_mutex);
    ASSERT_EQ(hook_threads.size(), 1u) << "the writer reports once";
    EXPECT_NE(hook_threads[0], test_thread) << "delivered on the tick thread";
  }
  EXPECT_EQ(events_.errors(), ErrorList{kRecordFailedEvent});
  EXPECT_EQ(Logged("teardown on its own thread"), 1);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl record_write_ins_ close success\n"), 1);
  // Idle: a new recording starts and ends.
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), 0);
  EXPECT_EQ(Logged("recording existed"), 0);
  EXPECT_EQ(recorder->Stop(), 0);
  // Still the one error from the first recording; the second added none.
  EXPECT_EQ(events_.errors().size(), 1u);
}

// On a test thread, Start would wait for a pending teardown. From the tick thread that teardown is
// itself waiting for, it must return -1 instead, with its own log line. Once the outer Stop has
// waited, Start works again.
TEST_P(AVRecordTickErrorTest, StartFromInsideTheErrorEventAfterItsStopIsRefused) {
  const bool audio = GetParam().audio;
  bool failing = true;  // only the first recording's encoder
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder(FailingWhile(&failing));
  // Atomics, because the hook writes these on the tick thread and the test reads them on its own.
  // The result begins at 0, so the expected -1 can only come from the refused Start.
  std::atomic<int> restarts{0};
  std::atomic<int32_t> restart_result{0};
  events_.SetOnError([&] {
    EXPECT_EQ(recorder->Stop(), 0);
    // The teardown waits for this tick: waiting for it here would hang.
    restart_result.store(recorder->Start(kAVRecordAudioVideo, Layout()));
    restarts.fetch_add(1);
  });
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  ASSERT_EQ(recorder->Start(audio ? kAVRecordAudioVideo : kAVRecordVideoOnly, Layout({{"a", "Ann", false}})), 0);
  clock_.Settle();
  for (int i = 0; i < 12; ++i) clock_.Advance(AVRecordImpl::kAudioTickPeriod);
  failing = false;
  EXPECT_EQ(recorder->Stop(), 0);
  events_.SetOnError(nullptr);
  EXPECT_EQ(restarts.load(), 1);
  EXPECT_EQ(restart_result.load(), -1);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl Start error, the last stop is still running\n"), 1);
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), 0);
  EXPECT_EQ(recorder->Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, AVRecordTickErrorTest,
                         ::testing::Values(TickErrorRow{"audio_tick", true}, TickErrorRow{"video_tick", false}),
                         [](const ::testing::TestParamInfo<TickErrorRow>& info) { return std::string(info.param.name); });

// ---- configuration and events ----

TEST_F(AVRecordTest, InitMixLogsWhatItStored) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  AVRecordMixConfig config = Config(640, 360, 800);
  config.encode_type = 1;
  EXPECT_EQ(recorder->InitMix(config), 0);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl InitMix, encode_type:1[0:quality, 1:cbr], room:room1, "
                                 "record_path:" + config.record_path + ", width:640, height:360, bitrate:800\n"),
            1);
}

struct OptionRow {
  const char* name;
  const char* key;
  const char* value;
  int32_t ret;
};
void PrintTo(const OptionRow& row, std::ostream* os) { *os << row.name; }

class AVRecordOptionTest : public AVRecordTest, public ::testing::WithParamInterface<OptionRow> {};

// Both parts must be non-empty. Accepted and refused calls log the same key and value and differ
// in the level, the wording and the return value.
TEST_P(AVRecordOptionTest, OptionsNeedAKeyAndAValue) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  const OptionRow& row = GetParam();
  EXPECT_EQ(recorder->SetFilterOption(row.key, row.value), row.ret);
  const std::string tail = std::string(" key:") + row.key + ", value:" + row.value + "\n";
  if (row.ret == 0) {
    EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl SetFilterOption," + tail), 1);
  } else {
    EXPECT_EQ(log_.Count(kLogError, "[avrecord] AVRecordImpl SetFilterOption ERROR," + tail), 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, AVRecordOptionTest,
                         ::testing::Values(OptionRow{"key_and_value", "vpm_timestamp", "xenable=1", 0},
                                           OptionRow{"empty_key", "", "xenable=1", -1},
                                           OptionRow{"empty_value", "vpm_logo", "", -1}),
                         [](const ::testing::TestParamInfo<OptionRow>& info) { return std::string(info.param.name); });

TEST_F(AVRecordTest, WithoutACallbackFailuresAreOnlyLogged) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  EXPECT_EQ(recorder->SetEventCallback(nullptr), 0);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordImpl SetEventCallback null\n"), 1);
  // Width 1921 is one over the limit, which InitMix accepts and Start refuses. It is a simple way
  // to cause an error that would otherwise be sent as an event.
  ASSERT_EQ(recorder->InitMix(Config(1921, 240)), 0);
  EXPECT_EQ(recorder->Start(kAVRecordAudioVideo, Layout()), -1);
  EXPECT_TRUE(events_.errors().empty());
  EXPECT_EQ(Logged("OnErrorCallback"), 0);
}

// The start event has no receiver, since the callback is attached only once the recording runs.
// Changing it then must be accepted, and pausing, resuming and stopping afterwards must raise no
// error.
TEST_F(AVRecordTest, ACallbackSetWhileRecordingGetsTheWritersEvents) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  recorder->SetEventCallback(nullptr);
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  ASSERT_EQ(recorder->Start(kAVRecordAudioOnly, Layout()), 0);
  EXPECT_TRUE(events_.starts().empty());
  EXPECT_EQ(recorder->SetEventCallback(&events_), 0);
  EXPECT_EQ(recorder->Pause(), 0);
  EXPECT_EQ(recorder->Resume(), 0);
  EXPECT_EQ(recorder->Stop(), 0);
  EXPECT_TRUE(events_.errors().empty());
}

// ---- members of Update ----

TEST_F(AVRecordTest, UpdateKeepsOneMemberPerKeyAndTheLayoutOrder) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  ASSERT_EQ(recorder->Start(kAVRecordVideoOnly, Layout({{"a", "Ann", false},
                                                        {"b", "Bo", true},
                                                        {"a", "Ann", false},
                                                        {"b", "Bo", true},
                                                        {"b", "Bo", false}})),
            0);
  EXPECT_TRUE(LoggedInOrder({
      "[avrecord] AVRecordImpl Start,video_mixer_users:a, name:Ann, is_screen:0\n",
      "[avrecord] AVRecordImpl Start,video_mixer_users:b, name:Bo, is_screen:1\n",
      "[avrecord] AVRecordImpl Update, type:1,[0:overlap, 1:tile, 2:screen], align:0[0:top, 1:bot, 2:left, 3:right]\n",
      "[avrecord] AVRecordImpl Update, member_map_ add userid:a, name:Ann\n",
      "[avrecord] AVRecordImpl Update, member_map_ add userid:video_share_b, name:Bo\n",
      "[avrecord] AVRecordImpl Update, member_map_ add userid:b, name:Bo\n",
      "[avrecord] AVRecordImpl Update, video_real_members_ push userid:a\n",
      "[avrecord] AVRecordImpl Update, video_real_members_ push userid:video_share_b\n",
      "[avrecord] AVRecordImpl Update, video_real_members_ push err, user already existed, userid:a\n",
      "[avrecord] AVRecordImpl Update, video_real_members_ push userid:b\n",
  }));
  EXPECT_EQ(Logged("member_map_ add"), 3);
  EXPECT_EQ(Logged("push err"), 1) << "a repeated screen entry is skipped silently";
  log_.Clear();
  // Only the key video_share_b is left in the new layout. The members a and b are deleted, nothing
  // is added because that key was already in the map, and the ordered list is built anew from one
  // entry.
  EXPECT_EQ(recorder->Update(Layout({{"b", "Bo", true}})), 0);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl Update, member_map_ del userid:a\n"), 1);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl Update, member_map_ del userid:b\n"), 1);
  EXPECT_EQ(Logged("member_map_ del"), 2);
  EXPECT_EQ(Logged("member_map_ add"), 0);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl Update, video_real_members_ push userid:video_share_b\n"), 1);
  EXPECT_EQ(recorder->Stop(), 0);
}

// The member map is kept for every type of recording, while the ordered list belongs to the video
// side and is not touched here.
TEST_F(AVRecordTest, AnAudioOnlyRecordingKeepsNoVideoMemberList) {
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder();
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  ASSERT_EQ(recorder->Start(kAVRecordAudioOnly, Layout({{"a", "Ann", false}})), 0);
  EXPECT_EQ(Logged("member_map_ add userid:a"), 1);
  EXPECT_EQ(Logged("video_real_members_"), 0);
  EXPECT_EQ(recorder->Stop(), 0);
}

struct CarriedRow {
  const char* name;
  int32_t type;
};
void PrintTo(const CarriedRow& row, std::ostream* os) { *os << row.name; }

class AVRecordCarriedMemberTest : public AVRecordTest, public ::testing::WithParamInterface<CarriedRow> {};

// A registration made before the first Start has to outlast Stop. Each recording uses its own
// sample level, 5 and then 6, so a slice left over from the first would be seen in the second.
TEST_P(AVRecordCarriedMemberTest, AudioMembersRegisteredOnceAreMixedInTheNextRecording) {
  const int32_t type = GetParam().type;
  // The test keeps its own share of each codec, so the samples can still be read after the
  // recorder has finished with it. It stands before the recorder because the factory refers to it.
  std::vector<std::shared_ptr<PcmKeepingCodec>> codecs;  // one per recording
  AVRecordEnvironment environment;
  environment.make_audio_codec = [&](int32_t) {
    codecs.push_back(std::make_shared<PcmKeepingCodec>());
    return codecs.back();
  };
  environment.make_video_codec = [] { return std::make_shared<PcmKeepingCodec>(); };
  std::unique_ptr<AVRecordImpl> recorder = MakeRecorder(std::move(environment));
  ASSERT_EQ(recorder->InitMix(Config()), 0);
  ASSERT_EQ(recorder->AddAudioUser("u1", 0), 0);
  const std::vector<int16_t> slice(AVRecordImpl::kAudioSliceBytes / 2, 0);
  auto push = [&](int16_t level) {
    // This buffer lives only until the lambda returns, so the frame's data pointer is valid just
    // for the duration of the push.
    std::vector<int16_t> samples(slice.size(), level);
    AVAudioFrameData frame;
    frame.data = reinterpret_cast<uint8_t*>(samples.data());
    frame.size = static_cast<int32_t>(AVRecordImpl::kAudioSliceBytes);
    frame.sample_rate = AVRecordImpl::kAudioSampleRate;
    frame.channels = AVRecordImpl::kAudioChannels;
    frame.samples = frame.size / 4;
    return recorder->PushAudioFrame("u1", 0, frame);
  };
  for (int16_t level : {int16_t{5}, int16_t{6}}) {
    ASSERT_EQ(recorder->Start(type, Layout()), 0);
    // Lets the first tick pass before anything is pushed, which is where the leading silent slice
    // comes from.
    clock_.Settle();
    // One push per tick: each slice is taken up by the tick that follows it, so the four slices
    // arrive with no gap between them.
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(push(level), 0) << "level " << level;
      clock_.Advance(AVRecordImpl::kAudioTickPeriod);
    }
    EXPECT_EQ(recorder->Stop(), 0);
  }
  ASSERT_EQ(codecs.size(), 2u);
  EXPECT_EQ(Logged("AddAudioUser, userid:"), 1);
  for (size_t recording = 0; recording < 2; ++recording) {
    const int16_t level = recording == 0 ? 5 : 6;
    const std::vector<int16_t> mixed = codecs[recording]->samples();
    // The first tick's silent slice, four of the member's, the padding.
    ASSERT_EQ(mixed.size(), 5u * 1024 * 2) << recording;
    const auto first = std::find(mixed.begin(), mixed.end(), level);
    // The member's first sample stands exactly one slice in. Together with the two counts this
    // shows that the level passes through the mixer unchanged, that no slice is lost or doubled,
    // and that all other values are zero.
    ASSERT_EQ(first - mixed.begin(), static_cast<long>(slice.size())) << recording;
    EXPECT_EQ(std::count(mixed.begin(), mixed.end(), level), static_cast<long>(4 * slice.size())) << recording;
    EXPECT_EQ(std::count(mixed.begin(), mixed.end(), int16_t{0}), static_cast<long>(mixed.size() - 4 * slice.size()));
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, AVRecordCarriedMemberTest,
                         ::testing::Values(CarriedRow{"audio_only", kAVRecordAudioOnly},
                                           CarriedRow{"audio_and_video", kAVRecordAudioVideo}),
                         [](const ::testing::TestParamInfo<CarriedRow>& info) { return std::string(info.param.name); });

// ---- views ----

TEST_F(AVRecordTest, TheSingleViewOnlyConfiguresEventsAndPlaceholdersAndStops) {
  AVRecordSingle* single = CreateAVRecordSingle();
  ASSERT_NE(single, nullptr);
  EXPECT_EQ(Logged("[avrecord] AVRecordSingle ctor\n"), 1);
  log_.Clear();
  // Pointers to members let one loop call each operation; all share the same signature.
  for (int32_t (AVRecordSingle::*op)() : {&AVRecordSingle::Reserved0, &AVRecordSingle::Reserved1,
                                          &AVRecordSingle::Reserved2, &AVRecordSingle::Reserved3,
                                          &AVRecordSingle::Reserved4, &AVRecordSingle::Reserved5,
                                          &AVRecordSingle::Reserved6}) {
    EXPECT_EQ((single->*op)(), 0);
  }
  EXPECT_TRUE(log_.Lines().empty()) << "the other operations do nothing";
  EXPECT_EQ(single->SetEventCallback(&events_), 0);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl SetEventCallback\n"), 1);
  // The test writes no such image, so the path is accepted without the file being there.
  EXPECT_EQ(single->SetPlaceHoldPath("u1", (dir_ / "p.png").string()), 0);
  EXPECT_EQ(single->EnablePlaceHold("u1", 0), 0);
  EXPECT_EQ(single->Stop(), 0);
  EXPECT_EQ(Logged("[avrecord] AVRecordImpl StopAsyn success\n"), 1);
  // Destruction stops the recorder first, then the view's destructor logs, and the recorder's own
  // destructor comes last.
  DestroyAVRecordSingle(single);
  EXPECT_TRUE(LoggedInOrder({"[avrecord] ~~AVRecordImpl stop\n", "[avrecord] AVRecordSingle dtor\n",
                             "[avrecord] AVRecordImpl ~AVRecordImpl()\n"}));
  EXPECT_TRUE(events_.errors().empty());
  // A null pointer is accepted and ignored.
  DestroyAVRecordSingle(nullptr);
}

TEST_F(AVRecordTest, TheMixViewsReservedOperationsDoNothing) {
  AVRecordMix* mix = CreateAVRecordMix();
  ASSERT_NE(mix, nullptr);
  EXPECT_EQ(Logged("[avrecord] AVRecordMix ctor\n"), 1);
  log_.Clear();
  for (int32_t (AVRecordMix::*op)() : {&AVRecordMix::Reserved1, &AVRecordMix::Reserved2, &AVRecordMix::Reserved3,
                                       &AVRecordMix::Reserved4, &AVRecordMix::Reserved5, &AVRecordMix::Reserved6,
                                       &AVRecordMix::Reserved7}) {
    EXPECT_EQ((mix->*op)(), 0);
  }
  EXPECT_TRUE(log_.Lines().empty());
  // No Stop was called before this, so the teardown lines expected below come from the destruction
  // itself, and they precede both destructors' lines.
  DestroyAVRecordMix(mix);
  EXPECT_TRUE(LoggedInOrder({"[avrecord] ~~AVRecordImpl stop\n", "[avrecord] AVRecordImpl StopAsyn success\n",
                             "[avrecord] AVRecordMix dtor\n", "[avrecord] AVRecordImpl ~AVRecordImpl()\n"}));
  DestroyAVRecordMix(nullptr);
}

}  // namespace
}  // namespace brisko
