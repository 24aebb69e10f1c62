/*
 * Drives CameraDetection with virtual cameras and checks the events its callback receives, their
 * order and the log lines. A table row prepares cameras, drains the main queue, starts detection,
 * clears the log, acts, drains again and then checks. The recorder also notes which streams are
 * open at the moment of an event, which lets a row prove that capture had moved before the report
 * arrived.
 */
#include "mervo/modules/device_manager/mac/camera_detection.h"

#include "mervo/modules/device_manager/mac/device_detection_recorder.h"
#include "mervo/modules/device_manager/mac/nq_mac_video_deveice_obser.h"
#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/dispatch/main_queue.h"
#include "platform/video/capture/capture_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace mervo {
namespace {

namespace pd = platform::dispatch;
namespace pv = platform::video;
using testing::DetectionRecorder;
using testing::MediaLogCapture;

using Texts = std::vector<std::string>;

// A backend whose devices offer only sound: the layer announces them like
// cameras, but they have no video.
class SoundOnlyBackend final : public pv::CameraBackend {
 public:
  // Announces the device through the base class while cameras() stays empty, so the connection
  // notice is the only place where this device appears.
  void plug(const std::string& uniqueID, bool connected) {
    pv::CameraDescription device;
    device.uniqueID = uniqueID;
    device.localizedName = uniqueID;
    device.mediaTypes = {pv::kMediaTypeAudio};
    reportConnection(device, connected);
  }
  std::string name() const override { return "sound-only"; }
  std::vector<pv::CameraDescription> cameras() override { return {}; }
  std::string defaultCameraUniqueID() override { return std::string(); }
  pv::AuthorizationStatus authorizationStatus(const std::string&) override {
    return pv::AuthorizationStatus::Authorized;
  }
  int openStream(const pv::StreamRequest&, pv::StreamClient*, std::unique_ptr<pv::CameraStream>*) override {
    return -1;
  }
};

// The ids of the streams open now, joined by spaces.
std::string openStreams(const pv::VirtualCameraBackend& backend) {
  std::string out;
  for (const pv::StreamRequest& request : backend.runningStreams()) out += (out.empty() ? "" : " ") + request.uniqueID;
  return out;
}

class CameraDetectionTest : public testing::VirtualCameraTest {
 public:
  using VirtualCameraTest::backend_;
  using VirtualCameraTest::camera_;
  using VirtualCameraTest::operations;

  void SetUp() override {
    VirtualCameraTest::SetUp();
    // The probe's text is kept with the recorded event, so it shows the streams as they were
    // during the callback and not after the drain. The lambda holds its own copy of the backend
    // pointer.
    recorder_.setProbe([backend = backend_] { return "streams:" + openStreams(*backend); });
  }
  void TearDown() override {
    // The reporter goes while the recorder it points to and the camera layer it observes still
    // exist.
    detection_.reset();
    VirtualCameraTest::TearDown();
  }

  void startDetection() {
    detection_ = std::make_unique<CameraDetection>();
    detection_->SetDeviceCallback(&recorder_);
  }

  void add(const std::string& uniqueID) { addCamera(uniqueID); }
  void remove(const std::string& uniqueID) { ASSERT_TRUE(backend_->removeCamera(uniqueID)); }
  // Runs what the camera layer's notifications queued on the main queue.
  static void runMain() { pd::runMainQueueUntilIdle(); }

  MediaLogCapture log_;
  DetectionRecorder recorder_;
  DetectionRecorder second_;
  std::unique_ptr<CameraDetection> detection_;
  // Free for a row's own use.
  std::vector<size_t> counts_;
};

// A row may leave before null, but not act or expect, which the test calls unchecked.
struct CameraRow {
  const char* name;
  // Cameras and capture before the reporter starts.
  std::function<void(CameraDetectionTest&)> before;
  std::function<void(CameraDetectionTest&)> act;
  std::function<void(CameraDetectionTest&)> expect;
};

// gtest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const CameraRow& row, std::ostream* os) { *os << row.name; }

class CameraDetectionTableTest : public CameraDetectionTest, public ::testing::WithParamInterface<CameraRow> {};

TEST_P(CameraDetectionTableTest, Row) {
  const CameraRow& row = GetParam();
  if (row.before) row.before(*this);
  // Uses up the notices of cameras added by before, so the reporter starts with none of them
  // pending and the row sees just what act causes.
  runMain();
  startDetection();
  // Drops the lines logged while starting, so that counts of matching lines in expect cover the
  // act alone.
  MediaLogCapture::clear();
  row.act(*this);
  runMain();
  row.expect(*this);
}

// Leaves capture running on inUse with both cameras present. cam-a is added first and is the
// default that capture falls back to when cam-b is pulled.
void twoCamerasCaptureOn(CameraDetectionTest& f, const std::string& inUse) {
  f.add("cam-a");
  f.add("cam-b");
  NqMacCamera::setCaptureDeviceWithUniqueID(inUse);
  ASSERT_EQ(f.camera_->startRunning(), 0);
  ASSERT_EQ(openStreams(*f.backend_), inUse);
}

size_t startsOf(const CameraDetectionTest& f) { return f.operations(pv::CameraCallKind::StartRunning).size(); }

const CameraRow kRows[] = {
    {"ConnectedCameraIsReportedAddedOnTheMainQueueOnly", nullptr,
     [](CameraDetectionTest& f) {
       f.add("cam-usb");
       EXPECT_EQ(f.recorder_.count(), 0u) << "the report hops to the main queue";
     },
     [](CameraDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{"change cam-usb 2 0"});
       EXPECT_TRUE(f.recorder_.events()[0].onMain);
       EXPECT_EQ(MediaLogCapture::matching("[Mac] OnDeviceChange cam-usb camera add").size(), 1u);
       EXPECT_EQ(f.detection_->lastDeviceId(), "cam-usb");
     }},
    {"CameraInUsePulledMovesCaptureToTheDefaultBeforeTheRemovalReport",
     [](CameraDetectionTest& f) { twoCamerasCaptureOn(f, "cam-b"); },
     [](CameraDetectionTest& f) { f.remove("cam-b"); },
     [](CameraDetectionTest& f) {
       const auto events = f.recorder_.events();
       ASSERT_EQ(f.recorder_.texts(), Texts{"change cam-b 2 1"});
       EXPECT_EQ(events[0].probe, "streams:cam-a") << "capture was on the default camera when the report came";
       EXPECT_EQ(NqMacCamera::getCaptureDeviceUniqueID(), "cam-a");
       EXPECT_EQ(MediaLogCapture::matching("[Mac] OnDeviceChange cam-b camera remove").size(), 1u);
     }},
    {"OtherCameraPulledIsOnlyReported", [](CameraDetectionTest& f) { twoCamerasCaptureOn(f, "cam-a"); },
     [](CameraDetectionTest& f) {
       // The preparation has already started capture, so the row compares with this count and not
       // with zero.
       f.counts_.push_back(startsOf(f));
       f.remove("cam-b");
     },
     [](CameraDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{"change cam-b 2 1"});
       EXPECT_EQ(f.recorder_.events()[0].probe, "streams:cam-a");
       EXPECT_EQ(startsOf(f), f.counts_[0]) << "capture was not restarted";
       EXPECT_TRUE(MediaLogCapture::matching("exchangeDeviceRestart").empty());
     }},
    {"PulledDefaultCameraWhileNoneCapturesIsReportedWithoutAStart",
     [](CameraDetectionTest& f) { f.add("cam-a"); },
     [](CameraDetectionTest& f) { f.remove("cam-a"); },
     [](CameraDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{"change cam-a 2 1"});
       EXPECT_TRUE(f.operations(pv::CameraCallKind::StartRunning).empty());
     }},
    {"AggregateAudioDeviceIdIsDroppedBothWays", nullptr,
     [](CameraDetectionTest& f) {
       f.add("VPAUAggregateAudioDevice-0x1");
       // Drained here so that the addition is handled on its own before the removal is queued.
       CameraDetectionTest::runMain();
       f.remove("VPAUAggregateAudioDevice-0x1");
     },
     [](CameraDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{});
       EXPECT_TRUE(MediaLogCapture::matching("OnDeviceChange").empty());
     }},
    {"DeviceWithoutVideoIsDroppedBothWays", nullptr,
     [](CameraDetectionTest& f) {
       {
         auto sound = std::make_shared<SoundOnlyBackend>();
         // The sound-only backend is installed just for this block. Both notices are drained
         // before it goes, and the f.add after the block works on the camera backend again.
         pv::ScopedBackend scoped(sound);
         sound->plug("usb-headset-mic", true);
         CameraDetectionTest::runMain();
         sound->plug("usb-headset-mic", false);
         CameraDetectionTest::runMain();
       }
       // The same id as a camera is reported: only the missing video dropped it.
       f.add("usb-headset-mic");
     },
     [](CameraDetectionTest& f) { EXPECT_EQ(f.recorder_.texts(), Texts{"change usb-headset-mic 2 0"}); }},
    {"EveryReportReplacesTheLastId", nullptr,
     [](CameraDetectionTest& f) {
       f.add("cam-a");
       f.add("cam-b");
       // The last id follows the last report, removals included: after cam-a, cam-b and the
       // removal of cam-a it reads cam-a, a camera no longer present.
       f.remove("cam-a");
     },
     [](CameraDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), (Texts{"change cam-a 2 0", "change cam-b 2 0", "change cam-a 2 1"}));
       EXPECT_EQ(f.detection_->lastDeviceId(), "cam-a");
     }},
    {"SecondCallbackReplacesTheFirst", nullptr,
     [](CameraDetectionTest& f) {
       f.add("cam-a");
       // A report looks up the callback when it runs, not when it is queued. Without this drain
       // cam-a's report could reach the second recorder.
       CameraDetectionTest::runMain();
       f.detection_->SetDeviceCallback(&f.second_);
       f.add("cam-b");
     },
     [](CameraDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{"change cam-a 2 0"});
       EXPECT_EQ(f.second_.texts(), Texts{"change cam-b 2 0"});
     }},
    {"ReportQueuedWhenTheReporterGoesNeverArrives", nullptr,
     [](CameraDetectionTest& f) {
       f.add("cam-a");
       f.remove("cam-a");
       // Both reports are still queued at this point. The drain after act finds the block detached
       // and the link cut, so neither the recorder nor the log sees them.
       f.detection_.reset();
     },
     [](CameraDetectionTest& f) {
       EXPECT_EQ(f.recorder_.texts(), Texts{});
       EXPECT_TRUE(MediaLogCapture::matching("OnDeviceChange").empty());
       EXPECT_EQ(MediaLogCapture::matching("[Mac] CameraDetection::~CameraDetection").size(), 1u);
     }},
};

// The row name becomes part of the gtest name, so it must be unique in the table and use letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Camera, CameraDetectionTableTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CameraRow>& info) { return info.param.name; });

TEST_F(CameraDetectionTest, NothingIsReportedBeforeTheCallbackIsSet) {
  // Built by hand because startDetection sets the callback at once.
  detection_ = std::make_unique<CameraDetection>();
  add("cam-a");
  runMain();
  // cam-a's notice was used up by the drain above while no block was set. The drain that follows
  // would expose a late replay of it.
  detection_->SetDeviceCallback(&recorder_);
  runMain();
  EXPECT_EQ(recorder_.texts(), Texts{});
  EXPECT_EQ(MediaLogCapture::matching("[Mac] CameraDetection::CameraDetection").size(), 1u);
  EXPECT_EQ(MediaLogCapture::matching("[Mac] CameraDetection::SetDeviceCallback").size(), 1u);
}

}  // namespace
}  // namespace mervo
