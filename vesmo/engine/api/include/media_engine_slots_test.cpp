// Slot order of the four interfaces: a caller built against an older copy of
// the header reaches an operation by its vtable slot, so every operation must
// keep its place. The two destructors take slots 0 and 1.
#include "vesmo/engine/api/include/IMediaEngine.h"

#include "tests/support/vtable_slot.h"

namespace {

using testsupport::ExpectSlots;
using testsupport::SlotOf;
using testsupport::SlotRow;

#define SLOT(Interface, name, slot) SlotRow{#name, slot, SlotOf(&ime::Interface::name)}

TEST(MediaEngineSlotsTest, EngineOperationsFollowTheTwoDestructorsInOrder) {
  ExpectSlots({
      SLOT(IMediaEngine, InitLog, 2),
      SLOT(IMediaEngine, CreateAudioStream, 3),
      SLOT(IMediaEngine, DeleteAudioStream, 4),
      SLOT(IMediaEngine, CreateVideoStream, 5),
      SLOT(IMediaEngine, DeleteVideoStream, 6),
      SLOT(IMediaEngine, CreateResampler, 7),
      SLOT(IMediaEngine, DeleteResampler, 8),
      SLOT(IMediaEngine, GetVersion, 9),
      SLOT(IMediaEngine, NoOperation, 10),
      SLOT(IMediaEngine, SetEngineFlag, 11),
      SLOT(IMediaEngine, QueryConstantA, 12),
      SLOT(IMediaEngine, QueryConstantB, 13),
  });
}

TEST(MediaEngineSlotsTest, ResamplerOperationsAreSlotsTwoAndThree) {
  ExpectSlots({
      SLOT(IAudioResampler, InitializeIfNeeded, 2),
      SLOT(IAudioResampler, Resample, 3),
  });
}

TEST(MediaEngineSlotsTest, AudioStreamOperationsKeepTheirSlots) {
  ExpectSlots({
      SLOT(IMediaEngineAudioStream, ConfigAudioProcess, 2),
      SLOT(IMediaEngineAudioStream, CreateSendChannel, 3),
      SLOT(IMediaEngineAudioStream, DeleteSendChannel, 4),
      SLOT(IMediaEngineAudioStream, SetSendHowlingSuppressionConfig, 5),
      SLOT(IMediaEngineAudioStream, SetSendRtxConfigure, 6),
      SLOT(IMediaEngineAudioStream, SetSendRtpHeaderExtension, 7),
      SLOT(IMediaEngineAudioStream, IncomingCaptureData, 8),
      SLOT(IMediaEngineAudioStream, SetLocalRecordStatus, 9),
      SLOT(IMediaEngineAudioStream, GetLocalRecordData, 10),
      SLOT(IMediaEngineAudioStream, GetAudioSendQOSStatistics, 11),
      SLOT(IMediaEngineAudioStream, StartSend, 12),
      SLOT(IMediaEngineAudioStream, StopSend, 13),
      SLOT(IMediaEngineAudioStream, SetSendMute, 14),
      SLOT(IMediaEngineAudioStream, SetRenderMute, 15),
      SLOT(IMediaEngineAudioStream, CreateRecvChannel, 16),
      SLOT(IMediaEngineAudioStream, DeleteRecvChannel, 17),
      SLOT(IMediaEngineAudioStream, SetRecvRTXConfigure, 18),
      SLOT(IMediaEngineAudioStream, IncomingRTCP, 19),
      SLOT(IMediaEngineAudioStream, IncomingRTP, 20),
      SLOT(IMediaEngineAudioStream, GetRenderData, 21),
      SLOT(IMediaEngineAudioStream, GetChannelRenderData, 22),
      SLOT(IMediaEngineAudioStream, GetAudioRecvQOSStatistics, 23),
      SLOT(IMediaEngineAudioStream, EnableReceiveRtpHeaderExtension, 24),
      SLOT(IMediaEngineAudioStream, StartPlayout, 25),
      SLOT(IMediaEngineAudioStream, StopPlayout, 26),
      SLOT(IMediaEngineAudioStream, RegisterSendTransport, 27),
      SLOT(IMediaEngineAudioStream, GetSSRC, 28),
      SLOT(IMediaEngineAudioStream, SetSendRTCPCNAME, 29),
      SLOT(IMediaEngineAudioStream, SetChannelInputVolumeScaling, 30),
      SLOT(IMediaEngineAudioStream, SetChannelAuxiliaryInputVolumeScaling, 31),
      SLOT(IMediaEngineAudioStream, SetChannelAuxiliaryMixVolumeRatio, 32),
      SLOT(IMediaEngineAudioStream, GetChannelInputVolumeScaling, 33),
      SLOT(IMediaEngineAudioStream, GetChannelAuxiliaryInputVolumeScaling, 34),
      SLOT(IMediaEngineAudioStream, GetChannelAuxiliaryMixVolumeRatio, 35),
      SLOT(IMediaEngineAudioStream, GetSpeechInputLevel, 36),
      SLOT(IMediaEngineAudioStream, SetOutputVolumeScaling, 37),
      SLOT(IMediaEngineAudioStream, SetMixedOutputVolumeScaling, 38),
      SLOT(IMediaEngineAudioStream, GetMixedOutputVolumeScaling, 39),
      SLOT(IMediaEngineAudioStream, GetRecvAudioLevel, 40),
  });
}

TEST(MediaEngineSlotsTest, VideoStreamOperationsKeepTheirSlots) {
  ExpectSlots({
      SLOT(IMediaEngineVideoStream, CreateSendChannel, 2),
      SLOT(IMediaEngineVideoStream, DeleteSendChannel, 3),
      SLOT(IMediaEngineVideoStream, UpdateSendBiratebps, 4),
      SLOT(IMediaEngineVideoStream, UpdateSendChannel, 5),
      SLOT(IMediaEngineVideoStream, IncomingCaptureData, 6),
      SLOT(IMediaEngineVideoStream, GetVideoQOSStatistics, 7),
      SLOT(IMediaEngineVideoStream, SetVideoRID, 8),
      SLOT(IMediaEngineVideoStream, SetSendRtpHeaderExtension, 9),
      SLOT(IMediaEngineVideoStream, SetSendRtxConfigure, 10),
      SLOT(IMediaEngineVideoStream, StartSend, 11),
      SLOT(IMediaEngineVideoStream, StopSend, 12),
      SLOT(IMediaEngineVideoStream, SetMute, 13),
      SLOT(IMediaEngineVideoStream, CreateRecvChannel, 14),
      SLOT(IMediaEngineVideoStream, DeleteRecvChannel, 15),
      SLOT(IMediaEngineVideoStream, EnableRecvRtpHeaderExtension, 16),
      SLOT(IMediaEngineVideoStream, SetRecvRTXConfigure, 17),
      SLOT(IMediaEngineVideoStream, IncomingRTP, 18),
      SLOT(IMediaEngineVideoStream, IncomingRTCP, 19),
      SLOT(IMediaEngineVideoStream, RegisterRenderFrameCallbak, 20),
      SLOT(IMediaEngineVideoStream, RegisteExternalEncoderCallbak, 21),
      SLOT(IMediaEngineVideoStream, GetVideoRecvQOSStatistics, 22),
      SLOT(IMediaEngineVideoStream, StartRecv, 23),
      SLOT(IMediaEngineVideoStream, StopRecv, 24),
      SLOT(IMediaEngineVideoStream, SetRecvCodecPayload, 25),
      SLOT(IMediaEngineVideoStream, RequestRemoteKeyFrame, 26),
      SLOT(IMediaEngineVideoStream, RegisterSendTransport, 27),
      SLOT(IMediaEngineVideoStream, GetSSRC, 28),
      SLOT(IMediaEngineVideoStream, Reserved, 29),
      SLOT(IMediaEngineVideoStream, SetSendRTCPCNAME, 30),
      SLOT(IMediaEngineVideoStream, SetRecvKeyFrameRequestMethod, 31),
  });
}

}  // namespace
