#include "mervo/modules/sink/rtmp/rtmp_dispatch.h"

#include "mervo/modules/media_source/media_log_capture.h"

#include <gtest/gtest.h>

namespace mervo::rtmp {
namespace {

using mervo::testing::MediaLogCapture;

constexpr char kRequest[] = "http://127.0.0.1:9/rtmp/dispatch?roomId=R&userId=U";
constexpr char kNotJsonLine[] = "<RTMPLOG>Get  RTMP dispatch address failed! maybe not json format! server is ";
constexpr char kNoUrlLine[] = "<RTMPLOG>Get  RTMP dispatch address failed! json parse rtmpUrl field failed! server is ";
constexpr char kSchemeLine[] = "rtmpUrl is not an rtmp or rtmps address! server is ";

TEST(RtmpDispatchReplyTest, OnlyAStringRtmpUrlOfAnRtmpSchemeIsTaken) {
  struct Row {
    const char* name;
    const char* body;
    const char* url;  // empty: refused
    size_t notJsonLines;
    size_t noUrlLines;
    size_t schemeLines;
  };
  const Row rows[] = {
      {"rtmp", R"({"rtmpUrl":"rtmp://127.0.0.1:1935/live/R-U","other":1})", "rtmp://127.0.0.1:1935/live/R-U", 0, 0, 0},
      {"rtmps", R"({"rtmpUrl":"rtmps://h:443/live/R-U?k=v"})", "rtmps://h:443/live/R-U?k=v", 0, 0, 0},
      {"number", R"({"rtmpUrl":5})", "", 0, 1, 0},
      {"missing", R"({"url":"rtmp://h/live/s"})", "", 0, 1, 0},
      {"array", R"(["rtmp://h/live/s"])", "", 0, 1, 0},
      {"not json", "rtmp://h/live/s", "", 1, 1, 0},
      {"file url", R"({"rtmpUrl":"file:/tmp/canary.flv"})", "", 0, 0, 1},
      {"upper-case scheme", R"({"rtmpUrl":"RTMP://h/live/s"})", "", 0, 0, 1},
      {"other protocol", R"({"rtmpUrl":"tcp://h:1935"})", "", 0, 0, 1},
      {"scheme alone", R"({"rtmpUrl":"rtmp://"})", "", 0, 0, 1},
      {"blank inside", R"({"rtmpUrl":"rtmp://h/live/s -y file:x"})", "", 0, 0, 1},
      {"line break inside", R"({"rtmpUrl":"rtmp://h/live/s\nfile:x"})", "", 0, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MediaLogCapture logs;
    EXPECT_EQ(checkDispatchReply(row.body, kRequest), row.url);
    EXPECT_EQ(MediaLogCapture::matching(std::string(kNotJsonLine) + kRequest).size(), row.notJsonLines);
    EXPECT_EQ(MediaLogCapture::matching(std::string(kNoUrlLine) + kRequest).size(), row.noUrlLines);
    EXPECT_EQ(MediaLogCapture::matching(kSchemeLine).size(), row.schemeLines);
  }
}

TEST(RtmpDispatchReplyTest, LogFormsHideUserInformationAndQuery) {
  struct Row {
    const char* input;
    const char* shown;
  };
  const Row urls[] = {
      {"rtmp://127.0.0.1:1935/live/R-U", "rtmp://127.0.0.1:1935/live/R-U"},
      {"rtmp://pub:pw@h:1935/live/R-U?key=k1&x=2", "rtmp://***@h:1935/live/R-U?***"},
      {"rtmps://h/live/R-U?", "rtmps://h/live/R-U?***"},
      {"rtmp://h/live/a@b", "rtmp://h/live/a@b"},
  };
  for (const Row& row : urls) EXPECT_EQ(maskRtmpUrl(row.input), row.shown) << row.input;

  const Row bodies[] = {
      {R"({"rtmpUrl":"rtmp://pub:pw@h/live/s?key=k1","ttl":3})", R"({"rtmpUrl":"rtmp://***@h/live/s?***","ttl":3})"},
      {R"({"rtmpUrl":5,"token":"t1"})", R"({"rtmpUrl":5,"token":"***"})"},
  };
  for (const Row& row : bodies) EXPECT_EQ(maskDispatchBody(row.input), row.shown) << row.input;
  EXPECT_EQ(maskDispatchBody("Bearer abc.def not json").find("abc.def"), std::string::npos);
}

TEST(RtmpDispatchReplyTest, QueryValuesArePercentEncoded) {
  EXPECT_EQ(percentEncode("Az09-_.~"), "Az09-_.~");
  EXPECT_EQ(percentEncode("u&id=1 /?"), "u%26id%3D1%20%2F%3F");
  EXPECT_EQ(percentEncode("\xE6\x9D\x8E"), "%E6%9D%8E");
}

}  // namespace
}  // namespace mervo::rtmp
