/*
 * Checks the engine's buffering, framing, refusals and log lines without a real model. The fixture
 * hands the engine a factory that builds a pass-through runner and counts the runners made and
 * blocks processed, while a capturing sink records the engine's log. Since the runner returns the
 * microphone unchanged, sample values in the output show exactly which input frame came back and
 * how late. The last test alone uses the default engine, and it never calls Init on it.
 */
#include "vesmo/aie/aec_ans_impl.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vesmo/aie/aie_test_support.h"

namespace aie {
namespace {

// A runner that moves one microphone block to the output per call, so the
// engine's caching and framing show on their own.
class PassThroughRunner : public AecAnsInterface {
 public:
  // The counter is borrowed from the fixture and must outlive the runner; counts therefore add up
  // across runners made by one fixture.
  explicit PassThroughRunner(int* processed) : processed_(processed) {}
  int Init(const AecAnsConfig* config) override {
    // Copied into a string because the engine clears its pointer after Init; the null check is
    // needed since a std::string cannot be built from a null pointer.
    path = config->model1_path ? config->model1_path : "";
    return init_result;
  }
  int Release() override { return 0; }
  int Process(DynamicBuffer* reference, DynamicBuffer* microphone, DynamicBuffer* output) override {
    std::vector<uint8_t> block(1280);
    // The reference is read only to consume its block; the microphone read overwrites the same
    // bytes, so just the microphone reaches the output.
    reference->buffer_read(block.data(), 1280);
    microphone->buffer_read(block.data(), 1280);
    output->buffer_write(block.data(), 1280);
    ++*processed_;
    return 0;
  }
  int GetInputBytes() override { return 1280; }
  int GetAuxValue() override { return 16; }

  // Must be set before the engine calls Init, hence inside a factory, to imitate a runner that
  // fails to start.
  int init_result = 0;
  std::string path;

 private:
  int* processed_;
};

class AecAnsImplTest : public ::testing::Test {
 protected:
  AecAnsImplTest() {
    // SetLogCallback logs a version banner at level 2. Raising the level around the call keeps it
    // out of the sink, so a test can demand that no line at all was recorded.
    SetLogLevel(100);
    SetLogCallback(kLogModuleEngine, &sink_);
    SetLogLevel(2);
  }

  // The factory captures the fixture, and the count rises when Init calls it, not when the engine
  // is made.
  std::unique_ptr<AecAnsImpl> MakeEngine() {
    return std::make_unique<AecAnsImpl>([this] {
      ++runners_made_;
      return std::unique_ptr<AecAnsInterface>(new PassThroughRunner(&blocks_processed_));
    });
  }

  // The path is a string literal, so the pointer stays valid however long the returned config is
  // kept.
  static AecAnsConfig Config(int rate = 16000, int channels = 1, int frame_ms = 10) {
    AecAnsConfig config;
    config.model1_path = "model.xml";
    config.sample_rate = rate;
    config.channels = channels;
    config.frame_ms = frame_ms;
    return config;
  }

  // engine_, made and Init with the config.
  void Start(const AecAnsConfig& config = Config()) {
    engine_ = MakeEngine();
    // A failed ASSERT leaves only this helper, so tests wrap Start in ASSERT_NO_FATAL_FAILURE to
    // stop as well.
    ASSERT_EQ(engine_->Init(&config), AIEngineRet_Success);
  }

  test::LogRegistryScope registry_;
  test::CapturingLogCallback sink_;
  int runners_made_ = 0;
  int blocks_processed_ = 0;
  // Declared last and so destroyed first: its destructor may still log to sink_, and its factory
  // refers to the counters above.
  std::unique_ptr<AecAnsImpl> engine_;
};

struct RefusedCase {
  const char* name;
  int rate;
  int channels;
};

class AecAnsImplRefusedTest : public AecAnsImplTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(AecAnsImplRefusedTest, InitRefusesSilentlyAndCreatesNothing) {
  auto engine = MakeEngine();
  const AecAnsConfig config = Config(GetParam().rate, GetParam().channels);
  EXPECT_EQ(engine->Init(&config), AIEngineRet_Error);
  // Zero runners shows that the config is judged before the factory is called.
  EXPECT_EQ(runners_made_, 0);
  EXPECT_EQ(engine->runner(), nullptr);
  EXPECT_EQ(engine->ref_input_cache(), nullptr);
  EXPECT_EQ(engine->mic_input_cache(), nullptr);
  EXPECT_EQ(engine->output_cache(), nullptr);
  EXPECT_TRUE(sink_.lines().empty());
}

// The name field becomes part of the test name, so it may hold only letters, digits and
// underscores and must be unique in the suite.
INSTANTIATE_TEST_SUITE_P(Cases, AecAnsImplRefusedTest,
                         ::testing::Values(RefusedCase{"Rate48000", 48000, 1}, RefusedCase{"TwoChannels", 16000, 2},
                                           RefusedCase{"Rate8000", 8000, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AecAnsImplTest, InitMakesThreeOneMebibyteCachesAndTheRunner) {
  auto engine = MakeEngine();
  const AecAnsConfig config = Config();
  ASSERT_EQ(engine->Init(&config), AIEngineRet_Success);
  EXPECT_EQ(runners_made_, 1);
  for (const DynamicBuffer* cache : {engine->ref_input_cache(), engine->mic_input_cache(), engine->output_cache()}) {
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->capacity(), 1048576u);
    EXPECT_EQ(cache->blocksize(), 1048576u);
    EXPECT_EQ(cache->max_len(), 2097152u);
    EXPECT_EQ(cache->log_module(), kLogModuleEngine);
  }
  // One creation line for each of the three caches.
  EXPECT_EQ(sink_.Count("buffer_create_dynamic success, blocksize:1048576, start_len:1048576,max_len:2097152", 2), 3u);
  // The cast is valid because this fixture's factory makes no other runner type.
  EXPECT_EQ(static_cast<const PassThroughRunner*>(engine->runner())->path, "model.xml");

  // A second Init replaces the runner and the caches.
  ASSERT_EQ(engine->Init(&config), AIEngineRet_Success);
  EXPECT_EQ(runners_made_, 2);
}

TEST_F(AecAnsImplTest, InitReturnsTheRunnersResult) {
  auto engine = std::make_unique<AecAnsImpl>([this] {
    auto runner = std::make_unique<PassThroughRunner>(&blocks_processed_);
    runner->init_result = AIEngineRet_Error;
    return std::unique_ptr<AecAnsInterface>(std::move(runner));
  });
  const AecAnsConfig config = Config();
  EXPECT_EQ(engine->Init(&config), AIEngineRet_Error);
}

struct FrameBytesCase {
  const char* name;
  int frame_ms;
  int bytes;
};

class AecAnsImplFrameBytesTest : public AecAnsImplTest, public ::testing::WithParamInterface<FrameBytesCase> {};

TEST_P(AecAnsImplFrameBytesTest, OutputFrameIsFrameMsTimesRateTimesFour) {
  ASSERT_NO_FATAL_FAILURE(Start(Config(16000, 1, GetParam().frame_ms)));
  EXPECT_EQ(engine_->output_frame_bytes(), GetParam().bytes);
}

// The 5 ms case works out as 5 * 16000 / 1000 = 80 samples, times 4 = 320 bytes.
INSTANTIATE_TEST_SUITE_P(Cases, AecAnsImplFrameBytesTest,
                         ::testing::Values(FrameBytesCase{"TenMs", 10, 640}, FrameBytesCase{"TwentyMs", 20, 1280},
                                           FrameBytesCase{"FiveMs", 5, 320}),
                         [](const auto& info) { return std::string(info.param.name); });

// 10 ms frames in, 20 ms blocks inside: the first call underflows, then
// every call returns one frame, a block running on every second call.
TEST_F(AecAnsImplTest, FirstProcessUnderflowsThenEveryCallReturnsAFrame) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<float> reference(160, 0.0f);
  std::vector<float> microphone(160);
  std::vector<float> out(160);
  for (int call = 0; call < 6; ++call) {
    // Each call gets its own range, 0 to 159, 1000 to 1159 and so on, so a value identifies both
    // its call and its position.
    for (int i = 0; i < 160; ++i) microphone[i] = static_cast<float>(call * 1000 + i);
    AecAnsFrame ref{160, reference.data(), 640};
    AecAnsFrame mic{160, microphone.data(), 640};
    AecAnsFrame output{160, out.data(), 0};
    const int result = engine_->Process(&ref, &mic, &output);
    if (call == 0) {
      EXPECT_EQ(result, AIEngineRet_Underflow);
      // Still the 0 set above, because Process does not write to output when it underflows.
      EXPECT_EQ(output.bytes, 0);
      continue;
    }
    ASSERT_EQ(result, AIEngineRet_Success) << "call " << call;
    EXPECT_EQ(output.bytes, 640);
    EXPECT_EQ(output.samples, 160);
    // The pass-through runner hands back the microphone, one frame behind.
    EXPECT_EQ(out[0], static_cast<float>((call - 1) * 1000)) << "call " << call;
    EXPECT_EQ(out[159], static_cast<float>((call - 1) * 1000 + 159));
  }
  // Blocks run on calls 1, 3 and 5. Each yields 1280 bytes, one half returned at once and the
  // other on the following call.
  EXPECT_EQ(blocks_processed_, 3);
}

TEST_F(AecAnsImplTest, NoBlockUntilBothCachesHoldOne) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<float> samples(160, 1.0f), out(160);
  AecAnsFrame ref{160, samples.data(), 640};
  // Valid data with a count of 0 adds nothing to the reference cache.
  AecAnsFrame silent_ref{0, samples.data(), 0};
  AecAnsFrame mic{160, samples.data(), 640};
  AecAnsFrame output{160, out.data(), 0};
  // After these calls the microphone cache holds 4 * 640 = 2560 bytes, two blocks' worth, but the
  // reference cache is empty. The next two calls bring the reference to 640 and then 1280 bytes,
  // and only the second lets a block run.
  for (int call = 0; call < 4; ++call) EXPECT_EQ(engine_->Process(&silent_ref, &mic, &output), AIEngineRet_Underflow);
  EXPECT_EQ(blocks_processed_, 0);
  EXPECT_EQ(engine_->Process(&ref, &mic, &output), AIEngineRet_Underflow);
  EXPECT_EQ(engine_->Process(&ref, &mic, &output), AIEngineRet_Success);
  EXPECT_EQ(blocks_processed_, 1);
}

TEST_F(AecAnsImplTest, ClearBufferEmptiesTheCachesAndLogsTheirCounts) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<float> samples(160, 1.0f), out(160);
  AecAnsFrame frame{160, samples.data(), 640};
  AecAnsFrame output{160, out.data(), 0};
  // Leaves 640 bytes, half a block, in each input cache so that there is something to clear.
  engine_->Process(&frame, &frame, &output);
  EXPECT_EQ(engine_->clearBuffer(), 0);
  EXPECT_EQ(engine_->mic_input_cache()->Inuse(), 0u);
  EXPECT_TRUE(sink_.Contains(
      "after clearBuffer ref_input_cache_->Inuse() = 0 mic_input_cache_->Inuse() = 0 output_cache_->Inuse() = 0", 2));
}

TEST_F(AecAnsImplTest, ReleaseLogsTheHeldBytesAndFreesTheCaches) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::vector<float> samples(160, 1.0f), out(160);
  AecAnsFrame frame{160, samples.data(), 640};
  AecAnsFrame output{160, out.data(), 0};
  // The second call uses up 1280 bytes of each input and the third queues 640 more. The 1280
  // output bytes leave in two frames, on calls two and three, which gives the 640, 640 and 0
  // expected below.
  for (int i = 0; i < 3; ++i) engine_->Process(&frame, &frame, &output);
  EXPECT_EQ(engine_->Release(), 0);
  EXPECT_TRUE(
      sink_.Contains("ref_input_cache_->Inuse() = 640 mic_input_cache_->Inuse() = 640 output_cache_->Inuse() = 0", 2));
  EXPECT_EQ(engine_->ref_input_cache(), nullptr);
  EXPECT_EQ(engine_->output_cache(), nullptr);
  sink_.Clear();
  // Released twice (the destructor releases too): nothing more to log.
  EXPECT_EQ(engine_->Release(), 0);
  engine_.reset();
  EXPECT_FALSE(sink_.Contains("Inuse()"));
}

TEST_F(AecAnsImplTest, CreateGivesTheDefaultEngine) {
  // No model file is needed, since the default runner is created in Init and not in the
  // constructor.
  std::unique_ptr<AecAns> engine(AecAns::Create());
  ASSERT_NE(dynamic_cast<AecAnsImpl*>(engine.get()), nullptr);
}

}  // namespace
}  // namespace aie
