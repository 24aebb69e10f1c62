/*
 * Runs the built client as a child process and judges it by its exit code and the JSON lines in
 * its log. Three tests hand start() a script, which it writes to the temporary folder and passes
 * with --script; the camera options test builds its own command line. SdkClientLines then reads
 * the log, either waiting for the next line of a type or collecting those of one type. The
 * collected counts are complete only once the program has ended, so the tests call exitCode()
 * before them.
 */
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "tests/support/program.h"
#include "tests/support/sdk_client_lines.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using nlohmann::json;
using testsupport::SdkClientLines;

// The built client on the real engine and the facade, with its virtual
// backends, as every end-to-end SDK test starts it.
class SdkClientProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temporary_.path().empty());
    folder_ = temporary_.path();
  }

  // The script goes to a file rather than through stdin, which stays open until closeInput(); a
  // script without "quit" therefore leaves the program running. The stream is a temporary, so the
  // file is flushed and closed before the program starts.
  void start(const std::string& script) {
    const std::filesystem::path file = folder_ / "script.jsonl";
    std::ofstream(file) << script;
    program_ = testsupport::BackgroundProgram::start({CORANDEL_SDK_CLIENT, "--script", file.string()}, output());
    ASSERT_NE(program_, nullptr);
  }
  // Waits for the program to end by itself; its exit code, or -1 after the bound.
  int exitCode() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(SdkClientLines::kSafetyLimitMs);
    while (program_->running() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(SdkClientLines::kPollMs));
    }
    // Asked once more after the loop, so a program that ended during the last sleep still gives
    // its code instead of -1.
    return program_->running() ? -1 : program_->stop();
  }
  std::filesystem::path output() const { return folder_ / "client.log"; }

  // Declared before program_ because members are destroyed in reverse order.
  testsupport::TemporaryFolder temporary_{"corandel-sdk-program"};
  std::filesystem::path folder_;
  // Stopped before its folder goes.
  std::unique_ptr<testsupport::BackgroundProgram> program_;
};

TEST_F(SdkClientProgramTest, ReportsItsVersionTakesALogLevelAndQuitsCleanly) {
  const std::filesystem::path logs = folder_ / "sdk-logs";
  std::filesystem::create_directories(logs);
  // Each setLogCallback writes the version line at info level: the one made
  // while only errors are logged must not arrive.
  start(R"({"cmd":"setLogDirPath","path":")" + logs.string() + "\"}\n" +
        R"({"cmd":"getSDKVersion"})" "\n"
        R"({"cmd":"setLogCallback"})" "\n"
        R"({"cmd":"wait_for","name":"onLog","contains":"mervo-version"})" "\n"
        R"({"cmd":"setLogLevel","level":4})" "\n"
        R"({"cmd":"setLogCallback"})" "\n"
        R"({"cmd":"setLogLevel","level":1})" "\n"
        R"({"cmd":"setLogCallback"})" "\n"
        R"({"cmd":"wait_for","name":"onLog","contains":"mervo-version"})" "\n"
        R"({"cmd":"launch"})" "\n"
        R"({"cmd":"getSDKVersion"})" "\n"
        R"({"cmd":"quit"})" "\n");
  SdkClientLines lines(output());
  ASSERT_TRUE(lines.waitForType("ready").has_value()) << testsupport::readFileBytes(output());

  const auto version = lines.waitForType("return");
  ASSERT_TRUE(version.has_value()) << testsupport::readFileBytes(output());
  EXPECT_EQ(SdkClientLines::text(*version, "cmd"), "getSDKVersion");
  // The SDK's version, then the real engine's own.
  const std::string text = SdkClientLines::text(*version, "value");
  // The value must have the form "<kSdkVersion>-<engine version>": rfind with position 0 matches
  // only at the start, and the size check below requires something after the dash.
  const std::string prefix = std::string(mervo::NqRTCCloudImpl::kSdkVersion) + "-";
  EXPECT_EQ(text.rfind(prefix, 0), 0u) << text;
  EXPECT_GT(text.size(), prefix.size()) << text;
  // Each printed line carries the name of the thread that wrote it, so this shows that the
  // script's commands run on a thread of their own name.
  EXPECT_EQ(SdkClientLines::text(*version, "thread"), "sdk_script");

  const auto refused = lines.waitForType("error");
  ASSERT_TRUE(refused.has_value()) << testsupport::readFileBytes(output());
  EXPECT_EQ(SdkClientLines::text(*refused, "error"), "unknown command");
  // Script lines count from 1: "launch" is the tenth line of the script above, after the second
  // wait_for.
  EXPECT_EQ(SdkClientLines::integer(*refused, "line"), 10);
  // It went on after the refused line: the same text a second time.
  const auto again = lines.waitForType("return");
  ASSERT_TRUE(again.has_value()) << testsupport::readFileBytes(output());
  EXPECT_EQ(SdkClientLines::text(*again, "value"), text);

  const auto end = lines.waitForType("end");
  ASSERT_TRUE(end.has_value()) << testsupport::readFileBytes(output());
  EXPECT_EQ(SdkClientLines::text(*end, "reason"), "quit");
  EXPECT_EQ(exitCode(), 0) << testsupport::readFileBytes(output());

  // A refused line gives an "error" but no "command" line, so the twelve script lines leave eleven
  // names here, without "launch".
  std::vector<std::string> commands;
  for (const json& line : lines.ofType("command")) commands.push_back(SdkClientLines::text(line, "cmd"));
  EXPECT_EQ(commands, (std::vector<std::string>{"setLogDirPath", "getSDKVersion", "setLogCallback", "wait_for",
                                                "setLogLevel", "setLogCallback", "setLogLevel", "setLogCallback",
                                                "wait_for", "getSDKVersion", "quit"}));
  EXPECT_EQ(lines.ofType("waited").size(), 2u) << testsupport::readFileBytes(output());
  EXPECT_EQ(lines.ofType("error").size(), 1u) << testsupport::readFileBytes(output());
  // Counts the version lines over the whole run. Three setLogCallback calls are made, at the
  // starting level, at level 4 and at level 1; the middle one must stay silent, which leaves two.
  // The waits alone would not show this, since a line that slipped through at level 4 could
  // satisfy the second one.
  int versionLines = 0;
  for (const json& line : lines.ofType("callback")) {
    const json& args = SdkClientLines::member(line, "args");
    if (SdkClientLines::text(line, "name") == "onLog" &&
        SdkClientLines::text(args, "log").find("mervo-version:") != std::string::npos) {
      ++versionLines;
      EXPECT_EQ(SdkClientLines::text(args, "category"), "MERVO");
    }
  }
  EXPECT_EQ(versionLines, 2);
}

TEST_F(SdkClientProgramTest, EndOfInputEndsTheInstanceLikeQuit) {
  start(R"({"cmd":"getSDKVersion"})" "\n");
  SdkClientLines lines(output());
  // The return line proves that the script file has been worked through before stdin is closed, so
  // the end that follows comes from the input and not from a command.
  ASSERT_TRUE(lines.waitForType("return").has_value()) << testsupport::readFileBytes(output());
  // Closing the program's stdin is what a test process that dies does.
  program_->closeInput();
  const auto end = lines.waitForType("end");
  ASSERT_TRUE(end.has_value()) << testsupport::readFileBytes(output());
  EXPECT_EQ(SdkClientLines::text(*end, "reason"), "end of input");
  EXPECT_EQ(exitCode(), 0) << testsupport::readFileBytes(output());
}

// A file the video scenario commands cannot write is refused with the
// reason, before the SDK is asked, and the script goes on.
TEST_F(SdkClientProgramTest, AFileThatCannotBeWrittenIsRefusedAndTheScriptGoesOn) {
  // The parent folder is never created, so opening a file below it fails. The commands are built
  // with json and dump(), which escapes whatever the path holds.
  const std::string nowhere = (folder_ / "missing-folder" / "pictures").string();
  start(json({{"cmd", "setRemoteVideoRenderCallback"}, {"userId", "a"}, {"file", nowhere}}).dump() + "\n" +
        json({{"cmd", "setLocalVideoRenderCallback"}, {"file", nowhere}}).dump() + "\n" +
        json({{"cmd", "saveSpeakerPlayed"}, {"file", nowhere}}).dump() + "\n" +
        R"({"cmd":"getSDKVersion"})" "\n"
        R"({"cmd":"quit"})" "\n");
  SdkClientLines lines(output());
  // Once the end line is there and the program has exited, the log no longer grows, and the lists
  // below can be compared whole and in script order.
  ASSERT_TRUE(lines.waitForType("end").has_value()) << testsupport::readFileBytes(output());
  EXPECT_EQ(exitCode(), 0) << testsupport::readFileBytes(output());
  std::vector<std::string> refused;
  for (const json& line : lines.ofType("error"))
    refused.push_back(SdkClientLines::text(line, "cmd") + ": " + SdkClientLines::text(line, "error"));
  EXPECT_EQ(refused, (std::vector<std::string>{"setRemoteVideoRenderCallback: cannot write the file",
                                               "setLocalVideoRenderCallback: cannot write the file",
                                               "saveSpeakerPlayed: cannot write the file"}));
  std::vector<std::string> returned;
  for (const json& line : lines.ofType("return")) returned.push_back(SdkClientLines::text(line, "cmd"));
  // Each refused command answers with an error line in place of a return line, so only the version
  // query after them returns.
  EXPECT_EQ(returned, std::vector<std::string>{"getSDKVersion"});
}

// Camera options that would do nothing end the program with the reason.
TEST_F(SdkClientProgramTest, CameraOptionsThatWouldBeIgnoredEndTheProgram) {
  const std::string stamps = (folder_ / "stamps.txt").string();
  const std::string nowhere = (folder_ / "missing-folder" / "stamps.txt").string();
  // Each case breaks one rule only. The stamps path of the first can be written, so the absent
  // pattern is the sole reason; the last has the pattern and the default virtual camera, so only
  // the file fails.
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* error;
  } cases[] = {
      {"stamps without the pattern", {"--camera-stamps", stamps}, "--camera-stamps needs --camera-picture pattern"},
      {"pattern on the system camera",
       {"--video", "system", "--camera-picture", "pattern"},
       "--camera-picture needs the virtual camera"},
      {"stamps file that cannot be made",
       {"--camera-picture", "pattern", "--camera-stamps", nowhere},
       "cannot write the camera stamps"},
  };
  const std::filesystem::path script = folder_ / "quit.jsonl";
  // Should the options be accepted by mistake, this script still ends the program, and the test
  // fails on the exit code at once instead of waiting out the bound.
  std::ofstream(script) << R"({"cmd":"quit"})" "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same log path; removing the file keeps the previous case's error line
    // out of the count below.
    std::filesystem::remove(output());
    std::vector<std::string> argv = {CORANDEL_SDK_CLIENT, "--script", script.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    program_ = testsupport::BackgroundProgram::start(argv, output());
    ASSERT_NE(program_, nullptr);
    EXPECT_EQ(exitCode(), 2) << testsupport::readFileBytes(output());
    SdkClientLines lines(output());
    // Read without waiting, as the program has already ended and written its last line.
    const std::vector<json> errors = lines.ofType("error");
    ASSERT_EQ(errors.size(), 1u) << testsupport::readFileBytes(output());
    EXPECT_EQ(SdkClientLines::text(errors.front(), "error"), c.error);
    // The options must be refused before the program reports itself ready, so no script line has
    // run by then.
    EXPECT_TRUE(lines.ofType("ready").empty());
  }
}

}  // namespace
