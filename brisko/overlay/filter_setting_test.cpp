/*
 * Checks overlay settings on their way from text to filter graph: setting texts against the maps
 * they parse into, piece settings against the exact description built from them, and descriptions
 * against the graph libavfilter makes of them. The first two stages compare plain values, so their
 * file names need not exist. The last one needs a real font and logo files, which its fixture
 * places once in a temporary folder that its rows reach through placeholders. Table rows carry
 * inputs and expected results, while separate tests cover logging, the piece length limit and the
 * font list.
 */
#include "brisko/overlay/filter_setting.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "brisko/base/av_log_capture.h"
#include "brisko/overlay/graph_probe_testing.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;

// Must exist on the machine that runs the parse rows, because drawtext loads its font while the
// graph is being parsed.
constexpr char kNoto[] = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// ---- ParseFilterSetting ----

struct SettingRow {
  // Becomes the last part of the test's name, so it must be unique in its table and hold only
  // letters, digits and underscores.
  const char* name;
  std::string value;
  // A map, so the order of the pairs in a row does not matter.
  FilterSetting expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the row's namespace.
// Without it a failure would print the row as raw bytes.
void PrintTo(const SettingRow& row, std::ostream* os) { *os << row.name; }

class ParseFilterSettingTest : public ::testing::TestWithParam<SettingRow> {};

TEST_P(ParseFilterSettingTest, CutsAtCommasAndSplitsAtTheFirstEquals) {
  EXPECT_EQ(ParseFilterSetting(GetParam().value), GetParam().expected);
}

// The two long rows sit on either side of the limit: "t=" plus 65533 characters is 65535 and still
// parses, one more makes 65536 and reads as empty. In the backslash rows the C++ literal halves
// what is written: the text a\,b keeps its comma, but in a\\,x=1 the two backslashes pair up
// first, so the comma after them is bare and cuts.
INSTANTIATE_TEST_SUITE_P(
    Settings, ParseFilterSettingTest,
    ::testing::Values(
        SettingRow{"wrapper_option_text",
                   "xenable=1,fontfile=Arial.ttf,textbackgroundboxsize=100x100,text=ABC",
                   {{"xenable", "1"}, {"fontfile", "Arial.ttf"}, {"textbackgroundboxsize", "100x100"}, {"text", "ABC"}}},
        SettingRow{"value_keeps_further_equals", "text=a=b=c", {{"text", "a=b=c"}}},
        SettingRow{"piece_without_equals_ignored", "xenable=1,junk,,x=5", {{"xenable", "1"}, {"x", "5"}}},
        SettingRow{"later_key_replaces_earlier", "text=a,text=b", {{"text", "b"}}},
        SettingRow{"empty_value_kept_empty", "fontfile=", {{"fontfile", ""}}},
        SettingRow{"empty_text_gives_nothing", "", {}},
        SettingRow{"longest_allowed_text_parsed", "t=" + std::string(65533, 'a'), {{"t", std::string(65533, 'a')}}},
        SettingRow{"text_over_65535_reads_empty", "t=" + std::string(65534, 'a'), {}},
        SettingRow{"escaped_comma_stays_in_the_value", "text=a\\,b,x=1", {{"text", "a,b"}, {"x", "1"}}},
        SettingRow{"escaped_backslash_then_cut", "text=a\\\\,x=1", {{"text", "a\\"}, {"x", "1"}}},
        SettingRow{"other_backslashes_kept", "filename=c:\\logo x.gif", {{"filename", "c:\\logo x.gif"}}}),
    [](const ::testing::TestParamInfo<SettingRow>& info) { return std::string(info.param.name); });

TEST(ParseFilterSettingLogTest, OverlongTextIsLoggedAsAnError) {
  // Has to be alive before the parse runs, so that the message logged during the call is there to
  // be counted.
  AVLogCapture log;
  EXPECT_TRUE(ParseFilterSetting(std::string(65536, 'a'), "id7").empty());
  EXPECT_EQ(log.Count(kLogError, "[brisko_vpm]:error Filter Setting length:65536 url:id7"), 1);
}

// ---- BuildFilterDescription: the exact texts ----

constexpr char kWatermarkDefault[] =
    "color=black@0:s=80x80:d='1',format=yuva420p[watermark_back];[watermark_back]trim=end_frame=2,"
    "drawtext=fontfile='':             fontcolor=9BBB59@0.11:fontsize=(w+h)/8:text='watermark',split[txt][alpha],"
    "[txt][alpha]alphamerge,rotate=(-27*PI)/180:ow=rotw((-27*PI)/180):             oh=ow:c=black@0,loop=-1:1:0,"
    "tile=40x20,trim=end_frame=2[wm];";
// The text holds a single backslash before the colon, which keeps that colon from ending the text
// option. Once parsed, drawtext holds %{localtime:%Y-%m-%d %T}, as the first row of the parse
// table checks. There is no label at either end, so the rows add [timestamp_out] themselves where
// another piece follows.
constexpr char kTimestampFTtf[] =
    "drawtext=fontfile=/f.ttf:fontcolor=white:fontsize=35:text='%{localtime\\:%Y-%m-%d %T}':x=w-text_w*1.1:"
    "y=text_h/2:box=0:boxcolor=black@0.1";

struct DescriptionRow {
  const char* name;
  // Piece name to setting text, the latter still in its unparsed "k=v,k2=v2" form.
  FilterParameters parameters;
  std::string expected;
};
void PrintTo(const DescriptionRow& row, std::ostream* os) { *os << row.name; }

class BuildFilterDescriptionTest : public ::testing::TestWithParam<DescriptionRow> {};

TEST_P(BuildFilterDescriptionTest, GivesTheDescription) {
  EXPECT_EQ(BuildFilterDescription(GetParam().parameters), GetParam().expected);
}

// The first logo or watermark in a chain reads [in], a later one reads the label of the piece
// before it, and the last piece writes no label. Escaping depends on the place. For a quoted
// value, a';movie=x first becomes a\';movie=x for the option parser, then its quote is closed,
// escaped and reopened, giving a\'\'';movie=x. For a bare value, a:b;[c]\d becomes a\:b;[c]\\d and
// then a\\:b\;\[c\]\\\\d, since the graph level doubles each backslash again.
INSTANTIATE_TEST_SUITE_P(
    Descriptions, BuildFilterDescriptionTest,
    ::testing::Values(
        DescriptionRow{"timestamp_alone_has_no_labels", {{"vpm_timestamp", "xenable=1,fontfile=/f.ttf"}}, kTimestampFTtf},
        DescriptionRow{"timestamp_then_watermark_chain_by_label",
                       {{"vpm_timestamp", "xenable=1,fontfile=/f.ttf"}, {"vpm_watermark", "xenable=1"}},
                       std::string(kTimestampFTtf) + "[timestamp_out];" + kWatermarkDefault +
                           "[timestamp_out][wm]overlay=0:0"},
        DescriptionRow{"logo_gif_loops_and_scales",
                       {{"vpm_logo", "xenable=1,filename=a.GIF,scalewidth=100"}},
                       "movie=a.GIF:loop=0,setpts=N/FRAME_RATE/TB,scale=100:-1[logo1];[in][logo1]overlay=10:"
                       "main_h-overlay_h-10"},
        DescriptionRow{"logo_named_dot_gif_does_not_loop",
                       {{"vpm_logo", "xenable=1,filename=.gif"}},
                       "movie=.gif[logo1];[in][logo1]overlay=10:main_h-overlay_h-10"},
        DescriptionRow{"logo_mp4_loops_png_does_not",
                       {{"vpm_logo", "xenable=1,filename=clip.Mp4,scaleheight=20"}},
                       "movie=clip.Mp4:loop=0,setpts=N/FRAME_RATE/TB,scale=-1:20[logo1];[in][logo1]overlay=10:"
                       "main_h-overlay_h-10"},
        DescriptionRow{"all_three_chain_timestamp_logo_watermark",
                       {{"vpm_timestamp", "xenable=1,fontfile=/f.ttf"},
                        {"vpm_logo", "xenable=1,filename=l.png"},
                        {"vpm_watermark", "xenable=1"}},
                       std::string(kTimestampFTtf) + "[timestamp_out];movie=l.png[logo1];[timestamp_out][logo1]" +
                           "overlay=10:main_h-overlay_h-10[logo_out];" + kWatermarkDefault + "[logo_out][wm]overlay=0:0"},
        DescriptionRow{"watermark_alone_reads_in",
                       {{"vpm_watermark", "xenable=1,fontfile=Arial.ttf,textbackgroundboxsize=100x100,text=ABC"}},
                       "color=black@0:s=100x100:d='1',format=yuva420p[watermark_back];[watermark_back]trim=end_frame=2,"
                       "drawtext=fontfile='Arial.ttf':             fontcolor=9BBB59@0.11:fontsize=(w+h)/8:text='ABC',"
                       "split[txt][alpha],[txt][alpha]alphamerge,rotate=(-27*PI)/180:ow=rotw((-27*PI)/180):"
                       "             oh=ow:c=black@0,loop=-1:1:0,tile=40x20,trim=end_frame=2[wm];[in][wm]overlay=0:0"},
        DescriptionRow{"xenable_0_is_off", {{"vpm_timestamp", "xenable=0,fontfile=/f.ttf"}}, ""},
        DescriptionRow{"enable_1_alone_is_off", {{"vpm_watermark", "enable=1"}}, ""},
        DescriptionRow{"other_keys_are_not_pieces", {{"vpm_other", "xenable=1"}}, ""},
        DescriptionRow{"hostile_quote_in_text_stays_inside_the_quotes",
                       {{"vpm_timestamp", "xenable=1,fontfile=/f.ttf,text=a';movie=x"}},
                       "drawtext=fontfile=/f.ttf:fontcolor=white:fontsize=35:text='a\\'\\'';movie=x':x=w-text_w*1.1:"
                       "y=text_h/2:box=0:boxcolor=black@0.1"},
        DescriptionRow{"hostile_bare_value_escaped_for_both_levels",
                       {{"vpm_logo", "xenable=1,filename=a:b;[c]\\d"}},
                       "movie=a\\\\:b\\;\\[c\\]\\\\\\\\d[logo1];[in][logo1]overlay=10:main_h-overlay_h-10"}),
    [](const ::testing::TestParamInfo<DescriptionRow>& info) { return std::string(info.param.name); });

// The watermark has about 330 characters of fixed text, so 600 more stay under the limit of 1023
// and 800 more go over it.
TEST(BuildFilterDescriptionLimitTest, PieceOverItsLimitLeavesNoDescription) {
  AVLogCapture log;
  const std::string fits = "xenable=1,text=" + std::string(600, 'a');
  EXPECT_FALSE(BuildFilterDescription({{"vpm_watermark", fits}}).empty());
  const std::string over = "xenable=1,text=" + std::string(800, 'a');
  // The timestamp alone would fit, yet the result is empty: one piece that is too long drops the
  // whole description, not just itself.
  EXPECT_EQ(BuildFilterDescription({{"vpm_timestamp", "xenable=1"}, {"vpm_watermark", over}}, "id9"), "");
  EXPECT_EQ(log.Count(kLogError, "[brisko_vpm]:error filter piece vpm_watermark too long"), 1);
}

// The vector comparison also fixes the order, timestamp before watermark. The logo's fontfile is
// passed over although that piece is on, because a logo draws no text.
TEST(FontFilesOfTest, NamesTheFontsOfEnabledTextPieces) {
  EXPECT_EQ(FontFilesOf({{"vpm_timestamp", "xenable=1,fontfile=/a.ttf"},
                         {"vpm_logo", "xenable=1,fontfile=/logo.ttf"},
                         {"vpm_watermark", "xenable=1,fontfile=/b.ttc"}}),
            (std::vector<std::string>{"/a.ttf", "/b.ttc"}));
  // Covers both ways to yield nothing: a piece that names a font but is off, and one that is on
  // but names none.
  EXPECT_TRUE(FontFilesOf({{"vpm_timestamp", "xenable=0,fontfile=/a.ttf"}, {"vpm_watermark", "xenable=1"}}).empty());
}

// ---- Every description parses into exactly its pieces' filters ----

// A GIF of one transparent pixel.
const unsigned char kTinyGif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00,
                                  0x00, 0xff, 0xff, 0xff, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00,
                                  0x00, 0x00, 0x00, 0x2c, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00,
                                  0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3b};

// These lists must follow the filters of the built description in graph order, repeats included.
// The probe's own source and sink are not in them.
const std::vector<std::string> kTimestampFilters = {"drawtext"};
const std::vector<std::string> kWatermarkFilters = {"color",   "format", "trim", "drawtext", "split",  "alphamerge",
                                                    "rotate", "loop",   "tile", "trim",     "overlay"};

// Hostile names the files of this test carry.
constexpr char kHostileName[] = "we'ird;[na]:me\\ x";

// Rows are built before the fixture has made its folder, so they cannot hold real paths and name
// files by placeholder instead.
struct ParseRow {
  const char* name;
  // Placeholders: {font} a font file, {hostilefont} the same font under a
  // hostile name, {gif}/{still} logo files, {hostilegif} one with a hostile
  // name.
  FilterParameters parameters;
  std::vector<std::string> filters;  // empty: the parse must fail
  // Options of the parsed graph as the filters must hold them.
  std::vector<std::tuple<std::string, std::string, std::string>> options;
};
void PrintTo(const ParseRow& row, std::ostream* os) { *os << row.name; }

// The tests share one folder and only read from it, so they can run in any order.
class DescriptionParseTest : public ::testing::TestWithParam<ParseRow> {
 protected:
  static void SetUpTestSuite() {
    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // picked.
    char pattern[] = "/tmp/brisko_overlay_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    // A link gives the font a hostile name without copying it. Making the link succeeds even if
    // the font is absent; that would show only when a row loads it.
    fs::create_symlink(kNoto, dir_ / (std::string(kHostileName) + ".ttc"));
    // All three hold the same GIF bytes. Under the ending .img the movie filter can still read the
    // picture, but the name does not ask for looping, so the still rows expect no setpts.
    for (const std::string& name : {std::string("clip.gif"), std::string("still.img"),
                                    std::string(kHostileName) + ".gif"}) {
      // The stream is a temporary, so the file is flushed and closed at the end of this statement,
      // before any test opens it.
      std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(kTinyGif), sizeof(kTinyGif));
    }
  }
  // Removes the link itself and not the system font it points to.
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Paths go into the setting text unescaped, so the file names must hold no comma and no double
  // backslash, which ParseFilterSetting would cut at or fold into one. The lone backslash in the
  // hostile name is followed by a space and reads as itself.
  static std::string Fill(std::string text) {
    const std::pair<std::string, std::string> places[] = {
        {"{font}", kNoto},
        {"{hostilefont}", (dir_ / (std::string(kHostileName) + ".ttc")).string()},
        {"{gif}", (dir_ / "clip.gif").string()},
        {"{still}", (dir_ / "still.img").string()},
        {"{hostilegif}", (dir_ / (std::string(kHostileName) + ".gif")).string()}};
    for (const auto& [from, to] : places) {
      // The search resumes behind the inserted path, so a path that held the placeholder could not
      // make this loop forever.
      for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
      }
    }
    return text;
  }

  // Empty until SetUpTestSuite has run, so Fill is of use only inside a running test.
  static fs::path dir_;
};
fs::path DescriptionParseTest::dir_;

TEST_P(DescriptionParseTest, ParsesIntoExactlyTheEnabledPiecesFilters) {
  const ParseRow& row = GetParam();
  FilterParameters parameters;
  for (const auto& [key, value] : row.parameters) parameters[key] = Fill(value);
  const std::string description = BuildFilterDescription(parameters);
  testing::GraphProbe probe(description);
  // Here the refusal is the expected result: the value stayed whole and a filter rejected it, so
  // there is no graph left to examine.
  if (row.filters.empty()) {
    EXPECT_FALSE(probe.parsed()) << description;
    return;
  }
  ASSERT_TRUE(probe.parsed()) << description;
  EXPECT_EQ(probe.filters(), row.filters) << description;
  // Zero means no pad was left unconnected, so the chain runs from the source to the sink.
  EXPECT_EQ(probe.open_ends(), 0) << description;
  for (const auto& [filter, option, value] : row.options) {
    bool found = false;
    // Option reads the first filter of that name, so with timestamp and watermark both on this
    // sees the timestamp's drawtext. The expected value is filled too, since it may name the same
    // files.
    EXPECT_EQ(probe.Option(filter, option.c_str(), &found), Fill(value)) << filter << " " << option;
    // Must follow the call that sets it. It tells an option that is really empty from a filter or
    // option that does not exist, as both return an empty string.
    EXPECT_TRUE(found) << filter << " " << option;
  }
}

// Keeps order and repeats, as the comparison needs: for all three pieces it gives 1 + 2 + 11 = 14
// names, with drawtext, trim and overlay twice each.
std::vector<std::string> Join(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Hostile expressions such as 10;movie={gif}[y] still parse, since x and y are only stored at this
// point; the rows check that they stay one option. A tile size of 80x80;movie={gif} is read at
// once as a size and refused, hence its empty filter list. The watermark text is held with its
// backslash doubled and its percent sign escaped, which drawtext's expansion undoes when it draws.
INSTANTIATE_TEST_SUITE_P(
    Pieces, DescriptionParseTest,
    ::testing::Values(
        ParseRow{"timestamp_default_text_expands_local_time",
                 {{"vpm_timestamp", "xenable=1,fontfile={font}"}},
                 kTimestampFilters,
                 {{"drawtext", "text", "%{localtime:%Y-%m-%d %T}"}, {"drawtext", "fontfile", "{font}"}}},
        ParseRow{"watermark_default", {{"vpm_watermark", "xenable=1,fontfile={font}"}}, kWatermarkFilters,
                 {{"drawtext", "text", "watermark"}, {"color", "size", "80x80"}}},
        ParseRow{"still_logo", {{"vpm_logo", "xenable=1,filename={still}"}}, {"movie", "overlay"},
                 {{"movie", "filename", "{still}"}}},
        ParseRow{"gif_logo_loops_and_scales",
                 {{"vpm_logo", "xenable=1,filename={gif},scalewidth=100,scaleheight=50"}},
                 {"movie", "setpts", "scale", "overlay"},
                 {{"movie", "loop", "0"}, {"scale", "w", "100"}, {"scale", "h", "50"}}},
        ParseRow{"all_three",
                 {{"vpm_timestamp", "xenable=1,fontfile={font}"},
                  {"vpm_logo", "xenable=1,filename={still}"},
                  {"vpm_watermark", "xenable=1,fontfile={font}"}},
                 Join({kTimestampFilters, {"movie", "overlay"}, kWatermarkFilters}),
                 {}},
        ParseRow{"hostile_watermark_text_drawn_literally",
                 {{"vpm_watermark", "xenable=1,fontfile={font},text=a';movie={gif}[x]:b\\c%{n} "}},
                 kWatermarkFilters,
                 // drawtext's expansion turns this back into the text itself
                 {{"drawtext", "text", "a';movie={gif}[x]:b\\\\c\\%{n} "}}},
        ParseRow{"hostile_timestamp_text_opens_nothing",
                 {{"vpm_timestamp", "xenable=1,fontfile={font},text=a';movie={gif}[x]:b"}},
                 kTimestampFilters,
                 {{"drawtext", "text", "a';movie={gif}[x]:b"}}},
        ParseRow{"hostile_expression_stays_one_option",
                 {{"vpm_timestamp", "xenable=1,fontfile={font},x=10;movie={gif}[y],y=5:fontfile=/x"}},
                 kTimestampFilters,
                 {{"drawtext", "x", "10;movie={gif}[y]"}, {"drawtext", "y", "5:fontfile=/x"},
                  {"drawtext", "fontfile", "{font}"}}},
        ParseRow{"hostile_font_paths_used_as_they_are",
                 {{"vpm_timestamp", "xenable=1,fontfile={hostilefont}"},
                  {"vpm_watermark", "xenable=1,fontfile={hostilefont}"}},
                 Join({kTimestampFilters, kWatermarkFilters}),
                 {{"drawtext", "fontfile", "{hostilefont}"}}},
        ParseRow{"hostile_logo_file_name_opened_as_it_is",
                 {{"vpm_logo", "xenable=1,filename={hostilegif},x=1:y=2"}},
                 {"movie", "setpts", "overlay"},
                 {{"movie", "filename", "{hostilegif}"}, {"overlay", "x", "1:y=2"}}},
        ParseRow{"white_space_at_both_ends_kept",
                 {{"vpm_watermark", "xenable=1,fontfile={font},text=  two sides  "}},
                 kWatermarkFilters,
                 {{"drawtext", "text", "  two sides  "}}},
        ParseRow{"hostile_tile_size_refused_not_split",
                 {{"vpm_watermark", "xenable=1,fontfile={font},textbackgroundboxsize=80x80;movie={gif}"}},
                 {},
                 {}}),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brisko
