#pragma once

#include "mervo/modules/sdp/attribute.h"
#include "mervo/modules/sdp/field.h"
#include "mervo/modules/sdp/text_view.h"

#include <functional>
#include <memory>
#include <vector>

namespace mervo::sdp::section_parse {

// Fields until an "a=" line, then attributes until an "m=" line. Returns the
// rest, or text itself when a line fails (lines appended so far stay).
TextView parseLines(TextView text, std::vector<std::shared_ptr<Field>>* fields,
                    std::vector<std::shared_ptr<Attribute>>* attributes,
                    const std::function<void(const Field&)>& onField);

void serializeLines(const std::vector<std::shared_ptr<Field>>& fields,
                    const std::vector<std::shared_ptr<Attribute>>& attributes, std::string* out);

}  // namespace mervo::sdp::section_parse
