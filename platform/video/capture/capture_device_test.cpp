/*
 * Checks device lookup, camera and microphone access, the configuration lock and its setters,
 * connection notifications and discovery against a virtual camera backend. Each fixture test
 * installs its own backend, adds cameras or sets statuses on it, and then looks at what the
 * CaptureDevice calls answer. Failures are injected on the backend by kind of call, and its
 * operation log shows which calls were made and with what result. The microphone status and the
 * notification centre are shared by the process, so the tests that touch them put them back.
 */
#include "platform/video/capture/capture_device.h"

#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gtest/gtest.h>

#include <vector>

namespace platform::video {
namespace {

// Installs an empty virtual backend for the length of one test. The order of the members matters:
// scoped is initialised from backend, so backend has to be declared first.
class CaptureDeviceTest : public ::testing::Test {
 protected:
  // Adds one camera, by default a built-in one with a single 1280x720 size. The backend reports it
  // at once, so observers hear of it before this returns.
  void addCamera(const std::string& id, const std::string& name, std::vector<VideoDimensions> sizes = {{1280, 720}},
                 std::string type = kCaptureDeviceTypeBuiltInWideAngleCamera) {
    VirtualCameraSpec spec = VirtualCameraSpec::camera(id, name, std::move(sizes));
    spec.deviceType = std::move(type);
    backend->addCamera(spec);
  }

  std::shared_ptr<VirtualCameraBackend> backend = VirtualCameraBackend::create();
  ScopedBackend scoped{backend};
};

TEST_F(CaptureDeviceTest, ListsTheCamerasWithIdsNamesAndTypesAsOneObjectEach) {
  addCamera("cam-1", "FaceTime HD", {{1280, 720}});
  addCamera("cam-2", "USB Camera", {{640, 480}}, kCaptureDeviceTypeExternalUnknown);

  const auto devices = CaptureDevice::devicesWithMediaType(kMediaTypeVideo);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0]->uniqueID(), "cam-1");
  EXPECT_EQ(devices[0]->localizedName(), "FaceTime HD");
  EXPECT_EQ(devices[0]->deviceType(), kCaptureDeviceTypeBuiltInWideAngleCamera);
  EXPECT_EQ(devices[1]->deviceType(), kCaptureDeviceTypeExternalUnknown);
  EXPECT_TRUE(devices[1]->hasMediaType(kMediaTypeVideo));
  EXPECT_FALSE(devices[1]->hasMediaType(kMediaTypeAudio));
  EXPECT_TRUE(devices[1]->isConnected());

  // Compares the shared pointers, so it asks for the very same object and not merely an equal id.
  // Both lookups sync the table again and must reuse the entries.
  EXPECT_EQ(CaptureDevice::deviceWithUniqueID("cam-2"), devices[1]);
  EXPECT_EQ(CaptureDevice::devicesWithMediaType(kMediaTypeVideo)[0], devices[0]);
  EXPECT_EQ(CaptureDevice::deviceWithUniqueID("gone"), nullptr);
  EXPECT_EQ(CaptureDevice::deviceWithUniqueID(""), nullptr);
  EXPECT_TRUE(CaptureDevice::devicesWithMediaType(kMediaTypeAudio).empty());
}

TEST_F(CaptureDeviceTest, DefaultCameraIsTheFirstAddedUntilSetOrRemoved) {
  EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo), nullptr);
  addCamera("cam-1", "One");
  addCamera("cam-2", "Two");
  // Adding a second camera does not move the default away from the first.
  EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo)->uniqueID(), "cam-1");

  backend->setDefaultCamera("cam-2");
  EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo)->uniqueID(), "cam-2");
  // Only video has a default device, even while cameras are present.
  EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeAudio), nullptr);

  // Taking away the chosen default moves it to the camera that is left.
  ASSERT_TRUE(backend->removeCamera("cam-2"));
  EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo)->uniqueID(), "cam-1");

  backend->setDefaultCamera("");
  EXPECT_EQ(CaptureDevice::defaultDeviceWithMediaType(kMediaTypeVideo), nullptr);
}

TEST_F(CaptureDeviceTest, AuthorizationStatusIsWhatTheBackendAnswers) {
  const struct {
    const char* name;
    AuthorizationStatus status;
  } rows[] = {
      {"not determined is 0", AuthorizationStatus::NotDetermined},
      {"restricted is 1", AuthorizationStatus::Restricted},
      {"denied is 2", AuthorizationStatus::Denied},
      {"authorized is 3", AuthorizationStatus::Authorized},
  };
  // A new virtual backend starts undetermined, before any status is set.
  EXPECT_EQ(CaptureDevice::authorizationStatusForMediaType(kMediaTypeVideo), AuthorizationStatus::NotDetermined);
  for (const auto& row : rows) {
    backend->setAuthorizationStatus(row.status);
    EXPECT_EQ(CaptureDevice::authorizationStatusForMediaType(kMediaTypeVideo), row.status) << row.name;
  }
  EXPECT_EQ(int(AuthorizationStatus::Authorized), 3);

  // Makes one call of this kind, for any device, answer -1. The last row left the status at
  // Authorized, so Denied can only come from the mismatch between -1 and 3.
  backend->injectFailure({CameraCallKind::AuthorizationStatusForMediaType, std::nullopt, -1, 1});
  EXPECT_EQ(CaptureDevice::authorizationStatusForMediaType(kMediaTypeVideo), AuthorizationStatus::Denied)
      << "a query that fails reads as a refusal";
}

// The answer comes later on the main queue; only an undetermined status
// changes, as a user's yes would change it.
TEST_F(CaptureDeviceTest, AccessRequestsAnswerOnTheMainQueueFromTheStatusPerKind) {
  // Each row gives a starting status, the expected answer and the status afterwards. Only the two
  // undetermined starts end in a different status; the others must come back unchanged.
  const struct {
    const char* name;
    const char* mediaType;
    std::optional<AuthorizationStatus> status;  // none: as the kind starts
    bool granted;
    AuthorizationStatus after;
  } rows[] = {
      {"camera not determined until set", kMediaTypeVideo, std::nullopt, true, AuthorizationStatus::Authorized},
      {"camera denied", kMediaTypeVideo, AuthorizationStatus::Denied, false, AuthorizationStatus::Denied},
      {"camera restricted", kMediaTypeVideo, AuthorizationStatus::Restricted, false, AuthorizationStatus::Restricted},
      {"camera authorised", kMediaTypeVideo, AuthorizationStatus::Authorized, true, AuthorizationStatus::Authorized},
      {"microphone authorised on Linux", kMediaTypeAudio, std::nullopt, true, AuthorizationStatus::Authorized},
      {"microphone denied", kMediaTypeAudio, AuthorizationStatus::Denied, false, AuthorizationStatus::Denied},
      {"microphone not determined", kMediaTypeAudio, AuthorizationStatus::NotDetermined, true,
       AuthorizationStatus::Authorized},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A backend per row keeps one row's camera status out of the next. The microphone status does
    // not live in the backend, so it is reset separately below.
    auto fresh = VirtualCameraBackend::create();
    ScopedBackend scopedFresh{fresh};
    CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
    const bool audio = std::string(row.mediaType) == kMediaTypeAudio;
    if (row.status && audio) CaptureDevice::setAudioAuthorizationStatusForTesting(row.status);
    if (row.status && !audio) fresh->setAuthorizationStatus(*row.status);
    // Confirms the starting point of the row that sets no camera status; otherwise its change to
    // Authorized would prove nothing.
    if (!audio && !row.status)
      EXPECT_EQ(CaptureDevice::authorizationStatusForMediaType(kMediaTypeVideo), AuthorizationStatus::NotDetermined);

    std::vector<bool> answers;
    // The handler captures answers by reference, so the main queue has to be drained before this
    // round of the loop ends.
    CaptureDevice::requestAccessForMediaType(row.mediaType, [&](bool granted) {
      EXPECT_TRUE(platform::dispatch::isMainThread());
      answers.push_back(granted);
    });
    EXPECT_TRUE(answers.empty()) << "the answer is not given inline";
    platform::dispatch::runMainQueueUntilIdle();
    // Comparing the whole vector also checks that the handler ran exactly once.
    EXPECT_EQ(answers, std::vector<bool>{row.granted});
    EXPECT_EQ(CaptureDevice::authorizationStatusForMediaType(row.mediaType), row.after);
  }
  // The microphone status outlives the test, so it is cleared here for whatever runs next in the
  // process.
  CaptureDevice::setAudioAuthorizationStatusForTesting(std::nullopt);
  EXPECT_EQ(CaptureDevice::authorizationStatusForMediaType(kMediaTypeAudio), AuthorizationStatus::Authorized);
  // A null handler is accepted: nothing is queued for it, and draining the queue must not call an
  // empty function.
  CaptureDevice::requestAccessForMediaType(kMediaTypeAudio, nullptr);
  platform::dispatch::runMainQueueUntilIdle();
}

TEST(FrameRateRangeTest, RatesAndDurationsAreInverses) {
  // The highest rate gives the shortest duration: 25 fps is 1/25 s and 1 fps is 1 s, so minimum
  // and maximum swap places between rates and durations.
  const FrameRateRange range = FrameRateRange::fromRates(1, 25);
  EXPECT_EQ(range.minFrameDuration(), MediaTime::make(1, 25));
  EXPECT_EQ(range.maxFrameDuration(), MediaTime::make(1, 1));
  EXPECT_DOUBLE_EQ(range.minFrameRate(), 1.0);
  EXPECT_DOUBLE_EQ(range.maxFrameRate(), 25.0);

  // A range of one fixed rate, with equal ends: 30000 / 1001 is about 29.97 fps, a rate that whole
  // numbers per second cannot express.
  const FrameRateRange ntsc(MediaTime::make(1001, 30000), MediaTime::make(1001, 30000));
  EXPECT_NEAR(ntsc.maxFrameRate(), 29.97, 0.001);
  // 2/30 and 1/15 are the same moment written with different timescales.
  EXPECT_TRUE(sameTime(MediaTime::make(2, 30), MediaTime::make(1, 15)));
  EXPECT_FALSE(MediaTime::invalid().isValid());
  EXPECT_EQ(MediaTime::invalid().seconds(), 0.0);
}

TEST(SessionPresetTest, SizedPresetsNameTheirSize) {
  EXPECT_EQ(dimensionsOfSessionPreset(kCaptureSessionPreset1280x720), (VideoDimensions{1280, 720}));
  EXPECT_EQ(dimensionsOfSessionPreset(kCaptureSessionPreset3840x2160), (VideoDimensions{3840, 2160}));
  EXPECT_EQ(dimensionsOfSessionPreset(kCaptureSessionPresetiFrame960x540), (VideoDimensions{960, 540}));
  // A preset can be known and still name no size: High is a quality level, so it has no dimensions
  // but passes the check for known names.
  EXPECT_FALSE(dimensionsOfSessionPreset(kCaptureSessionPresetHigh).has_value());
  EXPECT_TRUE(isKnownSessionPreset(kCaptureSessionPresetHigh));
  EXPECT_FALSE(isKnownSessionPreset("AVCaptureSessionPreset7x7"));
}

// A camera with two formats: 720p at 1-30 and 1-60 fps, 1080p at 1-25.
class DeviceConfigurationTest : public CaptureDeviceTest {
 protected:
  // Fills the spec by hand because the tests need exact frame rate ranges, which addCamera() does
  // not take. A failed assertion here keeps the test body from running with a null device.
  void SetUp() override {
    VirtualCameraSpec spec;
    spec.uniqueID = "cam-1";
    spec.localizedName = "Camera";
    spec.formats = {
        CaptureDeviceFormat({1280, 720}, {FrameRateRange::fromRates(1, 30), FrameRateRange::fromRates(1, 60)}),
        CaptureDeviceFormat({1920, 1080}, {FrameRateRange::fromRates(1, 25)}),
    };
    backend->addCamera(spec);
    device = CaptureDevice::deviceWithUniqueID("cam-1");
    ASSERT_NE(device, nullptr);
  }

  // Holds the object for the whole test, so it can still be questioned after its camera is removed
  // and the table has dropped it.
  CaptureDeviceRef device;
};

TEST_F(DeviceConfigurationTest, FormatsKeepTheirRangesAndTheFirstIsActive) {
  ASSERT_EQ(device->formats().size(), 2u);
  EXPECT_EQ(device->activeFormat(), device->formats()[0]);
  const auto ranges = device->activeFormat().videoSupportedFrameRateRanges();
  ASSERT_EQ(ranges.size(), 2u);
  EXPECT_DOUBLE_EQ(ranges[1].maxFrameRate(), 60.0);
  EXPECT_EQ(device->activeFormat().mediaType(), kMediaTypeVideo);
  // Until a duration is set, both read as the invalid time, meaning the format's default.
  EXPECT_FALSE(device->activeVideoMinFrameDuration().isValid());
  EXPECT_FALSE(device->activeVideoMaxFrameDuration().isValid());
}

TEST_F(DeviceConfigurationTest, SettersNeedTheConfigurationLock) {
  // 1/30 lies in the active format's ranges and the second format belongs to the device, so only
  // the missing lock can cause these two refusals.
  EXPECT_FALSE(device->setActiveVideoMinFrameDuration(MediaTime::make(1, 30)));
  EXPECT_FALSE(device->setActiveFormat(device->formats()[1]));
  EXPECT_FALSE(device->isLockedForConfiguration());

  std::optional<Error> error;
  ASSERT_TRUE(device->lockForConfiguration(&error));
  EXPECT_FALSE(error.has_value());
  EXPECT_TRUE(device->setActiveVideoMinFrameDuration(MediaTime::make(1, 30)));
  device->unlockForConfiguration();
  EXPECT_FALSE(device->isLockedForConfiguration());
  // One second is allowed for this format (1 fps), so the refusal shows that the unlock took
  // effect. The minimum set earlier outlives both the unlock and the refused call.
  EXPECT_FALSE(device->setActiveVideoMaxFrameDuration(MediaTime::make(1, 1)));
  EXPECT_EQ(device->activeVideoMinFrameDuration(), MediaTime::make(1, 30));
}

TEST_F(DeviceConfigurationTest, DurationsMustLieInARangeOfTheActiveFormat) {
  ASSERT_TRUE(device->lockForConfiguration());
  // The active format allows 1/30 to 1 s and 1/60 to 1 s. 1/60 fails the first range and passes
  // the second, 1/120 is shorter than both minimums, and 2 s is longer than both maximums.
  const struct {
    const char* name;
    MediaTime duration;
    bool accepted;
  } rows[] = {
      {"1/15 lies in 1-30", MediaTime::make(1, 15), true},
      {"1/60 lies in the second range", MediaTime::make(1, 60), true},
      {"1/120 is faster than every range", MediaTime::make(1, 120), false},
      {"2 s is slower than every range", MediaTime::make(2, 1), false},
      {"the invalid time means the default", MediaTime::invalid(), true},
      {"a zero duration is refused", MediaTime::make(0, 30), false},
  };
  // The rows do not influence one another: each setter checks the duration against the format and
  // not against durations set before it.
  for (const auto& row : rows) {
    EXPECT_EQ(device->setActiveVideoMinFrameDuration(row.duration), row.accepted) << row.name;
    EXPECT_EQ(device->setActiveVideoMaxFrameDuration(row.duration), row.accepted) << row.name;
  }
  device->unlockForConfiguration();
}

TEST_F(DeviceConfigurationTest, ANewActiveFormatResetsTheDurations) {
  ASSERT_TRUE(device->lockForConfiguration());
  // 1/15 would also be valid for the 1080p format (1/25 to 1 s), so finding both durations invalid
  // afterwards shows a reset on every format change, not just the removal of unsupported values.
  ASSERT_TRUE(device->setActiveVideoMaxFrameDuration(MediaTime::make(1, 15)));
  ASSERT_TRUE(device->setActiveVideoMinFrameDuration(MediaTime::make(1, 15)));
  ASSERT_TRUE(device->setActiveFormat(device->formats()[1]));
  EXPECT_EQ(device->activeFormat().dimensions(), (VideoDimensions{1920, 1080}));
  EXPECT_FALSE(device->activeVideoMinFrameDuration().isValid());
  EXPECT_FALSE(device->activeVideoMaxFrameDuration().isValid());
  // 1/30 was fine for the first format but is shorter than the 1/25 minimum of the new one, so the
  // check follows the active format.
  EXPECT_FALSE(device->setActiveVideoMinFrameDuration(MediaTime::make(1, 30))) << "1080p only goes to 25";
  EXPECT_FALSE(device->setActiveFormat(CaptureDeviceFormat({320, 240}, {}))) << "not a format of the device";
  device->unlockForConfiguration();
}

TEST_F(DeviceConfigurationTest, LockFailsWithAnErrorWhenInjectedOrDisconnected) {
  // Fails one lock call on this camera with a code of the test's choosing; the code must reach the
  // caller unchanged.
  backend->injectFailure({CameraCallKind::LockForConfiguration, std::string("cam-1"), -11999, 1});
  std::optional<Error> error;
  EXPECT_FALSE(device->lockForConfiguration(&error));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, -11999);
  EXPECT_TRUE(error->localizedFailureReason.empty());
  EXPECT_TRUE(device->lockForConfiguration(&error)) << "the failure was for one call";
  // A successful lock clears the error left in the same variable by the failed one.
  EXPECT_FALSE(error.has_value());
  device->unlockForConfiguration();

  // The removal report reaches the object held by the fixture. From then on the lock fails by
  // itself, without an injected failure, and with the code for a missing device.
  ASSERT_TRUE(backend->removeCamera("cam-1"));
  EXPECT_FALSE(device->isConnected());
  EXPECT_FALSE(device->lockForConfiguration(&error));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, kCaptureErrorDeviceNotConnected);
}

TEST_F(DeviceConfigurationTest, TheOperationLogRecordsEveryCallAndItsResult) {
  // Drops the lines logged during SetUp(), where the device lookup is itself a logged call.
  backend->clearOperations();
  ASSERT_TRUE(device->lockForConfiguration());
  device->setActiveVideoMaxFrameDuration(MediaTime::make(1, 15));
  // Too short for the format, so it is refused; the log must still show the call, with -1 as its
  // result.
  device->setActiveVideoMinFrameDuration(MediaTime::make(1, 120));
  device->unlockForConfiguration();
  EXPECT_EQ(backend->operationLines(), (std::vector<std::string>{
                                           "lockForConfiguration cam-1 -> 0",
                                           "setActiveVideoMaxFrameDuration cam-1 1/15 -> 0",
                                           "setActiveVideoMinFrameDuration cam-1 1/120 -> -1",
                                           "unlockForConfiguration cam-1 -> 0",
                                       }));
}

TEST_F(DeviceConfigurationTest, InjectedFailuresSkipAndCount) {
  // The last two numbers are the calls to fail and the calls to let through first: of four locks,
  // the first passes, the next two fail with -5 and the fourth passes again.
  backend->injectFailure({CameraCallKind::LockForConfiguration, std::nullopt, -5, 2, 1});
  std::vector<bool> results;
  for (int i = 0; i < 4; ++i) {
    results.push_back(device->lockForConfiguration());
    // Only a successful lock is paired with an unlock, as a failed one adds nothing to the count.
    if (results.back()) device->unlockForConfiguration();
  }
  EXPECT_EQ(results, (std::vector<bool>{true, false, false, true}));
}

TEST_F(CaptureDeviceTest, ConnectionNotificationsNameTheDevice) {
  using platform::foundation::Notification;
  using platform::foundation::NotificationCenter;
  std::vector<Notification> seen;
  auto& center = NotificationCenter::defaultCenter();
  // Both observers append to one list, so the checks below also see the order in which the
  // notifications came.
  auto connected = center.addObserver(kCaptureDeviceWasConnectedNotification,
                                      [&](const Notification& n) { seen.push_back(n); });
  auto disconnected = center.addObserver(kCaptureDeviceWasDisconnectedNotification,
                                         [&](const Notification& n) { seen.push_back(n); });

  addCamera("usb-1", "USB Camera", {{640, 480}}, kCaptureDeviceTypeExternalUnknown);
  // The notification is there without running the main queue, so it is delivered while the camera
  // is being added.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].name, kCaptureDeviceWasConnectedNotification);
  EXPECT_EQ(seen[0].userInfo["uniqueID"], "usb-1");
  EXPECT_EQ(seen[0].userInfo["localizedName"], "USB Camera");
  EXPECT_EQ(seen[0].userInfo["deviceType"], kCaptureDeviceTypeExternalUnknown);
  EXPECT_EQ(seen[0].userInfo["mediaTypes"], nlohmann::json::array({kMediaTypeVideo}));
  CaptureDeviceRef added = CaptureDevice::fromNotification(seen[0]);
  ASSERT_NE(added, nullptr);
  // The notification must lead to the object in the table, not to a second one for the same
  // camera.
  EXPECT_EQ(added, CaptureDevice::deviceWithUniqueID("usb-1"));

  ASSERT_TRUE(backend->removeCamera("usb-1"));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].name, kCaptureDeviceWasDisconnectedNotification);
  EXPECT_EQ(seen[1].userInfo["uniqueID"], "usb-1");
  CaptureDeviceRef removed = CaptureDevice::fromNotification(seen[1]);
  // The local variable added keeps the object alive here. The notification holds just a serial and
  // the lookup behind it a weak reference, so without a holder this would be null.
  EXPECT_EQ(removed, added) << "the same object, now disconnected";
  EXPECT_FALSE(removed->isConnected());
  EXPECT_EQ(CaptureDevice::deviceWithUniqueID("usb-1"), nullptr);
  // Removing a camera that is already gone answers false and must not post a second notification.
  EXPECT_FALSE(backend->removeCamera("usb-1"));
  EXPECT_EQ(seen.size(), 2u);

  EXPECT_EQ(CaptureDevice::fromNotification(Notification{"Other", nlohmann::json::object()}), nullptr);
  // The default centre outlives this test and the observers refer to the local list, so they have
  // to be removed before it goes out of scope.
  center.removeObserver(connected);
  center.removeObserver(disconnected);
}

TEST_F(CaptureDeviceTest, AnotherBackendStopsFeedingTheOldDevices) {
  addCamera("cam-1", "One");
  CaptureDeviceRef old = CaptureDevice::deviceWithUniqueID("cam-1");
  {
    auto other = VirtualCameraBackend::create();
    ScopedBackend inner(other);
    // The inner backend comes with a table of its own, so cameras of the outer one are not found
    // while it is installed.
    EXPECT_EQ(CaptureDevice::deviceWithUniqueID("cam-1"), nullptr);
    EXPECT_EQ(currentBackend(), other);
  }
  EXPECT_EQ(currentBackend(), backend);
  // Each installation starts with an empty table, so this lookup makes a new object. That is why
  // the id is compared here and not the pointer to old.
  EXPECT_EQ(CaptureDevice::deviceWithUniqueID("cam-1")->uniqueID(), "cam-1");
  // The earlier object still refers to the backend it was made from, whichever backend was
  // installed in between.
  EXPECT_EQ(old->backend(), backend);
}

TEST_F(CaptureDeviceTest, DiscoveryListsTheAskedTypesInTheirOrder) {
  // Added in the order external, built-in, desk view, the reverse of what the first row asks for,
  // so the result can only get its order from the requested types.
  addCamera("ext-1", "USB", {{640, 480}}, kCaptureDeviceTypeExternalUnknown);
  addCamera("int-1", "Built-in", {{1280, 720}}, kCaptureDeviceTypeBuiltInWideAngleCamera);
  addCamera("desk-1", "Desk View", {{1920, 1080}}, kCaptureDeviceTypeDeskViewCamera);

  const struct {
    const char* name;
    std::vector<std::string> types;
    std::vector<std::string> ids;
  } rows[] = {
      {"the three types in the order asked",
       {kCaptureDeviceTypeDeskViewCamera, kCaptureDeviceTypeBuiltInWideAngleCamera, kCaptureDeviceTypeExternalUnknown},
       {"desk-1", "int-1", "ext-1"}},
      {"a type left out drops its cameras", {kCaptureDeviceTypeExternalUnknown}, {"ext-1"}},
      {"a type asked twice lists its cameras once",
       {kCaptureDeviceTypeBuiltInWideAngleCamera, kCaptureDeviceTypeBuiltInWideAngleCamera},
       {"int-1"}},
  };
  for (const auto& row : rows) {
    auto discovery = CaptureDeviceDiscoverySession::discoverySessionWithDeviceTypes(row.types, kMediaTypeVideo,
                                                                                    CaptureDevicePosition::Unspecified);
    std::vector<std::string> ids;
    for (const auto& device : discovery->devices()) ids.push_back(device->uniqueID());
    // Compares the full id lists, which covers the order, left-out types and repeats in one check.
    EXPECT_EQ(ids, row.ids) << row.name;
  }
}

}  // namespace
}  // namespace platform::video
