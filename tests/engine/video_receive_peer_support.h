#pragma once

// GStreamer's camera stream through the engine's video stream: the stream
// captured once per run of a test binary (the RTP datagrams as they came in,
// the Annex B file GStreamer wrote from the same encoder, ffmpeg's MD5 of
// every frame of it), handed to a stream's IncomingRTP at the pace of its
// RTP timestamps, and a render callback that hashes every picture it gets.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/media_peer_support.h"
#include "tests/engine/video_replay_support.h"
#include "vesmo/engine/api/include/IMediaEngine.h"

namespace ime {
class WebRTCVideoStream;
}

namespace corandel::engine_test {

struct CameraCapture {
  static constexpr char kRecipe[] = "h264_camera_testsrc";
  static constexpr char kReferenceFile[] = "reference.h264";
  static constexpr int kPayloadType = 98;
  static constexpr size_t kFrames = 300;
  static constexpr int kWidth = 640;
  static constexpr int kHeight = 360;
  static constexpr int kFrameRate = 15;

  CameraCapture() = default;
  ~CameraCapture();
  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;

  // A test skips with skip_reason, fails with setup_error.
  bool usable() const { return skip_reason.empty() && setup_error.empty(); }

  std::string skip_reason;
  std::string setup_error;
  std::filesystem::path dir;
  std::vector<Bytes> datagrams;  // in arrival order
  CapturedStream stream;
  std::vector<std::string> reference_md5s;  // ffmpeg's, per frame of the file
};

// Made at the first call: GStreamer sends its 300 pictures once per binary.
const CameraCapture& SharedCameraCapture();

// Hands the capture's datagrams to the channel's IncomingRTP: each frame's
// packets together, at the real time its RTP timestamp gives after the
// first (the stream renders on the real clock), with the arrival time as
// packet time.
void PlayIntoStream(ime::WebRTCVideoStream& stream, int32_t channel_id, const CameraCapture& capture);

// The render callback's record: the MD5 of every I420 picture (the bytes the
// record points at, as ffmpeg hashes a yuv420p frame) and the threads it
// came on.
class RenderedPictures {
 public:
  static void Render(void* user, const ime::VideoRenderFrame* frame);

  // Until that many pictures came; the bound is only against a hang.
  bool WaitFor(size_t count);
  std::vector<std::string> md5s() const;
  std::set<std::string> threads() const;
  // Pictures that were not I420 of the capture's size.
  int odd_pictures() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<std::string> md5s_;
  std::set<std::string> threads_;
  int odd_pictures_ = 0;
};

// Where the stream's RTCP goes: a loopback UDP port of the caller's (0: none).
// Its RTP is dropped.
struct UdpSendTransport {
  LoopbackUdpSocket* socket = nullptr;
  int rtcp_port = 0;

  static int32_t SendRtp(void* user, const uint8_t* packet, size_t length);
  static int32_t SendRtcp(void* user, const uint8_t* packet, size_t length);
};

// The first difference of two MD5 lists, for failure messages.
std::string FirstDifference(const std::vector<std::string>& actual, const std::vector<std::string>& expected);

}  // namespace corandel::engine_test
