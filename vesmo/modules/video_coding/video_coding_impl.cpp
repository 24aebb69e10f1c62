/*
 * Puts one module interface in front of a vcm::VideoSender and a vcm::VideoReceiver and hands
 * calls to the half they concern, in most cases returning that half's result unchanged. The static
 * Create overloads differ in who owns the event factory and in which hooks reach the two halves.
 * The sender is built with the address of a relay, and RegisterPostEncodeImageCallback swaps the
 * observer behind that relay under a lock, so the sender itself never has to be told. Received
 * packets enter through IncomingPacket, and Decode turns them into frames for the registered
 * receive callback. A caller asks TimeUntilNextProcess when periodic work is due and then calls
 * Process, which runs both halves.
 */
#include "vesmo/modules/video_coding/video_coding_impl.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/modules/video_coding/codec_database.h"
#include "vesmo/modules/video_coding/video_receiver.h"
#include "vesmo/modules/video_coding/video_sender.h"

namespace vesmo {

// Uses the lock that the forwarding methods hold while they call the observer, so a replacement
// from another thread waits for a running call to end. After Register(nullptr) returns there, the
// old observer gets no further calls through this relay. The pointer is stored, not owned.
void EncodedImageCallbackWrapper::Register(EncodedImageCallback* callback) {
  CritScope cs(&cs_);
  callback_ = callback;
}

int32_t EncodedImageCallbackWrapper::Encoded(const EncodedImage& encoded_image,
                                             const CodecSpecificInfo* codec_specific_info,
                                             const RTPFragmentationHeader* fragmentation) {
  // The lock spans both the null check and the call. If it were released in between, Register
  // could swap the observer out and its owner could delete it before the call is made. The price
  // is that a slow observer holds up Register and the other two hooks.
  CritScope cs(&cs_);
  if (callback_ == nullptr) return 0;
  // The observer's result goes back as it is, so an observer that answers -3 makes the relay
  // answer -3.
  return callback_->Encoded(encoded_image, codec_specific_info, fragmentation);
}

void EncodedImageCallbackWrapper::SetExternalBitrate(uint32_t bitrate_bps) {
  CritScope cs(&cs_);
  // A bitrate that arrives without an observer is dropped, not stored. If 500000 is set, an
  // observer is registered and 600000 follows, that observer sees 600000 alone.
  if (callback_ != nullptr) callback_->SetExternalBitrate(bitrate_bps);
}

void EncodedImageCallbackWrapper::ForceExternalIntra() {
  CritScope cs(&cs_);
  // A request is not remembered either: an observer registered afterwards does not hear of it.
  if (callback_ != nullptr) callback_->ForceExternalIntra();
}

// Members are initialised in declaration order, so the relay exists before the sender receives its
// address. The receiver takes the pre-decode callback ahead of the two request senders, unlike
// this parameter list, so check the order when adding an argument. The receiver gets the factory
// pointer in both ownership cases; the last initialiser merely decides whether the module also
// deletes it.
VideoCodingModuleImpl::VideoCodingModuleImpl(Clock* clock, EventFactory* event_factory, bool owns_event_factory,
                                             VideoEncoderRateObserver* encoder_rate_observer,
                                             VCMQMSettingsCallback* qm_settings_callback, NackSender* nack_sender,
                                             KeyFrameRequestSender* keyframe_request_sender,
                                             EncodedImageCallback* pre_decode_image_callback)
    : sender_(std::make_unique<vcm::VideoSender>(clock, &post_encode_callback_, encoder_rate_observer,
                                                 qm_settings_callback)),
      receiver_(std::make_unique<vcm::VideoReceiver>(clock, event_factory, pre_decode_image_callback, nack_sender,
                                                     keyframe_request_sender)),
      own_event_factory_(owns_event_factory ? event_factory : nullptr) {
  RTC_LOG(LS_INFO) << "VideoCodingModuleImpl ctor";
}

VideoCodingModuleImpl::~VideoCodingModuleImpl() {
  RTC_LOG(LS_INFO) << "VideoCodingModuleImpl dtor";
  // The factory's events are independent of it, so it may go first.
  own_event_factory_.reset();
  receiver_.reset();
  // The relay is a plain member and is destroyed after this body, so the address the sender holds
  // is still good while the sender is torn down.
  sender_.reset();
}

// Taking the minimum means the half that is due first sets the pace: with 1000 ms from the sender
// and 10 ms from the receiver the caller is told 10.
int64_t VideoCodingModuleImpl::TimeUntilNextProcess() {
  return std::min(sender_->TimeUntilNextProcess(), receiver_->TimeUntilNextProcess());
}

// Both halves are called each time, even if just one of them was due. There is no time check here,
// so each half has to judge by its own timers what to do.
void VideoCodingModuleImpl::Process() {
  sender_->Process();
  receiver_->Process();
}

int32_t VideoCodingModuleImpl::RegisterSendCodec(const VideoCodec* sendCodec, uint32_t numberOfCores,
                                                 uint32_t maxPayloadSize) {
  return sender_->RegisterSendCodec(sendCodec, numberOfCores, maxPayloadSize);
}

// The fixed 0 says nothing about how the sender took the encoder. The third argument is accepted
// for the interface and ignored.
int32_t VideoCodingModuleImpl::RegisterExternalEncoder(VideoEncoder* externalEncoder, uint8_t payloadType,
                                                       bool /*internalSource*/) {
  sender_->RegisterExternalEncoder(externalEncoder, payloadType);
  return 0;
}

int VideoCodingModuleImpl::Bitrate(unsigned int* bitrate) const { return sender_->Bitrate(bitrate); }

int VideoCodingModuleImpl::FrameRate(unsigned int* framerate) const { return sender_->FrameRate(framerate); }

// Feeds the send side only. The receiver has its own round-trip time, set through
// SetReceiveChannelParameters, so a module used in both directions needs both calls.
int32_t VideoCodingModuleImpl::SetChannelParameters(uint32_t target_bitrate, uint8_t lossRate, int64_t rtt) {
  return sender_->SetChannelParameters(target_bitrate, lossRate, rtt);
}

int32_t VideoCodingModuleImpl::SetReceiveChannelParameters(int64_t rtt) {
  return receiver_->SetReceiveChannelParameters(rtt);
}

int32_t VideoCodingModuleImpl::RegisterTransportCallback(VCMPacketizationCallback* transport) {
  return sender_->RegisterTransportCallback(transport);
}

int32_t VideoCodingModuleImpl::RegisterSendStatisticsCallback(VCMSendStatisticsCallback* sendStats) {
  return sender_->RegisterSendStatisticsCallback(sendStats);
}

int32_t VideoCodingModuleImpl::RegisterProtectionCallback(VCMProtectionCallback* protection) {
  return sender_->RegisterProtectionCallback(protection);
}

// The sender hears of a mode when it is enabled, while the receiver is told in both cases and
// supplies the result. A call with enable false therefore leaves the sender with the mode it was
// last given.
int32_t VideoCodingModuleImpl::SetVideoProtection(VCMVideoProtection videoProtection, bool enable) {
  if (enable) sender_->SetVideoProtection(videoProtection);
  return receiver_->SetVideoProtection(videoProtection, enable);
}

int32_t VideoCodingModuleImpl::AddVideoFrame(const VideoFrame& videoFrame, const VideoContentMetrics* contentMetrics,
                                             const CodecSpecificInfo* codecSpecificInfo) {
  return sender_->AddVideoFrame(videoFrame, contentMetrics, codecSpecificInfo);
}

int32_t VideoCodingModuleImpl::IntraFrameRequest(int stream_index) { return sender_->IntraFrameRequest(stream_index); }

int32_t VideoCodingModuleImpl::EnableFrameDropper(bool enable) { return sender_->EnableFrameDropper(enable); }

// The receiver checks the arguments: a null codec gives VCM_PARAMETER_ERROR and a core count of -1
// gives VCM_GENERAL_ERROR.
int32_t VideoCodingModuleImpl::RegisterReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                                                    bool requireKeyFrame) {
  return receiver_->RegisterReceiveCodec(receiveCodec, numberOfCores, requireKeyFrame);
}

// A null decoder deregisters the payload type. Removing the decoder in use makes the next Decode
// answer VCM_NO_CODEC_REGISTERED, while a payload type without a decoder is ignored with VCM_OK.
int32_t VideoCodingModuleImpl::RegisterExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType) {
  return receiver_->RegisterExternalDecoder(externalDecoder, payloadType);
}

int32_t VideoCodingModuleImpl::RegisterReceiveCallback(VCMReceiveCallback* receiveCallback) {
  return receiver_->RegisterReceiveCallback(receiveCallback);
}

int32_t VideoCodingModuleImpl::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receiveStats) {
  return receiver_->RegisterReceiveStatisticsCallback(receiveStats);
}

int32_t VideoCodingModuleImpl::RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoderTiming) {
  return receiver_->RegisterDecoderTimingCallback(decoderTiming);
}

int32_t VideoCodingModuleImpl::RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback) {
  return receiver_->RegisterFrameTypeCallback(frameTypeCallback);
}

int32_t VideoCodingModuleImpl::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  return receiver_->RegisterPacketRequestCallback(callback);
}

int32_t VideoCodingModuleImpl::Decode(uint16_t maxWaitTimeMs) { return receiver_->Decode(maxWaitTimeMs); }

int32_t VideoCodingModuleImpl::RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) {
  return receiver_->RegisterRenderBufferSizeCallback(callback);
}

// Registering a receive codec is not enough for this to succeed: until a frame has been decoded it
// answers VCM_GENERAL_ERROR. A null pointer gives VCM_PARAMETER_ERROR.
int32_t VideoCodingModuleImpl::ReceiveCodec(VideoCodec* currentReceiveCodec) const {
  return receiver_->ReceiveCodec(currentReceiveCodec);
}

VideoCodecType VideoCodingModuleImpl::ReceiveCodec() const { return receiver_->ReceiveCodec(); }

int32_t VideoCodingModuleImpl::IncomingPacket(const uint8_t* incomingPayload, size_t payloadLength,
                                              const WebRtcRTPHeader& rtpInfo) {
  return receiver_->IncomingPacket(incomingPayload, payloadLength, rtpInfo);
}

int32_t VideoCodingModuleImpl::OnReceivedSequenceNumber(uint16_t seq_num) {
  return receiver_->OnReceivedSequenceNumber(seq_num);
}

// Gives -1.0f when the module was created without the NACK and key frame request senders, so test
// for that value before using the result as a ratio.
float VideoCodingModuleImpl::NackRatio() { return receiver_->NackRatio(); }

int VideoCodingModuleImpl::SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) {
  return receiver_->SetMinimumPlayoutDelay(minPlayoutDelayMs);
}

int32_t VideoCodingModuleImpl::SetRenderDelay(uint32_t timeMS) { return receiver_->SetRenderDelay(timeMS); }

int32_t VideoCodingModuleImpl::Delay() const { return receiver_->Delay(); }

uint32_t VideoCodingModuleImpl::DiscardedPackets() const { return receiver_->DiscardedPackets(); }

int VideoCodingModuleImpl::SetReceiverRobustnessMode(ReceiverRobustness robustnessMode,
                                                     VCMDecodeErrorMode errorMode) {
  return receiver_->SetReceiverRobustnessMode(robustnessMode, errorMode);
}

void VideoCodingModuleImpl::SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) {
  receiver_->SetDecodeErrorMode(decode_error_mode);
}

void VideoCodingModuleImpl::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                            int max_incomplete_time_ms) {
  receiver_->SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
}

int VideoCodingModuleImpl::SetMinReceiverDelay(int desired_delay_ms) {
  return receiver_->SetMinReceiverDelay(desired_delay_ms);
}

void VideoCodingModuleImpl::SuspendBelowMinBitrate() { sender_->SuspendBelowMinBitrate(); }

bool VideoCodingModuleImpl::VideoSuspended() const { return sender_->VideoSuspended(); }

// Changes the relay and leaves the sender alone, so it can be called before or after a send codec
// is registered. Null takes the observer away, and encoded frames still go to the transport.
void VideoCodingModuleImpl::RegisterPostEncodeImageCallback(EncodedImageCallback* post_encode_callback) {
  post_encode_callback_.Register(post_encode_callback);
}

void VideoCodingModuleImpl::TriggerDecoderShutdown() { receiver_->TriggerDecoderShutdown(); }

int32_t VideoCodingModuleImpl::EnableDecoding() { return receiver_->EnableDecoding(); }

int32_t VideoCodingModuleImpl::DisableDecoding() { return receiver_->DisableDecoding(); }

// The reserved arguments end here; the sender gets the flag alone.
int32_t VideoCodingModuleImpl::SetClearMode(bool enable, int /*reserved1*/, int /*reserved2*/, int /*reserved3*/,
                                            int /*reserved4*/) {
  return sender_->SetClearMode(enable);
}

// The factory is allocated here and passed with true, so the module deletes it. With no request
// senders, the receiver works without a NACK module. The caller owns the returned raw pointer.
VideoCodingModule* VideoCodingModule::Create(Clock* clock, VideoEncoderRateObserver* encoder_rate_observer,
                                             VCMQMSettingsCallback* qm_settings_callback) {
  return new VideoCodingModuleImpl(clock, new EventFactoryImpl, true, encoder_rate_observer, qm_settings_callback,
                                   nullptr, nullptr, nullptr);
}

// Owns its factory like the overload above, but lets the caller supply the request senders and a
// hook for images about to be decoded.
VideoCodingModule* VideoCodingModule::Create(Clock* clock, VideoEncoderRateObserver* encoder_rate_observer,
                                             VCMQMSettingsCallback* qm_settings_callback, NackSender* nack_sender,
                                             KeyFrameRequestSender* keyframe_request_sender,
                                             EncodedImageCallback* pre_decode_image_callback) {
  return new VideoCodingModuleImpl(clock, new EventFactoryImpl, true, encoder_rate_observer, qm_settings_callback,
                                   nack_sender, keyframe_request_sender, pre_decode_image_callback);
}

// With false the factory remains the caller's. The receiver was given the pointer, so the factory
// has to stay valid for as long as the module lives.
VideoCodingModule* VideoCodingModule::Create(Clock* clock, EventFactory* event_factory) {
  return new VideoCodingModuleImpl(clock, event_factory, false, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Keeps the caller's factory too, and adds the request senders that give the receiver its NACK
// module. No encoder rate observer or QM callback is set.
VideoCodingModule* VideoCodingModule::Create(Clock* clock, EventFactory* event_factory, NackSender* nack_sender,
                                             KeyFrameRequestSender* keyframe_request_sender) {
  return new VideoCodingModuleImpl(clock, event_factory, false, nullptr, nullptr, nack_sender,
                                   keyframe_request_sender, nullptr);
}

// Static, so default settings can be fetched without a module. Values already in the struct are
// overwritten, so set the size, frame rate and bitrate after this call.
void VideoCodingModule::Codec(VideoCodecType codecType, VideoCodec* codec) {
  VCMCodecDataBase::Codec(codecType, codec);
}

}  // namespace vesmo
