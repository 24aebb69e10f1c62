#pragma once

// Bare libsrtp, the reference side of the benches that time our protected
// media paths.

#include <srtp2/srtp.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "mervo/modules/srtp/srtp_session.h"

namespace mervo_bench {

// One outbound libsrtp session with the suite the DTLS association exports
// by default. Packets handed in may not change, so each is copied into the
// session's own buffer and protected there, as a stream's protect does.
class BareSrtpOutbound {
 public:
  // A replay window of 0 leaves libsrtp's default.
  explicit BareSrtpOutbound(size_t bufferSize, unsigned long replayWindow = 0)
      : key_(mervo::SrtpSession::MasterKeyLength(mervo::SrtpSession::AEAD_AES_256_GCM), 0x3C), buffer_(bufferSize) {
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
    srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtcp);
    policy.ssrc.type = ssrc_any_outbound;
    policy.key = key_.data();
    policy.window_size = replayWindow;
    if (!mervo::SrtpSession::ClassInit() || srtp_create(&session_, &policy) != srtp_err_status_ok) session_ = nullptr;
  }
  ~BareSrtpOutbound() {
    if (session_ != nullptr) srtp_dealloc(session_);
  }
  BareSrtpOutbound(const BareSrtpOutbound&) = delete;
  BareSrtpOutbound& operator=(const BareSrtpOutbound&) = delete;

  bool ok() const { return session_ != nullptr; }
  const uint8_t* data() const { return buffer_.data(); }

  // The protected length, or -1 when libsrtp refused the packet.
  int protectRtp(const std::vector<uint8_t>& packet) { return protect(packet, &srtp_protect); }
  int protectRtcp(const std::vector<uint8_t>& packet) { return protect(packet, &srtp_protect_rtcp); }

 private:
  using Protect = srtp_err_status_t (*)(srtp_t, void*, int*);
  int protect(const std::vector<uint8_t>& packet, Protect how) {
    std::memcpy(buffer_.data(), packet.data(), packet.size());
    int length = static_cast<int>(packet.size());
    return how(session_, buffer_.data(), &length) == srtp_err_status_ok ? length : -1;
  }

  std::vector<uint8_t> key_;
  std::vector<uint8_t> buffer_;
  srtp_t session_ = nullptr;
};

}  // namespace mervo_bench
