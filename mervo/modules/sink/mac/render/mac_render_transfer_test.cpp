/*
 * Checks what the transfer makes of a frame before the host sees it: cropped to even sizes,
 * rotated, mirrored and scaled to the view, or dropped. The expected pictures are built step by
 * step from plain reference functions and compared byte for byte with what the recording typer
 * received. Most suites share one fixture that holds the typer, the transfer and a widget, and set
 * the parameters and the view before they send a frame. Further tests cover the window size, which
 * comes from binding a view or from the host's size callback, and the working buffers, which grow
 * for large frames and are then reused.
 */
#include "mervo/modules/sink/mac/mac_render_sink.h"
#include "mervo/modules/sink/mac/render/render_test_support.h"
#include "platform/dispatch/main_queue.h"

#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <QWidget>

#include <memory>
#include <new>
#include <string>

namespace mervo {
namespace {

using testing::I420Image;
using testing::RecordingTyper;

// The window a frame is scaled into in fill mode, by the plain rule.
I420Image fillReference(const I420Image& in, int32_t viewWidth, int32_t viewHeight, int32_t* cropXOut = nullptr,
                        int32_t* cropWOut = nullptr) {
  // Rounds down to a multiple of 4 and adds 4, so 640 and 642 both give 644, and 360 and 361 both
  // give 364. The result is a multiple of 4, which makes dstW / 2 an exact chroma stride.
  const int32_t dstW = (viewWidth & ~3) + 4;
  const int32_t dstH = (viewHeight & ~3) + 4;
  // Takes the largest window with the target's proportions that fits the frame. For 640x480 into
  // 644x364, 644 * 480 / 364 is 849 and is capped at 640, while 364 * 640 / 644 gives 361 rows, so
  // only the height is cut.
  const int32_t cropW = std::min(dstW * in.height / dstH, in.width);
  const int32_t cropH = std::min(dstH * in.width / dstW, in.height);
  // The offsets are made even because one chroma sample covers two luma columns and rows; an odd
  // offset would shift colour against brightness. With 480 rows and a window of 361, (480 - 361) /
  // 2 is 59 and becomes 58, which is chroma row 29.
  const int32_t cropX = ((in.width - cropW) / 2) & ~1;
  const int32_t cropY = ((in.height - cropH) / 2) & ~1;
  if (cropXOut) *cropXOut = cropX;
  if (cropWOut) *cropWOut = cropW;
  I420Image out = I420Image::blank(dstW, dstH);
  const int32_t cw = in.chromaWidth();
  libyuv::I420Scale(in.y() + cropY * in.width + cropX, in.width, in.u() + cropY / 2 * cw + cropX / 2, cw,
                    in.v() + cropY / 2 * cw + cropX / 2, cw, cropW, cropH, out.y(), dstW, out.u(), dstW / 2, out.v(),
                    dstW / 2, dstW, dstH, libyuv::kFilterBilinear);
  return out;
}

class TransferFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    typer_ = std::make_shared<RecordingTyper>();
    transfer_ = std::make_unique<MacRenderTransfer>(typer_);
  }
  void TearDown() override {
    // The transfer goes first, so that work queued by its destruction still runs while the typer
    // and the widget exist.
    transfer_.reset();
    platform::dispatch::runMainQueueUntilIdle();
  }
  void setParams(int32_t rotation, int32_t fillMode, int32_t mirrorType) {
    transfer_->render_SetRenderParams(MERVORenderParams{static_cast<MERVOVideoRotation>(rotation), fillMode, mirrorType, MERVOColorSpace_BT709_LIMITED});
  }
  void bindView(int32_t width, int32_t height) {
    view_.resize(width, height);
    transfer_->render_SetRenderWindow(&view_);
  }
  RecordingTyper::Picture only() {
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value; the
    // empty picture then avoids calling front() on an empty vector.
    auto pictures = typer_->pictures();
    EXPECT_EQ(pictures.size(), 1u);
    return pictures.empty() ? RecordingTyper::Picture{} : pictures.front();
  }

  std::shared_ptr<RecordingTyper> typer_;
  std::unique_ptr<MacRenderTransfer> transfer_;
  QWidget view_;
};

struct GeometryRow {
  const char* name;
  int32_t frameWidth, frameHeight;
  int32_t rotation, fillMode, mirrorType;
  int32_t viewWidth, viewHeight;
  int32_t wantWidth, wantHeight;
};

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface and not through TestWithParam, which would bring in a second Test base.
class TransferGeometryTest : public TransferFixture, public ::testing::WithParamInterface<GeometryRow> {};

// What the picture must be, built from the plain references.
I420Image expected(const GeometryRow& row, const I420Image& frame) {
  // The order matters: the crop works on the frame's own axes, and the fill window is computed
  // from the picture after it was turned. A 641x361 frame with rotation 1 becomes 640x360 and then
  // 360x640.
  I420Image picture = testing::cropToEven(frame);
  // Rotations outside 1 to 3 count as none. Likewise only mirror type 1 mirrors, and each fill
  // mode other than 1 fills.
  const int32_t turns = row.rotation >= 1 && row.rotation <= 3 ? row.rotation : 0;
  if (turns != 0) picture = testing::rotateReference(picture, turns);
  if (row.mirrorType == 1) picture = testing::mirrorReference(picture);
  if (row.fillMode != 1) picture = fillReference(picture, row.viewWidth, row.viewHeight);
  return picture;
}

TEST_P(TransferGeometryTest, PictureHasTheSizeAndTheSamplesOfThePlainRule) {
  const GeometryRow& row = GetParam();
  I420Image frame = I420Image::pattern(row.frameWidth, row.frameHeight);
  setParams(row.rotation, row.fillMode, row.mirrorType);
  bindView(row.viewWidth, row.viewHeight);
  VideoFrame f = frame.frame();
  transfer_->render_Frame(&f);

  const RecordingTyper::Picture picture = only();
  EXPECT_EQ(picture.width, row.wantWidth);
  EXPECT_EQ(picture.height, row.wantHeight);
  const I420Image want = expected(row, frame);
  // Checks the reference against the row as well, so a mistake in the helpers cannot agree
  // unnoticed with the same mistake in the transfer.
  ASSERT_EQ(want.width, row.wantWidth);
  EXPECT_EQ(picture.length, static_cast<int32_t>(want.bytes.size()));
  // Contiguous planes with chroma stride width / 2: the bytes match exactly.
  EXPECT_TRUE(picture.bytes == want.bytes) << row.name;
}

// The rows with rotation 1 or 3 swap the sides unless fill sets the size afterwards. In
// FillAfterRotationAndMirror the picture is 720x1280 before the fill; the window is 720x406, and
// its top offset of 437 is rounded to 436.
const GeometryRow kGeometryRows[] = {
    {"RotationOneOf640x480Gives480x640", 640, 480, 1, 1, 2, 640, 360, 480, 640},
    {"RotationOneWithMirrorUsesChromaStride240", 640, 480, 1, 1, 1, 640, 360, 480, 640},
    {"RotationTwoKeepsTheSize", 640, 480, 2, 1, 2, 640, 360, 640, 480},
    {"RotationThreeTurnsTheOtherWay", 640, 480, 3, 1, 2, 640, 360, 480, 640},
    {"MirrorAloneKeepsTheSize", 640, 360, 0, 1, 1, 640, 360, 640, 360},
    {"FillIn640x360ViewGives644x364FromTheMiddle", 640, 480, 0, 0, 2, 640, 360, 644, 364},
    {"FillIn642x361ViewAlsoGives644x364", 640, 480, 0, 0, 2, 642, 361, 644, 364},
    {"Fill1280x720InSquareViewKeepsFullHeight", 1280, 720, 0, 0, 2, 360, 360, 364, 364},
    {"FillAfterRotationAndMirror", 1280, 720, 1, 0, 1, 640, 360, 644, 364},
    {"OddSizesAreCroppedToEven", 641, 361, 0, 1, 2, 640, 360, 640, 360},
    {"OddSizesCroppedBeforeRotation", 641, 361, 1, 1, 2, 640, 360, 360, 640},
    {"OddSizesCroppedBeforeMirrorAndFill", 641, 481, 0, 0, 1, 640, 360, 644, 364},
    {"OddHeightOnlyIsCropped", 640, 361, 0, 1, 2, 640, 360, 640, 360},
};

INSTANTIATE_TEST_SUITE_P(Rows, TransferGeometryTest, ::testing::ValuesIn(kGeometryRows),
                         [](const ::testing::TestParamInfo<GeometryRow>& info) { return info.param.name; });

// Checks the reference function alone, with no frame sent. A 360x360 view gives a 364x364 target,
// so the window is 720x720 and starts at (1280 - 720) / 2 = 280.
TEST_F(TransferFixture, SquareViewCropsTheMiddle720ColumnsAtAnEvenX) {
  int32_t cropX = -1;
  int32_t cropW = -1;
  I420Image frame = I420Image::pattern(1280, 720);
  (void)fillReference(frame, 360, 360, &cropX, &cropW);
  EXPECT_EQ(cropW, 720);
  EXPECT_EQ(cropX, 280);
  EXPECT_EQ(cropX % 2, 0);
}

// Independent of the scaler's arithmetic: luma rises with the column and
// chroma with the row, so the picture's edges tell which window was taken.
TEST_F(TransferFixture, FillInSquareViewShowsTheMiddle720ColumnsOverTheFullHeight) {
  I420Image frame = I420Image::blank(1280, 720);
  // x / 5 runs from 0 to 255 over the 1280 columns, so each luma value names its source column to
  // within five.
  for (int32_t r = 0; r < 720; ++r) {
    for (int32_t x = 0; x < 1280; ++x) frame.y()[static_cast<size_t>(r) * 1280 + x] = static_cast<uint8_t>(x / 5);
  }
  // The chroma plane has 360 rows, and r * 255 / 359 spreads them over the whole range from 0 to
  // 255.
  for (int32_t r = 0; r < 360; ++r) {
    for (int32_t x = 0; x < 640; ++x) frame.u()[static_cast<size_t>(r) * 640 + x] = static_cast<uint8_t>(r * 255 / 359);
  }
  setParams(0, 0, 2);
  bindView(360, 360);
  VideoFrame f = frame.frame();
  transfer_->render_Frame(&f);
  const RecordingTyper::Picture picture = only();
  ASSERT_EQ(picture.width, 364);
  ASSERT_EQ(picture.height, 364);
  const uint8_t* y = picture.bytes.data();
  // The U plane follows 364 * 364 luma bytes and has rows of 182 samples, so index 91 is the
  // middle of its first row and 181 * 182 + 91 the middle of its last.
  const uint8_t* u = y + 364 * 364;
  // Columns 280 and 999 of the frame are the picture's first and last.
  EXPECT_NEAR(y[182 * 364], 280 / 5, 2);
  // Column 363 is the last of the row. The tolerance of 2 leaves room for the blending of
  // neighbouring samples by the bilinear scaler.
  EXPECT_NEAR(y[182 * 364 + 363], 999 / 5, 2);
  // Rows 0 and 719: the whole height.
  EXPECT_NEAR(u[91], 0, 2);
  EXPECT_NEAR(u[181 * 182 + 91], 255, 2);
}

struct ZeroCopyRow {
  const char* name;
  int32_t rotation;
  int32_t mirrorType;
};

class TransferZeroCopyTest : public TransferFixture, public ::testing::WithParamInterface<ZeroCopyRow> {};

// No view is bound, so the default window of 640x360 applies. Comparing addresses proves that no
// working buffer was involved.
TEST_P(TransferZeroCopyTest, FitWithoutRotationOrMirrorHandsOnTheFrameItself) {
  I420Image frame = I420Image::pattern(640, 360);
  setParams(GetParam().rotation, 1, GetParam().mirrorType);
  VideoFrame f = frame.frame();
  f.length_ += 64;  // a producer's padding goes on with its own buffer
  frame.bytes.resize(frame.bytes.size() + 64);
  // resize() may move the vector's storage, so the pointer has to be taken again; the old one
  // could dangle.
  f.data_ = frame.bytes.data();
  transfer_->render_Frame(&f);
  const RecordingTyper::Picture picture = only();
  EXPECT_EQ(picture.data, f.data_);
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 360);
  // The length goes on with its 64 extra bytes and is not recomputed from the picture's size.
  EXPECT_EQ(picture.length, f.length_);
}

// Values outside the known rotations and mirror type 0 must not fail or cause a copy; they behave
// like the plain case.
const ZeroCopyRow kZeroCopyRows[] = {
    {"RotationZeroMirrorOff", 0, 2},
    {"MirrorZeroCountsAsOff", 0, 0},
    {"UnknownRotationCountsAsNone", 7, 2},
    {"NegativeRotationCountsAsNone", -1, 2},
};

INSTANTIATE_TEST_SUITE_P(Rows, TransferZeroCopyTest, ::testing::ValuesIn(kZeroCopyRows),
                         [](const ::testing::TestParamInfo<ZeroCopyRow>& info) { return info.param.name; });

struct DropRow {
  const char* name;
  int32_t format;
  int32_t width, height;
  int32_t lengthDelta;
  bool nullData;
};

class TransferDropTest : public TransferFixture, public ::testing::WithParamInterface<DropRow> {};

// Every mode: the frame never reaches the host.
TEST_P(TransferDropTest, FrameIsNeverShown) {
  const DropRow& row = GetParam();
  // The pattern needs a positive size, so zero, negative and one-pixel sides are raised to 2 here.
  // The row's real values are written into the frame header further down.
  I420Image frame = I420Image::pattern(std::max(row.width, 2), std::max(row.height, 2));
  bindView(640, 360);
  // Fit alone, rotation with mirror, fill alone and all three together, so a check that is made on
  // one path only would show up as a recorded picture.
  for (const MERVORenderParams& params : {MERVORenderParams{MERVOVideoRotation_0, 1, 2, MERVOColorSpace_BT709_LIMITED},
                                          MERVORenderParams{MERVOVideoRotation_90, 1, 1, MERVOColorSpace_BT709_LIMITED},
                                          MERVORenderParams{MERVOVideoRotation_0, 0, 2, MERVOColorSpace_BT709_LIMITED},
                                          MERVORenderParams{MERVOVideoRotation_270, 0, 1, MERVOColorSpace_BT709_LIMITED}}) {
    transfer_->render_SetRenderParams(params);
    VideoFrame f = frame.frame(row.format);
    f.width_ = row.width;
    f.height_ = row.height;
    // For 640x360 the planes need 345600 bytes, so a delta of -1 leaves the frame a single byte
    // short.
    f.length_ += row.lengthDelta;
    if (row.nullData) f.data_ = nullptr;
    transfer_->render_Frame(&f);
  }
  EXPECT_TRUE(typer_->pictures().empty());
}

// Each row spoils one property of a frame that would otherwise be shown. In the one-pixel row the
// buffer is long enough, but rounding a width of 1 down to even leaves nothing.
const DropRow kDropRows[] = {
    {"Nv12IsNeverShown", kVideoFormatNV12, 640, 360, 0, false},
    {"UnsetFormatIsNeverShown", kVideoFormatUnset, 640, 360, 0, false},
    {"BgraIsNeverShown", kVideoFormatBGRA, 640, 360, 0, false},
    {"LengthShorterThanThePlanes", kVideoFormatI420, 640, 360, -1, false},
    {"NullData", kVideoFormatI420, 640, 360, 0, true},
    {"ZeroWidth", kVideoFormatI420, 0, 360, 0, false},
    {"NegativeHeight", kVideoFormatI420, 640, -360, 0, false},
    {"OnePixelWideHasNoEvenPart", kVideoFormatI420, 1, 360, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Rows, TransferDropTest, ::testing::ValuesIn(kDropRows),
                         [](const ::testing::TestParamInfo<DropRow>& info) { return info.param.name; });

// Without a host the control calls report -1 and a frame is dropped without touching the missing
// typer.
TEST(MacRenderTransferTest, TransferWithoutHostDropsFramesAndAnswersMinusOne) {
  MacRenderTransfer transfer(nullptr);
  I420Image frame = I420Image::pattern(640, 360);
  VideoFrame f = frame.frame();
  transfer.render_Frame(&f);
  EXPECT_EQ(transfer.render_Start(), -1);
  EXPECT_EQ(transfer.render_Stop(), -1);
  EXPECT_EQ(transfer.render_Pause(), -1);
  EXPECT_EQ(transfer.render_Resume(), -1);
}

// These defaults hold for a transfer that gets frames before parameters or a view are set: fit, no
// rotation, no mirror and a 640x360 window.
TEST_F(TransferFixture, StartsWithTheDefaultParametersAndWindow) {
  const MERVORenderParams params = transfer_->params();
  EXPECT_EQ(params.rotation, 0);
  EXPECT_EQ(params.fillMode, 1);
  EXPECT_EQ(params.mirrorType, 2);
  EXPECT_EQ(params.colorSpace, 3);
  EXPECT_EQ(transfer_->winWidth(), 640);
  EXPECT_EQ(transfer_->winHeight(), 360);
  EXPECT_EQ(transfer_->rotateCapacity(), MacRenderTransfer::kBufferBytes);
  EXPECT_EQ(transfer_->mirrorCapacity(), MacRenderTransfer::kBufferBytes);
  EXPECT_EQ(transfer_->scaleCapacity(), MacRenderTransfer::kBufferBytes);
}

struct WindowRow {
  const char* name;
  int32_t viewWidth, viewHeight;
  int32_t wantWidth, wantHeight;
};

class TransferWindowTest : public TransferFixture, public ::testing::WithParamInterface<WindowRow> {};

TEST_P(TransferWindowTest, WindowSizeIsTheViewsSizeInPointsWithAFloorOfOne) {
  bindView(GetParam().viewWidth, GetParam().viewHeight);
  EXPECT_EQ(transfer_->winWidth(), GetParam().wantWidth);
  EXPECT_EQ(transfer_->winHeight(), GetParam().wantHeight);
}

// Each side is raised on its own: 1280x1 stays as it is, and 0x0 becomes 1x1. A window side of 0
// would make the transfer drop frames.
const WindowRow kWindowRows[] = {
    {"PlainSize", 800, 450, 800, 450},
    {"OnePointBecomesOne", 1, 1, 1, 1},
    {"ZeroBecomesOne", 0, 0, 1, 1},
    {"OnlyTheSmallSideIsRaised", 1280, 1, 1280, 1},
};

INSTANTIATE_TEST_SUITE_P(Rows, TransferWindowTest, ::testing::ValuesIn(kWindowRows),
                         [](const ::testing::TestParamInfo<WindowRow>& info) { return info.param.name; });

// Binding null applies the same floor of one to the window and also takes the old view away from
// the host.
TEST_F(TransferFixture, NullViewGivesOneByOneAndUnbindsTheHost) {
  bindView(640, 360);
  ASSERT_EQ(typer_->contentView().data(), &view_);
  transfer_->render_SetRenderWindow(nullptr);
  EXPECT_EQ(transfer_->winWidth(), 1);
  EXPECT_EQ(transfer_->winHeight(), 1);
  EXPECT_TRUE(typer_->contentView().isNull());
}

// The application deletes its view and makes a new one that the allocator
// places at the same address: that is a new view, not the one bound before.
TEST_F(TransferFixture, NewViewAtTheAddressOfADeletedOneIsBound) {
  // Placement new into one stack buffer forces both widgets to the same address instead of hoping
  // that the allocator reuses it.
  alignas(QWidget) unsigned char storage[sizeof(QWidget)];
  auto* first = new (storage) QWidget;
  first->resize(640, 360);
  transfer_->render_SetRenderWindow(first);
  EXPECT_EQ(typer_->contentView().data(), first);
  first->~QWidget();
  // The host's reference must notice the destruction by itself; nobody told the transfer that the
  // view went away.
  EXPECT_TRUE(typer_->contentView().isNull());
  auto* second = new (storage) QWidget;
  second->resize(320, 240);
  // Shows that comparing raw addresses would take the second widget for the first, in which case
  // it would never be bound.
  EXPECT_EQ(static_cast<void*>(second), static_cast<void*>(first));
  transfer_->render_SetRenderWindow(second);
  EXPECT_EQ(typer_->contentView().data(), second);
  EXPECT_EQ(transfer_->winWidth(), 320);
  EXPECT_EQ(transfer_->winHeight(), 240);
  // The storage is a local array, so the widget is ended by an explicit destructor call and must
  // not be deleted.
  second->~QWidget();
}

TEST_F(TransferFixture, SameViewAgainChangesOnlyTheSize) {
  bindView(640, 360);
  typer_->lock();
  // Clearing the callback by hand leaves a mark: if binding the same view installed it again, it
  // would be back below. The tests hold the typer's lock whenever they touch the callback.
  typer_->setCallBack(nullptr);
  typer_->unlock();
  view_.resize(320, 240);
  transfer_->render_SetRenderWindow(&view_);
  EXPECT_EQ(transfer_->winWidth(), 320);
  EXPECT_EQ(transfer_->winHeight(), 240);
  typer_->lock();
  const bool callbackBack = static_cast<bool>(typer_->callBack());
  typer_->unlock();
  EXPECT_FALSE(callbackBack) << "binding the same view again installs nothing";
}

TEST_F(TransferFixture, SizeCallbackStoresWhatTheHostReportsWithoutAFloor) {
  bindView(640, 360);
  typer_->lock();
  // The fractions are cut off and not rounded, so 800.7 is stored as 800.
  typer_->callBack()(800.7, 450.2);
  typer_->unlock();
  EXPECT_EQ(transfer_->winWidth(), 800);
  EXPECT_EQ(transfer_->winHeight(), 450);
  typer_->lock();
  // Unlike the size taken when a view is bound, a reported 0 is stored as 0 and not raised to 1.
  // The tests below depend on that difference.
  typer_->callBack()(0, 450);
  typer_->unlock();
  EXPECT_EQ(transfer_->winWidth(), 0);
  EXPECT_EQ(transfer_->winHeight(), 450);
}

TEST_F(TransferFixture, ReportedZeroSizeDropsFramesUntilTheViewIsBoundAgain) {
  I420Image frame = I420Image::pattern(640, 360);
  VideoFrame f = frame.frame();
  bindView(640, 360);
  typer_->lock();
  typer_->callBack()(0, 0);
  typer_->unlock();
  // Fit mode does not scale to the window, yet a zero window has to stop its frames just as it
  // stops those in fill mode.
  for (const int32_t fillMode : {1, 0}) {
    setParams(0, fillMode, 2);
    transfer_->render_Frame(&f);
  }
  EXPECT_TRUE(typer_->pictures().empty());
  // Binding the view that is already bound still reads its size, so the window is 640x360 again
  // and the next frame is shown.
  transfer_->render_SetRenderWindow(&view_);
  transfer_->render_Frame(&f);
  EXPECT_EQ(typer_->pictures().size(), 1u);
}

TEST_F(TransferFixture, ReportedZeroSizeDropsFramesUntilARestartLaysTheViewOutAgain) {
  I420Image frame = I420Image::pattern(640, 360);
  VideoFrame f = frame.frame();
  bindView(640, 360);
  ASSERT_EQ(transfer_->render_Start(), 0);
  platform::dispatch::runMainQueueUntilIdle();
  typer_->lock();
  // One side of 0 is enough to drop frames, even with the width intact.
  typer_->callBack()(640, 0);
  typer_->unlock();
  transfer_->render_Frame(&f);
  EXPECT_TRUE(typer_->pictures().empty());
  EXPECT_EQ(transfer_->render_Stop(), 0);
  EXPECT_EQ(transfer_->render_Start(), 0);
  // The size is looked at only after the queued work of the stop and the start has run on this
  // thread.
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(transfer_->winWidth(), 640);
  EXPECT_EQ(transfer_->winHeight(), 360);
  transfer_->render_Frame(&f);
  EXPECT_EQ(typer_->pictures().size(), 1u);
  transfer_->render_Stop();
}

TEST_F(TransferFixture, DestroyedTransferClearsTheHostsSizeCallback) {
  bindView(640, 360);
  typer_->lock();
  EXPECT_TRUE(static_cast<bool>(typer_->callBack()));
  typer_->unlock();
  // The typer lives on through the fixture's reference. A callback left in it could later be
  // called for a transfer that no longer exists. The reset in TearDown then finds an empty
  // pointer.
  transfer_.reset();
  typer_->lock();
  EXPECT_FALSE(static_cast<bool>(typer_->callBack()));
  typer_->unlock();
}

TEST_F(TransferFixture, ParametersTakeEffectWithTheNextFrameAndPassTheColourSpace) {
  I420Image frame = I420Image::pattern(640, 480);
  VideoFrame f = frame.frame();
  transfer_->render_Frame(&f);
  transfer_->render_SetRenderParams(MERVORenderParams{MERVOVideoRotation_90, 1, 2, MERVOColorSpace_BT601_FULL});
  // The colour space is at the host before another frame is sent, while the rotation shows only in
  // the next picture: 640 wide before the change, 480 after it.
  EXPECT_EQ(typer_->colorSpace(), 0);
  transfer_->render_Frame(&f);
  const auto pictures = typer_->pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[0].width, 640);
  EXPECT_EQ(pictures[1].width, 480);
}

// A 4K screen share is larger than the working buffers: they grow once, the
// picture is exact and the next frames reuse them.
struct LargeRow {
  const char* name;
  int32_t frameWidth, frameHeight;
  int32_t rotation, fillMode, mirrorType;
  int32_t viewWidth, viewHeight;
};

class TransferLargeTest : public TransferFixture, public ::testing::WithParamInterface<LargeRow> {};

TEST_P(TransferLargeTest, BuffersGrowOnceAndThePictureIsExact) {
  const LargeRow& row = GetParam();
  I420Image frame = I420Image::pattern(row.frameWidth, row.frameHeight);
  setParams(row.rotation, row.fillMode, row.mirrorType);
  bindView(row.viewWidth, row.viewHeight);
  VideoFrame f = frame.frame();
  transfer_->render_Frame(&f);
  // Capacities are noted after the first frame, which may grow the buffers; an identical second
  // frame must leave all three unchanged.
  const size_t rotate = transfer_->rotateCapacity();
  const size_t mirror = transfer_->mirrorCapacity();
  const size_t scale = transfer_->scaleCapacity();
  transfer_->render_Frame(&f);
  EXPECT_EQ(transfer_->rotateCapacity(), rotate);
  EXPECT_EQ(transfer_->mirrorCapacity(), mirror);
  EXPECT_EQ(transfer_->scaleCapacity(), scale);

  // The two zeros fill the wanted sizes, which expected() does not read.
  const GeometryRow geometry{row.name, row.frameWidth, row.frameHeight, row.rotation, row.fillMode,
                             row.mirrorType, row.viewWidth, row.viewHeight, 0, 0};
  const I420Image want = expected(geometry, frame);
  const auto pictures = typer_->pictures();
  ASSERT_EQ(pictures.size(), 2u);
  EXPECT_EQ(pictures[1].width, want.width);
  EXPECT_EQ(pictures[1].height, want.height);
  // The second picture is compared because it was made in the reused buffers, where leftovers of
  // the first frame would show.
  EXPECT_TRUE(pictures[1].bytes == want.bytes);
  // Which buffer holds the finished picture depends on the row's steps, so just the largest of the
  // three is checked.
  EXPECT_GE(std::max({rotate, mirror, scale}), want.bytes.size());
}

// A 3840x2160 picture takes 12441600 bytes. The 4096x2160 view gives a 4100x2164 target of
// 13308600 bytes, so there the scaled picture is larger than the frame itself.
const LargeRow kLargeRows[] = {
    {"UhdFrameRotatedAndMirrored", 3840, 2160, 1, 1, 1, 640, 360},
    {"UhdFrameFilledInto4096x2160View", 3840, 2160, 0, 0, 2, 4096, 2160},
    {"UhdFrameRotatedMirroredAndFilledIntoLargeView", 3840, 2160, 3, 0, 1, 4096, 2160},
};

INSTANTIATE_TEST_SUITE_P(Rows, TransferLargeTest, ::testing::ValuesIn(kLargeRows),
                         [](const ::testing::TestParamInfo<LargeRow>& info) { return info.param.name; });

}  // namespace
}  // namespace mervo
