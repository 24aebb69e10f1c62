/*
 * Makes the engine lookup hand out one shared fake, built on first use.
 */
#include "vesmo/engine/api/testing/instance/fake_engine_instance.h"

namespace ime {
namespace fake {

FakeMediaEngine& Instance() {
  static FakeMediaEngine engine;
  return engine;
}

}  // namespace fake

IMediaEngine* IMediaEngine::GetInstance() { return &fake::Instance(); }

}  // namespace ime
