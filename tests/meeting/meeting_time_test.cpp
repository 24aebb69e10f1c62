// A host and an attendee, each on a display of its own, under what the
// meeting service says about the meeting's time and the stay: the watermark
// of the room state, the countdown to the limit with the host's extension,
// the meeting-information popover's copy, the host's security menu, the
// audio upload check, the service's end warning, a taken-over seat and a
// sign-in elsewhere.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>

#include <algorithm>
#include <regex>
#include <thread>

namespace meeting_time_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;

class MeetingTimeTest : public MeetingTest {};

// The phone numbers the room state gives the two participants: shown by the
// watermark, never written to a log in clear.
constexpr const char* kHostPhone = "13812345671";
constexpr const char* kGuestPhone = "13987654322";
constexpr const char* kJoinUrl = "https://meet.corandel.test/j/8800960001";
// The meeting began at a fixed minute, so the invitation's start time is known.
constexpr int64_t kStartMs = 1798092000000;  // at a whole minute

// The window's bands: the header's meeting number sits right of the network
// icon and its separator; the foot menu is the bottom strip.
constexpr int kHeaderHeight = 32;
constexpr int kMeetingNumberX = 6 + 24 + 10 + 1 + 10 + 24;
constexpr int kFootMenuHeight = 56;
constexpr int kMicrophoneX = 6 + 24;
// The host's middle row: share, security, invite, attendees, subtitles, chat,
// settings, feedback, 60 points each, centred.
constexpr int kHostFootButtons = 8;

// Colours: the countdown tip and the failure toast fill FEE0E0, the success
// toast E8EFFF, the sheets' confirm button 1E64FF, the audio warning 007AFF.
constexpr QRgb kTipFill = 0xFFFEE0E0;
constexpr QRgb kTipText = 0xFFFA5151;
constexpr QRgb kSuccessFill = 0xFFE8EFFF;
constexpr QRgb kConfirmBlue = 0xFF1E64FF;
constexpr QRgb kAudioWarningBlue = 0xFF007AFF;
constexpr QRgb kWhite = 0xFFFFFFFF;
// The watermark's marks: white at 20 % over the black big view and over the
// column's dark grey (the clients have no camera).
constexpr QRgb kWatermarkOverBlack = 0xFF333333;
constexpr int kWatermarkTolerance = 3;
constexpr QRgb kWatermarkOverColumn = 0xFF575A5C;

// The toasts: 32 high from 30 below the top, 14 points a character plus 48.
constexpr int kToastHeight = 32;
constexpr int kFourCharacterToastWidth = 4 * 14 + 48;
// The countdown tip: 36 high, 44 below the top of the window's view.
constexpr int kTipHeight = 36;
// The extension prompt's card with two choices; the end warning's card.
constexpr int kTwoChoicePromptHeight = 250;
constexpr int kPromptWidth = 260;
constexpr int kPromptSideInset = 16;
constexpr int kWarningWidth = 260;
// The information popover.
constexpr int kPopoverWidth = 320;
constexpr int kPopoverHeight = 246;
constexpr int kAudioWarningWidth = 240;
// The security menu: at least 200 wide, its items 27 high (13-point text),
// its foot 4 points into its button.
constexpr int kMenuMinimumWidth = 200;
constexpr int kMenuItemHeight = 27;
constexpr int kSafeMenuOverlap = 4;

constexpr const char* kForceOccupyText = "您已经在其他设备加入会议,当前设备被移出会议";
constexpr const char* kTakenSeatCode = "200005";
constexpr const char* kUploadCountLogged = "[mac-rtc][mac-audio]前十秒 上传音频次数：";
constexpr const char* kLeaveStarted = "[mac-rtc] leaveMeetingForce: 处理开始 >>>";

double secondsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::string dataOf(const json& command, const char* key) {
  const json data = command.value("data", json::object());
  if (!data.contains(key)) return {};
  return data[key].is_string() ? data[key].get<std::string>() : data[key].dump();
}

// The last line of the log that holds the text; empty when none does.
std::string lineWith(const std::string& log, const std::string& text) {
  const size_t at = log.rfind(text);
  if (at == std::string::npos) return {};
  const size_t begin = log.rfind('\n', at);
  const size_t end = log.find('\n', at);
  const size_t from = begin == std::string::npos ? 0 : begin + 1;
  return log.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

// Polls until the check holds; the time it first did.
template <typename Check>
std::optional<Clock::time_point> waitFor(Check check, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  do {
    if (check()) return Clock::now();
    std::this_thread::sleep_for(100ms);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

// The box of a colour within an area of the image (in the image's
// coordinates); none with fewer than `least` such pixels.
std::optional<QRect> colourIn(const QImage& image, const QRect& area, QRgb colour, int tolerance = 6,
                              int least = 200) {
  const QRect inside = area.intersected(image.rect());
  if (inside.isEmpty()) return std::nullopt;
  const std::optional<QRect> box = areaOfColour(image.copy(inside), colour, tolerance, least);
  if (!box) return std::nullopt;
  return box->translated(inside.topLeft());
}

// A filled button: the rows of the area where at least `rowPixels` pixels
// have its colour (a check mark of the same colour has fewer); none without.
std::optional<QRect> buttonIn(const QImage& image, const QRect& area, QRgb colour, int rowPixels = 60) {
  std::optional<QRect> button;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y) {
    const QRect row(inside.left(), y, inside.width(), 1);
    if (pixelsOfColour(image, row, colour, 10) < rowPixels) continue;
    const std::optional<QRect> span = colourIn(image, row, colour, 10, rowPixels);
    if (span) button = button ? button->united(*span) : *span;
  }
  return button;
}

// The band at the window's top where tips and toasts show.
QRect topBand(const QImage& window) { return QRect(0, 0, window.width(), 140); }

// The widest run of the colour along the column x through row y, up and down.
int runHeight(const QImage& image, int x, int y, QRgb colour) {
  const auto near = [&](int yy) { return pixelsOfColour(image, QRect(x, yy, 1, 1), colour, 4) == 1; };
  if (!image.rect().contains(x, y) || !near(y)) return 0;
  int top = y, bottom = y;
  while (top > 0 && near(top - 1)) --top;
  while (bottom < image.height() - 1 && near(bottom + 1)) ++bottom;
  return bottom - top + 1;
}

// The widest run of the colour along the row y through column x, left and right.
int runWidth(const QImage& image, int x, int y, QRgb colour) {
  const auto near = [&](int xx) { return pixelsOfColour(image, QRect(xx, y, 1, 1), colour, 4) == 1; };
  if (!image.rect().contains(x, y) || !near(x)) return 0;
  int left = x, right = x;
  while (left > 0 && near(left - 1)) --left;
  while (right < image.width() - 1 && near(right + 1)) ++right;
  return right - left + 1;
}

// The pixels that differ between two pictures of the same size, within an
// area; none when fewer than `least` do.
std::optional<QRect> changedIn(const QImage& before, const QImage& after, const QRect& area, int least = 50) {
  if (before.size() != after.size()) return std::nullopt;
  const QRect inside = area.intersected(before.rect());
  QRect box;
  int count = 0;
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QRgb a = before.pixel(x, y), b = after.pixel(x, y);
      if (std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) < 24) continue;
      ++count;
      box = box.united(QRect(x, y, 1, 1));
    }
  if (count < least) return std::nullopt;
  return box;
}

// Watermark pixels over the tiles' dark background, and how far they spread.
struct Watermark {
  int pixels = 0;
  QRect spread;
};
Watermark watermarkOn(const QImage& window) {
  Watermark mark;
  const QRect inside(0, kHeaderHeight, window.width(), window.height() - kHeaderHeight - kFootMenuHeight);
  for (QRgb colour : {kWatermarkOverBlack, kWatermarkOverColumn}) {
    if (const std::optional<QRect> box = colourIn(window, inside, colour, kWatermarkTolerance, 1))
      mark.spread = mark.spread.united(*box);
    mark.pixels += pixelsOfColour(window, inside, colour, kWatermarkTolerance);
  }
  return mark;
}

// The invitation a client copies, written out for the launch record and the
// room state below.
std::string invitation(const MeetingClient& client, const std::string& webUrl) {
  const std::string start =
      QDateTime::fromMSecsSinceEpoch(kStartMs).toString(QStringLiteral("yyyyMMdd-HHmm")).toStdString();
  return client.name() + " 邀请您加入【" + start + "远程会议】\n\n点击链接直接加入会议: " + kJoinUrl +
         "\n\n会议号: " + kMeetingNumber + " 会议密码: " + client.secrets()[2] + "\n\n最新版本下载地址: " + webUrl +
         "/download";
}

json launchRecord() { return {{"joinUrl", kJoinUrl}}; }

void setUpRoom(MeetingServices& services, const std::string& host, const std::string& guest, bool watermark) {
  services.meeting().call("POST", "ws/meeting",
                          {{"meetingId", kMeetingId},
                           {"startTimeMs", kStartMs},
                           {"screenWatermark", watermark},
                           {"phones", {{host, kHostPhone}, {guest, kGuestPhone}}}});
}

// Both in the meeting: windows up and each microphone on at the service.
void enterBoth(MeetingServices& services, MeetingClient& host, MeetingClient& guest) {
  host.start(launchRecord());
  guest.start(launchRecord());
  for (MeetingClient* client : {&host, &guest}) {
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] { return !services.meetingCommands(client->accountId(), "SOUND_SWITCH").empty(); }))
        << client->diagnostics();
  }
}

void expectNoPhoneInAnyLog(MeetingClient& host, MeetingClient& guest) {
  for (MeetingClient* client : {&host, &guest})
    for (const std::filesystem::path& file : client->logFiles()) {
      const std::string text = blackbox::readFile(file);
      for (const char* phone : {kHostPhone, kGuestPhone})
        EXPECT_EQ(text.find(phone), std::string::npos) << phone << " reached " << file;
    }
}

void printScenario(Clock::time_point begun) {
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

TEST_F(MeetingTimeTest, WatermarkCountdownExtensionInvitationSecurityMenuAudioCheckAndTheServicesEnd) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("host101", "主持人 庚");
  MeetingClient& guest = addClient("guest101", "参会者 辛");
  setUpRoom(services(), host.accountId(), guest.accountId(), true);
  enterBoth(services(), host, guest);
  if (HasFatalFailure()) return;
  const std::optional<testsupport::XvfbDisplay::Geometry> window = host.geometry();
  ASSERT_TRUE(window.has_value());
  const int footY = window->height - kFootMenuHeight / 2;

  // --- The room state's watermark on both windows, with the local name; the phone masked in the log. ---
  for (MeetingClient* client : {&host, &guest}) {
    SCOPED_TRACE(client->accountId());
    const std::string phone = client == &host ? kHostPhone : kGuestPhone;
    ASSERT_TRUE(client->waitForLog("[mac-ui] 开启水印 - 完成").has_value()) << client->diagnostics();
    const std::string logged = lineWith(client->flowLog(), "[mac-ui] 开启水印 - 【");
    EXPECT_NE(logged.find("用户名：" + client->name() + "，"), std::string::npos) << logged;
    EXPECT_NE(logged.find(phone.substr(phone.size() - 4) + "】"), std::string::npos) << logged;
    Watermark mark;
    const auto shown = waitFor([&] { return (mark = watermarkOn(client->screenshot("watermark"))).pixels > 1000; }, 5s);
    std::printf("[ figures  ] %s: %d watermark pixels over %d x %d\n", client->accountId().c_str(), mark.pixels,
                mark.spread.width(), mark.spread.height());
    EXPECT_TRUE(shown.has_value()) << "no watermark over the tiles: " << mark.pixels << " pixels";
    EXPECT_GT(mark.spread.width(), window->width / 2) << "not tiled across the window";
    EXPECT_GT(mark.spread.height(), window->height / 3) << "not tiled down the window";
  }

  // --- The attendee's microphone off with a click through the watermark. ---
  const std::optional<testsupport::XvfbDisplay::Geometry> guestWindow = guest.geometry();
  ASSERT_TRUE(guestWindow.has_value());
  ASSERT_TRUE(guest.click(kMicrophoneX, guestWindow->height - kFootMenuHeight / 2));
  EXPECT_TRUE(blackbox::pollUntil([&] {
    const std::vector<json> sound = services().meetingCommands(guest.accountId(), "SOUND_SWITCH");
    return sound.size() >= 2 && dataOf(sound.back(), "switchStatus") == "off";
  })) << "the click under the watermark did not reach the microphone button" << guest.diagnostics();

  // The entry's toasts (the devices in use) lie where the tip comes: gone first.
  EXPECT_TRUE(waitFor([&] {
    const QImage shot = host.screenshot("before-remain-tip");
    return !colourIn(shot, topBand(shot), kSuccessFill).has_value();
  }, 6s));

  // --- 599 s left: the host's countdown tip, counting down. ---
  ASSERT_TRUE(host.push({{"command", "MEETING_ROOM_REMAIN_TIME"}, {"data", {{"time", 599}}}}));
  std::optional<QRect> tip;
  QImage first;
  // Until two shots agree: a busy display may be caught half-way through
  // drawing the tip.
  ASSERT_TRUE(waitFor([&] {
    const std::optional<QRect> before = tip;
    first = host.screenshot("remain-tip");
    tip = colourIn(first, topBand(first), kTipFill);
    return tip.has_value() && before == tip;
  }, 5s)) << "no countdown tip" << host.diagnostics();
  EXPECT_NEAR(tip->height(), kTipHeight, 3);
  EXPECT_NEAR(tip->center().x(), first.width() / 2, 4) << "the tip is not centred";
  EXPECT_GT(pixelsOfColour(first, *tip, kTipText, 40), 30) << "no red text on the tip";
  std::this_thread::sleep_for(1200ms);
  const QImage later = host.screenshot("remain-tip-later");
  EXPECT_TRUE(changedIn(first, later, *tip, 5).has_value()) << "the tip's time did not move";
  EXPECT_FALSE(colourIn(guest.screenshot("no-remain-tip"), topBand(first), kTipFill).has_value())
      << "the attendee got a tip it was not sent";

  // --- 1800 s offered: the prompt with two choices; its confirm asks for 900 s; the answer closes the tip. ---
  ASSERT_TRUE(host.push({{"command", "EXTEND_MEETING_TIME_TIP"}, {"data", {{"time", 1800}, {"extendFlag", "1"}}}}));
  std::optional<QRect> confirm;
  QImage prompt;
  ASSERT_TRUE(waitFor([&] {
    prompt = host.screenScreenshot("extend-prompt");
    // Laid over the window's content, in its middle.
    const QRect area(window->x, window->y, window->width, window->height);
    std::optional<QRect> found = buttonIn(prompt, area, kConfirmBlue);
    const bool still = found && confirm && *found == *confirm;
    confirm = found;
    return still;
  }, 8s)) << "no extension prompt" << host.diagnostics();
  // The card: white across below its buttons, and down its left margin.
  const int cardWidth = runWidth(prompt, confirm->center().x(), confirm->bottom() + 6, kWhite);
  EXPECT_NEAR(cardWidth, kPromptWidth, 4);
  const int cardHeight = runHeight(prompt, confirm->right() + kPromptSideInset - cardWidth + 6, confirm->center().y(), kWhite);
  EXPECT_NEAR(cardHeight, kTwoChoicePromptHeight, 4) << "not the two-choice prompt";
  EXPECT_TRUE(services().meetingCommands(host.accountId(), "EXTEND_MEETING_TIME").empty());
  ASSERT_TRUE(host.clickOnScreen(confirm->center().x(), confirm->center().y()));
  std::vector<json> extend;
  ASSERT_TRUE(blackbox::pollUntil(
      [&] { return !(extend = services().meetingCommands(host.accountId(), "EXTEND_MEETING_TIME")).empty(); }))
      << host.diagnostics();
  ASSERT_EQ(extend.size(), 1u);
  EXPECT_EQ(dataOf(extend[0], "time"), "900") << extend[0].dump();
  EXPECT_EQ(dataOf(extend[0], "extend"), "1") << extend[0].dump();
  // The room answers RSP_EXTEND_MEETING_TIME 1 to both: "延长成功" at the host, the tip gone.
  std::optional<QRect> extended;
  EXPECT_TRUE(waitFor([&] {
    const QImage shot = host.screenshot("extended");
    extended = colourIn(shot, topBand(shot), kSuccessFill);
    return extended && !colourIn(shot, topBand(shot), kTipFill).has_value();
  }, 5s)) << "no success toast, or the tip stayed" << host.diagnostics();
  if (extended) {
    EXPECT_NEAR(extended->width(), kFourCharacterToastWidth, 8) << "not the four characters of 延长成功";
    EXPECT_NEAR(extended->height(), kToastHeight, 3);
  }
  EXPECT_FALSE(colourIn(guest.screenshot("extended"), topBand(first), kSuccessFill).has_value())
      << "the attendee was told of the host's extension";

  // --- The security menu, above its button, with its three items. ---
  const int safeX = footButtonX(window->width, kHostFootButtons, 1);
  EXPECT_TRUE(host.popups().empty()) << "a menu before the click";
  ASSERT_TRUE(host.click(safeX, footY));
  std::vector<uint32_t> menus;
  EXPECT_TRUE(waitFor([&] { return !(menus = host.popups()).empty(); }, 4s)) << "no security menu" << host.diagnostics();
  if (!menus.empty()) {
    const std::optional<testsupport::XvfbDisplay::Geometry> menu = host.geometryOf(menus.back());
    ASSERT_TRUE(menu.has_value());
    const QImage shot = host.screenshotOf(menus.back(), "security-menu");
    std::printf("[ figures  ] security menu %d x %d at %d,%d\n", menu->width, menu->height, menu->x, menu->y);
    const int buttonTop = window->y + window->height - kFootMenuHeight;
    EXPECT_NEAR(menu->y + menu->height, buttonTop + kSafeMenuOverlap, 2) << "the menu is not above its button";
    // Centred by the menu's size hint, a few points narrower than the menu.
    EXPECT_NEAR(menu->x + menu->width / 2, window->x + safeX, 6) << "the menu is not centred on its button";
    EXPECT_GE(menu->width, kMenuMinimumWidth);
    // Three items of one line each: lock, waiting room, watermark.
    EXPECT_EQ(menu->height / kMenuItemHeight, 3) << menu->height;
    EXPECT_FALSE(shot.isNull());
  }
  ASSERT_TRUE(host.key("Escape"));
  EXPECT_TRUE(waitFor([&] { return host.popups().empty(); }, 2s)) << "the menu stayed";

  // --- The popover under the meeting number; its copy puts the invitation on the display's clipboard. ---
  const QImage beforePopover = host.screenScreenshot("before-popover");
  ASSERT_TRUE(host.click(kMeetingNumberX, kHeaderHeight / 2));
  std::optional<QRect> popover;
  ASSERT_TRUE(waitFor([&] {
    const QImage shot = host.screenScreenshot("popover");
    // Centred under the number, clear of the big view's white initials.
    const QRect below(window->x - 250, window->y + kHeaderHeight / 2, 550, kPopoverHeight + 60);
    popover = colourIn(shot, below, kWhite, 2, 20000);
    return popover && popover->width() >= kPopoverWidth - 4;
  }, 4s)) << "no popover" << host.diagnostics();
  EXPECT_NEAR(popover->width(), kPopoverWidth, 4);
  EXPECT_NEAR(popover->height(), kPopoverHeight, 6);
  EXPECT_GE(popover->top(), window->y + kHeaderHeight - 4) << "the popover is not under the header";
  (void)beforePopover;
  // The copy button: 32 high, 16 above the card's bottom edge.
  ASSERT_TRUE(host.clickOnScreen(popover->center().x(), popover->bottom() - 16 - 16));
  std::optional<std::string> copied;
  const std::string expected = invitation(host, services().meeting().baseUrl() + "/web");
  EXPECT_TRUE(waitFor([&] { return (copied = host.clipboard()).has_value() && !copied->empty(); }, 4s))
      << "nothing on the clipboard" << host.diagnostics();
  if (copied) {
    // The download page's address is the deployment's; everything before it is the invitation's.
    EXPECT_EQ(copied->substr(0, expected.size()), expected);
    EXPECT_TRUE(copied->ends_with("\n")) << *copied;
  }
  std::optional<QRect> copiedToast;
  EXPECT_TRUE(waitFor([&] {
    const QImage shot = host.screenshot("copied");
    return (copiedToast = colourIn(shot, topBand(shot), kSuccessFill)).has_value();
  }, 4s)) << "no 复制成功" << host.diagnostics();
  if (copiedToast) {
    EXPECT_NEAR(copiedToast->width(), kFourCharacterToastWidth, 8);
  }
  EXPECT_FALSE(colourIn(host.screenScreenshot("popover-gone"), *popover, kWhite, 2, 20000)
                   .has_value())
      << "the popover stayed after its copy";

  // --- The audio upload check: the attendee's microphone is off, the host speaks. ---
  // The count is the last whole 10 s period's: the push waits for a period of speech to end.
  const size_t beforeSpeech = host.flowLog().size();
  auto speech = host.speak("Good morning everyone, the quarterly figures are on the shared page, and we will go "
                           "through them one by one, starting with the northern region and its new customers.");
  ASSERT_TRUE(speech) << "espeak-ng made no speech";
  const auto periodEnded = waitFor([&] {
    std::smatch count;
    const std::string line = lineWith(host.flowLog().substr(beforeSpeech), "[mac-rtc][mac-audio]上一周期 上传音频次数：");
    return std::regex_search(line, count, std::regex("次数：([0-9]+)")) && std::stol(count[1]) > 124;
  }, 12s);
  ASSERT_TRUE(periodEnded.has_value()) << "no full period of the host's uploads" << host.diagnostics();
  const size_t hostLog = host.flowLog().size(), guestLog = guest.flowLog().size();
  for (MeetingClient* client : {&host, &guest})
    ASSERT_TRUE(client->push({{"command", "NTY_AUDIO_WAIT_TIMEOUT"}, {"data", json::object()}}));
  long counts[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    MeetingClient& client = i == 0 ? host : guest;
    ASSERT_TRUE(client.waitForLog(kUploadCountLogged).has_value()) << client.diagnostics();
    const std::string log = client.flowLog().substr(i == 0 ? hostLog : guestLog);
    std::smatch count;
    const std::string line = lineWith(log, kUploadCountLogged);
    if (std::regex_search(line, count, std::regex("上传音频次数：(-?[0-9]+)"))) counts[i] = std::stol(count[1]);
  }
  std::printf("[ figures  ] uploads in the last period: host %ld, attendee %ld\n", counts[0], counts[1]);
  EXPECT_GT(counts[0], 124) << "the speaking host's uploads";
  EXPECT_GE(counts[1], 0);
  EXPECT_LE(counts[1], 124) << "the silent attendee's uploads";
  std::optional<QRect> warning;
  EXPECT_TRUE(waitFor([&] {
    const QImage shot = guest.screenshot("audio-warning");
    return (warning = colourIn(shot, shot.rect(), kAudioWarningBlue, 4, 2000)).has_value();
  }, 4s)) << "no audio warning at the attendee" << guest.diagnostics();
  if (warning) {
    EXPECT_NEAR(warning->width(), kAudioWarningWidth, 4);
  }
  EXPECT_FALSE(colourIn(host.screenshot("no-audio-warning"), QRect(0, 0, window->width, window->height),
                        kAudioWarningBlue, 4, 2000)
                   .has_value())
      << "an audio warning at the speaking host";
  speech.reset();

  // --- The service's end warning: the countdown dialog, then each leaves 12 s later and ends by itself. ---
  const json warn = {{"command", "NTY_END_MEETING_TIP"},
                     {"data", {{"warnTime", "10"}, {"warnMessage", "会议内容违规，会议将在(10)秒后结束"}}}};
  const int64_t warnedAt = wallMs();
  for (MeetingClient* client : {&host, &guest}) ASSERT_TRUE(client->push(warn));
  for (MeetingClient* client : {&host, &guest}) {
    SCOPED_TRACE(client->accountId());
    std::optional<QRect> dialog;
    const std::optional<testsupport::XvfbDisplay::Geometry> at = client->geometry();
    ASSERT_TRUE(at.has_value());
    EXPECT_TRUE(waitFor([&] {
      const QImage shot = client->screenScreenshot("end-warning");
      const QRect area(at->x + at->width / 2 - 160, at->y, 320, 400);
      dialog = colourIn(shot, area, kWhite, 2, 20000);
      return dialog.has_value();
    }, 4s)) << "no end warning" << client->diagnostics();
    if (dialog) {
      EXPECT_NEAR(dialog->width(), kWarningWidth, 6);
    }
  }
  std::vector<json> over[2];
  for (int i = 0; i < 2; ++i) {
    MeetingClient& client = i == 0 ? host : guest;
    EXPECT_TRUE(waitFor([&] { return !(over[i] = services().meetingCommands(client.accountId(), "OVER")).empty(); }, 18s))
        << client.diagnostics();
    if (over[i].empty()) continue;
    EXPECT_EQ(dataOf(over[i][0], "type"), "2") << "not a leave: " << over[i][0].dump();
    const double after = (over[i][0].value("time_ms", int64_t(0)) - warnedAt) / 1000.0;
    std::printf("[ figures  ] %s left %.1f s after the warning\n", client.accountId().c_str(), after);
    EXPECT_GE(after, 11.5);
    EXPECT_LE(after, 14.0);
  }
  for (MeetingClient* client : {&host, &guest}) {
    EXPECT_TRUE(client->waitForExit(10s)) << client->accountId() << " did not end by itself" << client->diagnostics();
    EXPECT_NE(client->flowLog().find(kLeaveStarted), std::string::npos);
  }

  expectNoPhoneInAnyLog(host, guest);
  expectNoSecretInAnyLog();
  printScenario(begun);
}

TEST_F(MeetingTimeTest, ATakenSeatAndASignInElsewhereEachLeaveAfterTheirToast) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("host101s", "主持人 壬");
  MeetingClient& guest = addClient("guest101s", "参会者 癸");
  setUpRoom(services(), host.accountId(), guest.accountId(), false);
  enterBoth(services(), host, guest);
  if (HasFatalFailure()) return;
  // No watermark without the room state's switch.
  EXPECT_LT(watermarkOn(host.screenshot("no-watermark")).pixels, 200);
  EXPECT_EQ(host.flowLog().find("[mac-ui] 开启水印"), std::string::npos);
  ASSERT_TRUE(blackbox::pollUntil([&] { return !host.hostGot("Notify_Enter_Meeting").empty(); })) << host.diagnostics();

  const Clock::time_point pushed = Clock::now();
  const int64_t pushedAt = wallMs();
  ASSERT_TRUE(host.push({{"command", "FORCE_OCCUPY"}, {"data", {{"type", "join"}, {"isInitiator", true}}}}));
  ASSERT_TRUE(guest.push({{"command", "REMOTE_LOGIN"}, {"data", json::object()}}));
  for (MeetingClient* client : {&host, &guest}) {
    SCOPED_TRACE(client->accountId());
    std::optional<QRect> toast;
    EXPECT_TRUE(waitFor([&] {
      const QImage shot = client->screenshot("taken-toast");
      return (toast = colourIn(shot, topBand(shot), kTipFill)).has_value();
    }, 3s)) << "no failure toast" << client->diagnostics();
    if (toast) {
      EXPECT_NEAR(toast->height(), kToastHeight, 3);
    }
  }
  std::vector<json> over[2];
  for (int i = 0; i < 2; ++i) {
    MeetingClient& client = i == 0 ? host : guest;
    EXPECT_TRUE(waitFor([&] { return !(over[i] = services().meetingCommands(client.accountId(), "OVER")).empty(); }, 10s))
        << client.diagnostics();
    if (over[i].empty()) continue;
    EXPECT_EQ(dataOf(over[i][0], "type"), "2") << over[i][0].dump();
    const double after = (over[i][0].value("time_ms", int64_t(0)) - pushedAt) / 1000.0;
    std::printf("[ figures  ] %s left %.1f s after its notice\n", client.accountId().c_str(), after);
    EXPECT_GE(after, 3.5) << "left before the toast's 4 s";
    EXPECT_LE(after, 6.0);
  }
  for (MeetingClient* client : {&host, &guest})
    EXPECT_TRUE(client->waitForExit(10s)) << client->accountId() << " did not end by itself" << client->diagnostics();
  std::printf("[ figures  ] both gone %.1f s after the notices\n", secondsBetween(pushed, Clock::now()));

  // The host application hears why: the taken seat's code and text; the sign-in elsewhere is a plain quit.
  const std::vector<json> hostQuit = host.hostGot("Notify_Quit_Meeting");
  ASSERT_EQ(hostQuit.size(), 1u) << json(hostQuit).dump();
  EXPECT_EQ(dataOf(hostQuit[0], "errorCode"), kTakenSeatCode) << hostQuit[0].dump();
  EXPECT_EQ(dataOf(hostQuit[0], "errorDesc"), kForceOccupyText) << hostQuit[0].dump();
  const std::vector<json> guestQuit = guest.hostGot("Notify_Quit_Meeting");
  ASSERT_EQ(guestQuit.size(), 1u) << json(guestQuit).dump();
  EXPECT_EQ(dataOf(guestQuit[0], "errorCode"), "0") << guestQuit[0].dump();
  EXPECT_NE(guest.flowLog().find(kLeaveStarted), std::string::npos);

  expectNoPhoneInAnyLog(host, guest);
  expectNoSecretInAnyLog();
  printScenario(begun);
}

}  // namespace
}  // namespace meeting_time_test
