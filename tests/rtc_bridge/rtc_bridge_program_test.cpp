// The built bridge program without a room: the launch argument as the client
// takes it, script lines run on the main queue or refused with their
// reason, and the end of the input ending the program.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

namespace rtc_bridge_program_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::SdkClientLines;

// Standard base64 with padding: three bytes form 24 bits, read as four groups of six. A lone "a"
// (0x61) gives n = 0x610000, so the first two groups are 24 and 16, "Y" and "Q", and two "=" fill
// up to "YQ==". Empty input gives empty text.
std::string base64(const std::string& bytes) {
  static const char* const alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t n = uint8_t(bytes[i]) << 16;
    // Without the cast, where char is signed, a byte from 0x80 up, as in the UTF-8 name in
    // record(), would widen to a negative number and its sign bits would overwrite the first byte
    // in n.
    if (i + 1 < bytes.size()) n |= uint8_t(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= uint8_t(bytes[i + 2]);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? alphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? alphabet[n & 63] : '=';
  }
  return out;
}

// A launch record long enough for the client's argument rule.
std::string record() {
  // The 400 bytes of the topic alone encode to more than 530 characters.
  return base64(json{{"accountId", "carol"},
                     {"name", "陈 静"},
                     {"pmi", "room-93-program"},
                     {"meetingId", "m-93-program"},
                     {"sdkAppId", "ak-program"},
                     {"sdkRtcUrl", "https://127.0.0.1:9"},
                     {"topic", std::string(400, 't')}}
                    .dump());
}

// A test starts with a new temporary folder and no program. start() sends the program's output to
// a log in that folder, SdkClientLines reads the lines from there, and exitCode() waits for the
// end.
class RtcBridgeProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(temporary_.path().empty()); }

  // A second call replaces the program of the first. It returns void because ASSERT_NE can only
  // stand in a function that does.
  void start(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv{CORANDEL_RTC_BRIDGE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const fs::path home = temporary_.path() / "home";
    // No daemon: the program must neither find nor start one.
    const std::map<std::string, std::string> environment = {{"HOME", home.string()},
                                                            {"XDG_DATA_HOME", (home / "data").string()},
                                                            {"XDG_CONFIG_HOME", (home / "config").string()},
                                                            {"PULSE_SERVER", "unix:" + (home / "none").string()}};
    program_ = testsupport::BackgroundProgram::start(argv, output(), environment);
    ASSERT_NE(program_, nullptr);
  }
  // Waits for the program to end by itself; its exit code, or -2 after the bound.
  int exitCode() {
    // The steady clock keeps the bound independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SdkClientLines::kSafetyLimitMs);
    while (program_->running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(SdkClientLines::kPollMs));
    }
    // Asked again because the loop also ends at the deadline. The tests expect 0 or 2, so a
    // program that hangs fails the comparison with -2 instead of blocking the run.
    return program_->running() ? -2 : program_->stop();
  }
  fs::path output() const { return temporary_.path() / "bridge.log"; }
  std::string text() const { return testsupport::readFileBytes(output()); }

  // Declared before program_ and so destroyed after it: the folder and its log outlast the program
  // object.
  testsupport::TemporaryFolder temporary_{"corandel-rtc-bridge-program"};
  std::unique_ptr<testsupport::BackgroundProgram> program_;
};

TEST_F(RtcBridgeProgramTest, WithoutAUsableLaunchRecordItSaysSoAndEnds) {
  struct Row {
    const char* name;
    std::vector<std::string> arguments;
  };
  // The 600 letters encode to 800 characters, more than record() yields, so that row is not
  // refused for its length.
  const Row rows[] = {
      {"NoArgument", {}},
      {"ARecordShorterThanTheRuleAsks", {base64(R"({"accountId":"carol","pmi":"r"})")}},
      {"LongTextThatIsNoJson", {base64(std::string(600, 'x'))}},
      {"AJsonArray", {base64("[" + std::string(600, '1').insert(1, ",") + "]")}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one log path. Removing the file keeps an error line of the previous row out
    // of this row's count.
    fs::remove(output());
    start(row.arguments);
    EXPECT_EQ(exitCode(), 2) << text();
    // Read after the program has ended, so the log is complete and the absence of a "ready" line
    // means something.
    SdkClientLines lines(output());
    const std::vector<json> errors = lines.ofType("error");
    ASSERT_EQ(errors.size(), 1u) << text();
    EXPECT_EQ(SdkClientLines::text(errors[0], "error"), "no launch record");
    EXPECT_TRUE(lines.ofType("ready").empty());
  }
}

TEST_F(RtcBridgeProgramTest, RunsCommandsOnTheMainQueueRefusesBadLinesAndEndsWithItsInput) {
  start({record()});
  SdkClientLines lines(output());
  const std::optional<json> ready = lines.waitForType("ready");
  ASSERT_TRUE(ready.has_value()) << text();
  EXPECT_EQ(SdkClientLines::integer(*ready, "pid"), program_->pid());
  ASSERT_TRUE(
      program_->writeInput("{\"cmd\":\"enter\"}\n\n"
                           "{\"cmd\":\"changeRole\",\"role\":2,\"accountId\":\"carol\"}\n"
                           "{\"cmd\":\"refuseReceiveAudio\",\"refuse\":\"yes\"}"));
  program_->closeInput();
  ASSERT_TRUE(lines.waitForType("end").has_value()) << text();
  EXPECT_EQ(exitCode(), 0) << text();

  const std::vector<json> errors = lines.ofType("error");
  ASSERT_EQ(errors.size(), 2u) << text();
  // The whole object is compared, so an extra member would fail too. The field is empty because
  // the command itself is unknown, and the thread shows that refusals are reported from the
  // script's own thread.
  EXPECT_EQ(errors[0], json({{"type", "error"},
                             {"line", 1},
                             {"error", "unknown command"},
                             {"cmd", "enter"},
                             {"field", ""},
                             {"thread", "bridge_script"}}));
  // The last line has no line feed: the end of the input ends it.
  EXPECT_EQ(SdkClientLines::integer(errors[1], "line"), 4);
  EXPECT_EQ(SdkClientLines::text(errors[1], "field"), "refuse");
  const std::vector<json> commands = lines.ofType("command");
  ASSERT_EQ(commands.size(), 1u) << text();
  EXPECT_EQ(SdkClientLines::text(commands[0], "cmd"), "changeRole");
  EXPECT_EQ(commands[0]["args"], json({{"cmd", "changeRole"}, {"role", 2}, {"accountId", "carol"}}));
  // The "ready" line serves as the reference for the main queue's thread name, so the test needs
  // no fixed name for it.
  EXPECT_EQ(SdkClientLines::text(commands[0], "thread"), SdkClientLines::text(*ready, "thread")) << "the main queue";
  EXPECT_NE(SdkClientLines::text(commands[0], "thread"), "bridge_script");
}

// The SDK's threads are still entering when the input ends: the program
// leaves at once with its end line, without unwinding them.
TEST_F(RtcBridgeProgramTest, TheEndOfInputWhileEnteringEndsTheProgramCleanly) {
  start({record()});
  SdkClientLines lines(output());
  ASSERT_TRUE(lines.waitForType("ready").has_value()) << text();
  ASSERT_TRUE(program_->writeInput("{\"cmd\":\"enterRoom\"}\n"));
  program_->closeInput();
  const std::optional<json> end = lines.waitForType("end");
  ASSERT_TRUE(end.has_value()) << text();
  EXPECT_EQ(SdkClientLines::text(*end, "reason"), "end of input");
  EXPECT_EQ(exitCode(), 0) << text();
  // The input was closed right after the write, yet the command must still appear: a line read
  // before the end is run, not dropped.
  const std::vector<json> commands = lines.ofType("command");
  ASSERT_EQ(commands.size(), 1u) << text();
  EXPECT_EQ(SdkClientLines::text(commands[0], "cmd"), "enterRoom");
  EXPECT_TRUE(lines.ofType("error").empty()) << text();
}

}  // namespace
}  // namespace rtc_bridge_program_test
