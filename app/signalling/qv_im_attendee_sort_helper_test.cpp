/*
 * Checks the packed sort key field by field and then as a whole. Most tests are tables whose rows
 * start from a fresh key, so one row cannot affect the next, and SCOPED_TRACE puts the row's name
 * in a failure message. Fields are read back by literal bit positions rather than by the helper's
 * private constants, so moving a field in the layout fails here. The last test goes through the
 * user model, which hands its key back by sortHelper().
 */
#include "app/signalling/qv_im_attendee_sort_helper.h"

#include "app/rtc_bridge/qvm_user_model.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// 64 bits wide on purpose: shifting a plain int by 43 or more would be undefined.
constexpr int64_t kBit = 1;
// Cannot collide with a real result, because a 6-bit field reads back as 0 to 63.
constexpr int kNameUnset = -1;

int64_t initialOf(const QvIMAttendeeSortHelper& key) { return key.getBitsInRangeStart(0, 5); }

TEST(QvIMAttendeeSortHelperInitial, TakesThePositionOfTheFirstCharacter) {
  struct Row {
    const char* name;
    std::string text;
    int initial;  // kNameUnset: the field keeps its earlier value
  } rows[] = {
      {"capital T is 55", "Tom", 55},
      {"capital Z ranks highest", "Zed", 61},
      {"digit zero is 0", "0day", 0},
      {"all-Chinese name is transliterated (zhangsan)", "张三", 35},
      {"single Chinese character is transliterated", "李", 21},
      {"empty text leaves the field", "", kNameUnset},
      {"character outside the alphabet leaves the field", "#x", kNameUnset},
      {"Chinese mixed with Latin is not transliterated", "张a", kNameUnset},
      {"Chinese with a space is not transliterated", "张 三", kNameUnset},
  };
  // "b" puts 11 in the field first (ten digits, then a = 10, b = 11), so a rejected text shows up
  // as 11 and not as the 0 of a fresh key. The host flag is set between the two writes to show
  // that rewriting the initial leaves the higher bits alone. Expected values follow kAlphabet: "T"
  // is 36 + 19 = 55, and "李" becomes "li", whose l is 10 + 11 = 21.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvIMAttendeeSortHelper key;
    key.setFirstName("b");
    key.setIsInitiator(true);
    key.setFirstName(row.text);
    EXPECT_EQ(initialOf(key), row.initial == kNameUnset ? 11 : row.initial);
    EXPECT_TRUE(key.isInitiator());
  }
}

TEST(QvIMAttendeeSortHelperInitial, PinYinStripsTonesAndSpaces) {
  EXPECT_EQ(QvIMAttendeeSortHelper::pinYinWithString("张三"), "zhangsan");
  EXPECT_EQ(QvIMAttendeeSortHelper::pinYinWithString(""), "");
}

// The time fields are 18 bits wide; a time outside them must not reach the flags.
TEST(QvIMAttendeeSortHelperFields, TimesAreClampedToTheirFields) {
  struct Row {
    const char* name;
    int64_t joinTime;
    int64_t deviceTime;
    int64_t joinRank;  // bits 6-23
    int64_t deviceField;  // bits 24-41
  } rows[] = {
      {"join at second 0 ranks 172800", 0, 0, 172800, 0},
      {"join at the time limit ranks 0", 172800, 0, 0, 0},
      {"join after the time limit ranks 0, not sign-extended", 172801, 0, 0, 0},
      {"far later join ranks 0", int64_t{1} << 40, 0, 0, 0},
      {"negative join ranks at the field's top", -200000, 0, 262143, 0},
      {"device time at the field's top", 0, 262143, 172800, 262143},
      {"device time above the field is clamped", 0, 262144, 172800, 262143},
      {"negative device time is 0", 0, -5, 172800, 0},
  };
  // The join rank is 172800 minus the time, then clamped: -200000 gives 372800, which is cut to
  // 262143, and 172801 gives -1, which becomes 0. Without the clamp, that -1 would have all its
  // high bits set.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvIMAttendeeSortHelper key;
    key.setVideoAvaiable(false);
    key.setJoinTime(row.joinTime);
    key.setDeviceOperationTime(row.deviceTime);
    EXPECT_EQ(static_cast<int64_t>(key.getBitsInRangeStart(6, 23)), row.joinRank);
    EXPECT_EQ(static_cast<int64_t>(key.getBitsInRangeStart(24, 41)), row.deviceField);
    EXPECT_EQ(key.getBitsInRangeStart(42, 63), 0u) << "no flag or high bit was touched";
    EXPECT_GE(key.Value(), 0);
  }
}

TEST(QvIMAttendeeSortHelperFields, FreshKeyOfTheLocalHost) {
  auto me = std::make_shared<QvMUserModel>();
  me->setRole(QvMUserModel::kRoleHost);
  me->setAudioAvailable(true);
  auto key = QvIMAttendeeSortHelper::initWithUser(me);
  // Not the manager's myself: set the local bit as the root controller's key would have it.
  key->setIsSelf(true);
  // Bit 48 is the highest one in use, so a result of exactly 1 also proves that bits 49 to 63 are
  // 0.
  EXPECT_EQ(key->Value() >> 48, 1);
  EXPECT_TRUE(key->isInitiator());
  EXPECT_TRUE(key->audioAvaiable());
  EXPECT_FALSE(key->videoAvaiable());
  EXPECT_EQ(key->getBitsInRangeStart(6, 23), 172800u);
  EXPECT_EQ(key->deviceOperationTime(), 0);
  // Rebuilding the whole number catches a stray bit that the single getters would miss. The model
  // has no join time set, hence the full rank of 172800.
  EXPECT_EQ(key->Value(), (kBit << 48) | (kBit << 47) | (kBit << 43) | (int64_t{172800} << 6) | initialOf(*key));
  EXPECT_EQ(key->attendee(), me);
}

TEST(QvIMAttendeeSortHelperFields, OrderOfTheFields) {
  struct Row {
    const char* name;
    void (*higher)(QvIMAttendeeSortHelper&);
    void (*lower)(QvIMAttendeeSortHelper&);
  } rows[] = {
      {"local user above the host", [](QvIMAttendeeSortHelper& k) { k.setIsSelf(true); },
       [](QvIMAttendeeSortHelper& k) { k.setIsInitiator(true); }},
      {"earlier joiner first", [](QvIMAttendeeSortHelper& k) { k.setJoinTime(10); },
       [](QvIMAttendeeSortHelper& k) { k.setJoinTime(20); }},
      {"unmute at 300 above unmute at 200", [](QvIMAttendeeSortHelper& k) { k.setDeviceOperationTime(300); },
       [](QvIMAttendeeSortHelper& k) { k.setDeviceOperationTime(200); }},
      {"a late join cannot outrank a co-host", [](QvIMAttendeeSortHelper& k) { k.setIsCoinitiator(true); },
       [](QvIMAttendeeSortHelper& k) { k.setJoinTime(-1000000); k.setDeviceOperationTime(1 << 30); }},
  };
  // The co-host row fills both time fields with ones, bits 6 to 41, which still stays below 1 <<
  // 44. Checking both directions rules out a comparison that returns true for everything.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    QvIMAttendeeSortHelper a, b;
    row.higher(a);
    row.lower(b);
    EXPECT_TRUE(QvIMAttendeeSortHelper::ordersBefore(a.Value(), b.Value()));
    EXPECT_FALSE(QvIMAttendeeSortHelper::ordersBefore(b.Value(), a.Value()));
  }
  // A strict comparison is also what std::sort demands of its predicate.
  EXPECT_FALSE(QvIMAttendeeSortHelper::ordersBefore(5, 5)) << "equal keys: the first is not before the second";
}

// At creation and on a rename the initial is the name's first composed character.
TEST(QvIMAttendeeSortHelperFields, OneInitialRuleForCreationAndRename) {
  struct Row {
    const char* name;
    std::string userName;
    std::string initial;
  } rows[] = {
      {"three-character Chinese name sorts by its first character", "张三丰", "z"},
      {"Latin name with a space sorts by its first letter", "ada lovelace", "a"},
      {"emoji first keeps the default initial", "\U0001F600Tom", "0"},
  };
  // A fresh key's initial field is 0, which firstName() reports as "0"; that is why a leading
  // emoji, being outside kAlphabet, gives "0" and not the "T" after it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto user = std::make_shared<QvMUserModel>();
    user->setName(row.userName);
    user->setSortHelper(QvIMAttendeeSortHelper::initWithUser(user));
    EXPECT_EQ(user->sortHelper()->firstName(), row.initial) << "at creation";
    user->setName(row.userName);
    EXPECT_EQ(user->sortHelper()->firstName(), row.initial) << "after a rename to the same name";
  }
}

}  // namespace
