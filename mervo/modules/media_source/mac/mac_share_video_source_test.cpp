/*
 * Feeds hand-made pixel buffers, share reports and state calls straight into a MacShareVideoSource
 * and checks what comes out on its push callbacks, status observer, log and getters. A test
 * registers a callback first, then calls OnOutputVideoBuffer, which delivers on the calling
 * thread, so the recorded frames can be read as soon as it returns. The recorder copies each frame
 * during the callback, because the source reuses its frame buffer. The table-driven suites share
 * one fixture and cover the size cut, the state changes and the reports. The last tests pin how
 * removing or replacing a callback behaves while a delivery is under way.
 */
#include "mervo/modules/media_source/mac/mac_share_video_source.h"

#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/share_events_recorder.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pv = platform::video;
using testing::MediaLogCapture;

using testing::ShareEventsRecorder;

// A buffer of the layer (rows aligned to 64 bytes) with a pattern in every
// byte, so a wrong row, column or plane shows.
pv::PixelBufferRef MakeBuffer(size_t width, size_t height, pv::OSType format) {
  pv::PixelBufferRef buffer;
  if (pv::PixelBuffer::create(width, height, format, &buffer) != pv::kCVReturnSuccess) return nullptr;
  buffer->lockBaseAddress(0);
  // A packed format such as BGRA reports no planes; the floor of 1 still runs the loop once, with
  // the image height taken from the argument.
  const size_t planes = std::max<size_t>(buffer->planeCount(), 1);
  for (size_t plane = 0; plane < planes; ++plane) {
    auto* base = static_cast<uint8_t*>(buffer->baseAddressOfPlane(plane));
    const size_t stride = buffer->bytesPerRowOfPlane(plane);
    const size_t rows = buffer->isPlanar() ? buffer->heightOfPlane(plane) : height;
    for (size_t row = 0; row < rows; ++row) {
      // The padding past the image width is filled too, so a copy that ignores the stride shows
      // up. Values wrap at 256: byte 1 of row 2 in plane 1 is 7 + 26 + 5 = 38. Neighbouring bytes
      // differ by 7, so swapped U and V show as well.
      for (size_t i = 0; i < stride; ++i) base[row * stride + i] = static_cast<uint8_t>(i * 7 + row * 13 + plane * 5);
    }
  }
  buffer->unlockBaseAddress(0);
  return buffer;
}

// The I420 image the source must make of a '420f' buffer, by plain loops:
// the first W columns and H rows, chroma pairs split unchanged.
std::vector<uint8_t> ExpectedNv12Cut(pv::PixelBuffer& buffer, size_t w, size_t h) {
  buffer.lockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  // Full luma plus two quarter-size chroma planes: 32 x 32 gives 1024 + 256 + 256 = 1536 bytes.
  // Both sides must be even, or the halved chroma loops would not fill the vector.
  std::vector<uint8_t> out(w * h * 3 / 2);
  const auto* luma = static_cast<const uint8_t*>(buffer.baseAddressOfPlane(0));
  const auto* chroma = static_cast<const uint8_t*>(buffer.baseAddressOfPlane(1));
  const size_t stride = buffer.bytesPerRowOfPlane(0);
  // Copied row by row because the stride can exceed the width: with rows aligned to 64 bytes, 1366
  // columns occupy 1408.
  for (size_t row = 0; row < h; ++row) std::memcpy(&out[row * w], luma + row * stride, w);
  for (size_t row = 0; row < h / 2; ++row) {
    for (size_t col = 0; col < w / 2; ++col) {
      // Chroma arrives as interleaved U, V pairs: the even byte goes to the U plane, which starts
      // at w * h, and the odd byte to the V plane a quarter image later. For 32 x 32 these start
      // at 1024 and 1280.
      out[w * h + row * (w / 2) + col] = chroma[row * buffer.bytesPerRowOfPlane(1) + 2 * col];
      out[w * h + w * h / 4 + row * (w / 2) + col] = chroma[row * buffer.bytesPerRowOfPlane(1) + 2 * col + 1];
    }
  }
  buffer.unlockBaseAddress(pv::kPixelBufferLock_ReadOnly);
  return out;
}

// One frame as a callback saw it, bytes copied during the call.
struct SeenFrame {
  // The label handed to Recorder(), which may differ from the key the callback is registered
  // under.
  std::string key;
  // data_ in this copy still points into the source's own buffer, which the next frame overwrites.
  // Use it for comparing addresses and take the contents from bytes.
  VideoFrame fields;
  std::vector<uint8_t> bytes;
};

// Gives each test a new source in the Created state, an observer that is not attached until a test
// passes it on, and a thread-safe list of the frames seen. The log capture is a member, so it
// already exists when SetUp builds the source.
class MacShareVideoSourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    observer_ = std::make_shared<ShareEventsRecorder>();
    source_ = std::make_unique<MacShareVideoSource>();
  }

  // Makes a callback that files frames under the given label. Registering two labels under one key
  // tells a replaced callback from its replacement.
  VideoFrameCallback Recorder(const std::string& key) {
    return [this, key](const VideoFrame* frame) {
      // Deliveries may run on another thread while the test body counts frames.
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back({key, *frame, std::vector<uint8_t>(frame->data_, frame->data_ + frame->length_)});
    };
  }
  // Returns a copy taken under the lock, so the caller can walk it while further frames are added.
  std::vector<SeenFrame> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  // Takes mutex_ through seen(), so it must not be called with that mutex held: std::mutex is not
  // recursive.
  size_t countFor(const std::string& key) {
    const std::vector<SeenFrame> all = seen();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const SeenFrame& f) { return f.key == key; }));
  }

  MediaLogCapture logs_{kLogInfo};
  std::shared_ptr<ShareEventsRecorder> observer_;
  std::unique_ptr<MacShareVideoSource> source_;
  std::mutex mutex_;
  std::vector<SeenFrame> seen_;
};

struct CutCase {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits or
  // underscores.
  const char* name;
  size_t width;
  size_t height;
  size_t cutWidth;  // 0: dropped
  // Not looked at when cutWidth is 0.
  size_t cutHeight;
};

class MacShareVideoSourceNv12CutTest : public MacShareVideoSourceTest,
                                       public ::testing::WithParamInterface<CutCase> {};

TEST_P(MacShareVideoSourceNv12CutTest, CopiesTheCutPlanesUnchanged) {
  const CutCase& c = GetParam();
  source_->SetPushMediaDataCb(Recorder("a"), "a", false);
  const pv::PixelBufferRef buffer = MakeBuffer(c.width, c.height, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  ASSERT_TRUE(buffer);
  source_->OnOutputVideoBuffer(buffer.get());
  // Checked before the branch below, so the dropped sizes must leave the buffer unlocked too.
  // MakeBuffer has already released its own lock, so the count starts from zero.
  EXPECT_EQ(buffer->lockCount(), 0) << "the source unlocks what it locked";
  const std::vector<SeenFrame> frames = seen();
  if (c.cutWidth == 0) {
    EXPECT_TRUE(frames.empty());
    return;
  }
  ASSERT_EQ(frames.size(), 1u);
  const VideoFrame& f = frames[0].fields;
  EXPECT_EQ(f.width_, static_cast<int32_t>(c.cutWidth));
  EXPECT_EQ(f.height_, static_cast<int32_t>(c.cutHeight));
  EXPECT_EQ(f.length_, static_cast<int32_t>(c.cutWidth * c.cutHeight * 3 / 2));
  EXPECT_EQ(frames[0].bytes, ExpectedNv12Cut(*buffer, c.cutWidth, c.cutHeight));
}

// Each side is rounded down to a multiple of 32 by itself: 1366 = 42 * 32 + 22 gives 1344, and
// 1080 = 33 * 32 + 24 gives 1056. A side of 31 rounds to 0, which drops the frame however large
// the other side is.
INSTANTIATE_TEST_SUITE_P(
    Sizes, MacShareVideoSourceNv12CutTest,
    ::testing::Values(CutCase{"Wide1366CutTo1344", 1366, 768, 1344, 768},
                      CutCase{"FullHdHeightCutTo1056", 1920, 1080, 1920, 1056},
                      CutCase{"Exact32KeptWhole", 32, 32, 32, 32},
                      CutCase{"OddSidesCutDown", 97, 65, 96, 64},
                      CutCase{"Width31Dropped", 31, 1000, 0, 0},
                      CutCase{"Height31Dropped", 1000, 31, 0, 0}),
    [](const ::testing::TestParamInfo<CutCase>& info) { return info.param.name; });

TEST_F(MacShareVideoSourceTest, A1366x768BufferGivesTheLengthOfA1344x768Image) {
  source_->SetPushMediaDataCb(Recorder("a"), "a", false);
  const pv::PixelBufferRef buffer = MakeBuffer(1366, 768, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  source_->OnOutputVideoBuffer(buffer.get());
  ASSERT_EQ(seen().size(), 1u);
  // 1344 * 768 = 1032192 luma bytes plus twice 258048 for chroma. The uncut 1366 x 768 image would
  // have given 1573632.
  EXPECT_EQ(seen()[0].fields.length_, 1548288);
}

TEST_F(MacShareVideoSourceTest, FrameRecordCarriesI420AndTheFixedFields) {
  source_->SetPushMediaDataCb(Recorder("a"), "a", false);
  const pv::PixelBufferRef buffer = MakeBuffer(640, 480, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  source_->OnOutputVideoBuffer(buffer.get());
  source_->OnOutputVideoBuffer(buffer.get());
  const std::vector<SeenFrame> frames = seen();
  ASSERT_EQ(frames.size(), 2u);
  const VideoFrame& f = frames[0].fields;
  EXPECT_EQ(f.format_, kVideoFormatI420);
  EXPECT_EQ(f.buffer_type_, 0);
  EXPECT_EQ(f.texture_id_, -1);
  EXPECT_EQ(f.timestamp_, 0);
  EXPECT_EQ(f.rotation_, 0);
  // The record's rate is a fixed 20 and independent of GetFrameRate(), which reads 10.
  EXPECT_EQ(f.frame_rate_, 20);
  EXPECT_EQ(f.user_frame_rate_, 20);
  EXPECT_EQ(f.opaque_, 0);
  EXPECT_EQ(f.extra_, 0);
  EXPECT_EQ(frames[1].fields.data_, f.data_) << "one frame buffer, reused while the size stays";
}

TEST_F(MacShareVideoSourceTest, NullAndOtherFormatsAreIgnored) {
  source_->SetPushMediaDataCb(Recorder("a"), "a", false);
  source_->OnOutputVideoBuffer(nullptr);
  // 64 x 64 would pass the size cut, so the format alone causes the drop. Three-plane 4:2:0 input
  // is refused even though the output has that layout itself.
  const pv::PixelBufferRef planar = MakeBuffer(64, 64, pv::kPixelFormatType_420YpCbCr8Planar);
  source_->OnOutputVideoBuffer(planar.get());
  EXPECT_TRUE(seen().empty());
}

// Full-range BT.601 of one pixel, the '420f' range the display capture gives.
struct Yuv {
  // Kept unrounded, so the comparison measures the source's rounding and not this reference's.
  double y, u, v;
};
// Grey keeps its level in y and gives 128 for u and v. Nothing is clamped: pure red (255, 0, 0)
// gives y = 76.2, u = 85.0 and v = 255.5, half a step above what a byte holds, which the tolerance
// absorbs.
Yuv FullRange601(double r, double g, double b) {
  return {0.299 * r + 0.587 * g + 0.114 * b, 128 - 0.168736 * r - 0.331264 * g + 0.5 * b,
          128 + 0.5 * r - 0.418688 * g - 0.081312 * b};
}

TEST_F(MacShareVideoSourceTest, BgraBufferIsConvertedToFullRangeI420AndCut) {
  source_->SetPushMediaDataCb(Recorder("a"), "a", false);
  // Colour constant over 2 x 2 blocks, so chroma needs no averaging rule.
  const size_t width = 1366;
  const size_t height = 100;
  pv::PixelBufferRef buffer;
  ASSERT_EQ(pv::PixelBuffer::create(width, height, pv::kPixelFormatType_32BGRA, &buffer), pv::kCVReturnSuccess);
  // Channel 0 is red, 1 green, 2 blue, the reverse of the byte order in memory. Halving col and
  // row makes the blocks: columns 2 and 3 of rows 0 and 1 all get 37, 122, 207.
  auto colour = [](size_t col, size_t row, int channel) {
    return static_cast<uint8_t>(((col / 2) * 37 + (row / 2) * 11 + channel * 85) & 0xFF);
  };
  buffer->lockBaseAddress(0);
  auto* base = static_cast<uint8_t*>(buffer->baseAddress());
  for (size_t row = 0; row < height; ++row) {
    for (size_t col = 0; col < width; ++col) {
      // Uses the buffer's own row size, since rows may be padded beyond width * 4.
      uint8_t* px = base + row * buffer->bytesPerRow() + col * 4;
      px[0] = colour(col, row, 2);  // B
      px[1] = colour(col, row, 1);  // G
      px[2] = colour(col, row, 0);  // R
      px[3] = 255;
    }
  }
  buffer->unlockBaseAddress(0);
  source_->OnOutputVideoBuffer(buffer.get());
  const std::vector<SeenFrame> frames = seen();
  ASSERT_EQ(frames.size(), 1u);
  // 1366 and 100 rounded down to multiples of 32.
  const size_t w = 1344;
  const size_t h = 96;
  ASSERT_EQ(frames[0].fields.width_, static_cast<int32_t>(w));
  ASSERT_EQ(frames[0].fields.height_, static_cast<int32_t>(h));
  ASSERT_EQ(frames[0].bytes.size(), w * h * 3 / 2);
  const std::vector<uint8_t>& out = frames[0].bytes;
  // The largest error over all three planes is gathered and checked once, instead of one assertion
  // for each of the many samples.
  double worst = 0;
  for (size_t row = 0; row < h; ++row) {
    for (size_t col = 0; col < w; ++col) {
      const Yuv e = FullRange601(colour(col, row, 0), colour(col, row, 1), colour(col, row, 2));
      worst = std::max(worst, std::fabs(out[row * w + col] - e.y));
      // One chroma sample serves a 2 x 2 block, so it is compared at the block's top left pixel.
      // Row 2, column 4 maps to index 1 * 672 + 2 = 674.
      if (row % 2 == 0 && col % 2 == 0) {
        const size_t c = (row / 2) * (w / 2) + col / 2;
        worst = std::max(worst, std::fabs(out[w * h + c] - e.u));
        worst = std::max(worst, std::fabs(out[w * h + w * h / 4 + c] - e.v));
      }
    }
  }
  // Leaves room for rounding but not for the wrong range: the first pixel (0, 85, 170) has y =
  // 69.3 in full range and would be about 75.5 in video range.
  EXPECT_LE(worst, 2.0);
}

struct StateStep {
  enum Op { kStart, kPause, kResume, kStop } op;
  int32_t code;           // 0: OK
  // With a non-zero code this is compared with the status message. With code 0 it names a log line
  // that must appear once, and an empty text means there is no further line to check.
  const char* text;       // the status message or the ignore log line
  // Checked after refused steps as well, which must leave the state as it was.
  MediaState stateAfter;
};

struct StateCase {
  const char* name;
  std::vector<StateStep> steps;
};

class MacShareVideoSourceStateTest : public MacShareVideoSourceTest,
                                     public ::testing::WithParamInterface<StateCase> {
 protected:
  // The line each operation logs first, refused or not.
  std::string EntryLine(StateStep::Op op) const {
    char address[32];
    // The address ties the start, resume and stop lines to this very source; the pause line
    // carries none.
    std::snprintf(address, sizeof(address), "%p", static_cast<const void*>(source_.get()));
    switch (op) {
      case StateStep::kStart: return std::string("MacShareVideoSource start() ") + address;
      case StateStep::kPause: return "MacShareVideoSource :: Pause()";
      case StateStep::kResume: return std::string("MacShareVideoSource Resume() ") + address;
      case StateStep::kStop: return std::string("MacShareVideoSource stopImpl ") + address;
    }
    return {};
  }
};

TEST_P(MacShareVideoSourceStateTest, FollowsTheStateTable) {
  for (const StateStep& step : GetParam().steps) {
    // Without clearing, a second Start() in the same case would find two entry lines and fail the
    // count of one.
    MediaLogCapture::clear();
    Status status;
    switch (step.op) {
      case StateStep::kStart: status = source_->Start(); break;
      case StateStep::kPause: status = source_->Pause(); break;
      case StateStep::kResume: status = source_->Resume(); break;
      case StateStep::kStop: status = source_->Stop(); break;
    }
    EXPECT_EQ(MediaLogCapture::matching(EntryLine(step.op)).size(), 1u) << EntryLine(step.op);
    EXPECT_EQ(status.code(), step.code);
    if (step.code != 0) {
      EXPECT_EQ(status.message(), step.text);
    } else if (step.text[0] != '\0') {
      EXPECT_EQ(MediaLogCapture::matching(step.text).size(), 1u) << step.text;
    }
    EXPECT_EQ(source_->getState(), step.stateAfter);
  }
}

using S = StateStep;
// Repeating Start, Pause or Stop in the state it leads to returns OK, logs an ignore line and
// changes nothing, whereas Resume while started is an error. A paused source can be resumed or
// stopped but not started; a stopped one can be started again. Before the first start, Pause and
// Stop are refused and the state stays Created.
INSTANTIATE_TEST_SUITE_P(
    Rows, MacShareVideoSourceStateTest,
    ::testing::Values(
        StateCase{"StartTwiceIgnoresTheSecond",
                  {{S::kStart, 0, "", MediaState::Started},
                   {S::kStart, 0, "Share Video Source has started, ignore this operation", MediaState::Started}}},
        StateCase{"ResumeWhileStartedRefused",
                  {{S::kStart, 0, "", MediaState::Started},
                   {S::kResume, -120001, "MacShareVideoSource::Resume error", MediaState::Started}}},
        StateCase{"StopBeforeStartRefused",
                  {{S::kStop, -120001, "Share Video Source stop error", MediaState::Created}}},
        StateCase{"PauseBeforeStartRefused",
                  {{S::kPause, -120001, "Share Video Source Pause error", MediaState::Created}}},
        StateCase{"PauseTwiceThenResume",
                  {{S::kStart, 0, "", MediaState::Started},
                   {S::kPause, 0, "", MediaState::Pased},
                   {S::kPause, 0, "Share Video Source has paused, ignore this operation", MediaState::Pased},
                   {S::kResume, 0, "", MediaState::Started}}},
        StateCase{"StartWhilePausedRefused",
                  {{S::kStart, 0, "", MediaState::Started},
                   {S::kPause, 0, "", MediaState::Pased},
                   {S::kStart, -120001, "Mac Share Video Source Start error", MediaState::Pased}}},
        StateCase{"StopTwiceThenStartAgain",
                  {{S::kStart, 0, "", MediaState::Started},
                   {S::kStop, 0, "", MediaState::Stopped},
                   {S::kStop, 0, "Share Video Source has stopped, ignore this operation", MediaState::Stopped},
                   {S::kStart, 0, "", MediaState::Started}}},
        StateCase{"StopWhilePaused",
                  {{S::kStart, 0, "", MediaState::Started},
                   {S::kPause, 0, "", MediaState::Pased},
                   {S::kStop, 0, "", MediaState::Stopped}}}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return info.param.name; });

struct ReportCase {
  const char* name;
  int64_t type;
  int32_t reason;
  const char* event;  // "" : nobody hears it
};

class MacShareVideoSourceReportTest : public MacShareVideoSourceTest,
                                      public ::testing::WithParamInterface<ReportCase> {};

TEST_P(MacShareVideoSourceReportTest, ReachesTheStatusObserver) {
  const ReportCase& c = GetParam();
  source_->SetSourceStatuCb(observer_);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] MacShareVideoSource::SetSourceStatuCb").size(), 1u);
  source_->OnScreenShare(c.type, c.reason);
  const std::vector<std::string> events = observer_->events();
  if (c.event[0] == '\0') {
    EXPECT_TRUE(events.empty());
  } else {
    // Comparing the whole list also catches a report delivered twice.
    EXPECT_EQ(events, std::vector<std::string>{c.event});
  }
  EXPECT_EQ(source_->getState(), MediaState::Created) << "reports leave the source's state alone";
}

// Types 1 to 4 map to started, stopped, paused and resumed, and the reason is passed on for all
// but started. Types 0 and 5 sit just outside that range and must be swallowed. The event texts
// must match the recorder's spelling.
INSTANTIATE_TEST_SUITE_P(Rows, MacShareVideoSourceReportTest,
                         ::testing::Values(ReportCase{"StartWithoutReason", 1, 0, "started"},
                                           ReportCase{"StopWithReason1", 2, 1, "stoped 1"},
                                           ReportCase{"PauseWithReason0", 3, 0, "paused 0"},
                                           ReportCase{"ResumeWithReason2", 4, 2, "resumed 2"},
                                           ReportCase{"Type5ReachesNobody", 5, 0, ""},
                                           ReportCase{"Type0ReachesNobody", 0, 0, ""}),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return info.param.name; });

TEST_F(MacShareVideoSourceTest, ReportAfterTheObserverIsGoneIsDropped) {
  source_->SetSourceStatuCb(observer_);
  std::weak_ptr<ShareEventsRecorder> weak = observer_;
  // Drops the fixture's reference while the source still has the observer set. The weak pointer
  // expiring shows that the source does not keep its observer alive, so a report has to cope with
  // one that is gone.
  observer_.reset();
  source_->OnScreenShare(1, 0);
  EXPECT_TRUE(weak.expired());
}

// Requested sizes go up to a multiple of 8, unlike delivered frames, which are cut down to
// multiples of 32: 1366 becomes 171 * 8 = 1368 and 767 becomes 96 * 8 = 768. Setting a frame rate
// of 60 returns OK, and the getter still reads 10.
TEST_F(MacShareVideoSourceTest, ResolutionIsRoundedUpToMultiplesOf8) {
  EXPECT_EQ(source_->GetResolution(), std::make_pair(1920, 1080));
  EXPECT_EQ(source_->GetFrameRate(), 10);
  EXPECT_TRUE(source_->SetResolution(1366, 767).ok());
  EXPECT_EQ(source_->GetResolution(), std::make_pair(1368, 768));
  EXPECT_TRUE(source_->SetFrameRate(60).ok());
  EXPECT_EQ(source_->GetFrameRate(), 10);
}

TEST_F(MacShareVideoSourceTest, SelectionLogsTheTypeAsGiven) {
  MERVOScreenCaptureProperty property;
  property.highLightWidth = 7;
  property.highLightColor = 255;
  // Type 2 is neither of the two values the log line names, yet the call succeeds and logs the 2
  // unchanged. The border flag of 1 comes from the property's default, as the test sets just width
  // and colour.
  EXPECT_TRUE(source_->SelectCaptureTarget(MacThumbnails::sourceIdHandle(69), 2, RECT{}, property).ok());
  EXPECT_EQ(MediaLogCapture::matching("[Mac] windows capture type:2(0window, 1screen) Id:69 border:1 width:7 "
                                      "color:255")
                .size(),
            1u);
}

TEST_F(MacShareVideoSourceTest, AKeyTwiceCountsOnceAndItsRemovalStopsTheSource) {
  // Started first, so that the final check shows a real change from Started to Stopped when the
  // last callback goes.
  ASSERT_TRUE(source_->Start().ok());
  source_->SetPushMediaDataCb(Recorder("a"), "a", false);
  source_->SetPushMediaDataCb(Recorder("b"), "a", false);
  EXPECT_EQ(source_->callbackCount(), 1);
  const pv::PixelBufferRef buffer = MakeBuffer(64, 64, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  source_->OnOutputVideoBuffer(buffer.get());
  EXPECT_EQ(countFor("b"), 1u) << "the second registration replaced the first";
  EXPECT_EQ(countFor("a"), 0u);
  source_->RemovePushMediaDataCb("a");
  EXPECT_EQ(source_->callbackCount(), 0);
  EXPECT_EQ(source_->getState(), MediaState::Stopped);
}

TEST_F(MacShareVideoSourceTest, RemovalOfAnUnknownKeyKeepsTheSourceRunning) {
  ASSERT_TRUE(source_->Start().ok());
  source_->SetPushMediaDataCb(Recorder("a"), "a", false);
  // Removing a key that is not registered must not count as emptying the table, which would stop
  // the source.
  source_->RemovePushMediaDataCb("z");
  EXPECT_EQ(source_->callbackCount(), 1);
  EXPECT_EQ(source_->getState(), MediaState::Started);
}

// A removal from another thread while a delivery holds the callback lock:
// it does not wait, that delivery still reaches the removed callback, the
// next one does not, and emptying the table there leaves the source running.
TEST_F(MacShareVideoSourceTest, RemovalDuringADeliveryTakesEffectAfterIt) {
  ASSERT_TRUE(source_->Start().ok());
  // Guards inside and removed, the two flags by which the delivery thread and the test thread take
  // turns.
  std::mutex gate;
  std::condition_variable cv;
  bool inside = false;
  bool removed = false;
  source_->SetPushMediaDataCb(
      [&](const VideoFrame*) {
        std::unique_lock<std::mutex> lock(gate);
        // Relies on "a" being called before "b" within a delivery; otherwise this would return at
        // once and the test thread would wait for inside forever. It also keeps a later delivery
        // from blocking, should "a" still be registered.
        if (countFor("b") != 0) return;  // only the first delivery waits
        inside = true;
        cv.notify_all();
        // Waiting releases gate, so the test thread can go on, while the source's delivery stays
        // held open inside this callback.
        cv.wait(lock, [&] { return removed; });
      },
      "a", false);
  source_->SetPushMediaDataCb(Recorder("b"), "b", false);
  const pv::PixelBufferRef buffer = MakeBuffer(64, 64, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  std::thread delivery([&] { source_->OnOutputVideoBuffer(buffer.get()); });
  {
    std::unique_lock<std::mutex> lock(gate);
    cv.wait(lock, [&] { return inside; });
  }
  // If a removal waited for the delivery to end, the test would hang here, because removed is set
  // only after both calls return.
  source_->RemovePushMediaDataCb("b");
  source_->RemovePushMediaDataCb("a");
  {
    // Set under gate so that the wake-up cannot fall between the waiter's check of the flag and
    // its going to sleep.
    std::lock_guard<std::mutex> lock(gate);
    removed = true;
  }
  cv.notify_all();
  delivery.join();
  EXPECT_EQ(countFor("b"), 1u) << "the delivery under way still called it";
  source_->OnOutputVideoBuffer(buffer.get());
  EXPECT_EQ(countFor("b"), 1u) << "the next delivery did not";
  EXPECT_EQ(source_->callbackCount(), 0);
  // Contrast with a removal outside a delivery, where losing the last callback stops the source.
  EXPECT_EQ(source_->getState(), MediaState::Started);
}

TEST_F(MacShareVideoSourceTest, RemovalFromInsideItsOwnCallbackWaitsForTheDeliveryEnd) {
  // The removal runs on the thread that is delivering, so waiting for the delivery to finish would
  // block it on itself.
  source_->SetPushMediaDataCb([&](const VideoFrame*) { source_->RemovePushMediaDataCb("a"); }, "a", false);
  source_->SetPushMediaDataCb(Recorder("b"), "b", false);
  const pv::PixelBufferRef buffer = MakeBuffer(64, 64, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  source_->OnOutputVideoBuffer(buffer.get());
  EXPECT_EQ(countFor("b"), 1u) << "the walk went on after the removal";
  // The queued removal has been carried out by the time OnOutputVideoBuffer returns, with no
  // further frame needed.
  EXPECT_EQ(source_->callbackCount(), 1);
  source_->OnOutputVideoBuffer(buffer.get());
  EXPECT_EQ(countFor("b"), 2u);
}

// A key removed from inside a delivery and registered again before that
// delivery ends keeps its new callback: the queued removal is withdrawn.
TEST_F(MacShareVideoSourceTest, RegistrationAfterAQueuedRemovalOfTheSameKeyStays) {
  // Limits the swap to the first delivery, so the second one shows what that swap left behind.
  bool first = true;
  source_->SetPushMediaDataCb(
      [&](const VideoFrame*) {
        if (!first) return;
        first = false;
        source_->RemovePushMediaDataCb("b");
        // Unlike a removal, a registration made during a delivery acts at once: the walk is still
        // at "a", so when it reaches "b" it finds the new callback.
        source_->SetPushMediaDataCb(Recorder("b2"), "b", false);
      },
      "a", false);
  source_->SetPushMediaDataCb(Recorder("b1"), "b", false);
  const pv::PixelBufferRef buffer = MakeBuffer(64, 64, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
  source_->OnOutputVideoBuffer(buffer.get());
  source_->OnOutputVideoBuffer(buffer.get());
  // The old callback was replaced before the first walk got to it. The new one sees both
  // deliveries; had the queued removal still been applied, it would have seen one frame and the
  // table would hold one callback instead of two.
  EXPECT_EQ(countFor("b1"), 0u);
  EXPECT_EQ(countFor("b2"), 2u) << "the new registration outlived the end of the first delivery";
  EXPECT_EQ(source_->callbackCount(), 2);
}

}  // namespace
}  // namespace mervo
