// Arbitrary bytes as the placeholder PNG file: the loader either refuses
// them or gives a packed I420 frame of an accepted size, never reading or
// writing outside its buffers.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

#include "brisko/record/i420_picture.h"
#include "brisko/record/place_hold_png.h"

namespace {
std::string g_path;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  av_log_set_level(AV_LOG_QUIET);
  g_path = "/tmp/place_hold_png_fuzz_" + std::to_string(getpid()) + ".png";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* file = std::fopen(g_path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = size == 0 || std::fwrite(data, 1, size, file) == size;
  std::fclose(file);
  if (!written) return 0;
  const brisko::AVRecordOwnedFrame frame = brisko::LoadPlaceHoldPng(g_path);
  if (frame != nullptr) {
    const brisko::AVVideoFrameData& f = *frame;
    if (f.data == nullptr || f.type != brisko::kAVFrameI420 || f.fps != 30 || f.width <= 0 || f.height <= 0 ||
        f.width > static_cast<int32_t>(brisko::kMaxPlaceHoldWidth) ||
        f.height > static_cast<int32_t>(brisko::kMaxPlaceHoldHeight) ||
        f.size != brisko::I420Picture::BufferSize(f.width, f.height)) {
      std::fprintf(stderr, "bad frame %dx%d size %d type %d\n", f.width, f.height, f.size, f.type);
      std::abort();
    }
    // Every byte of the frame is there to be read.
    volatile uint8_t sum = 0;
    for (int32_t i = 0; i < f.size; i += 4096) sum = static_cast<uint8_t>(sum + f.data[i]);
    sum = static_cast<uint8_t>(sum + f.data[f.size - 1]);
  }
  return 0;
}
