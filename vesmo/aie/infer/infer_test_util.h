// Helpers of the inference layer's tests: the generated models' folder, raw
// float files and numpy's forward pass through the model script.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace aie::infer::testing {

// Gives the tests their files and their reference results: it finds the generated models, reads
// and writes raw floats, and runs the model script. NumpyForward passes its input to the script in
// a temporary file and reads the output back, and Near compares that with the runtime's result.
// The models folder, the Python command and the script path are macros that the build must define.
inline std::string ModelPath(const std::string& file) { return std::string(AIE_TEST_MODELS_DIR) + "/" + file; }

inline std::vector<float> ReadFloats(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Bytes beyond the last whole float are dropped, so 10 bytes give 2 floats. A file that cannot
  // be opened gives an empty vector.
  std::vector<float> floats(bytes.size() / sizeof(float));
  if (!floats.empty()) std::memcpy(floats.data(), bytes.data(), floats.size() * sizeof(float));
  return floats;
}

inline void WriteFloats(const std::string& path, const std::vector<float>& floats) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(floats.data()), static_cast<std::streamsize>(floats.size() * sizeof(float)));
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// numpy's outputs for the steps in `input` (see the script's --check).
inline std::vector<float> NumpyForward(const std::string& model_xml, const std::vector<float>& input, bool recurrent) {
  // Tests may run in parallel processes sharing the temporary folder.
  std::string stem = ::testing::TempDir() + "/aie_check_" + std::to_string(::getpid()) + "_" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name();
  // The stem uses current_test_info(), which is null outside a running test, so this function must
  // be called from within one.
  std::string in_path = stem + "_in.f32";
  std::string out_path = stem + "_out.f32";
  WriteFloats(in_path, input);
  // With an old output gone, a failing script leads to an empty result rather than stale numbers.
  std::remove(out_path.c_str());
  std::string command = std::string(AIE_PYTHON) + " '" + AIE_MODEL_SCRIPT + "' --check '" + model_xml + "' --input '" +
                        in_path + "' --output '" + out_path + "'" + (recurrent ? " --recurrent" : "");
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<float> output = ReadFloats(out_path);
  std::remove(in_path.c_str());
  std::remove(out_path.c_str());
  return output;
}

// |a - b| within `tolerance`, relative above magnitude 1.
inline ::testing::AssertionResult Near(const std::vector<float>& actual, const std::vector<float>& expected,
                                       double tolerance) {
  if (actual.size() != expected.size()) {
    return ::testing::AssertionFailure() << actual.size() << " values, " << expected.size() << " expected";
  }
  for (std::size_t i = 0; i < actual.size(); ++i) {
    double a = actual[i], e = expected[i];
    bool both_nan = std::isnan(a) && std::isnan(e);
    // Equal infinities need their own case, since their difference is NaN.
    bool same_inf = std::isinf(a) && a == e;
    if (both_nan || same_inf) continue;
    // Written as a negation so that NaN on one side fails. With tolerance 1e-4, an expected 1e6
    // allows a difference of 100 and an expected 0.5 allows 0.0001.
    if (!(std::fabs(a - e) <= tolerance * std::max(1.0, std::fabs(e)))) {
      return ::testing::AssertionFailure() << "value " << i << ": " << a << ", numpy " << e;
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace aie::infer::testing
