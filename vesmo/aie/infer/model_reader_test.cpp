// What the reader refuses, and that it says why.
#include <gtest/gtest.h>

#include <cstring>

#include "vesmo/aie/infer/infer.h"

namespace aie::infer {
namespace model_reader_test {

// y = x * w with x [1,4] and a weight vector of 4 floats.
const char kBase[] = R"(<?xml version="1.0"?>
<!-- a small model -->
<net name="small" version="11">
  <layers>
    <layer id="0" name="x" type="Parameter" version="opset1">
      <data shape="1,4" element_type="f32"/>
      <output><port id="0" precision="FP32" names="x"><dim>1</dim><dim>4</dim></port></output>
    </layer>
    <layer id="1" name="w" type="Const" version="opset1">
      <data element_type="f32" shape="4" offset="0" size="16"/>
      <output><port id="0" precision="FP32"><dim>4</dim></port></output>
    </layer>
    <layer id="2" name="y" type="Multiply" version="opset1">
      <data auto_broadcast="numpy"/>
      <input><port id="0"><dim>1</dim><dim>4</dim></port><port id="1"><dim>4</dim></port></input>
      <output><port id="2" precision="FP32" names="y"><dim>1</dim><dim>4</dim></port></output>
    </layer>
    <layer id="3" name="out" type="Result" version="opset1">
      <input><port id="0"><dim>1</dim><dim>4</dim></port></input>
    </layer>
  </layers>
  <edges>
    <edge from-layer="0" from-port="0" to-layer="2" to-port="0"/>
    <edge from-layer="1" from-port="0" to-layer="2" to-port="1"/>
    <edge from-layer="2" from-port="2" to-layer="3" to-port="0"/>
  </edges>
  <rt_info><conversion_parameters><input_model value="small &amp; test"/></conversion_parameters></rt_info>
</net>
)";

// Packs the floats into raw bytes in the host's byte order, the form in which the model's
// constants are read. Four floats give 16 bytes, which exactly covers the base model's constant at
// offset 0 with size 16. An empty list gives an empty buffer.
std::vector<std::uint8_t> Weights(std::vector<float> values) {
  std::vector<std::uint8_t> bytes(values.size() * sizeof(float));
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// Also the control for the refusal table: it shows that the unedited text with four weights
// compiles, so a refusal there comes from the row's edit or its shorter weights.
TEST(ModelReaderTest, ReadsAndRunsTheBaseModel) {
  CompiledModel model = compile_model_from_memory(kBase, Weights({1, 2, 3, 4}), "small");
  // The counts are asserted, not just expected, because the lines below index element 0 and must
  // not run on an empty list.
  ASSERT_EQ(model.inputs().size(), 1u);
  ASSERT_EQ(model.outputs().size(), 1u);
  EXPECT_EQ(model.inputs()[0].name, "x");
  EXPECT_EQ(model.outputs()[0].name, "y");
  // The weight has shape [4] and x has [1,4], so this also checks that numpy broadcasting keeps
  // the higher rank.
  EXPECT_EQ(to_string(model.outputs()[0].shape), "[1,4]");
  EXPECT_EQ(model.get_friendly_name(), "small");
  InferRequest request = model.create_infer_request();
  float* x = request.get_input_tensor(0).data<float>();
  // Fills x with 0.5, 1, 1.5, 2 through the request's own tensor, which has to happen before
  // infer() reads it.
  for (int i = 0; i < 4; ++i) x[i] = 0.5f * static_cast<float>(i + 1);
  request.infer();
  const float* y = request.get_output_tensor(0).data<float>();
  // Element by element: 0.5*1, 1*2, 1.5*3 and 2*4. All of these are exact in binary floating
  // point, so plain equality is enough and no tolerance is needed.
  EXPECT_EQ(std::vector<float>(y, y + 4), (std::vector<float>{0.5f, 2.0f, 4.5f, 8.0f}));
}

// One row of the table: up to two text edits on the base model, the amount of weights to supply,
// and the words the refusal must contain.
struct Refusal {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // letters, digits and underscores.
  const char* name;
  // An empty string means no edit, as in WeightsFileTooShort, where only the weights change.
  // Replacing every occurrence lets WrongRoot turn both the start and the end tag into "network",
  // so the tags still match and the root's name is what gets refused.
  const char* from;  // replaced in the base model (all occurrences)
  const char* to;
  // Counted in floats, not bytes: 3 gives 12 bytes, too few for the 16-byte constant.
  // IntegerDataInput asks for 8 because four i64 values take 32 bytes; with fewer, the range would
  // not fit and could be refused first.
  std::size_t weight_floats;
  const char* message;     // part of the refusal
  // Keeps the rest of the model consistent so that the intended check is reached.
  // ShapesDoNotBroadcast shrinks the constant to [3] and must also change the input port that
  // declares [4], or the two declarations would disagree before broadcasting matters. The defaults
  // let the other rows stop after the message.
  const char* from2 = "";  // a second edit, when one is not enough
  const char* to2 = "";
};

// Each edit should break one rule and leave the others intact, since the message is matched too.
// Some numbers are picked for their arithmetic. Offset 4 plus size 16 ends at 20, past the 16
// bytes supplied. Offset 4294967295 plus 16 would wrap to 15 in 32 bits and seem to fit, so the
// range check must not wrap. The shape 100000,100000 has 10^10 elements, more than 32 bits can
// count.
const Refusal kRefusals[] = {
    {"UnclosedRoot", "</net>", "", 4, "not closed"},
    {"MismatchedEndTag", "</layers>", "</layer>", 4, "closes"},
    {"UnquotedAttribute", "version=\"11\"", "version=11", 4, "quoted attribute value expected"},
    {"Doctype", "<!-- a small model -->", "<!DOCTYPE net>", 4, "DOCTYPE"},
    {"UnknownEntity", "&amp;", "&bogus;", 4, "unknown entity"},
    {"DuplicateAttribute", "name=\"small\"", "name=\"small\" name=\"again\"", 4, "given twice"},
    {"TextAfterRoot", "</net>\n", "</net>\n<net/>", 4, "after the root"},
    {"WrongRoot", "net", "network", 4, "not <net>"},
    {"OldIrVersion", "version=\"11\"", "version=\"10\"", 4, "IR version 10"},
    {"UnknownOperation", "type=\"Multiply\"", "type=\"Softmax\"", 4, "unknown operation"},
    {"ConstPastWeightsEnd", "offset=\"0\"", "offset=\"4\"", 4, "past the end of the weights"},
    {"ConstOffsetNearWrap", "offset=\"0\"", "offset=\"4294967295\"", 4, "past the end of the weights"},
    {"WeightsFileTooShort", "", "", 3, "past the end of the weights"},
    {"ConstSizeDisagreesWithShape", "size=\"16\"", "size=\"12\"", 4, "does not hold"},
    {"ShapesDoNotBroadcast",
     "shape=\"4\" offset=\"0\" size=\"16\"/>\n      <output><port id=\"0\" precision=\"FP32\"><dim>4</dim>",
     "shape=\"3\" offset=\"0\" size=\"12\"/>\n      <output><port id=\"0\" precision=\"FP32\"><dim>3</dim>", 4,
     "shapes [1,4] and [3] do not broadcast", "<port id=\"1\"><dim>4</dim>", "<port id=\"1\"><dim>3</dim>"},
    {"ConstDeclaresOtherShape", "<dim>4</dim></port></output>\n    </layer>\n    <layer id=\"2\"",
     "<dim>3</dim></port></output>\n    </layer>\n    <layer id=\"2\"", 4, "declares [3] but the constant is [4]"},
    {"DeclaredOutputDisagrees", "names=\"y\"><dim>1</dim>", "names=\"y\"><dim>2</dim>", 4,
     "declares [2,4] but the operation gives [1,4]"},
    {"DeclaredInputDisagrees", "<port id=\"1\"><dim>4</dim>", "<port id=\"1\"><dim>5</dim>", 4,
     "declares [5] but receives [4]"},
    {"DynamicDimension", "names=\"x\"><dim>1</dim>", "names=\"x\"><dim>-1</dim>", 4, "not static"},
    {"DynamicParameterShape", "shape=\"1,4\"", "shape=\"?,4\"", 4, "not static"},
    {"HugeTensor", "shape=\"1,4\"", "shape=\"100000,100000\"", 4, "too large"},
    {"ZeroDimension", "shape=\"1,4\"", "shape=\"0,4\"", 4, "zero dimension"},
    {"RankAboveLimit", "shape=\"1,4\"", "shape=\"1,1,1,1,1,1,1,1,4\"", 4, "rank"},
    {"EdgeToMissingLayer", "to-layer=\"3\"", "to-layer=\"9\"", 4, "does not exist"},
    {"EdgeFromMissingPort", "from-layer=\"2\" from-port=\"2\"", "from-layer=\"2\" from-port=\"7\"", 4,
     "does not exist"},
    {"InputWithoutEdge", "<edge from-layer=\"2\" from-port=\"2\" to-layer=\"3\" to-port=\"0\"/>", "", 4, "has no edge"},
    {"TwoEdgesIntoOnePort", "<edge from-layer=\"1\" from-port=\"0\" to-layer=\"2\" to-port=\"1\"/>",
     "<edge from-layer=\"1\" from-port=\"0\" to-layer=\"2\" to-port=\"1\"/><edge from-layer=\"1\" from-port=\"0\" "
     "to-layer=\"2\" to-port=\"1\"/>",
     4, "has two edges"},
    {"Cycle", "<edge from-layer=\"1\" from-port=\"0\" to-layer=\"2\" to-port=\"1\"/>",
     "<edge from-layer=\"2\" from-port=\"2\" to-layer=\"2\" to-port=\"1\"/>", 4, "cycle"},
    {"HalfPrecisionParameter", "element_type=\"f32\"/>\n      <output><port id=\"0\" precision=\"FP32\" names=\"x\"",
     "element_type=\"f16\"/>\n      <output><port id=\"0\" precision=\"FP32\" names=\"x\"", 4, "element type f16"},
    {"HalfPrecisionPort", "precision=\"FP32\" names=\"y\"", "precision=\"FP16\" names=\"y\"", 4, "precision FP16"},
    {"IntegerDataInput", "element_type=\"f32\" shape=\"4\" offset=\"0\" size=\"16\"",
     "element_type=\"i64\" shape=\"4\" offset=\"0\" size=\"32\"", 8, "integer constant"},
    {"BadBroadcastMode", "auto_broadcast=\"numpy\"", "auto_broadcast=\"pdpd\"", 4, "auto_broadcast pdpd"},
    {"NoBroadcastWithDifferentShapes", "auto_broadcast=\"numpy\"", "auto_broadcast=\"none\"", 4, "do not broadcast"},
    {"DuplicateLayerId", "layer id=\"3\"", "layer id=\"2\"", 4, "layer id given twice"},
    {"NotANumber", "offset=\"0\"", "offset=\"zero\"", 4, "not a valid number"},
    {"TooManyAttributes", "<data auto_broadcast=\"numpy\"/>",
     "<data auto_broadcast=\"numpy\" a0=\"\" a1=\"\" a2=\"\" a3=\"\" a4=\"\" a5=\"\" a6=\"\" a7=\"\" a8=\"\" a9=\"\" "
     "b0=\"\" b1=\"\" b2=\"\" b3=\"\" b4=\"\" b5=\"\" b6=\"\" b7=\"\" b8=\"\" b9=\"\" c0=\"\" c1=\"\" c2=\"\" "
     "c3=\"\" c4=\"\" c5=\"\" c6=\"\" c7=\"\" c8=\"\" c9=\"\" d0=\"\" d1=\"\" d2=\"\" d3=\"\" d4=\"\" d5=\"\" "
     "d6=\"\" d7=\"\" d8=\"\" d9=\"\" e0=\"\" e1=\"\" e2=\"\" e3=\"\" e4=\"\" e5=\"\" e6=\"\" e7=\"\" e8=\"\" "
     "e9=\"\" f0=\"\" f1=\"\" f2=\"\" f3=\"\" f4=\"\" f5=\"\" f6=\"\" f7=\"\" f8=\"\" f9=\"\" g0=\"\" g1=\"\" "
     "g2=\"\" g3=\"\"/>",
     4, "too many attributes"},
    {"PortIdOnInputAndOutput", "<port id=\"2\" precision=\"FP32\" names=\"y\">",
     "<port id=\"1\" precision=\"FP32\" names=\"y\">", 4, "port 1 given twice", "from-port=\"2\"",
     "from-port=\"1\""},
    {"LayerFedByAResult",
     "<input><port id=\"0\"><dim>1</dim><dim>4</dim></port></input>\n    </layer>\n  </layers>",
     "<input><port id=\"0\"><dim>1</dim><dim>4</dim></port></input>"
     "<output><port id=\"1\"><dim>1</dim><dim>4</dim></port></output></layer>"
     "<layer id=\"4\" name=\"s\" type=\"Sigmoid\"><input><port id=\"0\"><dim>1</dim><dim>4</dim></port></input>"
     "<output><port id=\"1\"><dim>1</dim><dim>4</dim></port></output></layer>"
     "<layer id=\"5\" name=\"out2\" type=\"Result\"><input><port id=\"0\"><dim>1</dim><dim>4</dim></port></input>"
     "</layer></layers>",
     4, "produces no tensor", "</edges>",
     "<edge from-layer=\"3\" from-port=\"1\" to-layer=\"4\" to-port=\"0\"/>"
     "<edge from-layer=\"4\" from-port=\"1\" to-layer=\"5\" to-port=\"0\"/></edges>"},
};

class ModelReaderRefusalTest : public ::testing::TestWithParam<Refusal> {};

TEST_P(ModelReaderRefusalTest, RefusedWithReason) {
  const Refusal& r = GetParam();
  std::string xml = kBase;
  // The second edit works on the text the first one left, so its search string must still be
  // present by then.
  for (auto [from, to] : {std::pair{r.from, r.to}, std::pair{r.from2, r.to2}}) {
    if (!*from) continue;
    std::size_t at = xml.find(from);
    // If the base model changes and a row's text no longer matches, the test stops here and prints
    // that text, instead of compiling a model that was never edited.
    ASSERT_NE(at, std::string::npos) << from;
    // The search resumes after the inserted text. "network" itself contains "net", so searching
    // again from the same place would never end.
    for (; at != std::string::npos; at = xml.find(from, at + std::strlen(to))) {
      xml.replace(at, std::strlen(from), to);
    }
  }
  std::vector<float> weights(r.weight_floats, 1.0f);
  try {
    compile_model_from_memory(xml, Weights(weights));
    // Reached only when the broken model compiles, which fails the test.
    FAIL() << "accepted";
  } catch (const Exception& e) {
    // Matching part of the text leaves the reader free to add context around it, and a mismatch
    // prints the whole message.
    EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
  }
}

// Turns each row into a test of its own, named after the row, such as
// Table/ModelReaderRefusalTest.RefusedWithReason/Cycle, so one can be run alone with a filter.
INSTANTIATE_TEST_SUITE_P(Table, ModelReaderRefusalTest, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

}  // namespace model_reader_test
}  // namespace aie::infer
