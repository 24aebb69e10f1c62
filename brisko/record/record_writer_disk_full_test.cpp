// A recording that runs out of room: on a small tmpfs mounted in a private
// mount namespace (needs the right to mount; skipped without it) and under a
// file-size limit (always). Each case runs in a child process, which alone
// sees the mount or carries the limit, and reports back through a pipe.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <ostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "brisko/base/av_log_capture.h"
#include "brisko/record/record_test_packets.h"
#include "brisko/record/record_writer.h"

namespace brisko {
namespace {

namespace fs = std::filesystem;
using testpackets::MakePacket;
using testpackets::Packet;

constexpr char kTmpfsSize[] = "size=128k";
constexpr rlim_t kFileSizeLimit = 64 * 1024;
constexpr int kSeconds = 60;  // far more than either device holds

enum class Device { kTmpfs, kFileSizeLimit };
enum class Media { kAudio, kVideo };

struct DiskFullRow {
  const char* label;
  Device device;
  int32_t format;
  Media media;  // the only stream that is written
  int32_t code;
  const char* text;
  const char* log;
};
void PrintTo(const DiskFullRow& row, std::ostream* os) { *os << row.label; }

// Runs `body` in a child; what it printed to the pipe.
std::string InChild(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    const std::string out = body();
    size_t at = 0;
    while (at < out.size()) {
      const ssize_t n = write(fds[1], out.data() + at, out.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "\nchild ended badly";
  return out;
}

// Bytes without a start code inside, behind one.
std::vector<uint8_t> Payload(std::mt19937* random, size_t size, bool video) {
  std::uniform_int_distribution<int> byte(1, 255);
  std::vector<uint8_t> bytes;
  if (video) bytes = {0, 0, 0, 1, 0x65};
  while (bytes.size() < size) bytes.push_back(static_cast<uint8_t>(byte(*random)));
  return bytes;
}

class RecordWriterDiskFullTest : public ::testing::TestWithParam<DiskFullRow> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/brisko_disk_full_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // The child: the device, one recording filled far beyond it, and what
  // reached the callback and the log, as "key value" lines.
  std::string Record() const {
    const DiskFullRow& row = GetParam();
    if (row.device == Device::kTmpfs) {
      if (unshare(CLONE_NEWNS) != 0) return "skip unshare refused";
      if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return "skip mounts not private";
      if (mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kTmpfsSize) != 0) return "skip no tmpfs";
    } else {
      signal(SIGXFSZ, SIG_IGN);  // the write fails with EFBIG instead
      const rlimit limit{kFileSizeLimit, kFileSizeLimit};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return "skip no limit";
    }
    AVLogCapture log;
    std::ostringstream out;
    AVRecordWriteImpl writer;
    writer.SetOnErrorCallback(
        [&out](int32_t code, const std::string& text) { out << "report " << code << " " << text << "\n"; });
    AVRecordWriteConfig config;
    config.format = row.format;
    config.type = row.format == 0 ? 0 : 2;  // the recorder's two kinds
    config.name = "room1";
    config.path = (dir_ / "rec").string();
    config.max_record_minutes = 100000;
    config.bitrate = 1500;
    config.width = 320;
    config.height = 240;
    config.gop = 75;
    const int32_t started = writer.Start(config);
    out << "start " << started << "\n";
    if (started != 0) return out.str();

    std::mt19937 random(7);
    int failed = 0;
    int first_failure = 0;
    auto push = [&](Packet packet, bool video) {
      const int32_t ret = video ? writer.PushVideo(packet.get()) : writer.PushAudio(packet.get());
      if (ret < 0 && failed++ == 0) first_failure = ret;
    };
    if (row.media == Media::kAudio) {
      for (int64_t pts = 0; pts < kSeconds * 48000; pts += 1024)
        push(MakePacket(Payload(&random, 170, false), pts, false), false);
    } else {
      for (int64_t ms = 0; ms < kSeconds * 1000; ms += 67) {
        push(MakePacket(Payload(&random, 2000, true), ms * 90, ms % 5000 == 0), true);
      }
    }
    out << "failed " << failed << "\n";
    out << "first " << first_failure << "\n";
    out << "stop " << writer.Stop() << "\n";
    out << "log " << log.Count(kLogError, row.log) << "\n";
    out << "write_failed_log " << log.Count(kLogError, "WriteFrame failed") << "\n";
    return out.str();
  }

  fs::path dir_;
};

TEST_P(RecordWriterDiskFullTest, FirstFailureReportedOnceWhicheverStream) {
  const DiskFullRow& row = GetParam();
  const std::string out = InChild([this] { return Record(); });
  if (out.rfind("skip", 0) == 0) GTEST_SKIP() << out;
  std::printf("%s:\n%s", row.label, out.c_str());

  std::istringstream lines(out);
  std::vector<std::pair<int32_t, std::string>> reports;
  int failed = -1;
  int first = 0;
  int stop = -1;
  int logged = -1;
  int write_failed_logged = -1;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::string key;
    in >> key;
    if (key == "report") {
      int32_t code = 0;
      in >> code;
      std::string text;
      std::getline(in >> std::ws, text);
      reports.emplace_back(code, text);
    } else if (key == "start") {
      int started = -1;
      in >> started;
      ASSERT_EQ(started, 0);
    } else if (key == "failed") {
      in >> failed;
    } else if (key == "first") {
      in >> first;
    } else if (key == "stop") {
      in >> stop;
    } else if (key == "log") {
      in >> logged;
    } else if (key == "write_failed_log") {
      in >> write_failed_logged;
    }
  }
  ASSERT_EQ(reports.size(), 1u) << out;
  EXPECT_EQ(reports[0].first, row.code);
  EXPECT_EQ(reports[0].second, row.text);
  EXPECT_EQ(logged, 1);
  // The writer stayed open: later packets kept failing without a report.
  EXPECT_GT(failed, 1);
  EXPECT_EQ(write_failed_logged, failed);
  EXPECT_EQ(MapWriteError(first).code, row.code);
  EXPECT_EQ(stop, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RecordWriterDiskFullTest,
    ::testing::Values(
        DiskFullRow{"tmpfs_audio", Device::kTmpfs, 3, Media::kAudio, -10000, "No space left on device",
                    "[avrecord] AVRecordWriteImpl push audio No space left on device"},
        DiskFullRow{"tmpfs_video_only", Device::kTmpfs, 3, Media::kVideo, -10000, "No space left on device",
                    "[avrecord] AVRecordWriteImpl push video No space left on device"},
        DiskFullRow{"tmpfs_mp3", Device::kTmpfs, 0, Media::kAudio, -10000, "No space left on device",
                    "[avrecord] AVRecordWriteImpl push audio No space left on device"},
        DiskFullRow{"size_limit_audio", Device::kFileSizeLimit, 3, Media::kAudio, -10008, "AVRecordFileTooLarge",
                    "[avrecord] AVRecordWriteImpl push audio AVRecordFileTooLarge"},
        DiskFullRow{"size_limit_video_only", Device::kFileSizeLimit, 3, Media::kVideo, -10008, "AVRecordFileTooLarge",
                    "[avrecord] AVRecordWriteImpl push video AVRecordFileTooLarge"},
        DiskFullRow{"size_limit_mp3", Device::kFileSizeLimit, 0, Media::kAudio, -10008, "AVRecordFileTooLarge",
                    "[avrecord] AVRecordWriteImpl push audio AVRecordFileTooLarge"}),
    [](const ::testing::TestParamInfo<DiskFullRow>& info) { return std::string(info.param.label); });

// The report is per file: the split's or restart's next file, failing too,
// is reported once more.
TEST(RecordWriterDiskFullFileTest, EachFileReportsItsFirstFailure) {
  char pattern[] = "/tmp/brisko_disk_full_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string out = InChild([&dir] {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{kFileSizeLimit, kFileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return std::string("skip no limit");
    std::ostringstream reports;
    std::time_t wall = 1713143103;
    AVRecordWriteImpl writer([] { return std::chrono::steady_clock::now(); }, [&wall] { return wall++; });
    writer.SetOnErrorCallback([&reports](int32_t code, const std::string&) { reports << code << " "; });
    AVRecordWriteConfig config;
    config.format = 0;
    config.name = "room1";
    config.path = (dir / "rec").string();
    std::mt19937 random(7);
    std::ostringstream result;
    for (int file = 0; file < 2; ++file) {
      result << (file == 0 ? writer.Start(config) : writer.Restart()) << " ";
      for (int i = 0; i < 1000; ++i) writer.PushAudio(MakePacket(Payload(&random, 200, false), 0, false).get());
    }
    writer.Stop();
    return "starts " + result.str() + "| reports " + reports.str();
  });
  fs::remove_all(dir);
  if (out.rfind("skip", 0) == 0) GTEST_SKIP() << out;
  EXPECT_EQ(out, "starts 0 0 | reports -10008 -10008 ");
}

}  // namespace
}  // namespace brisko
