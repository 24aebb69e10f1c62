#include "mervo/modules/sink/rtmp/rtmp_sink_manager.h"

#include "brisko/brisko.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "mervo/modules/media_source/thread_count_test_support.h"
#include "mervo/modules/sink/rtmp/rtmp_sink_test_support.h"
#include "mervo/modules/sink/rtmp/rtmp_test_support.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace rtmp_sink_manager_test {

using testing::MediaLogCapture;
using testing::noPusherThreadsLeft;
using testing::pusherThreads;
using testing::StreamPublishers;

constexpr char kRoom[] = "R";
constexpr char kUser[] = "U";


RtmpSinkConfig debugConfig() {
  RtmpSinkConfig config;
  config.room_id = kRoom;
  config.local_user_id = "me";
  config.debug_server_ip = "127.0.0.1";
  config.debug_server_port = 1935;  // the stand-in publishers never connect
  return config;
}

// A unit and a 10 ms PCM block as the SDK hands them over.
struct Frames {
  std::vector<uint8_t> unit = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
  std::vector<uint8_t> pcm = std::vector<uint8_t>(1920, 0x11);
  MERVOVideoFrame video() {
    MERVOVideoFrame frame;
    frame.pixelFormat = 99;
    frame.data = unit.data();
    frame.length = static_cast<int32_t>(unit.size());
    frame.width = 640;
    frame.height = 360;
    return frame;
  }
  MERVOAudioFrame audio() {
    MERVOAudioFrame frame;
    frame.data = pcm.data();
    frame.length = static_cast<uint32_t>(pcm.size());
    frame.sample_rate = 48000;
    frame.channel = 2;
    return frame;
  }
};

class RtmpSinkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { manager_ = std::make_unique<RtmpSinkManager>(debugConfig(), publishers_.hooks()); }
  void TearDown() override { manager_.reset(); }

  void pushVideo(NqRTCVideoRenderCallback* sink, int32_t type, const char* user = kUser) {
    MERVOVideoFrame frame = frames_.video();
    sink->onRenderVideoFrame(user, type, &frame);
  }
  void pushAudio(NqRTCAudioFramePlayCallback* sink, int32_t kind, const char* user = kUser) {
    MERVOAudioFrame frame = frames_.audio();
    sink->onAudioFrame(kind, &frame, user);
  }
  static size_t lines(const std::string& text) { return MediaLogCapture::matching(text).size(); }
  // A pusher of the stream publishes: its publisher started and the pusher
  // said so, after which it hands frames on.
  bool waitPublishing(const std::string& stream) {
    if (!publishers_.waitLive(stream)) return false;
    const std::string tail = std::string("/live/") + kRoom + "-" + stream;
    const auto published = [&] {
      for (const auto& line : MediaLogCapture::matching("<RTMPLOG>rtmp connect success... url:")) {
        const std::string& text = line.message;
        if (text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0) return true;
      }
      return false;
    };
    for (int waited = 0; waited < StreamPublishers::kBoundMs && !published(); waited += 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return published();
  }

  MediaLogCapture log_;
  StreamPublishers publishers_;
  Frames frames_;
  std::unique_ptr<RtmpSinkManager> manager_;
};

TEST_F(RtmpSinkManagerTest, SmallStreamAfterBigReplacesTheCameraPusher) {
  manager_->GetRtmpVideoSinkCallBack(kUser, 0);
  ASSERT_TRUE(waitPublishing("U"));

  manager_->GetRtmpVideoSinkCallBack(kUser, 1);
  ASSERT_TRUE(waitPublishing("small_U"));
  EXPECT_EQ(publishers_.stream("U").live, 0) << "the big stream ended";
  const auto change = MediaLogCapture::matching(
      "RtmpSink::CheckMediaChange video type change from 0 to 1 roomid:R, userid:U");
  ASSERT_EQ(change.size(), 1u);
  EXPECT_EQ(change[0].level, kLogWarn);
  EXPECT_EQ(manager_->GetRtmpVideoCount(kUser), 1);
}

TEST_F(RtmpSinkManagerTest, FreeingCameraVideoKeepsThePusherWhileMicrophoneAudioIsRelayed) {
  NqRTCAudioFramePlayCallback* audio = manager_->GetRtmpAudioSinkCallBack(kUser, false);
  NqRTCVideoRenderCallback* video = manager_->GetRtmpVideoSinkCallBack(kUser, 0);
  ASSERT_TRUE(waitPublishing("U"));

  manager_->FreeRtmpVideoSinkCallBack(kUser, 0);
  EXPECT_EQ(manager_->GetRtmpVideoCount(kUser), 0);
  EXPECT_EQ(publishers_.created(), 1);
  EXPECT_EQ(publishers_.destroyed(), 0);
  EXPECT_EQ(lines("RtmpSink dtor"), 0u);
  // The same sink still relays the microphone; the camera's gate is shut.
  pushAudio(audio, 1);
  pushVideo(video, 0);
  EXPECT_EQ(publishers_.stream("U").audioPushes, 1);
  EXPECT_EQ(publishers_.stream("U").videoPushes, 0);

  manager_->FreeRtmpAudioSinkCallBack(kUser, false);
  EXPECT_EQ(publishers_.destroyed(), 1);
  EXPECT_EQ(lines("RtmpSink dtor, roomid:R userid:U"), 1u);
}

TEST_F(RtmpSinkManagerTest, StreamTypeChoosesThePusherAndItsLogName) {
  struct Row {
    int32_t type;
    const char* enableLine;
    const char* stream;  // null: no pusher
    int32_t videoCount;
  };
  const Row rows[] = {
      {0, "RtmpSink::EnableVideo BigVideo RtmpSink for R-U to 1", "U", 1},
      {1, "RtmpSink::EnableVideo SmallVideo RtmpSink for R-U to 1", "small_U", 1},
      {2, "RtmpSink::EnableVideo ScreenVideo RtmpSink for R-U to 1", "share_U", 1},
      {7, "RtmpSink::EnableVideo UnknownVideo RtmpSink for R-U to 1", nullptr, 0},
      {-1, "RtmpSink::EnableVideo UnknownVideo RtmpSink for R-U to 1", nullptr, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    StreamPublishers publishers;
    MediaLogCapture::clear();
    {
      RtmpSinkManager manager(debugConfig(), publishers.hooks());
      manager.GetRtmpVideoSinkCallBack(kUser, row.type);
      EXPECT_EQ(lines(row.enableLine), 1u);
      EXPECT_EQ(manager.GetRtmpVideoCount(kUser), row.videoCount);
      if (row.stream != nullptr) {
        EXPECT_TRUE(publishers.waitLive(row.stream));
        EXPECT_EQ(lines("<RTMPLOG>RtmpPusher ctor"), 1u);
      } else {
        EXPECT_EQ(lines("<RTMPLOG>RtmpPusher ctor"), 0u);
        EXPECT_EQ(publishers.created(), 0);
      }
    }
    EXPECT_EQ(publishers.destroyed(), publishers.created());
  }
}

TEST_F(RtmpSinkManagerTest, FramesReachThePusherOfTheirKind) {
  // Only the screen's audio and the microphone are wanted: both pushers
  // exist, neither video gate is open.
  NqRTCAudioFramePlayCallback* audio = manager_->GetRtmpAudioSinkCallBack(kUser, true);
  manager_->GetRtmpAudioSinkCallBack(kUser, false);
  auto* video = dynamic_cast<NqRTCVideoRenderCallback*>(audio);
  ASSERT_NE(video, nullptr);
  ASSERT_TRUE(waitPublishing("U"));
  ASSERT_TRUE(waitPublishing("share_U"));

  struct Row {
    const char* name;
    bool isVideo;
    int32_t kindOrType;
    const char* stream;  // null: dropped
  };
  const Row rows[] = {
      {"screen video reaches the screen pusher with its gate shut", true, 2, "share_U"},
      {"camera video waits for its gate", true, 0, nullptr},
      {"small camera video waits for its gate", true, 1, nullptr},
      {"an unknown stream type is dropped", true, 3, nullptr},
      {"microphone audio reaches the camera pusher", false, 1, "U"},
      {"screen audio reaches the screen pusher", false, 3, "share_U"},
      {"audio of kind 2 is dropped", false, 2, nullptr},
      {"the remote mix is dropped", false, 4, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const StreamPublishers::Stream camera = publishers_.stream("U");
    const StreamPublishers::Stream screen = publishers_.stream("share_U");
    if (row.isVideo) {
      pushVideo(video, row.kindOrType);
    } else {
      pushAudio(audio, row.kindOrType);
    }
    const int cameraGot = publishers_.stream("U").videoPushes + publishers_.stream("U").audioPushes -
                          camera.videoPushes - camera.audioPushes;
    const int screenGot = publishers_.stream("share_U").videoPushes + publishers_.stream("share_U").audioPushes -
                          screen.videoPushes - screen.audioPushes;
    const std::string to = row.stream != nullptr ? row.stream : "";
    EXPECT_EQ(cameraGot, to == "U" ? 1 : 0);
    EXPECT_EQ(screenGot, to == "share_U" ? 1 : 0);
  }
}

TEST_F(RtmpSinkManagerTest, FrameRecordsCarryTheUnitAndThePcmAsTheyCame) {
  NqRTCVideoRenderCallback* video = manager_->GetRtmpVideoSinkCallBack(kUser, 1);
  NqRTCAudioFramePlayCallback* audio = manager_->GetRtmpAudioSinkCallBack(kUser, false);
  ASSERT_TRUE(waitPublishing("small_U"));
  pushVideo(video, 1);
  pushAudio(audio, 1);

  const StreamPublishers::Stream stream = publishers_.stream("small_U");
  EXPECT_EQ(stream.lastVideo.data, frames_.unit.data()) << "no copy on the way";
  EXPECT_EQ(stream.lastVideo.size, static_cast<int32_t>(frames_.unit.size()));
  EXPECT_EQ(stream.lastVideo.width, 640);
  EXPECT_EQ(stream.lastVideo.height, 360);
  EXPECT_EQ(stream.lastVideo.type, brisko::kAVFrameH264);
  EXPECT_EQ(stream.lastVideo.fps, 30);
  EXPECT_EQ(stream.lastVideo.pts, 0);
  EXPECT_EQ(stream.lastAudio.data, frames_.pcm.data());
  EXPECT_EQ(stream.lastAudio.size, 1920);
  EXPECT_EQ(stream.lastAudio.sample_rate, 48000);
  EXPECT_EQ(stream.lastAudio.channels, 2);
  EXPECT_EQ(stream.lastAudio.type, brisko::kAVFramePCM);
}

TEST_F(RtmpSinkManagerTest, OnlyH264UnitsAreRelayedAndOtherPicturesAreDroppedWithAWarning) {
  NqRTCVideoRenderCallback* video = manager_->GetRtmpVideoSinkCallBack(kUser, 0);
  ASSERT_TRUE(waitPublishing("U"));
  // What the render-callback sink hands on under format 99 when the engine
  // decoded the stream: the I420 picture, still marked I420.
  std::vector<uint8_t> picture(640 * 360 * 3 / 2, 0x80);

  struct Row {
    const char* name;
    int32_t pixelFormat;
    bool relayed;
  };
  const Row rows[] = {
      {"an H.264 unit under the pass-through format is relayed", 99, true},
      {"a decoded I420 picture is not labelled H.264", 1, false},
      {"a picture of unknown format is dropped", 0, false},
      {"another custom format is not taken for H.264", 100, false},
      {"a packed picture is dropped", 3, false},
  };
  int64_t dropped = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const int before = publishers_.stream("U").videoPushes;
    MERVOVideoFrame frame = frames_.video();
    frame.pixelFormat = row.pixelFormat;
    if (!row.relayed) {
      frame.data = picture.data();
      frame.length = static_cast<int32_t>(picture.size());
    }
    video->onRenderVideoFrame(kUser, 0, &frame);
    EXPECT_EQ(publishers_.stream("U").videoPushes - before, row.relayed ? 1 : 0);
    if (!row.relayed) ++dropped;
  }
  const auto warnings = MediaLogCapture::matching("RtmpSink::onRenderVideoFrame userid:U pixel format 1 is no H.264 unit");
  ASSERT_EQ(warnings.size(), 1u) << "the first drop says why";
  EXPECT_EQ(warnings[0].level, kLogWarn);
  EXPECT_EQ(lines("pixel format 0 is no H.264 unit"), 0u) << "further drops do not flood the log";
  EXPECT_EQ(dropped, 4);
}

TEST_F(RtmpSinkManagerTest, VideoCountIsTwoWithCameraAndScreenAndZeroWithoutASink) {
  manager_->GetRtmpVideoSinkCallBack(kUser, 0);
  manager_->GetRtmpVideoSinkCallBack(kUser, 2);
  EXPECT_EQ(manager_->GetRtmpVideoCount(kUser), 2);
  EXPECT_EQ(manager_->GetRtmpVideoCount("nobody"), 0);
  manager_->FreeRtmpVideoSinkCallBack(kUser, 2);
  EXPECT_EQ(manager_->GetRtmpVideoCount(kUser), 1);
  manager_->FreeRtmpVideoSinkCallBack(kUser, 0);
  EXPECT_EQ(manager_->GetRtmpVideoCount(kUser), 0);
  EXPECT_EQ(lines("RtmpSink dtor, roomid:R userid:U"), 1u) << "a sink without pushers goes";
}

TEST_F(RtmpSinkManagerTest, FramesOfAnotherUserAreDroppedWithAWarning) {
  NqRTCVideoRenderCallback* video = manager_->GetRtmpVideoSinkCallBack(kUser, 0);
  NqRTCAudioFramePlayCallback* audio = manager_->GetRtmpAudioSinkCallBack(kUser, false);
  ASSERT_TRUE(waitPublishing("U"));

  pushVideo(video, 0, "V");
  pushAudio(audio, 1, "V");
  pushAudio(audio, 1, nullptr);  // local audio names no user
  EXPECT_EQ(publishers_.stream("U").videoPushes, 0);
  EXPECT_EQ(publishers_.stream("U").audioPushes, 0);
  const auto videoWarning = MediaLogCapture::matching("RtmpSink::onRenderVideoFrame userid error, input is V not U");
  ASSERT_EQ(videoWarning.size(), 1u);
  EXPECT_EQ(videoWarning[0].level, kLogWarn);
  EXPECT_EQ(lines("RtmpAudioSink::onPlay userid error, input is V not U"), 1u);
  EXPECT_EQ(lines("RtmpAudioSink::onPlay userid error, input is  not U"), 1u);
}

TEST_F(RtmpSinkManagerTest, FreeingAUserWithoutASinkWarnsAndChangesNothing) {
  manager_->GetRtmpVideoSinkCallBack(kUser, 0);
  manager_->FreeRtmpVideoSinkCallBack("V", 0);
  manager_->FreeRtmpAudioSinkCallBack("V", true);
  const auto video = MediaLogCapture::matching("<RTMPLOG>!!! not found video rtmp sink for roomid:R userid:V");
  const auto audio = MediaLogCapture::matching("<RTMPLOG>!!! not found audio rtmp sink for roomid:R userid:V");
  ASSERT_EQ(video.size(), 1u);
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(video[0].level, kLogWarn);
  EXPECT_EQ(manager_->GetRtmpVideoCount(kUser), 1);
  EXPECT_EQ(publishers_.destroyed(), 0);
}

TEST_F(RtmpSinkManagerTest, TheLibrarysLinesReachTheSdkLogAtTheirLevel) {
  // The library keeps the first relay of the process: start from none.
  manager_.reset();
  brisko::testing::ResetLogCallback();
  manager_ = std::make_unique<RtmpSinkManager>(debugConfig(), publishers_.hooks());
  struct Row {
    int avLevel;
    const char* text;
    int sdkLevel;  // 0: dropped
  };
  const Row rows[] = {
      {brisko::kAVLogFatal, "fatal line", kLogError},
      {brisko::kAVLogError, "error line", kLogError},
      {brisko::kAVLogWarning, "warning line", kLogWarn},
      {brisko::kAVLogInfo, "info line", kLogInfo},
      {brisko::kAVLogVerbose, "verbose line", kLogDebug},
      {56, "trace line", 0},  // passed on as 56, which has no SDK level
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    MediaLogCapture::clear();
    brisko::Log(row.avLevel, "%s", row.text);
    const auto found = MediaLogCapture::matching(row.text);
    if (row.sdkLevel == 0) {
      EXPECT_TRUE(found.empty());
      continue;
    }
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].message, std::string("<BRISKO> ") + row.text);
    EXPECT_EQ(found[0].level, row.sdkLevel);
  }
  // A second manager installs nothing: every line still arrives once.
  RtmpSinkManager second(debugConfig(), publishers_.hooks());
  MediaLogCapture::clear();
  brisko::Log(brisko::kAVLogInfo, "once only");
  EXPECT_EQ(lines("once only"), 1u);
}

TEST_F(RtmpSinkManagerTest, TheLibrarysLinesNameRtmpUrlsMasked) {
  manager_.reset();
  brisko::testing::ResetLogCallback();
  manager_ = std::make_unique<RtmpSinkManager>(debugConfig(), publishers_.hooks());
  MediaLogCapture::clear();
  brisko::Log(brisko::kAVLogError, "Could not open '%s'\n", "rtmp://pub:pa55@127.0.0.1:1935/live/R-U?key=s3cret");
  brisko::Log(brisko::kAVLogWarning, "drop video, drop cnt:30 url:%s\n", "rtmps://h/live/R-U?auth=k3y x");
  const auto all = MediaLogCapture::lines();
  std::string text;
  for (const auto& line : all) text += line.message + "\n";
  EXPECT_EQ(text.find("pa55"), std::string::npos) << text;
  EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
  EXPECT_EQ(text.find("k3y"), std::string::npos) << text;
  EXPECT_NE(text.find("'rtmp://***@127.0.0.1:1935/live/R-U?***'"), std::string::npos) << text;
  EXPECT_NE(text.find("url:rtmps://h/live/R-U?*** x"), std::string::npos) << text;
}

TEST_F(RtmpSinkManagerTest, TheConstructorLineNamesTheConfigurationWithoutItsSecrets) {
  RtmpSinkConfig config = debugConfig();
  config.dispatch_url = "https://disp:pa55@dispatch.example/rtmp/dispatch?key=s3cret";
  config.token = "t0ken";
  config.app_key = "app-k3y";
  MediaLogCapture::clear();
  RtmpSinkManager manager(config, publishers_.hooks());
  const auto ctor = MediaLogCapture::matching("<RTMPLOG>RtmpSinkManager::RtmpSinkManager ctor, dispatch_server_addr:");
  ASSERT_EQ(ctor.size(), 1u);
  EXPECT_NE(ctor[0].message.find("dispatch_server_addr:https://***@dispatch.example/rtmp/dispatch?*** debug "
                                 "ip:127.0.0.1 debug port:1935 roomid:R this:0x"),
            std::string::npos)
      << ctor[0].message;
  std::string all;
  for (const auto& line : MediaLogCapture::lines()) all += line.message + "\n";
  for (const char* secret : {"pa55", "s3cret", "t0ken", "app-k3y"}) EXPECT_EQ(all.find(secret), std::string::npos) << secret;
}

// The loop thread switches the camera between its streams and frees the
// screen while two threads push frames: the sink's lock and the pushers'
// own keep them apart.
TEST(RtmpSinkManagerThreadTest, FramesFromTwoThreadsWhileThePushersChange) {
  MediaLogCapture log(kLogWarn);
  StreamPublishers publishers;
  RtmpSinkManager manager(debugConfig(), publishers.hooks());
  NqRTCAudioFramePlayCallback* audio = manager.GetRtmpAudioSinkCallBack(kUser, false);  // keeps the sink
  auto* video = dynamic_cast<NqRTCVideoRenderCallback*>(audio);
  ASSERT_NE(video, nullptr);
  std::atomic<bool> done{false};
  auto pusher = [&](int which) {
    Frames frames;
    while (!done.load()) {
      if (which == 0) {
        MERVOVideoFrame frame = frames.video();
        video->onRenderVideoFrame(kUser, 0, &frame);
        frame = frames.video();
        video->onRenderVideoFrame(kUser, 2, &frame);
      } else {
        MERVOAudioFrame frame = frames.audio();
        audio->onAudioFrame(1, &frame, kUser);
        frame = frames.audio();
        audio->onAudioFrame(3, &frame, kUser);
      }
    }
  };
  std::thread first(pusher, 0);
  std::thread second(pusher, 1);
  for (int round = 0; round < 20; ++round) {
    manager.GetRtmpVideoSinkCallBack(kUser, round % 2);
    manager.GetRtmpAudioSinkCallBack(kUser, true);
    manager.GetRtmpVideoSinkCallBack(kUser, 2);
    manager.FreeRtmpVideoSinkCallBack(kUser, 2);
    manager.FreeRtmpAudioSinkCallBack(kUser, true);
  }
  done = true;
  first.join();
  second.join();
  EXPECT_EQ(manager.GetRtmpVideoCount(kUser), 1);
}

// A loopback port that refuses connections: bound, never listening.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Pushers whose server never takes them keep retrying; destroying the
// manager ends every one of their threads and releases every publisher:
// stand-in publishers that refuse to start, and the library's own against
// a port that refuses the connection.
TEST(RtmpSinkManagerThreadTest, DestroyedWhileItsPushersRetry) {
  struct Row {
    const char* name;
    bool library;
  };
  const Row rows[] = {{"stand-in publishers", false}, {"the library's publishers", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture log(kLogWarn);
    StreamPublishers publishers;
    publishers.setStartResult(-1);
    RefusingPort refusing;
    RtmpSinkConfig config = debugConfig();
    config.debug_server_port = refusing.port();
    ASSERT_TRUE(noPusherThreadsLeft());
    {
      RtmpSinkManager manager(config, row.library ? RtmpPusher::Hooks{} : publishers.hooks());
      for (const char* user : {"U", "V", "W"}) {
        manager.GetRtmpVideoSinkCallBack(user, 1);
        manager.GetRtmpAudioSinkCallBack(user, false);
        manager.GetRtmpVideoSinkCallBack(user, 2);
      }
      // Six pushers, each with a failed attempt behind it.
      const auto failed = [] { return MediaLogCapture::matching("<RTMPLOG>connect to rtmp server failed!").size(); };
      for (int wait = 0; wait < testing::StreamPublishers::kBoundMs && failed() < 6; wait += 5) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_GE(failed(), 6u);
      EXPECT_EQ(testing::threadsNamed("rtmp_connect"), 6u) << "one connection thread per pusher";
    }
    EXPECT_EQ(publishers.destroyed(), publishers.created());
    EXPECT_TRUE(noPusherThreadsLeft()) << "no connection or reconnect thread outlives the manager";
  }
}

}  // namespace rtmp_sink_manager_test
}  // namespace mervo
