#include "mervo/modules/sdp/field.h"

#include "mervo/modules/sdp/line_grammar.h"

#include <utility>

namespace mervo::sdp {

GeneralField::GeneralField(std::string fieldType, std::string fieldValue) {
  type = std::move(fieldType);
  value = std::move(fieldValue);
}

TextView GeneralField::Parse(TextView text) {
  if (text.size < 2 || !grammar::isLetter(static_cast<unsigned char>(text.data[0])) || text.data[1] != '=')
    return text;
  constexpr uint32_t kValueStart = 2;
  const uint32_t valueLength = grammar::matchRun(text, kValueStart, grammar::isValueChar);
  if (valueLength == 0 || !grammar::atLineEnd(text, kValueStart + valueLength)) return text;
  type.assign(text.data, 1);
  value.assign(text.data + kValueStart, valueLength);
  return text.advanced(kValueStart + valueLength + grammar::kLineEndLength);
}

void GeneralField::Serialize(std::string* out) const {
  out->append(type).append("=").append(value).append("\r\n");
}

}  // namespace mervo::sdp
