// Any bytes as a model: the description up to the first NUL byte, the
// weights after it. Reading either accepts or throws aie::infer::Exception;
// an accepted model that is cheap enough is also run, and the engine's rule
// check is applied to it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vesmo/aie/infer/infer.h"
#include "vesmo/aie/infer/model.h"

namespace {

constexpr std::size_t kMaxRunWork = std::size_t{1} << 22;

std::size_t Work(const aie::infer::detail::Model& model) {
  std::size_t work = 0;
  for (const auto& step : model.steps) {
    std::size_t n = 0;
    for (std::size_t v : step.out) n += model.values[v].size;
    if (step.op == aie::infer::detail::Op::kMatMul) n *= step.k;
    work += n;
    if (work > kMaxRunWork) break;
  }
  return work;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::uint8_t* end = data + size;
  const std::uint8_t* split = data;
  while (split < end && *split != 0) ++split;
  std::string xml(reinterpret_cast<const char*>(data), static_cast<std::size_t>(split - data));
  std::vector<std::uint8_t> weights(split < end ? split + 1 : end, end);
  try {
    auto model = aie::infer::detail::ReadModel(xml, &weights, "fuzz");
    try {
      aie::infer::check_aie_model(aie::infer::compile_model_from_memory(xml, weights));
    } catch (const aie::infer::Exception&) {
    }
    if (model->arena_size <= kMaxRunWork && Work(*model) <= kMaxRunWork) {
      std::vector<float> arena(model->arena_size, 1.0f);
      aie::infer::detail::Run(*model, arena.data());
    }
  } catch (const aie::infer::Exception&) {
  }
  return 0;
}
