#pragma once

#include <nlohmann/json.hpp>

#include <vector>

namespace mervo {

struct NetQualityInfo;

// The media records of one statistics round, in the order they are handed
// over: the "sys" record with the machine's figures, then one record per
// published local stream, then one per stream received from each remote
// user. Each is one object; the report hands each over as an array of one.
std::vector<nlohmann::json> buildSystemInfoRecords(const NetQualityInfo& local,
                                                   const std::vector<NetQualityInfo>& remotes);

}  // namespace mervo
