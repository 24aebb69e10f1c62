#include "vesmo/tmr/frame_region_pixel_differ.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define TMR_X86 1
#endif

namespace tmr {
namespace {

// Decays within this band leave the step as it is.
constexpr float kConstantDecayLow = 0.999f;
constexpr float kConstantDecayHigh = 1.001f;

// The outlines of one band-sized region, outermost first, as (top, left,
// w, h) inside the region: rows top and top + h over columns left .. left + w,
// columns left and left + w over the rows between.
template <typename Visit>
void ForEachOutline(int band_height, int band_width, int step, float decay, Visit visit) {
  int s = step;
  for (int inset = s; inset < band_height / 2; inset += s) {
    const int h = band_height - 2 * inset;
    const int w = h * band_width / band_height;
    if (decay < kConstantDecayLow || decay > kConstantDecayHigh) s = std::max(1, static_cast<int>(s * decay));
    visit(inset, (band_width - w) / 2, w, h);
  }
}

// A frame whose bytes do not hold its picture cannot be compared: reading its
// rows would run past the buffer.
bool HoldsPicture(const Frame& frame) {
  const int64_t picture = static_cast<int64_t>(std::max(frame.width, 0)) * std::max(frame.height, 0);
  return picture == 0 || (frame.data && frame.length >= picture);
}

float Ratio(int64_t changed, int64_t compared) {
  return compared > 0 ? static_cast<float>(changed) / static_cast<float>(compared)
                      : std::numeric_limits<float>::quiet_NaN();
}

// The regions of the first grid column (k < rows) and the last `columns - 1`
// regions (regions - k < columns) are summed; every other region enters a
// maximum. The sum is divided by twice the rows.
class Combiner {
 public:
  Combiner(int rows, int columns) : rows_(rows), columns_(columns), regions_(rows * columns) {}
  void Add(int k, float ratio) {
    if (k < rows_ || regions_ - k < columns_) {
      sum_ += ratio;
    } else if (ratio > maximum_) {
      maximum_ = ratio;
    }
  }
  float Result() const { return std::max(sum_ / static_cast<float>(2 * rows_), maximum_); }

 private:
  const int rows_;
  const int columns_;
  const int regions_;
  float sum_ = 0.0f;
  float maximum_ = 0.0f;
};

// One pass over the compared rows of both pictures: the weighed changes of
// every region's span in each row, each row copied once it is compared.
struct RowPass {
  const uint8_t* current;
  const uint8_t* reference;
  uint8_t* copy_to;  // the reference's own bytes, or null: no copy
  int64_t width;
  int rows;  // rows of the picture in the pass
  int band_height;
  int band_width;
  int grid_rows;
  int grid_columns;
  const uint8_t* weights;
  const int64_t* row_offset;
  const int* row_begin;
  const int* row_end;
  int64_t* changed;  // per region, index column x grid rows + row
  uint64_t* lanes;   // four per grid column, for the vector sums of a band
  int flush_blocks;  // blocks whose weights a byte can sum without overflow
};

// Sum of weight[i] over the bytes i < n in which a and b differ.
inline uint64_t WeighedChangesScalar(const uint8_t* a, const uint8_t* b, const uint8_t* weight, int n) {
  uint64_t total = 0;
  for (int i = 0; i < n; ++i) total += a[i] != b[i] ? weight[i] : 0;
  return total;
}

#if !TMR_X86
void RunRowPassScalar(const RowPass& pass) {
  for (int y = 0; y < pass.rows; ++y) {
    const int64_t row = y * pass.width;
    const int r = y / pass.band_height;
    const int dy = y - r * pass.band_height;
    const int begin = pass.row_begin[dy];
    const int span = pass.row_end[dy] - begin;
    const uint8_t* weight = pass.weights + pass.row_offset[dy] + begin;
    for (int c = 0; c < pass.grid_columns && span > 0; ++c) {
      const int64_t at = row + static_cast<int64_t>(c) * pass.band_width + begin;
      pass.changed[c * pass.grid_rows + r] +=
          WeighedChangesScalar(pass.current + at, pass.reference + at, weight, span);
    }
    if (pass.copy_to) std::memcpy(pass.copy_to + row, pass.current + row, static_cast<size_t>(pass.width));
  }
}
#endif

#if TMR_X86
// Each vector form runs the whole pass inside one function, so no call
// crosses between vector widths row by row.
inline uint64_t WeighedChangesSse2(const uint8_t* a, const uint8_t* b, const uint8_t* weight, int n) {
  const __m128i zero = _mm_setzero_si128();
  __m128i sum = zero;
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m128i equal = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
    const __m128i weighed = _mm_andnot_si128(equal, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weight + i)));
    sum = _mm_add_epi64(sum, _mm_sad_epu8(weighed, zero));
  }
  return static_cast<uint64_t>(_mm_cvtsi128_si64(sum)) +
         static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum))) +
         WeighedChangesScalar(a + i, b + i, weight + i, n - i);
}

inline void CopyRowSse2(uint8_t* to, const uint8_t* from, int64_t n) {
  int64_t i = 0;
  for (; i + 16 <= n; i += 16) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)));
  }
  for (; i < n; ++i) to[i] = from[i];
}

void RunRowPassSse2(const RowPass& pass) {
  for (int y = 0; y < pass.rows; ++y) {
    const int64_t row = y * pass.width;
    const int r = y / pass.band_height;
    const int dy = y - r * pass.band_height;
    const int begin = pass.row_begin[dy];
    const int span = pass.row_end[dy] - begin;
    const uint8_t* weight = pass.weights + pass.row_offset[dy] + begin;
    for (int c = 0; c < pass.grid_columns && span > 0; ++c) {
      const int64_t at = row + static_cast<int64_t>(c) * pass.band_width + begin;
      pass.changed[c * pass.grid_rows + r] += WeighedChangesSse2(pass.current + at, pass.reference + at, weight, span);
    }
    if (pass.copy_to) CopyRowSse2(pass.copy_to + row, pass.current + row, pass.width);
  }
}

#define TMR_AVX2 __attribute__((target("avx2"), always_inline)) inline

TMR_AVX2 __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }

TMR_AVX2 void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// The weights of the bytes in which the two chunks differ.
TMR_AVX2 __m256i Weighed(__m256i a, __m256i b, const uint8_t* weight) {
  return _mm256_andnot_si256(_mm256_cmpeq_epi8(a, b), Load(weight));
}

// Adds the bytes of v to the four 64-bit lanes of sum.
TMR_AVX2 __m256i AddBytes(__m256i sum, __m256i v) {
  return _mm256_add_epi64(sum, _mm256_sad_epu8(v, _mm256_setzero_si256()));
}

// Weighed changes of n bytes, added to the lanes of sum (the last bytes
// under a whole chunk to tail). The weights of two chunks a step are summed
// bytewise, into the lanes every flush_blocks steps before a byte can
// overflow. When copying, b is the copy's target: each block of it is
// compared before it is overwritten with a's, and an unchanged block is not
// written at all.
template <bool kCopy>
TMR_AVX2 __m256i WeighedChangesAvx2(const uint8_t* a, uint8_t* b, const uint8_t* weight, int n, int flush_blocks,
                                    __m256i sum, int64_t& tail) {
  const __m256i zero = _mm256_setzero_si256();
  __m256i bytes0 = zero;
  __m256i bytes1 = zero;
  int pending = 0;
  int i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i a0 = Load(a + i);
    const __m256i a1 = Load(a + i + 32);
    const __m256i equal0 = _mm256_cmpeq_epi8(a0, Load(b + i));
    const __m256i equal1 = _mm256_cmpeq_epi8(a1, Load(b + i + 32));
    bytes0 = _mm256_add_epi8(bytes0, _mm256_andnot_si256(equal0, Load(weight + i)));
    bytes1 = _mm256_add_epi8(bytes1, _mm256_andnot_si256(equal1, Load(weight + i + 32)));
    if (++pending == flush_blocks) {
      sum = AddBytes(AddBytes(sum, bytes0), bytes1);
      bytes0 = zero;
      bytes1 = zero;
      pending = 0;
    }
    if (kCopy && _mm256_movemask_epi8(_mm256_and_si256(equal0, equal1)) != -1) {
      Store(b + i, a0);
      Store(b + i + 32, a1);
    }
  }
  sum = AddBytes(AddBytes(sum, bytes0), bytes1);
  if (i + 32 <= n) {
    const __m256i a0 = Load(a + i);
    sum = AddBytes(sum, Weighed(a0, Load(b + i), weight + i));
    if (kCopy) Store(b + i, a0);
    i += 32;
  }
  for (; i < n; ++i) {
    tail += a[i] != b[i] ? weight[i] : 0;
    if (kCopy) b[i] = a[i];
  }
  return sum;
}

TMR_AVX2 void CopyAvx2(uint8_t* to, const uint8_t* from, int64_t n) {
  int64_t i = 0;
  for (; i + 64 <= n; i += 64) {
    const __m256i from0 = Load(from + i);
    const __m256i from1 = Load(from + i + 32);
    Store(to + i, from0);
    Store(to + i + 32, from1);
  }
  for (; i + 32 <= n; i += 32) Store(to + i, Load(from + i));
  for (; i < n; ++i) to[i] = from[i];
}

// The lanes of each grid column are summed up once per band, not per row.
// The pass's fields are read into locals: the byte stores could alias them.
__attribute__((target("avx2"))) void RunRowPassAvx2(const RowPass& pass) {
  const uint8_t* const current = pass.current;
  const uint8_t* const reference = pass.reference;
  uint8_t* const copy_to = pass.copy_to;
  const int64_t width = pass.width;
  const int band_height = pass.band_height;
  const int band_width = pass.band_width;
  const int grid_rows = pass.grid_rows;
  const int grid_columns = pass.grid_columns;
  const int64_t grid_width = static_cast<int64_t>(grid_columns) * band_width;
  const int flush_blocks = pass.flush_blocks;
  __m256i* const lanes = reinterpret_cast<__m256i*>(pass.lanes);
  for (int c = 0; c < grid_columns; ++c) _mm256_storeu_si256(lanes + c, _mm256_setzero_si256());
  int r = 0;
  int dy = 0;
  for (int y = 0; y < pass.rows; ++y) {
    const int64_t row = y * width;
    const int begin = pass.row_begin[dy];
    const int span = pass.row_end[dy] - begin;
    const uint8_t* weights = pass.weights + pass.row_offset[dy];
    int64_t* const changed = pass.changed + r;
    if (span > 0) {
      for (int c = 0; c < grid_columns; ++c) {
        __m256i sum = _mm256_loadu_si256(lanes + c);
        int64_t& tail = changed[c * grid_rows];
        if (copy_to) {
          // The copy is the reference itself: each region's whole width in
          // one sweep (the weights are 0 outside the span).
          const int64_t at = row + static_cast<int64_t>(c) * band_width;
          sum = WeighedChangesAvx2<true>(current + at, copy_to + at, weights, band_width, flush_blocks, sum, tail);
        } else {
          const int64_t at = row + static_cast<int64_t>(c) * band_width + begin;
          sum = WeighedChangesAvx2<false>(current + at, const_cast<uint8_t*>(reference + at), weights + begin, span,
                                          flush_blocks, sum, tail);
        }
        _mm256_storeu_si256(lanes + c, sum);
      }
      if (copy_to) CopyAvx2(copy_to + row + grid_width, current + row + grid_width, width - grid_width);
    } else if (copy_to) {
      CopyAvx2(copy_to + row, current + row, width);
    }
    if (++dy == band_height) {
      for (int c = 0; c < grid_columns; ++c) {
        alignas(32) uint64_t sums[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums), _mm256_loadu_si256(lanes + c));
        changed[c * grid_rows] += static_cast<int64_t>(sums[0] + sums[1] + sums[2] + sums[3]);
        _mm256_storeu_si256(lanes + c, _mm256_setzero_si256());
      }
      dy = 0;
      ++r;
    }
  }
}
#undef TMR_AVX2
#endif

using RowPassFunction = void (*)(const RowPass&);

RowPassFunction PickRowPass() {
#if TMR_X86
  return __builtin_cpu_supports("avx2") ? RunRowPassAvx2 : RunRowPassSse2;
#else
  return RunRowPassScalar;
#endif
}

void RunRowPass(const RowPass& pass) {
  static const RowPassFunction function = PickRowPass();
  function(pass);
}

}  // namespace

float FrameRegionPixelDiffer::Diff(const Frame& current, const Frame& reference) {
  return Compare(current, reference, nullptr);
}

float FrameRegionPixelDiffer::DiffAndCopy(const Frame& current, const Frame& reference, uint8_t* reference_bytes) {
  return Compare(current, reference, reference_bytes);
}

float FrameRegionPixelDiffer::Compare(const Frame& current, const Frame& reference, uint8_t* copy_to) {
  const int64_t length = current.data ? std::max(current.length, 0) : 0;
  int64_t copied = 0;
  auto copy_rest = [&] {
    if (copy_to && length > copied) std::memcpy(copy_to + copied, current.data + copied, length - copied);
  };
  if (current.width != reference.width || current.height != reference.height || !HoldsPicture(current) ||
      !HoldsPicture(reference)) {
    copy_rest();
    return 1.0f;
  }

  const int width = current.width;
  const int height = current.height;
  const int rows = rows_.load();
  const int columns = columns_.load();
  const int band_height = height / rows;
  const int band_width = width / columns;
  const SamplePlan& plan = PlanFor(band_height, band_width, step_.load(), decay_.load());
  if (!plan.fits) {
    const float result = DiffByOutlines(current, reference, rows, columns, plan.step, plan.decay);
    copy_rest();
    return result;
  }

  // Row by row through both pictures, every region of a row in turn, so
  // each row is read once and can be copied while it is at hand.
  const int regions = rows * columns;
  changed_.assign(static_cast<size_t>(regions), 0);
  const int compared_rows = band_height > 0 && band_width > 0 ? rows * band_height : 0;
  // The pass copies over the reference as it goes, so only a copy into the
  // reference's own buffer is made there.
  uint8_t* copy_in_pass = copy_to == reference.data ? copy_to : nullptr;
  if (compared_rows > 0) {
    lanes_.assign(4 * static_cast<size_t>(columns), 0);
    RunRowPass(RowPass{current.data, reference.data, copy_in_pass, width, compared_rows, band_height, band_width, rows,
                       columns, plan.weights.data(), plan.row_offset.data(), plan.row_begin.data(), plan.row_end.data(),
                       changed_.data(), lanes_.data(), 255 / std::max(plan.max_weight, 1)});
    if (copy_in_pass) copied = static_cast<int64_t>(compared_rows) * width;
  }
  copy_rest();

  Combiner combiner(rows, columns);
  for (int k = 0; k < regions; ++k) combiner.Add(k, Ratio(changed_[k], plan.compared));
  return combiner.Result();
}

const FrameRegionPixelDiffer::SamplePlan& FrameRegionPixelDiffer::PlanFor(int band_height, int band_width, int step,
                                                                          float decay) {
  SamplePlan& plan = plan_;
  if (plan.band_height == band_height && plan.band_width == band_width && plan.step == step &&
      (plan.decay == decay || step <= 1)) {
    return plan;
  }
  plan.band_height = band_height;
  plan.band_width = band_width;
  plan.step = step;
  plan.decay = decay;
  plan.fits = true;
  plan.compared = 0;
  plan.max_weight = 0;
  plan.weights.clear();
  const int bands = std::max(band_height, 0);
  plan.row_offset.assign(bands, 0);
  plan.row_begin.assign(bands, 0);
  plan.row_end.assign(bands, 0);
  if (band_height <= 0 || band_width <= 0) return plan;

  if (step <= 1) {
    // Every pixel once: one row of ones serves every band row.
    plan.weights.assign(band_width, 1);
    std::fill(plan.row_end.begin(), plan.row_end.end(), band_width);
    plan.compared = static_cast<int64_t>(band_height) * band_width;
    plan.max_weight = 1;
    return plan;
  }

  plan.weights.assign(static_cast<size_t>(band_height) * band_width, 0);
  auto count = [&](int y, int x) {
    uint8_t& weight = plan.weights[static_cast<size_t>(y) * band_width + x];
    if (weight == std::numeric_limits<uint8_t>::max()) {
      plan.fits = false;
    } else {
      ++weight;
    }
  };
  ForEachOutline(band_height, band_width, step, decay, [&](int top, int left, int w, int h) {
    for (int x = left; x <= left + w; ++x) {
      count(top, x);
      count(top + h, x);
    }
    for (int y = top + 1; y < top + h; ++y) {
      count(y, left);
      count(y, left + w);
    }
  });
  if (!plan.fits) return plan;
  for (int y = 0; y < band_height; ++y) {
    const size_t offset = static_cast<size_t>(y) * band_width;
    plan.row_offset[y] = static_cast<int64_t>(offset);
    int begin = band_width;
    int end = 0;
    for (int x = 0; x < band_width; ++x) {
      const int weight = plan.weights[offset + x];
      if (weight == 0) continue;
      plan.max_weight = std::max(plan.max_weight, weight);
      plan.compared += weight;
      begin = std::min(begin, x);
      end = x + 1;
    }
    plan.row_begin[y] = std::min(begin, end);
    plan.row_end[y] = end;
  }
  return plan;
}

float FrameRegionPixelDiffer::DiffByOutlines(const Frame& current, const Frame& reference, int rows, int columns,
                                             int step, float decay) {
  if (current.width != reference.width || current.height != reference.height || !HoldsPicture(current) ||
      !HoldsPicture(reference)) {
    return 1.0f;
  }
  const int64_t width = current.width;
  const int band_height = current.height / rows;
  const int band_width = current.width / columns;
  auto changed_at = [&](int64_t y, int64_t x) {
    const int64_t at = y * width + x;
    return current.data[at] != reference.data[at];
  };
  Combiner combiner(rows, columns);
  for (int c = 0; c < columns; ++c) {
    for (int r = 0; r < rows; ++r) {
      const int top = r * band_height;
      const int left = c * band_width;
      int64_t changed = 0;
      int64_t compared = 0;
      if (step <= 1) {
        for (int y = top; y < top + band_height; ++y) {
          for (int x = left; x < left + band_width; ++x) changed += changed_at(y, x);
        }
        compared = static_cast<int64_t>(std::max(band_height, 0)) * std::max(band_width, 0);
      } else {
        ForEachOutline(band_height, band_width, step, decay, [&](int inset, int x_offset, int w, int h) {
          const int y0 = top + inset;
          const int x0 = left + x_offset;
          for (int x = x0; x <= x0 + w; ++x) changed += changed_at(y0, x) + changed_at(y0 + h, x);
          for (int y = y0 + 1; y < y0 + h; ++y) changed += changed_at(y, x0) + changed_at(y, x0 + w);
          compared += 2 * (w + 1) + 2 * std::max(h - 1, 0);
        });
      }
      combiner.Add(c * rows + r, Ratio(changed, compared));
    }
  }
  return combiner.Result();
}

void FrameRegionPixelDiffer::SetSampleStep(int step) { step_.exchange(step <= 0 ? 1 : step); }

void FrameRegionPixelDiffer::SetStepDecayRatio(float decay) { decay_.exchange(decay); }

void FrameRegionPixelDiffer::SetRegionGrid(int rows, int columns) {
  rows_.exchange(rows <= 0 ? 1 : rows);
  columns_.exchange(columns <= 0 ? 1 : columns);
}

}  // namespace tmr
