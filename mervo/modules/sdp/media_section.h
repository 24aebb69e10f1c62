#pragma once

#include "mervo/modules/sdp/attribute.h"
#include "mervo/modules/sdp/field.h"
#include "mervo/modules/sdp/text_view.h"

#include <memory>
#include <string>
#include <vector>

namespace mervo::sdp {

// One media block. Lookups never change it and return empty values when
// nothing matches.
class MediaSection {
 public:
  static constexpr int kKindNone = 0;
  static constexpr int kKindAudio = 1;
  static constexpr int kKindVideo = 2;

  virtual ~MediaSection() = default;

  // First attribute with exactly this name, or an empty pointer.
  const std::shared_ptr<Attribute>& GetAttributeByName(const std::string& attributeName) const;
  std::vector<std::shared_ptr<Attribute>> GetAttributesByName(const std::string& attributeName) const;
  // First field with this type letter, or an empty pointer.
  const std::shared_ptr<Field>& GetField(const std::string& fieldType) const;
  // First "rtpmap" whose first space-separated piece is payloadType.
  std::shared_ptr<Attribute> GetRtpmap(const std::string& payloadType) const;

  TextView Parse(TextView text);
  void Serialize(std::string* out) const;

  int kind = kKindNone;
  std::vector<std::shared_ptr<Field>> fields;
  std::vector<std::shared_ptr<Attribute>> attributes;
};

}  // namespace mervo::sdp
