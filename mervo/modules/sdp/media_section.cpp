#include "mervo/modules/sdp/media_section.h"

#include "mervo/common/foundation/base/string_util.h"
#include "mervo/common/foundation/log/xlog.h"
#include "mervo/modules/sdp/sdp_log_mask.h"
#include "mervo/modules/sdp/section_parse.h"

#include <string_view>

namespace mervo::sdp {

namespace {

const std::shared_ptr<Attribute>& emptyAttribute() {
  static const std::shared_ptr<Attribute> empty;
  return empty;
}

const std::shared_ptr<Field>& emptyField() {
  static const std::shared_ptr<Field> empty;
  return empty;
}

// Shorter values never set the kind.
constexpr size_t kKindPrefixLength = 5;

}  // namespace

const std::shared_ptr<Attribute>& MediaSection::GetAttributeByName(const std::string& attributeName) const {
  for (const auto& attribute : attributes)
    if (attribute->name == attributeName) return attribute;
  return emptyAttribute();
}

std::vector<std::shared_ptr<Attribute>> MediaSection::GetAttributesByName(const std::string& attributeName) const {
  std::vector<std::shared_ptr<Attribute>> found;
  for (const auto& attribute : attributes)
    if (attribute->name == attributeName) found.push_back(attribute);
  return found;
}

const std::shared_ptr<Field>& MediaSection::GetField(const std::string& fieldType) const {
  for (const auto& field : fields)
    if (field->type == fieldType) return field;
  return emptyField();
}

std::shared_ptr<Attribute> MediaSection::GetRtpmap(const std::string& payloadType) const {
  for (const auto& attribute : attributes) {
    if (attribute->name != "rtpmap") continue;
    if (splitString(attribute->value, " ").front() == payloadType) return attribute;
  }
  return nullptr;
}

TextView MediaSection::Parse(TextView text) {
  if (logLevel() > kLogWarn) {
    MERVO_LOG_INFO("media section to parse:");
    const std::string masked = MaskSdpSecrets(text.view());
    MERVO_LOG_INFO("%.*s", static_cast<int>(masked.size()), masked.data());
  }
  return section_parse::parseLines(text, &fields, &attributes, [this](const Field& field) {
    if (field.value.size() < kKindPrefixLength) return;
    const std::string_view head = std::string_view(field.value).substr(0, kKindPrefixLength);
    if (head == "audio") kind = kKindAudio;
    else if (head == "video") kind = kKindVideo;
  });
}

void MediaSection::Serialize(std::string* out) const { section_parse::serializeLines(fields, attributes, out); }

}  // namespace mervo::sdp
