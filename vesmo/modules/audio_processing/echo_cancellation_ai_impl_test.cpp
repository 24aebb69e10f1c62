#include "vesmo/modules/audio_processing/echo_cancellation_ai_impl.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "vesmo/aie/aie_test_models.h"
#include "vesmo/aie/aie_test_support.h"
#include "vesmo/branch/rtc_base/critical_section.h"
#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/audio_processing/audio_buffer.h"
#include "vesmo/testing/log_capture.h"

namespace vesmo {
namespace echo_cancellation_ai_impl_test {

namespace fs = std::filesystem;

// One engine frame: 160 samples, which is 10 ms at the 16000 Hz the tests initialise with.
constexpr size_t kFrames = AiEchoCancellationImpl::kFramesPerChannel;

// The three frame counts are equal and so are the two channel counts, so a test's samples need no
// resampling or down-mixing on their way to the stage.
std::unique_ptr<AudioBuffer> MakeBuffer(size_t channels) {
  return std::make_unique<AudioBuffer>(kFrames, channels, kFrames, channels, kFrames);
}

// A tone of the given amplitude; the phase offset tells channels apart.
void FillTone(AudioBuffer* audio, size_t channel, float amplitude, float phase = 0.f) {
  float* samples = audio->channels_f()[channel];
  for (size_t i = 0; i < kFrames; ++i) samples[i] = amplitude * std::sin(0.2f * static_cast<float>(i) + phase);
}

// Returns a copy, because the stage processes the buffer in place and the tests compare the
// samples from before and after.
std::vector<float> Channel(const AudioBuffer* audio, size_t channel) {
  const float* samples = audio->channels_const_f()[channel];
  return std::vector<float>(samples, samples + kFrames);
}

// What the stage hands a stand-in engine, frame by frame.
struct EngineCalls {
  std::vector<std::vector<float>> references;
  std::vector<std::vector<float>> microphones;
  // One entry per engine Init, so the size counts model loads and the last entry is the path
  // loaded most recently.
  std::vector<std::string> model_paths;
  int clears = 0;
  int underflows_left = 0;  // the next Process calls that report underflow
};

// Answers every frame with the negated microphone, so the output shows
// which channel went in and where it was written back.
class FakeEngine : public aie::AecAns {
 public:
  // The stage owns the engine and destroys it on a reload; the shared record outlives it, so a
  // test can still read calls made to an engine that is gone.
  explicit FakeEngine(std::shared_ptr<EngineCalls> calls) : calls_(std::move(calls)) {}
  int Init(const aie::AecAnsConfig* config) override {
    // The configuration carries the path as a bare character pointer, so the text is copied into a
    // string here.
    calls_->model_paths.push_back(config->model1_path);
    return aie::AIEngineRet_Success;
  }
  int Release() override { return 0; }
  int clearBuffer() override {
    ++calls_->clears;
    return 0;
  }
  int Process(const aie::AecAnsFrame* reference, const aie::AecAnsFrame* microphone,
              aie::AecAnsFrame* output) override {
    // Both inputs are copied before the output is written. The output may be the microphone's own
    // memory, and a later copy would then record the negated samples.
    calls_->references.emplace_back(reference->data, reference->data + reference->samples);
    calls_->microphones.emplace_back(microphone->data, microphone->data + microphone->samples);
    // An underflow returns with the output untouched, so any silence a test sees after it was
    // written by the stage.
    if (calls_->underflows_left > 0) {
      --calls_->underflows_left;
      return aie::AIEngineRet_Underflow;
    }
    for (int i = 0; i < microphone->samples; ++i) output->data[i] = -microphone->data[i];
    // Four bytes per float sample: 160 samples give 640 bytes.
    output->bytes = microphone->samples * 4;
    return aie::AIEngineRet_Success;
  }

 private:
  std::shared_ptr<EngineCalls> calls_;
};

fs::path IdentityModel() { return aie::test::GeneratedModelFolder() / "identity.xml"; }

class AiEchoStageTest : public ::testing::Test {
 protected:
  // The folder name joins the process id and the test name, so test processes running side by side
  // do not share a tree. Removing it first clears what an earlier run with the same process id may
  // have left.
  AiEchoStageTest()
      : tree_(fs::temp_directory_path() /
              ("ai_echo_stage_" + std::to_string(getpid()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    fs::remove_all(tree_);
    fs::create_directories(tree_);
    stage_ = MakeStage();
  }
  ~AiEchoStageTest() override {
    // The stage goes before its folder, and before the locks, the clock and the log capture, which
    // are destroyed only after this body ends.
    stage_.reset();
    fs::remove_all(tree_);
  }

  // The stages of a test share the same two locks and the same clock. In "stage_ = MakeStage()"
  // the new stage is built before the old one is destroyed, so for a moment both exist.
  std::unique_ptr<AiEchoCancellationImpl> MakeStage() {
    return std::make_unique<AiEchoCancellationImpl>(&render_lock_, &capture_lock_, &clock_);
  }

  // The stage loads a stand-in engine from an existing model path.
  void UseFakeEngine(size_t channels) {
    const fs::path model = tree_ / "fake.xml";
    std::ofstream(model) << "<net/>";
    // The factory reads calls_ when the engine is loaded, not here. A test that wants a fresh
    // record must replace calls_ before calling this helper.
    stage_->SetEngineFactoryForTesting([this] { return std::make_unique<FakeEngine>(calls_); });
    stage_->SetModelPath(model.string());
    stage_->Initialize(channels, 16000);
    ASSERT_EQ(0, stage_->Enable(true));
  }

  // Capture frames at the given spacing; the results in order.
  std::vector<int> CaptureFrames(int count, int64_t spacing_us, size_t channels = 1) {
    // Frame i is processed i spacings after the start, and the clock ends one spacing past the
    // last frame, so a further call carries on at the same rate. The tone is written anew for each
    // frame because the stage overwrites the buffer.
    std::vector<int> results;
    auto audio = MakeBuffer(channels);
    for (int i = 0; i < count; ++i) {
      FillTone(audio.get(), 0, 1000.f);
      results.push_back(stage_->ProcessCaptureAudio(audio.get()));
      clock_.AdvanceTimeMicroseconds(spacing_us);
    }
    return results;
  }

  aie::test::LogRegistryScope registry_;
  test::LogCapture log_;
  CriticalSection render_lock_;
  CriticalSection capture_lock_;
  // The start is in microseconds, 1000 s in all. Time moves only when a test advances it, so the
  // measured frame rates do not depend on the speed of the machine.
  SimulatedClock clock_{1'000'000'000};
  const fs::path tree_;
  std::shared_ptr<EngineCalls> calls_ = std::make_shared<EngineCalls>();
  // Declared last and therefore destroyed first: the stage keeps pointers to the locks and the
  // clock above.
  std::unique_ptr<AiEchoCancellationImpl> stage_;
};

// ---- Model path ------------------------------------------------------------

struct ModelPathCase {
  const char* name;
  // Relative to the temporary tree; "" stays empty.
  const char* user_path;
  // False makes the lookup return an empty string, which is how the stage learns that the
  // executable's path cannot be had.
  bool executable_known;
  bool bundle_has_model;
  // Relative to the tree; empty: no model is loaded.
  const char* loaded;
  // A line that must be logged, with "<tree>" standing for the tree.
  const char* expected_line;
};

// Replaces each marker with the tree's path. The search starts from the front after each
// replacement, so the loop ends only if the tree's own path does not contain the marker.
std::string InTree(const fs::path& tree, const std::string& text) {
  std::string out = text;
  const std::string marker = "<tree>";
  for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker)) {
    out.replace(at, marker.size(), tree.string());
  }
  return out;
}

// The path is tried in steps. A path ending in lower-case .xml is taken as the file itself, and
// any other non-empty path gets /model.xml appended. If no regular file is there,
// ../Resources/model.xml beside the executable is tried, and if that fails too, nothing is loaded.
// Each row starts with a new tree and a new stage, so no file or engine carries over.
TEST_F(AiEchoStageTest, ModelPathResolution) {
  const ModelPathCase cases[] = {
      {"directory holding model.xml loads that file", "user", true, true, "user/model.xml", nullptr},
      {"existing .xml file is used unchanged", "user/custom.xml", true, true, "user/custom.xml", nullptr},
      {"missing .xml falls back to ../Resources beside the executable", "user/missing.xml", true, true,
       "app/bin/../Resources/model.xml",
       "user set ai engine model path:<tree>/user/missing.xml is not exist, try load from application path: "
       "<tree>/app/bin/../Resources/model.xml"},
      {"empty path falls back at once, with an empty user path", "", true, true, "app/bin/../Resources/model.xml",
       "user set ai engine model path: is not exist, try load from application path: "
       "<tree>/app/bin/../Resources/model.xml"},
      {"upper-case XML gets /model.xml appended", "user/MODEL.XML", true, true, "app/bin/../Resources/model.xml",
       "user set ai engine model path:<tree>/user/MODEL.XML/model.xml is not exist"},
      {"a directory whose name holds .xml is no model", "user/folder.xml", true, true,
       "app/bin/../Resources/model.xml", "user set ai engine model path:<tree>/user/folder.xml is not exist"},
      {"missing fall-back aborts", "user/missing.xml", true, false, "",
       "ai engine model path: <tree>/app/bin/../Resources/model.xml is not exist, abort!!!"},
      {"unknown executable path aborts", "user/missing.xml", false, true, "",
       "user set ai engine model path:<tree>/user/missing.xml is not exist, load from application path failed "
       "also!"},
      {"a model the engine refuses leaves no engine", "user/broken.xml", true, true, "",
       "ai engine init fail"},
  };
  for (const ModelPathCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(tree_);
    fs::create_directories(tree_ / "user" / "folder.xml");
    // The bin folder must really exist: the file system walks through it to resolve
    // "app/bin/../Resources". The executable itself is never created, since just its path is used.
    fs::create_directories(tree_ / "app" / "bin");
    aie::test::WritePassModel(tree_ / "user", "model", aie::test::IdentityPassModel());
    aie::test::WritePassModel(tree_ / "user", "custom", aie::test::IdentityPassModel());
    aie::test::WritePassModel(tree_ / "user", "MODEL.XML", aie::test::IdentityPassModel());
    // The helper adds .xml to the name, hence the rename. A good model now lies under the
    // upper-case name, so the fall-back in that row comes from the case-sensitive suffix check and
    // not from a missing file.
    fs::rename(tree_ / "user" / "MODEL.XML.xml", tree_ / "user" / "MODEL.XML");
    // Cut-off XML passes the existence check and fails in the engine's Init. The row also has a
    // model in the bundle, and still expects no engine: a refused model does not lead to the
    // fall-back.
    std::ofstream(tree_ / "user" / "broken.xml") << "<net";
    if (c.bundle_has_model) {
      fs::create_directories(tree_ / "app" / "Resources");
      aie::test::WritePassModel(tree_ / "app" / "Resources", "model", aie::test::IdentityPassModel());
    }
    log_.Clear();
    stage_ = MakeStage();
    const fs::path executable = tree_ / "app" / "bin" / "Corandel";
    // The lookup refers to variables of this loop pass, so it may run only within the pass; Enable
    // below is what triggers it.
    stage_->SetExecutablePathLookupForTesting(
        [&]() { return c.executable_known ? executable.string() : std::string(); });
    // An empty path is handed on as it is, because joining it to the tree would give the tree's
    // folder, which is not empty.
    stage_->SetModelPath(std::string(c.user_path).empty() ? std::string() : (tree_ / c.user_path).string());
    stage_->Initialize(1, 16000);
    ASSERT_EQ(0, stage_->Enable(true));

    if (c.expected_line != nullptr) {
      EXPECT_TRUE(log_.Contains(InTree(tree_, c.expected_line))) << InTree(tree_, c.expected_line);
    }
    const std::string loaded = std::string(c.loaded);
    if (!loaded.empty()) {
      // Joining paths does not simplify "..", so the text here matches the unsimplified path the
      // stage logs.
      EXPECT_EQ(1u, log_.Count("ai engine load model path: " + (tree_ / loaded).string() + " success"));
      EXPECT_EQ(1u, log_.Count("ai engine init sucess"));
    } else {
      EXPECT_EQ(0u, log_.Count("ai engine init sucess"));
    }
    // These two rows name a model that exists, so a single "is not exist" line would mean the
    // stage had strayed into the fall-back.
    if (std::string(c.user_path) == "user" || std::string(c.user_path) == "user/custom.xml") {
      EXPECT_EQ(0u, log_.Count("is not exist"));
    }
    // Enabled either way; only a loaded engine processes.
    EXPECT_TRUE(stage_->is_enabled());
    auto audio = MakeBuffer(1);
    // The first frame of a new stage writes the status line, whose engine state shows from outside
    // whether an engine was loaded.
    stage_->ProcessCaptureAudio(audio.get());
    EXPECT_TRUE(log_.Contains(std::string("ai aec enable: 1, ai engine state: ") + (loaded.empty() ? "0" : "1")));
  }
}

TEST_F(AiEchoStageTest, TheBuildsResourcesLinkServesTheFallback) {
  // The application in bin/ of the build, and the real lookup of this test
  // binary, whose folder is a sibling of bin/.
  const fs::path build = fs::path(AIE_RESOURCES_DIR).parent_path().parent_path();
  const std::string application = (build / "bin" / "Corandel").string();
  // The second pass keeps the stage's own lookup, so the real path of this test binary is
  // resolved. Its folder is not spelled out here, which is why just the end of the logged path is
  // checked for it.
  for (bool from_bin : {true, false}) {
    SCOPED_TRACE(from_bin ? "bin/" : "test binary");
    stage_ = MakeStage();
    if (from_bin) stage_->SetExecutablePathLookupForTesting([&] { return application; });
    log_.Clear();
    stage_->SetModelPath((tree_ / "absent.xml").string());
    stage_->Initialize(1, 16000);
    ASSERT_EQ(0, stage_->Enable(true));
    EXPECT_TRUE(log_.Contains("is not exist, try load from application path: "));
    if (from_bin) {
      EXPECT_TRUE(log_.Contains("ai engine load model path: " + (build / "bin").string() +
                                "/../Resources/model.xml success"));
    }
    EXPECT_TRUE(log_.Contains("/../Resources/model.xml success"));
    EXPECT_EQ(1u, log_.Count("ai engine init sucess"));
  }
  // Compares the files themselves and not their names, so it holds when one path reaches the other
  // through a link.
  EXPECT_TRUE(fs::equivalent(build / "Resources" / "model.xml", fs::path(AIE_RESOURCES_DIR) / "model.xml"));
}

TEST_F(AiEchoStageTest, TheMeetingClientsModelPathLoadsWithoutFallback) {
  // The path the meeting client enters its rooms with.
  const std::string path = std::string(AIE_RESOURCES_DIR) + "/AECModel/model.xml";
  stage_ = MakeStage();
  log_.Clear();
  stage_->SetModelPath(path);
  stage_->Initialize(1, 16000);
  ASSERT_EQ(0, stage_->Enable(true));
  // A load alone would not prove the path right, since the fall-back could succeed as well; the
  // absence of this line does.
  EXPECT_FALSE(log_.Contains("is not exist"));
  EXPECT_TRUE(log_.Contains("ai engine load model path: " + path + " success"));
  EXPECT_EQ(1u, log_.Count("ai engine init sucess"));
}

TEST_F(AiEchoStageTest, EveryInitialisationWhileEnabledLoadsTheModelAgain) {
  UseFakeEngine(1);
  ASSERT_EQ(1u, calls_->model_paths.size());
  stage_->Initialize(1, 16000);
  EXPECT_EQ(2u, calls_->model_paths.size());
  EXPECT_EQ(1u, log_.Count("destroy old ai engine"));
  // Off: the stored format changes, the engine stays and nothing loads.
  stage_->Enable(false);
  stage_->Initialize(2, 16000);
  EXPECT_EQ(2u, calls_->model_paths.size());
  EXPECT_TRUE(log_.Contains("Enable: now enable: 0 , old enabled_: 1"));
}

// Setting the path must not touch the running engine, because it is done without the module's
// locks while a capture thread may be inside the engine. So the count stays at 1 until the next
// Initialize.
TEST_F(AiEchoStageTest, ModelPathTakesEffectAtTheNextInitialisation) {
  UseFakeEngine(1);
  const fs::path other = tree_ / "other.xml";
  std::ofstream(other) << "<net/>";
  stage_->SetModelPath(other.string());
  EXPECT_EQ(1u, calls_->model_paths.size());
  stage_->Initialize(1, 16000);
  ASSERT_EQ(2u, calls_->model_paths.size());
  EXPECT_EQ(other.string(), calls_->model_paths.back());
}

// ---- Capture details ---------------------------------------------------------

struct ChannelCase {
  const char* name;
  size_t channels;
  float left;
  float right;
  size_t processed;  // the channel that goes into the engine
};

// The channel is chosen by the sum of its sample magnitudes. For amplitudes 900 and 300 that is
// roughly 92000 against 31000, so the left goes into the engine, and its negated samples must come
// back on both channels.
TEST_F(AiEchoStageTest, TheLouderChannelIsProcessedAndCopiedIntoTheOther) {
  const ChannelCase cases[] = {
      {"mono is processed in place", 1, 800.f, 0.f, 0},
      {"stereo with the left louder", 2, 900.f, 300.f, 0},
      {"stereo with the right louder", 2, 300.f, 900.f, 1},
      {"a tie keeps the left", 2, 500.f, 500.f, 0},
  };
  for (const ChannelCase& c : cases) {
    SCOPED_TRACE(c.name);
    stage_ = MakeStage();
    calls_ = std::make_shared<EngineCalls>();
    UseFakeEngine(c.channels);
    auto audio = MakeBuffer(c.channels);
    FillTone(audio.get(), 0, c.left, 0.f);
    // The phase of 1 gives the right channel a different shape as well as a different level, so a
    // mix-up of channels shows in the samples.
    if (c.channels == 2) FillTone(audio.get(), 1, c.right, c.left == c.right ? 0.f : 1.f);
    // A tie with different samples: the sums match only with the same
    // magnitudes, so shift the right channel's sign instead.
    if (c.channels == 2 && c.left == c.right) {
      for (size_t i = 0; i < kFrames; ++i) audio->channels_f()[1][i] = -audio->channels_f()[1][i];
    }
    const std::vector<float> chosen = Channel(audio.get(), c.processed);

    ASSERT_EQ(0, stage_->ProcessCaptureAudio(audio.get()));
    ASSERT_EQ(1u, calls_->microphones.size());
    EXPECT_EQ(chosen, calls_->microphones[0]);
    std::vector<float> negated(chosen);
    for (float& v : negated) v = -v;
    for (size_t ch = 0; ch < c.channels; ++ch) EXPECT_EQ(negated, Channel(audio.get(), ch)) << "channel " << ch;
  }
}

TEST_F(AiEchoStageTest, StereoWithALouderRightTakesTheEnginesOutputOnBothChannels) {
  // The real engine with the identity model, against a second engine fed
  // the right channel alone.
  stage_->SetModelPath(IdentityModel().string());
  stage_->Initialize(2, 16000);
  ASSERT_EQ(0, stage_->Enable(true));
  // The engine keeps state between frames, so this second one must be fed the same sequence from
  // its first frame on to stay comparable with the stage's.
  std::unique_ptr<aie::AecAns> reference_engine(aie::AecAns::Create());
  const std::string model = IdentityModel().string();
  aie::AecAnsConfig config;
  config.model1_path = model.c_str();
  ASSERT_EQ(0, reference_engine->Init(&config));

  auto audio = MakeBuffer(2);
  std::vector<float> silence(kFrames, 0.f);
  for (int frame = 0; frame < 6; ++frame) {
    SCOPED_TRACE(frame);
    FillTone(audio.get(), 0, 200.f, 0.3f * frame);
    FillTone(audio.get(), 1, 2000.f, 1.0f + 0.3f * frame);
    std::vector<float> right = Channel(audio.get(), 1);
    // The reference is silence because no render frame is ever queued in this test, and the stage
    // then gives its engine silence too.
    aie::AecAnsFrame ref{static_cast<int32_t>(kFrames), silence.data(), static_cast<int32_t>(kFrames * 4)};
    aie::AecAnsFrame mic{static_cast<int32_t>(kFrames), right.data(), static_cast<int32_t>(kFrames * 4)};
    // The output points at the microphone's samples, so after Process the vector "right" holds the
    // expected result and no longer the input.
    aie::AecAnsFrame out{static_cast<int32_t>(kFrames), right.data(), 0};
    const int expected_result = reference_engine->Process(&ref, &mic, &out);

    ASSERT_EQ(0, stage_->ProcessCaptureAudio(audio.get()));
    if (expected_result == aie::AIEngineRet_Underflow) {
      EXPECT_EQ(silence, Channel(audio.get(), 0));
      EXPECT_EQ(silence, Channel(audio.get(), 1));
    } else {
      EXPECT_EQ(right, Channel(audio.get(), 1));
      EXPECT_EQ(right, Channel(audio.get(), 0));
    }
  }
}

TEST_F(AiEchoStageTest, FirstFrameAfterAModelLoadIsMuted) {
  stage_->SetModelPath(IdentityModel().string());
  stage_->Initialize(2, 16000);
  ASSERT_EQ(0, stage_->Enable(true));
  const std::vector<float> silence(kFrames, 0.f);
  // The first pass checks the load made by Enable, the second the one made by Initialize at the
  // end of the first pass. The log is cleared in each pass, so the warning count of 1 belongs to
  // that load alone.
  for (int load = 0; load < 2; ++load) {
    SCOPED_TRACE(load);
    log_.Clear();
    auto audio = MakeBuffer(2);
    FillTone(audio.get(), 0, 1000.f);
    FillTone(audio.get(), 1, 1000.f, 1.f);
    ASSERT_EQ(0, stage_->ProcessCaptureAudio(audio.get()));
    EXPECT_EQ(silence, Channel(audio.get(), 0));
    EXPECT_EQ(silence, Channel(audio.get(), 1));
    EXPECT_EQ(1u, log_.Count("ai engine abnore, AIEngineRet_Underflow"));
    // From the second frame on the engine's output comes through.
    FillTone(audio.get(), 0, 1000.f);
    FillTone(audio.get(), 1, 1000.f, 1.f);
    ASSERT_EQ(0, stage_->ProcessCaptureAudio(audio.get()));
    EXPECT_NE(silence, Channel(audio.get(), 0));
    EXPECT_EQ(1u, log_.Count("ai engine abnore, AIEngineRet_Underflow"));
    // A format change reloads the model.
    stage_->Initialize(2, 16000);
  }
}

TEST_F(AiEchoStageTest, UnderflowMutesOnlyTheFirstTwoChannels) {
  UseFakeEngine(1);
  calls_->underflows_left = 1;
  auto audio = MakeBuffer(1);
  FillTone(audio.get(), 0, 1000.f);
  ASSERT_EQ(0, stage_->ProcessCaptureAudio(audio.get()));
  EXPECT_EQ(std::vector<float>(kFrames, 0.f), Channel(audio.get(), 0));
  const auto warnings = log_.lines();
  size_t count = 0;
  for (const auto& line : warnings) {
    if (line.message == "ai engine abnore, AIEngineRet_Underflow") {
      EXPECT_EQ(LS_WARNING, line.severity);
      ++count;
    }
  }
  EXPECT_EQ(1u, count);
}

// ---- Render queue --------------------------------------------------------------

TEST_F(AiEchoStageTest, WithoutRenderDataTheReferenceIsSilenceAndTheGapIsLoggedOnce) {
  UseFakeEngine(2);
  auto render = MakeBuffer(2);
  FillTone(render.get(), 0, 700.f);
  FillTone(render.get(), 1, 300.f, 2.f);
  const std::vector<float> far_left = Channel(render.get(), 0);
  const std::vector<float> silence(kFrames, 0.f);
  auto capture = MakeBuffer(2);
  const char* gap_info = "ReadQueuedRenderData: no rend data, reset buffer as mute data";
  const char* gap_verbose = "ReadQueuedRenderData: no rend data in current read";

  // One render frame against four captures: the first capture takes it, and the other three find
  // the queue empty. Just the first of those three logs the info line, while each of them logs the
  // verbose one.
  ASSERT_EQ(0, stage_->ProcessRenderAudio(render.get()));
  stage_->ProcessCaptureAudio(capture.get());
  for (int i = 0; i < 3; ++i) stage_->ProcessCaptureAudio(capture.get());
  EXPECT_EQ(1u, log_.Count(gap_info));
  EXPECT_EQ(3u, log_.Count(gap_verbose));
  ASSERT_EQ(4u, calls_->references.size());
  // The reference is the render frame's first channel, then silence.
  EXPECT_EQ(far_left, calls_->references[0]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(silence, calls_->references[i]) << i;

  // A second gap is logged once more.
  stage_->ProcessRenderAudio(render.get());
  stage_->ProcessCaptureAudio(capture.get());
  stage_->ProcessCaptureAudio(capture.get());
  stage_->ProcessCaptureAudio(capture.get());
  EXPECT_EQ(2u, log_.Count(gap_info));
  // Three empty reads from the first gap and two from the second. The render frame between them
  // ended the first gap, which is why the info line could appear again.
  EXPECT_EQ(5u, log_.Count(gap_verbose));
  EXPECT_EQ(far_left, calls_->references[4]);

  // The line that can repeat with every 10 ms frame has to stay at verbose level; the info level
  // is kept for the start of a gap.
  for (const auto& line : log_.lines()) {
    if (line.message.find(gap_info) != std::string::npos) {
      EXPECT_EQ(LS_INFO, line.severity);
    }
    if (line.message.find(gap_verbose) != std::string::npos) {
      EXPECT_EQ(LS_VERBOSE, line.severity);
    }
  }
}

TEST_F(AiEchoStageTest, AFullQueueDropsTheNewestFrameAndHandsTheOldestOn) {
  UseFakeEngine(1);
  auto render = MakeBuffer(2);
  std::vector<std::vector<float>> sent;
  // Amplitudes 100, 200 and 300 tell the frames apart. The first two fill both slots, and the
  // third finds none free. The captures below then see 200, followed by silence.
  for (int i = 0; i < 3; ++i) {
    FillTone(render.get(), 0, 100.f * (i + 1));
    FillTone(render.get(), 1, 50.f);
    sent.push_back(Channel(render.get(), 0));
    stage_->ProcessRenderAudio(render.get());
  }
  EXPECT_EQ(1u, log_.Count("ProcessRenderAudio: rend data queue full, to ReadQueuedRenderData for update buffer"));
  auto capture = MakeBuffer(1);
  stage_->ProcessCaptureAudio(capture.get());
  stage_->ProcessCaptureAudio(capture.get());
  ASSERT_EQ(2u, calls_->references.size());
  // The first frame went to the capture side on overflow and was replaced
  // by the second at the next read; the third was never queued.
  EXPECT_EQ(sent[1], calls_->references[0]);
  EXPECT_EQ(std::vector<float>(kFrames, 0.f), calls_->references[1]);
}

TEST_F(AiEchoStageTest, ADisabledStageQueuesNothing) {
  UseFakeEngine(1);
  stage_->Enable(false);
  auto render = MakeBuffer(2);
  FillTone(render.get(), 0, 700.f);
  // Three frames would overflow the two slots if they were queued, so the missing "queue full"
  // line shows that none was.
  for (int i = 0; i < 3; ++i) stage_->ProcessRenderAudio(render.get());
  EXPECT_EQ(0u, log_.Count("rend data queue full"));
  auto capture = MakeBuffer(1);
  FillTone(capture.get(), 0, 500.f);
  const std::vector<float> before = Channel(capture.get(), 0);
  EXPECT_EQ(0, stage_->ProcessCaptureAudio(capture.get()));
  EXPECT_EQ(before, Channel(capture.get(), 0));
  EXPECT_TRUE(calls_->microphones.empty());
}

// ---- Rate watchdog ---------------------------------------------------------------

TEST_F(AiEchoStageTest, At80FramesPerSecondTheThirdWindowSwitchesTheStageOff) {
  UseFakeEngine(1);
  // 12.5 ms apart: the windows close on frames 80, 160 and 240.
  const std::vector<int> results = CaptureFrames(241, 12500);
  for (int i = 0; i < 240; ++i) ASSERT_EQ(0, results[i]) << i;
  EXPECT_EQ(AudioProcessing::kNotEnabledError, results[240]);
  // The first window counts its opening frame as well: frames 0 to 80 are 81 frames in 80 × 12.5 =
  // 1000 ms. The next windows hold frames 81 to 160 and 161 to 240, which is 80 each.
  EXPECT_TRUE(log_.Contains("audio input fps 81 smaller than 90 abnormal fps cnt 1"));
  EXPECT_TRUE(log_.Contains("audio input fps 80 smaller than 90 abnormal fps cnt 2"));
  EXPECT_TRUE(log_.Contains("audio input fps 80 smaller than 90 abnormal fps cnt 3"));
  EXPECT_EQ(1u, log_.Count("audio input fps 80 smaller than 90, disable AI AEC!!!"));
  EXPECT_FALSE(stage_->is_enabled());
  // The switching frame went through untouched, so the engine saw 240.
  EXPECT_EQ(240u, calls_->microphones.size());

  // Later frames: 0, untouched, no engine call.
  auto audio = MakeBuffer(1);
  FillTone(audio.get(), 0, 1000.f);
  const std::vector<float> before = Channel(audio.get(), 0);
  // The error is returned on the switching frame alone. From then on the stage counts as simply
  // off and returns 0, so the module is told to fall back once.
  EXPECT_EQ(0, stage_->ProcessCaptureAudio(audio.get()));
  EXPECT_EQ(before, Channel(audio.get(), 0));
  EXPECT_EQ(240u, calls_->microphones.size());
}

struct RateCase {
  const char* name;
  std::vector<int> frames_per_window;  // frames counted in each 1000 ms window
  // Windows expected to fall below 90 frames; each logs one line, whether or not the stage ends up
  // switched off.
  int abnormal_lines;
  bool switched_off;
};

TEST_F(AiEchoStageTest, RateWindows) {
  // In the third row the count runs 1, 2, back to 0 at the 95 window, then 1, 2: four lines, but
  // never three in a row. In the fourth it runs 0, 1, 2, 3 and the last frame switches the stage
  // off.
  const RateCase cases[] = {
      {"exactly 90 frames in 1000 ms is normal", {90, 90, 90, 90}, 0, false},
      {"89 frames in 1000 ms is abnormal", {89}, 1, false},
      {"a normal window resets the abnormal count", {80, 80, 95, 80, 80}, 4, false},
      {"three abnormal windows in a row switch off", {95, 85, 85, 85}, 3, true},
  };
  for (const RateCase& c : cases) {
    SCOPED_TRACE(c.name);
    stage_ = MakeStage();
    calls_ = std::make_shared<EngineCalls>();
    UseFakeEngine(1);
    log_.Clear();
    auto audio = MakeBuffer(1);
    int last = 0;
    bool first_window = true;
    for (int frames : c.frames_per_window) {
      // The first window starts on its first frame and counts it; the later
      // ones start on the frame that closed the one before.
      const int steps = first_window ? frames - 1 : frames;
      if (first_window) last = stage_->ProcessCaptureAudio(audio.get());
      for (int k = 1; k <= steps; ++k) {
        // Each step is the difference of two times measured from the window's start, so the steps
        // add up to exactly 1000000 µs. With 89 steps, a fixed step of 11235 µs would reach just
        // 999915 µs, and the last frame would not close the window.
        const int64_t previous_us = (k - 1) * 1'000'000LL / steps;
        const int64_t now_us = k * 1'000'000LL / steps;
        clock_.AdvanceTimeMicroseconds(now_us - previous_us);
        last = stage_->ProcessCaptureAudio(audio.get());
      }
      first_window = false;
    }
    EXPECT_EQ(static_cast<size_t>(c.abnormal_lines), log_.Count("abnormal fps cnt"));
    EXPECT_EQ(c.switched_off ? AudioProcessing::kNotEnabledError : 0, last);
    EXPECT_EQ(!c.switched_off, stage_->is_enabled());
  }
}

TEST_F(AiEchoStageTest, EnablingAgainAfterTheWatchdogRunsTheStage) {
  UseFakeEngine(1);
  const std::vector<int> results = CaptureFrames(241, 12500);
  ASSERT_EQ(AudioProcessing::kNotEnabledError, results.back());
  ASSERT_FALSE(stage_->is_enabled());

  // A long pause while the stage is off. If Enable kept the old window start, the first frame
  // would close a window of more than five seconds and count as a slow one.
  clock_.AdvanceTimeMilliseconds(5000);
  ASSERT_EQ(0, stage_->Enable(true));
  log_.Clear();
  const size_t calls_before = calls_->microphones.size();
  // Three seconds at 100 frames per second: no window is stale any more.
  const std::vector<int> again = CaptureFrames(300, 10000);
  for (size_t i = 0; i < again.size(); ++i) ASSERT_EQ(0, again[i]) << i;
  EXPECT_TRUE(stage_->is_enabled());
  EXPECT_EQ(0u, log_.Count("disable AI AEC!!!"));
  EXPECT_EQ(0u, log_.Count("abnormal fps cnt"));
  EXPECT_EQ(calls_before + 300, calls_->microphones.size());
}

TEST_F(AiEchoStageTest, ClearBufferResetsTheWatchdogAndEmptiesTheEngine) {
  UseFakeEngine(1);
  // Frames 80 and 160 close the two slow windows, so one more in a row would switch the stage off.
  CaptureFrames(161, 12500);  // two abnormal windows
  ASSERT_TRUE(log_.Contains("abnormal fps cnt 2"));
  stage_->ClearBuffer();
  EXPECT_EQ(1, calls_->clears);
  EXPECT_TRUE(log_.Contains("ClearBuffer: , this:0x"));
  log_.Clear();
  // The count starts over: the next slow window is the first again, and
  // the status line comes at once.
  CaptureFrames(82, 12500);
  // The 82 frames include frame 80, which closes a slow window. Without the reset it would have
  // been the third and the stage would now be off.
  EXPECT_TRUE(log_.Contains("abnormal fps cnt 1"));
  // Only about two seconds have passed since the last status line, far less than the 100-second
  // interval, so the line shows that ClearBuffer resets that timer too.
  EXPECT_TRUE(log_.Contains("ai aec enable: 1, ai engine state: 1"));
  EXPECT_TRUE(stage_->is_enabled());
}

TEST_F(AiEchoStageTest, StatusLineEvery100Seconds) {
  auto audio = MakeBuffer(1);
  // The stage is never enabled here: the status line is written on the capture path even when the
  // stage is off and has no engine.
  const char* status = "ai aec enable: 0, ai engine state: 0";
  stage_->ProcessCaptureAudio(audio.get());
  EXPECT_EQ(1u, log_.Count(status));
  clock_.AdvanceTimeMilliseconds(99999);
  stage_->ProcessCaptureAudio(audio.get());
  EXPECT_EQ(1u, log_.Count(status));
  // The limit is inclusive: nothing at 99999 ms, a new line at exactly 100000 ms.
  clock_.AdvanceTimeMilliseconds(1);
  stage_->ProcessCaptureAudio(audio.get());
  EXPECT_EQ(2u, log_.Count(status));
}

// ---- Logging and lifetime ------------------------------------------------------------

TEST_F(AiEchoStageTest, EngineLevelsMapToSeverities) {
  // Levels 0 to 4 are mapped, with 0 and 1 both becoming verbose; a level outside that range, on
  // either side, is dropped without a line.
  struct {
    int level;
    bool logged;
    LoggingSeverity severity;
  } const rows[] = {{0, true, LS_VERBOSE}, {1, true, LS_VERBOSE}, {2, true, LS_INFO},  {3, true, LS_WARNING},
                    {4, true, LS_ERROR},   {5, false, LS_NONE},   {-1, false, LS_NONE}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    log_.Clear();
    const std::string text = "engine says " + std::to_string(row.level);
    stage_->OnLog(text.c_str(), row.level);
    const auto lines = log_.lines();
    if (!row.logged) {
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ(text, lines[0].message);
    EXPECT_EQ(row.severity, lines[0].severity);
    // The callback receives just text and level, so the line carries the stage's source file,
    // whatever part of the engine spoke.
    EXPECT_EQ("echo_cancellation_ai_impl.cpp", lines[0].file);
  }
}

TEST_F(AiEchoStageTest, ConstructionAndDestructionAreLogged) {
  auto stage = MakeStage();
  std::ostringstream address;
  // The address is taken while the stage is alive and tells its lines from those of the fixture's
  // own stage, which writes to the same log.
  address << std::hex << reinterpret_cast<uintptr_t>(stage.get());
  EXPECT_TRUE(log_.Contains("AiEchoCancellationImpl: , this:0x" + address.str()));
  stage.reset();
  EXPECT_TRUE(log_.Contains("dtor ai engine state 0, this:0x" + address.str()));
}

TEST_F(AiEchoStageTest, DestructionUnregistersOnlyItsOwnSink) {
  aie::test::CapturingLogCallback fallback;
  // The fallback receives the engine's lines while no stage is registered, so it shows where a
  // line went when it did not reach a stage.
  aie::SetDefaultLogCallback(&fallback);
  UseFakeEngine(1);
  log_.Clear();
  AIE_LOG(2, "probe one");
  EXPECT_TRUE(log_.Contains("probe one"));

  // A second stage takes the registration; the first going away keeps it.
  auto second = MakeStage();
  second->SetModelPath((tree_ / "fake.xml").string());
  second->SetEngineFactoryForTesting([this] { return std::make_unique<FakeEngine>(calls_); });
  second->Enable(true);
  // The first stage is destroyed while the second holds the registration. If its destructor
  // cleared the registration without checking whose it is, "probe two" would end up in the
  // fallback.
  stage_.reset();
  log_.Clear();
  AIE_LOG(2, "probe two");
  EXPECT_TRUE(log_.Contains("probe two"));
  EXPECT_FALSE(fallback.Contains("probe two"));

  // Once the registrant is gone, the engine's lines reach no stage.
  second.reset();
  log_.Clear();
  AIE_LOG(2, "probe three");
  EXPECT_FALSE(log_.Contains("probe three"));
  EXPECT_TRUE(fallback.Contains("probe three"));
  // The fallback lives on this function's stack, so it has to be withdrawn before the test
  // returns; a later engine line would otherwise go to a destroyed object.
  aie::SetDefaultLogCallback(nullptr);
}

}  // namespace echo_cancellation_ai_impl_test
}  // namespace vesmo
