#include "platform/system/xml_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <libxml/parser.h>
#include <libxml/tree.h>

#include "platform/system/file_tree.h"

namespace platform {
namespace {

// Sidecar files are small; a file beyond this is refused rather than read.
constexpr size_t kMaximumXmlFileSize = 64u * 1024u * 1024u;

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

void Convert(xmlNodePtr source, const std::shared_ptr<XmlNode>& target) {
  for (xmlNodePtr child = source->children; child != nullptr; child = child->next) {
    switch (child->type) {
      case XML_ELEMENT_NODE: {
        auto element = XmlNode::makeElement(QualifiedName(child->ns, child->name));
        // Namespace declarations are written first, as attributes.
        for (xmlNsPtr declaration = child->nsDef; declaration != nullptr; declaration = declaration->next) {
          const std::string prefix = Text(declaration->prefix);
          element->addAttribute(prefix.empty() ? "xmlns" : "xmlns:" + prefix, Text(declaration->href));
        }
        for (xmlAttrPtr attribute = child->properties; attribute != nullptr; attribute = attribute->next) {
          xmlChar* value = xmlNodeListGetString(child->doc, attribute->children, 1);
          element->addAttribute(QualifiedName(attribute->ns, attribute->name), Text(value));
          xmlFree(value);
        }
        Convert(child, element);
        target->addChild(element);
        break;
      }
      case XML_TEXT_NODE:
      case XML_CDATA_SECTION_NODE: {
        const std::string text = Text(child->content);
        if (!IsWhitespaceOnly(text)) {
          target->addChild(XmlNode::makeText(text));
        }
        break;
      }
      case XML_COMMENT_NODE:
        target->addChild(XmlNode::makeComment(Text(child->content)));
        break;
      case XML_PI_NODE:
        target->addChild(XmlNode::makeProcessingInstruction(Text(child->name), Text(child->content)));
        break;
      default:
        // Entity references (never expanded), DTD nodes and the rest are left out.
        break;
    }
  }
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

XmlParseResult ParseXmlData(const std::string& bytes) {
  static const bool initialised = [] {
    xmlInitParser();
    return true;
  }();
  (void)initialised;
  if (bytes.size() > kMaximumXmlFileSize) {
    return {nullptr, "XML input too large"};
  }
  const int options = XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
  xmlDocPtr parsed = xmlReadMemory(bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr, options);
  if (parsed == nullptr) {
    return {nullptr, "XML could not be parsed"};
  }
  auto document = XmlNode::makeDocument();
  Convert(reinterpret_cast<xmlNodePtr>(parsed), document);
  xmlFreeDoc(parsed);
  if (!document->rootElement()) {
    return {nullptr, "XML has no root element"};
  }
  return {document, ""};
}

XmlParseResult ParseXmlFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return {nullptr, "XML file could not be opened"};
  }
  std::string bytes;
  char buffer[65536];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    bytes.append(buffer, static_cast<size_t>(in.gcount()));
    if (bytes.size() > kMaximumXmlFileSize) {
      return {nullptr, "XML file too large"};
    }
  }
  if (in.bad()) {
    return {nullptr, "XML file could not be read"};
  }
  return ParseXmlData(bytes);
}

bool WriteXmlDocumentAtomically(const XmlNode& document, const std::string& path) {
  const std::string text = document.xmlString();
  return WriteFileAtomically(path, text.data(), text.size());
}

}  // namespace platform
