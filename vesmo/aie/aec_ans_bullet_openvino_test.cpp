#include "vesmo/aie/aec_ans_bullet_openvino.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "vesmo/aie/aec_ans_impl.h"
#include "vesmo/aie/aie_test_support.h"

namespace aie {
namespace {

class AecAnsRunnerTest : public ::testing::Test {
 protected:
  AecAnsRunnerTest() {
    SetLogLevel(100);
    SetLogCallback(kLogModuleEngine, &sink_);
    SetLogLevel(2);
  }

  static AecAnsConfig Config(const std::string& path) {
    AecAnsConfig config;
    config.model1_path = path.c_str();
    return config;
  }

  test::LogRegistryScope registry_;
  test::CapturingLogCallback sink_;
};

TEST_F(AecAnsRunnerTest, MissingModelFileIsAnErrorLoggedAtLevel4) {
  std::unique_ptr<AecAns> engine(AecAns::Create());
  const std::string path = "/nonexistent/aie/model.xml";
  const AecAnsConfig config = Config(path);
  EXPECT_EQ(engine->Init(&config), AIEngineRet_Error);
  EXPECT_TRUE(sink_.Contains("Step 1", 2));
  EXPECT_TRUE(sink_.Contains("param.model1_path:/nonexistent/aie/model.xml", 2));
  EXPECT_TRUE(sink_.Contains("ov::Exception: ", 4));
  EXPECT_FALSE(sink_.Contains("Step 2"));
}

}  // namespace
}  // namespace aie
