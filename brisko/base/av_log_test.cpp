/*
 * Sends lines through FFmpeg's av_log and checks what arrives at the application's callback and at
 * a registered error listener. An AVLogCapture installs the callback and with it the trampoline;
 * without one FFmpeg's default logger runs, and neither masking nor routing takes place. The
 * callback, the redactor and the router are process-wide, so tests take back what they register.
 * The last test lets threads log while the callback is being installed.
 */
#include "brisko/base/av_log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/brisko.h"

namespace brisko {
namespace {

struct LevelRow {
  // Also becomes the suffix of the test's name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  int ffmpeg_level;
  int32_t expected;
};

class LogLevelMapTest : public ::testing::TestWithParam<LevelRow> {};

TEST_P(LogLevelMapTest, LineArrivesAtTheMappedLevel) {
  const LevelRow& row = GetParam();
  AVLogCapture capture;
  av_log(nullptr, row.ffmpeg_level, "row %s\n", row.name);
  std::vector<AVLogCapture::Line> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, row.expected);
  EXPECT_EQ(lines[0].text, std::string("row ") + row.name + "\n");
}

// The last four rows reach MapAVLogLevel's default case: 56, 0, -8 and 20 match none of its listed
// levels.
INSTANTIATE_TEST_SUITE_P(Levels, LogLevelMapTest,
                         ::testing::Values(LevelRow{"fatal_is_error", AV_LOG_FATAL, 0},
                                           LevelRow{"error_is_error", AV_LOG_ERROR, 0},
                                           LevelRow{"warning_is_warning", AV_LOG_WARNING, 1},
                                           LevelRow{"info_is_info", AV_LOG_INFO, 2},
                                           LevelRow{"verbose_is_debug", AV_LOG_VERBOSE, 3},
                                           LevelRow{"debug_is_debug", AV_LOG_DEBUG, 3},
                                           LevelRow{"trace_passes_unchanged", AV_LOG_TRACE, 56},
                                           LevelRow{"panic_passes_unchanged", AV_LOG_PANIC, 0},
                                           LevelRow{"quiet_passes_unchanged", AV_LOG_QUIET, -8},
                                           LevelRow{"between_levels_passes_unchanged", 20, 20}),
                         [](const ::testing::TestParamInfo<LevelRow>& info) { return std::string(info.param.name); });

TEST(LogTrampolineTest, LongLineIsCutTo511Characters) {
  AVLogCapture capture;
  std::string long_text(600, 'x');
  for (size_t i = 0; i < long_text.size(); ++i) {
    long_text[i] = static_cast<char>('a' + i % 26);
  }
  av_log(nullptr, AV_LOG_INFO, "%s", long_text.c_str());
  std::vector<AVLogCapture::Line> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, long_text.substr(0, 511));
}

// The line is logged twice: with the secrets registered it must arrive as shown, after their
// removal as it is, cut to 511 characters.
struct RedactRow {
  const char* name;
  std::vector<std::string> secrets;
  std::string line;
  std::string shown;
};

class LogRedactorTest : public ::testing::TestWithParam<RedactRow> {};

TEST_P(LogRedactorTest, RegisteredTextsNeverReachTheCallback) {
  AVLogCapture capture;
  std::vector<int64_t> ids;
  for (const std::string& secret : GetParam().secrets) ids.push_back(AVLogRedactor::Instance().Add(secret));
  av_log(nullptr, AV_LOG_DEBUG, "%s", GetParam().line.c_str());
  // Removed before an assertion can return early, since the redactor outlives the test.
  for (const int64_t id : ids) AVLogRedactor::Instance().Remove(id);
  av_log(nullptr, AV_LOG_DEBUG, "%s", GetParam().line.c_str());
  std::vector<AVLogCapture::Line> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, GetParam().shown);
  EXPECT_EQ(lines[1].text, GetParam().line.substr(0, 511)) << "removed texts are shown again";
}

// The long rows try the cut at 511. 505 + 9 characters make 514, so the line is formatted again in
// full and the key across the cut becomes "***", giving 508. 520 + 9 make 529; the masked text has
// 523 and keeps its first 511 characters, none of them from the mask. 600 x's become 1800 stars,
// cut to 511.
INSTANTIATE_TEST_SUITE_P(
    Rows, LogRedactorTest,
    ::testing::Values(
        RedactRow{"Query", {"key=topsecret"}, "fname = keyed?key=topsecret\n", "fname = keyed?***\n"},
        RedactRow{"EveryOccurrence", {"k1"}, "k1 and k1k1", "*** and ******"},
        RedactRow{"TwoSecrets", {"u:pw", "q=1"}, "rtmp://u:pw@h/a?q=1", "rtmp://***@h/a?***"},
        RedactRow{"NothingToHide", {"absent"}, "plain line", "plain line"},
        RedactRow{"EmptyIsIgnored", {""}, "plain line", "plain line"},
        RedactRow{"MaskHoldingTheSecret", {"*"}, "a*b", "a***b"},
        RedactRow{"LongLineStaysCut", {"x"}, std::string(600, 'x'), std::string(511, '*')},
        RedactRow{"SecretAcrossTheCutIsMaskedWhole", {"streamkey"}, std::string(505, 'y') + "streamkey",
                  std::string(505, 'y') + "***"},
        RedactRow{"SecretBeyondTheCut", {"streamkey"}, std::string(520, 'y') + "streamkey", std::string(511, 'y')},
        RedactRow{"UrlMarkedShortText", {"?a"}, "a path?a and a", "a path*** and a"}),
    [](const ::testing::TestParamInfo<RedactRow>& info) { return std::string(info.param.name); });

// FFmpeg's default logger puts the context's name and address before such a line; the trampoline
// formats only the message.
TEST(LogTrampolineTest, LinesOfOtherComponentsReachTheCallbackWithoutPrefix) {
  AVLogCapture capture;
  AVCodecContext* codec = avcodec_alloc_context3(nullptr);
  ASSERT_NE(codec, nullptr);
  av_log(codec, AV_LOG_WARNING, "from a codec %d\n", 7);
  avcodec_free_context(&codec);
  std::vector<AVLogCapture::Line> lines = capture.Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, kLogWarning);
  EXPECT_EQ(lines[0].text, "from a codec 7\n");
}

class RecordingListener : public AVLogErrorListener {
 public:
  // Copies the text, which lies in the trampoline's stack buffer and is gone after the call.
  void CheckDecoderError(const char* text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// Codec contexts share one class, so the key of one reaches the source
// registered under another's.
class AVLogErrorRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registered_ = avcodec_alloc_context3(nullptr);
    other_codec_ = avcodec_alloc_context3(nullptr);
    format_ = avformat_alloc_context();
    ASSERT_TRUE(registered_ && other_codec_ && format_);
    key_ = AVLogErrorRouter::KeyOf(registered_);
    AVLogErrorRouter::Instance().Register(key_, &listener_);
  }
  void TearDown() override {
    // Removes whichever listener holds the key, so the process-wide router keeps no pointer to
    // this fixture; a key already removed is no error.
    AVLogErrorRouter::Instance().Unregister(key_);
    avcodec_free_context(&registered_);
    avcodec_free_context(&other_codec_);
    avformat_free_context(format_);
  }

  AVCodecContext* registered_ = nullptr;
  AVCodecContext* other_codec_ = nullptr;
  AVFormatContext* format_ = nullptr;
  uint64_t key_ = 0;
  RecordingListener listener_;
};

TEST_F(AVLogErrorRouterTest, KeyIsTheContextsClassPointer) {
  EXPECT_EQ(key_, reinterpret_cast<uint64_t>(avcodec_get_class()));
  EXPECT_EQ(AVLogErrorRouter::KeyOf(other_codec_), key_);
  EXPECT_NE(AVLogErrorRouter::KeyOf(format_), key_);
}

TEST_F(AVLogErrorRouterTest, ErrorLinesOfTheClassReachTheSource) {
  AVLogCapture capture;
  // Arrives although other_codec_ was never registered, because both codec contexts have the same
  // key.
  av_log(other_codec_, AV_LOG_ERROR, "reference count %d overflow\n", 3);
  av_log(registered_, AV_LOG_FATAL, "fatal one\n");
  av_log(registered_, AV_LOG_WARNING, "only a warning\n");
  av_log(format_, AV_LOG_ERROR, "another class\n");
  av_log(nullptr, AV_LOG_ERROR, "no context\n");
  // The other three miss for one reason each: a warning is not an error, the format context has
  // another key, and a null context has none.
  EXPECT_EQ(listener_.texts, (std::vector<std::string>{"reference count 3 overflow\n", "fatal one\n"}));
  // Every line still reaches the application.
  EXPECT_EQ(capture.Lines().size(), 5u);
}

TEST_F(AVLogErrorRouterTest, NothingIsRoutedWithoutAnApplicationCallback) {
  // Puts FFmpeg's default logger back, so the trampoline is not called at all although the
  // listener is registered.
  testing::ResetLogCallback();
  av_log(registered_, AV_LOG_ERROR, "unheard\n");
  EXPECT_TRUE(listener_.texts.empty());
}

TEST_F(AVLogErrorRouterTest, RegisterReplacesAndUnregisterStops) {
  AVLogCapture capture;
  RecordingListener newer;
  AVLogErrorRouter::Instance().Register(key_, &newer);
  av_log(registered_, AV_LOG_ERROR, "to the newer\n");
  AVLogErrorRouter::Instance().Unregister(key_);
  av_log(registered_, AV_LOG_ERROR, "to nobody\n");
  EXPECT_TRUE(listener_.texts.empty());
  EXPECT_EQ(newer.texts, (std::vector<std::string>{"to the newer\n"}));
}

TEST_F(AVLogErrorRouterTest, SourceThatStopsLeavesALaterOneRegistered) {
  AVLogCapture capture;
  RecordingListener newer;
  // Replaces listener_ under the same key, so the removal below names a source that is no longer
  // there and does nothing.
  AVLogErrorRouter::Instance().Register(key_, &newer);
  // The first source stops after the second started.
  AVLogErrorRouter::Instance().Unregister(key_, &listener_);
  av_log(registered_, AV_LOG_ERROR, "to the newer\n");
  AVLogErrorRouter::Instance().Unregister(key_, &newer);
  av_log(registered_, AV_LOG_ERROR, "to nobody\n");
  EXPECT_TRUE(listener_.texts.empty());
  EXPECT_EQ(newer.texts, (std::vector<std::string>{"to the newer\n"}));
}

// Threads log while another installs the callback: the stored pointer is
// read without a lock on every logging thread (a ThreadSanitizer check).
std::atomic<int> g_quiet_lines{0};
void Quiet(int32_t, const char*) { g_quiet_lines.fetch_add(1, std::memory_order_relaxed); }

TEST(LogTrampolineThreadTest, LoggingWhileTheCallbackIsInstalled) {
  testing::ResetLogCallback();
  g_quiet_lines.store(0);
  std::atomic<bool> stop{false};
  std::vector<std::thread> loggers;
  for (int t = 0; t < 3; ++t) {
    loggers.emplace_back([&stop, t] {
      for (int i = 0; !stop.load(); ++i) {
        av_log(nullptr, AV_LOG_DEBUG, "thread %d line %d\n", t, i);
      }
    });
  }
  std::thread setter([] {
    for (int i = 0; i < 20; ++i) {
      // Only i = 1 installs Quiet: i = 0 passes null, and from i = 2 on a callback is already
      // stored. The version line is logged on all 20 calls.
      SetLogCallback(i % 2 ? &Quiet : nullptr);
    }
  });
  setter.join();
  // Ends only when lines reach Quiet, which the joined setter has installed by now; waiting for
  // 3000 keeps the loggers running past the installation.
  while (g_quiet_lines.load() < 3000) {
    std::this_thread::yield();
  }
  stop.store(true);
  // The loggers are joined before the locals they refer to go away and before the callback is
  // reset.
  for (std::thread& t : loggers) {
    t.join();
  }
  testing::ResetLogCallback();
}

}  // namespace
}  // namespace brisko
