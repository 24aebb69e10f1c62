#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vesmo/aie/infer/infer.h"

namespace aie::infer::detail {

// Bounds of what a model may ask for, checked before anything is allocated.
inline constexpr std::size_t kMaxRank = 8;
inline constexpr std::size_t kMaxTensorElements = std::size_t{1} << 24;
inline constexpr std::size_t kMaxWorkingElements = std::size_t{1} << 26;
inline constexpr std::size_t kMaxLayers = 1 << 16;
inline constexpr std::size_t kMaxXmlBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxWeightsBytes = std::size_t{1} << 30;

enum class Op {
  kAdd,
  kSubtract,
  kMultiply,
  kDivide,
  kMaximum,
  kMinimum,
  kClamp,
  kSqrt,
  kLog,
  kExp,
  kSigmoid,
  kTanh,
  kMatMul,
  kConcat,
  kCopy,  // Reshape and the copy into a result
  kSplit,
};

// A tensor of the plan: in the model's constants or in a request's arena.
struct Value {
  Shape shape;
  std::size_t size = 0;
  bool constant = false;
  std::size_t offset = 0;  // into Model::constants or Request::arena
};

struct Step {
  Op op;
  std::vector<std::size_t> in;   // value indices
  std::vector<std::size_t> out;  // value indices
  // Elementwise binary: strides of each input over the output's index space
  // (0 where the input is broadcast), output shape in `dims`.
  std::vector<std::size_t> dims, stride_a, stride_b;
  float lo = 0, hi = 0;  // Clamp
  // MatMul: per batch the start of A, B and the output; M, K, N.
  std::vector<std::size_t> batch_a, batch_b;
  std::size_t m = 0, k = 0, n = 0;
  bool transpose_a = false, transpose_b = false;
  // Concat and Split: rows before the axis, and per part its row length.
  std::size_t outer = 0;
  std::vector<std::size_t> chunks;
};

struct Model {
  std::string name;
  std::string friendly_name;
  std::vector<PortInfo> inputs, outputs;
  std::vector<float> constants;
  std::vector<Value> values;
  std::vector<Step> steps;
  std::vector<std::size_t> input_values, output_values;
  std::size_t arena_size = 0;
};

struct Request {
  std::shared_ptr<const Model> model;
  std::vector<float> arena;
};

// Reads and plans a model; throws Exception with the reason.
std::shared_ptr<Model> ReadModel(std::string_view xml, const std::vector<std::uint8_t>* weights,
                                 const std::string& name);

// Runs every step of the plan over the request's arena.
void Run(const Model& model, float* arena);

}  // namespace aie::infer::detail
