// A small CPU inference runtime for the AI engine's models: it reads an IR
// v11 model (the .xml description and the .bin weights beside it), checks it
// whole, lays out every buffer once, and runs the graph synchronously on the
// calling thread. Shapes are static and every tensor is 32-bit float, so an
// inference allocates nothing.
//
// Errors are reported as aie::infer::Exception; what() is a complete message
// meant for a log line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace aie::infer {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

enum class ElementType { f32 };

// "f32".
std::string to_string(ElementType type);

using Shape = std::vector<std::size_t>;

// "[1,321]"; a scalar is "[]".
std::string to_string(const Shape& shape);

// Element count of a shape (1 for a scalar).
std::size_t shape_size(const Shape& shape);

// Device properties. Values are integers or texts.
using PropertyValue = std::variant<std::int64_t, std::string>;
using AnyMap = std::map<std::string, PropertyValue>;

inline constexpr char kDeviceCpu[] = "CPU";
inline constexpr char kInferenceNumThreads[] = "INFERENCE_NUM_THREADS";
inline constexpr char kInferencePrecisionHint[] = "INFERENCE_PRECISION_HINT";

// One input or output of a compiled model. `name` is empty when the model
// gives the port no name.
struct PortInfo {
  std::string name;
  ElementType element_type = ElementType::f32;
  Shape shape;
};

namespace detail {
struct Model;
struct Request;
}  // namespace detail

// A view of one of a request's own buffers; it keeps the request's buffers
// alive. Copies share the same data.
class Tensor {
 public:
  Tensor() = default;

  // The elements; T must be float, the only element type. Throws when the
  // tensor is empty.
  template <typename T>
  T* data() const {
    static_assert(std::is_same_v<T, float>, "tensors hold 32-bit floats");
    return float_data();
  }

  std::size_t get_size() const { return size_; }
  std::size_t get_byte_size() const { return size_ * sizeof(float); }
  const Shape& get_shape() const { return shape_; }
  ElementType get_element_type() const { return ElementType::f32; }

 private:
  friend class InferRequest;
  Tensor(std::shared_ptr<detail::Request> owner, float* data, Shape shape);
  float* float_data() const;

  std::shared_ptr<detail::Request> owner_;
  float* data_ = nullptr;
  Shape shape_;
  std::size_t size_ = 0;
};

// One set of working buffers over a compiled model, made when the request is
// created. Not for concurrent use; separate requests may run on separate
// threads.
class InferRequest {
 public:
  InferRequest() = default;

  // Throws when the index is out of range.
  Tensor get_input_tensor(std::size_t index) const;
  Tensor get_output_tensor(std::size_t index) const;

  // Runs the graph on the current input tensors; the results are in the
  // output tensors until the next call.
  void infer();

 private:
  friend class CompiledModel;
  explicit InferRequest(std::shared_ptr<detail::Request> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<detail::Request> impl_;
};

// A model read, checked and planned for the CPU. Immutable and shareable.
class CompiledModel {
 public:
  CompiledModel() = default;

  const std::vector<PortInfo>& inputs() const;
  const std::vector<PortInfo>& outputs() const;

  // The name attribute of the model's <net> element ("" when absent).
  const std::string& get_friendly_name() const;
  // The model file's base name without its extension.
  const std::string& get_name() const;

  InferRequest create_infer_request() const;

 private:
  friend class Core;
  friend CompiledModel compile_model_from_memory(const std::string&, const std::vector<std::uint8_t>&,
                                                 const std::string&);
  explicit CompiledModel(std::shared_ptr<const detail::Model> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const detail::Model> impl_;
};

// The runtime entry. Only the device "CPU" exists.
class Core {
 public:
  // Accepted: kInferenceNumThreads (1; inference always runs on the calling
  // thread) and kInferencePrecisionHint ("FP32"). Anything else throws.
  void set_property(const std::string& device, const AnyMap& properties);

  // Reads `xml_path` and the weights file beside it (same name, ".bin").
  CompiledModel compile_model(const std::string& xml_path, const std::string& device) const;
};

// The same from memory: the .xml text and the weights bytes. `name` stands in
// for the file's base name.
CompiledModel compile_model_from_memory(const std::string& xml, const std::vector<std::uint8_t>& weights,
                                        const std::string& name = "model");

// The AI engine's rules for its model: at least six inputs and four outputs,
// all 32-bit float with static shapes; inputs 0 to 3 and outputs 0 and 1 of
// at least 321 elements (the spectrum bins); outputs 2 and 3 not smaller than
// the state inputs 4 and 5 they replace. Throws with the broken rule.
void check_aie_model(const CompiledModel& model);

}  // namespace aie::infer
