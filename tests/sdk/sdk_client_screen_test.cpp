// Two SDK client programs in one room of the reference RTC service in its
// Janus videoroom mode: A shares one still test window of an Xvfb with
// openbox, B views A's sub stream through a render callback that writes
// every picture to a file, measured against xwd's grab of that window over
// the area the share keeps after its cut to multiples of 32. A minimised
// window pauses A's capture by itself, which reaches B as the remote
// screen's pause, and its return as the resume. One Janus start, one Xvfb.

#include "mervo/modules/core/testing/janus_test_support.h"
#include "tests/support/i420_frame_file.h"
#include "tests/support/program.h"
#include "tests/sdk/sdk_client_scenario_program.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace sdk_client_screen_test {
namespace {

using nlohmann::json;
using mervo::testing::janus::JanusRoomService;
using testsupport::I420FrameFile;
using testsupport::SdkClientLines;
using testsupport::X11TestWindow;
using testsupport::XvfbDisplay;
using Clock = std::chrono::steady_clock;

// Both programs enter with this text, and the end of the test searches their output and log files
// for it, so it must stay a string that nothing prints for another reason.
constexpr const char* kUserSig = "rtc-user-sig";
constexpr const char* kAppId = "rtc-app-id";
constexpr const char* kRoom = "room-screen";
constexpr const char* kUserA = "alice";
constexpr const char* kUserB = "bob";
// The window, and what the share keeps of it: each side cut to a multiple of 32.
constexpr int kWindowWidth = 330;
constexpr int kWindowHeight = 230;
// 330 is 10 x 32 + 10 and 230 is 7 x 32 + 6, so the cut takes 10 columns and 6 rows. A window
// already at multiples of 32 would not show whether the cut happens.
constexpr int kKeptWidth = 320;
constexpr int kKeptHeight = 224;
// In dB, for the mean over the measured pictures. 35 dB is a mean squared error of about 20.6, or
// some 4.5 levels of luma.
constexpr double kMinMeanPsnr = 35.0;
// Pictures wanted at the kept size, about two seconds at the 15 fps the share asks for.
constexpr size_t kMeasuredPictures = 30;
constexpr auto kBound = std::chrono::seconds(20);

// The condition is polled and may run many times, so it must give the same answer when repeated
// and start its counts afresh each time.
bool waitUntil(const std::function<bool()>& done, Clock::duration bound = kBound) {
  return mervo::testing::janus::waitFor(done, std::chrono::duration_cast<std::chrono::milliseconds>(bound),
                                        std::chrono::milliseconds(50));
}

using Client = testsupport::SdkClientProgram;

// Compares the top left width x height samples of two luma planes. Each plane has its own stride,
// so a 320 wide picture can be held against the 330 wide grab without copying the grab.
double lumaPsnr(const uint8_t* a, const uint8_t* b, int width, int height, int strideA, int strideB) {
  double sum = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const double d = static_cast<double>(a[y * strideA + x]) - static_cast<double>(b[y * strideB + x]);
      sum += d * d;
    }
  }
  const double mse = sum / (static_cast<double>(width) * height);
  // Equal pictures have an error of 0, which would divide by zero, so they count as 99 dB. The cap
  // also keeps a nearly perfect picture from lifting the mean without limit. Every sample off by 5
  // gives an error of 25 and 34.2 dB.
  return mse <= 0 ? 99.0 : std::min(99.0, 10.0 * std::log10(255.0 * 255.0 / mse));
}

class SdkClientScreenTest : public mervo::testing::janus::JanusTest {
 protected:
  // Runs once for the suite, so its tests share one service. SIGPIPE is ignored because a write to
  // a client that has exited would otherwise end the test process instead of failing the write.
  static void SetUpTestSuite() {
    ::signal(SIGPIPE, SIG_IGN);
    mervo::testing::janus::Needs needs;
    needs.gstElements = {};
    room_ = new JanusRoomService("sdk-screen", needs);
    room_->start();
  }

  // Returns the first missing program's name, or null when the test can run. The names are string
  // literals or null, so the pointer stays valid for the skip message.
  static const char* missingProgram() {
    if (!XvfbDisplay::installed(XvfbDisplay::WindowManager::Openbox)) return "Xvfb or openbox";
    for (const char* program : {"wmctrl", "xdotool", "xprop", "xwd"}) {
      if (!testsupport::programOnPath(program)) return program;
    }
    if (X11TestWindow::programPath().empty()) return "corandel_x11_test_window";
    return nullptr;
  }

  // Both users get the same application, room and signature and differ only in userId, which is
  // what brings them together in one room.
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

  // The control commands A's link sent, their types in order.
  static std::vector<std::string> controlCommandsOf(const std::string& userId) {
    // The recorded messages name a link and not a user, so the user's link ids are collected
    // first. A set allows for a user with more than one connection.
    std::set<int64_t> links;
    for (const json& connection : room().call("GET", "connections")) {
      // The default is a null json and not an empty string, because value() with a string default
      // throws when the key holds null.
      if (connection.is_object() && connection.value("user_id", json()) == userId && connection.contains("id") &&
          connection["id"].is_number_integer()) {
        links.insert(connection["id"].get<int64_t>());
      }
    }
    std::vector<std::string> found;
    for (const json& m : room().call("GET", "messages")) {
      if (!m.is_object() || m.value("kind", "") != "request" || m.value("method", "") != "controlCommand") continue;
      if (!m.contains("link") || !m["link"].is_number_integer() || !links.count(m["link"].get<int64_t>())) continue;
      const json params = m["json"].value("params", json::object());
      if (params.is_object() && params.contains("type") && params["type"].is_string())
        found.push_back(params["type"].get<std::string>());
    }
    return found;
  }
};

TEST_F(SdkClientScreenTest, AWindowSharedByARendersAtBAndItsOwnPauseAndResumeReachB) {
  if (const char* missing = missingProgram()) GTEST_SKIP() << missing << " is not installed";
  XvfbDisplay display("1280x800x24", XvfbDisplay::WindowManager::Openbox);
  ASSERT_TRUE(display.available());
  // openbox has applied its configuration once its two desktops show.
  waitUntil([] {
    return testsupport::programOutput({"xprop", "-root", "_NET_NUMBER_OF_DESKTOPS"}).find("= 2") != std::string::npos;
  });
  // Gives "330x230+80+60": the window's area ends at 410 x 290, well inside the 1280 x 800
  // display.
  const std::string geometry = std::to_string(kWindowWidth) + "x" + std::to_string(kWindowHeight) + "+80+60";
  X11TestWindow window({"--title", "Shared pattern", "--geometry", geometry, "--seed", "61"});
  char listed[16];
  // wmctrl lists ids as 0x and eight hex digits, so the id is padded the same way to be found as
  // text. Its ten characters and the terminator fit the buffer. Being listed means that openbox
  // manages the window, which minimising it later depends on.
  std::snprintf(listed, sizeof(listed), "0x%08x", window.window());
  ASSERT_TRUE(waitUntil([&] { return testsupport::programOutput({"wmctrl", "-l"}).find(listed) != std::string::npos; }));

  // The independent grab of the still window, as I420 luma.
  testsupport::XwdImage grab;
  ASSERT_TRUE(testsupport::grabWithXwd({"-id", std::to_string(window.window())}, grab));
  ASSERT_EQ(grab.width, static_cast<uint32_t>(kWindowWidth));
  ASSERT_EQ(grab.height, static_cast<uint32_t>(kWindowHeight));
  std::vector<uint8_t> referenceLuma(static_cast<size_t>(kWindowWidth) * kWindowHeight);
  // The odd half sizes are rounded up, here to 165 x 115. The conversion fills these two planes as
  // well, but only the luma is compared.
  std::vector<uint8_t> referenceU(static_cast<size_t>((kWindowWidth + 1) / 2) * ((kWindowHeight + 1) / 2));
  std::vector<uint8_t> referenceV(referenceU.size());
  libyuv::ARGBToI420(reinterpret_cast<const uint8_t*>(grab.pixels.data()), kWindowWidth * 4, referenceLuma.data(),
                     kWindowWidth, referenceU.data(), (kWindowWidth + 1) / 2, referenceV.data(),
                     (kWindowWidth + 1) / 2, kWindowWidth, kWindowHeight);

  const std::filesystem::path rendered = dir() / "b-screen.yuv";
  std::filesystem::remove(rendered);
  // Media protected, as a deployment has it (Janus speaks only DTLS-SRTP).
  room().call("POST", "http/config", {{"app_config", {{"enableMediaSecure", true}}}});
  // B is in the room before A starts to share, so it is there to hear of the sub stream as it
  // appears.
  Client b(dir(), kUserB, {"--callback", "at-start"});
  ASSERT_TRUE(b.started());
  // Comes before enterRoom in the script, so that what the entry logs can land in the folder
  // searched for the signature at the end.
  ASSERT_TRUE(b.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-b").string()}}));
  ASSERT_TRUE(b.send(enterCommand(kUserB)));
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << b.text();

  Client a(dir(), kUserA, {"--callback", "at-start", "--screen", "x11", "--display", display.display()});
  ASSERT_TRUE(a.started());
  ASSERT_TRUE(a.send({{"cmd", "setLogDirPath"}, {"path", (dir() / "logs-a").string()}}));
  ASSERT_TRUE(a.send(enterCommand(kUserA)));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onEnterRoom")).has_value()) << a.text();
  // startScreenCapture names no source itself, so the target has to be chosen first.
  ASSERT_TRUE(a.send({{"cmd", "selectScreenCaptureTarget"}, {"sourceType", 0}, {"id", window.window()}}));
  ASSERT_TRUE(a.send({{"cmd", "startScreenCapture"},
                      {"params", {{"resolution", 112}, {"fps", 15}, {"maxBitrate", 1500}, {"minBitrate", 600}}}}));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onScreenCaptureStarted")).has_value()) << a.text();
  const std::optional<json> firstLocal = a.waitFor(SdkClientLines::callback("onFirstVideoFrame"));
  ASSERT_TRUE(firstLocal.has_value()) << a.text();
  const json& localArgs = SdkClientLines::member(*firstLocal, "args");
  // The default is 0 and not null, so a report without a userId fails here; only an explicit null
  // passes.
  EXPECT_TRUE(localArgs.value("userId", json(0)).is_null()) << localArgs.dump();
  EXPECT_EQ(localArgs.value("streamType", -1), 2) << localArgs.dump();
  EXPECT_EQ(localArgs.value("width", 0), kKeptWidth) << localArgs.dump();
  EXPECT_EQ(localArgs.value("height", 0), kKeptHeight) << localArgs.dump();

  // B hears of A's sub stream and views it (type 2) through its render callback.
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserSubStreamAvailable", kUserA, true)).has_value()) << b.text();
  // Set before the view starts, so that the file can take B's pictures from the first one on.
  ASSERT_TRUE(b.send({{"cmd", "setRemoteVideoRenderCallback"},
                      {"userId", kUserA},
                      {"pixelFormat", 1},
                      {"file", rendered.string()}}));
  ASSERT_TRUE(b.send({{"cmd", "startRemoteView"}, {"userId", kUserA}, {"streamType", 2}}));

  // Pictures at the kept size; the smaller ones of the ramp are only reported.
  std::optional<size_t> end;
  // B is still writing, so each poll opens the file again and counts from the start. With 12 ramp
  // pictures followed by 30 at the kept size, end becomes 42, one past the last one wanted. The
  // result is dropped because an empty end says the same.
  waitUntil([&] {
    std::string why;
    const std::optional<I420FrameFile> file = I420FrameFile::open(rendered, &why);
    if (!file) return false;
    size_t kept = 0;
    for (size_t i = 0; i < file->size(); ++i) {
      const testsupport::I420FrameEntry& e = file->entries()[i];
      if (e.width == kKeptWidth && e.height == kKeptHeight && ++kept == kMeasuredPictures) {
        end = i + 1;
        return true;
      }
    }
    return false;
  });
  // The sizes that did come tell a ramp stuck at a smaller size from a view without any picture.
  if (!end) {
    std::string why;
    std::string seen;
    if (const std::optional<I420FrameFile> file = I420FrameFile::open(rendered, &why)) {
      for (const testsupport::I420FrameEntry& e : file->entries())
        seen += " " + std::to_string(e.width) + "x" + std::to_string(e.height);
    }
    FAIL() << "B's pictures did not come at " << kKeptWidth << "x" << kKeptHeight << " within 20 s; seen:" << seen
           << " " << why << "\nB:\n" << b.text().substr(0, 6000);
  }
  {
    std::string why;
    const std::optional<I420FrameFile> file = I420FrameFile::open(rendered, &why);
    ASSERT_TRUE(file.has_value()) << why;
    std::set<std::string> sizes;
    double sum = 0;
    double worst = 99;
    size_t measured = 0;
    for (size_t i = 0; i < *end; ++i) {
      const testsupport::I420FrameEntry& e = file->entries()[i];
      sizes.insert(std::to_string(e.width) + "x" + std::to_string(e.height));
      if (e.width != kKeptWidth || e.height != kKeptHeight) continue;
      const std::vector<uint8_t> picture = file->read(i);
      if (picture.empty()) continue;
      // An I420 picture starts with its luma plane, so its data can be passed as it is. Both
      // planes are read from their top left corner, so the share must cut at the right and the
      // bottom: a shifted cut would lower the PSNR.
      const double db = lumaPsnr(picture.data(), referenceLuma.data(), kKeptWidth, kKeptHeight, kKeptWidth,
                                 kWindowWidth);
      sum += db;
      worst = std::min(worst, db);
      ++measured;
    }
    // Pictures that read back empty are skipped, so the count can fall below 30, and at 0 the mean
    // would divide by zero.
    ASSERT_GT(measured, 0u);
    const double mean = sum / static_cast<double>(measured);
    std::string seen;
    for (const std::string& size : sizes) seen += " " + size;
    std::printf("B's pictures:%s; %zu at %dx%d, luma PSNR against xwd mean %.2f dB, worst %.2f dB\n", seen.c_str(),
                measured, kKeptWidth, kKeptHeight, mean, worst);
    EXPECT_GE(mean, kMinMeanPsnr);
  }

  // The capture pauses by itself when the window goes off screen, and the
  // room is told; its return resumes it.
  testsupport::programOutput({"xdotool", "windowminimize", std::to_string(window.window())});
  const std::optional<json> paused = a.waitFor(SdkClientLines::callback("onScreenCapturePaused"));
  ASSERT_TRUE(paused.has_value()) << a.text();
  // A missing reason reads as 0 and fails too. Non-zero tells this pause from the user's own.
  EXPECT_NE(SdkClientLines::member(*paused, "args").value("reason", 0), 0);
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onRemoteScreenCapturePaused", kUserA)).has_value()) << b.text();
  // With -i the window is given by its id instead of its title, and -a activates it, which brings
  // it back from the minimised state.
  testsupport::programOutput({"wmctrl", "-i", "-a", std::to_string(window.window())});
  const std::optional<json> resumed = a.waitFor(SdkClientLines::callback("onScreenCaptureResumed"));
  ASSERT_TRUE(resumed.has_value()) << a.text();
  EXPECT_NE(SdkClientLines::member(*resumed, "args").value("reason", 0), 0);
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onRemoteScreenCaptureResumed", kUserA)).has_value()) << b.text();
  // Read once B has heard the resume, so both commands have passed through the room. The whole
  // list is compared, so an extra, missing or swapped command fails.
  EXPECT_EQ(controlCommandsOf(kUserA), (std::vector<std::string>{"vpause", "vresume"}));
  // Once each, the pause first, on "api_cb" like B's other callbacks.
  const std::vector<json> remotePauses = b.callbacksNamed("onRemoteScreenCapturePaused");
  // These lists also hold the lines the waits above have taken, so a repeated report would show as
  // a second entry.
  const std::vector<json> remoteResumes = b.callbacksNamed("onRemoteScreenCaptureResumed");
  const std::vector<json> available = b.callbacksNamed("onUserSubStreamAvailable");
  ASSERT_EQ(remotePauses.size(), 1u);
  ASSERT_EQ(remoteResumes.size(), 1u);
  ASSERT_FALSE(available.empty());
  const std::string callbackThread = SdkClientLines::text(available[0], "thread");
  EXPECT_EQ(callbackThread, "api_cb");
  EXPECT_EQ(SdkClientLines::text(remotePauses[0], "thread"), callbackThread) << remotePauses[0].dump();
  EXPECT_EQ(SdkClientLines::text(remoteResumes[0], "thread"), callbackThread) << remoteResumes[0].dump();
  const std::string bText = b.text();
  // Both names are in the text, as the waits have shown, so neither position is npos and the
  // comparison is one of order.
  EXPECT_LT(bText.find("onRemoteScreenCapturePaused"), bText.find("onRemoteScreenCaptureResumed"));

  // The user's own pause: its report (reason 0) sends nothing to the room.
  ASSERT_TRUE(a.send({{"cmd", "pauseScreenCapture"}}));
  // The earlier wait took the line of the window's own pause, so this one is answered only by a
  // new report.
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onScreenCapturePaused")).has_value()) << a.text();
  ASSERT_TRUE(a.send({{"cmd", "stopScreenCapture"}}));
  ASSERT_TRUE(a.waitFor(SdkClientLines::callback("onScreenCaptureStoped")).has_value()) << a.text();
  // Once B has heard the stream go, A's commands for this pause have had their time, and a second
  // one would show in the list below.
  ASSERT_TRUE(b.waitFor(SdkClientLines::callback("onUserSubStreamAvailable", kUserA, false)).has_value()) << b.text();
  // The slot paused the publication itself; the report of that pause added nothing.
  EXPECT_EQ(controlCommandsOf(kUserA), (std::vector<std::string>{"vpause", "vresume", "vpause"}));

  ASSERT_TRUE(a.send({{"cmd", "quit"}}));
  ASSERT_TRUE(b.send({{"cmd", "quit"}}));
  // The enterRoom line carries the signature and the program echoes its commands, so this fails if
  // the echo stops masking it.
  EXPECT_EQ(a.text().find(kUserSig), std::string::npos);
  EXPECT_EQ(b.text().find(kUserSig), std::string::npos);
  for (const char* logs : {"logs-a", "logs-b"}) {
    // Iterating over a folder that does not exist would throw, so a program that made no log
    // folder is passed over.
    if (!std::filesystem::is_directory(dir() / logs)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir() / logs)) {
      if (entry.is_regular_file()) {
        EXPECT_EQ(testsupport::readFileBytes(entry.path()).find(kUserSig), std::string::npos) << entry.path();
      }
    }
  }
}

}  // namespace
}  // namespace sdk_client_screen_test
