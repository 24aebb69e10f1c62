// Live subtitles between two clients: the host switches them on from its foot
// menu, the other's speech goes up as Speex blocks, the meeting service
// recognises it and the host's subtitle window shows it under the speaker;
// the row goes once the speaker is quiet, and the window follows the meeting
// window only while it lies inside it.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"

namespace meeting_subtitles_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;
using Geometry = testsupport::XvfbDisplay::Geometry;

class MeetingSubtitlesTest : public MeetingTest {};

constexpr const char* kSentence = "please open seven green windows before the morning train arrives";
constexpr const char* kSpeechModel = "/usr/share/pocketsphinx/model/en-us/en-us";

// The foot menu: 56 high, a centre row of 60-wide buttons; the host's
// subtitle button is the fifth of eight (share, security, invite, attendees,
// subtitles, chat, settings, feedback). Its arrow sits at its right, so the
// press lands left of the centre.
constexpr int kFootMenuHeight = 56;
constexpr int kFootButtonWidth = 60;
constexpr int kModeratorFootButtons = 8;
constexpr int kSubtitleIndex = 4;
int footButtonX(int windowWidth, int index) {
  return (windowWidth - kModeratorFootButtons * kFootButtonWidth) / 2 + index * kFootButtonWidth +
         kFootButtonWidth / 2 - 8;
}

// The subtitle window at the default font size with one speaker or none.
constexpr int kSubtitleWidth = 560;
constexpr int kSubtitleHeight = 106;
// A speaker goes at the tick whose counter is its last stamp + 5.
constexpr double kExpirySeconds = 5.0;

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    std::string lower;
    for (char c : w)
      if (std::isalpha(static_cast<unsigned char>(c))) lower.push_back(static_cast<char>(std::tolower(c)));
    if (!lower.empty()) words.push_back(lower);
  }
  return words;
}

size_t wordsFound(const std::vector<std::string>& wanted, const std::vector<std::string>& seen) {
  const std::set<std::string> pool(seen.begin(), seen.end());
  size_t found = 0;
  for (const std::string& w : wanted) found += pool.count(w);
  return found;
}

int64_t msSince(Clock::time_point from) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count();
}

bool pressFoot(MeetingClient& client, int x) {
  const std::optional<Geometry> window = client.geometry();
  if (!window) return false;
  const int y = window->height - kFootMenuHeight / 2;
  // The foot menu hides while the pointer rests: move over it first.
  client.onDisplay({"xdotool", "mousemove", std::to_string(window->x + x + 20), std::to_string(window->y + y - 20)});
  std::this_thread::sleep_for(300ms);
  return client.click(x, y);
}

// The client's visible window of the subtitle window's width; 0 when none.
uint32_t subtitleWindow(MeetingClient& client) {
  for (const char* match : {"--name", "--class"}) {
    std::istringstream ids(client.onDisplay({"xdotool", "search", "--onlyvisible", match, "."}));
    for (std::string id; ids >> id;) {
      const uint32_t window = static_cast<uint32_t>(std::stoul(id));
      const std::optional<Geometry> at = client.geometryOf(window);
      if (at && at->width == kSubtitleWidth && window != client.window()) return window;
    }
  }
  return 0;
}

bool inside(const Geometry& inner, const Geometry& outer) {
  return inner.x >= outer.x && inner.y >= outer.y && inner.x + inner.width <= outer.x + outer.width &&
         inner.y + inner.height <= outer.y + outer.height;
}

// Drags a window by a point of its background, by (dx, dy).
void drag(MeetingClient& client, const Geometry& from, int dx, int dy) {
  const int x = from.x + 24, y = from.y + from.height - 12;
  client.onDisplay({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
  for (int step = 1; step <= 10; ++step) {
    client.onDisplay({"xdotool", "mousemove", std::to_string(x + dx * step / 10), std::to_string(y + dy * step / 10)});
    std::this_thread::sleep_for(30ms);
  }
  client.onDisplay({"xdotool", "mouseup", "1"});
  std::this_thread::sleep_for(300ms);
}

bool moveMeetingWindow(MeetingClient& client, int x, int y) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%x", client.window());
  int code = -1;
  client.onDisplay({"wmctrl", "-i", "-r", id, "-e", "0," + std::to_string(x) + "," + std::to_string(y) + ",-1,-1"},
                   &code);
  return code == 0 && blackbox::pollUntil([&] {
    const std::optional<Geometry> at = client.geometry();
    return at && std::abs(at->x - x) <= 2 && std::abs(at->y - y) <= 40;
  }, 5s);
}

// The words tesseract reads in a screenshot of the window.
std::vector<std::string> readWords(MeetingClient& client, uint32_t window, const std::string& shot) {
  const QImage image = client.screenshotOf(window, shot);
  if (image.isNull()) return {};
  const std::filesystem::path file = std::filesystem::temp_directory_path() / (client.accountId() + "-" + shot + ".png");
  // Larger, so that tesseract reads 14-point text.
  image.scaled(image.width() * 3, image.height() * 3, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(
      QString::fromStdString(file.string()));
  const std::string text = testsupport::programOutput({"tesseract", file.string(), "stdout", "-l", "eng"});
  std::filesystem::remove(file);
  return wordsOf(text);
}

// The service's final records of the speaker, in order.
std::vector<std::string> finalTexts(MeetingServices& services, const std::string& speaker) {
  std::vector<std::string> texts;
  for (const json& room : services.meeting().call("GET", "ws/meetings"))
    for (const json& record : room.value("subtitles", json::array()))
      if (record.value("aid", "") == speaker && record.value("type", "") == "0") texts.push_back(record["original"]);
  return texts;
}

TEST_F(MeetingSubtitlesTest, SpeechIntoOneMicrophoneIsShownRecognisedInTheHostsSubtitleWindow) {
  for (const char* tool : {"tesseract", "espeak-ng"})
    if (!testsupport::programOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!std::filesystem::exists(kSpeechModel)) GTEST_SKIP() << "the pocketsphinx en-us model is not installed";
  int code = -1;
  testsupport::programOutput({"/usr/bin/python3", "-c", "import pocketsphinx"}, &code);
  if (code != 0) GTEST_SKIP() << "python3-pocketsphinx is not installed";
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha107", "主持人 甲");
  MeetingClient& b = addClient("bravo107", "参会者 乙");
  // The recogniser listens for the sentence's words (espeak-ng's voice is far
  // from the model's speakers).
  services().meeting().call("POST", "ws/meeting", {{"meetingId", kMeetingId}, {"speechWords", wordsOf(kSentence)}});
  for (MeetingClient* client : {&a, &b}) {
    client->start();
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(client->accountId()) || !client->running(); }))
        << client->diagnostics();
  }

  // --- A's subtitle button: the switch goes out, the reply opens the window inside the meeting window. ---
  std::optional<Geometry> meeting = a.geometry();
  ASSERT_TRUE(meeting.has_value());
  ASSERT_TRUE(pressFoot(a, footButtonX(meeting->width, kSubtitleIndex)));
  std::vector<json> switched;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(switched = services().meetingCommands(a.accountId(), "SWITCH_SUBTITLES")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(switched[0]["json"]["data"]["switchStatus"], true) << switched[0].dump();
  uint32_t subtitles = 0;
  ASSERT_TRUE(blackbox::pollUntil([&] { return (subtitles = subtitleWindow(a)) != 0; }, 10s))
      << "no subtitle window" << a.diagnostics();
  std::optional<Geometry> window = a.geometryOf(subtitles);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->width, kSubtitleWidth);
  EXPECT_EQ(window->height, kSubtitleHeight);
  EXPECT_TRUE(inside(*window, *meeting)) << "the subtitle window opened outside the meeting window";

  // --- B speaks: the service recognises it, A's window shows B's row with the text. ---
  auto speech = b.speak(kSentence);
  ASSERT_TRUE(speech) << "espeak-ng made no speech";
  speech->wait();
  std::vector<std::string> finals;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(finals = finalTexts(services(), b.accountId())).empty(); }, 15s))
      << "the service recognised nothing of B's upload" << b.diagnostics();
  const Clock::time_point recognised = Clock::now();
  const std::vector<std::string> spoken = wordsOf(kSentence);
  const std::vector<std::string> heard = wordsOf(finals.back());
  const size_t overlap = wordsFound(spoken, heard);
  std::printf("[ figures  ] the service recognised %zu of %zu spoken words: \"%s\"\n", overlap, spoken.size(),
              finals.back().c_str());
  EXPECT_GE(overlap, 8u);
  std::vector<std::string> read;
  size_t readCount = 0;
  EXPECT_TRUE(blackbox::pollUntil([&] {
    read = readWords(a, subtitles, "subtitle-row");
    readCount = wordsFound(heard, read);
    return readCount * 2 >= heard.size();
  }, 5s)) << "tesseract read " << readCount << " of " << heard.size() << " words" << a.diagnostics();
  std::printf("[ figures  ] tesseract read %zu of %zu words of the final record\n", readCount, heard.size());

  // --- B is quiet: its row goes about 5 s after its last record. ---
  EXPECT_TRUE(blackbox::pollUntil([&] { return wordsFound(heard, readWords(a, subtitles, "subtitle-quiet")) == 0; }, 12s))
      << "B's row stayed";
  const double goneAfter = msSince(recognised) / 1000.0;
  std::printf("[ figures  ] B's row gone %.1f s after the final record\n", goneAfter);
  EXPECT_GE(goneAfter, kExpirySeconds - 1.5);
  EXPECT_LE(goneAfter, kExpirySeconds + 3.0);

  // --- Dragged out of the meeting window it floats; dragged back in it follows again. ---
  window = a.geometryOf(subtitles);
  ASSERT_TRUE(window.has_value());
  meeting = a.geometry();
  ASSERT_TRUE(meeting.has_value());
  drag(a, *window, 0, meeting->y + meeting->height - window->y + 40);
  const std::optional<Geometry> outside = a.geometryOf(subtitles);
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(inside(*outside, *meeting)) << "the drag did not take the window out";
  ASSERT_TRUE(moveMeetingWindow(a, meeting->x + 60, meeting->y));
  const std::optional<Geometry> stayed = a.geometryOf(subtitles);
  ASSERT_TRUE(stayed.has_value());
  EXPECT_EQ(stayed->x, outside->x) << "a floating window followed the meeting window";
  EXPECT_EQ(stayed->y, outside->y);
  meeting = a.geometry();
  drag(a, *stayed, 0, -(stayed->y - (meeting->y + meeting->height / 2)));
  const std::optional<Geometry> back = a.geometryOf(subtitles);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(inside(*back, *meeting)) << "the drag did not bring the window back in";
  ASSERT_TRUE(moveMeetingWindow(a, meeting->x - 60, meeting->y));
  const std::optional<Geometry> followed = a.geometryOf(subtitles);
  const std::optional<Geometry> moved = a.geometry();
  ASSERT_TRUE(followed.has_value() && moved.has_value());
  EXPECT_EQ(followed->x - moved->x, back->x - meeting->x) << "an attached window kept no offset";
  EXPECT_EQ(followed->y - moved->y, back->y - meeting->y);

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", static_cast<long long>(msSince(begun)));
}

}  // namespace
}  // namespace meeting_subtitles_test
