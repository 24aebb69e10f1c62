/*
 * Feeds hand-built transcript entries to one cell and checks what its child views then hold, where
 * they sit and, for highlights, which pixels they paint. Entries come from a helper, tests adjust
 * the speaker or the search on them, and the fixture sizes the cell and hands the entry over. The
 * adjustments have to come before that hand-over, because the cell reads the entry only at that
 * moment. Two pieces of process-wide state, the shared subtitle width and the TZ variable, are
 * changed for a test and put back afterwards.
 */
#include "app/ui/subtitles/qvim_subtitle_detail_cell.h"

#include "app/core/wdsdk_common_tool.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/ui/kit/ns_label.h"
#include "app/ui/kit/qvim_color.h"
#include "app/ui/subtitles/qvim_subtitle_data_model.h"
#include "platform/ui/fonts.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace detail_cell_test {
namespace {

using json = nlohmann::json;
using Entry = QvIMSubtitleDataModel;

// Leaves 360 - 2 * 16 = 328 for the text fields.
constexpr int kWidth = 360;

QColor hex(const char* digits) { return WdSDKCommonTool::colorFromString(digits); }

// An entry as the transcript holds it: final or in-progress text, a
// translation, the speaker and the start time.
std::shared_ptr<Entry> entry(const std::string& sure, const std::string& center = "", const std::string& translation = "",
                             const std::string& startTime = "0") {
  // Final text makes a record of type "0", with any in-progress text added afterwards. Without
  // final text the in-progress text itself is the record's original, of type "1", and a
  // translation argument is ignored.
  std::shared_ptr<Entry> e;
  if (!sure.empty()) {
    json record = {{"original", sure}, {"type", "0"}};
    // The nested braces build an array holding one object with a single "content" key.
    if (!translation.empty()) record["translation"] = json::array({{{"content", translation}}});
    e = Entry::initWithDic(record);
    if (!center.empty()) e->setCenterString(center);
  } else {
    e = Entry::initWithDic({{"original", center}, {"type", "1"}});
  }
  // The tests that need a speaker write the attendee's fields themselves afterwards.
  e->setAid("speaker-unknown-to-the-meeting");
  e->setStartTime(startTime);
  return e;
}

// GoogleTest builds a new fixture, and so a new cell, for each test. Reuse of a cell is exercised
// only by calling show more than once within a test.
class DetailCellTest : public testing::Test {
 protected:
  void SetUp() override {
    width_ = QvMeetingCrtRoomInfoMgr::shared().subtitleWidth();
    // Set before a test builds its entries, so the shared width agrees with the width show gives
    // the cell.
    QvMeetingCrtRoomInfoMgr::shared().setSubtitleWidth(kWidth);
  }
  void TearDown() override { QvMeetingCrtRoomInfoMgr::shared().setSubtitleWidth(width_); }

  // The cell at the row's size, as the panel hands it out.
  void show(const std::shared_ptr<Entry>& e) {
    // The height comes first because setDataModel lays the children out against it. The cell
    // itself is never shown and Qt holds back resize events for a hidden widget, so the placement
    // the tests see comes from setDataModel.
    cell_.resize(kWidth, static_cast<int>(std::ceil(e->currentHeight())));
    cell_.setDataModel(e);
  }

  QvIMSubtitleDetailCell cell_;
  double width_ = 0;
};

// What the recognised text shows at each of its characters.
struct Look {
  QColor color;
  QColor background;
};
// Gives one element per UTF-16 position over the whole text, final and in-progress together, so an
// index here is also a position in the field.
std::vector<Look> looks(const QvIMSubtitleHighlightTextField* field) {
  std::vector<Look> out;
  for (int i = 0; i < field->stringValue().size(); ++i) out.push_back({field->colorAt(i), field->backgroundAt(i)});
  return out;
}

TEST_F(DetailCellTest, HitsOnYellowTheCurrentOneOnRedTheRestOfTheFinalTextPlainAndTheInProgressTextOrange) {
  // Three hits of "ab" at 0, 5 and 10; "xy" still in progress after the final text.
  const std::string sure = "ab - ab - ab";
  struct Row {
    const char* name;
    int64_t searchIndex;
    std::vector<const char*> hitColours;
  };
  const std::vector<Row> rows = {
      {"second hit current", 1, {"FFC229", "FA5151", "FFC229"}},
      {"no current hit in this row", -1, {"FFC229", "FFC229", "FFC229"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto e = entry(sure, "xy");
    e->setSearchText("ab");
    // A fatal check, since the loop below pairs exactly three start positions with three colours.
    ASSERT_EQ(e->searchArray().size(), 3u);
    e->setSearchIndex(row.searchIndex);
    show(e);
    const auto shown = looks(cell_.originText());
    ASSERT_EQ(cell_.originText()->stringValue(), QStringLiteral("ab - ab - abxy"));
    const std::vector<int> hitStarts = {0, 5, 10};
    for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
      SCOPED_TRACE(i);
      QColor background;
      // Rebuilds the expected background from the hit starts: position 6 lies in 5 to 7 and takes
      // the second colour, while position 7 lies in no hit and keeps an invalid colour.
      for (size_t h = 0; h < hitStarts.size(); ++h)
        if (i >= hitStarts[h] && i < hitStarts[h] + 2) background = hex(row.hitColours[h]);
      // The final text has 12 characters, so positions 12 and 13 are the in-progress "xy".
      const bool inProgress = i >= static_cast<int>(sure.size());
      EXPECT_EQ(shown[i].color, inProgress ? hex("E18200") : QvIMColor::_black086());
      EXPECT_EQ(shown[i].background, background);
    }
    for (const auto& run : cell_.originText()->attributedStringValue().runs)
      EXPECT_EQ(run.font, platform::ui::systemFont(14));
  }
}

// The hits start at 0 and 14, and index 1 makes the second one current, so both highlight colours
// must appear in one picture.
TEST_F(DetailCellTest, TheHitBackgroundsReachTheScreen) {
  auto e = entry("find me here, find me there");
  e->setSearchText("find");
  e->setSearchIndex(1);
  show(e);
  // Grabbing renders the field into a pixmap, which runs its paintEvent without a window on
  // screen.
  const QImage picture = cell_.originText()->grab().toImage();
  int yellow = 0;
  int red = 0;
  for (int y = 0; y < picture.height(); ++y) {
    for (int x = 0; x < picture.width(); ++x) {
      // The mask drops the alpha byte. Only exact matches count, so pixels blended with the edge
      // of a glyph are left out, and the limits below ask for just a modest number.
      const QRgb pixel = picture.pixel(x, y) & 0xFFFFFF;
      yellow += pixel == 0xFFC229;
      red += pixel == 0xFA5151;
    }
  }
  EXPECT_GT(yellow, 20);
  EXPECT_GT(red, 20);
}

// With no final text the orange run is the only one and starts at position 0; "still talking" has
// 13 characters.
TEST_F(DetailCellTest, AnEntryWithOnlyInProgressTextShowsItAllInOrange) {
  show(entry("", "still talking"));
  const auto shown = looks(cell_.originText());
  ASSERT_EQ(shown.size(), 13u);
  for (const Look& look : shown) {
    EXPECT_EQ(look.color, hex("E18200"));
    EXPECT_FALSE(look.background.isValid());
  }
}

TEST_F(DetailCellTest, TheSpeakersAvatarAndNameAndAnUnknownSpeakerOnBlackWithoutLettersOrName) {
  // This entry keeps the attendee it was made with; the second one gets its fields written before
  // show. Both go through the same cell, so the second half also proves that the black avatar and
  // empty name are replaced.
  auto unknown = entry("hello");
  show(unknown);
  EXPECT_EQ(cell_.logoBtn()->layerBackground(), hex("000000"));
  EXPECT_EQ(cell_.logoBtn()->titleText(), QString());
  EXPECT_EQ(cell_.nameLab()->text(), QString());

  auto known = entry("hello");
  known->subtitleAttendee()->avatarColorStr = "3574FF";
  known->subtitleAttendee()->avatarLetter = "TB";
  known->subtitleAttendee()->attendeeName = "Tom Baker";
  show(known);
  EXPECT_EQ(cell_.logoBtn()->layerBackground(), hex("3574FF"));
  const auto& title = cell_.logoBtn()->attributedTitle();
  ASSERT_EQ(title.runs.size(), 1u);
  EXPECT_EQ(title.runs[0].text, QStringLiteral("TB"));
  EXPECT_EQ(title.runs[0].color, QColor(Qt::white));
  EXPECT_EQ(title.runs[0].font, platform::ui::systemFont(12, QFont::Bold));
  EXPECT_EQ(cell_.nameLab()->text(), QStringLiteral("Tom Baker"));
}

// Sets TZ for the scope; the start time is local time.
class TimeZone {
 public:
  // An unset variable and an empty one both read back as an empty array, so whether TZ was set is
  // remembered separately.
  explicit TimeZone(const char* zone) : had_(qEnvironmentVariableIsSet("TZ")), previous_(qgetenv("TZ")) {
    qputenv("TZ", zone);
    // Makes the C library read TZ again; changing the variable alone need not affect later local
    // time conversions.
    tzset();
  }
  // Runs at the end of the scope even when a fatal check returns early, so the zone does not leak
  // into later tests.
  ~TimeZone() {
    if (had_) {
      qputenv("TZ", previous_);
    } else {
      qunsetenv("TZ");
    }
    tzset();
  }

 private:
  bool had_;
  QByteArray previous_;
};

// 90061000 ms is 90061 s, or 86400 + 3600 + 60 + 1. The whole day drops out and leaves 01:01:01 in
// UTC and 09:01:01 eight hours ahead. Text that is no number and empty text both count as 0, which
// is why the last row shows 08:00:00.
TEST_F(DetailCellTest, TheStartTimeIsTheLocalTimeOfDayOfItsMilliseconds) {
  struct Row {
    const char* zone;
    const char* startTime;
    const char* shown;
  };
  // One day, one hour, one minute and one second after the epoch.
  const std::vector<Row> rows = {
      {"UTC", "90061000", "01:01:01"},
      {"Asia/Shanghai", "90061000", "09:01:01"},
      {"UTC", "not a number", "00:00:00"},
      {"Asia/Shanghai", "", "08:00:00"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.zone) + " " + row.startTime);
    // Must exist before show, because the time string is formatted while the entry is being set.
    const TimeZone zone(row.zone);
    show(entry("hello", "", "", row.startTime));
    EXPECT_EQ(cell_.timeLab()->text(), QString::fromLatin1(row.shown));
  }
}

// The text starts at 4 + 24 + 4 = 32 and the bottom margin is 12, which makes 44. The gap of 8
// raises that to 52 when there is a translation.
TEST_F(DetailCellTest, TheFixedPartsAroundTheTextAreFortyFourPointsAndATranslationAddsItsEightPointGap) {
  auto plain = entry("a few words");
  show(plain);
  const int origin = static_cast<int>(std::ceil(plain->originHeight()));
  // With a height of zero the position checks below could not tell whether the text's height was
  // taken into account.
  ASSERT_GT(origin, 0);
  EXPECT_EQ(cell_.logoBtn()->geometry(), QRect(16, 4, 24, 24));
  EXPECT_EQ(cell_.originText()->geometry(), QRect(16, 32, kWidth - 32, origin));
  EXPECT_EQ(cell_.translateGap(), 0);
  EXPECT_EQ(cell_.translateText()->y(), 32 + origin) << "directly under the recognised text";
  EXPECT_EQ(cell_.height(), origin + 44);
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence the
  // + 1.
  EXPECT_EQ(cell_.translateText()->geometry().bottom() + 1, cell_.height() - 12);

  auto translated = entry("a few words", "", "ein paar Worte");
  show(translated);
  EXPECT_EQ(cell_.translateGap(), 8);
  // The height measured for the first entry applies again, as both have the same recognised text
  // at the same width.
  EXPECT_EQ(cell_.translateText()->y(), 32 + origin + 8);
  EXPECT_EQ(cell_.translateText()->geometry().bottom() + 1, cell_.height() - 12);
  EXPECT_GT(cell_.translateText()->height(), 0);
  EXPECT_EQ(cell_.translateText()->stringValue(), QStringLiteral("ein paar Worte"));
  EXPECT_EQ(cell_.translateText()->attributedStringValue().runs.at(0).color, QvIMColor::_black086());
  EXPECT_EQ(cell_.translateText()->lineBreakMode(), platform::ui::LineBreakMode::kCharWrapping);
}

// The name starts at 16 + 24 + 8 = 48. Its rectangle covers rows 8 to 23, whose integer centre is
// 15, so one is added to reach the avatar's middle at 16.
TEST_F(DetailCellTest, NameAndTimeSitBesideTheAvatarAndALongNameStopsAt244Points) {
  auto e = entry("hello", "", "", "90061000");
  e->subtitleAttendee()->attendeeName = "Ann";
  show(e);
  const QRect name = cell_.nameLab()->geometry();
  EXPECT_EQ(name.x(), 48);
  EXPECT_EQ(name.center().y() + 1, 16) << "centred on the avatar";
  EXPECT_EQ(name.height(), 16);
  EXPECT_LT(name.width(), 244);
  EXPECT_EQ(cell_.timeLab()->x(), name.right() + 1 + 8);
  EXPECT_EQ(cell_.timeLab()->height(), 12);
  EXPECT_EQ(cell_.timeLab()->y(), 10);

  auto longName = entry("hello");
  // Eighty wide letters measure well over 244, so the cap decides the width and the time follows
  // at 48 + 244 + 8 = 300.
  longName->subtitleAttendee()->attendeeName = std::string(80, 'W');
  show(longName);
  EXPECT_EQ(cell_.nameLab()->width(), 244);
  EXPECT_EQ(cell_.timeLab()->x(), 48 + 244 + 8);
}

// The first entry fills everything that could linger: hits, in-progress text, a translation and a
// name. The second has no hits, no in-progress text and no translation, so a leftover would show.
TEST_F(DetailCellTest, AReusedCellShowsOnlyTheNewEntrysTextColoursAndGapAndHoldsNoEntry) {
  auto first = entry("ab ab", "typing", "translated");
  first->subtitleAttendee()->attendeeName = "First";
  first->setSearchText("ab");
  first->setSearchIndex(0);
  show(first);
  ASSERT_FALSE(cell_.originText()->highlights().empty());
  ASSERT_EQ(cell_.translateGap(), 8);

  auto second = entry("plain words", "", "", "90061000");
  second->subtitleAttendee()->attendeeName = "Second";
  show(second);
  EXPECT_EQ(cell_.originText()->stringValue(), QStringLiteral("plain words"));
  EXPECT_TRUE(cell_.originText()->highlights().empty());
  for (const Look& look : looks(cell_.originText())) {
    EXPECT_EQ(look.color, QvIMColor::_black086());
    EXPECT_FALSE(look.background.isValid());
  }
  EXPECT_EQ(cell_.translateText()->stringValue(), QString());
  EXPECT_EQ(cell_.translateGap(), 0);
  EXPECT_EQ(cell_.nameLab()->text(), QStringLiteral("Second"));

  EXPECT_EQ(cell_.dataModel(), second);
  // The test holds the only strong reference, so the entry expires on reset unless the cell keeps
  // one of its own.
  const std::weak_ptr<Entry> held = second;
  second.reset();
  EXPECT_TRUE(held.expired()) << "the transcript list owns its entries, the cell only shows them";
}

}  // namespace
}  // namespace detail_cell_test
