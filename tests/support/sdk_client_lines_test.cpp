#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace sdk_client_lines_test {

using nlohmann::json;
using testsupport::SdkClientLines;

class SdkClientLinesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(folder_.path().empty()); }
  void append(const std::string& text) {
    std::ofstream(file(), std::ios::app | std::ios::binary) << text;
  }
  std::filesystem::path file() const { return folder_.path() / "client.log"; }

  testsupport::TemporaryFolder folder_{"corandel-sdk-lines"};
};

// What a client's output file holds besides its own lines: the SDK's log
// lines on stderr, and a line still being written.
TEST_F(SdkClientLinesTest, OnlyTheClientsOwnLinesCountAndAHalfWrittenLineWaitsForItsEnd) {
  append("           xlog.cpp:64 tid0x7ff0 !mervo-version:1.0.0\n"
         "{\"type\":\"ready\",\"pid\":7}\n"
         "[\"type\",\"callback\"]\n"
         "{\"name\":\"onEnterRoom\"}\n"
         "{\"type\":3,\"name\":\"onEnterRoom\"}\n"
         "{\"type\":\"callback\",\"name\":\"onEnterRoom\",\"args\":{\"result\":12}}\n"
         "{\"type\":\"callback\",\"na");
  SdkClientLines lines(file());
  ASSERT_EQ(lines.lines().size(), 2u);
  EXPECT_FALSE(lines.waitForCallback("onExitRoom", 0).has_value()) << "the half line is not read yet";
  append("me\":\"onExitRoom\",\"args\":{\"reason\":0}}\n");
  const auto exit = lines.waitForCallback("onExitRoom", 0);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*exit, "args"), "reason"), 0);
  const auto entered = lines.waitForCallback("onEnterRoom", 0);
  ASSERT_TRUE(entered.has_value()) << "an earlier line is still there for a later wait";
  EXPECT_EQ(SdkClientLines::integer(SdkClientLines::member(*entered, "args"), "result"), 12);
  EXPECT_FALSE(lines.waitForCallback("onEnterRoom", 0).has_value()) << "each wait takes one line";
}

TEST(SdkClientLinesAccessTest, MembersOfTheWrongTypeReadAsEmpty) {
  const json line = json::parse(R"({"t":"x","n":-5,"big":18446744073709551615,"f":1.5,"b":true,"o":{"k":1}})");
  struct Case {
    const char* name;
    const char* key;
    std::string text;
    std::optional<int64_t> integer;
  };
  const Case cases[] = {
      {"a text", "t", "x", std::nullopt},
      {"a negative integer", "n", "", -5},
      {"an integer beyond 63 bits", "big", "", std::nullopt},
      {"a fraction", "f", "", std::nullopt},
      {"a boolean", "b", "", std::nullopt},
      {"an object", "o", "", std::nullopt},
      {"absent", "none", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(SdkClientLines::text(line, c.key), c.text);
    EXPECT_EQ(SdkClientLines::integer(line, c.key), c.integer);
  }
  EXPECT_TRUE(SdkClientLines::member(json::array({1}), "t").is_null()) << "not an object";
  EXPECT_TRUE(SdkClientLines::member(line, "none").is_null());
}

}  // namespace sdk_client_lines_test
