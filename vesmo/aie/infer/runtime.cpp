// The kernels. Every buffer was placed by the reader; nothing here allocates.
#include <cmath>
#include <cstring>

#include "vesmo/aie/infer/model.h"

namespace aie::infer::detail {
namespace {

// The element counts choose the loop. Broadcasting only repeats elements, so an operand as large
// as the output is already in output order and can be read straight through. Only the general walk
// at the end uses the step's dims and strides.
template <typename F>
void Binary(const Step& s, const float* a, const float* b, float* out, std::size_t size_a, std::size_t size_b,
            std::size_t total, F f) {
  if (size_a == total && size_b == total) {
    for (std::size_t i = 0; i < total; ++i) out[i] = f(a[i], b[i]);
    return;
  }
  if (size_a == total && size_b == 1) {
    const float v = b[0];
    for (std::size_t i = 0; i < total; ++i) out[i] = f(a[i], v);
    return;
  }
  if (size_a == 1 && size_b == total) {
    const float v = a[0];
    for (std::size_t i = 0; i < total; ++i) out[i] = f(v, b[i]);
    return;
  }
  // The general case counts through the output shape like an odometer, last axis fastest. With
  // dims {2,4}, stride_a {1,0} and stride_b {0,1}, a stays at 0 while b reads 0 to 3, then a moves
  // to 1 and b starts again at 0. The rank may not exceed kMaxRank, the fixed size of idx.
  const std::size_t rank = s.dims.size();
  std::size_t idx[kMaxRank] = {};
  std::size_t ia = 0, ib = 0;
  for (std::size_t o = 0; o < total; ++o) {
    out[o] = f(a[ia], b[ib]);
    for (std::size_t d = rank; d-- > 0;) {
      ia += s.stride_a[d];
      ib += s.stride_b[d];
      if (++idx[d] < s.dims[d]) break;
      // By the time an axis wraps, its stride has been added dims[d] times. Taking the product off
      // returns to the start of that axis before the next outer one is stepped.
      ia -= s.stride_a[d] * s.dims[d];
      ib -= s.stride_b[d] * s.dims[d];
      idx[d] = 0;
    }
  }
}

template <typename F>
void Unary(const float* a, float* out, std::size_t n, F f) {
  for (std::size_t i = 0; i < n; ++i) out[i] = f(a[i]);
}

// batch_a and batch_b hold, for each output matrix, where its operands start, counted in floats; a
// broadcast operand repeats its offsets. For [2,1,3,4] x [3,4,2] that means 0,0,0,12,12,12 and
// 0,8,16,0,8,16. The output must not overlap an input, since inputs are read again after the first
// cells are written.
void MatMul(const Step& s, const float* a, const float* b, float* out) {
  const std::size_t m = s.m, k = s.k, n = s.n;
  for (std::size_t batch = 0; batch < s.batch_a.size(); ++batch) {
    const float* pa = a + s.batch_a[batch];
    const float* pb = b + s.batch_b[batch];
    float* po = out + batch * m * n;
    for (std::size_t i = 0; i < m; ++i) {
      for (std::size_t j = 0; j < n; ++j) {
        // A product of two floats is exact in double, so rounding comes only from the additions
        // and the final narrowing.
        double sum = 0;
        for (std::size_t t = 0; t < k; ++t) {
          // m, k and n are the sizes after transposing: a transposed left side is stored as k rows
          // of m, a transposed right side as n rows of k.
          float x = s.transpose_a ? pa[t * m + i] : pa[i * k + t];
          float y = s.transpose_b ? pb[j * k + t] : pb[t * n + j];
          sum += static_cast<double>(x) * y;
        }
        po[i * n + j] = static_cast<float>(sum);
      }
    }
  }
}

}  // namespace

// Runs the steps in list order, so a step must come after those that produce its inputs. The arena
// must already hold the model's inputs.
void Run(const Model& model, float* arena) {
  auto ptr = [&](std::size_t v) -> float* {
    const Value& value = model.values[v];
    // The cast gives constants and arena values one pointer type. Writes go only through s.out, so
    // a constant must never be a step's output.
    return value.constant ? const_cast<float*>(model.constants.data()) + value.offset : arena + value.offset;
  };
  auto size = [&](std::size_t v) { return model.values[v].size; };
  for (const Step& s : model.steps) {
    float* out = ptr(s.out[0]);
    const std::size_t total = size(s.out[0]);
    switch (s.op) {
      case Op::kAdd:
        Binary(s, ptr(s.in[0]), ptr(s.in[1]), out, size(s.in[0]), size(s.in[1]), total,
               [](float x, float y) { return x + y; });
        break;
      case Op::kSubtract:
        Binary(s, ptr(s.in[0]), ptr(s.in[1]), out, size(s.in[0]), size(s.in[1]), total,
               [](float x, float y) { return x - y; });
        break;
      case Op::kMultiply:
        Binary(s, ptr(s.in[0]), ptr(s.in[1]), out, size(s.in[0]), size(s.in[1]), total,
               [](float x, float y) { return x * y; });
        break;
      case Op::kDivide:
        Binary(s, ptr(s.in[0]), ptr(s.in[1]), out, size(s.in[0]), size(s.in[1]), total,
               [](float x, float y) { return x / y; });
        break;
      case Op::kMaximum:
        Binary(s, ptr(s.in[0]), ptr(s.in[1]), out, size(s.in[0]), size(s.in[1]), total,
               [](float x, float y) { return x < y ? y : x; });
        break;
      case Op::kMinimum:
        Binary(s, ptr(s.in[0]), ptr(s.in[1]), out, size(s.in[0]), size(s.in[1]), total,
               [](float x, float y) { return y < x ? y : x; });
        break;
      case Op::kClamp: {
        const float lo = s.lo, hi = s.hi;
        // NaN fails both comparisons and passes through unchanged.
        Unary(ptr(s.in[0]), out, total, [lo, hi](float x) { return x < lo ? lo : (x > hi ? hi : x); });
        break;
      }
      case Op::kSqrt:
        Unary(ptr(s.in[0]), out, total, [](float x) { return std::sqrt(x); });
        break;
      case Op::kLog:
        Unary(ptr(s.in[0]), out, total, [](float x) { return std::log(x); });
        break;
      case Op::kExp:
        Unary(ptr(s.in[0]), out, total, [](float x) { return std::exp(x); });
        break;
      case Op::kSigmoid:
        // The ends saturate without a special case: at x = -100 the exponential overflows to
        // infinity and the result is 0, at x = 100 it is 1.
        Unary(ptr(s.in[0]), out, total, [](float x) { return 1.0f / (1.0f + std::exp(-x)); });
        break;
      case Op::kTanh:
        Unary(ptr(s.in[0]), out, total, [](float x) { return std::tanh(x); });
        break;
      case Op::kMatMul:
        MatMul(s, ptr(s.in[0]), ptr(s.in[1]), out);
        break;
      case Op::kCopy:
        std::memcpy(out, ptr(s.in[0]), total * sizeof(float));
        break;
      case Op::kConcat: {
        // Each input gives chunks[i] floats per outer row. Joining [2,3] and [2,1] on axis 1 has
        // outer 2 and chunks {3,1}, so out receives three floats, one, three, one.
        for (std::size_t row = 0; row < s.outer; ++row) {
          for (std::size_t i = 0; i < s.in.size(); ++i) {
            std::memcpy(out, ptr(s.in[i]) + row * s.chunks[i], s.chunks[i] * sizeof(float));
            out += s.chunks[i];
          }
        }
        break;
      }
      case Op::kSplit: {
        const float* in = ptr(s.in[0]);
        // The reverse of kConcat: the input is read once from front to back, and each output is
        // filled at its own row offset.
        for (std::size_t row = 0; row < s.outer; ++row) {
          for (std::size_t i = 0; i < s.out.size(); ++i) {
            std::memcpy(ptr(s.out[i]) + row * s.chunks[i], in, s.chunks[i] * sizeof(float));
            in += s.chunks[i];
          }
        }
        break;
      }
    }
  }
}

}  // namespace aie::infer::detail
