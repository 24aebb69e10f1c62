#pragma once

#include "mervo/modules/sdp/text_view.h"

#include <string>

namespace mervo::sdp {

// One "a=" line: a name and, after the first ":", a value (empty when the
// line has no ":").
class Attribute {
 public:
  virtual ~Attribute() = default;
  // Parses exactly one line; on failure returns the input and changes nothing.
  virtual TextView Parse(TextView text) = 0;
  virtual void Serialize(std::string* out) const = 0;

  std::string name;
  std::string value;
};

class GeneralAttribute : public Attribute {
 public:
  GeneralAttribute() = default;
  GeneralAttribute(std::string attributeName, std::string attributeValue);

  TextView Parse(TextView text) override;
  void Serialize(std::string* out) const override;
};

}  // namespace mervo::sdp
