/*
 * Drives the camera against a virtual backend that supplies cameras, access states, injected
 * failures and frames stepped by hand. The tests judge a call by its result code, the exact log
 * text, the calls the backend recorded and the state of the session and device. Three
 * parameterised tables cover the preset mapping, the result codes and the frame durations; the
 * other tests play one scenario each. Log lines are compared in full, so rewording a message in
 * the camera breaks tests here. A test sets up cameras, access and failures before the start that
 * should see them, since the camera reads them during that call.
 */
#include "mervo/modules/media_source/mac/nq_mac_camera.h"

#include "mervo/modules/media_source/mac/nq_mac_camera_test_fixture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/system_version.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace mervo {
namespace {

namespace pv = platform::video;
namespace pf = platform::foundation;
using testing::LogLine;
using testing::MediaLogCapture;
using testing::VirtualCameraTest;

// The first version on which access is asked for, and still too old for the large presets.
constexpr pf::OperatingSystemVersion kMojave{10, 14, 0};
// The first version on which 1920x1080 and 3840x2160 are kept.
constexpr pf::OperatingSystemVersion kCatalina{10, 15, 0};
// Older than 10.14, so the authorization status is not consulted.
constexpr pf::OperatingSystemVersion kHighSierra{10, 13, 6};

// Keeps the order and drops the levels, for tests that compare a whole sequence of lines.
std::vector<std::string> messages(const std::vector<LogLine>& lines) {
  std::vector<std::string> texts;
  for (const LogLine& line : lines) texts.push_back(line.message);
  return texts;
}

// The text must match in full and the level too, so a message logged at the wrong level counts as
// absent.
bool logged(const std::string& message, int level) {
  for (const LogLine& line : MediaLogCapture::lines()) {
    if (line.message == message && line.level == level) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Expected frame rate.

TEST_F(VirtualCameraTest, SetFrameClampsIntoOneToThirty) {
  struct Row {
    const char* name;
    int requested;
    int stored;
  };
  // The rows sit on both sides of each limit: 0 and below become the default, 1 and 29 pass
  // through, 30 and above give 30.
  const Row rows[] = {
      {"ZeroBecomesFifteen", 0, 15},   {"NegativeBecomesFifteen", -5, 15}, {"OneStaysOne", 1, 1},
      {"TwentyNineStays", 29, 29},     {"ThirtyStaysThirty", 30, 30},      {"FortyFiveBecomesThirty", 45, 30},
  };
  for (const Row& row : rows) {
    MediaLogCapture log;
    camera_->setFrame(row.requested);
    EXPECT_EQ(camera_->frame(), row.stored) << row.name;
    // The line carries the requested value and then the stored one, so 45 reads "setFrame:] 45
    // _frame:30".
    const std::string line = "[Mac] -[NqMacCamera setFrame:] " + std::to_string(row.requested) +
                             " _frame:" + std::to_string(row.stored);
    EXPECT_TRUE(logged(line, kLogInfo)) << row.name << ": " << line;
  }
}

// ---------------------------------------------------------------------------
// Size presets per system version.

struct PresetRow {
  // Becomes part of the test's name through the lambda at the end of the table, so it must be
  // unique there and hold just letters and digits.
  const char* name;
  pf::OperatingSystemVersion version;
  NqMacCameraSize requested;
  const char* sessionPreset;
  // What preset() must return; it differs from the requested size when the request falls back to
  // 1280x720.
  NqMacCameraSize stored;
  const char* logText;
};

class CameraPresetTest : public VirtualCameraTest, public ::testing::WithParamInterface<PresetRow> {};

TEST_P(CameraPresetTest, MapsSizeOntoPresetAndStoredSize) {
  const PresetRow& row = GetParam();
  // In place before setPreset, which reads the system version at each call.
  pf::ScopedOperatingSystemVersion version(row.version);
  MediaLogCapture log;
  camera_->setPreset({1, 1});  // something else first, so the row's values are its own
  camera_->setPreset(row.requested);
  EXPECT_EQ(camera_->sessionPreset(), row.sessionPreset);
  EXPECT_EQ(camera_->preset(), row.stored);
  EXPECT_TRUE(logged(row.logText, kLogInfo)) << row.logText;
}

// The same request appears on both sides of 10.15: 1920x1080 is stored as 1280x720 on 10.14 and as
// itself on 10.15, and 3840x2160 behaves alike. 960x540 needs no minimum version and is kept on
// 10.14. 640x480 and the swapped 1080x1920 match no branch of setPreset and become 1280x720.
INSTANTIATE_TEST_SUITE_P(
    Rows, CameraPresetTest,
    ::testing::Values(
        PresetRow{"Hd720On1014", kMojave, {1280, 720}, pv::kCaptureSessionPreset1280x720, {1280, 720},
                  "[Mac] -[NqMacCamera setPreset:] {1280, 720} _preset: {1280, 720}"},
        PresetRow{"FullHdOn1014FallsBackTo720", kMojave, {1920, 1080}, pv::kCaptureSessionPreset1280x720, {1280, 720},
                  "[Mac] -[NqMacCamera setPreset:] {1920, 1080} _preset: {1280, 720}"},
        PresetRow{"FullHdOn1015", kCatalina, {1920, 1080}, pv::kCaptureSessionPreset1920x1080, {1920, 1080},
                  "[Mac] -[NqMacCamera setPreset:] {1920, 1080} _preset: {1920, 1080}"},
        PresetRow{"UhdOn1014FallsBackTo720", kMojave, {3840, 2160}, pv::kCaptureSessionPreset1280x720, {1280, 720},
                  "[Mac] -[NqMacCamera setPreset:] {3840, 2160} _preset: {1280, 720}"},
        PresetRow{"UhdOn1015", kCatalina, {3840, 2160}, pv::kCaptureSessionPreset3840x2160, {3840, 2160},
                  "[Mac] -[NqMacCamera setPreset:] {3840, 2160} _preset: {3840, 2160}"},
        PresetRow{"IFrameOn1014", kMojave, {960, 540}, pv::kCaptureSessionPresetiFrame960x540, {960, 540},
                  "[Mac] -[NqMacCamera setPreset:] {960, 540} _preset: {960, 540}"},
        PresetRow{"VgaAnywhereIs720", pf::kDefaultOperatingSystemVersion, {640, 480},
                  pv::kCaptureSessionPreset1280x720, {1280, 720},
                  "[Mac] -[NqMacCamera setPreset:] {640, 480} _preset: {1280, 720}"},
        PresetRow{"SwappedFullHdIsNotFullHd", kCatalina, {1080, 1920}, pv::kCaptureSessionPreset1280x720, {1280, 720},
                  "[Mac] -[NqMacCamera setPreset:] {1080, 1920} _preset: {1280, 720}"},
        PresetRow{"NewestSystemGivesFullHd", pf::kDefaultOperatingSystemVersion, {1920, 1080},
                  pv::kCaptureSessionPreset1920x1080, {1920, 1080},
                  "[Mac] -[NqMacCamera setPreset:] {1920, 1080} _preset: {1920, 1080}"}),
    [](const ::testing::TestParamInfo<PresetRow>& info) { return std::string(info.param.name); });

TEST_F(VirtualCameraTest, PresetAppliesAtTheNextStartOnly) {
  // The camera offers both sizes, so the first frame's 1280 can come only from the preset in force
  // at the start, not from a limit of the camera.
  addCamera("cam-1", {{1280, 720}, {1920, 1080}});
  recordFrames();
  camera_->setFrame(kTestFrameRate);
  ASSERT_EQ(camera_->startRunning(), 0);
  // Changes the stored name and size; the live session was configured from the old ones.
  camera_->setPreset({1920, 1080});
  stepFrames(1);
  ASSERT_EQ(frames_.count(), 1u);
  EXPECT_EQ(frames_.frames()[0].width, 1280u) << "a running session is not reconfigured";
  EXPECT_EQ(camera_->captureSession()->sessionPreset(), pv::kCaptureSessionPreset1280x720);

  MediaLogCapture log;
  // The stop is needed: a start on a running session answers kNqCameraSessionState and would not
  // build a session with the new preset.
  ASSERT_EQ(camera_->stopRunning(), 0);
  ASSERT_EQ(camera_->startRunning(), 0);
  EXPECT_EQ(camera_->captureSession()->sessionPreset(), pv::kCaptureSessionPreset1920x1080);
  EXPECT_TRUE(logged("[Mac] camera set preset width:1920.000000 height:1080.000000 "
                     "sessionPreset:AVCaptureSessionPreset1920x1080 success",
                     kLogInfo));
  // Drops the earlier 1280-wide frame, so that index 0 below is the first frame of the new
  // session.
  frames_.clear();
  stepFrames(1);
  ASSERT_EQ(frames_.count(), 1u);
  EXPECT_EQ(frames_.frames()[0].width, 1920u);
  EXPECT_EQ(frames_.frames()[0].height, 1080u);
}

// The camera has 1280x720 alone, so the session refuses the 3840x2160 preset while the start goes
// on.
TEST_F(VirtualCameraTest, PresetTheCameraLacksIsLoggedAndTheSessionStillRuns) {
  addCamera("cam-1", {{1280, 720}});
  camera_->setPreset({3840, 2160});
  MediaLogCapture log;
  ASSERT_EQ(camera_->startRunning(), 0);
  EXPECT_TRUE(logged("[Mac] camera unsupport preset width:3840.000000 height:2160.000000 "
                     "sessionPreset:AVCaptureSessionPreset3840x2160",
                     kLogError));
  // The refused preset is not set on the session, so the one it was created with stays.
  EXPECT_EQ(camera_->captureSession()->sessionPreset(), pv::kCaptureSessionPresetHigh);
  EXPECT_TRUE(camera_->captureSession()->isRunning());
  EXPECT_TRUE(logged("[Mac] camera startRunning session success", kLogInfo));
}

// ---------------------------------------------------------------------------
// Result codes of start and stop, checks in the table's order.

struct CodesRow {
  // Serves as the test's name as well, so it has to be unique within the table.
  const char* name;
  pv::AuthorizationStatus status;
  pf::OperatingSystemVersion version;
  // Whether cam-1 is attached before the script runs.
  bool camera;
  // "start:0 stop:-1316 ...": operations in order with their results.
  const char* script;
  // The refusal line of the last operation; empty when it succeeds.
  const char* lastLog;
};

class CameraCodesTest : public VirtualCameraTest, public ::testing::WithParamInterface<CodesRow> {};

TEST_P(CameraCodesTest, AnswersInTheTablesOrder) {
  const CodesRow& row = GetParam();
  pf::ScopedOperatingSystemVersion version(row.version);
  if (row.camera) addCamera("cam-1");
  backend_->setAuthorizationStatus(row.status);
  MediaLogCapture log;
  // Each step is split at its first colon, so "stop:-1316" gives the operation "stop" and the
  // expected result -1316.
  std::istringstream script(row.script);
  std::string step;
  std::shared_ptr<pv::CaptureSession> sessionBefore;
  while (script >> step) {
    const size_t colon = step.find(':');
    const std::string op = step.substr(0, colon);
    const int expected = std::stoi(step.substr(colon + 1));
    // Read before each operation, to have something to compare with if the operation is refused.
    sessionBefore = camera_->captureSession();
    const bool wasRunning = sessionBefore && sessionBefore->isRunning();
    // Emptied before each step, so the lastLog check after the loop sees the lines of the last
    // operation alone.
    MediaLogCapture::clear();
    // A word other than "start" is run as a stop.
    const int result = op == "start" ? camera_->startRunning() : camera_->stopRunning();
    EXPECT_EQ(result, expected) << row.name << " " << step;
    if (result != 0) {
      // A refusal changes nothing.
      EXPECT_EQ(camera_->captureSession(), sessionBefore) << row.name << " " << step;
      // The session pointer may be unchanged while its state is not, so the running state is
      // compared separately.
      EXPECT_EQ(sessionBefore && sessionBefore->isRunning(), wasRunning) << row.name << " " << step;
    }
  }
  if (*row.lastLog != '\0') {
    EXPECT_TRUE(logged(row.lastLog, kLogInfo)) << row.lastLog;
  }
}

constexpr const char* kNotAuthStart = "[Mac] -[NqMacCamera startRunning] out failed because of not auth";
constexpr const char* kNotAuthStop = "[Mac] -[NqMacCamera stopRunning] out failed because of not auth";
constexpr const char* kStartedAlready =
    "[Mac] -[NqMacCamera startRunning] out failed because _captureSession has been started or start too frequently";
// One text and one code stand for both cases: no session yet, and a session that is kept but
// stopped.
constexpr const char* kNotRunning =
    "[Mac] -[NqMacCamera stopRunning] out failed because no capture session or session not running";
constexpr const char* kNoCamera = "[Mac] -[NqMacCamera startRunning] out failed because not find camera";

// Several rows fix the order of the checks. Denied access with no camera gives -1314 rather than
// -1385, because access comes first. A stop without a camera gives -1316, because stopping does
// not look for one. On 10.13.6 a denied status is ignored, so the same start and stop that fail on
// newer systems return 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, CameraCodesTest,
    ::testing::Values(
        CodesRow{"SecondStartWhileRunning", pv::AuthorizationStatus::Authorized, pf::kDefaultOperatingSystemVersion,
                 true, "start:0 start:-1316", kStartedAlready},
        CodesRow{"StopBeforeAnyStart", pv::AuthorizationStatus::Authorized, pf::kDefaultOperatingSystemVersion, true,
                 "stop:-1316", kNotRunning},
        CodesRow{"SecondStopAfterStop", pv::AuthorizationStatus::Authorized, pf::kDefaultOperatingSystemVersion, true,
                 "start:0 stop:0 stop:-1316", kNotRunning},
        CodesRow{"StartAgainAfterStop", pv::AuthorizationStatus::Authorized, pf::kDefaultOperatingSystemVersion, true,
                 "start:0 stop:0 start:0", "[Mac] -[NqMacCamera startRunning] out"},
        CodesRow{"NoCameraAttached", pv::AuthorizationStatus::Authorized, pf::kDefaultOperatingSystemVersion, false,
                 "start:-1385", kNoCamera},
        CodesRow{"DeniedRefusesStart", pv::AuthorizationStatus::Denied, pf::kDefaultOperatingSystemVersion, true,
                 "start:-1314", kNotAuthStart},
        CodesRow{"DeniedRefusesStop", pv::AuthorizationStatus::Denied, pf::kDefaultOperatingSystemVersion, true,
                 "stop:-1314", kNotAuthStop},
        CodesRow{"RestrictedRefusesBoth", pv::AuthorizationStatus::Restricted, pf::kDefaultOperatingSystemVersion,
                 true, "start:-1314 stop:-1314", kNotAuthStop},
        CodesRow{"AccessCheckedBeforeTheCamera", pv::AuthorizationStatus::Denied, pf::kDefaultOperatingSystemVersion,
                 false, "start:-1314", kNotAuthStart},
        CodesRow{"NoCameraStopIsSessionState", pv::AuthorizationStatus::Authorized,
                 pf::kDefaultOperatingSystemVersion, false, "stop:-1316", kNotRunning},
        CodesRow{"NotDeterminedMayStart", pv::AuthorizationStatus::NotDetermined, pf::kDefaultOperatingSystemVersion,
                 true, "start:0 stop:0", "[Mac] -[NqMacCamera stopRunning] out"},
        CodesRow{"DeniedIgnoredBefore1014", pv::AuthorizationStatus::Denied, kHighSierra, true, "start:0 stop:0",
                 "[Mac] -[NqMacCamera stopRunning] out"}),
    [](const ::testing::TestParamInfo<CodesRow>& info) { return std::string(info.param.name); });

// Access is withdrawn after the start, and the stop checks it before it touches the session.
TEST_F(VirtualCameraTest, AccessDeniedWhileRunningRefusesTheStop) {
  addCamera("cam-1");
  ASSERT_EQ(camera_->startRunning(), 0);
  backend_->setAuthorizationStatus(pv::AuthorizationStatus::Denied);
  MediaLogCapture log;
  EXPECT_EQ(camera_->stopRunning(), kNqCameraNotAuthorized);
  // pause forwards to stopRunning, so it must give the same code.
  EXPECT_EQ(camera_->pause(), kNqCameraNotAuthorized);
  // The refusal comes before the stop body, so the stream goes on.
  EXPECT_TRUE(camera_->captureSession()->isRunning());
  EXPECT_TRUE(logged("[Mac] +[NqMacCamera isAuthorizedCamera] not authorized", kLogError));
}

TEST_F(VirtualCameraTest, StartAndStopLogEntryAndExit) {
  addCamera("cam-1");
  MediaLogCapture log;
  ASSERT_EQ(camera_->startRunning(), 0);
  ASSERT_EQ(camera_->stopRunning(), 0);
  std::vector<std::string> entryExit;
  for (const std::string& text : messages(MediaLogCapture::lines())) {
    // The prefix ends in "st", which lets startRunning and stopRunning through and leaves out
    // setPreset and setFrame. The second condition adds the two lines written by the start and
    // stop bodies.
    if (text.rfind("[Mac] -[NqMacCamera st", 0) == 0 || text.find("session success") != std::string::npos)
      entryExit.push_back(text);
  }
  // Each success line stands between its "in" and "out", which shows that the body finished inside
  // the call and was not left for later on a queue.
  EXPECT_EQ(entryExit, (std::vector<std::string>{
                           "[Mac] -[NqMacCamera startRunning] in",
                           "[Mac] camera startRunning session success",
                           "[Mac] -[NqMacCamera startRunning] out",
                           "[Mac] -[NqMacCamera stopRunning] in",
                           "[Mac] camera stopRunning session success",
                           "[Mac] -[NqMacCamera stopRunning] out",
                       }));
}

// ---------------------------------------------------------------------------
// Frame-rate range choice and the durations applied to the device.

struct RangeRow {
  const char* name;
  // Listed unsorted in some rows on purpose, since the choice must not depend on the device's
  // order.
  std::vector<std::pair<double, double>> ranges;  // min, max rate, in the device's order
  std::optional<int> frame;                       // none: never set
  // The shortest time per frame, so it follows from the highest rate of the chosen range.
  pv::MediaTime minDuration;
  pv::MediaTime maxDuration;
};

class CameraRangeTest : public VirtualCameraTest, public ::testing::WithParamInterface<RangeRow> {};

TEST_P(CameraRangeTest, AppliesTheChosenRangesDurations) {
  const RangeRow& row = GetParam();
  pv::VirtualCameraSpec spec;
  spec.uniqueID = "cam-1";
  spec.localizedName = "Camera";
  std::vector<pv::FrameRateRange> ranges;
  for (const auto& [min, max] : row.ranges) ranges.push_back(pv::FrameRateRange::fromRates(min, max));
  spec.formats.emplace_back(pv::VideoDimensions{1280, 720}, ranges);
  backend_->addCamera(spec);
  // Skipped for the row without a value, so the camera keeps its initial frame rate of 0.
  if (row.frame) camera_->setFrame(*row.frame);

  ASSERT_EQ(camera_->startRunning(), 0);
  const pv::CaptureDeviceRef device = pv::CaptureDevice::deviceWithUniqueID("cam-1");
  ASSERT_TRUE(device);
  EXPECT_TRUE(pv::sameTime(device->activeVideoMinFrameDuration(), row.minDuration))
      << row.name << " min " << device->activeVideoMinFrameDuration().value << "/"
      << device->activeVideoMinFrameDuration().timescale;
  EXPECT_TRUE(pv::sameTime(device->activeVideoMaxFrameDuration(), row.maxDuration))
      << row.name << " max " << device->activeVideoMaxFrameDuration().value << "/"
      << device->activeVideoMaxFrameDuration().timescale;
  // The device must be unlocked again after a successful configuration, whichever durations were
  // applied.
  EXPECT_FALSE(device->isLockedForConfiguration()) << row.name;
}

// The duration of one frame at the given rate: per(25) is 1/25 s.
pv::MediaTime per(int rate) { return pv::MediaTime::make(1, rate); }

// With 30 and {1, 25}, the rate lies outside the range, so 1/25 and 1/1 stay. Never set means 0:
// the ranges sort to {2, 15} first, which gives 1/15 and 1/2. With 5, {10, 30} is picked because
// its minimum is above the rate, giving 1/30 and 1/10. With 25, the maxima sort to 15, 30, 60 and
// {1, 30} is the first to reach it, so both are 1/25. With 20, {24, 30} is picked but does not
// contain the rate, so 1/30 and 1/24 stay.
INSTANTIATE_TEST_SUITE_P(
    Rows, CameraRangeTest,
    ::testing::Values(
        RangeRow{"ThirtyOnlyUpTo25KeepsTheRangesOwn", {{1, 25}}, 30, per(25), per(1)},
        RangeRow{"FifteenInsideOneToThirtyIsExact", {{1, 30}}, 15, per(15), per(15)},
        RangeRow{"NeverSetTakesTheLowestMaximum", {{5, 30}, {2, 15}}, std::nullopt, per(15), per(2)},
        RangeRow{"ThirtyAtTheTopTakesTheFastest", {{1, 15}, {1, 30}}, 30, per(30), per(30)},
        RangeRow{"BelowEveryRangeTakesTheSlowest", {{10, 30}, {20, 60}}, 5, per(30), per(10)},
        RangeRow{"FirstCoveringMaximumInAscendingOrder", {{1, 60}, {1, 15}, {1, 30}}, 25, per(25), per(25)},
        RangeRow{"CoveringRangeWithTheRateOutsideKeepsItsOwn", {{1, 15}, {24, 30}, {1, 60}}, 20, per(30), per(24)}),
    [](const ::testing::TestParamInfo<RangeRow>& info) { return std::string(info.param.name); });

// Calls the choice directly, without a device or a start, for cases where the applied durations
// would not show which range was taken.
TEST_F(VirtualCameraTest, RangeChoiceEdges) {
  struct Row {
    const char* name;
    std::vector<pv::FrameRateRange> ranges;
    int expected;
    std::optional<pv::FrameRateRange> chosen;
  };
  // Both ranges end at 30 and differ in their minimum, so the result tells which one was picked.
  // For 30 the last of the sorted list is taken, for 0 the first. A sort that did not keep equal
  // elements in order could swap the two.
  const pv::FrameRateRange slowFull = pv::FrameRateRange::fromRates(1, 30);
  const pv::FrameRateRange fastFull = pv::FrameRateRange::fromRates(5, 30);
  const Row rows[] = {
      {"EmptyListYieldsNone", {}, 15, std::nullopt},
      {"EqualMaximaKeepTheirOrderForTheLast", {slowFull, fastFull}, 30, fastFull},
      {"EqualMaximaKeepTheirOrderForTheFirst", {slowFull, fastFull}, 0, slowFull},
  };
  for (const Row& row : rows) {
    const pv::CaptureDeviceFormat format(pv::VideoDimensions{1280, 720}, row.ranges);
    EXPECT_EQ(camera_->selectedRangeForFormat(format, row.expected), row.chosen) << row.name;
  }
}

TEST_F(VirtualCameraTest, DurationsGoMaximumFirstUnderTheLock) {
  addCamera("cam-1");
  camera_->setFrame(15);
  MediaLogCapture log;
  ASSERT_EQ(camera_->startRunning(), 0);
  std::vector<std::string> device;
  // Keeps the four device calls and ignores the session's calls recorded around them, so the
  // comparison is about their order alone.
  for (const pv::CameraCall& call : backend_->operations()) {
    if (call.kind == pv::CameraCallKind::LockForConfiguration ||
        call.kind == pv::CameraCallKind::SetActiveVideoMaxFrameDuration ||
        call.kind == pv::CameraCallKind::SetActiveVideoMinFrameDuration ||
        call.kind == pv::CameraCallKind::UnlockForConfiguration)
      device.push_back(pv::cameraCallName(call.kind));
  }
  // The maximum duration must be set before the minimum, and both between lock and unlock.
  EXPECT_EQ(device, (std::vector<std::string>{"lockForConfiguration", "setActiveVideoMaxFrameDuration",
                                              "setActiveVideoMinFrameDuration", "unlockForConfiguration"}));
  EXPECT_TRUE(logged("[Mac] camera set frame:15.000000 minfps:1.000000 maxfps:30.000000", kLogInfo));
}

// ---------------------------------------------------------------------------
// Failures inside the start body.

TEST_F(VirtualCameraTest, RefusedConfigurationLockEndsTheStartWithoutASession) {
  addCamera("cam-1");
  // Makes the device refuse its configuration lock, the first step of configCaptureDevice.
  backend_->injectFailure({pv::CameraCallKind::LockForConfiguration, std::string("cam-1"), -1, -1, 0});
  recordFrames();
  MediaLogCapture log;
  EXPECT_EQ(camera_->startRunning(), 0) << "failures inside the body are not passed on";
  EXPECT_TRUE(logged("[Mac] camera lockForConfiguration fail", kLogError));
  EXPECT_TRUE(logged("[Mac] camera configCaptureDevice failed id:cam-1", kLogError));
  // The start body returns before configCaptureSession, and as this was the first start there is
  // no earlier session to show either.
  EXPECT_FALSE(camera_->captureSession());
  EXPECT_TRUE(backend_->runningStreams().empty());
  // A refused lock must end the configuration before a duration is written to the device.
  EXPECT_TRUE(operations(pv::CameraCallKind::SetActiveVideoMinFrameDuration).empty());
  stepFrames(2);
  EXPECT_EQ(frames_.count(), 0u);
  // The flag stays false, so a later change of camera would not try to restart a capture that
  // never began.
  EXPECT_FALSE(NqMacCameraTestPeer::running(*camera_));
}

TEST_F(VirtualCameraTest, InputThatCannotBeMadeIsLoggedAndTheSessionStillStarts) {
  addCamera("cam-1");
  // Fails the making of the input, which comes after the session has been created and stored.
  backend_->injectFailure({pv::CameraCallKind::DeviceInputWithDevice, std::nullopt, -11814, 1, 0});
  MediaLogCapture log;
  EXPECT_EQ(camera_->startRunning(), 0);
  bool inputLine = false;
  for (const LogLine& line : MediaLogCapture::matching("[Mac] camera create capture input error code: ")) {
    // Checks the level by prefix, since the rest of the line holds a code and a reason.
    inputLine = line.level == kLogError;
  }
  EXPECT_TRUE(inputLine);
  ASSERT_TRUE(camera_->captureSession());
  // The session is committed without an input and started all the same; the lines below show one
  // start and the usual success message.
  EXPECT_TRUE(camera_->captureSession()->inputs().empty());
  EXPECT_EQ(operations(pv::CameraCallKind::StartRunning).size(), 1u);
  EXPECT_TRUE(logged("[Mac] camera startRunning session success", kLogInfo));
}

// ---------------------------------------------------------------------------
// Stop, pause and resume.

TEST_F(VirtualCameraTest, StopEmptiesTheSessionAndKeepsIt) {
  addCamera("cam-1");
  ASSERT_EQ(camera_->startRunning(), 0);
  // Held by the test, so that its state can be examined after the stop and its identity compared
  // after the resume.
  const std::shared_ptr<pv::CaptureSession> first = camera_->captureSession();
  ASSERT_EQ(first->inputs().size(), 1u);
  ASSERT_EQ(first->outputs().size(), 1u);
  ASSERT_EQ(camera_->pause(), 0);
  // A stop empties the session but does not drop it: captureSession() still returns the same
  // object.
  EXPECT_EQ(camera_->captureSession(), first);
  EXPECT_TRUE(first->inputs().empty());
  EXPECT_TRUE(first->outputs().empty());
  EXPECT_FALSE(first->isRunning());
  EXPECT_FALSE(NqMacCameraTestPeer::running(*camera_));
  EXPECT_TRUE(backend_->runningStreams().empty());

  // resume forwards to startRunning, which accepts a kept session as long as it is not running.
  ASSERT_EQ(camera_->resume(), 0);
  EXPECT_NE(camera_->captureSession(), first) << "resuming builds a new session";
  EXPECT_TRUE(camera_->captureSession()->isRunning());
  EXPECT_TRUE(NqMacCameraTestPeer::running(*camera_));
}

// ---------------------------------------------------------------------------
// Camera choice.

TEST_F(VirtualCameraTest, NoChoiceReadsAndKeepsTheDefaultCamera) {
  // With no camera attached nothing is stored, so the lookup is made again once cameras exist.
  EXPECT_EQ(NqMacCamera::getCaptureDeviceUniqueID(), "");
  addCamera("cam-1");
  addCamera("cam-2");
  backend_->setDefaultCamera("cam-2");
  MediaLogCapture log;
  EXPECT_EQ(NqMacCamera::getCaptureDeviceUniqueID(), "cam-2");
  EXPECT_TRUE(logged("[Mac] +[NqMacCamera getCaptureDeviceUniqueID] Id: cam-2", kLogInfo));
  // The new default has no effect: cam-2 is already stored, and a stored id is returned without
  // asking for the default.
  backend_->setDefaultCamera("cam-1");
  EXPECT_EQ(NqMacCamera::getCaptureDeviceUniqueID(), "cam-2") << "the resolved default is kept as the choice";
}

TEST_F(VirtualCameraTest, ChosenCameraRestartsARunningCaptureOnIt) {
  addCamera("cam-1");
  addCamera("cam-2");
  ASSERT_EQ(camera_->startRunning(), 0);
  ASSERT_EQ(backend_->runningStreams().size(), 1u);
  EXPECT_EQ(backend_->runningStreams()[0].uniqueID, "cam-1");
  MediaLogCapture log;
  // Stop and start both happen inside this call, so the stream can be checked right after it.
  NqMacCamera::setCaptureDeviceWithUniqueID("cam-2");
  EXPECT_TRUE(logged("[Mac] +[NqMacCamera setCaptureDeviceWithUniqueID:] Id: cam-2", kLogInfo));
  EXPECT_TRUE(logged("[Mac] -[NqMacCamera exchangeDeviceRestart] running:1", kLogInfo));
  // Exactly one stream: the one on cam-1 must have ended before cam-2 began.
  ASSERT_EQ(backend_->runningStreams().size(), 1u);
  EXPECT_EQ(backend_->runningStreams()[0].uniqueID, "cam-2");
  EXPECT_EQ(NqMacCamera::getCaptureDeviceUniqueID(), "cam-2");
}

TEST_F(VirtualCameraTest, ChosenCameraWhileStoppedWaitsForTheNextStart) {
  addCamera("cam-1");
  addCamera("cam-2");
  NqMacCamera::setCaptureDeviceWithUniqueID("cam-2");
  // Nothing was running, so exchangeDeviceRestart returned early and the choice was merely stored.
  EXPECT_TRUE(operations(pv::CameraCallKind::StartRunning).empty());
  EXPECT_FALSE(camera_->captureSession());
  ASSERT_EQ(camera_->startRunning(), 0);
  ASSERT_EQ(backend_->runningStreams().size(), 1u);
  EXPECT_EQ(backend_->runningStreams()[0].uniqueID, "cam-2");
}

TEST_F(VirtualCameraTest, EmptyIdWhileRunningStopsAndTheNextStartUsesTheDefault) {
  addCamera("cam-1");
  addCamera("cam-2");
  NqMacCamera::setCaptureDeviceWithUniqueID("cam-2");
  ASSERT_EQ(camera_->startRunning(), 0);
  ASSERT_EQ(backend_->runningStreams()[0].uniqueID, "cam-2");

  // An empty id clears the choice and stops the capture, with no restart on the default camera.
  NqMacCamera::setCaptureDeviceWithUniqueID("");
  // The stopped session is kept, so the pointer can still be followed here.
  EXPECT_FALSE(camera_->captureSession()->isRunning());
  EXPECT_TRUE(backend_->runningStreams().empty());

  ASSERT_EQ(camera_->startRunning(), 0);
  ASSERT_EQ(backend_->runningStreams().size(), 1u);
  // The start found no choice and resolved the default camera, not the cam-2 used before.
  EXPECT_EQ(backend_->runningStreams()[0].uniqueID, "cam-1");
}

TEST_F(VirtualCameraTest, ReleaseRestartsARunningCaptureOnTheDefault) {
  addCamera("cam-1");
  addCamera("cam-2");
  NqMacCamera::setCaptureDeviceWithUniqueID("cam-2");
  ASSERT_EQ(camera_->startRunning(), 0);
  // Differs from passing an empty id: the default camera is stored as the choice first and the
  // capture is restarted on it.
  NqMacCamera::releaseDeviceAndRestart();
  ASSERT_EQ(backend_->runningStreams().size(), 1u);
  EXPECT_EQ(backend_->runningStreams()[0].uniqueID, "cam-1");
  EXPECT_TRUE(camera_->captureSession()->isRunning());
}

TEST_F(VirtualCameraTest, ChosenCameraThatIsGoneStartsOnTheDefault) {
  addCamera("cam-1");
  addCamera("cam-2");
  NqMacCamera::setCaptureDeviceWithUniqueID("cam-2");
  // Removed after it was chosen, so the stored id still names cam-2 and nothing has noticed yet.
  ASSERT_TRUE(backend_->removeCamera("cam-2"));
  recordFrames();
  camera_->setFrame(kTestFrameRate);
  MediaLogCapture log;
  // The check in startRunning passes, because the id is not empty. The start body then finds no
  // such device, clears the choice and takes the default.
  ASSERT_EQ(camera_->startRunning(), 0);
  EXPECT_TRUE(logged("[Mac] camera id:cam-2 not present, use the default camera", kLogWarn));
  ASSERT_EQ(backend_->runningStreams().size(), 1u);
  EXPECT_EQ(backend_->runningStreams()[0].uniqueID, "cam-1");
  // The camera found as a replacement has become the stored choice, so later starts go straight to
  // it.
  EXPECT_EQ(NqMacCamera::getCaptureDeviceUniqueID(), "cam-1");
  stepFrames(1);
  EXPECT_EQ(frames_.count(), 1u);
}

TEST_F(VirtualCameraTest, ChosenCameraGoneAndNoOtherEndsTheStartBody) {
  addCamera("cam-1");
  NqMacCamera::setCaptureDeviceWithUniqueID("cam-1");
  // The one camera is gone, so the fallback inside the start body finds no default either.
  ASSERT_TRUE(backend_->removeCamera("cam-1"));
  MediaLogCapture log;
  EXPECT_EQ(camera_->startRunning(), 0) << "the chosen id passed the start's own check";
  EXPECT_TRUE(logged("[Mac] camera can not config in/out put because cannot find camera device", kLogError));
  EXPECT_FALSE(camera_->captureSession());
  // The first start body cleared the stored id on its way out, so this time the check in
  // startRunning itself finds no camera.
  EXPECT_EQ(camera_->startRunning(), kNqCameraNotFound) << "the choice is now empty and no default exists";
}

// ---------------------------------------------------------------------------
// Frame delivery.

TEST_F(VirtualCameraTest, DeliversLockedNv12BuffersOfThePresetOnTheCaptureQueue) {
  // 960x540 has to be among the camera's sizes for the preset set next to be accepted.
  addCamera("cam-1", {{1280, 720}, {960, 540}});
  camera_->setPreset({960, 540});
  camera_->setFrame(kTestFrameRate);
  recordFrames();
  ASSERT_EQ(camera_->startRunning(), 0);
  stepFrames(3);
  const auto frames = frames_.frames();
  ASSERT_EQ(frames.size(), 3u);
  for (const auto& frame : frames) {
    EXPECT_TRUE(frame.present);
    EXPECT_EQ(frame.pixelFormat, pv::kPixelFormatType_420YpCbCr8BiPlanarFullRange);
    EXPECT_EQ(frame.width, 960u);
    EXPECT_EQ(frame.height, 540u);
    // A bi-planar 4:2:0 buffer has one plane for luma and one for interleaved chroma.
    EXPECT_EQ(frame.planes, 2u);
    EXPECT_TRUE(frame.locked) << "the base address is locked while the block runs";
    EXPECT_EQ(frame.queueLabel, kMervoMacAVCaptureQueueLabel);
  }
  // The session lists its outputs by their base type, so a cast is needed to read the video
  // settings.
  const auto output = std::dynamic_pointer_cast<pv::CaptureVideoDataOutput>(camera_->captureSession()->outputs()[0]);
  ASSERT_TRUE(output);
  EXPECT_TRUE(output->alwaysDiscardsLateVideoFrames());
  const pv::VideoSettings settings = output->videoSettings();
  // Written as a number, so the test pins the value behind the named pixel format used above.
  EXPECT_EQ(settings.pixelFormatType, std::optional<pv::OSType>(875704422u));
  // The settings must carry the stored preset size, not the camera's largest one.
  EXPECT_EQ(settings.width, std::optional<double>(960.0));
  EXPECT_EQ(settings.height, std::optional<double>(540.0));
}

TEST_F(VirtualCameraTest, FramesAreLoggedAtCounterZeroAndHundredOnly) {
  addCamera("cam-1");
  camera_->setFrame(kTestFrameRate);
  recordFrames();
  ASSERT_EQ(camera_->startRunning(), 0);
  MediaLogCapture log;
  // The counter runs from 0 to 149 over these frames, and 0 and 100 are its two multiples of 100.
  stepFrames(150);
  ASSERT_EQ(frames_.count(), 150u);
  const std::string prefix = "[Mac] -[NqMacCamera captureOutput:didOutputSampleBuffer:fromConnection:] ";
  EXPECT_EQ(messages(MediaLogCapture::matching(prefix)), (std::vector<std::string>{prefix + "0", prefix + "100"}));

  // Every start counts from 0 again.
  ASSERT_EQ(camera_->stopRunning(), 0);
  ASSERT_EQ(camera_->startRunning(), 0);
  // Removes the earlier lines, so the "0" found below belongs to the second start. Without the
  // reset at the start the counter would stand at 150 and this frame would log nothing.
  MediaLogCapture::clear();
  stepFrames(1);
  EXPECT_EQ(messages(MediaLogCapture::matching(prefix)), (std::vector<std::string>{prefix + "0"}));
}

TEST_F(VirtualCameraTest, ReplacedBlockGetsTheFollowingFrames) {
  addCamera("cam-1");
  camera_->setFrame(kTestFrameRate);
  recordFrames();
  ASSERT_EQ(camera_->startRunning(), 0);
  stepFrames(2);
  testing::DeliveredFrames second;
  // Replaced while the session runs; no restart is needed, as each delivery reads the current
  // block.
  camera_->setSampleBufferBlock(second.block());
  stepFrames(3);
  // The first recorder stays at its two frames, so the old block is not called after the
  // replacement.
  EXPECT_EQ(frames_.count(), 2u);
  EXPECT_EQ(second.count(), 3u);
  // With no block set a frame is still handled but goes to nobody. It also takes the second
  // recorder's block out of the camera before that local goes out of scope.
  camera_->setSampleBufferBlock(nullptr);
  stepFrames(1);
  EXPECT_EQ(second.count(), 3u);
}

// ---------------------------------------------------------------------------
// The ready callback.

TEST_F(VirtualCameraTest, ReadyIsToldOnTheMainQueueAfterAStart) {
  addCamera("cam-1");
  int calls = 0;
  bool onMain = false;
  // Captures locals by reference, so the main queue has to be drained before the test ends.
  camera_->setOnCameraDidReady([&] {
    ++calls;
    // Both are checked, since running on the main thread does not by itself prove that the main
    // queue made the call.
    onMain = platform::dispatch::isMainThread() &&
             platform::dispatch::currentQueueLabel() == platform::dispatch::mainQueue()->label();
  });
  ASSERT_EQ(camera_->startRunning(), 0);
  EXPECT_EQ(calls, 0) << "posted, not called inside the start";
  // Runs the block that the start posted; until then the callback cannot have been called.
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(onMain);
}

TEST_F(VirtualCameraTest, ReadyIsNotToldWhenTheStartBodyEndsEarly) {
  addCamera("cam-1");
  // Ends the start body at the device lock, before the point where the ready block is posted.
  backend_->injectFailure({pv::CameraCallKind::LockForConfiguration, std::nullopt, -1, -1, 0});
  int calls = 0;
  camera_->setOnCameraDidReady([&] { ++calls; });
  // Still 0, so the result does not reveal the failure; the missing callback does.
  ASSERT_EQ(camera_->startRunning(), 0);
  // Drained before the check, so that a block posted by mistake would have run and been counted.
  platform::dispatch::runMainQueueUntilIdle();
  EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace mervo
