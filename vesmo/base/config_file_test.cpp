/*
 * Runs ConfigFile on real files in a temporary folder: a text is written and opened, then checked
 * through the getters or by reading the file back after a setter. Together the cases pin the line
 * rules: the last definition of a key counts, a line whose first character after blanks is #
 * defines nothing, and a setter rewrites just the line that defines its key. The tests at the end
 * keep apart two states of the object, the lines as read and the values parsed from them, because
 * a failed write or a reload moves one without the other.
 */
#include "vesmo/base/config_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vesmo {
namespace {

// The six lines: a=1; two blanks then # b=2; an empty line; c = x # y; a = 3; d.
constexpr char kSixLines[] = "a=1\n  # b=2\n\nc = x # y\na = 3\nd\n";

// The row loops open the one file_ again and again, so a row also depends on Open replacing what
// the row before it left behind; lines that stayed would show up in the next comparison.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "config_file_test.XXXXXX";
    // mkdtemp writes the final name over the X characters, so it needs a writable buffer, and
    // pattern holds the real folder only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/options.cfg";
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::string& content) {
    // The stream closes when it goes out of scope, so the text has reached the file before a test
    // opens it. Truncating drops the previous row's text.
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << content;
  }
  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
  }
  // A file of one key "v" with the value.
  void OpenValue(const std::string& value) {
    // An empty value still writes "v = ", a key that is defined with nothing after it. That is a
    // different case from a missing key, which the getter tests ask for separately.
    Write("v = " + value + "\n");
    ASSERT_TRUE(file_.Open(path_));
  }

  std::string dir_;
  std::string path_;
  ConfigFile file_;
};

TEST_F(ConfigFileTest, ReadsTheLastDefinitionOfEveryKeyLine) {
  struct Row {
    const char* name;
    const char* key;
    bool defined;
    const char* value;
  };
  // Key a stands on the first and fifth lines, with 1 and then 3, so a reader that kept the first
  // definition would return 1.
  const Row rows[] = {
      {"a later definition wins", "a", true, "3"},
      {"a # inside a value is text", "c", true, "x # y"},
      {"a line without = is key and value", "d", true, "d"},
      {"a commented-out key is undefined", "b", false, ""},
      {"a comment's text is no key", "# b", false, ""},
      {"no empty key", "", false, ""},
  };
  Write(kSixLines);
  ASSERT_TRUE(file_.Open(path_));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The preset text shows whether a failed read wrote to its output: for an undefined key it
    // must still be there afterwards.
    std::string value = "unchanged";
    EXPECT_EQ(file_.GetString(row.key, value), row.defined);
    EXPECT_EQ(value, row.defined ? row.value : "unchanged");
  }
}

TEST_F(ConfigFileTest, CarriageReturnsStayAtTheEndOfValues) {
  // Lines are cut at the line feed alone, so each of these keeps its \r as the last character. In
  // the third one trimming stops at the \r, and the blank before it survives.
  Write("t=true\r\nn=7\r\ns = text \r\nk\r\n");
  ASSERT_TRUE(file_.Open(path_));
  bool flag = true;
  EXPECT_FALSE(file_.GetBool("t", flag)) << "true followed by a carriage return is no boolean";
  EXPECT_TRUE(flag);
  int32_t number = 0;
  // The number ends at the first character that is no digit, so "7\r" reads as 7, while a boolean
  // has to match as a whole.
  EXPECT_TRUE(file_.GetInt("n", number));
  EXPECT_EQ(number, 7);
  std::string text;
  EXPECT_TRUE(file_.GetString("s", text));
  EXPECT_EQ(text, "text \r") << "only spaces and tabs are trimmed";
  // A line without = is its own key, so here the \r is part of the key as well, and plain "k" is
  // not defined.
  EXPECT_TRUE(file_.GetString("k\r", text));
  EXPECT_FALSE(file_.GetString("k", text));
}

TEST_F(ConfigFileTest, GetIntTakesTheLeadingDecimalNumber) {
  struct Row {
    const char* name;
    const char* value;
    bool ok;
    int32_t expected;
  };
  // The smallest value is spelled -2147483647 - 1 because 2147483648 does not fit an int before
  // the minus is applied to it.
  const Row rows[] = {
      {"letters are no number", "abc", false, 0},
      {"text after a blank is ignored", "42 abc", true, 42},
      {"text right after the digits is ignored", "12fps", true, 12},
      {"a carriage return is ignored", "7\r", true, 7},
      {"negative", "-17", true, -17},
      {"plus sign", "+5", true, 5},
      {"leading zeros are decimal", "010", true, 10},
      {"largest 32-bit value", "2147483647", true, 2147483647},
      {"smallest 32-bit value", "-2147483648", true, -2147483647 - 1},
      {"above 32 bits", "2147483648", false, 0},
      {"below 32 bits", "-2147483649", false, 0},
      {"empty value", "", false, 0},
      {"a sign alone", "-", false, 0},
      {"two signs", "+-3", false, 0},
      {"letters before digits", "x1", false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenValue(row.value);
    // No row expects 99, so finding it afterwards proves that a refused value left the output
    // alone.
    int32_t out = 99;
    EXPECT_EQ(file_.GetInt("v", out), row.ok);
    EXPECT_EQ(out, row.ok ? row.expected : 99);
  }
  int32_t out = 99;
  EXPECT_FALSE(file_.GetInt("missing", out));
  EXPECT_EQ(out, 99);
}

TEST_F(ConfigFileTest, GetFloatAndGetDoubleTakeTheLeadingNumber) {
  struct Row {
    const char* name;
    const char* value;
    bool float_ok;
    bool double_ok;
    double expected;
  };
  // 1e39 lies above the largest float, about 3.4e38, but well inside double, so it is the row
  // where the two getters must disagree. The other accepted values are exact in binary, which
  // allows the comparison without a tolerance.
  const Row rows[] = {
      {"decimal fraction", "1.5", true, true, 1.5},
      {"exponent and trailing text", "2.5e3 kbps", true, true, 2500},
      {"fraction without integer digits", ".25", true, true, 0.25},
      {"negative", "-0.75", true, true, -0.75},
      {"integer", "7", true, true, 7},
      {"letters are no number", "abc", false, false, 0},
      {"not a number is no number", "nan", false, false, 0},
      {"infinity is no number", "inf", false, false, 0},
      {"a point alone", ".", false, false, 0},
      {"beyond float, within double", "1e39", false, true, 1e39},
      {"beyond double", "1e999", false, false, 0},
      {"empty value", "", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenValue(row.value);
    float f = 99;
    double d = 99;
    EXPECT_EQ(file_.GetFloat("v", f), row.float_ok);
    EXPECT_EQ(file_.GetDouble("v", d), row.double_ok);
    // The cast runs just for rows a float can hold; 1e39 takes the other branch and is never
    // converted.
    EXPECT_EQ(f, row.float_ok ? static_cast<float>(row.expected) : 99.0f);
    EXPECT_EQ(d, row.double_ok ? row.expected : 99.0);
  }
}

TEST_F(ConfigFileTest, GetBoolTakesOnlyTrueAndFalse) {
  struct Row {
    const char* name;
    const char* value;
    bool ok;
    bool expected;
  };
  const Row rows[] = {
      {"true", "true", true, true},
      {"false", "false", true, false},
      {"case matters", "True", false, false},
      {"digits are no boolean", "1", false, false},
      {"yes is no boolean", "yes", false, false},
      {"trailing text", "true x", false, false},
      {"empty value", "", false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenValue(row.value);
    // Both starting values are needed: if out began only as false, a refused read that wrote false
    // would go unnoticed.
    for (const bool before : {false, true}) {
      bool out = before;
      EXPECT_EQ(file_.GetBool("v", out), row.ok);
      EXPECT_EQ(out, row.ok ? row.expected : before);
    }
  }
}

TEST_F(ConfigFileTest, GetListAppendsTheTrimmedNonEmptyPieces) {
  struct Row {
    const char* name;
    const char* value;
    const char* separators;
    std::vector<std::string> appended;
  };
  // In the first row the commas cut "a , , b ," into "a ", " ", " b " and "". Trimming comes
  // before the check for emptiness, so the blank second piece goes too and a and b remain.
  const Row rows[] = {
      {"empty pieces and blanks are dropped", "a , , b ,", ",", {"a", "b"}},
      {"every separator character cuts", "1;2, 3", ",;", {"1", "2", "3"}},
      {"no separators: the whole value", "a b", "", {"a b"}},
      {"an empty value appends nothing", "", ",", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    OpenValue(row.value);
    // The output starts with an item, so a getter that cleared the list instead of appending would
    // lose it.
    std::vector<std::string> out = {"kept"};
    EXPECT_TRUE(file_.GetList("v", row.separators, out));
    std::vector<std::string> expected = {"kept"};
    expected.insert(expected.end(), row.appended.begin(), row.appended.end());
    EXPECT_EQ(out, expected);
  }
  std::vector<std::string> out = {"kept"};
  // A missing key returns false, whereas a defined key with an empty value returns true and
  // appends nothing.
  EXPECT_FALSE(file_.GetList("missing", ",", out));
  EXPECT_EQ(out, std::vector<std::string>{"kept"});
}

TEST_F(ConfigFileTest, SplitDropsEmptyPiecesButTheLast) {
  struct Row {
    const char* name;
    const char* text;
    const char* delimiters;
    std::vector<std::string> pieces;
  };
  // Only the final piece may be empty: "a b " ends in a delimiter and gives a third, empty piece,
  // while the gap in "a  b" and the start of ",a" give none. By the same rule an empty text is one
  // empty final piece.
  const Row rows[] = {
      {"two delimiters in a row", "a  b", " ", {"a", "b"}},
      {"a trailing delimiter gives a final empty piece", "a b ", " ", {"a", "b", ""}},
      {"a leading delimiter gives no piece", ",a", ",", {"a"}},
      {"every delimiter character cuts", "a,b;c", ",;", {"a", "b", "c"}},
      {"no delimiter in the text", "abc", ",", {"abc"}},
      {"an empty text is one empty piece", "", ",", {""}},
      {"no delimiters: the whole text", "a,b", "", {"a,b"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(ConfigFile::Split(row.text, row.delimiters), row.pieces);
  }
}

TEST_F(ConfigFileTest, SetValueRewritesOnlyTheLineThatDefinesTheKey) {
  struct Row {
    const char* name;
    const char* content;
    const char* key;
    const char* text;
    const char* rewritten;
  };
  // The line is kept up to and including its first =, then come one blank and the new text: "a =
  // 3" becomes "a = 9", but "k=1" becomes "k= 2". A line without = gets " = " added. The old value
  // goes with its \r, so the rewritten line ends in a plain line feed.
  const Row rows[] = {
      {"the last definition, at line index 4", kSixLines, "a", "9",
       "a=1\n  # b=2\n\nc = x # y\na = 9\nd\n"},
      {"everything after the first = is replaced", kSixLines, "c", "y = z",
       "a=1\n  # b=2\n\nc = y = z\na = 3\nd\n"},
      {"a line without = keeps its key", kSixLines, "d", "5", "a=1\n  # b=2\n\nc = x # y\na = 3\nd = 5\n"},
      {"an empty text", kSixLines, "c", "", "a=1\n  # b=2\n\nc = \na = 3\nd\n"},
      {"the file gains its final line feed", "k=1", "k", "2", "k= 2\n"},
      {"carriage returns of other lines stay", "x=1\r\nk=1\r\n", "k", "2", "x=1\r\nk= 2\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write(row.content);
    ASSERT_TRUE(file_.Open(path_));
    EXPECT_TRUE(file_.SetValue(row.key, row.text));
    EXPECT_EQ(Read(), row.rewritten);
    std::string value;
    // No Parse call stands between the setter and this read, so a successful SetValue has to bring
    // the parsed value up to date itself.
    EXPECT_TRUE(file_.GetString(row.key, value));
    EXPECT_EQ(value, row.text);
  }
}

TEST_F(ConfigFileTest, SetValueRefusesAKeyTheFileDoesNotDefine) {
  // Key b occurs only in the commented-out line, which must not be taken for its definition and
  // rewritten.
  for (const char* key : {"e", "b", ""}) {
    SCOPED_TRACE(key);
    Write(kSixLines);
    ASSERT_TRUE(file_.Open(path_));
    EXPECT_FALSE(file_.SetValue(key, "9"));
    EXPECT_EQ(Read(), kSixLines);
    std::string value;
    EXPECT_FALSE(file_.GetString(key, value));
  }
}

TEST_F(ConfigFileTest, SetListJoinsTheItemsWithTheSeparator) {
  struct Row {
    const char* name;
    std::vector<std::string> items;
    const char* line;
  };
  // With no items the line keeps its key and an empty value, so the key stays defined and reading
  // it back succeeds with an empty list.
  const Row rows[] = {
      {"between neighbours only", {"1", "2", "3"}, "l = 1, 2, 3\n"},
      {"one item", {"1"}, "l = 1\n"},
      {"no items", {}, "l = \n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write("l = x\n");
    ASSERT_TRUE(file_.Open(path_));
    EXPECT_TRUE(file_.SetList("l", ", ", row.items));
    EXPECT_EQ(Read(), row.line);
    std::vector<std::string> items;
    // The list was joined with ", " and is cut here at "," alone; the blank left before each later
    // item is removed by trimming.
    EXPECT_TRUE(file_.GetList("l", ",", items));
    EXPECT_EQ(items, row.items);
  }
}

TEST_F(ConfigFileTest, AFailedRewriteKeepsTheChangedLineForTheNextOne) {
  Write(kSixLines);
  ASSERT_TRUE(file_.Open(path_));
  // A folder where the file was cannot be written as a file.
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  // The write fails after the line in memory has been changed. The parsed value stays at 3, so
  // getters go on returning what was last written or read.
  EXPECT_FALSE(file_.SetValue("a", "9"));
  std::string value;
  EXPECT_TRUE(file_.GetString("a", value));
  EXPECT_EQ(value, "3");

  // The folder is empty, so a plain remove frees the path and the next write can create the file
  // there.
  std::filesystem::remove(path_);
  // A rewrite puts out all the lines in memory, so setting c also delivers the pending a = 9, and
  // the value of a follows with it.
  EXPECT_TRUE(file_.SetValue("c", "z"));
  EXPECT_EQ(Read(), "a=1\n  # b=2\n\nc = z\na = 9\nd\n");
  EXPECT_TRUE(file_.GetString("a", value));
  EXPECT_EQ(value, "9");
}

TEST_F(ConfigFileTest, OpenFailsWithoutAReadableFile) {
  struct Row {
    const char* name;
    std::string path;
  };
  // On Linux a folder can often be opened for reading, with the failure coming only at the first
  // read, so it is a case apart from a missing file.
  std::filesystem::create_directory(dir_ + "/folder");
  const Row rows[] = {
      {"an empty path", ""},
      {"a missing file", dir_ + "/missing.cfg"},
      {"a folder", dir_ + "/folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new object for each row makes sure that no earlier successful Open can answer for key a.
    ConfigFile file;
    EXPECT_FALSE(file.Open(row.path));
    std::string value;
    EXPECT_FALSE(file.GetString("a", value));
  }
}

TEST_F(ConfigFileTest, AFailedReloadKeepsWhatWasRead) {
  Write(kSixLines);
  ASSERT_TRUE(file_.Open(path_));
  std::filesystem::remove(path_);
  EXPECT_FALSE(file_.Reload());
  // Parsing again after the failed reload works on the lines kept from Open; had Reload emptied
  // them first, key a would vanish here.
  file_.Parse();
  std::string value;
  EXPECT_TRUE(file_.GetString("a", value));
  EXPECT_EQ(value, "3");
  EXPECT_FALSE(file_.SetValue("e", "1")) << "the line index was kept too";
  // The file does not exist at this point, so its whole content, not just line a, has to come from
  // the kept lines.
  EXPECT_TRUE(file_.SetValue("a", "4"));
  EXPECT_EQ(Read(), "a=1\n  # b=2\n\nc = x # y\na = 4\nd\n");
}

TEST_F(ConfigFileTest, ValuesChangeOnlyWhenTheReadLinesAreParsed) {
  Write("a = 1\n");
  ASSERT_TRUE(file_.Open(path_));
  Write("a = 2\n");
  // Reload replaces the lines but not the values, so the getter still says 1 until Parse runs.
  // Open does both steps.
  EXPECT_TRUE(file_.Reload());
  std::string value;
  EXPECT_TRUE(file_.GetString("a", value));
  EXPECT_EQ(value, "1");
  file_.Parse();
  EXPECT_TRUE(file_.GetString("a", value));
  EXPECT_EQ(value, "2");
}

}  // namespace
}  // namespace vesmo
