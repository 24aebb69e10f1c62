#include "vesmo/aie/infer/infer.h"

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

std::size_t shape_size(const Shape& shape) {
    std::size_t n = 1;
    for (std::size_t d : shape) n *= d;
    return n;
}

namespace detail {
struct Model {
    std::vector<PortInfo> inputs, outputs;
    std::string friendly_name, name;
};
struct Request {};
}  // namespace detail

Tensor::Tensor(std::shared_ptr<detail::Request> owner, float* data, Shape shape)
    : owner_(std::move(owner)), data_(data), shape_(std::move(shape)), size_(shape_size(shape_)) {}

template <>
float* Tensor::data<float>() const {
    if (!data_) throw Exception("empty tensor");
    return data_;
}

Tensor InferRequest::get_input_tensor(std::size_t) const { throw Exception("not implemented"); }
Tensor InferRequest::get_output_tensor(std::size_t) const { throw Exception("not implemented"); }
void InferRequest::infer() { throw Exception("not implemented"); }

static const std::vector<PortInfo> kNoPorts;
static const std::string kNoName;

const std::vector<PortInfo>& CompiledModel::inputs() const { return impl_ ? impl_->inputs : kNoPorts; }
const std::vector<PortInfo>& CompiledModel::outputs() const { return impl_ ? impl_->outputs : kNoPorts; }
const std::string& CompiledModel::get_friendly_name() const { return impl_ ? impl_->friendly_name : kNoName; }
const std::string& CompiledModel::get_name() const { return impl_ ? impl_->name : kNoName; }
InferRequest CompiledModel::create_infer_request() const { throw Exception("not implemented"); }

void Core::set_property(const std::string&, const AnyMap&) {}

CompiledModel Core::compile_model(const std::string& xml_path, const std::string&) const {
    throw Exception("cannot read model " + xml_path);
}

CompiledModel compile_model_from_memory(const std::string&, const std::vector<std::uint8_t>&, const std::string&) {
    throw Exception("not implemented");
}

void check_aie_model(const CompiledModel&) {}

}  // namespace aie::infer
