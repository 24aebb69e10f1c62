/*
 * Checks the process-wide engine entry through its interface: what the methods return, how streams
 * are registered with the shared engine core, and which calls bring that core into being. Log
 * capture is the main probe, since the core and the entry each log a recognisable text when made.
 * The core lives as long as the process, so its creation can be observed just once. The creation
 * rows are therefore run one by one in fresh processes, started by name from the last test.
 */
#include "vesmo/engine/api/IMediaEngineImpl.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "vesmo/engine/common/WebRTCMediaEngine.h"
#include "vesmo/testing/fresh_process.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

using vesmo::test::LogCapture;

// The engine core says so when it is made.
size_t CoreCreations(const LogCapture& log) {
  size_t count = 0;
  // The whole message must match, trailing space included; a changed log text in the core would
  // make this count 0 and fail the creation tests.
  for (const std::string& message : log.messages()) count += message == "WebRTCMediaEngine: " ? 1 : 0;
  return count;
}

// Empty info lines of the entry, which carry only their source location.
size_t EmptyEntryLines(const LogCapture& log) {
  size_t count = 0;
  for (const auto& line : log.lines()) {
    // All three conditions are needed: an empty message alone could come from another source file,
    // and the severity keeps other levels out.
    count += line.file == "IMediaEngineImpl.cpp" && line.message.empty() && line.severity == vesmo::LS_INFO ? 1 : 0;
  }
  return count;
}

TEST(IMediaEngineImplTest, SlotResults) {
  IMediaEngine* engine = IMediaEngine::GetInstance();
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(IMediaEngine::GetInstance(), engine) << "one engine for the process";
  EXPECT_STREQ(engine->GetVersion(), "5.2024.6.0_00_hotfix1");
  EXPECT_EQ(engine->GetVersion(), engine->GetVersion()) << "static storage";
  int32_t value = 0;
  // The odd first arguments, 99 here and -1 below, show that the result does not depend on them.
  EXPECT_EQ(engine->QueryConstantA(99, &value), 0);
  EXPECT_EQ(value, 2);
  EXPECT_EQ(engine->QueryConstantB(-1, &value), 0);
  EXPECT_EQ(value, 5);
  engine->NoOperation();
  // Deleting null counts as success for all three kinds of object, so a caller may pass on a
  // failed creation's result.
  EXPECT_EQ(engine->DeleteAudioStream(nullptr), 0);
  EXPECT_EQ(engine->DeleteVideoStream(nullptr), 0);
  EXPECT_EQ(engine->DeleteResampler(nullptr), 0);
}

TEST(IMediaEngineImplTest, EngineFlagIsTheBoostSwitch) {
  IMediaEngine* engine = IMediaEngine::GetInstance();
  WebRTCMediaEngine* core = WebRTCMediaEngine::GetWebRTCMediaEngine();
  struct Row {
    const char* name;
    int32_t value;
    bool on;
  };
  // On is not the same as non-zero: 2 reads as off and -1 as on, while BoostSwitch gives back the
  // raw value in each case. The row with 0 comes last and so leaves the shared core's switch at 0
  // for whatever runs next in this process.
  const Row rows[] = {{"one_on", 1, true}, {"two_off", 2, false}, {"minus_one_on", -1, true}, {"zero_off", 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(engine->SetEngineFlag(row.value), 0);
    EXPECT_EQ(core->BoostSwitch(), row.value);
    EXPECT_EQ(core->BoostOn(), row.on);
  }
}

// Streams made through the entry belong to the process's core, which gives
// each its engine; the four stream slots first log an empty info line.
TEST(IMediaEngineImplTest, StreamsBelongToTheProcessCore) {
  IMediaEngine* engine = IMediaEngine::GetInstance();
  // Fetching the core before the log capture starts means it already exists by then, which is what
  // lets the final check expect no creation.
  WebRTCMediaEngine* core = WebRTCMediaEngine::GetWebRTCMediaEngine();
  // The core is shared with the other tests of the process, so the checks compare against these
  // sizes instead of assuming empty lists.
  const size_t audio_before = core->AudioStreams().size();
  const size_t video_before = core->VideoStreams().size();
  LogCapture log;
  IMediaEngineAudioStream* audio = engine->CreateAudioStream(1);
  IMediaEngineVideoStream* video = engine->CreateVideoStream(1);
  ASSERT_NE(audio, nullptr);
  ASSERT_NE(video, nullptr);
  ASSERT_EQ(core->AudioStreams().size(), audio_before + 1);
  ASSERT_EQ(core->VideoStreams().size(), video_before + 1);
  EXPECT_EQ(core->AudioStreams().back()->AudioStreamType(), 1);
  EXPECT_EQ(log.Count("CreateAudioStream: "), 1u);
  EXPECT_EQ(log.Count("CreateVideoStream: "), 1u);
  EXPECT_EQ(engine->DeleteAudioStream(audio), 0);
  EXPECT_EQ(engine->DeleteVideoStream(video), 0);
  EXPECT_EQ(core->AudioStreams().size(), audio_before);
  EXPECT_EQ(core->VideoStreams().size(), video_before);
  // Two creations and two deletions, one empty line each, make 4.
  EXPECT_EQ(EmptyEntryLines(log), 4u);
  EXPECT_EQ(CoreCreations(log), 0u) << "made once";
}

// Which slots make the engine core, each in a fresh process. The entry
// itself logs an empty line when it is made and does not make the core.
struct CreationRow {
  // Serves as the gtest parameter name and as the end of the name the fresh process is started
  // with, so it must be unique and made of letters, digits or underscores.
  const char* name;
  std::function<void(IMediaEngine*)> call;
  bool creates;
};

// Rows with true are calls that need the core: InitLog, the two stream creations, GetVersion and
// SetEngineFlag. The others must get by without it, including null deletions and the whole life of
// a resampler.
const CreationRow kCreationRows[] = {
    {"GetInstanceAlone", [](IMediaEngine*) {}, false},
    {"InitLog", [](IMediaEngine* e) { e->InitLog(nullptr, 2, ""); }, true},
    {"CreateAudioStream", [](IMediaEngine* e) { e->DeleteAudioStream(e->CreateAudioStream(0)); }, true},
    {"CreateVideoStream", [](IMediaEngine* e) { e->DeleteVideoStream(e->CreateVideoStream(1)); }, true},
    {"GetVersion", [](IMediaEngine* e) { e->GetVersion(); }, true},
    {"SetEngineFlag", [](IMediaEngine* e) { e->SetEngineFlag(0); }, true},
    {"NoOperation", [](IMediaEngine* e) { e->NoOperation(); }, false},
    {"QueryConstants",
     [](IMediaEngine* e) {
       int32_t v = 0;
       e->QueryConstantA(0, &v);
       e->QueryConstantB(0, &v);
     },
     false},
    {"Resampler", [](IMediaEngine* e) { e->DeleteResampler(e->CreateResampler()); }, false},
    {"NullDeletions",
     [](IMediaEngine* e) {
       e->DeleteAudioStream(nullptr);
       e->DeleteVideoStream(nullptr);
     },
     false},
};

class CoreCreationFreshProcess : public ::testing::TestWithParam<CreationRow> {};

// The DISABLED_ prefix keeps this out of an ordinary run, where an earlier test may already have
// made the entry and the core and the counts would be wrong.
TEST_P(CoreCreationFreshProcess, DISABLED_CoreOnFirstNeed) {
  const CreationRow& row = GetParam();
  // Must come before GetInstance, or the entry's construction line would be missed.
  LogCapture log;
  IMediaEngine* engine = IMediaEngine::GetInstance();
  EXPECT_EQ(EmptyEntryLines(log), 1u) << "the entry's construction";
  row.call(engine);
  EXPECT_EQ(CoreCreations(log), row.creates ? 1u : 0u);
  // GetVersion needs the core, so it makes one for the rows that had none and must not make a
  // second for the others; the count is 1 either way.
  EXPECT_STREQ(engine->GetVersion(), "5.2024.6.0_00_hotfix1");
  EXPECT_EQ(CoreCreations(log), 1u) << "at most once";
}

INSTANTIATE_TEST_SUITE_P(Slots, CoreCreationFreshProcess, ::testing::ValuesIn(kCreationRows),
                         [](const ::testing::TestParamInfo<CreationRow>& info) {
                           return std::string(info.param.name);
                         });

TEST(IMediaEngineImplTest, CoreIsMadeByTheSlotsThatNeedIt) {
  for (const CreationRow& row : kCreationRows) {
    SCOPED_TRACE(row.name);
    // Has to spell the full gtest name: the instantiation prefix Slots, the suite, the test and
    // the row. Renaming any of these means changing this string too.
    const std::string name = std::string("Slots/CoreCreationFreshProcess.DISABLED_CoreOnFirstNeed/") + row.name;
    EXPECT_TRUE(vesmo::test::PassesInFreshProcess(name));
  }
}

}  // namespace
}  // namespace ime
