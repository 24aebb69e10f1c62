// The share video source on the process-wide share adapter, with fake
// capturers behind the adapter's capturer protocol on the virtual window
// server.
#include "mervo/modules/media_source/mac/mac_share_video_source.h"

#include "mervo/modules/media_source/mac/mac_thumbnails.h"
#include "mervo/modules/media_source/mac/nq_mac_share_adapter.h"
#include "mervo/modules/media_source/mac/share_events_recorder.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/foundation/system_version.h"
#include "platform/screen/virtual_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pv = platform::video;
namespace ps = platform::screen;
using testing::MediaLogCapture;

using testing::ShareEventsRecorder;

// A capturer that records what the adapter asks and reports each state
// change at once, as the window image capturer does.
class FakeCapturer : public NqMacShareProtocol {
 public:
  void setFrame(int32_t) override {}
  void setPreset(const ps::CGSize&) override {}
  void start() override { act("start", kNqMacShareReportStart); }
  void stop() override { act("stop", kNqMacShareReportStop); }
  void pause() override { act("pause", kNqMacShareReportPause); }
  void resume() override { act("resume", kNqMacShareReportResume); }
  // Only recorded, with no state report, so a release shows up in calls() but not among the
  // observer's events.
  void releaseCapturer() override { record("releaseCapturer"); }
  int32_t selectCaptureWindowWithId(uint32_t id) override {
    id_ = id;
    record("select " + std::to_string(id));
    return 0;
  }
  uint32_t getCaptureWindowId() override { return id_; }
  uint64_t tag() override { return tag_; }
  void setTag(uint64_t tag) override { tag_ = tag; }
  const char* className() const override { return "FakeCapturer"; }

  // Sends the buffer through the shared adapter under this capturer's tag, so a test covers the
  // whole path from the adapter to the source's callbacks.
  void deliver(const pv::PixelBufferRef& buffer) {
    NqMacShareAdapter::sharedInstance()->shareOutputImageBuffer(buffer, tag_);
  }
  void report(int64_t type, int32_t reason) {
    NqMacShareAdapter::sharedInstance()->screenCaptureCallback(type, reason);
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  // Records before reporting, so the call is already listed when the report reaches the observer.
  // The report goes back into the adapter while the adapter's own call to the capturer is still
  // running.
  void act(const std::string& name, int64_t type) {
    record(name);
    report(type, kNqMacShareReasonRequested);
  }
  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }
  // Mutable so that the const calls() can lock it and return a copy.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  uint32_t id_ = 0;
  uint64_t tag_ = 0;
};

// The pixels are not filled in, since the tests look only at the sizes of the delivered frames.
pv::PixelBufferRef Nv12(size_t width, size_t height) {
  pv::PixelBufferRef buffer;
  pv::PixelBuffer::create(width, height, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange, &buffer);
  return buffer;
}

// Builds the full chain for each test: virtual display, shared adapter, fake capturer, source and
// recorder. The adapter outlives the test, so its sharing flag and capturer are set at the start
// and cleared again at the end.
class MacShareVideoSourceAdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_ = ps::VirtualScreenBackend::create();
    scopedBackend_ = std::make_unique<ps::ScopedBackend>(backend_);
    backend_->addScreen({kDisplay, {{0, 0}, {1920, 1080}}, 1, "Main", 0xFF000000});
    backend_->setScreenCaptureAccess(true);
    adapter_ = NqMacShareAdapter::sharedInstance();
    adapter_->setBSharing(false);
    display_ = std::make_shared<FakeCapturer>();
    // This tag is the one the adapter chooses for a display on the system version set below;
    // SourceType2SelectsADisplay checks that choice.
    display_->setTag(kNqMacShareApiAVSession);
    adapter_->setSessionCapturer(display_);
    // The fixture has to own the recorder, because the source keeps only weak references to its
    // observers.
    observer_ = std::make_shared<ShareEventsRecorder>();
    source_ = std::make_unique<MacShareVideoSource>();
    source_->SetSourceStatuCb(observer_);
    source_->SetErrorCallback(observer_);
    source_->SetPushMediaDataCb(
        [this](const VideoFrame* frame) {
          std::lock_guard<std::mutex> lock(mutex_);
          sizes_.push_back(std::to_string(frame->width_) + "x" + std::to_string(frame->height_));
        },
        "sink", false);
  }
  void TearDown() override {
    // The source goes first, while the adapter still has the fake, because its destructor may
    // release the capturers. Leaving it to member destruction would be too late: mutex_ and
    // sizes_, which the sink uses, are declared after source_ and so are destroyed before it.
    source_.reset();
    adapter_->setSessionCapturer(nullptr);
    adapter_->setBSharing(false);
  }
  // An ASSERT that fails in here ends only this helper; the calling test runs on, already marked
  // as failed.
  void selectDisplay() {
    MERVOScreenCaptureProperty property;
    property.enableHighLight = false;
    ASSERT_TRUE(source_->SelectCaptureTarget(MacThumbnails::sourceIdHandle(kDisplay), 1, RECT{}, property).ok());
  }
  std::vector<std::string> sizes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sizes_;
  }

  static constexpr ps::CGDirectDisplayID kDisplay = 7;
  MediaLogCapture logs_{kLogInfo};
  platform::foundation::ScopedOperatingSystemVersion version_{{12, 0, 0}};
  std::shared_ptr<ps::VirtualScreenBackend> backend_;
  std::unique_ptr<ps::ScopedBackend> scopedBackend_;
  std::shared_ptr<NqMacShareAdapter> adapter_;
  std::shared_ptr<FakeCapturer> display_;
  std::shared_ptr<ShareEventsRecorder> observer_;
  std::unique_ptr<MacShareVideoSource> source_;
  std::mutex mutex_;
  std::vector<std::string> sizes_;
};

// Any type other than 0 means a display. The adapter receives the folded value, while the log line
// still shows the 2 that was passed in.
TEST_F(MacShareVideoSourceAdapterTest, SourceType2SelectsADisplay) {
  MERVOScreenCaptureProperty property;
  ASSERT_TRUE(source_->SelectCaptureTarget(MacThumbnails::sourceIdHandle(kDisplay), 2, RECT{}, property).ok());
  EXPECT_EQ(adapter_->shareType(), kNqMacShareTypeDisplay);
  EXPECT_EQ(adapter_->apiTag(), kNqMacShareApiAVSession);
  EXPECT_EQ(display_->calls(), std::vector<std::string>{"select 7"});
  EXPECT_EQ(MediaLogCapture::matching("[Mac] windows capture type:2(0window, 1screen) Id:7").size(), 1u);
}

// Follows one full cycle in both directions: calls down to the capturer, reports back up to the
// observer. The 1366 x 768 buffers arrive as 1344 x 768, because 1366 holds 42 whole steps of 32
// and 768 is exactly 24.
TEST_F(MacShareVideoSourceAdapterTest, StatesDriveTheCapturerAndItsReportsReachTheObserver) {
  selectDisplay();
  ASSERT_TRUE(source_->Start().ok());
  display_->deliver(Nv12(1366, 768));
  ASSERT_TRUE(source_->Pause().ok());
  display_->deliver(Nv12(1366, 768));  // the fake still sends: the adapter passes what comes
  ASSERT_TRUE(source_->Resume().ok());
  ASSERT_TRUE(source_->Stop().ok());
  EXPECT_EQ(display_->calls(),
            (std::vector<std::string>{"select 7", "start", "pause", "resume", "stop"}));
  EXPECT_EQ(observer_->events(), (std::vector<std::string>{"started", "paused 0", "resumed 0", "stoped 0"}));
  EXPECT_EQ(sizes(), (std::vector<std::string>{"1344x768", "1344x768"}));
}

// Nothing was started, so the change to Stopping is refused and Stop returns
// kShareSourceStateError. The recorded calls end at the selection, which shows that the adapter
// was not asked to stop.
TEST_F(MacShareVideoSourceAdapterTest, RefusedStopDoesNotCallTheAdapter) {
  selectDisplay();
  EXPECT_EQ(source_->Stop().code(), -120001);
  EXPECT_EQ(display_->calls(), std::vector<std::string>{"select 7"});
}

// The report is sent without a Stop() from the source, as when a capture ends on its own. The
// observer sees reason 1 here, where a requested stop gives 0.
TEST_F(MacShareVideoSourceAdapterTest, CapturerStoppingByItselfReachesTheObserverAsReason1) {
  selectDisplay();
  ASSERT_TRUE(source_->Start().ok());
  display_->report(kNqMacShareReportStop, kNqMacShareReasonCapturerStopped);
  EXPECT_EQ(observer_->events(), (std::vector<std::string>{"started", "stoped 1"}));
  EXPECT_EQ(source_->getState(), MediaState::Started) << "reports leave the source's state alone";
}

// Start() succeeds and the state becomes Started although the capturer never gets a start. The
// error event is the only sign of the refusal, so a caller cannot rely on the returned status for
// it.
TEST_F(MacShareVideoSourceAdapterTest, DeniedPermissionReachesTheErrorObserverAndStartsNothing) {
  backend_->setScreenCaptureAccess(false);
  selectDisplay();
  EXPECT_TRUE(source_->Start().ok());
  EXPECT_EQ(source_->getState(), MediaState::Started);
  EXPECT_EQ(display_->calls(), std::vector<std::string>{"select 7"});
  EXPECT_EQ(observer_->events(), std::vector<std::string>{"error -1308 mac screen share privilege did deny"});
}

// The adapter is started directly because the source no longer exists. Its error callback is still
// installed, but the weak reference inside it has expired, so the recorder, itself still alive,
// hears nothing.
TEST_F(MacShareVideoSourceAdapterTest, ErrorAfterTheSourceIsGoneReachesNobody) {
  backend_->setScreenCaptureAccess(false);
  selectDisplay();
  source_.reset();
  adapter_->start();
  EXPECT_TRUE(observer_->events().empty());
}

// A source that is already Stopped skips releaseCapturer in its destructor, so the recorded calls
// end with the stop.
TEST_F(MacShareVideoSourceAdapterTest, DestroyedWhileStoppedOnlyClearsTheCallbacks) {
  selectDisplay();
  ASSERT_TRUE(source_->Start().ok());
  ASSERT_TRUE(source_->Stop().ok());
  source_.reset();
  EXPECT_EQ(display_->calls(), (std::vector<std::string>{"select 7", "start", "stop"}));
  EXPECT_EQ(MediaLogCapture::matching("ShareVideoSource delete!!").size(), 1u);
  // Frames and reports after clearCallback go nowhere.
  display_->deliver(Nv12(64, 64));
  display_->report(kNqMacShareReportStart, kNqMacShareReasonRequested);
  // A 64 x 64 buffer is large enough to survive the cut to multiples of 32, so an empty list shows
  // that the callback was cleared, not that the frame was dropped for its size.
  EXPECT_TRUE(sizes().empty());
  EXPECT_EQ(observer_->events(), (std::vector<std::string>{"started", "stoped 0"}));
}

// Destroying a running source releases the capturers without a stop call first, and the adapter's
// sharing flag is off afterwards, which leaves it free for the next source.
TEST_F(MacShareVideoSourceAdapterTest, DestroyedWhileStartedReleasesTheCapturers) {
  selectDisplay();
  ASSERT_TRUE(source_->Start().ok());
  source_.reset();
  EXPECT_EQ(display_->calls(), (std::vector<std::string>{"select 7", "start", "releaseCapturer"}));
  EXPECT_FALSE(adapter_->bSharing());
}

}  // namespace
}  // namespace mervo
