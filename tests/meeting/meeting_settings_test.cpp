// The host's device settings in a meeting: the settings window from the
// foot menu with its three panes (the audio pane's device lists, tests and
// music mode; the video pane's preview and mirror), and the device menus of
// the foot menu's arrows with a microphone plugged in during the meeting.
// Everything is judged from the screen, the sound server and the flow log.
#include "tests/meeting/meeting_fixture.h"

#include "tests/support/program.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <set>
#include <cstring>
#include <thread>

namespace meeting_settings_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;

class MeetingSettingsTest : public MeetingTest {};

constexpr const char* kVirtualName = "Loopback Device";
constexpr const char* kPluggedName = "USB Microphone 2";
constexpr const char* kPluggedSource = "usb_mic_2";
constexpr const char* kFixtureSource = "usb_mic";
// A refused device's log line: "<tag> <name>为虚拟设备或不可用".
constexpr const char* kFlowLogTag = "[mac-rtc][mac-mervo] ";
constexpr const char* kRefusedLogged = "为虚拟设备或不可用";

// The foot menu: the bottom 56 points; the microphone and camera buttons
// are 68 wide from 6 points in, their arrow parts the 12 points from 55 on;
// the host's middle row holds share, security, invite, attendees,
// subtitles, chat, settings and feedback, 60 points each, centred.
constexpr int kFootMenuHeight = 56;
constexpr int kMicrophoneArrowX = 6 + 55 + 6;
constexpr int kCameraArrowX = 6 + 68 + 55 + 6;
constexpr int kHostFootButtons = 8;
constexpr int kSettingsButtonIndex = 6;

// The settings window: 680 x 560, the side tabs 44 high from 14 down in the
// left 159 points, the pane from x 160 and 1 point down.
constexpr const char* kSettingsTitle = "设置";
constexpr int kSettingsWidth = 680;
constexpr int kSettingsHeight = 560;
constexpr int kTabX = 80;
constexpr int kTabTop = 14;
constexpr int kTabHeight = 44;
constexpr int kPaneX = 160;
constexpr int kPaneY = 1;
enum Tab { kGeneralTab = 0, kVideoTab = 1, kAudioTab = 2 };

// The audio pane, scrolled to its top: the speaker's and the microphone's
// device boxes (354 x 32 from 24 in) and test buttons (102 x 32 at the
// right margin), their level bars (from 96 to 496, 8 high), and the music
// mode's radio button.
constexpr int kSpeakerRowTop = 58;
constexpr int kMicrophoneRowTop = 245;
constexpr int kRowHeight = 32;
constexpr int kDeviceBoxCentreX = 24 + 354 / 2;
constexpr int kTestButtonCentreX = 394 + 102 / 2;
constexpr int kLevelBarLeft = 96;
constexpr int kLevelBarWidth = 400;
constexpr int kMicrophoneBarTop = 299;
constexpr int kMusicModeX = 24 + 8;
constexpr int kMusicModeY = 397 + 10;
// The pane's device menus: items 27 high.
constexpr int kMenuItemHeight = 27;

// The video pane: the preview, 448 x 252 from (36, 36), a 16:9 frame
// exactly; the mirror switch right of its label "视频镜像".
const QRect kPreview(36, 36, 448, 252);
constexpr int kMirrorSwitchX = 36 + 52 + 8 + 30;
constexpr int kMirrorSwitchY = 378 + 12;
// The switch is filled blue while on.
bool switchOn(const QImage& window) {
  int blue = 0;
  for (int y = -8; y <= 8; ++y)
    for (int x = -26; x <= 26; ++x) {
      const QRgb p = window.pixel(kPaneX + kMirrorSwitchX + x, kPaneY + kMirrorSwitchY + y);
      blue += qBlue(p) > 200 && qRed(p) < 90;
    }
  return blue > 200;
}

// The device menus of the foot menu: 8 points of margin, titled sections
// (36 high titles), rows 36 high, the check box 16 x 16 16 points from the
// right, its tick drawn in 3574FF.
constexpr int kDeviceMenuMargin = 8;
constexpr int kDeviceMenuRow = 36;
constexpr int kCheckboxRight = 16;
constexpr int kCheckboxSize = 16;
constexpr QRgb kTickBlue = 0xFF3574FF;

// Toasts on the meeting window: success cards filled E8EFFF, 32 high,
// centred, the first 30 points down and each further one 40 lower.
constexpr QRgb kSuccessFill = 0xFFE8EFFF;
constexpr int kToastFirstTop = 30;
constexpr int kToastStep = 40;
constexpr int kToastHeight = 32;
constexpr int kToastLeastPixels = 60 * 20;

// The device-change notice comes once per burst, 1.25 s after its first event.
constexpr auto kDeviceChangeDelay = 1250ms;
constexpr const char* kDeviceChangeLogged = "[mac-rtc] rootctrl - onMediaDeviceChange";

struct Announcement {
  double noticedAfter = -1;  // seconds from the change to the root's notice
  size_t notices = 0;
  int toasts = 0;  // the most success toasts shown at once
};

// The speaker test's sound against what the speaker played: one-second
// windows, most of them all but equal, none far off on average.
constexpr int kRate = 48000;
constexpr double kMatchedWindow = 0.99;
constexpr double kLeastMatchedShare = 0.75;
constexpr double kLeastMeanCorrelation = 0.9;
constexpr int kSubSampleSteps = kRate / 8000;
constexpr int kWindowLagSearchMs = 100;

// The camera's pattern: the mean colours of a grid of cells away from the
// bars' edges, against the frame the camera serves.
constexpr int kGridColumns = 14;
constexpr int kGridRows = 3;
constexpr double kGridTop = 0.08;
constexpr double kGridBottom = 0.62;
// A live preview: the frame numbers it shows over a while (the camera loops
// over kPatternFrames numbered frames at 15 a second).
constexpr int kPatternFrames = 30;
constexpr auto kLiveWatch = 1500ms;
constexpr int kLeastLiveFrames = 4;
constexpr int kColourTolerance = 24;

template <typename Check>
std::optional<Clock::time_point> waitFor(Check check, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  do {
    if (check()) return Clock::now();
    std::this_thread::sleep_for(50ms);
  } while (Clock::now() < deadline);
  return std::nullopt;
}

size_t countOf(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size())) ++n;
  return n;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

double secondsSince(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// A titled window of the client, clicked at points of its inside and
// grabbed from the screen. It is looked up each time: the window is made
// anew (and placed again) once a video view enters it.
struct TitledWindow {
  MeetingClient& client;
  std::string title;
  std::optional<testsupport::XvfbDisplay::Geometry> at() const {
    return client.geometryOf(client.windowTitled(title, 2s));
  }
  bool click(int x, int y) const {
    const auto where = at();
    return where && client.clickOnScreen(where->x + x, where->y + y);
  }
  QImage grab() const {
    const auto where = at();
    return where ? client.grabArea(QRect(where->x, where->y, where->width, where->height)) : QImage();
  }
};

// How far a level bar is filled: its middle row's share of blue pixels.
double barFill(const QImage& pane, int top) {
  const int y = top + 4;
  int blue = 0;
  for (int x = kPaneX + kLevelBarLeft; x < kPaneX + kLevelBarLeft + kLevelBarWidth; ++x) {
    const QRgb p = pane.pixel(x, kPaneY + y);
    blue += qBlue(p) > 150 && qBlue(p) - qRed(p) > 80;
  }
  return static_cast<double>(blue) / kLevelBarWidth;
}

using Cell = meetingtest::GridCell;

std::vector<Cell> cellsOf(const QImage& image, const QRect& area) {
  return meetingtest::gridCellsOf(image, area, {kGridColumns, kGridRows, kGridTop, kGridBottom, 0.5});
}

// The largest difference of a cell's mean from the camera's frame, per channel.
double patternDistance(const QImage& shot, const QRect& area, const QImage& frame, bool mirrored) {
  const QImage expected = mirrored ? frame.mirrored(true, false) : frame;
  const std::vector<Cell> seen = cellsOf(shot, area);
  const std::vector<Cell> wanted = cellsOf(expected, expected.rect());
  double worst = 0;
  for (size_t c = 0; c < seen.size(); ++c)
    for (int channel = 0; channel < 3; ++channel)
      worst = std::max(worst, std::abs(seen[c].mean[channel] - wanted[c].mean[channel]));
  return worst;
}

// A device menu's white card within its popover's window; the whole
// picture when none is found.
QRect menuCard(const QImage& menu) {
  return areaOfColour(menu, 0xFFFFFFFF, 0, menu.width() * 20).value_or(menu.rect());
}

// The rows of a device menu that carry a tick, by the middle of each run of
// rows with tick pixels in the check box column; y in the card.
std::vector<int> tickedRows(const QImage& menu) {
  std::vector<int> middles;
  const QRect card = menuCard(menu);
  const QRect column(card.right() + 1 - kCheckboxRight - kCheckboxSize, card.top(), kCheckboxSize, card.height());
  int start = -1;
  for (int y = column.top(); y <= column.bottom() + 1; ++y) {
    const bool tick =
        y <= column.bottom() && pixelsOfColour(menu, QRect(column.x(), y, column.width(), 1), kTickBlue, 40) > 0;
    if (tick && start < 0) start = y;
    if (!tick && start >= 0) {
      if (y - start >= 3) middles.push_back((start + y) / 2 - card.top());
      start = -1;
    }
  }
  return middles;
}

// The success toasts the meeting window shows now, by their slots.
int successToasts(MeetingClient& client) {
  const std::optional<testsupport::XvfbDisplay::Geometry> window = client.geometry();
  if (!window) return -1;
  int shown = 0;
  for (int slot = 0; slot < 4; ++slot) {
    const QRect card(window->x + window->width / 2 - 200, window->y + kToastFirstTop + kToastStep * slot + 4, 400,
                     kToastHeight - 8);
    const QImage strip = client.grabArea(card);
    if (!strip.isNull() && pixelsOfColour(strip, strip.rect(), kSuccessFill, 6) >= kToastLeastPixels) ++shown;
  }
  return shown;
}

// The speaker test's sound as ffmpeg decodes it, mono at 48 kHz.
testsupport::MonoAudio testSound(const std::filesystem::path& folder) {
  const std::filesystem::path resource =
      std::filesystem::path(CORANDEL_BINARY).parent_path().parent_path() / "share/corandel/test.mp3";
  const std::filesystem::path wav = folder / "test-sound.wav";
  if (testsupport::runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", resource.string(), "-ac", "1",
                               "-ar", std::to_string(kRate), "-c:a", "pcm_s16le", wav.string()},
                              folder / "test-sound.log") != 0)
    return {};
  return testsupport::readMonoWav(wav);
}

TEST_F(MeetingSettingsTest, TheSettingsWindowShowsItsPanesListsAndTestsTheDevicesAndMirrorsTheCamera) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("host103", "主持人 戊");
  ASSERT_TRUE(host.useCamera("smptebars", kPatternFrames, true));
  ASSERT_TRUE(host.addVirtualDevice(kVirtualName));
  host.start();
  ASSERT_NE(host.window(), 0u) << host.diagnostics();
  ASSERT_TRUE(host.waitForLog("[mac-rtc][mac-mervo] on Send First Local Audio Frame").has_value()) << host.diagnostics();
  const std::optional<testsupport::XvfbDisplay::Geometry> window = host.geometry();
  ASSERT_TRUE(window.has_value());

  // --- The settings button opens the window on the general pane. ---
  const int footY = window->height - kFootMenuHeight / 2;
  const int settingsX = footButtonX(window->width, kHostFootButtons, kSettingsButtonIndex);
  ASSERT_TRUE(host.click(settingsX, footY));
  const uint32_t settingsWindow = host.windowTitled(kSettingsTitle, 5s);
  ASSERT_NE(settingsWindow, 0u) << "no settings window" << host.diagnostics();
  const auto settingsShot = [&](const std::string& name) {
    return host.screenshotOf(host.windowTitled(kSettingsTitle, 2s), name);
  };
  std::optional<testsupport::XvfbDisplay::Geometry> at = host.geometryOf(settingsWindow);
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->width, kSettingsWidth);
  EXPECT_EQ(at->height, kSettingsHeight);
  const TitledWindow settings{host, kSettingsTitle};
  EXPECT_FALSE(settingsShot("settings-general").isNull());
  const auto showTab = [&](Tab tab) {
    return settings.click(kTabX, kTabTop + tab * kTabHeight + kTabHeight / 2);
  };
  const auto paneClick = [&](int x, int y) { return settings.click(kPaneX + x, kPaneY + y); };

  // --- The audio pane: the microphone menu holds the fixture's microphone and
  // the virtual device, which is refused while the other is taken. ---
  ASSERT_TRUE(showTab(kAudioTab));
  ASSERT_TRUE(host.waitForLog("[mac-rtc] 设置 - showMic 结束", 5s).has_value()) << host.diagnostics();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(settingsShot("settings-audio").isNull());
  // Each row of a device box's menu in turn: the name of the device each
  // refused, empty where the row was taken.
  const auto pickEach = [&](int rowTop, const char* what) {
    std::vector<std::string> refusedRows;
    for (int row = 0;; ++row) {
      SCOPED_TRACE(std::string(what) + " row " + std::to_string(row));
      const size_t before = host.flowLog().size();
      if (!paneClick(kDeviceBoxCentreX, rowTop + kRowHeight / 2)) break;
      std::vector<uint32_t> menus;
      if (!waitFor([&] { return !(menus = host.popups()).empty(); }, 3s)) {
        ADD_FAILURE() << "no menu" << host.diagnostics();
        break;
      }
      const std::optional<testsupport::XvfbDisplay::Geometry> menu = host.geometryOf(menus.back());
      const int rows = menu ? menu->height / kMenuItemHeight : 0;
      if (row == 0) host.screenshotOf(menus.back(), std::string(what) + "-menu");
      if (row >= rows) {
        host.key("Escape");
        waitFor([&] { return host.popups().empty(); }, 2s);
        break;
      }
      // The menu opens with no item chosen: the first Down chooses the first.
      for (int i = 0; i <= row; ++i) host.key("Down");
      host.key("Return");
      waitFor([&] { return host.popups().empty(); }, 2s);
      std::string name;
      waitFor([&] {
        const std::string added = host.flowLog().substr(before);
        const size_t end = added.find(kRefusedLogged);
        if (end == std::string::npos) return false;
        const size_t begin = added.rfind(kFlowLogTag, end);
        name = begin == std::string::npos ? std::string("?") : added.substr(begin + std::strlen(kFlowLogTag), end - begin - std::strlen(kFlowLogTag));
        return true;
      }, 700ms);
      refusedRows.push_back(name);
    }
    return refusedRows;
  };
  const size_t microphoneSwitches = countOf(host.flowLog(), "设置麦克风(usb_mic)结果:0");
  const std::vector<std::string> microphones = pickEach(kMicrophoneRowTop, "microphone");
  std::printf("[ figures  ] audio pane: microphone rows refused: %s\n", ::testing::PrintToString(microphones).c_str());
  EXPECT_EQ(microphones.size(), 2u) << "the fixture's microphone and the virtual device";
  EXPECT_EQ(std::count(microphones.begin(), microphones.end(), kVirtualName), 1) << "the virtual device was taken";
  EXPECT_EQ(countOf(host.flowLog(), "设置麦克风(usb_mic)结果:0") - microphoneSwitches, 1u)
      << "the USB microphone was not taken";
  EXPECT_EQ(host.capturedSources(), std::vector<std::string>{kFixtureSource});

  // --- The microphone test while speech plays into the microphone: the bar
  // goes above half. ---
  ASSERT_TRUE(paneClick(kTestButtonCentreX, kMicrophoneRowTop + kRowHeight / 2));
  auto speech = host.speak("Testing the microphone, one two three, testing the microphone.");
  ASSERT_TRUE(speech) << "espeak-ng made no speech";
  double fullest = 0;
  QImage fullestShot;
  waitFor([&] {
    const QImage shot = settings.grab();
    if (shot.isNull()) return false;
    const double fill = barFill(shot, kMicrophoneBarTop);
    if (fill > fullest) {
      fullest = fill;
      fullestShot = shot;
    }
    return fullest > 0.5;
  }, 6s);
  speech->stop();
  std::printf("[ figures  ] microphone test: level bar reached %.2f of its length\n", fullest);
  EXPECT_GT(fullest, 0.5) << "the level bar stayed below half" << host.diagnostics();
  if (!fullestShot.isNull()) {
    // Beside the scenario's other pictures.
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::filesystem::path folder = std::filesystem::path(CORANDEL_TEST_OUTPUT_DIR) / "meeting" /
                                         (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::create_directories(folder);
    fullestShot.save(QString::fromStdString((folder / (host.accountId() + "-microphone-level.png")).string()));
  }
  ASSERT_TRUE(paneClick(kTestButtonCentreX, kMicrophoneRowTop + kRowHeight / 2));
  EXPECT_TRUE(host.waitForLog("停止麦克风测试 - 结果", 3s).has_value());

  // --- The speaker test plays the test sound on the speaker. ---
  ASSERT_TRUE(host.startSpeakerRecording());
  ASSERT_TRUE(paneClick(kTestButtonCentreX, kSpeakerRowTop + kRowHeight / 2));
  // Eight seconds or more: a second spoiled where the delay shifts by a block
  // leaves enough whole ones.
  std::this_thread::sleep_for(9500ms);
  ASSERT_TRUE(paneClick(kTestButtonCentreX, kSpeakerRowTop + kRowHeight / 2));
  const testsupport::MonoAudio heard = host.stopSpeakerRecording();
  const testsupport::MonoAudio sound = testSound(std::filesystem::path(CORANDEL_TEST_OUTPUT_DIR));
  ASSERT_FALSE(sound.samples.empty()) << "ffmpeg did not decode the test sound";
  {
    // Where the sound begins: the first 10 ms above -45 dBFS.
    size_t onset = heard.samples.size();
    for (size_t at = 0; at + kRate / 100 <= heard.samples.size(); at += kRate / 100)
      if (testsupport::levelDbfs(heard.samples, at, at + kRate / 100) > -45) {
        onset = at;
        break;
      }
    ASSERT_LT(onset, heard.samples.size()) << "the speaker played nothing";
    // The loop's phase from the first window, then each second at its place.
    testsupport::CorrelationWindow first{onset, static_cast<size_t>(kRate), 0,
                                         static_cast<int>(sound.samples.size() * 1000 / kRate / 2 + 10)};
    const testsupport::CorrelationPeak phase =
        testsupport::correlateWithLoopedSource(sound.samples, heard.samples, kRate, first);
    std::vector<double> windows;
    for (size_t start = onset; start + kRate + kSubSampleSteps <= heard.samples.size() - kRate / 4; start += kRate) {
      // The comparison runs at 8 kHz: a delay between two of its samples
      // would cost a tone a few hundredths, so the window is also tried
      // shifted by each 48 kHz sample of one 8 kHz step.
      double best = -1;
      for (int shift = 0; shift < kSubSampleSteps; ++shift) {
        testsupport::CorrelationWindow w{start + shift, static_cast<size_t>(kRate),
                                         static_cast<int64_t>(phase.lagMs) * kRate / 1000 +
                                             static_cast<int64_t>(start - onset),
                                         kWindowLagSearchMs};
        best = std::max(best, testsupport::correlateWithLoopedSource(sound.samples, heard.samples, kRate, w).correlation);
      }
      windows.push_back(best);
    }
    ASSERT_GE(windows.size(), 3u) << "too little of the test sound was recorded";
    const double matched =
        static_cast<double>(std::count_if(windows.begin(), windows.end(), [](double c) { return c >= kMatchedWindow; })) /
        windows.size();
    double mean = 0;
    for (double c : windows) mean += c;
    mean /= windows.size();
    std::string each;
    for (double c : windows) each += " " + std::to_string(c).substr(0, 5);
    std::printf("[ figures  ] speaker test: %zu one-second windows,%s; %.0f %% at %.2f+, mean %.3f\n", windows.size(),
                each.c_str(), 100 * matched, kMatchedWindow, mean);
    EXPECT_GE(matched, kLeastMatchedShare);
    EXPECT_GE(mean, kLeastMeanCorrelation);
  }

  // --- The speaker menu: the speakers, the virtual device refused (after the
  // speaker test, which this may move to another speaker). ---
  const size_t speakerSwitches = countOf(host.flowLog(), "设置扬声器(usb_speaker)结果:0");
  const std::vector<std::string> speakers = pickEach(kSpeakerRowTop, "speaker");
  std::printf("[ figures  ] audio pane: speaker rows refused: %s\n", ::testing::PrintToString(speakers).c_str());
  EXPECT_GE(speakers.size(), 2u) << "the fixture's speaker and the virtual device";
  EXPECT_EQ(std::count(speakers.begin(), speakers.end(), kVirtualName), 1) << "the virtual device was taken";
  EXPECT_EQ(countOf(host.flowLog(), "设置扬声器(usb_speaker)结果:0") - speakerSwitches, 1u)
      << "the USB speaker was not taken";

  // --- Music mode: professional audio, echo cancellation without noise suppression. ---
  const std::string musicConfig = "音频设置 enableANS：0,enableAIAECNS:0,enableAEC:1";
  const size_t configsBefore = countOf(host.flowLog(), musicConfig);
  ASSERT_TRUE(paneClick(kMusicModeX, kMusicModeY));
  EXPECT_TRUE(waitFor([&] { return countOf(host.flowLog(), musicConfig) > configsBefore; }, 3s).has_value())
      << "music mode did not change the processing" << host.diagnostics();
  EXPECT_FALSE(settingsShot("settings-audio-music-mode").isNull());

  // --- The video pane: the camera's pattern in the preview, mirrored with the switch. ---
  ASSERT_TRUE(showTab(kVideoTab));
  const QImage frame = host.cameraFrame(0);
  ASSERT_FALSE(frame.isNull());
  const QRect preview(kPaneX + kPreview.x() + 2, kPaneY + kPreview.y() + 2, kPreview.width() - 4, kPreview.height() - 4);
  const auto distances = [&](const QImage& shot) {
    return std::make_pair(patternDistance(shot, preview, frame, false), patternDistance(shot, preview, frame, true));
  };
  std::pair<double, double> before{255, 255};
  QImage lastShot;
  // The pane starts its camera test 1.25 s after it shows.
  const auto shownAs = [&](bool mirrored) {
    return waitFor([&] {
      const QImage shot = settings.grab();
      if (shot.isNull()) return false;
      before = distances(shot);
      lastShot = shot;
      return (mirrored ? before.second : before.first) <= kColourTolerance;
    }, 6s).has_value();
  };
  const bool mirroredFirst = [&] {
    waitFor([&] {
      const QImage shot = settings.grab();
      before = shot.isNull() ? before : distances(shot);
      if (!shot.isNull()) lastShot = shot;
      return std::min(before.first, before.second) <= kColourTolerance;
    }, 6s);
    return before.second < before.first;
  }();
  std::printf("[ figures  ] video pane: preview %.0f from the pattern, %.0f from its mirror image\n", before.first,
              before.second);
  EXPECT_LE(std::min(before.first, before.second), kColourTolerance) << "no camera picture in the preview";
  // The frame numbers the preview shows for a while, read mirrored back when mirrored.
  const auto liveFrames = [&](bool mirrored) {
    std::set<uint16_t> seen;
    const Clock::time_point until = Clock::now() + kLiveWatch;
    while (Clock::now() < until) {
      QImage crop = settings.grab().copy(preview);
      if (mirrored) crop = crop.mirrored(true, false);
      if (const std::optional<uint16_t> number = readFrameNumber(crop, crop.rect())) seen.insert(*number);
      std::this_thread::sleep_for(30ms);
    }
    return seen.size();
  };
  const size_t firstLive = liveFrames(mirroredFirst);
  std::printf("[ figures  ] video pane: %zu frame numbers in %lld ms %s\n", firstLive,
              static_cast<long long>(kLiveWatch.count()), mirroredFirst ? "mirrored" : "not mirrored");
  EXPECT_GE(firstLive, static_cast<size_t>(kLeastLiveFrames)) << "the preview does not follow the camera";
  ASSERT_FALSE(lastShot.isNull());
  EXPECT_EQ(switchOn(lastShot), mirroredFirst) << "the preview is mirrored exactly while the switch is on";
  EXPECT_FALSE(settingsShot(mirroredFirst ? "settings-video-mirrored" : "settings-video").isNull());
  ASSERT_TRUE(paneClick(kMirrorSwitchX, kMirrorSwitchY));
  EXPECT_TRUE(shownAs(!mirroredFirst)) << "the switch did not flip the preview: " << before.first << " / "
                                       << before.second;
  EXPECT_EQ(switchOn(lastShot), !mirroredFirst) << "the preview is mirrored exactly while the switch is on";
  const size_t secondLive = liveFrames(!mirroredFirst);
  std::printf("[ figures  ] video pane: %zu frame numbers in %lld ms %s\n", secondLive,
              static_cast<long long>(kLiveWatch.count()), mirroredFirst ? "not mirrored" : "mirrored");
  EXPECT_GE(secondLive, static_cast<size_t>(kLeastLiveFrames)) << "the preview does not follow the camera";
  EXPECT_FALSE(settingsShot(mirroredFirst ? "settings-video" : "settings-video-mirrored").isNull());

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

TEST_F(MeetingSettingsTest, TheFootMenuArrowsListTheDevicesAndAPluggedMicrophoneIsAnnounced) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& host = addClient("host104", "主持人 己");
  ASSERT_TRUE(host.useCamera("smptebars"));
  ASSERT_TRUE(host.useCamera("testsrc2"));
  ASSERT_TRUE(host.addVirtualDevice(kVirtualName));
  host.start();
  ASSERT_NE(host.window(), 0u) << host.diagnostics();
  ASSERT_TRUE(host.waitForLog("[mac-rtc][mac-mervo] on Send First Local Audio Frame").has_value()) << host.diagnostics();
  const std::optional<testsupport::XvfbDisplay::Geometry> window = host.geometry();
  ASSERT_TRUE(window.has_value());
  const int footY = window->height - kFootMenuHeight / 2;
  const std::string refused = std::string("[mac-rtc][mac-mervo] ") + kVirtualName + "为虚拟设备或不可用";

  // A device menu from an arrow: its window and picture, once it stands.
  const auto openMenu = [&](int arrowX, const std::string& shot) -> std::optional<std::pair<uint32_t, QImage>> {
    if (!host.click(arrowX, footY)) return std::nullopt;
    std::vector<uint32_t> menus;
    if (!waitFor([&] { return !(menus = host.popups()).empty(); }, 3s)) return std::nullopt;
    std::this_thread::sleep_for(200ms);
    return std::make_pair(menus.back(), host.screenshotOf(menus.back(), shot));
  };
  const auto closeMenu = [&] {
    host.key("Escape");
    return waitFor([&] { return host.popups().empty(); }, 2s).has_value();
  };
  // Row i of the first section (under its title), in the menu.
  const auto firstSectionRowY = [](int row) {
    return kDeviceMenuMargin + kDeviceMenuRow + row * kDeviceMenuRow + kDeviceMenuRow / 2;
  };
  const auto clickRow = [&](const std::pair<uint32_t, QImage>& shown, int row) {
    const std::optional<testsupport::XvfbDisplay::Geometry> m = host.geometryOf(shown.first);
    const QRect card = menuCard(shown.second);
    return m && host.clickOnScreen(m->x + card.center().x(), m->y + card.top() + firstSectionRowY(row));
  };

  // --- The microphone menu: a tick on the microphone in use and one on the
  // speaker; the other microphone row is the virtual device, refused. ---
  auto menu = openMenu(kMicrophoneArrowX, "microphone-menu");
  ASSERT_TRUE(menu.has_value()) << "no microphone menu" << host.diagnostics();
  std::vector<int> ticks = tickedRows(menu->second);
  ASSERT_EQ(ticks.size(), 2u) << "a tick per section of devices";
  const int currentRow = (ticks[0] - kDeviceMenuMargin - kDeviceMenuRow) / kDeviceMenuRow;
  ASSERT_TRUE(currentRow == 0 || currentRow == 1) << ticks[0];
  const size_t refusedBefore = countOf(host.flowLog(), refused);
  ASSERT_TRUE(clickRow(*menu, 1 - currentRow));
  EXPECT_TRUE(waitFor([&] { return countOf(host.flowLog(), refused) > refusedBefore; }, 2s).has_value())
      << "the unticked microphone row was not the refused virtual device" << host.diagnostics();
  EXPECT_EQ(host.capturedSources(), std::vector<std::string>{kFixtureSource});
  if (!host.popups().empty()) closeMenu();

  // --- A microphone plugged in: the device change reaches the root once,
  // about 1.25 s later; the names in use stay, so no toast names them. ---
  ASSERT_TRUE(waitFor([&] { return successToasts(host) == 0; }, 6s).has_value()) << "earlier toasts stayed";
  const auto watchChange = [&](const std::string& what, const std::function<bool()>& change) {
    const size_t before = countOf(host.flowLog(), kDeviceChangeLogged);
    const Clock::time_point changed = Clock::now();
    EXPECT_TRUE(change()) << what;
    const std::optional<Clock::time_point> noticed =
        waitFor([&] { return countOf(host.flowLog(), kDeviceChangeLogged) > before; }, 5s);
    Announcement seen;
    if (!noticed) {
      ADD_FAILURE() << what << ": no device change reached the root" << host.diagnostics();
      return seen;
    }
    seen.noticedAfter = secondsSince(changed, *noticed);
    // The toasts come with the notice; the most stacked at once.
    waitFor([&] {
      seen.toasts = std::max(seen.toasts, successToasts(host));
      return false;
    }, 1200ms);
    seen.notices = countOf(host.flowLog(), kDeviceChangeLogged) - before;
    std::printf("[ figures  ] %s: device change noticed %.2f s later, %zu notice(s), %d toast(s)\n", what.c_str(),
                seen.noticedAfter, seen.notices, seen.toasts);
    EXPECT_GE(seen.noticedAfter, std::chrono::duration<double>(kDeviceChangeDelay).count() - 0.15) << what;
    EXPECT_EQ(seen.notices, 1u) << what << ": the device events were not coalesced";
    return seen;
  };
  int module = -1;
  const Announcement plug = watchChange("plugged microphone", [&] {
    module = host.plugMicrophone(kPluggedSource, kPluggedName);
    return module >= 0;
  });
  EXPECT_EQ(plug.toasts, 0) << "a toast though no device in use changed";
  host.screenshot("after-plug");

  // --- Picking the plugged microphone moves the capture to it. ---
  menu = openMenu(kMicrophoneArrowX, "microphone-menu-plugged");
  ASSERT_TRUE(menu.has_value()) << "no microphone menu" << host.diagnostics();
  ticks = tickedRows(menu->second);
  ASSERT_EQ(ticks.size(), 2u);
  EXPECT_EQ((ticks[0] - kDeviceMenuMargin - kDeviceMenuRow) / kDeviceMenuRow, currentRow)
      << "the tick left the microphone in use";
  ASSERT_TRUE(clickRow(*menu, 2));
  EXPECT_TRUE(waitFor([&] { return contains(host.capturedSources(), kPluggedSource); }, 5s).has_value())
      << "the capture stayed on " << ::testing::PrintToString(host.capturedSources()) << host.diagnostics();
  EXPECT_FALSE(contains(host.capturedSources(), kFixtureSource));
  if (!host.popups().empty()) closeMenu();

  // --- The microphone in use unplugged: the speaker's and the microphone's
  // names are announced, two stacked toasts, and the capture goes back. ---
  ASSERT_TRUE(waitFor([&] { return successToasts(host) == 0; }, 6s).has_value()) << "earlier toasts stayed";
  const Announcement unplug = watchChange("unplugged microphone in use", [&] { return host.unplug(module); });
  EXPECT_EQ(unplug.toasts, 2) << "the speaker text, then the microphone text";
  host.screenshot("after-unplug");
  EXPECT_TRUE(waitFor([&] { return contains(host.capturedSources(), kFixtureSource); }, 5s).has_value())
      << ::testing::PrintToString(host.capturedSources());

  // --- The camera menu: both cameras, the tick on the first. ---
  menu = openMenu(kCameraArrowX, "camera-menu");
  ASSERT_TRUE(menu.has_value()) << "no camera menu" << host.diagnostics();
  ticks = tickedRows(menu->second);
  ASSERT_EQ(ticks.size(), 1u);
  EXPECT_EQ((ticks[0] - kDeviceMenuMargin - kDeviceMenuRow) / kDeviceMenuRow, 0);
  const std::optional<testsupport::XvfbDisplay::Geometry> cameraMenu = host.geometryOf(menu->first);
  ASSERT_TRUE(cameraMenu.has_value());
  std::printf("[ figures  ] camera menu %d x %d\n", cameraMenu->width, cameraMenu->height);
  // The second row is the second camera.
  ASSERT_TRUE(clickRow(*menu, 1));
  EXPECT_TRUE(host.waitForLog("设置摄像头(virtual-camera-1) 结果:0", 5s).has_value()) << host.diagnostics();
  if (!host.popups().empty()) closeMenu();

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

}  // namespace
}  // namespace meeting_settings_test
