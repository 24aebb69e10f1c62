// Links a fake engine in as the process's one engine, for callers whose code
// reaches the engine through ime::IMediaEngine::GetInstance. Link this target
// instead of the engine; never both.
#ifndef VESMO_ENGINE_API_TESTING_INSTANCE_FAKE_ENGINE_INSTANCE_H_
#define VESMO_ENGINE_API_TESTING_INSTANCE_FAKE_ENGINE_INSTANCE_H_

#include "vesmo/engine/api/testing/fake_media_engine.h"

namespace ime {
namespace fake {

// The object ime::IMediaEngine::GetInstance returns.
FakeMediaEngine& Instance();

}  // namespace fake
}  // namespace ime

#endif  // VESMO_ENGINE_API_TESTING_INSTANCE_FAKE_ENGINE_INSTANCE_H_
