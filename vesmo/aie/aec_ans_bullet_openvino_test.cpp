/*
 * Tests the model runner directly and through the engine that AecAns::Create makes, with small
 * hand-written pass-through models and with models generated by the build. The fixture gives each
 * test a temporary folder and a log sink, and many checks read the log because Init reports its
 * progress there. Runner tests fill the caches with whole 320-sample blocks and look at the
 * network's tensors, while engine tests feed 160-sample frames and expect an underflow on the
 * first. The numerical tests compare against numpy or a closed formula.
 */
#include "vesmo/aie/aec_ans_bullet_openvino.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "vesmo/aie/aec_ans_impl.h"
#include "vesmo/aie/aie_test_models.h"
#include "vesmo/aie/aie_test_support.h"
#include "vesmo/testing/speech_fixture.h"

namespace aie {
namespace {

namespace fs = std::filesystem;

// A 10 ms frame at 16 kHz. Two of them make one block of 320 samples, so the engine has output
// from the second frame on.
constexpr int kFrame = 160;
constexpr int kBlock = AecAnsBulletOpenvino::kBlockSamples;

// The process id keeps parallel runs apart, and a leftover folder is emptied first. Names of
// parameterised tests contain a slash, which makes a nested path, so create_directories is needed
// here.
fs::path TempFolder(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("aie_runner_" + name + "_" + std::to_string(getpid()));
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder;
}

// Runs python3 with numpy on a program; its standard output, split into numbers.
std::vector<double> NumpyOutput(const std::string& program, const fs::path& folder) {
  const fs::path script = folder / "numpy_reference.py";
  // The temporary stream is closed at the end of this statement, so the whole program is on disk
  // before python3 reads it.
  std::ofstream(script) << program;
  const fs::path log = folder / "numpy_reference.log";
  EXPECT_EQ(vesmo::test::RunTestProgram({"/usr/bin/python3", script.string()}, log), 0);
  std::ifstream in(log);
  std::vector<double> values;
  double v;
  while (in >> v) values.push_back(v);
  return values;
}

// A clock that moves by a fixed step every time it is read.
class SteppingClock : public vesmo::Clock {
 public:
  explicit SteppingClock(int64_t step_us) : step_us_(step_us) {}
  int64_t TimeInMilliseconds() const override { return TimeInMicroseconds() / 1000; }
  // Returns the time after the step: with a step of 17000 the readings are 17000, 34000 and so on,
  // and two successive readings differ by exactly one step. The counter is mutable because the
  // clock interface reads through const methods.
  int64_t TimeInMicroseconds() const override { return now_us_.fetch_add(step_us_) + step_us_; }
  void CurrentNtp(uint32_t& seconds, uint32_t& fractions) const override { seconds = fractions = 0; }
  int64_t CurrentNtpInMilliseconds() const override { return 0; }

 private:
  const int64_t step_us_;
  mutable std::atomic<int64_t> now_us_{0};
};

class AecAnsRunnerTest : public ::testing::Test {
 protected:
  // The folder is named after the running test, which gtest already knows while the fixture is
  // being constructed.
  AecAnsRunnerTest() : folder_(TempFolder(::testing::UnitTest::GetInstance()->current_test_info()->name())) {
    SetLogLevel(100);
    SetLogCallback(kLogModuleEngine, &sink_);
    // Level 2 lets the step messages through to the sink and keeps the network description, which
    // needs level 0, out of the exact comparisons below.
    SetLogLevel(2);
  }
  ~AecAnsRunnerTest() override { fs::remove_all(folder_); }

  // The configuration points into path and owns no copy, so the string passed in must outlive the
  // Init call that uses it.
  static AecAnsConfig Config(const std::string& path) {
    AecAnsConfig config;
    config.model1_path = path.c_str();
    return config;
  }

  static std::string GeneratedModel(const char* name) { return (test::GeneratedModelFolder() / name).string(); }

  // Init of an engine or a runner with the model.
  template <typename Engine>
  static int InitWith(Engine& engine, const std::string& path) {
    // A template because the engine and the runner are separate classes that both take an
    // AecAnsConfig in Init.
    const AecAnsConfig config = Config(path);
    return engine.Init(&config);
  }

  // Init of the default engine, made into *engine, with the model.
  static int InitEngine(const std::string& path, std::unique_ptr<AecAns>* engine) {
    engine->reset(AecAns::Create());
    return InitWith(**engine, path);
  }

  // Caches as the engine makes them.
  struct Caches {
    // A block takes 1280 bytes, so these capacities are far beyond what the tests write, and no
    // test depends on a cache filling up.
    DynamicBuffer reference{kLogModuleEngine}, microphone{kLogModuleEngine}, output{kLogModuleEngine};
    Caches() {
      for (auto* cache : {&reference, &microphone, &output}) cache->buffer_create_dynamic(1048576, 1048576, 2097152);
    }
  };

  const fs::path folder_;
  test::LogRegistryScope registry_;
  test::CapturingLogCallback sink_;
};

TEST_F(AecAnsRunnerTest, MissingModelFileIsAnErrorLoggedAtLevel4) {
  std::unique_ptr<AecAns> engine;
  EXPECT_EQ(InitEngine("/nonexistent/aie/model.xml", &engine), AIEngineRet_Error);
  EXPECT_TRUE(sink_.Contains("Step 1", 2));
  EXPECT_TRUE(sink_.Contains("param.model1_path:/nonexistent/aie/model.xml", 2));
  EXPECT_TRUE(sink_.Contains("ov::Exception: ", 4));
  // "Step 2" is logged after loading and checking, so its absence shows that Init stopped before
  // making a request.
  EXPECT_FALSE(sink_.Contains("Step 2"));
}

TEST_F(AecAnsRunnerTest, InitLogsItsStepsAndTheModelVersion) {
  const std::string path = test::WritePassModel(folder_, "pass", test::IdentityPassModel()).string();
  AecAnsBulletOpenvino runner;
  ASSERT_EQ(InitWith(runner, path), AIEngineRet_Success) << (sink_.lines().empty() ? "" : sink_.lines().back().text);
  std::vector<std::string> texts;
  for (const auto& line : sink_.lines()) texts.push_back(line.text);
  // The whole sequence is compared, so an added, missing or reordered message fails the test. The
  // version text is the one the pass-through model carries between its quotes.
  const std::vector<std::string> expected = {"Step 1",          "param.model1_path:" + path,
                                             "===============", "model_version:pass-through 1",
                                             "===============", "Step 2",
                                             "Step 3",          "Step 4",
                                             "Step 6"};
  EXPECT_EQ(texts, expected);
  // 320 samples of 4 bytes each.
  EXPECT_EQ(runner.GetInputBytes(), 1280);
  EXPECT_EQ(runner.GetAuxValue(), 16);
}

TEST_F(AecAnsRunnerTest, StateInputsStartAtZero) {
  test::PassModel model = test::IdentityPassModel();
  const std::string path = test::WritePassModel(folder_, "pass", model).string();
  AecAnsBulletOpenvino runner;
  ASSERT_EQ(InitWith(runner, path), AIEngineRet_Success);
  // Read through the runner's own request, so the test sees the very tensors the first inference
  // would use.
  for (int i = 4; i < 6; ++i) {
    const infer::Tensor state = runner.infer_request().get_input_tensor(i);
    ASSERT_EQ(state.get_size(), 8u);
    for (size_t k = 0; k < state.get_size(); ++k) EXPECT_EQ(state.data<float>()[k], 0.0f);
  }
}

TEST_F(AecAnsRunnerTest, LevelZeroDescribesTheNetwork) {
  const std::string path = test::WritePassModel(folder_, "described", test::IdentityPassModel()).string();
  // Replaces the fixture's level 2, and must come before Init, which reads the level once while
  // loading.
  SetLogLevel(0);
  AecAnsBulletOpenvino runner;
  const AecAnsConfig config = Config(path);
  ASSERT_EQ(runner.Init(&config), AIEngineRet_Success);
  EXPECT_TRUE(sink_.Contains("network friendly name: described network name:described", 0));
  EXPECT_EQ(sink_.Count("    inputs", 0), 1u);
  // Six inputs: four of 321 bins, the real and imaginary parts of both signals, and two states of
  // 8 values. The four outputs are the cleaned spectrum's two parts and the two new states.
  EXPECT_EQ(sink_.Count("        input name: input", 0), 6u);
  EXPECT_EQ(sink_.Count("        input type: f32", 0), 6u);
  EXPECT_EQ(sink_.Count("        input shape: [1,321]", 0), 4u);
  EXPECT_EQ(sink_.Count("        input shape: [1,8]", 0), 2u);
  EXPECT_EQ(sink_.Count("    outputs", 0), 1u);
  EXPECT_EQ(sink_.Count("        output name: ", 0), 4u);
  EXPECT_EQ(sink_.Count("        output shape: ", 0), 4u);

  sink_.Clear();
  // Level 1 is the first level above the limit. The same configuration can be used again because
  // Init clears the path in its own copy, not in the caller's.
  SetLogLevel(1);
  AecAnsBulletOpenvino quiet;
  ASSERT_EQ(quiet.Init(&config), AIEngineRet_Success);
  EXPECT_FALSE(sink_.Contains("network friendly name"));
}

// Models outside the engine's rules are refused when loaded, before a block
// could write past a tensor or read a missing one on the capture thread.
struct BadModelCase {
  const char* name;
  std::vector<std::vector<int>> inputs;
  // For each output, the index of the input it hands back: {2, 3, 4, 5} returns the microphone
  // spectrum and both states unchanged.
  std::vector<int> sources;
};

class AecAnsRunnerBadModelTest : public AecAnsRunnerTest, public ::testing::WithParamInterface<BadModelCase> {};

// The refusal has to come out of Init as an error return with a level 4 message, not as an
// exception reaching the caller.
TEST_P(AecAnsRunnerBadModelTest, InitRefusesIt) {
  const BadModelCase& c = GetParam();
  const std::string path = test::WritePassModel(folder_, "bad", {c.inputs, c.sources, ""}).string();
  std::unique_ptr<AecAns> engine;
  EXPECT_EQ(InitEngine(path, &engine), AIEngineRet_Error);
  EXPECT_TRUE(sink_.Contains("ov::Exception: ", 4));
  EXPECT_FALSE(sink_.Contains("Step 2"));
}

// Each case breaks the layout in one respect. Where an output must be too small, a seventh input
// of that size is added and the output takes source 6. FiveInputs uses source 4 twice so that it
// still has four outputs.
INSTANTIATE_TEST_SUITE_P(
    Cases, AecAnsRunnerBadModelTest,
    ::testing::Values(
        BadModelCase{"SpectrumInputTooSmall", {{1, 100}, {1, 321}, {1, 321}, {1, 321}, {1, 8}, {1, 8}}, {2, 3, 4, 5}},
        BadModelCase{
            "OutputSpectrumTooSmall", {{1, 321}, {1, 321}, {1, 321}, {1, 321}, {1, 8}, {1, 8}, {1, 100}}, {6, 3, 4, 5}},
        BadModelCase{"OnlyThreeOutputs", {{1, 321}, {1, 321}, {1, 321}, {1, 321}, {1, 8}, {1, 8}}, {2, 3, 4}},
        BadModelCase{"StateOutputSmallerThanItsInput",
                     {{1, 321}, {1, 321}, {1, 321}, {1, 321}, {1, 8}, {1, 8}, {1, 4}},
                     {2, 3, 6, 5}},
        BadModelCase{"FiveInputs", {{1, 321}, {1, 321}, {1, 321}, {1, 321}, {1, 8}}, {2, 3, 4, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same refusal for a model file that comes from the generated folder and not from the
// hand-written writer.
TEST_F(AecAnsRunnerTest, GeneratedNarrowSpectrumModelIsRefused) {
  std::unique_ptr<AecAns> engine;
  EXPECT_EQ(InitEngine(GeneratedModel("narrow_spectrum.xml"), &engine), AIEngineRet_Error);
  EXPECT_TRUE(sink_.Contains("ov::Exception: ", 4));
}

// The version line is optional: without it the engine says so and runs.
TEST_F(AecAnsRunnerTest, ModelWithoutVersionLineWorks) {
  std::unique_ptr<AecAns> engine;
  ASSERT_EQ(InitEngine(GeneratedModel("identity_no_version.xml"), &engine), AIEngineRet_Success);
  EXPECT_TRUE(sink_.Contains("cannot read model_version!!!", 2));
  EXPECT_FALSE(sink_.Contains("model_version:"));
  // Both separator lines are logged whether or not a version is found.
  EXPECT_EQ(sink_.Count("===============", 2), 2u);
  std::vector<float> samples(kFrame, 1000.0f), out(kFrame);
  AecAnsFrame frame{kFrame, samples.data(), kFrame * 4};
  AecAnsFrame output{kFrame, out.data(), 0};
  // One frame is half a block, so the model has not run yet; the second frame completes the block
  // and a frame of 160 x 4 = 640 bytes comes out.
  EXPECT_EQ(engine->Process(&frame, &frame, &output), AIEngineRet_Underflow);
  EXPECT_EQ(engine->Process(&frame, &frame, &output), AIEngineRet_Success);
  EXPECT_EQ(output.bytes, 640);
  EXPECT_EQ(output.samples, kFrame);
}

TEST_F(AecAnsRunnerTest, GeneratedModelsCarryTheirVersion) {
  for (const char* name : {"identity.xml", "product.xml"}) {
    sink_.Clear();
    AecAnsBulletOpenvino runner;
    const std::string path = GeneratedModel(name);
    ASSERT_EQ(InitWith(runner, path), AIEngineRet_Success) << name;
    size_t versions = 0;
    for (const auto& line : sink_.lines()) {
      // "model_version:" is 14 characters long, so a longer line means that the version is not
      // empty.
      if (line.text.rfind("model_version:", 0) == 0 && line.text.size() > 14) ++versions;
    }
    EXPECT_EQ(versions, 1u) << name;
  }
}

// Silence in both signals: the microphone spectrum the network is handed is
// that of the weighted offset w[n] d[n], checked against numpy's FFT.
TEST_F(AecAnsRunnerTest, SilenceHandsTheNetworkTheOffsetSpectrum) {
  const std::string path = test::WritePassModel(folder_, "pass", test::IdentityPassModel()).string();
  AecAnsBulletOpenvino runner;
  ASSERT_EQ(InitWith(runner, path), AIEngineRet_Success);
  Caches caches;
  const std::vector<float> silence(kBlock, 0.0f);
  caches.reference.buffer_write(silence.data(), kBlock * 4);
  caches.microphone.buffer_write(silence.data(), kBlock * 4);
  ASSERT_EQ(runner.Process(&caches.reference, &caches.microphone, &caches.output), 0);

  // The script follows the runner's precision: window, offset and their product in 32-bit floats,
  // then a transform in doubles. Doing it all in doubles would compare different roundings.
  const std::vector<double> reference = NumpyOutput(
      "import numpy as np\n"
      "n = np.arange(640)\n"
      "w = np.sin(np.pi * (n + 0.5) / 640).astype(np.float32)\n"
      "d = (0.001 * np.sin(2 * np.pi * n / 640)).astype(np.float32)\n"
      "x = np.fft.rfft((w * (np.float32(0) + d)).astype(np.float64))\n"
      "for v in x: print(repr(float(v.real)), repr(float(v.imag)))\n",
      folder_);
  // A real and an imaginary part for each of the 321 bins. This also stops the test if the script
  // printed nothing, before the loop indexes the values.
  ASSERT_EQ(reference.size(), 2u * 321);
  const float* re = runner.infer_request().get_input_tensor(2).data<float>();
  const float* im = runner.infer_request().get_input_tensor(3).data<float>();
  double largest = 0;
  for (int k = 0; k < 321; ++k) {
    EXPECT_NEAR(re[k], reference[2 * k], 1e-6) << "bin " << k;
    EXPECT_NEAR(im[k], reference[2 * k + 1], 1e-6) << "bin " << k;
    largest = std::max(largest, std::hypot(reference[2 * k], reference[2 * k + 1]));
  }
  // Guards the comparison itself: two all-zero spectra would agree too. Bin 1 comes to roughly
  // 0.22, well above the limit.
  EXPECT_GT(largest, 0.1) << "the offset's spectrum is not zero";
  const float* far_re = runner.infer_request().get_input_tensor(0).data<float>();
  // The reference gets no offset, so its silence must arrive as exact zeros.
  for (int k = 0; k < 321; ++k) EXPECT_EQ(far_re[k], 0.0f);
}

struct SlowBlockCase {
  const char* name;
  int64_t step_us;  // the clock moves this much between the block's two readings
  bool logged;
  const char* text;
};

class AecAnsRunnerSlowBlockTest : public AecAnsRunnerTest, public ::testing::WithParamInterface<SlowBlockCase> {};

TEST_P(AecAnsRunnerSlowBlockTest, BlockOf17MsOrMoreIsReported) {
  const std::string path = test::WritePassModel(folder_, "pass", test::IdentityPassModel()).string();
  // Declared before the runner, which keeps a pointer to the clock and must not outlive it.
  SteppingClock clock(GetParam().step_us);
  AecAnsBulletOpenvino runner(&clock);
  ASSERT_EQ(InitWith(runner, path), AIEngineRet_Success);
  Caches caches;
  const std::vector<float> block(kBlock, 100.0f);
  caches.reference.buffer_write(block.data(), kBlock * 4);
  caches.microphone.buffer_write(block.data(), kBlock * 4);
  // Drops the messages of Init, so that what is found below was logged by this one block.
  sink_.Clear();
  ASSERT_EQ(runner.Process(&caches.reference, &caches.microphone, &caches.output), 0);
  EXPECT_EQ(sink_.Contains("use ", 3), GetParam().logged);
  if (GetParam().logged) {
    EXPECT_EQ(sink_.lines().back().text, GetParam().text);
  }
  EXPECT_EQ(caches.output.Inuse(), 1280u) << "a slow block is still delivered";
}

// The elapsed time is cut to whole milliseconds before it is compared with 17: 16999 us counts as
// 16 and stays quiet, 17000 us gives 17, and 25999 us is reported as 25.
INSTANTIATE_TEST_SUITE_P(Cases, AecAnsRunnerSlowBlockTest,
                         ::testing::Values(SlowBlockCase{"Below17MsQuiet", 16999, false, ""},
                                           SlowBlockCase{"Exactly17MsReported", 17000, true, "use 17 ms"},
                                           SlowBlockCase{"TruncatedToWholeMs", 25999, true, "use 25 ms"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AecAnsRunnerTest, ProcessAfterReleaseDoesNothing) {
  const std::string path = test::WritePassModel(folder_, "pass", test::IdentityPassModel()).string();
  AecAnsBulletOpenvino runner;
  ASSERT_EQ(InitWith(runner, path), AIEngineRet_Success);
  // Release frees the buffers but keeps the plans, so it is the missing transform buffer that
  // makes Process return the error, before it reads from either cache.
  EXPECT_EQ(runner.Release(), 0);
  Caches caches;
  const std::vector<float> block(kBlock, 1.0f);
  caches.reference.buffer_write(block.data(), kBlock * 4);
  caches.microphone.buffer_write(block.data(), kBlock * 4);
  EXPECT_EQ(runner.Process(&caches.reference, &caches.microphone, &caches.output), AIEngineRet_Error);
  EXPECT_EQ(caches.output.Inuse(), 0u);
  // A second Release finds nothing to free and still returns 0; the destructor then calls it once
  // more.
  EXPECT_EQ(runner.Release(), 0);
}

// A network that hands back the microphone spectrum: each output block is
// the microphone block before it, plus what the window leaves of the
// offset, d[n] (w[n]^2 - w[n+320]^2). The spectra and the output are 32-bit
// floats, so the error grows with the level: half a float step at 23000
// alone is 1e-3.
struct IdentityCase {
  const char* name;
  bool generated;    // the build's identity model, else a hand-written pass-through
  double peak_dbfs;  // the speech is scaled to peak here
  double max_error;  // on the 16-bit scale
};

class AecAnsIdentityTest : public AecAnsRunnerTest, public ::testing::WithParamInterface<IdentityCase> {};

TEST_P(AecAnsIdentityTest, OutputIsTheMicrophoneDelayedByOneBlock) {
  const IdentityCase& c = GetParam();
  ASSERT_EQ(vesmo::test::SpeechFixture::MissingPrograms(), "");
  vesmo::test::SpeechFixture fixture(folder_);
  const std::vector<int16_t>& speech = fixture.Speech(16000);
  ASSERT_FALSE(speech.empty()) << fixture.error();
  const std::string path = c.generated ? GeneratedModel("identity.xml")
                                       : test::WritePassModel(folder_, "pass", test::IdentityPassModel()).string();
  std::unique_ptr<AecAns> engine;
  ASSERT_EQ(InitEngine(path, &engine), AIEngineRet_Success);

  const size_t frames = 4 * 100;  // four seconds
  std::vector<float> microphone(frames * kFrame), output(frames * kFrame, 0.0f);
  double peak = 0;
  for (size_t i = 0; i < microphone.size(); ++i) peak = std::max(peak, std::abs(static_cast<double>(speech[i])));
  // Scales the loudest sample to the wanted peak: -12 dBFS is about 8231 on the 16-bit scale and
  // -3 dBFS about 23198. The samples are then rounded to whole values, as 16-bit audio would have
  // them.
  const double gain = 32768.0 * std::pow(10.0, c.peak_dbfs / 20) / peak;
  for (size_t i = 0; i < microphone.size(); ++i) microphone[i] = static_cast<float>(std::round(speech[i] * gain));
  // Loud noise at the far end, from a fixed seed so that runs repeat. The model ignores the
  // reference, so any trace of it in the output would show up as error.
  std::mt19937 random(3);
  std::normal_distribution<float> noise(0.0f, 2000.0f);
  std::vector<float> reference(kFrame), out(kFrame);
  for (size_t f = 0; f < frames; ++f) {
    for (auto& r : reference) r = noise(random);
    AecAnsFrame ref{kFrame, reference.data(), kFrame * 4};
    AecAnsFrame mic{kFrame, microphone.data() + f * kFrame, kFrame * 4};
    AecAnsFrame result{kFrame, out.data(), 0};
    const int status = engine->Process(&ref, &mic, &result);
    if (f == 0) {
      ASSERT_EQ(status, AIEngineRet_Underflow);
      continue;
    }
    ASSERT_EQ(status, AIEngineRet_Success);
    // The first frame gave nothing, so the frame returned by call f is the one numbered f-1 in the
    // output.
    std::copy(out.begin(), out.end(), output.begin() + (f - 1) * kFrame);
  }
  double worst = 0;
  // The last 160 samples of output were never filled, because 400 calls return 399 frames; the
  // bound leaves them out.
  for (size_t t = 0; t + kFrame < output.size(); ++t) {
    const int n = static_cast<int>(t % kBlock);
    const double w0 = AecAnsBulletOpenvino::Window(n), w1 = AecAnsBulletOpenvino::Window(n + kBlock);
    // The first block has only silence before it, so nothing but the offset's remainder is
    // expected there. At sample 320 the microphone's sample 0 should appear.
    const double expected = (t >= static_cast<size_t>(kBlock) ? microphone[t - kBlock] : 0.0) +
                            AecAnsBulletOpenvino::MicrophoneOffset(n) * (w0 * w0 - w1 * w1);
    // Keeps the largest error over the whole signal, so that the report below gives the real
    // margin and not just the first failure.
    worst = std::max(worst, std::abs(output[t] - expected));
  }
  EXPECT_LT(worst, c.max_error);
  std::printf("identity (%s) at %.0f dBFS peak: worst error %.6f\n", c.name, c.peak_dbfs, worst);
  RecordProperty("worst_error", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(Cases, AecAnsIdentityTest,
                         ::testing::Values(IdentityCase{"HandWrittenPassThroughAtMinus12dBFS", false, -12, 1e-3},
                                           IdentityCase{"GeneratedIdentityAtMinus12dBFS", true, -12, 1e-3},
                                           // Near full scale: bounded by float precision, 1.3e-7 of the peak.
                                           IdentityCase{"GeneratedIdentityAtMinus3dBFS", true, -3, 3e-3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The product model's outputs block by block, against the numpy forward
// pass of the same model file on the same inputs.
TEST_F(AecAnsRunnerTest, ProductModelMatchesTheNumpyForwardPass) {
  ASSERT_EQ(vesmo::test::SpeechFixture::MissingPrograms(), "");
  vesmo::test::SpeechFixture fixture(folder_);
  const std::vector<int16_t>& speech = fixture.Speech(16000);
  ASSERT_FALSE(speech.empty()) << fixture.error();
  const std::string path = GeneratedModel("product.xml");
  AecAnsBulletOpenvino runner;
  ASSERT_EQ(InitWith(runner, path), AIEngineRet_Success);
  const infer::InferRequest& request = runner.infer_request();

  constexpr int kBlocks = 100;
  Caches caches;
  std::vector<float> inputs, outputs;
  std::vector<std::vector<float>> states(2);
  // The test keeps its own copy of the states, starting at zero just as Init leaves them.
  for (int i = 0; i < 2; ++i) states[i].assign(request.get_input_tensor(4 + i).get_size(), 0.0f);
  std::vector<float> drained(kBlock);
  for (int b = 0; b < kBlocks; ++b) {
    // Near end: the speech; far end: the same speech a second earlier, quieter.
    std::vector<float> far(kBlock), near(kBlock);
    for (int n = 0; n < kBlock; ++n) {
      // Starting one second in lets the far end reach back 16000 samples. The last block ends at
      // 100 x 320 + 16000 = 48000, so three seconds of speech are needed.
      const size_t t = static_cast<size_t>(b) * kBlock + n + 16000;
      near[n] = speech[t];
      far[n] = 0.5f * speech[t - 16000];
    }
    caches.reference.buffer_write(far.data(), kBlock * 4);
    caches.microphone.buffer_write(near.data(), kBlock * 4);
    ASSERT_EQ(runner.Process(&caches.reference, &caches.microphone, &caches.output), 0);
    // Empties the output cache after each block; the comparison uses the network's tensors and not
    // these samples.
    caches.output.buffer_read(drained.data(), kBlock * 4);
    // What the network was handed: the spectra, and the states the block before produced.
    for (int i = 0; i < 4; ++i) {
      // Inputs 0 to 3 still hold what the network was handed, but Process has already overwritten
      // inputs 4 and 5 with the next states. Those are therefore taken from the copy made one
      // block earlier.
      const infer::Tensor t = request.get_input_tensor(i);
      inputs.insert(inputs.end(), t.data<float>(), t.data<float>() + t.get_size());
    }
    for (int i = 0; i < 2; ++i) inputs.insert(inputs.end(), states[i].begin(), states[i].end());
    for (int o = 0; o < 4; ++o) {
      const infer::Tensor t = request.get_output_tensor(o);
      outputs.insert(outputs.end(), t.data<float>(), t.data<float>() + t.get_size());
      // Updated after the old states were appended to the inputs; the other way round, each block
      // would be paired with its own result. Just as many values are kept as the state input
      // holds.
      if (o >= 2) states[o - 2].assign(t.data<float>(), t.data<float>() + states[o - 2].size());
    }
  }
  {
    // The inner block closes the file, so all the data is written out before the script opens it.
    std::ofstream in(folder_ / "inputs.f32", std::ios::binary);
    in.write(reinterpret_cast<const char*>(inputs.data()), static_cast<std::streamsize>(inputs.size() * 4));
  }
  ASSERT_EQ(
      vesmo::test::RunTestProgram({"/usr/bin/python3", AIE_MODEL_SCRIPT, "--check", path, "--input",
                                   (folder_ / "inputs.f32").string(), "--output", (folder_ / "outputs.f32").string()},
                                  folder_ / "check.log"),
      0);
  std::ifstream out(folder_ / "outputs.f32", std::ios::binary);
  std::vector<float> expected(outputs.size());
  out.read(reinterpret_cast<char*>(expected.data()), static_cast<std::streamsize>(expected.size() * 4));
  // expected is sized from our own outputs, so a short read means that the script produced fewer
  // values than the runner did.
  ASSERT_EQ(out.gcount(), static_cast<std::streamsize>(expected.size() * 4)) << "numpy gave fewer values";
  double worst = 0;
  for (size_t i = 0; i < outputs.size(); ++i) {
    // The 1 in the divisor makes the error absolute near zero and relative for large values: for
    // an expected 0 the limit is 1e-4, for 999 it is 0.1.
    const double error = std::abs(outputs[i] - expected[i]) / (1.0 + std::abs(expected[i]));
    worst = std::max(worst, error);
    ASSERT_LE(error, 1e-4) << "value " << i << ": ours " << outputs[i] << ", numpy " << expected[i];
  }
  RecordProperty("worst_relative_error", std::to_string(worst));
}

}  // namespace
}  // namespace aie
