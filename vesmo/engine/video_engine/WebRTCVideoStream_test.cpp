#include "vesmo/engine/video_engine/WebRTCVideoStream.h"

#include <gtest/gtest.h>
#include <dirent.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vesmo/branch/system_wrappers/clock.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_extension.h"
#include "vesmo/modules/rtp_rtcp/include/rtp_rtcp.h"
#include "vesmo/testing/log_capture.h"

namespace ime {
namespace {

using vesmo::test::LogCapture;

// The names of this process's threads, as Linux cuts them.
std::vector<std::string> TaskNames() {
  std::vector<std::string> names;
  const std::string task = "/proc/self/task";
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(task.c_str()), closedir);
  if (!dir) return names;
  while (dirent* entry = readdir(dir.get())) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream comm(task + "/" + entry->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    names.push_back(name);
  }
  return names;
}

bool HasThreadNow(const std::string& name) {
  for (const auto& n : TaskNames())
    if (n == name) return true;
  return false;
}

// A started thread names itself once it runs, a stopped one leaves the list
// once joined: wait (bounded) for the state asked for.
bool ThreadState(const std::string& name, bool wanted) {
  for (int i = 0; i < 500; ++i) {
    if (HasThreadNow(name) == wanted) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

const char kModuleThread[] = "VideoModuleProc";
const char kPacerThread[] = "VideoPacerThrea";

bool HasTransportWideExtension(const std::vector<vesmo::RtpExtension>& extensions) {
  for (const auto& extension : extensions) {
    if (extension.uri == vesmo::RtpExtension::kTransportSequenceNumber &&
        extension.id == WebRTCVideoStream::kTransportSequenceNumberExtensionId) {
      return true;
    }
  }
  return false;
}

struct StreamModeCase {
  const char* name;
  int8_t mode;
  bool extension;
};

class StreamModeTest : public ::testing::TestWithParam<StreamModeCase> {};

TEST_P(StreamModeTest, TransportWideExtensionOnlyInModeZero) {
  const StreamModeCase& c = GetParam();
  WebRTCVideoStream stream(c.mode);
  const vesmo::VideoSendStreamConfig send = stream.BuildSendConfig(98, "H264", 0, 0, "camera video");
  EXPECT_EQ(HasTransportWideExtension(send.rtp.extensions), c.extension);
  EXPECT_EQ(send.rtp.extensions.size(), c.extension ? 1u : 0u);
  const VideoRecvStreamConfig recv = stream.BuildRecvConfig(false);
  EXPECT_EQ(HasTransportWideExtension(recv.extensions), c.extension);
  EXPECT_EQ(recv.extensions.size(), c.extension ? 1u : 0u);

  // The rest of the send configuration does not depend on the mode.
  EXPECT_EQ(send.rtp.max_packet_size, WebRTCVideoStream::kMaxPacketSize);
  EXPECT_EQ(send.rtp.nack.rtp_history_ms, WebRTCVideoStream::kNackHistoryMs);
  EXPECT_EQ(send.rtp.c_name.size(), 16u);
  EXPECT_EQ(send.channel_name, "camera video");
  EXPECT_EQ(recv.local_ssrc, stream.GetSSRC());
}

INSTANTIATE_TEST_SUITE_P(Modes, StreamModeTest,
                         ::testing::Values(StreamModeCase{"mode0_carries_extension_id5", 0, true},
                                           StreamModeCase{"mode1_carries_no_extension", 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WebRTCVideoStreamTest, CnamesAreRandomPerConfiguration) {
  WebRTCVideoStream stream(1);
  EXPECT_NE(stream.BuildSendConfig(98, "H264", 0, 0, "x").rtp.c_name,
            stream.BuildSendConfig(98, "H264", 0, 0, "x").rtp.c_name);
}

TEST(WebRTCVideoStreamTest, FirstChannelStartsThreadsAndLastChannelStopsThem) {
  WebRTCVideoStream stream(1);
  EXPECT_FALSE(stream.StreamThreadsStarted());
  ASSERT_TRUE(ThreadState(kModuleThread, false));

  ASSERT_NE(stream.CreateSendChannel(98, "H264", 0, 0, "camera video"), nullptr);
  WebRTCVideoRecvChannelAPI* recv = stream.CreateRecvChannel(98, "H264", 0, 0, "remote", true);
  ASSERT_NE(recv, nullptr);
  EXPECT_TRUE(stream.StreamThreadsStarted());
  EXPECT_TRUE(ThreadState(kModuleThread, true));
  EXPECT_TRUE(ThreadState(kPacerThread, true));

  // The receive channel keeps them running.
  EXPECT_EQ(stream.DeleteSendChannel(), 0);
  EXPECT_TRUE(stream.StreamThreadsStarted());
  EXPECT_TRUE(ThreadState(kModuleThread, true));
  EXPECT_TRUE(ThreadState(kPacerThread, true));

  EXPECT_EQ(stream.DeleteRecvChannel(recv->GetChannelId()), 0);
  EXPECT_FALSE(stream.StreamThreadsStarted());
  EXPECT_TRUE(ThreadState(kModuleThread, false));
  EXPECT_TRUE(ThreadState(kPacerThread, false));
}

}  // namespace
}  // namespace ime
