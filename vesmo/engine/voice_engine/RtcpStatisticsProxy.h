// Keeps the last RTCP statistics the module computed for one SSRC, with the
// largest jitter seen, for the receive channel's jitter query.
#ifndef VESMO_ENGINE_VOICE_ENGINE_RTCPSTATISTICSPROXY_H_
#define VESMO_ENGINE_VOICE_ENGINE_RTCPSTATISTICSPROXY_H_

#include <cstdint>
#include <mutex>

#include "vesmo/branch/modules/rtp_rtcp/source/receive_statistics.h"

namespace ime {

class RtcpStatisticsProxy : public vesmo::RtcpStatisticsCallback {
 public:
  explicit RtcpStatisticsProxy(uint32_t ssrc) : ssrc_(ssrc) {}
  ~RtcpStatisticsProxy() override = default;

  // Other SSRCs are ignored.
  void StatisticsUpdated(const vesmo::RtcpStatistics& statistics, uint32_t ssrc) override;
  void CNameChanged(const char* cname, uint32_t ssrc) override;

  uint32_t ssrc() const { return ssrc_; }
  vesmo::RtcpStatistics GetStats() const;
  uint32_t GetMaxJitter() const;

 private:
  const uint32_t ssrc_;
  mutable std::mutex lock_;
  vesmo::RtcpStatistics stats_;
  uint32_t max_jitter_ = 0;
};

}  // namespace ime

#endif  // VESMO_ENGINE_VOICE_ENGINE_RTCPSTATISTICSPROXY_H_
