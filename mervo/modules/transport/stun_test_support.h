#pragma once

// Test support for the STUN and binding tests: hex fixtures, the lines logged
// while a test runs, and parsing a byte string as a received packet.

#include "mervo/common/foundation/log/log_core.h"
#include "mervo/modules/transport/crypto.h"
#include "mervo/modules/transport/stun_packet.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace mervo::stun_test {

using Bytes = std::vector<uint8_t>;

// Pairs of hex digits; anything else (spaces between bytes) is skipped.
inline Bytes fromHex(const std::string& hex) {
  Bytes bytes;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits.push_back(c);
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

inline std::unique_ptr<uint8_t[]> owned(const Bytes& bytes) {
  auto data = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(data.get(), bytes.data(), bytes.size());
  return data;
}

// Every line written while a test runs, so discards can be told apart.
inline std::vector<std::string> gLines;
inline void captureLine(int, const char* data, int length) {
  gLines.emplace_back(data, static_cast<size_t>(length));
}

inline int countLogged(const std::string& text) {
  int n = 0;
  for (const auto& line : gLines) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}
inline bool logged(const std::string& text) { return countLogged(text) > 0; }

// Captures the log at debug level and parses packets with its own crypto.
class StunFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    gLines.clear();
    previousWriter_ = logGetWriter();
    previousLevel_ = logLevel();
    logSetWriter(&captureLine);
    logSetLevel(kLogDebug);
  }
  void TearDown() override {
    logSetWriter(previousWriter_);
    logSetLevel(previousLevel_);
  }

  std::unique_ptr<StunPacket> parse(const Bytes& bytes) {
    auto data = owned(bytes);
    return StunPacket::Parse(data, static_cast<int32_t>(bytes.size()), &crypto_);
  }

  Crypto crypto_;

 private:
  XlogFunc previousWriter_ = nullptr;
  int previousLevel_ = kLogInfo;
};

}  // namespace mervo::stun_test
