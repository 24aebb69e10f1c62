#include "mervo/mervo_sdk/src/type_convert.h"

#include "mervo/modules/core/publish/audio_publisher.h"
#include "mervo/modules/core/publish/video_publisher_config.h"
#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mervo {
namespace {

using testing::MediaLogCapture;

constexpr int32_t kSentinel = -77;  // what the caller left in the output

struct PixelRow {
  const char* name;
  int32_t format;
  int32_t keepSet;
  int32_t keepClear;
};

TEST(TypeConvertTest, PixelFormatsToTheCore) {
  const PixelRow rows[] = {
      {"I420 passes", 1, 1, 1},
      {"format 2 passes", 2, 2, 2},
      {"BGRA kept or its second core form", 3, 3, 13},
      {"format 4 passes", 4, 4, 4},
      {"format 5 passes", 5, 5, 5},
      {"format 6 passes", 6, 6, 6},
      {"format 7 passes", 7, 7, 7},
      {"RGBA kept or its second core form", 8, 8, 14},
      {"BGR24 passes", 9, 9, 9},
      {"ARGB kept or its second core form", 10, 10, 11},
      {"format 11 passes", 11, 11, 11},
      {"format 12 passes", 12, 12, 12},
      {"core-only 13 is no public format", 13, 0, 0},
      {"core-only 14 is no public format", 14, 0, 0},
      {"unknown 0", 0, 0, 0},
      {"gap 15", 15, 0, 0},
      {"gap 98", 98, 0, 0},
      {"format 99 passes", 99, 99, 99},
      {"format 100 passes", 100, 100, 100},
      {"format 101 passes", 101, 101, 101},
      {"format 102 passes", 102, 102, 102},
      {"above the table", 103, 0, 0},
      {"negative", -1, 0, 0},
  };
  MediaLogCapture capture;
  for (const PixelRow& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t out = kSentinel;
    TypeConvert::convertVideoPixelFormat(row.format, out, true);
    EXPECT_EQ(out, row.keepSet);
    out = kSentinel;
    TypeConvert::convertVideoPixelFormat(row.format, out, false);
    EXPECT_EQ(out, row.keepClear);
  }
  EXPECT_TRUE(MediaLogCapture::lines().empty());
}

struct BackRow {
  const char* name;
  int32_t core;
  int32_t pub;
};

TEST(TypeConvertTest, PixelFormatsBackToThePublicOnes) {
  const BackRow rows[] = {
      {"I420", 1, 1},       {"2", 2, 2},          {"BGRA", 3, 3},        {"4", 4, 4},
      {"5", 5, 5},          {"6", 6, 6},          {"7", 7, 7},           {"RGBA", 8, 8},
      {"BGR24", 9, 9},      {"ARGB", 10, 10},     {"11 stays 11", 11, 11}, {"12", 12, 12},
      {"13 is BGRA", 13, 3}, {"14 is RGBA", 14, 8}, {"99", 99, 99},       {"100", 100, 100},
      {"101", 101, 101},    {"102", 102, 102},    {"unknown 0", 0, 0},   {"15", 15, 0},
      {"103", 103, 0},      {"negative", -3, 0},
  };
  MediaLogCapture capture;
  for (const BackRow& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t out = kSentinel;
    TypeConvert::convertVideoPixelFormatBack(row.core, out);
    EXPECT_EQ(out, row.pub);
  }
  EXPECT_TRUE(MediaLogCapture::lines().empty());
}

TEST(TypeConvertTest, TheSecondCoreFormsComeBackAsTheirPublicFormatExceptARGB) {
  struct Row {
    const char* name;
    int32_t format;
    int32_t back;
  };
  const Row rows[] = {
      {"BGRA through 13", 3, 3},
      {"RGBA through 14", 8, 8},
      {"ARGB through 11 returns as 11", 10, 11},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t core = kSentinel;
    TypeConvert::convertVideoPixelFormat(row.format, core, false);
    int32_t back = kSentinel;
    TypeConvert::convertVideoPixelFormatBack(core, back);
    EXPECT_EQ(back, row.back);
  }
}

TEST(TypeConvertTest, BufferTypesNetworkQualityBothWays) {
  struct Row {
    const char* name;
    void (*convert)(int32_t, int32_t&);
    int32_t in;
    int32_t out;
  };
  const Row rows[] = {
      {"public 1 is core 1", TypeConvert::convertVideoBufferType, 1, 1},
      {"public 3 is core 2", TypeConvert::convertVideoBufferType, 3, 2},
      {"public 2 is none", TypeConvert::convertVideoBufferType, 2, 0},
      {"public 0 is none", TypeConvert::convertVideoBufferType, 0, 0},
      {"public 4 is none", TypeConvert::convertVideoBufferType, 4, 0},
      {"core 1 is public 1", TypeConvert::convertVideoBufferTypeBack, 1, 1},
      {"core 2 is public 3", TypeConvert::convertVideoBufferTypeBack, 2, 3},
      {"core 3 is none", TypeConvert::convertVideoBufferTypeBack, 3, 0},
      {"core 0 is none", TypeConvert::convertVideoBufferTypeBack, 0, 0},
      {"core -1 is none", TypeConvert::convertVideoBufferTypeBack, -1, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    int32_t out = kSentinel;
    row.convert(row.in, out);
    EXPECT_EQ(out, row.out);
  }
  const struct {
    uint32_t in;
    int32_t out;
  } qualities[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 0}, {0xFFFFFFFFu, 0}, {0x80000001u, 0}};
  for (const auto& quality : qualities) {
    SCOPED_TRACE(quality.in);
    int32_t out = kSentinel;
    TypeConvert::convertNetworkQuality(quality.in, out);
    EXPECT_EQ(out, quality.out);
  }
}

TEST(TypeConvertTest, OnlyTheTwentyResolutionCodesAreKnown) {
  const std::vector<int32_t> known = {1,  3,  5,  7,  50,  52,  54,  56,  58,  60,
                                      62, 64, 100, 102, 104, 106, 108, 110, 112, 114};
  for (int32_t code = -2; code <= 130; ++code) {
    const bool expected = std::find(known.begin(), known.end(), code) != known.end();
    EXPECT_EQ(TypeConvert::isValidResolution(code), expected) << code;
  }
}

// What the meeting client sets, with one field changed per row.
MERVOVideoEncParamExt clientParam() {
  MERVOVideoEncParamExt param;
  param.resolution = 108;
  param.resMode = 0;
  param.fps = 15;
  param.maxBitrate = 1000;
  param.minBitrate = 500;
  param.mainType = 2;
  param.subType = 98;
  param.gopSize = 300;
  return param;
}

// An output whose every field differs from any input below.
VideoEncodeParam markedOutput() {
  VideoEncodeParam out;
  out.resolution = 9001;
  out.resolutionMode = 9002;
  out.frameRate = 9003;
  out.bitrate = 9004;
  out.minBitrate = 9005;
  out.alpha = false;
  out.mainType = 9006;
  out.subType = 9007;
  out.gopSize = 9008;
  out.fmtp = "left by the caller";
  return out;
}

TEST(TypeConvertTest, EncoderParametersFollowThePartialCopyRule) {
  struct Row {
    const char* name;
    void (*change)(MERVOVideoEncParamExt&);
    // Which groups of fields reach the output.
    bool rest;        // resMode, frame rate, bitrate, switch, gopSize, fmtp
    bool resolution;
    bool mainType;
    bool subType;
    const char* warning;  // "" for none
    bool infoLine;
  };
  const Row rows[] = {
      {"the client's record is taken whole", [](MERVOVideoEncParamExt&) {}, true, true, true, true, "", true},
      {"portrait is taken whole", [](MERVOVideoEncParamExt& p) { p.resMode = 1; }, true, true, true, true, "", true},
      {"resMode 2 copies only the minimum bitrate", [](MERVOVideoEncParamExt& p) { p.resMode = 2; }, false, false,
       false, false, "invalid resMode 2", false},
      {"a negative resMode copies only the minimum bitrate", [](MERVOVideoEncParamExt& p) { p.resMode = -1; }, false,
       false, false, false, "invalid resMode -1", false},
      {"resolution 0 keeps resolution and codec", [](MERVOVideoEncParamExt& p) { p.resolution = 0; }, true, false,
       false, false, "invalid resolution 0", false},
      {"resolution 113 keeps resolution and codec", [](MERVOVideoEncParamExt& p) { p.resolution = 113; }, true, false,
       false, false, "invalid resolution 113", false},
      {"mainType 4 keeps both codec types", [](MERVOVideoEncParamExt& p) { p.mainType = 4; }, true, true, false,
       false, "invalid VideoCodecMainType 4", true},
      {"mainType -1 keeps both codec types", [](MERVOVideoEncParamExt& p) { p.mainType = -1; }, true, true, false,
       false, "invalid VideoCodecMainType -1", true},
      {"mainType 1 with subType 7 keeps the subType",
       [](MERVOVideoEncParamExt& p) {
         p.mainType = 1;
         p.subType = 7;
       },
       true, true, true, false, "invalid VideoCodecSubType 7", true},
      {"subType 97 is refused", [](MERVOVideoEncParamExt& p) { p.subType = 97; }, true, true, true, false,
       "invalid VideoCodecSubType 97", true},
      {"mainType 0 and subType 0 are taken",
       [](MERVOVideoEncParamExt& p) {
         p.mainType = 0;
         p.subType = 0;
       },
       true, true, true, true, "", true},
      {"mainType 3 and subType 6 are taken",
       [](MERVOVideoEncParamExt& p) {
         p.mainType = 3;
         p.subType = 6;
       },
       true, true, true, true, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MERVOVideoEncParamExt param = clientParam();
    param.fps = 24;
    param.maxBitrate = 1200;
    param.minBitrate = 321;
    param.keepPixelFormat = true;
    param.reservedFlag = false;
    param.gopSize = 120;
    param.fmtp = "profile-level-id=42e01f";
    row.change(param);
    MediaLogCapture capture;
    VideoEncodeParam out = markedOutput();
    TypeConvert::convertVideoEncParam(param, out);
    const VideoEncodeParam before = markedOutput();

    EXPECT_EQ(out.minBitrate, 321);
    EXPECT_EQ(out.resolutionMode, row.rest ? param.resMode : before.resolutionMode);
    EXPECT_EQ(out.frameRate, row.rest ? 24 : before.frameRate);
    EXPECT_EQ(out.bitrate, row.rest ? 1200 : before.bitrate);
    EXPECT_EQ(out.alpha, row.rest);
    EXPECT_EQ(out.gopSize, row.rest ? 120 : before.gopSize);
    EXPECT_EQ(out.fmtp, row.rest ? std::string("profile-level-id=42e01f") : before.fmtp);
    EXPECT_EQ(out.resolution, row.resolution ? param.resolution : before.resolution);
    EXPECT_EQ(out.mainType, row.mainType ? param.mainType : before.mainType);
    EXPECT_EQ(out.subType, row.subType ? param.subType : before.subType);

    const auto warnings = MediaLogCapture::matchingIn("type_convert.cpp", "invalid");
    if (*row.warning == '\0') {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].message, row.warning);
      EXPECT_EQ(warnings[0].level, kLogWarn);
    }
    const auto info = MediaLogCapture::matchingIn("type_convert.cpp", "Codec mainType");
    if (row.infoLine) {
      ASSERT_EQ(info.size(), 1u);
      EXPECT_EQ(info[0].level, kLogInfo);
      EXPECT_EQ(info[0].message, "Codec mainType: " + std::to_string(param.mainType) + ", subType: " +
                                     std::to_string(param.subType) + ", gopSize: 120, fmtp: profile-level-id=42e01f");
    } else {
      EXPECT_TRUE(info.empty());
    }
  }
}

TEST(TypeConvertTest, OnlyTheSecondSwitchReachesTheCoreSwitch) {
  const struct {
    bool reserved;
    bool keep;
  } rows[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& row : rows) {
    MERVOVideoEncParamExt param = clientParam();
    param.reservedFlag = row.reserved;
    param.keepPixelFormat = row.keep;
    VideoEncodeParam out;
    out.alpha = !row.keep;
    TypeConvert::convertVideoEncParam(param, out);
    EXPECT_EQ(out.alpha, row.keep) << row.reserved << row.keep;
  }
}

TEST(TypeConvertTest, TheMeetingClientsRecordGivesTheCoreRecordItAsksFor) {
  VideoEncodeParam out;
  TypeConvert::convertVideoEncParam(clientParam(), out);
  EXPECT_EQ(out.resolution, 108);
  EXPECT_EQ(out.resolutionMode, 0);
  EXPECT_EQ(out.frameRate, 15);
  EXPECT_EQ(out.bitrate, 1000);
  EXPECT_EQ(out.minBitrate, 500);
  EXPECT_FALSE(out.alpha);
  EXPECT_EQ(out.mainType, 2);
  EXPECT_EQ(out.subType, 98);
  EXPECT_EQ(out.gopSize, 300);
  EXPECT_EQ(out.fmtp, "");
}

// The public records carry their texts as raw pointers; null is the empty
// text, in the core record and in the encoder's info line alike.
TEST(TypeConvertTest, NullTextsAreReadAsEmpty) {
  const struct {
    const char* name;
    const char* text;
    const char* expected;
  } rows[] = {
      {"null is empty", nullptr, ""},
      {"empty stays empty", "", ""},
      {"a text is copied", "useinbandfec=1", "useinbandfec=1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture capture;
    MERVOVideoEncParamExt video = clientParam();
    video.fmtp = row.text;
    VideoEncodeParam videoOut = markedOutput();
    TypeConvert::convertVideoEncParam(video, videoOut);
    EXPECT_EQ(videoOut.fmtp, row.expected);
    const auto info = MediaLogCapture::matchingIn("type_convert.cpp", "Codec mainType");
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0].message, std::string("Codec mainType: 2, subType: 98, gopSize: 300, fmtp: ") + row.expected);

    MERVOAudioEncParamExt audio;
    audio.codecParam = row.text;
    AudioEncParam audioOut{kSentinel, 0, "left by the caller"};
    TypeConvert::convertAudioCodecType(audio, audioOut);
    EXPECT_EQ(audioOut.fmtp, row.expected);
    EXPECT_EQ(audioOut.codecKind, 0);
  }
}

TEST(TypeConvertTest, AudioCodecTypesZeroToFourAreTaken) {
  const struct {
    const char* name;
    int32_t type;
    bool taken;
  } rows[] = {{"opus", 0, true}, {"1", 1, true},   {"2", 2, true},    {"3", 3, true},
              {"4", 4, true},    {"5", 5, false}, {"-1", -1, false}, {"large", 1000, false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture capture;
    MERVOAudioEncParamExt param;
    param.codecType = row.type;
    param.bitrate = 48000;
    param.codecParam = "stereo=1";
    AudioEncParam out{kSentinel, 0, "old"};
    TypeConvert::convertAudioCodecType(param, out);
    EXPECT_EQ(out.codecKind, row.taken ? row.type : kSentinel);
    EXPECT_EQ(out.encodeRate, 48000);
    EXPECT_EQ(out.fmtp, "stereo=1");
    const auto warnings = MediaLogCapture::matchingIn("type_convert.cpp", "invalid");
    if (row.taken) {
      EXPECT_TRUE(warnings.empty());
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_EQ(warnings[0].message, "invalid AudioCodecType " + std::to_string(row.type));
      EXPECT_EQ(warnings[0].level, kLogWarn);
    }
  }
}

TEST(TypeConvertTest, StatisticsViewPointsIntoTheRecordWithoutCopying) {
  CoreStatistics record;
  record.localMicAudio.rtt = 11;
  record.localCameraThirdVideo.rtt = 15;
  record.remoteMicAudio.resize(2);
  record.remoteScreenAudio.resize(1);
  record.remoteCameraVideo.resize(3);
  record.remoteScreenVideo.resize(4);
  record.remoteCameraVideo[2].loss = 9;

  MERVOStreamStatistics view;
  TypeConvert::convertStatistics(record, view);
  EXPECT_EQ(view.localMicAudio, &record.localMicAudio);
  EXPECT_EQ(view.localScreenAudio, &record.localScreenAudio);
  EXPECT_EQ(view.localCameraVideo, &record.localCameraVideo);
  EXPECT_EQ(view.localCameraSecondVideo, &record.localCameraSecondVideo);
  EXPECT_EQ(view.localCameraThirdVideo, &record.localCameraThirdVideo);
  EXPECT_EQ(view.localScreenVideo, &record.localScreenVideo);
  EXPECT_EQ(view.remoteMicAudio, record.remoteMicAudio.data());
  EXPECT_EQ(view.remoteMicAudioCount, 2u);
  EXPECT_EQ(view.remoteScreenAudio, record.remoteScreenAudio.data());
  EXPECT_EQ(view.remoteScreenAudioCount, 1u);
  EXPECT_EQ(view.remoteCameraVideo, record.remoteCameraVideo.data());
  EXPECT_EQ(view.remoteCameraVideoCount, 3u);
  EXPECT_EQ(view.remoteScreenVideo, record.remoteScreenVideo.data());
  EXPECT_EQ(view.remoteScreenVideoCount, 4u);

  // A later change of the record shows through the view.
  record.localMicAudio.rtt = 42;
  record.remoteCameraVideo[2].loss = 30;
  EXPECT_EQ(view.localMicAudio->rtt, 42);
  EXPECT_EQ(view.localCameraThirdVideo->rtt, 15);
  EXPECT_EQ(view.remoteCameraVideo[2].loss, 30);
}

TEST(TypeConvertTest, StatisticsViewOfEmptyListsCarriesCountsOfZero) {
  CoreStatistics record;
  MERVOStreamStatistics view;
  view.remoteMicAudioCount = 5;
  view.remoteScreenAudioCount = 5;
  view.remoteCameraVideoCount = 5;
  view.remoteScreenVideoCount = 5;
  TypeConvert::convertStatistics(record, view);
  EXPECT_EQ(view.remoteMicAudioCount, 0u);
  EXPECT_EQ(view.remoteScreenAudioCount, 0u);
  EXPECT_EQ(view.remoteCameraVideoCount, 0u);
  EXPECT_EQ(view.remoteScreenVideoCount, 0u);
  EXPECT_EQ(view.localScreenVideo, &record.localScreenVideo);
}

// The view's shape is fixed: six entry addresses, then four (address, count)
// pairs, in this order.
TEST(TypeConvertTest, StatisticsViewHasTheFixedShape) {
  EXPECT_LT(offsetof(MERVOStreamStatistics, localMicAudio), offsetof(MERVOStreamStatistics, localScreenAudio));
  EXPECT_LT(offsetof(MERVOStreamStatistics, localScreenAudio), offsetof(MERVOStreamStatistics, localCameraVideo));
  EXPECT_LT(offsetof(MERVOStreamStatistics, localCameraVideo), offsetof(MERVOStreamStatistics, localCameraSecondVideo));
  EXPECT_LT(offsetof(MERVOStreamStatistics, localCameraSecondVideo),
            offsetof(MERVOStreamStatistics, localCameraThirdVideo));
  EXPECT_LT(offsetof(MERVOStreamStatistics, localCameraThirdVideo), offsetof(MERVOStreamStatistics, localScreenVideo));
  EXPECT_EQ(offsetof(MERVOStreamStatistics, remoteMicAudio), 6 * sizeof(void*));
  const size_t pair =
      offsetof(MERVOStreamStatistics, remoteScreenAudio) - offsetof(MERVOStreamStatistics, remoteMicAudio);
  EXPECT_EQ(offsetof(MERVOStreamStatistics, remoteMicAudioCount), 7 * sizeof(void*));
  EXPECT_EQ(offsetof(MERVOStreamStatistics, remoteCameraVideo),
            offsetof(MERVOStreamStatistics, remoteScreenAudio) + pair);
  EXPECT_EQ(offsetof(MERVOStreamStatistics, remoteScreenVideo),
            offsetof(MERVOStreamStatistics, remoteCameraVideo) + pair);
  EXPECT_EQ(offsetof(MERVOStreamStatistics, remoteScreenVideoCount),
            offsetof(MERVOStreamStatistics, remoteScreenVideo) + sizeof(void*));
  EXPECT_EQ(sizeof(MERVOStreamStatistics), offsetof(MERVOStreamStatistics, remoteScreenVideo) + pair);
}

}  // namespace
}  // namespace mervo
