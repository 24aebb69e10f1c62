#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aie::infer::detail {

// One element of a parsed document.
struct XmlElement {
  std::string name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<XmlElement>> children;
  std::string text;  // character data directly inside, references resolved
  std::size_t line = 0;

  // The attribute's value, or null when absent.
  const std::string* attribute(std::string_view key) const;
  // The first child of that name, or null.
  const XmlElement* child(std::string_view child_name) const;
};

// A strict reader of the XML the models use: one root element, attributes
// in single or double quotes, the five predefined entities and numeric
// character references, comments and processing instructions. DOCTYPE and
// CDATA are refused, as are documents nested deeper than kMaxDepth, with
// more than kMaxElements elements or an element with more than
// kMaxAttributes attributes. Throws Exception naming the line.
class XmlReader {
 public:
  static constexpr std::size_t kMaxDepth = 32;
  static constexpr std::size_t kMaxElements = 1 << 20;
  // Duplicates are looked for pairwise; a model's elements carry a handful.
  static constexpr std::size_t kMaxAttributes = 64;

  static std::unique_ptr<XmlElement> Parse(std::string_view text);
};

}  // namespace aie::infer::detail
