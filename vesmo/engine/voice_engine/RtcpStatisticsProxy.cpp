/*
 * Stores the latest report and a running jitter maximum under one mutex, so the callback and the
 * getters may run on different threads.
 */
#include "vesmo/engine/voice_engine/RtcpStatisticsProxy.h"

namespace ime {

void RtcpStatisticsProxy::StatisticsUpdated(const vesmo::RtcpStatistics& statistics, uint32_t ssrc) {
  if (ssrc != ssrc_) return;
  std::lock_guard<std::mutex> guard(lock_);
  stats_ = statistics;
  // The maximum never falls; a fresh start needs a new proxy.
  if (statistics.jitter > max_jitter_) max_jitter_ = statistics.jitter;
}

void RtcpStatisticsProxy::CNameChanged(const char* /*cname*/, uint32_t /*ssrc*/) {}

vesmo::RtcpStatistics RtcpStatisticsProxy::GetStats() const {
  std::lock_guard<std::mutex> guard(lock_);
  return stats_;
}

uint32_t RtcpStatisticsProxy::GetMaxJitter() const {
  std::lock_guard<std::mutex> guard(lock_);
  return max_jitter_;
}

}  // namespace ime
