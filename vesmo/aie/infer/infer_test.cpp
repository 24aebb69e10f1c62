// The runtime's surface as the engine's runner uses it, on the generated
// models; numpy's forward pass (the model script) is the reference.
#include "vesmo/aie/infer/infer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <random>

#include "vesmo/aie/infer/infer_test_util.h"

namespace {
// Drives the runtime from outside, the way a caller would: refusals are compared by their message
// text, results by their numbers. Refusal turns a throwing call into a string, which the two
// parameterized tables and the file tests then match. The numeric tests push SpectrumSteps data
// through a request and hold the outputs against NumpyForward with Near. Allocation counting works
// through the replaced global operator new below, which counts while g_counting is set, so a test
// must reset g_allocations and open the gate just around the code it measures.
std::atomic<bool> g_counting{false};
// Atomic because the replaced operator new serves whichever thread of the process allocates.
std::atomic<int> g_allocations{0};
}  // namespace

// Replaces the global operator new for the whole test binary. The library's default array new
// forwards here, so array allocations are counted too.
void* operator new(std::size_t size) {
  if (g_counting) ++g_allocations;
  // malloc(0) may return null, which would look like exhausted memory, while new must return a
  // non-null pointer even for size 0. Asking for one byte avoids that.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Both forms of delete must release with free, because the matching new takes its memory from
// malloc.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace aie::infer {
namespace {

using testing::ModelPath;
using testing::Near;
using testing::NumpyForward;

// Gives the message of an aie::infer::Exception, or the marker "(accepted)" when nothing is
// thrown. Other exception types are not caught here, so they still fail the test that made the
// call.
std::string Refusal(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& e) {
    return e.what();
  }
  return "(accepted)";
}

// One row of the property table. `name` becomes part of the test's name, so it must be unique in
// the table and made of letters, digits or underscores.
struct PropertyCase {
  const char* name;
  const char* device;
  AnyMap properties;
  const char* refusal;  // empty: accepted
};

class CorePropertyTest : public ::testing::TestWithParam<PropertyCase> {};

TEST_P(CorePropertyTest, AcceptsOnlyWhatTheCpuDoes) {
  const PropertyCase& c = GetParam();
  std::string result = Refusal([&] { Core().set_property(c.device, c.properties); });
  // Looks at the first character, so "" means accepted. A refusal is matched as a substring
  // because the full message may carry more text around it.
  if (*c.refusal) {
    EXPECT_NE(result.find(c.refusal), std::string::npos) << result;
  } else {
    EXPECT_EQ(result, "(accepted)");
  }
}

// The braces pick the alternative of PropertyValue: 1 becomes an integer and "1" a text.
// ThreadsAsText relies on that to show that the right number in the wrong type is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, CorePropertyTest,
    ::testing::Values(
        PropertyCase{"OneThreadAndFp32", "CPU", {{kInferenceNumThreads, 1}, {kInferencePrecisionHint, "FP32"}}, ""},
        PropertyCase{"TwoThreads", "CPU", {{kInferenceNumThreads, 2}}, "INFERENCE_NUM_THREADS must be 1"},
        PropertyCase{"ThreadsAsText", "CPU", {{kInferenceNumThreads, "1"}}, "INFERENCE_NUM_THREADS must be 1"},
        PropertyCase{"HalfPrecision", "CPU", {{kInferencePrecisionHint, "BF16"}}, "must be \"FP32\""},
        PropertyCase{"UnknownProperty", "CPU", {{"PERFORMANCE_HINT", "LATENCY"}}, "PERFORMANCE_HINT is not supported"},
        PropertyCase{"OtherDevice", "GPU", {{kInferenceNumThreads, 1}}, "device GPU is not available"}),
    [](const ::testing::TestParamInfo<PropertyCase>& info) { return std::string(info.param.name); });

// A copy of a generated model in the test's own folder, to break.
std::string CopyModel(const std::string& from, const std::string& to, bool with_weights) {
  std::string dir = ::testing::TempDir();
  // The temporary stream closes at the end of the statement, so the file is complete on disk
  // before a test loads it.
  std::ofstream(dir + "/" + to + ".xml", std::ios::binary) << testing::ReadText(ModelPath(from + ".xml"));
  // A .bin left by an earlier run would make the missing-weights case load normally, so it is
  // removed even when a new copy follows.
  std::remove((dir + "/" + to + ".bin").c_str());
  if (with_weights)
    std::ofstream(dir + "/" + to + ".bin", std::ios::binary) << testing::ReadText(ModelPath(from + ".bin"));
  return dir + "/" + to + ".xml";
}

TEST(CompileModelTest, MissingModelFileIsRefused) {
  std::string path = ::testing::TempDir() + "/no_such_model.xml";
  EXPECT_EQ(Refusal([&] { Core().compile_model(path, "CPU"); }), "cannot open model file " + path);
}

TEST(CompileModelTest, FolderInPlaceOfTheModelFileIsRefused) {
  std::string path = ::testing::TempDir() + "/folder_model.xml";
  // On Linux a folder can be opened for reading and fail at the first read, so this path needs its
  // own check that the message is the one for a missing file.
  std::filesystem::create_directories(path);
  EXPECT_EQ(Refusal([&] { Core().compile_model(path, "CPU"); }), "cannot open model file " + path);
}

TEST(CompileModelTest, MissingWeightsFileIsRefused) {
  std::string path = CopyModel("product", "product_without_weights", false);
  std::string why = Refusal([&] { Core().compile_model(path, "CPU"); });
  EXPECT_NE(why.find("no weights file"), std::string::npos) << why;
  EXPECT_NE(why.find("product_without_weights.bin cannot be opened"), std::string::npos) << why;
}

TEST(CompileModelTest, TruncatedWeightsFileIsRefused) {
  std::string path = CopyModel("product", "product_truncated", true);
  std::string bin = ::testing::TempDir() + "/product_truncated.bin";
  // The bytes must be read before the next statement, which truncates the same file on opening.
  std::string bytes = testing::ReadText(bin);
  // Four bytes are one f32, so a constant that reached the end of the file now ends past it and
  // ReadConst's range check refuses it.
  std::ofstream(bin, std::ios::binary | std::ios::trunc) << bytes.substr(0, bytes.size() - 4);
  std::string why = Refusal([&] { Core().compile_model(path, "CPU"); });
  EXPECT_NE(why.find("past the end of the weights"), std::string::npos) << why;
}

TEST(CompileModelTest, DescribesTheProductModel) {
  CompiledModel model = Core().compile_model(ModelPath("product.xml"), "CPU");
  EXPECT_EQ(model.get_friendly_name(), "aie_suppressor");
  EXPECT_EQ(model.get_name(), "product");
  // The order matters as well as the names: ports are numbered in the file's order of Parameter
  // and Result layers, and callers address them by index.
  const char* const inputs[] = {"ref_re", "ref_im", "mic_re", "mic_im", "state_ref", "state_mic"};
  const char* const outputs[] = {"out_re", "out_im", "next_state_ref", "next_state_mic"};
  // ASSERT rather than EXPECT, since the loops below index up to 5 and 3 and would run past a
  // shorter list.
  ASSERT_EQ(model.inputs().size(), 6u);
  ASSERT_EQ(model.outputs().size(), 4u);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(model.inputs()[i].name, inputs[i]);
    EXPECT_EQ(to_string(model.inputs()[i].element_type), "f32");
    EXPECT_EQ(to_string(model.inputs()[i].shape), "[1,321]");
  }
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(model.outputs()[i].name, outputs[i]);
  EXPECT_NO_THROW(check_aie_model(model));
}

TEST(CompileModelTest, TensorIndexOutsideTheModelIsRefused) {
  InferRequest request = Core().compile_model(ModelPath("identity.xml"), "CPU").create_infer_request();
  // With six inputs the valid indices are 0 to 5, so 6 is the first one outside; 4 is the same
  // edge for the outputs.
  EXPECT_EQ(Refusal([&] { request.get_input_tensor(6); }), "input 6 requested; the model has 6");
  EXPECT_EQ(Refusal([&] { request.get_output_tensor(4); }), "output 4 requested; the model has 4");
}

// A model with Parameters of the given sizes and Results handing back the
// Parameters named by `outputs`.
std::string EngineShapedModel(const std::vector<std::size_t>& inputs, const std::vector<std::size_t>& outputs) {
  std::string xml = "<net name=\"rules\" version=\"11\"><layers>";
  std::string edges;
  // Parameters take ids 0 to n-1, so a number in `outputs` is both an input index and the
  // from-layer id. Results go on from n: with five inputs and four outputs they get ids 5 to 8.
  std::size_t id = 0;
  for (std::size_t size : inputs) {
    xml += "<layer id=\"" + std::to_string(id++) + "\" type=\"Parameter\"><data shape=\"1," + std::to_string(size) +
           "\" element_type=\"f32\"/><output><port id=\"0\"><dim>1</dim><dim>" + std::to_string(size) +
           "</dim></port></output></layer>";
  }
  for (std::size_t from : outputs) {
    // The edge is written before the layer text advances `id`, so it points at the Result about to
    // be added.
    edges += "<edge from-layer=\"" + std::to_string(from) + "\" from-port=\"0\" to-layer=\"" + std::to_string(id) +
             "\" to-port=\"0\"/>";
    xml += "<layer id=\"" + std::to_string(id++) + "\" type=\"Result\"><input><port id=\"0\"><dim>1</dim><dim>" +
           std::to_string(inputs[from]) + "</dim></port></input></layer>";
  }
  return xml + "</layers><edges>" + edges + "</edges></net>";
}

struct RuleCase {
  const char* name;
  std::vector<std::size_t> inputs;
  std::vector<std::size_t> outputs;  // input index handed back by each output
  const char* refusal;               // empty: accepted
};

class EngineModelRuleTest : public ::testing::TestWithParam<RuleCase> {};

TEST_P(EngineModelRuleTest, Checked) {
  const RuleCase& c = GetParam();
  // Empty weights are enough here, because the model has just Parameters and Results and no layer
  // reads the weights.
  CompiledModel model = compile_model_from_memory(EngineShapedModel(c.inputs, c.outputs), {});
  std::string result = Refusal([&] { check_aie_model(model); });
  if (*c.refusal) {
    // Compared whole, unlike the property table, so the row also fixes which rule is reported and
    // with which numbers.
    EXPECT_EQ(result, c.refusal);
  } else {
    EXPECT_EQ(result, "(accepted)");
  }
}

// One input may feed several Results, which is how the sizes are mismatched. In
// StateOutputSmallerThanItsInput, output 3 hands back input 4 with 8 elements, while the state
// input 5 needs 9.
INSTANTIATE_TEST_SUITE_P(
    Table, EngineModelRuleTest,
    ::testing::Values(
        RuleCase{"StatesOfAnySize", {321, 321, 321, 321, 7, 1}, {2, 3, 4, 5}, ""},
        RuleCase{"LargerSpectraAndStates", {400, 400, 400, 400, 7, 1}, {0, 1, 0, 1}, ""},
        RuleCase{"FiveInputs", {321, 321, 321, 321, 8}, {2, 3, 4, 4}, "the model has 5 inputs; 6 are needed"},
        RuleCase{"ThreeOutputs", {321, 321, 321, 321, 8, 8}, {2, 3, 4}, "the model has 3 outputs; 4 are needed"},
        RuleCase{"NarrowFarEndSpectrum",
                 {321, 320, 321, 321, 8, 8},
                 {2, 3, 4, 5},
                 "input 1 [1,320] holds fewer than 321 elements"},
        RuleCase{"NarrowOutputSpectrum",
                 {321, 321, 321, 321, 8, 8, 100},
                 {2, 6, 4, 5},
                 "output 1 [1,100] holds fewer than 321 elements"},
        RuleCase{"StateOutputSmallerThanItsInput",
                 {321, 321, 321, 321, 8, 9},
                 {2, 3, 4, 4},
                 "output 3 [1,8] is smaller than input 5 [1,9]"}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return std::string(info.param.name); });

TEST(GeneratedModelTest, NarrowSpectrumModelBreaksTheEngineRules) {
  CompiledModel model = Core().compile_model(ModelPath("narrow_spectrum.xml"), "CPU");
  EXPECT_EQ(Refusal([&] { check_aie_model(model); }), "input 0 [1,100] holds fewer than 321 elements");
}

// Spectra of speech-like size: bins of a 640-point window over 16-bit
// samples, with quiet and loud blocks.
std::vector<float> SpectrumSteps(std::size_t steps, std::size_t floats_per_step, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 1.0f);
  std::vector<float> out;
  for (std::size_t s = 0; s < steps; ++s) {
    // The level follows the step number modulo 7: step 0 has level 1, step 6 has 1e6 and step 7 is
    // back at 1, so loud blocks are followed directly by quiet ones.
    float level = std::pow(10.0f, static_cast<float>(s % 7));  // 1 .. 1e6
    for (std::size_t i = 0; i < floats_per_step; ++i) out.push_back(level * normal(rng));
  }
  return out;
}

// Runs the request over steps of inputs 0 to 3, states 4 and 5 carried from
// outputs 2 and 3 as the runner does; returns every step's outputs.
std::vector<float> RunRecurrent(InferRequest& request, const std::vector<float>& steps) {
  const std::size_t bins = 321;
  std::vector<float> out;
  // A step is 4 * 321 = 1284 floats, input after input, so input 1 of the second step starts at
  // 1284 + 321 = 1605. `steps` must hold whole steps, or the copies would read past its end.
  for (std::size_t at = 0; at < steps.size(); at += 4 * bins) {
    for (std::size_t i = 0; i < 4; ++i) {
      std::copy(steps.begin() + at + i * bins, steps.begin() + at + (i + 1) * bins,
                request.get_input_tensor(i).data<float>());
    }
    request.infer();
    for (std::size_t i = 0; i < 4; ++i) {
      Tensor t = request.get_output_tensor(i);
      out.insert(out.end(), t.data<float>(), t.data<float>() + t.get_size());
    }
    // The copy length is the size of the state input, so the output must hold at least as many
    // elements. That is the rule check_aie_model enforces for outputs 2 and 3.
    for (std::size_t i = 0; i < 2; ++i) {
      Tensor state = request.get_input_tensor(4 + i);
      std::copy_n(request.get_output_tensor(2 + i).data<float>(), state.get_size(), state.data<float>());
    }
  }
  return out;
}

TEST(GeneratedModelTest, ProductModelEqualsNumpyOverRecurrentSteps) {
  CompiledModel model = Core().compile_model(ModelPath("product.xml"), "CPU");
  InferRequest request = model.create_infer_request();
  // Thirty steps run through the seven levels four times and begin a fifth round, so errors
  // carried along in the states have time to show.
  std::vector<float> steps = SpectrumSteps(30, 4 * 321, 7);
  std::vector<float> ours = RunRecurrent(request, steps);
  // The last flag makes the script carry the states between steps as RunRecurrent does; without it
  // the two sides would compute different things.
  EXPECT_TRUE(Near(ours, NumpyForward(ModelPath("product.xml"), steps, true), 1e-4));
}

TEST(GeneratedModelTest, IdentityModelHandsBackMicrophoneAndStates) {
  CompiledModel model = Core().compile_model(ModelPath("identity.xml"), "CPU");
  EXPECT_NO_THROW(check_aie_model(model));
  InferRequest request = model.create_infer_request();
  // One step with six inputs, states included, so this data needs no carrying and the script runs
  // below without the recurrent flag.
  std::vector<float> in = SpectrumSteps(1, 6 * 321, 11);
  for (std::size_t i = 0; i < 6; ++i) {
    std::copy(in.begin() + i * 321, in.begin() + (i + 1) * 321, request.get_input_tensor(i).data<float>());
  }
  request.infer();
  std::vector<float> out;
  for (std::size_t i = 0; i < 4; ++i) {
    Tensor t = request.get_output_tensor(i);
    out.insert(out.end(), t.data<float>(), t.data<float>() + t.get_size());
  }
  // The first 2 * 321 = 642 floats are inputs 0 and 1, which this model drops. The other 1284 must
  // come back bit for bit in the order of the outputs.
  EXPECT_EQ(out, std::vector<float>(in.begin() + 2 * 321, in.end()));
  EXPECT_TRUE(Near(out, NumpyForward(ModelPath("identity.xml"), in, false), 0.0));
}

TEST(GeneratedModelTest, ModelWithoutVersionLineRunsTheSame) {
  // These two checks show that the files really differ in that line; otherwise loading the second
  // one would prove nothing.
  EXPECT_EQ(testing::ReadText(ModelPath("identity_no_version.xml")).find("input_model"), std::string::npos);
  EXPECT_NE(testing::ReadText(ModelPath("identity.xml")).find("<input_model value=\"corandel-aie-identity 1.0\" />"),
            std::string::npos);
  EXPECT_NO_THROW(check_aie_model(Core().compile_model(ModelPath("identity_no_version.xml"), "CPU")));
}

TEST(InferRequestTest, InferenceAllocatesNothing) {
  CompiledModel model = Core().compile_model(ModelPath("product.xml"), "CPU");
  // The first round counts the creation of a request to show that the replaced operator new is in
  // effect. Without it, a count of zero below could also mean that nothing is being counted.
  g_allocations = 0;
  g_counting = true;
  InferRequest request = model.create_infer_request();
  g_counting = false;
  EXPECT_GT(g_allocations.load(), 0) << "the counter sees the request's buffers";
  // Tensors are fetched and stored before the gate opens again, because growing this vector
  // allocates by itself.
  std::vector<Tensor> inputs;
  for (std::size_t i = 0; i < 6; ++i) inputs.push_back(request.get_input_tensor(i));
  for (Tensor& t : inputs) std::fill_n(t.data<float>(), t.get_size(), 3.0f);
  g_allocations = 0;
  g_counting = true;
  for (int i = 0; i < 10; ++i) request.infer();
  g_counting = false;
  EXPECT_EQ(g_allocations.load(), 0);
}

TEST(InferRequestTest, RequestsKeepTheirOwnBuffers) {
  CompiledModel model = Core().compile_model(ModelPath("identity.xml"), "CPU");
  InferRequest first = model.create_infer_request();
  InferRequest second = model.create_infer_request();
  // Both inputs are written before either request runs. If the requests shared a buffer, the first
  // would give 2 instead of 1.
  first.get_input_tensor(2).data<float>()[0] = 1.0f;
  second.get_input_tensor(2).data<float>()[0] = 2.0f;
  first.infer();
  second.infer();
  EXPECT_EQ(first.get_output_tensor(0).data<float>()[0], 1.0f);
  EXPECT_EQ(second.get_output_tensor(0).data<float>()[0], 2.0f);
  // A tensor outlives the request object it came from.
  Tensor kept = first.get_output_tensor(0);
  // Drops the request's own reference to its buffers, so from here the tensor alone keeps them
  // alive.
  first = InferRequest();
  EXPECT_EQ(kept.data<float>()[0], 1.0f);
}

}  // namespace
}  // namespace aie::infer
