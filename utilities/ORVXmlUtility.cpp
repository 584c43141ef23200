/*
 * Loads XML files through the platform parser and answers questions about them, partly by walking
 * nodes and partly by matching the text that nodes serialise to. A tag lookup parses the file,
 * writes the tree to text once, picks the first node after the root whose text begins with the
 * tag, and returns its markup whole or with the tags cut out; a quoted value can then be cut from
 * that text. No state is kept between calls, so each lookup by path parses its file again. Only
 * removeXMLNode writes a file; the other edits change nodes in memory.
 */
#include "utilities/ORVXmlUtility.h"

#include <strings.h>

#include <algorithm>

using platform::XmlNode;
using platform::XmlNodeKind;

namespace {

// The white-space-and-newline set of the platform's strings: the Unicode
// space, line and paragraph separators (categories Zs, Zl, Zp), the ASCII
// controls tab to carriage return, and NEXT LINE.
bool IsWhiteSpaceOrNewline(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680) return true;
  if (c >= 0x2000 && c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Start of the UTF-8 sequence that ends at `end` (at most four bytes back).
size_t LastCodePointStart(const std::string& text, size_t end) {
  // The end must be above zero, because end - 1 would wrap. The loop steps back over continuation
  // bytes (10xxxxxx): for the bytes C3 A9 it moves from A9 to C3.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  return start;
}

// The code point of the bytes [start, end); a malformed sequence decodes as
// U+FFFD, which is not white space.
char32_t DecodeCodePoint(const std::string& text, size_t start, size_t end) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const size_t length = end - start;
  const unsigned char lead = byte(start);
  // The leading one bits of the first byte announce the sequence length; 0 marks a byte that
  // cannot start a sequence. A length that differs from the bytes at hand is malformed.
  size_t expected = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
  if (expected != length) return 0xFFFD;
  if (length == 1) return lead;
  // The mask keeps the payload bits of the first byte, 0x1F for two bytes and 0x0F for three. C2
  // A0 gives 0x02, then 0x02 << 6 | 0x20 = 0xA0, the no-break space.
  char32_t c = lead & (0x7F >> length);
  for (size_t i = start + 1; i < end; ++i) c = (c << 6) | (byte(i) & 0x3F);
  return c;
}

bool BeginsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

// Every occurrence of `what` replaced, in one pass over the text.
std::string ReplacingAll(const std::string& text, const std::string& what, const std::string& with) {
  // An empty search text is found at every position without moving forward, so the loop below
  // would not end.
  if (what.empty()) {
    return text;
  }
  std::string out;
  out.reserve(text.size());
  size_t from = 0;
  // The search resumes behind the match in the source text, so inserted text is not searched
  // again.
  for (size_t at; (at = text.find(what, from)) != std::string::npos; from = at + what.size()) {
    out.append(text, from, at - from);
    out += with;
  }
  out.append(text, from, std::string::npos);
  return out;
}

// Lists parents before their children, in document order. The recursion goes as deep as the tree.
void AppendDescendants(const ORVXmlUtility::Node& node, ORVXmlUtility::NodeList& list) {
  for (const auto& child : node->children()) {
    list.push_back(child);
    AppendDescendants(child, list);
  }
}

}  // namespace

std::shared_ptr<ORVXmlUtility> ORVXmlUtility::xmlUtility() { return std::make_shared<ORVXmlUtility>(); }

// Nearest ancestor first, ending with the topmost node, which is the document node for an attached
// element. The element itself is not listed, and a null element gives an empty list.
ORVXmlUtility::NodeList ORVXmlUtility::ancestorsForElement(const Node& node) const {
  NodeList ancestors;
  for (Node parent = node ? node->parent() : nullptr; parent; parent = parent->parent()) {
    ancestors.push_back(parent);
  }
  return ancestors;
}

ORVXmlUtility::Node ORVXmlUtility::nearestElementWithAttribute(const std::string& attributeName,
                                                               const Node& forElement) const {
  // The search starts at the element itself, so its own attribute wins over that of an ancestor.
  for (Node node = forElement; node; node = node->parent()) {
    if (node->kind() == XmlNodeKind::Element && node->attributeForName(attributeName)) {
      return node;
    }
  }
  return nullptr;
}

std::string ORVXmlUtility::spacedXmlStringForElement(const Node& element, int32_t withDepth) const {
  if (!element) {
    return "";
  }
  const std::string xml = element->xmlString();
  std::vector<std::string> pieces;
  size_t start = 0;
  // Each piece is the text behind one "<", up to the next. "<a><b/></a>" splits into "", "a>",
  // "b/>" and "/a>".
  for (size_t at; (at = xml.find('<', start)) != std::string::npos; start = at + 1) {
    pieces.push_back(xml.substr(start, at - start));
  }
  pieces.push_back(xml.substr(start));

  const auto tabs = [](int32_t depth) { return std::string(depth > 0 ? static_cast<size_t>(depth) : 0, '\t'); };
  std::string out;
  if (pieces.size() != 1) {
    int32_t depth = withDepth;
    // The last piece is left out because each step looks at the piece after it.
    for (size_t i = 0; i + 1 < pieces.size(); ++i) {
      const std::string& piece = pieces[i];
      if (piece.empty()) {
        continue;
      }
      const bool closing = piece[0] == '/';
      const bool nextClosing = !pieces[i + 1].empty() && pieces[i + 1][0] == '/';
      const bool previousClosing = i > 0 && !pieces[i - 1].empty() && pieces[i - 1][0] == '/';
      // A closing tag is indented only when it follows another closing tag and so begins a line;
      // after an opening tag it stays on that line, as in "<t>hello</t>".
      if ((previousClosing || !closing) && depth > 0) {
        out += tabs(depth);
      }
      out += "<" + piece;
      if (closing || !nextClosing) {
        out += "\n";
      }
      // Depth grows between two opening tags and shrinks between two closing ones. For
      // "<a><b/></a>" at depth 0, "<a>" ends its line and raises the depth to 1, and "<b/>" gets
      // one tab but no line break, since a closing tag follows.
      if (!closing && !nextClosing) {
        ++depth;
      } else if (closing && nextClosing) {
        depth = depth > 0 ? depth - 1 : 0;
      }
    }
  }
  out += tabs(withDepth) + "<" + pieces.back();
  return out;
}

std::string ORVXmlUtility::removeLeadingAndTrailingWhiteSpaceFromString(const std::string& text) const {
  size_t end = text.size();
  while (end > 0) {
    // Steps by code point, not by byte: "à" is C3 A0, and its last byte alone would pass for a
    // no-break space.
    const size_t start = LastCodePointStart(text, end);
    if (!IsWhiteSpaceOrNewline(DecodeCodePoint(text, start, end))) break;
    end = start;
  }
  return text.substr(0, end);
}

void ORVXmlUtility::updateValueForChildWithName(const std::string& name, const Node& inElement,
                                                const std::string& newValue) {
  // Only the first child element of that name changes; without one the call does nothing.
  if (Node child = childNodeWithName(name, inElement)) {
    child->setStringValue(newValue);
  }
}

ORVXmlUtility::Node ORVXmlUtility::xmlDocumentForXmlFile(const std::string& path) {
  const auto result = platform::ParseXmlFile(path);
  // Any error text rejects the load, even if the parser also delivered a document.
  return result.error.empty() ? result.document : nullptr;
}

std::optional<std::string> ORVXmlUtility::findXmlTagInfo(const std::string& tag, const std::string& fromFile) {
  return findXmlTagInfo(tag, fromFile, std::nullopt);
}

std::optional<std::string> ORVXmlUtility::findXmlTagInfo(const std::string& tag, const std::string& fromFile,
                                                         const std::optional<std::string>& withDescriptor) {
  const Node document = xmlDocumentForXmlFile(fromFile);
  if (!document) {
    return std::nullopt;
  }
  const auto line = findTagLine(tag, document, withDescriptor);
  // With a descriptor, even an empty one, the whole markup of the node is returned, ready for
  // stripValueFromInfo. Without one, only the text left after cutting the tags is returned.
  if (!line || withDescriptor) {
    return line;
  }
  // The tag is cut exactly as given. "<start_tc" turns "<start_tc>01:00:00:00</start_tc>" into
  // ">01:00:00:00>", so callers pass the ">" as well to get the bare value.
  const std::string closingTag = ReplacingAll(tag, "<", "</");
  return ReplacingAll(ReplacingAll(*line, tag, ""), closingTag, "");
}

std::optional<std::string> ORVXmlUtility::stripValueFromInfo(const std::optional<std::string>& info,
                                                             const std::string& withValueDescriptor) {
  if (!info) {
    return std::nullopt;
  }
  const size_t at = info->find(withValueDescriptor);
  if (at == std::string::npos) {
    return std::nullopt;
  }
  // The search begins at the start of the descriptor, not behind it, so a descriptor that already
  // ends in a quote, such as startTc=", works the same as startTc=.
  const size_t open = info->find('"', at);
  if (open == std::string::npos) {
    return std::nullopt;
  }
  const size_t close = info->find('"', open + 1);
  if (close == std::string::npos) {
    return std::nullopt;
  }
  return info->substr(open + 1, close - open - 1);
}

ORVXmlUtility::Node ORVXmlUtility::childNodeWithName(const std::string& name, const Node& fromParent) {
  if (!fromParent) {
    return nullptr;
  }
  for (const auto& child : fromParent->children()) {
    if (child->kind() == XmlNodeKind::Element && child->name() == name) {
      return child;
    }
  }
  return nullptr;
}

ORVXmlUtility::Node ORVXmlUtility::nodeWithName(const std::string& name, const std::string& fromXmlfile) {
  const Node document = platform::ParseXmlFile(fromXmlfile).document;
  const Node root = document ? document->rootElement() : nullptr;
  // Starts behind the root element, so the root itself is never returned.
  for (Node node = root ? root->nextNode() : nullptr; node; node = node->nextNode()) {
    if (node->kind() == XmlNodeKind::Element && node->name() == name) {
      return node;
    }
  }
  return nullptr;
}

ORVXmlUtility::NodeList ORVXmlUtility::allDescendantsForNode(const Node& node) {
  NodeList list;
  if (node) {
    AppendDescendants(node, list);
  }
  return list;
}

platform::Dictionary ORVXmlUtility::leafKeysAndValuesFromXmlFile(const std::string& path) {
  platform::Dictionary values;
  const Node document = xmlDocumentForXmlFile(path);
  if (!document) {
    return values;
  }
  for (const auto& node : allDescendantsForNode(document->rootElement())) {
    // An empty element is a leaf too: its string value is stored under its parent's name, and it
    // gets no key of its own.
    if (node->childCount() == 0) {
      if (const Node parent = node->parent()) {
        values.set(parent->name(), platform::Value(node->stringValue()));
      }
    }
  }
  return values;
}

std::optional<std::string> ORVXmlUtility::findTagLine(const std::string& tag, const Node& fromDocument,
                                                      const std::optional<std::string>& withValueDescriptor) {
  const Node root = fromDocument ? fromDocument->rootElement() : nullptr;
  if (!root) {
    return std::nullopt;
  }
  // Each node's XML text is its range in the text of the whole tree, written
  // once; the nodes after the root element follow it in document order.
  Node top = fromDocument;
  while (const Node parent = top->parent()) top = parent;
  std::vector<XmlNode::TextRange> ranges;
  const std::string text = top->xmlStringWithRanges(ranges);
  // Where the descriptor occurs, in order: a node contains it when the first
  // occurrence at or after its start also ends inside it.
  std::vector<size_t> occurrences;
  if (withValueDescriptor && !withValueDescriptor->empty()) {
    for (size_t at = text.find(*withValueDescriptor); at != std::string::npos;
         at = text.find(*withValueDescriptor, at + 1)) {
      // Positions are collected in ascending order, which the binary search below relies on.
      // Overlapping matches count, since the search resumes one character further on.
      occurrences.push_back(at);
    }
  }
  const auto containsDescriptor = [&](const XmlNode::TextRange& range) {
    if (!withValueDescriptor || withValueDescriptor->empty()) return true;
    // Testing one occurrence is enough: all have the same length, so if the first at or after the
    // node's start ends beyond the node, later ones do too.
    const auto first = std::lower_bound(occurrences.begin(), occurrences.end(), range.begin);
    return first != occurrences.end() && *first + withValueDescriptor->size() <= range.end;
  };
  auto range = std::find_if(ranges.begin(), ranges.end(),
                            [&](const XmlNode::TextRange& each) { return each.node == root.get(); });
  if (range == ranges.end()) {
    return std::nullopt;
  }
  // Steps past the root before the first test, so the root never matches. Of nested matches the
  // outermost is returned, because it comes first.
  for (++range; range != ranges.end(); ++range) {
    // The length test keeps a match from running beyond the node into the text that follows it.
    const bool beginsWithTag =
        range->end - range->begin >= tag.size() && text.compare(range->begin, tag.size(), tag) == 0;
    if (beginsWithTag && containsDescriptor(*range)) {
      return text.substr(range->begin, range->end - range->begin);
    }
  }
  return std::nullopt;
}

bool ORVXmlUtility::removeXMLNode(const std::string& name, const std::string& fromFile, bool tagIsHeader) {
  const Node document = platform::ParseXmlFile(fromFile).document;
  if (!document) {
    return false;
  }
  // The ">" is part of the match, so an element written with attributes or as <name/> is not
  // found.
  const std::string openingTag = "<" + name + ">";
  const Node root = document->rootElement();
  for (Node node = root->nextNode(); node; node = node->nextNode()) {
    if (BeginsWith(node->xmlString(), openingTag)) {
      // The node after it in document order is its first child if it has one, not its next
      // sibling.
      const Node doomed = tagIsHeader ? node : node->nextNode();
      if (doomed) {
        doomed->detach();
      }
      break;
    }
  }
  // The file is rewritten even when nothing matched; the result tells whether writing worked, not
  // whether a node was removed.
  return platform::WriteXmlDocumentAtomically(*document, fromFile);
}

ORVXmlUtility::Node ORVXmlUtility::createElementWithName(const std::string& name,
                                                         const std::vector<std::optional<std::string>>* withAttributes,
                                                         const std::vector<std::optional<std::string>>* values,
                                                         const std::optional<std::string>& andStringValue) {
  Node element = XmlNode::makeElement(name);
  // Attributes are set only when both lists are present and equally long; otherwise none are. A
  // pair with either side missing is skipped.
  if (withAttributes && values && withAttributes->size() == values->size()) {
    for (size_t i = 0; i < withAttributes->size(); ++i) {
      if ((*withAttributes)[i] && (*values)[i]) {
        element->addAttribute(*(*withAttributes)[i], *(*values)[i]);
      }
    }
  }
  if (andStringValue) {
    element->setStringValue(*andStringValue);
  }
  return element;
}

void ORVXmlUtility::recursivleyFindChildNodeFromParent(const Node& parent, const std::string& withTagDescription,
                                                       NodeList& placeIntoArray) {
  if (!parent) {
    return;
  }
  for (const auto& child : parent->children()) {
    const std::string xml = child->xmlString(true);
    if (xml.size() >= withTagDescription.size() &&
        strncasecmp(xml.c_str(), withTagDescription.c_str(), withTagDescription.size()) == 0) {
      placeIntoArray.push_back(child);
    }
    // A match does not end the descent, so matches nested in it are added as well. The list is
    // appended to, never cleared.
    recursivleyFindChildNodeFromParent(child, withTagDescription, placeIntoArray);
  }
}

ORVXmlUtility::NodeList ORVXmlUtility::nodesWithCompleteTagDescription(const std::string& tagDescription,
                                                                       const std::string& fromFile) {
  NodeList list;
  // The search starts at the document node, so here the root element can match too. A null
  // document leaves the list empty.
  recursivleyFindChildNodeFromParent(platform::ParseXmlFile(fromFile).document, tagDescription, list);
  return list;
}
