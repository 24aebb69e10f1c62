// Each operation on a small graph against numpy: the model script wrote the
// graphs, their inputs and numpy's outputs at build time.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "vesmo/aie/infer/infer.h"
#include "vesmo/aie/infer/infer_test_util.h"

namespace aie::infer {
namespace {

using testing::ModelPath;
using testing::Near;
using testing::ReadFloats;

// One row per operation and form; the name is the graph's.
const char* const kCases[] = {
    "add_same_shape",  // elementwise, equal shapes
    "subtract_same_shape",
    "multiply_same_shape",
    "maximum_same_shape",
    "minimum_same_shape",
    "add_row_broadcast",         // [2,3] with [3]
    "subtract_outer_broadcast",  // [2,1] with [1,4] gives [2,4]
    "multiply_rank3_broadcast",  // [2,1,3] with [4,1]
    "divide_same_shape",
    "divide_column_broadcast",   // [3,4] with [3,1]
    "maximum_scalar_broadcast",  // with a scalar
    "minimum_rank4_broadcast",   // both sides broadcast
    "multiply_by_weights",       // a constant of 321 from the weights file
    "add_weights_scalar",        // a scalar constant first
    "clamp",
    "sqrt",
    "log",
    "exp",
    "sigmoid",  // saturating ends included
    "tanh",
    "matmul_matrix",
    "matmul_vector_matrix",    // 1-D left side
    "matmul_matrix_vector",    // 1-D right side
    "matmul_batch_broadcast",  // [2,1,3,4] x [3,4,2]
    "matmul_transposed",       // transpose_a and transpose_b
    "matmul_weights",          // [1,321] x [321,8] constant
    "concat_axis1",
    "concat_negative_axis_three_inputs",
    "concat_axis0",
    "reshape_zero_keeps_dimension",    // 0 keeps the dimension
    "reshape_inferred",                // -1 inferred
    "variadic_split_inferred_length",  // lengths 2, -1, 1
    "variadic_split_negative_axis",
    "chain_of_operations",  // values shared between layers
};

class OpsTest : public ::testing::TestWithParam<const char*> {};

TEST_P(OpsTest, MatchesNumpy) {
  const std::string name = GetParam();
  Core core;
  CompiledModel model = core.compile_model(ModelPath("ops/" + name + ".xml"), "CPU");
  InferRequest request = model.create_infer_request();
  std::vector<float> in = ReadFloats(ModelPath("ops/" + name + ".in.f32"));
  std::size_t at = 0;
  for (std::size_t i = 0; i < model.inputs().size(); ++i) {
    Tensor t = request.get_input_tensor(i);
    ASSERT_LE(at + t.get_size(), in.size());
    std::copy(in.begin() + at, in.begin() + at + t.get_size(), t.data<float>());
    at += t.get_size();
  }
  ASSERT_EQ(at, in.size());
  request.infer();
  std::vector<float> out;
  for (std::size_t i = 0; i < model.outputs().size(); ++i) {
    Tensor t = request.get_output_tensor(i);
    EXPECT_EQ(t.get_shape(), model.outputs()[i].shape);
    out.insert(out.end(), t.data<float>(), t.data<float>() + t.get_size());
  }
  EXPECT_TRUE(Near(out, ReadFloats(ModelPath("ops/" + name + ".out.f32")), 1e-5));
}

INSTANTIATE_TEST_SUITE_P(Graphs, OpsTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The script and this table list the same graphs, so none goes untested.
TEST(OpsCasesTest, TableCoversEveryGeneratedGraph) {
  std::istringstream lines(testing::ReadText(ModelPath("ops/cases.txt")));
  std::set<std::string> generated;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) generated.insert(line);
  }
  std::set<std::string> tested(std::begin(kCases), std::end(kCases));
  EXPECT_EQ(generated, tested);
}

}  // namespace
}  // namespace aie::infer
