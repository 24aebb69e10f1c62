// Slot order of the public interfaces: an application built against an older
// copy of these headers reaches every operation by its vtable slot, so each
// one keeps its place. Slots 0 and 1 are the destructor pair; an interface's
// first operation at 2 shows that the pair comes first.
#include "mervo/mervo_sdk/include/nq_rtc_cloud.h"
#include "mervo/mervo_sdk/include/nq_rtc_cloud_impl.h"
#include "mervo/mervo_sdk/include/private/nq_rtc_dns_resolver_callback.h"

#include "tests/support/vtable_slot.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

using namespace mervo;
using testsupport::ExpectSlots;
using testsupport::SlotOf;
using testsupport::SlotRow;

// Makes a row of the operation's name, the slot the interface promises and the slot found through
// a pointer to the member function. The name serves as the label of the row, and it also ties the
// row to the header: renaming an operation stops the build. It works for names that are declared
// once; taking the address of an overloaded name is ambiguous without a target type.
#define SLOT(Interface, name, slot) SlotRow{#name, slot, SlotOf(&Interface::name)}
// An overload, through a cast to its exact type.
#define OVERLOAD(Interface, name, signature, slot) \
  SlotRow{#name " " #signature, slot, SlotOf(static_cast<signature>(&Interface::name))}

// The application reaches the process-wide instance through the public set.
static_assert(std::is_same_v<decltype(&NqRTCCloudImpl::getInstance), NqRTCCloud* (*)()>);
// Its bases: the interface, whose table it extends, and the resolver's callback.
static_assert(std::is_base_of_v<NqRTCCloud, NqRTCCloudImpl> && std::is_base_of_v<NqRTCDnsResolverCallback, NqRTCCloudImpl>);

// The table itself lists every slot once, in order, from 2 up.
void ExpectWholeTable(const std::vector<SlotRow>& rows, long last) {
  // The slots run from 2 to last, which makes last - 1 rows: a last of 102 calls for 101. This
  // checks the list and not the interface, so a row dropped by mistake cannot pass unnoticed. An
  // assertion that fails leaves this function at once, and the caller goes on with its next table.
  ASSERT_EQ(static_cast<long>(rows.size()), last - 1);
  // The right count could still hide one slot listed twice and another left out. Rows numbered 2,
  // 3, 3, 5 with a last of 5 pass the line above and fail here at index 2, where 4 is due.
  for (size_t i = 0; i < rows.size(); ++i) ASSERT_EQ(rows[i].expected, static_cast<long>(i) + 2) << rows[i].name;
  // Reached with a list that has no gaps and no repeats; here the rows, each holding a promised
  // and a found slot, are handed over to be compared.
  ExpectSlots(rows);
}

using LocalRenderByFormat = int32_t (NqRTCCloud::*)(MERVOVideoPixelFormat, MERVOVideoBufferType,
                                                    NqRTCVideoRenderCallback*);
using LocalRenderByRecord = int32_t (NqRTCCloud::*)(const MERVOVideoRenderFormat*, NqRTCVideoRenderCallback*);
using RemoteRenderByFormat = int32_t (NqRTCCloud::*)(const char*, MERVOVideoPixelFormat, MERVOVideoBufferType,
                                                     NqRTCVideoRenderCallback*);
using RemoteRenderByRecord = int32_t (NqRTCCloud::*)(const char*, const MERVOVideoRenderFormat*,
                                                     NqRTCVideoRenderCallback*);
using CameraTestIntoView = int32_t (NqDeviceManager::*)(void*);
using CameraTestIntoCallback = int32_t (NqDeviceManager::*)(const MERVOVideoRenderFormat*, NqRTCVideoRenderCallback*);

// The count in the name includes the destructor pair: slots 0 and 1 plus the operations at 2 to
// 102. The reserved entries at 7, 8, 32 and 97 are there to hold their places. Removing reserved1
// would bring setDefaultStreamRecvMode from 9 to 8, and an application already built would then
// reach a different operation with each later call, with arguments meant for another one.
TEST(NqRTCSlotsTest, CloudOperationsKeepTheirOneHundredAndThreeSlots) {
  // Slots 72 to 75 belong to two overloaded names, each with a version that takes pixel format and
  // buffer type and one that takes a MERVOVideoRenderFormat. The aliases above select the exact
  // signature, so exchanging two overloads in the header is noticed, although their names alone
  // would look unchanged. A changed parameter makes the cast fail to compile.
  ExpectWholeTable(
      {
          SLOT(NqRTCCloud, addCallback, 2),
          SLOT(NqRTCCloud, removeCallback, 3),
          SLOT(NqRTCCloud, enterRoom, 4),
          SLOT(NqRTCCloud, exitRoom, 5),
          SLOT(NqRTCCloud, switchRole, 6),
          SLOT(NqRTCCloud, reserved1, 7),
          SLOT(NqRTCCloud, reserved2, 8),
          SLOT(NqRTCCloud, setDefaultStreamRecvMode, 9),
          SLOT(NqRTCCloud, createSubInstance, 10),
          SLOT(NqRTCCloud, destroySubInstance, 11),
          SLOT(NqRTCCloud, setCustomeSignatureCallback, 12),
          SLOT(NqRTCCloud, startLocalPreview, 13),
          SLOT(NqRTCCloud, updateLocalView, 14),
          SLOT(NqRTCCloud, stopLocalPreview, 15),
          SLOT(NqRTCCloud, muteLocalVideo, 16),
          SLOT(NqRTCCloud, startRemoteView, 17),
          SLOT(NqRTCCloud, updateRemoteView, 18),
          SLOT(NqRTCCloud, stopRemoteView, 19),
          SLOT(NqRTCCloud, stopAllRemoteView, 20),
          SLOT(NqRTCCloud, muteRemoteVideoStream, 21),
          SLOT(NqRTCCloud, muteAllRemoteVideoStreams, 22),
          SLOT(NqRTCCloud, setVideoEncoderParam, 23),
          SLOT(NqRTCCloud, setNetworkQosParam, 24),
          SLOT(NqRTCCloud, setLocalRenderParams, 25),
          SLOT(NqRTCCloud, setVideoEncoderRotation, 26),
          SLOT(NqRTCCloud, setVideoEncoderMirror, 27),
          SLOT(NqRTCCloud, setRemoteRenderParams, 28),
          SLOT(NqRTCCloud, enableSmallVideoStream, 29),
          SLOT(NqRTCCloud, enableMiddleVideoStream, 30),
          SLOT(NqRTCCloud, setRemoteVideoStreamType, 31),
          SLOT(NqRTCCloud, reserved3, 32),
          SLOT(NqRTCCloud, startLocalAudio, 33),
          SLOT(NqRTCCloud, stopLocalAudio, 34),
          SLOT(NqRTCCloud, muteLocalAudio, 35),
          SLOT(NqRTCCloud, muteRemoteAudio, 36),
          SLOT(NqRTCCloud, muteAllRemoteAudio, 37),
          SLOT(NqRTCCloud, setRemoteAudioVolume, 38),
          SLOT(NqRTCCloud, setAudioCaptureVolume, 39),
          SLOT(NqRTCCloud, getAudioCaptureVolume, 40),
          SLOT(NqRTCCloud, setAudioPlayoutVolume, 41),
          SLOT(NqRTCCloud, getAudioPlayoutVolume, 42),
          SLOT(NqRTCCloud, enableAudioVolumeEvaluation, 43),
          SLOT(NqRTCCloud, setAudioEncoderParam, 44),
          SLOT(NqRTCCloud, enableAudioCaptureVolumeAutoChange, 45),
          SLOT(NqRTCCloud, changeApmConfig, 46),
          SLOT(NqRTCCloud, getDeviceManager, 47),
          SLOT(NqRTCCloud, setBeautyStyle, 48),
          SLOT(NqRTCCloud, setDenosie, 49),
          SLOT(NqRTCCloud, enableRemoteScreenWatermark, 50),
          SLOT(NqRTCCloud, getAudioEffectManager, 51),
          SLOT(NqRTCCloud, startSystemAudioLoopback, 52),
          SLOT(NqRTCCloud, stopSystemAudioLoopback, 53),
          SLOT(NqRTCCloud, setSystemAudioLoopbackVolume, 54),
          SLOT(NqRTCCloud, muteLocalScreenAudio, 55),
          SLOT(NqRTCCloud, startScreenCapture, 56),
          SLOT(NqRTCCloud, stopScreenCapture, 57),
          SLOT(NqRTCCloud, pauseScreenCapture, 58),
          SLOT(NqRTCCloud, muteScreenCapture, 59),
          SLOT(NqRTCCloud, resumeScreenCapture, 60),
          SLOT(NqRTCCloud, getScreenCaptureSources, 61),
          SLOT(NqRTCCloud, selectScreenCaptureTarget, 62),
          SLOT(NqRTCCloud, setSubStreamEncoderParam, 63),
          SLOT(NqRTCCloud, setSubStreamMixVolume, 64),
          SLOT(NqRTCCloud, addExcludedShareWindow, 65),
          SLOT(NqRTCCloud, removeExcludedShareWindow, 66),
          SLOT(NqRTCCloud, removeAllExcludedShareWindow, 67),
          SLOT(NqRTCCloud, enableCustomVideoCapture, 68),
          SLOT(NqRTCCloud, sendCustomVideoData, 69),
          SLOT(NqRTCCloud, enableCustomAudioCapture, 70),
          SLOT(NqRTCCloud, sendCustomAudioData, 71),
          OVERLOAD(NqRTCCloud, setLocalVideoRenderCallback, LocalRenderByFormat, 72),
          OVERLOAD(NqRTCCloud, setLocalVideoRenderCallback, LocalRenderByRecord, 73),
          OVERLOAD(NqRTCCloud, setRemoteVideoRenderCallback, RemoteRenderByFormat, 74),
          OVERLOAD(NqRTCCloud, setRemoteVideoRenderCallback, RemoteRenderByRecord, 75),
          SLOT(NqRTCCloud, setAudioFrameCallback, 76),
          SLOT(NqRTCCloud, enableCustomImageCapture, 77),
          SLOT(NqRTCCloud, setCustomVideoCaptureFormat, 78),
          SLOT(NqRTCCloud, setLocalMicAudioFrameCallback, 79),
          SLOT(NqRTCCloud, setLocalScreenAudioFrameCallback, 80),
          SLOT(NqRTCCloud, setRemoteMixAudioFrameCallback, 81),
          SLOT(NqRTCCloud, setRemoteUserAudioFrameCallback, 82),
          SLOT(NqRTCCloud, setLocalPreProcessedMicAudioFrameCallback, 83),
          SLOT(NqRTCCloud, setLocalPreProcessedScreenAudioFrameCallback, 84),
          SLOT(NqRTCCloud, initLocalRecord, 85),
          SLOT(NqRTCCloud, destroyLocalRecord, 86),
          SLOT(NqRTCCloud, setLocalRecordConfig, 87),
          SLOT(NqRTCCloud, startLocalRecord, 88),
          SLOT(NqRTCCloud, updateLocalRecord, 89),
          SLOT(NqRTCCloud, pauseLocalRecord, 90),
          SLOT(NqRTCCloud, resumeLocalRecord, 91),
          SLOT(NqRTCCloud, stopLocalRecord, 92),
          SLOT(NqRTCCloud, setLocalRecordCallback, 93),
          SLOT(NqRTCCloud, setLocalRecordPlaceHolder, 94),
          SLOT(NqRTCCloud, getSDKVersion, 95),
          SLOT(NqRTCCloud, setLogLevel, 96),
          SLOT(NqRTCCloud, reserved4, 97),
          SLOT(NqRTCCloud, setLogDirPath, 98),
          SLOT(NqRTCCloud, setLogCallback, 99),
          SLOT(NqRTCCloud, setDecodeEnable, 100),
          SLOT(NqRTCCloud, setParameters, 101),
          SLOT(NqRTCCloud, SetMediaEngineAudioRenderMute, 102),
      },
      102);
}

// Here the table is on the receiving side: whoever implements the callback compiles it, and the
// caller picks an event by number. An event inserted in the middle would make the caller run the
// wrong handler in a receiver built earlier. The sixty slots are the destructor pair and the
// events at 2 to 59.
TEST(NqRTCSlotsTest, CallbackEventsKeepTheirSixtySlots) {
  // The entry onReservedEvent at 44 keeps its number like the others; without it
  // onRecvCustomCmdMsg and everything after would move down by one. Related events such as the
  // lost, reconnect and recovery notices stand side by side, where a swap is easy to make and may
  // still compile.
  ExpectWholeTable(
      {
          SLOT(NqRTCCloudCallback, onError, 2),
          SLOT(NqRTCCloudCallback, onWarning, 3),
          SLOT(NqRTCCloudCallback, onEnterRoom, 4),
          SLOT(NqRTCCloudCallback, onExitRoom, 5),
          SLOT(NqRTCCloudCallback, onSwitchRole, 6),
          SLOT(NqRTCCloudCallback, onConnectOtherRoom, 7),
          SLOT(NqRTCCloudCallback, onDisconnectOtherRoom, 8),
          SLOT(NqRTCCloudCallback, onSwitchRoom, 9),
          SLOT(NqRTCCloudCallback, onRoomUniqueId, 10),
          SLOT(NqRTCCloudCallback, onRemoteUserEnterRoom, 11),
          SLOT(NqRTCCloudCallback, onRemoteUserLeaveRoom, 12),
          SLOT(NqRTCCloudCallback, onUserVideoAvailable, 13),
          SLOT(NqRTCCloudCallback, onUserSubStreamAvailable, 14),
          SLOT(NqRTCCloudCallback, onUserAudioAvailable, 15),
          SLOT(NqRTCCloudCallback, onFirstVideoFrame, 16),
          SLOT(NqRTCCloudCallback, onFirstAudioFrame, 17),
          SLOT(NqRTCCloudCallback, onSendFirstLocalVideoFrame, 18),
          SLOT(NqRTCCloudCallback, onSendFirstLocalAudioFrame, 19),
          SLOT(NqRTCCloudCallback, onSendFirstLocalScreenAudioFrame, 20),
          SLOT(NqRTCCloudCallback, onNetQuality, 21),
          SLOT(NqRTCCloudCallback, onStatistics, 22),
          SLOT(NqRTCCloudCallback, onStreamStatistics, 23),
          SLOT(NqRTCCloudCallback, onConnectionLost, 24),
          SLOT(NqRTCCloudCallback, onTryToReconnect, 25),
          SLOT(NqRTCCloudCallback, onConnectionRecovery, 26),
          SLOT(NqRTCCloudCallback, onSpeedTest, 27),
          SLOT(NqRTCCloudCallback, onMediaConnectionLost, 28),
          SLOT(NqRTCCloudCallback, onMediaTryToReconnect, 29),
          SLOT(NqRTCCloudCallback, onMediaConnectionRecovery, 30),
          SLOT(NqRTCCloudCallback, onPubVideoMediaFirstConnected, 31),
          SLOT(NqRTCCloudCallback, onPubAudioMediaFirstConnected, 32),
          SLOT(NqRTCCloudCallback, onPubScreenAudioMediaFirstConnected, 33),
          SLOT(NqRTCCloudCallback, onRemoteUserAudioStreamEncoder, 34),
          SLOT(NqRTCCloudCallback, onRemoteUserVideoStreamEncoder, 35),
          SLOT(NqRTCCloudCallback, onCameraDidReady, 36),
          SLOT(NqRTCCloudCallback, onMicDidReady, 37),
          SLOT(NqRTCCloudCallback, onUserVolumes, 38),
          SLOT(NqRTCCloudCallback, onDeviceChange, 39),
          SLOT(NqRTCCloudCallback, onDefaultDeviceChange, 40),
          SLOT(NqRTCCloudCallback, onTestMicVolume, 41),
          SLOT(NqRTCCloudCallback, onTestSpeakerVolume, 42),
          SLOT(NqRTCCloudCallback, onAudioDeviceCaptureVolumeChanged, 43),
          SLOT(NqRTCCloudCallback, onReservedEvent, 44),
          SLOT(NqRTCCloudCallback, onRecvCustomCmdMsg, 45),
          SLOT(NqRTCCloudCallback, onMissCustomCmdMsg, 46),
          SLOT(NqRTCCloudCallback, onRecvSEIMsg, 47),
          SLOT(NqRTCCloudCallback, onStartPublishing, 48),
          SLOT(NqRTCCloudCallback, onStopPublishing, 49),
          SLOT(NqRTCCloudCallback, onStartPublishCDNStream, 50),
          SLOT(NqRTCCloudCallback, onStopPublishCDNStream, 51),
          SLOT(NqRTCCloudCallback, onSetMixTranscodingConfig, 52),
          SLOT(NqRTCCloudCallback, onScreenCaptureStarted, 53),
          SLOT(NqRTCCloudCallback, onScreenCapturePaused, 54),
          SLOT(NqRTCCloudCallback, onScreenCaptureResumed, 55),
          SLOT(NqRTCCloudCallback, onScreenCaptureStoped, 56),
          SLOT(NqRTCCloudCallback, onRemoteScreenCapturePaused, 57),
          SLOT(NqRTCCloudCallback, onRemoteScreenCaptureResumed, 58),
          SLOT(NqRTCCloudCallback, onSnapshotComplete, 59),
      },
      59);
}

// The manager, the collection and the single device are separate interfaces, each with its own
// numbering from 2. One failing list does not stop the following ones, since the assertions in the
// helper end the helper alone.
TEST(NqRTCSlotsTest, DeviceInterfacesKeepTheirSlots) {
  // The camera test has two versions, at 9 for a view passed as void* and at 10 for a render
  // format with a callback. Both need the cast to be told apart. The last place, 16, is held by
  // reservedOperation.
  ExpectWholeTable(
      {
          SLOT(NqDeviceManager, getDevicesList, 2),
          SLOT(NqDeviceManager, setCurrentDevice, 3),
          SLOT(NqDeviceManager, getCurrentDevice, 4),
          SLOT(NqDeviceManager, setCurrentDeviceVolume, 5),
          SLOT(NqDeviceManager, getCurrentDeviceVolume, 6),
          SLOT(NqDeviceManager, setCurrentDeviceMute, 7),
          SLOT(NqDeviceManager, getCurrentDeviceMute, 8),
          OVERLOAD(NqDeviceManager, startCameraDeviceTest, CameraTestIntoView, 9),
          OVERLOAD(NqDeviceManager, startCameraDeviceTest, CameraTestIntoCallback, 10),
          SLOT(NqDeviceManager, stopCameraDeviceTest, 11),
          SLOT(NqDeviceManager, startMicDeviceTest, 12),
          SLOT(NqDeviceManager, stopMicDeviceTest, 13),
          SLOT(NqDeviceManager, startSpeakerDeviceTest, 14),
          SLOT(NqDeviceManager, stopSpeakerDeviceTest, 15),
          SLOT(NqDeviceManager, reservedOperation, 16),
      },
      16);
  // Some names return in the next interface under other numbers: getDeviceName is at 3 here,
  // behind getCount, but at 2 for a single device. Neither object can stand in for the other
  // through a cast.
  ExpectWholeTable(
      {
          SLOT(NqDeviceCollection, getCount, 2),
          SLOT(NqDeviceCollection, getDeviceName, 3),
          SLOT(NqDeviceCollection, getDevicePID, 4),
          SLOT(NqDeviceCollection, IsDefaultDevice, 5),
          SLOT(NqDeviceCollection, release, 6),
      },
      6);
  // With no count in front, the shared names each come one slot earlier than in the collection, so
  // release is at 5 instead of 6.
  ExpectWholeTable(
      {
          SLOT(NqDeviceInfo, getDeviceName, 2),
          SLOT(NqDeviceInfo, getDevicePID, 3),
          SLOT(NqDeviceInfo, IsDefaultDevice, 4),
          SLOT(NqDeviceInfo, release, 5),
      },
      5);
}

// The leading colons name the class in the global namespace, while the other interfaces are found
// through the using directive for mervo. The macro still works, as it places the address operator
// directly in front of the qualified name.
TEST(NqRTCSlotsTest, AudioEffectManagerKeepsItsSlots) {
  // Fifteen operations fill 2 to 16. Neighbours such as setMusicVolumeOne, setMusicVolumeTwo and
  // setAllMusicVolume at 9, 10 and 11 show why the numbers are written out: if two functions of
  // the same signature change places, callers still compile and nothing but the slot tells.
  ExpectWholeTable(
      {
          SLOT(::NqRTCAudioEffectManager, setEffectOption, 2),
          SLOT(::NqRTCAudioEffectManager, setCaptureVolume, 3),
          SLOT(::NqRTCAudioEffectManager, preloadMusic, 4),
          SLOT(::NqRTCAudioEffectManager, startPlayMusic, 5),
          SLOT(::NqRTCAudioEffectManager, stopPlayMusic, 6),
          SLOT(::NqRTCAudioEffectManager, pausePlayMusic, 7),
          SLOT(::NqRTCAudioEffectManager, resumePlayMusic, 8),
          SLOT(::NqRTCAudioEffectManager, setMusicVolumeOne, 9),
          SLOT(::NqRTCAudioEffectManager, setMusicVolumeTwo, 10),
          SLOT(::NqRTCAudioEffectManager, setAllMusicVolume, 11),
          SLOT(::NqRTCAudioEffectManager, setEffectOptionA, 12),
          SLOT(::NqRTCAudioEffectManager, setEffectOptionB, 13),
          SLOT(::NqRTCAudioEffectManager, queryMusicSource, 14),
          SLOT(::NqRTCAudioEffectManager, seekMusicToPosition, 15),
          SLOT(::NqRTCAudioEffectManager, setMusicEventSink, 16),
      },
      16);
}

// Interfaces with a single operation are worth a row too. Finding that operation at 2 shows that a
// virtual destructor is declared ahead of it; with the destructor moved below, or no longer
// virtual, the operation would land at 0.
TEST(NqRTCSlotsTest, FrameAndEventReceiversKeepTheirSlots) {
  ExpectWholeTable({SLOT(NqRTCVideoRenderCallback, onRenderVideoFrame, 2)}, 2);
  ExpectWholeTable({SLOT(NqRTCVideoFrameProcessCallback, onProcessVideoFrame, 2)}, 2);
  ExpectWholeTable({SLOT(NqRTCAudioFramePlayCallback, onAudioFrame, 2)}, 2);
  // Local, remote and mixed audio arrive through separate entries, so a shift by one would hand a
  // receiver the frames of another source.
  ExpectWholeTable(
      {
          SLOT(NqRTCAudioFrameCallback, onLocalAudioFrame, 2),
          SLOT(NqRTCAudioFrameCallback, onLocalScreenAudioFrame, 3),
          SLOT(NqRTCAudioFrameCallback, onRemoteUserAudioFrame, 4),
          SLOT(NqRTCAudioFrameCallback, onRemoteUserScreenAudioFrame, 5),
          SLOT(NqRTCAudioFrameCallback, onRemoteMixedAudioFrame, 6),
      },
      6);
  ExpectWholeTable({SLOT(NqRTCLogCallback, onLog, 2)}, 2);
  // Length and content are two operations, at 2 and 3. Exchanging them would send a call for one
  // into the other.
  ExpectWholeTable(
      {
          SLOT(MERVOCustomeSignatureCallback, GetCustomSignatureConfigLength, 2),
          SLOT(MERVOCustomeSignatureCallback, GetCustomSignatureConfigContent, 3),
      },
      3);
  ExpectWholeTable(
      {
          SLOT(NqRTCLocalRecordCallback, onLocalRecordError, 2),
          SLOT(NqRTCLocalRecordCallback, onLocalRecordStarted, 3),
      },
      3);
  // The numbers follow directly from the order in the class: the virtual destructor takes 0 and 1,
  // then getCount, getSourceInfo and release take 2, 3 and 4. That getSourceInfo returns a whole
  // record by value has no effect on its slot. With release at the wrong place a caller could free
  // the list when it meant to read it.
  ExpectWholeTable(
      {
          SLOT(NqRTCScreenCaptureSourceList, getCount, 2),
          SLOT(NqRTCScreenCaptureSourceList, getSourceInfo, 3),
          SLOT(NqRTCScreenCaptureSourceList, release, 4),
      },
      4);
  // This interface is also a base of NqRTCCloudImpl, as asserted above. A call through a pointer
  // to it goes by this interface's own numbering, which starts at 2 again however many operations
  // the cloud interface has.
  ExpectWholeTable({SLOT(NqRTCDnsResolverCallback, onDnsResolved, 2)}, 2);
}

}  // namespace
