#pragma once

#include "mervo/modules/sdp/attribute.h"
#include "mervo/modules/sdp/field.h"
#include "mervo/modules/sdp/text_view.h"

#include <memory>
#include <string>
#include <vector>

namespace mervo::sdp {

// The session-level lines, in text order.
class SessionSection {
 public:
  virtual ~SessionSection() = default;

  // Parses the section from the front of text and returns the rest (empty,
  // or starting at the next "m=" line); returns text itself on failure.
  TextView Parse(TextView text);
  void Serialize(std::string* out) const;

  std::vector<std::shared_ptr<Field>> fields;
  std::vector<std::shared_ptr<Attribute>> attributes;
};

}  // namespace mervo::sdp
