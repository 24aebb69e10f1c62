#include "platform/foundation/json_mapper.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace platform::foundation {
namespace {

using nlohmann::json;

// Records every setter call, so a row can tell "set to X" from "not set".
class Sample {
 public:
  static const JsonMapper<Sample>& jsonMapper() {
    static const JsonMapper<Sample> mapper = JsonMapper<Sample>()
                                                 .property("text", &Sample::setText)
                                                 .property("flag", &Sample::setFlag)
                                                 .property("count", &Sample::setCount)
                                                 .property("big", &Sample::setBig)
                                                 .property("huge", &Sample::setHuge)
                                                 .property("small", &Sample::setSmall)
                                                 .property("ratio", &Sample::setRatio)
                                                 .property("extra", &Sample::setExtra)
                                                 .property("tags", &Sample::setTags);
    return mapper;
  }

  void setText(const std::string& value) { received_["text"] = value; }
  void setFlag(bool value) { received_["flag"] = value; }
  void setCount(int value) { received_["count"] = value; }
  void setBig(int64_t value) { received_["big"] = value; }
  void setHuge(uint64_t value) { received_["huge"] = value; }
  void setSmall(unsigned value) { received_["small"] = value; }
  void setRatio(double value) { received_["ratio"] = value; }
  void setExtra(json value) { received_["extra"] = std::move(value); }
  void setTags(const std::vector<std::string>& value) { received_["tags"] = value; }

  std::optional<json> received(const std::string& key) const {
    if (!received_.contains(key)) return std::nullopt;
    return received_.at(key);
  }
  size_t setterCalls() const { return received_.size(); }

 private:
  json received_ = json::object();
};

struct FillCase {
  const char* name;
  json input;
  const char* key;
  std::optional<json> expected;  // none: the setter must not be called
};
void PrintTo(const FillCase& row, std::ostream* os) { *os << row.name; }

class JsonMapperFillTest : public ::testing::TestWithParam<FillCase> {};

TEST_P(JsonMapperFillTest, FillsOrSkips) {
  const FillCase& row = GetParam();
  Sample model;
  Sample::jsonMapper().fill(model, row.input);
  const std::optional<json> got = model.received(row.key);
  if (!row.expected) {
    EXPECT_FALSE(got) << "setter called with " << got->dump();
  } else {
    ASSERT_TRUE(got) << "setter not called";
    EXPECT_EQ(*got, *row.expected) << got->dump();
    EXPECT_EQ(got->type(), row.expected->type()) << got->dump();
  }
}

constexpr int kIntMax = std::numeric_limits<int>::max();
constexpr int64_t kInt64Max = std::numeric_limits<int64_t>::max();
constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();

const FillCase kFillCases[] = {
    // to std::string
    {"TextAsIs", {{"text", "abc"}}, "text", json("abc")},
    {"TextFromInteger", {{"text", -42}}, "text", json("-42")},
    {"TextFromUnsignedBeyondInt64", {{"text", kUint64Max}}, "text", json("18446744073709551615")},
    {"TextFromFloatShortest", {{"text", 2.5}}, "text", json("2.5")},
    {"TextFromIntegralFloatHasNoFraction", {{"text", 3.0}}, "text", json("3")},
    {"TextFromTenthRoundTrips", {{"text", 0.1}}, "text", json("0.1")},
    {"TextFromHugeFloatIsScientific", {{"text", 1e20}}, "text", json("1e+20")},
    {"TextFromTrue", {{"text", true}}, "text", json("1")},
    {"TextFromFalse", {{"text", false}}, "text", json("0")},
    {"TextNotFromArray", {{"text", json::array({"a"})}}, "text", std::nullopt},
    {"TextNotFromObject", {{"text", json::object()}}, "text", std::nullopt},
    {"TextNotFromNull", {{"text", nullptr}}, "text", std::nullopt},
    {"TextMissing", json::object(), "text", std::nullopt},
    {"TextKeyInOtherCaseIgnored", {{"Text", "abc"}}, "text", std::nullopt},
    // to bool
    {"FlagAsIs", {{"flag", true}}, "flag", json(true)},
    {"FlagFromZero", {{"flag", 0}}, "flag", json(false)},
    {"FlagFromNonZeroInteger", {{"flag", -3}}, "flag", json(true)},
    {"FlagFromNonZeroFloat", {{"flag", 0.5}}, "flag", json(true)},
    {"FlagFromYesText", {{"flag", "YES"}}, "flag", json(true)},
    {"FlagFromTrueText", {{"flag", "true"}}, "flag", json(true)},
    {"FlagFromSignedZeroPaddedDigit", {{"flag", "  -007"}}, "flag", json(true)},
    {"FlagFromNoText", {{"flag", "no"}}, "flag", json(false)},
    {"FlagFromZeroText", {{"flag", "000"}}, "flag", json(false)},
    {"FlagFromEmptyText", {{"flag", ""}}, "flag", json(false)},
    {"FlagNotFromArray", {{"flag", json::array({true})}}, "flag", std::nullopt},
    {"FlagNotFromNull", {{"flag", nullptr}}, "flag", std::nullopt},
    // to integers
    {"CountAsIs", {{"count", 7}}, "count", json(7)},
    {"CountFromFloatTruncates", {{"count", 2.9}}, "count", json(2)},
    {"CountFromNegativeFloatTruncatesTowardZero", {{"count", -2.9}}, "count", json(-2)},
    {"CountFromTextLeadingNumber", {{"count", " -12abc"}}, "count", json(-12)},
    {"CountFromDecimalTextStopsAtPoint", {{"count", "3.9"}}, "count", json(3)},
    {"CountFromTextWithoutNumberIsZero", {{"count", "abc"}}, "count", json(0)},
    {"CountFromTrue", {{"count", true}}, "count", json(1)},
    {"CountSaturatesBeyondRange", {{"count", 1e12}}, "count", json(kIntMax)},
    {"CountNotFromObject", {{"count", json::object()}}, "count", std::nullopt},
    {"CountNotFromArray", {{"count", json::array({1})}}, "count", std::nullopt},
    {"BigKeepsAllDigits", {{"big", int64_t{9007199254740993}}}, "big", json(int64_t{9007199254740993})},
    {"BigFromTextAtLimit", {{"big", "9223372036854775807"}}, "big", json(kInt64Max)},
    {"BigFromTextBeyondLimitSaturates", {{"big", "99999999999999999999"}}, "big", json(kInt64Max)},
    {"HugeKeepsUnsignedMaximum", {{"huge", kUint64Max}}, "huge", json(kUint64Max)},
    {"HugeFromNegativeIsZero", {{"huge", -1}}, "huge", json(0u)},
    {"SmallAsIs", {{"small", 5}}, "small", json(5u)},
    // to double
    {"RatioAsIs", {{"ratio", 2.5}}, "ratio", json(2.5)},
    {"RatioFromInteger", {{"ratio", 3}}, "ratio", json(3.0)},
    {"RatioFromTextLeadingNumber", {{"ratio", " 2.5e1x"}}, "ratio", json(25.0)},
    {"RatioFromTextWithoutNumberIsZero", {{"ratio", "inf"}}, "ratio", json(0.0)},
    {"RatioFromFalse", {{"ratio", false}}, "ratio", json(0.0)},
    {"RatioNotFromArray", {{"ratio", json::array()}}, "ratio", std::nullopt},
    // to nlohmann::json
    {"ExtraObjectAsIs", {{"extra", {{"mac", {{"dsn", "x"}}}}}}, "extra", json({{"mac", {{"dsn", "x"}}}})},
    {"ExtraArrayAsIs", {{"extra", json::array({1, "a"})}}, "extra", json::array({1, "a"})},
    {"ExtraTextAsIs", {{"extra", "t"}}, "extra", json("t")},
    {"ExtraNotFromNull", {{"extra", nullptr}}, "extra", std::nullopt},
    // to std::vector<std::string>
    {"TagsConvertElementsAndSkipOthers",
     {{"tags", json::array({"a", 1, 2.5, true, nullptr, json::array({1}), json::object()})}},
     "tags",
     json::array({"a", "1", "2.5", "1"})},
    {"TagsFromEmptyArray", {{"tags", json::array()}}, "tags", json::array()},
    {"TagsNotFromText", {{"tags", "a"}}, "tags", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Conversions, JsonMapperFillTest, ::testing::ValuesIn(kFillCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(JsonMapperTest, UnknownKeysAndNonObjectInputChangeNothing) {
  Sample model;
  Sample::jsonMapper().fill(model, {{"other", 1}, {"TEXT", "x"}});
  Sample::jsonMapper().fill(model, json::array({{{"text", "x"}}}));
  Sample::jsonMapper().fill(model, json("text"));
  Sample::jsonMapper().fill(model, json());
  EXPECT_EQ(model.setterCalls(), 0u);
}

// A property already set survives a later fill that lacks or nulls its key.
struct Profile {
  static const JsonMapper<Profile>& jsonMapper() {
    static const JsonMapper<Profile> mapper =
        JsonMapper<Profile>().property("name", &Profile::setName).property("age", &Profile::setAge);
    return mapper;
  }
  void setName(std::string value) { name = std::move(value); }
  void setAge(int value) { age = value; }
  std::string name;
  int age = 0;
};

TEST(JsonMapperTest, MissingAndNullKeysKeepEarlierValues) {
  Profile profile = modelFromJson<Profile>({{"name", "Li"}, {"age", 30}});
  Profile::jsonMapper().fill(profile, {{"name", nullptr}});
  EXPECT_EQ(profile.name, "Li");
  EXPECT_EQ(profile.age, 30);
}

// Element and nested models in every accepted setter shape.
struct Attendee {
  static const JsonMapper<Attendee>& jsonMapper() {
    static const JsonMapper<Attendee> mapper =
        JsonMapper<Attendee>().property("name", &Attendee::setName).property("muted", &Attendee::setMuted);
    return mapper;
  }
  void setName(const std::string& value) { name = value; }
  void setMuted(bool value) { muted = value; }
  std::string name;
  bool muted = false;
};

struct Room {
  static const JsonMapper<Room>& jsonMapper() {
    static const JsonMapper<Room> mapper = JsonMapper<Room>()
                                               .arrayOf("attendees", &Room::setAttendees)
                                               .arrayOf("sharedAttendees", &Room::setSharedAttendees)
                                               .object("host", &Room::setHost)
                                               .object("speaker", &Room::setSpeaker);
    return mapper;
  }
  void setAttendees(std::vector<Attendee> value) { attendees = std::move(value); }
  void setSharedAttendees(const std::vector<std::shared_ptr<Attendee>>& value) { sharedAttendees = value; }
  void setHost(const Attendee& value) { host = value; }
  void setSpeaker(std::shared_ptr<Attendee> value) { speaker = std::move(value); }

  std::vector<Attendee> attendees;
  std::vector<std::shared_ptr<Attendee>> sharedAttendees;
  std::optional<Attendee> host;
  std::shared_ptr<Attendee> speaker;
};

TEST(JsonMapperTest, MapsElementAndNestedModels) {
  const json input = {
      {"attendees", json::array({{{"name", "a"}, {"muted", 1}}, "not an object", 3, {{"name", "b"}}})},
      {"sharedAttendees", json::array({{{"name", "c"}}, nullptr})},
      {"host", {{"name", "h"}, {"muted", "YES"}}},
      {"speaker", {{"name", "s"}}},
  };
  const auto room = sharedModelFromJson<Room>(input);

  ASSERT_EQ(room->attendees.size(), 2u);
  EXPECT_EQ(room->attendees[0].name, "a");
  EXPECT_TRUE(room->attendees[0].muted);
  EXPECT_EQ(room->attendees[1].name, "b");
  EXPECT_FALSE(room->attendees[1].muted);
  ASSERT_EQ(room->sharedAttendees.size(), 1u);
  EXPECT_EQ(room->sharedAttendees[0]->name, "c");
  ASSERT_TRUE(room->host);
  EXPECT_EQ(room->host->name, "h");
  EXPECT_TRUE(room->host->muted);
  ASSERT_TRUE(room->speaker);
  EXPECT_EQ(room->speaker->name, "s");
}

TEST(JsonMapperTest, ElementAndNestedModelsNeedArraysAndObjects) {
  Room room;
  room.attendees.resize(1);
  Room::jsonMapper().fill(room, {{"attendees", {{"name", "a"}}},
                                 {"sharedAttendees", "x"},
                                 {"host", json::array({{{"name", "h"}}})},
                                 {"speaker", 1}});
  EXPECT_EQ(room.attendees.size(), 1u);
  EXPECT_TRUE(room.sharedAttendees.empty());
  EXPECT_FALSE(room.host);
  EXPECT_FALSE(room.speaker);
}

}  // namespace
}  // namespace platform::foundation
