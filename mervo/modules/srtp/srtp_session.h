#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

struct srtp_ctx_t_;

namespace mervo {

// Protects (outbound) or unprotects (inbound) the RTP and RTCP packets of one
// direction of one stream. Not locked: the owner serialises each session.
class SrtpSession {
 public:
  enum CryptoSuite : int32_t {
    NONE = 0,
    AES_CM_128_HMAC_SHA1_80 = 1,
    AES_CM_128_HMAC_SHA1_32 = 2,
    AEAD_AES_256_GCM = 3,
    AEAD_AES_128_GCM = 4,
  };
  enum Direction : int32_t {
    kInbound = 1,
    kOutbound = 2,
  };

  static constexpr size_t kBufferSize = 65536;
  // Room kept free for the tag, the SRTCP index and a key identifier.
  static constexpr size_t kMaxPacketSize = kBufferSize - 144;
  static constexpr int kReplayLogInterval = 500;
  static constexpr int kReplayWindowSize = 1024;

  // Once per process until it has succeeded; false lets a later call retry.
  static bool ClassInit();
  static bool ClassDestroy();

  // Master key material is key then salt, MasterKeyLength(suite) bytes; the
  // length argument is not needed for that reason.
  SrtpSession(int32_t direction, CryptoSuite suite, const uint8_t* masterKey, size_t masterKeyLength = 0);
  ~SrtpSession();
  SrtpSession(const SrtpSession&) = delete;
  SrtpSession& operator=(const SrtpSession&) = delete;

  // On success `data` points into the session's own buffer, valid until the
  // next protect call of the same kind.
  bool ProtectRtp(const uint8_t*& data, size_t& length);
  bool ProtectRtcp(const uint8_t*& data, size_t& length);
  // In place; `status` receives the library's status value.
  bool UnprotectRtp(uint8_t* data, size_t& length, int& status);
  bool UnprotectRtcp(uint8_t* data, size_t& length);

  bool valid() const { return session_ != nullptr; }

  // 30, 30, 44 and 28 bytes for suites 1-4; 0 otherwise.
  static size_t MasterKeyLength(CryptoSuite suite);
  static size_t MasterSaltLength(CryptoSuite suite);
  static bool IsSupported(int32_t suite) { return suite >= AES_CM_128_HMAC_SHA1_80 && suite <= AEAD_AES_128_GCM; }
  // Text of a library status value, as written in the failure lines.
  static const char* StatusText(int status);
  // Replay failures seen by every session of the process.
  static int64_t ReplayFailureCount() { return replayFailures_.load(std::memory_order_relaxed); }

 private:
  bool Protect(bool rtcp, const uint8_t*& data, size_t& length);

  srtp_ctx_t_* session_ = nullptr;
  std::unique_ptr<uint8_t[]> rtpBuffer_;
  std::unique_ptr<uint8_t[]> rtcpBuffer_;

  static std::atomic<int64_t> replayFailures_;
};

}  // namespace mervo
