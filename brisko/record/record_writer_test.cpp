// The writer's names, folders, clock, error table and the packets it drops,
// on files in a folder of the test's own.
#include "brisko/record/record_writer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_packets.h"

namespace brisko {
namespace record_writer_test {

namespace fs = std::filesystem;
using testpackets::MakePacket;
using testpackets::Packet;

// 2024-04-15 01:05:03 UTC, 09:05:03 in Shanghai.
constexpr std::time_t kWallTime = 1713143103;
// SetUp puts this zone in TZ, so the names expected below do not depend on where the test machine
// stands. Shanghai is UTC+8, which turns 01:05:03 into 09:05:03.
constexpr char kZone[] = "Asia/Shanghai";
constexpr char kLocalTime[] = "2024-04-15-09-05-03";

// std::tm counts years from 1900 and months from 0, so LocalTm(2024, 4, ...) stores 124 and 3. The
// weekday, day of the year and daylight saving fields stay zero, so use the result for formatting
// the fields set here and not for weekday or zone work.
std::tm LocalTm(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// One input and the exact file name it must give. The label doubles as the test's name suffix, so
// it has to be unique within the suite and made of letters, digits and underscores.
struct NameRow {
  const char* label;
  int32_t format;
  std::string name;
  std::tm time;
  std::string expected;
};
// GoogleTest finds this overload by the argument's namespace and prints the label in failure
// messages, where it would otherwise dump the row's raw bytes.
void PrintTo(const NameRow& row, std::ostream* os) { *os << row.label; }

class RecordFileNameTest : public ::testing::TestWithParam<NameRow> {};

// RecordFileName is called directly with a fixed time, so these rows touch neither the disk nor
// the TZ setting.
TEST_P(RecordFileNameTest, NameIsPrefixRoomTimeAndExtension) {
  AVRecordWriteConfig config;
  config.format = GetParam().format;
  config.name = GetParam().name;
  EXPECT_EQ(RecordFileName(config, GetParam().time), GetParam().expected);
}

// Must spell the same moment as kLocalTime. The single-digit month, hour, minute and second show
// that each is padded to two digits.
const std::tm kApril = LocalTm(2024, 4, 15, 9, 5, 3);

// Format 0 is the one index without the prefix, and the indexes outside 0 to 3 tried here, 7 and
// -1, fall back to mp4. Slashes and NUL bytes become underscores while dots stay, so "../../x"
// turns into ".._.._x". The NUL row passes an explicit length of 3, because a string built from
// the bare literal would end after "a".
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordFileNameTest,
    ::testing::Values(
        NameRow{"mp3_has_no_prefix", 0, "room1", kApril, "room1_2024-04-15-09-05-03.mp3"},
        NameRow{"mp4", 1, "room1", kApril, "double_click_to_convert_room1_2024-04-15-09-05-03.mp4"},
        NameRow{"flv", 2, "room1", kApril, "double_click_to_convert_room1_2024-04-15-09-05-03.flv"},
        NameRow{"quorvel", 3, "room1", kApril, "double_click_to_convert_room1_2024-04-15-09-05-03.quorvel"},
        NameRow{"unknown_index_is_mp4", 7, "room1", kApril, "double_click_to_convert_room1_2024-04-15-09-05-03.mp4"},
        NameRow{"negative_index_is_mp4", -1, "r", kApril, "double_click_to_convert_r_2024-04-15-09-05-03.mp4"},
        NameRow{"year_unpadded_rest_two_digits", 0, "r", LocalTm(987, 12, 1, 0, 0, 9), "r_987-12-01-00-00-09.mp3"},
        NameRow{"climbing_name_is_one_component", 3, "../../x", kApril,
                "double_click_to_convert_.._.._x_2024-04-15-09-05-03.quorvel"},
        NameRow{"slash_becomes_underscore", 0, "a/b", kApril, "a_b_2024-04-15-09-05-03.mp3"},
        NameRow{"nul_becomes_underscore", 0, std::string("a\0b", 3), kApril, "a_b_2024-04-15-09-05-03.mp3"},
        NameRow{"utf8_unchanged", 3, "研发部周会", kApril,
                "double_click_to_convert_研发部周会_2024-04-15-09-05-03.quorvel"},
        NameRow{"empty_name", 0, "", kApril, "_2024-04-15-09-05-03.mp3"}),
    [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.label); });

// The same error is given twice, as a plain number and through the AVERROR macro, next to the code
// and text the writer must report for it.
struct ErrorRow {
  const char* label;
  int ffmpeg_error;  // on Linux, as the failure table writes it
  int symbolic;
  int32_t code;
  const char* text;
};
void PrintTo(const ErrorRow& row, std::ostream* os) { *os << row.label; }

class RecordWriteErrorTest : public ::testing::TestWithParam<ErrorRow> {};

TEST_P(RecordWriteErrorTest, MapsToCodeAndText) {
  const ErrorRow& row = GetParam();
  // Guards the table itself: if the platform numbered its errno values differently, this line
  // would fail and show that the row is off, not the mapping. ENOSPC is 28 on Linux, and AVERROR
  // negates it to -28.
  EXPECT_EQ(row.symbolic, row.ffmpeg_error);
  const AVRecordWriteErrorInfo info = MapWriteError(row.ffmpeg_error);
  EXPECT_EQ(info.code, row.code);
  EXPECT_STREQ(info.text, row.text);
}

// Six errors have a code of their own, and the last three rows show the fallback of -1 with
// "AVRecordFailed". The last one matters because -1 is also AVERROR(EPERM): it must take the
// fallback and not the permission code, which belongs to EACCES.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordWriteErrorTest,
    ::testing::Values(ErrorRow{"no_space", -28, AVERROR(ENOSPC), -10000, "No space left on device"},
                      ErrorRow{"no_such_file", -2, AVERROR(ENOENT), -10004, "AVRecordNoSuchFileOrDirectory"},
                      ErrorRow{"out_of_memory", -12, AVERROR(ENOMEM), -10005, "AVRecordOutOfMemory"},
                      ErrorRow{"permission", -13, AVERROR(EACCES), -10006, "AVRecordPermissionDenied"},
                      ErrorRow{"text_busy", -26, AVERROR(ETXTBSY), -10007, "AVRecordTextFileBusy"},
                      ErrorRow{"too_large", -27, AVERROR(EFBIG), -10008, "AVRecordFileTooLarge"},
                      ErrorRow{"io_error", -5, AVERROR(EIO), -1, "AVRecordFailed"},
                      ErrorRow{"end_of_file", AVERROR_EOF, AVERROR_EOF, -1, "AVRecordFailed"},
                      ErrorRow{"plain_minus_one", -1, AVERROR(EPERM), -1, "AVRecordFailed"}),
    [](const ::testing::TestParamInfo<ErrorRow>& info) { return std::string(info.param.label); });

// A steady clock the test moves.
struct ManualClock {
  // Starts far from zero on purpose. A writer that measured from the clock's epoch and not from
  // UpdateTimer would read 3,600,000,000 ms here and fail at once.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
  // The returned function holds a pointer to this object, so the clock must outlive the writer and
  // must not be copied or moved while the writer uses it.
  AVRecordWriteImpl::SteadyNow Fn() {
    return [this] { return now; };
  }
};

// Moves the clock by hand to check both halves of the rule: a reading follows the elapsed time,
// yet two readings are never equal.
TEST(RecordWriteClockTest, MillisecondsSinceUpdateStrictlyIncreasing) {
  using std::chrono::microseconds;
  ManualClock clock;
  AVRecordWriteImpl writer(clock.Fn(), [] { return kWallTime; });
  writer.UpdateTimer();
  const auto origin = clock.now;
  struct Step {
    microseconds at;
    int64_t expected;
  };
  // Each value is the larger of the elapsed whole milliseconds and the last reading plus one. At
  // 6500 us the clock says 6, but the last reading was 7, so the result is 8; at 100400 us the
  // clock says 100, well past 9, and wins again.
  const Step steps[] = {
      {microseconds(0), 1},     // a reading at the origin is already past the last (0)
      {microseconds(5000), 5},  // whole milliseconds
      {microseconds(5999), 6},  // same millisecond: one more
      {microseconds(5999), 7},  // and once more, never back to 5
      {microseconds(6500), 8},
      {microseconds(100400), 100},  // caught up with the clock
      {microseconds(60000000), 60000},
  };
  for (const Step& step : steps) {
    clock.now = origin + step.at;
    EXPECT_EQ(writer.CurrentTimestamp(), step.expected) << step.at.count() << " us";
  }
  // The last reading was 60000. Getting 40 after the new origin proves that UpdateTimer clears the
  // last reading too, since otherwise the result would be 60001.
  clock.now = origin + std::chrono::seconds(5);
  writer.UpdateTimer();  // a new origin
  clock.now += std::chrono::milliseconds(40);
  EXPECT_EQ(writer.CurrentTimestamp(), 40);
}

// Gives each test a fresh folder, a writer whose wall clock stands still at kWallTime, and records
// of what the writer's callbacks reported. The derived parameterised fixtures below add nothing
// but their rows.
class RecordWriterFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", kZone, 1);
    tzset();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal. After the call it holds the real folder name.
    char pattern[] = "/tmp/brisko_writer_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    writer_.SetOnErrorCallback([this](int32_t code, const std::string& text) { errors_.push_back({code, text}); });
    writer_.SetOnStartCallback([this](const std::string& path) { started_.push_back(path); });
  }
  // Runs even when SetUp gave up early, which is why dir_ is checked before anything is removed.
  // Stop comes first so that the file is closed before its folder goes.
  void TearDown() override {
    writer_.Stop();
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Audio only. The limit of 100000 minutes, about 69 days, keeps a split by duration out of tests
  // that are not about splitting.
  AVRecordWriteConfig Mp3Config(const std::string& path, const std::string& name = "room1") {
    AVRecordWriteConfig config;
    config.format = 0;
    config.type = 0;
    config.name = name;
    config.path = path;
    config.max_record_minutes = 100000;
    return config;
  }
  // Shares the name, path and long limit of Mp3Config and adds the video settings. Format 3 is the
  // one whose files end in .quorvel.
  AVRecordWriteConfig MkvConfig(const std::string& path) {
    AVRecordWriteConfig config = Mp3Config(path);
    config.format = 3;
    config.type = 2;
    config.bitrate = 500;
    config.width = 320;
    config.height = 240;
    config.gop = 75;
    return config;
  }
  // Every entry below a folder, relative to it.
  static std::vector<std::string> Tree(const fs::path& root) {
    // Folders are listed as well as files, so expected lists must name every level, such as "rec"
    // and "rec/deeper".
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      entries.push_back(fs::relative(entry.path(), root).string());
    }
    // Directory iteration has no defined order, so the entries are sorted to be comparable with
    // literal lists.
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  struct Report {
    int32_t code;
    std::string text;
  };
  // The order of members matters: writer_ is built from clock_.Fn() and members are destroyed in
  // reverse, so clock_ has to be declared before writer_ to outlive it.
  ManualClock clock_;
  AVLogCapture log_;
  AVRecordWriteImpl writer_{clock_.Fn(), [] { return kWallTime; }};
  fs::path dir_;
  std::vector<Report> errors_;
  std::vector<std::string> started_;
};

// Two missing folder levels, doubled slashes and a trailing slash are all put into one configured
// path, which must still end in a single tidy tree.
TEST_F(RecordWriterFileTest, Mp3InFoldersItCreatesNamedByLocalTime) {
  const fs::path folder = dir_ / "rec" / "deeper";
  // Folder modes depend on the process mask, so it is pinned here: 0777 without 022 gives the 0755
  // checked below. The old mask is put back for the other tests.
  const mode_t old_mask = umask(022);
  ASSERT_EQ(writer_.Start(Mp3Config(dir_.string() + "//rec///deeper/")), 0);
  umask(old_mask);
  const fs::path expected = folder / (std::string("room1_") + kLocalTime + ".mp3");
  EXPECT_TRUE(fs::is_regular_file(expected)) << ::testing::PrintToString(Tree(dir_));
  // Compares the whole tree and not just the one file, so a stray folder or a second file would
  // fail too.
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"rec", "rec/deeper", "rec/deeper/" + expected.filename().string()}));
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "rec").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(started_.size(), 1u);
  // The path passed to the callback may still carry the repeated slashes of the configuration, so
  // it is normalised before comparing.
  EXPECT_EQ(fs::path(started_[0]).lexically_normal(), expected);
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordWriteImpl start_cb_ success, name:"), 1);
  EXPECT_TRUE(errors_.empty());
}

TEST_F(RecordWriterFileTest, Mp3PacketsAppendedByteForByteAndVideoIgnored) {
  ASSERT_EQ(writer_.Start(Mp3Config(dir_.string())), 0);
  // The chunks include an empty one, and one with a zero in the middle and 255 at the end. Text
  // handling or an early end at a zero byte would change the 10 bytes expected in total.
  const std::vector<std::vector<uint8_t>> chunks = {{0xff, 0xfb, 0x90, 0x00}, {}, {1, 2, 3, 0, 255}, {7}};
  std::string expected;
  for (const auto& chunk : chunks) {
    Packet p = MakePacket(chunk, 0, false);
    EXPECT_EQ(writer_.PushAudio(p.get()), 0);
    EXPECT_EQ(p->data, nullptr);  // released
    expected.append(chunk.begin(), chunk.end());
  }
  // With format 0 a video packet is accepted and released like the others but must leave no bytes
  // in the file.
  Packet video = MakePacket({0, 0, 0, 1, 0x65, 9, 9}, 0, true);
  EXPECT_EQ(writer_.PushVideo(video.get()), 0);
  EXPECT_EQ(video->data, nullptr);
  // The file is read only after Stop, since before it some bytes could still sit in a buffer.
  ASSERT_EQ(writer_.Stop(), 0);
  ASSERT_EQ(started_.size(), 1u);
  std::ifstream file(started_[0], std::ios::binary);
  // The extra parentheses around the first iterator keep the compiler from reading this line as a
  // function declaration.
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, expected);
}

struct BadPathRow {
  const char* label;
  std::string make;  // a regular file made first, relative to the test's folder
  std::string path;  // the configured path, relative to the test's folder
};
void PrintTo(const BadPathRow& row, std::ostream* os) { *os << row.label; }

class RecordWriterBadPathTest : public RecordWriterFileTest, public ::testing::WithParamInterface<BadPathRow> {};

TEST_P(RecordWriterBadPathTest, FailsWithOpenfileFailedAndOpensNothing) {
  // The regular file stands where the writer needs a folder, so creating the path has to fail.
  std::ofstream(dir_ / GetParam().make) << "x";
  const std::vector<std::string> before = Tree(dir_);
  // Both formats run on the same writer, which also shows that one failed Start does not block the
  // next. Each must report once, hence the two errors and two log lines counted below.
  for (const int32_t format : {0, 3}) {
    AVRecordWriteConfig config = MkvConfig((dir_ / GetParam().path).string());
    config.format = format;
    EXPECT_EQ(writer_.Start(config), -1) << format;
    Packet p = MakePacket({1, 2, 3}, 0, true);
    // A push after a failed Start is dropped quietly and returns 0; it must not add a third error
    // report.
    EXPECT_EQ(writer_.PushAudio(p.get()), 0);
  }
  ASSERT_EQ(errors_.size(), 2u);
  for (const Report& r : errors_) {
    EXPECT_EQ(r.code, -10001);
    EXPECT_EQ(r.text, "Openfile failed");
  }
  EXPECT_EQ(log_.Count(kLogError, " failed, ret -1"), 2);
  EXPECT_TRUE(started_.empty());
  EXPECT_EQ(Tree(dir_), before);
}

// In one row the configured path itself is a file, in the other a parent of it is, so neither
// opening the folder nor creating levels below it can work.
INSTANTIATE_TEST_SUITE_P(Rows, RecordWriterBadPathTest,
                         ::testing::Values(BadPathRow{"path_is_a_file", "plain", "plain"},
                                           BadPathRow{"component_is_a_file", "plain", "plain/below/rec"}),
                         [](const ::testing::TestParamInfo<BadPathRow>& info) {
                           return std::string(info.param.label);
                         });

// An empty folder would put the file at the root of the file system.
TEST_F(RecordWriterFileTest, EmptyPathIsRefused) {
  // The last check looks for the name that joining an empty folder, a slash and the file name
  // would give.
  EXPECT_EQ(writer_.Start(Mp3Config("")), -1);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, -10001);
  EXPECT_FALSE(fs::exists(std::string("/room1_") + kLocalTime + ".mp3"));
}

// Here file is the bare name expected inside a/b/rec, after the room name has been made into a
// single path component.
struct HostileNameRow {
  const char* label;
  std::string name;
  std::string file;
};
void PrintTo(const HostileNameRow& row, std::ostream* os) { *os << row.label; }

class RecordWriterHostileNameTest : public RecordWriterFileTest,
                                    public ::testing::WithParamInterface<HostileNameRow> {};

// The folder holds exactly the one file, whatever the room name says.
TEST_P(RecordWriterHostileNameTest, FileLandsInsideThePath) {
  // The folder lies three levels down so that a name climbing two levels would still land inside
  // dir_. "../../x" would put its file in "a", where Tree would find it.
  const fs::path folder = dir_ / "a" / "b" / "rec";
  ASSERT_EQ(writer_.Start(Mp3Config(folder.string(), GetParam().name)), 0);
  writer_.Stop();
  EXPECT_EQ(Tree(dir_), (std::vector<std::string>{"a", "a/b", "a/b/rec", "a/b/rec/" + GetParam().file}));
}

// The NUL row is 7 bytes long: a, NUL, slash, two dots, slash, b. The NUL and both slashes each
// become an underscore, which gives "a__.._b".
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordWriterHostileNameTest,
    ::testing::Values(HostileNameRow{"climbs_out", "../../x", ".._.._x_2024-04-15-09-05-03.mp3"},
                      HostileNameRow{"sub_folder", "a/b", "a_b_2024-04-15-09-05-03.mp3"},
                      HostileNameRow{"absolute", "/etc/x", "_etc_x_2024-04-15-09-05-03.mp3"},
                      HostileNameRow{"dot_dot", "..", ".._2024-04-15-09-05-03.mp3"},
                      HostileNameRow{"nul_inside", std::string("a\0/../b", 7), "a__.._b_2024-04-15-09-05-03.mp3"},
                      HostileNameRow{"chinese", "研发部周会", "研发部周会_2024-04-15-09-05-03.mp3"}),
    [](const ::testing::TestParamInfo<HostileNameRow>& info) { return std::string(info.param.label); });

// Matroska here too: the muxer's state must not survive a Stop.
TEST_F(RecordWriterFileTest, PacketsOutsideAnOpenFileAreReleasedAndReturnZero) {
  // One writer goes through both formats in turn, so state left over from the first recording
  // would also show in the second.
  for (const bool mkv : {false, true}) {
    const AVRecordWriteConfig config = mkv ? MkvConfig(dir_.string()) : Mp3Config(dir_.string());
    // Makes new packets on each call because a push releases the packet's data. The null checks
    // matter as much as the return value: a dropped packet that kept its data would leak in the
    // recorder.
    auto push_both = [&](const char* when) {
      Packet a = MakePacket({1, 2, 3, 4}, 1024, false);
      Packet v = MakePacket({0, 0, 0, 1, 0x65, 1}, 9000, true);
      EXPECT_EQ(writer_.PushAudio(a.get()), 0) << when;
      EXPECT_EQ(writer_.PushVideo(v.get()), 0) << when;
      EXPECT_EQ(a->data, nullptr) << when;
      EXPECT_EQ(v->data, nullptr) << when;
    };
    push_both("before Start");
    ASSERT_EQ(writer_.Start(config), 0);
    ASSERT_EQ(writer_.Stop(), 0);
    push_both("after Stop");
    EXPECT_EQ(writer_.Stop(), 0);  // a second Stop finds nothing open
  }
  EXPECT_TRUE(errors_.empty());
  // Two Stops for each of the two formats make four, so a Stop with nothing open logs success as
  // well.
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordWriteImpl Stop success"), 4);
  // Just one of the four Stops writes a trailer: the first one of the Matroska pass. The MP3 file
  // has none, and the idle Stop must not write a second one.
  EXPECT_EQ(log_.Count(kLogInfo, "[avrecord] AVRecordWriteImpl::av_write_trailer"), 1);
}

// A split whose new file cannot open leaves the writer stopped; the next
// packets are dropped without a report.
TEST_F(RecordWriterFileTest, PacketsAfterAFailedRestartAreDropped) {
  const fs::path folder = dir_ / "rec";
  AVRecordWriteConfig config = MkvConfig(folder.string());
  // One minute, so that the two minutes added below are past the limit and the next key frame asks
  // for a new file.
  config.max_record_minutes = 1;
  ASSERT_EQ(writer_.Start(config), 0);
  // The folder is swapped for a regular file while the recording is still open. The running file
  // is not affected on Linux, but the next one can no longer be created.
  fs::remove_all(folder);
  std::ofstream(folder) << "now a file";
  clock_.now += std::chrono::minutes(2);
  Packet key = MakePacket({0, 0, 0, 1, 0x65, 1}, 90000, true);
  // The push that triggers the failed split still returns 0 and releases its packet; the failure
  // reaches the owner through the error callback and the log.
  EXPECT_EQ(writer_.PushVideo(key.get()), 0);
  EXPECT_EQ(key->data, nullptr);
  EXPECT_EQ(log_.Count(kLogError, "[avrecord] AVRecordWriteImpl push video reopen failed, ret:-1"), 1);
  for (int i = 0; i < 3; ++i) {
    Packet a = MakePacket({1, 2}, 1024 * i, false);
    // The first of these is a key frame again, the kind of packet that started the split. It must
    // not make the stopped writer try once more, which would add a second error.
    Packet v = MakePacket({0, 0, 0, 1, 0x65, 2}, 90000 + 6000 * i, i == 0);
    EXPECT_EQ(writer_.PushAudio(a.get()), 0);
    EXPECT_EQ(writer_.PushVideo(v.get()), 0);
  }
  ASSERT_EQ(errors_.size(), 1u);  // the restart's own folder failure only
  EXPECT_EQ(errors_[0].code, -10001);
  EXPECT_EQ(started_.size(), 1u);
}

// ---- recordings that share a second, and files already there ----

struct SameSecondRow {
  const char* label;
  int32_t format;
  bool foreign_file_first;  // a file of the plain name exists before the first Start
  int recordings;
  std::vector<std::string> names;  // every file of the folder afterwards
};
void PrintTo(const SameSecondRow& row, std::ostream* os) { *os << row.label; }

class RecordWriterSameSecondTest : public RecordWriterFileTest, public ::testing::WithParamInterface<SameSecondRow> {};

// Returns an empty string when the file cannot be opened, so callers that need the file to exist
// have to check for that.
std::string FileBytes(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

// Every recording keeps its own file, whole, however many share the second.
TEST_P(RecordWriterSameSecondTest, NoFileIsOverwritten) {
  const SameSecondRow& row = GetParam();
  AVRecordWriteConfig config = MkvConfig(dir_.string());
  config.format = row.format;
  config.type = row.format == 0 ? 0 : 2;
  std::map<std::string, std::string> kept;  // file name -> its bytes when it was finished
  if (row.foreign_file_first) {
    // The name comes from the same function the writer is tested against, so the foreign file sits
    // exactly where the first recording would go.
    const std::string plain = RecordFileName(config, LocalTm(2024, 4, 15, 9, 5, 3));
    std::ofstream(dir_ / plain) << "somebody else's";
    kept[plain] = "somebody else's";
  }
  for (int i = 0; i < row.recordings; ++i) {
    ASSERT_EQ(writer_.Start(config), 0) << i;
    if (row.format == 0) {
      // The loop index is part of the payload, so two recordings differ in their bytes and one
      // written over another would be noticed.
      Packet p = MakePacket({0xff, 0xfb, static_cast<uint8_t>(i), 1, 2, 3}, 0, false);
      EXPECT_EQ(writer_.PushAudio(p.get()), 0);
    } else {
      Packet p = MakePacket({0, 0, 0, 1, 0x65, static_cast<uint8_t>(i)}, 0, true);
      EXPECT_EQ(writer_.PushVideo(p.get()), 0);
    }
    ASSERT_EQ(writer_.Stop(), 0);
    ASSERT_EQ(started_.size(), static_cast<size_t>(i + 1));
    const fs::path file = fs::path(started_.back()).lexically_normal();
    // Checked before the name is stored. A name seen earlier, the foreign file's included, means
    // that the writer took over an existing file.
    EXPECT_EQ(kept.count(file.filename().string()), 0u) << "reused " << file;
    kept[file.filename().string()] = FileBytes(file);
    EXPECT_FALSE(kept[file.filename().string()].empty()) << file;
  }
  EXPECT_EQ(Tree(dir_), row.names);
  // Reads every file again at the very end: a later recording must not have touched an earlier
  // one, even if its own name was new.
  for (const auto& [name, bytes] : kept) EXPECT_EQ(FileBytes(dir_ / name), bytes) << name;
  EXPECT_TRUE(errors_.empty());
}

// The number goes before the extension and counts from 1. The lists are in sorted order, where "."
// comes before "_", so the plain name stands first.
INSTANTIATE_TEST_SUITE_P(
    Rows, RecordWriterSameSecondTest,
    ::testing::Values(
        SameSecondRow{"mp3_second_recording_is_numbered", 0, false, 2,
                      {"room1_2024-04-15-09-05-03.mp3", "room1_2024-04-15-09-05-03_1.mp3"}},
        SameSecondRow{"matroska_three_recordings_count_up", 3, false, 3,
                      {"double_click_to_convert_room1_2024-04-15-09-05-03.quorvel",
                       "double_click_to_convert_room1_2024-04-15-09-05-03_1.quorvel",
                       "double_click_to_convert_room1_2024-04-15-09-05-03_2.quorvel"}},
        SameSecondRow{"a_file_already_there_is_kept", 3, true, 1,
                      {"double_click_to_convert_room1_2024-04-15-09-05-03.quorvel",
                       "double_click_to_convert_room1_2024-04-15-09-05-03_1.quorvel"}}),
    [](const ::testing::TestParamInfo<SameSecondRow>& info) { return std::string(info.param.label); });

// Writers of one room started at once from their own threads, as two
// recorders of the same second would be: the name is taken by creating the
// file, so each gets a file of its own and holds only its own packet.
struct TogetherRow {
  const char* label;
  int32_t format;
};
void PrintTo(const TogetherRow& row, std::ostream* os) { *os << row.label; }

class RecordWritersTogetherTest : public RecordWriterFileTest, public ::testing::WithParamInterface<TogetherRow> {};

// Searches by length and not as a C string, so zero bytes in the file do not end the search.
bool Holds(const std::string& bytes, const std::vector<uint8_t>& marker) {
  return bytes.find(std::string(marker.begin(), marker.end())) != std::string::npos;
}

TEST_P(RecordWritersTogetherTest, EachGetsAFileOfItsOwn) {
  constexpr int kWriters = 8;
  AVRecordWriteConfig config = MkvConfig(dir_.string());
  config.format = GetParam().format;
  config.type = config.format == 0 ? 0 : 2;
  std::vector<std::unique_ptr<AVRecordWriteImpl>> writers;
  // Sized before the threads start, so each callback writes to its own element and the vector
  // never moves. The main thread reads it after the joins.
  std::vector<std::string> paths(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    // The steady clock is real but the wall clock is the same constant for all eight, so they
    // compete for one file name.
    writers.push_back(std::make_unique<AVRecordWriteImpl>([] { return std::chrono::steady_clock::now(); },
                                                          [] { return kWallTime; }));
    writers.back()->SetOnStartCallback([&paths, i](const std::string& path) { paths[i] = path; });
  }
  // The bytes of writer i's packet after its start code, which the muxer
  // may rewrite.
  const auto marker = [](int i) { return std::vector<uint8_t>{0x65, 0xA5, 0x5A, static_cast<uint8_t>(0xC0 + i), 0x3C}; };
  const auto packet = [&marker](int i) {
    std::vector<uint8_t> bytes{0, 0, 0, 1};
    const std::vector<uint8_t> tail = marker(i);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  // A start barrier: each thread counts itself in and then spins until all eight are there, which
  // makes the calls to Start overlap as much as possible.
  std::atomic<int> ready{0};
  std::atomic<int> started{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kWriters) std::this_thread::yield();
      // A thread whose Start fails leaves the count short, and the main thread asserts on it after
      // the joins. Otherwise its empty path would confuse the checks that follow.
      if (writers[i]->Start(config) != 0) return;
      ++started;
      Packet p = MakePacket(packet(i), 0, config.format != 0);
      if (config.format == 0) {
        writers[i]->PushAudio(p.get());
      } else {
        writers[i]->PushVideo(p.get());
      }
      writers[i]->Stop();
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_EQ(started.load(), kWriters);
  // Eight entries in the folder mean that no two writers shared a file and no name that was tried
  // and given up was left behind.
  EXPECT_EQ(Tree(dir_).size(), static_cast<size_t>(kWriters)) << ::testing::PrintToString(Tree(dir_));
  for (int i = 0; i < kWriters; ++i) {
    const std::string bytes = FileBytes(paths[i]);
    EXPECT_TRUE(Holds(bytes, marker(i))) << paths[i] << " lost writer " << i << "'s packet";
    // Markers differ in one byte, 0xC0 to 0xC7, so finding another writer's marker shows that two
    // writers wrote to the same file.
    for (int j = 0; j < kWriters; ++j) {
      if (j == i) continue;
      EXPECT_FALSE(Holds(bytes, marker(j))) << paths[i] << " holds writer " << j << "'s packet";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, RecordWritersTogetherTest,
                         ::testing::Values(TogetherRow{"mp3", 0}, TogetherRow{"matroska", 3}),
                         [](const ::testing::TestParamInfo<TogetherRow>& info) { return std::string(info.param.label); });

// ---- a stream that cannot open ----

struct StreamFailureRow {
  const char* label;
  int32_t width;
  int32_t height;
};
void PrintTo(const StreamFailureRow& row, std::ostream* os) { *os << row.label; }

class RecordWriterStreamFailureTest : public RecordWriterFileTest,
                                      public ::testing::WithParamInterface<StreamFailureRow> {};

// The video encoder context refuses the size: the failure is reported and
// nothing is left in the folder.
TEST_P(RecordWriterStreamFailureTest, IsReportedAndLeavesNoFile) {
  // Everything except the size stays valid, so the folder can be used and the failure comes from
  // the stream.
  AVRecordWriteConfig config = MkvConfig(dir_.string());
  config.width = GetParam().width;
  config.height = GetParam().height;
  // Any negative value will do, since the exact code belongs to the codec library. The report is
  // fixed: an error without a code of its own becomes -1 and "AVRecordFailed".
  EXPECT_LT(writer_.Start(config), 0);
  ASSERT_EQ(errors_.size(), 1u);
  EXPECT_EQ(errors_[0].code, -1);
  EXPECT_EQ(errors_[0].text, "AVRecordFailed");
  EXPECT_TRUE(started_.empty());
  // A recording that never got going must not leave an empty file behind for the user to find.
  EXPECT_TRUE(Tree(dir_).empty()) << ::testing::PrintToString(Tree(dir_));
  Packet p = MakePacket({0, 0, 0, 1, 0x65, 1}, 0, true);
  EXPECT_EQ(writer_.PushVideo(p.get()), 0);  // dropped: nothing is open
}

// Each row breaks one dimension and keeps the other at its usual value, so a failure points to a
// single cause.
INSTANTIATE_TEST_SUITE_P(Rows, RecordWriterStreamFailureTest,
                         ::testing::Values(StreamFailureRow{"width_0", 0, 240}, StreamFailureRow{"odd_width", 321, 240},
                                           StreamFailureRow{"odd_height", 320, 241}),
                         [](const ::testing::TestParamInfo<StreamFailureRow>& info) {
                           return std::string(info.param.label);
                         });

// The owner's Stop lands between the video thread's split decision and the
// split itself (here from the log line that announces the split).
AVRecordWriteImpl* g_stop_on_split = nullptr;
// The log callback is a plain function pointer and cannot capture anything, so the writer is
// reached through the global.
void StopOnSplitLine(int32_t /*level*/, const char* text) {
  if (g_stop_on_split != nullptr && std::strstr(text, "write video frame max_record_minutes") != nullptr) {
    // Runs inside the writer's own log call, on the thread that is in PushVideo. If that line were
    // logged while holding a plain mutex that Stop also takes, the test would hang here.
    g_stop_on_split->Stop();
  }
}

TEST(RecordWriterSplitTest, AStopMeetingASplitIsNotUndoneByANewFile) {
  setenv("TZ", kZone, 1);
  tzset();
  char pattern[] = "/tmp/brisko_writer_split_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  ManualClock clock;
  std::time_t wall = kWallTime;
  // Each reading is one second later than the last, so a wrongly opened second file would get a
  // new name and be seen in the count below.
  AVRecordWriteImpl writer(clock.Fn(), [&wall] { return wall++; });
  int starts = 0;
  writer.SetOnStartCallback([&starts](const std::string&) { ++starts; });
  AVRecordWriteConfig config;
  config.format = 3;
  config.type = 2;
  config.name = "room1";
  config.path = (dir / "rec").string();
  config.max_record_minutes = 1;
  config.bitrate = 500;
  config.width = 320;
  config.height = 240;
  config.gop = 75;
  ASSERT_EQ(writer.Start(config), 0);

  testing::ResetLogCallback();
  // The hook is set after Start, so the first recording opens undisturbed and the Stop can come
  // only from the split line.
  g_stop_on_split = &writer;
  SetLogCallback(&StopOnSplitLine);
  clock.now += std::chrono::minutes(2);
  Packet key = MakePacket({0, 0, 0, 1, 0x65, 1}, 90000, true);
  EXPECT_EQ(writer.PushVideo(key.get()), 0);
  EXPECT_EQ(key->data, nullptr);
  // Cleared before the local writer goes away, so that no later log line can reach it through a
  // stale pointer.
  g_stop_on_split = nullptr;
  testing::ResetLogCallback();

  // Stopped it stays: no second file, later packets dropped.
  EXPECT_EQ(starts, 1);
  // Another key frame, since that is the kind of packet which could open a file if the split were
  // still pending.
  Packet later = MakePacket({0, 0, 0, 1, 0x65, 2}, 96000, true);
  EXPECT_EQ(writer.PushVideo(later.get()), 0);
  EXPECT_EQ(starts, 1);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "rec")) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 1u);
  writer.Stop();
  fs::remove_all(dir);
}

// The recorder's three threads: audio and video pushing while the video
// thread splits the file, and the clock read beside them.
TEST(RecordWriterThreadsTest, StreamsInterleaveThroughASplit) {
  char pattern[] = "/tmp/brisko_writer_threads_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  // Atomic because the main thread moves it while the clock thread reads it through the writer.
  std::atomic<int64_t> now_ms{0};
  // Each Start and each split takes its own second, so the two files differ in name without
  // needing a number.
  std::atomic<std::time_t> wall{kWallTime};
  AVRecordWriteImpl writer(
      [&now_ms] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); },
      [&wall] { return wall.fetch_add(1); });
  std::atomic<int> errors{0};
  std::atomic<int> starts{0};
  writer.SetOnErrorCallback([&errors](int32_t, const std::string&) { ++errors; });
  writer.SetOnStartCallback([&starts](const std::string&) { ++starts; });
  AVRecordWriteConfig config;
  config.format = 3;
  config.type = 2;
  config.name = "room1";
  config.path = (dir / "rec").string();
  config.max_record_minutes = 1;
  config.bitrate = 500;
  config.width = 320;
  config.height = 240;
  config.gop = 15;
  ASSERT_EQ(writer.Start(config), 0);
  writer.UpdateTimer();

  constexpr int kPictures = 300;
  std::atomic<bool> done{false};
  std::atomic<int> failed{0};
  std::thread audio([&] {
    // Covers the same time as the pictures: 300 * 67 ms is 20100 ms, at 48 ticks per millisecond
    // 964800. In steps of 1024 that makes 943 packets.
    for (int64_t pts = 0; pts < kPictures * 67 * 48; pts += 1024) {
      Packet p = MakePacket({1, 2, 3, 4, 5, 6, 7, 8}, pts, false);
      if (writer.PushAudio(p.get()) != 0) ++failed;
    }
  });
  std::thread clock([&] {
    int64_t last = 0;
    while (!done.load()) {
      const int64_t t = writer.CurrentTimestamp();
      // The loop reads far more often than the clock moves, so this holds only if repeated
      // readings within one millisecond still go up.
      if (t <= last) ++failed;
      last = t;
    }
  });
  for (int i = 0; i < kPictures; ++i) {
    // Picture 150 is a key frame, as 150 % 15 is 0, so it makes the split itself. About 10 seconds
    // follow it, too few for a third file.
    if (i == kPictures / 2) now_ms += 2 * 60000;  // past the limit: the next key frame splits
    now_ms += 67;
    Packet p = MakePacket({0, 0, 0, 1, 0x65, 1, 2, 3}, static_cast<int64_t>(i) * 67 * 90, i % 15 == 0);
    if (writer.PushVideo(p.get()) != 0) ++failed;
  }
  // All pushing ends before Stop, and the clock thread is let go only after the audio has
  // finished, so it runs beside the whole split.
  audio.join();
  done = true;
  clock.join();
  EXPECT_EQ(writer.Stop(), 0);
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(errors.load(), 0);
  // One call for the first file and one for the split; the folder must hold the same two files.
  EXPECT_EQ(starts.load(), 2);
  size_t files = 0;
  for (const auto& entry : fs::directory_iterator(dir / "rec")) files += entry.is_regular_file() ? 1 : 0;
  EXPECT_EQ(files, 2u);
  fs::remove_all(dir);
}

}  // namespace record_writer_test
}  // namespace brisko
