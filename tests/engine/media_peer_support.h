#pragma once

// What the engine's cross-component tests need around an outside media
// program: running ffmpeg, reading Annex B streams, a loopback UDP socket,
// and plain RTP headers.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vesmo/testing/speech_fixture.h"

namespace testsupport {
class ReferenceServer;
}
namespace corandel::engine_test {

using Bytes = std::vector<uint8_t>;

// Only against a hang, never a measured duration.
constexpr int kBoundMs = 30000;

// The program's path when it is on PATH.
std::optional<std::string> FindProgram(const std::string& name);

// Runs the program (looked up on PATH) with the arguments, stdout and stderr
// into the file; its exit status, or -1 when it could not run.
int RunProgram(const std::vector<std::string>& argv, const std::filesystem::path& output);

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& data);
std::string ReadText(const std::filesystem::path& path);

// The MD5 of every decoded frame of a file, as `ffmpeg -f framemd5` gives
// them, in order; empty when ffmpeg fails (its messages in *why).
std::vector<std::string> FrameMd5s(const std::filesystem::path& file, std::string* why);
// The same table as whole lines (stream, dts, pts, duration, size, hash),
// its comment lines left out.
std::vector<std::string> FrameMd5Lines(const std::filesystem::path& file, std::string* why);
// What `ffmpeg -v error -i file -f null -` prints: empty for a stream that
// decodes without a single error.
std::string DecodeErrors(const std::filesystem::path& file);

// One NAL unit of an Annex B stream: where it lies without its start code.
struct NalUnit {
  size_t offset;
  size_t length;
  uint8_t type;
};

// One coded picture with the units before it (parameter sets, SEI).
struct AccessUnit {
  std::vector<NalUnit> units;
  bool idr = false;
};

std::vector<NalUnit> SplitAnnexB(const Bytes& stream);
// Groups the units of a stream with one slice per picture into access units.
std::vector<AccessUnit> GroupAccessUnits(const Bytes& stream, const std::vector<NalUnit>& units);

// A UDP socket bound to 127.0.0.1 on a free port.
class LoopbackUdpSocket {
 public:
  LoopbackUdpSocket();
  ~LoopbackUdpSocket();
  LoopbackUdpSocket(const LoopbackUdpSocket&) = delete;
  LoopbackUdpSocket& operator=(const LoopbackUdpSocket&) = delete;

  int port() const { return port_; }
  bool SendTo(int port, const Bytes& datagram);
  // The next datagram, or none when nothing came within timeout_ms.
  std::optional<Bytes> Receive(int timeout_ms);

 private:
  int fd_;
  int port_;
};

struct RtpHeader {
  bool marker = false;
  uint8_t payload_type = 0;
  uint16_t sequence_number = 0;
  uint32_t timestamp = 0;
  uint32_t ssrc = 0;
};

// A packet of a 12-byte header (no CSRCs, no extension) and the payload.
Bytes BuildRtpPacket(const RtpHeader& header, const uint8_t* payload, size_t payload_length);

// The header of an RTP packet and where its payload lies (CSRCs, extension
// and padding skipped); none when it is not a well-formed RTP packet.
struct RtpPacketView {
  RtpHeader header;
  size_t payload_offset;
  size_t payload_length;
};
std::optional<RtpPacketView> ParseRtpPacket(const Bytes& packet);

// A suite whose outside programs are set up once in its SetUpTestSuite:
// what that finds missing on this machine (skip_reason_) skips every test,
// any other failure there (setup_error_) fails each. The suite allocates
// both and deletes them in its TearDownTestSuite.
template <typename Suite>
class PeerSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!skip_reason_->empty()) GTEST_SKIP() << *skip_reason_;
    ASSERT_TRUE(setup_error_->empty()) << *setup_error_;
  }

  static inline std::string* skip_reason_ = nullptr;
  static inline std::string* setup_error_ = nullptr;
};

// Starts the GStreamer RTP peer (gst_rtp_peer.py) for a suite. Adds to
// *skip_reason what this machine lacks (gst-launch-1.0, the Python binding,
// the elements of one of the recipes); any other failure goes to
// *setup_error. The peer, once started, is returned even when a recipe lacks
// elements.
std::unique_ptr<testsupport::ReferenceServer> StartGstRtpPeer(std::initializer_list<const char*> recipes,
                                                              std::string* skip_reason, std::string* setup_error);

// StartGstRtpPeer for a suite that keeps the peer in a static pointer, and
// its end; DeletePeer takes null.
testsupport::ReferenceServer* StartSuitePeer(std::initializer_list<const char*> recipes, std::string* skip_reason,
                                             std::string* setup_error);
void DeletePeer(testsupport::ReferenceServer* peer);

// A suite's speech, made in a temporary folder of its own that goes with it.
class SuiteSpeech {
 public:
  // The folder is "<prefix>-XXXXXX" in the temporary directory; the speech
  // is made at each rate. error() is empty when all of it was made.
  SuiteSpeech(const std::string& prefix, std::initializer_list<int> rates);
  ~SuiteSpeech();
  SuiteSpeech(const SuiteSpeech&) = delete;
  SuiteSpeech& operator=(const SuiteSpeech&) = delete;

  // Null when the folder could not be made.
  vesmo::test::SpeechFixture* speech() const { return speech_.get(); }
  const std::string& error() const { return error_; }

 private:
  // Declared first, so the folder goes after the fixture writing into it.
  vesmo::test::TemporaryFolder dir_;
  std::unique_ptr<vesmo::test::SpeechFixture> speech_;
  std::string error_;
};

// A peer suite whose speech is made once, with the GStreamer RTP peer
// started for `recipes` when it names any: what the suites of speech
// against our own stack or GStreamer share.
template <typename Suite>
class SpeechSuiteTest : public PeerSuiteTest<Suite> {
  using Base = PeerSuiteTest<Suite>;

 protected:
  // `missing` is what the suite itself already found lacking.
  static void StartSuite(const std::string& prefix, std::initializer_list<int> rates,
                         std::initializer_list<const char*> recipes = {}, const std::string& missing = {}) {
    Base::skip_reason_ = new std::string(vesmo::test::SpeechFixture::MissingPrograms() + missing);
    Base::setup_error_ = new std::string;
    if (!Base::skip_reason_->empty()) return;
    if (recipes.size() != 0) {
      peer_ = StartSuitePeer(recipes, Base::skip_reason_, Base::setup_error_);
      if (!peer_ || !Base::skip_reason_->empty()) return;
    }
    suite_speech_ = new SuiteSpeech(prefix, rates);
    speech_ = suite_speech_->speech();
    *Base::setup_error_ = suite_speech_->error();
  }

  static void EndSuite() {
    delete suite_speech_;
    DeletePeer(peer_);
    delete Base::setup_error_;
    delete Base::skip_reason_;
    speech_ = nullptr;
    peer_ = nullptr;
    suite_speech_ = nullptr;
  }

  static inline testsupport::ReferenceServer* peer_ = nullptr;
  static inline SuiteSpeech* suite_speech_ = nullptr;
  static inline vesmo::test::SpeechFixture* speech_ = nullptr;
};

}  // namespace corandel::engine_test
