/*
 * Splits one section into field and attribute lines and writes them back in the same order. A
 * line's Parse returns the text after it, or a view that still starts at its input on failure;
 * parseLines reports its own failure the same way, for callers to test with sameStart.
 */
#include "mervo/modules/sdp/section_parse.h"

#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sdp/sdp_log_mask.h"

namespace mervo::sdp::section_parse {

TextView parseLines(TextView text, std::vector<std::shared_ptr<Field>>* fields,
                    std::vector<std::shared_ptr<Attribute>>* attributes,
                    const std::function<void(const Field&)>& onField) {
  TextView rest = text;
  // Only a= ends this loop early, so the m= line that opens a media section is read as a field.
  while (!rest.empty() && !rest.startsWith("a=")) {
    auto field = std::make_shared<GeneralField>();
    const TextView next = field->Parse(rest);
    if (next.sameStart(rest)) {
      // rest runs to the end of the whole text, so secrets on later lines need the mask too.
      MERVO_LOG_ERROR("Parse field error: %s", MaskSdpSecrets(rest.view()).c_str());
      return text;
    }
    // Must come before the push_back, which leaves field null.
    if (onField) onField(*field);
    fields->push_back(std::move(field));
    rest = next;
  }
  while (!rest.empty() && !rest.startsWith("m=")) {
    auto attribute = std::make_shared<GeneralAttribute>();
    const TextView next = attribute->Parse(rest);
    if (next.sameStart(rest)) {
      MERVO_LOG_ERROR("Parse attribute error: %s", MaskSdpSecrets(rest.view()).c_str());
      return text;
    }
    attributes->push_back(std::move(attribute));
    rest = next;
  }
  return rest;
}

void serializeLines(const std::vector<std::shared_ptr<Field>>& fields,
                    const std::vector<std::shared_ptr<Attribute>>& attributes, std::string* out) {
  for (const auto& field : fields) field->Serialize(out);
  for (const auto& attribute : attributes) attribute->Serialize(out);
}

}  // namespace mervo::sdp::section_parse
