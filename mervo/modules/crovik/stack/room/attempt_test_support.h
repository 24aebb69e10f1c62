#pragma once

// Test support shared by the publication and subscription tests: what their
// two result callbacks reported, and the requests sent, each by the id or
// value it names.

#include "mervo/common/foundation/base/status.h"
#include "mervo/modules/crovik/stack/room/rpc_test_fixture.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace crovik::testing {

struct ReportedResult {
  bool repeat;  // from the republish or resubscribe callback
  std::string id;
  int32_t code;
  std::string message;
  std::string sdp;
};

using ResultCallback = std::function<void(const std::string& roomId, const std::string& id,
                                          const mervo::Status& status, const std::string& sdp)>;

inline ResultCallback resultRecorder(std::vector<ReportedResult>& into, bool repeat) {
  return [&into, repeat](const std::string&, const std::string& id, const mervo::Status& status,
                         const std::string& sdp) { into.push_back({repeat, id, status.code(), status.message(), sdp}); };
}

// Per method, the params member a trail line shows after the method name.
using TrailKeys = std::map<std::string, std::string>;

// "<method> <params[key]>" for a method in keys, "<method>" for the others.
inline std::string trailLine(const nlohmann::json& request, const TrailKeys& keys) {
  std::string line = request.value("method", "");
  const auto key = keys.find(line);
  if (key != keys.end()) line += " " + request["params"].value(key->second, "");
  return line;
}

// An RPC fixture for one object with a first and a repeated attempt
// (publish and republish, subscribe and resubscribe).
class AttemptFixture : public RpcFixture {
 protected:
  AttemptFixture(TrailKeys keys, std::string answerIdKey)
      : keys_(std::move(keys)), answerIdKey_(std::move(answerIdKey)) {}

  void recordResults(ResultCallback& first, ResultCallback& repeat) {
    results_.clear();
    first = resultRecorder(results_, false);
    repeat = resultRecorder(results_, true);
  }
  Json answer(const std::string& id) const { return {{answerIdKey_, id}, {"sdp", "answer-" + id}}; }
  std::vector<std::string> trail() const {
    std::vector<std::string> out;
    for (const Json& request : requests()) out.push_back(trailLine(request, keys_));
    return out;
  }

  std::vector<ReportedResult> results_;

 private:
  const TrailKeys keys_;
  const std::string answerIdKey_;
};

}  // namespace crovik::testing
