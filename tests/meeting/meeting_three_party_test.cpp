// Three clients in one meeting: each sees its own camera in the big view and
// the other two in its column, in order of arrival, with their cameras'
// patterns; each hears the others through the room and sees who speaks; a
// client that leaves leaves the others' columns.
#include "tests/meeting/meeting_fixture.h"

#include <gtest/gtest.h>

#include <QImage>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <future>
#include <map>
#include <thread>

namespace meeting_three_party_test {
namespace {

using namespace meetingtest;
using namespace std::chrono_literals;

class MeetingThreePartyTest : public MeetingTest {};

// The speech envelopes are compared in frames of this length.
constexpr int kEnvelopeFrameMs = 20;
constexpr double kLeastSpeechCorrelation = 0.8;
// The camera patterns loop over this many numbered frames (4 s at 15 fps).
constexpr int kPatternFrames = 60;
constexpr int kPatternFps = 15;
// Colour means of a picture's cells against its source's, per channel.
constexpr int kColourTolerance = 16;
// A cell whose source mean moves more than this over the loop is not compared.
constexpr int kMovingCell = 10;
// The window's parts: the header and foot menu bands, the column at the right
// (its background) and the speaking frame's colour.
constexpr int kHeaderHeight = 32;
constexpr int kFootHeight = 56;
constexpr int kColumnWidth = 176;
constexpr QRgb kColumnBackground = 0xFF2D3033;
constexpr QRgb kSpeakingGreen = 0xFF32D74B;
// Cells compared: a grid over the picture but its top band (the frame-number
// strip, on the left or, mirrored, on the right) and its bottom band (where
// the tile writes the name).
constexpr int kGridColumns = 8;
constexpr int kGridRows = 4;
constexpr double kGridTop = 0.12;
constexpr double kGridBottom = 0.72;
// A picture is compared over at least this many cells (a moving pattern
// only against the frame its strip names).
constexpr int kLeastCells = 16;

using Cell = meetingtest::GridCell;

std::vector<Cell> cellsOf(const QImage& image, const QRect& area) {
  return meetingtest::gridCellsOf(image, area, {kGridColumns, kGridRows, kGridTop, kGridBottom, 0.6});
}

// What a camera should look like: each frame's cells, and which cells stay
// still over the loop. Made once per camera and side.
struct Pattern {
  std::vector<std::vector<Cell>> frames;
  std::vector<bool> still;
};

// Cells are fractions of the picture, and a mean over an area keeps under
// scaling: the camera's frames are looked at once, at the size they come in.
Pattern makePattern(const MeetingClient& sender, bool mirrored) {
  Pattern pattern;
  for (int i = 0; i < sender.cameraFrames(); ++i) {
    QImage frame = sender.cameraFrame(i);
    if (mirrored) frame = frame.mirrored(true, false);
    pattern.frames.push_back(cellsOf(frame, frame.rect()));
  }
  if (pattern.frames.empty()) return pattern;
  for (size_t c = 0; c < pattern.frames.front().size(); ++c) {
    double spread = 0;
    for (int channel = 0; channel < 3; ++channel) {
      double low = 255, high = 0;
      for (const auto& f : pattern.frames) {
        low = std::min(low, f[c].mean[channel]);
        high = std::max(high, f[c].mean[channel]);
      }
      spread = std::max(spread, high - low);
    }
    pattern.still.push_back(spread <= kMovingCell);
  }
  return pattern;
}

const Pattern& patternOf(const MeetingClient& sender, bool mirrored) {
  static std::map<std::pair<std::string, bool>, Pattern> made;
  const auto key = std::make_pair(sender.accountId(), mirrored);
  auto found = made.find(key);
  if (found == made.end()) found = made.emplace(key, makePattern(sender, mirrored)).first;
  return found->second;
}

// The frame number shown in a picture; a mirrored picture is read mirrored back.
std::optional<uint16_t> numberIn(const QImage& shot, const QRect& picture, bool mirrored) {
  QImage crop = shot.copy(picture);
  if (mirrored) crop = crop.mirrored(true, false);
  return readFrameNumber(crop, crop.rect());
}

struct Match {
  double worst = 0;  // the largest difference of a compared cell's mean, per channel
  int cells = 0;     // cells compared
  bool numbered = false;  // against the frame the strip names, else the still cells of the loop
};

// The picture against the sender's frame its strip names (every cell), or,
// when the strip cannot be read, against the cells that stay still.
Match patternMatch(const QImage& shot, const QRect& area, const MeetingClient& sender, bool mirrored) {
  const Pattern& pattern = patternOf(sender, mirrored);
  const std::vector<Cell> seen = cellsOf(shot, area);
  const std::optional<uint16_t> number = numberIn(shot, area, mirrored);
  Match match;
  match.numbered = number && *number < pattern.frames.size();
  for (size_t c = 0; c < seen.size() && !pattern.frames.empty(); ++c) {
    if (!match.numbered && !pattern.still[c]) continue;
    const Cell& expected = pattern.frames[match.numbered ? *number : 0][c];
    ++match.cells;
    for (int channel = 0; channel < 3; ++channel)
      match.worst = std::max(match.worst, std::abs(seen[c].mean[channel] - expected.mean[channel]));
  }
  return match;
}

bool near(QRgb a, QRgb b, int tolerance) {
  return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance &&
         std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// The column's tiles, top to bottom: runs of rows at the column's middle that
// are not its background.
std::vector<QRect> columnTiles(const QImage& window) {
  std::vector<QRect> tiles;
  const int left = window.width() - kColumnWidth;
  const int middle = left + kColumnWidth / 2;
  int start = -1;
  for (int y = kHeaderHeight; y <= window.height() - kFootHeight; ++y) {
    const bool inTile = y < window.height() - kFootHeight && !near(window.pixel(middle, y), kColumnBackground, 6) &&
                        !near(window.pixel(left + 2, y), window.pixel(middle, y), 0);
    if (inTile && start < 0) start = y;
    if (!inTile && start >= 0) {
      if (y - start >= 40) {
        // The tile's width: from the middle out to the background on each side.
        int l = middle, r = middle;
        while (l > left && !near(window.pixel(l - 1, (start + y) / 2), kColumnBackground, 6)) --l;
        while (r < window.width() - 1 && !near(window.pixel(r + 1, (start + y) / 2), kColumnBackground, 6)) ++r;
        tiles.push_back(QRect(l, start, r - l + 1, y - start));
      }
      start = -1;
    }
  }
  return tiles;
}

// The big view's picture: the camera's 16:9 fitted into the area left of the column.
QRect bigPicture(const QImage& window) {
  const QRect area(0, kHeaderHeight, window.width() - kColumnWidth, window.height() - kHeaderHeight - kFootHeight);
  int width = area.width(), height = width * kCameraHeight / kCameraWidth;
  if (height > area.height()) {
    height = area.height();
    width = height * kCameraWidth / kCameraHeight;
  }
  return QRect(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
}

// A tile's picture: the camera fills the tile (16:9) under its speaking frame.
QRect pictureOf(const QRect& tile) { return tile; }

int greenFramePixels(const QImage& window, const QRect& tile) {
  int n = 0;
  for (int x = tile.left(); x <= tile.right(); ++x)
    n += near(window.pixel(x, tile.top()), kSpeakingGreen, 24) + near(window.pixel(x, tile.bottom()), kSpeakingGreen, 24);
  return n;
}

int percentile(std::vector<int> values, double p) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<size_t>(p * (values.size() - 1) + 0.5))];
}

TEST_F(MeetingThreePartyTest, EveryoneSeesAndHearsTheOthersInOrderOfArrivalAndSeesWhoSpeaksAndWhoLeaves) {
  const Clock::time_point begun = Clock::now();
  MeetingClient& a = addClient("alpha98", "甲 主持");
  MeetingClient& b = addClient("bravo98", "乙 参会");
  MeetingClient& c = addClient("charlie98", "丙 参会");
  ASSERT_TRUE(a.useCamera("smptebars=rate=15", kPatternFrames, true));
  ASSERT_TRUE(b.useCamera("rgbtestsrc=rate=15", kPatternFrames, true));
  ASSERT_TRUE(c.useCamera("testsrc2=rate=15", kPatternFrames, true));
  const std::vector<MeetingClient*> everyone = {&a, &b, &c};
  // One after the other: the columns hold the others in order of arrival.
  for (MeetingClient* client : everyone) {
    client->start();
    ASSERT_NE(client->window(), 0u) << client->diagnostics();
    ASSERT_TRUE(blackbox::pollUntil([&] { return services().inRtcRoom(client->accountId()) || !client->running(); }))
        << client->diagnostics();
  }
  const std::map<MeetingClient*, std::vector<MeetingClient*>> columnOf = {
      {&a, {&b, &c}}, {&b, {&a, &c}}, {&c, {&a, &b}}};

  // --- Video: the own camera mirrored in the big view, the others' in the column. ---
  // The pictures at their sizes in the window; the cameras reach full size
  // through the room only after some seconds, so each window is looked at
  // until it shows them all.
  const std::map<MeetingClient*, std::string> sees = {{&a, "a"}, {&b, "b"}, {&c, "c"}};
  std::map<MeetingClient*, QImage> settled;
  std::map<MeetingClient*, std::vector<QRect>> tilesOf;
  for (MeetingClient* viewer : everyone) {
    SCOPED_TRACE(viewer->accountId());
    std::string why;
    const bool shown = blackbox::pollUntil(
        [&] {
          const QImage shot = viewer->screenshot("video");
          if (shot.isNull()) return (why = "no screenshot", false);
          const std::vector<QRect> tiles = columnTiles(shot);
          if (tiles.size() != 2) return (why = std::to_string(tiles.size()) + " tiles in the column", false);
          const Match own = patternMatch(shot, bigPicture(shot), *viewer, true);
          if (own.worst > kColourTolerance || own.cells < kLeastCells)
            return (why = "own camera off by " + std::to_string(own.worst) + " over " + std::to_string(own.cells) + " cells",
                    false);
          for (size_t i = 0; i < tiles.size(); ++i) {
            const Match seen = patternMatch(shot, pictureOf(tiles[i]), *columnOf.at(viewer)[i], false);
            if (seen.worst > kColourTolerance || seen.cells < kLeastCells)
              return (why = "tile " + std::to_string(i) + " off by " + std::to_string(seen.worst) + " over " +
                            std::to_string(seen.cells) + " cells",
                      false);
          }
          settled[viewer] = shot;
          tilesOf[viewer] = tiles;
          return true;
        },
        30s);
    ASSERT_TRUE(shown) << why << viewer->diagnostics();
  }
  const double videoSeconds = std::chrono::duration<double>(Clock::now() - begun).count();
  std::printf("[ figures  ] every window shows the three cameras %.1f s after the first client started\n", videoSeconds);
  for (MeetingClient* viewer : everyone) {
    const QImage& shot = settled[viewer];
    const Match own = patternMatch(shot, bigPicture(shot), *viewer, true);
    std::printf("[ figures  ] %s: own camera within %.1f (%s)", viewer->accountId().c_str(), own.worst,
                own.numbered ? "its numbered frame" : "still cells");
    for (size_t i = 0; i < 2; ++i) {
      const Match seen = patternMatch(shot, pictureOf(tilesOf[viewer][i]), *columnOf.at(viewer)[i], false);
      std::printf(", %s within %.1f (%s)", columnOf.at(viewer)[i]->accountId().c_str(), seen.worst,
                  seen.numbered ? "its numbered frame" : "still cells");
    }
    std::printf(" per channel\n");
  }

  // C's moving pattern moves in A's column.
  {
    const QRect cTile = pictureOf(tilesOf[&a][1]);
    const QImage first = a.screenshot("moving-1").copy(cTile);
    std::this_thread::sleep_for(1s);
    const QImage second = a.screenshot("moving-2").copy(cTile);
    int changed = 0;
    for (int y = 0; y < first.height() && y < second.height(); ++y)
      for (int x = 0; x < first.width() && x < second.width(); ++x) changed += !near(first.pixel(x, y), second.pixel(x, y), 24);
    EXPECT_GT(changed, first.width() * first.height() / 50) << "C's tile in A's window stands still";
  }

  // --- Figures: how far the shown picture lags its sender's frame, and the CPU the clients use. ---
  std::map<MeetingClient*, double> cpuBefore;
  for (MeetingClient* client : everyone) cpuBefore[client] = client->cpuSeconds();
  const Clock::time_point cpuFrom = Clock::now();
  {
    // C's frame in its own big view against the one in A's column, shot
    // together (the host's tiles carry its role mark over the strip).
    std::vector<int> lagMs;
    for (int round = 0; round < 20; ++round) {
      auto own = std::async(std::launch::async, [&] { return c.screenshot("lag-c"); });
      const QImage remote = a.screenshot("lag-a");
      const QImage sent = own.get();
      const std::optional<uint16_t> shown = numberIn(remote, pictureOf(tilesOf[&a][1]), false);
      const std::optional<uint16_t> source = numberIn(sent, bigPicture(sent), true);
      if (!shown || !source || *shown >= kPatternFrames || *source >= kPatternFrames) continue;
      lagMs.push_back(((*source - *shown + kPatternFrames) % kPatternFrames) * 1000 / kPatternFps);
    }
    std::printf("[ figures  ] C's camera in A's tile behind C's own view: p50 %d ms, p95 %d ms (%zu of 20 screenshots read)\n",
                percentile(lagMs, 0.5), percentile(lagMs, 0.95), lagMs.size());
  }

  // --- Sound: C speaks, then A; B and C hear A, and B sees each speaker named and framed. ---
  ASSERT_TRUE(b.startSpeakerRecording());
  ASSERT_TRUE(c.startSpeakerRecording());
  const auto labelOf = [](const QImage& shot) {
    // The header's speaking label, right of the meeting number and clock.
    return shot.copy(QRect(shot.width() * 2 / 5, 0, shot.width() * 2 / 5, kHeaderHeight));
  };
  auto first = c.speak("Hello everyone, this is Charlie speaking, one, two, three, four.");
  ASSERT_TRUE(first);
  QImage labelWhileC;
  while (!first->finished() && labelWhileC.isNull()) {
    const QImage shot = b.screenshot("c-speaks");
    if (greenFramePixels(shot, tilesOf[&b][1]) > 100 && greenFramePixels(shot, tilesOf[&b][0]) < 10) labelWhileC = labelOf(shot);
  }
  first->wait();
  ASSERT_FALSE(labelWhileC.isNull()) << "B did not frame C's tile while C spoke";
  auto speech = a.speak("Good morning everyone. The quarterly figures are on the shared page, "
                        "and we will go through them one by one.");
  ASSERT_TRUE(speech);
  bool framedA = false, namedA = false;
  while (!speech->finished()) {
    auto atC = std::async(std::launch::async, [&] { return c.screenshot("a-speaks"); });
    const QImage atB = b.screenshot("a-speaks");
    const QImage shotC = atC.get();
    framedA = framedA || (greenFramePixels(atB, tilesOf[&b][0]) > 100 && greenFramePixels(atB, tilesOf[&b][1]) < 10);
    // B's label names the same speaker as C's, and not C.
    namedA = namedA || (labelOf(atB) == labelOf(shotC) && labelOf(atB) != labelWhileC);
  }
  EXPECT_TRUE(framedA) << "B did not frame A's tile while A spoke";
  EXPECT_TRUE(namedA) << "B's header did not name A while A spoke";
  std::this_thread::sleep_for(1s);
  const testsupport::MonoAudio said = a.speech();
  for (MeetingClient* listener : {&b, &c}) {
    const testsupport::MonoAudio heard = listener->stopSpeakerRecording();
    const int windowMs = static_cast<int>(heard.samples.size() * 1000 / std::max(1, heard.sampleRate));
    const testsupport::EnvelopeMatch match = testsupport::bestEnvelopeMatch(said, heard, windowMs, kEnvelopeFrameMs);
    std::printf("[ figures  ] %s hears A: envelope correlation %.3f (A's speech found %d ms into the recording)\n",
                listener->accountId().c_str(), match.correlation, match.offsetMs);
    EXPECT_GE(match.correlation, kLeastSpeechCorrelation) << listener->accountId();
  }
  const double cpuSeconds = std::chrono::duration<double>(Clock::now() - cpuFrom).count();
  for (MeetingClient* client : everyone)
    std::printf("[ figures  ] %s used %.2f cores over %.0f s of the meeting\n", client->accountId().c_str(),
                (client->cpuSeconds() - cpuBefore[client]) / cpuSeconds, cpuSeconds);

  // --- C leaves by its host's word: its tile leaves A's and B's columns within 2 s. ---
  ASSERT_TRUE(c.hostSends("Quit_Meeting"));
  const Clock::time_point quit = Clock::now();
  for (MeetingClient* viewer : {&a, &b}) {
    EXPECT_TRUE(blackbox::pollUntil([&] { return columnTiles(viewer->screenshot("after-c-left")).size() == 1; }, 2s))
        << viewer->accountId() << " still shows C " << viewer->diagnostics();
  }
  std::printf("[ figures  ] C's tile left both columns %lld ms after its host's word\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - quit).count()));
  EXPECT_TRUE(c.waitForExit(10s)) << c.diagnostics();

  expectNoSecretInAnyLog();
  std::printf("[ figures  ] scenario %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begun).count()));
}

}  // namespace
}  // namespace meeting_three_party_test
