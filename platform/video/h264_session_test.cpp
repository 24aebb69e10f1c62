#include "platform/video/h264_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform::video {
namespace {

const uint8_t kSps[] = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x02, 0x80, 0xBF, 0xE5};
const uint8_t kPps[] = {0x68, 0xCE, 0x3C, 0x80};

TEST(H264FormatTest, CreatesOnlyFromAnSpsAndAPps) {
  const uint8_t short_sps[] = {0x67, 0x42, 0xC0};
  const uint8_t idr[] = {0x65, 0x88, 0x84, 0x00};
  struct Case {
    const char* name;
    const uint8_t* sps;
    size_t sps_size;
    const uint8_t* pps;
    size_t pps_size;
    bool created;
  } cases[] = {
      {"sps_and_pps", kSps, sizeof(kSps), kPps, sizeof(kPps), true},
      {"swapped", kPps, sizeof(kPps), kSps, sizeof(kSps), false},
      {"sps_too_short_for_its_profile", short_sps, sizeof(short_sps), kPps, sizeof(kPps), false},
      {"slice_instead_of_pps", kSps, sizeof(kSps), idr, sizeof(idr), false},
      {"empty_pps", kSps, sizeof(kSps), kPps, 0, false},
      {"null_sps", nullptr, 4, kPps, sizeof(kPps), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(H264Format::Create(c.sps, c.sps_size, c.pps, c.pps_size) != nullptr, c.created) << c.name;
  }
}

TEST(H264FormatTest, EqualOnlyForTheSameParameterSets) {
  const uint8_t other_pps[] = {0x68, 0xCE, 0x3C, 0x81};
  auto a = H264Format::Create(kSps, sizeof(kSps), kPps, sizeof(kPps));
  auto b = H264Format::Create(kSps, sizeof(kSps), kPps, sizeof(kPps));
  auto c = H264Format::Create(kSps, sizeof(kSps), other_pps, sizeof(other_pps));
  ASSERT_TRUE(a && b && c);
  EXPECT_TRUE(a->Equals(*b));
  EXPECT_FALSE(a->Equals(*c));
}

TEST(H264SessionTest, RefusesWithoutFormatOrWhenSwitchedOff) {
  auto format = H264Format::Create(kSps, sizeof(kSps), kPps, sizeof(kPps));
  auto ignore = [](void*, int, PlanarPicture*) {};
  int status = 0;
  EXPECT_EQ(Session::Create(nullptr, PixelFormat::kPlanar420, ignore, &status), nullptr);
  EXPECT_EQ(status, kSessionBadFormat);
  Session::RefuseNextStartForTesting();
  EXPECT_EQ(Session::Create(format, PixelFormat::kPlanar420, ignore, &status), nullptr);
  EXPECT_EQ(status, kSessionUnavailable);
  // The switch refuses one start only.
  EXPECT_NE(Session::Create(format, PixelFormat::kPlanar420, ignore, &status), nullptr);
  EXPECT_EQ(status, kSessionOk);
  EXPECT_TRUE(Session::Available());
  Session::SetUnavailableForTesting(true);
  EXPECT_FALSE(Session::Available());
  EXPECT_EQ(Session::Create(format, PixelFormat::kPlanar420, ignore, &status), nullptr);
  EXPECT_EQ(status, kSessionUnavailable);
  Session::SetUnavailableForTesting(false);
}

// A stream made by ffmpeg's x264, split into its parameter sets and one
// length-prefixed sample per picture, with ffmpeg's own decoding of it.
struct Stream {
  std::shared_ptr<const H264Format> format;
  std::vector<H264Sample> samples;
  std::vector<std::vector<uint8_t>> pictures;  // I420, tightly packed
};

std::vector<uint8_t> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::pair<size_t, size_t>> NalUnits(const std::vector<uint8_t>& b) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::pair<size_t, size_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
    while (k + 1 < starts.size() && end > starts[k] && b[end - 1] == 0) {
      --end;  // zero byte of a 4-byte start code
    }
    units.emplace_back(starts[k], end - starts[k]);
  }
  return units;
}

class H264SessionPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("ffmpeg -version >/dev/null 2>&1") != 0) {
      GTEST_SKIP() << "ffmpeg is missing";
    }
    dir_ = std::filesystem::temp_directory_path() /
           ("h264_session_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) {
      std::filesystem::remove_all(dir_);
    }
  }

  Stream Make(int width, int height, int frames) {
    const auto h264 = dir_ / "s.h264";
    const auto yuv = dir_ / "s.yuv";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const std::string encode = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc2=size=" + size +
                               ":rate=30 -frames:v " + std::to_string(frames) +
                               " -pix_fmt yuv420p -c:v libx264 -profile:v baseline -bf 0 -g 30 -f h264 " +
                               h264.string();
    const std::string decode = "ffmpeg -nostdin -hide_banner -loglevel error -y -i " + h264.string() +
                               " -f rawvideo -pix_fmt yuv420p " + yuv.string();
    Stream s;
    if (std::system(encode.c_str()) != 0 || std::system(decode.c_str()) != 0) {
      ADD_FAILURE() << "ffmpeg failed";
      return s;
    }
    const auto bytes = ReadFile(h264);
    std::vector<uint8_t> sps, pps, sample;
    for (auto [at, len] : NalUnits(bytes)) {
      const int type = bytes[at] & 0x1F;
      if (type == 7) {
        sps.assign(bytes.begin() + at, bytes.begin() + at + len);
      } else if (type == 8) {
        pps.assign(bytes.begin() + at, bytes.begin() + at + len);
      } else if (type == 1 || type == 5) {
        sample.clear();
        for (int shift = 24; shift >= 0; shift -= 8) {
          sample.push_back(static_cast<uint8_t>(len >> shift));
        }
        sample.insert(sample.end(), bytes.begin() + at, bytes.begin() + at + len);
        s.samples.emplace_back(sample);
      }
    }
    s.format = H264Format::Create(sps.data(), sps.size(), pps.data(), pps.size());
    const auto raw = ReadFile(yuv);
    const size_t picture = width * height + 2 * ((width + 1) / 2) * ((height + 1) / 2);
    for (size_t at = 0; at + picture <= raw.size(); at += picture) {
      s.pictures.emplace_back(raw.begin() + at, raw.begin() + at + picture);
    }
    return s;
  }

  std::filesystem::path dir_;
};

struct Output {
  void* ref;
  int status;
  std::thread::id thread;
  std::vector<uint8_t> picture;
};

std::vector<uint8_t> Pack(PlanarPicture& p) {
  std::vector<uint8_t> out;
  EXPECT_EQ(p.BaseAddressOfPlane(0), nullptr);  // unlocked
  p.LockBaseAddress();
  for (int plane = 0; plane < 3; ++plane) {
    const int w = plane == 0 ? p.width() : (p.width() + 1) / 2;
    const int h = plane == 0 ? p.height() : (p.height() + 1) / 2;
    const uint8_t* row = p.BaseAddressOfPlane(plane);
    for (int y = 0; y < h; ++y, row += p.BytesPerRowOfPlane(plane)) {
      out.insert(out.end(), row, row + w);
    }
  }
  p.UnlockBaseAddress();
  return out;
}

TEST_F(H264SessionPeerTest, EveryFrameComesOutOnceOnTheSessionThreadAsFfmpegDecodesIt) {
  for (auto size : {std::pair{64, 48}, std::pair{50, 30}}) {
    const int w = size.first;
    const int h = size.second;
    Stream s = Make(w, h, 12);
    ASSERT_TRUE(s.format);
    ASSERT_EQ(s.samples.size(), 12u);
    ASSERT_EQ(s.pictures.size(), 12u);
    std::mutex m;
    std::vector<Output> out;
    auto session = Session::Create(s.format, PixelFormat::kPlanar420, [&](void* ref, int status, PlanarPicture* p) {
      Output o{ref, status, std::this_thread::get_id(), {}};
      if (p) {
        EXPECT_EQ(p->width(), w);
        EXPECT_EQ(p->height(), h);
        o.picture = Pack(*p);
      }
      std::lock_guard<std::mutex> lock(m);
      out.push_back(std::move(o));
    });
    ASSERT_TRUE(session);
    for (size_t i = 0; i < s.samples.size(); ++i) {
      // Even frames asynchronous, odd ones waited for.
      ASSERT_EQ(session->DecodeFrame(s.samples[i], i % 2 == 0, reinterpret_cast<void*>(i + 1)), kSessionOk);
    }
    session->WaitForAsyncFrames();
    std::lock_guard<std::mutex> lock(m);
    ASSERT_EQ(out.size(), s.samples.size());
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(out[i].ref, reinterpret_cast<void*>(i + 1));
      EXPECT_EQ(out[i].status, kSessionOk);
      EXPECT_NE(out[i].thread, std::this_thread::get_id());
      EXPECT_TRUE(out[i].picture == s.pictures[i]) << w << "x" << h << " frame " << i;
    }
  }
}

TEST_F(H264SessionPeerTest, FailuresAreReportedAsStatusesWithoutPicture) {
  Stream s = Make(64, 48, 3);
  ASSERT_EQ(s.samples.size(), 3u);
  std::vector<std::pair<int, bool>> out;  // status, had a picture
  auto session = Session::Create(s.format, PixelFormat::kPlanar420, [&](void*, int status, PlanarPicture* p) {
    out.emplace_back(status, p != nullptr);
  });
  ASSERT_TRUE(session);
  // A sample holding only a filler unit decodes to no picture.
  const H264Sample filler(std::vector<uint8_t>{0, 0, 0, 2, 0x0C, 0xFF});
  session->DecodeFrame(s.samples[0], false, nullptr);
  session->DecodeFrame(filler, false, nullptr);
  Session::FailNextDecodeForTesting();
  session->DecodeFrame(s.samples[1], true, nullptr);
  session->DecodeFrame(s.samples[2], true, nullptr);
  session->WaitForAsyncFrames();
  const std::vector<std::pair<int, bool>> expected = {
      {kSessionOk, true}, {kSessionBadData, false}, {kSessionBadData, false}, {kSessionOk, true}};
  EXPECT_EQ(out, expected);
}

TEST_F(H264SessionPeerTest, InvalidateFinishesQueuedFramesThenRefusesNewOnes) {
  Stream s = Make(64, 48, 10);
  std::atomic<int> calls{0};
  auto session = Session::Create(s.format, PixelFormat::kPlanar420, [&](void*, int, PlanarPicture*) { ++calls; });
  ASSERT_TRUE(session);
  for (const auto& sample : s.samples) {
    session->DecodeFrame(sample, true, nullptr);
  }
  session->Invalidate();
  EXPECT_EQ(calls.load(), 10);
  EXPECT_EQ(session->DecodeFrame(s.samples[0], true, nullptr), kSessionInvalidated);
  session->WaitForAsyncFrames();
  EXPECT_EQ(calls.load(), 10);
}

}  // namespace
}  // namespace platform::video
