#include "mervo/mervo_sdk/src/nq_sorvane_sdk.h"

#include "mervo/common/foundation/log/log_mask.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/common/foundation/net/sockets_ops.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <iterator>
#include <mutex>
#include <optional>

namespace mervo::NqSorvaneSDK {

namespace {

constexpr char kNoHostOrPort[] = "the json not contain host/ip or port";
constexpr char kWrongType[] = "the server json holds a value of the wrong type";
constexpr size_t kMaxPortDigits = 5;

struct ServerState {
  std::mutex mutex;
  std::string address;
  std::string legacyText;
  int32_t legacyNumber = 0;
};

ServerState& state() {
  static auto* value = new ServerState;
  return *value;
}

// The whole text as a port 1-65535.
bool readPort(const std::string& text, int32_t& port) {
  if (text.empty() || text.size() > kMaxPortDigits) return false;
  int32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > kMaxPort) return false;
  port = value;
  return true;
}

bool readPortLogged(const std::string& text, int32_t& port) {
  if (readPort(text, port)) return true;
  MERVO_LOG_ERROR("port is invalid");
  return false;
}

// A JSON integer as a port; anything else is refused.
bool jsonPort(const nlohmann::json& value, int32_t& port) {
  if (!value.is_number_integer()) return false;
  const int64_t number = value.get<int64_t>();
  if (value.is_number_unsigned() && value.get<uint64_t>() > static_cast<uint64_t>(kMaxPort)) return false;
  if (number < 1 || number > kMaxPort) return false;
  port = static_cast<int32_t>(number);
  return true;
}

const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Parses a reply that must be an object; logs and gives nothing otherwise.
std::optional<nlohmann::json> parseObject(const std::string& json) {
  nlohmann::json parsed(nlohmann::json::value_t::discarded);
  if (jsonNestsWithin(json, kMaxJsonDepth)) parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded()) {
    MERVO_LOG_INFO("the json is empty! ");
    return std::nullopt;
  }
  if (!parsed.is_object()) {
    MERVO_LOG_INFO("the json is not json object! ");
    return std::nullopt;
  }
  return parsed;
}

// An IPv6 host of the single form in brackets.
std::string bracketed(const std::string& host) {
  if (host.find(':') == std::string::npos) return host;
  std::string out = host;
  if (out.find('[') == std::string::npos) out.insert(out.begin(), '[');
  if (out.find(']') == std::string::npos) out += ']';
  return out;
}

enum class Pick { kChosen, kNone, kFailed };

// One family's step of the list choice: the secure array when asked for and
// present, else the plain one.
Pick pickList(const nlohmann::json& addr, const char* secureKey, const char* plainKey, bool& secure,
              const nlohmann::json*& chosen) {
  const nlohmann::json* secureList = member(addr, secureKey);
  if (secure && secureList != nullptr) {
    chosen = secureList;
    secure = true;
    return Pick::kChosen;
  }
  const nlohmann::json* plainList = member(addr, plainKey);
  if (plainList != nullptr) {
    chosen = plainList;
    secure = false;
    return Pick::kChosen;
  }
  return Pick::kNone;
}

// All or nothing: a list that turns out unusable adds no endpoint.
int32_t appendList(const nlohmann::json& array, bool secure, std::vector<ServerEndpoint>& out, size_t* rejected) {
  std::vector<ServerEndpoint> list;
  if (!array.is_array()) {
    MERVO_LOG_ERROR("%s", kWrongType);
    return -1;
  }
  for (const nlohmann::json& element : array) {
    if (!element.is_string()) {
      MERVO_LOG_ERROR("%s", kWrongType);
      return -1;
    }
    ServerEndpoint endpoint;
    // A rejected element yields no endpoint: a bad port is no reason to
    // reach the default one, and the host becomes part of a URL.
    if (splitHostPort(element.get<std::string>(), endpoint.host, endpoint.port) != 0) {
      if (rejected != nullptr) ++*rejected;
      continue;
    }
    if (!isUsableHost(endpoint.host)) {
      MERVO_LOG_ERROR("invalid server host in the json");
      if (rejected != nullptr) ++*rejected;
      continue;
    }
    if (endpoint.port == 0) endpoint.port = secure ? kSecurePort : kPlainPort;
    list.push_back(std::move(endpoint));
  }
  out.insert(out.end(), std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
  return 0;
}

// One row of the single choice, when its entries are there.
struct Row {
  std::string host;
  int32_t port = 0;
  bool secure = false;
};

enum class RowResult { kChosen, kAbsent, kBad };

RowResult secureRow(const nlohmann::json& metadata, const char* hostKey, bool v6, bool secure, Row& row) {
  const nlohmann::json* host = member(metadata, hostKey);
  const nlohmann::json* port = member(metadata, "sslPort");
  if (!secure || host == nullptr || port == nullptr) return RowResult::kAbsent;
  if (!host->is_string() || !port->is_string() || !readPortLogged(port->get<std::string>(), row.port)) {
    return RowResult::kBad;
  }
  row.host = v6 ? bracketed(host->get<std::string>()) : host->get<std::string>();
  row.secure = true;
  return RowResult::kChosen;
}

RowResult plainRow(const nlohmann::json* host, const nlohmann::json& top, bool v6, Row& row) {
  const nlohmann::json* port = member(top, "port");
  if (host == nullptr || port == nullptr) return RowResult::kAbsent;
  if (!host->is_string() || !jsonPort(*port, row.port)) return RowResult::kBad;
  row.host = v6 ? bracketed(host->get<std::string>()) : host->get<std::string>();
  row.secure = false;
  return RowResult::kChosen;
}

RowResult v4Row(const nlohmann::json& top, const nlohmann::json& metadata, bool secure, Row& row) {
  const RowResult result = secureRow(metadata, "sslHost", false, secure, row);
  if (result != RowResult::kAbsent) return result;
  const nlohmann::json* host = member(top, "host");
  if (host == nullptr) host = member(top, "ip");
  return plainRow(host, top, false, row);
}

RowResult v6Row(const nlohmann::json& top, const nlohmann::json& metadata, bool secure, Row& row) {
  const RowResult result = secureRow(metadata, "sslHostV6", true, secure, row);
  if (result != RowResult::kAbsent) return result;
  return plainRow(member(metadata, "hostV6"), top, true, row);
}

// The single choice: 1 chosen, 0 nothing, -1 failure.
int32_t chooseSingle(const nlohmann::json& top, bool secure, bool notIPv6, const AddressFamilies& families, Row& row,
                     size_t* rejected) {
  const nlohmann::json* metadata = member(top, "metadata");
  if (metadata == nullptr) return 0;
  if (!metadata->is_object()) {
    MERVO_LOG_ERROR("%s", kWrongType);
    return -1;
  }
  auto judge = [&](RowResult result) -> std::optional<int32_t> {
    if (result == RowResult::kChosen) {
      const bool inBrackets = row.host.size() >= 2 && row.host.front() == '[' && row.host.back() == ']';
      if (!isUsableHost(inBrackets ? row.host.substr(1, row.host.size() - 2) : row.host)) {
        MERVO_LOG_ERROR("invalid server host in the json");
        if (rejected != nullptr) ++*rejected;
        return -1;
      }
      return 1;
    }
    if (result == RowResult::kBad) {
      MERVO_LOG_ERROR("%s", kWrongType);
      return -1;
    }
    return std::nullopt;
  };
  if (!notIPv6 && families.ipv6) {
    if (auto decided = judge(v6Row(top, *metadata, secure, row))) return *decided;
  }
  if (families.ipv4) {
    if (auto decided = judge(v4Row(top, *metadata, secure, row))) return *decided;
    MERVO_LOG_INFO("%s", kNoHostOrPort);
    return -1;
  }
  if (notIPv6 && families.ipv6) {
    if (auto decided = judge(v6Row(top, *metadata, secure, row))) return *decided;
  }
  return 0;
}

bool isHostChar(unsigned char c) {
  return std::isalnum(c) != 0 || c == '-' || c == '.' || c == '_' || c == ':';
}

}  // namespace

AddressFamilies AddressFamilies::probe() {
  return AddressFamilies{net::sockets::isIpv4Available(), net::sockets::isIpv6Available()};
}

void setServerAddress(const std::string& address) {
  std::lock_guard<std::mutex> lock(state().mutex);
  state().address = address;
}

void setServerAddress(const char* address) {
  if (address != nullptr) setServerAddress(std::string(address));
}

std::string serverAddress() {
  std::lock_guard<std::mutex> lock(state().mutex);
  return state().address;
}

void setLegacyParams(const std::string& text, int32_t number) {
  MERVO_LOG_INFO("This function has been abandon , Please use the new interface function");
  std::lock_guard<std::mutex> lock(state().mutex);
  state().legacyText = text;
  state().legacyNumber = number;
}

bool isIPv4(const std::string& text) {
  in_addr address{};
  return text.find('\0') == std::string::npos && inet_pton(AF_INET, text.c_str(), &address) == 1;
}

bool isUsableHost(const std::string& host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!isHostChar(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

int32_t splitHostPort(const std::string& text, std::string& host, int32_t& port) {
  MERVO_LOG_INFO("url_withoutscheme %s", text.c_str());
  const size_t open = text.find('[');
  if (open == std::string::npos) {
    const size_t colon = text.find(':');
    if (colon == std::string::npos || colon != text.rfind(':')) {
      host = text;  // no port, or a bare IPv6 literal
      return 0;
    }
    host = text.substr(0, colon);
    return readPortLogged(text.substr(colon + 1), port) ? 0 : -1;
  }
  const size_t close = text.find(']');
  if (close == std::string::npos) {
    MERVO_LOG_ERROR("ipv6 not contain ], invalid format!");
    return -1;
  }
  host = close > open ? text.substr(open + 1, close - open - 1) : std::string();
  if (close + 1 == text.size()) return 0;
  const size_t colon = text.rfind(':');
  if (colon < close) {
    MERVO_LOG_ERROR("port is invalid");
    return -1;
  }
  return readPortLogged(text.substr(colon + 1), port) ? 0 : -1;
}

int32_t parseServerList(const std::string& json, std::vector<ServerEndpoint>& list, bool& secure, bool notIPv6) {
  return parseServerList(json, list, secure, notIPv6, AddressFamilies::probe());
}

int32_t parseServerList(const std::string& json, std::vector<ServerEndpoint>& list, bool& secure, bool notIPv6,
                        const AddressFamilies& families, size_t* rejected) {
  const std::optional<nlohmann::json> top = parseObject(json);
  if (!top) return -1;
  const nlohmann::json* addr = member(*top, "addr");
  if (addr == nullptr) {
    Row row;
    const int32_t chosen = chooseSingle(*top, secure, notIPv6, families, row, rejected);
    if (chosen != 1) return chosen;
    list.push_back(ServerEndpoint{row.host, row.port});
    secure = row.secure;
    return 0;
  }
  if (!addr->is_object()) {
    MERVO_LOG_ERROR("%s", kWrongType);
    return -1;
  }
  bool chosenSecure = secure;
  const nlohmann::json* chosen = nullptr;
  auto v4 = [&] { return pickList(*addr, "sslHosts", "hosts", chosenSecure, chosen); };
  auto v6 = [&] { return pickList(*addr, "sslHostsV6", "hostsV6", chosenSecure, chosen); };
  Pick pick = Pick::kNone;
  if (!notIPv6 && families.ipv6) pick = v6();
  if (pick == Pick::kNone && families.ipv4) {
    pick = v4();
    if (pick == Pick::kNone) {
      MERVO_LOG_INFO("%s", kNoHostOrPort);
      return -1;
    }
  }
  if (pick == Pick::kNone && notIPv6 && !families.ipv4 && families.ipv6) pick = v6();
  if (pick != Pick::kChosen) return 0;
  if (appendList(*chosen, chosenSecure, list, rejected) != 0) return -1;
  secure = chosenSecure;
  return 0;
}

int32_t parseServer(const std::string& json, std::string& host, int32_t& port, bool& secure, bool notIPv6) {
  return parseServer(json, host, port, secure, notIPv6, AddressFamilies::probe());
}

int32_t parseServer(const std::string& json, std::string& host, int32_t& port, bool& secure, bool notIPv6,
                    const AddressFamilies& families) {
  const std::optional<nlohmann::json> top = parseObject(json);
  if (!top) return -1;
  Row row;
  const int32_t chosen = chooseSingle(*top, secure, notIPv6, families, row, nullptr);
  if (chosen != 1) return chosen;
  host = row.host;
  port = row.port;
  secure = row.secure;
  return 0;
}

}  // namespace mervo::NqSorvaneSDK
