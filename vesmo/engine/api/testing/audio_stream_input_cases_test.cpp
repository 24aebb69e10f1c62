/*
 * Makes each call of the shared case table on a stream of a new fake engine, so nothing carries
 * over between rows, and compares its result with the row's expected one.
 */
#include "vesmo/engine/api/testing/audio_stream_input_cases.h"

#include <gtest/gtest.h>

#include "vesmo/engine/api/testing/fake_media_engine.h"

namespace ime {
namespace fake {
namespace {

TEST(FakeAudioStreamInputTest, RefusesWhatTheEngineRefuses) {
  for (const interface_cases::AudioInputCase& row : interface_cases::AudioStreamInputCases()) {
    SCOPED_TRACE(row.name);
    FakeMediaEngine engine;
    IMediaEngineAudioStream* stream = engine.CreateAudioStream(0);
    EXPECT_EQ(row.call(stream), row.expected);
    engine.DeleteAudioStream(stream);
  }
}

}  // namespace
}  // namespace fake
}  // namespace ime
