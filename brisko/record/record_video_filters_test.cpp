/*
 * Checks the overlay texts in two ways. The first tables compare parsed settings and built
 * descriptions with literal expectations, so any change of spelling or order in a description
 * shows up there. The last table feeds descriptions made from awkward values to a graph parser and
 * compares the filters and option values it reads back, which shows that the escaping survives
 * parsing. Only that last part needs the system font, and it is skipped without it.
 */
#include "brisko/record/record_video_filters.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/overlay/graph_probe_testing.h"
#include "brisko/record/record_resources.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;

// Stands for the default font in the text comparisons, which look only at strings, so no such file
// has to exist.
constexpr char kFont[] = "/fonts/face.ttc";

// ---- settings ----

struct SettingsRow {
  const char* name;
  std::string value;
  RecordFilterSettings settings;
};
// Lets googletest print a row by its name when a test fails, in place of a dump of its bytes.
void PrintTo(const SettingsRow& row, std::ostream* os) { *os << row.name; }

class ParseFilterSettingsTest : public ::testing::TestWithParam<SettingsRow> {};

TEST_P(ParseFilterSettingsTest, CutsAtEveryCommaAndSplitsAtTheFirstEquals) {
  EXPECT_EQ(ParseFilterSettings(GetParam().value), GetParam().settings);
}

// In the last row the backslash doesn't protect the comma: the pieces are "text=a\" and "b", and
// the second is ignored for lack of '='. Consequently no option value can contain a comma, which
// the later rows respect.
INSTANTIATE_TEST_SUITE_P(
    Values, ParseFilterSettingsTest,
    ::testing::Values(SettingsRow{"empty", "", {}},
                      SettingsRow{"pairs", "xenable=1,fontsize=50", {{"xenable", "1"}, {"fontsize", "50"}}},
                      SettingsRow{"value_keeps_later_equals", "x=w-a=b", {{"x", "w-a=b"}}},
                      SettingsRow{"piece_without_equals_ignored", "abc,k=v,", {{"k", "v"}}},
                      SettingsRow{"later_key_wins", "k=1,k=2", {{"k", "2"}}},
                      SettingsRow{"keys_not_trimmed", " k=1,k =2", {{" k", "1"}, {"k ", "2"}}},
                      SettingsRow{"empty_value_kept", "text=", {{"text", ""}}},
                      SettingsRow{"no_escape_for_commas", "text=a\\,b", {{"text", "a\\"}}}),
    [](const ::testing::TestParamInfo<SettingsRow>& info) { return std::string(info.param.name); });

TEST(ParseFilterSettingsLimitTest, OverlongValueIsLoggedAndGivesNothing) {
  AVLogCapture log;
  // Exactly at the limit: 2 characters of "k=" plus 65533 make 65535, which is still parsed. The
  // next line adds one more and gets no settings at all, not a shortened value.
  EXPECT_EQ(ParseFilterSettings("k=" + std::string(kMaxFilterOptionLength - 2, 'x')).size(), 1u);
  EXPECT_TRUE(ParseFilterSettings("k=" + std::string(kMaxFilterOptionLength - 1, 'x')).empty());
  // Only the start of the logged value is compared, which is enough to identify the message for
  // the 65536-character input.
  EXPECT_EQ(log.Count(kLogError, "error Filter Setting length:65536, str:k=xxx"), 1);
}

// ---- the two texts ----

struct TextRow {
  const char* name;
  // Raw option values as a caller would set them; an empty one means the overlay was not
  // configured.
  std::string user_name, timestamp, logo, watermark;
  std::string user_name_text;  // expected
  std::string canvas_text;     // expected
  // Kept apart from the texts because an empty text alone doesn't tell which of the canvas
  // overlays was on.
  bool user_name_on, timestamp_on, logo_on, watermark_on;
};
void PrintTo(const TextRow& row, std::ostream* os) { *os << row.name; }

// The text of an enabled timestamp with no other settings. It carries no labels, so rows that
// chain something after it append "[timestamp_out];" themselves.
const std::string kTimestampDefault =
    "drawtext=fontfile=/fonts/face.ttc:fontcolor=white:fontsize=35:text='%{localtime\\:%Y-%m-%d %T}':"
    "x=w-text_w*1.1:y=text_h/2:box=0:boxcolor=black@0.1";
// The part of the watermark that makes the tiled [wm] picture. It ends before the overlay step,
// since the label read there depends on the overlays ahead of it: [in], [timestamp_out] or
// [logo_out]. The runs of spaces belong to the expected text and must match.
const std::string kWatermarkOnInput =
    "color=black@0:s=80x80:d='1',format=yuva420p[watermark_back];[watermark_back]trim=end_frame=2,"
    "drawtext=fontfile='/fonts/face.ttc':             fontcolor=9BBB59@0.11:fontsize=(w+h)/8:text='watermark',"
    "split[txt][alpha],[txt][alpha]alphamerge,rotate=(-27*PI)/180:ow=rotw((-27*PI)/180):             oh=ow:"
    "c=black@0,loop=-1:1:0,tile=40x20,trim=end_frame=2[wm];";

class FilterTextsTest : public ::testing::TestWithParam<TextRow> {};

TEST_P(FilterTextsTest, GivesTheTextsOfTheEnabledOverlays) {
  const TextRow& row = GetParam();
  // Starts as the opposite of the expected value, so the check fails if the builder doesn't write
  // the flag.
  bool user_name_on = !row.user_name_on;
  EXPECT_EQ(BuildUserNameFilter(row.user_name, kFont, &user_name_on), row.user_name_text);
  EXPECT_EQ(user_name_on, row.user_name_on);
  CanvasFilterSwitches on;
  EXPECT_EQ(BuildCanvasFilters(row.timestamp, row.logo, row.watermark, kFont, &on), row.canvas_text);
  EXPECT_EQ(on.timestamp, row.timestamp_on);
  EXPECT_EQ(on.logo, row.logo_on);
  EXPECT_EQ(on.watermark, row.watermark_on);
}

// Rows with several overlays show the label handed along: the timestamp writes [timestamp_out],
// the logo reads it and writes [logo_out], and the watermark reads that. In the overlong row 1100
// letters exceed the 1024 bytes of room, and the timestamp switch is expected off even though the
// option enables it.
INSTANTIATE_TEST_SUITE_P(
    Options, FilterTextsTest,
    ::testing::Values(
        TextRow{"nothing_set", "", "", "", "", "", "", false, false, false, false},
        TextRow{"user_name_defaults", "xenable=1", "", "", "",
                "drawtext=fontfile=/fonts/face.ttc:fontsize=40:fontcolor=white:box=0:boxcolor=black:shadowy=1:"
                "alpha=0.8:x=0:y=h-10-text_h:text='2010'",
                "", true, false, false, false},
        TextRow{"user_name_settings", "fontsize=22,xenable=1,fontcolor=red,fontfile=/a.ttf", "", "", "",
                "drawtext=fontfile=/a.ttf:fontsize=22:fontcolor=red:box=0:boxcolor=black:shadowy=1:"
                "alpha=0.8:x=0:y=h-10-text_h:text='2010'",
                "", true, false, false, false},
        TextRow{"timestamp_enable_alone_takes_defaults", "", "xenable=1", "", "", "", kTimestampDefault, false, true,
                false, false},
        TextRow{"timestamp_enable_zero_is_off", "", "xenable=0,fontsize=50", "", "", "", "", false, false, false,
                false},
        TextRow{"timestamp_size_and_text", "", "xenable=1,fontsize=50,text=abc", "", "", "",
                "drawtext=fontfile=/fonts/face.ttc:fontcolor=white:fontsize=50:text='abc':x=w-text_w*1.1:"
                "y=text_h/2:box=0:boxcolor=black@0.1",
                false, true, false, false},
        TextRow{"timestamp_then_watermark_chain_the_label", "", "xenable=1", "", "xenable=1", "",
                kTimestampDefault + "[timestamp_out];" + kWatermarkOnInput + "[timestamp_out][wm]overlay=0:0", false,
                true, false, true},
        TextRow{"watermark_alone_reads_the_input", "", "", "", "xenable=1", "",
                kWatermarkOnInput + "[in][wm]overlay=0:0", false, false, false, true},
        TextRow{"logo_alone", "", "", "xenable=1,filename=/l.png", "", "",
                "movie=/l.png[logo1];[in][logo1]overlay=10:main_h-overlay_h-10", false, false, true, false},
        TextRow{"logo_gif_in_capitals_loops_and_scales", "", "", "xenable=1,filename=/l.GIF,scalewidth=100", "", "",
                "movie=/l.GIF:loop=0,setpts=N/FRAME_RATE/TB,scale=100:-1[logo1];[in][logo1]overlay=10:"
                "main_h-overlay_h-10",
                false, false, true, false},
        TextRow{"all_three_chain", "", "xenable=1", "xenable=1,filename=/l.png,x=5,y=6", "xenable=1", "",
                kTimestampDefault + "[timestamp_out];movie=/l.png[logo1];[timestamp_out][logo1]overlay=5:6" +
                    "[logo_out];" + kWatermarkOnInput + "[logo_out][wm]overlay=0:0",
                false, true, true, true},
        TextRow{"overlong_chain_refused_not_cut", "", "xenable=1,text=" + std::string(1100, 'a'), "", "", "", "",
                false, false, false, false}),
    [](const ::testing::TestParamInfo<TextRow>& info) { return std::string(info.param.name); });

struct LoopRow {
  const char* name;
  const char* filename;
  bool loops;
};
void PrintTo(const LoopRow& row, std::ostream* os) { *os << row.name; }

class LogoLoopsTest : public ::testing::TestWithParam<LoopRow> {};

TEST_P(LogoLoopsTest, ClipsByTheirExtension) { EXPECT_EQ(LogoLoops(GetParam().filename), GetParam().loops); }

// The rows without a usable extension matter most: "gif" has no dot, ".gif" has only the leading
// one, and "a.gif.png" counts by its last extension.
INSTANTIATE_TEST_SUITE_P(Names, LogoLoopsTest,
                         ::testing::Values(LoopRow{"dot_gif_capitals", "logo.GIF", true},
                                           LoopRow{"mp4", "/a/b.mp4", true}, LoopRow{"mov_mixed", "x.MoV", true},
                                           LoopRow{"bare_letters", "gif", false},
                                           LoopRow{"leading_dot", ".gif", false}, LoopRow{"png", "a.png", false},
                                           LoopRow{"gif_inside_name", "a.gif.png", false}),
                         [](const ::testing::TestParamInfo<LoopRow>& info) { return std::string(info.param.name); });

// ---- the texts against libavfilter's own parser ----

// Hostile characters of the filter-graph syntax.
constexpr char kHostile[] = "a';movie=/x[y]:b;c[d]'e";

// A row fills either user_name or the canvas options. When user_name is set, the canvas options
// are not looked at.
struct ShapeRow {
  const char* name;
  std::string user_name, timestamp, watermark;  // {hostilefont}: the face under a hostile name
  // Filter names in the order the parser reports them. A value that broke out of its quoting would
  // add, drop or split a filter and change this list.
  std::vector<std::string> filters;
  // Each entry is a filter name, an option name and the value expected after parsing, with the
  // escaping gone. The value may hold the font placeholder too.
  std::vector<std::tuple<std::string, std::string, std::string>> options;
};
void PrintTo(const ShapeRow& row, std::ostream* os) { *os << row.name; }

// The filters of a watermark on its own, in graph order. "trim" appears twice because the text is
// trimmed once before drawing and once after tiling.
const std::vector<std::string> kWatermarkFilters = {"color",  "format", "trim", "drawtext", "split",  "alphamerge",
                                                    "rotate", "loop",   "tile", "trim",     "overlay"};

class FilterTextShapeTest : public ::testing::TestWithParam<ShapeRow> {
 protected:
  static void SetUpTestSuite() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/brisko_record_filters_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // The link gives the real font a path containing a quote, a semicolon, brackets, a colon and a
    // space. A comma is left out because option parsing would cut the path there. The link can be
    // created even when its target is absent, so the skip can wait until SetUp.
    fs::create_symlink(kRecordSystemFont, dir_ / "we'ird;[na]:me x.ttc");
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }
  static std::string Fill(std::string text) {
    const std::string from = "{hostilefont}";
    const std::string to = (dir_ / "we'ird;[na]:me x.ttc").string();
    // The search resumes behind the inserted path, so the replacement itself is never scanned
    // again.
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return text;
  }
  void SetUp() override {
    if (!fs::exists(kRecordSystemFont)) GTEST_SKIP() << kRecordSystemFont << " is not installed";
  }
  static fs::path dir_;
};
fs::path FilterTextShapeTest::dir_;

TEST_P(FilterTextShapeTest, HostileValuesLeaveTheGraphInShape) {
  const ShapeRow& row = GetParam();
  std::string description;
  // The logo is passed empty in the canvas branch, so no row depends on a logo file that the graph
  // would have to open.
  if (!row.user_name.empty()) {
    bool on = false;
    description = BuildUserNameFilter(Fill(row.user_name), kRecordSystemFont, &on);
  } else {
    CanvasFilterSwitches on;
    description = BuildCanvasFilters(Fill(row.timestamp), "", Fill(row.watermark), kRecordSystemFont, &on);
  }
  testing::GraphProbe probe(description);
  // Stops here on a parse failure, since the filters and options below have no meaning without a
  // graph.
  ASSERT_TRUE(probe.parsed()) << description;
  EXPECT_EQ(probe.filters(), row.filters) << description;
  EXPECT_EQ(probe.open_ends(), 0) << description;
  for (const auto& [filter, option, value] : row.options) {
    bool found = false;
    // Fill is applied to the expectation as well, because the temporary directory's name is known
    // only at run time.
    EXPECT_EQ(probe.Option(filter, option.c_str(), &found), Fill(value)) << filter << " " << option;
    // Tells an option that was missing from one whose value is merely empty.
    EXPECT_TRUE(found);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FilterTextShapeTest,
    ::testing::Values(
        ShapeRow{"user_name_default", "xenable=1", "", "", {"drawtext"},
                 {{"drawtext", "text", "2010"}, {"drawtext", "fontfile", kRecordSystemFont}}},
        ShapeRow{"user_name_hostile_font_name", "xenable=1,fontfile={hostilefont},fontcolor=red@0.5", "", "",
                 {"drawtext"},
                 {{"drawtext", "fontfile", "{hostilefont}"}, {"drawtext", "fontcolor", "0xff00007f"}}},  // red at half opacity
        ShapeRow{"timestamp_size_and_text_drawn", "", "xenable=1,fontsize=50,text=abc", "", {"drawtext"},
                 {{"drawtext", "text", "abc"}, {"drawtext", "fontsize", "50"}}},
        ShapeRow{"timestamp_default_expands_local_time", "", "xenable=1", "", {"drawtext"},
                 {{"drawtext", "text", "%{localtime:%Y-%m-%d %T}"}}},
        ShapeRow{"hostile_timestamp_text_and_expression", "",
                 std::string("xenable=1,text=") + kHostile + ",x=10;movie=/x[y]", "", {"drawtext"},
                 {{"drawtext", "text", kHostile}, {"drawtext", "x", "10;movie=/x[y]"}}},
        ShapeRow{"hostile_watermark_text", "", "", std::string("xenable=1,text=") + kHostile, kWatermarkFilters,
                 // drawtext's expansion reads the escaped backslashes back
                 {{"drawtext", "text", kHostile}}},
        ShapeRow{"hostile_fonts_in_both", "", "xenable=1,fontfile={hostilefont}",
                 "xenable=1,fontfile={hostilefont}",
                 {"drawtext", "color", "format", "trim", "drawtext", "split", "alphamerge", "rotate", "loop", "tile",
                  "trim", "overlay"},
                 {{"drawtext", "fontfile", "{hostilefont}"}}}),
    [](const ::testing::TestParamInfo<ShapeRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisko
