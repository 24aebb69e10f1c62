/*
 * Checks the device utilities against a virtual audio backend, where devices, volumes, mutes and
 * defaults are staged exactly and single calls can be made to fail. A typical test adds devices
 * from specs, perhaps injects a failure, calls the utility and compares its result with the
 * backend's own state and the captured error lines. Rules with many variants stand in tables of
 * named rows, run by one parameterised test each. The backend has to be installed before the first
 * utility call, which the shared fixture does; the preferred-device tests work on hand-made
 * records and need none.
 */
#include "mervo/modules/device_manager/mac/nq_mac_audio_device_util.h"

#include "mervo/modules/media_source/media_log_capture.h"
#include "platform/audio/backend.h"
#include "platform/audio/virtual_backend.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace mervo {
namespace {

namespace pa = platform::audio;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The scopes for asking the backend directly, so that a write is verified without going through
// the utility under test.
constexpr pa::UInt32 kInput = pa::kAudioDevicePropertyScopeInput;
constexpr pa::UInt32 kOutput = pa::kAudioDevicePropertyScopeOutput;

// Table rows print as their names.
#define PRINTS_AS_ITS_NAME(Case) \
  [[maybe_unused]] void PrintTo(const Case& row, std::ostream* os) { *os << row.name; }

class DeviceUtilTest : public ::testing::Test {
 protected:
  // Members are built in the order they are declared: the backend exists before scoped_ installs
  // it and outlives it at the end. Moving scoped_ above backend_ would install a pointer not yet
  // set.
  DeviceUtilTest() : backend_(pa::VirtualBackend::create()), scoped_(backend_) {}

  // Keeps the order of the records, so comparing the result with a plain list also checks the
  // device order.
  static std::vector<std::string> uids(const NqAudioDeviceRecordArray& records) {
    std::vector<std::string> out;
    for (const NqAudioDeviceRecord& record : records) out.push_back(record[kDevicePIdKey].get<std::string>());
    return out;
  }
  // Lines of the layer's operation log that touch the device.
  std::vector<std::string> operationsOn(pa::AudioObjectID device) const {
    std::vector<std::string> out;
    for (const pa::HalCall& call : backend_->operations()) {
      if (call.object == device) out.push_back(call.toString());
    }
    return out;
  }
  // Error level alone; an empty result therefore says nothing about lines of other levels.
  static std::vector<std::string> errorMessages() {
    std::vector<std::string> out;
    for (const testing::LogLine& line : testing::MediaLogCapture::lines()) {
      if (line.level == kLogError) out.push_back(line.message);
    }
    return out;
  }

  std::shared_ptr<pa::VirtualBackend> backend_;
  pa::ScopedBackend scoped_;
  testing::MediaLogCapture log_;
};

// ---- Device lists ----

struct ListingCase {
  // Also becomes the suffix of the generated test name, so it has to be unique in its table and
  // made of letters, digits and underscores.
  const char* name;
  std::vector<pa::VirtualDeviceSpec> devices;
  // Expected uids in list order, here and in outputs.
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
};
// GoogleTest finds the generated PrintTo through the namespace of the row type; without it a
// failure would show the row as raw bytes.
PRINTS_AS_ITS_NAME(ListingCase)

pa::VirtualDeviceSpec headset(std::string uid, std::string name) {
  // One device with both directions under a single id: a USB speaker whose input scope is taken
  // from a microphone spec. This lets a test tell apart what is read per scope and what per
  // device.
  pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::speaker(uid, name, 2, 48000, pa::kAudioDeviceTransportTypeUSB);
  spec.input = pa::VirtualDeviceSpec::microphone(uid, name).input;
  return spec;
}

// Each number is the channel count of one output buffer, so {0, 2} is two buffers of which the
// second has two channels. Takes the spec by value and returns the changed copy, which lets table
// rows nest such calls.
pa::VirtualDeviceSpec withOutputBuffers(pa::VirtualDeviceSpec spec, std::vector<pa::UInt32> buffers) {
  spec.output.buffers = std::move(buffers);
  return spec;
}

// Names one scope and leaves the name of the device and of the other scope alone; a row that needs
// both scopes renamed wraps the call twice.
pa::VirtualDeviceSpec withScopeName(pa::VirtualDeviceSpec spec, bool input, std::string name) {
  (input ? spec.input : spec.output).name = std::move(name);
  return spec;
}

// The first base brings the backend and the log capture, the second the table row; the later
// parameterised tests with a backend are built the same way.
class DeviceListingTest : public DeviceUtilTest, public ::testing::WithParamInterface<ListingCase> {};

// A uid containing "speaker" or "output" in any letter case bars a device from the inputs but not
// from the outputs; the same word in the name does no harm. The aggregate marker, in uid or name,
// bars it from both lists, as does a name that is empty or not valid UTF-8.
TEST_P(DeviceListingTest, ListsOnlyTheDevicesOfTheDirection) {
  // The order of adding is the hardware order that the expected lists follow.
  for (const pa::VirtualDeviceSpec& spec : GetParam().devices) backend_->addDevice(spec);
  EXPECT_THAT(uids(NqMacAudioDeviceUtil::getAllInputAudioDevices()), ElementsAreArray(GetParam().inputs));
  EXPECT_THAT(uids(NqMacAudioDeviceUtil::getAllOutputAudioDevices()), ElementsAreArray(GetParam().outputs));
}

// Outputs qualify by channels summed over their buffers: {2, 2} and {0, 2} are listed, {0, 0} has
// two buffers but no channel and is not. The row with "mic-output" ends up in neither list, since
// its uid bars it as input and it has no output side. The bad names cover a broken sequence, an
// encoded surrogate and a sequence cut short, which a looser UTF-8 check might let through.
INSTANTIATE_TEST_SUITE_P(
    Filters, DeviceListingTest,
    ::testing::Values(
        ListingCase{"MicrophoneIsAnInputOnly", {pa::VirtualDeviceSpec::microphone("mic", "Mic")}, {"mic"}, {}},
        ListingCase{"SpeakerIsAnOutputOnly", {pa::VirtualDeviceSpec::speaker("spk", "Spk")}, {}, {"spk"}},
        ListingCase{"HeadsetIsBoth", {headset("usb-headset", "Headset")}, {"usb-headset"}, {"usb-headset"}},
        ListingCase{"UidWithSpeakerInAnyCaseIsNoInput",
                    {headset("USB-SpEaKeR-1", "Desk"), headset("usbspeaker2", "Desk 2")},
                    {},
                    {"USB-SpEaKeR-1", "usbspeaker2"}},
        ListingCase{"UidWithOutputInAnyCaseIsNoInput",
                    {headset("Line-OUTPUT", "Line"), pa::VirtualDeviceSpec::microphone("mic-output", "Mic")},
                    {},
                    {"Line-OUTPUT"}},
        ListingCase{"SpeakerInTheNameOnlyStaysAnInput",
                    {pa::VirtualDeviceSpec::microphone("mic", "Speakerphone")},
                    {"mic"},
                    {}},
        ListingCase{"AggregateUidNeverListed",
                    {headset("x-VPAUAggregateAudioDevice-1", "Aggregate"), pa::VirtualDeviceSpec::microphone("m", "M")},
                    {"m"},
                    {}},
        ListingCase{"AggregateNameNeverListed", {headset("agg", "VPAUAggregateAudioDevice-7")}, {}, {}},
        ListingCase{"AggregateScopeNameNeverListed",
                    {withScopeName(withScopeName(headset("agg", "Plain"), true, "VPAUAggregateAudioDevice"), false,
                                   "VPAUAggregateAudioDevice")},
                    {},
                    {}},
        ListingCase{"EmptyNameNotListed", {headset("nameless", "")}, {}, {}},
        ListingCase{"Utf8NameListed", {pa::VirtualDeviceSpec::microphone("cjk", "\u9ea6\u514b\u98ce")}, {"cjk"}, {}},
        ListingCase{"NameThatIsNoUtf8NotListed",
                    {pa::VirtualDeviceSpec::microphone("bad", "Mic \xC3\x28"),
                     pa::VirtualDeviceSpec::microphone("surrogate", "\xED\xA0\x80"),
                     pa::VirtualDeviceSpec::microphone("cut", "Mic \xE9\xBA")},
                    {},
                    {}},
        ListingCase{"TwoOutputBuffersListed",
                    {withOutputBuffers(pa::VirtualDeviceSpec::speaker("multi", "Multi"), {2, 2})},
                    {},
                    {"multi"}},
        ListingCase{"ChannelsOfALaterBufferCount",
                    {withOutputBuffers(pa::VirtualDeviceSpec::speaker("later", "Later"), {0, 2})},
                    {},
                    {"later"}},
        ListingCase{"BuffersWithoutChannelsNotListed",
                    {withOutputBuffers(pa::VirtualDeviceSpec::speaker("empty", "Empty"), {0, 0})},
                    {},
                    {}},
        ListingCase{
            "KeepsTheHardwareOrder",
            {pa::VirtualDeviceSpec::speaker("b", "B"), pa::VirtualDeviceSpec::microphone("a", "A"), headset("c", "C")},
            {"a", "c"},
            {"b", "c"}},
        ListingCase{"NoDevicesNoRecords", {}, {}, {}}),
    [](const ::testing::TestParamInfo<ListingCase>& info) { return std::string(info.param.name); });

// Name and transport are asked in the scope of the direction, so one device can give two different
// records. The input gets a name of its own and the output a transport of its own, and each must
// show up on its side alone.
TEST_F(DeviceUtilTest, RecordCarriesTheFiveKeysReadInTheScopeOfTheDirection) {
  pa::VirtualDeviceSpec spec = headset("usb-1", "Headset");
  spec.input.name = "Headset Microphone";
  spec.output.transport = pa::kAudioDeviceTransportTypeHDMI;
  const pa::AudioObjectID id = backend_->addDevice(spec);
  backend_->setDefaultDevice(true, id);

  const NqAudioDeviceRecordArray inputs = NqMacAudioDeviceUtil::getAllInputAudioDevices();
  ASSERT_EQ(inputs.size(), 1u);
  // Compares the whole record, so an additional key fails the test just as a wrong value does.
  EXPECT_EQ(inputs[0], (NqAudioDeviceRecord{{kDeviceNameKey, "Headset Microphone"},
                                            {kDevicePIdKey, "usb-1"},
                                            {kDeviceIIdKey, id},
                                            {kDeviceIsDefault, true},
                                            {kDeviceTransport, pa::kAudioDeviceTransportTypeUSB}}));
  const NqAudioDeviceRecordArray outputs = NqMacAudioDeviceUtil::getAllOutputAudioDevices();
  ASSERT_EQ(outputs.size(), 1u);
  // The output side was not renamed, so it still shows the name the headset was made with.
  EXPECT_EQ(outputs[0][kDeviceNameKey], "Headset");
  EXPECT_EQ(outputs[0][kDeviceTransport], pa::kAudioDeviceTransportTypeHDMI);
}

// Both devices have both directions and the defaults are crossed, b for input and a for output.
// Flags taken from the wrong direction would come out exactly reversed.
TEST_F(DeviceUtilTest, DefaultFlagsFollowTheDefaultOfTheDirection) {
  const pa::AudioObjectID a = backend_->addDevice(headset("a", "A"));
  const pa::AudioObjectID b = backend_->addDevice(headset("b", "B"));
  backend_->setDefaultDevice(true, b);
  backend_->setDefaultDevice(false, a);

  const NqAudioDeviceRecordArray inputs = NqMacAudioDeviceUtil::getAllInputAudioDevices();
  const NqAudioDeviceRecordArray outputs = NqMacAudioDeviceUtil::getAllOutputAudioDevices();
  ASSERT_EQ(inputs.size(), 2u);
  ASSERT_EQ(outputs.size(), 2u);
  EXPECT_EQ(inputs[0][kDeviceIsDefault], false);
  EXPECT_EQ(inputs[1][kDeviceIsDefault], true);
  EXPECT_EQ(outputs[0][kDeviceIsDefault], true);
  EXPECT_EQ(outputs[1][kDeviceIsDefault], false);
}

// With the default read once before the devices are walked, a change of default during the walk
// cannot flag two records of one list. Reading it per device would lose that, and the test with
// several threads below counts on it.
TEST_F(DeviceUtilTest, DefaultsAreReadOnceAtTheStartOfAList) {
  backend_->addDevice(headset("a", "A"));
  backend_->addDevice(headset("b", "B"));
  // Drops whatever the set-up logged, so that the log holds the calls of the list alone.
  backend_->clearOperations();
  NqMacAudioDeviceUtil::getAllInputAudioDevices();

  std::vector<std::string> systemReads;
  for (const pa::HalCall& call : backend_->operations()) {
    // Reads of data from the system object are kept; size and existence questions are left out,
    // which is why the device array shows up once.
    if (call.object == pa::kAudioObjectSystemObject && call.kind == pa::HalCallKind::AudioObjectGetPropertyData) {
      systemReads.push_back(pa::fourCharText(call.address.mSelector));
    }
  }
  // Selectors are four characters long, hence the trailing space in the first one. Both defaults
  // are read although one direction is listed, and both before the device array.
  EXPECT_THAT(systemReads, ElementsAreArray({"dIn ", "dOut", "dev#"}));
}

// The device array is fetched in two steps, first its size and then its data; each step can fail
// and logs a text of its own.
struct ListFailureCase {
  const char* name;
  pa::HalCallKind kind;
  const char* logged;
};
PRINTS_AS_ITS_NAME(ListFailureCase)

class DeviceListFailureTest : public DeviceUtilTest, public ::testing::WithParamInterface<ListFailureCase> {};

TEST_P(DeviceListFailureTest, FailedDeviceArrayReadGivesAnEmptyList) {
  backend_->addDevice(headset("a", "A"));
  pa::VirtualFailure failure;
  failure.kind = GetParam().kind;
  // Object and selector narrow the failure to the device array, so the default reads that come
  // before it still succeed.
  failure.object = pa::kAudioObjectSystemObject;
  failure.selector = pa::kAudioHardwarePropertyDevices;
  failure.status = pa::kAudioHardwareUnspecifiedError;
  backend_->injectFailure(failure);

  EXPECT_THAT(NqMacAudioDeviceUtil::getAllInputAudioDevices(), IsEmpty());
  // The status is appended to the text as a decimal number.
  const std::string expected = std::string(GetParam().logged) + std::to_string(pa::kAudioHardwareUnspecifiedError);
  EXPECT_THAT(errorMessages(), ::testing::Contains(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DeviceListFailureTest,
    ::testing::Values(ListFailureCase{"SizeRead", pa::HalCallKind::AudioObjectGetPropertyDataSize,
                                      "[Mac] NqMacAudioDeviceUtil get kAudioHardwarePropertyDevices error code: "},
                      ListFailureCase{"DataRead", pa::HalCallKind::AudioObjectGetPropertyData,
                                      "[Mac] NqMacAudioDeviceUtil get AudioDeviceID error code: "}),
    [](const ::testing::TestParamInfo<ListFailureCase>& info) { return std::string(info.param.name); });

// A stream configuration that cannot be read counts as no channels: the speaker is left out of the
// list instead of being listed on a guess, and the reason is logged.
TEST_F(DeviceUtilTest, FailedStreamConfigurationReadDropsTheOutput) {
  const pa::AudioObjectID id = backend_->addDevice(pa::VirtualDeviceSpec::speaker("spk", "Spk"));
  pa::VirtualFailure failure;
  failure.kind = pa::HalCallKind::AudioObjectGetPropertyData;
  failure.object = id;
  failure.selector = pa::kAudioDevicePropertyStreamConfiguration;
  failure.status = pa::kAudioHardwareBadDeviceError;
  backend_->injectFailure(failure);

  EXPECT_THAT(NqMacAudioDeviceUtil::getAllOutputAudioDevices(), IsEmpty());
  EXPECT_THAT(errorMessages(), ::testing::Contains("[Mac] NqMacAudioDeviceUtil getChannelCount error code:" +
                                                   std::to_string(pa::kAudioHardwareBadDeviceError)));
}

// ---- Volume ----

struct VolumeReadCase {
  const char* name;
  // Channel count of each input buffer; {2} is one stereo buffer.
  std::vector<pa::UInt32> buffers;
  // Unset means the main element has no volume, which sends the read on to the channels.
  std::optional<float> mainVolume;
  // Volumes of channels 1, 2 and so on. The list may be shorter than the channel count; the
  // channels beyond it have no volume.
  std::vector<float> channelVolumes;
  std::optional<pa::VirtualFailure> failure;  // object filled in by the test
  float expected;
  const char* logged;  // an error line, "" for none
};
PRINTS_AS_ITS_NAME(VolumeReadCase)

pa::VirtualFailure failing(pa::HalCallKind kind, pa::UInt32 selector, std::optional<pa::UInt32> element) {
  // The object is not set here, because a device id exists only once the device has been added.
  // Whoever uses the failure fills it in before injecting it.
  pa::VirtualFailure failure;
  failure.kind = kind;
  failure.selector = selector;
  failure.element = element;
  failure.status = pa::kAudioHardwareUnspecifiedError;
  return failure;
}

// Has to stand above the expected log texts: strings at namespace scope are initialised from top
// to bottom within a file, and those texts are put together from this one.
const std::string kWhat = std::to_string(pa::kAudioHardwareUnspecifiedError);
// The method names appear in the log as literal text, followed by 1 for input or 0 for output, so
// the expected lines repeat them character by character.
constexpr const char* kGetVolume = "+[NqMacAudioDeviceUtil getDeviceVolumeByDeviceId:atInput:]";
constexpr const char* kSetVolume = "+[NqMacAudioDeviceUtil setDeviceVolume:inAudioDeviceId:atInput:]";

class VolumeReadTest : public DeviceUtilTest, public ::testing::WithParamInterface<VolumeReadCase> {};

// A main element with a volume decides alone. Without one, the channel count comes from the stream
// format and the channel volumes are averaged; a failed read on the way gives the failure value
// and never a partial average.
TEST_P(VolumeReadTest, ReadsTheMainElementOrTheChannelAverage) {
  const VolumeReadCase& row = GetParam();
  pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::microphone("mic", "Mic");
  spec.input.buffers = row.buffers;
  spec.input.mainVolume = row.mainVolume;
  spec.input.channelVolumes = row.channelVolumes;
  const pa::AudioObjectID id = backend_->addDevice(spec);
  if (row.failure) {
    // Works on a copy, since the table row is const and cannot know the id.
    pa::VirtualFailure failure = *row.failure;
    failure.object = id;
    backend_->injectFailure(failure);
  }

  // An average such as (0.5 + 0.7) / 2 need not hit the literal 0.6f bit for bit, so the
  // comparison allows the rounding of floats.
  EXPECT_FLOAT_EQ(NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(id), row.expected);
  // An empty text in the row asks for the opposite check, that no error was logged at all.
  if (*row.logged != '\0') {
    EXPECT_THAT(errorMessages(), ::testing::Contains(row.logged));
  } else {
    EXPECT_THAT(errorMessages(), IsEmpty());
  }
}

// Kept as named strings because the rows store bare c_str() pointers; a temporary string would be
// gone before the test reads it.
const std::string kReadMainFailed = std::string("[Mac] ") + kGetVolume + " 1 HasProperty error code:" + kWhat;
const std::string kReadFormatFailed =
    std::string("[Mac] ") + kGetVolume + " 1 Average VOL get ASBD error code:" + kWhat;
const std::string kReadChannelFailed =
    std::string("[Mac] ") + kGetVolume + " 1 Average VOL get channel error code:" + kWhat;
const std::string kNoChannels = std::string("[Mac] ") + kGetVolume + " 1 Average VOL get channel count <= 0";

// The main element's 0.3 wins over channels at 0.9. Without it, 0.5 and 0.7 give 1.2 / 2 = 0.6. A
// channel without volume still counts in the divisor, so a lone 0.8 on a stereo device gives 0.8 /
// 2 = 0.4. When no channel has a volume the result is 10000, not 0, so it cannot be taken for
// silence. In the last row channel 1 reads well and its 0.5 is thrown away once channel 2 fails.
INSTANTIATE_TEST_SUITE_P(
    Rules, VolumeReadTest,
    ::testing::Values(
        VolumeReadCase{"MainElement", {2}, 0.3f, {0.9f, 0.9f}, std::nullopt, 0.3f, ""},
        VolumeReadCase{"ChannelAverage", {2}, std::nullopt, {0.5f, 0.7f}, std::nullopt, 0.6f, ""},
        VolumeReadCase{"ChannelWithoutVolumeCountsInTheDivisor", {2}, std::nullopt, {0.8f}, std::nullopt, 0.4f, ""},
        VolumeReadCase{"NoVolumeAnywhere", {2}, std::nullopt, {}, std::nullopt, 10000.0f, kNoChannels.c_str()},
        VolumeReadCase{"MainReadFails",
                       {2},
                       0.3f,
                       {},
                       failing(pa::HalCallKind::AudioObjectGetPropertyData, pa::kAudioDevicePropertyVolumeScalar, 0),
                       10000.0f,
                       kReadMainFailed.c_str()},
        VolumeReadCase{
            "FormatReadFails",
            {2},
            std::nullopt,
            {0.5f, 0.7f},
            failing(pa::HalCallKind::AudioObjectGetPropertyData, pa::kAudioDevicePropertyStreamFormat, std::nullopt),
            10000.0f,
            kReadFormatFailed.c_str()},
        VolumeReadCase{"ChannelReadFails",
                       {2},
                       std::nullopt,
                       {0.5f, 0.7f},
                       failing(pa::HalCallKind::AudioObjectGetPropertyData, pa::kAudioDevicePropertyVolumeScalar, 2),
                       10000.0f,
                       kReadChannelFailed.c_str()}),
    [](const ::testing::TestParamInfo<VolumeReadCase>& info) { return std::string(info.param.name); });

// Different volumes on the two sides of one device, so a read in the wrong scope returns the other
// number.
TEST_F(DeviceUtilTest, OutputVolumeIsReadInTheOutputScope) {
  pa::VirtualDeviceSpec spec = headset("h", "H");
  spec.input.mainVolume = 0.2f;
  spec.output.mainVolume = 0.9f;
  const pa::AudioObjectID id = backend_->addDevice(spec);
  EXPECT_FLOAT_EQ(NqMacAudioDeviceUtil::getOutputDeviceVolumeByDeviceId(id), 0.9f);
  EXPECT_FLOAT_EQ(NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(id), 0.2f);
}

struct UnknownDeviceCase {
  const char* name;
  // Holds the call together with any check of its result, since reads return a value and writes do
  // not.
  std::function<void()> call;
  const char* logged;
};
PRINTS_AS_ITS_NAME(UnknownDeviceCase)

class UnknownDeviceTest : public DeviceUtilTest, public ::testing::WithParamInterface<UnknownDeviceCase> {};

// Id 0 must be turned away before the audio layer is asked anything: one error line, no operation
// in the log and the real device left as it was.
TEST_P(UnknownDeviceTest, DeviceIdZeroLogsAndTouchesNothing) {
  const pa::AudioObjectID id = backend_->addDevice(pa::VirtualDeviceSpec::microphone("mic", "Mic"));
  // Without this, operations logged while the device was added could hide whether the call itself
  // made any.
  backend_->clearOperations();
  GetParam().call();
  EXPECT_THAT(errorMessages(), ElementsAreArray({std::string(GetParam().logged)}));
  EXPECT_THAT(backend_->operationLines(), IsEmpty());
  // 1.0 is the volume the microphone starts with; the write rows would have made it 0.1.
  EXPECT_EQ(backend_->volume(id, kInput, 0), 1.0f);
}

// The texts are compared exactly, and those of the reads end in a space while those of the writes
// do not.
INSTANTIATE_TEST_SUITE_P(
    Rules, UnknownDeviceTest,
    ::testing::Values(
        UnknownDeviceCase{"InputRead",
                          [] { EXPECT_EQ(NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(0), 10000.0f); },
                          "[Mac] +[NqMacAudioDeviceUtil getDeviceVolumeByDeviceId:atInput:] 1 kAudioObjectUnknown "},
        UnknownDeviceCase{"OutputRead",
                          [] { EXPECT_EQ(NqMacAudioDeviceUtil::getOutputDeviceVolumeByDeviceId(0), 10000.0f); },
                          "[Mac] +[NqMacAudioDeviceUtil getDeviceVolumeByDeviceId:atInput:] 0 kAudioObjectUnknown "},
        UnknownDeviceCase{
            "InputWrite", [] { NqMacAudioDeviceUtil::setInputDeviceVolume(0.1f, 0); },
            "[Mac] +[NqMacAudioDeviceUtil setDeviceVolume:inAudioDeviceId:atInput:] 1 kAudioObjectUnknown"},
        UnknownDeviceCase{
            "OutputWrite", [] { NqMacAudioDeviceUtil::setOutputDeviceVolume(0.1f, 0); },
            "[Mac] +[NqMacAudioDeviceUtil setDeviceVolume:inAudioDeviceId:atInput:] 0 kAudioObjectUnknown"}),
    [](const ::testing::TestParamInfo<UnknownDeviceCase>& info) { return std::string(info.param.name); });

struct VolumeWriteCase {
  const char* name;
  std::optional<float> mainVolume;
  std::vector<float> channelVolumes;  // of a two-channel input
  // Whether the volumes of the input scope accept writes, the main element and the channels alike.
  bool settable;
  std::optional<pa::VirtualFailure> failure;
  // Unset when the device has no main volume, as a write must not bring one into being.
  std::optional<float> main;  // expected after writing 0.25
  // Expected volume of channels 1, 2 and so on; channels not named here are not compared.
  std::vector<std::optional<float>> channels;
  const char* logged;
};
PRINTS_AS_ITS_NAME(VolumeWriteCase)

class VolumeWriteTest : public DeviceUtilTest, public ::testing::WithParamInterface<VolumeWriteCase> {};

// Each volume is asked whether it is settable before it is written. A settable main element takes
// the value and the channels are left alone; otherwise the channels are written in order until one
// refuses.
TEST_P(VolumeWriteTest, WritesTheMainElementOrEveryChannel) {
  const VolumeWriteCase& row = GetParam();
  pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::microphone("mic", "Mic", 2);
  spec.input.mainVolume = row.mainVolume;
  spec.input.channelVolumes = row.channelVolumes;
  spec.input.volumeSettable = row.settable;
  const pa::AudioObjectID id = backend_->addDevice(spec);
  if (row.failure) {
    pa::VirtualFailure failure = *row.failure;
    failure.object = id;
    backend_->injectFailure(failure);
  }

  // 0.25 differs from the 0.9 the volumes start with and is exact as a float, so written and
  // untouched volumes can be told apart by plain equality.
  NqMacAudioDeviceUtil::setInputDeviceVolume(0.25f, id);

  // Both sides are optionals: for a device without a main volume, unset has to equal unset.
  EXPECT_EQ(backend_->volume(id, kInput, 0), row.main);
  for (size_t i = 0; i < row.channels.size(); ++i) {
    // Element 0 is the main element and the channels start at 1, so index i of the row belongs to
    // element i + 1.
    EXPECT_EQ(backend_->volume(id, kInput, static_cast<pa::UInt32>(i + 1)), row.channels[i]) << "channel " << i + 1;
  }
  if (*row.logged != '\0') {
    // Exactly one line: the write stops at its first failure and does not go on to log one for
    // each later channel.
    EXPECT_THAT(errorMessages(), ElementsAreArray({std::string(row.logged)}));
  } else {
    EXPECT_THAT(errorMessages(), IsEmpty());
  }
}

// As with the read texts, the rows point into these strings, so they must live as long as the
// table.
const std::string kWriteMainFailed = std::string("[Mac] ") + kSetVolume + " 1 AudioObjectSet Volume error: " + kWhat;
const std::string kWriteChannelFailed =
    std::string("[Mac] ") + kSetVolume + " 1 AudioObject volumeAddress set error:" + kWhat;
const std::string kNotSettable = std::string("[Mac] ") + kSetVolume + " 1 AudioObject VolumeAddress is not settable";
const std::string kWriteFormatFailed = std::string("[Mac] ") + kSetVolume + " 1 AudioObject ASBD error: " + kWhat;

// Nothing is rolled back: when channel 2 fails, channel 1 already holds 0.25 and keeps it, giving
// 0.25 and 0.9. A settable question that itself fails is treated as a no, with the same outcome
// and the same log line as a volume that is not settable. A failed format read comes before the
// first channel write, so both channels stay at 0.9.
INSTANTIATE_TEST_SUITE_P(
    Rules, VolumeWriteTest,
    ::testing::Values(
        VolumeWriteCase{"MainElementOnly", 0.9f, {0.9f, 0.9f}, true, std::nullopt, 0.25f, {0.9f, 0.9f}, ""},
        VolumeWriteCase{"EveryChannelWithoutMain",
                        std::nullopt,
                        {0.9f, 0.9f},
                        true,
                        std::nullopt,
                        std::nullopt,
                        {0.25f, 0.25f},
                        ""},
        VolumeWriteCase{"FailureOnChannelTwoKeepsChannelOne",
                        std::nullopt,
                        {0.9f, 0.9f},
                        true,
                        failing(pa::HalCallKind::AudioObjectSetPropertyData, pa::kAudioDevicePropertyVolumeScalar, 2),
                        std::nullopt,
                        {0.25f, 0.9f},
                        kWriteChannelFailed.c_str()},
        VolumeWriteCase{"FailedMainWrite",
                        0.9f,
                        {},
                        true,
                        failing(pa::HalCallKind::AudioObjectSetPropertyData, pa::kAudioDevicePropertyVolumeScalar, 0),
                        0.9f,
                        {},
                        kWriteMainFailed.c_str()},
        VolumeWriteCase{"NotSettableWritesNothing",
                        0.9f,
                        {0.9f, 0.9f},
                        false,
                        std::nullopt,
                        0.9f,
                        {0.9f, 0.9f},
                        kNotSettable.c_str()},
        VolumeWriteCase{
            "FailedSettableQuestionStopsAtThatChannel",
            std::nullopt,
            {0.9f, 0.9f},
            true,
            failing(pa::HalCallKind::AudioObjectIsPropertySettable, pa::kAudioDevicePropertyVolumeScalar, 2),
            std::nullopt,
            {0.25f, 0.9f},
            kNotSettable.c_str()},
        VolumeWriteCase{
            "FailedFormatRead",
            std::nullopt,
            {0.9f, 0.9f},
            true,
            failing(pa::HalCallKind::AudioObjectGetPropertyData, pa::kAudioDevicePropertyStreamFormat, std::nullopt),
            std::nullopt,
            {0.9f, 0.9f},
            kWriteFormatFailed.c_str()}),
    [](const ::testing::TestParamInfo<VolumeWriteCase>& info) { return std::string(info.param.name); });

// The device has two channels with volumes, but the channel loop goes by the count in the stream
// format. With that count at 0 nothing is written, and the reason is logged.
TEST_F(DeviceUtilTest, ZeroChannelFormatWritesNothing) {
  pa::VirtualDeviceSpec spec = pa::VirtualDeviceSpec::microphone("mic", "Mic", 2);
  // Without a main volume the write has to take the way over the channels, where the format is
  // read.
  spec.input.mainVolume.reset();
  spec.input.channelVolumes = {0.9f, 0.9f};
  pa::AudioStreamBasicDescription format = pa::floatPackedFormat(48000, 2);
  // Just the channel count is changed; the rest stays a valid stereo float format.
  format.mChannelsPerFrame = 0;
  spec.input.format = format;
  const pa::AudioObjectID id = backend_->addDevice(spec);

  NqMacAudioDeviceUtil::setInputDeviceVolume(0.25f, id);

  EXPECT_EQ(backend_->volume(id, kInput, 1), 0.9f);
  EXPECT_THAT(errorMessages(),
              ElementsAreArray({std::string("[Mac] ") + kSetVolume + " 1 AudioObject Channel count: 0"}));
}

// ---- Mute ----

struct MuteReadCase {
  const char* name;
  std::optional<bool> mute;  // unset: the scope has no mute, the read fails
  // False is the answer for an unmuted device and for a failed read alike; logsError is what tells
  // the two rows apart.
  bool expected;
  bool logsError;
};
PRINTS_AS_ITS_NAME(MuteReadCase)

class MuteReadTest : public DeviceUtilTest, public ::testing::WithParamInterface<MuteReadCase> {};

TEST_P(MuteReadTest, ReadsTheMainElement) {
  pa::VirtualDeviceSpec spec = headset("h", "H");
  spec.input.mute = GetParam().mute;
  const pa::AudioObjectID id = backend_->addDevice(spec);
  EXPECT_EQ(NqMacAudioDeviceUtil::getInputDeviceMuteFlagByDeviceId(id), GetParam().expected);
  EXPECT_EQ(errorMessages().size(), GetParam().logsError ? 1u : 0u);
  for (const std::string& line : errorMessages()) {
    // The status comes from the backend itself and not from an injected failure, so the text is
    // compared up to the number.
    EXPECT_THAT(line, ::testing::StartsWith("[Mac] NqMacAudioDeviceUtil get mute input:0 device error code:"));
  }
}

INSTANTIATE_TEST_SUITE_P(Rules, MuteReadTest,
                         ::testing::Values(MuteReadCase{"Unmuted", false, false, false},
                                           MuteReadCase{"Muted", true, true, false},
                                           MuteReadCase{"FailedRead", std::nullopt, false, true}),
                         [](const ::testing::TestParamInfo<MuteReadCase>& info) {
                           return std::string(info.param.name);
                         });

// Opposite flags on the two sides of one device, so a read in the wrong scope gives the wrong
// answer for both.
TEST_F(DeviceUtilTest, MuteIsReadInTheScopeOfTheDirection) {
  pa::VirtualDeviceSpec spec = headset("h", "H");
  spec.input.mute = false;
  spec.output.mute = true;
  const pa::AudioObjectID id = backend_->addDevice(spec);
  EXPECT_TRUE(NqMacAudioDeviceUtil::getOutputDeviceMuteFlagByDeviceId(id));
  EXPECT_FALSE(NqMacAudioDeviceUtil::getInputDeviceMuteFlagByDeviceId(id));
}

// Bool and integer convert into each other silently, so swapped arguments would compile; the order
// is therefore pinned by its effect on the backend.
TEST_F(DeviceUtilTest, MuteSetterTakesTheFlagFirst) {
  const pa::AudioObjectID id = backend_->addDevice(headset("h", "H"));
  EXPECT_EQ(NqMacAudioDeviceUtil::setOutputDeviceMuteFlagByDeviceId(true, id), 0);
  EXPECT_EQ(backend_->mute(id, kOutput), true);
  // The other direction of the same device must not be muted along with it.
  EXPECT_EQ(backend_->mute(id, kInput), false);
  EXPECT_EQ(NqMacAudioDeviceUtil::setOutputDeviceMuteFlagByDeviceId(false, id), 0);
  EXPECT_EQ(backend_->mute(id, kOutput), false);
}

// The failure is tied to the main element of the mute property. Besides the -1, the flag in the
// backend must be unchanged and the error logged once.
TEST_F(DeviceUtilTest, FailedMuteWriteReturnsMinusOne) {
  const pa::AudioObjectID id = backend_->addDevice(headset("h", "H"));
  pa::VirtualFailure failure = failing(pa::HalCallKind::AudioObjectSetPropertyData, pa::kAudioDevicePropertyMute, 0);
  failure.object = id;
  backend_->injectFailure(failure);
  EXPECT_EQ(NqMacAudioDeviceUtil::setInputDeviceMuteFlagByDeviceId(true, id), -1);
  EXPECT_EQ(backend_->mute(id, kInput), false);
  EXPECT_THAT(errorMessages(), ElementsAreArray({"[Mac] NqMacAudioDeviceUtil set mute input:1 error code:" + kWhat}));
}

// ---- Defaults ----

TEST_F(DeviceUtilTest, DefaultDeviceRecordHasFourKeys) {
  // Unlike a list record, this one carries no default flag, and its name is that of the device
  // even when the input scope has another. The transport is still read in the scope: Bluetooth for
  // input, USB for output.
  pa::VirtualDeviceSpec spec = headset("usb-h", "Headset");
  spec.input.name = "Headset In";
  spec.input.transport = pa::kAudioDeviceTransportTypeBluetooth;
  const pa::AudioObjectID id = backend_->addDevice(spec);
  backend_->setDefaultDevice(true, id);
  backend_->setDefaultDevice(false, id);

  // The object name, not the per-scope device name.
  EXPECT_EQ(NqMacAudioDeviceUtil::getDefaultUsingInputDevice(),
            (NqAudioDeviceRecord{{kDeviceNameKey, "Headset"},
                                 {kDevicePIdKey, "usb-h"},
                                 {kDeviceIIdKey, id},
                                 {kDeviceTransport, pa::kAudioDeviceTransportTypeBluetooth}}));
  EXPECT_EQ(NqMacAudioDeviceUtil::getDefaultUsingOutputDevice()[kDeviceTransport], pa::kAudioDeviceTransportTypeUSB);
}

// A list drops a device whose name is not valid UTF-8, but the default device is still reported,
// with empty texts in place of the bad ones.
TEST_F(DeviceUtilTest, TextThatIsNoUtf8ReadsEmpty) {
  const pa::AudioObjectID id = backend_->addDevice(pa::VirtualDeviceSpec::microphone("mic-\xFF", "Mic \xC0\xAF"));
  backend_->setDefaultDevice(true, id);
  const NqAudioDeviceRecord record = NqMacAudioDeviceUtil::getDefaultUsingInputDevice();
  EXPECT_EQ(record[kDevicePIdKey], "");
  EXPECT_EQ(record[kDeviceNameKey], "");
  // Turning a JSON record into text throws on strings that are not valid UTF-8, so bad bytes must
  // be stopped when they are read and not when the record is written out.
  EXPECT_NO_THROW(record.dump());
}

TEST_F(DeviceUtilTest, NoDefaultDeviceGivesAnEmptyRecord) {
  backend_->addDevice(pa::VirtualDeviceSpec::speaker("spk", "Spk"));
  // Id 0 as default means that there is none. The record still has its four keys, so callers can
  // read them without checking for their presence.
  backend_->setDefaultDevice(true, 0);
  EXPECT_EQ(
      NqMacAudioDeviceUtil::getDefaultUsingInputDevice(),
      (NqAudioDeviceRecord{{kDeviceNameKey, ""}, {kDevicePIdKey, ""}, {kDeviceIIdKey, 0u}, {kDeviceTransport, 0u}}));
}

// A default that cannot be read costs the list its flag and nothing else: the device is still
// listed, marked as not default, and the error is logged.
TEST_F(DeviceUtilTest, FailedDefaultReadUsesNoDevice) {
  const pa::AudioObjectID id = backend_->addDevice(headset("h", "H"));
  backend_->setDefaultDevice(true, id);
  pa::VirtualFailure failure =
      failing(pa::HalCallKind::AudioObjectGetPropertyData, pa::kAudioHardwarePropertyDefaultInputDevice, std::nullopt);
  // Default devices are properties of the system object, not of a device, so the failure has to be
  // tied to that object.
  failure.object = pa::kAudioObjectSystemObject;
  backend_->injectFailure(failure);

  const NqAudioDeviceRecordArray inputs = NqMacAudioDeviceUtil::getAllInputAudioDevices();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0][kDeviceIsDefault], false);
  EXPECT_THAT(errorMessages(),
              ::testing::Contains("[Mac] NqMacAudioDeviceUtil getDefaultDeviceID property error:" + kWhat));
}

// Whether the system has the property is asked before it is read. A no gives id 0, as a failed
// read does, but logs another text without a status.
TEST_F(DeviceUtilTest, MissingDefaultPropertyUsesNoDevice) {
  const pa::AudioObjectID id = backend_->addDevice(headset("h", "H"));
  backend_->setDefaultDevice(false, id);
  pa::VirtualFailure failure =
      failing(pa::HalCallKind::AudioObjectHasProperty, pa::kAudioHardwarePropertyDefaultOutputDevice, std::nullopt);
  failure.object = pa::kAudioObjectSystemObject;
  backend_->injectFailure(failure);

  EXPECT_EQ(NqMacAudioDeviceUtil::getDefaultUsingOutputDevice()[kDeviceIIdKey], 0u);
  EXPECT_THAT(errorMessages(), ::testing::Contains("[Mac] NqMacAudioDeviceUtil getDefaultDeviceID has no property"));
}

TEST_F(DeviceUtilTest, SettingTheDefaultReachesTheSystem) {
  const pa::AudioObjectID a = backend_->addDevice(headset("a", "A"));
  const pa::AudioObjectID b = backend_->addDevice(headset("b", "B"));
  // Both directions start at a, so each setter has to make a visible change.
  backend_->setDefaultDevice(true, a);
  backend_->setDefaultDevice(false, a);

  NqMacAudioDeviceUtil::setInputDefaultDeviceByID(b);
  EXPECT_EQ(backend_->defaultDevice(true), b);
  // Setting the input must leave the output where it was; checking before the second setter runs
  // is what shows it.
  EXPECT_EQ(backend_->defaultDevice(false), a);
  NqMacAudioDeviceUtil::setOutputDefaultDeviceByID(b);
  EXPECT_EQ(backend_->defaultDevice(false), b);
  EXPECT_EQ(NqMacAudioDeviceUtil::getDefaultUsingOutputDevice()[kDevicePIdKey], "b");
}

// ---- Concurrency ----

TEST_F(DeviceUtilTest, CallsFromSeveralThreadsWhileDevicesComeAndGo) {
  // Static, so the lambdas and the loop can use it without a capture.
  static constexpr int kRounds = 200;
  const pa::AudioObjectID stay = backend_->addDevice(headset("stay", "Stay"));
  std::atomic<bool> done{false};
  // Counted by the readers and checked on the main thread after they have ended.
  std::atomic<int> listsWithTwoDefaults{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; ++r) {
    // The lambda captures the locals by reference, so the threads must be joined before this scope
    // ends.
    readers.emplace_back([&] {
      while (!done.load()) {
        for (const bool input : {true, false}) {
          int defaults = 0;
          for (const NqAudioDeviceRecord& device : NqMacAudioDeviceUtil::getAllAudioDevicesWithInput(input)) {
            if (device[kDeviceIsDefault] == true) ++defaults;
          }
          // No default at all is fine, as the default device may just have been removed. Two in
          // one list would mean the default was read again while the list was being built.
          if (defaults > 1) ++listsWithTwoDefaults;
        }
        // The results are of no interest; these calls are here to overlap with the changes made on
        // the main thread.
        NqMacAudioDeviceUtil::getInputDeviceVolumeByDeviceId(stay);
        NqMacAudioDeviceUtil::getDefaultUsingOutputDevice();
        NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(NqMacAudioDeviceUtil::getAllOutputAudioDevices());
      }
    });
  }
  for (int round = 0; round < kRounds; ++round) {
    const pa::AudioObjectID extra = backend_->addDevice(headset("extra", "Extra"));
    // The two directions swap between extra and stay from round to round. Extra is the default of
    // one direction when it is removed below, so readers keep meeting a default that vanishes
    // under them.
    backend_->setDefaultDevice(true, round % 2 == 0 ? extra : stay);
    backend_->setDefaultDevice(false, round % 2 == 0 ? stay : extra);
    NqMacAudioDeviceUtil::setInputDeviceVolume(0.5f, stay);
    backend_->removeDevice(extra);
  }
  // Has to be set before the joins, or the readers would loop for ever.
  done = true;
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(listsWithTwoDefaults.load(), 0);
  // The readers write nothing, so the last value set by the main thread must still be there.
  EXPECT_EQ(backend_->volume(stay, kInput, 0), 0.5f);
}

// ---- Preferred device ----

NqAudioDeviceRecord record(const char* uid, pa::UInt32 transport, bool isDefault = false) {
  // The uid serves as name too and every record has id 1, so records differ by uid, transport and
  // default flag, the values the choice is tested with.
  return NqAudioDeviceRecord{{kDeviceNameKey, uid},
                             {kDevicePIdKey, uid},
                             {kDeviceIIdKey, 1u},
                             {kDeviceIsDefault, isDefault},
                             {kDeviceTransport, transport}};
}

constexpr pa::UInt32 kBuiltIn = pa::kAudioDeviceTransportTypeBuiltIn;
constexpr pa::UInt32 kUsb = pa::kAudioDeviceTransportTypeUSB;
constexpr pa::UInt32 kVirtual = pa::kAudioDeviceTransportTypeVirtual;
constexpr pa::UInt32 kDisplayPort = pa::kAudioDeviceTransportTypeDisplayPort;

struct SelectionCase {
  const char* name;
  NqAudioDeviceRecordArray devices;
  // The position tells which of several equally ranked records has to win, the first or the last.
  int expected;  // index into devices, -1 for nothing
};
PRINTS_AS_ITS_NAME(SelectionCase)

class PreferredDeviceTest : public ::testing::TestWithParam<SelectionCase> {};

// Needs no backend: the choice is made from the records passed in and never asks the audio layer.
TEST_P(PreferredDeviceTest, PicksExternalThenHeadphoneThenBuiltInThenDefault) {
  const std::optional<NqAudioDeviceRecord> chosen =
      NqMacAudioDeviceUtil::prioritizeSelectNonBuildInDeviceFrom(GetParam().devices);
  // Has to return before the cast below, which would turn -1 into a huge index.
  if (GetParam().expected < 0) {
    EXPECT_FALSE(chosen.has_value());
    return;
  }
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, GetParam().devices[static_cast<size_t>(GetParam().expected)]);
}

// A uid can mark a device as built in despite its USB transport, so of three USB records the third
// is the first external one. Virtual, DisplayPort and transport 0 count as neither external nor
// built in; they can win only as default or as first record. With defaults at 0 and 2 among such
// records the last one wins, index 2. Externals go the other way: the first wins, even if a later
// one is the default. A record without any keys is passed over without an error and is still there
// as the first record.
INSTANTIATE_TEST_SUITE_P(
    Rules, PreferredDeviceTest,
    ::testing::Values(
        SelectionCase{"EmptyGivesNothing", {}, -1},
        SelectionCase{
            "UsbOverBuiltInDefault", {record("BuiltInSpeakerDevice", kBuiltIn, true), record("usb-headset", kUsb)}, 1},
        SelectionCase{"HeadphoneOverBuiltIn",
                      {record("BuiltInSpeakerDevice", kBuiltIn), record("BuiltInHeadphoneOutputDevice", kBuiltIn)},
                      1},
        SelectionCase{"HeadphoneWinsWhereverItStands",
                      {record("BuiltInHeadphoneOutputDevice", kBuiltIn), record("BuiltInSpeakerDevice", kBuiltIn)},
                      0},
        SelectionCase{"DisplayPortDefaultOverVirtual",
                      {record("display-audio", kDisplayPort, true), record("virtual-loop", kVirtual)},
                      0},
        SelectionCase{"LoneVirtualIsTheFirstRecord", {record("virtual-loop", kVirtual)}, 0},
        SelectionCase{"FirstOfTwoExternals", {record("usb-a", kUsb), record("usb-b", kUsb, true)}, 0},
        SelectionCase{"LastBuiltInWins", {record("BuiltInMic", kBuiltIn), record("Built-in-2", kBuiltIn)}, 1},
        SelectionCase{"BuiltInByUidWithoutBuiltInTransport",
                      {record("AppleBuiltIn-x", kUsb), record("Built-in Line", kUsb), record("usb-c", kUsb)},
                      2},
        SelectionCase{"UnknownTransportIsSkipped", {record("usb-nothing", 0), record("BuiltInMic", kBuiltIn)}, 1},
        SelectionCase{"LastDefaultWhenOnlySkippedOnes",
                      {record("virt-a", kVirtual, true), record("dp", kDisplayPort), record("virt-b", kVirtual, true)},
                      2},
        SelectionCase{"RecordWithoutKeysFallsToTheFirst", {NqAudioDeviceRecord::object(), record("v", kVirtual)}, 0}),
    [](const ::testing::TestParamInfo<SelectionCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mervo
