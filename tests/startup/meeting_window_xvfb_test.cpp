// Black-box test of the meeting window: the real Corandel binary, run as the
// host runs it, on an X server of its own with openbox, against the reference
// meeting service and the host link peer.
#include "tests/support/child_process.h"
#include "tests/support/reference_server.h"
#include "tests/support/x11_test_window.h"
#include "tests/support/xvfb_display.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace meeting_window_xvfb_test {
namespace {

namespace fs = std::filesystem;
using namespace blackbox;
using nlohmann::json;
using testsupport::XvfbDisplay;

constexpr const char* kWindowTitle = "Dunmere";
constexpr int kScreenWidth = 1440;
constexpr int kScreenHeight = 900;
constexpr int kWindowWidth = 940;
constexpr int kWindowHeight = 680;
constexpr const char* kActiveLogged = "[mac-rtc] 会前模型 onNotifyActiveMeeting";
constexpr const char* kToken = "tok-secret-window-5";
constexpr const char* kSessionId = "sid-secret-window-5";

// What a command printed on stdout; empty when it did not run.
std::string commandOutput(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  size_t got = 0;
  while ((got = ::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  return out;
}

// The client window the window manager keeps on top; 0 when there is none.
uint32_t topmostClient() {
  const std::string line = commandOutput("xprop -root -notype _NET_CLIENT_LIST_STACKING 2>/dev/null");
  const size_t last = line.rfind("0x");
  return last == std::string::npos ? 0 : static_cast<uint32_t>(std::stoul(line.substr(last), nullptr, 16));
}

class MeetingWindowBlackBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!XvfbDisplay::installed(XvfbDisplay::WindowManager::Openbox) || !XvfbDisplay::toolsInstalled()) return;
    display_ = std::make_unique<XvfbDisplay>(std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                                             XvfbDisplay::WindowManager::Openbox);
    meeting_ = testsupport::ReferenceServer::start("meeting_service.py", {"--lenient"});
    hostPeer_ = testsupport::ReferenceServer::start("host_link_peer.py");
  }
  static void TearDownTestSuite() {
    hostPeer_.reset();
    meeting_.reset();
    display_.reset();
  }

  void SetUp() override {
    if (!display_ || !display_->available()) GTEST_SKIP() << "Xvfb, openbox or xdotool is not installed";
    std::string pattern = (fs::temp_directory_path() / "corandel-window-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    for (const char* sub : {"config", "data", "cache", "home"}) fs::create_directories(folder_ / sub);
  }

  void TearDown() override {
    client_.reset();
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  void startClient() {
    std::vector<std::string> env;
    for (const std::string& entry : inheritedEnvironment())
      if (entry.rfind("DISPLAY=", 0) != 0) env.push_back(entry);
    for (std::string& entry : clientEnvironment(folder_, display_->display(), hostPeer_->port()))
      env.push_back(std::move(entry));
    const json record = {
        {"accountId", "acc-window-1"},
        {"name", "会中窗口测试"},
        {"pmi", "8800557799"},
        {"meetingId", "m-window-1"},
        {"serverUrl", meeting_->baseUrl()},
        {"webUrl", meeting_->baseUrl() + "/web"},
        {"url", "ws://127.0.0.1:" + std::to_string(meeting_->port()) + "/meeting/ws?X-BIZ-VER=1.9.0009"},
        {"sdkRtcUrl", "http://127.0.0.1:9"},
        {"sdkAppId", "window-app"},
        {"XClientAgent", "corandel-window-test"},
        {"joinWaitingRoom", false},
        {"token", kToken},
        {"sessionId", kSessionId},
        {"startup",
         std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
             .count()}};
    const std::string argument = QByteArray::fromStdString(record.dump()).toBase64().toStdString();
    client_ = std::make_unique<Child>(spawnProcess(CORANDEL_BINARY, {argument}, env, -1, folder_ / "console.log"));
  }

  std::vector<json> hostGot(const std::string& command) {
    std::vector<json> found;
    for (const json& m : hostPeer_->call("GET", "requests"))
      if (m["json"].is_object() && m["json"].value("command", "") == command) found.push_back(m["json"]);
    return found;
  }

  std::string flowLog() const { return readFlowLog(folder_ / "data"); }

  std::string diagnostics() const {
    return "\n--- flow log ---\n" + flowLog() + "\n--- console ---\n" + readFile(folder_ / "console.log");
  }

  static std::unique_ptr<XvfbDisplay> display_;
  static std::unique_ptr<testsupport::ReferenceServer> meeting_;
  static std::unique_ptr<testsupport::ReferenceServer> hostPeer_;
  fs::path folder_;
  std::unique_ptr<Child> client_;
};

std::unique_ptr<XvfbDisplay> MeetingWindowBlackBoxTest::display_;
std::unique_ptr<testsupport::ReferenceServer> MeetingWindowBlackBoxTest::meeting_;
std::unique_ptr<testsupport::ReferenceServer> MeetingWindowBlackBoxTest::hostPeer_;

// One run of the client: its window, its first word to the host, the host
// bringing it to the front, and a look at the loading overlay.
TEST_F(MeetingWindowBlackBoxTest, ShowsItsWindowTellsTheHostAndComesToTheFrontWhenAsked) {
  startClient();
  uint32_t window = 0;
  ASSERT_TRUE(pollUntil([&] { return (window = display_->findWindow(kWindowTitle)) != 0 || client_->reap(); }))
      << diagnostics();
  ASSERT_NE(window, 0u) << diagnostics();

  // Mapped, framed and placed by the window manager.
  std::optional<XvfbDisplay::Geometry> geometry;
  const XvfbDisplay::Geometry centred{(kScreenWidth - kWindowWidth) / 2, (kScreenHeight - kWindowHeight) / 2,
                                      kWindowWidth, kWindowHeight};
  EXPECT_TRUE(pollUntil([&] { return (geometry = display_->geometry(window)) && *geometry == centred; }))
      << (geometry ? std::to_string(geometry->x) + "," + std::to_string(geometry->y) + " " +
                         std::to_string(geometry->width) + "x" + std::to_string(geometry->height)
                   : std::string("no geometry"));

  // The host hears of the window as soon as the link is up, once.
  ASSERT_TRUE(pollUntil([&] { return !hostGot("Notify_Enter_Meeting").empty() || client_->reap(); })) << diagnostics();
  const std::vector<json> entered = hostGot("Notify_Enter_Meeting");
  ASSERT_EQ(entered.size(), 1u) << diagnostics();
  EXPECT_EQ(entered[0]["data"]["result"], "success");
  EXPECT_EQ(entered[0]["data"]["errorCode"], 0);
  EXPECT_EQ(entered[0]["data"]["errorDesc"], "成功");

  // While the meeting is being entered the overlay covers the window: black
  // wherever its logo and text are not.
  const fs::path shots = fs::path(CORANDEL_TEST_OUTPUT_DIR) / "meeting_window";
  fs::create_directories(shots);
  const fs::path shot = shots / "loading_overlay.png";
  ASSERT_TRUE(display_->screenshot(shot.string(), window));
  QImage image(QString::fromStdString(shot.string()));
  ASSERT_EQ(image.size(), QSize(kWindowWidth, kWindowHeight));
  for (const QPoint at : {QPoint(10, 10), QPoint(kWindowWidth - 10, 10), QPoint(10, kWindowHeight - 10),
                          QPoint(kWindowWidth - 10, kWindowHeight - 10)}) {
    EXPECT_EQ(image.pixelColor(at).rgb() & 0xFFFFFFu, 0u) << "at " << at.x() << "," << at.y();
  }
  int lit = 0;
  for (int x = kWindowWidth / 2 - 60; x < kWindowWidth / 2 + 60; ++x)
    for (int y = kWindowHeight / 2 - 20; y < kWindowHeight / 2 + 40; ++y) lit += image.pixelColor(x, y).lightness() > 80;
  EXPECT_GT(lit, 20) << "the logo and the text in the middle";

  // Another window on top; the host's request brings the meeting back over it.
  if (testsupport::X11TestWindow::programPath().empty()) GTEST_SKIP() << "the X11 test window was not built";
  testsupport::X11TestWindow cover({"--title", "cover", "--geometry", "1100x760+170+70"});
  ASSERT_TRUE(pollUntil([&] { return topmostClient() == cover.window(); })) << std::hex << topmostClient();
  const size_t before = flowLog().find(kActiveLogged);
  EXPECT_EQ(before, std::string::npos);
  ASSERT_EQ(hostPeer_->call("POST", "send", {{"command", "Active_Meeting"}}).value("ok", false), true);
  EXPECT_TRUE(pollUntil([&] { return flowLog().find(kActiveLogged) != std::string::npos; })) << diagnostics();
  EXPECT_TRUE(pollUntil([&] { return topmostClient() == window; }))
      << "top: " << std::hex << topmostClient() << " meeting: " << window;
  display_->screenshot((shots / "after_active_meeting.png").string());

  EXPECT_FALSE(client_->reap()) << diagnostics();
  const std::string log = flowLog();
  const std::string console = readFile(folder_ / "console.log");
  for (const char* secret : {kToken, kSessionId}) {
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << " reached the flow log";
    EXPECT_EQ(console.find(secret), std::string::npos) << secret << " reached the console";
  }
}

}  // namespace
}  // namespace meeting_window_xvfb_test
