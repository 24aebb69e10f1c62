// The host's transcript in a meeting of three: with transcription allowed in
// the room and the host's subtitles switched on from its foot menu (which
// brings up its "字幕" tab), the meeting service recognises what B and C say
// into their microphones and sends the host every record; the tab lists one
// entry per utterance in the order the utterances began, under the speaker's
// name and start time, with the final text the service sent. A word said
// twice is found twice and stepped through, the speaker filter narrows the
// list to B, and the tab popped out into a window of its own goes on taking
// what B says next.
// The host draws plain-coloured pictures for the page's named images, so a
// grab tells which button shows which state.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"

namespace meeting_transcript_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;
using Geometry = testsupport::XvfbDisplay::Geometry;

class MeetingTranscriptTest : public MeetingTest {};

// Latin names, so that tesseract reads them.
constexpr const char* kHostName = "Alice Host";
constexpr const char* kBravoName = "Bob Baker";
constexpr const char* kCharlieName = "Carol Guest";

// Short utterances without pauses, so that each is one segment; "green" and
// "yellow" are said once by B first and once by C, and by nobody else.
constexpr const char* kBravoFirst = "please paint green windows yellow";
constexpr const char* kBravoSecond = "the morning train arrives early";
constexpr const char* kCharlieFirst = "green boats carry yellow apples";
constexpr const char* kBravoThird = "thank you for listening today";
constexpr const char* kTwiceSaid = "green";

// The right-hand column, 360 wide under a 32-point tab bar; the pop-out
// window, 360 x 540 with a 28-point title bar over the page. The page: the
// search box 12 from the top, 28 high, 16 in from the left and ending 16
// left of the 28-point filter button (16 from the right); the list 12 below.
constexpr int kTitleBarHeight = 28;
constexpr int kWindowWidth = 360;
constexpr int kWindowHeight = 540;
constexpr const char* kTranscriptWindowTitle = "字幕";
constexpr int kSearchTop = 12;
constexpr int kSearchHeight = 28;
constexpr int kSearchLeft = 16;
constexpr int kListTop = kSearchTop + kSearchHeight + 12;
// The search field starts after the box's 8-point inset, the 12-point icon and 4 more.
constexpr int kSearchFieldX = kSearchLeft + 8 + 12 + 4 + 20;
// The edit view: the right 150 points of the box.
constexpr int kEditViewWidth = 150;
// The filter popover: its title 12 down and 20 high, rows of 34 below it, the
// button bar 34 high, 4 above the bottom; confirm 48 x 18, 16 inside the right edge.
constexpr int kFilterRowsTop = 32;
constexpr int kFilterRowHeight = 34;
// A row's name: 8 + 8 in to the 24-point avatar, 8 right of it; the check box 18 wide, 8 + 8 inside the right edge.
constexpr int kFilterNameLeft = 8 + 8 + 24 + 4;
constexpr int kFilterNameRight = 8 + 8 + 18 + 4;
constexpr QRgb kConfirmBlue = 0xFF5A8DFF;
// The hits: the current one on FA5151, the others on FFC229.
constexpr QRgb kCurrentHit = 0xFFFA5151;
constexpr QRgb kOtherHit = 0xFFFFC229;

// The pictures of the named images: plain colours.
constexpr QRgb kUpColour = 0xFF00C800;
constexpr QRgb kUpDisabledColour = 0xFF006400;
constexpr QRgb kDownColour = 0xFF0000C8;
constexpr QRgb kDownDisabledColour = 0xFF000064;
constexpr QRgb kClearColour = 0xFFC80000;
constexpr QRgb kFilterColour = 0xFF8000FF;
constexpr QRgb kTickedColour = 0xFF00A000;
constexpr QRgb kUntickedColour = 0xFFA000A0;
constexpr QRgb kTabMenuColour = 0xFFFF00FF;
constexpr QRgb kPopOutColour = 0xFF00FFFF;
constexpr int kImageTolerance = 20;

std::map<std::string, QImage> testImages() {
  const auto plain = [](QRgb colour) {
    QImage image(20, 20, QImage::Format_RGB32);
    image.fill(colour);
    return image;
  };
  return {{"qvim_subtitle_up", plain(kUpColour)},          {"qvim_subtitle_up_dis", plain(kUpDisabledColour)},
          {"qvim_subtitle_down", plain(kDownColour)},      {"qvim_subtitle_down_dis", plain(kDownDisabledColour)},
          {"qvim_subtitle_delete", plain(kClearColour)},   {"qvim_subtitle_filter", plain(kFilterColour)},
          {"qvim_pop_select", plain(kTickedColour)},       {"qvim_pop_unselect", plain(kUntickedColour)},
          {"qvim_right_tab", plain(kTabMenuColour)},       {"qvim_right_single", plain(kPopOutColour)}};
}

long long msSince(Clock::time_point from) {
  return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - from).count());
}

int64_t wallMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

std::vector<std::string> wordsOf(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    std::string lower;
    for (char c : w)
      if (std::isalnum(static_cast<unsigned char>(c))) lower.push_back(static_cast<char>(std::tolower(c)));
    if (!lower.empty()) words.push_back(lower);
  }
  return words;
}

std::string joined(const std::vector<std::string>& words) {
  std::string all;
  for (const std::string& w : words) all += (all.empty() ? "" : " ") + w;
  return all;
}

// How many of the wanted words are among the seen ones.
size_t wordsFound(const std::vector<std::string>& wanted, const std::vector<std::string>& seen) {
  size_t found = 0;
  for (const std::string& w : wanted) found += std::find(seen.begin(), seen.end(), w) != seen.end();
  return found;
}

bool holdsPhrase(const std::vector<std::string>& words, const std::string& phrase) {
  const std::vector<std::string> wanted = wordsOf(phrase);
  return std::search(words.begin(), words.end(), wanted.begin(), wanted.end()) != words.end();
}

// The local time of a moment as the transcript shows a start.
std::string clockOf(int64_t ms) {
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

std::filesystem::path outputFile(const std::string& name) {
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path dir = std::filesystem::path(CORANDEL_TEST_OUTPUT_DIR) / "meeting" /
                                    (std::string(test->test_suite_name()) + "." + test->name());
  std::filesystem::create_directories(dir);
  return dir / name;
}

// What tesseract reads in a part of the screen, line by line, kept as
// <account>-<shot>.png. Larger and in black and white, so that it reads the
// grey 10- and 12-point texts too.
std::string readScreen(MeetingClient& client, const QRect& area, const std::string& shot, int scale = 3,
                       const std::vector<std::string>& options = {}) {
  const QImage image = client.grabArea(area);
  if (image.isNull()) return {};
  image.save(QString::fromStdString(outputFile(client.accountId() + "-" + shot + ".png").string()));
  return tesseractText(image, outputFile(client.accountId() + "-" + shot + "-ink.png"), scale, true, options);
}

// --- What the service sent ---

// The transcription messages the service sent an account, in order.
std::vector<json> messagesTo(MeetingServices& services, const std::string& account) {
  std::vector<std::pair<int64_t, json>> found;
  for (const json& socket : services.meetingSockets(account))
    for (const json& sent : socket.value("sent", json::array())) {
      const json message = sent.value("json", json::object());
      if (message.value("command", "") == "MESSAGE") found.emplace_back(sent.value("time_ms", int64_t(0)), message);
    }
  std::stable_sort(found.begin(), found.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
  std::vector<json> messages;
  for (auto& [at, message] : found) messages.push_back(std::move(message));
  return messages;
}

// The service's own list of the records it recognised, each once.
std::vector<json> serviceRecords(MeetingServices& services) {
  std::vector<json> records;
  for (const json& room : services.meeting().call("GET", "ws/meetings"))
    for (const json& record : room.value("subtitles", json::array())) records.push_back(record);
  return records;
}

std::vector<std::string> finalsOf(const std::vector<json>& records, const std::string& speaker) {
  std::vector<std::string> finals;
  for (const json& record : records)
    if (record.value("aid", "") == speaker && record.value("type", "") == "0")
      finals.push_back(record.value("original", ""));
  return finals;
}

// One entry of the transcript the messages make: a speaker's segment from
// its first record on, its final text.
struct Entry {
  std::string aid;
  int64_t start = 0;
  std::string sure;
};

int64_t numberOf(const json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) return std::atoll(value.get<std::string>().c_str());
  return 0;
}

// The entries that the records sent make, by the transcript's segment rule:
// a record opening a segment (or the first of all) starts an entry, an entry
// of interim text only gives way to its speaker's next one, the other
// records grow their speaker's latest entry.
std::vector<Entry> entriesOf(const std::vector<json>& messages) {
  std::vector<Entry> entries;
  for (const json& message : messages) {
    const json body = message.value("body", json::object());
    const json record = body.value("trans_result", json::object());
    const std::string text = record.value("original", "");
    if (text.empty()) continue;
    const std::string aid = body.value("aid", "");
    const bool final = record.value("type", "") != "1";
    auto latest = std::find_if(entries.rbegin(), entries.rend(), [&](const Entry& e) { return e.aid == aid; });
    if (entries.empty() || numberOf(record.value("nextSegment", json())) == 1) {
      if (latest != entries.rend() && latest->sure.empty()) entries.erase(std::next(latest).base());
      entries.push_back({aid, numberOf(message.value("timestamp", json())), final ? text : ""});
    } else if (latest != entries.rend() && final) {
      latest->sure += text;
    }
  }
  return entries;
}

// Hits of a text in the entries' final texts: left to right, never overlapping.
int hitsOf(const std::string& text, const std::string& in) {
  int hits = 0;
  for (size_t at = in.find(text); !text.empty() && at != std::string::npos; at = in.find(text, at + text.size()))
    ++hits;
  return hits;
}

std::string describe(const std::vector<Entry>& entries, const std::map<std::string, std::string>& names) {
  std::ostringstream text;
  for (const Entry& e : entries)
    text << "\n  " << names.at(e.aid) << " " << clockOf(e.start) << " \"" << e.sure << "\"";
  return text.str();
}

// --- The page on the screen ---

// The page in the column at the right of the meeting window, or in the pop-out window.
QRect columnPage(const Geometry& window) {
  return QRect(window.x + window.width - kColumnWidth, window.y + kTabBarHeight, kColumnWidth,
               window.height - kTabBarHeight);
}
QRect windowPage(const Geometry& window) {
  return QRect(window.x, window.y + kTitleBarHeight, window.width, window.height - kTitleBarHeight);
}
QRect searchBar(const QRect& page) { return QRect(page.x(), page.y(), page.width(), kListTop); }
QRect listOf(const QRect& page) { return QRect(page.x(), page.y() + kListTop, page.width(), page.height() - kListTop); }

// The middle of an image's pixels of a colour in an area of the screen; none without them.
std::optional<QPoint> colourOnScreen(MeetingClient& client, const QRect& area, QRgb colour, int least = 30) {
  const QImage image = client.grabArea(area);
  if (image.isNull()) return std::nullopt;
  const std::optional<QRect> found = areaOfColour(image, colour, kImageTolerance, least);
  if (!found) return std::nullopt;
  return area.topLeft() + found->center();
}

// One entry's heading as tesseract reads it: the name's words and the start.
struct Heading {
  std::vector<std::string> name;
  std::string start;
  std::vector<std::string> words;  // the text read below it, up to the next heading
};

// The headings of a list (a line ending in HH:MM:SS, after the name and the
// avatar's letters) and the lines under each.
std::vector<Heading> headingsIn(const std::string& text) {
  static const std::regex clock("([0-2][0-9])[:.]([0-5][0-9])[:.]([0-5][0-9])");
  std::vector<Heading> headings;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_search(line, match, clock)) {
      headings.push_back({wordsOf(match.prefix().str()), match[1].str() + ":" + match[2].str() + ":" + match[3].str(), {}});
    } else if (!headings.empty()) {
      for (std::string& w : wordsOf(line)) headings.back().words.push_back(std::move(w));
    }
  }
  return headings;
}

bool headingIs(const Heading& heading, const std::string& name, int64_t start) {
  return holdsPhrase(heading.name, name) && heading.start == clockOf(start);
}

std::string describe(const std::vector<Heading>& headings) {
  std::ostringstream text;
  text << headings.size() << " headings:";
  for (const Heading& h : headings) text << " [" << joined(h.name) << " | " << h.start << " | " << joined(h.words) << "]";
  return text.str();
}

// Whether the list shows the entries' headings, and no others, in order.
::testing::AssertionResult listShows(const std::vector<Heading>& seen, const std::vector<Entry>& entries,
                                     const std::map<std::string, std::string>& names) {
  if (seen.size() != entries.size())
    return ::testing::AssertionFailure() << describe(seen) << "\n wanted" << describe(entries, names);
  for (size_t i = 0; i < entries.size(); ++i)
    if (!headingIs(seen[i], names.at(entries[i].aid), entries[i].start))
      return ::testing::AssertionFailure() << "heading " << i << ": " << describe(seen) << "\n wanted"
                                           << describe(entries, names);
  return ::testing::AssertionSuccess();
}

// The counter "current/all" as tesseract reads it left of the up button; none unread.
std::optional<std::pair<int, int>> counterOf(MeetingClient& client, const QRect& page, const std::string& shot) {
  const QRect bar = searchBar(page);
  const QRect box(bar.x() + kSearchLeft, bar.y() + kSearchTop, bar.width() - 2 * kSearchLeft - 28 - 16, kSearchHeight);
  const QRect edit(box.right() + 1 - kEditViewWidth, box.y(), kEditViewWidth, box.height());
  std::optional<QPoint> up = colourOnScreen(client, edit, kUpColour, 20);
  if (!up) up = colourOnScreen(client, edit, kUpDisabledColour, 20);
  if (!up) return std::nullopt;
  const QRect counter(edit.x(), edit.y() + 4, up->x() - 12 - edit.x(), edit.height() - 8);
  const std::string text = readScreen(client, counter, shot, 4,
                                      {"--psm", "7", "-c", "tessedit_char_whitelist=0123456789/"});
  static const std::regex fraction("([0-9]+)\\s*/\\s*([0-9]+)");
  std::smatch match;
  if (!std::regex_search(text, match, fraction)) return std::nullopt;
  return std::make_pair(std::stoi(match[1].str()), std::stoi(match[2].str()));
}

// The up and down buttons' states as their images show them.
struct Steps {
  bool upEnabled = false, upDisabled = false, downEnabled = false, downDisabled = false;
  std::optional<QPoint> down;
  std::string text() const {
    return std::string("up ") + (upEnabled ? "enabled" : upDisabled ? "disabled" : "absent") + ", down " +
           (downEnabled ? "enabled" : downDisabled ? "disabled" : "absent");
  }
};

Steps stepsOf(MeetingClient& client, const QRect& page) {
  const QRect bar = searchBar(page);
  Steps steps;
  steps.upEnabled = colourOnScreen(client, bar, kUpColour, 100).has_value();
  steps.upDisabled = colourOnScreen(client, bar, kUpDisabledColour, 100).has_value();
  const std::optional<QPoint> down = colourOnScreen(client, bar, kDownColour, 100);
  const std::optional<QPoint> downDisabled = colourOnScreen(client, bar, kDownDisabledColour, 100);
  steps.downEnabled = down.has_value();
  steps.downDisabled = downDisabled.has_value();
  steps.down = down ? down : downDisabled;
  return steps;
}

// Where the list shows the current hit and the other one.
struct Marks {
  std::optional<QRect> current, other;
};

Marks marksIn(MeetingClient& client, const QRect& page) {
  const QRect list = listOf(page);
  const QImage image = client.grabArea(list);
  Marks marks;
  if (image.isNull()) return marks;
  if ((marks.current = areaOfColour(image, kCurrentHit, 12, 40))) marks.current->translate(list.topLeft());
  if ((marks.other = areaOfColour(image, kOtherHit, 12, 40))) marks.other->translate(list.topLeft());
  return marks;
}

// Whether a mark comes after another in reading order (lower, or on the same line further right).
bool after(const QRect& later, const QRect& earlier) {
  if (later.top() > earlier.bottom()) return true;
  return later.top() >= earlier.top() - 4 && later.left() > earlier.right();
}

std::string where(const std::optional<QRect>& r) {
  if (!r) return "none";
  return "(" + std::to_string(r->x()) + ", " + std::to_string(r->y()) + ") " + std::to_string(r->width()) + "x" +
         std::to_string(r->height());
}

// The client's newest pop-up once it shows; its geometry.
std::optional<Geometry> newPopup(MeetingClient& client, size_t before, const std::string& shot) {
  std::vector<uint32_t> popups;
  if (!blackbox::pollUntil([&] { return (popups = client.popups()).size() > before; }, 4s)) return std::nullopt;
  std::this_thread::sleep_for(300ms);
  popups = client.popups();
  if (popups.empty()) return std::nullopt;
  client.screenshotOf(popups.back(), shot);
  return client.geometryOf(popups.back());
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

// The host's subtitle button, pressed with subtitles off: the service is
// asked to switch them on, and the transcript tab comes up in the column,
// which widens the window (moved to the screen's left edge first, so that it
// stays on the screen).
constexpr const char* kSubtitlesOn = "[mac-rtc][mac-websocket] 开启字幕成功";
constexpr const char* kTranscriptToggled = "[mac-rtc] 右侧社区点击 :0 （0:字幕 1:成员列表 2:聊天）";
::testing::AssertionResult switchSubtitlesOn(MeetingClient& client) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%x", client.window());
  int moved = -1;
  client.onDisplay({"wmctrl", "-i", "-r", id, "-e", "0,0,-1,-1,-1"}, &moved);
  std::optional<Geometry> before;
  if (moved != 0 || !blackbox::pollUntil([&] { return (before = client.geometry()) && before->x < 20; }, 5s))
    return ::testing::AssertionFailure() << "the meeting window did not move";
  const int widened = before->width + (kScreenWidth - before->width >= kColumnWidth
                                           ? kColumnWidth
                                           : std::max(0, kWidestWithColumn - before->width));
  if (!pressFoot(client, subtitleButtonX(before->width)))
    return ::testing::AssertionFailure() << "no press";
  if (!client.waitForLog(kSubtitlesOn, 10s)) return ::testing::AssertionFailure() << "subtitles did not go on";
  if (!client.waitForLog(kTranscriptToggled, 2s)) return ::testing::AssertionFailure() << "no transcript tab toggled";
  std::optional<Geometry> open;
  if (blackbox::pollUntil([&] { return (open = client.geometry()) && open->width == widened; }, 5s))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the window is " << (open ? open->width : -1) << " wide, not " << widened;
}

// Until a speaker's upload flows: what is said before it starts is never heard.
bool uploadFlows(MeetingServices& services, const std::string& account) {
  return blackbox::pollUntil([&] {
    const std::vector<int64_t> blocks = services.meetingBinaryFrameTimes(account);
    return blocks.size() >= 12 && wallMs() - blocks.back() < 200;
  }, 15s);
}

// The speaker says the text; until the service has sent the host the final record of it.
::testing::AssertionResult say(MeetingServices& services, MeetingClient& speaker, const std::string& listener,
                               const std::string& text) {
  const auto finalsTo = [&] {
    size_t n = 0;
    for (const json& m : messagesTo(services, listener)) {
      const json body = m.value("body", json::object());
      n += body.value("aid", "") == speaker.accountId() &&
           body.value("trans_result", json::object()).value("type", "") == "0";
    }
    return n;
  };
  const size_t before = finalsTo();
  const Clock::time_point asked = Clock::now();
  auto speech = speaker.speak(text, "en-us");
  if (!speech) return ::testing::AssertionFailure() << "espeak-ng made no speech";
  const long long made = msSince(asked);
  speech->wait();
  const long long played = msSince(asked);
  if (!blackbox::pollUntil([&] { return finalsTo() > before; }, 10s))
    return ::testing::AssertionFailure() << "the service sent no final record of \"" << text << "\" by "
                                         << speaker.accountId();
  std::printf("[ figures  ] \"%s\": speech made in %lld ms, played by %lld ms, its final record sent by %lld ms\n",
              text.c_str(), made, played, msSince(asked));
  return ::testing::AssertionSuccess();
}

TEST_F(MeetingTranscriptTest, WhatTwoOthersSaidIsListedSearchedFilteredAndPoppedOut) {
  for (const char* tool : {"tesseract", "espeak-ng"})
    if (!testsupport::programOnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  if (!std::filesystem::exists(kSpeechModel)) GTEST_SKIP() << "the pocketsphinx en-us model is not installed";
  int code = -1;
  testsupport::programOutput({"/usr/bin/python3", "-c", "import pocketsphinx"}, &code);
  if (code != 0) GTEST_SKIP() << "python3-pocketsphinx is not installed";
  const Clock::time_point begun = Clock::now();
  // When each part began, for the figures.
  std::vector<std::pair<const char*, long long>> phases;
  const auto phase = [&](const char* name) { phases.emplace_back(name, msSince(begun)); };
  MeetingClient& a = addClient("alpha108", kHostName);
  MeetingClient& b = addClient("bravo108", kBravoName);
  MeetingClient& c = addClient("charlie108", kCharlieName);
  const std::map<std::string, std::string> names = {
      {a.accountId(), kHostName}, {b.accountId(), kBravoName}, {c.accountId(), kCharlieName}};
  ASSERT_TRUE(a.useImages(testImages()));
  // Transcription allowed in the room; the recogniser listens for the words said.
  std::vector<std::string> vocabulary;
  for (const char* said : {kBravoFirst, kBravoSecond, kCharlieFirst, kBravoThird})
    for (const std::string& w : wordsOf(said)) vocabulary.push_back(w);
  services().meeting().call("POST", "ws/meeting",
                            {{"meetingId", kMeetingId}, {"allowTranscribe", true}, {"speechWords", vocabulary}});
  for (MeetingClient* client : {&a, &b, &c}) {
    client->start();
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(client->accountId()) || !client->running(); }))
        << client->diagnostics();
  }
  std::printf("[ figures  ] three clients in the meeting %lld ms after the first started\n", msSince(begun));

  // --- A's subtitles on: from now on the service sends A every record, and A's transcript tab shows. ---
  phase("subtitles");
  ASSERT_TRUE(switchSubtitlesOn(a)) << a.diagnostics();
  const auto page = [&] {
    const std::optional<Geometry> at = a.geometry();
    return at ? columnPage(*at) : QRect();
  };
  EXPECT_TRUE(blackbox::pollUntil([&] { return colourOnScreen(a, searchBar(page()), kFilterColour, 100).has_value(); }, 5s))
      << "no filter button on the transcript page";
  a.screenshot("tab-open");

  // --- B says two things, then C one. ---
  phase("speech");
  ASSERT_TRUE(uploadFlows(services(), b.accountId())) << "B uploads no speech" << b.diagnostics();
  ASSERT_TRUE(uploadFlows(services(), c.accountId())) << "C uploads no speech" << c.diagnostics();
  const Clock::time_point speaking = Clock::now();
  ASSERT_TRUE(say(services(), b, a.accountId(), kBravoFirst));
  ASSERT_TRUE(say(services(), b, a.accountId(), kBravoSecond));
  ASSERT_TRUE(say(services(), c, a.accountId(), kCharlieFirst));
  std::printf("[ figures  ] three utterances recognised %lld ms after the first began\n", msSince(speaking));

  // What the service sent A makes three entries, B's two and C's, each
  // ending in the final text the service recognised.
  const std::vector<Entry> entries = entriesOf(messagesTo(services(), a.accountId()));
  const std::vector<json> records = serviceRecords(services());
  std::printf("[ figures  ] the service sent A %zu transcription messages; the entries:%s\n",
              messagesTo(services(), a.accountId()).size(), describe(entries, names).c_str());
  ASSERT_EQ(entries.size(), 3u) << describe(entries, names);
  EXPECT_EQ(entries[0].aid, b.accountId());
  EXPECT_EQ(entries[1].aid, b.accountId());
  EXPECT_EQ(entries[2].aid, c.accountId());
  const std::vector<std::string> bFinals = finalsOf(records, b.accountId());
  const std::vector<std::string> cFinals = finalsOf(records, c.accountId());
  ASSERT_EQ(bFinals.size(), 2u);
  ASSERT_EQ(cFinals.size(), 1u);
  EXPECT_EQ(entries[0].sure, bFinals[0]);
  EXPECT_EQ(entries[1].sure, bFinals[1]);
  EXPECT_EQ(entries[2].sure, cFinals[0]);
  std::printf("[ figures  ] recognised %zu of 5, %zu of 5 and %zu of 5 words said\n",
              wordsFound(wordsOf(kBravoFirst), wordsOf(entries[0].sure)),
              wordsFound(wordsOf(kBravoSecond), wordsOf(entries[1].sure)),
              wordsFound(wordsOf(kCharlieFirst), wordsOf(entries[2].sure)));

  // --- A's tab lists them in that order under the speakers' names and start times. ---
  phase("list");
  std::vector<Heading> seen;
  const bool listed = blackbox::pollUntil([&] { return listShows(seen = headingsIn(readScreen(a, listOf(page()), "list")), entries, names); }, 5s);
  a.screenshot("list-of-three");
  EXPECT_TRUE(listShows(seen, entries, names)) << a.diagnostics();
  EXPECT_TRUE(listed);
  std::printf("[ figures  ] the list: %s\n", describe(seen).c_str());
  // Under each heading its final text: the first entry's words all but
  // misread, and no entry with another's text.
  for (size_t i = 0; i < std::min(seen.size(), entries.size()); ++i) {
    const std::vector<std::string> said = wordsOf(entries[i].sure);
    const size_t read = wordsFound(said, seen[i].words);
    std::printf("[ figures  ] tesseract read %zu of %zu words of entry %zu\n", read, said.size(), i + 1);
    EXPECT_GE(read * 2, said.size()) << "entry " << i << ": " << describe(seen);
  }

  // --- A word found twice: the counter reads 1/2, the down button moves to the second hit. ---
  phase("search");
  std::string word = kTwiceSaid;
  std::string allText;
  for (const Entry& e : entries) allText += e.sure + "\n";
  if (hitsOf(word, allText) != 2) {
    // The recogniser misheard: another word of the texts found twice.
    word.clear();
    for (const std::string& w : vocabulary)
      if (w.size() >= 4 && hitsOf(w, allText) == 2) { word = w; break; }
  }
  ASSERT_FALSE(word.empty()) << "no word occurs twice in" << describe(entries, names);
  ASSERT_TRUE(a.clickOnScreen(page().x() + kSearchFieldX, page().y() + kSearchTop + kSearchHeight / 2));
  std::this_thread::sleep_for(200ms);
  a.onDisplay({"xdotool", "type", "--delay", "30", word});
  std::optional<std::pair<int, int>> counter;
  Steps steps;
  Marks marks;
  const bool found = blackbox::pollUntil([&] {
    counter = counterOf(a, page(), "counter-first");
    steps = stepsOf(a, page());
    marks = marksIn(a, page());
    return counter == std::make_pair(1, 2) && steps.upDisabled && steps.downEnabled && marks.current && marks.other;
  }, 5s);
  a.screenshot("search-first");
  std::printf("[ figures  ] searching \"%s\": counter %d/%d, %s, current hit %s, other %s\n", word.c_str(),
              counter ? counter->first : -1, counter ? counter->second : -1, steps.text().c_str(),
              where(marks.current).c_str(), where(marks.other).c_str());
  EXPECT_TRUE(found);
  EXPECT_EQ(counter, std::make_pair(1, 2));
  EXPECT_TRUE(steps.upDisabled && steps.downEnabled) << steps.text();
  ASSERT_TRUE(marks.current && marks.other);
  EXPECT_TRUE(after(*marks.other, *marks.current)) << "the first hit is not the current one";
  ASSERT_TRUE(steps.down.has_value());
  const Marks first = marks;
  ASSERT_TRUE(a.clickOnScreen(steps.down->x(), steps.down->y()));
  const bool stepped = blackbox::pollUntil([&] {
    counter = counterOf(a, page(), "counter-second");
    steps = stepsOf(a, page());
    marks = marksIn(a, page());
    return counter == std::make_pair(2, 2) && steps.upEnabled && steps.downDisabled && marks.current && marks.other &&
           after(*marks.current, *marks.other);
  }, 3s);
  a.screenshot("search-second");
  std::printf("[ figures  ] after down: counter %d/%d, %s, current hit %s, other %s\n", counter ? counter->first : -1,
              counter ? counter->second : -1, steps.text().c_str(), where(marks.current).c_str(),
              where(marks.other).c_str());
  EXPECT_TRUE(stepped);
  EXPECT_EQ(counter, std::make_pair(2, 2));
  EXPECT_TRUE(steps.upEnabled && steps.downDisabled) << steps.text();
  if (marks.current && first.other) {
    EXPECT_TRUE(marks.current->intersects(*first.other)) << "the current hit is not the second";
  }

  // --- The filter narrowed to B: B's two entries stay. ---
  phase("filter");
  {
    const std::optional<QPoint> filter = colourOnScreen(a, searchBar(page()), kFilterColour, 100);
    ASSERT_TRUE(filter.has_value()) << "no filter button";
    const size_t popupsBefore = a.popups().size();
    ASSERT_TRUE(a.clickOnScreen(filter->x(), filter->y()));
    const std::optional<Geometry> popover = newPopup(a, popupsBefore, "filter");
    ASSERT_TRUE(popover.has_value()) << "no filter popover" << a.diagnostics();
    std::printf("[ figures  ] the filter popover %dx%d\n", popover->width, popover->height);
    const QRect area(popover->x, popover->y, popover->width, popover->height);
    // The names right of the avatars, left of the check boxes: B's row first,
    // the speakers coming in the order they first spoke.
    for (const auto& [row, name] : {std::pair{0, kBravoName}, std::pair{1, kCharlieName}}) {
      const QRect names(area.x() + kFilterNameLeft, area.y() + kFilterRowsTop + row * kFilterRowHeight,
                        area.width() - kFilterNameLeft - kFilterNameRight, kFilterRowHeight);
      const std::vector<std::string> words = wordsOf(readScreen(a, names, "filter-row-" + std::to_string(row)));
      EXPECT_TRUE(holdsPhrase(words, name)) << "row " << row << " reads " << joined(words);
    }
    const QRect bRow(area.x(), area.y() + kFilterRowsTop, area.width(), kFilterRowHeight);
    const std::optional<QPoint> box = colourOnScreen(a, bRow, kUntickedColour, 60);
    ASSERT_TRUE(box.has_value()) << "B's row has no check box";
    ASSERT_TRUE(a.clickOnScreen(bRow.x() + bRow.width() / 2, box->y()));
    EXPECT_TRUE(blackbox::pollUntil([&] { return colourOnScreen(a, bRow, kTickedColour, 60).has_value(); }, 2s))
        << "B's row is not ticked";
    const QRect buttons(area.x(), area.bottom() - 40, area.width(), 40);
    const std::optional<QPoint> confirm = colourOnScreen(a, buttons, kConfirmBlue, 40);
    ASSERT_TRUE(confirm.has_value()) << "no confirm button";
    ASSERT_TRUE(a.clickOnScreen(confirm->x(), confirm->y()));
    EXPECT_TRUE(blackbox::pollUntil([&] { return a.popups().size() <= popupsBefore; }, 3s)) << "the popover stayed";
  }
  const std::vector<Entry> bOnly = {entries[0], entries[1]};
  const bool narrowed =
      blackbox::pollUntil([&] { return listShows(seen = headingsIn(readScreen(a, listOf(page()), "list-of-b")), bOnly, names); }, 5s);
  a.screenshot("filtered-to-b");
  std::printf("[ figures  ] filtered to B: %s\n", describe(seen).c_str());
  EXPECT_TRUE(narrowed) << describe(seen);

  // --- The tab popped out into its window goes on taking what B says. ---
  phase("pop-out");
  const Clock::time_point poppingOut = Clock::now();
  {
    const std::optional<Geometry> at = a.geometry();
    ASSERT_TRUE(at.has_value());
    const QRect tabBar(at->x + at->width - kColumnWidth, at->y, kColumnWidth, kTabBarHeight);
    const std::optional<QPoint> menu = colourOnScreen(a, tabBar, kTabMenuColour, 20);
    ASSERT_TRUE(menu.has_value()) << "no menu button on the tab";
    const size_t popupsBefore = a.popups().size();
    ASSERT_TRUE(a.clickOnScreen(menu->x(), menu->y()));
    const std::optional<Geometry> popup = newPopup(a, popupsBefore, "tab-menu");
    ASSERT_TRUE(popup.has_value()) << "no tab menu";
    const std::optional<QPoint> single =
        colourOnScreen(a, QRect(popup->x, popup->y, popup->width, popup->height), kPopOutColour, 20);
    ASSERT_TRUE(single.has_value()) << "no \"独立弹出\" row in the tab menu";
    ASSERT_TRUE(a.clickOnScreen(single->x() + 30, single->y()));
  }
  const Clock::time_point chosen = Clock::now();
  std::printf("[ figures  ] the tab menu's \"独立弹出\" chosen %lld ms after the filter check\n", msSince(poppingOut));
  const uint32_t window = a.windowTitled(kTranscriptWindowTitle, 5s);
  std::printf("[ figures  ] the pop-out window %lld ms after the choice\n", msSince(chosen));
  ASSERT_NE(window, 0u) << "no window titled " << kTranscriptWindowTitle << a.diagnostics();
  std::optional<Geometry> detached = a.geometryOf(window);
  ASSERT_TRUE(detached.has_value());
  EXPECT_EQ(detached->width, kWindowWidth);
  EXPECT_EQ(detached->height, kWindowHeight);
  // Away from the live subtitle window, which lies over the meeting window while B speaks.
  {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", window);
    a.onDisplay({"wmctrl", "-i", "-r", id, "-e", "0," + std::to_string(kScreenWidth - kWindowWidth) + ",-1,-1,-1"});
    EXPECT_TRUE(blackbox::pollUntil([&] {
      const std::optional<Geometry> at = a.geometryOf(window);
      return at && at->x >= kScreenWidth - kWindowWidth - 20;
    }, 3s)) << "the window did not move";
  }
  std::printf("[ figures  ] the pop-out window moved aside %lld ms after the choice\n", msSince(chosen));
  const auto popped = [&] {
    const std::optional<Geometry> at = a.geometryOf(window);
    return at ? windowPage(*at) : QRect();
  };
  ASSERT_TRUE(say(services(), b, a.accountId(), kBravoThird));
  const std::vector<Entry> later = entriesOf(messagesTo(services(), a.accountId()));
  ASSERT_EQ(later.size(), 4u) << describe(later, names);
  ASSERT_EQ(later[3].aid, b.accountId());
  const std::vector<Entry> bThree = {entries[0], entries[1], later[3]};
  const bool taken =
      blackbox::pollUntil([&] { return listShows(seen = headingsIn(readScreen(a, listOf(popped()), "window-list")), bThree, names); }, 5s);
  a.screenshotOf(window, "pop-out");
  std::printf("[ figures  ] the pop-out window: %s\n", describe(seen).c_str());
  EXPECT_TRUE(taken) << describe(seen);
  if (seen.size() == 3) {
    const std::vector<std::string> said = wordsOf(later[3].sure);
    EXPECT_GE(wordsFound(said, seen[2].words) * 2, said.size()) << describe(seen);
  }

  phase("end");
  std::string timeline;
  for (const auto& [name, at] : phases) timeline += " " + std::string(name) + " " + std::to_string(at);
  std::printf("[ figures  ] parts began at (ms):%s\n", timeline.c_str());
  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n", msSince(begun));
}

}  // namespace
}  // namespace meeting_transcript_test
