#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A small XML document tree. Files are parsed by libxml2 in recover mode
// (malformed markup is repaired where it can be), without network access,
// DTD loading or entity expansion. Text nodes holding only whitespace are
// dropped while parsing, so a node's next node in document order is the next
// piece of markup or real text. Input is read as UTF-8 or a declared encoding
// in which markup is ASCII (ISO-8859, Windows, Shift_JIS, …); a document with more
// nodes or more attributes on one element than any camera writes, or whose
// tree would cost more than a small multiple of its size, is refused with an
// error before it is parsed in full.
namespace platform {

enum class XmlNodeKind { Document, Element, Text, Comment, ProcessingInstruction };

class XmlNode : public std::enable_shared_from_this<XmlNode> {
 public:
  using Attribute = std::pair<std::string, std::string>;

  static std::shared_ptr<XmlNode> makeDocument();
  static std::shared_ptr<XmlNode> makeElement(const std::string& name);
  static std::shared_ptr<XmlNode> makeText(const std::string& text);
  static std::shared_ptr<XmlNode> makeComment(const std::string& text);
  static std::shared_ptr<XmlNode> makeProcessingInstruction(const std::string& target, const std::string& data);

  XmlNodeKind kind() const { return kind_; }
  // Element name or processing-instruction target; empty for other kinds.
  const std::string& name() const { return name_; }

  // Text of a text or comment node; for an element or document, the text of
  // all descendant text nodes in order.
  std::string stringValue() const;
  // An element's or document's children are replaced by one text node; other
  // kinds change their own text.
  void setStringValue(const std::string& value);

  const std::vector<std::shared_ptr<XmlNode>>& children() const { return children_; }
  size_t childCount() const { return children_.size(); }
  std::shared_ptr<XmlNode> parent() const { return parent_.lock(); }
  void addChild(const std::shared_ptr<XmlNode>& child);
  // Takes the node out of its parent; it keeps its own content.
  void detach();

  const std::vector<Attribute>& attributes() const { return attributes_; }
  std::optional<std::string> attributeForName(const std::string& name) const;
  // Adds the attribute, or replaces the value of one with the same name.
  void addAttribute(const std::string& name, const std::string& value);

  // The document's first element child.
  std::shared_ptr<XmlNode> rootElement() const;

  // The node after this one in document order: the first child, else the next
  // sibling, else the next sibling of the nearest ancestor that has one.
  std::shared_ptr<XmlNode> nextNode() const;

  // The node written as XML: an element as <name a="v">content</name>, or
  // <name/> when it has no children (expanded to <name></name> with
  // expandEmptyElements). A document is written with an XML declaration.
  std::string xmlString(bool expandEmptyElements = false) const;

  // Where one node's XML text lies in the text of a node above it.
  struct TextRange {
    const XmlNode* node;
    size_t begin;
    size_t end;
  };
  // xmlString(), with the range each node of the subtree (this one included)
  // takes in it, in document order: each range holds exactly that node's
  // xmlString(). One pass, so a search of every node's text costs the size of
  // the text once rather than once per level of nesting.
  std::string xmlStringWithRanges(std::vector<TextRange>& ranges) const;

 private:
  explicit XmlNode(XmlNodeKind kind) : kind_(kind) {}
  void write(std::string& out, bool expandEmptyElements, std::vector<TextRange>* ranges = nullptr) const;
  std::shared_ptr<XmlNode> nextSibling() const;

  XmlNodeKind kind_;
  std::string name_;
  std::string text_;
  std::vector<Attribute> attributes_;
  std::vector<std::shared_ptr<XmlNode>> children_;
  std::weak_ptr<XmlNode> parent_;
};

struct XmlParseResult {
  std::shared_ptr<XmlNode> document;  // nil when nothing usable was parsed
  std::string error;                  // empty when the document was parsed
};

// A document results when parsing (with repairs) yields a root element.
XmlParseResult ParseXmlData(const std::string& bytes);
XmlParseResult ParseXmlFile(const std::string& path);

// Writes the document's XML text to the path through a temporary file and a
// rename, so a failed write leaves the old file whole.
bool WriteXmlDocumentAtomically(const XmlNode& document, const std::string& path);

}  // namespace platform
