// Live subtitles between two clients: the host switches them on from its foot
// menu, the other's speech goes up as Speex blocks, the meeting service
// recognises it and the host's subtitle window shows it under the speaker;
// the row goes once the speaker is quiet, and the window follows the meeting
// window only while it lies inside it.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QRect>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/loopback_http.h"
#include "tests/support/program.h"

namespace meeting_subtitles_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;
using Geometry = testsupport::XvfbDisplay::Geometry;

class MeetingSubtitlesTest : public MeetingTest {};

constexpr const char* kSentence = "please open seven green windows before the morning train arrives";

// The subtitle window at the default font size with one speaker or none.
constexpr int kSubtitleWidth = 560;
constexpr int kSubtitleHeight = 106;
// The avatar sits in the row's first 48 points: a disc as high as a line,
// a few hundred pixels of colour at the default size.
constexpr int kAvatarStrip = 48;
constexpr int kAvatarPixels = 100;
// The window's background under its rows.
constexpr int kBottomMargin = 16;
// Blocks of 40 ms: half a second of them means the upload runs.
constexpr size_t kFlowingBlocks = 12;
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

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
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

// Drags the subtitle window by its background, by (dx, dy). The pointer goes
// in first: hovered, the window grows its header, and its rows cover most of
// it, so the press lands in the margin under them. The window as it is then.
std::optional<Geometry> drag(MeetingClient& client, uint32_t window, int dx, int dy) {
  std::optional<Geometry> from = client.geometryOf(window);
  if (!from) return from;
  client.onDisplay({"xdotool", "mousemove", std::to_string(from->x + from->width / 2),
                    std::to_string(from->y + from->height / 2)});
  std::this_thread::sleep_for(400ms);
  if (!(from = client.geometryOf(window))) return from;
  const int x = from->x + 24, y = from->y + from->height - kBottomMargin / 2;
  client.onDisplay({"xdotool", "mousemove", std::to_string(x), std::to_string(y), "mousedown", "1"});
  for (int step = 1; step <= 10; ++step) {
    client.onDisplay({"xdotool", "mousemove", std::to_string(x + dx * step / 10), std::to_string(y + dy * step / 10)});
    std::this_thread::sleep_for(30ms);
  }
  client.onDisplay({"xdotool", "mouseup", "1"});
  std::this_thread::sleep_for(300ms);
  return from;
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

// Pixels of clear colour (not the window's greys or white text) in the area.
int colouredPixels(const QImage& image, const QRect& area) {
  int count = 0;
  const QRect inside = area.intersected(image.rect());
  for (int y = inside.top(); y <= inside.bottom(); ++y)
    for (int x = inside.left(); x <= inside.right(); ++x) {
      const QColor c = image.pixelColor(x, y);
      count += c.hsvSaturationF() > 0.4 && c.valueF() > 0.3;
    }
  return count;
}

// Where the scenario's pictures and sound go for a look afterwards.
std::filesystem::path outputFile(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path dir = std::filesystem::path(CORANDEL_TEST_OUTPUT_DIR) / "meeting" /
                                    (std::string(test->test_suite_name()) + "." + test->name());
  std::filesystem::create_directories(dir);
  return dir / name;
}

// The words tesseract reads in the screen's picture of the window (what the
// user sees: the translucent window over what lies below).
std::vector<std::string> readWords(MeetingClient& client, uint32_t window, const std::string& shot) {
  const std::optional<Geometry> at = client.geometryOf(window);
  if (!at) return {};
  const QImage image = client.grabArea(QRect(at->x, at->y, at->width, at->height));
  if (image.isNull()) return {};
  const std::filesystem::path file = outputFile(client.accountId() + "-" + shot + ".png");
  image.save(QString::fromStdString(file.string()));
  // Larger, so that tesseract reads 14-point text.
  const std::string text = tesseractText(image, outputFile(client.accountId() + "-" + shot + "-x3.png"), 3, false);
  return wordsOf(text);
}

// The speaker's upload as the service decoded it (16 kHz mono), kept as a WAV file.
void keepUpload(MeetingServices& services, const std::string& speaker) {
  for (const json& conn : services.meeting().call("GET", "ws/connections")) {
    if (conn["query"].value("accountId", "") != speaker) continue;
    const testsupport::HttpReply pcm = testsupport::httpRequest(
        services.meeting().port(), "GET", "/__control/ws/pcm?id=" + std::to_string(conn["id"].get<int>()));
    if (pcm.status != 200 || pcm.body.empty()) continue;
    const std::filesystem::path raw = outputFile(speaker + "-upload.raw");
    std::FILE* out = std::fopen(raw.c_str(), "wb");
    if (!out) continue;
    std::fwrite(pcm.body.data(), 1, pcm.body.size(), out);
    std::fclose(out);
    testsupport::runProgram({"sox", "-t", "raw", "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer",
                             raw.string(), outputFile(speaker + "-upload.wav").string()},
                            outputFile("sox.log"));
    std::filesystem::remove(raw);
  }
}

// The service's transcription records of the speaker, in order.
std::vector<json> recordsOf(MeetingServices& services, const std::string& speaker) {
  std::vector<json> records;
  for (const json& room : services.meeting().call("GET", "ws/meetings"))
    for (const json& record : room.value("subtitles", json::array()))
      if (record.value("aid", "") == speaker) records.push_back(record);
  return records;
}

bool isFinal(const json& record) { return record.value("type", "") == "0"; }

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
  int64_t bStarted = 0;
  for (MeetingClient* client : {&a, &b}) {
    bStarted = wallMs();
    client->start();
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(client->accountId()) || !client->running(); }))
        << client->diagnostics();
  }

  // --- A's subtitle button: the switch goes out, the reply opens the window inside the meeting window. ---
  std::optional<Geometry> meeting = a.geometry();
  ASSERT_TRUE(meeting.has_value());
  ASSERT_TRUE(pressFoot(a, subtitleButtonX(meeting->width)));
  std::vector<json> switched;
  ASSERT_TRUE(blackbox::pollUntil([&] { return !(switched = services().meetingCommands(a.accountId(), "SWITCH_SUBTITLES")).empty(); }))
      << a.diagnostics();
  EXPECT_EQ(switched[0]["data"]["switchStatus"], true) << switched[0].dump();
  uint32_t subtitles = 0;
  ASSERT_TRUE(blackbox::pollUntil([&] { return (subtitles = subtitleWindow(a)) != 0; }, 10s))
      << "no subtitle window" << a.diagnostics();
  std::optional<Geometry> window = a.geometryOf(subtitles);
  ASSERT_TRUE(window.has_value());
  EXPECT_EQ(window->width, kSubtitleWidth);
  EXPECT_EQ(window->height, kSubtitleHeight);
  EXPECT_TRUE(inside(*window, *meeting)) << "the subtitle window opened outside the meeting window";

  // --- Dragged out of the meeting window it floats; dragged back in it follows again. The pointer
  // stays on it, so that it is not ordered out for want of speakers. ---
  meeting = a.geometry();
  ASSERT_TRUE(meeting.has_value());
  window = a.geometryOf(subtitles);
  ASSERT_TRUE(window.has_value());
  // Across the meeting window's bottom edge.
  ASSERT_TRUE(drag(a, subtitles, 0, meeting->y + meeting->height - window->y - 40));
  const std::optional<Geometry> outside = a.geometryOf(subtitles);
  ASSERT_TRUE(outside.has_value());
  EXPECT_FALSE(inside(*outside, *meeting)) << "the drag did not take the window out";
  ASSERT_TRUE(moveMeetingWindow(a, meeting->x + 60, meeting->y));
  std::this_thread::sleep_for(300ms);
  const std::optional<Geometry> stayed = a.geometryOf(subtitles);
  ASSERT_TRUE(stayed.has_value());
  EXPECT_EQ(stayed->x, outside->x) << "a floating window followed the meeting window";
  EXPECT_EQ(stayed->y, outside->y);
  meeting = a.geometry();
  ASSERT_TRUE(meeting.has_value());
  // Back to the middle of the meeting window.
  ASSERT_TRUE(drag(a, subtitles, 0, meeting->y + meeting->height / 2 - stayed->y - stayed->height / 2));
  const std::optional<Geometry> back = a.geometryOf(subtitles);
  ASSERT_TRUE(back.has_value());
  EXPECT_TRUE(inside(*back, *meeting)) << "the drag did not bring the window back in";
  ASSERT_TRUE(moveMeetingWindow(a, meeting->x - 60, meeting->y));
  std::this_thread::sleep_for(300ms);
  const std::optional<Geometry> followed = a.geometryOf(subtitles);
  const std::optional<Geometry> moved = a.geometry();
  ASSERT_TRUE(followed.has_value() && moved.has_value());
  EXPECT_EQ(followed->x - moved->x, back->x - meeting->x) << "an attached window kept no offset";
  EXPECT_EQ(followed->y - moved->y, back->y - meeting->y);
  std::printf("[ figures  ] dragged out to (%d, %d), stayed at (%d, %d); back in at offset (%d, %d), kept (%d, %d)\n",
              outside->x, outside->y, stayed->x, stayed->y, back->x - meeting->x, back->y - meeting->y,
              followed->x - moved->x, followed->y - moved->y);

  // Left alone without speakers, the window goes.
  a.onDisplay({"xdotool", "mousemove", std::to_string(moved->x + 20), std::to_string(moved->y + 60)});
  EXPECT_TRUE(blackbox::pollUntil([&] { return !a.viewable(subtitles); }, 8s)) << "the idle window stayed";

  // --- B speaks: the service recognises it, A's window shows B's row with the text. ---
  // Only once B's upload flows: what is said before it starts is never heard.
  ASSERT_TRUE(blackbox::pollUntil([&] {
    const std::vector<int64_t> blocks = services().meetingBinaryFrameTimes(b.accountId());
    return blocks.size() >= kFlowingBlocks && wallMs() - blocks.back() < 200;
  }, 15s)) << "B uploads no speech" << b.diagnostics();
  const std::vector<int64_t> blocks = services().meetingBinaryFrameTimes(b.accountId());
  std::printf("[ figures  ] B's upload began %lld ms after its start\n",
              static_cast<long long>(blocks.front() - bStarted));
  auto speech = b.speak(kSentence, "en-us");
  ASSERT_TRUE(speech) << "espeak-ng made no speech";
  speech->wait();
  const Clock::time_point speechEnded = Clock::now();
  // Once the speech is over, the speaker's last record closes its utterance.
  std::vector<json> records;
  ASSERT_TRUE(blackbox::pollUntil([&] {
    records = recordsOf(services(), b.accountId());
    return !records.empty() && isFinal(records.back());
  }, 15s)) << "the service recognised nothing of B's upload" << b.diagnostics();
  const Clock::time_point recognised = Clock::now();
  keepUpload(services(), b.accountId());
  std::string allFinals;
  for (const json& record : records)
    if (isFinal(record)) allFinals += (allFinals.empty() ? "" : " ") + record["original"].get<std::string>();
  const std::vector<std::string> spoken = wordsOf(kSentence);
  const size_t overlap = wordsFound(spoken, wordsOf(allFinals));
  std::printf("[ figures  ] the service recognised %zu of %zu spoken words: \"%s\"\n", overlap, spoken.size(),
              allFinals.c_str());
  EXPECT_GE(overlap, 8u);
  // The window shows the speaker's last utterance.
  const std::vector<std::string> heard = wordsOf(records.back()["original"].get<std::string>());
  EXPECT_TRUE(blackbox::pollUntil([&] { return a.viewable(subtitles); }, 5s)) << "B's speech did not bring the window back";
  const std::optional<Geometry> shown = a.geometryOf(subtitles);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->x - moved->x, followed->x - moved->x) << "the window came back elsewhere";
  std::vector<std::string> read;
  size_t readCount = 0;
  EXPECT_TRUE(blackbox::pollUntil([&] {
    read = readWords(a, subtitles, "subtitle-row");
    readCount = wordsFound(heard, read);
    return readCount * 2 >= heard.size();
  }, 5s)) << "tesseract read " << readCount << " of " << heard.size() << " words" << a.diagnostics();
  std::printf("[ figures  ] tesseract read %zu of %zu words of the final record\n", readCount, heard.size());
  // The speaker's avatar: a coloured disc left of the text, on the grey window.
  const QImage row(QString::fromStdString(outputFile(a.accountId() + "-subtitle-row.png").string()));
  EXPECT_GE(colouredPixels(row, QRect(0, 0, kAvatarStrip, row.height())), kAvatarPixels)
      << "no avatar beside B's text";

  // --- B is quiet: its row goes about 5 s after its last record. ---
  EXPECT_TRUE(blackbox::pollUntil([&] { return wordsFound(heard, readWords(a, subtitles, "subtitle-quiet")) == 0; }, 12s))
      << "B's row stayed";
  const double goneAfter = msSince(recognised) / 1000.0;
  std::printf("[ figures  ] B's row gone %.1f s after the final record, %.1f s after the speech ended\n", goneAfter,
              msSince(speechEnded) / 1000.0);
  EXPECT_GE(goneAfter, kExpirySeconds - 1.5);
  EXPECT_LE(goneAfter, kExpirySeconds + 3.0);

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", static_cast<long long>(msSince(begun)));
}

}  // namespace
}  // namespace meeting_subtitles_test
