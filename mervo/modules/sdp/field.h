#pragma once

#include "mervo/modules/sdp/text_view.h"

#include <string>

namespace mervo::sdp {

// One non-attribute line: a type letter, "=" and a value.
class Field {
 public:
  virtual ~Field() = default;
  // Parses exactly one line; on failure returns the input and changes nothing.
  virtual TextView Parse(TextView text) = 0;
  virtual void Serialize(std::string* out) const = 0;

  std::string type;
  std::string value;
};

class GeneralField : public Field {
 public:
  GeneralField() = default;
  GeneralField(std::string fieldType, std::string fieldValue);

  TextView Parse(TextView text) override;
  void Serialize(std::string* out) const override;
};

}  // namespace mervo::sdp
