// Chat in a meeting of three: a public message typed in the host's window, a
// private one chosen through the recipient chooser, the host's chat range
// narrowed to private chat with hosts and then to everybody muted. Every
// message and every range reaches the other windows only through the
// commands the meeting service pushes, and no flow log holds a typed text.
#include "tests/meeting/meeting_fixture.h"
#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace meeting_chat_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;
using Geometry = testsupport::XvfbDisplay::Geometry;

class MeetingChatTest : public MeetingTest {};

// The foot menu: a centre row of 60-point buttons (host: share,
// security, invite, attendees, subtitles, chat, settings, feedback; an
// attendee has no security button). The unread badge is FF3B30.
int chatButtonIndex(int buttons) { return buttons == kModeratorFootButtons ? 5 : 4; }
constexpr QRgb kBadgeRed = 0xFFFF3B30;

// The right-hand column, 360 wide under a 32-point tab bar; the chat page's
// bottom area is 124 high: a 1-point line, the 36-point "发送至:" row (the
// recipient bar right of the label, the permission button 16 x 16 16 inside
// the right edge) and the input 16 inside below it.
constexpr int kBottomAreaHeight = 124;
constexpr int kBottomRowTop = 1;
constexpr int kBottomRowHeight = 36;
constexpr int kInputInset = 16;
constexpr int kRecipientBarX = kInputInset + 64;
constexpr int kPermissionButtonX = kColumnWidth - kInputInset - 8;
// Own bubbles CEE7FD, the "(私聊)" mark FF7700.
constexpr QRgb kOwnBubble = 0xFFCEE7FD;
constexpr QRgb kPrivateMark = 0xFFFF7700;
// The row's notices ("聊天权限已更新") are FF4754.
constexpr QRgb kNoticeRed = 0xFFFF4754;

// The permission popover: 220 x 164, its entries 32 high under a 32-point
// title (free, public only, private with hosts only, everybody muted). The
// recipient chooser: 240 wide, its rows 36 high from 44 down (everyone
// first, then hosts, then the others).
constexpr int kPermissionEntriesTop = 32;
constexpr int kPermissionEntryHeight = 32;
constexpr int kPrivateWithHostsEntry = 2;
constexpr int kAllMutedEntry = 3;
constexpr int kChooserListTop = 44;
constexpr int kChooserRowHeight = 36;

// Latin names, so that tesseract reads them.
constexpr const char* kHostName = "Alice Host";
constexpr const char* kBravoName = "Bob";
constexpr const char* kCharlieName = "Carol Guest";

constexpr const char* kPublicText = "hello everyone";
constexpr const char* kPrivateText = "quiet word for carol";
constexpr const char* kToHostText = "question for alice";

long long msSince(Clock::time_point from) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

std::string dataOf(const json& command, const char* key) {
  const json data = command.value("data", json::object());
  const auto found = data.find(key);
  return found != data.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// What the service sent an account, by command name, in order.
std::vector<json> sentTo(MeetingServices& services, const std::string& account, const std::string& command) {
  std::vector<json> found;
  for (const json& c : services.meetingSockets(account))
    for (const json& sent : c.value("sent", json::array()))
      if (sent.value("json", json::object()).value("command", "") == command) found.push_back(sent["json"]);
  return found;
}

std::vector<std::string> switches(MeetingServices& services, const std::string& account, const char* command) {
  std::vector<std::string> found;
  for (const json& c : services.meetingCommands(account, command)) found.push_back(dataOf(c, "switchStatus"));
  return found;
}

// Three clients, A the host, in the meeting.
void enterThree(MeetingServices& services, const std::vector<MeetingClient*>& clients) {
  for (MeetingClient* client : clients) {
    client->start();
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] {
      return (services.inRtcRoom(client->accountId()) && !switches(services, client->accountId(), "SOUND_SWITCH").empty()) ||
             !client->running();
    })) << client->diagnostics();
    ASSERT_TRUE(client->running()) << client->diagnostics();
  }
}

// The pointer over the foot menu, which hides while the pointer rests.
void showFoot(MeetingClient& client, const Geometry& window, int x) {
  const int y = window.height - kFootMenuHeight / 2;
  client.onDisplay({"xdotool", "mousemove", std::to_string(window.x + x + 20), std::to_string(window.y + y - 20)});
  std::this_thread::sleep_for(300ms);
}

// Red badge pixels over the chat button; the foot menu spans the window
// but for the right-hand column when that is open.
int badgePixels(MeetingClient& client, int buttons, bool columnOpen = false) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return 0;
  const int x = footButtonX(window->width - (columnOpen ? kColumnWidth : 0), buttons, chatButtonIndex(buttons));
  showFoot(client, *window, x);
  const QImage image = client.screenshot("chat-badge");
  if (image.isNull()) return 0;
  return pixelsOfColour(image, QRect(x - kFootButtonWidth / 2, image.height() - kFootMenuHeight, kFootButtonWidth,
                                     kFootMenuHeight), kBadgeRed, 16);
}

// The meeting window moved to the screen's left edge, then the chat button:
// the window widens by the column.
::testing::AssertionResult openChat(MeetingClient& client, int buttons) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%x", client.window());
  client.onDisplay({"wmctrl", "-i", "-r", id, "-e", "0,0,-1,-1,-1"});
  std::optional<Geometry> before;
  if (!blackbox::pollUntil([&] { return (before = client.geometry()) && before->x < 20; }, 5s))
    return ::testing::AssertionFailure() << client.accountId() << ": the window did not move";
  const int widened = before->width + (kScreenWidth - before->width >= kColumnWidth
                                           ? kColumnWidth
                                           : std::max(0, kWidestWithColumn - before->width));
  const int x = footButtonX(before->width, buttons, chatButtonIndex(buttons));
  showFoot(client, *before, x);
  if (!client.click(x, before->height - kFootMenuHeight / 2)) return ::testing::AssertionFailure() << "no click";
  std::optional<Geometry> open;
  if (blackbox::pollUntil([&] { return (open = client.geometry()) && open->width == widened; }, 5s)) {
    std::this_thread::sleep_for(300ms);
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << client.accountId() << ": the window is " << (open ? open->width : -1)
                                       << " wide, not " << widened;
}

// The chat page on the screen: the column below the tab bar.
QRect chatPage(const Geometry& window) {
  return QRect(window.x + window.width - kColumnWidth, window.y + kTabBarHeight, kColumnWidth,
               window.height - kTabBarHeight);
}
int bottomAreaTop(const QRect& page) { return page.bottom() + 1 - kBottomAreaHeight; }
int bottomRowY(const QRect& page) { return bottomAreaTop(page) + kBottomRowTop + kBottomRowHeight / 2; }

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    std::string lower;
    for (char c : w)
      if (std::isalnum(static_cast<unsigned char>(c)) || c == ':') lower.push_back(static_cast<char>(std::tolower(c)));
    if (!lower.empty()) words.push_back(lower);
  }
  return words;
}

std::filesystem::path outputFile(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path dir = std::filesystem::path(CORANDEL_TEST_OUTPUT_DIR) / "meeting" /
                                    (std::string(test->test_suite_name()) + "." + test->name());
  std::filesystem::create_directories(dir);
  return dir / name;
}

// Words tesseract reads in a part of the screen, in lower case, kept as
// <account>-<shot>.png.
std::vector<std::string> readScreen(MeetingClient& client, const QRect& area, const std::string& shot) {
  const QImage image = client.grabArea(area);
  if (image.isNull()) return {};
  image.save(QString::fromStdString(outputFile(client.accountId() + "-" + shot + ".png").string()));
  // Larger and in black and white, so that tesseract reads the 14-point
  // texts on the light bubbles and the grey names.
  const std::string text = tesseractText(image, outputFile(client.accountId() + "-" + shot + "-x3.png"), 3, true);
  return wordsOf(text);
}

// The chat list (the page above its bottom area) as tesseract reads it, in
// lower case words, kept as <account>-<shot>.png.
std::vector<std::string> readChatList(MeetingClient& client, const std::string& shot) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return {};
  const QRect page = chatPage(*window);
  return readScreen(client, QRect(page.x(), page.y(), page.width(), page.height() - kBottomAreaHeight), shot);
}

// Whether the words hold the phrase's words one after another.
bool holdsPhrase(const std::vector<std::string>& words, const std::string& phrase) {
  const std::vector<std::string> wanted = wordsOf(phrase);
  return std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) != words.end();
}
size_t indexOfPhrase(const std::vector<std::string>& words, const std::string& phrase) {
  const std::vector<std::string> wanted = wordsOf(phrase);
  return static_cast<size_t>(std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) - words.begin());
}
std::string joined(const std::vector<std::string>& words) {
  std::string all;
  for (const std::string& w : words) all += (all.empty() ? "" : " ") + w;
  return all;
}

// Pixels of a colour in the chat list.
int listPixels(MeetingClient& client, QRgb colour) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return 0;
  const QRect page = chatPage(*window);
  const QImage image = client.grabArea(QRect(page.x(), page.y(), page.width(), page.height() - kBottomAreaHeight));
  return image.isNull() ? 0 : pixelsOfColour(image, image.rect(), colour, 10);
}

// A text typed into the chat input, then Return.
bool typeAndSend(MeetingClient& client, const std::string& text) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return false;
  const QRect page = chatPage(*window);
  if (!client.clickOnScreen(page.x() + page.width() / 2, bottomAreaTop(page) + kBottomRowTop + kBottomRowHeight + 20))
    return false;
  std::this_thread::sleep_for(200ms);
  client.onDisplay({"xdotool", "type", "--delay", "20", text});
  std::this_thread::sleep_for(200ms);
  return client.key("Return");
}

// The client's newest pop-up once it shows; its geometry.
std::optional<Geometry> newPopup(MeetingClient& client, const std::string& shot) {
  std::vector<uint32_t> popups;
  if (!blackbox::pollUntil([&] { return !(popups = client.popups()).empty(); }, 4s)) return std::nullopt;
  std::this_thread::sleep_for(300ms);
  popups = client.popups();
  if (popups.empty()) return std::nullopt;
  client.screenshotOf(popups.back(), shot);
  return client.geometryOf(popups.back());
}

std::vector<std::string> readScreen(MeetingClient& client, const QRect& area, const std::string& shot);

// The recipient chooser from the recipient bar (what tesseract reads in it
// into *names), then its row.
bool chooseRecipient(MeetingClient& client, int row, const std::string& shot, std::vector<std::string>* names) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return false;
  const QRect page = chatPage(*window);
  const int y = bottomRowY(page);
  if (!client.clickOnScreen(page.x() + kRecipientBarX, y)) return false;
  // The chat's popovers draw no anchor arrow: their content is the pop-up.
  const std::optional<Geometry> popup = newPopup(client, shot);
  if (!popup) return false;
  *names = readScreen(client, QRect(popup->x, popup->y, popup->width, popup->height), shot + "-read");
  return client.clickOnScreen(popup->x + popup->width / 2,
                              popup->y + kChooserListTop + row * kChooserRowHeight + kChooserRowHeight / 2);
}

// The permission popover from the permission button, then its entry.
bool choosePermission(MeetingClient& client, int entry, const std::string& shot) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return false;
  const QRect page = chatPage(*window);
  const int y = bottomRowY(page);
  if (!client.clickOnScreen(page.x() + kPermissionButtonX, y)) return false;
  const std::optional<Geometry> popup = newPopup(client, shot);
  if (!popup) return false;
  return client.clickOnScreen(popup->x + popup->width / 2, popup->y + kPermissionEntriesTop +
                                                               entry * kPermissionEntryHeight + kPermissionEntryHeight / 2);
}

// Pixels of a colour in the "发送至:" row.
int recipientRowPixels(MeetingClient& client, QRgb colour) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return 0;
  const QRect page = chatPage(*window);
  const QImage row = client.grabArea(QRect(page.x(), bottomAreaTop(page) + kBottomRowTop, page.width(), kBottomRowHeight));
  return row.isNull() ? 0 : pixelsOfColour(row, row.rect(), colour, 16);
}

// Dark ink in a band of the bottom area.
int bottomInk(MeetingClient& client, int top, int height) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return 0;
  const QRect page = chatPage(*window);
  const QImage band = client.grabArea(QRect(page.x(), bottomAreaTop(page) + top, page.width(), height));
  int ink = 0;
  for (int y = 0; y < band.height(); ++y)
    for (int x = 0; x < band.width(); ++x) ink += qGray(band.pixel(x, y)) < 150;
  return ink;
}

std::vector<json> chatsFrom(MeetingServices& services, const std::string& account) {
  return services.meetingCommands(account, "BROADCAST_MESSAGE_ZD");
}

// --- The focus video and the watermark ---

// The speaker layout (the fixture's header, foot menu and video column). A
// tile's menu button is 28 x 28, 8 inside its top right corner (entries 32
// high under an 8-point margin: microphone, camera, chat, rename, make host,
// co-host, focus video, remove).
// The security menu (lock, waiting room, watermark for the meeting's
// initiator) has items 27 high.
constexpr int kTileMenuButton = 28;
constexpr int kTileMenuInset = 8;
constexpr int kMenuMargin = 8;
constexpr int kMenuRowHeight = 32;
constexpr int kTileFocusEntry = 6;
constexpr int kSecurityIndex = 1;
constexpr int kSecurityItemHeight = 27;
constexpr int kSecurityWatermarkItem = 2;
constexpr QRgb kBlue = 0xFF1E64FF;
constexpr const char* kBravoCamera = "rgbtestsrc";
constexpr const char* kWatermarkShown = "[mac-ui] 开启水印 - 完成";


// Pixels that changed between two pictures of the window's middle band
// (below the toasts, above the foot menu).
int changedPixels(const QImage& before, const QImage& after) {
  if (before.isNull() || after.isNull() || before.size() != after.size()) return -1;
  int changed = 0;
  for (int y = 100; y < before.height() - kFootMenuHeight - 10; ++y)
    for (int x = 0; x < before.width(); ++x) changed += !near(before.pixel(x, y), after.pixel(x, y), 24);
  return changed;
}

TEST_F(MeetingChatTest, PublicAndPrivateMessagesAndTheHostsChatRangeReachEveryWindow) {
  if (!testsupport::programOnPath("tesseract")) GTEST_SKIP() << "tesseract is not installed";
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha171", kHostName);
  MeetingClient& b = addClient("bravo171", kBravoName);
  MeetingClient& c = addClient("charlie171", kCharlieName);
  enterThree(services(), {&a, &b, &c});
  if (HasFatalFailure()) return;
  std::printf("[ figures  ] three clients in the meeting %lld ms after the first started\n", msSince(begun));

  // --- A types a public message: the service records it without a target. ---
  ASSERT_TRUE(openChat(a, kModeratorFootButtons)) << a.diagnostics();
  a.screenshot("chat-open");
  ASSERT_TRUE(typeAndSend(a, kPublicText));
  std::vector<json> sent;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(sent = chatsFrom(services(), a.accountId())).empty(); }, 5s))
      << a.diagnostics();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["data"].value("msg", ""), kPublicText);
  EXPECT_EQ(sent[0]["data"].value("msgType", -1), 0);
  EXPECT_FALSE(sent[0]["data"].contains("targetAccountId")) << sent[0].dump();

  // B's and C's chat buttons carry a badge while their chat is closed.
  for (MeetingClient* member : {&b, &c}) {
    EXPECT_TRUE(blackbox::pollUntil([&] { return !sentTo(services(), member->accountId(), "NOTIFY_BROADCAST_MESSAGE_ZD").empty(); }, 5s));
    int red = 0;
    EXPECT_TRUE(blackbox::pollUntil([&] { return (red = badgePixels(*member, kAttendeeFootButtons)) > 60; }, 5s))
        << member->accountId() << ": " << red << " badge pixels" << member->diagnostics();
  }

  // Opened, B's and C's lists show A's name, then the message after a time separator.
  const std::regex clock("[0-2][0-9]:[0-5][0-9]");
  for (MeetingClient* member : {&b, &c}) {
    ASSERT_TRUE(openChat(*member, kAttendeeFootButtons)) << member->diagnostics();
    EXPECT_TRUE(blackbox::pollUntil([&] { return badgePixels(*member, kAttendeeFootButtons, true) == 0; }, 3s))
        << member->accountId() << ": the badge stayed with the chat open";
    std::vector<std::string> words;
    EXPECT_TRUE(blackbox::pollUntil([&] { return holdsPhrase(words = readChatList(*member, "public-message"), kPublicText); }, 5s))
        << member->accountId() << " read: " << joined(words);
    const size_t message = indexOfPhrase(words, kPublicText);
    const size_t name = indexOfPhrase(words, kHostName);
    EXPECT_LT(name, message) << joined(words);
    size_t separator = words.size();
    for (size_t i = 0; i < words.size(); ++i)
      if (std::regex_search(words[i], clock)) { separator = i; break; }
    EXPECT_LT(separator, name) << "no time separator above the message: " << joined(words);
    EXPECT_EQ(listPixels(*member, kOwnBubble), 0) << member->accountId() << " shows A's message as its own";
  }
  // A's own list shows it as the own message (the light-blue bubble).
  {
    std::vector<std::string> words;
    EXPECT_TRUE(blackbox::pollUntil([&] { return holdsPhrase(words = readChatList(a, "own-message"), kPublicText); }, 5s))
        << joined(words);
    EXPECT_GT(listPixels(a, kOwnBubble), 500);
  }

  // --- B writes privately to C through the chooser (everyone, A the host, C): only C receives it. ---
  const size_t toA = sentTo(services(), a.accountId(), "NOTIFY_BROADCAST_MESSAGE_ZD").size();
  const size_t toC = sentTo(services(), c.accountId(), "NOTIFY_BROADCAST_MESSAGE_ZD").size();
  std::vector<std::string> names;
  ASSERT_TRUE(chooseRecipient(b, 2, "chooser", &names)) << b.diagnostics();
  EXPECT_LT(indexOfPhrase(names, kHostName), indexOfPhrase(names, kCharlieName)) << joined(names);
  EXPECT_LT(indexOfPhrase(names, kCharlieName), names.size()) << joined(names);
  std::this_thread::sleep_for(300ms);
  b.screenshot("private-recipient");
  ASSERT_TRUE(typeAndSend(b, kPrivateText));
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(sent = chatsFrom(services(), b.accountId())).empty(); }, 5s))
      << b.diagnostics();
  EXPECT_EQ(sent[0]["data"].value("targetAccountId", ""), c.accountId()) << sent[0].dump();
  EXPECT_TRUE(blackbox::pollUntil([&] {
    return sentTo(services(), c.accountId(), "NOTIFY_BROADCAST_MESSAGE_ZD").size() > toC;
  }, 5s));
  {
    std::vector<std::string> words;
    EXPECT_TRUE(blackbox::pollUntil([&] { return holdsPhrase(words = readChatList(c, "private-message"), kPrivateText); }, 5s))
        << joined(words);
    EXPECT_GT(listPixels(c, kPrivateMark), 20) << "no (私聊) on C's message";
  }
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(sentTo(services(), a.accountId(), "NOTIFY_BROADCAST_MESSAGE_ZD").size(), toA);
  EXPECT_FALSE(holdsPhrase(readChatList(a, "no-private-message"), kPrivateText));
  EXPECT_EQ(listPixels(a, kPrivateMark), 0);

  // --- A: "仅允许私聊主持人" → SET_CHAT_RANGE 3; B loses everyone, may still write to A. ---
  EXPECT_EQ(recipientRowPixels(b, kNoticeRed), 0) << "a notice in B's row before the range changed";
  ASSERT_TRUE(choosePermission(a, kPrivateWithHostsEntry, "permission-popover")) << a.diagnostics();
  std::vector<json> ranges;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(ranges = services().meetingCommands(a.accountId(), "SET_CHAT_RANGE")).empty(); }, 5s))
      << a.diagnostics();
  EXPECT_EQ(dataOf(ranges[0], "chatRange"), "3") << ranges[0].dump();
  EXPECT_TRUE(blackbox::pollUntil([&] { return !sentTo(services(), b.accountId(), "NOTIFY_SET_CHAT_RANGE").empty(); }, 5s));
  // "聊天权限已更新" beside the recipient bar, which lost C.
  EXPECT_TRUE(blackbox::pollUntil([&] { return recipientRowPixels(b, kNoticeRed) > 20; }, 5s)) << "no notice in B's row";
  b.screenScreenshot("range-3-notice");
  // Under range 3 the chooser lists the hosts only, under its banner.
  ASSERT_TRUE(chooseRecipient(b, 0, "chooser-range-3", &names)) << b.diagnostics();
  EXPECT_TRUE(holdsPhrase(names, kHostName)) << joined(names);
  EXPECT_FALSE(holdsPhrase(names, kCharlieName)) << joined(names);
  const size_t bSent = chatsFrom(services(), b.accountId()).size();
  ASSERT_TRUE(typeAndSend(b, kToHostText));
  ASSERT_TRUE(blackbox::pollUntil([&] { return (sent = chatsFrom(services(), b.accountId())).size() > bSent; }, 5s))
      << b.diagnostics();
  EXPECT_EQ(sent.back()["data"].value("targetAccountId", ""), a.accountId()) << sent.back().dump();
  {
    std::vector<std::string> words;
    EXPECT_TRUE(blackbox::pollUntil([&] { return holdsPhrase(words = readChatList(a, "to-host"), kToHostText); }, 5s))
        << joined(words);
  }

  // --- "全体成员禁言" → SET_CHAT_RANGE 4: the forbidden panel over B's input. ---
  const int rowInk = bottomInk(b, kBottomRowTop, kBottomRowHeight);
  EXPECT_GT(rowInk, 30) << "B's recipient row shows nothing";
  ASSERT_TRUE(choosePermission(a, kAllMutedEntry, "permission-popover-muted")) << a.diagnostics();
  ASSERT_TRUE(blackbox::pollUntil([&] { return (ranges = services().meetingCommands(a.accountId(), "SET_CHAT_RANGE")).size() > 1; }, 5s))
      << a.diagnostics();
  EXPECT_EQ(dataOf(ranges.back(), "chatRange"), "4");
  EXPECT_TRUE(blackbox::pollUntil([&] { return bottomInk(b, kBottomRowTop, kBottomRowHeight) < 5; }, 5s))
      << "B's recipient row still shows";
  EXPECT_GT(bottomInk(b, (kBottomAreaHeight - 18) / 2, 18), 30) << "no forbidden text over B's input";
  b.screenshot("chat-forbidden");

  // None of the typed texts in any file of any client's run.
  for (MeetingClient* client : {&a, &b, &c})
    for (const std::filesystem::path& file : client->logFiles()) {
      std::ifstream in(file, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (const char* text : {kPublicText, kPrivateText, kToHostText})
        EXPECT_EQ(content.find(text), std::string::npos) << file << " holds \"" << text << "\"";
    }
  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", msSince(begun));
}

TEST_F(MeetingChatTest, TheHostsFocusVideoAndWatermarkReachEveryWindow) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha172", kHostName);
  MeetingClient& b = addClient("bravo172", kBravoName);
  MeetingClient& c = addClient("charlie172", kCharlieName);
  ASSERT_TRUE(b.useCamera(kBravoCamera));
  enterThree(services(), {&a, &b, &c});
  if (HasFatalFailure()) return;
  std::printf("[ figures  ] three clients in the meeting %lld ms after the first started\n", msSince(begun));

  // --- A sets B as everybody's focus video from B's tile: C's big view shows B. ---
  std::vector<QRect> tiles;
  QRect bTile;
  ASSERT_TRUE(blackbox::pollUntil([&] {
    const QImage shot = a.screenshot("tiles");
    tiles = columnTiles(shot, shot.width());
    for (const QRect& tile : tiles)
      if (matchingCells(shot, tile, b) >= kLeastMatchingCells) return bTile = tile, true;
    return false;
  }, 15s)) << tiles.size() << " tiles in A's column, none with B's camera" << a.diagnostics();
  {
    const QImage shot = c.screenshot("before-focus");
    EXPECT_LT(matchingCells(shot, bigPicture(shot, shot.width()), b), kLeastMatchingCells) << "C shows B before the focus";
  }
  const std::optional<Geometry> at = a.geometry();
  ASSERT_TRUE(at.has_value());
  a.onDisplay({"xdotool", "mousemove", std::to_string(at->x + bTile.center().x()), std::to_string(at->y + bTile.center().y())});
  std::this_thread::sleep_for(400ms);
  ASSERT_TRUE(a.click(bTile.right() - kTileMenuInset - kTileMenuButton / 2, bTile.top() + kTileMenuInset + kTileMenuButton / 2));
  const std::optional<Geometry> menu = newPopup(a, "tile-menu");
  ASSERT_TRUE(menu.has_value()) << "no tile menu" << a.diagnostics();
  ASSERT_TRUE(a.clickOnScreen(menu->x + menu->width / 2, menu->y + kMenuMargin + kTileFocusEntry * kMenuRowHeight + kMenuRowHeight / 2));
  // The alert's default button confirms.
  ASSERT_NE(a.windowTitled("Corandel", 5s), 0u) << "no focus alert" << a.diagnostics();
  std::this_thread::sleep_for(300ms);
  a.screenScreenshot("focus-alert");
  ASSERT_TRUE(a.key("Return"));
  std::vector<json> focus;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(focus = services().meetingCommands(a.accountId(), "ESTABLISH_FOCUS_VIDEO")).empty(); }, 5s))
      << a.diagnostics();
  EXPECT_EQ(dataOf(focus[0], "focusUserId"), b.accountId());
  int best = 0;
  EXPECT_TRUE(blackbox::pollUntil([&] {
    const QImage shot = c.screenshot("focus-on-b");
    best = std::max(best, matchingCells(shot, bigPicture(shot, shot.width()), b));
    return best >= kLeastMatchingCells;
  }, 8s)) << "C's big view matched B's camera over " << best << " cells" << c.diagnostics();

  // --- The watermark, one old client listed by the service: the notice names it; confirmed, every window. ---
  services().meeting().call("POST", "ws/meeting", {{"meetingId", kMeetingId}, {"oldVersionAccounts", {c.accountId()}}});
  std::vector<QImage> before;
  for (MeetingClient* client : {&a, &b, &c}) before.push_back(client->screenshot("before-watermark"));
  {
    const std::optional<Geometry> window = a.geometry();
    ASSERT_TRUE(window.has_value());
    const int x = footButtonX(window->width, kModeratorFootButtons, kSecurityIndex);
    showFoot(a, *window, x);
    ASSERT_TRUE(a.click(x, window->height - kFootMenuHeight / 2));
    const std::optional<Geometry> security = newPopup(a, "security-menu");
    ASSERT_TRUE(security.has_value()) << "no security menu" << a.diagnostics();
    ASSERT_TRUE(a.clickOnScreen(security->x + security->width / 2,
                                security->y + kSecurityWatermarkItem * kSecurityItemHeight + kSecurityItemHeight / 2));
  }
  ASSERT_TRUE(blackbox::pollUntil([&] {
    return !services().meetingCommands(a.accountId(), "QUERY_SCREEN_WATERMARK_EFFECTIVE_USER").empty();
  }, 5s)) << a.diagnostics();
  const std::optional<QRect> watermarkConfirm = sheetButton(a, kBlue, "watermark-notice");
  ASSERT_TRUE(watermarkConfirm.has_value()) << "no watermark notice" << a.diagnostics();
  {
    const QRect card(watermarkConfirm->right() + 16 - 260 + 1, watermarkConfirm->top() - 260, 260, 260);
    const std::vector<std::string> words = readScreen(a, card, "watermark-notice-card");
    // The old client by the name it has in the meeting.
    EXPECT_TRUE(holdsPhrase(words, kCharlieName)) << "the notice does not name C: " << joined(words);
  }
  EXPECT_TRUE(services().meetingCommands(a.accountId(), "SWITCH_SCREEN_WATERMARK_STATUS").empty()) << "on before the confirmation";
  ASSERT_TRUE(a.clickOnScreen(watermarkConfirm->center().x(), watermarkConfirm->center().y()));
  std::vector<json> switched;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(switched = services().meetingCommands(a.accountId(), "SWITCH_SCREEN_WATERMARK_STATUS")).empty(); }, 5s))
      << a.diagnostics();
  EXPECT_EQ(dataOf(switched[0], "switchStatus"), "start");
  size_t i = 0;
  for (MeetingClient* client : {&a, &b, &c}) {
    SCOPED_TRACE(client->accountId());
    EXPECT_TRUE(client->waitForLog(kWatermarkShown, 5s).has_value()) << client->diagnostics();
    std::this_thread::sleep_for(300ms);
    const QImage after = client->screenshot("watermark");
    EXPECT_GT(changedPixels(before[i], after), 200) << "no watermark over the window";
    ++i;
  }

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", msSince(begun));
}

}  // namespace
}  // namespace meeting_chat_test
