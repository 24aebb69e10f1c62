/*
 * Puts the public inference interface over the model reader and runner. Core loads a description
 * and its weights from disk, ReadModel turns them into a model, and CompiledModel hands that model
 * to the requests it creates. Each request owns one arena of floats that holds its inputs and
 * outputs, and infer() runs the model over it in place. Tensors are views into that arena and
 * share ownership of the request, so they stay usable after the InferRequest is gone. Failures are
 * reported as Exception.
 */
#include "vesmo/aie/infer/infer.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "vesmo/aie/infer/model.h"

namespace aie::infer {

std::string to_string(ElementType) { return "f32"; }

std::string to_string(const Shape& shape) {
  std::string out = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i) out += ",";
    out += std::to_string(shape[i]);
  }
  return out + "]";
}

// An empty shape counts as one element, and a zero dimension makes the count zero.
std::size_t shape_size(const Shape& shape) {
  std::size_t n = 1;
  for (std::size_t d : shape) n *= d;
  return n;
}

// size_ is computed from the member shape_, because the parameter has been moved from by then.
// Members initialise in declaration order, so the class must declare shape_ before size_.
Tensor::Tensor(std::shared_ptr<detail::Request> owner, float* data, Shape shape)
    : owner_(std::move(owner)), data_(data), shape_(std::move(shape)), size_(shape_size(shape_)) {}

float* Tensor::float_data() const {
  if (!data_) throw Exception("the tensor is empty");
  return data_;
}

namespace {

// Turns use of an empty handle into an Exception instead of a null dereference.
const detail::Request& Live(const std::shared_ptr<detail::Request>& impl) {
  if (!impl) throw Exception("the inference request is empty");
  return *impl;
}

const detail::Model& Live(const std::shared_ptr<const detail::Model>& impl) {
  if (!impl) throw Exception("the compiled model is empty");
  return *impl;
}

}  // namespace

Tensor InferRequest::get_input_tensor(std::size_t index) const {
  const detail::Model& model = *Live(impl_).model;
  if (index >= model.input_values.size()) {
    throw Exception("input " + std::to_string(index) + " requested; the model has " +
                    std::to_string(model.input_values.size()));
  }
  // The index selects a port, input_values maps it to a value, and that value's offset, counted in
  // floats, locates its data in the arena.
  const detail::Value& v = model.values[model.input_values[index]];
  return Tensor(impl_, impl_->arena.data() + v.offset, v.shape);
}

Tensor InferRequest::get_output_tensor(std::size_t index) const {
  const detail::Model& model = *Live(impl_).model;
  if (index >= model.output_values.size()) {
    throw Exception("output " + std::to_string(index) + " requested; the model has " +
                    std::to_string(model.output_values.size()));
  }
  const detail::Value& v = model.values[model.output_values[index]];
  // A view, not a snapshot: a later infer() works in the same arena, so a caller that needs the
  // old results must copy them first.
  return Tensor(impl_, impl_->arena.data() + v.offset, v.shape);
}

void InferRequest::infer() {
  // Called only for its check; the result is not needed.
  Live(impl_);
  detail::Run(*impl_->model, impl_->arena.data());
}

const std::vector<PortInfo>& CompiledModel::inputs() const { return Live(impl_).inputs; }
const std::vector<PortInfo>& CompiledModel::outputs() const { return Live(impl_).outputs; }
const std::string& CompiledModel::get_friendly_name() const { return Live(impl_).friendly_name; }
const std::string& CompiledModel::get_name() const { return Live(impl_).name; }

InferRequest CompiledModel::create_infer_request() const {
  auto request = std::make_shared<detail::Request>();
  request->model = impl_;
  // Inputs that are not filled before the first infer() read as zero. The separate arena lets
  // several requests share one model without mixing their data.
  request->arena.assign(Live(impl_).arena_size, 0.0f);
  return InferRequest(std::move(request));
}

namespace {

void CheckDevice(const std::string& device) {
  if (device != kDeviceCpu) throw Exception("device " + device + " is not available (CPU is)");
}

// The whole file, refused when larger than `limit`; nullopt when it cannot
// be opened.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path, std::size_t limit) {
  std::error_code error;
  // With an error code this returns false for a missing path instead of throwing, and it also
  // turns directories away.
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0) throw Exception("cannot read " + path);
  // Compared before the vector is allocated, so an oversized file costs no memory.
  if (static_cast<std::uint64_t>(size) > limit) {
    throw Exception(path + " is larger than " + std::to_string(limit) + " bytes");
  }
  in.seekg(0, std::ios::beg);
  // An empty file gives an empty vector, which callers can tell apart from nullopt.
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  if (size > 0 && !in.read(reinterpret_cast<char*>(bytes.data()), size)) throw Exception("cannot read " + path);
  return bytes;
}

// "/m/net.v2.xml" gives "net.v2"; a leading dot does not start an extension, so ".xml" stays
// ".xml".
std::string Stem(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::size_t dot = base.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

}  // namespace

// Only checks the settings and stores nothing: the accepted values are the ones the engine already
// works with.
void Core::set_property(const std::string& device, const AnyMap& properties) {
  CheckDevice(device);
  for (const auto& [key, value] : properties) {
    if (key == kInferenceNumThreads) {
      // get_if gives null when the value holds another type, so a 1 of a different type is refused
      // too.
      const auto* n = std::get_if<std::int64_t>(&value);
      // Inference always runs on the calling thread.
      if (!n || *n != 1) throw Exception(std::string(kInferenceNumThreads) + " must be 1");
    } else if (key == kInferencePrecisionHint) {
      const auto* s = std::get_if<std::string>(&value);
      if (!s || *s != "FP32") throw Exception(std::string(kInferencePrecisionHint) + " must be \"FP32\"");
    } else {
      throw Exception("property " + key + " is not supported by CPU");
    }
  }
}

CompiledModel Core::compile_model(const std::string& xml_path, const std::string& device) const {
  CheckDevice(device);
  auto xml = ReadFile(xml_path, detail::kMaxXmlBytes);
  if (!xml) throw Exception("cannot open model file " + xml_path);
  std::string weights_path = xml_path;
  std::size_t slash = weights_path.find_last_of('/');
  std::size_t dot = weights_path.find_last_of('.');
  // Cuts the extension only when the dot lies in the last path component: "/m.d/net" becomes
  // "/m.d/net.bin", not "/m.bin".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) weights_path.resize(dot);
  weights_path += ".bin";
  // A missing weights file is not an error yet; the reader gets null and decides whether the model
  // needs one.
  auto weights = ReadFile(weights_path, detail::kMaxWeightsBytes);
  try {
    std::string text(xml->begin(), xml->end());
    return CompiledModel(detail::ReadModel(text, weights ? &*weights : nullptr, Stem(xml_path)));
  } catch (const Exception& e) {
    std::string why = e.what();
    // Depends on the wording of the reader's message: if "no weights file" changes there, this
    // hint no longer appears.
    if (!weights && why.find("no weights file") != std::string::npos) why += " (" + weights_path + " cannot be opened)";
    throw Exception(xml_path + ": " + why);
  }
}

CompiledModel compile_model_from_memory(const std::string& xml, const std::vector<std::uint8_t>& weights,
                                        const std::string& name) {
  return CompiledModel(detail::ReadModel(xml, &weights, name));
}

void check_aie_model(const CompiledModel& model) {
  constexpr std::size_t kBins = 321;
  const auto& in = model.inputs();
  const auto& out = model.outputs();
  // The counts come first because the loops below index inputs up to 5 and outputs up to 3.
  if (in.size() < 6) throw Exception("the model has " + std::to_string(in.size()) + " inputs; 6 are needed");
  if (out.size() < 4) throw Exception("the model has " + std::to_string(out.size()) + " outputs; 4 are needed");
  // Every port is static f32 once the reader accepts it; the sizes remain.
  for (std::size_t i = 0; i < 4; ++i) {
    if (shape_size(in[i].shape) < kBins) {
      throw Exception("input " + std::to_string(i) + " " + to_string(in[i].shape) + " holds fewer than 321 elements");
    }
  }
  for (std::size_t i = 0; i < 2; ++i) {
    if (shape_size(out[i].shape) < kBins) {
      throw Exception("output " + std::to_string(i) + " " + to_string(out[i].shape) + " holds fewer than 321 elements");
    }
  }
  for (std::size_t i = 2; i < 4; ++i) {
    // Pairs output 2 with input 4 and output 3 with input 5: if input 4 is [1,8], output 2 must
    // hold at least 8 elements, whatever its dimensions.
    if (shape_size(out[i].shape) < shape_size(in[i + 2].shape)) {
      throw Exception("output " + std::to_string(i) + " " + to_string(out[i].shape) + " is smaller than input " +
                      std::to_string(i + 2) + " " + to_string(in[i + 2].shape));
    }
  }
}

}  // namespace aie::infer
