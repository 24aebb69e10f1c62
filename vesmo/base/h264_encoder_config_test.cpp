/*
 * Checks the loader by comparing the whole shared record with an expected one. Expected records
 * start from Defaults, and a test row then changes the fields that its file content should affect.
 * The fixture gives each test its own directory and fills the record with a non-zero pattern, so a
 * field that the loader leaves untouched shows up. The log message tells which of the loader's two
 * paths ran. The record is global, so these tests cannot run in parallel threads of one process.
 */
#include "vesmo/base/h264_encoder_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace {

// memset rather than value initialisation, because ExpectRecord compares raw bytes and padding has
// to match as well.
SEncParamExt Zeroed() {
  SEncParamExt params;
  std::memset(&params, 0, sizeof(params));
  return params;
}

// The record without a readable file.
SEncParamExt Defaults() {
  // Written out by hand instead of being taken from the loader's table, so a changed default there
  // fails here until both agree.
  SEncParamExt p = Zeroed();
  p.iRCMode = RC_BITRATE_MODE;
  p.iComplexityMode = LOW_COMPLEXITY;
  p.iTemporalLayerNum = 1;
  p.uiIntraPeriod = 3000;
  p.bEnableFrameCroppingFlag = true;
  p.iLoopFilterDisableIdc = 0;
  p.iLoopFilterAlphaC0Offset = 6;
  p.iLoopFilterBetaOffset = 6;
  p.iMultipleThreadIdc = 4;
  p.bEnableFrameSkip = false;
  p.bEnableDenoise = false;
  p.bEnableSceneChangeDetect = true;
  p.bEnableBackgroundDetection = false;
  p.bEnableAdaptiveQuant = true;
  p.iMaxQp = 50;
  p.iMinQp = 20;
  p.sSpatialLayers[0].iDLayerQp = 18;
  return p;
}

// Field by field first, for readable failures; then every byte, for the
// fields no key sets.
void ExpectRecord(const SEncParamExt& expected) {
  // A reference to the live record, so the check must come after the load and before anything else
  // writes to it.
  const SEncParamExt& actual = H264EncoderParamExt();
  EXPECT_EQ(actual.iRCMode, expected.iRCMode);
  EXPECT_EQ(actual.iComplexityMode, expected.iComplexityMode);
  EXPECT_EQ(actual.iTemporalLayerNum, expected.iTemporalLayerNum);
  EXPECT_EQ(actual.uiIntraPeriod, expected.uiIntraPeriod);
  EXPECT_EQ(actual.bEnableFrameCroppingFlag, expected.bEnableFrameCroppingFlag);
  EXPECT_EQ(actual.iLoopFilterDisableIdc, expected.iLoopFilterDisableIdc);
  EXPECT_EQ(actual.iLoopFilterAlphaC0Offset, expected.iLoopFilterAlphaC0Offset);
  EXPECT_EQ(actual.iLoopFilterBetaOffset, expected.iLoopFilterBetaOffset);
  EXPECT_EQ(actual.iMultipleThreadIdc, expected.iMultipleThreadIdc);
  EXPECT_EQ(actual.bEnableFrameSkip, expected.bEnableFrameSkip);
  EXPECT_EQ(actual.bEnableDenoise, expected.bEnableDenoise);
  EXPECT_EQ(actual.bEnableSceneChangeDetect, expected.bEnableSceneChangeDetect);
  EXPECT_EQ(actual.bEnableBackgroundDetection, expected.bEnableBackgroundDetection);
  EXPECT_EQ(actual.bEnableAdaptiveQuant, expected.bEnableAdaptiveQuant);
  EXPECT_EQ(actual.iMaxQp, expected.iMaxQp);
  EXPECT_EQ(actual.iMinQp, expected.iMinQp);
  EXPECT_EQ(actual.sSpatialLayers[0].iDLayerQp, expected.sSpatialLayers[0].iDLayerQp);
  // Covers what the named checks leave out, such as the picture size and the spatial layers after
  // the first. It relies on both records having been zeroed bytewise before their fields were set.
  EXPECT_EQ(std::memcmp(&actual, &expected, sizeof(expected)), 0) << "a field no key names is not zero";
}

// Owns a temporary directory for the length of one test. path_ names a file that does not exist
// until Write is called.
class LoadH264EncoderConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs the writable buffer from data(),
    // and afterwards pattern holds the name of the directory it made.
    std::string pattern = ::testing::TempDir() + "h264_encoder_config_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/h264.cfg";
    // Whatever an earlier load left must go.
    std::memset(&H264EncoderParamExt(), 0x5A, sizeof(SEncParamExt));
  }
  // Removes the directory with whatever Write put there, also after a failed assertion in the test
  // body.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Replaces the whole file, so table rows do not see each other's content. The stream closes when
  // the function returns, which flushes the text before the loader opens the file. Binary mode
  // keeps "\r\n" as written.
  void Write(const std::string& content) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << content;
  }

  std::string dir_;
  std::string path_;
};

TEST_F(LoadH264EncoderConfigTest, WithoutAReadableFileEveryKeyTakesItsDefault) {
  struct Row {
    const char* name;
    std::string path;
  };
  const Row rows[] = {
      {"an empty path", ""},
      {"a missing file", dir_ + "/missing.cfg"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    test::LogCapture log;
    LoadH264EncoderConfig(row.path);
    ExpectRecord(Defaults());
    // ASSERT rather than EXPECT: the next line indexes the first log entry and must not run when
    // nothing was logged.
    ASSERT_EQ(log.messages(), std::vector<std::string>{"H264 Default Para."});
    EXPECT_EQ(log.lines()[0].severity, LS_INFO);
  }
}

// Each row supplies both a line of the file and its effect on the expected record, so the two are
// built in step. All lines go into one file and are loaded once. The blank row in the middle
// proves that an empty line does not end the reading.
TEST_F(LoadH264EncoderConfigTest, AFileSetsEveryKey) {
  struct Row {
    const char* line;
    void (*set)(SEncParamExt& expected);
  };
  // Every setting away from its default, in the file's order.
  const Row rows[] = {
      {"iRCMode = 0", [](SEncParamExt& p) { p.iRCMode = RC_QUALITY_MODE; }},
      {"iComplexityMode = 2", [](SEncParamExt& p) { p.iComplexityMode = HIGH_COMPLEXITY; }},
      {"iTemporalLayerNum = 3", [](SEncParamExt& p) { p.iTemporalLayerNum = 3; }},
      {"uiIntraPeriod = 60", [](SEncParamExt& p) { p.uiIntraPeriod = 60; }},
      {"bEnableFrameCroppingFlag = false", [](SEncParamExt& p) { p.bEnableFrameCroppingFlag = false; }},
      {"iLoopFilterDisableIdc = 1", [](SEncParamExt& p) { p.iLoopFilterDisableIdc = 1; }},
      {"iLoopFilterAlphaC0Offset = -3", [](SEncParamExt& p) { p.iLoopFilterAlphaC0Offset = -3; }},
      {"iLoopFilterBetaOffset = -2", [](SEncParamExt& p) { p.iLoopFilterBetaOffset = -2; }},
      {"iMultipleThreadIdc = 8", [](SEncParamExt& p) { p.iMultipleThreadIdc = 8; }},
      {"bEnableFrameSkip = true", [](SEncParamExt& p) { p.bEnableFrameSkip = true; }},
      {"bEnableDenoise = true", [](SEncParamExt& p) { p.bEnableDenoise = true; }},
      {"", [](SEncParamExt&) {}},
      {"bEnableSceneChangeDetect = false", [](SEncParamExt& p) { p.bEnableSceneChangeDetect = false; }},
      {"bEnableBackgroundDetection = true", [](SEncParamExt& p) { p.bEnableBackgroundDetection = true; }},
      {"bEnableAdaptiveQuant = false", [](SEncParamExt& p) { p.bEnableAdaptiveQuant = false; }},
      {"iMaxQp = 43", [](SEncParamExt& p) { p.iMaxQp = 43; }},
      {"iMinQp = 10", [](SEncParamExt& p) { p.iMinQp = 10; }},
      {"iDLayerQp = 26", [](SEncParamExt& p) { p.sSpatialLayers[0].iDLayerQp = 26; }},
      {"iPicWidth = 640", [](SEncParamExt&) {}},  // no key of the loader: stays 0
  };
  // Starts with a comment line, which must not keep the keys after it from being read.
  std::string content = "# every setting away from its default\n";
  SEncParamExt expected = Defaults();
  for (const Row& row : rows) {
    content += std::string(row.line) + "\n";
    row.set(expected);
  }
  Write(content);
  test::LogCapture log;
  LoadH264EncoderConfig(path_);
  ExpectRecord(expected);
  ASSERT_EQ(log.messages(), std::vector<std::string>{"H264 Cfg Para."});
  EXPECT_EQ(log.lines()[0].severity, LS_INFO);
}

// Loads one small file per row and expects the defaults plus the row's single change. Even an
// empty file counts as opened, so the log names the file path and not the default one.
TEST_F(LoadH264EncoderConfigTest, AKeyMissingOrUnusableTakesItsDefault) {
  struct Row {
    const char* name;
    const char* content;
    void (*change)(SEncParamExt& expected);  // what differs from the defaults
  };
  // Three kinds of fallback meet here: a missing key, text that does not parse, and a number
  // outside the table's range. Integers and booleans differ in strictness: "250 frames" yields
  // 250, while "true" followed by a carriage return is refused. For iRCMode, -1 is accepted
  // because the range starts at RC_OFF_MODE, but 9 lies past its last mode.
  const Row rows[] = {
      {"an empty file", "", [](SEncParamExt&) {}},
      {"only one key: the others keep their defaults", "iMaxQp = 40\n", [](SEncParamExt& p) { p.iMaxQp = 40; }},
      {"letters for an integer", "iMinQp = low\n", [](SEncParamExt&) {}},
      {"an empty integer", "iTemporalLayerNum =\n", [](SEncParamExt&) {}},
      {"yes is no boolean", "bEnableDenoise = yes\n", [](SEncParamExt&) {}},
      {"0 is no boolean", "bEnableSceneChangeDetect = 0\n", [](SEncParamExt&) {}},
      {"a boolean with a carriage return", "bEnableFrameSkip = true\r\n", [](SEncParamExt&) {}},
      {"an integer with trailing text", "uiIntraPeriod = 250 frames\n",
       [](SEncParamExt& p) { p.uiIntraPeriod = 250; }},
      {"a negative intra period", "uiIntraPeriod = -1\n", [](SEncParamExt&) {}},
      {"rate control off", "iRCMode = -1\n", [](SEncParamExt& p) { p.iRCMode = RC_OFF_MODE; }},
      {"no such rate-control mode", "iRCMode = 9\n", [](SEncParamExt&) {}},
      {"no such complexity", "iComplexityMode = 3\n", [](SEncParamExt&) {}},
      {"a key's case matters", "imaxqp = 40\n", [](SEncParamExt&) {}},
      {"a commented-out key", "# iMaxQp = 40\n", [](SEncParamExt&) {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write(row.content);
    // SetUp fills the pattern once per test, not per row. Without this refill, the defaults left
    // by the previous row could hide a load that stored nothing.
    std::memset(&H264EncoderParamExt(), 0x5A, sizeof(SEncParamExt));
    test::LogCapture log;
    LoadH264EncoderConfig(path_);
    SEncParamExt expected = Defaults();
    row.change(expected);
    ExpectRecord(expected);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"H264 Cfg Para."});
  }
}

TEST_F(LoadH264EncoderConfigTest, MultipleThreadIdcIsStoredInSixteenBits) {
  // Pins the field's width at compile time, since the rows below and the loader's upper limit both
  // assume 16 bits.
  static_assert(sizeof(SEncParamExt{}.iMultipleThreadIdc) == 2);
  struct Row {
    const char* name;
    const char* value;
    unsigned short stored;
  };
  // The out-of-range values are telling: cut to 16 bits, 65537 would become 1 and -1 would become
  // 65535, and neither equals the default 4.
  const Row rows[] = {
      {"0: threads chosen by the encoder", "0", 0},
      {"a thread count", "8", 8},
      {"the largest 16-bit value", "65535", 65535},
      {"beyond 16 bits: the default, not the low bits", "65537", 4},
      {"negative: the default", "-1", 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Write(std::string("iMultipleThreadIdc = ") + row.value + "\n");
    LoadH264EncoderConfig(path_);
    SEncParamExt expected = Defaults();
    expected.iMultipleThreadIdc = row.stored;
    ExpectRecord(expected);
  }
}

}  // namespace
}  // namespace vesmo
