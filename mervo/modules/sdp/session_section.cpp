/*
 * Joins the session section's field and attribute lists to section_parse, which does the reading
 * and writing of lines.
 */
#include "mervo/modules/sdp/session_section.h"

#include "mervo/modules/sdp/section_parse.h"

namespace mervo::sdp {

TextView SessionSection::Parse(TextView text) { return section_parse::parseLines(text, &fields, &attributes, {}); }

void SessionSection::Serialize(std::string* out) const { section_parse::serializeLines(fields, attributes, out); }

}  // namespace mervo::sdp
