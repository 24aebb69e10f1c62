/*
 * Takes RTP payloads into a jitter buffer and hands the frames built from them to a decoder, while
 * a periodic Process call sends statistics, NACK lists and key-frame requests. Packets enter
 * through IncomingPacket, and a decoding thread pulls frames with Decode; the pictures leave
 * through the decoded-frame callback. Trouble on either path leads to RequestKeyFrame, directly
 * after a flush or through a flag that Process picks up later. process_crit_sect_ guards the
 * key-frame state and most callbacks, receive_crit_sect_ the codec database and the decoder. Where
 * both are held, receive_crit_sect_ is taken first, and new code must keep that order.
 */
#include "vesmo/modules/video_coding/video_receiver.h"

#include <algorithm>

#include "vesmo/branch/modules/video_coding/encoded_frame.h"
#include "vesmo/branch/rtc_base/logging.h"
#include "vesmo/branch/rtc_base/trace_event.h"
#include "vesmo/modules/video_coding/codec_database.h"
#include "vesmo/modules/video_coding/generic_decoder.h"
#include "vesmo/modules/video_coding/packet.h"
#include "vesmo/modules/video_coding/receiver.h"
#include "vesmo/modules/video_coding/timing.h"

namespace vesmo {
namespace vcm {

// The receiver and the decoded-frame callback both take a raw pointer to timing_, so timing_ must
// be constructed before them. The callback and sender arguments are kept or passed on as plain
// pointers and are not owned.
VideoReceiver::VideoReceiver(Clock* clock, EventFactory* event_factory,
                             EncodedImageCallback* pre_decode_image_callback, NackSender* nack_sender,
                             KeyFrameRequestSender* keyframe_request_sender)
    : clock_(clock),
      timing_(std::make_unique<VCMTiming>(clock_)),
      receiver_(std::make_unique<VCMReceiver>(timing_.get(), clock_, event_factory, nack_sender,
                                              keyframe_request_sender)),
      decoded_frame_callback_(std::make_unique<VCMDecodedFrameCallback>(timing_.get(), clock_)),
      codec_data_base_(std::make_unique<VCMCodecDataBase>(nullptr, nullptr)),
      pre_decode_image_callback_(pre_decode_image_callback),
      receive_stats_timer_(kReceiveStatsPeriodMs, clock_),
      retransmission_timer_(kRetransmissionPeriodMs, clock_),
      key_request_timer_(kKeyRequestPeriodMs, clock_) {
  RTC_LOG(LS_INFO) << "VideoReceiver ctor";
}

VideoReceiver::~VideoReceiver() {
  // The database releases the decoder, which may still deliver into the
  // decoded-frame callback until then.
  codec_data_base_.reset();
  decoded_frame_callback_.reset();
  RTC_LOG(LS_INFO) << "~VideoReceiver dtor, get_null_frame_cnt:" << get_null_frame_cnt_
                   << ", discard_cnt:" << discard_cnt_ << ", incoming_packet_cnt:" << incoming_packet_cnt_
                   << ", not decode cnt:" << not_decode_cnt_;
}

// Returns the shortest of the waits, so the process thread wakes for whichever job is due first.
// With 400 ms to the statistics, 8 to retransmission, 90 to the key-frame check and 30 to the
// receiver, the result is 8.
int64_t VideoReceiver::TimeUntilNextProcess() {
  int64_t time_until_next_process = receive_stats_timer_.TimeUntilProcess();
  // Retransmissions are only asked for while NACK is on.
  if (receiver_->NackMode() != kNoNack) {
    time_until_next_process = std::min(time_until_next_process, retransmission_timer_.TimeUntilProcess());
  }
  time_until_next_process = std::min(time_until_next_process, key_request_timer_.TimeUntilProcess());
  time_until_next_process = std::min(time_until_next_process, receiver_->TimeUntilNextProcess());
  return time_until_next_process;
}

// Each job tests its own timer again, so a call that comes early, or for another job's sake, does
// no extra work.
void VideoReceiver::Process() {
  if (receive_stats_timer_.TimeUntilProcess() == 0) {
    receive_stats_timer_.Processed();
    // The callbacks run with the lock held, so a Register call from another thread waits until a
    // running callback has returned. The lock is taken again for the jobs below.
    CritScope cs(&process_crit_sect_);
    if (receive_stats_callback_ != nullptr) {
      uint32_t bit_rate = 0;
      uint32_t frame_rate = 0;
      receiver_->ReceiveStatistics(&bit_rate, &frame_rate);
      receive_stats_callback_->OnReceiveRatesUpdated(bit_rate, frame_rate);
    }
    if (decoder_timing_callback_ != nullptr) {
      int decode_ms = 0;
      int max_decode_ms = 0;
      int current_delay_ms = 0;
      int target_delay_ms = 0;
      int jitter_buffer_ms = 0;
      int min_playout_delay_ms = 0;
      int render_delay_ms = 0;
      timing_->GetTimings(&decode_ms, &max_decode_ms, &current_delay_ms, &target_delay_ms, &jitter_buffer_ms,
                          &min_playout_delay_ms, &render_delay_ms);
      decoder_timing_callback_->OnDecoderTiming(decode_ms, max_decode_ms, current_delay_ms, target_delay_ms,
                                                jitter_buffer_ms, min_playout_delay_ms, render_delay_ms);
    }
    if (render_buffer_callback_ != nullptr) {
      render_buffer_callback_->RenderBufferSizeMs(receiver_->RenderBufferSizeMs());
    }
  }

  CritScope cs(&process_crit_sect_);
  // Measured once for both checks below. If the first one sends a request this value is out of
  // date for the second, but RequestKeyFrame reads the clock again and drops the repeat.
  const int64_t elapsed_ms = clock_->TimeInMilliseconds() - last_keyframe_request_ms_;

  if (key_request_timer_.TimeUntilProcess() == 0) {
    key_request_timer_.Processed();
    // When it is still too early the flag stays set, so a later tick of this timer tries again.
    if (schedule_key_request_ && frame_type_callback_ != nullptr && elapsed_ms >= kScheduledKeyRequestMinMs) {
      // RequestKeyFrame takes process_crit_sect_ again, so this relies on the lock being
      // re-entrant.
      RequestKeyFrame();
    }
  }

  if (receiver_->TimeUntilNextProcess() == 0) {
    receiver_->Process();
  }

  if (retransmission_timer_.TimeUntilProcess() == 0) {
    retransmission_timer_.Processed();
    // With a list size of zero or no callback the receiver is not asked for a NACK list at all,
    // and so its wish for a key frame is not seen here either.
    if (max_nack_list_size_ > 0 && packet_request_callback_ != nullptr) {
      bool request_key_frame = false;
      std::vector<uint16_t> nack_list = receiver_->NackList(&request_key_frame);
      if (request_key_frame && elapsed_ms >= kScheduledKeyRequestMinMs) {
        // A request that is merely throttled returns VCM_OK and the NACK list still goes out. Only
        // a real failure, such as a missing frame type callback, ends the round here.
        if (RequestKeyFrame() != VCM_OK) return;
      }
      if (!nack_list.empty()) {
        packet_request_callback_->ResendPackets(nack_list.data(), static_cast<uint16_t>(nack_list.size()));
      }
    }
  }
}

int32_t VideoReceiver::SetReceiveChannelParameters(int64_t rtt) {
  CritScope cs(&receive_crit_sect_);
  receiver_->UpdateRtt(rtt);
  return VCM_OK;
}

// Sets the NACK mode and the decode error mode together. The switch starts from kNoErrors, and
// only the modes without NACK relax it; the enable argument has no effect.
int32_t VideoReceiver::SetVideoProtection(VideoCodingModule::VCMVideoProtection videoProtection, bool /*enable*/) {
  // Frames with errors are decoded only without any protection.
  receiver_->SetDecodeErrorMode(kNoErrors);
  switch (videoProtection) {
    case VideoCodingModule::kProtectionNack:
      receiver_->SetNackMode(kNack, -1, -1);
      break;
    case VideoCodingModule::kProtectionNackFEC: {
      CritScope cs(&receive_crit_sect_);
      // The one mode that passes a low round-trip threshold; the others pass -1 for both limits.
      receiver_->SetNackMode(kNack, kLowRttNackMs, -1);
      receiver_->SetDecodeErrorMode(kNoErrors);
      break;
    }
    case VideoCodingModule::kProtectionFEC:
    case VideoCodingModule::kProtectionNone:
      // Without NACK lost packets are not asked for again, so frames with gaps have to be let
      // through to the decoder.
      receiver_->SetNackMode(kNoNack, -1, -1);
      receiver_->SetDecodeErrorMode(kWithErrors);
      break;
  }
  return VCM_OK;
}

int32_t VideoReceiver::RegisterReceiveCallback(VCMReceiveCallback* receiveCallback) {
  CritScope cs(&receive_crit_sect_);
  decoded_frame_callback_->SetUserReceiveCallback(receiveCallback);
  return VCM_OK;
}

// The pointer goes to two places: the receiver, and this class, whose Process reports the rates to
// it.
int32_t VideoReceiver::RegisterReceiveStatisticsCallback(VCMReceiveStatisticsCallback* receiveStats) {
  CritScope cs(&process_crit_sect_);
  receiver_->RegisterStatsCallback(receiveStats);
  receive_stats_callback_ = receiveStats;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterDecoderTimingCallback(VCMDecoderTimingCallback* decoderTiming) {
  CritScope cs(&process_crit_sect_);
  decoder_timing_callback_ = decoderTiming;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterFrameTypeCallback(VCMFrameTypeCallback* frameTypeCallback) {
  CritScope cs(&process_crit_sect_);
  frame_type_callback_ = frameTypeCallback;
  return VCM_OK;
}

int32_t VideoReceiver::RegisterPacketRequestCallback(VCMPacketRequestCallback* callback) {
  CritScope cs(&process_crit_sect_);
  packet_request_callback_ = callback;
  return VCM_OK;
}

int VideoReceiver::RegisterRenderBufferSizeCallback(VCMRenderBufferSizeCallback* callback) {
  CritScope cs(&process_crit_sect_);
  render_buffer_callback_ = callback;
  return VCM_OK;
}

// Takes none of this class's locks, so it can be called while Decode is waiting for a frame.
void VideoReceiver::TriggerDecoderShutdown() { receiver_->TriggerDecoderShutdown(); }

// Takes one frame from the receiver and carries it to the decoder. The wait happens with no lock
// of this class held, so packets and settings can come in meanwhile. From the moment a frame is
// returned, each way out must release it exactly once.
int32_t VideoReceiver::Decode(uint16_t maxWaitTimeMs) {
  int64_t next_render_time_ms = 0;
  // The decoders' late-decoding wish is not asked: frames are decoded as
  // soon as they are taken.
  VCMEncodedFrame* frame = receiver_->FrameForDecoding(maxWaitTimeMs, &next_render_time_ms, false);
  if (frame == nullptr) {
    ++get_null_frame_cnt_;
    return VCM_NO_FRAME_DECODED;
  }

  // While decoding is off, frames are still taken and released, so they do not pile up in the
  // receiver. The caller sees VCM_OK.
  if (!decoding_enabled_.load()) {
    ++not_decode_cnt_;
    receiver_->ReleaseFrame(frame);
    return VCM_OK;
  }

  {
    // This block ends before receive_crit_sect_ is taken further down, which keeps the lock order.
    // The flag it reads is set by IncomingPacket after a flush.
    CritScope cs(&process_crit_sect_);
    if (drop_frames_until_keyframe_) {
      if (frame->FrameType() != kVideoFrameKey) {
        RTC_LOG(LS_INFO) << "VideoReceiver::Decode() drop_frames_until_keyframe,ts:" << frame->TimeStamp();
        // Still delta frames: ask again as if decoding had failed.
        schedule_key_request_ = true;
        receiver_->ReleaseFrame(frame);
        ++discard_cnt_;
        return VCM_NO_FRAME_DECODED;
      }
      // The first key frame ends the dropping and is itself decoded below.
      drop_frames_until_keyframe_ = false;
    }
  }

  if (pre_decode_image_callback_ != nullptr) {
    // The copy shares the frame's bytes. The quantiser can only be read from
    // VP8 frames, which this engine does not receive, so qp stays unknown.
    EncodedImage encoded_image(frame->EncodedImage());
    // Called without a lock, and only for frames that go on to the decoder: those dropped above
    // are not reported.
    pre_decode_image_callback_->Encoded(encoded_image, frame->CodecSpecific(), nullptr);
  }

  // Held for the whole decode, so registering a codec or removing an external decoder waits until
  // the decoder is no longer in use.
  CritScope cs(&receive_crit_sect_);
  timing_->UpdateCurrentDelay(frame->RenderTimeMs(), clock_->TimeInMilliseconds());
  if (!first_frame_logged_) {
    first_frame_logged_ = true;
    RTC_LOG(LS_INFO) << "Received first " << (frame->Complete() ? "complete" : "incomplete")
                     << " decodable video frame";
  }
  const int32_t ret = Decode(*frame);
  // Released only after the decoder call, which works on the frame by reference.
  receiver_->ReleaseFrame(frame);
  return ret;
}

int32_t VideoReceiver::RequestSliceLossIndication(uint64_t pictureID) const {
  TRACE_EVENT1("webrtc", "RequestSLI", "picture_id", pictureID);
  CritScope cs(&process_crit_sect_);
  if (frame_type_callback_ == nullptr) return VCM_MISSING_CALLBACK;
  const int32_t ret = frame_type_callback_->SliceLossIndicationRequest(pictureID);
  if (ret < 0) return ret;
  // Positive results of the callback are folded into VCM_OK; negative ones were passed on above.
  return VCM_OK;
}

// Sends a key-frame request unless the last one was too recent. Scheduled requests, NACK overflow
// and flushes all come through here, so this is where their combined rate is limited.
int32_t VideoReceiver::RequestKeyFrame() {
  TRACE_EVENT0("webrtc", "RequestKeyFrame");
  CritScope cs(&process_crit_sect_);
  if (frame_type_callback_ == nullptr) return VCM_MISSING_CALLBACK;

  // The interval depends on how many requests have gone out: counts 0 to 2 use the first interval,
  // higher counts below kMaxKeyRequestCount the next one, and from there on the last one. The
  // count stops rising at that maximum, so the last interval then stays in force.
  int64_t interval_ms = kKeyRequestIntervalLastMs;
  if (keyframe_request_cnt_ < 3) {
    interval_ms = kKeyRequestIntervalFirstMs;
  } else if (keyframe_request_cnt_ < kMaxKeyRequestCount) {
    interval_ms = kKeyRequestIntervalNextMs;
  }

  const int64_t now_ms = clock_->TimeInMilliseconds();
  const int64_t elapsed_ms = now_ms - last_keyframe_request_ms_;
  // Happens when the clock reads earlier than at the last request. The request is dropped and the
  // stored time is left alone.
  if (elapsed_ms < 0) {
    RTC_LOG(LS_INFO) << "VideoReceiver::RequestKeyFrame() Time error";
    schedule_key_request_ = false;
    return VCM_OK;
  }
  // A request inside the interval is dropped, not postponed: the flag is cleared and the caller
  // gets VCM_OK. With an interval of 300 ms, one after exactly 300 ms is dropped and one after 301
  // ms is sent.
  if (elapsed_ms <= interval_ms) {
    schedule_key_request_ = false;
    return VCM_OK;
  }

  const int32_t ret = frame_type_callback_->RequestKeyFrame();
  // A failed request leaves the count, the time and the schedule flag as they were, so a scheduled
  // request is tried again on a later tick.
  if (ret < 0) return ret;
  if (keyframe_request_cnt_ < kMaxKeyRequestCount) ++keyframe_request_cnt_;
  last_keyframe_request_ms_ = now_ms;
  RTC_LOG(LS_INFO) << "VideoReceiver::RequestKeyFrame() Success";
  schedule_key_request_ = false;
  return VCM_OK;
}

// The caller holds receive_crit_sect_, which protects decoder_ and the database. Trouble only sets
// a flag here, and Process sends the request later.
int32_t VideoReceiver::Decode(const VCMEncodedFrame& frame) {
  // Looked up for every frame, because the database chooses the decoder by the frame it is given.
  decoder_ = codec_data_base_->GetDecoder(frame, decoded_frame_callback_.get());
  if (decoder_ == nullptr) return VCM_NO_CODEC_REGISTERED;

  int32_t ret = decoder_->Decode(frame, clock_->TimeInMilliseconds());

  bool request_key_frame = false;
  if (ret < 0) {
    if (ret == VCM_ERROR_REQUEST_SLI) {
      // Asks for repair from the picture after the last one received: with 41 as the last ID, 42
      // is reported. This returns at once, so no key frame is scheduled.
      return RequestSliceLossIndication(decoded_frame_callback_->LastReceivedPictureID() + 1);
    }
    request_key_frame = true;
  } else if (ret == VCM_REQUEST_SLI) {
    // Here decoding did not fail, and the result of the indication replaces the decoder's code.
    // The completeness check below still applies.
    ret = RequestSliceLossIndication(decoded_frame_callback_->LastReceivedPictureID() + 1);
  }
  // An incomplete frame's errors are expected; a key frame repairs them.
  if (!frame.Complete() || frame.MissingFrame()) {
    // Overrides whatever the decoder returned, so the caller sees VCM_OK for a damaged frame while
    // a key frame is scheduled.
    request_key_frame = true;
    ret = VCM_OK;
  }
  if (request_key_frame) {
    // Taken while receive_crit_sect_ is already held. Code that takes the two locks the other way
    // round could deadlock with this.
    CritScope cs(&process_crit_sect_);
    schedule_key_request_ = true;
  }
  return ret;
}

int32_t VideoReceiver::RegisterReceiveCodec(const VideoCodec* receiveCodec, int32_t numberOfCores,
                                            bool requireKeyFrame) {
  CritScope cs(&receive_crit_sect_);
  if (receiveCodec == nullptr) return VCM_PARAMETER_ERROR;
  if (!codec_data_base_->RegisterReceiveCodec(receiveCodec, numberOfCores, requireKeyFrame)) return VCM_GENERAL_ERROR;
  return VCM_OK;
}

// A null decoder means removal. decoder_ is cleared along with the registration so that it does
// not keep pointing at a decoder its owner may delete.
int32_t VideoReceiver::RegisterExternalDecoder(VideoDecoder* externalDecoder, uint8_t payloadType) {
  CritScope cs(&receive_crit_sect_);
  if (externalDecoder == nullptr) {
    // A payload type without an external decoder has nothing to forget.
    if (codec_data_base_->DeregisterExternalDecoder(payloadType)) decoder_ = nullptr;
    return VCM_OK;
  }
  codec_data_base_->RegisterExternalDecoder(externalDecoder, payloadType);
  return VCM_OK;
}

int32_t VideoReceiver::ReceiveCodec(VideoCodec* currentReceiveCodec) const {
  CritScope cs(&receive_crit_sect_);
  if (currentReceiveCodec == nullptr) return VCM_PARAMETER_ERROR;
  return codec_data_base_->ReceiveCodec(currentReceiveCodec) ? VCM_OK : VCM_GENERAL_ERROR;
}

VideoCodecType VideoReceiver::ReceiveCodec() const {
  CritScope cs(&receive_crit_sect_);
  return codec_data_base_->ReceiveCodecType();
}

// Puts one packet into the receiver. It does not take receive_crit_sect_, so packets can be
// inserted while a frame is being decoded.
int32_t VideoReceiver::IncomingPacket(const uint8_t* incomingPayload, size_t payloadLength,
                                      const WebRtcRTPHeader& rtpInfo) {
  if (rtpInfo.frameType == kVideoFrameKey) {
    TRACE_EVENT1("webrtc", "VCM::PacketKeyFrame", "seqnum", rtpInfo.header.sequenceNumber);
  }
  // The jitter buffer expects no length without a payload.
  if (incomingPayload == nullptr) payloadLength = 0;
  const VCMPacket packet(incomingPayload, payloadLength, rtpInfo);
  const int32_t ret = receiver_->InsertPacket(packet, rtpInfo.type.Video.width, rtpInfo.type.Video.height);

  if (ret == VCM_FLUSH_INDICATOR) {
    // A stream that keeps flushing would otherwise log at packet rate.
    if (flush_indicator_cnt_++ % kFlushLogInterval == 0) {
      // Logged for the first flush of a run and then once every kFlushLogInterval. A packet
      // inserted normally resets the count, so a new run is logged at once.
      RTC_LOG(LS_INFO) << "VideoReceiver::IncomingPacket, InsertPacket return VCM_FLUSH_INDICATOR, should request "
                          "key frame";
    }
    {
      CritScope cs(&process_crit_sect_);
      // After a flush the following delta frames may refer to frames that are gone, so Decode
      // discards them until a key frame arrives.
      drop_frames_until_keyframe_ = true;
    }
    // The result can be ignored: if this request is throttled or fails, the next delta frame
    // dropped in Decode schedules another.
    RequestKeyFrame();
    ++incoming_packet_cnt_;
    return VCM_OK;
  }
  // A rejected packet is not counted as incoming and does not end a run of flushes.
  if (ret < 0) return ret;
  flush_indicator_cnt_ = 0;
  ++incoming_packet_cnt_;
  return VCM_OK;
}

int32_t VideoReceiver::OnReceivedSequenceNumber(uint16_t seq_num) {
  receiver_->OnReceivedSequenceNumber(seq_num);
  return VCM_OK;
}

float VideoReceiver::NackRatio() { return receiver_->GetNackRatio(); }

int VideoReceiver::SetMinimumPlayoutDelay(uint32_t minPlayoutDelayMs) {
  timing_->set_min_playout_delay(static_cast<int>(minPlayoutDelayMs));
  return VCM_OK;
}

int32_t VideoReceiver::SetRenderDelay(uint32_t timeMS) {
  timing_->set_render_delay(static_cast<int>(timeMS));
  return VCM_OK;
}

int32_t VideoReceiver::Delay() const { return static_cast<int32_t>(timing_->TargetVideoDelay()); }

uint32_t VideoReceiver::DiscardedPackets() const { return receiver_->DiscardedPackets(); }

int VideoReceiver::SetReceiverRobustnessMode(VideoCodingModule::ReceiverRobustness robustnessMode,
                                             VCMDecodeErrorMode errorMode) {
  CritScope cs(&receive_crit_sect_);
  switch (robustnessMode) {
    case VideoCodingModule::kNone:
      receiver_->SetNackMode(kNoNack, -1, -1);
      break;
    case VideoCodingModule::kHardNack:
      receiver_->SetNackMode(kNack, -1, -1);
      break;
    case VideoCodingModule::kSoftNack:
    case VideoCodingModule::kReferenceSelection:
      // Returns before the decode error mode is touched, so an unsupported mode changes nothing.
      return VCM_NOT_IMPLEMENTED;
  }
  receiver_->SetDecodeErrorMode(errorMode);
  return VCM_OK;
}

void VideoReceiver::SetDecodeErrorMode(VCMDecodeErrorMode decode_error_mode) {
  CritScope cs(&receive_crit_sect_);
  receiver_->SetDecodeErrorMode(decode_error_mode);
}

void VideoReceiver::SetNackSettings(size_t max_nack_list_size, int max_packet_age_to_nack,
                                    int max_incomplete_time_ms) {
  if (max_nack_list_size != 0) {
    // Process reads this size under the same lock to decide whether to ask for a NACK list. A size
    // of zero skips this block and leaves the earlier value in place.
    CritScope cs(&process_crit_sect_);
    max_nack_list_size_ = max_nack_list_size;
  }
  receiver_->SetNackSettings(max_nack_list_size, max_packet_age_to_nack, max_incomplete_time_ms);
}

int VideoReceiver::SetMinReceiverDelay(int desired_delay_ms) {
  return receiver_->SetMinReceiverDelay(desired_delay_ms);
}

// Only flips an atomic flag that Decode reads once per frame. Neither this nor DisableDecoding
// takes a lock, so a decode already under way runs to its end.
int32_t VideoReceiver::EnableDecoding() {
  decoding_enabled_.exchange(true);
  return VCM_OK;
}

int32_t VideoReceiver::DisableDecoding() {
  decoding_enabled_.exchange(false);
  return VCM_OK;
}

}  // namespace vcm
}  // namespace vesmo
