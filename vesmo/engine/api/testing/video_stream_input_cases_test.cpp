/*
 * Makes each row's call on a video stream from a fake engine and expects the row's result, with a
 * new engine per row so that no state carries over.
 */
#include "vesmo/engine/api/testing/video_stream_input_cases.h"

#include <gtest/gtest.h>

#include "vesmo/engine/api/testing/fake_media_engine.h"

namespace ime {
namespace fake {
namespace {

TEST(FakeVideoStreamInputTest, RefusesWhatTheEngineRefuses) {
  for (const interface_cases::VideoInputCase& row : interface_cases::VideoStreamInputCases()) {
    SCOPED_TRACE(row.name);
    FakeMediaEngine engine;
    IMediaEngineVideoStream* stream = engine.CreateVideoStream(1);
    EXPECT_EQ(row.call(stream), row.expected);
    engine.DeleteVideoStream(stream);
  }
}

}  // namespace
}  // namespace fake
}  // namespace ime
