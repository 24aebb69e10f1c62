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
#include "tests/support/nginx_rtmp_server.h"
#include "tests/support/program.h"
#include "tests/sdk/sdk_client_scenario_program.h"
#include "tests/support/sdk_client_lines.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <signal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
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


bool waitUntil(const std::function<bool()>& done, Clock::duration bound = kBound) {
  return mervo::testing::janus::waitFor(done, std::chrono::duration_cast<std::chrono::milliseconds>(bound),
                                        std::chrono::milliseconds(50));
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

using Client = testsupport::SdkClientProgram;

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

  // The signature in neither program's output nor the SDK's log files.
  static void expectNoSecret(std::initializer_list<Client*> clients, std::initializer_list<const char*> logDirs) {
    for (Client* client : clients) EXPECT_EQ(client->text().find(kUserSig), std::string::npos);
    for (const char* logs : logDirs) {
      EXPECT_TRUE(std::filesystem::is_directory(dir() / logs)) << logs;
      if (!std::filesystem::is_directory(dir() / logs)) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir() / logs)) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(testsupport::readFileBytes(entry.path()).find(kUserSig), std::string::npos) << entry.path();
      }
    }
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
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << b.text();

  Client a(dir(), kUserA, {"--callback", "at-start", "--camera-picture", "pattern"});
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-a").string()}}));
  // The big layer at the default minimum (with 0, normalised to 200 kbit/s,
  // the ramp to 1280 x 720 takes about twice as long); the layers' absent
  // minimum and frame rate are normalised.
  ASSERT_TRUE(a.send({{"cmd", "setVideoEncoderParam"},
                      {"params", {{"resolution", 112}, {"fps", kFps}, {"maxBitrate", 1000}, {"minBitrate", 500}}}}));
  ASSERT_TRUE(a.send(enterCommand(kUserA)));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << a.text();
  // Layers are kept by the room, so they follow the entry.
  ASSERT_TRUE(a.send({{"cmd", "enableMiddleVideoStream"}, {"params", {{"resolution", 106}, {"maxBitrate", 400}}}}));
  ASSERT_TRUE(a.send({{"cmd", "enableSmallVideoStream"}, {"params", {{"resolution", 104}, {"maxBitrate", 200}}}}));
  ASSERT_TRUE(a.send({{"cmd", "startLocalPreview"}}));

  // B hears of A's camera and views it through its render callback.
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA, true)).has_value()) << b.text();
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

  const std::optional<json> first = b.waitFor(SdkClientLines::callback("onFirstVideoFrame", kUserA));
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

  // The small, then the middle layer at B: pictures of the layer come (the
  // middle's larger than the small's, so the small ones cannot stand in for
  // them), and once the first has come none is larger than the layer.
  const struct {
    const char* name;
    int streamType;
    const char* rid;
    int width;
    int height;
    int widthAbove;  // the layer switched from, when it is smaller
  } switches[] = {
      {"small layer", 1, "l", kSmallWidth, kSmallHeight, 0},
      {"middle layer", 3, "m", kMiddleWidth, kMiddleHeight, kSmallWidth},
  };
  for (const auto& s : switches) {
    SCOPED_TRACE(s.name);
    const size_t before = countOf(rendered);
    ASSERT_TRUE(b.send({{"cmd", "setRemoteVideoStreamType"}, {"userId", kUserA}, {"streamType", s.streamType}}));
    const auto withinLayer = [&](int w, int h) { return w <= s.width && h <= s.height; };
    const auto ofLayer = [&](int w, int h) { return withinLayer(w, h) && w > s.widthAbove; };
    const std::optional<size_t> end = waitForPictures(rendered, before, kSwitchedPictures, ofLayer);
    ASSERT_TRUE(end.has_value()) << "no pictures of the " << s.name;
    const std::optional<I420FrameFile> file = picturesOf(rendered);
    ASSERT_TRUE(file.has_value());
    const Measured layer = measure(*file, before, *end, ofLayer);
    size_t firstOfLayer = before;
    while (!ofLayer(file->entries()[firstOfLayer].width, file->entries()[firstOfLayer].height)) ++firstOfLayer;
    std::vector<std::string> larger;
    for (size_t i = firstOfLayer; i < *end; ++i) {
      const testsupport::I420FrameEntry& e = file->entries()[i];
      if (!withinLayer(e.width, e.height))
        larger.push_back(std::to_string(i) + ": " + std::to_string(e.width) + "x" + std::to_string(e.height));
    }
    std::printf("[ figures  ] %s at B: up to %dx%d, %zu pictures after %zu still of the layer before, PSNR mean "
                "%.2f dB\n",
                s.name, layer.maxWidth, layer.maxHeight, layer.pictures, firstOfLayer - before, layer.meanPsnr);
    EXPECT_TRUE(larger.empty()) << "pictures larger than the " << s.name << " after its first: "
                                << testing::PrintToString(larger);
    bool asked = false;
    for (const json& control : requestsFrom("subscribeControl", kUserB))
      if (control.value("rid", "") == s.rid) asked = true;
    EXPECT_TRUE(asked) << json(requestsFrom("subscribeControl", kUserB)).dump();
  }

  // A's camera muted: B's pictures stop and B hears it unavailable; unmuted,
  // both come back.
  b.drain(SdkClientLines::callback("onUserVideoAvailable", kUserA));
  ASSERT_TRUE(a.send({{"cmd", "muteLocalVideo"}, {"mute", true}}));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA, false)).has_value()) << b.text();
  {
    const size_t atMute = countOf(rendered);
    std::this_thread::sleep_for(kQuiet);
    const size_t quiet = countOf(rendered) - atMute;
    std::printf("[ figures  ] pictures at B within %lld s of the mute report: %zu\n",
                static_cast<long long>(std::chrono::seconds(kQuiet).count()), quiet);
    EXPECT_LE(quiet, kInFlightPictures);
  }
  const size_t beforeUnmute = countOf(rendered);
  b.drain(SdkClientLines::callback("onUserVideoAvailable", kUserA));
  ASSERT_TRUE(a.send({{"cmd", "muteLocalVideo"}, {"mute", false}}));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA, true)).has_value()) << b.text();
  EXPECT_TRUE(waitForPictures(rendered, beforeUnmute, kSwitchedPictures, [](int, int) { return true; }).has_value())
      << "no pictures after the unmute";

  // The camera stopped: the unpublish in the records, the withdrawal at B.
  b.drain(SdkClientLines::callback("onUserVideoAvailable", kUserA));
  ASSERT_TRUE(a.send({{"cmd", "stopLocalPreview"}}));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA, false)).has_value()) << b.text();
  EXPECT_TRUE(waitUntil([&] {
    for (const json& params : requestsFrom("unpublish", kUserA))
      if (text(params, "id") == streamId || text(params, "streamId") == streamId) return true;
    return false;
  })) << json(requestsFrom("unpublish", kUserA)).dump();

  // The first-frame reports came once each over the whole run.
  EXPECT_EQ(callbacksNamed(b.lines(), "onFirstVideoFrame").size(), 1u);
  {
    std::multiset<int64_t> types;
    for (const json& args : callbacksNamed(a.lines(), "onSendFirstLocalVideoFrame"))
      types.insert(SdkClientLines::integer(args, "streamType").value_or(-1));
    EXPECT_EQ(types, (std::multiset<int64_t>{0, 1, 3}));
  }
  expectNoSecret({&a, &b}, {"logs-a", "logs-b"});
  std::filesystem::remove(rendered);
  std::filesystem::remove(I420FrameFile::indexOf(rendered));
}

// One picture of a render callback's file, as the program wrote it.
struct RawPicture {
  int width = 0;
  int height = 0;
  int64_t arrivalUnixMs = 0;
  std::vector<uint8_t> bytes;
};

// The pictures of a file of 4-byte pixels; those not yet whole are left out.
std::vector<RawPicture> readArgbPictures(const std::filesystem::path& path) {
  std::vector<RawPicture> pictures;
  std::ifstream index(I420FrameFile::indexOf(path));
  std::ifstream frames(path, std::ios::binary);
  long long offset = 0, arrival = 0, stamp = 0;
  int width = 0, height = 0;
  while (index >> offset >> width >> height >> arrival >> stamp) {
    if (width <= 0 || height <= 0 || width > 7680 || height > 4320) break;
    RawPicture picture{width, height, arrival, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    frames.clear();
    frames.seekg(offset);
    if (!frames.read(reinterpret_cast<char*>(picture.bytes.data()), static_cast<std::streamsize>(picture.bytes.size())))
      break;
    pictures.push_back(std::move(picture));
  }
  return pictures;
}

// The strongest bin of the summed power spectra of windows of `size`
// samples over [from, to), between 20 Hz and 2 kHz, and its share of the
// power there.
struct Peak {
  double hz = 0;
  double binHz = 0;
  double share = 0;
};
Peak strongestBin(const std::vector<float>& samples, size_t from, size_t to, double rate, size_t size) {
  constexpr double kTwoPi = 6.283185307179586;
  const double binHz = rate / static_cast<double>(size);
  const size_t low = static_cast<size_t>(std::ceil(20 / binHz));
  const size_t high = static_cast<size_t>(2000 / binHz);
  std::vector<double> power(high + 1, 0.0);
  for (size_t start = from; start + size <= to; start += size) {
    for (size_t k = low; k <= high; ++k) {
      // Goertzel: one bin's power over the window.
      const double coefficient = 2 * std::cos(kTwoPi * static_cast<double>(k) / static_cast<double>(size));
      double s1 = 0, s2 = 0;
      for (size_t i = 0; i < size; ++i) {
        const double s0 = samples[start + i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
      }
      power[k] += s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    }
  }
  Peak peak;
  peak.binHz = binHz;
  double total = 0, best = -1;
  for (size_t k = low; k <= high; ++k) {
    total += power[k];
    if (power[k] > best) {
      best = power[k];
      peak.hz = static_cast<double>(k) * binHz;
    }
  }
  peak.share = total > 0 ? best / total : 0;
  return peak;
}

// Custom capture: A's own I420 pattern frames and a 440 Hz tone as custom
// video and audio; B takes the pictures as ARGB through its remote render
// callback and hears the tone on its virtual speaker; A's local render
// callback, limited to 5 a second, sees A's own pictures.
TEST_F(SdkClientVideoTest, CustomFramesAndToneOfAReachBsRenderCallbackAndSpeaker) {
  constexpr int kToneHz = 440;
  constexpr size_t kPicturesWanted = 6 * kFps;
  constexpr int kLocalLimit = 5;
  // (1000 / 5) x 0.9 ms between two calls at the least.
  constexpr int64_t kLocalSpacingMs = 180;
  constexpr size_t kSpectrumWindow = 9600;  // 5 Hz bins at 48 kHz
  const std::filesystem::path remote = dir() / "b-custom.argb";
  const std::filesystem::path local = dir() / "a-local.yuv";
  const std::filesystem::path speaker = dir() / "b-speaker.f32";
  for (const auto& path : {remote, local}) {
    std::filesystem::remove(path);
    std::filesystem::remove(I420FrameFile::indexOf(path));
  }

  room().call("POST", "http/config", {{"app_config", {{"enableMediaSecure", true}}}});
  Client b(dir(), kUserB, {"--callback", "at-start"});
  ASSERT_TRUE(b.started());
  ASSERT_TRUE(b.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-b2").string()}}));
  ASSERT_TRUE(b.send(enterCommand(kUserB)));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << b.text();
  ASSERT_TRUE(b.send({{"cmd", "setRemoteVideoRenderCallback"},
                      {"userId", kUserA},
                      {"pixelFormat", 10},
                      {"file", remote.string()}}));

  Client a(dir(), kUserA, {"--callback", "at-start"});
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-a2").string()}}));
  ASSERT_TRUE(a.send({{"cmd", "setVideoEncoderParam"},
                      {"params", {{"resolution", 112}, {"fps", kFps}, {"maxBitrate", 1000}, {"minBitrate", 500}}}}));
  ASSERT_TRUE(a.send(enterCommand(kUserA)));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << a.text();
  ASSERT_TRUE(a.send({{"cmd", "setLocalVideoRenderCallback"},
                      {"pixelFormat", 1},
                      {"maxFps", kLocalLimit},
                      {"file", local.string()}}));
  ASSERT_TRUE(a.send({{"cmd", "enableCustomVideoCapture"}, {"enable", true}}));
  ASSERT_TRUE(a.send({{"cmd", "enableCustomAudioCapture"}, {"enable", true}}));
  ASSERT_TRUE(a.send({{"cmd", "startCustomFeed"},
                      {"width", kWidth},
                      {"height", kHeight},
                      {"fps", kFps},
                      {"toneHz", kToneHz},
                      {"sampleRate", 48000},
                      {"channels", 1}}));

  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA, true)).has_value()) << b.text() << a.text();
  ASSERT_TRUE(b.send({{"cmd", "startRemoteView"}, {"userId", kUserA}, {"streamType", 0}}));
  std::vector<RawPicture> pictures;
  ASSERT_TRUE(waitUntil([&] { return (pictures = readArgbPictures(remote)).size() >= kPicturesWanted; }))
      << pictures.size() << " pictures at B\n" << b.text();

  // Each picture against its source drawn at the size it came.
  size_t unreadable = 0, full = 0;
  double sum = 0, worst = 1e9;
  std::vector<std::string> sizes;
  for (const RawPicture& picture : pictures) {
    const int w = picture.width, h = picture.height;
    std::vector<uint8_t> i420(VideoTestPattern::i420Size(w, h));
    uint8_t* y = i420.data();
    uint8_t* u = y + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w / 2) * (h / 2);
    // Bytes A, R, G, B as the public format says: libyuv's "BGRA" order.
    ASSERT_EQ(libyuv::BGRAToI420(picture.bytes.data(), w * 4, y, w, u, w / 2, v, w / 2, w, h), 0);
    const std::optional<double> psnr = mervo::testing::psnrAgainstSource(i420.data(), w, h);
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    if (sizes.empty() || sizes.back() != size) sizes.push_back(size);
    if (w == kWidth && h == kHeight) ++full;
    if (!psnr) {
      ++unreadable;
      continue;
    }
    sum += std::min(*psnr, 99.0);
    worst = std::min(worst, std::min(*psnr, 99.0));
  }
  const size_t read = pictures.size() - unreadable;
  ASSERT_GT(read, 0u);
  const double mean = sum / static_cast<double>(read);
  std::printf("[ figures  ] B's ARGB pictures of A's custom video: %zu, sizes %s, %zu at 1280x720, PSNR mean %.2f dB, "
              "worst %.2f dB, %zu unreadable\n",
              pictures.size(), testing::PrintToString(sizes).c_str(), full, mean, worst, unreadable);
  EXPECT_GE(mean, kMinMeanPsnr);
  EXPECT_EQ(unreadable, 0u);

  // The tone on B's speaker, over its last two seconds.
  ASSERT_TRUE(b.send({{"cmd", "saveSpeakerPlayed"}, {"file", speaker.string()}}));
  const std::optional<json> saved = b.waitFor([](const json& l) {
    return SdkClientLines::text(l, "type") == "return" && SdkClientLines::text(l, "cmd") == "saveSpeakerPlayed";
  });
  ASSERT_TRUE(saved.has_value()) << b.text();
  const json& value = SdkClientLines::member(*saved, "value");
  ASSERT_TRUE(value.is_object() && value.contains("sampleRate") && value["sampleRate"].is_number()) << value.dump();
  const double rate = value["sampleRate"].get<double>();
  std::vector<float> played;
  {
    const std::string bytes = testsupport::readFileBytes(speaker);
    played.resize(bytes.size() / sizeof(float));
    std::memcpy(played.data(), bytes.data(), played.size() * sizeof(float));
  }
  const size_t window = static_cast<size_t>(2 * rate);
  ASSERT_GE(played.size(), window) << value.dump();
  double energy = 0;
  for (size_t i = played.size() - window; i < played.size(); ++i) energy += double(played[i]) * played[i];
  const double rms = std::sqrt(energy / static_cast<double>(window));
  const Peak peak = strongestBin(played, played.size() - window, played.size(), rate,
                                 static_cast<size_t>(kSpectrumWindow * rate / 48000));
  std::printf("[ figures  ] B's speaker at %.0f Hz, %zu frames: last 2 s RMS %.3f, strongest bin %.1f Hz (bins of "
              "%.1f Hz), %.0f %% of the power from 20 Hz to 2 kHz\n",
              rate, played.size(), rms, peak.hz, peak.binHz, 100 * peak.share);
  EXPECT_GT(rms, 0.01);
  EXPECT_LE(std::abs(peak.hz - kToneHz), peak.binHz);

  // A's own pictures at its local render callback, never more than one per
  // 180 ms over the run.
  ASSERT_TRUE(a.send({{"cmd", "stopCustomFeed"}}));
  const std::optional<I420FrameFile> mine = picturesOf(local);
  ASSERT_TRUE(mine.has_value() && mine->size() >= 2) << a.text();
  const int64_t spanMs = mine->entries().back().arrivalUnixMs - mine->entries().front().arrivalUnixMs;
  const int64_t allowed = spanMs / kLocalSpacingMs + 1;
  size_t ownPictures = 0;
  for (size_t i = 0; i < mine->size(); ++i) {
    const std::vector<uint8_t> picture = mine->read(i);
    const testsupport::I420FrameEntry& e = mine->entries()[i];
    if (!picture.empty() && VideoTestPattern::decodeNumber(picture.data(), e.width, e.height)) ++ownPictures;
  }
  std::printf("[ figures  ] A's local render callback: %zu pictures over %lld ms (at most %lld allowed), %zu of "
              "them A's own numbered pictures\n",
              mine->size(), static_cast<long long>(spanMs), static_cast<long long>(allowed), ownPictures);
  EXPECT_LE(static_cast<int64_t>(mine->size()), allowed);
  EXPECT_EQ(ownPictures, mine->size());

  expectNoSecret({&a, &b}, {"logs-a2", "logs-b2"});
  for (const auto& path : {remote, local, speaker}) {
    std::filesystem::remove(path);
    std::filesystem::remove(I420FrameFile::indexOf(path));
  }
}

// ffprobe's entries of a file, one row a line, empty fields trimmed.
std::vector<std::string> probe(const std::filesystem::path& file, const std::vector<std::string>& what) {
  std::vector<std::string> arguments = {"ffprobe", "-v", "error"};
  arguments.insert(arguments.end(), what.begin(), what.end());
  arguments.insert(arguments.end(), {"-of", "csv=p=0", file.string()});
  int code = -1;
  std::istringstream text(testsupport::programOutput(arguments, &code));
  std::vector<std::string> rows;
  for (std::string row; std::getline(text, row);) {
    while (!row.empty() && (row.back() == ',' || row.back() == '\r')) row.pop_back();
    if (!row.empty()) rows.push_back(row);
  }
  return code == 0 ? rows : std::vector<std::string>{};
}

// B relays its view of A to RTMP: the dispatch asked with B's credentials
// for A's stream, nginx-rtmp given that stream, and a recording that
// declares H.264 video and carries the AAC audio, with A's video from a key
// frame in its first second when B's engine hands on H.264 units.
TEST_F(SdkClientVideoTest, BsViewOfACameraIsDispatchedAndPublishedToRtmp) {
  CORANDEL_SKIP_WITHOUT_NGINX_RTMP();
  constexpr auto kRelayed = std::chrono::seconds(4);
  const std::unique_ptr<testsupport::NginxRtmpServer> nginx = testsupport::NginxRtmpServer::Start();
  room().call("POST", "http/config", {{"app_config", {{"enableMediaSecure", true}}}});
  // The dispatch takes what B's entry carries and points to this nginx.
  room().call("POST", "rtmp/config", {{"token", kUserSig}, {"app_key", kAppId}, {"rtmp_port", nginx->Port()}});

  Client a(dir(), kUserA, {"--callback", "at-start", "--camera-picture", "pattern"});
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-a3").string()}}));
  ASSERT_TRUE(a.send(enterCommand(kUserA)));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << a.text();
  ASSERT_TRUE(a.send({{"cmd", "startLocalPreview"}}));
  ASSERT_FALSE(room().waitForPublishedStream("video", "camera").empty()) << a.text();

  Client b(dir(), kUserB, {"--callback", "at-start"});
  ASSERT_TRUE(b.started());
  ASSERT_TRUE(b.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-b3").string()}}));
  json entry = enterCommand(kUserB);
  entry["params"]["extraJson"] =
      json({{"rtmp", {{"enable_mervo_to_rtmp", true}, {"dispatch_uri", "/rtmp/dispatch"}}}}).dump();
  ASSERT_TRUE(b.send(entry));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << b.text();
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserVideoAvailable", kUserA, true)).has_value()) << b.text();
  ASSERT_TRUE(b.send({{"cmd", "startRemoteView"}, {"userId", kUserA}, {"streamType", 0}}));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onFirstVideoFrame", kUserA)).has_value()) << b.text();

  // The dispatch request: A's stream of this room, every check passed.
  json dispatch;
  ASSERT_TRUE(waitUntil([&] {
    for (const json& request : room().call("GET", "rtmp/requests")) dispatch = request;
    return dispatch.is_object();
  })) << b.text();
  EXPECT_EQ(dispatch.value("query", json()), json({{"roomId", kRoom}, {"userId", kUserA}})) << dispatch.dump();
  EXPECT_EQ(dispatch.value("violations", json::array()), json::array()) << dispatch.dump();
  EXPECT_EQ(dispatch.value("outcome", 0), 200) << dispatch.dump();

  // B's handshake through the service's relay took one ClientHello: the
  // first reached Janus once its pair was up, none waited for a resend.
  json bSubscription;
  for (const json& s : room().call("GET", "media/subscriptions").value("subscriptions", json::array())) {
    if (s.is_object() && s.value("userId", json()) == kUserB) bSubscription = s;
  }
  ASSERT_TRUE(bSubscription.is_object()) << b.text();
  const json bRelay = bSubscription.value("relay", json::object()).value("udp", json::object());
  EXPECT_EQ(bRelay.value("client_hellos", -1), 1) << bRelay.dump();

  // Some seconds relayed, then B leaves and nginx closes the recording.
  const std::string stream = std::string(kRoom) + "-" + kUserA;
  std::this_thread::sleep_for(kRelayed);
  ASSERT_TRUE(b.send({{"cmd", "quit"}}));
  ASSERT_TRUE(b.lines().waitForType("end").has_value()) << b.text();
  const std::filesystem::path recording = nginx->WaitForRecording(stream, 1, 1000);
  ASSERT_FALSE(recording.empty()) << nginx->ErrorLog();
  const std::vector<std::string> streams = probe(recording, {"-show_entries", "stream=codec_type,codec_name"});
  EXPECT_NE(std::find(streams.begin(), streams.end(), "h264,video"), streams.end())
      << testing::PrintToString(streams);
  EXPECT_NE(std::find(streams.begin(), streams.end(), "aac,audio"), streams.end())
      << testing::PrintToString(streams);
  const size_t audioFrames = probe(recording, {"-select_streams", "a", "-show_entries", "frame=pts_time"}).size();
  // Rows "key_frame,pts_time" of the frames ffprobe decodes.
  const std::vector<std::string> videoFrames =
      probe(recording, {"-select_streams", "v", "-show_entries", "frame=key_frame,pts_time"});
  double firstKeySeconds = -1;
  for (const std::string& row : videoFrames) {
    if (row.rfind("1,", 0) == 0) {
      firstKeySeconds = std::strtod(row.c_str() + 2, nullptr);
      break;
    }
  }
  std::printf("[ figures  ] RTMP recording %s: streams %s, %zu audio frames, %zu video frames, first key frame at "
              "%.3f s of the recording\n",
              recording.filename().c_str(), testing::PrintToString(streams).c_str(), audioFrames, videoFrames.size(),
              firstKeySeconds);
  EXPECT_GT(audioFrames, 0u);
  // The relay either recorded A's H.264 from a key frame near its start, or
  // said in B's log why the pictures it got could not be relayed.
  if (!videoFrames.empty()) {
    EXPECT_GE(firstKeySeconds, 0.0) << testing::PrintToString(videoFrames);
    EXPECT_LT(firstKeySeconds, 1.0) << testing::PrintToString(videoFrames);
  } else {
    std::string logs;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir() / "logs-b3")) {
      if (entry.is_regular_file()) logs += testsupport::readFileBytes(entry.path());
    }
    const std::string refusal =
        std::string("RtmpSink::onRenderVideoFrame userid:") + kUserA + " pixel format 1 is no H.264 unit";
    EXPECT_NE(logs.find(refusal), std::string::npos) << "the recording holds no video and B's log does not say why";
  }
  // The signature is also the dispatch's bearer token here.
  expectNoSecret({&a, &b}, {"logs-a3", "logs-b3"});
}

}  // namespace
}  // namespace sdk_client_video_test
