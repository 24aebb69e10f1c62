// The adapter over the library's real mixing recorder: a local camera at
// 15 fps and a microphone recorded for 3 s, read back by ffprobe; a path the
// recorder refuses reported through the event callback.

#include "mervo/mervo_sdk/src/nq_rtc_local_record.h"
#include "mervo/mervo_sdk/src/nq_rtc_local_record_test_support.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace fs = std::filesystem;
using testsupport::probeEntries;
using testsupport::programOnPath;
using testsupport::programOutput;

// Feeds the recorder with pushed camera and microphone data, then checks the callbacks it raised
// and the files it left on disk. Events stores callbacks under a mutex, because they arrive on the
// thread of the RecordCallback that wraps it, and the fixture gives a test an empty folder. Both
// tests end in the same order: stop, detach the callback, drop the recorder, wait until the holder
// is idle, then read the results. Reading earlier could miss a callback still in its queue.
class Events : public NqRTCLocalRecordCallback {
 public:
  void onLocalRecordError(int32_t code, const char* message) override {
    std::lock_guard<std::mutex> lock(mutex);
    errors.push_back(code);
    (void)message;
  }
  void onLocalRecordStarted(const char* path) override {
    std::lock_guard<std::mutex> lock(mutex);
    started.push_back(path);
  }
  std::mutex mutex;
  std::vector<int32_t> errors;
  std::vector<std::string> started;
};

class NqRTCLocalRecordPeerTest : public ::testing::Test {
 protected:
  // A skip here bypasses the test body, but gtest still calls TearDown, then with an empty dir_.
  void SetUp() override {
    if (!programOnPath("ffprobe")) GTEST_SKIP() << "ffprobe missing";
    // The process id keeps parallel runs apart; tests within one process share the name, so
    // leftovers are removed first.
    dir_ = fs::temp_directory_path() / ("local_record_peer_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Searches recursively, so the tests do not depend on how the recorder arranges folders below
  // dir_.
  std::vector<fs::path> files() {
    std::vector<fs::path> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
      if (entry.is_regular_file()) out.push_back(entry.path());
    return out;
  }
  fs::path dir_;
};

TEST_F(NqRTCLocalRecordPeerTest, CameraAndMicrophoneGiveOneFileFfprobeReads) {
  auto record = std::make_shared<NqRTCLocalRecord>("rec");
  record->createLocalConsumers();
  Events events;
  RecordCallback holder(&events);
  record->setEventCallback(&holder);
  record->setConfig({"peer", dir_.string() + "/", 320, 240, 500, 0});
  auto camera = std::make_shared<testing::PushVideoSource>();
  auto mic = std::make_shared<testing::PushAudioSource>();
  record->setLocalVideoSource("me", camera);
  record->setLocalMicAudioSource("me", mic);
  const int32_t micKind = NqRTCLocalRecord::kAudioMic;
  record->addAudioUser("me", &micKind);
  NqRTCLocalRecord::RecordStartInfo info;
  info.members = {{"me", "Me", false}};
  info.layout = 1;
  const int32_t type = NqRTCLocalRecord::kRecordAudioVideo;
  record->start(&type, info);

  const auto begin = std::chrono::steady_clock::now();
  std::atomic<bool> running{true};
  std::thread audio([&] {
    // Sleeping until a fixed schedule, not for 10 ms after the work, keeps late wake-ups from
    // adding up and starving the audio.
    auto next = std::chrono::steady_clock::now();
    while (running) {
      mic->deliver10ms();
      next += std::chrono::milliseconds(10);
      std::this_thread::sleep_until(next);
    }
  });
  auto next = begin;
  // 66667 us is one fifteenth of a second, so about 45 frames are delivered in the 3 s.
  while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(3)) {
    camera->deliverI420(320, 240, 15);
    next += std::chrono::microseconds(66667);
    std::this_thread::sleep_until(next);
  }
  // The audio thread uses mic and running by reference, so it is joined before the recorder stops
  // and before those locals go.
  running = false;
  audio.join();
  record->stop();
  record->setEventCallback(nullptr);
  record.reset();
  // Raised outside a record slot: delivered on the holder's own thread.
  holder.waitIdle();

  // Listed before probeEntries is given a log path in the same folder, so that log cannot count as
  // a second recording.
  const auto written = files();
  ASSERT_EQ(written.size(), 1u);
  {
    std::lock_guard<std::mutex> lock(events.mutex);
    EXPECT_TRUE(events.errors.empty());
    ASSERT_EQ(events.started.size(), 1u);
  }
  int code = 0;
  const std::string streams = programOutput({"ffprobe", "-v", "error", "-show_entries",
                                             "stream=codec_type,codec_name,width,height", "-of", "csv=p=0",
                                             written[0].string()},
                                            &code);
  ASSERT_EQ(code, 0) << streams;
  std::vector<std::string> rows;
  std::istringstream lines(streams);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty()) rows.push_back(line);
  // The order of streams in the file is not part of the check; sorted, "aac" comes before "h264".
  // An audio row has no width or height, hence its two fields.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"aac,audio", "h264,video,320,240"})) << streams;
  const auto format = probeEntries(written[0], "format=duration,format_name", dir_ / "ffprobe.log");
  ASSERT_TRUE(format.count("duration"));
  // Accepts 2.5 to 3.5 s, since thread timing moves both ends of the recording.
  EXPECT_NEAR(std::atof(format.at("duration").c_str()), 3.0, 0.5);
  // ffprobe gives a list of names for this container, so one name is searched for instead of
  // comparing the whole text.
  EXPECT_NE(format.at("format_name").find("matroska"), std::string::npos);
}

TEST_F(NqRTCLocalRecordPeerTest, APathTheRecorderRefusesIsReportedAndWritesNothing) {
  auto record = std::make_shared<NqRTCLocalRecord>("rec");
  Events events;
  RecordCallback holder(&events);
  record->setEventCallback(&holder);
  // The bar in the folder name is what makes this path differ from the first test's.
  record->setConfig({"peer", (dir_ / "a|b").string() + "/", 320, 240, 500, 0});
  NqRTCLocalRecord::RecordStartInfo info;
  info.members = {{"me", "Me", false}};
  const int32_t type = NqRTCLocalRecord::kRecordAudioVideo;
  record->start(&type, info);
  record->stop();
  record->setEventCallback(nullptr);
  record.reset();
  holder.waitIdle();
  std::lock_guard<std::mutex> lock(events.mutex);
  // Later errors are tolerated; the first one must carry the code. The assertion also guards the
  // index below.
  ASSERT_FALSE(events.errors.empty());
  EXPECT_EQ(events.errors[0], -10002);
  EXPECT_TRUE(events.started.empty());
  // files() counts regular files, so a folder left behind would not fail this.
  EXPECT_TRUE(files().empty());
}

}  // namespace
}  // namespace mervo
