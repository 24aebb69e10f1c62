/*
 * Turns XML text into a tree of XmlElement in a single forward pass by recursive descent. Document
 * handles what surrounds the root, and Element reads one element and calls itself for each child.
 * All parsing methods share one position and leave it just after what they consumed, while the
 * line counter moves with it for error messages. Every syntax or limit violation throws through
 * Fail, so a caller gets a complete tree or an exception.
 */
#include "vesmo/aie/infer/xml_reader.h"

#include <cstdint>

#include "vesmo/aie/infer/infer.h"

namespace aie::infer::detail {

// The pointer leads into the attributes vector, so it stays valid only until that vector changes.
const std::string* XmlElement::attribute(std::string_view key) const {
  for (const auto& [k, v] : attributes) {
    if (k == key) return &v;
  }
  return nullptr;
}

const XmlElement* XmlElement::child(std::string_view child_name) const {
  for (const auto& c : children) {
    if (c->name == child_name) return c.get();
  }
  return nullptr;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Every byte from 0x80 up is accepted, which lets multi-byte UTF-8 names through without decoding
// them.
bool IsNameStart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// Holds only a view of the text, which must outlive the parser. The position and counters are
// never reset, so one instance parses one document.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  std::unique_ptr<XmlElement> Document() {
    SkipMisc();
    if (AtEnd() || Peek() != '<') Fail("no root element");
    // The root counts as depth 1, so kMaxDepth levels are allowed including the root.
    auto root = Element(1);
    SkipMisc();
    if (!AtEnd()) Fail("content after the root element");
    return root;
  }

 private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw Exception("XML line " + std::to_string(line_) + ": " + what);
  }

  bool AtEnd() const { return pos_ >= text_.size(); }
  // Has no bounds check: callers test AtEnd first. StartsWith needs no such test, because substr
  // shortens its result near the end.
  char Peek() const { return text_[pos_]; }
  bool StartsWith(std::string_view s) const { return text_.substr(pos_, s.size()) == s; }

  // The position moves only here, which keeps line_ correct. It stops at the end of the text.
  void Advance(std::size_t n = 1) {
    for (std::size_t i = 0; i < n && pos_ < text_.size(); ++i) {
      if (text_[pos_] == '\n') ++line_;
      ++pos_;
    }
  }

  void SkipSpace() {
    while (!AtEnd() && IsSpace(Peek())) Advance();
  }

  // Skips up to and including `end`.
  void SkipPast(std::string_view end, const std::string& what) {
    std::size_t at = text_.find(end, pos_);
    if (at == std::string_view::npos) Fail("unterminated " + what);
    Advance(at + end.size() - pos_);
  }

  // Whitespace, comments and processing instructions outside the root.
  void SkipMisc() {
    for (;;) {
      SkipSpace();
      if (StartsWith("<?")) {
        SkipPast("?>", "processing instruction");
      } else if (StartsWith("<!--")) {
        Comment();
      } else if (StartsWith("<!")) {
        Fail("DOCTYPE and CDATA are not supported");
      } else {
        return;
      }
    }
  }

  void Comment() {
    // The opening is skipped before the search so that its dashes cannot also serve as the closing
    // ones: "<!-->" alone is unterminated.
    Advance(4);
    // XML forbids "--" within a comment, so the first one found must be the start of "-->".
    std::size_t at = text_.find("--", pos_);
    if (at == std::string_view::npos) Fail("unterminated comment");
    Advance(at - pos_);
    if (!StartsWith("-->")) Fail("\"--\" inside a comment");
    Advance(3);
  }

  std::string Name() {
    if (AtEnd() || !IsNameStart(Peek())) Fail("name expected");
    std::size_t start = pos_;
    while (!AtEnd() && IsNameChar(Peek())) Advance();
    return std::string(text_.substr(start, pos_ - start));
  }

  void AppendUtf8(std::string& out, std::uint32_t cp) {
    // Zero, the surrogate range and values above 0x10FFFF are refused. The branches below then
    // pick one to four bytes: 0x20AC takes three, E2 82 AC.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) Fail("bad character reference");
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // At '&': appends the referenced character.
  void Reference(std::string& out) {
    std::size_t end = text_.find(';', pos_);
    // The longest code points, "&#1114111;" and "&#x10FFFF;", have their semicolon at distance 9.
    // The limit catches a bare '&' whose next semicolon belongs to later text.
    if (end == std::string_view::npos || end - pos_ > 10) Fail("bad entity reference");
    std::string_view ref = text_.substr(pos_ + 1, end - pos_ - 1);
    if (ref == "lt") {
      out += '<';
    } else if (ref == "gt") {
      out += '>';
    } else if (ref == "amp") {
      out += '&';
    } else if (ref == "quot") {
      out += '"';
    } else if (ref == "apos") {
      out += '\'';
    } else if (ref.size() >= 2 && ref[0] == '#') {
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      if (digits.empty()) Fail("bad character reference");
      std::uint32_t cp = 0;
      for (char c : digits) {
        int v;
        if (c >= '0' && c <= '9') {
          v = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          v = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          v = c - 'A' + 10;
        } else {
          Fail("bad character reference");
        }
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(v);
        // Checking after each digit keeps cp small enough that the next multiplication cannot
        // overflow 32 bits, however many digits follow.
        if (cp > 0x10FFFF) Fail("bad character reference");
      }
      AppendUtf8(out, cp);
    } else {
      Fail("unknown entity &" + std::string(ref) + ";");
    }
    Advance(end + 1 - pos_);
  }

  // The other kind of quote is ordinary text here. A quote written as a reference does not end the
  // value either, because only raw characters are compared with the opening quote.
  std::string AttributeValue() {
    if (AtEnd() || (Peek() != '"' && Peek() != '\'')) Fail("quoted attribute value expected");
    char quote = Peek();
    Advance();
    std::string value;
    for (;;) {
      if (AtEnd()) Fail("unterminated attribute value");
      char c = Peek();
      if (c == quote) break;
      if (c == '<') Fail("'<' in an attribute value");
      if (c == '&') {
        Reference(value);
      } else {
        value += c;
        Advance();
      }
    }
    Advance();
    return value;
  }

  // Expects the position at '<'. The depth limit bounds the recursion, and the element count
  // covers the whole document, not one branch.
  std::unique_ptr<XmlElement> Element(std::size_t depth) {
    if (depth > XmlReader::kMaxDepth) Fail("elements nested too deeply");
    if (++elements_ > XmlReader::kMaxElements) Fail("too many elements");
    auto element = std::make_unique<XmlElement>();
    element->line = line_;
    Advance();  // '<'
    element->name = Name();
    for (;;) {
      // Remembered before the blanks are skipped: <a x="1"y="2"> fails at y, while "/>" and ">"
      // need no space before them.
      bool spaced = !AtEnd() && IsSpace(Peek());
      SkipSpace();
      if (AtEnd()) Fail("unterminated tag <" + element->name);
      if (StartsWith("/>")) {
        Advance(2);
        return element;
      }
      if (Peek() == '>') {
        Advance();
        break;
      }
      if (!spaced) Fail("space expected before an attribute");
      std::string key = Name();
      SkipSpace();
      if (AtEnd() || Peek() != '=') Fail("'=' expected after " + key);
      Advance();
      SkipSpace();
      std::string value = AttributeValue();
      if (element->attribute(key)) Fail("attribute " + key + " given twice");
      if (element->attributes.size() >= XmlReader::kMaxAttributes) Fail("too many attributes");
      element->attributes.emplace_back(std::move(key), std::move(value));
    }
    // Content up to the matching end tag.
    for (;;) {
      if (AtEnd()) Fail("element <" + element->name + "> not closed");
      // The order of these tests matters: "</" and "<!--" also match the shorter "<" and "<!"
      // tests further down.
      if (StartsWith("</")) {
        Advance(2);
        std::string end = Name();
        if (end != element->name) Fail("</" + end + "> closes <" + element->name + ">");
        SkipSpace();
        if (AtEnd() || Peek() != '>') Fail("'>' expected");
        Advance();
        return element;
      }
      if (StartsWith("<!--")) {
        Comment();
      } else if (StartsWith("<?")) {
        SkipPast("?>", "processing instruction");
      } else if (StartsWith("<!")) {
        Fail("DOCTYPE and CDATA are not supported");
      } else if (Peek() == '<') {
        element->children.push_back(Element(depth + 1));
      } else if (Peek() == '&') {
        Reference(element->text);
      } else {
        // Text around children is joined into one string, so <a>x<b/>y</a> gives "xy" and loses
        // where b stood. Whitespace is kept.
        element->text += Peek();
        Advance();
      }
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t elements_ = 0;
};

}  // namespace

// The tree owns copies of its strings, so the text may be released once this returns.
std::unique_ptr<XmlElement> XmlReader::Parse(std::string_view text) { return Parser(text).Document(); }

}  // namespace aie::infer::detail
