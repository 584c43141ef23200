#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/value.h"
#include "platform/system/xml_document.h"

// Reads small facts out of camera sidecar XML files by text matching on
// serialised nodes, plus a handful of document-tree operations. Files are
// loaded with repairs of malformed markup; text nodes holding only
// whitespace are not part of the loaded tree.
class ORVXmlUtility {
 public:
  using Node = std::shared_ptr<platform::XmlNode>;
  using NodeList = std::vector<Node>;

  static std::shared_ptr<ORVXmlUtility> xmlUtility();

  NodeList ancestorsForElement(const Node& node) const;
  Node nearestElementWithAttribute(const std::string& attributeName, const Node& forElement) const;
  std::string spacedXmlStringForElement(const Node& element, int32_t withDepth) const;
  // Removes the trailing run of whitespace and newlines only.
  std::string removeLeadingAndTrailingWhiteSpaceFromString(const std::string& text) const;

  static void updateValueForChildWithName(const std::string& name, const Node& inElement, const std::string& newValue);
  static Node xmlDocumentForXmlFile(const std::string& path);
  static std::optional<std::string> findXmlTagInfo(const std::string& tag, const std::string& fromFile);
  static std::optional<std::string> findXmlTagInfo(const std::string& tag, const std::string& fromFile,
                                                   const std::optional<std::string>& withDescriptor);
  static std::optional<std::string> stripValueFromInfo(const std::optional<std::string>& info,
                                                       const std::string& withValueDescriptor);
  static Node childNodeWithName(const std::string& name, const Node& fromParent);
  static Node nodeWithName(const std::string& name, const std::string& fromXmlfile);
  static NodeList allDescendantsForNode(const Node& node);
  // Leaf texts keyed by their parent element's name (a later leaf replaces
  // an earlier one); empty when the file cannot be loaded.
  static platform::Dictionary leafKeysAndValuesFromXmlFile(const std::string& path);
  static std::optional<std::string> findTagLine(const std::string& tag, const Node& fromDocument,
                                                const std::optional<std::string>& withValueDescriptor);
  // Removes the first node written as <name> (or the node after it), and
  // rewrites the file atomically. NO when the file could not be loaded or
  // written; a file that failed to load is left untouched.
  static bool removeXMLNode(const std::string& name, const std::string& fromFile, bool tagIsHeader);
  // Lists given as nil are absent; a list entry that is nil is not a text.
  static Node createElementWithName(const std::string& name,
                                    const std::vector<std::optional<std::string>>* withAttributes,
                                    const std::vector<std::optional<std::string>>* values,
                                    const std::optional<std::string>& andStringValue);
  static void recursivleyFindChildNodeFromParent(const Node& parent, const std::string& withTagDescription,
                                                 NodeList& placeIntoArray);
  static NodeList nodesWithCompleteTagDescription(const std::string& tagDescription, const std::string& fromFile);
};
