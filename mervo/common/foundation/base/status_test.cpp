/*
 * Checks how a status prints, and how its heap block behaves when statuses are copied, assigned
 * and moved. The printing cases run from a table; the ownership tests change or empty one object
 * and then read the other.
 */
#include "mervo/common/foundation/base/status.h"

#include <gtest/gtest.h>

#include <string>

namespace mervo {
namespace {

struct PrintCase {
  const char* name;
  int32_t code;
  std::string message;
  const char* expected;
};

class StatusPrinting : public ::testing::TestWithParam<PrintCase> {};

TEST_P(StatusPrinting, PrintsFixedTextsCodeAndMessage) {
  const PrintCase& c = GetParam();
  const Status status(c.code, StringPiece(c.message.data(), static_cast<int32_t>(c.message.size())));
  EXPECT_EQ(status.toString(), c.expected);
  EXPECT_EQ(status.code(), c.code);
}

// The last argument turns the name field into the test's suffix, so names must be unique and free
// of blanks.
INSTANTIATE_TEST_SUITE_P(
    Cases, StatusPrinting,
    ::testing::Values(PrintCase{"CodeZeroIsSuccess", 0, "ignored", "OK"},
                      PrintCase{"PositiveCode", 670001, "socket not open",
                                "Error happend, code: 670001, error info: socket not open"},
                      PrintCase{"NegativeCodeKeepsMinus", -100020, "enter room timeout",
                                "Error happend, code: -100020, error info: enter room timeout"},
                      PrintCase{"EmptyMessage", 70013, "", "Error happend, code: 70013, error info: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Status, MessageBytesAreNotTerminatedText) {
  // The explicit length keeps the embedded zero byte; measuring the text with strlen would stop
  // after one byte.
  const Status status(5, StringPiece("a\0b", 3));
  EXPECT_EQ(status.message(), std::string("a\0b", 3));
  // The fixed text with the code 5 takes 36 bytes, and the 3 message bytes make 39.
  EXPECT_EQ(status.toString(), std::string("Error happend, code: 5, error info: a\0b", 39));
}

TEST(Status, DefaultIsOkWithCodeZero) {
  const Status ok;
  EXPECT_TRUE(ok.ok());
  EXPECT_EQ(ok.code(), 0);
  EXPECT_EQ(ok.toString(), "OK");
}

TEST(Status, CopiesAreEqualAndIndependent) {
  Status original(70001, "tls failed");
  Status copy(original);
  EXPECT_EQ(copy, original);
  // This frees the block original held, so copy still prints its text only because it has its own.
  original = Status(1, "other");
  EXPECT_EQ(copy.toString(), "Error happend, code: 70001, error info: tls failed");

  Status assigned;
  assigned = copy;
  copy = Status();
  EXPECT_TRUE(copy.ok());
  EXPECT_EQ(assigned.code(), 70001);

  Status self(3, "self");
  const Status& alias = self;
  // Both sides hold the same pointer here; without the check in operator= the block would be
  // deleted before it was copied.
  self = alias;
  EXPECT_EQ(self.toString(), "Error happend, code: 3, error info: self");
}

TEST(Status, MoveLeavesSourceOk) {
  Status source(42, "moved");
  Status target(std::move(source));
  EXPECT_TRUE(source.ok());  // NOLINT(bugprone-use-after-move): moved-from state is defined
  EXPECT_EQ(target.code(), 42);
}

}  // namespace
}  // namespace mervo
