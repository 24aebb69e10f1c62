/*
 * Builds one GStreamer capture per process, replays it into a video stream and records what comes
 * out. SharedCameraCapture fills the capture on first use, and its users check skip_reason and
 * setup_error before they touch the packets. PlayIntoStream then feeds IncomingRTP from the
 * caller's thread, while Render collects hashes that the test reads back through WaitFor and the
 * getters. One mutex guards everything Render records, so a test may read while pictures still
 * arrive.
 */
#include "tests/engine/video_receive_peer_support.h"

#include <pthread.h>

#include <chrono>
#include <memory>
#include <system_error>
#include <thread>

#include "tests/support/reference_server.h"
#include "vesmo/engine/video_engine/WebRTCVideoStream.h"
#include "vesmo/modules/video_coding/codecs/h264/h264_test_streams.h"

namespace corandel::engine_test {
namespace {

// Each step needs the one before it, so a failed step returns at once and leaves the capture
// partly filled, with the reason in one of the two strings.
void MakeCameraCapture(CameraCapture* capture) {
  if (!MakeFfmpegFolder("corandel-video-receive", &capture->dir, &capture->skip_reason, &capture->setup_error)) return;
  const std::unique_ptr<testsupport::ReferenceServer> peer =
      StartGstPeer(CameraCapture::kRecipe, &capture->skip_reason, &capture->setup_error);
  if (!peer) return;
  if (!CaptureRecipe(*peer, CameraCapture::kRecipe, capture->dir / CameraCapture::kReferenceFile,
                     CameraCapture::kPayloadType, &capture->datagrams, &capture->setup_error)) {
    return;
  }
  std::optional<CapturedStream> stream = ReadCapture(capture->datagrams, &capture->setup_error);
  if (!stream) return;
  capture->stream = std::move(*stream);
  capture->reference_md5s =
      FrameMd5s(capture->dir / CameraCapture::kReferenceFile, &capture->setup_error);
  if (capture->reference_md5s.size() != CameraCapture::kFrames ||
      capture->stream.frames.size() != CameraCapture::kFrames) {
    // Appended, not assigned: FrameMd5s may already have put its own reason here.
    capture->setup_error += "the reference has " + std::to_string(capture->reference_md5s.size()) +
                            " frames and the capture " + std::to_string(capture->stream.frames.size()) +
                            ", not " + std::to_string(CameraCapture::kFrames);
  }
}

std::string CurrentThreadName() {
  // Linux thread names take at most 16 bytes with the terminator. Zeroed, so a failed lookup gives
  // an empty name.
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof(name));
  return name;
}

}  // namespace

CameraCapture::~CameraCapture() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  if (!dir.empty()) std::filesystem::remove_all(dir, ignored);
}

const CameraCapture& SharedCameraCapture() {
  // Static, so the folder is removed when the process exits, after the last test has used it.
  static CameraCapture capture;
  static std::once_flag made;
  std::call_once(made, [] { MakeCameraCapture(&capture); });
  return capture;
}

void PlayIntoStream(ime::WebRTCVideoStream& stream, int32_t channel_id, const CameraCapture& capture) {
  if (capture.stream.packets.empty()) return;
  const uint32_t first_timestamp = capture.stream.packets.front().timestamp;
  const auto start = std::chrono::steady_clock::now();
  // Due times count from the one start, so rounding never adds up: a timestamp 6000 ticks after
  // the first is due at 6000 * 1000 / 90 = 66666 us. The unsigned subtraction stays right when the
  // RTP timestamp wraps.
  for (const CapturedPacket& packet : capture.stream.packets) {
    // 90 kHz: the sender's pace, whatever the machine does meanwhile.
    const auto due = start + std::chrono::microseconds((static_cast<int64_t>(packet.timestamp - first_timestamp)) *
                                                       1000 / 90);
    // Returns at once when the time has passed, so packets sharing a timestamp go back to back and
    // a late run catches up.
    std::this_thread::sleep_until(due);
    const int64_t now_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count();
    stream.IncomingRTP(channel_id, packet.data.data(), packet.data.size(), now_us);
  }
}

void RenderedPictures::Render(void* user, const ime::VideoRenderFrame* frame) {
  auto* self = static_cast<RenderedPictures*>(user);
  // For 640 x 360 the length must be 640 * 360 * 3 / 2 = 345600 bytes. The null check also guards
  // the copy made for hashing.
  const bool camera_picture = frame->type == 0 && frame->width == CameraCapture::kWidth &&
                              frame->height == CameraCapture::kHeight &&
                              frame->length == frame->width * frame->height * 3 / 2 && frame->data != nullptr;
  std::string md5;
  if (camera_picture) md5 = vesmo::test::Md5Hex(std::vector<uint8_t>(frame->data, frame->data + frame->length));
  // Hash and name are taken before the lock, so waiting readers are held up only for the
  // bookkeeping.
  const std::string thread = CurrentThreadName();
  std::lock_guard<std::mutex> lock(self->mutex_);
  if (!camera_picture) ++self->odd_pictures_;
  // An odd picture adds an empty string, so it still counts for WaitFor and later hashes keep
  // their positions.
  self->md5s_.push_back(md5);
  self->threads_.insert(thread);
  self->arrived_.notify_all();
}

bool RenderedPictures::WaitFor(size_t count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // False if the bound runs out first; pictures that came before the call count too.
  return arrived_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return md5s_.size() >= count; });
}

std::vector<std::string> RenderedPictures::md5s() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return md5s_;
}

std::set<std::string> RenderedPictures::threads() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return threads_;
}

int RenderedPictures::odd_pictures() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return odd_pictures_;
}

int32_t UdpSendTransport::SendRtp(void*, const uint8_t*, size_t) { return 0; }

int32_t UdpSendTransport::SendRtcp(void* user, const uint8_t* packet, size_t length) {
  auto* self = static_cast<UdpSendTransport*>(user);
  // Without a socket or port the packet is dropped but reported as sent.
  if (self->socket == nullptr || self->rtcp_port == 0) return 0;
  return self->socket->SendTo(self->rtcp_port, Bytes(packet, packet + length)) ? 0 : -1;
}

std::string FirstDifference(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  // Runs to the longer list's end, so a missing tail shows: with 299 of 300 rendered and all
  // equal, picture 299 is "(none)".
  for (size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    const std::string a = i < actual.size() ? actual[i] : "(none)";
    const std::string e = i < expected.size() ? expected[i] : "(none)";
    if (a != e) {
      return "picture " + std::to_string(i) + " is " + a + ", ffmpeg's frame " + std::to_string(i) + " is " + e +
             " (" + std::to_string(actual.size()) + " rendered, " + std::to_string(expected.size()) + " in the file)";
    }
  }
  return "none";
}

}  // namespace corandel::engine_test
