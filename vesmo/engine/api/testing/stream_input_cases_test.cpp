// The fake engine's own run of the shared input tables.
#include <gtest/gtest.h>

#include <vector>

#include "vesmo/engine/api/testing/audio_stream_input_cases.h"
#include "vesmo/engine/api/testing/fake_media_engine.h"
#include "vesmo/engine/api/testing/video_stream_input_cases.h"

namespace ime {
namespace fake {
namespace {

// Every row on a fresh stream of a fresh engine.
template <typename Row, typename Create, typename Delete>
void ExpectEveryRow(const std::vector<Row>& rows, Create create, Delete destroy) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FakeMediaEngine engine;
    auto* stream = create(engine);
    EXPECT_EQ(row.call(stream), row.expected);
    destroy(engine, stream);
  }
}

TEST(FakeAudioStreamInputTest, RefusesWhatTheEngineRefuses) {
  ExpectEveryRow(
      interface_cases::AudioStreamInputCases(), [](FakeMediaEngine& engine) { return engine.CreateAudioStream(0); },
      [](FakeMediaEngine& engine, IMediaEngineAudioStream* stream) { engine.DeleteAudioStream(stream); });
}

TEST(FakeVideoStreamInputTest, RefusesWhatTheEngineRefuses) {
  ExpectEveryRow(
      interface_cases::VideoStreamInputCases(), [](FakeMediaEngine& engine) { return engine.CreateVideoStream(1); },
      [](FakeMediaEngine& engine, IMediaEngineVideoStream* stream) { engine.DeleteVideoStream(stream); });
}

}  // namespace
}  // namespace fake
}  // namespace ime
