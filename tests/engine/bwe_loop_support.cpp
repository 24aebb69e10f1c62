#include "tests/engine/bwe_loop_support.h"

#include <algorithm>

#include "vesmo/branch/rtc_base/byte_io.h"
#include "vesmo/branch/system_wrappers/clock.h"

namespace corandel::engine_test {

void TimedSeries::Add(int64_t time_ms, uint32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  values_.push_back({time_ms, value});
}

std::vector<TimedValue> TimedSeries::values() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return values_;
}

// ------------------------------------------------------------- send side

BweSendStream::BweSendStream(const Config& config)
    : clock_(config.clock),
      controller_(config.clock, this, &null_remote_observer_, 1),
      call_stats_(config.clock),
      bandwidth_observer_(controller_.GetBitrateController()->CreateRtcpBandwidthObserver()) {
  vesmo::RtpRtcp::Configuration configuration;
  configuration.clock = config.clock;
  configuration.outgoing_transport = config.transport;
  configuration.bandwidth_callback = bandwidth_observer_.get();
  configuration.transport_feedback_callback = controller_.GetTransportFeedbackObserver();
  configuration.rtt_stats = call_stats_.rtcp_rtt_stats();
  configuration.paced_sender = controller_.pacer();
  configuration.transport_sequence_number_allocator = controller_.packet_router();
  module_ = vesmo::RtpRtcp::CreateRtpRtcp(configuration);
  module_->RegisterVideoSendPayload(kBweVideoPayloadType, "H264");
  module_->SetSSRC(config.ssrc);
  module_->SetRemoteSSRC(config.remote_ssrc);
  module_->SetMaxTransferUnit(1200 + 28);
  module_->SetStorePacketsStatus(true, 600);
  module_->SetRTCPStatus(vesmo::kRtcpCompound);
  module_->SetCNAME("bwe-sender");
  module_->SetRtcpXrRrtrStatus(true);
  module_->SetSendingStatus(true);
  module_->SetSendingMediaStatus(true);
  controller_.packet_router()->AddRtpModule(module_.get());
  call_stats_.RegisterStatsObserver(&controller_);

  // As the stream configures its bandwidth, then its send channel registers.
  controller_.SetBweBitrates(config.min_bitrate_bps, config.start_bitrate_bps, config.max_bitrate_bps);
  pacer()->UpdateBitrate(config.start_bitrate_bps / 1000,
                         static_cast<int>(vesmo::PacedSender::kDefaultPaceMultiplier * config.start_bitrate_bps / 1000),
                         config.min_bitrate_bps / 1000);
  const int start_share = allocator_.AddObserver(this, static_cast<uint32_t>(config.min_bitrate_bps),
                                                 static_cast<uint32_t>(config.max_bitrate_bps));
  std::lock_guard<std::mutex> lock(mutex_);
  share_bps_ = static_cast<uint32_t>(start_share);
}

BweSendStream::~BweSendStream() {
  allocator_.RemoveObserver(this);
  call_stats_.DeregisterStatsObserver(&controller_);
  controller_.packet_router()->RemoveRtpModule(module_.get());
}

std::vector<vesmo::Module*> BweSendStream::ProcessModules() {
  return {module_.get(), &call_stats_, &controller_};
}

void BweSendStream::IncomingRtcp(const uint8_t* data, size_t length) { module_->IncomingRtcpPacket(data, length); }

void BweSendStream::EncodeFrame() {
  uint32_t share_bps = 0;
  uint32_t frame = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    share_bps = share_bps_;
    frame = frame_++;
  }
  const size_t size = std::max<size_t>(share_bps / 8 / kBweFramesPerSecond, 100);
  std::vector<uint8_t> unit(size, static_cast<uint8_t>(frame));
  const bool key = frame == 0;
  unit[0] = key ? 0x65 : 0x41;
  vesmo::RTPFragmentationHeader fragmentation;
  fragmentation.Resize(1);
  fragmentation.fragmentationOffset[0] = 0;
  fragmentation.fragmentationLength[0] = unit.size();
  vesmo::RTPVideoHeader header;
  header.codec = vesmo::kVideoCodecH264;
  module_->SendOutgoingData(key ? vesmo::kVideoFrameKey : vesmo::kVideoFrameDelta, kBweVideoPayloadType,
                            frame * (90000 / kBweFramesPerSecond), clock_->TimeInMilliseconds(), unit.data(),
                            unit.size(), &fragmentation, &header);
}

uint32_t BweSendStream::target_bps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return target_bps_;
}

void BweSendStream::OnNetworkChanged(uint32_t bitrate_bps, uint8_t fraction_loss, int64_t rtt_ms) {
  // What the video stream does: the allocator's share, then the pacer's rates.
  const uint32_t allocated = allocator_.OnNetworkChanged(bitrate_bps, fraction_loss, rtt_ms);
  pacer()->UpdateBitrate(
      static_cast<int>(bitrate_bps / 1000),
      static_cast<int>(vesmo::PacedSender::kDefaultPaceMultiplier * std::max(bitrate_bps, allocated) / 1000), 0);
  module_->SetTargetSendBitrate(bitrate_bps);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    target_bps_ = bitrate_bps;
  }
  targets_.Add(clock_->TimeInMilliseconds(), bitrate_bps);
}

void BweSendStream::OnBitrateUpdated(uint32_t bitrate_bps, uint8_t, int64_t) {
  std::lock_guard<std::mutex> lock(mutex_);
  share_bps_ = bitrate_bps;
}

// ---------------------------------------------------------- receive side

void BweReceiveStream::EstimateTap::OnReceiveBitrateChanged(const std::vector<uint32_t>& ssrcs,
                                                           uint32_t bitrate_bps) {
  estimates_->Add(clock_->TimeInMilliseconds(), bitrate_bps);
  next_->OnReceiveBitrateChanged(ssrcs, bitrate_bps);
}

BweReceiveStream::BweReceiveStream(const Config& config)
    : clock_(config.clock),
      remb_(config.clock),
      tap_(config.clock, &remb_, &estimates_),
      controller_(config.clock, &null_bitrate_observer_, &tap_, 1),
      call_stats_(config.clock),
      statistics_(vesmo::ReceiveStatistics::Create(config.clock)) {
  vesmo::RtpRtcp::Configuration configuration;
  configuration.clock = config.clock;
  configuration.outgoing_transport = config.transport;
  configuration.receive_statistics = statistics_.get();
  configuration.rtt_stats = call_stats_.rtcp_rtt_stats();
  module_ = vesmo::RtpRtcp::CreateRtpRtcp(configuration);
  module_->SetSSRC(config.ssrc);
  module_->SetRemoteSSRC(config.remote_ssrc);
  module_->SetRTCPStatus(vesmo::kRtcpCompound);
  module_->SetCNAME("bwe-receiver");
  module_->SetRtcpXrRrtrStatus(true);
  module_->SetREMBStatus(true);
  remb_.AddReceiveChannel(module_.get());
  controller_.SetBweBitrates(config.min_bitrate_bps, 0, 0);
  call_stats_.RegisterStatsObserver(&controller_);
}

BweReceiveStream::~BweReceiveStream() {
  call_stats_.DeregisterStatsObserver(&controller_);
  remb_.RemoveReceiveChannel(module_.get());
}

std::vector<vesmo::Module*> BweReceiveStream::ProcessModules() {
  return {module_.get(), statistics_.get(), &call_stats_, &controller_};
}

void BweReceiveStream::IncomingRtp(const uint8_t* data, size_t length, int64_t arrival_time_ms) {
  vesmo::RTPHeader header;
  if (!parser_->Parse(data, length, &header)) return;
  header.payload_type_frequency = 90000;
  controller_.GetRemoteBitrateEstimator(false)->IncomingPacket(arrival_time_ms,
                                                               length - header.headerLength - header.paddingLength,
                                                               header, false);
  statistics_->IncomingPacket(header, length, false);
}

void BweReceiveStream::IncomingRtcp(const uint8_t* data, size_t length) { module_->IncomingRtcpPacket(data, length); }

// ------------------------------------------------------------------ wire

bool FindRemb(const uint8_t* data, size_t length, RembOnWire* remb) {
  size_t offset = 0;
  while (offset + 4 <= length) {
    const uint8_t fmt = data[offset] & 0x1F;
    const uint8_t type = data[offset + 1];
    const size_t size = (static_cast<size_t>(vesmo::ByteReader<uint16_t>::ReadBigEndian(data + offset + 2)) + 1) * 4;
    if (offset + size > length) return false;
    // Payload-specific feedback, application layer, "REMB".
    if (type == 206 && fmt == 15 && size >= 20 && data[offset + 12] == 'R' && data[offset + 13] == 'E' &&
        data[offset + 14] == 'M' && data[offset + 15] == 'B') {
      const uint8_t count = data[offset + 16];
      remb->exponent = data[offset + 17] >> 2;
      const uint32_t mantissa = (static_cast<uint32_t>(data[offset + 17] & 0x03) << 16) |
                                vesmo::ByteReader<uint16_t>::ReadBigEndian(data + offset + 18);
      remb->bitrate_bps = mantissa << remb->exponent;
      remb->ssrcs.clear();
      for (size_t i = 0; i < count && offset + 20 + 4 * i + 4 <= offset + size; ++i) {
        remb->ssrcs.push_back(vesmo::ByteReader<uint32_t>::ReadBigEndian(data + offset + 20 + 4 * i));
      }
      return true;
    }
    offset += size;
  }
  return false;
}

}  // namespace corandel::engine_test
