#include "platform/system/xml_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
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
// Before parsing, the file's size is checked and the bytes are scanned the
// way the parser reads them (the input is read as UTF-8 or as the encoding it
// declares when that is one in which '<', '&', '=', quotes and '>' are those
// bytes wherever they stand):
// - every element, comment, processing instruction and entity reference
//   starts with '<' or '&', so their count bounds the nodes of both trees;
// - an element's attributes are the '=' inside its start tag, outside the
//   quoted values; an '=' in text or in a value is no attribute.
// Declarations of entities and attribute defaults are refused: without them
// no node holds more than the bytes it was read from. Cameras write neither.
// While parsing, what libxml2 builds is counted from the parser's own events
// and parsing stops once its tree would cost more than its budget.
constexpr size_t kMaximumXmlFileSize = 16u * 1024u * 1024u;
constexpr size_t kMaximumXmlNodes = 100000;
constexpr size_t kMaximumXmlAttributesPerElement = 256;

// Each tree, libxml2's and our copy of it, may cost a multiple of the
// input's size, or the least budget when that is more (the nodes' own cost,
// bounded by their count, is a large multiple of the smallest documents).
// libxml2 also keeps a copy of the input while it parses.
constexpr size_t kLibxmlTreeBudgetMultiple = 3;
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
      const char c = bytes[i];
      if (afterOpening_.size() < kLongestDeclaration) {
        afterOpening_.push_back(c);
        if (afterOpening_ == "!ENTITY" || afterOpening_ == "!ATTLIST") {
          error_ = "XML declares entities or attribute defaults";
        }
      }
      // A '<' starts new markup wherever it stands: the parser ends a start
      // tag, and the attributes it has read, at a '<' inside a value too.
      if (c == '<') {
        afterOpening_.clear();
        attributes_ = 0;
        state_ = State::TagOpened;
        count(nodes_ < kMaximumXmlNodes, "XML has too many nodes");
        ++nodes_;
        continue;
      }
      if (c == '&') {
        count(nodes_ < kMaximumXmlNodes, "XML has too many nodes");
        ++nodes_;
        continue;
      }
      switch (state_) {
        case State::Text:
          break;
        case State::TagOpened:
          // End tags, comments, declarations and instructions hold no attributes.
          state_ = c == '/' || c == '!' || c == '?' ? State::Markup : State::StartTag;
          break;
        case State::Markup:
          if (c == '>') state_ = State::Text;
          break;
        case State::StartTag:
          if (c == '=') {
            count(attributes_ < kMaximumXmlAttributesPerElement, "XML element has too many attributes");
            ++attributes_;
            state_ = State::AfterEquals;
          } else if (c == '>') {
            state_ = State::Text;
          }
          break;
        case State::AfterEquals:
          if (c == '"' || c == '\'') {
            quote_ = c;
            state_ = State::Value;
          } else if (c == '>') {
            state_ = State::Text;
          } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n') {
            state_ = State::StartTag;
          }
          break;
        case State::Value:
          if (c == quote_) state_ = State::StartTag;
          break;
      }
    }
    return error_.empty();
  }

 private:
  enum class State { Text, TagOpened, Markup, StartTag, AfterEquals, Value };

  void count(bool withinBound, const char* error) {
    if (!withinBound) {
      error_ = error;
    }
  }

  // The bytes after the last '<', as far as the longest refused declaration.
  static constexpr size_t kLongestDeclaration = 8;
  std::string afterOpening_ = std::string(kLongestDeclaration, ' ');
  State state_ = State::Text;
  char quote_ = '"';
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

void XmlNode::write(std::string& out, bool expandEmptyElements, std::vector<TextRange>* ranges) const {
  size_t slot = 0;
  if (ranges) {
    slot = ranges->size();
    ranges->push_back({this, out.size(), out.size()});
  }
  switch (kind_) {
    case XmlNodeKind::Document:
      out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
      for (const auto& child : children_) {
        child->write(out, expandEmptyElements, ranges);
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
        child->write(out, expandEmptyElements, ranges);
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
  if (ranges) (*ranges)[slot].end = out.size();
}

std::string XmlNode::xmlString(bool expandEmptyElements) const {
  std::string out;
  write(out, expandEmptyElements);
  return out;
}

std::string XmlNode::xmlStringWithRanges(std::vector<TextRange>& ranges) const {
  ranges.clear();
  std::string out;
  write(out, false, &ranges);
  return out;
}

namespace {

// What libxml2's tree costs, counted from the parser's events: each node and
// attribute record with its allocation, and the text it holds. The SAX2
// handlers that build the tree run only while the budget lasts; then the
// parser is stopped, so a hostile file costs its budget and no more.
constexpr size_t kLibxmlNodeCost = sizeof(xmlNode) + 48;
constexpr size_t kLibxmlAttributeCost = sizeof(xmlAttr) + sizeof(xmlNode) + 96;

struct LibxmlTally {
  size_t budget = 0;
  std::string error;
  startElementNsSAX2Func startElement = nullptr;
  charactersSAXFunc characters = nullptr;
  commentSAXFunc comment = nullptr;
  processingInstructionSAXFunc instruction = nullptr;
  referenceSAXFunc reference = nullptr;

  static LibxmlTally& of(void* context) {
    return *static_cast<LibxmlTally*>(static_cast<xmlParserCtxtPtr>(context)->_private);
  }
  // False, with the parser stopped, when the cost goes beyond the budget.
  bool spend(void* context, size_t cost, const char* error = "XML tree too large for its size") {
    if (this->error.empty() && cost <= budget) {
      budget -= cost;
      return true;
    }
    if (this->error.empty()) this->error = error;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(context));
    return false;
  }
};

size_t Length(const xmlChar* text) { return text == nullptr ? 0 : std::strlen(reinterpret_cast<const char*>(text)); }

void CountedStartElement(void* context, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                         int namespaceCount, const xmlChar** namespaces, int attributeCount, int defaulted,
                         const xmlChar** attributes) {
  auto& tally = LibxmlTally::of(context);
  if (attributeCount < 0 || static_cast<size_t>(attributeCount) > kMaximumXmlAttributesPerElement) {
    tally.spend(context, SIZE_MAX, "XML element has too many attributes");
    return;
  }
  size_t cost = kLibxmlNodeCost + Length(localname);
  for (int i = 0; i < namespaceCount; ++i)
    cost += kLibxmlNodeCost + Length(namespaces[2 * i]) + Length(namespaces[2 * i + 1]);
  // Each attribute: localname, prefix, URI, value start, value end.
  for (int i = 0; i < attributeCount; ++i)
    cost += kLibxmlAttributeCost + Length(attributes[5 * i]) +
            static_cast<size_t>(attributes[5 * i + 4] - attributes[5 * i + 3]);
  if (!tally.spend(context, cost)) return;
  tally.startElement(context, localname, prefix, uri, namespaceCount, namespaces, attributeCount, defaulted,
                     attributes);
}

void CountedCharacters(void* context, const xmlChar* text, int length) {
  auto& tally = LibxmlTally::of(context);
  if (tally.spend(context, kLibxmlNodeCost + static_cast<size_t>(std::max(length, 0))))
    tally.characters(context, text, length);
}

void CountedComment(void* context, const xmlChar* text) {
  auto& tally = LibxmlTally::of(context);
  if (tally.spend(context, kLibxmlNodeCost + Length(text))) tally.comment(context, text);
}

void CountedInstruction(void* context, const xmlChar* target, const xmlChar* data) {
  auto& tally = LibxmlTally::of(context);
  if (tally.spend(context, kLibxmlNodeCost + Length(target) + Length(data))) tally.instruction(context, target, data);
}

void CountedReference(void* context, const xmlChar* name) {
  auto& tally = LibxmlTally::of(context);
  if (tally.spend(context, kLibxmlNodeCost + Length(name))) tally.reference(context, name);
}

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
  // document, so it sees the characters the bounds were counted on. Without
  // XML_PARSE_HUGE it keeps its own limits on depth and on the length of
  // names and texts.
  const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                      XML_PARSE_NOCDATA | XML_PARSE_IGNORE_ENC | XML_PARSE_NOBLANKS | XML_PARSE_COMPACT;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (context == nullptr || context->sax == nullptr) {
    if (context != nullptr) xmlFreeParserCtxt(context);
    return {nullptr, "XML could not be parsed"};
  }
  LibxmlTally tally;
  tally.budget = std::max(kLibxmlTreeBudgetMultiple * bytes.size(), kXmlTreeLeastBudget);
  xmlSAXHandler& sax = *context->sax;
  tally.startElement = sax.startElementNs;
  tally.characters = sax.characters;
  tally.comment = sax.comment;
  tally.instruction = sax.processingInstruction;
  tally.reference = sax.reference;
  if (!tally.startElement || !tally.characters || !tally.comment || !tally.instruction || !tally.reference) {
    xmlFreeParserCtxt(context);
    return {nullptr, "XML could not be parsed"};
  }
  sax.startElementNs = CountedStartElement;
  sax.characters = CountedCharacters;
  sax.cdataBlock = CountedCharacters;
  sax.comment = CountedComment;
  sax.processingInstruction = CountedInstruction;
  sax.reference = CountedReference;
  context->_private = &tally;
  xmlDocPtr parsed =
      xmlCtxtReadMemory(context, bytes.data(), static_cast<int>(bytes.size()), nullptr, encoding->c_str(), options);
  xmlFreeParserCtxt(context);
  if (!tally.error.empty()) {
    if (parsed != nullptr) xmlFreeDoc(parsed);
    return {nullptr, tally.error};
  }
  if (parsed == nullptr) {
    return {nullptr, "XML could not be parsed"};
  }
  auto document = XmlNode::makeDocument();
  size_t ourBudget = std::max(kXmlTreeBudgetMultiple * bytes.size(), kXmlTreeLeastBudget);
  const bool copied = Convert(reinterpret_cast<xmlNodePtr>(parsed), document, ourBudget);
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
  // Opened without waiting, so a pipe or a device put in a sidecar's place
  // never blocks the reader; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    return {nullptr, "XML file could not be opened"};
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return {nullptr, "XML file is not a regular file"};
  }
  // The size is checked before anything is read.
  if (static_cast<uint64_t>(info.st_size) > kMaximumXmlFileSize) {
    ::close(fd);
    return {nullptr, "XML file too large"};
  }
  // The bounds are counted as the file is read, so a hostile file is refused
  // after as much of it as breaks a bound, not after all of it; a file that
  // grows while it is read is refused at the size bound all the same.
  XmlBoundsScanner bounds;
  std::string bytes;
  bytes.reserve(static_cast<size_t>(info.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return {nullptr, "XML file could not be read"};
    }
    if (got == 0) break;
    const auto count = static_cast<size_t>(got);
    if (bytes.size() + count > kMaximumXmlFileSize) {
      ::close(fd);
      return {nullptr, "XML file too large"};
    }
    if (!bounds.scan(buffer, count)) {
      ::close(fd);
      return {nullptr, bounds.error()};
    }
    bytes.append(buffer, count);
  }
  ::close(fd);
  return ParseBoundedXml(bytes);
}

bool WriteXmlDocumentAtomically(const XmlNode& document, const std::string& path) {
  const std::string text = document.xmlString();
  return WriteFileIntoPlace(path, text.data(), text.size());
}

}  // namespace platform
