/*
 * Exercises the process-wide preference store through its public calls, checking results both
 * through the getters and in the JSON file on disk. The fixture points the one shared store at a
 * folder inside a temporary directory. Pointing it there again makes the store forget what it
 * holds in memory, so whatever a test reads after a reload has to come from the file. A
 * parameterized suite on the same fixture stores one JSON value and reads it back as a flag, a
 * number and a text. Since the tests share one store, they rely on running one after another
 * within a process.
 */
#include "platform/foundation/user_defaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace platform::foundation {
namespace {

using nlohmann::json;

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// Makes the parent folder first, because the fixture leaves it missing. The stream is a temporary,
// so the text is flushed and the file closed by the end of the statement, before the caller
// reloads.
void writeFile(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The process-wide store pointed at a fresh folder for each test.
class UserDefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.isValid());
    // The "prefs" folder is only named here, not created, so synchronize() has to cope with a
    // missing folder.
    folder_ = temp_.path().toStdString() + "/prefs";
    defaults().setStorageDirectoryForTesting(folder_);
  }
  // Runs before temp_ is destroyed, so the shared store lets go of the folder before it is
  // deleted.
  void TearDown() override { defaults().setStorageDirectoryForTesting(""); }

  static UserDefaults& defaults() { return UserDefaults::standard(); }
  std::filesystem::path file() const { return std::filesystem::path(folder_) / UserDefaults::kFileName; }
  // Setting the same folder again drops the values in memory, including changes that were not
  // synchronized.
  void reload() { defaults().setStorageDirectoryForTesting(folder_); }

  QTemporaryDir temp_;
  std::string folder_;
};

TEST_F(UserDefaultsTest, SynchronizedValuesSurviveAReloadWithTheirTypes) {
  defaults().setBool("ShareNeedFull", true);
  // This is -(2^53 + 1), which a double cannot hold: a detour through floating point would come
  // back as -9007199254740992.
  defaults().setInteger("count", -9007199254740993);
  defaults().setDouble("ratio", 2.5);
  defaults().setString("name", "张三");
  defaults().setObject("extra", {{"list", {1, 2}}});
  // The setters so far may only have changed memory.
  ASSERT_FALSE(std::filesystem::exists(folder_));
  ASSERT_TRUE(defaults().synchronize());  // creates the missing folder

  reload();
  EXPECT_TRUE(defaults().boolForKey("ShareNeedFull"));
  EXPECT_EQ(defaults().integerForKey("count"), -9007199254740993);
  EXPECT_EQ(defaults().doubleForKey("ratio"), 2.5);
  EXPECT_EQ(defaults().stringForKey("name"), "张三");
  EXPECT_EQ(defaults().objectForKey("extra"), json({{"list", {1, 2}}}));
  // boolForKey() would also read a stored 1 as true, so only the raw JSON shows that the flag kept
  // its type.
  const json onDisk = json::parse(readFile(file()));
  EXPECT_TRUE(onDisk.at("ShareNeedFull").is_boolean());
  // Only the store's own file is left behind: no temporary files.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_), {}), 1);
}

TEST_F(UserDefaultsTest, ChangesWithoutSynchronizeAreNotWritten) {
  defaults().setBool("flag", true);
  EXPECT_FALSE(std::filesystem::exists(file()));
  reload();
  EXPECT_FALSE(defaults().boolForKey("flag"));
}

TEST_F(UserDefaultsTest, MissingKeysReadAsDefaults) {
  EXPECT_FALSE(defaults().boolForKey("ProfessionalAudio"));
  EXPECT_EQ(defaults().integerForKey("missing"), 0);
  EXPECT_EQ(defaults().doubleForKey("missing"), 0.0);
  EXPECT_EQ(defaults().stringForKey("missing"), std::nullopt);
  EXPECT_TRUE(defaults().objectForKey("missing").is_null());
}

TEST_F(UserDefaultsTest, RemovedKeysStayRemovedAfterAReload) {
  defaults().setBool("ProfessionalAudio", true);
  defaults().setBool("ShareNeedFull", true);
  defaults().setString("other", "x");
  // Puts all three keys on disk first, so the removals below have to take them out of an existing
  // file.
  ASSERT_TRUE(defaults().synchronize());

  defaults().removeObjectForKey("ProfessionalAudio");
  // Covers the second way to remove a key: storing null.
  defaults().setObject("other", nullptr);
  ASSERT_TRUE(defaults().synchronize());
  reload();
  EXPECT_TRUE(defaults().objectForKey("ProfessionalAudio").is_null());
  EXPECT_TRUE(defaults().objectForKey("other").is_null());
  EXPECT_TRUE(defaults().boolForKey("ShareNeedFull"));
}

// One stored JSON value and what each getter must make of it; an empty asString means the value
// has no reading as text.
struct MistypedCase {
  const char* name;
  json stored;
  bool asBool;
  int64_t asInteger;
  std::optional<std::string> asString;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const MistypedCase& row, std::ostream* os) { *os << row.name; }

class UserDefaultsMistypedTest : public UserDefaultsTest, public ::testing::WithParamInterface<MistypedCase> {};

TEST_P(UserDefaultsMistypedTest, ReadsLikeThePlatform) {
  const MistypedCase& row = GetParam();
  // setObject() keeps the JSON type of the row, so the conversion under test happens in the
  // getters.
  defaults().setObject("key", row.stored);
  EXPECT_EQ(defaults().boolForKey("key"), row.asBool);
  EXPECT_EQ(defaults().integerForKey("key"), row.asInteger);
  EXPECT_EQ(defaults().stringForKey("key"), row.asString);
}

// The flag and number readings of a text are independent: "YES" is true yet has no leading number,
// so it reads 0, while "12abc" gives 12. A stored true becomes the text "1", not "true".
const MistypedCase kMistypedCases[] = {
    {"NonZeroNumberIsTrue", json(2), true, 2, "2"},
    {"ZeroIsFalse", json(0), false, 0, "0"},
    {"FloatTruncatesAsInteger", json(2.75), true, 2, "2.75"},
    {"TrueIsOne", json(true), true, 1, "1"},
    {"YesTextIsTrue", json("YES"), true, 0, "YES"},
    {"TrueTextIsTrue", json("true"), true, 0, "true"},
    {"OneTextIsTrue", json("1"), true, 1, "1"},
    {"NoTextIsFalse", json("no"), false, 0, "no"},
    {"TextLeadingNumber", json("12abc"), true, 12, "12abc"},
    {"ArrayReadsAsNothing", json::array({1}), false, 0, std::nullopt},
};

// The row names become part of the test names, so they must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(Values, UserDefaultsMistypedTest, ::testing::ValuesIn(kMistypedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserDefaultsTest, CorruptFileReadsEmptyAndIsMovedAsideOnTheFirstChange) {
  // Cut off in the middle of a literal, so parsing fails.
  const std::string garbage = "{\"ShareNeedFull\": tru";
  writeFile(file(), garbage);
  reload();

  EXPECT_FALSE(defaults().boolForKey("ShareNeedFull"));
  // Nothing has changed yet, so this succeeds without writing.
  EXPECT_TRUE(defaults().synchronize());
  EXPECT_EQ(readFile(file()), garbage) << "reading alone must not touch the file";

  defaults().setBool("RefuseAudioGain", true);
  const std::filesystem::path aside = file().string() + UserDefaults::kCorruptSuffix;
  // Checked before synchronize(): the setter itself moves the bad file aside.
  EXPECT_EQ(readFile(aside), garbage);
  ASSERT_TRUE(defaults().synchronize());
  reload();
  EXPECT_TRUE(defaults().boolForKey("RefuseAudioGain"));
  EXPECT_EQ(readFile(aside), garbage);
}

TEST_F(UserDefaultsTest, JsonThatIsNotAnObjectCountsAsCorrupt) {
  // Parses without error, but the top level is an array and so cannot hold keys.
  writeFile(file(), "[1, 2]");
  reload();
  defaults().removeObjectForKey("absent");  // not a change: the file stays
  EXPECT_TRUE(std::filesystem::exists(file()));
  defaults().setInteger("n", 1);
  EXPECT_EQ(readFile(file().string() + UserDefaults::kCorruptSuffix), "[1, 2]");
}

TEST_F(UserDefaultsTest, ConcurrentSettersAllLand) {
  constexpr int kThreads = 8;
  constexpr int kKeysPerThread = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Takes t by value, since the loop goes on changing it while the thread runs.
    threads.emplace_back([t] {
      for (int k = 0; k < kKeysPerThread; ++k) {
        const std::string key = "t" + std::to_string(t) + "k" + std::to_string(k);
        // Each key gets its own number: thread 0 ends at 199 and thread 1 starts at 200, so a
        // value under the wrong key shows up.
        defaults().setInteger(key, t * kKeysPerThread + k);
        EXPECT_EQ(defaults().integerForKey(key), t * kKeysPerThread + k);
        // True for k = 0, 50, 100 and 150, which mixes file writes with the other threads'
        // changes.
        if (k % 50 == 0) {
          EXPECT_TRUE(defaults().synchronize());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Needed for the keys set after the last synchronize() inside the threads.
  ASSERT_TRUE(defaults().synchronize());

  reload();
  for (int t = 0; t < kThreads; ++t) {
    for (int k = 0; k < kKeysPerThread; ++k) {
      ASSERT_EQ(defaults().integerForKey("t" + std::to_string(t) + "k" + std::to_string(k)), t * kKeysPerThread + k);
    }
  }
}

TEST_F(UserDefaultsTest, DefaultFileIsUnderTheXdgConfigFolder) {
  // Undoes the folder chosen in SetUp(), so the path comes from the environment again.
  defaults().setStorageDirectoryForTesting("");
  EXPECT_EQ(defaults().filePath(), std::string(std::getenv("XDG_CONFIG_HOME")) + "/corandel/user-defaults.json");
}

}  // namespace
}  // namespace platform::foundation
