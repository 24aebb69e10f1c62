// The transfer's steady state allocates nothing, also after its buffers grew
// for a large frame. This file holds the binary's counting operator new.
#include "vesmo/testing/counting_new.h"

#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/mac/nq_mac_render_typer.h"
#include "mervo/modules/sink/mac/render/render_test_support.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>

#include <QWidget>

#include <memory>

namespace mervo {
namespace mac_render_transfer_alloc_test {

using testing::I420Image;

// Takes pictures without keeping them.
class CountingTyper : public NqMacRenderTyper {
 public:
  // Neither copies the picture nor calls the base class, so an allocation counted in the test
  // cannot come from the host's drawing.
  void displayI420(const uint8_t*, int32_t, int32_t, int32_t) override { ++pictures; }
  int pictures = 0;
};

struct AllocRow {
  const char* name;
  int32_t frameWidth, frameHeight;
  int32_t rotation, fillMode, mirrorType;
  int32_t viewWidth, viewHeight;
};

class TransferAllocationTest : public ::testing::TestWithParam<AllocRow> {
 protected:
  void TearDown() override { platform::dispatch::runMainQueueUntilIdle(); }
};

// Warms the transfer up with one frame, then counts allocations over twenty more of the same size
// with the same parameters.
TEST_P(TransferAllocationTest, SteadyStateAllocatesNothing) {
  const AllocRow& row = GetParam();
  auto typer = std::make_shared<CountingTyper>();
  MacRenderSink sink(std::make_unique<MacRenderTransfer>(typer));
  QWidget view;
  view.resize(row.viewWidth, row.viewHeight);
  sink.SetRenderParams(MERVORenderParams{static_cast<MERVOVideoRotation>(row.rotation), row.fillMode, row.mirrorType,
                                         MERVOColorSpace_BT709_LIMITED});
  sink.SetRenderWindow(&view);
  I420Image frame = I420Image::pattern(row.frameWidth, row.frameHeight);
  VideoFrame f = frame.frame();
  // Has to stay outside the counted scope, since growth for a large frame is allowed here and
  // nowhere later.
  sink.OnFrame(&f);  // may grow the buffers, once
  constexpr int kFrames = 20;
  int64_t allocations = 0;
  {
    vesmo::test::AllocationCount count;
    for (int i = 0; i < kFrames; ++i) sink.OnFrame(&f);
    // Copied out before the scope closes, so that the checks, which may allocate themselves, are
    // not part of the count.
    allocations = count.value();
  }
  EXPECT_EQ(allocations, 0);
  // 20 counted frames and the warm-up make 21. Without this a transfer that dropped its frames
  // would pass too, as dropping allocates nothing.
  EXPECT_EQ(typer->pictures, kFrames + 1);
}

// The rows take different paths: handed on as is, rotated with mirror and fill, cropped from
// 641x361 to 640x360, and two with 3840x2160 frames whose buffers must have grown during the
// warm-up.
const AllocRow kAllocRows[] = {
    {"FitUntouched", 1280, 720, 0, 1, 2, 640, 360},
    {"RotatedMirroredFilled", 1280, 720, 1, 0, 1, 640, 360},
    {"OddSizeCropped", 641, 361, 0, 1, 2, 640, 360},
    {"UhdFrameAfterTheBuffersGrew", 3840, 2160, 1, 1, 1, 640, 360},
    {"FillIntoALargeViewAfterTheBuffersGrew", 3840, 2160, 0, 0, 2, 4096, 2160},
};

INSTANTIATE_TEST_SUITE_P(Rows, TransferAllocationTest, ::testing::ValuesIn(kAllocRows),
                         [](const ::testing::TestParamInfo<AllocRow>& info) { return info.param.name; });

}  // namespace mac_render_transfer_alloc_test
}  // namespace mervo
