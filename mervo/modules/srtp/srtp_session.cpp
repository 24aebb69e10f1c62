/*
 * Wraps a libsrtp session so that RTP and RTCP packets are protected into private buffers or
 * unprotected in place. ClassInit has to succeed before sessions are created. The constructor
 * turns suite and key into a libsrtp policy; if that fails the object still exists, but session_
 * stays null and the packet methods return false. Both protect methods share Protect, which works
 * on a copy and hands back a pointer to it. Errors from libsrtp are logged, except that replays
 * are logged rarely or not at all.
 */
#include "mervo/modules/srtp/srtp_session.h"

#include "mervo/common/foundation/log/xlog.h"

#include <srtp2/srtp.h>

#include <cstring>
#include <iterator>
#include <mutex>

namespace mervo {

// Atomic because sessions on different threads may add to it at once. UnprotectRtp is what counts
// here; RTCP replays are neither counted nor logged.
std::atomic<int64_t> SrtpSession::replayFailures_{0};

namespace {

std::mutex gInitMutex;
bool gInitialised = false;

// Discards libsrtp events such as SSRC collisions and key-usage limits; callers learn of trouble
// from status values.
void IgnoreSrtpEvent(srtp_event_data_t*) {}

// Indexed directly by srtp_err_status_t, 0 to 27, so the order must follow the libsrtp enum: 7 is
// the authentication failure and 9 the replay. An entry inserted in the middle would mislabel the
// ones after it.
const char* const kStatusTexts[] = {
    "success (srtp_err_status_ok)",
    "unspecified failure (srtp_err_status_fail)",
    "unsupported parameter (srtp_err_status_bad_param)",
    "couldn't allocate memory (srtp_err_status_alloc_fail)",
    "couldn't deallocate memory (srtp_err_status_dealloc_fail)",
    "couldn't initialize (srtp_err_status_init_fail)",
    "can\u2019t process as much data as requested (srtp_err_status_terminus)",
    "authentication failure (srtp_err_status_auth_fail)",
    "cipher failure (srtp_err_status_cipher_fail)",
    "replay check failed (bad index) (srtp_err_status_replay_fail)",
    "replay check failed (index too old) (srtp_err_status_replay_old)",
    "algorithm failed test routine (srtp_err_status_algo_fail)",
    "unsupported operation (srtp_err_status_no_such_op)",
    "no appropriate context found (srtp_err_status_no_ctx)",
    "unable to perform desired validation (srtp_err_status_cant_check)",
    "can\u2019t use key any more (srtp_err_status_key_expired)",
    "error in use of socket (srtp_err_status_socket_err)",
    "error in use POSIX signals (srtp_err_status_signal_err)",
    "nonce check failed (srtp_err_status_nonce_bad)",
    "couldn\u2019t read data (srtp_err_status_read_fail)",
    "couldn\u2019t write data (srtp_err_status_write_fail)",
    "error parsing data (srtp_err_status_parse_err)",
    "error encoding data (srtp_err_status_encode_err)",
    "error while using semaphores (srtp_err_status_semaphore_err)",
    "error while using pfkey (srtp_err_status_pfkey_err)",
    "srtp_err_status_bad_mki",
    "srtp_err_status_pkt_idx_old",
    "srtp_err_status_pkt_idx_adv",
};

bool SetCryptoPolicies(SrtpSession::CryptoSuite suite, srtp_policy_t& policy) {
  switch (suite) {
    case SrtpSession::AES_CM_128_HMAC_SHA1_80:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtp);
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
      return true;
    case SrtpSession::AES_CM_128_HMAC_SHA1_32:
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_32(&policy.rtp);
      // RTCP keeps the full tag (RFC 5764).
      srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&policy.rtcp);
      return true;
    case SrtpSession::AEAD_AES_256_GCM:
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtp);
      srtp_crypto_policy_set_aes_gcm_256_16_auth(&policy.rtcp);
      return true;
    case SrtpSession::AEAD_AES_128_GCM:
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtp);
      srtp_crypto_policy_set_aes_gcm_128_16_auth(&policy.rtcp);
      return true;
    default:
      return false;
  }
}

}  // namespace

// The lock makes check and initialisation one step for concurrent callers. The flag is set last,
// so a failed handler installation leaves it false and the next call runs srtp_init again.
bool SrtpSession::ClassInit() {
  std::lock_guard<std::mutex> lock(gInitMutex);
  if (gInitialised) return true;
  if (srtp_init() != srtp_err_status_ok) return false;
  if (srtp_install_event_handler(&IgnoreSrtpEvent) != srtp_err_status_ok) return false;
  gInitialised = true;
  return true;
}

bool SrtpSession::ClassDestroy() {
  srtp_shutdown();
  return true;
}

const char* SrtpSession::StatusText(int status) {
  if (status < 0 || status >= static_cast<int>(std::size(kStatusTexts))) return "unknown srtp status";
  return kStatusTexts[status];
}

// Key plus salt: 16 + 14 = 30 for the AES-CM suites, 32 + 12 = 44 for AES-256-GCM and 16 + 12 = 28
// for AES-128-GCM.
size_t SrtpSession::MasterKeyLength(CryptoSuite suite) {
  switch (suite) {
    case AES_CM_128_HMAC_SHA1_80:
    case AES_CM_128_HMAC_SHA1_32:
      return 30;
    case AEAD_AES_256_GCM:
      return 44;
    case AEAD_AES_128_GCM:
      return 28;
    default:
      return 0;
  }
}

size_t SrtpSession::MasterSaltLength(CryptoSuite suite) {
  switch (suite) {
    case AES_CM_128_HMAC_SHA1_80:
    case AES_CM_128_HMAC_SHA1_32:
      return 14;
    case AEAD_AES_256_GCM:
    case AEAD_AES_128_GCM:
      return 12;
    default:
      return 0;
  }
}

SrtpSession::SrtpSession(int32_t direction, CryptoSuite suite, const uint8_t* masterKey, size_t /*masterKeyLength*/)
    : rtpBuffer_(new uint8_t[kBufferSize]), rtcpBuffer_(new uint8_t[kBufferSize]) {
  srtp_policy_t policy;
  std::memset(&policy, 0, sizeof(policy));
  if (!SetCryptoPolicies(suite, policy) || masterKey == nullptr) {
    MERVO_LOG_ERROR("srtp_create failed, error %s", StatusText(srtp_err_status_bad_param));
    return;
  }
  // A wildcard SSRC serves streams without naming them in advance, and libsrtp then ignores the
  // value below. Any direction other than kInbound counts as outbound.
  policy.ssrc.type = direction == kInbound ? ssrc_any_inbound : ssrc_any_outbound;
  policy.ssrc.value = 0;
  // libsrtp takes a non-const key pointer but only reads it.
  policy.key = const_cast<uint8_t*>(masterKey);
  policy.keys = nullptr;
  policy.num_master_keys = 0;
  policy.window_size = kReplayWindowSize;
  // Lets the same sequence number be protected again, as for a retransmitted packet; with 0
  // libsrtp would answer with a replay error.
  policy.allow_repeat_tx = 1;
  policy.enc_xtn_hdr = nullptr;
  policy.enc_xtn_hdr_count = 0;
  policy.next = nullptr;
  srtp_t session = nullptr;
  const srtp_err_status_t status = srtp_create(&session, &policy);
  if (status != srtp_err_status_ok) {
    MERVO_LOG_ERROR("srtp_create failed, error %s", StatusText(status));
    session_ = nullptr;
    return;
  }
  session_ = session;
}

SrtpSession::~SrtpSession() {
  if (session_ != nullptr) srtp_dealloc(session_);
}

bool SrtpSession::ProtectRtp(const uint8_t*& data, size_t& length) { return Protect(false, data, length); }

bool SrtpSession::ProtectRtcp(const uint8_t*& data, size_t& length) { return Protect(true, data, length); }

bool SrtpSession::Protect(bool rtcp, const uint8_t*& data, size_t& length) {
  // The largest accepted packet is 65536 - 144 = 65392 bytes. Checking before the memcpy keeps the
  // copy inside the buffer and leaves room for the trailer that libsrtp appends.
  if (length > kMaxPacketSize) {
    if (rtcp) {
      MERVO_LOG_ERROR("cannot encrypt RTCP packet, size too big  %d", static_cast<int>(length));
    } else {
      MERVO_LOG_ERROR("cannot encrypt RTP packet, size too big  %d", static_cast<int>(length));
    }
    return false;
  }
  if (session_ == nullptr || data == nullptr) return false;
  uint8_t* buffer = rtcp ? rtcpBuffer_.get() : rtpBuffer_.get();
  // The copy leaves the caller's packet untouched, and data and length change only on success. RTP
  // and RTCP have separate buffers, so one result survives a protect call of the other kind. The
  // input must not overlap the target buffer, because memcpy does not allow it.
  std::memcpy(buffer, data, length);
  int protectedLength = static_cast<int>(length);
  const srtp_err_status_t status =
      rtcp ? srtp_protect_rtcp(session_, buffer, &protectedLength) : srtp_protect(session_, buffer, &protectedLength);
  if (status == srtp_err_status_ok) {
    data = buffer;
    length = static_cast<size_t>(protectedLength);
    return true;
  }
  if (status == srtp_err_status_replay_fail) return false;
  if (rtcp) {
    MERVO_LOG_ERROR("srtp_protect_rtcp failed, error %s", StatusText(status));
  } else {
    MERVO_LOG_ERROR("srtp_protect_rtp failed, error %s", StatusText(status));
  }
  return false;
}

bool SrtpSession::UnprotectRtp(uint8_t* data, size_t& length, int& status) {
  if (session_ == nullptr || data == nullptr) {
    // Set even though libsrtp was not called, so the caller does not read a stale status.
    status = srtp_err_status_no_ctx;
    return false;
  }
  int plainLength = static_cast<int>(length);
  status = srtp_unprotect(session_, data, &plainLength);
  if (status == srtp_err_status_ok) {
    length = static_cast<size_t>(plainLength);
    return true;
  }
  if (status == srtp_err_status_replay_fail) {
    // Replays are routine after retransmissions; one line in 500 is enough.
    if (replayFailures_.fetch_add(1, std::memory_order_relaxed) % kReplayLogInterval == 0) {
      // fetch_add returns the count before the increment, so a line appears at 0, 500, 1000 and so
      // on.
      MERVO_LOG_ERROR("srtp_unprotect failed, error  %s", StatusText(status));
    }
  } else {
    MERVO_LOG_ERROR("srtp_unprotect failed, error  %s", StatusText(status));
  }
  return false;
}

bool SrtpSession::UnprotectRtcp(uint8_t* data, size_t& length) {
  if (session_ == nullptr || data == nullptr) return false;
  int plainLength = static_cast<int>(length);
  const srtp_err_status_t status = srtp_unprotect_rtcp(session_, data, &plainLength);
  if (status == srtp_err_status_ok) {
    length = static_cast<size_t>(plainLength);
    return true;
  }
  if (status != srtp_err_status_replay_fail) {
    MERVO_LOG_ERROR("srtp_unprotect_rtcp failed, error %s", StatusText(status));
  }
  return false;
}

}  // namespace mervo
