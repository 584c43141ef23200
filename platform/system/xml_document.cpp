#include "platform/system/xml_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "platform/foundation/file_placement.h"

namespace platform {
namespace {

// Sidecar files are kilobytes: a few hundred elements with a dozen attributes
// each, a card index a few thousand. What no camera writes is refused before
// libxml2 sees it, because its costs grow faster than the input: its check for
// duplicate attributes takes time with the square of an element's attribute
// count, and its tree and ours cost about a hundred bytes a node, so a file of
// four-byte elements would cost thirty times its size twice over.
//
// The bounds are counted on the bytes, the way the parser reads them (the
// input is read as UTF-8 or as the encoding it declares when that is one in
// which '<', '&' and '=' are those bytes wherever they stand):
// - every element, comment, processing instruction and entity reference
//   starts with '<' or '&', so their count bounds the nodes of both trees;
// - an attribute needs an '=', and an attribute value cannot hold a '<', so
//   the '=' between one '<' and the next bound that element's attributes.
// Declarations of entities and attribute defaults are refused: without them
// no node holds more than the bytes it was read from. Cameras write neither.
constexpr size_t kMaximumXmlFileSize = 64u * 1024u * 1024u;
constexpr size_t kMaximumXmlNodes = 100000;
constexpr size_t kMaximumXmlAttributesPerElement = 256;

// Our tree is a copy of libxml2's. Its copy may cost this multiple of the
// input's size, or the least budget when that is more (the nodes' own cost,
// bounded by their count, is a large multiple of the smallest documents).
constexpr size_t kXmlTreeBudgetMultiple = 4;
constexpr size_t kXmlTreeLeastBudget = 32u * 1024u * 1024u;

// Counts nodes and attributes over the bytes as they arrive, so a file that
// breaks a bound is refused after reading only as much of it as it takes.
class XmlBoundsScanner {
 public:
  // Empty while the bytes so far are within the bounds.
  const std::string& error() const { return error_; }

  bool scan(const char* bytes, size_t length) {
    for (size_t i = 0; i < length && error_.empty(); ++i) {
      if (afterOpening_.size() < kLongestDeclaration) {
        afterOpening_.push_back(bytes[i]);
        if (afterOpening_ == "!ENTITY" || afterOpening_ == "!ATTLIST") {
          error_ = "XML declares entities or attribute defaults";
        }
      }
      switch (bytes[i]) {
        case '<':
          afterOpening_.clear();
          attributes_ = 0;
          count(nodes_ < kMaximumXmlNodes, "XML has too many nodes");
          ++nodes_;
          break;
        case '&':
          count(nodes_ < kMaximumXmlNodes, "XML has too many nodes");
          ++nodes_;
          break;
        case '=':
          count(attributes_ < kMaximumXmlAttributesPerElement, "XML element has too many attributes");
          ++attributes_;
          break;
        default:
          break;
      }
    }
    return error_.empty();
  }

 private:
  void count(bool withinBound, const char* error) {
    if (!withinBound) {
      error_ = error;
    }
  }

  // The bytes after the last '<', as far as the longest refused declaration.
  static constexpr size_t kLongestDeclaration = 8;
  std::string afterOpening_ = std::string(kLongestDeclaration, ' ');
  size_t nodes_ = 0;
  size_t attributes_ = 0;
  std::string error_;
};

// Documents that begin as UTF-16, UCS-4 or EBCDIC would be decoded by the
// parser into characters the byte counts above do not see; cameras write
// UTF-8, so these are refused.
bool StartsInAnEncodingNotReadAsBytes(const std::string& bytes) {
  static constexpr std::string_view kSignatures[] = {
      {"\xFE\xFF", 2},         {"\xFF\xFE", 2},         {"\x00\x00\x00\x3C", 4}, {"\x3C\x00\x00\x00", 4},
      {"\x00\x3C\x00\x3F", 4}, {"\x3C\x00\x3F\x00", 4}, {"\x4C\x6F\xA7\x94", 4}, {"\x00\x00\xFE\xFF", 4},
  };
  return std::any_of(std::begin(kSignatures), std::end(kSignatures),
                     [&bytes](std::string_view signature) { return std::string_view(bytes).starts_with(signature); });
}

// Encodings in which every byte below 0x80 is the ASCII character, and no
// byte of a character written in several bytes is '<', '&' or '='. Others
// (UTF-16 or EBCDIC declared in the prolog, ISO-2022, UTF-7) are refused.
constexpr std::string_view kEncodingsReadAsBytes[] = {
    "UTF-8",        "UTF8",         "US-ASCII",     "ASCII",        "ISO-8859-1",   "ISO-8859-2",   "ISO-8859-3",
    "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",   "ISO-8859-8",   "ISO-8859-9",   "ISO-8859-10",
    "ISO-8859-11",  "ISO-8859-13",  "ISO-8859-14",  "ISO-8859-15",  "ISO-8859-16",  "LATIN1",       "WINDOWS-1250",
    "WINDOWS-1251", "WINDOWS-1252", "WINDOWS-1253", "WINDOWS-1254", "WINDOWS-1255", "WINDOWS-1256", "WINDOWS-1257",
    "WINDOWS-1258", "SHIFT_JIS",    "SJIS",         "EUC-JP",       "EUC-KR",       "GB2312",       "GBK",
    "BIG5",         "KOI8-R",
};

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
         });
}

// The encoding the parser is told to read the document with (it ignores the
// declaration itself): the declared one when it is read as bytes, UTF-8 when
// none is declared, nothing when the declared one is not read as bytes.
std::optional<std::string> EncodingToReadWith(const std::string& bytes) {
  std::string_view prolog(bytes);
  if (prolog.starts_with("\xEF\xBB\xBF")) prolog.remove_prefix(3);
  prolog = prolog.substr(0, 512);
  const size_t end = prolog.find("?>");
  if (!prolog.starts_with("<?xml") || end == std::string_view::npos) return "UTF-8";
  prolog = prolog.substr(0, end);
  const size_t key = prolog.find("encoding");
  if (key == std::string_view::npos) return "UTF-8";
  size_t at = prolog.find_first_not_of(" \t\r\n", key + 8);
  if (at == std::string_view::npos || prolog[at] != '=') return std::nullopt;
  at = prolog.find_first_not_of(" \t\r\n", at + 1);
  if (at == std::string_view::npos || (prolog[at] != '"' && prolog[at] != '\'')) return std::nullopt;
  const size_t close = prolog.find(prolog[at], at + 1);
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view declared = prolog.substr(at + 1, close - at - 1);
  for (const std::string_view known : kEncodingsReadAsBytes) {
    if (EqualIgnoringCase(declared, known)) return std::string(known);
  }
  return std::nullopt;
}

void AppendEscaped(std::string& out, const std::string& text, bool inAttribute) {
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        if (inAttribute) {
          out += "&quot;";
        } else {
          out.push_back(c);
        }
        break;
      default:
        out.push_back(c);
    }
  }
}

std::string Text(const xmlChar* text) {
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text));
}

// "prefix:name" for a name in a namespace with a prefix, else the name.
std::string QualifiedName(xmlNsPtr ns, const xmlChar* name) {
  const std::string prefix = ns != nullptr ? Text(ns->prefix) : std::string();
  return prefix.empty() ? Text(name) : prefix + ":" + Text(name);
}

bool IsWhitespaceOnly(const std::string& text) { return text.find_first_not_of(" \t\r\n") == std::string::npos; }

// What a node of our tree costs beyond its strings: the node, its shared
// pointer's control block and its slot in the parent's list.
constexpr size_t kXmlNodeCost = sizeof(XmlNode) + 64;

// Copies libxml2's tree into ours while the copy's cost stays within the
// budget; false when it would go beyond.
bool Convert(xmlNodePtr source, const std::shared_ptr<XmlNode>& target, size_t& budget) {
  const auto spend = [&budget](size_t cost) {
    if (cost > budget) {
      return false;
    }
    budget -= cost;
    return true;
  };
  for (xmlNodePtr child = source->children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_ELEMENT_NODE: {
        auto element = XmlNode::makeElement(QualifiedName(child->ns, child->name));
        if (!spend(kXmlNodeCost + element->name().size())) {
          return false;
        }
        // Namespace declarations are written first, as attributes.
        for (xmlNsPtr declaration = child->nsDef; declaration != nullptr; declaration = declaration->next) {
          const std::string prefix = Text(declaration->prefix);
          const std::string href = Text(declaration->href);
          if (!spend(sizeof(XmlNode::Attribute) + prefix.size() + href.size())) {
            return false;
          }
          element->addAttribute(prefix.empty() ? "xmlns" : "xmlns:" + prefix, href);
        }
        for (xmlAttrPtr attribute = child->properties; attribute != nullptr; attribute = attribute->next) {
          xmlChar* value = xmlNodeListGetString(child->doc, attribute->children, 1);
          const std::string name = QualifiedName(attribute->ns, attribute->name);
          const std::string text = Text(value);
          xmlFree(value);
          if (!spend(sizeof(XmlNode::Attribute) + name.size() + text.size())) {
            return false;
          }
          element->addAttribute(name, text);
        }
        if (!Convert(child, element, budget)) {
          return false;
        }
        target->addChild(element);
        break;
      }
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: {
        const std::string text = Text(child->content);
        if (!IsWhitespaceOnly(text)) {
          if (!spend(kXmlNodeCost + text.size())) {
            return false;
          }
          target->addChild(XmlNode::makeText(text));
        }
        break;
      }
      case XML_COMMENT_NODE: {
        const std::string text = Text(child->content);
        if (!spend(kXmlNodeCost + text.size())) {
          return false;
        }
        target->addChild(XmlNode::makeComment(text));
        break;
      }
      case XML_PI_NODE: {
        const std::string name = Text(child->name);
        const std::string text = Text(child->content);
        if (!spend(kXmlNodeCost + name.size() + text.size())) {
          return false;
        }
        target->addChild(XmlNode::makeProcessingInstruction(name, text));
        break;
      }
      default:
        // Entity references (never expanded), DTD nodes and the rest are left out.
        break;
    }
  }
  return true;
}

}  // namespace

std::shared_ptr<XmlNode> XmlNode::makeDocument() {
  return std::shared_ptr<XmlNode>(new XmlNode(XmlNodeKind::Document));
}

std::shared_ptr<XmlNode> XmlNode::makeElement(const std::string& name) {
  auto node = std::shared_ptr<XmlNode>(new XmlNode(XmlNodeKind::Element));
  node->name_ = name;
  return node;
}

std::shared_ptr<XmlNode> XmlNode::makeText(const std::string& text) {
  auto node = std::shared_ptr<XmlNode>(new XmlNode(XmlNodeKind::Text));
  node->text_ = text;
  return node;
}

std::shared_ptr<XmlNode> XmlNode::makeComment(const std::string& text) {
  auto node = std::shared_ptr<XmlNode>(new XmlNode(XmlNodeKind::Comment));
  node->text_ = text;
  return node;
}

std::shared_ptr<XmlNode> XmlNode::makeProcessingInstruction(const std::string& target, const std::string& data) {
  auto node = std::shared_ptr<XmlNode>(new XmlNode(XmlNodeKind::ProcessingInstruction));
  node->name_ = target;
  node->text_ = data;
  return node;
}

std::string XmlNode::stringValue() const {
  if (kind_ != XmlNodeKind::Element && kind_ != XmlNodeKind::Document) {
    return text_;
  }
  std::string out;
  for (const auto& child : children_) {
    if (child->kind_ == XmlNodeKind::Text || child->kind_ == XmlNodeKind::Element) {
      out += child->stringValue();
    }
  }
  return out;
}

void XmlNode::setStringValue(const std::string& value) {
  if (kind_ != XmlNodeKind::Element && kind_ != XmlNodeKind::Document) {
    text_ = value;
    return;
  }
  for (const auto& child : children_) {
    child->parent_.reset();
  }
  children_.clear();
  if (!value.empty()) {
    addChild(makeText(value));
  }
}

void XmlNode::addChild(const std::shared_ptr<XmlNode>& child) {
  if (!child || child.get() == this) {
    return;
  }
  child->detach();
  child->parent_ = weak_from_this();
  children_.push_back(child);
}

void XmlNode::detach() {
  auto parent = parent_.lock();
  if (!parent) {
    return;
  }
  auto& siblings = parent->children_;
  siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                [this](const std::shared_ptr<XmlNode>& node) { return node.get() == this; }),
                 siblings.end());
  parent_.reset();
}

std::optional<std::string> XmlNode::attributeForName(const std::string& name) const {
  for (const auto& [key, value] : attributes_) {
    if (key == name) {
      return value;
    }
  }
  return std::nullopt;
}

void XmlNode::addAttribute(const std::string& name, const std::string& value) {
  for (auto& attribute : attributes_) {
    if (attribute.first == name) {
      attribute.second = value;
      return;
    }
  }
  attributes_.emplace_back(name, value);
}

std::shared_ptr<XmlNode> XmlNode::rootElement() const {
  for (const auto& child : children_) {
    if (child->kind_ == XmlNodeKind::Element) {
      return child;
    }
  }
  return nullptr;
}

std::shared_ptr<XmlNode> XmlNode::nextSibling() const {
  auto parent = parent_.lock();
  if (!parent) {
    return nullptr;
  }
  const auto& siblings = parent->children_;
  for (size_t i = 0; i + 1 < siblings.size(); ++i) {
    if (siblings[i].get() == this) {
      return siblings[i + 1];
    }
  }
  return nullptr;
}

std::shared_ptr<XmlNode> XmlNode::nextNode() const {
  if (!children_.empty()) {
    return children_.front();
  }
  for (const XmlNode* node = this; node != nullptr;) {
    if (auto sibling = node->nextSibling()) {
      return sibling;
    }
    auto parent = node->parent_.lock();
    node = parent.get();
    // The parent stays alive through its own parent (or the caller's document).
  }
  return nullptr;
}

void XmlNode::write(std::string& out, bool expandEmptyElements) const {
  switch (kind_) {
    case XmlNodeKind::Document:
      out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
      for (const auto& child : children_) {
        child->write(out, expandEmptyElements);
        out += "\n";
      }
      break;
    case XmlNodeKind::Element:
      out += "<" + name_;
      for (const auto& [key, value] : attributes_) {
        out += " " + key + "=\"";
        AppendEscaped(out, value, true);
        out += "\"";
      }
      if (children_.empty() && !expandEmptyElements) {
        out += "/>";
        break;
      }
      out += ">";
      for (const auto& child : children_) {
        child->write(out, expandEmptyElements);
      }
      out += "</" + name_ + ">";
      break;
    case XmlNodeKind::Text:
      AppendEscaped(out, text_, false);
      break;
    case XmlNodeKind::Comment:
      out += "<!--" + text_ + "-->";
      break;
    case XmlNodeKind::ProcessingInstruction:
      out += "<?" + name_ + (text_.empty() ? "" : " " + text_) + "?>";
      break;
  }
}

std::string XmlNode::xmlString(bool expandEmptyElements) const {
  std::string out;
  write(out, expandEmptyElements);
  return out;
}

namespace {

XmlParseResult ParseBoundedXml(const std::string& bytes) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  const std::optional<std::string> encoding = EncodingToReadWith(bytes);
  if (StartsInAnEncodingNotReadAsBytes(bytes) || !encoding) {
    return {nullptr, "XML is not in an encoding read as bytes"};
  }
  // The parser reads the encoding chosen here, never one it would find in the
  // document, so it sees the characters the bounds were counted on.
  const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                      XML_PARSE_NOCDATA | XML_PARSE_IGNORE_ENC;
  xmlDocPtr parsed = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding->c_str(), options);
  if (parsed == nullptr) {
    return {nullptr, "XML could not be parsed"};
  }
  auto document = XmlNode::makeDocument();
  size_t budget = std::max(kXmlTreeBudgetMultiple * bytes.size(), kXmlTreeLeastBudget);
  const bool copied = Convert(reinterpret_cast<xmlNodePtr>(parsed), document, budget);
  xmlFreeDoc(parsed);
  if (!copied) {
    return {nullptr, "XML tree too large for its size"};
  }
  if (!document->rootElement()) {
    return {nullptr, "XML has no root element"};
  }
  return {document, ""};
}

}  // namespace

XmlParseResult ParseXmlData(const std::string& bytes) {
  if (bytes.size() > kMaximumXmlFileSize) {
    return {nullptr, "XML input too large"};
  }
  XmlBoundsScanner bounds;
  if (!bounds.scan(bytes.data(), bytes.size())) {
    return {nullptr, bounds.error()};
  }
  return ParseBoundedXml(bytes);
}

XmlParseResult ParseXmlFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {nullptr, "XML file could not be opened"};
  }
  // The bounds are counted as the file is read, so a hostile file is refused
  // after as much of it as breaks a bound, not after all of it.
  XmlBoundsScanner bounds;
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    const auto count = static_cast<size_t>(in.gcount());
    if (bytes.size() + count > kMaximumXmlFileSize) {
      return {nullptr, "XML file too large"};
    }
    if (!bounds.scan(buffer, count)) {
      return {nullptr, bounds.error()};
    }
    bytes.append(buffer, count);
  }
  if (in.bad()) {
    return {nullptr, "XML file could not be read"};
  }
  return ParseBoundedXml(bytes);
}

bool WriteXmlDocumentAtomically(const XmlNode& document, const std::string& path) {
  const std::string text = document.xmlString();
  return WriteFileIntoPlace(path, text.data(), text.size());
}

}  // namespace platform
