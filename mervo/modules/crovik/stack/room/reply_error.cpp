#include "mervo/modules/crovik/stack/room/reply_error.h"

#include <limits>

namespace crovik {

std::optional<int32_t> replyErrorCode(const nlohmann::json* error) {
  if (!error || !error->is_object()) return std::nullopt;
  const auto found = error->find("code");
  if (found == error->end() || !found->is_number_integer()) return std::nullopt;
  const int64_t code = found->get<int64_t>();
  if (found->is_number_unsigned() && found->get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return std::nullopt;
  if (code < std::numeric_limits<int32_t>::min() || code > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(code);
}

std::string compactJsonText(const nlohmann::json* value) {
  if (!value) return "null";
  // Bad UTF-8 from the server must not throw out of a reply handler.
  return value->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace crovik
