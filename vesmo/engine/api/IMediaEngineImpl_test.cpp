#include "vesmo/engine/api/IMediaEngineImpl.h"

#include <gtest/gtest.h>

#include <cstring>

namespace ime {
namespace {

TEST(IMediaEngineImplTest, GetVersionGivesTheEngineVersion) {
  EXPECT_STREQ(IMediaEngine::GetInstance()->GetVersion(), "5.2024.6.0_00_hotfix1");
}

}  // namespace
}  // namespace ime
