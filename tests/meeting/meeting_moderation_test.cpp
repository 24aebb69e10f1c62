// The host moderates a meeting of three from its attendee list, its tiles and
// its security menu: mute all and its release, a request to open a camera, a
// co-host, a rename, a pinned video, the lock and a removal for good. Every
// effect reaches the other windows only through the commands the meeting
// service pushes.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace meeting_moderation_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;
using Geometry = testsupport::XvfbDisplay::Geometry;

class MeetingModerationTest : public MeetingTest {};

// The foot menu (below the fixture's speaker layout bands): the microphone 6
// points in and a centre row of 60-point buttons (host and co-host: share, security,
// invite, attendees, subtitles, chat, settings, feedback; an attendee has no
// security button).
constexpr int kMicrophoneX = 6 + 24;
constexpr int kSecurityIndex = 1;
int attendeeButtonIndex(int buttons) { return buttons == kModeratorFootButtons ? 3 : 2; }

// The right-hand column and its attendee page: the tab bar, the list 48
// points below it in rows of 64, the suffix line under a name, a row's "more"
// button 16 inside its right edge; the bottom bar 60 high with "解除全员静音"
// 16 from the right and "全员静音" 8 left of it, each 104 wide.
constexpr int kListTop = 48;
constexpr int kRowHeight = 64;
const QRect kNameArea(56, 8, 200, 40);
const QRect kSuffixBand(56, 43, 200, 8);
constexpr int kMoreButtonX = kColumnWidth - 16 - 16;
constexpr int kRenameConfirmX = kColumnWidth - 16 - 12;
constexpr int kBottomBarHeight = 60;
constexpr int kBarButtonWidth = 104;
constexpr int kUnmuteAllX = kColumnWidth - 16 - kBarButtonWidth / 2;
constexpr int kMuteAllX = kColumnWidth - 16 - kBarButtonWidth - 8 - kBarButtonWidth / 2;
// The row's action menu for the host on an attendee: camera, chat, rename,
// make host, co-host, focus video, remove; rows of 32 under an 8-point margin.
constexpr int kMenuMargin = 8;
constexpr int kMenuRowHeight = 32;
constexpr int kRowCameraEntry = 0;
constexpr int kRowRenameEntry = 2;
constexpr int kRowCoHostEntry = 4;
// A tile's menu for the host on another participant: microphone, camera,
// chat, rename, make host, co-host, focus video, remove; its button 28 x 28,
// 8 inside the tile's top right corner, shown while the pointer is over it.
constexpr int kTileMenuButton = 28;
constexpr int kTileMenuInset = 8;
constexpr int kTileRemoveEntry = 7;

// Dialogs. The mute-all card is 260 x 154, its check box 16 x 16 at 50, 72
// and its confirm area 108 x 32 filled 1E64FF, 16 inside the right and bottom
// edges. The removal card is 260 x 180, its check box at 49, 95 and its
// confirm area filled FF4754. The request sheet's confirm is FF4754, the lock
// sheet's 1E64FF.
constexpr int kCardWidth = 260;
constexpr int kMuteAllCardHeight = 154;
const QPoint kMuteAllCheckbox(50 + 8, 72 + 8);
constexpr int kRemovalCardHeight = 180;
const QPoint kRemovalCheckbox(49 + 8, 95 + 8);
constexpr int kCardInset = 16;
constexpr QRgb kBlue = 0xFF1E64FF;
constexpr QRgb kRed = 0xFFFF4754;
// Sheets come down from the top of the window, centred on it (the column included).
// Success toasts fill E8EFFF, 32 high from 30 below the top, 14 points a
// character plus 48 wide.
constexpr QRgb kSuccessFill = 0xFFE8EFFF;
constexpr int kToastTop = 30;
constexpr int kToastHeight = 32;
int toastWidth(int characters) { return characters * 14 + 48; }

// Names of one, four and eight characters.
constexpr const char* kHostName = "甲 主持";
constexpr const char* kShortName = "乙";
constexpr const char* kLongName = "丙 第三位参会者";

// Camera patterns that stand still, so a tile's cells can be compared with
// the camera's first frame.
constexpr const char* kBravoCamera = "rgbtestsrc";
constexpr const char* kCharlieCamera = "smptebars";

// Flow-log lines of the clients.
constexpr const char* kLockChanged = "[mac-rtc] 底部工具栏 - 会议锁定状态变动";
constexpr const char* kRenamed = "[mac-rtc] 更新会中成员名称 -> changeName:attendee:";

size_t countOf(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

// The text shows in the client's flow log more often than `before` within the bound.
bool logGrows(MeetingClient& client, const std::string& text, size_t before, std::chrono::milliseconds bound = 5s) {
  return blackbox::pollUntil([&] { return countOf(client.flowLog(), text) > before; }, bound);
}

long long msSince(Clock::time_point from) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

std::string dataOf(const json& command, const char* key) {
  const json data = command.value("data", json::object());
  const auto found = data.find(key);
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

std::vector<std::string> switches(MeetingServices& services, const std::string& account, const char* command) {
  std::vector<std::string> found;
  for (const json& c : services.meetingCommands(account, command)) found.push_back(dataOf(c, "switchStatus"));
  return found;
}

// What the service sent an account, by command name, in order.
std::vector<json> sentTo(MeetingServices& services, const std::string& account, const std::string& command) {
  std::vector<json> found;
  for (const json& c : services.meetingSockets(account))
    for (const json& sent : c.value("sent", json::array()))
      if (sent.value("json", json::object()).value("command", "") == command) found.push_back(sent["json"]);
  return found;
}

// The user's requests that take its microphone out of the room: a mute of
// its stream or the stream's unpublication.
size_t microphoneWithdrawals(MeetingServices& services, const std::string& user) {
  size_t n = services.rtcMessages(user, "unpublish").size();
  for (const json& m : services.rtcMessages(user, "controlCommand"))
    if (m.dump().find("\"mute\"") != std::string::npos) ++n;
  return n;
}

size_t videoPublications(MeetingServices& services, const std::string& user) {
  size_t n = 0;
  for (const json& m : services.rtcMessages(user, "publish"))
    n += m.value("json", json::object()).value("params", json::object()).value("media", json::object()).contains("video");
  return n;
}


// The card around a confirm area 16 inside its right and bottom edges.
QRect cardOf(const QRect& confirm, int height) {
  return QRect(confirm.right() + kCardInset - kCardWidth + 1, confirm.bottom() + kCardInset - height + 1, kCardWidth,
               height);
}

// The success toast at the top of the window; none while none shows.
std::optional<QRect> successToast(MeetingClient& client, const std::string& shot) {
  const QImage image = client.screenshot(shot);
  if (image.isNull()) return std::nullopt;
  return areaOfColour(image.copy(QRect(0, kToastTop - 4, image.width(), kToastHeight + 8)), kSuccessFill, 6, 200);
}

// A toast of so many characters shows within the bound.
::testing::AssertionResult toastOf(MeetingClient& client, int characters, const std::string& shot,
                                   std::chrono::milliseconds bound = 5s) {
  std::optional<QRect> toast;
  if (blackbox::pollUntil([&] {
        toast = successToast(client, shot);
        return toast && std::abs(toast->width() - toastWidth(characters)) <= 8;
      }, bound))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << client.accountId() << ": no toast of " << characters << " characters ("
                                       << toastWidth(characters) << " wide); last seen "
                                       << (toast ? std::to_string(toast->width()) + " wide" : std::string("none"));
}

// A press on the foot menu: it hides while the pointer rests, so the pointer
// moves over it first and the press follows once it shows.
bool pressFoot(MeetingClient& client, int x) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return false;
  const int y = window->height - kFootMenuHeight / 2;
  client.onDisplay({"xdotool", "mousemove", std::to_string(window->x + x + 20), std::to_string(window->y + y - 20)});
  std::this_thread::sleep_for(300ms);
  return client.click(x, y);
}

// The meeting window moved to the screen's left edge, so that the widened
// window stays on the screen; its geometry afterwards.
std::optional<Geometry> toLeftEdge(MeetingClient& client) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%x", client.window());
  int code = -1;
  client.onDisplay({"wmctrl", "-i", "-r", id, "-e", "0,0,-1,-1,-1"}, &code);
  std::optional<Geometry> at;
  if (code != 0 || !blackbox::pollUntil([&] { return (at = client.geometry()) && at->x < 20; }, 5s)) return std::nullopt;
  return at;
}

// The attendee button opens the column: the window widens by it.
::testing::AssertionResult openAttendeeList(MeetingClient& client, int footButtons) {
  const std::optional<Geometry> before = toLeftEdge(client);
  if (!before) return ::testing::AssertionFailure() << client.accountId() << ": the window did not move";
  const int widened = before->width + (kScreenWidth - before->width >= kColumnWidth
                                           ? kColumnWidth
                                           : std::max(0, kWidestWithColumn - before->width));
  if (!pressFoot(client, footButtonX(before->width, footButtons, attendeeButtonIndex(footButtons))))
    return ::testing::AssertionFailure() << "no click";
  std::optional<Geometry> open;
  if (blackbox::pollUntil([&] { return (open = client.geometry()) && open->width == widened; }, 5s))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << client.accountId() << ": the window is " << (open ? open->width : -1)
                                       << " wide, not " << widened;
}

// The left of the column on the screen, and the top of a list row there.
int columnLeft(const Geometry& window) { return window.x + window.width - kColumnWidth; }
int rowTop(const Geometry& window, int row) { return window.y + kTabBarHeight + kListTop + row * kRowHeight; }

// The width of the dark ink of a row's name; 0 for no row. The participants
// have names of different lengths, so a row is told by its name's width
// whatever order the list keeps.
int nameWidth(MeetingClient& client, int row) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return 0;
  const QImage area = client.grabArea(kNameArea.translated(columnLeft(*window), rowTop(*window, row)));
  int left = area.width(), right = -1;
  for (int y = 0; y < area.height(); ++y)
    for (int x = 0; x < area.width(); ++x)
      if (qGray(area.pixel(x, y)) < 100) left = std::min(left, x), right = std::max(right, x);
  return right < 0 ? 0 : right - left + 1;
}

// The row of the shortest (or longest) name among the three.
int rowByName(MeetingClient& client, bool shortest) {
  int found = 0;
  int best = shortest ? 1 << 20 : -1;
  for (int row = 0; row < 3; ++row) {
    const int width = nameWidth(client, row);
    if (width > 0 && (shortest ? width < best : width > best)) best = width, found = row;
  }
  return found;
}

// Whether the row shows a suffix line under its name ("(主持人)", "(联席主持人)").
bool rowHasSuffix(MeetingClient& client, int row) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return false;
  const QImage band = client.grabArea(kSuffixBand.translated(columnLeft(*window), rowTop(*window, row)));
  int ink = 0;
  for (int y = 0; y < band.height(); ++y)
    for (int x = 0; x < band.width(); ++x) ink += qGray(band.pixel(x, y)) < 220;
  return ink > 10;
}

// The row's "more" menu, then one of its entries; false when the menu did not come.
bool chooseInRowMenu(MeetingClient& client, int row, int entry) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return false;
  const int y = rowTop(*window, row) + kRowHeight / 2;
  // The hover panel shows while the pointer is over the row.
  client.onDisplay({"xdotool", "mousemove", std::to_string(columnLeft(*window) + kColumnWidth / 2), std::to_string(y)});
  std::this_thread::sleep_for(300ms);
  if (!client.clickOnScreen(columnLeft(*window) + kMoreButtonX, y)) return false;
  std::vector<uint32_t> popups;
  if (!blackbox::pollUntil([&] { return !(popups = client.popups()).empty(); }, 3s)) return false;
  const std::optional<Geometry> menu = client.geometryOf(popups.back());
  if (!menu) return false;
  client.screenshotOf(popups.back(), "row-menu");
  return client.clickOnScreen(menu->x + menu->width / 2, menu->y + kMenuMargin + entry * kMenuRowHeight + kMenuRowHeight / 2);
}

// Three clients, A the host, in the meeting with their microphones on.
void enterThree(MeetingServices& services, const std::vector<MeetingClient*>& clients,
                const std::vector<json>& overrides) {
  for (size_t i = 0; i < clients.size(); ++i) {
    MeetingClient& client = *clients[i];
    client.start(overrides[i]);
    ASSERT_NE(client.window(), 0u) << client.diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] {
      return (services.inRtcRoom(client.accountId()) && !switches(services, client.accountId(), "SOUND_SWITCH").empty()) ||
             !client.running();
    })) << client.diagnostics();
    ASSERT_TRUE(client.running()) << client.diagnostics();
  }
}

TEST_F(MeetingModerationTest, MuteAllACameraRequestAndACoHostReachEveryWindow) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha105", kHostName);
  MeetingClient& b = addClient("bravo105", kShortName);
  MeetingClient& c = addClient("charlie105", kLongName);
  ASSERT_TRUE(c.useCamera(kCharlieCamera));
  // C comes in with its camera off.
  enterThree(services(), {&a, &b, &c}, {json::object(), json::object(), json{{"cameraForbid", true}}});
  if (HasFatalFailure()) return;
  std::printf("[ figures  ] three clients in the meeting %lld ms after the first started\n", msSince(begun));
  ASSERT_TRUE(openAttendeeList(a, kModeratorFootButtons)) << a.diagnostics();
  std::optional<Geometry> window = a.geometry();
  ASSERT_TRUE(window.has_value());
  const int barY = window->y + window->height - kBottomBarHeight / 2;

  // --- Mute all, members may not unmute themselves: B's and C's microphones close. ---
  const size_t withdrawn[] = {microphoneWithdrawals(services(), b.accountId()),
                              microphoneWithdrawals(services(), c.accountId())};
  ASSERT_TRUE(a.clickOnScreen(columnLeft(*window) + kMuteAllX, barY));
  const std::optional<QRect> muteConfirm = sheetButton(a, kBlue, "mute-all-dialog");
  ASSERT_TRUE(muteConfirm.has_value()) << "no mute-all dialog" << a.diagnostics();
  const QRect muteCard = cardOf(*muteConfirm, kMuteAllCardHeight);
  ASSERT_TRUE(a.clickOnScreen(muteCard.x() + kMuteAllCheckbox.x(), muteCard.y() + kMuteAllCheckbox.y()));
  std::this_thread::sleep_for(200ms);
  a.screenScreenshot("mute-all-unticked");
  ASSERT_TRUE(a.clickOnScreen(muteConfirm->center().x(), muteConfirm->center().y()));
  std::vector<json> muteAll;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(muteAll = services().meetingCommands(a.accountId(), "ALL_SOUND_MUTE")).empty(); }))
      << a.diagnostics();
  ASSERT_EQ(muteAll.size(), 1u);
  EXPECT_EQ(dataOf(muteAll[0], "allowSelfRelieve"), "false");
  const Clock::time_point muted = Clock::now();
  int index = 0;
  for (MeetingClient* member : {&b, &c}) {
    SCOPED_TRACE(member->accountId());
    EXPECT_TRUE(blackbox::pollUntil([&] {
      const std::vector<std::string> sound = switches(services(), member->accountId(), "SOUND_SWITCH");
      return !sound.empty() && sound.back() == "off";
    }, 5s)) << member->diagnostics();
    EXPECT_TRUE(blackbox::pollUntil([&] { return microphoneWithdrawals(services(), member->accountId()) > withdrawn[index]; }, 5s))
        << "the microphone stayed in the RTC room";
    // "主持人已开启全员静音"
    EXPECT_TRUE(toastOf(*member, 10, "muted-toast"));
    ++index;
  }
  // "已开启全员静音" at the host.
  EXPECT_TRUE(toastOf(a, 7, "own-echo-toast"));
  std::printf("[ figures  ] B's and C's microphones off %lld ms after the host's confirmation\n", msSince(muted));
  // The host's own echo leaves the host's microphone as it was.
  EXPECT_EQ(switches(services(), a.accountId(), "SOUND_SWITCH").back(), "on");

  // B's own microphone button: refused with its toast, nothing sent.
  const size_t bSwitches = switches(services(), b.accountId(), "SOUND_SWITCH").size();
  // Until the first toast is gone, so the second is told apart.
  EXPECT_TRUE(blackbox::pollUntil([&] { return !successToast(b, "toast-gone"); }, 6s));
  ASSERT_TRUE(pressFoot(b, kMicrophoneX));
  // "主持人已开启全员静音，您无法自行解除静音"
  EXPECT_TRUE(toastOf(b, 20, "may-not-unmute")) << b.diagnostics();
  EXPECT_EQ(switches(services(), b.accountId(), "SOUND_SWITCH").size(), bSwitches);

  // --- Unmute all: B may switch its microphone on again. ---
  ASSERT_TRUE(a.clickOnScreen(columnLeft(*window) + kUnmuteAllX, barY));
  ASSERT_TRUE(blackbox::pollUntil([&] {
    return !services().meetingCommands(a.accountId(), "CANCEL_ALL_SOUND_MUTE").empty() &&
           !sentTo(services(), b.accountId(), "NOTIFY_CANCEL_ALL_SOUND_MUTE").empty();
  })) << a.diagnostics();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(pressFoot(b, kMicrophoneX));
  EXPECT_TRUE(blackbox::pollUntil([&] {
    const std::vector<std::string> sound = switches(services(), b.accountId(), "SOUND_SWITCH");
    return sound.size() > bSwitches && sound.back() == "on";
  }, 5s)) << "B's microphone did not come on after the release" << b.diagnostics();

  // --- A asks C to open its camera: C's sheet; confirmed, A's tile of C shows C's camera. ---
  ASSERT_TRUE(chooseInRowMenu(a, rowByName(a, false), kRowCameraEntry)) << "no action menu on C's row" << a.diagnostics();
  std::vector<json> asked;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(asked = services().meetingCommands(a.accountId(), "ASK_CAMERA_SWITCH")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(dataOf(asked[0], "targetAccountId"), c.accountId());
  EXPECT_EQ(dataOf(asked[0], "switchStatus"), "on");
  const std::optional<QRect> openCamera = sheetButton(c, kRed, "camera-request");
  ASSERT_TRUE(openCamera.has_value()) << "no request sheet on C's screen" << c.diagnostics();
  c.screenScreenshot("camera-request-sheet");
  const size_t cVideo = videoPublications(services(), c.accountId());
  ASSERT_TRUE(c.clickOnScreen(openCamera->center().x(), openCamera->center().y()));
  EXPECT_TRUE(blackbox::pollUntil([&] {
    const std::vector<std::string> camera = switches(services(), c.accountId(), "CAMERA_SWITCH");
    return !camera.empty() && camera.back() == "on" && videoPublications(services(), c.accountId()) > cVideo;
  }, 5s)) << c.diagnostics();
  int best = 0;
  const bool seen = blackbox::pollUntil([&] {
    const QImage shot = a.screenshot("c-camera");
    const std::vector<QRect> tiles = columnTiles(shot, shot.width() - kColumnWidth);
    if (tiles.size() != 2) return false;
    best = std::max(best, matchingCells(shot, tiles[1], c));
    return best >= kLeastMatchingCells;
  }, 15s);
  EXPECT_TRUE(seen) << "A's tile of C matched C's camera over " << best << " cells" << a.diagnostics();

  // --- A makes B co-host: B's security button and B's "(联席主持人)" in every list. ---
  ASSERT_TRUE(openAttendeeList(b, kAttendeeFootButtons)) << b.diagnostics();
  ASSERT_TRUE(openAttendeeList(c, kAttendeeFootButtons)) << c.diagnostics();
  // B's row in A's and C's lists: no suffix yet.
  EXPECT_FALSE(rowHasSuffix(a, rowByName(a, true)));
  EXPECT_FALSE(rowHasSuffix(c, rowByName(c, true)));
  ASSERT_TRUE(chooseInRowMenu(a, rowByName(a, true), kRowCoHostEntry)) << "no action menu on B's row" << a.diagnostics();
  std::vector<json> roles;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(roles = services().meetingCommands(a.accountId(), "SET_ROLE")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(roles[0]["data"].value("targetAccountId", ""), b.accountId());
  EXPECT_EQ(roles[0]["data"].value("targetRole", -1), 4);
  for (MeetingClient* viewer : {&a, &c}) {
    EXPECT_TRUE(blackbox::pollUntil([&] { return rowHasSuffix(*viewer, rowByName(*viewer, true)); }, 5s))
        << viewer->accountId() << ": B's row shows no suffix";
    viewer->screenshot("b-co-host");
  }
  // The co-host's centre row holds the security button: it opens the security menu.
  b.screenshot("b-co-host");
  EXPECT_TRUE(b.popups().empty());
  const std::optional<Geometry> bNow = b.geometry();
  ASSERT_TRUE(bNow.has_value());
  const int meetingWidth = bNow->width - kColumnWidth;
  std::vector<uint32_t> menus;
  EXPECT_TRUE(blackbox::pollUntil([&] {
    pressFoot(b, footButtonX(meetingWidth, kModeratorFootButtons, kSecurityIndex));
    return blackbox::pollUntil([&] { return !(menus = b.popups()).empty(); }, 1s);
  }, 5s)) << "no security menu on B" << b.diagnostics();
  if (!menus.empty()) b.screenshotOf(menus.back(), "security-menu");
  b.key("Escape");

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", msSince(begun));
}

TEST_F(MeetingModerationTest, ARenameAPinTheLockAndARemovalForGood) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha106", kHostName);
  MeetingClient& b = addClient("bravo106", kShortName);
  MeetingClient& c = addClient("charlie106", kLongName);
  ASSERT_TRUE(b.useCamera(kBravoCamera));
  ASSERT_TRUE(c.useCamera(kCharlieCamera));
  enterThree(services(), {&a, &b, &c}, {json::object(), json::object(), json::object()});
  if (HasFatalFailure()) return;
  std::printf("[ figures  ] three clients in the meeting %lld ms after the first started\n", msSince(begun));

  // --- A double-clicks B's tile: the pin row reaches the controller, B shows in A's big view. ---
  std::vector<QRect> tiles;
  ASSERT_TRUE(blackbox::pollUntil([&] {
    const QImage shot = a.screenshot("tiles");
    tiles = columnTiles(shot, shot.width());
    return tiles.size() == 2 && matchingCells(shot, tiles[0], b) >= kLeastMatchingCells;
  }, 15s)) << tiles.size() << " tiles in A's column" << a.diagnostics();
  {
    const std::optional<Geometry> at = a.geometry();
    ASSERT_TRUE(at.has_value());
    const QPoint middle = tiles[0].center();
    a.onDisplay({"xdotool", "mousemove", std::to_string(at->x + middle.x()), std::to_string(at->y + middle.y()), "click",
                 "--repeat", "2", "--delay", "80", "1"});
  }
  EXPECT_TRUE(a.waitForLog("[mac-rtc] 视频窗口 [" + b.accountId() + "->固定视频窗口]", 5s).has_value()) << a.diagnostics();
  int best = 0;
  EXPECT_TRUE(blackbox::pollUntil([&] {
    const QImage shot = a.screenshot("pinned");
    best = std::max(best, matchingCells(shot, bigPicture(shot, shot.width()), b));
    return best >= kLeastMatchingCells;
  }, 8s)) << "A's big view matched B's camera over " << best << " cells" << a.diagnostics();

  // --- The security menu's "锁定会议", confirmed: LOCK on, the lock in every foot menu. ---
  std::vector<size_t> lockChanges;
  for (MeetingClient* client : {&a, &b, &c}) lockChanges.push_back(countOf(client->flowLog(), kLockChanged));
  {
    const std::optional<Geometry> at = a.geometry();
    ASSERT_TRUE(at.has_value());
    ASSERT_TRUE(pressFoot(a, footButtonX(at->width, kModeratorFootButtons, kSecurityIndex)));
    std::vector<uint32_t> menus;
    ASSERT_TRUE(blackbox::pollUntil([&] { return !(menus = a.popups()).empty(); }, 4s)) << "no security menu" << a.diagnostics();
    const std::optional<Geometry> menu = a.geometryOf(menus.back());
    ASSERT_TRUE(menu.has_value());
    // Its first item, 27 high.
    ASSERT_TRUE(a.clickOnScreen(menu->x + menu->width / 2, menu->y + 27 / 2));
  }
  const std::optional<QRect> lockConfirm = sheetButton(a, kBlue, "lock-sheet");
  ASSERT_TRUE(lockConfirm.has_value()) << "no lock sheet" << a.diagnostics();
  ASSERT_TRUE(a.clickOnScreen(lockConfirm->center().x(), lockConfirm->center().y()));
  std::vector<json> lock;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(lock = services().meetingCommands(a.accountId(), "LOCK")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(dataOf(lock[0], "switchStatus"), "on");
  {
    size_t i = 0;
    for (MeetingClient* client : {&a, &b, &c}) {
      EXPECT_FALSE(sentTo(services(), client->accountId(), "NOTIFY_LOCK").empty()) << client->accountId();
      EXPECT_TRUE(logGrows(*client, kLockChanged, lockChanges[i++])) << client->diagnostics();
      client->screenshot("locked");
    }
  }

  // --- A renames C from its list: the new name in all three windows. ---
  ASSERT_TRUE(openAttendeeList(a, kModeratorFootButtons)) << a.diagnostics();
  std::optional<Geometry> window = a.geometry();
  ASSERT_TRUE(window.has_value());
  const int cRow = rowByName(a, false);
  const auto cName = [&] { return a.grabArea(kNameArea.translated(columnLeft(*window), rowTop(*window, cRow))); };
  const QImage nameBefore = cName();
  ASSERT_TRUE(chooseInRowMenu(a, cRow, kRowRenameEntry)) << "no action menu on C's row" << a.diagnostics();
  std::vector<size_t> renameLines;
  for (MeetingClient* client : {&a, &b, &c}) renameLines.push_back(countOf(client->flowLog(), kRenamed));
  std::this_thread::sleep_for(300ms);
  const std::string newName = "Charlie Renamed";
  a.key("ctrl+a");
  a.onDisplay({"xdotool", "type", "--delay", "20", newName});
  ASSERT_TRUE(a.clickOnScreen(columnLeft(*window) + kRenameConfirmX, rowTop(*window, cRow) + kRowHeight / 2));
  std::vector<json> renames;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(renames = services().meetingCommands(a.accountId(), "CHANGENAME")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(dataOf(renames[0], "accountId"), c.accountId());
  EXPECT_EQ(dataOf(renames[0], "name"), newName);
  {
    size_t i = 0;
    for (MeetingClient* client : {&a, &b, &c}) {
      EXPECT_TRUE(logGrows(*client, kRenamed, renameLines[i++])) << client->diagnostics();
      client->screenshot("renamed");
    }
  }
  // A's list shows C's row under its new name.
  EXPECT_TRUE(blackbox::pollUntil([&] {
    const QImage now = cName();
    int changed = 0;
    for (int y = 0; y < now.height() && y < nameBefore.height(); ++y)
      for (int x = 0; x < now.width() && x < nameBefore.width(); ++x)
        changed += !near(now.pixel(x, y), nameBefore.pixel(x, y), 40);
    return changed > 50;
  }, 5s)) << "C's row in A's list kept its name";

  // --- A removes C from C's tile, the box ticked: C leaves by itself and may not come back. ---
  tiles = columnTiles(a.screenshot("before-removal"), window->width - kColumnWidth);
  ASSERT_EQ(tiles.size(), 2u);
  const QRect cTile = tiles[1];
  a.onDisplay({"xdotool", "mousemove", std::to_string(window->x + cTile.center().x()),
               std::to_string(window->y + cTile.center().y())});
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(a.click(cTile.right() - kTileMenuInset - kTileMenuButton / 2, cTile.top() + kTileMenuInset + kTileMenuButton / 2));
  std::vector<uint32_t> popups;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(popups = a.popups()).empty(); }, 3s)) << "no tile menu" << a.diagnostics();
  {
    const std::optional<Geometry> menu = a.geometryOf(popups.back());
    ASSERT_TRUE(menu.has_value());
    a.screenshotOf(popups.back(), "tile-menu");
    ASSERT_TRUE(a.clickOnScreen(menu->x + menu->width / 2,
                                menu->y + kMenuMargin + kTileRemoveEntry * kMenuRowHeight + kMenuRowHeight / 2));
  }
  const std::optional<QRect> removeConfirm = sheetButton(a, kRed, "removal-dialog");
  ASSERT_TRUE(removeConfirm.has_value()) << "no removal dialog" << a.diagnostics();
  // The detail with curly quotes around C's new name.
  a.screenScreenshot("removal-dialog");
  const QRect removalCard = cardOf(*removeConfirm, kRemovalCardHeight);
  ASSERT_TRUE(a.clickOnScreen(removalCard.x() + kRemovalCheckbox.x(), removalCard.y() + kRemovalCheckbox.y()));
  std::this_thread::sleep_for(200ms);
  a.screenScreenshot("removal-ticked");
  ASSERT_TRUE(a.clickOnScreen(removeConfirm->center().x(), removeConfirm->center().y()));
  std::vector<json> kicks;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(kicks = services().meetingCommands(a.accountId(), "KICK")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(dataOf(kicks[0], "accountId"), c.accountId());
  EXPECT_EQ(dataOf(kicks[0], "notAllowJoin"), "true");
  const Clock::time_point removed = Clock::now();
  EXPECT_TRUE(c.waitForExit(10s)) << c.diagnostics();
  std::printf("[ figures  ] C's process ended %lld ms after the removal\n", msSince(removed));
  EXPECT_FALSE(services().meetingCommands(c.accountId(), "OVER").empty()) << "C left without its leave";
  for (MeetingClient* viewer : {&a, &b}) {
    EXPECT_TRUE(blackbox::pollUntil([&] {
      const QImage shot = viewer->screenshot("after-removal");
      const int right = viewer == &a ? shot.width() - kColumnWidth : shot.width();
      return !shot.isNull() && columnTiles(shot, right).size() == 1;
    }, 5s)) << viewer->accountId() << " still shows C's tile";
  }
  {
    // C's row left A's list: no third row.
    const std::optional<Geometry> at = a.geometry();
    ASSERT_TRUE(at.has_value());
    const QImage row = a.grabArea(QRect(columnLeft(*at) + 16, rowTop(*at, 2) + 16, 32, 32));
    int coloured = 0;
    for (int y = 0; y < row.height(); ++y)
      for (int x = 0; x < row.width(); ++x) coloured += !near(row.pixel(x, y), 0xFFFFFFFF, 40);
    EXPECT_LT(coloured, 100) << "C's avatar is still in A's list";
  }

  // C again with the same launch record: turned away by the service, it ends by itself.
  const size_t before = services().meetingSockets(c.accountId()).size();
  c.start();
  std::vector<json> sockets;
  const auto turnedAway = [&] {
    sockets = services().meetingSockets(c.accountId());
    return sockets.size() > before && !sockets[before].value("sent", json::array()).empty();
  };
  EXPECT_TRUE(blackbox::pollUntil(turnedAway, 20s)) << c.diagnostics();
  if (sockets.size() > before) {
    const json& record = sockets[before];
    EXPECT_FALSE(record.value("refusal", json()).is_null()) << record.dump().substr(0, 2000);
    std::vector<std::string> sent;
    for (const json& m : record.value("sent", json::array()))
      sent.push_back(m.value("json", json::object()).value("command", ""));
    EXPECT_EQ(sent, std::vector<std::string>{"RESPONSE_KICK"}) << "the barred connection got the room state";
  }
  EXPECT_TRUE(c.waitForExit(15s)) << c.diagnostics();
  const json room = services().meeting().call("GET", "ws/meetings")[0];
  for (const json& member : room.value("members", json::array()))
    EXPECT_NE(member.value("accountId", ""), c.accountId()) << "C is in the meeting again";

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", msSince(begun));
}

}  // namespace
}  // namespace meeting_moderation_test
