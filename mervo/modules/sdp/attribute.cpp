#include "mervo/modules/sdp/attribute.h"

#include "mervo/modules/sdp/line_grammar.h"

#include <utility>

namespace mervo::sdp {

GeneralAttribute::GeneralAttribute(std::string attributeName, std::string attributeValue) {
  name = std::move(attributeName);
  value = std::move(attributeValue);
}

TextView GeneralAttribute::Parse(TextView text) {
  if (!text.startsWith("a=")) return text;
  constexpr uint32_t kNameStart = 2;
  const uint32_t nameLength = grammar::matchRun(text, kNameStart, grammar::isTokenChar);
  if (nameLength == 0) return text;
  uint32_t end = kNameStart + nameLength;
  uint32_t valueStart = end;
  uint32_t valueLength = 0;
  if (end < text.size && text.data[end] == ':') {
    valueStart = end + 1;
    valueLength = grammar::matchRun(text, valueStart, grammar::isValueChar);
    if (valueLength == 0) return text;
    end = valueStart + valueLength;
  }
  if (!grammar::atLineEnd(text, end)) return text;
  name.assign(text.data + kNameStart, nameLength);
  value.assign(text.data + valueStart, valueLength);
  return text.advanced(end + grammar::kLineEndLength);
}

void GeneralAttribute::Serialize(std::string* out) const {
  out->append("a=").append(name);
  if (!value.empty()) out->append(":").append(value);
  out->append("\r\n");
}

}  // namespace mervo::sdp
