/*
 * Runs the toolbox's data, colour, file, chat and name functions mostly through tables of named
 * rows, each row holding an input and its expected result. The file tests use a private data
 * folder and a message handler that captures console lines, because the writer reports its outcome
 * only there. The chat tests change the shared meeting and room singletons. Both fixtures put the
 * shared state back in TearDown, so the order of tests does not matter.
 */
#include "app/core/wdsdk_common_tool.h"

#include "app/rtc_bridge/qv_meeting_manager.h"
#include "app/rtc_bridge/qvm_user_model.h"
#include "app/signalling/qv_meeting_crt_room_info_mgr.h"
#include "app/signalling/qv_meeting_socket_model_meeting_info.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

#include <optional>
#include <vector>

using nlohmann::json;

namespace {

// Names each generated test after its row. GoogleTest wants such names unique within a suite and
// free of blanks and punctuation, so new rows need a plain word here.
template <class T>
std::string rowName(const testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// --- isNULL ---

struct NullTextCase {
  const char* name;
  const char* text;
  bool expected;
};

class IsNullTextTest : public testing::TestWithParam<NullTextCase> {};

// One text goes through the std::string, optional and json overloads, which must agree. The
// pointer overload is covered by the next test.
TEST_P(IsNullTextTest, RecognisesTheTenNullTexts) {
  const std::string text = GetParam().text;
  EXPECT_EQ(WdSDKCommonTool::isNULL(text), GetParam().expected);
  EXPECT_EQ(WdSDKCommonTool::isNULL(std::optional<std::string>(text)), GetParam().expected);
  EXPECT_EQ(WdSDKCommonTool::isNULL(json(text)), GetParam().expected);
}

// Besides the ten null texts, the rows hold near misses: a leading blank, another letter case,
// square brackets and "nil" must all stay ordinary texts.
INSTANTIATE_TEST_SUITE_P(Rows, IsNullTextTest,
                         testing::Values(NullTextCase{"Empty", "", true},
                                         NullTextCase{"UpperNull", "NULL", true},
                                         NullTextCase{"LowerNull", "null", true},
                                         NullTextCase{"CapitalNull", "Null", true},
                                         NullTextCase{"ParenthesisedUpper", "(NULL)", true},
                                         NullTextCase{"ParenthesisedLower", "(null)", true},
                                         NullTextCase{"ParenthesisedCapital", "(Null)", true},
                                         NullTextCase{"AngledUpper", "<NULL>", true},
                                         NullTextCase{"AngledLower", "<null>", true},
                                         NullTextCase{"AngledCapital", "<Null>", true},
                                         NullTextCase{"LeadingBlankIsNotNull", " null", false},
                                         NullTextCase{"OtherCaseIsNotNull", "nULL", false},
                                         NullTextCase{"BracketedIsNotNull", "[null]", false},
                                         NullTextCase{"NilIsNotNull", "nil", false},
                                         NullTextCase{"OrdinaryText", "abc", false}),
                         rowName<NullTextCase>);

TEST(IsNullTest, NoneIsNullOtherValuesAreNot) {
  EXPECT_TRUE(WdSDKCommonTool::isNULL(json(nullptr)));
  EXPECT_TRUE(WdSDKCommonTool::isNULL(std::optional<std::string>()));
  EXPECT_TRUE(WdSDKCommonTool::isNULL(static_cast<const char*>(nullptr)));
  EXPECT_TRUE(WdSDKCommonTool::isNULL("(null)"));
  // Zero and empty containers are real values; for json, only null, a discarded value or a null
  // text counts as null.
  EXPECT_FALSE(WdSDKCommonTool::isNULL(json(0)));
  EXPECT_FALSE(WdSDKCommonTool::isNULL(json::object()));
  EXPECT_FALSE(WdSDKCommonTool::isNULL(json::array()));
}

// --- exceptionalDataFilter ---

TEST(ExceptionalDataFilterTest, CleansNestedData) {
  // The inner braces of "c" form a dictionary with one pair, while "b" and "f" are explicit
  // arrays. "f" puts a null two levels deep, so a filter that did not recurse would leave it in
  // place.
  const json input = {
      {"a", nullptr},
      {"b", json::array({1, 2.5, true})},
      {"c", {{"d", 0.0}}},
      {"e", "text"},
      {"f", json::array({nullptr, json::array({nullptr})})},
  };
  const json expected = {
      {"a", ""},
      {"b", json::array({"1", "2.5", "1"})},
      {"c", {{"d", "0"}}},
      {"e", "text"},
      {"f", json::array({"", json::array({""})})},
  };
  // Json equality also compares types, so the text "1" expected for the number 1 and for true
  // would not match an unconverted value.
  EXPECT_EQ(WdSDKCommonTool::exceptionalDataFilter(input), expected);
}

struct FilterCase {
  const char* name;
  json value;
  const char* expected;
};

class ExceptionalNumberTest : public testing::TestWithParam<FilterCase> {};

// Wrapping the expected text in json makes the result's type part of the check: the number 42
// would not equal "42".
TEST_P(ExceptionalNumberTest, GivesDecimalText) {
  EXPECT_EQ(WdSDKCommonTool::exceptionalDataFilter(GetParam().value), json(GetParam().expected));
}

// The float rows walk the paths of the positive formatter. 1e-20 has 20 fraction digits and is
// kept exactly; 1.23456789e-30 would need 38 and is rounded to 32, which leaves 123 in places 30
// to 32; 1e-40 rounds to zeros only and shrinks to "0". The largest unsigned value guards against
// a detour through a signed or floating type.
INSTANTIATE_TEST_SUITE_P(
    Rows, ExceptionalNumberTest,
    testing::Values(FilterCase{"Integer", 42, "42"},
                    FilterCase{"NegativeInteger", -7, "-7"},
                    FilterCase{"LargestUnsigned", 18446744073709551615ULL, "18446744073709551615"},
                    FilterCase{"BooleanFalse", false, "0"},
                    FilterCase{"PositiveFloat", 0.1, "0.1"},
                    FilterCase{"WholeFloatLosesPoint", 3.0, "3"},
                    FilterCase{"LargeFloatWithoutExponent", 1e20, "100000000000000000000"},
                    FilterCase{"SmallFloatWithoutExponent", 1e-20, "0.00000000000000000001"},
                    FilterCase{"FloatRoundedTo32Digits", 1.23456789e-30, "0.00000000000000000000000000000123"},
                    FilterCase{"FloatBelow32DigitsIsZero", 1e-40, "0"},
                    FilterCase{"NegativeFloatPlain", -2.5, "-2.5"},
                    FilterCase{"ZeroFloat", 0.0, "0"},
                    FilterCase{"Null", nullptr, ""},
                    FilterCase{"TextUnchanged", "007", "007"}),
    rowName<FilterCase>);

// --- returnCode ---

struct CodeCase {
  const char* name;
  json dict;
  json expected;
};

class ReturnCodeTest : public testing::TestWithParam<CodeCase> {};

TEST_P(ReturnCodeTest, PrefersRetcode) { EXPECT_EQ(WdSDKCommonTool::returnCode(GetParam().dict), GetParam().expected); }

// An empty "retcode" still hides "code", because only the presence of the key counts. The number 5
// comes back as a number, since this lookup does no conversion, and an array gives null like a
// dictionary with neither key.
INSTANTIATE_TEST_SUITE_P(Rows, ReturnCodeTest,
                         testing::Values(CodeCase{"RetcodeWins", {{"retcode", "000000"}, {"code", "1"}}, "000000"},
                                         CodeCase{"CodeAlone", {{"code", "999999"}}, "999999"},
                                         CodeCase{"EmptyRetcodeStillWins", {{"retcode", ""}, {"code", "1"}}, ""},
                                         CodeCase{"NumberKept", {{"code", 5}}, 5},
                                         CodeCase{"NeitherGivesNull", {{"desc", "x"}}, nullptr},
                                         CodeCase{"NonDictionaryGivesNull", json::array({1}), nullptr}),
                         rowName<CodeCase>);

// --- isSessionValid ---

struct SessionCase {
  const char* name;
  const char* code;
  bool expected;
};

class SessionValidTest : public testing::TestWithParam<SessionCase> {};

TEST_P(SessionValidTest, OnlyExpiredCodesAreInvalid) {
  EXPECT_EQ(WdSDKCommonTool::isSessionValid(GetParam().code), GetParam().expected);
}

// The empty and unknown codes are valid, so a failed request does not look like an expired login.
// The last row differs from an expired text only in its capital S, which pins the exact match.
INSTANTIATE_TEST_SUITE_P(Rows, SessionValidTest,
                         testing::Values(SessionCase{"SuccessIsValid", "000000", true},
                                         SessionCase{"NetworkFailureIsValid", "999999", true},
                                         SessionCase{"EmptyIsValid", "", true},
                                         SessionCase{"Expired999997", "999997", false},
                                         SessionCase{"Expired100001", "100001", false},
                                         SessionCase{"SessionErrorText", "session is error", false},
                                         SessionCase{"SessionErrorOtherCaseIsValid", "Session is error", true}),
                         rowName<SessionCase>);

// --- colorFromString ---

struct ColorCase {
  const char* name;
  const char* text;
  std::optional<double> alpha;  // none: the one-argument form
  // Expected channels as bytes from 0 to 255, the form in which QColor's integer getters return
  // them.
  int red, green, blue, alphaByte;
};

class ColorFromStringTest : public testing::TestWithParam<ColorCase> {};

TEST_P(ColorFromStringTest, ReadsHexBytes) {
  const ColorCase& row = GetParam();
  // An empty alpha selects the one-argument form, so both overloads run through the same table.
  const QColor color = row.alpha ? WdSDKCommonTool::colorFromString(row.text, *row.alpha)
                                 : WdSDKCommonTool::colorFromString(row.text);
  EXPECT_EQ(color.red(), row.red);
  EXPECT_EQ(color.green(), row.green);
  EXPECT_EQ(color.blue(), row.blue);
  EXPECT_EQ(color.alpha(), row.alphaByte);
}

// With "#1E64FF" the sign stays and shifts the pairs: "#1" has no leading hex digit and gives 0,
// then come E6 and 4F, and the last F is left over. "1E64FF8" has seven characters, so its tail is
// ignored and the given alpha 0 applies. "1E64FF80" with a given alpha of 1.0 still yields 128,
// not 255.
INSTANTIATE_TEST_SUITE_P(Rows, ColorFromStringTest,
                         testing::Values(ColorCase{"SixDigits", "1E64FF", std::nullopt, 0x1E, 0x64, 0xFF, 255},
                                         ColorCase{"HexPrefixRemoved", "0x1E64FF", std::nullopt, 0x1E, 0x64, 0xFF, 255},
                                         ColorCase{"LowerCaseDigits", "1e64ff", std::nullopt, 0x1E, 0x64, 0xFF, 255},
                                         ColorCase{"EightDigitsCarryAlpha", "1E64FF80", std::nullopt, 0x1E, 0x64, 0xFF, 128},
                                         ColorCase{"TextAlphaBeatsGivenAlpha", "1E64FF80", 1.0, 0x1E, 0x64, 0xFF, 128},
                                         ColorCase{"GivenAlphaUsed", "1E64FF", 0.5, 0x1E, 0x64, 0xFF, 128},
                                         ColorCase{"SevenDigitsIgnoreTheRest", "1E64FF8", 0.0, 0x1E, 0x64, 0xFF, 0},
                                         ColorCase{"HashIsNotRemoved", "#1E64FF", std::nullopt, 0x00, 0xE6, 0x4F, 255}),
                         rowName<ColorCase>);

// Compares whole QColor values, which hold more than the four bytes checked above.
TEST(ColorFromStringTest, PrefixedAndBareGiveTheSameColour) {
  EXPECT_EQ(WdSDKCommonTool::colorFromString("0x1E64FF"), WdSDKCommonTool::colorFromString("1E64FF"));
}

// --- writeJsonStringToFile ---

// Collects console lines and points the data folder at a private one.
class WriteJsonFileTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(data_.isValid());
    previousData_ = qgetenv("XDG_DATA_HOME");
    // Must be set before the first write: the log folder is derived from this variable on each
    // call, so no other setup is needed.
    qputenv("XDG_DATA_HOME", data_.path().toUtf8());
    // The list is static and outlives each fixture object, so lines from an earlier test have to
    // be removed.
    lines().clear();
    previousHandler_ = qInstallMessageHandler(&WriteJsonFileTest::collect);
  }
  void TearDown() override {
    // Qt would otherwise go on sending messages from later tests into the collector.
    qInstallMessageHandler(previousHandler_);
    qputenv("XDG_DATA_HOME", previousData_);
  }

  // Mirrors the folder name that the writer appends to the data location; the two must change
  // together.
  QString logs() const { return data_.path() + "/Logs"; }

  static std::vector<std::string>& lines() {
    static std::vector<std::string> collected;
    return collected;
  }

  // The marker text tells a file that cannot be opened apart from an empty one.
  static QByteArray read(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
  }

  QTemporaryDir data_;

 private:
  // Static because Qt takes a plain function pointer with no user data, which is also why the
  // collected lines are static.
  static void collect(QtMsgType, const QMessageLogContext&, const QString& message) {
    lines().push_back(message.toStdString());
  }

  QByteArray previousData_;
  QtMessageHandler previousHandler_ = nullptr;
};

TEST_F(WriteJsonFileTest, CreatesFolderWritesAndReplaces) {
  WdSDKCommonTool::writeJsonStringToFile("{\"old\":1}", "upload_result.txt");
  // The second text has characters outside ASCII, so the byte comparison below shows that UTF-8
  // passes through unchanged while the first content is replaced.
  WdSDKCommonTool::writeJsonStringToFile("{\"名\":\"值\"}", "upload_result.txt");
  const QString path = logs() + "/upload_result.txt";
  EXPECT_EQ(read(path), QByteArray("{\"名\":\"值\"}"));
  const std::string written = "JSON string written to file: " + path.toStdString();
  // Each of the two writes reports once, and with the same path both lines are equal.
  EXPECT_EQ(lines(), (std::vector<std::string>{written, written}));
  // The atomic write leaves no temporary file behind.
  EXPECT_EQ(QDir(logs()).entryList(QDir::Files), QStringList{"upload_result.txt"});
}

TEST_F(WriteJsonFileTest, RejectsNamesLeavingTheFolder) {
  // Two names contain a slash, two are the special folder entries and one is empty, which covers
  // the visible reasons for a refusal.
  for (const char* name : {"../escape.txt", "sub/file.txt", ".", "..", ""}) {
    SCOPED_TRACE(name);
    lines().clear();
    WdSDKCommonTool::writeJsonStringToFile("x", name);
    // A fatal check, because the next line reads the first element.
    ASSERT_EQ(lines().size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the line varies with the name.
    EXPECT_EQ(lines()[0].rfind("Error writing JSON data to file: ", 0), 0u) << lines()[0];
  }
  EXPECT_FALSE(QFile::exists(data_.path() + "/escape.txt"));
  EXPECT_FALSE(QFile::exists(logs() + "/sub"));
}

TEST_F(WriteJsonFileTest, FolderThatCannotBeCreatedWritesNothing) {
  // A plain file where the folder should be.
  QFile blocker(logs());
  // Opening for writing creates the file, so the path exists but is not a folder and creating the
  // log folder fails.
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  WdSDKCommonTool::writeJsonStringToFile("x", "deletion_result.txt");
  ASSERT_EQ(lines().size(), 1u);
  // This prefix differs from the one for write errors, which proves that the function stopped at
  // the folder step.
  EXPECT_EQ(lines()[0].rfind("Error creating log directory: ", 0), 0u) << lines()[0];
}

TEST_F(WriteJsonFileTest, UnwritableTargetReportsTheError) {
  // Here the log folder itself exists, so the folder step succeeds and the failure comes from
  // saving the file.
  ASSERT_TRUE(QDir().mkpath(logs() + "/deletion_result.txt"));  // a folder in the file's place
  WdSDKCommonTool::writeJsonStringToFile("x", "deletion_result.txt");
  ASSERT_EQ(lines().size(), 1u);
  EXPECT_EQ(lines()[0].rfind("Error writing JSON data to file: ", 0), 0u) << lines()[0];
}

// --- Chat right ---

constexpr uint64_t kCreator = 1;
// Each role has its own bit and they can be combined, as the row with co-host and creator does.
constexpr uint64_t kHost = 2;
constexpr uint64_t kCoHost = 4;
constexpr uint64_t kAttendee = 8;

struct ChatRightCase {
  const char* name;
  uint64_t myRole;
  uint64_t otherRole;
  std::optional<uint64_t> chatRange;  // none: no room state yet
  bool allowed;
};

class ChatRightTest : public testing::TestWithParam<ChatRightCase> {
 protected:
  void SetUp() override {
    me_ = QvMeetingManager::shared().myself();
    // The local user belongs to the shared manager, so its role is saved here and put back after
    // each row.
    savedRole_ = me_->role();
  }
  void TearDown() override {
    me_->setRole(savedRole_);
    // Clears the room state, so that a later test does not inherit this row's chat range.
    QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(nullptr);
  }
  std::shared_ptr<QvMUserModel> me_;
  uint64_t savedRole_ = 0;
};

TEST_P(ChatRightTest, ThreeStepRule) {
  const ChatRightCase& row = GetParam();
  me_->setRole(row.myRole);
  // Stays null when the row has no range, and storing that null is how the case without room state
  // is produced.
  std::shared_ptr<QvMeetingSocketModel_MeetingInfo> meeting;
  if (row.chatRange) {
    meeting = std::make_shared<QvMeetingSocketModel_MeetingInfo>();
    meeting->setChatRange(*row.chatRange);
  }
  QvMeetingCrtRoomInfoMgr::shared().setMeetingInfoModel(meeting);
  // A free-standing user is enough, because the check reads nothing but this object's role.
  QvMUserModel other;
  other.setRole(row.otherRole);
  EXPECT_EQ(WdSDKCommonTool::rightWithChatToAttendee(other), row.allowed);
}

// The rows follow the order of the rule. A local host or co-host passes even in range 4; an
// attendee reaches a host in ranges 2 and 3 but not in 4; two attendees may chat in 0 and 1 only.
// A creator without the host bit is treated as an attendee, so range 2 refuses it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ChatRightTest,
    testing::Values(ChatRightCase{"HostChatsEvenWhenChatIsForbidden", kHost, kAttendee, 4, true},
                    ChatRightCase{"CoHostChatsEvenWhenChatIsForbidden", kCoHost, kAttendee, 4, true},
                    ChatRightCase{"AttendeeToHostInAnyOtherRange", kAttendee, kHost, 2, true},
                    ChatRightCase{"AttendeeToCoHostInAnyOtherRange", kAttendee, kCoHost | kCreator, 3, true},
                    ChatRightCase{"AttendeeToHostNotWhenForbidden", kAttendee, kHost, 4, false},
                    ChatRightCase{"AttendeesInRangeZero", kAttendee, kAttendee, 0, true},
                    ChatRightCase{"AttendeesInRangeOne", kAttendee, kAttendee, 1, true},
                    ChatRightCase{"AttendeesNotInRangeTwo", kAttendee, kAttendee, 2, false},
                    ChatRightCase{"AttendeesNotWhenForbidden", kAttendee, kAttendee, 4, false},
                    ChatRightCase{"CreatorWithoutHostBitIsAnAttendee", kCreator, kAttendee, 2, false},
                    ChatRightCase{"NoRoomStateReadsAsRangeZero", kAttendee, kAttendee, std::nullopt, true}),
    rowName<ChatRightCase>);

// --- cutName ---

using NameUnit = WdSDKCommonTool::NameUnit;

struct NameCutCase {
  const char* name;
  // Held as std::string so that GoogleTest compares contents and not pointers.
  std::string text;
  size_t count;
  NameUnit unit;
  std::string head;
};

class NameCutTest : public testing::TestWithParam<NameCutCase> {};

TEST_P(NameCutTest, KeepsWholeComposedCharacters) {
  const NameCutCase& row = GetParam();
  EXPECT_EQ(WdSDKCommonTool::cutName(row.text, row.count, row.unit), row.head);
}

// The thumb with its skin tone takes 4 UTF-16 units, more than the limit of 2, yet is kept because
// it comes first; the same limit drops an emoji that follows "a". The family is three emoji with
// two joiners and counts as one composed character, as does "e" with its combining accent. A count
// of zero gives an empty text even for "Alice".
INSTANTIATE_TEST_SUITE_P(
    Rows, NameCutTest,
    testing::Values(
        NameCutCase{"PlainTextTwoUnits", "Alice", 2, NameUnit::kUtf16Units, "Al"},
        NameCutCase{"ShortNameWhole", "A", 2, NameUnit::kUtf16Units, "A"},
        NameCutCase{"ChineseTwoUnits", "张三丰", 2, NameUnit::kUtf16Units, "张三"},
        NameCutCase{"SurrogatePairNotSplit", "a\U0001F600bc", 2, NameUnit::kUtf16Units, "a"},
        NameCutCase{"SurrogatePairFitsWhole", "\U0001F600bc", 2, NameUnit::kUtf16Units, "\U0001F600"},
        NameCutCase{"ModifiedEmojiKeptWholeFirst", "\U0001F44D\U0001F3FDok", 2, NameUnit::kUtf16Units,
                    "\U0001F44D\U0001F3FD"},
        NameCutCase{"JoinedFamilyOneCharacter", "\U0001F468\u200D\U0001F469\u200D\U0001F467x", 1,
                    NameUnit::kComposedCharacters, "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
        NameCutCase{"LetterWithMarkOneCharacter", "e\u0301cole", 1, NameUnit::kComposedCharacters, "e\u0301"},
        NameCutCase{"TwoComposedCharacters", "\U0001F600\U0001F601\U0001F602", 2, NameUnit::kComposedCharacters,
                    "\U0001F600\U0001F601"},
        NameCutCase{"ZeroCountEmpty", "Alice", 0, NameUnit::kUtf16Units, ""},
        NameCutCase{"EmptyNameEmpty", "", 2, NameUnit::kComposedCharacters, ""}),
    rowName<NameCutCase>);

}  // namespace
