#include "mervo/modules/media_source/mac/mac_camera_source.h"

#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pv = platform::video;
using testing::LogLine;
using testing::MediaLogCapture;

// One pushed frame, copied during the call.
struct PushedFrame {
  std::string key;
  VideoFrame fields;
  std::vector<uint8_t> bytes;
};

class PushedFrames {
 public:
  VideoFrameCallback callback(const std::string& key) {
    return [this, key](const VideoFrame* frame) {
      PushedFrame pushed;
      pushed.key = key;
      pushed.fields = *frame;
      pushed.bytes.assign(frame->data_, frame->data_ + frame->length_);
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(pushed));
    };
  }
  std::vector<PushedFrame> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> keys;
    for (const PushedFrame& frame : frames()) keys.push_back(frame.key);
    return keys;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<PushedFrame> frames_;
};

// Distinct values per plane and position, so a byte in the wrong place shows.
uint8_t lumaAt(size_t row, size_t column) { return static_cast<uint8_t>(row * 7 + column * 3 + 1); }
uint8_t cbAt(size_t row, size_t column) { return static_cast<uint8_t>(0x40 + row * 5 + column * 11); }
uint8_t crAt(size_t row, size_t column) { return static_cast<uint8_t>(0x90 + row * 13 + column * 2); }

// An NV12 image over memory of the test's own, with the strides it asks for.
struct Nv12Image {
  size_t width = 0;
  size_t height = 0;
  size_t lumaStride = 0;
  size_t chromaStride = 0;
  std::vector<uint8_t> luma;
  std::vector<uint8_t> chroma;
  pv::PixelBufferRef buffer;

  static std::unique_ptr<Nv12Image> make(size_t width, size_t height, size_t lumaStride = 0,
                                         size_t chromaStride = 0) {
    auto image = std::make_unique<Nv12Image>();
    image->width = width;
    image->height = height;
    const size_t chromaWidth = (width + 1) / 2;
    const size_t chromaHeight = (height + 1) / 2;
    image->lumaStride = lumaStride ? lumaStride : width;
    image->chromaStride = chromaStride ? chromaStride : chromaWidth * 2;
    image->luma.assign(image->lumaStride * height, 0xEE);
    image->chroma.assign(image->chromaStride * chromaHeight, 0xEE);
    for (size_t r = 0; r < height; ++r) {
      for (size_t c = 0; c < width; ++c) image->luma[r * image->lumaStride + c] = lumaAt(r, c);
    }
    for (size_t r = 0; r < chromaHeight; ++r) {
      for (size_t c = 0; c < chromaWidth; ++c) {
        image->chroma[r * image->chromaStride + 2 * c] = cbAt(r, c);
        image->chroma[r * image->chromaStride + 2 * c + 1] = crAt(r, c);
      }
    }
    EXPECT_EQ(pv::PixelBuffer::createWithPlanarBytes(width, height, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange,
                                                     {image->luma.data(), image->chroma.data()},
                                                     {image->lumaStride, image->chromaStride}, nullptr,
                                                     &image->buffer),
              pv::kCVReturnSuccess);
    return image;
  }

  // The I420 the rounded-up image should hold: sides to multiples of 4, the
  // last column and row repeated.
  std::vector<uint8_t> expectedI420() const {
    const size_t w = (width + 3) / 4 * 4;
    const size_t h = (height + 3) / 4 * 4;
    const size_t cw = (width + 1) / 2;
    const size_t ch = (height + 1) / 2;
    std::vector<uint8_t> out;
    for (size_t r = 0; r < h; ++r) {
      for (size_t c = 0; c < w; ++c) out.push_back(lumaAt(std::min(r, height - 1), std::min(c, width - 1)));
    }
    for (size_t r = 0; r < h / 2; ++r) {
      for (size_t c = 0; c < w / 2; ++c) out.push_back(cbAt(std::min(r, ch - 1), std::min(c, cw - 1)));
    }
    for (size_t r = 0; r < h / 2; ++r) {
      for (size_t c = 0; c < w / 2; ++c) out.push_back(crAt(std::min(r, ch - 1), std::min(c, cw - 1)));
    }
    return out;
  }
};

bool logged(const std::string& message, int level) {
  for (const LogLine& line : MediaLogCapture::lines()) {
    if (line.message == message && line.level == level) return true;
  }
  return false;
}

size_t countLines(const std::string& message) {
  size_t n = 0;
  for (const LogLine& line : MediaLogCapture::lines()) n += line.message == message ? 1 : 0;
  return n;
}

size_t countLinesContaining(const std::string& text) { return MediaLogCapture::matching(text).size(); }

constexpr const char* kCameraStartIn = "[Mac] -[NqMacCamera startRunning] in";
constexpr const char* kCameraStopIn = "[Mac] -[NqMacCamera stopRunning] in";
constexpr const char* kCameraSetPreset = "[Mac] -[NqMacCamera setPreset:]";

class MacCameraSourceTest : public testing::VirtualCameraTest {
 protected:
  void SetUp() override {
    VirtualCameraTest::SetUp();
    backend_->setAuthorizationStatus(pv::AuthorizationStatus::Authorized);
  }
  void TearDown() override {
    source_.reset();
    VirtualCameraTest::TearDown();
  }

  void addDefaultCamera() { addCamera("cam-1", {{1280, 720}, {1920, 1080}, {960, 540}, {3840, 2160}}); }

  MacCameraSource& source() {
    if (!source_) source_ = std::make_unique<MacCameraSource>();
    return *source_;
  }

  bool cameraRunning() const {
    const std::shared_ptr<pv::CaptureSession> session = camera_->captureSession();
    return session && session->isRunning();
  }

  // Hands a buffer to the camera's block as a delivery does: base address
  // locked for the call.
  void deliver(const pv::PixelBufferRef& buffer) {
    const NqMacCamera::SampleBufferBlock block = camera_->sampleBufferBlock();
    ASSERT_TRUE(block);
    if (buffer) buffer->lockBaseAddress(0);
    block(buffer.get());
    if (buffer) buffer->unlockBaseAddress(0);
  }

  std::unique_ptr<MacCameraSource> source_;
  PushedFrames pushed_;
};

// ---------------------------------------------------------------------------
// State operations.

enum class Op { Start, Pause, Resume, Stop };

Status run(MacCameraSource& source, Op op) {
  switch (op) {
    case Op::Start:
      return source.Start();
    case Op::Pause:
      return source.Pause();
    case Op::Resume:
      return source.Resume();
    case Op::Stop:
      return source.Stop();
  }
  return Status();
}

const char* entryLine(Op op) {
  switch (op) {
    case Op::Start:
      return "[Mac] MacCameraSource::Start";
    case Op::Pause:
      return "[Mac] MacCameraSource :: Pause";
    case Op::Resume:
      return "[Mac] MacCameraSource::Resume";
    case Op::Stop:
      return "[Mac] MacCameraSource::Stop";
  }
  return "";
}

struct StateRow {
  const char* name;
  pv::AuthorizationStatus access;
  bool camera;
  std::vector<Op> before;
  Op op;
  int32_t code;
  const char* message;
  MediaState state;
  // Logged by the operation (level), or null.
  const char* line;
  int lineLevel;
  bool reachesCamera;
  bool runningAfter;
};

void PrintTo(const StateRow& row, std::ostream* os) { *os << row.name; }

constexpr auto kAuthorized = pv::AuthorizationStatus::Authorized;
constexpr auto kDenied = pv::AuthorizationStatus::Denied;

const StateRow kStateRows[] = {
    {"StartFromCreatedRunsTheCamera", kAuthorized, true, {}, Op::Start, 0, "", MediaState::Started, nullptr, 0, true,
     true},
    {"SecondStartIsIgnored", kAuthorized, true, {Op::Start}, Op::Start, 0, "", MediaState::Started,
     "Camera Video Source has started, ignore this operation", kLogInfo, false, true},
    {"StopNeverStartedIsRefusedWithoutTheCamera", kAuthorized, true, {}, Op::Stop, kCameraStateError,
     "Camera Video Source stop error", MediaState::Created, nullptr, 0, false, false},
    {"ResumeWhileStartedIsRefused", kAuthorized, true, {Op::Start}, Op::Resume, kCameraStateError,
     "MacCameraSource::Resume error", MediaState::Started, nullptr, 0, false, true},
    {"StartWhilePausedIsRefused", kAuthorized, true, {Op::Start, Op::Pause}, Op::Start, kCameraStateError,
     "Mac Video Source Start error", MediaState::Pased, nullptr, 0, false, false},
    {"PauseStopsTheCamera", kAuthorized, true, {Op::Start}, Op::Pause, 0, "", MediaState::Pased, nullptr, 0, true,
     false},
    {"SecondPauseIsIgnored", kAuthorized, true, {Op::Start, Op::Pause}, Op::Pause, 0, "", MediaState::Pased,
     "Camera Video Source has paused, ignore this operation", kLogInfo, false, false},
    {"PauseNeverStartedIsRefused", kAuthorized, true, {}, Op::Pause, kCameraStateError,
     "Camera Video Source Pause error", MediaState::Created, nullptr, 0, false, false},
    {"ResumeRestartsTheCamera", kAuthorized, true, {Op::Start, Op::Pause}, Op::Resume, 0, "", MediaState::Started,
     nullptr, 0, true, true},
    {"StopStopsTheCamera", kAuthorized, true, {Op::Start}, Op::Stop, 0, "", MediaState::Stopped, nullptr, 0, true,
     false},
    {"SecondStopIsIgnored", kAuthorized, true, {Op::Start, Op::Stop}, Op::Stop, 0, "", MediaState::Stopped,
     "Camera Video Source has stopped, ignore this operation", kLogInfo, false, false},
    {"StopWhilePausedFindsTheCameraStopped", kAuthorized, true, {Op::Start, Op::Pause}, Op::Stop,
     kCameraDeviceError, "MacCameraSource Stop error", MediaState::Stopped,
     "[Mac] MacCameraSource Stop error code:-1316", kLogError, true, false},
    {"StartAfterStopRunsAgain", kAuthorized, true, {Op::Start, Op::Stop}, Op::Start, 0, "", MediaState::Started,
     nullptr, 0, true, true},
    {"StartWithAccessDeniedEndsStarted", kDenied, true, {}, Op::Start, kCameraDeviceError,
     "MacCameraSource start error", MediaState::Started, "[Mac] MacCameraSource start error code:-1314", kLogError,
     true, false},
    {"StopWithAccessDeniedEndsStopped", kDenied, true, {Op::Start}, Op::Stop, kCameraDeviceError,
     "MacCameraSource Stop error", MediaState::Stopped, "[Mac] MacCameraSource Stop error code:-1314", kLogError,
     true, false},
    {"PauseWithAccessDeniedEndsPaused", kDenied, true, {Op::Start}, Op::Pause, kCameraDeviceError,
     "MacCameraSource Pause error", MediaState::Pased, "[Mac] MacCameraSource Pause error code:-1314", kLogError,
     true, false},
    {"ResumeWithAccessDeniedEndsStarted", kDenied, true, {Op::Start, Op::Pause}, Op::Resume, kCameraDeviceError,
     "MacCameraSource resume error", MediaState::Started, nullptr, 0, true, false},
    {"StartWithoutCameraEndsStarted", kAuthorized, false, {}, Op::Start, kCameraDeviceError,
     "MacCameraSource start error", MediaState::Started, "[Mac] MacCameraSource start error code:-1385", kLogError,
     true, false},
};

class MacCameraSourceStateTest : public MacCameraSourceTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(MacCameraSourceStateTest, FollowsTheStateTable) {
  const StateRow& row = GetParam();
  if (row.camera) addDefaultCamera();
  backend_->setAuthorizationStatus(row.access);
  for (Op op : row.before) (void)run(source(), op);

  MediaLogCapture log(kLogInfo);
  const Status status = run(source(), row.op);

  EXPECT_EQ(status.code(), row.code);
  EXPECT_EQ(status.message(), row.message);
  EXPECT_EQ(source().getState(), row.state);
  EXPECT_TRUE(logged(entryLine(row.op), kLogInfo));
  if (row.line) {
    EXPECT_TRUE(logged(row.line, row.lineLevel)) << row.line;
  }
  const size_t cameraCalls = countLines(kCameraStartIn) + countLines(kCameraStopIn);
  EXPECT_EQ(cameraCalls, row.reachesCamera ? 1u : 0u);
  EXPECT_EQ(cameraRunning(), row.runningAfter);
}

INSTANTIATE_TEST_SUITE_P(Rows, MacCameraSourceStateTest, ::testing::ValuesIn(kStateRows),
                         [](const ::testing::TestParamInfo<StateRow>& info) { return info.param.name; });

// ---------------------------------------------------------------------------
// Construction and destruction.

TEST_F(MacCameraSourceTest, ConstructorSetsThePresetAndInstallsTheBlockOnly) {
  camera_->setPreset(NqMacCameraSize{960, 540});
  MediaLogCapture log(kLogInfo);
  MacCameraSource& made = source();
  EXPECT_TRUE(logged("[Mac] MacCameraSource::MacCameraSource()", kLogInfo));
  EXPECT_EQ(camera_->preset(), (NqMacCameraSize{1280, 720}));
  EXPECT_EQ(camera_->frame(), 0);
  EXPECT_TRUE(camera_->sampleBufferBlock());
  EXPECT_EQ(countLines(kCameraStartIn), 0u);
  EXPECT_EQ(made.GetFrameRate(), 30);
  EXPECT_EQ(made.GetResolution(), std::make_pair(1280, 720));
  EXPECT_EQ(made.getState(), MediaState::Created);
}

TEST_F(MacCameraSourceTest, DestructorStopsTheCameraAndDetachesItsBlock) {
  addDefaultCamera();
  ASSERT_TRUE(source().Start().ok());
  ASSERT_TRUE(cameraRunning());
  MediaLogCapture log(kLogInfo);
  source_.reset();
  EXPECT_TRUE(logged("[Mac] MacCameraSource::~MacCameraSource", kLogInfo));
  EXPECT_EQ(countLines(kCameraStopIn), 1u);
  EXPECT_FALSE(cameraRunning());
  EXPECT_FALSE(camera_->sampleBufferBlock());
}

TEST_F(MacCameraSourceTest, OlderSourceGoingLeavesTheNewerOnesBlock) {
  auto older = std::make_unique<MacCameraSource>();
  MacCameraSource& newer = source();
  newer.SetPushMediaDataCb(pushed_.callback("newer"), "newer", true);
  older.reset();
  ASSERT_TRUE(camera_->sampleBufferBlock());
  deliver(Nv12Image::make(16, 16)->buffer);
  EXPECT_EQ(pushed_.keys(), std::vector<std::string>{"newer"});
}

// ---------------------------------------------------------------------------
// Frame conversion.

TEST_F(MacCameraSourceTest, HdBufferBecomesOneI420FrameWithThePlanesInPlace) {
  const auto image = Nv12Image::make(1280, 720);
  source().SetPushMediaDataCb(pushed_.callback("a"), "a", false);
  deliver(image->buffer);

  const std::vector<PushedFrame> frames = pushed_.frames();
  ASSERT_EQ(frames.size(), 1u);
  const VideoFrame& f = frames[0].fields;
  EXPECT_EQ(f.format_, kVideoFormatI420);
  EXPECT_EQ(f.buffer_type_, 0);
  EXPECT_EQ(f.texture_id_, -1);
  EXPECT_EQ(f.length_, 1382400);
  EXPECT_EQ(f.width_, 1280);
  EXPECT_EQ(f.height_, 720);
  EXPECT_EQ(f.timestamp_, 0);
  EXPECT_EQ(f.rotation_, 0);
  EXPECT_EQ(f.frame_rate_, 20);
  EXPECT_EQ(f.user_frame_rate_, 20);
  EXPECT_EQ(f.opaque_, 0);
  EXPECT_EQ(f.extra_, 0);

  const std::vector<uint8_t>& bytes = frames[0].bytes;
  // Cb starts at 921,600 and Cr at 1,152,000.
  EXPECT_EQ(bytes[921599], lumaAt(719, 1279));
  EXPECT_EQ(bytes[921600], cbAt(0, 0));
  EXPECT_EQ(bytes[1151999], cbAt(359, 639));
  EXPECT_EQ(bytes[1152000], crAt(0, 0));
  EXPECT_EQ(bytes[1382399], crAt(359, 639));
  EXPECT_TRUE(bytes == image->expectedI420());
}

struct ConversionRow {
  const char* name;
  size_t width;
  size_t height;
  size_t lumaStride;
  size_t chromaStride;
};

void PrintTo(const ConversionRow& row, std::ostream* os) { *os << row.name; }

const ConversionRow kConversionRows[] = {
    {"MultiplesOfFourAreNotPadded", 64, 32, 0, 0},
    {"OddSidesRepeatTheLastColumnAndRow", 5, 3, 0, 0},
    {"EvenSidesOffByTwoAreWidened", 6, 6, 0, 0},
    {"LargeOddFrameIsPaddedOnBothSides", 1279, 721, 0, 0},
    {"RowsAreReadAtTheirPlanesStrides", 1280, 720, 1344, 1408},
    {"ChromaStrideNarrowerThanLumaStride", 642, 362, 704, 644},
};

class MacCameraSourceConversionTest : public MacCameraSourceTest,
                                      public ::testing::WithParamInterface<ConversionRow> {};

TEST_P(MacCameraSourceConversionTest, FillsTheRoundedUpImage) {
  const ConversionRow& row = GetParam();
  const auto image = Nv12Image::make(row.width, row.height, row.lumaStride, row.chromaStride);
  source().SetPushMediaDataCb(pushed_.callback("a"), "a", false);
  deliver(image->buffer);

  const std::vector<PushedFrame> frames = pushed_.frames();
  ASSERT_EQ(frames.size(), 1u);
  const int32_t w = static_cast<int32_t>((row.width + 3) / 4 * 4);
  const int32_t h = static_cast<int32_t>((row.height + 3) / 4 * 4);
  EXPECT_EQ(frames[0].fields.width_, w);
  EXPECT_EQ(frames[0].fields.height_, h);
  EXPECT_EQ(frames[0].fields.length_, w * h * 3 / 2);
  EXPECT_TRUE(frames[0].bytes == image->expectedI420());
}

INSTANTIATE_TEST_SUITE_P(Rows, MacCameraSourceConversionTest, ::testing::ValuesIn(kConversionRows),
                         [](const ::testing::TestParamInfo<ConversionRow>& info) { return info.param.name; });

TEST_F(MacCameraSourceTest, LargestPresetFitsTheBuffer) {
  const auto image = Nv12Image::make(3840, 2160);
  source().SetPushMediaDataCb(pushed_.callback("a"), "a", false);
  deliver(image->buffer);
  const std::vector<PushedFrame> frames = pushed_.frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].fields.length_, 12441600);
  EXPECT_TRUE(frames[0].bytes == image->expectedI420());
}

TEST_F(MacCameraSourceTest, FramesLargerThanTheBufferAreDroppedWithOneLinePerSize) {
  source().SetPushMediaDataCb(pushed_.callback("a"), "a", false);
  const auto wide = Nv12Image::make(4096, 2160);
  const auto tall = Nv12Image::make(3840, 2164);
  const auto hd = Nv12Image::make(1280, 720);
  MediaLogCapture log(kLogInfo);
  for (int i = 0; i < 3; ++i) {
    deliver(wide->buffer);
    deliver(tall->buffer);
  }
  EXPECT_TRUE(pushed_.frames().empty());
  EXPECT_EQ(countLinesContaining("MacCameraSource drop frame 4096x2160"), 1u);
  EXPECT_EQ(countLinesContaining("MacCameraSource drop frame 3840x2164"), 1u);
  for (const LogLine& line : MediaLogCapture::matching("MacCameraSource drop frame")) EXPECT_EQ(line.level, kLogError);

  deliver(hd->buffer);
  ASSERT_EQ(pushed_.frames().size(), 1u);
  EXPECT_EQ(pushed_.frames()[0].fields.width_, 1280);
}

TEST_F(MacCameraSourceTest, MissingOrForeignBuffersAreIgnored) {
  source().SetPushMediaDataCb(pushed_.callback("a"), "a", false);
  deliver(nullptr);
  pv::PixelBufferRef bgra;
  ASSERT_EQ(pv::PixelBuffer::create(16, 16, pv::kPixelFormatType_32BGRA, &bgra), pv::kCVReturnSuccess);
  deliver(bgra);
  // Not locked: no base addresses to read.
  const auto image = Nv12Image::make(16, 16);
  camera_->sampleBufferBlock()(image->buffer.get());
  EXPECT_TRUE(pushed_.frames().empty());
}

// ---------------------------------------------------------------------------
// Push callbacks.

TEST_F(MacCameraSourceTest, KeyRegisteredTwiceAndRemovedOnceKeepsTheSourceRunning) {
  addDefaultCamera();
  int firstCalls = 0;
  int secondCalls = 0;
  source().SetPushMediaDataCb([&](const VideoFrame*) { ++firstCalls; }, "a", true);
  source().SetPushMediaDataCb([&](const VideoFrame*) { ++secondCalls; }, "a", true);
  EXPECT_EQ(source().callbackCount(), 2);
  ASSERT_TRUE(source().Start().ok());

  source().RemovePushMediaDataCb("a");
  EXPECT_EQ(source().callbackCount(), 1);
  EXPECT_EQ(source().getState(), MediaState::Started);
  EXPECT_TRUE(cameraRunning());

  source().SetPushMediaDataCb(pushed_.callback("b"), "b", true);
  deliver(Nv12Image::make(16, 16)->buffer);
  EXPECT_EQ(firstCalls, 0);
  EXPECT_EQ(secondCalls, 0);
  EXPECT_EQ(pushed_.keys(), std::vector<std::string>{"b"});

  // The emptied key no longer counts: removing it again changes nothing.
  source().RemovePushMediaDataCb("a");
  EXPECT_EQ(source().callbackCount(), 2);
}

TEST_F(MacCameraSourceTest, RemovingTheLastCallbackStopsTheSource) {
  addDefaultCamera();
  source().SetPushMediaDataCb(pushed_.callback("a"), "a", true);
  ASSERT_TRUE(source().Start().ok());
  MediaLogCapture log(kLogInfo);
  source().RemovePushMediaDataCb("a");
  EXPECT_TRUE(logged("[Mac] MacCameraSource::RemovePushMediaDataCb", kLogInfo));
  EXPECT_EQ(source().callbackCount(), 0);
  EXPECT_EQ(source().getState(), MediaState::Stopped);
  EXPECT_FALSE(cameraRunning());
}

TEST_F(MacCameraSourceTest, RemovalsThatFindNothingLeaveTheSourceAlone) {
  addDefaultCamera();
  ASSERT_TRUE(source().Start().ok());
  source().RemovePushMediaDataCb("none");  // no callback at all
  EXPECT_EQ(source().getState(), MediaState::Started);
  source().SetPushMediaDataCb(pushed_.callback("a"), "a", true);
  source().RemovePushMediaDataCb("unknown");
  EXPECT_EQ(source().callbackCount(), 1);
  EXPECT_EQ(source().getState(), MediaState::Started);
  EXPECT_TRUE(cameraRunning());
}

TEST_F(MacCameraSourceTest, CallbacksRunInKeyOrderAndOutliveStopAndStart) {
  addDefaultCamera();
  MediaLogCapture log(kLogInfo);
  source().SetPushMediaDataCb(pushed_.callback("b"), "b", true);
  source().SetPushMediaDataCb(pushed_.callback("a"), "a", false);
  EXPECT_TRUE(logged("[Mac] MacCameraSource::SetPushMediaDataCb: 1", kLogInfo));
  EXPECT_TRUE(logged("[Mac] MacCameraSource::SetPushMediaDataCb: 0", kLogInfo));
  ASSERT_TRUE(source().Start().ok());
  deliver(Nv12Image::make(16, 16)->buffer);
  ASSERT_TRUE(source().Stop().ok());
  ASSERT_TRUE(source().Start().ok());
  deliver(Nv12Image::make(16, 16)->buffer);
  EXPECT_EQ(pushed_.keys(), (std::vector<std::string>{"a", "b", "a", "b"}));
}

TEST_F(MacCameraSourceTest, CameraFramesReachTheCallbacksOnTheCaptureQueue) {
  addDefaultCamera();
  std::vector<std::string> labels;
  std::mutex mutex;
  source().SetPushMediaDataCb(
      [&](const VideoFrame* frame) {
        std::lock_guard<std::mutex> lock(mutex);
        labels.push_back(platform::dispatch::currentQueueLabel() + " " + std::to_string(frame->width_) + "x" +
                         std::to_string(frame->height_));
      },
      "a", true);
  source().SetFrameRate(kTestFrameRate);
  ASSERT_TRUE(source().Start().ok());
  stepFrames(3);
  ASSERT_TRUE(source().Stop().ok());
  stepFrames(2);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(labels, std::vector<std::string>(3, "MERVO_Mac_AVCapture_Queue 1280x720"));
}

// ---------------------------------------------------------------------------
// Parameters and the camera choice.

struct ResolutionRow {
  const char* name;
  int32_t width;
  int32_t height;
  bool touchesCamera;
  NqMacCameraSize cameraPreset;
};

void PrintTo(const ResolutionRow& row, std::ostream* os) { *os << row.name; }

const ResolutionRow kResolutionRows[] = {
    {"StoredSizeLeavesTheCameraAlone", 1280, 720, false, {960, 540}},
    {"FullHdGoesToTheCameraPreset", 1920, 1080, true, {1920, 1080}},
    {"WidthAloneChanging", 1281, 720, true, {1280, 720}},
    {"NoLimitsApply", 5000, 3000, true, {1280, 720}},
};

class MacCameraSourceResolutionTest : public MacCameraSourceTest,
                                      public ::testing::WithParamInterface<ResolutionRow> {};

TEST_P(MacCameraSourceResolutionTest, SetsThePresetOnlyForANewSize) {
  const ResolutionRow& row = GetParam();
  MacCameraSource& made = source();
  // A preset the source did not set shows whether it was touched.
  camera_->setPreset(NqMacCameraSize{960, 540});
  MediaLogCapture log(kLogInfo);
  EXPECT_TRUE(made.SetResolution(row.width, row.height).ok());
  EXPECT_TRUE(logged("[Mac] MacCameraSource::SetResolution", kLogInfo));
  EXPECT_EQ(countLinesContaining(kCameraSetPreset), row.touchesCamera ? 1u : 0u);
  if (row.touchesCamera) {
    char requested[64];
    std::snprintf(requested, sizeof(requested), "%s {%d, %d}", kCameraSetPreset, row.width, row.height);
    EXPECT_EQ(countLinesContaining(requested), 1u) << requested;
  }
  EXPECT_EQ(camera_->preset(), row.cameraPreset);
  EXPECT_EQ(made.GetResolution(), std::make_pair(row.width, row.height));
}

INSTANTIATE_TEST_SUITE_P(Rows, MacCameraSourceResolutionTest, ::testing::ValuesIn(kResolutionRows),
                         [](const ::testing::TestParamInfo<ResolutionRow>& info) { return info.param.name; });

TEST_F(MacCameraSourceTest, FrameRateIsStoredAsGivenAndClampedByTheCamera) {
  struct Row {
    const char* name;
    int32_t rate;
    int cameraFrame;
  };
  const Row rows[] = {{"AboveThirty", 45, 30}, {"Zero", 0, 15}, {"InRange", 24, 24}};
  for (const Row& row : rows) {
    MediaLogCapture log(kLogInfo);
    EXPECT_TRUE(source().SetFrameRate(row.rate).ok()) << row.name;
    EXPECT_TRUE(logged("[Mac] MacCameraSource::SetFrameRate: " + std::to_string(row.rate), kLogInfo)) << row.name;
    EXPECT_EQ(source().GetFrameRate(), row.rate) << row.name;
    EXPECT_EQ(camera_->frame(), row.cameraFrame) << row.name;
  }
}

TEST_F(MacCameraSourceTest, EmptyDeviceIdChangesNothing) {
  addDefaultCamera();
  addCamera("cam-2");
  ASSERT_TRUE(source().Start().ok());
  ASSERT_EQ(source().GetCurrentDeviceId(), "cam-1");
  struct Row {
    const char* name;
    Status (*set)(MacCameraSource&);
    const char* logText;
  };
  const Row rows[] = {
      {"NullPointer", [](MacCameraSource& s) { return s.SetCurrentDevice(static_cast<const char*>(nullptr)); },
       "[Mac] MacCameraSource::SetCurrentDevice "},
      {"EmptyText", [](MacCameraSource& s) { return s.SetCurrentDevice(""); },
       "[Mac] MacCameraSource::SetCurrentDevice "},
      {"EmptyString", [](MacCameraSource& s) { return s.SetCurrentDevice(std::string()); },
       "[Mac] MacCameraSource::SetCurrentDevice "},
  };
  for (const Row& row : rows) {
    MediaLogCapture log(kLogInfo);
    EXPECT_TRUE(row.set(source()).ok()) << row.name;
    EXPECT_TRUE(logged(row.logText, kLogInfo)) << row.name;
    EXPECT_EQ(countLinesContaining("setCaptureDeviceWithUniqueID"), 0u) << row.name;
    EXPECT_EQ(countLines(kCameraStopIn), 0u) << row.name;
    EXPECT_TRUE(cameraRunning()) << row.name;
    EXPECT_EQ(source().GetCurrentDeviceId(), "cam-1") << row.name;
  }
}

TEST_F(MacCameraSourceTest, DeviceIdRestartsARunningCaptureOnThatCamera) {
  addDefaultCamera();
  addCamera("cam-2");
  ASSERT_TRUE(source().Start().ok());
  MediaLogCapture log(kLogInfo);
  EXPECT_TRUE(source().SetCurrentDevice("cam-2").ok());
  EXPECT_TRUE(logged("[Mac] MacCameraSource::SetCurrentDevice cam-2", kLogInfo));
  EXPECT_EQ(countLines(kCameraStopIn), 1u);
  EXPECT_EQ(countLines(kCameraStartIn), 1u);
  EXPECT_TRUE(cameraRunning());
  const std::vector<pv::StreamRequest> streams = backend_->runningStreams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].uniqueID, "cam-2");
  EXPECT_EQ(source().GetCurrentDeviceId(), "cam-2");
  EXPECT_EQ(source().getState(), MediaState::Started);
}

TEST_F(MacCameraSourceTest, CurrentDeviceIdIsTheDefaultCameraWhenNoneWasChosen) {
  addCamera("cam-2");
  addDefaultCamera();
  backend_->setDefaultCamera("cam-1");
  MediaLogCapture log(kLogInfo);
  EXPECT_EQ(source().GetCurrentDeviceId(), "cam-1");
  EXPECT_TRUE(logged("[Mac] MacCameraSource::GetCurrentDeviceId cam-1", kLogInfo));
}

}  // namespace
}  // namespace mervo
