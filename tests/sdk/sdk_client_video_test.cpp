// Two SDK client programs in one room of the reference RTC service in its
// Janus videoroom mode: A's virtual camera paints the numbered test pattern
// at 1280 x 720 and publishes it with a middle and a small layer; B renders
// it through a render callback that writes every picture to a file. Each
// picture is paired with its source by the number it carries and measured
// against it. GStreamer's webrtcbin watches A's feed as an independent
// decoder. One Janus start and both programs running throughout.

#include "mervo/modules/core/testing/janus_test_support.h"
#include "mervo/modules/core/testing/video_test_pattern.h"
#include "tests/support/gst_feed_subscriber.h"
#include "tests/support/i420_frame_file.h"
#include "tests/support/program.h"
#include "tests/support/sdk_client_lines.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace sdk_client_video_test {
namespace {

using nlohmann::json;
using mervo::testing::VideoTestPattern;
using mervo::testing::janus::JanusRoomService;
using mervo::testing::janus::text;
using testsupport::I420FrameFile;
using testsupport::SdkClientLines;
using Clock = std::chrono::steady_clock;

// The service's default credentials (no --http-token or --user-sig given).
constexpr const char* kUserSig = "rtc-user-sig";
constexpr const char* kAppId = "rtc-app-id";
constexpr const char* kRoom = "room-video";
constexpr const char* kUserA = "alice";
constexpr const char* kUserB = "bob";
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kMiddleWidth = 480;  // resolution 106
constexpr int kMiddleHeight = 270;
constexpr int kSmallWidth = 320;  // resolution 104
constexpr int kSmallHeight = 180;
constexpr int kFps = 15;
constexpr double kMinMeanPsnr = 32.0;
constexpr double kMinDecodedShare = 0.95;
constexpr auto kFullSizeBound = std::chrono::seconds(20);
constexpr auto kBound = std::chrono::seconds(20);
// Pictures measured once B is at 1280 x 720, and wanted after a switch.
constexpr size_t kFullSizePictures = 3 * kFps;
constexpr size_t kSwitchedPictures = 2 * kFps;
// Pictures the independent subscriber decodes.
constexpr int64_t kGstPictures = 8 * kFps;
// Frames still on their way when a mute is reported, and the quiet after it.
constexpr size_t kInFlightPictures = 5;
constexpr auto kQuiet = std::chrono::seconds(2);

std::string line(const json& command) { return command.dump() + "\n"; }

bool waitUntil(const std::function<bool()>& done, Clock::duration bound = kBound) {
  return mervo::testing::janus::waitFor(done, std::chrono::duration_cast<std::chrono::milliseconds>(bound),
                                        std::chrono::milliseconds(50));
}

SdkClientLines::Match callback(const std::string& name, const std::string& userId = "",
                               std::optional<bool> available = {}) {
  return [name, userId, available](const json& l) {
    if (SdkClientLines::text(l, "type") != "callback" || SdkClientLines::text(l, "name") != name) return false;
    const json& args = SdkClientLines::member(l, "args");
    if (!userId.empty() && SdkClientLines::text(args, "userId") != userId) return false;
    return !available || (args.contains("available") && args["available"].is_boolean() &&
                          args["available"].get<bool>() == *available);
  };
}

std::vector<json> callbacksNamed(SdkClientLines& lines, const std::string& name) {
  std::vector<json> found;
  for (const json& l : lines.ofType("callback"))
    if (SdkClientLines::text(l, "name") == name) found.push_back(SdkClientLines::member(l, "args"));
  return found;
}

// What a run of pictures shows: their sizes, and their PSNR against the
// sources their numbers name (drawn again at the picture's size).
struct Measured {
  size_t pictures = 0;
  size_t unreadable = 0;
  double meanPsnr = 0;
  double worstPsnr = 0;
  int maxWidth = 0;
  int maxHeight = 0;
};

Measured measure(const I420FrameFile& file, size_t from, size_t to, const std::function<bool(int, int)>& take) {
  Measured m;
  double sum = 0;
  m.worstPsnr = 1e9;
  for (size_t i = from; i < std::min(to, file.size()); ++i) {
    const testsupport::I420FrameEntry& e = file.entries()[i];
    if (!take(e.width, e.height)) continue;
    const std::vector<uint8_t> picture = file.read(i);
    if (picture.empty()) continue;
    ++m.pictures;
    m.maxWidth = std::max(m.maxWidth, e.width);
    m.maxHeight = std::max(m.maxHeight, e.height);
    const std::optional<double> psnr = mervo::testing::psnrAgainstSource(picture.data(), e.width, e.height);
    if (!psnr) {
      ++m.unreadable;
      continue;
    }
    const double capped = std::min(*psnr, 99.0);
    sum += capped;
    m.worstPsnr = std::min(m.worstPsnr, capped);
  }
  const size_t read = m.pictures - m.unreadable;
  m.meanPsnr = read > 0 ? sum / static_cast<double>(read) : 0;
  if (read == 0) m.worstPsnr = 0;
  return m;
}

// One SDK client program: its script so far on stdin, its lines.
class Client {
 public:
  Client(const std::filesystem::path& dir, const std::string& name, const std::vector<std::string>& options)
      : output_(dir / (name + ".log")), lines_(output_) {
    std::vector<std::string> argv = {CORANDEL_SDK_CLIENT};
    argv.insert(argv.end(), options.begin(), options.end());
    program_ = testsupport::BackgroundProgram::start(argv, output_);
  }
  ~Client() {
    if (program_) program_->stop();
  }
  bool started() const { return program_ != nullptr; }
  bool send(const json& command) { return program_ && program_->writeInput(line(command)); }
  SdkClientLines& lines() { return lines_; }
  std::string text() const { return testsupport::readFileBytes(output_); }
  std::optional<json> waitFor(const SdkClientLines::Match& match) {
    return lines_.waitFor(match, static_cast<int>(std::chrono::milliseconds(kBound).count()));
  }

 private:
  std::filesystem::path output_;
  SdkClientLines lines_;
  std::unique_ptr<testsupport::BackgroundProgram> program_;
};

class SdkClientVideoTest : public mervo::testing::janus::JanusTest {
 protected:
  static void SetUpTestSuite() {
    // A program gone early must fail the test, not end it.
    ::signal(SIGPIPE, SIG_IGN);
    mervo::testing::janus::Needs needs;
    needs.gstElements = {"webrtcbin", "avdec_h264"};
    room_ = new JanusRoomService("sdk-video", needs);
    room_->start();
  }

  static json enterCommand(const std::string& userId) {
    return {{"cmd", "enterRoom"},
            {"params",
             {{"strSdkAppId", kAppId},
              {"serverAddress", service()->baseUrl()},
              {"userId", userId},
              {"userSig", kUserSig},
              {"strRoomId", kRoom}}},
            {"scene", 0}};
  }

  // The signalling requests of `method` from `userId`'s link, their params.
  static std::vector<json> requestsFrom(const std::string& method, const std::string& userId) {
    std::set<int64_t> links;
    for (const json& connection : room().call("GET", "connections")) {
      if (connection.is_object() && connection.value("user_id", json()) == userId && connection.contains("id") &&
          connection["id"].is_number_integer()) {
        links.insert(connection["id"].get<int64_t>());
      }
    }
    std::vector<json> found;
    for (const json& m : room().call("GET", "messages")) {
      if (!m.is_object() || m.value("kind", "") != "request" || m.value("method", "") != method) continue;
      if (!m.contains("link") || !m["link"].is_number_integer() || !links.count(m["link"].get<int64_t>())) continue;
      found.push_back(m["json"].value("params", json::object()));
    }
    return found;
  }

  static std::optional<I420FrameFile> picturesOf(const std::filesystem::path& path) {
    std::string why;
    return I420FrameFile::open(path, &why);
  }
  static size_t countOf(const std::filesystem::path& path) {
    const std::optional<I420FrameFile> file = picturesOf(path);
    return file ? file->size() : 0;
  }
  // Until `wanted` pictures after index `from` satisfy `take`; the index
  // after the last of them, or none after the bound.
  static std::optional<size_t> waitForPictures(const std::filesystem::path& path, size_t from, size_t wanted,
                                               const std::function<bool(int, int)>& take,
                                               Clock::duration bound = kBound) {
    std::optional<size_t> end;
    waitUntil(
        [&] {
          const std::optional<I420FrameFile> file = picturesOf(path);
          if (!file) return false;
          size_t taken = 0;
          for (size_t i = from; i < file->size(); ++i) {
            if (take(file->entries()[i].width, file->entries()[i].height) && ++taken == wanted) {
              end = i + 1;
              return true;
            }
          }
          return false;
        },
        bound);
    return end;
  }
};

TEST_F(SdkClientVideoTest, ACameraRendersAtBThroughJanusWithItsLayersMuteAndStop) {
  const std::filesystem::path rendered = dir() / "b-rendered.yuv";
  std::filesystem::remove(rendered);

  // Media protected, as a deployment has it.
  room().call("POST", "http/config", {{"app_config", {{"enableMediaSecure", true}}}});
  Client b(dir(), kUserB, {"--callback", "at-start"});
  ASSERT_TRUE(b.started());
  ASSERT_TRUE(b.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-b").string()}}));
  ASSERT_TRUE(b.send(enterCommand(kUserB)));
  ASSERT_TRUE(b.waitFor(callback("onEnterRoom")).has_value()) << b.text();

  Client a(dir(), kUserA, {"--callback", "at-start", "--camera-picture", "pattern"});
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-a").string()}}));
  // The big layer at the default minimum (with 0, normalised to 200 kbit/s,
  // the ramp to 1280 x 720 takes about twice as long); the layers' absent
  // minimum and frame rate are normalised.
  ASSERT_TRUE(a.send({{"cmd", "setVideoEncoderParam"},
                      {"params", {{"resolution", 112}, {"fps", kFps}, {"maxBitrate", 1000}, {"minBitrate", 500}}}}));
  ASSERT_TRUE(a.send(enterCommand(kUserA)));
  ASSERT_TRUE(a.waitFor(callback("onEnterRoom")).has_value()) << a.text();
  // Layers are kept by the room, so they follow the entry.
  ASSERT_TRUE(a.send({{"cmd", "enableMiddleVideoStream"}, {"params", {{"resolution", 106}, {"maxBitrate", 400}}}}));
  ASSERT_TRUE(a.send({{"cmd", "enableSmallVideoStream"}, {"params", {{"resolution", 104}, {"maxBitrate", 200}}}}));
  ASSERT_TRUE(a.send({{"cmd", "startLocalPreview"}}));

  // B hears of A's camera and views it through its render callback.
  ASSERT_TRUE(b.waitFor(callback("onUserVideoAvailable", kUserA, true)).has_value()) << b.text();
  ASSERT_TRUE(b.send({{"cmd", "setRemoteVideoRenderCallback"},
                      {"userId", kUserA},
                      {"pixelFormat", 1},
                      {"file", rendered.string()}}));
  const int64_t viewAtUnixMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count();
  ASSERT_TRUE(b.send({{"cmd", "startRemoteView"}, {"userId", kUserA}, {"streamType", 0}}));

  // The independent subscriber of A's feed, beside B.
  const std::string streamId = room().waitForPublishedStream("video", "camera");
  ASSERT_FALSE(streamId.empty()) << a.text();
  const json feed = room().waitForFeed(streamId);
  ASSERT_FALSE(feed.is_null()) << "no Janus feed of " << streamId;
  testsupport::GstFeedSubscriber::Options watching;
  watching.video = true;
  std::unique_ptr<testsupport::GstFeedSubscriber> gst = room().watchFeed(feed, "gst-a", watching);
  ASSERT_TRUE(gst);

  const std::optional<json> first = b.waitFor(callback("onFirstVideoFrame", kUserA));
  ASSERT_TRUE(first.has_value()) << b.text();
  const json& firstArgs = SdkClientLines::member(*first, "args");

  // The ramp up to 1280 x 720, then pictures at that size measured.
  const auto isFull = [](int w, int h) { return w == kWidth && h == kHeight; };
  const std::optional<size_t> fullAt = waitForPictures(rendered, 0, 1, isFull, kFullSizeBound);
  ASSERT_TRUE(fullAt.has_value()) << "B's pictures did not reach 1280x720 within 20 s";
  const std::optional<size_t> fullEnd = waitForPictures(rendered, *fullAt - 1, kFullSizePictures, isFull);
  ASSERT_TRUE(fullEnd.has_value());
  {
    const std::optional<I420FrameFile> file = picturesOf(rendered);
    ASSERT_TRUE(file.has_value());
    // The sizes in the order they came, each with when it came after the view.
    std::vector<std::string> sizes;
    std::string last;
    for (const testsupport::I420FrameEntry& e : file->entries()) {
      const std::string size = std::to_string(e.width) + "x" + std::to_string(e.height);
      if (size == last) continue;
      last = size;
      char at[32];
      std::snprintf(at, sizeof at, " at %.1f s", static_cast<double>(e.arrivalUnixMs - viewAtUnixMs) / 1000.0);
      sizes.push_back(size + at);
    }
    const double toFullS =
        static_cast<double>(file->entries()[*fullAt - 1].arrivalUnixMs - viewAtUnixMs) / 1000.0;
    EXPECT_LE(toFullS, std::chrono::duration<double>(kFullSizeBound).count());
    const Measured full = measure(*file, 0, *fullEnd, isFull);
    const Measured all = measure(*file, 0, *fullEnd, [](int, int) { return true; });
    std::printf("[ figures  ] B's first frame %lldx%lld; sizes seen %s; 1280x720 %.1f s after the view; %zu pictures "
                "at 1280x720: PSNR mean %.2f dB, worst %.2f dB, %zu unreadable; all %zu pictures: mean %.2f dB\n",
                static_cast<long long>(SdkClientLines::integer(firstArgs, "width").value_or(-1)),
                static_cast<long long>(SdkClientLines::integer(firstArgs, "height").value_or(-1)),
                testing::PrintToString(sizes).c_str(), toFullS, full.pictures, full.meanPsnr, full.worstPsnr,
                full.unreadable, all.pictures, all.meanPsnr);
    EXPECT_GE(full.meanPsnr, kMinMeanPsnr);
    EXPECT_EQ(full.unreadable, 0u);
    // The first frame's size is its first decoded picture's.
    ASSERT_FALSE(file->entries().empty());
    EXPECT_EQ(SdkClientLines::integer(firstArgs, "width"), file->entries().front().width);
    EXPECT_EQ(SdkClientLines::integer(firstArgs, "height"), file->entries().front().height);
    EXPECT_EQ(SdkClientLines::integer(firstArgs, "streamType"), 0);
  }

  // The independent decoder: every frame after its first key frame, in order.
  ASSERT_TRUE(gst->waitForVideoFrames(kGstPictures, kBound)) << gst->log();
  EXPECT_EQ(gst->stop(), 0) << gst->log();
  {
    std::string why;
    const std::optional<I420FrameFile> pictures = gst->pictures(&why);
    ASSERT_TRUE(pictures.has_value()) << why;
    const mervo::testing::TestCameraReception reception = mervo::testing::summarizeReception(*pictures);
    int64_t previous = -1;
    size_t outOfOrder = 0;
    size_t repeated = 0;
    for (size_t i = 0; i < pictures->size(); ++i) {
      const std::vector<uint8_t> picture = pictures->read(i);
      const testsupport::I420FrameEntry& e = pictures->entries()[i];
      const std::optional<uint32_t> number =
          picture.empty() ? std::nullopt : VideoTestPattern::decodeNumber(picture.data(), e.width, e.height);
      if (!number) continue;
      if (static_cast<int64_t>(*number) < previous) ++outOfOrder;
      if (static_cast<int64_t>(*number) == previous) ++repeated;
      previous = *number;
    }
    std::printf("[ figures  ] GStreamer decoded %lld pictures of A at %dx%d, numbers %lld-%lld, %.1f %%, %lld "
                "unreadable, %zu out of order, %zu shown twice, PSNR mean %.2f dB\n",
                static_cast<long long>(reception.pictures), reception.width, reception.height,
                static_cast<long long>(reception.firstNumber), static_cast<long long>(reception.lastNumber),
                100.0 * reception.decodedShare(), static_cast<long long>(reception.unreadable), outOfOrder,
                repeated, reception.meanPsnr);
    EXPECT_GE(reception.decodedShare(), kMinDecodedShare);
    EXPECT_EQ(outOfOrder, 0u);
  }

  // Each layer's first frame once: big 0, middle 3, small 1.
  {
    std::multiset<int64_t> types;
    waitUntil([&] {
      types.clear();
      for (const json& args : callbacksNamed(a.lines(), "onSendFirstLocalVideoFrame"))
        types.insert(SdkClientLines::integer(args, "streamType").value_or(-1));
      return types.size() >= 3;
    });
    EXPECT_EQ(types, (std::multiset<int64_t>{0, 1, 3})) << a.text();
  }

  // A's offer: three layers, the big one at the normalised record.
  {
    const std::vector<json> publishes = requestsFrom("publish", kUserA);
    ASSERT_FALSE(publishes.empty());
    const json& video = publishes.front()["media"]["video"];
    EXPECT_EQ(video.value("source", ""), "camera");
    EXPECT_EQ(video["simulcast"], json::parse(R"([{"rid":"h","maxWidth":1280,"maxHeight":720},
                                                  {"rid":"m","maxWidth":480,"maxHeight":270},
                                                  {"rid":"l","maxWidth":320,"maxHeight":180}])"))
        << video.dump();
    const std::string sdp = publishes.front().value("sdp", "");
    for (const char* rid : {"a=rid:h send", "a=rid:m send", "a=rid:l send"})
      EXPECT_NE(sdp.find(rid), std::string::npos) << rid;
  }

  // The small, then the middle layer at B.
  const struct {
    const char* name;
    int streamType;
    const char* rid;
    int width;
    int height;
  } switches[] = {
      {"small layer", 1, "l", kSmallWidth, kSmallHeight},
      {"middle layer", 3, "m", kMiddleWidth, kMiddleHeight},
  };
  for (const auto& s : switches) {
    SCOPED_TRACE(s.name);
    const size_t before = countOf(rendered);
    ASSERT_TRUE(b.send({{"cmd", "setRemoteVideoStreamType"}, {"userId", kUserA}, {"streamType", s.streamType}}));
    const auto atLayer = [&](int w, int h) { return w <= s.width && h <= s.height; };
    const std::optional<size_t> end = waitForPictures(rendered, before, kSwitchedPictures, atLayer);
    ASSERT_TRUE(end.has_value()) << "no pictures of the " << s.name;
    const std::optional<I420FrameFile> file = picturesOf(rendered);
    ASSERT_TRUE(file.has_value());
    const Measured layer = measure(*file, before, *end, atLayer);
    std::printf("[ figures  ] %s at B: up to %dx%d, %zu pictures, PSNR mean %.2f dB\n", s.name, layer.maxWidth,
                layer.maxHeight, layer.pictures, layer.meanPsnr);
    bool asked = false;
    for (const json& control : requestsFrom("subscribeControl", kUserB))
      if (control.value("rid", "") == s.rid) asked = true;
    EXPECT_TRUE(asked) << json(requestsFrom("subscribeControl", kUserB)).dump();
  }

  // A's camera muted: B's pictures stop and B hears it unavailable; unmuted,
  // both come back.
  ASSERT_TRUE(a.send({{"cmd", "muteLocalVideo"}, {"mute", true}}));
  ASSERT_TRUE(b.waitFor(callback("onUserVideoAvailable", kUserA, false)).has_value()) << b.text();
  {
    const size_t atMute = countOf(rendered);
    std::this_thread::sleep_for(kQuiet);
    const size_t quiet = countOf(rendered) - atMute;
    std::printf("[ figures  ] pictures at B within %lld s of the mute report: %zu\n",
                static_cast<long long>(std::chrono::seconds(kQuiet).count()), quiet);
    EXPECT_LE(quiet, kInFlightPictures);
  }
  const size_t beforeUnmute = countOf(rendered);
  ASSERT_TRUE(a.send({{"cmd", "muteLocalVideo"}, {"mute", false}}));
  ASSERT_TRUE(b.waitFor(callback("onUserVideoAvailable", kUserA, true)).has_value()) << b.text();
  EXPECT_TRUE(waitForPictures(rendered, beforeUnmute, kSwitchedPictures, [](int, int) { return true; }).has_value())
      << "no pictures after the unmute";

  // The camera stopped: the unpublish in the records, the withdrawal at B.
  ASSERT_TRUE(a.send({{"cmd", "stopLocalPreview"}}));
  ASSERT_TRUE(b.waitFor(callback("onUserVideoAvailable", kUserA, false)).has_value()) << b.text();
  EXPECT_TRUE(waitUntil([&] {
    for (const json& params : requestsFrom("unpublish", kUserA))
      if (text(params, "id") == streamId || text(params, "streamId") == streamId) return true;
    return false;
  })) << json(requestsFrom("unpublish", kUserA)).dump();

  // The first-frame report came once.
  EXPECT_EQ(callbacksNamed(b.lines(), "onFirstVideoFrame").size(), 1u);
  for (Client* client : {&a, &b}) EXPECT_EQ(client->text().find(kUserSig), std::string::npos);
  for (const char* logs : {"logs-a", "logs-b"}) {
    if (!std::filesystem::is_directory(dir() / logs)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir() / logs)) {
      if (entry.is_regular_file())
        EXPECT_EQ(testsupport::readFileBytes(entry.path()).find(kUserSig), std::string::npos) << entry.path();
    }
  }
  std::filesystem::remove(rendered);
  std::filesystem::remove(I420FrameFile::indexOf(rendered));
}

}  // namespace
}  // namespace sdk_client_video_test
