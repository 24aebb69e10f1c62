// Two clients with a camera, a microphone and a speaker each: their devices
// start after the entry, the foot menu's buttons switch them at the meeting
// service and the RTC room, and the exit button leaves or ends the meeting.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <thread>

namespace meeting_devices_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;

class MeetingDevicesTest : public MeetingTest {};

// Where the foot menu's buttons are: the strip is the window's bottom 56
// points; the microphone and the camera are its first two 68-point buttons
// from 6 points in, each pressed inside its main part (left of the arrow).
constexpr int kFootMenuHeight = 56;
constexpr int kMicrophoneX = 6 + 24;
constexpr int kCameraX = 6 + 68 + 24;
// The exit button: 72 x 28, 16 points from the right edge.
constexpr int kExitFromRight = 16 + 36;
// The leave sheet's confirm button and the end options' "离开会议" are filled
// with this blue; "结束会议" is drawn in this red.
constexpr QRgb kConfirmBlue = 0xFF1E64FF;
constexpr QRgb kEndRed = 0xFFFF4754;
// The microphone's Speex blocks: 40 ms each.
constexpr double kBlocksPer10s = 250;

const char* kSoundOnSent = "发送 - {\"command\":\"SOUND_SWITCH\",\"data\":{\"switchStatus\":\"on\"}}";

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string switchOf(const json& command) { return command.value("data", json::object()).value("switchStatus", ""); }

std::vector<std::string> switches(MeetingServices& services, const std::string& account, const char* command) {
  std::vector<std::string> found;
  for (const json& c : services.meetingCommands(account, command)) found.push_back(switchOf(c));
  return found;
}

int64_t timeOf(const json& record) { return record.value("time_ms", int64_t(0)); }

// The RTC service's publish requests of a user carrying this kind of media.
std::vector<json> publications(MeetingServices& services, const std::string& user, const char* kind) {
  std::vector<json> found;
  for (const json& m : services.rtcMessages(user, "publish"))
    if (m.value("json", json::object()).value("params", json::object()).value("media", json::object()).contains(kind))
      found.push_back(m);
  return found;
}

// The user's requests that take a microphone out of the room: a mute of its
// stream or the stream's unpublication.
size_t microphoneWithdrawals(MeetingServices& services, const std::string& user) {
  size_t n = services.rtcMessages(user, "unpublish").size();
  for (const json& m : services.rtcMessages(user, "controlCommand"))
    if (m.dump().find("\"mute\"") != std::string::npos) ++n;
  return n;
}

// Sheets and the end options come down from the top of the window, centred:
// buttons are looked for there, away from the cameras' colours below.
constexpr int kSheetSearchHalfWidth = 160;
constexpr int kSheetSearchHeight = 320;

// A button of a colour on the screen, once it stands still (sheets slide in).
std::optional<QRect> buttonOnScreen(MeetingClient& client, QRgb colour, const std::string& shot) {
  const std::optional<testsupport::XvfbDisplay::Geometry> window = client.geometry();
  if (!window) return std::nullopt;
  const QRect area(window->x + window->width / 2 - kSheetSearchHalfWidth, window->y, 2 * kSheetSearchHalfWidth,
                   kSheetSearchHeight);
  std::optional<QRect> button;
  for (int round = 0; round < 40; ++round) {
    const QImage screen = client.screenScreenshot(shot);
    std::optional<QRect> found = screen.isNull() ? std::nullopt : buttonIn(screen, area, colour);
    if (found && button && *found == *button) return button;
    button = found;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

TEST_F(MeetingDevicesTest, DevicesStartAfterEntryTheButtonsSwitchThemAndTheExitButtonLeavesOrEnds) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("host97", "主持人 丙");
  MeetingClient& guest = addClient("guest97", "参会者 丁");
  ASSERT_TRUE(host.useCamera("smptebars"));
  ASSERT_TRUE(guest.useCamera("testsrc2"));
  host.start();
  guest.start();
  ASSERT_NE(host.window(), 0u) << host.diagnostics();
  ASSERT_NE(guest.window(), 0u) << guest.diagnostics();

  // --- After the first room state: camera, then the microphone's on once its first frame went. ---
  for (MeetingClient* client : {&host, &guest}) {
    SCOPED_TRACE(client->accountId());
    const std::string& id = client->accountId();
    ASSERT_TRUE(blackbox::pollUntil([&] {
      return !switches(services(), id, "SOUND_SWITCH").empty() && !publications(services(), id, "video").empty();
    })) << json(services().meetingSockets(id)).dump().substr(0, 3000) << client->diagnostics();
    const std::optional<int64_t> roomState = services().meetingFirstSent(id, "NOTIFY_MEETING_INFO");
    ASSERT_TRUE(roomState.has_value());
    const std::vector<json> camera = services().meetingCommands(id, "CAMERA_SWITCH");
    ASSERT_EQ(camera.size(), 1u);
    EXPECT_EQ(switchOf(camera[0]), "on");
    EXPECT_GE(timeOf(camera[0]) - *roomState, 900) << "the camera starts 1 s after the room state";
    EXPECT_LT(timeOf(camera[0]) - *roomState, 3000);
    // The publication and the command go by different links: each may come first.
    const std::vector<json> video = publications(services(), id, "video");
    EXPECT_GE(timeOf(video[0]) - *roomState, 900) << "the camera was published before it started";
    EXPECT_LT(std::abs(timeOf(video[0]) - timeOf(camera[0])), 1000);

    const std::vector<json> sound = services().meetingCommands(id, "SOUND_SWITCH");
    ASSERT_EQ(sound.size(), 1u) << json(sound).dump();
    EXPECT_EQ(switchOf(sound[0]), "on");
    const std::vector<json> audio = publications(services(), id, "audio");
    ASSERT_FALSE(audio.empty());
    EXPECT_GT(timeOf(sound[0]), timeOf(audio[0])) << "the microphone's on before its stream was in the room";
    EXPECT_TRUE(inOrder(client->flowLog(), {"[mac-rtc][mac-mervo] on Send First Local Audio Frame", kSoundOnSent}));
  }

  // --- Speech into the host's microphone: its Speex blocks reach the meeting service at 25 a second. ---
  auto speech = host.speak("Good morning everyone. The quarterly figures are on the shared page, "
                           "and we will go through them one by one.");
  ASSERT_TRUE(speech) << "espeak-ng made no speech";
  const int64_t speechBegun = nowMs();
  speech->wait();
  const int64_t speechEnded = nowMs();
  ASSERT_GT(speechEnded - speechBegun, 3000) << "the speech is too short to count blocks over";
  const std::vector<int64_t> blocks = services().meetingBinaryFrameTimes(host.accountId());
  const int64_t from = speechBegun + 500, to = speechEnded - 200;
  const auto during = std::count_if(blocks.begin(), blocks.end(), [&](int64_t t) { return t >= from && t < to; });
  const double per10s = 10000.0 * during / (to - from);
  std::printf("[ figures  ] Speex blocks while speaking: %.1f per 10 s (%ld over %lld ms)\n", per10s,
              static_cast<long>(during), static_cast<long long>(to - from));
  EXPECT_NEAR(per10s, kBlocksPer10s, 0.1 * kBlocksPer10s);

  // --- The microphone button: off, a press 0.5 s later ignored, on again after 1 s. ---
  const std::optional<testsupport::XvfbDisplay::Geometry> window = host.geometry();
  ASSERT_TRUE(window.has_value());
  const int footY = window->height - kFootMenuHeight / 2;
  const size_t withdrawnBefore = microphoneWithdrawals(services(), host.accountId());
  ASSERT_TRUE(host.click(kMicrophoneX, footY));
  const Clock::time_point firstPress = Clock::now();
  ASSERT_TRUE(blackbox::pollUntil([&] { return switches(services(), host.accountId(), "SOUND_SWITCH").size() >= 2; }))
      << host.diagnostics();
  EXPECT_EQ(switches(services(), host.accountId(), "SOUND_SWITCH").back(), "off");
  EXPECT_TRUE(blackbox::pollUntil([&] { return microphoneWithdrawals(services(), host.accountId()) > withdrawnBefore; }))
      << "the RTC room was not told the microphone went";
  std::this_thread::sleep_until(firstPress + 450ms);
  ASSERT_TRUE(host.click(kMicrophoneX, footY));
  ASSERT_LT(Clock::now() - firstPress, 800ms) << "the second press came too late to prove the guard";
  std::this_thread::sleep_until(firstPress + 1200ms);
  EXPECT_EQ(switches(services(), host.accountId(), "SOUND_SWITCH").size(), 2u) << "the press within 0.8 s counted";
  ASSERT_TRUE(host.click(kMicrophoneX, footY));
  EXPECT_TRUE(blackbox::pollUntil([&] { return switches(services(), host.accountId(), "SOUND_SWITCH").size() >= 3; }))
      << host.diagnostics();
  EXPECT_EQ(switches(services(), host.accountId(), "SOUND_SWITCH"),
            (std::vector<std::string>{"on", "off", "on"}));

  // --- The camera button: off at the meeting service. ---
  ASSERT_TRUE(host.click(kCameraX, footY));
  EXPECT_TRUE(blackbox::pollUntil([&] { return switches(services(), host.accountId(), "CAMERA_SWITCH").size() >= 2; }))
      << host.diagnostics();
  EXPECT_EQ(switches(services(), host.accountId(), "CAMERA_SWITCH"), (std::vector<std::string>{"on", "off"}));

  // --- The attendee's exit: the leave sheet, then "离开会议" leaves and the process ends. ---
  const std::optional<testsupport::XvfbDisplay::Geometry> guestWindow = guest.geometry();
  ASSERT_TRUE(guestWindow.has_value());
  ASSERT_TRUE(guest.click(guestWindow->width - kExitFromRight, guestWindow->height - kFootMenuHeight / 2));
  const std::optional<QRect> leave = buttonOnScreen(guest, kConfirmBlue, "leave-sheet");
  ASSERT_TRUE(leave.has_value()) << "no leave sheet" << guest.diagnostics();
  EXPECT_GT(leave->width(), leave->height());
  EXPECT_TRUE(services().meetingCommands(guest.accountId(), "OVER").empty()) << "left before the choice";
  ASSERT_TRUE(guest.clickOnScreen(leave->center().x(), leave->center().y()));
  std::vector<json> over;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(over = services().meetingCommands(guest.accountId(), "OVER")).empty(); }))
      << guest.diagnostics();
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].value("data", json::object()).value("type", ""), "2");
  EXPECT_TRUE(guest.waitForExit(10s)) << "the attendee's process did not end by itself" << guest.diagnostics();

  // --- The host's exit: the end options, then "结束会议" ends the meeting. ---
  ASSERT_TRUE(host.click(window->width - kExitFromRight, footY));
  const std::optional<QRect> end = buttonOnScreen(host, kEndRed, "end-options");
  ASSERT_TRUE(end.has_value()) << "no end-meeting options" << host.diagnostics();
  EXPECT_GT(end->width(), end->height());
  ASSERT_TRUE(host.clickOnScreen(end->center().x(), end->center().y()));
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(over = services().meetingCommands(host.accountId(), "OVER")).empty(); }))
      << host.diagnostics();
  ASSERT_EQ(over.size(), 1u);
  EXPECT_EQ(over[0].value("data", json::object()).value("type", ""), "1");
  EXPECT_TRUE(host.waitForExit(10s)) << "the host's process did not end by itself" << host.diagnostics();

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

}  // namespace
}  // namespace meeting_devices_test
