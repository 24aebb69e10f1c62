/*
 * Tests the microphone, speaker and camera collections made by MacDeviceManager on virtual audio
 * and camera backends. The fixture installs both backends and resets the shared loopback capture,
 * a test adds devices and takes a collection by its type number, and the answers are read back
 * index by index or compared with exact log lines. A collection is a snapshot, so devices and
 * defaults have to be arranged before it is taken. The loopback capture is one object for the
 * whole process, which is why it is reset both before and after a test.
 */
#include "mervo/modules/device_manager/mac/mac_device_collections.h"

#include "mervo/modules/device_manager/mac/mac_device_manager.h"
#include "mervo/modules/media_source/mac/mac_loopback_audio_capture.h"
#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/foundation/system_version.h"
#include "platform/video/capture/capture_backend.h"
#include "platform/video/capture/virtual_camera_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
namespace pv = platform::video;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using testing::MediaLogCapture;

// SetUp gives this uid to the loopback capture, and tests give it to the virtual device they add.
// The two must match for the device to be hidden.
constexpr const char* kVirtualUid = "vloop-uid";

// Defines the printer gtest looks up by the row's type, so it has to be used in the namespace of
// that type. Without it a failing row would be shown as raw bytes. The attribute avoids a warning
// where no call to the printer is made.
#define PRINTS_AS_ITS_NAME(Case) \
  [[maybe_unused]] void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

// The loopback capture keeps the default output it replaced in the user's
// data folder while it runs: give this binary a folder of its own.
// Set before main, while no other thread reads the environment.
struct PrivateDataHome {
  PrivateDataHome() {
    // mkdtemp writes the folder's real name over the six X characters, so this must be a writable
    // array and not a pointer to a literal.
    char pattern[] = "/tmp/mervo-collections-XXXXXX";
    // If no folder can be made, dir stays empty, the environment keeps its value and the
    // destructor removes nothing.
    if (const char* made = mkdtemp(pattern)) {
      dir = made;
      setenv("XDG_DATA_HOME", made, 1);
    }
  }
  ~PrivateDataHome() {
    // The error_code form reports a failed removal without throwing; an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
  }
  std::string dir;
};
// A static object, so the folder outlasts the tests and is removed when the process exits
// normally.
const PrivateDataHome kPrivateDataHome;

// The manager hands out raw pointers that the caller gives back through release() and not through
// delete. Holding them in Collection does this also when an assertion leaves the test early.
struct CollectionDeleter {
  void operator()(NqDeviceCollection* collection) const {
    if (collection) collection->release();
  }
};
using Collection = std::unique_ptr<NqDeviceCollection, CollectionDeleter>;

// What a collection answers, index by index.
struct Listing {
  std::vector<std::string> names;
  std::vector<std::string> ids;
  std::vector<bool> defaults;
};

Listing listingOf(NqDeviceCollection& collection) {
  Listing listing;
  // The count is signed while the indexes are unsigned. Looping on the signed type means a zero or
  // negative count reads nothing, where a cast count of -1 would run for billions of turns.
  const int32_t count = collection.getCount();
  for (int32_t i = 0; i < count; ++i) {
    const auto index = static_cast<uint32_t>(i);
    // Builds a std::string from the returned C string, so the listing does not depend on the
    // collection's storage afterwards.
    listing.names.emplace_back(collection.getDeviceName(index));
    listing.ids.emplace_back(collection.getDevicePID(index));
    listing.defaults.push_back(collection.IsDefaultDevice(index));
  }
  return listing;
}

// Starts as a two-channel USB speaker and takes over the input side of a microphone spec. One
// device with one uid then shows up in both the microphone and the speaker list.
pa::VirtualDeviceSpec headset(std::string uid, std::string name) {
  pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::speaker(uid, name, 2, 48000, pa::kAudioDeviceTransportTypeUSB);
  spec.input = pa::VirtualDeviceSpec::microphone(uid, name).input;
  return spec;
}

// This device has an input and an output side, so both audio lists would show it if it were not
// hidden. Looping back is switched off because the tests need its presence, not its sound.
pa::VirtualDeviceSpec loopbackDevice(std::string uid, std::string name) {
  pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::loopbackDevice(std::move(uid), std::move(name));
  spec.loopback = false;
  return spec;
}

class DeviceCollectionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    audio_ = pa::VirtualBackend::create();
    audio_->setPacing(pa::VirtualBackend::Pacing::Test);
    scopedAudio_ = std::make_unique<pa::ScopedBackend>(audio_);
    camera_ = pv::VirtualCameraBackend::create();
    scopedCamera_ = std::make_unique<pv::ScopedBackend>(camera_);
    // The audio backend is already installed at this point. The reset comes before the uid, so the
    // uid set on the next line is the one in force during the test.
    loopback()->ResetForTesting();
    loopback()->setVirtualDeviceUid(kVirtualUid);
    // A default saved by an earlier test must not reach this one. Removing a file that does not
    // exist is no error.
    std::filesystem::remove(MacLoopbackAudioCapture::savedDefaultFilePath());
  }
  void TearDown() override {
    // Capture is stopped while the virtual audio backend it started on is still installed; the
    // backends go last.
    if (loopback()->running()) loopback()->Stop();
    loopback()->ResetForTesting();
    std::filesystem::remove(MacLoopbackAudioCapture::savedDefaultFilePath());
    scopedCamera_.reset();
    scopedAudio_.reset();
  }

  static MacLoopbackAudioCapture* loopback() { return MacLoopbackAudioCapture::GetInstance(); }

  // Each call takes a new snapshot. For an unknown type the manager returns null, and the
  // Collection is then simply empty.
  Collection collection(int type) { return Collection(manager_.getDevicesList(type)); }

  pa::AudioObjectID add(const pa::VirtualDeviceSpec& spec) { return audio_->addDevice(spec); }

  // The name is derived from the id, so "cam-1" is listed as "Camera cam-1", the text the name and
  // log checks expect.
  void addCamera(const std::string& id, const std::string& type = pv::kCaptureDeviceTypeBuiltInWideAngleCamera) {
    pv::VirtualCameraSpec spec = pv::VirtualCameraSpec::camera(id, "Camera " + id, {{1280, 720}});
    spec.deviceType = type;
    camera_->addCamera(spec);
  }

  static std::vector<std::string> messages(int level) {
    std::vector<std::string> out;
    for (const testing::LogLine& line : MediaLogCapture::lines()) {
      // Matches this level exactly and not the levels above it, so an error line cannot slip into
      // a list of info lines.
      if (line.level == level) out.push_back(line.message);
    }
    return out;
  }

  MediaLogCapture log_;
  std::shared_ptr<pa::VirtualBackend> audio_;
  std::unique_ptr<pa::ScopedBackend> scopedAudio_;
  std::shared_ptr<pv::VirtualCameraBackend> camera_;
  std::unique_ptr<pv::ScopedBackend> scopedCamera_;
  MacDeviceManager manager_;
};

// ---- The device manager ----

struct TypeCase {
  const char* name;
  int type;
  bool microphone;
  bool speaker;
  bool camera;
  // The info line that release() must log. It is not read for the types that give no collection.
  const char* destructorLine;
};
PRINTS_AS_ITS_NAME(TypeCase)

class DeviceManagerTypeTest : public DeviceCollectionsTest, public ::testing::WithParamInterface<TypeCase> {};

TEST_P(DeviceManagerTypeTest, MakesTheCollectionOfTheTypeOrNull) {
  const TypeCase& row = GetParam();
  NqDeviceCollection* made = manager_.getDevicesList(row.type);
  // dynamic_cast of a null pointer gives null, so types 3 and -1 pass these three checks with
  // false in every column and then return.
  EXPECT_EQ(dynamic_cast<MacMicrophoneDevice*>(made) != nullptr, row.microphone);
  EXPECT_EQ(dynamic_cast<MacSpeakerDevice*>(made) != nullptr, row.speaker);
  EXPECT_EQ(dynamic_cast<MacCameraDevice*>(made) != nullptr, row.camera);
  if (!made) return;
  // Removes the construction lines, so that what is left comes from release() alone.
  MediaLogCapture::clear();
  made->release();
  // Exactly one info line is allowed. It also shows that release() destroys the collection at once
  // and does not merely drop a count.
  EXPECT_THAT(messages(kLogInfo), ElementsAre(row.destructorLine));
}

INSTANTIATE_TEST_SUITE_P(
    Types, DeviceManagerTypeTest,
    ::testing::Values(TypeCase{"microphone_0", 0, true, false, false, "[Mac] ~MacMicrophoneDevice()"},
                      TypeCase{"speaker_1", 1, false, true, false, "[Mac] ~MacSpeakerDevice()"},
                      TypeCase{"camera_2", 2, false, false, true, "[Mac] MacCameraDevice~"},
                      TypeCase{"type_3_is_null", 3, false, false, false, ""},
                      TypeCase{"negative_type_is_null", -1, false, false, false, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The shared_ptr is made from the concrete type and remembers how to destroy it, even when held as
// a pointer to the base. The call through the base must still reach the macOS manager.
TEST_F(DeviceCollectionsTest, SharedThroughTheBaseTheManagerStillMakesCollections) {
  std::shared_ptr<DeviceManager> owner = std::make_shared<MacDeviceManager>();
  add(pa::VirtualDeviceSpec::microphone("mic", "Mic"));
  Collection microphones(owner->getDevicesList(MacDeviceManager::kMicrophone));
  ASSERT_NE(microphones, nullptr);
  EXPECT_EQ(microphones->getCount(), 1);
}

// ---- The virtual loopback device is hidden ----

struct HiddenCase {
  const char* name;
  // Empty: the loopback capture's built-in uid.
  std::string virtualUid;
  // Added in this order, which the expected names below rely on.
  std::vector<pa::VirtualDeviceSpec> devices;
  std::vector<std::string> microphones;  // names, in order
  std::vector<std::string> speakers;
};
PRINTS_AS_ITS_NAME(HiddenCase)

class HiddenVirtualDeviceTest : public DeviceCollectionsTest, public ::testing::WithParamInterface<HiddenCase> {};

TEST_P(HiddenVirtualDeviceTest, NeitherAudioCollectionListsIt) {
  const HiddenCase& row = GetParam();
  // Replaces the uid from SetUp and has to come before the collections are taken.
  loopback()->setVirtualDeviceUid(row.virtualUid);
  for (const pa::VirtualDeviceSpec& spec : row.devices) add(spec);
  Collection microphones = collection(MacDeviceManager::kMicrophone);
  Collection speakers = collection(MacDeviceManager::kSpeaker);
  ASSERT_NE(microphones, nullptr);
  ASSERT_NE(speakers, nullptr);
  EXPECT_THAT(listingOf(*microphones).names, ElementsAreArray(row.microphones));
  EXPECT_THAT(listingOf(*speakers).names, ElementsAreArray(row.speakers));
}

// In the first row the microphone side starts as Mic, Loopback, Headset and the speaker side as
// Loopback, Speaker, Headset; each loses Loopback and keeps its order. In the second the
// microphone side starts as Loopback first, Mic, Loopback second, and a single record leaves, so
// the second loopback stays in both lists.
INSTANTIATE_TEST_SUITE_P(
    Rows, HiddenVirtualDeviceTest,
    ::testing::Values(
        HiddenCase{"virtual_device_between_real_ones_is_left_out",
                   kVirtualUid,
                   {pa::VirtualDeviceSpec::microphone("mic", "Mic"), loopbackDevice(kVirtualUid, "Loopback"),
                    pa::VirtualDeviceSpec::speaker("spk", "Speaker"), headset("usb", "Headset")},
                   {"Mic", "Headset"},
                   {"Speaker", "Headset"}},
        HiddenCase{"of_two_records_with_its_uid_only_the_first_goes",
                   kVirtualUid,
                   {loopbackDevice(kVirtualUid, "Loopback first"), pa::VirtualDeviceSpec::microphone("mic", "Mic"),
                    loopbackDevice(kVirtualUid, "Loopback second")},
                   {"Mic", "Loopback second"},
                   {"Loopback second"}},
        HiddenCase{"uid_matching_no_record_removes_nothing",
                   "other-virtual",
                   {pa::VirtualDeviceSpec::microphone("mic", "Mic"), loopbackDevice(kVirtualUid, "Loopback")},
                   {"Mic", "Loopback"},
                   {"Loopback"}},
        HiddenCase{"empty_uid_hides_the_built_in_virtual_device",
                   "",
                   {loopbackDevice(MacLoopbackAudioCapture::kDefaultVirtualDeviceUid, "Built-in loopback"),
                    headset("usb", "Headset")},
                   {"Headset"},
                   {"Headset"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Default flags ----

TEST_F(DeviceCollectionsTest, MicrophonesAnswerTheSystemDefaultInputOfTheirSnapshot) {
  add(pa::VirtualDeviceSpec::microphone("mic", "Mic"));
  const pa::AudioObjectID usb = add(headset("usb", "Headset"));
  // The headset is second in the list, so an answer that always named index 0 as the default would
  // fail here.
  audio_->setDefaultDevice(true, usb);
  Collection microphones = collection(MacDeviceManager::kMicrophone);
  const Listing listing = listingOf(*microphones);
  EXPECT_THAT(listing.ids, ElementsAre("mic", "usb"));
  EXPECT_THAT(listing.defaults, ElementsAre(false, true));
}

// arrange receives the base fixture because the derived one is declared further down. Rows that
// need its device ids cast back to SpeakerDefaultTest, which is valid because this table runs
// under that fixture only.
struct SpeakerDefaultCase {
  const char* name;
  // Runs with "spk-a", "spk-b" and the virtual device present, the default
  // output on spk-b.
  std::function<void(DeviceCollectionsTest&, pa::VirtualBackend&)> arrange;
  std::vector<bool> defaults;  // spk-a, spk-b as far as still listed
};
PRINTS_AS_ITS_NAME(SpeakerDefaultCase)

class SpeakerDefaultTest : public DeviceCollectionsTest, public ::testing::WithParamInterface<SpeakerDefaultCase> {
 protected:
  void SetUp() override {
    // The base goes first: it creates the backend that the add calls below use.
    DeviceCollectionsTest::SetUp();
    a_ = add(pa::VirtualDeviceSpec::speaker("spk-a", "Speaker A"));
    b_ = add(pa::VirtualDeviceSpec::speaker("spk-b", "Speaker B", 2, 48000, pa::kAudioDeviceTransportTypeUSB));
    virtual_ = add(loopbackDevice(kVirtualUid, "Loopback"));
    audio_->setDefaultDevice(false, b_);
  }

 public:
  // Public because the row lambdas are not members and read these ids through the cast.
  pa::AudioObjectID a_ = 0;
  pa::AudioObjectID b_ = 0;
  pa::AudioObjectID virtual_ = 0;
};

TEST_P(SpeakerDefaultTest, ExactlyTheExpectedSpeakerReportsDefault) {
  const SpeakerDefaultCase& row = GetParam();
  // Runs before the collection is taken, so the snapshot sees the arranged state. A failed ASSERT
  // inside arrange leaves just the lambda; the comparison below still runs.
  row.arrange(*this, *audio_);
  Collection speakers = collection(MacDeviceManager::kSpeaker);
  EXPECT_THAT(listingOf(*speakers).defaults, ElementsAreArray(row.defaults));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SpeakerDefaultTest,
    ::testing::Values(
        SpeakerDefaultCase{"real_default_answers_by_its_flag", [](DeviceCollectionsTest&, pa::VirtualBackend&) {},
                           {false, true}},
        SpeakerDefaultCase{"loopback_running_names_the_saved_default",
                           [](DeviceCollectionsTest& test, pa::VirtualBackend& audio) {
                             auto& self = static_cast<SpeakerDefaultTest&>(test);
                             // Start moves the default output to the virtual device and keeps the
                             // uid of the one it replaced. The virtual device is not listed, so
                             // the saved uid is what lets spk-b still answer true.
                             ASSERT_EQ(MacLoopbackAudioCapture::GetInstance()->Start(), 0);
                             ASSERT_EQ(audio.defaultDevice(false), self.virtual_);
                             ASSERT_EQ(MacLoopbackAudioCapture::GetInstance()->getSavedDefaultOutputUid(), "spk-b");
                           },
                           {false, true}},
        SpeakerDefaultCase{"default_on_the_virtual_device_with_no_saved_uid_names_none",
                           [](DeviceCollectionsTest& test, pa::VirtualBackend& audio) {
                             // The default is moved without Start, so no uid is saved. The hidden
                             // device holds the default and neither listed speaker may claim it.
                             audio.setDefaultDevice(false, static_cast<SpeakerDefaultTest&>(test).virtual_);
                           },
                           {false, false}},
        SpeakerDefaultCase{"no_saved_uid_is_not_a_speaker_whose_uid_is_unreadable",
                           [](DeviceCollectionsTest& test, pa::VirtualBackend& audio) {
                             // A missing saved uid must not be taken as equal to the uid of a
                             // speaker that has none to offer. The third false belongs to this
                             // speaker.
                             audio.addDevice(pa::VirtualDeviceSpec::speaker("", "Unnamed"));
                             audio.setDefaultDevice(false, static_cast<SpeakerDefaultTest&>(test).virtual_);
                           },
                           {false, false, false}},
        SpeakerDefaultCase{"saved_default_that_is_gone_names_none",
                           [](DeviceCollectionsTest& test, pa::VirtualBackend& audio) {
                             ASSERT_EQ(MacLoopbackAudioCapture::GetInstance()->Start(), 0);
                             // The saved uid still names spk-b, but that speaker has left the
                             // list. Only spk-a remains, which gives the single false.
                             ASSERT_TRUE(audio.removeDevice(static_cast<SpeakerDefaultTest&>(test).b_));
                           },
                           {false}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SpeakerDefaultTest, WhileOnTheVirtualDeviceTheRuleLogsBothUids) {
  ASSERT_EQ(loopback()->Start(), 0);
  Collection speakers = collection(MacDeviceManager::kSpeaker);
  // Cleared after the collection is taken, so the lines left come from the two IsDefaultDevice
  // calls, two lines for each call.
  MediaLogCapture::clear();
  EXPECT_FALSE(speakers->IsDefaultDevice(0));
  EXPECT_TRUE(speakers->IsDefaultDevice(1));
  // The first line of a pair shows the speaker's uid, the saved uid and then whether they match:
  // spk-a against spk-b gives 0, spk-b against spk-b gives 1. The second line repeats that result
  // as the answer.
  EXPECT_THAT(messages(kLogInfo),
              ElementsAre("[Mac] MacSpeakerDevice::IsDefaultDevice spk-a spk-b 0 1",
                          "[Mac] MacSpeakerDevice::IsDefaultDevice index:0 Id:spk-a is default 0",
                          "[Mac] MacSpeakerDevice::IsDefaultDevice spk-b spk-b 1 1",
                          "[Mac] MacSpeakerDevice::IsDefaultDevice index:1 Id:spk-b is default 1"));
}

struct CameraDefaultCase {
  const char* name;
  // Empty: no default camera.
  std::string defaultCamera;
  std::vector<bool> defaults;  // cam-1, cam-2
};
PRINTS_AS_ITS_NAME(CameraDefaultCase)

class CameraDefaultTest : public DeviceCollectionsTest, public ::testing::WithParamInterface<CameraDefaultCase> {};

TEST_P(CameraDefaultTest, OnlyTheDefaultCameraReportsDefault) {
  const CameraDefaultCase& row = GetParam();
  addCamera("cam-1");
  addCamera("cam-2");
  // Set in both rows, also where no default is wanted: cam-1 would otherwise be the default, as
  // the unplugging test further down shows.
  camera_->setDefaultCamera(row.defaultCamera);
  Collection cameras = collection(MacDeviceManager::kCamera);
  EXPECT_THAT(listingOf(*cameras).defaults, ElementsAreArray(row.defaults));
}

INSTANTIATE_TEST_SUITE_P(Rows, CameraDefaultTest,
                         ::testing::Values(CameraDefaultCase{"no_default_camera_names_none", "", {false, false}},
                                           CameraDefaultCase{"second_camera_is_default", "cam-2", {false, true}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Camera order ----

struct CameraOrderCase {
  const char* name;
  platform::foundation::OperatingSystemVersion version;
  std::vector<std::string> ids;
};
PRINTS_AS_ITS_NAME(CameraOrderCase)

class CameraOrderTest : public DeviceCollectionsTest, public ::testing::WithParamInterface<CameraOrderCase> {};

TEST_P(CameraOrderTest, ListsTheCamerasOfTheSystemsDiscovery) {
  const CameraOrderCase& row = GetParam();
  // Must be in place before the collection is taken, because the way cameras are discovered
  // depends on the system version. It ends with the test.
  platform::foundation::ScopedOperatingSystemVersion version(row.version);
  addCamera("usb", pv::kCaptureDeviceTypeExternalUnknown);
  addCamera("other", "AVCaptureDeviceTypeContinuityCamera");
  addCamera("built-in", pv::kCaptureDeviceTypeBuiltInWideAngleCamera);
  addCamera("desk", pv::kCaptureDeviceTypeDeskViewCamera);
  Collection cameras = collection(MacDeviceManager::kCamera);
  const Listing listing = listingOf(*cameras);
  EXPECT_THAT(listing.ids, ElementsAreArray(row.ids));
  // Stops the test on an empty list, where reading names[0] below would be undefined behaviour.
  ASSERT_FALSE(listing.names.empty());
  EXPECT_EQ(listing.names[0], "Camera " + row.ids[0]);
}

// The cameras are added as usb, other, built-in, desk. From 13.0 the list is ordered by device
// type, and "other" is left out because its type is not one of the three asked for. On 12.6 all
// four come back in the order they were added.
INSTANTIATE_TEST_SUITE_P(
    Versions, CameraOrderTest,
    ::testing::Values(CameraOrderCase{"from_13_0_desk_view_built_in_external", {13, 0, 0}, {"desk", "built-in", "usb"}},
                      CameraOrderCase{"before_13_0_every_video_device_as_listed",
                                      {12, 6, 0},
                                      {"usb", "other", "built-in", "desk"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Snapshots ----

TEST_F(DeviceCollectionsTest, CollectionsTakenBeforeAndAfterPluggingAHeadsetDifferAndTheFirstKeepsItsAnswers) {
  const pa::AudioObjectID mic = add(pa::VirtualDeviceSpec::microphone("mic", "Mic"));
  const pa::AudioObjectID spk = add(pa::VirtualDeviceSpec::speaker("spk", "Speaker"));
  audio_->setDefaultDevice(true, mic);
  audio_->setDefaultDevice(false, spk);
  Collection micsBefore = collection(MacDeviceManager::kMicrophone);
  Collection speakersBefore = collection(MacDeviceManager::kSpeaker);

  // The headset has both sides, so this one device lengthens the microphone list and the speaker
  // list.
  const pa::AudioObjectID usb = add(headset("usb", "Headset"));
  audio_->setDefaultDevice(true, usb);
  audio_->setDefaultDevice(false, usb);
  Collection micsAfter = collection(MacDeviceManager::kMicrophone);
  Collection speakersAfter = collection(MacDeviceManager::kSpeaker);
  // Removed after all four snapshots are taken. Both microphone collections must go on listing it
  // from their own records.
  ASSERT_TRUE(audio_->removeDevice(mic));

  for (NqDeviceCollection* before : {micsBefore.get(), speakersBefore.get()}) {
    const Listing listing = listingOf(*before);
    // ElementsAre with a single matcher also requires exactly one entry. The default flag checked
    // next stays true although the system default has moved on to the headset.
    EXPECT_THAT(listing.names, ElementsAre(::testing::Ne("")));
    EXPECT_THAT(listing.defaults, ElementsAre(true));
  }
  EXPECT_THAT(listingOf(*micsBefore).ids, ElementsAre("mic"));
  EXPECT_THAT(listingOf(*speakersBefore).ids, ElementsAre("spk"));
  EXPECT_THAT(listingOf(*micsAfter).ids, ElementsAre("mic", "usb"));
  EXPECT_THAT(listingOf(*micsAfter).defaults, ElementsAre(false, true));
  EXPECT_THAT(listingOf(*speakersAfter).ids, ElementsAre("spk", "usb"));
  EXPECT_THAT(listingOf(*speakersAfter).defaults, ElementsAre(false, true));
}

TEST_F(DeviceCollectionsTest, ACameraCollectionKeepsACameraUnpluggedAfterIt) {
  addCamera("cam-1");
  addCamera("cam-2");
  Collection before = collection(MacDeviceManager::kCamera);
  // cam-1 was the default without a setDefaultCamera call. Its removal passes the default to
  // cam-2, which the later snapshot reports while the earlier one keeps its flags true, false.
  ASSERT_TRUE(camera_->removeCamera("cam-1"));
  Collection after = collection(MacDeviceManager::kCamera);
  EXPECT_THAT(listingOf(*before).ids, ElementsAre("cam-1", "cam-2"));
  EXPECT_THAT(listingOf(*before).defaults, ElementsAre(true, false));
  EXPECT_THAT(listingOf(*after).ids, ElementsAre("cam-2"));
  EXPECT_THAT(listingOf(*after).defaults, ElementsAre(true));
}

// ---- Log lines and indexes out of range ----

struct LogCase {
  const char* name;
  int type;
  // Called with index 0 and then with 1, the first index past a list of one.
  std::function<void(NqDeviceCollection&, uint32_t index)> call;
  // Index 0 and index = count (1).
  std::string answerLine;
  std::string outOfArrayLine;  // at error level; empty: none
};
PRINTS_AS_ITS_NAME(LogCase)

class CollectionLogTest : public DeviceCollectionsTest, public ::testing::WithParamInterface<LogCase> {
 protected:
  void SetUp() override {
    DeviceCollectionsTest::SetUp();
    // A plain microphone and a plain speaker have one side each, so each audio list holds one
    // device. No default input is set, yet the microphone row expects "is default 1": the sole
    // input becomes the default by being added.
    add(pa::VirtualDeviceSpec::microphone("mic", "Mic"));
    speaker_ = add(pa::VirtualDeviceSpec::speaker("spk", "Speaker"));
    audio_->setDefaultDevice(false, speaker_);
    addCamera("cam-1");
  }
  pa::AudioObjectID speaker_ = 0;
};

TEST_P(CollectionLogTest, AnswerAndOutOfArrayLinesAreExact) {
  const LogCase& row = GetParam();
  Collection made = collection(row.type);
  ASSERT_EQ(made->getCount(), 1);
  std::string answer = row.answerLine;
  const std::string id = std::to_string(speaker_);
  // The numeric id is known only after SetUp has added the speaker, so the row writes $ID in its
  // place. The 3 is the length of that mark: with an id of 41, "id:$ID" becomes "id:41". Lines
  // without the mark stay as they are.
  if (const size_t at = answer.find("$ID"); at != std::string::npos) answer.replace(at, 3, id);

  // The getCount call above has already logged a line, which would break the exact match.
  MediaLogCapture::clear();
  row.call(*made, 0);
  EXPECT_THAT(messages(kLogInfo), ElementsAre(answer));
  EXPECT_THAT(messages(kLogError), IsEmpty());

  MediaLogCapture::clear();
  // Index 1 equals the count. A collection must log this at error level only, with no info line
  // beside it.
  row.call(*made, 1);
  EXPECT_THAT(messages(kLogInfo), IsEmpty());
  if (row.outOfArrayLine.empty()) {
    EXPECT_THAT(messages(kLogError), IsEmpty());
  } else {
    EXPECT_THAT(messages(kLogError), ElementsAre(row.outOfArrayLine));
  }
}

// These helpers drop the returned value because the log line is what the rows check.
const auto kName = [](NqDeviceCollection& c, uint32_t i) { (void)c.getDeviceName(i); };
const auto kPid = [](NqDeviceCollection& c, uint32_t i) { (void)c.getDevicePID(i); };
const auto kDefault = [](NqDeviceCollection& c, uint32_t i) { (void)c.IsDefaultDevice(i); };
const auto kCount = [](NqDeviceCollection& c, uint32_t i) {
  // getCount takes no index, so it is called in the first pass only. The second pass then logs
  // nothing, which fits the count rows, whose error line is empty.
  if (i == 0) (void)c.getCount();
};

// The lines are compared whole. The line feed that ends one speaker error and the blanks that end
// two camera lines are part of the expected text and must not be trimmed.
INSTANTIATE_TEST_SUITE_P(
    Lines, CollectionLogTest,
    ::testing::Values(
        LogCase{"microphone_count", 0, kCount, "[Mac] MacMicrophoneDevice::getCount 1", ""},
        LogCase{"microphone_name", 0, kName, "[Mac] MacMicrophoneDevice::getDeviceName 0 Mic",
                "[Mac] MacMicrophoneDevice::getDeviceName 1 out of array"},
        LogCase{"microphone_pid", 0, kPid, "[Mac] MacMicrophoneDevice::getDevicePID 0 mic",
                "[Mac] MacMicrophoneDevice::getDevicePID 1 out of array"},
        LogCase{"microphone_default", 0, kDefault,
                "[Mac] MacMicrophoneDevice::IsDefaultDevice index:0 Id:mic is default 1",
                "[Mac] MacMicrophoneDevice::IsDefaultDevice 1 out of array"},
        LogCase{"speaker_count", 1, kCount, "[Mac] MacSpeakerDevice::getCount 1", ""},
        LogCase{"speaker_name", 1, kName, "[Mac] MacSpeakerDevice::getDeviceName 0 Speaker",
                "[Mac] MacSpeakerDevice::getDeviceName 1 out of array"},
        LogCase{"speaker_pid_carries_the_numeric_id", 1, kPid,
                "[Mac] MacSpeakerDevice::getDevicePID index:0 name:spk id:$ID",
                "[Mac] MacSpeakerDevice::getDevicePID 1 out of array"},
        LogCase{"speaker_default_error_ends_with_a_line_feed", 1, kDefault,
                "[Mac] MacSpeakerDevice::IsDefaultDevice index:0 Id:spk is default 1",
                "[Mac] MacSpeakerDevice::IsDefaultDevice 1 out of array\n"},
        LogCase{"camera_count", 2, kCount, "[Mac] MacCameraDevice::getCount 1", ""},
        LogCase{"camera_name", 2, kName, "[Mac] MacCameraDevice::getDeviceName at 0 Camera cam-1",
                "[Mac] MacCameraDevice::getDeviceName at 1 out of array"},
        LogCase{"camera_pid_with_a_trailing_blank", 2, kPid, "[Mac] MacCameraDevice::getDevicePID at 0 cam-1 ",
                "[Mac] MacCameraDevice::getDevicePID at 1 out of array"},
        LogCase{"camera_default_with_a_trailing_blank", 2, kDefault,
                "[Mac] MacCameraDevice::IsDefaultDevice index:0 Id:cam-1 is default 1 ",
                "[Mac] MacCameraDevice::IsDefaultDevice 1 out of array"}),
    [](const auto& info) { return std::string(info.param.name); });

struct OutOfRangeCase {
  const char* name;
  int type;
};
PRINTS_AS_ITS_NAME(OutOfRangeCase)

class OutOfRangeTest : public DeviceCollectionsTest, public ::testing::WithParamInterface<OutOfRangeCase> {};

TEST_P(OutOfRangeTest, IndexAtOrBeyondTheCountAnswersEmptyAndFalse) {
  // One headset fills one place in both audio lists, so together with one camera the count is 1
  // for all three types.
  add(headset("usb", "Headset"));
  addCamera("cam-1");
  Collection made = collection(GetParam().type);
  ASSERT_EQ(made->getCount(), 1);
  // 1 is the count itself. 0xFFFFFFFF is the largest index, and would turn into -1 in a signed
  // comparison and pass a bare "less than count" check.
  for (const uint32_t index : {1u, 0xFFFFFFFFu}) {
    EXPECT_STREQ(made->getDeviceName(index), "") << index;
    EXPECT_STREQ(made->getDevicePID(index), "") << index;
    EXPECT_FALSE(made->IsDefaultDevice(index)) << index;
  }
  // Type 2 is the camera collection; the two audio types both list the headset.
  EXPECT_STREQ(made->getDevicePID(0), GetParam().type == 2 ? "cam-1" : "usb") << "the snapshot is untouched";
}

INSTANTIATE_TEST_SUITE_P(Types, OutOfRangeTest,
                         ::testing::Values(OutOfRangeCase{"microphone", 0}, OutOfRangeCase{"speaker", 1},
                                           OutOfRangeCase{"camera", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DeviceCollectionsTest, ConstructionLogsItsLine) {
  for (const auto& [type, line] : std::vector<std::pair<int, std::string>>{
           {0, "[Mac] MacMicrophoneDevice()"}, {1, "[Mac] MacSpeakerDevice()"}, {2, "[Mac] MacCameraDevice()"}}) {
    MediaLogCapture::clear();
    // The collection lives until the end of this turn, so its destructor line comes after the
    // check and the next turn's clear removes it.
    Collection made = collection(type);
    // Contains is used because making a collection may log other info lines too; the constructor's
    // line just has to be among them.
    EXPECT_THAT(messages(kLogInfo), ::testing::Contains(line));
  }
}

}  // namespace
}  // namespace mervo
